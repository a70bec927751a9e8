// Containers (layouts, fit), labels (long modes, alignment), pages (scrolling, glue).
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

// Checks where containers, labels and pages put things, how they react to changed children, text
// or input, and whether they return their memory. The layout and page tests build a small tree and
// compare coordinates worked out from sizes and paddings; sized and pads set those up, with the
// fixture's theme adding none. Scrolling and dragging need simulated time to pass before positions
// are read. The memory tests note the pool's free size, create and delete objects, and expect the
// same size again.
lv_obj_t *sized(lv_obj_t *parent, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t *o = lv_obj_create(parent, nullptr);
    lv_obj_set_size(o, w, h);
    return o;
}

// The first number is the padding along the four sides, the second the gap between neighbouring
// children.
void pads(lv_obj_t *o, lv_coord_t all, lv_coord_t inner)
{
    lv_obj_set_style_local_pad_all(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, all);
    lv_obj_set_style_local_pad_inner(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, inner);
}

} // namespace

TEST_F(LvTest, ContainerLayoutsPlaceChildrenOldestFirst)
{
    lv_obj_t *c = lv_cont_create(lv_scr_act(), nullptr);
    lv_obj_set_size(c, 200, 100);
    pads(c, 5, 3);
    lv_obj_t *a = sized(c, 20, 10);
    lv_obj_t *b = sized(c, 30, 20);
    struct Row {
        lv_layout_t layout;
        lv_coord_t ax, ay, bx, by;
    };
    // The parent is 200 by 100 with padding 5 and gap 3; a is 20 by 10, b is 30 by 20. In a row b
    // starts at 5 + 20 + 3 = 28, in a column at 5 + 10 + 3 = 18. The centre layout treats both as
    // a block 33 high: 50 - 16 = 34 for a, and 34 + 10 + 3 = 47 for b.
    const Row rows[] = {
        {LV_LAYOUT_COLUMN_LEFT, 5, 5, 5, 18},
        {LV_LAYOUT_COLUMN_MID, 90, 5, 85, 18},
        {LV_LAYOUT_COLUMN_RIGHT, 175, 5, 165, 18},
        {LV_LAYOUT_ROW_TOP, 5, 5, 28, 5},
        {LV_LAYOUT_ROW_MID, 5, 45, 28, 40},
        {LV_LAYOUT_ROW_BOTTOM, 5, 85, 28, 75},
        {LV_LAYOUT_CENTER, 90, 34, 85, 47},
        {LV_LAYOUT_GRID, 5, 5, 28, 5},
    };
    for (const Row &r : rows) {
        // Changing the layout moves the children at once, so no refresh is needed before reading
        // the positions.
        lv_cont_set_layout(c, r.layout);
        EXPECT_EQ(lv_obj_get_x(a), r.ax) << (int)r.layout;
        EXPECT_EQ(lv_obj_get_y(a), r.ay) << (int)r.layout;
        EXPECT_EQ(lv_obj_get_x(b), r.bx) << (int)r.layout;
        EXPECT_EQ(lv_obj_get_y(b), r.by) << (int)r.layout;
    }
    /* New, hidden and protected children. */
    lv_cont_set_layout(c, LV_LAYOUT_ROW_TOP);
    // The new child is placed after a and b without the layout being set again.
    lv_obj_t *d = sized(c, 10, 10);
    EXPECT_EQ(lv_obj_get_x(d), 5 + 20 + 3 + 30 + 3);
    // A hidden child takes no room, and its gap goes too.
    lv_obj_set_hidden(b, true);
    EXPECT_EQ(lv_obj_get_x(d), 5 + 20 + 3);
    // The layout leaves a child with this protection alone, so d keeps its own position when
    // showing b lays out the row again.
    lv_obj_add_protect(d, LV_PROTECT_POS);
    lv_obj_set_pos(d, 150, 50);
    lv_obj_set_hidden(b, false);
    EXPECT_EQ(lv_obj_get_x(d), 150);
    /* Pretty: rows wrap and share the spare width. */
    lv_obj_t *p = lv_cont_create(lv_scr_act(), nullptr);
    lv_obj_set_size(p, 100, 100);
    pads(p, 0, 10);
    lv_obj_t *items[3];
    for (auto &it : items)
        it = sized(p, 40, 10);
    // Two items and a gap need 90 of the 100 pixels, so the third wraps. The two in the first row
    // are pushed to its ends, the second to 100 - 40 = 60; the next row starts at 10 + 10 = 20,
    // where the lone item sits at (100 - 40) / 2 = 30.
    lv_cont_set_layout(p, LV_LAYOUT_PRETTY_TOP);
    EXPECT_EQ(lv_obj_get_x(items[0]), 0);
    EXPECT_EQ(lv_obj_get_x(items[1]), 60);
    EXPECT_EQ(lv_obj_get_y(items[2]), 20);
    EXPECT_EQ(lv_obj_get_x(items[2]), 30) << "a lone item is centred";
}

