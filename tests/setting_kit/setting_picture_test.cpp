// Pictures of the kit on the composed frame (written to the build folder for a look), with a
// few pixels checked: a settings page with every kind of row and a dialog, and a code keypad.
#include "kit_test_env.h"
#include "layout_home.h"
#include "setting_kit.h"

namespace {

const layout_btn_cb_t g_row = {nullptr, count_other, nullptr};
const layout_btn_cb_t g_keys = {nullptr, nullptr, nullptr};
const char *g_choices[] = {"Off", "\n", "1 min", "\n", "3 min", ""};

class KitPictureTest : public KitTest {
protected:
    // Lets the library draw, then writes the shown frame.
    static bool shot(const char *name)
    {
        gui_harness_run(200);
        return gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/" + name);
    }
};

TEST_F(KitPictureTest, SettingsPageWithDialog)
{
    home_bg_display();
    setting_head_label_create("Configuration");
    setting_cancel_btn_create(nullptr);
    setting_menu_create(SETTING_MENU_RECORD);
    setting_row_btn_create(nullptr, 346, setting_row_y(0), 830, 95, "Motion Detection", "3 min", &g_row, 5);
    setting_switch_btn_create(nullptr, 346, setting_row_y(1), 830, 95, "Auto Recording", &g_row, 1,
                              SETTING_SWITCH_KIND_SWITCH);
    setting_switch_btn_create(nullptr, 346, setting_row_y(2), 830, 95, "Photo", &g_row, 1, SETTING_SWITCH_KIND_CHOICE);
    setting_switch_btn_create(nullptr, 346, setting_row_y(3), 830, 95, "Video", &g_row, 0, SETTING_SWITCH_KIND_CHOICE);
    int flag = 0;
    lv_obj_t *times = lv_cont_create(lv_scr_act(), nullptr);
    lv_obj_set_style_local_bg_opa(times, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_pos(times, 346, setting_row_y(4));
    lv_obj_set_size(times, 830, 280);
    lv_obj_set_user_data(times, &flag);
    setting_roller_create(times, 150, 40, 70, 182, 0, 23, 7, 2);
    setting_roller_create(times, 310, 40, 70, 182, 0, 59, 30, 3);
    ASSERT_TRUE(shot(("setting_kit_page.png")));
    // The menu's selected entry is lighter than the wallpaper band beside it is dark.
    EXPECT_NE(gui_harness_pixel(5, 100), 0u);

    lv_obj_t *box = setting_msgdialog_create(20);
    setting_msgdialog_yes_no_create(box, count_cancel, count_confirm);
    lv_obj_t *list = setting_msgdialog_btnmatrix_create(box, 3, g_choices);
    lv_btnmatrix_set_btn_ctrl(list, 1, LV_BTNMATRIX_CTRL_CHECK_STATE);
    ASSERT_TRUE(shot(("setting_kit_dialog.png")));
    lv_area_t a = coords(box);
    EXPECT_EQ(gui_harness_pixel(a.x1, a.y1 + 200), 0xFFFFFFu);       // white border
    EXPECT_EQ(gui_harness_pixel(a.x1 + 5, a.y1 + 200) >> 16, 0x18u); // 0x1C1C1C in RGB565
}

TEST_F(KitPictureTest, CodeKeypad)
{
    home_bg_display();
    setting_head_label_create("Enter Service Password");
    setting_cancel_btn_create(nullptr);
    setting_keypad_create(nullptr, 124, 156, 400, 525, &g_keys);
    lv_obj_t *panel = lv_cont_create(lv_scr_act(), nullptr);
    lv_obj_set_style_local_bg_opa(panel, LV_CONT_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_pos(panel, 700, 295);
    lv_obj_set_size(panel, 400, 250);
    code_entry_create(panel, 0, 91, 1);
    code_entry_append(panel, "1", 4);
    code_entry_append(panel, "2", 4);
    gui_harness_run(520);
    code_entry_append(panel, "3", 4);
    ASSERT_TRUE(shot(("setting_kit_keypad.png")));
    lv_obj_t *dot = lv_obj_get_child_form_id(panel, CODE_ENTRY_DOT_ID);
    int x, y;
    gui_harness_obj_centre(dot, &x, &y);
    EXPECT_EQ(gui_harness_pixel(x, y), 0xFFFFFFu);
}

} // namespace
