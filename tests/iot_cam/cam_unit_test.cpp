// The camera layer's MQTT handlers against recording callbacks, the moto registry without a
// session, the media flow frame and the media session's refusals.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "aes_inf.h"
#include "board_fixture.h"
#include "gw_cntl.h"
#include "ipc_mqc.h"
#include "kv_storge.h"
#include "log_capture.h"
#include "mem_pool.h"
#include "mqc_media.h"
#include "uni_thread.h"
#include "../support/gw_test_record.h"

namespace {

// Feeds JSON messages to the camera layer's handlers and compares three results: the returned
// code, the calls that reach recording callbacks, and the log. The callbacks append text to one
// global list, which the fixture empties before a test and the tables empty between rows when they
// compare it. Tests set or clear the callback slots they depend on instead of relying on an
// earlier test. The later tests drive the moto registry, the media frame packer and the media
// session directly, using the gateway record that the fixture fills.
constexpr const char *LOCAL_KEY = "loc0123456789abc";

// Has no lock. In the moto test a module callback appends from the receiver thread, so the main
// thread must leave the list alone until it has joined that thread.
std::vector<std::string> g_calls;

void add(const std::string &s) { g_calls.push_back(s); }
void on_echo(const char *url) { add(std::string("echo(") + url + ")"); }
void on_cast(const char *url) { add(std::string("cast(") + url + ")"); }
void on_storage(const char *a, const char *p) { add(std::string("storage(") + a + "," + p + ")"); }
void on_ai(const char *a, const char *m) { add(std::string("ai(") + a + "," + m + ")"); }
void on_event(const char *a, int d, const char *ext)
{
    add(std::string("event(") + a + "," + std::to_string(d) + "," + ext + ")");
}
void on_bell(const char *e, const char *d) { add(std::string("bell(") + e + "," + d + ")"); }
// A missing id list is recorded as NULL, because adding a null pointer to a std::string is
// undefined.
void on_face(const char *a, const char *ids) { add(std::string("face(") + a + "," + (ids ? ids : "NULL") + ")"); }
int on_rtc(const char *id, const char *text, uint32_t len)
{
    // The text is read up to its terminator and the length is recorded separately, so a wrong
    // length shows up: {"sdp":"x"} must come with 11.
    add(std::string("rtc(") + id + "," + text + "," + std::to_string(len) + ")");
    return 0;
}
void on_moto(cJSON *data)
{
    // The printed text is a new allocation that cJSON_free must release; the data node itself
    // belongs to the caller's tree.
    char *t = cJSON_PrintUnformatted(data);
    add(std::string("moto(") + t + ")");
    cJSON_free(t);
}
// The comma operator records the call and then yields 0 as the callback's result.
int module_a(cJSON *) { return add("module_a"), 0; }
int module_b(cJSON *) { return add("module_b"), 0; }
// Atomic because the receiver thread counts here while the main thread polls it.
std::atomic<int> g_seen_c{0};
// Records before it counts, so a non-zero count means that at least one call is already in the
// list.
int module_c(cJSON *) { return add("module_c"), g_seen_c++, 0; }

// Fills or clears nine callback slots together. The Wi-Fi migrate slot is not among them; its own
// test handles that one.
void set_all(bool on)
{
    vamo_ipc_echo_show_register_cb(on ? on_echo : nullptr);
    vamo_ipc_chromecast_register_cb(on ? on_cast : nullptr);
    vamo_ipc_cloud_storage_register_cb(on ? on_storage : nullptr);
    vamo_ipc_ai_storage_register_cb(on ? on_ai : nullptr);
    vamo_ipc_cloud_storage_event_register_cb(on ? on_event : nullptr);
    vamo_ipc_doorbell_status_register_cb(on ? on_bell : nullptr);
    vamo_ipc_local_ai_sync_register_cb(on ? on_face : nullptr);
    vamo_ipc_rtc_msg_register_cb(on ? on_rtc : nullptr);
    vamo_ipc_moto_msg_register_cb(on ? on_moto : nullptr);
}

// Gives each test a gateway record with an id, a version and a local key, a started log capture
// and an empty call list.
class CamUnit : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        gw_cntl_t *gw = get_gw_cntl();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a half-made
        // record.
        ASSERT_EQ(gw_test_record_start(), 0);
        // This id comes back in results: the rtc callback receives it, and the moto topics end in
        // it.
        strcpy(gw->gw_if.id, "dev0001");
        strcpy(gw->gw_if.pv, "2.2");
        // Exactly 16 characters, the AES-128 key size; the frame tests pass the same text as the
        // raw key.
        strcpy(gw->gw_actv.lckey, LOCAL_KEY);
        set_gw_ext_stat(EXT_NORMAL_S);
        g_calls.clear();
    }
    void TearDown() override
    {
        gw_test_record_end();
        BoardTest::TearDown();
    }
    // Parses a message, runs one handler and frees the tree. The tree is gone when this returns,
    // so a callback has to copy whatever it wants to keep. The parse check is an EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    static int run(int (*handler)(cJSON *), const std::string &msg)
    {
        cJSON *root = cJSON_Parse(msg.c_str());
        EXPECT_NE(root, nullptr) << msg;
        int ret = handler(root);
        cJSON_Delete(root);
        return ret;
    }
    // Joins the recorded calls with semicolons, so one comparison checks their number, order and
    // arguments. An empty string means that no callback ran.
    static std::string joined()
    {
        std::string s;
        for (const auto &c : g_calls)
            s += (s.empty() ? "" : ";") + c;
        return s;
    }
};

