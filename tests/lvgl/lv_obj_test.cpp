// Objects: tree order, geometry and alignment, deletion, events, styles and states.
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

// Shared by every object made with named(). It outlives a test, so a test clears it before the
// steps whose order it checks.
std::vector<std::string> log_lines;

// Writes "name:number", for example "p:21" for LV_EVENT_DELETE on the object named p. The user
// data must point to a C string, because building a std::string from null is undefined.
void log_event(lv_obj_t *obj, lv_event_t e)
{
    log_lines.push_back(std::string(static_cast<const char *>(lv_obj_get_user_data(obj))) + ":" +
                        std::to_string(e));
}

// Only the pointer is stored, so the name must outlive the object, as string literals do. The
// const_cast is needed because user data is a plain void pointer; log_event only reads through it.
// The callback goes in last, so events sent during creation are not logged and the name is in
// place before the first one that is.
lv_obj_t *named(lv_obj_t *parent, const char *name)
{
    lv_obj_t *o = lv_obj_create(parent, nullptr);
    lv_obj_set_user_data(o, const_cast<char *>(name));
    lv_obj_set_event_cb(o, log_event);
    return o;
}

} // namespace

TEST_F(LvTest, ChildrenNewestFirstAndLookup)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *a = lv_obj_create(scr, nullptr);
    lv_obj_t *b = lv_obj_create(scr, nullptr);
    lv_obj_t *c = lv_obj_create(scr, nullptr);
    // Passing null asks for the newest child and passing a child asks for the next older one,
    // until null ends the walk. The _back variant starts from the oldest.
    EXPECT_EQ(lv_obj_get_child(scr, nullptr), c);
    EXPECT_EQ(lv_obj_get_child(scr, c), b);
    EXPECT_EQ(lv_obj_get_child(scr, b), a);
    EXPECT_EQ(lv_obj_get_child(scr, a), nullptr);
    EXPECT_EQ(lv_obj_get_child_back(scr, nullptr), a);
    EXPECT_EQ(lv_obj_count_children(scr), 3);
    // Newest first, the order goes from c, b, a to b, a, c here, and to a, b, c once a is moved to
    // the foreground.
    lv_obj_move_background(c);
    EXPECT_EQ(lv_obj_get_child_back(scr, nullptr), c);
    lv_obj_move_foreground(a);
    EXPECT_EQ(lv_obj_get_child(scr, nullptr), a);
    lv_obj_t *d = lv_obj_create(a, nullptr);
    // The recursive count takes in the grandchild d; the plain count of the screen's children
    // would still be 3.
    EXPECT_EQ(lv_obj_count_children_recursive(scr), 4);
    EXPECT_EQ(lv_obj_get_screen(d), scr);
    EXPECT_EQ(lv_obj_get_disp(d), disp_);
    EXPECT_EQ(lv_obj_get_parent(d), a);
    /* A new child starts at its parent's top-left corner. */
    lv_obj_set_pos(a, 30, 40);
    lv_obj_t *e = lv_obj_create(a, nullptr);
    // The coords field holds screen positions, while lv_obj_get_x() is relative to the parent,
    // hence 30 here and 0 below for the same object.
    EXPECT_EQ(e->coords.x1, 30);
    EXPECT_EQ(e->coords.y1, 40);
    EXPECT_EQ(lv_obj_get_x(e), 0);
    // Changing the parent keeps the relative position, so the screen position jumps to the corner
    // of b.
    lv_obj_set_parent(e, b);
    EXPECT_EQ(lv_obj_get_parent(e), b);
    EXPECT_EQ(lv_obj_get_x(e), 0);
    EXPECT_EQ(e->coords.x1, b->coords.x1);
}

TEST_F(LvTest, MovingAParentMovesItsChildren)
{
    lv_obj_t *p = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_t *c = lv_obj_create(p, nullptr);
    // The child is placed before its parent moves, so the move itself has to carry it along: 100 +
    // 5 = 105 and 50 + 6 = 56.
    lv_obj_set_pos(c, 5, 6);
    lv_obj_set_pos(p, 100, 50);
    EXPECT_EQ(c->coords.x1, 105);
    EXPECT_EQ(c->coords.y1, 56);
    EXPECT_EQ(lv_obj_get_x(c), 5);
    lv_obj_set_size(p, 200, 100);
    EXPECT_EQ(lv_obj_get_width(p), 200);
    // Both ends belong to the object, so the right edge is 100 + 200 - 1 = 299.
    EXPECT_EQ(p->coords.x2, 299);
}

