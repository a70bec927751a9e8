// The direct-connect session stopped by token binds, against a pairing broker it cannot reach:
// the first bind stops its client, which then releases itself; every later bind runs the start
// sequence again and finds the client stopped.
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_test.h"
#include "direct_connect.h"
#include "gw_active.h"
#include "gw_cntl.h"
#include "mem_pool.h"
#include "thread_names.h"

namespace {

// The start sequence's message, recorded with the token it carries.
struct Starts {
    std::mutex lock;
    std::vector<std::string> tokens;
};
Starts &starts()
{
    static Starts *s = new Starts;  // the cmmod thread may outlive a test
    return *s;
}
void on_start(MSG_ENTRY_S *msg)
{
    std::string token(static_cast<const char *>(msg->pMsgData), msg->msgDataLen);
    Free(msg->pMsgData);
    msg->pMsgData = nullptr;
    std::lock_guard<std::mutex> g(starts().lock);
    starts().tokens.push_back(token);
}
std::vector<std::string> start_tokens()
{
    std::lock_guard<std::mutex> g(starts().lock);
    return starts().tokens;
}

// The client thread's name, cut to the 10 characters a thread name of the cloud code keeps.
constexpr const char *CLIENT_THREAD = "dir_con_mq";

class DirCon : public CoreTest {
protected:
    void TearDown() override
    {
        direct_con_settings_reset();
        CoreTest::TearDown();
    }
    // A bind on a thread of its own while the clock moves on (the client's quit waits on it);
    // the bind's answer, or 1 when it never returned (the thread is left behind).
    int bind(const char *token)
    {
        auto done = std::make_shared<std::promise<int>>();
        std::future<int> ret = done->get_future();
        std::thread([done, token] { done->set_value(gw_user_token_bind(token)); }).detach();
        if (!run_until([&] { return ret.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
            return 1;
        return ret.get();
    }
};

TEST_F(DirCon, EveryLaterBindFindsTheClientStopped)
{
    gw_cntl_t *gw = get_gw_cntl();
    memset(gw, 0, sizeof(*gw));
    strcpy(gw->gw_if.pv, GW_PV);
    ASSERT_EQ(cmmod_get_free_msgid(&gw->start_msg), 0);
    ASSERT_EQ(cmmod_reg_msgcb(gw->start_msg, on_start), 0);
    direct_con_settings_t s = *direct_con_settings_get();
    for (auto &h : s.host)
        strcpy(h, "nowhere.test");
    ASSERT_EQ(direct_con_settings_set(&s), 0);

    direct_con_param_t p = {"uuid0001", "authKEY0123456789abcdefghijklmno", "EU", __rev_bind_token_cb};
    ASSERT_EQ(direct_connect_vamo_cloud(&p), 0);
    ASSERT_GE(LogCapture::wait_for("resolve mqtt host Fail:nowhere.test"), 0);
    EXPECT_TRUE(thread_named(CLIENT_THREAD));

    EXPECT_EQ(bind("EUtok00001rkey"), 0);
    EXPECT_TRUE(run_until([] { return !thread_named(CLIENT_THREAD); }));
    run_until([] { return false; }, 40);  // 4 s
    EXPECT_EQ(bind("AYtok00002rkey"), 0);
    // A third, as the QR-code reconnect or the local network may send one.
    EXPECT_EQ(bind("AZtok00003rkey"), 0);
    ASSERT_TRUE(run_until([] { return start_tokens().size() == 3; }));
    EXPECT_EQ(start_tokens(), (std::vector<std::string>{"EUtok00001rkey", "AYtok00002rkey", "AZtok00003rkey"}));
    EXPECT_EQ(LogCapture::count("mqtt_client_quit quit : mqtt close"), 1);
    EXPECT_EQ(direct_connect_get_status(), DIR_CON_WAITING);
}

// The session starts once per process: each start below runs in a child of its own. Frames
// are keyed with the auth key's first 16 characters, so a longer key starts the session (its
// whole text makes the password); a shorter one, which the frame codec cannot take, does not.
int start_with_key(const char *auth_key)
{
    direct_con_settings_t s = *direct_con_settings_get();
    for (auto &h : s.host)
        strcpy(h, "nowhere.test");
    if (direct_con_settings_set(&s) != 0)
        return 9;
    direct_con_param_t p = {"uuid0001", auth_key, "EU", __rev_bind_token_cb};
    int ret = direct_connect_vamo_cloud(&p);
    if (ret != 0)
        return thread_named(CLIENT_THREAD) ? 3 : 2;
    return LogCapture::wait_for("resolve mqtt host Fail:nowhere.test") >= 0 && thread_named(CLIENT_THREAD) ? 0 : 1;
}

TEST_F(DirCon, AuthKeysFromSixteenCharactersUpStartTheSession)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(start_with_key("authKEY0123456789abcdefghijklmnoLONGER01")), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exit(start_with_key("authKEY012345678")), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exit(start_with_key("authKEY01234567")), testing::ExitedWithCode(2), "");
}

}  // namespace

// The local timer tasks the MQTT messages poke (not reached here).
void timer_task_refresh_soon(void) {}
