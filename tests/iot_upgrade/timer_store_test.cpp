// The stored timer list: loaded at start with unreadable items left out, run while the cloud
// connection is down, and during an upgrade a due timer sets its data points without a log.
#include <vector>

#include "timer_app.h"

namespace {
constexpr uint32_t TUE_0730 = 1699947000;  // 2023-11-14 07:30:00 UTC
}  // namespace

TEST_F(TimerTest, StoredListRunsOfflineAndUpgradeSkipsOnlyTheLog)
{
    // Mask 0x10 (Tuesday) goes through y; the items after it lack a member or are out of range.
    put(TIMER_KV_KEY,
        "{\"lastFetchTime\":5,\"cnt\":6,\"arr\":["
        "{\"hour\":7,\"min\":30,\"loop\":1,\"y\":16,\"m\":0,\"d\":0,\"dps\":\"{\\\"1\\\":true}\",\"id\":\"s1\"},"
        "{\"hour\":7,\"min\":31,\"loop\":0,\"y\":2023,\"m\":11,\"d\":14,\"dps\":\"{\\\"1\\\":false}\"},"
        "{\"hour\":25,\"min\":0,\"loop\":1,\"y\":127,\"m\":0,\"d\":0,\"dps\":\"{}\"},"
        "{\"hour\":7,\"min\":30,\"loop\":1,\"y\":16,\"m\":0,\"d\":0},"
        "{\"hour\":7,\"min\":30,\"loop\":0,\"y\":2023,\"m\":13,\"d\":14,\"dps\":\"{}\"},"
        "\"not an object\"]}");
    activate_app();
    EXPECT_EQ(timer_task_count(), 2);
    // Offline: no refresh, the stored timers still fire.
    advance_to(TUE_0730 + 50, 1000);
    EXPECT_EQ(cmds(), std::vector<std::string>{"2:{\"1\":true}"});
    EXPECT_EQ(count_action("vamo.device.timer.count"), 0u);
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.timer.log.upload") == 1; }));
    // During an upgrade the one-time timer still sets its data point, with no log.
    set_gw_ext_stat(EXT_GW_UPGRD);
    advance_to(TUE_0730 + 110, 1000);
    EXPECT_EQ(cmds(), (std::vector<std::string>{"2:{\"1\":true}", "2:{\"1\":false}"}));
    run_for(20);
    EXPECT_EQ(count_action("vamo.device.timer.log.upload"), 1u);
    EXPECT_EQ(timer_task_count(), 1);
}

TEST_F(TimerTest, TickTimerThatCannotBeMadeLeavesTheStoredListUnread)
{
    put(TIMER_KV_KEY, "not a list");
    // Every message id of "cmmod" taken: the tick timer's message cannot be made.
    std::vector<uint16_t> taken;
    uint16_t id = 0;
    while (cmmod_get_free_msgid(&id) == 0 && cmmod_reg_msgcb(id, CmmodHold::on_msg) == 0)
        taken.push_back(id);
    LogCapture::clear();
    int ret = timer_task_init(4);
    for (uint16_t t : taken)
        cmmod_unreg_msgcb(t);
    EXPECT_EQ(ret, OPRT_COM_ERROR);
    EXPECT_GE(LogCapture::find("cmmod_cr_tm_msg_hand fail."), 0);
    EXPECT_LT(LogCapture::find("json parse fail"), 0);
    // Made, the timer is followed by the stored list's load.
    ASSERT_EQ(timer_task_init(4), 0);
    EXPECT_GE(LogCapture::find("json parse fail.not a list"), 0);
}

// Until the cloud sets it the clock reads 1970 (Thursday 1 January from 00:00 at the start of
// the process): a weekly Thursday timer at 00:01 would fire at a time that is not the user's,
// so no timer fires before the clock is set; once it is, the timer fires at its minute. The
// clock of a process is set once and kept, so this runs in a child of its own.
TEST_F(TimerTest, NothingFiresBeforeTheCloudSetTheClock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [this]() -> int {
        if (uni_time_is_synced() == 0 || uni_time_now_secs() > 60)
            return 9;
        put(TIMER_KV_KEY, "{\"lastFetchTime\":5,\"cnt\":1,\"arr\":[{\"hour\":0,\"min\":1,\"loop\":1,\"y\":4,"
                          "\"m\":0,\"d\":0,\"dps\":\"{\\\"1\\\":true}\",\"id\":\"thu\"}]}");
        if (timer_task_init(10) != 0 || timer_task_count() != 1)
            return 8;
        advance_to(150, 15000);  // 00:02:30 of 1 January 1970
        if (!cmds().empty())
            return 1;
        // Thursday 2023-11-16 00:00:30 UTC, from the cloud.
        uni_time_sync_secs(1700092830, TIME_SYNC_FLAG_CLOUD);
        __get_time_zone("+00:00");
        advance_to(1700092830 + 60, 15000);
        return cmds() == std::vector<std::string>{"2:{\"1\":true}"} ? 0 : 2;
    };
    EXPECT_EXIT(exit(child()), testing::ExitedWithCode(0), "");
}
