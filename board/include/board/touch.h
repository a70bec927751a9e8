// The touch panel "/dev/input/event0": a queue of the host's struct input_event records (16
// bytes on the 32-bit unit, 24 on 64-bit hosts), fed by the simulator window or a test script.
// The panel reports raw coordinates 0..1280 x 0..800, mirrored on both axes against the screen.
#pragma once

#include <linux/input.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int BOARD_TOUCH_RAW_WIDTH = 1280;
constexpr int BOARD_TOUCH_RAW_HEIGHT = 800;

// A board descriptor, or -1 (errno ENOENT) for another path or when no panel is fitted.
// Opening empties the queue.
int board_touch_open(std::string_view device_path);
int board_touch_close(int fd);
// Non-blocking: whole records only, up to size; -1 with EAGAIN when none is queued.
ssize_t board_touch_read(int fd, void *buf, size_t size);
void board_touch_present_set(bool present);

// Queues one record stamped with the board clock.
void board_touch_event(uint16_t type, uint16_t code, int32_t value);
// A finger at the raw panel point: position, touch down, report end.
void board_touch_press(int raw_x, int raw_y);
void board_touch_move(int raw_x, int raw_y);
void board_touch_release(void);
// Records queued and not yet read.
size_t board_touch_pending(void);
