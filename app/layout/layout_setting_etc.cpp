// The Others page: language, extension number, door unlock times, passwords, factory reset,
// security, system information, push delay and the door power switches, in a scrolling page.
// An extension unit shows only the language, extension number, service password and system.
#include <cstdio>

#include "board/board.h"
#include "board_io.h"
#include "file_writer.h"
#include "language.h"
#include "layout_security.h"
#include "layout_setting.h"
#include "lv_freetype.h"
#include "setting_page.h"
#include "user_data.h"
#include "vamo_api.h"
#include "watchdog.h"
#include "wifi.h"

using namespace setting_page;

namespace {

// The ROW_ numbers are indices for language_string_get, not positions on the page; a row's place
// comes from the n argument of row_create. ROW_LANGUAGE_NAME is the value text on the right of the
// language row, while ROW_LANGUAGE is its title.
constexpr int ROW_LANGUAGE_NAME = 0;
constexpr int ROW_LANGUAGE = 86;
constexpr int ROW_EXTENSION_ID = 87;
constexpr int ROW_DOOR1_UNLOCK = 88;
constexpr int ROW_DOOR2_UNLOCK = 89;
constexpr int ROW_SECURITY_PASSWORD = 90;
constexpr int ROW_SYSTEM_RESET = 91;
// First of the room names. The extension row adds the unit id to it, so unit 2 shows string 95;
// strings 93 to 96 must therefore stay consecutive.
constexpr int ROW_ROOM1 = 93;
constexpr int ROW_RESTORE_DEFAULTS = 97;
constexpr int ROW_SECURITY = 133;
constexpr int ROW_SYSTEM = 183;
constexpr int ROW_PUSH_DELAY = 193;
constexpr int ROW_DOOR1_POWER = 202;
constexpr int ROW_DOOR2_POWER = 203;
constexpr int ROW_SERVICE_PASSWORD = 210;

// Row n starts at 95 * n. The twelve slots of a master unit need 1140 pixels, more than the 665 of
// the page, which is why the rows sit in a scrolling page.
constexpr lv_coord_t ROW_H = 95;
constexpr uint32_t RESET_DIALOG_ID = 4;
constexpr uint32_t RESET_PAUSE_MS = 1000;

lv_obj_t *page_obj(void) { return lv_obj_get_child_form_id(lv_scr_act(), SETTING_ETC_PAGE_ID); }
// LVGL puts objects created on a page into its scrollable part, so the search by id has to start
// there and not at the page itself. Returns null when the page or the child does not exist.
lv_obj_t *page_child(uint32_t id)
{
    lv_obj_t *page = page_obj();
    return page ? lv_obj_get_child_form_id(lv_page_get_scrl(page), id) : nullptr;
}

// ---- unlock times ------------------------------------------------------------------------------

uint8_t &unlock_field(int door)
{
    // The result is a reference into the user data, so assigning to it changes the setting in
    // memory at once; user_data_save is still needed to store it. Any door number other than 1
    // means door 2.
    return door == 1 ? user_data_get()->door1_unlock_time : user_data_get()->door2_unlock_time;
}

// The label copies the text, so the local buffer may go out of scope afterwards. Russian gets its
// own suffix for seconds.
void unlock_text_set(lv_obj_t *label, int seconds)
{
    char text[16];
    snprintf(text, sizeof text, "%d%s", seconds, user_data_get()->language == LANGUAGE_RUSSIAN ? "c." : "s");
    lv_label_set_text(label, text);
}

// Moves one door's unlock time to its next value, stores it and shows it. The label is looked up
// first, by the door number that unlock_label_create gave it as id; without a label the setting
// stays as it was.
void unlock_step(int door)
{
    lv_obj_t *label = page_child((uint32_t)door);
    if (!label) {
        printf(door == 1 ? "text not found \n" : "obj not found \n");
        return;
    }
    // This must stay a reference: the next line writes through it into the user data that
    // user_data_save then stores. A field of 15 becomes 20 and the label reads "20s".
    uint8_t &field = unlock_field(door);
    field = (uint8_t)setting_unlock_time_next(field);
    user_data_save();
    unlock_text_set(label, field);
}

// Puts the time text over the right end of a row. The label is a child of the page and not of the
// row, so that page_child can find it under the door number.
void unlock_label_create(lv_obj_t *page, lv_obj_t *row, int door)
{
    lv_obj_t *label = lv_label_create(page, nullptr);
    if (!label) {
        printf("%s obj not found\n", door == 1 ? "setting_etc_door1_open_time_btn_create"
                                              : "setting_etc_door2_open_time_btn_create");
        return;
    }
    lv_obj_set_id(label, (uint32_t)door);
    // The label lies on top of the row button. With clicks off, a press on the text goes through
    // to the row, which steps the time.
    lv_obj_set_click(label, false);
    lv_label_set_long_mode(label, LV_LABEL_LONG_EXPAND);
    lv_label_set_align(label, LV_LABEL_ALIGN_RIGHT);
    if (lv_ft_font_20)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_20);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, rgb565(COLOUR_VALUE));
    unlock_text_set(label, unlock_field(door));
    lv_obj_align(label, row, LV_ALIGN_IN_RIGHT_MID, -48, 0);
    // The label grows with its text, for example from "9s" to "10s". Realigning after each change
    // keeps its right edge 48 pixels inside the row.
    lv_obj_set_auto_realign(label, true);
}

