// Pointer input: the order of signals and events, timings, press lost, drag, click focus.
#include <algorithm>
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

// Replays scripted presses and key strokes and compares the exact sequence of signals and events
// that widgets receive. The watched_ helpers create a widget, tag it with a short name, and route
// its events through on_event and its signals through spy; both append text to seen, so one list
// shows how the two kinds interleave. A test sets the input state first, then lets run_ms advance
// time until the input device is read, and only then inspects seen. Because seen outlives a single
// test, it has to be cleared before the step being checked. Gesture tests collect directions in
// their own lists instead.
std::vector<std::string> seen;
// Holds the button's original signal handler, which spy_btn must call. One variable serves every
// watched button because each is created fresh and so starts with the same handler; obj_signal
// does the same for plain objects.
lv_signal_cb_t btn_signal = nullptr;
lv_signal_cb_t obj_signal = nullptr;

// The user data must be a name set by a watched_ helper. Only the pointer is stored, so the text
// has to outlive the widget, as the string literals used here do.
const char *name_of(lv_obj_t *o) { return static_cast<const char *>(lv_obj_get_user_data(o)); }

void on_event(lv_obj_t *o, lv_event_t e)
{
    // Entries read name:E and the event number. In the expectations 0 is pressed, 1 pressing, 2
    // press lost, 3 short clicked, 4 long pressed, 5 its repeat, 6 clicked, 7 released, 8 drag
    // begin, 9 drag end, 10 throw begin, 12 key, 13 focused, 14 defocused and 16 value changed.
    // Inserting a value into the library's enum shifts these numbers.
    std::string s = std::string(name_of(o)) + ":E" + std::to_string(e);
    // The event data is read as a uint32_t, which fits the buttons used here, where it is the new
    // checked state: "b:E16=1" after checking. A widget that sends another type needs its own
    // branch.
    if (e == LV_EVENT_VALUE_CHANGED)
        s += "=" + std::to_string(*static_cast<const uint32_t *>(lv_event_get_data()));
    // The sign is the checked state at the moment of the click event, so "b:E3+" proves that the
    // toggle had already happened when the handler ran.
    if (e == LV_EVENT_SHORT_CLICKED || e == LV_EVENT_CLICKED)
        s += (lv_obj_get_state(o, 0) & LV_STATE_CHECKED) ? "+" : "-";
    seen.push_back(s);
}

// Logs before calling the base handler, so events the base sends from inside the signal come after
// the signal's own entry. The name is also read while the object is certain to exist.
lv_res_t spy(lv_obj_t *o, lv_signal_t s, void *p, lv_signal_cb_t base)
{
    // Keeps the input signals and drops those for style, coordinates, children and the like, which
    // would make the exact comparisons depend on layout. The numbers used below are 11 pressed, 12
    // pressing, 13 press lost, 14 released, 18 throw begin, 19 drag end, 22 focus and 23 defocus.
    if (s >= LV_SIGNAL_PRESSED && s <= LV_SIGNAL_DEFOCUS)
        seen.push_back(std::string(name_of(o)) + ":S" + std::to_string(s));
    return base(o, s, p);
}

lv_res_t spy_btn(lv_obj_t *o, lv_signal_t s, void *p) { return spy(o, s, p, btn_signal); }
lv_res_t spy_obj(lv_obj_t *o, lv_signal_t s, void *p) { return spy(o, s, p, obj_signal); }

lv_obj_t *watched_btn(const char *name, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *b = lv_btn_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(b, x, y);
    lv_obj_set_user_data(b, const_cast<char *>(name));
    lv_obj_set_event_cb(b, on_event);
    // The original handler has to be saved before spy_btn replaces it. Read afterwards, or from a
    // copy of a watched button, it would be spy_btn itself and the first signal would recurse
    // without end.
    btn_signal = lv_obj_get_signal_cb(b);
    lv_obj_set_signal_cb(b, spy_btn);
    return b;
}

