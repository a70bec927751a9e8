// A test screen in the dark theme, written as a PNG into the build folder for looking at:
// buttons with pattern icons at each placement, a keypad with per-key images, the keyboard,
// the value widgets, and one label per font size of the system.
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lodepng.h>

#include "board/board.h"
#include "lvgl/lvgl.h"

namespace {

// Sets up an in-memory display, fills one screen with widgets, renders it once and encodes the
// result as an RGB image. The library draws into draw_buf and hands each finished area to flush,
// which copies it into frame; after the refresh frame is the picture that the test converts and
// samples. The helpers each add one group of widgets to the parent they are given, and icon
// supplies their pictures out of the shared icons list. The library and display driver have to be
// set up before a widget is made, and frame means nothing until lv_refr_now has run.
constexpr lv_coord_t kW = LV_HOR_RES_MAX, kH = LV_VER_RES_MAX;

// The whole screen, row by row: pixel (x, y) is at y * kW + x. Only flush writes it.
std::vector<lv_color_t> frame((size_t)kW * kH);
// Room for LV_DISP_BUF_ROWS full-width rows, so a screen taller than that arrives in several calls
// of flush.
std::vector<lv_color_t> draw_buf((size_t)kW * LV_DISP_BUF_ROWS);

// The pixels in px are packed to the area's own width, so the source index is relative to the
// area's corner while the target index is absolute. For an area 4 wide starting at (10, 5), pixel
// (11, 6) is read from px[1 * 4 + 1] and stored at frame[6 * kW + 11].
void flush(lv_disp_drv_t *drv, const lv_area_t *a, lv_color_t *px)
{
    int32_t w = lv_area_get_width(a);
    for (lv_coord_t y = a->y1; y <= a->y2; y++)
        for (lv_coord_t x = a->x1; x <= a->x2; x++)
            frame[(size_t)y * kW + x] = px[(y - a->y1) * w + (x - a->x1)];
    // Tells the library that the buffer is free again; without it the next area would wait for
    // this one.
    lv_disp_flush_ready(drv);
}

/* The pixel sizes of the system's fonts. Until the font driver creates them, each size is
 * stood in for by the nearest built-in box font; the driver's lv_ft_font_<size> goes here. */
const lv_font_t *font_of_size(int px)
{
    // The limits are exclusive: 20 gets the 16 font, 25, 28 and 30 get the 24 font, and 35 up to
    // 180 all get the 32 font.
    if (px < 24)
        return &lv_font_box_16;
    if (px < 32)
        return &lv_font_box_24;
    return &lv_font_box_32;
}
constexpr int kFontSizes[] = {20, 25, 28, 30, 35, 40, 144, 180};

/* Icon pictures drawn in code: a light shape on a dark tile. */
struct Icon {
    // Must not be resized after icon has registered it, because a reallocation would move the
    // pixels away from the registered address.
    std::vector<lv_color_t> px;
    rom_img_dsc_t dsc{};
};
std::deque<Icon> icons; /* stable addresses: the library keeps pointers to the descriptors */

enum class Shape { Ring, Arrow, Cross, Dot };

// Tests each pixel's distance from the centre against the shape, registers the finished pixels and
// returns the descriptor's address for use as a style image. Each call adds a new entry, even for
// a shape drawn before.
const void *icon(Shape shape, lv_coord_t size, lv_color_t fg)
{
    Icon &ic = icons.emplace_back();
    ic.px.assign((size_t)size * size, lv_color_hex(0x202428));
    // The centre lies between pixels for an even size: 64 gives c = 31.5 and r = 25.6, which keeps
    // the shapes symmetric about the middle.
    float c = (size - 1) / 2.0f, r = size * 0.4f;
    for (lv_coord_t y = 0; y < size; y++) {
        for (lv_coord_t x = 0; x < size; x++) {
            float dx = x - c, dy = y - c, d = std::hypot(dx, dy);
            bool on = false;
            switch (shape) {
            case Shape::Ring: on = d < r && d > r * 0.6f; break;
            // A diamond shifted left and cut off on the right. At size 64 it is centred on dx =
            // -5.12, reaches its point near the left edge at dx = -30.72, and stops at dx = 15.36.
            case Shape::Arrow: on = std::fabs(dy) < (r - std::fabs(dx + r * 0.2f)) && dx < r * 0.6f; break;
            case Shape::Cross: on = (std::fabs(dx - dy) < size * 0.12f || std::fabs(dx + dy) < size * 0.12f) && d < r; break;
            case Shape::Dot: on = d < r * 0.5f; break;
            }
            if (on)
                ic.px[(size_t)y * size + x] = fg;
        }
    }
    // The length is in bytes, not pixels, and the pixels have their final address since assign has
    // already allocated them.
    uint32_t handle = board_handle_register(ic.px.data(), ic.px.size() * sizeof(lv_color_t));
    ic.dsc = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, handle, ROM_IMG_RAW_EXTENT(size, size)};
    return &ic.dsc;
}

