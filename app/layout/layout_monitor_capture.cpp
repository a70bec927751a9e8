// The monitor screen's capture and picture panel: Photo and Record with the REC/photo label,
// the door-call photo for the cloud, the automatic capture of a door call, the SD-card event,
// and the panel of ring and talk volumes and the picture values of the shown input.
#include <cstdint>
#include <cstdio>

#include "board_io.h"
#include "display.h"
#include "language.h"
#include "layout_default.h"
#include "layout_monitor.h"
#include "layout_monitor_ctx.h"
#include "lv_freetype.h"
#include "lvgl.h"
#include "media_codec.h"
#include "media_store.h"
#include "rom_res.h"
#include "tp9950.h"
#include "user_data.h"
#include "video_input.h"
#include "video_record.h"
#include "watchdog.h"

namespace {

// ---- geometry and colours ------------------------------------------------------------------------
constexpr int PANEL_X = 832, PANEL_Y = 93, PANEL_W = 448, PANEL_H = 447;
constexpr uint32_t PANEL_COLOUR = 0x161616;
// About half of the full 255, so the picture stays visible behind the panel while its values are
// being changed.
constexpr lv_opa_t PANEL_OPA = 127;
constexpr int ROW_ICON_X = 18, ROW_ICON_SIZE = 44;
// Across the panel a row runs 18 + 44 for the icon, 25 gap, 266 slider, 20 gap and 35 value box,
// ending at 408 of the 448 pixels.
constexpr int SLIDER_GAP = 25, SLIDER_W = 266, SLIDER_H = 20;
constexpr int VALUE_GAP = 20, VALUE_SIZE = 35;
constexpr uint32_t INDICATOR_COLOUR = 0xAAAAAA;
constexpr int ADJUST_BTN_SIZE = 54;
// The adjust and reset buttons sit in the top bar, right of the channel name's place, where
// the bar's region shows them over the video.
constexpr int ADJUST_BTN_X = 740;
// The reset button therefore starts at 740 + 54 + 15 = 809 within the top bar.
constexpr int RESET_GAP = 15;
constexpr uint32_t ADJUST_BTN_COLOUR = 0x404040;
constexpr uint32_t ADJUST_BTN_ON_COLOUR = 0x399535;

// ---- language rows -----------------------------------------------------------------------------
constexpr int ROW_SD_NOT_FOUND = 164;
constexpr int ROW_REC = 206;
constexpr int ROW_SNAPSHOT = 207;

// ---- timings and values ----------------------------------------------------------------------------
constexpr uint32_t SNAP_POLL_MS = 100;
// The counter is tested with <= from 0, so 21 runs wait and the 22nd gives up.
constexpr int SNAP_WAIT_RUNS = 20;  // about 2.1 s of a busy encoder
constexpr uint32_t RECORD_DELAY_POLL_MS = 500;
constexpr uint32_t CALL_PHOTO_WAIT_STEP_MS = 500;
constexpr int FORMAT_LAST = 7;  // the decoder's last settled format
constexpr int VOLUME_DEFAULT = 2;
constexpr int PICTURE_DEFAULT = 10;
constexpr int VOLUME_MAX = 4;
constexpr int PICTURE_MAX = 20;
constexpr int HOME_MODE_LEAVE = 0;
constexpr int AUTO_RECORD_VIDEO = 1;
constexpr uint32_t OBJ_ID_DEFOCUS_LOG = 18;

// Row order shared by PANEL and by the start values in monitor_capture_widgets_create, which are
// matched by index alone. A row moved in one place must be moved in the others, or a slider opens
// with another row's value.
enum panel_row_e { ROW_RING = 0, ROW_TALK, ROW_BRIGHT, ROW_CONT, ROW_COLOR, PANEL_ROWS };

// One slider row of the panel. The row's value label has no field here: its id is slider_id + 1,
// so that number must stay free in monitor_obj_id_e (31 is the ring slider, 32 its label).
struct panel_row_t {
    uint32_t slider_id;
    int y;
    // Top of the slider's range; the bottom is 0 for each row.
    int max;
    const rom_img_dsc_t *icon;
};
// Rows are 80 pixels apart; the last icon ends at 340 + 44 = 384, inside the panel height of 447.
const panel_row_t PANEL[PANEL_ROWS] = {
    {MONITOR_OBJ_SLIDER_RING, 20, VOLUME_MAX, &rom_img_volume},
    {MONITOR_OBJ_SLIDER_TALK, 100, VOLUME_MAX, &rom_img_microphone},
    {MONITOR_OBJ_SLIDER_BRIGHT, 180, PICTURE_MAX, &rom_img_brightness},
    {MONITOR_OBJ_SLIDER_CONT, 260, PICTURE_MAX, &rom_img_contrast},
    {MONITOR_OBJ_SLIDER_COLOR, 340, PICTURE_MAX, &rom_img_colour},
};

// Picture rows: how a value reaches the decoder and the settings record.
struct picture_row_t {
    uint32_t slider_id;
    // Acts on the live picture at once and stores nothing; set below puts the value in the
    // settings, which still need user_data_save.
    int (*decoder_set)(int value, int format);
    int (*get)(void);
    void (*set)(int value);
};
const picture_row_t PICTURE_ROWS[3] = {
    {MONITOR_OBJ_SLIDER_BRIGHT, tp9950_brightness_set, monitor_display_bright_vol_get, monitor_display_bright_vol_set},
    {MONITOR_OBJ_SLIDER_CONT, tp9950_contrast_set, monitor_display_cont_vol_get, monitor_display_cont_vol_set},
    {MONITOR_OBJ_SLIDER_COLOR, tp9950_color_set, monitor_display_color_vol_get, monitor_display_color_vol_set},
};

const layout_btn_cb_t adjust_action = {nullptr, layout_monitor_adjust_btn_up, nullptr};
const layout_btn_cb_t reset_action = {nullptr, layout_monitor_adjust_reset_btn_up, nullptr};
// Sliders use the event slot rather than the click slot, because a drag has to be followed through
// its value changes up to the release.
const layout_btn_cb_t slider_action = {nullptr, nullptr, layout_monitor_slider_event};

user_data_t *ud(void) { return user_data_get(); }

// Finds the picture row behind a slider. The result is nullptr for the two volume sliders, and
// layout_monitor_slider_event relies on that to keep them away from the decoder.
const picture_row_t *picture_row_of(uint32_t slider_id)
{
    for (const picture_row_t &r : PICTURE_ROWS)
        if (r.slider_id == slider_id)
            return &r;
    return nullptr;
}

lv_obj_t *panel_get(void) { return monitor_obj(MONITOR_OBJ_ADJUST_PANEL); }

// The rows are children of the panel, so they are looked up there and not on the screen. Callers
// must accept nullptr, which is the result when the panel does not exist.
lv_obj_t *panel_child(uint32_t id)
{
    lv_obj_t *panel = panel_get();
    return panel != nullptr ? lv_obj_get_child_form_id(panel, id) : nullptr;
}

void value_label_set(uint32_t slider_id, int value)
{
    // The label's id is derived from its slider's: brightness slider 35 writes to label 36.
    if (lv_obj_t *label = panel_child(slider_id + 1))
        lv_label_set_text_fmt(label, "%d", value);
}

// Moves the slider and its number together. Setting a slider from code raises no value-changed
// event in LVGL, so the label would keep the old number if it were not written here, and callers
// must store or apply the value themselves.
void slider_and_label_set(uint32_t slider_id, int value)
{
    if (lv_obj_t *slider = panel_child(slider_id))
        lv_slider_set_value(slider, int16_t(value), LV_ANIM_OFF);
    value_label_set(slider_id, value);
}

// A picture drawn down to a square box from its top-left corner when it is larger.
lv_obj_t *icon_create(lv_obj_t *parent, const rom_img_dsc_t *src, int size)
{
    lv_obj_t *img = lv_img_create(parent, nullptr);
    lv_img_set_src(img, src);
    lv_coord_t w = lv_obj_get_width(img);
    if (w > size) {
        // The zoom is a fraction of LV_IMG_ZOOM_NONE (256): a 64 pixel picture for a 44 pixel box
        // gets 256 * 44 / 64 = 176. With the pivot at the corner the shrunk picture starts at the
        // box's top left; around the default centre pivot it would sit off the box.
        lv_img_set_pivot(img, 0, 0);
        lv_img_set_zoom(img, uint16_t(LV_IMG_ZOOM_NONE * size / w));
    }
    // Must come before the size is set, since an auto-sized image takes the size of its source and
    // not of the box.
    lv_img_set_auto_size(img, false);
    lv_obj_set_size(img, size, size);
    // Lets a press on the picture go to the button beneath it, which holds the action.
    lv_obj_set_click(img, false);
    return img;
}

// Builds one row from left to right: the slider is aligned to the icon and the label to the
// slider, so each part must have its final size before the next is placed. The label gets id + 1,
// the number value_label_set looks for.
lv_obj_t *layout_monitor_slider_create(lv_obj_t *panel, int y, int max, uint32_t id, int value,
                                       const rom_img_dsc_t *icon_src)
{
    lv_obj_t *icon = icon_create(panel, icon_src, ROW_ICON_SIZE);
    lv_obj_set_pos(icon, ROW_ICON_X, y);

    lv_obj_t *slider = lv_slider_create(panel, nullptr);
    lv_obj_set_size(slider, SLIDER_W, SLIDER_H);
    // The range comes before the value, as LVGL limits a value to the range in force when it is
    // set.
    lv_slider_set_range(slider, 0, int16_t(max));
    lv_slider_set_value(slider, int16_t(value), LV_ANIM_OFF);
    lv_obj_set_style_local_bg_color(slider, LV_SLIDER_PART_INDIC, LV_STATE_DEFAULT, lv_color_hex(INDICATOR_COLOUR));
    lv_obj_align(slider, icon, LV_ALIGN_OUT_RIGHT_MID, SLIDER_GAP, 0);
    lv_obj_set_id(slider, id);
    layout_obj_action_set(slider, &slider_action);

    lv_obj_t *label = lv_label_create(panel, nullptr);
    if (lv_ft_font_25 != nullptr)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_25);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    // The crop mode has to be set before the size: in the default mode a label fits itself to its
    // text and would drop the fixed box.
    lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
    lv_obj_set_size(label, VALUE_SIZE, VALUE_SIZE);
    lv_obj_align(label, slider, LV_ALIGN_OUT_RIGHT_MID, VALUE_GAP, 0);
    lv_obj_set_id(label, id + 1);
    lv_label_set_text_fmt(label, "%d", value);
    return slider;
}

