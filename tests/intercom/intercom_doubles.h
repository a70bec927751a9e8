// Recording stand-ins for the GUI event queue and the session handlers,
// so that the bus can be tested on its own.
#pragma once

#include <vector>

struct recorded_call_t {
    int code;  // GUI event code, or the command of a session handler
    int a;
    int b;
    bool operator==(const recorded_call_t &) const = default;
};

struct intercom_doubles_t {
    std::vector<recorded_call_t> gui_events;     // gui_event_send(code, a, b)
    std::vector<recorded_call_t> handler_calls;  // {command, address, 0}
    std::vector<int> busy_sets;
    int (*intercom_handler)(int, int) = nullptr;
};

intercom_doubles_t &doubles();
void doubles_reset();
// A copy of the GUI events taken under the lock (the receive thread adds to them).
std::vector<recorded_call_t> doubles_gui_events();
