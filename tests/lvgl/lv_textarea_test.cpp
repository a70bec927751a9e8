// Text areas: insertion filters, length limit, cursor, password hiding, keys and events.
#include <string>
#include <vector>

#include "lv_test_env.h"

namespace {

// Shared by the callback and the tests, since an event callback is a plain function that carries
// no state. A test clears it just before the calls it compares, so the expected vector holds the
// events of those calls alone, in order.
std::vector<std::string> log_;
// Null lets insertions pass, "" cancels them, other text takes their place. It outlives a test, so
// SetUp puts it back to null.
const char *replace_with = nullptr;

// Logs before it sets the replacement, so the entry shows the text as announced. A replacement
// comes back through this same callback, which asks for it once more; that starts no further
// round, as the two entries "insert:c" and "insert:XY" show.
void record(lv_obj_t *ta, lv_event_t e)
{
    if (e == LV_EVENT_INSERT) {
        log_.push_back(std::string("insert:") + static_cast<const char *>(lv_event_get_data()));
        if (replace_with)
            lv_textarea_set_insert_replace(ta, replace_with);
    } else if (e == LV_EVENT_VALUE_CHANGED) {
        log_.push_back(std::string("changed:") + lv_textarea_get_text(ta));
    } else if (e == LV_EVENT_APPLY) {
        log_.push_back("apply");
    }
}

// Hands the key straight to the text area, so no keypad or group is involved. The signal carries
// the address of k, which is valid until the send returns.
void key(lv_obj_t *ta, uint32_t k) { lv_signal_send(ta, LV_SIGNAL_CONTROL, &k); }

using V = std::vector<std::string>;

} // namespace

class LvTextarea : public LvTest {
protected:
    lv_obj_t *ta_ = nullptr;
    void SetUp() override
    {
        LvTest::SetUp();
        ta_ = lv_textarea_create(lv_scr_act(), nullptr);
        // A new text area carries "Text area" (see Defaults), which would mix with what the tests
        // type. The log is cleared after this, so a test starts with no text and no entries.
        lv_textarea_set_text(ta_, "");
        lv_obj_set_event_cb(ta_, record);
        log_.clear();
        replace_with = nullptr;
    }
};

TEST_F(LvTextarea, Defaults)
{
    // A second object, because SetUp has already emptied ta_ and the default text can no longer be
    // read from it.
    lv_obj_t *t = lv_textarea_create(lv_scr_act(), nullptr);
    EXPECT_STREQ(lv_textarea_get_text(t), "Text area");
    EXPECT_EQ(lv_obj_get_width(t), 2 * LV_DPI);
    EXPECT_EQ(lv_obj_get_height(t), LV_DPI);
    EXPECT_EQ(lv_textarea_get_cursor_pos(t), 0u) << "a new text area starts with the cursor in front";
    EXPECT_EQ(lv_textarea_get_max_length(t), 0u);
    EXPECT_EQ(lv_textarea_get_accepted_chars(t), nullptr);
    EXPECT_FALSE(lv_textarea_get_one_line(t));
    EXPECT_FALSE(lv_textarea_get_pwd_mode(t));
    EXPECT_EQ(lv_textarea_get_pwd_show_time(t), LV_TEXTAREA_DEF_PWD_SHOW_TIME);
    EXPECT_EQ(lv_textarea_get_cursor_blink_time(t), LV_TEXTAREA_DEF_CURSOR_BLINK_TIME);
    EXPECT_EQ(lv_textarea_get_scrollbar_mode(t), LV_SCROLLBAR_MODE_DRAG);
    EXPECT_STREQ(lv_textarea_get_placeholder_text(t), "");
}