lv_obj_t *small_btn_create(lv_obj_t *parent, int x, int y, const rom_img_dsc_t *src, const layout_btn_cb_t *action,
                           uint32_t id)
{
    lv_obj_t *btn = lv_obj_create(parent, nullptr);
    lv_obj_set_size(btn, ADJUST_BTN_SIZE, ADJUST_BTN_SIZE);
    lv_obj_set_pos(btn, x, y);
    // A radius of half the side, 27 of 54, makes the square a disc.
    lv_obj_set_style_local_radius(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, ADJUST_BTN_SIZE / 2);
    lv_obj_set_style_local_border_width(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(ADJUST_BTN_COLOUR));
    // The checked colour is what shows that the panel is open; layout_monitor_adjust_cont_hide
    // sets and clears that state on the adjust button.
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, lv_color_hex(ADJUST_BTN_ON_COLOUR));
    lv_obj_t *img = icon_create(btn, src, ROW_ICON_SIZE);
    lv_obj_align(img, btn, LV_ALIGN_CENTER, 0, 0);
    layout_obj_action_set(btn, action);
    lv_obj_set_id(btn, id);
    return btn;
}

lv_obj_t *rec_label(void) { return monitor_obj(MONITOR_OBJ_REC_LABEL); }

// Shows the shared label with a language row. Clearing the disabled state marks the label as
// taken, which layout_monitor_snap_process tests before it writes its own text.
void rec_label_show(int row)
{
    lv_obj_t *label = rec_label();
    if (label == nullptr)
        return;
    lv_obj_clear_state(label, LV_STATE_DISABLED);
    lv_obj_set_hidden(label, false);
    lv_label_set_text(label, language_string_get(row));
}

