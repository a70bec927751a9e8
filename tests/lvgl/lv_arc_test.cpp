// Arcs and spinners: value to angle mapping, dragging with its rate limit, the spinner's turn.
#include "lv_test_env.h"

namespace {
// Checks how an arc turns its value into angles, how it follows a dragging pointer and how a
// spinner moves its indicator. Values are set through the API, presses are simulated by moving a
// point and letting time run in read periods, and the spinner is driven both through its animation
// callback and by elapsed time. The event callback adds to one shared counter, which has to be
// zeroed before each stretch whose events are counted.
int changes = 0;
void count(lv_obj_t *, lv_event_t e)
{
    if (e == LV_EVENT_VALUE_CHANGED)
        changes++;
}
} // namespace

TEST_F(LvTest, ArcValueMapsOntoTheBackground)
{
    lv_obj_t *a = lv_arc_create(lv_scr_act(), nullptr);
    EXPECT_EQ(lv_obj_get_width(a), LV_DPI);
    EXPECT_EQ(lv_arc_get_bg_angle_start(a), 135);
    EXPECT_EQ(lv_arc_get_bg_angle_end(a), 45);
    EXPECT_EQ(lv_arc_get_value(a), 0);
    EXPECT_EQ(lv_arc_get_angle_start(a), 135);
    EXPECT_EQ(lv_arc_get_angle_end(a), 135) << "the indicator collapses at the minimum";
    EXPECT_FALSE(lv_arc_get_adjustable(a));
    /* Background 135..45 spans 270 degrees. */
    struct Row {
        lv_arc_type_t type;
        int16_t value;
        uint16_t start, end;
    };
    // The angle is 135 + 270 * value / 100, wrapped at 360: 50 gives 270, and 100 gives 405, so
    // 45. Reverse runs back from 45, so 50 gives 45 - 135 = -90, so 270. Symmetric grows from the
    // middle, 270, towards either end. The value 150 is held at 100.
    const Row rows[] = {
        {LV_ARC_TYPE_NORMAL, 50, 135, 270},   {LV_ARC_TYPE_NORMAL, 100, 135, 45},
        {LV_ARC_TYPE_NORMAL, 150, 135, 45},   {LV_ARC_TYPE_REVERSE, 0, 45, 45},
        {LV_ARC_TYPE_REVERSE, 50, 270, 45},   {LV_ARC_TYPE_REVERSE, 100, 135, 45},
        {LV_ARC_TYPE_SYMMETRIC, 50, 270, 270}, {LV_ARC_TYPE_SYMMETRIC, 0, 135, 270},
        {LV_ARC_TYPE_SYMMETRIC, 100, 270, 45},
    };
    for (const Row &r : rows) {
        lv_arc_set_type(a, r.type);
        lv_arc_set_value(a, r.value);
        EXPECT_EQ(lv_arc_get_angle_start(a), r.start) << (int)r.type << " " << r.value;
        EXPECT_EQ(lv_arc_get_angle_end(a), r.end) << (int)r.type << " " << r.value;
    }
    // The last row left the value at 100, so the narrower range has to pull it down to 20.
    lv_arc_set_range(a, 10, 20);
    EXPECT_EQ(lv_arc_get_value(a), 20) << "the value stays in the new range";
    lv_arc_set_value(a, -5);
    EXPECT_EQ(lv_arc_get_value(a), 10);
}

TEST_F(LvTest, AdjustableArcFollowsThePointerAtLimitedSpeed)
{
    lv_obj_t *a = lv_arc_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(a, 50, 50);
    lv_obj_set_size(a, 100, 100);
    // With no padding the ring lies at the edge of the 100 px square centred on (100, 100), so a
    // press 45 px from the centre hits it.
    lv_obj_set_style_local_pad_all(a, LV_ARC_PART_BG, LV_STATE_DEFAULT, 0);
    lv_arc_set_bg_angles(a, 0, 360);
    lv_arc_set_adjustable(a, true);
    lv_obj_set_event_cb(a, count);
    changes = 0;
    /* A press near the centre does not grab. */
    press(100, 100);
    run_ms(2 * LV_INDEV_DEF_READ_PERIOD);
    point_ = {100, 145}; /* straight down: 90 degrees = value 25 */
    run_ms(2 * LV_INDEV_DEF_READ_PERIOD);
    EXPECT_FALSE(lv_arc_is_dragged(a));
    EXPECT_EQ(lv_arc_get_value(a), 0);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    /* On the ring it follows, but at most 540 degrees a second: 90 degrees need ~170 ms. */
    press(145, 100);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(lv_arc_is_dragged(a));
    point_ = {100, 145};
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_GT(lv_arc_get_value(a), 0);
    EXPECT_LT(lv_arc_get_value(a), 25);
    // 300 ms allow up to 162 degrees, well over the 90 needed, so the value has arrived by then.
    run_ms(300);
    EXPECT_EQ(lv_arc_get_value(a), 25);
    EXPECT_GT(changes, 1) << "every change is reported";
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_FALSE(lv_arc_is_dragged(a));
    /* Keys step by one. */
    changes = 0;
    uint32_t k = LV_KEY_RIGHT;
    lv_signal_send(a, LV_SIGNAL_CONTROL, &k);
    EXPECT_EQ(lv_arc_get_value(a), 26);
    EXPECT_EQ(changes, 1);
}

TEST_F(LvTest, SpinnerTurnsItsIndicator)
{
    lv_obj_t *s = lv_spinner_create(lv_scr_act(), nullptr);
    EXPECT_EQ(lv_spinner_get_arc_length(s), LV_SPINNER_DEF_ARC_LENGTH);
    EXPECT_EQ(lv_spinner_get_spin_time(s), LV_SPINNER_DEF_SPIN_TIME);
    EXPECT_EQ(lv_spinner_get_type(s), LV_SPINNER_TYPE_SPINNING_ARC);
    EXPECT_EQ(lv_arc_get_bg_angle_start(s), 0);
    EXPECT_EQ(lv_arc_get_bg_angle_end(s), 360);
    struct Row {
        lv_anim_value_t v;
        uint16_t start, end;
    };
    // Each arc is 60 degrees long and centred on 270 + v: 90 gives 330 to 390, which wraps to 30.
    // 360 repeats the row of 0, so the turn closes without a jump.
    for (const Row r : {Row{0, 240, 300}, Row{90, 330, 30}, Row{180, 60, 120}, Row{360, 240, 300}}) {
        lv_spinner_anim_cb(s, r.v);
        EXPECT_EQ(lv_arc_get_angle_start(s), r.start) << r.v;
        EXPECT_EQ(lv_arc_get_angle_end(s), r.end) << r.v;
    }
    /* Constant speed: a quarter of the spin time turns a quarter circle. */
    lv_spinner_set_type(s, LV_SPINNER_TYPE_CONSTANT_ARC);
    run_ms(LV_SPINNER_DEF_SPIN_TIME / 4);
    EXPECT_NEAR(lv_arc_get_angle_start(s), 330, 12); /* animations step with their task period */
    lv_spinner_set_dir(s, LV_SPINNER_DIR_BACKWARD);
    run_ms(LV_SPINNER_DEF_SPIN_TIME / 4);
    // Backwards the animated value has dropped from 360 to 270 after a quarter, and 240 + 270 =
    // 510 wraps to 150.
    EXPECT_NEAR(lv_arc_get_angle_start(s), 150, 12) << "backwards from 360";
    lv_obj_del(s);
    run_ms(100); /* no animation outlives the spinner */
}
