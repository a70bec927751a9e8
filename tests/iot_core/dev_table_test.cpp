// Device table: the bucket hash, binding from a schema, lookups, unbind and deferred delete.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "cmmod.h"
#include "cmmod_drain.h"
#include "core_doubles.h"
#include "dev_cntl.h"
#include "hash_map.h"
#include "mem_pool.h"
#include "sys_timer.h"
#include "uni_error.h"

namespace {

TEST(HashMap, BucketIndexMatchesTheReference)
{
    // Reference values from an independent model of the index.
    struct row {
        const char *key;
        uint32_t b5;
        uint32_t big;
    } rows[] = {{"", 0, 0},
                {"a", 2, 798544},
                {"x", 0, 400044},
                {"ebf1234", 2, 981503},
                {"vdevo1234567890abcd", 1, 598772},
                {"6c2a9f0b1e3d4c5a7b8f", 2, 69968}};
    for (const row &r : rows) {
        EXPECT_EQ(hash_map_index(r.key, 5), r.b5) << r.key;
        EXPECT_EQ(hash_map_index(r.key, 1000003), r.big) << r.key;
    }
}

TEST(HashMap, SameBucketKeysAreKeptApart)
{
    hash_map_t *m = hash_map_create(5, Malloc, Free);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(hash_map_create(0, nullptr, nullptr), nullptr);
    EXPECT_EQ(hash_map_create(5, Malloc, nullptr), nullptr);
    // "dev2", "dev5", "dev7" and "dev8" share bucket 1.
    int v2 = 2, v5 = 5, v7 = 7, v8 = 8;
    ASSERT_EQ(hash_map_put(m, "dev2", &v2), 0);
    ASSERT_EQ(hash_map_put(m, "dev5", &v5), 0);
    ASSERT_EQ(hash_map_put(m, "dev7", &v7), 0);
    ASSERT_EQ(hash_map_put(m, "dev8", &v8), 0);
    EXPECT_EQ(m->count, 4u);
    void *v = nullptr;
    ASSERT_EQ(hash_map_get(m, "dev5", &v), 0);
    EXPECT_EQ(v, &v5);
    EXPECT_EQ(hash_map_remove(m, "dev7", &v5), OPRT_INVALID_PARM);  // other value
    ASSERT_EQ(hash_map_remove(m, "dev7", nullptr), 0);
    EXPECT_EQ(hash_map_get(m, "dev7", &v), OPRT_INVALID_PARM);
    EXPECT_EQ(v, nullptr);
    for (auto [k, want] : {std::pair{"dev2", &v2}, {"dev5", &v5}, {"dev8", &v8}}) {
        ASSERT_EQ(hash_map_get(m, k, &v), 0) << k;
        EXPECT_EQ(v, want) << k;
    }
    // A key that is a prefix of another is its own key.
    EXPECT_EQ(hash_map_get(m, "dev", &v), OPRT_INVALID_PARM);
    // Duplicates: the newest first, the older one after it.
    int v2b = 22;
    hash_map_put(m, "dev2", &v2b);
    hash_map_entry_t *e = nullptr;
    ASSERT_EQ(hash_map_get_next(m, "dev2", &e), 0);
    EXPECT_EQ(e->value, &v2b);
    ASSERT_EQ(hash_map_get_next(m, "dev2", &e), 0);
    EXPECT_EQ(e->value, &v2);
    EXPECT_EQ(hash_map_get_next(m, "dev2", &e), OPRT_INVALID_PARM);
    for (const char *k : {"dev2", "dev2", "dev5", "dev8"})
        ASSERT_EQ(hash_map_remove(m, k, nullptr), 0);
    EXPECT_EQ(m->count, 0u);
    hash_map_destroy(m);
}

class DevTableTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        gw_cntl_t *gw = get_gw_cntl();
        memset(gw, 0, sizeof(*gw));
        CreateMutexAndInit(&gw->dev_mutex);
        gw->dev_map = hash_map_create(DEV_MAP_BUCKETS, Malloc, Free);
        strcpy(gw->gw_if.id, "self");
        gw->gw_wsm.stat = GW_ACTIVATED;
    }
    void TearDown() override
    {
        gw_record_release();
        StoreTest::TearDown();
    }
    // On the manual clock, the timer thread the only one asleep on it: moves the clock on once
    // that thread sleeps, and returns once it made its pass at the new time and "cmmod" ran
    // what it was given.
    static void timer_step(uint32_t ms)
    {
        ASSERT_TRUE(board_clock_wait_sleepers(1, 60000)) << "the timer thread is not asleep";
        board_clock_advance_ms(ms);
        ASSERT_TRUE(board_clock_wait_sleeper_at(board_mono_us() + SYS_TIMER_PASS_MS * 1000u, 60000))
            << "the timer thread made no pass";
        ASSERT_TRUE(cmmod_drain());
    }
    static dev_if_t dev(const char *id)
    {
        dev_if_t d = {};
        strcpy(d.id, id);
        return d;
    }
    static std::string many(int n)
    {
        std::string s = "[";
        for (int i = 1; i <= n; i++)
            s += (i > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
                 ",\"mode\":\"rw\",\"type\":\"raw\"}";
        return s + "]";
    }
};

