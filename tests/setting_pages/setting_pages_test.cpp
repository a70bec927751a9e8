// The general settings pages driven by touches: every stepper, choice and confirmation as a
// table, the settings record read back from its file after the page is left.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_gpio.h"
#include "language.h"
#include "layout_close.h"
#include "layout_home.h"
#include "layout_security.h"
#include "layout_setting.h"
#include "security_env.h"
#include "setting_kit.h"
#include "standby.h"
#include "vamo_api_double.h"
#include "file_writer.h"

namespace {

class SettingPagesTest : public PasswordPageTest {
protected:
    void SetUp() override
    {
        PasswordPageTest::SetUp();
        // Clears the calls noted so far, so the factory reset test finds its cloud call among its
        // own and not among those of an earlier test.
        vamo_api_double_reset();
        // Unit 0 is the master, whose pages show the most rows, and language 0 gives the English
        // titles by which many tests find their rows.
        u().unit_id = 0;
        u().language = 0;
        ASSERT_EQ(user_data_save(), 1);
    }
    // The record as stored, after leaving the page for a blank screen.
    user_data_t stored_after_leaving()
    {
        // Some pages write on leaving, such as the wallpaper items and the loop playback window,
        // so the file is read after the page has gone.
        blank_screen();
        return stored();
    }
    // Reads the file and not the record in memory, so a change that was never saved is noticed.
    // The checks are EXPECT and not ASSERT because the method returns a value. If the size is
    // wrong, a zeroed record comes back.
    static user_data_t stored()
    {
        user_data_t saved{};
        std::string file;
        file_writer_sync();  // the saves so far are on the medium
        EXPECT_TRUE(board_read_file(USER_DATA_PATH, file));
        EXPECT_EQ(file.size(), sizeof saved);
        if (file.size() == sizeof saved)
            std::memcpy(&saved, file.data(), sizeof saved);
        return saved;
    }
    static void tap(int x, int y) { click(x, y); }
    static std::string value_of(lv_obj_t *obj) { return obj ? value_str(obj) : "<missing>"; }
    // A missing checkbox counts as not checked, so the caller gets a failed expectation and not a
    // null access.
    static bool checked(lv_obj_t *cb) { return cb && lv_checkbox_is_checked(cb); }
    static lv_obj_t *etc_child(uint32_t id)
    {
        lv_obj_t *page = screen_obj(SETTING_ETC_PAGE_ID);
        // The rows hang on the page's scrolling part, not on the page object itself, so the id is
        // searched there.
        return page ? lv_obj_get_child_form_id(lv_page_get_scrl(page), id) : nullptr;
    }
    // The row of the Others page whose title is the text (nullptr when not shown).
    static lv_obj_t *etc_row(const char *title)
    {
        lv_obj_t *page = screen_obj(SETTING_ETC_PAGE_ID);
        if (!page)
            return nullptr;
        // Titles must match in full. The first child whose text is equal wins.
        for (lv_obj_t *c : children(lv_page_get_scrl(page)))
            if (value_str(c) == title)
                return c;
        return nullptr;
    }
    static std::vector<std::string> etc_titles()
    {
        std::vector<std::string> out;
        // Clickable children with a text are taken as rows. Plain labels and untitled objects are
        // skipped, and the order of the list is kept for the comparison.
        for (lv_obj_t *c : children(lv_page_get_scrl(screen_obj(SETTING_ETC_PAGE_ID))))
            if (lv_obj_get_click(c) && !value_str(c).empty())
                out.push_back(value_str(c));
        return out;
    }
    // Without animation the page is at its final position at once, so coordinates read afterwards
    // are the ones to touch.
    static void scroll_to(lv_obj_t *obj) { lv_page_focus(screen_obj(SETTING_ETC_PAGE_ID), obj, LV_ANIM_OFF); }
};

// ---- menu ------------------------------------------------------------------------------------

TEST_F(SettingPagesTest, MenuLeadsToTheGeneralPagesAndKeepsWiFiForTheMaster)
{
    struct {
        int unit;
        int entries;
    } cases[] = {{0, 7}, {1, 6}};
    for (auto c : cases) {
        u().unit_id = (uint8_t)c.unit;
        layout_switch(&layout_setting_datetime);
        int menu = 0;
        // Menu entries carry no id known here, so they are counted by their place and size: at the
        // left edge, 280 by 95 px.
        for (lv_obj_t *obj : children())
            if (coords(obj).x1 == 0 && lv_obj_get_width(obj) == 280 && lv_obj_get_height(obj) == 95)
                menu++;
        EXPECT_EQ(menu, c.entries) << "unit " << c.unit;
        EXPECT_EQ(text_shown("Wi-Fi"), c.unit == 0);
    }
    u().unit_id = 0;
    // Menu entries by their text: each opens its page; the selected one does nothing.
    struct {
        const char *entry;
        const layout_t *page;
    } walk[] = {{"Display", &layout_setting_display}, {"Others", &layout_setting_etc},
                {"Date&Time", &layout_setting_datetime}, {"Date&Time", &layout_setting_datetime}};
    layout_switch(&layout_setting_datetime);
    // The last two steps both ask for Date&Time. The first opens it, and the second touches the
    // entry already selected and must stay on the page.
    for (auto w : walk) {
        // The entry is looked up on the page now showing, because each step may have changed the
        // page and with it the menu's objects.
        lv_obj_t *entry = nullptr;
        for (lv_obj_t *obj : children())
            if (coords(obj).x1 == 0 && lv_obj_get_width(obj) == 280 && value_str(obj) == w.entry)
                entry = obj;
        ASSERT_NE(entry, nullptr) << w.entry;
        click_obj(entry);
        EXPECT_EQ(cur_layout_get(), w.page) << w.entry;
    }
}

TEST_F(SettingPagesTest, MenuScreenshot)
{
    struct {
        const layout_t *page;
        const char *file;
    } shots[] = {{&layout_setting_etc, "setting_menu_en.png"}, {&layout_setting_display, "setting_display_en.png"}};
    for (auto s : shots) {
        layout_switch(s.page);
        gui_harness_run(500);
        ASSERT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/" + s.file));
        // The menu's texts are drawn: some pixel of the first entry's text is near white.
        bool lit = false;
        // Samples every second pixel of the first entry and stops at the first hit. The mask
        // 0xF0F0F0 asks for at least 240 in each colour channel, so 0xF5F5F5 counts and 0xE0FFFF
        // does not.
        for (int y = 100; y < 180 && !lit; y += 2)
            for (int x = 40; x < 260 && !lit; x += 2)
                lit = (gui_harness_pixel(x, y) & 0xF0F0F0) == 0xF0F0F0;
        EXPECT_TRUE(lit) << s.file;
    }
}

// ---- date and time ---------------------------------------------------------------------------

TEST_F(SettingPagesTest, DateTimeSyncOnlyOnTheMasterAndSystemTimeOpens)
{
    for (int unit : {0, 2}) {
        u().unit_id = (uint8_t)unit;
        layout_switch(&layout_setting_datetime);
        EXPECT_TRUE(text_shown("System Time"));
        EXPECT_EQ(text_shown("Sync time"), unit == 0) << unit;
    }
    // Row 0 is touched 47 px below its top. The page is still the one opened for unit 2, so System
    // Time opens on an extension unit too.
    tap(SETTING_ROW_X + 400, setting_row_y(0) + 47);
    EXPECT_EQ(cur_layout_get(), &layout_setting_system_time);
}

// ---- display ---------------------------------------------------------------------------------

TEST_F(SettingPagesTest, VideoFormatRowsStepAndWrapPerInput)
{
    // Door 1 ends at format 6 and wraps to 0, while the other inputs go on to 7, which is OFF.
    // Values out of range, such as 9 or -1, step to 0.
    struct {
        int row;       // 0 door 1 .. 3 CCTV 2
        int32_t from;
        int32_t to;
        const char *name;
    } cases[] = {
        {0, 0, 1, "CVBS-PAL"}, {0, 5, 6, "AHD-1080P-30FPS"}, {0, 6, 0, "Auto"}, {0, 9, 0, "Auto"},
        {1, 6, 7, "OFF"},      {1, 7, 0, "Auto"},            {2, 7, 0, "Auto"}, {3, 2, 3, "AHD-720P-25FPS"},
        {3, -1, 0, "Auto"},
    };
    for (auto c : cases) {
        // The array lets the row number pick the record field. The same number gives the row on
        // the page (3 + row) and the id of its value object (5 + row).
        int32_t *fields[] = {&u().door1_video_format, &u().door2_video_format, &u().cctv1_video_format,
                             &u().cctv2_video_format};
        *fields[c.row] = c.from;
        layout_switch(&layout_setting_display);
        tap(SETTING_ROW_X + 200, setting_row_y(3 + c.row) + 47);
        EXPECT_EQ(value_of(screen_obj(5 + (uint32_t)c.row)), c.name) << c.row << " from " << c.from;
        user_data_t s = stored_after_leaving();
        int32_t saved[] = {s.door1_video_format, s.door2_video_format, s.cctv1_video_format, s.cctv2_video_format};
        // Checks the number in the file besides the name on the screen, since 6, 7, 9 and -1 can
        // all lead to the same "Auto".
        EXPECT_EQ(saved[c.row], c.to) << c.row << " from " << c.from;
    }
}

TEST_F(SettingPagesTest, VideoFormatNamesInRussianAndWithoutValueObject)
{
    u().language = 2;
    // One tap takes door 2 from 6 to 7, the OFF step, shown here by its Russian name.
    u().door2_video_format = 6;
    layout_switch(&layout_setting_display);
    tap(SETTING_ROW_X + 200, setting_row_y(4) + 47);
    EXPECT_EQ(value_of(screen_obj(6)), "Выкл.");
    // Without its value object a format row changes nothing.
    lv_obj_del(screen_obj(6));
    std::string out = console_of([] { tap(SETTING_ROW_X + 200, setting_row_y(4) + 47); });
    EXPECT_NE(out.find("find label[6] failed"), std::string::npos);
    // The first tap had already stored 7. If the second had stepped in spite of the missing
    // object, the file would hold 0.
    EXPECT_EQ(stored_after_leaving().door2_video_format, 7);
}

TEST_F(SettingPagesTest, BrightnessSliderSavesEveryChange)
{
    u().brightness = 40;
    layout_switch(&layout_setting_display);
    lv_obj_t *slider = screen_obj(2);
    ASSERT_NE(slider, nullptr);
    EXPECT_STREQ(lv_label_get_text(screen_obj(3)), "40");
    for (int v : {7, 100, 0}) {
        lv_slider_set_value(slider, (int16_t)v, LV_ANIM_OFF);
        // Setting a slider's value from code sends no event in LVGL, so the event a finger would
        // cause is sent by hand.
        lv_event_send(slider, LV_EVENT_VALUE_CHANGED, nullptr);
        char want[8];
        // The label has at least two digits: 7 reads "07", 0 reads "00" and 100 stays "100".
        snprintf(want, sizeof want, "%02d", v);
        EXPECT_STREQ(lv_label_get_text(screen_obj(3)), want);
        // The page is still open here, so the level must be written with each change and not only
        // on leaving.
        EXPECT_EQ(stored().brightness, v);
    }
}

// The slider dragged with a finger: the label, the stored level and the backlight's PWM duty
// cycle follow (65536 ns period; 5000 ns at level 0 up to the whole period at 100).
TEST_F(SettingPagesTest, BrightnessSliderDraggedSetsTheBacklight)
{
    constexpr int BACKLIGHT_CHIP = 2;
    u().brightness = 40;
    layout_switch(&layout_setting_display);
    lv_obj_t *slider = screen_obj(2);
    ASSERT_NE(slider, nullptr);
    lv_area_t a;
    lv_obj_get_coords(slider, &a);
    int y = (a.y1 + a.y2) / 2;
    // Each drag ends 40 px beyond the slider's edge, so the level must stop at 100 or 0 and not
    // run past it.
    struct {
        int to_x;
        int level;
        long duty;
    } const drags[] = {{a.x2 + 40, 100, 65536}, {a.x1 - 40, 0, 5000}};
    int from_x = (a.x1 + a.x2) / 2;
    for (const auto &d : drags) {
        SCOPED_TRACE(d.level);
        gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
        gui_harness_drag(from_x, y, d.to_x, y, 400);
        gui_harness_run(100);
        EXPECT_EQ(lv_slider_get_value(slider), d.level);
        EXPECT_EQ(stored().brightness, d.level);
        EXPECT_EQ(board_pwm_get(BACKLIGHT_CHIP, 0, "period"), 65536);
        EXPECT_EQ(board_pwm_get(BACKLIGHT_CHIP, 0, "duty_cycle"), d.duty);
        // The next drag has to start on the slider where the last one left it: 4 px inside the
        // right end after the drag to 100, 4 px inside the left end after one to 0.
        from_x = d.to_x < a.x1 ? a.x1 + 4 : a.x2 - 4;
    }
}

TEST_F(SettingPagesTest, DisplayRowsOpenStandbyAndCleaning)
{
    layout_switch(&layout_setting_display);
    tap(SETTING_ROW_X + 200, setting_row_y(0) + 47);
    EXPECT_EQ(cur_layout_get(), &layout_setting_frame);
    tap(1225, 50);  // back
    EXPECT_EQ(cur_layout_get(), &layout_setting_display);
    tap(SETTING_ROW_X + 200, setting_row_y(1) + 47);
    EXPECT_EQ(cur_layout_get(), &layout_cleaning);
}

// ---- standby mode ----------------------------------------------------------------------------

TEST_F(SettingPagesTest, StandbyTimeCyclesAndTakesEffectAtOnce)
{
    u().standby_time_level = 0;
    layout_switch(&layout_setting_frame);
    // Levels run 1, 2, 3 and back to 0. The text, the timeout in force and the stored level are
    // checked after each tap, all with the page still open.
    struct {
        const char *text;
        int level;
        int timeout_ms;
    } steps[] = {{"120s", 1, 120000}, {"200s", 2, 200000}, {"300s", 3, 300000}, {"60s", 0, 60000}};
    EXPECT_EQ(value_of(screen_obj(4)), "60s");
    for (auto s : steps) {
        tap(600, 147);
        EXPECT_EQ(value_of(screen_obj(4)), s.text);
        // Called with -1, the function serves as a query here: it returns the timeout in force, in
        // milliseconds, and the stored level checked next is the one the tap chose.
        EXPECT_EQ(standby_time_level_set(-1), s.timeout_ms);
        EXPECT_EQ(stored().standby_time_level, s.level);
    }
    // A stored level outside 0..3 shows 60 s and steps to level 0.
    u().standby_time_level = 7;
    layout_switch(&layout_setting_frame);
    EXPECT_EQ(value_of(screen_obj(4)), "60s");
    tap(600, 147);
    // From 7 the step goes to 0, not to 8 or to level 1, although the page already showed the text
    // of level 0.
    EXPECT_EQ(stored_after_leaving().standby_time_level, 0);
}

TEST_F(SettingPagesTest, LcdOffHidesNightModeWallpaperShowsIt)
{
    u().standby_wallpaper = 0;
    layout_switch(&layout_setting_frame);
    EXPECT_TRUE(lv_obj_get_hidden(screen_obj(3)));
    // The y value only tells which checkbox to touch: 236 is LCD off, object 1, and 331 the
    // wallpaper, object 2. The repeated 331 checks that a second tap does not clear the choice.
    struct {
        int y;
        int wallpaper;
    } picks[] = {{331, 1}, {331, 1}, {236, 0}, {331, 1}};
    for (auto p : picks) {
        click_obj(screen_obj(p.y == 236 ? 1 : 2));
        EXPECT_EQ(checked(screen_obj(1)), p.wallpaper == 0);
        EXPECT_EQ(checked(screen_obj(2)), p.wallpaper == 1);
        // Object 3 holds the Night Mode row, which is offered only while the wallpaper is chosen.
        EXPECT_EQ(lv_obj_get_hidden(screen_obj(3)), p.wallpaper == 0);
        EXPECT_EQ(stored().standby_wallpaper, p.wallpaper);
    }
    click_obj(lv_obj_get_child(screen_obj(3), nullptr));  // the Night Mode row
    EXPECT_EQ(cur_layout_get(), &layout_setting_night_mode);
    EXPECT_EQ(stored().standby_wallpaper, 1);
}

// ---- others ----------------------------------------------------------------------------------

TEST_F(SettingPagesTest, UnlockTimeSteps)
{
    // Steps of 1 up to 15, then steps of 5 up to 60, then back to 1. Values outside 1 to 60, such
    // as 0, 61 or 255, also lead to 1.
    struct {
        int from, to;
    } cases[] = {{1, 2}, {14, 15}, {15, 20}, {55, 60}, {60, 1}, {61, 1}, {0, 1}, {255, 1}};
    for (auto c : cases)
        EXPECT_EQ(setting_unlock_time_next(c.from), c.to) << c.from;
    struct {
        int door;
        int from;
        const char *label;
        int language;
    } rows[] = {{1, 14, "15s", 0}, {1, 15, "20s", 0}, {2, 55, "60s", 0}, {2, 61, "1s", 0}, {1, 60, "1c.", 2}};
    for (auto r : rows) {
        u().language = (uint8_t)r.language;
        (r.door == 1 ? u().door1_unlock_time : u().door2_unlock_time) = (uint8_t)r.from;
        layout_switch(&layout_setting_etc);
        // The label's id is the door number itself. It is fetched before the tap and read after
        // it, so the same object must have been updated.
        lv_obj_t *label = etc_child((uint32_t)r.door);
        ASSERT_NE(label, nullptr);
        click_obj(etc_row(r.door == 1 ? "Door 1 Unlock Time" : "Door 2 Unlock Time"));
        EXPECT_STREQ(lv_label_get_text(label), r.label) << r.door << " from " << r.from;
        user_data_t s = stored_after_leaving();
        // The stored value is compared with the step function, whose results the table above has
        // already checked number by number.
        EXPECT_EQ(r.door == 1 ? s.door1_unlock_time : s.door2_unlock_time, setting_unlock_time_next(r.from));
    }
}

TEST_F(SettingPagesTest, OthersRowsByUnit)
{
    layout_switch(&layout_setting_etc);
    // Both order and spelling are compared, so the titles are written here letter for letter as
    // the page shows them.
    std::vector<std::string> master = {"Language",        "Extension ID",    "Door 1 Unlock Time",
                                       "Door 2 Unlock Time", "Security Password", "Service Password",
                                       "System Reset",    "Sercurity",       "System",
                                       "Vamo Push Delay", "Door1 Power",     "Door2, Power"};
    EXPECT_EQ(etc_titles(), master);
    // The room shown is the unit number plus one: unit 0 is "Room 1" and unit 3 is "Room 4".
    EXPECT_EQ(value_of(etc_child(SETTING_ETC_EXTENSION_VALUE_ID)), "Room 1");
    u().unit_id = 3;
    layout_switch(&layout_setting_etc);
    std::vector<std::string> extension = {"Language", "Extension ID", "Service Password", "System"};
    EXPECT_EQ(etc_titles(), extension);
    EXPECT_EQ(value_of(etc_child(SETTING_ETC_EXTENSION_VALUE_ID)), "Room 4");
}

TEST_F(SettingPagesTest, OthersRowsOpenTheirPages)
{
    struct {
        const char *row;
        const layout_t *page;
        // -1 marks a row that does not lead to the password page, so the mode is not checked for
        // it.
        int password_mode;
    } cases[] = {
        {"Language", &layout_setting_language, -1},
        {"Extension ID", &layout_setting_intercom, -1},
        {"Security Password", &layout_setting_password, SETTING_PASSWORD_SECURITY},
        {"Service Password", &layout_setting_password, SETTING_PASSWORD_SERVICE},
        {"Sercurity", &layout_security, -1},
        {"System", &layout_system_info, -1},
        {"Vamo Push Delay", &layout_vamo_push_delay, -1},
    };
    for (auto c : cases) {
        // Cleared in each round, so the 1 expected after opening the security page can only come
        // from this tap.
        layout_security_from_setting_set(0);
        layout_switch(&layout_setting_etc);
        lv_obj_t *row = etc_row(c.row);
        ASSERT_NE(row, nullptr) << c.row;
        // The list is longer than the view, so the row is brought into sight before its position
        // is touched.
        scroll_to(row);
        gui_harness_run(50);
        click_obj(row);
        EXPECT_EQ(cur_layout_get(), c.page) << c.row;
        if (c.page == &layout_security) {
            EXPECT_EQ(layout_security_from_setting_get(), 1);
        }
        if (c.password_mode >= 0) {
            EXPECT_EQ(setting_password_mode_get(), c.password_mode) << c.row;
        }
    }
}

// Each door power row toggles from its title, 670 px left of its switch.
TEST_F(SettingPagesTest, DoorPowerSwitches)
{
    layout_switch(&layout_setting_etc);
    // Door 2 is switched on while door 1 is still on, and door 1 goes off first, so a switch that
    // stored the wrong door's mode would be noticed.
    struct {
        int door;
        int on;
    } steps[] = {{1, 1}, {2, 1}, {1, 0}, {2, 0}};
    for (auto s : steps) {
        lv_obj_t *sw = etc_child(SETTING_ETC_POWER_SWITCH_ID + (uint32_t)s.door);
        ASSERT_NE(sw, nullptr);
        scroll_to(sw);
        gui_harness_run(50);
        click_title(sw);
        EXPECT_EQ(lv_switch_get_state(sw), s.on == 1);
        EXPECT_STREQ(lv_label_get_text(etc_child(SETTING_ETC_POWER_LABEL_ID + (uint32_t)s.door)), s.on ? "ON" : "OFF");
        user_data_t st = stored();
        EXPECT_EQ(s.door == 1 ? st.door1_power_mode : st.door2_power_mode, s.on);
    }
}

// A drag that starts on a door power row's title scrolls the page (the whole row is the switch's
// touch area) and leaves the switch as stored, look and label; a tap then still toggles both.
// Each door from on and from off; up from the bottom row the page is already at its end.
TEST_F(SettingPagesTest, DoorPowerRowDraggedScrollsAndKeepsTheStoredState)
{
    // The doors start in opposite states, so the loop covers a drag and a tap from on as well as
    // from off.
    u().door1_power_mode = 1;
    u().door2_power_mode = 0;
    ASSERT_EQ(user_data_save(), 1);
    layout_switch(&layout_setting_etc);
    lv_obj_t *scrl = lv_page_get_scrl(screen_obj(SETTING_ETC_PAGE_ID));
    for (int door : {1, 2}) {
        SCOPED_TRACE(door);
        lv_obj_t *sw = etc_child(SETTING_ETC_POWER_SWITCH_ID + (uint32_t)door);
        lv_obj_t *label = etc_child(SETTING_ETC_POWER_LABEL_ID + (uint32_t)door);
        ASSERT_NE(sw, nullptr);
        ASSERT_NE(label, nullptr);
        // Reads the file on each call, so it follows the tap later in the loop. `was_on` keeps the
        // state from before the drags.
        auto stored_on = [door] {
            user_data_t st = stored();
            return (door == 1 ? st.door1_power_mode : st.door2_power_mode) == 1;
        };
        // Checks the switch value, its drawn state and the label apart, since a cancelled press
        // could leave one of them changed while the others are right.
        auto expect_shown_as_stored = [&] {
            bool on = stored_on();
            EXPECT_EQ(lv_switch_get_state(sw), on);
            EXPECT_EQ((lv_obj_get_state(sw, LV_SWITCH_PART_BG) & LV_STATE_CHECKED) != 0, on);
            EXPECT_STREQ(lv_label_get_text(label), on ? "ON" : "OFF");
        };
        const bool was_on = stored_on();
        // 80 drags the finger down and -200 up. Movement is asserted for the downward drag alone,
        // the stored state for both.
        for (int dy : {80, -200}) {
            SCOPED_TRACE(dy);
            scroll_to(sw);
            gui_harness_run(50);
            // The scrolling part's y grows as the content moves down, so a larger value after the
            // drag means the page really scrolled.
            lv_coord_t before = lv_obj_get_y(scrl);
            drag_title(sw, dy);
            if (dy > 0) {
                EXPECT_GT(lv_obj_get_y(scrl), before) << "the page scrolled back up";
            }
            EXPECT_EQ(stored_on(), was_on);
            expect_shown_as_stored();
        }
        // The drags may have moved the row out of view, so it is brought back before the tap that
        // must toggle it.
        scroll_to(sw);
        gui_harness_run(50);
        click_title(sw);
        EXPECT_EQ(stored_on(), !was_on);
        expect_shown_as_stored();
    }
}

TEST_F(SettingPagesTest, FactoryResetCancelThenConfirmRebootsIntoMasterKeepingLanguage)
{
    // The row shows on the master's page; the record says extension unit, language 5 when
    // the reset is confirmed.
    layout_switch(&layout_setting_etc);
    u().unit_id = 2;
    u().language = 5;
    // A marker value: if the file still held 12 after the reset, the record would not have
    // returned to its defaults.
    u().brightness = 12;
    // One alarm is put in the list, so the count of 0 at the end shows that the reset emptied it.
    ASSERT_EQ(user_alarm_list_add(1, date_time_t{}), 1);
    ASSERT_EQ(user_data_save(), 1);
    lv_obj_t *row = etc_row(language_string_get(91));
    ASSERT_NE(row, nullptr);
    scroll_to(row);
    gui_harness_run(50);
    click_obj(row);
    ASSERT_NE(screen_obj(4), nullptr);
    EXPECT_TRUE(text_shown(language_string_get(97), screen_obj(4)));
    // A second dialog is never stacked: the row is under the dialog's layer anyway.
    std::vector<lv_obj_t *> before = children();
    // The handler is called directly, since a touch at the row would land on the dialog. An
    // unchanged number of screen children shows that no second one was made.
    setting_etc_reset_btn_up(row, LV_EVENT_CLICKED, 0);
    EXPECT_EQ(children().size(), before.size());
    // Cancel (left), then again and Confirm (right).
    lv_obj_t *box = screen_obj(4);
    lv_area_t a = coords(box);
    tap(a.x1 + 100, a.y2 - 45);
    EXPECT_EQ(screen_obj(4), nullptr);
    // Cancel must close the dialog without starting the reset, so no reboot has been noted yet.
    EXPECT_EQ(board_event_count("reboot"), 0);
    click_obj(row);
    // The second dialog is a new object, so its area is read again and not taken from the one that
    // was closed.
    a = coords(screen_obj(4));
    // The reset waits on the board clock before it reboots. With a clock that stands still the tap
    // would not return, so it advances by itself for this one step.
    board_clock_set_auto_advance(true);
    tap(a.x2 - 100, a.y2 - 45);
    board_clock_set_auto_advance(false);
    EXPECT_EQ(board_event_count("reboot"), 1);
    user_data_t s = stored();
    // The record said unit 2 before the reset, so 0 shows that the unit falls back to being the
    // master while the language stays 5.
    EXPECT_EQ(s.unit_id, 0);
    EXPECT_EQ(s.language, 5);
    EXPECT_NE(s.brightness, 12);
    int count = -1;
    ASSERT_EQ(user_alarm_list_count(&count), 1);
    EXPECT_EQ(count, 0);
    std::vector<std::string> calls = vamo_api_double_names();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "vaom_api_data_reset"), calls.end());
}

