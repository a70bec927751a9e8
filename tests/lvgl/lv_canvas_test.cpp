// Canvases: pixels, fills, rectangles and text drawn into the buffer, and what the screen shows.
#include <algorithm>
#include <vector>

#include "board/board.h"
#include "lv_test_env.h"

namespace {
// The canvas size that the fixture, the descriptor and the index arithmetic share. Many tests use
// fixed coordinates, such as (28, 10) or (34, 5), and at() does no range check, so a smaller
// canvas would make those probes read the wrong element or run past the buffer.
constexpr lv_coord_t kW = 40, kH = 30;
}

// Gives each test a true-colour canvas on the active screen, backed by a vector the fixture owns.
// Tests draw through the canvas calls, then read the result in two ways: at() looks straight into
// the buffer, while px() looks at the screen and is meaningful only after refresh().
class LvCanvas : public LvTest {
protected:
    // Both the canvas and the registered handle hold the address of this storage, so the vector
    // must not be resized or reassigned to another size during a test. Copying from it, as some
    // tests do for a before/after comparison, is fine.
    std::vector<lv_color_t> buf_px_ = std::vector<lv_color_t>((size_t)kW * kH);
    lv_obj_t *c_ = nullptr;
    void SetUp() override
    {
        LvTest::SetUp();
        c_ = lv_canvas_create(lv_scr_act(), nullptr);
        lv_canvas_set_buffer(c_, buf_px_.data(), kW, kH, LV_IMG_CF_TRUE_COLOR);
        /* What the screen shows is the picture the canvas's descriptor names: its own buffer. */
        dsc_ = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, board_handle_register(buf_px_.data(), buf_px_.size() * 2),
                ROM_IMG_RAW_EXTENT(kW, kH)};
        // The descriptor is a member rather than a local, so the pointer handed over here stays
        // valid for the whole test.
        lv_img_set_src(c_, &dsc_);
        // This offset is why screen checks add 10 to both canvas coordinates: canvas pixel (3, 4)
        // is screen pixel (13, 14).
        lv_obj_set_pos(c_, 10, 10);
    }
    void TearDown() override
    {
        // The base class tears down first, while the handle is still registered, because the
        // canvas's image source refers to it until then. The vector itself outlives both steps,
        // since members are destroyed after TearDown.
        LvTest::TearDown();
        board_handle_unregister(buf_px_.data());
    }
    rom_img_dsc_t dsc_{};
    // Pixels are stored row by row, so (3, 4) is element 4 * 40 + 3 = 163. The raw 16-bit value is
    // returned to be compared with the .full of a colour. The caller must keep x and y inside the
    // canvas.
    uint16_t at(lv_coord_t x, lv_coord_t y) const { return buf_px_[(size_t)y * kW + x].full; }
};

TEST_F(LvCanvas, PixelsFillAndBounds)
{
    EXPECT_EQ(lv_obj_get_width(c_), kW);
    EXPECT_EQ(lv_obj_get_height(c_), kH);
    EXPECT_EQ(lv_canvas_get_img(c_)->header.w, (uint32_t)kW);
    lv_canvas_fill_bg(c_, LV_COLOR_BLUE, LV_OPA_COVER);
    lv_canvas_set_px(c_, 3, 4, LV_COLOR_RED);
    struct Row {
        lv_coord_t x, y;
        uint16_t color;
    };
    // Besides the single red pixel, the first and the last pixel are probed, which shows that the
    // fill reaches both ends of the buffer.
    for (const Row r : {Row{3, 4, LV_COLOR_RED.full}, Row{0, 0, LV_COLOR_BLUE.full}, Row{kW - 1, kH - 1, LV_COLOR_BLUE.full}})
        EXPECT_EQ(lv_canvas_get_px(c_, r.x, r.y).full, r.color) << r.x << "," << r.y;
    /* Outside the buffer nothing is written. */
    for (const lv_point_t p : {lv_point_t{-1, 0}, lv_point_t{kW, 0}, lv_point_t{0, kH}, lv_point_t{0, -1}})
        lv_canvas_set_px(c_, p.x, p.y, LV_COLOR_GREEN);
    // The whole buffer is scanned because a write without a bounds check could land on another
    // row: (40, 0) would become element 40, which is pixel (0, 1).
    for (lv_coord_t y = 0; y < kH; y++)
        for (lv_coord_t x = 0; x < kW; x++)
            ASSERT_NE(at(x, y), LV_COLOR_GREEN.full) << x << "," << y;
    /* Copying a block: inside it lands, partly outside it is refused. */
    std::vector<lv_color_t> block(4, LV_COLOR_GREEN);
    // The 2 x 2 block covers columns and rows 5 to 6, so (6, 6) is the last of its four pixels.
    lv_canvas_copy_buf(c_, block.data(), 5, 5, 2, 2);
    EXPECT_EQ(at(6, 6), LV_COLOR_GREEN.full);
    // This block would need columns 39 and 40. The copy is refused as a whole, not clipped: column
    // 39 would have fitted, yet it keeps its blue.
    lv_canvas_copy_buf(c_, block.data(), kW - 1, 0, 2, 2);
    EXPECT_EQ(at(kW - 1, 0), LV_COLOR_BLUE.full);
    /* The screen shows the buffer. */
    refresh();
    EXPECT_EQ(px(10 + 3, 10 + 4), LV_COLOR_RED.full);
    EXPECT_EQ(px(10 + 0, 10 + 0), LV_COLOR_BLUE.full);
}

