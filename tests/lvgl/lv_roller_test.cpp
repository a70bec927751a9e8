// Rollers: rows and sizes, selection by click, drag and keys, infinite wrap.
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

// Shared by the callback and the tests, because an LVGL event callback is a plain function and
// can't reach the fixture. It outlives a test, so SetUp and the loops clear it.
std::vector<std::string> log_;

void record(lv_obj_t *r, lv_event_t e)
{
    // The event data holds the raw index, which in infinite mode counts the rows of all copies,
    // and the getter gives the index among the options. Both are logged: raw row 8 of three
    // options reads "changed=8/2".
    if (e == LV_EVENT_VALUE_CHANGED)
        log_.push_back("changed=" + std::to_string(*static_cast<const uint32_t *>(lv_event_get_data())) + "/" +
                       std::to_string(lv_roller_get_selected(r)));
    else if (e == LV_EVENT_CLICKED)
        log_.push_back("clicked");
    else if (e == LV_EVENT_RELEASED)
        log_.push_back("released");
}

// The distance from one row to the next: a 16 pixel line with a line space of 6 gives 22.
lv_coord_t row_h(lv_obj_t *r)
{
    return (lv_coord_t)(lv_font_get_line_height(lv_obj_get_style_text_font(r, LV_ROLLER_PART_BG)) +
                        lv_obj_get_style_text_line_space(r, LV_ROLLER_PART_BG));
}

/* Y of the middle of the visible row `k` rows below the selected one (negative: above). */
lv_coord_t row_y(lv_obj_t *r, int k) { return (lv_coord_t)((r->coords.y1 + r->coords.y2) / 2 + k * row_h(r)); }

lv_coord_t mid_x(lv_obj_t *r) { return (lv_coord_t)((r->coords.x1 + r->coords.x2) / 2); }

/* Y of the selected row's text, relative to the roller: its line is centred on the roller's
 * middle line when the list rests. */
lv_coord_t sel_text_y(lv_obj_t *r)
{
    // The label is the scrollable's child that the null start argument returns, and its
    // coordinates are absolute, so the roller's own y1 is taken off at the end.
    lv_obj_t *label = lv_obj_get_child(lv_page_get_scrollable(r), nullptr);
    // The raw index is needed here. In infinite mode the public getter would give the row in the
    // first copy, several copies above the one shown in the band.
    uint16_t raw = static_cast<lv_roller_ext_t *>(lv_obj_get_ext_attr(r))->sel_opt_id;
    return (lv_coord_t)(label->coords.y1 + raw * row_h(r) - r->coords.y1);
}

lv_coord_t centred_text_y(lv_obj_t *r)
{
    // Both heights are halved separately, so odd sizes round down: a 23 pixel roller with a 16
    // pixel line gives 11 - 8 = 3. The line space plays no part in it.
    return (lv_coord_t)(lv_obj_get_height(r) / 2 -
                        lv_font_get_line_height(lv_obj_get_style_text_font(r, LV_ROLLER_PART_BG)) / 2);
}

using V = std::vector<std::string>;

} // namespace

// Puts a default roller on the screen with the logging callback attached. The pointer helpers work
// out their positions from the roller's current coordinates and row height, so they still fit
// after a test changes the rows or the style.
class LvRoller : public LvTest {
protected:
    lv_obj_t *roller_ = nullptr;
    void SetUp() override
    {
        LvTest::SetUp();
        roller_ = lv_roller_create(lv_scr_act(), nullptr);
        lv_obj_set_pos(roller_, 20, 20);
        lv_obj_set_event_cb(roller_, record);
        // Cleared last, so entries left by an earlier test or made while the roller was set up
        // don't count.
        log_.clear();
    }
    // One read period after each change lets the input device see both the press and the release.
    // The last wait outlasts the scroll animation, so the next click finds the rows at rest.
    void click(lv_coord_t x, lv_coord_t y)
    {
        press(x, y);
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        release();
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        run_ms(LV_ROLLER_DEF_ANIM_TIME + 50);
    }
    /* Up by two rows and a bit, slowly, then held still so no throw follows. */
    void drag_up_two_rows()
    {
        lv_coord_t y0 = row_y(roller_, 0);
        press(mid_x(roller_), y0);
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        // With 16 pixel rows this is 35 pixels up: two rows and 3 pixels, so row 2 is still the
        // nearest to the band and the list has to snap back a little.
        lv_coord_t target = (lv_coord_t)(y0 - 2 * row_h(roller_) - 3);
        // Moves of 4 pixels per read go to 32 pixels up. The next would be 36, past the target, so
        // the loop ends and the line after it sets the exact 35.
        for (lv_coord_t y = y0; y >= target; y = (lv_coord_t)(y - 4)) {
            point_.y = y;
            run_ms(LV_INDEV_DEF_READ_PERIOD);
        }
        point_.y = target;
        // Ten reads without movement let the drag speed die away before the release.
        run_ms(10 * LV_INDEV_DEF_READ_PERIOD);
        release();
        run_ms(10 * LV_INDEV_DEF_READ_PERIOD);
    }
};

