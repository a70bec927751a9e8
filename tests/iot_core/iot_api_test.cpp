// Start-up and common API: credentials, start-up order, the network monitor and the
// data-point texts of reports.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cmmod.h"
#include "core_doubles.h"
#include "dev_cntl.h"
#include "hash_map.h"
#include "http/http_inf.h"
#include "log_seq.h"
#include "mem_pool.h"
#include "sys_timer.h"
#include "uni_error.h"
#include "vamo_cloud_settings.h"
#include "vamo_iot_api.h"

namespace {

using core_doubles::rec;

// Gives each test a gateway record of its own on top of the store: zeroed, with an empty device
// map, the id "self" and the status GW_ACTIVATED. Tests that pass a null device id rely on that
// "self" record.
class IotApiTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        gw_cntl_t *gw = get_gw_cntl();
        // Zeroing has to come first, as it would wipe the mutex, map, id and status set below.
        memset(gw, 0, sizeof(*gw));
        // Just dev_mutex is made here; a test whose calls need gw->mutex creates that one itself,
        // as RecordAccessors does.
        CreateMutexAndInit(&gw->dev_mutex);
        gw->dev_map = hash_map_create(DEV_MAP_BUCKETS, Malloc, Free);
        strcpy(gw->gw_if.id, "self");
        gw->gw_wsm.stat = GW_ACTIVATED;
    }
    void TearDown() override
    {
        // Undoes the set-up in reverse: the record goes before the store below it.
        gw_record_release();
        StoreTest::TearDown();
    }
};

TEST_F(IotApiTest, SameCredentialsKeepTheBindingOthersDropIt)
{
    vamo_gw_base_info_t info = {"uuid-1", "authkey-1"};
    ASSERT_EQ(vamo_iot_set_gw_base_info(&info), 0);
    // These two records stand for an existing binding and a bound device. The repeated call with
    // equal credentials has to leave them as they are.
    put("gw_wsm", R"({"stat":2,"token":"t"})");
    put("ddi-x", R"({"id":"x"})");
    ASSERT_EQ(vamo_iot_set_gw_base_info(&info), 0);  // unchanged: nothing happens
    EXPECT_EQ(get("gw_wsm"), R"({"stat":2,"token":"t"})");

    vamo_gw_base_info_t other = {"uuid-1", "authkey-2"};
    // The uuid is the same and just the authkey differs, which is enough to drop the binding:
    // gw_wsm goes back to status 0 with null texts and the device record ddi-x is removed.
    ASSERT_EQ(vamo_iot_set_gw_base_info(&other), 0);
    EXPECT_NE(get("gw_bi").find("authkey-2"), std::string::npos);
    EXPECT_EQ(get("gw_wsm"), "{\"stat\":0,\"token\":null,\"region\":null,\"reg_key\":null }");
    int ret = 0;
    get("ddi-x", &ret);
    EXPECT_EQ(ret, OPRT_KVS_KEY_MISSING);

    // Over-long texts are cut to their fields.
    vamo_gw_base_info_t longer = {"0123456789012345678901234567890", "a"};
    // The uuid given has 31 characters and 25 are kept. The closing quote in the searched text
    // proves that the stored value ends there.
    ASSERT_EQ(vamo_iot_set_gw_base_info(&longer), 0);
    EXPECT_NE(get("gw_bi").find("\"uuid\":\"0123456789012345678901234\""), std::string::npos);
    vamo_gw_base_info_t empty = {"", "a"};
    EXPECT_EQ(vamo_iot_set_gw_base_info(&empty), OPRT_INVALID_PARM);
    // Keys never reach the log.
    EXPECT_LT(LogCapture::find("authkey-2"), 0);
}