// ---- intercom --------------------------------------------------------------------------------

TEST_F(SettingPagesTest, RoomChoiceMakesAnExtensionAndLeavingSwitchesWiFiOff)
{
    // Wi-Fi is on from the start, so it can be seen to stay on while rooms are picked and to go
    // off only when the page is left.
    u().wifi_enable = 1;
    u().intercom_enable = 0;
    layout_switch(&layout_setting_intercom);
    lv_obj_t *sw = screen_obj(0);
    ASSERT_NE(sw, nullptr);
    EXPECT_FALSE(lv_obj_get_hidden(sw));
    // The room list starts at 190 px while the intercom switch is shown above it, and moves up to
    // 95 px when the switch is hidden.
    EXPECT_EQ(lv_obj_get_y(screen_obj(93)), 190);
    click_title(sw);
    EXPECT_EQ(stored().intercom_enable, 1);
    // A touch on the lower part of "Room 1" keeps the master a master.
    tap(600, 190 + 85);
    // The touch at y 275 is 85 px below the top of "Room 1", which begins at 190. It must not
    // count for the row below it.
    EXPECT_TRUE(checked(screen_obj(93)));
    EXPECT_FALSE(checked(screen_obj(94)));
    EXPECT_EQ(stored().unit_id, 0);
    // The room number is also the unit number, and its checkbox has the id 93 + room. Picking room
    // 1 twice must leave it chosen, and going back to 0 brings the switch back.
    struct {
        int room;
        int top;
    } picks[] = {{1, 95}, {1, 95}, {0, 190}, {3, 95}};
    for (auto p : picks) {
        click_obj(screen_obj(93 + (uint32_t)p.room));
        for (int a = 0; a < 4; a++)
            EXPECT_EQ(checked(screen_obj(93 + (uint32_t)a)), a == p.room) << p.room;
        EXPECT_EQ(lv_obj_get_hidden(sw), p.room != 0);
        EXPECT_EQ(lv_obj_get_y(screen_obj(93)), p.top);
        EXPECT_EQ(stored().unit_id, p.room);
    }
    // Unit 3 is stored by now, yet Wi-Fi is still on: the switch-off belongs to leaving the page,
    // not to the choice.
    EXPECT_EQ(stored().wifi_enable, 1);
    tap(1225, 50);  // back
    EXPECT_EQ(cur_layout_get(), &layout_setting_etc);
    user_data_t s = stored();
    EXPECT_EQ(s.unit_id, 3);
    EXPECT_EQ(s.wifi_enable, 0);
    // The master leaves Wi-Fi as it is.
    u().unit_id = 0;
    u().wifi_enable = 1;
    ASSERT_EQ(user_data_save(), 1);
    layout_switch(&layout_setting_intercom);
    EXPECT_EQ(stored_after_leaving().wifi_enable, 1);
}

