// The password page (see layout_setting_password.h). The current password counts against the
// same wrong-attempt guard as every other keypad that asks for it.
#include "layout_setting_password.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "language.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "lv_freetype.h"
#include "password_guard.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "setting_kit_style.h"
#include "user_data.h"

using setting_kit::rgb565;

namespace {

// Changes the security or the service password, chosen by the current mode, in two stages on one
// screen. Keys first fill the current-password entry; once current_check accepts it, that entry is
// hidden, the new-password entry and Apply appear, and the keypad record is pointed at the second
// handler. The new code and its repetition form one run of digits, which apply_up compares half
// against half before storing. Short tasks undo the error displays, and the objects are found by
// id on the active screen.
constexpr int ROW_SECURITY_PASSWORD = 90, ROW_SERVICE_PASSWORD = 210;
constexpr int ROW_ENTER_SECURITY = 211, ROW_ENTER_SERVICE = 212, ROW_ENTER_PASSWORD = 127;
constexpr int ROW_PASSWORD_ERROR = 125, ROW_APPLY = 126, ROW_RESET = 128, ROW_NEW = 129, ROW_CONFIRM = 130;
// The new code fills the first half of the positions and its confirmation the second half.
constexpr int NEW_POSITIONS = 2 * CODE_ENTRY_DIGITS;
constexpr uint16_t KEY_COLOUR = 0x18E3;  // RGB565 of 0x1E1E1E
constexpr uint32_t COLOUR_APPLY = 0x499245, COLOUR_APPLY_PRESSED = 0x5DBA58;

// Not const, because event_cb is what moves the keypad from the first stage to the second.
layout_btn_cb_t g_keypad_record = {nullptr, nullptr, setting_password_keyboard_enter_password_btn_up};

bool security_mode(void) { return setting_password_mode_get() == SETTING_PASSWORD_SECURITY; }
// Returns a pointer into the live user data, so writing through it changes the setting itself;
// user_data_save still has to follow.
char *stored_password(void)
{
    user_data_t *u = user_data_get();
    return security_mode() ? u->security_password : u->service_password;
}
lv_obj_t *scr_obj(uint32_t id) { return lv_obj_get_child_form_id(lv_scr_act(), id); }

// Does nothing if the button could not be created.
void apply_enable(bool on)
{
    lv_obj_t *apply = scr_obj(SETTING_PASSWORD_APPLY_ID);
    if (apply && on)
        lv_obj_clear_state(apply, LV_STATE_DISABLED);
    else if (apply)
        lv_obj_add_state(apply, LV_STATE_DISABLED);
}

void back_up(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_etc); }

void wrong_reset_task(lv_task_t *task)
{
    // Deleting the task first makes it run once, whichever way the function returns below.
    lv_task_del(task);
    lv_obj_t *cur = scr_obj(SETTING_PASSWORD_CURRENT_ID);
    if (!cur)
        return;
    lv_obj_t *label = lv_obj_get_child_form_id(cur, SETTING_PASSWORD_LABEL_ID);
    // A running pause keeps its text there until it ends (code_entry_pause_follow).
    const int guard = security_mode() ? PASSWORD_GUARD_SECURITY : PASSWORD_GUARD_SERVICE;
    if (label && password_guard_wait_ms(guard) == 0)
        lv_label_set_text(label, language_string_get(ROW_ENTER_PASSWORD));
    // The digits are cleared even while a pause keeps the label, so the next attempt starts from
    // an empty entry.
    code_entry_clear(cur, CODE_ENTRY_DIGITS);
}

