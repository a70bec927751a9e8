// P2P credentials against the cloud's HTTPS stand-in: the two actions as the cloud checks them;
// the password made, reported with its retries, kept in the store, reused and renewed after
// the reset; the MQTT connect permit's failures; the configuration fetch by stored type, and
// its retries a second apart on a worker while the system timer keeps firing.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "gw_active.h"
#include "iot_cloud_cfg.h"
#include "p2p_fixture.h"
#include "sys_timer.h"
#include "vamo_ipc_api.h"

namespace {

constexpr const char *PWD_ACTION = "vamo.device.ipc.password.update";
constexpr const char *CFG_ACTION = "vamo.device.ipc.p2p.config.get";

class P2pPeer : public P2pTest {
protected:
    void SetUp() override
    {
        P2pTest::SetUp();
        start_cloud();
    }
    // The stand-in's request records of one action since the last take (kept for later calls).
    std::vector<cJSON *> &requests()
    {
        for (const auto &line : cloud_->take_requests())
            if (cJSON *r = cJSON_Parse(line.c_str()))
                seen_.push_back(r);
        return seen_;
    }
    int count(const char *action)
    {
        int n = 0;
        for (cJSON *r : requests())
            n += strcmp(text(r, "action"), action) == 0;
        return n;
    }
    // The passwords the device reported, in order.
    std::vector<std::string> reported()
    {
        std::vector<std::string> out;
        for (cJSON *r : requests())
            if (strcmp(text(r, "action"), PWD_ACTION) == 0)
                out.push_back(text(cJSON_GetObjectItem(r, "body"), "password"));
        return out;
    }
    // The password the cloud accepted last ("" when none), and that its file is owner-only.
    std::string cloud_password()
    {
        std::filesystem::path p = cloud_->dir() / "p2p_password";
        struct stat st {};
        if (stat(p.c_str(), &st) != 0)
            return "";
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static const char *text(cJSON *o, const char *name)
    {
        const char *s = cJSON_GetStringValue(cJSON_GetObjectItem(o, name));
        return s ? s : "";
    }
    static bool well_formed(const std::string &pw) { return std::regex_match(pw, std::regex("ad[0-9a-f]{6}")); }
    // Runs call (which asks for the password) on a thread of its own while the cloud refuses the
    // first `refused` reports, and checks that each refusal is followed by a wait of 500 ms on
    // the board clock.
    // The driver finds each wait the thread scheduled and steps the clock only while the thread
    // sleeps in it, so the real time a report takes (a TLS handshake with the stand-in takes over a
    // second on a loaded host) never reaches the board time measured. The result and the board
    // time it took.
    struct PwRun {
        int ret;
        uint64_t board_ms;
    };
    PwRun pw_through_refusals(int refused, const std::function<int()> &call)
    {
        std::atomic<int> ret{1};
        uint64_t t0 = board_mono_ms();
        std::thread t([&] { ret = call(); });
        for (int k = 1; k <= refused; k++) {
            SCOPED_TRACE(k);
            if (LogCapture::wait_for("passwd update failed [" + std::to_string(k) + "]", DEVICE_WAIT_MS) < 0) {
                ADD_FAILURE() << "no failure " << k;
                break;
            }
            // The clock stands still from the refusal to the wait, so the wait ends 500 ms from now.
            const uint64_t due_us = board_mono_us() + 500'000;
            if (!board_clock_wait_sleeper_at(due_us, DEVICE_WAIT_MS)) {
                std::string waits;
                for (uint64_t d : board_clock_sleeper_deadlines())
                    waits += " " + std::to_string((int64_t(d) - int64_t(due_us - 500'000)) / 1000);
                ADD_FAILURE() << "no wait of 500 ms; the board clock's sleepers are due in (ms):" << waits;
                break;
            }
            board_clock_advance_ms(499);
            EXPECT_EQ(count(PWD_ACTION), k);  // not before its 500 ms
            board_clock_advance_ms(1);
        }
        // What follows the last refusal needs no other wait; should a step above have failed, the
        // clock is moved on (bounded) so that the thread ends.
        if (!wait_until_true([&] { return ret.load() != 1; }, DEVICE_WAIT_MS))
            run_until([&] { return ret.load() != 1; }, 100, 300);
        t.join();
        return {ret.load(), board_mono_ms() - t0};
    }
    // No password may reach the log.
    void expect_not_logged(const std::vector<std::string> &pws)
    {
        for (const auto &pw : pws)
            EXPECT_FALSE(log_holds(pw)) << "logged: " << pw;
    }
    // However a case ends, the fetch it started ends with it: the cloud answers and the clock
    // moves on until the fetch's result came (the worker is done with everything once it called
    // back), so no fetch of one case is still running in the next.
    class FetchEnd {
    public:
        FetchEnd(P2pPeer &test, const std::function<bool()> &started, const std::function<bool()> &done)
            : test_(test), started_(started), done_(done)
        {
        }
        ~FetchEnd()
        {
            if (!started_())
                return;
            test_.cloud_->faults("{}");
            EXPECT_TRUE(test_.run_until(done_, 250, 20000)) << "the fetch never ended";
        }
        FetchEnd(const FetchEnd &) = delete;
        FetchEnd &operator=(const FetchEnd &) = delete;

    private:
        P2pPeer &test_;
        std::function<bool()> started_, done_;
    };
    void TearDown() override
    {
        for (cJSON *r : seen_)
            cJSON_Delete(r);
        P2pTest::TearDown();
    }
    std::vector<cJSON *> seen_;
};

TEST_F(P2pPeer, ActionsAreCheckedByTheCloud)
{
    cJSON *r = nullptr;
    ASSERT_EQ(httpc_ipc_get_p2p_cfg(4, &r), 0);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(r, "type")), 4);
    EXPECT_STREQ(text(r, "p2pId"), "P2PID-000001");
    cJSON_Delete(r);
    r = nullptr;
    ASSERT_EQ(httpc_ipc_update_p2p_passwd("ad00ff00", &r), 0);
    cJSON_Delete(r);
    r = nullptr;
    // A text that JSON must escape stays one member.
    ASSERT_EQ(httpc_ipc_p2p_passwd_update_v10(DEV_ID, "a\"b\\c", &r), 0);
    cJSON_Delete(r);

    auto &reqs = requests();
    ASSERT_EQ(reqs.size(), 3u);
    struct Want {
        const char *action, *version, *member, *value;
    };
    const Want want[] = {{CFG_ACTION, "2.0", "type", nullptr}, {PWD_ACTION, "1.0", "password", "ad00ff00"},
                         {PWD_ACTION, "1.0", "password", "a\"b\\c"}};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        cJSON *q = reqs[i];
        EXPECT_STREQ(text(q, "action"), want[i].action);
        EXPECT_STREQ(text(cJSON_GetObjectItem(q, "params"), "v"), want[i].version);
        EXPECT_STREQ(text(cJSON_GetObjectItem(q, "params"), "devId"), DEV_ID);
        EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(q, "params"), "uuid"), nullptr);
        for (const char *ok : {"sign_ok", "body_ok", "ids_ok"})
            EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(q, ok))) << ok;
        cJSON *body = cJSON_GetObjectItem(q, "body");
        if (want[i].value)
            EXPECT_STREQ(text(body, want[i].member), want[i].value);
        else
            EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(body, want[i].member)), 4);
    }
    EXPECT_EQ(cloud_password(), "a\"b\\c");
    expect_not_logged({"ad00ff00"});

    // Arguments are checked before anything is sent.
    struct Refusal {
        int ret;
        const char *log;
    };
    cJSON *out = nullptr;
    const Refusal refusals[] = {
        {httpc_ipc_p2p_cfg_get_v20(nullptr, 4, &out), "gw_id is null"},
        {httpc_ipc_p2p_cfg_get_v20(DEV_ID, 4, nullptr), "result is null"},
        {httpc_ipc_p2p_passwd_update_v10(DEV_ID, nullptr, &out), "p2p_passwd is null"},
        {httpc_ipc_p2p_passwd_update_v10(DEV_ID, std::string(120, 'x').c_str(), &out), "p2p_passwd too long"},
    };
    for (const auto &c : refusals) {
        EXPECT_EQ(c.ret, -2) << c.log;
        EXPECT_TRUE(log_holds(c.log)) << c.log;
    }
    EXPECT_TRUE(requests().size() == 3u);
}