// ---- language --------------------------------------------------------------------------------

TEST_F(SettingPagesTest, LanguageChoiceIsStoredAndRetitlesThePage)
{
    layout_switch(&layout_setting_language);
    lv_obj_t *page = screen_obj(17);
    ASSERT_NE(page, nullptr);
    lv_obj_t *scrl = lv_page_get_scrl(page);
    for (int i = 0; i < LANGUAGE_COLUMN_TOTAL; i++) {
        lv_obj_t *row = lv_obj_get_child_form_id(scrl, (uint32_t)i);
        ASSERT_NE(row, nullptr) << i;
        // The row's id is also its language column, and string 0 of that column is the language's
        // own name, whatever language is current.
        EXPECT_EQ(value_str(row), language_string_get_in(0, i)) << i;
        EXPECT_EQ(checked(row), i == 0);
    }
    // 16 needs the list scrolled. Ending with 0 leaves the current language at its first column
    // again.
    for (int pick : {16, 2, 0}) {
        lv_obj_t *row = lv_obj_get_child_form_id(scrl, (uint32_t)pick);
        lv_page_focus(page, row, LV_ANIM_OFF);
        gui_harness_run(50);
        click_obj(row);
        for (int i = 0; i < LANGUAGE_COLUMN_TOTAL; i++)
            EXPECT_EQ(checked(lv_obj_get_child_form_id(scrl, (uint32_t)i)), i == pick) << pick;
        EXPECT_EQ(language_current_get(), pick);
        // Object 18 shows string 39, which must change to the picked language without the page
        // being opened again.
        EXPECT_EQ(value_of(screen_obj(18)), language_string_get_in(39, pick));
        EXPECT_EQ(stored().language, pick);
    }
    tap(1225, 50);
    EXPECT_EQ(cur_layout_get(), &layout_setting_etc);
}