// Any result other than PASSWORD_GUARD_RIGHT, a pause included, ends in the error branch and
// leaves the page in its first stage.
void current_check(lv_obj_t *cur)
{
    char typed[CODE_ENTRY_DIGITS + 1] = "";
    code_entry_read(cur, typed, sizeof typed);
    const int guard = security_mode() ? PASSWORD_GUARD_SECURITY : PASSWORD_GUARD_SERVICE;
    if (password_guard_check(guard, typed, stored_password()) != PASSWORD_GUARD_RIGHT) {
        printf("input password failed ! \n");
        // While the guard pauses the code was not compared: the pause says so, and for how long.
        char paused[PASSWORD_GUARD_TEXT_SIZE];
        // Asked after the check, so the answer reflects the guard's state once this attempt has
        // been handled.
        bool pause = password_guard_paused_text(guard, paused, sizeof paused);
        const char *answer = pause ? paused : language_string_get(ROW_PASSWORD_ERROR);
        lv_obj_t *toast = toast_message_label(answer, TOAST_ICON_ERROR, 0, 0);
        if (pause)
            code_entry_pause_answer_follow(toast, guard, toast_message_hide);  // counts down with the prompt
        lv_obj_t *label = lv_obj_get_child_form_id(cur, SETTING_PASSWORD_LABEL_ID);
        if (label)
            lv_label_set_text(label, answer);
        // The message and the typed digits stay for SETTING_PASSWORD_ERROR_MS before
        // wrong_reset_task clears them.
        lv_task_create_layout(wrong_reset_task, SETTING_PASSWORD_ERROR_MS, LV_TASK_PRIO_MID, nullptr);
        return;
    }
    printf("input password success ! \n");
    lv_obj_set_hidden(cur, true);
    lv_obj_t *fresh = scr_obj(SETTING_PASSWORD_NEW_ID);
    if (fresh) {
        lv_obj_set_hidden(fresh, false);
        code_entry_clear(fresh, NEW_POSITIONS);
    }
    // From here keys go to the new entry; without the swap they would still be handled as the
    // current password, whose entry is now hidden.
    g_keypad_record.event_cb = setting_password_keyboard_new_password_btn_up;
    lv_obj_t *apply = scr_obj(SETTING_PASSWORD_APPLY_ID);
    if (apply)
        lv_obj_set_hidden(apply, false);
    // Apply becomes visible but stays disabled until every new position is filled.
    apply_enable(false);
}

void error_hide_task(lv_task_t *task)
{
    // One-shot, like wrong_reset_task: the task removes itself before looking for the layer.
    lv_task_del(task);
    lv_obj_t *layer = scr_obj(SETTING_PASSWORD_ERROR_ID);
    if (layer)
        lv_obj_set_hidden(layer, true);
}

void apply_up(lv_obj_t *, int, uint32_t)
{
    lv_obj_t *layer = scr_obj(SETTING_PASSWORD_ERROR_ID);
    lv_obj_t *fresh = scr_obj(SETTING_PASSWORD_NEW_ID);
    // The layer's hidden flag doubles as state: while the mismatch message is showing, another
    // press is ignored, so a second hide task is not started. The length check refuses a partial
    // entry whatever the button's state.
    if (!layer || !fresh || !lv_obj_get_hidden(layer) || code_entry_len(fresh) != NEW_POSITIONS)
        return;
    char typed[NEW_POSITIONS + 1] = "";
    if (!code_entry_read(fresh, typed, sizeof typed))
        return;
    // Compares the two halves of the run. If a code had four digits, 12341234 would pass and
    // 12341235 would show the error.
    if (std::memcmp(typed, typed + CODE_ENTRY_DIGITS, CODE_ENTRY_DIGITS) != 0) {
        // The typed digits are not cleared, so after the message the user can erase and correct
        // them.
        lv_obj_set_hidden(layer, false);
        lv_task_create_layout(error_hide_task, SETTING_PASSWORD_ERROR_MS, LV_TASK_PRIO_MID, nullptr);
        return;
    }
    char *stored = stored_password();
    // The halves are equal, so the first is enough. The destination needs CODE_ENTRY_DIGITS + 1
    // bytes because the terminator is written right behind the digits.
    std::memcpy(stored, typed, CODE_ENTRY_DIGITS);
    stored[CODE_ENTRY_DIGITS] = '\0';
    // Saved before the page is left, since the quit handler stores nothing.
    user_data_save();
    layout_switch(&layout_setting_etc);
}

const layout_btn_cb_t g_back_record = {nullptr, back_up, nullptr};
const layout_btn_cb_t g_apply_record = {nullptr, apply_up, nullptr};

// An invisible holder for placing children or text. It ignores touches by default, so a caller
// that wants clicks must turn them on again.
lv_obj_t *plain_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t *obj = lv_obj_create(parent, nullptr);
    if (!obj)
        return nullptr;
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_local_bg_opa(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_click(obj, false);
    return obj;
}