// The platform starts once per process: each start-up runs in a child of its own.
int start_up(bool with_params)
{
    // Closes the store first, so that the write and read further down show that
    // vamo_iot_init_params opened it. Each failing stage returns its own number, which becomes the
    // child's exit code and tells where start-up stopped.
    kvs_deinit();
    board_mkdirs("/data/logs/");
    vamo_iot_log_param_t lp = {};
    strcpy(lp.platform, "arm-gcc");
    memset(lp.log_dir, 'x', sizeof(lp.log_dir));  // no terminator: cut to its field
    if (vamo_iot_init_params(StoreTest::DIR, with_params ? &lp : nullptr) != 0)
        return 1;
    if (rec().smart_frame_calls != 1 || rec().log_serv.size() != 1)
        return 2;
    // The recorded text is the platform, a bar and the log directory. With parameters the
    // directory loses one character to the terminator; without them the platform is "(none)" and
    // the storage directory is used for the logs.
    std::string want = with_params ? "arm-gcc|" + std::string(VAMO_LOG_DIR_LEN - 1, 'x')
                                   : std::string("(none)|") + StoreTest::DIR;
    if (rec().log_serv[0] != want)
        return 3;
    // The store is open: a record written now reads back.
    gw_wsm_t w = {1, "", "", ""};
    // Starts zeroed, so a status of 1 can come from nowhere but the record just written.
    gw_wsm_t back = {};
    if (wd_gw_wsm_write(&w) != 0 || wd_gw_wsm_read(&back) != 0 || back.stat != 1)
        return 4;
    // The HTTP layer's log sequence is not made here but by the start of the services; once
    // made, it is kept, with the log service's callback.
    if (http_log_seq_get() != nullptr)
        return 6;
    if (http_log_seq_start() != 0)
        return 6;
    log_seq *seq = http_log_seq_get();
    // A second start has to succeed and hand back the same pointer, not a new sequence.
    if (!seq || strcmp(seq->name, "http") != 0 || http_log_seq_start() != 0 || http_log_seq_get() != seq)
        return 6;
    log_seq_step_t e = log_seq_step_int(1, -706);
    // Comparing with a list of one entry checks two things at once: the error reached the log
    // service's callback, and it did so exactly once.
    if (insert_log_seq_error(seq, &e) != 0 || rec().seq_errors != std::vector<std::string>{"http:0"})
        return 7;
    // cmmod exists now: timer messages can be made.
    TIMER_MSG_S *tm = nullptr;
    if (cmmod_cr_tm_msg_hand([](TIMER_MSG_S *) {}, nullptr, &tm) != 0 ||
        cmmod_cr_tm_msg_hand(nullptr, nullptr, &tm) != OPRT_INVALID_PARM)
        return 5;
    return 0;
}

TEST_F(IotApiTest, StartUpOpensTheStoreAndStartsTheServices)
{
    // In this style the child runs the test binary afresh up to the statement under test instead
    // of going on from a fork, so it does not inherit a half-copied set of threads and locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(start_up(true)), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exit(start_up(false)), testing::ExitedWithCode(0), "");
    // Runs in the parent alone, because each child exits inside its own EXPECT_EXIT. The text is
    // therefore read without a start-up call made by this process in this test.
    EXPECT_NE(std::string(vamo_iot_get_sdk_info()).find("< VAMO IOT SDK V:4.1.1 BS:30.01_PT:2.2_LAN:3.3"),
              std::string::npos);
}

TEST(IotApiNoStore, StartUpNeedsAStorageDirectory)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exit status keeps just 8 bits, so the child compares the code itself and passes out 0 or
    // 1.
    EXPECT_EXIT(exit(vamo_iot_init_params(nullptr, nullptr) == OPRT_INVALID_PARM ? 0 : 1),
                testing::ExitedWithCode(0), "");
}

// Guards g_nw: the monitor calls on_nw from the system timer's thread while the test thread polls
// the count.
std::mutex g_nw_lock;
std::vector<int> g_nw;
void on_nw(int st)
{
    std::lock_guard<std::mutex> g(g_nw_lock);
    g_nw.push_back(st);
}
// Takes the lock itself, so it must not be called with g_nw_lock held: std::mutex is not recursive
// and the thread would block on itself.
size_t nw_count()
{
    std::lock_guard<std::mutex> g(g_nw_lock);
    return g_nw.size();
}

