// The device table: one record per device holding its information and one entry per data
// point of its schema, in a list and a hash map by device id, both guarded by the gateway
// record's dev_mutex. Unbound records wait for a delete timer that every lookup postpones.
#pragma once

#include <cstdint>

#include "gw_cntl.h"

constexpr int DEV_MAP_BUCKETS = 5;
constexpr int DEV_DP_MAX = 254;
constexpr int DEV_DP_SCAN_MAX = 255;
constexpr int DEV_DP_WORK_BUF = 1024;
// The longest text a string DP may declare: its length and terminator count in 32 bits.
constexpr int DEV_DP_STR_MAXLEN_MAX = INT32_MAX - 1;
constexpr uint16_t DP_FLOW_PERIOD_S = 60;
constexpr uint16_t DP_FLOW_LIMIT = 200;
constexpr uint32_t DEV_DELETE_DELAY_MS = 2000;
constexpr uint32_t DEV_DELETE_POSTPONE_MS = 1500;

constexpr int OPRT_DP_PROP_TYPE = -920;
constexpr int OPRT_DP_MAXLEN_INVALID = -921;
constexpr int OPRT_DP_NUM_INVALID = -929;

enum DP_MODE_E { M_RW = 0, M_WR = 1, M_RO = 2 };
enum DP_TYPE_E { T_OBJ = 0, T_RAW = 1, T_FILE = 2 };
enum DP_PROP_TP_E { PROP_BOOL = 0, PROP_VALUE = 1, PROP_STR = 2, PROP_ENUM = 3, PROP_BITMAP = 4 };
enum DP_TRIG_E { TRIG_PULSE = 0, TRIG_DIRECT = 1 };

struct dp_desc_t {
    uint8_t id;
    uint8_t mode;     // DP_MODE_E
    uint8_t passive;  // 0 not passive
    uint8_t type;     // DP_TYPE_E
    uint8_t prop_tp;  // DP_PROP_TP_E
    uint8_t trig_t;   // DP_TRIG_E
    uint8_t stat;     // 0 none, 1 other, 2 "total"
};

struct dp_prop_value_t {
    int32_t min;
    int32_t max;
    int16_t scale;
    int32_t value;
};

struct dp_prop_str_t {
    int32_t max_len;
    char *value;  // the current text, held at its own size (never more than max_len)
};

struct dp_prop_enum_t {
    int32_t cnt;
    char **pp_enum;
    int32_t value;
};

struct dp_prop_bitmap_t {
    int32_t max_len;
    uint32_t value;
};

union dp_prop_t {
    int32_t bool_value;
    dp_prop_value_t prop_value;
    dp_prop_str_t prop_str;
    dp_prop_enum_t prop_enum;
    dp_prop_bitmap_t prop_bitmap;
};

struct dp_cntl {
    dp_desc_t dp_desc;
    dp_prop_t prop;
    uint8_t pv_stat;
    uint16_t period;
    uint16_t lmt;
    uint16_t send;
    uint32_t first_t;
};

constexpr int DEV_RUNTIME_WORDS = 8;  // 32 bytes of data-point core state
constexpr int DEV_RUNTIME_BIND_TIME = 1;

struct dev_cntl {
    dev_cntl *next;
    dev_if_t dev_if;
    int32_t attach;
    int32_t has_passive;
    uint32_t runtime[DEV_RUNTIME_WORDS];  // word 1: bind time, seconds of uptime
    uint8_t deleted;
    uint8_t dp_num;
    dp_cntl dp[];
};
static_assert(sizeof(dev_cntl::runtime) == 32, "run-time block of the data-point core");

int __gw_lc_bind_device(const dev_if_t *di, const char *schema);
int gw_lc_bind_device_pk(const dev_if_t *di, int attach);
int __gw_single_dev_bind(void);
int __gw_lc_unbind_device_unlock(const char *id);
int gw_lc_unbind_device(const char *id);
dev_cntl *__get_dev_cntl_unlock(const char *id);
dev_cntl *get_dev_cntl_unlock(const char *id);
dev_cntl *get_dev_cntl(const char *id);
dev_cntl *get_gw_dev_cntl(void);
dp_cntl *get_dev_dp_cntl(const char *id, uint8_t dp_id);
void __tmm_dev_delete(TIMER_MSG_S *tm);