// One table row: the handler, its message, the expected return code and the expected calls in
// joined() form.
struct handler_case {
    int (*handler)(cJSON *);
    const char *msg;
    int want;
    const char *calls;
    const char *log;  // a line expected in the log ("" for none)
};

TEST_F(CamUnit, HandlersHandTheirMessageToTheCallbacks)
{
    // Rows with -2 also expect no call, so a refused message must not reach a callback in part.
    // The order request row with the action "later" differs: it returns 0 and still calls nothing.
    // Left-out modes show their defaults, "max" for storage and "pic" for ai.
    const handler_case cases[] = {
        {vamo_ipc_3rd_party_streaming_parse, R"({"data":{"protocol":"EchoShow","url":"rtsp://a/1"}})", 0,
         "echo(rtsp://a/1)", "===============rtsp url:rtsp://a/1"},
        {vamo_ipc_3rd_party_streaming_parse, R"({"data":{"protocol":"ChromeCast","url":"rtmp://b"}})", 0,
         "cast(rtmp://b)", "===============rtmp url:rtmp://b"},
        {vamo_ipc_3rd_party_streaming_parse, R"({"data":{"protocol":"Other","url":"x"}})", -2, "", ""},
        {vamo_ipc_3rd_party_streaming_parse, R"({"data":{"protocol":"EchoShow"}})", -2, "", ""},
        {vamo_ipc_cloud_storage_order_request_parse, R"({"data":{"action":"abort"}})", 0, "storage(abort,max)",
         "action:abort"},
        {vamo_ipc_cloud_storage_order_request_parse, R"({"data":{"action":"store"}})", 0, "storage(store,max)",
         "storeMode:max"},
        {vamo_ipc_cloud_storage_order_request_parse, R"({"data":{"action":"store","storeMode":"event"}})", 0,
         "storage(store,event)", ""},
        {vamo_ipc_cloud_storage_order_request_parse, R"({"data":{"action":"ai"}})", 0, "ai(ai,pic)", "aiMode:pic"},
        {vamo_ipc_cloud_storage_order_request_parse, R"({"data":{"action":"aiAbort"}})", 0, "ai(aiAbort,)", ""},
        {vamo_ipc_cloud_storage_order_request_parse, R"({"data":{"action":"later"}})", 0, "", ""},
        {vamo_ipc_cloud_storage_order_request_parse, R"({"data":{}})", -2, "", ""},
        {vamo_ipc_cloud_storage_event_request_parse,
         R"({"data":{"action":"start","duration":30,"ext":{"a":[1,2]}}})", 0, R"(event(start,30,{"a":[1,2]}))",
         "action:start, duration:30"},
        {vamo_ipc_cloud_storage_event_request_parse, R"({"data":{"action":"start","duration":30}})", -2, "",
         "ext null"},
        {vamo_ipc_cloud_storage_event_request_parse, R"({"data":{"action":"start","ext":{}}})", -2, "",
         "duration null"},
        // A duration that is no number is taken by its integer reading.
        {vamo_ipc_cloud_storage_event_request_parse, R"({"data":{"action":"stop","duration":"30","ext":[]}})", 0,
         "event(stop,0,[])", "action:stop, duration:0"},
        {vamo_ipc_cloud_storage_event_request_parse, R"({"data":{"duration":1,"ext":{}}})", -2, "", "action null"},
        {vamo_ipc_cloud_storage_event_request_parse, R"({"x":1})", -2, "", "data null"},
        {vamo_ipc_doorbell_status_parse, R"({"data":{"type":"ac_doorbell","data":{"event":"ring","n":2}}})", 0,
         R"(bell(ring,{"event":"ring","n":2}))", "event:ring, data:"},
        {vamo_ipc_doorbell_status_parse, R"({"data":{"type":"other","data":{"event":"ring"}}})", 0, "",
         "action:other"},
        {vamo_ipc_doorbell_status_parse, R"({"data":{"type":"ac_doorbell","data":{}}})", -2, "", ""},
        {vamo_ipc_doorbell_status_parse, R"({"data":{}})", -2, "", ""},
        {vamo_ipc_local_ai_data_sync_parse, R"({"data":{"action":"update"}})", 0, "face(update,NULL)",
         "doorbell_status changed trigger"},
        {vamo_ipc_local_ai_data_sync_parse, R"({"data":{"action":"add"}})", -2, "", ""},
        {vamo_ipc_local_ai_data_sync_parse, R"({"data":{"action":"rename","faceIds":[1]}})", -2, "", ""},
        {vamo_ipc_rtc_msg_parse, R"({"data":{"sdp":"x"}})", 0, R"(rtc(dev0001,{"sdp":"x"},11))", ""},
        {vamo_ipc_rtc_msg_parse, R"({"t":1})", -1, "", "data failed"},
        {vamo_ipc_moto_msg_parse, R"({"data":{"msg":{"mode":"wg"}}})", 0, R"(moto({"msg":{"mode":"wg"}}))", ""},
        {vamo_ipc_moto_msg_parse, R"({"t":1})", -1, "", "data failed"},
    };
    set_all(true);
    for (const auto &c : cases) {
        g_calls.clear();
        // Cleared for each row so that a line logged by an earlier row cannot satisfy this one's
        // check.
        LogCapture::clear();
        EXPECT_EQ(run(c.handler, c.msg), c.want) << c.msg;
        EXPECT_EQ(joined(), c.calls) << c.msg;
        if (c.log[0]) {
            EXPECT_GE(LogCapture::find(c.log), 0) << c.msg << " wants " << c.log;
        }
    }

    // Face ids are handed formatted (new lines and tabs), for "add" and "delete" alike.
    for (const char *action : {"add", "delete"}) {
        // The size check below counts a single call, so the list must be empty before each action.
        g_calls.clear();
        std::string msg = std::string(R"({"data":{"action":")") + action + R"(","faceIds":{"ids":[7]}}})";
        EXPECT_EQ(run(vamo_ipc_local_ai_data_sync_parse, msg), 0);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0], std::string("face(") + action + ",{\n\t\"ids\":\t[7]\n})");
    }
    // These two handlers check the root pointer themselves and answer a null one with -1, the same
    // code as for a message without "data".
    EXPECT_EQ(vamo_ipc_rtc_msg_parse(nullptr), -1);
    EXPECT_EQ(vamo_ipc_moto_msg_parse(nullptr), -1);
    EXPECT_GE(LogCapture::find("root_json is null"), 0);
}

