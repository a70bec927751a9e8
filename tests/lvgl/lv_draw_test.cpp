// Rendering: strips of the 80-row buffer, exact colours, corners, borders, text, images, lines, arcs.
#include <vector>

#include "board/board.h"
#include "lv_test_env.h"

namespace {

// Builds a plain object whose fill can be compared pixel by pixel. The colour goes straight into
// `full`, so the tests state the raw 16-bit value, and the opacity is set to cover so that nothing
// behind mixes in. x and y are relative to the parent, and the last covered column is x + w - 1.
lv_obj_t *box(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, uint16_t color)
{
    lv_obj_t *o = lv_obj_create(parent, nullptr);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_color_t c;
    c.full = color;
    lv_obj_set_style_local_bg_color(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, c);
    lv_obj_set_style_local_bg_opa(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    return o;
}

} // namespace

TEST_F(LvTest, FullRefreshFlushesStripsOfTheBuffer)
{
    // Drops the areas recorded before this point, so the count below belongs to this one refresh.
    flushed_.clear();
    lv_obj_invalidate(lv_scr_act());
    refresh();
    ASSERT_EQ(flushed_.size(), 3u); /* 240 rows in strips of 80 */
    for (size_t i = 0; i < flushed_.size(); i++) {
        // Strips arrive from top to bottom without gaps: they start at rows 0, 80 and 160.
        EXPECT_EQ(flushed_[i].y1, (lv_coord_t)(i * 80));
        EXPECT_EQ(lv_area_get_height(&flushed_[i]), 80);
        EXPECT_EQ(lv_area_get_width(&flushed_[i]), kHor);
    }
    /* Nothing invalid: nothing flushed. */
    flushed_.clear();
    refresh();
    EXPECT_TRUE(flushed_.empty());
    /* The refresh task runs by itself once something is invalid. */
    box(lv_scr_act(), 0, 0, 10, 10, 0x1234);
    // One millisecond more than the period makes the refresh task due; refresh() is deliberately
    // not called here.
    run_ms(LV_DISP_DEF_REFR_PERIOD + 1);
    EXPECT_FALSE(flushed_.empty());
    EXPECT_EQ(px(5, 5), 0x1234);
}

// Black and the value one blue step above it are drawn on white. Comparing raw values would show
// if either were replaced by the other or rounded on its way to the display.
TEST_F(LvTest, ColourKeyAndNearBlackStayExact)
{
    lv_disp_set_bg_color(disp_, LV_COLOR_WHITE);
    box(lv_scr_act(), 10, 10, 50, 50, 0x0000);
    box(lv_scr_act(), 70, 10, 50, 50, 0x0001);
    lv_obj_t *half = box(lv_scr_act(), 130, 10, 50, 50, 0x0000);
    lv_obj_set_style_local_bg_opa(half, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_50);
    refresh();
    EXPECT_EQ(px(30, 30), 0x0000);
    // The box starts at 10 and is 50 wide, so 10 and 59 are its first and last pixels. Column 60
    // already belongs to the white gap before the next box at 70.
    EXPECT_EQ(px(10, 10), 0x0000);
    EXPECT_EQ(px(59, 59), 0x0000);
    EXPECT_EQ(px(90, 30), 0x0001);
    EXPECT_EQ(px(5, 5), 0xFFFF);
    EXPECT_EQ(px(60, 30), 0xFFFF);
    uint16_t mixed = px(150, 30);
    EXPECT_NE(mixed, 0x0000);
    EXPECT_NE(mixed, 0xFFFF);
    // The expected value comes from lv_color_mix itself, so the test follows the library's own
    // rounding instead of a fixed number.
    EXPECT_EQ(mixed, lv_color_mix(LV_COLOR_BLACK, LV_COLOR_WHITE, LV_OPA_50).full);
}

TEST_F(LvTest, RoundedCornersAreAntiAliased)
{
    lv_obj_t *o = box(lv_scr_act(), 20, 20, 60, 40, 0x001F);
    lv_obj_set_style_local_radius(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 15);
    refresh();
    EXPECT_EQ(px(20, 20), 0xFFFF) << "the corner itself is outside the curve";
    EXPECT_EQ(px(50, 40), 0x001F);
    // The object covers rows 20 to 59. With radius 15 the left corners use rows 20 to 34 and 45 to
    // 59, so row 40 lies on the straight part of the edge.
    EXPECT_EQ(px(20, 40), 0x001F) << "straight edges are solid";
    /* Somewhere on the curve a pixel is neither colour. */
    bool blended = false;
    // Walks the diagonal of the 15 x 15 corner square from (20, 34) to (34, 20). One mixed pixel
    // is enough, so the exact coverage values are not pinned down.
    for (lv_coord_t i = 0; i < 15; i++) {
        uint16_t p = px((lv_coord_t)(20 + i), (lv_coord_t)(20 + 14 - i));
        if (p != 0xFFFF && p != 0x001F)
            blended = true;
    }
    EXPECT_TRUE(blended);
}

// The object covers x 20 to 79 and y 20 to 59. The border is drawn inward from these edges and the
// outline outward, which is where the probe points below come from. Part 0 is the main part.
TEST_F(LvTest, BorderSidesAndOutline)
{
    lv_obj_t *o = box(lv_scr_act(), 20, 20, 60, 40, 0xFFE0);
    lv_obj_set_style_local_border_width(o, 0, LV_STATE_DEFAULT, 3);
    lv_obj_set_style_local_border_color(o, 0, LV_STATE_DEFAULT, LV_COLOR_RED);
    lv_obj_set_style_local_border_side(o, 0, LV_STATE_DEFAULT, LV_BORDER_SIDE_LEFT | LV_BORDER_SIDE_TOP);
    lv_obj_set_style_local_outline_width(o, 0, LV_STATE_DEFAULT, 2);
    lv_obj_set_style_local_outline_pad(o, 0, LV_STATE_DEFAULT, 1);
    lv_obj_set_style_local_outline_color(o, 0, LV_STATE_DEFAULT, LV_COLOR_BLUE);
    // Outline width 2 plus pad 1 gives 3 pixels outside the object. The border lies inside and
    // adds nothing. Without this margin the outline would be cut off at the object's own area.
    EXPECT_EQ(lv_obj_get_ext_draw_pad(o), 3);
    refresh();
    // The 3-pixel border takes columns 20 to 22 on the left and rows 20 to 22 at the top, so 21 is
    // the middle of each.
    EXPECT_EQ(px(21, 40), LV_COLOR_RED.full);
    EXPECT_EQ(px(50, 21), LV_COLOR_RED.full);
    // Columns 77 to 79 and rows 57 to 59 are where the right and bottom borders would be, so the
    // fill colour there shows that the side mask is honoured.
    EXPECT_EQ(px(78, 40), 0xFFE0) << "no right border";
    EXPECT_EQ(px(50, 58), 0xFFE0) << "no bottom border";
    EXPECT_EQ(px(50, 40), 0xFFE0);
    // Above the object, row 19 is the pad and rows 17 and 18 are the outline. To the right, column
    // 80 is the pad and columns 81 and 82 are the outline.
    EXPECT_EQ(px(50, 17), LV_COLOR_BLUE.full);
    EXPECT_EQ(px(50, 19), 0xFFFF) << "outline pad";
    EXPECT_EQ(px(82, 40), LV_COLOR_BLUE.full);
}

TEST_F(LvTest, ChildrenAreClippedToTheirParentAndNewestDrawnOnTop)
{
    // Child positions are relative to this parent, which covers 20 to 69 both ways. The first
    // child therefore spans x 30 to 129 and y 30 to 49, and the second spans x 50 to 59 and y 20
    // to 69.
    lv_obj_t *p = box(lv_scr_act(), 20, 20, 50, 50, 0x07E0);
    lv_obj_t *a = box(p, 10, 10, 100, 20, 0x001F);
    box(p, 30, 0, 10, 50, 0xF800);
    (void)a;
    refresh();
    EXPECT_EQ(px(35, 35), 0x001F);
    EXPECT_EQ(px(55, 35), 0xF800) << "the newer child is on top";
    // Column 69 is the last one of the parent, so the wide child must still show here. Column 75
    // is within the child's own width but past the parent.
    EXPECT_EQ(px(69, 35), 0x001F);
    EXPECT_EQ(px(75, 35), 0xFFFF) << "clipped at the parent's edge";
}

TEST_F(LvTest, LabelTextIsDrawnInsideItsAreaWithItsColour)
{
    lv_obj_t *l = lv_label_create(lv_scr_act(), nullptr);
    lv_label_set_text(l, "Hi #ff0000 red#");
    lv_obj_set_pos(l, 10, 100);
    lv_obj_set_style_local_text_color(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLUE);
    refresh();
    int blue = 0, red = 0, outside = 0;
    // The scan covers the full width and starts above the label at y 100, so stray pixels beside
    // or above the text are counted too.
    for (lv_coord_t y = 90; y < 130; y++)
        for (lv_coord_t x = 0; x < kHor; x++) {
            uint16_t p = px(x, y);
            bool inside = x >= l->coords.x1 && x <= l->coords.x2 && y >= l->coords.y1 && y <= l->coords.y2;
            // Only pixels of the exact text colour count. Smoothed glyph edges match neither
            // colour, which is why the checks below ask for more than zero and not for a fixed
            // number.
            if (p == LV_COLOR_BLUE.full)
                blue++;
            if (p == LV_COLOR_RED.full)
                red++;
            if (!inside && p != 0xFFFF)
                outside++;
        }
    EXPECT_GT(blue, 0);
    EXPECT_EQ(red, 0) << "recolouring is off by default";
    EXPECT_EQ(outside, 0);
    // With recolouring on, the text between the # marks is drawn in the given colour and the
    // command itself is hidden. That can change the label's size, so the loop below reads its
    // coordinates again after the refresh.
    lv_label_set_recolor(l, true);
    refresh();
    red = 0;
    for (lv_coord_t y = l->coords.y1; y <= l->coords.y2; y++)
        for (lv_coord_t x = l->coords.x1; x <= l->coords.x2; x++)
            if (px(x, y) == LV_COLOR_RED.full)
                red++;
    EXPECT_GT(red, 0);
}

// Checks that raw pixels reach the display unchanged, then that other kinds of source are refused.
// The buffer has to stay registered for as long as the image may be drawn, so it is unregistered
// only at the end.
TEST_F(LvTest, RawBufferImagesCopyExactly)
{
    // Row by row, four pixels each: the pixel at x 1, y 2 is entry 2 * 4 + 1 = 9, which is 0xFFFF.
    // Black and 0x0001 are included to catch values that are treated specially.
    static uint16_t pixels[4 * 3] = {0x0000, 0x0001, 0xF800, 0x07E0, 0x001F, 0x1234,
                                     0x0000, 0x0000, 0x4321, 0xFFFF, 0x0842, 0x0000};
    uint32_t handle = board_handle_register(pixels, sizeof(pixels));
    // Stops here on a zero handle, since a descriptor built from it would make the later pixel
    // checks meaningless.
    ASSERT_NE(handle, 0u);
    rom_img_dsc_t img = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, handle, ROM_IMG_RAW_EXTENT(4, 3)};
    lv_obj_t *o = lv_img_create(lv_scr_act(), nullptr);
    lv_img_set_src(o, &img);
    lv_obj_set_pos(o, 100, 100);
    EXPECT_EQ(lv_obj_get_width(o), 4);
    EXPECT_EQ(lv_obj_get_height(o), 3);
    refresh();
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(px((lv_coord_t)(100 + x), (lv_coord_t)(100 + y)), pixels[y * 4 + x]) << x << "," << y;

