// The Volume, volume-levels and User Ringtone pages.
#include "board/sdcard.h"
#include "language.h"
#include "layout_default.h"
#include "layout_setting.h"
#include "layout_setting_volume.h"
#include "media_store.h"
#include "pages_env.h"

namespace {

// Drives the sound settings pages with simulated clicks and checks the outcome on screen and in
// the saved settings. The usual path is to put start values into the live record u(), open the
// page with layout_switch, click, and compare the shown text. stored() then gives the saved value,
// often only after blank_screen() has taken the page away, so saving on leaving is enough there.
// The user ringtone tests first set up the SD card, because that page depends on its ring files.
class VolumePagesTest : public PagesTest {};

// A step adds one below 12 and gives 1 from 12 upwards: 3 becomes 4, while 12 and 13 both become
// 1. Tones count from 1, so the name carries the stored number itself.
TEST_F(VolumePagesTest, RingRowsStepThroughTwelveTones)
{
    struct case_t {
        const char *row;
        int32_t user_data_t::*field;
        uint32_t value_id;
        int before, after;
        const char *text;
    } cases[] = {
        {"Door2 Ring", &user_data_t::door2_ring_index, 3, 12, 1, "Ring1"},
        {"Door1 Ring", &user_data_t::door1_ring_index, 2, 3, 4, "Ring4"},
        {"Intercom Ring", &user_data_t::intercom_ring_index, 4, 12, 1, "Ring1"},
        // An index outside the table shows no name; a step still leads back into the table.
        {"Door1 Ring", &user_data_t::door1_ring_index, 2, 0, 1, "Ring1"},
        // Above the table too: 13 and 14 are the unlock and alarm tones, never a door's ring.
        {"Door2 Ring", &user_data_t::door2_ring_index, 3, 13, 1, "Ring1"},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + c.text);
        u().*c.field = c.before;
        layout_switch(&layout_setting_volume);
        click_row(c.row);
        EXPECT_EQ(value_str(screen_obj(c.value_id)), c.text);
        blank_screen();
        EXPECT_EQ(stored().*c.field, c.after);
    }
}

// The times form a ring: 5, 10, 20, 30, 45, 60 and back to 5. A value that is not one of them,
// such as 7, is shown as it is and a click leaves it alone. The last case repeats 30 to 45 in
// language 2, where only the unit's text differs.
TEST_F(VolumePagesTest, RingTimeSteps)
{
    struct case_t {
        int before, after, language;
        const char *text;
    } cases[] = {{5, 10, 0, "10s"}, {10, 20, 0, "20s"}, {20, 30, 0, "30s"}, {30, 45, 0, "45s"},
                 {45, 60, 0, "60s"}, {60, 5, 0, "5s"},  {7, 7, 0, "7s"},    {2, 2, 0, "2s"},
                 {30, 45, 2, "45c."}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.before);
        u().ring_time = c.before;
        u().language = (uint8_t)c.language;
        layout_switch(&layout_setting_volume);
        click_row("Ring Time");
        EXPECT_EQ(value_str(screen_obj(VOLUME_RING_TIME_VALUE_ID)), c.text);
        blank_screen();
        EXPECT_EQ(stored().ring_time, c.after);
    }
}

TEST_F(VolumePagesTest, TouchToneSwitchFlipsAndIsStored)
{
    u().touch_tone_enable = 1;
    layout_switch(&layout_setting_volume);
    click_row("Touch Tone");
    // Read with the page still open, so the click itself has to save.
    EXPECT_EQ(stored().touch_tone_enable, 0);
    click_row("Touch Tone");
    EXPECT_EQ(stored().touch_tone_enable, 1);
}