TEST_F(LvCanvas, RectanglesAndTextGoIntoTheBuffer)
{
    lv_canvas_fill_bg(c_, LV_COLOR_WHITE, LV_OPA_COVER);
    lv_draw_rect_dsc_t rd;
    lv_draw_rect_dsc_init(&rd);
    rd.bg_color = LV_COLOR_RED;
    rd.bg_opa = LV_OPA_COVER;
    // The arguments are position and size, so the rectangle covers x 5 to 14 and y 6 to 13. The
    // probes below take two of its corners and then the neighbours just right of, below and left
    // of it.
    lv_canvas_draw_rect(c_, 5, 6, 10, 8, &rd);
    EXPECT_EQ(at(5, 6), LV_COLOR_RED.full);
    EXPECT_EQ(at(14, 13), LV_COLOR_RED.full);
    EXPECT_EQ(at(15, 13), LV_COLOR_WHITE.full);
    EXPECT_EQ(at(14, 14), LV_COLOR_WHITE.full);
    EXPECT_EQ(at(4, 6), LV_COLOR_WHITE.full);
    /* A rectangle reaching beyond the buffer is clipped to it. */
    lv_canvas_draw_rect(c_, 30, 20, 50, 50, &rd);
    // Unclipped, the rectangle would run to (79, 69). The part inside the canvas is still drawn,
    // up to the very last pixel.
    EXPECT_EQ(at(kW - 1, kH - 1), LV_COLOR_RED.full);
    /* Text in the box font: a letter is a filled box in the text colour. */
    lv_draw_label_dsc_t ld;
    lv_draw_label_dsc_init(&ld);
    ld.color = LV_COLOR_BLACK;
    ld.font = &lv_font_box_16;
    lv_canvas_draw_text(c_, 0, 16, kW, &ld, "A", LV_LABEL_ALIGN_LEFT);
    // The counted region, x 0 to 15 from row 16 down, is still white before the text is drawn: the
    // first red rectangle ends at row 13 and the second starts at column 30. A black pixel here
    // can therefore only come from the letter.
    int black = 0;
    for (lv_coord_t y = 16; y < kH; y++)
        for (lv_coord_t x = 0; x < 16; x++)
            black += at(x, y) == LV_COLOR_BLACK.full;
    EXPECT_GT(black, 0);
    /* Drawing happens outside a refresh and leaves the display's refresh state alone. */
    EXPECT_EQ(_lv_refr_get_disp_refreshing(), nullptr);
    refresh();
    EXPECT_EQ(px(10 + 5, 10 + 6), LV_COLOR_RED.full);
}

