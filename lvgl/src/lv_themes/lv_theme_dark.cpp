/* The dark theme: a fixed dark palette, square corners, no borders, no outlines and no
 * transitions. Screens override what they need with local style properties. */
#include "lv_theme_dark.h"

#include <cstring>
#include <initializer_list>

#include "../lv_widgets/lv_arc.h"
#include "../lv_widgets/lv_bar.h"
#include "../lv_widgets/lv_btnmatrix.h"
#include "../lv_widgets/lv_checkbox.h"
#include "../lv_widgets/lv_keyboard.h"
#include "../lv_widgets/lv_page.h"
#include "../lv_widgets/lv_roller.h"
#include "../lv_widgets/lv_slider.h"
#include "../lv_widgets/lv_spinner.h"
#include "../lv_widgets/lv_switch.h"
#include "../lv_widgets/lv_textarea.h"

namespace {

/* The palette, as 24-bit values converted to the display colour. */
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kBgBorder = 0x808A97;
constexpr uint32_t kPressedBg = 0x494F57;
constexpr uint32_t kPressedBorder = 0x5F656E;
constexpr uint32_t kDisabledText = 0x999999;
constexpr uint32_t kDisabledBtnBorder = 0x404040;
constexpr uint32_t kDisabledBtnText = 0x888888; /* also the disabled bar indicator, edge flash */
constexpr uint32_t kTrack = 0x45494D;           /* arc and bar background */
constexpr uint32_t kScrollbar = 0x777F85;
constexpr uint32_t kCursor = 0xA5A8AD;
constexpr uint32_t kPlaceholder = 0xA1ADBD;

constexpr lv_state_t kP = LV_STATE_PRESSED, kC = LV_STATE_CHECKED, kX = LV_STATE_DISABLED, kD = LV_STATE_DEFAULT;
constexpr lv_state_t kCP = LV_STATE_CHECKED | LV_STATE_PRESSED;
constexpr lv_state_t kFP = LV_STATE_FOCUSED | LV_STATE_PRESSED;
constexpr lv_state_t kCD = LV_STATE_CHECKED | LV_STATE_DISABLED;

/* The styles of the widget classes the system creates. */
struct ThemeStyles {
    // Members must all be lv_style_t: all_styles() treats the struct as one array, so another type
    // here would be initialised and reset as a style. A new style member is picked up by that loop
    // without further code.
    lv_style_t scr, bg, clickable, btn, pad_inner, pad_small;
    lv_style_t arc_indic, arc_bg, arc_knob;
    lv_style_t bar_bg, bar_indic;
    lv_style_t cb, cb_bullet;
    lv_style_t kb;
    lv_style_t scrollbar, edge_flash;
    lv_style_t roller_bg, roller_sel;
    lv_style_t slider_knob, slider_bg;
    lv_style_t sw_knob;
    lv_style_t ta_cursor, ta_placeholder;
};

lv_theme_t theme;
// Allocated by the first init and kept for later ones, because widgets hold pointers to these
// styles. Null means there is no style set: init then allocates one and apply does nothing.
ThemeStyles *styles = nullptr;

lv_color_t hex(uint32_t c) { return lv_color_hex(c); }

/* A design size scaled for the display density; negative sizes keep their sign. */
lv_style_int_t dpx(lv_style_int_t n) { return n < 0 ? (lv_style_int_t)-lv_dpx((lv_coord_t)-n) : lv_dpx(n); }

lv_style_t *all_styles(ThemeStyles *s, size_t *count)
{
    *count = sizeof(ThemeStyles) / sizeof(lv_style_t);
    return reinterpret_cast<lv_style_t *>(s);
}

// Fills the styles that several widget classes share. It reads colours, font and flags from theme,
// so init has to store those before calling it, and it expects empty styles, since it sets
// properties but removes none.
void fill_basic(ThemeStyles *s)
{
    const lv_color_t primary = theme.color_primary, secondary = theme.color_secondary;
    const lv_style_int_t pad_def = dpx(30);

    lv_style_t *st = &s->scr;
    lv_style_set_bg_opa(st, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_style_set_bg_color(st, LV_STATE_DEFAULT, hex(kBlack));
    lv_style_set_text_color(st, LV_STATE_DEFAULT, hex(kWhite));
    lv_style_set_value_color(st, LV_STATE_DEFAULT, hex(kWhite));
    lv_style_set_text_sel_color(st, LV_STATE_DEFAULT, hex(kWhite));
    lv_style_set_text_sel_bg_color(st, LV_STATE_DEFAULT, primary);
    lv_style_set_value_font(st, LV_STATE_DEFAULT, theme.font_normal);

    st = &s->bg;
    lv_style_set_radius(st, LV_STATE_DEFAULT, 0);
    lv_style_set_bg_opa(st, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_style_set_bg_color(st, LV_STATE_DEFAULT, hex(kBlack));
    lv_style_set_border_color(st, LV_STATE_DEFAULT, hex(kBgBorder));
    // With the flag set no focused entry exists and a focused object keeps the default border
    // colour. An entry from an earlier init goes away only because the styles are reset first.
    if ((theme.flags & LV_THEME_DARK_FLAG_NO_FOCUS) == 0)
        lv_style_set_border_color(st, LV_STATE_FOCUSED, primary);
    lv_style_set_border_color(st, LV_STATE_EDITED, secondary);
    // With a zero width the border colours above and in clickable stay invisible until another
    // style gives the object a border.
    lv_style_set_border_width(st, LV_STATE_DEFAULT, 0);
    lv_style_set_border_post(st, LV_STATE_DEFAULT, true);
    lv_style_set_text_color(st, LV_STATE_DEFAULT, hex(kWhite));
    lv_style_set_value_font(st, LV_STATE_DEFAULT, theme.font_normal);
    lv_style_set_value_color(st, LV_STATE_DEFAULT, hex(kWhite));
    lv_style_set_image_recolor(st, LV_STATE_DEFAULT, hex(kWhite));
    lv_style_set_line_color(st, LV_STATE_DEFAULT, hex(kWhite));
    lv_style_set_line_width(st, LV_STATE_DEFAULT, 1);
    lv_style_set_pad_left(st, LV_STATE_DEFAULT, pad_def);
    lv_style_set_pad_right(st, LV_STATE_DEFAULT, pad_def);
    lv_style_set_pad_top(st, LV_STATE_DEFAULT, pad_def);
    lv_style_set_pad_bottom(st, LV_STATE_DEFAULT, pad_def);
    lv_style_set_pad_inner(st, LV_STATE_DEFAULT, pad_def);
    lv_style_set_transition_time(st, LV_STATE_DEFAULT, 0);
    lv_style_set_transition_prop_6(st, LV_STATE_DEFAULT, LV_STYLE_BORDER_COLOR);

    // Used on top of bg, which sets background, text and image colours for the default state only.
    // No opacity is set here, so bg's transparent one stays and the pressed colour needs an
    // opacity from elsewhere to show.
    st = &s->clickable;
    for (lv_state_t state : {kP, kC, kCP})
        lv_style_set_bg_color(st, state, hex(kPressedBg));
    lv_style_set_bg_color(st, LV_STATE_DISABLED, hex(kBlack));
    lv_style_set_border_width(st, LV_STATE_CHECKED, 0);
    lv_style_set_border_color(st, kFP, hex(kPressedBg));
    for (lv_state_t state : {kP, kC, kCP, kX})
        lv_style_set_border_color(st, state, hex(kPressedBorder));
    for (lv_state_t state : {kP, kC, kCP}) {
        lv_style_set_text_color(st, state, hex(kWhite));
        lv_style_set_image_recolor(st, state, hex(kWhite));
    }
    lv_style_set_text_color(st, LV_STATE_DISABLED, hex(kDisabledText));
    lv_style_set_image_recolor(st, LV_STATE_DISABLED, hex(kDisabledText));
    lv_style_set_transition_prop_5(st, LV_STATE_DEFAULT, LV_STYLE_BG_COLOR);

    // Complete in itself, as a button gets this style without bg: radius, opacity, colours,
    // paddings and outline are all given here.
    st = &s->btn;
    lv_style_set_radius(st, LV_STATE_DEFAULT, 0);
    lv_style_set_bg_opa(st, LV_STATE_DEFAULT, LV_OPA_COVER);
    // Black is entered for each state, not just the default, so a button looks the same when
    // pressed or checked. A local colour for the default state alone therefore gives way to black
    // while the button is pressed, and has to be set for the pressed state too.
    for (lv_state_t state : {kD, kP, kC, kCP, kX, kCD})
        lv_style_set_bg_color(st, state, hex(kBlack));
    lv_style_set_border_color(st, LV_STATE_DEFAULT, primary);
    lv_style_set_border_color(st, LV_STATE_PRESSED, primary);
    lv_style_set_border_color(st, LV_STATE_DISABLED, hex(kDisabledBtnBorder));
    lv_style_set_border_width(st, LV_STATE_DEFAULT, 0);
    lv_style_set_border_opa(st, LV_STATE_CHECKED, LV_OPA_TRANSP);
    for (lv_state_t state : {kD, kP, kC, kCP}) {
        lv_style_set_text_color(st, state, hex(kWhite));
        lv_style_set_value_color(st, state, hex(kWhite));
    }
    // The checked state is left out and falls back to the default entry, which is white as well.
    for (lv_state_t state : {kD, kP, kCP})
        lv_style_set_image_recolor(st, state, hex(kWhite));
    lv_style_set_text_color(st, LV_STATE_DISABLED, hex(kDisabledBtnText));
    lv_style_set_image_recolor(st, LV_STATE_DISABLED, hex(kDisabledBtnText));
    lv_style_set_value_color(st, LV_STATE_DISABLED, hex(kDisabledBtnText));
    lv_style_set_pad_left(st, LV_STATE_DEFAULT, dpx(40));
    lv_style_set_pad_right(st, LV_STATE_DEFAULT, dpx(40));
    lv_style_set_pad_top(st, LV_STATE_DEFAULT, dpx(15));
    lv_style_set_pad_bottom(st, LV_STATE_DEFAULT, dpx(15));
    lv_style_set_pad_inner(st, LV_STATE_DEFAULT, dpx(20));
    // The focus outline below has half opacity but no thickness, so focus leaves no mark unless a
    // width is set elsewhere.
    lv_style_set_outline_width(st, LV_STATE_DEFAULT, 0);
    lv_style_set_outline_opa(st, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_style_set_outline_opa(st, LV_STATE_FOCUSED, LV_OPA_50);
    lv_style_set_outline_color(st, LV_STATE_DEFAULT, primary);
    lv_style_set_outline_color(st, LV_STATE_EDITED, secondary);
    lv_style_set_transition_time(st, LV_STATE_DEFAULT, 0);
    lv_style_set_transition_delay(st, LV_STATE_DEFAULT, 0);
    lv_style_set_transition_delay(st, LV_STATE_PRESSED, 0);
    lv_style_set_transition_prop_4(st, LV_STATE_DEFAULT, LV_STYLE_BORDER_OPA);
    lv_style_set_transition_prop_5(st, LV_STATE_DEFAULT, LV_STYLE_BG_COLOR);
    lv_style_set_transition_prop_6(st, LV_STATE_DEFAULT, LV_STYLE_OUTLINE_OPA);

    lv_style_set_pad_inner(&s->pad_inner, LV_STATE_DEFAULT, dpx(40));
    // Follows bg in the style lists and replaces its 30 unit outer paddings with 20. LVGL's
    // pad_all covers the four sides only, so the inner padding stays at bg's 30.
    lv_style_set_pad_all(&s->pad_small, LV_STATE_DEFAULT, dpx(20));
}

// Fills the styles of arc, spinner, bar, slider and switch. They share several of them, so a
// change to arc_bg, arc_indic, bar_bg or bar_indic shows in more than one widget class.
void fill_arc_and_bar(ThemeStyles *s)
{
    const lv_color_t primary = theme.color_primary, secondary = theme.color_secondary;

    lv_style_set_line_color(&s->arc_indic, LV_STATE_DEFAULT, primary);
    // Same width as arc_bg, so the indicator covers the track fully. The arc widget also takes its
    // knob size from this width.
    lv_style_set_line_width(&s->arc_indic, LV_STATE_DEFAULT, dpx(25));
    lv_style_set_line_rounded(&s->arc_indic, LV_STATE_DEFAULT, true);

    lv_style_set_line_color(&s->arc_bg, LV_STATE_DEFAULT, hex(kTrack));
    lv_style_set_line_width(&s->arc_bg, LV_STATE_DEFAULT, dpx(25));
    lv_style_set_line_rounded(&s->arc_bg, LV_STATE_DEFAULT, true);

    lv_style_set_radius(&s->arc_knob, LV_STATE_DEFAULT, LV_RADIUS_CIRCLE);
    // The knob part also gets bg, whose 30 unit paddings would enlarge the knob on each side,
    // because the arc adds this padding to the knob's square. Zero cancels them, which works only
    // while arc_knob is added after bg.
    lv_style_set_pad_all(&s->arc_knob, LV_STATE_DEFAULT, 0);

    lv_style_t *st = &s->bar_bg;
    lv_style_set_radius(st, LV_STATE_DEFAULT, LV_RADIUS_CIRCLE);
    lv_style_set_bg_opa(st, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_style_set_bg_color(st, LV_STATE_DEFAULT, hex(kTrack));
    lv_style_set_value_color(st, LV_STATE_DEFAULT, hex(kWhite));
    lv_style_set_outline_color(st, LV_STATE_DEFAULT, primary);
    lv_style_set_outline_color(st, LV_STATE_EDITED, secondary);
    lv_style_set_outline_opa(st, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_style_set_outline_opa(st, LV_STATE_FOCUSED, LV_OPA_50);
    lv_style_set_outline_width(st, LV_STATE_DEFAULT, 0);
    lv_style_set_transition_time(st, LV_STATE_DEFAULT, 0);
    lv_style_set_transition_prop_6(st, LV_STATE_DEFAULT, LV_STYLE_OUTLINE_OPA);

    st = &s->bar_indic;
    lv_style_set_bg_opa(st, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_style_set_radius(st, LV_STATE_DEFAULT, LV_RADIUS_CIRCLE);
    lv_style_set_bg_color(st, LV_STATE_DEFAULT, primary);
    lv_style_set_bg_color(st, LV_STATE_DISABLED, hex(kDisabledBtnText));
    lv_style_set_value_color(st, LV_STATE_DEFAULT, hex(kWhite));

    st = &s->slider_knob;
    lv_style_set_bg_opa(st, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_style_set_bg_color(st, LV_STATE_DEFAULT, hex(kWhite));
    lv_style_set_value_color(st, LV_STATE_DEFAULT, hex(kWhite));
    lv_style_set_radius(st, LV_STATE_DEFAULT, LV_RADIUS_CIRCLE);
    lv_style_set_pad_all(st, LV_STATE_DEFAULT, dpx(7));

    lv_style_set_margin_all(&s->slider_bg, LV_STATE_DEFAULT, dpx(10));

    st = &s->sw_knob;
    lv_style_set_bg_opa(st, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_style_set_bg_color(st, LV_STATE_DEFAULT, hex(kWhite));
    lv_style_set_radius(st, LV_STATE_DEFAULT, LV_RADIUS_CIRCLE);
    // dpx() scales the positive size and puts the sign back, so -4 becomes the negative of
    // lv_dpx(4) and the knob ends up smaller than the track.
    lv_style_set_pad_all(st, LV_STATE_DEFAULT, dpx(-4));
}

void fill_others(ThemeStyles *s)
{
    const lv_color_t primary = theme.color_primary, secondary = theme.color_secondary;

    lv_style_t *st = &s->cb;
    lv_style_set_radius(st, LV_STATE_DEFAULT, dpx(4));
    lv_style_set_pad_inner(st, LV_STATE_DEFAULT, dpx(10));
    lv_style_set_outline_color(st, LV_STATE_DEFAULT, primary);
    lv_style_set_outline_opa(st, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_style_set_outline_opa(st, LV_STATE_FOCUSED, LV_OPA_TRANSP);
    lv_style_set_outline_width(st, LV_STATE_DEFAULT, 0);
    lv_style_set_outline_pad(st, LV_STATE_DEFAULT, dpx(10));
    lv_style_set_transition_time(st, LV_STATE_DEFAULT, 0);
    lv_style_set_transition_prop_6(st, LV_STATE_DEFAULT, LV_STYLE_OUTLINE_OPA);

    /* No pattern image: a checked bullet shows the one the screen gives it. */
    st = &s->cb_bullet;
    // The bullet also gets btn, which is opaque. These entries win only because cb_bullet is added
    // after btn, and they leave the box empty for the pattern to show on its own.
    lv_style_set_bg_opa(st, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_style_set_bg_opa(st, LV_STATE_CHECKED, LV_OPA_TRANSP);
    // Cancels the half opaque focus outline that btn brings.
    lv_style_set_outline_opa(st, LV_STATE_FOCUSED, LV_OPA_TRANSP);
    lv_style_set_radius(st, LV_STATE_DEFAULT, dpx(4));
    lv_style_set_pattern_recolor(st, LV_STATE_CHECKED, hex(kWhite));
    lv_style_set_pattern_opa(st, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_style_set_pattern_opa(st, LV_STATE_CHECKED, LV_OPA_COVER);
    lv_style_set_transition_prop_3(st, LV_STATE_DEFAULT, LV_STYLE_PATTERN_OPA);
    lv_style_set_text_font(st, LV_STATE_CHECKED, theme.font_normal);
    lv_style_set_pad_all(st, LV_STATE_DEFAULT, dpx(3));

    st = &s->kb;
    lv_style_set_radius(st, LV_STATE_DEFAULT, 0);
    // One of the two nonzero border widths in this theme: a black line along the keyboard's top
    // edge, which turns to the secondary colour in the edited state.
    lv_style_set_border_width(st, LV_STATE_DEFAULT, dpx(4));
    lv_style_set_border_side(st, LV_STATE_DEFAULT, LV_BORDER_SIDE_TOP);
    lv_style_set_border_color(st, LV_STATE_DEFAULT, hex(kBlack));
    lv_style_set_border_color(st, LV_STATE_EDITED, secondary);
    lv_style_set_pad_all(st, LV_STATE_DEFAULT, dpx(5));
    lv_style_set_pad_inner(st, LV_STATE_DEFAULT, dpx(3));

    // The scrollbar has a grey colour but is not visible until a screen raises its opacity; the
    // edge flash below works the same way.
    lv_style_set_bg_opa(&s->scrollbar, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_style_set_bg_color(&s->scrollbar, LV_STATE_DEFAULT, hex(kScrollbar));
    lv_style_set_radius(&s->scrollbar, LV_STATE_DEFAULT, LV_RADIUS_CIRCLE);

    lv_style_set_bg_opa(&s->edge_flash, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_style_set_bg_color(&s->edge_flash, LV_STATE_DEFAULT, hex(kDisabledBtnText));

    lv_style_set_text_line_space(&s->roller_bg, LV_STATE_DEFAULT, dpx(25));

    lv_style_set_bg_opa(&s->roller_sel, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_style_set_bg_color(&s->roller_sel, LV_STATE_DEFAULT, primary);
    lv_style_set_text_color(&s->roller_sel, LV_STATE_DEFAULT, hex(kWhite));

    lv_style_set_border_color(&s->ta_cursor, LV_STATE_DEFAULT, hex(kCursor));
    lv_style_set_border_width(&s->ta_cursor, LV_STATE_DEFAULT, dpx(2));
    lv_style_set_border_side(&s->ta_cursor, LV_STATE_DEFAULT, LV_BORDER_SIDE_LEFT);
    lv_style_set_pad_left(&s->ta_cursor, LV_STATE_DEFAULT, dpx(1));

    lv_style_set_text_color(&s->ta_placeholder, LV_STATE_DEFAULT, hex(kPlaceholder));
}

// Adds the styles in list order, and for equal states LVGL lets the one added last win. General
// styles therefore come first and special ones after. The object keeps pointers, so the styles
// must outlive it.
void add(lv_obj_t *obj, uint8_t part, std::initializer_list<lv_style_t *> list)
{
    for (lv_style_t *st : list)
        lv_obj_add_style(obj, part, st);
}

} // namespace

// The order matters: allocate, store the settings, empty the styles, fill them, then report. If
// allocation fails, the theme is left as it was. A later call reuses the same style set, so
// widgets already created pick up the new look through the pointers they hold.
lv_theme_t *lv_theme_dark_init(lv_color_t color_primary, lv_color_t color_secondary, uint32_t flags,
                               const lv_font_t *font_small, const lv_font_t *font_normal,
                               const lv_font_t *font_subtitle, const lv_font_t *font_title)
{
    // Taken before the allocation, because styles is no longer null afterwards and the loop below
    // still has to know whether the memory is new.
    bool fresh = styles == nullptr;
    if (fresh) {
        styles = static_cast<ThemeStyles *>(lv_mem_alloc(sizeof(ThemeStyles)));
        if (styles == nullptr)
            return nullptr;
        std::memset(styles, 0, sizeof(ThemeStyles));
    }
    theme.color_primary = color_primary;
    theme.color_secondary = color_secondary;
    theme.font_small = font_small;
    theme.font_normal = font_normal;
    theme.font_subtitle = font_subtitle;
    theme.font_title = font_title;
    theme.flags = flags;
    theme.base = nullptr;
    theme.apply_xcb = nullptr;

    size_t n = 0;
    lv_style_t *list = all_styles(styles, &n);
    for (size_t i = 0; i < n; i++) {
        // New memory needs init, which just sets up an empty style. Styles from an earlier call
        // own property storage, which reset frees; init would lose it. Resetting also removes
        // entries the new flags no longer ask for.
        if (fresh)
            lv_style_init(&list[i]);
        else
            lv_style_reset(&list[i]);
    }
    fill_basic(styles);
    fill_arc_and_bar(styles);
    fill_others(styles);

    theme.apply_cb = lv_theme_dark_apply;
    // Null stands for any style, so LVGL refreshes every object. Needed because the styles changed
    // in place, which objects do not notice by themselves.
    lv_obj_report_style_mod(nullptr);
    return &theme;
}

// Ignores the theme argument and uses the file's style set. Each listed class names the widget's
// parts and gives their styles from general to special, an order that add() depends on.
void lv_theme_dark_apply(lv_theme_t *, lv_obj_t *obj, lv_theme_style_t name)
{
    ThemeStyles *s = styles;
    if (s == nullptr)
        return;
    switch (name) {
    case LV_THEME_SCR: add(obj, LV_OBJ_PART_MAIN, {&s->scr}); break;
    case LV_THEME_OBJ:
    case LV_THEME_CONT: add(obj, LV_OBJ_PART_MAIN, {&s->bg}); break;
    case LV_THEME_ARC:
        add(obj, LV_ARC_PART_BG, {&s->bg, &s->arc_bg});
        add(obj, LV_ARC_PART_INDIC, {&s->arc_indic});
        add(obj, LV_ARC_PART_KNOB, {&s->bg, &s->clickable, &s->arc_knob});
        break;
    case LV_THEME_BAR:
        add(obj, LV_BAR_PART_BG, {&s->bar_bg});
        add(obj, LV_BAR_PART_INDIC, {&s->bar_indic});
        break;
    case LV_THEME_BTN: add(obj, LV_BTN_PART_MAIN, {&s->btn}); break;
    case LV_THEME_BTNMATRIX:
        add(obj, LV_BTNMATRIX_PART_BG, {&s->bg, &s->pad_small});
        // Cells use bg and clickable, not btn, so unlike real buttons they have a transparent
        // background.
        add(obj, LV_BTNMATRIX_PART_BTN, {&s->bg, &s->clickable});
        break;
    case LV_THEME_CHECKBOX:
        add(obj, LV_CHECKBOX_PART_BG, {&s->cb});
        add(obj, LV_CHECKBOX_PART_BULLET, {&s->btn, &s->cb_bullet});
        break;
    case LV_THEME_KEYBOARD:
        // scr supplies the transparent background and text colours, without bg's wide paddings; kb
        // adds its own small ones.
        add(obj, LV_KEYBOARD_PART_BG, {&s->scr, &s->kb});
        add(obj, LV_KEYBOARD_PART_BTN, {&s->bg, &s->clickable});
        break;
    case LV_THEME_PAGE:
        add(obj, LV_PAGE_PART_BG, {&s->bg});
        add(obj, LV_PAGE_PART_SCROLLABLE, {&s->pad_inner});
        add(obj, LV_PAGE_PART_SCROLLBAR, {&s->scrollbar});
        add(obj, LV_PAGE_PART_EDGE_FLASH, {&s->edge_flash});
        break;
    case LV_THEME_ROLLER:
        add(obj, LV_ROLLER_PART_BG, {&s->bg, &s->roller_bg});
        add(obj, LV_ROLLER_PART_SELECTED, {&s->roller_sel});
        break;
    case LV_THEME_SLIDER:
        add(obj, LV_SLIDER_PART_BG, {&s->bar_bg, &s->slider_bg});
        add(obj, LV_SLIDER_PART_INDIC, {&s->bar_indic});
        add(obj, LV_SLIDER_PART_KNOB, {&s->slider_knob});
        break;
    case LV_THEME_SPINNER:
        add(obj, LV_SPINNER_PART_BG, {&s->arc_bg});
        add(obj, LV_SPINNER_PART_INDIC, {&s->arc_indic});
        break;
    case LV_THEME_SWITCH:
        add(obj, LV_SWITCH_PART_BG, {&s->bar_bg});
        add(obj, LV_SWITCH_PART_INDIC, {&s->bar_indic});
        add(obj, LV_SWITCH_PART_KNOB, {&s->sw_knob});
        break;
    case LV_THEME_TEXTAREA:
        add(obj, LV_TEXTAREA_PART_BG, {&s->bg, &s->pad_small});
        add(obj, LV_TEXTAREA_PART_PLACEHOLDER, {&s->ta_placeholder});
        add(obj, LV_TEXTAREA_PART_CURSOR, {&s->ta_cursor});
        add(obj, LV_TEXTAREA_PART_SCROLLBAR, {&s->scrollbar});
        break;
    default: break; /* canvas, image, label and the classes the system never creates */
    }
    // Runs for unlisted classes too, so every object that reaches this point has its style values
    // computed anew.
    lv_obj_refresh_style(obj, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
}

// Drops the pointer without freeing, since the memory goes with the pool. The next init then takes
// the path for new memory; resetting through the old pointer would touch a pool that no longer
// exists.
void _lv_theme_dark_forget(void) { styles = nullptr; }
