// Local data-point timers (see timer_task.h). Everything but the execution log's upload runs
// in the cmmod thread; timer_task_refresh_soon (MQTT thread) only writes two atomic words.
#include "timer_task.h"

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmmod.h"
#include "gw_cntl.h"
#include "../https/iot_http_actions.h"
#include "log_seq.h"
#include "mem_pool.h"
#include "smart_frame.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_string.h"
#include "uni_time.h"
#include "vamo_iot_api.h"
#include "work_queue.h"

namespace {

// Runs a list of timers from one slot array and sends a timer's data points as a device command
// when its local minute comes. The tick drives everything: while the gateway is online and the
// counter or flag asks for it, it refreshes the list from the cloud, then it compares the used
// slots with the clock. Init loads the stored list, so timers can run before the cloud is reached.
// A refresh that sees a new fetch time empties the array, pages the list in and saves it; the
// record of the current minute's runs outlives that exchange.
constexpr int TM_YEAR_BASE = 1900;

// The timers that ran in one minute. A refresh drops every task and reads each one again as
// armed, so a timer that already ran in its minute, weekly or one-time, would run again when
// the list is refreshed within that minute (a timer-change command, the first online tick).
struct minute_runs_t {
    int64_t minute = -1;            // the minute the keys belong to (minute_of), -1 none
    std::vector<std::string> keys;  // task_key of each timer that ran in it
};

struct timer_mod_t {
    timer_task_t *arr;
    int cap;
    // Slots added per growth. It has to survive reset_tasks, because grow then starts from a cap
    // of 0 and would otherwise ask for an empty array.
    int step;
    // Slots in use. They may lie anywhere in arr, since a one-time timer that ran leaves a gap, so
    // loops go up to cap and skip free slots.
    int cnt;
    // The cloud's own stamp for the list, compared only for equality with the next one. It is 0
    // after a reset, so a half-fetched list does not carry the stamp of a whole one.
    int32_t last_fetch;
    std::atomic<int> refresh_cnt;
    std::atomic<int> refresh_flag;
    TIMER_MSG_S *tm;
    log_seq *seq;
    bool inited;
    minute_runs_t ran;
};
timer_mod_t g_tt;

void free_task(timer_task_t *t)
{
    Free(t->id);
    Free(t->dps);
    // Zeroing is also what frees the slot: the code relies on TIMER_FREE being the state of zeroed
    // memory, here and in new arrays.
    memset(t, 0, sizeof(*t));
}

// Drops every task and the array (a refresh starts from nothing).
void reset_tasks()
{
    for (int i = 0; i < g_tt.cap; i++)
        if (g_tt.arr[i].state != TIMER_FREE)
            free_task(&g_tt.arr[i]);
    Free(g_tt.arr);
    g_tt.arr = nullptr;
    g_tt.cap = g_tt.cnt = 0;
    g_tt.last_fetch = 0;
}

// Moves the tasks into a larger block. The texts move with their pointers, so only the old block
// is freed, not the texts; when the allocation fails the old array stays in use unchanged. With
// cap 10 and step 10 the new cap is 20, and after a reset it is 10 again.
bool grow()
{
    int cap = g_tt.cap + g_tt.step;
    PR_DEBUG("Increase Timer Arr %d %d", g_tt.cap, cap);
    auto *arr = static_cast<timer_task_t *>(Malloc(int(sizeof(timer_task_t)) * cap));
    if (!arr) {
        PR_ERR("malloc fail %d %d", g_tt.cap, cap);
        return false;
    }
    memset(arr, 0, sizeof(timer_task_t) * cap);
    if (g_tt.arr)
        memcpy(arr, g_tt.arr, sizeof(timer_task_t) * g_tt.cap);
    Free(g_tt.arr);
    g_tt.arr = arr;
    g_tt.cap = cap;
    return true;
}

// Takes the task (its texts are handed over) into the first free slot.
int add_task(timer_task_t *t)
{
    // The caller gives up the texts whatever the result: each failing path below frees them, so a
    // caller must not free or use them afterwards.
    if (g_tt.cnt >= g_tt.cap && !grow()) {
        free_task(t);
        return OPRT_MALLOC_FAILED;
    }
    for (int i = 0; i < g_tt.cap; i++) {
        if (g_tt.arr[i].state != TIMER_FREE)
            continue;
        PR_DEBUG("add timer to idx:%d", i);
        g_tt.arr[i] = *t;
        g_tt.arr[i].state = TIMER_ARMED;
        g_tt.cnt++;
        return OPRT_OK;
    }
    // Reached only if cnt and the slot states disagree, because cnt below cap means that some slot
    // is free.
    PR_ERR("some error occur %d %d ", g_tt.cnt, g_tt.cap);
    free_task(t);
    return OPRT_COM_ERROR;
}

// A time the list keeps (32 bits, signed); NaN is none.
bool fits_list_time(double v) { return v >= double(INT32_MIN) && v <= double(INT32_MAX); }

// The range is checked on the double, before the conversion, so a number such as 1e10 is refused
// and never cast to an int that cannot hold it.
bool int_in(const cJSON *v, int lo, int hi, int *out)
{
    if (!cJSON_IsNumber(v) || v->valuedouble < lo || v->valuedouble > hi)
        return false;
    *out = int(v->valuedouble);
    return true;
}

bool copy_text(const char *s, char **out)
{
    *out = str_dup(s);
    if (!*out)
        PR_ERR("Malloc %d Fails", int(strlen(s) + 1));
    return *out != nullptr;
}

// The year's upper bound is what the 16-bit field holds. The day is not checked against the month:
// 31 February passes and matches no day of the clock.
bool date_ok(int y, int m, int d) { return y >= 1970 && y <= 0xFFFF && m >= 1 && m <= 12 && d >= 1 && d <= 31; }

// Two decimal digits at s.
int two_digits(const char *s)
{
    // A text that ends at s[0] is refused before s[1] is read, and -1 fails the range checks of
    // the callers.
    if (s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9')
        return -1;
    return (s[0] - '0') * 10 + (s[1] - '0');
}

// A stored item {"hour","min","loop","y","m","d","dps","id"}; false when a member is missing
// or out of range (the item is skipped).
bool read_stored(const cJSON *it, timer_task_t *t)
{
    int hour, min, loop, y, m, d;
    const char *dps = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(it, "dps"));
    if (!int_in(cJSON_GetObjectItemCaseSensitive(it, "hour"), 0, 23, &hour) ||
        !int_in(cJSON_GetObjectItemCaseSensitive(it, "min"), 0, 59, &min) ||
        !int_in(cJSON_GetObjectItemCaseSensitive(it, "loop"), 0, 1, &loop) ||
        !int_in(cJSON_GetObjectItemCaseSensitive(it, "y"), 0, 0xFFFF, &y) ||
        !int_in(cJSON_GetObjectItemCaseSensitive(it, "m"), 0, 0xFF, &m) ||
        !int_in(cJSON_GetObjectItemCaseSensitive(it, "d"), 0, 0xFF, &d) || !dps)
        return false;
    // Cleared before the first text is copied, so id is null if only dps gets set and free_task
    // can be used on a half-filled task.
    memset(t, 0, sizeof(*t));
    t->hour = uint8_t(hour);
    t->min = uint8_t(min);
    t->loop = uint8_t(loop);
    if (loop) {
        // Puts the weekday mask together from the three members save_list spread it over: the low
        // 16 bits from y, the next 8 from m and the top 8 from d. A mask of 62 is stored as y 62,
        // m 0, d 0 and comes back as 62.
        t->when.week = uint32_t(y) | uint32_t(m) << 16 | uint32_t(d) << 24;
    } else {
        if (!date_ok(y, m, d))
            return false;
        t->when.date = {uint16_t(y), uint8_t(m), uint8_t(d)};
    }
    if (!copy_text(dps, &t->dps))
        return false;
    // The id is optional; only a failed copy of one that is present rejects the item.
    const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(it, "id"));
    if (id && !copy_text(id, &t->id)) {
        free_task(t);
        return false;
    }
    return true;
}

