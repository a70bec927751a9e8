// The monitor's button matrix and keyboard: control words, row offsets, per-key images, text
// placement, the keyboard's four maps and its default key handler.
#include <string>
#include <vector>

#include "lv_test_env.h"
#include "lv_test_icon.h"

namespace {

using V = std::vector<std::string>;
V events;

void record(lv_obj_t *, lv_event_t e)
{
    if (e == LV_EVENT_VALUE_CHANGED)
        events.push_back("changed=" + std::to_string(*static_cast<const uint32_t *>(lv_event_get_data())));
    else if (e == LV_EVENT_PRESSED)
        events.push_back("pressed");
    else if (e == LV_EVENT_CLICKED)
        events.push_back("clicked");
}

lv_btnmatrix_ext_t *ext_of(lv_obj_t *m) { return static_cast<lv_btnmatrix_ext_t *>(lv_obj_get_ext_attr(m)); }

bool same_area(const lv_area_t &a, const lv_area_t &b)
{
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

lv_area_t area_of(lv_obj_t *m, uint16_t id)
{
    lv_area_t a = ext_of(m)->button_areas[id];
    lv_area_move(&a, m->coords.x1, m->coords.y1);
    return a;
}

const lv_color_t kBack = LV_COLOR_MAKE(0x00, 0x40, 0x00);
const lv_color_t kRed = LV_COLOR_MAKE(0xFF, 0x00, 0x00);
const lv_color_t kBlue = LV_COLOR_MAKE(0x00, 0x00, 0xFF);

} // namespace

class LvKeypad : public LvDarkTest {
protected:
    lv_obj_t *back_ = nullptr;
    void SetUp() override
    {
        LvDarkTest::SetUp();
        back_ = test_box(lv_scr_act(), 0, 0, kHor, kVer, kBack);
        events.clear();
    }
    /* A matrix at (0, 0), w x h, paddings p and inner padding pin. */
    lv_obj_t *matrix(const char **map, lv_coord_t w, lv_coord_t h, lv_coord_t p, lv_coord_t pin)
    {
        lv_obj_t *m = lv_btnmatrix_create(back_, nullptr);
        lv_obj_set_pos(m, 0, 0);
        lv_obj_set_size(m, w, h);
        lv_obj_set_style_local_pad_all(m, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, p);
        lv_obj_set_style_local_pad_inner(m, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, pin);
        lv_btnmatrix_set_map(m, map);
        lv_obj_set_event_cb(m, record);
        return m;
    }
    void tap(lv_obj_t *m, uint16_t id)
    {
        lv_area_t a = area_of(m, id);
        press((lv_coord_t)((a.x1 + a.x2) / 2), (lv_coord_t)((a.y1 + a.y2) / 2));
        run_ms(LV_INDEV_DEF_READ_PERIOD);
        release();
        run_ms(LV_INDEV_DEF_READ_PERIOD);
    }
    /* Anything drawn in the area over the backdrop (the keys have no background). */
    bool has_ink(const lv_area_t &a)
    {
        for (lv_coord_t y = a.y1; y <= a.y2; y++)
            for (lv_coord_t x = a.x1; x <= a.x2; x++)
                if (px(x, y) != kBack.full)
                    return true;
        return false;
    }
    /* The leftmost and the topmost pixel of a colour inside an area (LV_COORD_MAX: none). */
    lv_point_t first_of(const lv_area_t &a, lv_color_t c)
    {
        lv_point_t p = {LV_COORD_MAX, LV_COORD_MAX};
        for (lv_coord_t y = (lv_coord_t)LV_MATH_MAX(a.y1, 0); y <= LV_MATH_MIN(a.y2, kVer - 1); y++)
            for (lv_coord_t x = (lv_coord_t)LV_MATH_MAX(a.x1, 0); x <= LV_MATH_MIN(a.x2, kHor - 1); x++)
                if (px(x, y) == c.full) {
                    p.x = LV_MATH_MIN(p.x, x);
                    p.y = LV_MATH_MIN(p.y, y);
                }
        return p;
    }
};

TEST_F(LvKeypad, ControlWords)
{
    static const char *two[] = {"a", "b", ""};
    struct Row {
        const char *what;
        lv_btnmatrix_ctrl_t ctrl;
        lv_coord_t width;  /* of key 0; key 1 has width 1 */
        bool drawn;
        V taps;            /* events of a tap on key 0 */
        bool checked;      /* afterwards */
    };
    const V press_value = {"changed=0", "pressed", "clicked"};
    const Row rows[] = {
        {"width 15 (bit 3 is a width bit)", 0x000F, 281, true, press_value, false},
        {"width 8", 0x0008, 266, true, press_value, false},
        {"width 7", 0x0007, 262, true, press_value, false},
        {"width 0 counts as 1", 0x0000, 150, true, press_value, false},
        {"hidden 0x10, width 2", 0x0012, 200, false, {"pressed", "clicked"}, false},
        {"disabled 0x20, width 3", 0x0023, 225, true, {"pressed", "clicked"}, false},
        {"checkable 0x40", 0x0040, 150, true, press_value, true},
        {"checked 0x80 toggles off", 0x00C0, 150, true, press_value, false},
        {"0x100 reports on release", 0x0100, 150, true, {"pressed", "changed=0", "clicked"}, false},
    };
    for (const Row &r : rows) {
        lv_obj_clean(back_);
        lv_obj_t *m = matrix(two, 300, 40, 0, 0);
        const lv_btnmatrix_ctrl_t ctrl[] = {r.ctrl, 1};
        lv_btnmatrix_set_ctrl_map(m, ctrl);
        lv_area_t a = area_of(m, 0);
        EXPECT_EQ(lv_area_get_width(&a), r.width) << r.what;
        refresh();
        EXPECT_EQ(has_ink(a), r.drawn) << r.what;
        events.clear();
        tap(m, 0);
        EXPECT_EQ(events, r.taps) << r.what;
        EXPECT_EQ(lv_btnmatrix_get_btn_ctrl(m, 0, LV_BTNMATRIX_CTRL_CHECK_STATE), r.checked) << r.what;
    }
    EXPECT_EQ(LV_BTNMATRIX_WIDTH_MASK, 0x000F);
    EXPECT_EQ(LV_BTNMATRIX_CTRL_HIDDEN, 0x0010);
}

TEST_F(LvKeypad, RowOffsetsIndentOnTheLeftAndTakeEffectAtTheNextLayout)
{
    static const char *rows2[] = {"a", "b", "\n", "c", "d", ""};
    lv_obj_t *plain = matrix(rows2, 300, 80, 10, 6);
    lv_obj_t *m = matrix(rows2, 300, 80, 10, 6);
    static const int16_t zeros[] = {0, 0};
    lv_btnmatrix_set_lines_offset_map(m, zeros);
    lv_btnmatrix_set_ctrl_map(m, ext_of(m)->ctrl_bits);
    for (uint16_t i = 0; i < 4; i++) {
        EXPECT_TRUE(same_area(ext_of(plain)->button_areas[i], ext_of(m)->button_areas[i]))
            << "all offsets 0 lay out as without offsets: key " << i;
    }

    static const int16_t offsets[] = {0, 20};
    lv_btnmatrix_set_lines_offset_map(m, offsets);
    EXPECT_EQ(ext_of(m)->button_areas[2].x1, 10) << "not laid out again yet";
    lv_obj_set_width(m, 301);
    lv_obj_set_width(m, 300);
    /* Row 1: content 280 - 40 indent - 6 = 234 for two units of 117. */
    struct Row {
        uint16_t id;
        lv_coord_t x1, x2;
    };
    for (const Row r : {Row{0, 10, 146}, Row{1, 153, 289}, Row{2, 50, 166}, Row{3, 173, 289}}) {
        EXPECT_EQ(ext_of(m)->button_areas[r.id].x1, r.x1) << r.id;
        EXPECT_EQ(ext_of(m)->button_areas[r.id].x2, r.x2) << r.id;
    }
    /* Without inner padding a row's first key still starts at its indented edge. */
    lv_obj_set_style_local_pad_inner(m, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, 0);
    EXPECT_EQ(ext_of(m)->button_areas[2].x1, 50);
    EXPECT_EQ(ext_of(m)->button_areas[3].x1, ext_of(m)->button_areas[2].x2) << "neighbours share an edge";
    /* A map with another key count clears the offsets. */
    static const char *three[] = {"a", "\n", "b", "c", ""};
    lv_btnmatrix_set_map(m, three);
    EXPECT_EQ(ext_of(m)->row_offsets[1], 0);
}

// A map may have more rows than keys (empty rows), while the row offsets have room for one value
// a key: only that many are taken, and the memory after them stays whole.
TEST_F(LvKeypad, RowOffsetsOfAMapWithMoreRowsThanKeys)
{
    static const char *sparse[] = {"k", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", ""};
    lv_obj_t *m = matrix(sparse, 300, 200, 0, 0);
    ASSERT_EQ(lv_mem_test(), LV_RES_OK);
    int16_t offsets[10];
    for (int16_t &o : offsets)
        o = 0x0101;
    lv_btnmatrix_set_lines_offset_map(m, offsets);
    EXPECT_EQ(ext_of(m)->row_offsets[0], 0x0101);
    EXPECT_EQ(lv_mem_test(), LV_RES_OK);
    EXPECT_EQ(ext_of(m)->patterns[0], nullptr);
}

TEST_F(LvKeypad, PerKeyImagesReplaceTheStyleImage)
{
    static const char *keys[] = {"a", "b", "c", ""};
    lv_obj_t *m = matrix(keys, 300, 60, 0, 10);
    /* The part's image, placed at the left edge of every key. */
    lv_obj_set_style_local_pattern_image(m, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, test_icon(10, 10, kBlue));
    lv_obj_set_style_local_pattern_align(m, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, LV_ALIGN_IN_LEFT_MID);
    auto left_middle = [&](uint16_t id) {
        lv_area_t a = area_of(m, id);
        return px((lv_coord_t)(a.x1 + 2), (lv_coord_t)((a.y1 + a.y2) / 2));
    };
    refresh();
    for (uint16_t i = 0; i < 3; i++) {
        EXPECT_EQ(left_middle(i), kBlue.full) << i;
    }

    /* An index out of range is refused. */
    std::string out = lv_test_printed([&] { lv_btnmatrix_set_pattern_image(m, 3, test_icon(10, 10, kRed)); });
    EXPECT_NE(out.find("Warn: button matrix btn id out"), std::string::npos) << out;
    EXPECT_FALSE(ext_of(m)->pattern_mode);

    /* One key's own image: the others show none, whatever the style says. */
    const void *red = test_icon(10, 10, kRed);
    lv_btnmatrix_set_pattern_image(m, 1, red);
    lv_obj_invalidate(m);
    refresh();
    EXPECT_EQ(left_middle(0), kBack.full);
    EXPECT_EQ(left_middle(1), kRed.full) << "placed by the part's alignment";
    EXPECT_EQ(left_middle(2), kBack.full);

    /* The same key count keeps the images, another count clears them; the mode stays. */
    static const char *same[] = {"x", "y", "z", ""};
    lv_btnmatrix_set_map(m, same);
    EXPECT_EQ(ext_of(m)->patterns[1], red);
    static const char *two[] = {"x", "y", ""};
    lv_btnmatrix_set_map(m, two);
    EXPECT_EQ(ext_of(m)->patterns[1], nullptr);
    EXPECT_TRUE(ext_of(m)->pattern_mode);
    refresh();
    EXPECT_EQ(left_middle(0), kBack.full);
    EXPECT_EQ(left_middle(1), kBack.full);

    /* A copy takes the map, control words and key style, but none of the added fields and,
       as the stock widget, neither the one-check nor the recolour flag. */
    lv_btnmatrix_set_one_check(m, true);
    lv_btnmatrix_set_recolor(m, true);
    lv_obj_t *c = lv_btnmatrix_create(back_, m);
    EXPECT_FALSE(ext_of(c)->pattern_mode);
    EXPECT_EQ(ext_of(c)->btn_cnt, 2);
    EXPECT_FALSE(lv_btnmatrix_get_one_check(c));
    EXPECT_FALSE(lv_btnmatrix_get_recolor(c));
}

TEST_F(LvKeypad, TextAlignmentAndOffset)
{
    static const char *keys[] = {"A", "B", "\n", "C", "D", ""};
    /* One letter of the theme's font: its advance, and where its first pixel sits in it. */
    lv_font_glyph_dsc_t g{};
    ASSERT_TRUE(lv_font_get_glyph_dsc(lv_theme_get_font_normal(), &g, 'A', 0));
    const lv_coord_t adv = (lv_coord_t)g.adv_w, ink = g.ofs_x;
    struct Row {
        lv_label_align_t align;
        lv_coord_t ofs_x, ofs_y;
        lv_coord_t dx; /* text start from the key's left edge, key width W */
    };
    lv_obj_t *m = matrix(keys, 300, 100, 0, 10);
    const lv_coord_t W = lv_area_get_width(&ext_of(m)->button_areas[0]);
    const Row rows[] = {
        {LV_LABEL_ALIGN_CENTER, 0, 0, (lv_coord_t)((W - adv) / 2)},
        {LV_LABEL_ALIGN_LEFT, 75, 0, 75},
        {LV_LABEL_ALIGN_LEFT, 75, 10, 75},
        {LV_LABEL_ALIGN_LEFT, 0, 0, 0},
        {LV_LABEL_ALIGN_RIGHT, 0, 0, (lv_coord_t)(W - adv + 1)},
        {LV_LABEL_ALIGN_CENTER, -20, -5, (lv_coord_t)((W - adv) / 2 - 20)},
    };
    lv_coord_t top_without_offset = 0;
    for (const Row &r : rows) {
        lv_btnmatrix_set_align(m, r.align, r.ofs_x, r.ofs_y);
        EXPECT_EQ(lv_btnmatrix_get_align(m), r.align);
        refresh();
        for (uint16_t id = 0; id < 4; id++) {
            lv_area_t a = area_of(m, id);
            lv_area_t probe = {a.x1, (lv_coord_t)(a.y1 - 10), a.x2, (lv_coord_t)(a.y2 + 10)};
            lv_point_t p = first_of(probe, LV_COLOR_WHITE);
            EXPECT_EQ(p.x - a.x1, r.dx + ink) << "align " << (int)r.align << " key " << id;
            lv_coord_t top = (lv_coord_t)(p.y - a.y1);
            if (r.ofs_y == 0 && r.align == LV_LABEL_ALIGN_CENTER && r.ofs_x == 0) {
                top_without_offset = top;
            } else {
                EXPECT_EQ(top, top_without_offset + r.ofs_y) << "vertically centred, then moved";
            }
        }
    }
    /* The same settings again change nothing (no redraw asked). */
    refresh();
    flushed_.clear();
    lv_btnmatrix_set_align(m, LV_LABEL_ALIGN_CENTER, -20, -5);
    refresh();
    EXPECT_TRUE(flushed_.empty());
}

/* A text wider than its key is measured within the key's width, as the stock widget does: it
   wraps inside the key and the wrapped block is centred, instead of running over the padding
   beside the key or hanging below it. */
TEST_F(LvKeypad, TextWiderThanItsKeyWrapsInsideIt)
{
    static const char *keys[] = {"WWW WWW WWW WWW", ""};
    lv_obj_t *m = matrix(keys, kHor, kVer, 0, 0);
    lv_obj_set_style_local_pad_hor(m, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, 100);
    lv_obj_set_style_local_pad_ver(m, LV_BTNMATRIX_PART_BG, LV_STATE_DEFAULT, 60);
    for (lv_label_align_t align : {LV_LABEL_ALIGN_CENTER, LV_LABEL_ALIGN_LEFT}) {
        SCOPED_TRACE((int)align);
        lv_btnmatrix_set_align(m, align, 0, 0);
        refresh();
        const lv_area_t key = area_of(m, 0);
        ASSERT_EQ(lv_area_get_width(&key), 120);
        ASSERT_EQ(lv_area_get_height(&key), 120);
        EXPECT_TRUE(has_ink(key));
        EXPECT_FALSE(has_ink({m->coords.x1, m->coords.y1, (lv_coord_t)(key.x1 - 1), m->coords.y2})) << "left of the key";
        EXPECT_FALSE(has_ink({(lv_coord_t)(key.x2 + 1), m->coords.y1, m->coords.x2, m->coords.y2})) << "right of the key";
        EXPECT_FALSE(has_ink({key.x1, m->coords.y1, key.x2, (lv_coord_t)(key.y1 - 1)})) << "above the key";
        EXPECT_FALSE(has_ink({key.x1, (lv_coord_t)(key.y2 + 1), key.x2, m->coords.y2})) << "below the key";
    }
}

class LvKeyboard : public LvKeypad {
protected:
    lv_obj_t *ta_ = nullptr;
    lv_obj_t *kb_ = nullptr;
    void SetUp() override
    {
        LvKeypad::SetUp();
        ta_ = lv_textarea_create(lv_scr_act(), nullptr);
        lv_textarea_set_text(ta_, "");
        kb_ = lv_keyboard_create(lv_scr_act(), nullptr);
        lv_keyboard_set_textarea(kb_, ta_);
    }
    std::string keys(uint16_t from, uint16_t to)
    {
        std::string s;
        for (uint16_t i = from; i <= to; i++)
            s += std::string(i > from ? " " : "") + lv_btnmatrix_get_btn_text(kb_, i);
        return s;
    }
    uint16_t count()
    {
        uint16_t n = 0;
        while (lv_btnmatrix_get_btn_text(kb_, n))
            n++;
        return n;
    }
    std::string widths()
    {
        std::string s;
        for (uint16_t i = 0; i < count(); i++)
            s += std::to_string(ext_of(kb_)->ctrl_bits[i]) + (i + 1 < count() ? "," : "");
        return s;
    }
};

TEST_F(LvKeyboard, CreationDefaults)
{
    EXPECT_EQ(lv_obj_get_width(kb_), kHor);
    EXPECT_EQ(lv_obj_get_height(kb_), kVer / 2);
    EXPECT_EQ(kb_->coords.y2, kVer - 1) << "at the bottom of the parent";
    EXPECT_EQ(lv_keyboard_get_mode(kb_), LV_KEYBOARD_MODE_TEXT_LOWER);
    EXPECT_TRUE(lv_obj_is_protected(kb_, LV_PROTECT_CLICK_FOCUS));
    EXPECT_EQ(lv_obj_get_base_dir(kb_), LV_BIDI_DIR_LTR);
    EXPECT_EQ(lv_obj_get_event_cb(kb_), lv_keyboard_def_event_cb);
    EXPECT_FALSE(lv_keyboard_get_cursor_manage(kb_));
}

// A copy takes the keyboard's text area, mode and cursor management, and from its matrix the
// map, the control words as they are now (a key hidden on the original stays hidden) and none
// of the added fields: no row offsets until its mode is applied again.
TEST_F(LvKeyboard, CopyTakesTheKeysAsTheyAreButNoRowOffsets)
{
    lv_keyboard_set_mode(kb_, LV_KEYBOARD_MODE_NUM);
    lv_keyboard_set_cursor_manage(kb_, true);
    lv_btnmatrix_set_btn_ctrl(kb_, 4, LV_BTNMATRIX_CTRL_HIDDEN);
    lv_obj_t *copy = lv_keyboard_create(lv_scr_act(), kb_);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(lv_keyboard_get_textarea(copy), ta_);
    EXPECT_EQ(lv_keyboard_get_mode(copy), LV_KEYBOARD_MODE_NUM);
    EXPECT_TRUE(lv_keyboard_get_cursor_manage(copy));
    EXPECT_EQ(lv_btnmatrix_get_map_array(copy), lv_btnmatrix_get_map_array(kb_));
    EXPECT_TRUE(lv_btnmatrix_get_btn_ctrl(copy, 4, LV_BTNMATRIX_CTRL_HIDDEN));
    const lv_btnmatrix_ext_t *e = ext_of(copy);
    EXPECT_EQ(e->row_offsets[3], 0);
    EXPECT_EQ(e->button_areas[9].x1, e->button_areas[0].x1) << "the last row starts where the first does";
    EXPECT_EQ(ext_of(kb_)->button_areas[9].x1, ext_of(kb_)->button_areas[0].x1 + 104);
    lv_obj_del(copy);
}

TEST_F(LvKeyboard, BuiltInMaps)
{
    /* Widths written as runs of {count, width}. */
    auto runs = [](std::initializer_list<std::pair<int, int>> list) {
        std::string s;
        for (const auto &r : list)
            for (int i = 0; i < r.first; i++)
                s += (s.empty() ? "" : ",") + std::to_string(r.second);
        return s;
    };
    const std::string text_widths = runs({{1, 5}, {10, 4}, {1, 7}, {1, 6}, {9, 3}, {1, 6}, {12, 1}, {2, 2}, {1, 6}, {2, 2}});
    struct Row {
        lv_keyboard_mode_t mode;
        uint16_t n1, n2, n3, keys;
        std::string row1, row2, row3, row4;
        std::string widths;
    };
    const Row rows[] = {
        {LV_KEYBOARD_MODE_TEXT_LOWER, 12, 11, 12, 40, "1# q w e r t y u i o p del", "ABC a s d f g h j k l ABC",
         "_ - z x c v b n m . , :", "clear <-   -> ok", text_widths},
        {LV_KEYBOARD_MODE_TEXT_UPPER, 12, 11, 12, 40, "1# Q W E R T Y U I O P del", "abc A S D F G H J K L abc",
         "_ - Z X C V B N M . , :", "clear <-   -> ok", text_widths},
        {LV_KEYBOARD_MODE_SPECIAL, 12, 12, 12, 41, "~ 1 2 3 4 5 6 7 8 9 0 del", "abc + - / * = % ! ? # < >",
         "\\ @ $ ( ) { } [ ] ; \" '", "clear <-   -> ok",
         runs({{1, 5}, {10, 4}, {1, 7}, {1, 2}, {23, 1}, {2, 2}, {1, 6}, {2, 2}})},
        {LV_KEYBOARD_MODE_NUM, 3, 3, 3, 11, "1 2 3", "4 5 6", "7 8 9", "0  ", runs({{11, 1}})},
    };
    for (const Row &r : rows) {
        lv_keyboard_set_mode(kb_, r.mode);
        ASSERT_EQ(count(), r.keys) << (int)r.mode;
        EXPECT_EQ(keys(0, r.n1 - 1), r.row1);
        EXPECT_EQ(keys(r.n1, r.n1 + r.n2 - 1), r.row2);
        EXPECT_EQ(keys(r.n1 + r.n2, r.n1 + r.n2 + r.n3 - 1), r.row3);
        EXPECT_EQ(keys(r.n1 + r.n2 + r.n3, r.keys - 1), r.row4);
        EXPECT_EQ(widths(), r.widths) << "widths only, no flag bits: mode " << (int)r.mode;
        const lv_btnmatrix_ext_t *e = ext_of(kb_);
        EXPECT_EQ(e->row_offsets[3], r.mode == LV_KEYBOARD_MODE_NUM ? 52 : 0);
    }
}

TEST_F(LvKeyboard, DigitsModeIndentsItsLastRowAtOnce)
{
    /* Content: 320 - 2 x 4 padding = 312; inner padding 2. */
    lv_keyboard_set_mode(kb_, LV_KEYBOARD_MODE_NUM);
    const lv_btnmatrix_ext_t *e = ext_of(kb_);
    for (uint16_t first : {0, 3, 6}) {
        EXPECT_EQ(e->button_areas[first].x1, 4) << "rows 1-3 start at the left padding";
        EXPECT_GE(e->button_areas[first + 2].x2, 313);
        EXPECT_LE(e->button_areas[first + 2].x2, 315);
    }
    EXPECT_EQ(e->button_areas[9].x1, 4 + 104) << "twice 52 in";
    EXPECT_EQ(e->button_areas[10].x2, 315) << "ends at the right padding";
    EXPECT_EQ(lv_area_get_width(&e->button_areas[9]), lv_area_get_width(&e->button_areas[10]));
    EXPECT_EQ(lv_area_get_width(&e->button_areas[9]), 103);
    /* Back to letters: no indent. */
    lv_keyboard_set_mode(kb_, LV_KEYBOARD_MODE_TEXT_LOWER);
    EXPECT_EQ(e->button_areas[35].x1, 4);

    /* A replaced digits map of six rows: the fourth row keeps its indent, the rows past the
       fixed four get none. */
    static const char *six[] = {"a", "\n", "b", "\n", "c", "\n", "d", "e", "\n", "f", "\n", "g", ""};
    static const lv_btnmatrix_ctrl_t six_ctrl[] = {1, 1, 1, 1, 1, 1, 1};
    lv_keyboard_set_map(kb_, LV_KEYBOARD_MODE_NUM, six);
    lv_keyboard_set_ctrl_map(kb_, LV_KEYBOARD_MODE_NUM, six_ctrl);
    lv_keyboard_set_mode(kb_, LV_KEYBOARD_MODE_NUM);
    EXPECT_EQ(e->button_areas[3].x1, 4 + 104);
    EXPECT_EQ(e->button_areas[5].x1, 4);
    EXPECT_EQ(e->button_areas[6].x1, 4);
    EXPECT_EQ(e->row_offsets[4], 0);
    EXPECT_EQ(e->row_offsets[5], 0);
}

// A replaced digits map is laid out with the digits' offsets at the next mode change, whatever
// its control map: the built-in one while it has an entry for every key, none (and nothing
// read past its end) when the new map has more keys, the screen's own once it is set.
TEST_F(LvKeyboard, ReplacedDigitsMapsKeepTheLastRowIndented)
{
    static const char *eleven[] = {"a", "b", "c", "\n", "d", "e", "f", "\n", "g", "h", "i", "\n", "j", "k", ""};
    static const char *twelve[] = {"1", "2", "3", "\n", "4", "5", "6", "\n", "7", "8", "9", "\n", " ", "0", "<", ""};
    static const lv_btnmatrix_ctrl_t twelve_ctrl[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, LV_BTNMATRIX_CTRL_HIDDEN | 1, 1, 1};
    struct Row {
        const char *what;
        const char **map;
        const lv_btnmatrix_ctrl_t *ctrl; /* set after the map, or none */
        uint16_t keys;
        lv_btnmatrix_ctrl_t first_of_last_row; /* its control word */
    };
    const Row rows[] = {
        {"another 11-key map, the built-in control map", eleven, nullptr, 11, 1},
        {"a 12-key map, no control map that fits", twelve, nullptr, 12, 0},
        {"the 12-key map with its own control map", twelve, twelve_ctrl, 12, LV_BTNMATRIX_CTRL_HIDDEN | 1},
        {"an 11-key map after it, the 12-entry control map", eleven, nullptr, 11, LV_BTNMATRIX_CTRL_HIDDEN | 1},
    };
    const lv_btnmatrix_ext_t *e = ext_of(kb_);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        lv_keyboard_set_mode(kb_, LV_KEYBOARD_MODE_TEXT_LOWER);
        lv_keyboard_set_map(kb_, LV_KEYBOARD_MODE_NUM, r.map);
        if (r.ctrl)
            lv_keyboard_set_ctrl_map(kb_, LV_KEYBOARD_MODE_NUM, r.ctrl);
        lv_keyboard_set_mode(kb_, LV_KEYBOARD_MODE_NUM);
        ASSERT_EQ(count(), r.keys);
        EXPECT_EQ(e->button_areas[0].x1, 4);
        EXPECT_EQ(e->button_areas[9].x1, 4 + 104) << "twice 52 in";
        EXPECT_EQ(e->button_areas[r.keys - 1].x2, 315) << "ends at the right padding";
        EXPECT_EQ(e->ctrl_bits[9], r.first_of_last_row);
    }
}

TEST_F(LvKeyboard, DefaultKeyHandler)
{
    /* A map with the two mode keys the handler knows, in the places of the fixed keys. */
    static const char *mode_keys[] = {"Aa", "?123", "ok", "x", ""};
    struct Row {
        const char *what;
        uint16_t key;  /* index in the current map */
        const char *text;
        lv_keyboard_mode_t mode;
    };
    const Row rows[] = {
        {"a letter types", 13, "a", LV_KEYBOARD_MODE_TEXT_LOWER},
        {"del types its text", 11, "adel", LV_KEYBOARD_MODE_TEXT_LOWER},
        {"key 27 deletes", 27, "ade", LV_KEYBOARD_MODE_TEXT_LOWER},
        {"key 30 types a space", 30, "ade ", LV_KEYBOARD_MODE_TEXT_LOWER},
        {"ABC types its text", 12, "ade ABC", LV_KEYBOARD_MODE_TEXT_LOWER},
        {"the space key types a space", 37, "ade ABC ", LV_KEYBOARD_MODE_TEXT_LOWER},
    };
    for (const Row &r : rows) {
        tap(kb_, r.key);
        EXPECT_STREQ(lv_textarea_get_text(ta_), r.text) << r.what;
        EXPECT_EQ(lv_keyboard_get_mode(kb_), r.mode) << r.what;
    }

    /* Mode keys: "Aa" 0->1, 1->0, 2->3, 3->2; "?123" 2->0, others->2. */
    for (lv_keyboard_mode_t m = 0; m < 4; m++)
        lv_keyboard_set_map(kb_, m, mode_keys);
    struct ModeRow {
        lv_keyboard_mode_t from;
        uint16_t key;
        lv_keyboard_mode_t to;
    };
    const ModeRow modes[] = {{0, 0, 1}, {1, 0, 0}, {2, 0, 3}, {3, 0, 2}, {2, 1, 0}, {0, 1, 2}, {1, 1, 2}, {3, 1, 2}};
    lv_textarea_set_text(ta_, "");
    for (const ModeRow &r : modes) {
        lv_keyboard_set_mode(kb_, r.from);
        tap(kb_, r.key);
        EXPECT_EQ(lv_keyboard_get_mode(kb_), r.to) << (int)r.from << " key " << r.key;
    }
    EXPECT_STREQ(lv_textarea_get_text(ta_), "") << "mode keys type nothing";

    /* "ok" with a handler of the screen's own: nothing; with the default handler: detach. */
    lv_obj_set_event_cb(kb_, [](lv_obj_t *kb, lv_event_t e) { lv_keyboard_def_event_cb(kb, e); });
    tap(kb_, 2);
    EXPECT_EQ(lv_keyboard_get_textarea(kb_), ta_);
    tap(kb_, 3);
    EXPECT_STREQ(lv_textarea_get_text(ta_), "x") << "other keys still type";
    lv_obj_set_event_cb(kb_, lv_keyboard_def_event_cb);
    tap(kb_, 2);
    EXPECT_EQ(lv_keyboard_get_textarea(kb_), nullptr);
    tap(kb_, 3);
    EXPECT_STREQ(lv_textarea_get_text(ta_), "x") << "no text area: typing does nothing";
}

TEST_F(LvKeyboard, LongerMapHasNoControlsUntilItsOwnAreSet)
{
    // 45 keys in the mode whose built-in control map has 40 entries.
    static const char *longer[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "\n",
                                   "a", "b", "c", "d", "e", "f", "g", "h", "i", "\n",
                                   "a", "b", "c", "d", "e", "f", "g", "h", "i", "\n",
                                   "a", "b", "c", "d", "e", "f", "g", "h", "i", "\n",
                                   "a", "b", "c", "d", "e", "f", "g", "h", "i", ""};
    lv_keyboard_set_map(kb_, LV_KEYBOARD_MODE_TEXT_LOWER, longer);
    ASSERT_EQ(count(), 45);
    std::string none = "0";
    for (int i = 1; i < 45; i++)
        none += ",0";
    EXPECT_EQ(widths(), none) << "no control read from the built-in 40-entry table";
    static lv_btnmatrix_ctrl_t own[45];
    for (auto &c : own)
        c = 2;
    lv_keyboard_set_ctrl_map(kb_, LV_KEYBOARD_MODE_TEXT_LOWER, own);
    EXPECT_EQ(ext_of(kb_)->ctrl_bits[44], 2);
}

TEST_F(LvKeyboard, ReplacedMapsAreSharedAndKeyImagesSet)
{
    static const char *pad[] = {"1", "2", "3", "\n", "4", "5", "6", "\n", "7", "8", "9", "\n", " ", "0", " ", ""};
    static const lv_btnmatrix_ctrl_t pad_ctrl[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, LV_BTNMATRIX_CTRL_HIDDEN | 1, 1, 1};
    lv_keyboard_set_map(kb_, LV_KEYBOARD_MODE_TEXT_LOWER, pad);
    lv_keyboard_set_ctrl_map(kb_, LV_KEYBOARD_MODE_TEXT_LOWER, pad_ctrl);
    EXPECT_EQ(count(), 12);
    EXPECT_TRUE(lv_btnmatrix_get_btn_ctrl(kb_, 9, LV_BTNMATRIX_CTRL_HIDDEN));
    lv_obj_t *other = lv_keyboard_create(lv_scr_act(), nullptr);
    EXPECT_EQ(lv_btnmatrix_get_map_array(other), pad) << "the table is shared by every keyboard";
    const void *del = test_icon(8, 8, kRed);
    lv_keyboard_set_pattern_image(kb_, 11, del);
    EXPECT_EQ(ext_of(kb_)->patterns[11], del);
    std::string out = lv_test_printed([&] { lv_keyboard_set_pattern_image(kb_, 12, del); });
    EXPECT_NE(out.find("button matrix btn id out"), std::string::npos);
}
