// Data points end to end: the cloud's driver publishes commands and queries through mosquitto
// with TLS, the device's session hands them to the data-point core, an application like the
// monitor's bridge reports the values back, and the cloud sees protocol 4. One session per
// process (it is never stopped), so the whole story is one test.
#include <algorithm>

#include "dev_cntl.h"
#include "hash_map.h"
#include "mem_pool.h"
#include "mqc_fixture.h"
#include "smart_frame.h"
#include "vamo_iot_api.h"

namespace {

constexpr const char *SCHEMA =
    R"([{"id":1,"mode":"rw","property":{"type":"bool"}},)"
    R"({"id":2,"mode":"rw","property":{"type":"value","min":0,"max":1000}},)"
    R"({"id":3,"mode":"rw","property":{"type":"string","maxlen":16}},)"
    R"({"id":4,"mode":"rw","property":{"type":"enum","range":["low","mid","high"]}}])";

// The application: records what it is handed and reports every commanded value back, as the
// monitor's bridge does after applying it; a query is answered by reporting the values asked.
struct App {
    static App &get()
    {
        static App *a = new App;
        return *a;
    }
    std::mutex lock;
    std::vector<std::string> cmds, queries;
    std::vector<int> report_rets;

    static void on_cmd(const obj_dp_cmd_t *cmd)
    {
        std::string s;
        for (uint32_t i = 0; i < cmd->dps_cnt; i++)
            s += (i ? "," : "") + std::to_string(cmd->dps[i].dpid);
        int ret = dev_report_dp_json_async(cmd->cid, cmd->dps, cmd->dps_cnt, 0);
        std::lock_guard<std::mutex> g(get().lock);
        get().cmds.push_back(s);
        get().report_rets.push_back(ret);
    }
    static void on_query(const dp_query_t *q)
    {
        std::vector<obj_dp_item_t> items;
        std::string s;
        for (uint32_t i = 0; i < q->cnt; i++) {
            s += (i ? "," : "") + std::to_string(q->dpid[i]);
            dp_cntl *dp = get_dev_dp_cntl(nullptr, q->dpid[i]);
            if (!dp || dp->dp_desc.prop_tp > PROP_VALUE)
                continue;
            obj_dp_item_t it = {};
            it.dpid = q->dpid[i];
            it.type = dp->dp_desc.prop_tp;
            it.value.dp_value = dp->dp_desc.prop_tp == PROP_BOOL ? dp->prop.bool_value : dp->prop.prop_value.value;
            items.push_back(it);
        }
        int ret = dev_report_dp_json_async(nullptr, items.data(), uint32_t(items.size()), 1);
        std::lock_guard<std::mutex> g(get().lock);
        get().queries.push_back(s);
        get().report_rets.push_back(ret);
    }
    size_t cmd_count()
    {
        std::lock_guard<std::mutex> g(lock);
        return cmds.size();
    }
};

class DpEndToEnd : public MqcPeer {
protected:
    void SetUp() override
    {
        MqcPeer::SetUp();
        gw_cntl_t *gw = get_gw_cntl();
        gw->dev_map = hash_map_create(DEV_MAP_BUCKETS, Malloc, Free);
        gw->gw_cbs.on_obj_dp_cmd = App::on_cmd;
        gw->gw_cbs.on_dp_query = App::on_query;
        dev_if_t di = {};
        strcpy(di.id, DEV_ID);
        di.bind = 1;
        ASSERT_EQ(__gw_lc_bind_device(&di, SCHEMA), 0);
        ASSERT_EQ(smart_frame_init(), 0);
        ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "up"}).status, 0);
    }
    // A value's standing with the cloud, read under the device lock the core changes it under.
    static uint8_t pv(uint8_t id)
    {
        dp_cntl *dp = get_dev_dp_cntl(nullptr, id);
        UniLockGuard g(get_gw_cntl()->dev_mutex);
        return dp->pv_stat;
    }
    // Protocol-4 messages from mark on.
    static std::vector<MqttCloud::Msg> reports(MqttCloud &cloud, size_t mark)
    {
        cloud.take();
        std::vector<MqttCloud::Msg> out;
        for (size_t i = mark; i < cloud.got().size(); i++)
            if (cloud.got()[i].protocol == 4)
                out.push_back(cloud.got()[i]);
        return out;
    }
};

