// Font driver and QR canvas: glyph lookups of the fonts lv_init makes, with the cache limits it
// gives (one size, sizes mixed as on a screen, large clock digits), and one 300 x 300 QR update
// (Google Benchmark). Every glyph case starts from the same warm caches (all fonts, all texts
// looked up once), so its figure does not depend on which cases ran before. The one-size and
// mixed-size cases also report plain FreeType without caches (size set and glyph rendered per
// glyph) measured beside them, and how many times faster the driver is; with sizes mixed the
// driver opens faces again from the file, as FreeType's default number of open faces is less
// than the number of sizes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "lv_freetype.h"
#include "qr_canvas.h"

namespace {

constexpr const char *kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr uint16_t kSizes[LV_FT_FONT_COUNT] = {20, 25, 30, 28, 35, 40, 144, 180};
constexpr const char *kText = "Settings 12:45 Door 1";
constexpr const char *kMixedText = "Settings 12:45";
constexpr const char *kClockText = "0123456789:";
const std::vector<int> kMixed = {0, 2, 5}; /* 20, 30 and 40 px, as a screen mixes them */

struct Env {
    Env()
    {
        // A board of the run's own in $TMPDIR, gone when the run ends.
        board_init_temp("monitor-bench-font");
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
        fonts = {lv_ft_font_20, lv_ft_font_25, lv_ft_font_30,  lv_ft_font_28,
                 lv_ft_font_35, lv_ft_font_40, lv_ft_font_144, lv_ft_font_180};
    }
    std::vector<lv_color_t> buf;
    lv_disp_buf_t disp_buf;
    lv_disp_drv_t drv;
    std::vector<lv_font_t *> fonts; /* in the order of kSizes */
};

Env &env()
{
    static Env e;
    return e;
}

/* What every case draws, looked up once: the same warm state before each case. */
void warm(Env &e)
{
    struct Use {
        int font;
        const char *text;
    };
    const Use uses[] = {{0, kText}, {kMixed[0], kMixedText}, {kMixed[1], kMixedText}, {kMixed[2], kMixedText},
                        {7, kClockText}};
    lv_font_glyph_dsc_t g;
    for (const Use &u : uses)
        for (const char *p = u.text; *p; p++) {
            lv_font_t *font = e.fonts[(size_t)u.font];
            lv_font_get_glyph_dsc(font, &g, (uint8_t)*p, 0);
            benchmark::DoNotOptimize(lv_font_get_glyph_bitmap(font, (uint8_t)*p));
        }
}

/* Plain FreeType without caches: ns a glyph, sizes mixed as in the cached case. */
double uncached_ns(const std::vector<int> &which, const char *text)
{
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0)
        return 0;
    double ns = 0;
    if (FT_New_Face(lib, kFont, 0, &face) == 0) {
        constexpr int kRounds = 200;
        size_t n = 0;
        auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; r++)
            for (int f : which) {
                FT_Set_Pixel_Sizes(face, 0, kSizes[f]);
                for (const char *p = text; *p; p++, n++)
                    benchmark::DoNotOptimize(FT_Load_Char(face, (uint8_t)*p, FT_LOAD_DEFAULT | FT_LOAD_RENDER));
            }
        ns = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
             (double)n;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return ns;
}

/* ns a glyph through the driver. */
double glyphs(benchmark::State &state, const std::vector<int> &which, const char *text)
{
    Env &e = env();
    warm(e);
    lv_font_glyph_dsc_t g;
    size_t n = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int f : which)
            for (const char *p = text; *p; p++) {
                lv_font_t *font = e.fonts[(size_t)f];
                lv_font_get_glyph_dsc(font, &g, (uint8_t)*p, 0);
                benchmark::DoNotOptimize(lv_font_get_glyph_bitmap(font, (uint8_t)*p));
                n++;
            }
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed((int64_t)n);
    return n ? (double)ns / (double)n : 0;
}

/* The driver's figure beside plain FreeType drawing the same glyphs in the same run. */
void glyphs_and_uncached(benchmark::State &s, const std::vector<int> &which, const char *text)
{
    double cached = glyphs(s, which, text);
    double plain = uncached_ns(which, text);
    s.counters["ns_glyph"] = cached;
    s.counters["uncached_ns_glyph"] = plain;
    s.counters["uncached_per_cached"] = cached > 0 ? plain / cached : 0;
}

void BM_Glyph20(benchmark::State &s) { glyphs_and_uncached(s, {0}, kText); }
void BM_GlyphSizesMixed(benchmark::State &s) { glyphs_and_uncached(s, kMixed, kMixedText); }
void BM_GlyphClock180(benchmark::State &s) { glyphs(s, {7}, kClockText); }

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
