// The camera layer's cloud actions: storage configurations for the camera's own uses, AI
// configuration and reports, preset points, cloud-storage events, face samples and the report
// of log texts. Each is signed with the device secret key and carries the gateway id as
// "devId" (no "uuid"); each goes out through httpc_ipc_common_post (vamo_ipc_api.h).
//
// Every entry returns 0 or a negative code: -2 for a missing gateway id, body or result
// pointer ("%s is null"), an unknown kind or a body that does not fit its buffer; -3 without
// memory; else the action's own code. Results are JSON trees the caller frees.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

// Body buffers of the fixed-form actions; the post appends the time into their spare room.
constexpr uint32_t IPC_ACTION_BODY_LEN = 128;
constexpr uint32_t IPC_AI_CFG_BODY_LEN = 32;

constexpr int IPC_ERR_LOG_EMPTY = -1003;  // a log text that formats to nothing

// Kinds of a cloud-storage event.
enum ipc_storage_event_e {
    IPC_STORAGE_UPLOAD_START = 0,
    IPC_STORAGE_UPLOAD_STOP = 1,
    IPC_STORAGE_REPORT_EVENT = 2,
};
// Kinds of a storage configuration request (version 2.1).
enum ipc_storage_cfg_e { IPC_STORAGE_CFG_HUMAN = 0, IPC_STORAGE_CFG_PRESET = 1 };
// Preset-point requests.
enum ipc_preset_e { IPC_PRESET_ADD = 0, IPC_PRESET_DELETE = 1, IPC_PRESET_LIST = 2 };
// Face requests of the face dispatcher.
enum ipc_face_e { IPC_FACE_ALL_GET = 0, IPC_FACE_SIGNED_REPORT = 1, IPC_FACE_NEW_REPORT = 2 };
// Log texts: 1 the camera's own ("ipc_log", with a time and place prefix), 2 the P2P library's.
enum ipc_log_type_e { IPC_LOG_TYPE_IPC = 1, IPC_LOG_TYPE_P2P = 2 };

// Storage configurations
int httpc_ipc_oss_storage_cfg_get_v10(const char *gw_id, const char *cloud_msg, cJSON **result);  // body may be none
int httpc_ipc_oss_storage_cfg_get(const char *cloud_msg, cJSON **result);
int httpc_ipc_get_self_oss_info_v10(const char *gw_id, int with_video, cJSON **result);
int httpc_ipc_storage_config_get_v2(const char *gw_id, int kind, cJSON **result);
int httpc_ipc_storage_config_get(cJSON **result);  // kind IPC_STORAGE_CFG_PRESET
int httpc_ipc_ai_storage_config_get_v2(const char *gw_id, cJSON **result);
int httpc_ipc_ai_face_storage_config_get_v3(const char *gw_id, cJSON **result);

// Cloud-storage events (ipc_storage_event_e)
int httpc_ipc_cloud_storage_event_notify_v10(const char *gw_id, int kind, const char *cloud_msg, cJSON **result);
int httpc_ipc_cloud_storage_event_notify(int kind, const char *cloud_msg, cJSON **result);

// AI configuration and reports
int httpc_ipc_ai_config_get_v1(const char *gw_id, cJSON **result);
int httpc_ipc_ai_config_get_v2(const char *gw_id, int type, cJSON **result);
int httpc_ipc_ai_config_get(cJSON **result);  // type 1
int httpc_ipc_ai_detect_msg_report_v1(const char *gw_id, const char *msg);

// Preset points (ipc_preset_e)
int httpc_ipc_preset_set(const char *gw_id, int kind, const char *preset_msg, cJSON **result);
int httpc_ipc_preset_add(const char *preset_msg, cJSON **result);
int httpc_ipc_preset_delete(const char *preset_msg, cJSON **result);
int httpc_ipc_preset_list(const char *preset_msg, cJSON **result);

// Faces
int httpc_ipc_ai_face_all_get_v2(const char *gw_id, cJSON **result);
int httpc_ipc_ai_face_signed_report_v2(const char *gw_id, const char *msg);
int httpc_ipc_ai_new_face_report_v2(const char *gw_id, const char *msg, cJSON **result);
// Kind (ipc_face_e) with the gateway id: msg is the report body of kinds 1 and 2, result the
// answer of kinds 0 and 2. Another kind sends nothing and gives 0.
int httpc_ipc_ai_face_request(int kind, const char *msg, cJSON **result);

// One log text to the cloud (type ipc_log_type_e or another, which sends no "type"): 0 or the
// action's code, -2 before the log buffer is made (httpc_ipc_log_buf_init), IPC_ERR_LOG_EMPTY
// for a text that formats to nothing, -1 for a JSON that does not fit the log buffer. One
// report at a time: the shared buffer is written only under the upload's lock.
int httpc_ipc_log_upload(const char *file, int line, const char *func, int type, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
