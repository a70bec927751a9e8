// The system time page: rollers preset from the board's clock; the clock (system and real-time)
// is set from the rollers only when the page is left after one was turned; back by origin.
#include "board/board.h"
#include "layout_calendar.h"
#include "layout_setting.h"
#include "layout_setting_system_time.h"
#include "action_pages_env.h"

namespace {

class SystemTimeTest : public PasswordPageTest {
protected:
    static lv_obj_t *roller(uint32_t id)
    {
        return lv_obj_get_child_form_id(screen_obj(SYSTEM_TIME_CONT_ID), id);
    }
    static void open(int from)
    {
        setting_system_time_from_set(from);
        layout_switch(&layout_setting_system_time);
    }
    static void back()
    {
        gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
        gui_harness_click(1200 + 25, 25 + 25);
        gui_harness_run(60);
    }
};

TEST_F(SystemTimeTest, RollersShowTheBoardClock)
{
    board_wall_set(utc_epoch(2026, 7, 4, 9, 5, 30));
    open(SETTING_SYSTEM_TIME_FROM_DATETIME);
    const struct {
        uint32_t id;
        const char *text;
    } want[] = {{SYSTEM_TIME_YEAR_ID, "2026"}, {SYSTEM_TIME_MONTH_ID, "07"}, {SYSTEM_TIME_DAY_ID, "04"},
                {SYSTEM_TIME_HOUR_ID, "09"},   {SYSTEM_TIME_MINUTE_ID, "05"}, {SYSTEM_TIME_SECOND_ID, "30"}};
    for (const auto &w : want)
        EXPECT_EQ(roller_text(roller(w.id)), w.text) << w.id;
    EXPECT_EQ(lv_roller_get_option_cnt(roller(SYSTEM_TIME_YEAR_ID)), 17);
}

TEST_F(SystemTimeTest, LeavingSetsTheBoardClockOnlyAfterATurn)
{
    manual_clock();
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, const char *>> turns;
        int64_t want;  // the board's clock after leaving
    } const cases[] = {
        {"untouched", {}, utc_epoch(2026, 7, 4, 9, 5, 30)},
        {"year and hour", {{SYSTEM_TIME_YEAR_ID, "2030"}, {SYSTEM_TIME_HOUR_ID, "23"}},
         utc_epoch(2030, 7, 4, 23, 5, 30)},
        {"every roller",
         {{SYSTEM_TIME_YEAR_ID, "2021"}, {SYSTEM_TIME_MONTH_ID, "12"}, {SYSTEM_TIME_DAY_ID, "31"},
          {SYSTEM_TIME_HOUR_ID, "00"}, {SYSTEM_TIME_MINUTE_ID, "59"}, {SYSTEM_TIME_SECOND_ID, "01"}},
         utc_epoch(2021, 12, 31, 0, 59, 1)},
        // A day the month does not have is its last day, never a day of the next month.
        {"31 February", {{SYSTEM_TIME_MONTH_ID, "02"}, {SYSTEM_TIME_DAY_ID, "31"}}, utc_epoch(2026, 2, 28, 9, 5, 30)},
        {"30 February of a leap year", {{SYSTEM_TIME_YEAR_ID, "2028"}, {SYSTEM_TIME_MONTH_ID, "02"}, {SYSTEM_TIME_DAY_ID, "30"}},
         utc_epoch(2028, 2, 29, 9, 5, 30)},
        {"31 April", {{SYSTEM_TIME_MONTH_ID, "04"}, {SYSTEM_TIME_DAY_ID, "31"}}, utc_epoch(2026, 4, 30, 9, 5, 30)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        board_wall_set(utc_epoch(2026, 7, 4, 9, 5, 30));
        board_rtc_set(0);
        board_cmd_log_clear();
        open(SETTING_SYSTEM_TIME_FROM_DATETIME);
        for (auto [id, text] : c.turns)
            ASSERT_TRUE(roller_turn_to(roller(id), text));
        back();
        EXPECT_EQ(cur_layout_get(), &layout_setting_datetime);
        // The manual clock stood still meanwhile: the board's wall clock is what was set.
        EXPECT_EQ(board_wall_sec(), c.want);
        EXPECT_EQ(board_rtc_get(), c.turns.empty() ? 0 : c.want);
    }
}

TEST_F(SystemTimeTest, BackFollowsTheOrigin)
{
    const struct {
        int from;
        const layout_t *after;
    } cases[] = {{SETTING_SYSTEM_TIME_FROM_CALENDAR, &layout_calendar},
                 {SETTING_SYSTEM_TIME_FROM_DATETIME, &layout_setting_datetime},
                 {SETTING_SYSTEM_TIME_FROM_NONE, &layout_setting_system_time}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        open(c.from);
        back();
        EXPECT_EQ(cur_layout_get(), c.after);
    }
}

} // namespace

namespace {

// Rows of the roller that hold light (text) pixels, in runs of consecutive rows.
std::vector<std::pair<int, int>> lit_runs(const lv_obj_t *roller)
{
    std::vector<std::pair<int, int>> runs;
    bool in_run = false;
    for (int y = roller->coords.y1 - 40; y <= roller->coords.y2 + 40; y++) {
        bool lit = false;
        for (int x = roller->coords.x1 + 4; x <= roller->coords.x2 - 4 && !lit; x++)
            lit = (gui_harness_pixel(x, y) & 0xC0C0C0) == 0xC0C0C0;
        if (lit && !in_run)
            runs.push_back({y, y});
        if (lit)
            runs.back().second = y;
        in_run = lit;
    }
    return runs;
}

} // namespace

// Each roller shows its value alone: one run of text rows, no part of the values above or
// below it. The page is kept as setting_system_time_en.png in the build folder.
TEST_F(SystemTimeTest, RollersShowOnlyTheirValue)
{
    board_wall_set(utc_epoch(2026, 7, 4, 9, 5, 30));
    open(SETTING_SYSTEM_TIME_FROM_DATETIME);
    gui_harness_run(500);
    ASSERT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/setting_system_time_en.png"));
    for (uint32_t id : {SYSTEM_TIME_YEAR_ID, SYSTEM_TIME_MONTH_ID, SYSTEM_TIME_DAY_ID, SYSTEM_TIME_HOUR_ID,
                        SYSTEM_TIME_MINUTE_ID, SYSTEM_TIME_SECOND_ID}) {
        lv_obj_t *r = roller(id);
        ASSERT_NE(r, nullptr) << id;
        auto runs = lit_runs(r);
        ASSERT_EQ(runs.size(), 1u) << "roller " << id << ": the value and nothing of its neighbours";
        // The value's text lies within the roller, around its middle line.
        int mid = (r->coords.y1 + r->coords.y2) / 2;
        EXPECT_LE(runs[0].first, mid) << id;
        EXPECT_GE(runs[0].second, mid - 10) << id;
        EXPECT_GE(runs[0].first, r->coords.y1) << id;
        EXPECT_LE(runs[0].second, r->coords.y2) << id;
    }
}
