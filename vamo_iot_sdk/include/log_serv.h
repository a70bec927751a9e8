// The online log service: frozen log sequences published on the cloud's log topic (kept in
// small files of the log directory while they cannot be sent), the hourly run-state record,
// the one-time embedded-environment property, and the cloud's log requests (protocol 55) that
// for a while raise the log level or copy every log line to the LAN or to the cloud.
#pragma once

#include <cstdint>

struct cJSON;
struct log_seq;

constexpr int32_t LOG_SERV_PRO = 55;  // the cloud's log requests and their replies
constexpr int LOG_SERV_FILE_MAX = 1024;  // bytes in one stored sequence file
constexpr uint32_t LOG_SERV_FILES_MAX = 16;
constexpr int LOG_SERV_STAT_SIZE = 64;
constexpr int LOG_SERV_ENV_LEN = 47;
constexpr int LOG_SERV_DIR_LEN = 64;
constexpr int LOG_SERV_TOPIC_LEN = 44;

constexpr int OPRT_LOG_FILE_FULL = -999;
constexpr int OPRT_LOG_FILE_WRITE = -1000;
constexpr int OPRT_LOG_FILE_OPEN = -1001;
constexpr int OPRT_LOG_NO_FILE = -7;
constexpr int OPRT_LOG_FIELD_MISSING = -803;

constexpr const char *LOG_SERV_STAT_FILE = "log_seq_stat";
constexpr const char *LOG_SERV_SEQ_FILE = "logseq";
constexpr const char *LOG_SERV_NETCFG_FILE = "net_cfg_log";
constexpr const char *LOG_SERV_ENV_KEY = "em_sys_env";

int log_serv_init(const char *env, const char *log_dir);
uint16_t log_serv_get_msgid(void);
int log_serv_upload_custom_seq_log(const char *text);
int log_serv_upload_custom_runstat_log(const char *text);
int log_serv_upload_custom_realtime_log(const char *text);
void log_serv_handle_err_log_seq_cb(log_seq *ls, uint32_t err_time, uint8_t erc);
void log_serv_handle_mqtt_err_log_seq_cb(log_seq *ls, uint32_t err_time, uint8_t erc);
void log_serv_handle_netcfg_err_log_seq_cb(log_seq *ls, uint32_t err_time, uint8_t erc);
// Posts a frozen sequence's text to the service at once ("err log is NULL" when it has none).
void log_serv_post_log_seq(log_seq *ls);
// The handler of protocol 55 (registered with the MQTT session's handler rows).
int log_serv_handle_mqtt_req(cJSON *root);
