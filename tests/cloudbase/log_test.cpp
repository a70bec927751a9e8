// Log lines: prefix, levels, modules, cut lines, outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_time.h"

namespace {

// Drives the log through its public calls and compares the text that reaches the capture
// functions. The log, the clock settings and the captured text are shared by the whole process, so
// LogTest sets them anew for each test and releases the log afterwards. A stopped clock at a known
// time lets whole lines be compared, stamp included. The output functions run before the print
// call returns, so a test can look at the captured text straight away. The one test outside the
// fixture needs a process where neither the log nor the time has been set.
constexpr uint32_t T_2026_03_09_140507 = 1773065107;

// Guards the captured text while outputs run on several threads. The tests read it without the
// lock, once the logging calls have returned or their threads are joined.
std::mutex g_lock;
std::vector<std::string> g_lines;
std::string g_raw;

void capture(const char *line)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_lines.push_back(line);
}

// Joins everything into one string, so an empty g_raw means that this output received nothing.
void capture_raw(const char *text)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_raw += text;
}

class LogTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        // The clock then moves only when a test advances it, which keeps the stamps exact.
        manual_clock();
        // Drops a log that may still be set up, so the init below starts from none.
        uni_log_release();
        ASSERT_EQ(uni_log_init(UNI_LOG_DEFAULT_LEVEL, UNI_LOG_DEFAULT_BUF_SIZE, capture), OPRT_OK);
        ASSERT_EQ(uni_time_setup(), OPRT_OK);
        // Despite its name this call sets the zone: a later test passes +08:00 and the stamps
        // move.
        __get_time_zone("+00:00");
        uni_time_set_dst_table(nullptr, 0);
        uni_time_sync_secs(T_2026_03_09_140507 - 100, 1);  // always adopted: resets the reference
        uni_time_sync_secs(T_2026_03_09_140507, 1);
        // Gives the 42 milliseconds seen in the expected stamps.
        board_clock_advance_ms(42);
        // Drops whatever was logged during setup, so each test starts with no lines.
        g_lines.clear();
        g_raw.clear();
    }
    void TearDown() override
    {
        uni_log_release();
        BoardTest::TearDown();
    }
    std::string last()
    {
        // Calling back() on an empty vector is undefined, so no line at all reads as an empty
        // string.
        return g_lines.empty() ? std::string() : g_lines.back();
    }
};

}  // namespace

// Runs first, while the cloud has not set the clock: stamps count from 1 January 1970.
TEST(LogEarly, StampsStartAtTheEpochBeforeTheCloudSetsTheClock)
{
    // Holds only while no log has been set up, so it must come before the init below.
    ASSERT_EQ(uni_log_print(nullptr, LOG_LEVEL_ERR, "a.c", 1, "f", "x"), OPRT_INVALID_PARM);  // no log yet
    ASSERT_EQ(uni_time_setup(), OPRT_OK);
    ASSERT_EQ(uni_log_init(UNI_LOG_DEFAULT_LEVEL, UNI_LOG_DEFAULT_BUF_SIZE, capture), OPRT_OK);
    g_lines.clear();
    EXPECT_EQ(uni_log_print(nullptr, LOG_LEVEL_INFO, "early.c", 7, "f", "boot"), OPRT_OK);
    ASSERT_EQ(g_lines.size(), 1u);
    // The manual clock is not used here, so the comparison stops before the seconds, which may
    // vary.
    EXPECT_EQ(g_lines[0].substr(0, 13), "[01-01 00:00:");
    EXPECT_NE(g_lines[0].find(" VAMO Info][early.c:7] boot\r\n"), std::string::npos);
    uni_log_release();
}

TEST_F(LogTest, ExactLineWithAndWithoutMilliseconds)
{
    EXPECT_EQ(uni_log_print(nullptr, LOG_LEVEL_ERR, "/src/vamo/vamo_tls", 999, "vamo_tls_write",
                            "mbedtls_ssl_write returned %d", -80),
              OPRT_OK);
    // Only the last part of the path appears, and the function name is not printed at all.
    EXPECT_EQ(last(), "[03-09 14:05:07:42 VAMO Err][vamo_tls:999] mbedtls_ssl_write returned -80\r\n");
    ASSERT_EQ(uni_log_set_ms_stamp(0), OPRT_OK);
    uni_log_print(nullptr, LOG_LEVEL_ERR, "/src/vamo/vamo_tls", 999, "vamo_tls_write", "mbedtls_ssl_write returned %d", -80);
    // With milliseconds off, two dashes take the place of ":42".
    EXPECT_EQ(last(), "[03-09 14:05:07-- VAMO Err][vamo_tls:999] mbedtls_ssl_write returned -80\r\n");

    // Local time: zone offset and summer time move the stamp.
    uni_log_set_ms_stamp(1);
    __get_time_zone("+08:00");
    // Summer time runs from ten seconds before the current time to ten seconds after it. The stamp
    // moves from 14 to 23 hours: 8 for the zone and 1 for summer time.
    UNI_DST_S dst = {T_2026_03_09_140507 - 10, T_2026_03_09_140507 + 10};
    uni_time_set_dst_table(&dst, 1);
    uni_log_print(nullptr, LOG_LEVEL_WARN, "x.c", 1, "f", "tz");
    EXPECT_EQ(last(), "[03-09 23:05:07:42 VAMO Warn][x.c:1] tz\r\n");
    uni_time_set_dst_table(nullptr, 0);
    __get_time_zone("+00:00");
}

