// The cloud bridge without the cloud: network wait on the board's Wi-Fi, settings, credentials,
// the SDK's init record, the status and reset callbacks, weather, and the clock's resync test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fw_ug_info.h"
#include "gui_test_env.h"
#include "gw_cntl.h"
#include "layout/layout_default.h"
#include "board/board_net.h"
#include "file_writer.h"
#include "board/board_wifi.h"
#include "uni_time.h"
#include "user_data.h"
#include "vamo_api.h"
#include "vamo_bridge.h"
#include "vamo_dp.h"
#include "vamo_ipc_p2p.h"
#include "vamo_key.h"

namespace {

constexpr const char *SAVED_WIFI = "/etc/config/wpa_supplicant.conf";
// Ends in a slash: the tests append file names to it directly.
constexpr const char *KEY_DIR = "/app/vamo/vamo_key/";

// Leaves a joinable network and its saved configuration but starts nothing, which is the state the
// bridge's own thread has to recover from.
void network_in_reach(void)
{
    board_wifi_networks_set({{"home", -50, "[WPA2-PSK-CCMP][ESS]", "secret123", "", 2437}});
    board_write_file(SAVED_WIFI, "ctrl_interface=/var/run/wpa_supplicant\nnetwork={\n"
                                 "ssid=\"home\"\npsk=\"secret123\"\nkey_mgmt=WPA-PSK\n}\n");
}

// The station joined and leased, as the monitor's own Wi-Fi calls leave it.
void join_network(void)
{
    network_in_reach();
    // A failed ASSERT in a helper returns from the helper alone: the calling test goes on, with
    // the failure recorded. The same holds for credentials_store().
    ASSERT_EQ(board_cmd_run({"wpa_supplicant", "-Dnl80211", "-i", "wlan0", "-c", SAVED_WIFI, "-B"}).status, 0);
    ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "up"}).status, 0);
    ASSERT_EQ(board_cmd_run({"udhcpc", "-b", "-i", "wlan0"}).status, 0);
}

// Registers a credential file as the provisioning would find it.
void credentials_store(const std::string &uuid, const std::string &key)
{
    board_write_file(std::string(KEY_DIR) + "2026-01-05-00001.conf", uuid + " " + key, 0600);
    // Reset before the check, so that the 1 expected from it comes from the file just written and
    // not from what an earlier test registered.
    vamo_key_state_reset();
    ASSERT_EQ(vamo_key_storage_check(), 1);
}

// Compares whole lines: the caller has to give the command with all its arguments joined by single
// blanks, as in "date -s 2026-12-11 01:00:00".
bool log_has(const std::string &line)
{
    auto log = board_cmd_log();
    return std::find(log.begin(), log.end(), line) != log.end();
}

// The bridge and the key store have resets of their own, apart from the board's, so both are
// called here once the base class has set the board up. The Internet starts out reachable; a test
// that wants no answer switches it off, and one that wants a link has to join.
class BridgeTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        vamo_bridge_state_reset();
        vamo_key_state_reset();
        board_net_internet_set(true);
    }
};

// ---- network wait -----------------------------------------------------------------------------------

TEST_F(BridgeTest, NetworkStateFollowsLinkAndPingHost)
{
    struct row_t {
        const char *name;
        bool joined, internet;
        const char *ping_host;       // nullptr: the default
        const char *operstate_path;  // nullptr: the default
        int expect;
    };
    // The link decides first: without it the result is LINK_DOWN although the Internet is there.
    // Beyond that, online means that the configured host answers, so a loopback host counts as
    // online with the Internet off.
    const row_t rows[] = {
        {"no link", false, true, nullptr, nullptr, VAMO_NET_LINK_DOWN},
        {"online", true, true, nullptr, nullptr, VAMO_NET_ONLINE},
        {"host does not answer", true, false, nullptr, nullptr, VAMO_NET_NO_INTERNET},
        {"host name unknown", true, true, "no-such-host.example", nullptr, VAMO_NET_NO_INTERNET},
        {"host on loopback", true, false, "127.0.0.1", nullptr, VAMO_NET_ONLINE},
        {"no interface file", true, true, nullptr, "/sys/class/net/eth9/operstate", VAMO_NET_LINK_DOWN},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        board_init(root_.c_str());
        if (r.joined)
            join_network();
        board_net_internet_set(r.internet);
        // Read, change, write back: the other settings stay as they were. Both fields are filled
        // in every row, with the default where the row gives none, so one row's host or path does
        // not reach the next.
        vamo_bridge_settings_t s = vamo_bridge_settings_get();
        snprintf(s.ping_host, sizeof s.ping_host, "%s", r.ping_host ? r.ping_host : VAMO_PING_HOST_DEFAULT);
        snprintf(s.operstate_path, sizeof s.operstate_path, "%s",
                 r.operstate_path ? r.operstate_path : VAMO_OPERSTATE_PATH_DEFAULT);
        ASSERT_EQ(vamo_bridge_settings_set(&s), 1);
        EXPECT_EQ(vamo_network_online_check(), r.expect);
    }
}

