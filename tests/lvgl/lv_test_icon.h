// Images for tests that place pictures (patterns, keys): the one place that knows
// how a test makes an image source.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "board/board.h"
#include "lvgl/lvgl.h"
#include "lvgl/src/lv_draw/lv_img_rom.h"

/* An image source of w x h pixels, pixel (x, y) of colour px(x, y) (a raw RGB565 buffer named
 * by an image descriptor); it lives until the test program ends. */
inline const void *test_icon_of(lv_coord_t w, lv_coord_t h, const std::function<lv_color_t(lv_coord_t, lv_coord_t)> &px)
{
    struct Icon {
        std::vector<lv_color_t> px;
        rom_img_dsc_t dsc{};
    };
    static std::vector<std::unique_ptr<Icon>> icons;
    auto icon = std::make_unique<Icon>();
    for (lv_coord_t y = 0; y < h; y++)
        for (lv_coord_t x = 0; x < w; x++)
            icon->px.push_back(px(x, y));
    icon->dsc.tag = ROM_IMG_TAG;
    icon->dsc.kind = ROM_IMG_KIND_RAW;
    icon->dsc.location = board_handle_register(icon->px.data(), icon->px.size() * sizeof(lv_color_t));
    icon->dsc.extent = ROM_IMG_RAW_EXTENT(w, h);
    icons.push_back(std::move(icon));
    return &icons.back()->dsc;
}

/* An image source of w x h pixels of one colour. */
inline const void *test_icon(lv_coord_t w, lv_coord_t h, lv_color_t c)
{
    return test_icon_of(w, h, [c](lv_coord_t, lv_coord_t) { return c; });
}

/* An opaque rectangle on the parent (a backdrop for pixel probes). */
inline lv_obj_t *test_box(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, lv_color_t c)
{
    lv_obj_t *o = lv_obj_create(parent, nullptr);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_local_bg_opa(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, c);
    lv_obj_set_style_local_border_width(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_radius(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_pad_all(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    return o;
}
