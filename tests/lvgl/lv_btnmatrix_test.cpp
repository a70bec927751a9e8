// Button matrices and keyboards: layout, control bits, event order, one-check, typing.
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

std::vector<std::string> log_;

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

const char *map3[] = {"A", "B", "\n", "C", ""};

} // namespace

class LvBtnm : public LvTest {
protected:
    lv_obj_t *m_ = nullptr;
    void SetUp() override
    {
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
    for (const Row r : {Row{0, 0, 41}, Row{1, 52, 146}, Row{2, 157, 198}}) {
        EXPECT_EQ(ext->button_areas[r.id].x1, r.x1) << r.id;
        EXPECT_EQ(ext->button_areas[r.id].x2, r.x2) << r.id;
    }
    EXPECT_EQ(ext->button_areas[0].y2, 99) << "one row fills the height";
    /* The same button count keeps control bits, another count clears them. */
    static const char *row2[] = {"x", "y", "z", ""};
    lv_btnmatrix_set_map(m_, row2);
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
    EXPECT_EQ(log_, (V{"pressed", "changed=2", "clicked", "released"}));
    /* Hidden and disabled buttons take no press. */
    struct Row {
        lv_btnmatrix_ctrl_t ctrl;
    };
    for (const Row r : {Row{LV_BTNMATRIX_CTRL_HIDDEN}, Row{LV_BTNMATRIX_CTRL_DISABLED}}) {
        lv_btnmatrix_clear_btn_ctrl_all(m_, 0xFFF8);
        lv_btnmatrix_set_btn_ctrl(m_, 0, r.ctrl);
        log_.clear();
        click(0);
        EXPECT_EQ(log_, (V{"pressed", "clicked", "released"})) << r.ctrl;
    }
}

TEST_F(LvBtnm, RepeatUnlessNoRepeatAndSlidingPressesAnother)
{
    click(0, 700);
    int repeats = 0, changes = 0;
    for (const auto &s : log_) {
        repeats += s == "repeat";
        changes += s == "changed=0";
    }
    EXPECT_GT(repeats, 0);
    EXPECT_EQ(changes, 1 + repeats) << "every repeat sends the button again";
    lv_btnmatrix_set_btn_ctrl(m_, 0, LV_BTNMATRIX_CTRL_NO_REPEAT);
    log_.clear();
    click(0, 700);
    changes = 0;
    for (const auto &s : log_)
        changes += s == "changed=0";
    EXPECT_EQ(changes, 1);
    /* Sliding from A onto B while pressed. */
    log_.clear();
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
    const Row rows[] = {{LV_KEY_RIGHT, 2}, {LV_KEY_DOWN, 5}, {LV_KEY_LEFT, 4}, {LV_KEY_UP, 0}, {LV_KEY_LEFT, 0}};
    for (const Row &r : rows) {
        uint32_t k = r.key;
        lv_signal_send(m_, LV_SIGNAL_CONTROL, &k);
        EXPECT_EQ(lv_btnmatrix_get_focused_btn(m_), r.focused) << r.key;
    }
}

class LvKeyboard : public LvTest {
protected:
    lv_obj_t *ta_ = nullptr;
    lv_obj_t *kb_ = nullptr;
    void SetUp() override
    {
        LvTest::SetUp();
        ta_ = lv_textarea_create(lv_scr_act(), nullptr);
        lv_textarea_set_text(ta_, "");
        kb_ = lv_keyboard_create(lv_scr_act(), nullptr);
        lv_keyboard_set_textarea(kb_, ta_);
        log_.clear();
    }
    uint16_t find(const char *txt)
    {
        for (uint16_t i = 0; lv_btnmatrix_get_btn_text(kb_, i); i++)
            if (std::string(lv_btnmatrix_get_btn_text(kb_, i)) == txt)
                return i;
        ADD_FAILURE() << "no key " << txt;
        return 0;
    }
    void tap(const char *txt)
    {
        uint16_t id = find(txt);
        const lv_area_t &a = static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(kb_))->button_areas[id];
        press((lv_coord_t)(kb_->coords.x1 + (a.x1 + a.x2) / 2), (lv_coord_t)(kb_->coords.y1 + (a.y1 + a.y2) / 2));
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        release();
        run_ms(LV_INDEV_DEF_READ_PERIOD);
    }
};

