// The camera's cloud actions in a test: the cloud's stand-in on loopback, the gateway fields
// bound to it (device "dev0001", its secret key) and the board's manual clock.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "http_gw_fields.h"
#include "log_capture.h"
#include "standin.h"
#include "uni_time.h"

class IpcCloudTest : public BoardTest {
protected:
    static constexpr const char *DEV_ID = "dev0001";
    static constexpr const char *SEC_KEY = "sec0123456789abcdef";
    static constexpr uint32_t CLOUD_TIME = 1700000000;

    // results: the "results" members of the stand-in's configuration.
    void start_cloud(const std::string &results = "")
    {
        BoardTest::SetUp();
        manual_clock(true);
        LogCapture::start();
        ASSERT_EQ(uni_time_setup(), 0);
        cloud_ = std::make_unique<StandIn>(std::string("{\"dev_id\":\"") + DEV_ID + "\",\"sec_key\":\"" + SEC_KEY +
                                           "\",\"uuid\":\"uuid0001\",\"auth_key\":\"auth0123456789ab\",\"time\":" +
                                           std::to_string(CLOUD_TIME) + ",\"results\":{" + results + "}}");
        ASSERT_NE(cloud_->port(), 0);
        snprintf(https_url_, sizeof(https_url_), "%s/api.json", cloud_->base().c_str());
        fields_.id = DEV_ID;
        fields_.sec_key = SEC_KEY;
        fields_.https_url = https_url_;
        http_gw_fields_bind(&fields_);
    }
    void TearDown() override
    {
        if (HasFailure())
            LogCapture::print_tail(40);
        http_gw_fields_bind(nullptr);
        cloud_.reset();
        BoardTest::TearDown();
    }
    // The stand-in's records since the last call, parsed (the caller deletes them).
    std::vector<cJSON *> requests()
    {
        std::vector<cJSON *> out;
        for (const std::string &line : cloud_->take_requests())
            out.push_back(cJSON_Parse(line.c_str()));
        return out;
    }
    static void free_all(std::vector<cJSON *> &v)
    {
        for (cJSON *r : v)
            cJSON_Delete(r);
        v.clear();
    }
    static const char *text(const cJSON *o, const char *name)
    {
        return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(o, name));
    }
    static bool flag(const cJSON *o, const char *name)
    {
        return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, name));
    }
    // A record's body without the time the post appends, as compact JSON.
    static std::string body_without_t(const cJSON *r)
    {
        cJSON *body = cJSON_Duplicate(cJSON_GetObjectItemCaseSensitive(r, "body"), 1);
        cJSON_DeleteItemFromObjectCaseSensitive(body, "t");
        char *s = cJSON_PrintUnformatted(body);
        std::string out = s ? s : "";
        cJSON_free(s);
        cJSON_Delete(body);
        return out;
    }

    std::unique_ptr<StandIn> cloud_;
    char https_url_[HTTP_GW_URL_LEN + 1] = "";
    HTTP_GW_FIELDS_S fields_{};
};
