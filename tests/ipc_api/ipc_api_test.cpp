// The camera SDK's entry layer on a fresh board with the manual clock. The cloud clock, the
// zone and the SDK's upgrade memory are process-wide, so the cases that need them set them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board_fixture.h"
#include "gw_cntl.h"
#include "kv_storge.h"
#include "log_capture.h"
#include "uni_log.h"
#include "uni_time.h"
#include "vamo_ipc_api.h"
#include "vamo_iot_api.h"

// The camera layer's reset hook the device core calls belongs to the P2P credentials module,
// which this test does not link.
int iot_gw_reset_cb(void) { return 0; }

namespace {

constexpr uint32_t T0 = 1700000000;  // 2023-11-14 22:13:20 UTC, a Tuesday

// Fixture for the entry-layer tests. A test that needs the cloud clock calls cloud_time itself.
// LogCapture::find gives a value of 0 or more when the text was logged and a negative one when it
// was not, which is how the tests tell refusals apart that share a return code.
class IpcApiTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        manual_clock();
        ASSERT_EQ(uni_time_setup(), 0);
        // Two of the tests install a daylight-saving interval around T0 and leave it in place.
        // Since the table outlives a test, it is emptied here, or a later test in the same process
        // could read local times an hour on.
        uni_time_set_dst_table(nullptr, 0);
    }
    void TearDown() override
    {
        if (HasFailure())
            LogCapture::print_tail(40);
        BoardTest::TearDown();
    }
    // Sets the zone first, then the clock as if the cloud had sent it. A failed ASSERT leaves only
    // this helper, not the calling test, which would run on with the clock not synced.
    static void cloud_time(uint32_t secs, const char *zone)
    {
        ASSERT_EQ(__get_time_zone(zone), 0);
        uni_time_sync_secs(secs, TIME_SYNC_FLAG_CLOUD);
    }
};

// Types 0, 1 and 4 read a number through the pointer, type 3 parses an index from text, and type 2
// keeps the text pointer. An unknown type or a null value gives -1. For type 3, "x" parses to 0
// and "-1" wraps to UINT32_MAX, and both still build.
TEST_F(IpcApiTest, ReportItemByType)
{
    int32_t num = 5;
    char text[] = "on";
    struct Case {
        int type;
        const void *value;
        int ret;
        uint32_t want;  // the value word for the number types
    } cases[] = {
        {0, &num, 0, 5},  {1, &num, 0, 5},   {4, &num, 0, 5}, {3, "2", 0, 2},
        {3, "x", 0, 0},   {3, "-1", 0, UINT32_MAX},  // an index no enum has, refused by the report
        {5, &num, -1, 0}, {-1, &num, -1, 0}, {1, nullptr, -1, 0},
    };
    for (const Case &c : cases) {
        obj_dp_item_t item;
        SCOPED_TRACE(c.type);
        ASSERT_EQ(vamo_ipc_dp_item_build(148, c.type, c.value, &item), c.ret);
        // The item is not initialised, so its fields may be read only after a build that
        // succeeded.
        if (c.ret != 0)
            continue;
        EXPECT_EQ(item.dpid, 148);
        EXPECT_EQ(item.type, c.type);
        EXPECT_EQ(item.time_stamp, 0u);
        // One read through dp_enum serves types 0, 1, 3 and 4, so the check relies on their values
        // sharing the same storage.
        EXPECT_EQ(item.value.dp_enum, c.want);
    }
    obj_dp_item_t item;
    ASSERT_EQ(vamo_ipc_dp_item_build(231, 2, text, &item), 0);
    EXPECT_EQ(item.value.dp_str, text);  // the caller's text itself, not a copy
    // The log is not cleared in the loop, so these find what its refused rows left behind.
    EXPECT_GE(LogCapture::find("type[5] not support"), 0);
    EXPECT_GE(LogCapture::find("input error"), 0);
    // The report entries pass the same refusals on: a null value in the first call, type 9 in the
    // other two.
    EXPECT_EQ(vamo_ipc_dp_report(nullptr, 1, 1, nullptr, 1), -1);
    EXPECT_EQ(vamo_ipc_dp_report_async(nullptr, 1, 9, &num, 1), -1);
    EXPECT_EQ(vamo_ipc_dp_report_sync(nullptr, 1, 9, &num, 1, 5), -1);
}