// Not associated at start: the thread restarts the saved network, waits for the Internet, and
// without credentials ends after the wait.
TEST_F(BridgeTest, ThreadJoinsSavedNetworkThenEndsWithoutUuid)
{
    network_in_reach();
    // vamo_api_task() runs on this thread, so nobody else could advance the clock while it sleeps;
    // with true the waits pass by themselves.
    manual_clock(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vamo_api_task(nullptr), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log_has("ifconfig wlan0 up"));
    EXPECT_EQ(vamo_bridge_view().network_state, VAMO_NET_ONLINE);
    EXPECT_EQ(vamo_bridge_view().uuid[0], '\0');
    size_t first = out.find("no uuid");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("no uuid", first + 1), std::string::npos);  // from the bring-up and the thread
}

// Associated, but the public host does not answer: state 1 pass after pass, no SDK; the
// bring-up follows as soon as the host answers.
TEST_F(BridgeTest, NoInternetKeepsWaitingBeforeTheSdk)
{
    join_network();
    board_net_internet_set(false);
    manual_clock();
    std::atomic<bool> ended{false};
    std::atomic<pid_t> task{0};
    std::thread t([&] {
        // Stored before the task starts. Until then the id is 0, and pass_over() does not ask
        // whether thread 0 sleeps.
        task = board_thread_self();
        vamo_api_task(nullptr);
        ended = true;
    });
    // A pass is over once the task has ended or sleeps on the board clock again (a real-time
    // bound only stops a hang).
    auto pass_over = [&] {
        for (int i = 0; i < 60000; i++) {
            pid_t id = task.load();
            if (ended.load() || (id != 0 && board_clock_thread_asleep(id)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    // The first check is made without a clock step, so the test waits for the task to reach its
    // first sleep before moving time.
    bool settled = pass_over();
    EXPECT_TRUE(settled);
    // One pass is one VAMO_NET_WAIT_MS. settled ends the loop as soon as a pass has hung, instead
    // of sitting through another minute for each one left.
    for (int pass = 0; settled && pass < 5; pass++) {
        EXPECT_EQ(vamo_api_network_state_get(), VAMO_NET_NO_INTERNET);
        board_clock_advance_ms(VAMO_NET_WAIT_MS);
        EXPECT_TRUE(settled = pass_over());
    }
    EXPECT_FALSE(ended);
    board_net_internet_set(true);
    for (int pass = 0; settled && pass < 3 && !ended; pass++) {
        board_clock_advance_ms(VAMO_NET_WAIT_MS);
        EXPECT_TRUE(settled = pass_over());
    }
    EXPECT_TRUE(ended);
    // Needed when an expectation above has failed: the thread must finish before join() can
    // return, and destroying a thread that was not joined would terminate the whole program.
    while (!ended) {  // a task still waiting ends as the clock moves on
        board_clock_advance_ms(VAMO_NET_WAIT_MS);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    EXPECT_EQ(vamo_api_network_state_get(), VAMO_NET_ONLINE);
}

// The loop's pass asks for the pairing QR text only with the Internet in reach, and says what it
// got also when the cloud gave nothing; nothing is held then, so the next pass asks again.
TEST_F(BridgeTest, PassAsksForTheQrTextAndSaysWhatItGot)
{
    for (bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "online" : "no link");
        board_init(root_.c_str());
        if (joined)
            join_network();
        // Two passes per state: the second must ask again, which shows that an empty answer is not
        // stored.
        for (int pass = 0; pass < 2; pass++) {
            testing::internal::CaptureStdout();
            vamo_bridge_loop_pass();
            fflush(stdout);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(vamo_api_network_state_get(), joined ? VAMO_NET_ONLINE : VAMO_NET_LINK_DOWN);
            EXPECT_EQ(out.find("get vamo qrcode") != std::string::npos, joined) << out;
            EXPECT_EQ(out.find("vamo qrcode info is :[] ") != std::string::npos, joined) << out;
            EXPECT_EQ(vamo_api_qrcode_get(), nullptr);
        }
    }
}

// ---- settings -----------------------------------------------------------------------------------------

TEST_F(BridgeTest, SettingsFileReplacesDefaultsKeyByKey)
{
    const std::string long_host(VAMO_SETTING_TEXT_MAX + 1, 'a');
    struct row_t {
        const char *name;
        std::string file;  // "" : no file
        const char *ping_host, *operstate_path, *product_key;
    };
    // A refused value leaves the default for its key: a host that starts with a dash or holds a
    // blank, a path that is not absolute, an empty value. The product key ends at 16 characters:
    // abcdefgh12345678 is taken, one digit more is not. Rows after "all three" expect defaults
    // again, so nothing an earlier file set may remain.
    const row_t rows[] = {
        {"no file", "", VAMO_PING_HOST_DEFAULT, VAMO_OPERSTATE_PATH_DEFAULT, VAMO_PRODUCT_KEY_DEFAULT},
        {"all three", "ping_host=127.0.0.1\noperstate_path=/sys/class/net/eth0/operstate\nproduct_key=abcdefgh12345678\n",
         "127.0.0.1", "/sys/class/net/eth0/operstate", "abcdefgh12345678"},
        {"comments, CR and unknown keys", "# test\r\nping_host=localhost\r\nserver=x\n", "localhost",
         VAMO_OPERSTATE_PATH_DEFAULT, VAMO_PRODUCT_KEY_DEFAULT},
        {"host read as an option", "ping_host=-f\n", VAMO_PING_HOST_DEFAULT, VAMO_OPERSTATE_PATH_DEFAULT,
         VAMO_PRODUCT_KEY_DEFAULT},
        {"host with a blank", "ping_host=a b\n", VAMO_PING_HOST_DEFAULT, VAMO_OPERSTATE_PATH_DEFAULT,
         VAMO_PRODUCT_KEY_DEFAULT},
        {"host too long", "ping_host=" + long_host + "\n", VAMO_PING_HOST_DEFAULT, VAMO_OPERSTATE_PATH_DEFAULT,
         VAMO_PRODUCT_KEY_DEFAULT},
        {"relative path", "operstate_path=sys/x\n", VAMO_PING_HOST_DEFAULT, VAMO_OPERSTATE_PATH_DEFAULT,
         VAMO_PRODUCT_KEY_DEFAULT},
        {"product key too long", "product_key=abcdefgh123456789\n", VAMO_PING_HOST_DEFAULT,
         VAMO_OPERSTATE_PATH_DEFAULT, VAMO_PRODUCT_KEY_DEFAULT},
        {"empty value", "product_key=\n", VAMO_PING_HOST_DEFAULT, VAMO_OPERSTATE_PATH_DEFAULT,
         VAMO_PRODUCT_KEY_DEFAULT},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        board_init(root_.c_str());
        if (!r.file.empty())
            board_write_file(VAMO_BRIDGE_SETTINGS_PATH, r.file);
        // The result says whether there was a file, not whether a value was taken: a file whose
        // sole entry is refused still gives 1.
        EXPECT_EQ(vamo_bridge_settings_load(), r.file.empty() ? 0 : 1);
        vamo_bridge_settings_t s = vamo_bridge_settings_get();
        EXPECT_STREQ(s.ping_host, r.ping_host);
        EXPECT_STREQ(s.operstate_path, r.operstate_path);
        EXPECT_STREQ(s.product_key, r.product_key);
    }
}

// ---- credentials and the SDK's records ----------------------------------------------------------------

TEST_F(BridgeTest, CredentialsLongerThanTheSdkFieldsAreRefused)
{
    // The SDK's fields include the terminating zero, so LEN - 1 characters is the longest text
    // that fits.
    const std::string uuid25(IPC_UUID_LEN - 1, 'u'), key58(IPC_AUTH_KEY_LEN - 1, 'k');
    struct row_t {
        const char *name;
        std::string uuid, key;
        int expect;
    };
    const row_t rows[] = {
        {"longest that fit", uuid25, key58, 1},
        {"uuid one too long", uuid25 + "u", key58, 0},
        {"key one too long", uuid25, key58 + "k", 0},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        board_init(root_.c_str());
        vamo_bridge_state_reset();
        // The key store itself takes the overlong values, as credentials_store() asserts, so the
        // refusal below comes from vamo_credentials_load().
        credentials_store(r.uuid, r.key);
        EXPECT_EQ(vamo_credentials_load(), r.expect);
        // Refused as a pair: a key that is too long leaves the uuid empty as well, though the uuid
        // alone would fit.
        EXPECT_EQ(std::string(vamo_bridge_view().uuid), r.expect ? r.uuid : "");
    }
    // Nothing registered: no uuid, and the bring-up stops before the ring buffer and the SDK.
    board_init(root_.c_str());
    vamo_bridge_state_reset();
    vamo_key_state_reset();
    EXPECT_EQ(vamo_sdk_init(), 0);
    // The failing append is how the test sees that no buffer was made.
    EXPECT_EQ(vamo_ipc_ring_buffer_append_data(0, reinterpret_cast<const uint8_t *>("x"), 1, 1, 0), -1);
}

TEST_F(BridgeTest, InitRecordCarriesCredentialsSettingsAndCallbacks)
{
    credentials_store("vaqh1w0m0f9n51t6o896", "Qm4tV8wLr2Xz6NpK9sDc3HyJ5bFg7TeA");
    board_write_file(VAMO_BRIDGE_SETTINGS_PATH, "product_key=p0p1p2p3p4p5p6p7\n");
    vamo_bridge_settings_load();
    ASSERT_EQ(vamo_credentials_load(), 1);
    vamo_ipc_env_var_t env;
    // A pattern other than zero, so that a null pointer or a terminated text found later was
    // written by vamo_env_fill() and not left over.
    memset(&env, 0x5A, sizeof env);
    vamo_env_fill(&env);
    EXPECT_STREQ(env.storage_path, "/app/vamo/vamo_key/");
    EXPECT_STREQ(env.product_key, "p0p1p2p3p4p5p6p7");
    EXPECT_STREQ(env.uuid, "vaqh1w0m0f9n51t6o896");
    EXPECT_STREQ(env.auth_key, "Qm4tV8wLr2Xz6NpK9sDc3HyJ5bFg7TeA");
    EXPECT_STREQ(env.dev_sw_version, "1.2.3");
    EXPECT_STREQ(env.dev_name, "vamo_ipc");
    EXPECT_EQ(env.dev_obj_dp_cb, vamo_dp_handle_func);
    EXPECT_EQ(env.dev_raw_dp_cb, nullptr);
    EXPECT_NE(env.dev_dp_query_cb, nullptr);
    EXPECT_EQ(env.status_changed_cb, vamo_status_channge_func);
    EXPECT_NE(env.gw_ug_cb, nullptr);
    // A declined firmware offer hands the normal state back: in the upgrade state every later
    // cloud message (a phone's signalling among them) is dropped.
    set_gw_ext_stat(EXT_GW_UPGRD);
    fw_ug_info_t offer{};
    env.gw_ug_cb(&offer);
    EXPECT_EQ(get_gw_ext_stat(), EXT_NORMAL_S);
    EXPECT_EQ(env.gw_rst_cb, vamo_reset_system_func);
    EXPECT_NE(env.unused_cb[0], nullptr);
    EXPECT_EQ(env.unused_cb[1], nullptr);
    EXPECT_EQ(env.unused_cb[2], nullptr);

    vamo_ipc_media_info_t m;
    memset(&m, 0x5A, sizeof m);
    vamo_media_info_fill(&m);
    struct video_t {
        int ch;
        uint32_t kbps;
    };
    // The two video channels differ in bit rate alone. At 25 frames a second a group of 30 frames
    // lasts 1.2 seconds.
    for (video_t v : {video_t{0, 2048}, video_t{1, 512}}) {
        SCOPED_TRACE(v.ch);
        EXPECT_EQ(m.channel_enable[v.ch], 1u);
        EXPECT_EQ(m.video_fps[v.ch], 25u);
        EXPECT_EQ(m.video_gop[v.ch], 30u);
        EXPECT_EQ(m.video_bitrate[v.ch], v.kbps);
        EXPECT_EQ(m.video_width[v.ch], 640u);
        EXPECT_EQ(m.video_height[v.ch], 360u);
        EXPECT_EQ(m.video_freq[v.ch], 90000u);
        EXPECT_EQ(m.video_codec[v.ch], 2u);
    }
    EXPECT_EQ(m.channel_enable[9], 1u);
    EXPECT_EQ(m.audio_codec[9], 105u);
    EXPECT_EQ(m.audio_fps[9], 25u);
    EXPECT_EQ(m.audio_sample[9], 8000u);
    EXPECT_EQ(m.audio_databits[9], 16u);
    EXPECT_EQ(m.audio_channel[9], 0u);
    // Channels 0, 1 and 9 are each 1, so a sum of 3 leaves no other channel enabled; one still
    // holding the 0x5A pattern would throw the sum far off.
    int enabled = 0;
    for (uint32_t e : m.channel_enable)
        enabled += int(e);
    EXPECT_EQ(enabled, 3);
}

TEST_F(BridgeTest, P2pTransferRecordAsTheBridgeFillsIt)
{
    vamo_ipc_transfer_var_t v;
    memset(&v, 0x5A, sizeof v);
    vamo_api_transfer_var_fill(&v);
    ASSERT_NE(v.spare_cb, nullptr);
    v.spare_cb();  // an empty function
    EXPECT_EQ(v.on_talk_audio, vamo_api_talk_audio_cb);
    EXPECT_EQ(v.on_event, vamo_api_p2p_event_cb);
    EXPECT_EQ(v.talk_codec, 105u);
    EXPECT_EQ(v.talk_sample_rate, 8000u);
    EXPECT_EQ(v.talk_databits, 16u);
    EXPECT_EQ(v.talk_channels, 0u);
    EXPECT_EQ(v.reserved, 0u);
    EXPECT_EQ(v.max_clients, 5);
    EXPECT_EQ(v.def_live_mode, 0);
    vamo_ipc_media_info_t m;
    vamo_media_info_fill(&m);
    // m starts uninitialised, so this comparison relies on vamo_media_info_fill() writing all
    // bytes of the record, including the channels that stay off.
    EXPECT_EQ(memcmp(&v.media, &m, sizeof m), 0);
    for (int event : {0, 1, 16, 17, 23, 100})
        EXPECT_EQ(vamo_api_p2p_event_cb(event, nullptr), 0) << event;
}

// ---- weather ----------------------------------------------------------------------------------------------

TEST_F(BridgeTest, WeatherRequestIsValidJsonInOrder)
{
    // The body is parsed and its codes compared as a list, so white space is free but the order is
    // fixed.
    cJSON *body = cJSON_Parse(vamo_weather_request_body());
    ASSERT_NE(body, nullptr);
    const cJSON *codes = cJSON_GetObjectItemCaseSensitive(body, "codes");
    ASSERT_TRUE(cJSON_IsArray(codes));
    std::vector<std::string> got;
    const cJSON *c;
    // A code that is no string becomes "?" and fails the comparison instead of passing a null
    // pointer to std::string.
    cJSON_ArrayForEach(c, codes) got.push_back(cJSON_IsString(c) ? c->valuestring : "?");
    EXPECT_EQ(got, (std::vector<std::string>{"w.date.1", "w.currdate", "w.conditionNum", "w.temp", "w.humidity",
                                             "w.pressure", "w.pm10", "w.pm25", "w.aqi", "w.thigh", "w.tlow",
                                             "c.city"}));
    cJSON_Delete(body);
}

TEST_F(BridgeTest, WeatherResultTakesTheMembersThatScan)
{
    struct row_t {
        const char *name;
        const char *result;
        vamo_weather_t expect;  // from a start of all 7
    };
    const vamo_weather_t seven{7, 7, 7, 7, 7, 7, 7, 7, 7};
    // The expected values follow the order temperature, condition, humidity, pressure, pm10, pm25,
    // aqi, high, low. The condition has to be a string, and the day's high and low need the suffix
    // .0, although the request names them without it. A member that is missing or of the wrong
    // kind keeps its earlier value.
    const row_t rows[] = {
        {"all members",
         "{\"d\":{\"w.temp\":21,\"w.conditionNum\":\"120\",\"w.humidity\":55,\"w.pressure\":1013,\"w.pm10\":40,"
         "\"w.pm25\":30,\"w.aqi\":60,\"w.thigh.0\":25,\"w.tlow.0\":-3,\"c.city\":\"X\"}}",
         {21, 120, 55, 1013, 40, 30, 60, 25, -3}},
        {"condition as a bare number stays", "{\"d\":{\"w.conditionNum\":120,\"w.temp\":5}}", {5, 7, 7, 7, 7, 7, 7, 7, 7}},
        {"text that does not scan stays", "{\"d\":{\"w.temp\":\"warm\",\"w.aqi\":null}}", seven},
        {"high and low without the day suffix stay", "{\"d\":{\"w.thigh\":30,\"w.tlow\":10}}", seven},
        {"no child", "{}", seven},
        {"only the first child counts", "{\"a\":{},\"b\":{\"w.temp\":1}}", seven},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        vamo_bridge_state_reset();
        // The seed goes through the function under test and sets all nine members to 7, a value no
        // row sends, so in the result 7 means untouched.
        cJSON *seed = cJSON_Parse(
            "{\"s\":{\"w.temp\":7,\"w.conditionNum\":\"7\",\"w.humidity\":7,\"w.pressure\":7,\"w.pm10\":7,"
            "\"w.pm25\":7,\"w.aqi\":7,\"w.thigh.0\":7,\"w.tlow.0\":7}}");
        vamo_weather_result_take(seed);
        cJSON_Delete(seed);
        cJSON *result = cJSON_Parse(r.result);
        ASSERT_NE(result, nullptr);
        vamo_weather_result_take(result);
        cJSON_Delete(result);
        vamo_weather_t w{};
        EXPECT_EQ(vamo_api_weather_get(&w), &w);
        EXPECT_EQ(0, memcmp(&w, &r.expect, sizeof w));
    }
}

// ---- clock ------------------------------------------------------------------------------------------------

// The bridge loop's test runs on the cloud time stored at the last synchronisation: due before
// the first one; after one, the running clock is left alone for 300 s and synchronised again
// past them, either way (a clock set back by hand too). The wall clock keeps local time, and
// its zone is the one it was set in: UTC+8 as in the field, and other zones alike.
TEST_F(BridgeTest, ClockSyncedAgainThreeHundredSecondsAfterTheLast)
{
    ASSERT_EQ(uni_time_setup(), 0);
    manual_clock(true);
    const uint32_t utc = 1796947200;  // 2026-12-11 00:00:00 UTC
    for (const char *zone : {"+08:00", "+00:00", "-05:00", "+05:30"}) {
        SCOPED_TRACE(zone);
        ASSERT_EQ(__get_time_zone(zone), 0);
        vamo_bridge_state_reset();
        EXPECT_EQ(vamo_clock_resync_due(board_wall_sec()), 1);  // never synchronised
        ASSERT_EQ(vamo_api_time_apply(utc), 1);
        // Local time: in zone +08:00 this is utc + 28800. The resync test takes local time too, so
        // it has to allow for the zone when it compares with the stored UTC.
        const int64_t synced = board_wall_sec();
        EXPECT_EQ(vamo_clock_resync_due(synced), 0);
        board_clock_advance_ms(300 * 1000);
        EXPECT_EQ(vamo_clock_resync_due(board_wall_sec()), 0);
        board_clock_advance_ms(1000);
        EXPECT_EQ(vamo_clock_resync_due(board_wall_sec()), 1);
        // The same limit backwards, with the time passed as an argument: 300 s early is left
        // alone, 301 s early is due. The wall clock itself is not moved.
        for (int64_t apart : {-300, -301}) {
            SCOPED_TRACE(apart);
            EXPECT_EQ(vamo_clock_resync_due(synced + apart), apart < -300 ? 1 : 0);
        }
    }
}

TEST_F(BridgeTest, TimeApplySetsClockRtcAndRemembersTheSync)
{
    ASSERT_EQ(uni_time_setup(), 0);
    ASSERT_EQ(__get_time_zone("+01:00"), 0);
    manual_clock(true);
    // Cleared so that the commands found below were issued by vamo_api_time_apply() itself.
    board_cmd_log_clear();
    const uint32_t utc = 1796947200;  // 2026-12-11 00:00:00 UTC
    EXPECT_EQ(vamo_api_time_apply(utc), 1);
    EXPECT_EQ(board_wall_sec(), int64_t(utc) + 3600);  // the wall clock keeps local time
    EXPECT_TRUE(log_has("date -s 2026-12-11 01:00:00"));
    // hwclock -w copies the system time to the RTC and -s reads it back; their order is not
    // checked here.
    EXPECT_TRUE(log_has("hwclock -w"));
    EXPECT_TRUE(log_has("hwclock -s"));
    // What is remembered is UTC, 3600 s behind the wall clock in this zone. A comparison that
    // ignored the zone would see 3600 > 300 and call the clock due at once, which the next line
    // rules out.
    EXPECT_EQ(vamo_bridge_view().last_clock_sync, int64_t(utc));
    EXPECT_EQ(vamo_clock_resync_due(board_wall_sec()), 0);
    // Offline the synchronisation does nothing.
    EXPECT_EQ(vamo_api_time_sync(), 0);
}

// ---- callbacks --------------------------------------------------------------------------------------------

TEST_F(BridgeTest, OfflineReloadsTheDriverOnlyWhenItTakesTheFlagDown)
{
    // The expected order: the DHCP client goes first, then the modules, and they are loaded again
    // in the reverse order of their removal.
    const std::vector<std::string> reload = {"killall udhcpc", "rmmod hi3881", "rmmod ak_mci",
                                             "insmod /usr/modules/ak_mci.ko", "insmod /usr/modules/hi3881.ko"};
    struct row_t {
        const char *name;
        bool online_before;
        uint8_t wifi_enable;
        int status;
        bool reload;
    };
    // The reload needs both a flag that was up and Wi-Fi switched on; the last two rows take away
    // one of them each.
    const row_t rows[] = {
        {"link down while online", true, 1, VAMO_STATUS_OFFLINE, true},
        {"MQTT lost while online", true, 1, VAMO_STATUS_MQTT_OFFLINE, true},
        {"Wi-Fi switched off", true, 0, VAMO_STATUS_OFFLINE, false},
        {"already offline", false, 1, VAMO_STATUS_OFFLINE, false},
    };
    manual_clock(true);
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        vamo_bridge_state_reset();
        user_data_get()->wifi_enable = r.wifi_enable;
        if (r.online_before)
            vamo_status_channge_func(VAMO_STATUS_CLOUD_ONLINE);
        board_cmd_log_clear();
        vamo_status_channge_func(r.status);
        EXPECT_EQ(vamo_bridge_view().cloud_online, 0);
        auto log = board_cmd_log();
        if (r.reload) {
            ASSERT_GE(log.size(), reload.size() + 1);
            EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + long(reload.size())), reload);
            // rfind(..., 0) == 0 tests for a prefix, leaving the arguments after -B open.
            EXPECT_EQ(log[reload.size()].rfind("udhcpc -i wlan0 -B", 0), 0u);
        } else {
            EXPECT_TRUE(log.empty());
        }
        // A second report right after finds the flag clear.
        board_cmd_log_clear();
        vamo_status_channge_func(VAMO_STATUS_OFFLINE);
        EXPECT_TRUE(board_cmd_log().empty());
    }
}

TEST_F(BridgeTest, ResetRemovesTheStoreKeepsCredentialsAndReboots)
{
    board_write_file(std::string(KEY_DIR) + "2026-01-05-00001.conf", "u k", 0600);
    board_write_file(std::string(KEY_DIR) + "vamo_kv.db", "x");
    board_write_file(std::string(KEY_DIR) + "vamo_log.bin", "x");
    manual_clock(true);
    uint64_t t0 = board_mono_ms();
    vamo_reset_system_func(1);
    // The reset waits at least a second on the board clock before it returns; manual_clock(true)
    // lets that pass without anyone advancing it.
    EXPECT_GE(board_mono_ms() - t0, 1000u);
    EXPECT_TRUE(board_exists(std::string(KEY_DIR) + "2026-01-05-00001.conf"));
    EXPECT_FALSE(board_exists(std::string(KEY_DIR) + "vamo_kv.db"));
    EXPECT_FALSE(board_exists(std::string(KEY_DIR) + "vamo_log.bin"));
    EXPECT_EQ(board_event_count("reboot"), 1);
}

TEST_F(BridgeTest, OfflineEntryPointsAnswerWithoutTheCloud)
{
    EXPECT_EQ(vamo_api_qrcode_get(), nullptr);
    EXPECT_EQ(vamo_api_viewer_count(), 0);
    EXPECT_EQ(vamo_api_ring_buffer_reset(), 0);
    EXPECT_EQ(vamo_api_wifi_connected_notify(), 0);
    EXPECT_EQ(vamo_api_cloud_online(), 0);
    EXPECT_EQ(vamo_api_weather_fetch(), 0);
    EXPECT_EQ(vamo_api_home_page_flag_set(1), 1);
    // The flag alone is not enough: the SDK's own connection test must agree.
    vamo_status_channge_func(VAMO_STATUS_CLOUD_ONLINE);
    EXPECT_EQ(vamo_bridge_view().cloud_online, 1);
    EXPECT_EQ(vamo_api_cloud_online(), 0);
}

// ---- "online" reaches the GUI thread ----------------------------------------------------------------------

std::vector<std::pair<int, int>> g_cloud_cmds;
int cloud_cmd_seen(int type, int arg)
{
    g_cloud_cmds.push_back({type, arg});
    return 1;
}

// The recorder is cleared before it is registered, so commands from an earlier test do not count.
// The bridge state is reset after the GUI's own set-up.
class BridgeGuiTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        vamo_bridge_state_reset();
        user_data_get()->wifi_enable = 0;  // no driver reload (it waits on the GUI's manual clock)
        g_cloud_cmds.clear();
        gui_event_register_cloud(cloud_cmd_seen);
    }
};

