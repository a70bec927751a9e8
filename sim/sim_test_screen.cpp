// A test screen: a title bar and a button bar over live video, a status line for GUI events.
#include <cstdio>

#include "display.h"
#include "gui_event.h"
#include "layout.h"
#include "lvgl.h"
#include "sim.h"

namespace {

// The top bar takes rows 0 to 79 and the bottom bar rows 680 to 799, which leaves the 600 rows
// from 80 to 679 for the video.
constexpr int BAR_TOP_H = 80;
constexpr int BAR_BOTTOM_Y = 680;
constexpr int BAR_BOTTOM_H = 120;

// Set while the screen is built and null again once it is quit; sim_test_screen_status relies on
// that to know whether there is a label to write to.
lv_obj_t *g_status = nullptr;
int g_clicks = 0;

lv_obj_t *bar_create(lv_obj_t *parent, int y, int h)
{
    lv_obj_t *bar = lv_obj_create(parent, nullptr);
    lv_obj_set_pos(bar, 0, y);
    lv_obj_set_size(bar, GUI_LAYER_WIDTH, h);
    lv_obj_set_style_local_bg_color(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0x303848));
    lv_obj_set_style_local_bg_opa(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_radius(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_border_width(bar, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    return bar;
}

// Video mode, composition and the picture source are switched together, the same three that main
// sets at start, so they have to stay in step.
void video_clicked(lv_obj_t *, int, uint32_t)
{
    bool on = !sim_video_on();
    sim_video_set(on);
    lv_video_mode_enable(on);
    refresh_video_compose_set(on);
    // Starts below the top bar and is 680 - 80 = 600 rows high, so neither bar is touched.
    gui_layer_fill_rect(0, 0, BAR_TOP_H, GUI_LAYER_WIDTH, BAR_BOTTOM_Y - BAR_TOP_H);
    // With the video off its thread skips every frame and posts no refresh, so the change has to
    // be posted from here.
    refresh_screen_post();
    sim_test_screen_status(on ? "live video on" : "live video off");
}

void count_clicked(lv_obj_t *, int, uint32_t mask)
{
    char text[64];
    std::snprintf(text, sizeof text, "clicks %d (mask %u)", ++g_clicks, unsigned(mask));
    sim_test_screen_status(text);
}

// Both records last as long as the program, so the pointers given to the buttons never dangle.
const layout_btn_cb_t video_action{nullptr, video_clicked, nullptr};
const layout_btn_cb_t count_action{nullptr, count_clicked, nullptr};

void button_create(lv_obj_t *parent, int x, const char *text, const layout_btn_cb_t *action)
{
    lv_obj_t *btn = lv_btn_create(parent, nullptr);
    // Relative to the bar: 20 rows above and 80 of button leave 20 below in the 120-row bar.
    lv_obj_set_pos(btn, x, 20);
    lv_obj_set_size(btn, 260, 80);
    lv_obj_set_style_local_bg_color(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0x3070D0));
    lv_obj_set_style_local_bg_color(btn, LV_BTN_PART_MAIN, LV_STATE_PRESSED, lv_color_hex(0x70A0F0));
    lv_obj_set_style_local_bg_opa(btn, LV_BTN_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_t *label = lv_label_create(btn, nullptr);
    // Black GUI pixels are keyed out over video: the text is white.
    lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_label_set_text(label, text);
    layout_obj_action_set(btn, action);
}

// The event callbacks take no argument, so each CODE makes a function of its own that knows its
// text. CODE is an index into names and must be 0 to 10.
template <int CODE>
int event_shown(void)
{
    static const char *names[] = {"door 1 call", "door 2 call", "alarm 1",  "alarm 2", "SD card", "intercom",
                                  "cloud",       "key 1",       "key 2",    "key 3",   "key 4"};
    sim_test_screen_status(names[CODE]);
    return 1;
}

void test_screen_enter(void)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_set_style_local_bg_color(scr, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    lv_obj_set_style_local_bg_opa(scr, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_t *top = bar_create(scr, 0, BAR_TOP_H);
    g_status = lv_label_create(top, nullptr);
    lv_obj_set_pos(g_status, 24, 24);
    lv_obj_set_style_local_text_color(g_status, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_label_set_text(g_status, "monitor simulator");
    lv_obj_t *bottom = bar_create(scr, BAR_BOTTOM_Y, BAR_BOTTOM_H);
    button_create(bottom, 40, "VIDEO", &video_action);
    button_create(bottom, 340, "CLICK", &count_action);
    // These rectangles repeat the bars' positions and sizes, so a bar that is moved or added needs
    // its entry here and the count changed.
    const gui_layer_region_t bars[] = {{0, 0, GUI_LAYER_WIDTH, BAR_TOP_H},
                                       {0, BAR_BOTTOM_Y, GUI_LAYER_WIDTH, BAR_BOTTOM_H}};
    gui_layer_region_set(bars, 2);
    gui_event_register_door1_call(event_shown<0>);
    gui_event_register_door2_call(event_shown<1>);
    gui_event_register_alarm1(event_shown<2>);
    gui_event_register_alarm2(event_shown<3>);
    gui_event_register_sdcard(event_shown<4>);
    // The number is the place in names, not the key's: key 1 is entry 7.
    gui_event_register_key1(event_shown<7>);
    gui_event_register_key2(event_shown<8>);
    gui_event_register_key3(event_shown<9>);
    gui_event_register_key4(event_shown<10>);
}

// The event callbacks stay registered here, so one that comes later finds null and leaves the old
// label alone.
void test_screen_quit(void) { g_status = nullptr; }

const layout_t layout_sim_test{test_screen_enter, test_screen_quit};

}  // namespace

void sim_test_screen_show(void) { layout_switch(&layout_sim_test); }

// Text sent while the screen is not up is dropped. LVGL copies the label's text, so count_clicked
// may pass its local buffer.
void sim_test_screen_status(const char *text)
{
    if (g_status != nullptr)
        lv_label_set_text(g_status, text);
}
