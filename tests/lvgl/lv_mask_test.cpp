// Draw masks: what each kind keeps of a row, how they combine, and that every drawer honours
// them; skewed lines and arcs are drawn through them.
#include <vector>

#include "lv_test_env.h"

namespace {

/* Opacities of row y from x0 on with only the given mask active. */
std::vector<lv_opa_t> row_through(void *mask, lv_coord_t x0, lv_coord_t y, lv_coord_t len,
                                  lv_draw_mask_res_t *res = nullptr)
{
    // The buffer starts fully opaque, so whatever is left after the call is the mask's own doing.
    std::vector<lv_opa_t> buf((size_t)len, LV_OPA_COVER);
    int16_t id = lv_draw_mask_add(mask, nullptr);
    EXPECT_NE(id, LV_MASK_ID_INV);
    // The result code is passed on but not acted on here, so a row reported as transparent must
    // also read 0 in the buffer; the tests that expect 0 through at() rely on that.
    lv_draw_mask_res_t r = lv_draw_mask_apply(buf.data(), x0, y, len);
    if (res)
        *res = r;
    // The list of active masks is global. Removing the mask before returning lets callers pass a
    // mask from their own stack and keeps one probe from affecting the next.
    lv_draw_mask_remove_id(id);
    return buf;
}

lv_opa_t at(void *mask, lv_coord_t x, lv_coord_t y) { return row_through(mask, x, y, 1)[0]; }

} // namespace

TEST_F(LvTest, LineMasksKeepOneSide)
{
    // Pins the numeric values of the enumerators, so reordering either enum fails here.
    EXPECT_EQ(LV_DRAW_MASK_TYPE_LINE, 0);
    EXPECT_EQ(LV_DRAW_MASK_TYPE_MAP, 4);
    EXPECT_EQ(LV_DRAW_MASK_LINE_SIDE_BOTTOM, 3);
    struct Row {
        lv_coord_t x1, y1, x2, y2;
        lv_draw_mask_line_side_t side;
        lv_coord_t px, py;
        int opa; /* -1: partly covered */
    };
    // Sides do not depend on the order of the two points: the RIGHT row runs bottom to top and
    // still keeps column 10. In the last two rows the slope is one half, so at x = 200 the line is
    // at y = 100; y = 120 lies below it and y = 80 above.
    const Row rows[] = {
        /* A vertical line at x = 10 splits between the columns 9 and 10. */
        {10, 0, 10, 20, LV_DRAW_MASK_LINE_SIDE_LEFT, 9, 5, 255},
        {10, 0, 10, 20, LV_DRAW_MASK_LINE_SIDE_LEFT, 10, 5, 0},
        {10, 20, 10, 0, LV_DRAW_MASK_LINE_SIDE_RIGHT, 10, 5, 255},
        {10, 0, 10, 20, LV_DRAW_MASK_LINE_SIDE_TOP, 9, 5, 255}, /* TOP of a vertical line = LEFT */
        {0, 10, 20, 10, LV_DRAW_MASK_LINE_SIDE_TOP, 5, 9, 255},
        {0, 10, 20, 10, LV_DRAW_MASK_LINE_SIDE_TOP, 5, 10, 0},
        {20, 10, 0, 10, LV_DRAW_MASK_LINE_SIDE_BOTTOM, 5, 10, 255},
        {0, 10, 20, 10, LV_DRAW_MASK_LINE_SIDE_LEFT, 5, 9, 255}, /* LEFT of a horizontal line = TOP */
        /* The diagonal through the corners of the pixels (5,5), (6,6)... */
        {0, 0, 20, 20, LV_DRAW_MASK_LINE_SIDE_LEFT, 2, 10, 255},
        {0, 0, 20, 20, LV_DRAW_MASK_LINE_SIDE_LEFT, 10, 2, 0},
        {0, 0, 20, 20, LV_DRAW_MASK_LINE_SIDE_BOTTOM, 2, 10, 255},
        {0, 0, 20, 20, LV_DRAW_MASK_LINE_SIDE_TOP, 10, 2, 255},
        {0, 0, 20, 20, LV_DRAW_MASK_LINE_SIDE_LEFT, 5, 5, -1},
        /* The line goes on beyond its points. */
        {0, 0, 2, 1, LV_DRAW_MASK_LINE_SIDE_BOTTOM, 200, 120, 255},
        {0, 0, 2, 1, LV_DRAW_MASK_LINE_SIDE_BOTTOM, 200, 80, 0},
    };
    for (const Row &r : rows) {
        lv_draw_mask_line_param_t m;
        lv_draw_mask_line_points_init(&m, r.x1, r.y1, r.x2, r.y2, r.side);
        lv_opa_t v = at(&m, r.px, r.py);
        // The diagonal cuts pixel (5,5) into two halves, so about 127 is expected; the accepted
        // range of 61 to 194 leaves room for how the edge is smoothed.
        if (r.opa < 0) {
            EXPECT_GT(v, 60) << r.px << "," << r.py;
            EXPECT_LT(v, 195) << r.px << "," << r.py;
        } else {
            EXPECT_EQ(v, r.opa) << r.x1 << "," << r.y1 << "-" << r.x2 << "," << r.y2 << " side " << (int)r.side
                                << " at " << r.px << "," << r.py;
        }
    }
    /* Opposite sides share every pixel between them. */
    const lv_point_t lines[][2] = {{{3, 7}, {40, 19}}, {{-5, 30}, {12, -8}}, {{0, 0}, {1, 9}}, {{50, 2}, {-70, 9}}};
    // Shallow and steep lines, rising and falling, one of them given from right to left.
    for (const auto &l : lines) {
        lv_draw_mask_line_param_t a, b;
        lv_draw_mask_line_points_init(&a, l[0].x, l[0].y, l[1].x, l[1].y, LV_DRAW_MASK_LINE_SIDE_LEFT);
        lv_draw_mask_line_points_init(&b, l[0].x, l[0].y, l[1].x, l[1].y, LV_DRAW_MASK_LINE_SIDE_RIGHT);
        for (lv_coord_t y = -10; y < 40; y += 3) {
            // Each mask is applied in a call of its own. Active together they would multiply, and
            // the sum below would mean nothing.
            std::vector<lv_opa_t> ra = row_through(&a, -20, y, 80), rb = row_through(&b, -20, y, 80);
            // The sum is formed as int, so 255 + 255 would not wrap round and hide a fault. The
            // tolerance of 2 allows for rounding on both sides.
            for (size_t i = 0; i < ra.size(); i++)
                ASSERT_NEAR(ra[i] + rb[i], 255, 2) << "line " << l[0].x << "," << l[0].y << " x " << i << " y " << y;
        }
    }
    /* The angle form: 45 degrees through (0, 0) is the diagonal above. */
    lv_draw_mask_line_param_t m;
    lv_draw_mask_line_angle_init(&m, 0, 0, 45, LV_DRAW_MASK_LINE_SIDE_LEFT);
    EXPECT_EQ(at(&m, 2, 10), 255);
    EXPECT_EQ(at(&m, 10, 2), 0);
}

