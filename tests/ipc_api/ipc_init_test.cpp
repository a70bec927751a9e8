// The camera SDK's start on a fresh board: the device core comes up in the storage path, the
// log-upload buffer and the "notify" online-log sequence are made once, and an error in that
// sequence reaches the online log service; the device core's skill text counts the ring
// buffer's video channels. The core starts once per process: one test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board_fixture.h"
#include "iot_http_actions.h"
#include "log_capture.h"
#include "log_seq.h"
#include "vamo_ipc_api.h"
#include "vamo_ipc_ring_buffer.h"

int iot_gw_reset_cb(void) { return 0; }

namespace {

class IpcInitTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
    }
    void TearDown() override
    {
        if (HasFailure())
            LogCapture::print_tail(40);
        BoardTest::TearDown();
    }
};

TEST_F(IpcInitTest, InitMakesTheLogBufferAndTheNotifySequenceOnce)
{
    EXPECT_EQ(vamo_ipc_init_sdk(nullptr), IPC_ERR_PARAM);
    EXPECT_EQ(httpc_ipc_log_buf(), nullptr);  // a refused init makes nothing

    board_mkdirs("/app/vamo/vamo_key/");
    vamo_ipc_env_var_t env{};
    strcpy(env.storage_path, "/app/vamo/vamo_key/");
    strcpy(env.product_key, "k7wq2nzd0xvyeh3r");
    ASSERT_EQ(vamo_ipc_init_sdk(&env), 0);
    uni_log_add_output(UNI_LOG_DEF_OUTPUT, LogCapture::output);  // the core restarted the log

    char *buf = httpc_ipc_log_buf();
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf[0], '\0');
    buf[IPC_LOG_BUF_SIZE - 1] = 'x';  // the whole size is ours
    EXPECT_EQ(httpc_ipc_log_buf_init(), 0);
    EXPECT_EQ(httpc_ipc_log_buf(), buf);

    log_seq *seq = nullptr, *again = nullptr;
    ASSERT_EQ(notify_log_seq_init(&seq), 0);
    ASSERT_NE(seq, nullptr);
    EXPECT_STREQ(seq->name, "notify");
    ASSERT_EQ(notify_log_seq_init(&again), 0);
    EXPECT_EQ(again, seq);

    // An error step freezes the sequence and its text goes to the online log service, which
    // keeps it while the device is offline.
    log_seq_step_t step = log_seq_step_int(212, 5);
    ASSERT_EQ(insert_log_seq_normal(seq, &step), 0);
    step = log_seq_step_str(200, "upload_err");
    ASSERT_EQ(insert_log_seq_error(seq, &step), 0);
    EXPECT_GE(LogCapture::wait_for("upload log seq fail"), 0);

    // The skill text of the activation and of the update after a version sync: "video_num" is
    // the number of video channels set up in the ring buffer when the text is made (the
    // bridge's main and sub video; its audio channel does not count).
    auto video_num = [] {
        cJSON *skill = ipc_httpc_skill_build();
        cJSON *n = cJSON_GetObjectItem(skill, "video_num");
        int v = cJSON_IsNumber(n) ? n->valueint : -1;
        cJSON_Delete(skill);
        return v;
    };
    EXPECT_EQ(video_num(), 0);
    for (int ch : {0, 9, 1})
        ASSERT_EQ(vamo_ipc_ring_buffer_init(ch, 512, 25, 0, nullptr), 0);
    EXPECT_EQ(video_num(), 2);
    vamo_ipc_ring_buffer_release_all();
}

}  // namespace
