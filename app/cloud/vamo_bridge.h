// The cloud bridge's own names: its settings, the bridge thread and its steps, and the
// callbacks it hands to the camera SDK. The screens and device modules call only vamo_api.h.
// Monitor code: functions return 1/0 unless said.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cjson/cJSON.h>

#include "vamo_api.h"
#include "vamo_ipc_api.h"

// ---- settings -------------------------------------------------------------------------------------
// Text lines "key=value" in this file replace the defaults below; a missing file, an unknown key
// or a value that does not fit leaves the default (and says so).
constexpr const char *VAMO_BRIDGE_SETTINGS_PATH = "/app/vamo/vamo_bridge.cfg";
// The host whose echo replies say that the Internet answers.
constexpr const char *VAMO_PING_HOST_DEFAULT = "8.8.8.8";
// The Wi-Fi interface's link state as the kernel shows it.
constexpr const char *VAMO_OPERSTATE_PATH_DEFAULT = "/sys/class/net/wlan0/operstate";
constexpr const char *VAMO_PRODUCT_KEY_DEFAULT = VAMO_PRODUCT_ID;
constexpr size_t VAMO_SETTING_TEXT_MAX = 63;

struct vamo_bridge_settings_t {
    char ping_host[VAMO_SETTING_TEXT_MAX + 1];
    char operstate_path[VAMO_SETTING_TEXT_MAX + 1];
    char product_key[IPC_PRODUCT_KEY_LEN];
};

// Defaults, then the settings file; 1 when the file was read.
int vamo_bridge_settings_load(void);
// A copy of the settings in force.
vamo_bridge_settings_t vamo_bridge_settings_get(void);
// Replaces the settings (tests); 0 when a text does not end inside its field or a host is not
// a plain host name or address.
int vamo_bridge_settings_set(const vamo_bridge_settings_t *s);

// ---- the bridge thread and its steps ---------------------------------------------------------------
constexpr uint32_t VAMO_NET_WAIT_MS = 2000;     // network wait before the SDK starts
constexpr uint32_t VAMO_POLL_MS = 5000;         // the bridge loop once the SDK runs
constexpr int64_t VAMO_CLOCK_RESYNC_S = 300;    // the clock is synchronised again this long after
constexpr size_t VAMO_CREDENTIAL_BUF = 128;
constexpr size_t VAMO_QRCODE_BUF = 128;

// The bridge thread (argument unused); returns only when there is no device id.
void *vamo_api_task(void *arg);
// One pass of its loop, every VAMO_POLL_MS once the SDK started: network state, the clock
// when due, weather while wanted, the pairing QR text until one is held.
void vamo_bridge_loop_pass(void);
// 0 Wi-Fi link down, 1 link up without an answer from the ping host, 2 the Internet answers.
int vamo_network_online_check(void);
// Reads the credentials into the bridge; 0 without a device id or when the id or the key is
// longer than the SDK's fields (refused whole).
int vamo_credentials_load(void);
// Credentials, ring-buffer channels, SDK init, region and start. 0 without a device id, or with
// credentials longer than the SDK's fields (refused, nothing started).
int vamo_sdk_init(void);
void vamo_media_info_fill(vamo_ipc_media_info_t *info);
// The SDK init record as the bridge fills it from the credentials read.
void vamo_env_fill(vamo_ipc_env_var_t *env);
// Sets the clock, the RTC and the units on the bus from the cloud's time when online.
int vamo_api_time_sync(void);
// Sets the clock, the RTC and the bus from the given cloud UTC seconds (the zone the SDK holds).
int vamo_api_time_apply(uint32_t utc);
// Whether the clock is due for a synchronisation: the wall clock (which keeps local time) less
// its zone lies more than VAMO_CLOCK_RESYNC_S from the cloud UTC stored at the last one, either
// way (always so before the first). So the clock is synchronised again 300 s after each
// synchronisation. The zone is the one the clock was set in (the SDK's, summer time as at the
// last synchronisation), not a fixed 8 hours: in another zone the test would fire on every pass.
int vamo_clock_resync_due(int64_t wall_sec);
// One weather request (online only); 1 when the cloud answered.
int vamo_api_weather_fetch(void);
// The request body: {"codes":[...]} as valid JSON.
const char *vamo_weather_request_body(void);
// Takes the members present in the result's first child into the weather values.
void vamo_weather_result_take(const cJSON *result);
// Empties ring-buffer channels 0, 9 and 1 for the P2P reader slot when online; the online flag.
int vamo_api_ring_buffer_reset(void);

// ---- P2P transfer -----------------------------------------------------------------------------------
struct vamo_ipc_transfer_var_t;
struct vamo_ipc_audio_frame_t;
// Starts the P2P transfer module off the caller's thread: the credentials check runs on its
// worker, then the module starts and the skills are uploaded. A worker that cannot be made is
// tried again every second on the system timer. 1 begun or due again, 0 not (the caller then
// uploads the skills itself).
int vamo_api_p2p_init(void);
// The module's init record as the bridge fills it.
void vamo_api_transfer_var_fill(vamo_ipc_transfer_var_t *var);
// Events of the P2P sessions; 0 (accepted) for every event but a talk start while the monitor
// talks itself, which is refused (-1).
int vamo_api_p2p_event_cb(int event, void *arg);
// Talk-back audio from the phone.
int vamo_api_talk_audio_cb(vamo_ipc_audio_frame_t *frame);

// ---- callbacks handed to the SDK ----------------------------------------------------------------------
void vamo_status_channge_func(int status);
void vamo_reset_system_func(int type);

// Status values the SDK reports.
enum vamo_sdk_status_e {
    VAMO_STATUS_OFFLINE = 0,
    VAMO_STATUS_CLOUD_ONLINE = 2,
    VAMO_STATUS_MQTT_ONLINE = 11,
    VAMO_STATUS_MQTT_OFFLINE = 12,
};

// The firmware-download callbacks; nothing registers them.
int vamo_upgrade_data_cb(const fw_ug_info_t *info, uint32_t total, uint32_t offset, const uint8_t *data,
                         uint32_t len, void *arg, FILE *file);
void vamo_upgrade_finish_cb(const fw_ug_info_t *info, int result, FILE *file);

// ---- state for tests ------------------------------------------------------------------------------------
struct vamo_bridge_view_t {
    int network_state;
    int cloud_online;
    int first_online_done;
    int64_t last_clock_sync;
    char uuid[VAMO_CREDENTIAL_BUF];
};
vamo_bridge_view_t vamo_bridge_view(void);
// The state of a fresh process (the thread must not run).
void vamo_bridge_state_reset(void);