lv_obj_t *watched_obj(lv_obj_t *parent, const char *name, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *o = lv_obj_create(parent, nullptr);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_user_data(o, const_cast<char *>(name));
    lv_obj_set_event_cb(o, on_event);
    obj_signal = lv_obj_get_signal_cb(o);
    lv_obj_set_signal_cb(o, spy_obj);
    return o;
}

using V = std::vector<std::string>;

} // namespace

TEST_F(LvTest, PressReleaseOrderSignalBeforeEvent)
{
    seen.clear();
    lv_obj_t *b = watched_btn("b", 10, 10);
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // One read delivers the press, the focus change and the first pressing step, each as a signal
    // followed by its event. Later reads of a held button add only the pressing pair.
    EXPECT_EQ(seen, (V{"b:S11", "b:E0", "b:S22", "b:E13", "b:S12", "b:E1"}));
    EXPECT_TRUE(lv_obj_get_state(b, 0) & LV_STATE_PRESSED);
    EXPECT_TRUE(lv_obj_get_state(b, 0) & LV_STATE_FOCUSED);
    seen.clear();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(seen, (V{"b:S12", "b:E1"}));
    seen.clear();
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // A release has one signal but three events, with released last, after both click events.
    EXPECT_EQ(seen, (V{"b:S14", "b:E3-", "b:E6-", "b:E7"}));
    EXPECT_FALSE(lv_obj_get_state(b, 0) & LV_STATE_PRESSED);
    seen.clear();
    run_ms(3 * LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(seen.empty()) << "a release produces its events once";
}

TEST_F(LvTest, CheckableButtonTogglesBeforeTheClickEvents)
{
    lv_obj_set_click(lv_scr_act(), false); /* presses beside the buttons hit nothing */
    seen.clear();
    lv_obj_t *b = watched_btn("b", 10, 10);
    lv_btn_set_checkable(b, true);
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    seen.clear();
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // The value change sits between the release signal and the click events because the button
    // toggles while handling that signal. Both click entries therefore carry "+", although the
    // button was unchecked when pressed.
    EXPECT_EQ(seen, (V{"b:S14", "b:E16=1", "b:E3+", "b:E6+", "b:E7"}));
    EXPECT_EQ(lv_btn_get_state(b), LV_BTN_STATE_CHECKED_RELEASED);
    seen.clear();
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(lv_btn_get_state(b), LV_BTN_STATE_RELEASED);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "b:E16=0"), seen.end());
    lv_btn_toggle(b);
    EXPECT_EQ(lv_btn_get_state(b), LV_BTN_STATE_CHECKED_RELEASED);
    lv_btn_set_state(b, LV_BTN_STATE_CHECKED_DISABLED);
    // The focused bit, left from the earlier presses, is masked out. The pressed bit stays in the
    // mask to show that it is not set.
    EXPECT_EQ(lv_obj_get_state(b, 0) & (LV_STATE_CHECKED | LV_STATE_DISABLED | LV_STATE_PRESSED),
              LV_STATE_CHECKED | LV_STATE_DISABLED);
    EXPECT_EQ(lv_btn_get_state(b), LV_BTN_STATE_CHECKED_DISABLED);
    seen.clear();
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(seen.empty()) << "a disabled button is not hit";
}