TEST_F(DevTableTest, SchemaBindsEveryPropertyKind)
{
    dev_if_t d = dev("self");
    const char *schema =
        R"([{"id":1,"mode":"rw","type":"obj","property":{"type":"bool"}},)"
        R"({"id":2,"mode":"ro","trigger":"direct","stat":"total","property":{"type":"value","max":100,"min":-5}},)"
        R"({"id":"12","mode":"wr","passive":false,"stat":"step","property":{"type":"enum","range":["low","high"]}},)"
        R"({"id":4,"mode":"rw","trigger":"pulse","property":{"type":"string","maxlen":8}},)"
        R"({"id":5,"mode":"rw","property":{"type":"bitmap","maxlen":3}},)"
        R"({"id":6,"mode":"rw","type":"raw"}])";
    ASSERT_EQ(__gw_lc_bind_device(&d, schema), 0);
    dev_cntl *dc = get_gw_dev_cntl();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->dp_num, 6);
    EXPECT_EQ(dc->attach, 1);
    EXPECT_EQ(dc->has_passive, 1);
    EXPECT_EQ(get_gw_cntl()->dev_num, 1);

    dp_cntl *b = get_dev_dp_cntl(nullptr, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->dp_desc.mode, M_RW);
    EXPECT_EQ(b->period, 60);
    EXPECT_EQ(b->lmt, 200);
    dp_cntl *v = get_dev_dp_cntl("self", 2);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->dp_desc.mode, M_RO);
    EXPECT_EQ(v->dp_desc.trig_t, TRIG_DIRECT);
    EXPECT_EQ(v->dp_desc.stat, 2);
    EXPECT_EQ(v->prop.prop_value.max, 100);
    EXPECT_EQ(v->prop.prop_value.min, -5);
    EXPECT_EQ(v->prop.prop_value.scale, 0);
    dp_cntl *e = get_dev_dp_cntl(nullptr, 12);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dp_desc.mode, M_WR);
    EXPECT_EQ(e->dp_desc.stat, 1);
    ASSERT_EQ(e->prop.prop_enum.cnt, 2);
    EXPECT_STREQ(e->prop.prop_enum.pp_enum[1], "high");
    dp_cntl *s = get_dev_dp_cntl(nullptr, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->prop.prop_str.max_len, 8);
    EXPECT_EQ(s->dp_desc.trig_t, TRIG_PULSE);
    EXPECT_EQ(get_dev_dp_cntl(nullptr, 5)->dp_desc.prop_tp, PROP_BITMAP);
    EXPECT_EQ(get_dev_dp_cntl(nullptr, 6)->dp_desc.type, T_RAW);
    EXPECT_EQ(get_dev_dp_cntl(nullptr, 7), nullptr);

    // The same id bound again with data points: nothing changes.
    ASSERT_EQ(__gw_lc_bind_device(&d, many(3).c_str()), 0);
    EXPECT_EQ(get_dev_cntl("self"), dc);
    EXPECT_EQ(get_gw_cntl()->dev_num, 1);
}

