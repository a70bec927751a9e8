// Gateway records: the serialiser, the persisted records, and loading the record at start
// with its factory-reset fallback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core_doubles.h"
#include "dev_cntl.h"
#include "gw_cntl.h"
#include "https/http_gw_fields.h"
#include "mem_pool.h"
#include "uni_error.h"

namespace {

using core_doubles::rec;

// Follows gateway records between memory, their JSON text and the store. The serialiser cases
// drive descriptor tables whose entries point straight at struct fields; the store cases write
// each record with its wd_ function and read it into a second struct. The start-up cases seed
// store keys as raw text, run gw_cntl_init, then check both the record in memory and what the
// store holds afterwards. That record is shared by the whole process and a second init on a
// started one changes nothing, so it is released around each start-up case and before each row of
// a loop.
struct all_types {
    int8_t c = -5;
    // 200 does not fit a signed byte, nor 60000 below a signed short. Handled with the wrong sign
    // they would come out as -56 and -5536, so the round trip tells the types apart.
    uint8_t b = 200;
    int16_t s = -300;
    uint16_t us = 60000;
    int32_t i = -70000;
    int32_t t = 7;
    // Four characters in memory, a"b\, which take six in the JSON text because the quote and the
    // backslash are each escaped.
    char txt[8] = "a\"b\\";
    char empty[4] = "";
    // No terminator: the length of raw bytes comes from the descriptor alone. Three bytes make
    // exactly four Base64 characters, "YWJj", without padding.
    uint8_t raw[3] = {'a', 'b', 'c'};
    uint8_t raw0[2] = {};
};

TEST(WsDbSerialise, EveryTypeWrittenAndReadBack)
{
    all_types v;
    // Each entry gives the key, the type, the address and the size in bytes. raw0 is passed with
    // size 0 although the array holds two bytes, and that is what makes it null in the text.
    ws_db_desc_t d[] = {{"c", VT_CHAR, &v.c, 1},          {"b", VT_BYTE, &v.b, 1},
                        {"s", VT_SHORT, &v.s, 2},         {"us", VT_USHORT, &v.us, 2},
                        {"i", VT_INT, &v.i, 4},           {"t", VT_BOOL, &v.t, 4},
                        {"txt", VT_STRING, v.txt, 8},     {"e", VT_STRING, v.empty, 4},
                        {"r", VT_RAW, v.raw, 3},          {"r0", VT_RAW, v.raw0, 0}};
    char *text = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(ws_db_serialize(d, 10, &text, &len), 0);
    // The comparison is exact, down to the space before the closing brace; later cases look for
    // that same ending in stored records.
    EXPECT_STREQ(text, "{\"c\":-5,\"b\":200,\"s\":-300,\"us\":60000,\"i\":-70000,\"t\":true,"
                       "\"txt\":\"a\\\"b\\\\\",\"e\":null,\"r\":\"YWJj\",\"r0\":null }");
    EXPECT_EQ(len, strlen(text));

    all_types back;
    // The member initialisers already hold the expected values, so without this fill the checks
    // below would pass even if nothing were read back.
    memset(static_cast<void *>(&back), 0x55, sizeof(back));
    // For raw entries the size works both ways: it goes in as the room available and comes back as
    // the bytes read. That is why r0 has 2 here and ends as 0.
    ws_db_desc_t r[] = {{"c", VT_CHAR, &back.c, 1},      {"b", VT_BYTE, &back.b, 1},
                        {"s", VT_SHORT, &back.s, 2},     {"us", VT_USHORT, &back.us, 2},
                        {"i", VT_INT, &back.i, 4},       {"t", VT_BOOL, &back.t, 4},
                        {"txt", VT_STRING, back.txt, 8}, {"e", VT_STRING, back.empty, 4},
                        {"r", VT_RAW, back.raw, 3},      {"r0", VT_RAW, back.raw0, 2}};
    ASSERT_EQ(ws_db_deserialize(text, r, 10), 0);
    ws_db_serialize_free(text);
    EXPECT_EQ(back.c, -5);
    EXPECT_EQ(back.b, 200);
    EXPECT_EQ(back.s, -300);
    EXPECT_EQ(back.us, 60000);
    EXPECT_EQ(back.i, -70000);
    EXPECT_EQ(back.t, 1);  // any non-zero is true, read back as 1
    EXPECT_STREQ(back.txt, "a\"b\\");
    EXPECT_STREQ(back.empty, "");
    EXPECT_EQ(memcmp(back.raw, "abc", 3), 0);
    EXPECT_EQ(r[8].len, 3);
    EXPECT_EQ(r[9].len, 0);  // null sets the byte count to 0

    char *none = nullptr;
    // A null table is accepted with a count of 0. The result is still a text of its own, released
    // like the other one.
    ASSERT_EQ(ws_db_serialize(nullptr, 0, &none, &len), 0);
    EXPECT_STREQ(none, "{}");
    ws_db_serialize_free(none);
    // An unknown type number makes the whole call fail; the entry is not skipped.
    ws_db_desc_t bad = {"x", 9, &v.b, 1};
    EXPECT_EQ(ws_db_serialize(&bad, 1, &none, &len), OPRT_COM_ERROR);
}

// Runs one descriptor table over good and bad texts. A token of eight characters is accepted and
// one of nine refused, so an overlong text is an error and is not cut to fit.
TEST(WsDbSerialise, WorkStateTextsAreChecked)
{
    struct row {
        const char *text;
        int ret;
        // stat and token are compared only in rows where ret is 0; in the failing rows they have
        // no effect.
        int stat;
        const char *token;
    } rows[] = {
        {R"({"stat":2,"token":"ABCDEFGH","region":"EU","reg_key":"abcd"})", 0, 2, "ABCDEFGH"},
        {R"({"STAT":1,"Token":"x"})", 0, 1, "x"},                       // case ignored
        {R"({"token":"ABCDEFGH"})", 0, 0, "ABCDEFGH"},                  // missing key zeroes
        {R"({"stat":2,"token":"ABCDEFGHI"})", OPRT_COM_ERROR, 2, ""},   // 9 characters
        {R"({"stat":256})", OPRT_COM_ERROR, 0, ""},                     // out of u8 range
        {R"({"stat":"2"})", OPRT_CJSON_GET_ERR, 0, ""},                 // wrong JSON kind
        {R"({"stat":2,"token":null})", 0, 2, ""},                       // null is empty
        {R"({"stat":2,)", OPRT_CJSON_PARSE_ERR, 0, ""},                 // damaged
    };
    for (const row &r : rows) {
        gw_wsm_t w;
        // With this fill stat would read 0x41, that is 65, if the call left it alone. The text
        // without "stat" therefore shows that a missing key is written as 0.
        memset(&w, 0x41, sizeof(w));
        w.token[0] = '\0';
        ws_db_desc_t d[] = {{"stat", VT_BYTE, &w.stat, 1},
                            {"token", VT_STRING, w.token, sizeof(w.token)},
                            {"region", VT_STRING, w.region, sizeof(w.region)},
                            {"reg_key", VT_STRING, w.reg_key, sizeof(w.reg_key)}};
        EXPECT_EQ(ws_db_deserialize(r.text, d, 4), r.ret) << r.text;
        if (r.ret == 0) {
            EXPECT_EQ(w.stat, r.stat) << r.text;
            EXPECT_STREQ(w.token, r.token) << r.text;
        }
    }
}

class GwStoreTest : public StoreTest {};

TEST_F(GwStoreTest, RecordsRoundTripThroughTheStore)
{
    gw_base_if bi = {"uuid0123456789abcdefghijk", "authkey-0123456789-0123456789-01", 1};
    ASSERT_EQ(wd_gw_base_if_write(&bi), 0);
    gw_base_if bi2;
    ASSERT_EQ(wd_gw_base_if_read(&bi2), 0);
    EXPECT_STREQ(bi2.uuid, bi.uuid);
    EXPECT_STREQ(bi2.auth_key, bi.auth_key);
    EXPECT_EQ(bi2.prod_test, 1);
    // The flag is 1 in memory but a JSON boolean in the store.
    EXPECT_NE(get("gw_bi").find("\"prod_test\":true }"), std::string::npos);

    gw_wsm_t w = {2, "tok12345", "EU", "rk01"};
    ASSERT_EQ(wd_gw_wsm_write(&w), 0);
    gw_wsm_t w2;
    ASSERT_EQ(wd_gw_wsm_read(&w2), 0);
    EXPECT_EQ(w2.stat, 2);
    EXPECT_STREQ(w2.token, "tok12345");
    EXPECT_STREQ(w2.region, "EU");
    EXPECT_STREQ(w2.reg_key, "rk01");

    gw_desc_if di = {};
    di.abi = 2;
    strcpy(di.id, "6c2a9f0b1e3d4c5a7b8f");
    strcpy(di.swv, "1.2.3");
    strcpy(di.product_key, "pk\"quoted");
    di.tp = 1;
    di.attr_num = 2;
    // attr[0] stays zero while attr_num is 2, so this also checks that an empty entry keeps its
    // place and does not shift the next one.
    di.attr[1] = {9, "4.5"};
    di.sync = 0x101;  // written from its low byte
    ASSERT_EQ(wd_gw_desc_if_write(&di), 0);
    gw_desc_if di2;
    ASSERT_EQ(wd_gw_desc_if_read(&di2), 0);
    EXPECT_STREQ(di2.product_key, "pk\"quoted");
    EXPECT_STREQ(di2.attr[1].ver, "4.5");
    EXPECT_EQ(di2.attr[1].tp, 9);
    EXPECT_EQ(di2.sync, 1);
    EXPECT_EQ(di2.tp, 1);
    EXPECT_NE(get("gw_di").find("\"pk\":\"pk\\\"quoted\""), std::string::npos) << get("gw_di");

    gw_actv_if ai = {};
    strcpy(ai.key, "0123456789abcdef");
    strcpy(ai.mq_url, "mqtts://m1.example:8883");
    // A text that looks like JSON itself must come back as the same text, not as a parsed array.
    strcpy(ai.s_time_z, "[[1,2],[3,4]]");
    ASSERT_EQ(wd_gw_actv_if_write(&ai), 0);
    gw_actv_if ai2;
    ASSERT_EQ(wd_gw_actv_if_read(&ai2), 0);
    // ai2 starts uninitialised and the comparison covers the bytes behind each terminator too. It
    // holds only if the read leaves zeroes wherever no text was stored, matching the zeroed ai.
    EXPECT_EQ(memcmp(&ai, &ai2, sizeof(ai)), 0);

    dev_if_t dv = {};
    strcpy(dv.id, "sub1");
    strcpy(dv.s_id, "schema01");
    dv.bind = 1;
    dv.uddd = -7;
    ASSERT_EQ(wd_dev_if_write(&dv), 0);
    EXPECT_NE(get("ddi-sub1").find("\"uddd\":-7"), std::string::npos);
    // The caller keeps the position in the list of stored devices: it starts at 0 and the read
    // moves it past the record found. The second call below therefore finds no further record, and
    // that is how a loop over the devices ends.
    uint32_t index = 0;
    dev_if_t dv2;
    ASSERT_EQ(wd_dev_if_read(&index, &dv2), 0);
    EXPECT_STREQ(dv2.id, "sub1");
    EXPECT_EQ(dv2.bind, 1);
    EXPECT_EQ(dv2.uddd, -7);
    EXPECT_EQ(wd_dev_if_read(&index, &dv2), OPRT_KVS_KEY_MISSING);
    EXPECT_GE(LogCapture::find("ddi fuzzy read fails -901"), 0);

    // A device id long enough to need the key cut still round trips.
    strcpy(dv.id, "abcdefghijklmnopqrstuvwxy");
    ASSERT_EQ(wd_dev_if_write(&dv), 0);
    // The lookup passes the whole key, 4 characters of prefix and 25 of id, and the id inside the
    // value is complete as well.
    EXPECT_NE(get("ddi-abcdefghijklmnopqrstuvwxy").find("abcdefghijklmnopqrstuvwxy"), std::string::npos);
    ASSERT_EQ(wd_dev_if_delete_all(), 0);
    // Back to the beginning, because the old position lies behind records already read; from there
    // a missing key would not prove that the delete worked.
    index = 0;
    EXPECT_EQ(wd_dev_if_read(&index, &dv2), OPRT_KVS_KEY_MISSING);
}

TEST_F(GwStoreTest, StoreErrorsPassUp)
{
    gw_wsm_t w;
    EXPECT_EQ(wd_gw_wsm_read(&w), OPRT_KVS_KEY_MISSING);
    EXPECT_EQ(wd_gw_wsm_read(nullptr), OPRT_INVALID_PARM);
    // Valid JSON, but "1..2" is not a well-formed version, so the read checks content as well as
    // syntax.
    put("gw_di", R"({"abi":0,"swv":"1..2"})");
    gw_desc_if di;
    EXPECT_EQ(wd_gw_desc_if_read(&di), OPRT_COM_ERROR);
    // The older summer-time form is accepted and dropped.
    put("gw_ai", R"({"key":"k","dls_time":"AAEC"})");
    gw_actv_if ai;
    EXPECT_EQ(wd_gw_actv_if_read(&ai), 0);
    EXPECT_STREQ(ai.key, "k");
    char *schema = nullptr;
    // A schema that is not stored gives this code, while a missing gateway record gives
    // OPRT_KVS_KEY_MISSING. Callers cannot test both for the same value.
    EXPECT_EQ(wd_dev_schema_read("nope", &schema), OPRT_KVS_WRITE_FAILED);
    ASSERT_EQ(wd_dev_schema_write("s1", "[{\"id\":1}]"), 0);
    ASSERT_EQ(wd_dev_schema_read("s1", &schema), 0);
    EXPECT_STREQ(schema, "[{\"id\":1}]");
    // The schema text belongs to the caller, who releases it with Free.
    Free(schema);
}

// --- loading at start ----------------------------------------------------------------------

class GwInitTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // A record left started by an earlier case would make init return at once without reading
        // the store.
        gw_record_release();
    }
    void TearDown() override
    {
        // Released before the base class takes down what it set up, in the reverse order of SetUp.
        gw_record_release();
        StoreTest::TearDown();
    }
    // The defaults agree with what store_activated() writes, so a case changes just the argument
    // it is about. swv is passed twice, for both version arguments.
    static int init(const char *pk = "prodkey000000001", const char *swv = "1.0.0", uint8_t tp = 0)
    {
        const uint8_t abi = 0;
        return gw_cntl_init(&abi, pk, swv, swv, tp, nullptr, 0);
    }
    // Seeds a consistent activated device: work state 2, both keys in gw_ai, and an s_id in gw_di
    // that names the key "sch1" under which the schema is stored.
    static void store_activated(const char *pk = "prodkey000000001")
    {
        put("gw_bi", R"({"uuid":"uuid1","auth_key":"auth1","prod_test":false})");
        put("gw_wsm", R"({"stat":2,"token":"t","region":"EU","reg_key":"r"})");
        put("gw_di", std::string(R"({"abi":0,"id":"devid1","swv":"1.0.0","bv":"30.01","pv":"2.2","lpv":"3.3",)") +
                         R"("pk":")" + pk + R"(","cadv":"1.0.1","cdv":"1.0.0","dev_swv":"1.0.0","s_id":"sch1",)" +
                         R"("dtp":0,"sync":0,"attr_num":0})");
        put("gw_ai", R"({"key":"0123456789abcdef","lckey":"fedcba9876543210","h_url":"https://h",)"
                     R"("mq_url":"mqtts://m","time_z":"+01:00"})");
        put("sch1", R"([{"id":1,"mode":"rw","property":{"type":"bool"}}])");
        // Serves as a marker: a factory reset deletes the sub-device records, so whether this one
        // survives tells if a reset took place.
        put("ddi-sub", R"({"id":"sub"})");
    }
};