// ---- door power switches -----------------------------------------------------------------------

void door_power_click(lv_obj_t *sw, int, uint32_t)
{
    // Both switches share this handler; the door number is the one door_power_create stored as the
    // object's user data.
    int door = (int)(uintptr_t)lv_obj_get_user_data(sw);
    int on = lv_switch_get_state(sw) ? 1 : 0;
    user_data_t *u = user_data_get();
    (door == 1 ? u->door1_power_mode : u->door2_power_mode) = (uint8_t)on;
    user_data_save();
    // The setting is stored before the output is driven, and the text comes last, so a label that
    // is not found affects neither of them.
    if (door == 1)
        door1_power_set(on);
    else
        door2_power_set(on);
    lv_obj_t *label = page_child(SETTING_ETC_POWER_LABEL_ID + (uint32_t)door);
    if (label)
        lv_label_set_text(label, on_off_text(on));
}

// The handler goes into the middle slot of the record, as in the other records here. One record
// serves both doors because the door number travels with the switch.
const layout_btn_cb_t g_door_power_record = {nullptr, door_power_click, nullptr};

// Builds a door power row from a switch, a separating line and an on/off label, placed directly on
// the page instead of through row_create. y is the top edge of the row, and the switch starts in
// the stored state.
void door_power_create(lv_obj_t *page, lv_coord_t y, int door)
{
    int on = door == 1 ? user_data_get()->door1_power_mode : user_data_get()->door2_power_mode;
    lv_obj_t *sw = lv_switch_create(page, nullptr);
    lv_obj_t *line = lv_obj_create(page, nullptr);
    lv_obj_t *label = lv_label_create(page, nullptr);
    if (!sw || !line || !label) {
        printf("create door power switch failed \n");
        return;
    }
    lv_obj_set_pos(sw, 735, (lv_coord_t)(y + 25));
    lv_obj_set_size(sw, 80, 40);
    // Widens the touch area so that nearly the whole row works the switch: 670 pixels to the left
    // and 25 above and below. With the switch at x 735 and 80 wide, presses from x 65 to 815
    // count, over a height of 90.
    lv_obj_set_ext_click_area(sw, 670, 0, 25, 25);
    lv_obj_set_style_local_bg_opa(sw, LV_SWITCH_PART_BG, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(sw, LV_SWITCH_PART_INDIC, LV_STATE_DEFAULT, rgb565(0x8410));
    lv_obj_set_style_local_bg_color(sw, LV_SWITCH_PART_INDIC, LV_STATE_CHECKED, rgb565(0x4C88));
    lv_obj_set_style_local_value_str(sw, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT,
                                     language_string_get(door == 1 ? ROW_DOOR1_POWER : ROW_DOOR2_POWER));
    if (lv_ft_font_28)
        lv_obj_set_style_local_value_font(sw, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_value_align(sw, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_IN_LEFT_MID);
    // The title is drawn as the switch's value text, aligned to the switch's own left edge. The
    // offset of -735 cancels its x position, so the title starts at the left edge of the page;
    // change both numbers together.
    lv_obj_set_style_local_value_ofs_x(sw, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, -735);
    lv_obj_set_style_local_value_color(sw, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_obj_set_style_local_value_color(sw, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, rgb565(0x632C));
    if (on)
        lv_switch_on(sw, LV_ANIM_OFF);
    else
        lv_switch_off(sw, LV_ANIM_OFF);
    // door_power_click reads the door number back from here, so it has to be set before the switch
    // can be used.
    lv_obj_set_user_data(sw, (void *)(uintptr_t)door);
    lv_obj_set_id(sw, SETTING_ETC_POWER_SWITCH_ID + (uint32_t)door);
    layout_obj_action_set(sw, &g_door_power_record);
    // Lets a drag that starts on the switch scroll the page. This matters here because the
    // enlarged touch area covers most of the row.
    lv_page_glue_obj(sw, true);

    // The line closes the row: it starts at y + 93 and is 2 high, so it ends exactly at the row
    // height of 95.
    lv_obj_set_pos(line, 0, (lv_coord_t)(y + 93));
    lv_obj_set_size(line, 830, 2);
    lv_obj_set_click(line, false);
    lv_obj_set_style_local_bg_opa(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, rgb565(0x3186));
    lv_obj_set_style_local_bg_color(line, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, rgb565(0x2104));
    lv_obj_set_style_local_border_width(line, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);

    // A fixed size with centred text keeps the label in its place, x 630 to 730 just left of the
    // switch, whichever of the two texts it shows.
    lv_label_set_long_mode(label, LV_LABEL_LONG_CROP);
    lv_label_set_align(label, LV_LABEL_ALIGN_CENTER);
    lv_obj_set_size(label, 100, 35);
    lv_obj_set_pos(label, 630, (lv_coord_t)(y + 30));
    // The id is a base plus the door number, which is how door_power_click finds the label that
    // belongs to its switch.
    lv_obj_set_id(label, SETTING_ETC_POWER_LABEL_ID + (uint32_t)door);
    lv_label_set_text(label, on_off_text(on));
}

// ---- factory reset -----------------------------------------------------------------------------

void reset_cancel(lv_obj_t *, int, uint32_t) { setting_msgdialog_delete(RESET_DIALOG_ID); }

// Runs when the reset is confirmed. The stores are put back to their defaults first; the sync has
// to come after them and before the reboot, or writes still pending could be lost.
void reset_confirm(lv_obj_t *, int, uint32_t)
{
    user_data_reset();
    vaom_api_data_reset();
    user_alarm_list_clear();
    wifi_conf_default_write();
    watch_dog_wait_ms(RESET_PAUSE_MS);  // a second before the reboot: not a stall
    file_writer_sync();  // the cleared alarm log too
    board_cmd_line("reboot");
}

} // namespace

// Opens the confirmation dialog; nothing is reset until reset_confirm runs. If the dialog is
// already on the screen the press is ignored, so there is never a second box with the same id.
void setting_etc_reset_btn_up(lv_obj_t *, int, uint32_t)
{
    if (lv_obj_get_child_form_id(lv_scr_act(), RESET_DIALOG_ID))
        return;
    lv_obj_t *box = setting_msgdialog_create(RESET_DIALOG_ID);
    if (!box)
        return;
    // The cancel handler is passed before the confirm handler. Both have the same signature, so
    // the compiler would not notice if they were swapped.
    setting_msgdialog_yes_no_create(box, reset_cancel, reset_confirm);
    lv_obj_t *msg = lv_obj_create(box, nullptr);
    if (!msg)
        return;
    lv_obj_set_click(msg, false);
    lv_obj_set_style_local_bg_opa(msg, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(msg, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_value_str(msg, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, language_string_get(ROW_RESTORE_DEFAULTS));
    if (lv_ft_font_28)
        lv_obj_set_style_local_value_font(msg, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_28);
    lv_obj_set_style_local_value_color(msg, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0xFFFFFF));
    lv_obj_align(msg, box, LV_ALIGN_CENTER, 0, -30);
}

namespace {

// ---- the other rows ----------------------------------------------------------------------------

void language_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_language); }
void extension_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_intercom); }
// The two password rows lead to the same page and differ in the mode. The mode is set before the
// switch so that it is already in place when the page opens.
void security_password_click(lv_obj_t *, int, uint32_t)
{
    setting_password_mode_set(SETTING_PASSWORD_SECURITY);
    layout_switch(&layout_setting_password);
}
void service_password_click(lv_obj_t *, int, uint32_t)
{
    setting_password_mode_set(SETTING_PASSWORD_SERVICE);
    layout_switch(&layout_setting_password);
}
void system_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_system_info); }
void push_delay_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_vamo_push_delay); }