// Text as the object's value text, white unless said otherwise.
void value_text(lv_obj_t *obj, const char *text, const lv_font_t *font, lv_align_t align)
{
    // Accepting null lets callers pass the result of plain_create straight in.
    if (!obj)
        return;
    setting_kit::value_text(obj, text, font, align, 0, LV_COLOR_WHITE);
}

void current_create(void)
{
    lv_obj_t *cont = plain_create(lv_scr_act(), 700, 295, 400, 250);
    if (!cont)
        return;
    lv_obj_set_id(cont, SETTING_PASSWORD_CURRENT_ID);
    lv_obj_t *label = lv_label_create(cont, nullptr);
    if (label) {
        lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
        lv_obj_set_size(label, 400, 60);
        lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
        if (lv_ft_font_28)
            lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
        // The first prompt names the kind of password; after an error or a pause the general
        // prompt replaces it.
        lv_label_set_text(label, language_string_get(security_mode() ? ROW_ENTER_SECURITY : ROW_ENTER_SERVICE));
        lv_obj_set_pos(label, 0, 0);
        lv_obj_set_id(label, SETTING_PASSWORD_LABEL_ID);
        // After a pause, as after a wrong code, the label asks for the password.
        code_entry_pause_follow(label, security_mode() ? PASSWORD_GUARD_SECURITY : PASSWORD_GUARD_SERVICE,
                                language_string_get(ROW_ENTER_PASSWORD));
    }
    code_entry_create(cont, 0, 91, 1);
}

void new_create(void)
{
    lv_obj_t *cont = plain_create(lv_scr_act(), 0, 0, 400, 388);
    if (!cont)
        return;
    // With no base object the alignment is to the parent, here the screen, leaving 80 pixels free
    // at the right edge.
    lv_obj_align(cont, nullptr, LV_ALIGN_IN_RIGHT_MID, -80, 0);
    lv_obj_set_id(cont, SETTING_PASSWORD_NEW_ID);
    value_text(plain_create(cont, 0, 0, 400, 56), language_string_get(ROW_RESET), lv_ft_font_35, LV_ALIGN_IN_TOP_LEFT);
    value_text(plain_create(cont, 80, 60, 400, 40), language_string_get(ROW_NEW), lv_ft_font_28, LV_ALIGN_IN_TOP_LEFT);
    value_text(plain_create(cont, 80, 254, 400, 40), language_string_get(ROW_CONFIRM), lv_ft_font_28,
               LV_ALIGN_IN_TOP_LEFT);
    code_entry_create(cont, 0, 142, 2);
    // Stays hidden until current_check accepts the current password.
    lv_obj_set_hidden(cont, true);
}

void apply_create(void)
{
    lv_obj_t *apply = lv_btn_create(lv_scr_act(), nullptr);
    if (!apply)
        return;
    lv_obj_set_size(apply, 1280, 95);
    lv_obj_align(apply, nullptr, LV_ALIGN_IN_BOTTOM_MID, 0, 0);
    // Each state is styled separately. Default and disabled share one background colour, so only a
    // press changes it.
    for (lv_state_t state : {LV_STATE_DEFAULT, LV_STATE_DISABLED, LV_STATE_PRESSED}) {
        lv_obj_set_style_local_bg_color(apply, LV_BTN_PART_MAIN, state,
                                        lv_color_hex(state == LV_STATE_PRESSED ? COLOUR_APPLY_PRESSED : COLOUR_APPLY));
        lv_obj_set_style_local_bg_opa(apply, LV_BTN_PART_MAIN, state, LV_OPA_COVER);
        lv_obj_set_style_local_value_color(apply, LV_BTN_PART_MAIN, state, LV_COLOR_WHITE);
    }
    value_text(apply, language_string_get(ROW_APPLY), lv_ft_font_28, LV_ALIGN_CENTER);
    lv_obj_set_id(apply, SETTING_PASSWORD_APPLY_ID);
    // The record carries apply_up in its second slot, the same slot that the back button uses for
    // back_up.
    layout_obj_action_set(apply, &g_apply_record);
    lv_obj_set_hidden(apply, true);
    // Starts both hidden and disabled; current_check lifts the first and a full entry the second.
    lv_obj_add_state(apply, LV_STATE_DISABLED);
}

