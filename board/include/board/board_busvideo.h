// The intercom bus's video pair: the house wiring that carries a picture from one indoor unit
// to the others. A unit's crosspoint drives the pair with the camera on the input it routes to
// its bus output (row 0); every other unit sees that picture on its own bus input (5), as an
// extension sees the door station wired to the master. A camera plugged straight into a
// unit's input 5 (board_camera_plug) stands in front of the pair.
//
// Units in several processes share the pair through the bus's hub folder (MONITOR_BOARD_BUS,
// board_uart.h): the driving unit keeps one small file there, "video.<pid>". Without a hub the
// pair joins nobody. A unit that ended without letting go of the pair drives it no more.
#pragma once

#include <string>

struct board_bus_video_t {
    int input = 0;     // the driving unit's input (1..4)
    int format = 0;    // its camera's format (board_i2c.h)
    std::string file;  // the host path of the video file it plays, "" for the input's pattern
};

// What another unit drives onto the pair now; false when none does (the bus input is dark).
bool board_bus_video_get(board_bus_video_t *out);
