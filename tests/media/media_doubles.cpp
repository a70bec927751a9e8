// Recording doubles of the media modules' neighbours.
#include "media_doubles.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "board/board.h"
#include "media_ext.h"
#include "../support/program_end.h"

// Stands in for the neighbours of the media modules: each call is either recorded in one shared
// record or answered from values a test has put there. Module threads write the lists while the
// test thread reads them, so the functions here take its lock for the lists they record into,
// while most single flags are atomics. The helpers drive the manual board clock: they wait for the
// watched threads to sleep, check a condition, step the clock and begin again. Others run a
// program for its output or move whole files between a test and the host.
doubles_t &dbl()
{
    static doubles_t d;
    return d;
}

// Only what is listed here goes back to its start value. The folders, the resource pack, the AVI
// clip and video_mode keep what the last test gave them, so a test that depends on those sets them
// itself.
void doubles_t::reset()
{
    std::lock_guard<std::mutex> g(lock);
    ring.clear();
    cloud_calls.clear();
    record_video.clear();
    record_audio.clear();
    events.clear();
    new_files.clear();
    verified.clear();
    listed.clear();
    sd_rings.clear();
    refresh_posts = 0;
    watchdog_feeds = 0;
    format_unknown = 0;
    channel = 1;
    viewers = 0;
    online = 1;
    door_tone = 0;
    sd_mounted = 1;
    recording = 0;
    record_finished = nullptr;
    record_tag = 0;
    media_new_fail = 0;
    avi_reads = 0;
}

size_t doubles_t::record_video_count()
{
    std::lock_guard<std::mutex> g(lock);
    return record_video.size();
}

// Takes the lock itself, and the mutex is not recursive: calling this with dbl().lock already held
// would deadlock.
static void event(const std::string &e)
{
    std::lock_guard<std::mutex> g(dbl().lock);
    dbl().events.push_back(e);
}

// Upper bound in real time on the settling wait after one clock step; a woken thread that goes on
// to wait elsewhere costs at most this much per step.
constexpr uint32_t SETTLE_WAIT_REAL_MS = 50;
// Real time a watched thread gets to sleep on the clock again: only stops a hang.
constexpr auto WATCHED_HANG_STOP = std::chrono::seconds(120);

// The threads every step waits for; set by a test's set-up, read by its stepping thread.
struct advance_watch_t {
    std::mutex lock;  // guards threads
    std::vector<pid_t> threads;
};

advance_watch_t &advance_watch()
{
    static advance_watch_t w;
    return w;
}

void advance_watch_set(const std::vector<pid_t> &threads)
{
    std::lock_guard<std::mutex> g(advance_watch().lock);
    advance_watch().threads = threads;
}

