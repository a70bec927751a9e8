// The device's MQTT session with the cloud broker and its protocol messages: the session
// (broker, TLS, client id, derived password, topics), its events (permit, connected, lost,
// denied, before connect), the receive path (decode, checks, acknowledgement, dispatch by
// protocol number), the replay check of received frames, the raw low-power packets, the
// handlers of the cloud's commands and every device-to-cloud publisher.
#pragma once

#include <cstdint>

#include "mqtt_client.h"
#include "msg_queue.h"

struct cJSON;

constexpr int OPRT_MQC_OFFLINE = -916;
constexpr int OPRT_MQC_REPLAY = -938;
constexpr int OPRT_MQC_UPGRD_NO_TYPE = -803;

constexpr int MQC_HANDLER_MAX = 20;
constexpr int MQC_REPLAY_SLOTS = 5;
constexpr int MQC_TOPIC_LEN = 43;  // with its terminator
constexpr uint16_t MQC_TLS_PORT = 8883;
constexpr uint16_t MQC_PLAIN_PORT = 1883;
constexpr uint32_t MQC_PASSWD_LEN = 16;
constexpr uint32_t MQC_USER_MAX = 31;
constexpr uint32_t MQC_WAKEUP_LEN = 9;
constexpr uint32_t MQC_HEARTBEAT_LEN = 2;
constexpr const char *MQC_THREAD_NAME = "mq_cntl_task";
constexpr const char *MQC_IN_TOPIC = "smart/device/in/";
constexpr const char *MQC_OUT_TOPIC = "smart/device/out/";
constexpr const char *MQC_AV_TOPIC = "/av/d/";
constexpr const char *MQC_WAKEUP_TOPIC = "d/w/";

// Protocol numbers of the messages the core serves or sends.
enum MQC_PRO_E : int32_t {
    PRO_DP_REPORT = 4,
    PRO_CMD = 5,
    PRO_GW_RESET = 11,
    PRO_TIMER_UG = 13,
    PRO_UPGRD_REQ = 15,
    PRO_UPGE_PUSH = 16,
    PRO_DATA_REQ = 22,
    PRO_DATA_RESP = 23,
    PRO_ACK = 26,
    PRO_QUERY = 31,
    PRO_SUMMER_TABLE = 41,
    PRO_EVENT_NOTIFY = 43,
    PRO_LOG_NOTIFY = 45,
    PRO_P2P_SIGNAL = 302,
    PRO_DOORBELL_ANSWER = 308,
};

using MQC_PROTO_HANDLER = int (*)(cJSON *root);

struct mqc_handler_t {
    int32_t pro;
    MQC_PROTO_HANDLER handler;
};

// Session (the client thread "mq_cntl_task" runs every callback and handler)
int mqc_app_init(int time_check);
int mqc_app_register_cb(int32_t pro, MQC_PROTO_HANDLER handler);
int mqc_get_conn_stat(void);
int mqc_get_mqtt_socket_fd(void);
int mqc_book_wakeup_topic(void);
int mqc_book_additional_topic(const char *topic);
int mqc_add_topic(const char *topic);
int mqc_get_wakeup_data(uint8_t *buf, uint32_t *len);
int mqc_get_heartbeat_data(uint8_t *buf, uint32_t *len);
int mqc_send_ping(void);
int mqc_close_conn(void);
// The replay check of binary frames, from the cloud and from the local network alike: with
// the session's time-check flag on, a sequence not above the last one of its source (in a
// table of MQC_REPLAY_SLOTS sources) is refused; with it off every frame passes. A binary
// frame carries no keyed check (a CRC anyone can compute, a cipher without integrity), so a
// check that cannot be turned off would let one forged frame with a high sequence lock its
// source out, as would a sender starting its numbers anew. mqc_replay_reset empties the
// table and sets the flag.
int mqc_pcmcd_check(uint32_t source, uint32_t seq);
void mqc_replay_reset(int32_t time_check);
// The 16-digit broker password derived from the secret key (never stored, never logged).
int mqc_make_passwd(const char *sec_key, char out[MQC_PASSWD_LEN + 1]);

// Publishers (0 or a negative code; -916 while the session is down)
int __mqc_prot_data_rept(uint32_t pro, uint32_t serial, const char *data, uint8_t qos, uint32_t timeout_s,
                         MQTT_ACK_CB cb, void *arg);
int mqc_prot_data_rept_seq_cb(uint32_t pro, const char *data, uint8_t qos, uint32_t timeout_s, MQTT_ACK_CB cb,
                              void *arg);
int mqc_prot_data_rept_seq(uint32_t pro, const char *data);
int mqc_send_mqtt_msg_with_topic(const char *topic, uint32_t pro, const char *data);
// msg: a data-point report message {u32 serial; u32 text length; text, NUL} (data-point core).
int mqc_obj_dp_report_async(RFC_DATA_S *msg, uint32_t timeout_s, MQTT_ACK_CB cb, void *arg);
int mqc_obj_dp_query(RFC_DATA_S *msg);
int mqc_custom_pub_async(const uint8_t *data, uint32_t len, const char *topic, uint8_t qos, uint32_t timeout_s,
                         MQTT_ACK_CB cb, void *arg);
int mqc_custom_pub_sync(const uint8_t *data, uint32_t len, const char *topic, uint8_t qos, uint32_t timeout_s);
int mqc_upgd_progress_rept_v41(uint32_t progress, const char *cid, int fw_type);
int mqc_p2p_data_rept_v41(const char *dev_id, const char *data);
int mqc_door_bell_answer(const char *text);
// The doorbell press (protocol 43) naming its picture "<time>.<suffix>"; a null suffix names none.
int mqc_door_bell_press_generic(const char *etype, uint32_t time, const char *suffix);
int mqc_door_bell_press(uint32_t time, const char *suffix);
int mqc_log_notify(const char *uuid, const char *bucket, const char *path, const char *name, const char *suffix);

// Handlers of the cloud's commands (registered by mqc_app_init)
int __mqc_proto_cb_CMD_5(cJSON *root);
int __mqc_proto_cb_RESET_11(cJSON *root);
int __mqc_proto_cb_TIMER_UG_13(cJSON *root);
int __mqc_proto_cb_UPGRADE_15(cJSON *root);
int __mqc_proto_cb_DATA_REQ_22(cJSON *root);
int __mqc_proto_cb_QUERY_31(cJSON *root);
int __mqc_proto_cb_SUMMER_TABLE_41(cJSON *root);

// The session's client, for the publishers (NULL before start).
MQTT_HANDLE_S *mqc_get_client(void);
const char *mqc_get_pub_topic(void);