TEST_F(P2pPeer, PasswordMadeReportedStoredReusedAndRenewed)
{
    char pw[P2P_PASSWD_LEN];
    ASSERT_EQ(vamo_ipc_p2p_get_pw(pw), 0);
    std::string first = pw;
    EXPECT_TRUE(well_formed(first)) << first;
    EXPECT_EQ(reported(), std::vector<std::string>{first});
    EXPECT_EQ(cloud_password(), first);
    EXPECT_EQ(core_env::kv_get("p2p_pwd"), first);

    // Reused: the login record and the permit take it without another report.
    vamo_ipc_p2p_auth_t a;
    ASSERT_EQ(vamo_ipc_get_p2p_auth(&a), 0);
    EXPECT_EQ(std::string(a.passwd), first);
    EXPECT_STREQ(a.user, "admin");
    EXPECT_STREQ(a.local_key, LOCAL_KEY);
    EXPECT_EQ(iot_permit_mqtt_connect_cb(), 0);
    EXPECT_EQ(count(PWD_ACTION), 1);

    // Renewed once the reset emptied it, by the permit as by the transfer start.
    ASSERT_EQ(iot_gw_reset_cb(), 0);
    EXPECT_EQ(core_env::kv_get("p2p_pwd"), "");
    EXPECT_EQ(iot_permit_mqtt_connect_cb(), 0);
    auto pws = reported();
    ASSERT_EQ(pws.size(), 2u);
    EXPECT_TRUE(well_formed(pws[1]));
    EXPECT_NE(pws[1], first);
    EXPECT_EQ(core_env::kv_get("p2p_pwd"), pws[1]);
    EXPECT_EQ(cloud_password(), pws[1]);
    ASSERT_EQ(iot_gw_reset_cb(), 0);
    ASSERT_EQ(vamo_ipc_get_p2p_auth(&a), 0);
    pws = reported();
    ASSERT_EQ(pws.size(), 3u);
    EXPECT_EQ(std::string(a.passwd), pws[2]);
    EXPECT_EQ(core_env::kv_get("p2p_pwd"), pws[2]);
    expect_not_logged(pws);
}

