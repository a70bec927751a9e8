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

// A picture the SDK can take: present, not empty, not larger than a snapshot can be.
bool picture_acceptable(const uint8_t *jpeg, uint32_t len)
{
    return jpeg != nullptr && len > 0 && len <= VAMO_EVENT_PICTURE_MAX;
}

// 1 when the notification went out; a refusal or a failed upload is printed, so the caller's
// 0 is not mistaken for "offline".
int event_send(const char *what, int event, const uint8_t *jpeg, uint32_t len)
{
    if (!vamo_api_cloud_online()) return 0;
    if (!picture_acceptable(jpeg, len)) {
        printf("%s: picture refused (%u bytes)\n", what, static_cast<unsigned>(len));
        return 0;
    }
    const int ret = event < 0 ? vamo_ipc_notify_door_bell_press_generic(0, jpeg, len, IPC_CONTENT_JPEG)
                              : vamo_ipc_notify_with_event(jpeg, len, IPC_CONTENT_JPEG, event);
    if (ret != 0) {
        printf("%s: not sent %d\n", what, ret);
        return 0;
    }
    return 1;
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
    return event_send("door bell", -1, jpeg, len);
}

int vamo_api_door_event_notify(int kind, const uint8_t *jpeg, uint32_t len)
{
    return event_send("door event", vamo_event_door_type(kind), jpeg, len);
}

int vamo_api_alarm_event_notify(int number, const uint8_t *jpeg, uint32_t len)
{
    return event_send("alarm event", vamo_event_alarm_type(number), jpeg, len);
}