// An item of the cloud's list: "time" "HH:MM", "loops" the weekday mask (0 one-time), "date"
// "YYYYMMDD" for a one-time timer, "dps" an object, "id" a text.
bool read_cloud(const cJSON *it, timer_task_t *t)
{
    const char *time = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(it, "time"));
    const cJSON *dps = cJSON_GetObjectItemCaseSensitive(it, "dps");
    int loops;
    if (!time || strlen(time) != 5 || time[2] != ':' || !cJSON_IsObject(dps) ||
        !int_in(cJSON_GetObjectItemCaseSensitive(it, "loops"), 0, int(TIMER_WEEK_ALL), &loops))
        return false;
    // The length and the colon were checked above, so both pairs lie inside the text: "07:30"
    // gives 7 and 30.
    int hour = two_digits(time), min = two_digits(time + 3);
    if (hour < 0 || hour > 23 || min < 0 || min > 59)
        return false;
    memset(t, 0, sizeof(*t));
    t->hour = uint8_t(hour);
    t->min = uint8_t(min);
    if (loops) {
        t->loop = 1;
        t->when.week = uint32_t(loops);
    } else {
        const char *date = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(it, "date"));
        if (!date || strlen(date) != 8)
            return false;
        // The year is read as two pairs: "20240115" gives 20 and 24, so 20 * 100 + 24 = 2024, then
        // month 1 and day 15.
        int c = two_digits(date), yy = two_digits(date + 2), m = two_digits(date + 4), d = two_digits(date + 6);
        if (c < 0 || yy < 0 || !date_ok(c * 100 + yy, m, d))
            return false;
        t->when.date = {uint16_t(c * 100 + yy), uint8_t(m), uint8_t(d)};
    }
    // The data points are kept as compact text, the same text that is saved, so a timer loaded
    // from storage and its copy from the cloud get the same task_key as long as the members keep
    // their order.
    char *text = cJSON_PrintUnformatted(dps);
    if (!text)
        return false;
    bool ok = copy_text(text, &t->dps);
    cJSON_free(text);
    const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(it, "id"));
    if (ok && id && !copy_text(id, &t->id))
        ok = false;
    if (!ok)
        free_task(t);
    return ok;
}

