// Queue factory, frame pools, software volume and thread attributes of the device modules.
#include "dev_common.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ak/ak_platform.h"
#include "board/board.h"

namespace {

struct dev_common_state_t {
    std::mutex lock;  // guards the pool creation and the queue counter
    int queue_count = 0;
    int pool_large = -1;
    int pool_medium = -1;
    int pool_small = -1;
    bool pools_made = false;
    uint8_t *volume_buf = nullptr;
    pthread_attr_t attr;  // every monitor thread's
    bool attr_made = false;
};

dev_common_state_t &dc()
{
    static dev_common_state_t s;
    return s;
}

void pools_make_locked(dev_common_state_t &s)
{
    if (s.pools_made)
        return;
    s.pools_made = true;
    unsigned long long ts = ak_get_os_timestamp();
    ak_mem_pool_init_(&s.pool_large, AK_MEM_KIND_NORMAL, MEDIA_POOL_LARGE_BLOCKS, MEDIA_POOL_LARGE_SIZE,
                      "media_pool_large", ts);
    ak_mem_pool_init_(&s.pool_medium, AK_MEM_KIND_NORMAL, MEDIA_POOL_MEDIUM_BLOCKS, MEDIA_POOL_MEDIUM_SIZE,
                      "media_pool_medium", ts);
    ak_mem_pool_init_(&s.pool_small, AK_MEM_KIND_NORMAL, MEDIA_POOL_SMALL_BLOCKS, MEDIA_POOL_SMALL_SIZE,
                      "media_pool_small", ts);
}

int pool_for_len(dev_common_state_t &s, uint32_t len)
{
    if (len <= uint32_t(MEDIA_POOL_SMALL_SIZE))
        return s.pool_small;
    if (len <= uint32_t(MEDIA_POOL_MEDIUM_SIZE))
        return s.pool_medium;
    return s.pool_large;
}

}  // namespace

int msg_queue_create(void)
{
    auto &s = dc();
    int proj;
    int count;
    {
        std::lock_guard<std::mutex> g(s.lock);
        proj = MSG_QUEUE_KEY_FIRST + s.queue_count;
        count = ++s.queue_count;
    }
    // Owner-only: the queues carry pointers into this process's memory. The board removes them
    // when the process ends cleanly.
    int id = board_msg_queue(proj);
    if (id >= 0) {
        // A queue found from a previous run keeps the rights it was made with: narrow them.
        struct msqid_ds ds {};
        if (msgctl(id, IPC_STAT, &ds) == 0 && (ds.msg_perm.mode & 0777) != 0600) {
            ds.msg_perm.mode = 0600;
            msgctl(id, IPC_SET, &ds);
        }
        // A queue left by a previous run holds messages whose block pointers belonged to a
        // dead process: drop them all before anyone receives.
        struct {
            long type;
            uint8_t body[4096];
        } junk;
        while (msgrcv(id, &junk, sizeof junk.body, 0, IPC_NOWAIT | MSG_NOERROR) >= 0 || errno == EINTR) {
        }
    }
    printf("***** msg queue head %d(%d) create sccess ! *****", count, id);
    return id;
}

uint8_t *user_mem_copy(const void *src, uint32_t len)
{
    if (len > uint32_t(MEDIA_POOL_LARGE_SIZE)) {
        // No block can hold it: refuse rather than overrun a block.
        printf("%s ak_mem_pool_alloc %d , size:%d error\n", "user_mem_copy", AK_MEM_POOL_ERR_EMPTY, int(len));
        return nullptr;
    }
    auto &s = dc();
    int pool;
    {
        std::lock_guard<std::mutex> g(s.lock);
        pools_make_locked(s);
        pool = pool_for_len(s, len);
    }
    void *block = nullptr;
    int ret = ak_mem_pool_alloc(&block, pool);
    if (ret != 0 || !block) {
        printf("%s ak_mem_pool_alloc %d , size:%d error\n", "user_mem_copy", ret, int(len));
        return nullptr;
    }
    if (len)
        std::memcpy(block, src, len);
    return static_cast<uint8_t *>(block);
}

int media_pool_large_get(void)
{
    std::lock_guard<std::mutex> g(dc().lock);
    return dc().pool_large;
}

int media_pool_medium_get(void)
{
    std::lock_guard<std::mutex> g(dc().lock);
    return dc().pool_medium;
}

int media_pool_small_get(void)
{
    std::lock_guard<std::mutex> g(dc().lock);
    return dc().pool_small;
}

namespace {

std::atomic<uint32_t> g_frame_handoffs{0};

}  // namespace

void media_frame_handoff_release(void)
{
    g_frame_handoffs.fetch_add(1, std::memory_order_release);
}

void media_frame_handoff_acquire(void)
{
    (void)g_frame_handoffs.load(std::memory_order_acquire);
}

void media_pool_free(void *block, uint32_t len)
{
    if (!block)
        return;
    auto &s = dc();
    int pool;
    {
        std::lock_guard<std::mutex> g(s.lock);
        pool = pool_for_len(s, len);
    }
    ak_mem_pool_free(block, pool);
}

int pcm16bit_volume_set(const void *src, int len, uint8_t **out, int volume)
{
    auto &s = dc();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.volume_buf)
            s.volume_buf = static_cast<uint8_t *>(
                ak_mem_alloc_(AK_MEM_KIND_NORMAL, PCM_VOLUME_BUF_SIZE, "pcm16bit_volume_set", ak_get_os_timestamp()));
    }
    if (out)
        *out = s.volume_buf;
    if (!s.volume_buf || len < 0)
        return 0;
    if (len > PCM_VOLUME_BUF_SIZE) {
        printf("It's over the maximum ");
        return 0;
    }
    if (volume >= 100) {
        std::memcpy(s.volume_buf, src, size_t(len));
        return 1;
    }
    if (volume <= 0) {
        std::memset(s.volume_buf, 0, size_t(len));
        return 1;
    }
    const float factor = float(volume) / 100.0f;
    const auto *in = static_cast<const uint8_t *>(src);
    for (int i = 0; i + 1 < len; i += 2) {
        int16_t v = int16_t(in[i] | (in[i + 1] << 8));
        int16_t r = int16_t(float(v) * factor);  // truncates toward zero
        s.volume_buf[i] = uint8_t(r);
        s.volume_buf[i + 1] = uint8_t(uint16_t(r) >> 8);
    }
    if (len & 1)
        s.volume_buf[len - 1] = in[len - 1];
    return 1;
}

pthread_attr_t *app_thread_attr_get(void)
{
    auto &s = dc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.attr_made) {
        pthread_attr_init(&s.attr);  // default attributes: joinable
        s.attr_made = true;
    }
    // Set again: a caller may have changed it.
    pthread_attr_setstacksize(&s.attr, APP_THREAD_STACK_SIZE);
    return &s.attr;
}

void dev_thread_name(const char *name)
{
    pthread_setname_np(pthread_self(), name);
}
