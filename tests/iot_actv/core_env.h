// The device core's surroundings in a test: the core's timer, "cmmod" and clock services on
// the manual clock, the store in the core's folder, the network link up, and every regional
// URL-configuration host pointed at the cloud's stand-in.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "cmmod.h"
#include "iot_cloud_cfg.h"
#include "kv_storge.h"
#include "standin_regions.h"
#include "sys_timer.h"
#include "uni_time.h"

namespace core_env {

constexpr const char *STORE_DIR = "/app/vamo/vamo_key/";

inline void start()
{
    ASSERT_EQ(system_timer_init(), 0);
    ASSERT_EQ(cmmod_init(), 0);
    ASSERT_EQ(uni_time_setup(), 0);
    board_mkdirs(STORE_DIR);
    ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "up"}).status, 0);
    static const uint8_t KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(kvs_init(STORE_DIR, KEY, 16), 0);
}

inline void point_regions_at(int port)
{
    iot_cfg_reset();
    standin_point_regions(port);
}

// A text kept in the store with its terminator, as the core keeps its records.
inline void kv_put(const char *key, const std::string &text)
{
    ASSERT_EQ(kvs_write(key, reinterpret_cast<const uint8_t *>(text.c_str()), uint32_t(text.size() + 1)), 0);
}

// The stored text, or "" when the key is absent.
inline std::string kv_get(const char *key)
{
    uint8_t *v = nullptr;
    uint32_t n = 0;
    std::string s = kvs_read(key, &v, &n) == 0 ? std::string(reinterpret_cast<char *>(v)) : std::string();
    if (v)
        kvs_free_data(v);
    return s;
}

}  // namespace core_env
