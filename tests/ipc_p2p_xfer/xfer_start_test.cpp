// The transfer module's start against the cloud's HTTPS stand-in: the type-4 configuration
// fetched, the P2P password made and reported, the library started with the module's options
// and the listen thread running, the skills the module sets, the module-wide controls and the
// quit; a start without usable credentials, which stops with "auth failed"; and one whose
// threads cannot start, which leaves nothing behind.
#include <atomic>
#include <fstream>
#include <thread>

#include "p2p_ctx.h"
#include "p2p_fixture.h"
#include "p2p_monitor_record.h"
#include "p2p_slot.h"
#include "refuse_threads.h"
#include "vamo_ipc_skills.h"

namespace {

constexpr const char *CFG_ACTION = "vamo.device.ipc.p2p.config.get";
constexpr const char *SKILL_ACTION = "vamo.device.skill.update";

int talk_cb(vamo_ipc_audio_frame_t *) { return 0; }
int event_cb(int, void *) { return 0; }

vamo_ipc_transfer_var_t monitor_record(int32_t max_clients)
{
    return p2p_monitor_record(max_clients, talk_cb, event_cb);
}

class XferStart : public P2pTest {
protected:
    void SetUp() override
    {
        P2pTest::SetUp();
        start_cloud();
        get_gw_cntl()->gw_wsm.stat = 2;  // activated
        vamo_ipc_skills_reset();
    }
    void TearDown() override
    {
        if (vamo_ipc_tranfser_inited())
            call([] { return vamo_ipc_tranfser_quit(); });
        p2p_transfer_reset_for_test();
        vamo_ipc_skills_reset();
        P2pTest::TearDown();
    }
    // Runs fn on a thread of its own while the manual clock moves on; its result.
    int call(const std::function<int()> &fn)
    {
        std::atomic<int> done{0}, ret{0};
        std::thread t([&] {
            ret = fn();
            done = 1;
        });
        bool ok = run_until([&] { return done.load() == 1; }, 100, 3000);
        t.join();
        EXPECT_TRUE(ok);
        return ret.load();
    }
    int count(const char *action)
    {
        int n = 0;
        for (const auto &line : cloud_->take_requests()) {
            cJSON *r = cJSON_Parse(line.c_str());
            const char *a = r ? cJSON_GetStringValue(cJSON_GetObjectItem(r, "action")) : nullptr;
            n += a && strcmp(a, action) == 0;
            if (a && strcmp(a, SKILL_ACTION) == 0) {
                const char *s = cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(r, "body"), "skill"));
                skills_ = s ? s : "";
            }
            cJSON_Delete(r);
        }
        return n;
    }
    std::string skills_;
};