// Offsets are left out of the expected numbers; the loop that uses them adds its own.
struct AlignCase {
    lv_align_t align;
    lv_coord_t x, y;       /* expected, relative to the base's top-left */
    lv_coord_t mx, my;     /* expected for the mid variant */
};

TEST_F(LvTest, EveryAlignmentValue)
{
    /* Base 101 x 51 at (20, 30); object 21 x 11; both children of the screen. */
    const lv_coord_t W = 101, H = 51, w = 21, h = 11;
    // Centring gives x = 50 - 10 = 40 and y = 25 - 5 = 20. The mid variant puts the object's
    // centre on the anchor point, so the inner and outer values for the same corner agree:
    // IN_TOP_LEFT, OUT_TOP_LEFT and OUT_LEFT_TOP all give (-10, -5). The sizes must remain
    // constants, because the int results could not otherwise be narrowed to lv_coord_t inside
    // braces.
    const AlignCase cases[] = {
        {LV_ALIGN_CENTER, W / 2 - w / 2, H / 2 - h / 2, W / 2 - w / 2, H / 2 - h / 2},
        {LV_ALIGN_IN_TOP_LEFT, 0, 0, -w / 2, -h / 2},
        {LV_ALIGN_IN_TOP_MID, W / 2 - w / 2, 0, W / 2 - w / 2, -h / 2},
        {LV_ALIGN_IN_TOP_RIGHT, W - w, 0, W - w / 2, -h / 2},
        {LV_ALIGN_IN_BOTTOM_LEFT, 0, H - h, -w / 2, H - h / 2},
        {LV_ALIGN_IN_BOTTOM_MID, W / 2 - w / 2, H - h, W / 2 - w / 2, H - h / 2},
        {LV_ALIGN_IN_BOTTOM_RIGHT, W - w, H - h, W - w / 2, H - h / 2},
        {LV_ALIGN_IN_LEFT_MID, 0, H / 2 - h / 2, -w / 2, H / 2 - h / 2},
        {LV_ALIGN_IN_RIGHT_MID, W - w, H / 2 - h / 2, W - w / 2, H / 2 - h / 2},
        {LV_ALIGN_OUT_TOP_LEFT, 0, -h, -w / 2, -h / 2},
        {LV_ALIGN_OUT_TOP_MID, W / 2 - w / 2, -h, W / 2 - w / 2, -h / 2},
        {LV_ALIGN_OUT_TOP_RIGHT, W - w, -h, W - w / 2, -h / 2},
        {LV_ALIGN_OUT_BOTTOM_LEFT, 0, H, -w / 2, H - h / 2},
        {LV_ALIGN_OUT_BOTTOM_MID, W / 2 - w / 2, H, W / 2 - w / 2, H - h / 2},
        {LV_ALIGN_OUT_BOTTOM_RIGHT, W - w, H, W - w / 2, H - h / 2},
        {LV_ALIGN_OUT_LEFT_TOP, -w, 0, -w / 2, -h / 2},
        {LV_ALIGN_OUT_LEFT_MID, -w, H / 2 - h / 2, -w / 2, H / 2 - h / 2},
        {LV_ALIGN_OUT_LEFT_BOTTOM, -w, H - h, -w / 2, H - h / 2},
        {LV_ALIGN_OUT_RIGHT_TOP, W, 0, W - w / 2, -h / 2},
        {LV_ALIGN_OUT_RIGHT_MID, W, H / 2 - h / 2, W - w / 2, H / 2 - h / 2},
        {LV_ALIGN_OUT_RIGHT_BOTTOM, W, H - h, W - w / 2, H - h / 2},
    };
    lv_obj_t *base = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(base, 20, 30);
    lv_obj_set_size(base, W, H);
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_size(o, w, h);
    for (const AlignCase &c : cases) {
        // Offsets of different size and sign reveal swapped axes or a lost sign. For
        // LV_ALIGN_OUT_RIGHT_BOTTOM, x is 101 + 3 = 104 and y is 51 - 11 - 2 = 38.
        lv_obj_align(o, base, c.align, 3, -2);
        EXPECT_EQ(o->coords.x1 - base->coords.x1, c.x + 3) << (int)c.align;
        EXPECT_EQ(o->coords.y1 - base->coords.y1, c.y - 2) << (int)c.align;
        // Alignment is worked out from the base and not from where the object stands, so the
        // preceding call leaves no trace in this one.
        lv_obj_align_mid(o, base, c.align, 0, 0);
        EXPECT_EQ(o->coords.x1 - base->coords.x1, c.mx) << "mid " << (int)c.align;
        EXPECT_EQ(o->coords.y1 - base->coords.y1, c.my) << "mid " << (int)c.align;
    }
    /* One axis only. */
    lv_obj_set_pos(o, 7, 8);
    // Only x may change, to 20 + 101 - 21 = 100. A full alignment would also have replaced the 8
    // set just above.
    lv_obj_align_x(o, base, LV_ALIGN_IN_RIGHT_MID, 0);
    EXPECT_EQ(o->coords.x1, base->coords.x1 + W - w);
    EXPECT_EQ(o->coords.y1, 8);
    /* NULL base means the parent. */
    lv_obj_t *child = lv_obj_create(base, nullptr);
    lv_obj_set_size(child, 11, 11);
    lv_obj_align(child, nullptr, LV_ALIGN_IN_BOTTOM_RIGHT, 0, 0);
    EXPECT_EQ(lv_obj_get_x(child), W - 11);
    EXPECT_EQ(lv_obj_get_y(child), H - 11);
}

