// The Volume page: the volume-levels entry, the key tone switch, the built-in ring tone of each
// call source (stepped Ring1..Ring12 and previewed), the ring time and the User Ringtone entry.
#include "layout_setting_volume.h"

#include <cstdio>

#include "language.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "ringplay.h"
#include "setting_kit.h"
#include "setting_page_util.h"
#include "user_data.h"

namespace {

// Builds the Volume page's seven rows from the stored user data and handles the taps on them. A
// ring row's tap goes through ring_step, which finds the value object by its id on the active
// screen, moves the stored index on, shows the new name, saves and starts a preview. The ring time
// works the same way but without sound: the click changes and saves it, then the refresh writes
// the text. The settings live in user data, so re-entering the page shows them again, and leaving
// it stops a running preview.
constexpr int ROW_CONFIGURATION = 39;
constexpr int ROW_VOLUME = 41;
constexpr int ROW_TOUCH_TONE = 53;
constexpr int ROW_DOOR1_RING = 54;
constexpr int ROW_DOOR2_RING = 55;
constexpr int ROW_INTERCOM_RING = 56;  // also the row before "Ring1"
constexpr int ROW_RING_TIME = 186;
constexpr int ROW_USER_RINGTONE = 189;
constexpr int RING_FIRST = 1, RING_LAST = 12;
constexpr int PREVIEW_VOLUME = 100;

// Not a local of the refresh, because LVGL keeps only the pointer of a value string. Five bytes
// hold two digits, a unit of up to two bytes and the terminator.
char g_ring_time_text[5];

user_data_t *ud(void) { return user_data_get(); }

// Maps an index of 1..12 to the language rows right after ROW_INTERCOM_RING: 1 gives row 57, 12
// gives row 68.
const char *ring_text(int index)
{
    if (index < RING_FIRST || index > RING_LAST) {
        printf("door1 tone index failed \n");
        return "";  // no name, but the value object is made so that a step can mend the index
    }
    return language_string_get(ROW_INTERCOM_RING + index);
}

// A ring row's step: next built-in tone (12 wraps to 1), shown, saved and previewed.
void ring_step(int32_t user_data_t::*field, uint32_t value_id, const char *missing, ringplay_cb_t start_cb,
               ringplay_cb_t end_cb)
{
    // Looked up before anything changes: without a value object the index stays as it is, and
    // nothing is saved or played.
    lv_obj_t *value = lv_obj_get_child_form_id(lv_scr_act(), value_id);
    if (!value) {
        printf("%s", missing);
        return;
    }
    int32_t &index = ud()->*field;
    // 3 becomes 4 and 12 becomes 1; a stored value above 12 also lands on 1, and 0 moves to 1. The
    // reference writes straight into user data, so the save below includes it.
    index = index >= RING_LAST ? RING_FIRST : index + 1;
    lv_obj_set_style_local_value_str(value, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, ring_text(index));
    user_data_save();
    ringplay_start(index, PREVIEW_VOLUME, start_cb, end_cb, 0, 1);
}

void door1_click(lv_obj_t *, int, uint32_t)
{
    ring_step(&user_data_t::door1_ring_index, VOLUME_DOOR1_VALUE_ID, "find door1 obj failed \n", door_ring_start_cb,
              door_ring_end_cb);
}
void door2_click(lv_obj_t *, int, uint32_t)
{
    ring_step(&user_data_t::door2_ring_index, VOLUME_DOOR2_VALUE_ID, "find door2 obj failed \n", door_ring_start_cb,
              door_ring_end_cb);
}
void levels_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_volume_vol); }
void user_ring_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_user_ring); }

void touch_tone_click(lv_obj_t *, int, uint32_t)
{
    // Read before the flip because the old state doubles as the disable flag: from 1, user data
    // gets 0 and the tone is disabled with 1.
    uint8_t old = ud()->touch_tone_enable;
    ud()->touch_tone_enable = !old;
    user_data_save();
    // The key tone is disabled exactly when the switch goes off.
    ringplay_keytone_disable_set(old);
}

