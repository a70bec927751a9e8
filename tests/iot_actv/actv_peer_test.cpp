// Activation and work state against the cloud's HTTPS stand-in: token, URL configuration,
// registration, activation and the stored record; the next start going straight online; the
// refusals and limits of activation; resets and what the application is told.
#include <cjson/cJSON.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "actv_fixture.h"
#include "dev_cntl.h"
#include "direct_connect.h"
#include "gw_active.h"
#include "mem_pool.h"
#include "vamo_iot_api.h"

namespace {

// The MQTT session and the direct-connect session, recorded.
struct Recorded {
    std::mutex lock;
    std::vector<int> mqc_inits;
    std::vector<std::string> dir_con;  // "start(uuid,region)" / "quit"
    int online = 0;
};
Recorded &recd()
{
    static Recorded *r = new Recorded;
    return *r;
}

}  // namespace

int mqc_app_init(int time_check)
{
    std::lock_guard<std::mutex> g(recd().lock);
    recd().mqc_inits.push_back(time_check);
    return 0;
}
int mqc_get_conn_stat(void) { return recd().online; }
int mqc_log_notify(const char *, const char *, const char *, const char *, const char *) { return 0; }
int direct_connect_vamo_cloud(const direct_con_param_t *p)
{
    std::lock_guard<std::mutex> g(recd().lock);
    recd().dir_con.push_back(std::string("start(") + p->uuid + "," + p->region + ")");
    return 0;
}
int direct_connect_quit(void)
{
    std::lock_guard<std::mutex> g(recd().lock);
    recd().dir_con.push_back("quit");
    return 0;
}

class ActvPeer : public ActvTest {
protected:
    void SetUp() override
    {
        ActvTest::SetUp();
        std::lock_guard<std::mutex> g(recd().lock);
        recd().mqc_inits.clear();
        recd().dir_con.clear();
        recd().online = 0;
    }
    static size_t mqc_inits()
    {
        std::lock_guard<std::mutex> g(recd().lock);
        return recd().mqc_inits.size();
    }
    static std::vector<std::string> dir_con()
    {
        std::lock_guard<std::mutex> g(recd().lock);
        return recd().dir_con;
    }
    void bind_token() { ASSERT_EQ(gw_user_token_bind("EUtok00001rkey"), 0); }
    bool activated() { return run_until([] { return mqc_inits() > 0; }); }
};

TEST_F(ActvPeer, UnboundDeviceActivatesAndNextStartGoesOnline)
{
    start_core();
    gw_cntl_t *gw = get_gw_cntl();
    // Unbound: the direct-connect session waits for a token; nothing is asked of the cloud.
    ASSERT_TRUE(run_until([] { return !dir_con().empty(); }));
    EXPECT_EQ(dir_con()[0], std::string("start(") + UUID + ",)");
    run_for(30);
    EXPECT_TRUE(actions().empty());
    bind_token();
    ASSERT_TRUE(activated());
    // The token stops the pairing client and runs the start sequence again, which finds the
    // session started (it opens nothing new).
    EXPECT_EQ(dir_con(), (std::vector<std::string>{std::string("start(") + UUID + ",)", "quit",
                                                   std::string("start(") + UUID + ",)"}));
    EXPECT_EQ(actions(), (std::vector<std::string>{"vamo.device.config.get", "vamo.device.active"}));
    // The record in memory and in the store.
    EXPECT_EQ(gw->gw_wsm.stat, GW_ACTIVATED);
    EXPECT_STREQ(gw->gw_wsm.region, "EU");
    EXPECT_STREQ(gw->gw_if.id, "dev0001");
    EXPECT_STREQ(gw->gw_actv.lckey, "loc0123456789abc");
    EXPECT_STREQ(gw->gw_actv.key, "sec0123456789abc");  // the first 16 characters
    EXPECT_NE(std::string(gw->gw_actv.hs_psk).find("/psk.json"), std::string::npos);
    EXPECT_NE(get("gw_wsm").find("\"stat\":2"), std::string::npos) << get("gw_wsm");
    EXPECT_NE(get("gw_di").find("dev0001"), std::string::npos);
    EXPECT_NE(get("gw_ai").find("loc0123456789abc"), std::string::npos);
    EXPECT_NE(get_gw_dev_cntl(), nullptr);
    // The application heard "activated" (1) then "online services up" (3); lpv 3.3: no time check.
    ASSERT_TRUE(run_until([] { return actv_neighbours::count("timer_task(10)") == 1; }));
    EXPECT_EQ(AppSeen::get().take_statuses(), (std::vector<int>{1, 3}));
    EXPECT_EQ(recd().mqc_inits[0], 0);
    EXPECT_EQ(actv_neighbours::count("lan(0)"), 2u);  // at start and again with the token
    // The later services start on their timers.
    ASSERT_TRUE(run_until([] { return actv_neighbours::count("silent_upgrade") == 1; }));
    EXPECT_EQ(actv_neighbours::count("dyn_cfg"), 1u);

    // The next start: the stored record goes online at once, without the cloud's HTTPS.
    board_clock_set_mode(BOARD_CLOCK_REAL);
    cmmod_release();
    manual_clock();
    ASSERT_EQ(cmmod_init(), 0);
    memset(get_gw_cntl(), 0, sizeof(gw_cntl_t));
    size_t before = actions().size();
    start_core();
    ASSERT_TRUE(run_until([] { return mqc_inits() == 2; }));
    EXPECT_EQ(actions().size(), before);
    EXPECT_EQ(dir_con().size(), 3u);  // activated: no pairing session
    EXPECT_STREQ(get_gw_cntl()->gw_actv.lckey, "loc0123456789abc");
}