/* Buttons carrying an icon at the four placements, with their text beside it. */
void icon_buttons(lv_obj_t *scr)
{
    struct Row {
        const char *text;
        int align;
        Shape shape;
    };
    const Row rows[] = {{"left", LV_ALIGN_IN_LEFT_MID, Shape::Arrow},
                        {"right", LV_ALIGN_IN_RIGHT_MID, Shape::Ring},
                        {"top", LV_ALIGN_IN_TOP_MID, Shape::Cross},
                        {"", LV_ALIGN_CENTER, Shape::Dot}};
    // The buttons start at x 40, 340, 640 and 940; with a width of 260 that leaves gaps of 40, and
    // the last one ends at 1199.
    lv_coord_t x = 40;
    for (const Row &r : rows) {
        lv_obj_t *btn = lv_btn_create(scr, nullptr);
        lv_obj_set_pos(btn, x, 110);
        lv_obj_set_size(btn, 260, 100);
        lv_obj_set_style_local_pattern_image(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT,
                                             icon(r.shape, 64, lv_color_hex(0xE0E0E0)));
        lv_obj_set_style_local_pattern_align(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, (lv_style_int_t)r.align);
        lv_obj_t *label = lv_label_create(btn, nullptr);
        lv_label_set_text(label, r.text);
        x = (lv_coord_t)(x + 300);
    }
}

void font_row(lv_obj_t *scr)
{
    lv_coord_t x = 40;
    for (int size : kFontSizes) {
        lv_obj_t *l = lv_label_create(scr, nullptr);
        lv_obj_set_style_local_text_font(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font_of_size(size));
        lv_label_set_text(l, std::to_string(size).c_str());
        lv_obj_set_pos(l, x, 30);
        x = (lv_coord_t)(x + 90);
    }
}

void value_widgets(lv_obj_t *scr)
{
    lv_obj_t *sw = lv_switch_create(scr, nullptr);
    lv_obj_set_pos(sw, 40, 240);
    lv_switch_on(sw, LV_ANIM_OFF);
    lv_obj_set_style_local_bg_color(sw, LV_SWITCH_PART_INDIC, LV_STATE_DEFAULT, lv_color_hex(0x399535));
    lv_obj_t *slider = lv_slider_create(scr, nullptr);
    lv_obj_set_pos(slider, 200, 250);
    lv_obj_set_width(slider, 300);
    lv_slider_set_value(slider, 60, LV_ANIM_OFF);
    lv_obj_set_style_local_bg_color(slider, LV_SLIDER_PART_INDIC, LV_STATE_DEFAULT, lv_color_hex(0x2090F0));
    lv_obj_t *cb = lv_checkbox_create(scr, nullptr);
    lv_checkbox_set_text(cb, "Check");
    lv_obj_set_pos(cb, 560, 235);
    lv_obj_t *roller = lv_roller_create(scr, nullptr);
    lv_roller_set_options(roller, "00\n01\n02\n03\n04", LV_ROLLER_MODE_NORMAL);
    lv_roller_set_visible_row_count(roller, 3);
    lv_obj_set_pos(roller, 760, 220);
    lv_obj_set_style_local_bg_color(roller, LV_ROLLER_PART_SELECTED, LV_STATE_DEFAULT, lv_color_hex(0x399535));
}