TEST_F(XferStart, StartsTheLibraryWithTheCloudsCredentials)
{
    vamo_ipc_transfer_var_t var = monitor_record(40);
    ASSERT_EQ(call([&] { return vamo_ipc_tranfser_init(&var); }), 0);
    EXPECT_EQ(vamo_ipc_tranfser_inited(), 1);
    EXPECT_EQ(count(CFG_ACTION), 1);  // type 4 fetched once

    p2p_transfer_ctx_t &c = p2p_ctx();
    EXPECT_EQ(c.max_clients, 30u);  // 40 asked
    EXPECT_TRUE(log_holds("user set client count too big ,set to default"));
    EXPECT_EQ(c.auth_param.type, 4);
    EXPECT_STREQ(c.auth.p2p_id, "P2PID-000001");
    // The password the cloud accepted is the module's.
    std::ifstream accepted(cloud_->dir() / "p2p_password");
    std::string pwd;
    ASSERT_TRUE(std::getline(accepted, pwd));
    EXPECT_EQ(pwd, c.auth.passwd);
    EXPECT_STREQ(c.auth.local_key, LOCAL_KEY);
    EXPECT_EQ(log_count(pwd), 0) << "the password reached the log";
    // Both streams, default live mode 0: new sessions start on the sub stream.
    EXPECT_EQ(c.two_stream, 1);
    EXPECT_EQ(p2p_default_stream_index(), 2);
    ASSERT_NE(c.slots, nullptr);
    for (uint32_t i = 0; i < c.max_clients; i++) {
        EXPECT_EQ(c.slots[i].client, int(i));
        EXPECT_EQ(c.slots[i].clarity, 2) << i;
        EXPECT_EQ(c.slots[i].state.load(), P2P_SLOT_FREE) << i;
    }
    EXPECT_EQ(c.talk.codec, 0x85u);
    EXPECT_EQ(c.media.audio_codec, 0x85u);
    EXPECT_EQ(c.talk.databits, 1u);

    // The library runs, the listen thread and the module threads too.
    EXPECT_TRUE(log_holds("no encrypt"));
    EXPECT_TRUE(log_holds("p2p v3 init ok"));
    EXPECT_TRUE(log_holds("_mqtt_p2p_listen_sessions create"));
    EXPECT_EQ(c.listen.run.load(), 1);
    EXPECT_EQ(c.speaker.run.load(), 1);
    EXPECT_EQ(c.detector.run.load(), 1);
    EXPECT_EQ(vamo_ipc_get_client_online_num(), 0);

    // The skills the module set reach the cloud with the next upload.
    vamo_ipc_upload_skills();
    ASSERT_TRUE(run_until([&] {
        count(SKILL_ACTION);
        return !skills_.empty();
    }));
    EXPECT_NE(skills_.find("\"webrtc\":51"), std::string::npos) << skills_;
    EXPECT_NE(skills_.find("\"p2p\":3"), std::string::npos) << skills_;

    // A second start is refused; the module-wide controls answer while inited.
    EXPECT_EQ(call([&] { return vamo_ipc_tranfser_init(&var); }), -1);
    EXPECT_TRUE(log_holds("The Transfer Module Is Inited"));
    EXPECT_EQ(vamo_ipc_tranfser_close(), 0);
    EXPECT_EQ(vamo_ipc_tranfser_secret_mode(1), 0);
    EXPECT_EQ(c.secret_mode.load(), 1);
    EXPECT_EQ(vamo_ipc_tranfser_secret_mode(0), 0);
    int n = -1;
    vamo_ipc_p2p_conn_info_t *info = nullptr;
    EXPECT_EQ(vamo_ipc_get_client_conn_info(&n, &info), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(info, nullptr);

    // Quit stops every thread and frees the module; the controls then refuse. The cloud streamer
    // the start started runs on: its viewers (none) are still counted.
    EXPECT_EQ(call([] { return vamo_ipc_tranfser_quit(); }), 0);
    EXPECT_EQ(vamo_ipc_tranfser_inited(), 0);
    EXPECT_EQ(vamo_ipc_get_client_online_num(), 0);
    EXPECT_EQ(vamo_ipc_tranfser_close(), -1);
    EXPECT_EQ(vamo_ipc_tranfser_secret_mode(1), -1);
    EXPECT_EQ(vamo_ipc_tranfser_quit(), -1);
}

TEST_F(XferStart, RefusesBadRecordsAndStopsWithoutCredentials)
{
    EXPECT_EQ(vamo_ipc_tranfser_init(nullptr), -2);
    EXPECT_TRUE(log_holds("Input Is Null"));
    vamo_ipc_transfer_var_t var = monitor_record(5);
    var.on_event = nullptr;
    EXPECT_EQ(vamo_ipc_tranfser_init(&var), -2);
    EXPECT_TRUE(log_holds("Input Is Illegal"));

    // A configuration without any member: read three times, then "auth failed".
    cloud_->write_file("results.json", std::string("{\"") + CFG_ACTION + "\":{}}");
    var = monitor_record(5);
    EXPECT_EQ(call([&] { return vamo_ipc_tranfser_init(&var); }), IPC_P2P_ERR_NO_INFO);
    EXPECT_TRUE(log_holds("get p2p auth info failed"));
    EXPECT_FALSE(log_holds("p2p v3 init"));
    EXPECT_EQ(vamo_ipc_tranfser_inited(), 0);
    EXPECT_EQ(p2p_ctx().slots, nullptr) << "slot table left";
    EXPECT_EQ(vamo_ipc_get_client_online_num(), 0);  // the cloud streamer started: its viewers (none)
}

// A speaker or detector thread that cannot start ends the start with an error after the library
// was started: the library and the listen thread stop, the slot table and the log sequence are
// freed, and a later start begins afresh.
TEST_F(XferStart, ThreadThatCannotStartLeavesNothingBehind)
{
    struct Case {
        const char *name;
        refuse_threads::body_fn body;
    } cases[] = {{"speaker", __p2p_sessions_speaker_task}, {"detector", __p2p_session_detech}};
    p2p_transfer_ctx_t &c = p2p_ctx();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture::clear();
        refuse_threads::reset();
        refuse_threads::body = k.body;
        vamo_ipc_transfer_var_t var = monitor_record(5);
        EXPECT_NE(call([&] { return vamo_ipc_tranfser_init(&var); }), 0);
        EXPECT_EQ(refuse_threads::refusals(), 1u);
        refuse_threads::reset();
        EXPECT_TRUE(log_holds("p2p v3 init ok"));
        EXPECT_EQ(vamo_ipc_tranfser_inited(), 0);
        EXPECT_EQ(c.slots, nullptr) << "slot table left";
        EXPECT_EQ(c.log, nullptr) << "log sequence left";
        EXPECT_EQ(c.listen.run.load(), P2P_RUN_STOPPED) << "the listen thread ended";
        char buf[4];
        int len = sizeof buf;
        EXPECT_EQ(vamo_p2p_rtc_recv(1, 0, buf, &len, 0), -1) << "the library stopped";
    }
    vamo_ipc_transfer_var_t var = monitor_record(5);
    EXPECT_EQ(call([&] { return vamo_ipc_tranfser_init(&var); }), 0);
    EXPECT_EQ(c.listen.run.load(), P2P_RUN_RUNNING);
    EXPECT_NE(c.slots, nullptr);
}

TEST_F(XferStart, ControlsRefuseBeforeTheStart)
{
    EXPECT_EQ(vamo_ipc_tranfser_close(), -1);
    EXPECT_TRUE(log_holds("The Transfer Module not Inited"));
    EXPECT_EQ(vamo_ipc_tranfser_secret_mode(1), -1);
    EXPECT_EQ(vamo_ipc_tranfser_quit(), -1);
    EXPECT_TRUE(log_holds("The Transfer Module Is Not Inited"));
    EXPECT_EQ(vamo_ipc_get_client_online_num(), -1);
    int n = 7;
    vamo_ipc_p2p_conn_info_t *info = nullptr;
    EXPECT_EQ(vamo_ipc_get_client_conn_info(nullptr, &info), -2);
    EXPECT_EQ(vamo_ipc_get_client_conn_info(&n, nullptr), -2);
    EXPECT_EQ(vamo_ipc_get_client_conn_info(&n, &info), 0);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(log_holds("p2p quit or not init"));
}

}  // namespace