TEST_F(LvTest, AutoRealignFollowsOwnAndParentSize)
{
    lv_obj_t *p = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_size(p, 100, 100);
    lv_obj_t *c = lv_obj_create(p, nullptr);
    lv_obj_set_size(c, 20, 20);
    lv_obj_align(c, nullptr, LV_ALIGN_CENTER, 0, 0);
    // Switched on after lv_obj_align(), whose base, alignment and offsets are what later size
    // changes apply again.
    lv_obj_set_auto_realign(c, true);
    EXPECT_EQ(lv_obj_get_x(c), 40);
    lv_obj_set_size(p, 200, 50);
    // The parent's middle is now (100, 25), so a 20 x 20 child lands at 100 - 10 = 90 and 25 - 10
    // = 15.
    EXPECT_EQ(lv_obj_get_x(c), 90);
    EXPECT_EQ(lv_obj_get_y(c), 15);
    lv_obj_set_size(c, 40, 10);
    // The child's own resize triggers it as well: 100 - 20 = 80 and 25 - 5 = 20. Without the
    // realignment it would have stayed at 90, 15.
    EXPECT_EQ(lv_obj_get_x(c), 80);
    EXPECT_EQ(lv_obj_get_y(c), 20);
}

TEST_F(LvTest, DeleteSendsDeleteEventsParentFirstAndCleanNewestFirst)
{
    log_lines.clear();
    lv_obj_t *p = named(lv_scr_act(), "p");
    named(p, "a");
    named(p, "b");
    lv_obj_del(p);
    // 21 is LV_EVENT_DELETE. The parent reports first, while its children still exist; then they
    // follow, newest first.
    EXPECT_EQ(log_lines, (std::vector<std::string>{"p:21", "b:21", "a:21"}));
    log_lines.clear();
    lv_obj_t *q = named(lv_scr_act(), "q");
    named(q, "x");
    named(q, "y");
    lv_obj_clean(q);
    // Cleaning removes the children and keeps the object, so there is no "q:21" entry.
    EXPECT_EQ(log_lines, (std::vector<std::string>{"y:21", "x:21"}));
    EXPECT_EQ(lv_obj_count_children(q), 0);
    lv_mem_monitor_t m;
    lv_mem_monitor(&m);
    // A consistency check of the library's heap, run after both ways of deleting.
    EXPECT_EQ(lv_mem_test(), LV_RES_OK);
}

namespace {

// Deletes the target from inside its own handler. Once that has happened, neither the sender nor
// the handler may touch obj again.
void delete_in_event(lv_obj_t *obj, lv_event_t e)
{
    if (e == LV_EVENT_CLICKED)
        lv_obj_del(obj);
}

// Filled by parent_cb and later by the lambda that replaces it, so it covers both halves of the
// test.
std::vector<lv_event_t> parent_events;
void parent_cb(lv_obj_t *, lv_event_t e) { parent_events.push_back(e); }

} // namespace

