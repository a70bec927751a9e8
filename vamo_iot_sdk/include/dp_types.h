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