TEST_F(GwInitTest, MissingCredentialsEndWithoutStarting)
{
    EXPECT_EQ(init(), OPRT_GW_CRED_INVALID);
    EXPECT_EQ(get_gw_cntl()->ext_stat, EXT_UNAUTH);
    EXPECT_EQ(rec().start_service_calls, 0);
    put("gw_bi", R"({"uuid":"u","auth_key":null})");
    // A null key counts as a missing one. The second call gets this far because the failed first
    // one did not leave the record started.
    EXPECT_EQ(init(), OPRT_GW_CRED_INVALID);
}

// The store is empty here, so acceptable arguments would end in OPRT_GW_CRED_INVALID. Getting
// OPRT_INVALID_PARM shows that the arguments are checked first.
TEST_F(GwInitTest, ArgumentsRefusedBeforeAnythingIsRead)
{
    const uint8_t abi = 0;
    // With type 2 the second version text is required; with type 0 it may be null, as the gateway
    // case below relies on.
    EXPECT_EQ(gw_cntl_init(&abi, "pk", "1.0.0", nullptr, 2, nullptr, 0), OPRT_INVALID_PARM);
    EXPECT_EQ(gw_cntl_init(&abi, nullptr, "1.0.0", nullptr, 0, nullptr, 0), OPRT_INVALID_PARM);
    EXPECT_EQ(gw_cntl_init(&abi, "pk", "1.0.x", nullptr, 0, nullptr, 0), OPRT_INVALID_PARM);
    const uint8_t gw_abi = 2;
    gw_module_t mods[5] = {};
    // One module above the limit of 4 refuses the call; the list is not shortened.
    EXPECT_EQ(gw_cntl_init(&gw_abi, "pk", "1.0.0", nullptr, 0, mods, 5), OPRT_INVALID_PARM);
    EXPECT_GE(LogCapture::find("attr_num[5] out of limit,limit is 4"), 0);
}