// "trigger" is 0 only for "pulse" or when absent and "type" is 0 only for "obj" or when absent:
// a key present with any other value, a text or not, gives the other kind.
TEST_F(DevTableTest, KindKeysOfAnyOtherValueGiveTheOtherKind)
{
    struct row {
        const char *id;
        const char *dp;
        uint8_t trig_t;
        uint8_t type;
    } rows[] = {
        {"t1", R"({"id":1,"mode":"rw","trigger":true,"type":"raw"})", TRIG_DIRECT, T_RAW},
        {"t2", R"({"id":1,"mode":"rw","trigger":1,"type":"raw"})", TRIG_DIRECT, T_RAW},
        {"t3", R"({"id":1,"mode":"rw","trigger":"pulse","type":"file"})", TRIG_PULSE, T_FILE},
        {"t4", R"({"id":1,"mode":"rw","type":5})", TRIG_PULSE, T_FILE},
        {"t5", R"({"id":1,"mode":"rw","type":null})", TRIG_PULSE, T_FILE},
    };
    for (const row &r : rows) {
        dev_if_t d = dev(r.id);
        ASSERT_EQ(__gw_lc_bind_device(&d, (std::string("[") + r.dp + "]").c_str()), 0) << r.dp;
        dp_cntl *dp = get_dev_dp_cntl(r.id, 1);
        ASSERT_NE(dp, nullptr) << r.dp;
        EXPECT_EQ(dp->dp_desc.trig_t, r.trig_t) << r.dp;
        EXPECT_EQ(dp->dp_desc.type, r.type) << r.dp;
    }
}

TEST_F(DevTableTest, SchemaErrorsLeaveTheTableAlone)
{
    struct row {
        std::string schema;
        int ret;
    } rows[] = {
        {"[]", OPRT_DP_NUM_INVALID},
        {many(255), OPRT_DP_NUM_INVALID},
        {R"([{"id":1,"mode":"rw","property":{"type":"value","max":1}}])", OPRT_CJSON_GET_ERR},
        {R"([{"mode":"rw","type":"raw"}])", OPRT_CJSON_GET_ERR},
        {R"([{"id":1,"type":"raw"}])", OPRT_CJSON_GET_ERR},
        {R"([{"id":1,"mode":"rw"}])", OPRT_CJSON_GET_ERR},
        {R"([{"id":1,"mode":"rw","property":{"type":"enum","range":[]}}])", OPRT_CJSON_GET_ERR},
        {R"([{"id":1,"mode":"rw","property":{"type":"enum","range":["a",3]}}])", OPRT_CJSON_GET_ERR},
        {R"([{"id":1,"mode":"rw","property":{"type":"string"}}])", OPRT_CJSON_GET_ERR},
        {R"([{"id":1,"mode":"rw","property":{"type":"float"}}])", OPRT_DP_PROP_TYPE},
        {R"([{"id":1,"mode":"rw","property":{"type":"string","maxlen":4}},{"id":2 "mode"}])",
         OPRT_CJSON_PARSE_ERR},
        {"[{\"id\":1,\"mode\":\"rw\",\"type\":\"raw\",\"x\":\"" + std::string(1100, 'y') + "\"}]",
         OPRT_CJSON_PARSE_ERR},
    };
    dev_if_t d = dev("self");
    for (const row &r : rows) {
        EXPECT_EQ(__gw_lc_bind_device(&d, r.schema.c_str()), r.ret) << r.schema.substr(0, 80);
        EXPECT_EQ(get_gw_cntl()->dev_num, 0);
        EXPECT_EQ(get_dev_cntl("self"), nullptr);
    }
    EXPECT_EQ(__gw_lc_bind_device(&d, many(254).c_str()), 0);
    EXPECT_EQ(get_dev_cntl("self")->dp_num, 254);
}

