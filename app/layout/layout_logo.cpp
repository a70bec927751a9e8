// The logo screen and the start-up task (see layout_logo.h).
#include "layout_logo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio.h"
#include "board/board.h"
#include "board_io.h"
#include "clock_service.h"
#include "cloud/vamo_api.h"
#include "gui_event.h"
#include "intercom.h"
#include "language.h"
#include "layout_alarm.h"
#include "layout_close.h"
#include "layout_default.h"
#include "layout_home.h"
#include "lvgl.h"
#include "lv_freetype.h"
#include "media_codec.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "ringplay.h"
#include "rom_res.h"
#include "saradc_key.h"
#include "standby.h"
#include "tp9950.h"
#include "user_data.h"
#include "video_input.h"
#include "video_play.h"
#include "video_record.h"
#include "watchdog.h"
#include "wifi.h"

// Gets the unit from power-up to its first real screen. Entering looks for a stored key or tries
// to burn one automatically; if either works the loading task starts at once, otherwise a keypad
// asks for the serial number twice, with a button to skip. Both ways out of the keypad end in the
// same loading task, which runs the step table in order on the GUI thread, chooses the first
// screen and then applies the Wi-Fi setting. The entry progress and the step hook share one static
// state, and leaving the screen starts the watchdog and the clock correction.
const layout_t layout_logo = {layout_logo_enter, layout_logo_quit};