TEST_F(LvTest, CentringLayoutsRoundTheirHalves)
{
    /* The centre layout halves the parent and the child each on its own: when the two sizes
     * differ in parity the child sits one pixel further right (down) than half the difference.
     * A column halves the difference itself, rounding toward zero, also when the child is the
     * wider one. */
    lv_obj_t *c = lv_cont_create(lv_scr_act(), nullptr);
    pads(c, 0, 0);
    lv_obj_t *a = sized(c, 10, 10);
    struct Row {
        lv_layout_t layout;
        lv_coord_t w, h, cw, ch; /* parent and child sizes */
        lv_coord_t x, y;
    };
    // For sizes 200 and 21 the column gives 179 / 2 = 89, while the centre layout gives 100 - 10 =
    // 90. For 81 and 130 the column gives -49 / 2 = -24, where rounding down would give -25.
    const Row rows[] = {
        {LV_LAYOUT_COLUMN_MID, 200, 100, 21, 10, 89, 0},
        {LV_LAYOUT_COLUMN_MID, 201, 100, 20, 10, 90, 0},
        {LV_LAYOUT_COLUMN_MID, 201, 100, 21, 10, 90, 0},
        {LV_LAYOUT_COLUMN_MID, 81, 100, 130, 10, -24, 0},
        {LV_LAYOUT_COLUMN_MID, 80, 100, 131, 10, -25, 0},
        {LV_LAYOUT_CENTER, 200, 100, 21, 21, 90, 40},
        {LV_LAYOUT_CENTER, 201, 101, 20, 20, 90, 40},
    };
    for (const Row &r : rows) {
        lv_obj_set_size(c, r.w, r.h);
        lv_obj_set_size(a, r.cw, r.ch);
        // The resizes above may already lay out with the previous row's layout; this comes last so
        // that the positions belong to this row.
        lv_cont_set_layout(c, r.layout);
        EXPECT_EQ(lv_obj_get_x(a), r.x) << (int)r.layout << " " << r.w << "/" << r.cw;
        EXPECT_EQ(lv_obj_get_y(a), r.y) << (int)r.layout << " " << r.h << "/" << r.ch;
    }
}

/* A tight column grows around buttons wider than itself as LVGL 7 grows it: each new child is
 * centred in the column as it was, and the column then wraps its children. */
TEST_F(LvTest, TightColumnGrowsAroundWiderButtons)
{
    struct Row {
        const char *what;
        bool size_first; /* the button's size before its label is made */
        lv_coord_t cont_x, cont_w, b1_x, b2_x, l1_x, l2_x; /* x on the screen */
    };
    // The column ends up exactly as wide as the 160 pixel button, both starting at -39. The 100
    // pixel button is centred in it at -39 + 30 = -9. Both buttons have their middle at x 41, so
    // the equally long labels share the same x of 1. Both ways of building must end the same.
    const Row rows[] = {
        {"sized, then labelled", true, -39, 160, -9, -39, 1, 1},
        {"labelled, then sized", false, -39, 160, -9, -39, 1, 1},
    };
    for (const Row &r : rows) {
        // Removes the previous row's column, so each case starts on an empty screen.
        lv_obj_clean(lv_scr_act());
        lv_obj_t *cont = lv_cont_create(lv_scr_act(), nullptr);
        lv_cont_set_layout(cont, LV_LAYOUT_COLUMN_MID);
        lv_cont_set_fit(cont, LV_FIT_TIGHT);
        lv_obj_t *btn[2], *label[2];
        // The second button is wider than the first, so the column has to grow again after it has
        // already wrapped one child.
        const lv_coord_t widths[2] = {100, 160};
        for (int i = 0; i < 2; i++) {
            btn[i] = lv_btn_create(cont, nullptr);
            if (r.size_first)
                lv_obj_set_size(btn[i], widths[i], 50);
            label[i] = lv_label_create(btn[i], nullptr);
            lv_label_set_text(label[i], i ? "Button 2" : "Button 1");
            if (!r.size_first)
                lv_obj_set_size(btn[i], widths[i], 50);
        }
        EXPECT_EQ(cont->coords.x1, r.cont_x) << r.what;
        EXPECT_EQ(lv_obj_get_width(cont), r.cont_w) << r.what;
        EXPECT_EQ(btn[0]->coords.x1, r.b1_x) << r.what;
        EXPECT_EQ(btn[1]->coords.x1, r.b2_x) << r.what;
        EXPECT_EQ(label[0]->coords.x1, r.l1_x) << r.what;
        EXPECT_EQ(label[1]->coords.x1, r.l2_x) << r.what;
    }
}

