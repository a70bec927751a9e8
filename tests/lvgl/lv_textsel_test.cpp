// Text selection: off in the panel's configuration (the calls change nothing); built into a
// second copy of the library with it on, where the pointer sweeps a selection in a text area
// and labels draw the selected letters in the selection colours.
#include "lv_test_env.h"

namespace {

/* Screen point inside letter id of a text area's label. */
lv_point_t letter_point(lv_obj_t *ta, uint32_t id)
{
    lv_obj_t *label = lv_textarea_get_label(ta);
    lv_point_t p;
    lv_label_get_letter_pos(label, id, &p);
    // Adds the label's screen coordinates to the label-relative position, and a small offset to
    // get off the letter's edge.
    return {(lv_coord_t)(label->coords.x1 + p.x + 1), (lv_coord_t)(label->coords.y1 + p.y + 2)};
}

// Presses on one letter, moves to another and releases there. With from equal to to it is a plain
// click. After keep_pressed the caller has to release the pointer itself, or it stays down for the
// next sweep.
void sweep(LvTest *t, lv_obj_t *ta, uint32_t from, uint32_t to, bool keep_pressed = false)
{
    lv_point_t a = letter_point(ta, from), b = letter_point(ta, to);
    t->press(a.x, a.y);
    t->run_ms(LV_INDEV_DEF_READ_PERIOD);
    // Moves the pointer while it is held down; the time run afterwards lets the input device read
    // the new place.
    t->point_ = b;
    t->run_ms(2 * LV_INDEV_DEF_READ_PERIOD);
    if (!keep_pressed) {
        t->release();
        t->run_ms(LV_INDEV_DEF_READ_PERIOD);
    }
}

lv_obj_t *text_area(const char *txt)
{
    lv_obj_t *ta = lv_textarea_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(ta, 10, 10);
    lv_obj_set_size(ta, 280, 80);
    lv_textarea_set_text(ta, txt);
    return ta;
}

} // namespace

#if LV_LABEL_TEXT_SEL

// Each sweep starts from what the one before left, so the order counts: the click on letter 4, for
// example, needs the selection from 3 to 8 to have something to drop.
TEST_F(LvTest, TextAreaSelectsWhatThePointerSweeps)
{
    lv_obj_t *ta = text_area("hello world");
    lv_obj_t *label = lv_textarea_get_label(ta);
    EXPECT_FALSE(lv_textarea_get_text_sel_en(ta)) << "off until asked for";
    sweep(this, ta, 1, 5);
    EXPECT_FALSE(lv_textarea_text_is_selected(ta));
    lv_textarea_set_text_sel(ta, true);
    EXPECT_TRUE(lv_textarea_get_text_sel_en(ta));
    /* While the pointer sweeps, the page does not scroll and the range follows it. */
    sweep(this, ta, 1, 5, true);
    EXPECT_FALSE(lv_obj_get_drag(lv_page_get_scrollable(ta)));
    EXPECT_TRUE(lv_textarea_text_is_selected(ta));
    // The end is the first letter no longer selected: 1 to 5 covers "ello", letters 1 to 4.
    EXPECT_EQ(lv_label_get_text_sel_start(label), 1u);
    EXPECT_EQ(lv_label_get_text_sel_end(label), 5u);
    EXPECT_EQ(lv_textarea_get_cursor_pos(ta), 5u) << "the cursor goes along";
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(lv_obj_get_drag(lv_page_get_scrollable(ta))) << "dragging scrolls again after the release";
    EXPECT_EQ(lv_label_get_text_sel_end(label), 5u) << "the selection stays after the release";
    /* Sweeping backwards selects the same way round. */
    sweep(this, ta, 8, 3);
    EXPECT_EQ(lv_label_get_text_sel_start(label), 3u);
    EXPECT_EQ(lv_label_get_text_sel_end(label), 8u);
    /* A press without a sweep drops the selection. */
    sweep(this, ta, 4, 4);
    EXPECT_FALSE(lv_textarea_text_is_selected(ta));
    sweep(this, ta, 0, 2);
    lv_textarea_clear_selection(ta);
    EXPECT_FALSE(lv_textarea_text_is_selected(ta));
    // No selection has a marker value of its own, because 0 is a valid start, as in the sweep just
    // before.
    EXPECT_EQ(lv_label_get_text_sel_start(label), (uint32_t)LV_DRAW_LABEL_NO_TXT_SEL);
    // Selects again, so that switching off has something to clear.
    sweep(this, ta, 0, 2);
    lv_textarea_set_text_sel(ta, false);
    EXPECT_FALSE(lv_textarea_text_is_selected(ta)) << "switching selection off clears it";
}