TEST_F(LvCanvas, LinesPolygonsAndArcs)
{
    lv_canvas_fill_bg(c_, LV_COLOR_WHITE, LV_OPA_COVER);
    lv_draw_line_dsc_t ld;
    lv_draw_line_dsc_init(&ld);
    ld.color = LV_COLOR_BLUE;
    ld.width = 1;
    // Three points make two segments, a horizontal one along y = 2 and a vertical one along x =
    // 30. One probe sits on each, and (10, 3) checks that a width of 1 does not spill into the
    // next row.
    const lv_point_t path[] = {{2, 2}, {30, 2}, {30, 20}};
    lv_canvas_draw_line(c_, path, 3, &ld);
    EXPECT_EQ(at(10, 2), LV_COLOR_BLUE.full);
    EXPECT_EQ(at(30, 10), LV_COLOR_BLUE.full) << "every segment is drawn";
    EXPECT_EQ(at(10, 3), LV_COLOR_WHITE.full);

    lv_canvas_fill_bg(c_, LV_COLOR_WHITE, LV_OPA_COVER);
    lv_draw_rect_dsc_t rd;
    lv_draw_rect_dsc_init(&rd);
    // Only the colour is set. The opacity stays as lv_draw_rect_dsc_init left it, and the exact
    // red expected below relies on that being opaque.
    rd.bg_color = LV_COLOR_RED;
    // The corners run clockwise on the screen. The right and bottom edges are exclusive: corners
    // at 5 and 15 fill pixels 5 to 14, so (14, 14) is red while (15, 15) and (10, 15) stay white.
    const lv_point_t square[] = {{5, 5}, {15, 5}, {15, 15}, {5, 15}};
    lv_canvas_draw_polygon(c_, square, 4, &rd);
    struct Probe {
        lv_coord_t x, y;
        uint16_t c;
    };
    for (const Probe p : {Probe{5, 5, LV_COLOR_RED.full}, Probe{14, 14, LV_COLOR_RED.full}, Probe{15, 15, LV_COLOR_WHITE.full},
                          Probe{4, 5, LV_COLOR_WHITE.full}, Probe{10, 15, LV_COLOR_WHITE.full}})
        EXPECT_EQ(at(p.x, p.y), p.c) << p.x << "," << p.y;
    /* A triangle given counter-clockwise fills the same way; its slanted edge is anti-aliased. */
    lv_canvas_fill_bg(c_, LV_COLOR_WHITE, LV_OPA_COVER);
    // The slanted edge runs from (20, 2) to (36, 22). At row 5 it is at x = 20 + 16 * 3 / 20 =
    // 22.4, so (34, 5) is well outside, while (21, 20) is well inside.
    const lv_point_t tri[] = {{20, 2}, {20, 22}, {36, 22}};
    lv_canvas_draw_polygon(c_, tri, 3, &rd);
    EXPECT_EQ(at(21, 20), LV_COLOR_RED.full);
    EXPECT_EQ(at(34, 5), LV_COLOR_WHITE.full);
    // Row 12 is halfway down, where the slanted edge crosses near x = 28. Pixels that are neither
    // pure red nor pure white are the blended ones, and at least one must exist.
    int partial = 0;
    for (lv_coord_t x = 20; x < 37; x++)
        partial += at(x, 12) != LV_COLOR_RED.full && at(x, 12) != LV_COLOR_WHITE.full;
    EXPECT_GE(partial, 1);
    // No new fill is needed before this probe, because the triangle above starts at column 20 and
    // leaves (5, 5) white.
    const lv_point_t flat[] = {{1, 1}, {5, 5}, {9, 9}};
    lv_canvas_draw_polygon(c_, flat, 3, &rd);
    EXPECT_EQ(at(5, 5), LV_COLOR_WHITE.full) << "points on one line enclose nothing";

    lv_canvas_fill_bg(c_, LV_COLOR_WHITE, LV_OPA_COVER);
    ld.width = 3;
    ld.color = LV_COLOR_GREEN;
    // The line width grows inwards from the radius, so the ring lies between about 9 and 12 pixels
    // from (20, 15). The probes at x = 31 and x = 9 are 11 pixels to either side, and the centre
    // must stay empty.
    lv_canvas_draw_arc(c_, 20, 15, 12, 0, 360, &ld);
    EXPECT_EQ(at(31, 15), LV_COLOR_GREEN.full);
    EXPECT_EQ(at(9, 15), LV_COLOR_GREEN.full);
    EXPECT_EQ(at(20, 15), LV_COLOR_WHITE.full);
    lv_canvas_fill_bg(c_, LV_COLOR_WHITE, LV_OPA_COVER);
    // Angles are in degrees and grow clockwise from the right-hand side, so -90 is the top. A
    // negative start must be accepted.
    lv_canvas_draw_arc(c_, 20, 15, 12, -90, 0, &ld); /* the upper right quarter */
    // This point is 8 right and 8 up from the centre, about 11.3 pixels away and so within the
    // ring.
    EXPECT_EQ(at(28, 7), LV_COLOR_GREEN.full);
    EXPECT_EQ(at(11, 23), LV_COLOR_WHITE.full);
    // Arcs are cut out with draw masks. One left registered would go on clipping whatever is drawn
    // next.
    EXPECT_EQ(lv_draw_mask_get_cnt(), 0);
    refresh();
    EXPECT_EQ(px(10 + 28, 10 + 7), LV_COLOR_GREEN.full) << "the screen shows the new pixels";
}

