// The settings record and the alarm log.
#include "user_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "board/board.h"
#include "file_writer.h"

namespace {

constexpr char DEFAULT_PASSWORD[] = "9046";
constexpr int PASSWORD_DIGITS = 4;
constexpr int LANGUAGE_MAX = 16;      // the language page offers 17 languages
constexpr int PUSH_DELAY_STEP_MAX = 25;
constexpr uint8_t push_delay_offered[] = {30, 45, 60};  // the push-delay page's larger steps

// The GUI thread writes the record's fields in place. The lock covers what a thread of its own
// reads while the GUI thread may write it: the whole record as init and reset write it, and the
// unit number, which the bus receive thread reads at every pass.
struct settings_state_t {
    std::mutex lock;
    user_data_t data;
};
settings_state_t g_settings;
user_data_t &g_user_data = g_settings.data;

struct alarm_log_t {
    user_alarm_record_t entries[USER_ALARM_LIST_MAX];
    int count = 0;
};
alarm_log_t g_alarm_log;

void defaults_fill(user_data_t *u)
{
    std::memset(u, 0, sizeof *u);
    u->home_mode = 1;
    for (date_time_t *w : {&u->motion_timer_start, &u->motion_timer_end}) {
        w->year = 2023;
        w->month = 1;
        w->day = 1;
    }
    u->touch_tone_enable = 1;
    u->door1_ring_index = 4;
    u->door2_ring_index = 11;
    u->intercom_ring_index = 12;
    u->ring_time = 60;
    u->melody_enable = 1;
    u->ring_volume = 2;
    u->talk_volume = 2;
    u->intercom_ring_volume = 2;
    u->intercom_talk_volume = 2;
    u->standby_wallpaper = 1;
    u->brightness = 50;
    u->wallpaper_items = 3;
    for (auto &group : u->picture_adjust)
        for (auto &v : group)
            v = 10;
    u->door1_video_format = 5;
    u->door2_video_format = 7;
    u->cctv1_video_format = 7;
    u->cctv2_video_format = 7;
    for (auto &v : u->locked_video_format)
        v = 7;
    u->language = 2;
    u->door1_unlock_time = 1;
    u->door2_unlock_time = 1;
    std::memcpy(u->service_password, DEFAULT_PASSWORD, sizeof DEFAULT_PASSWORD);
    std::memcpy(u->security_password, DEFAULT_PASSWORD, sizeof DEFAULT_PASSWORD);
    u->push_enable = 1;
    u->nobody_home_reminder = 1;
}

void repair_report(int32_t value, int32_t lo, int32_t hi, int32_t repair)
{
    printf("user data error %d(%d,%d) ", value, lo, hi);
    printf("set %d -> %d", value, repair);
}

// Stored ranges are unsigned, so a negative word is out of range wherever the lower bound is 0
// or more; compared in 64 bits that is the plain signed test, which also serves the one field
// with a negative lower bound (upgrade_state).
template <typename T>
void check_range(T &field, int32_t lo, int32_t hi, int32_t repair)
{
    int64_t v = int64_t(field);
    if (v < lo || v > hi) {
        repair_report(int32_t(v), lo, hi, repair);
        field = T(repair);
    }
}

void check_window(date_time_t &w)
{
    check_range(w.year, 2021, 2037, 2023);
    check_range(w.month, 1, 12, 1);
    check_range(w.day, 1, 31, 1);
    check_range(w.hour, 0, 23, 0);
    check_range(w.minute, 0, 59, 0);
    check_range(w.second, 0, 59, 0);
}

void check_password(char *pw)
{
    // Bytes, as the device's unsigned char holds them (a byte 0xC1 reads 193, not -63).
    for (int i = 0; i < PASSWORD_DIGITS; i++)
        check_range(reinterpret_cast<uint8_t &>(pw[i]), '0', '9', DEFAULT_PASSWORD[i]);
}

void check_push_delay(uint8_t &v)
{
    for (uint8_t offered : push_delay_offered)
        if (v == offered)
            return;
    check_range(v, 0, PUSH_DELAY_STEP_MAX, 0);
}

void user_data_check_valid(user_data_t *u)
{
    check_range(u->upgrade_state, -2, 1, 0);
    check_range(u->home_mode, 0, 2, 1);
    check_range(u->auto_record_mode, 0, 2, 0);
    check_range(u->always_monitor_mode, 0, 3, 0);
    check_range(u->door1_user_ring, 0, 19, 0);
    check_range(u->door2_user_ring, 0, 19, 0);
    check_range(u->motion_channel, 0, 3, 0);
    check_range(u->motion_record_mode, 0, 1, 0);
    check_range(u->motion_sensitivity, 0, 2, 0);
    check_window(u->motion_timer_start);
    check_window(u->motion_timer_end);
    check_range(u->door1_ring_index, 1, 12, 4);
    check_range(u->door2_ring_index, 1, 12, 11);
    check_range(u->intercom_ring_index, 1, 12, 12);
    check_range(u->ring_time, 5, 60, 60);
    check_range(u->ring_volume, 0, 4, 2);
    check_range(u->intercom_ring_volume, 0, 4, 2);
    check_range(u->talk_volume, 0, 4, 2);
    check_range(u->intercom_talk_volume, 0, 4, 2);
    check_range(u->standby_time_level, 0, 3, 0);
    check_range(u->standby_wallpaper, 0, 1, 1);
    check_range(u->brightness, 0, 100, 50);
    check_range(u->loop_playback_mode, 0, 1, 0);
    check_range(u->loop_playback_start, 0, 1440, 0);
    check_range(u->loop_playback_end, 0, 1440, 0);
    check_range(u->night_mode_start, 0, 1440, 0);
    check_range(u->night_mode_end, 0, 1440, 0);
    check_range(u->wallpaper_items, 0, 31, 3);
    for (auto &group : u->picture_adjust)
        for (auto &v : group)
            check_range(v, 0, 20, 10);
    check_range(u->door1_video_format, 0, 6, 5);
    check_range(u->door2_video_format, 0, 7, 7);
    check_range(u->cctv1_video_format, 0, 7, 7);
    check_range(u->cctv2_video_format, 0, 7, 7);
    for (auto &v : u->locked_video_format)
        check_range(v, 0, 13, 7);
    check_range(u->language, 0, LANGUAGE_MAX, 2);
    check_range(u->unit_id, 0, 3, 0);
    check_range(u->door1_unlock_time, 1, 60, 1);
    check_range(u->door2_unlock_time, 1, 60, 1);
    check_password(u->service_password);
    check_password(u->security_password);
    check_push_delay(u->push_delay);
}

void write_failed(const char *device_path)
{
    printf("write open %s fail ", device_path);
}

// Owner-only: the record holds the passwords. The durable writer writes it: the GUI thread that
// saves goes on while the medium flushes.
void file_hand_over(const char *device_path, const void *data, size_t len, unsigned flags,
                    file_writer_fail_cb_t on_fail)
{
    file_writer_put(device_path, data, len, 0600, flags, on_fail);
}

}  // namespace