TEST_F(LvTest, EventSendReportsDeletionAndBubblesToParent)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_event_cb(o, delete_in_event);
    EXPECT_EQ(lv_event_send(o, LV_EVENT_PRESSED, nullptr), LV_RES_OK);
    // LV_RES_INV tells the caller that the object was deleted while the event was handled, so o is
    // dangling from here on. A null target is not a deletion, which is why the next call returns
    // LV_RES_OK.
    EXPECT_EQ(lv_event_send(o, LV_EVENT_CLICKED, nullptr), LV_RES_INV);
    EXPECT_EQ(lv_event_send(nullptr, LV_EVENT_CLICKED, nullptr), LV_RES_OK);

    parent_events.clear();
    lv_obj_t *p = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_event_cb(p, parent_cb);
    lv_obj_t *c = lv_obj_create(p, nullptr);
    lv_event_send(c, LV_EVENT_VALUE_CHANGED, nullptr);
    // Passing events to the parent is off until lv_obj_set_parent_event() turns it on.
    EXPECT_TRUE(parent_events.empty());
    lv_obj_set_parent_event(c, true);
    // Static storage lets the lambda below use it without a capture; with a capture the lambda
    // could not convert to the plain function pointer the library takes. The check compares
    // addresses, so the value 7 does not matter.
    static uint32_t data = 7;
    lv_obj_set_event_cb(p, [](lv_obj_t *, lv_event_t e) {
        parent_events.push_back(e);
        EXPECT_EQ(lv_event_get_data(), &data);
    });
    lv_event_send(c, LV_EVENT_VALUE_CHANGED, &data);
    EXPECT_EQ(parent_events, (std::vector<lv_event_t>{LV_EVENT_VALUE_CHANGED}));
}

TEST_F(LvTest, TypeChainOfWidgets)
{
    lv_obj_type_t t;
    lv_obj_get_type(lv_btn_create(lv_scr_act(), nullptr), &t);
    EXPECT_STREQ(t.type[0], "lv_btn");
    EXPECT_STREQ(t.type[1], "lv_cont");
    EXPECT_STREQ(t.type[2], "lv_obj");
    // The most derived type comes first, and a null entry marks the end of the chain.
    EXPECT_EQ(t.type[3], nullptr);
}

TEST_F(LvTest, StylePrecedenceLocalOverListNewerOverOlderBestStateWins)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    // An object's style list holds pointers to styles, not copies, so these must not live on the
    // stack while they are attached.
    static lv_style_t older, newer;
    lv_style_init(&older);
    lv_style_init(&newer);
    lv_style_set_radius(&older, LV_STATE_DEFAULT, 1);
    lv_style_set_radius(&older, LV_STATE_PRESSED, 11);
    lv_style_set_radius(&newer, LV_STATE_DEFAULT, 2);
    lv_style_set_radius(&newer, LV_STATE_CHECKED, 22);
    lv_obj_add_style(o, LV_OBJ_PART_MAIN, &older);
    lv_obj_add_style(o, LV_OBJ_PART_MAIN, &newer);
    struct Row {
        lv_state_t state;
        bool local;
        int expected;
    };
    // The local rows must come last: the local radius set for them is not undone between rows and
    // would change the result of any row with local false that followed.
    const Row rows[] = {
        {LV_STATE_DEFAULT, false, 2},                      /* newer style wins a tie */
        {LV_STATE_PRESSED, false, 11},                     /* a better state beats list order */
        {LV_STATE_CHECKED, false, 22},
        {LV_STATE_CHECKED | LV_STATE_PRESSED, false, 11}, /* PRESSED (0x10) outweighs CHECKED (0x01) */
        {LV_STATE_FOCUSED, false, 2},
        {LV_STATE_DEFAULT, true, 5},                       /* local over every list style */
        {LV_STATE_PRESSED, true, 11},                      /* ... but a better state still wins */
    };
    for (const Row &r : rows) {
        if (r.local)
            lv_obj_set_style_local_radius(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 5);
        lv_obj_set_state(o, r.state);
        EXPECT_EQ(lv_obj_get_style_radius(o, LV_OBJ_PART_MAIN), r.expected) << (int)r.state << r.local;
    }
    // LV_STYLE_RADIUS without state bits names the default-state entry, the one the loop added.
    // With it gone, the radius falls back to the list and the newer style's 2.
    EXPECT_TRUE(lv_obj_remove_style_local_prop(o, LV_OBJ_PART_MAIN, LV_STYLE_RADIUS));
    lv_obj_set_state(o, LV_STATE_DEFAULT);
    EXPECT_EQ(lv_obj_get_style_radius(o, LV_OBJ_PART_MAIN), 2);
    /* Adding a style again moves it to the front. */
    lv_obj_add_style(o, LV_OBJ_PART_MAIN, &older);
    EXPECT_EQ(lv_obj_get_style_radius(o, LV_OBJ_PART_MAIN), 1);
    lv_obj_remove_style(o, LV_OBJ_PART_MAIN, &older);
    EXPECT_EQ(lv_obj_get_style_radius(o, LV_OBJ_PART_MAIN), 2);
    lv_obj_reset_style_list(o, LV_OBJ_PART_MAIN);
    // With no local value and no style left, the property returns to its built-in default.
    EXPECT_EQ(lv_obj_get_style_radius(o, LV_OBJ_PART_MAIN), 0);
    /* The setter builds the state-qualified id. */
    lv_style_t s;
    // A stack variable will do for this style because it is never attached to an object.
    lv_style_init(&s);
    lv_style_set_bg_color(&s, LV_STATE_PRESSED, LV_COLOR_RED);
    lv_style_property_t id;
    // Each entry in the map starts with its two-byte property id, so the first two bytes are the
    // id of the only property set.
    memcpy(&id, s.map, 2);
    // LV_STATE_PRESSED, 0x10, shifted left by 8 is 0x1000; added to LV_STYLE_BG_COLOR, 0x0029, it
    // gives 0x1029.
    EXPECT_EQ(id, 0x1029);
    // The map is allocated by the setter, so it has to be released before s goes out of scope.
    lv_style_reset(&s);
}