TEST_F(LvTest, AngleMasksKeepAWedgeClockwiseFromStartToEnd)
{
    struct Row {
        lv_coord_t start, end, px, py;
        lv_opa_t opa;
    };
    /* Vertex (50, 50); 0 degrees points right, 90 down. */
    const Row rows[] = {
        {0, 90, 70, 60, 255},  {0, 90, 40, 60, 0},    {0, 90, 60, 40, 0},   {270, 90, 70, 50, 255},
        {270, 90, 30, 50, 0},  {270, 90, 55, 20, 255}, {0, 270, 30, 50, 255}, {0, 270, 60, 40, 0},
        {0, 270, 50, 80, 255}, {0, 360, 60, 40, 255}, {0, 360, 30, 55, 255}, {120, 120, 30, 80, 0},
        {90, 180, 30, 70, 255}, {90, 180, 70, 70, 0},
    };
    for (const Row &r : rows) {
        lv_draw_mask_angle_param_t m;
        lv_draw_mask_angle_init(&m, 50, 50, r.start, r.end);
        EXPECT_EQ(at(&m, r.px, r.py), r.opa) << r.start << ".." << r.end << " at " << r.px << "," << r.py;
    }
    /* A whole turn changes nothing; an empty wedge removes the row. */
    lv_draw_mask_angle_param_t m;
    lv_draw_mask_res_t res;
    lv_draw_mask_angle_init(&m, 50, 50, 0, 360);
    row_through(&m, 0, 10, 100, &res);
    EXPECT_EQ(res, LV_DRAW_MASK_RES_FULL_COVER);
    lv_draw_mask_angle_init(&m, 50, 50, 200, 200);
    row_through(&m, 0, 10, 100, &res);
    EXPECT_EQ(res, LV_DRAW_MASK_RES_TRANSP);
    /* The edge along a ray is anti-aliased: across the 45-degree ray the values fall off. */
    lv_draw_mask_angle_init(&m, 50, 50, 45, 90);
    // Row 80 is 30 below the vertex, so the 45-degree ray crosses it at x = 80, index 20 of this
    // run. The 90-degree ray stays at x = 50, left of the run, so a single edge is met and the
    // values can only fall.
    std::vector<lv_opa_t> r = row_through(&m, 60, 80, 40, &res);
    EXPECT_EQ(res, LV_DRAW_MASK_RES_CHANGED);
    int partial = 0;
    for (size_t i = 1; i < r.size(); i++) {
        EXPECT_LE(r[i], r[i - 1]) << i;
        partial += r[i] > 0 && r[i] < 255;
    }
    EXPECT_GE(partial, 1);
}