TEST_F(CamUnit, UnsetCallbacksAreLoggedAndOnlyTheStorageEventFails)
{
    // The messages are well formed, so the missing callback alone decides the result. The storage
    // event row answers -2005 and the others 0; the two rows with an empty log field check only
    // the return code.
    const handler_case cases[] = {
        {vamo_ipc_3rd_party_streaming_parse, R"({"data":{"protocol":"EchoShow","url":"u"}})", 0, "",
         "echo show callback is not registered"},
        {vamo_ipc_3rd_party_streaming_parse, R"({"data":{"protocol":"ChromeCast","url":"u"}})", 0, "",
         "chromecast callback is not registered"},
        {vamo_ipc_cloud_storage_order_request_parse, R"({"data":{"action":"store"}})", 0, "",
         "cloud storage callback is not registered"},
        {vamo_ipc_cloud_storage_order_request_parse, R"({"data":{"action":"ai"}})", 0, "",
         "ai_detect_storage_cb callback is not registered"},
        {vamo_ipc_cloud_storage_event_request_parse, R"({"data":{"action":"a","duration":1,"ext":{}}})", -2005, "",
         "cloud storage event callback is not registered"},
        {vamo_ipc_doorbell_status_parse, R"({"data":{"type":"ac_doorbell","data":{"event":"e"}}})", 0, "",
         "doorbell status callback is not registered"},
        {vamo_ipc_local_ai_data_sync_parse, R"({"data":{"action":"update"}})", 0, "",
         "doorbell status callback is not registered"},
        {vamo_ipc_rtc_msg_parse, R"({"data":{"a":1}})", 0, "", ""},
        {vamo_ipc_moto_msg_parse, R"({"data":{"a":1}})", 0, "", ""},
    };
    // Clears the slots explicitly, since another test in the same process may have filled them.
    set_all(false);
    for (const auto &c : cases) {
        LogCapture::clear();
        EXPECT_EQ(run(c.handler, c.msg), c.want) << c.msg;
        if (c.log[0]) {
            EXPECT_GE(LogCapture::find(c.log), 0) << c.msg << " wants " << c.log;
        }
    }
    // One check covers the whole table, because the list was emptied in SetUp and no row clears
    // it.
    EXPECT_TRUE(g_calls.empty());
}

