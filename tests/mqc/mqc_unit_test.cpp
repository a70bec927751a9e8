// The MQTT session's parts that need no broker: the replay check, the raw low-power packets,
// the handler table, the command handlers against recording neighbours and the publishers'
// argument checks.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "aes_inf.h"
#include "board_fixture.h"
#include "frame_codec.h"
#include "fw_ug_info.h"
#include "gw_cntl.h"
#include "gw_upgrade.h"
#include "kv_storge.h"
#include "log_capture.h"
#include "mem_pool.h"
#include "mqc_app.h"
#include "mqc_doubles.h"
#include "mqc_proto_priv.h"
#include "uni_thread.h"
#include "../support/gw_test_record.h"

namespace {

using mqc_doubles::calls;
using mqc_doubles::rec;

class MqcUnit : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        board_mkdirs("/app/vamo/vamo_key/");
        static const uint8_t KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ASSERT_EQ(kvs_init("/app/vamo/vamo_key/", KEY, 16), 0);
        gw_cntl_t *gw = get_gw_cntl();
        ASSERT_EQ(gw_test_record_start(), 0);
        strcpy(gw->gw_if.id, "dev0001");
        strcpy(gw->gw_actv.lckey, "loc0123456789abc");
        set_gw_ext_stat(EXT_NORMAL_S);
        std::lock_guard<std::mutex> g(rec().lock);
        rec().calls.clear();
        rec().post_ret = 0;
    }
    void TearDown() override
    {
        kvs_deinit();
        gw_test_record_end();
        BoardTest::TearDown();
    }
    // Runs a handler on a message text; the handler's answer.
    static int run(int (*handler)(cJSON *), const char *msg, std::string *left = nullptr)
    {
        cJSON *root = cJSON_Parse(msg);
        EXPECT_NE(root, nullptr) << msg;
        int ret = handler(root);
        if (left) {
            char *t = cJSON_PrintUnformatted(root);
            *left = t;
            cJSON_free(t);
        }
        cJSON_Delete(root);
        return ret;
    }
};

TEST_F(MqcUnit, ReplayChecksRefuseOldSequencesPerSourceInFiveSlots)
{
    struct step {
        uint32_t source, seq;
        int want;
    };
    const step steps[] = {
        {0, 5, 0}, {0, 5, 0},                   // source 0 is never checked
        {1, 10, 0}, {1, 10, -938}, {1, 9, -938}, {1, 11, 0},
        {2, 0xFFFFFFF0u, 0}, {2, 3, -938},      // unsigned comparison, no wrap
        {3, 1, 0}, {4, 1, 0}, {5, 1, 0},        // five sources fill the table
        {3, 1, -938},
        {6, 1, 0},                              // the sixth takes the oldest slot (source 1)
        {1, 1, 0},                              // source 1 is new again and takes source 2's slot
        {2, 1, 0},
    };
    mqc_replay_reset(1);
    for (const step &s : steps)
        EXPECT_EQ(mqc_pcmcd_check(s.source, s.seq), s.want) << s.source << "/" << s.seq;
    // Flag 0: every frame passes, and nothing is stored for later.
    mqc_replay_reset(0);
    EXPECT_EQ(mqc_pcmcd_check(7, 5), 0);
    EXPECT_EQ(mqc_pcmcd_check(7, 5), 0);
    mqc_replay_reset(1);
    EXPECT_EQ(mqc_pcmcd_check(7, 5), 0);
}

// The session runs with the flag 0: a frame the codec refuses leaves nothing behind that
// could refuse the next genuine one, and a cloud sender that numbers its frames anew keeps
// being heard.
TEST_F(MqcUnit, CloudFramesAreNotLockedOutByAForgedFrameOrASenderStartingOver)
{
    mqc_replay_reset(0);
    strcpy(get_gw_cntl()->gw_if.pv, "2.2");
    auto frame = [](uint32_t seq) {
        uint8_t *out = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(pack_data_with_cmd(FRAME_CH_MQTT, "{\"protocol\":5}", 5, seq, &out, &len), 0);
        std::string f(reinterpret_cast<char *>(out), len);
        Free(out);
        return f;
    };
    auto parse = [](const std::string &f) {
        char *text = nullptr;
        int ret = parse_data_with_cmd(FRAME_CH_MQTT, reinterpret_cast<const uint8_t *>(f.data()), uint32_t(f.size()),
                                      &text);
        Free(text);
        return ret;
    };
    // A frame with the highest sequence and a CRC that does not match it (a forgery, or a
    // frame damaged on the way), then the genuine frames that follow.
    std::string forged = frame(8);
    for (size_t i = 0; i < 4; i++)
        forged[offsetof(pv22_frame_head_t, seq) + i] = char(0xFF);
    EXPECT_EQ(parse(forged), OPRT_FRAME_CRC);
    EXPECT_EQ(parse(frame(8)), 0);
    EXPECT_EQ(parse(frame(9)), 0);
    // The sender starts over.
    EXPECT_EQ(parse(frame(100000)), 0);
    EXPECT_EQ(parse(frame(1)), 0);
    EXPECT_EQ(parse(frame(2)), 0);
}

