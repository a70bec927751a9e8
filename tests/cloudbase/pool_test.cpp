// Block pool and string utilities.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_string.h"

namespace {

std::string g_dump;
void capture_raw(const char *text)
{
    g_dump += text;
}

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(uni_log_init(LOG_LEVEL_DEBUG, UNI_LOG_DEFAULT_BUF_SIZE, uni_log_output), OPRT_OK);
        ASSERT_EQ(mem_pool_init_default(), OPRT_OK);
    }
    void TearDown() override { mem_pool_release(); }

    // Takes every block of sizes up to 256 bytes, so the pool is exhausted.
    std::vector<void *> exhaust()
    {
        std::vector<void *> all;
        for (const auto &row : mem_pool_default_cfg)
            for (uint32_t i = 0; i < row.blk_num; i++)
                all.push_back(mem_pool_alloc(int(row.blk_size), nullptr));
        return all;
    }
};

struct range_t {
    uintptr_t begin, end;
    int blk_size, nblks, nfree;
};

// The listed partitions as the pool's dump shows them.
std::vector<range_t> partitions()
{
    g_dump.clear();
    uni_log_add_output("dump", capture_raw);
    mem_pool_dump();
    uni_log_del_output("dump");
    std::vector<range_t> out;
    size_t at = 0;
    while ((at = g_dump.find("begin:", at)) != std::string::npos) {
        void *b, *e;
        int sz = 0, nb = 0, nf = 0;
        sscanf(g_dump.c_str() + at, "begin:%p\r\nend:%p\r\npMemFreeList:%*p\r\nmemBlkSize:%d\r\nmemNBlks:%d\r\nmemNFree:%d",
               &b, &e, &sz, &nb, &nf);
        out.push_back({reinterpret_cast<uintptr_t>(b), reinterpret_cast<uintptr_t>(e), sz, nb, nf});
        at++;
    }
    return out;
}

// The block size of the partition holding p; 0 for heap memory.
int block_class(void *p)
{
    auto a = reinterpret_cast<uintptr_t>(p);
    for (const range_t &r : partitions())
        if (a >= r.begin && a <= r.end)
            return r.blk_size;
    return 0;
}

}  // namespace

TEST_F(PoolTest, SizesPickTheFirstPartitionThatFits)
{
    struct {
        int size;
        int cls;  // 0: heap
    } rows[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}, {64, 64}, {65, 256}, {256, 256}, {257, 0}, {4096, 0}};
    for (const auto &r : rows) {
        void *p = Malloc(r.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(block_class(p), r.cls) << "size " << r.size;
        Free(p);
    }
}

TEST_F(PoolTest, ExhaustionFallsToLargerPartitionsThenHeap)
{
    std::vector<void *> small;
    for (int i = 0; i < 64; i++)
        small.push_back(Malloc(10));
    std::set<void *> distinct(small.begin(), small.end());
    EXPECT_EQ(distinct.size(), 64u);
    void *p = Malloc(10);  // the 16-byte partition is empty: a 32-byte block
    EXPECT_EQ(block_class(p), 32);
    Free(p);
    for (void *q : small)
        Free(q);

    std::vector<void *> all = exhaust();
    for (void *q : all)
        ASSERT_NE(q, nullptr);
    int st = 0;
    EXPECT_EQ(mem_pool_alloc(1, &st), nullptr);
    EXPECT_EQ(st, OPRT_MEM_PART_NOT_FOUND);
    void *heap = Malloc(8);  // every partition empty: the heap serves
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(mem_pool_free(heap), OPRT_MEM_PART_NOT_FOUND);
    memset(heap, 0xAB, 8);  // real heap memory (ASan watches it)
    Free(heap);
    for (void *q : all)
        Free(q);
}

TEST_F(PoolTest, PointerInsideAPartitionNeverReachesTheHeap)
{
    // A block freed twice into a full partition is ignored (under ASan a heap free of it
    // would be reported at once).
    void *p = Malloc(16);
    Free(p);
    Free(p);
    EXPECT_EQ(mem_pool_free(p), OPRT_MEM_PART_FULL);

    // The middle of a block goes on the free list as it is.
    auto *b = static_cast<uint8_t *>(Malloc(64));
    Free(b + 8);
    EXPECT_EQ(Malloc(64), b + 8);
    Free(b + 8);
}

TEST(PoolLifecycle, HeapBlocksFromBeforeThePoolGoBackToTheHeap)
{
    void *early = Malloc(16);  // no pool: heap
    ASSERT_NE(early, nullptr);
    ASSERT_EQ(mem_pool_init_default(), OPRT_OK);
    Free(early);  // no partition holds it: SysFree (ASan reports a wrong free)
    Free(nullptr);
    mem_pool_release();
    void *late = Malloc(16);
    Free(late);
}

