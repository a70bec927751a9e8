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
