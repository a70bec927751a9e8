// The circular image button of the monitoring screens (tour, picture adjustment): a round
// container with one picture for its normal state and one for its on-state (checked).
#pragma once

#include <cstdint>

#include "gui/layout.h"
#include "lvgl.h"

// parent NULL: the active screen. caption is not shown; action is attached when given; the id
// is set only when above 0; on NULL: no on-state picture.
lv_obj_t *layout_circle_img_btn_create(lv_obj_t *parent, int x, int y, int w, int h, const char *caption,
                                       const layout_btn_cb_t *action, const rom_img_dsc_t *img,
                                       const rom_img_dsc_t *img_on, int id);
// Replaces both pictures of such a button.
void layout_circle_img_btn_pictures_set(lv_obj_t *btn, const rom_img_dsc_t *img, const rom_img_dsc_t *img_on);
