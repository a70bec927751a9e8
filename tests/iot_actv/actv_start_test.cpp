// The start of the device core's services, in a process of its own: the "def" log sequence is
// made by the first start of a process and kept, so only a first start can fail to make it.
#include <atomic>

#include "actv_neighbours.h"
#include "core_test.h"
#include "direct_connect.h"
#include "file/simplekv.h"
#include "gw_active.h"
#include "gw_cntl.h"
#include "http_inf.h"
#include "log_seq.h"
#include "mem_pool.h"
#include "sys_timer.h"
#include "uni_error.h"

// The sessions a start may reach, as the activation tests have them: never started here.
int mqc_app_init(int) { return 0; }
int mqc_get_conn_stat(void) { return 0; }
int mqc_log_notify(const char *, const char *, const char *, const char *, const char *) { return 0; }
std::atomic<int> g_dir_con_ret{0};
int direct_connect_vamo_cloud(const direct_con_param_t *)
{
    actv_neighbours::add("dir_con");
    return g_dir_con_ret;
}
int direct_connect_quit(void) { return 0; }

namespace {

bool no_log_seq(int size) { return size == int(sizeof(log_seq)); }

class ActvStart : public CoreTest {
protected:
    // A failed start leaves no message, timer or start message behind to run.
    void expect_nothing_started()
    {
        gw_cntl_t *gw = get_gw_cntl();
        EXPECT_EQ(gw->inited, 0);
        EXPECT_EQ(gw->start_msg, GW_MSG_ID_NONE);
        EXPECT_EQ(gw->reg_tm, nullptr);
        run_until([] { return false; }, 30);
        EXPECT_EQ(actv_neighbours::count("lan(0)"), 0u);
        EXPECT_EQ(actv_neighbours::count("dir_con"), 0u);
        // The start's failure is the caller's to report.
        EXPECT_LT(LogCapture::find("gw start service error"), 0);
    }
};

}  // namespace

TEST_F(ActvStart, AStartThatCannotMakeItsLogSequenceFailsAndRegistersNothing)
{
    actv_neighbours::reset();
    core_env::kv_put("gw_bi", "{\"uuid\":\"uuid0001\",\"auth_key\":\"auth0123456789abauth0123456789ab\"}");
    uint8_t abi = 0;
    mem_pool_set_fail_hook(no_log_seq);
    int ret = gw_cntl_init(&abi, "prodkey000000001", "1.0.0", "1.0.0", 0, nullptr, 0);
    mem_pool_set_fail_hook(nullptr);
    EXPECT_EQ(ret, OPRT_MALLOC_FAILED);
    expect_nothing_started();
}

// The HTTP layer's sequence is made by the same start: when it cannot be made, the start fails
// the same way.
TEST_F(ActvStart, AStartThatCannotMakeTheHttpSequenceFailsAndRegistersNothing)
{
    actv_neighbours::reset();
    core_env::kv_put("gw_bi", "{\"uuid\":\"uuid0001\",\"auth_key\":\"auth0123456789abauth0123456789ab\"}");
    uint8_t abi = 0;
    ASSERT_EQ(http_log_seq_get(), nullptr);
    // "def" is made first and kept; the next sequence, "http", finds no memory.
    static std::atomic<int> made;
    made = 0;
    mem_pool_set_fail_hook([](int size) { return no_log_seq(size) && made++ >= 1; });
    int ret = gw_cntl_init(&abi, "prodkey000000001", "1.0.0", "1.0.0", 0, nullptr, 0);
    mem_pool_set_fail_hook(nullptr);
    EXPECT_EQ(ret, OPRT_MALLOC_FAILED);
    EXPECT_EQ(made, 2);
    expect_nothing_started();
}

// A pairing session that cannot start is its own to report: the start goes on to the URL
// configuration without a line of its own.
TEST_F(ActvStart, AStartGoesOnWhenThePairingSessionCannotStart)
{
    actv_neighbours::reset();
    core_env::kv_put("gw_bi", "{\"uuid\":\"uuid0001\",\"auth_key\":\"auth0123456789abauth0123456789ab\"}");
    g_dir_con_ret = OPRT_MALLOC_FAILED;
    uint8_t abi = 0;
    ASSERT_EQ(gw_cntl_init(&abi, "prodkey000000001", "1.0.0", "1.0.0", 0, nullptr, 0), 0);
    ASSERT_TRUE(run_until([] { return actv_neighbours::count("dir_con") == 1; }));
    g_dir_con_ret = 0;
    EXPECT_TRUE(IsThisSysTimerRun(get_gw_cntl()->url_cfg_tm->timer_id));  // the URL configuration follows
    EXPECT_LT(LogCapture::find("direct_connect_vamo_cloud error"), 0);
}

// A reset to unregistered whose sub-device records cannot be deleted (the store closes between
// the work state's write and the delete) still ends in 0, without a line of its own.
TEST_F(ActvStart, AResetWhoseRecordsCannotBeDeletedEndsWithoutALineOfItsOwn)
{
    actv_neighbours::reset();
    actv_neighbours::rec().on_p2p_reset = [] { simplekv_deinit(); };
    EXPECT_EQ(__gw_reset(GW_RESET_OTHER, GW_UNREGISTERED), 0);
    EXPECT_EQ(actv_neighbours::count("p2p_reset"), 1u);
    EXPECT_GE(LogCapture::find("not inited"), 0);  // the delete found the store closed
    EXPECT_LT(LogCapture::find("wd_dev_if_delete_all"), 0);
}
