// The GUI event queue: the one way for other threads into the GUI thread.
#pragma once

#include <cstdint>

constexpr long GUI_EVENT_MSG_TYPE = 12;

enum gui_event_code_e {
    GUI_EVENT_DOOR1_CALL = 0,
    GUI_EVENT_DOOR2_CALL = 1,
    GUI_EVENT_ALARM1 = 2,
    GUI_EVENT_ALARM2 = 3,
    GUI_EVENT_SDCARD = 4,
    GUI_EVENT_INTERCOM = 5,  // a = source bus address, b = command code
    GUI_EVENT_CLOUD = 6,     // a = cloud command, b = argument
    GUI_EVENT_KEY1 = 7,
    GUI_EVENT_KEY2 = 8,
    GUI_EVENT_KEY3 = 9,
    GUI_EVENT_KEY4 = 10,
    GUI_EVENT_CODE_COUNT = 11,
};

struct gui_event_body_t {
    int32_t code;  // gui_event_code_e
    int32_t a;
    int32_t b;
};
static_assert(sizeof(gui_event_body_t) == 12);

struct gui_event_msg_t {
    long type;  // GUI_EVENT_MSG_TYPE
    gui_event_body_t body;
};

int gui_event_init(void);
int gui_event_send(int code, int a, int b);
// The handler of GUI event 5 (intercom commands): called with (a, b); NULL clears the slot.
int gui_event_register_intercom(int (*handler)(int a, int b));