TEST(PoolLifecycle, PartitionsAndErrors)
{
    MEM_PARTITION_S *part = nullptr;
    EXPECT_EQ(mem_part_create(1, 16, &part), OPRT_INVALID_PARM);
    EXPECT_EQ(mem_part_create(4, 3, &part), OPRT_INVALID_PARM);
    // A free block's first word holds a pointer: a block smaller than one would be overrun.
    EXPECT_EQ(mem_part_create(4, uint32_t(sizeof(void *) - 1), &part), OPRT_INVALID_PARM);
    EXPECT_EQ(mem_part_create(4, 16, nullptr), OPRT_INVALID_PARM);  // listed, but no pool
    ASSERT_EQ(mem_part_create(3, 24, &part), OPRT_OK);
    EXPECT_EQ(part->memNFree, 3u);
    EXPECT_EQ(static_cast<uint8_t *>(part->end) - static_cast<uint8_t *>(part->begin), 3 * 24 - 1);
    int st;
    void *a = mem_part_take(part, &st);
    void *b = mem_part_take(part, &st);
    void *c = mem_part_take(part, &st);
    EXPECT_EQ(st, OPRT_OK);
    EXPECT_LT(a, b);  // chained in ascending address order
    EXPECT_LT(b, c);
    EXPECT_EQ(mem_part_take(part, &st), nullptr);
    EXPECT_EQ(st, OPRT_MEM_PART_EMPTY);
    EXPECT_EQ(mem_part_put(part, a), OPRT_OK);
    EXPECT_EQ(mem_part_put(part, b), OPRT_OK);
    EXPECT_EQ(mem_part_put_locked(part, c), OPRT_OK);
    EXPECT_EQ(mem_part_put(part, c), OPRT_MEM_PART_FULL);
    EXPECT_EQ(mem_part_delete(part), OPRT_OK);
    EXPECT_EQ(mem_part_delete(nullptr), OPRT_INVALID_PARM);

    EXPECT_EQ(mem_pool_alloc(8, &st), nullptr);
    EXPECT_EQ(st, OPRT_INVALID_PARM);
    EXPECT_EQ(mem_pool_free(&st), OPRT_INVALID_PARM);

    MEM_PART_CFG_S bad[] = {{16, 4}, {2, 4}};
    EXPECT_EQ(mem_pool_create(bad, 2), OPRT_INVALID_PARM);  // the whole pool is released again
    EXPECT_EQ(mem_pool_alloc(8, &st), nullptr);
    EXPECT_EQ(st, OPRT_INVALID_PARM);

    // No rows: the manager alone, with nothing to serve from; rows are added later.
    EXPECT_EQ(mem_pool_create(bad, 0), OPRT_OK);
    EXPECT_EQ(mem_pool_alloc(8, &st), nullptr);
    EXPECT_EQ(st, OPRT_MEM_PART_NOT_FOUND);
    EXPECT_EQ(mem_pool_create(bad, 1), OPRT_OK);
    void *blk = mem_pool_alloc(8, &st);
    EXPECT_EQ(st, OPRT_OK);
    EXPECT_EQ(mem_pool_free(blk), OPRT_OK);
    mem_pool_release();
}

// A block that is not the partition's own is refused with -2 and leaves its free list as it was:
// taken in, it would be handed out as the partition's memory while its owner still uses it.
TEST(PoolLifecycle, ForeignBlockIsRefusedByThePartition)
{
    MEM_PARTITION_S *part = nullptr, *other = nullptr;
    ASSERT_EQ(mem_part_create(2, 16, &part), OPRT_OK);
    ASSERT_EQ(mem_part_create(2, 16, &other), OPRT_OK);
    int st;
    void *own = mem_part_take(part, &st);
    void *theirs = mem_part_take(other, &st);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(theirs, nullptr);
    alignas(void *) uint8_t outside[16] = {};
    using put_fn = int (*)(MEM_PARTITION_S *, void *);
    const struct {
        const char *what;
        put_fn put;
        void *blk;
    } cases[] = {
        {"another partition's block", mem_part_put, theirs},
        {"another partition's block, locked", mem_part_put_locked, theirs},
        {"memory of no partition", mem_part_put, outside},
        {"memory of no partition, locked", mem_part_put_locked, outside},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.put(part, c.blk), OPRT_INVALID_PARM);
        EXPECT_EQ(part->memNFree, 1u);
    }
    // Only its own blocks come out of it, and its own goes back.
    void *next = mem_part_take(part, &st);
    EXPECT_EQ(st, OPRT_OK);
    EXPECT_TRUE(next >= part->begin && next <= part->end);
    EXPECT_EQ(mem_part_take(part, &st), nullptr);
    EXPECT_EQ(mem_part_put(part, own), OPRT_OK);
    EXPECT_EQ(mem_part_put(part, next), OPRT_OK);
    EXPECT_EQ(mem_part_put(other, theirs), OPRT_OK);
    EXPECT_EQ(mem_part_delete(part), OPRT_OK);
    EXPECT_EQ(mem_part_delete(other), OPRT_OK);
}

// An allocation the heap cannot serve: NULL and one line at level Err.
TEST_F(PoolTest, ExhaustedHeapGivesNothingAndSaysSo)
{
    g_dump.clear();
    ASSERT_EQ(uni_log_add_output(UNI_LOG_DEF_OUTPUT, capture_raw), OPRT_OK);
    mem_pool_set_fail_hook([](int size) { return size == 300; });
    EXPECT_EQ(Malloc(300), nullptr);
    mem_pool_set_fail_hook(nullptr);
    uni_log_add_output(UNI_LOG_DEF_OUTPUT, uni_log_output);
    EXPECT_NE(g_dump.find(" VAMO Err][mem_pool.cpp:"), std::string::npos) << g_dump;
    EXPECT_NE(g_dump.find("] SysMalloc failed size:0x12c\r\n"), std::string::npos) << g_dump;
}

