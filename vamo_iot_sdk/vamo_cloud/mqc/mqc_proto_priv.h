// What the MQTT session and its protocol handlers share, and the neighbouring services they
// reach: the work state's messages, the data-point core, the timer and time-zone services.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

#include "fw_ug_info.h"
#include "gw_active.h"
#include "mqc_app.h"
#include "mqtt_client.h"
#include "smart_frame.h"

// The broker host of a URL text (shared by the cloud and media sessions).
void mqc_url_host(const char *url, char *out, size_t size);

// The receive path shared by the cloud and media sessions: decodes a frame and parses its
// message; the root with the members "protocol", "t" and "data" (whatever their values: a
// protocol that is no number is protocol 0), and its text (Free), or NULL (logged, nothing left
// to free).
cJSON *mqc_decode_msg(uint8_t *data, uint32_t len, char **text);
// Runs the first row of the message's protocol; none, or its failure, is logged (the cloud
// session's line names the table's count and the handler's answer, the media session's does not).
void mqc_dispatch(const mqc_handler_t *rows, uint32_t cnt, cJSON *root, const char *text, bool with_counts);

// Registers the core's protocol handlers in the session's table; 0 or the first error.
int mqc_proto_register_all(void);

// Local timers (the summer-time table's loader is declared with the work state).
void timer_task_refresh_soon(void);
