// An activated gateway's fields for the cloud actions in a test: ids, keys and version texts,
// and the URL and zone buffers the URL configuration fills in.
#pragma once

#include <cstdint>

#include "http_gw_fields.h"

struct TestGw {
    char http_url[HTTP_GW_URL_LEN + 1] = "";
    char https_url[HTTP_GW_URL_LEN + 1] = "";
    char psk[HTTP_GW_URL_LEN + 1] = "";
    char mqtts[HTTP_GW_URL_LEN + 1] = "";
    char mqtt[HTTP_GW_URL_LEN + 1] = "";
    char media[HTTP_GW_URL_LEN + 1] = "";
    char tz[HTTP_GW_TZ_LEN + 1] = "";
    char dst[HTTP_GW_DST_LEN + 1] = "";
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
};
