/*
 * Declares text drawing: callers fill a descriptor through lv_draw_label_dsc_init, change what
 * they need, and may keep a hint between calls.
 */
#ifndef LV_DRAW_LABEL_H
#define LV_DRAW_LABEL_H
#include "../lv_misc/lv_types.h"
#include "../lv_misc/lv_area.h"
#include "../lv_misc/lv_color.h"
#include "../lv_misc/lv_txt.h"
#include "../lv_core/lv_style.h"
LV_C_BEGIN

#define LV_DRAW_LABEL_NO_TXT_SEL (0xFFFF)

typedef struct {
    lv_color_t color;
    lv_color_t sel_color;
    lv_color_t sel_bg_color;
    const lv_font_t *font;
    lv_opa_t opa;
    lv_style_int_t line_space;
    lv_style_int_t letter_space;
    /* Letter indexes, not byte offsets; the end is exclusive. */
    uint32_t sel_start;
    uint32_t sel_end;
    lv_coord_t ofs_x;
    lv_coord_t ofs_y;
    uint8_t bidi_dir;
    lv_txt_flag_t flag;
    lv_text_decor_t decor;
    lv_blend_mode_t blend_mode;
} lv_draw_label_dsc_t;

/* Remembers where a long text's visible part starts, to skip measuring from the top. */
typedef struct {
    /* Byte offset into the text; a negative value means there is no hint yet. */
    int32_t line_start;
    int32_t y;
    /* Top of the text area when the hint was stored; a different top makes it unusable. */
    int32_t coord_y;
} lv_draw_label_hint_t;

void lv_draw_label_dsc_init(lv_draw_label_dsc_t *dsc);
void lv_draw_label(const lv_area_t *coords, const lv_area_t *mask, const lv_draw_label_dsc_t *dsc,
                   const char *txt, lv_draw_label_hint_t *hint);

LV_C_END
#endif
