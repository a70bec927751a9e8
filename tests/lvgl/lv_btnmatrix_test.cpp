// Button matrices and keyboards: layout, control bits, event order, one-check, typing.
#include <functional>
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

// Drives button matrices with simulated presses, keys and style changes, then checks the laid-out
// button areas, the control bits, the order of events and the drawn pixels. The fixture builds a
// three-button matrix without paddings at the screen's corner, and its click helper aims with the
// areas the layout produced, so it follows whatever map is set. The event callback turns events
// into strings in this shared log, which the tests clear before a step whose events they compare
// exactly.
std::vector<std::string> log_;

// Only a value change has its data read, as a pointer to the button's id. Events not named here
// leave no entry, so the exact comparisons cover just these kinds.
void record(lv_obj_t *, lv_event_t e)
{
    if (e == LV_EVENT_VALUE_CHANGED)
        log_.push_back("changed=" + std::to_string(*static_cast<const uint32_t *>(lv_event_get_data())));
    else if (e == LV_EVENT_PRESSED)
        log_.push_back("pressed");
    else if (e == LV_EVENT_CLICKED)
        log_.push_back("clicked");
    else if (e == LV_EVENT_RELEASED)
        log_.push_back("released");
    else if (e == LV_EVENT_LONG_PRESSED_REPEAT)
        log_.push_back("repeat");
    else if (e == LV_EVENT_APPLY)
        log_.push_back("apply");
    else if (e == LV_EVENT_CANCEL)
        log_.push_back("cancel");
}

using V = std::vector<std::string>;

// "\n" ends a row and "" ends the map; neither takes an id, so A, B and C are 0, 1 and 2. A and B
// share the upper half of the matrix, C fills the lower one.
const char *map3[] = {"A", "B", "\n", "C", ""};

} // namespace

class LvBtnm : public LvTest {
protected:
    lv_obj_t *m_ = nullptr;
    void SetUp() override
    {
        // The base set-up comes first because the matrix is created on the active screen. The log
        // is cleared last, so nothing sent during set-up shows in a test.
        LvTest::SetUp();
        m_ = lv_btnmatrix_create(lv_scr_act(), nullptr);
        lv_obj_set_pos(m_, 0, 0);
        lv_obj_set_size(m_, 200, 100);
        lv_obj_set_style_local_pad_all(m_, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, 0);
        lv_obj_set_style_local_pad_inner(m_, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, 0);
        lv_btnmatrix_set_map(m_, map3);
        lv_obj_set_event_cb(m_, record);
        log_.clear();
    }
    /* Clicks the middle of button `id`'s area. */
    void click(uint16_t id, uint32_t hold_ms = LV_INDEV_DEF_READ_PERIOD)
    {
        // Button areas are relative to the matrix, so its own position is added to get the screen
        // point. The time run after the release lets the input device read it, so its events are
        // in the log on return.
        const lv_area_t &a = static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(m_))->button_areas[id];
        press((lv_coord_t)(m_->coords.x1 + (a.x1 + a.x2) / 2), (lv_coord_t)(m_->coords.y1 + (a.y1 + a.y2) / 2));
        run_ms(hold_ms);
        release();
        run_ms(LV_INDEV_DEF_READ_PERIOD);
    }
};