TEST_F(LvTest, LongPressAndRepeatTimes)
{
    seen.clear();
    watched_btn("b", 10, 10);
    press(20, 20);
    uint32_t t0 = lv_tick_get();
    std::vector<uint32_t> long_at, rep_at;
    for (int i = 0; i < 700; i++) {
        // Stepping one millisecond at a time and looking only at entries added since the last step
        // gives each event its exact time. A larger step would blur the times to its own size.
        size_t n = seen.size();
        run_ms(1);
        for (size_t k = n; k < seen.size(); k++) {
            if (seen[k] == "b:E4")
                long_at.push_back(lv_tick_get() - t0);
            if (seen[k] == "b:E5")
                rep_at.push_back(lv_tick_get() - t0);
        }
    }
    /* Reads come every 30 ms: the press is seen at 30, the long press at the first read past 400 ms. */
    ASSERT_EQ(long_at.size(), 1u);
    // Counted from the press seen at 30 ms, reads fall on multiples of 30: 390 is still too early,
    // 420 is the first past 400, so the event comes at 450.
    EXPECT_EQ(long_at[0], 30u + 420u);
    ASSERT_GE(rep_at.size(), 2u);
    // Each repeat comes four reads, 120 ms, after the one before: 420, 540, 660. The second lands
    // at 690 ms, just inside the 700 steps of the loop, so a shorter loop would miss it.
    EXPECT_EQ(rep_at[0], 30u + 540u);
    EXPECT_EQ(rep_at[1], 30u + 660u);
    seen.clear();
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(seen, (V{"b:S14", "b:E6-", "b:E7"})) << "no short click after a long press";
}

TEST_F(LvTest, SlidingOffLosesThePressUnlessProtected)
{
    lv_obj_set_click(lv_scr_act(), false); /* presses beside the buttons hit nothing */
    seen.clear();
    watched_btn("a", 10, 10);
    lv_obj_t *b = watched_btn("b", 10, 100);
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    seen.clear();
    press(20, 110);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // Guards the indexing below. Only the first four entries are fixed here: the old button loses
    // the press before the new one gets it, and the focus change and pressing entries follow.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], "a:S13");
    EXPECT_EQ(seen[1], "a:E2");
    EXPECT_EQ(seen[2], "b:S11");
    EXPECT_EQ(seen[3], "b:E0");
    seen.clear();
    press(300, 230); /* onto nothing */
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(seen, (V{"b:S13", "b:E2"}));
    seen.clear();
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(seen.empty());

    // With this protection b stays the pressed object while the pointer is elsewhere, so the
    // release at (300, 230), far outside it, still produces the full click sequence on b.
    lv_obj_add_protect(b, LV_PROTECT_PRESS_LOST);
    press(20, 110);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    press(300, 230);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    seen.clear();
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(seen, (V{"b:S14", "b:E3-", "b:E6-", "b:E7"}));
}

TEST_F(LvTest, DragMovesTheObjectAndSuppressesTheClick)
{
    seen.clear();
    lv_obj_t *o = watched_obj(lv_scr_act(), "o", 100, 100);
    lv_obj_set_drag(o, true);
    press(110, 110);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // 5 px from the press point is not yet a drag; the later step to 121 makes 11 px in total and
    // starts one.
    press(115, 110);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(lv_obj_get_x(o), 100) << "below the drag limit";
    seen.clear();
    press(121, 110);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // Only the direction is checked for the read that starts the drag. The next read is exact: the
    // pointer goes from (121, 110) to (131, 113), so x grows by 10 and y by 3.
    EXPECT_GT(lv_obj_get_x(o), 100);
    EXPECT_EQ(lv_obj_get_y(o), 100);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "o:E8"), seen.end());
    EXPECT_TRUE(lv_indev_is_dragging(indev_));
    lv_coord_t x = lv_obj_get_x(o);
    press(131, 113);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(lv_obj_get_x(o), x + 10) << "then it follows the pointer";
    EXPECT_EQ(lv_obj_get_y(o), 103);
    seen.clear();
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // The released event precedes the end of the drag, and entries 3 and 6, the click events, are
    // absent. Without drag throw the drag ends in the same read as the release.
    EXPECT_EQ(seen, (V{"o:S14", "o:E7", "o:S19", "o:E9"})) << "no click after a drag";

    /* A child with drag_parent moves its parent. */
    lv_obj_t *c = watched_obj(o, "c", 0, 0);
    lv_obj_set_drag_parent(c, true);
    lv_coord_t px0 = lv_obj_get_x(o);
    // The coordinates are absolute. The child sits at the parent's corner, so 2 px inside the
    // parent hits the child. The second press is 30 px lower at the same x, which is why only the
    // parent's y may change.
    press((lv_coord_t)(o->coords.x1 + 2), (lv_coord_t)(o->coords.y1 + 2));
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    press((lv_coord_t)(o->coords.x1 + 2), (lv_coord_t)(o->coords.y1 + 32));
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(lv_obj_get_x(o), px0);
    EXPECT_GT(lv_obj_get_y(o), 103);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
}

