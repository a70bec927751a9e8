// The gateway-record fields the cloud HTTPS actions read and write. The gateway record binds
// its fields here at start-up; the actions never store keys of their own. Every field points
// into the live record, so a change (activation, a new region, a new version) is seen by the
// next action without binding again.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t HTTP_GW_URL_LEN = 128;      // each cloud URL, without its NUL
constexpr size_t HTTP_GW_TZ_LEN = 10;        // time-zone text
constexpr size_t HTTP_GW_DST_LEN = 256;      // summer-time intervals (compact JSON)

struct HTTP_GW_FIELDS_S {
    // read
    const char *id;            // device (gateway) id; may be empty before activation
    const char *sec_key;       // device secret key
    const char *uuid;
    const char *auth_key;
    const char *token;         // binding token
    const char *region;        // two-letter region code
    const char *sw_ver;        // software version
    const char *dev_sw_ver;    // device software version (module type 9)
    const char *product_key;
    const char *protocol_ver;
    const char *baseline_ver;
    const char *serial;        // may be NULL
    const uint8_t *work_state;   // 2 and above: activated
    const uint8_t *abi;          // ability value of the gateway description
    const uint8_t *attr_num;     // attributes of the gateway description (at most 4)
    const uint8_t *attr_type[4];
    const char *attr_ver[4];
    // written by the URL configuration; each buffer holds its length above plus the NUL
    char *http_url;
    char *https_url;
    char *https_psk_url;
    char *mqtts_url;
    char *mqtt_url;
    char *media_mqtt_url;
    char *time_zone;
    char *dst;
    // Maps a local module type to the cloud's; NULL sends local types as they are.
    int (*tp_to_cloud)(int local_type);
    const int32_t *is_fk;  // the fast-key flag the activation reports; NULL counts as 0
};

void http_gw_fields_bind(HTTP_GW_FIELDS_S *fields);
// The bound fields, or NULL before the gateway record bound them.
HTTP_GW_FIELDS_S *http_gw_fields(void);
