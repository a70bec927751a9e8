/*
 * Keeps the active theme and gives widgets their styles through it. lv_theme_apply empties the
 * style lists of the widget's parts, then lets the chain of base themes add theirs, the deepest
 * base first and the active theme last. The getters read the active theme and fall back to
 * defaults when it is not set. The empty theme at the end styles screens and nothing else.
 */
#include "lv_theme.h"

#include <initializer_list>

#include "../lv_font/lv_font_box.h"

namespace {

// Not owned: the theme must stay alive while it is set here. Null means that widgets get no theme
// styles.
lv_theme_t *act_theme = nullptr;

/* Parts whose style lists a theme owns for each widget class. */
void clear_parts(lv_obj_t *obj, lv_theme_style_t name)
{
    auto clean = [obj](std::initializer_list<uint8_t> parts) {
        for (uint8_t p : parts)
            lv_obj_clean_style_list(obj, p);
    };
    switch (name) {
    // Leaves the existing style lists alone.
    case LV_THEME_NONE: break;
    case LV_THEME_ARC:
    case LV_THEME_BAR:
    case LV_THEME_SPINNER: clean({0, 1}); break;
    case LV_THEME_BTNMATRIX:
    case LV_THEME_KEYBOARD: clean({0, 1}); break;
    case LV_THEME_CALENDAR: clean({0, 1, 2, 3}); break;
    case LV_THEME_CHECKBOX: clean({0, 0x40}); break;
    case LV_THEME_CHART: clean({0, 1, 2}); break;
    case LV_THEME_CPICKER: clean({0, 1}); break;
    case LV_THEME_DROPDOWN: clean({0, 0x40, 0x41, 0x42}); break;
    case LV_THEME_GAUGE: clean({0, 1, 2}); break;
    case LV_THEME_LIST:
    case LV_THEME_PAGE: clean({0, 0x40, 1}); break;
    case LV_THEME_MSGBOX: clean({0}); break;
    // Part 0 is not emptied here, so styles already on it stay.
    case LV_THEME_MSGBOX_BTNS: clean({0x40, 0x41}); break;
    case LV_THEME_ROLLER: clean({0, 3}); break;
    case LV_THEME_SLIDER:
    case LV_THEME_SWITCH: clean({0, 1, 2}); break;
    case LV_THEME_SPINBOX: clean({0, 3}); break;
    case LV_THEME_TABLE: clean({0, 1, 2, 3, 4}); break;
    case LV_THEME_TABVIEW: clean({0, 0x40, 0x41, 0x43, 0x42}); break;
    case LV_THEME_TABVIEW_PAGE: clean({0, 0x40}); break;
    case LV_THEME_TEXTAREA: clean({0, 4, 3, 1}); break;
    case LV_THEME_TILEVIEW: clean({0, 1, 2}); break;
    case LV_THEME_WIN: clean({0, 0x42, 0x41, 0x40}); break;
    // Names without a case of their own, LV_THEME_SCR among them, have just part 0 emptied.
    default: clean({0}); break;
    }
}

void apply_theme(lv_theme_t *th, lv_obj_t *obj, lv_theme_style_t name)
{
    // The base goes first so that this theme's styles are added after it. The recursion ends only
    // at a null base, so the chain must not form a loop.
    if (th->base)
        apply_theme(th->base, obj, name);
    // Only one callback runs, and apply_xcb wins if both are set. apply_cb is given the active
    // theme even when th is one of its bases.
    if (th->apply_xcb)
        th->apply_xcb(obj, name);
    else if (th->apply_cb)
        th->apply_cb(act_theme, obj, name);
}

/* The empty theme's single style. */
lv_theme_t empty_theme;
// Static because widgets refer to the style by pointer for as long as they use it.
lv_style_t empty_scr_style;

void empty_apply(lv_theme_t *, lv_obj_t *obj, lv_theme_style_t name)
{
    if (name == LV_THEME_SCR) {
        lv_obj_add_style(obj, LV_OBJ_PART_MAIN, &empty_scr_style);
        // The new style takes effect only once the object's cached and inherited properties are
        // refreshed.
        lv_obj_refresh_style(obj, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
}

/* A theme made while its fonts could not be (no font file) has none: text then takes the
 * library's own font instead of none at all. */
const lv_font_t *font_or_default(const lv_font_t *font) { return font ? font : LV_THEME_DEFAULT_FONT_NORMAL; }

} // namespace

void lv_theme_set_act(lv_theme_t *th) { act_theme = th; }
lv_theme_t *lv_theme_get_act(void) { return act_theme; }

void lv_theme_apply(lv_obj_t *obj, lv_theme_style_t name)
{
    // Done first so that applying a theme again does not pile up the same styles. It also happens
    // without an active theme, which leaves these parts without list styles.
    clear_parts(obj, name);
    if (act_theme)
        apply_theme(act_theme, obj, name);
}

void lv_theme_copy(lv_theme_t *theme, const lv_theme_t *copy)
{
    // A null source resets the theme, so it ends up with no base and no callbacks.
    if (copy == nullptr) {
        *theme = lv_theme_t{};
        return;
    }
    theme->font_small = copy->font_small;
    theme->font_normal = copy->font_normal;
    theme->font_subtitle = copy->font_subtitle;
    theme->font_title = copy->font_title;
    theme->color_primary = copy->color_primary;
    theme->color_secondary = copy->color_secondary;
    theme->flags = copy->flags;
    // Only the pointer is copied: both themes then share the same base.
    theme->base = copy->base;
    theme->apply_cb = copy->apply_cb;
    theme->apply_xcb = copy->apply_xcb;
}

// The base is applied before new_theme, so new_theme needs to add only what differs.
void lv_theme_set_base(lv_theme_t *new_theme, lv_theme_t *base) { new_theme->base = base; }
void lv_theme_set_apply_cb(lv_theme_t *theme, lv_theme_apply_cb_t apply_cb) { theme->apply_cb = apply_cb; }

// Two cases lead to the default font: no active theme, or an active theme whose font is null.
const lv_font_t *lv_theme_get_font_small(void) { return font_or_default(act_theme ? act_theme->font_small : nullptr); }
const lv_font_t *lv_theme_get_font_normal(void) { return font_or_default(act_theme ? act_theme->font_normal : nullptr); }
const lv_font_t *lv_theme_get_font_subtitle(void)
{
    return font_or_default(act_theme ? act_theme->font_subtitle : nullptr);
}
const lv_font_t *lv_theme_get_font_title(void) { return font_or_default(act_theme ? act_theme->font_title : nullptr); }
// Black stands in when no theme is active.
lv_color_t lv_theme_get_color_primary(void) { return act_theme ? act_theme->color_primary : LV_COLOR_BLACK; }
lv_color_t lv_theme_get_color_secondary(void) { return act_theme ? act_theme->color_secondary : LV_COLOR_BLACK; }
uint32_t lv_theme_get_flags(void) { return act_theme ? act_theme->flags : 0; }

// Fills the one static theme and returns it, so a second call changes the theme returned by the
// first. It does not become active until it is passed to lv_theme_set_act.
lv_theme_t *lv_theme_empty_init(lv_color_t color_primary, lv_color_t color_secondary, uint32_t flags,
                                const lv_font_t *font_small, const lv_font_t *font_normal,
                                const lv_font_t *font_subtitle, const lv_font_t *font_title)
{
    // Clears the base and apply_xcb as well; a leftover apply_xcb would take precedence over the
    // callback set below.
    empty_theme = lv_theme_t{};
    empty_theme.color_primary = color_primary;
    empty_theme.color_secondary = color_secondary;
    empty_theme.font_small = font_small;
    empty_theme.font_normal = font_normal;
    empty_theme.font_subtitle = font_subtitle;
    empty_theme.font_title = font_title;
    empty_theme.flags = flags;
    /* The pool may have been started anew since the last call: never free the old map. */
    lv_style_init(&empty_scr_style);
    // Text font is an inherited property, so setting it on the screen also reaches children that
    // set none.
    lv_style_set_text_font(&empty_scr_style, LV_STATE_DEFAULT, font_normal);
    lv_style_set_bg_opa(&empty_scr_style, LV_STATE_DEFAULT, LV_OPA_COVER); /* screens are opaque */
    empty_theme.apply_cb = empty_apply;
    return &empty_theme;
}
