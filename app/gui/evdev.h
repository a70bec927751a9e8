// Touch driver: the touch panel's input events as the GUI library's pointer device.
#pragma once

#include <cstdint>

struct _lv_indev_t;

int evdev_init(void);
// The pointer device registered by evdev_init (NULL before).
struct _lv_indev_t *evdev_indev_get(void);
// The screen point of a raw panel point: both axes mirrored, clamped to the screen.
void evdev_point_map(int32_t raw_x, int32_t raw_y, int16_t *x, int16_t *y);
