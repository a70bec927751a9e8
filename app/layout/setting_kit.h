// The settings widget kit: the builders every settings page is made of (title bar, back button,
// menu column, rows, switches and check rows, dialogs, number rollers, the numeric keypad, the
// four-digit code entry), and the three small pieces of state several screens share.
// GUI thread only. Builders create their objects on the active screen unless a parent is given,
// attach actions through layout_obj_action_set and print a line and return NULL / 0 on failure.
// Titles and values are shown as value texts, which keep the pointer: pass texts that outlive the
// screen (language rows, static buffers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/layout.h"
#include "lvgl.h"

// The clicked action of a layout_btn_cb_t record.
typedef void (*setting_click_cb_t)(lv_obj_t *obj, int event, uint32_t mask);

// ---- Screen frame ----------------------------------------------------------------------------

// Menu indices of setting_menu_create.
enum setting_menu_index_e {
    SETTING_MENU_RECORD = 0,
    SETTING_MENU_VOLUME = 1,
    SETTING_MENU_STORAGE = 2,
    SETTING_MENU_DATETIME = 3,
    SETTING_MENU_DISPLAY = 4,
    SETTING_MENU_ETC = 5,
    SETTING_MENU_WIFI = 6,
};

// The content column of a settings page: rows at x 346, 830 × 95, row n at y 95 + 95·n.
constexpr lv_coord_t SETTING_ROW_X = 346;
constexpr lv_coord_t SETTING_ROW_W = 830;
constexpr lv_coord_t SETTING_ROW_H = 95;
constexpr lv_coord_t setting_row_y(int n) { return (lv_coord_t)(95 + 95 * n); }

// Title bar, separator line and the centred title; the title object or NULL.
lv_obj_t *setting_head_label_create(const char *title);
// Back arrow at the top right; action NULL returns to the home screen. 1, or 0 on failure.
int setting_cancel_btn_create(setting_click_cb_t action);
// The back button's default action: switch to the home screen.
void setting_back_home(lv_obj_t *obj, int event, uint32_t mask);
// One entry of the menu column at (0, y), 280 × 95; a selected entry is not clickable.
lv_obj_t *setting_main_btn_create(lv_coord_t y, int selected, const char *text, const layout_btn_cb_t *record);
// The menu column (six entries on an extension unit, seven with Wi-Fi on the master); 1.
int setting_menu_create(int selected);
// Pressed actions of the menu entries: each switches to its page.
void setting_menu_record_btn_up(lv_obj_t *obj);
void setting_menu_wifi_btn_up(lv_obj_t *obj);
void setting_menu_volume_btn_up(lv_obj_t *obj);
void setting_menu_storage_btn_up(lv_obj_t *obj);
void setting_menu_datetime_btn_up(lv_obj_t *obj);
void setting_menu_display_btn_up(lv_obj_t *obj);
void setting_menu_etc_btn_up(lv_obj_t *obj);

// ---- Rows ------------------------------------------------------------------------------------

// A row button (parent NULL = the active screen) with the title on the left, the row arrow when
// arrow is nonzero and, when value is given, a value object beside it (id value_id when nonzero)
// that pages find again by id to change its text. The row button or NULL.
lv_obj_t *setting_right_btn_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                   const char *title, const char *value, uint32_t value_id, int arrow);
// A row with the arrow and the record when a record is given, else an unclickable row.
lv_obj_t *setting_row_btn_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                 const char *title, const char *value, const layout_btn_cb_t *record,
                                 uint32_t value_id);

// Kinds of setting_switch_btn_create.
enum setting_switch_kind_e {
    SETTING_SWITCH_KIND_ROW = 1,    // a plain row (arrow when a record is given)
    SETTING_SWITCH_KIND_CHOICE = 2, // check box drawn as a single-choice mark
    SETTING_SWITCH_KIND_SWITCH = 3, // on/off switch at the row's right end
    SETTING_SWITCH_KIND_TICK = 4,   // check box drawn as a tick
};
// A switch or check row; state nonzero = on / checked. The widget or NULL.
lv_obj_t *setting_switch_btn_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                    const char *title, const layout_btn_cb_t *record, int state, int kind);

// ---- Dialogs ---------------------------------------------------------------------------------

// A modal 714 × 400 box on a full-screen layer; id > 0 names the box id and the layer id + 1.
lv_obj_t *setting_msgdialog_create(int id);
// Deletes the box id and its layer on the active screen: 1 when both existed. The layer is found
// by its id + 1, or as the layer built with the box when the screen held id + 1 already: a
// screen object with that id is never taken for it.
int setting_msgdialog_delete(int id);
// A read-only centred text in the box.
lv_obj_t *setting_msgdialog_msg_create(lv_obj_t *box, const char *text);
// A single-choice list in the box (the caller checks the current choice). map as the button
// matrix takes it (ends with ""), kept by the caller.
lv_obj_t *setting_msgdialog_btnmatrix_create(lv_obj_t *box, uint32_t id, const char *map[]);
// Clicked action of the dialog lists: checks the active button only.
void setting_btnmatrix_radio_event(lv_obj_t *obj, int event, uint32_t mask);
// One button w × 90 of a dialog, aligned in the box by align. 1, or 0 on failure.
int setting_msgdialog_btn_create(lv_obj_t *box, lv_coord_t x, lv_coord_t w, const layout_btn_cb_t *record,
                                 const void *icon, lv_color_t colour, lv_color_t pressed_colour, lv_align_t align);
