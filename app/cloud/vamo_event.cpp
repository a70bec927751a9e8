// Event notifications with a picture: a door call, a door event and an alarm, each sent while
// the unit is online through the camera SDK's notification entries. Runs synchronously in the
// caller's thread (the JPEG encoder's, or the GUI thread for the alarm screen's placeholder).
#include "vamo_event.h"

#include <cstdio>

#include "vamo_api.h"
#include "vamo_ipc_api.h"

namespace {

// The door event of the alarm input wired as kind 3 has a name of its own.
constexpr int DOOR_EVENT_KIND_IO = 3;

// 1 when the notification went out, 0 offline or when the SDK refused or failed it (the SDK
// checks the picture and logs why), so a lost notification never reads as a sent one.
int event_send(int event, const uint8_t *jpeg, uint32_t len)
{
    if (!vamo_api_cloud_online()) return 0;
    const int ret = event < 0 ? vamo_ipc_notify_door_bell_press_generic(0, jpeg, len, IPC_CONTENT_JPEG)
                              : vamo_ipc_notify_with_event(jpeg, len, IPC_CONTENT_JPEG, event);
    return ret == 0 ? 1 : 0;
}

}  // namespace

int vamo_event_door_type(int kind) { return kind == DOOR_EVENT_KIND_IO ? IPC_EVENT_IO_ALARM : IPC_EVENT_IO_ALARM_2; }

int vamo_event_alarm_type(int number)
{
    switch (number) {
    case 1: return IPC_EVENT_MOTION;
    case 2: return IPC_EVENT_LINGER;
    case 3: return IPC_EVENT_HUMAN;
    default: return IPC_EVENT_BANG;
    }
}

int vamo_api_call_event(int input, const uint8_t *jpeg, uint32_t len)
{
    if (!vamo_api_cloud_online()) {
        printf("return\n");
        return 0;
    }
    printf("door bell-->channel[%d]\n", input);
    return event_send(-1, jpeg, len);
}

int vamo_api_door_event_notify(int kind, const uint8_t *jpeg, uint32_t len)
{
    return event_send(vamo_event_door_type(kind), jpeg, len);
}

int vamo_api_alarm_event_notify(int number, const uint8_t *jpeg, uint32_t len)
{
    return event_send(vamo_event_alarm_type(number), jpeg, len);
}