TEST_F(LvTest, TextPropertiesInheritFromAncestorsOthersDoNot)
{
    lv_obj_t *p = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_t *c = lv_obj_create(p, nullptr);
    lv_obj_t *l = lv_label_create(c, nullptr);
    lv_obj_set_style_local_text_color(p, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_RED);
    lv_obj_set_style_local_text_color(p, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, LV_COLOR_BLUE);
    lv_obj_set_style_local_bg_color(p, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_RED);
    // The object between the label and p sets no text colour, so the lookup must climb two levels.
    // The background colour has no inherit bit and stops at its own default.
    EXPECT_EQ(lv_obj_get_style_text_color(l, LV_LABEL_PART_MAIN).full, LV_COLOR_RED.full);
    EXPECT_EQ(lv_obj_get_style_bg_color(l, LV_LABEL_PART_MAIN).full, LV_COLOR_WHITE.full);
    /* Each ancestor is asked in its own state. */
    lv_obj_add_state(p, LV_STATE_PRESSED);
    EXPECT_EQ(lv_obj_get_style_text_color(l, LV_LABEL_PART_MAIN).full, LV_COLOR_BLUE.full);
    lv_obj_add_state(l, LV_STATE_PRESSED);
    lv_obj_clear_state(p, LV_STATE_PRESSED);
    // Now the label is pressed and p is not, yet p's default red is what comes back: the label's
    // own state does not choose among its ancestor's values.
    EXPECT_EQ(lv_obj_get_style_text_color(l, LV_LABEL_PART_MAIN).full, LV_COLOR_RED.full);
    lv_obj_set_style_local_text_font(c, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &lv_font_box_32);
    EXPECT_EQ(lv_obj_get_style_text_font(l, LV_LABEL_PART_MAIN), &lv_font_box_32);
    EXPECT_EQ(lv_obj_get_height(l), 32) << "the label re-measured itself with the inherited font";
}

namespace {

int style_chg_count = 0;
// Holds the handler that counting_signal replaces. It must be set before that handler is
// installed, as the first signal would otherwise call a null pointer.
lv_signal_cb_t base_signal = nullptr;

// Counts style changes and passes every signal on with its result unchanged, so the object behaves
// as it did without the counter.
lv_res_t counting_signal(lv_obj_t *obj, lv_signal_t s, void *p)
{
    if (s == LV_SIGNAL_STYLE_CHG)
        style_chg_count++;
    return base_signal(obj, s, p);
}

} // namespace