// A drag from any language row's title scrolls the list and changes no choice: the checked row
// stays the stored language's; a tap still picks.
TEST_F(SettingPagesTest, LanguageRowDraggedKeepsTheStoredChoice)
{
    layout_switch(&layout_setting_language);
    lv_obj_t *page = screen_obj(17);
    ASSERT_NE(page, nullptr);
    lv_obj_t *scrl = lv_page_get_scrl(page);
    // The expected row is taken from the file each time, so one check serves after the drags,
    // which change nothing, and after the tap, which does.
    auto expect_checked_as_stored = [&] {
        int language = stored().language;
        for (int i = 0; i < LANGUAGE_COLUMN_TOTAL; i++)
            EXPECT_EQ(checked(lv_obj_get_child_form_id(scrl, (uint32_t)i)), i == language) << i;
        EXPECT_EQ(language_current_get(), language);
    };
    for (int i = 0; i < LANGUAGE_COLUMN_TOTAL; i++) {
        SCOPED_TRACE(i);
        lv_obj_t *row = lv_obj_get_child_form_id(scrl, (uint32_t)i);
        ASSERT_NE(row, nullptr);
        lv_page_focus(page, row, LV_ANIM_OFF);
        gui_harness_run(50);
        lv_area_t a = coords(row);
        // A row centred at y 600 is dragged up to 400 and one at 200 down to 400, so the finger
        // stays on the screen whatever row is tested.
        drag_title(row, (a.y1 + a.y2) / 2 > 440 ? -200 : 200);  // towards the middle of the screen
        expect_checked_as_stored();
    }
    lv_obj_t *row = lv_obj_get_child_form_id(scrl, 3);
    lv_page_focus(page, row, LV_ANIM_OFF);
    gui_harness_run(50);
    // A plain tap at the same place must still pick language 3, so the drags were not ignored
    // merely because the title takes no touches.
    click_title(row);
    EXPECT_EQ(stored().language, 3);
    expect_checked_as_stored();
}