// Takes the handle by reference so that it is nullptr afterwards and a second call does nothing.
// This holds only while a task that deletes itself also clears its handle, as the tasks below do;
// a stale handle would be deleted twice.
void task_drop(lv_task_t *&task)
{
    if (task != nullptr)
        lv_task_del(task);
    task = nullptr;
}

// The door-call photo 3 s after the picture showed; the GUI thread waits it out. The wait goes
// in steps that each feed the watchdog: one wait longer than its time-out would end the program.
void call_photo_after_wait(void)
{
    // Six steps of 500 ms give the 3000 ms. No LVGL task or input runs meanwhile.
    for (uint32_t waited = 0; waited < MONITOR_CALL_PHOTO_WAIT_MS; waited += CALL_PHOTO_WAIT_STEP_MS)
        watch_dog_wait_ms(CALL_PHOTO_WAIT_STEP_MS);
    if (!layout_monitor_snap_process(MONITOR_CAPTURE_DOOR_CALL))
        std::printf("monitor snap false\n");
}

void call_clip_start(void)
{
    // The toggle would stop a clip that is already running, so a door call leaves such a clip
    // alone.
    if (!video_record_active())
        layout_monitor_record_toggle(MONITOR_CAPTURE_DOOR_CALL);
}

}  // namespace

