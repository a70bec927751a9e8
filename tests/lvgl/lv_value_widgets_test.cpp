// Bars, sliders, switches and checkboxes: value clamping, animation, events while pressed.
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

// Operates bars, sliders, switches and checkboxes through a simulated pointer and simulated time,
// then checks values, states, events and drawn pixels. A test calls watch to attach record to a
// widget; record turns the events into "number:value" strings in log_, so one comparison covers
// both their order and what the widget reported when each arrived. Pointer changes made with
// press, point_ or release take effect only when run_ms lets the input device be read, so each
// move is followed by at least one read period. Tests empty log_ between phases to look at each
// one alone.
std::vector<std::string> log_;

/* Records the user events with the value or checked state the widget shows at that moment. */
void record(lv_obj_t *o, lv_event_t e)
{
    // Other events, such as focus or drag ones, are left out so that the expected lists hold only
    // these five.
    if (e != LV_EVENT_PRESSED && e != LV_EVENT_VALUE_CHANGED && e != LV_EVENT_CLICKED && e != LV_EVENT_RELEASED &&
        e != LV_EVENT_PRESSING)
        return;
    // The event's number comes first: 0 pressed, 1 pressing, 6 clicked, 7 released, 16 value
    // changed. A slider changed to 50 thus gives "16:50".
    std::string s = std::to_string(e) + ":";
    const char *kind = static_cast<const char *>(lv_obj_get_user_data(o));
    if (std::string(kind) == "slider")
        s += std::to_string(lv_slider_get_value(o));
    else if (std::string(kind) == "switch")
        s += lv_switch_get_state(o) ? "on" : "off";
    else
        s += (lv_obj_get_state(o, LV_CHECKBOX_PART_BG) & LV_STATE_CHECKED) ? "checked" : "unchecked";
    // PRESSING comes with each read while the pointer is held, so one that repeats the last entry
    // is dropped. Holding still for three reads leaves a single "1:10". Other events are kept even
    // when they repeat.
    if (log_.empty() || log_.back() != s || e != LV_EVENT_PRESSING)
        log_.push_back(s);
}

// The kind has to be "slider", "switch" or, for the remaining branch, a checkbox. It is stored
// before the callback because record reads it on each event it logs, and it must outlive the
// widget's events, as the literals passed here do.
void watch(lv_obj_t *o, const char *kind)
{
    lv_obj_set_user_data(o, const_cast<char *>(kind));
    lv_obj_set_event_cb(o, record);
    log_.clear();
}

using V = std::vector<std::string>;

} // namespace

TEST_F(LvTest, BarValuesAreClampedToRangeAndStart)
{
    lv_obj_t *bar = lv_bar_create(lv_scr_act(), nullptr);
    EXPECT_EQ(lv_obj_get_width(bar), 2 * LV_DPI);
    EXPECT_EQ(lv_obj_get_height(bar), LV_DPI / 10);
    EXPECT_FALSE(lv_obj_get_click(bar));
    // The _in fields are what is set; start and value are what the getters should report.
    struct Row {
        int16_t min, max;
        lv_bar_type_t type;
        int16_t start_in, value_in;
        int16_t start, value;
    };
    // The rows share one bar, so order matters. The row with 80 and 20 begins with start 30 and
    // value 60 from the row before: value 20 is raised to the start, 30, and start 80 is then
    // lowered to the value, 30. With another row in front the result would differ.
    const Row rows[] = {
        {0, 100, LV_BAR_TYPE_NORMAL, 0, 50, 0, 50},
        {0, 100, LV_BAR_TYPE_NORMAL, 0, 150, 0, 100},
        {0, 100, LV_BAR_TYPE_NORMAL, 0, -5, 0, 0},
        {-50, 50, LV_BAR_TYPE_SYMMETRICAL, 0, -20, -50, -20},
        {0, 100, LV_BAR_TYPE_CUSTOM, 30, 60, 30, 60},
        {0, 100, LV_BAR_TYPE_CUSTOM, 80, 20, 30, 30},  /* value not below start, start not above value */
        {10, 20, LV_BAR_TYPE_CUSTOM, 5, 25, 10, 20},
    };
    for (const Row &r : rows) {
        lv_bar_set_type(bar, r.type);
        lv_bar_set_range(bar, r.min, r.max);
        lv_bar_set_value(bar, r.value_in, LV_ANIM_OFF);
        lv_bar_set_start_value(bar, r.start_in, LV_ANIM_OFF);
        // Set a second time because the first call was limited by the start value left from the
        // previous row; now the row's own start applies.
        lv_bar_set_value(bar, r.value_in, LV_ANIM_OFF);
        EXPECT_EQ(lv_bar_get_value(bar), r.value) << r.min << ".." << r.max << " " << r.value_in;
        EXPECT_EQ(lv_bar_get_start_value(bar), r.start) << r.min << ".." << r.max << " " << r.start_in;
    }
    lv_bar_set_type(bar, LV_BAR_TYPE_NORMAL);
    EXPECT_EQ(lv_bar_get_start_value(bar), lv_bar_get_min_value(bar)) << "non-custom types start at min";
    lv_bar_set_range(bar, 30, 10);
    // Checks only that the limits are in order, not which values they have.
    EXPECT_LE(lv_bar_get_min_value(bar), lv_bar_get_max_value(bar)) << "an inverted range is not kept";
}

