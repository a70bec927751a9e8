// Image zoom and rotation: the setters, the area a turned picture covers, the pixels it
// draws (right angles and 2x zoom stay exact), what it redraws and where it can be hit.
#include <cstring>
#include <vector>

#include "board/board.h"
#include "lv_test_env.h"

namespace {

/* A 4 x 2 raw RGB565 picture whose pixels all differ. */
struct Picture {
    // The registered handle refers to this storage, so nothing may be added once the constructor
    // is done.
    std::vector<lv_color_t> px;
    rom_img_dsc_t dsc{};
    // Pixel i gets 0x1000 * (i + 1) + i, so the values run from 0x1000 to 0x8007. The buffer is
    // registered only after the loop, because adding elements can move it.
    Picture()
    {
        for (uint16_t i = 0; i < 8; i++) {
            lv_color_t c;
            c.full = (uint16_t)(0x1000 * (i + 1) + i);
            px.push_back(c);
        }
        dsc = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, board_handle_register(px.data(), px.size() * sizeof(lv_color_t)),
               ROM_IMG_RAW_EXTENT(4, 2)};
    }
    // The cached image goes first, then the handle it reads through.
    ~Picture()
    {
        lv_img_cache_invalidate_src(&dsc);
        board_handle_unregister(px.data());
    }
    // Column i of row j, in rows of four: at(1, 0) is 0x2001. The indices are not checked.
    uint16_t at(int i, int j) const { return px[(size_t)j * 4 + (size_t)i].full; }
};

/* An alpha-only 2 x 2 picture given line by line in the colour it was opened for. */
const uint8_t kAlpha[] = {255, 0, 0, 255};
constexpr uint8_t kLineKind = 9;

// Accepts only descriptors of kind kLineKind and reports a 2 x 2 picture with alpha only, so its
// colour has to come from the style.
lv_res_t line_info(lv_img_decoder_t *, const void *src, lv_img_header_t *header)
{
    if (lv_img_src_get_type(src) != LV_IMG_SRC_FILE || static_cast<const rom_img_dsc_t *>(src)->kind != kLineKind)
        return LV_RES_INV;
    header->cf = LV_IMG_CF_ALPHA_8BIT;
    header->w = 2;
    header->h = 2;
    return LV_RES_OK;
}

// A null img_data with a successful result means that the pixels must be fetched line by line
// through line_read.
lv_res_t line_open(lv_img_decoder_t *, lv_img_decoder_dsc_t *dsc)
{
    dsc->img_data = nullptr;
    return LV_RES_OK;
}

lv_res_t line_read(lv_img_decoder_t *, lv_img_decoder_dsc_t *dsc, lv_coord_t x, lv_coord_t y, lv_coord_t len,
                   uint8_t *buf)
{
    if (y < 0 || y >= 2 || x < 0 || x + len > 2)
        return LV_RES_INV;
    for (lv_coord_t i = 0; i < len; i++) {
        std::memcpy(buf + i * 3, &dsc->color, 2);
        buf[i * 3 + 2] = kAlpha[y * 2 + x + i];
    }
    return LV_RES_OK;
}

int clicks = 0;
void count_clicks(lv_obj_t *, lv_event_t e)
{
    if (e == LV_EVENT_CLICKED)
        clicks++;
}

} // namespace

