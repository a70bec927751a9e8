// H.264 encoder module: codes every second new sub-stream picture for the recorder and the
// cloud's ring buffer, dropping a requested number of frames before an IDR frame.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "ak/ak_venc.h"
#include "board/board.h"
#include "clock_service.h"
#include "dev_common.h"
#include "media_codec.h"
#include "media_ext.h"
#include "video_input.h"

namespace {

// Pause between passes of the encode task. A pass codes at most one picture, and passes that find
// no new picture code nothing.
constexpr int H264_ENCODE_PASS_MS = 10;

// 640x360 at 25 frames per second around 512 kbit/s.
const ak_venc_param_t H264_ENC_PARAM = {CODEC_WIDTH, CODEC_HEIGHT, 15, 50, 512, 512, 0, AK_VENC_OUT_H264, 25, 25,
                                        50, 0, 1, 0, 0, 50, 0, 100, 50, 0};

// The callers only change the requests here (req, out, idr_countdown) under the lock, and the
// encode task acts on them in its next pass. Only that task opens, uses and closes the handle,
// where -1 means closed.
struct h264_enc_t {
    std::mutex lock;
    bool inited = false;
    int handle = -1;
    uint8_t req = 0;
    uint8_t out = 0;
    int32_t idr_countdown = 0;
    int32_t frame_count = 0;
    std::atomic<uint8_t> cloud_streamed{0};
    uint64_t last_ts = 0;
};

h264_enc_t &he()
{
    static h264_enc_t *s = new h264_enc_t;  // never destroyed: the module's thread uses it until the exit
    return *s;
}

void h264_encode_device_close(h264_enc_t &e)
{
    printf("\e[0;33m[%s:%04u]\tvenc close!!!\n\e[0m", __func__, unsigned(__LINE__));
    ak_venc_close(e.handle);
    e.handle = -1;
}

// Runs with the module lock and the sub-stream lock held, so nothing called from here may call
// back into a function that takes the module lock: the mutex is not recursive.
void encode_deliver(h264_enc_t &e, const ak_venc_stream_t &st)
{
    // Counts coded frames that reach no output. With a countdown of 3, three frames are dropped,
    // the IDR is requested on the third, and delivery resumes with the fourth.
    if (e.idr_countdown > 0) {
        if (--e.idr_countdown == 0)
            ak_venc_request_idr(e.handle);
        return;
    }
    if (e.out & H264_ENCODE_OUT_RECORD)
        video_record_video_put(st.data, st.len);
    if ((e.out & H264_ENCODE_OUT_CLOUD) && vamo_api_cloud_online()) {
        e.cloud_streamed = 1;
        int type = st.frame_type == AK_VENC_FRAME_I ? RING_FRAME_VIDEO_I : RING_FRAME_VIDEO_P;
        // Both channels in microseconds, as the audio: every reader takes a frame's stamp as
        // microseconds (the phone's RTP time, the cloud stream's turns between audio and video).
        uint64_t us = time_us_get();
        vamo_ipc_ring_buffer_append_data(RING_CHN_VIDEO_MS, st.data, st.len, type, us);
        vamo_ipc_ring_buffer_append_data(RING_CHN_VIDEO_US, st.data, st.len, type, us);
    }
}

void encode_pass_locked(h264_enc_t &e)
{
    // Held until the frame is coded and delivered, since the encoder reads the resident picture in
    // place.
    video_input_sub_lock();
    uint64_t ts = 0;
    uint8_t *pic = video_input_sub_resident_buffer_get(&ts);
    if (pic && ts != e.last_ts) {
        e.last_ts = ts;
        // The stamp is taken for skipped pictures too, so the count advances once per new picture:
        // the 1st, 3rd and 5th are coded, the 2nd and 4th are not.
        if (++e.frame_count % 2 != 0) {
            ak_venc_stream_t st;
            if (ak_venc_encode_frame(e.handle, pic, VIDEO_SUB_BYTES, &st) == 0) {
                encode_deliver(e, st);
                ak_venc_release_stream(e.handle, &st);
            }
        }
    }
    video_input_sub_unlock();
}

void *h264_encode_task(void *)
{
    dev_thread_name("h264_encode");
    printf("***** h264 encode task create sccess ! *****");
    h264_enc_t &e = he();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(e.lock);
            if (!e.req && e.handle >= 0) {
                printf("\e[0m[%s:%04u]\t### h264 encode close success ! ###\n\e[0m", __func__, unsigned(__LINE__));
                h264_encode_device_close(e);
            } else if (e.req && e.handle < 0) {
                printf("\e[0m[%s:%04u]\t### h264 encode open success ! ###\n\e[0m", __func__, unsigned(__LINE__));
                e.handle = ak_venc_open(&H264_ENC_PARAM);
                // A countdown set before the open is kept. After a failed open the handle stays
                // negative and the next pass tries again.
                if (e.handle >= 0 && e.idr_countdown == 0)
                    e.idr_countdown = H264_OPEN_IDR_DELAY;
            }
            if (e.handle >= 0 && e.out)
                encode_pass_locked(e);
        }
        board_sleep_ms(H264_ENCODE_PASS_MS);
    }
    return nullptr;
}

}  // namespace

int h264_encode_init(void)
{
    h264_enc_t &e = he();
    if (e.inited)
        return 1;
    e.inited = true;
    pthread_t t;
    pthread_create(&t, app_thread_attr_get(), h264_encode_task, nullptr);
    return 1;
}

void h264_encode_enable(uint8_t on)
{
    std::lock_guard<std::mutex> g(he().lock);
    he().req = on ? 1 : 0;
}

int h264_encode_flag_set(int bits)
{
    std::lock_guard<std::mutex> g(he().lock);
    // All or nothing: with out at 1, asking for bits 3 returns 0 and adds neither bit.
    if (he().out & bits)
        return 0;
    he().out |= bits;
    return 1;
}

int h264_encode_flag_clear(int bits)
{
    std::lock_guard<std::mutex> g(he().lock);
    he().out &= uint8_t(~bits);
    return 1;
}

void h264_encode_idr_delay_set(int count)
{
    // Ignored while no output is set, so a caller sets its output flag first.
    std::lock_guard<std::mutex> g(he().lock);
    if (he().out)
        he().idr_countdown = count;
}

uint8_t h264_encode_cloud_streamed(void)
{
    // Set at the first frame passed on for the cloud and not cleared in this module; atomic, so
    // read without the lock.
    return he().cloud_streamed;
}