TEST_F(LvTest, FadeAndMapMasksWorkInsideTheirArea)
{
    lv_area_t area = {0, 0, 99, 99};
    lv_draw_mask_fade_param_t f;
    // Opaque down to row 10, gone from row 90, linear between: row 50 gives 255 * (90 - 50) / 80,
    // about 127.
    lv_draw_mask_fade_init(&f, &area, LV_OPA_COVER, 10, LV_OPA_TRANSP, 90);
    lv_draw_mask_res_t res;
    row_through(&f, 0, 5, 50, &res);
    EXPECT_EQ(res, LV_DRAW_MASK_RES_FULL_COVER);
    EXPECT_NEAR(at(&f, 20, 50), 127, 2);
    EXPECT_EQ(at(&f, 20, 95), 0);
    EXPECT_EQ(at(&f, 120, 95), 255) << "outside its area a fade changes nothing";
    // The run is exactly as wide as the area. A longer one would still hold opaque pixels outside
    // it and could not be reported as transparent.
    row_through(&f, 0, 95, 100, &res);
    EXPECT_EQ(res, LV_DRAW_MASK_RES_TRANSP);

    const lv_opa_t map[] = {0, 50, 100, 150, 200, 250, 255, 10};
    lv_area_t ma = {10, 10, 13, 11}; /* 4 x 2 */
    lv_draw_mask_map_param_t m;
    lv_draw_mask_map_init(&m, &ma, map);
    // Row 11 is the second map row, 200 250 255 10. The run starts at x = 8, two pixels before the
    // area, so those values land at indices 2 to 5.
    std::vector<lv_opa_t> r = row_through(&m, 8, 11, 8, &res);
    EXPECT_EQ(r, (std::vector<lv_opa_t>{255, 255, 200, 250, 255, 10, 255, 255}));
    EXPECT_EQ(res, LV_DRAW_MASK_RES_CHANGED);
    // Area bounds are inclusive, so row 12 is the first one below the map.
    row_through(&m, 8, 12, 8, &res);
    EXPECT_EQ(res, LV_DRAW_MASK_RES_FULL_COVER);

    /* Two masks multiply; removal by owner takes both. */
    lv_draw_mask_fade_param_t half;
    lv_draw_mask_fade_init(&half, &area, LV_OPA_50, 0, LV_OPA_50, 99);
    // Just the address of owner serves as the key; its value plays no part.
    int owner = 0;
    lv_draw_mask_add(&m, &owner);
    lv_draw_mask_add(&half, &owner);
    EXPECT_EQ(lv_draw_mask_get_cnt(), 2);
    std::vector<lv_opa_t> buf(4, LV_OPA_COVER);
    lv_draw_mask_apply(buf.data(), 10, 10, 4);
    // Row 10 is the first map row, so index 2 holds 100. Multiplied by the half fade, 100 * 127 /
    // 255 gives 49 in integers.
    EXPECT_NEAR(buf[2], 100 * 127 / 255, 1);
    EXPECT_EQ(lv_draw_mask_remove_custom(&owner) != nullptr, true);
    EXPECT_EQ(lv_draw_mask_get_cnt(), 0);
}

namespace {

lv_draw_mask_fade_param_t screen_fade;

lv_design_res_t fill_through_fade(lv_obj_t *obj, const lv_area_t *clip, lv_design_mode_t mode)
{
    // The object must not claim to cover its area: the screen has to be drawn beneath it for the
    // faded part to show through.
    if (mode != LV_DESIGN_DRAW_MAIN)
        return mode == LV_DESIGN_COVER_CHK ? LV_DESIGN_RES_NOT_COVER : LV_DESIGN_RES_OK;
    lv_draw_mask_fade_init(&screen_fade, &obj->coords, LV_OPA_COVER, 20, LV_OPA_TRANSP, 60);
    // The mask has to be active before the rectangle is drawn and removed right after, or it would
    // also fade whatever is drawn next.
    int16_t id = lv_draw_mask_add(&screen_fade, nullptr);
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    d.bg_color = LV_COLOR_BLACK;
    lv_draw_rect(&obj->coords, clip, &d);
    lv_draw_mask_remove_id(id);
    return LV_DESIGN_RES_OK;
}

} // namespace