void load_stored()
{
    uint8_t *data = nullptr;
    uint32_t len = 0;
    if (wd_common_read(TIMER_KV_KEY, &data, &len) != OPRT_OK || !data) {
        PR_NOTICE("no timer task in local db");
        return;
    }
    // The stored length may include a terminator, as save_list writes one, or none at all; strnlen
    // covers both without reading past len.
    std::string text(reinterpret_cast<char *>(data), strnlen(reinterpret_cast<char *>(data), len));
    wd_common_free(data);
    cJSON *root = cJSON_Parse(text.c_str());
    if (!root) {
        PR_ERR("json parse fail.%s", text.c_str());
        return;
    }
    const cJSON *cnt = cJSON_GetObjectItemCaseSensitive(root, "cnt");
    if (!cJSON_IsNumber(cnt)) {
        PR_ERR("get cnt info error");
        cJSON_Delete(root);
        return;
    }
    const cJSON *last = cJSON_GetObjectItemCaseSensitive(root, "lastFetchTime");
    if (cJSON_IsNumber(last) && fits_list_time(last->valuedouble))
        g_tt.last_fetch = int32_t(last->valuedouble);
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(root, "arr");
    int n = cJSON_IsArray(arr) ? cJSON_GetArraySize(arr) : 0;
    // The smaller of cnt and the array's size counts, so a cnt of 5 over 3 items reads 3, and a
    // negative cnt reads none.
    if (cnt->valueint < n)
        n = cnt->valueint;
    for (int i = 0; i < n; i++) {
        timer_task_t t;
        if (!read_stored(cJSON_GetArrayItem(arr, i), &t)) {
            PR_ERR("stored timer %d unreadable: skipped", i);
            continue;
        }
        // The result can be ignored: on failure add_task has already freed the texts.
        add_task(&t);
    }
    cJSON_Delete(root);
}

