// Where a single pattern image sits in its rectangle (LV_STYLE_PATTERN_ALIGN), probed on pixels.
#include <string>
#include <vector>

#include "lv_test_env.h"
#include "lv_test_icon.h"

namespace {

const lv_color_t kBack = LV_COLOR_MAKE(0x00, 0x00, 0xFF);
const lv_color_t kIcon = LV_COLOR_MAKE(0xFF, 0x00, 0x00);

/* A transparent rectangle on a blue backdrop carrying a red icon as its pattern. */
lv_obj_t *patterned(lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, const void *icon)
{
    lv_obj_t *back = test_box(lv_scr_act(), 0, 0, LvTest::kHor, LvTest::kVer, kBack);
    lv_obj_t *o = lv_obj_create(back, nullptr);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_local_bg_opa(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_pattern_image(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, icon);
    return o;
}

} // namespace

TEST_F(LvTest, SinglePatternPlacements)
{
    const void *icon = test_icon(40, 40, kIcon);
    struct Row {
        const char *what;
        int align; /* -1: property not set */
        lv_coord_t w, h;
        lv_coord_t x, y; /* expected top-left of the icon */
    };
    /* Rectangles at (10, 20). */
    const Row rows[] = {
        {"not set: centred", -1, 300, 60, 140, 30},
        {"0 centre", 0, 300, 60, 140, 30},
        {"2 top edge", 2, 300, 60, 140, 20},
        {"2 top edge of a tall rectangle", 2, 100, 200, 40, 20},
        {"7 left edge", 7, 300, 60, 10, 30},
        {"8 right edge", 8, 300, 60, 270, 30},
        {"other values are centred", 5, 300, 60, 140, 30},
        {"odd sizes halve toward zero", 0, 51, 61, 15, 30},
    };
    for (const Row &r : rows) {
        lv_obj_clean(lv_scr_act());
        lv_obj_t *o = patterned(10, 20, r.w, r.h, icon);
        if (r.align >= 0)
            lv_obj_set_style_local_pattern_align(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, (lv_style_int_t)r.align);
        refresh();
        const lv_color_t red = kIcon, blue = kBack;
        EXPECT_EQ(px(r.x, r.y), red.full) << r.what;
        EXPECT_EQ(px(r.x + 39, r.y + 39), red.full) << r.what;
        EXPECT_EQ(px(r.x - 1, r.y + 20), blue.full) << r.what;
        EXPECT_EQ(px(r.x + 40, r.y + 20), blue.full) << r.what;
        if (r.y > 20) {
            EXPECT_EQ(px(r.x + 20, r.y - 1), blue.full) << r.what;
        }
        EXPECT_EQ(px(r.x + 20, r.y + 40), blue.full) << r.what;
    }
}

TEST_F(LvTest, OversizedPatternIsCutByTheRectangle)
{
    const void *icon = test_icon(40, 40, kIcon);
    struct Row {
        int align;
        lv_coord_t first_red, last_red; /* columns, rectangle x 100 .. 129 */
    };
    const Row rows[] = {{7, 100, 129}, {8, 100, 129}, {0, 100, 129}};
    for (const Row &r : rows) {
        lv_obj_clean(lv_scr_act());
        lv_obj_t *o = patterned(100, 50, 30, 60, icon);
        lv_obj_set_style_local_pattern_align(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, (lv_style_int_t)r.align);
        refresh();
        EXPECT_EQ(px(r.first_red, 80), kIcon.full) << r.align;
        EXPECT_EQ(px(r.last_red, 80), kIcon.full) << r.align;
        EXPECT_EQ(px(99, 80), kBack.full) << r.align;
        EXPECT_EQ(px(130, 80), kBack.full) << r.align;
    }
    /* Taller than the rectangle with value 7: centred vertically, cut at both edges. */
    lv_obj_clean(lv_scr_act());
    lv_obj_t *o = patterned(100, 50, 60, 30, icon);
    lv_obj_set_style_local_pattern_align(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 7);
    refresh();
    EXPECT_EQ(px(100, 50), kIcon.full);
    EXPECT_EQ(px(139, 79), kIcon.full);
    EXPECT_EQ(px(140, 60), kBack.full);
    EXPECT_EQ(px(110, 49), kBack.full);
    EXPECT_EQ(px(110, 80), kBack.full);
}

TEST_F(LvTest, RoundedCornersMaskOnlyAnIconThatReachesThem)
{
    const void *icon = test_icon(40, 40, kIcon);
    struct Row {
        int align;
        lv_coord_t corner_x, corner_y; /* a corner pixel of the icon */
        bool corner_red;
    };
    /* Rectangle (100, 50) 200 x 40 with radius 20. */
    const Row rows[] = {
        {7, 100, 50, false}, /* left edge: the icon's corner lies outside the rounding */
        {8, 299, 89, false},
        {0, 180, 50, true}, /* centred: inside, drawn plain */
    };
    for (const Row &r : rows) {
        lv_obj_clean(lv_scr_act());
        lv_obj_t *o = patterned(100, 50, 200, 40, icon);
        lv_obj_set_style_local_radius(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 20);
        lv_obj_set_style_local_pattern_align(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, (lv_style_int_t)r.align);
        refresh();
        EXPECT_EQ(px(r.corner_x, r.corner_y) == kIcon.full, r.corner_red) << r.align;
    }
    EXPECT_EQ(px(200, 70), kIcon.full) << "the middle of the centred icon";
}

TEST_F(LvTest, RepeatedPatternIgnoresTheAlignment)
{
    const void *icon = test_icon(7, 5, kIcon);
    std::vector<uint16_t> first;
    for (int align : {0, 2, 7, 8}) {
        lv_obj_clean(lv_scr_act());
        lv_obj_t *o = patterned(10, 10, 101, 57, icon);
        lv_obj_set_style_local_pattern_repeat(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, true);
        lv_obj_set_style_local_pattern_align(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, (lv_style_int_t)align);
        refresh();
        if (first.empty())
            first = fb_;
        else {
            EXPECT_TRUE(fb_ == first) << align;
        }
    }
}

namespace {

const lv_color_t kMark = LV_COLOR_MAKE(0x00, 0xFF, 0x00);

/* A w x h tile of the icon colour whose first column and first row are marked, so that the
 * place of each drawn tile can be read from the pixels. */
const void *marked_tile(lv_coord_t w, lv_coord_t h)
{
    return test_icon_of(w, h, [](lv_coord_t x, lv_coord_t y) { return x == 0 || y == 0 ? kMark : kIcon; });
}

} // namespace

/* Repeated tiles start half of the rectangle's leftover (its size modulo the tile's) before its
 * left and top edges, so the tiling is centred. */
TEST_F(LvTest, RepeatedTilesAreCentred)
{
    struct Row {
        lv_coord_t W, H, w, h;
        std::vector<lv_coord_t> cols, rows; /* marked columns and rows inside the rectangle */
    };
    /* Rectangles at (10, 20). */
    const Row rows[] = {
        {100, 50, 30, 20, {35, 65, 95}, {35, 55}},       /* 100 mod 30 = 10: tiles from x 5 */
        {90, 40, 30, 20, {10, 40, 70}, {20, 40}},        /* no leftover: from the edge */
        {101, 57, 30, 20, {35, 65, 95}, {32, 52, 72}},   /* odd leftovers: the odd pixel at the far side */
        {31, 21, 30, 20, {10, 40}, {20, 40}},
    };
    for (const Row &r : rows) {
        lv_obj_clean(lv_scr_act());
        lv_obj_t *o = patterned(10, 20, r.W, r.H, marked_tile(r.w, r.h));
        lv_obj_set_style_local_pattern_repeat(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, true);
        refresh();
        std::string what = std::to_string(r.W) + " x " + std::to_string(r.H);
        std::vector<lv_coord_t> cols, rows_seen;
        /* A row inside the first full tile row, a column inside the first full tile column. */
        lv_coord_t probe_y = (lv_coord_t)(r.rows[0] + 1), probe_x = (lv_coord_t)(r.cols[0] + 1);
        for (lv_coord_t x = 10; x < 10 + r.W; x++)
            if (px(x, probe_y) == kMark.full)
                cols.push_back(x);
        for (lv_coord_t y = 20; y < 20 + r.H; y++)
            if (px(probe_x, y) == kMark.full)
                rows_seen.push_back(y);
        EXPECT_EQ(cols, r.cols) << what;
        EXPECT_EQ(rows_seen, r.rows) << what;
        EXPECT_EQ(px(9, probe_y), kBack.full) << what << ": nothing left of the rectangle";
        EXPECT_EQ(px((lv_coord_t)(10 + r.W), probe_y), kBack.full) << what << ": nothing right of it";
    }
}

TEST_F(LvTest, DrawDescriptorTakesTheAlignmentOnlyWithAnImage)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_style_local_pattern_align(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 8);
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    EXPECT_EQ(d.pattern_align, 0);
    lv_obj_init_draw_rect_dsc(o, LV_OBJ_PART_MAIN, &d);
    EXPECT_EQ(d.pattern_align, 0) << "no pattern image: the pattern settings are not read";
    lv_obj_set_style_local_pattern_image(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, test_icon(4, 4, kIcon));
    lv_draw_rect_dsc_init(&d);
    lv_obj_init_draw_rect_dsc(o, LV_OBJ_PART_MAIN, &d);
    EXPECT_EQ(d.pattern_align, 8);
    EXPECT_EQ(LV_STYLE_PATTERN_ALIGN, 0x62);
    EXPECT_EQ(lv_obj_get_style_pattern_align(lv_obj_create(lv_scr_act(), nullptr), LV_OBJ_PART_MAIN), 0);
}