namespace {

constexpr uint32_t LOADING_TASK_PERIOD_MS = 1000;
constexpr uint32_t LOADING_SETTLE_MS = 1000;
constexpr int BUS_ALL_UNITS = 255;
constexpr int32_t VIDEO_FORMAT_UNLOCKED = 7;
// Button ids count keys only, not the "\n" entries of the map: 1 to 9 are ids 0 to 8, the blank is
// 9, "0" is 10 and "del" is 11. Changing the map's order means changing this too.
constexpr int KEYPAD_DEL_BTN = 11;

// Keypad look.
constexpr uint32_t KEY_PRESSED_COLOUR = 0x399535;
constexpr uint16_t ENTRY_LINE_RGB565 = 0x3186;

// Lives outside the widgets, so it survives lv_obj_clean. Building the keypad screen resets the
// entry and the step but leaves step_hook as it was set.
struct logo_state_t {
    char first_entry[LOGO_SERIAL_MAX + 1];
    uint8_t step; // 0 waiting for the entry, 1 waiting for the confirmation
    bool (*step_hook)(const char *step);
};

// A function-local static is constructed on first use, so the hook can be set at any time without
// depending on the initialisation order of globals.
logo_state_t &ls()
{
    static logo_state_t s{};
    return s;
}

// "\n" starts a new row and the empty string ends the map. KEYPAD_CTRL needs one entry per key and
// none for "\n", here 12. LVGL keeps the pointer to the map, so the array must have static
// storage.
const char *const KEYPAD_MAP[] = {"1", "2", "3", "\n", "4", "5", "6", "\n", "7", "8", "9", "\n", " ", "0", "del", ""};
// Every key of width 1; the blank key is hidden (neither drawn nor pressable).
const lv_btnmatrix_ctrl_t KEYPAD_CTRL[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, LV_BTNMATRIX_CTRL_HIDDEN, 1, 1};

void keypad_event_thunk(lv_obj_t *obj, int event)
{
    layout_logo_keypad_event_cb(obj, event);
}

// The keypad uses the event slot because it has to see LV_EVENT_VALUE_CHANGED; the two buttons
// below use the slot with the mask argument.
const layout_btn_cb_t KEYPAD_ACTION = {nullptr, nullptr, keypad_event_thunk};
const layout_btn_cb_t OK_ACTION = {nullptr, layout_logo_serial_ok_btn_up, nullptr};
const layout_btn_cb_t SKIP_ACTION = {nullptr, layout_logo_skip_btn_up, nullptr};

// Stores the raw word without conversion, so it is right only while lv_color_t is the 16-bit 5-6-5
// format.
lv_color_t rgb565(uint16_t raw)
{
    lv_color_t c;
    c.full = raw;
    return c;
}

// White key look shared by the keypad's keys and the OK button.
void key_style_set(lv_obj_t *obj, uint8_t part, lv_style_int_t radius)
{
    lv_obj_set_style_local_bg_opa(obj, part, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(obj, part, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    // Only the background differs while pressed; the other properties fall back to their
    // LV_STATE_DEFAULT values.
    lv_obj_set_style_local_bg_color(obj, part, LV_STATE_PRESSED, lv_color_hex(KEY_PRESSED_COLOUR));
    lv_obj_set_style_local_radius(obj, part, LV_STATE_DEFAULT, radius);
    lv_obj_set_style_local_border_width(obj, part, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_text_color(obj, part, LV_STATE_DEFAULT, LV_COLOR_BLACK);
}

lv_obj_t *text_btn_create(lv_obj_t *parent, const char *text, const lv_font_t *font)
{
    lv_obj_t *btn = lv_btn_create(parent, nullptr);
    lv_obj_t *label = lv_label_create(btn, nullptr);
    lv_label_set_text(label, text);
    lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    return btn;
}

// Looks the field up by id on each call instead of keeping a pointer, which would dangle once the
// screen has been cleaned. The OK handler does nothing when this gives null.
lv_obj_t *entry_textarea_get(void)
{
    return lv_obj_get_child_form_id(lv_scr_act(), LOGO_TEXTAREA_ID);
}

void keypad_screen_create(void)
{
    lv_obj_t *scr = lv_scr_act();
    auto &s = ls();
    // Without this reset, a half-finished entry from an earlier visit would be compared with the
    // first number typed now.
    std::memset(s.first_entry, 0, sizeof s.first_entry);
    s.step = 0;

    lv_obj_t *title = lv_obj_create(scr, nullptr);
    lv_obj_set_size(title, 246, 40);
    lv_obj_align(title, nullptr, LV_ALIGN_IN_TOP_MID, 0, 20);
    // The style keeps only the pointer to this text, so it must be a literal or otherwise outlive
    // the object.
    lv_obj_set_style_local_value_str(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, "Please enter the serial number");
    lv_obj_set_style_local_value_align(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_CENTER);
    lv_obj_set_style_local_value_font(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_value_color(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xB8B8B8));

    lv_obj_t *ta = lv_textarea_create(scr, nullptr);
    lv_obj_set_id(ta, LOGO_TEXTAREA_ID);
    lv_textarea_set_one_line(ta, true);
    lv_obj_set_pos(ta, 130, 70);
    lv_obj_set_size(ta, 1020, 40);
    lv_textarea_set_text(ta, "");
    lv_textarea_set_text_align(ta, LV_LABEL_ALIGN_LEFT);
    // The same limit sizes first_entry, which has one more byte for the terminator, so a
    // full-length serial is copied there uncut.
    lv_textarea_set_max_length(ta, LOGO_SERIAL_MAX);
    lv_textarea_set_cursor_pos(ta, 0);
    // Taps must not move the cursor: the delete key and the OK handler read cursor position 0 as
    // an empty field, which holds only while the cursor stays behind the last digit.
    lv_textarea_set_cursor_click_pos(ta, false);
    lv_obj_set_style_local_bg_opa(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, LV_OPA_COVER);
    // Set for the focused state as well, or the theme's focus border would replace the line once
    // the field is tapped.
    for (lv_state_t st : {LV_STATE_DEFAULT, LV_STATE_FOCUSED}) {
        lv_obj_set_style_local_border_side(ta, LV_TEXTAREA_PART_BG, st, LV_BORDER_SIDE_BOTTOM);
        lv_obj_set_style_local_border_width(ta, LV_TEXTAREA_PART_BG, st, 1);
        lv_obj_set_style_local_border_color(ta, LV_TEXTAREA_PART_BG, st, rgb565(ENTRY_LINE_RGB565));
    }
    lv_obj_set_style_local_text_color(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, lv_color_hex(0x929292));

    layout_logo_keypad_create(scr, ta);

    lv_obj_t *ok = text_btn_create(scr, "OK", lv_ft_font_40);
    lv_obj_set_size(ok, 115, 80);
    lv_obj_set_pos(ok, 434, 678);
    key_style_set(ok, LV_BTN_PART_MAIN, 15);
    lv_obj_set_user_data(ok, &s.step);
    layout_obj_action_set(ok, &OK_ACTION);

    lv_obj_t *skip = text_btn_create(scr, "SKIP", lv_theme_get_font_normal());
    lv_obj_set_size(skip, 150, 60);
    lv_obj_align(skip, nullptr, LV_ALIGN_IN_BOTTOM_RIGHT, -16, -16);
    // Only white and round: the theme's own look while pressed stays.
    lv_obj_set_style_local_bg_opa(skip, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(skip, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_obj_set_style_local_radius(skip, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, 16);
    layout_obj_action_set(skip, &SKIP_ACTION);

    // This point is reached only after vamo_key_auto_burn has returned false, so the failure is
    // reported each time the keypad is built.
    printf("auto uuid burn err\n");
    char text[64];
    snprintf(text, sizeof text, "Automatic burning uuid failed [%d]", vamo_api_register_index_get());
    toast_message(text, TOAST_ICON_ERROR, 10, 0);
}

// ---- the start-up sequence ----------------------------------------------------------------

void door_power_apply(void)
{
    const user_data_t *u = user_data_get();
    // Any non-zero mode counts as on here: modes 1 and 2 both pass true.
    door1_power_set(u->door1_power_mode != 0);
    door2_power_set(u->door2_power_mode != 0);
}

void video_formats_unlock(void)
{
    // The reference matters: a loop over copies would leave the live settings unchanged.
    for (int32_t &f : user_data_get()->locked_video_format)
        f = VIDEO_FORMAT_UNLOCKED; // not saved
}

void press_tone_install(void)
{
    layout_press_hook_set(layout_press_tone_default);
    layout_screen_click_set(nullptr);
}

void default_handlers_register(void)
{
    gui_event_register_door1_call(layout_door1_call_default);
    gui_event_register_door2_call(layout_door2_call_default);
    gui_event_register_alarm1(layout_alarm1_trigger_default);
    gui_event_register_alarm2(layout_alarm2_trigger_default);
    gui_event_register_cloud(vamo_event_cmd_dispatch);
    gui_event_register_key2(layout_button_monitor_default);
    gui_event_register_key1(nullptr);
    gui_event_register_key3(nullptr);
    gui_event_register_key4(nullptr);
}

void channels_valid_set(void)
{
    for (int input = 1; input <= 4; input++)
        monitor_channel_valid_set(input, 1);
}

void standby_arm(void)
{
    // standby_set receives what standby_time_level_set returns, not the stored level itself. The
    // target and time are set before the timer is restarted.
    standby_set(&layout_close, standby_time_level_set(user_data_get()->standby_time_level));
    standby_timer_restart(1);
}

// The name is what the step hook is asked about. run is a plain function pointer, so a lambda in
// the table can't capture anything.
struct startup_step_t {
    const char *name;
    void (*run)(void);
};

// The modules in the order they depend on each other: the cloud bridge first, the clock and
// alarm log before the media modules, the bus before the inputs that post to it.
const startup_step_t STARTUP_STEPS[] = {
    {"vamo_api_task_start", [] { vamo_api_task_start(VAMO_PRODUCT_ID); }},
    {"local_time_check_init", [] { local_time_check_init(); }},
    {"user_alarm_list_init", [] { user_alarm_list_init(); }},
    {"video_input_init", [] { video_input_init(); }},
    {"audio_output_init", [] { audio_output_init(); }},
    {"audio_input_init", [] { audio_input_init(); }},
    {"ringplay_init", [] { ringplay_init(); }},
    {"jpeg_decode_init", [] { jpeg_decode_init(); }},
    {"h264_decode_init", [] { h264_decode_init(); }},
    {"jpeg_encode_init", [] { jpeg_encode_init(); }},
    {"h264_encode_init", [] { h264_encode_init(); }},
    {"video_record_init", [] { video_record_init(); }},
    {"video_play_init", [] { video_play_init(); }},
    {"intercom_init", [] { intercom_init(); }},
    {"gpio_init", [] { gpio_init(); }},
    {"saradc_voltage_det_init", [] { saradc_voltage_det_init(); }},
    {"init_language_xls_info", [] { init_language_xls_info(); }},
    {"door_power_set", door_power_apply},
    {"locked_video_format_clear", video_formats_unlock},
    {"ringplay_keytone_src_set", [] { ringplay_keytone_src_set(&rom_item_keytone); }},
    {"layout_press_hook_set", press_tone_install},
    {"ringplay_keytone_disable_set", [] { ringplay_keytone_disable_set(!user_data_get()->touch_tone_enable); }},
    {"gui_event_handlers_register", default_handlers_register},
    {"backlight_set", [] {
         // The backlight has been on since layout_logo_enter; the user's stored brightness takes
         // effect only at this step.
         backlight_level_set(user_data_get()->brightness);
         backlight_enable(1);
     }},
    {"language_current_set", [] { language_current_set(user_data_get()->language); }},
    {"tp9950_device_reset", [] { tp9950_device_reset(); }},
    {"monitor_channel_valid_set", channels_valid_set},
    {"tp9950_task_init", [] { tp9950_task_init(); }},
    {"media_file_list_init", [] { media_file_list_init(); }},
    {"flash_backup_to_sd", [] { flash_backup_to_sd(); }},
    // The GUI thread blocks here; the watchdog is not armed yet.
    {"settle_sleep", [] { board_sleep_ms(LOADING_SETTLE_MS); }},
    {"standby_set", standby_arm},
};

// With no hook set everything runs; a hook skips a step by returning false for its name. Besides
// the table's names it is asked about "first_screen" and "wifi".
bool step_wanted(const char *name)
{
    auto hook = ls().step_hook;
    return hook == nullptr || hook(name);
}

void steps_run(const startup_step_t *steps, size_t n)
{
    // Steps return nothing, so a failure inside one can't stop the sequence; the next step runs
    // regardless.
    for (size_t i = 0; i < n; i++)
        if (step_wanted(steps[i].name))
            steps[i].run();
}

// The first real screen. The task is deleted either way: by the switch (it is screen-tagged)
// or here, when a pending alarm keeps the logo screen until the alarm event is handled.
void first_screen_show(lv_task_t *task)
{
    if (!step_wanted("first_screen"))
        return;
    // Only unit 0 with an alarm pending stays on the logo. Unit 2, say, goes home without the
    // alarm check even being called, because the first condition already decides.
    if (user_data_get()->unit_id != 0 || alarm_trigger_pending_check() == 0) {
        intercom_cmd_send(BUS_ALL_UNITS, CMD_DATA_REBOOT);
        layout_switch(&layout_home);
    } else {
        // Otherwise the task would fire again after its period and repeat the whole start-up
        // sequence.
        lv_task_del(task);
    }
}

void wifi_apply(void)
{
    if (!step_wanted("wifi"))
        return;
    if (user_data_get()->wifi_enable)
        wifi_up();
    else
        wifi_down();
}

} // namespace

void layout_logo_enter(void)
{
    printf("enter\n");
    backlight_enable(1);
    user_data_t *u = user_data_get();
    // The flag is cleared and saved at once, so the message is printed on one start after an
    // upgrade and not on later ones.
    if (u->upgrade_state == 1) {
        u->upgrade_state = 0;
        user_data_save();
        printf("升级完成并进入了LOGO\n");
    }
    // Automatic burning is tried only when the storage check fails, since || stops at the first
    // true result.
    if (vamo_key_storage_check() || vamo_key_auto_burn()) {
        layout_logo_task_start();
        return;
    }
    keypad_screen_create();
}

void layout_logo_quit(void)
{
    // Made with lv_task_create, not the screen-tagged variant, so this task and the feeding task
    // outlive the logo screen.
    lv_task_create(clock_drift_correct_task, CLOCK_DRIFT_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
    // Armed only on leaving the logo, so the long blocking steps of the loading task can't trip
    // it. While a pending alarm holds the logo screen, the watchdog stays off.
    watch_dog_start();
    lv_task_create(watch_dog_feed_task, WATCH_DOG_FEED_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
}

void layout_logo_task_start(void)
{
    lv_task_t *task = lv_task_create_layout(layout_logo_loding_task, LOADING_TASK_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
    // Makes the task due on the next pass of the LVGL task handler instead of one full period
    // later.
    lv_task_ready(task);
}

void layout_logo_loding_task(lv_task_t *task)
{
    steps_run(STARTUP_STEPS, sizeof STARTUP_STEPS / sizeof STARTUP_STEPS[0]);
    first_screen_show(task); // task may be gone from here on
    // Runs after the screen choice and takes no task argument, since the task may already be
    // deleted.
    wifi_apply();
    printf("软件版本号: %s\n", MONITOR_SOFTWARE_VERSION);
}

void layout_logo_keypad_create(lv_obj_t *parent, lv_obj_t *textarea)
{
    lv_obj_t *kb = lv_keyboard_create(parent, nullptr);
    // Stops the keyboard from showing and hiding the text field's cursor itself.
    lv_keyboard_set_cursor_manage(kb, false);
    lv_keyboard_set_map(kb, LV_KEYBOARD_MODE_NUM, const_cast<const char **>(KEYPAD_MAP));
    lv_keyboard_set_ctrl_map(kb, LV_KEYBOARD_MODE_NUM, KEYPAD_CTRL);
    lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_NUM);
    lv_keyboard_set_textarea(kb, textarea);
    lv_obj_set_size(kb, 420, 420);
    lv_obj_align(kb, nullptr, LV_ALIGN_IN_BOTTOM_MID, 0, -40);
    lv_obj_set_style_local_bg_opa(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_opa(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_pad_inner(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, 30);
    key_style_set(kb, LV_KEYBOARD_PART_BTN, 15);
    lv_obj_set_style_local_text_font(kb, LV_KEYBOARD_PART_BTN, LV_STATE_DEFAULT, lv_ft_font_40);
    layout_obj_action_set(kb, &KEYPAD_ACTION);
}

void layout_logo_keypad_event_cb(lv_obj_t *obj, int event)
{
    if (event != LV_EVENT_VALUE_CHANGED)
        return;
    uint16_t id = lv_btnmatrix_get_active_btn(obj);
    if (id == LV_BTNMATRIX_BTN_NONE)
        return;
    // Without this check the blank key, id 9, could add its space to the serial.
    if (lv_btnmatrix_get_btn_ctrl(obj, id, LV_BTNMATRIX_CTRL_HIDDEN) ||
        lv_btnmatrix_get_btn_ctrl(obj, id, LV_BTNMATRIX_CTRL_DISABLED))
        return;
    lv_obj_t *ta = lv_keyboard_get_textarea(obj);
    if (ta == nullptr)
        return;
    if (id == KEYPAD_DEL_BTN) {
        // Returning here for every "del" press, even on an empty field, keeps the key's label from
        // being typed as text below.
        if (lv_textarea_get_cursor_pos(ta) > 0)
            lv_textarea_del_char(ta);
        return;
    }
    lv_textarea_add_text(ta, lv_btnmatrix_get_btn_text(obj, id));
}

// Works in two passes. The first OK stores the number and empties the field; the second compares.
// Entering 12 and then 13 clears the field and goes back to step 0, so both entries have to be
// made again.
void layout_logo_serial_ok_btn_up(lv_obj_t *, int, uint32_t)
{
    lv_obj_t *ta = entry_textarea_get();
    if (ta == nullptr || lv_textarea_get_cursor_pos(ta) == 0)
        return;
    auto &s = ls();
    const char *text = lv_textarea_get_text(ta);
    if (s.step == 0) {
        // Has to be copied before the field is cleared, because text points into the text area's
        // own buffer.
        snprintf(s.first_entry, sizeof s.first_entry, "%s", text);
        lv_textarea_set_text(ta, "");
        s.step = 1;
        return;
    }
    // Compared as text, so 012 and 12 do not match, although atoi would give 12 for both.
    if (strcmp(text, s.first_entry) != 0) {
        lv_textarea_set_text(ta, "");
        s.step = 0;
        return;
    }
    // On failure the step stays 1 and the field keeps its text, so pressing OK again retries the
    // registration without retyping.
    if (!vamo_key_and_key_xls_register(atoi(text)))
        return; // the registration has shown its own toast
    board_cmd_line("umount /mnt");
    // This deletes the OK button being handled and the text area, so ta and text must not be used
    // from here on.
    lv_obj_clean(lv_scr_act());
    layout_logo_task_start();
}

// Start-up goes ahead without registering a key. Cleaning the screen first also removes both
// buttons, so a second press can't start a second loading task.
void layout_logo_skip_btn_up(lv_obj_t *, int, uint32_t)
{
    lv_obj_clean(lv_scr_act());
    layout_logo_task_start();
}

// Fed from an LVGL task, so a GUI thread that hangs also stops the feeding.
void watch_dog_feed_task(lv_task_t *)
{
    watch_dog_feed();
}

// Sets the wall clock back by CLOCK_DRIFT_STEP_US on each run, borrowing a second when the
// microseconds are too few. With a step of 300000, for example, 10 s and 100000 us would become 9
// s and 800000 us. The step must stay below one second, as only one is borrowed.
void clock_drift_correct_task(lv_task_t *)
{
    int64_t sec;
    int32_t usec;
    board_wall_time(&sec, &usec);
    if (usec > CLOCK_DRIFT_STEP_US) {
        usec -= CLOCK_DRIFT_STEP_US;
    } else {
        sec -= 1;
        usec += 1000000 - CLOCK_DRIFT_STEP_US;
    }
    board_wall_set_us(sec, usec);
    // Copies the corrected system time to the hardware clock, so the correction is not lost at the
    // next power-up.
    board_cmd_line("hwclock -w");
}

// Must be called before the loading task runs to affect its steps. The hook stays in force until
// replaced, and nullptr removes it.
void layout_logo_step_hook_set(bool (*hook)(const char *step))
{
    ls().step_hook = hook;
}