TEST_F(LvTest, DragThrowSlowsDownAndEnds)
{
    seen.clear();
    lv_obj_t *o = watched_obj(lv_scr_act(), "o", 100, 50);
    lv_obj_set_drag(o, true);
    lv_obj_set_drag_throw(o, true);
    press(110, 60);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // Several moves are needed to build up speed before the release; the throw is computed from
    // these reads.
    for (int i = 1; i <= 4; i++) {
        press(110, (lv_coord_t)(60 + 12 * i));
        run_ms(LV_INDEV_DEF_READ_PERIOD);
    }
    lv_coord_t y_release = lv_obj_get_y(o);
    seen.clear();
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], "o:S14");
    EXPECT_EQ(seen[1], "o:E7");
    EXPECT_EQ(seen[2], "o:S18");
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[3], "o:E10");
    // Sixty reads leave ample time for the throw to fade out, so the last entry can be the drag
    // end.
    run_ms(60 * LV_INDEV_DEF_READ_PERIOD);
    EXPECT_GT(lv_obj_get_y(o), y_release) << "it kept moving after the release";
    EXPECT_EQ(seen.back(), "o:E9");
    EXPECT_FALSE(lv_indev_is_dragging(indev_));
}

TEST_F(LvTest, DragThrowFadesFromThePointersLastSpeed)
{
    /* Each read the throw speed keeps 5/8 (less a pixel) and adds half the last move; after
     * the release it loses a tenth per read. Eighths round down, so upward throws go further. */
    struct Row {
        lv_coord_t step;     /* px per read before the release */
        lv_coord_t thrown;   /* px moved after the release */
        int reads;           /* reads from the release to the end of the drag */
    };
    // For 12 px steps the speed builds as 6, 8, 10, 11. After the release it runs 9, 8, 7 down to
    // 1, which adds up to 45 px, and the tenth read finds 0 and ends the drag. For -12 it reaches
    // -12, since -30/8 rounds to -4 rather than -3, and then runs -10 to -1, which is -55 px in 11
    // reads.
    for (const Row r : {Row{12, 45, 10}, Row{20, 115, 15}, Row{-12, -55, 11}}) {
        seen.clear();
        lv_obj_t *o = watched_obj(lv_scr_act(), "o", 100, 100);
        lv_obj_set_size(o, 60, 60);
        lv_obj_set_drag(o, true);
        lv_obj_set_drag_throw(o, true);
        press(130, 130);
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        for (int i = 1; i <= 4; i++) {
            press(130, (lv_coord_t)(130 + r.step * i));
            run_ms(LV_INDEV_DEF_READ_PERIOD);
        }
        // Taken before the release is read, because that read already applies the first throw step
        // and counts as read 1.
        lv_coord_t y_release = lv_obj_get_y(o);
        release();
        int reads = 0;
        // The limit of 100 turns a throw that never ends into a failed comparison instead of a
        // hang.
        while (std::find(seen.begin(), seen.end(), "o:E9") == seen.end() && reads < 100) {
            run_ms(LV_INDEV_DEF_READ_PERIOD);
            reads++;
        }
        EXPECT_EQ(lv_obj_get_y(o) - y_release, r.thrown) << r.step;
        EXPECT_EQ(reads, r.reads) << r.step;
        lv_obj_del(o);
    }
}

