// The settings widget kit: screen frame, menu column, rows, switch and check rows, shared state.
#include <cstring>

#include "kit_test_env.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "user_data.h"

namespace {

// Compares image descriptors by content rather than by address. A null pointer, which is what an
// object without a pattern gives, counts as different.
bool same_image(const void *a, const rom_img_dsc_t &b) { return a && memcmp(a, &b, sizeof(b)) == 0; }

const void *pattern_of(const lv_obj_t *obj, uint8_t part = LV_OBJ_PART_MAIN)
{
    return lv_obj_get_style_pattern_image(obj, part);
}

// Does nothing; it only gives a record a press handler that is not null.
void enter_page(lv_obj_t *) {}
// Fills the second slot, the click action, so each accepted click adds one to g_actions.other. It
// has static lifetime and so outlives the rows that point to it.
const layout_btn_cb_t g_row_record = {nullptr, count_other, nullptr};

class FrameTest : public KitTest {};

TEST_F(FrameTest, HeadLabelBuildsBarLineAndTitle)
{
    lv_obj_t *head = setting_head_label_create("Configuration");
    ASSERT_NE(head, nullptr);
    // Children come oldest first: the bar, the line below it, then the title, which is the object
    // the call returns.
    auto objs = children();
    ASSERT_EQ(objs.size(), 3u);
    lv_area_t bar = coords(objs[0]), line = coords(objs[1]), title = coords(head);
    EXPECT_EQ(bar.x1, 0);
    EXPECT_EQ(bar.y1, 0);
    EXPECT_EQ(lv_area_get_width(&bar), 1280);
    EXPECT_EQ(lv_area_get_height(&bar), 93);
    EXPECT_FALSE(lv_obj_get_click(objs[0]));
    EXPECT_EQ(lv_obj_get_style_bg_opa(objs[0], LV_OBJ_PART_MAIN), 102);
    EXPECT_EQ(line.y1, 93);
    EXPECT_EQ(lv_area_get_height(&line), 1);
    EXPECT_FALSE(lv_obj_get_click(objs[1]));
    EXPECT_EQ(title.y1, 8);
    EXPECT_EQ(lv_area_get_width(&title), 1280);
    EXPECT_EQ(lv_area_get_height(&title), 75);
    // The title is drawn as the object's value text, not by a label, so it is read from the style.
    EXPECT_EQ(value_str(head), "Configuration");
    EXPECT_EQ(lv_obj_get_style_value_align(head, LV_OBJ_PART_MAIN), LV_ALIGN_CENTER);
}

// The back arrow answers in its widened touch area, each side as far as it is widened (34 px
// left, 16 px above, 22 px below), and goes home without an action of its own.
TEST_F(FrameTest, CancelButtonWidenedAreaAndDefaultHome)
{
    ASSERT_EQ(setting_cancel_btn_create(count_cancel), 1);
    // The call returns only a success flag, so the button is fetched as the newest child of the
    // screen.
    lv_obj_t *btn = children().back();
    lv_area_t a = coords(btn);
    EXPECT_EQ(a.x1, 1200);
    EXPECT_EQ(a.y1, 25);
    EXPECT_TRUE(same_image(pattern_of(btn), rom_img_back));
    // Most touches come in pairs, the last pixel inside an edge and the first one outside, so a
    // change of one pixel in the widened area fails. The arrow covers y = 25 to 74, so its area
    // reaches down to 74 + 22 = 96.
    const struct {
        const char *where;
        int x, y;
        bool acts;
    } touches[] = {
        {"34 px left", 1200 - 34, 50, true},
        {"35 px left", 1200 - 35, 50, false},
        {"16 px above", 1225, 25 - 16, true},
        {"17 px above", 1225, 25 - 17, false},
        {"22 px below", 1225, 74 + 22, true},
        {"23 px below", 1225, 74 + 23, false},
        {"left of and above the arrow", 1200 - 30, 25 - 14, true},
    };
    int expected = 0;
    for (const auto &t : touches) {
        SCOPED_TRACE(t.where);
        click(t.x, t.y);
        // The total is checked after each touch, including those that must miss, so a wrong touch
        // is reported under its own name.
        expected += t.acts ? 1 : 0;
        EXPECT_EQ(g_actions.cancel, expected);
    }

    blank_screen();
    ASSERT_EQ(setting_cancel_btn_create(nullptr), 1);
    // This is the point (1279, 94): the last pixel column of the screen, and 20 px below the
    // arrow.
    click(1249 + 30, 74 + 20); // right of and below the arrow
    EXPECT_EQ(cur_layout_get(), &layout_home);
}

// One kind of unit and the menu it gets. texts and pages run in parallel, and a null page marks
// the selected entry, which opens nothing.
struct menu_case_t {
    int unit_id;
    std::vector<std::string> texts;
    std::vector<const layout_t *> pages;
};

class MenuTest : public KitTest, public ::testing::WithParamInterface<menu_case_t> {};

// Master and extension units: entries, their order and texts, and the page each opens on press.
TEST_P(MenuTest, EntriesOpenTheirPagesOnPress)
{
    const menu_case_t &mc = GetParam();
    // Must be set before the menu is built, because the unit's id decides which entries it gets.
    user_data_get()->unit_id = (uint8_t)mc.unit_id;
    // Opening a page replaces the screen, so the menu is built anew for each entry and its layout
    // is checked again each time.
    for (size_t i = 0; i < mc.pages.size(); i++) {
        blank_screen();
        ASSERT_EQ(setting_menu_create(SETTING_MENU_ETC), 1);
        auto entries = children();
        ASSERT_EQ(entries.size(), mc.texts.size());
        for (size_t k = 0; k < entries.size(); k++) {
            lv_area_t a = coords(entries[k]);
            EXPECT_EQ(a.x1, 0);
            // The entries follow each other every 95 px below the head; entry 3, for instance,
            // starts at 95 + 95 * 3 = 380.
            EXPECT_EQ(a.y1, 95 + 95 * (int)k);
            EXPECT_EQ(lv_area_get_width(&a), 280);
            EXPECT_EQ(value_str(entries[k]), mc.texts[k]);
            // Others is selected: not clickable.
            EXPECT_EQ(lv_obj_get_click(entries[k]), k + 1 != entries.size()) << k;
        }
        if (!mc.pages[i])
            continue;
        int x, y;
        gui_harness_obj_centre(entries[i], &x, &y);
        // Press and release are separate steps here, as a complete click could not show that the
        // page opens before the finger lifts.
        gui_harness_press(x, y);
        gui_harness_run(80);
        // The page opens while the finger is still down.
        EXPECT_EQ(cur_layout_get(), mc.pages[i]) << mc.texts[i];
        // Lifts the finger before the next round, which needs a fresh press on a newly built menu.
        gui_harness_release();
        gui_harness_run(40);
    }
    // The user data outlives the test, so the id goes back to 0 for the tests that follow.
    user_data_get()->unit_id = 0;
}

// Unit 0 has the Wi-Fi entry and unit 2 does not, so unit 2's later entries each move up one
// place.
INSTANTIATE_TEST_SUITE_P(
    Units, MenuTest,
    ::testing::Values(
        menu_case_t{0,
                    {"Recording", "Wi-Fi", "Volume", "Storage", "Date&Time", "Display", "Others"},
                    {&layout_setting_record, &layout_wifi_display, &layout_setting_volume, &layout_setting_storage,
                     &layout_setting_datetime, &layout_setting_display, nullptr}},
        menu_case_t{2,
                    {"Recording", "Volume", "Storage", "Date&Time", "Display", "Others"},
                    {&layout_setting_record, &layout_setting_volume, &layout_setting_storage,
                     &layout_setting_datetime, &layout_setting_display, nullptr}}));

TEST_F(FrameTest, MainButtonSelectedOrWithRecord)
{
    // A button keeps the address of its record, as the check on other shows, so the record has to
    // live as long as the button can be touched.
    layout_btn_cb_t record = {enter_page, nullptr, nullptr};
    lv_obj_t *sel = setting_main_btn_create(95, 1, "A", &record);
    lv_obj_t *other = setting_main_btn_create(190, 0, "B", &record);
    lv_obj_t *bare = setting_main_btn_create(285, 0, "C", nullptr);
    // Being selected wins over the record: sel was given the same record as other, yet it stores
    // none and takes no clicks.
    EXPECT_FALSE(lv_obj_get_click(sel));
    EXPECT_EQ(sel->obj_btn_cb, nullptr);
    EXPECT_EQ(lv_obj_get_style_bg_opa(sel, LV_BTN_PART_MAIN), 76);
    EXPECT_EQ(other->obj_btn_cb, &record);
    EXPECT_EQ(lv_obj_get_style_bg_opa(other, LV_BTN_PART_MAIN), LV_OPA_TRANSP);
    EXPECT_EQ(bare->obj_btn_cb, nullptr);
    EXPECT_EQ(lv_obj_get_style_value_ofs_x(other, LV_BTN_PART_MAIN), 50);
}

class RowTest : public KitTest {};

TEST_F(RowTest, RowWithoutRecordHasNoArrowAndIgnoresClicks)
{
    // The null value text and the null record are independent: the first leaves out the value
    // object, the second the arrow and the clicks.
    lv_obj_t *row = setting_row_btn_create(nullptr, 346, 95, 830, 95, "Title", nullptr, nullptr, 0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(children().size(), 1u); // no value object
    EXPECT_EQ(pattern_of(row), nullptr);
    EXPECT_FALSE(lv_obj_get_click(row));
    // Well inside the row, which spans x = 346 to 1175 and y = 95 to 189, so the zero count is not
    // a missed touch.
    click(700, 140);
    EXPECT_EQ(g_actions.other, 0);
}

TEST_F(RowTest, RowWithRecordShowsArrowAndActs)
{
    lv_obj_t *row = setting_row_btn_create(nullptr, 346, 190, 830, 95, "Title", "On", &g_row_record, 7);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(same_image(pattern_of(row), rom_img_row_arrow));
    EXPECT_EQ(lv_obj_get_style_pattern_align(row, LV_BTN_PART_MAIN), LV_ALIGN_IN_RIGHT_MID);
    EXPECT_EQ(lv_obj_get_style_border_side(row, LV_BTN_PART_MAIN), LV_BORDER_SIDE_BOTTOM);
    EXPECT_EQ(lv_obj_get_style_border_width(row, LV_BTN_PART_MAIN), 2);
    // The value object is found on the screen itself, so it is a sibling of the row and not its
    // child. It therefore has to be unclickable, or it would take the touches meant for the row
    // under it.
    lv_obj_t *value = lv_obj_get_child_form_id(lv_scr_act(), 7);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value_str(value), "On");
    EXPECT_FALSE(lv_obj_get_click(value));
    EXPECT_EQ(lv_obj_get_style_value_ofs_x(value, LV_OBJ_PART_MAIN), -48);
    // The value object lies over the row but takes no touch: the row acts.
    click(700, 237);
    EXPECT_EQ(g_actions.other, 1);
}

TEST_F(RowTest, ValueWithoutIdIsUnnamedAndParentIsKept)
{
    lv_obj_t *cont = lv_cont_create(lv_scr_act(), nullptr);
    lv_obj_t *row = setting_right_btn_create(cont, 0, 0, 400, 95, "Title", "Value", 0, 0);
    ASSERT_NE(row, nullptr);
    // Both the row and its value object belong in the given container; id 0 leaves the value
    // object without a name.
    auto objs = children(cont);
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(objs[1]->obj_id, LV_OBJ_ID_NONE);
    EXPECT_EQ(value_str(objs[1]), "Value");
}

// The switch's touch area is widened over its whole row to the left ("so that the whole row
// toggles it": 735 px on an 830 px row) and 20 px above and below, not to its right.
TEST_F(RowTest, SwitchRowTogglesFromTheRow)
{
    const layout_btn_cb_t record = {nullptr, count_other, nullptr};
    lv_obj_t *sw = setting_switch_btn_create(nullptr, 346, 95, 830, 95, "Wi-Fi", &record, 1,
                                             SETTING_SWITCH_KIND_SWITCH);
    ASSERT_NE(sw, nullptr);
    lv_area_t a = coords(sw);
    // The switch sits at the right end of its row, at x = 346 + 830 - 95 = 1081.
    EXPECT_EQ(a.x1, 346 + 830 - 95);
    EXPECT_EQ(a.y1, 95 + 20);
    EXPECT_EQ(lv_area_get_width(&a), 80);
    EXPECT_EQ(lv_area_get_height(&a), 40);
    EXPECT_TRUE(lv_switch_get_state(sw));
    // The title is the switch's own value text, moved 735 px to the left: 1081 - 735 = 346, the
    // left edge of the row.
    EXPECT_EQ(lv_obj_get_style_value_ofs_x(sw, LV_OBJ_PART_MAIN), 95 - 830);
    auto objs = children();
    ASSERT_EQ(objs.size(), 2u); // the switch and its separator
    lv_area_t sep = coords(objs[1]);
    EXPECT_EQ(sep.y1, 95 + 95 - 2);
    EXPECT_EQ(lv_area_get_height(&sep), 1);
    // The switch covers y = 115 to 154, so with 20 px added on both sides its area runs from 95 to
    // 174. The touches take the outermost pixels on the left, top and bottom, and their neighbours
    // outside.
    const struct {
        const char *where;
        int x, y;
        bool toggles;
    } touches[] = {
        {"the row's left edge, at its top", 346, 95, true},
        {"on the title", 420, 135, true},
        {"just left of the switch", a.x1 - 200, 95 + 5, true},
        {"on the switch", a.x1 + 40, 130, true},
        {"the widened area's bottom", 700, a.y2 + 20, true},
        {"left of the row", 345, 135, false},
        {"below the widened area", 700, a.y2 + 21, false},
        {"right of the switch", a.x2 + 5, 135, false},
    };
    // Starts as on because the switch was created with state 1; from here it mirrors what the
    // switch should show after each touch.
    bool on = true;
    int toggles = 0;
    for (const auto &t : touches) {
        SCOPED_TRACE(t.where);
        click(t.x, t.y);
        if (t.toggles) {
            on = !on;
            toggles++;
        }
        EXPECT_EQ(lv_switch_get_state(sw), on);
        // The record's action has to run once for each toggle and not at all for a miss.
        EXPECT_EQ(g_actions.other, toggles);
    }
}

TEST_F(RowTest, SwitchOnVolumeLevelsPageHasNoSeparator)
{
    // The current page decides whether a separator is drawn, so the page has to be opened before
    // the switch is created.
    layout_switch(&layout_setting_volume_vol);
    size_t before = children().size();
    ASSERT_NE(setting_switch_btn_create(nullptr, 346, 285, 830, 95, "Ring", nullptr, 0, SETTING_SWITCH_KIND_SWITCH),
              nullptr);
    // One new object, the switch alone; on other pages the same call adds two.
    EXPECT_EQ(children().size(), before + 1);
}

// A kind of check row with the images it shows unchecked and checked.
struct check_case_t {
    int kind;
    const rom_img_dsc_t *off, *on;
};

class CheckRowTest : public KitTest, public ::testing::WithParamInterface<check_case_t> {};

TEST_P(CheckRowTest, PatternsFollowTheCheckedState)
{
    const check_case_t &c = GetParam();
    const layout_btn_cb_t record = {nullptr, count_other, nullptr};
    lv_obj_t *cb = setting_switch_btn_create(nullptr, 56, 95, 1000, 95, "Choice", &record, 0, c.kind);
    ASSERT_NE(cb, nullptr);
    // The row lands where it was asked for, as large as asked.
    lv_area_t a = coords(cb);
    EXPECT_EQ(a.x1, 56);
    EXPECT_EQ(a.y1, 95);
    EXPECT_EQ(lv_area_get_width(&a), 1000);
    EXPECT_EQ(lv_area_get_height(&a), 95);
    EXPECT_FALSE(lv_checkbox_is_checked(cb));
    EXPECT_TRUE(same_image(pattern_of(cb), *c.off));
    EXPECT_EQ(lv_obj_get_style_pattern_align(cb, LV_OBJ_PART_MAIN), LV_ALIGN_IN_LEFT_MID);
    // Hits the row at (206, 142), to the right of the mark at its left edge, to show that the row
    // itself toggles and not just the mark.
    click(56 + 150, 95 + 47);
    EXPECT_TRUE(lv_checkbox_is_checked(cb));
    EXPECT_EQ(g_actions.other, 1);
    // Changes the state from code this time: the image has to follow the state itself, not only a
    // click.
    lv_checkbox_set_checked(cb, false);
    EXPECT_TRUE(same_image(pattern_of(cb), *c.off));
    lv_checkbox_set_checked(cb, true);
    EXPECT_TRUE(same_image(pattern_of(cb), *c.on));
    // Its separator is its own child along its bottom: it moves with the row.
    EXPECT_EQ(children().size(), 1u);
    lv_obj_set_y(cb, 190);
    lv_obj_t *line = nullptr;
    // A checkbox has children of its own, so the separator is picked out by its width, which
    // equals that of the row.
    for (lv_obj_t *c = lv_obj_get_child(cb, nullptr); c; c = lv_obj_get_child(cb, c))
        if (lv_obj_get_width(c) == 1000)
            line = c;
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(coords(line).y2, 190 + 95 - 1);
    // Unclickable without a record.
    lv_obj_t *bare = setting_switch_btn_create(nullptr, 56, 190, 1000, 95, "Bare", nullptr, 1, c.kind);
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(lv_checkbox_is_checked(bare));
    EXPECT_FALSE(lv_obj_get_click(bare));
}

// Check rows stacked as on the intercom and language pages: a touch anywhere on a row, its
// separator included, picks that row and never its neighbour; a touch above the first row or
// below the last picks none.
TEST_F(RowTest, StackedCheckRowsTakeOnlyTheirOwnTouches)
{
    const layout_btn_cb_t record = {nullptr, count_other, nullptr};
    lv_obj_t *rows[2];
    for (int i = 0; i < 2; i++) {
        // The rows touch without a gap: row 0 covers y = 190 to 284 and row 1 covers y = 285 to
        // 379.
        rows[i] = setting_switch_btn_create(nullptr, 72, (lv_coord_t)(190 + 95 * i), 1123, 95, "Room", &record, 0,
                                            SETTING_SWITCH_KIND_CHOICE);
        ASSERT_NE(rows[i], nullptr);
    }
    // The taps at 283 and 287 lie on either side of the border at 285, where a widened touch area
    // of one row would reach into the other.
    struct {
        int y;
        int row;  // -1: none
    } taps[] = {{192, 0}, {240, 0}, {270, 0}, {283, 0}, {287, 1}, {300, 1}, {378, 1}, {170, -1}, {400, -1}};
    for (auto t : taps) {
        SCOPED_TRACE(t.y);
        // A click toggles a row, so both are unchecked first; after the tap, a checked row can
        // only be the one that was hit.
        for (lv_obj_t *r : rows)
            lv_checkbox_set_checked(r, false);
        click(600, t.y);
        // Row -1 equals no index, so the same comparison demands that both rows stay unchecked.
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(lv_checkbox_is_checked(rows[i]), i == t.row) << "row " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CheckRowTest,
                         ::testing::Values(check_case_t{SETTING_SWITCH_KIND_CHOICE, &rom_img_choice_off, &rom_img_choice_on},
                                           check_case_t{SETTING_SWITCH_KIND_TICK, &rom_img_tick_off, &rom_img_tick_on}));

TEST_F(RowTest, PlainRowKindAndUnknownKind)
{
    // The plain row kind gives the same arrow row as setting_row_btn_create and stores the
    // caller's record on it.
    lv_obj_t *row = setting_switch_btn_create(nullptr, 346, 95, 830, 95, "Row", &g_row_record, 0,
                                              SETTING_SWITCH_KIND_ROW);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(same_image(pattern_of(row), rom_img_row_arrow));
    EXPECT_EQ(row->obj_btn_cb, &g_row_record);
    lv_obj_t *none = nullptr;
    // A kind that the kit does not know builds nothing; it returns null and prints a message.
    std::string out = console_of([&] { none = setting_switch_btn_create(nullptr, 0, 0, 10, 10, "X", nullptr, 0, 9); });
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(out, "create setting_btn_base_create failed ");
}

// Needs no screen, so it does without the fixture. The values are kept by the kit itself and not
// by any widget.
TEST(SettingKitState, PasswordModeAndTargetKeepTheirValues)
{
    setting_password_mode_set(SETTING_PASSWORD_SECURITY);
    system_password_target_set(SYSTEM_PASSWORD_TARGET_STORAGE);
    EXPECT_EQ(setting_password_mode_get(), 1);
    EXPECT_EQ(system_password_target_get(), 1);
    // The second pair of values differs, 0 and 2, where the first was 1 and 1. That shows that the
    // mode and the target are stored apart and that a later set replaces an earlier one.
    setting_password_mode_set(SETTING_PASSWORD_SERVICE);
    system_password_target_set(SYSTEM_PASSWORD_TARGET_RECORD);
    EXPECT_EQ(setting_password_mode_get(), 0);
    EXPECT_EQ(system_password_target_get(), 2);
}

} // namespace
