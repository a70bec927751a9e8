// Encoder and button input devices: turning moves the focus or edits, the encoder's button
// clicks, enters and leaves edit mode; hardware buttons press fixed points of the screen.
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

// State of the simulated encoder: the tests write it and enc_read passes it on at the next read.
struct Encoder {
    int16_t diff = 0;
    bool pressed = false;
} enc;

// Hands over the turned counts and sets them to zero, so each turn is reported once, while the
// button state stays until the test changes it. Returning false says that no further data is
// waiting.
bool enc_read(lv_indev_drv_t *, lv_indev_data_t *data)
{
    EXPECT_EQ(data->key, (uint32_t)LV_KEY_ENTER) << "the encoder's button is ENTER unless the driver says otherwise";
    data->enc_diff = enc.diff;
    enc.diff = 0;
    data->state = enc.pressed ? LV_INDEV_STATE_PR : LV_INDEV_STATE_REL;
    return false;
}

// State of the simulated buttons. Both fields keep their values from read to read, and `id` is the
// index into the device's list of points.
struct Buttons {
    uint32_t id = 0;
    bool pressed = false;
} btns;

bool btn_read(lv_indev_drv_t *, lv_indev_data_t *data)
{
    data->btn_id = btns.id;
    data->state = btns.pressed ? LV_INDEV_STATE_PR : LV_INDEV_STATE_REL;
    return false;
}

// Shared by all objects that use record(), so it shows the order of events across objects. Tests
// clear it before the part they check.
std::vector<std::string> log_;

// Appends "name event" to the log; a key event also gets its code, as in "slider key:19". Pressing
// is skipped because it repeats while the button is held, and events after the key event are
// skipped too, so focus changes do not appear. The table is indexed by the event's value, so its
// order must match the enum, with empty entries as fillers. The object's user data must be a C
// string.
void record(lv_obj_t *obj, lv_event_t e)
{
    static const char *names[] = {"pressed", "pressing", "lost", "short", "long", "long_rep", "clicked", "released",
                                  "", "", "", "", "key", "focused", "defocused"};
    if (e == LV_EVENT_PRESSING || e > LV_EVENT_KEY)
        return;
    std::string s = names[e];
    if (e == LV_EVENT_KEY)
        s += ":" + std::to_string(*static_cast<const uint32_t *>(lv_event_get_data()));
    log_.push_back(std::string(static_cast<const char *>(lv_obj_get_user_data(obj))) + " " + s);
}

// Stores the name as user data for record(). Only the pointer is kept, so the name must outlive
// the object; the string literals used here do. The cast is needed because user data is not const,
// but record() only reads it.
lv_obj_t *named(lv_obj_t *o, const char *name)
{
    lv_obj_set_user_data(o, const_cast<char *>(name));
    lv_obj_set_event_cb(o, record);
    return o;
}

using V = std::vector<std::string>;

} // namespace

// Fixture with one encoder driving a group of a button, a slider and another button. Tests change
// the simulated state through turn() and click(), which let time pass so that the device is read,
// and then look at the focus, the edit mode and the log.
class LvEncoder : public LvTest {
protected:
    lv_indev_drv_t drv_{};
    lv_indev_t *enc_ = nullptr;
    lv_group_t *g_ = nullptr;
    lv_obj_t *b1_ = nullptr, *slider_ = nullptr, *b2_ = nullptr;
    void SetUp() override
    {
        // The base setup comes first, because the device, the group and the widgets below need a
        // running library and a screen.
        LvTest::SetUp();
        // The simulated state is global and would otherwise carry over from the previous test.
        enc = {};
        log_.clear();
        lv_indev_drv_init(&drv_);
        drv_.type = LV_INDEV_TYPE_ENCODER;
        drv_.read_cb = enc_read;
        enc_ = lv_indev_drv_register(&drv_);
        g_ = lv_group_create();
        lv_indev_set_group(enc_, g_);
        b1_ = named(lv_btn_create(lv_scr_act(), nullptr), "b1");
        slider_ = named(lv_slider_create(lv_scr_act(), nullptr), "slider");
        b2_ = named(lv_btn_create(lv_scr_act(), nullptr), "b2");
        // The order of adding is the order in which turning moves the focus: b1, slider, b2.
        for (lv_obj_t *o : {b1_, slider_, b2_})
            lv_group_add_obj(g_, o);
        log_.clear();
    }
    // Lets one read period pass, so the counts are taken up in a single read.
    void turn(int16_t d)
    {
        enc.diff = d;
        run_ms(LV_INDEV_DEF_READ_PERIOD);
    }
    // Time passes in both states, so one read sees the button down and a later one sees it up. A
    // longer hold_ms turns the click into a long press.
    void click(uint32_t hold_ms = LV_INDEV_DEF_READ_PERIOD)
    {
        enc.pressed = true;
        run_ms(hold_ms);
        enc.pressed = false;
        run_ms(LV_INDEV_DEF_READ_PERIOD);
    }
};

TEST_F(LvEncoder, TurningMovesTheFocusOneStepPerCount)
{
    EXPECT_EQ(lv_group_get_focused(g_), b1_);
    turn(1);
    EXPECT_EQ(lv_group_get_focused(g_), slider_);
    turn(1);
    EXPECT_EQ(lv_group_get_focused(g_), b2_);
    // Two counts in one read are two steps: from b2 over the slider to b1.
    turn(-2);
    EXPECT_EQ(lv_group_get_focused(g_), b1_);
    turn(-1);
    EXPECT_EQ(lv_group_get_focused(g_), b2_) << "the group wraps";
    /* Turning with the button held does nothing. */
    enc.pressed = true;
    // enc_read still takes the count and clears it, so the turn is lost and not kept for the
    // release.
    turn(1);
    EXPECT_EQ(lv_group_get_focused(g_), b2_);
    enc.pressed = false;
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    /* Turns count as activity. */
    run_ms(300);
    turn(1);
    EXPECT_LT(lv_disp_get_inactive_time(disp_), (uint32_t)LV_INDEV_DEF_READ_PERIOD);
}

