// One screen holding every widget of the GUI library, rendered once and written as a PNG
// for looking at: gui_widgets_shot [device path, default /tmp/widgets.png on the board].
// The empty theme styles nothing, so the screen gives each widget plain local colours.
#include <cstdio>
#include <vector>

#include <lodepng.h>

#include "board/board.h"
#include "lvgl/lvgl.h"

namespace {

constexpr lv_coord_t kW = 640, kH = 480;

// The image of the screen, one element per pixel with row y starting at y * kW. flush() fills it
// piece by piece and main() reads it once the refresh has ended.
std::vector<lv_color_t> frame((size_t)kW * kH);
std::vector<lv_color_t> draw_buf((size_t)kW * LV_DISP_BUF_ROWS);
// The canvas and the raw image descriptor in build_screen() both refer to this memory, so the
// vector must keep its size, and 80 x 60 must agree in all of these places.
std::vector<lv_color_t> canvas_px(80 * 60);

// Copies one rendered area into frame. The area's corners are inclusive and px is packed to the
// area's own width: for x1 = 10 and x2 = 19, w is 10, and the pixel at x = 12 in the second row is
// px[1 * 10 + 2].
void flush(lv_disp_drv_t *drv, const lv_area_t *a, lv_color_t *px)
{
    int32_t w = lv_area_get_width(a);
    for (lv_coord_t y = a->y1; y <= a->y2; y++)
        for (lv_coord_t x = a->x1; x <= a->x2; x++)
            frame[(size_t)y * kW + x] = px[(y - a->y1) * w + (x - a->x1)];
    // Hands the draw buffer back; without it the library would wait for the buffer before
    // rendering the next band.
    lv_disp_flush_ready(drv);
}

// Sets the opacity along with the colour, because a background is transparent by default and the
// colour alone would not show.
void fill(lv_obj_t *o, uint8_t part, lv_color_t c)
{
    lv_obj_set_style_local_bg_color(o, part, LV_STATE_DEFAULT, c);
    lv_obj_set_style_local_bg_opa(o, part, LV_STATE_DEFAULT, LV_OPA_COVER);
}

// Counterpart of fill() for arcs and spinners, whose rings are drawn from line properties; a
// background colour would only paint the rectangle behind them.
void line(lv_obj_t *o, uint8_t part, lv_color_t c, lv_coord_t w)
{
    lv_obj_set_style_local_line_color(o, part, LV_STATE_DEFAULT, c);
    lv_obj_set_style_local_line_width(o, part, LV_STATE_DEFAULT, w);
    lv_obj_set_style_local_line_opa(o, part, LV_STATE_DEFAULT, LV_OPA_COVER);
}

void build_screen()
{
    const lv_color_t grey = lv_color_hex(0x404040), light = lv_color_hex(0xA0A0A0), accent = lv_color_hex(0x2090F0);
    lv_obj_t *scr = lv_scr_act();
    fill(scr, LV_OBJ_PART_MAIN, lv_color_hex(0x101018));
    // Text colour is inherited, so the widgets' texts turn white without a style of their own.
    lv_obj_set_style_local_text_color(scr, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);

    lv_obj_t *bar = lv_bar_create(scr, nullptr);
    lv_obj_set_pos(bar, 20, 20);
    fill(bar, LV_BAR_PART_BG, grey);
    fill(bar, LV_BAR_PART_INDIC, accent);
    // Animations are off here and below because the screen is rendered once: an animated change
    // would be caught before reaching its end value.
    lv_bar_set_value(bar, 60, LV_ANIM_OFF);

    lv_obj_t *slider = lv_slider_create(scr, nullptr);
    lv_obj_set_pos(slider, 20, 60);
    fill(slider, LV_SLIDER_PART_BG, grey);
    fill(slider, LV_SLIDER_PART_INDIC, accent);
    fill(slider, LV_SLIDER_PART_KNOB, LV_COLOR_WHITE);
    lv_slider_set_value(slider, 35, LV_ANIM_OFF);

    lv_obj_t *sw = lv_switch_create(scr, nullptr);
    lv_obj_set_pos(sw, 20, 100);
    fill(sw, LV_SWITCH_PART_BG, grey);
    fill(sw, LV_SWITCH_PART_INDIC, accent);
    fill(sw, LV_SWITCH_PART_KNOB, LV_COLOR_WHITE);
    lv_switch_on(sw, LV_ANIM_OFF);

    lv_obj_t *cb = lv_checkbox_create(scr, nullptr);
    lv_obj_set_pos(cb, 100, 100);
    fill(cb, LV_CHECKBOX_PART_BULLET, accent);
    lv_checkbox_set_checked(cb, true);

    lv_obj_t *roller = lv_roller_create(scr, nullptr);
    lv_obj_set_pos(roller, 320, 20);
    fill(roller, LV_ROLLER_PART_BG, grey);
    fill(roller, LV_ROLLER_PART_SELECTED, accent);
    lv_roller_set_options(roller, "Mon\nTue\nWed\nThu\nFri", LV_ROLLER_MODE_INFINITE);
    // Indices count from 0, so 2 is "Wed". This follows the options, since setting them resets the
    // selection.
    lv_roller_set_selected(roller, 2, LV_ANIM_OFF);

    lv_obj_t *ta = lv_textarea_create(scr, nullptr);
    lv_obj_set_pos(ta, 20, 150);
    fill(ta, LV_TEXTAREA_PART_BG, grey);
    fill(ta, LV_TEXTAREA_PART_CURSOR, accent);
    lv_textarea_set_text(ta, "Hello\nworld");

    lv_obj_t *pwd = lv_textarea_create(scr, nullptr);
    lv_obj_set_pos(pwd, 300, 150);
    lv_obj_set_width(pwd, 200);
    fill(pwd, LV_TEXTAREA_PART_BG, grey);
    // One-line mode derives the height from the font and padding, so only the width is set by
    // hand.
    lv_textarea_set_one_line(pwd, true);
    lv_textarea_set_pwd_mode(pwd, true);
    lv_textarea_set_text(pwd, "secret");

    lv_obj_t *arc = lv_arc_create(scr, nullptr);
    lv_obj_set_pos(arc, 480, 20);
    line(arc, LV_ARC_PART_BG, grey, 8);
    line(arc, LV_ARC_PART_INDIC, accent, 8);
    lv_arc_set_value(arc, 70);

    lv_obj_t *spinner = lv_spinner_create(scr, nullptr);
    lv_obj_set_pos(spinner, 520, 160);
    lv_obj_set_size(spinner, 80, 80);
    line(spinner, LV_SPINNER_PART_BG, grey, 6);
    line(spinner, LV_SPINNER_PART_INDIC, accent, 6);

    lv_obj_t *canvas = lv_canvas_create(scr, nullptr);
    lv_obj_set_pos(canvas, 160, 20);
    lv_canvas_set_buffer(canvas, canvas_px.data(), 80, 60, LV_IMG_CF_TRUE_COLOR);
    /* The screen shows the canvas through a raw-buffer descriptor of the same pixels. */
    static rom_img_dsc_t canvas_dsc;
    canvas_dsc = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0,
                  board_handle_register(canvas_px.data(), canvas_px.size() * sizeof(lv_color_t)),
                  ROM_IMG_RAW_EXTENT(80, 60)};
    // Must follow lv_canvas_set_buffer(), which sets an image source itself. The drawing below
    // still lands in canvas_px and so appears through this descriptor.
    lv_img_set_src(canvas, &canvas_dsc);
    lv_canvas_fill_bg(canvas, light, LV_OPA_COVER);
    lv_draw_rect_dsc_t rd;
    lv_draw_rect_dsc_init(&rd);
    rd.bg_color = accent;
    rd.radius = 6;
    lv_canvas_draw_rect(canvas, 10, 10, 40, 30, &rd);
    lv_draw_label_dsc_t ld;
    lv_draw_label_dsc_init(&ld);
    ld.font = &lv_font_box_16;
    // The rectangle covers rows 10 to 39, so text from row 42 clears it; the width of 80 centres
    // it across the whole canvas.
    lv_canvas_draw_text(canvas, 0, 42, 80, &ld, "ok", LV_LABEL_ALIGN_CENTER);

