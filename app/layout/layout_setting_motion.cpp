// The Motion detection page: the master switch and, while it is on, the camera, storage mode,
// sensitivity, motion timer and screen-on rows, each value chosen in a single-choice dialog.
#include <cstdio>

#include "board_io.h"
#include "language.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "layout_setting_record.h"
#include "setting_kit.h"
#include "setting_page_util.h"
#include "user_data.h"

namespace {

// Builds the motion settings and routes four of the rows through one shared dialog driven by the
// CHOICES table. A row click passes its table entry to dialog_open, which fills the list, checks
// the stored value and remembers the entry in g_open; confirm_up then maps the checked button back
// to a value, saves it and refreshes the row's text. The master switch saves at once and shows or
// hides the container holding the rows. The timer row leads to its own page instead of a dialog.
constexpr int ROW_MOTION_DETECTION_TITLE = 47;
constexpr int ROW_VIDEO = 3;
constexpr int ROW_PHOTO = 4;
constexpr int ROW_DOOR1 = 7;  // Door1, Door2, CCTV1, CCTV2 follow
constexpr int ROW_ACTIVE = 99;
constexpr int ROW_CAMERA = 100;
constexpr int ROW_STORAGE = 101;
constexpr int ROW_HIGH = 102;
constexpr int ROW_MIDDLE = 103;
constexpr int ROW_LOW = 104;
constexpr int ROW_SENSITIVITY = 105;
constexpr int ROW_TIMER = 106;
constexpr int ROW_LCD = 107;
constexpr int CHANNELS = 4;
constexpr lv_coord_t X = 56, W = 1123;

// The field a dialog sets, its value object and how many choices it offers.
struct choice_t {
    // A member pointer lets the same dialog code read and write whichever byte of the user data
    // the entry names.
    uint8_t user_data_t::*field;
    // Id of the text on the page that confirm_up rewrites after a choice.
    uint32_t value_id;
    // Only the first count entries of rows and values are used; the rest are zero and must not be
    // read as choices.
    uint16_t count;
    int rows[CHANNELS];                  // list rows in button order
    uint8_t values[CHANNELS];            // the field's value of each button
    const char *(*text)(int value);     // value text of a field value
    bool low_list;                       // the two-line lists sit lower and shorter
};

// A value of 4 or more falls back to the first channel: 6 gives row 7, the same as 0.
const char *channel_text(int v) { return language_string_get(ROW_DOOR1 + (v < CHANNELS ? v : 0)); }
const char *storage_text(int v) { return language_string_get(v == 0 ? ROW_PHOTO : ROW_VIDEO); }
// 0 is low, 1 is middle, and every other value reads as high.
const char *sensitivity_text(int v) { return language_string_get(v == 0 ? ROW_LOW : v == 1 ? ROW_MIDDLE : ROW_HIGH); }

// The order must match the enum below, which indexes this table. Within an entry, rows[i] and
// values[i] describe the same button, so they have to be reordered together.
const choice_t CHOICES[] = {
    {&user_data_t::motion_channel, MOTION_CHANNEL_VALUE_ID, 4, {7, 8, 9, 10}, {0, 1, 2, 3}, channel_text, false},
    {&user_data_t::motion_record_mode, MOTION_STORAGE_VALUE_ID, 2, {ROW_PHOTO, ROW_VIDEO}, {0, 1}, storage_text, true},
    {&user_data_t::motion_sensitivity, MOTION_SENSITIVITY_VALUE_ID, 3, {ROW_LOW, ROW_MIDDLE, ROW_HIGH}, {0, 1, 2},
     sensitivity_text, false},
    {&user_data_t::motion_lcd_on, MOTION_LCD_VALUE_ID, 2, {ROW_OFF, ROW_ON}, {0, 1}, setting_on_off_text, true},
};
enum { CHOICE_CHANNEL, CHOICE_STORAGE, CHOICE_SENSITIVITY, CHOICE_LCD };

// The choice whose dialog is open.
const choice_t *g_open = nullptr;

user_data_t *ud(void) { return user_data_get(); }
lv_obj_t *cont(void) { return lv_obj_get_child_form_id(lv_scr_act(), MOTION_CONT_ID); }

// The user data stays untouched. g_open keeps its entry, but confirm_up also requires the dialog
// to exist before using it.
void cancel_up(lv_obj_t *, int, uint32_t) { setting_msgdialog_delete(MOTION_DIALOG_ID); }

void confirm_up(lv_obj_t *, int, uint32_t)
{
    lv_obj_t *box = lv_obj_get_child_form_id(lv_scr_act(), MOTION_DIALOG_ID);
    if (!box || !g_open) {
        printf("find obj dialog failed \n");
        return;
    }
    lv_obj_t *list = lv_obj_get_child_form_id(box, MOTION_LIST_ID);
    if (!list) {
        printf("find btnmatrix failed \n");
        return;
    }
    // The entry lives in the constant table, so the reference stays valid after the dialog is
    // deleted.
    const choice_t &c = *g_open;
    // The checked button is read before the dialog goes, because the list is deleted along with
    // it.
    int index = setting_list_checked(list, c.count);
    // A negative result counts as the first button, which keeps the index into values in range.
    if (index < 0)
        index = 0;
    setting_msgdialog_delete(MOTION_DIALOG_ID);
    // Button position becomes field value here. For sensitivity, the second button gives index 1,
    // value 1, and the row then shows the middle text.
    uint8_t value = c.values[index];
    ud()->*c.field = value;
    user_data_save();
    if (!setting_value_text_set(cont(), c.value_id, c.text(value)))
        printf("find auto record obj failed \n");
}

void dialog_open(const choice_t &c)
{
    // A further click while a dialog is up is ignored; a second box would carry the same id and
    // make lookups ambiguous.
    if (lv_obj_get_child_form_id(lv_scr_act(), MOTION_DIALOG_ID))
        return;
    lv_obj_t *box = setting_msgdialog_create(MOTION_DIALOG_ID);
    if (!box)
        return;
    setting_msgdialog_yes_no_create(box, cancel_up, confirm_up);
    // One map per choice, kept for the list's life.
    static const char *maps[4][2 * CHANNELS];
    // The entry's position in CHOICES picks its map, so c must be an element of that table and not
    // a copy.
    const char **map = maps[&c - CHOICES];
    int n = 0;
    // Separators go between names, one button per line. Four choices need 4 names, 3 separators
    // and the end entry, exactly the 8 slots of a map.
    for (int i = 0; i < c.count; i++) {
        if (i)
            map[n++] = "\n";
        map[n++] = language_string_get(c.rows[i]);
    }
    map[n] = "";
    lv_obj_t *list = setting_msgdialog_btnmatrix_create(box, MOTION_LIST_ID, map);
    if (!list)
        return;
    if (c.low_list) {
        lv_obj_set_y(list, 50);
        lv_obj_set_height(list, 180);
    }
    // The match is by value, not position; a stored value outside the table checks no button here.
    uint8_t current = ud()->*c.field;
    for (int i = 0; i < c.count; i++)
        if (c.values[i] == current)
            setting_list_check(list, (uint16_t)i);
    // Set once the list exists, so confirm_up works with the entry whose buttons are on screen.
    g_open = &c;
}

void channel_click(lv_obj_t *, int, uint32_t) { dialog_open(CHOICES[CHOICE_CHANNEL]); }
void storage_click(lv_obj_t *, int, uint32_t) { dialog_open(CHOICES[CHOICE_STORAGE]); }
void sensitivity_click(lv_obj_t *, int, uint32_t) { dialog_open(CHOICES[CHOICE_SENSITIVITY]); }
void lcd_click(lv_obj_t *, int, uint32_t) { dialog_open(CHOICES[CHOICE_LCD]); }
void timer_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_motion_timer); }
void back_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_record); }

