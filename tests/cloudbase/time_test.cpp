// The cloud clock, time zone, summer time, conversions, HTTP dates, uptime and its wrap.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "uni_error.h"
#include "uni_list.h"
#include "uni_log.h"
#include "uni_system.h"
#include "uni_time.h"

namespace {

// Each case starts on a hand-stepped clock with an empty summer-time table. The fixture sets no
// zone, so a case that reads local time has to set one itself.
class TimeTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock();
        // A fatal failure here makes gtest skip the body of the case, so no case runs on a clock
        // that was not set up.
        ASSERT_EQ(uni_time_setup(), OPRT_OK);
        uni_time_set_dst_table(nullptr, 0);
    }
};

// Runs cmd through the shell and returns its standard output. A failed popen gives an empty string
// and the exit status is dropped, so the caller has to judge success by the text.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

// Runs first: the synchronised flag and the zone flag are process-wide and only ever set.
TEST_F(TimeTest, SyncedNeedsCloudTimeAndZone)
{
    EXPECT_EQ(uni_time_is_synced(), -1);
    // The same seconds come with 3 here and with 1 below. After the 3 the answer stays -1 even
    // once the zone is set, so a time given with 3 does not count as synchronised.
    uni_time_sync_secs(1700000000, 3);
    EXPECT_EQ(uni_time_is_synced(), -1);
    EXPECT_EQ(__get_time_zone("+01:00"), OPRT_OK);
    EXPECT_EQ(uni_time_is_synced(), -1);
    uni_time_sync_secs(1700000000, 1);
    EXPECT_EQ(uni_time_is_synced(), 0);
}

TEST_F(TimeTest, CloudClockFollowsTheBoardClockAndSyncRules)
{
    const uint32_t t = 1800000000;
    uni_time_sync_secs(t, 1);
    EXPECT_EQ(uni_time_now_secs(), t);
    // Widened before the multiplication: 1800000000 * 1000 does not fit in 32 bits.
    EXPECT_EQ(uni_time_now_ms(), uint64_t(t) * 1000);
    board_clock_advance_ms(2500);
    EXPECT_EQ(uni_time_now_secs(), t + 2);
    EXPECT_EQ(uni_time_now_ms(), uint64_t(t) * 1000 + 2500);

    struct {
        int64_t delta;  // cloud time relative to the clock's reading
        bool adopted;
    } rows[] = {{-3, false}, {-5, false}, {-6, true}, {-10, true}, {1, true}, {0, false}, {100000, true}};
    // Cloud time up to 5 s behind the clock is ignored; 6 s behind, or any of the leads tried, is
    // adopted. The rows build on each other: from t + 2 the clock goes to t - 4, t - 14, t - 13
    // and at last t + 99987, which is why now is read afresh in each pass.
    for (const auto &r : rows) {
        uint32_t now = uni_time_now_secs();
        uint32_t cloud = uint32_t(int64_t(now) + r.delta);
        uni_time_sync_secs(cloud, 1);
        EXPECT_EQ(uni_time_now_secs(), r.adopted ? cloud : now) << r.delta;
    }
}

