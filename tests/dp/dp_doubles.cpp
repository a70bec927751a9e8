// Recording doubles of the MQTT publisher and the local-network sender, and the fixture.
#include "dp_doubles.h"

#include "cmmod.h"
#include "cmmod_drain.h"
#include "hash_map.h"
#include "mem_pool.h"
#include "sf_priv.h"
#include "sys_timer.h"

namespace dp_doubles {

record_t &rec()
{
    static record_t *r = new record_t;  // threads of the core may outlive a test
    return *r;
}

void reset()
{
    record_t &r = rec();
    std::lock_guard<std::mutex> g(r.lock);
    // Reports the test left unacknowledged: their callback's reference goes with them.
    for (pub_t &p : r.pubs)
        if (!p.acked && p.cb == __sf_obj_dp_report_async_cb)
            dec_rfc_data(static_cast<RFC_DATA_S *>(p.arg));
    r.pubs.clear();
    r.events.clear();
    r.conn = 1;
    r.pub_ret = 0;
    r.lan_ret = OPRT_LAN_NO_CLIENT;
    r.lan_calls = 0;
}

void ack(size_t i, int result)
{
    pub_t p;
    {
        std::lock_guard<std::mutex> g(rec().lock);
        p = rec().pubs.at(i);
        rec().pubs.at(i).acked = true;
    }
    if (p.cb)
        p.cb(result, p.arg);
}

namespace {

std::string text_of(RFC_DATA_S *msg) { return static_cast<sf_rfc_msg_t *>(msg->data)->data; }

int publish(RFC_DATA_S *msg, int qos, uint32_t timeout_s, MQTT_ACK_CB cb, void *arg)
{
    record_t &r = rec();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.conn != 1)
        return OPRT_MQ_NOT_CONNECTED;
    if (r.pub_ret != 0)
        return r.pub_ret;
    auto *m = static_cast<sf_rfc_msg_t *>(msg->data);
    r.pubs.push_back({m->data, m->sn, qos, timeout_s, cb, arg, msg, false});
    r.events.push_back("pub" + std::to_string(qos) + ":" + m->data);
    return 0;
}

// Application callbacks.
std::string item_text(const obj_dp_item_t &it)
{
    std::string v;
    switch (it.type) {
    case PROP_STR:
        v = std::string("s:") + (it.value.dp_str ? it.value.dp_str : "(null)");
        break;
    case PROP_ENUM:
        v = "e:" + std::to_string(it.value.dp_enum);
        break;
    default:
        v = std::to_string(it.value.dp_value);
    }
    return std::to_string(it.dpid) + "=" + v;
}

void on_obj(const obj_dp_cmd_t *cmd)
{
    std::string s = "obj:" + std::string(cmd->cid ? cmd->cid : "-") + "|" + std::to_string(cmd->dtt_tp) + "|" +
                    std::to_string(cmd->cmd_tp) + "|";
    for (uint32_t i = 0; i < cmd->dps_cnt; i++)
        s += (i ? "," : "") + item_text(cmd->dps[i]);
    rec().add(s);
}

void on_raw(const raw_dp_cmd_t *cmd)
{
    std::string s = "raw:" + std::string(cmd->cid ? cmd->cid : "-") + "|" + std::to_string(cmd->dpid) + "|" +
                    std::to_string(cmd->len) + "|";
    char hex[4];
    for (uint32_t i = 0; i < cmd->len; i++) {
        snprintf(hex, sizeof(hex), "%02x", cmd->data[i]);
        s += hex;
    }
    s += cmd->data[cmd->len] == 0 ? "|nul" : "|no-nul";
    rec().add(s);
}

void on_query(const dp_query_t *q)
{
    std::string s = "query:" + std::string(q->cid ? q->cid : "(null)") + "|" + std::to_string(q->cnt) + "|";
    for (uint32_t i = 0; i < q->cnt; i++)
        s += (i ? "," : "") + std::to_string(q->dpid[i]);
    rec().add(s);
}

}  // namespace
}  // namespace dp_doubles

int mqc_obj_dp_report_async(RFC_DATA_S *msg, uint32_t timeout_s, MQTT_ACK_CB cb, void *arg)
{
    return dp_doubles::publish(msg, 1, timeout_s, cb, arg);
}

int mqc_obj_dp_query(RFC_DATA_S *msg) { return dp_doubles::publish(msg, 0, 0, nullptr, nullptr); }