TEST_F(LvRoller, DefaultsAndVisibleRows)
{
    EXPECT_EQ(lv_roller_get_option_cnt(roller_), 5);
    EXPECT_EQ(lv_roller_get_selected(roller_), 0);
    EXPECT_EQ(lv_roller_get_anim_time(roller_), LV_ROLLER_DEF_ANIM_TIME);
    EXPECT_EQ(lv_roller_get_align(roller_), LV_LABEL_ALIGN_CENTER);
    EXPECT_TRUE(lv_roller_get_auto_fit(roller_));
    char buf[16];
    lv_roller_get_selected_str(roller_, buf, sizeof(buf));
    EXPECT_STREQ(buf, "Option 1");
    // Four bytes hold three characters and the terminating zero.
    lv_roller_get_selected_str(roller_, buf, 4);
    EXPECT_STREQ(buf, "Opt") << "the copy is cut to the buffer";
    struct Row {
        uint8_t rows;
        lv_coord_t line_space;
    };
    // The expected heights are 3 * 16 = 48, 5 * 16 = 80 and 4 * (16 + 6) = 88: the line space
    // counts once per visible row.
    for (const Row r : {Row{3, 0}, Row{5, 0}, Row{4, 6}}) {
        lv_obj_set_style_local_text_line_space(roller_, LV_ROLLER_PART_BG, LV_STATE_DEFAULT, r.line_space);
        lv_roller_set_visible_row_count(roller_, r.rows);
        EXPECT_EQ(lv_obj_get_height(roller_), (lv_font_get_line_height(&lv_font_box_16) + r.line_space) * r.rows)
            << (int)r.rows;
    }
    lv_coord_t w = lv_obj_get_width(roller_);
    lv_roller_set_options(roller_, "a\nb", LV_ROLLER_MODE_NORMAL);
    EXPECT_LT(lv_obj_get_width(roller_), w) << "auto fit follows the widest option";
    lv_roller_set_fix_width(roller_, 150);
    EXPECT_EQ(lv_obj_get_width(roller_), 150);
    EXPECT_FALSE(lv_roller_get_auto_fit(roller_));
}

TEST_F(LvRoller, ClickSelectsTheRowBeforeTheClickEvent)
{
    struct Row {
        int below;      /* rows below the band that is clicked */
        uint16_t sel;   /* selected afterwards */
    };
    // Each click starts from the row the previous one left selected: 0, 1, 2, 1, 1, 2, 3, 4, 4.
    // Clicking the band itself, or the space below the last row, keeps the selection but still
    // reports a change.
    const Row rows[] = {{1, 1}, {1, 2}, {-1, 1}, {0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 4}};
    for (const Row &r : rows) {
        log_.clear();
        click(mid_x(roller_), row_y(roller_, r.below));
        EXPECT_EQ(lv_roller_get_selected(roller_), r.sel) << r.below;
        std::string ch = "changed=" + std::to_string(r.sel) + "/" + std::to_string(r.sel);
        // The whole log is compared, so both the order and the absence of further events are
        // checked. A click handler can thus read the new selection already.
        EXPECT_EQ(log_, (V{ch, "clicked", "released"})) << r.below;
    }
    char buf[16];
    lv_roller_get_selected_str(roller_, buf, sizeof(buf));
    EXPECT_STREQ(buf, "Option 5");
}

TEST_F(LvRoller, DragEndsOnTheRowInTheBand)
{
    drag_up_two_rows();
    EXPECT_EQ(lv_roller_get_selected(roller_), 2);
    // The change follows the release here, the reverse of a click, since the row is settled when
    // the drag ends.
    EXPECT_EQ(log_, (V{"released", "changed=2/2"})) << "a drag does not click";
    run_ms(LV_ROLLER_DEF_ANIM_TIME + 50);
    EXPECT_EQ(sel_text_y(roller_), centred_text_y(roller_)) << "snapped onto the row";
}

