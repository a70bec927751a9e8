// The playback screen, the photo viewer and the video player: the media store's photos and
// clips, newest first, drawn into the video plane under a transparent GUI layer.
#include "layout_playback.h"

#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "display.h"
#include "gui/gui_event.h"
#include "language.h"
#include "layout_default.h"
#include "layout_home.h"
#include "lvgl.h"
#include "lvgl/drive/lv_freetype.h"
#include "media_store.h"
#include "ringplay.h"
#include "rom_res.h"
#include "setting_kit.h"
#include "standby.h"
#include "video_input.h"
#include "video_play.h"

namespace {

constexpr int ROW_SOURCE_FIRST = 6;  // source input s is named by row s + 6
constexpr int ROW_PLAYBACK = 14;
constexpr int ROW_DELETE_PHOTO = 131;
constexpr int ROW_DELETE_VIDEO = 132;
constexpr int ROW_DELETE_ALL = 188;
// The value of a record's reason that shows the alarm badge on its cell.
constexpr uint8_t REASON_ALARM = 5;

constexpr lv_coord_t SCREEN_W = 1280;
constexpr lv_coord_t SCREEN_H = 800;
constexpr lv_coord_t CELL_W = 422;
constexpr lv_coord_t CELL_H = 350;
// Filled row by row from the top left: cell 0 shows the newest record of the page and cell 5 the
// oldest.
constexpr lv_point_t CELL_POS[PLAYBACK_PAGE_CELLS] = {{0, 98},   {428, 98},  {858, 98},
                                                      {0, 450}, {428, 450}, {858, 450}};
constexpr lv_coord_t TOP_BAR_H = 110;
// Page label and viewer titles: wider than the original 310 px, which the board's font
// overflows at 35 px.
constexpr lv_coord_t TITLE_W = 460;
constexpr lv_coord_t TITLE_H = 56;

// The colours are raw RGB565 values: 0xF800 sets just the five red bits, so the dot is pure red.
constexpr uint16_t COLOUR_NEW_DOT = 0xF800;
constexpr uint16_t COLOUR_TOP_BAR = 0x10A2;
constexpr uint16_t COLOUR_PROGRESS_BG = 0x738E;
constexpr uint16_t COLOUR_WHITE = 0xFFFF;
constexpr uint16_t COLOUR_BLACK = 0x0000;
// Opacities run from 0 to 255, so 76 is about 30 percent and 127 about half.
constexpr lv_opa_t OPA_BADGE = 76;
constexpr lv_opa_t OPA_TOP_BAR_PHOTO = 127;
constexpr lv_opa_t OPA_PROGRESS_BG = 127;

constexpr uint32_t STATE_TASK_MS = 100;
// A clip counts as playing on the screen once its position has reached this many milliseconds.
constexpr uint32_t PLAYING_SHOWN_MS = 100;

// The regions of the GUI layer drawn over the playing clip: top bar, both arrows, the play
// button and the bottom strip.
constexpr gui_layer_region_t VIDEO_REGIONS[] = {
    {0, 0, 1280, 110}, {0, 350, 78, 135}, {1200, 350, 78, 135}, {283, 200, 714, 400}, {0, 715, 1280, 85}};

// Shared by the list and both viewers, and kept across screen switches: the list stores the
// selected record here and the viewer reads it on entry.
struct playback_ctx_t {
    int source = PLAYBACK_SOURCE_FLASH;
    const char *folder = MEDIA_FLASH_DIR;
    // A cached count of the current source. Code that deletes records must keep it, page_top and
    // selected in step with the store.
    int total = 0;
    // Index of the record in the first cell, or -1 for an empty list. Records are numbered from
    // the oldest, so the newest is total - 1 and a page runs downwards from here.
    int page_top = -1;
    int selected = 0;
    bool full_screen = false;
};

playback_ctx_t &pb()
{
    // Created at the first call and kept until the program ends.
    static playback_ctx_t c;
    return c;
}

lv_color_t rgb565(uint16_t v)
{
    lv_color_t c;
    // The value is written without conversion, so this is right just when LVGL is built for 16-bit
    // colour without swapped bytes.
    c.full = v;
    return c;
}

lv_obj_t *scr_child(uint32_t id)
{
    return lv_obj_get_child_form_id(lv_scr_act(), id);
}

bool screen_is(const layout_t &l)
{
    return cur_layout_get() == &l;
}

int count_of(int source)
{
    // Starts at 0, so the list reads as empty if the call leaves it unwritten.
    int total = 0;
    media_file_count_get(source, &total, nullptr);
    return total;
}

void source_set(int source)
{
    // Source and folder change together, because record_get takes the record from one and builds
    // the path from the other. The count and the indexes still belong to the old source until
    // list_reload runs.
    playback_ctx_t &c = pb();
    c.source = source;
    c.folder = source == PLAYBACK_SOURCE_SD ? MEDIA_SD_DIR : MEDIA_FLASH_DIR;
}

// Reloads the count and starts at the newest page.
void list_reload(void)
{
    playback_ctx_t &c = pb();
    c.total = count_of(c.source);
    // With 14 records the page starts at 13; an empty list gives -1, the mark for no page.
    c.page_top = c.total - 1;
    c.selected = 0;
}

// A record of the current list and the path of its file. The name comes from an index on a
// removable card: it becomes part of a path only when it is one the store could have made.
bool record_get(int n, media_file_t *rec, char *path, size_t size)
{
    // Fails when the store has no such record or its name is refused. On false the path is left
    // unwritten, so callers must not use it.
    playback_ctx_t &c = pb();
    media_file_t *f = media_file_get(c.source, n);
    if (f == nullptr)
        return false;
    *rec = *f;
    // The copied name may fill its field without an end mark, so one is forced before the name is
    // read as a string.
    rec->name[MEDIA_NAME_LEN - 1] = '\0';
    if (!media_name_valid(rec->name, rec->kind)) {
        printf("\e[0;31m[%s:%04u]\tbad media name dropped \n\e[0m", __func__, unsigned(__LINE__));
        return false;
    }
    // The two parts are joined as they are, so the folder text must end with its own separator.
    snprintf(path, size, "%s%s", c.folder, rec->name);
    return true;
}

// A record whose file is there.
bool record_existing(int n, media_file_t *rec, char *path, size_t size)
{
    // The order matters: the path is written just when record_get succeeds, and the file check
    // reads it.
    return record_get(n, rec, path, size) && board_exists(path);
}

const char *source_text(const media_file_t &rec)
{
    return language_string_get(int(rec.source) + ROW_SOURCE_FIRST);
}

// "20YY-MM-DD  hh:mm:ss" from a name "YYMMDD-hhmmss-SR.EXT" (checked by record_get).
void date_from_name(const char *name, char *out, size_t size)
{
    // Takes two characters at offsets 0, 2 and 4 for the date and at 7, 9 and 11 for the time,
    // stepping over the dash at 6. The result is 20 characters long, so a buffer needs at least 21
    // bytes.
    snprintf(out, size, "20%.2s-%.2s-%.2s  %.2s:%.2s:%.2s", name, name + 2, name + 4, name + 7, name + 9, name + 11);
}

void redraw(void)
{
    lv_obj_invalidate(lv_scr_act());
}

void sd_handler_set(bool on)
{
    gui_event_register_sdcard(on ? layout_playback_sdcard_event : nullptr);
}

lv_obj_t *plain_obj(lv_obj_t *parent, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t *o = lv_obj_create(parent, nullptr);
    if (o == nullptr)
        return nullptr;
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_local_bg_opa(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_radius(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_click(o, false);  // badges and bars pass touches to the cell under them
    return o;
}

lv_obj_t *image_obj(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, const void *img)
{
    lv_obj_t *o = plain_obj(parent, w, h);
    if (o != nullptr)
        lv_obj_set_style_local_pattern_image(o, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, img);
    return o;
}

lv_obj_t *label_create(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, const lv_font_t *font, lv_label_align_t align)
{
    lv_obj_t *l = lv_label_create(parent, nullptr);
    if (l == nullptr)
        return nullptr;
    // A new label grows with its text by default, so the mode is changed before the size is set,
    // or the size would not hold.
    lv_label_set_long_mode(l, LV_LABEL_LONG_CROP);
    lv_obj_set_size(l, w, h);
    lv_label_set_align(l, align);
    if (font != nullptr)
        lv_obj_set_style_local_text_font(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_obj_set_style_local_text_color(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, rgb565(COLOUR_WHITE));
    // LVGL gives a new label a placeholder text, which would show until the first real one is set.
    lv_label_set_text(l, "");
    return l;
}

void dialog_open(int id, int row, setting_click_cb_t cancel, setting_click_cb_t confirm)
{
    // A second press on delete finds the open dialog by its id and adds no other one.
    if (lv_obj_get_child_form_id(lv_scr_act(), (uint32_t)id) != nullptr)
        return;
    lv_obj_t *box = setting_msgdialog_create(id);
    setting_msgdialog_msg_create(box, language_string_get(row));
    setting_msgdialog_yes_no_create(box, cancel, confirm);
}

// ---- playback screen --------------------------------------------------------------------------

lv_obj_t *cell_get(int i)
{
    return scr_child(uint32_t(PLAYBACK_OBJ_CELL_FIRST + i));
}

// Declared ahead because the action table needs it, while its body uses the page state and the
// viewers further down.
void cell_clicked(lv_obj_t *obj, int, uint32_t);
const layout_btn_cb_t cell_action = {nullptr, cell_clicked, nullptr};

// Builds one empty cell with its badges and caption. The parts get ids because cell_show looks
// them up again on each page turn instead of building new ones.
void cell_create(lv_obj_t *scr, int i)
{
    lv_obj_t *cell = plain_obj(scr, CELL_W, CELL_H);
    if (cell == nullptr)
        return;
    lv_obj_set_pos(cell, CELL_POS[i].x, CELL_POS[i].y);
    // Stays hidden until cell_show has filled it, so an unused cell shows no empty badges.
    lv_obj_set_hidden(cell, true);
    lv_obj_set_id(cell, uint32_t(PLAYBACK_OBJ_CELL_FIRST + i));
    layout_obj_action_set(cell, &cell_action);

    lv_obj_t *dot = plain_obj(cell, 20, 20);
    // A radius of half the side turns the 20 px square into a dot; the play badge below does the
    // same with 50 of 100.
    lv_obj_set_style_local_radius(dot, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 10);
    lv_obj_set_style_local_bg_opa(dot, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(dot, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, rgb565(COLOUR_NEW_DOT));
    lv_obj_align(dot, cell, LV_ALIGN_IN_TOP_RIGHT, -4, 4);
    lv_obj_set_id(dot, PLAYBACK_CELL_NEW_DOT);

    lv_obj_t *alarm = image_obj(cell, 48, 48, &rom_img_alarm_badge);
    lv_obj_align(alarm, cell, LV_ALIGN_IN_TOP_LEFT, 4, 4);
    lv_obj_set_id(alarm, PLAYBACK_CELL_ALARM_BADGE);

    lv_obj_t *play = image_obj(cell, 100, 100, &rom_img_play);
    lv_obj_set_style_local_radius(play, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 50);
    lv_obj_set_style_local_bg_opa(play, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, OPA_BADGE);
    lv_obj_set_style_local_bg_color(play, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, rgb565(COLOUR_WHITE));
    lv_obj_align(play, cell, LV_ALIGN_CENTER, 0, -20);
    lv_obj_set_id(play, PLAYBACK_CELL_PLAY_BADGE);

    lv_obj_t *bar = plain_obj(cell, CELL_W, 50);
    lv_obj_set_style_local_bg_opa(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, OPA_BADGE);
    lv_obj_set_style_local_bg_color(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, rgb565(COLOUR_BLACK));
    lv_obj_align(bar, cell, LV_ALIGN_IN_BOTTOM_MID, 0, 0);
    lv_obj_set_id(bar, PLAYBACK_CELL_CAPTION_BAR);
    lv_obj_t *kind = image_obj(bar, 40, 40, &rom_img_kind_photo);
    // The icon holds both pictures, and cell_show selects the video one through the checked state.
    lv_obj_set_style_local_pattern_image(kind, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, &rom_img_kind_video);
    lv_obj_align(kind, bar, LV_ALIGN_IN_LEFT_MID, 0, 0);
    lv_obj_set_id(kind, PLAYBACK_CELL_KIND_ICON);
    lv_obj_t *caption = label_create(bar, 325, 40, nullptr, LV_LABEL_ALIGN_CENTER);
    // A caption wider than its label scrolls round instead of being cropped. The size is then set
    // again for the new mode.
    lv_label_set_long_mode(caption, LV_LABEL_LONG_SROLL_CIRC);
    lv_obj_set_size(caption, 325, 40);
    // Icon, gap and caption take 40 + 15 + 325 = 380 px of the 422 px bar.
    lv_obj_align(caption, kind, LV_ALIGN_OUT_RIGHT_MID, 15, 0);
    lv_obj_set_id(caption, PLAYBACK_CELL_CAPTION);
}

void cell_show(lv_obj_t *cell, const media_file_t &rec, const char *path)
{
    // The picture is not an LVGL image: it is loaded at the cell's absolute screen position and
    // shows through the transparent cell. The cell must therefore be placed before this call.
    thumb_media_load(cell->coords.x1, cell->coords.y1, CELL_W, CELL_H, path);
    bool clip = rec.kind == MEDIA_KIND_SD_VIDEO;
    lv_obj_set_hidden(lv_obj_get_child_form_id(cell, PLAYBACK_CELL_NEW_DOT), rec.unviewed == 0);
    lv_obj_set_hidden(lv_obj_get_child_form_id(cell, PLAYBACK_CELL_ALARM_BADGE), rec.reason != REASON_ALARM);
    lv_obj_set_hidden(lv_obj_get_child_form_id(cell, PLAYBACK_CELL_PLAY_BADGE), !clip);
    lv_obj_t *bar = lv_obj_get_child_form_id(cell, PLAYBACK_CELL_CAPTION_BAR);
    lv_obj_t *kind = lv_obj_get_child_form_id(bar, PLAYBACK_CELL_KIND_ICON);
    if (clip)
        lv_obj_add_state(kind, LV_STATE_CHECKED);
    else
        lv_obj_clear_state(kind, LV_STATE_CHECKED);
    lv_label_set_text_fmt(lv_obj_get_child_form_id(bar, PLAYBACK_CELL_CAPTION), "%s    %s", rec.name,
                          source_text(rec));
    // Shown last, once the badges and the caption belong to this record.
    lv_obj_set_hidden(cell, false);
}

void page_label_update(void)
{
    playback_ctx_t &c = pb();
    lv_obj_t *label = scr_child(PLAYBACK_OBJ_PAGE_LABEL);
    if (label == nullptr)
        return;
    // With 14 records the pages start at 13, 7 and 1, which gives (14 - 13) / 6 + 1 = 1, then 2
    // and 3. The page count is 13 / 6 + 1 = 3, and an empty list shows 1 of 1.
    int page = c.total > 0 ? (c.total - c.page_top) / PLAYBACK_PAGE_CELLS + 1 : 1;
    int pages = c.total > 0 ? (c.total - 1) / PLAYBACK_PAGE_CELLS + 1 : 1;
    lv_label_set_text_fmt(label, "%s [%04d/%04d]", language_string_get(ROW_PLAYBACK), page, pages);
}

void home_task(lv_task_t *task)
{
    // Deleted before the switch, since the switch tears down the screen this task belongs to.
    lv_task_del(task);
    layout_switch(&layout_home);
}

// Draws the page; records whose files are gone are dropped as they are met. False when that
// emptied the list: the home screen follows from a task, since the screen may be half built.
bool page_fill(void)
{
    playback_ctx_t &c = pb();
    // The old page's pictures go first, so a cell that stays empty does not keep one.
    thumb_media_clear();
    for (int i = 0; i < PLAYBACK_PAGE_CELLS; i++) {
        lv_obj_t *cell = cell_get(i);
        if (cell == nullptr)
            continue;
        // Repeats for the same cell until it has a record with a file or the list runs out for it.
        for (;;) {
            int n = c.page_top - i;
            // Fewer records are left than cells, as on the last page, so this cell is hidden.
            if (n < 0) {
                lv_obj_set_hidden(cell, true);
                break;
            }
            media_file_t rec{};
            char path[MEDIA_PATH_LEN];
            if (record_existing(n, &rec, path, sizeof path)) {
                cell_show(cell, rec, path);
                break;
            }
            // Newer records move down by one, so page_top drops with the total and the cells
            // already drawn still match. With page_top 13 and record 11 gone at cell 2, page_top
            // becomes 12 and the cell tries 10, the next older one.
            media_file_delete(c.source, n);
            c.total--;
            c.page_top--;
            if (c.total <= 0) {
                c.total = 0;
                c.page_top = -1;
                // The task is made due at once, so the switch comes on the next run of LVGL's task
                // handler.
                lv_task_t *home = lv_task_create_layout(home_task, 0, LV_TASK_PRIO_HIGH, nullptr);
                if (home != nullptr)
                    lv_task_ready(home);
                return false;
            }
            if (c.page_top < 0) {
                // The page ran out: its records went; start again at the newest page.
                c.page_top = c.total - 1;
                // Each new start follows a deleted record, so the recursion ends at the latest
                // when the list is empty.
                return page_fill();
            }
        }
    }
    page_label_update();
    return true;
}

void page_arrow_right_up(lv_obj_t *obj, int, uint32_t)
{
    playback_ctx_t &c = pb();
    lv_obj_move_foreground(obj);
    // Moves to older records and wraps to the newest page. With 14 records page_top goes 13, 7, 1,
    // then -5, which becomes 13.
    c.page_top -= PLAYBACK_PAGE_CELLS;
    if (c.page_top < 0)
        c.page_top = c.total - 1;
    page_fill();
}

void page_arrow_left_up(lv_obj_t *obj, int, uint32_t)
{
    playback_ctx_t &c = pb();
    lv_obj_move_foreground(obj);
    c.page_top += PLAYBACK_PAGE_CELLS;
    // Past the newest page it wraps to the oldest one, which holds the remainder. With 14 records
    // the remainder is 2, so page_top is 1; with 12 it is 0, so the page is full and page_top is
    // 5.
    if (c.page_top >= c.total) {
        int rest = c.total % PLAYBACK_PAGE_CELLS;
        c.page_top = rest == 0 ? PLAYBACK_PAGE_CELLS - 1 : rest - 1;
    }
    page_fill();
}

void cell_clicked(lv_obj_t *obj, int, uint32_t)
{
    playback_ctx_t &c = pb();
    // The cell number comes from the object's id, so one handler serves the six cells.
    int i = int(obj->obj_id) - PLAYBACK_OBJ_CELL_FIRST;
    int n = c.page_top - i;
    if (n < 0 || n >= c.total)
        return;
    media_file_t *f = media_file_get(c.source, n);
    if (f == nullptr)
        return;
    // Set before the switch, because the viewer reads the selected record while it is entered.
    c.selected = n;
    layout_switch(f->kind == MEDIA_KIND_SD_VIDEO ? &layout_video : &layout_photo);
}

void delete_all_cancel(lv_obj_t *, int, uint32_t)
{
    setting_msgdialog_delete(PLAYBACK_OBJ_DELETE_ALL_DIALOG);
}

void delete_all_confirm(lv_obj_t *, int, uint32_t)
{
    // The kind follows the source on show: clips for the card, photos for the flash. The other
    // source is left alone.
    if (pb().source == PLAYBACK_SOURCE_SD) {
        media_file_clear(MEDIA_KIND_SD_VIDEO, 1);
        printf("====================>>>>>>>>>>delete_all_video\n");
    } else {
        media_file_clear(MEDIA_KIND_FLASH_PHOTO, 1);
        printf("====================>>>>>>>>>>delete_all_photo\n");
    }
    // Stopped here because leaving this screen for itself does not stop it, see
    // layout_playback_quit.
    thumb_media_stop();
    // Picks the source again, so with a card mounted the card's list follows even after the flash
    // photos were cleared.
    layout_playback_parm_init();
    layout_switch(&layout_playback);
}

void delete_all_up(lv_obj_t *, int, uint32_t)
{
    dialog_open(PLAYBACK_OBJ_DELETE_ALL_DIALOG, ROW_DELETE_ALL, delete_all_cancel, delete_all_confirm);
}

const layout_btn_cb_t page_right_action = {nullptr, page_arrow_right_up, nullptr};
const layout_btn_cb_t page_left_action = {nullptr, page_arrow_left_up, nullptr};
const layout_btn_cb_t delete_all_action = {nullptr, delete_all_up, nullptr};
const layout_btn_cb_t swap_action = {nullptr, playback_swap_btn_up, nullptr};

lv_obj_t *icon_btn(lv_obj_t *parent, lv_coord_t w, lv_coord_t h, const void *img, const layout_btn_cb_t *action)
{
    lv_obj_t *b = image_obj(parent, w, h, img);
    if (b != nullptr)
        layout_obj_action_set(b, action);
    return b;
}

// The two arrows at the screen's sides, 50 px below the middle.
void arrow_pair_create(lv_obj_t *scr, const layout_btn_cb_t *left_action, uint32_t left_id,
                       const layout_btn_cb_t *right_action, uint32_t right_id, lv_obj_t **left, lv_obj_t **right)
{
    *left = icon_btn(scr, 78, 130, &rom_img_page_left, left_action);
    lv_obj_align(*left, scr, LV_ALIGN_IN_LEFT_MID, 0, 50);
    lv_obj_set_id(*left, left_id);
    *right = icon_btn(scr, 78, 130, &rom_img_page_right, right_action);
    lv_obj_align(*right, scr, LV_ALIGN_IN_RIGHT_MID, 0, 50);
    lv_obj_set_id(*right, right_id);
}

// ---- viewers ------------------------------------------------------------------------------------

void viewer_title_date_set(const media_file_t &rec)
{
    playback_ctx_t &c = pb();
    lv_obj_t *bar = scr_child(VIEWER_OBJ_TOP_BAR);
    lv_obj_t *title = bar != nullptr ? lv_obj_get_child_form_id(bar, VIEWER_OBJ_TITLE) : nullptr;
    // The number counts from the oldest record: index 0 shows as 1, and the newest one shows the
    // total.
    if (title != nullptr)
        lv_label_set_text_fmt(title, "%s[%05d/%05d]", source_text(rec), c.selected + 1, c.total);
    lv_obj_t *date = scr_child(VIEWER_OBJ_DATE);
    if (date != nullptr) {
        char text[32];
        date_from_name(rec.name, text, sizeof text);
        lv_label_set_text(date, text);
    }
}

void viewer_mark_viewed(const media_file_t &rec)
{
    // The store is called just for records still marked unviewed, so looking at one again changes
    // nothing.
    if (rec.unviewed)
        media_file_viewed_set(pb().source, pb().selected);
}

void photo_show(void)
{
    media_file_t rec{};
    char path[MEDIA_PATH_LEN];
    // Without a usable record the viewer is left as it is; a missing file is not checked for here.
    if (!record_get(pb().selected, &rec, path, sizeof path))
        return;
    thumb_media_load(0, 0, SCREEN_W, SCREEN_H, path);
    viewer_mark_viewed(rec);
    viewer_title_date_set(rec);
    redraw();
}

// Opens the selected clip from its start. It serves entering the player, stepping to another clip
// and pressing play after a clip has ended.
void clip_setup(void)
{
    media_file_t rec{};
    char path[MEDIA_PATH_LEN];
    // Cleared before the record is read, so no earlier photo stays on the screen even if the read
    // fails.
    thumb_media_clear();
    if (!record_get(pb().selected, &rec, path, sizeof path))
        return;
    viewer_title_date_set(rec);
    video_play_open(path);
    viewer_mark_viewed(rec);
}

// Drops the selected record with its file; false when the list is empty and home is shown.
bool record_drop(void)
{
    playback_ctx_t &c = pb();
    // The path is not needed here: the store is given the source and the index. A clip being
    // played must be closed by the caller first.
    media_file_delete(c.source, c.selected);
    int count = count_of(c.source);
    if (count <= 0) {
        c.total = 0;
        c.page_top = -1;
        layout_switch(&layout_home);
        return false;
    }
    c.total = count;
    // After the newest record went, the new newest one is selected. In other cases the index stays
    // and now names the next newer record.
    if (c.selected >= c.total)
        c.selected = c.total - 1;
    // The page start moves down with the records. At 0 it cannot, so the oldest page is shown
    // again: of 7 records with page_top 0, deleting one leaves 6 and page_top becomes 5.
    if (c.page_top > 0)
        c.page_top--;
    else
        c.page_top = count <= 5 ? count - 1 : 5;
    return true;
}

// Shows the selected item in the fitting viewer: in place when that viewer is shown.
void viewer_show_selected(void)
{
    media_file_t *f = media_file_get(pb().source, pb().selected);
    if (f == nullptr)
        return;
    bool clip = f->kind == MEDIA_KIND_SD_VIDEO;
    // The same viewer is reused without a screen switch. A delete dialog left open would then stay
    // on top, so it is removed first.
    if (clip && screen_is(layout_video)) {
        setting_msgdialog_delete(VIDEO_OBJ_DELETE_DIALOG);
        clip_setup();
    } else if (!clip && screen_is(layout_photo)) {
        setting_msgdialog_delete(PHOTO_OBJ_DELETE_DIALOG);
        photo_show();
    } else {
        // The record is of the other kind, so the other viewer is entered and loads the selected
        // record itself.
        layout_switch(clip ? &layout_video : &layout_photo);
    }
}

// Steps to the neighbouring item (+1 newer, -1 older), dropping records whose files are gone.
void viewer_step(int step)
{
    playback_ctx_t &c = pb();
    // The clip is closed before the search, which may delete records and their files on the way.
    if (screen_is(layout_video))
        video_play_close();
    for (;;) {
        if (c.total <= 0)
            return;
        c.selected += step;
        // The list is a ring: with 14 records a step up from 13 goes to 0, and a step down from 0
        // goes to 13.
        if (c.selected >= c.total)
            c.selected = 0;
        if (c.selected < 0)
            c.selected = c.total - 1;
        media_file_t rec{};
        char path[MEDIA_PATH_LEN];
        if (record_existing(c.selected, &rec, path, sizeof path))
            break;
        // Kept because record_drop may change the selection. If record 5 is gone on a step up, the
        // old 6 becomes 5, so the selection is put to 4 and the next turn tries 5. On a step down
        // it stays 5 and the next turn tries 4.
        int gone = c.selected;
        // On false the list is empty and the switch home is already under way, so nothing more may
        // be shown.
        if (!record_drop())
            return;
        // The records above the dropped one moved down by one: the next newer one took its place.
        c.selected = step > 0 ? gone - 1 : gone;
    }
    viewer_show_selected();
}

// Left goes to newer items and right to older ones, the same directions as the page arrows of the
// list.
void viewer_left_up(lv_obj_t *, int, uint32_t)
{
    viewer_step(+1);
}

void viewer_right_up(lv_obj_t *, int, uint32_t)
{
    viewer_step(-1);
}

void viewer_back_up(lv_obj_t *, int, uint32_t)
{
    layout_switch(&layout_playback);
}

void viewer_delete_cancel(lv_obj_t *, int, uint32_t)
{
    // Both viewers share this handler, and the screen on show tells which dialog is open.
    setting_msgdialog_delete(screen_is(layout_video) ? VIDEO_OBJ_DELETE_DIALOG : PHOTO_OBJ_DELETE_DIALOG);
}

void viewer_delete_confirm(lv_obj_t *, int, uint32_t)
{
    // The player must let go of the file before the store deletes it.
    if (screen_is(layout_video))
        video_play_close();
    if (!record_drop())
        return;
    // The record that took over the index may be of the other kind, so this can also change the
    // viewer.
    viewer_show_selected();
}

void video_delete_btn_up(lv_obj_t *, int, uint32_t)
{
    // The clip is held while the question is open. Cancelling just closes the dialog, so playback
    // goes on after a press of the play button.
    if (video_play_state_get() == VIDEO_PLAY_PLAYING)
        video_play_pause();
    dialog_open(VIDEO_OBJ_DELETE_DIALOG, ROW_DELETE_VIDEO, viewer_delete_cancel, viewer_delete_confirm);
}

const layout_btn_cb_t viewer_left_action = {nullptr, viewer_left_up, nullptr};
const layout_btn_cb_t viewer_right_action = {nullptr, viewer_right_up, nullptr};
const layout_btn_cb_t viewer_back_action = {nullptr, viewer_back_up, nullptr};
const layout_btn_cb_t photo_delete_action = {nullptr, layout_photo_delete_btn_up, nullptr};
const layout_btn_cb_t video_delete_action = {nullptr, video_delete_btn_up, nullptr};
const layout_btn_cb_t full_screen_action = {nullptr, layout_video_screen_full_obj_up, nullptr};
const layout_btn_cb_t play_action = {nullptr, layout_video_play_btn_up, nullptr};

// Top bar with back, title and delete; both item arrows; the date label.
void viewer_frame_create(lv_opa_t bar_opa, const layout_btn_cb_t *delete_action, lv_coord_t date_w, lv_coord_t date_h,
                         lv_coord_t date_y)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *bar = plain_obj(scr, SCREEN_W, TOP_BAR_H);
    if (bar != nullptr) {
        lv_obj_set_pos(bar, 0, 0);
        lv_obj_set_style_local_bg_color(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, rgb565(COLOUR_TOP_BAR));
        lv_obj_set_style_local_bg_opa(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, bar_opa);
        lv_obj_set_id(bar, VIEWER_OBJ_TOP_BAR);
        lv_obj_t *back = icon_btn(bar, 50, 50, &rom_img_back, &viewer_back_action);
        if (back == nullptr) {
            printf("create cancel btn failed ");
        } else {
            lv_obj_align(back, bar, LV_ALIGN_IN_TOP_RIGHT, -12, 32);
            // Enlarges the touch area around the 50 px icon to 118 px wide and 88 px high without
            // changing its look.
            lv_obj_set_ext_click_area(back, 34, 34, 16, 22);
            lv_obj_set_id(back, VIEWER_OBJ_BACK);
        }
        lv_obj_t *title = label_create(bar, TITLE_W, TITLE_H, lv_ft_font_35, LV_LABEL_ALIGN_CENTER);
        lv_obj_align(title, bar, LV_ALIGN_CENTER, 0, 0);
        lv_obj_set_id(title, VIEWER_OBJ_TITLE);
        lv_obj_t *del = icon_btn(bar, 58, 58, &rom_img_delete, delete_action);
        lv_obj_set_pos(del, 34, 33);
        lv_obj_set_id(del, VIEWER_OBJ_DELETE);
    }
    lv_obj_t *left, *right;
    arrow_pair_create(scr, &viewer_left_action, VIEWER_OBJ_ARROW_LEFT, &viewer_right_action, VIEWER_OBJ_ARROW_RIGHT,
                      &left, &right);
    // The date hangs on the screen and not on the bar, so it stays visible when the player hides
    // its controls.
    lv_obj_t *date = label_create(scr, date_w, date_h, lv_ft_font_28, LV_LABEL_ALIGN_LEFT);
    lv_obj_align(date, scr, LV_ALIGN_IN_BOTTOM_LEFT, 24, date_y);
    lv_obj_set_id(date, VIEWER_OBJ_DATE);
}

// The video player's controls: top bar, play button and both arrows.
void video_controls_hidden_set(bool hidden)
{
    // The progress bar, the time and the date are not in this list and stay on the screen during
    // playback.
    for (uint32_t id : {uint32_t(VIEWER_OBJ_TOP_BAR), uint32_t(VIDEO_OBJ_PLAY), uint32_t(VIEWER_OBJ_ARROW_LEFT),
                        uint32_t(VIEWER_OBJ_ARROW_RIGHT)}) {
        lv_obj_t *o = scr_child(id);
        if (o != nullptr)
            lv_obj_set_hidden(o, hidden);
    }
}

// Back to the look of a stopped clip. The play button loses its checked state, which
// layout_play_state_task uses as its memory of what is shown.
void video_controls_restore(lv_obj_t *play)
{
    printf("\e[0m[%s:%04u]\tplay set def \n\e[0m", __func__, unsigned(__LINE__));
    lv_obj_clear_state(play, LV_STATE_CHECKED);
    standby_timer_restart(1);
    video_controls_hidden_set(false);
}

}  // namespace

// ---- public -------------------------------------------------------------------------------------

const layout_t layout_playback = {layout_playback_enter, layout_playback_quit};
const layout_t layout_photo = {layout_photo_enter, layout_photo_quit};
const layout_t layout_video = {layout_video_enter, layout_video_quit};

playback_state_t layout_playback_state_get(void)
{
    // Hands out a copy, so callers cannot change the list's state through it.
    const playback_ctx_t &c = pb();
    return {c.source, c.total, c.page_top, c.selected};
}

// Must run before the playback screen is entered for a fresh list, since layout_playback_enter
// uses the stored count and page without reloading them.
void layout_playback_parm_init(void)
{
    if (sdcard_mounted()) {
        printf("\e[0m[%s:%04u]\tload sdcard file \n\e[0m", __func__, unsigned(__LINE__));
        source_set(PLAYBACK_SOURCE_SD);
    } else {
        printf("\e[0m[%s:%04u]\tload flash file \n\e[0m", __func__, unsigned(__LINE__));
        source_set(PLAYBACK_SOURCE_FLASH);
    }
    list_reload();
}

int layout_playback_sdcard_event(void)
{
    if (sdcard_mounted())
        printf("\e[0m[%s:%04u]\tsdcard insert \n\e[0m", __func__, unsigned(__LINE__));
    else
        printf("\e[0;31m[%s:%04u]\tsdcard disconnect! \n\e[0m", __func__, unsigned(__LINE__));
    // Insertion and removal take the same path: the source may have changed, so the old indexes
    // are dropped and the list starts again at the newest page. An open viewer is left as well.
    layout_playback_parm_init();
    layout_switch(&layout_playback);
    return 1;
}

void layout_video_press_tone(lv_obj_t *, int)
{
    ringplay_keytone(nullptr, nullptr);
}

void layout_playback_enter(void)
{
    playback_ctx_t &c = pb();
    printf("\e[0m[%s:%04u]\tenter type:%s \n\e[0m", __func__, unsigned(__LINE__),
           c.source == PLAYBACK_SOURCE_SD ? "VIDEO" : "FLASH PHOTO");
    // Registered before the early return below, so a card put in while the list is empty still
    // reloads the screen.
    sd_handler_set(true);
    gui_layer_fill_rect(0, 0, 0, SCREEN_W, SCREEN_H);
    thumb_media_clear();
    lv_obj_t *scr = lv_scr_act();
    setting_cancel_btn_create(nullptr);
    lv_obj_t *label = label_create(scr, TITLE_W, TITLE_H, lv_ft_font_35, LV_LABEL_ALIGN_CENTER);
    lv_obj_align(label, scr, LV_ALIGN_IN_TOP_MID, 0, 20);
    lv_obj_set_id(label, PLAYBACK_OBJ_PAGE_LABEL);
    lv_obj_t *del = icon_btn(scr, 65, 56, &rom_img_delete_all, &delete_all_action);
    lv_obj_set_pos(del, 30, 20);
    lv_obj_set_id(del, PLAYBACK_OBJ_DELETE_ALL);
    lv_obj_t *swap = icon_btn(scr, 65, 56, &rom_img_source_swap, &swap_action);
    lv_obj_set_pos(swap, 110, 20);
    lv_obj_set_id(swap, PLAYBACK_OBJ_SWAP);
    page_label_update();
    // An empty list gets no cells and no page arrows, but the swap and delete buttons above are
    // there.
    if (c.total <= 0)
        return;
    thumb_media_start();
    for (int i = 0; i < PLAYBACK_PAGE_CELLS; i++)
        cell_create(scr, i);
    // Created after the cells, because later LVGL siblings lie on top and the arrows overlap the
    // outer cells.
    lv_obj_t *left, *right;
    arrow_pair_create(scr, &page_left_action, PLAYBACK_OBJ_PAGE_LEFT, &page_right_action, PLAYBACK_OBJ_PAGE_RIGHT, &left,
                      &right);
    // On false the list has run empty and the switch home is waiting in a task.
    if (!page_fill())
        return;
    // Decided after page_fill, since dropped records may have brought the list down to one page of
    // 6 or fewer.
    bool one_page = c.total < PLAYBACK_PAGE_CELLS + 1;
    lv_obj_set_hidden(left, one_page);
    lv_obj_set_hidden(right, one_page);
}

void layout_playback_quit(void)
{
    // The current layout is already the next one when quit runs. The thumbnail service keeps going
    // for the two viewers and for a reload of this screen, and stops for others.
    if (!screen_is(layout_photo) && !screen_is(layout_video) && !screen_is(layout_playback))
        thumb_media_stop();
    sd_handler_set(false);
}

void playback_swap_btn_up(lv_obj_t *, int, uint32_t)
{
    playback_ctx_t &c = pb();
    printf("\e[0m[%s:%04u]\tclick \n\e[0m", __func__, unsigned(__LINE__));
    // The flash can be chosen from the card at any time; the other way needs a mounted card.
    if (c.source == PLAYBACK_SOURCE_SD) {
        printf("\e[0m[%s:%04u]\tswap to flash \n\e[0m", __func__, unsigned(__LINE__));
        source_set(PLAYBACK_SOURCE_FLASH);
    } else if (sdcard_mounted()) {
        printf("\e[0m[%s:%04u]\tswap to sdcard \n\e[0m", __func__, unsigned(__LINE__));
        source_set(PLAYBACK_SOURCE_SD);
    } else {
        printf("\e[0m[%s:%04u]\tsdcard is not insert \n\e[0m", __func__, unsigned(__LINE__));
        // Returns before anything is stopped, so the list on show stays as it was.
        return;
    }
    // The old source's pictures must not go on loading, and leaving this screen for itself would
    // not stop them.
    thumb_media_stop();
    list_reload();
    layout_switch(&layout_playback);
}

void layout_photo_enter(void)
{
    sd_handler_set(true);
    // The frame comes first, because photo_show fills its title and date and finds them by id.
    viewer_frame_create(OPA_TOP_BAR_PHOTO, &photo_delete_action, 316, 41, -34);
    photo_show();
}

void layout_photo_quit(void)
{
    // By now the current layout is the screen being entered, so this redraws the list and not the
    // photo.
    if (screen_is(layout_playback))
        redraw();
    // Kept running just on the way to the player; the list starts it again when it is entered.
    if (!screen_is(layout_video))
        thumb_media_stop();
    sd_handler_set(false);
    gui_layer_fill_rect(0, 0, 0, SCREEN_W, SCREEN_H);
}

void layout_photo_delete_btn_up(lv_obj_t *, int, uint32_t)
{
    printf("\e[0m[%s:%04u]\tclick\n\e[0m", __func__, unsigned(__LINE__));
    dialog_open(PHOTO_OBJ_DELETE_DIALOG, ROW_DELETE_PHOTO, viewer_delete_cancel, viewer_delete_confirm);
}

void layout_video_enter(void)
{
    playback_ctx_t &c = pb();
    lv_obj_t *scr = lv_scr_act();
    // The screen is drawn in the colour the composition keys out, so the clip shows wherever no
    // control lies over it (a transparent screen would show the display's white background).
    lv_obj_set_style_local_bg_color(scr, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, rgb565(COLOUR_BLACK));
    lv_obj_set_style_local_bg_opa(scr, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    sd_handler_set(true);
    gui_layer_region_set(VIDEO_REGIONS, int(sizeof VIDEO_REGIONS / sizeof VIDEO_REGIONS[0]));
    gui_layer_fill_rect(0, 0, 0, SCREEN_W, SCREEN_H);
    // Each entry starts with the controls shown.
    c.full_screen = false;
    // Created before the controls, so it lies under them and gets the touches they do not take.
    lv_obj_t *full = plain_obj(scr, SCREEN_W, SCREEN_H);
    if (full != nullptr) {
        lv_obj_set_pos(full, 0, 0);
        lv_obj_set_id(full, VIDEO_OBJ_FULL_SCREEN);
        layout_obj_action_set(full, &full_screen_action);
    }
    viewer_frame_create(LV_OPA_COVER, &video_delete_action, 300, 40, -38);

    lv_obj_t *play = image_obj(scr, 180, 180, &rom_img_play);
    if (play != nullptr) {
        // The pause picture belongs to the checked state, which layout_play_state_task sets while
        // the clip plays.
        lv_obj_set_style_local_pattern_image(play, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, &rom_img_pause);
        lv_obj_set_style_local_radius(play, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 90);
        lv_obj_set_style_local_bg_opa(play, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, OPA_BADGE);
        lv_obj_set_style_local_bg_color(play, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, rgb565(COLOUR_WHITE));
        lv_obj_align(play, scr, LV_ALIGN_CENTER, 0, 0);
        lv_obj_set_id(play, VIDEO_OBJ_PLAY);
        layout_obj_action_set(play, &play_action);
    }
    lv_obj_t *bar = lv_bar_create(scr, nullptr);
    if (bar != nullptr) {
        lv_obj_set_size(bar, SCREEN_W, 22);
        lv_obj_align(bar, scr, LV_ALIGN_IN_BOTTOM_MID, 0, -10);
        // A percentage, matching the value layout_play_state_task computes.
        lv_bar_set_range(bar, 0, 100);
        lv_bar_set_value(bar, 0, LV_ANIM_OFF);
        lv_obj_set_style_local_bg_color(bar, LV_BAR_PART_BG, LV_STATE_DEFAULT, rgb565(COLOUR_PROGRESS_BG));
        lv_obj_set_style_local_bg_opa(bar, LV_BAR_PART_BG, LV_STATE_DEFAULT, OPA_PROGRESS_BG);
        lv_obj_set_style_local_bg_color(bar, LV_BAR_PART_INDIC, LV_STATE_DEFAULT, rgb565(COLOUR_WHITE));
        lv_obj_set_id(bar, VIDEO_OBJ_PROGRESS);
    }
    lv_obj_t *time = label_create(scr, 104, 41, lv_ft_font_28, LV_LABEL_ALIGN_RIGHT);
    if (time != nullptr) {
        lv_obj_align(time, scr, LV_ALIGN_IN_BOTTOM_RIGHT, -16, -38);
        lv_label_set_text_fmt(time, "%02d/%0d", 0, 0);
        lv_obj_set_id(time, VIDEO_OBJ_TIME);
    }
    // Called once the title and date labels exist, since it fills them through their ids.
    clip_setup();
    lv_task_create_layout(layout_play_state_task, STATE_TASK_MS, LV_TASK_PRIO_MID, nullptr);
    // Replaces the usual press tone while this screen is shown; layout_video_quit puts the default
    // back.
    layout_press_hook_set(layout_video_press_tone);
}

void layout_video_quit(void)
{
    layout_press_hook_set(layout_press_tone_default);
    // Closed before the screen goes, whether the clip is playing, paused or already ended.
    video_play_close();
    if (screen_is(layout_playback))
        redraw();
    // Kept running just when a photo is entered next.
    if (!screen_is(layout_photo))
        thumb_media_stop();
    // Playing switches standby off, so the timer is started again in case the screen is left in
    // the middle of a clip.
    standby_timer_restart(1);
    sd_handler_set(false);
    // The key colour was set on the screen object itself and would otherwise carry over to the
    // next layout.
    lv_obj_remove_style_local_prop(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STYLE_BG_OPA);
    lv_obj_remove_style_local_prop(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STYLE_BG_COLOR);
    gui_layer_fill_rect(0, 0, 0, SCREEN_W, SCREEN_H);
}

void layout_video_play_btn_up(lv_obj_t *, int, uint32_t)
{
    printf("\e[0m[%s:%04u]\tclick\n\e[0m", __func__, unsigned(__LINE__));
    // An idle player has no clip to act on, so the selected one is opened again from its start.
    if (video_play_state_get() != VIDEO_PLAY_IDLE)
        video_play_pause();
    else
        clip_setup();
}

void layout_video_screen_full_obj_up(lv_obj_t *, int, uint32_t)
{
    printf("\e[0m[%s:%04u]\tclick\n\e[0m", __func__, unsigned(__LINE__));
    lv_obj_t *play = scr_child(VIDEO_OBJ_PLAY);
    // The play button stands for the whole group: if it is visible the controls are hidden, else
    // they are shown.
    video_controls_hidden_set(play != nullptr && !lv_obj_get_hidden(play));
    pb().full_screen = !pb().full_screen;
    redraw();
}

void layout_play_state_task(lv_task_t *task)
{
    lv_obj_t *play = scr_child(VIDEO_OBJ_PLAY);
    // Without the play button there is nothing to update, so the task ends itself.
    if (play == nullptr) {
        lv_task_del(task);
        return;
    }
    uint32_t position = 0, duration = 0;
    video_play_progress_get(&position, &duration);
    int state = video_play_state_get();
    // The checked state remembers what the screen shows. The controls change just when it differs
    // from the player, so a tap that brings them back during playback is not undone 100 ms later.
    bool on = (lv_obj_get_state(play, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED) != 0;
    // Until the position reaches 100 ms the clip is treated as not started, so the controls stay
    // up while it opens.
    if (state != VIDEO_PLAY_IDLE && position >= PLAYING_SHOWN_MS) {
        if (on && state != VIDEO_PLAY_PLAYING) {
            video_controls_restore(play);
        } else if (state == VIDEO_PLAY_PLAYING && !on) {
            printf("\e[0m[%s:%04u]\tvideo playing...\n\e[0m", __func__, unsigned(__LINE__));
            lv_obj_add_state(play, LV_STATE_CHECKED);
            // Standby is held off while a clip plays, as nobody needs to touch the screen then;
            // video_controls_restore starts the timer again.
            standby_disable();
            video_controls_hidden_set(true);
        }
    } else if (on) {
        video_controls_restore(play);
    }
    lv_obj_t *bar = scr_child(VIDEO_OBJ_PROGRESS);
    // A position of 15000 in 60000 gives 25. The product is taken in 64 bits, since 32 would
    // overflow after about 11.9 hours, and an unknown duration of 0 shows an empty bar instead of
    // dividing by it.
    if (bar != nullptr)
        lv_bar_set_value(bar, duration > 0 ? int16_t(uint64_t(position) * 100 / duration) : 0, LV_ANIM_OFF);
    lv_obj_t *time = scr_child(VIDEO_OBJ_TIME);
    // Milliseconds are cut to whole seconds, so 59999 shows as 59.
    if (time != nullptr)
        lv_label_set_text_fmt(time, "%02d/%02d", int(position / 1000), int(duration / 1000));
}
