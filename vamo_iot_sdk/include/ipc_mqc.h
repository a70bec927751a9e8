// The camera layer's MQTT messages: cloud-storage orders and events, streaming to external
// viewers, local face-data sync, doorbell status, RTC signalling and moto messages. Each
// handler parses its message and hands the contents to the callback the camera layer set;
// texts handed to a callback are valid only during the call. The moto registry routes moto
// messages to camera-layer modules by name and publishes to moto peers.
#pragma once

#include <cstdint>

#include "gw_cntl.h"

struct cJSON;

// Protocol numbers served here.
enum IPC_MQC_PRO_E : int32_t {
    PRO_CLOUD_STORAGE_ORDER = 300,
    PRO_3RD_PARTY_STREAMING = 301,
    PRO_RTC_SIGNALLING = 302,
    PRO_LOCAL_AI_SYNC = 304,
    PRO_CLOUD_STORAGE_EVENT = 307,
    PRO_DOORBELL_STATUS = 308,
    PRO_MOTO_MSG = 312,
};

constexpr int OPRT_CLOUD_STORAGE_EVENT_NO_CB = -2005;

constexpr int MOTO_MODULE_NUM = 2;
constexpr int MOTO_NAME_MAX = 15;  // characters, without the terminator
constexpr int MOTO_ID_MAX = 16;
constexpr int MOTO_TOPIC_LEN = 64;  // with the terminator
constexpr const char *MOTO_PEER_TOPIC = "/av/moto/";

constexpr int WIFI_MIGRATE_SSID_MAX = 32;
constexpr int WIFI_MIGRATE_PWD_MAX = 128;
constexpr int WIFI_MIGRATE_TID_MAX = 32;
constexpr int WIFI_MIGRATE_IV_MAX = 16;

enum WIFI_MIGRATE_KIND_E : int32_t { WIFI_MIGRATE_INFO = 0, WIFI_MIGRATE_CONNECT = 1, WIFI_MIGRATE_LIST = 2 };

struct ipc_wifi_migrate_t {
    int32_t kind;
    char dev_id[GW_ID_LEN + 1];
    char ssid[WIFI_MIGRATE_SSID_MAX + 1];
    char pwd[WIFI_MIGRATE_PWD_MAX + 1];
    char tid[WIFI_MIGRATE_TID_MAX + 1];
    char iv[WIFI_MIGRATE_IV_MAX + 1];
    const char *data;  // compact JSON text of the message's "data"
};

using IPC_ECHO_SHOW_CB = void (*)(const char *rtsp_url);
using IPC_CHROMECAST_CB = void (*)(const char *rtmp_url);
using IPC_CLOUD_STORAGE_CB = void (*)(const char *action, const char *param);
using IPC_AI_STORAGE_CB = void (*)(const char *action, const char *mode);
using IPC_CLOUD_STORAGE_EVENT_CB = void (*)(const char *action, int duration, const char *ext);
using IPC_DOORBELL_STATUS_CB = void (*)(const char *event, const char *data);
using IPC_LOCAL_AI_SYNC_CB = void (*)(const char *action, const char *face_ids);  // face_ids may be NULL
using IPC_RTC_MSG_CB = int (*)(const char *dev_id, const char *text, uint32_t len);
using IPC_MOTO_MSG_CB = void (*)(cJSON *data);
using IPC_WIFI_MIGRATE_CB = void (*)(ipc_wifi_migrate_t rec);

// Setters: each replaces its slot.
void vamo_ipc_echo_show_register_cb(IPC_ECHO_SHOW_CB cb);
void vamo_ipc_chromecast_register_cb(IPC_CHROMECAST_CB cb);
void vamo_ipc_cloud_storage_register_cb(IPC_CLOUD_STORAGE_CB cb);
void vamo_ipc_ai_storage_register_cb(IPC_AI_STORAGE_CB cb);
void vamo_ipc_cloud_storage_event_register_cb(IPC_CLOUD_STORAGE_EVENT_CB cb);
void vamo_ipc_doorbell_status_register_cb(IPC_DOORBELL_STATUS_CB cb);
void vamo_ipc_local_ai_sync_register_cb(IPC_LOCAL_AI_SYNC_CB cb);
void vamo_ipc_rtc_msg_register_cb(IPC_RTC_MSG_CB cb);
void vamo_ipc_moto_msg_register_cb(IPC_MOTO_MSG_CB cb);
void vamo_ipc_wifi_migrate_register_cb(IPC_WIFI_MIGRATE_CB cb);

// Registers the handlers below with the MQTT session (called by mqc_app_init before the
// core's own rows).
void iot_register_extra_mqt_cb(void);

// Handlers: root is the whole received message; 0, -1, -2 or -2005 (only logged).
int vamo_ipc_3rd_party_streaming_parse(cJSON *root);
int vamo_ipc_cloud_storage_order_request_parse(cJSON *root);
int vamo_ipc_cloud_storage_event_request_parse(cJSON *root);
int vamo_ipc_local_ai_data_sync_parse(cJSON *root);
int vamo_ipc_doorbell_status_parse(cJSON *root);
int vamo_ipc_rtc_msg_parse(cJSON *root);
int vamo_ipc_moto_msg_parse(cJSON *root);
int vamo_ipc_wifi_migrate_parse(cJSON *root);  // not registered in this system

// Moto registry.
using MOTO_MODULE_CB = int (*)(cJSON *data);

struct moto_module_t {
    char name[MOTO_NAME_MAX + 1];  // empty: free
    MOTO_MODULE_CB cb;
};

struct MotoMqttOps {
    uint32_t inited;
    uint32_t booked;  // 1 once the device's "/av/d/" topic was subscribed on demand
    char dev_id[GW_ID_LEN + 1];
    char topic[MOTO_TOPIC_LEN];
    int (*init)(void);
    int (*book_topic_force)(void);
    int (*publish)(const char *moto_id, uint32_t pro, const char *body);
    int (*module_regist)(const char *name, MOTO_MODULE_CB cb);
    moto_module_t modules[MOTO_MODULE_NUM];
};

// The registry (filled on the first call; it also takes the moto message slot).
MotoMqttOps *GetMotoMqttIntf(void);
// 0; -1 when both entries are taken; -2 for no name, a name over 15 characters or no callback.
int MotoModuleRegist(const char *name, MOTO_MODULE_CB cb);
// Subscribes "/av/d/" + device id at once; 0 or the subscribe error.
int MotoMqttBookTopicForce(void);
// Publishes body framed as protocol pro to "/av/moto/<moto id>/d/<device id>", QoS 1.
int MotoPublishMqttMsg(const char *moto_id, uint32_t pro, const char *body);
// The moto message slot's callback: hands data to the module named by data.msg.mode.
void MotoMqttMessage(cJSON *data);
