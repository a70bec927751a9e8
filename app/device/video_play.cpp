// The clip player thread: open, first picture, paced play, end-of-clip rewind.
#include "video_play.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ak/ak_platform.h"
#include "avi.h"
#include "board/board.h"
#include "dev_common.h"

namespace {

constexpr int PASS_SLEEP_MS = 1;
constexpr int PAUSED_SLEEP_MS = 40;
constexpr int FIRST_PICTURE_WAIT_MS = 10;
constexpr int64_t SYNC_AHEAD_MS = 100;   // video this far ahead of the sound waits
constexpr int64_t SYNC_LATE_MS = -24;    // later than this, a frame is skipped
// The wait for the queue to empty ends after this many 1 ms steps: another writer of the output
// can keep it from ever emptying, and the GUI waits for the player's lock meanwhile.
constexpr int AUDIO_DRAIN_STEPS = 1000;

struct play_state_t {
    std::mutex lock;
    std::atomic<int> state{VIDEO_PLAY_IDLE};
    std::string path;
    avi_t *avi = nullptr;
    // Counts the opens: a clip closed and the next opened before the thread's next pass (the
    // viewer's next and previous) still has its file replaced, else the old one plays on.
    uint32_t opens = 0;
    uint32_t file_open_no = 0;  // the open whose file is open
    long total = 0;
    long pos = 0;
    uint64_t audio_count = 0;
    // 0 waiting for the first picture, 1 first picture shown, 2 running. Read and moved on by
    // the decode thread without the player lock: the player may be blocked handing that very
    // thread a frame.
    std::atomic<int> stage{0};
    int ended = 0;
    double period = 0;
    int sound = 0;
    bool sound_over = false;  // the clip's sound ran out: the frame rate paces the rest
    uint64_t last_frame_ms = 0;
    int pool = -1;
    bool thread_started = false;
    video_play_ops_t ops = video_play_default_ops;
};

play_state_t &ps()
{
    static play_state_t *s = new play_state_t;  // never destroyed: the module's thread uses it until the exit
    return *s;
}

void rewind_locked(play_state_t &s)
{
    s.pos = 0;
    s.audio_count = 0;
    s.sound_over = false;
    AVI_set_video_position(s.avi, 0);
    AVI_set_audio_position(s.avi, 0);
}

void send_frame_locked(play_state_t &s)
{
    if (s.pool < 0)
        ak_mem_pool_init_(&s.pool, AK_MEM_KIND_NORMAL, 1, VIDEO_PLAY_FRAME_BLOCK, "video_play", ak_get_os_timestamp());
    long size = AVI_frame_size(s.avi, s.pos);
    if (size <= 0 || size > VIDEO_PLAY_FRAME_BLOCK)
        return;  // nothing that fits: the frame is not queued
    void *block = nullptr;
    int ret = ak_mem_pool_alloc(&block, s.pool);
    if (ret != 0 || !block) {
        printf("%s ak_mem_pool_alloc %d error\n", "video_play_send_video_frame", ret);
        return;
    }
    AVI_set_video_position(s.avi, s.pos);
    long n = AVI_read_frame(s.avi, static_cast<char *>(block), nullptr);
    if (n > 0 && s.ops.decode_put)
        s.ops.decode_put(block, uint32_t(n));
    ak_mem_pool_free(block, s.pool);
}

void open_locked(play_state_t &s)
{
    s.stage = 0;
    s.file_open_no = s.opens;
    s.avi = AVI_open_input_file(s.path.c_str(), 1);
    if (!s.avi)
        return;
    s.total = AVI_video_frames(s.avi);
    s.pos = 0;
    s.audio_count = 0;
    s.sound_over = false;
    s.ended = 0;
    s.last_frame_ms = 0;
    s.period = 1000.0 / (AVI_frame_rate(s.avi) + 0.0001);
    if (s.ops.decode_clear)
        s.ops.decode_clear();
    s.sound = AVI_audio_channels(s.avi) == 1 && AVI_audio_rate(s.avi) == 8000 && AVI_audio_bits(s.avi) == 16;
}

// The sound still queued from before goes first, then the output is set up for the clip. Each
// waits for the audio output, up to a second while another writer (a phone's talk) keeps it
// full: without the player lock, which the screen's state task takes on the GUI thread. What
// the output keeps staged is not queued: it waits for the next write, so it would hold every
// open the whole wait.
void sound_prepare(const video_play_ops_t &ops, bool sound)
{
    for (int i = 0; i < AUDIO_DRAIN_STEPS && ops.audio_queued && ops.audio_queued() > 0; i++)
        board_sleep_ms(1);
    if (sound) {
        printf("======[%s]====[%d]=======\n", "video_play_device_open", 92);
        if (ops.audio_open)
            ops.audio_open();
    }
    printf("### video play open ");
}

// What the audio output holds of the clip's sound: its queue and what it keeps staged, so that
// about 220 ms of sound at most wait ahead of the picture.
int audio_held(const play_state_t &s)
{
    return s.ops.audio_queued() + (s.ops.audio_staged ? s.ops.audio_staged() : 0);
}

void feed_audio_locked(play_state_t &s)
{
    if (!s.ops.audio_queued || audio_held(s) > VIDEO_PLAY_AUDIO_QUEUE_MAX)
        return;
    char pcm[VIDEO_PLAY_AUDIO_PIECE];
    long n = AVI_read_audio(s.avi, pcm, VIDEO_PLAY_AUDIO_PIECE);
    if (n <= 0) {
        // Counting pieces that were never played would run the picture at the pace of the
        // loop: the rest of the clip goes by the frame rate.
        s.sound_over = true;
        return;
    }
    if (s.ops.audio_write)
        s.ops.audio_write(pcm, uint32_t(n));
    s.audio_count++;
}

void play_step_locked(play_state_t &s)
{
    if (s.pos < s.total - 1) {
        if (s.stage == 0) {
            send_frame_locked(s);
            board_sleep_ms(FIRST_PICTURE_WAIT_MS);
        } else if (s.stage == 1) {
            // The first picture stays on screen until the user plays.
            s.stage = 2;
            s.state = VIDEO_PLAY_PAUSED;
            rewind_locked(s);
        } else if (s.sound && !s.sound_over) {
            int64_t due = int64_t(double(s.pos) * s.period);
            int64_t heard = int64_t(double(s.audio_count) * VIDEO_PLAY_AUDIO_PIECE_MS);
            switch (video_play_sync_decide(due, heard)) {
            case VIDEO_SYNC_SEND:
                send_frame_locked(s);
                s.pos++;
                break;
            case VIDEO_SYNC_SKIP:
                s.pos++;
                AVI_set_video_position(s.avi, s.pos);
                printf("video frame skip index:%ld \n", s.pos);
                break;
            case VIDEO_SYNC_WAIT:
                break;
            }
            feed_audio_locked(s);
        } else {
            // On the monotonic clock: a time sync that sets the wall clock back would hold the
            // picture for as long as the step.
            uint64_t now = board_mono_ms();
            if (s.last_frame_ms == 0)
                s.last_frame_ms = now;
            if (now >= s.last_frame_ms + uint64_t(s.period)) {
                send_frame_locked(s);
                s.pos++;
                s.last_frame_ms = now;
            }
        }
        return;
    }
    if (!s.ended) {
        printf("### video play end :%d\n", s.state.load());
        s.ended = 1;
        s.state = VIDEO_PLAY_PAUSED;
        rewind_locked(s);
    }
}

void *video_play_task(void *)
{
    dev_thread_name("video_play");
    printf("***** video play create sccess ! *****");
    for (;;) {
        int ms = video_play_poll();
        board_sleep_ms(uint32_t(ms));
    }
    return nullptr;
}

}  // namespace