TEST_F(LvTest, StateChangeRefreshesOnlyWhatDiffers)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(o, 10, 10);
    refresh();
    base_signal = lv_obj_get_signal_cb(o);
    lv_obj_set_signal_cb(o, counting_signal);
    // Both styles are in place before the refresh and the counter reset, because setting them can
    // itself invalidate areas and send style signals.
    lv_obj_set_style_local_bg_color(o, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, LV_COLOR_RED);
    lv_obj_set_style_local_pad_left(o, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, 9);
    refresh();
    style_chg_count = 0;
    lv_obj_add_state(o, LV_STATE_FOCUSED); /* nothing differs */
    EXPECT_EQ(lv_disp_get_inv_buf_size(disp_), 0);
    EXPECT_EQ(style_chg_count, 0);
    lv_obj_add_state(o, LV_STATE_PRESSED); /* colour only: redraw */
    EXPECT_EQ(lv_disp_get_inv_buf_size(disp_), 1);
    EXPECT_EQ(style_chg_count, 0);
    lv_obj_add_state(o, LV_STATE_CHECKED); /* padding: style change */
    EXPECT_EQ(style_chg_count, 1);
    // lv_obj_add_state() adds bits and clears none, so the three calls leave 0x02 | 0x10 | 0x01 =
    // 0x13.
    EXPECT_EQ(lv_obj_get_state(o, LV_OBJ_PART_MAIN), LV_STATE_FOCUSED | LV_STATE_PRESSED | LV_STATE_CHECKED);
}

namespace {

std::vector<int> theme_names;

// Stands in for a theme's apply function: it records each name it is asked for and adds a style
// for the button name alone, so the test can see both the order and the effect.
void test_apply(lv_theme_t *th, lv_obj_t *obj, lv_theme_style_t name)
{
    static lv_style_t btn_style;
    lv_style_init(&btn_style);
    lv_style_set_bg_opa(&btn_style, LV_STATE_DEFAULT, LV_OPA_COVER);
    theme_names.push_back(name);
    EXPECT_EQ(th, lv_theme_get_act());
    if (name == LV_THEME_BTN)
        lv_obj_add_style(obj, LV_BTN_PART_MAIN, &btn_style);
}

} // namespace

TEST_F(LvTest, ThemeAppliedAtCreationInAncestorOrder)
{
    // The library keeps the pointer to the active theme, so the record must outlive the test body.
    static lv_theme_t th;
    lv_theme_copy(&th, lv_theme_get_act());
    lv_theme_set_apply_cb(&th, test_apply);
    lv_theme_set_act(&th);
    theme_names.clear();
    lv_obj_t *b = lv_btn_create(lv_scr_act(), nullptr);
    // The base type is applied first and the button last. Since a newer style wins a tie, this
    // order lets a button's style override the container's.
    EXPECT_EQ(theme_names, (std::vector<int>{LV_THEME_OBJ, LV_THEME_CONT, LV_THEME_BTN}));
    EXPECT_EQ(lv_obj_get_style_bg_opa(b, LV_BTN_PART_MAIN), LV_OPA_COVER);
    theme_names.clear();
    // A null parent makes a screen, which is themed under its own name and not as a plain object.
    lv_obj_create(nullptr, nullptr);
    EXPECT_EQ(theme_names, (std::vector<int>{LV_THEME_SCR}));
}

TEST_F(LvTest, InvalidatedAreasAreClippedJoinedAndSkippedWhenHidden)
{
    refresh();
    ASSERT_EQ(lv_disp_get_inv_buf_size(disp_), 0);
    lv_obj_t *p = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(p, 10, 10);
    lv_obj_set_size(p, 50, 50);
    refresh();
    flushed_.clear();
    lv_obj_t *c = lv_obj_create(p, nullptr);
    lv_obj_set_size(c, 100, 100); /* reaches past its parent */
    // If nothing were invalidated, the loop below would run zero times and pass without checking
    // anything, so the test stops here instead.
    ASSERT_GE(lv_disp_get_inv_buf_size(disp_), 1);
    for (uint16_t i = 0; i < lv_disp_get_inv_buf_size(disp_); i++) {
        EXPECT_GE(disp_->inv_areas[i].x1, 10);
        // The parent covers 10 to 10 + 50 - 1 = 59, although the child itself reaches 109.
        EXPECT_LE(disp_->inv_areas[i].x2, 59) << "clipped to the parent";
    }
    refresh();
    lv_obj_set_hidden(p, true);
    refresh();
    flushed_.clear();
    lv_obj_set_pos(c, 5, 5);
    EXPECT_EQ(lv_disp_get_inv_buf_size(disp_), 0) << "a hidden branch invalidates nothing";
    lv_obj_set_hidden(p, false);
    refresh();

    /* Two overlapping areas become one; two far apart stay two. */
    flushed_.clear();
    // Rows 0..9 and 5..19 join into 0..19: 100 x 20 = 2000 pixels, fewer than the 1000 + 1500 of
    // drawing them separately. The third area lies far away and is flushed by itself.
    lv_area_t a1 = {0, 0, 99, 9}, a2 = {0, 5, 99, 19}, a3 = {200, 200, 209, 209};
    _lv_inv_area(disp_, &a1);
    _lv_inv_area(disp_, &a2);
    _lv_inv_area(disp_, &a3);
    refresh();
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(flushed_.size(), 2u);
    EXPECT_EQ(flushed_[0].y1, 0);
    EXPECT_EQ(flushed_[0].y2, 19);
    EXPECT_EQ(flushed_[1].x1, 200);
    /* An area inside a stored one is dropped; more than 32 become the whole screen. */
    lv_area_t inner = {10, 2, 20, 8};
    _lv_inv_area(disp_, &a1);
    _lv_inv_area(disp_, &inner);
    EXPECT_EQ(lv_disp_get_inv_buf_size(disp_), 1);
    // One area is already stored, so 40 separate dots overflow the buffer. It then collapses to a
    // single screen-sized area, and the remaining dots fall inside that one and are dropped, which
    // leaves the count at 1.
    for (lv_coord_t i = 0; i < 40; i++) {
        lv_area_t dot = {(lv_coord_t)(i * 7), 100, (lv_coord_t)(i * 7), 100};
        _lv_inv_area(disp_, &dot);
    }
    EXPECT_EQ(lv_disp_get_inv_buf_size(disp_), 1);
    EXPECT_EQ(disp_->inv_areas[0].x2, kHor - 1);
    EXPECT_EQ(disp_->inv_areas[0].y2, kVer - 1);
}