// The unit's own device record made at activation carries the firmware version, not the
// MCU's.
TEST_F(ActvPeer, TheUnitsRecordCarriesItsFirmwareVersion)
{
    start_core(0, "2.5.0");
    bind_token();
    ASSERT_TRUE(activated());
    ASSERT_NE(get_gw_dev_cntl(), nullptr);
    EXPECT_STREQ(get_gw_dev_cntl()->dev_if.sw_ver, "1.0.0");
}

TEST_F(ActvPeer, DevIdIllegalRegistersAgain)
{
    cloud_->faults("{\"vamo.device.active\":{\"kind\":\"error\",\"errorCode\":\"DEV_ID_ILLEGAL\",\"once\":true}}");
    start_core();
    bind_token();
    ASSERT_TRUE(activated());
    EXPECT_EQ(count_action("vamo.device.active"), 2u);
    EXPECT_EQ(get_gw_ext_stat(), EXT_NORMAL_S);
}

// After a refusal retried in 1000 ms, "DEV_ID_ILLEGAL" registers again and activates at the
// next timer pass, not an interval later.
TEST_F(ActvPeer, RegisteringAgainActivatesAtOnceAfterARetry)
{
    cloud_->faults(R"({"vamo.device.active":[{"kind":"error","errorCode":"DEVICE_REMOVED"},)"
                   R"({"kind":"error","errorCode":"DEV_ID_ILLEGAL"}]})");
    start_core();
    bind_token();
    ASSERT_TRUE(run_until([] { return LogCapture::find("actived failed,wifi module start to register") >= 0; }));
    uint64_t refused = board_mono_ms();
    // A pass at a time from here, with real time for the device after each.
    bool asked = false;
    for (int i = 0; i < 100 && !asked; i++) {
        board_clock_advance_ms(10);
        asked = wait_until_true([&] { return count_action("vamo.device.active") == 3; }, 200);
    }
    ASSERT_TRUE(asked);
    EXPECT_LT(board_mono_ms() - refused, 500u);
    ASSERT_TRUE(activated());
}

TEST_F(ActvPeer, AlreadyBoundStops)
{
    cloud_->faults("{\"vamo.device.active\":{\"kind\":\"error\",\"errorCode\":\"DEVICE_ALREADY_BIND\"}}");
    start_core();
    bind_token();
    ASSERT_TRUE(run_until([] { return get_gw_ext_stat() == EXT_BIND_OTHER; }));
    run_for(50);
    EXPECT_EQ(count_action("vamo.device.active"), 1u);
    EXPECT_EQ(mqc_inits(), 0u);
    EXPECT_EQ(get_gw_cntl()->gw_wsm.stat, GW_REGISTERED);  // in memory only
}

