// Screens: static {enter, quit} records, shown by layout_switch. A screen is identified by the
// address of its record.
#pragma once

#include <cstdint>

struct _lv_obj_t;

struct layout_t {
    void (*enter)(void);
    void (*quit)(void);
};

// An object's action record: three function pointers, in this order.
struct layout_btn_cb_t {
    void (*pressed_cb)(struct _lv_obj_t *obj);
    void (*clicked_cb)(struct _lv_obj_t *obj, int event, uint32_t mask);
    void (*event_cb)(struct _lv_obj_t *obj, int event);
};

// Click event mask bits, one per event kind of an object with an action record.
enum layout_click_mask_e {
    LAYOUT_MASK_PRESSED = 1,
    LAYOUT_MASK_PRESSING = 2,
    LAYOUT_MASK_PRESS_LOST = 4,
    LAYOUT_MASK_SHORT_CLICKED = 8,
    LAYOUT_MASK_CLICKED = 16,
    LAYOUT_MASK_FOCUSED = 32,
    LAYOUT_MASK_DEFOCUSED = 64,
    LAYOUT_MASK_ALL = 127,
};
// A press more than this long after the previous one starts a new click mask.
constexpr uint64_t LAYOUT_CLICK_MASK_WINDOW_MS = 500;

typedef void (*layout_press_hook_t)(struct _lv_obj_t *obj, int event);

// Shows the next screen: 1 when switched, 0 for NULL or a record without enter. Called from
// another thread, the switch is handed to the GUI thread (it runs at the GUI task's next run)
// and 1 means it was accepted.
int layout_switch(const layout_t *layout);
// The current screen; from another thread, a switch still waiting for the GUI thread counts.
const layout_t *cur_layout_get(void);
// Runs a switch that another thread asked for (the GUI task calls it on every run).
void layout_switch_pending_run(void);
int layout_press_hook_set(layout_press_hook_t hook);
struct _lv_obj_t *layout_screen_get(void);
int layout_obj_action_set(struct _lv_obj_t *obj, const layout_btn_cb_t *action);
void layout_obj_event_cb(struct _lv_obj_t *obj, uint8_t event);
int layout_screen_click_set(void (*clicked_cb)(struct _lv_obj_t *obj, int event, uint32_t mask));
