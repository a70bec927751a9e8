// What the units of the online log service share: the store of sequence files and their
// statistics, the topics, and the request unit's timers. The units are split so that a
// program that only dispatches protocol 55 or records network-configuration failures does
// not link the whole service.
#pragma once

#include <cstdint>
#include <cstdio>

#include "log_serv.h"
#include "msg_queue.h"

// Statistics of the stored sequence files (only the cmmod thread changes them after start).
struct log_stat_t {
    uint32_t max;    // files stored
    uint32_t first;  // the oldest file not yet sent
    uint32_t last;   // the file being filled
};

// The store: the log directory, the statistics and their file, the topics.
struct log_store_t {
    char dir[LOG_SERV_DIR_LEN + 2];  // with its closing '/'
    log_stat_t st;
    FILE *stat_fp;
    char rt_topic[LOG_SERV_TOPIC_LEN + 1];
    char seq_topic[LOG_SERV_TOPIC_LEN + 1];
    char runstat_topic[LOG_SERV_TOPIC_LEN + 1];
};

log_store_t *log_store(void);
// Sets the directory (a missing closing '/' is added; false when it does not fit).
bool log_store_set_dir(const char *dir);
// Opens the statistics file once and loads the counters (zeros on any failure).
void log_store_load_stat(void);
void log_store_write_stat(void);
void log_store_close(void);
// Builds the three topics once the device id is known; false while it is not.
bool log_store_build_topics(void);
bool log_store_topics_built(void);
// Device paths of the store's files.
void log_store_seq_path(uint32_t index, char *out, size_t size);
void log_store_netcfg_path(char *out, size_t size);
// Appends text and '/' to a file: 0, -999 (would pass 1024 bytes), -1000, -1001.
int __write_log_file(const char *path, const char *text);
// Reads a stored file whole (at most 1024 bytes); the last '/' becomes the terminator. The
// caller frees *out with Free. 0, -7 (no file), -1 (bad length or end, or short read), -3.
int __get_log_seq_file_data(const char *path, char **out);
void log_store_remove(const char *path);

// The request unit: its three expiry timers (made by log_serv_init), its outputs and queue.
int log_req_create_timers(void);
void log_req_release_timers(void);
// The timers' callbacks (cmmod thread).
void __tmm_local_log_timeout_cb(TIMER_MSG_S *tm);
void __tmm_lan_log_timeout_cb(TIMER_MSG_S *tm);
void __tmm_realtime_log_timeout_cb(TIMER_MSG_S *tm);
// Entries the tests reach: the service's timers and the whole teardown.
void __tmm_sync_log_seq_cb(TIMER_MSG_S *tm);
void __tmm_runstat_log_cb(TIMER_MSG_S *tm);
void __tmm_upload_property_cb(TIMER_MSG_S *tm);
// The delay before the next property try: (rnd % counter) s + 1 s.
uint32_t log_prop_retry_ms(uint32_t counter, uint32_t rnd);
void log_serv_release(void);
// Lines the real-time output dropped because its queue was full.
uint32_t log_req_rt_dropped(void);
