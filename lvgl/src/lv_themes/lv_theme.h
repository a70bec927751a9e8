/* Themes: the apply callback that gives every new widget its styles. */
#ifndef LV_THEME_H
#define LV_THEME_H
#include "../lv_core/lv_obj.h"
#include "../lv_font/lv_font_box.h"
LV_C_BEGIN

typedef enum {
    LV_THEME_NONE = 0,
    LV_THEME_SCR,
    LV_THEME_OBJ,
    LV_THEME_ARC,
    LV_THEME_BAR,
    LV_THEME_BTN,
    LV_THEME_BTNMATRIX,
    LV_THEME_CALENDAR,
    LV_THEME_CANVAS,
    LV_THEME_CHECKBOX,
    LV_THEME_CHART,
    LV_THEME_CONT,
    LV_THEME_CPICKER,
    LV_THEME_DROPDOWN,
    LV_THEME_GAUGE,
    LV_THEME_IMAGE,
    LV_THEME_IMGBTN,
    LV_THEME_KEYBOARD,
    LV_THEME_LABEL,
    LV_THEME_LED,
    LV_THEME_LINE,
    LV_THEME_LIST,
    LV_THEME_LIST_BTN,
    LV_THEME_LINEMETER,
    LV_THEME_MSGBOX,
    LV_THEME_MSGBOX_BTNS,
    LV_THEME_OBJMASK,
    LV_THEME_PAGE,
    LV_THEME_ROLLER,
    LV_THEME_SLIDER,
    LV_THEME_SPINBOX,
    LV_THEME_SPINBOX_BTN,
    LV_THEME_SPINNER,
    LV_THEME_SWITCH,
    LV_THEME_TABLE,
    LV_THEME_TABVIEW,
    LV_THEME_TABVIEW_PAGE,
    LV_THEME_TEXTAREA,
    LV_THEME_TILEVIEW,
    LV_THEME_WIN,
    LV_THEME_WIN_BTN,
    /* Equals the number of ids above it, 41, since the values run from 0 (LV_THEME_NONE) to 40
       (LV_THEME_WIN_BTN) without gaps. */
    _LV_THEME_BUILTIN_LAST,
    /* Custom ids begin on the marker's own value, 41, so they cannot collide with a built-in one.
       A new built-in id shifts this start, so custom ids should be written relative to it. */
    LV_THEME_CUSTOM_START = _LV_THEME_BUILTIN_LAST,
    /* Makes the enum wide enough for any 16-bit id. */
    _LV_THEME_CUSTOM_LAST = 0xFFFF,
} lv_theme_style_t;

/* Declared ahead because the callback type takes a pointer to the struct that in turn holds such a
   callback. */
struct _lv_theme_t;
typedef void (*lv_theme_apply_cb_t)(struct _lv_theme_t *, lv_obj_t *, lv_theme_style_t);
typedef void (*lv_theme_apply_xcb_t)(lv_obj_t *, lv_theme_style_t);

typedef struct _lv_theme_t {
    /* Receives the theme, the object and the widget class; the dark theme sets it last, after its
       styles are filled. */
    lv_theme_apply_cb_t apply_cb;
    lv_theme_apply_xcb_t apply_xcb;
    struct _lv_theme_t *base;
    lv_color_t color_primary;
    lv_color_t color_secondary;
    const lv_font_t *font_small;
    const lv_font_t *font_normal;
    const lv_font_t *font_subtitle;
    const lv_font_t *font_title;
    /* Bits whose meaning each theme defines for itself; the dark theme tests
       LV_THEME_DARK_FLAG_NO_FOCUS while filling its styles, so a change needs a new init call. */
    uint32_t flags;
    void *user_data;
} lv_theme_t;

void lv_theme_set_act(lv_theme_t *th);
lv_theme_t *lv_theme_get_act(void);
void lv_theme_apply(lv_obj_t *obj, lv_theme_style_t name);
void lv_theme_copy(lv_theme_t *theme, const lv_theme_t *copy);
void lv_theme_set_base(lv_theme_t *new_theme, lv_theme_t *base);
void lv_theme_set_apply_cb(lv_theme_t *theme, lv_theme_apply_cb_t apply_cb);
const lv_font_t *lv_theme_get_font_small(void);
const lv_font_t *lv_theme_get_font_normal(void);
const lv_font_t *lv_theme_get_font_subtitle(void);
const lv_font_t *lv_theme_get_font_title(void);
lv_color_t lv_theme_get_color_primary(void);
lv_color_t lv_theme_get_color_secondary(void);
uint32_t lv_theme_get_flags(void);

/* A theme that only sets the text font of screens. */
lv_theme_t *lv_theme_empty_init(lv_color_t color_primary, lv_color_t color_secondary, uint32_t flags,
                                const lv_font_t *font_small, const lv_font_t *font_normal,
                                const lv_font_t *font_subtitle, const lv_font_t *font_title);

#define LV_THEME_DEFAULT_FONT_NORMAL (&lv_font_box_16)

LV_C_END
#endif
