// The Recording, Motion detection, Active Motion Timers, Night Mode and push-delay pages.
#include <cstring>

#include "board/board_gpio.h"
#include "board_io.h"
#include "language.h"
#include "layout_default.h"
#include "layout_monitor_tour.h"
#include "layout_setting.h"
#include "layout_setting_record.h"
#include "monitor_channel.h"
#include "pages_env.h"

namespace {

// These lines are read back to see whether a door is powered. The tests compare them with a level
// sampled after a known door power call, so no polarity is assumed.
constexpr int GPIO_DOOR1_POWER = 91;
constexpr int GPIO_DOOR2_POWER = 92;

class RecordPagesTest : public PagesTest {};

TEST_F(RecordPagesTest, ExtensionUnitShowsOnlyAutoRecording)
{
    for (int unit : {0, 1}) {
        SCOPED_TRACE(unit);
        u().unit_id = (uint8_t)unit;
        layout_switch(&layout_setting_record);
        EXPECT_NE(row("Auto Recording"), nullptr);
        // The motion and always-monitoring rows belong to unit 0 alone, while the auto recording
        // row is expected for both units.
        EXPECT_EQ(row("Motion Detection") != nullptr, unit == 0);
        EXPECT_EQ(row("Always monitoring") != nullptr, unit == 0);
        // Leaves the page, so the next round enters it afresh with the other unit number.
        blank_screen();
    }
}

TEST_F(RecordPagesTest, AutoRecordingChoiceIsStoredAndShown)
{
    struct case_t {
        // The record holds the value before, the dialog line is tapped, and that line's index is
        // what must be stored. The last case starts from 7, outside the choices, and must still be
        // able to move to Video.
        int before, line;
        const char *text;
    } cases[] = {{0, 1, "Video"}, {1, 2, "Photo"}, {2, 0, "OFF"}, {7, 1, "Video"}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.line);
        u().auto_record_mode = (uint8_t)c.before;
        layout_switch(&layout_setting_record);
        click_row("Auto Recording");
        lv_obj_t *list = child(screen_obj(RECORD_DIALOG_ID), RECORD_LIST_ID);
        ASSERT_NE(list, nullptr);
        // The current choice is checked (any value above Video reads as Photo).
        EXPECT_TRUE(lv_btnmatrix_get_btn_ctrl(list, (uint16_t)(c.before > 2 ? 2 : c.before),
                                              LV_BTNMATRIX_CTRL_CHECK_STATE));
        // The last argument is the number of lines in the list, 3 here, and c.line is the one
        // touched.
        dialog_choose(RECORD_DIALOG_ID, RECORD_LIST_ID, c.line, 3);
        EXPECT_EQ(screen_obj(RECORD_DIALOG_ID), nullptr);
        EXPECT_EQ(value_str(screen_obj(RECORD_AUTO_VALUE_ID)), c.text);
        blank_screen();
        EXPECT_EQ(stored().auto_record_mode, c.line);
    }
}

TEST_F(RecordPagesTest, CancelAndSecondOpenLeaveTheRecordAlone)
{
    u().auto_record_mode = 1;
    user_data_save();
    layout_switch(&layout_setting_record);
    click_row("Auto Recording");
    lv_obj_t *box = screen_obj(RECORD_DIALOG_ID);
    ASSERT_NE(box, nullptr);
    // A second dialog is never stacked on the first.
    setting_aways_msgdialog_create();
    // The same object pointer, not just a dialog with the same id, shows that the first dialog was
    // neither replaced nor covered.
    EXPECT_EQ(screen_obj(RECORD_DIALOG_ID), box);
    lv_area_t a = coords(box);
    // A quarter of the width from the left edge and 45 px above the bottom falls on the left one
    // of the two buttons.
    click(a.x1 + lv_area_get_width(&a) / 4, a.y2 - 45);  // Cancel
    EXPECT_EQ(screen_obj(RECORD_DIALOG_ID), nullptr);
    blank_screen();
    EXPECT_EQ(stored().auto_record_mode, 1);
}

