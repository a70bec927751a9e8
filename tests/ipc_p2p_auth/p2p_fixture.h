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

#include "core_test.h"
#include "gw_cntl.h"
#include "http_gw_fields.h"
#include "vamo_ipc_p2p_auth.h"

constexpr const char *DEV_ID = "dev0001";
constexpr const char *SEC_KEY = "sec0123456789abc";
constexpr const char *LOCAL_KEY = "loc0123456789abc";

class P2pTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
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
        http_gw_fields_bind(nullptr);
        CoreTest::TearDown();
        DestroyMutex(get_gw_cntl()->mutex);
        get_gw_cntl()->mutex = nullptr;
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
    // The core fixture's stepping, with the step first as the P2P tests give it.
    bool run_until(const std::function<bool()> &pred, uint32_t step_ms = 100, int max_steps = 3000)
    {
        return CoreTest::run_until(pred, max_steps, step_ms);
    }
    // Lines of the log holding text.
    static int log_count(const std::string &text) { return LogCapture::count(text); }
    static bool log_holds(const std::string &text) { return LogCapture::find(text) >= 0; }
    static std::vector<std::string> log_lines()
    {
        std::lock_guard<std::mutex> g(LogCapture::get().lock);
        return LogCapture::get().lines;
    }

    HTTP_GW_FIELDS_S fields_{};
};