    /* Anything but a descriptor leaves the object empty: in-memory image records, NULL. */
    static lv_img_dsc_t record;
    // The record is filled in completely over the same pixels, so it is refused for its kind and
    // not for missing data.
    record.header.cf = LV_IMG_CF_TRUE_COLOR;
    record.header.w = 4;
    record.header.h = 3;
    record.data = reinterpret_cast<const uint8_t *>(pixels);
    record.data_size = sizeof(pixels);
    lv_img_set_src(o, &record);
    EXPECT_EQ(lv_img_get_src(o), nullptr);
    EXPECT_EQ(lv_obj_get_width(o), 4) << "the object keeps its size, as LVGL 7 does";
    lv_img_set_src(o, nullptr);
    EXPECT_EQ(lv_img_get_src(o), nullptr);
    // The cache is emptied before the buffer is unregistered, so no cached entry outlives the
    // handle it was opened from.
    lv_img_cache_clear_all();
    board_handle_unregister(pixels);
}

namespace {

// Counters for the decoder callbacks below, which are plain functions without an object of their
// own. They keep their values between tests, so the test that uses them sets both to zero first.
int opened = 0, closed = 0;

// Claims only descriptors of kind 9 and reports a 2 x 2 true colour picture. The source type is
// checked before the cast, because only then is src read as a rom_img_dsc_t. LV_RES_INV leaves the
// source to another decoder.
lv_res_t counting_info(lv_img_decoder_t *, const void *src, lv_img_header_t *header)
{
    if (lv_img_src_get_type(src) != LV_IMG_SRC_FILE || static_cast<const rom_img_dsc_t *>(src)->kind != 9)
        return LV_RES_INV;
    header->cf = LV_IMG_CF_TRUE_COLOR;
    header->w = 2;
    header->h = 2;
    return LV_RES_OK;
}

// Counts the opening and hands out a fixed picture. The pixels are static because img_data is
// still used after this function returns.
lv_res_t counting_open(lv_img_decoder_t *, lv_img_decoder_dsc_t *dsc)
{
    static const uint16_t px4[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    opened++;
    dsc->img_data = reinterpret_cast<const uint8_t *>(px4);
    return LV_RES_OK;
}

// Nothing has to be freed, since the pixels are static; the count shows when the cache lets go of
// an image.
void counting_close(lv_img_decoder_t *, lv_img_decoder_dsc_t *) { closed++; }

} // namespace

// Follows one image through the cache: the first drawing opens it, the second reuses it,
// invalidating the source closes it, and the drawing after that opens it again.
TEST_F(LvTest, DecoderListNewestFirstAndCacheKeepsOpenedImages)
{
    opened = closed = 0;
    // A new decoder is put in front of those already there, so it is asked first about a source.
    lv_img_decoder_t *d = lv_img_decoder_create();
    lv_img_decoder_set_info_cb(d, counting_info);
    lv_img_decoder_set_open_cb(d, counting_open);
    lv_img_decoder_set_close_cb(d, counting_close);
    lv_img_cache_set_size(2);
    lv_obj_t *o = lv_img_create(lv_scr_act(), nullptr);
    // The callbacks above look only at the kind, so the other values of this descriptor play no
    // part in their answers.
    const rom_img_dsc_t one = {ROM_IMG_TAG, 9, 0, 1234, 12};
    lv_img_set_src(o, &one);
    lv_obj_set_pos(o, 50, 50);
    refresh();
    // The object is at (50, 50), so this is picture pixel (1, 1), entry 3 of the array.
    EXPECT_EQ(px(51, 51), 0x4444);
    EXPECT_EQ(opened, 1);
    lv_obj_invalidate(o);
    refresh();
    EXPECT_EQ(opened, 1) << "served from the cache";
    // Dropping the entry has to close the decoder session at once, without waiting for the next
    // drawing.
    lv_img_cache_invalidate_src(&one);
    EXPECT_EQ(closed, 1);
    lv_obj_invalidate(o);
    refresh();
    EXPECT_EQ(opened, 2);
}

TEST_F(LvTest, PatternImageAndValueText)
{
    // Static, like the descriptor, because the style stores a pointer to the image and not a copy
    // of it.
    static uint16_t icon_px[4] = {0xF800, 0xF800, 0xF800, 0xF800};
    static rom_img_dsc_t icon;
    icon = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, board_handle_register(icon_px, sizeof(icon_px)), ROM_IMG_RAW_EXTENT(2, 2)};
    lv_obj_t *o = box(lv_scr_act(), 10, 10, 20, 10, 0x0000);
    lv_obj_set_style_local_pattern_image(o, 0, LV_STATE_DEFAULT, &icon);
    lv_obj_set_style_local_value_str(o, 0, LV_STATE_DEFAULT, "V");
    lv_obj_set_style_local_value_align(o, 0, LV_STATE_DEFAULT, LV_ALIGN_OUT_RIGHT_MID);
    lv_obj_set_style_local_value_color(o, 0, LV_STATE_DEFAULT, LV_COLOR_BLUE);
    refresh();
    // The box covers x 10 to 29 and y 10 to 19. Centring the 2 x 2 icon gives x 10 + (20 - 2) / 2
    // = 19 and y 10 + (10 - 2) / 2 = 14, so it fills 19 to 20 and 14 to 15. Columns 18 and 21 show
    // the box again.
    EXPECT_EQ(px(19, 14), 0xF800);
    EXPECT_EQ(px(20, 15), 0xF800);
    EXPECT_EQ(px(18, 14), 0x0000);
    EXPECT_EQ(px(21, 14), 0x0000);
    // The value text stands to the right of the box, so the object must ask for drawing space
    // beyond its own area.
    EXPECT_GT(lv_obj_get_ext_draw_pad(o), 0);
    int blue = 0;
    // The box ends at column 29, so any blue from column 30 on can only come from the text. Each
    // comparison adds 0 or 1.
    for (lv_coord_t y = 0; y < 40; y++)
        for (lv_coord_t x = 30; x < 60; x++)
            blue += px(x, y) == LV_COLOR_BLUE.full;
    EXPECT_GT(blue, 0);
    // Cached entries go first, then the handle they were opened from.
    lv_img_cache_clear_all();
    board_handle_unregister(icon_px);
}

