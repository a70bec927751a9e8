// One typed data-point value as the application reports it and the data-point core hands it
// on.
#pragma once

#include <cstdint>

struct obj_dp_item_t {
    uint8_t dpid;
    uint8_t type;  // 0 bool, 1 value, 2 string, 3 enum, 4 bitmap
    union {
        int32_t dp_value;
        uint32_t dp_enum;
        char *dp_str;
        int32_t dp_bool;
        uint32_t dp_bitmap;
    } value;
    uint32_t time_stamp;  // POSIX seconds, 0 = none
};

// Where a data-point command came from.
enum DP_CMD_TYPE_E { DP_CMD_LAN = 0, DP_CMD_MQ = 1, DP_CMD_TIMER = 2 };

// An object data-point command handed to the application; valid only during the call.
struct obj_dp_cmd_t {
    uint8_t cmd_tp;    // DP_CMD_TYPE_E
    uint8_t dtt_tp;    // transfer type ("ctype"), 0..3
    char *cid;         // sub-device id, nullptr for the device itself
    uint32_t dps_cnt;
    obj_dp_item_t dps[];
};

// One raw data-point command: the decoded bytes follow the record, NUL-terminated.
struct raw_dp_cmd_t {
    uint8_t cmd_tp;
    uint8_t dtt_tp;
    char *cid;
    uint8_t dpid;
    uint32_t len;
    uint8_t data[];
};

// A data-point query: the device it names and the ids it asks for (count 0: none named).
struct dp_query_t {
    const char *cid;
    uint32_t cnt;
    uint8_t dpid[];
};