namespace {

/* A 4 x 2 image whose pixels are all different. */
std::vector<lv_color_t> pattern_px()
{
    std::vector<lv_color_t> p(8);
    // The values run 0x1000, 0x2001, up to 0x8007. They all differ, so a misplaced pixel shows,
    // and none equals the white background.
    for (size_t i = 0; i < p.size(); i++)
        p[i].full = (uint16_t)(0x1000 * (i + 1) + i);
    return p;
}

// Wraps the vector without copying it, so px must outlive the descriptor and must not reallocate.
// The data size comes from the vector, not from w and h, so the caller has to pass dimensions that
// match its length.
lv_img_dsc_t image_of(std::vector<lv_color_t> &px, uint32_t w, uint32_t h)
{
    lv_img_dsc_t d{};
    d.header.cf = LV_IMG_CF_TRUE_COLOR;
    d.header.w = w;
    d.header.h = h;
    d.data_size = (uint32_t)(px.size() * sizeof(lv_color_t));
    d.data = reinterpret_cast<const uint8_t *>(px.data());
    return d;
}

} // namespace

TEST_F(LvCanvas, ImagesAndTransforms)
{
    std::vector<lv_color_t> src = pattern_px();
    lv_img_dsc_t img = image_of(src, 4, 2);
    /* Drawn images are descriptors; the transform takes the pixels themselves. */
    const rom_img_dsc_t raw = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0,
                               board_handle_register(src.data(), src.size() * sizeof(lv_color_t)),
                               ROM_IMG_RAW_EXTENT(4, 2)};
    lv_canvas_fill_bg(c_, LV_COLOR_WHITE, LV_OPA_COVER);
    lv_draw_img_dsc_t id;
    lv_draw_img_dsc_init(&id);
    lv_canvas_draw_img(c_, 3, 5, &raw, &id);
    // The cached entry is dropped before the handle goes away and before the local descriptor
    // leaves scope, so that no cache entry refers to either of them afterwards.
    lv_img_cache_invalidate_src(&raw);
    board_handle_unregister(src.data());
    for (lv_coord_t y = 0; y < 2; y++)
        for (lv_coord_t x = 0; x < 4; x++)
            EXPECT_EQ(at(3 + x, 5 + y), src[(size_t)y * 4 + x].full) << x << "," << y;
    // The image takes columns 3 to 6, so column 7 is the first one beyond it.
    EXPECT_EQ(at(7, 5), LV_COLOR_WHITE.full);
    std::vector<lv_color_t> before = buf_px_;
    lv_canvas_draw_img(c_, 0, 0, lv_canvas_get_img(c_), &id);
    // The colours are compared through their raw value, as lv_color_t is a plain C union without
    // an equality operator.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), buf_px_.begin(), [](lv_color_t a, lv_color_t b) {
        return a.full == b.full;
    })) << "a canvas is not drawn onto itself";

    /* A quarter turn around (0,0): source pixel (i, j) lands on (ofs_x - j - 1, ofs_y + i), exactly. */
    for (bool aa : {false, true}) {
        // Each pass starts from white again, otherwise the second could succeed on pixels left by
        // the first.
        lv_canvas_fill_bg(c_, LV_COLOR_WHITE, LV_OPA_COVER);
        // Angles are in tenths of a degree, so 900 is 90 degrees. Source (0, 0) lands on (9, 3)
        // and source (3, 1) on (8, 6), so the 4 x 2 image becomes 2 wide and 4 high. The columns
        // on either side, 10 and 7, must stay white.
        lv_canvas_transform(c_, &img, 900, LV_IMG_ZOOM_NONE, 10, 3, 0, 0, aa);
        for (lv_coord_t j = 0; j < 2; j++)
            for (lv_coord_t i = 0; i < 4; i++)
                EXPECT_EQ(at((lv_coord_t)(10 - j - 1), (lv_coord_t)(3 + i)), src[(size_t)j * 4 + i].full)
                    << "aa " << aa << " " << i << "," << j;
        EXPECT_EQ(at(10, 3), LV_COLOR_WHITE.full);
        EXPECT_EQ(at(7, 3), LV_COLOR_WHITE.full);
    }
    /* Double size without anti-aliasing: every source pixel becomes a 2 x 2 block. */
    lv_canvas_fill_bg(c_, LV_COLOR_WHITE, LV_OPA_COVER);
    // LV_IMG_ZOOM_NONE is 256, so 512 doubles the size. The result covers (20, 10) to (27, 13).
    // Its pixel at x = 5, y = 3 comes from source column 2, row 1, which is element 6.
    lv_canvas_transform(c_, &img, 0, 512, 20, 10, 0, 0, false);
    for (lv_coord_t y = 0; y < 4; y++)
        for (lv_coord_t x = 0; x < 8; x++)
            EXPECT_EQ(at((lv_coord_t)(20 + x), (lv_coord_t)(10 + y)), src[(size_t)(y / 2) * 4 + x / 2].full) << x << "," << y;
    EXPECT_EQ(at(28, 10), LV_COLOR_WHITE.full);
    EXPECT_EQ(at(20, 14), LV_COLOR_WHITE.full);
    /* Half a turn around the centre keeps the image in place, upside down. */
    lv_canvas_fill_bg(c_, LV_COLOR_WHITE, LV_OPA_COVER);
    // The pivot (2, 1) is the middle of the 4 x 2 image, so source (i, j) lands on (3 - i, 1 - j):
    // the last pixel moves to (0, 0) and the first to (3, 1).
    lv_canvas_transform(c_, &img, -1800, LV_IMG_ZOOM_NONE, 0, 0, 2, 1, true);
    EXPECT_EQ(at(0, 0), src[7].full);
    EXPECT_EQ(at(3, 1), src[0].full);
    /* The canvas's own buffer is refused as a source. */
    before = buf_px_;
    lv_canvas_transform(c_, lv_canvas_get_img(c_), 450, LV_IMG_ZOOM_NONE, 0, 0, 0, 0, true);
    EXPECT_EQ(at(0, 0), before[0].full);
}