/* A numeric keypad with round keys and a delete image, as the settings pages build it. */
void keypad(lv_obj_t *scr)
{
    // A "\n" starts a new row without being a key, and "" ends the map. That leaves 12 keys,
    // numbered from 0: the blank ones are 9 and 11, and the zero is 10. The array is static
    // because the button matrix keeps the pointer.
    static const char *map[] = {"1", "2", "3", "\n", "4", "5", "6", "\n", "7", "8", "9", "\n", " ", "0", " ", ""};
    // One entry per key, row breaks not counted, each with width 1. Key 9 is hidden but still
    // takes its place, so the zero stays in the middle column.
    static const lv_btnmatrix_ctrl_t ctrl[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, LV_BTNMATRIX_CTRL_HIDDEN | 1, 1, 1};
    lv_obj_t *pad = lv_btnmatrix_create(scr, nullptr);
    lv_obj_set_pos(pad, 960, 225);
    lv_obj_set_height(pad, 280);
    // The map goes first, since it fixes how many control entries are read from ctrl.
    lv_btnmatrix_set_map(pad, map);
    lv_btnmatrix_set_ctrl_map(pad, ctrl);
    lv_obj_set_style_local_bg_opa(pad, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(pad, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, lv_color_hex(0x1E1E1E));
    lv_obj_set_style_local_radius(pad, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, 60);
    lv_btnmatrix_set_pattern_image(pad, 11, icon(Shape::Cross, 40, lv_color_hex(0xFF5050)));
}

void keyboard(lv_obj_t *scr)
{
    lv_obj_t *ta = lv_textarea_create(scr, nullptr);
    lv_obj_set_pos(ta, 40, 330);
    lv_obj_set_size(ta, 880, 60);
    lv_textarea_set_one_line(ta, true);
    lv_textarea_set_text(ta, "monitor");
    lv_obj_set_style_local_border_width(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, 1);
    lv_obj_set_style_local_border_side(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, LV_BORDER_SIDE_BOTTOM);
    lv_obj_t *kb = lv_keyboard_create(scr, nullptr);
    lv_obj_set_size(kb, kW, 280);
    // With no base object the alignment is to the parent. It uses the keyboard's current size, so
    // the size has to be set before.
    lv_obj_align(kb, nullptr, LV_ALIGN_IN_BOTTOM_MID, 0, 0);
    lv_keyboard_set_textarea(kb, ta);
    lv_obj_set_style_local_bg_opa(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, lv_color_hex(0x080808));
    lv_obj_set_style_local_bg_opa(kb, LV_KEYBOARD_PART_BTN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(kb, LV_KEYBOARD_PART_BTN, LV_STATE_DEFAULT, lv_color_hex(0x2A2A2A));
    lv_obj_set_style_local_radius(kb, LV_KEYBOARD_PART_BTN, LV_STATE_DEFAULT, 10);
    lv_keyboard_set_pattern_image(kb, 11, icon(Shape::Arrow, 32, lv_color_hex(0xE0E0E0)));
}

} // namespace

TEST(LvThemeShot, TestScreenInTheDarkTheme)
{
    lv_init();
    // Static because the display goes on using this descriptor by address after registration.
    static lv_disp_buf_t buf;
    lv_disp_buf_init(&buf, draw_buf.data(), nullptr, (uint32_t)draw_buf.size());
    static lv_disp_drv_t drv;
    lv_disp_drv_init(&drv);
    drv.hor_res = kW;
    drv.ver_res = kH;
    drv.buffer = &buf;
    drv.flush_cb = flush;
    // Registration takes over the driver's settings and creates the display's first screen, so the
    // fields are filled before it and lv_scr_act is used only after it.
    lv_disp_drv_register(&drv);

    /* Live video shows through the transparent screen: a dim gradient stands in for it. */
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *video = lv_obj_create(scr, nullptr);
    lv_obj_set_size(video, kW, kH);
    lv_obj_set_style_local_bg_opa(video, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(video, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0x203040));
    lv_obj_set_style_local_bg_grad_color(video, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0x101010));
    lv_obj_set_style_local_bg_grad_dir(video, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_GRAD_DIR_VER);

    font_row(video);
    icon_buttons(video);
    value_widgets(video);
    keypad(video);
    keyboard(video);
    // Draws at once instead of waiting for the refresh timer, so frame is complete when this
    // returns.
    lv_refr_now(nullptr);

    std::vector<uint8_t> rgb((size_t)kW * kH * 3);
    for (size_t i = 0; i < frame.size(); i++) {
        // Each pixel holds 5 bits of red, 6 of green and 5 of blue. Scaling by 255 / 31 or 255 /
        // 63 makes the highest value exactly 255; a red of 16 becomes 131.
        uint16_t c = frame[i].full;
        rgb[i * 3 + 0] = (uint8_t)(((c >> 11) & 0x1F) * 255 / 31);
        rgb[i * 3 + 1] = (uint8_t)(((c >> 5) & 0x3F) * 255 / 63);
        rgb[i * 3 + 2] = (uint8_t)((c & 0x1F) * 255 / 31);
    }
    const std::string path = std::string(MONITOR_BINARY_DIR) + "/dark_theme_screen.png";
    EXPECT_EQ(lodepng::encode(path, rgb, kW, kH, LCT_RGB, 8), 0u) << path;
    /* The left button's icon sits on its left edge. */
    EXPECT_EQ(frame[(size_t)(110 + 45) * kW + 40].full, lv_color_hex(0x202428).full);
    lv_deinit();
}
