// The settings widget kit: screen frame, menu column, rows, switches and check rows, and the
// shared password mode and target.
#include "setting_kit.h"

#include <cstdio>

#include "language.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "lv_freetype.h"
#include "rom_res.h"
#include "setting_kit_style.h"
#include "user_data.h"

using namespace setting_kit;

namespace {

// State several screens share; GUI thread only, so no lock.
struct setting_kit_state_t {
    int password_mode;   // setting_password_mode_e
    int password_target; // system_password_target_e
};
// Static storage starts both fields at 0, which is SETTING_PASSWORD_SERVICE and
// SYSTEM_PASSWORD_TARGET_WIFI, until a screen sets something else.
setting_kit_state_t g_kit;

// The back button's record: every setting_cancel_btn_create replaces its clicked action.
layout_btn_cb_t g_back_record = {nullptr, setting_back_home, nullptr};

constexpr lv_coord_t SCREEN_W = 1280;
constexpr lv_coord_t HEAD_H = 93;
constexpr lv_coord_t MENU_W = 280;
constexpr lv_coord_t MENU_H = 95;
// MENU_TOP and MENU_H give the same 95 + 95·n grid as setting_row_y in the header, so menu entries
// line up with the content rows. Change them together. The title's separator line at y 93 ends
// just above the first entry.
constexpr lv_coord_t MENU_TOP = 95;
constexpr lv_coord_t SWITCH_W = 80;
constexpr lv_coord_t SWITCH_H = 40;
// The slot holds the 80 px switch and a 15 px margin to its right. The title offset and the
// widened touch area in switch_create are derived from it too.
constexpr lv_coord_t SWITCH_SLOT = 95; // the switch sits this far from the row's right end

// Language rows of the menu.
enum {
    ROW_RECORDING = 40,
    ROW_VOLUME = 41,
    ROW_STORAGE = 42,
    ROW_DATETIME = 43,
    ROW_DISPLAY_EXTENSION = 44,
    ROW_ETC = 45,
    ROW_WIFI = 48,
    ROW_DISPLAY_MASTER = 76,
};

// The address of record is handed to layout_obj_action_set, so entries belong in a table with
// static storage, not in a local copy.
struct menu_entry_t {
    int index;          // setting_menu_index_e
    int row;            // language row of the text
    int row_extension;  // language row on an extension unit; 0 = not shown there
    layout_btn_cb_t record;
};

// In the order of the column, top to bottom.
const menu_entry_t MENU_ENTRIES[] = {
    {SETTING_MENU_RECORD, ROW_RECORDING, ROW_RECORDING, {setting_menu_record_btn_up, nullptr, nullptr}},
    {SETTING_MENU_WIFI, ROW_WIFI, 0, {setting_menu_wifi_btn_up, nullptr, nullptr}},
    {SETTING_MENU_VOLUME, ROW_VOLUME, ROW_VOLUME, {setting_menu_volume_btn_up, nullptr, nullptr}},
    {SETTING_MENU_STORAGE, ROW_STORAGE, ROW_STORAGE, {setting_menu_storage_btn_up, nullptr, nullptr}},
    {SETTING_MENU_DATETIME, ROW_DATETIME, ROW_DATETIME, {setting_menu_datetime_btn_up, nullptr, nullptr}},
    {SETTING_MENU_DISPLAY, ROW_DISPLAY_MASTER, ROW_DISPLAY_EXTENSION, {setting_menu_display_btn_up, nullptr, nullptr}},
    {SETTING_MENU_ETC, ROW_ETC, ROW_ETC, {setting_menu_etc_btn_up, nullptr, nullptr}},
};

// LVGL treats a null parent as a request for a new screen, so the row builders resolve it here
// before they create any widget.
lv_obj_t *parent_or_screen(lv_obj_t *parent) { return parent ? parent : lv_scr_act(); }

// A plain object that only draws: no touch.
lv_obj_t *plain_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t *obj = lv_obj_create(parent, nullptr);
    if (!obj)
        return nullptr;
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    // Objects are clickable by default. These are laid over or beside buttons, so they must let
    // touches through to what lies beneath, such as the row under its value text.
    lv_obj_set_click(obj, false);
    return obj;
}