// Three refused reports, each followed by a wait of 500 ms, then the fourth password is kept.
TEST_F(P2pPeer, PasswordReportRetriesEvery500ms)
{
    cloud_->faults(std::string("{\"") + PWD_ACTION + "\":[{\"kind\":\"error\"},{\"kind\":\"error\"},{\"kind\":\"error\"}]}");
    char pw[P2P_PASSWD_LEN] = "";
    PwRun run = pw_through_refusals(3, [&] { return vamo_ipc_p2p_get_pw(pw); });
    ASSERT_EQ(run.ret, 0);
    EXPECT_EQ(run.board_ms, 1500u);
    auto pws = reported();
    ASSERT_EQ(pws.size(), 4u);
    EXPECT_EQ(std::string(pw), pws[3]);
    EXPECT_EQ(core_env::kv_get("p2p_pwd"), pws[3]);
    EXPECT_EQ(cloud_password(), pws[3]);
    EXPECT_EQ(std::set<std::string>(pws.begin(), pws.end()).size(), 4u);  // a new one each time
    expect_not_logged(pws);
}

// Twenty refused reports, each followed by its wait (the last one too): -1, and no password is
// kept on either side. The transfer module's login record then has no password, and says so:
// taken for a whole record, it would log no phone in.
TEST_F(P2pPeer, PasswordReportGivesUpAfterTwenty)
{
    cloud_->faults(std::string("{\"") + PWD_ACTION + "\":{\"kind\":\"error\",\"errorCode\":\"FAIL\"}}");
    vamo_ipc_p2p_auth_t auth;
    memset(&auth, 'x', sizeof(auth));
    PwRun run = pw_through_refusals(20, [&] { return vamo_ipc_get_p2p_auth(&auth); });
    EXPECT_EQ(run.ret, -1);
    EXPECT_STREQ(auth.passwd, "");
    EXPECT_STREQ(auth.user, "admin");
    EXPECT_STREQ(auth.local_key, LOCAL_KEY);
    EXPECT_EQ(run.board_ms, 20u * 500u);
    EXPECT_EQ(count(PWD_ACTION), 20);
    for (int k = 1; k <= 20; k++)
        EXPECT_EQ(log_count("passwd update failed [" + std::to_string(k) + "]"), 1) << k;
    EXPECT_TRUE(log_holds("p2p passwd update failed"));
    EXPECT_EQ(core_env::kv_get("p2p_pwd"), "");
    EXPECT_EQ(cloud_password(), "");
    expect_not_logged(reported());
}

