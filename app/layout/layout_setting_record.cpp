// The Recording page: automatic recording on a door call, the motion-detection entry and the
// always-monitoring tour, each chosen in a single-choice dialog.
#include "layout_setting_record.h"

#include <cstdio>

#include "language.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_monitor_tour.h"
#include "layout_setting.h"
#include "lv_freetype.h"
#include "monitor_channel.h"
#include "setting_kit.h"
#include "setting_page_util.h"
#include "standby.h"
#include "user_data.h"

namespace {

// Builds the Recording page and stores its two choices in the user data. A click on a row opens a
// dialog with a single-choice list; Confirm reads the checked index, deletes the dialog and saves.
// That index is itself the stored mode, so the order of the list entries fixes the meaning of the
// saved values and must not change alone. The handlers share no pointers: they find the dialog and
// its list again by object id, which works because only one dialog is opened at a time.
constexpr int ROW_CONFIGURATION = 39;
constexpr int ROW_VIDEO = 3;
constexpr int ROW_PHOTO = 4;
constexpr int ROW_AUTO_RECORDING = 46;
constexpr int ROW_MOTION_DETECTION = 47;
constexpr int ROW_ALWAYS_MONITORING = 49;
constexpr int ROW_10_SECONDS = 50;
constexpr int ROW_30_SECONDS = 51;
constexpr int ROW_60_SECONDS = 52;
constexpr int AUTO_CHOICES = 3;
constexpr int ALWAYS_CHOICES = 4;
// Indexed by the stored always_monitor_mode, in the same order as the dialog's list: choice 2
// gives 30 seconds. Entry 0 stands for Off and is not handed to the tour, because Confirm returns
// before using it.
constexpr int ALWAYS_PERIOD_S[ALWAYS_CHOICES] = {0, 10, 30, 60};
constexpr int MONITOR_INPUTS = 4;
constexpr const char *NO_SIGNAL = "No signal from any device";

void auto_record_click(lv_obj_t *obj, int event, uint32_t mask);
void motion_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_motion); }
void always_click(lv_obj_t *, int, uint32_t) { setting_aways_msgdialog_create(); }
void cancel_up(lv_obj_t *, int, uint32_t) { setting_msgdialog_delete(RECORD_DIALOG_ID); }

const layout_btn_cb_t g_auto_record = {nullptr, auto_record_click, nullptr};
const layout_btn_cb_t g_motion_record = {nullptr, motion_click, nullptr};
const layout_btn_cb_t g_always_record = {nullptr, always_click, nullptr};

user_data_t *ud(void) { return user_data_get(); }

const char *auto_record_text(int mode)
{
    // Every value other than 0 and 1 reads as Photo, so a stored 5 still gets a caption. The
    // dialog follows the same rule when it checks an entry.
    return language_string_get(mode == 0 ? ROW_OFF : mode == 1 ? ROW_VIDEO : ROW_PHOTO);
}

// The dialog box with its Cancel and Confirm, or NULL when one is already on the screen.
lv_obj_t *dialog_open(setting_click_cb_t confirm)
{
    // A second dialog would carry the same ids, and the lookups in the confirm handlers could then
    // find the wrong one.
    if (lv_obj_get_child_form_id(lv_scr_act(), RECORD_DIALOG_ID))
        return nullptr;
    lv_obj_t *box = setting_msgdialog_create(RECORD_DIALOG_ID);
    if (!box)
        return nullptr;
    setting_msgdialog_yes_no_create(box, cancel_up, confirm);
    return box;
}

void auto_record_click(lv_obj_t *, int, uint32_t)
{
    // Static, so that the array outlives this call along with the list that shows it. A "\n"
    // starts a new line and "" ends the map, so slots 0, 2 and 4 become buttons 0, 1 and 2. The
    // texts are fetched at each opening to follow the current language.
    static const char *map[] = {nullptr, "\n", nullptr, "\n", nullptr, ""};
    map[0] = language_string_get(ROW_OFF);
    map[2] = language_string_get(ROW_VIDEO);
    map[4] = language_string_get(ROW_PHOTO);
    lv_obj_t *box = dialog_open(setting_msgdialog_confirm_btn_up);
    if (!box)
        return;
    lv_obj_t *list = setting_msgdialog_btnmatrix_create(box, RECORD_LIST_ID, map);
    // An out-of-range mode checks entry 2, the one auto_record_text names for it on the row.
    if (list)
        setting_list_check(list, (uint16_t)(ud()->auto_record_mode < AUTO_CHOICES ? ud()->auto_record_mode : 2));
}

// The dialog's list, or NULL after printing what is missing.
lv_obj_t *dialog_list(void)
{
    // The list was created inside the box, so it is searched for there and not directly on the
    // screen.
    lv_obj_t *box = lv_obj_get_child_form_id(lv_scr_act(), RECORD_DIALOG_ID);
    if (!box) {
        printf("find obj dialog failed \n");
        return nullptr;
    }
    lv_obj_t *list = lv_obj_get_child_form_id(box, RECORD_LIST_ID);
    if (!list)
        printf("find btnmatrix failed \n");
    return list;
}