std::vector<ipc_wifi_migrate_t> g_migrates;
std::string g_migrate_data;
// Copies the record's text during the call, so the later prefix check does not depend on how long
// rec.data stays valid.
void on_migrate(ipc_wifi_migrate_t rec)
{
    g_migrates.push_back(rec);
    g_migrate_data = rec.data;
}

TEST_F(CamUnit, WifiMigrateRecordsAndRefusals)
{
    // With no callback set, even a complete message is refused with -2, unlike most handlers in
    // the table above.
    vamo_ipc_wifi_migrate_register_cb(nullptr);
    EXPECT_EQ(run(vamo_ipc_wifi_migrate_parse, R"({"data":{"reqType":"wifiInfo","tId":"t1","data":{"devId":"d"}}})"),
              -2);
    vamo_ipc_wifi_migrate_register_cb(on_migrate);
    // The longest password accepted here. One row sends exactly these 128 characters and the next
    // appends one more, which puts the limit between 128 and 129.
    const std::string pwd128(128, 'p');
    // The kind is compared only when want is 0; refused rows carry -1 as a filler.
    struct migrate_case {
        std::string msg;
        int want;
        int kind;
    };
    // The first three rows cover the accepted request types. The rest each break one thing: a
    // password of 129 characters, an IV of 17, a missing password, a missing devId, a missing tId,
    // and an unknown type. The third row is used again below by its index, so keep its position.
    const migrate_case cases[] = {
        {R"({"data":{"reqType":"wifiList","tId":"t1","data":{"devId":"d1"}}})", 0, WIFI_MIGRATE_LIST},
        {R"({"data":{"reqType":"wifiInfo","tId":"t2","data":{"devId":"d2"}}})", 0, WIFI_MIGRATE_INFO},
        {R"({"data":{"reqType":"wifiConnect","tId":"t3","data":{"devId":"d3","ssid":"home","pwd":")" + pwd128 +
             R"(","iv":"0123456789abcdef"}}})",
         0, WIFI_MIGRATE_CONNECT},
        // A password, IV or id too long for its field is refused, never cut.
        {R"({"data":{"reqType":"wifiConnect","tId":"t4","data":{"devId":"d4","ssid":"home","pwd":")" + pwd128 +
             R"(p","iv":"0123456789abcdef"}}})",
         -2, -1},
        {R"({"data":{"reqType":"wifiConnect","tId":"t5","data":{"devId":"d5","ssid":"home","pwd":"x","iv":"0123456789abcdef0"}}})",
         -2, -1},
        {R"({"data":{"reqType":"wifiConnect","tId":"t6","data":{"devId":"d6","ssid":"home","iv":"i"}}})", -2, -1},
        {R"({"data":{"reqType":"wifiInfo","tId":"t7","data":{}}})", -2, -1},
        {R"({"data":{"reqType":"wifiInfo","data":{"devId":"d8"}}})", -2, -1},
        {R"({"data":{"reqType":"other","tId":"t9","data":{"devId":"d9"}}})", -2, -1},
    };
    for (const auto &c : cases) {
        g_migrates.clear();
        EXPECT_EQ(run(vamo_ipc_wifi_migrate_parse, c.msg), c.want) << c.msg;
        // Fatal on a mismatch, because the next check reads the first element. A refused message
        // must leave the list empty.
        ASSERT_EQ(g_migrates.size(), c.want == 0 ? 1u : 0u) << c.msg;
        if (c.want == 0) {
            EXPECT_EQ(g_migrates[0].kind, c.kind);
        }
    }
    // Runs the connect row again on an empty list, so that element 0 is its record and the fields
    // can be compared one by one.
    g_migrates.clear();
    ASSERT_EQ(run(vamo_ipc_wifi_migrate_parse, cases[2].msg), 0);
    const ipc_wifi_migrate_t &r = g_migrates[0];
    EXPECT_STREQ(r.dev_id, "d3");
    EXPECT_STREQ(r.ssid, "home");
    EXPECT_EQ(std::string(r.pwd), pwd128);
    EXPECT_STREQ(r.tid, "t3");
    EXPECT_STREQ(r.iv, "0123456789abcdef");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the text begins with the message's "data" object, unformatted.
    EXPECT_EQ(g_migrate_data.rfind(R"({"reqType":"wifiConnect","tId":"t3",)", 0), 0u);
    // The password must not appear in the log. The capture has not been cleared during this test,
    // so the refused 129-character password is covered too, as it contains these 128.
    EXPECT_LT(LogCapture::find(pwd128), 0);
    // Empties the slot again so that later tests do not call this recorder.
    vamo_ipc_wifi_migrate_register_cb(nullptr);
}