const layout_btn_cb_t g_language_record = {nullptr, language_click, nullptr};
const layout_btn_cb_t g_extension_record = {nullptr, extension_click, nullptr};
// The unlock, reset and security handlers have external linkage, unlike the plain page switches
// above, so they are defined outside the unnamed namespace.
const layout_btn_cb_t g_door1_unlock_record = {nullptr, setting_etc_door1_open_time_btn_up, nullptr};
const layout_btn_cb_t g_door2_unlock_record = {nullptr, setting_etc_door2_open_time_btn_up, nullptr};
const layout_btn_cb_t g_security_password_record = {nullptr, security_password_click, nullptr};
const layout_btn_cb_t g_service_password_record = {nullptr, service_password_click, nullptr};
const layout_btn_cb_t g_reset_record = {nullptr, setting_etc_reset_btn_up, nullptr};
const layout_btn_cb_t g_security_record = {nullptr, setting_etc_alarm_btn_up, nullptr};
const layout_btn_cb_t g_system_record = {nullptr, system_click, nullptr};
const layout_btn_cb_t g_push_delay_record = {nullptr, push_delay_click, nullptr};

// Creates row n at y = 95 * n, so row 3 starts at 285, and lets a drag on it scroll the page.
// Returns null if the button could not be created; callers that attach something to the row must
// check for that. A null value means no text on the right.
lv_obj_t *row_create(lv_obj_t *page, int n, int title_row, const char *value, const layout_btn_cb_t *record,
                     uint32_t value_id = 0)
{
    lv_obj_t *row = setting_row_btn_create(page, 0, (lv_coord_t)(ROW_H * n), SETTING_ROW_W, ROW_H,
                                           language_string_get(title_row), value, record, value_id);
    if (row)
        lv_page_glue_obj(row, true);
    return row;
}