    lv_obj_t *btnm = lv_btnmatrix_create(scr, nullptr);
    lv_obj_set_pos(btnm, 20, 300);
    fill(btnm, LV_BTNMATRIX_PART_BTN, grey);
    lv_obj_set_style_local_pad_inner(btnm, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, 4);
    lv_btnmatrix_set_btn_ctrl(btnm, 1, LV_BTNMATRIX_CTRL_CHECKABLE | LV_BTNMATRIX_CTRL_CHECK_STATE);
    // Button 1, the second one, starts checked and takes this colour; its opacity still comes from
    // the default state set by fill().
    lv_obj_set_style_local_bg_color(btnm, LV_BTNMATRIX_PART_BTN, LV_STATE_CHECKED, accent);

    lv_obj_t *kb_box = lv_cont_create(scr, nullptr);
    lv_obj_set_pos(kb_box, 300, 60);
    lv_obj_set_style_local_bg_opa(kb_box, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    // Set before the keyboard is created, which takes its size from the parent: the box spans y 60
    // to 479, the keyboard the part from about 270. The box overlaps the password field, hence its
    // transparent background.
    lv_obj_set_size(kb_box, 330, 420); /* the keyboard takes the lower half */
    lv_obj_t *kb = lv_keyboard_create(kb_box, nullptr);
    fill(kb, LV_KEYBOARD_PART_BTN, grey);
    lv_obj_set_style_local_pad_inner(kb, LV_KEYBOARD_PART_BG, LV_STATE_DEFAULT, 2);
    lv_keyboard_set_textarea(kb, ta);
}

} // namespace