TEST_F(BridgeGuiTest, EveryOnlineAsksForReportsFirstOnlineOnce)
{
    const std::vector<std::pair<int, int>> reports = {{vamo_event_cmd_report_channel, 0},
                                                      {vamo_event_updata_mode, 0}};
    vamo_status_channge_func(VAMO_STATUS_MQTT_ONLINE);  // says so, changes nothing
    vamo_status_channge_func(1);
    // Neither report may raise a flag, or the CLOUD_ONLINE below would no longer be the first.
    EXPECT_EQ(vamo_bridge_view().cloud_online, 0);
    EXPECT_EQ(vamo_bridge_view().first_online_done, 0);

    testing::internal::CaptureStdout();
    vamo_status_channge_func(VAMO_STATUS_CLOUD_ONLINE);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vamo_bridge_view().first_online_done, 1);
    EXPECT_EQ(vamo_bridge_view().cloud_online, 1);
    // The bridge's own line of the report, and no other of its own on the first one.
    EXPECT_NE(out.find("############### vamo on-line ###############"), std::string::npos) << out;
    // First and last position agree when the tag occurs once or not at all, so a second line of
    // that tag fails.
    EXPECT_EQ(out.find("[status_online]"), out.rfind("[status_online]")) << out;
    // The commands are queued for the GUI thread, so none can be expected before the harness has
    // run it.
    gui_harness_run(200, 1);
    EXPECT_EQ(g_cloud_cmds, reports);

    // Going offline and online again repeats both reports. The recorder is not cleared in between,
    // so it must hold the two pairs one after the other, while first_online_done simply stays 1.
    vamo_status_channge_func(VAMO_STATUS_MQTT_OFFLINE);
    vamo_status_channge_func(VAMO_STATUS_CLOUD_ONLINE);
    gui_harness_run(200, 1);
    std::vector<std::pair<int, int>> twice = reports;
    twice.insert(twice.end(), reports.begin(), reports.end());
    EXPECT_EQ(g_cloud_cmds, twice);
    EXPECT_EQ(vamo_bridge_view().first_online_done, 1);
}