void save_list()
{
    cJSON *root = cJSON_CreateObject();
    if (!root) {
        PR_ERR("create cjson fail");
        return;
    }
    cJSON_AddNumberToObject(root, "lastFetchTime", g_tt.last_fetch);
    cJSON_AddNumberToObject(root, "cnt", g_tt.cnt);
    // An empty list is saved without "arr"; load_stored takes a missing array as no items.
    cJSON *arr = g_tt.cnt ? cJSON_AddArrayToObject(root, "arr") : nullptr;
    for (int i = 0; arr && i < g_tt.cap; i++) {
        const timer_task_t &t = g_tt.arr[i];
        if (t.state == TIMER_FREE)
            continue;
        cJSON *it = cJSON_CreateObject();
        cJSON_AddNumberToObject(it, "hour", t.hour);
        cJSON_AddNumberToObject(it, "min", t.min);
        cJSON_AddNumberToObject(it, "loop", t.loop);
        uint32_t w = t.when.week;  // the date's bytes, or the mask spread over y, m and d
        // The reverse of read_stored: for a weekly timer the mask is cut into 16, 8 and 8 bits, so
        // both kinds share the same three members.
        cJSON_AddNumberToObject(it, "y", t.loop ? (w & 0xFFFF) : t.when.date.year);
        cJSON_AddNumberToObject(it, "m", t.loop ? ((w >> 16) & 0xFF) : t.when.date.month);
        cJSON_AddNumberToObject(it, "d", t.loop ? (w >> 24) : t.when.date.day);
        cJSON_AddStringToObject(it, "dps", t.dps ? t.dps : "{}");
        if (t.id)
            cJSON_AddStringToObject(it, "id", t.id);
        cJSON_AddItemToArray(arr, it);
    }
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (!text) {
        PR_ERR("create cjson fail");
        return;
    }
    PR_DEBUG("TIMER:%s", text);
    int ret = wd_common_write(TIMER_KV_KEY, reinterpret_cast<const uint8_t *>(text), uint32_t(strlen(text) + 1));
    if (ret != OPRT_OK)
        PR_ERR("wd_common_write err:%d", ret);
    cJSON_free(text);
}

void refresh_later(int counter)
{
    g_tt.refresh_flag = 0;
    g_tt.refresh_cnt = counter;
}

// A count or time member: a number, or its decimal text, that the list can hold (a value
// beyond it, converted, would be any other).
bool take_number(const cJSON *v, double *out)
{
    if (cJSON_IsNumber(v)) {
        *out = v->valuedouble;
        return fits_list_time(*out);
    }
    const char *s = cJSON_GetStringValue(v);
    char *end = nullptr;
    if (!s || !*s)
        return false;
    *out = strtod(s, &end);
    return *end == 0 && fits_list_time(*out);
}

// Fetches the list in pages; false when a page or an item fails.
bool fetch_list(int count)
{
    // With a page of 10 and a count of 25 this asks at offsets 0, 10 and 20. A count of 0 asks for
    // nothing and succeeds, which is how a list emptied in the cloud empties the local one.
    for (int offset = 0; offset < count; offset += TIMER_PAGE) {
        PR_DEBUG("update timer content: %d - %d", offset, offset + TIMER_PAGE);
        cJSON *res = nullptr;
        int ret = http_gw_get_timer(offset, TIMER_PAGE, &res);
        const cJSON *timers = cJSON_GetObjectItemCaseSensitive(res, "timers");
        // The cJSON getters return null for a null parent, so a request that gave no result ends
        // here too.
        if (ret != OPRT_OK || !cJSON_IsArray(timers)) {
            cJSON_Delete(res);
            return false;
        }
        int n = cJSON_GetArraySize(timers);
        if (n > TIMER_PAGE)
            n = TIMER_PAGE;  // a page holds at most what was asked for
        for (int i = 0; i < n; i++) {
            timer_task_t t;
            // One bad item fails the whole fetch, unlike in load_stored, because success would
            // record the new stamp and the missing timer would not be asked for again.
            if (!read_cloud(cJSON_GetArrayItem(timers, i), &t) || add_task(&t) != OPRT_OK) {
                PR_ERR("Get Timer Item Fails %d %d \r\n", offset, i);
                cJSON_Delete(res);
                return false;
            }
        }
        cJSON_Delete(res);
    }
    return true;
}

