// The settings widget kit: dialogs.
#include "kit_test_env.h"
#include "setting_kit.h"

namespace {

// Builds message dialogs on a blank screen and checks them by id lookup, by coordinates and by
// simulated clicks. The list helpers work as a chain: choice_dialog builds the list, btn_centre
// turns a button index into a screen point to click, and checked reads back which button holds the
// choice. A dialog created with id n gives its box the id n and its full-screen layer the id n +
// 1, so tests that use several ids keep them at least two apart.
class DialogTest : public KitTest {
protected:
    // A choice list of three lines whose middle line is disabled.
    lv_obj_t *choice_dialog(int id)
    {
        lv_obj_t *box = setting_msgdialog_create(id);
        EXPECT_NE(box, nullptr);
        setting_msgdialog_yes_no_create(box, count_cancel, count_confirm);
        lv_obj_t *list = setting_msgdialog_btnmatrix_create(box, 3, map_);
        EXPECT_NE(list, nullptr);
        // Button indexes skip the "\n" entries of the map, so index 1 is "Half" although it stands
        // at map_[2].
        lv_btnmatrix_set_btn_ctrl(list, 1, LV_BTNMATRIX_CTRL_DISABLED);
        // Sets the first choice by hand, because the kit builds the list with nothing checked (see
        // ListStartsUnchecked).
        lv_btnmatrix_set_btn_ctrl(list, 0, LV_BTNMATRIX_CTRL_CHECK_STATE);
        return list;
    }
    // The centre of button i of a list laid out one button per line.
    static void btn_centre(const lv_obj_t *list, int i, int lines, int *x, int *y)
    {
        // Splits the list into equal bands and takes the middle of band i. With a height of 328
        // and three lines, button 1 lies 328 * 3 / 6 = 164 px down and button 2 lies 328 * 5 / 6 =
        // 273 px down. Multiplying before dividing keeps the integer rounding under one pixel.
        lv_area_t a = coords(list);
        *x = (a.x1 + a.x2) / 2;
        *y = a.y1 + (lv_area_get_height(&a) * (2 * i + 1)) / (2 * lines);
    }
    // Returns the index of the single checked button, -1 for none and -2 for several, so comparing
    // with an index also proves that the other buttons are unchecked.
    static int checked(lv_obj_t *list, int count)
    {
        int found = -1;
        for (int i = 0; i < count; i++)
            if (lv_btnmatrix_get_btn_ctrl(list, (uint16_t)i, LV_BTNMATRIX_CTRL_CHECK_STATE)) {
                if (found >= 0)
                    return -2; // more than one
                found = i;
            }
        return found;
    }
    // "\n" starts a new line and "" ends the map, so six entries make three buttons. An LVGL
    // button matrix holds its map by pointer, so the array is a fixture member that outlives the
    // helper which builds the list.
    const char *map_[6] = {"Off", "\n", "Half", "\n", "On", ""};
};

TEST_F(DialogTest, BoxAndLayerCarryTheirIds)
{
    lv_obj_t *box = setting_msgdialog_create(5);
    ASSERT_NE(box, nullptr);
    lv_obj_t *scr = lv_scr_act();
    EXPECT_EQ(lv_obj_get_child_form_id(scr, 5), box);
    lv_obj_t *layer = lv_obj_get_child_form_id(scr, 6);
    ASSERT_NE(layer, nullptr);
    lv_area_t a = coords(box), l = coords(layer);
    EXPECT_EQ(lv_area_get_width(&a), 714);
    EXPECT_EQ(lv_area_get_height(&a), 400);
    // Centred on the 1280 x 800 screen: the box starts at x = 283 and y = 200.
    EXPECT_EQ(a.x1, (1280 - 714) / 2);
    EXPECT_EQ(a.y1, (800 - 400) / 2);
    EXPECT_EQ(lv_area_get_width(&l), 1280);
    EXPECT_EQ(lv_area_get_height(&l), 800);
    EXPECT_TRUE(lv_obj_get_click(layer));
    EXPECT_EQ(lv_obj_get_style_border_width(box, LV_CONT_PART_MAIN), 1);

    // The caller passes the box's id alone; the layer goes with it, and 1 is returned because both
    // were there.
    EXPECT_EQ(setting_msgdialog_delete(5), 1);
    EXPECT_EQ(children().size(), 0u);
    // The box is gone: nothing to delete.
    EXPECT_EQ(setting_msgdialog_delete(5), 0);
}

TEST_F(DialogTest, DialogWithoutIdLeavesIdsUnset)
{
    lv_obj_t *box = setting_msgdialog_create(0);
    ASSERT_NE(box, nullptr);
    for (lv_obj_t *o : children())
        EXPECT_EQ(o->obj_id, LV_OBJ_ID_NONE);
    // Id 0 means "no id", so the delete finds nothing to match and both the box and its layer stay
    // on the screen.
    EXPECT_EQ(setting_msgdialog_delete(0), 0);
    EXPECT_EQ(children().size(), 2u);
}

// A missing layer: the box is deleted and the call reports that not both existed.
TEST_F(DialogTest, DeleteWithoutLayerReportsZero)
{
    setting_msgdialog_create(5);
    lv_obj_del(lv_obj_get_child_form_id(lv_scr_act(), 6));
    EXPECT_EQ(setting_msgdialog_delete(5), 0);
    EXPECT_EQ(lv_obj_get_child_form_id(lv_scr_act(), 5), nullptr);
}

// A screen object already holds the layer's id: deleting the dialog takes the layer built with
// the box and leaves the screen's object, which takes touches again.
TEST_F(DialogTest, ScreenObjectWithTheLayersIdOutlivesTheDialog)
{
    const layout_btn_cb_t record = {nullptr, count_other, nullptr};
    lv_obj_t *button = lv_btn_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(button, 0, 0);
    lv_obj_set_size(button, 200, 200);
    // 6 is the id that the layer of dialog 5 gets as well. From the create call on, two children
    // of the screen share it, and a lookup by id alone cannot tell them apart.
    lv_obj_set_id(button, 6);
    layout_obj_action_set(button, &record);
    setting_msgdialog_create(5);
    click(100, 100);
    EXPECT_EQ(g_actions.other, 0);
    EXPECT_EQ(setting_msgdialog_delete(5), 1);
    ASSERT_EQ(children().size(), 1u);
    EXPECT_EQ(lv_obj_get_child_form_id(lv_scr_act(), 6), button);
    click(100, 100);
    EXPECT_EQ(g_actions.other, 1);
}

TEST_F(DialogTest, LayerTakesTouchesOutsideTheBox)
{
    const layout_btn_cb_t record = {nullptr, count_other, nullptr};
    lv_obj_t *under = lv_btn_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(under, 0, 0);
    lv_obj_set_size(under, 200, 200);
    layout_obj_action_set(under, &record);
    // Clicking once before the dialog exists proves that the button answers at this point, so the
    // unchanged count afterwards can only come from the layer. The point is clear of the box,
    // which starts at (283, 200).
    click(100, 100);
    ASSERT_EQ(g_actions.other, 1);
    setting_msgdialog_create(5);
    click(100, 100);
    EXPECT_EQ(g_actions.other, 1);
}

TEST_F(DialogTest, MessageTextAndNullText)
{
    lv_obj_t *box = setting_msgdialog_create(5);
    lv_obj_t *msg = setting_msgdialog_msg_create(box, "Format SD card");
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(lv_textarea_get_text(msg), "Format SD card");
    EXPECT_EQ(lv_obj_get_width(msg), 714 - 16);
    EXPECT_TRUE(lv_textarea_get_cursor_hidden(msg));
    EXPECT_FALSE(lv_obj_get_click(msg));

    lv_obj_t *empty = nullptr;
    // A null text still yields a usable, empty message object, while a null parent yields none;
    // each prints its own message. The output is compared whole, so an additional print during
    // creation fails the test too.
    std::string out = console_of([&] { empty = setting_msgdialog_msg_create(box, nullptr); });
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(out, "str is null");
    EXPECT_STREQ(lv_textarea_get_text(empty), "");
    out = console_of([&] { empty = setting_msgdialog_msg_create(nullptr, "x"); });
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(out, "obj is null!");
}

TEST_F(DialogTest, YesNoButtonsSplitTheBottom)
{
    lv_obj_t *box = setting_msgdialog_create(5);
    ASSERT_EQ(setting_msgdialog_yes_no_create(box, count_cancel, count_confirm), 1);
    // Children come oldest first, so Cancel, which is built first, is index 0 and Confirm is index
    // 1.
    auto btns = children(box);
    ASSERT_EQ(btns.size(), 2u);
    lv_area_t b = coords(box), cancel = coords(btns[0]), confirm = coords(btns[1]);
    EXPECT_EQ(cancel.x1, b.x1);
    EXPECT_EQ(cancel.y2, b.y2);
    EXPECT_EQ(lv_area_get_width(&cancel), 714 / 2);
    EXPECT_EQ(lv_area_get_height(&cancel), 90);
    EXPECT_EQ(confirm.x2, b.x2);
    EXPECT_EQ(confirm.y2, b.y2);
    // The full member is the raw colour value at the build's colour depth; these expected numbers
    // hold for that depth only.
    EXPECT_EQ(lv_obj_get_style_bg_color(btns[0], LV_BTN_PART_MAIN).full, 0x4208);
    EXPECT_EQ(lv_obj_get_style_bg_color(btns[1], LV_BTN_PART_MAIN).full, 0x4C88);
    EXPECT_EQ(lv_obj_get_style_border_side(btns[1], LV_BTN_PART_MAIN), LV_BORDER_SIDE_TOP);
    int x, y;
    gui_harness_obj_centre(btns[0], &x, &y);
    click(x, y);
    gui_harness_obj_centre(btns[1], &x, &y);
    click(x, y);
    EXPECT_EQ(g_actions.cancel, 1);
    EXPECT_EQ(g_actions.confirm, 1);
}

// The Cancel, Confirm and OK records are shared: the last dialog built decides what they do.
TEST_F(DialogTest, SecondDialogReplacesTheFirstOnesActions)
{
    lv_obj_t *first = setting_msgdialog_create(5);
    setting_msgdialog_yes_no_create(first, count_cancel, count_confirm);
    setting_msgdialog_ok_create(first, count_ok);
    lv_obj_t *first_cancel = children(first)[0];
    // The yes/no call added children 0 and 1, which makes the OK button child 2.
    lv_obj_t *first_ok = children(first)[2];
    lv_area_t ok = coords(first_ok);
    EXPECT_EQ(lv_area_get_width(&ok), 714);

    // Id 8 puts the second layer at 9, clear of the first dialog's 5 and 6.
    lv_obj_t *second = setting_msgdialog_create(8);
    setting_msgdialog_yes_no_create(second, count_other, count_other);
    setting_msgdialog_ok_create(second, count_other);
    // The second dialog has to go before the clicks, as its layer would take them. Deleting it
    // does not bring back the first dialog's actions, so both clicks below count as other.
    setting_msgdialog_delete(8);

    int x, y;
    gui_harness_obj_centre(first_cancel, &x, &y);
    click(x, y);
    gui_harness_obj_centre(first_ok, &x, &y);
    click(x, y);
    EXPECT_EQ(g_actions.cancel, 0);
    EXPECT_EQ(g_actions.ok, 0);
    EXPECT_EQ(g_actions.other, 2);
}

TEST_F(DialogTest, ChoiceListChecksOneEnabledButton)
{
    lv_obj_t *list = choice_dialog(5);
    lv_area_t a = coords(list), b = coords(lv_obj_get_parent(list));
    EXPECT_EQ(lv_area_get_width(&a), 714 - 72);
    EXPECT_EQ(lv_area_get_height(&a), 400 - 72);
    EXPECT_EQ(a.y1, b.y1);
    EXPECT_EQ(list->obj_id, 3u);
    EXPECT_EQ(lv_btnmatrix_get_align(list), LV_LABEL_ALIGN_LEFT);
    // The starting choice is asserted because the click on the disabled line is judged by this
    // value staying 0.
    ASSERT_EQ(checked(list, 3), 0);

    int x, y;
    btn_centre(list, 1, 3, &x, &y); // disabled: the choice stays
    click(x, y);
    EXPECT_EQ(checked(list, 3), 0);
    btn_centre(list, 2, 3, &x, &y);
    click(x, y);
    // The result 2 also shows that button 0 was unchecked by the click; otherwise checked would
    // return -2.
    EXPECT_EQ(checked(list, 3), 2);
    click(x, y); // clicking the checked one keeps it checked
    EXPECT_EQ(checked(list, 3), 2);
}

TEST_F(DialogTest, ListStartsUnchecked)
{
    lv_obj_t *box = setting_msgdialog_create(5);
    lv_obj_t *list = setting_msgdialog_btnmatrix_create(box, 3, map_);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(checked(list, 3), -1);
    // list still holds the valid object from above, so finding it null afterwards proves that the
    // call returned null.
    std::string out = console_of([&] { list = setting_msgdialog_btnmatrix_create(nullptr, 3, map_); });
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(out, "auto recrod create btnmatrix failed ");
}

} // namespace
