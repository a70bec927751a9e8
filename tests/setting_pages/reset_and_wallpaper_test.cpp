// The factory reset ends in the board's reboot event with the stored record at its defaults
// (language kept), the alarm list emptied and the cloud told; the wallpaper page's two rows.
#include "board/board.h"
#include "layout_setting.h"
#include "pages_env.h"
#include "setting_factory_reset.h"
#include "vamo_api_double.h"
#include "wifi.h"

namespace {

class ResetTest : public PasswordPageTest {};

TEST_F(ResetTest, FactoryResetRebootsTheBoardWithDefaultsAndTheLanguageKept)
{
    manual_clock(true);  // the pause before the reboot runs on the board clock
    vamo_api_double_reset();
    user_data_t defaults = u();
    u().language = 5;
    std::memcpy(u().security_password, "7777", 5);
    u().background_image = 1;
    u().user_ring_enable = 0;
    user_data_save();
    date_time_t t{};
    t.year = 2026;
    t.month = 3;
    t.day = 1;
    ASSERT_EQ(user_alarm_list_add(1, t), 1);
    const int reboots = board_event_count("reboot");
    const uint64_t before = board_mono_ms();

    EXPECT_EQ(setting_factory_reset_run(), 1);
    EXPECT_EQ(board_event_count("reboot"), reboots + 1);
    EXPECT_GE(board_mono_ms() - before, SETTING_FACTORY_RESET_PAUSE_MS);
    user_data_t saved{};
    ASSERT_TRUE(saved_record(&saved));
    EXPECT_EQ(saved.language, 5);
    saved.language = defaults.language;
    EXPECT_EQ(std::memcmp(&saved, &defaults, sizeof saved), 0);
    int count = -1;
    user_alarm_list_count(&count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(vamo_api_double_lines("vaom_api_data_reset").size(), 1u);
    EXPECT_TRUE(board_exists(WIFI_CONF_SAVED));
    vamo_api_double_reset();
}

TEST_F(ResetTest, WallpaperRowsStoreTheChoice)
{
    struct Step {
        int start;   // background_image when the page opens
        uint32_t tap;  // row id tapped (1 none, 2 basic)
        int stored;
    } const steps[] = {{0, 2, 1}, {1, 1, 0}, {5, 1, 0}, {0, 1, 0}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.start * 10 + s.tap);
        u().background_image = (uint8_t)s.start;
        layout_switch(&layout_setting_background);
        lv_obj_t *none = screen_obj(1), *basic = screen_obj(2);
        ASSERT_NE(none, nullptr);
        ASSERT_NE(basic, nullptr);
        EXPECT_EQ(lv_checkbox_is_checked(none), s.start == 0);
        EXPECT_EQ(lv_checkbox_is_checked(basic), s.start != 0);
        click_obj(s.tap == 1 ? none : basic);
        EXPECT_EQ(lv_checkbox_is_checked(none), s.tap == 1);
        EXPECT_EQ(lv_checkbox_is_checked(basic), s.tap == 2);
        user_data_t saved{};
        ASSERT_TRUE(saved_record(&saved));
        EXPECT_EQ(saved.background_image, s.stored);
    }
    gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
    gui_harness_click(1225, 50);
    gui_harness_run(60);
    EXPECT_EQ(cur_layout_get(), &layout_setting_standby);
}

} // namespace
