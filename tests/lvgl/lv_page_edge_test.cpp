// The page's edge flash: a scrollable pushed back from beyond an edge flashes that edge in the
// EDGE_FLASH part's style, grows, waits, fades and ends; only when enabled, one at a time.
#include "lv_test_env.h"

namespace {

constexpr lv_coord_t kX = 50, kY = 40, kSide = 100;

lv_obj_t *tall_page()
{
    lv_obj_t *page = lv_page_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(page, kX, kY);
    lv_obj_set_size(page, kSide, kSide);
    lv_obj_set_style_local_pad_all(page, LV_PAGE_PART_BG, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_bg_color(page, LV_PAGE_PART_EDGE_FLASH, LV_STATE_DEFAULT, LV_COLOR_RED);
    lv_obj_set_style_local_bg_opa(page, LV_PAGE_PART_EDGE_FLASH, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_t *content = lv_obj_create(page, nullptr);
    lv_obj_set_size(content, kSide, 3 * kSide);
    lv_obj_set_style_local_bg_opa(content, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(content, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    return page;
}

} // namespace

TEST_F(LvTest, PageEdgeFlashGrowsWaitsAndFades)
{
    lv_obj_t *page = tall_page();
    lv_obj_t *scrl = lv_page_get_scrollable(page);
    EXPECT_FALSE(lv_page_get_edge_flash(page)) << "off by default";
    lv_obj_set_y(scrl, 30);
    EXPECT_EQ(lv_obj_get_y(scrl), 0) << "pushed back to the top";
    run_ms(LV_PAGE_DEF_ANIM_TIME);
    refresh();
    EXPECT_NE(px(kX + kSide / 2, kY + 2), LV_COLOR_RED.full) << "disabled: no flash";

    lv_page_set_edge_flash(page, true);
    lv_obj_set_y(scrl, 30);
    run_ms(LV_PAGE_DEF_ANIM_TIME + 100);
    refresh();
    EXPECT_EQ(px(kX + kSide / 2, kY + 2), LV_COLOR_RED.full) << "the top edge flashes";
    EXPECT_NE(px(kX + kSide / 2, kY + kSide - 3), LV_COLOR_RED.full) << "only the top";
    EXPECT_NE(px(kX + kSide / 2, kY + LV_DPI / 4 + 4), LV_COLOR_RED.full) << "no deeper than the flash size";
    EXPECT_NE(px(kX + kSide / 2, kY - 2), LV_COLOR_RED.full) << "drawn inside the page only";
    /* A second push while it runs starts nothing new. */
    lv_obj_set_y(scrl, -3 * kSide);
    run_ms(300 + LV_PAGE_DEF_ANIM_TIME + 200);
    refresh();
    for (lv_coord_t y = 0; y < kSide; y++)
        ASSERT_NE(px(kX + kSide / 2, (lv_coord_t)(kY + y)), LV_COLOR_RED.full) << "faded out, row " << y;
    /* Then the bottom edge can flash. */
    lv_obj_set_y(scrl, -3 * kSide);
    run_ms(LV_PAGE_DEF_ANIM_TIME + 100);
    refresh();
    EXPECT_EQ(px(kX + kSide / 2, kY + kSide - 3), LV_COLOR_RED.full);
    lv_obj_del(page);
    run_ms(LV_PAGE_DEF_ANIM_TIME); /* its animation went with it */
}