// The factory reset page removes the client's stored state on the GUI thread: the removal is
// done when the call returns, its flush (a second and more on a busy medium) is the durable
// writer's, and the reboot's file_writer_sync() finds it done.
TEST_F(BridgeTest, StateResetLeavesItsFlushToTheWriter)
{
    const std::string state = std::string(KEY_DIR) + "vamo_state.db";
    board_write_file(state, "state", 0600);
    // The original handler is kept for two uses: the counting wrapper passes the call on to it,
    // and it is put back afterwards.
    board_cmd_handler_t sync = board_cmd_handler("sync");
    const std::thread::id caller = std::this_thread::get_id();
    // Atomic, since the wrapper can run on the writer's thread while the test's thread carries on.
    std::atomic<int> by_caller{0}, by_writer{0};
    board_cmd_register("sync", [&](const std::vector<std::string> &argv) {
        (std::this_thread::get_id() == caller ? by_caller : by_writer)++;
        return sync(argv);
    });
    EXPECT_EQ(vaom_api_data_reset(), 0);
    EXPECT_FALSE(board_exists(state));
    // Waits for the writer, so its flush has been counted before the totals are read.
    EXPECT_EQ(file_writer_sync(), 1);
    // The wrapper refers to locals of this test and must not stay registered past its end.
    board_cmd_register("sync", sync);
    EXPECT_EQ(by_caller.load(), 0);
    EXPECT_EQ(by_writer.load(), 1);
}

}  // namespace