TEST_F(LogTest, LevelsModulesAndFileNames)
{
    // Levels outside the known range are errors, while a valid level above the threshold is only
    // filtered. A file name is cut after its last slash, and a backslash separates only when there
    // is no slash, so the mixed path keeps "c\d.c".
    struct {
        const char *module;
        int level;
        const char *file;
        int want;
        const char *text;  // expected substring of the line, or nullptr when nothing prints
    } rows[] = {
        {nullptr, 6, "a.c", OPRT_INVALID_PARM, nullptr},
        {nullptr, -1, "a.c", OPRT_INVALID_PARM, nullptr},
        {nullptr, LOG_LEVEL_TRACE, "a.c", OPRT_LOG_FILTERED, nullptr},
        {nullptr, LOG_LEVEL_DEBUG, "a.c", OPRT_OK, " VAMO Debug][a.c:5] m\r\n"},
        {nullptr, LOG_LEVEL_NOTICE, "a.c", OPRT_OK, " VAMO Notice][a.c:5] m\r\n"},
        {"mqtt", LOG_LEVEL_INFO, "a.c", OPRT_OK, " VAMO Info][a.c:5] m\r\n"},  // no entry: VAMO
        {nullptr, LOG_LEVEL_INFO, "C:\\src\\dir\\win.c", OPRT_OK, "][win.c:5] m\r\n"},
        {nullptr, LOG_LEVEL_INFO, "/a\\b/c\\d.c", OPRT_OK, "][c\\d.c:5] m\r\n"},
        {nullptr, LOG_LEVEL_INFO, nullptr, OPRT_OK, "][Null:5] m\r\n"},
    };
    for (const auto &r : rows) {
        // Cleared for each row, so a refused or filtered call shows as an empty list.
        g_lines.clear();
        EXPECT_EQ(uni_log_print(r.module, r.level, r.file, 5, "f", "m"), r.want) << r.level;
        if (r.text) {
            ASSERT_EQ(g_lines.size(), 1u);
            EXPECT_NE(last().find(r.text), std::string::npos) << last();
        } else {
            EXPECT_TRUE(g_lines.empty());
        }
    }

    // A module entry prints under its own name with its own level.
    ASSERT_EQ(uni_log_set_level(LOG_LEVEL_ERR), OPRT_OK);
    // The general level is now ERR, so this TRACE line can pass only through the module's own
    // level.
    ASSERT_EQ(uni_log_add_module_level("mqtt", LOG_LEVEL_TRACE), OPRT_OK);
    g_lines.clear();
    EXPECT_EQ(uni_log_print("mqtt", LOG_LEVEL_TRACE, "m.c", 2, "f", "ping"), OPRT_OK);
    EXPECT_NE(last().find(" mqtt Trace][m.c:2] ping\r\n"), std::string::npos);
    EXPECT_EQ(uni_log_print(nullptr, LOG_LEVEL_WARN, "m.c", 2, "f", "x"), OPRT_LOG_FILTERED);
    int lv = -1;
    EXPECT_EQ(uni_log_get_module_level("mqtt", &lv), OPRT_OK);
    EXPECT_EQ(lv, LOG_LEVEL_TRACE);
    EXPECT_EQ(uni_log_set_module_level("mqtt", LOG_LEVEL_ERR), OPRT_OK);
    // The module's level also restricts: WARN passed under TRACE but is filtered under ERR.
    EXPECT_EQ(uni_log_print("mqtt", LOG_LEVEL_WARN, "m.c", 2, "f", "x"), OPRT_LOG_FILTERED);
    EXPECT_EQ(uni_log_set_module_level("none", 1), OPRT_LOG_MODULE_NOT_FOUND);
    EXPECT_EQ(uni_log_get_module_level("none", &lv), OPRT_LOG_MODULE_NOT_FOUND);
    EXPECT_EQ(uni_log_add_module_level("mqtt", 6), OPRT_INVALID_PARM);
    EXPECT_EQ(uni_log_del_module_level("mqtt"), OPRT_OK);
    EXPECT_EQ(uni_log_del_module_level("mqtt"), OPRT_LOG_MODULE_NOT_FOUND);
    EXPECT_EQ(uni_log_set_level(6), OPRT_INVALID_PARM);
    EXPECT_EQ(uni_log_get_level(&lv), OPRT_OK);
    // The refused level 6 has left the earlier setting in force.
    EXPECT_EQ(lv, LOG_LEVEL_ERR);
}

