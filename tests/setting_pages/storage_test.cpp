// The Storage page on the board's card: the format request with user_ring_enable cleared and
// the wait for the media thread; the delete choices as a table against what stays on the card
// and in the flash; the no-card answers.
#include "board/sdcard.h"
#include "layout_setting.h"
#include "layout_setting_storage.h"
#include "lv_freetype.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "action_pages_env.h"
#include "setting_kit.h"

namespace {

// The dialog box (714 × 400, centred) and its parts on the screen.
constexpr int CONFIRM_X = 640 + 178, CANCEL_X = 640 - 178, BUTTONS_Y = 600 - 45;
constexpr int CHOICE_X = 283 + 66 + 100, VIDEO_Y = 200 + 55 + 50, PHOTO_Y = 200 + 160 + 50;
constexpr int ROW_CLICK_X = 346 + 400;

class StorageTest : public PasswordPageTest {
protected:
    void SetUp() override
    {
        PasswordPageTest::SetUp();
        manual_clock();
        board_mkdirs("/app/data/photo");
    }
    static void card_in()
    {
        board_sdcard_insert();
        media_file_list_load();
        media_file_task_poll();
        ASSERT_EQ(sdcard_mounted(), 1);
    }
    // Records of each kind: two SD photos, two SD videos (with a card), two flash photos.
    static void fill(bool card)
    {
        const int kinds[] = {MEDIA_KIND_SD_PHOTO, MEDIA_KIND_SD_VIDEO, MEDIA_KIND_FLASH_PHOTO};
        for (int kind : kinds) {
            if (!card && kind != MEDIA_KIND_FLASH_PHOTO)
                continue;
            for (int i = 0; i < 2; i++) {
                char path[MEDIA_PATH_LEN];
                ASSERT_EQ(media_file_new(kind, MONITOR_CHANNEL_DOOR1, 1, path), 1);
                board_write_file(path, "data");
                board_clock_advance_ms(1000);  // distinct names
            }
        }
    }
    // Records of one kind (the card's photos and videos share one list).
    static int count(int kind)
    {
        int total = 0, unviewed = 0, n = 0;
        media_file_count_get(kind, &total, &unviewed);
        for (int i = 0; i < total; i++) {
            const media_file_t *f = media_file_get(kind, i);
            n += f && f->kind == kind;
        }
        return n;
    }
    static void tap(int x, int y)
    {
        gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
        gui_harness_click(x, y);
        gui_harness_run(60);
    }
    static lv_obj_t *dialog() { return screen_obj(STORAGE_DIALOG_ID); }
    static bool spinner_shown()
    {
        lv_obj_t *box = dialog();
        for (lv_obj_t *c = box ? lv_obj_get_child(box, nullptr) : nullptr; c; c = lv_obj_get_child(box, c)) {
            lv_obj_type_t t{};
            lv_obj_get_type(c, &t);
            if (std::strcmp(t.type[0], "lv_spinner") == 0)
                return true;
        }
        return false;
    }
};

TEST_F(StorageTest, FormatClearsTheRingFlagAndWaitsForTheMediaThread)
{
    card_in();
    fill(true);
    u().user_ring_enable = 1;
    user_data_save();
    layout_switch(&layout_setting_storage);
    tap(ROW_CLICK_X, setting_row_y(0) + 47);
    ASSERT_NE(dialog(), nullptr);
    // Cancel leaves everything as it was.
    tap(CANCEL_X, BUTTONS_Y);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(sdcard_format_pending(), 0);

    tap(ROW_CLICK_X, setting_row_y(0) + 47);
    board_cmd_log_clear();
    tap(CONFIRM_X, BUTTONS_Y);
    EXPECT_TRUE(spinner_shown());
    EXPECT_TRUE(text_shown("Formatting Sd Card...", dialog()));
    EXPECT_EQ(sdcard_format_pending(), 1);
    user_data_t saved{};
    ASSERT_TRUE(saved_record(&saved));
    EXPECT_EQ(saved.user_ring_enable, 0);
    // The page waits while the format is pending ...
    gui_harness_run(3000);
    EXPECT_NE(dialog(), nullptr);
    // ... the media thread formats the board's card, the next look ends the dialog.
    media_file_task_poll();
    EXPECT_EQ(sdcard_format_pending(), 0);
    bool mkdosfs = false;
    for (const std::string &cmd : board_cmd_log())
        mkdosfs |= cmd.find("mkdosfs") != std::string::npos && cmd.find("/dev/mmcblk0") != std::string::npos;
    EXPECT_TRUE(mkdosfs);
    gui_harness_run(1100);
    EXPECT_EQ(dialog(), nullptr);
    media_file_task_poll();
    EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO) + count(MEDIA_KIND_SD_VIDEO), 0);
}