TEST_F(GwInitTest, ProductionTestSkipsTheOtherRecords)
{
    put("gw_bi", R"({"uuid":"u","auth_key":"a","prod_test":true})");
    put("gw_wsm", "damaged");
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(get_gw_cntl()->ext_stat, EXT_PROD_TEST);
    EXPECT_EQ(get("gw_wsm"), "damaged");  // not read, not reset
    EXPECT_EQ(rec().start_service_calls, 1);
    EXPECT_EQ(init(), 0);  // a second call changes nothing
    EXPECT_EQ(rec().start_service_calls, 1);
}

// Each row spoils one record of an otherwise good set, and all rows must end in the same
// unregistered state with the service started.
TEST_F(GwInitTest, DamagedOrForeignStateFallsBackToFactoryReset)
{
    struct row {
        const char *what;
        const char *key;
        const char *value;  // replaces the stored value; none deletes it
    } rows[] = {
        {"damaged gw_wsm", "gw_wsm", "{\"stat\":2,"},
        {"damaged gw_di", "gw_di", "not json"},
        {"other product", "gw_di", R"({"abi":0,"pk":"OTHERPK000000001","dtp":0})"},
        {"activated without keys", "gw_ai", R"({"key":"0123456789abcdef"})"},
    };
    for (const row &r : rows) {
        gw_record_release();
        store_activated();
        // Has to follow store_activated(), which writes the same key and would otherwise undo the
        // damage.
        put(r.key, r.value);
        // Taken after the damage, so in the last row it is the incomplete text itself that has to
        // survive the reset.
        std::string ai_before = get("gw_ai");
        ASSERT_EQ(init(), 0) << r.what;
        gw_cntl_t *gw = get_gw_cntl();
        EXPECT_EQ(gw->gw_wsm.stat, GW_UNREGISTERED) << r.what;
        EXPECT_EQ(gw->ext_stat, EXT_NORMAL_S) << r.what;
        // The key comes from the init argument; in the "other product" row the stored one is
        // different.
        EXPECT_STREQ(gw->gw_if.product_key, "prodkey000000001") << r.what;
        EXPECT_STREQ(gw->gw_if.bv, "30.01") << r.what;
        EXPECT_EQ(get("gw_wsm"), "{\"stat\":0,\"token\":null,\"region\":null,\"reg_key\":null }") << r.what;
        EXPECT_NE(get("gw_di").find("\"pk\":\"prodkey000000001\""), std::string::npos) << r.what;
        // Asks for the status, since an empty text alone would not tell a deleted record from an
        // empty one.
        int ret = 0;
        get("ddi-sub", &ret);
        EXPECT_EQ(ret, OPRT_KVS_KEY_MISSING) << r.what;
        EXPECT_EQ(get("gw_ai"), ai_before) << r.what;  // a stored one is kept
        EXPECT_GE(LogCapture::find("enter reset factory"), 0) << r.what;
    }
}

