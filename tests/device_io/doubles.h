// Recording stand-ins for what the device modules call in the screens, the GUI event queue,
// the intercom bus, the ring-tone player, the display and the video input.
#pragma once

#include <string>
#include <vector>

#include "gui/layout.h"
#include "video_input.h"

struct gui_event_rec_t {
    int code, a, b;
    bool operator==(const gui_event_rec_t &) const = default;
};

struct doubles_t {
    std::vector<gui_event_rec_t> events;
    std::vector<std::pair<int, int>> bus_sends;  // {address, command}
    int keytones = 0;
    int channel_reports = 0;
    std::vector<int> compose;
    std::vector<int> skips;
    std::vector<video_input_cfg_t> opens;
    int closes = 0;
    const layout_t *current_layout = nullptr;
};

doubles_t &doubles();
void doubles_reset();
// A screen record other than the standby screen, for cur_layout_get.
extern const layout_t layout_other;