TEST_F(PoolTest, DumpListsEveryPartition)
{
    std::vector<range_t> before = partitions();
    void *p = Malloc(40);
    std::vector<range_t> after = partitions();
    Free(p);
    ASSERT_EQ(after.size(), 4u);
    for (size_t i = 0; i < after.size(); i++) {
        EXPECT_EQ(after[i].blk_size, int(mem_pool_default_cfg[i].blk_size));
        EXPECT_EQ(after[i].nblks, int(mem_pool_default_cfg[i].blk_num));
        EXPECT_EQ(after[i].end - after[i].begin + 1, uintptr_t(after[i].blk_size) * uintptr_t(after[i].nblks));
        EXPECT_EQ(before[i].nfree - after[i].nfree, after[i].blk_size == 64 ? 1 : 0) << i;
    }
    EXPECT_EQ(g_dump.substr(0, 29), "mem partition index:0\r\nbegin:");
    EXPECT_NE(g_dump.find("mem partition index:3\r\nbegin:"), std::string::npos);
    EXPECT_EQ(g_dump.substr(g_dump.size() - 37), "***********************************\r\n");
}

TEST(StringUtil, Table)
{
    char *d = str_dup("abc");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "abc");
    Free(d);
    EXPECT_EQ(str_dup(nullptr), nullptr);

    EXPECT_EQ(str_compare("\x80", "A"), 1);
    EXPECT_EQ(str_compare("abc", "abd"), -1);
    EXPECT_EQ(str_compare("abc", "abc"), 0);

    struct {
        const char *a, *b;
        unsigned n;
        int want;  // sign only
    } ncase[] = {{"Topic/A", "topic/a", 7, 0}, {"abc", "abd", 3, -1}, {"abc", "abd", 2, 0},
                 {"ab", "ab", 5, -1},          {"x", "y", 0, -1},     {"x", "X", 0, 0},
                 {"a/b/c", "a/b/cd", 5, 0}};
    for (const auto &r : ncase) {
        std::string a(r.a), b(r.b);  // distinct buffers: the same pointer compares equal at once
        int got = str_ncase_compare(a.c_str(), b.c_str(), r.n);
        EXPECT_EQ((got > 0) - (got < 0), r.want) << r.a << " " << r.b << " " << r.n;
    }
    const char *same = "same";
    EXPECT_EQ(str_ncase_compare(same, same, 100), 0);

    char hex[8];
    uint8_t two[] = {0x0A, 0xFF};
    EXPECT_STREQ(bytes_to_hex_upper(hex, two, 2), "0AFF");
    hex[0] = 'x';
    EXPECT_STREQ(bytes_to_hex_upper(hex, two, 0), "");

    uint8_t out[2] = {0x55, 0x55};
    hex_to_bytes(out, "A1b", 3);
    EXPECT_EQ(out[0], 0xA1);
    EXPECT_EQ(out[1], 0x55);
    hex_to_bytes(out, "zz", 2);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(hex_char_value('f'), 15);
    EXPECT_EQ(hex_char_value('G'), 0);

    struct {
        const char *s;
        int skip;
        char c;
        int want;
    } rfind[] = {{"a/b/c", 0, '/', 3}, {"a/b/c", 2, '/', 1}, {"a/b/c", 5, '/', -1},
                 {"a/b/c", 0, 'x', -2}, {nullptr, 0, '/', -1},
                 {"a/b/c", -3, '/', -1}};  // a negative skip would start past the text's end
    for (const auto &r : rfind)
        EXPECT_EQ(str_rfind_char(r.s, r.skip, r.c), r.want);

    uint8_t sb[] = {3, 0x90, 1, 2};
    str_sort_bytes(1, sb, 4);
    EXPECT_EQ(std::vector<uint8_t>(sb, sb + 4), (std::vector<uint8_t>{1, 2, 3, 0x90}));
    str_sort_bytes(0, sb, 4);
    EXPECT_EQ(std::vector<uint8_t>(sb, sb + 4), (std::vector<uint8_t>{0x90, 3, 2, 1}));

    struct {
        const char *s;
        int want;
    } ver[] = {{"1.0.0", 1},         {"12.3", 1},         {"7", 1},          {".1", 0},
               {"1.", 0},            {"1..2", 0},         {"1.2.3.4.5.6.7", 0}, {"1.2.3.4.5.6", 1},
               {"123456789.1", 0},   {"12345678.1", 1},   {"1.a", 0},        {"", 0},
               {"1.2.3.4.5.6789012", 1}, {"1.2.3.4.5.678901234", 0}, {nullptr, 0}};
    for (const auto &r : ver)
        EXPECT_EQ(check_version_format(r.s), r.want) << (r.s ? r.s : "(null)");
}
