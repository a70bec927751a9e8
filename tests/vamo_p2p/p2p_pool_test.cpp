// Slab, message buffers and their budgets, fixed-block memory pools.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vamo_p2p/mbuf.h"
#include "vamo_p2p/p2p_alloc.h"
#include "vamo_p2p/slab.h"
#include "vamo_p2p/vamo_pool.h"

namespace {

// Checks the library's memory layers through their public calls and counters. The slab hands out
// fixed-size slots from pages, and the message buffer pools draw on one slab while each keeps a
// byte budget and a queue of its own. The fixed-block pool and the counted strings stand apart
// from these. Whatever a test takes, it gives back before destroying the owner: buffers first,
// then their pool, then the slab. Refused requests are checked beside granted ones, and a refusal
// must leave the counters as they were.
TEST(Slab, SessionGeometryAndPageGrowth)
{
    slab_t *s = slab_create(1600, 100);
    ASSERT_NE(s, nullptr);
    // Each slot is 8 bytes larger than the object. 101 slots take 162408 of the 163840 bytes, and
    // a 102nd would need 164016, so one more object fits than the 100 asked for.
    EXPECT_EQ(s->slot_size, 1608u);
    EXPECT_EQ(s->page_size, 163840u);
    EXPECT_EQ(s->objs_per_page, 101u);
    EXPECT_EQ(s->created, 0u);
    std::vector<void *> objs;
    for (int i = 0; i < 101; i++)
        objs.push_back(slab_alloc(s));
    EXPECT_EQ(s->created, 101u);
    EXPECT_TRUE(p2p_q_empty(&s->pages));  // a full page is on no list
    objs.push_back(slab_alloc(s));        // the 102nd adds a page
    EXPECT_EQ(s->created, 202u);
    EXPECT_EQ(s->in_use, 102u);
    // Objects never overlap.
    for (size_t i = 0; i < objs.size(); i++)
        memset(objs[i], static_cast<int>(i), 1600);
    // All objects are filled before any is checked, so an overlap would show as a later object's
    // number in an earlier one's last byte. With 102 objects the numbers fit a byte without
    // repeating.
    for (size_t i = 0; i < objs.size(); i++)
        EXPECT_EQ(static_cast<uint8_t *>(objs[i])[1599], static_cast<uint8_t>(i));

    // Freeing one object of the full page puts that page back; its slot is reused next.
    void *freed = objs[50];
    slab_free(freed);
    EXPECT_EQ(slab_alloc(s), freed);
    // The slot is in use again, so it must stay in the list for the loop below to free it exactly
    // once.
    objs[50] = freed;
    for (void *o : objs)
        slab_free(o);
    EXPECT_EQ(s->in_use, 0u);
    slab_destroy(s);
}

// One slab serves all pools of a test. Each test must free its buffers and destroy its pools
// before TearDown destroys the slab under them.
class Mbuf : public ::testing::Test {
protected:
    void SetUp() override { slab_ = slab_create(MBUF_OBJ_SIZE, 100); }
    void TearDown() override { slab_destroy(slab_); }
    slab_t *slab_ = nullptr;
};

TEST_F(Mbuf, BudgetAdmitsWhileBelowTheLimit)
{
    struct row {
        int32_t limit;
        int admitted;
    };
    // A buffer costs 1600 bytes whatever its length, and it is admitted while the use so far is
    // below the limit. With 16001, ten buffers use 16000, so an eleventh still gets in and use
    // ends at 17600, above the limit. A limit of 0 admits none.
    for (row r : {row{16000, 10}, row{16001, 11}, row{0, 0}}) {
        mbuf_pool_t *p = mbuf_pool_create(r.limit, slab_);
        std::vector<mbuf_t *> got;
        while (mbuf_t *m = mbuf_alloc(p, 200, 92)) {
            got.push_back(m);
            // Ends the loop if the budget never refuses.
            ASSERT_LT(got.size(), 100u);
        }
        EXPECT_EQ(static_cast<int>(got.size()), r.admitted) << r.limit;
        // Unaccounted buffers ignore the budget and do not touch it.
        mbuf_t *u = mbuf_alloc_unaccounted(p, 200, 92);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(p->used, r.admitted * MBUF_OBJ_SIZE);
        mbuf_free(u);
        for (mbuf_t *m : got)
            mbuf_free(m);
        EXPECT_EQ(mbuf_pool_space(p), r.limit);
        mbuf_pool_destroy(p);
    }
}

TEST_F(Mbuf, OveruseCountsBuffersBeyondTwoHundred)
{
    // The budget has room for 1000 buffers, so only the overuse count reacts to the 202 taken
    // here.
    mbuf_pool_t *p = mbuf_pool_create(1000 * MBUF_OBJ_SIZE, slab_);
    std::vector<mbuf_t *> got;
    for (int i = 0; i < 200; i++)
        got.push_back(mbuf_alloc(p, 10, 0));
    EXPECT_EQ(mbuf_pool_overuse(p), 0);
    got.push_back(mbuf_alloc(p, 10, 0));
    got.push_back(mbuf_alloc(p, 10, 0));
    EXPECT_EQ(mbuf_pool_overuse(p), 2 * MBUF_OBJ_SIZE);
    for (mbuf_t *m : got)
        mbuf_free(m);
    mbuf_pool_destroy(p);
}

TEST_F(Mbuf, DataWindowGrowsAndShrinksInPlace)
{
    mbuf_pool_t *p = mbuf_pool_create(16000, slab_);
    // A headroom larger than the requested size is refused, as is a size larger than the buffer's
    // area.
    EXPECT_EQ(mbuf_alloc(p, 50, 92), nullptr);
    EXPECT_EQ(mbuf_alloc(p, MBUF_AREA_SIZE + 1, 0), nullptr);
    mbuf_t *m = mbuf_alloc(p, 200, 92);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mbuf_headroom(m), 92);
    EXPECT_EQ(m->len, 108);
    uint8_t *data = m->data;
    struct row {
        const char *op;
        uint8_t *(*fn)(mbuf_t *, int);
        int n;
        bool ok;
        int len_after;
    };
    // The rows run in order on one buffer, each starting from the length the row before left. A
    // refused step returns null and changes nothing: 108 + 92 = 200, 200 - 50 = 150, 150 - 30 =
    // 120, 120 + 10 = 130.
    const row rows[] = {
        {"prepend over headroom", mbuf_prepend, 93, false, 108},
        {"prepend all headroom", mbuf_prepend, 92, true, 200},
        {"adj too much", mbuf_adj, 201, false, 200},
        {"adj", mbuf_adj, 50, true, 150},
        {"trim too much", mbuf_trim, 151, false, 150},
        {"trim", mbuf_trim, 30, true, 120},
        {"append past the area", mbuf_append, MBUF_AREA_SIZE, false, 120},
        {"append", mbuf_append, 10, true, 130},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.fn(m, r.n) != nullptr, r.ok) << r.op;
        EXPECT_EQ(m->len, r.len_after) << r.op;
    }
    // Only prepend and adj move the start; trim and append move the end.
    EXPECT_EQ(m->data, data - 92 + 50);
    mbuf_free(m);
    mbuf_pool_destroy(p);
}

