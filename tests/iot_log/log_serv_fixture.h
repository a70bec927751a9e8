// The online log service on a fresh board: the timer and "cmmod" threads, the key-value store,
// a gateway record with its device id, and the service stopped again after each test.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "board_fixture.h"
#include "cmmod.h"
#include "gw_cntl.h"
#include "kv_storge.h"
#include "log_capture.h"
#include "log_serv_priv.h"
#include "sys_timer.h"
#include "uni_thread.h"
#include "uni_time.h"
#include "../support/gw_test_record.h"

constexpr const char *LOG_DIR = "/app/vamo/log/";

// Lines of the captured log holding text.
inline int count_lines(const std::string &text)
{
    std::lock_guard<std::mutex> g(LogCapture::get().lock);
    int n = 0;
    for (const std::string &l : LogCapture::get().lines)
        n += l.find(text) != std::string::npos;
    return n;
}

// Waits (real time, bounded) until at least n lines hold text.
inline bool wait_lines(const std::string &text, int n, int timeout_ms = 10000)
{
    return wait_until_true([&] { return count_lines(text) >= n; }, timeout_ms);
}

inline std::string read_device_file(const std::string &path)
{
    std::string s;
    board_read_file(path, s);
    return s;
}

// The statistics text of the stored file (up to its first zero byte).
inline std::string stat_text()
{
    return read_device_file(std::string(LOG_DIR) + LOG_SERV_STAT_FILE).c_str();
}

inline std::string seq_file(int n) { return std::string(LOG_DIR) + LOG_SERV_SEQ_FILE + std::to_string(n); }

// Runs the protocol-55 handler on a message text.
inline int log_request(const std::string &msg)
{
    cJSON *root = cJSON_Parse(msg.c_str());
    EXPECT_NE(root, nullptr) << msg;
    int ret = log_serv_handle_mqtt_req(root);
    cJSON_Delete(root);
    return ret;
}

inline std::string log_req_msg(const std::string &type, const std::string &data)
{
    return R"({"protocol":55,"t":1,"data":{"reqType":")" + type + R"(","data":)" + data + "}}";
}

class LogServTest : public BoardTest {
protected:
    // Moves the manual clock ms on and lets the timer and "cmmod" threads handle what fell due.
    // A probe timer message due at once is handled after every message the timer pass that saw
    // the new time posted before it; a second probe started after the first one covers a pass
    // that posted the first before the others. While waiting, the clock moves on a millisecond
    // whenever a thread sleeps on it, so a thread that went to sleep after the step still wakes.
    bool clock_run(uint32_t ms)
    {
        board_clock_advance_ms(ms);
        for (int round = 0; round < 2; round++) {
            std::atomic<bool> handled{false};
            TIMER_MSG_S *probe = nullptr;
            if (cmmod_cr_tm_msg_hand([](TIMER_MSG_S *tm) { static_cast<std::atomic<bool> *>(tm->data)->store(true); },
                                     &handled, &probe) != 0)
                return false;
            bool ok = cmmod_start_tm_msg(probe, 1, 0) == 0 && wait_until_true([&] {
                          if (handled.load())
                              return true;
                          if (board_clock_wait_sleepers(1, 1))
                              board_clock_advance_ms(1);
                          return false;
                      });
            cmmod_release_tm_msg(probe);
            if (!ok)
                return false;
        }
        return true;
    }

    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        ASSERT_EQ(system_timer_init(), 0);
        ASSERT_EQ(cmmod_init(), 0);
        ASSERT_EQ(uni_time_setup(), 0);
        board_mkdirs(LOG_DIR);
        board_mkdirs("/app/vamo/vamo_key/");
        static const uint8_t KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ASSERT_EQ(kvs_init("/app/vamo/vamo_key/", KEY, 16), 0);
        gw_cntl_t *gw = get_gw_cntl();
        ASSERT_EQ(gw_test_record_start(), 0);
        strcpy(gw->gw_if.id, "vdev0a1b2c3d4e5f6a7b");
    }
    void TearDown() override
    {
        log_serv_release();
        uni_log_set_level(LOG_LEVEL_DEBUG);
        kvs_deinit();
        gw_test_record_end();
        BoardTest::TearDown();
    }
};
