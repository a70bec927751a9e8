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

struct _lv_task_t;

// The handler of a code: codes 5 and 6 are called with (a, b), all others with no argument.
typedef int (*gui_event_handler_t)(void);
typedef int (*gui_event_handler2_t)(int a, int b);

// Creates the queue (dropping what an earlier run left), and the 30 ms GUI task that takes one
// message per run. The calling thread becomes the GUI thread.
int gui_event_init(void);
// Safe from any thread. Blocks while the queue is full, except on the GUI thread itself, which
// keeps the message aside until the queue has room (the GUI thread is the only reader).
int gui_event_send(int code, int a, int b);
void gui_event_task(struct _lv_task_t *task);
// Whether the caller runs on the GUI thread (true before gui_event_init).
bool gui_event_on_gui_thread(void);

// One registration per slot: stores the handler (NULL clears the slot); the last one wins.
int gui_event_register_door1_call(gui_event_handler_t handler);
int gui_event_register_door2_call(gui_event_handler_t handler);
int gui_event_register_alarm1(gui_event_handler_t handler);
int gui_event_register_alarm2(gui_event_handler_t handler);
int gui_event_register_sdcard(gui_event_handler_t handler);
// The handler of GUI event 5 (intercom commands): called with (a, b); NULL clears the slot.
int gui_event_register_intercom(int (*handler)(int a, int b));
int gui_event_register_cloud(gui_event_handler2_t handler);
int gui_event_register_key1(gui_event_handler_t handler);
int gui_event_register_key2(gui_event_handler_t handler);
int gui_event_register_key3(gui_event_handler_t handler);
int gui_event_register_key4(gui_event_handler_t handler);
