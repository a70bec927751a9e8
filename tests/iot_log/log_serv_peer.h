// The online log service beside the cloud's MQTT side (mosquitto with TLS and the cloud's
// driver) and its HTTPS stand-in.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../cloudhttp/standin.h"
#include "http_gw_fields.h"
#include "log_serv_fixture.h"
#include "mqc_fixture.h"

class LogServPeer : public MqcPeer {
protected:
    void SetUp() override
    {
        MqcPeer::SetUp();
        board_mkdirs(LOG_DIR);
    }
    // The cloud's HTTPS side, with the gateway record's action fields pointed at it.
    std::unique_ptr<StandIn> start_https(const std::string &faults)
    {
        auto https = std::make_unique<StandIn>(std::string("{\"dev_id\":\"") + DEV_ID + "\",\"sec_key\":\"" +
                                               SEC_KEY +
                                               "\",\"uuid\":\"uuid0001\",\"auth_key\":\"auth0123456789ab\",\"time\":1700000000}");
        EXPECT_NE(https->port(), 0);
        https->faults(faults);
        gw_cntl_t *gw = get_gw_cntl();
        snprintf(gw->gw_actv.hs_url, sizeof(gw->gw_actv.hs_url), "%s/api.json", https->base().c_str());
        static HTTP_GW_FIELDS_S f;
        f = HTTP_GW_FIELDS_S{};
        f.id = gw->gw_if.id;
        f.sec_key = gw->gw_actv.key;
        f.protocol_ver = gw->gw_if.pv;
        f.work_state = &gw->gw_wsm.stat;
        f.https_url = gw->gw_actv.hs_url;
        http_gw_fields_bind(&f);
        return https;
    }
    void TearDown() override
    {
        log_serv_release();
        http_gw_fields_bind(nullptr);
        uni_log_set_level(LOG_LEVEL_DEBUG);
        MqcPeer::TearDown();
    }
    // Moves the manual clock on in steps of step_ms until pred holds (bounded in real time).
    // The clock stands still while the device has a connection to the HTTPS stand-in open, so
    // an exchange is never cut by its time-outs on the board clock however slow the host is;
    // a step taken just as an exchange begins costs it no more than step_ms of them.
    static bool run_clock_until(const StandIn &https, const std::function<bool()> &pred, uint32_t step_ms,
                                int timeout_ms = 180000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            if (!https.connection_open())
                board_clock_advance_ms(step_ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The texts the device sent on a topic so far (waits until at least n came).
    static std::vector<MqttCloud::Msg> on_topic(MqttCloud &c, const std::string &topic, size_t n,
                                                int timeout_ms = 20000)
    {
        std::vector<MqttCloud::Msg> out;
        eventually([&] {
            c.take();
            out.clear();
            for (const auto &m : c.got())
                if (m.topic == topic)
                    out.push_back(m);
            return out.size() >= n;
        }, timeout_ms);
        return out;
    }
    // The replies to protocol 55 so far, as their data texts ("not support" stands bare in
    // its frame, which is then no JSON: its whole text is kept).
    static std::vector<std::string> replies(MqttCloud &c)
    {
        c.take();
        std::vector<std::string> out;
        for (const auto &m : c.got())
            if (m.protocol == LOG_SERV_PRO)
                out.push_back(m.data);
            else if (m.frame && m.text.find("{\"protocol\":55,") == 0)
                out.push_back(m.text);
        return out;
    }
};