video_play_sync_e video_play_sync_decide(int64_t due_ms, int64_t audio_ms)
{
    int64_t d = due_ms - audio_ms;
    if ((d > 0 && d < SYNC_AHEAD_MS) || (d >= SYNC_LATE_MS && d <= 0))
        return VIDEO_SYNC_SEND;
    if (d < SYNC_LATE_MS)
        return VIDEO_SYNC_SKIP;
    return VIDEO_SYNC_WAIT;
}

void video_play_ops_set(const video_play_ops_t *ops)
{
    auto &s = ps();
    std::lock_guard<std::mutex> g(s.lock);
    s.ops = ops ? *ops : video_play_default_ops;
}

int video_play_init(void)
{
    auto &s = ps();
    if (!s.thread_started) {
        s.thread_started = true;
        pthread_t t;
        pthread_create(&t, app_thread_attr_get(), video_play_task, nullptr);
    }
    return 1;
}

int video_play_poll(void)
{
    auto &s = ps();
    std::unique_lock<std::mutex> g(s.lock);
    if (s.avi && (s.state == VIDEO_PLAY_IDLE || s.file_open_no != s.opens)) {
        AVI_close(s.avi);
        s.avi = nullptr;
        printf("#### video play close ");
    }
    if (s.state != VIDEO_PLAY_IDLE && !s.avi) {
        open_locked(s);
        if (s.avi) {
            video_play_ops_t ops = s.ops;
            bool sound = s.sound;
            g.unlock();
            sound_prepare(ops, sound);
            g.lock();
            // Closed or replaced meanwhile: the next pass takes it.
            if (s.file_open_no != s.opens)
                return PASS_SLEEP_MS;
        }
    }
    if (s.state == VIDEO_PLAY_PLAYING && s.avi)
        play_step_locked(s);
    if (s.state == VIDEO_PLAY_PAUSED && s.avi) {
        if (s.ops.show_paused)
            s.ops.show_paused();
        return PAUSED_SLEEP_MS;
    }
    return PASS_SLEEP_MS;
}