TEST_F(LvBtnm, DefaultMapAndLayout)
{
    lv_obj_t *d = lv_btnmatrix_create(lv_scr_act(), nullptr);
    EXPECT_EQ(lv_obj_get_width(d), 2 * LV_DPI);
    EXPECT_EQ(lv_obj_get_height(d), LV_DPI);
    EXPECT_STREQ(lv_btnmatrix_get_btn_text(d, 0), "Btn1");
    EXPECT_STREQ(lv_btnmatrix_get_btn_text(d, 4), "Btn5");
    EXPECT_EQ(lv_btnmatrix_get_btn_text(d, 5), nullptr);
    EXPECT_EQ(lv_btnmatrix_get_active_btn(d), LV_BTNMATRIX_BTN_NONE);

    /* Widths share a row by units, paddings between buttons come out of the row. */
    static const char *row[] = {"a", "b", "c", ""};
    lv_btnmatrix_set_map(m_, row);
    lv_obj_set_style_local_pad_inner(m_, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, 10);
    lv_btnmatrix_set_btn_width(m_, 1, 2);
    auto *ext = static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(m_));
    /* 4 units; available = 200 - 3 * 10 = 170; 1 unit = 42, 2 units = 85 + 10. */
    struct Row {
        uint16_t id;
        lv_coord_t x1, x2;
    };
    // Button 0 takes 42 px, 0 to 41. After a gap of 10, button 1 runs from 52 for 95 px to 146,
    // its second unit bringing along the gap it spans. Button 2 starts at 157 and ends at 198:
    // rounding down leaves the last pixel of the row unused.
    for (const Row r : {Row{0, 0, 41}, Row{1, 52, 146}, Row{2, 157, 198}}) {
        EXPECT_EQ(ext->button_areas[r.id].x1, r.x1) << r.id;
        EXPECT_EQ(ext->button_areas[r.id].x2, r.x2) << r.id;
    }
    EXPECT_EQ(ext->button_areas[0].y2, 99) << "one row fills the height";
    /* The same button count keeps control bits, another count clears them. */
    static const char *row2[] = {"x", "y", "z", ""};
    lv_btnmatrix_set_map(m_, row2);
    // The width of 2 units set above is kept in the low control bits, so testing for 2 shows
    // whether they survived the new map.
    EXPECT_TRUE(lv_btnmatrix_get_btn_ctrl(m_, 1, 2));
    static const char *two[] = {"x", "y", ""};
    lv_btnmatrix_set_map(m_, two);
    EXPECT_FALSE(lv_btnmatrix_get_btn_ctrl(m_, 1, 2));
}

TEST_F(LvBtnm, ValueChangedOnPressOrOnReleaseWithClickTrig)
{
    click(1);
    EXPECT_EQ(log_, (V{"changed=1", "pressed", "clicked", "released"}));
    EXPECT_EQ(lv_btnmatrix_get_active_btn(m_), 1);
    EXPECT_STREQ(lv_btnmatrix_get_active_btn_text(m_), "B");
    log_.clear();
    lv_btnmatrix_set_btn_ctrl(m_, 2, LV_BTNMATRIX_CTRL_CLICK_TRIG);
    click(2);
    // With the click trigger the change moves from before "pressed" to just before "clicked", so a
    // press alone does not report the button.
    EXPECT_EQ(log_, (V{"pressed", "changed=2", "clicked", "released"}));
    /* Hidden and disabled buttons take no press. */
    struct Row {
        lv_btnmatrix_ctrl_t ctrl;
    };
    for (const Row r : {Row{LV_BTNMATRIX_CTRL_HIDDEN}, Row{LV_BTNMATRIX_CTRL_DISABLED}}) {
        lv_btnmatrix_clear_btn_ctrl_all(m_, 0xFFF0);
        lv_btnmatrix_set_btn_ctrl(m_, 0, r.ctrl);
        log_.clear();
        click(0);
        // The matrix as an object still gets its pointer events; the missing "changed" entry is
        // what shows that no button was taken.
        EXPECT_EQ(log_, (V{"pressed", "clicked", "released"})) << r.ctrl;
    }
}

TEST_F(LvBtnm, EveryHeldButtonRepeatsAndSlidingPressesAnother)
{
    // The hold has to outlast the long-press time and at least one repeat period, or there would
    // be no repeat to count.
    click(0, 700);
    int repeats = 0, changes = 0;
    for (const auto &s : log_) {
        repeats += s == "repeat";
        changes += s == "changed=0";
    }
    EXPECT_GT(repeats, 0);
    EXPECT_EQ(changes, 1 + repeats) << "every repeat sends the button again";
    /* Sliding from A onto B while pressed. */
    log_.clear();
    // (50, 25) lies in A and x = 150 in B. The read period in between lets the press land on A
    // before the pointer moves. B then reports a change without a second "pressed", as the pointer
    // was never lifted.
    press(50, 25);
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    point_.x = 150;
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(log_, (V{"changed=0", "pressed", "changed=1", "clicked", "released"}));
}