TEST_F(Mbuf, PoolQueueReadsPartlyThenWholeAndRefusesAfterClose)
{
    mbuf_pool_t *p = mbuf_pool_create(16000, slab_);
    const char text[] = "0123456789";
    mbuf_t *m = mbuf_alloc_copy(p, 10, 0, 0, text, 10);
    ASSERT_NE(m, nullptr);
    // The copy is checked against what follows the headroom, the reserve only shortens the window.
    mbuf_t *short_window = mbuf_alloc_copy(p, 10, 0, 1, text, 10);
    ASSERT_NE(short_window, nullptr);
    EXPECT_EQ(short_window->len, 9);
    // Reads 10 bytes although the window holds 9: the last byte was copied too and lies just past
    // the window.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(short_window->data), 10), text);
    mbuf_free(short_window);
    EXPECT_EQ(mbuf_alloc_copy(p, 10, 0, 0, text, 11), nullptr);
    EXPECT_EQ(mbuf_pool_put(p, m), 0);
    EXPECT_EQ(mbuf_pool_in_bytes(p), 10u);
    char out[16] = {};
    // A partial read leaves the rest of the buffer queued, so the next read goes on at "4" and
    // returns 6 bytes although 16 are asked for.
    EXPECT_EQ(mbuf_pool_read(p, out, 4), 4);
    EXPECT_EQ(std::string(out, 4), "0123");
    EXPECT_EQ(mbuf_pool_is_drained(p), 0);
    EXPECT_EQ(mbuf_pool_read(p, out, 16), 6);
    EXPECT_EQ(std::string(out, 6), "456789");
    EXPECT_EQ(mbuf_pool_out_bytes(p), 10u);
    EXPECT_EQ(mbuf_pool_space(p), 16000);  // the whole read gave the buffer back
    // An empty open pool reads 0, while a closed one reads -1 further down.
    EXPECT_EQ(mbuf_pool_read(p, out, 16), 0);
    EXPECT_EQ(mbuf_pool_is_drained(p), 1);

    mbuf_t *q = mbuf_alloc(p, 10, 0);
    EXPECT_EQ(mbuf_pool_put(p, q), 0);
    EXPECT_EQ(mbuf_pool_get(p), q);
    mbuf_pool_close(p);
    EXPECT_EQ(mbuf_pool_is_closed(p), -1);
    // A refused put leaves the buffer with the caller, which is why q is still freed below.
    EXPECT_EQ(mbuf_pool_put(p, q), -1);
    EXPECT_EQ(mbuf_pool_get(p), nullptr);
    EXPECT_EQ(mbuf_pool_read(p, out, 16), -1);
    mbuf_t *r = mbuf_alloc(p, 10, 0);  // allocation still works on a closed pool
    EXPECT_NE(r, nullptr);
    mbuf_free(r);
    mbuf_free(q);
    mbuf_pool_destroy(p);
    EXPECT_EQ(slab_->in_use, 0u);
}

