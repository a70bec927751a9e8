/* Text area: an editable label on a page, with cursor, password mode and input filters. */
#ifndef LV_TEXTAREA_H
#define LV_TEXTAREA_H
#include "lv_label.h"
#include "lv_page.h"
/* Gives the functions C linkage, so that C code can call them although they are written in C++. */
LV_C_BEGIN

#define LV_TEXTAREA_CURSOR_LAST (0x7FFF)
#define LV_TEXTAREA_DEF_CURSOR_BLINK_TIME 400
#define LV_TEXTAREA_DEF_PWD_SHOW_TIME 1500

typedef struct {
    /* Must stay the first member: the page's data block is enlarged to this struct, and the page
       functions go on using its start as their own. */
    lv_page_ext_t page;
    /* Shows the text; in password mode it holds bullets instead of the real characters. */
    lv_obj_t *label;
    /* A copy owned by the text area, null when there is no placeholder. */
    char *placeholder_txt;
    lv_style_list_t style_placeholder;
    char *pwd_tmp; /* the real text in password mode */
    /* Not owned and not copied; null lets every character in. */
    const char *accepted_chars;
    /* In characters, not bytes; 0 means no limit. */
    uint32_t max_length;
    /* Milliseconds for which newly inserted password characters stay readable; 0 hides them at
       once. */
    uint16_t pwd_show_time;
    struct {
        lv_style_list_t style;
        lv_coord_t valid_x; /* x the cursor keeps when moving up and down */
        /* Counted in characters, from 0 to the text's length, where the length means behind the
           last one. */
        uint32_t pos;
        /* Milliseconds for the lit and for the dark phase each; 0 keeps the cursor lit. */
        uint16_t blink_time;
        /* The box drawn last, in screen coordinates; it starts out empty, with its ends before its
           beginnings. */
        lv_area_t area;
        /* Byte offset of pos in the label's text, so in password mode it must not be used on
           pwd_tmp: behind two three-byte bullets it is 6, whatever the real characters take. */
        uint32_t txt_byte_pos;
        /* 1 in the lit phase. The cursor is drawn only if this is set and hidden is not. */
        uint8_t state : 1;
        uint8_t hidden : 1;
        /* Lets a press move the cursor; selecting by pointer does not depend on it. */
        uint8_t click_pos : 1;
    } cursor;
    uint8_t pwd_mode : 1;
    uint8_t one_line : 1;
    uint8_t text_sel_in_prog : 1; /* the pointer is selecting */
    uint8_t text_sel_en : 1;
    uint32_t sel_anchor; /* the letter where the selecting press began */
} lv_textarea_ext_t;

enum {
    LV_TEXTAREA_PART_BG = LV_PAGE_PART_BG,
    LV_TEXTAREA_PART_SCROLLBAR = LV_PAGE_PART_SCROLLBAR,
    LV_TEXTAREA_PART_EDGE_FLASH = LV_PAGE_PART_EDGE_FLASH,
    /* Numbered after the page's own virtual parts so that the values do not collide. Styles for
       this part and the placeholder are supplied by lv_textarea_signal; a new virtual part needs a
       branch there too. */
    LV_TEXTAREA_PART_CURSOR = _LV_PAGE_PART_VIRTUAL_LAST,
    LV_TEXTAREA_PART_PLACEHOLDER,
    _LV_TEXTAREA_PART_VIRTUAL_LAST,
    _LV_TEXTAREA_PART_REAL_LAST = _LV_PAGE_PART_REAL_LAST,
};

lv_obj_t *lv_textarea_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_textarea_add_char(lv_obj_t *ta, uint32_t c);
void lv_textarea_add_text(lv_obj_t *ta, const char *txt);
void lv_textarea_del_char(lv_obj_t *ta);
void lv_textarea_del_char_forward(lv_obj_t *ta);
void lv_textarea_set_text(lv_obj_t *ta, const char *txt);
void lv_textarea_set_placeholder_text(lv_obj_t *ta, const char *txt);
void lv_textarea_set_cursor_pos(lv_obj_t *ta, int32_t pos);
void lv_textarea_set_cursor_hidden(lv_obj_t *ta, bool hide);
void lv_textarea_set_cursor_click_pos(lv_obj_t *ta, bool en);
void lv_textarea_set_pwd_mode(lv_obj_t *ta, bool en);
void lv_textarea_set_one_line(lv_obj_t *ta, bool en);
void lv_textarea_set_text_align(lv_obj_t *ta, lv_label_align_t align);
void lv_textarea_set_accepted_chars(lv_obj_t *ta, const char *list);
void lv_textarea_set_max_length(lv_obj_t *ta, uint32_t num);
void lv_textarea_set_insert_replace(lv_obj_t *ta, const char *txt);
static inline void lv_textarea_set_scrollbar_mode(lv_obj_t *ta, lv_scrollbar_mode_t mode) { lv_page_set_scrollbar_mode(ta, mode); }
static inline void lv_textarea_set_scroll_propagation(lv_obj_t *ta, bool en) { lv_page_set_scroll_propagation(ta, en); }
static inline void lv_textarea_set_edge_flash(lv_obj_t *ta, bool en) { lv_page_set_edge_flash(ta, en); }
void lv_textarea_set_text_sel(lv_obj_t *ta, bool en);
void lv_textarea_set_pwd_show_time(lv_obj_t *ta, uint16_t time);
void lv_textarea_set_cursor_blink_time(lv_obj_t *ta, uint16_t time);
const char *lv_textarea_get_text(const lv_obj_t *ta);
const char *lv_textarea_get_placeholder_text(lv_obj_t *ta);
lv_obj_t *lv_textarea_get_label(const lv_obj_t *ta);
uint32_t lv_textarea_get_cursor_pos(const lv_obj_t *ta);
bool lv_textarea_get_cursor_hidden(const lv_obj_t *ta);
bool lv_textarea_get_cursor_click_pos(lv_obj_t *ta);
bool lv_textarea_get_pwd_mode(const lv_obj_t *ta);
bool lv_textarea_get_one_line(const lv_obj_t *ta);
const char *lv_textarea_get_accepted_chars(lv_obj_t *ta);
uint32_t lv_textarea_get_max_length(lv_obj_t *ta);
static inline lv_scrollbar_mode_t lv_textarea_get_scrollbar_mode(const lv_obj_t *ta) { return lv_page_get_scrollbar_mode(ta); }
static inline bool lv_textarea_get_scroll_propagation(lv_obj_t *ta) { return lv_page_get_scroll_propagation(ta); }
static inline bool lv_textarea_get_edge_flash(lv_obj_t *ta) { return lv_page_get_edge_flash(ta); }
bool lv_textarea_text_is_selected(const lv_obj_t *ta);
bool lv_textarea_get_text_sel_en(lv_obj_t *ta);
uint16_t lv_textarea_get_pwd_show_time(lv_obj_t *ta);
uint16_t lv_textarea_get_cursor_blink_time(lv_obj_t *ta);
void lv_textarea_clear_selection(lv_obj_t *ta);
void lv_textarea_cursor_right(lv_obj_t *ta);
void lv_textarea_cursor_left(lv_obj_t *ta);
void lv_textarea_cursor_down(lv_obj_t *ta);
void lv_textarea_cursor_up(lv_obj_t *ta);

lv_res_t lv_textarea_signal(lv_obj_t *ta, lv_signal_t sign, void *param);

LV_C_END
#endif