namespace {

// Design callback that replaces the object's own drawing. It answers the cover check with "not
// cover", so the background behind the shapes is still drawn, and it paints only in the main
// phase. All coordinates are absolute screen positions, and `clip` limits each call to the strip
// being drawn.
lv_design_res_t draw_shapes(lv_obj_t *obj, const lv_area_t *clip, lv_design_mode_t mode)
{
    if (mode != LV_DESIGN_DRAW_MAIN)
        return mode == LV_DESIGN_COVER_CHK ? LV_DESIGN_RES_NOT_COVER : LV_DESIGN_RES_OK;
    lv_draw_line_dsc_t d;
    lv_draw_line_dsc_init(&d);
    d.width = 3;
    d.color = LV_COLOR_RED;
    lv_point_t a = {10, 10}, b = {100, 10};
    lv_draw_line(&a, &b, clip, &d);
    lv_point_t c = {10, 50}, e = {100, 90};
    d.color = LV_COLOR_BLUE;
    lv_draw_line(&c, &e, clip, &d);
    // With radius 50 and width 10 the ring lies between 40 and 50 pixels from (200, 120). Angles
    // grow clockwise from the right, so 270 to 90 passes through 0 and gives the right half.
    d.width = 10;
    d.color = LV_COLOR_GREEN;
    lv_draw_arc(200, 120, 50, 270, 90, clip, &d);
    (void)obj;
    return LV_DESIGN_RES_OK;
}

} // namespace