TEST_F(LvRoller, RowPickedByThePointerStaysWhenAnotherObjectTakesTheFocus)
{
    lv_obj_t *other = lv_btn_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(other, 150, 150);
    struct Row {
        bool by_drag;
        uint16_t sel;
    };
    // The selection carries over between entries: a click below goes from 0 to 1, the drag adds
    // two rows to reach 3, and a click above goes back to 2.
    for (const Row r : {Row{false, 1}, Row{true, 3}, Row{false, 2}}) {
        if (r.by_drag)
            drag_up_two_rows();
        else
            click(mid_x(roller_), row_y(roller_, r.sel > lv_roller_get_selected(roller_) ? 1 : -1));
        // The list must be at rest before the button is clicked, so that the later position check
        // shows the effect of that click alone.
        run_ms(LV_ROLLER_DEF_ANIM_TIME + 50);
        ASSERT_EQ(lv_roller_get_selected(roller_), r.sel) << r.by_drag;
        click((lv_coord_t)((other->coords.x1 + other->coords.x2) / 2), (lv_coord_t)((other->coords.y1 + other->coords.y2) / 2));
        EXPECT_EQ(lv_roller_get_selected(roller_), r.sel) << r.by_drag;
        EXPECT_EQ(sel_text_y(roller_), centred_text_y(roller_)) << r.by_drag;
    }
}

TEST_F(LvRoller, ScrollableHoldsTheListAndOneRollerHeight)
{
    lv_obj_t *scrl = lv_page_get_scrollable(roller_);
    lv_obj_t *label = lv_obj_get_child(scrl, nullptr);
    const lv_coord_t h = lv_font_get_line_height(&lv_font_box_16);
    // 80 pixels of list and 48 of roller make 128. The extra roller height is the room that lets
    // the first and the last row both reach the band.
    EXPECT_EQ(lv_obj_get_height(scrl), 5 * h + 3 * h) << "five options and three visible rows";
    struct Row {
        uint8_t rows;
        lv_coord_t line_space;
        const char *options;
    };
    // Covers lists shorter and longer than the visible rows, down to a single option, with and
    // without line space.
    for (const Row r : {Row{3, 0, "a\nb"}, Row{5, 4, "a\nb\nc\nd\ne\nf\ng"}, Row{4, 7, "a"}}) {
        lv_obj_set_style_local_text_line_space(roller_, LV_ROLLER_PART_BG, LV_STATE_DEFAULT, r.line_space);
        lv_roller_set_options(roller_, r.options, LV_ROLLER_MODE_NORMAL);
        lv_roller_set_visible_row_count(roller_, r.rows);
        EXPECT_EQ(lv_obj_get_height(scrl), lv_obj_get_height(label) + lv_obj_get_height(roller_)) << r.options;
        // An index past the end is limited to the last row in normal mode.
        lv_roller_set_selected(roller_, 99, LV_ANIM_OFF);
        EXPECT_EQ(sel_text_y(roller_), centred_text_y(roller_)) << "the last row reaches the band";
    }
}

TEST_F(LvRoller, InfiniteModeWrapsBothWays)
{
    lv_roller_set_options(roller_, "a\nb\nc", LV_ROLLER_MODE_INFINITE);
    EXPECT_EQ(lv_roller_get_option_cnt(roller_), 3);
    EXPECT_EQ(lv_roller_get_selected(roller_), 0);
    /* Raw indices count every copy; the middle copy starts at 3 * 3 = 9. */
    struct Row {
        int below;
        // Raw index, then option index, in the format that record() writes.
        std::string changed;
        uint16_t sel;
    };
    // Starting from raw row 9, a click above gives 8, and 8 mod 3 = 2. The list then recentres on
    // 9 + 2 = 11, so a click below gives 12, which is option 0 and recentres on 9.
    const Row rows[] = {
        {-1, "changed=8/2", 2},  /* above "a" comes the "c" of the copy before ... */
        {1, "changed=12/0", 0},  /* ... which then moved to the middle copy (11) */
        {1, "changed=10/1", 1},
        {1, "changed=11/2", 2},
        {1, "changed=12/0", 0},  /* below "c" comes "a" again */
    };
    for (const Row &r : rows) {
        log_.clear();
        click(mid_x(roller_), row_y(roller_, r.below));
        // Stops the test before front() is called on an empty log, which would be undefined.
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.front(), r.changed);
        EXPECT_EQ(lv_roller_get_selected(roller_), r.sel);
    }
    /* After the scroll the list is back on the middle copy. */
    EXPECT_EQ(static_cast<lv_roller_ext_t *>(lv_obj_get_ext_attr(roller_))->sel_opt_id, 9);
    EXPECT_EQ(sel_text_y(roller_), centred_text_y(roller_));
    // 4 mod 3 = 1, which is "b". A normal roller would limit the index to its last row instead.
    lv_roller_set_selected(roller_, 4, LV_ANIM_OFF);
    EXPECT_EQ(lv_roller_get_selected(roller_), 1) << "taken modulo the option count";
    char buf[4];
    lv_roller_get_selected_str(roller_, buf, sizeof(buf));
    EXPECT_STREQ(buf, "b");
}

