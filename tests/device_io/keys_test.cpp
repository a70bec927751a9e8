// Hardware keys: voltage windows, the 500 ms guard and the repeat of a held key.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "io_fixture.h"
#include "saradc_key.h"

namespace {

class KeysTest : public IoTest {
protected:
    void SetUp() override
    {
        IoTest::SetUp();
        manual_clock();
        saradc_voltage_det_reset();
    }
    // One pass per 20 ms for the given time with a constant reading; the pass times (ms from
    // the start of this run) at which an event was posted.
    std::vector<uint64_t> hold(int raw, uint64_t ms)
    {
        board_key_voltage_set(raw);
        std::vector<uint64_t> at;
        for (uint64_t t = 0; t < ms; t += 20) {
            size_t before = doubles().events.size();
            saradc_voltage_det_poll();
            if (doubles().events.size() != before)
                at.push_back(t);
            board_clock_advance_ms(20);
        }
        return at;
    }
};

TEST_F(KeysTest, VoltageWindows)
{
    struct row_t {
        int raw;
        int event;  // -1: none
        const char *printed;
    };
    const row_t rows[] = {
        {2999, -1, ""},
        {0, 8, "KEY_2"},
        {299, 8, "KEY_2"},
        {300, -1, "err voltage is unknow:300"},
        {900, -1, "err voltage is unknow:900"},
        {902, 7, "KEY_1"},
        {1549, 7, "KEY_1"},
        {1551, -1, "err voltage is unknow:1551"},
        {1552, 9, "KEY_3"},
        {2129, 9, "KEY_3"},
        {2130, -1, "err voltage is unknow:2130"},
        {2132, 10, "KEY_4"},
        {2599, 10, "KEY_4"},
        {2600, -1, "err voltage is unknow:2600"},
        {500, -1, "KEY_5KEY_5"},  // at start no idle pass was stored yet: the guard holds
        {4095, -1, "err voltage is unknow:4095"},
    };
    for (const row_t &r : rows) {
        saradc_voltage_det_reset();
        doubles_reset();
        testing::internal::CaptureStdout();
        hold(r.raw, 40);  // the first pass after start is an idle pass
        std::string out = testing::internal::GetCapturedStdout();
        if (r.event < 0) {
            EXPECT_TRUE(doubles().events.empty()) << r.raw;
        } else {
            ASSERT_EQ(doubles().events.size(), 1u) << r.raw;
            EXPECT_EQ(doubles().events[0], (gui_event_rec_t{r.event, 0, 0}));
            EXPECT_EQ(doubles().keytones, 1);
        }
        EXPECT_EQ(out, r.printed) << r.raw;  // the lines as they stand, without line ends
    }
}

TEST_F(KeysTest, HeldKeyRepeatsEvery540Ms)
{
    std::vector<uint64_t> at = hold(1000, 2000);
    ASSERT_EQ(at.size(), 4u);
    for (size_t i = 1; i < at.size(); i++)
        EXPECT_EQ(at[i] - at[i - 1], 540u);
    for (const auto &e : doubles().events)
        EXPECT_EQ(e.code, 7);
    EXPECT_EQ(doubles().keytones, 4);
}

TEST_F(KeysTest, SecondPressWithinTheGuardIsLost)
{
    hold(2999, 100);
    EXPECT_EQ(hold(1552, 100).size(), 1u);
    hold(2999, 200);
    EXPECT_TRUE(hold(2132, 100).empty());  // 400 ms after the event
    hold(2999, 200);
    EXPECT_EQ(hold(2132, 60).size(), 1u);  // guard over: seen
    EXPECT_EQ(doubles().events.size(), 2u);
}

TEST_F(KeysTest, Key5OnlyWhileTheGuardHolds)
{
    hold(2999, 60);
    hold(1000, 20);
    ASSERT_EQ(doubles().events.size(), 1u);
    testing::internal::CaptureStdout();
    hold(500, 20);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("KEY_5"), std::string::npos);
    hold(2999, 1000);
    testing::internal::CaptureStdout();
    hold(500, 20);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("err voltage is unknow:500"), std::string::npos);
    EXPECT_EQ(doubles().events.size(), 1u);
}

TEST_F(KeysTest, MissingChannelPostsNothing)
{
    board_key_voltage_remove();
    testing::internal::CaptureStdout();
    hold(1000, 0);  // sets the file again: remove after
    board_key_voltage_remove();
    for (int i = 0; i < 100; i++) {
        saradc_voltage_det_poll();
        board_clock_advance_ms(20);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(doubles().events.empty());
    std::string want;
    for (int i = 0; i < 100; i++)
        want += "CHANNEL_0: no such channel";
    EXPECT_EQ(out, want);
}

// An empty reading is no reading: taken as a number it would be 0, key 2.
TEST_F(KeysTest, EmptyReadingIsNoKey)
{
    hold(2999, 600);  // long idle: the next reading is looked at as a key
    const char *path = "/sys/bus/iio/devices/iio:device0/in_voltage0_raw";
    ASSERT_EQ(board_file_set(path, ""), 0);
    testing::internal::CaptureStdout();
    saradc_voltage_det_poll();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("read ") + path + ": emptyCHANNEL_0 fail to get value");
    EXPECT_TRUE(doubles().events.empty());
    EXPECT_EQ(doubles().keytones, 0);
}

// The thread says once that it runs, without a line end, then samples every 20 ms.
TEST_F(KeysTest, ThreadSaysItRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    board_key_voltage_set(2999);
    EXPECT_EXIT(thread_start_output_exit([] {
                    pthread_t t;
                    pthread_create(&t, nullptr, saradc_voltage_det_thread, nullptr);
                }),
                ::testing::ExitedWithCode(0),
                "\\*\\*\\*\\*\\* saradc voltage det thread create success ! \\*\\*\\*\\*\\*\\[asleep\\]$");
}

}  // namespace