// The permit: each refusal makes a new password; the 22nd in a row shows extended state 7;
// the first report that goes through is kept, shows state 2 and opens the permit.
TEST_F(P2pPeer, PermitFailuresRaiseTheExtendedState)
{
    cloud_->faults(std::string("{\"") + PWD_ACTION + "\":{\"kind\":\"error\"}}");
    for (int k = 1; k <= 22; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(iot_permit_mqtt_connect_cb(), -1);
        EXPECT_EQ(get_gw_ext_stat(), k < 22 ? 0 : EXT_P2P_PWD_FAIL);
    }
    std::vector<int> counts;
    std::regex failed("passwd update failed (\\d+)");
    for (const auto &line : log_lines()) {
        std::smatch m;
        if (std::regex_search(line, m, failed))
            counts.push_back(std::stoi(m[1]));
    }
    std::vector<int> want;
    for (int k = 0; k < 22; k++)
        want.push_back(k);
    EXPECT_EQ(counts, want);
    auto pws = reported();
    EXPECT_EQ(pws.size(), 22u);
    EXPECT_GE(std::set<std::string>(pws.begin(), pws.end()).size(), 21u);
    EXPECT_EQ(core_env::kv_get("p2p_pwd"), "");

    cloud_->faults("{}");
    EXPECT_EQ(iot_permit_mqtt_connect_cb(), 0);
    EXPECT_EQ(get_gw_ext_stat(), EXT_NORMAL_S);
    pws = reported();
    ASSERT_EQ(pws.size(), 23u);
    EXPECT_EQ(core_env::kv_get("p2p_pwd"), pws.back());
    EXPECT_EQ(cloud_password(), pws.back());
    EXPECT_EQ(iot_permit_mqtt_connect_cb(), 0);
    EXPECT_EQ(count(PWD_ACTION), 23);
    expect_not_logged(pws);
}