// Creates the scrolling page under the frame's top row and gives it the id that page_obj searches
// for. Returns null on failure, and then the page shows no rows.
lv_obj_t *page_create(void)
{
    lv_obj_t *page = lv_page_create(lv_scr_act(), nullptr);
    if (!page) {
        printf("create setting page failed \n");
        return nullptr;
    }
    lv_obj_set_id(page, SETTING_ETC_PAGE_ID);
    lv_obj_set_pos(page, SETTING_ROW_X, SETTING_ROW_H);
    lv_obj_set_size(page, SETTING_ROW_W, 665);
    lv_page_set_scrollbar_mode(page, LV_SCROLLBAR_MODE_DRAG);
    // Padding and border are cleared on both the background and the scrollable part. The rows use
    // absolute coordinates and the full page width, so any space left by the theme would shift
    // them.
    for (uint8_t part : {(uint8_t)LV_PAGE_PART_BG, (uint8_t)LV_PAGE_PART_SCROLLABLE}) {
        lv_obj_set_style_local_pad_top(page, part, LV_STATE_DEFAULT, 0);
        lv_obj_set_style_local_pad_bottom(page, part, LV_STATE_DEFAULT, 0);
        lv_obj_set_style_local_pad_left(page, part, LV_STATE_DEFAULT, 0);
        lv_obj_set_style_local_pad_right(page, part, LV_STATE_DEFAULT, 0);
        lv_obj_set_style_local_pad_inner(page, part, LV_STATE_DEFAULT, 0);
        lv_obj_set_style_local_bg_opa(page, part, LV_STATE_DEFAULT, LV_OPA_TRANSP);
        lv_obj_set_style_local_border_width(page, part, LV_STATE_DEFAULT, 0);
    }
    return page;
}