TEST_F(LvTest, SelectedLettersUseTheSelectionColours)
{
    lv_obj_t *l = lv_label_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(l, 20, 20);
    lv_obj_set_style_local_text_font(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, &lv_font_box_16);
    lv_obj_set_style_local_text_color(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    lv_obj_set_style_local_text_sel_color(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_GREEN);
    lv_obj_set_style_local_text_sel_bg_color(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_RED);
    lv_label_set_text(l, "ab\ncd");
    /* Letters count from the start of the text, the line break included: 1 = 'b', 3 = 'c'. */
    lv_label_set_text_sel_start(l, 4);
    // The range is given backwards, 4 to 1, and must still work as 1 to 4 with the upper end left
    // out: 'b', the break and 'c' are selected, 'd' is not.
    lv_label_set_text_sel_end(l, 1);
    refresh();
    struct Cell {
        uint32_t id;
        bool selected;
    };
    // Takes the letters on both sides of each border of the range. Letter 2 is left out, being the
    // line break, which has no shape to draw.
    for (const Cell c : {Cell{0, false}, Cell{1, true}, Cell{3, true}, Cell{4, false}}) {
        lv_point_t p;
        lv_label_get_letter_pos(l, c.id, &p);
        // Pixels of the letter's cell that match a colour exactly; mixed shades count for none of
        // the three.
        int red = 0, green = 0, black = 0;
        for (lv_coord_t y = 0; y < lv_font_box_16.line_height; y++) {
            for (lv_coord_t x = 0; x < lv_font_box_adv(16); x++) {
                uint16_t v = px((lv_coord_t)(l->coords.x1 + p.x + x), (lv_coord_t)(l->coords.y1 + p.y + y));
                red += v == LV_COLOR_RED.full;
                green += v == LV_COLOR_GREEN.full;
                black += v == LV_COLOR_BLACK.full;
            }
        }
        // A selected cell shows the selection background and letter colour and no trace of the
        // normal black; an unselected one is the reverse.
        if (c.selected) {
            EXPECT_GT(red, 0) << c.id;
            EXPECT_GT(green, 0) << c.id;
            EXPECT_EQ(black, 0) << c.id;
        } else {
            EXPECT_EQ(red + green, 0) << c.id;
            EXPECT_GT(black, 0) << c.id;
        }
    }
}

#else

// The same calls as in the other configuration still compile and run here, but the getters must
// report that nothing was switched on or selected.
TEST_F(LvTest, TextSelectionIsOffInThisConfiguration)
{
    lv_obj_t *ta = text_area("hello world");
    lv_obj_t *label = lv_textarea_get_label(ta);
    lv_textarea_set_text_sel(ta, true);
    EXPECT_FALSE(lv_textarea_get_text_sel_en(ta));
    sweep(this, ta, 1, 5);
    EXPECT_FALSE(lv_textarea_text_is_selected(ta));
    EXPECT_EQ(lv_textarea_get_cursor_pos(ta), 5u) << "the click still places the cursor";
    EXPECT_TRUE(lv_obj_get_drag(lv_page_get_scrollable(ta)));
    // Sets the range on the label directly, without the text area, and both ends must still read
    // as the no-selection marker.
    lv_label_set_text_sel_start(label, 1);
    lv_label_set_text_sel_end(label, 3);
    EXPECT_EQ(lv_label_get_text_sel_start(label), (uint32_t)LV_DRAW_LABEL_NO_TXT_SEL);
    EXPECT_EQ(lv_label_get_text_sel_end(label), (uint32_t)LV_DRAW_LABEL_NO_TXT_SEL);
}

#endif