const layout_btn_cb_t g_levels = {nullptr, levels_click, nullptr};
const layout_btn_cb_t g_touch_tone = {nullptr, touch_tone_click, nullptr};
const layout_btn_cb_t g_door1 = {nullptr, door1_click, nullptr};
const layout_btn_cb_t g_door2 = {nullptr, door2_click, nullptr};
const layout_btn_cb_t g_intercom = {nullptr, setting_volume_intercom_tone_btn_up, nullptr};
const layout_btn_cb_t g_ring_time = {nullptr, setting_volume_ring_time_click, nullptr};
const layout_btn_cb_t g_user_ring = {nullptr, user_ring_click, nullptr};

// Line n sets the height on the page. A row whose text changes later passes the id by which
// ring_step or the ring time refresh finds its value object; the others pass 0.
void row(int n, int title, const char *value, const layout_btn_cb_t *record, uint32_t id)
{
    setting_row_btn_create(nullptr, SETTING_ROW_X, setting_row_y(n), SETTING_ROW_W, SETTING_ROW_H,
                           language_string_get(title), value, record, id);
}

void page_enter(void)
{
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_CONFIGURATION));
    setting_cancel_btn_create(nullptr);
    setting_menu_create(SETTING_MENU_VOLUME);
    row(0, ROW_VOLUME, nullptr, &g_levels, 0);
    setting_switch_btn_create(nullptr, SETTING_ROW_X, setting_row_y(1), SETTING_ROW_W, SETTING_ROW_H,
                              language_string_get(ROW_TOUCH_TONE), &g_touch_tone, ud()->touch_tone_enable,
                              SETTING_SWITCH_KIND_SWITCH);
    row(2, ROW_DOOR1_RING, ring_text(ud()->door1_ring_index), &g_door1, VOLUME_DOOR1_VALUE_ID);
    row(3, ROW_DOOR2_RING, ring_text(ud()->door2_ring_index), &g_door2, VOLUME_DOOR2_VALUE_ID);
    row(4, ROW_INTERCOM_RING, ring_text(ud()->intercom_ring_index), &g_intercom, VOLUME_INTERCOM_VALUE_ID);
    // "5s" only fills the value object at first; the refresh at the end puts the stored time
    // there, so it has to run after this row exists.
    row(5, ROW_RING_TIME, "5s", &g_ring_time, VOLUME_RING_TIME_VALUE_ID);
    row(6, ROW_USER_RINGTONE, nullptr, &g_user_ring, 0);
    setting_volume_ring_time_refresh();
}

void page_quit(void)
{
    if (ringplay_is_playing())
        ringplay_stop();
}

}  // namespace

// A const at namespace scope is internal to its file in C++; extern lets the levels page switch
// back to this record.
extern const layout_t layout_setting_volume = {page_enter, page_quit};

void setting_volume_intercom_tone_btn_up(lv_obj_t *, int, uint32_t)
{
    ring_step(&user_data_t::intercom_ring_index, VOLUME_INTERCOM_VALUE_ID, "find intercom obj failed \n",
              intercom_ring_start_cb, intercom_ring_end_cb);
}

void setting_volume_ring_time_click(lv_obj_t *, int, uint32_t)
{
    printf("click\n");
    int32_t &t = ud()->ring_time;
    // Taps cycle through 5, 10, 20, 30, 45, 60 and back to 5: steps of 10 below 30, then steps of
    // 15 up to 60.
    if (t == 5)
        t = 10;
    else if (t >= 10 && t < 30)
        t += 10;
    else if (t >= 30 && t < 60)
        t += 15;
    else if (t >= 60)
        t = 5;
    user_data_save();
    setting_volume_ring_time_refresh();
}

void setting_volume_ring_time_refresh(void)
{
    lv_obj_t *value = lv_obj_get_child_form_id(lv_scr_act(), VOLUME_RING_TIME_VALUE_ID);
    if (!value) {
        printf("obj not found\n");
        return;
    }
    snprintf(g_ring_time_text, sizeof g_ring_time_text, "%d%s", (int)ud()->ring_time, setting_seconds_unit());
    lv_obj_set_style_local_value_str(value, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, g_ring_time_text);
}