TEST_F(DpEndToEnd, CommandsReportsRateLimitQueriesAndSyncAfterReconnect)
{
    auto cloud = start_cloud();
    ASSERT_TRUE(cloud->ready());
    mqc_doubles::rec().permit = 0;
    ASSERT_EQ(mqc_app_init(1), 0);
    ASSERT_TRUE(eventually([] { return mqc_get_conn_stat() == 1; }));
    // The board's clock stands still from here on unless the test moves it, so the 60-second
    // window of the rate limit is board time however slow the machine is.
    manual_clock(false);

    // A command (protocol 5) reaches the application checked against the schema: the enum
    // name outside the table and the text given as a number are dropped.
    size_t mark = cloud->got().size();
    ASSERT_TRUE(cloud->publish(5, R"({"dps":{"1":true,"2":55,"4":"max","3":7,"9":1}})"));
    ASSERT_TRUE(eventually([] { return App::get().cmd_count() == 1; }));
    EXPECT_EQ(App::get().cmds[0], "1,2");
    EXPECT_GE(LogCapture::find("dp enum value[max] invalid"), 0);
    EXPECT_GE(LogCapture::find("DP ID 9 Invalid"), 0);
    // The application's report arrives as protocol 4 with QoS 1 and is acknowledged.
    const MqttCloud::Msg *m = cloud->wait_for(4, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data, R"({"dps":{"1":true,"2":55}})");
    EXPECT_EQ(m->qos, 1);
    EXPECT_TRUE(m->frame);
    EXPECT_EQ(m->topic, std::string("smart/device/out/") + DEV_ID);
    ASSERT_TRUE(eventually([] { return pv(1) == PV_STAT_CLOUD && pv(2) == PV_STAT_CLOUD; }));
    long long first_seq = m->seq;

    // The same value again: the device answers with the current value (QoS 0) before the
    // application gets the command, and the application's report of it is filtered.
    mark = cloud->got().size();
    ASSERT_TRUE(cloud->publish(5, R"({"dps":{"1":true}})"));
    ASSERT_TRUE(eventually([] { return App::get().cmd_count() == 2; }));
    m = cloud->wait_for(4, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data, R"({"dps":{"1":true}})");
    EXPECT_EQ(m->qos, 0);
    EXPECT_GT(m->seq, first_seq);
    EXPECT_GE(LogCapture::find("nothing to send"), 0);

    // A query (protocol 31) is answered: the application reports what was asked.
    mark = cloud->got().size();
    ASSERT_TRUE(cloud->publish(31, R"({"dpId":[1,2]})"));
    m = cloud->wait_for(4, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data, R"({"dps":{"1":true,"2":55}})");
    EXPECT_EQ(m->qos, 1);
    {
        std::lock_guard<std::mutex> g(App::get().lock);
        EXPECT_EQ(App::get().queries, std::vector<std::string>{"1,2"});
    }
    ASSERT_TRUE(eventually([] { return pv(2) == PV_STAT_CLOUD; }));

    // Rate limit: 200 acknowledged reports of a data point within 60 s; the next is held back.
    // Two reports so far (the command and the query); unchanged values are not counted.
    mark = cloud->got().size();
    for (int v = 0; v < DP_FLOW_LIMIT - 2; v++) {
        std::string dps = "{\"2\":" + std::to_string(v) + "}";
        ASSERT_EQ(sf_obj_dp_report_async(nullptr, dps.c_str(), 0), 0) << v;
        ASSERT_TRUE(eventually([] { return pv(2) == PV_STAT_CLOUD; })) << v;
    }
    EXPECT_EQ(get_dev_dp_cntl(nullptr, 2)->send, DP_FLOW_LIMIT);
    LogCapture::clear();
    ASSERT_EQ(sf_obj_dp_report_async(nullptr, R"({"2":999,"1":false})", 0), 0);
    EXPECT_GE(LogCapture::find("Flow Ctrl. DP ID:2 flow check:1"), 0);
    ASSERT_TRUE(eventually([] { return pv(1) == PV_STAT_CLOUD; }));
    // Nothing of data point 2 follows: a report of another data point made after it, which
    // the device sends after anything it would have sent for 2, comes next. (The broker's
    // acknowledgement may come before the cloud's driver has the message.)
    ASSERT_EQ(sf_obj_dp_report_async(nullptr, R"({"3":"idle"})", 0), 0);
    ASSERT_TRUE(eventually([] { return pv(3) == PV_STAT_CLOUD; }));
    std::vector<MqttCloud::Msg> rs;
    ASSERT_TRUE(eventually([&] {
        rs = reports(*cloud, mark);
        return !rs.empty() && rs.back().data == R"({"dps":{"3":"idle"}})";
    }));
    ASSERT_EQ(rs.size(), size_t(DP_FLOW_LIMIT - 2 + 2));
    EXPECT_EQ(rs[rs.size() - 2].data, R"({"dps":{"1":false}})");
    for (const auto &r : rs)
        EXPECT_EQ(r.qos, 1);

    // The broker goes away: a report made meanwhile fails, and after the reconnect the device
    // brings the cloud up to date by itself.
    ASSERT_TRUE(cloud->ok(R"({"op":"stop_broker"})"));
    ASSERT_TRUE(eventually([] { return mqc_get_conn_stat() == 0; }));
    EXPECT_EQ(sf_obj_dp_report_async(nullptr, R"({"1":true,"3":"offline"})", 0), OPRT_MQ_NOT_CONNECTED);
    EXPECT_EQ(pv(1), PV_STAT_FAIL);
    EXPECT_EQ(pv(3), PV_STAT_FAIL);
    for (int i = 0; i < 120; i++) {
        board_clock_advance_ms(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    mark = cloud->got().size();
    ASSERT_TRUE(cloud->ok(R"({"op":"start_broker"})"));
    ASSERT_TRUE(eventually([] {
        board_clock_advance_ms(500);
        return mqc_get_conn_stat() == 1;
    }, 60000));
    m = nullptr;
    ASSERT_TRUE(eventually([&] {
        board_clock_advance_ms(100);
        m = cloud->wait_for(4, 50, mark);
        return m != nullptr;
    }, 30000));
    EXPECT_EQ(m->data, R"({"dps":{"1":true,"3":"offline"}})");
    EXPECT_EQ(m->qos, 1);
    ASSERT_TRUE(eventually([] { return pv(1) == PV_STAT_CLOUD && pv(3) == PV_STAT_CLOUD; }));
    // The window of data point 2 has passed on the board's clock: it reports again.
    mark = cloud->got().size();
    ASSERT_EQ(sf_obj_dp_report_async(nullptr, R"({"2":999})", 0), 0);
    m = cloud->wait_for(4, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data, R"({"dps":{"2":999}})");
    {
        std::lock_guard<std::mutex> g(App::get().lock);
        for (int ret : App::get().report_rets)
            EXPECT_EQ(ret, 0);
    }
}

}  // namespace