TEST_F(LvTest, BlendsHonourMasksAndKeepExactColours)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(o, 0, 0);
    lv_obj_set_size(o, 100, 100);
    lv_obj_set_design_cb(o, fill_through_fade);
    refresh();
    EXPECT_EQ(px(50, 10), 0x0000) << "full opacity keeps the colour key exact";
    // Row 40 is halfway through the fade from 20 to 60, so black over white gives some grey; the
    // test asks just that it is neither end.
    uint16_t mid = px(50, 40);
    EXPECT_NE(mid, 0x0000);
    EXPECT_NE(mid, 0xFFFF);
    EXPECT_EQ(px(50, 70), 0xFFFF) << "faded out: the screen shows through";
    EXPECT_EQ(lv_draw_mask_get_cnt(), 0);
}

namespace {

lv_design_res_t draw_caps(lv_obj_t *, const lv_area_t *clip, lv_design_mode_t mode)
{
    if (mode != LV_DESIGN_DRAW_MAIN)
        return mode == LV_DESIGN_COVER_CHK ? LV_DESIGN_RES_NOT_COVER : LV_DESIGN_RES_OK;
    lv_draw_line_dsc_t d;
    lv_draw_line_dsc_init(&d);
    d.width = 9;
    d.color = LV_COLOR_RED;
    lv_point_t a = {20, 20}, b = {80, 50};
    lv_draw_line(&a, &b, clip, &d); /* square ends */
    // The same slope as the first line, 100 rows lower, so the two differ in their ends alone.
    lv_point_t c = {20, 120}, e = {80, 150};
    d.round_start = d.round_end = 1;
    lv_draw_line(&c, &e, clip, &d);
    d.color = LV_COLOR_BLUE;
    d.width = 8;
    lv_draw_arc(220, 120, 60, 0, 90, clip, &d); /* rounded ends */
    // The descriptor is shared by all four shapes, so the round ends must be switched off again
    // for the green arc.
    d.round_start = d.round_end = 0;
    d.color = LV_COLOR_GREEN;
    lv_draw_arc(220, 120, 30, 180, 270, clip, &d);
    return LV_DESIGN_RES_OK;
}

} // namespace

TEST_F(LvTest, SkewedLinesAndArcsThroughMasks)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_size(o, kHor, kVer);
    lv_obj_set_design_cb(o, draw_caps);
    refresh();
    EXPECT_EQ(px(50, 35), LV_COLOR_RED.full) << "on the line";
    EXPECT_EQ(px(50, 45), 0xFFFF) << "beyond half the width";
    // (17,19) is about 3 pixels before the start point and almost on the axis: outside a square
    // end, but within the round end's radius of about 4. The next check probes the same spot on
    // the second line.
    EXPECT_EQ(px(17, 19), 0xFFFF) << "a square end stops at the point";
    EXPECT_EQ(px(17, 119), LV_COLOR_RED.full) << "a round end reaches half the width beyond it";
    EXPECT_EQ(lv_draw_mask_get_cnt(), 0) << "drawers take their masks away";
    /* Blue ring 0..90 degrees around the corner (220, 120), radius 60, 8 wide. */
    EXPECT_EQ(px(277, 150), 0xFFFF);
    EXPECT_EQ(px(260, 160), LV_COLOR_BLUE.full) << "45 degrees on the ring";
    // The round end is centred near (276,120) with radius 4, so it covers 2 rows up but not the 6
    // rows up probed next.
    EXPECT_EQ(px(276, 118), LV_COLOR_BLUE.full) << "the round start reaches above 0 degrees";
    EXPECT_EQ(px(276, 114), 0xFFFF);
    /* Green ring 180..270, radius 30, square ends. */
    EXPECT_EQ(px(200, 100), LV_COLOR_GREEN.full);
    // At about 26 from the centre the pixel is within the ring's 22 to 30, so it is the angle that
    // excludes it.
    EXPECT_EQ(px(194, 124), 0xFFFF) << "just below 180 degrees is outside";
    EXPECT_EQ(px(220, 120), 0xFFFF) << "the centre is empty";
}
