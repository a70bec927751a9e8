// Recording doubles of what the media modules call in other folders, and test helpers.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct date_time_t;

struct ring_frame_t {
    int channel;
    std::vector<uint8_t> data;
    int type;
    uint64_t ts;
};

struct cloud_call_t {
    std::string what;  // "call", "door", "alarm"
    int arg;
    std::vector<uint8_t> jpeg;
};

struct doubles_t {
    std::mutex lock;
    std::vector<ring_frame_t> ring;
    std::vector<cloud_call_t> cloud_calls;
    std::vector<std::vector<uint8_t>> record_video, record_audio;
    std::vector<std::string> events;  // "amp 1", "route 0", "mode 1", ...
    std::atomic<int> refresh_posts{0};
    std::atomic<int> watchdog_feeds{0};
    std::atomic<int> format_unknown{0};
    std::atomic<int> channel{1};
    std::atomic<int> viewers{0};
    std::atomic<int> online{1};
    std::atomic<int> door_tone{0};
    std::atomic<int> video_mode{0};
    std::atomic<int> sd_mounted{1};
    std::atomic<int> recording{0};
    // Media store: new files are named by a counter in these folders.
    std::string sd_dir = "/mnt/tf/media/", flash_dir = "/app/data/photo/";
    std::vector<std::string> new_files, verified;
    // Records listed, each with its file's size at that moment (-1 when it was not there).
    std::vector<std::pair<std::string, long>> listed;
    std::vector<std::string> sd_rings;  // names of the SD ring list
    std::atomic<int> media_new_fail{0};
    // Resource pack.
    std::vector<uint8_t> pack;
    bool pack_loaded = false;
    // AVI reader: the frames of the one clip it knows.
    std::string avi_path;
    std::vector<std::vector<uint8_t>> avi_frames;
    std::atomic<int> avi_reads{0};
    void (*record_finished)(const char *, const date_time_t *, uint32_t) = nullptr;
    uint32_t record_tag = 0;

    void reset();
    // The encoder's thread adds clips' frames under the lock while a test waits for them.
    size_t record_video_count();
};

doubles_t &dbl();

// The module threads that poll on the board clock and whose work a test reads (the video
// input's display threads, the encoders): the clock is stepped only once each of them sleeps on
// it again, however long a loaded host takes to run them, so no real-time budget decides what
// they did at a board time. Empty (the default): only the bounded count of sleepers is waited
// for.
void advance_watch_set(const std::vector<pid_t> &threads);
// Waits until every watched thread sleeps on the board clock; false (with a failure) when one
// does not within a bound that only stops a hang.
bool watched_threads_asleep();

// Advances the manual board clock in steps, letting the threads run between steps, until the
// condition holds; false when it did not within max_ms of board time.
bool advance_until(const std::function<bool()> &cond, uint64_t max_ms, uint64_t step_ms = 1);

// Advances the clock until a call that sleeps on it has returned (never gives up: leaving it
// blocked would leave a thread behind on a frozen clock).
void advance_while_running(const std::function<bool()> &done, uint64_t step_ms = 1);

// Runs a program with an argument vector; its standard output, and its status in *status.
std::string run_capture(const std::vector<std::string> &argv, int *status = nullptr);
std::string test_tmp_dir();
bool write_bytes(const std::string &host_path, const std::vector<uint8_t> &data);
std::vector<uint8_t> read_bytes(const std::string &host_path);
