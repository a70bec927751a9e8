// A fresh board with an open store, the core's timer, "cmmod" and work-queue threads, the
// HTTPS stand-in of the cloud, the network link up and the manual clock. activate() takes an
// unbound device through the real activation to the online services (the upgrade, time-zone
// and timer services start from there); the cloud's clock follows the device's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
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
    // until pred holds (bounded). While the device talks to the stand-in the clock stands: the
    // exchange takes real time (a TLS handshake takes seconds on a loaded host), and board
    // time moved on meanwhile would run out its time-outs. The cloud's clock follows the
    // device's.
    bool run_until(const std::function<bool()> &pred, int max_steps = 3000, uint32_t step_ms = 100)
    {
        for (int i = 0; i < max_steps; i++) {
            if (pred())
                return true;
            sync_cloud_time();
            if (step_ms > SHORT_STEP_MS)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // an exchange just begun shows
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(EXCHANGE_WAIT_MS);
            while (exchange_open() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            board_clock_advance_ms(step_ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        return pred();
    }
    static constexpr uint32_t SHORT_STEP_MS = 100;
    static constexpr int EXCHANGE_WAIT_MS = 60000;  // real time an exchange may take
    // True while a connection of this process to the stand-in is open (read from the kernel's
    // TCP table: connecting or established, remote port the stand-in's).
    bool exchange_open()
    {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        std::getline(in, line);
        char port[8];
        snprintf(port, sizeof(port), "%04X", cloud_->port());
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, st;
            f >> sl >> local >> remote >> st;
            if (remote.size() > 5 && remote.substr(remote.size() - 4) == port && (st == "01" || st == "02"))
                return true;
        }
        return false;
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
};