// One registry per process: the whole story in one test.
TEST_F(CamUnit, MotoRegistryRoutesByModuleNameAndChecksItsArguments)
{
    // Must come before the registry is fetched: the registry takes the moto slot, and clearing the
    // slots afterwards would cut off its routing.
    set_all(false);
    MotoMqttOps *ops = GetMotoMqttIntf();
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->inited, 1u);
    EXPECT_EQ(ops->booked, 0u);
    // A repeated init succeeds, and the next line checks that the registry is still the same
    // object.
    EXPECT_EQ(ops->init(), 0);
    EXPECT_EQ(GetMotoMqttIntf(), ops);

    EXPECT_EQ(ops->module_regist(nullptr, module_a), -2);
    EXPECT_EQ(ops->module_regist("wg", nullptr), -2);
    // This name has 16 characters and is refused, while the 15-character one below is accepted,
    // which leaves room for a terminator in a 16-byte field.
    EXPECT_EQ(ops->module_regist("sixteen-chars-xx", module_a), -2);
    EXPECT_GE(LogCapture::find("param err"), 0);
    // Moto messages arrive in the MQTT client's thread while modules register in theirs: the
    // table is read under the lock its writers hold (the thread sanitizer build checks it).
    std::atomic<bool> receiving{true};
    // Passed straight to the registry, so it has no outer "data" object; the handler used further
    // down takes that layer off.
    cJSON *moto = cJSON_Parse(R"({"msg":{"mode":"fifteen-chars-x"}})");
    // Sends the message over and over while the main thread registers modules, so that reads and
    // writes of the table overlap. Until its module is registered, the message finds no receiver.
    std::thread receiver([&] {
        while (receiving.load())
            MotoMqttMessage(moto);
    });
    EXPECT_EQ(ops->module_regist("wg", module_a), 0);
    EXPECT_EQ(ops->module_regist("wg", module_b), 0);  // the first callback stays
    EXPECT_EQ(ops->module_regist("fifteen-chars-x", module_c), 0);
    // The two accepted names fill the table, so a third is refused with -1, whereas bad arguments
    // give -2.
    EXPECT_EQ(ops->module_regist("third", module_b), -1);
    // Waits for at least one delivery. Without it the receiver could be stopped before it ever
    // reached the new module.
    while (g_seen_c.load() == 0)
        std::this_thread::yield();
    // The order matters: stop the loop, join the thread, then free the message that the thread was
    // reading.
    receiving.store(false);
    receiver.join();
    cJSON_Delete(moto);
    // Index 1 shows that registering "wg" twice used only one entry.
    EXPECT_STREQ(ops->modules[1].name, "fifteen-chars-x");

    // The registry took the moto slot: protocol 312 reaches the module named by msg.mode.
    struct route {
        const char *msg;
        const char *calls;
        const char *log;
    };
    // The modes "w" and "wgx" rule out a prefix match in either direction, and the first row shows
    // that "wg" kept its first callback. A mode that is a number counts as missing, while an empty
    // string counts as a name nobody registered.
    const route routes[] = {
        {R"({"data":{"msg":{"mode":"wg"}}})", "module_a", ""},
        {R"({"data":{"msg":{"mode":"fifteen-chars-x"},"x":1}})", "module_c", ""},
        {R"({"data":{"msg":{"mode":"w"}}})", "", "no module recv the msg"},
        {R"({"data":{"msg":{"mode":"wgx"}}})", "", "no module recv the msg"},
        {R"({"data":{"msg":{"mode":""}}})", "", "no module recv the msg"},
        {R"({"data":{"msg":{"mode":5}}})", "", "No mode in msg"},
        {R"({"data":{"header":{}}})", "", "No msg in message"},
    };
    for (const auto &r : routes) {
        g_calls.clear();
        LogCapture::clear();
        // The handler returns 0 even when no module takes the message; only the log tells the two
        // outcomes apart.
        EXPECT_EQ(run(vamo_ipc_moto_msg_parse, r.msg), 0) << r.msg;
        EXPECT_EQ(joined(), r.calls) << r.msg;
        if (r.log[0]) {
            EXPECT_GE(LogCapture::find(r.log), 0) << r.msg;
        }
    }
    MotoMqttMessage(nullptr);
    EXPECT_GE(LogCapture::find("null mqtt message"), 0);

    // A moto id over 16 characters publishes nothing; 16 fit (and meet the closed session).
    LogCapture::clear();
    // This id has 17 characters. The check on "Send mqtt to topic" shows that it is refused before
    // a topic is logged.
    EXPECT_EQ(ops->publish("m2345678901234567", 302, "{}"), -2);
    EXPECT_GE(LogCapture::find("MotoId too len, id:m2345678901234567"), 0);
    EXPECT_LT(LogCapture::find("Send mqtt to topic"), 0);
    // With 16 characters the id passes, the topic is logged, and only then does the call fail with
    // -916 for want of a session.
    EXPECT_EQ(ops->publish("m234567890123456", 302, "{}"), -916);
    EXPECT_GE(LogCapture::find("Send mqtt to topic:/av/moto/m234567890123456/d/dev0001"), 0);
    EXPECT_EQ(ops->publish(nullptr, 302, "{}"), -2);

    // Booking without a device id, then without a session.
    get_gw_cntl()->gw_if.id[0] = '\0';
    EXPECT_EQ(ops->book_topic_force(), -1);
    EXPECT_GE(LogCapture::find("unlikely error"), 0);
    // Puts the id back so that the second attempt gets past the id check and fails at the session
    // instead.
    strcpy(get_gw_cntl()->gw_if.id, "dev0001");
    EXPECT_EQ(ops->book_topic_force(), -1);
    EXPECT_GE(LogCapture::find("book topic /av/d/dev0001 fail, ret -1"), 0);
    EXPECT_EQ(ops->booked, 0u);
}