TEST_F(MqcUnit, RawLowPowerPackets)
{
    uint8_t buf[16];
    memset(buf, 0xAA, sizeof(buf));
    uint32_t len = 8;
    EXPECT_EQ(mqc_get_wakeup_data(buf, &len), -2);
    EXPECT_EQ(len, 8u);
    EXPECT_GE(LogCapture::find("the size of arr is too small  8 < 9"), 0);
    EXPECT_EQ(mqc_get_wakeup_data(nullptr, &len), -2);
    len = sizeof(buf);
    ASSERT_EQ(mqc_get_wakeup_data(buf, &len), 0);
    ASSERT_EQ(len, 9u);
    const char *lk = "loc0123456789abc";
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(lk), uInt(strlen(lk)));
    const uint8_t want[9] = {0x30, 0x07, 0x00, 0x01, 'w', uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8),
                             uint8_t(crc)};
    EXPECT_EQ(memcmp(buf, want, 9), 0);

    len = 1;
    EXPECT_EQ(mqc_get_heartbeat_data(buf, &len), -2);
    EXPECT_EQ(len, 1u);
    len = 2;
    ASSERT_EQ(mqc_get_heartbeat_data(buf, &len), 0);
    EXPECT_EQ(buf[0], 0xF0);
    EXPECT_EQ(buf[1], 0x00);
}

TEST_F(MqcUnit, StartNeedsActivationAndABrokerAndTheTableHoldsTwentyRows)
{
    gw_cntl_t *gw = get_gw_cntl();
    gw->gw_wsm.stat = GW_REGISTERED;
    EXPECT_EQ(mqc_app_init(1), -1);
    EXPECT_GE(LogCapture::find("mqtt start fail, dev not actived. 1"), 0);
    gw->gw_wsm.stat = GW_ACTIVATED;
    EXPECT_EQ(mqc_app_init(1), -1);  // no broker address at all; the context is clear now
    EXPECT_GE(LogCapture::find("mqtt url is null"), 0);
    EXPECT_EQ(mqc_get_conn_stat(), 0);
    EXPECT_EQ(mqc_get_mqtt_socket_fd(), -1);
    EXPECT_EQ(mqc_book_wakeup_topic(), -916);
    EXPECT_EQ(mqc_send_ping(), -1);

    auto h = [](cJSON *) { return 0; };
    for (int i = 0; i < MQC_HANDLER_MAX; i++)
        EXPECT_EQ(mqc_app_register_cb(1000 + i, h), 0);
    EXPECT_EQ(mqc_app_register_cb(2000, h), -2);
    EXPECT_GE(LogCapture::find("cannot register cbs. reach max 20"), 0);
}

TEST_F(MqcUnit, ResetReadsOnlyTheTopLevelType)
{
    struct row {
        const char *msg;
        const char *want;
    } rows[] = {
        {R"({"protocol":11,"t":1,"data":{"type":"reset_factory"}})", "unactive(1)"},
        {R"({"protocol":11,"t":1,"data":{},"type":"RESET_FACTORY"})", "unregister(1)"},
        {R"({"protocol":11,"t":1,"data":{},"type":"reset"})", "unactive(1)"},
        {R"({"protocol":11,"t":1,"data":{},"type":7})", "unactive(1)"},
    };
    for (const row &r : rows) {
        rec().calls.clear();
        EXPECT_EQ(run(__mqc_proto_cb_RESET_11, r.msg), 0);
        EXPECT_EQ(calls(), std::vector<std::string>{r.want}) << r.msg;
    }
    rec().post_ret = -5;
    EXPECT_EQ(run(__mqc_proto_cb_RESET_11, rows[0].msg), -1);
    EXPECT_GE(LogCapture::find("gw reset error:-5"), 0);
}

void on_gw_upgrade(const fw_ug_info_t *) {}
void on_dev_upgrade(const char *, const fw_ug_info_t *) {}
void pre_upgrade(int *, const fw_ug_info_t *) {}