bool watched_threads_asleep()
{
    std::vector<pid_t> threads;
    {
        // The list is copied so that the lock is not held during the wait below, which can last
        // minutes.
        std::lock_guard<std::mutex> g(advance_watch().lock);
        threads = advance_watch().threads;
    }
    for (pid_t t : threads) {
        // The deadline starts anew for each thread, so two stuck threads would not share one 120
        // second budget; the first to miss its own ends the whole wait.
        auto until = std::chrono::steady_clock::now() + WATCHED_HANG_STOP;
        while (!board_clock_thread_asleep(t)) {
            if (std::chrono::steady_clock::now() >= until) {
                ADD_FAILURE() << "thread " << t << " never slept on the board clock again";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    return true;
}

// The condition runs on the calling thread, many times per step, so it must be cheap, repeatable
// and free to take dbl().lock.
bool advance_until(const std::function<bool()> &cond, uint64_t max_ms, uint64_t step_ms)
{
    // The bound is inclusive: max_ms 20 with step_ms 10 runs for t = 0, 10 and 20, which moves the
    // clock 30 ms in all. A step of 0 would never end the loop.
    for (uint64_t t = 0; t <= max_ms; t += step_ms) {
        // The watched threads have done their part for the current time before the condition
        // is read and before the clock moves on.
        if (!watched_threads_asleep())
            return cond();
        // Threads woken by the last step get the chance to run before the condition is read
        // (generously: a loaded machine may take a while to schedule them).
        for (int i = 0; i < 100; i++) {
            // A condition that stays false is read 100 times with 50 microsecond pauses, so each
            // step costs at least 5 ms of real time.
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // The threads this step wakes have done their part once they sleep on the clock again;
        // one that waits elsewhere afterwards holds the next step for a bounded real time only.
        int asleep = board_clock_sleepers_ahead();
        // The sleepers are counted before the clock moves, because the step wakes some of them;
        // the old count is what the wait below looks for again.
        board_clock_advance_ms(step_ms);
        board_clock_wait_sleepers_ahead(asleep, 0, SETTLE_WAIT_REAL_MS);
    }
    // The last step has had no check yet. The result is not needed here, since a thread that hangs
    // has already added a test failure and the condition decides the return value.
    watched_threads_asleep();
    return cond();
}

// Returns an empty string and leaves *status untouched when no pipe can be made. Only standard
// output is captured; the program's error output goes where the test's own goes.
std::string run_capture(const std::vector<std::string> &argv, int *status)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails, so the caller sees status 127. _exit leaves without
        // flushing stdio buffers copied from the parent, which would print their text twice.
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop would never see the end of the
    // output.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Reads to the end before waitpid: a program that writes more than the pipe holds would
    // otherwise block while the parent waits for it.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // A program ended by a signal has no exit status and is reported as -1.
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string test_tmp_dir()
{
    return board_path("/tmp");
}

bool write_bytes(const std::string &host_path, const std::vector<uint8_t> &data)
{
    std::ofstream f(host_path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    return bool(f);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_bytes(const std::string &host_path)
{
    std::ifstream f(host_path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// ---- display, start-up, decoder, channel, board I/O, intercom -------------------------------------

void lv_video_mode_enable(int on)
{
    // exchange returns the previous value, so only a change is logged; setting mode 1 twice adds
    // one "mode 1".
    if (dbl().video_mode.exchange(on) != on)
        event(std::string("mode ") + char('0' + on));
}

void refresh_screen_post(void)
{
    dbl().refresh_posts++;
}

void watch_dog_feed(void)
{
    dbl().watchdog_feeds++;
}

// The media threads are not the watched one: their deliberate waits are plain sleeps.
void watch_dog_wait_ms(uint32_t ms)
{
    board_sleep_ms(ms);
}

void watch_dog_wait_step(void) {}

int tp9950_format_unknown(void)
{
    return dbl().format_unknown;
}

int monitor_channel_get(void)
{
    return dbl().channel;
}

// Unlike the video mode, every call is logged, repeated values too, so tests can count how often
// the amplifier was switched.
int ring_amp_enable(int on)
{
    event(std::string("amp ") + char('0' + on));
    return 1;
}

int record_audio_route_set(int on)
{
    event(std::string("route ") + char('0' + on));
    return 1;
}

int intercom_door_tone_active(void)
{
    return dbl().door_tone;
}

// ---- resource pack and GUI library ----------------------------------------------------------------

uint8_t *get_rom_bin_base(void)
{
    // Points into the vector itself: assigning a new pack may move the bytes and leave an earlier
    // pointer dangling.
    return dbl().pack_loaded ? dbl().pack.data() : nullptr;
}

uint32_t rom_bin_size_get(void)
{
    return dbl().pack_loaded ? uint32_t(dbl().pack.size()) : 0;
}

// ---- media store and recorder ------------------------------------------------------------------

namespace {

// The caller holds dbl().lock.
void list_record(const char *path)
{
    std::string data;
    dbl().listed.push_back({path, board_read_file(path, data) ? long(data.size()) : -1L});
}

}  // namespace

// Only picks a name and makes the folder; the file itself is not created. path must have room for
// 128 bytes.
int media_file_prepare(int kind, int input, int reason, const date_time_t *, char *path)
{
    if (dbl().media_new_fail)
        return 0;
    bool sd = kind == MEDIA_KIND_SD_PHOTO || kind == MEDIA_KIND_SD_VIDEO;
    if (sd && !dbl().sd_mounted)
        return 0;
    std::lock_guard<std::mutex> g(dbl().lock);
    char name[64];
    // The number is the count of names given since the last reset. The third one, an SD video with
    // input 1 and reason 0, becomes /mnt/tf/media/02-10.AVI.
    std::snprintf(name, sizeof name, "%s%02d-%d%d.%s", sd ? dbl().sd_dir.c_str() : dbl().flash_dir.c_str(),
                  int(dbl().new_files.size()), input, reason, kind == MEDIA_KIND_SD_VIDEO ? "AVI" : "JPG");
    board_mkdirs(sd ? dbl().sd_dir : dbl().flash_dir);
    std::snprintf(path, 128, "%s", name);
    dbl().new_files.push_back(std::to_string(kind) + " " + name);
    return 1;
}

int media_file_new(int kind, int input, int reason, char *path)
{
    if (!media_file_prepare(kind, input, reason, nullptr, path))
        return 0;
    // Locked only now because media_file_prepare takes and releases the same lock. The record is
    // listed at once, with size -1 if nothing has been written to the path yet.
    std::lock_guard<std::mutex> g(dbl().lock);
    list_record(path);
    return 1;
}

int media_file_commit(int, int, int, const char *path)
{
    std::lock_guard<std::mutex> g(dbl().lock);
    // Unlike media_file_new, this lists a record only once its file exists, so the size noted is
    // that of the written file.
    if (!board_exists(path))
        return 0;
    list_record(path);
    return 1;
}

media_file_t *media_file_get(int kind, int index)
{
    // One record serves all calls: the next successful call overwrites it, so a caller that needs
    // the name for longer copies it.
    static media_file_t rec;
    std::lock_guard<std::mutex> g(dbl().lock);
    if (kind != MEDIA_KIND_SD_RING || index < 0 || size_t(index) >= dbl().sd_rings.size())
        return nullptr;
    std::snprintf(rec.name, sizeof rec.name, "%s", dbl().sd_rings[size_t(index)].c_str());
    return &rec;
}

int media_file_count_get(int kind, int *total, int *unviewed)
{
    std::lock_guard<std::mutex> g(dbl().lock);
    if (total)
        *total = kind == MEDIA_KIND_SD_RING ? int(dbl().sd_rings.size()) : 0;
    if (unviewed)
        *unviewed = 0;
    return 1;
}

int media_file_verify(const char *path)
{
    std::lock_guard<std::mutex> g(dbl().lock);
    dbl().verified.push_back(path);
    return 1;
}

int sdcard_mounted(void)
{
    return dbl().sd_mounted;
}

int video_record_start(uint8_t sound, video_record_finish_cb_t finished, uint32_t tag)
{
    // A second start is refused and leaves the callback and tag of the running recording as they
    // were.
    if (dbl().recording)
        return 0;
    dbl().recording = 1;
    dbl().record_finished = finished;
    dbl().record_tag = tag;
    event(std::string("record sound ") + char('0' + sound));
    return 1;
}

int video_record_stop(void)
{
    // Returns 1 only to the call that ended a recording, and 0 when none ran. The stored finish
    // callback is not called from here.
    return dbl().recording.exchange(0);
}

int video_record_active(void)
{
    return dbl().recording;
}

int video_record_video_put(const void *data, uint32_t len)
{
    std::lock_guard<std::mutex> g(dbl().lock);
    const auto *p = static_cast<const uint8_t *>(data);
    // Copies the bytes as one entry per call, so the caller may reuse its buffer. Frames are kept
    // whether or not a recording is active.
    dbl().record_video.emplace_back(p, p + len);
    return 1;
}

int video_record_audio_put(const void *data, uint32_t len)
{
    std::lock_guard<std::mutex> g(dbl().lock);
    const auto *p = static_cast<const uint8_t *>(data);
    dbl().record_audio.emplace_back(p, p + len);
    return 1;
}

// ---- AVI reader -------------------------------------------------------------------------------

// The reader's handle stands for the double's clip position.
struct fake_avi_t {
    long pos = 0;
};

avi_t *AVI_open_input_file(const char *path, int)
{
    if (!path || dbl().avi_path != path)
        return nullptr;
    return reinterpret_cast<avi_t *>(new fake_avi_t);
}

long AVI_video_frames(const avi_t *avi)
{
    return avi ? long(dbl().avi_frames.size()) : 0;
}

int AVI_set_video_position(avi_t *avi, long frame)
{
    if (!avi)
        return -1;
    // A negative frame becomes 0. One past the end is accepted, and the next read then returns -1.
    reinterpret_cast<fake_avi_t *>(avi)->pos = frame < 0 ? 0 : frame;
    return 0;
}

long AVI_frame_size(const avi_t *avi, long frame)
{
    if (!avi || frame < 0 || size_t(frame) >= dbl().avi_frames.size())
        return 0;
    return long(dbl().avi_frames[size_t(frame)].size());
}

long AVI_read_frame(avi_t *avi, char *buf, int *keyframe)
{
    auto *a = reinterpret_cast<fake_avi_t *>(avi);
    if (!a || a->pos < 0 || size_t(a->pos) >= dbl().avi_frames.size())
        return -1;
    // Reading moves the position on by one, so successive calls walk through the clip. buf must
    // hold the whole frame, whose size AVI_frame_size gives.
    const auto &f = dbl().avi_frames[size_t(a->pos++)];
    std::memcpy(buf, f.data(), f.size());
    if (keyframe)
        *keyframe = 0;
    dbl().avi_reads++;
    return long(f.size());
}

int AVI_close(avi_t *avi)
{
    delete reinterpret_cast<fake_avi_t *>(avi);
    return 0;
}

// ---- cloud bridge -------------------------------------------------------------------------------

int vamo_api_cloud_online(void)
{
    return dbl().online;
}

int vamo_api_viewer_count(void)
{
    return dbl().viewers;
}

static int cloud_call(const char *what, int arg, const uint8_t *jpeg, uint32_t len)
{
    std::lock_guard<std::mutex> g(dbl().lock);
    // The call is recorded even when the bridge is offline; only the returned value tells the
    // caller so. The picture is copied.
    dbl().cloud_calls.push_back({what, arg, std::vector<uint8_t>(jpeg, jpeg + len)});
    return dbl().online;
}

int vamo_api_call_event(int input, const uint8_t *jpeg, uint32_t len)
{
    return cloud_call("call", input, jpeg, len);
}

int vamo_api_door_event_notify(int kind, const uint8_t *jpeg, uint32_t len)
{
    return cloud_call("door", kind, jpeg, len);
}

int vamo_api_alarm_event_notify(int number, const uint8_t *jpeg, uint32_t len)
{
    return cloud_call("alarm", number, jpeg, len);
}

int vamo_ipc_ring_buffer_append_data(int channel, const uint8_t *data, uint32_t size, uint32_t frame_type, uint64_t ts)
{
    std::lock_guard<std::mutex> g(dbl().lock);
    dbl().ring.push_back({channel, std::vector<uint8_t>(data, data + size), int(frame_type), ts});
    return 0;
}

void advance_while_running(const std::function<bool()> &done, uint64_t step_ms)
{
    // Each round allows 600000 ms of board time and a failed round simply starts another, so done
    // must become true in the end.
    while (!advance_until(done, 600000, step_ms)) {
    }
}

// The module threads run for the life of the program, as on the device; the test program
// leaves without running static destructors under them.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    test_program_end(RUN_ALL_TESTS());
}