TEST_F(LvTest, CanvasTransformGivesAnAlphaCanvasTheImagesOpacity)
{
    // Zeroed bytes mean opacity 0 everywhere, so a pixel that becomes opaque must have been
    // written by a transform.
    std::vector<uint8_t> buf(LV_CANVAS_BUF_SIZE_TRUE_COLOR_ALPHA(8, 8), 0);
    lv_obj_t *c = lv_canvas_create(lv_scr_act(), nullptr);
    lv_canvas_set_buffer(c, buf.data(), 8, 8, LV_IMG_CF_TRUE_COLOR_ALPHA);
    std::vector<lv_color_t> src = pattern_px();
    lv_img_dsc_t img = image_of(src, 4, 2);
    // Without turn or zoom the image is just shifted by (1, 1) and covers columns 1 to 4. The
    // source has no alpha of its own, so its pixels arrive fully opaque, while (0, 0) and (5, 1)
    // lie outside and stay clear.
    lv_canvas_transform(c, &img, 0, LV_IMG_ZOOM_NONE, 1, 1, 0, 0, false);
    lv_img_dsc_t *d = lv_canvas_get_img(c);
    EXPECT_EQ(lv_img_buf_get_px_alpha(d, 1, 1), LV_OPA_COVER);
    EXPECT_EQ(lv_img_buf_get_px_color(d, 1, 1, LV_COLOR_BLACK).full, src[0].full);
    EXPECT_EQ(lv_img_buf_get_px_alpha(d, 0, 0), LV_OPA_TRANSP);
    EXPECT_EQ(lv_img_buf_get_px_alpha(d, 5, 1), LV_OPA_TRANSP);
    /* An indexed source: the palette gives colour and opacity (entry 0 clear, 1 opaque red). */
    const uint8_t indexed[LV_IMG_BUF_SIZE_INDEXED_1BIT(8, 1)] = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xA0, 0};
    lv_img_dsc_t ix{};
    ix.header.cf = LV_IMG_CF_INDEXED_1BIT;
    ix.header.w = 8;
    ix.header.h = 1;
    ix.data_size = sizeof(indexed);
    ix.data = indexed;
    // Row 5 lies clear of the first image, and the refused transform below uses row 6 for the same
    // reason: each result is read from pixels nothing else has touched.
    lv_canvas_transform(c, &ix, 0, LV_IMG_ZOOM_NONE, 0, 5, 0, 0, false);
    EXPECT_EQ(lv_img_buf_get_px_alpha(d, 0, 5), LV_OPA_COVER);
    EXPECT_EQ(lv_img_buf_get_px_color(d, 0, 5, LV_COLOR_BLACK).full, LV_COLOR_RED.full);
    EXPECT_EQ(lv_img_buf_get_px_alpha(d, 1, 5), LV_OPA_TRANSP);
    EXPECT_EQ(lv_img_buf_get_px_alpha(d, 2, 5), LV_OPA_COVER);
    /* A source claiming more pixels than its data holds is refused. */
    ix.data_size = 4;
    lv_canvas_transform(c, &ix, 0, LV_IMG_ZOOM_NONE, 0, 6, 0, 0, false);
    EXPECT_EQ(lv_img_buf_get_px_alpha(d, 0, 6), LV_OPA_TRANSP);
}

