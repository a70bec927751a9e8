// The playback screen (the media list of the SD card or the flash photos, six thumbnails a
// page), the photo viewer and the video player.
#pragma once

#include <cstdint>

#include "gui/layout.h"

struct _lv_obj_t;
struct _lv_task_t;

extern const layout_t layout_playback;
extern const layout_t layout_photo;
extern const layout_t layout_video;

// Chooses the source list (SD card when mounted, else flash photos) and starts at its newest page.
void layout_playback_parm_init(void);

// Source kinds of the playback screens (media kinds of the store).
enum playback_source_e { PLAYBACK_SOURCE_SD = 1, PLAYBACK_SOURCE_FLASH = 3 };
constexpr int PLAYBACK_PAGE_CELLS = 6;

// Object ids of the playback screen, of a thumbnail cell and of the two viewers.
enum playback_obj_id_e {
    PLAYBACK_OBJ_CELL_FIRST = 1,  // cells 1..6, page positions 0..5
    PLAYBACK_OBJ_PAGE_RIGHT = 7,  // older page
    PLAYBACK_OBJ_PAGE_LEFT = 8,   // newer page
    PLAYBACK_OBJ_PAGE_LABEL = 9,
    PLAYBACK_OBJ_DELETE_ALL = 10,
    PLAYBACK_OBJ_DELETE_ALL_DIALOG = 18,  // and its layer 19
    PLAYBACK_OBJ_SWAP = 20,
    PLAYBACK_CELL_KIND_ICON = 11,
    PLAYBACK_CELL_CAPTION = 12,
    PLAYBACK_CELL_NEW_DOT = 14,
    PLAYBACK_CELL_ALARM_BADGE = 15,
    PLAYBACK_CELL_PLAY_BADGE = 16,
    PLAYBACK_CELL_CAPTION_BAR = 17,
    VIEWER_OBJ_TOP_BAR = 0,
    VIEWER_OBJ_TITLE = 1,          // inside the top bar
    VIEWER_OBJ_BACK = 2,           // inside the top bar
    VIEWER_OBJ_DELETE = 3,         // inside the top bar
    VIEWER_OBJ_ARROW_LEFT = 2,     // newer item
    VIEWER_OBJ_ARROW_RIGHT = 3,    // older item
    VIEWER_OBJ_DATE = 4,
    PHOTO_OBJ_DELETE_DIALOG = 5,
    VIDEO_OBJ_TIME = 5,
    VIDEO_OBJ_PLAY = 6,
    VIDEO_OBJ_PROGRESS = 7,
    VIDEO_OBJ_DELETE_DIALOG = 8,
    VIDEO_OBJ_FULL_SCREEN = 20,
};

// The shared state of the three screens, for tests and the home screen.
struct playback_state_t {
    int source;    // playback_source_e
    int total;
    int page_top;  // index of the newest record of the page (records are indexed oldest first)
    int selected;
};
playback_state_t layout_playback_state_get(void);

// Handler of GUI event 4 on the three screens: the source is chosen again and the playback
// screen shown.
int layout_playback_sdcard_event(void);
// The video player's press hook: the key tone without amplifier switching.
void layout_video_press_tone(struct _lv_obj_t *obj, int event);

// Actions and the player's state task.
void playback_swap_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_photo_delete_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_video_screen_full_obj_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_video_play_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_play_state_task(struct _lv_task_t *task);

void layout_playback_enter(void);
void layout_playback_quit(void);
void layout_photo_enter(void);
void layout_photo_quit(void);
void layout_video_enter(void);
void layout_video_quit(void);
