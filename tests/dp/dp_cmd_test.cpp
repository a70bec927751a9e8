// Data-point commands and queries: checked against the schema, unchanged values answered with
// the current ones, raw values decoded, sub-devices named by id.
#include <gtest/gtest.h>

#include "dp_doubles.h"
#include "mem_pool.h"
#include "uni_error.h"

using dp_doubles::rec;
using Events = std::vector<std::string>;

namespace {

class DpCmdTest : public DpTest {};

// A case's end unbinds its devices, which arms the core's device-delete timer on the record
// the end then frees: nothing of it may be left to fire on the next case's record and lock.
TEST_F(DpCmdTest, NothingOfACaseFiresInTheNext)
{
    TearDown();
    ASSERT_NO_FATAL_FAILURE(SetUp());
    manual_clock();
    step(DEV_DELETE_DELAY_MS + DEV_DELETE_POSTPONE_MS);
    drain();
    EXPECT_LT(LogCapture::find("dev delete"), 0) << "a timer of the case before fired in this one";
}

TEST_F(DpCmdTest, CommandsReachTheApplicationCheckedAgainstTheSchema)
{
    struct row {
        const char *cmd;
        Events want;
        const char *log;  // a line the command must log, or nullptr
    } rows[] = {
        {R"({"dps":{"1":true,"999":5}})", {"obj:-|0|1|1=1"}, "DP ID 999 Invalid"},
        {R"({"dps":{"998":true,"999":5}})", {}, "DP ID 998 Invalid"},
        // 256 is no data point, not data point 0 by truncation; nor is "1x" data point 1.
        {R"({"dps":{"256":true,"1x":true,"2":7}})", {"obj:-|0|1|2=7"}, nullptr},
        {R"({"dps":{"2":55,"3":"hi","4":"high","8":5}})", {"obj:-|0|1|2=55,3=s:hi,4=e:2,8=5"}, nullptr},
        // A bitmap's word, written unsigned or signed (shown signed here).
        {R"({"dps":{"8":4294967295}})", {"obj:-|0|1|8=-1"}, nullptr},
        {R"({"dps":{"8":2147483648}})", {"obj:-|0|1|8=-2147483648"}, nullptr},
        {R"({"dps":{"8":-2147483648}})", {"obj:-|0|1|8=-2147483648"}, nullptr},
        // Any non-true value of a bool is false; a non-number value is 0.
        {R"({"dps":{"1":"yes","2":true}})", {"obj:-|0|1|1=0,2=1"}, nullptr},
        // An enum name outside the table and a text data point without a text are dropped.
        {R"({"dps":{"4":"max","1":false}})", {"obj:-|0|1|1=0"}, "dp enum value[max] invalid"},
        {R"({"dps":{"3":5,"4":2}})", {}, "dp str value invalid 3"},
        {R"({"devId":"VDEVO1C2D3E4F5A6B7C8","dps":{"1":true}})", {"obj:-|0|1|1=1"}, nullptr},
        {R"({"ctype":7,"dps":{"1":true}})", {"obj:-|0|1|1=1"}, "dp transfer type error type is :7"},
        {R"({"ctype":2,"dps":{"1":true}})", {"obj:-|2|1|1=1"}, nullptr},
        {R"({"dps":{"5":"AAEC","1":true}})", {"raw:-|5|3|000102|nul", "obj:-|0|1|1=1"}, nullptr},
        // A raw data point without a Base64 text is dropped.
        {R"({"dps":{"5":7}})", {}, nullptr},
        {R"({"dps":{"5":"%%%"}})", {}, "base64 decode fails"},
        {R"({"devId":"nosuchdev","dps":{"1":true}})", {}, "can't find device"},
        {R"({"dps":[1,2]})", {}, nullptr},
    };
    for (const row &r : rows) {
        rec().events.clear();
        LogCapture::clear();
        command(r.cmd);
        EXPECT_EQ(rec().event_list(), r.want) << r.cmd;
        if (r.log) {
            EXPECT_GE(LogCapture::find(r.log), 0) << r.cmd << " should log " << r.log;
        }
    }
    // The command's origin is handed on.
    rec().events.clear();
    command(R"({"dps":{"1":true}})", DP_CMD_TIMER);
    EXPECT_EQ(rec().event_list(), Events{"obj:-|0|2|1=1"});
}

TEST_F(DpCmdTest, AnUnchangedValueIsAnsweredBeforeDelivery)
{
    known(R"({"1":true,"4":"mid"})");
    command(R"({"dps":{"1":true}})");
    // The answer goes to the local network's clients too.
    EXPECT_EQ(rec().event_list(),
              (Events{R"(lan:{"dps":{"1":true}})", R"(pub0:{"dps":{"1":true}})", "obj:-|0|1|1=1"}));
    // Transfer type 3 delivers first.
    rec().events.clear();
    command(R"({"ctype":3,"dps":{"1":true,"4":"mid"}})");
    EXPECT_EQ(rec().event_list(), (Events{"obj:-|3|1|1=1,4=e:1", R"(lan:{"dps":{"1":true,"4":"mid"}})",
                                          R"(pub0:{"dps":{"1":true,"4":"mid"}})"}));
    // One changed value: no answer.
    rec().events.clear();
    command(R"({"dps":{"1":true,"4":"low"}})");
    EXPECT_EQ(rec().event_list(), Events{"obj:-|0|1|1=1,4=e:0"});
    // A bitmap the cloud holds, in either reading of its word.
    known(R"({"8":4294967295})");
    for (const char *cmd : {R"({"dps":{"8":4294967295}})", R"({"dps":{"8":-1}})"}) {
        rec().events.clear();
        command(cmd);
        EXPECT_EQ(rec().event_list(), (Events{R"(lan:{"dps":{"8":4294967295}})", R"(pub0:{"dps":{"8":4294967295}})",
                                              "obj:-|0|1|8=-1"}))
            << cmd;
    }
    // A value the cloud never had (pv_stat 0) is not answered.
    rec().events.clear();
    command(R"({"dps":{"2":0}})");
    EXPECT_EQ(rec().event_list(), Events{"obj:-|0|1|2=0"});
    // The command does not change the current value: the application's report does.
    EXPECT_EQ(dp(4)->prop.prop_enum.value, 1);
}

TEST_F(DpCmdTest, SubDevicesAreNamedByIdAndAnsweredWithTheirCid)
{
    bind("sub01");
    ASSERT_EQ(sf_obj_dp_report_async("sub01", R"({"1":false})", 0), 0);
    dp_doubles::ack(0, 0);
    rec().events.clear();
    command(R"({"cid":"sub01","dps":{"1":false}})");
    EXPECT_EQ(rec().event_list(), (Events{R"(lan:{"dps":{"1":false},"cid":"sub01"})",
                                          R"(pub0:{"dps":{"1":false},"cid":"sub01"})", "obj:sub01|0|1|1=0"}));
    // "devId" is read before "cid".
    rec().events.clear();
    command(R"({"devId":"sub01","cid":"other","dps":{"2":3}})");
    EXPECT_EQ(rec().event_list(), Events{"obj:sub01|0|1|2=3"});
}

TEST_F(DpCmdTest, QueriesNameTheDeviceAndTheIds)
{
    const std::string self = std::string("query:") + SELF;
    struct row {
        const char *cid;   // JSON, or nullptr for none
        const char *ids;   // JSON, or nullptr for none
        int ret;
        Events want;
    } rows[] = {
        {nullptr, "[]", 0, {self + "|0|"}},
        // Each id is the byte of its element's integer value: nothing asked for is left out.
        {nullptr, R"([1,4,256,"x",-1,300,7.9,true])", 0, {self + "|8|1,4,0,0,255,44,7,1"}},
        {R"(["sub01",5,"sub02"])", "[2]", 0, {"query:sub01|1|2", "query:sub02|1|2"}},
        // A device list with no text in it names no device.
        {"[]", "[1]", 0, {}},
        {R"("sub01")", "[1]", 0, {}},
        // Ids that are no list name none.
        {nullptr, "7", 0, {self + "|0|"}},
        {nullptr, nullptr, OPRT_INVALID_PARM, {}},
    };
    for (const row &r : rows) {
        rec().events.clear();
        cJSON *cid = r.cid ? cJSON_Parse(r.cid) : nullptr;
        cJSON *ids = r.ids ? cJSON_Parse(r.ids) : nullptr;
        EXPECT_EQ(sf_respone_obj_dp_query(cid, ids), r.ret) << (r.cid ? r.cid : "-") << " " << (r.ids ? r.ids : "-");
        EXPECT_EQ(rec().event_list(), r.want) << (r.cid ? r.cid : "-") << " " << (r.ids ? r.ids : "-");
        cJSON_Delete(cid);
        cJSON_Delete(ids);
    }
}

TEST_F(DpCmdTest, AnswersCarryOnlyWhatTheCloudMayKnow)
{
    known(R"({"1":true,"2":42,"3":"abc","8":9})");
    const uint8_t ids[] = {1, 2, 3, 4, 7, 8, 77};
    dev_cntl *dev = get_gw_dev_cntl();
    ASSERT_EQ(__sf_response_query_obj_dp(dev, ids, sizeof(ids)), 0);
    ASSERT_EQ(rec().pub_count(), 1u);
    // 4: never reported; 7: write-only; 77: unknown.
    EXPECT_EQ(rec().pub(0).text, R"({"dps":{"1":true,"2":42,"3":"abc","8":9}})");
    EXPECT_EQ(rec().pub(0).qos, 0);
    EXPECT_GE(LogCapture::find("dp id Invalid 77"), 0);
    rec().conn = 0;
    EXPECT_EQ(__sf_response_query_obj_dp(dev, ids, sizeof(ids)), OPRT_MQ_NOT_CONNECTED);
}

TEST_F(DpCmdTest, SerialNumbersCountOnAndMessagesHoldTheirText)
{
    RFC_DATA_S *a = nullptr;
    RFC_DATA_S *b = nullptr;
    ASSERT_EQ(__sf_mk_rfc_msg_data("{\"x\":1}", 7, &a), 0);
    ASSERT_EQ(__sf_mk_rfc_msg_data("{}", 2, &b), 0);
    auto *ma = static_cast<sf_rfc_msg_t *>(a->data);
    auto *mb = static_cast<sf_rfc_msg_t *>(b->data);
    EXPECT_EQ(mb->sn, ma->sn + 1);
    EXPECT_EQ(ma->len, 7u);
    EXPECT_STREQ(ma->data, "{\"x\":1}");
    EXPECT_EQ(a->ref, 2);
    EXPECT_EQ(sf_get_serial_no(), mb->sn + 1);
    sf_skip_serial_no();
    EXPECT_EQ(sf_get_serial_no(), mb->sn + 3);
    for (RFC_DATA_S *r : {a, a, b, b})
        dec_rfc_data(r);
    EXPECT_EQ(smart_frame_init(), 0);
    EXPECT_GE(LogCapture::find("smart frame has been inited"), 0);
}

TEST_F(DpCmdTest, DeviceIdAndTimeWrapTheDps)
{
    bind("sub01");
    char *out = nullptr;
    ASSERT_EQ(__sf_add_devid_time_to_dpstr(get_dev_cntl("sub01"), R"({"1":true})", R"({"1":5})", &out), 0);
    EXPECT_STREQ(out, R"({"dps":{"1":true},"cid":"sub01","t":{"1":5}})");
    Free(out);
    ASSERT_EQ(__sf_add_devid_time_to_dpstr(get_gw_dev_cntl(), "{}", nullptr, &out), 0);
    EXPECT_STREQ(out, R"({"dps":{}})");
    Free(out);
    EXPECT_EQ(__sf_add_devid_time_to_dpstr(nullptr, "{}", nullptr, &out), OPRT_INVALID_PARM);
}

}  // namespace