TEST_F(IotApiTest, NetworkMonitorReportsChangesOnly)
{
    manual_clock();
    ASSERT_EQ(system_timer_init(), 0);
    EXPECT_EQ(vamo_iot_reg_get_nw_stat_cb_params(nullptr, 5), OPRT_INVALID_PARM);
    ASSERT_EQ(vamo_iot_reg_get_nw_stat_cb_params(on_nw, 5), 0);
    // Moves the clock in steps of 100 ms until the wanted number of reports is in. The limit of 60
    // steps is 6000 ms, a little more than the 5 s interval. Running out of steps is not reported
    // here; the comparison of g_nw at the end shows it.
    auto tick = [](size_t want) {
        for (int i = 0; i < 60 && nw_count() < want; i++) {
            board_clock_advance_ms(100);
            // The monitor runs in the system timer's pass: done once its thread sleeps again.
            board_clock_wait_sleepers(1, 60000);
            wait_until_true([&] { return nw_count() >= want; }, 20);
        }
    };
    tick(1);  // the first tick reports, also status 0
    ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "up"}).status, 0);
    tick(2);
    // With the interface up, going online turns status 1 into 2, and going offline below turns it
    // back into 1.
    rec().mqtt_online = 1;
    tick(3);
    rec().mqtt_online = 0;
    tick(4);
    board_clock_advance_ms(10000);  // two more ticks, no change
    // The result is ignored on purpose: this gives an unwanted fifth report time to arrive, and
    // the comparison below would then fail.
    wait_until_true([] { return nw_count() > 4; }, 100);
    gw_mqtt_stat_notify(1);
    gw_mqtt_stat_notify(0);
    std::lock_guard<std::mutex> g(g_nw_lock);
    // 0 comes from the first tick, 1 from the interface going up, 2 and 1 from MQTT going on and
    // off, 11 and 12 from the two direct notifications.
    EXPECT_EQ(g_nw, (std::vector<int>{0, 1, 2, 1, 11, 12}));
    // 9 is none of the statuses seen above, so reading 1 afterwards proves that the call wrote the
    // value.
    uint8_t st = 9;
    EXPECT_EQ(get_wf_gw_nw_status(nullptr), OPRT_INVALID_PARM);
    EXPECT_EQ(get_wf_gw_nw_status(&st), 0);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(gw_get_ip(nullptr), OPRT_INVALID_PARM);
}

// Adds a schema to the "self" device with one data point for each type, ids 1 to 5. The expected
// texts and error codes in the tests below depend on these ids, types and enum names.
class DpCompositionTest : public IotApiTest {
protected:
    void SetUp() override
    {
        IotApiTest::SetUp();
        dev_if_t d = {};
        strcpy(d.id, "self");
        // A fatal failure here keeps the test body from running, so no test works on a device
        // without its schema.
        ASSERT_EQ(__gw_lc_bind_device(&d, R"([{"id":1,"mode":"rw","property":{"type":"bool"}},)"
                                          R"({"id":2,"mode":"rw","property":{"type":"value","max":9,"min":-9}},)"
                                          R"({"id":3,"mode":"rw","property":{"type":"enum","range":["low","high"]}},)"
                                          R"({"id":4,"mode":"rw","property":{"type":"string","maxlen":64}},)"
                                          R"({"id":5,"mode":"rw","property":{"type":"bitmap","maxlen":8}}])"),
                  0);
    }
    // The number goes in through dp_value whatever the type; for a string the caller sets dp_str
    // afterwards. A time of 0 means no time, and such an item is left out of the time text.
    static obj_dp_item_t item(uint8_t id, uint8_t type, int32_t v, uint32_t t = 0)
    {
        obj_dp_item_t it = {};
        it.dpid = id;
        it.type = type;
        it.value.dp_value = v;
        it.time_stamp = t;
        return it;
    }
};

TEST_F(DpCompositionTest, TextsAreValidJsonWithEscapedStrings)
{
    char quote[] = "say \"hi\"\\\n";
    obj_dp_item_t s = item(4, PROP_STR, 0, 1700000000);
    s.value.dp_str = quote;
    // The enum value is an index into the range, so 1 gives "high". A bool of 2 gives false. Id 1
    // occurs twice and both entries stay, in the order of the items. Just the string and the last
    // item have times.
    obj_dp_item_t items[] = {item(1, PROP_BOOL, 1), item(2, PROP_VALUE, -5), item(3, PROP_ENUM, 1), s,
                             item(5, PROP_BITMAP, 6), item(1, PROP_BOOL, 2, 7)};
    char *dps = nullptr;
    char *times = nullptr;
    ASSERT_EQ(__dp_data_composition(nullptr, items, 6, &dps, &times), 0);
    EXPECT_STREQ(dps, R"({"1":true,"2":-5,"3":"high","4":"say \"hi\"\\\n","5":6,"1":false})");
    EXPECT_STREQ(times, R"({"4":1700000000,"1":7})");
    // Both texts belong to the caller and go back through Free.
    Free(dps);
    Free(times);

    // No times: no time text even when asked for.
    times = reinterpret_cast<char *>(1);
    // times holds a non-null marker before the call, so the nullptr checked below must have been
    // written by it. Naming "self" reaches the same schema as a null id does.
    ASSERT_EQ(__dp_data_composition("self", items, 3, &dps, &times), 0);
    EXPECT_STREQ(dps, R"({"1":true,"2":-5,"3":"high"})");
    EXPECT_EQ(times, nullptr);
    Free(dps);

    ASSERT_EQ(dev_report_dp_stat_sync(nullptr, items, 2, 5, 0), 0);
    ASSERT_EQ(dev_report_dp_json_async(nullptr, &items[1], 1, 0), 0);
    EXPECT_EQ(rec().reports, (std::vector<std::string>{R"({"1":true,"2":-5}|(none))", R"({"2":-5}|)"}));
}