TEST_F(LvTest, LinesAndArcs)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    // The object fills the screen, so its area does not cut any of the shapes.
    lv_obj_set_size(o, kHor, kVer);
    lv_obj_set_design_cb(o, draw_shapes);
    refresh();
    // A width of 3 around y 10 covers rows 9 to 11; rows 8 and 12 must stay white.
    for (lv_coord_t y = 9; y <= 11; y++)
        EXPECT_EQ(px(50, y), LV_COLOR_RED.full);
    EXPECT_EQ(px(50, 8), 0xFFFF);
    EXPECT_EQ(px(50, 12), 0xFFFF);
    // The line runs from (10, 50) to (100, 90), so at x 55 it is at y 50 + 45 * 40 / 90 = 70.
    EXPECT_EQ(px(55, 70), LV_COLOR_BLUE.full) << "on the skewed line";
    EXPECT_EQ(px(55, 80), 0xFFFF);
    // The probes on the ring are 45 pixels from the centre, in the middle of its 10-pixel width.
    EXPECT_EQ(px(245, 120), LV_COLOR_GREEN.full) << "angle 0 is inside 270..90";
    EXPECT_EQ(px(200, 75), LV_COLOR_GREEN.full) << "angle 270 (top)";
    EXPECT_EQ(px(155, 120), 0xFFFF) << "angle 180 is outside";
    EXPECT_EQ(px(200, 120), 0xFFFF) << "the middle of the ring is empty";
}