void switch_click(lv_obj_t *obj, int, uint32_t)
{
    int on = lv_switch_get_state(obj) ? 1 : 0;
    ud()->motion_enable = (uint8_t)on;
    user_data_save();
    // Only switching off touches the door power; switching on just stores the flag and shows the
    // rows.
    if (!on) {
        // Door stations kept powered by their own option stay on.
        if (!ud()->door1_power_mode)
            door1_power_set(0);
        if (!ud()->door2_power_mode)
            door2_power_set(0);
    }
    if (!setting_page_cont_show(MOTION_CONT_ID, on))
        printf("find LAYOUT_SETTING_MOTION_OBJ_CONT failed \n");
}

const layout_btn_cb_t g_switch = {nullptr, switch_click, nullptr};
// Paired by index with the rows table in page_enter, so both must keep the same order: camera,
// storage, sensitivity, timer, screen-on.
const layout_btn_cb_t g_rows[] = {
    {nullptr, channel_click, nullptr}, {nullptr, storage_click, nullptr}, {nullptr, sensitivity_click, nullptr},
    {nullptr, timer_click, nullptr},   {nullptr, lcd_click, nullptr},
};

void page_enter(void)
{
    g_open = nullptr;
    home_bg_display();
    setting_head_label_create(language_string_get(ROW_MOTION_DETECTION_TITLE));
    setting_cancel_btn_create(back_click);
    setting_switch_btn_create(nullptr, X, 95, W, SETTING_ROW_H, language_string_get(ROW_ACTIVE), &g_switch,
                              ud()->motion_enable, SETTING_SWITCH_KIND_SWITCH);
    // The container is requested in either switch state, with the stored flag passed along, so
    // switch_click later has something to show.
    lv_obj_t *c = setting_page_cont_create(nullptr, X, 190, W, 570, MOTION_CONT_ID, ud()->motion_enable, nullptr,
                                           "motion detect setting cont create failed \n");
    if (!c)
        return;
    struct row_t {
        int title;
        const char *value;
        uint32_t id;
    };
    // The timer row has id 0 because no code on this page rewrites its text; it is read afresh
    // each time the page is entered.
    const row_t rows[] = {
        {ROW_CAMERA, channel_text(ud()->motion_channel), MOTION_CHANNEL_VALUE_ID},
        {ROW_STORAGE, storage_text(ud()->motion_record_mode), MOTION_STORAGE_VALUE_ID},
        {ROW_SENSITIVITY, sensitivity_text(ud()->motion_sensitivity), MOTION_SENSITIVITY_VALUE_ID},
        {ROW_TIMER, setting_on_off_text(ud()->motion_timer_enable), 0},
        {ROW_LCD, setting_on_off_text(ud()->motion_lcd_on), MOTION_LCD_VALUE_ID},
    };
    // Rows stack 95 pixels apart, from y 0 to y 380 inside the container.
    for (int i = 0; i < 5; i++)
        setting_row_btn_create(c, 0, (lv_coord_t)(95 * i), W, SETTING_ROW_H, language_string_get(rows[i].title),
                               rows[i].value, &g_rows[i], rows[i].id);
}

// Drops the entry so that the next visit starts with no open choice.
void page_quit(void) { g_open = nullptr; }

}  // namespace

extern const layout_t layout_setting_motion = {page_enter, page_quit};