TEST_F(LvBtnm, CheckableAndOneCheck)
{
    lv_btnmatrix_set_btn_ctrl_all(m_, LV_BTNMATRIX_CTRL_CHECKABLE);
    struct Row {
        bool one_check;
        uint16_t click;
        bool a, b, c;
    };
    // The rows build on each other. The third click unchecks A and leaves B, the fourth checks C
    // and clears B under one-check, and the last shows that clicking the checked button again does
    // not uncheck it.
    const Row rows[] = {
        {false, 0, true, false, false}, {false, 1, true, true, false}, {false, 0, false, true, false},
        {true, 2, false, false, true},  {true, 0, true, false, false}, {true, 0, true, false, false},
    };
    for (const Row &r : rows) {
        lv_btnmatrix_set_one_check(m_, r.one_check);
        click(r.click);
        EXPECT_EQ(lv_btnmatrix_get_btn_ctrl(m_, 0, LV_BTNMATRIX_CTRL_CHECK_STATE), r.a) << r.click;
        EXPECT_EQ(lv_btnmatrix_get_btn_ctrl(m_, 1, LV_BTNMATRIX_CTRL_CHECK_STATE), r.b) << r.click;
        EXPECT_EQ(lv_btnmatrix_get_btn_ctrl(m_, 2, LV_BTNMATRIX_CTRL_CHECK_STATE), r.c) << r.click;
    }
    // A is still checked from the last row. One-check goes off so that B can be checked beside it,
    // and turning it on again has to cut the two down to the lower id.
    lv_btnmatrix_set_one_check(m_, false);
    lv_btnmatrix_set_btn_ctrl(m_, 1, LV_BTNMATRIX_CTRL_CHECK_STATE);
    lv_btnmatrix_set_one_check(m_, true);
    EXPECT_TRUE(lv_btnmatrix_get_btn_ctrl(m_, 0, LV_BTNMATRIX_CTRL_CHECK_STATE));
    EXPECT_FALSE(lv_btnmatrix_get_btn_ctrl(m_, 1, LV_BTNMATRIX_CTRL_CHECK_STATE)) << "one check keeps the first";
}

TEST_F(LvBtnm, KeysMoveTheFocusedButton)
{
    static const char *grid[] = {"1", "2", "3", "\n", "4", "5", "6", ""};
    lv_btnmatrix_set_map(m_, grid);
    lv_btnmatrix_set_btn_ctrl(m_, 1, LV_BTNMATRIX_CTRL_DISABLED);
    lv_btnmatrix_set_focused_btn(m_, 0);
    struct Row {
        uint32_t key;
        uint16_t focused;
    };
    // Each key starts from the button the last one reached. Right from 0 skips the disabled 1 and
    // lands on 2, down goes to 5 and left to 4. Up from 4 would meet the disabled 1 and ends on 0,
    // where left has nowhere to go.
    const Row rows[] = {{LV_KEY_RIGHT, 2}, {LV_KEY_DOWN, 5}, {LV_KEY_LEFT, 4}, {LV_KEY_UP, 0}, {LV_KEY_LEFT, 0}};
    for (const Row &r : rows) {
        // The signal takes its parameter as a non-const pointer, so the key is copied out of the
        // const row.
        uint32_t k = r.key;
        lv_signal_send(m_, LV_SIGNAL_CONTROL, &k);
        EXPECT_EQ(lv_btnmatrix_get_focused_btn(m_), r.focused) << r.key;
    }
}


/* Row heights are the inner height shared by the rows rounded to the nearest pixel; the last
 * row ends on the bottom padding. */
