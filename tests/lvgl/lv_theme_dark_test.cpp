// The dark theme: the sizes and colours each widget class gets, and how they look.
#include <string>
#include <vector>

#include "lv_test_env.h"
#include "lv_test_icon.h"

namespace {

using Creator = lv_obj_t *(*)(lv_obj_t *, const lv_obj_t *);

// Returned by read for the property types it has no getter for. It matches no value in the table,
// so a row with such a property fails instead of passing by chance.
constexpr int kNone = -100000; /* "the part has no value of its own" is not used here */

/* A property read through the object's style lists in the given state of the object. */
int32_t read(lv_obj_t *obj, uint8_t part, lv_state_t state, lv_style_property_t prop)
{
    // The getters look a value up for the object's current state, so the state has to be set
    // before the read. No time runs in between: the result is the value right after the change.
    lv_obj_set_state(obj, state);
    // LVGL keeps the type of a property in its lowest four bits: 0 to 8 are numbers, 9 to 0xB
    // colours, 0xC and 0xD opacities, the rest pointers. Each type has its own getter; colours are
    // returned by their raw value, so that all results fit one column of the table.
    uint8_t type = prop & 0xF;
    int32_t v;
    if (type < 0x9)
        v = _lv_obj_get_style_int(obj, part, prop);
    else if (type < 0xC)
        v = _lv_obj_get_style_color(obj, part, prop).full;
    else if (type < 0xE)
        v = _lv_obj_get_style_opa(obj, part, prop);
    else
        v = kNone;
    // Lets several reads from one object follow each other, as in DarkThemeFontsAndSizes. An
    // object that had another state before the call loses it.
    lv_obj_set_state(obj, LV_STATE_DEFAULT);
    return v;
}

// Reduces an expected colour to the display's colour depth, the form in which read returns it, so
// the raw values can be compared.
int32_t hex(uint32_t c) { return lv_color_hex(c).full; }

lv_obj_t *make_obj(lv_obj_t *p, const lv_obj_t *c) { return lv_obj_create(p, c); }
// An object without a parent is a screen, so both arguments are ignored. It is not loaded, and the
// caller has to delete it, as no parent will.
lv_obj_t *make_scr(lv_obj_t *, const lv_obj_t *) { return lv_obj_create(nullptr, nullptr); }
/* The bullet is an object of its own that takes the box's state when the box is checked. */
lv_obj_t *checked_cb(lv_obj_t *p, const lv_obj_t *c)
{
    lv_obj_t *cb = lv_checkbox_create(p, c);
    lv_checkbox_set_checked(cb, true);
    return cb;
}

// One expectation: a fresh object from create must give want for this part, state and property.
// The widget name serves the failure message alone.
struct Row {
    const char *widget;
    Creator create;
    uint8_t part;
    lv_state_t state;
    lv_style_property_t prop;
    // A raw colour as from hex(), an opacity from 0 to 255 or a plain number, depending on the
    // type of prop.
    int32_t want;
};

// Short names keep a table row on one line. Apart from D they are bits that can be joined: C | P
// asks for checked and pressed at once.
constexpr lv_state_t D = LV_STATE_DEFAULT, P = LV_STATE_PRESSED, C = LV_STATE_CHECKED, F = LV_STATE_FOCUSED,
                     X = LV_STATE_DISABLED;

} // namespace

