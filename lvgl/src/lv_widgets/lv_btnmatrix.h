/* Button matrix: rows of buttons drawn from a text map, cheaper than one object per button. */
#ifndef LV_BTNMATRIX_H
#define LV_BTNMATRIX_H
#include "lv_label.h"
LV_C_BEGIN

/* Control word of a button: relative width 1-15 in bits 0-3 (0 counts as 1) and flags. */
#define LV_BTNMATRIX_WIDTH_MASK 0x000F
#define LV_BTNMATRIX_BTN_NONE 0xFFFF

enum {
    LV_BTNMATRIX_CTRL_HIDDEN = 0x0010,      /* not drawn, cannot be pressed */
    LV_BTNMATRIX_CTRL_DISABLED = 0x0020,    /* drawn disabled, cannot be pressed, never repeats */
    LV_BTNMATRIX_CTRL_CHECKABLE = 0x0040,
    LV_BTNMATRIX_CTRL_CHECK_STATE = 0x0080,
    LV_BTNMATRIX_CTRL_CLICK_TRIG = 0x0100,  /* reports on release instead of on press */
};
typedef uint16_t lv_btnmatrix_ctrl_t;

typedef struct {
    const char **map_p;
    lv_area_t *button_areas;     /* relative to the object */
    lv_btnmatrix_ctrl_t *ctrl_bits;
    lv_style_list_t style_btn;
    uint16_t btn_cnt;
    uint16_t btn_id_pr;
    uint16_t btn_id_focused;
    uint16_t btn_id_act;
    uint8_t recolor : 1;
    uint8_t one_check : 1;
    uint8_t align : 2;
    /* Row indents: a row starts 2 x its offset right of the left padding and keeps its right
     * edge. Room for one value per button, like the arrays above. */
    int16_t *row_offsets;
    int16_t text_ofs_x;
    int16_t text_ofs_y;
    /* Once a button has its own background image, every button draws only its own. */
    uint8_t pattern_mode : 1;
    const void **patterns;       /* one image descriptor per button (the caller's), or NULL */
} lv_btnmatrix_ext_t;

enum { LV_BTNMATRIX_PART_BG, LV_BTNMATRIX_PART_BTN };
typedef uint8_t lv_btnmatrix_part_t;

lv_obj_t *lv_btnmatrix_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_btnmatrix_set_map(lv_obj_t *btnm, const char *map[]);
void lv_btnmatrix_set_ctrl_map(lv_obj_t *btnm, const lv_btnmatrix_ctrl_t ctrl_map[]);
void lv_btnmatrix_set_focused_btn(lv_obj_t *btnm, uint16_t id);
void lv_btnmatrix_set_recolor(const lv_obj_t *btnm, bool en);
void lv_btnmatrix_set_btn_ctrl(lv_obj_t *btnm, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl);
void lv_btnmatrix_clear_btn_ctrl(const lv_obj_t *btnm, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl);
void lv_btnmatrix_set_btn_ctrl_all(lv_obj_t *btnm, lv_btnmatrix_ctrl_t ctrl);
void lv_btnmatrix_clear_btn_ctrl_all(lv_obj_t *btnm, lv_btnmatrix_ctrl_t ctrl);
void lv_btnmatrix_set_btn_width(lv_obj_t *btnm, uint16_t btn_id, uint8_t width);
void lv_btnmatrix_set_one_check(lv_obj_t *btnm, bool one_chk);
/* Text alignment inside the buttons (left, centre, right, auto) and an offset of every text. */
void lv_btnmatrix_set_align(lv_obj_t *btnm, lv_label_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs);
/* One offset per row of the current map; takes effect at the next layout of the buttons. */
void lv_btnmatrix_set_lines_offset_map(lv_obj_t *btnm, const int16_t offsets[]);
/* The background image of one button (the descriptor is kept, not copied). */
void lv_btnmatrix_set_pattern_image(lv_obj_t *btnm, uint16_t btn_id, const void *img_dsc);
const char **lv_btnmatrix_get_map_array(const lv_obj_t *btnm);
bool lv_btnmatrix_get_recolor(const lv_obj_t *btnm);
uint16_t lv_btnmatrix_get_active_btn(const lv_obj_t *btnm);
const char *lv_btnmatrix_get_active_btn_text(const lv_obj_t *btnm);
uint16_t lv_btnmatrix_get_focused_btn(const lv_obj_t *btnm);
const char *lv_btnmatrix_get_btn_text(const lv_obj_t *btnm, uint16_t btn_id);
bool lv_btnmatrix_get_btn_ctrl(lv_obj_t *btnm, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl);
bool lv_btnmatrix_get_one_check(const lv_obj_t *btnm);
lv_label_align_t lv_btnmatrix_get_align(const lv_obj_t *btnm);

lv_res_t lv_btnmatrix_signal(lv_obj_t *btnm, lv_signal_t sign, void *param);

LV_C_END
#endif