TEST_F(LvTest, ScreensAndLayers)
{
    lv_obj_t *first = lv_scr_act();
    lv_obj_t *second = lv_obj_create(nullptr, nullptr);
    EXPECT_EQ(lv_obj_get_width(second), kHor);
    EXPECT_EQ(lv_obj_get_height(second), kVer);
    EXPECT_EQ(lv_obj_get_parent(second), nullptr);
    lv_scr_load(second);
    EXPECT_EQ(lv_scr_act(), second);
    EXPECT_NE(lv_layer_top(), nullptr);
    // The top layer covers the whole display, so if it took clicks the screens beneath would get
    // none.
    EXPECT_FALSE(lv_obj_get_click(lv_layer_top()));
    lv_obj_del(second);
    // Deleting the active screen does not bring back an earlier one; another has to be loaded
    // explicitly.
    EXPECT_EQ(lv_scr_act(), nullptr);
    lv_scr_load(first);
    EXPECT_EQ(lv_scr_act(), first);
    lv_obj_set_pos(first, 3, 3); /* screens are objects like any other */
    lv_obj_t *third = lv_obj_create(nullptr, nullptr);
    // No animation and no duration, only a delay of 100 ms, so 150 ms is enough. The last argument
    // deletes the replaced screen, so first must not be used afterwards.
    lv_scr_load_anim(third, LV_SCR_LOAD_ANIM_NONE, 0, 100, true);
    run_ms(150);
    EXPECT_EQ(lv_scr_act(), third);
    lv_obj_type_t t;
    lv_obj_get_type(third, &t);
    EXPECT_STREQ(t.type[0], "lv_obj");
}