// Nineteen failures before "DEVICE_ALREADY_BIND" make it the twentieth: the limit wins.
TEST_F(ActvPeer, TwentiethFailureGivesUp)
{
    std::string list = "[";
    for (int i = 0; i < 19; i++)
        list += "{\"kind\":\"error\",\"errorCode\":\"DEVICE_REMOVED\"},";
    list += "{\"kind\":\"error\",\"errorCode\":\"DEVICE_ALREADY_BIND\"}]";
    cloud_->faults("{\"vamo.device.active\":" + list + "}");
    start_core();
    bind_token();
    ASSERT_TRUE(run_until([] { return get_gw_ext_stat() == EXT_REG_FAIL; }, 6000));
    run_for(50);
    EXPECT_EQ(count_action("vamo.device.active"), 20u);
    // A new token starts again from the beginning.
    bind_token();
    ASSERT_TRUE(activated());
    EXPECT_EQ(count_action("vamo.device.active"), 21u);
}

// A refusal the client cannot name: the device unactivates itself and tells the application.
TEST_F(ActvPeer, UnknownRefusalUnactivates)
{
    cloud_->faults("{\"vamo.device.active\":{\"kind\":\"error\",\"errorCode\":\"NEVER_HEARD_OF\"}}");
    start_core();
    bind_token();
    ASSERT_TRUE(run_until([] { return !AppSeen::get().take_resets().empty(); }));
    EXPECT_EQ(AppSeen::get().take_resets(), std::vector<int>{GW_RESET_LOCAL_UNACTIVE});
    EXPECT_EQ(get_gw_cntl()->gw_wsm.stat, GW_REGISTERED);
    EXPECT_NE(get("gw_wsm").find("\"stat\":1"), std::string::npos) << get("gw_wsm");
    EXPECT_EQ(get_gw_cntl()->gw_wsm.token[0], 0);
    EXPECT_EQ(actv_neighbours::count("p2p_reset"), 1u);
    EXPECT_EQ(count_action("vamo.device.reset"), 0u);  // offline: no reset request
}

// Resets after activation: the message, the stored state, the cloud request and on_reset.
TEST_F(ActvPeer, ResetsTellTheApplication)
{
    struct row_t {
        bool unregister;
        uint8_t type;
        int online;
        int app_type;
        uint8_t stat;
        size_t reset_requests;
    };
    const row_t rows[] = {
        {true, 1, 1, GW_RESET_CLOUD_FACTORY, GW_UNREGISTERED, 0},   // cloud "reset_factory"
        {false, 1, 1, GW_RESET_CLOUD_UNACTIVE, GW_REGISTERED, 0},   // cloud reset command
        {true, 0, 1, GW_RESET_CLOUD_UNREG, GW_UNREGISTERED, 1},     // delete status 2
        {false, 0, 1, GW_RESET_LOCAL_UNACTIVE, GW_REGISTERED, 1},   // application request, online
        {false, 0, 0, GW_RESET_LOCAL_UNACTIVE, GW_REGISTERED, 0},   // application request, offline
    };
    start_core();
    bind_token();
    ASSERT_TRUE(activated());
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.unregister) + "/" + std::to_string(r.type) + "/" + std::to_string(r.online));
        size_t resets_before = count_action("vamo.device.reset");
        size_t seen = AppSeen::get().take_resets().size();
        recd().online = r.online;
        dev_if_t sub{};
        strcpy(sub.id, "sub0001");
        ASSERT_EQ(wd_dev_if_write(&sub), 0);
        ASSERT_EQ(r.unregister ? gw_unregister(&r.type) : gw_unactive(&r.type), 0);
        ASSERT_TRUE(run_until([&] { return AppSeen::get().take_resets().size() == seen + 1; }));
        EXPECT_EQ(AppSeen::get().take_resets().back(), r.app_type);
        EXPECT_EQ(get_gw_cntl()->gw_wsm.stat, r.stat);
        EXPECT_NE(get("gw_wsm").find("\"stat\":" + std::to_string(r.stat)), std::string::npos);
        EXPECT_EQ(count_action("vamo.device.reset") - resets_before, r.reset_requests);
        // Unregistering deletes the stored sub-device records; unactivating keeps them.
        uint32_t index = 0;
        EXPECT_EQ(wd_dev_if_read(&index, &sub) == 0, !r.unregister);
    }
    EXPECT_EQ(AppSeen::get().take_statuses().back(), 0);
}