TEST_F(VolumePagesTest, LevelButtonsStayWithinZeroToFour)
{
    struct case_t {
        int32_t user_data_t::*field;
        uint32_t bar, label;
        int before, delta, after;
    } cases[] = {
        {&user_data_t::ring_volume, VOLUME_RING_BAR_ID, VOLUME_RING_LABEL_ID, 1, -1, 0},
        {&user_data_t::ring_volume, VOLUME_RING_BAR_ID, VOLUME_RING_LABEL_ID, 0, -1, 0},
        {&user_data_t::ring_volume, VOLUME_RING_BAR_ID, VOLUME_RING_LABEL_ID, 4, 1, 4},
        {&user_data_t::talk_volume, VOLUME_TALK_BAR_ID, VOLUME_TALK_LABEL_ID, 2, 1, 3},
        {&user_data_t::intercom_ring_volume, VOLUME_INTERCOM_RING_BAR_ID, VOLUME_INTERCOM_RING_LABEL_ID, 3, 1, 4},
        {&user_data_t::intercom_talk_volume, VOLUME_INTERCOM_TALK_BAR_ID, VOLUME_INTERCOM_TALK_LABEL_ID, 1, -1, 0},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.bar * 100 + c.before * 10 + c.delta);
        u().*c.field = c.before;
        // Saved before the click so that the record on store starts at the same level. At the
        // limits, 0 with minus and 4 with plus, the level does not move, and the check below then
        // holds whether or not the page writes.
        user_data_save();
        layout_switch(&layout_setting_volume_vol);
        lv_obj_t *bar = screen_obj(c.bar);
        ASSERT_NE(bar, nullptr);
        // The press point follows the drawn bar: for plus it is x2 + 48, the 18 px gap and half
        // the button's width.
        lv_area_t a = coords(bar);
        // Minus and plus sit 18 px outside the bar's ends, 60 px wide.
        int x = c.delta < 0 ? a.x1 - 18 - 30 : a.x2 + 18 + 30;
        click(x, (a.y1 + a.y2) / 2);
        EXPECT_EQ(lv_bar_get_value(bar), c.after);
        EXPECT_EQ(label_text(screen_obj(c.label)), std::to_string(c.after));
        blank_screen();
        EXPECT_EQ(stored().*c.field, c.after);
    }
}

// Calls the button handlers directly, with no object, so they must work from the settings alone.
// Up at level 4 stays at 4 and still prints; down then prints 3.
TEST_F(VolumePagesTest, IntercomRingLevelIsPrinted)
{
    u().intercom_ring_volume = 4;
    layout_switch(&layout_setting_volume_vol);
    std::string out = console_of([] { setting_volume_vol_inter_tone_volume_bar_right_up(nullptr, 0, 0); });
    EXPECT_NE(out.find("ring volume:4"), std::string::npos);
    out = console_of([] { setting_volume_vol_inter_tone_volume_bar_left_up(nullptr, 0, 0); });
    EXPECT_NE(out.find("ring volume:3"), std::string::npos);
}

TEST_F(VolumePagesTest, MelodySwitchFlips)
{
    u().melody_enable = 0;
    // With 0 saved first, the 1 read at the end can only come from the page.
    user_data_save();
    layout_switch(&layout_setting_volume_vol);
    click_row("Call panel’s melody");
    EXPECT_EQ(u().melody_enable, 1);
    blank_screen();
    EXPECT_EQ(stored().melody_enable, 1);
}

class UserRingTest : public PagesTest {
protected:
    // A card with count ring files, mounted and scanned.
    void card_with_rings(int count)
    {
        media_file_list_load();
        board_sdcard_insert();
        for (int i = 0; i < count; i++)
            board_write_file("/.board/sdcard/slot/ring/ring" + std::to_string(i) + ".mp3", "data");
        // The files are written before this poll, since the count checked below must already
        // include them.
        media_file_task_poll();
        ASSERT_EQ(sdcard_mounted(), 1);
        // Starts at -1 so that an untouched total cannot pass for an empty list.
        int total = -1;
        media_file_count_get(MEDIA_KIND_SD_RING, &total, nullptr);
        ASSERT_EQ(total, count);
    }
    static lv_obj_t *stepper_label(uint32_t id) { return child(screen_obj(USER_RING_CONT_ID), id); }
    // The left arrow of a stepper row sits at x 970 of the container, the right one 100 px further.
    void arrow(int door, bool right)
    {
        lv_area_t a = coords(screen_obj(USER_RING_CONT_ID));
        // Doors count from 0 here: door 0 is pressed 47 px below the container's top, door 1 at
        // 142.
        int y = a.y1 + 95 * door + 29 + 18;
        click(a.x1 + 970 + 10 + (right ? 21 + 100 : 0), y);
    }
};

