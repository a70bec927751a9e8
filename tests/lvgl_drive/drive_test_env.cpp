/*
 * Runs the GUI library against memory instead of a screen: flush_cb copies rendered areas into fb_
 * and log_cb appends lines to log_. Both are plain callbacks that reach the running test through
 * DriveTest::current, so SetUp sets it before lv_init and TearDown clears it only after lv_deinit.
 */
#include "drive_test_env.h"

#include <filesystem>

DriveTest *DriveTest::current = nullptr;

namespace {

void flush_cb(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *color_p)
{
    DriveTest *t = DriveTest::current;
    int32_t w = lv_area_get_width(area);
    // Both area ends are inclusive and color_p is packed to the area's width: for x 10..19, pixel
    // (12, y1 + 1) is color_p[10 + 2].
    for (lv_coord_t y = area->y1; y <= area->y2; y++)
        for (lv_coord_t x = area->x1; x <= area->x2; x++)
            t->fb_[(size_t)y * DriveTest::kHor + x] = color_p[(y - area->y1) * w + (x - area->x1)].full;
    lv_disp_flush_ready(drv);
}

void log_cb(lv_log_level_t, const char *, uint32_t, const char *, const char *dsc)
{
    if (DriveTest::current)
        DriveTest::current->log_.push_back(dsc);
}

// Static because the registered display keeps using this buffer descriptor after SetUp returns.
lv_disp_buf_t disp_buf;
lv_disp_drv_t disp_drv;

} // namespace

void DriveTest::SetUp()
{
    BoardTest::SetUp();
    current = this;
    lv_log_register_print_cb(log_cb);
    lv_init();
    fb_.assign((size_t)kHor * kVer, 0xDEAD);
    // The library draws through this vector's raw pointer, so it must not be resized while the
    // display is registered.
    buf_.resize((size_t)kHor * LV_DISP_BUF_ROWS);
    lv_disp_buf_init(&disp_buf, buf_.data(), nullptr, (uint32_t)buf_.size());
    lv_disp_drv_init(&disp_drv);
    disp_drv.hor_res = kHor;
    disp_drv.ver_res = kVer;
    disp_drv.buffer = &disp_buf;
    disp_drv.flush_cb = flush_cb;
    disp_ = lv_disp_drv_register(&disp_drv);
}

void DriveTest::TearDown()
{
    lv_deinit();
    lv_log_register_print_cb(nullptr);
    current = nullptr;
    BoardTest::TearDown();
}

void DriveTest::install_font(const std::string &host_file)
{
    std::filesystem::path dst = board_path("/app/app/sat_dax.ttf");
    std::filesystem::create_directories(dst.parent_path());
    std::filesystem::copy_file(host_file, dst, std::filesystem::copy_options::overwrite_existing);
}

// Passing the last hit plus one continues the search; a start past the end gives -1.
int DriveTest::log_find(const std::string &text, int from) const
{
    for (size_t i = (size_t)from; i < log_.size(); i++)
        if (log_[i].find(text) != std::string::npos)
            return (int)i;
    return -1;
}