TEST_F(LvTest, ContainerFitTightParentAndMax)
{
    lv_obj_t *par = lv_cont_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(par, 10, 10);
    lv_obj_set_size(par, 200, 150);
    pads(par, 4, 0);
    lv_obj_t *c = lv_cont_create(par, nullptr);
    pads(c, 3, 0);
    lv_obj_t *ch = sized(c, 30, 20);
    lv_obj_set_pos(ch, 10, 10);
    // A tight container moves its edges to the child rather than the child to its edges: the width
    // becomes 30 + 2 * 3 = 36 and the height 20 + 2 * 3 = 26, whatever position the child had.
    lv_cont_set_fit(c, LV_FIT_TIGHT);
    EXPECT_EQ(lv_obj_get_width(c), 36);
    EXPECT_EQ(lv_obj_get_height(c), 26);
    EXPECT_EQ(ch->coords.x1 - c->coords.x1, 3);
    lv_obj_set_width(ch, 50);
    EXPECT_EQ(lv_obj_get_width(c), 56) << "follows its child";
    lv_obj_set_style_local_margin_right(ch, 0, LV_STATE_DEFAULT, 4);
    EXPECT_EQ(lv_obj_get_width(c), 60) << "margins count";
    // Horizontally the container now fills its parent inside the parent's padding of 4; vertically
    // it no longer adjusts itself.
    lv_cont_set_fit2(c, LV_FIT_PARENT, LV_FIT_NONE);
    EXPECT_EQ(c->coords.x1, par->coords.x1 + 4);
    EXPECT_EQ(lv_obj_get_width(c), 200 - 8);
    lv_obj_set_width(par, 300);
    EXPECT_EQ(lv_obj_get_width(c), 300 - 8) << "follows its parent";
    // With this fit each edge goes to whichever is further out, the parent's inner edge or the
    // edge needed to wrap the children.
    lv_cont_set_fit2(c, LV_FIT_MAX, LV_FIT_MAX);
    // Below the parent, which is only 150 high. The x of 0 also puts the child on the container's
    // left edge, so wrapping it with padding 3 moves that edge 3 further left than the parent's
    // padding would.
    lv_obj_set_pos(ch, 0, 200);
    EXPECT_GE(c->coords.y2, ch->coords.y2) << "grows past the parent to hold the child";
    EXPECT_EQ(c->coords.x1, par->coords.x1 + 4 - 3) << "the child plus the container's padding reach further";
    lv_obj_t *btn = lv_btn_create(lv_scr_act(), nullptr);
    EXPECT_EQ(lv_btn_get_layout(btn), LV_LAYOUT_CENTER);
    lv_btn_set_fit(btn, LV_FIT_TIGHT);
    lv_obj_t *bl = lv_label_create(btn, nullptr);
    // Equal widths, because the button has no padding of its own under the fixture's theme.
    EXPECT_EQ(lv_obj_get_width(btn), lv_obj_get_width(bl));
}

TEST_F(LvTest, LabelLongModes)
{
    lv_obj_t *l = lv_label_create(lv_scr_act(), nullptr);
    EXPECT_STREQ(lv_label_get_text(l), "Text");
    EXPECT_FALSE(lv_obj_get_click(l));
    EXPECT_EQ(lv_label_get_long_mode(l), LV_LABEL_LONG_EXPAND);
    const lv_font_t *f = lv_obj_get_style_text_font(l, 0);
    // The box font gives its letters one common width, so the expected widths below are plain
    // multiples of adv.
    const lv_coord_t adv = (lv_coord_t)lv_font_box_adv(f->line_height);
    lv_label_set_text(l, "abc def ghi");
    EXPECT_EQ(lv_obj_get_width(l), 11 * adv);
    EXPECT_EQ(lv_obj_get_height(l), f->line_height);
    lv_label_set_text(l, "ab\ncd");
    EXPECT_EQ(lv_obj_get_height(l), 2 * f->line_height);
    lv_label_set_text_fmt(l, "%d-%s", 42, "x");
    EXPECT_STREQ(lv_label_get_text(l), "42-x");

    lv_label_set_long_mode(l, LV_LABEL_LONG_BREAK);
    // Four letters wide: each word of three fits with its space but not together with the next
    // word, which makes three lines.
    lv_obj_set_width(l, 4 * adv);
    lv_label_set_text(l, "abc def ghi");
    EXPECT_EQ(lv_obj_get_width(l), 4 * adv);
    EXPECT_EQ(lv_obj_get_height(l), 3 * f->line_height) << "wrapped at the spaces";

    lv_label_set_long_mode(l, LV_LABEL_LONG_DOT);
    // Room for five letters on one line, so two remain once the three dots are in.
    lv_obj_set_size(l, 5 * adv, f->line_height);
    lv_label_set_text(l, "abcdefghijkl");
    EXPECT_STREQ(lv_label_get_text(l), "ab...");
    lv_label_set_long_mode(l, LV_LABEL_LONG_CROP);
    EXPECT_STREQ(lv_label_get_text(l), "abcdefghijkl") << "the dotted characters come back";

    // The 12 letters do not fit into 5, which is what starts the scrolling animation.
    lv_label_set_long_mode(l, LV_LABEL_LONG_SROLL);
    EXPECT_EQ(lv_anim_count_running(), 1);
    EXPECT_EQ(lv_obj_get_width(l), 5 * adv) << "size kept";
    run_ms(200);
    // A negative offset means that the text has moved left inside the label.
    EXPECT_LT(l->ext_attr ? static_cast<lv_label_ext_t *>(l->ext_attr)->offset.x : 0, 0);
    // Leaving the scrolling mode has to remove its animation as well.
    lv_label_set_long_mode(l, LV_LABEL_LONG_CROP);
    EXPECT_EQ(lv_anim_count_running(), 0);

    /* Letter lookup. */
    lv_label_set_long_mode(l, LV_LABEL_LONG_EXPAND);
    lv_label_set_text(l, "abcd\nef");
    lv_point_t p = {(lv_coord_t)(2 * adv + 1), 1};
    // The point lies one pixel into the third letter, which has index 2.
    EXPECT_EQ(lv_label_get_letter_on(l, &p), 2u);
    p = {1, (lv_coord_t)(f->line_height + 1)};
    // The line break counts as a character: "abcd" is 0 to 3, the break is 4, and so "e" is 5.
    EXPECT_EQ(lv_label_get_letter_on(l, &p), 5u);
    lv_label_get_letter_pos(l, 6, &p);
    EXPECT_EQ(p.x, adv);
    EXPECT_EQ(p.y, f->line_height);
    lv_label_ins_text(l, LV_LABEL_POS_LAST, "gh");
    EXPECT_STREQ(lv_label_get_text(l), "abcd\nefgh");
    // Removes five characters from the start, the line break included.
    lv_label_cut_text(l, 0, 5);
    EXPECT_STREQ(lv_label_get_text(l), "efgh");
    static const char fixed[] = "static";
    lv_label_set_text_static(l, fixed);
    // Compares addresses, not contents: the label uses the static text in place, so the array has
    // to live as long as the label shows it.
    EXPECT_EQ(lv_label_get_text(l), fixed);
    EXPECT_EQ(lv_label_get_align(l), LV_LABEL_ALIGN_LEFT) << "auto resolves to left";
}

