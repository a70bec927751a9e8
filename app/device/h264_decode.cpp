// H.264 decoder module: a feeder thread hands queued frames to the decoder, a decode thread
// opens it when started, delivers pictures to the callback and closes it at end of stream.
#include <pthread.h>
#include <sys/msg.h>

#include <cstdio>
#include <mutex>

#include "ak/ak_vdec.h"
#include "board/board.h"
#include "clock_service.h"
#include "dev_common.h"
#include "media_codec.h"
#include "vdec_module.h"

namespace {

struct h264_dec_t : vdec_module_t {
    int queue = -1;
    int open_waits = 0;        // feeder passes that held the queue for an opening decoder (feed thread only)
};

h264_dec_t &hd()
{
    static h264_dec_t *s = new h264_dec_t;  // never destroyed: the module's thread uses it until the exit
    return *s;
}

constexpr uint32_t H264_FEED_PASS_MS = 10;
// How many passes the feeder holds frames for a started decoder that is not open yet (1 s, as
// long as a JPEG put waits for its decoder); then it drops them, as it does when none is started.
constexpr int H264_OPEN_WAIT_PASSES = 100;

const ak_vdec_param_t H264_DEC_PARAM = {AK_VDEC_TYPE_H264, CODEC_WIDTH, CODEC_HEIGHT, 1, VDEC_BUF_SIZE, 3};

// Whether the queue is held for a decoder that was started and is still opening: the decode
// thread opens it in its own pass, and the first frames of a stream (parameter sets and the
// IDR picture) put meanwhile would otherwise be dropped, leaving nothing decodable until the
// stream's next IDR picture.
bool h264_feed_held_locked(h264_dec_t &d)
{
    if (!d.started || d.handle >= 0) {
        d.open_waits = 0;
        return false;
    }
    msqid_ds st{};
    if (d.open_waits >= H264_OPEN_WAIT_PASSES || msgctl(d.queue, IPC_STAT, &st) != 0 || st.msg_qnum == 0)
        return false;
    d.open_waits++;
    return true;
}

// Hands one queued frame to the decoder. Under the module lock, so that a clear drops every
// frame queued before it: none can be between the queue and the decoder meanwhile.
void h264_feed_one_locked(h264_dec_t &d)
{
    if (h264_feed_held_locked(d))
        return;
    media_frame_msg_t msg;
    if (msgrcv(d.queue, &msg, MEDIA_FRAME_MSG_BODY, MEDIA_FRAME_MSG_TYPE, IPC_NOWAIT) < 0)
        return;
    media_frame_handoff_acquire();
    // A frame still queued when the stream ended belongs to none: fed to the decoder, it would
    // start a stream again, which never ends, and the decoder would never close.
    int h = d.started ? int(d.handle) : -1;
    if (h >= 0) {
        uint32_t off = 0;
        while (off < msg.body.len) {
            uint32_t used = 0;
            if (ak_vdec_send_stream(h, msg.body.data + off, msg.body.len - off, 1, &used) != 0)
                printf("--------->>video decode failed\n");
            if (used == 0)
                break;
            off += used;
        }
    }
    media_pool_free(msg.body.data, msg.body.len);
}

void *h264_decode_feed_task(void *)
{
    dev_thread_name("h264_dec_feed");
    h264_dec_t &d = hd();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(d.lock);
            h264_feed_one_locked(d);
        }
        board_sleep_ms(H264_FEED_PASS_MS);
    }
    return nullptr;
}

void *h264_stream_task(void *)
{
    dev_thread_name("h264_stream");
    printf("***** h264 stream task create sccess ! *****");
    for (;;) {
        vdec_module_step(hd(), H264_DEC_PARAM, false, nullptr, nullptr);
        board_sleep_ms(1);
    }
    return nullptr;
}

}  // namespace

int h264_decode_init(void)
{
    h264_dec_t &d = hd();
    if (d.inited) {
        printf("h264 decode It's already initialized \n");
        return 0;
    }
    d.inited = true;
    d.queue = msg_queue_create();
    pthread_t t;
    pthread_create(&t, app_thread_attr_get(), h264_stream_task, nullptr);
    pthread_create(&t, app_thread_attr_get(), h264_decode_feed_task, nullptr);
    return 1;
}

int h264_decode_start(media_decode_cb_t cb)
{
    return vdec_module_start(hd(), cb);
}

int h264_decode_end(void)
{
    return vdec_module_end(hd());
}

int h264_decode_frame_put(const uint8_t *data, uint32_t len)
{
    h264_dec_t &d = hd();
    if (!data || d.queue < 0)
        return 1;
    uint8_t *block = user_mem_copy(data, len);
    if (!block)
        return 1;  // no pool block: the frame is dropped
    media_frame_msg_t msg{};
    msg.type = MEDIA_FRAME_MSG_TYPE;
    msg.body.data = block;
    msg.body.len = len;
    msg.body.time_ms = time_ms_get();
    msg.body.kind = MEDIA_FRAME_VIDEO;
    media_frame_handoff_release();
    if (msgsnd(d.queue, &msg, MEDIA_FRAME_MSG_BODY, 0) != 0)
        media_pool_free(block, len);
    return 1;
}

int h264_decode_is_open(void)
{
    return hd().handle >= 0;
}

media_decode_cb_t h264_decode_callback_swap(media_decode_cb_t cb)
{
    h264_dec_t &d = hd();
    std::lock_guard<std::mutex> g(d.lock);
    if (!d.started)
        return nullptr;
    media_decode_cb_t old = d.cb;
    d.cb = cb;
    return old;
}

void h264_decode_clear(void)
{
    h264_dec_t &d = hd();
    std::lock_guard<std::mutex> deliver(d.deliver_lock);
    std::lock_guard<std::mutex> g(d.lock);
    // Frames still queued belong to the stream being dropped.
    media_frame_msg_t msg;
    while (d.queue >= 0 && msgrcv(d.queue, &msg, MEDIA_FRAME_MSG_BODY, MEDIA_FRAME_MSG_TYPE, IPC_NOWAIT) >= 0)
        media_pool_free(msg.body.data, msg.body.len);
    vdec_module_clear_locked(d);
}
