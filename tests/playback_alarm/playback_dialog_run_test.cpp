// The playback screen's delete-all dialog on the whole monitor, watchdog armed: after Cancel the
// screen takes touches again (a thumbnail opens its photo), Confirm empties the card's list;
// a list whose files all went while the page fills leads to the home screen; and the photo
// viewer's arrows wrap and step over a record whose file went.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sdcard.h"
#include "jpeg_util.h"
#include "layout_home.h"
#include "layout_playback.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "monitor_run.h"
#include "user_data.h"
#include "watchdog.h"

namespace {

// A small photo: a blue-to-orange gradient, as a JPG.
std::string photo_jpg()
{
    constexpr int W = 320, H = 200;
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint8_t *p = &rgb[(size_t(y) * W + size_t(x)) * 3];
            p[0] = uint8_t(40 + 200 * x / W), p[1] = uint8_t(80 + 60 * y / H), p[2] = uint8_t(220 - 180 * x / W);
        }
    return test_support::jpeg_of_rgb(rgb, W, H);
}

class PlaybackDialogRun : public MonitorRun {
protected:
    static bool shown(const layout_t &l) { return cur_layout_get() == &l; }
    static lv_obj_t *cell(int i) { return scr_child(uint32_t(PLAYBACK_OBJ_CELL_FIRST + i)); }
    static int count()
    {
        int n = 0;
        media_file_count_get(MEDIA_KIND_SD_PHOTO, &n, nullptr);
        return n;
    }
    // The dialog's Cancel (left) or Confirm (right) button.
    static lv_obj_t *dialog_btn(uint32_t dialog, bool right)
    {
        lv_obj_t *box = scr_child(dialog);
        lv_obj_t *best = nullptr;
        for (lv_obj_t *c = box ? lv_obj_get_child(box, nullptr) : nullptr; c; c = lv_obj_get_child(box, c)) {
            lv_obj_type_t t{};
            lv_obj_get_type(c, &t);
            if (std::strcmp(t.type[0], "lv_btn") == 0 &&
                (best == nullptr || (c->coords.x1 > best->coords.x1) == right))
                best = c;
        }
        return best;
    }
    // n photos on the card with their files; their paths.
    std::vector<std::string> photos(int n)
    {
        std::vector<std::string> paths;
        for (int i = 0; i < n; i++) {
            char path[MEDIA_PATH_LEN];
            EXPECT_EQ(media_file_new(MEDIA_KIND_SD_PHOTO, MONITOR_CHANNEL_DOOR1, 1, path), 1);
            board_write_file(path, jpg_);
            paths.push_back(path);
        }
        return paths;
    }
    void open_playback()
    {
        if (!shown(layout_home)) {
            layout_switch(&layout_home);
            run(200);
        }
        tap(scr_child(HOME_OBJ_BTN_PLAYBACK));
        ASSERT_TRUE(shown(layout_playback));
    }
    void delete_all_dialog_open()
    {
        tap(scr_child(PLAYBACK_OBJ_DELETE_ALL));
        ASSERT_NE(scr_child(PLAYBACK_OBJ_DELETE_ALL_DIALOG), nullptr);
    }

    std::string jpg_ = photo_jpg();
};