TEST_F(LvTest, LabelRecolourTakesNoWidth)
{
    lv_obj_t *l = lv_label_create(lv_scr_act(), nullptr);
    const lv_coord_t adv = (lv_coord_t)lv_font_box_adv(lv_obj_get_style_text_font(l, 0)->line_height);
    lv_label_set_recolor(l, true);
    lv_label_set_text(l, "a #ff0000 bc# d");
    // Drawn as "a bc d", six letters: the colour code with the space after it and the closing #
    // take no room.
    EXPECT_EQ(lv_obj_get_width(l), 6 * adv);
    lv_label_set_text(l, "a ## b");
    EXPECT_EQ(lv_obj_get_width(l), 5 * adv) << "a doubled # is one literal #";
}

TEST_F(LvTest, PageHoldsChildrenOnItsScrollableAndScrolls)
{
    lv_obj_t *page = lv_page_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(page, 0, 0);
    lv_obj_set_size(page, 200, 100);
    lv_obj_t *scrl = lv_page_get_scrollable(page);
    ASSERT_NE(scrl, nullptr);
    EXPECT_TRUE(lv_obj_get_drag(scrl));
    EXPECT_EQ(lv_page_get_scrollbar_mode(page), LV_SCROLLBAR_MODE_AUTO);
    // The page has no separate style list for this part; it gives out the list of its scrollable
    // child.
    EXPECT_EQ(lv_obj_get_style_list(page, LV_PAGE_PART_SCROLLABLE), &scrl->style_list);
    lv_obj_t *rows[20];
    for (int i = 0; i < 20; i++) {
        rows[i] = lv_obj_create(page, nullptr);
        lv_obj_set_size(rows[i], 180, 30);
        lv_obj_set_pos(rows[i], 0, (lv_coord_t)(i * 30));
        // The rows were created with the page as parent, but the page moves its new children to
        // its scrollable part.
        EXPECT_EQ(lv_obj_get_parent(rows[i]), scrl);
    }
    EXPECT_EQ(lv_obj_get_height(scrl), 600) << "fit to the rows";
    EXPECT_EQ(lv_obj_get_width(scrl), 200) << "at least the page";
    EXPECT_TRUE(lv_page_on_edge(page, LV_PAGE_EDGE_TOP));
    lv_page_set_anim_time(page, 0);
    // Row 10 begins at y 300, well below the 100 visible pixels, so the page has to scroll to show
    // it whole.
    lv_page_focus(page, rows[10], LV_ANIM_OFF);
    EXPECT_GE(rows[10]->coords.y1, page->coords.y1);
    EXPECT_LE(rows[10]->coords.y2, page->coords.y2);
    // Far more than the content's height, to run into the limit; positive distances move the
    // content down, towards its top edge.
    lv_page_scroll_ver(page, 10000);
    run_ms(LV_DISP_DEF_REFR_PERIOD); /* scrolling by a distance moves with the next animation step */
    EXPECT_EQ(lv_obj_get_y(scrl), 0) << "kept inside: cannot go past the top";
    lv_page_scroll_ver(page, -10000);
    run_ms(LV_DISP_DEF_REFR_PERIOD);
    EXPECT_EQ(scrl->coords.y2, page->coords.y2) << "nor past the bottom";
    EXPECT_TRUE(lv_page_on_edge(page, LV_PAGE_EDGE_BOTTOM));

    /* Dragging a glued row scrolls the page. */
    lv_page_scroll_ver(page, 10000);
    run_ms(LV_DISP_DEF_REFR_PERIOD);
    lv_page_glue_obj(rows[1], true);
    lv_obj_set_click(lv_scr_act(), false);
    // Calling press again without a release moves the held pointer: from 45 to 34 it is still on
    // row 1, then it goes on to 5.
    press(50, 45);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    press(50, 34); /* still on the row: the drag starts here */
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    press(50, 5);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_LT(lv_obj_get_y(scrl), 0);
    release();
    // Lets the movement after release run out; how far it goes is not fixed, only that the content
    // does not pass the top.
    run_ms(30 * LV_INDEV_DEF_READ_PERIOD);
    EXPECT_LE(lv_obj_get_y(scrl), 0);
    // Deletes the rows but not the scrollable part itself, so scrl can still be used in the next
    // check.
    lv_page_clean(page);
    EXPECT_EQ(lv_obj_count_children(scrl), 0);
    refresh(); /* draws with the scroll bar */
}