// Brings the same text in by three ways: add_text, add_char letter by letter, and set_text. The
// first and the last must agree; by_char differs from them in one row, the one-line row without a
// limit.
TEST_F(LvTextarea, FiltersAndLengthLimit)
{
    struct Row {
        const char *accepted;
        uint32_t max_len;
        bool one_line;
        const char *typed;
        const char *text;    /* after add_text and set_text */
        const char *by_char; /* after add_char one by one */
    };
    // The 6 characters of the row with limit 9 do not reach it, yet the breaks vanish: a limit
    // makes add_text and set_text go letter by letter, where one-line mode filters. Refused
    // letters do not use up a limit, so "9x8y7z6" with limit 3 keeps 9, 8 and 7. Limits count
    // letters, not bytes: the last row keeps two letters in four bytes.
    const Row rows[] = {
        {nullptr, 0, false, "ab\ncd", "ab\ncd", "ab\ncd"},
        /* One-line mode refuses line breaks only where characters are added one at a time. */
        {nullptr, 0, true, "ab\ncd\r", "ab\ncd\r", "abcd"},
        {nullptr, 9, true, "ab\ncd\r", "abcd", "abcd"},
        {"0123456789", 0, false, "1a2b3", "123", "123"},
        {nullptr, 4, false, "abcdef", "abcd", "abcd"},
        {"0123456789", 3, false, "9x8y7z6", "987", "987"},
        {"\xC3\xA4" "a", 0, false, "a\xC3\xA4" "b", "a\xC3\xA4", "a\xC3\xA4"}, /* multi-byte letters count as one */
        {nullptr, 2, false, "\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\xA4\xC3\xB6", "\xC3\xA4\xC3\xB6"},
    };
    for (const Row &r : rows) {
        // Lifts the previous row's filters first and sets the new ones while the text is empty, so
        // they act on r.typed alone.
        lv_textarea_set_accepted_chars(ta_, nullptr);
        lv_textarea_set_max_length(ta_, 0);
        lv_textarea_set_text(ta_, "");
        lv_textarea_set_one_line(ta_, r.one_line);
        lv_textarea_set_accepted_chars(ta_, r.accepted);
        lv_textarea_set_max_length(ta_, r.max_len);
        lv_textarea_add_text(ta_, r.typed);
        EXPECT_STREQ(lv_textarea_get_text(ta_), r.text) << r.typed;
        lv_textarea_set_text(ta_, "");
        for (const char *c = r.typed; *c; c++) {
            uint32_t i = 0;
            uint32_t letter = _lv_txt_encoded_next(c, &i);
            lv_textarea_add_char(ta_, letter);
            // The loop's own c++ adds the last byte: for a two-byte letter i is 2, so 1 is added
            // here and 1 there. Adding all of i could step over the closing null.
            c += i - 1;
        }
        EXPECT_STREQ(lv_textarea_get_text(ta_), r.by_char) << r.typed;
        lv_textarea_set_text(ta_, r.typed);
        EXPECT_STREQ(lv_textarea_get_text(ta_), r.text) << r.typed;
    }
}

TEST_F(LvTextarea, InsertEventCanReplaceOrCancel)
{
    lv_textarea_add_text(ta_, "ab");
    EXPECT_EQ(log_, (V{"insert:ab", "changed:ab"}));
    log_.clear();
    replace_with = "XY";
    lv_textarea_add_char(ta_, 'c');
    EXPECT_EQ(log_, (V{"insert:c", "insert:XY", "changed:abXY"})) << "the replacement is announced in turn";
    log_.clear();
    replace_with = "";
    lv_textarea_add_text(ta_, "zzz");
    EXPECT_EQ(log_, (V{"insert:zzz"})) << "an empty replacement cancels";
    EXPECT_STREQ(lv_textarea_get_text(ta_), "abXY");
    replace_with = nullptr;
    log_.clear();
    // "abXY" already fills the limit of 4. The 'q' is still announced, so the handler hears of a
    // letter before the limit refuses it.
    lv_textarea_set_max_length(ta_, 4);
    lv_textarea_add_char(ta_, 'q');
    EXPECT_EQ(log_, (V{"insert:q"})) << "nothing inserted, nothing changed";
}

TEST_F(LvTextarea, EveryEditIsAnnouncedAndReported)
{
    /* Deletions are announced as the DEL key; with a filter each character of a text is
     * announced and reported on its own, as if typed. */
    const std::string del = "insert:\x7f";
    struct Row {
        const char *accepted;
        uint32_t max_len;
        void (*edit)(lv_obj_t *);
        V log;
        const char *text;
    };
    // A limit splits the text even before it is reached: with limit 5, x and y bring "abc" to five
    // letters with two events each, and z is announced but changes nothing. With "abcy" accepted,
    // x and z each leave a lone insert entry.
    const Row rows[] = {
        {nullptr, 0, [](lv_obj_t *t) { lv_textarea_del_char(t); }, {del, "changed:ab"}, "ab"},
        {nullptr, 0, [](lv_obj_t *t) { lv_textarea_set_cursor_pos(t, 0); lv_textarea_del_char_forward(t); }, {del, "changed:bc"}, "bc"},
        {nullptr, 0, [](lv_obj_t *t) { lv_textarea_add_text(t, "xy"); }, {"insert:xy", "changed:abcxy"}, "abcxy"},
        {nullptr, 5, [](lv_obj_t *t) { lv_textarea_add_text(t, "xyz"); },
         {"insert:x", "changed:abcx", "insert:y", "changed:abcxy", "insert:z"}, "abcxy"},
        {"abcy", 0, [](lv_obj_t *t) { lv_textarea_add_text(t, "xyz"); }, {"insert:x", "insert:y", "changed:abcy", "insert:z"}, "abcy"},
    };
    for (const Row &r : rows) {
        // Goes in while filter and limit are off, which the end of the loop sees to for the next
        // round.
        lv_textarea_set_text(ta_, "abc");
        lv_textarea_set_accepted_chars(ta_, r.accepted);
        lv_textarea_set_max_length(ta_, r.max_len);
        log_.clear();
        r.edit(ta_);
        EXPECT_EQ(log_, r.log) << r.text;
        EXPECT_STREQ(lv_textarea_get_text(ta_), r.text);
        lv_textarea_set_accepted_chars(ta_, nullptr);
        lv_textarea_set_max_length(ta_, 0);
    }
    /* The handler can refuse a deletion. */
    lv_textarea_set_text(ta_, "abc");
    log_.clear();
    replace_with = "";
    lv_textarea_del_char(ta_);
    EXPECT_EQ(log_, (V{del}));
    EXPECT_STREQ(lv_textarea_get_text(ta_), "abc");
}