TEST_F(PlaybackDialogRun, DeleteAllCancelConfirmAListEmptiedWhileThePageFillsAndTheViewerArrows)
{
    boot([] {
        board_sdcard_insert();
        user_data_reset();
        user_data_get()->standby_time_level = 3;
        user_data_save();
    });
    ASSERT_TRUE(run_until([] { return shown(layout_home) && sdcard_mounted(); }, 5000));
    ASSERT_TRUE(watch_dog_armed());
    ASSERT_FALSE(jpg_.empty());
    std::vector<std::string> paths = photos(3);

    // Cancel: the dialog and its layer go, every button of the screen stays.
    open_playback();
    delete_all_dialog_open();
    tap(dialog_btn(PLAYBACK_OBJ_DELETE_ALL_DIALOG, false));
    EXPECT_EQ(scr_child(PLAYBACK_OBJ_DELETE_ALL_DIALOG), nullptr);
    EXPECT_EQ(scr_child(PLAYBACK_OBJ_DELETE_ALL_DIALOG + 1), nullptr);
    EXPECT_NE(scr_child(PLAYBACK_OBJ_SWAP), nullptr);
    EXPECT_EQ(count(), 3);
    ASSERT_TRUE(screenshot("playback_delete_all_cancel_en.png"));
    tap(cell(0));
    ASSERT_TRUE(shown(layout_photo));
    tap(lv_obj_get_child_form_id(scr_child(VIEWER_OBJ_TOP_BAR), VIEWER_OBJ_BACK));
    ASSERT_TRUE(shown(layout_playback));

    // Confirm: the list and the files go; the screen still answers (back goes home).
    delete_all_dialog_open();
    tap(dialog_btn(PLAYBACK_OBJ_DELETE_ALL_DIALOG, true));
    ASSERT_TRUE(shown(layout_playback));
    EXPECT_EQ(scr_child(PLAYBACK_OBJ_DELETE_ALL_DIALOG), nullptr);
    EXPECT_EQ(count(), 0);
    for (const std::string &p : paths)
        EXPECT_FALSE(board_exists(p)) << p;
    EXPECT_EQ(cell(0), nullptr);
    delete_all_dialog_open();
    tap(dialog_btn(PLAYBACK_OBJ_DELETE_ALL_DIALOG, false));
    tap(scr_child(PLAYBACK_OBJ_SWAP));
    EXPECT_EQ(layout_playback_state_get().source, PLAYBACK_SOURCE_FLASH);

    // Every file of a list of eight went behind the store's back: the first page drops them all
    // as it fills, and the emptied list leads home.
    for (const std::string &p : photos(8))
        ASSERT_EQ(::unlink(board_path(p).c_str()), 0) << p;
    layout_switch(&layout_home);
    run(200);
    tap(scr_child(HOME_OBJ_BTN_PLAYBACK));
    ASSERT_TRUE(run_until([] { return shown(layout_home); }, 1000));
    EXPECT_EQ(count(), 0);
    run(300);
    EXPECT_TRUE(shown(layout_home));

    // The photo viewer's arrows: newer than the newest is the oldest and older than the oldest
    // the newest; a record whose file went is dropped as it is met, and the step lands on the
    // next record in its direction, none skipped.
    std::vector<std::string> four = photos(4);  // oldest first
    auto viewer_at = [](const std::string &path, const char *title) {
        ASSERT_TRUE(shown(layout_photo));
        const media_file_t *f = media_file_get(MEDIA_KIND_SD_PHOTO, layout_playback_state_get().selected);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(path.substr(path.rfind('/') + 1), f->name);
        EXPECT_STREQ(lv_label_get_text(child(scr_child(VIEWER_OBJ_TOP_BAR), VIEWER_OBJ_TITLE)), title);
    };
    open_playback();
    tap(cell(0));
    viewer_at(four[3], "Door1[00004/00004]");
    tap(scr_child(VIEWER_OBJ_ARROW_LEFT));
    viewer_at(four[0], "Door1[00001/00004]");
    ASSERT_EQ(::unlink(board_path(four[1]).c_str()), 0);
    tap(scr_child(VIEWER_OBJ_ARROW_LEFT));
    viewer_at(four[2], "Door1[00002/00003]");
    EXPECT_EQ(count(), 3);
    tap(scr_child(VIEWER_OBJ_ARROW_RIGHT));
    viewer_at(four[0], "Door1[00001/00003]");
    tap(scr_child(VIEWER_OBJ_ARROW_RIGHT));
    viewer_at(four[3], "Door1[00003/00003]");
    EXPECT_TRUE(watch_dog_armed());
}

}  // namespace

int main(int argc, char **argv)
{
    return monitor_run_main(argc, argv);
}
