// The monitor screen: live video of a door station or camera.
#pragma once

#include <cstdint>

#include "gui/layout.h"

struct _lv_obj_t;

extern const layout_t layout_monitor;

// 1 while this unit talks with the door (read by other threads without a lock).
uint8_t monitor_talk_state_get(void);

// The switch actions of the monitor screen, also run by the intercom bus handlers of an
// extension: the door switch with the pressed button (none from the bus), the camera switch
// with pressed = 1 on the screen, 0 from the bus.
void layout_monitor_door_swap_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_monitor_cctv_swap_btn_up(int pressed);
