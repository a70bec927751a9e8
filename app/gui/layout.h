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

int layout_switch(const layout_t *layout);
const layout_t *cur_layout_get(void);
