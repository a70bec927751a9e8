// The cloud code's clock, time zone, daylight saving, conversions and uptime.
#include "uni_time.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "uni_error.h"
#include "uni_log.h"

namespace {

// 2^32 ms is about 49.7 days, the period after which uni_mono_ms starts again from 0.
constexpr uint64_t MONO_WRAP_MS = 1ull << 32;
constexpr uint32_t SEC_PER_MT[2][12] = {
    {2678400, 2419200, 2678400, 2592000, 2678400, 2592000, 2678400, 2678400, 2592000, 2678400, 2592000, 2678400},
    {2678400, 2505600, 2678400, 2592000, 2678400, 2592000, 2678400, 2678400, 2592000, 2678400, 2592000, 2678400},
};
constexpr int SAKAMOTO_T[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
constexpr const char *MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int FIRST_YEAR = 1970;
constexpr int TM_YEAR_BASE = 1900;
constexpr int LAST_VALID_YEAR = 2111;
constexpr int RFC850_CENTURY_PIVOT = 20;  // two-digit years below it are 20xx

// In the wall clock, cur_posix_time is the second count at the counter value reference, and a
// reading adds the milliseconds since then plus carry_ms. last_tick and wrap_total follow wraps
// separately for uni_get_system_time, so setting the wall clock leaves the uptime untouched.
struct time_state_t {
    // Exists from load on: threads may read the clock (the log stamps its lines) before the
    // start-up's uni_time_setup, and a lock made there would leave those reads unguarded.
    std::mutex lock;
    bool ready = false;  // uni_time_setup has taken the reference
    uint32_t cur_posix_time = 0;
    uint64_t reference = 0;
    uint32_t carry_ms = 0;  // the part of a second left over when the counter wrapped
    std::atomic<int> synced{0};
    std::atomic<int> zone_offset{0};
    std::atomic<int> zone_set{0};
    uint32_t dst_count = 0;
    UNI_DST_S dst[UNI_DST_MAX] = {};
    uint64_t last_tick = 0;
    uint64_t wrap_total = 0;
};

time_state_t g_time;

int is_leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Brings the base forward over a counter wrap since the reference; caller holds the lock.
uint64_t now_mono_locked()
{
    uint64_t m = uni_mono_ms();
    // A counter below the reference has wrapped. With reference 4294966000, no carry and m 704,
    // 1296 ms had passed up to the wrap: the base gains 1 s, carry_ms becomes 296, and the reading
    // adds (704 + 296) / 1000 = 1 s more, 2 s in all.
    if (m < g_time.reference) {
        // Whole seconds go into the base; the rest is carried, so the clock never steps back.
        uint64_t elapsed = MONO_WRAP_MS - g_time.reference + g_time.carry_ms;
        g_time.cur_posix_time += uint32_t(elapsed / 1000);
        g_time.carry_ms = uint32_t(elapsed % 1000);
        g_time.reference = 0;
    }
    return m;
}

// Reads n characters without looking for the terminator, so callers test the length first.
bool digits(const char *s, int from, int n)
{
    for (int i = from; i < from + n; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

int num(const char *s, int from, int n)
{
    int v = 0;
    for (int i = from; i < from + n; i++)
        v = v * 10 + (s[i] - '0');
    return v;
}

// Hour, minute and second of "hh:mm:ss" at s[at].
bool parse_hms(const char *s, int at, UNI_TM_S *tm)
{
    if (!digits(s, at, 2) || s[at + 2] != ':' || !digits(s, at + 3, 2) || s[at + 5] != ':' ||
        !digits(s, at + 6, 2))
        return false;
    tm->tm_hour = num(s, at, 2);
    tm->tm_min = num(s, at + 3, 2);
    tm->tm_sec = num(s, at + 6, 2);
    return true;
}

bool parse_month(const char *s, int at, UNI_TM_S *tm)
{
    // uni_time_month_index calls strlen, hence the terminated copy; a name it does not know leaves
    // tm_mon at 12 and fails the parse.
    char m[4] = {s[at], s[at + 1], s[at + 2], 0};
    tm->tm_mon = uni_time_month_index(m);
    return tm->tm_mon < 12;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool parse_imf_fixdate(const char *s, size_t len, UNI_TM_S *tm)
{
    if (len != 29 || s[4] != ' ' || !digits(s, 5, 2) || !parse_month(s, 8, tm) || !digits(s, 12, 4) ||
        s[16] != ' ' || !parse_hms(s, 17, tm) || s[25] != ' ' || memcmp(s + 26, "GMT", 3) != 0)
        return false;
    tm->tm_mday = num(s, 5, 2);
    tm->tm_year = num(s, 12, 4) - TM_YEAR_BASE;
    return true;
}

// "Sun Nov  6 08:49:37 1994"
bool parse_asctime(const char *s, size_t len, UNI_TM_S *tm)
{
    if (len != 24 || !parse_month(s, 4, tm) || s[7] != ' ' || !digits(s, 9, 1) || s[10] != ' ' ||
        !parse_hms(s, 11, tm) || s[19] != ' ' || !digits(s, 20, 4))
        return false;
    // The day is padded with a space: "Nov  6" is read from column 9 alone, "Nov 16" from columns
    // 8 and 9.
    if (s[8] == ' ')
        tm->tm_mday = num(s, 9, 1);
    else if (digits(s, 8, 1))
        tm->tm_mday = num(s, 8, 2);
    else
        return false;
    tm->tm_year = num(s, 20, 4) - TM_YEAR_BASE;
    return true;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool parse_rfc850(const char *s, size_t len, UNI_TM_S *tm)
{
    if (len <= 10)
        return false;
    const char *sp = strchr(s, ' ');
    if (!sp)
        return false;
    const char *r = sp + 1;
    if (strlen(r) != 22 || !digits(r, 0, 2) || r[2] != '-' || !parse_month(r, 3, tm) || r[6] != '-' ||
        !digits(r, 7, 2) || r[9] != ' ' || !parse_hms(r, 10, tm) || r[18] != ' ' ||
        memcmp(r + 19, "GMT", 3) != 0)
        return false;
    tm->tm_mday = num(r, 0, 2);
    int yy = num(r, 7, 2);
    tm->tm_year = yy < RFC850_CENTURY_PIVOT ? yy + 100 : yy;
    return true;
}

}  // namespace

uint64_t uni_mono_ms(void)
{
    return board_mono_ms() & 0xFFFFFFFFull;
}

int uni_time_setup(void)
{
    std::lock_guard<std::mutex> g(g_time.lock);
    if (g_time.ready)
        return OPRT_OK;
    // Later calls return above and leave the clock running. The first one zeroes the base and the
    // summer-time count, so it has to come before uni_time_sync_secs and uni_time_set_dst_table.
    g_time.ready = true;
    g_time.cur_posix_time = 0;
    g_time.dst_count = 0;
    g_time.reference = uni_mono_ms();
    g_time.last_tick = g_time.reference;
    return OPRT_OK;
}

uint32_t uni_time_now_secs(void)
{
    std::lock_guard<std::mutex> g(g_time.lock);
    uint64_t m = now_mono_locked();
    // The carry is added before the division: 400 ms and a carry of 700 make 1 s, while each alone
    // would make 0.
    return g_time.cur_posix_time + uint32_t((m - g_time.reference + g_time.carry_ms) / 1000);
}

uint64_t uni_time_now_ms(void)
{
    std::lock_guard<std::mutex> g(g_time.lock);
    uint64_t m = now_mono_locked();
    // Widened before the product, which would pass 32 bits from 4294968 s on.
    return uint64_t(g_time.cur_posix_time) * 1000 + g_time.carry_ms + (m - g_time.reference);
}

int uni_time_sync_secs(uint32_t secs, int flag)
{
    // Read before the lock is taken: uni_time_now_secs locks the same mutex, which is not
    // recursive.
    uint32_t now = uni_time_now_secs();
    {
        std::lock_guard<std::mutex> g(g_time.lock);
        // A clock that is behind moves forward at once; one ahead by no more than the tolerance is
        // left alone, so small corrections do not turn time back. The 64-bit sum cannot overflow
        // for a secs near the top of its range.
        if (now < secs || uint64_t(now) > uint64_t(secs) + TIME_SYNC_AHEAD_TOLERANCE_S) {
            g_time.cur_posix_time = secs;
            g_time.reference = uni_mono_ms();
            g_time.carry_ms = 0;
        }
    }
    if (flag == TIME_SYNC_FLAG_CLOUD)
        g_time.synced.store(1);
    return OPRT_OK;
}

int uni_time_set_tm(const UNI_TM_S *tm)
{
    if (!tm || tm->tm_sec < 0 || tm->tm_sec >= 60 || tm->tm_min < 0 || tm->tm_min >= 60 ||
        tm->tm_hour < 0 || tm->tm_hour > 23 || tm->tm_year < FIRST_YEAR - TM_YEAR_BASE ||
        tm->tm_year > LAST_VALID_YEAR - TM_YEAR_BASE || tm->tm_mon < 0 || tm->tm_mon > 11 ||
        tm->tm_mday < 1)
        return OPRT_COM_ERROR;
    int leap = is_leap(tm->tm_year + TM_YEAR_BASE);
    if (uint32_t(tm->tm_mday) > SEC_PER_MT[leap][tm->tm_mon] / SEC_PER_DY)
        return OPRT_COM_ERROR;
    return uni_time_sync_secs(uni_time_tm_to_secs(tm), 2);
}

int uni_time_is_synced(void)
{
    // 0 stands for yes and -1 for no, so the result must not be used as a truth value.
    return g_time.synced.load() && g_time.zone_set.load() ? 0 : -1;
}

int __get_time_zone(const char *zone)
{
    if (!zone)
        return OPRT_INVALID_PARM;
    int h = 0, m = 0, sign = 1;
    const char *from = zone;
    if (strchr(zone, '+')) {
        from = zone + 1;
    } else if (strchr(zone, '-')) {
        from = zone + 1;
        sign = -1;
    }
    int n = sscanf(from, "%d:%d", &h, &m);
    if (n < 2) {
        PR_ERR("sscanf err,num:%d", n);
        return OPRT_INVALID_PARM;
    }
    // The sign was cut off before sscanf so that it covers hours and minutes alike: "-03:30" gives
    // -(10800 + 1800) = -12600. Stored before zone_set, so whoever sees the zone as set finds the
    // offset in place.
    g_time.zone_offset.store(sign * (h * int(SEC_PER_HR) + m * int(SEC_PER_MIN)));
    g_time.zone_set.store(1);
    return OPRT_OK;
}

int uni_time_zone_offset(int *offset)
{
    if (!offset)
        return OPRT_INVALID_PARM;
    *offset = g_time.zone_offset.load();
    return OPRT_OK;
}

void uni_time_set_dst_table(const UNI_DST_S *table, int count)
{
    std::lock_guard<std::mutex> g(g_time.lock);
    if (!table || count <= 0) {
        g_time.dst_count = 0;
        return;
    }
    int n = count < UNI_DST_MAX ? count : UNI_DST_MAX;
    memcpy(g_time.dst, table, sizeof(UNI_DST_S) * size_t(n));
    g_time.dst_count = uint32_t(n);
}

int uni_time_in_dst(uint32_t secs)
{
    std::lock_guard<std::mutex> g(g_time.lock);
    for (uint32_t i = 0; i < g_time.dst_count; i++)
        if (g_time.dst[i].start <= secs && secs <= g_time.dst[i].end)
            return 1;
    return 0;
}

int uni_time_now_in_dst(void)
{
    return uni_time_in_dst(uni_time_now_secs());
}

uint32_t uni_time_dst_secs(void)
{
    uint32_t now = uni_time_now_secs();
    return uni_time_in_dst(now) ? now + SEC_PER_HR : now;
}

UNI_TM_S *uni_time_secs_to_tm(uint32_t secs, UNI_TM_S *tm)
{
    if (!tm)
        return nullptr;
    uint32_t s = secs;
    int year = FIRST_YEAR;
    // Equality moves on too: 31536000 is the first second of 1971, not the last of 1970.
    while (s >= SEC_PER_YR[is_leap(year)]) {
        s -= SEC_PER_YR[is_leap(year)];
        year++;
    }
    int leap = is_leap(year), mon = 0;
    while (s >= SEC_PER_MT[leap][mon]) {
        s -= SEC_PER_MT[leap][mon];
        mon++;
    }
    tm->tm_mday = int(s / SEC_PER_DY) + 1;
    s %= SEC_PER_DY;
    tm->tm_hour = int(s / SEC_PER_HR);
    s %= SEC_PER_HR;
    tm->tm_min = int(s / SEC_PER_MIN);
    tm->tm_sec = int(s % SEC_PER_MIN);
    tm->tm_mon = mon;
    tm->tm_year = year - TM_YEAR_BASE;
    // The leap day comes after January and February, so these count with the year before. For 6
    // November 1994 the sum is 1994 + 498 - 19 + 4 + 2 + 6 = 2485, a multiple of 7, so 0 for
    // Sunday.
    int y = mon < 2 ? year - 1 : year;
    tm->tm_wday = (y + y / 4 - y / 100 + y / 400 + SAKAMOTO_T[mon] + tm->tm_mday) % 7;
    return tm;
}

uint32_t uni_time_tm_to_secs(const UNI_TM_S *tm)
{
    if (!tm)
        return 0;
    uint32_t s = 0;
    int year = tm->tm_year + TM_YEAR_BASE;
    for (int y = FIRST_YEAR; y < year; y++)
        s += SEC_PER_YR[is_leap(y)];
    int leap = is_leap(year);
    // The bound of 12 keeps a larger tm_mon from reading past the table. 1 March 1972 adds up to
    // 63072000 + 2678400 + 2505600 = 68256000.
    for (int m = 0; m < tm->tm_mon && m < 12; m++)
        s += SEC_PER_MT[leap][m];
    s += uint32_t(tm->tm_mday - 1) * SEC_PER_DY + uint32_t(tm->tm_hour) * SEC_PER_HR +
         uint32_t(tm->tm_min) * SEC_PER_MIN + uint32_t(tm->tm_sec);
    return s;
}

int uni_time_utc_tm(UNI_TM_S *tm)
{
    if (!tm)
        return OPRT_INVALID_PARM;
    uni_time_secs_to_tm(uni_time_now_secs(), tm);
    return OPRT_OK;
}

int uni_time_secs_to_local_tm(uint32_t secs, UNI_TM_S *tm)
{
    if (!tm)
        return OPRT_INVALID_PARM;
    // 0 stands for the present moment, which is how uni_time_local_tm asks for it.
    uint32_t t = secs ? secs : uni_time_now_secs();
    // Summer time as it was at the stamp, not as it is now: a winter stamp read in summer
    // keeps its winter hour.
    bool dst = uni_time_in_dst(t) == 1;
    // Unsigned wrap lets a negative offset subtract: 100000 with -18000 gives 82000. It is added
    // after the summer-time test, which works on the unshifted stamp.
    t += uint32_t(g_time.zone_offset.load());
    if (dst)
        t += SEC_PER_HR;
    uni_time_secs_to_tm(t, tm);
    return OPRT_OK;
}

int uni_time_local_tm(UNI_TM_S *tm)
{
    return uni_time_secs_to_local_tm(0, tm);
}

int uni_time_dst_tm(UNI_TM_S *tm)
{
    if (!tm)
        return OPRT_INVALID_PARM;
    uni_time_secs_to_tm(uni_time_dst_secs(), tm);
    return OPRT_OK;
}

uint32_t uni_time_parse_gmt_date(const char *text)
{
    if (!text)
        return 0;
    size_t len = strlen(text);
    if (len < 4)
        return 0;
    UNI_TM_S tm = {};
    bool ok;
    // The fourth character tells the forms apart: a comma after a three-letter weekday, a space,
    // or a letter of the full weekday name. 6 November 1994 08:49:37 gives 784111777 in each form;
    // 0 is the answer when no date could be read.
    if (text[3] == ',')
        ok = parse_imf_fixdate(text, len, &tm);
    else if (text[3] == ' ')
        ok = parse_asctime(text, len, &tm);
    else
        ok = parse_rfc850(text, len, &tm);
    return ok ? uni_time_tm_to_secs(&tm) : 0;
}

int uni_time_month_index(const char *text)
{
    if (!text || strlen(text) < 3)
        return 12;
    // Case counts and only three letters are compared, so "November" gives 10 and "nov" gives 12,
    // the answer for no match.
    for (int i = 0; i < 12; i++)
        if (memcmp(text, MONTH_NAMES[i], 3) == 0)
            return i;
    return 12;
}

int uni_get_system_time(uint32_t *secs, uint32_t *ms)
{
    uint64_t uptime, m, last;
    {
        std::lock_guard<std::mutex> g(g_time.lock);
        // Read under the lock, so that readings reach last_tick in order; an older one arriving
        // late would pass for a wrap.
        m = uni_mono_ms();
        last = g_time.last_tick;
        // With last 4294967000 and m 200 the uptime is 200 + 4294967296 = 4294967496 ms, that is
        // 4294967 s and 496 ms. A wrap is noticed only by a call, so calls must come less than
        // about 49.7 days apart.
        if (m < last)
            g_time.wrap_total += MONO_WRAP_MS;
        g_time.last_tick = m;
        uptime = m + g_time.wrap_total;
    }
    // Logged after the lock is released: the log reads the clock too.
    if (m < last)
        PR_NOTICE("recycle!! last_tick:0x%x curr_tick:0x%x", unsigned(last), unsigned(m));
    if (secs)
        *secs = uint32_t(uptime / 1000);
    if (ms)
        *ms = uint32_t(uptime % 1000);
    return OPRT_OK;
}
