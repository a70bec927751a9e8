// JPEG encoder module: while started, codes each new sub-stream picture and hands it to the
// one-shot callback (the snapshot callback stops it after the first).
#include <pthread.h>

#include <atomic>
#include <cstdio>

#include "ak/ak_venc.h"
#include "board/board.h"
#include "dev_common.h"
#include "media_codec.h"
#include "video_input.h"

namespace {

constexpr int JPEG_ENCODE_PASS_MS = 10;

const ak_venc_param_t JPEG_ENC_PARAM = {CODEC_WIDTH, CODEC_HEIGHT, 20, 40, 1024, 2048, 7, AK_VENC_OUT_JPEG, 50, 25,
                                        50, 0, 1, 1, 30720, 30, 0, 100, 50, 0};

// No mutex here: callers set cb and started, and the encode task alone opens and closes the
// handle. The callback can therefore call jpeg_encode_stop from within the task.
struct jpeg_enc_t {
    bool inited = false;
    std::atomic<int> handle{-1};
    std::atomic<uint8_t> started{0};
    std::atomic<media_encode_cb_t> cb{nullptr};
    uint64_t last_ts = 0;
};

jpeg_enc_t &je()
{
    static jpeg_enc_t *s = new jpeg_enc_t;  // never destroyed: the module's thread uses it until the exit
    return *s;
}

void jpeg_encode_pass(jpeg_enc_t &e)
{
    media_encode_cb_t cb = e.cb.load();
    if (!cb)
        return;
    video_input_sub_lock();
    uint64_t ts = 0;
    uint8_t *pic = video_input_sub_resident_buffer_get(&ts);
    ak_venc_stream_t st{};
    bool coded = false;
    if (pic && ts != e.last_ts) {
        coded = ak_venc_encode_frame(e.handle, pic, VIDEO_SUB_BYTES, &st) == 0;
        // Taken even when coding fails, so a failed picture is not retried. The stamp also
        // outlives a stop: the next start waits for a picture with another stamp.
        e.last_ts = ts;
    }
    // Released before the callback, so a slow one, such as a file write, does not hold the
    // sub-stream lock. The coded data stays valid until the stream is released below.
    video_input_sub_unlock();
    if (!coded)
        return;
    if (st.len)
        cb(&st);
    ak_venc_release_stream(e.handle, &st);
}

void *jpeg_encode_task(void *)
{
    dev_thread_name("jpeg_encode");
    printf("***** jpg encode task create sccess ! *****");
    jpeg_enc_t &e = je();
    for (;;) {
        // The close happens here, a pass after the stop, never inside the callback that is still
        // using the stream.
        if (!e.started && e.handle >= 0) {
            ak_venc_close(e.handle);
            e.handle = -1;
        } else if (e.started && e.handle < 0) {
            e.handle = ak_venc_open(&JPEG_ENC_PARAM);
            if (e.handle < 0)
                printf("open venc fail \n\r");
        }
        if (e.started && e.handle >= 0)
            jpeg_encode_pass(e);
        board_sleep_ms(JPEG_ENCODE_PASS_MS);
    }
    return nullptr;
}

}  // namespace

int jpeg_encode_init(void)
{
    jpeg_enc_t &e = je();
    if (e.inited)
        return 1;
    e.inited = true;
    pthread_t t;
    pthread_create(&t, app_thread_attr_get(), jpeg_encode_task, nullptr);
    return 1;
}

int jpeg_encode_start(media_encode_cb_t cb)
{
    jpeg_enc_t &e = je();
    if (e.started)
        return 0;
    // Stored before started is raised, so the task finds the new callback once it sees the start.
    e.cb = cb;
    e.started = 1;
    return 1;
}

int jpeg_encode_stop(void)
{
    je().started = 0;
    return 1;
}

int jpeg_encode_busy(void)
{
    // Still busy after a stop until the task has closed the encoder.
    return je().handle >= 0 || je().started;
}