int video_play_open(const char *path)
{
    auto &s = ps();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.state != VIDEO_PLAY_IDLE || !path)
        return 0;
    s.path = path;
    // Nothing of the clip played before: until the file opens (or when it never does), the
    // progress is 0 of 0.
    s.total = 0;
    s.pos = 0;
    s.ended = 0;
    s.opens++;
    s.state = VIDEO_PLAY_PLAYING;
    if (s.ops.attach)
        s.ops.attach(1);
    return 1;
}

int video_play_close(void)
{
    auto &s = ps();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.state == VIDEO_PLAY_IDLE)
        return 0;
    s.state = VIDEO_PLAY_IDLE;
    if (s.ops.attach)
        s.ops.attach(0);
    return 1;
}

int video_play_pause(void)
{
    auto &s = ps();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.state == VIDEO_PLAY_PLAYING) {
        s.state = VIDEO_PLAY_PAUSED;
        printf("[%s:%u]\tPAUSE \n", __func__, __LINE__);
    } else if (s.state == VIDEO_PLAY_PAUSED) {
        s.state = VIDEO_PLAY_PLAYING;
        s.ended = 0;
        printf("[%s:%u]\tPLAY \n", __func__, __LINE__);
    } else {
        return 0;
    }
    return 1;
}

int video_play_state_get(void)
{
    auto &s = ps();
    std::lock_guard<std::mutex> g(s.lock);
    return s.state;
}

int video_play_progress_get(uint32_t *position_ms, uint32_t *duration_ms)
{
    auto &s = ps();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.state == VIDEO_PLAY_IDLE)
        return 0;
    uint32_t duration = uint32_t(double(s.total) * s.period);
    if (duration_ms)
        *duration_ms = duration;
    if (position_ms)
        *position_ms = s.ended ? duration : uint32_t(double(s.pos) * s.period);
    return 1;
}

void video_play_send_video_frame(void)
{
    auto &s = ps();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.avi)
        send_frame_locked(s);
}

int video_play_picture_shown(void)
{
    auto &s = ps();
    int expected = 0;
    if (s.stage.compare_exchange_strong(expected, 1))
        return 0;
    return s.stage == 2 && s.state == VIDEO_PLAY_PLAYING ? 1 : 0;
}
