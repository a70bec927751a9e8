// The playback walkthrough on the whole monitor: a photo and a clip made by the system's own
// capture from door station 1 fill the card's list; pages of six for 6, 7, 12 and 13 records,
// the source swap, deleting the last flash photo, and the video player with its sound and
// progress bar.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio.h"
#include "board/board.h"
#include "board/board_media.h"
#include "board/board_i2c.h"
#include "board/sdcard.h"
#include "display.h"
#include "layout_home.h"
#include "layout_playback.h"
#include "media_codec.h"
#include "media_store.h"
#include "monitor_channel.h"
#include "monitor_run.h"
#include "run_tool.h"
#include "user_data.h"
#include "video_input.h"
#include "video_play.h"
#include "../support/program_end.h"

namespace {

class PlaybackRun : public MonitorRun {
protected:
    static bool shown(const layout_t &l) { return cur_layout_get() == &l; }
    static std::string page_label() { return lv_label_get_text(scr_child(PLAYBACK_OBJ_PAGE_LABEL)); }
    static lv_obj_t *cell(int i) { return scr_child(uint32_t(PLAYBACK_OBJ_CELL_FIRST + i)); }
    static int cells_shown()
    {
        int n = 0;
        for (int i = 0; i < PLAYBACK_PAGE_CELLS; i++)
            n += cell(i) != nullptr && !lv_obj_get_hidden(cell(i));
        return n;
    }
    static std::string caption(int i)
    {
        return lv_label_get_text(child(child(cell(i), PLAYBACK_CELL_CAPTION_BAR), PLAYBACK_CELL_CAPTION));
    }
    static bool cell_part_shown(int i, uint32_t id) { return !lv_obj_get_hidden(child(cell(i), id)); }
    static int count(int kind)
    {
        int n = 0;
        media_file_count_get(kind, &n, nullptr);
        return n;
    }
    // The thumbnail layer's pixel (16-bit) of the video plane, read under the plane's lock as
    // the screen reads it: the monitor's threads draw meanwhile.
    static uint16_t plane565(int x, int y)
    {
        video_plane_lock();
        const uint8_t *p = video_plane_get(nullptr) + (size_t(y) * VIDEO_PLANE_WIDTH + size_t(x)) * 2;
        auto px = uint16_t(p[0] | p[1] << 8);
        video_plane_unlock();
        return px;
    }
    // The Confirm button of a dialog: the right one of its two.
    static lv_obj_t *confirm_of(uint32_t dialog)
    {
        lv_obj_t *box = scr_child(dialog);
        lv_obj_t *best = nullptr;
        for (lv_obj_t *c = lv_obj_get_child(box, nullptr); c; c = lv_obj_get_child(box, c)) {
            lv_obj_type_t t{};
            lv_obj_get_type(c, &t);
            if (std::strcmp(t.type[0], "lv_btn") == 0 && (best == nullptr || c->coords.x1 > best->coords.x1))
                best = c;
        }
        return best;
    }
    void open_playback()
    {
        if (!shown(layout_home)) {
            layout_switch(&layout_home);
            run(200);
        }
        tap(lv_obj_get_child_form_id(lv_scr_act(), HOME_OBJ_BTN_PLAYBACK));
        ASSERT_TRUE(shown(layout_playback));
    }

    // One photo and one clip of door station 1 through the system's capture.
    void capture(std::string *jpeg, std::string *avi)
    {
        // Door station 1 watched with its sound, as the monitor screen watches it.
        monitor_channel_set(MONITOR_CHANNEL_DOOR1);
        monitor_open(0, MONITOR_MASK_LOCAL);
        audio_input_enable(1);
        ASSERT_TRUE(run_until([] { return video_input_ready() == 1; }, 5000));
        run(1000);
        pace_set(1000);  // the encoder and the microphone at their own pace
        h264_encode_enable(1);
        ASSERT_EQ(record_jpeg_start(1), 1);
        ASSERT_TRUE(run_until([] { return jpeg_encode_busy() == 0 && count(MEDIA_KIND_SD_PHOTO) == 1; }, 5000));
        ASSERT_EQ(record_video_start(1), 1);
        run(4500);
        record_video_stop();
        ASSERT_TRUE(run_until([] { return count(MEDIA_KIND_SD_PHOTO) == 2; }, 5000));
        h264_encode_enable(0);
        audio_input_enable(0);
        monitor_close();
        pace_set(100);
        for (int i = 0; i < 2; i++) {
            media_file_t f = *media_file_get(MEDIA_KIND_SD_PHOTO, i);
            std::string *to = f.kind == MEDIA_KIND_SD_VIDEO ? avi : jpeg;
            // A clip is listed under its name before the recorder moves its file there.
            ASSERT_TRUE(run_until([&] { return board_read_file(std::string(MEDIA_SD_DIR) + f.name, *to); }, 5000));
        }
        clock_hold(true);
        std::string streams;
        media_file_t clip = *media_file_get(MEDIA_KIND_SD_PHOTO, 1);
        int st = test_support::run_output({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                           "csv=p=0", board_path(std::string(MEDIA_SD_DIR) + clip.name)},
                                          &streams);
        clock_hold(false);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(streams, "video\naudio\n");
        ASSERT_GT(jpeg->size(), 1000u);
        ASSERT_GT(avi->size(), 10000u);
    }