TEST_F(LvBtnm, RowsShareTheHeightRounded)
{
    static const char *four[] = {"1", "\n", "2", "\n", "3", "\n", "4", ""};
    static const char *five[] = {"1", "\n", "2", "\n", "3", "\n", "4", "\n", "5", ""};
    static const char *two[] = {"1", "\n", "2", ""};
    struct Row {
        const char *what;
        const char **map;
        lv_coord_t h, pad_top, pad_bottom, pin;
        std::vector<lv_coord_t> y1, y2;
    };
    // First row: (392 - 3 * 2) / 4 = 96.5 rounds to 97, so rows start every 99 px and the last
    // keeps only 95, 297 to 391. In the second 103 / 5 = 20.6 rounds to 21 and the last gets 19;
    // in the third 101 / 4 rounds to 25 and the last gets 26. With paddings (100 - 5 - 3 - 4) / 2
    // = 44, giving 5 to 48 and 53 to 96.
    const Row rows[] = {
        {"keypad of 392 px, inner padding 2", four, 392, 0, 0, 2, {0, 99, 198, 297}, {96, 195, 294, 391}},
        {"rounded up, the last row gives back", five, 103, 0, 0, 0, {0, 21, 42, 63, 84}, {20, 41, 62, 83, 102}},
        {"rounded down, the last row takes the rest", four, 101, 0, 0, 0, {0, 25, 50, 75}, {24, 49, 74, 100}},
        {"paddings", two, 100, 5, 3, 4, {5, 53}, {48, 96}},
    };
    auto *ext = static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(m_));
    for (const Row &r : rows) {
        lv_obj_set_style_local_pad_top(m_, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, r.pad_top);
        lv_obj_set_style_local_pad_bottom(m_, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, r.pad_bottom);
        lv_obj_set_style_local_pad_inner(m_, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, r.pin);
        lv_obj_set_height(m_, r.h);
        // The map goes in after the paddings and the height, so the areas read below come from
        // this row's values. They are reached through ext each time, as the number of buttons
        // changes between rows.
        lv_btnmatrix_set_map(m_, r.map);
        for (size_t i = 0; i < r.y1.size(); i++) {
            EXPECT_EQ(ext->button_areas[i].y1, r.y1[i]) << r.what << " row " << i;
            EXPECT_EQ(ext->button_areas[i].y2, r.y2[i]) << r.what << " row " << i;
        }
    }
}

namespace {

// Three pure primaries, so one raw pixel value tells border, focused and plain background apart.
const lv_color_t kBorder = LV_COLOR_MAKE(0xFF, 0x00, 0x00);
const lv_color_t kFocusBg = LV_COLOR_MAKE(0x00, 0xFF, 0x00);
const lv_color_t kBtnBg = LV_COLOR_MAKE(0x00, 0x00, 0xFF);

} // namespace

/* Internal border sides draw only the lines between buttons: no border where a button lies on
 * the matrix's padded outer edge. */
