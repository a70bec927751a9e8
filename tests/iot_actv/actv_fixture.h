// A fresh board with an open store, the core's timer and "cmmod" threads, the HTTPS stand-in
// of the cloud, the network link up and the manual clock, which the test moves on while it
// waits for the device.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actv_neighbours.h"
#include "core_test.h"
#include "gw_cntl.h"
#include "iot_cloud_cfg.h"
#include "sys_timer.h"
#include "uni_time.h"

constexpr const char *UUID = "uuid0001";
constexpr const char *AUTH_KEY = "auth0123456789abauth0123456789ab";

// What the application's callbacks saw.
struct AppSeen {
    static AppSeen &get()
    {
        static AppSeen *a = new AppSeen;
        return *a;
    }
    std::mutex lock;
    std::vector<int> statuses, resets;
    static void on_status(int s)
    {
        std::lock_guard<std::mutex> g(get().lock);
        get().statuses.push_back(s);
    }
    static void on_reset(int t)
    {
        std::lock_guard<std::mutex> g(get().lock);
        get().resets.push_back(t);
    }
    std::vector<int> take_statuses()
    {
        std::lock_guard<std::mutex> g(lock);
        return statuses;
    }
    std::vector<int> take_resets()
    {
        std::lock_guard<std::mutex> g(lock);
        return resets;
    }
};

// The cloud's addresses for a token: every URL leads back to the stand-in.
constexpr const char *URL_RESULT =
    "\"vamo.device.config.get\":{\"httpUrl\":\"http://cloud.test:{port}/api.json\","
    "\"httpsUrl\":\"https://cloud.test:{port}/api.json\",\"httpsPSKUrl\":\"https://cloud.test:{port}/psk.json\","
    "\"mqttsUrl\":\"mqtts.test:8883\",\"mqttUrl\":\"mqtt.test:1883\",\"mediaMqttUrl\":\"media.test:8883\","
    "\"stdTimeZone\":\"+02:00\",\"dstIntervals\":[[1711846800,1729994400]]}";

// The activation reply: keys, id and a schema of one switch (a later member of the same name
// in extra_results() replaces it).
constexpr const char *ACTIVE_RESULT =
    ",\"vamo.device.active\":{\"devId\":\"dev0001\",\"secKey\":\"sec0123456789abcdef\","
    "\"localKey\":\"loc0123456789abc\",\"schemaId\":\"s1\","
    "\"schema\":\"[{\\\"id\\\":1,\\\"mode\\\":\\\"rw\\\",\\\"type\\\":\\\"obj\\\","
    "\\\"property\\\":{\\\"type\\\":\\\"bool\\\"}}]\",\"skillResult\":{\"p2pId\":\"p2p-1\"}}";

class ActvTest : public CoreTest {
public:
    static constexpr const char *DIR = core_env::STORE_DIR;

protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        actv_neighbours::reset();
        {
            std::lock_guard<std::mutex> g(AppSeen::get().lock);
            AppSeen::get().statuses.clear();
            AppSeen::get().resets.clear();
        }
        memset(get_gw_cntl(), 0, sizeof(gw_cntl_t));
        cloud_ = std::make_unique<StandIn>(std::string("{\"dev_id\":\"dev0001\",\"sec_key\":\"sec0123456789abc\"") +
                                           ",\"uuid\":\"" + UUID + "\",\"auth_key\":\"" + AUTH_KEY +
                                           "\",\"time\":1700000000,\"results\":{" + URL_RESULT + ACTIVE_RESULT + extra_results() + "}}");
        ASSERT_NE(cloud_->port(), 0);
        core_env::point_regions_at(cloud_->port());
    }
    // Results of more actions for the stand-in (",\"action\":{...}").
    virtual std::string extra_results() { return ""; }
    // Starts the core on the stored record (unbound unless the test stored more).
    void start_core(uint8_t abi = 0, const char *mcu_ver = "1.0.0")
    {
        put("gw_bi", std::string("{\"uuid\":\"") + UUID + "\",\"auth_key\":\"" + AUTH_KEY + "\"}");
        ASSERT_EQ(gw_cntl_init(&abi, "prodkey000000001", "1.0.0", mcu_ver, 0, nullptr, 0), 0);
        // The start message waits in the queue for the test to move the clock on.
        gw_cntl_t *gw = get_gw_cntl();
        gw->gw_cbs.on_status = AppSeen::on_status;
        gw->gw_cbs.on_reset = AppSeen::on_reset;
    }
    // Lets the device run for a while of board time.
    void run_for(int steps) { run_until([] { return false; }, steps); }
    // The actions the stand-in served so far (kept across calls).
    std::vector<std::string> actions()
    {
        for (const auto &line : cloud_->take_requests()) {
            cJSON *r = cJSON_Parse(line.c_str());
            const char *a = cJSON_GetStringValue(cJSON_GetObjectItem(r, "action"));
            actions_.push_back(a ? a : "?");
            cJSON_Delete(r);
        }
        return actions_;
    }
    size_t count_action(const std::string &name)
    {
        size_t n = 0;
        for (const auto &a : actions())
            n += a == name;
        return n;
    }
    static void put(const char *key, const std::string &text) { core_env::kv_put(key, text); }
    static std::string get(const char *key) { return core_env::kv_get(key); }
    std::vector<std::string> actions_;
};
