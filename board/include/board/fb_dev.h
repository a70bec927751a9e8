// Opening the frame buffer "/dev/fb0" (its memory and screen information: board.h).
#pragma once

#include <string_view>

// A board descriptor of the frame buffer, or -1 (errno ENOENT) for any other path or when the
// unit has no frame buffer.
int board_fb_open(std::string_view device_path);
int board_fb_close(int fd);
// A test can take the frame buffer away (present by default).
void board_fb_present_set(bool present);