// With no input carrying a signal the tour cannot start: the choice and period are kept, the
// page stays and says why.
TEST_F(RecordPagesTest, AlwaysMonitoringWithoutSignalStaysWithToast)
{
    for (int input = 1; input <= 4; input++)
        monitor_channel_valid_set(input, 0);
    u().always_monitor_mode = 0;
    layout_switch(&layout_setting_record);
    click_row("Always monitoring");
    lv_obj_t *list = child(screen_obj(RECORD_DIALOG_ID), RECORD_LIST_ID);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(lv_btnmatrix_get_btn_ctrl(list, 0, LV_BTNMATRIX_CTRL_CHECK_STATE));
    // The choice is made inside console_of, because the reason is expected on the console as well
    // as on the screen.
    std::string out = console_of([] { dialog_choose(RECORD_DIALOG_ID, RECORD_LIST_ID, 2, 4); });
    EXPECT_NE(out.find("No signal from any device"), std::string::npos);
    EXPECT_EQ(cur_layout_get(), &layout_setting_record);
    EXPECT_TRUE(text_shown("No signal from any device"));
    EXPECT_EQ(always_monitor_period_get(), 30);
    EXPECT_EQ(stored().always_monitor_mode, 2);

    // OFF is stored and nothing follows.
    gui_harness_run(TOAST_HOLD_MS + TOAST_SHRINK_MS + 200);
    click_row("Always monitoring");
    dialog_choose(RECORD_DIALOG_ID, RECORD_LIST_ID, 0, 4);
    EXPECT_EQ(cur_layout_get(), &layout_setting_record);
    EXPECT_EQ(stored().always_monitor_mode, 0);
}

TEST_F(RecordPagesTest, MotionSwitchOffPowersDoorsDownUnlessKeptOn)
{
    // A door's mode 1 keeps its line powered when motion detection goes off. With {1, 0} door 1
    // stays on and door 2 drops.
    struct case_t {
        int mode1, mode2;
        bool on1, on2;  // lines powered after the switch went off
    } cases[] = {{0, 0, false, false}, {1, 0, true, false}, {0, 1, false, true}};
    for (const case_t &c : cases) {
        // The trace joins both modes into one number: 10 is door 1 kept on and door 2 not, 1 is
        // the reverse.
        SCOPED_TRACE(c.mode1 * 10 + c.mode2);
        u().motion_enable = 1;
        u().door1_power_mode = (uint8_t)c.mode1;
        u().door2_power_mode = (uint8_t)c.mode2;
        // Both doors are powered first, otherwise a line that was off all along would pass for one
        // that had been switched off.
        door1_power_set(1);
        door2_power_set(1);
        const int on = board_gpio_level(GPIO_DOOR1_POWER);
        // Both lines must read the same when powered, as the single level in `on` is used to judge
        // either door below.
        ASSERT_EQ(board_gpio_level(GPIO_DOOR2_POWER), on);
        layout_switch(&layout_setting_motion);
        EXPECT_FALSE(lv_obj_get_hidden(screen_obj(MOTION_CONT_ID)));
        click_row("Active Motion Detection");
        EXPECT_TRUE(lv_obj_get_hidden(screen_obj(MOTION_CONT_ID)));
        EXPECT_EQ(board_gpio_level(GPIO_DOOR1_POWER) == on, c.on1);
        EXPECT_EQ(board_gpio_level(GPIO_DOOR2_POWER) == on, c.on2);
        blank_screen();
        EXPECT_EQ(stored().motion_enable, 0);
    }
    // Turning it on powers nothing and shows the rows.
    door1_power_set(0);
    u().door1_power_mode = 0;
    // Sampled just after door 1 was powered down, so the comparison below shows that enabling
    // detection left the line alone.
    const int off = board_gpio_level(GPIO_DOOR1_POWER);
    layout_switch(&layout_setting_motion);
    click_row("Active Motion Detection");
    EXPECT_FALSE(lv_obj_get_hidden(screen_obj(MOTION_CONT_ID)));
    EXPECT_EQ(board_gpio_level(GPIO_DOOR1_POWER), off);
    blank_screen();
    EXPECT_EQ(stored().motion_enable, 1);
}