// One chain of keys, not separate cases: each row starts from the text and cursor the row before
// left, so a row added in the middle affects those after it.
TEST_F(LvTextarea, CursorMovesInsertsAndDeletes)
{
    lv_textarea_add_text(ta_, "hello");
    EXPECT_EQ(lv_textarea_get_cursor_pos(ta_), 5u);
    struct Row {
        uint32_t key;
        const char *text;
        uint32_t cursor;
    };
    // From "hello" with the cursor at 5, two LEFTs lead to 3. BACKSPACE takes the letter before
    // the cursor and moves it to 2; DEL takes the one behind it and leaves it at 2, giving "heo".
    // UP from behind Z lands at 1, again one letter into the line.
    const Row rows[] = {
        {LV_KEY_LEFT, "hello", 4},       {LV_KEY_LEFT, "hello", 3},    {LV_KEY_BACKSPACE, "helo", 2},
        {LV_KEY_DEL, "heo", 2},          {'X', "heXo", 3},             {LV_KEY_HOME, "heXo", 0},
        {LV_KEY_BACKSPACE, "heXo", 0},   {LV_KEY_LEFT, "heXo", 0},     {LV_KEY_END, "heXo", 4},
        {LV_KEY_RIGHT, "heXo", 4},       {LV_KEY_DEL, "heXo", 4},      {LV_KEY_ENTER, "heXo\n", 5},
        {'Z', "heXo\nZ", 6},             {LV_KEY_UP, "heXo\nZ", 1},    {LV_KEY_DOWN, "heXo\nZ", 6},
    };
    for (const Row &r : rows) {
        key(ta_, r.key);
        EXPECT_STREQ(lv_textarea_get_text(ta_), r.text) << r.key;
        EXPECT_EQ(lv_textarea_get_cursor_pos(ta_), r.cursor) << r.key;
    }
    // "heXo\nZ" has 6 letters, the line break included, so -2 becomes 4, and 1000 is cut to 6.
    lv_textarea_set_cursor_pos(ta_, -2);
    EXPECT_EQ(lv_textarea_get_cursor_pos(ta_), 4u) << "negative positions count from the end";
    lv_textarea_set_cursor_pos(ta_, 1000);
    EXPECT_EQ(lv_textarea_get_cursor_pos(ta_), 6u);
    /* In one-line mode ENTER applies instead of breaking the line. */
    lv_textarea_set_one_line(ta_, true);
    log_.clear();
    key(ta_, LV_KEY_ENTER);
    EXPECT_EQ(log_, (V{"apply"}));
    EXPECT_EQ(lv_obj_get_height(ta_), lv_font_get_line_height(&lv_font_box_16) +
                                          lv_obj_get_style_pad_top(ta_, LV_TEXTAREA_PART_BG) +
                                          lv_obj_get_style_pad_bottom(ta_, LV_TEXTAREA_PART_BG));
}