TEST_F(LvTest, PageForwardsScrollableEventsToThePage)
{
    // A static needs no capture, which lets the lambda below convert to a plain callback pointer.
    // It is reset by hand because it keeps its value if the test is repeated.
    static int clicks;
    clicks = 0;
    lv_obj_t *page = lv_page_create(lv_scr_act(), nullptr);
    lv_obj_set_size(page, 100, 100);
    lv_obj_set_event_cb(page, [](lv_obj_t *, lv_event_t e) {
        if (e == LV_EVENT_CLICKED)
            clicks++;
    });
    // This point is on the scrollable part that covers the page, so the click reaches the page's
    // callback only by being passed on.
    press(50, 50);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(clicks, 1);
}

TEST_F(LvTest, CopiesCarryTheirSettings)
{
    lv_obj_t *b = lv_btn_create(lv_scr_act(), nullptr);
    lv_btn_set_checkable(b, true);
    lv_obj_set_style_local_radius(b, 0, LV_STATE_DEFAULT, 7);
    // The second argument is the object to copy; what was set on b before this call is carried
    // over.
    lv_obj_t *b2 = lv_btn_create(lv_scr_act(), b);
    EXPECT_TRUE(lv_btn_get_checkable(b2));
    EXPECT_EQ(lv_obj_get_style_radius(b2, 0), 7);
    EXPECT_EQ(lv_obj_get_width(b2), lv_obj_get_width(b));
    lv_obj_set_style_local_radius(b, 0, LV_STATE_DEFAULT, 9);
    EXPECT_EQ(lv_obj_get_style_radius(b2, 0), 7) << "the local style is the copy's own";
    lv_obj_t *l = lv_label_create(lv_scr_act(), nullptr);
    lv_label_set_text(l, "copied");
    lv_obj_t *l2 = lv_label_create(lv_scr_act(), l);
    EXPECT_STREQ(lv_label_get_text(l2), "copied");
    // The copy has a text buffer of its own, so changing or deleting one label does not touch the
    // other's text.
    EXPECT_NE(lv_label_get_text(l2), lv_label_get_text(l));
}

namespace {

using Creator = lv_obj_t *(*)(lv_obj_t *, const lv_obj_t *);

// The total of free bytes in the library's own memory pool. Equal totals before and after some
// work mean that as much was given back as was taken.
uint32_t pool_free()
{
    lv_mem_monitor_t m;
    lv_mem_monitor(&m);
    return m.free_size;
}

} // namespace

TEST_F(LvTest, EveryWidgetGivesBackAllItsMemory)
{
    struct Row {
        const char *name;
        Creator create;
    };
    const Row rows[] = {{"obj", lv_obj_create}, {"cont", lv_cont_create}, {"btn", lv_btn_create},
                        {"label", lv_label_create}, {"img", lv_img_create}, {"page", lv_page_create}};
    // Draws once before measuring, so that whatever the first drawing allocates and keeps is
    // already part of the base.
    refresh();
    uint32_t base = pool_free();
    for (const Row &r : rows) {
        lv_obj_t *o = r.create(lv_scr_act(), nullptr);
        ASSERT_NE(o, nullptr) << r.name;
        lv_obj_t *copy = r.create(lv_scr_act(), o);
        ASSERT_NE(copy, nullptr) << r.name;
        // Gives the object more to free than its bare creation does: a local style with two
        // states, and a child that is deleted along with it.
        lv_obj_set_style_local_radius(o, 0, LV_STATE_PRESSED, 3);
        lv_obj_set_style_local_value_str(o, 0, LV_STATE_DEFAULT, "v");
        lv_obj_create(o, nullptr);
        refresh();
        lv_obj_del(copy);
        lv_obj_del(o);
        // Redraws the area left behind before measuring, so that both measurements are taken with
        // nothing waiting to be drawn.
        refresh();
        EXPECT_EQ(pool_free(), base) << r.name;
    }
    lv_obj_t *l = lv_label_create(lv_scr_act(), nullptr);
    // Puts the label through both modes that need extra memory or an animation: first dots in
    // place of cut text, then circular scrolling, which is still running when the label is
    // deleted.
    lv_label_set_long_mode(l, LV_LABEL_LONG_DOT);
    lv_obj_set_size(l, 30, 16);
    lv_label_set_text(l, "a long text with dots at its end");
    lv_label_set_long_mode(l, LV_LABEL_LONG_SROLL_CIRC);
    run_ms(100);
    lv_obj_del(l);
    EXPECT_EQ(lv_anim_count_running(), 0) << "deleting an object stops its animations";
    EXPECT_EQ(pool_free(), base);
}

