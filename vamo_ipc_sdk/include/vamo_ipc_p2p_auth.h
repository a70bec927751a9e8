// P2P credentials: the P2P identity, keys and servers the cloud hands out (kept in the
// key-value store as "p2p_auth_info" and "p2p_type"), the login password the device makes
// and reports ("p2p_pwd"), the records the P2P transfer module reads at start, the MQTT
// connect permit, and the two cloud actions behind them. Every entry returns 0 or a negative
// code; passwords and keys never reach the log.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cjson/cJSON.h>

constexpr int P2P_INIT_STR_LEN = 128;
constexpr int P2P_CRC_KEY_LEN = 10;
constexpr int P2P_KEY_LEN = 20;
constexpr int P2P_ID_LEN = 30;
constexpr int P2P_WAKEUP_KEY_LEN = 20;
constexpr int P2P_WAKEUP_SERVER_LEN = 30;
constexpr int P2P_WAKEUP_SERVER_CNT = 3;
constexpr int32_t P2P_AUTH_TYPE_DEFAULT = 2;  // "type" absent from the stored configuration
constexpr int P2P_CFG_TYPE = 4;                // the configuration type this system fetches

constexpr int P2P_AUTH_ID_LEN = 26;
constexpr int P2P_USER_LEN = 9;
constexpr int P2P_PASSWD_LEN = 9;  // 8 characters and the terminator
constexpr int P2P_LOCAL_KEY_LEN = 17;

constexpr int IPC_P2P_ERR_NO_INFO = -2;  // the stored configuration has none of the members
constexpr int IPC_P2P_ERR_BUSY = -4;     // a configuration fetch is already under way

// The stored configuration's members, each text NUL-terminated and cut to its field.
struct vamo_ipc_p2p_auth_param_t {
    char init_str[P2P_INIT_STR_LEN];
    char crc_key[P2P_CRC_KEY_LEN];
    char p2p_key[P2P_KEY_LEN];
    char p2p_id[P2P_ID_LEN];
    char wakeup_key[P2P_WAKEUP_KEY_LEN];
    char wakeup_server[P2P_WAKEUP_SERVER_CNT][P2P_WAKEUP_SERVER_LEN];
    int32_t type;
};
static_assert(offsetof(vamo_ipc_p2p_auth_param_t, wakeup_server) == 208, "texts before the servers");
static_assert(offsetof(vamo_ipc_p2p_auth_param_t, type) == 300, "type after the servers, aligned");
static_assert(sizeof(vamo_ipc_p2p_auth_param_t) == 304, "P2P auth parameters: 298 text bytes, type");

// The login record of the transfer module: the id is left for it to fill.
struct vamo_ipc_p2p_auth_t {
    char p2p_id[P2P_AUTH_ID_LEN];
    char user[P2P_USER_LEN];
    char passwd[P2P_PASSWD_LEN];
    char local_key[P2P_LOCAL_KEY_LEN];
};
static_assert(offsetof(vamo_ipc_p2p_auth_t, passwd) == 35, "id, user, then the password");
static_assert(sizeof(vamo_ipc_p2p_auth_t) == 61, "P2P auth record: 26 + 9 + 9 + 17 bytes");

// Stored configuration (read failure -1, parse -802, no member IPC_P2P_ERR_NO_INFO).
int vamo_ipc_p2p_get_auth_param(vamo_ipc_p2p_auth_param_t *param);
// The stored "p2pId" into buf (P2P_ID_LEN bytes).
int vamo_ipc_p2p_get_id(char *buf);
// User name, password (made and reported when none is stored) and local key.
int vamo_ipc_get_p2p_auth(vamo_ipc_p2p_auth_t *auth);
// The stored password into buf (P2P_PASSWD_LEN bytes); none stored: makes one and reports it,
// up to 20 attempts, each refusal followed by a wait of 500 ms; -1 after the last one's.
int vamo_ipc_p2p_get_pw(char *buf);
// Reports a password to the cloud; the action's result.
int vamo_ipc_p2p_update_pw(const char *pw);
// Fetches the configuration of type 4 once and stores it; 0 or the failure.
int vamo_ipc_get_p2p_auth_proc(void);
// Refetches the configuration unless the stored one is of type 4. Retries 1 s apart until
// the cloud answers (no attempt limit); then 0, or the store's
// failure. It may sleep for minutes: never call it from the system timer's thread (a status
// callback), use the async form there.
int vamo_ipc_check_p2p_auth_update(void);
// The same check on the module's own worker thread: returns at once (0 started, or
// IPC_P2P_ERR_BUSY while one runs) and calls done with the check's result from the worker.
using vamo_ipc_p2p_auth_done_cb = void (*)(int result, void *arg);
int vamo_ipc_check_p2p_auth_update_async(vamo_ipc_p2p_auth_done_cb done, void *arg);
// Logs, empties the stored credentials and asks the application to reset (type 2).
int vamo_ipc_p2p_reboot(void);
// The device core's MQTT connect permit: 0 once a password is stored or reported, else -1.
int iot_permit_mqtt_connect_cb(void);
// Forgets that a password was reported (the stored credentials were emptied).
void vamo_ipc_p2p_auth_state_clear(void);

// Cloud actions: the P2P configuration of a type, and the password report. Missing
// arguments -2, no memory -3; the result (to free) goes to the caller.
int httpc_ipc_p2p_cfg_get_v20(const char *gw_id, int type, cJSON **result);
int httpc_ipc_get_p2p_cfg(int type, cJSON **result);
int httpc_ipc_p2p_passwd_update_v10(const char *gw_id, const char *passwd, cJSON **result);
int httpc_ipc_update_p2p_passwd(const char *passwd, cJSON **result);