TEST_F(LvTest, ImageTransformSettersAndArea)
{
    Picture pic;
    lv_obj_t *img = lv_img_create(lv_scr_act(), nullptr);
    lv_img_set_src(img, &pic.dsc);
    lv_point_t pv;
    // The default pivot is the centre of the 4 x 2 picture.
    lv_img_get_pivot(img, &pv);
    EXPECT_EQ(pv.x, 2);
    EXPECT_EQ(pv.y, 1);
    EXPECT_EQ(lv_img_get_zoom(img), LV_IMG_ZOOM_NONE);
    EXPECT_EQ(lv_img_get_angle(img), 0);
    struct AngleRow {
        int16_t set;
        uint16_t get;
    };
    // Angles are in tenths of a degree and are brought into 0 to 3599: -900 + 3600 = 2700 and 3700
    // - 3600 = 100.
    for (const AngleRow r : {AngleRow{900, 900}, AngleRow{-900, 2700}, AngleRow{3700, 100}, AngleRow{3600, 0}}) {
        lv_img_set_angle(img, r.set);
        EXPECT_EQ(lv_img_get_angle(img), r.get) << r.set;
    }
    lv_img_set_zoom(img, 0);
    EXPECT_EQ(lv_img_get_zoom(img), 1) << "zoom 0 would divide by zero";
    lv_img_set_antialias(img, false);
    EXPECT_FALSE(lv_img_get_antialias(img));

    struct AreaRow {
        lv_coord_t w, h;
        int16_t angle;
        uint16_t zoom;
        lv_point_t pivot;
        lv_area_t res;
    };
    // Zoom 256 is original size. A quarter turn of 100 x 50 around (50, 25) swaps the half sizes,
    // giving x 25 to 74 and y -25 to 74. A 10 x 10 square at 45 degrees has a half diagonal of
    // about 7.07, so it reaches from -2.07 to 12.07 and the start is rounded outward to -3.
    const AreaRow rows[] = {
        {100, 50, 0, 256, {50, 25}, {0, 0, 99, 49}},     {100, 50, 900, 256, {50, 25}, {25, -25, 74, 74}},
        {100, 50, 0, 128, {0, 0}, {0, 0, 49, 24}},       {100, 50, 0, 512, {50, 25}, {-50, -25, 149, 74}},
        {10, 10, 450, 256, {5, 5}, {-3, -3, 12, 12}},    {4, 2, 1800, 256, {2, 1}, {0, 0, 3, 1}},
    };
    for (const AreaRow &r : rows) {
        lv_area_t a;
        _lv_img_buf_get_transformed_area(&a, r.w, r.h, r.angle, r.zoom, &r.pivot);
        EXPECT_EQ(a.x1, r.res.x1) << r.angle << " " << r.zoom;
        EXPECT_EQ(a.y1, r.res.y1) << r.angle << " " << r.zoom;
        EXPECT_EQ(a.x2, r.res.x2) << r.angle << " " << r.zoom;
        EXPECT_EQ(a.y2, r.res.y2) << r.angle << " " << r.zoom;
    }
}

TEST_F(LvTest, TurnedAndZoomedImagesDrawExactly)
{
    Picture pic;
    lv_obj_t *img = lv_img_create(lv_scr_act(), nullptr);
    lv_img_set_src(img, &pic.dsc);
    lv_obj_set_pos(img, 100, 100);
    for (bool aa : {false, true}) {
        lv_img_set_antialias(img, aa);
        // The second pass begins with the zoom and pivot left by the first, so both are set again.
        lv_img_set_zoom(img, LV_IMG_ZOOM_NONE);
        lv_img_set_pivot(img, 0, 0);
        lv_img_set_angle(img, 900);
        EXPECT_GE(lv_obj_get_ext_draw_pad(img), 2) << "the turned picture reaches left of the object";
        refresh();
        /* A quarter turn clockwise around the top left corner: pixel (i, j) lands on (-j - 1, i). */
        for (int j = 0; j < 2; j++)
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(px((lv_coord_t)(100 - j - 1), (lv_coord_t)(100 + i)), pic.at(i, j)) << aa << " " << i << "," << j;
        EXPECT_EQ(px(100, 100), 0xFFFF);
        EXPECT_EQ(px(101, 100), 0xFFFF) << "the unturned place is empty";
        /* Double size around the centre: each pixel a 2 x 2 block from (-2, -1) on. */
        lv_img_set_angle(img, 0);
        lv_img_set_pivot(img, 2, 1);
        lv_img_set_zoom(img, 512);
        refresh();
        if (!aa) {
            // Around pivot (2, 1) the doubled picture covers x 98 to 105 and y 99 to 102, and
            // halving the offset gives the source pixel.
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 8; x++)
                    EXPECT_EQ(px((lv_coord_t)(98 + x), (lv_coord_t)(99 + y)), pic.at(x / 2, y / 2)) << x << "," << y;
        } else {
            /* Smoothed: between its two source neighbours, channel by channel. */
            lv_color_t c, a, b;
            c.full = px(100, 100);
            // The neighbours are 0x2001 and 0x3002: red goes from 4 to 6 and blue from 1 to 2, so
            // the bounds are in order. Green is 0 in both and is not compared.
            a.full = pic.at(1, 0);
            b.full = pic.at(2, 0);
            EXPECT_GE(c.ch.red, a.ch.red);
            EXPECT_LE(c.ch.red, b.ch.red);
            EXPECT_GE(c.ch.blue, a.ch.blue);
            EXPECT_LE(c.ch.blue, b.ch.blue);
        }
        EXPECT_EQ(px(106, 100), 0xFFFF);
        EXPECT_EQ(px(97, 100), 0xFFFF);
    }
    /* Back to no transform: the picture is where it was and the old area is cleaned. */
    lv_img_set_zoom(img, LV_IMG_ZOOM_NONE);
    refresh();
    EXPECT_EQ(px(100, 100), pic.at(0, 0));
    EXPECT_EQ(px(98, 99), 0xFFFF);
}

