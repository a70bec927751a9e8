// The 2D engine's colour conversion of a whole GUI layer into a frame-buffer page.
#include <benchmark/benchmark.h>

#include "ak/ak_platform.h"

static void BM_Rgb565ToRgb888FullScreen(benchmark::State &state)
{
    constexpr uint16_t W = 1280, H = 800;
    void *src = ak_mem_dma_alloc_(AK_MEM_KIND_DMA, size_t(W) * H * 2, "bench", 0);
    void *dst = ak_mem_dma_alloc_(AK_MEM_KIND_DMA, size_t(W) * H * 3, "bench", 0);
    uint32_t ps = 0, pd = 0;
    ak_mem_dma_vaddr2paddr(src, &ps);
    ak_mem_dma_vaddr2paddr(dst, &pd);
    ak_tde_layer s{W, H, 0, 0, W, H, ps, AK_TDE_FMT_RGB565};
    ak_tde_layer d{W, H, 0, 0, W, H, pd, AK_TDE_FMT_RGB888};
    for (auto _ : state)
        benchmark::DoNotOptimize(ak_tde_opt_blit(&s, &d));
    ak_mem_dma_free(src);
    ak_mem_dma_free(dst);
}
BENCHMARK(BM_Rgb565ToRgb888FullScreen)->Unit(benchmark::kMillisecond);