TEST_F(TimeTest, ZoneTextsAndSummerTime)
{
    struct {
        const char *text;
        int ret, offset;
    } zones[] = {{"+08:00", 0, 28800}, {"-03:30", 0, -12600}, {"05:45", 0, 20700},
                 {"+00:00", 0, 0},     {"+5", -2, 0},         {"abc", -2, 0}};
    for (const auto &z : zones) {
        // Back to zero first, so that the 0 expected after a refused text cannot be confused with
        // the offset of the row before.
        __get_time_zone("+00:00");
        EXPECT_EQ(__get_time_zone(z.text), z.ret) << z.text;
        // Starts at 1, a value no row expects, so a call that leaves it unwritten is noticed.
        int off = 1;
        uni_time_zone_offset(&off);
        EXPECT_EQ(off, z.offset) << z.text;
    }

    UNI_DST_S one = {1000, 2000};
    // Both ends belong to the interval: 1000 and 2000 are summer time, 999 and 2001 are not.
    uni_time_set_dst_table(&one, 1);
    EXPECT_EQ(uni_time_in_dst(999), 0);
    EXPECT_EQ(uni_time_in_dst(1000), 1);
    EXPECT_EQ(uni_time_in_dst(2000), 1);
    EXPECT_EQ(uni_time_in_dst(2001), 0);

    // Seven intervals given: the first six are kept.
    UNI_DST_S seven[7];
    for (int i = 0; i < 7; i++)
        seven[i] = {uint32_t(1000000 * (i + 1)), uint32_t(1000000 * (i + 1) + 100)};
    uni_time_set_dst_table(seven, 7);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(uni_time_in_dst(seven[i].start + 50), i < 6 ? 1 : 0) << i;
    // A count of 0 empties the table even when the pointer is valid.
    uni_time_set_dst_table(seven, 0);
    EXPECT_EQ(uni_time_in_dst(seven[0].start), 0);

    // Local time: 2026-07-01 10:00:00 UTC, zone +02:00, inside a summer-time interval.
    const uint32_t t = 1782900000;
    uni_time_sync_secs(t, 1);
    __get_time_zone("+02:00");
    UNI_DST_S summer = {t - 3600, t + 3600};
    uni_time_set_dst_table(&summer, 1);
    UNI_TM_S tm;
    // Local time adds zone and summer hour: 10 + 2 + 1 = 13. The dst call below adds the summer
    // hour alone, without the zone: 10 + 1 = 11.
    ASSERT_EQ(uni_time_local_tm(&tm), 0);
    EXPECT_EQ(tm.tm_hour, 13);
    ASSERT_EQ(uni_time_utc_tm(&tm), 0);
    EXPECT_EQ(tm.tm_hour, 10);
    ASSERT_EQ(uni_time_dst_tm(&tm), 0);
    EXPECT_EQ(tm.tm_hour, 11);
    EXPECT_EQ(uni_time_dst_secs(), t + 3600);
    EXPECT_EQ(uni_time_now_in_dst(), 1);
    // A stamp reads with the summer time of its own moment, whatever the current time is:
    // now (10:00 UTC) is inside the interval, so the stamps around it test both sides.
    struct {
        uint32_t stamp;
        int hour;
    } stamps[] = {{t - 7200, 10}, {t - 3601, 10}, {t - 3600, 12}, {t + 3600, 14}, {t + 3601, 13}};
    // With the interval at 09:00:00 to 11:00:00 UTC, t - 3601 is 08:59:59 and reads 10 (zone
    // only), while one second later 09:00:00 reads 12 (zone and summer hour). At the far end
    // 11:00:00 reads 14 and 11:00:01 reads 13.
    for (const auto &st : stamps) {
        EXPECT_EQ(uni_time_secs_to_local_tm(st.stamp, &tm), 0);
        EXPECT_EQ(tm.tm_hour, st.hour) << st.stamp;
    }
    // One second past the inclusive end of the interval.
    board_clock_advance_ms(3601 * 1000);
    EXPECT_EQ(uni_time_now_in_dst(), 0);
    // Now outside it: a summer stamp still reads an hour on.
    ASSERT_EQ(uni_time_secs_to_local_tm(t, &tm), 0);
    EXPECT_EQ(tm.tm_hour, 13);
    ASSERT_EQ(uni_time_local_tm(&tm), 0);
    EXPECT_EQ(tm.tm_hour, 13);  // 11:00:01 UTC, +02:00, winter
    // Outside the interval no hour is added, so this is the plain clock reading.
    EXPECT_EQ(uni_time_dst_secs(), t + 3601);
    EXPECT_EQ(uni_time_local_tm(nullptr), OPRT_INVALID_PARM);
    uni_time_set_dst_table(nullptr, 0);
    // SetUp clears the table but not the zone, so the zone is put back here for the cases that
    // follow.
    __get_time_zone("+00:00");
}

