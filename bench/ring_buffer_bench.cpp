// Appends per second into the media ring buffer with ten live readers, as a ratio to a plain
// copy of the same frames into a pool of the same size (the one copy the ring buffer makes).
// Plain timing program on the board clock.
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "board/board.h"
#include "uni_log.h"
#include "vamo_ipc_ring_buffer.h"

namespace {

constexpr int CH = 0;
constexpr uint32_t KBPS = 2048;
constexpr uint32_t FPS = 25;
constexpr uint32_t SECONDS = 10;
constexpr uint32_t POOL = SECONDS * KBPS * 128;
constexpr int READERS = 10;
constexpr int FIRST_SLOT = 5;
constexpr uint32_t FRAMES = 1000000;
constexpr uint32_t GOP = 25;
constexpr uint32_t POLL_MS = 5;

// Sizes around the main stream's average frame (2048 kbps at 25 fps: about 10 KB), larger
// I-frames.
uint32_t frame_size(uint32_t k) { return k % GOP == 0 ? 60000 : 4000 + (k * 7919) % 12000; }

std::atomic<bool> g_stop{false};
std::atomic<uint64_t> g_read{0};

// Readers either poll every 5 ms as the live senders do, or spin (the most a reader can load
// the writer's cache lines).
void reader(int slot, bool spin)
{
    uint64_t frames = 0;
    volatile unsigned sink = 0;
    while (!g_stop.load(std::memory_order_relaxed)) {
        rb_frame_node_t *n = vamo_ipc_ring_buffer_get_video_frame(CH, slot, 0);
        if (n == nullptr) {
            if (spin)
                std::this_thread::yield();
            else
                board_sleep_ms(POLL_MS);
            continue;
        }
        const uint8_t *d = n->data;
        sink = d[0] + d[n->size - 1];  // touch the frame as a sender would start to
        frames++;
    }
    (void)sink;
    g_read += frames;
}

double ring_appends_per_s(const std::vector<uint8_t> &src, bool spin)
{
    vamo_ipc_ring_buffer_append_data(CH, src.data(), 100, RB_FRAME_TYPE_I, 0);  // readers start on it
    std::vector<std::thread> threads;
    for (int i = 0; i < READERS; i++)
        threads.emplace_back(reader, FIRST_SLOT + i, spin);
    uint64_t start = board_mono_us();
    for (uint32_t k = 0; k < FRAMES; k++)
        vamo_ipc_ring_buffer_append_data(CH, src.data(), frame_size(k), k % GOP == 0 ? RB_FRAME_TYPE_I : 0, k);
    uint64_t us = board_mono_us() - start;
    // A reader waiting for an I-frame returns on this one, which stays the head.
    g_stop = true;
    vamo_ipc_ring_buffer_append_data(CH, src.data(), 100, RB_FRAME_TYPE_I, 0);
    for (std::thread &t : threads)
        t.join();
    g_stop = false;
    return FRAMES * 1e6 / double(us);
}

double copy_appends_per_s(const std::vector<uint8_t> &src)
{
    std::vector<uint8_t> pool(POOL);
    uint32_t tail = 0;
    uint64_t start = board_mono_us();
    for (uint32_t k = 0; k < FRAMES; k++) {
        uint32_t size = frame_size(k);
        uint32_t at = tail + size < POOL ? tail : 0;
        memcpy(pool.data() + at, src.data(), size);
        tail = at + size;
    }
    uint64_t us = board_mono_us() - start;
    volatile uint8_t keep = pool[tail - 1];
    (void)keep;
    return FRAMES * 1e6 / double(us);
}

}  // namespace

int main()
{
    // A board of the run's own in $TMPDIR, gone when the run ends (also by SIGINT or SIGTERM).
    if (board_init_temp("monitor-bench-ring-buffer") != 0)
        return 1;
    uni_log_init(LOG_LEVEL_ERR, UNI_LOG_DEFAULT_BUF_SIZE, uni_log_output);
    if (vamo_ipc_ring_buffer_init(CH, KBPS, FPS, SECONDS, nullptr) != 0)
        return 1;
    std::vector<uint8_t> src(60000);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = uint8_t(i * 31);
    double copy = copy_appends_per_s(src);
    printf("plain copy:  %.0f appends/s\n", copy);
    for (bool spin : {false, true}) {
        g_read = 0;
        double ring = ring_appends_per_s(src, spin);
        printf("ring buffer: %.0f appends/s with %d readers %s (%llu frames read), ratio %.2f\n", ring, READERS,
               spin ? "spinning" : "polling every 5 ms", (unsigned long long)g_read.load(), ring / copy);
    }
    return 0;
}