// The frame as the cloud reads it: head, length, decrypted fields, padding, CRC. The packed
// record's fields are compared as values: a reference to one would be misaligned.
void check_frame(const uint8_t *f, uint32_t n, const dt_body_t &b, const uint8_t *data)
{
    // The block length is stored high byte first at offsets 6 and 7.
    uint32_t blk = uint32_t(f[6]) << 8 | f[7];
    // The 12 bytes around the block are 8 of head and 4 of CRC. This is fatal on a mismatch
    // because the reads below index by blk.
    ASSERT_EQ(n, blk + 12);
    EXPECT_EQ(f[0], 0x55);
    EXPECT_EQ(f[1], 0xAA);
    EXPECT_EQ(f[2] | f[3] | f[4] | f[5], 0);
    // The CRC follows the block, high byte first, and covers the head and the encrypted bytes, so
    // it can be checked without the key.
    uint32_t crc = uint32_t(f[8 + blk]) << 24 | uint32_t(f[9 + blk]) << 16 | uint32_t(f[10 + blk]) << 8 | f[11 + blk];
    EXPECT_EQ(crc, uint32_t(crc32(0, f, 8 + blk)));
    std::vector<uint8_t> plain(blk);
    // The raw decode leaves the padding in place, which lets the lines below check it byte by
    // byte.
    ASSERT_EQ(aes128_ecb_decode_raw(f + 8, int(blk), plain.data(), reinterpret_cast<const uint8_t *>(LOCAL_KEY)), 0);
    // The last byte gives the padding length. It is never 0: data that already fills its last
    // block gets 16 bytes more.
    uint32_t pad = plain[blk - 1];
    ASSERT_GE(pad, 1u);
    ASSERT_LE(pad, 16u);
    for (uint32_t i = blk - pad; i < blk; i++)
        EXPECT_EQ(plain[i], pad);
    // The 13 bytes before the data are id 2, posix 4, step 1, offset 4 and len 2, with the
    // multi-byte fields high byte first.
    ASSERT_EQ(blk - pad, 13u + b.len);
    const uint8_t *p = plain.data();
    EXPECT_EQ(uint32_t(p[0] << 8 | p[1]), uint32_t(b.id));
    EXPECT_EQ(uint32_t(p[2]) << 24 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 8 | p[5], uint32_t(b.posix));
    EXPECT_EQ(p[6], uint8_t(b.step));
    EXPECT_EQ(uint32_t(p[7]) << 24 | uint32_t(p[8]) << 16 | uint32_t(p[9]) << 8 | p[10], uint32_t(b.offset));
    EXPECT_EQ(uint32_t(p[11] << 8 | p[12]), uint32_t(b.len));
    EXPECT_EQ(memcmp(p + 13, data, b.len), 0);
}