// Checks what the style lists yield, not what is drawn. An expected colour need not be visible: a
// pressed key of the button matrix has the background colour 0x494F57 at opacity 0. DarkThemeLook
// covers the drawn side.
TEST_F(LvDarkTest, DarkThemeValuesPerWidgetClass)
{
    // Stops the test without a theme, since the next line reads a member through the pointer.
    ASSERT_NE(lv_theme_get_act(), nullptr);
    EXPECT_EQ(lv_theme_get_act()->apply_cb, lv_theme_dark_apply);
    EXPECT_EQ(lv_theme_get_flags(), (uint32_t)LV_THEME_DARK_FLAG_DARK);
    // Both accent colours are black in this set-up. DarkThemeFontsAndSizes passes red and blue
    // instead and finds them in the borders of a button and of an edited object.
    EXPECT_EQ(lv_theme_get_color_primary().full, 0);
    EXPECT_EQ(lv_theme_get_color_secondary().full, 0);

    const int32_t white = hex(0xFFFFFF), black = 0;
    // The row {"btn", lv_btn_create, 0, X, LV_STYLE_TEXT_COLOR, hex(0x888888)} makes a button,
    // disables it and expects grey text in its main part. A style can hold a value per state, and
    // a state without one falls back to a less specific state, so changing a default value may
    // show up in the rows of other states too. Rows with width 0 or opacity 0 hold down borders,
    // outlines and backgrounds that have a colour but must stay unseen.
    const Row rows[] = {
        /* screens and plain objects are see-through */
        {"screen", make_scr, 0, D, LV_STYLE_BG_OPA, 0},
        {"screen", make_scr, 0, D, LV_STYLE_TEXT_COLOR, white},
        {"screen", make_scr, 0, D, LV_STYLE_VALUE_COLOR, white},
        {"screen", make_scr, 0, D, LV_STYLE_TEXT_SEL_COLOR, white},
        {"screen", make_scr, 0, D, LV_STYLE_TEXT_SEL_BG_COLOR, black},
        {"obj", make_obj, 0, D, LV_STYLE_BG_OPA, 0},
        {"obj", make_obj, 0, D, LV_STYLE_RADIUS, 0},
        {"obj", make_obj, 0, D, LV_STYLE_BORDER_WIDTH, 0},
        {"obj", make_obj, 0, D, LV_STYLE_BORDER_COLOR, hex(0x808A97)},
        {"obj", make_obj, 0, F, LV_STYLE_BORDER_COLOR, black},
        {"obj", make_obj, 0, D, LV_STYLE_BORDER_POST, 1},
        {"obj", make_obj, 0, D, LV_STYLE_PAD_LEFT, 24},
        {"obj", make_obj, 0, D, LV_STYLE_PAD_INNER, 24},
        {"obj", make_obj, 0, D, LV_STYLE_LINE_WIDTH, 1},
        {"obj", make_obj, 0, D, LV_STYLE_IMAGE_RECOLOR, white},
        {"obj", make_obj, 0, D, LV_STYLE_TRANSITION_PROP_6, LV_STYLE_BORDER_COLOR},
        {"cont", lv_cont_create, 0, D, LV_STYLE_BG_OPA, 0},
        {"cont", lv_cont_create, 0, D, LV_STYLE_PAD_TOP, 24},
        /* buttons: opaque black in every state, white text */
        {"btn", lv_btn_create, 0, D, LV_STYLE_BG_OPA, 255},
        {"btn", lv_btn_create, 0, D, LV_STYLE_BG_COLOR, black},
        {"btn", lv_btn_create, 0, P, LV_STYLE_BG_COLOR, black},
        {"btn", lv_btn_create, 0, C | P, LV_STYLE_BG_COLOR, black},
        {"btn", lv_btn_create, 0, C | X, LV_STYLE_BG_COLOR, black},
        {"btn", lv_btn_create, 0, D, LV_STYLE_RADIUS, 0},
        {"btn", lv_btn_create, 0, D, LV_STYLE_BORDER_WIDTH, 0},
        {"btn", lv_btn_create, 0, X, LV_STYLE_BORDER_COLOR, hex(0x404040)},
        {"btn", lv_btn_create, 0, C, LV_STYLE_BORDER_OPA, 0},
        {"btn", lv_btn_create, 0, D, LV_STYLE_TEXT_COLOR, white},
        {"btn", lv_btn_create, 0, C, LV_STYLE_TEXT_COLOR, white},
        {"btn", lv_btn_create, 0, X, LV_STYLE_TEXT_COLOR, hex(0x888888)},
        {"btn", lv_btn_create, 0, X, LV_STYLE_IMAGE_RECOLOR, hex(0x888888)},
        {"btn", lv_btn_create, 0, X, LV_STYLE_VALUE_COLOR, hex(0x888888)},
        {"btn", lv_btn_create, 0, D, LV_STYLE_PAD_LEFT, 33},
        {"btn", lv_btn_create, 0, D, LV_STYLE_PAD_RIGHT, 33},
        {"btn", lv_btn_create, 0, D, LV_STYLE_PAD_TOP, 12},
        {"btn", lv_btn_create, 0, D, LV_STYLE_PAD_BOTTOM, 12},
        {"btn", lv_btn_create, 0, D, LV_STYLE_PAD_INNER, 16},
        {"btn", lv_btn_create, 0, F, LV_STYLE_OUTLINE_WIDTH, 0},
        {"btn", lv_btn_create, 0, F, LV_STYLE_OUTLINE_OPA, 127},
        {"btn", lv_btn_create, 0, D, LV_STYLE_OUTLINE_OPA, 0},
        {"btn", lv_btn_create, 0, P, LV_STYLE_TRANSITION_TIME, 0},
        {"btn", lv_btn_create, 0, D, LV_STYLE_TRANSITION_PROP_4, LV_STYLE_BORDER_OPA},
        {"btn", lv_btn_create, 0, D, LV_STYLE_TRANSITION_PROP_5, LV_STYLE_BG_COLOR},
        {"btn", lv_btn_create, 0, D, LV_STYLE_TRANSITION_PROP_6, LV_STYLE_OUTLINE_OPA},
        /* button matrix: background plus small padding, keys background plus clickable */
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BG, D, LV_STYLE_PAD_LEFT, 16},
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BG, D, LV_STYLE_PAD_INNER, 24},
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BG, D, LV_STYLE_BG_OPA, 0},
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BTN, P, LV_STYLE_BG_OPA, 0},
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BTN, P, LV_STYLE_BG_COLOR, hex(0x494F57)},
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BTN, C | P, LV_STYLE_BG_COLOR, hex(0x494F57)},
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BTN, X, LV_STYLE_BG_COLOR, black},
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BTN, D, LV_STYLE_TEXT_COLOR, white},
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BTN, X, LV_STYLE_TEXT_COLOR, hex(0x999999)},
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BTN, P, LV_STYLE_BORDER_COLOR, hex(0x5F656E)},
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BTN, F | P, LV_STYLE_BORDER_COLOR, hex(0x494F57)},
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BTN, C, LV_STYLE_BORDER_WIDTH, 0},
        {"btnm", lv_btnmatrix_create, LV_BTNMATRIX_PART_BTN, D, LV_STYLE_TRANSITION_PROP_5, LV_STYLE_BG_COLOR},
        /* keyboard: screen style plus its own on the background */
        {"kb", lv_keyboard_create, LV_KEYBOARD_PART_BG, D, LV_STYLE_BORDER_WIDTH, 3},
        {"kb", lv_keyboard_create, LV_KEYBOARD_PART_BG, D, LV_STYLE_BORDER_SIDE, LV_BORDER_SIDE_TOP},
        {"kb", lv_keyboard_create, LV_KEYBOARD_PART_BG, D, LV_STYLE_BORDER_COLOR, black},
        {"kb", lv_keyboard_create, LV_KEYBOARD_PART_BG, D, LV_STYLE_PAD_TOP, 4},
        {"kb", lv_keyboard_create, LV_KEYBOARD_PART_BG, D, LV_STYLE_PAD_INNER, 2},
        {"kb", lv_keyboard_create, LV_KEYBOARD_PART_BG, D, LV_STYLE_BG_OPA, 0},
        {"kb", lv_keyboard_create, LV_KEYBOARD_PART_BTN, P, LV_STYLE_BG_OPA, 0},
        {"kb", lv_keyboard_create, LV_KEYBOARD_PART_BTN, X, LV_STYLE_TEXT_COLOR, hex(0x999999)},
        /* arcs and spinners */
        {"arc", lv_arc_create, LV_ARC_PART_BG, D, LV_STYLE_LINE_COLOR, hex(0x45494D)},
        {"arc", lv_arc_create, LV_ARC_PART_BG, D, LV_STYLE_LINE_WIDTH, 20},
        {"arc", lv_arc_create, LV_ARC_PART_BG, D, LV_STYLE_PAD_LEFT, 24},
        {"arc", lv_arc_create, LV_ARC_PART_INDIC, D, LV_STYLE_LINE_WIDTH, 20},
        {"arc", lv_arc_create, LV_ARC_PART_INDIC, D, LV_STYLE_LINE_ROUNDED, 1},
        {"arc", lv_arc_create, LV_ARC_PART_INDIC, D, LV_STYLE_LINE_COLOR, black},
        {"arc", lv_arc_create, LV_ARC_PART_KNOB, D, LV_STYLE_RADIUS, LV_RADIUS_CIRCLE},
        {"arc", lv_arc_create, LV_ARC_PART_KNOB, D, LV_STYLE_PAD_TOP, 0},
        {"arc", lv_arc_create, LV_ARC_PART_KNOB, P, LV_STYLE_BG_COLOR, hex(0x494F57)},
        {"spinner", lv_spinner_create, LV_SPINNER_PART_BG, D, LV_STYLE_LINE_WIDTH, 20},
        {"spinner", lv_spinner_create, LV_SPINNER_PART_BG, D, LV_STYLE_PAD_LEFT, 0},
        {"spinner", lv_spinner_create, LV_SPINNER_PART_INDIC, D, LV_STYLE_LINE_ROUNDED, 1},
        /* bars, sliders, switches */
        {"bar", lv_bar_create, LV_BAR_PART_BG, D, LV_STYLE_BG_COLOR, hex(0x45494D)},
        {"bar", lv_bar_create, LV_BAR_PART_BG, D, LV_STYLE_RADIUS, LV_RADIUS_CIRCLE},
        {"bar", lv_bar_create, LV_BAR_PART_BG, F, LV_STYLE_OUTLINE_OPA, 127},
        {"bar", lv_bar_create, LV_BAR_PART_BG, F, LV_STYLE_OUTLINE_WIDTH, 0},
        {"bar", lv_bar_create, LV_BAR_PART_INDIC, D, LV_STYLE_BG_OPA, 255},
        {"bar", lv_bar_create, LV_BAR_PART_INDIC, X, LV_STYLE_BG_COLOR, hex(0x888888)},
        {"slider", lv_slider_create, LV_SLIDER_PART_BG, D, LV_STYLE_MARGIN_LEFT, 8},
        {"slider", lv_slider_create, LV_SLIDER_PART_BG, D, LV_STYLE_MARGIN_BOTTOM, 8},
        {"slider", lv_slider_create, LV_SLIDER_PART_KNOB, D, LV_STYLE_BG_COLOR, white},
        {"slider", lv_slider_create, LV_SLIDER_PART_KNOB, D, LV_STYLE_PAD_LEFT, 6},
        {"slider", lv_slider_create, LV_SLIDER_PART_KNOB, D, LV_STYLE_RADIUS, LV_RADIUS_CIRCLE},
        {"switch", lv_switch_create, LV_SWITCH_PART_KNOB, D, LV_STYLE_PAD_TOP, -3},
        {"switch", lv_switch_create, LV_SWITCH_PART_KNOB, D, LV_STYLE_BG_OPA, 255},
        {"switch", lv_switch_create, LV_SWITCH_PART_INDIC, D, LV_STYLE_BG_COLOR, black},
        {"switch", lv_switch_create, LV_SWITCH_PART_BG, D, LV_STYLE_BG_COLOR, hex(0x45494D)},
        /* check boxes */
        {"cb", lv_checkbox_create, LV_CHECKBOX_PART_BG, D, LV_STYLE_RADIUS, 3},
        {"cb", lv_checkbox_create, LV_CHECKBOX_PART_BG, D, LV_STYLE_PAD_INNER, 8},
        {"cb", lv_checkbox_create, LV_CHECKBOX_PART_BG, D, LV_STYLE_OUTLINE_PAD, 8},
        {"cb", lv_checkbox_create, LV_CHECKBOX_PART_BG, F, LV_STYLE_OUTLINE_OPA, 0},
        {"cb", lv_checkbox_create, LV_CHECKBOX_PART_BULLET, D, LV_STYLE_BG_OPA, 0},
        {"cb", lv_checkbox_create, LV_CHECKBOX_PART_BULLET, D, LV_STYLE_PATTERN_OPA, 0},
        {"cb", lv_checkbox_create, LV_CHECKBOX_PART_BULLET, D, LV_STYLE_PAD_LEFT, 2},
        {"cb", lv_checkbox_create, LV_CHECKBOX_PART_BULLET, D, LV_STYLE_RADIUS, 3},
        {"cb", lv_checkbox_create, LV_CHECKBOX_PART_BULLET, D, LV_STYLE_TRANSITION_PROP_3, LV_STYLE_PATTERN_OPA},
        {"checked cb", checked_cb, LV_CHECKBOX_PART_BULLET, C, LV_STYLE_PATTERN_OPA, 255},
        {"checked cb", checked_cb, LV_CHECKBOX_PART_BULLET, C, LV_STYLE_PATTERN_RECOLOR, white},
        {"checked cb", checked_cb, LV_CHECKBOX_PART_BULLET, C, LV_STYLE_BG_OPA, 0},
        {"cb", lv_checkbox_create, LV_CHECKBOX_PART_BULLET, D, LV_STYLE_BG_COLOR, black},
        /* pages, rollers, text areas */
        {"page", lv_page_create, LV_PAGE_PART_BG, D, LV_STYLE_BG_OPA, 0},
        {"page", lv_page_create, LV_PAGE_PART_SCROLLABLE, D, LV_STYLE_PAD_INNER, 33},
        {"page", lv_page_create, LV_PAGE_PART_SCROLLBAR, D, LV_STYLE_BG_OPA, 0},
        {"page", lv_page_create, LV_PAGE_PART_SCROLLBAR, D, LV_STYLE_BG_COLOR, hex(0x777F85)},
        {"page", lv_page_create, LV_PAGE_PART_EDGE_FLASH, D, LV_STYLE_BG_OPA, 0},
        {"page", lv_page_create, LV_PAGE_PART_EDGE_FLASH, D, LV_STYLE_BG_COLOR, hex(0x888888)},
        {"roller", lv_roller_create, LV_ROLLER_PART_BG, D, LV_STYLE_TEXT_LINE_SPACE, 20},
        {"roller", lv_roller_create, LV_ROLLER_PART_SELECTED, D, LV_STYLE_BG_OPA, 255},
        {"roller", lv_roller_create, LV_ROLLER_PART_SELECTED, D, LV_STYLE_TEXT_COLOR, white},
        {"ta", lv_textarea_create, LV_TEXTAREA_PART_BG, D, LV_STYLE_PAD_LEFT, 16},
        {"ta", lv_textarea_create, LV_TEXTAREA_PART_PLACEHOLDER, D, LV_STYLE_TEXT_COLOR, hex(0xA1ADBD)},
        {"ta", lv_textarea_create, LV_TEXTAREA_PART_CURSOR, D, LV_STYLE_BORDER_COLOR, hex(0xA5A8AD)},
        {"ta", lv_textarea_create, LV_TEXTAREA_PART_CURSOR, D, LV_STYLE_BORDER_WIDTH, 2},
        {"ta", lv_textarea_create, LV_TEXTAREA_PART_CURSOR, D, LV_STYLE_BORDER_SIDE, LV_BORDER_SIDE_LEFT},
        {"ta", lv_textarea_create, LV_TEXTAREA_PART_CURSOR, D, LV_STYLE_PAD_LEFT, 1},
        {"ta", lv_textarea_create, LV_TEXTAREA_PART_SCROLLBAR, D, LV_STYLE_BG_OPA, 0},
        /* classes the theme leaves alone */
        {"label", lv_label_create, 0, D, LV_STYLE_PAD_LEFT, 0},
        {"img", lv_img_create, 0, D, LV_STYLE_PAD_LEFT, 0},
        {"canvas", lv_canvas_create, 0, D, LV_STYLE_BG_OPA, 0},
    };
    for (const Row &r : rows) {
        // A fresh object per row, so that no state from one row reaches the next.
        lv_obj_t *o = r.create(lv_scr_act(), nullptr);
        ASSERT_NE(o, nullptr) << r.widget;
        // Part and state are cast to int because a stream prints an 8-bit integer as a character.
        // The property is printed in hex, where the last digit is the type that read looks at.
        EXPECT_EQ(read(o, r.part, r.state, r.prop), r.want)
            << r.widget << " part " << (int)r.part << " state " << (int)r.state << " prop 0x" << std::hex << r.prop;
        // Keeps the objects from piling up over the table, and frees the screens from make_scr,
        // which are not children of the active screen.
        lv_obj_del(o);
    }
}