TEST(TimeConvert, AgainstTheCLibrary)
{
    UNI_TM_S tm;
    // Years count from 1900, months from 0 and weekdays from Sunday as 0: 1 January 1970 was a
    // Thursday, 4. The second stamp is 29 February 2000, a leap day in a century year.
    uni_time_secs_to_tm(0, &tm);
    EXPECT_EQ(tm.tm_year, 70);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_wday, 4);
    uni_time_secs_to_tm(951782400, &tm);
    EXPECT_EQ(tm.tm_year, 100);
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_mday, 29);
    EXPECT_EQ(tm.tm_wday, 2);

    // Every day boundary neighbourhood from 1970 to 2106 against gmtime_r.
    for (uint64_t s = 0; s <= 0xFFFFFFFFull; s += 86400ull * 13 + 3607) {
        // Each pass moves on 13 days, 1 hour and 7 seconds, so date, weekday and time of day all
        // vary over some 3,800 stamps. The counter has 64 bits because a 32-bit one would wrap and
        // never pass the limit.
        time_t tt = time_t(s);
        struct tm ref;
        gmtime_r(&tt, &ref);
        uni_time_secs_to_tm(uint32_t(s), &tm);
        ASSERT_EQ(tm.tm_year, ref.tm_year) << s;
        ASSERT_EQ(tm.tm_mon, ref.tm_mon) << s;
        ASSERT_EQ(tm.tm_mday, ref.tm_mday) << s;
        ASSERT_EQ(tm.tm_hour, ref.tm_hour) << s;
        ASSERT_EQ(tm.tm_min, ref.tm_min) << s;
        ASSERT_EQ(tm.tm_sec, ref.tm_sec) << s;
        ASSERT_EQ(tm.tm_wday, ref.tm_wday) << s;
        // The way back has to give the same stamp, up to the top of the 32-bit range.
        ASSERT_EQ(uni_time_tm_to_secs(&tm), uint32_t(s));
    }
    struct {
        const char *m;
        int idx;
    } months[] = {{"Jan", 0}, {"Dec", 11}, {"Sep", 8}, {"jan", 12}, {"Ja", 12}, {"Janus", 0}};
    // Case matters and only the first three letters are compared, so "Janus" is January. 12 means
    // no match.
    for (const auto &m : months)
        EXPECT_EQ(uni_time_month_index(m.m), m.idx) << m.m;
}

TEST(TimeConvert, SetTmChecksFields)
{
    UNI_TM_S ok = {0, 0, 0, 29, 1, 124, 0};  // 29 February 2024
    EXPECT_EQ(uni_time_set_tm(&ok), 0);
    UNI_TM_S rows[] = {
        {0, 0, 0, 29, 1, 123, 0},  // 29 February 2023
        {60, 0, 0, 1, 0, 100, 0}, {0, 60, 0, 1, 0, 100, 0}, {0, 0, 24, 1, 0, 100, 0},
        {0, 0, 0, 0, 0, 100, 0},  {0, 0, 0, 1, 12, 100, 0}, {0, 0, 0, 1, 0, 69, 0},
        {0, 0, 0, 1, 0, 212, 0},  {0, 0, 0, 31, 3, 100, 0},
    };
    // Each row breaks one rule: day 29 in a common year, second 60, minute 60, hour 24, day 0,
    // month 12, year 1969, year 2112, and 31 April.
    for (const auto &r : rows)
        EXPECT_EQ(uni_time_set_tm(&r), -1) << r.tm_mday << "/" << r.tm_mon << "/" << r.tm_year;
}

TEST(TimeHttpDate, AgainstPythonEmailUtils)
{
    const char *dates[] = {
        "Sun, 06 Nov 1994 08:49:37 GMT",
        "Sun Nov  6 08:49:37 1994",
        "Sunday, 06-Nov-94 08:49:37 GMT",
        "Tue, 29 Feb 2000 23:59:59 GMT",
        "Thu, 01 Jan 1970 00:00:00 GMT",
        "Fri, 31 Dec 1999 23:59:59 GMT",
        "Mon, 01 Jan 2024 00:00:01 GMT",
        "Wed Feb 29 12:00:00 2012",
        "Sat Dec 31 23:59:59 2033",
        "Saturday, 01-Jan-00 00:00:00 GMT",
        "Friday, 31-Dec-99 23:59:59 GMT",
        "Wednesday, 09-Sep-15 01:46:40 GMT",
        "Tue, 19 Jan 2038 03:14:08 GMT",
        "Sun, 07 Feb 2106 06:28:15 GMT",
    };
    // All three forms are GMT: timegm of the parsed fields.
    std::string script = "import calendar,email.utils,sys\nfor d in sys.argv[1:]:\n"
                         " print(calendar.timegm(email.utils.parsedate(d)))\n";
    // Single quotes keep the script and each date, with its spaces and commas, as one shell
    // argument. This works only while neither contains a single quote.
    std::string cmd = "python3 -c '" + script + "'";
    for (const char *d : dates)
        cmd += std::string(" '") + d + "'";
    std::string out = run(cmd);
    size_t at = 0;
    for (const char *d : dates) {
        size_t nl = out.find('\n', at);
        // Python prints one line per date in the order given. If it is not installed or stops at a
        // date, a line is lacking and the case ends here, showing what was printed.
        ASSERT_NE(nl, std::string::npos) << out;
        uint64_t want = std::stoull(out.substr(at, nl - at));
        at = nl + 1;
        EXPECT_EQ(uni_time_parse_gmt_date(d), uint32_t(want)) << d;
    }
    // A fixed value that does not depend on Python's answer.
    EXPECT_EQ(uni_time_parse_gmt_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777u);
}

