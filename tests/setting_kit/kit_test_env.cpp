#include "kit_test_env.h"

#include "layout_close.h"

action_log_t g_actions;

void count_cancel(lv_obj_t *, int, uint32_t) { g_actions.cancel++; }
void count_confirm(lv_obj_t *, int, uint32_t) { g_actions.confirm++; }
void count_ok(lv_obj_t *, int, uint32_t) { g_actions.ok++; }
void count_other(lv_obj_t *, int, uint32_t) { g_actions.other++; }

namespace {

void blank_enter(void) {}
void blank_quit(void) {}
const layout_t layout_blank = {blank_enter, blank_quit};

} // namespace

void KitTest::SetUp()
{
    ScreenTest::SetUp();
    if (HasFatalFailure())
        return;
    g_actions = {};
    blank_screen();
}

void KitTest::blank_screen() { layout_switch(&layout_blank); }

std::vector<lv_obj_t *> KitTest::children(lv_obj_t *parent)
{
    std::vector<lv_obj_t *> out;
    if (!parent)
        parent = lv_scr_act();
    for (lv_obj_t *c = lv_obj_get_child_back(parent, nullptr); c; c = lv_obj_get_child_back(parent, c))
        out.push_back(c);
    return out;
}

std::string KitTest::value_str(const lv_obj_t *obj, uint8_t part)
{
    const char *s = lv_obj_get_style_value_str(obj, part);
    return s ? s : "";
}

lv_point_t KitTest::title_point(const lv_obj_t *obj)
{
    lv_area_t a = coords(obj);
    lv_coord_t left = a.x1;
    if (lv_obj_get_style_value_align(obj, LV_OBJ_PART_MAIN) == LV_ALIGN_IN_LEFT_MID)
        left = (lv_coord_t)(left + lv_obj_get_style_value_ofs_x(obj, LV_OBJ_PART_MAIN));
    return {(lv_coord_t)(left + 100), (lv_coord_t)((a.y1 + a.y2) / 2)};  // on the title's words
}

void KitTest::click_title(lv_obj_t *obj)
{
    ASSERT_NE(obj, nullptr);
    lv_point_t p = title_point(obj);
    click(p.x, p.y);
}

void KitTest::drag_title(lv_obj_t *obj, int dy)
{
    ASSERT_NE(obj, nullptr);
    lv_point_t p = title_point(obj);
    gui_harness_run(LAYOUT_CLICK_MASK_WINDOW_MS + 100);
    gui_harness_drag(p.x, p.y, p.x, p.y + dy, 400);
    gui_harness_run(1000);  // the page's throw has come to rest
}

lv_area_t KitTest::coords(const lv_obj_t *obj)
{
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return a;
}


// The device modules name the standby screen, and their library comes after the screens' on the
// link line: a weak record here, which the screen's own record replaces wherever it is linked.
__attribute__((weak)) extern const layout_t layout_close = {nullptr, nullptr};
