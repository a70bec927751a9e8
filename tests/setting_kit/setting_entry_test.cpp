// The settings widget kit: number rollers, the numeric keypad and the code entry.
#include <cstring>

#include "kit_test_env.h"
#include "rom_res.h"
#include "setting_kit.h"

namespace {

// Turns number rollers by dragging them one option at a time and reads back the text they settle
// on. row_step supplies the length of such a drag and selected the resulting text.
class RollerTest : public KitTest {
protected:
    // The distance between two options: a line of the roller's font and the line space.
    static int row_step(lv_obj_t *roller)
    {
        // The roller draws one option per text line, so this sum is the distance that moves the
        // selection by exactly one.
        return lv_font_get_line_height(lv_obj_get_style_text_font(roller, LV_ROLLER_PART_BG)) +
               lv_obj_get_style_text_line_space(roller, LV_ROLLER_PART_BG);
    }
    static std::string selected(lv_obj_t *roller)
    {
        char buf[16];
        lv_roller_get_selected_str(roller, buf, sizeof(buf));
        return buf;
    }
};

TEST_F(RollerTest, YearRollerShowsCurrentAndWraps)
{
    int changed = 0;
    lv_obj_t *cont = lv_cont_create(lv_scr_act(), nullptr);
    lv_obj_set_size(cont, 1280, 400);
    // The page's changed flag travels as user data: it is set on the container, the roller takes
    // over the pointer when it is created, and a turn of the roller writes through it.
    lv_obj_set_user_data(cont, &changed);
    lv_obj_t *roller = setting_roller_create(cont, 150, 40, 70, 182, 2021, 2037, 2024, 2);
    ASSERT_NE(roller, nullptr);
    EXPECT_EQ(roller->obj_id, 2u);
    EXPECT_EQ(selected(roller), "2024");
    // Both ends count: 2037 - 2021 + 1 = 17 options.
    EXPECT_EQ(lv_roller_get_option_cnt(roller), 17);
    // The options read from max down to min.
    std::string opts = lv_roller_get_options(roller);
    // rfind with position 0 tests only the start of the string, so it acts as "starts with".
    EXPECT_EQ(opts.rfind("2037\n2036\n", 0), 0u) << opts;
    // Nine characters are two years and the newline between them; the match also shows that no
    // newline follows the last option.
    EXPECT_EQ(opts.substr(opts.size() - 9), "2022\n2021");
    EXPECT_EQ(lv_obj_get_width(roller), 70 + 24);
    EXPECT_EQ(lv_obj_get_user_data(roller), &changed);
    // The frame comes first, under the roller.
    auto objs = children(cont);
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_FALSE(lv_obj_get_click(objs[0]));
    EXPECT_EQ(memcmp(lv_obj_get_style_pattern_image(objs[0], LV_OBJ_PART_MAIN), &rom_img_roller_frame,
                     sizeof(rom_img_dsc_t)),
              0);

    // Turning up past 2021 wraps to 2037; the page's flag is set once.
    lv_roller_set_selected(roller, 16, LV_ANIM_OFF); // 2021
    // The options run downwards from 2037 at index 0, so 2021 is index 16, the last one.
    EXPECT_EQ(selected(roller), "2021");
    int x, y;
    gui_harness_obj_centre(roller, &x, &y);
    int row = row_step(roller);
    // Dragging up moves on to the next option, which after the last is the first again. The slow
    // drag keeps the roller from being thrown further, and the run after it lets the roller settle
    // before it is read.
    gui_harness_drag(x, y, x, y - row, 1500); // one row on, slowly: the next option
    gui_harness_run(1000);
    EXPECT_EQ(selected(roller), "2037");
    EXPECT_EQ(changed, 1);
    // 7 is neither the unset 0 nor the 1 that the kit writes, so any write to the flag would show.
    changed = 7; // a set flag is left alone
    gui_harness_drag(x, y, x, y + row, 1500);
    gui_harness_run(1000);
    EXPECT_EQ(selected(roller), "2021");
    EXPECT_EQ(changed, 7);
}

TEST_F(RollerTest, NoFlagAndOutOfRangeCurrent)
{
    // A current value outside the range is pulled to the nearer end: 75 becomes 59 here, and -3
    // becomes 0 below, shown with two digits as "00".
    lv_obj_t *roller = setting_roller_create(nullptr, 100, 100, 100, 184, 0, 59, 75, 5);
    ASSERT_NE(roller, nullptr);
    EXPECT_EQ(selected(roller), "59");
    lv_obj_t *low = setting_roller_create(nullptr, 300, 100, 100, 184, 0, 23, -3, 6);
    EXPECT_EQ(selected(low), "00");
    // No flag behind the roller: turning it is harmless.
    int x, y;
    gui_harness_obj_centre(roller, &x, &y);
    gui_harness_drag(x, y, x, y - row_step(roller), 1500);
    gui_harness_run(1000);
    // 59 is the first option of the descending list, so one row up leads to 58.
    EXPECT_EQ(selected(roller), "58");
}

// The record's key handler sees which key was pressed.
std::string g_key;
// Appends each pressed key as text/index and a space, and ignores every other event. The string is
// global because the handler has no access to the test, so a test clears it before use.
void keypad_event(lv_obj_t *obj, int event)
{
    if (event != LV_EVENT_VALUE_CHANGED)
        return;
    // A null text is recorded as "?", since appending a null pointer to a std::string is
    // undefined.
    const char *t = lv_btnmatrix_get_active_btn_text(obj);
    g_key += t ? t : "?";
    g_key += "/" + std::to_string(lv_btnmatrix_get_active_btn(obj)) + " ";
}
// Only the third slot, the raw event handler, is filled, so whatever reaches g_key came through
// it.
const layout_btn_cb_t g_keypad_record = {nullptr, nullptr, keypad_event};

class KeypadTest : public KitTest {};

TEST_F(KeypadTest, ElevenKeysAndTheCallersHandler)
{
    g_key.clear();
    lv_obj_t *kb = setting_keypad_create(nullptr, 124, 156, 400, 525, &g_keypad_record);
    ASSERT_NE(kb, nullptr);
    lv_area_t a = coords(kb);
    EXPECT_EQ(a.x1, 124);
    EXPECT_EQ(a.y1, 156);
    EXPECT_EQ(lv_area_get_width(&a), 400);
    EXPECT_EQ(lv_area_get_height(&a), 525);
    // The map is read up to its "" terminator. The "\n" entries are kept in the string so that it
    // shows the row breaks as well as the keys.
    const char **map = lv_btnmatrix_get_map_array(kb);
    std::string keys;
    for (int i = 0; map[i][0]; i++)
        keys += std::string(map[i]) + ",";
    EXPECT_EQ(keys, "1,2,3,\n,4,5,6,\n,7,8,9,\n, ,0, ,");
    // Both the unused key and the delete key have the text " "; the hidden flag is what tells them
    // apart.
    EXPECT_TRUE(lv_btnmatrix_get_btn_ctrl(kb, SETTING_KEYPAD_KEY_BLANK, LV_BTNMATRIX_CTRL_HIDDEN));
    EXPECT_FALSE(lv_btnmatrix_get_btn_ctrl(kb, SETTING_KEYPAD_KEY_DELETE, LV_BTNMATRIX_CTRL_HIDDEN));
    EXPECT_EQ(lv_obj_get_style_pad_inner(kb, LV_KEYBOARD_PART_BG), 35);
    EXPECT_EQ(lv_obj_get_style_radius(kb, LV_KEYBOARD_PART_BTN), 60);

    // Keys by position: a 3 × 4 grid over the keypad.
    auto key_at = [&](int col, int row) {
        // Aims at the middle of a cell. For column 1, row 1 the offsets are 400 * 3 / 6 = 200 and
        // 525 * 3 / 8 = 196, giving the point (324, 352).
        click(a.x1 + (400 * (2 * col + 1)) / 6, a.y1 + (525 * (2 * row + 1)) / 8);
    };
    key_at(1, 1); // "5"
    key_at(2, 3); // delete
    key_at(0, 3); // hidden: nothing
    // "5" is button 4. The delete key is button 3 * 3 + 2 = 11 and its text is a space, hence the
    // two spaces in a row.
    EXPECT_EQ(g_key, "5/4  /11 ");
}

class CodeEntryTest : public KitTest {
protected:
    // The base set-up comes first because the panel is built on the blank screen it leaves. If the
    // entry cannot be created, the fatal assertion keeps the test body from running.
    void SetUp() override
    {
        KitTest::SetUp();
        panel_ = lv_cont_create(lv_scr_act(), nullptr);
        lv_obj_set_size(panel_, 400, 250);
        ASSERT_EQ(code_entry_create(panel_, 0, 91, 1), 1);
    }
    // Counts the waiting mask tasks by walking LVGL's task list and comparing callbacks.
    static int mask_tasks()
    {
        int n = 0;
        for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
            n += t->task_cb == code_entry_mask_task;
        return n;
    }
    bool shown(uint32_t id) { return !lv_obj_get_hidden(lv_obj_get_child_form_id(panel_, id)); }
    // The checked state marks the underline of the last typed position; the other underlines are
    // unchecked.
    bool checked_line(int pos)
    {
        return lv_obj_get_state(lv_obj_get_child_form_id(panel_, CODE_ENTRY_LINE_ID + pos), LV_OBJ_PART_MAIN) &
               LV_STATE_CHECKED;
    }
    lv_obj_t *panel_ = nullptr;
};

TEST_F(CodeEntryTest, LayoutOfOneEntry)
{
    // Four positions with a label, a dot and an underline each.
    EXPECT_EQ(children(panel_).size(), 12u);
    for (int j = 0; j < 4; j++) {
        lv_obj_t *label = lv_obj_get_child_form_id(panel_, CODE_ENTRY_LABEL_ID + j);
        lv_obj_t *dot = lv_obj_get_child_form_id(panel_, CODE_ENTRY_DOT_ID + j);
        lv_obj_t *line = lv_obj_get_child_form_id(panel_, CODE_ENTRY_LINE_ID + j);
        ASSERT_TRUE(label && dot && line);
        // Labels and dots have different steps, 104 and 107 px, so the last position has its label
        // at x = 312 and its dot at x = 343.
        EXPECT_EQ(lv_obj_get_x(label), 104 * j);
        EXPECT_EQ(lv_obj_get_y(label), 91 + 14);
        EXPECT_EQ(lv_obj_get_x(dot), 22 + 107 * j);
        EXPECT_EQ(lv_obj_get_y(dot), 91 + 29);
        EXPECT_EQ(lv_obj_get_y(line), 91 + 74);
        EXPECT_EQ(lv_obj_get_width(line), 80);
        EXPECT_TRUE(lv_obj_get_hidden(dot));
        EXPECT_EQ(lv_obj_get_user_data(label), lv_obj_get_user_data(line));
    }
}

TEST_F(CodeEntryTest, DigitsTurnIntoDotsAndAFifthIsRefused)
{
    // The last argument is the number of positions, the limit at which a further digit is refused.
    for (const char *d : {"1", "2", "3", "4"})
        EXPECT_EQ(code_entry_append(panel_, d, 4), 1);
    EXPECT_EQ(code_entry_len(panel_), 4);
    EXPECT_TRUE(shown(CODE_ENTRY_LABEL_ID + 3));
    EXPECT_TRUE(checked_line(3));
    EXPECT_FALSE(checked_line(2));
    EXPECT_EQ(code_entry_append(panel_, "5", 4), 0);
    EXPECT_EQ(code_entry_len(panel_), 4);
    // Runs just past the half second for which a digit stays readable before its dot replaces it.
    gui_harness_run(520);
    for (int j = 0; j < 4; j++) {
        EXPECT_FALSE(shown(CODE_ENTRY_LABEL_ID + j)) << j;
        EXPECT_TRUE(shown(CODE_ENTRY_DOT_ID + j)) << j;
    }
    // The buffer must start as a valid string, because code_entry_read appends to what it holds.
    char buf[8] = "";
    EXPECT_EQ(code_entry_read(panel_, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "1234");
}

TEST_F(CodeEntryTest, ErasedWithinHalfASecondLeavesNoDot)
{
    ASSERT_EQ(code_entry_append(panel_, "7", 4), 1);
    gui_harness_run(200);
    // Only 200 ms have passed, so the mask task started by the append is still waiting when its
    // digit disappears.
    ASSERT_EQ(code_entry_erase(panel_, 4), 1);
    EXPECT_EQ(code_entry_len(panel_), 0);
    EXPECT_FALSE(checked_line(0));
    // Runs well past the time the mask was due: an empty position must show neither digit nor dot.
    gui_harness_run(1500);
    EXPECT_FALSE(shown(CODE_ENTRY_LABEL_ID));
    EXPECT_FALSE(shown(CODE_ENTRY_DOT_ID));
    // The waiting mask takes the position once it is typed again.
    ASSERT_EQ(code_entry_append(panel_, "8", 4), 1);
    gui_harness_run(520);
    EXPECT_TRUE(shown(CODE_ENTRY_DOT_ID));
    EXPECT_EQ(code_entry_erase(panel_, 4), 1);
    EXPECT_EQ(code_entry_erase(panel_, 4), 0); // nothing typed
}

TEST_F(CodeEntryTest, EraseMarksThePreviousUnderline)
{
    code_entry_append(panel_, "1", 4);
    code_entry_append(panel_, "2", 4);
    code_entry_append(panel_, "3", 4);
    ASSERT_TRUE(checked_line(2));
    ASSERT_EQ(code_entry_erase(panel_, 4), 1);
    EXPECT_TRUE(checked_line(1));
    EXPECT_FALSE(checked_line(2));
    char buf[8] = "";
    ASSERT_EQ(code_entry_read(panel_, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "12");
}

TEST_F(CodeEntryTest, ReadAppendsOrLeavesTheBufferAlone)
{
    char buf[8] = "ab";
    EXPECT_EQ(code_entry_read(panel_, buf, sizeof(buf)), 0); // empty entry
    EXPECT_STREQ(buf, "ab");
    for (const char *d : {"9", "0", "1"})
        code_entry_append(panel_, d, 4);
    EXPECT_EQ(code_entry_read(panel_, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "ab901");
    char small[4] = "x";
    // The read is all or nothing: without room for the whole code it copies no digit at all.
    EXPECT_EQ(code_entry_read(panel_, small, sizeof(small)), 0); // "x901" and NUL do not fit
    EXPECT_STREQ(small, "x");
}

TEST_F(CodeEntryTest, ClearEmptiesEveryPosition)
{
    for (const char *d : {"1", "2"})
        code_entry_append(panel_, d, 4);
    // Lets the digits turn into dots first, so that the clear has dots to hide and not just
    // labels.
    gui_harness_run(520);
    ASSERT_EQ(code_entry_clear(panel_, 4), 1);
    EXPECT_EQ(code_entry_len(panel_), 0);
    for (int j = 0; j < 4; j++) {
        EXPECT_FALSE(shown(CODE_ENTRY_LABEL_ID + j));
        EXPECT_FALSE(shown(CODE_ENTRY_DOT_ID + j));
        EXPECT_FALSE(checked_line(j));
    }
    EXPECT_EQ(code_entry_append(panel_, "3", 4), 1);
    EXPECT_TRUE(shown(CODE_ENTRY_LABEL_ID));
}

TEST_F(CodeEntryTest, MissingEntryAnswersZero)
{
    lv_obj_t *other = lv_cont_create(lv_scr_act(), nullptr);
    char buf[8] = "";
    EXPECT_EQ(code_entry_append(other, "1", 4), 0);
    EXPECT_EQ(code_entry_erase(other, 4), 0);
    EXPECT_EQ(code_entry_read(other, buf, sizeof(buf)), 0);
    EXPECT_EQ(code_entry_len(other), 0);
    EXPECT_EQ(code_entry_clear(other, 4), 0);
    // A counter without its digit label: the append names the label it misses.
    lv_obj_del(lv_obj_get_child_form_id(panel_, CODE_ENTRY_LABEL_ID));
    std::string out = console_of([&] { EXPECT_EQ(code_entry_append(panel_, "1", 4), 0); });
    // The number in the message is the id of the deleted label, the one for position 0.
    EXPECT_EQ(out, "dind id:10 failed \n");
}

// Two entries (new and repeated code) share one counter across eight positions.
TEST_F(CodeEntryTest, TwoEntriesAndTheScreenSwitch)
{
    lv_obj_t *two = lv_cont_create(lv_scr_act(), nullptr);
    // Three entries are asked for and two are built, which gives the 2 * 12 = 24 children below.
    ASSERT_EQ(code_entry_create(two, 0, 0, 3), 1); // only two entries fit
    EXPECT_EQ(children(two).size(), 24u);
    EXPECT_EQ(lv_obj_get_y(lv_obj_get_child_form_id(two, CODE_ENTRY_LABEL_ID + 4)), 14 + 170);
    // With a limit of 8 the fifth digit passes the end of the first entry and lands in position 4,
    // the first of the second entry.
    for (const char *d : {"1", "2", "3", "4", "5"})
        EXPECT_EQ(code_entry_append(two, d, 8), 1);
    char buf[12] = "";
    ASSERT_EQ(code_entry_read(two, buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "12345");
    // Mask tasks are screen tasks of priority 3: a switch ends them with the screen.
    EXPECT_EQ(mask_tasks(), 5);
    for (lv_task_t *t = lv_task_get_next(nullptr); t; t = lv_task_get_next(t))
        if (t->task_cb == code_entry_mask_task) {
            EXPECT_EQ(t->prio, LV_TASK_PRIO_MID);
        }
    blank_screen();
    EXPECT_EQ(mask_tasks(), 0);
    // Runs past the moment the masks were due; a task that had survived the switch would now work
    // on deleted objects.
    gui_harness_run(600);
}

} // namespace