TEST_F(LvCanvas, BlurSpreadsWithinTheArea)
{
    lv_canvas_fill_bg(c_, LV_COLOR_BLACK, LV_OPA_COVER);
    lv_canvas_set_px(c_, 10, 5, LV_COLOR_WHITE);
    lv_canvas_set_px(c_, 10, 20, LV_COLOR_WHITE);
    // Area bounds are inclusive: this is the full width of rows 0 to 9. It takes in the white
    // pixel in row 5 and leaves out the one in row 20.
    lv_area_t a = {0, 0, kW - 1, 9};
    lv_canvas_blur_hor(c_, &a, 5);
    /* A window of 5: the white pixel becomes five pixels of a fifth of it. */
    for (lv_coord_t x = 8; x <= 12; x++) {
        lv_color_t c = lv_canvas_get_px(c_, x, 5);
        // Red has 5 bits and green 6, so full white is 31 and 63, and a fifth is about 6 and 12.
        // The tolerance of 1 leaves room for rounding.
        EXPECT_NEAR(c.ch.red, 31 / 5, 1) << x;
        EXPECT_NEAR(c.ch.green, 63 / 5, 1) << x;
    }
    EXPECT_EQ(at(7, 5), 0x0000);
    EXPECT_EQ(at(13, 5), 0x0000);
    EXPECT_EQ(at(10, 20), 0xFFFF) << "outside the area nothing moves";
    EXPECT_EQ(at(0, 0), 0x0000) << "an even area stays even, also at its edges";
    // A null area means the whole canvas. With a window of 3 the pixel at (10, 20) spreads to rows
    // 19 to 21 of its own column, and a vertical blur must not touch column 9.
    lv_canvas_blur_ver(c_, nullptr, 3);
    EXPECT_NE(at(10, 19), 0x0000);
    EXPECT_NE(at(10, 21), 0x0000);
    EXPECT_EQ(at(10, 18), 0x0000);
    EXPECT_EQ(at(9, 20), 0x0000);
    lv_canvas_blur_hor(c_, nullptr, 0); /* nothing to do */
}