TEST_F(LvTest, OnlyTheLastStripOfARefreshIsMarkedLastAndActivityIsTracked)
{
    refresh();
    flushed_.clear();
    last_flags_.clear();
    // The areas do not touch. The first is 100 full rows, split into 80 and 20. The second has 100
    // x 90 = 9000 pixels, which fit into the buffer at once although it has more than 80 rows.
    lv_area_t a1 = {0, 0, kHor - 1, 99}, a2 = {200, 150, 299, 239};
    _lv_inv_area(disp_, &a1);
    _lv_inv_area(disp_, &a2);
    refresh();
    ASSERT_EQ(flushed_.size(), 3u); /* 100 full rows need two strips, then the second area */
    // The flag belongs to the refresh as a whole: the second strip ends the first area and is
    // still not marked last.
    EXPECT_EQ(last_flags_, (std::vector<bool>{false, false, true}));
    // No input happens in this time, so the inactive time has to grow with the clock.
    run_ms(500);
    EXPECT_GE(lv_disp_get_inactive_time(disp_), 500u);
    press(5, 5);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_LT(lv_disp_get_inactive_time(disp_), (uint32_t)LV_INDEV_DEF_READ_PERIOD);
    release();
    lv_disp_trig_activity(disp_);
    EXPECT_EQ(lv_disp_get_inactive_time(disp_), 0u);
}

