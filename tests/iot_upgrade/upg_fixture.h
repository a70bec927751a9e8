// A fresh board with an open store, the core's timer, "cmmod" and work-queue threads, the
// HTTPS stand-in of the cloud, the network link up and the manual clock. activate() takes an
// unbound device through the real activation to the online services (the upgrade, time-zone
// and timer services start from there); the cloud's clock follows the device's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "core_test.h"
#include "gw_active.h"
#include "gw_cntl.h"
#include "gw_upgrade.h"
#include "iot_cloud_cfg.h"
#include "sys_timer.h"
#include "timer_task.h"
#include "uni_time.h"
#include "upg_neighbours.h"
#include "work_queue.h"

constexpr const char *UPG_UUID = "uuid0001";
constexpr const char *UPG_AUTH_KEY = "auth0123456789abauth0123456789ab";
constexpr const char *UPG_SEC_KEY = "sec0123456789abc";

// The "cmmod" thread held in a message of the test's own, from when the thread reaches it
// (having done what was queued before) until release() or the end of the scope. A hold the
// thread does not reach within the bound is given up: the thread passes it when it comes.
class CmmodHold {
public:
    explicit CmmodHold(uint16_t msg_id)
    {
        state_t &s = state();
        std::unique_lock<std::mutex> g(s.lock);
        ticket_ = ++s.asked;
        g.unlock();
        if (cmmod_post_msg(msg_id, reinterpret_cast<void *>(uintptr_t(ticket_)), 0) != 0)
            return;
        g.lock();
        s.changed.wait_for(g, std::chrono::seconds(60), [&] { return s.held == ticket_; });
    }
    ~CmmodHold() { release(); }
    CmmodHold(const CmmodHold &) = delete;
    CmmodHold &operator=(const CmmodHold &) = delete;
    void release()
    {
        state_t &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        if (s.asked == ticket_)
            s.asked++;  // the held thread goes on; one still to come passes its stale ticket
        s.changed.notify_all();
    }
    // The message's handler (in the "cmmod" thread).
    static void on_msg(MSG_ENTRY_S *msg)
    {
        auto ticket = uint32_t(reinterpret_cast<uintptr_t>(msg->pMsgData));
        state_t &s = state();
        std::unique_lock<std::mutex> g(s.lock);
        if (s.asked != ticket)
            return;
        s.held = ticket;
        s.changed.notify_all();
        s.changed.wait(g, [&] { return s.asked != ticket; });
    }

private:
    struct state_t {
        std::mutex lock;
        std::condition_variable changed;
        uint32_t asked = 0;  // the ticket of the hold the test waits for or keeps
        uint32_t held = 0;   // the ticket the thread holds for
    };
    static state_t &state()
    {
        static state_t *s = new state_t;
        return *s;
    }
    uint32_t ticket_ = 0;
};

class UpgTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        fail_tail_ = 80;
        ASSERT_EQ(vq_work_queue_init(), 0);
        upg_neighbours::reset();
        memset(get_gw_cntl(), 0, sizeof(gw_cntl_t));
        gw_set_pre_gw_ug_cb(nullptr);
        cloud_ = std::make_unique<StandIn>(std::string("{\"dev_id\":\"dev0001\",\"sec_key\":\"") + UPG_SEC_KEY +
                                           "\",\"uuid\":\"" + UPG_UUID + "\",\"auth_key\":\"" + UPG_AUTH_KEY +
                                           "\",\"time\":" + std::to_string(start_time()) + ",\"results\":{" +
                                           url_result() + active_result() + extra_results() + "}}");
        ASSERT_NE(cloud_->port(), 0);
        core_env::point_regions_at(cloud_->port());
        ASSERT_EQ(cmmod_get_free_msgid(&hold_id_), 0);
        ASSERT_EQ(cmmod_reg_msgcb(hold_id_, CmmodHold::on_msg), 0);
    }
    void release_services() override { timer_task_release(); }  // its tick message belongs to "cmmod"
    // The cloud's time at the start (POSIX seconds) and its time zone.
    virtual uint32_t start_time() { return 1700000000; }
    virtual std::string zone() { return "+02:00"; }
    virtual std::string dst() { return "[]"; }
    // Results of more actions for the stand-in (",\"action\":{...}").
    virtual std::string extra_results() { return ""; }
    std::string url_result()
    {
        return "\"vamo.device.config.get\":{\"httpUrl\":\"http://cloud.test:{port}/api.json\","
               "\"httpsUrl\":\"https://cloud.test:{port}/api.json\",\"httpsPSKUrl\":\"https://cloud.test:{port}/psk.json\","
               "\"mqttsUrl\":\"mqtts.test:8883\",\"mqttUrl\":\"mqtt.test:1883\",\"mediaMqttUrl\":\"media.test:8883\","
               "\"stdTimeZone\":\"" + zone() + "\",\"dstIntervals\":" + dst() + "}";
    }
    // The activation reply: keys, id and a schema of one boolean data point.
    static std::string active_result()
    {
        return std::string(",\"vamo.device.active\":{\"devId\":\"dev0001\",\"secKey\":\"") + UPG_SEC_KEY +
               "\",\"localKey\":\"loc0123456789abc\",\"schemaId\":\"s1\","
               "\"schema\":\"[{\\\"id\\\":1,\\\"mode\\\":\\\"rw\\\",\\\"type\\\":\\\"obj\\\","
               "\\\"property\\\":{\\\"type\\\":\\\"bool\\\"}}]\",\"skillResult\":{\"p2pId\":\"p2p-1\"}}";
    }
    // An unbound device through token, URL configuration, registration and activation.
    void activate(const gw_cbs_t *cbs = nullptr)
    {
        put("gw_bi", std::string("{\"uuid\":\"") + UPG_UUID + "\",\"auth_key\":\"" + UPG_AUTH_KEY + "\"}");
        uint8_t abi = 0;
        ASSERT_EQ(gw_cntl_init(&abi, "prodkey000000001", "1.0.0", "1.0.0", 0, nullptr, 0), 0);
        if (cbs)
            get_gw_cntl()->gw_cbs = *cbs;
        ASSERT_EQ(gw_user_token_bind("EUtok00001rkey"), 0);
        ASSERT_TRUE(run_until([] { return upg_neighbours::mqc_inits() > 0; }));
    }
    // Moves the manual clock on in steps, giving the device real time to run between them,
    // until pred holds (bounded). The clock never moves while the device talks to the
    // stand-in, however slow the host: an exchange is never cut by its time-outs on the board
    // clock. Each step waits until the "cmmod" thread, where the device's exchanges run, has
    // done what was queued before and is held, and until no connection to the stand-in is
    // open; then the clock moves and the cloud's clock follows before the thread goes on, so
    // an exchange it begins next reckons from the new time. The waits are bounded in real
    // time and are no steps.
    bool run_until(const std::function<bool()> &pred, int max_steps = 3000, uint32_t step_ms = 100)
    {
        for (int i = 0; i < max_steps; i++) {
            if (pred())
                return true;
            CmmodHold held(hold_id_);
            wait_exchange_end();
            board_clock_advance_ms(step_ms);
            sync_cloud_time();
            held.release();
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        return pred();
    }
    void run_for(int steps, uint32_t step_ms = 100) { run_until([] { return false; }, steps, step_ms); }
    // Moves the clock on in steps until the device's time reaches secs (bounded); the last
    // step is cut to what is left.
    void advance_to(uint32_t secs, uint32_t step_ms)
    {
        for (int i = 0; i < 100000; i++) {
            uint32_t now = uni_time_now_secs();
            if (now >= secs)
                return;
            uint64_t left_ms = uint64_t(secs - now) * 1000;
            run_for(1, left_ms < step_ms ? uint32_t(left_ms) : step_ms);
        }
    }
    // The cloud's clock follows the device's.
    void sync_cloud_time()
    {
        uint32_t now = uni_time_now_secs();
        if (now != cloud_time_ && now > 1000000000) {
            cloud_->write_file("time", std::to_string(now));
            cloud_time_ = now;
        }
    }
    // The request records the stand-in kept so far.
    std::vector<std::string> requests() { return cloud_->all_requests(); }
    // The decrypted bodies of the requests for one action.
    std::vector<std::string> bodies(const std::string &action)
    {
        std::vector<std::string> out;
        for (const auto &line : requests()) {
            cJSON *r = cJSON_Parse(line.c_str());
            const char *a = cJSON_GetStringValue(cJSON_GetObjectItem(r, "action"));
            if (a && action == a) {
                char *b = cJSON_PrintUnformatted(cJSON_GetObjectItem(r, "body"));
                out.push_back(b ? b : "");
                cJSON_free(b);
            }
            cJSON_Delete(r);
        }
        return out;
    }
    size_t count_action(const std::string &action) { return bodies(action).size(); }
    static void put(const char *key, const std::string &text) { core_env::kv_put(key, text); }
    static std::string get(const char *key) { return core_env::kv_get(key); }
    uint32_t cloud_time_ = 0;
    uint16_t hold_id_ = 0;
};
