// Redraw cost of a typical screen: a 1280x800 background picture, five buttons with icon
// patterns and value texts, twelve labels in three sizes and a page of twenty rows.
// Each redraw is printed beside the time of filling the whole buffer with one colour in
// the same run; the ratios are the figures to watch (aims: a full redraw under 5.9x the fill, a
// 200 x 100 partial redraw across a button, its icon and its value text under 0.035x).
#include <lodepng.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "lvgl/lvgl.h"

namespace {

constexpr lv_coord_t kW = 1280, kH = 800;
constexpr int kRounds = 15;
/* Partial redraws timed together in one round. */
constexpr int kPartialBatch = 50;

std::vector<lv_color_t> frame((size_t)kW * kH);
std::vector<lv_color_t> draw_buf((size_t)kW * LV_DISP_BUF_ROWS);

void flush(lv_disp_drv_t *drv, const lv_area_t *a, lv_color_t *px)
{
    int32_t w = lv_area_get_width(a);
    for (lv_coord_t y = a->y1; y <= a->y2; y++)
        std::copy(px + (y - a->y1) * w, px + (y - a->y1 + 1) * w, frame.begin() + (size_t)y * kW + a->x1);
    lv_disp_flush_ready(drv);
}

std::vector<uint16_t> bg_px((size_t)kW * kH);
rom_img_dsc_t bg_img, icon_img;

/* The background is a raw buffer; the icon is a PNG in a resource pack of its own, written to a
 * scratch board root before the library starts (the cache decodes it once). */
void make_images()
{
    for (lv_coord_t y = 0; y < kH; y++)
        for (lv_coord_t x = 0; x < kW; x++)
            bg_px[(size_t)y * kW + x] = lv_color_make((uint8_t)(x / 5), (uint8_t)(y / 4), 0x40).full;
    bg_img = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, board_handle_register(bg_px.data(), bg_px.size() * 2),
              ROM_IMG_RAW_EXTENT(kW, kH)};
}

void make_pack()
{
    std::vector<uint8_t> rgba(48 * 48 * 4);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++) {
            int dx = x - 24, dy = y - 24;
            uint8_t *p = &rgba[(size_t)(y * 48 + x) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = dx * dx + dy * dy < 20 * 20 ? 255 : 0;
        }
    unsigned char *png = nullptr;
    size_t size = 0;
    if (lodepng_encode32(&png, &size, rgba.data(), 48, 48) != 0)
        return;
    std::string pack(4, 'P');
    pack.append(reinterpret_cast<const char *>(png), size);
    free(png);
    board_write_file(ROM_BIN_PATH, pack);
    icon_img = {ROM_IMG_TAG, ROM_IMG_KIND_PNG, 0, 4, (uint32_t)size};
}