TEST_F(LvRoller, KeysMoveAndReleaseConfirms)
{
    // The names differ from the keys they hold: `right` carries the down key and `left` the up
    // key. The signal takes a pointer to the key, hence the variables.
    uint32_t right = LV_KEY_DOWN, left = LV_KEY_UP;
    lv_signal_send(roller_, LV_SIGNAL_CONTROL, &right);
    lv_signal_send(roller_, LV_SIGNAL_CONTROL, &right);
    lv_signal_send(roller_, LV_SIGNAL_CONTROL, &left);
    // Down, down, up from row 0 passes through 1 and 2 and ends on 1.
    EXPECT_EQ(lv_roller_get_selected(roller_), 1);
    EXPECT_TRUE(log_.empty()) << "keys move without an event";
    lv_signal_send(roller_, LV_SIGNAL_CONTROL, &left);
    lv_signal_send(roller_, LV_SIGNAL_CONTROL, &left);
    EXPECT_EQ(lv_roller_get_selected(roller_), 0) << "a normal roller stops at the first row";
    lv_roller_set_selected(roller_, 99, LV_ANIM_ON);
    // The index is limited to the last of five rows and reported at once, although no time has
    // passed for the animation.
    EXPECT_EQ(lv_roller_get_selected(roller_), 4);
}

/* Where the list stands, as LVGL 7 places it: the label in the middle of the scrollable (as
 * tall as the label and the roller), the selected row's line centred on the roller's middle
 * line, the roller exactly as tall as its rows whatever its paddings. */
TEST_F(LvRoller, ListStandsWhereLvgl7PutsIt)
{
    struct Row {
        const char *what;
        const char *options;
        lv_roller_mode_t mode;
        uint8_t rows;
        lv_coord_t line_space, pad;
        uint16_t sel;
        lv_coord_t height, scrl_y, label_y, text_y;
    };
    // The columns depend on each other: scrl_y = text_y - label_y - raw row * row height. For
    // "line space and paddings" that is 25 - 33 - 22 = -30. For "infinite" the raw row is 9, so 16
    // - 24 - 144 = -152.
    const Row rows[] = {
        {"5 rows at row 2", "a\nb\nc\nd\ne", LV_ROLLER_MODE_NORMAL, 5, 0, 0, 2, 80, -40, 40, 32},
        {"3 rows at row 0", "a\nb\nc\nd\ne", LV_ROLLER_MODE_NORMAL, 3, 0, 0, 0, 48, -8, 24, 16},
        {"infinite", "a\nb\nc", LV_ROLLER_MODE_INFINITE, 3, 0, 0, 0, 48, -152, 24, 16},
        {"line space and paddings", "a\nb\nc\nd\ne", LV_ROLLER_MODE_NORMAL, 3, 6, 5, 1, 66, -30, 33, 25},
        {"one row, odd line space", "a\nb\nc", LV_ROLLER_MODE_NORMAL, 1, 7, 9, 2, 23, -54, 11, 3},
    };
    lv_obj_t *scrl = lv_page_get_scrollable(roller_);
    lv_obj_t *label = lv_obj_get_child(scrl, nullptr);
    for (const Row &r : rows) {
        lv_obj_set_style_local_text_line_space(roller_, LV_ROLLER_PART_BG, LV_STATE_DEFAULT, r.line_space);
        lv_obj_set_style_local_pad_all(roller_, LV_ROLLER_PART_BG, LV_STATE_DEFAULT, r.pad);
        lv_roller_set_options(roller_, r.options, r.mode);
        lv_roller_set_visible_row_count(roller_, r.rows);
        // Selected last, once the options and the row count are in place, and without animation,
        // so the final positions can be read at once.
        lv_roller_set_selected(roller_, r.sel, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_height(roller_), r.height) << r.what;
        EXPECT_EQ(lv_obj_get_height(scrl), lv_obj_get_height(label) + r.height) << r.what;
        EXPECT_EQ(lv_obj_get_y(scrl), r.scrl_y) << r.what;
        EXPECT_EQ(lv_obj_get_y(label), r.label_y) << r.what;
        EXPECT_EQ(sel_text_y(roller_), r.text_y) << r.what;
    }
}