// Works in two halves: the fonts of the theme as set up, then a second init with other colours,
// checked on a new object and on the old button. The second call changes the active theme, so
// checks of the first set-up have to come before it.
TEST_F(LvDarkTest, DarkThemeFontsAndSizes)
{
    const lv_font_t *font = lv_theme_get_font_normal();
    EXPECT_EQ(lv_theme_get_font_small(), font);
    EXPECT_EQ(lv_theme_get_font_subtitle(), font);
    EXPECT_EQ(lv_theme_get_font_title(), font);
    // Has to exist before the second init, because the last check reads its border to see whether
    // old objects follow the new colours.
    lv_obj_t *btn = lv_btn_create(lv_scr_act(), nullptr);
    EXPECT_EQ(lv_obj_get_style_value_font(btn, 0), font);
    // The text font is an inherited property in LVGL: a label without one of its own takes it from
    // its parent, here the button.
    EXPECT_EQ(lv_obj_get_style_text_font(lv_label_create(btn, nullptr), 0), font);
    lv_obj_t *cb = lv_checkbox_create(lv_scr_act(), nullptr);
    // The state is put into the property itself, in the bits from 8 up, so the checked font can be
    // asked for while the box stays unchecked.
    EXPECT_EQ(_lv_obj_get_style_ptr(cb, LV_CHECKBOX_PART_BULLET, LV_STYLE_TEXT_FONT | (LV_STATE_CHECKED << 8)), font);
    EXPECT_EQ(lv_obj_get_style_pattern_image(cb, LV_CHECKBOX_PART_BULLET), nullptr) << "no bullet image";

    /* The style set is made anew by a second call, with the flags' focus colour left out. */
    lv_theme_t *th = lv_theme_dark_init(LV_COLOR_RED, LV_COLOR_BLUE, LV_THEME_DARK_FLAG_NO_FOCUS, font, font, font,
                                        font);
    // The init returns the theme object already in use, so the new values count without a call to
    // lv_theme_set_act. With another theme active the checks below would mean nothing, hence the
    // assert.
    ASSERT_EQ(th, lv_theme_get_act());
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    // With the no-focus flag a focused object keeps the grey border of the default state; the
    // table above, without the flag, expects black here.
    EXPECT_EQ(read(o, 0, LV_STATE_FOCUSED, LV_STYLE_BORDER_COLOR), hex(0x808A97));
    // The edited state shows the secondary colour, the blue passed to the init, even with the
    // no-focus flag set.
    EXPECT_EQ(read(o, 0, LV_STATE_EDITED, LV_STYLE_BORDER_COLOR), (int32_t)LV_COLOR_BLUE.full);
    EXPECT_EQ(read(btn, 0, LV_STATE_DEFAULT, LV_STYLE_BORDER_COLOR), (int32_t)LV_COLOR_RED.full)
        << "existing objects are refreshed with the new values";
}

