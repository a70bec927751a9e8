// The standby timer on the manual clock, with a recording stand-in for the screen manager.
#include <gtest/gtest.h>

#include <regex>

#include "../support/board_fixture.h"
#include "layout_double.h"
#include "standby.h"

namespace {

void noop(void) {}
const layout_t standby_screen = {noop, noop};

class Standby : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock();
        standby_set(&standby_screen, 60000);
        layout_double_switches().clear();
    }
    // Runs the check and returns whether it switched; the switch must print its line.
    bool check()
    {
        testing::internal::CaptureStdout();
        int r = standby_timeout_check_and_process();
        std::string out = testing::internal::GetCapturedStdout();
        if (r) {
            EXPECT_TRUE(std::regex_match(
                out, std::regex(R"(\[standby_timeout_check_and_process:\d+\] Entered standby due to screen activity timeout)")))
                << out;
        } else {
            EXPECT_EQ(out, "");
        }
        return r == 1;
    }
};

TEST_F(Standby, LevelsSetTheTimeout)
{
    struct {
        int level, timeout;
    } rows[] = {{1, 120000}, {7, 120000}, {3, 300000}, {-1, 300000}, {2, 200000}, {4, 200000}, {0, 60000}};
    for (const auto &r : rows)
        EXPECT_EQ(standby_time_level_set(r.level), r.timeout) << "level " << r.level;
}

TEST_F(Standby, SwitchesOnceArmedAndPastTheDeadline)
{
    standby_timer_restart(1);
    board_clock_advance_ms(60000);
    EXPECT_FALSE(check());  // at the deadline, not past it
    board_clock_advance_ms(1);
    EXPECT_TRUE(check());
    EXPECT_EQ(layout_double_switches(), std::vector<const layout_t *>{&standby_screen});
    // The check leaves the timer armed: the standby screen disarms it when it is entered.
    EXPECT_EQ(standby_disable(), 1);
    EXPECT_EQ(standby_disable(), 0);
}

TEST_F(Standby, DisarmedNeverSwitches)
{
    standby_timer_restart(0);  // a press moves the deadline but never arms
    board_clock_advance_ms(24ull * 3600 * 1000);
    EXPECT_FALSE(check());
    standby_timer_restart(1);
    EXPECT_EQ(standby_disable(), 1);
    board_clock_advance_ms(24ull * 3600 * 1000);
    EXPECT_FALSE(check());
    // standby_set disarms too, and keeps the screen when given none.
    standby_timer_restart(1);
    standby_set(nullptr, 1000);
    board_clock_advance_ms(5000);
    EXPECT_FALSE(check());
    standby_timer_restart(1);
    board_clock_advance_ms(1001);
    EXPECT_TRUE(check());
    EXPECT_EQ(layout_double_switches(), std::vector<const layout_t *>{&standby_screen});
}

TEST_F(Standby, PressJustBeforeTheDeadlinePostponesByTheFullTimeout)
{
    standby_time_level_set(1);
    standby_timer_restart(1);
    board_clock_advance_ms(119999);
    EXPECT_FALSE(check());
    standby_timer_restart(0);  // the press
    board_clock_advance_ms(120000);
    EXPECT_FALSE(check());
    board_clock_advance_ms(1);
    EXPECT_TRUE(check());
}

}  // namespace

namespace {

// The wall clock set back (the cloud's time after the 2030 default) or forward (the time page)
// by years: standby comes after the time-out all the same.
TEST_F(Standby, WallClockSetBackOrForwardKeepsTheTimeout)
{
    const int64_t start_2030 = 1893456000;  // 2030-01-01 00:00:00 UTC
    const int64_t year_s = 365ll * 24 * 3600;
    for (int64_t step : {-4 * year_s, 4 * year_s}) {
        SCOPED_TRACE(step);
        board_wall_set(start_2030);
        standby_timer_restart(1);
        board_clock_advance_ms(1000);
        board_wall_set(start_2030 + step);
        EXPECT_FALSE(check());  // not at once
        board_clock_advance_ms(59000);
        EXPECT_FALSE(check());
        board_clock_advance_ms(1);
        EXPECT_TRUE(check());
        standby_disable();
    }
}

}  // namespace