TEST_F(LvTest, ClickFocusMovesBetweenObjectsOnPress)
{
    seen.clear();
    lv_obj_t *a = watched_btn("a", 10, 10);
    lv_obj_t *b = watched_btn("b", 10, 100);
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(lv_obj_get_state(a, 0) & LV_STATE_FOCUSED);
    seen.clear();
    press(20, 110);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // The new object gets its press first, then the old one loses focus, then the new one gains
    // it. Code that reacts to a press therefore still sees the old focus.
    EXPECT_EQ(seen, (V{"b:S11", "b:E0", "a:S23", "a:E14", "b:S22", "b:E13", "b:S12", "b:E1"}));
    EXPECT_FALSE(lv_obj_get_state(a, 0) & LV_STATE_FOCUSED);
    EXPECT_TRUE(lv_obj_get_state(b, 0) & LV_STATE_FOCUSED);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    /* Pressing the focused object again does not refocus it; a protected one takes no focus. */
    seen.clear();
    press(20, 110);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "b:E13"), 0);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    lv_obj_add_protect(a, LV_PROTECT_CLICK_FOCUS);
    // The press lands on a, but its protection leaves the focus with b rather than clearing it.
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(lv_obj_get_state(b, 0) & LV_STATE_FOCUSED);
    EXPECT_FALSE(lv_obj_get_state(a, 0) & LV_STATE_FOCUSED);
}

TEST_F(LvTest, HitSearchExtendedAreaHiddenTopAndDeletionDuringEvents)
{
    lv_obj_set_click(lv_scr_act(), false); /* presses beside the buttons hit nothing */
    seen.clear();
    lv_obj_t *a = watched_btn("a", 10, 10);
    lv_obj_set_ext_click_area(a, 5, 5, 5, 5);
    // (7, 7) lies 3 px outside the button's corner at (10, 10), within the 5 px margin.
    press(7, 7);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(seen.front(), "a:S11") << "the extended click area counts";
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    lv_obj_set_hidden(a, true);
    seen.clear();
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(seen.empty());
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    lv_obj_set_hidden(a, false);

    /* A "top" object comes to the foreground when one of its children is pressed. */
    lv_obj_t *top = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(top, 200, 10);
    lv_obj_set_top(top, true);
    lv_obj_t *inner = lv_obj_create(top, nullptr);
    // A newer sibling takes the foreground, so top is not there to begin with and the check after
    // the press means something. lv_obj_get_child with nullptr returns the newest child, which is
    // the foreground one.
    lv_obj_create(lv_scr_act(), nullptr);
    EXPECT_NE(lv_obj_get_child(lv_scr_act(), nullptr), top);
    press(205, 15);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(lv_obj_get_child(lv_scr_act(), nullptr), top);
    (void)inner;
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);

    /* Deleting the pressed object in its own event ends that read cleanly. */
    lv_obj_set_event_cb(a, [](lv_obj_t *o, lv_event_t e) {
        if (e == LV_EVENT_PRESSED)
            lv_obj_del(o);
    });
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(3 * LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(lv_mem_test(), LV_RES_OK);
}

/* Each side of an extended click area reaches as far as it was set, however wide and whatever the
 * other sides: a settings switch widened over its 830 px row to the left only, a back arrow 16 px
 * up and 22 px down. A copy takes the same sides. */
