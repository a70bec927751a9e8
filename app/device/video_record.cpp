// The clip recorder thread: one AVI file at a time, frames in arrival order.
#include "video_record.h"

#include <pthread.h>
#include <sys/msg.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "audio.h"
#include "avi.h"
#include "board/board.h"
#include "clock_service.h"
#include "dev_common.h"
#include "h264_codec.h"
#include "media_store.h"

namespace {

constexpr int PASS_SLEEP_MS = 5;
constexpr int AUDIO_CHANNELS = 1;
constexpr long AUDIO_RATE = 8000;
constexpr int AUDIO_BITS = 16;
constexpr int AUDIO_FORMAT_PCM = 1;
constexpr long AUDIO_KBPS = 128;

struct record_state_t {
    // Written by the GUI thread. A start stores the callback, its tag and the sound flag before
    // it sets recording, so the thread that sees the recording sees the clip's own values.
    std::atomic<uint8_t> recording{0};
    std::atomic<uint8_t> with_sound{0};
    std::atomic<video_record_finish_cb_t> finished{nullptr};
    std::atomic<uint32_t> tag{0};
    // Counts the starts: a clip stopped and the next started before the thread's next pass is
    // still finished as a file of its own (else both land in one file, under the second's name,
    // with the first one's sound track or none).
    std::atomic<uint32_t> clip{0};
    uint32_t file_clip = 0;  // the start whose file is open, its callback and tag; the thread's
    video_record_finish_cb_t file_finished = nullptr;
    uint32_t file_tag = 0;
    avi_t *avi = nullptr;
    std::atomic<bool> writing{false};  // avi is open, for other threads
    // Written by the recorder thread only, under clip_lock, which the elapsed time takes to
    // read the two as one clip's. On the monotonic clock: a clip's length and rate must not
    // change when the wall clock is set (a cloud time sync steps it, even backwards).
    std::mutex clip_lock;
    uint64_t first_ms = 0;
    long frames = 0;  // 0 until the first frame is written
    date_time_t first_local{};  // the recorder thread's: the clip's start, for its name
    int queue = -1;
    bool thread_started = false;
};

record_state_t &rs()
{
    static record_state_t *s = new record_state_t;  // never destroyed: the module's thread uses it until the exit
    return *s;
}

// A key frame starts a clip: IDR slice, SPS or PPS.
bool nal_is_key(const uint8_t *data, uint32_t len)
{
    if (len < 5)
        return false;
    int type = data[4] & 0x1F;
    return type == 5 || type == 7 || type == 8;
}

// The clip's first-frame time and frame count, as the elapsed time reads them.
void clip_set(record_state_t &s, uint64_t first_ms, long frames)
{
    std::lock_guard<std::mutex> g(s.clip_lock);
    s.first_ms = first_ms;
    s.frames = frames;
}

void file_open(record_state_t &s)
{
    s.file_clip = s.clip;
    s.file_finished = s.finished;
    s.file_tag = s.tag;
    s.avi = AVI_open_output_file(VIDEO_RECORD_TEMP_PATH);
    if (!s.avi)
        return;  // tried again in the next pass
    s.writing = true;
    AVI_set_video(s.avi, VIDEO_RECORD_WIDTH, VIDEO_RECORD_HEIGHT, VIDEO_RECORD_FPS, "H264");
    if (s.with_sound)
        AVI_set_audio(s.avi, AUDIO_CHANNELS, AUDIO_RATE, AUDIO_BITS, AUDIO_FORMAT_PCM, AUDIO_KBPS);
    avi_update_header(s.avi);
    clip_set(s, 0, 0);
}

void file_finish(record_state_t &s)
{
    // Before the first frame the first-frame time is 0: the rate is 0 whatever the length.
    uint64_t elapsed = board_mono_ms() - s.first_ms;
    double rate = double(s.frames) * 1000.0 / (double(elapsed) + 0.1);
    AVI_set_video(s.avi, VIDEO_RECORD_WIDTH, VIDEO_RECORD_HEIGHT, rate, "H264");
    printf("\e[0;33m[%s:%04u]\tEncode to AVI Finish. video frame:%0.2lffps drution:%2llus \n\e[0m", __func__, __LINE__,
           rate, (unsigned long long)(elapsed / 1000));
    bool keep = rate >= VIDEO_RECORD_MIN_FPS && elapsed >= VIDEO_RECORD_MIN_MS;
    if (!keep)
        printf("\e[0;33m[%s:%04u]\tfile is to little\n\e[0m", __func__, __LINE__);
    AVI_close(s.avi);
    s.avi = nullptr;
    clip_set(s, 0, 0);
    if (keep && s.file_finished)
        s.file_finished(VIDEO_RECORD_TEMP_PATH, &s.first_local, s.file_tag);
    s.writing = false;
}

void frame_write(record_state_t &s, const media_frame_body_t &f)
{
    if (s.frames == 0) {
        // Nothing before the first key frame: a clip must start where it can be decoded.
        if (f.kind != MEDIA_FRAME_VIDEO || !nal_is_key(f.data, f.len))
            return;
        printf("\e[0;33m[%s:%04u]\tencode avi first frame start \n\e[0m", __func__, __LINE__);
        AVI_write_frame(s.avi, f.data, long(f.len), 1);
        local_time_get(&s.first_local);
        clip_set(s, board_mono_ms(), 1);
        return;
    }
    if (f.kind == MEDIA_FRAME_AUDIO) {
        AVI_write_audio(s.avi, f.data, long(f.len));
    } else {
        AVI_write_frame(s.avi, f.data, long(f.len), nal_is_key(f.data, f.len));
        clip_set(s, s.first_ms, s.frames + 1);
    }
}

void *video_record_task(void *)
{
    dev_thread_name("video_record");
    auto &s = rs();
    media_frame_msg_t m;
    while (msgrcv(s.queue, &m, MEDIA_FRAME_MSG_BODY, MEDIA_FRAME_MSG_TYPE, IPC_NOWAIT) >= 0)
        media_pool_free(m.body.data, m.body.len);
    printf("***** video record task create sccess ! *****");
    for (;;) {
        int ms = video_record_poll();
        if (ms)  // 0: a frame was dropped, the next is taken at once
            board_sleep_ms(uint32_t(ms));
    }
    return nullptr;
}

}  // namespace

