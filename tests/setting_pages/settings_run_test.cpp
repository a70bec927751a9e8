// The settings pages on the whole monitor: from the home screen's Settings button through the
// service-password keypad to the Recording page; "Always monitoring" for 10 seconds while door
// station 1 has a picture starts the tour; the Date and Time page's Sync time sends the time on
// the intercom bus; a door ring row's step previews the new tone on the board's speaker.
#include <unistd.h>

#include <string>

#include "board/board.h"
#include "board/board_i2c.h"
#include "board/board_media.h"
#include "intercom_rx.h"
#include "layout_home.h"
#include "layout_monitor_tour.h"
#include "layout_setting.h"
#include "layout_setting_record.h"
#include "layout_system_password.h"
#include "monitor_channel.h"
#include "monitor_run.h"
#include "setting_kit.h"
#include "user_data.h"

namespace {

constexpr int MENU_X = 100;
constexpr int MENU_FIRST_Y = 95 + 47;  // centre of the menu's first row
constexpr int MENU_DATETIME = 4;
constexpr int MENU_VOLUME = 2;

class SettingsRun : public MonitorRun {
protected:
    static bool shown(const layout_t &l) { return cur_layout_get() == &l; }
    void row_tap(int row) { tap_at(SETTING_ROW_X + 300, setting_row_y(row) + SETTING_ROW_H / 2); }
    void menu_tap(int entry) { tap_at(MENU_X, MENU_FIRST_Y + SETTING_ROW_H * entry); }
    static lv_obj_t *keypad()
    {
        for (lv_obj_t *c = lv_obj_get_child(lv_scr_act(), nullptr); c; c = lv_obj_get_child(lv_scr_act(), c)) {
            lv_obj_type_t t{};
            lv_obj_get_type(c, &t);
            if (std::string(t.type[0]) == "lv_keyboard")
                return c;
        }
        return nullptr;
    }
    // The dialog list's line i (one line per choice, of lines in all).
    void list_line_tap(int i, int lines)
    {
        lv_obj_t *list = lv_obj_get_child_form_id(scr_child(RECORD_DIALOG_ID), RECORD_LIST_ID);
        ASSERT_NE(list, nullptr);
        tap_at((list->coords.x1 + list->coords.x2) / 2,
               list->coords.y1 + (lv_obj_get_height(list) * (2 * i + 1)) / (2 * lines));
    }
};

TEST_F(SettingsRun, AlwaysMonitoringSyncTimeAndRingPreview)
{
    boot([] {
        board_camera_plug(1, 13);  // door station 1: 720p25
        user_data_reset();
        user_data_get()->door1_ring_index = 1;
        user_data_save();
    });
    ASSERT_TRUE(run_until([] { return shown(layout_home); }, 5000));
    tap_at(1190 + 25, 30 + 25);  // the Settings icon
    ASSERT_TRUE(run_until([] { return shown(layout_system_password); }, 2000));
    keys(keypad(), "7290");
    ASSERT_TRUE(run_until([] { return shown(layout_setting_record); }, 2000));

    // Sync time: one time frame to every unit.
    bus_listen();
    menu_tap(MENU_DATETIME);
    ASSERT_TRUE(shown(layout_setting_datetime));
    row_tap(1);
    ASSERT_TRUE(run_until([this] { return bus_frames(CMD_DATA_TIMESET) == 1; }, 1000));

    // A door ring row's step: the next tone is saved and played on the speaker.
    menu_tap(MENU_VOLUME);
    ASSERT_TRUE(shown(layout_setting_volume));
    board_audio_out_clear();
    row_tap(2);  // Door1 ring
    EXPECT_EQ(user_data_get()->door1_ring_index, 2);
    ASSERT_TRUE(run_until([] { return !board_audio_out_report().segments.empty(); }, 3000));

    // Always monitoring for 10 seconds while a door station sends a picture: the tour.
    ASSERT_TRUE(run_until([] { return monitor_channel_valid_get(1) == 1; }, 5000));
    menu_tap(0);
    ASSERT_TRUE(shown(layout_setting_record));
    row_tap(2);
    ASSERT_NE(scr_child(RECORD_DIALOG_ID), nullptr);
    list_line_tap(1, 4);
    lv_obj_t *box = scr_child(RECORD_DIALOG_ID);
    lv_obj_t *confirm = nullptr;
    for (lv_obj_t *c = lv_obj_get_child(box, nullptr); c; c = lv_obj_get_child(box, c)) {
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        if (std::string(t.type[0]) == "lv_btn" && (confirm == nullptr || c->coords.x1 > confirm->coords.x1))
            confirm = c;
    }
    tap(confirm);
    ASSERT_TRUE(run_until([] { return shown(layout_always_monitor); }, 2000));
    EXPECT_EQ(user_data_get()->always_monitor_mode, 1);
}

}  // namespace

int main(int argc, char **argv)
{
    return monitor_run_main(argc, argv);
}
