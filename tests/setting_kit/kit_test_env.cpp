#include "kit_test_env.h"

#include <filesystem>

#include "layout_close.h"

action_log_t g_actions;

void count_cancel(lv_obj_t *, int, uint32_t) { g_actions.cancel++; }
void count_confirm(lv_obj_t *, int, uint32_t) { g_actions.confirm++; }
void count_ok(lv_obj_t *, int, uint32_t) { g_actions.ok++; }
void count_other(lv_obj_t *, int, uint32_t) { g_actions.other++; }

namespace {

void copy_into_board(const std::string &image_file, const char *board_file)
{
    std::filesystem::path dst = board_path(board_file);
    std::filesystem::create_directories(dst.parent_path());
    std::filesystem::copy_file(image_file, dst, std::filesystem::copy_options::overwrite_existing);
}

void blank_enter(void) {}
void blank_quit(void) {}
const layout_t layout_blank = {blank_enter, blank_quit};

} // namespace

void KitTest::SetUp()
{
    BoardTest::SetUp();
    const std::string image = std::string(MONITOR_BINARY_DIR) + "/image/app/app/";
    copy_into_board(image + "rom.bin", "/app/app/rom.bin");
    copy_into_board(image + "sat_dax.ttf", "/app/app/sat_dax.ttf");
    ASSERT_EQ(gui_harness_start(), 1);
    g_actions = {};
    blank_screen();
}

void KitTest::TearDown()
{
    gui_harness_stop();
    BoardTest::TearDown();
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

lv_area_t KitTest::coords(const lv_obj_t *obj)
{
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return a;
}


// The device modules name the standby screen, and their library comes after the screens' on the
// link line: a weak record here, which the screen's own record replaces wherever it is linked.
__attribute__((weak)) extern const layout_t layout_close = {nullptr, nullptr};
