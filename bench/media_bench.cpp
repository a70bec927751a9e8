// Per-frame cost of the video path at 25 frames per second, as a share of the 40 ms frame
// period ("of_period" < 1 keeps up): display scaling into the video plane, the sub-frame
// scale, and H.264 and JPEG coding of the 640x360 sub stream.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "ak/ak_platform.h"
#include "ak/ak_venc.h"
#include "board/board_media.h"

namespace {

constexpr double FRAME_PERIOD_S = 1.0 / 25;

struct dma_t {
    uint8_t *p;
    uint32_t phy = 0;
    explicit dma_t(size_t n) : p(static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, n, "bench", 0)))
    {
        ak_mem_dma_vaddr2paddr(p, &phy);
    }
    ~dma_t() { ak_mem_dma_free(p); }
};

// Times each run of the operation and reports its mean as a share of the frame period.
template <typename F>
void timed(benchmark::State &state, F op)
{
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        op();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["of_period"] = benchmark::Counter(total / FRAME_PERIOD_S / double(state.iterations()));
}

void BM_DisplayScale(benchmark::State &state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    dma_t frame(size_t(w) * size_t(h) * 3 / 2), plane(1280 * 800 * 3);
    board_video_pattern_draw(frame.p, w, h, 1, 0, 0);
    ak_tde_layer src{uint16_t(w), uint16_t(h), 0, 0, uint16_t(w), uint16_t(h), frame.phy, AK_TDE_FMT_YUV420};
    ak_tde_layer dst{1280, 800, 0, 0, 1280, 800, plane.phy, AK_TDE_FMT_RGB888};
    timed(state, [&] { ak_tde_opt_scale(&src, &dst); });
}
BENCHMARK(BM_DisplayScale)->Args({1280, 720})->Args({960, 576})->Unit(benchmark::kMillisecond);

void BM_SubFrameScale(benchmark::State &state)
{
    dma_t frame(960 * 576 * 3 / 2), sub(640 * 360 * 3 / 2);
    board_video_pattern_draw(frame.p, 960, 576, 3, 0, 0);
    ak_tde_layer src{960, 576, 0, 0, 960, 576, frame.phy, AK_TDE_FMT_YUV420};
    ak_tde_layer dst{640, 360, 0, 0, 640, 360, sub.phy, AK_TDE_FMT_YUV420};
    timed(state, [&] { ak_tde_opt_scale(&src, &dst); });
}
BENCHMARK(BM_SubFrameScale)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State &state)
{
    ak_venc_param_t p{};
    p.width = 640;
    p.height = 360;
    p.fps = 25;
    p.goplen = 50;
    p.target_kbps = 512;
    p.max_kbps = 512;
    p.enc_out_type = uint32_t(state.range(0));
    int h = ak_venc_open(&p);
    // A moving picture, drawn before the timing: each run codes the next one.
    std::vector<std::vector<uint8_t>> pics(50, std::vector<uint8_t>(640 * 360 * 3 / 2));
    for (size_t i = 0; i < pics.size(); i++)
        board_video_pattern_draw(pics[i].data(), 640, 360, 2, uint32_t(i), int64_t(i / 25));
    size_t n = 0;
    timed(state, [&] {
        const auto &pic = pics[n++ % pics.size()];
        ak_venc_stream_t st;
        if (ak_venc_encode_frame(h, pic.data(), uint32_t(pic.size()), &st) == 0)
            ak_venc_release_stream(h, &st);
    });
    ak_venc_close(h);
}
BENCHMARK(BM_Encode)->Arg(AK_VENC_OUT_H264)->Arg(AK_VENC_OUT_JPEG)->Unit(benchmark::kMillisecond);

}  // namespace