TEST_F(DpCompositionTest, ItemsAreCheckedAgainstTheSchema)
{
    struct row {
        obj_dp_item_t it;
        const char *dev;
        int ret;
    } rows[] = {
        {item(9, PROP_BOOL, 1), nullptr, OPRT_DP_NOT_FOUND},
        {item(1, PROP_VALUE, 1), nullptr, OPRT_DP_TYPE_MISMATCH},
        {item(3, PROP_ENUM, 2), nullptr, OPRT_DP_ENUM_RANGE},
        {item(1, PROP_BOOL, 1), "other", OPRT_DP_NOT_FOUND},
    };
    // Each row breaks one rule: an id missing from the schema, a type other than the schema's, an
    // enum index of 2 where the range has just 0 and 1, and an unknown device. dps stays null on
    // failure, so there is nothing to free.
    for (const row &r : rows) {
        char *dps = nullptr;
        EXPECT_EQ(__dp_data_composition(r.dev, &r.it, 1, &dps, nullptr), r.ret);
        EXPECT_EQ(dps, nullptr);
    }
    char *dps = nullptr;
    obj_dp_item_t ok = item(1, PROP_BOOL, 1);
    EXPECT_EQ(__dp_data_composition(nullptr, &ok, 0, &dps, nullptr), OPRT_INVALID_PARM);
    EXPECT_EQ(__dp_data_composition(nullptr, nullptr, 1, &dps, nullptr), OPRT_INVALID_PARM);
}

TEST_F(DpCompositionTest, LargeReportsAreNotLimitedBySixteenBitSizes)
{
    std::string big(70000, 'z');
    dev_if_t d = {};
    strcpy(d.id, "big");
    // 70000 characters exceed 65535, the largest 16-bit size, and the maxlen of 100000 keeps the
    // schema from being the reason for a refusal.
    ASSERT_EQ(__gw_lc_bind_device(&d, R"([{"id":1,"mode":"rw","property":{"type":"string","maxlen":100000}}])"), 0);
    obj_dp_item_t it = item(1, PROP_STR, 0);
    it.value.dp_str = big.data();
    char *dps = nullptr;
    ASSERT_EQ(__dp_data_composition("big", &it, 1, &dps, nullptr), 0);
    // The 8 extra characters are the six of {"1":" in front and the two of "} behind, 70008 in
    // all.
    EXPECT_EQ(strlen(dps), big.size() + 8);
    Free(dps);
}

// Atomic because the timer callback counts on another thread while the test polls.
std::atomic<int> g_tm_runs{0};

// A cmmod timer message started again with 0 ms after running with 1000 ms is due at the next
// pass of the system timer, not 1000 ms later.
TEST_F(IotApiTest, CmmodTimerMessageStartedWithZeroIsDueAtTheNextPass)
{
    ASSERT_EQ(cmmod_init(), 0);
    manual_clock();
    g_tm_runs = 0;
    TIMER_MSG_S *tm = nullptr;
    ASSERT_EQ(cmmod_cr_tm_msg_hand([](TIMER_MSG_S *) { g_tm_runs++; }, nullptr, &tm), 0);
    ASSERT_EQ(cmmod_start_tm_msg(tm, 1000, 0), 0);
    board_clock_advance_ms(1000);
    ASSERT_TRUE(wait_until_true([] { return g_tm_runs.load() == 1; }));
    ASSERT_EQ(cmmod_start_tm_msg(tm, 0, 0), 0);
    // The clock moves by a single pass, so the second run shows that the earlier 1000 ms were not
    // kept.
    board_clock_advance_ms(SYS_TIMER_PASS_MS);
    EXPECT_TRUE(wait_until_true([] { return g_tm_runs.load() == 2; }));
    EXPECT_EQ(cmmod_release_tm_msg(tm), 0);
}

TEST_F(IotApiTest, ForwardersPassArgumentsAndResultsUnchanged)
{
    // The zero byte in the middle shows that the given length is forwarded and the data is not
    // treated as a C string. The expected text needs its explicit length of 20 for the same
    // reason: without it, it would end after "a".
    const uint8_t raw[] = {'a', 0, 'b'};
    EXPECT_EQ(dev_report_dp_raw_sync("sub", 101, raw, 3, 5, 1), -7);
    EXPECT_EQ(dev_report_dp_raw_sync_with_time(nullptr, 7, raw, 1, 0, 0, "1700000000"), -7);
    EXPECT_EQ(vamo_iot_dev_upgd_progress_rept(100, nullptr, 1), -7);  // the local type mapped for the cloud
    EXPECT_EQ(vamo_iot_dev_upgd_progress_rept(3, "cid-1", 0), -7);
    EXPECT_EQ(vamo_iot_update_version(2, "1.2.3"), -7);
    EXPECT_EQ(rec().forwards,
              (std::vector<std::string>{std::string("raw(sub,101,a\0b,5,1)", 20), "raw_t((none),7,a,0,0,1700000000)",
                                        "progress(100,(none),9)", "progress(3,cid-1,0)", "version(2,1.2.3)"}));
}

