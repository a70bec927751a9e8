// Frame pools, the copy into them, the software volume and the thread attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "../support/board_fixture.h"
#include "ak/ak_platform.h"
#include "board/board.h"
#include "dev_common.h"

namespace {

using DevCommon = BoardTest;

struct pool_counts_t {
    int small, medium, large;
    bool operator==(const pool_counts_t &) const = default;
};

pool_counts_t free_counts()
{
    return {ak_mem_pool_free_count(media_pool_small_get()), ak_mem_pool_free_count(media_pool_medium_get()),
            ak_mem_pool_free_count(media_pool_large_get())};
}

std::vector<uint8_t> pattern(size_t len)
{
    std::vector<uint8_t> v(len + 1);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = uint8_t(i * 7 + 3);
    return v;
}

TEST_F(DevCommon, CopyPicksThePoolByLength)
{
    enum { SMALL, MEDIUM, LARGE };
    struct {
        uint32_t len;
        int pool;
    } rows[] = {{0, SMALL}, {512, SMALL}, {513, MEDIUM}, {10000, MEDIUM}, {10001, LARGE}, {50000, LARGE}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.len);
        auto src = pattern(r.len);
        uint8_t *block = user_mem_copy(src.data(), r.len);
        ASSERT_NE(block, nullptr);
        pool_counts_t after = free_counts();
        pool_counts_t want = {MEDIA_POOL_SMALL_BLOCKS, MEDIA_POOL_MEDIUM_BLOCKS, MEDIA_POOL_LARGE_BLOCKS};
        (r.pool == SMALL ? want.small : r.pool == MEDIUM ? want.medium : want.large) -= 1;
        EXPECT_EQ(after, want);
        EXPECT_EQ(std::memcmp(block, src.data(), r.len), 0);
        media_pool_free(block, r.len);
        EXPECT_EQ(free_counts(), (pool_counts_t{MEDIA_POOL_SMALL_BLOCKS, MEDIA_POOL_MEDIUM_BLOCKS,
                                                MEDIA_POOL_LARGE_BLOCKS}));
    }
}

TEST_F(DevCommon, SeventhLargeFrameIsRefusedWhileSixAreHeld)
{
    auto src = pattern(50000);
    std::vector<uint8_t *> held;
    for (int i = 0; i < MEDIA_POOL_LARGE_BLOCKS; i++) {
        held.push_back(user_mem_copy(src.data(), 20000));
        ASSERT_NE(held.back(), nullptr);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(user_mem_copy(src.data(), 20000), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "user_mem_copy ak_mem_pool_alloc -1 , size:20000 error\n");
    // The other pools still serve.
    uint8_t *small = user_mem_copy(src.data(), 100);
    ASSERT_NE(small, nullptr);
    media_pool_free(small, 100);
    for (uint8_t *b : held)
        media_pool_free(b, 20000);
    EXPECT_EQ(ak_mem_pool_free_count(media_pool_large_get()), MEDIA_POOL_LARGE_BLOCKS);
}

TEST_F(DevCommon, FrameLongerThanAnyBlockIsRefusedUncopied)
{
    auto src = pattern(60000);
    user_mem_copy(src.data(), 1);  // pools exist
    media_pool_free(nullptr, 1);
    pool_counts_t before = free_counts();
    for (uint32_t len : {50001u, 60000u, 0xFFFFFFFFu}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(user_mem_copy(src.data(), len), nullptr) << len;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("user_mem_copy ak_mem_pool_alloc"), std::string::npos);
        EXPECT_EQ(free_counts(), before);
    }
}

std::vector<uint8_t> pcm(std::initializer_list<int16_t> samples)
{
    std::vector<uint8_t> out;
    for (int16_t s : samples) {
        out.push_back(uint8_t(uint16_t(s)));
        out.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return out;
}

TEST_F(DevCommon, VolumeScalesLittleEndianSamplesTowardZero)
{
    struct {
        int volume;
        std::vector<uint8_t> in, out;
    } rows[] = {
        {50, pcm({1000, -1001, 1, -1, 32767, -32768}), pcm({500, -500, 0, 0, 16383, -16384})},
        {100, pcm({1000, -1001, 32767, -32768, 0x1234}), pcm({1000, -1001, 32767, -32768, 0x1234})},
        {0, pcm({1000, -1001, 32767, -32768}), pcm({0, 0, 0, 0})},
        {33, pcm({3, -3, 300, -300}), pcm({0, 0, 99, -99})},
        {99, pcm({-32768, 32767}), pcm({-32440, 32439})},
        // Outside 0..100 the factor would carry samples past 16 bits (or turn them over): the
        // ends of the range hold.
        {150, pcm({1000, 32767, -32768}), pcm({1000, 32767, -32768})},
        {-20, pcm({1000, -1001}), pcm({0, 0})},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.volume);
        uint8_t *out = nullptr;
        ASSERT_EQ(pcm16bit_volume_set(r.in.data(), int(r.in.size()), &out, r.volume), 1);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(out, out + r.out.size()), r.out);
    }
}

TEST_F(DevCommon, VolumeRefusesMoreThanItsBufferButStillGivesIt)
{
    std::vector<uint8_t> in(2049, 0x11);
    uint8_t *buffer = nullptr;
    ASSERT_EQ(pcm16bit_volume_set(in.data(), 2048, &buffer, 100), 1);
    EXPECT_EQ(std::memcmp(buffer, in.data(), 2048), 0);

    uint8_t *out = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(pcm16bit_volume_set(in.data(), 2049, &out, 50), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "It's over the maximum ");
    EXPECT_EQ(out, buffer);
}

// One attribute object for every thread: default attributes, so the few threads that are
// joined (the refresh thread, the playback clients) can be, and its stack size set again
// whatever a caller did to it.
TEST_F(DevCommon, OneThreadAttributeObjectGivesJoinableThreadsTheStackSize)
{
    pthread_attr_t *attr = app_thread_attr_get();
    ASSERT_NE(attr, nullptr);
    pthread_attr_setstacksize(attr, 1 << 20);  // a caller that changed it
    EXPECT_EQ(app_thread_attr_get(), attr);
    size_t stack = 0;
    pthread_attr_getstacksize(attr, &stack);
    EXPECT_EQ(stack, APP_THREAD_STACK_SIZE);
    int detach = -1;
    pthread_attr_getdetachstate(attr, &detach);
    EXPECT_EQ(detach, PTHREAD_CREATE_JOINABLE);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, attr, [](void *) -> void * { return nullptr; }, nullptr), 0);
    EXPECT_EQ(pthread_join(t, nullptr), 0);
}

// A device thread's pass ends with its own sleep whether or not it has work (an idle thread
// polls at its pass): that sleep is as long as the pass, not the second an idle wait for a
// wake-up once took. Seen on the board clock: the thread's sleep ends exactly a pass on.
TEST_F(DevCommon, IdlePassSleepsItsPassOnly)
{
    constexpr uint32_t PASS_MS = 10;
    constexpr uint32_t IDLE_WAIT_MS = 1000;  // what the idle wait lasted
    manual_clock();
    const uint64_t t0 = board_mono_us();
    std::thread pass([] { board_sleep_ms(PASS_MS); });
    bool slept_pass = board_clock_wait_sleeper_at(t0 + PASS_MS * 1000u, 60000);
    EXPECT_TRUE(slept_pass) << "no sleep ending a pass on";
    board_clock_advance_ms(slept_pass ? PASS_MS : IDLE_WAIT_MS);
    pass.join();
}

}  // namespace