TEST(TimeHttpDate, MalformedTextsGiveZero)
{
    const char *bad[] = {
        "Sun, 06 nov 1994 08:49:37 GMT",   // month in lower case
        "Sun, 06 Nov 1994 08:49:37 UTC",   // not GMT
        "Sun, 06 Nov 1994 08:49:37 GMT ",  // length
        "Sun, 6 Nov 1994 08:49:37 GMT",    // one-digit day
        "Sun, 06 Nov 1994 08-49:37 GMT",
        "Sun, 0x Nov 1994 08:49:37 GMT",
        "Sun Nov  6 08:49:37 94",
        "Sun Nox  6 08:49:37 1994",
        "Sunday, 06-Nov-1994 08:49:37 GMT",
        "Sunday, 06/Nov/94 08:49:37 GMT",
        "Sunday,06-Nov-94",
        "short",
        "",
        nullptr,
    };
    // 0 is also the right answer for 1 January 1970 00:00:00, so a caller cannot tell that date
    // from a refused text.
    for (const char *d : bad)
        EXPECT_EQ(uni_time_parse_gmt_date(d), 0u) << (d ? d : "(null)");
}

// The fixed-length date form is read by its places: the separators between day, month and year
// are not looked at.
TEST(TimeHttpDate, FixdateReadsOnlyItsFields)
{
    // The colons in the time are still checked: 08-49:37 in the case above gives 0.
    EXPECT_EQ(uni_time_parse_gmt_date("Sun, 06-Nov-1994 08:49:37 GMT"), 784111777u);
    EXPECT_EQ(uni_time_parse_gmt_date("Sun, 06xNovx1994 08:49:37 GMT"), 784111777u);
}

TEST_F(TimeTest, CounterWrapKeepsUptimeAndWallClockRunning)
{
    // Step the board clock to 100 ms before the 32-bit millisecond counter wraps.
    uint64_t low = board_mono_ms() & 0xFFFFFFFFull;
    // The mask covers a counter already beyond the target: at 50 ms before the wrap the difference
    // is -50, which becomes nearly a full turn forward and lands on the same low 32 bits.
    board_clock_advance_ms((0x100000000ull - 100 - low) & 0xFFFFFFFFull);
    ASSERT_EQ(uni_mono_ms(), 0xFFFFFFFFull - 99);
    uint32_t s0, ms0;
    uni_get_system_time(&s0, &ms0);
    const uint32_t t = 1900000000;
    uni_time_sync_secs(t, 1);
    EXPECT_EQ(uni_time_now_ms(), uint64_t(t) * 1000);

    board_clock_advance_ms(150);  // across the wrap
    EXPECT_EQ(uni_mono_ms(), 50u);
    uint32_t s1, ms1;
    uni_get_system_time(&s1, &ms1);
    // Compared as total milliseconds, because the 150 ms may carry into the seconds: 950 ms
    // becomes one second more and 100 ms.
    EXPECT_EQ(uint64_t(s1) * 1000 + ms1, uint64_t(s0) * 1000 + ms0 + 150);
    EXPECT_LT(ms1, 1000u);
    // If the wrap were not counted, wall time would fall back by 2^32 ms, nearly 50 days.
    EXPECT_EQ(uni_time_now_ms(), uint64_t(t) * 1000 + 150);
    board_clock_advance_ms(2000);
    EXPECT_EQ(uni_time_now_secs(), t + 2);
    // Either output may be null. The two separate reads belong together because the clock stands
    // still between them.
    uni_get_system_time(&s1, nullptr);
    uni_get_system_time(nullptr, &ms1);
    EXPECT_EQ(uint64_t(s1) * 1000 + ms1, uint64_t(s0) * 1000 + ms0 + 2150);
}

TEST_F(TimeTest, SleepFollowsTheBoardClock)
{
    // No other thread steps the clock in this case, so the sleep itself has to move it.
    board_clock_set_auto_advance(true);
    uint64_t t0 = board_mono_ms();
    uni_sleep_ms(2500);
    EXPECT_EQ(board_mono_ms() - t0, 2500u);
    uni_sleep_ms(0);
    EXPECT_EQ(board_mono_ms() - t0, 2500u);
}