TEST_F(IpcApiTest, RegionIndexOneToThree)
{
    for (int bad : {0, 4, -1}) {
        LogCapture::clear();
        EXPECT_EQ(vamo_ipc_set_region(bad), -2);
        EXPECT_GE(LogCapture::find("wrong region, expect[0-4], got " + std::to_string(bad) + "!!!"), 0);
    }
    const char *names[] = {"AY", "EU", "AZ"};
    // Regions count from 1 while the array counts from 0: region 1 must give "AY" and region 3
    // "AZ".
    for (int i = 1; i <= 3; i++) {
        EXPECT_EQ(vamo_ipc_set_region(i), 0);
        EXPECT_STREQ(gw_get_preset_region(), names[i - 1]);
    }
}

TEST_F(IpcApiTest, StartModeOtherThanThreeStoresBaseInfoOnly)
{
    board_mkdirs("/app/vamo/vamo_key/");
    static const uint8_t KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The store has to be open before the start call below, because the base info it writes is
    // read back from there.
    ASSERT_EQ(kvs_init("/app/vamo/vamo_key/", KEY, 16), 0);
    vamo_ipc_env_var_t env{};
    strcpy(env.uuid, "uuid0001");
    strcpy(env.auth_key, "auth0123456789abauth0123456789ab");
    // An init record without terminators: the SDK's copy still ends inside each field.
    memset(env.product_key, 'k', sizeof(env.product_key));
    EXPECT_EQ(vamo_ipc_init_sdk(nullptr), -2);
    EXPECT_GE(LogCapture::find("input is null"), 0);
    (void)vamo_ipc_init_sdk(&env);  // the device core's own start is its tests' business
    EXPECT_EQ(strlen(vamo_ipc_env()->product_key), sizeof(env.product_key) - 1);

    // Mode 2 is refused with -2, yet the uuid and auth key are already stored by then. A caller
    // must not take the error to mean that nothing was written.
    EXPECT_EQ(vamo_ipc_start_sdk(2, nullptr), -2);
    EXPECT_GE(LogCapture::find("vamo_ipc_start_sdk err 2"), 0);
    gw_base_if bi{};
    ASSERT_EQ(wd_gw_base_if_read(&bi), 0);
    EXPECT_STREQ(bi.uuid, "uuid0001");
    EXPECT_STREQ(bi.auth_key, env.auth_key);
    EXPECT_EQ(get_gw_cntl()->gw_cbs.on_obj_dp_cmd, nullptr);  // the core was not started

    // The key-value shims reach the same store.
    const uint8_t data[] = {'a', 'b', 0, 'c'};
    ASSERT_EQ(vamo_ipc_kv_write("p2p_test", data, sizeof(data)), 0);
    uint8_t *got = nullptr;
    uint32_t len = 0;
    // On success the read hands over a buffer that the caller must release with vamo_ipc_kv_free.
    ASSERT_EQ(vamo_ipc_kv_read("p2p_test", &got, &len), 0);
    ASSERT_EQ(len, sizeof(data));
    EXPECT_EQ(memcmp(got, data, len), 0);
    vamo_ipc_kv_free(got);
    EXPECT_EQ(vamo_ipc_kv_delete("p2p_test"), 0);
    // The read after the delete must fail. The pointer still holds the address freed above, so it
    // must not be used or freed again.
    EXPECT_NE(vamo_ipc_kv_read("p2p_test", &got, &len), 0);
    kvs_deinit();
}

