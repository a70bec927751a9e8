/* Keyboard: a button matrix with lower-case, upper-case, symbol and digit maps (one shared
 * table per mode: key map, control map and fixed row offsets), typing into a text area. */
#ifndef LV_KEYBOARD_H
#define LV_KEYBOARD_H
#include "lv_btnmatrix.h"
LV_C_BEGIN

enum {
    LV_KEYBOARD_MODE_TEXT_LOWER,
    LV_KEYBOARD_MODE_TEXT_UPPER,
    LV_KEYBOARD_MODE_SPECIAL,
    LV_KEYBOARD_MODE_NUM,
};
typedef uint8_t lv_keyboard_mode_t;

typedef struct {
    lv_btnmatrix_ext_t btnm;
    lv_obj_t *ta;
    lv_keyboard_mode_t mode;
    uint8_t cursor_mng : 1;
} lv_keyboard_ext_t;

enum { LV_KEYBOARD_PART_BG, LV_KEYBOARD_PART_BTN };
typedef uint8_t lv_keyboard_style_t;

lv_obj_t *lv_keyboard_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_keyboard_set_textarea(lv_obj_t *kb, lv_obj_t *ta);
void lv_keyboard_set_mode(lv_obj_t *kb, lv_keyboard_mode_t mode);
void lv_keyboard_set_cursor_manage(lv_obj_t *kb, bool en);
void lv_keyboard_set_map(lv_obj_t *kb, lv_keyboard_mode_t mode, const char *map[]);
void lv_keyboard_set_ctrl_map(lv_obj_t *kb, lv_keyboard_mode_t mode, const lv_btnmatrix_ctrl_t ctrl_map[]);
/* The background image of one key (lv_btnmatrix_set_pattern_image). */
void lv_keyboard_set_pattern_image(lv_obj_t *kb, uint16_t key_id, const void *img_dsc);
/* Shows the current mode's key map and control map. */
void lv_keyboard_update_map(lv_obj_t *kb);
/* Puts the built-in maps back into the shared table (the library's lv_deinit). */
void _lv_keyboard_maps_reset(void);
lv_obj_t *lv_keyboard_get_textarea(const lv_obj_t *kb);
lv_keyboard_mode_t lv_keyboard_get_mode(const lv_obj_t *kb);
bool lv_keyboard_get_cursor_manage(const lv_obj_t *kb);
static inline const char **lv_keyboard_get_map_array(const lv_obj_t *kb) { return lv_btnmatrix_get_map_array(kb); }
void lv_keyboard_def_event_cb(lv_obj_t *kb, lv_event_t event);

lv_res_t lv_keyboard_signal(lv_obj_t *kb, lv_signal_t sign, void *param);

LV_C_END
#endif
