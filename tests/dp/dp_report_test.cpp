// Data-point reports: checks, the unchanged-value filter, flow control, acknowledgements and
// pv_stat, synchronous raw and statistics reports, and the sync after a (re)connection.
#include <gtest/gtest.h>

#include <thread>

#include "board/board.h"
#include "dp_doubles.h"
#include "mem_pool.h"
#include "uni_error.h"

using dp_doubles::ack;
using dp_doubles::rec;

namespace {

class DpReportTest : public DpTest {
protected:
    // The text of the only publish since the last reset, or "" when none.
    std::string sent()
    {
        size_t n = rec().pub_count();
        EXPECT_LE(n, 1u);
        return n ? rec().pub(n - 1).text : "";
    }
    void report(const char *dps, int force = 0, int want = 0, bool lan_client = false)
    {
        int conn = rec().conn;
        dp_doubles::reset();
        rec().conn = conn;
        rec().lan_ret = lan_client ? 0 : OPRT_LAN_NO_CLIENT;
        EXPECT_EQ(sf_obj_dp_report_async(nullptr, dps, force), want) << dps;
    }
};

TEST_F(DpReportTest, ValuesAreCheckedAndUnchangedOnesFiltered)
{
    struct row {
        const char *dps;
        int force;
        const char *want;  // the published text, "" for none
    } rows[] = {
        {R"({"1":true})", 0, R"({"dps":{"1":true}})"},
        {R"({"1":true})", 0, ""},  // the cloud has it (pv_stat 2 then 3)
        {R"({"1":true})", 1, R"({"dps":{"1":true}})"},
        {R"({"6":false})", 0, R"({"dps":{"6":false}})"},  // a trigger data point goes every time
        {R"({"6":false})", 0, R"({"dps":{"6":false}})"},
        {R"({"2":101,"4":"high"})", 0, R"({"dps":{"4":"high"}})"},
        {R"({"2":-1})", 0, ""},
        {R"({"2":100})", 0, R"({"dps":{"2":100}})"},
        {R"({"3":"123456789"})", 0, ""},
        {R"({"3":"12345678"})", 0, R"({"dps":{"3":"12345678"}})"},
        {R"({"4":"max"})", 0, ""},
        {R"({"4":1})", 0, ""},
        {R"({"1":1})", 0, ""},
        {R"({"8":"x"})", 0, ""},
        {R"({"8":255})", 0, R"({"dps":{"8":255}})"},
        {R"({"5":"AAEC"})", 0, ""},  // raw through the object path
        {R"({"7":true})", 0, ""},    // write-only
        {R"({"77":true,"256":true})", 0, ""},
    };
    for (const row &r : rows) {
        report(r.dps, r.force);
        EXPECT_EQ(sent(), r.want) << r.dps;
        if (rec().pub_count()) {
            EXPECT_EQ(rec().pub(0).qos, 1);
            EXPECT_EQ(rec().pub(0).timeout_s, SF_OBJ_REPORT_TIMEOUT_S);
            ack(0, 0);
        }
    }
    EXPECT_GE(LogCapture::find("value check fail 2 101 0 100"), 0);
    EXPECT_GE(LogCapture::find("str check fail 3 123456789 8"), 0);
    EXPECT_GE(LogCapture::find("nothing to send"), 0);
    // The current values moved with the reports.
    EXPECT_STREQ(dp(3)->prop.prop_str.value, "12345678");
    EXPECT_EQ(dp(4)->prop.prop_enum.value, 2);
    EXPECT_EQ(dp(2)->prop.prop_value.value, 100);
    EXPECT_EQ(dp(1)->pv_stat, PV_STAT_CLOUD);
    dp_doubles::reset();
    EXPECT_EQ(sf_obj_dp_report_async(nullptr, "not json", 0), OPRT_DP_JSON_FAIL);
    EXPECT_EQ(sf_obj_dp_report_async(nullptr, nullptr, 0), OPRT_INVALID_PARM);
    EXPECT_EQ(sf_obj_dp_report_async("nosuch", R"({"1":true})", 0), OPRT_DP_DEV_NOT_FOUND);
}

TEST_F(DpReportTest, AcknowledgementsMovePvStatAndTheMessageIsReleased)
{
    report(R"({"1":true,"2":5})");
    EXPECT_EQ(dp(1)->pv_stat, PV_STAT_SENDING);
    {
        dp_doubles::pub_t p = rec().pub(0);
        EXPECT_EQ(p.arg, p.msg);  // the message is the callback's argument
        EXPECT_EQ(p.msg->ref, 1);  // only the callback's: the publisher and the LAN sender are done
    }
    ack(0, 0);
    EXPECT_EQ(dp(1)->pv_stat, PV_STAT_CLOUD);
    EXPECT_EQ(dp(1)->send, 1);
    report(R"({"1":false})");
    ack(0, OPRT_MQ_ACK_TIMEOUT);
    EXPECT_EQ(dp(1)->pv_stat, PV_STAT_FAIL);
    EXPECT_EQ(dp(1)->send, 1);
    EXPECT_EQ(dp(2)->pv_stat, PV_STAT_CLOUD);
    // A LAN client takes its own reference.
    report(R"({"1":true})");
    EXPECT_EQ(rec().lan_calls, 1);
    report(R"({"2":6})", 0, 0, true);
    RFC_DATA_S *m = rec().pub(0).msg;
    EXPECT_EQ(m->ref, 2);
    ack(0, 0);
    EXPECT_EQ(m->ref, 1);
    dec_rfc_data(m);  // the LAN sender is done
}

TEST_F(DpReportTest, FlowControlHoldsEachDataPointToItsWindow)
{
    manual_clock();
    for (int i = 0; i < DP_FLOW_LIMIT; i++) {
        report(i % 2 ? R"({"2":1})" : R"({"2":2})");
        ASSERT_EQ(rec().pub_count(), 1u) << i;
        ack(0, 0);
    }
    EXPECT_EQ(dp(2)->send, DP_FLOW_LIMIT);
    report(R"({"2":50,"1":true})");
    EXPECT_EQ(sent(), R"({"dps":{"1":true}})");
    EXPECT_GE(LogCapture::find("Flow Ctrl. DP ID:2"), 0);
    board_clock_advance_ms(59000);
    report(R"({"2":50})");
    EXPECT_EQ(sent(), "");
    board_clock_advance_ms(1000);
    report(R"({"2":50})");
    EXPECT_EQ(sent(), R"({"dps":{"2":50}})");
    ack(0, 0);
    EXPECT_EQ(dp(2)->send, 1);
    // Unacknowledged reports do not count.
    for (int i = 0; i < DP_FLOW_LIMIT + 5; i++) {
        report(i % 2 ? R"({"1":true})" : R"({"1":false})");
        ASSERT_EQ(rec().pub_count(), 1u) << i;
        ack(0, OPRT_MQ_ACK_TIMEOUT);
    }
}

TEST_F(DpReportTest, TheSyncResetsTheCountsOfWhatItPacks)
{
    manual_clock();
    for (int i = 0; i < DP_FLOW_LIMIT; i++) {
        report(i % 2 ? R"({"2":1})" : R"({"2":2})");
        ack(0, 0);
    }
    report(R"({"2":3})");
    EXPECT_EQ(sent(), "");
    dp(2)->pv_stat = PV_STAT_FAIL;  // as after a failed report
    int all = 1;
    char *text = __sf_pack_local_obj_data(get_gw_dev_cntl(), SF_DP_SYNC_MAX_LEN, 0, &all, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, R"({"2":1})");
    EXPECT_EQ(all, 1);
    Free(text);
    EXPECT_EQ(dp(2)->send, 0);
    report(R"({"2":3})");
    EXPECT_EQ(sent(), R"({"dps":{"2":3}})");
}

TEST_F(DpReportTest, PackingStopsAtItsLength)
{
    known(R"({"1":true,"2":7,"3":"abcdefgh","4":"low","8":3})");
    for (uint8_t id : {1, 2, 3, 4, 8})
        dp(id)->pv_stat = PV_STAT_FAIL;
    int all = 1;
    char *text = __sf_pack_local_obj_data(get_gw_dev_cntl(), 1000, 1, &all, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, R"({"dps":{"1":true,"2":7,"3":"abcdefgh","4":"low","8":3}})");
    EXPECT_EQ(all, 1);
    Free(text);
    // 10 + 10 + 18 reaches 30 at data point 3, which is still packed.
    text = __sf_pack_local_obj_data(get_gw_dev_cntl(), 30, 0, &all, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, R"({"1":true,"2":7,"3":"abcdefgh"})");
    EXPECT_EQ(all, 0);
    Free(text);
    for (uint8_t id : {1, 2, 3, 4, 8})
        dp(id)->pv_stat = PV_STAT_CLOUD;
    all = 7;
    EXPECT_EQ(__sf_pack_local_obj_data(get_gw_dev_cntl(), 1000, 0, &all, 0), nullptr);
    EXPECT_EQ(all, 7);
}

TEST_F(DpReportTest, TheCloudIsBroughtUpToDateAfterAReconnect)
{
    manual_clock();
    known(R"({"2":10})");
    ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "down"}).status, 0);
    report(R"({"1":true,"2":11})", 0, OPRT_DP_NW_INVALID);
    EXPECT_EQ(dp(1)->pv_stat, PV_STAT_FAIL);
    EXPECT_EQ(dp(2)->pv_stat, PV_STAT_FAIL);
    ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "up"}).status, 0);
    // Connected but the session drops the publish: the same.
    rec().conn = 0;
    report(R"({"3":"x"})", 0, OPRT_MQ_NOT_CONNECTED);
    EXPECT_EQ(dp(3)->pv_stat, PV_STAT_FAIL);
    // The sync the failed report started finds no session and starts nothing new.
    LogCapture::clear();
    step(2100);
    drain();
    EXPECT_GE(LogCapture::find("NetWork Unavailable. schedule again, 1"), 0);
    EXPECT_EQ(rec().pub_count(), 0u);
    // The session connects: the sync runs 2 s later in "cmmod".
    dp_doubles::reset();
    ASSERT_EQ(sf_start_dp_sync_timer(), 0);
    step(1900);
    drain();
    EXPECT_EQ(rec().pub_count(), 0u);
    step(200);
    drain();
    ASSERT_EQ(rec().pub_count(), 1u);
    dp_doubles::pub_t p = rec().pub(0);
    EXPECT_EQ(p.text, R"({"dps":{"1":true,"2":11,"3":"x"}})");
    EXPECT_EQ(p.timeout_s, SF_SYNC_REPORT_TIMEOUT_S);
    EXPECT_EQ(rec().lan_calls, 0);  // the sync goes to the cloud only
    ack(0, 0);
    for (uint8_t id : {1, 2, 3})
        EXPECT_EQ(dp(id)->pv_stat, PV_STAT_CLOUD) << int(id);
    // A failed acknowledgement schedules the sync again; values still on their way are not
    // sent twice.
    report(R"({"1":false})");
    report(R"({"2":12})");
    ack(0, OPRT_MQ_ACK_TIMEOUT);
    dp_doubles::reset();
    step(2100);
    drain();
    ASSERT_EQ(rec().pub_count(), 1u);
    EXPECT_EQ(rec().pub(0).text, R"({"dps":{"2":12}})");
}

