// The circular image button. The monitor screen has its own builder of the same name; this one
// yields to it (weak), so that both screens draw one kind of button.
#include "layout_circle_btn.h"

namespace {
constexpr uint32_t CIRCLE_BTN_COLOUR = 0x404040;
constexpr uint32_t CIRCLE_BTN_PRESSED = 0x399535;
// LVGL caps a radius at half the shorter side, so with 100 a square button up to 200 pixels wide
// comes out as a full circle.
constexpr int CIRCLE_BTN_RADIUS = 100;
}  // namespace

// A strong definition of this name replaces this body at link time, so a change here has no effect
// in a build that links one. Returns null when the object can't be created.
__attribute__((weak)) lv_obj_t *layout_circle_img_btn_create(lv_obj_t *parent, int x, int y, int w, int h,
                                                             const char *, const layout_btn_cb_t *action,
                                                             const rom_img_dsc_t *img, const rom_img_dsc_t *img_on,
                                                             int id)
{
    lv_obj_t *btn = lv_obj_create(parent != nullptr ? parent : lv_scr_act(), nullptr);
    if (btn == nullptr)
        return nullptr;
    lv_obj_set_pos(btn, x, y);
    lv_obj_set_size(btn, w, h);
    lv_obj_set_style_local_border_width(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_radius(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, CIRCLE_BTN_RADIUS);
    lv_obj_set_style_local_bg_opa(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(CIRCLE_BTN_COLOUR));
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_PRESSED, lv_color_hex(CIRCLE_BTN_PRESSED));
    // Goes through the same setter that later changes use, so both follow one rule for a missing
    // on-state picture.
    layout_circle_img_btn_pictures_set(btn, img, img_on);
    if (action != nullptr)
        layout_obj_action_set(btn, action);
    // Tested before the cast: an id of -1 would otherwise turn into a huge unsigned number.
    if (id > 0)
        lv_obj_set_id(btn, uint32_t(id));
    return btn;
}

void layout_circle_img_btn_pictures_set(lv_obj_t *btn, const rom_img_dsc_t *img, const rom_img_dsc_t *img_on)
{
    if (btn == nullptr)
        return;
    lv_obj_set_style_local_pattern_image(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, img);
    // A button that never got a checked picture keeps showing the default one when checked, since
    // LVGL falls back to the default state's value.
    if (img_on != nullptr)
        lv_obj_set_style_local_pattern_image(btn, LV_OBJ_PART_MAIN, LV_STATE_CHECKED, img_on);
}
