/* Roller: a page whose label lists options; the one in the middle row is selected. */
#ifndef LV_ROLLER_H
#define LV_ROLLER_H
#include "lv_label.h"
#include "lv_page.h"
/* Gives C and C++ callers the interface to a roller, with its modes, style parts and per-object
   record. The record starts with the page's own, so page functions can be called on a roller. The
   animation time has no field here and is read and written through the page. */
LV_C_BEGIN

#define LV_ROLLER_INF_PAGES 7
#define LV_ROLLER_DEF_ANIM_TIME 200

enum { LV_ROLLER_MODE_NORMAL, LV_ROLLER_MODE_INFINITE };
/* A second spelling with the same value, so code using either name gets the same mode. */
#define LV_ROLLER_MODE_INIFINITE LV_ROLLER_MODE_INFINITE
typedef uint8_t lv_roller_mode_t;

typedef struct {
    /* Must stay first: page functions called on a roller read this same record as an
       lv_page_ext_t. */
    lv_page_ext_t page;
    lv_style_list_t style_sel;
    uint16_t option_cnt;    /* options in the label (all copies in infinite mode) */
    uint16_t sel_opt_id;    /* internal index of the selected row */
    uint16_t sel_opt_id_ori; /* index kept while focused, for restoring on defocus */
    uint8_t row_cnt;
    /* One bit holds just the modes 0 and 1; a third mode would need a wider field. */
    lv_roller_mode_t mode : 1;
    uint8_t auto_fit : 1;
} lv_roller_ext_t;

enum {
    LV_ROLLER_PART_BG = LV_PAGE_PART_BG,
    /* Numbered from where the page's virtual parts end, so it cannot collide with a page part. */
    LV_ROLLER_PART_SELECTED = _LV_PAGE_PART_VIRTUAL_LAST,
    _LV_ROLLER_PART_VIRTUAL_LAST,
};
typedef uint8_t lv_roller_part_t;

lv_obj_t *lv_roller_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_roller_set_options(lv_obj_t *roller, const char *options, lv_roller_mode_t mode);
void lv_roller_set_align(lv_obj_t *roller, lv_label_align_t align);
void lv_roller_set_selected(lv_obj_t *roller, uint16_t sel_opt, lv_anim_enable_t anim);
void lv_roller_set_visible_row_count(lv_obj_t *roller, uint8_t row_cnt);
void lv_roller_set_auto_fit(lv_obj_t *roller, bool auto_fit);
static inline void lv_roller_set_anim_time(lv_obj_t *roller, uint16_t anim_time) { lv_page_set_anim_time(roller, anim_time); }
uint16_t lv_roller_get_selected(const lv_obj_t *roller);
uint16_t lv_roller_get_option_cnt(const lv_obj_t *roller);
void lv_roller_get_selected_str(const lv_obj_t *roller, char *buf, uint32_t buf_size);
lv_label_align_t lv_roller_get_align(const lv_obj_t *roller);
bool lv_roller_get_auto_fit(lv_obj_t *roller);
const char *lv_roller_get_options(const lv_obj_t *roller);
static inline uint16_t lv_roller_get_anim_time(const lv_obj_t *roller) { return lv_page_get_anim_time(roller); }
void lv_roller_set_fix_width(lv_obj_t *roller, lv_coord_t w);

lv_res_t lv_roller_signal(lv_obj_t *roller, lv_signal_t sign, void *param);

LV_C_END
#endif
