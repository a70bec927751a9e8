// The module-type map, the summer-time table, the download's progress figure and the
// version report, without the cloud.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "board_fixture.h"
#include "cmmod.h"
#include "gw_active.h"
#include "gw_cntl.h"
#include "gw_upgrade.h"
#include "log_capture.h"
#include "sys_timer.h"
#include "uni_time.h"
#include "upg_neighbours.h"

TEST(TpMap, LocalAndCloudTypesMapBothWaysAndUnknownsAreRefused)
{
    const int pairs[][2] = {{0, 0}, {1, 9}, {2, 3}, {3, 4}, {4, 1}};
    for (const auto &p : pairs) {
        EXPECT_EQ(gw_local_tp_to_cloud(p[0]), p[1]);
        EXPECT_EQ(gw_cloud_tp_to_local(p[1]), p[0]);
    }
    for (int t : {5, 9, -1, 255})
        EXPECT_EQ(gw_local_tp_to_cloud(t), -1) << t;
    for (int t : {2, 5, 8, 10})
        EXPECT_EQ(gw_cloud_tp_to_local(t), -1) << t;
}

TEST(DstTable, IntervalsLoadAndBadTablesAreRefused)
{
    uni_time_set_dst_table(nullptr, 0);
    // The second element is not a pair: its slot stays all zero, the first interval counts.
    ASSERT_EQ(gw_load_sum_time_zone_tbl("[[10,20],[1,2,3]]"), 0);
    EXPECT_EQ(uni_time_in_dst(15), 1);
    EXPECT_EQ(uni_time_in_dst(21), 0);
    EXPECT_EQ(uni_time_in_dst(2), 0);
    EXPECT_EQ(uni_time_in_dst(0), 1);  // the empty slot reads as {0, 0}

    ASSERT_EQ(gw_load_sum_time_zone_tbl("[[100,200]]"), 0);
    EXPECT_EQ(uni_time_in_dst(15), 0);
    EXPECT_EQ(uni_time_in_dst(150), 1);
    const struct {
        const char *text;
        int ret;
    } bad[] = {
        {"[[1,2],[3,4],[5,6],[7,8],[9,10],[11,12],[13,14]]", -2},  // seven
        {"", -2},
        {nullptr, -2},
        {"{\"a\":1}", -2},
        {"[[1,2", -802},
    };
    for (const auto &b : bad) {
        EXPECT_EQ(gw_load_sum_time_zone_tbl(b.text), b.ret) << (b.text ? b.text : "(null)");
        EXPECT_EQ(uni_time_in_dst(150), 1) << "a refused table leaves the old one";
    }
    // The cloud's empty list ends summer time.
    EXPECT_EQ(gw_load_sum_time_zone_tbl("[]"), -2);
    EXPECT_EQ(uni_time_in_dst(150), 0);
    // Negative or oversized bounds make an empty slot, not a wrapped interval.
    ASSERT_EQ(gw_load_sum_time_zone_tbl("[[-5,20],[30,1e12],[40,50]]"), 0);
    EXPECT_EQ(uni_time_in_dst(10), 0);
    EXPECT_EQ(uni_time_in_dst(45), 1);
    uni_time_set_dst_table(nullptr, 0);
}

TEST(UpgradePercent, SmallAndLargeImagesStopAt98)
{
    const struct {
        uint32_t offset, total, pct;
    } cases[] = {
        {0, 1000, 0},
        {500, 1000, 49},        // 50000 / 1001
        {1000, 1000, 98},       // 99 is held at 98
        {42949671, 42949671, 98},
        {21474835, 42949671, 49},
        {50000000, 100000000, 49},    // (50000000 / 100) / (10000 + 1)
        {100000000, 100000000, 98},
        {4000000000u, 4000000000u, 98},
        {1000000000u, 4000000000u, 24},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gw_upgrade_percent(c.offset, c.total), c.pct) << c.offset << "/" << c.total;
}

namespace {
std::atomic<int> g_sync_runs{0};
void sync_cb(TIMER_MSG_S *) { g_sync_runs++; }
}  // namespace

class VersionTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock();
        ASSERT_EQ(system_timer_init(), 0);
        ASSERT_EQ(cmmod_init(), 0);
        gw_ = get_gw_cntl();
        memset(gw_, 0, sizeof(*gw_));
        ASSERT_EQ(cmmod_cr_tm_msg_hand(sync_cb, nullptr, &gw_->ver_sync_tm), 0);
        strcpy(gw_->gw_if.swv, "1.0.0");
        strcpy(gw_->gw_if.dev_swv, "2.0.0");
        g_sync_runs = 0;
    }
    void TearDown() override
    {
        board_clock_set_mode(BOARD_CLOCK_REAL);
        cmmod_release();
        memset(gw_, 0, sizeof(*gw_));
        BoardTest::TearDown();
    }
    // Moves the clock 1.2 s on, past the sync timer's 1 s, and returns once the device has
    // handled all that fell due: after each step the system timer's thread has made its pass at
    // the new time when it sleeps on the clock again, and a message posted to "cmmod" after the
    // last pass is handled after every expiry those passes posted. Nothing here depends on how
    // soon the host runs those threads.
    void pass_second()
    {
        for (int i = 0; i < 12; i++) {
            board_clock_advance_ms(100);
            ASSERT_TRUE(board_clock_wait_sleepers(1, DEVICE_WAIT_MS)) << "the timer thread made no pass " << i;
        }
        uint16_t id = 0;
        ASSERT_EQ(cmmod_get_free_msgid(&id), 0);
        static std::atomic<bool> handled;
        handled = false;
        ASSERT_EQ(cmmod_reg_msgcb(id, [](MSG_ENTRY_S *) { handled = true; }), 0);
        ASSERT_EQ(cmmod_post_msg(id, nullptr, 0), 0);
        bool done = wait_until_true([] { return handled.load(); }, DEVICE_WAIT_MS);
        cmmod_unreg_msgcb(id);
        ASSERT_TRUE(done) << "cmmod handled nothing";
    }
    // Real time the device's threads get to do their part: generous, as a waiting test ends
    // as soon as they are done.
    static constexpr uint32_t DEVICE_WAIT_MS = 60000;
    gw_cntl_t *gw_ = nullptr;
};

TEST_F(VersionTest, NewVersionsAreTakenAndSyncedAndTheSameOneChangesNothing)
{
    EXPECT_EQ(gw_update_version(0, "1.0.1"), -1) << "before the record is initialised";
    gw_->inited = 1;
    for (const char *bad : {"", "1..2", "1.2.", "a.b", "1.2.3.4.5.6.7", "123456789.1", "1.2.3.4.5.6.7.8.9.10.11.12"})
        EXPECT_EQ(gw_update_version(0, bad), -2) << bad;
    EXPECT_EQ(gw_update_version(0, nullptr), -2);

    EXPECT_EQ(gw_update_version(0, "1.0.1"), 0);
    EXPECT_STREQ(gw_->gw_if.swv, "1.0.1");
    EXPECT_EQ(gw_->gw_if.sync, 1);
    pass_second();
    EXPECT_EQ(g_sync_runs.load(), 1);

    gw_->gw_if.sync = 0;
    EXPECT_EQ(gw_update_version(0, "1.0.1"), 0);
    EXPECT_EQ(gw_->gw_if.sync, 0) << "the same version leaves sync as it was";
    pass_second();
    EXPECT_EQ(g_sync_runs.load(), 1);
    // A device-software device ignores an MCU version.
    EXPECT_EQ(gw_update_version(1, "3.0.0"), 0);
    EXPECT_STREQ(gw_->gw_if.dev_swv, "2.0.0");
    EXPECT_EQ(gw_->gw_if.sync, 0);
}

TEST_F(VersionTest, McuDeviceTakesBothModuleVersions)
{
    gw_->inited = 1;
    gw_->gw_if.tp = 1;
    EXPECT_EQ(gw_update_version(1, "2.1.0"), 0);
    EXPECT_STREQ(gw_->gw_if.dev_swv, "2.1.0");
    EXPECT_STREQ(gw_->gw_if.swv, "1.0.0");
    EXPECT_EQ(gw_->gw_if.sync, 1);
    gw_->gw_if.sync = 0;
    EXPECT_EQ(gw_update_version(0, "1.1.0"), 0);
    EXPECT_STREQ(gw_->gw_if.swv, "1.1.0");
    EXPECT_EQ(gw_->gw_if.sync, 1);
    // An ability above 0 takes neither here; a pending sync is started again.
    gw_->gw_if.abi = 2;
    EXPECT_EQ(gw_update_version(0, "1.2.0"), 0);
    EXPECT_STREQ(gw_->gw_if.swv, "1.1.0");
    pass_second();
    EXPECT_GE(g_sync_runs.load(), 1);
}

// Timer messages that cannot be started (none made here for the configuration and the silent
// check; the sync one taken away) leave the error to the return code, or to the next start,
// without lines of their own.
TEST_F(VersionTest, TimersThatCannotStartHaveNoLinesOfTheirOwn)
{
    LogCapture::start();
    gw_->inited = 1;
    TIMER_MSG_S *sync_tm = gw_->ver_sync_tm;
    gw_->ver_sync_tm = nullptr;
    EXPECT_NE(gw_update_version(0, "1.0.2"), 0);
    EXPECT_EQ(gw_->gw_if.sync, 1);
    gw_->gw_if.sync = 0;
    gw_versions_sync_start();
    EXPECT_EQ(gw_->gw_if.sync, 1);
    gw_->ver_sync_tm = sync_tm;
    upg_neighbours::set_online(0);  // both checks wait for the cloud, 5 s on
    __gw_ug_cfg_cb(nullptr);
    __gw_fw_ug__cb(nullptr);
    EXPECT_GE(LogCapture::find("gw upgrade module version. type:0 ver:1.0.2"), 0);
    EXPECT_LT(LogCapture::find("cmmod_start_tm_msg error"), 0);
}
