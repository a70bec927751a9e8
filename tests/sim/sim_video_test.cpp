// The simulator's moving picture: its thread draws into the plane that the screen composes, so
// the threads that ask for the plane first must all get the same one.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "clock_service.h"
#include "display.h"
#include "video_plane.h"

// The screen and the clock the picture's thread reaches: not started here.
void refresh_screen_post(void) {}
uint64_t time_ms_get(void) { return board_mono_ms(); }

namespace {

constexpr int FIRST_CALLERS = 8;

using SimVideoTest = BoardTest;

TEST_F(SimVideoTest, ThreadsAskingFirstGetOnePlane)
{
    std::latch go(FIRST_CALLERS);
    std::vector<uint8_t *> got(FIRST_CALLERS);
    std::vector<std::thread> callers;
    for (int i = 0; i < FIRST_CALLERS; i++)
        callers.emplace_back([&, i] {
            go.arrive_and_wait();
            got[size_t(i)] = video_plane_get(nullptr);
        });
    for (auto &t : callers)
        t.join();
    ASSERT_NE(got[0], nullptr);
    for (uint8_t *p : got)
        EXPECT_EQ(p, got[0]);
    EXPECT_EQ(video_plane_get(nullptr), got[0]);
}

}  // namespace