void refresh()
{
    if (get_gw_cntl()->gw_wsm.stat < GW_ACTIVATED) {
        PR_TRACE("not registered. skip:%d", get_gw_cntl()->gw_wsm.stat);
        // The counter and flag are left as they are, so a due refresh is tried again on the next
        // online tick.
        return;
    }
    cJSON *res = nullptr;
    int ret = http_gw_get_timer_cnt(g_tt.last_fetch, &res);
    double last = 0, count = 0;
    if (ret != OPRT_OK) {
        PR_ERR("get timer cnt fail");
    } else if (!take_number(cJSON_GetObjectItemCaseSensitive(res, "lastFetchTime"), &last)) {
        PR_ERR("get timer cnt NO lastFetchTime ");
        ret = OPRT_COM_ERROR;
    } else if (!take_number(cJSON_GetObjectItemCaseSensitive(res, "count"), &count) || count < 0) {
        PR_ERR("get timer cnt NO count ");
        ret = OPRT_COM_ERROR;
    }
    // Both values are already copied into doubles, so the answer can go before the shared error
    // check.
    cJSON_Delete(res);
    if (ret != OPRT_OK) {
        refresh_later(TIMER_REFRESH_RETRY);
        return;
    }
    int32_t new_last = int32_t(last);
    // An equal stamp means the list in memory is current, so neither the tasks nor the storage are
    // touched.
    if (new_last == g_tt.last_fetch) {
        PR_DEBUG("timer query time equal. skip:%d", new_last);
        refresh_later(0);
        return;
    }
    PR_NOTICE("timer query time NOT equal %d %d begin update", g_tt.last_fetch, new_last);
    // Checked before the reset, so a list that is too long leaves the present timers running.
    if (count > TIMER_CLOUD_MAX) {
        PR_ERR("timer cnt %d > MAX %d", int(count), TIMER_CLOUD_MAX);
        refresh_later(TIMER_REFRESH_RETRY);
        return;
    }
    PR_NOTICE("reset local timer task. write_disk:%d", 0);
    // Also sets last_fetch to 0. If the fetch then fails, the retry asks with 0 and starts over
    // instead of adding to the partial list, while the storage still holds the previous list.
    reset_tasks();
    if (!fetch_list(int(count))) {
        refresh_later(TIMER_REFRESH_RETRY);
        return;
    }
    // The stamp is set only after the last page and before saving, so that the stored list and its
    // stamp belong together.
    g_tt.last_fetch = new_last;
    save_list();
    refresh_later(0);
}

// Runs on the work queue and owns the text; it is freed whether or not the upload succeeded.
void upload_timer_log(void *data)
{
    auto *text = static_cast<char *>(data);
    PR_DEBUG("upload timer log:%s", text);
    http_upload_timer_log(text);
    Free(text);
}

void execute(const timer_task_t *t)
{
    if (!t->dps) {
        PR_ERR("pTimer->dps_info is NULL");
        return;
    }
    PR_NOTICE("execute timer task: %s", t->dps);
    cJSON *dps = cJSON_Parse(t->dps);
    cJSON *obj = cJSON_IsObject(dps) ? cJSON_CreateObject() : nullptr;
    if (!obj) {
        PR_ERR("timer dps unreadable");
        cJSON_Delete(dps);
        return;
    }
    // From here obj owns dps, so deleting obj frees both; the error path above deletes dps itself
    // because it had no owner yet.
    cJSON_AddItemToObject(obj, "dps", dps);
    if (get_gw_ext_stat() == EXT_GW_UPGRD) {
        PR_NOTICE("gateway at upgrade status. skip upload timer log");
    } else {
        // The id and time are added to the same object that is sent as the command below, so
        // during an upgrade the command carries "dps" alone.
        if (t->id)
            cJSON_AddStringToObject(obj, "id", t->id);
        cJSON_AddNumberToObject(obj, "time", uni_time_dst_secs());
        char *printed = cJSON_PrintUnformatted(obj);
        char *text = printed ? str_dup(printed) : nullptr;  // the worker frees it with Free
        cJSON_free(printed);
        if (text && vq_work_queue_add(upload_timer_log, text) != OPRT_OK)
            Free(text);
    }
    sf_dp_cmd_msg_t msg = {DP_CMD_TIMER, obj};
    int ret = send_gw_dev_cmd(&msg);
    if (ret != OPRT_OK) {
        PR_ERR("execute timer fails %d", ret);
        // Deleted here only when sending failed; after a success this function no longer touches
        // the object.
        cJSON_Delete(obj);
    }
}