TEST_F(LogTest, LinesAreCutAtTheBufferWithCrLf)
{
    const int S = UNI_LOG_DEFAULT_BUF_SIZE;
    uni_log_print(nullptr, LOG_LEVEL_ERR, "cut.c", 10, "f", "%s", "x");
    // The length holds for the loop below only because file name, line number, level and the
    // stopped clock stay the same.
    const size_t prefix = last().size() - 3;  // "x\r\n"
    // Exactly fitting, one more, and far too long: all end with CR LF at the last places.
    for (int extra : {0, 1, 5000}) {
        // Prefix and message may take S - 3 characters, leaving two for CR LF and one for the
        // terminator. With extra at 0 the line is exactly S - 1 long, and any more is cut to that
        // same length.
        std::string msg(size_t(S - 3) - prefix + size_t(extra), 'm');
        EXPECT_EQ(uni_log_print(nullptr, LOG_LEVEL_ERR, "cut.c", 10, "f", "%s", msg.c_str()), OPRT_OK);
        std::string line = last();
        EXPECT_EQ(line.size(), size_t(S - 1)) << extra;
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        EXPECT_EQ(line[line.size() - 3], 'm');
    }
    EXPECT_EQ(uni_log_print(nullptr, LOG_LEVEL_ERR, "cut.c", 10, "f", "%s", ""), OPRT_LOG_FORMAT_EMPTY);

    // A buffer smaller than the prefix: the prefix is cut, never a negative message size.
    uni_log_release();
    ASSERT_EQ(uni_log_init(LOG_LEVEL_DEBUG, 20, capture), OPRT_OK);
    g_lines.clear();
    EXPECT_EQ(uni_log_print(nullptr, LOG_LEVEL_ERR, "a_long_file_name.c", 10, "f", "%s", "hello"), OPRT_OK);
    // Of the 20 bytes, 17 hold the start of the prefix, two hold CR LF and one the terminator.
    EXPECT_EQ(last(), "[03-09 14:05:07:4\r\n");
    EXPECT_EQ(uni_log_print(nullptr, LOG_LEVEL_ERR, "a.c", 10, "f", "%s", ""), OPRT_LOG_FORMAT_EMPTY);
    uni_log_release();
    // Two bytes cannot hold CR LF and a terminator.
    EXPECT_EQ(uni_log_init(LOG_LEVEL_DEBUG, 2, capture), OPRT_INVALID_PARM);
    EXPECT_EQ(uni_log_init(LOG_LEVEL_DEBUG, 0, capture), OPRT_INVALID_PARM);
    EXPECT_EQ(uni_log_init(6, 1024, capture), OPRT_INVALID_PARM);
}

TEST_F(LogTest, OutputsByName)
{
    ASSERT_EQ(uni_log_add_output("lanLog", capture_raw), OPRT_OK);
    uni_log_print(nullptr, LOG_LEVEL_ERR, "o.c", 1, "f", "prefixed");
    EXPECT_EQ(g_raw, "");  // a third name gets raw texts only
    EXPECT_EQ(uni_log_print_raw("%02X %02X\r\n", 0xAB, 0x01), OPRT_OK);
    // Raw text arrives without a prefix, and its line end is the one in the format.
    EXPECT_EQ(g_raw, "AB 01\r\n");
    EXPECT_EQ(g_lines.back(), "AB 01\r\n");  // def_output gets raw texts too
    EXPECT_EQ(uni_log_print_raw("%s", ""), OPRT_LOG_FORMAT_EMPTY);

    char *mem = nullptr;
    size_t memlen = 0;
    // The C library updates mem and memlen only when the stream is flushed or closed.
    FILE *fp = open_memstream(&mem, &memlen);
    ASSERT_EQ(uni_log_set_file(fp), OPRT_OK);
    uni_log_print(nullptr, LOG_LEVEL_ERR, "o.c", 2, "f", "to file");
    uni_log_print_raw("raw to file\n");
    EXPECT_EQ(memlen, 0u);  // written to the stream; flushing it is its owner's business
    fflush(fp);
    // The file receives both kinds of text, prefixed lines and raw ones.
    EXPECT_EQ(std::string(mem, memlen), "[03-09 14:05:07:42 VAMO Err][o.c:2] to file\r\nraw to file\n");
    // Removed before the stream is closed below, so nothing logged later is written to a closed
    // file.
    uni_log_del_output(UNI_LOG_USR_OUTPUT);
    uni_log_del_output("lanLog");
    // Removing a name that was never added does no harm.
    uni_log_del_output("unknown");
    g_raw.clear();
    uni_log_print_raw("gone");
    EXPECT_EQ(g_raw, "");
    fclose(fp);
    // The buffer belongs to the stream until fclose, and after that the caller must free it.
    free(mem);
    EXPECT_EQ(uni_log_add_output(nullptr, capture), OPRT_INVALID_PARM);
    EXPECT_EQ(uni_log_add_output("x", nullptr), OPRT_INVALID_PARM);
}