int mqc_get_conn_stat(void)
{
    std::lock_guard<std::mutex> g(dp_doubles::rec().lock);
    return dp_doubles::rec().conn;
}

int lan_dp_sata_report(RFC_DATA_S *msg)
{
    dp_doubles::record_t &r = dp_doubles::rec();
    std::lock_guard<std::mutex> g(r.lock);
    r.lan_calls++;
    r.events.push_back("lan:" + dp_doubles::text_of(msg));
    // With a client it keeps its reference until the test lets it go.
    return r.lan_ret;
}

// The services start-up would run; not reached by these tests.
int gw_start_service(void) { return 0; }

void DpTest::SetUp()
{
    BoardTest::SetUp();
    LogCapture::start();
    ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "up"}).status, 0);
    gw_cntl_t *gw = get_gw_cntl();
    memset(gw, 0, sizeof(*gw));
    CreateMutexAndInit(&gw->dev_mutex);
    gw->dev_map = hash_map_create(DEV_MAP_BUCKETS, Malloc, Free);
    strcpy(gw->gw_if.id, SELF);
    gw->gw_wsm.stat = GW_ACTIVATED;
    gw->gw_cbs.on_obj_dp_cmd = dp_doubles::on_obj;
    gw->gw_cbs.on_raw_dp_cmd = dp_doubles::on_raw;
    gw->gw_cbs.on_dp_query = dp_doubles::on_query;
    ASSERT_EQ(smart_frame_init(), 0);
    dp_doubles::reset();
    bind(SELF);
}

void DpTest::TearDown()
{
    // The records go away with the test: no sync may run after it.
    cmmod_stop_tm_msg(sf_cntl()->sync_tm);
    drain();
    dp_doubles::reset();
    gw_cntl_t *gw = get_gw_cntl();
    {
        UniLockGuard g(gw->dev_mutex);
        for (dev_cntl *d = gw->dev_list; d; d = d->next)
            if (!d->deleted)
                __gw_lc_unbind_device_unlock(d->dev_if.id);
    }
    // The unbinds armed the device-delete timer, which works on the record and its lock: it goes
    // first, and an expiry of it already given to "cmmod" runs before they are freed.
    cmmod_release_tm_msg(gw->dev_del_tm);
    gw->dev_del_tm = nullptr;
    drain();
    __tmm_dev_delete(nullptr);
    hash_map_destroy(gw->dev_map);
    MUTEX_HDL_T m = gw->dev_mutex;
    memset(gw, 0, sizeof(*gw));
    DestroyMutex(m);
    BoardTest::TearDown();
}

void DpTest::bind(const char *id)
{
    dev_if_t di = {};
    strcpy(di.id, id);
    di.bind = 1;
    ASSERT_EQ(__gw_lc_bind_device(&di, SCHEMA), 0);
}

void DpTest::drain() { ASSERT_TRUE(cmmod_drain()); }

void DpTest::step(uint32_t ms)
{
    // Real time the timer thread gets: generous, as the wait ends as soon as it sleeps.
    constexpr uint32_t THREAD_WAIT_MS = 60000;
    ASSERT_TRUE(board_clock_wait_sleepers(1, THREAD_WAIT_MS)) << "the timer thread is not asleep";
    board_clock_advance_ms(ms);
    uint64_t next_pass_us = board_mono_us() + uint64_t(SYS_TIMER_PASS_MS) * 1000u;
    ASSERT_TRUE(board_clock_wait_sleeper_at(next_pass_us, THREAD_WAIT_MS)) << "the timer thread made no pass";
}

void DpTest::command(const std::string &json, uint32_t origin)
{
    sf_dp_cmd_msg_t m = {origin, cJSON_Parse(json.c_str())};
    ASSERT_NE(m.cmd_js, nullptr) << json;
    ASSERT_EQ(send_gw_dev_cmd(&m), 0);
    drain();
}

dp_cntl *DpTest::dp(uint8_t id, const char *dev) { return get_dev_dp_cntl(dev, id); }

void DpTest::known(const char *dps)
{
    size_t before = dp_doubles::rec().pub_count();
    ASSERT_EQ(sf_obj_dp_report_async(nullptr, dps, 1), 0);
    ASSERT_EQ(dp_doubles::rec().pub_count(), before + 1);
    dp_doubles::ack(before, 0);
    dp_doubles::reset();
}