// The Language page with the board image's table, in the Arabic and the Korean column: every
// language by its own name, right-to-left names joined and in visual order (PNGs in the build
// folder: setting_language_<language>.png).
TEST_F(SettingPagesTest, LanguagePageScreenshotWithTheImageTable)
{
    board_mkdirs("/app/app");
    std::filesystem::copy_file(std::string(MONITOR_BINARY_DIR) + "/image/app/app/language.xls",
                               board_path("/app/app/language.xls"));
    // Loading the table may print to the console. The output is captured and dropped to keep it
    // out of the test log.
    testing::internal::CaptureStdout();
    ASSERT_EQ(init_language_xls_info(), 1);
    testing::internal::GetCapturedStdout();
    for (auto [column, name] : {std::pair{12, "ar"}, std::pair{1, "ko"}}) {
        u().language = (uint8_t)column;
        // The record and the current language are set separately, and both must name the column
        // before the page is built.
        language_current_set(column);
        layout_switch(&layout_setting_language);
        lv_obj_t *page = screen_obj(17);
        ASSERT_NE(page, nullptr);
        // The right-to-left names (Arabic, Persian, Hebrew) in view.
        lv_page_focus(page, lv_obj_get_child_form_id(lv_page_get_scrl(page), 14), LV_ANIM_OFF);
        gui_harness_run(500);
        ASSERT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/setting_language_" + name + ".png"));
    }
    language_current_set(0);
    // The copied table goes before the next init_language_xls_info(), otherwise that call would
    // find it and load it again.
    std::filesystem::remove(board_path("/app/app/language.xls"));
    testing::internal::CaptureStdout();
    init_language_xls_info();  // back to the built-in table for the tests that follow
    testing::internal::GetCapturedStdout();
}