// Cancel and Confirm at the bottom of the box. The actions replace those of every earlier dialog.
int setting_msgdialog_yes_no_create(lv_obj_t *box, setting_click_cb_t cancel_action, setting_click_cb_t confirm_action);
// One OK button across the bottom of the box. The action replaces that of every earlier dialog.
int setting_msgdialog_ok_create(lv_obj_t *box, setting_click_cb_t ok_action);

// ---- Number rollers --------------------------------------------------------------------------

// A one-row wrap-around roller of the numbers max down to min ("%02d") over its frame, showing
// current. Its user data is the parent's: a pointer to the page's int "changed" flag, set to 1
// when the roller is turned.
lv_obj_t *setting_roller_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                int min, int max, int current, uint32_t id);
// Event action of the rollers.
void setting_roller_changed_event(lv_obj_t *obj, int event);

// ---- Keypad ----------------------------------------------------------------------------------

// Key indexes of the numeric keypad ("1".."9", hidden blank, "0", delete).
constexpr uint16_t SETTING_KEYPAD_KEY_BLANK = 9;
constexpr uint16_t SETTING_KEYPAD_KEY_0 = 10;
constexpr uint16_t SETTING_KEYPAD_KEY_DELETE = 11;
// The round-key numeric keypad; the record replaces the keyboard's own key handling (read the
// active key with lv_btnmatrix_get_active_btn / _text). The keypad or NULL.
lv_obj_t *setting_keypad_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                const layout_btn_cb_t *record);

// ---- Plain widgets ---------------------------------------------------------------------------

// A plain object without a look of its own (transparent, no border, no padding); NULL when it
// could not be made.
lv_obj_t *bare_obj_create(lv_obj_t *parent);
// Sets a label's font; a NULL font (a size the board lacks) leaves the theme's.
void label_font_set(lv_obj_t *label, const lv_font_t *font);

// ---- Code entry ------------------------------------------------------------------------------

// Object ids of the code entry, position k = 4·entry + digit (0..7).
constexpr uint32_t CODE_ENTRY_LABEL_ID = 10;
constexpr uint32_t CODE_ENTRY_DOT_ID = 20;
constexpr uint32_t CODE_ENTRY_LINE_ID = 30;
constexpr uint32_t CODE_ENTRY_COUNTER_ID = 11; // the object the shared counter is reached through
constexpr int CODE_ENTRY_DIGITS = 4;           // positions of one entry
constexpr int CODE_ENTRY_MAX_POSITIONS = 8;    // positions that fit one parent (ids 10..17)

// count entries of four positions on parent, 170 px apart; resets the counter. 1 when count >= 1.
int code_entry_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, int count);
// The password panel right of a keypad: a click-through 400x250 container at (700, 295) with id
// cont_id, a centred 28 px prompt (id label_id) over one code entry. NULL when it could not be
// made.
lv_obj_t *code_entry_panel_create(lv_obj_t *parent, uint32_t cont_id, uint32_t label_id, const char *prompt);
// Types text at the next position when fewer than length are typed; masks it after 500 ms.
// 1 when a digit was added.
int code_entry_append(lv_obj_t *parent, const char *text, int length);
// The screen task that turns a typed digit into a dot.
void code_entry_mask_task(lv_task_t *task);
// Checks the underline id among 30 .. 30 + length - 1 and unchecks the others.
int code_entry_cursor_set(lv_obj_t *parent, uint32_t id, int length);
// One key of a code keypad on a four-digit entry: the erase key (its text starts with a space)
// removes the last digit, any other key types its digit. 1 when that digit completed the code.
int code_entry_key(lv_obj_t *keypad, lv_obj_t *entry);
// Removes the last typed digit; 1 when one was removed.
int code_entry_erase(lv_obj_t *parent, int length);
// Appends the typed digits to the text in buffer (size bytes with its NUL): 1, or 0 when nothing
// is typed or the digits do not fit (buffer unchanged then).
int code_entry_read(lv_obj_t *parent, char *buffer, size_t size);
// Number of digits typed (0 when the entry is missing).
int code_entry_len(lv_obj_t *parent);
// Empties the first length positions; 1, or 0 when the entry is missing.
int code_entry_clear(lv_obj_t *parent, int length);
// Keeps a code keypad's prompt label telling the pause of password guard `guard` (password_guard.h)
// for as long as it runs, from the moment it begins ("Code entry paused for N s", the seconds
// counting down), and puts prompt back when it ends: a keypad whose code is not compared then
// says so before a code is typed. Follows the label until it is deleted (its user data and
// event are taken). 1 when set up.
int code_entry_pause_follow(lv_obj_t *label, int guard, const char *prompt);
// Keeps the answer to a code typed while that pause runs (a dialog's message text area or a
// toast's label, already telling the pause) counting down with the prompt, the same seconds in
// the same pass; once the pause is over, calls ended with the object (which may delete it: a
// dialog that told only the pause goes). Its user data and event are taken. 1 when set up.
typedef void (*pause_answer_end_cb_t)(lv_obj_t *text);
int code_entry_pause_answer_follow(lv_obj_t *text, int guard, pause_answer_end_cb_t ended);

// ---- Shared state ----------------------------------------------------------------------------

// Password page mode: 0 service password, 1 security password.
enum setting_password_mode_e { SETTING_PASSWORD_SERVICE = 0, SETTING_PASSWORD_SECURITY = 1 };
void setting_password_mode_set(int mode);
int setting_password_mode_get(void);

// Page the service-password keypad opens after a correct code.
enum system_password_target_e {
    SYSTEM_PASSWORD_TARGET_WIFI = 0,
    SYSTEM_PASSWORD_TARGET_STORAGE = 1,
    SYSTEM_PASSWORD_TARGET_RECORD = 2,
};
void system_password_target_set(int page);
int system_password_target_get(void);
