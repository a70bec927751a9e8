/*
 * Gathers what the bus module posts and dispatches in one record per process, which tests read
 * back and clear between cases. Received commands all end in record(), while the two busy answers
 * still go out through the bus's own frame send.
 */
#include "intercom_doubles.h"

#include <mutex>

#include "gui/gui_event.h"
#include "intercom_session.h"

namespace {
// Covers gui_events and the reset only; the other fields change without it, so their callers must
// not overlap.
std::mutex g_lock;
}

intercom_doubles_t &doubles()
{
    static intercom_doubles_t d;
    return d;
}

void doubles_reset()
{
    std::lock_guard<std::mutex> g(g_lock);
    doubles() = intercom_doubles_t{};
}

std::vector<recorded_call_t> doubles_gui_events()
{
    std::lock_guard<std::mutex> g(g_lock);
    return doubles().gui_events;
}

int gui_event_send(int code, int a, int b)
{
    std::lock_guard<std::mutex> g(g_lock);
    doubles().gui_events.push_back({code, a, b});
    return 1;
}

int gui_event_register_intercom(int (*handler)(int, int))
{
    doubles().intercom_handler = handler;
    return 1;
}

static int record(int command, int address)
{
    doubles().handler_calls.push_back({command, address, 0});
    return 1;
}

// Makes one handler per common row, bound to that row's command; the send argument is dropped.
#define DOUBLE_RECEIVE(name, stem, send) \
    int intercom_##stem##_receive_event(int source) { return record(name, source); }
INTERCOM_CMD_COMMON_ROWS(DOUBLE_RECEIVE)
#undef DOUBLE_RECEIVE

int intercom_interphone_query_receive_event(int source)
{
    return record(CMD_INTERPHONE_QUERY, source);
}

int intercom_busy_ack_send_event(int destination)
{
    return intercom_frame_send(destination, CMD_DATA_BUSY_ACK);
}

int intercom_busy_unack_send_event(int destination)
{
    return intercom_frame_send(destination, CMD_DATA_BUSY_UNACK);
}

void intercom_busy_set(int flag)
{
    doubles().busy_sets.push_back(flag);
}

int intercom_busy_get(void)
{
    // The latest set wins: after 1 then 0 this gives 0, as it does after a reset.
    return doubles().busy_sets.empty() ? 0 : doubles().busy_sets.back();
}