TEST_F(LvTest, ExtendedClickAreaKeepsEachSideAsGiven)
{
    /* Placed as on the monitor's 1280 px screen: the hit area is tested on its own. */
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(o, 900, 300);
    lv_obj_set_size(o, 80, 40);
    const struct {
        lv_coord_t left, right, top, bottom;
    } cases[] = {{735, 0, 20, 20}, {670, 0, 25, 25}, {34, 34, 16, 22}, {0, 300, 0, 0}, {5, 5, 5, 5}, {0, 0, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + "/" + std::to_string(c.right) + "/" + std::to_string(c.top) + "/" +
                     std::to_string(c.bottom));
        lv_obj_set_ext_click_area(o, c.left, c.right, c.top, c.bottom);
        EXPECT_EQ(lv_obj_get_ext_click_pad_left(o), c.left);
        EXPECT_EQ(lv_obj_get_ext_click_pad_right(o), c.right);
        EXPECT_EQ(lv_obj_get_ext_click_pad_top(o), c.top);
        EXPECT_EQ(lv_obj_get_ext_click_pad_bottom(o), c.bottom);
        const lv_area_t a = o->coords;
        const lv_coord_t mx = (lv_coord_t)((a.x1 + a.x2) / 2), my = (lv_coord_t)((a.y1 + a.y2) / 2);
        const struct {
            const char *where;
            int x, y;
            // Coordinates are inclusive, so each side is probed on its last pixel and one beyond.
            // With x1 = 900 and a left side of 735, x = 165 hits and 164 misses; on the right x2
            // is 979, so with 0 added 979 still hits and 980 does not.
            bool hit;
        } probes[] = {
            {"left edge", a.x1 - c.left, my, true},      {"past the left", a.x1 - c.left - 1, my, false},
            {"right edge", a.x2 + c.right, my, true},    {"past the right", a.x2 + c.right + 1, my, false},
            {"top edge", mx, a.y1 - c.top, true},        {"past the top", mx, a.y1 - c.top - 1, false},
            {"bottom edge", mx, a.y2 + c.bottom, true},  {"past the bottom", mx, a.y2 + c.bottom + 1, false},
        };
        for (const auto &p : probes) {
            lv_point_t pt = {(lv_coord_t)p.x, (lv_coord_t)p.y};
            EXPECT_EQ(lv_obj_hittest(o, &pt), p.hit) << p.where;
        }
    }
    // The last case left every side at 0, so distinct values are set again; a copy that swapped or
    // skipped a side would show up.
    lv_obj_set_ext_click_area(o, 735, 0, 16, 22);
    lv_obj_t *twin = lv_obj_create(lv_scr_act(), o);
    EXPECT_EQ(lv_obj_get_ext_click_pad_left(twin), 735);
    EXPECT_EQ(lv_obj_get_ext_click_pad_right(twin), 0);
    EXPECT_EQ(lv_obj_get_ext_click_pad_top(twin), 16);
    EXPECT_EQ(lv_obj_get_ext_click_pad_bottom(twin), 22);
}

TEST_F(LvTest, GestureGoesToTheScreenOnceAFastSwipe)
{
    // Static because a lambda that captures something cannot become the plain function pointer the
    // event callback needs. It keeps its contents if the test runs again, hence the clear.
    static std::vector<lv_gesture_dir_t> dirs;
    dirs.clear();
    lv_obj_set_event_cb(lv_scr_act(), [](lv_obj_t *, lv_event_t e) {
        if (e == LV_EVENT_GESTURE)
            dirs.push_back(lv_indev_get_gesture_dir(lv_indev_get_act()));
    });
    // This object covers the swipe's path, while the handler is on the screen, so an entry in dirs
    // shows that the gesture passed from the pressed object to the screen.
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_size(o, 300, 200);
    press(50, 100);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    for (int i = 1; i <= 4; i++) {
        press((lv_coord_t)(50 + 20 * i), 100);
        run_ms(LV_INDEV_DEF_READ_PERIOD);
    }
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0], LV_GESTURE_DIR_RIGHT);
    /* A slow move (below the minimum velocity) never adds up to a gesture. */
    press(250, 100);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // 40 steps of 2 px cover the same 80 px as the fast swipe's 4 steps of 20, so speed alone
    // makes the difference.
    for (int i = 1; i <= 40; i++) {
        press((lv_coord_t)(250 - 2 * i), 100);
        run_ms(LV_INDEV_DEF_READ_PERIOD);
    }
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(dirs.size(), 1u);
}

