// The camera SDK's event-notification entry points: motion, doorbell and any named event with
// pictures or media, uploaded to the cloud's object store and reported as raw data points
// 115 (motion), 154 (doorbell, a download URL) and 185 (generic). vamo_ipc_notify_with_event
// and vamo_ipc_notify_door_bell_press_generic are declared in vamo_ipc_api.h.
#pragma once

#include <cstdint>

constexpr int NOTIFY_EVENT_NAME_CNT = 25;
constexpr int NOTIFY_EVENT_NAME_LEN = 32;
constexpr uint32_t NOTIFY_PICTURE_MAX = 153600;  // a motion picture, 150 KB
constexpr uint32_t NOTIFY_SPACE_TIME_S = 59;     // motion notifications this close or closer are refused
constexpr int NOTIFY_TOO_FAST_REFUSALS = 5;
constexpr uint8_t NOTIFY_DP_MOTION = 115;
constexpr uint8_t NOTIFY_DP_DOORBELL = 154;
constexpr uint8_t NOTIFY_DP_GENERIC = 185;
constexpr uint32_t NOTIFY_DP_TIMEOUT_S = 5;
constexpr int NOTIFY_TEXT_LEN = 16;

// Indexed by event type; 23 and 24 are the padding keys and cannot be sent.
extern const char vamo_notify_event_name_table[NOTIFY_EVENT_NAME_CNT][NOTIFY_EVENT_NAME_LEN];

struct vamo_ipc_notify_content_t {
    const uint8_t *data;
    uint32_t size;
    uint8_t param[20];  // handed to the upload: the first 16 bytes key a media or PCM content
    uint32_t type;      // ipc_content_type_e
};

// A generic request: this header, then `count` contents (one allocation).
struct vamo_ipc_notify_generic_t {
    int32_t count;
    int32_t event;             // index into the event-name table; 0 (motion) is rate-limited
    char *extra;               // JSON members without braces, or nullptr
    char cmd[NOTIFY_TEXT_LEN];   // the message's "type"
    char with[NOTIFY_TEXT_LEN];  // the message's "with"
    vamo_ipc_notify_content_t contents[];
};

struct vamo_ipc_notify_padding_entry_t {
    uint32_t key;  // 0 "power", 1 "temperature"
    char value[NOTIFY_TEXT_LEN];
};
struct vamo_ipc_notify_padding_t {
    int32_t count;
    vamo_ipc_notify_padding_entry_t entries[];
};

int vamo_ipc_notify_motion_detect(const uint8_t *data, uint32_t size, int content_type);
int vamo_ipc_door_bell_press(const uint8_t *data, uint32_t size, int content_type);
int vamo_ipc_door_bell_answer_cancel(void);
int vamo_ipc_door_bell_answer_stop(void);
int vamo_ipc_notify_generic(vamo_ipc_notify_generic_t *req);
int vamo_ipc_notify_generic_with_padding(vamo_ipc_notify_generic_t *req, const vamo_ipc_notify_padding_t *padding);