    // n records on the card, oldest first: every third a clip, the next-to-newest an alarm.
    std::vector<media_file_t> fill(int n)
    {
        media_file_clear(MEDIA_KIND_SD_VIDEO, 1);
        for (int i = 0; i < n; i++) {
            int kind = i % 3 == 1 ? MEDIA_KIND_SD_VIDEO : MEDIA_KIND_SD_PHOTO;
            char path[MEDIA_PATH_LEN];
            EXPECT_EQ(media_file_new(kind, MONITOR_CHANNEL_DOOR1, i == n - 2 ? 5 : 1, path), 1);
            board_write_file(path, kind == MEDIA_KIND_SD_VIDEO ? avi_ : jpeg_);
        }
        std::vector<media_file_t> out;
        for (int i = 0; i < n; i++)
            out.push_back(*media_file_get(MEDIA_KIND_SD_PHOTO, i));
        return out;
    }

    std::string jpeg_, avi_;
};

TEST_F(PlaybackRun, PagesSwapDeleteAndTheVideoPlayer)
{
    boot([] {
        board_sdcard_insert();
        board_camera_plug(1, 13);  // 720p25
        user_data_reset();
        user_data_get()->standby_time_level = 3;
        user_data_save();
    });
    ASSERT_TRUE(run_until([] { return shown(layout_home) && sdcard_mounted(); }, 5000));
    // A capture that failed leaves the camera on: the walkthrough would go on over its frames.
    ASSERT_NO_FATAL_FAILURE(capture(&jpeg_, &avi_));

    // ---- pages of six ----
    struct page_case_t {
        int records;
        const char *first, *second;  // labels of page 1 and after the right (older) arrow
        int second_cells;
    } cases[] = {
        {6, "PlayBack [0001/0001]", nullptr, 0},
        {7, "PlayBack [0001/0002]", "PlayBack [0002/0002]", 1},
        {12, "PlayBack [0001/0002]", "PlayBack [0002/0002]", 6},
        {13, "PlayBack [0001/0003]", "PlayBack [0002/0003]", 6},
    };
    for (const page_case_t &c : cases) {
        SCOPED_TRACE(c.records);
        std::vector<media_file_t> recs = fill(c.records);
        open_playback();
        EXPECT_EQ(page_label(), c.first);
        EXPECT_EQ(cells_shown(), 6);
        lv_obj_t *right = scr_child(PLAYBACK_OBJ_PAGE_RIGHT);
        lv_obj_t *left = scr_child(PLAYBACK_OBJ_PAGE_LEFT);
        EXPECT_EQ(lv_obj_get_hidden(right), c.second == nullptr);
        EXPECT_EQ(lv_obj_get_hidden(left), c.second == nullptr);
        // Newest first; a clip shows the play badge and the video icon; the alarm its badge.
        for (int i = 0; i < 6; i++) {
            const media_file_t &r = recs[size_t(c.records - 1 - i)];
            EXPECT_EQ(caption(i), std::string(r.name) + "    Door1") << i;
            bool clip = r.kind == MEDIA_KIND_SD_VIDEO;
            EXPECT_EQ(cell_part_shown(i, PLAYBACK_CELL_PLAY_BADGE), clip) << i;
            lv_obj_t *icon = child(child(cell(i), PLAYBACK_CELL_CAPTION_BAR), PLAYBACK_CELL_KIND_ICON);
            EXPECT_EQ((lv_obj_get_state(icon, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED) != 0, clip) << i;
            EXPECT_EQ(cell_part_shown(i, PLAYBACK_CELL_ALARM_BADGE), r.reason == 5) << i;
            EXPECT_TRUE(cell_part_shown(i, PLAYBACK_CELL_NEW_DOT)) << i;
            // Its thumbnail is drawn in the cell's rectangle of the video plane.
            EXPECT_NE(plane565(cell(i)->coords.x1 + 211, cell(i)->coords.y1 + 150), 0) << i;
        }
        if (c.records == 13) {
            ASSERT_TRUE(screenshot("playback_grid_en.png"));
        }
        if (c.second != nullptr) {
            tap(right);
            EXPECT_EQ(page_label(), c.second);
            EXPECT_EQ(cells_shown(), c.second_cells);
            EXPECT_EQ(caption(0), std::string(recs[size_t(c.records - 7)].name) + "    Door1");
        }
        if (c.records == 13) {
            // From page 1 the left arrow goes to the oldest page, and back round.
            tap(left);
            EXPECT_EQ(page_label(), "PlayBack [0001/0003]");
            tap(left);
            EXPECT_EQ(page_label(), "PlayBack [0003/0003]");
            EXPECT_EQ(cells_shown(), 1);
            EXPECT_EQ(caption(0), std::string(recs[0].name) + "    Door1");
            tap(right);
            EXPECT_EQ(page_label(), "PlayBack [0001/0003]");
        }
        layout_switch(&layout_home);
        run(200);
    }

    // ---- source swap and deleting the last flash photo ----
    char path[MEDIA_PATH_LEN];
    ASSERT_EQ(media_file_new(MEDIA_KIND_FLASH_PHOTO, MONITOR_CHANNEL_DOOR1, 1, path), 1);
    board_write_file(path, jpeg_);
    std::string flash_path = path;
    open_playback();
    EXPECT_EQ(layout_playback_state_get().source, PLAYBACK_SOURCE_SD);
    tap(scr_child(PLAYBACK_OBJ_SWAP));
    EXPECT_EQ(layout_playback_state_get().source, PLAYBACK_SOURCE_FLASH);
    EXPECT_EQ(page_label(), "PlayBack [0001/0001]");
    EXPECT_EQ(cells_shown(), 1);
    tap(scr_child(PLAYBACK_OBJ_SWAP));
    EXPECT_EQ(layout_playback_state_get().source, PLAYBACK_SOURCE_SD);
    EXPECT_EQ(page_label(), "PlayBack [0001/0003]");
    tap(scr_child(PLAYBACK_OBJ_SWAP));
    tap(cell(0));
    ASSERT_TRUE(shown(layout_photo));
    lv_obj_t *bar = scr_child(VIEWER_OBJ_TOP_BAR);
    EXPECT_EQ(std::string(lv_label_get_text(child(bar, VIEWER_OBJ_TITLE))), "Door1[00001/00001]");
    EXPECT_EQ(media_file_get(MEDIA_KIND_FLASH_PHOTO, 0)->unviewed, 0);
    // The back arrow answers 16 px above it and 22 px below, as widened: a touch 20 px above
    // stays on the photo, one 20 px below goes back.
    const lv_area_t back = child(bar, VIEWER_OBJ_BACK)->coords;
    tap_at((back.x1 + back.x2) / 2, back.y1 - 20);
    EXPECT_TRUE(shown(layout_photo));
    tap_at((back.x1 + back.x2) / 2, back.y2 + 20);
    EXPECT_TRUE(shown(layout_playback));
    tap(cell(0));
    ASSERT_TRUE(shown(layout_photo));
    bar = scr_child(VIEWER_OBJ_TOP_BAR);
    tap(child(bar, VIEWER_OBJ_DELETE));
    ASSERT_NE(scr_child(PHOTO_OBJ_DELETE_DIALOG), nullptr);
    tap(confirm_of(PHOTO_OBJ_DELETE_DIALOG));
    EXPECT_TRUE(shown(layout_home));
    EXPECT_EQ(count(MEDIA_KIND_FLASH_PHOTO), 0);
    // The file goes after the store's lock, off the GUI thread.
    EXPECT_TRUE(run_until([&flash_path] { return !board_exists(flash_path); }, 1000));

    // ---- the video player ----
    open_playback();  // the card again
    EXPECT_EQ(page_label(), "PlayBack [0001/0003]");
    const int clip_cell = 2;  // record 10 of 13: a clip
    ASSERT_TRUE(cell_part_shown(clip_cell, PLAYBACK_CELL_PLAY_BADGE));
    tap(cell(clip_cell));
    ASSERT_TRUE(shown(layout_video));
    lv_obj_t *play = scr_child(VIDEO_OBJ_PLAY);
    lv_obj_t *progress = scr_child(VIDEO_OBJ_PROGRESS);
    lv_obj_t *time = scr_child(VIDEO_OBJ_TIME);
    auto playing = [&] { return (lv_obj_get_state(play, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED) != 0; };
    board_audio_out_clear();
    pace_set(1000);  // the player keeps pace with the speaker: real time while it plays
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        // Play (the second time from the end: again from the start); the controls go once it plays.
        tap(play);
        ASSERT_TRUE(run_until(playing, 1000));
        EXPECT_TRUE(lv_obj_get_hidden(scr_child(VIEWER_OBJ_TOP_BAR)));
        EXPECT_TRUE(lv_obj_get_hidden(play));
        if (round == 0) {
            // Over the clip the GUI layer holds the keyed-out colour wherever no control lies:
            // the middle, beside the arrows, under the hidden bar, the bottom strip.
            run(200);
            const uint16_t *layer = gui_layer_buf_get();
            const std::pair<int, int> clear[] = {{290, 210}, {640, 300}, {2, 352}, {1278, 480}, {640, 50}, {300, 730}};
            for (auto [x, y] : clear)
                EXPECT_EQ(layer[y * GUI_LAYER_WIDTH + x], 0u) << x << "," << y;
            ASSERT_TRUE(screenshot("playback_video_player.png"));
        }
        // The bar and the time label follow the position until the end brings the controls back.
        std::vector<int16_t> values;
        std::string t;
        ASSERT_TRUE(run_until(
            [&] {
                int16_t v = lv_bar_get_value(progress);
                if (values.empty() || values.back() != v)
                    values.push_back(v);
                if (playing())
                    t = lv_label_get_text(time);
                return !playing();
            },
            8000));
        // Rising to (nearly) the end; the player rewinds once the clip is over.
        auto top = std::max_element(values.begin(), values.end());
        EXPECT_GE(values.size(), 4u);
        EXPECT_TRUE(std::is_sorted(values.begin(), top + 1));
        EXPECT_GE(*top, 90);
        EXPECT_EQ(t.size(), 5u) << t;
        EXPECT_EQ(t.substr(2), "/04") << t;
        EXPECT_FALSE(lv_obj_get_hidden(scr_child(VIEWER_OBJ_TOP_BAR)));
        EXPECT_FALSE(lv_obj_get_hidden(play));
    }
    pace_set(100);
    // Its sound went to the speaker: 8 kHz mono, not silence.
    board_audio_out_report_t out = board_audio_out_report();
    size_t loud = 0;
    for (const auto &seg : out.segments)
        if (seg.sample_rate == 8000 && seg.channels == 1)
            for (size_t i = 0; i + 1 < seg.pcm.size(); i += 2)
                loud += std::abs(int16_t(seg.pcm[i] | seg.pcm[i + 1] << 8)) > 1000;
    EXPECT_GT(loud, 1000u);
    tap(child(scr_child(VIEWER_OBJ_TOP_BAR), VIEWER_OBJ_BACK));
    EXPECT_TRUE(shown(layout_playback));
    EXPECT_EQ(video_play_state_get(), VIDEO_PLAY_IDLE);

    // The card taken out while a clip is shown: back to the playback screen, on the flash photos.
    tap(cell(clip_cell));
    ASSERT_TRUE(shown(layout_video));
    board_sdcard_remove();
    ASSERT_TRUE(run_until([] { return shown(layout_playback); }, 3000));
    EXPECT_EQ(layout_playback_state_get().source, PLAYBACK_SOURCE_FLASH);
    EXPECT_EQ(video_play_state_get(), VIDEO_PLAY_IDLE);
    EXPECT_EQ(page_label(), "PlayBack [0001/0001]");
    EXPECT_EQ(cells_shown(), 0);
}

}  // namespace

// The module threads never end; the program leaves without running static destructors under
// them.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    test_program_end(RUN_ALL_TESTS());
}