int main(int argc, char **argv)
{
    const char *out = argc > 1 ? argv[1] : "/tmp/widgets.png";
    lv_init();
    /* The library's own look, without the monitor's dark theme. */
    lv_theme_set_act(lv_theme_empty_init(LV_COLOR_BLACK, LV_COLOR_BLACK, 0, LV_THEME_DEFAULT_FONT_NORMAL,
                                         LV_THEME_DEFAULT_FONT_NORMAL, LV_THEME_DEFAULT_FONT_NORMAL,
                                         LV_THEME_DEFAULT_FONT_NORMAL));
    static lv_disp_buf_t disp_buf;
    // The size is counted in pixels, not bytes, and the null pointer means there is no second
    // buffer.
    lv_disp_buf_init(&disp_buf, draw_buf.data(), nullptr, (uint32_t)draw_buf.size());
    lv_disp_drv_t drv;
    lv_disp_drv_init(&drv);
    drv.hor_res = kW;
    drv.ver_res = kH;
    drv.buffer = &disp_buf;
    drv.flush_cb = flush;
    // Registering creates the active screen, so it comes after the theme is chosen and before
    // build_screen() adds widgets to it.
    lv_disp_t *disp = lv_disp_drv_register(&drv);
    build_screen();
    // Renders synchronously through flush(), so frame is complete on return and no task loop is
    // needed.
    lv_refr_now(disp);

    std::vector<unsigned char> rgb((size_t)kW * kH * 3);
    for (size_t i = 0; i < frame.size(); i++) {
        // Widens 5, 6 and 5 bit channels to 8 bits, multiplying first because the division
        // truncates: red 4 becomes 4 * 255 / 31 = 32, and 31 becomes exactly 255.
        rgb[i * 3 + 0] = (unsigned char)(frame[i].ch.red * 255 / 31);
        rgb[i * 3 + 1] = (unsigned char)(frame[i].ch.green * 255 / 63);
        rgb[i * 3 + 2] = (unsigned char)(frame[i].ch.blue * 255 / 31);
    }
    unsigned char *png = nullptr;
    size_t png_size = 0;
    if (lodepng_encode24(&png, &png_size, rgb.data(), kW, kH) != 0) {
        std::fprintf(stderr, "gui_widgets_shot: PNG encoding failed\n");
        return 1;
    }
    FILE *f = board_fopen(out, "wb");
    bool ok = f && std::fwrite(png, 1, png_size, f) == png_size;
    // Buffered data may only reach the disk on closing, so a failed close counts as a failed
    // write. The close comes first in the condition so that it also runs after a short write.
    if (f)
        ok = std::fclose(f) == 0 && ok;
    std::free(png);
    if (!ok) {
        std::fprintf(stderr, "gui_widgets_shot: cannot write %s\n", board_path(out).c_str());
        return 1;
    }
    std::printf("%s\n", board_path(out).c_str());
    lv_deinit();
    return 0;
}
