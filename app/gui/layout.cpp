// The screen manager: layout switches and the shared event callback of clickable objects.
#include "layout.h"

#include <atomic>

#include "clock_service.h"
#include "display.h"
#include "gui_event.h"
#include "lvgl.h"
#include "standby.h"

namespace {

struct gui_platform_t {
    layout_press_hook_t press_hook = nullptr;
    uint64_t last_press_ms = 0;
    uint32_t click_mask = 0;
    // Written by the GUI thread only; atomic because the cloud bridge reads it from its thread.
    std::atomic<const layout_t *> current{nullptr};
    // A switch asked for by another thread, run by the GUI task.
    std::atomic<const layout_t *> pending{nullptr};
    layout_btn_cb_t screen_action{};
};

gui_platform_t &gp()
{
    static gui_platform_t s;
    return s;
}

void default_press_hook(lv_obj_t *, int) {}

uint32_t event_mask_bit(lv_event_t event)
{
    switch (event) {
    case LV_EVENT_PRESSED: return LAYOUT_MASK_PRESSED;
    case LV_EVENT_PRESSING: return LAYOUT_MASK_PRESSING;
    case LV_EVENT_PRESS_LOST: return LAYOUT_MASK_PRESS_LOST;
    case LV_EVENT_SHORT_CLICKED: return LAYOUT_MASK_SHORT_CLICKED;
    case LV_EVENT_CLICKED: return LAYOUT_MASK_CLICKED;
    case LV_EVENT_FOCUSED: return LAYOUT_MASK_FOCUSED;
    case LV_EVENT_DEFOCUSED: return LAYOUT_MASK_DEFOCUSED;
    default: return 0;
    }
}

int layout_switch_now(const layout_t *next)
{
    auto &s = gp();
    lv_task_del_layout_all();
    lv_anim_del_all();
    const layout_t *old = s.current.exchange(next);
    // The current record changes before quit runs, so quit sees where the switch goes.
    if (old != nullptr && old->quit != nullptr)
        old->quit();
    lv_obj_t *scr = lv_scr_act();
    if (scr != nullptr)
        lv_obj_clean(scr);
    // A finger still down from the old screen (the key that asked for the switch) must not
    // press whatever the new screen puts under it: the pointer waits for its lift.
    for (lv_indev_t *i = lv_indev_get_next(nullptr); i != nullptr; i = lv_indev_get_next(i))
        if (lv_indev_get_type(i) == LV_INDEV_TYPE_POINTER && i->proc.state == LV_INDEV_STATE_PR)
            lv_indev_wait_release(i);
    const gui_layer_region_t full{0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT};
    gui_layer_region_set(&full, 1);
    gui_layer_fill_rect(0, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT);
    next->enter();
    return 1;
}

}  // namespace

int layout_switch(const layout_t *layout)
{
    if (layout == nullptr || layout->enter == nullptr)
        return 0;
    if (!gui_event_on_gui_thread()) {
        // The GUI library is not safe off its thread: the GUI task runs the switch.
        gp().pending.store(layout);
        return 1;
    }
    return layout_switch_now(layout);
}

void layout_switch_pending_run(void)
{
    const layout_t *next = gp().pending.exchange(nullptr);
    if (next != nullptr)
        layout_switch_now(next);
}

const layout_t *cur_layout_get(void)
{
    auto &s = gp();
    if (!gui_event_on_gui_thread()) {
        const layout_t *pending = s.pending.load();
        if (pending != nullptr)
            return pending;
    }
    return s.current.load();
}

int layout_press_hook_set(layout_press_hook_t hook)
{
    gp().press_hook = hook;
    return 1;
}

lv_obj_t *layout_screen_get(void) { return lv_scr_act(); }

int layout_obj_action_set(lv_obj_t *obj, const layout_btn_cb_t *action)
{
    if (obj == nullptr)
        return 0;
    lv_obj_set_click(obj, true);
    obj->obj_btn_cb = action;
    lv_obj_set_event_cb(obj, layout_obj_event_cb);
    return 1;
}

void layout_obj_event_cb(lv_obj_t *obj, uint8_t event)
{
    auto &s = gp();
    const layout_btn_cb_t *action = obj != nullptr ? obj->obj_btn_cb : nullptr;
    if (event == LV_EVENT_PRESSED) {
        layout_press_hook_t hook = s.press_hook != nullptr ? s.press_hook : default_press_hook;
        hook(obj, event);
        standby_timer_restart(0);
        uint64_t now = time_ms_get();
        if (now - s.last_press_ms > LAYOUT_CLICK_MASK_WINDOW_MS)
            s.click_mask = 0;
        s.last_press_ms = now;
    }
    if (action == nullptr)
        return;
    s.click_mask |= event_mask_bit(event);
    if (action->event_cb != nullptr) {
        action->event_cb(obj, event);
        return;
    }
    if (event == LV_EVENT_PRESSED && action->pressed_cb != nullptr)
        action->pressed_cb(obj);
    else if (event == LV_EVENT_CLICKED && action->clicked_cb != nullptr && s.click_mask != LAYOUT_MASK_ALL)
        action->clicked_cb(obj, LV_EVENT_CLICKED, s.click_mask);
}

int layout_screen_click_set(void (*clicked_cb)(lv_obj_t *obj, int event, uint32_t mask))
{
    auto &s = gp();
    s.screen_action.clicked_cb = clicked_cb;
    lv_obj_t *scr = lv_scr_act();
    int r = layout_obj_action_set(scr, &s.screen_action);
    if (clicked_cb == nullptr && scr != nullptr)
        lv_obj_set_click(scr, false);
    return r;
}