// A second sink, so a test can tell which function an output name currently leads to.
std::string g_other;
void capture_other(const char *text)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_other += text;
}

// With the heap exhausted, an output or a module level that exists still changes (that takes no
// memory); a new one is refused with -3, also for the file output (nothing would be written).
TEST_F(LogTest, ChangesThatNeedNoMemoryWorkWithoutIt)
{
    ASSERT_EQ(uni_log_add_output("lanLog", capture_raw), OPRT_OK);
    ASSERT_EQ(uni_log_add_module_level("mqtt", LOG_LEVEL_ERR), OPRT_OK);
    // The hook makes every pool allocation fail until it is cleared.
    mem_pool_set_fail_hook([](int) { return true; });
    EXPECT_EQ(uni_log_add_output("lanLog", capture_other), OPRT_OK);
    EXPECT_EQ(uni_log_add_module_level("mqtt", LOG_LEVEL_TRACE), OPRT_OK);
    EXPECT_EQ(uni_log_add_output("mqttRLog", capture_raw), OPRT_MALLOC_FAILED);
    EXPECT_EQ(uni_log_add_module_level("cloud", LOG_LEVEL_TRACE), OPRT_MALLOC_FAILED);
    EXPECT_EQ(uni_log_set_file(stderr), OPRT_MALLOC_FAILED);
    // Cleared before the checks, as the hook is global and would make later tests fail too.
    mem_pool_set_fail_hook(nullptr);
    int lv = -1;
    EXPECT_EQ(uni_log_get_module_level("mqtt", &lv), OPRT_OK);
    EXPECT_EQ(lv, LOG_LEVEL_TRACE);
    EXPECT_EQ(uni_log_get_module_level("cloud", &lv), OPRT_LOG_MODULE_NOT_FOUND);
    uni_log_print_raw("dump");
    // Exactly one copy: a second entry under the same name would have repeated the text.
    EXPECT_EQ(g_other, "dump");
    EXPECT_EQ(g_raw, "");  // replaced, and no second output of that name or another
    g_lines.clear();
    uni_log_print(nullptr, LOG_LEVEL_ERR, "o.c", 1, "f", "to the default output only");
    EXPECT_EQ(g_lines.size(), 1u);  // no file output was added
    uni_log_del_output("lanLog");
    uni_log_del_module_level("mqtt");
}

TEST_F(LogTest, ManyThreadsLogWholeLines)
{
    constexpr int THREADS = 6, LINES = 200;
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; t++)
        ts.emplace_back([t] {
            // The thread number also serves as the source line number, and the message carries
            // both counters for the check below.
            for (int i = 0; i < LINES; i++)
                uni_log_print(nullptr, LOG_LEVEL_INFO, "mt.c", t, "f", "thread %d line %d", t, i);
        });
    // The online-log service adds and removes outputs while others log.
    for (int i = 0; i < 50; i++) {
        // A name like this gets raw text only, so the threads' lines still go to the default
        // output while the list of outputs changes around them.
        uni_log_add_output("mqttRLog", capture_raw);
        uni_log_del_output("mqttRLog");
    }
    for (auto &t : ts)
        t.join();
    // All 6 * 200 = 1200 lines must be there, none lost or doubled. The threads are joined, so the
    // list no longer changes.
    ASSERT_EQ(g_lines.size(), size_t(THREADS * LINES));
    for (const std::string &l : g_lines) {
        int t, i;
        // Skips the prefix and reads both numbers back. A line mixed with another thread's text
        // would fail here or at its CR LF.
        ASSERT_EQ(sscanf(l.c_str() + l.find("] thread "), "] thread %d line %d", &t, &i), 2) << l;
        EXPECT_EQ(l.substr(l.size() - 2), "\r\n");
    }
}