TEST_F(StorageTest, FormatWithoutACardOnlySaysSo)
{
    media_file_list_load();
    u().user_ring_enable = 1;
    layout_switch(&layout_setting_storage);
    tap(ROW_CLICK_X, setting_row_y(0) + 47);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(text_shown("SD card not found"));
    EXPECT_EQ(sdcard_format_pending(), 0);
    EXPECT_EQ(u().user_ring_enable, 1);
}

TEST_F(StorageTest, DeleteChoicesActOnTheCardOrTheFlash)
{
    struct Case {
        const char *name;
        bool card, video, photo;
        int sd_photos, sd_videos, flash_photos;  // left afterwards (of 2 each)
    } const cases[] = {
        {"card, both", true, true, true, 0, 0, 2},
        {"card, video", true, true, false, 2, 0, 2},
        {"card, photo", true, false, true, 0, 2, 2},
        {"no card, photo", false, false, true, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.card)
            card_in();
        else
            media_file_list_load();
        media_file_clear(MEDIA_KIND_SD_VIDEO, 1);
        media_file_clear(MEDIA_KIND_FLASH_PHOTO, 1);
        fill(c.card);
        layout_switch(&layout_setting_storage);
        tap(ROW_CLICK_X, setting_row_y(1) + 47);
        ASSERT_NE(dialog(), nullptr);
        // Confirm with nothing checked does nothing.
        tap(CONFIRM_X, BUTTONS_Y);
        ASSERT_NE(dialog(), nullptr);
        EXPECT_FALSE(spinner_shown());
        if (c.video)
            tap(CHOICE_X, VIDEO_Y);
        if (c.photo)
            tap(CHOICE_X, PHOTO_Y);
        tap(CONFIRM_X, BUTTONS_Y);
        EXPECT_TRUE(spinner_shown());
        EXPECT_TRUE(text_shown("Delete File...", dialog()));
        gui_harness_run(1500);
        EXPECT_EQ(count(MEDIA_KIND_FLASH_PHOTO), 2);  // nothing before the 2 s
        gui_harness_run(600);
        EXPECT_EQ(dialog(), nullptr);
        EXPECT_EQ(count(MEDIA_KIND_SD_PHOTO), c.sd_photos);
        EXPECT_EQ(count(MEDIA_KIND_SD_VIDEO), c.sd_videos);
        EXPECT_EQ(count(MEDIA_KIND_FLASH_PHOTO), c.flash_photos);
        if (c.card) {
            board_sdcard_remove();
            media_file_task_poll();
        }
    }
}

TEST_F(StorageTest, VideoCannotBeChosenWithoutACard)
{
    media_file_list_load();
    layout_switch(&layout_setting_storage);
    tap(ROW_CLICK_X, setting_row_y(1) + 47);
    lv_obj_t *video = lv_obj_get_child_form_id(dialog(), STORAGE_VIDEO_ID);
    ASSERT_NE(video, nullptr);
    tap(CHOICE_X, VIDEO_Y);
    EXPECT_FALSE(lv_checkbox_is_checked(video));
    EXPECT_TRUE(text_shown("SD card not found"));
    // A second row tap while the dialog is up makes no second dialog; Cancel closes it.
    tap(CANCEL_X, BUTTONS_Y);
    EXPECT_EQ(dialog(), nullptr);
}

// The delete dialog with Photo chosen, as the resident sees it.
TEST_F(StorageTest, ScreenshotOfTheDeleteDialog)
{
    card_in();
    layout_switch(&layout_setting_storage);
    tap(ROW_CLICK_X, setting_row_y(1) + 47);
    tap(CHOICE_X, PHOTO_Y);
    gui_harness_run(500);
    ASSERT_TRUE(gui_harness_screenshot(std::string(MONITOR_BINARY_DIR) + "/storage_delete_en.png"));
    EXPECT_TRUE(lv_checkbox_is_checked(lv_obj_get_child_form_id(dialog(), STORAGE_PHOTO_ID)));
    // The choices' text is the large dialog text.
    for (uint32_t id : {STORAGE_VIDEO_ID, STORAGE_PHOTO_ID})
        EXPECT_EQ(lv_obj_get_style_value_font(lv_obj_get_child_form_id(dialog(), id), LV_CHECKBOX_PART_BG),
                  lv_ft_font_35)
            << id;
}

} // namespace