// Bytes the process holds in memory (its resident set).
size_t resident_bytes()
{
    std::ifstream in("/proc/self/statm");
    size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

// A schema comes from the cloud: what it declares binds only within what the unit can hold.
// Each limit once at its edge (binds) and once past it (refused, the table unchanged); a string
// point's declared length takes no memory until a text comes.
TEST_F(DevTableTest, SchemaLimitsBindAtTheEdgeAndRefusePastIt)
{
    auto str_dp = [](int id, const std::string &maxlen) {
        return "{\"id\":" + std::to_string(id) + R"(,"mode":"rw","property":{"type":"string","maxlen":)" + maxlen +
               "}}";
    };
    auto strings = [&](int n, const std::string &maxlen) {
        std::string s = "[";
        for (int i = 1; i <= n; i++)
            s += (i > 1 ? "," : "") + str_dp(i, maxlen);
        return s + "]";
    };
    // A raw DP object of exactly n characters.
    auto object_of = [](size_t n) {
        std::string head = R"({"id":1,"mode":"rw","type":"raw","x":")";
        return "[" + head + std::string(n - head.size() - 2, 'y') + "\"}]";
    };
    const std::string at = std::to_string(DEV_DP_STR_MAXLEN_MAX);
    const std::string past = std::to_string(int64_t(DEV_DP_STR_MAXLEN_MAX) + 1);
    struct row {
        const char *what;
        std::string schema;
        int ret;
    } rows[] = {
        {"254 DPs", many(254), 0},
        {"255 DPs", many(255), OPRT_DP_NUM_INVALID},
        {"object of 1023 characters", object_of(DEV_DP_WORK_BUF - 1), 0},
        {"object of 1024 characters", object_of(DEV_DP_WORK_BUF), OPRT_CJSON_PARSE_ERR},
        {"maxlen 0", strings(1, "0"), 0},
        {"maxlen 200,000,000", strings(1, "200000000"), 0},
        {"254 strings of the longest maxlen", strings(254, at), 0},
        {"maxlen one past the longest", strings(1, past), OPRT_DP_MAXLEN_INVALID},
        {"maxlen beyond 32 bits", strings(1, "1e12"), OPRT_DP_MAXLEN_INVALID},
        {"maxlen -1", strings(1, "-1"), OPRT_CJSON_GET_ERR},
        {"a good DP, then one past the longest", "[" + str_dp(1, "8") + "," + str_dp(2, past) + "]",
         OPRT_DP_MAXLEN_INVALID},
    };
    constexpr size_t SLACK = 16 << 20;  // what other threads and the allocator may take meanwhile
    for (const row &r : rows) {
        dev_if_t d = dev("self");
        size_t before = resident_bytes();
        ASSERT_EQ(__gw_lc_bind_device(&d, r.schema.c_str()), r.ret) << r.what;
        ASSERT_LT(resident_bytes(), before + SLACK) << r.what;
        dev_cntl *dc = get_dev_cntl("self");
        if (r.ret != 0) {
            EXPECT_EQ(dc, nullptr) << r.what;
            EXPECT_EQ(get_gw_cntl()->dev_num, 0) << r.what;
            continue;
        }
        ASSERT_NE(dc, nullptr) << r.what;
        for (int i = 0; i < dc->dp_num; i++) {
            dp_cntl *dp = &dc->dp[i];
            if (dp->dp_desc.type == T_OBJ && dp->dp_desc.prop_tp == PROP_STR) {
                EXPECT_STREQ(dp->prop.prop_str.value, "") << r.what;
            }
        }
        ASSERT_EQ(gw_lc_unbind_device("self"), 0);
        __tmm_dev_delete(nullptr);
    }
    EXPECT_GE(LogCapture::find("dp 2 maxlen " + past + " beyond " + at), 0);
}

TEST_F(DevTableTest, BindFromStoredSchemaAndWithoutDataPoints)
{
    dev_if_t d = dev("self");
    strcpy(d.s_id, "sch9");
    EXPECT_EQ(gw_lc_bind_device_pk(&d, 1), OPRT_KVS_WRITE_FAILED);  // no schema stored
    ASSERT_EQ(gw_lc_bind_device_pk(&d, 0), 0);
    dev_cntl *bare = get_dev_cntl("self");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->attach, 0);
    EXPECT_EQ(bare->dp_num, 0);
    bare->runtime[3] = 77;
    EXPECT_EQ(gw_lc_bind_device_pk(&d, 0), 0);  // already in the list
    EXPECT_EQ(get_gw_cntl()->dev_num, 1);

    // Binding the schema replaces the bare record and keeps its run-time state.
    ASSERT_EQ(wd_dev_schema_write("sch9", R"([{"id":3,"mode":"rw","property":{"type":"bool"}}])"), 0);
    ASSERT_EQ(gw_lc_bind_device_pk(&d, 1), 0);
    dev_cntl *full = get_dev_cntl("self");
    ASSERT_NE(full, nullptr);
    EXPECT_NE(full, bare);
    EXPECT_EQ(full->attach, 1);
    EXPECT_EQ(full->runtime[3], 77u);
    EXPECT_EQ(get_gw_cntl()->dev_num, 1);
    EXPECT_EQ(bare->deleted, 1);  // waits in the list for the delete timer
    __tmm_dev_delete(nullptr);
    EXPECT_EQ(get_gw_cntl()->dev_list, full);
    EXPECT_EQ(full->next, nullptr);
}