user_data_t *user_data_get(void)
{
    return &g_user_data;
}

int user_data_init(void)
{
    file_writer_sync(USER_DATA_PATH);  // read as last saved
    std::lock_guard<std::mutex> g(g_settings.lock);
    FILE *f = board_fopen(USER_DATA_PATH, "rb");
    if (!f) {
        printf("read open %s fail ", USER_DATA_PATH);
        defaults_fill(&g_user_data);
        return 0;
    }
    std::memset(&g_user_data, 0, sizeof g_user_data);
    size_t n = fread(&g_user_data, 1, sizeof g_user_data, f);
    (void)n;  // a shorter file leaves the rest zero
    fclose(f);
    user_data_check_valid(&g_user_data);
    return 1;
}

int user_data_save(void)
{
    // The record as it is now; a later save replaces it while it still waits for the writer.
    file_hand_over(USER_DATA_PATH, &g_user_data, sizeof g_user_data, FILE_WRITER_SYNC_AFTER, write_failed);
    return 1;
}

void user_data_reset(void)
{
    {
        std::lock_guard<std::mutex> g(g_settings.lock);
        uint8_t language = g_user_data.language;
        defaults_fill(&g_user_data);
        g_user_data.language = language;
    }
    // A reboot follows the factory reset: the defaults are on the medium before it.
    user_data_save();
    file_writer_sync(USER_DATA_PATH);
    file_writer_flush({"sync"});
}

uint8_t user_data_unit_id_get(void)
{
    std::lock_guard<std::mutex> g(g_settings.lock);
    return g_user_data.unit_id;
}

void user_data_unit_id_set(uint8_t unit_id)
{
    std::lock_guard<std::mutex> g(g_settings.lock);
    g_user_data.unit_id = unit_id;
}

int user_alarm_list_init(void)
{
    file_writer_sync(USER_ALARM_LIST_PATH);  // read as last saved
    g_alarm_log.count = 0;
    FILE *f = board_fopen(USER_ALARM_LIST_PATH, "rb");
    if (!f)
        return 0;
    user_alarm_record_t rec;
    while (g_alarm_log.count < USER_ALARM_LIST_MAX && fread(&rec, sizeof rec, 1, f) == 1) {
        if (rec.source != 1 && rec.source != 2)
            continue;
        g_alarm_log.entries[g_alarm_log.count++] = rec;
    }
    fclose(f);
    user_alarm_list_save();
    return 1;
}

int user_alarm_list_add(int source, date_time_t time)
{
    if (g_alarm_log.count >= USER_ALARM_LIST_MAX) {
        std::memmove(&g_alarm_log.entries[0], &g_alarm_log.entries[1],
                     sizeof(user_alarm_record_t) * (USER_ALARM_LIST_MAX - 1));
        g_alarm_log.count = USER_ALARM_LIST_MAX - 1;
    }
    g_alarm_log.entries[g_alarm_log.count].source = source;
    g_alarm_log.entries[g_alarm_log.count].time = time;
    g_alarm_log.count++;
    user_alarm_list_save();
    return 1;
}

int user_alarm_list_get(int index, int *source, date_time_t *time)
{
    if (index < 0 || index >= g_alarm_log.count)
        return 0;
    if (source)
        *source = g_alarm_log.entries[index].source;
    if (time)
        *time = g_alarm_log.entries[index].time;
    return 1;
}

int user_alarm_list_count(int *count)
{
    if (count)
        *count = g_alarm_log.count;
    return 1;
}

int user_alarm_list_clear(void)
{
    // In turn with the log's writes still waiting, so that none of them brings the file back.
    file_writer_remove(USER_ALARM_LIST_PATH, FILE_WRITER_SYNC_AFTER);
    g_alarm_log.count = 0;
    return 1;
}

int user_alarm_list_save(void)
{
    file_hand_over(USER_ALARM_LIST_PATH, g_alarm_log.entries, sizeof(user_alarm_record_t) * size_t(g_alarm_log.count),
                   0, nullptr);
    return 1;
}
