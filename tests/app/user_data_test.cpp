// The settings record and the alarm log, checked through their files: an independent reader
// (python3 struct) for the 304-byte image, raw bytes for the repairs, the file modes and sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/board_fixture.h"
#include "file_writer.h"
#include "user_data.h"

namespace {

using field_map_t = std::map<std::string, std::string>;

std::string host_path(const char *device_path)
{
    return board_path(device_path);
}

// The files as the writer left them once everything saved so far is on the medium.
std::string file_bytes(const char *device_path)
{
    // Saves are only handed to the writer thread, so reading without this wait could give the file
    // as it was before the latest save.
    file_writer_sync();
    std::string data;
    board_read_file(device_path, data);
    return data;
}

// Gives 0 for a file that cannot be examined, which no test expects, so a missing file fails the
// comparison. The mask keeps the set-id and sticky bits too: a match with 0600 means those are
// clear as well.
mode_t file_mode(const char *device_path)
{
    file_writer_sync();
    struct stat st {};
    if (stat(host_path(device_path).c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Runs the independent reader on the settings file and collects its "name value" lines.
field_map_t read_with_python()
{
    file_writer_sync();
    // MONITOR_SOURCE_DIR must be a string literal, since it is joined to the script's path by the
    // compiler. The single quotes keep a host path with spaces one argument for the shell that
    // popen starts.
    std::string cmd = std::string(MONITOR_PYTHON3) + " " + MONITOR_SOURCE_DIR "/tests/app/user_data_image.py '" +
                      host_path(USER_DATA_PATH) + "'";
    // Stays empty when the reader cannot be started, and the size check in expect_fields then
    // fails.
    field_map_t out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char line[256];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        // The name ends at the first space and the rest of the line is the value, spaces included.
        // A line without a space adds no field.
        size_t sp = s.find(' ');
        if (sp != std::string::npos)
            out[s.substr(0, sp)] = s.substr(sp + 1);
    }
    // The reader's end joins the fields, so a failed run shows up as a mismatch. This is the raw
    // wait status: 0 only for a normal exit with code 0, while an exit code of 1 would read 256.
    out["exit"] = std::to_string(pclose(p));
    return out;
}

// The factory defaults as the file format gives them, written out field by field.
field_map_t default_fields()
{
    // The first row holds no settings: "exit" is added by read_with_python, and "size" and
    // "reserved_nonzero" have to come from the reader's own lines. Being in the map, they are
    // checked like any field.
    field_map_t f = {
        {"size", "304"}, {"exit", "0"}, {"reserved_nonzero", "none"},
        {"upgrade_state", "0"}, {"home_mode", "1"}, {"auto_record_mode", "0"}, {"always_monitor_mode", "0"},
        {"wifi_enable", "0"}, {"motion_enable", "0"}, {"motion_channel", "0"}, {"motion_record_mode", "0"},
        {"motion_sensitivity", "0"}, {"motion_timer_enable", "0"}, {"motion_lcd_on", "0"},
        {"touch_tone_enable", "1"}, {"ring_mute", "0"}, {"door1_ring_index", "4"}, {"door2_ring_index", "11"},
        {"intercom_ring_index", "12"}, {"ring_time", "60"}, {"melody_enable", "1"}, {"ring_volume", "2"},
        {"talk_volume", "2"}, {"intercom_ring_volume", "2"}, {"intercom_talk_volume", "2"},
        {"standby_time_level", "0"}, {"standby_wallpaper", "1"}, {"brightness", "50"},
        {"loop_playback_mode", "0"}, {"loop_playback_start", "0"}, {"loop_playback_end", "0"},
        {"night_mode_enable", "0"}, {"night_mode_start", "0"}, {"night_mode_end", "0"},
        {"wallpaper_items", "3"}, {"background_image", "0"}, {"door1_video_format", "5"},
        {"door2_video_format", "7"}, {"cctv1_video_format", "7"}, {"cctv2_video_format", "7"},
        {"language", "2"}, {"intercom_enable", "0"}, {"unit_id", "0"}, {"door1_unlock_time", "1"},
        {"door2_unlock_time", "1"}, {"service_password", "9046"}, {"security_password", "9046"},
        {"push_delay", "0"}, {"push_enable", "1"}, {"alarm_auto_record", "0"}, {"alarm1_armed", "0"},
        {"alarm1_triggered", "0"}, {"alarm2_armed", "0"}, {"alarm2_triggered", "0"}, {"user_ring_enable", "0"},
        {"door1_user_ring", "0"}, {"door2_user_ring", "0"}, {"nobody_home_reminder", "1"},
        {"door1_power_mode", "0"}, {"door2_power_mode", "0"},
    };
    // Names and values pair up by index, in the order the eleven words of a window are stored.
    // Both windows default to 2023-01-01 00:00:00, so day and month are 1 and not 0.
    const char *words[] = {"second", "minute", "hour", "day", "month", "year",
                           "weekday", "yday", "isdst", "gmtoff", "spare"};
    const char *values[] = {"0", "0", "0", "1", "1", "2023", "0", "0", "0", "0", "0"};
    for (const char *w : {"motion_timer_start", "motion_timer_end"})
        for (int i = 0; i < 11; i++)
            f[std::string(w) + "." + words[i]] = values[i];
    for (int g = 0; g < 4; g++)
        for (int k = 0; k < 3; k++)
            f["picture_adjust." + std::to_string(g) + "." + std::to_string(k)] = "10";
    for (int i = 0; i < 4; i++)
        f["locked_video_format." + std::to_string(i)] = "7";
    return f;
}

// The loop only walks the wanted names, so the size comparison is what catches a name the reader
// gave in excess. The ASSERT keeps the end iterator from being dereferenced; it leaves this helper
// but not the test that called it.
void expect_fields(const field_map_t &want, const field_map_t &got)
{
    EXPECT_EQ(got.size(), want.size());
    for (const auto &[name, value] : want) {
        auto it = got.find(name);
        ASSERT_NE(it, got.end()) << name;
        EXPECT_EQ(it->second, value) << name;
    }
}

// Copies the bytes because an offset in a string need not be aligned for an int32_t. The word is
// taken in the host's byte order, and the caller must keep off + 4 within the image.
int32_t word_at(const std::string &image, size_t off)
{
    int32_t v;
    std::memcpy(&v, image.data() + off, 4);
    return v;
}

// Overwrites four bytes in place and never lengthens the image, so the offset must leave room for
// the whole word.
void put_word(std::string &image, size_t off, int32_t v)
{
    std::memcpy(image.data() + off, &v, 4);
}

// The raw bytes of the record in memory, read by offset like the file.
std::string memory_image()
{
    // The length is passed because the record is full of zero bytes, at the first of which a plain
    // C string would end.
    return std::string(reinterpret_cast<const char *>(user_data_get()), sizeof(user_data_t));
}

// Gives the tests two ways to a known state: defaults_image starts from no file, load from a given
// image. Both run user_data_init and so replace the record in memory; changes made through
// user_data_get before either call are lost unless saved.
class UserData : public BoardTest {
protected:
    // A valid image: the defaults as the monitor writes them.
    std::string defaults_image()
    {
        // Without a file the init falls back to the defaults; a file left in place would be loaded
        // instead.
        std::remove(host_path(USER_DATA_PATH).c_str());
        // The missing file is reported on standard output. The message is expected here and
        // dropped, so that it does not mix with what a test captures later.
        testing::internal::CaptureStdout();
        user_data_init();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(user_data_save(), 1);
        return file_bytes(USER_DATA_PATH);
    }
    // Loads an image and returns what the load printed.
    std::string load(const std::string &image, int *ret = nullptr)
    {
        // This write goes past the writer, so no save may still be waiting there: it would land on
        // top of the image. Callers that start from defaults_image meet this, as it ends with a
        // sync.
        EXPECT_EQ(board_write_file(USER_DATA_PATH, image, 0600), 0);
        testing::internal::CaptureStdout();
        int r = user_data_init();
        std::string out = testing::internal::GetCapturedStdout();
        if (ret)
            *ret = r;
        return out;
    }
};

TEST_F(UserData, MissingFileGivesDefaultsAndNoFileUntilSaved)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(user_data_init(), 0);
    // Compared to the last character: the message ends in a space and has no newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "read open /app/data/user_data.cfg fail ");
    const user_data_t *u = user_data_get();
    EXPECT_EQ(u->home_mode, 1);
    EXPECT_EQ(u->brightness, 50);
    EXPECT_EQ(u->language, 2);
    EXPECT_EQ(u->door1_video_format, 5);
    EXPECT_EQ(u->door2_video_format, 7);
    EXPECT_EQ(u->cctv1_video_format, 7);
    EXPECT_EQ(u->cctv2_video_format, 7);
    EXPECT_STREQ(u->service_password, "9046");
    EXPECT_STREQ(u->security_password, "9046");
    EXPECT_FALSE(board_exists(USER_DATA_PATH));

    // Cleared so that the log holds only what the save causes. The writer runs the flush, so the
    // log is read after the sync below, and one save must give exactly one "sync".
    board_cmd_log_clear();
    EXPECT_EQ(user_data_save(), 1);
    EXPECT_EQ(file_writer_sync(USER_DATA_PATH), 1);
    EXPECT_EQ(board_cmd_log(), std::vector<std::string>{"sync"});
    expect_fields(default_fields(), read_with_python());
}

TEST_F(UserData, ChangedRecordMatchesIndependentReader)
{
    defaults_image();
    user_data_t *u = user_data_get();
    field_map_t want = default_fields();
    // Every field off its default, most to values that also survive a load.
    u->upgrade_state = -2, want["upgrade_state"] = "-2";
    // Each statement sets a field and its expected text together. The reader finds fields by their
    // place in the file, so a field that moved in the record shows up under its name with another
    // one's value.
    u->home_mode = 2, want["home_mode"] = "2";
    u->auto_record_mode = 1, want["auto_record_mode"] = "1";
    u->always_monitor_mode = 3, want["always_monitor_mode"] = "3";
    u->wifi_enable = 1, want["wifi_enable"] = "1";
    u->motion_enable = 1, want["motion_enable"] = "1";
    u->motion_channel = 3, want["motion_channel"] = "3";
    u->motion_record_mode = 1, want["motion_record_mode"] = "1";
    u->motion_sensitivity = 2, want["motion_sensitivity"] = "2";
    u->motion_timer_enable = 1, want["motion_timer_enable"] = "1";
    u->motion_lcd_on = 1, want["motion_lcd_on"] = "1";
    // The values go in stored order, second first and spare last, here 2037-12-31 22:30:05. The
    // year is the last one the load accepts, and the negative spare shows that this word is
    // written and loaded with its sign.
    u->motion_timer_start = {5, 30, 22, 31, 12, 2037, 4, 364, 0, 3600, -7};
    for (auto [w, v] : {std::pair{"second", "5"}, {"minute", "30"}, {"hour", "22"}, {"day", "31"}, {"month", "12"},
                        {"year", "2037"}, {"weekday", "4"}, {"yday", "364"}, {"isdst", "0"}, {"gmtoff", "3600"},
                        {"spare", "-7"}})
        want[std::string("motion_timer_start.") + w] = v;
    // Only the hour differs from the default, so the two windows hold different contents and
    // cannot be exchanged unnoticed.
    u->motion_timer_end.hour = 6, want["motion_timer_end.hour"] = "6";
    u->touch_tone_enable = 0, want["touch_tone_enable"] = "0";
    u->ring_mute = 1, want["ring_mute"] = "1";
    u->door1_ring_index = 1, want["door1_ring_index"] = "1";
    u->door2_ring_index = 12, want["door2_ring_index"] = "12";
    u->intercom_ring_index = 3, want["intercom_ring_index"] = "3";
    u->ring_time = 5, want["ring_time"] = "5";
    u->melody_enable = 0, want["melody_enable"] = "0";
    u->ring_volume = 4, want["ring_volume"] = "4";
    u->talk_volume = 3, want["talk_volume"] = "3";
    u->intercom_ring_volume = 1, want["intercom_ring_volume"] = "1";
    u->intercom_talk_volume = 0, want["intercom_talk_volume"] = "0";
    u->standby_time_level = 3, want["standby_time_level"] = "3";
    u->standby_wallpaper = 0, want["standby_wallpaper"] = "0";
    u->brightness = 100, want["brightness"] = "100";
    u->loop_playback_mode = 1, want["loop_playback_mode"] = "1";
    u->loop_playback_start = 1440, want["loop_playback_start"] = "1440";
    u->loop_playback_end = 61, want["loop_playback_end"] = "61";
    u->night_mode_enable = 1, want["night_mode_enable"] = "1";
    u->night_mode_start = 1320, want["night_mode_start"] = "1320";
    u->night_mode_end = 420, want["night_mode_end"] = "420";
    u->wallpaper_items = 31, want["wallpaper_items"] = "31";
    u->background_image = 1, want["background_image"] = "1";
    for (int g = 0; g < 4; g++)
        for (int k = 0; k < 3; k++) {
            // Gives 0 to 11, a different number in each cell: [1][0] is 3 and [0][1] is 1, so
            // swapped indexes are noticed. All lie within the 0 to 20 that the load accepts.
            u->picture_adjust[g][k] = g * 3 + k;
            want["picture_adjust." + std::to_string(g) + "." + std::to_string(k)] = std::to_string(g * 3 + k);
        }
    u->door1_video_format = 0, want["door1_video_format"] = "0";
    u->door2_video_format = 1, want["door2_video_format"] = "1";
    u->cctv1_video_format = 2, want["cctv1_video_format"] = "2";
    u->cctv2_video_format = 6, want["cctv2_video_format"] = "6";
    for (int i = 0; i < 4; i++) {
        // Gives 10 to 13, ending on the highest locked format that loads without a repair.
        u->locked_video_format[i] = 10 + i;
        want["locked_video_format." + std::to_string(i)] = std::to_string(10 + i);
    }
    u->language = 16, want["language"] = "16";
    u->intercom_enable = 1, want["intercom_enable"] = "1";
    u->unit_id = 3, want["unit_id"] = "3";
    u->door1_unlock_time = 60, want["door1_unlock_time"] = "60";
    u->door2_unlock_time = 7, want["door2_unlock_time"] = "7";
    // Five bytes are four digits and the terminator, which fill the field. Each character must be
    // a digit, or the load below would replace it.
    std::memcpy(u->service_password, "1234", 5), want["service_password"] = "1234";
    std::memcpy(u->security_password, "0007", 5), want["security_password"] = "0007";
    u->push_delay = 45, want["push_delay"] = "45";
    u->push_enable = 0, want["push_enable"] = "0";
    u->alarm_auto_record = 1, want["alarm_auto_record"] = "1";
    u->alarm1_armed = 1, want["alarm1_armed"] = "1";
    u->alarm1_triggered = 1, want["alarm1_triggered"] = "1";
    u->alarm2_armed = 1, want["alarm2_armed"] = "1";
    u->alarm2_triggered = 1, want["alarm2_triggered"] = "1";
    u->user_ring_enable = 1, want["user_ring_enable"] = "1";
    u->door1_user_ring = 19, want["door1_user_ring"] = "19";
    u->door2_user_ring = 8, want["door2_user_ring"] = "8";
    u->nobody_home_reminder = 0, want["nobody_home_reminder"] = "0";
    u->door1_power_mode = 1, want["door1_power_mode"] = "1";
    u->door2_power_mode = 1, want["door2_power_mode"] = "1";
    ASSERT_EQ(user_data_save(), 1);
    expect_fields(want, read_with_python());

    // All of it valid: it loads back unchanged and silently.
    std::string saved = file_bytes(USER_DATA_PATH);
    // An empty output means that no field was repaired, so the values above must all stay within
    // their ranges. The next check then compares every byte, which also covers fields that have no
    // range.
    EXPECT_EQ(load(saved), "");
    EXPECT_EQ(memory_image(), saved);
}

// One stored value at an offset, what the load makes of it and what it prints.
struct repair_case_t {
    const char *what;
    // The same offset serves the file image and the record in memory, as the two have the same
    // layout.
    size_t offset;
    int width;  // 1: byte, 4: little-endian word
    // With width 1 only the low byte is stored, so 0xC1 goes in as one byte and is reported as
    // 193, whereas a word of -1 is reported as -1.
    int32_t stored;
    int32_t loaded;
    // The whole output of the load; an empty string means the value is left as it is.
    const char *printed;
};

// A bad value becomes the field's default, not the nearest limit: ring_volume 9 gives 2, although
// 4 is the highest allowed. Sums in the offset column are a group's start plus the place inside
// it: 16 + 20 is the sixth word of the start window, its year, and 188 + 44 the last of the twelve
// picture values. Password digits are repaired one by one: offset 275 is the third digit of a
// field starting at 273, so it takes the '4' of "9046". For push_delay 30, 45 and 60 pass although
// the message names 0 to 25.
const repair_case_t repair_cases[] = {
    {"upgrade_state -2 stays", 0, 4, -2, -2, ""},
    {"upgrade_state 1 stays", 0, 4, 1, 1, ""},
    {"upgrade_state -3", 0, 4, -3, 0, "user data error -3(-2,1) set -3 -> 0"},
    {"upgrade_state 2", 0, 4, 2, 0, "user data error 2(-2,1) set 2 -> 0"},
    {"home_mode 3", 4, 1, 3, 1, "user data error 3(0,2) set 3 -> 1"},
    {"ring_volume 9", 128, 4, 9, 2, "user data error 9(0,4) set 9 -> 2"},
    {"ring_volume negative", 128, 4, -1, 2, "user data error -1(0,4) set -1 -> 2"},
    {"door2_ring_index 0", 112, 4, 0, 11, "user data error 0(1,12) set 0 -> 11"},
    {"ring_time 4", 120, 4, 4, 60, "user data error 4(5,60) set 4 -> 60"},
    {"brightness 101", 152, 4, 101, 50, "user data error 101(0,100) set 101 -> 50"},
    {"night_mode_end 1441", 176, 4, 1441, 0, "user data error 1441(0,1440) set 1441 -> 0"},
    {"wallpaper_items 32", 180, 4, 32, 3, "user data error 32(0,31) set 32 -> 3"},
    {"start window year 2020", 16 + 20, 4, 2020, 2023, "user data error 2020(2021,2037) set 2020 -> 2023"},
    {"end window month 13", 60 + 16, 4, 13, 1, "user data error 13(1,12) set 13 -> 1"},
    {"end window weekday as stored", 60 + 24, 4, 99, 99, ""},
    {"CCTV2 colour 21", 188 + 44, 4, 21, 10, "user data error 21(0,20) set 21 -> 10"},
    {"door1_video_format 7", 236, 4, 7, 5, "user data error 7(0,6) set 7 -> 5"},
    {"cctv2_video_format 7 stays", 248, 4, 7, 7, ""},
    {"locked format 14", 252 + 12, 4, 14, 7, "user data error 14(0,13) set 14 -> 7"},
    {"language 20", 268, 1, 20, 2, "user data error 20(0,16) set 20 -> 2"},
    {"language 16 stays", 268, 1, 16, 16, ""},
    {"language 17", 268, 1, 17, 2, "user data error 17(0,16) set 17 -> 2"},
    {"unit_id 4", 270, 1, 4, 0, "user data error 4(0,3) set 4 -> 0"},
    {"door1_unlock_time 0", 271, 1, 0, 1, "user data error 0(1,60) set 0 -> 1"},
    {"service digit 'A' at 275", 275, 1, 'A', '4', "user data error 65(48,57) set 65 -> 52"},
    {"security digit 0xC1 at 278", 278, 1, 0xC1, '9', "user data error 193(48,57) set 193 -> 57"},
    {"push_delay 25 stays", 283, 1, 25, 25, ""},
    {"push_delay 30 stays", 283, 1, 30, 30, ""},
    {"push_delay 45 stays", 283, 1, 45, 45, ""},
    {"push_delay 60 stays", 283, 1, 60, 60, ""},
    {"push_delay 26", 283, 1, 26, 0, "user data error 26(0,25) set 26 -> 0"},
    {"door2_user_ring 20", 296, 4, 20, 0, "user data error 20(0,19) set 20 -> 0"},
    {"wifi_enable 7 as stored", 7, 1, 7, 7, ""},
};

TEST_F(UserData, LoadRepairsEachFieldOutOfRange)
{
    const std::string base = defaults_image();
    for (const auto &c : repair_cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the untouched defaults, so one case's bad value cannot show up in
        // the output of the next.
        std::string image = base;
        if (c.width == 4)
            put_word(image, c.offset, c.stored);
        else
            image[c.offset] = char(uint8_t(c.stored));
        int ret = 0;
        EXPECT_EQ(load(image, &ret), c.printed);
        EXPECT_EQ(ret, 1);
        // The repaired value is looked for in memory, because a load does not write its repairs to
        // the file.
        std::string mem = memory_image();
        if (c.width == 4)
            EXPECT_EQ(word_at(mem, c.offset), c.loaded);
        else
            EXPECT_EQ(uint8_t(mem[c.offset]), uint8_t(c.loaded));
        // Nothing else moved.
        for (size_t i = 0; i < mem.size(); i++) {
            // For a word at 128 this skips bytes 128 to 131 and compares the other 300 with the
            // defaults, so a repair that spills into a neighbour is caught.
            if (i < c.offset || i >= c.offset + size_t(c.width)) {
                ASSERT_EQ(mem[i], base[i]) << "byte " << i;
            }
        }
    }
}

TEST_F(UserData, RepairsReachTheFileOnlyWithTheNextSave)
{
    std::string image = defaults_image();
    put_word(image, 128, 9);
    image[268] = 20;
    // Messages carry no newline and run together, in the order of the fields: offset 128 before
    // offset 268.
    EXPECT_EQ(load(image), "user data error 9(0,4) set 9 -> 2user data error 20(0,16) set 20 -> 2");
    EXPECT_EQ(user_data_get()->ring_volume, 2);
    EXPECT_EQ(user_data_get()->language, 2);
    // file_bytes waits for the writer first, so a save started by the load would have reached the
    // file by now and be seen.
    std::string file = file_bytes(USER_DATA_PATH);
    EXPECT_EQ(word_at(file, 128), 9);
    EXPECT_EQ(file[268], 20);

    ASSERT_EQ(user_data_save(), 1);
    file = file_bytes(USER_DATA_PATH);
    EXPECT_EQ(word_at(file, 128), 2);
    EXPECT_EQ(file[268], 2);
}

TEST_F(UserData, ShortFileLoadsTheRestAsZeroThenRepaired)
{
    // The end window starts at 60 and takes 44 bytes, so a cut at 100 loses its last word and
    // everything after it. The fields checked as "from the file" lie before the cut.
    std::string image = defaults_image().substr(0, 100);
    int ret = 0;
    std::string out = load(image, &ret);
    // A file that is too short still counts as loaded; 0 is for one that cannot be opened.
    EXPECT_EQ(ret, 1);
    const user_data_t *u = user_data_get();
    EXPECT_EQ(u->home_mode, 1);              // from the file
    EXPECT_EQ(u->motion_timer_start.year, 2023);
    EXPECT_EQ(u->door1_ring_index, 4);       // zero, repaired
    // The default is 1, so a 0 shows that the missing part was read as zero and not filled from
    // the defaults. Without a range check nothing turns it back.
    EXPECT_EQ(u->touch_tone_enable, 0);      // zero, no range
    EXPECT_EQ(u->melody_enable, 0);
    EXPECT_STREQ(u->service_password, "9046");  // every digit repaired
    // Many fields are repaired in this load, so one message is searched for instead of comparing
    // the whole output.
    EXPECT_NE(out.find("user data error 0(1,12) set 0 -> 4"), std::string::npos);
}

TEST_F(UserData, FilesAreOwnerOnlyAndReplacedWhole)
{
    // A file left world-readable by an older build becomes owner-only with the next save.
    ASSERT_EQ(board_write_file(USER_DATA_PATH, std::string(304, '\0'), 0644), 0);
    // Set outright, because the umask can narrow the mode a file is created with, and the test
    // needs the wide mode to begin with.
    ASSERT_EQ(chmod(host_path(USER_DATA_PATH).c_str(), 0644), 0);
    testing::internal::CaptureStdout();
    user_data_init();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(user_data_save(), 1);
    EXPECT_EQ(file_mode(USER_DATA_PATH), 0600u);
    EXPECT_EQ(file_bytes(USER_DATA_PATH), memory_image());

    date_time_t t{};
    user_alarm_list_init();
    ASSERT_EQ(user_alarm_list_add(1, t), 1);
    EXPECT_EQ(file_mode(USER_ALARM_LIST_PATH), 0600u);

    // No temporary file stays behind.
    for (const char *dir : {"/app/data", "/etc/config"}) {
        // The syncs inside file_mode and file_bytes have let the writer finish, so a temporary
        // file seen now would be one left behind. One entry is expected in each directory.
        int files = 0;
        for (const auto &e : std::filesystem::directory_iterator(board_path(dir))) {
            (void)e;
            files++;
        }
        EXPECT_EQ(files, 1) << dir;
    }
}

TEST_F(UserData, SaveFailureKeepsTheRecordInMemory)
{
    defaults_image();
    // With its directory gone the file cannot be opened for writing, which makes the save fail in
    // the writer and not in the call.
    std::filesystem::remove_all(board_path("/app/data"));
    user_data_get()->brightness = 80;
    // The save goes on in the writer: whoever must know waits for it.
    testing::internal::CaptureStdout();
    user_data_save();
    // This must come before the capture ends: the failure is printed when the writer gets to the
    // file, and the wait makes sure that has happened.
    EXPECT_EQ(file_writer_sync(USER_DATA_PATH), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "write open /app/data/user_data.cfg fail ");
    EXPECT_EQ(user_data_get()->brightness, 80);
}

TEST_F(UserData, FactoryResetKeepsOnlyTheLanguage)
{
    const std::string defaults = defaults_image();
    // The pointer is used again after the reset, which therefore has to change the record in
    // place.
    user_data_t *u = user_data_get();
    u->unit_id = 2;
    u->language = 5;
    u->wifi_enable = 1;
    u->alarm1_armed = 1;
    u->brightness = 90;
    std::memcpy(u->security_password, "1111", 5);
    board_cmd_log_clear();
    user_data_reset();
    EXPECT_EQ(u->unit_id, 0);
    EXPECT_EQ(u->language, 5);
    std::string want = defaults;
    // Offset 268 is the language, the one byte in which the reset record may differ from the
    // factory image. Comparing whole images also covers the fields not set above.
    want[268] = 5;
    EXPECT_EQ(memory_image(), want);
    EXPECT_EQ(file_bytes(USER_DATA_PATH), want);
    EXPECT_EQ(file_writer_sync(), 1);  // the reset's own flush is the writer's too
    // Two flushes, not merged: one for the saved file and one that the reset asks for itself.
    EXPECT_EQ(board_cmd_log(), (std::vector<std::string>{"sync", "sync"}));
}

// ---- alarm log ------------------------------------------------------------------------------

date_time_t stamp(int n)
{
    // The time is made from n, and spare keeps n itself so that an entry can be recognised after a
    // load. For n = 257 this gives minute 4 and second 17.
    date_time_t t{};
    t.second = n % 60;
    t.minute = n / 60;
    t.day = 1;
    t.month = 1;
    t.year = 2024;
    t.spare = n;
    return t;
}

std::string alarm_entry(int32_t source, int n)
{
    // Builds an entry as the file holds it: a four-byte source and the 44 bytes of the time, 48 in
    // all.
    user_alarm_record_t r{source, stamp(n)};
    return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}

using AlarmLog = BoardTest;

TEST_F(AlarmLog, TheEntryAfter256DropsTheOldest)
{
    EXPECT_EQ(user_alarm_list_init(), 0);  // no file yet
    // One entry more than the log holds. Odd n get source 1 and even n source 2, so the source can
    // be checked from the number alone.
    for (int n = 1; n <= 257; n++)
        ASSERT_EQ(user_alarm_list_add(n % 2 ? 1 : 2, stamp(n)), 1);
    int count = 0;
    ASSERT_EQ(user_alarm_list_count(&count), 1);
    EXPECT_EQ(count, 256);
    for (int i = 0; i < 256; i++) {
        int source = 0;
        date_time_t t{};
        ASSERT_EQ(user_alarm_list_get(i, &source, &t), 1);
        // Index 0 is the oldest entry kept. Entry 1 has been dropped, so index 0 holds n = 2 and
        // index 255 holds n = 257.
        EXPECT_EQ(t.spare, i + 2) << i;  // entries 2 to 257, in order
        EXPECT_EQ(source, (i + 2) % 2 ? 1 : 2);
    }
    std::string file = file_bytes(USER_ALARM_LIST_PATH);
    ASSERT_EQ(file.size(), 256u * 48u);
    EXPECT_EQ(file.substr(0, 48), alarm_entry(2, 2));
    // The last entry starts at 255 * 48 = 12240; 257 is odd, hence source 1.
    EXPECT_EQ(file.substr(255 * 48), alarm_entry(1, 257));
}

TEST_F(AlarmLog, LoadKeepsWholeEntriesOfKnownSourcesAndRewritesTheFile)
{
    struct {
        const char *what;
        std::string file;
        std::vector<int> kept;  // the n of each entry kept
    } rows[] = {
        {"100 bytes: two entries, the last 4 bytes ignored", alarm_entry(1, 1) + alarm_entry(2, 2) + "abcd", {1, 2}},
        {"unknown sources dropped", alarm_entry(3, 1) + alarm_entry(1, 2) + alarm_entry(0, 3) + alarm_entry(2, 4),
         {2, 4}},
        {"empty file", "", {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(board_write_file(USER_ALARM_LIST_PATH, r.file), 0);
        // An empty file still counts as present and gives 1, unlike a missing one, which gives 0.
        EXPECT_EQ(user_alarm_list_init(), 1);
        int count = -1;
        user_alarm_list_count(&count);
        // Has to stop the test on a mismatch, since the loop below uses the count to index kept.
        ASSERT_EQ(count, int(r.kept.size()));
        std::string rewritten;
        for (int i = 0; i < count; i++) {
            int source = 0;
            date_time_t t{};
            ASSERT_EQ(user_alarm_list_get(i, &source, &t), 1);
            EXPECT_EQ(t.spare, r.kept[size_t(i)]);
            rewritten += alarm_entry(source, r.kept[size_t(i)]);
        }
        // No add or save has been called, so the load itself must have replaced the file: in the
        // first row 100 bytes shrink to 96.
        EXPECT_EQ(file_bytes(USER_ALARM_LIST_PATH), rewritten);
    }
}

TEST_F(AlarmLog, GetOutsideTheLogLeavesOutputsUntouched)
{
    user_alarm_list_init();
    user_alarm_list_add(2, stamp(7));
    // With one entry only index 0 is valid. The three tried are just past the end, below zero, and
    // the full capacity of the log.
    for (int index : {1, -1, 256}) {
        int source = 42;
        date_time_t t{};
        t.year = 1999;
        EXPECT_EQ(user_alarm_list_get(index, &source, &t), 0) << index;
        EXPECT_EQ(source, 42);
        EXPECT_EQ(t.year, 1999);
    }
}

TEST_F(AlarmLog, ClearRemovesTheFileAndSyncs)
{
    user_alarm_list_init();
    user_alarm_list_add(1, stamp(1));
    // Lets the add's own write and flush finish before the command log is cleared; otherwise its
    // "sync" could be counted with that of the clear.
    ASSERT_EQ(file_writer_sync(), 1);
    ASSERT_TRUE(board_exists(USER_ALARM_LIST_PATH));
    board_cmd_log_clear();
    EXPECT_EQ(user_alarm_list_clear(), 1);
    // The removal is done by the writer, so the file and the command log can be checked only after
    // this wait.
    EXPECT_EQ(file_writer_sync(), 1);
    EXPECT_FALSE(board_exists(USER_ALARM_LIST_PATH));
    EXPECT_EQ(board_cmd_log(), std::vector<std::string>{"sync"});
    int count = -1;
    user_alarm_list_count(&count);
    EXPECT_EQ(count, 0);
    // The init gives 0 again, as on a board that never had a log, so no later write has brought
    // the file back.
    EXPECT_EQ(user_alarm_list_init(), 0);
}

}  // namespace
