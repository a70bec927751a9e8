// The 2D engine on the refresh thread's paths: a GUI layer into a frame-buffer page, a video
// frame scaled into the video plane, and the GUI laid over the video through the colour key.
#include <benchmark/benchmark.h>

#include <cstring>

#include "ak/ak_platform.h"

namespace {

struct dma_layer_t {
    void *mem = nullptr;
    ak_tde_layer layer{};

    dma_layer_t(uint16_t w, uint16_t h, uint32_t fmt, size_t bytes)
    {
        mem = ak_mem_dma_alloc_(AK_MEM_KIND_DMA, bytes, "bench", 0);
        std::memset(mem, 0x5A, bytes);
        uint32_t pa = 0;
        ak_mem_dma_vaddr2paddr(mem, &pa);
        layer = {w, h, 0, 0, w, h, pa, fmt};
    }
    ~dma_layer_t() { ak_mem_dma_free(mem); }
};

constexpr uint16_t W = 1280, H = 800;

void BM_Rgb565ToRgb888FullScreen(benchmark::State &state)
{
    dma_layer_t s(W, H, AK_TDE_FMT_RGB565, size_t(W) * H * 2);
    dma_layer_t d(W, H, AK_TDE_FMT_RGB888, size_t(W) * H * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(ak_tde_opt_blit(&s.layer, &d.layer));
}
BENCHMARK(BM_Rgb565ToRgb888FullScreen)->Unit(benchmark::kMillisecond);

// A 960 x 1080 decoder frame into the full-screen video plane.
void BM_Yuv420ScaleToRgb888(benchmark::State &state)
{
    constexpr uint16_t VW = 960, VH = 1080;
    dma_layer_t s(VW, VH, AK_TDE_FMT_YUV420, size_t(VW) * VH * 3 / 2);
    dma_layer_t d(W, H, AK_TDE_FMT_RGB888, size_t(W) * H * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(ak_tde_opt_scale(&s.layer, &d.layer));
}
BENCHMARK(BM_Yuv420ScaleToRgb888)->Unit(benchmark::kMillisecond);

// The whole GUI layer laid over the video plane, half of it keyed out.
void BM_ColorKeyBlendFullScreen(benchmark::State &state)
{
    dma_layer_t s(W, H, AK_TDE_FMT_RGB565, size_t(W) * H * 2);
    dma_layer_t d(W, H, AK_TDE_FMT_RGB888, size_t(W) * H * 3);
    std::memset(s.mem, 0, size_t(W) * H);  // the upper half: colour 0x0000, the video shows
    ak_tde_cmd cmd{};
    cmd.opt = AK_TDE_OPT_COLORKEY_BLEND;
    cmd.param_a = 10;
    cmd.param_b = 8;
    cmd.colorkey = 0xFFFFFF;
    cmd.colorkey_enable = 1;
    cmd.src = s.layer;
    cmd.dst = d.layer;
    for (auto _ : state)
        benchmark::DoNotOptimize(ak_tde_opt(&cmd));
}
BENCHMARK(BM_ColorKeyBlendFullScreen)->Unit(benchmark::kMillisecond);

}  // namespace
