// The security page: the resident picks alarm input 1, 2 or both and arms them with Execution;
// while armed the page is locked and Execution (shown as End) asks for the security password,
// which disarms both inputs. The security password's guard pauses after too many wrong codes.
#include "layout_security.h"

#include <cstdio>
#include <initializer_list>

#include "board_io.h"
#include "language.h"
#include "layout_alarm.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "lv_freetype.h"
#include "password_guard.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "user_data.h"

namespace {

// Rows of the text table, each handed to language_string_get when a control or message needs its
// text.
constexpr int ROW_PASSWORD_ERROR = 125;
constexpr int ROW_TITLE = 133;  // "Sercurity"
constexpr int ROW_AUTO_REC = 134;
constexpr int ROW_SENSOR1 = 135;
constexpr int ROW_SENSOR2 = 136;
constexpr int ROW_RUNNING = 137;
constexpr int ROW_END = 138;
constexpr int ROW_EXECUTION = 139;
constexpr int ROW_SENSOR1_STATUS = 140;
constexpr int ROW_SENSOR2_STATUS = 141;
constexpr int ROW_BOTH_STATUS = 142;
constexpr int ROW_CHECK_SENSORS = 171;
constexpr int ROW_NOT_SELECTED = 172;
constexpr int ROW_ENTER_SECURITY_PASSWORD = 211;

constexpr lv_coord_t SCREEN_W = 1280;
constexpr lv_coord_t SCREEN_H = 800;
constexpr lv_coord_t CARD_W = 335;
constexpr lv_coord_t CARD_H = 315;
// Distance of each card's centre from the middle of the page. The centres are 2 * 195 = 390 apart
// and a card is 335 wide, so 55 pixels stay free between the cards.
constexpr lv_coord_t CARD_OFFSET = 195;

// Whether the page was opened from the Others settings page.
int g_from_setting = 0;

void card_click(lv_obj_t *obj, int event, uint32_t mask);
void auto_rec_click(lv_obj_t *obj, int event, uint32_t mask);
void execution_click(lv_obj_t *obj, int event, uint32_t mask);
void records_click(lv_obj_t *obj, int event, uint32_t mask);
void dialog_ok_up(lv_obj_t *obj, int event, uint32_t mask);

// The second slot takes a handler with object, event and mask; the third takes one with object and
// event only, which the keypad uses. The records have static storage, so a pointer to one stays
// valid however often the page is built.
const layout_btn_cb_t g_card_record = {nullptr, card_click, nullptr};
const layout_btn_cb_t g_auto_rec_record = {nullptr, auto_rec_click, nullptr};
const layout_btn_cb_t g_execution_record = {nullptr, execution_click, nullptr};
const layout_btn_cb_t g_records_record = {nullptr, records_click, nullptr};
const layout_btn_cb_t g_keypad_record = {nullptr, nullptr, security_keypad_event};

user_data_t *ud(void) { return user_data_get(); }
// One armed input is enough to lock the whole page: the auto-record button, both cards and the
// meaning of the Execution button all follow this test.
bool armed(void) { return ud()->alarm1_armed || ud()->alarm2_armed; }

// The page keeps no object pointers. Each handler looks its objects up by id from the active
// screen, so nothing dangles once the page is left, but every result may be null.
lv_obj_t *main_cont(void) { return lv_obj_get_child_form_id(lv_scr_act(), SECURITY_MAIN_ID); }
lv_obj_t *panel(void) { return lv_obj_get_child_form_id(lv_scr_act(), SECURITY_PANEL_ID); }
// Ids are unique only within their parent: 0 is the main container on the screen, but the
// auto-record button inside that container. A control therefore has to be looked up through its
// container.
lv_obj_t *main_child(uint32_t id)
{
    lv_obj_t *cont = main_cont();
    return cont ? lv_obj_get_child_form_id(cont, id) : nullptr;
}
lv_obj_t *entry_cont(void)
{
    lv_obj_t *p = panel();
    return p ? lv_obj_get_child_form_id(p, SECURITY_ENTRY_ID) : nullptr;
}

void transparent(lv_obj_t *obj)
{
    lv_obj_set_style_local_bg_opa(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
}

// Draws the text as the object's style value, with no label child. LVGL stores only the pointer of
// such a string, so the text must outlive the object; a local buffer would not do. A null font
// leaves the font of the theme in place.
void centred_text(lv_obj_t *obj, const char *text, const lv_font_t *font, lv_coord_t ofs_y)
{
    lv_obj_set_style_local_value_str(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, text);
    if (font)
        lv_obj_set_style_local_value_font(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_obj_set_style_local_value_align(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_CENTER);
    lv_obj_set_style_local_value_ofs_y(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, ofs_y);
    lv_obj_set_style_local_value_color(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
}

// Switches only the state; the look comes from the styles that the create functions set for
// LV_STATE_CHECKED.
void selected_set(lv_obj_t *obj, bool on)
{
    if (on)
        lv_obj_add_state(obj, LV_STATE_CHECKED);
    else
        lv_obj_clear_state(obj, LV_STATE_CHECKED);
}

// Any number but 1 is taken as input 2, here and in sensor_armed.
bool sensor_ready(int sensor) { return sensor == 1 ? alarm_sensor1_ready() : alarm_sensor2_ready(); }
bool sensor_armed(int sensor) { return sensor == 1 ? ud()->alarm1_armed : ud()->alarm2_armed; }

lv_obj_t *card_check(lv_obj_t *card) { return card ? lv_obj_get_child_form_id(card, SECURITY_CARD_CHECK_ID) : nullptr; }
// The check box inside the card holds the selection, not the card's own state. A card that is null
// or has no check box counts as unselected, so execution_click cannot arm its input.
bool card_selected(lv_obj_t *card)
{
    lv_obj_t *check = card_check(card);
    return check && (lv_obj_get_state(check, LV_CHECKBOX_PART_BG) & LV_STATE_CHECKED);
}
// Sets card and check box together: the card's state changes its picture, the check box is what
// card_selected reads. Changing one alone would let the display and the armed choice drift apart.
void card_select(lv_obj_t *card, bool on)
{
    selected_set(card, on);
    lv_obj_t *check = card_check(card);
    if (check)
        lv_checkbox_set_checked(check, on);
}

// A card's state from the armed flags: its own input armed selects and locks it; only the
// other one armed locks it unselected.
void card_update(lv_obj_t *card, int sensor)
{
    if (!card)
        return;
    int other = sensor == 1 ? 2 : 1;
    bool own = sensor_armed(sensor);
    card_select(card, own);
    lv_obj_set_click(card, !own && !sensor_armed(other));
}

// Armed shows the End text and the dark checked colour, otherwise Execution on green. Call it
// after every change of the armed flags that leaves the page standing.
void execution_update(lv_obj_t *btn)
{
    if (!btn)
        return;
    bool on = armed();
    selected_set(btn, on);
    lv_obj_set_style_local_value_str(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT,
                                     language_string_get(on ? ROW_END : ROW_EXECUTION));
}

// ---- building ----------------------------------------------------------------------------------

lv_obj_t *title_create(lv_obj_t *cont)
{
    lv_obj_t *title = lv_obj_create(cont, nullptr);
    lv_obj_t *line = lv_obj_create(cont, nullptr);
    if (!title || !line) {
        printf("create security failed \n");
        return nullptr;
    }
    lv_obj_set_size(title, 118, 47);
    // Aligning works from the current size, so the size has to be set first.
    lv_obj_align(title, cont, LV_ALIGN_IN_TOP_MID, 0, 24);
    transparent(title);
    lv_obj_set_click(title, false);
    centred_text(title, language_string_get(ROW_TITLE), lv_ft_font_40, 0);
    lv_obj_set_pos(line, 0, 93);
    lv_obj_set_size(line, SCREEN_W, 1);
    lv_obj_set_style_local_bg_color(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_obj_set_style_local_bg_opa(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_border_width(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_click(line, false);
    return title;
}

void records_btn_create(lv_obj_t *cont)
{
    lv_obj_t *btn = lv_obj_create(cont, nullptr);
    if (!btn)
        return;
    lv_obj_set_pos(btn, 0, 0);
    lv_obj_set_size(btn, 100, 80);
    transparent(btn);
    lv_obj_set_style_local_pattern_image(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &rom_img_records);
    lv_obj_set_style_local_pattern_align(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_CENTER);
    layout_obj_action_set(btn, &g_records_record);
}

void auto_rec_create(lv_obj_t *cont)
{
    lv_obj_t *btn = lv_obj_create(cont, nullptr);
    if (!btn)
        return;
    lv_obj_set_pos(btn, 958, 135);
    lv_obj_set_size(btn, 179, 55);
    lv_obj_set_id(btn, SECURITY_AUTO_REC_ID);
    lv_obj_set_style_local_radius(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 29);
    lv_obj_set_style_local_border_width(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_bg_opa(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0x3A3F47));
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, lv_color_hex(0xFF6B64));
    centred_text(btn, language_string_get(ROW_AUTO_REC), lv_ft_font_28, -5);
    // The stored setting gives the starting look; auto_rec_click keeps the two in step afterwards.
    selected_set(btn, ud()->alarm_auto_record);
    layout_obj_action_set(btn, &g_auto_rec_record);
    // Locked while armed; execution_click takes the click away in the same manner when the inputs
    // get armed on the open page.
    lv_obj_set_click(btn, !armed());
}

void card_create(lv_obj_t *cont, int sensor)
{
    lv_obj_t *card = lv_obj_create(cont, nullptr);
    if (!card)
        return;
    lv_obj_set_size(card, CARD_W, CARD_H);
    lv_obj_align(card, cont, LV_ALIGN_CENTER, sensor == 1 ? -CARD_OFFSET : CARD_OFFSET, 0);
    lv_obj_set_id(card, sensor == 1 ? SECURITY_CARD1_ID : SECURITY_CARD2_ID);
    // Both states get the same values, because a theme's own style for the checked state would
    // otherwise win over a local value given for the default state alone.
    for (lv_state_t state : {LV_STATE_DEFAULT, LV_STATE_CHECKED}) {
        lv_obj_set_style_local_radius(card, LV_OBJ_PART_MAIN, state, 16);
        lv_obj_set_style_local_bg_opa(card, LV_OBJ_PART_MAIN, state, LV_OPA_COVER);
        lv_obj_set_style_local_bg_color(card, LV_OBJ_PART_MAIN, state, lv_color_hex(0x2B2B2B));
        lv_obj_set_style_local_border_width(card, LV_OBJ_PART_MAIN, state, 0);
    }
    // The sensor is read once, when the card is built. A later change does not alter this icon,
    // which is why the click handlers ask the sensor again.
    const void *icon = sensor_ready(sensor) ? &rom_img_sensor_normal : &rom_img_sensor_alarm;
    lv_obj_set_style_local_pattern_image(card, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, icon);
    // A selected card shows this picture in place of the sensor icon.
    lv_obj_set_style_local_pattern_image(card, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, &rom_img_check_pattern);
    lv_obj_set_style_local_value_str(card, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT,
                                     language_string_get(sensor == 1 ? ROW_SENSOR1 : ROW_SENSOR2));
    if (lv_ft_font_28)
        lv_obj_set_style_local_value_font(card, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_value_align(card, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_IN_BOTTOM_MID);
    lv_obj_set_style_local_value_ofs_y(card, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, -10);
    lv_obj_set_style_local_value_color(card, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_obj_t *check = lv_checkbox_create(card, nullptr);
    if (check) {
        lv_checkbox_set_text(check, "");
        lv_obj_set_pos(check, 180, 9);
        lv_obj_set_size(check, 38, 38);
        lv_obj_set_id(check, SECURITY_CARD_CHECK_ID);
        // Touches on the box must not toggle it by itself: selection goes through card_click,
        // which tests the sensor first.
        lv_obj_set_click(check, false);
    }
    layout_obj_action_set(card, &g_card_record);
    // Has to come after the check box got its id, since card_select finds the box by that id.
    card_update(card, sensor);
}

void status_create(lv_obj_t *cont)
{
    lv_obj_t *label = lv_label_create(cont, nullptr);
    if (!label)
        return;
    // The default long mode fits a label to its text and would discard the fixed size below;
    // cropping keeps the 355 pixels in which the text is centred.
    lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
    lv_obj_set_size(label, 355, 47);
    lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
    if (lv_ft_font_28)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFF6666));
    lv_label_set_text(label, language_string_get(ROW_RUNNING));
    lv_obj_align(label, cont, LV_ALIGN_IN_TOP_MID, 0, 130);
    lv_obj_set_id(label, SECURITY_STATUS_ID);
    // The label is always built and only hidden, so that execution_click can reveal it without
    // building anything.
    lv_obj_set_hidden(label, !armed());
}

void execution_create(lv_obj_t *cont)
{
    lv_obj_t *btn = lv_obj_create(cont, nullptr);
    if (!btn)
        return;
    lv_obj_set_pos(btn, 280, 590);
    lv_obj_set_size(btn, 721, 65);
    lv_obj_set_id(btn, SECURITY_EXECUTION_ID);
    lv_obj_set_style_local_border_width(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_bg_opa(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0x499245));
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, lv_color_hex(0x2A2A2A));
    centred_text(btn, language_string_get(ROW_EXECUTION), lv_ft_font_35, 0);
    layout_obj_action_set(btn, &g_execution_record);
    // Replaces the Execution text given above with End when the page opens with an input already
    // armed.
    execution_update(btn);
}

// Builds the password view up front but hidden. It is a sibling of the main container, so
// execution_click and security_cancel_btn_up change views by hiding one and showing the other.
void keypad_panel_create(void)
{
    lv_obj_t *p = lv_obj_create(lv_scr_act(), nullptr);
    if (!p)
        return;
    lv_obj_set_pos(p, 0, 0);
    lv_obj_set_size(p, SCREEN_W, SCREEN_H);
    transparent(p);
    lv_obj_set_click(p, false);  // the back button under it stays reachable
    lv_obj_set_id(p, SECURITY_PANEL_ID);
    lv_obj_set_hidden(p, true);
    setting_keypad_create(p, 124, 156, 400, 525, &g_keypad_record);
    const char *prompt = language_string_get(ROW_ENTER_SECURITY_PASSWORD);
    lv_obj_t *entry = code_entry_panel_create(p, SECURITY_ENTRY_ID, SECURITY_ENTRY_LABEL_ID, prompt);
    if (entry)
        code_entry_pause_follow(lv_obj_get_child_form_id(entry, SECURITY_ENTRY_LABEL_ID), PASSWORD_GUARD_SECURITY,
                                prompt);
}

// ---- actions -----------------------------------------------------------------------------------

// The dialog's message, or NULL when one is shown already or none could be made.
lv_obj_t *status_dialog_text(const char *message)
{
    if (lv_obj_get_child_form_id(lv_scr_act(), SECURITY_DIALOG_ID))
        return nullptr;
    lv_obj_t *box = setting_msgdialog_create(SECURITY_DIALOG_ID);
    if (!box)
        return nullptr;
    setting_msgdialog_ok_create(box, dialog_ok_up);
    return setting_msgdialog_msg_create(box, message);
}

void status_dialog(int row) { status_dialog_text(language_string_get(row)); }

// Uses none of its arguments, which lets pause_dialog_end call it with nulls.
void dialog_ok_up(lv_obj_t *, int, uint32_t) { setting_msgdialog_delete(SECURITY_DIALOG_ID); }

// A dialog that told only the pause goes when the pause is over, as if OK was pressed.
void pause_dialog_end(lv_obj_t *) { dialog_ok_up(nullptr, 0, 0); }

// Changes only what is shown; nothing is armed or saved before Execution. Unselecting works
// whatever the sensor reports, while selecting needs a ready sensor and otherwise leaves the card
// as it was and names the input in a dialog.
void card_click(lv_obj_t *obj, int, uint32_t)
{
    if (card_selected(obj)) {
        card_select(obj, false);
        return;
    }
    int sensor = obj->obj_id == SECURITY_CARD1_ID ? 1 : 2;
    if (!sensor_ready(sensor)) {
        status_dialog(sensor == 1 ? ROW_SENSOR1_STATUS : ROW_SENSOR2_STATUS);
        return;
    }
    card_select(obj, true);
}

void auto_rec_click(lv_obj_t *obj, int, uint32_t)
{
    // Backs up the removed click: the setting cannot change while an input is armed, even if the
    // handler is called directly.
    if (armed())
        return;
    ud()->alarm_auto_record = ud()->alarm_auto_record ? 0 : 1;
    selected_set(obj, ud()->alarm_auto_record);
    user_data_save();
}

void records_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_alarm_list); }

// One button with two jobs. While armed it only opens the password view, and password_check does
// the disarming. Otherwise it checks the selection, arms the selected inputs, saves, and then
// locks the page in place.
void execution_click(lv_obj_t *obj, int, uint32_t)
{
    if (armed()) {
        lv_obj_t *cont = main_cont();
        lv_obj_t *p = panel();
        if (cont)
            lv_obj_set_hidden(cont, true);
        if (p)
            lv_obj_set_hidden(p, false);
        return;
    }
    lv_obj_t *card1 = main_child(SECURITY_CARD1_ID);
    lv_obj_t *card2 = main_child(SECURITY_CARD2_ID);
    bool sel1 = card_selected(card1);
    bool sel2 = card_selected(card2);
    // The sensors are asked again because one may have changed since its card was selected. With
    // both selected, neither ready gives row 142, only input 2 not ready 141, and only input 1 not
    // ready 140. One bad input stops the arming of both.
    bool bad1 = sel1 && !alarm_sensor1_ready();
    if (sel2 && !alarm_sensor2_ready()) {
        status_dialog(bad1 ? ROW_BOTH_STATUS : ROW_SENSOR2_STATUS);
        return;
    }
    if (bad1) {
        status_dialog(ROW_SENSOR1_STATUS);
        return;
    }
    if (!sel1 && !sel2) {
        toast_message(language_string_get(ROW_NOT_SELECTED), TOAST_ICON_INFO, 0, 0);
        return;
    }
    // Flags are only set here, never cleared: this point is reached only with both at 0, so an
    // unselected input stays disarmed.
    if (sel1)
        ud()->alarm1_armed = 1;
    if (sel2)
        ud()->alarm2_armed = 1;
    user_data_save();
    // Runs after both flags are final, as each card also looks at the other input's flag.
    card_update(card1, 1);
    card_update(card2, 2);
    execution_update(obj);
    lv_obj_t *status = main_child(SECURITY_STATUS_ID);
    if (status)
        lv_obj_set_hidden(status, false);
    lv_obj_t *auto_rec = main_child(SECURITY_AUTO_REC_ID);
    if (auto_rec)
        lv_obj_set_click(auto_rec, false);
}

// Called by security_keypad_event once code_entry_key reports true. Only PASSWORD_GUARD_RIGHT
// disarms; any other answer leaves the flags alone and opens a dialog.
void password_check(lv_obj_t *entry)
{
    // One byte more than the digits, for the terminating null.
    char typed[CODE_ENTRY_DIGITS + 1] = "";
    if (!code_entry_read(entry, typed, sizeof typed))
        return;
    if (password_guard_check(PASSWORD_GUARD_SECURITY, typed, ud()->security_password) != PASSWORD_GUARD_RIGHT) {
        // Wrong, or not compared while the guard pauses (which says so); the inputs stay armed.
        printf("input password failed ! \n");
        char paused[PASSWORD_GUARD_TEXT_SIZE];
        // While the guard pauses, its own text replaces the wrong-password message, and
        // pause_dialog_end is handed over to close that dialog later.
        if (password_guard_paused_text(PASSWORD_GUARD_SECURITY, paused, sizeof paused))
            code_entry_pause_answer_follow(status_dialog_text(paused), PASSWORD_GUARD_SECURITY, pause_dialog_end);
        else
            status_dialog(ROW_PASSWORD_ERROR);
        return;
    }
    printf("input password success ! \n");
    // The password disarms both inputs, also when only one was armed. The flags are saved before
    // the page is entered again, because layout_security_enter builds cards, status line and
    // buttons from them; that unlocks everything without separate updates.
    ud()->alarm1_armed = 0;
    ud()->alarm2_armed = 0;
    user_data_save();
    layout_switch(&layout_security);
}

} // namespace

// The value outlives page switches, so re-entering the page after disarming does not lose where
// Back leads. The opener has to set it before switching here, or the previous value applies.
void layout_security_from_setting_set(int from_setting) { g_from_setting = from_setting; }
int layout_security_from_setting_get(void) { return g_from_setting; }

void security_keypad_event(lv_obj_t *obj, int event)
{
    if (event != LV_EVENT_VALUE_CHANGED)
        return;
    // Keys are ignored while a message is open, so no further code can be entered behind it.
    if (lv_obj_get_child_form_id(lv_scr_act(), SECURITY_DIALOG_ID))
        return;
    lv_obj_t *entry = entry_cont();
    if (code_entry_key(obj, entry))
        password_check(entry);
}

// Back works in two stages. From the password view it returns to the main view, closing any open
// message, and the inputs stay armed. From the main view it leaves the page: 1 leads to the Others
// page, any other value home.
void security_cancel_btn_up(lv_obj_t *, int, uint32_t)
{
    lv_obj_t *p = panel();
    if (p && !lv_obj_get_hidden(p)) {
        printf("back\n");
        lv_obj_t *cont = main_cont();
        if (cont)
            lv_obj_set_hidden(cont, false);
        lv_obj_set_hidden(p, true);
        setting_msgdialog_delete(SECURITY_DIALOG_ID);
        return;
    }
    if (g_from_setting == 1) {
        printf("goto etc \n");
        layout_switch(&layout_setting_etc);
    } else {
        printf("back home \n");
        layout_switch(&layout_home);
    }
}

// Builds the whole page from the stored flags and the present sensor states. The keypad panel is
// created last, so it lies above the other objects when shown.
void layout_security_enter(void)
{
    printf("enter\n");
    home_bg_display();
    lv_obj_t *cont = lv_obj_create(lv_scr_act(), nullptr);
    if (!cont) {
        printf("create security failed \n");
        return;
    }
    lv_obj_set_pos(cont, 0, 0);
    lv_obj_set_size(cont, SCREEN_W, SCREEN_H);
    transparent(cont);
    lv_obj_set_click(cont, false);
    lv_obj_set_id(cont, SECURITY_MAIN_ID);
    setting_cancel_btn_create(security_cancel_btn_up);
    title_create(cont);
    records_btn_create(cont);
    auto_rec_create(cont);
    card_create(cont, 1);
    card_create(cont, 2);
    status_create(cont);
    execution_create(cont);
    keypad_panel_create();
    // Shown only when neither input is ready; a single faulty sensor is told by its card's icon
    // and on selection.
    if (!alarm_sensor1_ready() && !alarm_sensor2_ready())
        toast_message(language_string_get(ROW_CHECK_SENSORS), TOAST_ICON_ERROR, 0, 0);
}

void layout_security_quit(void) {}

// A const object at namespace scope is private to its source file unless declared extern.
extern const layout_t layout_security = {layout_security_enter, layout_security_quit};
