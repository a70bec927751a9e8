// The GUI event queue: other threads post {code, a, b}; the GUI task takes one per run.
#include "gui_event.h"

#include <sys/msg.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "dev_common.h"
#include "layout.h"
#include "lock/lock.h"
#include "lvgl.h"
#include "standby.h"

namespace {

// One message is taken per run, so a backlog drains at this pace: ten queued events need ten runs,
// about 300 ms.
constexpr uint32_t GUI_EVENT_TASK_PERIOD_MS = 30;
constexpr lv_task_prio_t GUI_EVENT_TASK_PRIO = LV_TASK_PRIO_MID;

// The slot does not record which member is set. code_takes_args decides that from the event code,
// both members being pointers of different signatures.
union gui_event_slot_t {
    gui_event_handler_t plain;
    gui_event_handler2_t with_args;
};

struct gui_event_state_t {
    lock_mutex_t lock;
    // Negative until a queue has been created; senders and the task both test for that.
    int queue_id GUARDED_BY(lock) = -1;
    std::thread::id gui_thread GUARDED_BY(lock);
    bool gui_thread_set GUARDED_BY(lock) = false;
    // Messages the GUI thread posted while the queue was full; only the GUI thread touches it.
    std::deque<gui_event_body_t> aside;
    gui_event_slot_t slots[GUI_EVENT_CODE_COUNT] = {};
    lv_task_t *task = nullptr;
};

gui_event_state_t &ge()
{
    static gui_event_state_t s;
    return s;
}

// Must list exactly the codes registered through slot_set_args, or dispatch would call a handler
// through the wrong union member.
bool code_takes_args(int code) { return code == GUI_EVENT_INTERCOM || code == GUI_EVENT_CLOUD; }

int queue_send(int id, const gui_event_body_t &body, int flags)
{
    gui_event_msg_t msg{};
    msg.type = GUI_EVENT_MSG_TYPE;
    msg.body = body;
    int r;
    do {
        // The size counts the body only, without the leading type field, as msgsnd requires. With
        // flags 0 a full queue blocks the caller; with IPC_NOWAIT it returns -1.
        r = msgsnd(id, &msg, sizeof msg.body, flags);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Moves what the GUI thread kept aside into the queue, oldest first, while there is room.
void aside_flush(gui_event_state_t &s, int id)
{
    // A message leaves the deque only after its send succeeded, so a full queue loses nothing and
    // keeps the order.
    while (!s.aside.empty() && queue_send(id, s.aside.front(), IPC_NOWAIT) == 0)
        s.aside.pop_front();
}

void dispatch(const gui_event_body_t &body)
{
    auto &s = ge();
    if (body.code < 0 || body.code >= GUI_EVENT_CODE_COUNT)
        return;  // unknown codes are read and dropped
    const gui_event_slot_t &slot = s.slots[body.code];
    if (code_takes_args(body.code)) {
        if (slot.with_args)
            slot.with_args(body.a, body.b);
    } else if (slot.plain) {
        slot.plain();
    }
}

int slot_set(int code, gui_event_slot_t slot)
{
    // A later registration replaces the earlier one, and a null handler makes dispatch ignore the
    // code.
    ge().slots[code] = slot;
    return 1;
}

int slot_set_plain(int code, gui_event_handler_t h)
{
    gui_event_slot_t slot{};
    slot.plain = h;
    return slot_set(code, slot);
}

int slot_set_args(int code, gui_event_handler2_t h)
{
    gui_event_slot_t slot{};
    slot.with_args = h;
    return slot_set(code, slot);
}

}  // namespace

int gui_event_init(void)
{
    auto &s = ge();
    int id;
    {
        lock_guard_t g(s.lock);
        // A repeated init keeps the existing queue; after a failed creation the next init tries
        // again.
        if (s.queue_id < 0)
            s.queue_id = msg_queue_create();
        id = s.queue_id;
        // The caller becomes the GUI thread, so init has to run on the thread that runs the
        // library's tasks.
        s.gui_thread = std::this_thread::get_id();
        s.gui_thread_set = true;
    }
    if (id < 0)
        return 0;
    // Drop what an earlier run left in the queue.
    gui_event_msg_t junk{};
    // MSG_NOERROR cuts an oversized message short; without it the call would fail, leave that
    // message queued and end the draining early.
    while (msgrcv(id, &junk, sizeof junk.body, GUI_EVENT_MSG_TYPE, IPC_NOWAIT | MSG_NOERROR) >= 0 ||
           errno == EINTR) {
    }
    s.aside.clear();
    s.task = lv_task_create(gui_event_task, GUI_EVENT_TASK_PERIOD_MS, GUI_EVENT_TASK_PRIO, nullptr);
    if (s.task == nullptr)
        return 0;
    // Makes the first run due at once instead of one period later.
    lv_task_ready(s.task);
    return 1;
}

bool gui_event_on_gui_thread(void)
{
    auto &s = ge();
    lock_guard_t g(s.lock);
    // Until init has named the GUI thread, every caller counts as being on it.
    return !s.gui_thread_set || s.gui_thread == std::this_thread::get_id();
}

int gui_event_send(int code, int a, int b)
{
    auto &s = ge();
    int id;
    {
        // The lock covers only the read of the id. Held across a blocking send, it would stop the
        // GUI task, which takes the same lock before it can make room.
        lock_guard_t g(s.lock);
        id = s.queue_id;
    }
    if (id < 0)
        return 1;  // before start-up nothing listens; the result of the send is not reported
    gui_event_body_t body{code, a, b};
    if (!gui_event_on_gui_thread()) {
        queue_send(id, body, 0);
        return 1;
    }
    // The GUI thread is the only reader: waiting for room here would wait for ever.
    aside_flush(s, id);
    // A new message queues behind older ones still aside. With A and B aside and room for one, A
    // is sent, B stays and the new one follows B.
    if (!s.aside.empty() || queue_send(id, body, IPC_NOWAIT) < 0)
        s.aside.push_back(body);
    return 1;
}

void gui_event_task(lv_task_t *)
{
    auto &s = ge();
    int id;
    {
        lock_guard_t g(s.lock);
        id = s.queue_id;
    }
    // Comes before the queue check, so a pending switch runs even without a queue, and ahead of
    // this run's event.
    layout_switch_pending_run();
    if (id < 0)
        return;
    aside_flush(s, id);
    struct {
        long type;
        uint8_t body[16];  // room for the 12-byte body
    } msg{};
    ssize_t n;
    do {
        n = msgrcv(id, &msg, sizeof msg.body, GUI_EVENT_MSG_TYPE, IPC_NOWAIT | MSG_NOERROR);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // Reached only when no message was received, so waiting events put the standby check off.
        standby_timeout_check_and_process();
        return;
    }
    // The starting code is out of range, so a message too short to fill the body is dropped by
    // dispatch.
    gui_event_body_t body{GUI_EVENT_CODE_COUNT, 0, 0};
    if (size_t(n) >= sizeof body)
        std::memcpy(&body, msg.body, sizeof body);
    dispatch(body);
}

int gui_event_register_door1_call(gui_event_handler_t h) { return slot_set_plain(GUI_EVENT_DOOR1_CALL, h); }
int gui_event_register_door2_call(gui_event_handler_t h) { return slot_set_plain(GUI_EVENT_DOOR2_CALL, h); }
int gui_event_register_alarm1(gui_event_handler_t h) { return slot_set_plain(GUI_EVENT_ALARM1, h); }
int gui_event_register_alarm2(gui_event_handler_t h) { return slot_set_plain(GUI_EVENT_ALARM2, h); }
int gui_event_register_sdcard(gui_event_handler_t h) { return slot_set_plain(GUI_EVENT_SDCARD, h); }
int gui_event_register_intercom(int (*h)(int a, int b)) { return slot_set_args(GUI_EVENT_INTERCOM, h); }
int gui_event_register_cloud(gui_event_handler2_t h) { return slot_set_args(GUI_EVENT_CLOUD, h); }
int gui_event_register_key1(gui_event_handler_t h) { return slot_set_plain(GUI_EVENT_KEY1, h); }
int gui_event_register_key2(gui_event_handler_t h) { return slot_set_plain(GUI_EVENT_KEY2, h); }
int gui_event_register_key3(gui_event_handler_t h) { return slot_set_plain(GUI_EVENT_KEY3, h); }
int gui_event_register_key4(gui_event_handler_t h) { return slot_set_plain(GUI_EVENT_KEY4, h); }
