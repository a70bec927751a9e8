// JPEG decoder module: whole files in, decoded pictures to the registered callback.
#include <pthread.h>

#include <cstdio>
#include <mutex>

#include "ak/ak_vdec.h"
#include "board/board.h"
#include "dev_common.h"
#include "media_codec.h"
#include "vdec_module.h"
#include "watchdog.h"

namespace {

constexpr int JPEG_OPEN_WAIT_TRIES = 100;
constexpr int JPEG_OPEN_WAIT_MS = 10;

vdec_module_t &jd()
{
    static vdec_module_t *s = new vdec_module_t;  // never destroyed: the module's thread uses it until the exit
    return *s;
}

const ak_vdec_param_t JPEG_DEC_PARAM = {AK_VDEC_TYPE_JPEG, CODEC_WIDTH, CODEC_HEIGHT, 1, VDEC_BUF_SIZE, 3};

void *jpeg_stream_task(void *)
{
    dev_thread_name("jpeg_stream");
    printf("***** jpg stream task create sccess ! *****");
    vdec_module_t &d = jd();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(d.lock);
            vdec_module_step(d, JPEG_DEC_PARAM, true, "jpeg decode open success ! \n", "jpeg decode close success ! \n");
        }
        board_sleep_ms(10);
    }
    return nullptr;
}

}  // namespace

int jpeg_decode_init(void)
{
    vdec_module_t &d = jd();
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
    return vdec_module_start(jd(), cb);
}

int jpeg_decode_end(void)
{
    return vdec_module_end(jd());
}

int jpeg_decode_put(const uint8_t *data, uint32_t len)
{
    vdec_module_t &d = jd();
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
        // The decoder opens in its own thread: in the GUI thread (a thumbnail) a deliberate wait.
        watch_dog_wait_ms(JPEG_OPEN_WAIT_MS);
    }
}

void jpeg_decode_clear(void)
{
    vdec_module_t &d = jd();
    std::lock_guard<std::mutex> g(d.lock);  // the decode thread delivers under it
    vdec_module_clear_locked(d);
}

int jpeg_decode_is_open(void)
{
    return jd().handle >= 0;
}