// The text is part of obj's own style, not a child label, so it moves and hides with obj and takes
// its pressed colour from obj's state. ofs_x counts from obj's left edge: 0 on rows, 70 beside a
// check mark, negative on switches.
void title_text(lv_obj_t *obj, const char *title, lv_coord_t ofs_x)
{
    value_text(obj, title, lv_ft_font_28, LV_ALIGN_IN_LEFT_MID, ofs_x, rgb565(COLOUR_WHITE));
    lv_obj_set_style_local_value_color(obj, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, rgb565(COLOUR_TEXT_PRESSED));
}

// Returns the 80 × 40 switch itself, not a row container: position or size calls on the result act
// on that small widget. The separator is a sibling on the parent, because a child would be clipped
// to the switch, so code that moves or hides the switch has to handle the line separately.
lv_obj_t *switch_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, const char *title,
                        int state)
{
    lv_obj_t *sw = lv_switch_create(parent, nullptr);
    if (!sw) {
        printf("create setting right lv_switch failed ");
        return nullptr;
    }
    // For a 95 px row the gap is (95 - 54) / 2 = 20, which puts the switch at y + 20 to y + 60.
    // The same gap widens the touch area above and below.
    lv_coord_t gap = (lv_coord_t)((h - 54) / 2);
    lv_obj_set_pos(sw, (lv_coord_t)(x + w - SWITCH_SLOT), (lv_coord_t)(y + gap));
    lv_obj_set_size(sw, SWITCH_W, SWITCH_H);
    // The whole row toggles the switch.
    lv_obj_set_ext_click_area(sw, (lv_coord_t)(w - SWITCH_SLOT), 0, gap, gap);
    lv_obj_set_style_local_bg_opa(sw, LV_SWITCH_PART_BG, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(sw, LV_SWITCH_PART_INDIC, LV_STATE_DEFAULT, lv_color_hex(0x808080));
    lv_obj_set_style_local_bg_color(sw, LV_SWITCH_PART_INDIC, LV_STATE_CHECKED, lv_color_hex(0x499245));
    // The title is anchored to the switch but has to start at the row's left end. With w = 830 the
    // switch stands at x + 735 and the offset is 95 - 830 = -735, which brings the text back to x.
    title_text(sw, title, (lv_coord_t)(SWITCH_SLOT - w));
    if (state)
        lv_switch_on(sw, LV_ANIM_OFF);
    else
        lv_switch_off(sw, LV_ANIM_OFF);
    // The volume-levels page draws its own lines.
    if (cur_layout_get() != &layout_setting_volume_vol)
        separator_create(parent, x, (lv_coord_t)(y + h - 2), w, 1, true);
    return sw;
}

lv_obj_t *check_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, const char *title,
                       int state, int kind)
{
    lv_obj_t *cb = lv_checkbox_create(parent, nullptr);
    if (!cb) {
        printf("create setting right btn failed ");
        return nullptr;
    }
    // The check box's own label stays empty, since the title is drawn as a value text like on the
    // other rows.
    lv_checkbox_set_text(cb, "");
    // A check box fits its content by default: the row keeps the place and size it was given.
    lv_btn_set_fit(cb, LV_FIT_NONE);
    lv_obj_set_pos(cb, x, y);
    lv_obj_set_size(cb, w, h);
    lv_obj_set_style_local_bg_opa(cb, LV_CHECKBOX_PART_BG, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    // The box covers its whole row already, so its touch area is not widened: widened by the
    // mark's margins it would reach 28 px into the next row, and a touch on the lower part of
    // one row (Room 1) would pick the row below it (Room 2).
    bool tick = kind == SETTING_SWITCH_KIND_TICK;
    // The mark is a background pattern chosen by state, so checking the box swaps the image
    // without code here. Any kind other than TICK gets the single-choice images.
    pattern(cb, LV_CHECKBOX_PART_BG, LV_STATE_DEFAULT, tick ? &rom_img_tick_off : &rom_img_choice_off, PATTERN_LEFT);
    pattern(cb, LV_CHECKBOX_PART_BG, LV_STATE_CHECKED, tick ? &rom_img_tick_on : &rom_img_choice_on, PATTERN_LEFT);
    lv_obj_set_style_local_pad_top(cb, LV_CHECKBOX_PART_BG, LV_STATE_DEFAULT, 15);
    lv_obj_set_style_local_pad_bottom(cb, LV_CHECKBOX_PART_BG, LV_STATE_DEFAULT, 20);
    title_text(cb, title, 70);
    lv_checkbox_set_checked(cb, state != 0);
    // The separator is the row's own child, so that it moves and hides with the row (the
    // check box's empty bullet and label are not laid out any more).
    lv_btn_set_layout(cb, LV_LAYOUT_OFF);
    // Coordinates are relative to the check box, hence x 0. For h = 95 the line takes the last 2
    // px, from y 93. With the layout still on, the check box would place this child itself and
    // ignore the position.
    separator_create(cb, 0, (lv_coord_t)(h - 2), w, 2, false);
    return cb;
}

} // namespace

