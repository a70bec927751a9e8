// The P2P start of the first "online" when the credentials worker cannot be made: the start is
// tried again a second later on the system timer, as a failed fetch is, and again, until a
// worker starts, so P2P does not stay off until the next restart.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "board_fixture.h"
#include "refuse_threads.h"
#include "sys_timer.h"
#include "vamo_bridge.h"

namespace {

constexpr int RETRIES = 3;
constexpr uint64_t RETRY_MS = 1000;

using P2pStart = BoardTest;

TEST_F(P2pStart, WorkerThatCannotBeMadeIsTriedAgainEverySecond)
{
    manual_clock(true);
    ASSERT_EQ(system_timer_init(), 0);
    refuse_threads::reset();
    refuse_threads::next = true;  // the credentials worker, and every try of it after
    EXPECT_EQ(vamo_api_p2p_init(), 1) << "the start is due again";
    bool tried = false;
    for (int waited = 0; waited < 30000 && !tried; waited += 5) {
        tried = refuse_threads::refusals() >= 1 + RETRIES;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    system_timer_release();
    std::vector<uint64_t> at;
    {
        std::lock_guard<std::mutex> g(refuse_threads::lock);
        at = refuse_threads::refused_at;
    }
    refuse_threads::reset();
    ASSERT_TRUE(tried) << "tries: " << at.size();
    for (size_t i = 1; i < at.size(); i++)
        EXPECT_GE(at[i] - at[i - 1], RETRY_MS) << "try " << i;
}

}  // namespace