TEST_F(LvTest, BarAnimatesTowardsTheTargetWhichGetValueReports)
{
    lv_obj_t *bar = lv_bar_create(lv_scr_act(), nullptr);
    lv_obj_set_size(bar, 100, 10);
    // Without padding the indicator has the full 100 pixels for the range 0 to 100, one pixel per
    // unit.
    lv_obj_set_style_local_pad_all(bar, LV_BAR_PART_BG, LV_STATE_DEFAULT, 0);
    EXPECT_EQ(lv_bar_get_anim_time(bar), 200);
    lv_bar_set_value(bar, 100, LV_ANIM_ON);
    // The getter gives the target at once, while the drawn value only starts to move with the
    // animation.
    EXPECT_EQ(lv_bar_get_value(bar), 100);
    EXPECT_EQ(_lv_bar_get_drawn_value(bar), 0);
    run_ms(100);
    int16_t mid = _lv_bar_get_drawn_value(bar);
    // Half of the 200 ms has passed, so about 50 is expected; the wide limits allow for the size
    // of the animation steps.
    EXPECT_GT(mid, 20);
    EXPECT_LT(mid, 80);
    /* A new target continues from where the indicator is drawn. */
    lv_bar_set_value(bar, 0, LV_ANIM_ON);
    EXPECT_NEAR(_lv_bar_get_drawn_value(bar), mid, 1);
    // 250 ms is longer than the 200 ms animation, which leaves room for the last step.
    run_ms(250);
    EXPECT_EQ(_lv_bar_get_drawn_value(bar), 0);
    lv_bar_set_value(bar, 40, LV_ANIM_OFF);
    EXPECT_EQ(_lv_bar_get_drawn_value(bar), 40);
    /* Drawn indicator: 40 % of the width from the left. */
    lv_obj_set_style_local_bg_color(bar, LV_BAR_PART_INDIC, LV_STATE_DEFAULT, LV_COLOR_RED);
    lv_obj_set_style_local_bg_opa(bar, LV_BAR_PART_INDIC, LV_STATE_DEFAULT, LV_OPA_COVER);
    refresh();
    lv_coord_t y = (lv_coord_t)(bar->coords.y1 + 5);
    // At 40 % the indicator covers columns 0 to 39. Column 39 must be red and 41 must not; column
    // 40, right at the edge, is not tested.
    EXPECT_EQ(px(bar->coords.x1 + 39, y), LV_COLOR_RED.full);
    EXPECT_NE(px(bar->coords.x1 + 41, y), LV_COLOR_RED.full);
    lv_obj_del(bar); /* deleting during no animation and after one is safe */
    lv_obj_t *b2 = lv_bar_create(lv_scr_act(), nullptr);
    lv_bar_set_value(b2, 70, LV_ANIM_ON);
    lv_obj_del(b2);
    // Runs past the end of the deleted bar's animation; if that were still registered, it would
    // work on freed memory here.
    run_ms(300);
}