TEST_F(LvTest, GestureIsSentWhileSomethingIsDragged)
{
    static std::vector<lv_gesture_dir_t> dirs;
    dirs.clear();
    lv_obj_set_event_cb(lv_scr_act(), [](lv_obj_t *, lv_event_t e) {
        if (e == LV_EVENT_GESTURE)
            dirs.push_back(lv_indev_get_gesture_dir(lv_indev_get_act()));
    });
    struct Row {
        lv_coord_t dx, dy;
        lv_gesture_dir_t dir;
    };
    // Each row drags a fresh object from its centre at (160, 120), 80 px in one direction, and
    // expects exactly one gesture for the whole drag.
    for (const Row r : {Row{20, 0, LV_GESTURE_DIR_RIGHT}, Row{0, -20, LV_GESTURE_DIR_TOP}, Row{-20, 0, LV_GESTURE_DIR_LEFT}}) {
        dirs.clear();
        lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
        lv_obj_set_size(o, 60, 60);
        lv_obj_set_pos(o, 130, 90);
        lv_obj_set_drag(o, true);
        press(160, 120);
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        for (int i = 1; i <= 4; i++) {
            press((lv_coord_t)(160 + r.dx * i), (lv_coord_t)(120 + r.dy * i));
            run_ms(LV_INDEV_DEF_READ_PERIOD);
        }
        EXPECT_TRUE(lv_indev_is_dragging(indev_));
        release();
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        ASSERT_EQ(dirs.size(), 1u) << r.dx << "," << r.dy;
        EXPECT_EQ(dirs[0], r.dir);
        lv_obj_del(o);
    }
}

TEST_F(LvTest, WaitReleaseAndResetDropThePress)
{
    lv_obj_set_click(lv_scr_act(), false);
    seen.clear();
    watched_btn("b", 10, 10);
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    // The pointer stays down, yet neither the rest of the hold nor its release reaches the button.
    // The press after that release works normally.
    lv_indev_wait_release(indev_);
    seen.clear();
    run_ms(3 * LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(seen.empty()) << "nothing until the next release";
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_FALSE(seen.empty());
    lv_indev_reset(nullptr, nullptr);
    seen.clear();
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(seen.empty()) << "a reset press gives no release events";
    EXPECT_EQ(lv_indev_get_act(), nullptr);
    lv_point_t p;
    lv_indev_get_point(indev_, &p);
    // The reset drops the pressed object but not the last known position.
    EXPECT_EQ(p.x, 20);
}

TEST_F(LvTest, GroupFocusMovesWrapsAndFollowsRemoval)
{
    lv_group_t *g = lv_group_create();
    lv_obj_t *a = watched_btn("a", 10, 10);
    lv_obj_t *b = watched_btn("b", 10, 60);
    lv_obj_t *c = watched_btn("c", 10, 110);
    seen.clear();
    lv_group_add_obj(g, a);
    EXPECT_EQ(lv_group_get_focused(g), a) << "the first object takes the focus";
    // Adding to an empty group focuses the object at once, with the usual signal and event. Later
    // additions leave the focus alone.
    EXPECT_EQ(seen, (V{"a:S22", "a:E13"}));
    lv_group_add_obj(g, b);
    lv_group_add_obj(g, c);
    EXPECT_EQ(lv_group_get_focused(g), a);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), b);
    EXPECT_TRUE(lv_obj_get_state(b, 0) & LV_STATE_FOCUSED);
    EXPECT_FALSE(lv_obj_get_state(a, 0) & LV_STATE_FOCUSED);
    // From b these two steps go to c and then past the end to a.
    lv_group_focus_next(g);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), a) << "wraps around";
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_group_get_focused(g), c);
    lv_group_set_wrap(g, false);
    // With wrapping off, a step past the last object leaves the focus where it is.
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), c);
    lv_group_set_editing(g, true);
    EXPECT_TRUE(lv_obj_get_state(c, 0) & LV_STATE_EDITED);
    lv_group_focus_freeze(g, true);
    // While frozen, the group ignores even an explicit focus request.
    lv_group_focus_obj(a);
    EXPECT_EQ(lv_group_get_focused(g), c);
    lv_group_focus_freeze(g, false);
    /* Removing the focused object hands the focus on (previous by default). */
    lv_obj_del(c);
    EXPECT_EQ(lv_group_get_focused(g), b);
    /* Keys go to the focused object as a control signal and a key event. */
    seen.clear();
    lv_group_send_data(g, LV_KEY_ENTER);
    // Only the key event shows, because the control signal lies outside the range that spy logs.
    EXPECT_EQ(seen, (V{"b:E12"}));
    /* A click inside the group moves the group's focus. */
    lv_obj_set_click(lv_scr_act(), false);
    press(20, 20);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(lv_group_get_focused(g), a);
    lv_group_remove_obj(a);
    EXPECT_EQ(lv_obj_get_group(a), nullptr);
    // Deleting the group detaches the objects still in it; b lives on without a group.
    lv_group_del(g);
    EXPECT_EQ(lv_obj_get_group(b), nullptr);
}

