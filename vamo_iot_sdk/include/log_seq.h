// Log sequences: a small named ring of the last steps of one activity. The first error step
// freezes the ring, stamps the time, counts repeats of the same failure and calls the
// sequence's error callback, which turns the frozen ring into one line of text.
#pragma once

#include <cstdint>

#include "uni_thread.h"

constexpr int LOG_SEQ_NAME_MAX = 15;
constexpr int LOG_SEQ_RING = 10;
constexpr int LOG_SEQ_VALUE_LEN = 20;
constexpr int LOG_SEQ_TEXT_SIZE = 242;  // the text is cut at 241 characters
constexpr uint8_t LOG_SEQ_NO_STEP = 255;
constexpr const char *LOG_SEQ_FORMAT_VERSION = "30.01";

constexpr int OPRT_LOG_SEQ_FROZEN = -1200;
constexpr int OPRT_LOG_SEQ_NOT_FROZEN = -1201;

enum LS_VALUE_TP_E { LS_NONE = 0, LS_INT = 1, LS_HEX = 2, LS_TIME = 3, LS_STR = 4 };
enum LS_STAT_E { LS_IDLE = 0, LS_RUNNING = 1, LS_ERROR = 2 };

struct log_seq_step_t {
    uint8_t id;
    uint8_t type;  // LS_VALUE_TP_E
    union {
        int32_t i;
        uint32_t u;
        char str[LOG_SEQ_VALUE_LEN];
    } value;
};
static_assert(sizeof(log_seq_step_t) == 24, "step: id, type, 20-byte value");

struct log_seq;
using LOG_SEQ_ERR_CB = void (*)(log_seq *ls, uint32_t err_time, uint8_t erc);

struct log_seq {
    char name[LOG_SEQ_NAME_MAX + 1];
    uint32_t err_time;
    MUTEX_HDL_T mutex;
    LOG_SEQ_ERR_CB err_cb;
    uint8_t erc;
    log_seq_step_t last_err;  // id LOG_SEQ_NO_STEP = none
    uint8_t status;           // LS_STAT_E
    uint8_t wr_idx;
    uint8_t fill;
    log_seq_step_t ring[LOG_SEQ_RING];
};

int create_log_seq(const char *name, LOG_SEQ_ERR_CB cb, log_seq **out);
int release_log_seq(log_seq *ls);
int change_log_seq_name(log_seq *ls, const char *name);
int reset_log_seq(log_seq *ls);
int insert_log_seq_normal(log_seq *ls, const log_seq_step_t *step);
int insert_log_seq_error(log_seq *ls, const log_seq_step_t *step);
int __insert_log_seq(log_seq *ls, const log_seq_step_t *step, uint8_t status);
int make_log_seq_string(log_seq *ls, char **out);

// Step builders for the common value types; a text is cut to 19 characters.
log_seq_step_t log_seq_step_none(uint8_t id);
log_seq_step_t log_seq_step_int(uint8_t id, int32_t v);
log_seq_step_t log_seq_step_hex(uint8_t id, uint32_t v);
log_seq_step_t log_seq_step_time(uint8_t id, uint32_t secs);
log_seq_step_t log_seq_step_str(uint8_t id, const char *text);