// ---- widgets ---------------------------------------------------------------------------------------

void monitor_capture_widgets_create(lv_obj_t *scr, lv_obj_t *top_bar)
{
    lv_obj_t *panel = lv_obj_create(scr, nullptr);
    lv_obj_set_pos(panel, PANEL_X, PANEL_Y);
    lv_obj_set_size(panel, PANEL_W, PANEL_H);
    lv_obj_set_style_local_radius(panel, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_border_width(panel, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_bg_color(panel, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(PANEL_COLOUR));
    lv_obj_set_style_local_bg_opa(panel, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, PANEL_OPA);
    lv_obj_set_id(panel, MONITOR_OBJ_ADJUST_PANEL);
    // Read once at creation, in the order of panel_row_e. Later changes of the stored picture
    // values reach the sliders through adjust_param_reget.
    const int values[PANEL_ROWS] = {int(ud()->ring_volume), int(ud()->talk_volume), monitor_display_bright_vol_get(),
                                    monitor_display_cont_vol_get(), monitor_display_color_vol_get()};
    for (int i = 0; i < PANEL_ROWS; i++)
        layout_monitor_slider_create(panel, PANEL[i].y, PANEL[i].max, PANEL[i].slider_id, values[i], PANEL[i].icon);
    // Panel and reset button start hidden, in step with the unchecked adjust button; from here on
    // layout_monitor_adjust_cont_hide changes the three together.
    lv_obj_set_hidden(panel, true);

    int y = (lv_obj_get_height(top_bar) - ADJUST_BTN_SIZE) / 2;
    small_btn_create(top_bar, ADJUST_BTN_X, y, &rom_img_brightness, &adjust_action, MONITOR_OBJ_BTN_ADJUST);
    lv_obj_t *reset = small_btn_create(top_bar, ADJUST_BTN_X + ADJUST_BTN_SIZE + RESET_GAP, y, &rom_img_reset,
                                       &reset_action, MONITOR_OBJ_BTN_ADJUST_RESET);
    lv_obj_set_hidden(reset, true);
}

// Hides the label and marks it free through the disabled state. Hiding it without that mark would
// keep the next photo from showing its text.
void monitor_rec_label_hide(void)
{
    lv_obj_t *label = rec_label();
    if (label == nullptr)
        return;
    lv_obj_set_hidden(label, true);
    lv_obj_add_state(label, LV_STATE_DISABLED);
}

void monitor_clip_stop_and_reset(void)
{
    video_record_stop();
    monitor_rec_label_hide();
    button_monitor_record_refresh();
}

// Single place that opens (false) or closes (true) the panel, keeping the reset button's
// visibility and the adjust button's checked state in line with it. Without a panel it changes
// nothing.
void layout_monitor_adjust_cont_hide(bool hide)
{
    lv_obj_t *panel = panel_get();
    if (panel == nullptr) {
        std::printf("cont not found!\n");
        return;
    }
    lv_obj_set_hidden(panel, hide);
    if (lv_obj_t *reset = monitor_obj(MONITOR_OBJ_BTN_ADJUST_RESET))
        lv_obj_set_hidden(reset, hide);
    if (lv_obj_t *adjust = monitor_obj(MONITOR_OBJ_BTN_ADJUST)) {
        if (hide)
            lv_obj_clear_state(adjust, LV_STATE_CHECKED);
        else
            lv_obj_add_state(adjust, LV_STATE_CHECKED);
    }
}

void button_monitor_record_refresh(void)
{
    // The button follows the recorder's own state instead of a remembered one, so this has to be
    // called after each start or stop.
    bool on = video_record_active() != 0;
    std::printf(on ? "ck\n" : "def\n");
    layout_circle_img_btn_on_set(monitor_obj(MONITOR_OBJ_BTN_RECORD), on);
}

// Brings the three picture sliders, their labels and the decoder to the stored values. It reads
// the settings without changing or saving them, and leaves the volume rows as they are.
void adjust_param_reget(void)
{
    std::printf("adjust param reget\n");
    for (const picture_row_t &r : PICTURE_ROWS) {
        int value = r.get();
        slider_and_label_set(r.slider_id, value);
        r.decoder_set(value, FORMAT_LAST);
    }
}

// ---- photo and clip --------------------------------------------------------------------------------

int layout_monitor_snap_process(uint8_t flags)
{
    // A refused start returns before the button, label or poll task is touched, so a photo still
    // in progress keeps its display and its task.
    if (!record_jpeg_start(flags)) {
        std::printf("record hepg start err...\n");
        return 0;
    }
    // The flags are compared as whole values, not as bits. A MONITOR_CAPTURE_DOORBELL photo
    // matches neither, so it is taken with no label, button change or poll task.
    if (flags == MONITOR_CAPTURE_USER || flags == MONITOR_CAPTURE_DOOR_CALL) {
        lv_obj_t *label = rec_label();
        // The disabled state means the label is free. While a clip shows its REC text the label is
        // enabled, and the photo must not overwrite it.
        if (label != nullptr && (lv_obj_get_state(label, LV_LABEL_PART_MAIN) & LV_STATE_DISABLED))
            rec_label_show(ROW_SNAPSHOT);
        std::printf("set photo btn state to check\n");
        layout_circle_img_btn_on_set(monitor_obj(MONITOR_OBJ_BTN_PHOTO), true);
        monitor_screen_ctx_t &c = monitor_ctx();
        // The count restarts and an earlier poll task is dropped first, so one task at a time
        // watches the encoder and each photo gets the full waiting time.
        c.photo_wait = 0;
        task_drop(c.photo_task);
        c.photo_task = lv_task_create_layout(layout_monitor_mjpeg_snap_task, SNAP_POLL_MS, LV_TASK_PRIO_MID, nullptr);
    }
    return 1;
}

// Polls every 100 ms until the encoder is done, then returns the photo button to normal and
// deletes itself. The button's checked state blocks further presses of Photo, so every way out
// must end here.
void layout_monitor_mjpeg_snap_task(lv_task_t *task)
{
    monitor_screen_ctx_t &c = monitor_ctx();
    if (jpeg_encode_busy()) {
        // With photo_wait starting at 0, the runs that find 0 to 20 keep waiting; the next one
        // finds 21, stops the photo and goes on to the clean-up.
        if (c.photo_wait <= SNAP_WAIT_RUNS) {
            c.photo_wait++;
            return;
        }
        record_jpeg_stop();
    }
    std::printf("set photo btn state to def\n");
    layout_circle_img_btn_on_set(monitor_obj(MONITOR_OBJ_BTN_PHOTO), false);
    // During a clip the label carries the REC text and has to stay.
    if (!video_record_active())
        monitor_rec_label_hide();
    lv_task_del(task);
    // The handle is cleared only if it still names this task, so that a later task_drop cannot
    // delete a freed one and a newer task's handle is not lost.
    if (c.photo_task == task)
        c.photo_task = nullptr;
}

// Closes the panel on every press, even when no photo follows. A photo needs a ready input and a
// button that is not checked.
void layout_monitor_photo_btn_up(lv_obj_t *, int, uint32_t)
{
    layout_monitor_adjust_cont_hide(true);
    lv_obj_t *photo = monitor_obj(MONITOR_OBJ_BTN_PHOTO);
    if (photo != nullptr && (lv_obj_get_state(photo, LV_OBJ_PART_MAIN) & LV_STATE_CHECKED))
        return;  // the last photo is still being taken
    if (video_input_ready())
        layout_monitor_snap_process(MONITOR_CAPTURE_USER);
}

// Over live video only the GUI layer's regions show: the toast's area joins them, or no more
// than its edge would be seen.
void toast_over_video(int row)
{
    toast_message(language_string_get(row), TOAST_ICON_ERROR, 0, 0);
    lv_obj_t *box = lv_obj_get_child(lv_scr_act(), nullptr);  // the newest child
    if (box == nullptr)
        return;
    lv_area_t a;
    lv_obj_get_coords(box, &a);
    // The region takes a width and height while the area holds its two corners, both inclusive: x1
    // = 100 and x2 = 199 give a width of 100.
    gui_layer_region_add({int16_t(a.x1), int16_t(a.y1), int16_t(lv_area_get_width(&a)), int16_t(lv_area_get_height(&a))});
}

void layout_monitor_record_btn_up(lv_obj_t *, int, uint32_t)
{
    layout_monitor_adjust_cont_hide(true);
    if (video_input_ready())
        layout_monitor_record_toggle(MONITOR_CAPTURE_USER);
}

// Starts a clip if none is running and stops it otherwise; flags matter for a start alone. Callers
// that must not stop a clip check video_record_active first, as call_clip_start does.
void layout_monitor_record_toggle(uint8_t flags)
{
    // Tested before the direction is known, so without a card this neither starts nor stops a
    // clip. Ending a clip on a card change is done in layout_monitor_sdcard_event.
    if (!sdcard_mounted()) {
        toast_over_video(ROW_SD_NOT_FOUND);
        return;
    }
    if (video_record_active()) {
        record_video_stop();
        monitor_rec_label_hide();
    } else {
        record_video_start(flags);
        rec_label_show(ROW_REC);
    }
    // Comes last because it reads the recorder's state after the change.
    button_monitor_record_refresh();
}

// ---- door-call capture -----------------------------------------------------------------------------

void monitor_call_capture_restart(void)
{
    monitor_screen_ctx_t &c = monitor_ctx();
    task_drop(c.record_delay_task);
    task_drop(c.call_photo_task);
    // One second is added so that a delay of 0 still gives a period of 1000 ms; a delay of 5 gives
    // 6000 ms.
    uint32_t period = (uint32_t(ud()->push_delay) + 1) * 1000u;
    c.call_photo_task = lv_task_create_layout(monitor_call_snap_delay_task, period, LV_TASK_PRIO_MID, nullptr);
    c.record_delay_task =
        lv_task_create_layout(monitor_call_record_delay_task, RECORD_DELAY_POLL_MS, LV_TASK_PRIO_MID, nullptr);
}

void monitor_call_capture_stop(void)
{
    // Screen-tagged: the switch has deleted them before the quit runs, so the handles are only
    // forgotten (deleting them again could hit a task that took the freed place, such as a
    // door's release).
    monitor_screen_ctx_t &c = monitor_ctx();
    c.record_delay_task = nullptr;
    c.call_photo_task = nullptr;
    c.photo_task = nullptr;
}

// Takes the doorbell photo once. With no ready input or a refused start the task stays alive and
// tries again one full period later; it deletes itself after a start that succeeded.
void monitor_call_snap_delay_task(lv_task_t *task)
{
    if (!video_input_ready())
        return;
    if (!layout_monitor_snap_process(MONITOR_CAPTURE_DOORBELL)) {
        std::printf("monitor snap false\n");
        return;
    }
    lv_task_del(task);
    if (monitor_ctx().call_photo_task == task)
        monitor_ctx().call_photo_task = nullptr;
}

// Checks every 500 ms for a ready input, then makes the choice between clip and photo a single
// time. The settings are read at that moment, not when the call began.
void monitor_call_record_delay_task(lv_task_t *task)
{
    if (!video_input_ready())
        return;
    const user_data_t *u = ud();
    std::printf("record delay task running\n");
    std::printf("home mode %d auto record mode %d\n", int(u->home_mode), int(u->auto_record_mode));
    // The task is removed before the capture, since each branch below may return on its own and
    // the choice must not be made twice.
    lv_task_del(task);
    if (monitor_ctx().record_delay_task == task)
        monitor_ctx().record_delay_task = nullptr;
    bool card = sdcard_mounted() != 0;
    // In this mode a capture is always attempted and auto_record_mode is not consulted: a clip
    // with a card, a photo without one.
    if (u->home_mode == HOME_MODE_LEAVE) {
        if (card)
            call_clip_start();
        else
            call_photo_after_wait();
        return;
    }
    // With mode 1 and a card a clip starts; mode 1 without a card falls through to the photo, as
    // does every other nonzero mode. Mode 0 captures nothing.
    if (card && u->auto_record_mode == AUTO_RECORD_VIDEO)
        call_clip_start();
    else if (u->auto_record_mode != 0)
        call_photo_after_wait();
}

// ---- SD card -----------------------------------------------------------------------------------------

int layout_monitor_sdcard_event(void)
{
    if (lv_obj_t *sd = monitor_obj(MONITOR_OBJ_SDCARD)) {
        bool mounted = sdcard_mounted() != 0;
        // The fill level is asked for only when a card is mounted; without one the icon goes back
        // to its normal picture and is hidden.
        bool full = mounted && sdcard_full();
        lv_img_set_src(sd, full ? &rom_img_sd_full : &rom_img_sd_card);
        if (full)
            lv_obj_add_state(sd, LV_STATE_CHECKED);
        else
            lv_obj_clear_state(sd, LV_STATE_CHECKED);
        lv_obj_set_hidden(sd, !mounted);
    }
    // Runs for every card event, inserted, removed or full alike, and also when the icon does not
    // exist. Label and button are then reset to match the stopped recorder.
    video_record_stop();
    monitor_rec_label_hide();
    button_monitor_record_refresh();
    return 1;
}

// ---- adjust panel --------------------------------------------------------------------------------------

void layout_monitor_adjust_btn_up(lv_obj_t *, int, uint32_t)
{
    lv_obj_t *panel = panel_get();
    // Passes the opposite of the present state: a visible panel is hidden and a hidden one shown.
    // A missing panel counts as a request to hide, which ends in the log message.
    layout_monitor_adjust_cont_hide(panel == nullptr || !lv_obj_get_hidden(panel));
}

// Handles all five sliders in two stages. While the knob moves, the label follows and picture
// values go to the decoder as a preview; on release the value is stored and saved, so one drag
// causes one save instead of one per step.
void layout_monitor_slider_event(lv_obj_t *obj, int event)
{
    uint32_t id = obj->obj_id;
    if (event == LV_EVENT_DEFOCUSED) {
        if (id == OBJ_ID_DEFOCUS_LOG)
            std::printf("LV_EVENT_DEFOCUSED\n");
        return;
    }
    int value = lv_slider_get_value(obj);
    const picture_row_t *picture = picture_row_of(id);
    if (event == LV_EVENT_VALUE_CHANGED) {
        value_label_set(id, value);
        // The volume sliders have no picture row, so during the drag just their number changes;
        // their output is set on release.
        if (picture != nullptr)
            picture->decoder_set(value, FORMAT_LAST);
        return;
    }
    if (event != LV_EVENT_RELEASED)
        return;
    if (id == MONITOR_OBJ_SLIDER_RING) {
        ud()->ring_volume = value;
        ring_output_gpio_ctrl_volume(value);
    } else if (id == MONITOR_OBJ_SLIDER_TALK) {
        ud()->talk_volume = value;
        talk_output_gpio_ctrl_volume(value);
    } else if (picture != nullptr) {
        // The decoder already has this value from the last change event, so it is only stored
        // here.
        picture->set(value);
    }
    user_data_save();
}

// Puts the stored volumes to 2 and the stored picture values to 10. Sliders and labels are moved
// by hand because setting them from code does not run layout_monitor_slider_event.
void layout_monitor_adjust_reset_btn_up(lv_obj_t *, int, uint32_t)
{
    user_data_t *u = ud();
    if (u->ring_volume != VOLUME_DEFAULT) {
        u->ring_volume = VOLUME_DEFAULT;
        slider_and_label_set(MONITOR_OBJ_SLIDER_RING, VOLUME_DEFAULT);
    }
    if (u->talk_volume != VOLUME_DEFAULT) {
        u->talk_volume = VOLUME_DEFAULT;
        slider_and_label_set(MONITOR_OBJ_SLIDER_TALK, VOLUME_DEFAULT);
    }
    for (const picture_row_t &r : PICTURE_ROWS) {
        // A value already at its default needs no new write to the decoder. The test reads the
        // stored value, not the slider's position.
        if (r.get() == PICTURE_DEFAULT)
            continue;
        slider_and_label_set(r.slider_id, PICTURE_DEFAULT);
        r.set(PICTURE_DEFAULT);
        r.decoder_set(PICTURE_DEFAULT, FORMAT_LAST);
    }
    // One save covers all the rows above.
    user_data_save();
}