TEST_F(LvEncoder, ClickOnAPlainObjectAndLongPress)
{
    click();
    EXPECT_EQ(log_, (V{"b1 pressed", "b1 short", "b1 clicked", "b1 released"}));
    log_.clear();
    // The two extra read periods make sure that a read falls after the long-press limit. The
    // expected log has no repeat event, so the hold must also end before the first repeat.
    click(LV_INDEV_DEF_LONG_PRESS_TIME + 2 * LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(log_, (V{"b1 pressed", "b1 long", "b1 clicked", "b1 released"})) << "no short click after a long press";
    EXPECT_FALSE(lv_group_get_editing(g_));
}

TEST_F(LvEncoder, EditModeOnEditableObjects)
{
    turn(1);
    log_.clear();
    /* A short click on the slider in navigate mode starts editing, without press events. */
    click();
    EXPECT_TRUE(lv_group_get_editing(g_));
    EXPECT_EQ(log_, (V{}));
    /* Turning now edits: one key per count. */
    int16_t v = lv_slider_get_value(slider_);
    turn(3);
    EXPECT_EQ(lv_slider_get_value(slider_), v + 3);
    EXPECT_EQ(lv_group_get_focused(g_), slider_);
    turn(-1);
    EXPECT_EQ(lv_slider_get_value(slider_), v + 2);
    EXPECT_EQ(log_, (V{"slider key:19", "slider key:19", "slider key:19", "slider key:20"}));
    /* A click in edit mode: press, the click events, then ENTER; the slider then stops editing. */
    log_.clear();
    click();
    EXPECT_EQ(log_, (V{"slider pressed", "slider short", "slider clicked", "slider released", "slider key:10"}));
    EXPECT_FALSE(lv_group_get_editing(g_));
    /* A long press toggles edit mode on an editable object. */
    click(LV_INDEV_DEF_LONG_PRESS_TIME + 2 * LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(lv_group_get_editing(g_));
    log_.clear();
    click(LV_INDEV_DEF_LONG_PRESS_TIME + 2 * LV_INDEV_DEF_READ_PERIOD);
    EXPECT_FALSE(lv_group_get_editing(g_));
    EXPECT_EQ(log_, (V{"slider pressed"})) << "leaving by a long press sends no click";
}

TEST_F(LvEncoder, AloneInItsGroupAnEditableObjectStaysInEditMode)
{
    lv_group_remove_obj(b1_);
    lv_group_remove_obj(b2_);
    // Removing the focused object affects the focus, so it is set explicitly before the click.
    lv_group_focus_obj(slider_);
    click();
    EXPECT_TRUE(lv_group_get_editing(g_));
    lv_group_set_editing(g_, true);
    log_.clear();
    // click() is not used here, because the mode has to be checked while the button is still down.
    enc.pressed = true;
    run_ms(LV_INDEV_DEF_LONG_PRESS_TIME + 2 * LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(lv_group_get_editing(g_)) << "nowhere else to go";
    enc.pressed = false;
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // Only the last entry is checked: the ENTER key sent on release.
    EXPECT_EQ(log_.back(), "slider key:10") << "the release still clicks";
}

TEST_F(LvTest, ButtonsPressTheirPoints)
{
    // This test runs without the encoder fixture, so it resets the shared state itself.
    btns = {};
    log_.clear();
    lv_obj_t *a = named(lv_btn_create(lv_scr_act(), nullptr), "a");
    lv_obj_set_pos(a, 0, 0);
    lv_obj_set_size(a, 50, 50);
    lv_obj_t *b = named(lv_btn_create(lv_scr_act(), nullptr), "b");
    lv_obj_set_pos(b, 100, 0);
    lv_obj_set_size(b, 50, 50);
    lv_indev_drv_t drv;
    lv_indev_drv_init(&drv);
    drv.type = LV_INDEV_TYPE_BUTTON;
    drv.read_cb = btn_read;
    lv_indev_t *in = lv_indev_drv_register(&drv);
    /* Without points a button device does nothing. */
    btns.pressed = true;
    run_ms(2 * LV_INDEV_DEF_READ_PERIOD);
    btns.pressed = false;
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(log_, (V{}));
    // Static because the device keeps the pointer. Button 0 presses (10, 10) inside a, and button
    // 1 presses (120, 20) inside b, which covers x 100 to 149.
    static const lv_point_t points[] = {{10, 10}, {120, 20}};
    lv_indev_set_button_points(in, points);
    btns.pressed = true;
    run_ms(2 * LV_INDEV_DEF_READ_PERIOD); /* a new point is released once, then pressed */
    lv_point_t p;
    lv_indev_get_point(in, &p);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 10);
    /* Another button while the first is held: one read releases, the next presses. */
    btns.id = 1;
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(log_, (V{"a pressed", "a short", "a clicked", "a released"}));
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    btns.pressed = false;
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(log_, (V{"a pressed", "a short", "a clicked", "a released", "b pressed", "b short", "b clicked",
                       "b released"}));
}