TEST_F(GwInitTest, FreshDeviceGetsEmptyRecords)
{
    put("gw_bi", R"({"uuid":"u","auth_key":"a"})");
    ASSERT_EQ(init(), 0);
    // The 18 characters reach just far enough to show key written as null. With no gw_ai stored an
    // empty one is created, whereas a reset keeps one that exists.
    EXPECT_EQ(get("gw_ai").substr(0, 18), "{\"key\":null,\"lckey");
    EXPECT_EQ(get_gw_cntl()->inited, 1);
    EXPECT_EQ(get_gw_cntl()->start_msg, GW_MSG_ID_NONE);
}

TEST_F(GwInitTest, ActivatedDeviceLoadsAndBindsItsOwnDataPoints)
{
    store_activated();
    std::string di_before = get("gw_di");
    ASSERT_EQ(init("PRODKEY000000001", "1.1.0"), 0);  // product key compared ignoring case
    gw_cntl_t *gw = get_gw_cntl();
    EXPECT_EQ(gw->gw_wsm.stat, GW_ACTIVATED);
    EXPECT_STREQ(gw->gw_if.swv, "1.1.0");
    EXPECT_EQ(gw->gw_if.sync, 1);           // the new version waits for the sync
    EXPECT_EQ(get("gw_di"), di_before);     // and is not written here
    // A null id means the device itself. The point is found only if s_id led to "sch1" and that
    // schema was bound.
    ASSERT_NE(get_dev_dp_cntl(nullptr, 1), nullptr);
    EXPECT_EQ(get_dev_dp_cntl(nullptr, 1)->dp_desc.prop_tp, PROP_BOOL);
    int ret = 0;
    get("ddi-sub", &ret);
    EXPECT_EQ(ret, 0);  // no reset
}