TEST_F(DevTableTest, UnbindHidesAtOnceAndTheTimerFrees)
{
    dev_if_t d = dev("self");
    ASSERT_EQ(__gw_lc_bind_device(&d, R"([{"id":1,"mode":"rw","property":{"type":"string","maxlen":4}}])"), 0);
    EXPECT_EQ(gw_lc_unbind_device(nullptr), OPRT_INVALID_PARM);
    ASSERT_EQ(gw_lc_unbind_device("self"), 0);
    EXPECT_EQ(get_gw_cntl()->dev_num, 0);
    EXPECT_EQ(get_dev_cntl("self"), nullptr);
    EXPECT_EQ(get_dev_dp_cntl(nullptr, 1), nullptr);
    EXPECT_EQ(gw_lc_unbind_device("self"), 0);  // not found: nothing more
    EXPECT_GE(LogCapture::find("not find. curr dev num:0"), 0);
    ASSERT_NE(get_gw_cntl()->dev_list, nullptr);
    __tmm_dev_delete(nullptr);
    EXPECT_EQ(get_gw_cntl()->dev_list, nullptr);
    EXPECT_GE(LogCapture::find("dev delete <<--"), 0);
}

// Registered but not activated: a record without data points under the id held so far.
TEST_F(DevTableTest, RegisteredBindsARecordWithoutDataPoints)
{
    gw_cntl_t *gw = get_gw_cntl();
    gw->gw_wsm.stat = GW_REGISTERED;
    strcpy(gw->gw_if.id, "old0001");
    EXPECT_EQ(__gw_single_dev_bind(), 0);
    EXPECT_EQ(gw->dev_num, 1);
    dev_cntl *d = get_dev_cntl("old0001");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->attach, 0);
    EXPECT_EQ(d->dp_num, 0);
    EXPECT_GE(LogCapture::find("Bind Dev No Attach Success old0001 1"), 0);
    gw->gw_wsm.stat = GW_UNREGISTERED;
    EXPECT_EQ(get_gw_dev_cntl(), nullptr);
}

// The record's release at a case's end unbinds what is bound, which arms the delete timer on
// the record and lock it then frees: nothing of it may fire in the next case.
TEST_F(DevTableTest, NothingOfACaseFiresInTheNext)
{
    ASSERT_EQ(cmmod_init(), 0);
    dev_if_t d = dev("self");
    ASSERT_EQ(__gw_lc_bind_device(&d, many(2).c_str()), 0);
    manual_clock();
    TearDown();
    ASSERT_NO_FATAL_FAILURE(SetUp());
    manual_clock();
    ASSERT_NO_FATAL_FAILURE(timer_step(DEV_DELETE_DELAY_MS + DEV_DELETE_POSTPONE_MS));
    EXPECT_LT(LogCapture::find("dev delete"), 0) << "a timer of the case before fired in this one";
}

TEST_F(DevTableTest, UnbindArmsTheDeleteTimerInCmmod)
{
    ASSERT_EQ(cmmod_init(), 0);
    dev_if_t d = dev("self");
    ASSERT_EQ(__gw_lc_bind_device(&d, many(2).c_str()), 0);
    manual_clock();
    ASSERT_EQ(gw_lc_unbind_device("self"), 0);
    ASSERT_NE(get_gw_cntl()->dev_del_tm, nullptr);
    // Freed 2 s of board time later, in the cmmod thread; not before.
    ASSERT_NO_FATAL_FAILURE(timer_step(1500));
    EXPECT_LT(LogCapture::find("dev delete"), 0);
    EXPECT_NE(get_gw_cntl()->dev_list, nullptr);
    ASSERT_NO_FATAL_FAILURE(timer_step(500));
    EXPECT_GE(LogCapture::find("dev delete <<--"), 0);
    EXPECT_EQ(get_gw_cntl()->dev_list, nullptr);
}

}  // namespace
