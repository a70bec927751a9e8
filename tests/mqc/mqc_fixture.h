// An activated gateway record in memory with the cloud's MQTT side (mosquitto with TLS and
// the cloud driver) running for it, and the device core's timer and "cmmod" threads started.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "cmmod.h"
#include "gw_cntl.h"
#include "kv_storge.h"
#include "log_capture.h"
#include "mqc_app.h"
#include "mqc_doubles.h"
#include "mqtt_cloud.h"
#include "sys_timer.h"
#include "uni_thread.h"
#include "uni_time.h"
#include "vamo_iot_api.h"

// The same three values go into the gateway record in SetUp and into the cloud driver in
// start_cloud; both sides must agree for login and frame keys to match.
constexpr const char *DEV_ID = "vdev6c0a2b9e41f7d8c3";
constexpr const char *SEC_KEY = "sec0123456789abc";
constexpr const char *LOCAL_KEY = "loc0123456789abc";

// Waits in real time, bounded, for pred.
inline bool eventually(const std::function<bool()> &pred, int timeout_ms = 20000)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tried before the deadline is looked at, so it runs at least once even with
    // a zero timeout.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A handler of the test's own for a spare protocol number: every message it gets.
struct Seen {
    static Seen &get()
    {
        // Never freed, so a client thread that outlives the test can still call the handler.
        static Seen *s = new Seen;
        return *s;
    }
    std::mutex lock;
    std::vector<std::string> msgs;
    size_t size()
    {
        std::lock_guard<std::mutex> g(lock);
        return msgs.size();
    }
    static int handler(cJSON *root)
    {
        // The list keeps its own copy of the text, so the printed buffer is freed here; root is
        // left to the caller.
        char *t = cJSON_PrintUnformatted(root);
        std::lock_guard<std::mutex> g(get().lock);
        get().msgs.push_back(t);
        cJSON_free(t);
        return 0;
    }
};

// Each test starts with the core services up and an activated record, but no broker and no
// session: it calls start_cloud and mqc_app_init itself, after adjusting the permit, clock or URLs
// it needs.
class MqcPeer : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        ASSERT_EQ(system_timer_init(), 0);
        ASSERT_EQ(cmmod_init(), 0);
        ASSERT_EQ(uni_time_setup(), 0);
        board_mkdirs("/app/vamo/vamo_key/");
        ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "up"}).status, 0);  // the link is up
        static const uint8_t KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ASSERT_EQ(kvs_init("/app/vamo/vamo_key/", KEY, 16), 0);
        gw_cntl_t *gw = get_gw_cntl();
        // Clearing comes first: it would wipe the mutexes, identity and callbacks filled in below.
        memset(gw, 0, sizeof(*gw));
        ASSERT_EQ(CreateMutexAndInit(&gw->mutex), 0);
        ASSERT_EQ(CreateMutexAndInit(&gw->dev_mutex), 0);
        strcpy(gw->gw_if.id, DEV_ID);
        strcpy(gw->gw_if.pv, "2.2");
        strcpy(gw->gw_actv.key, SEC_KEY);
        strcpy(gw->gw_actv.lckey, LOCAL_KEY);
        // Both a TLS and a plain broker are set, so a session has to choose between them.
        strcpy(gw->gw_actv.mqs_url, MqttCloud::HOST);
        strcpy(gw->gw_actv.mq_url, "mqtt.test:1883");
        gw->gw_wsm.stat = GW_ACTIVATED;
        // Both callbacks lead to the shared recorder, where a test sets the permit and reads back
        // the statuses.
        gw->gw_cbs.permit_mqtt_connect = mqc_doubles::permit;
        gw->nw_stat_cb = mqc_doubles::on_nw_status;
        set_gw_ext_stat(EXT_NORMAL_S);
    }
    void TearDown() override
    {
        if (HasFailure()) {  // the device's side of the story
            std::lock_guard<std::mutex> g(LogCapture::get().lock);
            const auto &l = LogCapture::get().lines;
            // Prints the last 80 lines: with 200 captured it starts at 120, with 80 or fewer at 0.
            // The comparison keeps the unsigned subtraction from wrapping.
            for (size_t i = l.size() > 80 ? l.size() - 80 : 0; i < l.size(); i++)
                fprintf(stderr, "%s", l[i].c_str());
        }
        // A test may have left the clock on manual, so real time returns before the rest is taken
        // down.
        board_clock_set_mode(BOARD_CLOCK_REAL);
        kvs_deinit();
        BoardTest::TearDown();
    }
    // The extra text is appended inside the driver's JSON fields, so it must begin with a comma,
    // as in ,"device_password":"0000000000000000".
    std::unique_ptr<MqttCloud> start_cloud(const std::string &extra = "")
    {
        auto c = std::make_unique<MqttCloud>(std::string("\"dev_id\":\"") + DEV_ID + "\",\"sec_key\":\"" + SEC_KEY +
                                             "\",\"local_key\":\"" + LOCAL_KEY + "\",\"pv\":\"2.2\"" + extra);
        // EXPECT, because ASSERT cannot be used in a function that returns a value; callers assert
        // ready() again themselves.
        EXPECT_TRUE(c->ready());
        return c;
    }
    static std::vector<int> statuses()
    {
        // Copied under the lock, as the status callback may append from another thread meanwhile.
        std::lock_guard<std::mutex> g(mqc_doubles::rec().lock);
        return mqc_doubles::rec().statuses;
    }
    static size_t count_status(int st)
    {
        size_t n = 0;
        // Counts over the whole test, not since the last look: after up, down, up the count for up
        // is 2.
        for (int s : statuses())
            n += s == st;
        return n;
    }
};