TEST_F(GwInitTest, GatewayLoadsSubDevicesAndChecksModuleTypes)
{
    const uint8_t abi = 2;
    // The module passed in has type 3. A stored 3 matches and loads normally; a stored 4 is taken
    // as a foreign record and leads to the reset.
    for (uint8_t stored_tp : {3, 4}) {
        gw_record_release();
        store_activated();
        // Replaces the plain device record from store_activated() with a gateway one that has a
        // single module.
        put("gw_di", R"({"abi":2,"id":"gw1","swv":"1.0.0","bv":"30.01","pv":"2.2","lpv":"3.3",)"
                     R"("pk":"prodkey000000001","dtp":0,"attr_num":1,)"
                     R"("mst_tp_0":)" + std::to_string(stored_tp) + R"(,"mst_ver_0":"1.0"})");
        put("ddi-sub", R"({"id":"sub","bind":false})");
        gw_module_t mods[1] = {{3, "1.1"}};
        ASSERT_EQ(gw_cntl_init(&abi, "prodkey000000001", "1.0.0", nullptr, 0, mods, 1), 0);
        gw_cntl_t *gw = get_gw_cntl();
        if (stored_tp == 3) {
            EXPECT_EQ(gw->gw_wsm.stat, GW_ACTIVATED);
            // The version passed in wins over the stored "1.0", and the difference sets sync just
            // as a new software version does.
            EXPECT_STREQ(gw->gw_if.attr[0].ver, "1.1");
            EXPECT_EQ(gw->gw_if.sync, 1);
            ASSERT_NE(get_dev_cntl("sub"), nullptr);
            EXPECT_EQ(get_dev_cntl("sub")->attach, 0);
            EXPECT_GE(LogCapture::find("Load Devices Finish. Cnt:1"), 0);
        } else {
            EXPECT_GE(LogCapture::find("attribute type check fail. idx:0 tp:4 input:3"), 0);
            EXPECT_EQ(gw->gw_wsm.stat, GW_UNREGISTERED);
            // After the reset the module list is built from the arguments, so the type is 3 and
            // not the stored 4.
            EXPECT_EQ(gw->gw_if.attr_num, 1);
            EXPECT_EQ(gw->gw_if.attr[0].tp, 3);
        }
    }
}

