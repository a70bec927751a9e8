// Log sequences: the ring, the freeze on the first error, the repeat counter, the text form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_doubles.h"
#include "log_seq.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_time.h"

namespace {

constexpr uint32_t MAY_13_17_19_50 = 1778692790;  // 2026-05-13 17:19:50 UTC

// One call of the error callback: the time and the repeat count it was given.
struct err_call {
    uint32_t t;
    uint8_t erc;
};
// Needs no lock: the callback runs inside insert_log_seq_error, on the test's own thread.
std::vector<err_call> g_calls;
void on_err(log_seq *, uint32_t t, uint8_t erc) { g_calls.push_back({t, erc}); }

// Runs each test at a fixed time, so that texts with a date can be compared exactly, and owns the
// sequences it makes.
class LogSeqTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        // The clock has to stand still before the time is set, or the seconds in the expected
        // texts could move on.
        manual_clock();
        LogCapture::start();
        uni_time_setup();
        uni_time_sync_secs(MAY_13_17_19_50, 1);
        g_calls.clear();
    }
    void TearDown() override
    {
        for (log_seq *s : made_)
            release_log_seq(s);
        BoardTest::TearDown();
    }
    // The fixture keeps the pointer and releases it in TearDown, so tests must not release it
    // themselves.
    log_seq *make(const char *name)
    {
        log_seq *s = nullptr;
        EXPECT_EQ(create_log_seq(name, on_err, &s), 0);
        made_.push_back(s);
        return s;
    }
    // Copies the text and frees the buffer, so callers own nothing. "(none)" stands for a refusal,
    // which is what a sequence that is not frozen gives.
    static std::string text(log_seq *s)
    {
        char *t = nullptr;
        if (make_log_seq_string(s, &t) != 0)
            return "(none)";
        std::string r = t;
        Free(t);
        return r;
    }
    std::vector<log_seq *> made_;
};

TEST_F(LogSeqTest, FrozenTextCountsRepeatsOfTheSameError)
{
    log_seq *s = make("timer");
    log_seq_step_t a = log_seq_step_int(1, 200);
    log_seq_step_t e = log_seq_step_str(3, "timeout");
    ASSERT_EQ(insert_log_seq_normal(s, &a), 0);
    ASSERT_EQ(insert_log_seq_error(s, &e), 0);
    EXPECT_EQ(text(s), "timer | 30.01 | 05-13 17:19:50 | erc:0 | [1:200 | 3:timeout]");

    // Frozen: nothing more gets in until reset.
    log_seq_step_t b = log_seq_step_int(2, 1);
    EXPECT_EQ(insert_log_seq_normal(s, &b), OPRT_LOG_SEQ_FROZEN);
    EXPECT_EQ(insert_log_seq_error(s, &b), OPRT_LOG_SEQ_FROZEN);
    // A step like the newest one only refreshes its value, frozen or not.
    log_seq_step_t late = log_seq_step_str(3, "late");
    EXPECT_EQ(insert_log_seq_normal(s, &late), 0);
    EXPECT_EQ(text(s), "timer | 30.01 | 05-13 17:19:50 | erc:0 | [1:200 | 3:late]");

    // The reset empties the ring but keeps the last error for comparison. That is "timeout" as it
    // was inserted, not the refreshed "late": the same error again gives erc:1.
    ASSERT_EQ(reset_log_seq(s), 0);
    EXPECT_EQ(text(s), "(none)");  // running again: no text
    ASSERT_EQ(insert_log_seq_normal(s, &a), 0);
    ASSERT_EQ(insert_log_seq_error(s, &e), 0);
    EXPECT_EQ(text(s), "timer | 30.01 | 05-13 17:19:50 | erc:1 | [1:200 | 3:timeout]");

    // Another error after a reset starts the count again.
    reset_log_seq(s);
    log_seq_step_t e2 = log_seq_step_str(3, "refused");
    // The id and type are as before and just the value differs, which already makes it another
    // error, so its count is 0.
    ASSERT_EQ(insert_log_seq_error(s, &e2), 0);
    // Three errors were accepted. The insert refused while frozen and the refresh to "late" made
    // no call.
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].erc, 0);
    EXPECT_EQ(g_calls[1].erc, 1);
    EXPECT_EQ(g_calls[2].erc, 0);
    EXPECT_EQ(g_calls[0].t, MAY_13_17_19_50);
}

