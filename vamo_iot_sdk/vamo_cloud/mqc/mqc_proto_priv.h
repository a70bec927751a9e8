// What the MQTT session and its protocol handlers share, and the neighbouring services they
// reach: the work state's messages, the data-point core, the timer and time-zone services.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

#include "fw_ug_info.h"
#include "gw_active.h"
#include "mqtt_client.h"
#include "smart_frame.h"

// Registers the core's protocol handlers in the session's table; 0 or the first error.
int mqc_proto_register_all(void);

// Local timers (the summer-time table's loader is declared with the work state).
void timer_task_refresh_soon(void);