TEST_F(LvTest, AlphaCanvasesTakeDrawingWithItsOpacity)
{
    std::vector<uint8_t> buf(LV_CANVAS_BUF_SIZE_TRUE_COLOR_ALPHA(20, 10), 0);
    lv_obj_t *c = lv_canvas_create(lv_scr_act(), nullptr);
    lv_canvas_set_buffer(c, buf.data(), 20, 10, LV_IMG_CF_TRUE_COLOR_ALPHA);
    lv_img_dsc_t *d = lv_canvas_get_img(c);
    lv_draw_rect_dsc_t rd;
    lv_draw_rect_dsc_init(&rd);
    rd.bg_color = LV_COLOR_BLUE;
    lv_canvas_draw_rect(c, 2, 2, 5, 5, &rd);
    // From here on the descriptor draws at half opacity. The setting also carries over to the
    // one-pixel rectangle further down.
    rd.bg_opa = LV_OPA_50;
    rd.bg_color = LV_COLOR_RED;
    lv_canvas_draw_rect(c, 10, 2, 5, 5, &rd);
    EXPECT_EQ(lv_img_buf_get_px_alpha(d, 3, 3), LV_OPA_COVER);
    EXPECT_EQ(lv_img_buf_get_px_color(d, 3, 3, LV_COLOR_BLACK).full, LV_COLOR_BLUE.full);
    EXPECT_EQ(lv_img_buf_get_px_alpha(d, 0, 0), LV_OPA_TRANSP) << "untouched pixels stay clear";
    EXPECT_NEAR(lv_img_buf_get_px_alpha(d, 11, 3), LV_OPA_50, 1);
    EXPECT_EQ(lv_img_buf_get_px_color(d, 11, 3, LV_COLOR_BLACK).full, LV_COLOR_RED.full)
        << "on a clear pixel the colour is kept whole, the opacity carries the half";
    /* Half red over opaque blue: opaque, mixed. */
    rd.bg_color = LV_COLOR_RED;
    // Pixel (4, 4) lies inside the opaque blue rectangle, which covers 2 to 6 in both directions.
    lv_canvas_draw_rect(c, 4, 4, 1, 1, &rd);
    EXPECT_EQ(lv_img_buf_get_px_alpha(d, 4, 4), LV_OPA_COVER);
    lv_color_t mixed = lv_img_buf_get_px_color(d, 4, 4, LV_COLOR_BLACK);
    // The channels go up to 31, so an even mix gives about 15 each. Above 10 for both shows that
    // neither colour replaced the other.
    EXPECT_GT(mixed.ch.red, 10);
    EXPECT_GT(mixed.ch.blue, 10);
}

namespace {

// Kept at file scope because the driver callback is a plain function that has nowhere else to
// count. The test resets it before use.
int set_px_calls = 0;
// Writes one pixel into the draw buffer. The coordinates are relative to the buffer, whose rows
// are buf_w pixels long. A nearly or fully opaque colour replaces the old pixel, and anything less
// is mixed with what is already there, so the drawing order matters.
void set_px_plain(lv_disp_drv_t *, uint8_t *buf, lv_coord_t buf_w, lv_coord_t x, lv_coord_t y, lv_color_t c,
                  lv_opa_t opa)
{
    set_px_calls++;
    auto *px = reinterpret_cast<lv_color_t *>(buf) + (size_t)y * buf_w + x;
    *px = opa >= LV_OPA_MAX ? c : lv_color_mix(c, *px, opa);
}

} // namespace

TEST_F(LvTest, DisplaysWithASetPxCallbackGetEveryPixelThroughIt)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(o, 10, 10);
    lv_obj_set_size(o, 20, 20);
    lv_obj_set_style_local_bg_color(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_RED);
    lv_obj_set_style_local_bg_opa(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    disp_->driver.set_px_cb = set_px_plain;
    set_px_calls = 0;
    // Invalidating the whole screen makes the next refresh redraw every pixel, not just the area
    // of the new box.
    lv_obj_invalidate(lv_scr_act());
    refresh();
    // The count may exceed the screen size, because pixels under the box can be written twice:
    // once for the background and once for the box.
    EXPECT_GE(set_px_calls, kHor * kVer) << "the screen and the box";
    EXPECT_EQ(px(15, 15), LV_COLOR_RED.full);
    EXPECT_EQ(px(5, 5), 0xFFFF);
    // Removed again so that the base class's TearDown runs with the driver as it was.
    disp_->driver.set_px_cb = nullptr;
}