int video_record_queue_init(void)
{
    auto &s = rs();
    if (s.queue < 0)
        s.queue = msg_queue_create();
    return s.queue >= 0 ? 1 : 0;
}

int video_record_init(void)
{
    auto &s = rs();
    video_record_queue_init();
    if (!s.thread_started) {
        s.thread_started = true;
        pthread_t t;
        pthread_create(&t, app_thread_attr_get(), video_record_task, nullptr);
    }
    return 1;
}

int video_record_poll(void)
{
    auto &s = rs();
    if (s.avi && (!s.recording || s.file_clip != s.clip))
        file_finish(s);
    if (s.recording && !s.avi)
        file_open(s);
    media_frame_msg_t m;
    if (s.queue < 0 || msgrcv(s.queue, &m, MEDIA_FRAME_MSG_BODY, MEDIA_FRAME_MSG_TYPE, IPC_NOWAIT) < 0)
        return PASS_SLEEP_MS;
    media_frame_handoff_acquire();
    if (!s.recording || !s.avi || !sdcard_mounted()) {
        media_pool_free(m.body.data, m.body.len);
        return 0;  // drain at once
    }
    frame_write(s, m.body);
    media_pool_free(m.body.data, m.body.len);
    return PASS_SLEEP_MS;
}

int video_record_start(uint8_t with_sound, video_record_finish_cb_t cb, uint32_t tag)
{
    auto &s = rs();
    if (s.recording)
        return 0;
    h264_encode_flag_set(H264_OUTPUT_RECORD);
    if (with_sound)
        audio_input_flag_set(AUDIO_INPUT_RECORD);
    s.finished = cb;
    s.tag = tag;
    s.with_sound = with_sound;
    s.clip++;
    s.recording = 1;
    return 1;
}

int video_record_stop(void)
{
    auto &s = rs();
    uint8_t was = s.recording;
    if (was) {
        h264_encode_flag_clear(H264_OUTPUT_RECORD);
        audio_input_flag_clear(AUDIO_INPUT_RECORD);
        s.recording = 0;
    }
    return was;
}

int video_record_frame_put(const void *data, uint32_t len, int kind)
{
    auto &s = rs();
    uint8_t *block = user_mem_copy(data, len);
    if (!block)
        return 1;  // dropped
    media_frame_msg_t m{};
    m.type = MEDIA_FRAME_MSG_TYPE;
    m.body.data = block;
    m.body.len = len;
    m.body.time_ms = time_ms_get();
    m.body.kind = uint8_t(kind);
    media_frame_handoff_release();
    while (msgsnd(s.queue, &m, MEDIA_FRAME_MSG_BODY, 0) != 0) {
        if (errno != EINTR) {
            media_pool_free(block, len);
            return 1;
        }
    }
    return 1;
}

int video_record_video_put(const void *data, uint32_t len)
{
    if (!rs().recording)
        return 0;
    return video_record_frame_put(data, len, MEDIA_FRAME_VIDEO);
}

int video_record_audio_put(const void *data, uint32_t len)
{
    if (!rs().recording)
        return 0;
    return video_record_frame_put(data, len, MEDIA_FRAME_AUDIO);
}

int video_record_active(void)
{
    return rs().recording;
}

int video_record_writing(void)
{
    return rs().writing.load();
}

int video_record_elapsed_get(uint64_t *ms)
{
    auto &s = rs();
    uint8_t recording = s.recording;
    if (ms) {
        std::lock_guard<std::mutex> g(s.clip_lock);
        *ms = recording && s.frames ? board_mono_ms() - s.first_ms : 0;
    }
    return recording;
}