TEST_F(MqcUnit, UpgradeOfferSetsTheStateAndFallsBackWhenNotPosted)
{
    // Nothing to take a gateway offer: the state stays normal and nothing is posted.
    EXPECT_EQ(run(__mqc_proto_cb_UPGRADE_15, R"({"protocol":15,"t":1,"data":{"firmwareType":9}})"), 0);
    EXPECT_EQ(get_gw_ext_stat(), EXT_NORMAL_S);
    EXPECT_TRUE(calls().empty());
    EXPECT_GE(LogCapture::find("upgrade offer not taken"), 0);
    // A sub-device offer goes to its query all the same, an empty cid too.
    EXPECT_EQ(run(__mqc_proto_cb_UPGRADE_15, R"({"protocol":15,"t":1,"data":{"firmwareType":9,"cid":"c"}})"), 0);
    EXPECT_EQ(get_gw_ext_stat(), EXT_DEV_UPGRD);
    set_gw_ext_stat(EXT_NORMAL_S);
    EXPECT_EQ(run(__mqc_proto_cb_UPGRADE_15, R"({"protocol":15,"t":1,"data":{"firmwareType":9,"cid":""}})"), 0);
    EXPECT_EQ(get_gw_ext_stat(), EXT_DEV_UPGRD);
    EXPECT_EQ(calls(), (std::vector<std::string>{"upgrd(9,c)", "upgrd(9,)"}));
    // A pre-upgrade hook alone takes gateway offers: the offer is asked for as with a callback.
    set_gw_ext_stat(EXT_NORMAL_S);
    gw_set_pre_gw_ug_cb(pre_upgrade);
    EXPECT_EQ(run(__mqc_proto_cb_UPGRADE_15, R"({"protocol":15,"t":1,"data":{"firmwareType":1}})"), 0);
    gw_set_pre_gw_ug_cb(nullptr);
    EXPECT_EQ(get_gw_ext_stat(), EXT_GW_UPGRD);
    EXPECT_EQ(calls(), (std::vector<std::string>{"upgrd(9,c)", "upgrd(9,)", "upgrd(1,)"}));
    get_gw_cntl()->gw_cbs.on_gw_upgrade = on_gw_upgrade;
    get_gw_cntl()->gw_cbs.on_dev_upgrade = on_dev_upgrade;

    EXPECT_EQ(run(__mqc_proto_cb_UPGRADE_15, R"({"protocol":15,"t":1,"data":{"firmwareType":3}})"), 0);
    EXPECT_EQ(get_gw_ext_stat(), EXT_GW_UPGRD);
    std::string long_cid(40, 'c');
    std::string msg = R"({"protocol":15,"t":1,"data":{"firmwareType":300,"cid":")" + long_cid + "\"}}";
    EXPECT_EQ(run(__mqc_proto_cb_UPGRADE_15, msg.c_str()), 0);
    EXPECT_EQ(get_gw_ext_stat(), EXT_DEV_UPGRD);
    EXPECT_EQ(calls(), (std::vector<std::string>{"upgrd(9,c)", "upgrd(9,)", "upgrd(1,)", "upgrd(3,)",
                                                 "upgrd(44," + long_cid.substr(0, 25) + ")"}));

    set_gw_ext_stat(EXT_NORMAL_S);
    EXPECT_EQ(run(__mqc_proto_cb_UPGRADE_15, R"({"protocol":15,"t":1})"), -2);
    EXPECT_EQ(run(__mqc_proto_cb_UPGRADE_15, R"({"protocol":15,"t":1,"data":{"cid":"x"}})"), -803);
    // A type that is no number would ask the cloud for the firmware of type 0.
    EXPECT_EQ(run(__mqc_proto_cb_UPGRADE_15, R"({"protocol":15,"t":1,"data":{"firmwareType":"3"}})"), -803);
    EXPECT_EQ(get_gw_ext_stat(), EXT_NORMAL_S);
    rec().post_ret = -7;
    EXPECT_EQ(run(__mqc_proto_cb_UPGRADE_15, R"({"protocol":15,"t":1,"data":{"firmwareType":9}})"), -7);
    EXPECT_EQ(get_gw_ext_stat(), EXT_NORMAL_S);
}

