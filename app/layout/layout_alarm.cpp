// The alarm screen (flashing panel, ring, log entry, picture or clip, the disarm keypad), the
// alarm list page and the pending-alarm check.
#include "layout_alarm.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "board_io.h"
#include "clock_service.h"
#include "dev_common.h"
#include "gui/gui_event.h"
#include "intercom.h"
#include "intercom_rx.h"
#include "language.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_security.h"
#include "lvgl.h"
#include "lvgl/drive/lv_freetype.h"
#include "media_codec.h"
#include "media_ext.h"
#include "monitor_channel.h"
#include "password_guard.h"
#include "ringplay.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "standby.h"
#include "user_data.h"
#include "vamo_api.h"
#include "video_input.h"

namespace {

constexpr int RING_ALARM = 14;
constexpr int RING_VOLUME = 100;

// Row numbers for language_string_get. The text is fetched when a widget or toast is made, so
// nothing here holds a translated string.
constexpr int ROW_DELETE_FILE = 72;
constexpr int ROW_PASSWORD_ERROR = 125;
constexpr int ROW_END = 138;
constexpr int ROW_TITLE = 143;
constexpr int ROW_SENSOR1 = 144;
constexpr int ROW_SENSOR2 = 145;
constexpr int ROW_RECORDS = 146;
constexpr int ROW_ID_ERROR = 168;
constexpr int ROW_CHECK_SENSOR1 = 169;
constexpr int ROW_CHECK_SENSOR2 = 170;
constexpr int ROW_ENTER_PASSWORD = 211;

// One colour step every 2 s, so a full dark, light, dark cycle takes 4 s.
constexpr uint32_t FLASH_PERIOD_MS = 2000;
constexpr uint32_t FLASH_DARK = 0xDB3535;
constexpr uint32_t FLASH_LIGHT = 0xFF4040;
constexpr uint32_t KEYPAD_PANEL_COLOUR = 0xD62E2E;
constexpr uint32_t END_COLOUR = 0x393939;
constexpr uint32_t TIME_COLOUR = 0xD9D9D9;
// Written raw into lv_color_t.full, so it holds only for a 16-bit RGB565 build: 0x3186 splits into
// red 6, green 12, blue 6, a dark grey.
constexpr uint16_t LIST_LINE_RGB565 = 0x3186;

constexpr lv_coord_t SCREEN_W = 1280;
constexpr lv_coord_t SCREEN_H = 800;
// The centre of the 1280 px screen is x 640, so offsets of -320 and +320 centre the two columns on
// x 320 and x 960.
constexpr lv_coord_t SIDE_OFS = 320;
constexpr lv_coord_t TIME_LABEL_W = 380;  // content columns left and right of the centre
// Ids 0 and 1 on the alarm screen belong to its two panels. A dialog sharing either would make the
// lookup by id find a panel instead.
constexpr uint32_t DIALOG_KEYPAD = 2; // nothing is typed while an object with this id is shown
// On the list screen the scrolling page holds id 0, so the dialog takes the next one.
constexpr uint32_t DIALOG_LIST = 1;

constexpr int INPUT_CAMERA_SENSOR1 = MONITOR_CHANNEL_CCTV1;
constexpr int INPUT_CAMERA_SENSOR2 = MONITOR_CHANNEL_CCTV2;
constexpr uint8_t REASON_ALARM = 5;
constexpr uint8_t CAPTURE_ALARM_STORED = REASON_ALARM | CAPTURE_CLOUD_DOOR_EVENT;  // stored, plus the event picture
constexpr int NOTIFY_KIND_BASE = 2;           // event kind = sensor + 2

// Progress of alarm_auto_record_task. layout_alarm_enter sets RECORD_STARTING, the first run that
// finds video picks one of the other two, and that choice stays until the screen is entered again.
enum record_state_e { RECORD_STARTING = 0, RECORD_CLIP = 5, RECORD_PHOTO = 32 };

// State that outlives the alarm screen: the screen is left and entered again between two sensors,
// and trigger_sensor and door_call_flag must carry over.
struct alarm_ctx_t {
    int trigger_sensor = 0;
    // Atomic, so it can be set and read from different threads without a lock.
    std::atomic<uint8_t> door_call_flag{0};
    int record_state = RECORD_STARTING;
    bool picture_asked = false;  // this screen's record task started the event picture
    // Kept in static storage, so the text stays valid after the key handler that wrote it has
    // returned.
    char toast_text[PASSWORD_GUARD_TEXT_SIZE] = "";
};

alarm_ctx_t &ctx()
{
    static alarm_ctx_t c;
    return c;
}

bool is_master(void)
{
    // Unit 0 is the master. It alone checks triggers against the armed flags, saves them and opens
    // the keypad; the other units mirror the alarm and can only silence it.
    return user_data_get()->unit_id == 0;
}

void send_all(int command)
{
    intercom_cmd_send(INTERCOM_ADDR_ALL, command);
}

lv_obj_t *main_panel(void)
{
    // Looked up on the active screen at each call instead of being kept in a variable, so no
    // pointer outlives a screen change. Callers must handle null, since the panel may not have
    // been created.
    return lv_obj_get_child_form_id(lv_scr_act(), ALARM_OBJ_MAIN);
}

lv_obj_t *keypad_panel(void)
{
    return lv_obj_get_child_form_id(lv_scr_act(), ALARM_OBJ_KEYPAD_PANEL);
}

void ring_start_cb(int)
{
    app_talk_switch82_set(0);
}

void ring_end_cb(int)
{
    ring_amp_enable(0);
}

// ---- widgets ----------------------------------------------------------------------------------

lv_obj_t *panel_create(lv_obj_t *parent, uint32_t id, uint32_t colour)
{
    lv_obj_t *p = lv_cont_create(parent, nullptr);
    if (p == nullptr)
        return nullptr;
    lv_obj_set_pos(p, 0, 0);
    lv_obj_set_size(p, SCREEN_W, SCREEN_H);
    // For the main panel this style is also the state of the flashing: flash_task reads the colour
    // back to decide the next one.
    lv_obj_set_style_local_bg_color(p, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(colour));
    lv_obj_set_style_local_bg_opa(p, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_border_width(p, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_radius(p, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_id(p, id);
    return p;
}

// A transparent object showing one image, clickable with an action.
lv_obj_t *image_obj(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, const void *img, const layout_btn_cb_t *action)
{
    lv_obj_t *o = lv_obj_create(parent, nullptr);
    if (o == nullptr)
        return nullptr;
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_local_bg_opa(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_pattern_image(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, img);
    if (action != nullptr)
        layout_obj_action_set(o, action);
    else
        lv_obj_set_click(o, false);
    return o;
}

// A centred text of fixed size placed at y with a horizontal offset from the panel's centre.
lv_obj_t *text_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, lv_coord_t ofs_x, lv_coord_t y,
                      const char *text, const lv_font_t *font, uint32_t colour)
{
    lv_obj_t *l = lv_label_create(parent, nullptr);
    if (l == nullptr)
        return nullptr;
    // The long mode must come before the size: in LVGL's default expand mode a label sizes itself
    // to its text, and the fixed width would be lost.
    lv_label_set_long_mode(l, LV_LABEL_LONG_BREAK);
    lv_obj_set_size(l, w, h);
    lv_label_set_align(l, LV_LABEL_ALIGN_CENTER);
    if (font != nullptr)
        lv_obj_set_style_local_text_font(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_obj_set_style_local_text_color(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(colour));
    lv_label_set_text(l, text);
    // Aligned last, because the alignment uses the size already set. A 420 px label at offset 320
    // on the 1280 px panel is centred on x 960 and starts at x 750.
    lv_obj_align(l, parent, LV_ALIGN_IN_TOP_MID, ofs_x, y);
    return l;
}

const char *sensor_text(int sensor)
{
    // A number other than 1 or 2, such as the 0 held before the first alarm, gives an empty text,
    // so the label can still be created.
    if (sensor == 1)
        return language_string_get(ROW_SENSOR1);
    if (sensor == 2)
        return language_string_get(ROW_SENSOR2);
    return "";
}

void flash_task(lv_task_t *)
{
    lv_obj_t *p = main_panel();
    if (p == nullptr)
        return;
    lv_color_t now = lv_obj_get_style_bg_color(p, LV_CONT_PART_MAIN);
    // Both sides are compared in the display's own colour format, because a 24-bit value may lose
    // bits when converted. A colour other than the dark one leads back to dark, so the task needs
    // no counter.
    uint32_t next = now.full == lv_color_hex(FLASH_DARK).full ? FLASH_LIGHT : FLASH_DARK;
    lv_obj_set_style_local_bg_color(p, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(next));
}

void keypad_back_up(lv_obj_t *, int, uint32_t)
{
    lv_obj_t *m = main_panel();
    lv_obj_t *k = keypad_panel();
    if (m != nullptr)
        lv_obj_set_hidden(m, false);
    if (k != nullptr)
        lv_obj_set_hidden(k, true);
    // The dialog has to go as well: alarm_password_keyboard_up ignores keys as long as an object
    // with this id is on the screen.
    setting_msgdialog_delete((int)DIALOG_KEYPAD);
}

// The buttons use the second slot, while the keypad uses the third, whose handler receives the
// LVGL event code and filters it itself. The records have static lifetime, so the addresses given
// to widgets stay valid.
const layout_btn_cb_t end_action = {nullptr, alarm_apple_btn_up, nullptr};
const layout_btn_cb_t keypad_action = {nullptr, nullptr, alarm_password_keyboard_up};
const layout_btn_cb_t keypad_back_action = {nullptr, keypad_back_up, nullptr};

void main_panel_fill(lv_obj_t *panel, int sensor)
{
    lv_obj_t *icon = image_obj(panel, 175, 220, &rom_img_alarm_siren, nullptr);
    if (icon != nullptr)
        lv_obj_align(icon, panel, LV_ALIGN_IN_TOP_MID, -SIDE_OFS, 242);
    text_create(panel, 420, 112, SIDE_OFS, 232, language_string_get(ROW_TITLE), lv_ft_font_40, 0xFFFFFF);
    lv_obj_t *s = text_create(panel, 510, 56, SIDE_OFS, 378, sensor_text(sensor), lv_ft_font_28, 0xFFFFFF);
    // Ids are searched among the children of one parent, so the 0 here does not clash with the
    // main panel's own 0 on the screen.
    lv_obj_set_id(s, ALARM_OBJ_SENSOR_TEXT);
    date_time_t now{};
    // Read once, so the label shows when this screen was entered and does not run on. The text has
    // the form 2024.03.05  07:08:09, 20 characters, well within the buffer.
    local_time_get(&now);
    char when[48];
    snprintf(when, sizeof when, "%04d.%02d.%02d  %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
             now.minute, now.second);
    // Wider than the original 250 px: the board's font needs the room for one line.
    lv_obj_t *t = text_create(panel, TIME_LABEL_W, 54, SIDE_OFS, 538, when, lv_ft_font_28, TIME_COLOUR);
    lv_obj_set_id(t, ALARM_OBJ_TIME);

    lv_obj_t *end = lv_btn_create(panel, nullptr);
    if (end == nullptr)
        return;
    lv_obj_set_size(end, SCREEN_W, 110);
    lv_obj_align(end, panel, LV_ALIGN_IN_BOTTOM_MID, 0, 0);
    lv_obj_set_style_local_radius(end, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_border_width(end, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_bg_opa(end, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(end, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(END_COLOUR));
    lv_obj_t *label = lv_label_create(end, nullptr);
    // Without its caption the button is still given its id and action below, so the alarm can be
    // ended even if the label could not be made.
    if (label != nullptr) {
        if (lv_ft_font_28 != nullptr)
            lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
        lv_label_set_text(label, language_string_get(ROW_END));
    }
    lv_obj_set_id(end, ALARM_OBJ_END);
    layout_obj_action_set(end, &end_action);
}

void keypad_panel_create(lv_obj_t *scr)
{
    lv_obj_t *panel = panel_create(scr, ALARM_OBJ_KEYPAD_PANEL, KEYPAD_PANEL_COLOUR);
    if (panel == nullptr)
        return;
    // This panel is created after the main one and covers the same area, so LVGL draws it on top.
    // Unless it starts hidden, the alarm itself would not be seen.
    lv_obj_set_hidden(panel, true);
    setting_keypad_create(panel, 124, 156, 400, 525, &keypad_action);
    lv_obj_t *back = image_obj(panel, 50, 50, &rom_img_back, &keypad_back_action);
    if (back != nullptr)
        lv_obj_set_pos(back, 1207, 25);
    lv_obj_t *box = lv_cont_create(panel, nullptr);
    if (box == nullptr)
        return;
    lv_obj_set_pos(box, 700, 295);
    lv_obj_set_size(box, 400, 250);
    lv_obj_set_style_local_bg_opa(box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, 0);
    // alarm_password_keyboard_up finds the code fields through this id; without the box it ignores
    // every key.
    lv_obj_set_id(box, ALARM_OBJ_CODE);
    lv_obj_t *title = text_create(box, 400, 60, 0, 0, language_string_get(ROW_ENTER_PASSWORD), lv_ft_font_28,
                                  0xFFFFFF);
    lv_obj_set_id(title, ALARM_OBJ_CODE_TITLE);
    code_entry_pause_follow(title, PASSWORD_GUARD_SECURITY, language_string_get(ROW_ENTER_PASSWORD));
    code_entry_create(box, 0, 91, 1);
}

// Master: a triggered flag whose input is no longer armed is forgotten (in memory).
void choose_trigger_sensor(void)
{
    user_data_t *u = user_data_get();
    alarm_ctx_t &c = ctx();
    printf("alarm 1:[%d], alarm 2:[%d] ", u->alarm1_triggered, u->alarm2_triggered);
    if (is_master()) {
        // Clearing comes before choosing, so a flag left over from an input that has since been
        // disarmed cannot be picked now or by a later check.
        if (!u->alarm1_armed)
            u->alarm1_triggered = 0;
        if (!u->alarm2_armed)
            u->alarm2_triggered = 0;
        // Sensor 1 goes first when both qualify. With both armed and triggered the screen shows 1;
        // once that is disarmed, alarm_disarm enters the screen again and this picks 2. If neither
        // qualifies, the earlier choice stays.
        if (u->alarm1_armed && u->alarm1_triggered)
            c.trigger_sensor = 1;
        else if (u->alarm2_armed && u->alarm2_triggered)
            c.trigger_sensor = 2;
    } else {
        printf("ID != 1 ");
        // The other units go by the trigger flags alone and do not look at the armed ones.
        // sensor_trigger leaves just one of the two flags set on them, so the order matters little
        // here.
        if (u->alarm1_triggered)
            c.trigger_sensor = 1;
        else if (u->alarm2_triggered)
            c.trigger_sensor = 2;
    }
    printf("trigger sensor is :[%d] \n", c.trigger_sensor);
}

// One zero byte passed where picture data would go, so the call gets a valid pointer and a length
// of 1.
const uint8_t NOTIFY_PLACEHOLDER[1] = {0};

// Thread body, also called directly when no thread can be started. The event kind travels inside
// the pointer value itself, so there is no memory to own or free.
void *notify_task(void *arg)
{
    dev_thread_name("alarm_notify");
    vamo_api_door_event_notify(int(intptr_t(arg)), NOTIFY_PLACEHOLDER, sizeof NOTIFY_PLACEHOLDER);
    return nullptr;
}

// The cloud's notice of the alarm when there is no picture to go with it. It goes over the
// network (an upload of up to three tries, each with its time-out, then a report): from a
// thread of its own, which the screen never waits for.
void notify_without_picture(int sensor)
{
    pthread_t t;
    // Sensor 1 gives kind 3 and sensor 2 gives kind 4.
    void *kind = reinterpret_cast<void *>(intptr_t(sensor + NOTIFY_KIND_BASE));
    if (pthread_create(&t, app_thread_attr_get(), notify_task, kind) == 0)
        pthread_detach(t);
    else
        notify_task(kind);  // no thread to be had: the notice still goes
}

// Ends a recording that needs no stop of its own. It deletes the task that is currently running,
// so the caller has to return without touching the task again.
void record_finish(lv_task_t *task)
{
    monitor_close();
    lv_task_del(task);
}

void toast_error(int row)
{
    toast_message(language_string_get(row), TOAST_ICON_ERROR, 0, 0);
}

// The right code: the shown alarm is disarmed; the next armed and triggered one follows.
void alarm_disarm(void)
{
    user_data_t *u = user_data_get();
    // Only the trigger of the sensor on display is cleared. The other sensor's trigger and both
    // armed flags stay, which is how a second alarm survives the first code.
    if (ctx().trigger_sensor == 2) {
        printf("set alarm 2 to false \n");
        u->alarm2_triggered = 0;
    } else {
        printf("set alarm 1 to false \n");
        u->alarm1_triggered = 0;
    }
    // Saved before leaving the screen, so the stored flags agree that this alarm is over;
    // alarm_trigger_pending_check works from the same flags.
    user_data_save();
    // Example: both inputs are armed and triggered and sensor 1 is on display. Its flag is now 0,
    // so again1 is false and again2 true: the alarm screen opens anew for sensor 2 and the other
    // units are told to follow.
    bool again1 = u->alarm1_armed && u->alarm1_triggered;
    bool again2 = u->alarm2_armed && u->alarm2_triggered;
    if (again1 || again2) {
        layout_switch(&layout_alarm);
        send_all(u->alarm1_triggered ? CMD_ALARM_SENSOR1_AGAIN : CMD_ALARM_SENSOR2_AGAIN);
        return;
    }
    layout_switch(&layout_home);
    // Reached only when no armed input is still triggered, so the other units may leave their
    // alarm screens too.
    send_all(CMD_ALARM_QUIT);
}

// Handles a trigger that arrives while the alarm screen is already open. The two public handlers
// differ only in the sensor number; the result is 1 on every path.
int sensor_trigger(int sensor)
{
    user_data_t *u = user_data_get();
    uint8_t &mine = sensor == 1 ? u->alarm1_triggered : u->alarm2_triggered;
    uint8_t &other = sensor == 1 ? u->alarm2_triggered : u->alarm1_triggered;
    // Other units follow the newest event: if sensor 1 is on display and sensor 2 comes in, flag 1
    // is dropped and the screen is entered again for 2. Nothing is saved, as the lasting record is
    // the master's.
    if (!is_master()) {
        mine = 1;
        other = 0;
        layout_switch(&layout_alarm);
        return 1;
    }
    // A repeated trigger of the same input changes nothing and avoids another save.
    if (mine)
        return 1;
    // The master keeps showing the current alarm and only records the new one; alarm_disarm brings
    // it up after the right code. The flag is cleared so that this next entry is logged and
    // notified like a fresh alarm.
    alarm_door_call_flag_set(0);
    mine = 1;
    user_data_save();
    return 1;
}

// ---- alarm list -------------------------------------------------------------------------------

void list_dialog_cancel(lv_obj_t *, int, uint32_t)
{
    setting_msgdialog_delete((int)DIALOG_LIST);
}

void list_dialog_confirm(lv_obj_t *, int, uint32_t)
{
    // Acts only while the dialog is still on the screen, so a late press cannot clear the list.
    if (lv_obj_get_child_form_id(lv_scr_act(), DIALOG_LIST) == nullptr) {
        printf("find obj dialog failed ");
        return;
    }
    user_alarm_list_clear();
    // Rows are built only on entry, so the page is entered again to show the emptied list.
    layout_switch(&layout_alarm_list);
}

void list_delete_all_up(lv_obj_t *, int, uint32_t)
{
    // A second press while the question is open must not stack another dialog with the same id.
    if (lv_obj_get_child_form_id(lv_scr_act(), DIALOG_LIST) != nullptr)
        return;
    lv_obj_t *box = setting_msgdialog_create((int)DIALOG_LIST);
    setting_msgdialog_msg_create(box, language_string_get(ROW_DELETE_FILE));
    setting_msgdialog_yes_no_create(box, list_dialog_cancel, list_dialog_confirm);
}

void list_back_up(lv_obj_t *, int, uint32_t)
{
    layout_switch(&layout_security);
}

const layout_btn_cb_t list_delete_action = {nullptr, list_delete_all_up, nullptr};

// Draws one log entry as two objects: a row holding the caption, and a time label that is a child
// of the page, not of the row. Both take their place from i, so for i = 2 the row starts at y 190
// and the time at y 210.
void list_row_create(lv_obj_t *page, int i, int source, const date_time_t &t)
{
    lv_obj_t *row = lv_obj_create(page, nullptr);
    if (row == nullptr) {
        printf("create setting right btn failed ");
        return;
    }
    lv_obj_set_pos(row, 0, (lv_coord_t)(95 * i));
    lv_obj_set_size(row, 1155, 95);
    // The row takes no clicks and hands drags to its parent, so a swipe that starts on it scrolls
    // the page.
    lv_obj_set_click(row, false);
    lv_obj_set_drag_parent(row, true);
    lv_color_t line;
    line.full = LIST_LINE_RGB565;
    // Both states get the same style, so a touched row does not change its look.
    for (lv_state_t st : {LV_STATE_DEFAULT, LV_STATE_PRESSED}) {
        lv_obj_set_style_local_bg_opa(row, LV_OBJ_PART_MAIN, st, LV_OPA_TRANSP);
        lv_obj_set_style_local_radius(row, LV_OBJ_PART_MAIN, st, 0);
        lv_obj_set_style_local_border_width(row, LV_OBJ_PART_MAIN, st, 2);
        lv_obj_set_style_local_border_side(row, LV_OBJ_PART_MAIN, st, LV_BORDER_SIDE_BOTTOM);
        lv_obj_set_style_local_border_color(row, LV_OBJ_PART_MAIN, st, line);
    }
    lv_obj_t *caption = lv_label_create(row, nullptr);
    if (caption != nullptr) {
        if (lv_ft_font_28 != nullptr)
            lv_obj_set_style_local_text_font(caption, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
        lv_obj_set_style_local_text_color(caption, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_label_set_text(caption, language_string_get(source == 1 ? ROW_SENSOR1 : ROW_SENSOR2));
        lv_obj_align(caption, row, LV_ALIGN_IN_LEFT_MID, 0, 0);
    }
    lv_obj_t *when = lv_label_create(page, nullptr);
    if (when == nullptr) {
        printf("create setting sub string fail ");
        return;
    }
    lv_label_set_long_mode(when, LV_LABEL_LONG_CROP);
    lv_obj_set_size(when, 300, 45);
    lv_label_set_align(when, LV_LABEL_ALIGN_RIGHT);
    if (lv_ft_font_28 != nullptr)
        lv_obj_set_style_local_text_font(when, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_label_set_text_fmt(when, "%04d.%02d.%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                          t.second);
    // The x is 805, so the 300 px label ends at 1105, 50 px short of the row's right edge; its
    // text is right-aligned against that line.
    lv_obj_set_pos(when, (lv_coord_t)(1155 - 50 - 300), (lv_coord_t)(95 * i + 20));
}

}  // namespace

// ---- public -------------------------------------------------------------------------------------

const layout_t layout_alarm = {layout_alarm_enter, layout_alarm_quit};
const layout_t layout_alarm_list = {layout_alarm_list_enter, layout_alarm_list_quit};

void alarm_door_call_flag_set(uint8_t flag)
{
    // The value lasts across screen changes until it is set again. On the master, sensor_trigger
    // resets it for each newly recorded trigger.
    ctx().door_call_flag = flag;
}

uint8_t alarm_door_call_flag_get(void)
{
    return ctx().door_call_flag;
}

int alarm_trigger_sensor_get(void)
{
    return ctx().trigger_sensor;
}

int alarm_trigger_pending_check(void)
{
    user_data_t *u = user_data_get();
    if (!is_master())
        return 0;
    struct input_t {
        uint8_t *triggered;
        uint8_t armed;
        int event;
    };
    // The trigger is held by address so the loop can clear it in user data, while the armed flag
    // is only read and is copied.
    const input_t inputs[2] = {{&u->alarm1_triggered, u->alarm1_armed, GUI_EVENT_ALARM1},
                               {&u->alarm2_triggered, u->alarm2_armed, GUI_EVENT_ALARM2}};
    int posted = 0;
    for (const input_t &in : inputs) {
        if (!*in.triggered)
            continue;
        if (in.armed) {
            gui_event_send(in.event, 0, 0);
            // The loop goes on after posting, so two pending inputs give two events in one call.
            posted = 1;
            // Forgotten here so that arming the input later does not raise an old alarm.
            continue;
        }
        *in.triggered = 0;
        user_data_save();
    }
    return posted;
}

// Builds the screen in a fixed order: the sensor is chosen before the panel shows it, then
// flashing, event handlers and ring start. The log entry, the camera and the recording come last,
// because a door call leaves them out.
void layout_alarm_enter(void)
{
    alarm_ctx_t &c = ctx();
    c.picture_asked = false;
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *panel = panel_create(scr, ALARM_OBJ_MAIN, FLASH_DARK);
    choose_trigger_sensor();
    lv_task_t *flash = lv_task_create_layout(flash_task, FLASH_PERIOD_MS, LV_TASK_PRIO_MID, nullptr);
    // Makes the first colour change due at once instead of after a full period.
    lv_task_ready(flash);
    if (panel != nullptr)
        main_panel_fill(panel, c.trigger_sensor);
    keypad_panel_create(scr);

    // While this screen is open, triggers go to its own handlers; layout_alarm_quit puts the
    // default ones back.
    gui_event_register_alarm1(layout_alarm_sensor1_trigger_func);
    gui_event_register_alarm2(layout_alarm_sensor2_trigger_func);
    standby_disable();

    ringplay_start(RING_ALARM, RING_VOLUME, ring_start_cb, ring_end_cb, 1, 1);
    lv_task_t *ring = lv_task_create_layout(alram_ring_timeout_task, ALARM_RING_TIME_MS, LV_TASK_PRIO_MID, nullptr);
    // One run only: the ring is cut after 60 s even if nobody touches the panel.
    lv_task_set_repeat_count(ring, 1);

    // Leaving here also means no record task and no picture request, so picture_asked stays false
    // and layout_alarm_quit sends no notice either.
    if (alarm_door_call_flag_get())
        return;
    date_time_t now{};
    local_time_get(&now);
    user_alarm_list_add(c.trigger_sensor, now);
    h264_encode_enable(1);
    // The channel is selected before monitor_open, so the camera that opens is the one belonging
    // to the sensor on display.
    monitor_channel_set(c.trigger_sensor == 1 ? INPUT_CAMERA_SENSOR1 : INPUT_CAMERA_SENSOR2);
    monitor_open(0, MONITOR_MASK_LOCAL | MONITOR_MASK_BUS);
    c.record_state = RECORD_STARTING;
    // The first run comes after 3 s, which gives the camera time to deliver video: if none is
    // there by then, the task gives up and does not try again.
    lv_task_t *rec = lv_task_create_layout(alarm_auto_record_task, ALARM_RECORD_FIRST_MS, LV_TASK_PRIO_MID, nullptr);
    // Restarts the countdown, so the 3 s are counted from this point.
    lv_task_reset(rec);
}

void layout_alarm_quit(void)
{
    // The event picture is the cloud's notice of the alarm. One still being taken is withdrawn
    // (its camera closes now, and the next screen's camera must not answer for it) and the
    // notice goes without a picture, as without video.
    alarm_ctx_t &c = ctx();
    // The withdrawal is tried only for a picture this screen started. The returned bits show what
    // was still outstanding: if the event bit is missing, a second notice must not be sent.
    if (c.picture_asked && (record_jpeg_withdraw() & CAPTURE_CLOUD_DOOR_EVENT))
        notify_without_picture(c.trigger_sensor);
    c.picture_asked = false;
    // From here on everything is undone unconditionally, even after an entry cut short by a door
    // call. The recording is stopped before its camera is closed.
    record_video_stop();
    h264_encode_enable(0);
    monitor_close();
    gui_event_register_alarm1(layout_alarm1_trigger_default);
    gui_event_register_alarm2(layout_alarm2_trigger_default);
    standby_timer_restart(1);
}

void alram_ring_timeout_task(lv_task_t *task)
{
    // The End button may have silenced the ring long before the minute is up.
    if (ringplay_is_playing())
        ringplay_stop();
    lv_task_del(task);
    printf("ring play finish \n");
}

// A small state machine run by the LVGL timer. The first run starts either a clip or a still
// picture; later runs, one per second, wait for it to finish, close the camera and delete the
// task.
void alarm_auto_record_task(lv_task_t *task)
{
    alarm_ctx_t &c = ctx();
    if (!video_input_ready()) {
        // Without video on the first run there will be no event picture, so the notice goes out
        // alone. In the later states a recording had been started and is closed down instead.
        if (c.record_state == RECORD_STARTING) {
            notify_without_picture(c.trigger_sensor);
        } else {
            record_video_stop();
            monitor_close();
        }
        printf("sensor video input failed \n");
        lv_task_del(task);
        return;
    }
    switch (c.record_state) {
    case RECORD_STARTING:
        // A clip needs both a card and the setting. With the setting on but no card, one picture
        // is taken with the stored and the event flags; with the setting off, only the event
        // picture is.
        if (sdcard_mounted() && user_data_get()->alarm_auto_record) {
            c.record_state = RECORD_CLIP;
            record_video_start(REASON_ALARM);
            // The event picture is taken alongside the clip. Only a result of 1 counts as started,
            // and layout_alarm_quit relies on this to know whether there is anything to withdraw.
            c.picture_asked = record_jpeg_start(uint8_t(CAPTURE_CLOUD_DOOR_EVENT)) == 1;
            printf("##### alarm start record ##### \n");
        } else {
            c.record_state = RECORD_PHOTO;
            uint8_t flags = user_data_get()->alarm_auto_record ? CAPTURE_ALARM_STORED : uint8_t(CAPTURE_CLOUD_DOOR_EVENT);
            c.picture_asked = record_jpeg_start(flags) == 1;
            printf("#### alarm record jpeg %d \n", flags);
        }
        // From the 3 s start delay to a check every second.
        lv_task_set_period(task, ALARM_RECORD_CHECK_MS);
        return;
    case RECORD_PHOTO:
        // The camera has to stay open until the encoder is done with the picture.
        if (jpeg_encode_busy())
            return;
        record_finish(task);
        return;
    case RECORD_CLIP: {
        // A clip still waiting for its first frame (elapsed 0), or not running, is waited for
        // as long as the card stays: the camera stays open for it while the alarm shows.
        uint64_t elapsed = 0;
        int running = video_record_elapsed_get(&elapsed);
        // Example: at 9200 ms the task waits for its next run, at 10200 ms it stops the clip, so a
        // clip can run about a second past the 10 s. A removed card ends the wait at once,
        // whatever the length.
        if ((!running || elapsed < ALARM_CLIP_MS) && sdcard_mounted())
            return;
        record_video_stop();
        monitor_close();
        printf("##### alarm finish record ##### \n");
        lv_task_del(task);
        return;
    }
    default:
        lv_task_del(task);
        return;
    }
}

void alarm_apple_btn_up(lv_obj_t *, int, uint32_t)
{
    // The ring is silenced here and on the other units before any check, so any unit can stop the
    // noise even where it may not end the alarm.
    ringplay_stop();
    send_all(CMD_ALARM_RING_STOP);
    if (!is_master()) {
        toast_error(ROW_ID_ERROR);
        return;
    }
    int sensor = ctx().trigger_sensor;
    int ready = sensor == 2 ? alarm_sensor2_ready() : alarm_sensor1_ready();
    // The keypad stays closed while the sensor's ready check fails; the toast names the sensor to
    // look at.
    if (!ready) {
        toast_error(sensor == 2 ? ROW_CHECK_SENSOR2 : ROW_CHECK_SENSOR1);
        printf("false\n");
        return;
    }
    lv_obj_t *m = main_panel();
    lv_obj_t *k = keypad_panel();
    if (m != nullptr)
        lv_obj_set_hidden(m, true);
    if (k != nullptr)
        lv_obj_set_hidden(k, false);
}

void alarm_password_keyboard_up(lv_obj_t *obj, int event)
{
    if (event != LV_EVENT_VALUE_CHANGED)
        return;
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *panel = keypad_panel();
    lv_obj_t *box = panel != nullptr ? lv_obj_get_child_form_id(panel, ALARM_OBJ_CODE) : nullptr;
    // Keys are ignored while the dialog is up, and also when the code box is missing, since there
    // is nowhere to put the digit.
    if (lv_obj_get_child_form_id(scr, DIALOG_KEYPAD) != nullptr || box == nullptr)
        return;
    // Only the digit that completes the code checks it: a key pressed on a full entry would
    // otherwise count the same wrong code again.
    if (!code_entry_key(obj, box))
        return;
    char code[CODE_ENTRY_DIGITS + 1] = "";
    code_entry_read(box, code, sizeof code);
    alarm_ctx_t &c = ctx();
    int r = password_guard_check(PASSWORD_GUARD_SECURITY, code, user_data_get()->security_password);
    // Any result but the right code, a running pause included, leaves the alarm as it is.
    if (r != PASSWORD_GUARD_RIGHT) {
        if (r == PASSWORD_GUARD_PAUSED)
            printf("input password paused %u s \n", (password_guard_wait_ms(PASSWORD_GUARD_SECURITY) + 999) / 1000);
        else
            printf("input password failed ! \n");
        // The wrong code that starts the pause says so at once, as every code during it does,
        // counting down with the prompt.
        if (password_guard_paused_text(PASSWORD_GUARD_SECURITY, c.toast_text, sizeof c.toast_text))
            code_entry_pause_answer_follow(toast_message_label(c.toast_text, TOAST_ICON_ERROR, 0, 0),
                                           PASSWORD_GUARD_SECURITY, toast_message_hide);
        else
            toast_error(ROW_PASSWORD_ERROR);
        return;
    }
    printf("input password success ! \n");
    // The finger is still on the key: the next screen must not take it as its own press.
    lv_indev_wait_release(lv_indev_get_act());
    alarm_disarm();
}

int layout_alarm_sensor1_trigger_func(void)
{
    return sensor_trigger(1);
}

int layout_alarm_sensor2_trigger_func(void)
{
    return sensor_trigger(2);
}

void layout_alarm_list_enter(void)
{
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_RECORDS));
    setting_cancel_btn_create(list_back_up);
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *del = image_obj(scr, 40, 45, &rom_img_delete, &list_delete_action);
    if (del != nullptr)
        lv_obj_set_pos(del, 40, 33);
    lv_obj_t *page = lv_page_create(scr, nullptr);
    if (page == nullptr)
        return;
    // The height of 665 px shows exactly seven rows of 95 px; further rows are reached by
    // scrolling.
    lv_obj_set_size(page, 1155, 665);
    lv_obj_align(page, scr, LV_ALIGN_IN_TOP_MID, 0, 93);
    lv_obj_set_id(page, 0);
    // Rows and time labels carry their own coordinates, which an automatic layout would override.
    lv_page_set_scrl_layout(page, LV_LAYOUT_OFF);
    // The scrolled area keeps its width and grows in height with its content, which is what makes
    // a long list scroll.
    lv_page_set_scrollable_fit2(page, LV_FIT_NONE, LV_FIT_TIGHT);
    lv_obj_set_style_local_bg_opa(page, LV_PAGE_PART_BG, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(page, LV_PAGE_PART_BG, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_pad_all(page, LV_PAGE_PART_BG, LV_STATE_DEFAULT, 0);
    // With no padding, y = 95 * i is counted from the very top and a 1155 px row fills the width.
    lv_obj_set_style_local_pad_all(page, LV_PAGE_PART_SCROLLABLE, LV_STATE_DEFAULT, 0);
    int count = 0;
    user_alarm_list_count(&count);
    for (int i = 0; i < count; i++) {
        int source = 0;
        date_time_t t{};
        // An entry that cannot be read is skipped but keeps its place, so the rows after it do not
        // move up. A count of 0 leaves the page empty.
        if (user_alarm_list_get(i, &source, &t))
            list_row_create(page, i, source, t);
    }
}

void layout_alarm_list_quit(void) {}