TEST_F(LogSeqTest, RingKeepsTheLastTenEndingWithTheError)
{
    log_seq *s = make("p2p_mod");
    // Eleven steps and the error make twelve entries for ten places, so ids 1 and 2 fall out. The
    // ids all differ, as equal neighbours would share an entry.
    for (uint8_t id = 1; id <= 11; id++) {
        log_seq_step_t st = log_seq_step_none(id);
        ASSERT_EQ(insert_log_seq_normal(s, &st), 0);
    }
    log_seq_step_t e = log_seq_step_hex(20, 0xbeef);
    ASSERT_EQ(insert_log_seq_error(s, &e), 0);
    std::string t = text(s);
    EXPECT_NE(t.find("[3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | 20:0xbeef]"), std::string::npos) << t;
}

TEST_F(LogSeqTest, RepeatedStepIdAndTypeShareOneEntry)
{
    log_seq *s = make("http");
    log_seq_step_t a1 = log_seq_step_int(5, 1), a2 = log_seq_step_int(5, 2), a3 = log_seq_step_hex(5, 3);
    insert_log_seq_normal(s, &a1);
    insert_log_seq_normal(s, &a2);  // same id and type: replaces the value
    insert_log_seq_normal(s, &a3);  // same id, other type: a new entry
    // Ten seconds after 17:19:50 is 17:20:00, so the carry into the minutes is checked too.
    log_seq_step_t e = log_seq_step_time(9, MAY_13_17_19_50 + 10);
    insert_log_seq_error(s, &e);
    EXPECT_NE(text(s).find("[5:2 | 5:0x3 | 9:05-13 17:20:00]"), std::string::npos) << text(s);
}

TEST_F(LogSeqTest, ConfigSequencesCarryNoTimeNorCount)
{
    // The name alone selects the short form: these sequences are made and filled like the others.
    for (const char *name : {"ap_cfg", "smt_cfg"}) {
        log_seq *s = make(name);
        log_seq_step_t e = log_seq_step_int(7, -3);
        insert_log_seq_error(s, &e);
        EXPECT_EQ(text(s), std::string(name) + " | 30.01 | [7:-3]");
    }
}

TEST_F(LogSeqTest, LongTextIsCutInsideItsBuffer)
{
    log_seq *s = make("fifteen_chars_x");
    // Nine steps and the error fill the ring. Uncut, the text would have 310 characters: 51 for
    // the head with its 15-character name, 259 for the bracketed steps.
    for (uint8_t id = 100; id < 109; id++) {
        log_seq_step_t st = log_seq_step_str(id, "abcdefghijklmnopqrstuvwxyz");  // cut to 19
        insert_log_seq_normal(s, &st);
    }
    log_seq_step_t e = log_seq_step_str(200, "0123456789012345678");
    insert_log_seq_error(s, &e);
    std::string t = text(s);
    // The cut text uses the whole buffer except the place of its terminator.
    EXPECT_EQ(t.size(), size_t(LOG_SEQ_TEXT_SIZE - 1));
    EXPECT_NE(t.find("100:abcdefghijklmnopqrs |"), std::string::npos);
}

TEST_F(LogSeqTest, ArgumentsAreChecked)
{
    log_seq *s = nullptr;
    // This name has 16 characters; 15 is the longest accepted, as the test above uses. Renaming
    // keeps the same limit.
    EXPECT_EQ(create_log_seq("sixteen_chars_xx", on_err, &s), OPRT_INVALID_PARM);
    EXPECT_EQ(create_log_seq(nullptr, on_err, &s), OPRT_INVALID_PARM);
    log_seq *ok = make("def");
    EXPECT_EQ(change_log_seq_name(ok, "sixteen_chars_xx"), OPRT_INVALID_PARM);
    EXPECT_EQ(change_log_seq_name(ok, "notify"), 0);
    EXPECT_STREQ(ok->name, "notify");
    char *t = nullptr;
    // A running sequence has no text, and the pointer stays null, so there is nothing to free.
    EXPECT_EQ(make_log_seq_string(ok, &t), OPRT_LOG_SEQ_NOT_FROZEN);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(insert_log_seq_normal(ok, nullptr), OPRT_INVALID_PARM);
}

}  // namespace
