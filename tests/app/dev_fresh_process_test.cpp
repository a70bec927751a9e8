// What depends on being the first in a process: queue keys by creation order, and pools that
// appear with the first frame copy. Kept in a program of its own, run in this order.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>
#include <string>

#include "../support/board_fixture.h"
#include "dev_common.h"

namespace {

using DevFresh = BoardTest;

TEST_F(DevFresh, PoolsAppearWithTheFirstCopy)
{
    EXPECT_EQ(media_pool_small_get(), -1);
    EXPECT_EQ(media_pool_medium_get(), -1);
    EXPECT_EQ(media_pool_large_get(), -1);
    uint8_t b = 1;
    uint8_t *block = user_mem_copy(&b, 1);
    ASSERT_NE(block, nullptr);
    media_pool_free(block, 1);
    EXPECT_GE(media_pool_small_get(), 0);
    EXPECT_GE(media_pool_medium_get(), 0);
    EXPECT_GE(media_pool_large_get(), 0);
}

TEST_F(DevFresh, QueuesTakeKeysInCreationOrderAndStartEmptyAndOwnerOnly)
{
    // A queue left by a previous run at the third key, readable by all and holding frames.
    int stale = msgget(board_ipc_key(79), IPC_CREAT | 0666);
    ASSERT_GE(stale, 0);
    media_frame_msg_t msg{};
    msg.type = MEDIA_FRAME_MSG_TYPE;
    msg.body.data = reinterpret_cast<uint8_t *>(0xDEAD0000);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(msgsnd(stale, &msg, MEDIA_FRAME_MSG_BODY, 0), 0);

    int ids[4];
    for (int n = 0; n < 4; n++) {
        SCOPED_TRACE(n);
        testing::internal::CaptureStdout();
        ids[n] = msg_queue_create();
        ASSERT_GE(ids[n], 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "***** msg queue head " + std::to_string(n + 1) + "(" + std::to_string(ids[n]) +
                      ") create sccess ! *****");
        struct msqid_ds ds {};
        ASSERT_EQ(msgctl(ids[n], IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.msg_perm.__key, board_ipc_key(77 + n));
        EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
        EXPECT_EQ(ds.msg_qnum, 0u);
    }
    EXPECT_EQ(ids[2], stale);
    struct msqid_ds fourth {};
    msgctl(ids[3], IPC_STAT, &fourth);
    EXPECT_EQ(fourth.msg_perm.__key, board_ipc_key(80));

    // Frames pass whole: 48 bytes of body, type 48.
    uint8_t frame[16] = {1, 2, 3};
    msg.body.data = user_mem_copy(frame, sizeof frame);
    msg.body.len = sizeof frame;
    msg.body.kind = MEDIA_FRAME_VIDEO;
    ASSERT_EQ(msgsnd(ids[3], &msg, MEDIA_FRAME_MSG_BODY, 0), 0);
    media_frame_msg_t got{};
    ASSERT_EQ(msgrcv(ids[3], &got, MEDIA_FRAME_MSG_BODY, MEDIA_FRAME_MSG_TYPE, IPC_NOWAIT), MEDIA_FRAME_MSG_BODY);
    EXPECT_EQ(got.body.data, msg.body.data);
    EXPECT_EQ(got.body.data[2], 3);
    media_pool_free(got.body.data, got.body.len);

    for (int id : ids)
        msgctl(id, IPC_RMID, nullptr);
}

}  // namespace