TEST_F(LvTest, ClipCornerCutsChildrenToTheRoundedCorners)
{
    lv_obj_t *p = box(lv_scr_act(), 20, 20, 80, 60, 0x001F);
    lv_obj_set_style_local_radius(p, 0, LV_STATE_DEFAULT, 20);
    // The child has the same size as its parent and starts at its origin, so its square corners
    // cover the rounded ones. A radius alone does not clip children.
    box(p, 0, 0, 80, 60, 0xF800);
    refresh();
    EXPECT_EQ(px(20, 20), 0xF800) << "without clipping the child fills the corner";
    lv_obj_set_style_local_clip_corner(p, 0, LV_STATE_DEFAULT, true);
    refresh();
    EXPECT_EQ(px(20, 20), 0xFFFF);
    EXPECT_EQ(px(99, 79), 0xFFFF);
    EXPECT_EQ(px(60, 50), 0xF800);
    // A mask left in the list would also cut whatever is drawn next.
    EXPECT_EQ(lv_draw_mask_get_cnt(), 0) << "the mask is gone after drawing";
    /* A mask added by hand applies to images and fills alike. */
    lv_draw_mask_radius_param_t mp;
    lv_area_t r = {0, 0, 9, 9};
    lv_draw_mask_radius_init(&mp, &r, 0, true);
    // The list keeps the address of `mp`, as the removal below shows, so the parameter must stay
    // alive until the mask is removed.
    int16_t id = lv_draw_mask_add(&mp, nullptr);
    EXPECT_EQ(lv_draw_mask_get_cnt(), 1);
    EXPECT_EQ(lv_draw_mask_remove_id(id), &mp);
    EXPECT_EQ(lv_draw_mask_get_cnt(), 0);
}
