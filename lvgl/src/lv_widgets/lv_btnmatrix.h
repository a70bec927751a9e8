/* Button matrix: rows of buttons drawn from a text map, cheaper than one object per button. */
#ifndef LV_BTNMATRIX_H
#define LV_BTNMATRIX_H
#include "lv_label.h"
LV_C_BEGIN

#define LV_BTNMATRIX_WIDTH_MASK 0x0007
#define LV_BTNMATRIX_BTN_NONE 0xFFFF

enum {
    LV_BTNMATRIX_CTRL_HIDDEN = 0x0008,
    LV_BTNMATRIX_CTRL_NO_REPEAT = 0x0010,
    LV_BTNMATRIX_CTRL_DISABLED = 0x0020,
    LV_BTNMATRIX_CTRL_CHECKABLE = 0x0040,
    LV_BTNMATRIX_CTRL_CHECK_STATE = 0x0080,
    LV_BTNMATRIX_CTRL_CLICK_TRIG = 0x0100,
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
void lv_btnmatrix_set_align(lv_obj_t *btnm, lv_label_align_t align);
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
