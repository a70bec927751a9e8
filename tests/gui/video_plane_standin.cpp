#include "video_plane_standin.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>

#include "ak/ak_platform.h"
#include "clock_service.h"
#include "video_plane.h"

namespace {

constexpr size_t PLANE_BYTES = size_t(VIDEO_PLANE_WIDTH) * VIDEO_PLANE_HEIGHT * VIDEO_PLANE_BPP;

uint8_t *plane_alloc()
{
    return static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, PLANE_BYTES, "video plane", 0));
}

struct plane_t {
    uint8_t *const mem = plane_alloc();  // made with the record: two first callers get one plane
    std::atomic<uint64_t> drawn{0};
    std::atomic<int> clears{0};
    std::mutex lock;  // drawing, and the screen's composition
};

plane_t &pl()
{
    static plane_t p;
    return p;
}

}  // namespace

uint8_t *video_plane_get(uint64_t *draw_time_ms)
{
    auto &p = pl();
    if (draw_time_ms)
        *draw_time_ms = p.drawn;
    return p.mem;
}

void video_plane_clear(void)
{
    auto &p = pl();
    std::memset(p.mem, 0, PLANE_BYTES);
    p.clears++;
}

void video_plane_lock(void) { pl().lock.lock(); }
void video_plane_unlock(void) { pl().lock.unlock(); }

void standin_video_frame(uint32_t rgb)
{
    auto &p = pl();
    std::lock_guard<std::mutex> g(p.lock);
    for (size_t i = 0; i < PLANE_BYTES; i += 3) {
        p.mem[i] = uint8_t(rgb);
        p.mem[i + 1] = uint8_t(rgb >> 8);
        p.mem[i + 2] = uint8_t(rgb >> 16);
    }
    // A later frame always has a later stamp, also while the manual clock stands still.
    p.drawn = std::max(time_ms_get(), p.drawn.load() + 1);
}

int standin_video_clear_count(void) { return pl().clears; }