TEST_F(MqcUnit, CommandsQueriesLogAndTimerRequestsReachTheirServices)
{
    std::string left;
    EXPECT_EQ(run(__mqc_proto_cb_CMD_5, R"({"protocol":5,"t":1,"data":{"dps":{"1":true},"cid":"c1"}})", &left), 0);
    EXPECT_EQ(left, R"({"protocol":5,"t":1})");  // the command queue owns "data" now
    EXPECT_EQ(run(__mqc_proto_cb_CMD_5, R"({"protocol":5,"t":1,"data":{"dp":{}}})"), -1);
    EXPECT_EQ(run(__mqc_proto_cb_CMD_5, R"({"protocol":5,"t":1,"data":"dps"})"), -1);
    rec().post_ret = -9;
    EXPECT_EQ(run(__mqc_proto_cb_CMD_5, R"({"protocol":5,"t":1,"data":{"dps":{"2":1}}})"), -1);
    rec().post_ret = 0;

    EXPECT_EQ(run(__mqc_proto_cb_QUERY_31, R"({"protocol":31,"t":1,"data":{"dpId":[1,2]}})"), 0);
    EXPECT_EQ(run(__mqc_proto_cb_QUERY_31, R"({"protocol":31,"t":1,"data":{"dpId":[],"cid":["a"]}})"), 0);
    EXPECT_EQ(run(__mqc_proto_cb_TIMER_UG_13, R"({"protocol":13,"t":1,"data":{}})"), 0);
    for (const char *m : {R"({"protocol":22,"t":1,"data":{"reqType":"logQry","uuid":"u-1"}})",
                          R"({"protocol":22,"t":1,"data":{"reqType":"logQry"}})",
                          R"({"protocol":22,"t":1,"data":{"reqType":5}})", R"({"protocol":22,"t":1,"data":{}})",
                          R"({"protocol":22,"t":1,"data":{"reqType":"other"}})",
                          R"({"protocol":22,"t":1,"data":{"reqType":"sigQry"}})"})
        EXPECT_EQ(run(__mqc_proto_cb_DATA_REQ_22, m), 0) << m;
    EXPECT_EQ(calls(), (std::vector<std::string>{R"(dp_cmd(1,{"dps":{"1":true},"cid":"c1"}))", R"(dp_cmd(1,{"dps":{"2":1}}))",
                                                 "query(-,[1,2])", R"(query(["a"],[]))", "timer_refresh",
                                                 "upload_log(u-1)"}));
    EXPECT_GE(LogCapture::find("tmpjson->valuestring invalid other"), 0);
    // The signal answer that cannot go out (offline here) is left at that, unlogged.
    EXPECT_LT(LogCapture::find("sigQry answer"), 0);
}

TEST_F(MqcUnit, SummerTableIsStoredUnlessTooLong)
{
    std::string text = "[[1711846800,1729994400]]";
    EXPECT_EQ(run(__mqc_proto_cb_SUMMER_TABLE_41,
                  (R"({"protocol":41,"t":1,"data":{"dstIntervals":)" + text + "}}").c_str()),
              0);
    EXPECT_EQ(std::string(get_gw_cntl()->gw_actv.s_time_z), text);
    gw_actv_if stored = {};
    ASSERT_EQ(wd_gw_actv_if_read(&stored), 0);
    EXPECT_EQ(std::string(stored.s_time_z), text);
    EXPECT_EQ(calls().size(), 1u);

    // 256 characters are taken, 257 change nothing.
    std::string full = "[[\"" + std::string(250, 'a') + "\"]]";
    ASSERT_EQ(full.size(), 256u);
    EXPECT_EQ(run(__mqc_proto_cb_SUMMER_TABLE_41,
                  (R"({"protocol":41,"t":1,"data":{"dstIntervals":)" + full + "}}").c_str()),
              0);
    EXPECT_EQ(std::string(get_gw_cntl()->gw_actv.s_time_z), full);
    text = full;
    std::string big = "[[\"" + std::string(251, 'a') + "\"]]";
    EXPECT_EQ(run(__mqc_proto_cb_SUMMER_TABLE_41,
                  (R"({"protocol":41,"t":1,"data":{"dstIntervals":)" + big + "}}").c_str()),
              0);
    EXPECT_EQ(std::string(get_gw_cntl()->gw_actv.s_time_z), text);
    EXPECT_EQ(run(__mqc_proto_cb_SUMMER_TABLE_41, R"({"protocol":41,"t":1,"data":{}})"), -1);
}