TEST_F(LvTextarea, PasswordShowsTheLastLetterForAWhile)
{
    lv_textarea_set_pwd_mode(ta_, true);
    lv_textarea_add_text(ta_, "ab");
    lv_textarea_add_char(ta_, 'c');
    EXPECT_STREQ(lv_textarea_get_text(ta_), "abc") << "the real text";
    // The label holds what is drawn, the text area the real text; the checks below compare the
    // two.
    lv_obj_t *label = lv_textarea_get_label(ta_);
    std::string shown = lv_label_get_text(label);
    EXPECT_EQ(shown.back(), 'c') << "the newest letter is readable";
    EXPECT_EQ(shown.find('a'), std::string::npos);
    // 100 ms short of the show time the letter must still be there; the next 200 ms lead 100 ms
    // past it.
    run_ms(LV_TEXTAREA_DEF_PWD_SHOW_TIME - 100);
    EXPECT_EQ(std::string(lv_label_get_text(label)).back(), 'c');
    run_ms(200);
    shown = lv_label_get_text(label);
    EXPECT_EQ(shown.find('c'), std::string::npos) << "hidden after the show time";
    EXPECT_EQ(_lv_txt_get_encoded_length(shown.c_str()), 3u);
    /* With no show time letters are hidden at once; deleting keeps the rest hidden. */
    lv_textarea_set_pwd_show_time(ta_, 0);
    lv_textarea_add_char(ta_, 'd');
    EXPECT_EQ(std::string(lv_label_get_text(label)).find('d'), std::string::npos);
    lv_textarea_del_char(ta_);
    EXPECT_STREQ(lv_textarea_get_text(ta_), "abc");
    EXPECT_EQ(_lv_txt_get_encoded_length(lv_label_get_text(label)), 3u);
    /* Leaving password mode shows the text again. */
    lv_textarea_set_pwd_mode(ta_, false);
    EXPECT_STREQ(lv_label_get_text(label), "abc");
    EXPECT_STREQ(lv_textarea_get_text(ta_), "abc");
    /* A text area deleted while a letter is shown leaves no timer behind. */
    lv_textarea_set_pwd_mode(ta_, true);
    // The 600 ms run at the end goes past these 500, so a timer left behind would fire within it
    // on a deleted object. ta_ must not be used after lv_obj_del.
    lv_textarea_set_pwd_show_time(ta_, 500);
    lv_textarea_add_char(ta_, 'e');
    lv_obj_del(ta_);
    run_ms(600);
}

TEST_F(LvTextarea, ClickPlacesTheCursorAndCursorBlinks)
{
    lv_obj_set_pos(ta_, 10, 10);
    lv_textarea_add_text(ta_, "abcdef");
    lv_obj_t *label = lv_textarea_get_label(ta_);
    lv_point_t p;
    lv_label_get_letter_pos(label, 2, &p);
    // The letter position is relative to the label, so the label's screen coordinates are added;
    // the extra pixels bring the point inside letter 2 instead of on its edge.
    press((lv_coord_t)(label->coords.x1 + p.x + 1), (lv_coord_t)(label->coords.y1 + p.y + 2));
    // The input device is polled once per read period, so time has to run between press and
    // release for the press to be seen.
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(lv_textarea_get_cursor_pos(ta_), 2u);
    lv_textarea_set_cursor_click_pos(ta_, false);
    // Aims at letter 0, so the cursor would leave 2 if the setting had no effect.
    press((lv_coord_t)(label->coords.x1 + 1), (lv_coord_t)(label->coords.y1 + 2));
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    release();
    run_ms(LV_INDEV_DEF_READ_PERIOD);
    EXPECT_EQ(lv_textarea_get_cursor_pos(ta_), 2u) << "click positioning off";
    /* The cursor is drawn in its own part's style and blinks. */
    lv_obj_set_style_local_bg_color(ta_, LV_TEXTAREA_PART_CURSOR, LV_STATE_DEFAULT, LV_COLOR_RED);
    // Full opacity makes the drawn cursor match pure red exactly, with nothing from below mixed
    // in.
    lv_obj_set_style_local_bg_opa(ta_, LV_TEXTAREA_PART_CURSOR, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_textarea_set_cursor_pos(ta_, 2);
    refresh();
    lv_label_get_letter_pos(label, 2, &p);
    lv_coord_t cx = (lv_coord_t)(label->coords.x1 + p.x + 1), cy = (lv_coord_t)(label->coords.y1 + p.y + 1);
    EXPECT_EQ(px(cx, cy), LV_COLOR_RED.full);
    run_ms(LV_TEXTAREA_DEF_CURSOR_BLINK_TIME + 50);
    refresh();
    EXPECT_NE(px(cx, cy), LV_COLOR_RED.full) << "off in the second half of the blink";
    lv_textarea_set_cursor_hidden(ta_, true);
    lv_textarea_set_cursor_pos(ta_, 2);
    refresh();
    EXPECT_NE(px(cx, cy), LV_COLOR_RED.full);
}
