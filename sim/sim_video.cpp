// A moving test picture in the video plane, standing in for the video input module.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "ak/ak_platform.h"
#include "board/board.h"
#include "clock_service.h"
#include "display.h"
#include "sim.h"
#include "video_plane.h"

namespace {

constexpr size_t PLANE_BYTES = size_t(VIDEO_PLANE_WIDTH) * VIDEO_PLANE_HEIGHT * VIDEO_PLANE_BPP;
constexpr uint32_t FRAME_MS = 40;

uint8_t *plane_alloc()
{
    return static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, PLANE_BYTES, "sim video plane", 0));
}

struct sim_video_t {
    // Made with the record, which the first caller builds while any other waits: two threads
    // asking first get the one plane.
    uint8_t *const plane = plane_alloc();
    std::atomic<uint64_t> drawn{0};
    std::atomic<bool> on{false};
    std::mutex plane_lock;  // drawing, and the screen's composition
};

sim_video_t &sv()
{
    static sim_video_t v;
    return v;
}

// Diagonal colour bands with a white bar sweeping across: movement is easy to see.
void draw_frame(uint8_t *p, uint32_t n)
{
    for (int y = 0; y < VIDEO_PLANE_HEIGHT; y++) {
        uint8_t *row = p + size_t(y) * VIDEO_PLANE_WIDTH * 3;
        for (int x = 0; x < VIDEO_PLANE_WIDTH; x++) {
            uint32_t band = uint32_t(x + y + int(n) * 8) / 64 % 6;
            static constexpr uint32_t colours[6] = {0x2040A0, 0x20A040, 0xA04020, 0x808020, 0x208080, 0x802080};
            uint32_t c = colours[band];
            if (std::abs(x - int(n * 16 % VIDEO_PLANE_WIDTH)) < 12)
                c = 0xFFFFFF;
            row[x * 3] = uint8_t(c);
            row[x * 3 + 1] = uint8_t(c >> 8);
            row[x * 3 + 2] = uint8_t(c >> 16);
        }
    }
}

}  // namespace

uint8_t *video_plane_get(uint64_t *draw_time_ms)
{
    auto &v = sv();
    if (draw_time_ms)
        *draw_time_ms = v.drawn.load();
    return v.plane;
}

void video_plane_clear(void) { std::memset(sv().plane, 0, PLANE_BYTES); }
void video_plane_lock(void) { sv().plane_lock.lock(); }
void video_plane_unlock(void) { sv().plane_lock.unlock(); }

void sim_video_set(bool on) { sv().on = on; }
bool sim_video_on(void) { return sv().on.load(); }

void sim_video_start(void)
{
    std::thread([] {
        auto &v = sv();
        for (uint32_t n = 0;; n++) {
            board_sleep_ms(FRAME_MS);
            if (!v.on.load())
                continue;
            {
                std::lock_guard<std::mutex> g(v.plane_lock);
                draw_frame(v.plane, n);
                v.drawn = time_ms_get() + n;  // a new stamp for every frame
            }
            refresh_screen_post();
        }
    }).detach();
}