// A binary cloud frame (2.2) around any plaintext: the codec's own encoder always writes the
// three members itself.
std::vector<uint8_t> cloud_frame(const std::string &plain)
{
    const gw_cntl_t *gw = get_gw_cntl();
    uint8_t *enc = nullptr;
    int n = 0;
    EXPECT_EQ(aes128_ecb_encode(reinterpret_cast<const uint8_t *>(plain.data()), int(plain.size()), &enc, &n,
                                reinterpret_cast<const uint8_t *>(gw->gw_actv.lckey)),
              0);
    std::vector<uint8_t> f(PV22_HEAD_LEN + size_t(n));
    memcpy(f.data(), gw->gw_if.pv, FRAME_VER_LEN);
    f[10] = 1;  // sequence 1
    f[14] = 1;  // source 1
    memcpy(f.data() + PV22_HEAD_LEN, enc, size_t(n));
    aes_buf_free(enc);
    uint32_t crc = frame_crc32(f.data() + 7, uint32_t(f.size() - 7));
    for (int i = 0; i < 4; i++)
        f[3 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    return f;
}

TEST_F(MqcUnit, ReceivedMessagesNeedTheirThreeMembersWhateverTheirValues)
{
    strcpy(get_gw_cntl()->gw_if.pv, "2.2");
    struct row {
        const char *plain;
        bool taken;
    } rows[] = {
        {R"({"protocol":5,"t":1,"data":{}})", true},
        // "t" is not read while the time check is off, and a protocol that is no number is 0.
        {R"({"protocol":5,"t":"1700000000","data":{}})", true},
        {R"({"protocol":"5","t":1,"data":null})", true},
        {R"({"t":1,"data":{}})", false},
        {R"({"protocol":5,"data":{}})", false},
        {R"({"protocol":5,"t":1})", false},
    };
    for (const row &r : rows) {
        LogCapture::clear();
        std::vector<uint8_t> f = cloud_frame(r.plain);
        char *text = nullptr;
        cJSON *root = mqc_decode_msg(f.data(), uint32_t(f.size()), &text);
        EXPECT_EQ(root != nullptr, r.taken) << r.plain;
        EXPECT_EQ(text != nullptr, r.taken) << r.plain;
        EXPECT_EQ(LogCapture::find("param is no correct") >= 0, !r.taken) << r.plain;
        if (root) {
            EXPECT_EQ(std::string(text), r.plain);
            mqc_dispatch(nullptr, 0, root, text, true);
            int want = cJSON_IsNumber(cJSON_GetObjectItem(root, "protocol")) ? 5 : 0;
            EXPECT_GE(LogCapture::find("MQ Not Find " + std::to_string(want) + " Or Handler Err cnt:0 op_ret:-1"), 0);
        }
        cJSON_Delete(root);
        Free(text);
    }
}

TEST_F(MqcUnit, PublishersCheckTheirArgumentsAndRefuseWhileOffline)
{
    EXPECT_EQ(mqc_upgd_progress_rept_v41(101, nullptr, 9), -2);
    EXPECT_EQ(mqc_upgd_progress_rept_v41(100, nullptr, 9), -916);
    EXPECT_EQ(mqc_prot_data_rept_seq(302, "{}"), -916);
    EXPECT_EQ(mqc_p2p_data_rept_v41(nullptr, "{}"), -1);
    EXPECT_EQ(mqc_log_notify("u", nullptr, "p", "n", "s"), -2);
    EXPECT_EQ(mqc_custom_pub_async(reinterpret_cast<const uint8_t *>("x"), 1, "t", 1, 0, nullptr, nullptr), -916);
    EXPECT_EQ(mqc_custom_pub_sync(reinterpret_cast<const uint8_t *>("x"), 1, "t", 0, 0), -2);
    // The publish's own error is handed on as it is.
    EXPECT_EQ(mqc_custom_pub_sync(reinterpret_cast<const uint8_t *>("x"), 0, "t", 1, 0), -2);
    EXPECT_GE(LogCapture::find("mqc_custom_pub_async err:-2"), 0);
    EXPECT_EQ(mqc_custom_pub_sync(reinterpret_cast<const uint8_t *>("x"), 1, "t", 1, 0), -916);
    // A report message whose length field runs past the record is refused.
    uint8_t bad[12] = {1, 0, 0, 0, 50, 0, 0, 0, '{', '}', 0, 0};
    RFC_DATA_S msg = {};
    msg.data = bad;
    msg.len = sizeof(bad);
    EXPECT_EQ(mqc_obj_dp_report_async(&msg, 0, nullptr, nullptr), -2);
    bad[4] = 2;
    EXPECT_EQ(mqc_obj_dp_report_async(&msg, 0, nullptr, nullptr), -916);
}

}  // namespace
