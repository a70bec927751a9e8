// The Language page: every language by its own name; the choice takes effect on the next
// screen built (the page's title changes at once).
#include <cstdio>

#include "language.h"
#include "layout_setting.h"
#include "setting_page.h"
#include "user_data.h"

using namespace setting_page;

namespace {

// Shows the languages as a scrolling list of single-choice rows and stores the tapped one. A row's
// object id is its language index, so language_click can turn the pressed object into a value,
// save it, make it current and move the check mark. The page and title carry ids too, because the
// click handler looks them up on the active screen instead of keeping pointers.
constexpr int ROW_LANGUAGE_NAME = 0;
constexpr uint32_t TITLE_ID = 18;
constexpr uint32_t PAGE_ID = 17;
constexpr lv_coord_t ROW_X = 65;
constexpr lv_coord_t ROW_W = 1123;

lv_obj_t *page_obj(void) { return lv_obj_get_child_form_id(lv_scr_act(), PAGE_ID); }
lv_obj_t *language_row(int index)
{
    lv_obj_t *page = page_obj();
    // Rows hang under the page's scrollable part, not the page itself, so the lookup starts there.
    return page ? lv_obj_get_child_form_id(lv_page_get_scrl(page), (uint32_t)index) : nullptr;
}

void back_click(lv_obj_t *, int, uint32_t) { layout_switch(&layout_setting_etc); }

void language_click(lv_obj_t *obj, int, uint32_t)
{
    int index = (int)obj->obj_id;
    if (index < 0 || index >= LANGUAGE_COLUMN_TOTAL)
        return;
    user_data_t *u = user_data_get();
    int old = u->language;
    printf("language %d -> %d\n", old, index);
    u->language = (uint8_t)index;
    user_data_save();
    language_current_set(index);
    // Clearing comes before setting: when the current language is tapped again, old equals index,
    // and the reverse order would leave its row unchecked.
    check_set(language_row(old), false);
    check_set(language_row(index), true);
    lv_obj_t *title = lv_obj_get_child_form_id(lv_scr_act(), TITLE_ID);
    if (title)
        lv_obj_set_style_local_value_str(title, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT,
                                         language_string_get(ROW_CONFIGURATION));
}

const layout_btn_cb_t g_language_record = {nullptr, language_click, nullptr};

void layout_setting_language_enter(void)
{
    lv_obj_t *title = frame_create(-1, back_click);
    if (title)
        lv_obj_set_id(title, TITLE_ID);
    lv_obj_t *page = lv_page_create(lv_scr_act(), nullptr);
    if (!page) {
        printf("create language page failed \n");
        return;
    }
    lv_obj_set_id(page, PAGE_ID);
    lv_obj_set_pos(page, 0, SETTING_ROW_H);
    lv_obj_set_size(page, 1280, 690);
    // The scrollable grows in height with its rows while its width stays fixed, so the list
    // scrolls vertically.
    lv_page_set_scrollable_fit2(page, LV_FIT_NONE, LV_FIT_TIGHT);
    lv_obj_set_style_local_bg_opa(page, LV_PAGE_PART_BG, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(page, LV_PAGE_PART_BG, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_bg_opa(page, LV_PAGE_PART_SCROLLABLE, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(page, LV_PAGE_PART_SCROLLABLE, LV_STATE_DEFAULT, 0);
    int current = user_data_get()->language;
    for (int i = 0; i < LANGUAGE_COLUMN_TOTAL; i++) {
        lv_obj_t *cb = setting_switch_btn_create(page, ROW_X, (lv_coord_t)(SETTING_ROW_H * i), ROW_W, SETTING_ROW_H,
                                                 language_string_get_in(ROW_LANGUAGE_NAME, i), &g_language_record,
                                                 current == i, SETTING_SWITCH_KIND_CHOICE);
        if (!cb)
            continue;
        // language_click reads this id back as the language index and language_row searches by it.
        lv_obj_set_id(cb, (uint32_t)i);
        // Glued to the page, a row passes a drag on, so the list can be scrolled from a button.
        lv_page_glue_obj(cb, true);
    }
}

void layout_setting_language_quit(void) {}

} // namespace

extern const layout_t layout_setting_language = {layout_setting_language_enter, layout_setting_language_quit};