TEST_F(RecordPagesTest, MotionChoiceDialogsStoreTheirFields)
{
    struct case_t {
        const char *row;
        int line, lines;
        // A pointer to member names the record field that the row must change, so one loop can
        // check different fields.
        uint8_t user_data_t::*field;
        uint8_t value;
        uint32_t value_id;
        const char *text;
    } cases[] = {
        {"Camera Select", 2, 4, &user_data_t::motion_channel, 2, MOTION_CHANNEL_VALUE_ID, "CCTV1"},
        {"Storage Mode", 1, 2, &user_data_t::motion_record_mode, 1, MOTION_STORAGE_VALUE_ID, "Video"},
        {"Storage Mode", 0, 2, &user_data_t::motion_record_mode, 0, MOTION_STORAGE_VALUE_ID, "Photo"},
        {"Sensitivity", 2, 3, &user_data_t::motion_sensitivity, 2, MOTION_SENSITIVITY_VALUE_ID, "High"},
        {"Sensitivity", 0, 3, &user_data_t::motion_sensitivity, 0, MOTION_SENSITIVITY_VALUE_ID, "Low"},
        {"Lcd active for Motion Detection", 1, 2, &user_data_t::motion_lcd_on, 1, MOTION_LCD_VALUE_ID, "ON"},
    };
    u().motion_enable = 1;
    // Storage Mode goes to 1 and then 0, Sensitivity to 2 and then 0, so a dialog that stores
    // nothing cannot pass both of its cases.
    for (const case_t &c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + c.text);
        layout_switch(&layout_setting_motion);
        click_row(c.row);
        ASSERT_NE(screen_obj(MOTION_DIALOG_ID), nullptr);
        dialog_choose(MOTION_DIALOG_ID, MOTION_LIST_ID, c.line, c.lines);
        EXPECT_EQ(screen_obj(MOTION_DIALOG_ID), nullptr);
        // The value object is looked up inside the motion container, not directly on the screen.
        EXPECT_EQ(value_str(child(screen_obj(MOTION_CONT_ID), c.value_id)), c.text);
        blank_screen();
        EXPECT_EQ(stored().*c.field, c.value);
    }
}

TEST_F(RecordPagesTest, MotionTimerWindowsStoredOnlyAfterATurn)
{
    // The values run second, minute, hour, day, month, year: this is 2024-01-02 03:04:05. The six
    // differ from each other, so two swapped rollers would show up in the checks below.
    const date_time_t start{5, 4, 3, 2, 1, 2024, 0, 0, 0, 0, 0};
    const date_time_t end{59, 58, 23, 31, 12, 2030, 0, 0, 0, 0, 0};
    u().motion_timer_enable = 1;
    u().motion_timer_start = start;
    u().motion_timer_end = end;
    user_data_save();

    // Left without a turn: nothing is written.
    layout_switch(&layout_setting_motion_timer);
    u().motion_timer_start.year = 2099;  // would be overwritten by a store of the rollers
    blank_screen();
    // File and memory must disagree here. Storing the rollers would have put 2024 back in memory,
    // and saving the record as it stood would have put 2099 in the file.
    EXPECT_EQ(stored().motion_timer_start.year, 2024);
    EXPECT_EQ(u().motion_timer_start.year, 2099);
    // Memory gets the real start back before the page is opened again, or the rollers would begin
    // at 2099 and the later store would carry it along.
    u().motion_timer_start = start;

    // One turn: all twelve as shown (31 February is taken as chosen).
    layout_switch(&layout_setting_motion_timer);
    lv_obj_t *cont = screen_obj(WINDOW_CONT_ID);
    ASSERT_NE(cont, nullptr);
    EXPECT_FALSE(lv_obj_get_hidden(cont));
    EXPECT_EQ(roller_value(child(cont, MOTION_TIMER_END_IDS[0])), 2030);
    // Index 1 is the month and index 2 the day, so the start moves from 2 January to 31 February
    // without being corrected to a real date.
    roller_turn(child(cont, MOTION_TIMER_START_IDS[1]), 2);
    roller_turn(child(cont, MOTION_TIMER_START_IDS[2]), 31);
    blank_screen();
    user_data_t s = stored();
    // Only month and day were turned. The other ten values must come back as shown, which proves
    // that a store takes both ends whole.
    EXPECT_EQ(s.motion_timer_start.year, 2024);
    EXPECT_EQ(s.motion_timer_start.month, 2);
    EXPECT_EQ(s.motion_timer_start.day, 31);
    EXPECT_EQ(s.motion_timer_start.hour, 3);
    EXPECT_EQ(s.motion_timer_start.minute, 4);
    EXPECT_EQ(s.motion_timer_start.second, 5);
    EXPECT_EQ(s.motion_timer_end.year, 2030);
    EXPECT_EQ(s.motion_timer_end.month, 12);
    EXPECT_EQ(s.motion_timer_end.day, 31);
    EXPECT_EQ(s.motion_timer_end.hour, 23);
    EXPECT_EQ(s.motion_timer_end.minute, 58);
    EXPECT_EQ(s.motion_timer_end.second, 59);
}