TEST_F(IotApiTest, SubDeviceApiIsAbsent)
{
    EXPECT_EQ(vamo_iot_gw_init(), -1);
    EXPECT_EQ(vamo_iot_get_dev_if("x"), nullptr);
    EXPECT_GE(LogCapture::find("ENABLE_SUBDEVICE is not enabled when build"), 0);
}

}  // namespace

namespace {

// Region codes match in either case. UE and WE have a URL entry of their own but share the MQTT
// entry of AZ, and an unknown or null region falls back to AZ for both.
TEST(CloudSettings, RegionsPickTheirEndpointsAndDefaultsAreKept)
{
    cloud_settings_reset();
    struct row {
        const char *region;
        int url;
        int mq;
    } rows[] = {{"AY", CLOUD_REGION_AY, CLOUD_MQ_AY}, {"eu", CLOUD_REGION_EU, CLOUD_MQ_EU},
                {"ue", CLOUD_REGION_UE, CLOUD_MQ_AZ}, {"WE", CLOUD_REGION_WE, CLOUD_MQ_AZ},
                {"XX", CLOUD_REGION_AZ, CLOUD_MQ_AZ}, {nullptr, CLOUD_REGION_AZ, CLOUD_MQ_AZ}};
    for (const row &r : rows) {
        EXPECT_EQ(cloud_region_index(r.region), r.url) << (r.region ? r.region : "none");
        EXPECT_EQ(cloud_region_mq_index(r.region), r.mq) << (r.region ? r.region : "none");
    }
    const cloud_settings_t *def = cloud_settings_get();
    EXPECT_EQ(strlen(def->dbauth_key), size_t(CLOUD_SET_DBAUTH_KEY_LEN));

    // Works on a full copy, since a set replaces the settings as a whole; the entries not touched
    // here keep their defaults.
    cloud_settings_t s = *def;
    strcpy(s.url_cfg_host[CLOUD_REGION_EU], "127.0.0.1");
    ASSERT_EQ(cloud_settings_set(&s), 0);
    EXPECT_STREQ(cloud_settings_get()->url_cfg_host[CLOUD_REGION_EU], "127.0.0.1");
    memset(s.mqtt_host[0], 'h', sizeof(s.mqtt_host[0]));  // no room for the terminator
    EXPECT_EQ(cloud_settings_set(&s), OPRT_INVALID_PARM);
    EXPECT_STREQ(cloud_settings_get()->url_cfg_host[CLOUD_REGION_EU], "127.0.0.1");
    // The settings are global to the process, so the defaults are put back for the tests that
    // follow.
    cloud_settings_reset();
    EXPECT_STRNE(cloud_settings_get()->url_cfg_host[CLOUD_REGION_EU], "127.0.0.1");
}

TEST_F(IotApiTest, RecordAccessors)
{
    gw_cntl_t *gw = get_gw_cntl();
    // The fixture leaves this mutex zeroed, so it has to exist before the accessors below are
    // called.
    CreateMutexAndInit(&gw->mutex);
    set_gw_ext_stat(EXT_GW_UPGRD);
    EXPECT_EQ(get_gw_ext_stat(), EXT_GW_UPGRD);
    EXPECT_GE(LogCapture::find("set gw ext_stat:3"), 0);
    strcpy(gw->gw_actv.lckey, "0123456789abcdef");
    uint32_t crc = 0;
    ASSERT_EQ(gw_get_lckey_crc(&crc), 0);
    EXPECT_EQ(crc, 0x68c4f033u);  // CRC-32 of the 16 characters
    EXPECT_EQ(vamo_iot_set_region(nullptr), OPRT_INVALID_PARM);
    // The region is cut to its first two characters: "EUROPE" is kept as "EU".
    ASSERT_EQ(vamo_iot_set_region("EUROPE"), 0);
    EXPECT_STREQ(gw_get_preset_region(), "EU");
    EXPECT_STREQ(vamo_iot_get_dev_id(), "self");
    EXPECT_EQ(vamo_iot_get_wsm_stat(), GW_ACTIVATED);
}

}  // namespace