// Builds the page from the current settings: the frame, the scrolling page, two rows common to all
// units, and then the rows for the kind of unit. Unit id 0 is the master.
void layout_setting_etc_enter(void)
{
    user_data_t *u = user_data_get();
    frame_create(SETTING_MENU_ETC, nullptr);
    lv_obj_t *page = page_create();
    if (!page)
        return;
    row_create(page, 0, ROW_LANGUAGE, language_string_get(ROW_LANGUAGE_NAME), &g_language_record);
    // Unit 2 shows string 95. An id of 4 or more falls back to string 93, so the index never runs
    // past the four room names.
    row_create(page, 1, ROW_EXTENSION_ID, language_string_get(ROW_ROOM1 + (u->unit_id < 4 ? u->unit_id : 0)),
               &g_extension_record, SETTING_ETC_EXTENSION_VALUE_ID);
    // An extension unit reuses slots 2 and 3 for its last two rows and stops here, so its four
    // rows take 380 pixels and fit without scrolling.
    if (u->unit_id != 0) {
        row_create(page, 2, ROW_SERVICE_PASSWORD, nullptr, &g_service_password_record);
        row_create(page, 3, ROW_SYSTEM, nullptr, &g_system_record);
        return;
    }
    // The time label is aligned to its row, so it is created only when the row exists.
    lv_obj_t *door1 = row_create(page, 2, ROW_DOOR1_UNLOCK, nullptr, &g_door1_unlock_record);
    if (door1)
        unlock_label_create(page, door1, 1);
    lv_obj_t *door2 = row_create(page, 3, ROW_DOOR2_UNLOCK, nullptr, &g_door2_unlock_record);
    if (door2)
        unlock_label_create(page, door2, 2);
    row_create(page, 4, ROW_SECURITY_PASSWORD, nullptr, &g_security_password_record);
    row_create(page, 5, ROW_SERVICE_PASSWORD, nullptr, &g_service_password_record);
    row_create(page, 6, ROW_SYSTEM_RESET, nullptr, &g_reset_record);
    row_create(page, 7, ROW_SECURITY, nullptr, &g_security_record);
    row_create(page, 8, ROW_SYSTEM, nullptr, &g_system_record);
    row_create(page, 9, ROW_PUSH_DELAY, nullptr, &g_push_delay_record);
    // The switches take slots 10 and 11 but are given pixel positions, 950 and 1045. A row
    // inserted above them means changing these factors too.
    door_power_create(page, (lv_coord_t)(ROW_H * 10), 1);
    door_power_create(page, (lv_coord_t)(ROW_H * 11), 2);
}

void layout_setting_etc_quit(void) {}

} // namespace

// Steps by 1 up to 15, then by 5 up to 60, then starts again at 1: 14, 15, 20, 25 and so on to 55,
// 60, 1. A stored value off this grid still comes round: 58 gives 63, and 63 gives 1. No result
// exceeds 64, so it fits the uint8_t field.
int setting_unlock_time_next(int seconds)
{
    if (seconds < 15)
        return seconds + 1;
    if (seconds < 60)
        return seconds + 5;
    return 1;
}

void setting_etc_door1_open_time_btn_up(lv_obj_t *, int, uint32_t) { unlock_step(1); }
void setting_etc_door2_open_time_btn_up(lv_obj_t *, int, uint32_t) { unlock_step(2); }

// The flag is set before the switch, so that the security page can already tell it was opened from
// the settings.
void setting_etc_alarm_btn_up(lv_obj_t *, int, uint32_t)
{
    layout_security_from_setting_set(1);
    layout_switch(&layout_security);
}

extern const layout_t layout_setting_etc = {layout_setting_etc_enter, layout_setting_etc_quit};