// A bound token is taken into the work state by the core's own thread, with the start message
// it posts, never by the caller's (a LAN or application thread would write the fields while a
// request of the core's thread reads them): while that thread is busy, they stay as they were.
TEST_F(ActvPeer, ABoundTokenIsTakenByTheCoresThread)
{
    static std::mutex m;
    static std::condition_variable cv;
    static int phase;  // 0 posted, 1 the core's thread held, 2 let go
    phase = 0;
    start_core();
    ASSERT_TRUE(run_until([] { return !dir_con().empty(); }));
    uint16_t hold = 0;
    ASSERT_EQ(cmmod_get_free_msgid(&hold), 0);
    ASSERT_EQ(cmmod_reg_msgcb(hold,
                              [](MSG_ENTRY_S *) {
                                  std::unique_lock<std::mutex> g(m);
                                  phase = 1;
                                  cv.notify_all();
                                  cv.wait_for(g, std::chrono::seconds(60), [] { return phase == 2; });
                              }),
              0);
    ASSERT_EQ(cmmod_post_msg(hold, nullptr, 0), 0);
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [] { return phase == 1; }));
    }
    bind_token();
    gw_cntl_t *gw = get_gw_cntl();
    EXPECT_EQ(gw->gw_wsm.token[0], 0);
    EXPECT_EQ(gw->gw_wsm.region[0], 0);
    {
        std::lock_guard<std::mutex> g(m);
        phase = 2;
        cv.notify_all();
    }
    ASSERT_TRUE(run_until([&] { return gw->gw_wsm.token[0] != 0; }));
    EXPECT_STREQ(gw->gw_wsm.region, "EU");
    EXPECT_STREQ(gw->gw_wsm.token, "tok00001");
    cmmod_unreg_msgcb(hold);
}

// The store cannot keep the work state of a successful activation (its text finds no memory):
// the unit is activated in the cloud and in memory, so its online services start all the
// same; the application is not told "activated" (1), only that the services started (3).
TEST_F(ActvPeer, AWorkStateTheStoreCannotKeepStillStartsTheServices)
{
    static std::atomic<int> refused;
    refused = 0;
    start_core();
    // {"stat":2,"token":"tok00001","region":"EU","reg_key":"rkey" } with its terminator, made
    // in "cmmod" once the state in memory is activated.
    mem_pool_set_fail_hook([](int size) {
        if (size != 62 || get_gw_cntl()->gw_wsm.stat != GW_ACTIVATED)
            return false;
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        return strcmp(name, "cmmod") == 0 && refused++ == 0;
    });
    bind_token();
    bool up = activated();
    mem_pool_set_fail_hook(nullptr);
    ASSERT_EQ(refused.load(), 1);
    EXPECT_GE(LogCapture::find("wd_gw_wsm_write error:-3"), 0);
    ASSERT_TRUE(up);
    EXPECT_EQ(get_gw_cntl()->gw_wsm.stat, GW_ACTIVATED);
    EXPECT_EQ(get("gw_wsm").find("\"stat\":2"), std::string::npos) << get("gw_wsm");
    ASSERT_TRUE(run_until([] { return actv_neighbours::count("timer_task(10)") == 1; }));
    EXPECT_EQ(AppSeen::get().take_statuses(), std::vector<int>{3});
}

TEST_F(ActvPeer, TokenTexts)
{
    start_core();
    gw_cntl_t *gw = get_gw_cntl();
    EXPECT_EQ(gw_user_token_bind(nullptr), -2);
    EXPECT_EQ(gw_user_token_bind("EUtok0000"), -2);        // too short to hold region and token
    EXPECT_EQ(gw_user_token_bind("EUtok00001rke"), -2);
    EXPECT_EQ(gw_user_token_bind("EUtok00001rkey123"), -1);  // above 16 characters
    EXPECT_LT(LogCapture::find("token len invalid 17"), 0);  // refused without a line
    __rev_bind_token_cb("EUtok00001rkey123");                 // the pairing session's token, too
    EXPECT_LT(LogCapture::find("gw_user_token_bind error"), 0);
    EXPECT_EQ(gw->gw_wsm.token[0], 0);
    EXPECT_EQ(gw_wifi_user_cfg("ssid", "pw", nullptr), -2);
    ASSERT_EQ(gw_wifi_user_cfg("ssid", "pw", "AYtok00002rkeyXY"), 0);  // 15 and 16 ignored
    // The fields are taken on the core's thread, with the start the token brings.
    ASSERT_TRUE(activated());
    EXPECT_STREQ(gw->gw_wsm.region, "AY");
    EXPECT_STREQ(gw->gw_wsm.token, "tok00002");
    EXPECT_STREQ(gw->gw_wsm.reg_key, "rkey");
}