TEST_F(LvTest, TransformChangesRedrawAndHitTheNewArea)
{
    Picture pic;
    lv_obj_t *img = lv_img_create(lv_scr_act(), nullptr);
    lv_img_set_src(img, &pic.dsc);
    lv_obj_set_pos(img, 100, 100);
    lv_img_set_antialias(img, false);
    refresh();
    // Only what the zoom change redraws is to be counted.
    flushed_.clear();
    lv_img_set_zoom(img, 1024); /* 16 x 8 around the centre (2, 1): x 94..109, y 97..104 */
    refresh();
    lv_area_t need = {94, 97, 109, 104};
    bool covered = false;
    // A single flushed area has to contain the whole zoomed picture; several partial ones would
    // not satisfy this check.
    for (const lv_area_t &a : flushed_)
        covered |= _lv_area_is_in(&need, &a, 0);
    EXPECT_TRUE(covered) << "the zoomed area is redrawn";
    // Each source pixel is now a 4 x 4 block, so the outermost corners show the first and the last
    // pixel.
    EXPECT_EQ(px(94, 97), pic.at(0, 0));
    EXPECT_EQ(px(109, 104), pic.at(3, 1));
    /* A zoomed picture is hit where it shows. */
    lv_obj_set_click(img, true);
    lv_obj_set_event_cb(img, count_clicks);
    clicks = 0;
    // This point is inside the zoomed picture but outside the object's own area, which starts at
    // (100, 100).
    press(95, 98);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(clicks, 1);
    lv_img_set_zoom(img, LV_IMG_ZOOM_NONE);
    press(95, 98);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(clicks, 1) << "back at its size, the same point misses";
}

TEST_F(LvTest, ImagesReadLineByLineAreTransformedToo)
{
    /* An alpha-only picture: its decoder gives it line by line in the recolour colour. */
    lv_img_decoder_t *d = lv_img_decoder_create();
    lv_img_decoder_set_info_cb(d, line_info);
    lv_img_decoder_set_open_cb(d, line_open);
    lv_img_decoder_set_read_line_cb(d, line_read);
    const rom_img_dsc_t dsc = {ROM_IMG_TAG, kLineKind, 0, 0x5000, 12};
    lv_obj_t *img = lv_img_create(lv_scr_act(), nullptr);
    lv_img_set_src(img, &dsc);
    lv_obj_set_pos(img, 50, 50);
    // The full recolour opacity makes red the colour that line_read finds in the decoder record.
    lv_obj_set_style_local_image_recolor(img, LV_IMG_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_RED);
    lv_obj_set_style_local_image_recolor_opa(img, LV_IMG_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_img_set_antialias(img, false);
    lv_img_set_pivot(img, 0, 0);
    lv_img_set_zoom(img, 512);
    refresh();
    struct Probe {
        lv_coord_t x, y;
        uint16_t c;
    };
    // Doubled from the top left corner, the picture covers 50 to 53 both ways. The opaque pixels
    // (0, 0) and (1, 1) become the blocks at 50 to 51 and 52 to 53, the transparent ones leave the
    // white screen visible, and 54 is just outside.
    for (const Probe p : {Probe{50, 50, LV_COLOR_RED.full}, Probe{51, 51, LV_COLOR_RED.full}, Probe{52, 50, 0xFFFF},
                          Probe{50, 52, 0xFFFF}, Probe{53, 53, LV_COLOR_RED.full}, Probe{54, 54, 0xFFFF}})
        EXPECT_EQ(px(p.x, p.y), p.c) << p.x << "," << p.y;
}