TEST_F(LvBtnm, InternalBorderSidesLeaveTheOuterEdgesOut)
{
    static const char *grid[] = {"1", "2", "\n", "3", "4", ""};
    lv_btnmatrix_set_map(m_, grid);
    lv_obj_set_style_local_pad_all(m_, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, 10);
    lv_obj_set_style_local_pad_inner(m_, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, 10);
    lv_obj_set_style_local_bg_opa(m_, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(m_, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, kBtnBg);
    lv_obj_set_style_local_border_width(m_, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, 2);
    lv_obj_set_style_local_border_color(m_, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, kBorder);
    // Transparent text keeps the letters off the middle pixel, which is compared with the plain
    // background.
    lv_obj_set_style_local_text_opa(m_, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    auto *ext = static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(m_));
    struct Side {
        uint16_t id;
        bool left, top, right, bottom; /* border drawn on that side */
    };
    struct Row {
        lv_border_side_t sides;
        std::vector<Side> buttons;
    };
    // Button 0 is top left, so its left and top sides lie on the outer edge and only right and
    // bottom are drawn; button 3 is the opposite. The second row drops the internal flag and
    // expects all four sides, which shows that the missing lines come from that flag alone.
    const Row rows[] = {
        {LV_BORDER_SIDE_FULL | LV_BORDER_SIDE_INTERNAL,
         {{0, false, false, true, true}, {1, true, false, false, true}, {2, false, true, true, false},
          {3, true, true, false, false}}},
        {LV_BORDER_SIDE_FULL,
         {{0, true, true, true, true}, {1, true, true, true, true}, {2, true, true, true, true},
          {3, true, true, true, true}}},
    };
    for (const Row &r : rows) {
        lv_obj_set_style_local_border_side(m_, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, r.sides);
        refresh();
        for (const Side &s : r.buttons) {
            // A copy is moved to screen coordinates for reading pixels; moving the matrix's own
            // area would spoil its layout.
            lv_area_t a = ext->button_areas[s.id];
            lv_area_move(&a, m_->coords.x1, m_->coords.y1);
            lv_coord_t mx = (lv_coord_t)((a.x1 + a.x2) / 2), my = (lv_coord_t)((a.y1 + a.y2) / 2);
            std::string what = "sides " + std::to_string(r.sides) + " button " + std::to_string(s.id);
            // Each side is sampled halfway along, because a corner pixel also belongs to the
            // neighbouring side and could be red without this one being drawn.
            EXPECT_EQ(px(a.x1, my) == kBorder.full, s.left) << what << " left";
            EXPECT_EQ(px(mx, a.y1) == kBorder.full, s.top) << what << " top";
            EXPECT_EQ(px(a.x2, my) == kBorder.full, s.right) << what << " right";
            EXPECT_EQ(px(mx, a.y2) == kBorder.full, s.bottom) << what << " bottom";
            EXPECT_EQ(px(mx, my), kBtnBg.full) << what << " middle";
        }
    }
}

/* The focused button is drawn focused whether or not the matrix has the focus; pointer presses
 * do not move it, losing the focus clears it. */
TEST_F(LvBtnm, FocusedButtonIsDrawnFocused)
{
    lv_obj_set_style_local_bg_opa(m_, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(m_, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, kBtnBg);
    lv_obj_set_style_local_bg_color(m_, LV_BTNMATRIX_PART_BTN, LV_STATE_FOCUSED, kFocusBg);
    lv_obj_set_style_local_text_opa(m_, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    // Lies clear of the 200 by 100 matrix, so a click on it can take the focus away.
    lv_obj_t *other = lv_btn_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(other, 250, 150);
    lv_obj_set_size(other, 40, 40);
    auto *ext = static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(m_));
    // Reads the pixel in the middle of a button, where neither a border nor, with the text
    // transparent, a letter covers the background.
    auto middle = [&](uint16_t id) {
        lv_area_t a = ext->button_areas[id];
        return px((lv_coord_t)(m_->coords.x1 + (a.x1 + a.x2) / 2), (lv_coord_t)(m_->coords.y1 + (a.y1 + a.y2) / 2));
    };
    struct Row {
        const char *what;
        std::function<void()> act;
        uint16_t focused;
    };
    // The steps run in order on the state the last one left: the click on button 2 gives the
    // matrix the focus that the third step then takes away.
    const Row rows[] = {
        {"set while the matrix is not focused", [&] { lv_btnmatrix_set_focused_btn(m_, 1); }, 1},
        {"a click on another button keeps it", [&] { click(2); }, 1},
        {"the matrix loses the focus", [&] {
             press(270, 170);
             run_ms(LV_INDEV_DEF_READ_PERIOD);
             release();
             run_ms(LV_INDEV_DEF_READ_PERIOD);
         }, LV_BTNMATRIX_BTN_NONE},
        {"set again", [&] { lv_btnmatrix_set_focused_btn(m_, 0); }, 0},
    };
    for (const Row &r : rows) {
        r.act();
        refresh();
        EXPECT_EQ(lv_btnmatrix_get_focused_btn(m_), r.focused) << r.what;
        // LV_BTNMATRIX_BTN_NONE equals none of the ids 0 to 2, so after the focus is lost all
        // three buttons must show the plain colour.
        for (uint16_t id = 0; id < 3; id++)
            EXPECT_EQ(middle(id), id == r.focused ? kFocusBg.full : kBtnBg.full) << r.what << " button " << id;
    }
}