TEST_F(IpcApiTest, ServiceTimeNeedsCloudClockAndZone)
{
    uint32_t utc = 0;
    int zone = 0;
    EXPECT_EQ(vamo_ipc_get_service_time(nullptr, &zone), -2);
    EXPECT_EQ(vamo_ipc_get_service_time(&utc, nullptr), -2);
    EXPECT_EQ(vamo_ipc_get_utc_time(nullptr), -2);
    cloud_time(T0, "+01:00");
    ASSERT_EQ(vamo_ipc_get_service_time(&utc, &zone), 0);
    EXPECT_EQ(utc, T0);
    // The zone comes back in seconds: "+01:00" is 3600. The UTC value beside it is not shifted.
    EXPECT_EQ(zone, 3600);
    ASSERT_EQ(vamo_ipc_get_utc_time(&utc), 0);
    EXPECT_EQ(utc, T0);

    vamo_ipc_time_t tm{};
    EXPECT_EQ(vamo_ipc_get_local_time(T0, nullptr), -2);
    ASSERT_EQ(vamo_ipc_get_local_time(T0, &tm), 0);
    // The year is given in full and months count from 1, unlike the C library's struct tm. T0 is
    // 22:13:20 UTC, so one hour of zone makes it 23:13 on the same day; weekday 2 is Tuesday,
    // counted from Sunday as 0.
    EXPECT_EQ(tm.tm_year, 2023);
    EXPECT_EQ(tm.tm_mon, 11);
    EXPECT_EQ(tm.tm_mday, 14);
    EXPECT_EQ(tm.tm_hour, 23);
    EXPECT_EQ(tm.tm_min, 13);
    EXPECT_EQ(tm.tm_wday, 2);

    // T0 lies inside this interval and T0 + 11 is one second past its end, so the answers are 1
    // and then 0.
    UNI_DST_S dst[] = {{T0 - 10, T0 + 10}};
    uni_time_set_dst_table(dst, 1);
    int in = -1;
    EXPECT_EQ(vamo_ipc_check_in_dls(T0, nullptr), -2);
    ASSERT_EQ(vamo_ipc_check_in_dls(T0, &in), 0);
    EXPECT_EQ(in, 1);
    ASSERT_EQ(vamo_ipc_check_in_dls(T0 + 11, &in), 0);
    EXPECT_EQ(in, 0);
}

TEST_F(IpcApiTest, DeviceIdCopiedWithoutTerminator)
{
    strcpy(get_gw_cntl()->gw_if.id, "dev0001");
    char buf[16];
    memset(buf, '#', sizeof(buf));
    // The length is the buffer's capacity going in and the id's length coming out. Seven is just
    // enough for "dev0001" because no terminator is written; six is refused, as is a negative
    // capacity.
    int len = 7;
    ASSERT_EQ(vamo_ipc_get_device_id(buf, &len), 0);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(std::string(buf, 7), "dev0001");
    EXPECT_EQ(buf[7], '#');
    len = 6;
    EXPECT_EQ(vamo_ipc_get_device_id(buf, &len), -2);
    EXPECT_GE(LogCapture::find("buf not enough"), 0);
    len = -1;
    EXPECT_EQ(vamo_ipc_get_device_id(buf, &len), -2);
    EXPECT_EQ(vamo_ipc_get_device_id(nullptr, &len), -2);
    EXPECT_EQ(vamo_ipc_get_device_id(buf, nullptr), -2);
    // The control record is shared by the whole process, so the id is taken out again for the
    // tests that follow.
    get_gw_cntl()->gw_if.id[0] = '\0';
}

// The size must also cover the terminator: "abcdefg" fills 8 bytes exactly, while "abcdefgh" would
// need 9 and gives -2. A missing or non-text shortUrl gives -802, and no reply at all gives -803.
TEST_F(IpcApiTest, QrReplyShortUrl)
{
    char buf[8];
    struct Case {
        const char *reply;  // nullptr: no reply
        int size;
        int ret;
    } cases[] = {
        {"{\"shortUrl\":\"abc\"}", 8, 0},     {"{\"shortUrl\":\"abcdefg\"}", 8, 0},
        {"{\"shortUrl\":\"abcdefgh\"}", 8, -2}, {"{\"url\":\"abc\"}", 8, -802},
        {"{\"shortUrl\":7}", 8, -802},        {nullptr, 8, -803},
        {"{\"shortUrl\":\"abc\"}", 0, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply ? c.reply : "none");
        memset(buf, '#', sizeof(buf));
        cJSON *reply = c.reply ? cJSON_Parse(c.reply) : nullptr;
        EXPECT_EQ(vamo_ipc_qrcode_copy(reply, buf, c.size), c.ret);
        if (c.ret == 0)
            EXPECT_STREQ(buf, cJSON_GetObjectItem(reply, "shortUrl")->valuestring);
        else
            EXPECT_EQ(buf[0], '#');  // untouched
        // The copy leaves the reply with the caller, and cJSON_Delete accepts the null of the row
        // without one.
        cJSON_Delete(reply);
    }
    EXPECT_EQ(vamo_ipc_get_qrcode(nullptr, nullptr, 8), -2);
    EXPECT_EQ(vamo_ipc_get_qrcode(nullptr, buf, 0), -2);
}