// The stored type decides whether the configuration is fetched again; what is fetched is
// read back within the record's fields.
TEST_F(P2pPeer, ConfigurationFetchedUnlessCurrent)
{
    const std::string stored_info = "{\"p2pId\":\"OLD\",\"type\":4}";
    struct Case {
        const char *name;
        const char *info;  // nullptr: none stored
        const char *type;
        bool fetch;
    };
    const Case cases[] = {
        {"current", stored_info.c_str(), "4", false},  {"ppcs", stored_info.c_str(), "ppcs", true},
        {"tutk", stored_info.c_str(), "tutk", true},   {"mqtt_p2p", stored_info.c_str(), "mqtt_p2p", true},
        {"ppcs+mqtt_p2p", stored_info.c_str(), "ppcs+mqtt_p2p", true},
        {"another number", stored_info.c_str(), "2", true}, {"no type", stored_info.c_str(), "", true},
        {"no info", nullptr, "4", true},               {"empty info", "", "4", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.info)
            core_env::kv_put("p2p_auth_info", c.info);
        else
            kvs_delete("p2p_auth_info");
        core_env::kv_put("p2p_type", c.type);
        int before = count(CFG_ACTION);
        EXPECT_EQ(vamo_ipc_check_p2p_auth_update(), 0);
        EXPECT_EQ(count(CFG_ACTION) - before, c.fetch ? 1 : 0);
        EXPECT_EQ(core_env::kv_get("p2p_type"), "4");
        vamo_ipc_p2p_auth_param_t p;
        ASSERT_EQ(vamo_ipc_p2p_get_auth_param(&p), 0);
        EXPECT_STREQ(p.p2p_id, c.fetch ? "P2PID-000001" : "OLD");
        if (c.fetch) {
            EXPECT_STREQ(p.init_str, "INITSTR-0123456789");
            EXPECT_STREQ(p.wakeup_server[2], "wake3.test");
            EXPECT_EQ(p.type, 4);
        }
    }
    // A cloud that hands out five servers and no type: three kept, type 2.
    cloud_->write_file("results.json", std::string("{\"") + CFG_ACTION +
                                           "\":{\"p2pId\":\"P2\",\"wakeupServerList\":[\"s1\",\"s2\",\"s3\",\"s4\","
                                           "\"s5\"]}}");
    core_env::kv_put("p2p_type", "ppcs");
    EXPECT_EQ(vamo_ipc_check_p2p_auth_update(), 0);
    vamo_ipc_p2p_auth_param_t p;
    ASSERT_EQ(vamo_ipc_p2p_get_auth_param(&p), 0);
    EXPECT_STREQ(p.wakeup_server[0], "s1");
    EXPECT_STREQ(p.wakeup_server[2], "s3");
    EXPECT_EQ(p.type, 2);
    EXPECT_EQ(core_env::kv_get("p2p_auth_info"),
              "{\"p2pId\":\"P2\",\"wakeupServerList\":[\"s1\",\"s2\",\"s3\",\"s4\",\"s5\"]}");
    for (const char *secret : {"crc012345", "p2pkey0123456789", "wkey0123456789"})
        EXPECT_FALSE(log_holds(secret)) << secret;
    // A reply without a result is no configuration.
    cloud_->write_file("results.json", std::string("{\"") + CFG_ACTION + "\":null}");
    EXPECT_EQ(vamo_ipc_get_p2p_auth_proc(), -1);
    EXPECT_TRUE(log_holds("get p2p auth failed"));
}

// What the system timer's thread sees: a cyclic timer counting, and a one-shot timer that
// starts the fetch as the status callback would.
struct TimerProbe {
    static inline std::atomic<int> ticks{0};
    static inline std::atomic<int> done_ret{1};
    static inline std::atomic<int> started{1};
    static void tick(uint16_t, void *) { ticks++; }
    static void start_fetch(uint16_t, void *)
    {
        started = vamo_ipc_check_p2p_auth_update_async([](int r, void *) { done_ret = r; }, nullptr);
    }
};

