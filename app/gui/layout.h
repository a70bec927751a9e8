// Screens: static {enter, quit} records, shown by layout_switch.
#pragma once

struct layout_t {
    void (*enter)(void);
    void (*quit)(void);
};

void layout_switch(const layout_t *layout);
const layout_t *cur_layout_get(void);
