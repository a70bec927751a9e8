// The wallpaper page: two check rows choose background_image (0 none, 1 the basic wallpaper).
#include <cstdio>

#include "language.h"
#include "layout_setting.h"
#include "setting_kit.h"
#include "user_data.h"

namespace {

constexpr int ROW_CONFIGURATION = 39, ROW_NO_IMAGE = 114, ROW_BASIC = 115;
constexpr uint32_t NONE_ID = 1, BASIC_ID = 2;
constexpr lv_coord_t ROW_X = 56, ROW_W = 912, ROW_H = 72;

// Makes the two rows act as a pair of radio buttons. Both boxes are set explicitly, so tapping the
// row that is already chosen keeps it checked instead of leaving none. A row that was not created
// is skipped, but the choice is still stored.
void choose(uint32_t id)
{
    lv_obj_t *none = lv_obj_get_child_form_id(lv_scr_act(), NONE_ID);
    lv_obj_t *basic = lv_obj_get_child_form_id(lv_scr_act(), BASIC_ID);
    if (none)
        lv_checkbox_set_checked(none, id == NONE_ID);
    if (basic)
        lv_checkbox_set_checked(basic, id == BASIC_ID);
    user_data_get()->background_image = id == BASIC_ID ? 1 : 0;
    user_data_save();
}

// The lambdas capture nothing, so they convert to the plain function pointers the record needs.
const layout_btn_cb_t g_none_record = {nullptr, [](lv_obj_t *, int, uint32_t) { choose(NONE_ID); }, nullptr};
const layout_btn_cb_t g_basic_record = {nullptr, [](lv_obj_t *, int, uint32_t) { choose(BASIC_ID); }, nullptr};

// The id is what lets choose find the row again on the active screen.
void row(lv_coord_t y, int text_row, uint32_t id, const layout_btn_cb_t *record, bool on)
{
    lv_obj_t *cb = setting_switch_btn_create(nullptr, ROW_X, y, ROW_W, ROW_H, language_string_get(text_row), record,
                                             on, SETTING_SWITCH_KIND_CHOICE);
    if (cb)
        lv_obj_set_id(cb, id);
}

} // namespace

void layout_setting_background_enter(void)
{
    printf("enter\n");
    setting_head_label_create(language_string_get(ROW_CONFIGURATION));
    setting_cancel_btn_create([](lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_frame); });
    // Any stored value other than 0 shows as the basic wallpaper, so exactly one row starts
    // checked.
    const bool basic = user_data_get()->background_image != 0;
    row(75, ROW_NO_IMAGE, NONE_ID, &g_none_record, !basic);
    row(150, ROW_BASIC, BASIC_ID, &g_basic_record, basic);
}

void layout_setting_background_quit(void) {}

extern const layout_t layout_setting_background = {layout_setting_background_enter, layout_setting_background_quit};
