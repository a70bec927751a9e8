// The wallpaper page's two rows: the choice stored, Back to the Standby mode page.
#include "board/board.h"
#include "layout_setting.h"
#include "action_pages_env.h"

namespace {

// Opens the wallpaper page from several start values, taps a row and checks that the two
// checkboxes exclude each other and that the choice is saved, then leaves by Back.
class WallpaperTest : public PasswordPageTest {};

TEST_F(WallpaperTest, WallpaperRowsStoreTheChoice)
{
    struct Step {
        int start;   // background_image when the page opens
        uint32_t tap;  // row id tapped (1 none, 2 basic)
        int stored;
    } const steps[] = {{0, 2, 1}, {1, 1, 0}, {5, 1, 0}, {0, 1, 0}};
    // Row 2 saves 1 and row 1 saves 0. A start value of 5 counts as basic, since only 0 checks the
    // first row; tapping the row already checked keeps it.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.start * 10 + s.tap);
        u().background_image = (uint8_t)s.start;
        layout_switch(&layout_setting_background);
        lv_obj_t *none = screen_obj(1), *basic = screen_obj(2);
        ASSERT_NE(none, nullptr);
        ASSERT_NE(basic, nullptr);
        EXPECT_EQ(lv_checkbox_is_checked(none), s.start == 0);
        EXPECT_EQ(lv_checkbox_is_checked(basic), s.start != 0);
        click_obj(s.tap == 1 ? none : basic);
        EXPECT_EQ(lv_checkbox_is_checked(none), s.tap == 1);
        EXPECT_EQ(lv_checkbox_is_checked(basic), s.tap == 2);
        user_data_t saved{};
        ASSERT_TRUE(saved_record(&saved));
        EXPECT_EQ(saved.background_image, s.stored);
    }
    // Waits out the click mask window so that the press on Back is not ignored.
    gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
    gui_harness_click(1225, 50);
    gui_harness_run(60);
    EXPECT_EQ(cur_layout_get(), &layout_setting_frame);
}

} // namespace