// Only the border colours are set here, so the border width comes from the theme. Callers ignore a
// null result: the row then simply lacks its line.
lv_obj_t *setting_kit::separator_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                        bool opaque)
{
    lv_obj_t *line = plain_create(parent, x, y, w, h);
    if (!line)
        return nullptr;
    if (opaque)
        lv_obj_set_style_local_bg_opa(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_border_color(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, rgb565(COLOUR_LINE));
    lv_obj_set_style_local_border_color(line, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, rgb565(COLOUR_LINE_PRESSED));
    return line;
}

// ---- Screen frame ----------------------------------------------------------------------------

lv_obj_t *setting_head_label_create(const char *title)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *bar = plain_create(scr, 0, 0, SCREEN_W, HEAD_H);
    lv_obj_t *line = plain_create(scr, 0, HEAD_H, SCREEN_W, 1);
    lv_obj_t *head = lv_obj_create(scr, nullptr);
    // All three are checked before any styling, so that no style call below receives a null
    // object.
    if (!bar || !line || !head) {
        printf("create head label failed ");
        return nullptr;
    }
    lv_obj_set_style_local_bg_color(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0x161616));
    // Opacity runs from 0 to 255, so 102 is 40 % and the 25 used for the title object is about 10
    // %.
    lv_obj_set_style_local_bg_opa(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 102);
    lv_obj_set_style_local_bg_color(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_obj_set_style_local_bg_opa(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_size(head, SCREEN_W, 75);
    // The alignment is computed from the current size, so the size must be set first. The title
    // object then covers y 8 to 83, inside the 93 px bar.
    lv_obj_align(head, scr, LV_ALIGN_IN_TOP_MID, 0, 8);
    lv_obj_set_style_local_bg_opa(head, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 25);
    value_text(head, title, lv_ft_font_40, LV_ALIGN_CENTER, 0, rgb565(COLOUR_WHITE));
    return head;
}

void setting_back_home(lv_obj_t *, int, uint32_t) { layout_switch(&layout_home); }

// Call this after setting_head_label_create. The title object spans the full width and stays
// clickable, and LVGL gives a touch to the newest sibling on top, so a title made later would
// cover the arrow and take its touches.
int setting_cancel_btn_create(setting_click_cb_t action)
{
    lv_obj_t *btn = lv_obj_create(lv_scr_act(), nullptr);
    if (!btn) {
        printf("create cancel btn failed ");
        return 0;
    }
    lv_obj_set_pos(btn, 1200, 25);
    lv_obj_set_size(btn, 50, 50);
    pattern(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &rom_img_back, PATTERN_CENTRE);
    lv_obj_set_style_local_bg_opa(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    // The margins are left, right, top and bottom. They enlarge the 50 × 50 button to a touch area
    // from x 1166 to beyond the right screen edge and from y 9 to 97.
    lv_obj_set_ext_click_area(btn, 34, 34, 16, 22);
    g_back_record.clicked_cb = action ? action : setting_back_home;
    layout_obj_action_set(btn, &g_back_record);
    return 1;
}

lv_obj_t *setting_main_btn_create(lv_coord_t y, int selected, const char *text, const layout_btn_cb_t *record)
{
    lv_obj_t *btn = lv_btn_create(lv_scr_act(), nullptr);
    if (!btn) {
        printf("create setting main btn failed ");
        return nullptr;
    }
    lv_obj_set_pos(btn, 0, y);
    lv_obj_set_size(btn, MENU_W, MENU_H);
    value_text(btn, text, lv_ft_font_28, LV_ALIGN_IN_LEFT_MID, 50, rgb565(COLOUR_WHITE));
    // The selected entry gets no record and no touch, so the open page cannot be switched to
    // itself from its own menu entry.
    if (selected) {
        lv_obj_set_style_local_bg_color(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0x727272));
        lv_obj_set_style_local_bg_opa(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, 76);
        lv_obj_set_click(btn, false);
    } else {
        lv_obj_set_style_local_bg_opa(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
        if (record)
            layout_obj_action_set(btn, record);
    }
    return btn;
}

// The entry to highlight is matched by its index value, not by its place in the column:
// SETTING_MENU_WIFI is 6 yet stands second. A value that matches no entry highlights nothing.
// Failed buttons are not reported, the result is 1 regardless.
int setting_menu_create(int selected)
{
    bool master = user_data_get()->unit_id == 0;
    lv_coord_t y = MENU_TOP;
    // The reference matters: &e.record must point into the static table, while a copy would give
    // the address of a loop variable.
    for (const menu_entry_t &e : MENU_ENTRIES) {
        int row = master ? e.row : e.row_extension;
        // Skipping before y advances closes the gap. Volume stands at y 285 on the master and at
        // 190 on an extension unit, where Wi-Fi is left out. Language row 0 cannot be used as a
        // text here, because 0 marks a hidden entry.
        if (row == 0)
            continue;
        setting_main_btn_create(y, e.index == selected, language_string_get(row), &e.record);
        y = (lv_coord_t)(y + MENU_H);
    }
    return 1;
}

void setting_menu_record_btn_up(lv_obj_t *) { layout_switch(&layout_setting_record); }
void setting_menu_wifi_btn_up(lv_obj_t *) { layout_switch(&layout_wifi_display); }
void setting_menu_volume_btn_up(lv_obj_t *) { layout_switch(&layout_setting_volume); }
void setting_menu_storage_btn_up(lv_obj_t *) { layout_switch(&layout_setting_storage); }
void setting_menu_datetime_btn_up(lv_obj_t *) { layout_switch(&layout_setting_datetime); }
void setting_menu_display_btn_up(lv_obj_t *) { layout_switch(&layout_setting_display); }
void setting_menu_etc_btn_up(lv_obj_t *) { layout_switch(&layout_setting_etc); }

// ---- Rows ------------------------------------------------------------------------------------

lv_obj_t *setting_right_btn_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                   const char *title, const char *value, uint32_t value_id, int arrow)
{
    parent = parent_or_screen(parent);
    lv_obj_t *btn = lv_btn_create(parent, nullptr);
    if (!btn) {
        printf("create setting right btn failed ");
        return nullptr;
    }
    lv_obj_set_pos(btn, x, y);
    lv_obj_set_size(btn, w, h);
    lv_obj_set_style_local_bg_opa(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    // The bottom border serves as the separator, so these rows need no separator_create.
    lv_obj_set_style_local_border_side(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, LV_BORDER_SIDE_BOTTOM);
    lv_obj_set_style_local_border_width(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, 2);
    lv_obj_set_style_local_border_color(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, rgb565(COLOUR_LINE));
    lv_obj_set_style_local_border_color(btn, LV_BTN_PART_MAIN, LV_STATE_PRESSED, rgb565(COLOUR_LINE_PRESSED));
    if (title)
        title_text(btn, title, 0);
    if (arrow)
        pattern(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, &rom_img_row_arrow, PATTERN_RIGHT);
    if (value) {
        // The value is a sibling with the row's exact rectangle, created after the button and
        // therefore drawn over it. Code that moves or hides the row must treat this object as
        // well. An empty string still creates it, ready to be filled later, while a null value
        // creates none.
        lv_obj_t *sub = plain_create(parent, x, y, w, h);
        // A missing value does not cost the row: the caller still gets a working button.
        if (!sub) {
            printf("create setting sub string fail ");
            return btn;
        }
        // The 48 px inset keeps the text clear of the arrow at the right end. It applies without
        // an arrow too, so values line up across rows.
        value_text(sub, value, lv_ft_font_20, LV_ALIGN_IN_RIGHT_MID, -48, rgb565(0x94B2));
        lv_obj_set_style_local_value_color(sub, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, rgb565(COLOUR_LINE));
        lv_obj_set_style_local_value_color(sub, LV_OBJ_PART_MAIN, LV_STATE_FOCUSED, rgb565(COLOUR_LINE));
        if (value_id)
            lv_obj_set_id(sub, value_id);
    }
    return btn;
}

lv_obj_t *setting_row_btn_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                 const char *title, const char *value, const layout_btn_cb_t *record,
                                 uint32_t value_id)
{
    lv_obj_t *btn = setting_right_btn_create(parent, x, y, w, h, title, value, value_id, record != nullptr);
    if (!btn) {
        printf("create setting_btn_base_create failed ");
        return nullptr;
    }
    if (record)
        layout_obj_action_set(btn, record);
    else
        lv_obj_set_click(btn, false);
    return btn;
}

lv_obj_t *setting_switch_btn_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                    const char *title, const layout_btn_cb_t *record, int state, int kind)
{
    // Resolved here because switch_create and check_create use the parent as given, and the
    // switch's separator must land on the same one.
    parent = parent_or_screen(parent);
    lv_obj_t *obj = nullptr;
    switch (kind) {
    case SETTING_SWITCH_KIND_ROW:
        // A plain row has no on/off look, so state is ignored for this kind.
        obj = setting_right_btn_create(parent, x, y, w, h, title, nullptr, 0, record != nullptr);
        break;
    case SETTING_SWITCH_KIND_SWITCH: obj = switch_create(parent, x, y, w, h, title, state); break;
    case SETTING_SWITCH_KIND_CHOICE:
    case SETTING_SWITCH_KIND_TICK: obj = check_create(parent, x, y, w, h, title, state, kind); break;
    // An unknown kind leaves obj null and ends in the failure branch below.
    default: break;
    }
    if (!obj) {
        printf("create setting_btn_base_create failed ");
        return nullptr;
    }
    // Without a record the widget still shows its state but the user cannot change it.
    if (record)
        layout_obj_action_set(obj, record);
    else
        lv_obj_set_click(obj, false);
    return obj;
}

// ---- Shared state ----------------------------------------------------------------------------

void setting_password_mode_set(int mode) { g_kit.password_mode = mode; }
// The setters store any int unchecked, and the value outlives screen switches until it is set
// again. A screen that depends on the mode or target needs it set before it reads it, or it sees
// the last one used.
int setting_password_mode_get(void) { return g_kit.password_mode; }
void system_password_target_set(int page) { g_kit.password_target = page; }
int system_password_target_get(void) { return g_kit.password_target; }

// Unlike plain_create this leaves the object clickable, so it takes touches over whatever it
// covers unless the caller turns that off. The parent goes to LVGL as given, without the fallback
// to the active screen.
lv_obj_t *bare_obj_create(lv_obj_t *parent)
{
    lv_obj_t *obj = lv_obj_create(parent, nullptr);
    if (obj == nullptr)
        return nullptr;
    lv_obj_set_style_local_bg_opa(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_pad_all(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    return obj;
}

void label_font_set(lv_obj_t *label, const lv_font_t *font)
{
    // A local style property overrides the theme even when its value is null, so a null font must
    // not be set at all.
    if (font != nullptr)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
}