void error_layer_create(void)
{
    lv_obj_t *layer = lv_cont_create(lv_scr_act(), nullptr);
    if (!layer)
        return;
    lv_obj_set_pos(layer, 0, 0);
    // Covers the whole 1280 by 800 screen, so the keypad and Apply beneath cannot be pressed while
    // the message is up.
    lv_obj_set_size(layer, 1280, 800);
    lv_obj_set_style_local_bg_color(layer, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    lv_obj_set_style_local_bg_opa(layer, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_id(layer, SETTING_PASSWORD_ERROR_ID);
    lv_obj_t *box = lv_obj_create(layer, nullptr);
    if (box) {
        lv_obj_set_size(box, 550, 160);
        lv_obj_align(box, layer, LV_ALIGN_CENTER, 0, 0);
        lv_obj_set_style_local_radius(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 10);
        lv_obj_set_style_local_bg_color(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_obj_set_style_local_bg_opa(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
        setting_kit::value_text(box, language_string_get(ROW_PASSWORD_ERROR), lv_ft_font_28, LV_ALIGN_CENTER, 0,
                                LV_COLOR_BLACK);
    }
    // apply_up relies on this initial state, as it returns early whenever the layer is visible.
    lv_obj_set_hidden(layer, true);
}

} // namespace

// Handles the first stage. Events other than a value change are ignored, and the check runs when
// code_entry_key reports true.
void setting_password_keyboard_enter_password_btn_up(lv_obj_t *obj, int event)
{
    if (event != LV_EVENT_VALUE_CHANGED)
        return;
    lv_obj_t *cur = scr_obj(SETTING_PASSWORD_CURRENT_ID);
    if (code_entry_key(obj, cur))
        current_check(cur);
}

void setting_password_keyboard_new_password_btn_up(lv_obj_t *obj, int event)
{
    lv_obj_t *fresh = scr_obj(SETTING_PASSWORD_NEW_ID);
    // Leaves text null for other events, so the single test below covers a wrong event and a
    // missing button text alike.
    const char *text = event == LV_EVENT_VALUE_CHANGED ? lv_btnmatrix_get_active_btn_text(obj) : nullptr;
    if (!fresh || !text)
        return;
    // A key whose text begins with a space acts as the erase key.
    if (text[0] == ' ') {
        // One less than full after an erase means the entry was full a moment ago, the one case in
        // which Apply has to be turned off.
        if (code_entry_erase(fresh, NEW_POSITIONS) && code_entry_len(fresh) == NEW_POSITIONS - 1)
            apply_enable(false);
        return;
    }
    // Apply is enabled only by the key that fills the last position.
    if (code_entry_append(fresh, text, NEW_POSITIONS) && code_entry_len(fresh) == NEW_POSITIONS)
        apply_enable(true);
}

void layout_setting_password_enter(void)
{
    home_bg_display();
    setting_head_label_create(language_string_get(security_mode() ? ROW_SECURITY_PASSWORD : ROW_SERVICE_PASSWORD));
    lv_obj_t *back = plain_create(lv_scr_act(), 1200, 25, 50, 50);
    if (back) {
        // plain_create switched touches off, so the back button has to switch them on.
        lv_obj_set_click(back, true);
        setting_kit::pattern(back, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &rom_img_back, setting_kit::PATTERN_CENTRE);
        layout_obj_action_set(back, &g_back_record);
    }
    // The record is static and may still hold the second-stage handler from an earlier visit,
    // which would send the first keys to the hidden new entry.
    g_keypad_record.event_cb = setting_password_keyboard_enter_password_btn_up;
    lv_obj_t *keypad = setting_keypad_create(nullptr, 124, 156, 400, 525, &g_keypad_record);
    if (keypad) {
        lv_obj_set_style_local_bg_color(keypad, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, rgb565(KEY_COLOUR));
        lv_obj_set_style_local_bg_opa(keypad, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, LV_OPA_COVER);
    }
    current_create();
    new_create();
    apply_create();
    // Created last because later siblings are drawn on top, and the message must cover everything
    // built before it.
    error_layer_create();
}

// Leaving without Apply discards the typed digits, as apply_up is the one place that writes a
// password.
void layout_setting_password_quit(void) {}

extern const layout_t layout_setting_password = {layout_setting_password_enter, layout_setting_password_quit};