TEST_F(LvTest, RandomTreeOperationsKeepThePoolConsistent)
{
    refresh();
    uint32_t base = pool_free();
    const Creator creators[] = {lv_obj_create, lv_cont_create, lv_btn_create, lv_label_create, lv_page_create};
    // A fixed seed, so the same build repeats its sequence and the step number in a failure can be
    // reached again.
    uint32_t seed = 12345;
    // Returns 0 to n - 1, so n must not be 0. It uses the upper 16 bits, because the low bits of
    // such a generator repeat after short cycles.
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::vector<lv_obj_t *> objs;
    // Walks up from each listed object: reaching o means that it is o or lies below it and is
    // dropped, reaching the top without meeting o means that it stays. It reads parent links, so
    // it has to run while the tree still exists.
    auto forget_tree = [&](lv_obj_t *o) {
        /* Drop o and its descendants from the list before deleting. */
        std::vector<lv_obj_t *> keep;
        for (lv_obj_t *x : objs) {
            lv_obj_t *p = x;
            while (p && p != o)
                p = lv_obj_get_parent(p);
            if (p == nullptr)
                keep.push_back(x);
        }
        objs.swap(keep);
    };
    for (int step = 0; step < 3000; step++) {
        uint32_t op = rnd(10);
        // Null only while the list is empty, in which case the step creates an object whatever op
        // is.
        lv_obj_t *target = objs.empty() ? nullptr : objs[rnd((uint32_t)objs.size())];
        if (op < 3 || target == nullptr) {
            // Two times out of three the new object goes under the target, otherwise on the
            // screen, so the tree grows both deep and wide.
            lv_obj_t *parent = target && rnd(3) ? target : lv_scr_act();
            lv_obj_t *o = creators[rnd(5)](parent, nullptr);
            if (o)
                objs.push_back(o);
        } else if (op == 3) {
            lv_obj_set_pos(target, (lv_coord_t)rnd(300), (lv_coord_t)rnd(200));
        } else if (op == 4) {
            // Adding 1 keeps both sizes above zero.
            lv_obj_set_size(target, (lv_coord_t)(1 + rnd(150)), (lv_coord_t)(1 + rnd(100)));
        } else if (op == 5) {
            lv_obj_set_style_local_bg_opa(target, 0, LV_STATE_DEFAULT, (lv_opa_t)rnd(256));
            lv_obj_set_style_local_radius(target, 0, (lv_state_t)(rnd(2) ? LV_STATE_PRESSED : 0),
                                          (lv_style_int_t)rnd(20));
        } else if (op == 6) {
            forget_tree(target);
            lv_obj_del(target);
        } else if (op == 7) {
            press((lv_coord_t)rnd(kHor), (lv_coord_t)rnd(kVer));
            run_ms(LV_INDEV_DEF_READ_PERIOD);
            // About half of the presses stay held, so later steps also change or delete objects
            // while the pointer is down.
            if (rnd(2)) {
                release();
                run_ms(LV_INDEV_DEF_READ_PERIOD);
            }
        } else if (op == 8) {
            refresh();
        } else {
            lv_obj_set_hidden(target, rnd(4) == 0);
        }
        // Checked after each step and fatal, so the reported step is the first one after which the
        // pool is damaged.
        ASSERT_EQ(lv_mem_test(), LV_RES_OK) << "step " << step;
    }
    // The last press may still be held; it is ended before the screen is emptied.
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // Deletes the objects still listed in objs, whose pointers must not be used from here on.
    lv_obj_clean(lv_scr_act());
    refresh();
    // Leaves time for remaining animations to finish and free their memory before the final
    // comparison.
    run_ms(2000);
    EXPECT_EQ(pool_free(), base);
}

