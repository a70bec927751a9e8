// The P2P credentials' surroundings: a fresh board on the manual clock with the device core's
// store, timer and clock services, an activated gateway's fields (id, secret key, local key)
// and, for the peer tests, the cloud's HTTPS stand-in behind the gateway's URL.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "cmmod.h"
#include "core_env.h"
#include "gw_cntl.h"
#include "http_gw_fields.h"
#include "kv_storge.h"
#include "log_capture.h"
#include "standin.h"
#include "vamo_ipc_p2p_auth.h"

constexpr const char *DEV_ID = "dev0001";
constexpr const char *SEC_KEY = "sec0123456789abc";
constexpr const char *LOCAL_KEY = "loc0123456789abc";

class P2pTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        manual_clock();
        core_env::start();
        gw_cntl_t *gw = get_gw_cntl();
        memset(gw, 0, sizeof(*gw));
        ASSERT_EQ(CreateMutexAndInit(&gw->mutex), 0);
        snprintf(gw->gw_if.id, sizeof(gw->gw_if.id), "%s", DEV_ID);
        snprintf(gw->gw_actv.key, sizeof(gw->gw_actv.key), "%s", SEC_KEY);
        snprintf(gw->gw_actv.lckey, sizeof(gw->gw_actv.lckey), "%s", LOCAL_KEY);
        fields_ = HTTP_GW_FIELDS_S{};
        fields_.id = gw->gw_if.id;
        fields_.sec_key = gw->gw_actv.key;
        fields_.https_url = gw->gw_actv.hs_url;
        http_gw_fields_bind(&fields_);
        vamo_ipc_p2p_auth_state_clear();
    }
    void TearDown() override
    {
        if (HasFailure())
            LogCapture::print_tail(60);
        http_gw_fields_bind(nullptr);
        board_clock_set_mode(BOARD_CLOCK_REAL);  // the releases poll on the board clock
        cmmod_release();
        cloud_.reset();
        kvs_deinit();
        DestroyMutex(get_gw_cntl()->mutex);
        get_gw_cntl()->mutex = nullptr;
        BoardTest::TearDown();
    }
    // The cloud's stand-in behind the gateway's HTTPS URL.
    void start_cloud()
    {
        cloud_ = std::make_unique<StandIn>(std::string("{\"dev_id\":\"") + DEV_ID + "\",\"sec_key\":\"" + SEC_KEY +
                                           "\",\"uuid\":\"uuid0001\",\"auth_key\":\"auth0123456789ab\"," +
                                           "\"time\":1700000000}");
        ASSERT_NE(cloud_->port(), 0);
        snprintf(get_gw_cntl()->gw_actv.hs_url, sizeof(get_gw_cntl()->gw_actv.hs_url), "%s/api.json",
                 cloud_->base().c_str());
    }
    // Moves the manual clock on in steps, with real time for the device between them, until
    // pred holds (bounded).
    static bool run_until(const std::function<bool()> &pred, uint32_t step_ms = 100, int max_steps = 3000)
    {
        for (int i = 0; i < max_steps; i++) {
            if (pred())
                return true;
            board_clock_advance_ms(step_ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return pred();
    }
    // Lines of the log holding text.
    static int log_count(const std::string &text)
    {
        int n = 0;
        for (int i = LogCapture::find(text); i >= 0; i = LogCapture::find(text, i + 1))
            n++;
        return n;
    }
    static bool log_holds(const std::string &text) { return LogCapture::find(text) >= 0; }
    static std::vector<std::string> log_lines()
    {
        std::lock_guard<std::mutex> g(LogCapture::get().lock);
        return LogCapture::get().lines;
    }

    HTTP_GW_FIELDS_S fields_{};
    std::unique_ptr<StandIn> cloud_;
};