TEST_F(LvTest, SliderFollowsThePointerAndReportsEveryChange)
{
    lv_obj_t *s = lv_slider_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(s, 10, 100);
    lv_obj_set_size(s, 200, 10);
    lv_obj_set_style_local_pad_all(s, LV_SLIDER_PART_BG, LV_STATE_DEFAULT, 0);
    watch(s, "slider");
    struct Row {
        lv_coord_t x;
        int16_t value;
    };
    /* Points relative to the bar: beyond both ends the value stays in range. */
    const Row rows[] = {{100, 50}, {150, 75}, {-30, 0}, {260, 100}, {20, 10}};
    // Offsets in the table are relative to the slider, which starts at x 10. The value is the
    // offset over the width of 200, so 150 gives 75.
    press(10 + rows[0].x, 105);
    for (const Row &r : rows) {
        point_.x = (lv_coord_t)(10 + r.x);
        // One read per row, so each row adds one value change and one pressing entry to the log.
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        EXPECT_EQ(lv_slider_get_value(s), r.value) << r.x;
        EXPECT_TRUE(lv_slider_is_dragged(s));
    }
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_FALSE(lv_slider_is_dragged(s));
    /* VALUE_CHANGED comes in the signal, before the PRESSING event of the same read; a slider
       does not drag, so the release still clicks. */
    EXPECT_EQ(log_, (V{"0:0", "16:50", "1:50", "16:75", "1:75", "16:0", "1:0", "16:100", "1:100", "16:10", "1:10",
                       "6:10", "7:10"}));
    /* The same value again sends nothing. */
    log_.clear();
    // Screen x 30 is offset 20, which is the value 10 the slider already has.
    press(30, 105);
    run_ms(3 * LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(log_, (V{"0:10", "1:10", "6:10", "7:10"}));
}

TEST_F(LvTest, VerticalAndRangeSliders)
{
    lv_obj_t *v = lv_slider_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(v, 20, 20);
    lv_obj_set_size(v, 10, 100);
    lv_obj_set_style_local_pad_all(v, LV_SLIDER_PART_BG, LV_STATE_DEFAULT, 0);
    // The pointer is 75 below the top of a slider 100 high, so 25 above its bottom.
    press(25, 20 + 75);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(lv_slider_get_value(v), 25) << "measured from the bottom";
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);

    lv_obj_t *r = lv_slider_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(r, 50, 150);
    lv_obj_set_size(r, 200, 10);
    lv_obj_set_style_local_pad_all(r, LV_SLIDER_PART_BG, LV_STATE_DEFAULT, 0);
    lv_slider_set_type(r, LV_SLIDER_TYPE_RANGE);
    EXPECT_EQ(lv_slider_get_type(r), LV_SLIDER_TYPE_RANGE);
    // The right value goes first: the left one may not exceed it, and would be held at 0 while the
    // right is still 0.
    lv_slider_set_value(r, 80, LV_ANIM_OFF);
    lv_slider_set_left_value(r, 20, LV_ANIM_OFF);
    struct Row {
        lv_coord_t from, to;
        int16_t left, right;
    };
    // Each row starts from the values the one before left. In the last, offset 60 is value 30,
    // which is 20 from the left knob at 10 and 60 from the right one at 90, so the left knob is
    // taken; its target of 95 is then limited to 90.
    const Row rows[] = {
        {50 + 30, 50 + 20, 10, 80},    /* nearer the left knob */
        {50 + 150, 50 + 180, 10, 90},  /* nearer the right knob */
        {50 + 60, 50 + 190, 90, 90},   /* the left knob cannot pass the right */
    };
    for (const Row &row : rows) {
        press(row.from, 155);
        // The knob is chosen where the press begins, so this read has to happen before the pointer
        // moves.
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        point_.x = row.to;
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        release();
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        EXPECT_EQ(lv_slider_get_left_value(r), row.left) << row.from;
        EXPECT_EQ(lv_slider_get_value(r), row.right) << row.from;
    }
}

TEST_F(LvTest, SwitchAndCheckboxStateWhenClickedArrives)
{
    lv_obj_t *sw = lv_switch_create(lv_scr_act(), nullptr);
    EXPECT_EQ(lv_obj_get_width(sw), LV_DPX(60));
    EXPECT_EQ(lv_obj_get_height(sw), LV_DPX(35));
    EXPECT_EQ(lv_switch_get_anim_time(sw), 200);
    lv_obj_set_pos(sw, 10, 10);
    watch(sw, "switch");
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // The state flips on release, before the value change is sent, so the clicked and released
    // events already see the new state.
    EXPECT_EQ(log_, (V{"0:off", "1:off", "16:on", "6:on", "7:on"}));
    EXPECT_TRUE(lv_obj_get_state(sw, LV_SWITCH_PART_BG) & LV_STATE_CHECKED);
    /* A switch toggles even after the pointer moved off it while pressed. */
    log_.clear();
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    point_ = {200, 200};
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_FALSE(lv_switch_get_state(sw));
    /* Set from code: no event, and the checked state follows. */
    log_.clear();
    lv_switch_on(sw, LV_ANIM_OFF);
    EXPECT_TRUE(lv_switch_get_state(sw));
    // The return value is the new state, here off.
    EXPECT_TRUE(lv_switch_toggle(sw, LV_ANIM_ON) == false);
    // The checked state changes at once, even though the knob is still to be animated.
    EXPECT_FALSE(lv_obj_get_state(sw, LV_SWITCH_PART_BG) & LV_STATE_CHECKED);
    EXPECT_TRUE(log_.empty());

    lv_obj_t *cb = lv_checkbox_create(lv_scr_act(), nullptr);
    EXPECT_STREQ(lv_checkbox_get_text(cb), "Check box");
    lv_obj_set_pos(cb, 10, 100);
    watch(cb, "checkbox");
    // The checkbox takes its size from its text, so the point to press is worked out from its
    // coordinates.
    lv_coord_t cx = (lv_coord_t)((cb->coords.x1 + cb->coords.x2) / 2), cy = (lv_coord_t)((cb->coords.y1 + cb->coords.y2) / 2);
    press(cx, cy);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(log_, (V{"0:unchecked", "1:unchecked", "16:checked", "6:checked", "7:checked"}));
    EXPECT_TRUE(lv_obj_get_state(cb, LV_CHECKBOX_PART_BULLET) & LV_STATE_CHECKED) << "the bullet mirrors the box";
    log_.clear();
    lv_checkbox_set_checked(cb, false);
    EXPECT_FALSE(lv_checkbox_is_checked(cb));
    EXPECT_FALSE(lv_obj_get_state(cb, LV_CHECKBOX_PART_BULLET) & LV_STATE_CHECKED);
    lv_checkbox_set_disabled(cb);
    EXPECT_TRUE(lv_checkbox_is_inactive(cb));
    EXPECT_TRUE(log_.empty());
}

