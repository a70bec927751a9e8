// Event notifications with a picture (vamo_api_call_event, vamo_api_door_event_notify,
// vamo_api_alarm_event_notify in vamo_api.h). Each returns 1 only when the notification went
// out: 0 while offline and when the SDK refused the picture or failed to send it.
#pragma once

#include <cstdint>

// The SDK's event type for a door event of that kind (17 for kind 3, else 22) and for an
// alarm of that number (1 → 0, 2 → 4, 3 → 9, any other → 13).
int vamo_event_door_type(int kind);
int vamo_event_alarm_type(int number);