// A timer as the cloud gives it: the same key after a refresh is the same timer.
std::string task_key(const timer_task_t &t)
{
    // The readers limit the first three numbers to 23, 59 and 1, so the head takes at most 19
    // characters. The week member also covers a date's bytes, which puts the date of a one-time
    // timer in the key. A weekly timer at 7:30 with mask 62 starts with "7:30:1:62|".
    char head[48];
    snprintf(head, sizeof(head), "%u:%u:%u:%u|", unsigned(t.hour), unsigned(t.min), unsigned(t.loop),
             unsigned(t.when.week));
    return std::string(head) + (t.id ? t.id : "") + "|" + (t.dps ? t.dps : "");
}

int64_t minute_of(const UNI_TM_S &now)
{
    // A distinct number per calendar minute, not elapsed minutes. The factors 13 and 32 exceed any
    // month index and day, so dates cannot collide: 15 January 2024, 10:30 has tm_year 124 and
    // tm_mon 0 and gives (1612 * 32 + 15) * 1440 + 630 = 74303190.
    return ((int64_t(now.tm_year) * 13 + now.tm_mon) * 32 + now.tm_mday) * 1440 + now.tm_hour * 60 + now.tm_min;
}

// Whether the timer already ran in this minute; else it is counted as running now.
bool ran_before(const timer_task_t &t)
{
    std::string key = task_key(t);
    for (const std::string &k : g_tt.ran.keys)
        if (k == key)
            return true;
    // Asking also records, so call this only when the timer is about to run. Two list entries with
    // equal time, id and data points share a key and run once.
    g_tt.ran.keys.push_back(key);
    return false;
}

void check_due()
{
    // Before the cloud has set the clock the time is not today's: nothing can be due.
    if (uni_time_is_synced() != 0)
        return;
    UNI_TM_S now;
    if (uni_time_dst_tm(&now) != OPRT_OK) {
        PR_ERR("get timer err");
        return;
    }
    // Compared for inequality, so a clock that is set back also starts a new record.
    if (g_tt.ran.minute != minute_of(now)) {
        g_tt.ran.minute = minute_of(now);
        g_tt.ran.keys.clear();
    }
    for (int i = 0; i < g_tt.cap; i++) {
        timer_task_t &t = g_tt.arr[i];
        if (t.state == TIMER_FREE)
            continue;
        // Only an exact match counts: a minute without a tick is not made up for later, so the
        // tick period has to stay well below a minute.
        bool minute = t.hour == now.tm_hour && t.min == now.tm_min;
        if (t.loop) {
            // Sunday, tm_wday 0, is the TIMER_WEEK_SUN bit and each later day is one bit lower, so
            // Wednesday tests TIMER_WEEK_SUN >> 3.
            if (minute && (t.when.week & (TIMER_WEEK_SUN >> now.tm_wday))) {
                if (t.state == TIMER_ARMED) {
                    if (!ran_before(t)) {
                        PR_NOTICE("loop timer trigger %d %d:%d. %s", now.tm_wday, t.hour, t.min, t.dps);
                        execute(&t);
                    }
                    // Keeps later ticks of this minute from running the timer again. It is set
                    // even when ran_before held the run back, as happens to a task freshly armed
                    // by a refresh.
                    t.state = TIMER_FIRED;
                }
            } else {
                // The first tick outside the minute arms the timer for its next day.
                t.state = TIMER_ARMED;
            }
            continue;
        }
        // tm_year counts from 1900 and tm_mon from 0, while the timer's date holds the calendar
        // numbers: 124 and 0 match 2024 and 1.
        if (minute && t.when.date.year == now.tm_year + TM_YEAR_BASE && t.when.date.month == now.tm_mon + 1 &&
            t.when.date.day == now.tm_mday) {
            if (!ran_before(t)) {
                PR_NOTICE("single timer trigger %d-%d-%d %d:%d. %s", t.when.date.year, t.when.date.month,
                          t.when.date.day, t.hour, t.min, t.dps);
                execute(&t);
            }
            // A one-time timer leaves the array even if its run was held back. Only memory changes
            // here; the stored list is rewritten by the next refresh that finds a new stamp.
            free_task(&t);
            g_tt.cnt--;
            PR_NOTICE("Delete Timer Task. cnt:%d", g_tt.cnt);
        }
    }
}

}  // namespace