TEST_F(LvTest, PageScrollbarModes)
{
    lv_obj_t *page = lv_page_create(lv_scr_act(), nullptr);
    lv_obj_set_size(page, 100, 100);
    lv_page_ext_t *ext = static_cast<lv_page_ext_t *>(lv_obj_get_ext_attr(page));
    EXPECT_FALSE(ext->scrlbar.ver_draw) << "auto: nothing to scroll yet";
    lv_obj_t *tall = lv_obj_create(page, nullptr);
    // Taller than the 100 pixel page but narrower, so only the vertical bar is needed.
    lv_obj_set_size(tall, 50, 300);
    EXPECT_TRUE(ext->scrlbar.ver_draw);
    EXPECT_FALSE(ext->scrlbar.hor_draw);
    EXPECT_EQ(lv_area_get_width(&ext->scrlbar.ver_area), lv_obj_get_style_size(page, LV_PAGE_PART_SCROLLBAR));
    struct Row {
        lv_scrollbar_mode_t set, mode;
        bool ver;
    };
    // The order matters: HIDE and UNHIDE set and clear a flag on the mode in force instead of
    // replacing it. After ON, HIDE gives ON with the flag, and UNHIDE then returns to plain ON.
    const Row rows[] = {
        {LV_SCROLLBAR_MODE_OFF, LV_SCROLLBAR_MODE_OFF, false},
        {LV_SCROLLBAR_MODE_ON, LV_SCROLLBAR_MODE_ON, true},
        {LV_SCROLLBAR_MODE_HIDE, LV_SCROLLBAR_MODE_ON | LV_SCROLLBAR_MODE_HIDE, false},
        {LV_SCROLLBAR_MODE_UNHIDE, LV_SCROLLBAR_MODE_ON, true},
        {LV_SCROLLBAR_MODE_DRAG, LV_SCROLLBAR_MODE_DRAG, false},
        {LV_SCROLLBAR_MODE_AUTO, LV_SCROLLBAR_MODE_AUTO, true},
    };
    for (const Row &r : rows) {
        lv_page_set_scrollbar_mode(page, r.set);
        EXPECT_EQ(lv_page_get_scrollbar_mode(page), r.mode) << (int)r.set;
        EXPECT_EQ((bool)ext->scrlbar.ver_draw, r.ver) << (int)r.set;
    }
}

TEST_F(LvTest, PageScrollbarTrackKeepsItsEndsFree)
{
    /* The track leaves the bar's width, or its padding if larger, at each end. */
    lv_obj_t *page = lv_page_create(lv_scr_act(), nullptr);
    lv_obj_set_size(page, 100, 100);
    lv_page_set_scrollbar_mode(page, LV_SCROLLBAR_MODE_ON);
    lv_obj_t *big = lv_obj_create(page, nullptr);
    lv_obj_set_size(big, 300, 300);
    lv_page_ext_t *ext = static_cast<lv_page_ext_t *>(lv_obj_get_ext_attr(page));
    struct Row {
        lv_coord_t size, pad, end;
    };
    // The larger of size and padding wins: 8 over 2 gives 8, 12 over 4 gives 12, and equal values
    // give 6.
    for (const Row r : {Row{8, 2, 8}, Row{4, 12, 12}, Row{6, 6, 6}}) {
        lv_obj_set_style_local_size(page, LV_PAGE_PART_SCROLLBAR, LV_STATE_DEFAULT, r.size);
        // The right padding belongs to the vertical bar, the bottom padding to the horizontal one.
        lv_obj_set_style_local_pad_right(page, LV_PAGE_PART_SCROLLBAR, LV_STATE_DEFAULT, r.pad);
        lv_obj_set_style_local_pad_bottom(page, LV_PAGE_PART_SCROLLBAR, LV_STATE_DEFAULT, r.pad);
        // Further than the content can go, so it stops at its top left and both bars stand at the
        // start of their tracks.
        lv_page_scroll_ver(page, 1000);
        lv_page_scroll_hor(page, 1000);
        run_ms(LV_PAGE_DEF_ANIM_TIME + 10);
        EXPECT_EQ(ext->scrlbar.ver_area.y1, r.end) << r.size << "/" << r.pad;
        EXPECT_EQ(ext->scrlbar.hor_area.x1, r.end) << r.size << "/" << r.pad;
        lv_page_scroll_ver(page, -1000);
        lv_page_scroll_hor(page, -1000);
        run_ms(LV_PAGE_DEF_ANIM_TIME + 10);
        // With an end of 8 the last pixel of the bar is 100 - 1 - 8 = 91. The bar areas are
        // compared directly with distances in the page, which works because the page lies at the
        // screen's origin.
        EXPECT_EQ(ext->scrlbar.ver_area.y2, 100 - 1 - r.end) << r.size << "/" << r.pad;
        EXPECT_EQ(ext->scrlbar.hor_area.x2, 100 - 1 - r.end) << r.size << "/" << r.pad;
        EXPECT_EQ(lv_area_get_width(&ext->scrlbar.ver_area), r.size);
    }
}

