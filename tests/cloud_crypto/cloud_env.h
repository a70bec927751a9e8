// The surroundings of the encryptor and CA-list tests: the cloud's HTTPS stand-in on loopback
// (its CA is the device's built-in root), the gateway fields the actions read, the key-value
// store, and the CA list's TLS hooks registered as the SDK's start registers them.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "cloud_ca.h"
#include "http_gw_fields.h"
#include "iot_http_actions.h"
#include "kv_storge.h"
#include "log_capture.h"
#include "standin.h"
#include "uni_time.h"

class CloudEnvTest : public BoardTest {
protected:
    static constexpr const char *DEV_ID = "dev0001";
    static constexpr const char *SEC_KEY = "sec0123456789abcdef";
    static constexpr const char *STORE_DIR = "/app/vamo/vamo_key/";

    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(true);
        LogCapture::start();
        ASSERT_EQ(uni_time_setup(), 0);
        cloud_ = std::make_unique<StandIn>(std::string("{\"dev_id\":\"") + DEV_ID + "\",\"sec_key\":\"" + SEC_KEY +
                                           "\",\"uuid\":\"uuid0001\",\"auth_key\":\"auth0123456789ab\",\"time\":1700000000}");
        ASSERT_NE(cloud_->port(), 0);
        api_url(cloud_->base() + "/api.json");
        fields_.id = DEV_ID;
        fields_.sec_key = SEC_KEY;
        fields_.uuid = "uuid0001";
        fields_.auth_key = "auth0123456789ab";
        fields_.region = "AY";
        fields_.https_url = https_url_;
        http_gw_fields_bind(&fields_);
        board_mkdirs(STORE_DIR);
        static const uint8_t KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ASSERT_EQ(kvs_init(STORE_DIR, KEY, 16), 0);
        cloud_ca_clear();
        cloud_ca_register_tls_hooks();  // after the stand-in, which clears the hooks
    }
    void TearDown() override
    {
        vamo_tls_set_ca_hooks(nullptr, nullptr);
        cloud_ca_clear();
        kvs_deinit();
        http_gw_fields_bind(nullptr);
        cloud_.reset();
        BoardTest::TearDown();
    }

    void api_url(const std::string &url) { snprintf(https_url_, sizeof(https_url_), "%s", url.c_str()); }

    // The stand-in's action records since the last call, for one action.
    std::vector<cJSON *> requests(const std::string &action)
    {
        std::vector<cJSON *> out;
        for (const std::string &line : cloud_->take_requests()) {
            cJSON *r = cJSON_Parse(line.c_str());
            const char *a = r ? cJSON_GetStringValue(cJSON_GetObjectItem(r, "action")) : nullptr;
            if (a && action == a)
                out.push_back(r);
            else
                cJSON_Delete(r);
        }
        return out;
    }
    // How many requests for the action arrived since the last call; each passed the
    // stand-in's checks of signature, body and ids.
    int count(const std::string &action)
    {
        std::vector<cJSON *> rs = requests(action);
        for (cJSON *r : rs) {
            EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(r, "sign_ok")));
            EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(r, "body_ok")));
            EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(r, "ids_ok")));
            cJSON_Delete(r);
        }
        return int(rs.size());
    }
    // Replaces one action's result at the stand-in (a JSON value text; "null": no result).
    void result(const std::string &action, const std::string &json)
    {
        cloud_->write_file("results.json", "{\"" + action + "\":" + json + "}");
    }
    // Lines of the device's log that hold text.
    static int log_count(const std::string &text) { return LogCapture::count(text); }

    std::unique_ptr<StandIn> cloud_;
    HTTP_GW_FIELDS_S fields_{};
    char https_url_[HTTP_GW_URL_LEN + 1] = "";
};