void __timer_task_tick_cb(TIMER_MSG_S *)
{
    int counter = ++g_tt.refresh_cnt;
    // Refreshing comes before the due check, so a timer that has just arrived for this minute can
    // still run on this tick. The check itself does not need the cloud connection.
    if (get_gw_nw_status() == GNS_CLOUD_ONLINE && (counter > TIMER_REFRESH_DUE || g_tt.refresh_flag))
        refresh();
    if (g_tt.cnt > 0)
        check_due();
}

int timer_task_init(int capacity)
{
    // A second start keeps the running module and its original capacity.
    if (g_tt.inited)
        return OPRT_OK;
    if (capacity <= 0)
        return OPRT_INVALID_PARM;
    g_tt.arr = static_cast<timer_task_t *>(Malloc(int(sizeof(timer_task_t)) * capacity));
    if (!g_tt.arr) {
        PR_ERR("malloc fails %d", capacity);
        return OPRT_MALLOC_FAILED;
    }
    memset(g_tt.arr, 0, sizeof(timer_task_t) * capacity);
    g_tt.cap = g_tt.step = capacity;
    g_tt.cnt = 0;
    g_tt.last_fetch = 0;
    g_tt.refresh_cnt = 0;
    // Asks for a refresh on the first online tick, without waiting for the counter.
    g_tt.refresh_flag = 1;
    int ret = create_log_seq(TIMER_LOG_SEQ, log_serv_handle_err_log_seq_cb, &g_tt.seq);
    if (ret != OPRT_OK) {
        PR_ERR("create log seq <timer> fail..%d", ret);
        // The log sequence is not essential: without it the timers still start, and the null keeps
        // release from touching it.
        g_tt.seq = nullptr;
    }
    ret = cmmod_cr_tm_msg_hand(__timer_task_tick_cb, nullptr, &g_tt.tm);
    if (ret != OPRT_OK) {
        PR_ERR("cmmod_cr_tm_msg_hand fail.%d", ret);
        timer_task_release();
        return OPRT_COM_ERROR;
    }
    ret = cmmod_start_tm_msg(g_tt.tm, TIMER_TICK_MS, 1);
    if (ret != OPRT_OK) {
        // Logged before the release, which gives up the tm this line reads.
        PR_ERR("tm_msg start TIMEID[%d] err %d", int(g_tt.tm->timer_id), ret);
        timer_task_release();
        return OPRT_COM_ERROR;
    }
    // Read only once the tick timer runs, so a start that cannot make it reads nothing; the
    // first tick comes a whole TIMER_TICK_MS later, long after the list is in place.
    load_stored();
    g_tt.inited = true;
    return OPRT_OK;
}

void timer_task_refresh_soon(void)
{
    // The ticks count on from this value until they pass TIMER_REFRESH_DUE, so the refresh itself
    // still happens in the tick's thread.
    g_tt.refresh_cnt = TIMER_REFRESH_SOON;
    g_tt.refresh_flag = 0;
}

int timer_task_count(void) { return g_tt.cnt; }

void timer_task_release(void)
{
    // The tick goes first, since it uses the array that is freed below. The null checks let init
    // call this after a partial start.
    if (g_tt.tm)
        cmmod_release_tm_msg(g_tt.tm);
    g_tt.tm = nullptr;
    if (g_tt.seq)
        release_log_seq(g_tt.seq);
    g_tt.seq = nullptr;
    reset_tasks();
    g_tt.ran = minute_runs_t{};
    g_tt.step = 0;
    g_tt.inited = false;
}