TEST_F(GwInitTest, StartFailureUndoesTheRecord)
{
    put("gw_bi", R"({"uuid":"u","auth_key":"a"})");
    rec().start_service_ret = -7;
    EXPECT_EQ(init(), -7);
    EXPECT_EQ(get_gw_cntl()->inited, 0);
    EXPECT_EQ(get_gw_cntl()->dev_map, nullptr);
    EXPECT_GE(LogCapture::find("ERR_EXIT is Jumped!!!!"), 0);
    EXPECT_EQ(http_gw_fields(), nullptr);  // no action reads a record that did not start
}

TEST_F(GwInitTest, CloudActionsReadTheRecordInPlace)
{
    store_activated();
    ASSERT_EQ(init(), 0);
    gw_cntl_t *gw = get_gw_cntl();
    HTTP_GW_FIELDS_S *f = http_gw_fields();
    ASSERT_NE(f, nullptr);
    // These compare addresses, not texts: a copy with equal content would fail. Later changes to
    // the record are visible without binding again.
    EXPECT_EQ(f->id, gw->gw_if.id);
    EXPECT_EQ(f->sec_key, gw->gw_actv.key);
    EXPECT_EQ(f->https_url, gw->gw_actv.hs_url);
    EXPECT_EQ(*f->work_state, GW_ACTIVATED);
    gw->gw_wsm.stat = GW_UNREGISTERED;  // an unbinding is seen at once
    EXPECT_EQ(*f->work_state, GW_UNREGISTERED);
    // Takes the binding back, so that it does not outlast the record that TearDown releases.
    http_gw_fields_bind(nullptr);
}

}  // namespace