TEST_F(LvTest, PageScrollByADistanceMovesWithTheNextAnimationStep)
{
    lv_obj_t *page = lv_page_create(lv_scr_act(), nullptr);
    lv_obj_set_size(page, 100, 100);
    lv_obj_t *big = lv_obj_create(page, nullptr);
    lv_obj_set_size(big, 300, 300);
    lv_obj_t *scrl = lv_page_get_scrollable(page);
    lv_obj_type_t type;
    lv_obj_get_type(scrl, &type);
    // The list runs from the object's own type to its ancestors, so index 1 is the type it was
    // built from.
    EXPECT_STREQ(type.type[0], "") << "the scrollable has no type name of its own";
    EXPECT_STREQ(type.type[1], "lv_cont");
    struct Row {
        uint16_t anim_time;
        lv_coord_t dx, dy;
    };
    // The distances add up to -25 and -37 over the rows, well inside the 200 pixels the content
    // can move, so no limit alters the results.
    for (const Row r : {Row{0, 0, -30}, Row{0, -20, 0}, Row{100, -5, -7}}) {
        lv_page_set_anim_time(page, r.anim_time);
        lv_coord_t x = lv_obj_get_x(scrl), y = lv_obj_get_y(scrl);
        lv_page_scroll_hor(page, r.dx);
        lv_page_scroll_ver(page, r.dy);
        // Even with an animation time of 0 the position has not changed yet at this point.
        EXPECT_EQ(lv_obj_get_x(scrl), x) << r.anim_time;
        EXPECT_EQ(lv_obj_get_y(scrl), y) << r.anim_time;
        run_ms(r.anim_time + LV_DISP_DEF_REFR_PERIOD);
        EXPECT_EQ(lv_obj_get_x(scrl), x + r.dx) << r.anim_time;
        EXPECT_EQ(lv_obj_get_y(scrl), y + r.dy) << r.anim_time;
    }
}

TEST_F(LvTest, DragModeScrollbarShowsOnlyWhileDragging)
{
    lv_obj_set_click(lv_scr_act(), false);
    lv_obj_t *page = lv_page_create(lv_scr_act(), nullptr);
    lv_obj_set_size(page, 200, 100);
    lv_page_set_scrollbar_mode(page, LV_SCROLLBAR_MODE_DRAG);
    // Six rows of 40 make 240 pixels in a page of 100, so there is something to drag.
    for (int i = 0; i < 6; i++) {
        lv_obj_t *row = lv_obj_create(page, nullptr);
        lv_obj_set_size(row, 180, 40);
        lv_obj_set_pos(row, 0, (lv_coord_t)(i * 40));
        lv_page_glue_obj(row, true);
    }
    lv_page_ext_t *ext = static_cast<lv_page_ext_t *>(lv_obj_get_ext_attr(page));
    EXPECT_FALSE(ext->scrlbar.ver_draw);
    press(50, 60);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // A move of 12 up that stays on row 1, which covers y 40 to 79.
    press(50, 48);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(lv_indev_is_dragging(indev_));
    EXPECT_TRUE(ext->scrlbar.ver_draw);
    release();
    // The content may go on moving after release; the bar is expected to be gone once that has
    // ended.
    run_ms(40 * LV_INDEV_DEF_READ_PERIOD);
    EXPECT_FALSE(lv_indev_is_dragging(indev_));
    EXPECT_FALSE(ext->scrlbar.ver_draw);
}

TEST_F(LvTest, LabelAlignmentAndLetterSpacing)
{
    lv_obj_t *l = lv_label_create(lv_scr_act(), nullptr);
    const lv_coord_t adv = (lv_coord_t)lv_font_box_adv(lv_obj_get_style_text_font(l, 0)->line_height);
    lv_label_set_long_mode(l, LV_LABEL_LONG_BREAK);
    lv_obj_set_width(l, 100);
    lv_label_set_text(l, "ab\nabcd");
    struct Row {
        lv_label_align_t align;
        lv_coord_t x_first_line, x_second_line;
    };
    // The space left over on a line is 100 minus its letters: 2 * adv for the first, 4 * adv for
    // the second. Centring puts half of it in front, right alignment all of it.
    const Row rows[] = {
        {LV_LABEL_ALIGN_LEFT, 0, 0},
        {LV_LABEL_ALIGN_CENTER, (lv_coord_t)((100 - 2 * adv) / 2), (lv_coord_t)((100 - 4 * adv) / 2)},
        {LV_LABEL_ALIGN_RIGHT, (lv_coord_t)(100 - 2 * adv), (lv_coord_t)(100 - 4 * adv)},
    };
    for (const Row &r : rows) {
        lv_label_set_align(l, r.align);
        lv_point_t p;
        lv_label_get_letter_pos(l, 0, &p);
        EXPECT_EQ(p.x, r.x_first_line) << (int)r.align;
        // Index 3 is the first letter of the second line, since the line break is index 2.
        lv_label_get_letter_pos(l, 3, &p);
        EXPECT_EQ(p.x, r.x_second_line) << (int)r.align;
    }
    lv_label_set_align(l, LV_LABEL_ALIGN_LEFT);
    lv_label_set_long_mode(l, LV_LABEL_LONG_EXPAND);
    lv_obj_set_style_local_text_letter_space(l, 0, LV_STATE_DEFAULT, 3);
    lv_label_set_text(l, "abcd");
    // Four letters have three gaps between them; no space is added after the last one.
    EXPECT_EQ(lv_obj_get_width(l), 4 * adv + 3 * 3);
    lv_obj_set_style_local_pad_all(l, 0, LV_STATE_DEFAULT, 5);
    EXPECT_EQ(lv_obj_get_width(l), 4 * adv + 3 * 3 + 10) << "paddings add to the size";
}
