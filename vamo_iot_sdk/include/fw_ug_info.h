// The upgrade description handed to the application (zeroed before use).
#pragma once

#include <cstdint>

constexpr int FW_URL_LEN = 255;
constexpr int FW_VER_LEN = 20;
constexpr int FW_HMAC_LEN = 64;
constexpr int FW_DEV_ID_LEN = 25;

struct fw_ug_info_t {
    uint8_t tp;                     // local module type
    char fw_url[FW_URL_LEN + 1];
    uint8_t reserved[33];
    char sw_ver[FW_VER_LEN + 1];
    uint32_t file_size;
    char fw_hmac[FW_HMAC_LEN + 1];
    uint8_t cloud_tp;               // the cloud's firmware type
    char dev_id[FW_DEV_ID_LEN + 1];  // sub-device id; empty for the device itself
};