TEST_F(DpReportTest, SubDeviceReportsCarryTheirCid)
{
    bind("sub01");
    report(R"({"1":true})");
    EXPECT_EQ(sent(), R"({"dps":{"1":true}})");
    dp_doubles::reset();
    ASSERT_EQ(sf_obj_dp_report_async("sub01", R"({"1":true})", 0), 0);
    EXPECT_EQ(sent(), R"({"dps":{"1":true},"cid":"sub01"})");
    ack(0, 0);
    EXPECT_EQ(dp(1, "sub01")->pv_stat, PV_STAT_CLOUD);
    EXPECT_EQ(dp(1)->pv_stat, PV_STAT_SENDING);
}

TEST_F(DpReportTest, SynchronousReportsWaitForTheCloud)
{
    known(R"({"2":10})");
    int ret = 99;
    std::thread t([&] { ret = sf_stat_dp_report_sync(nullptr, R"({"2":10})", R"({"2":1700000000})", 5, 0); });
    ASSERT_TRUE(wait_until_true([] { return rec().pub_count() == 1; }));
    EXPECT_EQ(rec().pub(0).text, R"({"dps":{"2":10},"t":{"2":1700000000}})");
    EXPECT_EQ(rec().pub(0).timeout_s, 5u);
    EXPECT_EQ(ret, 99);  // still waiting
    ack(0, 0);
    t.join();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(dp(2)->pv_stat, PV_STAT_CLOUD);

    const uint8_t bytes[] = {0, 1, 2, 0xFF};
    for (int retrans : {1, 0}) {
        dp_doubles::reset();
        std::thread r([&] { ret = sf_raw_dp_report_sync(nullptr, 5, bytes, sizeof(bytes), 3, retrans); });
        ASSERT_TRUE(wait_until_true([] { return rec().pub_count() == 1; }));
        EXPECT_EQ(rec().pub(0).text, R"({"dps":{"5":"AAEC/w=="}})");
        ack(0, OPRT_MQ_ACK_TIMEOUT);
        r.join();
        EXPECT_EQ(ret, OPRT_MQ_ACK_TIMEOUT);
        EXPECT_EQ(dp(5)->pv_stat, retrans ? PV_STAT_FAIL : PV_STAT_INIT);
    }
    // A raw report that cannot go out is not retried: the cloud counts as having it.
    dp_doubles::reset();
    rec().pub_ret = -1;
    EXPECT_EQ(sf_raw_dp_report_sync_with_time(nullptr, 5, bytes, 1, 3, 1, "{\"5\":1}"), -1);
    EXPECT_EQ(dp(5)->pv_stat, PV_STAT_CLOUD);
    // Nothing to send: no wait.
    dp_doubles::reset();
    EXPECT_EQ(sf_stat_dp_report_sync(nullptr, R"({"7":true})", nullptr, 5, 0), 0);
    EXPECT_EQ(rec().pub_count(), 0u);
}

TEST_F(DpReportTest, AnUnboundDeviceDoesNotReport)
{
    dev_if_t di = {};
    strcpy(di.id, "sub02");
    di.bind = 0;
    ASSERT_EQ(__gw_lc_bind_device(&di, SCHEMA), 0);
    EXPECT_EQ(sf_obj_dp_report_async("sub02", R"({"1":true})", 0), OPRT_DP_DEV_NOT_BIND);
}

}  // namespace