TEST_F(CamUnit, MediaFrameSizesFieldsAndLimits)
{
    struct size_case {
        uint16_t len;
        uint32_t blk, frame;
    };
    // The block is 13 + len plus 1 to 16 bytes of padding, and the frame adds 12. A length of 2
    // gives 15, padded to 16; a length of 3 gives 16 and so takes a whole extra block, 32; 1000
    // gives 1013, padded to 1024 and framed as 1036.
    const size_case sizes[] = {{0, 16, 28}, {2, 16, 28}, {3, 32, 44}, {19, 48, 60}, {1000, 1024, 1036}};
    for (const auto &s : sizes) {
        std::vector<uint8_t> buf(sizeof(dt_body_t) + s.len);
        // Most bytes of the id and offset differ from each other, so a swapped byte order would
        // fail the comparison.
        dt_body_t b = {0x1234, 1700000000u, 3, 0x00ABCDEFu, s.len};
        memcpy(buf.data(), &b, sizeof(b));
        for (uint16_t i = 0; i < s.len; i++)
            buf[sizeof(b) + i] = uint8_t(i * 7 + 1);
        auto *body = reinterpret_cast<const dt_body_t *>(buf.data());
        uint8_t *f = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(mqc_media_pack(body, reinterpret_cast<const uint8_t *>(LOCAL_KEY), &f, &n), 0);
        EXPECT_EQ(mqc_media_block_len(s.len), s.blk);
        EXPECT_EQ(n, s.frame) << s.len;
        // Senders can size a buffer from this constant, so it has to cover the head, fields,
        // padding and CRC for each length tried.
        EXPECT_LE(n, s.len + MQC_MEDIA_FRAME_EXTRA);
        check_frame(f, n, b, dt_body_data(body));
        // The packer allocates the frame and the caller releases it with Free.
        Free(f);
    }
    // A chunk whose block length no longer fits its 2-byte field is refused, not cut.
    std::vector<uint8_t> big(sizeof(dt_body_t) + 65535);
    dt_body_t b = {1, 2, 3, 4, 65535};
    memcpy(big.data(), &b, sizeof(b));
    uint8_t *f = nullptr;
    uint32_t n = 0;
    // 13 + 65535 is 65548, which pads to 65552, more than the 65535 a 2-byte length can hold. The
    // output pointer must stay null.
    EXPECT_EQ(mqc_media_pack(reinterpret_cast<const dt_body_t *>(big.data()),
                             reinterpret_cast<const uint8_t *>(LOCAL_KEY), &f, &n),
              -2);
    EXPECT_EQ(f, nullptr);
    // The same oversized chunk without a key gives the missing-key code, so the key is checked
    // before the size.
    EXPECT_EQ(mqc_media_pack(reinterpret_cast<const dt_body_t *>(big.data()), nullptr, &f, &n),
              MQC_MEDIA_PACK_NO_GW);
}

