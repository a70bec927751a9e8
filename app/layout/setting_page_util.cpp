// Helpers of the settings pages (see setting_page_util.h).
#include "setting_page_util.h"

#include <cstdio>

#include "language.h"
#include "user_data.h"

lv_color_t setting_rgb565(uint16_t v)
{
    // The raw 16 bits go in with no channel conversion, which fits a 16-bit LVGL colour depth.
    lv_color_t c;
    c.full = v;
    return c;
}

lv_obj_t *setting_page_cont_create(lv_obj_t *parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                                   uint32_t id, int shown, int *changed, const char *fail_msg)
{
    // Without a parent the container goes straight onto the active screen, where
    // setting_page_cont_show looks for it.
    lv_obj_t *cont = lv_obj_create(parent ? parent : lv_scr_act(), nullptr);
    if (!cont) {
        printf("%s", fail_msg);
        return nullptr;
    }
    lv_obj_set_pos(cont, x, y);
    lv_obj_set_size(cont, w, h);
    lv_obj_set_style_local_bg_opa(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_radius(cont, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    // Id 0 means no id; a container that is to be shown or hidden later through
    // setting_page_cont_show needs a nonzero one.
    if (id)
        lv_obj_set_id(cont, id);
    // Only the pointer is stored, so the flag must live as long as the container uses it.
    if (changed)
        lv_obj_set_user_data(cont, changed);
    lv_obj_set_hidden(cont, !shown);
    return cont;
}

const char *setting_on_off_text(int on) { return language_string_get(on ? ROW_ON : ROW_OFF); }

const char *setting_seconds_unit(void)
{
    return user_data_get()->language == LANGUAGE_SECONDS_CYRILLIC ? "c." : "s";
}

int setting_value_text_set(lv_obj_t *parent, uint32_t id, const char *text)
{
    // A null parent ends the same way as a missing child: nothing is changed and 0 is returned.
    lv_obj_t *obj = parent ? lv_obj_get_child_form_id(parent, id) : nullptr;
    if (!obj)
        return 0;
    lv_obj_set_style_local_value_str(obj, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, text);
    return 1;
}

int setting_page_cont_show(uint32_t id, int shown)
{
    lv_obj_t *cont = lv_obj_get_child_form_id(lv_scr_act(), id);
    if (!cont)
        return 0;
    lv_obj_set_hidden(cont, !shown);
    return 1;
}

void setting_list_check(lv_obj_t *list, uint16_t index)
{
    // Setting a button's check state does not clear the others here, so all are cleared first; the
    // reverse order would wipe the new choice too.
    lv_btnmatrix_clear_btn_ctrl_all(list, LV_BTNMATRIX_CTRL_CHECK_STATE);
    lv_btnmatrix_set_btn_ctrl(list, index, LV_BTNMATRIX_CTRL_CHECK_STATE);
}

int setting_list_checked(lv_obj_t *list, uint16_t count)
{
    // The lowest checked index wins, and a count of 0 gives -1.
    for (uint16_t i = 0; i < count; i++)
        if (lv_btnmatrix_get_btn_ctrl(list, i, LV_BTNMATRIX_CTRL_CHECK_STATE))
            return i;
    return -1;
}