/* A switch and a check box glued to a page, as rows of a settings list: a drag that starts on one
 * scrolls the page and leaves it as it was, without VALUE_CHANGED (no click follows a drag, so
 * nobody would store a toggle); a tap still toggles it. */
TEST_F(LvTest, DragFromAGluedSwitchOrCheckboxLeavesItAsItWas)
{
    lv_obj_set_click(lv_scr_act(), false);
    lv_obj_t *page = lv_page_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(page, 0, 60);
    lv_obj_set_size(page, 200, 100);
    lv_obj_t *scrl = lv_page_get_scrl(page);
    lv_obj_t *sw = lv_switch_create(page, nullptr);
    lv_obj_set_pos(sw, 10, 10);
    lv_obj_t *cb = lv_checkbox_create(page, nullptr);
    lv_obj_set_pos(cb, 10, 50);
    // Makes the scrollable part taller than the 100 pixel page; without it there would be nothing
    // to scroll.
    lv_obj_t *filler = lv_obj_create(page, nullptr);
    lv_obj_set_pos(filler, 0, 300);
    struct {
        lv_obj_t *o;
        const char *kind, *off, *on;
    } const rows[] = {{sw, "switch", "off", "on"}, {cb, "checkbox", "unchecked", "checked"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.kind);
        // Gluing lets a drag that starts on the child move the page.
        lv_page_glue_obj(r.o, true);
        watch(r.o, r.kind);
        lv_coord_t x = (lv_coord_t)((r.o->coords.x1 + r.o->coords.x2) / 2);
        lv_coord_t y = (lv_coord_t)((r.o->coords.y1 + r.o->coords.y2) / 2);
        press(x, y);
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        // Distances from the starting point, not steps: the pointer rises 4, then 12, then 30
        // pixels, with a read after each.
        for (lv_coord_t dy : {4, 12, 30}) {
            point_ = {x, (lv_coord_t)(y - dy)};
            run_ms(LV_INDEV_DEF_READ_PERIOD);
        }
        EXPECT_LT(lv_obj_get_y(scrl), 0) << "the page scrolled";
        release();
        // Gives the movement that continues after release time to die down before the log is
        // compared.
        run_ms(40 * LV_INDEV_DEF_READ_PERIOD);
        const std::string off = std::string(":") + r.off, on = std::string(":") + r.on;
        EXPECT_EQ(log_, (V{"0" + off, "1" + off, "7" + off}));
        EXPECT_FALSE(lv_obj_get_state(r.o, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED);

        // Brings the row back under x and y, which were measured before the page scrolled.
        lv_obj_set_y(scrl, 0);
        log_.clear();
        press(x, y);
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        release();
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        EXPECT_EQ(log_, (V{"0" + off, "1" + off, "16" + on, "6" + on, "7" + on}));
    }
}

TEST_F(LvTest, CheckboxBulletFollowsTheFont)
{
    lv_obj_t *cb = lv_checkbox_create(lv_scr_act(), nullptr);
    // The search from the back starts with the oldest child, which is the bullet.
    lv_obj_t *bullet = lv_obj_get_child_back(cb, nullptr);
    lv_obj_set_style_local_pad_all(cb, LV_CHECKBOX_PART_BULLET, LV_STATE_DEFAULT, 2);
    lv_obj_set_style_local_text_font(cb, LV_CHECKBOX_PART_BG, LV_STATE_DEFAULT, &lv_font_box_24);
    // The extra 4 is the padding of 2 above and 2 below.
    EXPECT_EQ(lv_obj_get_height(bullet), lv_font_get_line_height(&lv_font_box_24) + 4);
    lv_checkbox_set_text(cb, "A much longer label");
    // The text has 19 characters, counted here as 12 pixels each, so the box must be more than 228
    // pixels wider than its bullet.
    EXPECT_GT(lv_obj_get_width(cb), lv_obj_get_width(bullet) + 19 * 12) << "the box fits its text";
}
