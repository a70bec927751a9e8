// Canvases: pixels, fills, rectangles and text drawn into the buffer, and what the screen shows.
#include <vector>

#include "board/board.h"
#include "lv_test_env.h"

namespace {
constexpr lv_coord_t kW = 40, kH = 30;
}

class LvCanvas : public LvTest {
protected:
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
        lv_img_set_src(c_, &dsc_);
        lv_obj_set_pos(c_, 10, 10);
    }
    void TearDown() override
    {
        LvTest::TearDown();
        board_handle_unregister(buf_px_.data());
    }
    rom_img_dsc_t dsc_{};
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
    for (const Row r : {Row{3, 4, LV_COLOR_RED.full}, Row{0, 0, LV_COLOR_BLUE.full}, Row{kW - 1, kH - 1, LV_COLOR_BLUE.full}})
        EXPECT_EQ(lv_canvas_get_px(c_, r.x, r.y).full, r.color) << r.x << "," << r.y;
    /* Outside the buffer nothing is written. */
    for (const lv_point_t p : {lv_point_t{-1, 0}, lv_point_t{kW, 0}, lv_point_t{0, kH}, lv_point_t{0, -1}})
        lv_canvas_set_px(c_, p.x, p.y, LV_COLOR_GREEN);
    for (lv_coord_t y = 0; y < kH; y++)
        for (lv_coord_t x = 0; x < kW; x++)
            ASSERT_NE(at(x, y), LV_COLOR_GREEN.full) << x << "," << y;
    /* Copying a block: inside it lands, partly outside it is refused. */
    std::vector<lv_color_t> block(4, LV_COLOR_GREEN);
    lv_canvas_copy_buf(c_, block.data(), 5, 5, 2, 2);
    EXPECT_EQ(at(6, 6), LV_COLOR_GREEN.full);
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
    lv_canvas_draw_rect(c_, 5, 6, 10, 8, &rd);
    EXPECT_EQ(at(5, 6), LV_COLOR_RED.full);
    EXPECT_EQ(at(14, 13), LV_COLOR_RED.full);
    EXPECT_EQ(at(15, 13), LV_COLOR_WHITE.full);
    EXPECT_EQ(at(14, 14), LV_COLOR_WHITE.full);
    EXPECT_EQ(at(4, 6), LV_COLOR_WHITE.full);
    /* A rectangle reaching beyond the buffer is clipped to it. */
    lv_canvas_draw_rect(c_, 30, 20, 50, 50, &rd);
    EXPECT_EQ(at(kW - 1, kH - 1), LV_COLOR_RED.full);
    /* Text in the box font: a letter is a filled box in the text colour. */
    lv_draw_label_dsc_t ld;
    lv_draw_label_dsc_init(&ld);
    ld.color = LV_COLOR_BLACK;
    ld.font = &lv_font_box_16;
    lv_canvas_draw_text(c_, 0, 16, kW, &ld, "A", LV_LABEL_ALIGN_LEFT);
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