// The codes show how far a call got: -2 for a refused argument, -802 for text that does not parse,
// -803 when "s" or "t" is missing or "s" is not text.
TEST_F(IpcApiTest, DirectConnectRefusals)
{
    EXPECT_EQ(vamo_ipc_direct_connect("{\"s\":\"n\",\"t\":\"tok\"}", 1), -2);
    EXPECT_EQ(vamo_ipc_direct_connect(nullptr, 0), -2);
    EXPECT_EQ(vamo_ipc_direct_connect("{\"s\":", 0), -802);
    EXPECT_GE(LogCapture::find("cJSON_Parse error"), 0);
    EXPECT_EQ(vamo_ipc_direct_connect("{\"s\":\"net\",\"p\":\"secret-pass\"}", 0), -803);
    EXPECT_EQ(vamo_ipc_direct_connect("{\"t\":\"tok\"}", 0), -803);
    EXPECT_EQ(vamo_ipc_direct_connect("{\"s\":1,\"t\":\"tok\"}", 0), -803);
    EXPECT_GE(LogCapture::find("data format error"), 0);
    // The log has not been cleared since SetUp, so this covers the refused call that carried the
    // pass phrase.
    EXPECT_LT(LogCapture::find("secret-pass"), 0);  // pass phrases stay out of the log
}

// A rise is measured from the last percent sent, not the last one offered. After 10 is sent, 15
// and 17 are held back as rises of 5 and 7, then 19 goes out as a rise of 9, although it is only 2
// above 17.
TEST_F(IpcApiTest, UpgradeProgressThrottledWithinOneSecond)
{
    const std::string sent = "mqtt report download percent:";
    EXPECT_EQ(vamo_ipc_upgrade_progress_report(101), -1);
    EXPECT_GE(LogCapture::find("invalid percent 101."), 0);
    struct Step {
        uint32_t advance_s;  // moved on before the report
        uint32_t percent;
        bool reported;
    } steps[] = {
        {100, 10, true}, {0, 15, false}, {1, 17, false},  // within a second: only 10
        {0, 19, true},                                     // 9 above the last one sent
        {5, 10, true},   {0, 96, true},                    // near the end: sent
        {5, 50, true},   {0, 40, true},                    // a lower percent: sent
        {0, 49, true},   {0, 50, false},                   // a big rise, then a small one
        {2, 51, true},                                      // over a second later: sent
    };
    cloud_time(T0, "+00:00");
    for (const Step &s : steps) {
        board_clock_advance_ms(s.advance_s * 1000);
        LogCapture::clear();
        SCOPED_TRACE(s.percent);
        // A report held back still answers 0, so only the log shows whether it was sent; 101 is an
        // error and gives -1.
        EXPECT_EQ(vamo_ipc_upgrade_progress_report(s.percent), 0);
        // The space after the number ends the match, so a search for 10 cannot be met by 100.
        EXPECT_EQ(LogCapture::find(sent + std::to_string(s.percent) + " ") >= 0, s.reported);
    }
}

TEST_F(IpcApiTest, HeartbeatTwoBytes)
{
    uint8_t buf[4] = {1, 1, 1, 1};
    uint32_t len = 1;
    EXPECT_EQ(vamo_ipc_get_heartbeat_data(buf, &len), -2);
    EXPECT_GE(LogCapture::find("the size of arr is too small  1 < 2"), 0);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(vamo_ipc_get_heartbeat_data(nullptr, &len), -2);
    EXPECT_EQ(vamo_ipc_get_heartbeat_data(buf, nullptr), -2);
    // The length is the capacity going in and the bytes written coming out: 4 becomes 2, and the
    // third byte keeps its 1.
    len = 4;
    ASSERT_EQ(vamo_ipc_get_heartbeat_data(buf, &len), 0);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(buf[0], 0xF0);
    EXPECT_EQ(buf[1], 0x00);
    EXPECT_EQ(buf[2], 1);
}