void build_scene()
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *bg = lv_img_create(scr, nullptr);
    lv_img_set_src(bg, &bg_img);

    static lv_style_t btn_style;
    lv_style_init(&btn_style);
    lv_style_set_bg_opa(&btn_style, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_style_set_bg_color(&btn_style, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    lv_style_set_radius(&btn_style, LV_STATE_DEFAULT, 8);
    lv_style_set_pattern_image(&btn_style, LV_STATE_DEFAULT, &icon_img);
    lv_style_set_value_color(&btn_style, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_style_set_value_font(&btn_style, LV_STATE_DEFAULT, &lv_font_box_24);
    lv_style_set_value_align(&btn_style, LV_STATE_DEFAULT, LV_ALIGN_IN_BOTTOM_MID);
    lv_style_set_value_ofs_y(&btn_style, LV_STATE_DEFAULT, -6);
    static const char *names[5] = {"First", "Second", "Third", "Fourth", "Fifth"};
    for (int i = 0; i < 5; i++) {
        lv_obj_t *b = lv_btn_create(scr, nullptr);
        lv_obj_add_style(b, LV_BTN_PART_MAIN, &btn_style);
        lv_obj_set_size(b, 200, 140);
        lv_obj_set_pos(b, (lv_coord_t)(40 + i * 240), 600);
        lv_obj_set_style_local_value_str(b, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, names[i]);
    }

    const lv_font_t *fonts[3] = {&lv_font_box_16, &lv_font_box_24, &lv_font_box_32};
    for (int i = 0; i < 12; i++) {
        lv_obj_t *l = lv_label_create(scr, nullptr);
        lv_label_set_text_fmt(l, "Label number %d of the scene", i);
        lv_obj_set_style_local_text_font(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, fonts[i % 3]);
        lv_obj_set_style_local_text_color(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_obj_set_pos(l, 40, (lv_coord_t)(30 + i * 45));
    }

    lv_obj_t *page = lv_page_create(scr, nullptr);
    lv_obj_set_pos(page, 760, 30);
    lv_obj_set_size(page, 480, 540);
    lv_obj_set_style_local_bg_opa(page, LV_PAGE_PART_BG, LV_STATE_DEFAULT, LV_OPA_70);
    lv_obj_set_style_local_bg_color(page, LV_PAGE_PART_BG, LV_STATE_DEFAULT, LV_COLOR_NAVY);
    lv_obj_set_style_local_bg_opa(page, LV_PAGE_PART_SCROLLBAR, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_page_set_scrl_layout(page, LV_LAYOUT_COLUMN_LEFT);
    for (int i = 0; i < 20; i++) {
        lv_obj_t *row = lv_cont_create(page, nullptr);
        lv_obj_set_size(row, 460, 50);
        lv_obj_set_style_local_bg_opa(row, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
        lv_obj_set_style_local_bg_color(row, LV_CONT_PART_MAIN, LV_STATE_DEFAULT,
                                        i % 2 ? LV_COLOR_GRAY : LV_COLOR_SILVER);
        lv_obj_t *l = lv_label_create(row, nullptr);
        lv_label_set_text_fmt(l, "Row %d: 2026-12-14 13:%02d call from door %d", i, i, i % 4);
        lv_obj_align(l, nullptr, LV_ALIGN_IN_LEFT_MID, 10, 0);
    }
}

/* The fastest round: the least disturbed by other work on the machine. */
uint64_t fastest(const std::vector<uint64_t> &v) { return *std::min_element(v.begin(), v.end()); }

/* Microseconds of one call of fn: the fastest of the rounds, each timing `batch` calls, so that
 * a redraw of a few microseconds is not lost in the clock's step. */
template <typename Fn>
double time_us(Fn fn, int batch = 1)
{
    std::vector<uint64_t> t;
    for (int i = 0; i < kRounds; i++) {
        uint64_t s = board_mono_us();
        for (int b = 0; b < batch; b++)
            fn();
        t.push_back(board_mono_us() - s);
    }
    return (double)fastest(t) / batch;
}

} // namespace

int main(int argc, char **argv)
{
    // A board of the run's own in $TMPDIR, gone when the run ends (also by SIGINT or SIGTERM).
    if (board_init_temp("monitor-bench-gui-render") != 0)
        return 1;
    make_pack();
    lv_init();
    static lv_disp_buf_t buf;
    lv_disp_buf_init(&buf, draw_buf.data(), nullptr, (uint32_t)draw_buf.size());
    lv_disp_drv_t drv;
    lv_disp_drv_init(&drv);
    drv.hor_res = kW;
    drv.ver_res = kH;
    drv.buffer = &buf;
    drv.flush_cb = flush;
    lv_disp_t *disp = lv_disp_drv_register(&drv);
    make_images();
    build_scene();
    lv_refr_now(disp);

    lv_color_t colour = lv_color_hex(0x203040);
    double fill = time_us([&] {
        std::fill(frame.begin(), frame.end(), colour);
        colour.full++;
    });
    double full = time_us([&] {
        lv_obj_invalidate(lv_scr_act());
        lv_refr_now(disp);
    });
    lv_area_t part = {500, 620, 699, 719}; /* across a button, its icon and its value text */
    double partial = time_us(
        [&] {
            lv_obj_invalidate_area(lv_scr_act(), &part);
            lv_refr_now(disp);
        },
        kPartialBatch);
    double fill2 = time_us([&] {
        std::fill(frame.begin(), frame.end(), colour);
        colour.full++;
    });
    fill = std::max(1.0, (fill + fill2) / 2);
    std::printf("fill of the whole 1280x800 buffer: %8.0f us\n", fill);
    std::printf("full redraw:                       %8.0f us  (%.2fx the fill)\n", full, full / fill);
    std::printf("200x100 partial redraw:            %8.1f us  (%.3fx the fill)\n", partial, partial / fill);
    if (argc > 1) {
        /* Writes the last frame as a PPM picture, to look at the scene. */
        lv_obj_invalidate(lv_scr_act());
        lv_refr_now(disp);
        if (FILE *f = std::fopen(argv[1], "wb")) {
            std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
            for (lv_color_t c : frame) {
                uint32_t v = lv_color_to32(c);
                uint8_t rgb[3] = {(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
                std::fwrite(rgb, 1, 3, f);
            }
            std::fclose(f);
        }
    }
    lv_mem_monitor_t mon;
    lv_mem_monitor(&mon);
    std::printf("GUI pool in use: %u of %u bytes\n", (unsigned)(mon.total_size - mon.free_size),
                (unsigned)mon.total_size);
    return 0;
}
