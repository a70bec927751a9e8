// The cleaning screen: touches are ignored for a 30-second countdown, so that the glass can be
// wiped; then the screen goes home by itself. Only the back button leaves earlier.
#include <cstdio>

#include "display.h"
#include "language.h"
#include "layout_close.h"
#include "layout_home.h"
#include "lv_freetype.h"
#include "lvgl.h"
#include "setting_kit.h"
#include "standby.h"

namespace {

constexpr int ROW_END_TIME = 79;
constexpr int TITLE_H = 57;
constexpr int COUNT_W = 640, COUNT_H = 200;
constexpr int TITLE_GAP = 16;
constexpr uint32_t CLEANING_TICK_MS = 1000;

struct cleaning_state_t {
    int countdown = CLEANING_COUNTDOWN_S;
    lv_obj_t *label = nullptr;  // the countdown
};

// Outlives the screen, so each entry has to set both fields again.
cleaning_state_t g_cleaning;

}  // namespace

void layout_cleaning_back_btn_up(lv_obj_t *, int, uint32_t)
{
    layout_switch(&layout_home);
}

// Tests for zero before it draws and counts down after it has drawn. The last value shown is
// therefore 00:01, and the tick after it goes home.
void layout_cleaning_countdown_task(lv_task_t *)
{
    if (g_cleaning.countdown <= 0) {
        layout_switch(&layout_home);
        return;
    }
    if (g_cleaning.label != nullptr) {
        char text[16];
        // Minutes and seconds: 30 gives 30 / 60 = 0 and 30 % 60 = 30, shown as 00:30.
        std::snprintf(text, sizeof text, "%02d:%02d", g_cleaning.countdown / 60, g_cleaning.countdown % 60);
        lv_label_set_text(g_cleaning.label, text);
    }
    g_cleaning.countdown--;
}

void layout_cleaning_enter(void)
{
    home_bg_display();
    setting_head_label_create(nullptr);
    setting_cancel_btn_create(layout_cleaning_back_btn_up);
    // An idle timeout could otherwise leave the screen in the middle of the countdown;
    // layout_cleaning_quit() starts the timer again.
    standby_disable();
    lv_obj_t *scr = lv_scr_act();

    lv_obj_t *title = lv_label_create(scr, nullptr);
    lv_obj_t *count = lv_label_create(scr, nullptr);
    g_cleaning.label = count;
    // Without this a second visit would begin at the 0 the first one ended on and go home at once.
    g_cleaning.countdown = CLEANING_COUNTDOWN_S;
    if (count != nullptr) {
        lv_obj_set_style_local_text_font(count, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_144);
        lv_obj_set_style_local_text_color(count, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        // Set before the size: in LVGL's default expand mode a label takes its size from its text
        // and would not keep the fixed one.
        lv_label_set_long_mode(count, LV_LABEL_LONG_CROP);
        lv_label_set_align(count, LV_LABEL_ALIGN_CENTER);
        lv_obj_set_size(count, COUNT_W, COUNT_H);
        lv_obj_align(count, nullptr, LV_ALIGN_CENTER, 0, 0);
    }
    if (title != nullptr) {
        lv_obj_set_style_local_text_font(title, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, lv_ft_font_40);
        lv_obj_set_style_local_text_color(title, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_label_set_long_mode(title, LV_LABEL_LONG_CROP);
        lv_label_set_align(title, LV_LABEL_ALIGN_CENTER);
        lv_obj_set_size(title, GUI_LAYER_WIDTH, TITLE_H);
        lv_label_set_text(title, language_string_get(ROW_END_TIME));
        // The title hangs on the countdown label, so that one must already have its final size and
        // place. The negative offset leaves 16 pixels between the two.
        if (count != nullptr)
            lv_obj_align(title, count, LV_ALIGN_OUT_TOP_MID, 0, -TITLE_GAP);
    }
    lv_task_t *task = lv_task_create_layout(layout_cleaning_countdown_task, CLEANING_TICK_MS, LV_TASK_PRIO_MID, nullptr);
    layout_cleaning_countdown_task(task);
    lv_task_ready(task);
}

void layout_cleaning_quit(void)
{
    // The pointer must not outlast the label, as the countdown task writes through it whenever it
    // is not null.
    g_cleaning.label = nullptr;
    standby_timer_restart(1);
}

const layout_t layout_cleaning = {layout_cleaning_enter, layout_cleaning_quit};