TEST_F(IpcApiTest, DirectConnectRefusedTokenLeavesItOpen)
{
    vamo_ipc_qrcode_recon_init();
    EXPECT_GE(LogCapture::find("wifi QRcode_connect flag clear:0"), 0);
    // The device core refuses a token too short to hold region, token and key.
    EXPECT_EQ(vamo_ipc_direct_connect("{\"s\":\"net\",\"p\":\"\",\"t\":\"EU1\"}", 0), -2);
    // Getting -802 shows that the call still reaches the parser, so the refused token did not
    // close the entry.
    EXPECT_EQ(vamo_ipc_direct_connect("{\"s\":", 0), -802);  // still parsed: nothing accepted
}

// The result is free plus cached memory, without buffers. The first table is in kB: 300 + 200 =
// 500. The second is in bytes: (204800 + 102400) / 1024 = 300. A table with neither figure still
// succeeds, with 0; only a missing file gives -1.
TEST_F(IpcApiTest, FreeMemoryFromEitherTable)
{
    uint32_t kb = 0;
    EXPECT_EQ(vamo_ipc_free_memory_kb(&kb), -1);  // no file
    EXPECT_EQ(vamo_ipc_free_memory_kb(nullptr), -2);
    board_mkdirs("/proc");
    struct Case {
        const char *text;
        uint32_t kb;
    } cases[] = {
        {"MemTotal:  1000 kB\nMemFree:  300 kB\nMemShared: 0 kB\nBuffers:  10 kB\nCached:  200 kB\n", 500},
        {"        total:    used:    free:  shared: buffers:  cached:\n"
         "Mem:  1024000 512000 204800 0 10240 102400\n", 300},
        {"MemTotal:  1000 kB\n", 0},
    };
    for (const Case &c : cases) {
        FILE *fp = board_fopen("/proc/meminfo", "w");
        ASSERT_NE(fp, nullptr);
        fputs(c.text, fp);
        fclose(fp);
        ASSERT_EQ(vamo_ipc_free_memory_kb(&kb), 0);
        EXPECT_EQ(kb, c.kb);
    }
}

TEST_F(IpcApiTest, ActivationStateAndOfflineNotices)
{
    get_gw_cntl()->gw_wsm.stat = GW_ACTIVATED;
    // An activated device answers 3; one that is not must stay within 0 to 2.
    EXPECT_EQ(vamo_ipc_activation_state(), 3);
    get_gw_cntl()->gw_wsm.stat = GW_UNREGISTERED;
    EXPECT_GE(vamo_ipc_activation_state(), 0);
    EXPECT_LE(vamo_ipc_activation_state(), 2);
    // Without a session the notices fail in the device core; the entry still answers 0.
    EXPECT_EQ(vamo_ipc_report_p2p_msg(), 0);
    EXPECT_GE(LogCapture::find("report p2p buff {\"cmd\":\"startup_notify\"}"), 0);
    EXPECT_EQ(vamo_ipc_report_living_msg(7, 0), 0);
    EXPECT_GE(LogCapture::find("\"type\":\"echo_chrome_warn\""), 0);
    EXPECT_GE(LogCapture::find("\"error_code\":7"), 0);
    EXPECT_EQ(vamo_ipc_thing_config_start(nullptr, "pw", 0, 0), -2);
    EXPECT_GE(LogCapture::find("ssid null"), 0);
}

TEST_F(IpcApiTest, UtcBrokenDownTime)
{
    cloud_time(T0, "+00:00");
    vamo_ipc_time_t tm{};
    EXPECT_EQ(vamo_ipc_get_utc_tm(nullptr), -2);
    ASSERT_EQ(vamo_ipc_get_utc_tm(&tm), 0);
    EXPECT_EQ(tm.tm_year, 2023);
    EXPECT_EQ(tm.tm_mon, 11);
    EXPECT_EQ(tm.tm_hour, 22);
    UNI_DST_S dst[] = {{T0 - 10, T0 + 10}};
    uni_time_set_dst_table(dst, 1);
    ASSERT_EQ(vamo_ipc_get_local_dst_tm(&tm), 0);
    // The zone is zero here, so the step from 22 to 23 comes from the interval alone.
    EXPECT_EQ(tm.tm_hour, 23);  // an hour on inside the interval
}