TEST(Random, LimitsAndHex)
{
    uint8_t buf[4096];
    struct {
        int limit;
        int max;  // largest value allowed
    } rows[] = {{16, 15}, {1, 0}, {0, 254}, {-1, 0}, {200, 199}};
    // A limit of 0 acts like 255, giving 0 to 254, and -1 gives zeros only.
    for (const auto &r : rows) {
        // 0xEE is 238, above the maximum of every row but the one for limit 0, so bytes left
        // unwritten fail the check there.
        memset(buf, 0xEE, sizeof(buf));
        ASSERT_EQ(uni_random_bytes(buf, sizeof(buf), r.limit), 0);
        std::set<int> seen;
        for (uint8_t b : buf) {
            ASSERT_LE(int(b), r.max) << r.limit;
            seen.insert(b);
        }
        // With 16 values and 4096 bytes each value is expected about 256 times, so a gap means a
        // faulty spread and not bad luck.
        if (r.max > 0 && r.max < 32) {
            EXPECT_EQ(int(seen.size()), r.max + 1);  // every value turns up
        }
    }
    char hex[9];
    memset(hex, 'Z', sizeof(hex));
    // The length counts hex digits, not bytes. The ninth place holds a marker, and a caller that
    // wants a C string has to end it itself.
    ASSERT_EQ(uni_random_hex_str(hex, 8), 0);
    EXPECT_EQ(hex[8], 'Z');  // no NUL written
    for (int i = 0; i < 8; i++)
        EXPECT_TRUE(strchr("0123456789abcdef", hex[i])) << hex[i];
    std::set<uint32_t> u;
    for (int i = 0; i < 100; i++)
        u.insert(uni_random_u32());
    // Leaves room for four repeats in 100 draws, though even one is very unlikely among 2^32
    // values.
    EXPECT_GT(u.size(), 95u);
}

// Each byte is the generator's byte modulo the limit: with 200, the values 0 to 55 come from two
// bytes each and turn up about twice as often as the others.
TEST(Random, BytesAreTakenModuloTheLimit)
{
    std::vector<uint8_t> buf(256000);
    ASSERT_EQ(uni_random_bytes(buf.data(), int(buf.size()), 200), 0);
    double low = 0, high = 0;
    for (uint8_t b : buf)
        (b < 56 ? low : high) += 1;
    // About 1000 bytes come from each generator value, so 0 to 55 get some 2000 each and the rest
    // 1000. The expected ratio is 2, and 1.5 leaves a wide margin for chance.
    EXPECT_GT(low / 56, 1.5 * high / 144) << low << " " << high;
}

TEST(Platform, Stubs)
{
    EXPECT_EQ(uni_get_serial_no(), nullptr);
    EXPECT_STREQ(uni_get_reset_reason(), "do't support get reset reason");
    // The call has to return: a real restart would end the test program here.
    uni_system_reset(1);
}

TEST(List, CircularListOperations)
{
    struct item_t {
        UNI_LIST_HEAD node;
        int v;
    };
    UNI_LIST_HEAD a, b;
    uni_list_init(&a);
    uni_list_init(&b);
    EXPECT_TRUE(uni_list_empty(&a));
    item_t i1{{}, 1}, i2{{}, 2}, i3{{}, 3}, i4{{}, 4};
    uni_list_add_tail(&i2.node, &a);
    uni_list_add(&i1.node, &a);
    uni_list_add_tail(&i3.node, &b);
    uni_list_add_tail(&i4.node, &b);
    // a holds 1 2 and b holds 3 4, and b's nodes keep their order in front: 3 4 1 2.
    uni_list_splice(&b, &a);  // b's nodes go to the front of a
    std::string order;
    UNI_LIST_HEAD *pos, *n;
    UNI_LIST_FOR_EACH_SAFE(pos, n, &a) { order += char('0' + UNI_LIST_ENTRY(pos, item_t, node)->v); }
    EXPECT_EQ(order, "3412");
    // Unlinks the node and points it at itself, so the node alone reads as an empty list.
    uni_list_del_init(&i4.node);
    EXPECT_TRUE(uni_list_empty(&i4.node));
    uni_list_del(&i3.node);
    order.clear();
    UNI_LIST_FOR_EACH_SAFE(pos, n, &a) { order += char('0' + UNI_LIST_ENTRY(pos, item_t, node)->v); }
    EXPECT_EQ(order, "12");
}