TEST_F(LvTest, StyleTransitionsMoveToTheNewStateOverTime)
{
    lv_obj_t *o = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_style_local_bg_color(o, 0, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_obj_set_style_local_bg_color(o, 0, LV_STATE_PRESSED, LV_COLOR_RED);
    lv_obj_set_style_local_radius(o, 0, LV_STATE_PRESSED, 20);
    // The transition is set for the default state only, and the pressed state falls back to it, so
    // it applies on the way in and on the way out.
    lv_obj_set_style_local_transition_time(o, 0, LV_STATE_DEFAULT, 100);
    lv_obj_set_style_local_transition_prop_1(o, 0, LV_STATE_DEFAULT, LV_STYLE_BG_COLOR);
    lv_obj_set_style_local_transition_prop_2(o, 0, LV_STATE_DEFAULT, LV_STYLE_RADIUS);
    auto color = [&] { return lv_obj_get_style_bg_color(o, 0).full; };
    lv_obj_add_state(o, LV_STATE_PRESSED);
    EXPECT_EQ(color(), LV_COLOR_WHITE.full) << "starts from the shown value";
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 0);
    run_ms(50);
    EXPECT_NE(color(), LV_COLOR_WHITE.full);
    EXPECT_NE(color(), LV_COLOR_RED.full);
    // Half way through, only bounds are checked, because the exact value depends on when the
    // animation steps fall.
    lv_style_int_t mid_radius = lv_obj_get_style_radius(o, 0);
    EXPECT_GT(mid_radius, 0);
    EXPECT_LT(mid_radius, 20);
    // 150 ms have now passed for a 100 ms transition, so both properties must have arrived and no
    // animation may remain.
    run_ms(100);
    EXPECT_EQ(color(), LV_COLOR_RED.full);
    EXPECT_EQ(lv_obj_get_style_radius(o, 0), 20);
    EXPECT_EQ(lv_anim_count_running(), 0);
    /* Back, interrupted half way, and back again from the shown value. */
    lv_obj_clear_state(o, LV_STATE_PRESSED);
    run_ms(50);
    uint16_t between = color();
    lv_obj_add_state(o, LV_STATE_PRESSED);
    // Turning back half way must start from the colour on show; restarting from white would be a
    // visible jump.
    EXPECT_EQ(color(), between);
    // Jumps straight to the end values, so the target is reached without any time passing.
    lv_obj_finish_transitions(o, LV_OBJ_PART_MAIN);
    EXPECT_EQ(color(), LV_COLOR_RED.full);
    /* No time: at once. Deleting during a transition is safe. */
    lv_obj_set_style_local_transition_time(o, 0, LV_STATE_DEFAULT, 0);
    lv_obj_clear_state(o, LV_STATE_PRESSED);
    EXPECT_EQ(color(), LV_COLOR_WHITE.full);
    lv_obj_set_style_local_transition_time(o, 0, LV_STATE_DEFAULT, 100);
    lv_obj_add_state(o, LV_STATE_PRESSED);
    run_ms(20);
    // Only 20 of the 100 ms have passed, so animations still refer to the object. Deletion has to
    // remove them, and running past their end shows that none is left to write to freed memory.
    lv_obj_del(o);
    run_ms(200);
    EXPECT_EQ(lv_anim_count_running(), 0);
    EXPECT_EQ(lv_mem_test(), LV_RES_OK);
}

TEST_F(LvTest, AnimatedScreenLoadMovesBothScreensThenDropsTheOld)
{
    lv_obj_t *old_scr = lv_scr_act();
    lv_obj_t *new_scr = lv_obj_create(nullptr, nullptr);
    // The move takes 100 ms and starts after 50 ms, so it ends at 150 ms.
    lv_scr_load_anim(new_scr, LV_SCR_LOAD_ANIM_MOVE_LEFT, 100, 50, true);
    run_ms(40);
    EXPECT_EQ(lv_scr_act(), old_scr) << "waits for the delay";
    // 100 ms have passed in total, which is 50 ms into the move: the new screen is still coming in
    // from the right while the old one has gone past the left edge.
    run_ms(60);
    EXPECT_EQ(lv_scr_act(), new_scr);
    EXPECT_EQ(lv_disp_get_scr_prev(disp_), old_scr);
    EXPECT_GT(lv_obj_get_x(new_scr), 0);
    EXPECT_LT(lv_obj_get_x(new_scr), kHor);
    EXPECT_LT(lv_obj_get_x(old_scr), 0);
    refresh(); /* both screens drawn */
    run_ms(100);
    EXPECT_EQ(lv_obj_get_x(new_scr), 0);
    EXPECT_EQ(lv_disp_get_scr_prev(disp_), nullptr);
    // Compares list nodes with the pointer and never reads through it, so it can be asked about a
    // screen that has been deleted.
    auto on_display = [&](const lv_obj_t *scr) {
        for (void *n = _lv_ll_get_head(&disp_->scr_ll); n; n = _lv_ll_get_next(&disp_->scr_ll, n))
            if (n == scr)
                return true;
        return false;
    };
    // Asked before the next screen is created, since a new allocation could reuse the old address
    // and make the lookup succeed.
    EXPECT_FALSE(on_display(old_scr)) << "the old screen was deleted";
    lv_obj_t *third = lv_obj_create(nullptr, nullptr);
    lv_scr_load_anim(third, LV_SCR_LOAD_ANIM_FADE_ON, 60, 0, false);
    run_ms(100);
    EXPECT_EQ(lv_scr_act(), third);
    // A fade must end at full opacity, or the screen would stay partly transparent.
    EXPECT_EQ(lv_obj_get_style_opa_scale(third, 0), LV_OPA_COVER);
    EXPECT_TRUE(on_display(new_scr)) << "kept without auto delete";
}