TEST_F(LvRoller, ListReportsItsRoller)
{
    lv_obj_type_t t;
    lv_obj_get_type(lv_page_get_scrollable(roller_), &t);
    // The names run from the most specific type to the base object, the empty one included, and a
    // null entry ends the list.
    const char *want[] = {"lv_roller", "", "lv_cont", "lv_obj"};
    for (int i = 0; i < 4; i++) {
        ASSERT_NE(t.type[i], nullptr) << i;
        EXPECT_STREQ(t.type[i], want[i]) << i;
    }
    EXPECT_EQ(t.type[4], nullptr);
}

namespace {

// Filled by record_timed and kept apart from log_, as its entries also carry the time of the
// event.
std::vector<std::string> g_timed;

void record_timed(lv_obj_t *r, lv_event_t e)
{
    // The tick is taken when the event arrives, and the "@" lets the test split name and time
    // again.
    std::string t = "@" + std::to_string(lv_tick_get());
    if (e == LV_EVENT_VALUE_CHANGED)
        g_timed.push_back("changed=" + std::to_string(lv_roller_get_selected(r)) + t);
    else if (e == LV_EVENT_DRAG_BEGIN)
        g_timed.push_back("drag_begin" + t);
    else if (e == LV_EVENT_DRAG_THROW_BEGIN)
        g_timed.push_back("throw_begin" + t);
    else if (e == LV_EVENT_DRAG_END)
        g_timed.push_back("drag_end" + t);
    else if (e == LV_EVENT_RELEASED)
        g_timed.push_back("released" + t);
    else if (e == LV_EVENT_PRESSED)
        g_timed.push_back("pressed" + t);
}

} // namespace

/* A throw ends when the list stops: slowed by a tenth at each read (every 30 ms) or held by the
 * end of the list, whose room past its last row is half a line. */
TEST_F(LvRoller, ThrowEndsWhenTheListStops)
{
    // The release is read one period after the last move, at (moves + 1) * 30 ms: 120 for three
    // moves and 150 for four.
    struct Row {
        const char *what;
        lv_coord_t step; /* pointer move per read, upwards */
        int moves;
        uint16_t sel;
        V events;
    };
    // The drag starts once the pointer has gone far enough: 6 pixels at the first move are too
    // few, 12 at the second suffice, and the fast throw's 16 do so at once. The slow list runs on
    // for four reads after the release, the fast one is stopped after two.
    const Row rows[] = {
        {"slow throw, slowed to a stop", 6, 3, 2,
         {"pressed@0", "drag_begin@60", "released@120", "throw_begin@120", "changed=2@240", "drag_end@240"}},
        {"fast throw, held by the end of the list", 16, 4, 4,
         {"pressed@0", "drag_begin@30", "released@150", "throw_begin@150", "changed=4@210", "drag_end@210"}},
    };
    for (const Row &r : rows) {
        lv_roller_set_options(roller_, "a\nb\nc\nd\ne", LV_ROLLER_MODE_NORMAL);
        lv_roller_set_visible_row_count(roller_, 3);
        lv_roller_set_selected(roller_, 0, LV_ANIM_OFF);
        // Replaces the fixture's callback. The log is cleared after the roller has been reset, so
        // the first entry is the press.
        lv_obj_set_event_cb(roller_, record_timed);
        g_timed.clear();
        lv_coord_t y = row_y(roller_, 0);
        press(mid_x(roller_), y);
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        for (int i = 0; i < r.moves; i++) {
            y = (lv_coord_t)(y - r.step);
            point_.y = y;
            run_ms(LV_INDEV_DEF_READ_PERIOD);
        }
        release();
        // 600 ms, well beyond the last expected event at 240 ms, so a late or repeated event would
        // show up in the comparison.
        run_ms(20 * LV_INDEV_DEF_READ_PERIOD);
        EXPECT_EQ(lv_roller_get_selected(roller_), r.sel) << r.what;
        /* Times from the read that saw the press, as the events came. */
        V rel;
        ASSERT_FALSE(g_timed.empty());
        // The tick runs on between the rows of the table, so the times are made relative to the
        // press: with a press at 500, "drag_begin@560" becomes "drag_begin@60".
        unsigned long t0 = std::stoul(g_timed.front().substr(g_timed.front().find('@') + 1));
        for (const std::string &e : g_timed) {
            size_t at = e.find('@');
            rel.push_back(e.substr(0, at + 1) + std::to_string(std::stoul(e.substr(at + 1)) - t0));
        }
        EXPECT_EQ(rel, r.events) << r.what;
        // Lets the snap onto the row finish before the next entry resets the roller.
        run_ms(LV_ROLLER_DEF_ANIM_TIME + 50);
    }
}