TEST_F(IpcApiTest, LogSettingLevelThenFile)
{
    EXPECT_EQ(vamo_ipc_log_setting(LOG_LEVEL_ERR, nullptr, 0), 0);
    // Starting from -1, which is neither level set here, shows that the getter really wrote the
    // value.
    int level = -1;
    uni_log_get_level(&level);
    EXPECT_EQ(level, LOG_LEVEL_ERR);
    EXPECT_EQ(vamo_ipc_set_log_level(LOG_LEVEL_DEBUG, "ignored"), 0);
    uni_log_get_level(&level);
    EXPECT_EQ(level, LOG_LEVEL_DEBUG);
}

// Offline while the link is down and while no MQTT session is up on a link that is; the online
// answer with a session up is checked end to end (tests/cloud_p2p, cloud_p2p_late_e2e_test).
TEST_F(IpcApiTest, CloudOnlineFollowsNetworkStatus)
{
    EXPECT_EQ(vamo_ipc_cloud_online(), 0);
    board_cmd_run({"ifconfig", "wlan0", "up"});
    uint8_t stat = 0;
    // Confirms that the link now counts as valid, so the second 0 below comes from the missing
    // session and not from the network.
    ASSERT_EQ(get_wf_gw_nw_status(&stat), 0);
    EXPECT_EQ(stat, GNS_WAN_VALID);
    EXPECT_EQ(vamo_ipc_cloud_online(), 0);
}

}  // namespace

// Event 22 is the highest accepted and 23 is refused. Doorbell kind 0 needs a picture and refuses
// type 0, while kind 1 goes ahead with neither picture nor type. The accepted rows end in the code
// of the step that failed, so a negative result alone does not mean bad arguments.
TEST_F(IpcApiTest, NotificationArgumentsCheckedThenSentWithoutACloud)
{
    constexpr int MQ_OFFLINE = -916;  // the MQTT session is not connected
    static const uint8_t pic[2] = {0xff, 0xd8};
    struct Case {
        const char *name;
        int kind;  // -1: the event entry with the event below
        int event, type;
        const uint8_t *data;
        uint32_t size;
        int ret;
        const char *log;
    } cases[] = {
        {"event, no picture", -1, 17, 1, nullptr, 2, IPC_ERR_PARAM, "param error, buffer error"},
        {"event, empty", -1, 17, 1, pic, 0, IPC_ERR_PARAM, "param error, buffer error"},
        {"event, type 4", -1, 17, 4, pic, 2, IPC_ERR_PARAM, "param error, type error"},
        {"event 23", -1, 23, 1, pic, 2, IPC_ERR_PARAM, "param error, name error"},
        // Accepted, and lost for want of a storage configuration: the upload's code comes back.
        {"event 22", -1, 22, 1, pic, 2, -1100, "init failed"},
        {"event 9, pcm", -1, 9, 3, pic, 2, -1100, "init failed"},
        {"doorbell kind 2", 2, 0, 1, pic, 2, IPC_ERR_PARAM, "invalid input"},
        {"doorbell without picture", 0, 0, 1, nullptr, 0, IPC_ERR_PARAM, "invalid input"},
        {"doorbell media", 0, 0, 0, pic, 2, IPC_ERR_PARAM, "unsupported notify data type 0"},
        // The doorbell's MQTT event cannot go out without a session.
        {"doorbell jpeg", 0, 0, 1, pic, 2, MQ_OFFLINE, "send mq fail"},
        {"ac doorbell, no picture", 1, 0, 0, nullptr, 0, MQ_OFFLINE, "send mq fail"},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        // The kind picks the entry: a negative one goes to the event call, and the event column is
        // unused for the doorbell rows.
        int ret = c.kind < 0 ? vamo_ipc_notify_with_event(c.data, c.size, c.type, c.event)
                             : vamo_ipc_notify_door_bell_press_generic(c.kind, c.data, c.size, c.type);
        EXPECT_EQ(ret, c.ret) << c.name;
        EXPECT_GE(LogCapture::find(c.log), 0) << c.name;
    }
}

TEST_F(IpcApiTest, NetworkHooksDoNothing)
{
    // The list compiles only while the hooks share one signature, so changing the arguments or
    // return type of one breaks this loop.
    for (auto hook : {vamo_ipc_wifi_connected_hook, vamo_ipc_wifi_disconnected_hook, vamo_ipc_netcfg_start_hook,
                      vamo_ipc_netcfg_stop_hook, vamo_ipc_sleep_hook})
        EXPECT_EQ(hook(), 0);
}
