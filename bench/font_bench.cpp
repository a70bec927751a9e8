// Font driver and QR canvas: glyph lookups served from FreeType's caches (one size, sizes mixed
// as on a screen, large clock digits) and one 300 x 300 QR update (Google Benchmark).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "lv_freetype.h"
#include "qr_canvas.h"

namespace {

constexpr const char *kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Env {
    Env()
    {
        root = std::filesystem::temp_directory_path() / ("monitor-font-bench-" + std::to_string(getpid()));
        board_init(root.c_str());
        std::filesystem::create_directories(board_path("/app/app"));
        std::filesystem::copy_file(kFont, board_path("/app/app/sat_dax.ttf"),
                                   std::filesystem::copy_options::overwrite_existing);
        lv_init();
        buf.resize(320 * 10);
        lv_disp_buf_init(&disp_buf, buf.data(), nullptr, (uint32_t)buf.size());
        lv_disp_drv_init(&drv);
        drv.hor_res = 320;
        drv.ver_res = 240;
        drv.buffer = &disp_buf;
        drv.flush_cb = [](lv_disp_drv_t *d, const lv_area_t *, lv_color_t *) { lv_disp_flush_ready(d); };
        lv_disp_drv_register(&drv);
        lv_freetype_init(0, 0, 524288);
        for (uint16_t px : {20, 25, 30, 28, 35, 40, 144, 180})
            lv_ft_font_init_cache(&fonts.emplace_back(), px);
    }
    ~Env() { std::filesystem::remove_all(root); }
    std::filesystem::path root;
    std::vector<lv_color_t> buf;
    lv_disp_buf_t disp_buf;
    lv_disp_drv_t drv;
    std::vector<lv_font_t *> fonts;
};

Env &env()
{
    static Env e;
    return e;
}

void glyphs(benchmark::State &state, const std::vector<int> &which, const char *text)
{
    Env &e = env();
    lv_font_glyph_dsc_t g;
    size_t n = 0;
    for (auto _ : state) {
        for (int f : which)
            for (const char *p = text; *p; p++) {
                lv_font_t *font = e.fonts[(size_t)f];
                lv_font_get_glyph_dsc(font, &g, (uint8_t)*p, 0);
                benchmark::DoNotOptimize(lv_font_get_glyph_bitmap(font, (uint8_t)*p));
                n++;
            }
    }
    state.SetItemsProcessed((int64_t)n);
}

void BM_Glyph20(benchmark::State &s) { glyphs(s, {0}, "Settings 12:45 Door 1"); }
void BM_GlyphSizesMixed(benchmark::State &s) { glyphs(s, {0, 2, 5}, "Settings 12:45"); }
void BM_GlyphClock180(benchmark::State &s) { glyphs(s, {7}, "0123456789:"); }

void BM_QrUpdate300(benchmark::State &state)
{
    env();
    std::vector<uint16_t> px(300 * 300);
    rom_img_dsc_t dsc{ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, board_handle_register(px.data(), px.size() * 2),
                      ROM_IMG_RAW_EXTENT(300, 300)};
    lv_obj_t *qr = qr_canvas_create(lv_scr_act(), &dsc, 240, lv_color_t{}, lv_color_t{});
    std::string text(120, 'q');
    for (auto _ : state)
        benchmark::DoNotOptimize(qr_canvas_update(qr, text.data(), (uint32_t)text.size()));
    qr_canvas_delete(qr);
    board_handle_unregister(px.data());
}

} // namespace

BENCHMARK(BM_Glyph20);
BENCHMARK(BM_GlyphSizesMixed);
BENCHMARK(BM_GlyphClock180);
BENCHMARK(BM_QrUpdate300);