// ---- pages no screen opens -------------------------------------------------------------------

TEST_F(SettingPagesTest, WallpaperItemsStoredOnLeavingKeepingOtherBits)
{
    // Time is bit 0 and calendar bit 1, and a tap flips its bit: 3 with both tapped gives 0, 0x10
    // with the calendar gives 0x12. Bit 0x10 belongs to neither row and must survive.
    struct {
        int32_t before;
        bool tap_time, tap_calendar;
        int32_t after;
    } cases[] = {{0, true, false, 1}, {3, true, true, 0}, {0x10, false, true, 0x12}, {0x11, false, false, 0x11}};
    for (auto c : cases) {
        u().wallpaper_items = c.before;
        layout_switch(&layout_setting_frame_list);
        if (c.tap_time)
            click_obj(screen_obj(1));
        if (c.tap_calendar)
            click_obj(screen_obj(2));
        // The taps take effect in the file on leaving, so the value is read after the page has
        // gone.
        EXPECT_EQ(stored_after_leaving().wallpaper_items, c.after) << c.before;
    }
}

TEST_F(SettingPagesTest, LoopPlaybackWindowStoredOnlyAfterARollerTurned)
{
    u().loop_playback_mode = 0;
    // Times are minutes of the day: 08:30 is 510 and 22:05 is 1325.
    u().loop_playback_start = 8 * 60 + 30;
    u().loop_playback_end = 22 * 60 + 5;
    layout_switch(&layout_setting_frame_time);
    lv_obj_t *cont = screen_obj(3);
    ASSERT_NE(cont, nullptr);
    EXPECT_TRUE(lv_obj_get_hidden(cont));
    click_obj(screen_obj(2));
    EXPECT_FALSE(lv_obj_get_hidden(cont));
    // The mode is in the file while the page is still open, so the switch does not wait for a
    // roller turn.
    EXPECT_EQ(stored().loop_playback_mode, 1);
    char text[8];
    lv_roller_get_selected_str(lv_obj_get_child_form_id(cont, 4), text, sizeof text);
    // Child 4 is the start hour: 510 / 60 gives 8, shown with two digits.
    EXPECT_STREQ(text, "08");
    // Left untouched: nothing is stored.
    u().loop_playback_start = 0;
    // Memory was set to 0 behind the page's back, so saving the record on leaving would put 0 in
    // the file. The 510 still there shows that it was not saved.
    EXPECT_EQ(stored_after_leaving().loop_playback_start, 8 * 60 + 30);
    // Memory gets 08:30 back before the page is opened again, since the rollers start from it.
    u().loop_playback_start = 8 * 60 + 30;
    layout_switch(&layout_setting_frame_time);
    // The page was left and opened anew, so its container is looked up again and the old pointer
    // is not used.
    cont = screen_obj(3);
    lv_obj_t *end_minute = lv_obj_get_child_form_id(cont, 7);
    // The index counts from the top of a falling list: 59 - 45 = 14 selects minute 45.
    lv_roller_set_selected(end_minute, (uint16_t)(59 - 45), LV_ANIM_OFF);  // options run 59 down to 0
    // Selecting from code does not count as a turn. The event does, and makes the page store the
    // window on leaving.
    lv_event_send(end_minute, LV_EVENT_VALUE_CHANGED, nullptr);
    user_data_t s = stored_after_leaving();
    EXPECT_EQ(s.loop_playback_start, 8 * 60 + 30);
    // The end hour was not touched, so 22:05 becomes 22:45, which is 1365, and the start stays at
    // 510.
    EXPECT_EQ(s.loop_playback_end, 22 * 60 + 45);
}

} // namespace