TEST_F(P2pPeer, FetchRetriesEverySecondOnItsWorkerWhileTimersFire)
{
    cloud_->faults(std::string("{\"") + CFG_ACTION + "\":{\"kind\":\"error\"}}");
    TimerProbe::ticks = 0;
    TimerProbe::done_ret = 1;
    TimerProbe::started = 1;
    // The probe's timers go with the case, however it ends.
    struct Timers {
        std::vector<uint16_t> ids;
        ~Timers()
        {
            for (uint16_t id : ids) {
                sys_stop_timer(id);
                sys_delete_timer(id);
            }
        }
    } timers;
    uint16_t tick_id = 0, start_id = 0;
    ASSERT_EQ(sys_add_timer(TimerProbe::tick, nullptr, &tick_id), 0);
    timers.ids.push_back(tick_id);
    ASSERT_EQ(sys_add_timer(TimerProbe::start_fetch, nullptr, &start_id), 0);
    timers.ids.push_back(start_id);
    FetchEnd fetch_end(*this, [] { return TimerProbe::started.load() == 0; },
                       [] { return TimerProbe::done_ret.load() != 1; });
    ASSERT_EQ(sys_start_timer(tick_id, 100, 1), 0);
    ASSERT_EQ(sys_start_timer(start_id, 100, 0), 0);
    uint64_t t0 = board_mono_ms();

    // Ticks counted at each attempt's failure; the cloud refuses for a minute and the fetch
    // keeps trying, a second after each failure.
    std::vector<int> ticks_at;
    auto attempts_logged = [] { return log_count("get p2p auth attempt"); };
    constexpr uint64_t REFUSED_MS = 60000;
    constexpr int REFUSED_ATTEMPTS = 25;
    ASSERT_TRUE(run_until(
        [&] {
            // Each changing value read once: the count decided on is the count checked.
            const int attempts = attempts_logged();
            while (int(ticks_at.size()) < attempts)
                ticks_at.push_back(TimerProbe::ticks.load());
            return TimerProbe::done_ret.load() != 1 || (board_mono_ms() - t0 >= REFUSED_MS && attempts >= REFUSED_ATTEMPTS);
        },
        250, 100000));  // 25 refused fetches, each a handshake in real time
    EXPECT_GE(board_mono_ms() - t0, REFUSED_MS);
    EXPECT_EQ(TimerProbe::started.load(), 0);
    EXPECT_EQ(TimerProbe::done_ret.load(), 1) << "no result while the cloud refuses";
    EXPECT_GE(count(CFG_ACTION), REFUSED_ATTEMPTS);
    EXPECT_TRUE(log_holds("get p2p auth retry cnt[5]"));
    EXPECT_TRUE(log_holds("get p2p auth retry cnt[10]"));
    std::vector<int> waits;
    std::regex next("next in (\\d+) ms");
    for (const auto &line : log_lines()) {
        std::smatch m;
        if (std::regex_search(line, m, next))
            waits.push_back(std::stoi(m[1]));
    }
    ASSERT_GE(waits.size(), size_t(REFUSED_ATTEMPTS));
    EXPECT_EQ(waits, std::vector<int>(waits.size(), 1000)) << "every wait a second";
    // The timer kept firing through every wait (one tick per 250 ms step at least half the time).
    ASSERT_GE(ticks_at.size(), size_t(REFUSED_ATTEMPTS));
    for (size_t i = 1; i < size_t(REFUSED_ATTEMPTS); i++)
        EXPECT_GE(ticks_at[i] - ticks_at[i - 1], waits[i - 1] / 250 / 2) << i;
    EXPECT_EQ(core_env::kv_get("p2p_type"), "");

    // Once the cloud answers, the same fetch stores the configuration and type "4".
    cloud_->faults("{}");
    ASSERT_TRUE(run_until([] { return TimerProbe::done_ret.load() != 1; }, 250, 20000));
    EXPECT_EQ(TimerProbe::done_ret.load(), 0);
    EXPECT_EQ(core_env::kv_get("p2p_type"), "4");
}

// While one fetch runs, a second start is refused rather than stacked.
TEST_F(P2pPeer, OneFetchAtATime)
{
    cloud_->faults(std::string("{\"") + CFG_ACTION + "\":{\"kind\":\"error\"}}");
    static std::atomic<int> done;  // the worker's callback may come after a failed case's end
    done = 1;
    auto cb = [](int r, void *arg) { static_cast<std::atomic<int> *>(arg)->store(r); };
    std::atomic<bool> started{false};
    FetchEnd fetch_end(*this, [&] { return started.load(); }, [] { return done.load() != 1; });
    ASSERT_EQ(vamo_ipc_check_p2p_auth_update_async(cb, &done), 0);
    started = true;
    EXPECT_EQ(vamo_ipc_check_p2p_auth_update_async(cb, &done), IPC_P2P_ERR_BUSY);
    ASSERT_GE(LogCapture::wait_for("get p2p auth attempt 1 failed"), 0);
    cloud_->faults("{}");
    ASSERT_TRUE(run_until([&] { return done.load() != 1; }, 250, 20000));
    EXPECT_EQ(done.load(), 0);
    EXPECT_EQ(count(CFG_ACTION), 2);
}

}  // namespace
