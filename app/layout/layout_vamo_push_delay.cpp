// The cloud push-delay page: a switch that shows or hides the delay row, whose touch steps the
// delay of the doorbell snapshot sent to the cloud through 0, 5, 15, 30, 45 and 60 seconds.
#include <cstdio>

#include "language.h"
#include "layout_setting.h"
#include "layout_setting_record.h"
#include "lv_freetype.h"
#include "setting_kit.h"
#include "setting_page_util.h"
#include "user_data.h"

namespace {

// Builds a settings page around two values of the user data, push_enable and push_delay, and saves
// after a touch on the switch or the row. page_enter creates the switch, then a container with the
// delay row and its label; later callbacks find the container and label again by id instead of
// keeping pointers. A touch on the row changes the stored value first, and label_refresh then
// reads it back into the text.
constexpr int ROW_OTHERS = 45;
constexpr int ROW_PUSH_ENABLE = 194;
constexpr int ROW_PUSH_DELAY = 195;
constexpr uint8_t DELAY_STEPS[] = {0, 5, 15, 30, 45, 60};

// The label shows this buffer without a copy, so it must outlive the page. Longer text is cut at
// 15 characters.
char g_text[16];

user_data_t *ud(void) { return user_data_get(); }

void switch_click(lv_obj_t *obj, int, uint32_t)
{
    int on = lv_switch_get_state(obj) ? 1 : 0;
    ud()->push_enable = (uint8_t)on;
    user_data_save();
    setting_page_cont_show(PUSH_DELAY_CONT_ID, on);
}
void back_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_etc); }
const layout_btn_cb_t g_switch = {nullptr, switch_click, nullptr};
const layout_btn_cb_t g_row = {nullptr, vamo_select_of_send_time_btn_up, nullptr};

lv_obj_t *cont(void) { return lv_obj_get_child_form_id(lv_scr_act(), PUSH_DELAY_CONT_ID); }

void label_refresh(void)
{
    lv_obj_t *c = cont();
    lv_obj_t *label = c ? lv_obj_get_child_form_id(c, PUSH_DELAY_LABEL_ID) : nullptr;
    if (!label) {
        printf("obj not found \n");
        return;
    }
    snprintf(g_text, sizeof g_text, "%d%s", ud()->push_delay, setting_seconds_unit());
    lv_label_set_text_static(label, g_text);
}

void page_enter(void)
{
    setting_head_label_create(language_string_get(ROW_OTHERS));
    setting_cancel_btn_create(back_click);
    setting_switch_btn_create(nullptr, 72, 100, 1123, SETTING_ROW_H, language_string_get(ROW_PUSH_ENABLE), &g_switch,
                              ud()->push_enable, SETTING_SWITCH_KIND_SWITCH);
    // Made even when push is off, only hidden, so that switch_click just has to change its
    // visibility.
    lv_obj_t *c = setting_page_cont_create(nullptr, 72, 195, 1123, 98, PUSH_DELAY_CONT_ID, ud()->push_enable, nullptr,
                                           "push delay cont create failed \n");
    if (!c)
        return;
    lv_obj_t *row = setting_row_btn_create(c, 0, 0, 1123, SETTING_ROW_H, language_string_get(ROW_PUSH_DELAY), nullptr,
                                           &g_row, 0);
    lv_obj_t *label = lv_label_create(c, nullptr);
    if (!label || !row)
        return;
    lv_obj_set_id(label, PUSH_DELAY_LABEL_ID);
    lv_obj_set_click(label, false);
    lv_label_set_long_mode(label, LV_LABEL_LONG_EXPAND);
    lv_label_set_align(label, LV_LABEL_ALIGN_RIGHT);
    if (lv_ft_font_20)
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_20);
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, setting_rgb565(0x94B2));
    lv_obj_align(label, row, LV_ALIGN_IN_RIGHT_MID, -48, 0);
    // The text changes width: from 5 to 15 seconds the label grows, and realigning keeps its right
    // edge 48 pixels inside the row.
    lv_obj_set_auto_realign(label, true);
    label_refresh();
}

void page_quit(void) {}

}  // namespace

extern const layout_t layout_vamo_push_delay = {page_enter, page_quit};

void vamo_select_of_send_time_btn_up(lv_obj_t *, int, uint32_t)
{
    constexpr size_t n = sizeof DELAY_STEPS;
    for (size_t i = 0; i < n; i++)
        if (ud()->push_delay == DELAY_STEPS[i]) {
            // The modulo takes 60 (index 5) back to index 0. The loop must stop at the match:
            // going on from 0 it would next match 5, then 15, and end at 0 again. A value outside
            // the table stays unchanged.
            ud()->push_delay = DELAY_STEPS[(i + 1) % n];
            break;
        }
    user_data_save();
    label_refresh();
}
