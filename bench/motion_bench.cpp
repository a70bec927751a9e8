// Motion detection per sub-stream frame: the 2D-engine scale of the 640 x 360 frame to
// 320 x 240 and the detector, as a ratio to the 40 ms frame period ("period_ratio" < 1 keeps
// up with the stream).
#include <benchmark/benchmark.h>

#include <cstring>

#include "ak/ak_platform.h"
#include "motion_detect.h"
#include "motion_detection.h"
#include "video_input.h"

namespace {

constexpr double FRAMES_PER_SECOND = 25.0;

struct frames_t {
    uint8_t *sub[2];
    uint8_t *work;
    ak_tde_layer src[2], dst;
};

frames_t make_frames(int moving_pixels)
{
    frames_t f{};
    const size_t sub_bytes = size_t(VIDEO_SUB_WIDTH) * VIDEO_SUB_HEIGHT * 3 / 2;
    const size_t work_bytes = size_t(MOTION_WORK_WIDTH) * MOTION_WORK_HEIGHT * 3 / 2;
    for (int i = 0; i < 2; i++) {
        f.sub[i] = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, sub_bytes, "bench", 0));
        std::memset(f.sub[i], 60, sub_bytes);
        uint32_t pa = 0;
        ak_mem_dma_vaddr2paddr(f.sub[i], &pa);
        f.src[i] = {uint16_t(VIDEO_SUB_WIDTH), uint16_t(VIDEO_SUB_HEIGHT), 0, 0, uint16_t(VIDEO_SUB_WIDTH),
                    uint16_t(VIDEO_SUB_HEIGHT), pa, AK_TDE_FMT_YUV420};
    }
    // A block that moves between the two frames.
    for (int k = 0; k < moving_pixels; k++)
        f.sub[1][size_t(100 + k / 200) * VIDEO_SUB_WIDTH + size_t(200 + k % 200)] = 200;
    f.work = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, work_bytes, "bench", 0));
    uint32_t pa = 0;
    ak_mem_dma_vaddr2paddr(f.work, &pa);
    f.dst = {uint16_t(MOTION_WORK_WIDTH), uint16_t(MOTION_WORK_HEIGHT), 0, 0, uint16_t(MOTION_WORK_WIDTH),
             uint16_t(MOTION_WORK_HEIGHT), pa, AK_TDE_FMT_YUV420};
    return f;
}

void free_frames(frames_t &f)
{
    ak_mem_dma_free(f.sub[0]);
    ak_mem_dma_free(f.sub[1]);
    ak_mem_dma_free(f.work);
}

void run(benchmark::State &state, int moving_pixels)
{
    frames_t f = make_frames(moving_pixels);
    motion_detect_init(MOTION_WORK_WIDTH, MOTION_WORK_HEIGHT, 80, MOTION_GLUE_LEVEL, 0, 0, 100, 100, 1);
    int i = 0, motion = 0;
    motion_region_t region{};
    for (auto _ : state) {
        ak_tde_opt_scale(&f.src[i & 1], &f.dst);
        benchmark::DoNotOptimize(motion_detect_run(f.work, &motion, &region));
        i++;
    }
    motion_detect_destroy();
    free_frames(f);
    // Seconds per frame over the frame period.
    state.counters["period_ratio"] = benchmark::Counter(double(state.iterations()) / FRAMES_PER_SECOND,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MotionQuietFrame(benchmark::State &state)
{
    run(state, 0);
}

// Every frame moves, so the region labelling runs as well.
void BM_MotionMovingFrame(benchmark::State &state)
{
    run(state, 200 * 100);
}

}  // namespace

BENCHMARK(BM_MotionQuietFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionMovingFrame)->Unit(benchmark::kMillisecond);