// Reads single pixels at points worked out from the positions and sizes set here, so moving or
// resizing a widget means new points.
TEST_F(LvDarkTest, DarkThemeLook)
{
    /* A grey backdrop: the screen draws nothing over it. */
    const lv_color_t grey = LV_COLOR_MAKE(0x40, 0x80, 0x40);
    // Covers the whole display in a colour that is neither black nor white, so one pixel tells
    // whether a widget painted over it.
    lv_obj_t *back = test_box(lv_scr_act(), 0, 0, kHor, kVer, grey);
    lv_obj_t *cont = lv_cont_create(back, nullptr);
    lv_obj_set_pos(cont, 10, 10);
    lv_obj_set_size(cont, 60, 60);
    lv_obj_t *btn = lv_btn_create(back, nullptr);
    lv_obj_set_pos(btn, 100, 10);
    // The button covers x 100 to 219 and y 10 to 69. The points (101, 11) and (218, 68) below lie
    // one pixel inside two opposite corners, where a clearly rounded button would let the backdrop
    // through.
    lv_obj_set_size(btn, 120, 60);
    lv_obj_t *label = lv_label_create(btn, nullptr);
    lv_label_set_text(label, "OK");
    lv_obj_t *kb = lv_keyboard_create(back, nullptr);
    lv_obj_set_size(kb, 300, 120);
    // With its top at y 110, the 3 pixel border takes the rows 110 to 112, and the last check
    // reads the middle one.
    lv_obj_set_pos(kb, 10, 110);
    refresh();
    EXPECT_EQ(px(40, 40), grey.full) << "a container draws no background";
    EXPECT_EQ(px(101, 11), 0) << "a button is black up to its corner";
    EXPECT_EQ(px(218, 68), 0);
    // Counts over the whole button, so the result does not depend on where the label sits.
    // Smoothed letter edges are mixed with black and do not count as white.
    int white = 0;
    for (lv_coord_t y = 10; y < 70; y++)
        for (lv_coord_t x = 100; x < 220; x++)
            white += px(x, y) == LV_COLOR_WHITE.full;
    EXPECT_GT(white, 20) << "white text";
    /* Pressing keeps it black; no transition runs. */
    lv_obj_set_state(btn, LV_STATE_PRESSED);
    // Drawn straight after the state change, with no time run, so the pressed look has to be
    // complete at once.
    refresh();
    EXPECT_EQ(px(101, 11), 0);
    /* Keys have no background of their own: between the texts the backdrop shows. */
    lv_area_t a = static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(kb))->button_areas[0];
    // Key areas are relative to the keyboard, so its screen coordinates are added. One pixel in
    // from the first key's corner is clear of the centred text, and grey there shows that both the
    // key and the keyboard behind it are see-through.
    EXPECT_EQ(px((lv_coord_t)(kb->coords.x1 + a.x1 + 1), (lv_coord_t)(kb->coords.y1 + a.y1 + 1)), grey.full);
    EXPECT_EQ(px(200, 111), 0) << "the keyboard's top border is black";
}
