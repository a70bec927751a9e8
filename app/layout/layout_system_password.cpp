// The service-password keypad: four digits typed on the numeric keypad, compared with the
// service password and the access code; a right code opens the page the home screen chose.
// Wrong codes count against the service password's guard, which pauses after too many.
#include "layout_system_password.h"

#include <cstdio>

#include "access_code.h"
#include "language.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "lv_freetype.h"
#include "password_guard.h"
#include "setting_kit.h"
#include "user_data.h"

namespace {

constexpr int ROW_PASSWORD_ERROR = 125;
constexpr int ROW_SERVICE_PASSWORD = 210;
constexpr int ROW_ENTER_SERVICE_PASSWORD = 212;
constexpr uint16_t KEY_COLOUR = 0x18E3;
constexpr lv_task_prio_t OPEN_TASK_PRIO = LV_TASK_PRIO_MID;  // 3

const layout_btn_cb_t g_keypad_record = {nullptr, nullptr, system_password_keyboard_enter_password_btn_up};

lv_color_t rgb565(uint16_t v)
{
    lv_color_t c;
    c.full = v;
    return c;
}

lv_obj_t *entry_container(void) { return lv_obj_get_child_form_id(lv_scr_act(), SYSTEM_PASSWORD_ENTRY_ID); }

// Opens the target page once, outside the key's event (the screen goes with the switch).
void open_target_task(lv_task_t *task)
{
    lv_task_del(task);
    switch (system_password_target_get()) {
    case SYSTEM_PASSWORD_TARGET_WIFI: layout_switch(&layout_wifi_display); break;
    case SYSTEM_PASSWORD_TARGET_STORAGE: layout_switch(&layout_setting_storage); break;
    case SYSTEM_PASSWORD_TARGET_RECORD: layout_switch(&layout_setting_record); break;
    default: break;
    }
}

void error_ok_up(lv_obj_t *, int, uint32_t)
{
    lv_obj_t *entry = entry_container();
    if (entry)
        code_entry_clear(entry, CODE_ENTRY_DIGITS);
    setting_msgdialog_delete(SYSTEM_PASSWORD_DIALOG_ID);
}

// A dialog that told only the pause goes when the pause is over, as if OK was pressed.
void pause_dialog_end(lv_obj_t *) { error_ok_up(nullptr, 0, 0); }

// The dialog's message, or NULL when one is shown already or none could be made.
lv_obj_t *error_dialog_show(const char *message)
{
    if (lv_obj_get_child_form_id(lv_scr_act(), SYSTEM_PASSWORD_DIALOG_ID))
        return nullptr;
    lv_obj_t *box = setting_msgdialog_create(SYSTEM_PASSWORD_DIALOG_ID);
    if (!box)
        return nullptr;
    setting_msgdialog_ok_create(box, error_ok_up);
    return setting_msgdialog_msg_create(box, message);
}

void code_check(lv_obj_t *entry)
{
    char typed[CODE_ENTRY_DIGITS + 1] = "";
    char access[ACCESS_CODE_DIGITS + 1] = "";
    if (!code_entry_read(entry, typed, sizeof typed))
        return;
    access_code_get(access, sizeof access);
    // Either code opens the page: one attempt against the service password's guard.
    const char *codes[] = {user_data_get()->service_password, access};
    if (password_guard_check_any(PASSWORD_GUARD_SERVICE, typed, codes, 2) == PASSWORD_GUARD_RIGHT) {
        lv_task_create(open_target_task, SYSTEM_PASSWORD_OPEN_DELAY_MS, OPEN_TASK_PRIO, nullptr);
        return;
    }
    // Wrong, or not compared while the guard pauses: the pause says so, and for how long.
    printf("input password failed ! \n");
    char paused[PASSWORD_GUARD_TEXT_SIZE];
    if (password_guard_paused_text(PASSWORD_GUARD_SERVICE, paused, sizeof paused))
        code_entry_pause_answer_follow(error_dialog_show(paused), PASSWORD_GUARD_SERVICE, pause_dialog_end);
    else
        error_dialog_show(language_string_get(ROW_PASSWORD_ERROR));
}

} // namespace

void system_password_keyboard_enter_password_btn_up(lv_obj_t *obj, int event)
{
    if (event != LV_EVENT_VALUE_CHANGED)
        return;
    lv_obj_t *entry = entry_container();
    if (code_entry_key(obj, entry))
        code_check(entry);
}

void layout_system_password_enter(void)
{
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_SERVICE_PASSWORD));
    setting_cancel_btn_create(nullptr);

    lv_obj_t *keypad = setting_keypad_create(nullptr, 124, 156, 400, 525, &g_keypad_record);
    if (keypad) {
        lv_obj_set_style_local_bg_color(keypad, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, rgb565(KEY_COLOUR));
        lv_obj_set_style_local_bg_opa(keypad, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, LV_OPA_COVER);
    }
    const char *prompt = language_string_get(ROW_ENTER_SERVICE_PASSWORD);
    lv_obj_t *entry = code_entry_panel_create(lv_scr_act(), SYSTEM_PASSWORD_ENTRY_ID, SYSTEM_PASSWORD_LABEL_ID, prompt);
    if (!entry)
        printf("create password cont failed ");
    else
        code_entry_pause_follow(lv_obj_get_child_form_id(entry, SYSTEM_PASSWORD_LABEL_ID), PASSWORD_GUARD_SERVICE,
                                prompt);
}

void layout_system_password_quit(void) {}

extern const layout_t layout_system_password = {layout_system_password_enter, layout_system_password_quit};
