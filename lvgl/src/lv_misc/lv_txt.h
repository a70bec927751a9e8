/* Text measuring and line breaking (UTF-8). */
#ifndef LV_TXT_H
#define LV_TXT_H
#include "lv_types.h"
#include "lv_area.h"
#include "../lv_font/lv_font.h"
#include <stdarg.h>
LV_C_BEGIN

#define LV_TXT_COLOR_CMD "#"
#define LV_TXT_BREAK_CHARS " ,.;:-_"
#define LV_TXT_ENC_UTF8 1
#define LV_TXT_ENC_ASCII 2

enum {
    LV_TXT_FLAG_NONE = 0x00,
    /* Treats '#' commands as markup without width; otherwise they are measured as plain text. */
    LV_TXT_FLAG_RECOLOR = 0x01,
    /* Overrides max_width, so lines end only at line ends in the text. */
    LV_TXT_FLAG_EXPAND = 0x02,
    LV_TXT_FLAG_CENTER = 0x04,
    LV_TXT_FLAG_RIGHT = 0x08,
    LV_TXT_FLAG_FIT = 0x10,
};
typedef uint8_t lv_txt_flag_t;

enum {
    /* Outside a command; the state to start with. */
    LV_TXT_CMD_STATE_WAIT,
    /* After the opening '#', until a space ends the parameter. */
    LV_TXT_CMD_STATE_PAR,
    /* Inside the recoloured text, until the next '#'. */
    LV_TXT_CMD_STATE_IN,
};
typedef uint8_t lv_txt_cmd_state_t;

void _lv_txt_get_size(lv_point_t *size_res, const char *text, const lv_font_t *font, lv_coord_t letter_space,
                      lv_coord_t line_space, lv_coord_t max_width, lv_txt_flag_t flag);
/* Returns a byte count, not a character count. */
uint32_t _lv_txt_get_next_line(const char *txt, const lv_font_t *font, lv_coord_t letter_space,
                               lv_coord_t max_width, lv_txt_flag_t flag);
lv_coord_t _lv_txt_get_width(const char *txt, uint32_t length, const lv_font_t *font, lv_coord_t letter_space,
                             lv_txt_flag_t flag);
bool _lv_txt_is_cmd(lv_txt_cmd_state_t *state, uint32_t c);
/* The position counts characters, and the caller provides the room in txt_buf. */
void _lv_txt_ins(char *txt_buf, uint32_t pos, const char *ins_txt);
void _lv_txt_cut(char *txt, uint32_t pos, uint32_t len);
/* The result is pool memory to be freed with lv_mem_free; null on failure. */
char *_lv_txt_set_text_vfmt(const char *fmt, va_list ap);
uint8_t _lv_txt_encoded_size(const char *txt);
/* A null i decodes the first character. */
uint32_t _lv_txt_encoded_next(const char *txt, uint32_t *i);
/* Returns 0 when the index is already at the start. */
uint32_t _lv_txt_encoded_prev(const char *txt, uint32_t *i_start);
uint32_t _lv_txt_encoded_get_byte_id(const char *txt, uint32_t utf8_id);
uint32_t _lv_txt_encoded_get_char_id(const char *txt, uint32_t byte_id);
uint32_t _lv_txt_get_encoded_length(const char *txt);

LV_C_END
#endif