namespace {

// The read callback is a plain function, so the key state it reports lives in these two variables,
// which the test changes between reads.
uint32_t kp_key = 0;
bool kp_pressed = false;

bool keypad_read(lv_indev_drv_t *, lv_indev_data_t *data)
{
    data->key = kp_key;
    data->state = kp_pressed ? LV_INDEV_STATE_PR : LV_INDEV_STATE_REL;
    // False tells the library that no further buffered data is waiting, so it reads once per
    // period.
    return false;
}

} // namespace

TEST_F(LvTest, KeypadDrivesTheGroupsFocusedObject)
{
    lv_indev_drv_t drv;
    lv_indev_drv_init(&drv);
    drv.type = LV_INDEV_TYPE_KEYPAD;
    drv.read_cb = keypad_read;
    lv_indev_t *kp = lv_indev_drv_register(&drv);
    lv_group_t *g = lv_group_create();
    lv_indev_set_group(kp, g);
    lv_obj_t *a = watched_btn("a", 10, 10);
    lv_obj_t *b = watched_btn("b", 10, 60);
    lv_group_add_obj(g, a);
    lv_group_add_obj(g, b);
    // Holds a key for hold_ms, then lets it go for one read period so the release is seen before
    // the call returns. A hold shorter than one read period could pass unnoticed.
    auto key = [&](uint32_t k, uint32_t hold_ms) {
        kp_key = k;
        kp_pressed = true;
        run_ms(hold_ms);
        kp_pressed = false;
        run_ms(LV_INDEV_DEF_READ_PERIOD);
    };
    seen.clear();
    key(LV_KEY_ENTER, 2 * LV_INDEV_DEF_READ_PERIOD);
    // Unlike a pointer press, ENTER sends the key event first, and its first read has no pressing
    // step. The 60 ms hold covers two reads, and the second one adds it.
    EXPECT_EQ(seen, (V{"a:E12", "a:S11", "a:E0", "a:S12", "a:E1", "a:S14", "a:E3-", "a:E6-", "a:E7"}));
    seen.clear();
    key(LV_KEY_NEXT, LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(lv_group_get_focused(g), b);
    // NEXT moves the group's focus and produces no key event on either object, unlike 'x' below,
    // which goes to the focused one.
    EXPECT_EQ(seen, (V{"a:S23", "a:E14", "b:S22", "b:E13"}));
    seen.clear();
    key('x', LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(seen, (V{"b:E12"}));
    // The last key can still be read after its release.
    EXPECT_EQ(lv_indev_get_key(kp), (uint32_t)'x');
    seen.clear();
    // 500 ms is past the 400 ms long press time, so the release gives no short click. The "-" in
    // the count below fits because b is not yet checkable.
    key(LV_KEY_ENTER, 500);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "b:E4"), seen.end());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "b:E3-"), 0) << "no short click after a long press";
    /* A checkable button takes RIGHT as "check". */
    lv_btn_set_checkable(b, true);
    seen.clear();
    key(LV_KEY_RIGHT, LV_INDEV_DEF_READ_PERIOD);
    EXPECT_TRUE(lv_obj_get_state(b, 0) & LV_STATE_CHECKED);
    lv_group_del(g);
}