TEST_F(RecordPagesTest, MotionTimerSwitchAndClock)
{
    u().motion_timer_enable = 0;
    layout_switch(&layout_setting_motion_timer);
    EXPECT_TRUE(lv_obj_get_hidden(screen_obj(WINDOW_CONT_ID)));
    click_row("Active Motion Timers");
    EXPECT_FALSE(lv_obj_get_hidden(screen_obj(WINDOW_CONT_ID)));
    // Read while the page is still open: the switch is stored at once, unlike the rollers, which
    // are read back after leaving.
    EXPECT_EQ(stored().motion_timer_enable, 1);
    // The clock line has the local time's shape.
    bool found = false;
    for (lv_obj_t *c : children()) {
        lv_obj_type_t t{};
        lv_obj_get_type(c, &t);
        // A text such as 2024-01-02 03:04:05 is 19 characters long with a dash at index 4 and a
        // colon at index 13. The shape is tested because the time itself changes from run to run.
        if (std::strcmp(t.type[0], "lv_label") == 0 && std::strlen(lv_label_get_text(c)) == 19 &&
            lv_label_get_text(c)[4] == '-' && lv_label_get_text(c)[13] == ':')
            found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(RecordPagesTest, NightModeWindowStoredAsMinutesOfTheDay)
{
    u().night_mode_enable = 1;
    // Minutes of the day: 60 is 01:00 and 120 is 02:00, so the two hour rollers, at index 0 and 2,
    // must show 1 and 2.
    u().night_mode_start = 60;
    u().night_mode_end = 120;
    layout_switch(&layout_setting_night_mode);
    lv_obj_t *cont = screen_obj(WINDOW_CONT_ID);
    ASSERT_NE(cont, nullptr);
    EXPECT_EQ(roller_value(child(cont, NIGHT_MODE_ROLLER_IDS[0])), 1);
    EXPECT_EQ(roller_value(child(cont, NIGHT_MODE_ROLLER_IDS[2])), 2);
    // Start hour and minute, then end hour and minute: 22 * 60 + 30 = 1350 and 6 * 60 + 15 = 375.
    // The end lies before the start, a window across midnight, and is stored just so.
    const int values[4] = {22, 30, 6, 15};
    for (int i = 0; i < 4; i++)
        roller_turn(child(cont, NIGHT_MODE_ROLLER_IDS[i]), values[i]);
    blank_screen();
    EXPECT_EQ(stored().night_mode_start, 1350);
    EXPECT_EQ(stored().night_mode_end, 375);

    // Switched off: hidden window, stored; the window is left as it was.
    layout_switch(&layout_setting_night_mode);
    click_row("Night Mode");
    EXPECT_TRUE(lv_obj_get_hidden(screen_obj(WINDOW_CONT_ID)));
    blank_screen();
    EXPECT_EQ(stored().night_mode_enable, 0);
    EXPECT_EQ(stored().night_mode_start, 1350);
}

TEST_F(RecordPagesTest, PushDelaySteps)
{
    // One tap moves the delay from `before` to `after`, with 60 wrapping to 0. A stored 10 is not
    // one of the steps and stays 10. Language 2 changes the unit from "s" to "c.".
    struct case_t {
        int before, after, language;
        const char *text;
    } cases[] = {{0, 5, 0, "5s"},    {5, 15, 0, "15s"}, {15, 30, 0, "30s"}, {30, 45, 0, "45s"},
                 {45, 60, 0, "60s"}, {60, 0, 0, "0s"},  {10, 10, 0, "10s"}, {45, 60, 2, "60c."}};
    u().push_enable = 1;
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.before);
        u().push_delay = (uint8_t)c.before;
        u().language = (uint8_t)c.language;
        layout_switch(&layout_vamo_push_delay);
        click_row("Push Delay Time");
        EXPECT_EQ(label_text(child(screen_obj(PUSH_DELAY_CONT_ID), PUSH_DELAY_LABEL_ID)), c.text);
        blank_screen();
        EXPECT_EQ(stored().push_delay, c.after);
    }
    // The larger steps survive a restart of the record.
    u().push_delay = 45;
    user_data_save();
    // Memory is cleared after the save, so the 45 found after user_data_init() can only have come
    // from the stored record.
    u().push_delay = 0;
    ASSERT_EQ(user_data_init(), 1);
    EXPECT_EQ(u().push_delay, 45);
    // The switch only shows or hides the row.
    layout_switch(&layout_vamo_push_delay);
    click_row("Vamo Push Delay Enable");
    EXPECT_TRUE(lv_obj_get_hidden(screen_obj(PUSH_DELAY_CONT_ID)));
    EXPECT_EQ(stored().push_enable, 0);
}

}  // namespace