TEST(MemoryPool, HandsOutBlocksUntilEmptyAndTakesThemBack)
{
    EXPECT_EQ(vamo_p2p_memory_pool_allocate(nullptr), nullptr);
    EXPECT_EQ(vamo_p2p_memory_pool_free_count(nullptr), 0u);
    vamo_p2p_memory_pool *pool = vamo_p2p_memory_pool_create(3, 100);
    ASSERT_NE(pool, nullptr);
    void *a = vamo_p2p_memory_pool_allocate(pool);
    void *b = vamo_p2p_memory_pool_allocate(pool);
    void *c = vamo_p2p_memory_pool_allocate(pool);
    EXPECT_EQ(vamo_p2p_memory_pool_allocate(pool), nullptr);
    EXPECT_EQ(vamo_p2p_memory_pool_free_count(pool), 0u);
    EXPECT_LT(static_cast<char *>(a), static_cast<char *>(b));  // address order
    // The size is found from the block pointer alone, without the pool.
    EXPECT_EQ(vamo_p2p_memory_pool_block_size(a), 100u);
    memset(a, 0xff, 100);  // a block may be written in full
    memset(b, 0xff, 100);
    vamo_p2p_memory_pool_free(b);
    vamo_p2p_memory_pool_free(nullptr);
    EXPECT_EQ(vamo_p2p_memory_pool_free_count(pool), 1u);
    // The block just freed is the only free one, so it must come back.
    EXPECT_EQ(vamo_p2p_memory_pool_allocate(pool), b);
    for (void *x : {a, b, c})
        vamo_p2p_memory_pool_free(x);
    EXPECT_EQ(vamo_p2p_memory_pool_free_count(pool), 3u);
    // Every block has to be back by now, since destroying a pool with blocks in use aborts.
    vamo_p2p_memory_pool_destroy(pool);
    vamo_p2p_memory_pool_destroy(nullptr);
}

TEST(MemoryPoolDeathTest, OverwrittenGuardOrBlocksInUseStopTheProcess)
{
    // This style runs the death test's child by starting the test binary afresh, so the child does
    // not inherit the state of other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            vamo_p2p_memory_pool *pool = vamo_p2p_memory_pool_create(2, 64);
            void *a = vamo_p2p_memory_pool_allocate(pool);
            // An underrun from the block before reaches the suffix, then the prefix guard.
            memset(static_cast<char *>(a) - 8, 0, 8);
            vamo_p2p_memory_pool_free(a);
        },
        "0x12345678");
    // The pattern is the text of a failed assert with its brackets and stars escaped, so it
    // depends on the exact spelling of the asserted expression and on asserts being compiled in.
    EXPECT_DEATH(
        {
            vamo_p2p_memory_pool *pool = vamo_p2p_memory_pool_create(2, 64);
            vamo_p2p_memory_pool_allocate(pool);
            vamo_p2p_memory_pool_destroy(pool);
        },
        "Assertion `\\(\\(const QUEUE \\*\\) \\(&pool->used_list\\) == \\(const QUEUE \\*\\) "
        "\\(\\*\\(QUEUE \\*\\*\\) &\\(\\(\\*\\(&pool->used_list\\)\\)\\[0\\]\\)\\)\\)' failed");
}

TEST(CountedString, CopiesTerminatesAndCompares)
{
    p2p_str a, b, e;
    ASSERT_EQ(p2p_strdup(&a, "hello", 5), 0);
    EXPECT_STREQ(a.ptr, "hello");
    EXPECT_EQ(a.len, 5u);
    // A length of 0 succeeds with a null pointer, whatever the source holds.
    ASSERT_EQ(p2p_strdup(&e, "x", 0), 0);
    EXPECT_EQ(e.ptr, nullptr);
    ASSERT_EQ(p2p_strdup(&b, "help", 4), 0);
    // The 1 means "different" and gives no order: "hello" sorts before "help".
    EXPECT_EQ(p2p_strcmp(&a, &b), 1);
    EXPECT_EQ(p2p_strcmp(&a, &a), 0);
    p2p_free_if(a.ptr, a.len);
    p2p_free_if(b.ptr, b.len);
    p2p_free_if(e.ptr, e.len);
    auto *z = static_cast<uint8_t *>(p2p_zalloc(64));
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(z[i], 0);
    free(z);
}

}  // namespace