// The setting is an index from 0 and the label shows it plus one. With three files, right from 2
// gives 0, shown as "1", and left from 0 gives 2 again.
TEST_F(UserRingTest, StepsWrapOverTheRingFiles)
{
    card_with_rings(3);
    u().user_ring_enable = 1;
    u().door1_user_ring = 2;
    layout_switch(&layout_setting_user_ring);
    EXPECT_FALSE(lv_obj_get_hidden(screen_obj(USER_RING_CONT_ID)));
    EXPECT_EQ(label_text(stepper_label(USER_RING_DOOR1_LABEL_ID)), "3");
    arrow(0, true);
    EXPECT_EQ(label_text(stepper_label(USER_RING_DOOR1_LABEL_ID)), "1");
    EXPECT_EQ(stored().door1_user_ring, 0);
    arrow(0, false);
    EXPECT_EQ(label_text(stepper_label(USER_RING_DOOR1_LABEL_ID)), "3");
    EXPECT_EQ(stored().door1_user_ring, 2);
    arrow(1, false);
    // Door 2 was not set above; 2 is what a left step from 0 gives.
    EXPECT_EQ(stored().door2_user_ring, 2);
    blank_screen();
    EXPECT_EQ(stored().user_ring_enable, 1);
}

TEST_F(UserRingTest, EmptyRingListClearsTheSettingOnLeaving)
{
    card_with_rings(0);
    u().user_ring_enable = 1;
    // Not 0, so that an arrow which reset the index would be noticed.
    u().door1_user_ring = 1;
    layout_switch(&layout_setting_user_ring);
    EXPECT_EQ(label_text(stepper_label(USER_RING_DOOR1_LABEL_ID)), "0");
    arrow(0, true);  // nothing to step through
    EXPECT_EQ(u().door1_user_ring, 1);
    blank_screen();
    EXPECT_EQ(stored().user_ring_enable, 0);
}

TEST_F(UserRingTest, WithoutCardTheSwitchShowsOffAndTellsWhy)
{
    media_file_task_poll();  // the store sees the empty slot
    ASSERT_EQ(sdcard_mounted(), 0);
    u().user_ring_enable = 1;
    layout_switch(&layout_setting_user_ring);
    // The steppers stay hidden although the setting is 1: the page goes by the card as well.
    EXPECT_TRUE(lv_obj_get_hidden(screen_obj(USER_RING_CONT_ID)));
    lv_obj_t *sw = row("User Ringtone Enable");
    ASSERT_NE(sw, nullptr);
    EXPECT_FALSE(lv_switch_get_state(sw));
    EXPECT_EQ(u().user_ring_enable, 1);
    click(400, 95 + 47);
    EXPECT_TRUE(text_shown("SD card not found"));
    // Neither opening the page nor the click may clear the user's choice.
    EXPECT_EQ(u().user_ring_enable, 1);
}

}  // namespace

namespace {

// The volume-levels page as it is drawn, for the screenshots folder (volume_levels_en.png in the
// build folder).
TEST_F(VolumePagesTest, VolumeLevelsScreenshot)
{
    // Four different levels, so that a bar showing another one's field stands out in the picture.
    u().ring_volume = 3;
    u().talk_volume = 2;
    u().intercom_ring_volume = 4;
    u().intercom_talk_volume = 1;
    u().melody_enable = 1;
    layout_switch(&layout_setting_volume_vol);
    gui_harness_run(500);
    ASSERT_TRUE(gui_harness_refresh());
    ASSERT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/volume_levels_en.png"));
}

}  // namespace
