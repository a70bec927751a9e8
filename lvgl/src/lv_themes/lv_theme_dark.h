/* The monitor's dark theme: transparent screens and plain objects (live video shows through
 * the GUI layer), opaque black square buttons with white text, no borders, no focus outlines
 * and no style transitions. */
#ifndef LV_THEME_DARK_H
#define LV_THEME_DARK_H
#include "lv_theme.h"
LV_C_BEGIN

#define LV_THEME_DARK_FLAG_DARK 0x01
#define LV_THEME_DARK_FLAG_NO_FOCUS 0x20

/* Fills the theme's styles and returns the theme (NULL when the style set cannot be
 * allocated). Existing objects are refreshed. */
lv_theme_t *lv_theme_dark_init(lv_color_t color_primary, lv_color_t color_secondary, uint32_t flags,
                               const lv_font_t *font_small, const lv_font_t *font_normal,
                               const lv_font_t *font_subtitle, const lv_font_t *font_title);
void lv_theme_dark_apply(lv_theme_t *th, lv_obj_t *obj, lv_theme_style_t name);

/* The library forgets the style set when its pool is started anew (lv_deinit). */
void _lv_theme_dark_forget(void);

LV_C_END
#endif
