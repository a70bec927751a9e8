// The Storage page (see layout_setting_storage.h). The format runs in the media thread and is
// only watched from here; deletion goes through the media store, which takes its own lock.
#include "layout_setting_storage.h"

#include <cstdio>

#include "language.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "lv_freetype.h"
#include "media_store.h"
#include "setting_kit.h"
#include "setting_kit_style.h"
#include "user_data.h"

using setting_kit::rgb565;

namespace {

// Offers two jobs, formatting the card and deleting media, through dialogs that share one id, so
// that only one can be open. Confirm empties the dialog's box, shows a spinner in it and leaves
// the rest to an LVGL task. The format task polls until the request is no longer pending; the
// delete task runs once after a delay and does the deletion itself. Both finish through done(),
// which closes the dialog. The ticked choices travel to the delete task in g_job, because the
// check boxes are gone by then.
constexpr int ROW_CONFIGURATION = 39;
constexpr int ROW_VIDEO = 3, ROW_PHOTO = 4;
constexpr int ROW_FORMAT = 69, ROW_DELETE_OPTION = 70, ROW_FORMATTING = 71, ROW_DELETING = 72;
constexpr int ROW_NO_CARD = 164;
constexpr lv_coord_t SPINNER_SIZE = 200, SPINNER_LINE = 10;
constexpr lv_coord_t SPINNER_DY = -30, PROGRESS_TEXT_DY = 130;
constexpr uint16_t COLOUR_SPINNER_ARC = 0x4C88;

// Media kinds of the media store.
constexpr int MEDIA_SD_PHOTO = MEDIA_KIND_SD_PHOTO, MEDIA_SD_VIDEO = MEDIA_KIND_SD_VIDEO,
              MEDIA_FLASH_PHOTO = MEDIA_KIND_FLASH_PHOTO;

// A snapshot taken at Confirm: which kinds were ticked and whether a card was mounted at that
// moment.
struct delete_job_t {
    bool video, photo, card;
};
// Filled by delete_confirm_up and read by delete_run_task, which gets no user data of its own. The
// open dialog keeps a second job from overwriting it.
delete_job_t g_job;

lv_obj_t *dialog_box(void) { return lv_obj_get_child_form_id(lv_scr_act(), STORAGE_DIALOG_ID); }

void no_card_toast(void) { toast_message(language_string_get(ROW_NO_CARD), TOAST_ICON_ERROR, 0, 0); }

void done(void)
{
    setting_msgdialog_delete(STORAGE_DIALOG_ID);
    toast_message("", TOAST_ICON_OK, 0, 0);
}

// The box emptied and turned into the spinner and the progress text.
void progress_show(lv_obj_t *box, const char *text)
{
    // Cleaning deletes the children but keeps the box. The buttons are gone, so the job can be
    // neither cancelled nor confirmed again, while dialog_box() still finds the box and blocks a
    // new dialog.
    lv_obj_clean(box);
    lv_obj_t *msg = setting_msgdialog_msg_create(box, text);
    if (msg) {
        if (lv_ft_font_30)
            lv_obj_set_style_local_text_font(msg, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_30);
        // Aligned after the font is set, because the label's size depends on it. The spinner's
        // centre lies 30 above the box's centre and its radius is 100, so it ends 70 below; the
        // text is centred at 130, clear of it.
        lv_obj_align(msg, box, LV_ALIGN_CENTER, 0, PROGRESS_TEXT_DY);
    }
    lv_obj_t *spinner = lv_spinner_create(box, nullptr);
    if (!spinner)
        return;
    lv_obj_set_size(spinner, SPINNER_SIZE, SPINNER_SIZE);
    lv_obj_align(spinner, box, LV_ALIGN_CENTER, 0, SPINNER_DY);
    lv_obj_set_style_local_line_color(spinner, LV_ARC_PART_BG, LV_STATE_DEFAULT, rgb565(COLOUR_SPINNER_ARC));
    lv_obj_set_style_local_line_width(spinner, LV_ARC_PART_BG, LV_STATE_DEFAULT, SPINNER_LINE);
    lv_obj_set_style_local_line_color(spinner, LV_ARC_PART_INDIC, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_obj_set_style_local_line_width(spinner, LV_ARC_PART_INDIC, LV_STATE_DEFAULT, SPINNER_LINE);
}

void cancel_up(lv_obj_t *, int, uint32_t) { setting_msgdialog_delete(STORAGE_DIALOG_ID); }

// ---- Format ----

void format_watch_task(lv_task_t *task)
{
    // Returning leaves the task alive for the next poll, so the dialog may close up to about a
    // second after the format has ended.
    if (sdcard_format_pending())
        return;
    // LVGL lets a task delete itself from its own callback; without this the task would run done()
    // again at every period.
    lv_task_del(task);
    done();
}

void format_confirm_up(lv_obj_t *, int, uint32_t)
{
    lv_obj_t *box = dialog_box();
    if (!box)
        return;
    lv_obj_clean(box);
    // The user ringtones are files on the card and go with the format, so the setting that uses
    // them is switched off and saved first.
    user_data_get()->user_ring_enable = 0;
    user_data_save();
    // Requested before the watch task exists: a poll that found nothing pending would close the
    // dialog at once.
    sdcard_format_request();
    progress_show(box, language_string_get(ROW_FORMATTING));
    lv_task_create_layout(format_watch_task, STORAGE_FORMAT_POLL_MS, LV_TASK_PRIO_MID, nullptr);
}

void format_up(lv_obj_t *, int, uint32_t)
{
    if (dialog_box())
        return;
    // Without a card there is nothing to format, so a message appears in place of the dialog.
    if (!sdcard_mounted()) {
        no_card_toast();
        return;
    }
    lv_obj_t *box = setting_msgdialog_create(STORAGE_DIALOG_ID);
    if (!box)
        return;
    setting_msgdialog_msg_create(box, language_string_get(ROW_FORMAT));
    setting_msgdialog_yes_no_create(box, cancel_up, format_confirm_up);
}

// ---- Delete ----

bool checked(lv_obj_t *box, uint32_t id)
{
    // A missing box or check box counts as not ticked.
    lv_obj_t *cb = box ? lv_obj_get_child_form_id(box, id) : nullptr;
    return cb && lv_checkbox_is_checked(cb);
}

void delete_run_task(lv_task_t *task)
{
    // Deleted first, which makes this a one-shot task.
    lv_task_del(task);
    // Without a card the flash photos are cleared, whatever was ticked. With a card, both kinds go
    // in a single call with 1 as its last argument, and one kind alone passes 0. The final else
    // can only mean photos, since delete_confirm_up starts no job with nothing ticked.
    if (!g_job.card)
        media_file_clear(MEDIA_FLASH_PHOTO, 1);
    else if (g_job.video && g_job.photo)
        media_file_clear(MEDIA_SD_VIDEO, 1);
    else if (g_job.video)
        media_file_clear(MEDIA_SD_VIDEO, 0);
    else
        media_file_clear(MEDIA_SD_PHOTO, 0);
    done();
}

void delete_confirm_up(lv_obj_t *, int, uint32_t)
{
    lv_obj_t *box = dialog_box();
    if (!box)
        return;
    // Must come before progress_show, which deletes the check boxes. The card state is taken here
    // too, so it picks the target even if the card changes during the delay.
    g_job = {checked(box, STORAGE_VIDEO_ID), checked(box, STORAGE_PHOTO_ID), sdcard_mounted() != 0};
    // With nothing ticked the dialog simply stays open for a choice.
    if (!g_job.video && !g_job.photo)
        return;
    progress_show(box, language_string_get(ROW_DELETING));
    // The deletion runs inside LVGL's task handling and holds up drawing meanwhile; the delay lets
    // the spinner appear first.
    lv_task_create_layout(delete_run_task, STORAGE_DELETE_DELAY_MS, LV_TASK_PRIO_MID, nullptr);
}

void video_box_up(lv_obj_t *obj, int, uint32_t)
{
    // Videos can be chosen only with a card mounted, so a fresh tick is taken back. Clearing a
    // tick passes without a message.
    if (!sdcard_mounted() && lv_checkbox_is_checked(obj)) {
        lv_checkbox_set_checked(obj, false);
        no_card_toast();
    }
}
const layout_btn_cb_t g_video_record = {nullptr, video_box_up, nullptr};
// Photos need no such check, because without a card the job turns to those in flash.
const layout_btn_cb_t g_photo_record = {nullptr, nullptr, nullptr};

void choice_create(lv_obj_t *box, lv_coord_t y, int row, uint32_t id, const layout_btn_cb_t *record)
{
    lv_obj_t *cb = setting_switch_btn_create(box, 66, y, 376, 100, language_string_get(row), record, 0,
                                             SETTING_SWITCH_KIND_CHOICE);
    if (!cb)
        return;
    // checked() finds the box by this id when Confirm is pressed.
    lv_obj_set_id(cb, id);
    // The kit draws the title as the row's value text.
    if (lv_ft_font_35)
        lv_obj_set_style_local_value_font(cb, LV_CHECKBOX_PART_BG, LV_STATE_DEFAULT, lv_ft_font_35);
}

void delete_up(lv_obj_t *, int, uint32_t)
{
    // There is no card check here, unlike in format_up: photos in flash can be deleted without
    // one.
    if (dialog_box())
        return;
    lv_obj_t *box = setting_msgdialog_create(STORAGE_DIALOG_ID);
    if (!box)
        return;
    // The choices are 100 high, so the first spans 55 to 155 and the second starts at 160, leaving
    // a gap of 5.
    choice_create(box, 55, ROW_VIDEO, STORAGE_VIDEO_ID, &g_video_record);
    choice_create(box, 160, ROW_PHOTO, STORAGE_PHOTO_ID, &g_photo_record);
    setting_msgdialog_yes_no_create(box, cancel_up, delete_confirm_up);
}

const layout_btn_cb_t g_format_record = {nullptr, format_up, nullptr};
const layout_btn_cb_t g_delete_record = {nullptr, delete_up, nullptr};

} // namespace

void layout_setting_storage_enter(void)
{
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_CONFIGURATION));
    setting_cancel_btn_create(nullptr);
    setting_menu_create(SETTING_MENU_STORAGE);
    setting_row_btn_create(nullptr, SETTING_ROW_X, setting_row_y(0), SETTING_ROW_W, SETTING_ROW_H,
                           language_string_get(ROW_FORMAT), nullptr, &g_format_record, 0);
    setting_row_btn_create(nullptr, SETTING_ROW_X, setting_row_y(1), SETTING_ROW_W, SETTING_ROW_H,
                           language_string_get(ROW_DELETE_OPTION), nullptr, &g_delete_record, 0);
}

void layout_setting_storage_quit(void) {}

extern const layout_t layout_setting_storage = {layout_setting_storage_enter, layout_setting_storage_quit};
