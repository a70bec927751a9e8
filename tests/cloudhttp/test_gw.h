// An activated gateway's fields for the cloud actions in a test: ids, keys and version texts,
// and the URL and zone buffers the URL configuration fills in; bind_to() points the device's
// cloud settings at a stand-in.
#pragma once

#include <cstdint>
#include <cstdio>

#include "http_gw_fields.h"
#include "iot_cloud_cfg.h"
#include "iot_http_actions.h"
#include "standin.h"
#include "standin_regions.h"

// The buffers the URL configuration fills in.
struct GwUrls {
    char http_url[HTTP_GW_URL_LEN + 1] = "";
    char https_url[HTTP_GW_URL_LEN + 1] = "";
    char psk[HTTP_GW_URL_LEN + 1] = "";
    char mqtts[HTTP_GW_URL_LEN + 1] = "";
    char mqtt[HTTP_GW_URL_LEN + 1] = "";
    char media[HTTP_GW_URL_LEN + 1] = "";
    char tz[HTTP_GW_TZ_LEN + 1] = "";
    char dst[HTTP_GW_DST_LEN + 1] = "";
};

struct TestGw : GwUrls {
    uint8_t state = 2, abi = 1, attr_num = 1, attr_tp = 3;
    HTTP_GW_FIELDS_S f{};
    TestGw(const char *id, const char *sec_key, const char *auth_key, const char *token = "tok0001")
    {
        f = HTTP_GW_FIELDS_S{id, sec_key, "uuid0001", auth_key, token, "AY", "1.0.0", "2.0.0",
                             "pk0001", "2.2", "40.00", nullptr, &state, &abi, &attr_num, {&attr_tp}, {"5.0.1"},
                             http_url, https_url, psk, mqtts, mqtt, media, tz, dst};
    }
    TestGw(const TestGw &) = delete;  // f points into this record
    TestGw &operator=(const TestGw &) = delete;

    // Every region's URL-configuration host and the gateway's API URL at the stand-in, these
    // fields bound, the camera's region mark set.
    void bind_to(const StandIn &cloud)
    {
        iot_cfg_reset();
        standin_point_regions(cloud.port());
        snprintf(https_url, sizeof(https_url), "%s/api.json", cloud.base().c_str());
        http_gw_fields_bind(&f);
        http_ipc_region_set(1);
    }
    void unbind()
    {
        http_gw_fields_bind(nullptr);
        http_ipc_region_set(0);
        iot_cfg_reset();
    }
};