TEST_F(LvKeyboard, DefaultsAndMaps)
{
    EXPECT_EQ(lv_obj_get_width(kb_), kHor);
    EXPECT_EQ(lv_obj_get_height(kb_), kVer / 2);
    EXPECT_EQ(kb_->coords.y2, kVer - 1) << "at the bottom of the parent";
    EXPECT_EQ(lv_keyboard_get_mode(kb_), LV_KEYBOARD_MODE_TEXT_LOWER);
    EXPECT_TRUE(lv_obj_is_protected(kb_, LV_PROTECT_CLICK_FOCUS));
    struct Row {
        lv_keyboard_mode_t mode;
        uint16_t buttons;
        const char *first;
    };
    const Row rows[] = {{LV_KEYBOARD_MODE_TEXT_LOWER, 40, "1#"},
                        {LV_KEYBOARD_MODE_TEXT_UPPER, 40, "1#"},
                        {LV_KEYBOARD_MODE_SPECIAL, 40, "1"},
                        {LV_KEYBOARD_MODE_NUM, 17, "1"}};
    for (const Row &r : rows) {
        lv_keyboard_set_mode(kb_, r.mode);
        uint16_t n = 0;
        while (lv_btnmatrix_get_btn_text(kb_, n))
            n++;
        EXPECT_EQ(n, r.buttons) << (int)r.mode;
        EXPECT_STREQ(lv_btnmatrix_get_btn_text(kb_, 0), r.first);
    }
    lv_keyboard_set_mode(kb_, LV_KEYBOARD_MODE_TEXT_LOWER);
    EXPECT_TRUE(lv_btnmatrix_get_btn_ctrl(kb_, find("1#"), LV_KEYBOARD_CTRL_BTN_FLAGS));
    EXPECT_FALSE(lv_btnmatrix_get_btn_ctrl(kb_, find("q"), LV_BTNMATRIX_CTRL_CLICK_TRIG)) << "letters act on press";
}

TEST_F(LvKeyboard, TypingModeKeysAndSign)
{
    struct Row {
        const char *key;
        const char *text;
        lv_keyboard_mode_t mode;
    };
    const Row rows[] = {
        {"h", "h", LV_KEYBOARD_MODE_TEXT_LOWER},
        {"ABC", "h", LV_KEYBOARD_MODE_TEXT_UPPER},
        {"I", "hI", LV_KEYBOARD_MODE_TEXT_UPPER},
        {"1#", "hI", LV_KEYBOARD_MODE_SPECIAL},
        {"!", "hI!", LV_KEYBOARD_MODE_SPECIAL},
        {LV_SYMBOL_LEFT, "hI!", LV_KEYBOARD_MODE_SPECIAL},
        {LV_SYMBOL_BACKSPACE, "h!", LV_KEYBOARD_MODE_SPECIAL},
        {"abc", "h!", LV_KEYBOARD_MODE_TEXT_LOWER},
        {LV_SYMBOL_NEW_LINE, "h\n!", LV_KEYBOARD_MODE_TEXT_LOWER},
        {" ", "h\n !", LV_KEYBOARD_MODE_TEXT_LOWER},
    };
    for (const Row &r : rows) {
        tap(r.key);
        EXPECT_STREQ(lv_textarea_get_text(ta_), r.text) << r.key;
        EXPECT_EQ(lv_keyboard_get_mode(kb_), r.mode) << r.key;
    }
    lv_textarea_set_text(ta_, "12");
    lv_keyboard_set_mode(kb_, LV_KEYBOARD_MODE_NUM);
    for (const char *want : {"-12", "+12", "-12"}) {
        tap("+/-");
        EXPECT_STREQ(lv_textarea_get_text(ta_), want);
    }
    EXPECT_EQ(lv_textarea_get_cursor_pos(ta_), 3u) << "the cursor stays behind the digits";
}

TEST_F(LvKeyboard, OkAndCloseWithDefaultAndOwnHandler)
{
    /* A handler of our own gets APPLY and CANCEL and keeps the keyboard. */
    lv_obj_set_event_cb(kb_, [](lv_obj_t *kb, lv_event_t e) {
        record(kb, e);
        lv_keyboard_def_event_cb(kb, e);
    });
    tap(LV_SYMBOL_OK);
    tap(LV_SYMBOL_CLOSE);
    EXPECT_EQ(log_, (V{"pressed", "changed=39", "apply", "clicked", "released", "pressed", "changed=35", "cancel",
                       "clicked", "released"}));
    EXPECT_EQ(lv_keyboard_get_textarea(kb_), ta_);
    /* The stock handler detaches on OK and deletes the keyboard on close. */
    lv_obj_set_event_cb(kb_, lv_keyboard_def_event_cb);
    tap(LV_SYMBOL_OK);
    EXPECT_EQ(lv_keyboard_get_textarea(kb_), nullptr);
    uint32_t before = lv_obj_count_children(lv_scr_act());
    tap(LV_SYMBOL_CLOSE);
    EXPECT_EQ(lv_obj_count_children(lv_scr_act()), before - 1);
}