int any_signal(void)
{
    // Inputs are numbered from 1, and the first one with a valid channel ends the search.
    for (int input = 1; input <= MONITOR_INPUTS; input++)
        if (monitor_channel_valid_get(input))
            return 1;
    return 0;
}

void page_enter(void)
{
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_CONFIGURATION));
    setting_cancel_btn_create(nullptr);
    setting_menu_create(SETTING_MENU_RECORD);
    setting_row_btn_create(nullptr, SETTING_ROW_X, setting_row_y(0), SETTING_ROW_W, SETTING_ROW_H,
                           language_string_get(ROW_AUTO_RECORDING), auto_record_text(ud()->auto_record_mode),
                           &g_auto_record, RECORD_AUTO_VALUE_ID);
    // Only unit 0 gets the motion and always-monitoring rows; other units see the auto recording
    // row alone.
    if (ud()->unit_id == 0) {
        setting_row_btn_create(nullptr, SETTING_ROW_X, setting_row_y(1), SETTING_ROW_W, SETTING_ROW_H,
                               language_string_get(ROW_MOTION_DETECTION), setting_on_off_text(ud()->motion_enable),
                               &g_motion_record, 0);
        setting_row_btn_create(nullptr, SETTING_ROW_X, setting_row_y(2), SETTING_ROW_W, SETTING_ROW_H,
                               language_string_get(ROW_ALWAYS_MONITORING), nullptr, &g_always_record, 0);
    }
    standby_timer_restart(1);
}

void page_quit(void) {}

}  // namespace

// A const object at namespace scope is local to its file unless declared extern, and layout_switch
// callers elsewhere need this one.
extern const layout_t layout_setting_record = {page_enter, page_quit};

void setting_msgdialog_confirm_btn_up(lv_obj_t *, int, uint32_t)
{
    lv_obj_t *list = dialog_list();
    if (!list)
        return;
    // The choice is read before the dialog is deleted, since the list goes with it. A negative
    // result means no usable choice: the dialog still closes, but the saved mode stays.
    int choice = setting_list_checked(list, AUTO_CHOICES);
    setting_msgdialog_delete(RECORD_DIALOG_ID);
    if (choice < 0)
        return;
    ud()->auto_record_mode = (uint8_t)choice;
    printf("save auto_record_mode = %d \n", choice);
    user_data_save();
    // The row's value is rewritten in place, so the page need not be entered again.
    if (!setting_value_text_set(lv_scr_act(), RECORD_AUTO_VALUE_ID, auto_record_text(choice)))
        printf("find auto record obj failed \n");
}

void setting_aways_msgdialog_create(void)
{
    // Four buttons at the even slots; their indexes 0 to 3 are also the indexes into
    // ALWAYS_PERIOD_S.
    static const char *map[] = {nullptr, "\n", nullptr, "\n", nullptr, "\n", nullptr, ""};
    map[0] = language_string_get(ROW_OFF);
    map[2] = language_string_get(ROW_10_SECONDS);
    map[4] = language_string_get(ROW_30_SECONDS);
    map[6] = language_string_get(ROW_60_SECONDS);
    lv_obj_t *box = dialog_open(setting_always_msgdialog_confirm_btn_up);
    if (!box)
        return;
    lv_obj_t *list = setting_msgdialog_btnmatrix_create(box, RECORD_LIST_ID, map);
    if (!list)
        return;
    if (lv_ft_font_28)
        lv_obj_set_style_local_text_font(list, LV_BTNMATRIX_PART_BTN, LV_STATE_DEFAULT, lv_ft_font_28);
    printf("auto mode : %d\n", ud()->always_monitor_mode);
    // Unlike in the auto recording dialog, a mode outside the list leaves every entry unchecked.
    if (ud()->always_monitor_mode < ALWAYS_CHOICES)
        setting_list_check(list, ud()->always_monitor_mode);
}

void setting_always_msgdialog_confirm_btn_up(lv_obj_t *, int, uint32_t)
{
    lv_obj_t *list = dialog_list();
    if (!list)
        return;
    int choice = setting_list_checked(list, ALWAYS_CHOICES);
    setting_msgdialog_delete(RECORD_DIALOG_ID);
    if (choice < 0)
        return;
    // The mode is saved before the signal check, so it is kept even when the tour can't start for
    // want of a signal.
    ud()->always_monitor_mode = (uint8_t)choice;
    user_data_save();
    if (choice == 0)
        return;
    // The period is set before the switch, so the tour page starts with it: choice 3 gives 60
    // seconds.
    always_monitor_period_set(ALWAYS_PERIOD_S[choice]);
    if (!any_signal()) {
        printf("No signal from any device\n");
        toast_message(NO_SIGNAL, TOAST_ICON_ERROR, 0, 0);
        return;
    }
    layout_switch(&layout_always_monitor);
}
