/*
 * Connects LVGL to the running test through two callbacks, which find the fixture by the static
 * `current` pointer because they are plain functions. SetUp starts the library, then chooses the
 * theme and registers the display and the pointer. From then on run_ms drives everything: the
 * handler it calls polls the pointer state set by press() and release(), and redraws into the
 * frame buffer that px() reads.
 */
#include "lv_test_env.h"

LvTest *LvTest::current = nullptr;

namespace {

void flush_cb(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *color_p)
{
    LvTest *t = LvTest::current;
    int32_t w = lv_area_get_width(area);
    // The source holds just the area's pixels, packed row by row, so its index counts from the
    // area's corner while the target uses screen coordinates.
    for (lv_coord_t y = area->y1; y <= area->y2; y++)
        for (lv_coord_t x = area->x1; x <= area->x2; x++)
            t->fb_[(size_t)y * LvTest::kHor + x] = color_p[(y - area->y1) * w + (x - area->x1)].full;
    t->flushed_.push_back(*area);
    t->last_flags_.push_back(lv_disp_flush_is_last(drv));
    // Hands the draw buffer back to LVGL, so it must come after the copy.
    lv_disp_flush_ready(drv);
}

bool read_cb(lv_indev_drv_t *, lv_indev_data_t *data)
{
    LvTest *t = LvTest::current;
    data->point = t->point_;
    data->state = t->pressed_ ? LV_INDEV_STATE_PR : LV_INDEV_STATE_REL;
    // False means that no further buffered reading is waiting.
    return false;
}

// LVGL keeps a pointer to this after registration, so it can't be local to SetUp.
lv_disp_buf_t disp_buf;
lv_disp_drv_t disp_drv;
lv_indev_drv_t indev_drv;

} // namespace

void LvTest::SetUp()
{
    current = this;
    lv_init();
    if (!keep_init_theme_)
        lv_theme_set_act(lv_theme_empty_init(LV_COLOR_BLACK, LV_COLOR_BLACK, 0, LV_THEME_DEFAULT_FONT_NORMAL,
                                             LV_THEME_DEFAULT_FONT_NORMAL, LV_THEME_DEFAULT_FONT_NORMAL,
                                             LV_THEME_DEFAULT_FONT_NORMAL));
    // A pixel that is never flushed keeps this value instead of passing for black.
    fb_.assign((size_t)kHor * kVer, 0xDEAD);
    buf_.resize((size_t)kHor * LV_DISP_BUF_ROWS);
    lv_disp_buf_init(&disp_buf, buf_.data(), nullptr, (uint32_t)buf_.size());
    lv_disp_drv_init(&disp_drv);
    disp_drv.hor_res = kHor;
    disp_drv.ver_res = kVer;
    disp_drv.buffer = &disp_buf;
    disp_drv.flush_cb = flush_cb;
    disp_ = lv_disp_drv_register(&disp_drv);
    lv_indev_drv_init(&indev_drv);
    indev_drv.type = LV_INDEV_TYPE_POINTER;
    indev_drv.read_cb = read_cb;
    indev_ = lv_indev_drv_register(&indev_drv);
}

void LvTest::TearDown()
{
    // Comes first, so `current` stays valid while the library shuts down.
    lv_deinit();
    current = nullptr;
}

void LvTest::run_ms(uint32_t ms)
{
    // A single jump would run the handler once and merge several reads into one; tests that
    // compare event times need each read at its own tick.
    for (uint32_t i = 0; i < ms; i++) {
        lv_tick_inc(1);
        lv_task_handler();
    }
}
