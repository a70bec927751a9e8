/* Label: text with long modes, alignment and recolouring. */
#ifndef LV_LABEL_H
#define LV_LABEL_H
#include "../lv_core/lv_obj.h"
#include <stdarg.h>
/* Declares a text label widget for C and C++ callers: creation, setters, getters, letter lookup by
   index or by point, and editing of the text in place. Each label keeps its state in one
   lv_label_ext_t, whose narrow bit fields store the enum values defined above it. The functions
   take the label as a plain lv_obj_t pointer, so the caller must pass an object made by
   lv_label_create. */
LV_C_BEGIN

#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_POS_LAST 0xFFFF
#define LV_LABEL_TEXT_SEL_OFF LV_DRAW_LABEL_NO_TXT_SEL

enum {
    LV_LABEL_LONG_EXPAND,
    LV_LABEL_LONG_BREAK,
    LV_LABEL_LONG_DOT,
    LV_LABEL_LONG_SROLL,
    LV_LABEL_LONG_SROLL_CIRC,
    LV_LABEL_LONG_CROP,
};
typedef uint8_t lv_label_long_mode_t;

enum {
    LV_LABEL_ALIGN_LEFT,
    LV_LABEL_ALIGN_CENTER,
    LV_LABEL_ALIGN_RIGHT,
    LV_LABEL_ALIGN_AUTO,
};
typedef uint8_t lv_label_align_t;

typedef struct {
    char *text;
    /* Both members share the same bytes, so only the one written last may be read. The array holds
       LV_LABEL_DOT_NUM + 1 = 4 bytes. */
    union {
        char *tmp_ptr;
        char tmp[LV_LABEL_DOT_NUM + 1];
    } dot;
    uint32_t dot_end;
    uint16_t anim_speed;
    lv_point_t offset;
    lv_draw_label_hint_t hint;
    uint32_t sel_start;
    uint32_t sel_end;
    /* Three bits hold 0 to 7 and the modes use 0 to 5, so two more modes fit before the field must
       grow. */
    lv_label_long_mode_t long_mode : 3;
    uint8_t static_txt : 1;
    /* Two bits hold 0 to 3, which the four alignments fill completely; a fifth would need a wider
       field. */
    uint8_t align : 2;
    uint8_t recolor : 1;
    uint8_t expand : 1;
    uint8_t dot_tmp_alloc : 1;
} lv_label_ext_t;

enum { LV_LABEL_PART_MAIN };
typedef uint8_t lv_label_part_t;

lv_obj_t *lv_label_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_label_set_text(lv_obj_t *label, const char *text);
/* The attribute makes the compiler check the arguments from the third on against fmt, the second. */
void lv_label_set_text_fmt(lv_obj_t *label, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void lv_label_set_text_static(lv_obj_t *label, const char *text);
#define lv_label_set_static_text lv_label_set_text_static
void lv_label_set_long_mode(lv_obj_t *label, lv_label_long_mode_t long_mode);
void lv_label_set_align(lv_obj_t *label, lv_label_align_t align);
void lv_label_set_recolor(lv_obj_t *label, bool en);
void lv_label_set_anim_speed(lv_obj_t *label, uint16_t anim_speed);
void lv_label_set_text_sel_start(lv_obj_t *label, uint32_t index);
void lv_label_set_text_sel_end(lv_obj_t *label, uint32_t index);
char *lv_label_get_text(const lv_obj_t *label);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t *label);
lv_label_align_t lv_label_get_align(const lv_obj_t *label);
bool lv_label_get_recolor(const lv_obj_t *label);
uint16_t lv_label_get_anim_speed(const lv_obj_t *label);
void lv_label_get_letter_pos(const lv_obj_t *label, uint32_t index, lv_point_t *pos);
uint32_t lv_label_get_letter_on(const lv_obj_t *label, lv_point_t *pos);
bool lv_label_is_char_under_pos(const lv_obj_t *label, lv_point_t *pos);
uint32_t lv_label_get_text_sel_start(const lv_obj_t *label);
uint32_t lv_label_get_text_sel_end(const lv_obj_t *label);
lv_style_list_t *lv_label_get_style(lv_obj_t *label, uint8_t type);
void lv_label_ins_text(lv_obj_t *label, uint32_t pos, const char *txt);
void lv_label_cut_text(lv_obj_t *label, uint32_t pos, uint32_t cnt);
void lv_label_refr_text(lv_obj_t *label);

LV_C_END
#endif