int media_handler(cJSON *) { return 0; }

TEST_F(CamUnit, MediaSessionRefusesWithoutActivationOrBrokerAndWhileOffline)
{
    gw_cntl_t *gw = get_gw_cntl();
    // Registered but not yet activated. The broker address is set, so the state alone must cause
    // the refusal.
    gw->gw_wsm.stat = GW_REGISTERED;
    strcpy(gw->gw_actv.mqm_url, "mqm.test");
    EXPECT_EQ(mqc_media_init(), -1);
    EXPECT_GE(LogCapture::find("mqtt media start fail, dev not actived. 1"), 0);
    EXPECT_LT(LogCapture::find("MQTT Media URL"), 0);  // no client made
    // The reverse case: activated, but with an empty broker address.
    gw->gw_wsm.stat = GW_ACTIVATED;
    gw->gw_actv.mqm_url[0] = '\0';
    EXPECT_EQ(mqc_media_init(), -1);
    EXPECT_GE(LogCapture::find("media mqtt url is empty, init fail."), 0);
    EXPECT_LT(LogCapture::find("MQTT Media URL"), 0);

    // A length of 0 means that no data has to follow the head, so a plain local variable is
    // enough.
    dt_body_t b = {1, 2, 3, 4, 0};
    EXPECT_EQ(mqc_media_pub_async(&b, 5, nullptr, nullptr), -916);
    EXPECT_GE(LogCapture::find("mqc media is offline"), 0);
    EXPECT_EQ(mqc_media_pub_sync(&b, 5), -916);

    // Fills the handler table with distinct protocol numbers, 500 to 504 for a maximum of 5, so
    // that the next registration fails only for lack of room.
    for (int i = 0; i < MQC_MEDIA_HANDLER_MAX; i++)
        EXPECT_EQ(mqc_media_register_cb(500 + i, media_handler), 0);
    EXPECT_EQ(mqc_media_register_cb(600, media_handler), -2);
    EXPECT_GE(LogCapture::find("cannot register cbs. reach max 5"), 0);
}

}  // namespace
