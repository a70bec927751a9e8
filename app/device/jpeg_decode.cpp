// JPEG decoder module: whole files in, decoded pictures to the registered callback.
#include <pthread.h>

#include <cstdio>
#include <mutex>

#include "ak/ak_vdec.h"
#include "board/board.h"
#include "dev_common.h"
#include "media_codec.h"

namespace {

constexpr int JPEG_OPEN_WAIT_TRIES = 100;
constexpr int JPEG_OPEN_WAIT_MS = 10;

struct jpeg_dec_t {
    std::mutex lock;
    bool inited = false;
    volatile int handle = -1;
    volatile uint8_t started = 0;
    media_decode_cb_t cb = nullptr;
};

jpeg_dec_t &jd()
{
    static jpeg_dec_t s;
    return s;
}

const ak_vdec_param_t JPEG_DEC_PARAM = {AK_VDEC_TYPE_JPEG, CODEC_WIDTH, CODEC_HEIGHT, 1, VDEC_BUF_SIZE, 3};

void *jpeg_stream_task(void *)
{
    printf("***** jpg stream task create sccess ! *****\n");
    jpeg_dec_t &d = jd();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(d.lock);
            if (d.started && d.handle < 0) {
                int h = ak_vdec_open(&JPEG_DEC_PARAM);
                if (h >= 0) {
                    ak_vdec_clear(h);
                    d.handle = h;
                    printf("jpeg decode open success ! \n");
                }
            }
            if (d.handle >= 0) {
                ak_vdec_frame_t f;
                if (ak_vdec_get_frame(d.handle, &f) == 0) {
                    if (d.started && d.cb)
                        d.cb(&f);
                    ak_vdec_release_frame(d.handle, &f);
                } else if (!d.started) {
                    int finished = 0;
                    if (ak_vdec_get_decode_finish(d.handle, &finished) == 0 && finished) {
                        ak_vdec_close(d.handle);
                        d.handle = -1;
                        printf("jpeg decode close success ! \n");
                    }
                }
            }
        }
        board_sleep_ms(10);
    }
    return nullptr;
}

}  // namespace

int jpeg_decode_init(void)
{
    jpeg_dec_t &d = jd();
    if (d.inited) {
        printf("jpg decode It's already initialized \n");
        return 0;
    }
    d.inited = true;
    pthread_t t;
    pthread_create(&t, app_thread_attr_get(), jpeg_stream_task, nullptr);
    return 1;
}

int jpeg_decode_start(media_decode_cb_t cb)
{
    jpeg_dec_t &d = jd();
    std::lock_guard<std::mutex> g(d.lock);
    if (d.started)
        return 0;
    d.cb = cb;
    d.started = 1;
    return 1;
}

int jpeg_decode_end(void)
{
    jpeg_dec_t &d = jd();
    std::lock_guard<std::mutex> g(d.lock);
    if (d.started) {
        if (d.handle >= 0)
            ak_vdec_end_stream(d.handle);
        d.started = 0;
    }
    return 1;
}

int jpeg_decode_put(const uint8_t *data, uint32_t len)
{
    jpeg_dec_t &d = jd();
    if (!data || len == 0)
        return 0;
    for (int i = 0;; i++) {
        {
            std::lock_guard<std::mutex> g(d.lock);
            if (!d.started)
                return 0;
            if (d.handle >= 0) {
                uint32_t used = 0;
                if (ak_vdec_send_stream(d.handle, data, len, 1, &used) != 0)
                    printf("--------->>jpeg decode failed\n");
                return d.started;
            }
        }
        if (i >= JPEG_OPEN_WAIT_TRIES)
            return 0;
        board_sleep_ms(JPEG_OPEN_WAIT_MS);
    }
}

int jpeg_decode_is_open(void)
{
    return jd().handle >= 0;
}
