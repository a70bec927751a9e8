// Stand-in of the intercom session module until it is built: every received command is only
// reported; the busy answers still go out, so a calling unit is never left waiting.
#include <atomic>
#include <cstdio>

#include "intercom_session.h"

namespace {

std::atomic<int> busy{0};

int receive_report(const char *name, int source)
{
    printf("intercom: %s from %d (sessions not built)\n", name, source);
    return 1;
}

} // namespace

#define STANDIN_RECEIVE(name, stem, send) \
    int intercom_##stem##_receive_event(int source) { return receive_report(#name, source); }
INTERCOM_CMD_COMMON_ROWS(STANDIN_RECEIVE)
#undef STANDIN_RECEIVE

int intercom_interphone_query_receive_event(int source)
{
    return receive_report("CMD_INTERPHONE_QUERY", source);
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
    busy = flag;
}

int intercom_busy_get(void)
{
    return busy.load();
}

int intercom_door_tone_active(void)
{
    return 0;
}