// A schema id longer than the record's 16 characters: its first 16 name the schema in the
// store, and the unit activates with its data points.
class ActvLongSchemaId : public ActvPeer {
protected:
    std::string extra_results() override
    {
        return ",\"vamo.device.active\":{\"devId\":\"dev0001\",\"secKey\":\"sec0123456789abc\","
               "\"localKey\":\"loc0123456789abc\",\"schemaId\":\"schema0123456789-v2\","
               "\"schema\":\"[{\\\"id\\\":7,\\\"mode\\\":\\\"rw\\\",\\\"property\\\":{\\\"type\\\":\\\"bool\\\"}}]\"}";
    }
};

TEST_F(ActvLongSchemaId, ItsFirstSixteenCharactersNameTheSchema)
{
    start_core();
    bind_token();
    ASSERT_TRUE(activated());
    EXPECT_STREQ(get_gw_cntl()->gw_if.s_id, "schema0123456789");
    EXPECT_EQ(get("schema0123456789"), R"([{"id":7,"mode":"rw","property":{"type":"bool"}}])");
    EXPECT_NE(get("gw_di").find("\"s_id\":\"schema0123456789\""), std::string::npos) << get("gw_di");
    ASSERT_NE(get_dev_dp_cntl(nullptr, 7), nullptr);
}

// A reply that lacks a member or carries a key too short for AES ends activation, no retry.
class ActvShortKey : public ActvPeer {
protected:
    std::string extra_results() override
    {
        return ",\"vamo.device.active\":{\"devId\":\"dev0001\",\"secKey\":\"sec0123456789abc\","
               "\"localKey\":\"short\",\"schemaId\":\"s1\",\"schema\":\"[]\"}";
    }
};

TEST_F(ActvShortKey, ReplyWithAShortKeyStops)
{
    start_core();
    bind_token();
    ASSERT_TRUE(run_until([this] { return count_action("vamo.device.active") == 1; }));
    run_for(50);
    EXPECT_EQ(count_action("vamo.device.active"), 1u);
    EXPECT_EQ(mqc_inits(), 0u);
    EXPECT_EQ(get_gw_cntl()->gw_actv.lckey[0], 0);
    EXPECT_EQ(get("gw_wsm").find("\"stat\":2"), std::string::npos);
    // The reply is described, not printed: it holds the keys.
    EXPECT_GE(LogCapture::find("data format error:"), 0);
    EXPECT_GE(LogCapture::find("__vq_httpc_err_proc error:-803"), 0);
    EXPECT_LT(LogCapture::find("sec0123456789abc"), 0);
}

// A device id longer than the record's 25 characters ends activation the same way: cut, it would
// name another device to the cloud.
class ActvLongDevId : public ActvPeer {
protected:
    std::string extra_results() override
    {
        return ",\"vamo.device.active\":{\"devId\":\"dev0123456789abcdef01234567\",\"secKey\":\"sec0123456789abc\","
               "\"localKey\":\"loc0123456789abc\",\"schemaId\":\"s1\",\"schema\":\"[]\"}";
    }
};

TEST_F(ActvLongDevId, ReplyWithADeviceIdThatDoesNotFitStops)
{
    start_core();
    bind_token();
    ASSERT_TRUE(run_until([this] { return count_action("vamo.device.active") == 1; }));
    run_for(50);
    EXPECT_EQ(count_action("vamo.device.active"), 1u);
    EXPECT_EQ(mqc_inits(), 0u);
    EXPECT_EQ(get_gw_cntl()->gw_if.id[0], 0);
    EXPECT_EQ(get("gw_wsm").find("\"stat\":2"), std::string::npos);
    EXPECT_GE(LogCapture::find("data format error:"), 0);
}
