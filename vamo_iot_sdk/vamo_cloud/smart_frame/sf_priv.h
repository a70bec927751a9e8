// What the data-point command and report units share: the module record, device and data-point
// lookups under the device lock, and the value forms of a data point.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

#include "smart_frame.h"
#include "uni_thread.h"

struct sf_cntl_t {
    MUTEX_HDL_T serial_lock;
    uint32_t serial;
    uint16_t cmd_msg;      // cmmod message id of the command queue
    TIMER_MSG_S *sync_tm;  // the DP sync, one shot
    int inited;
};
sf_cntl_t *sf_cntl(void);

// Callers hold the gateway record's dev_mutex.
dev_cntl *sf_dev_unlock(const char *dev_id);  // nullptr names the device itself
dp_cntl *sf_dp_find(dev_cntl *dev, uint8_t dp_id);
int sf_is_sub_dev(const char *dev_id);        // the id differs (ignoring case) from the device's

// A member name as a data-point id: decimal digits only, at most 255; else -1.
int sf_dp_id_of(const char *name);
// The current value of an object data point as JSON (bool, number, text or enum name);
// nullptr when it has none that can be shown (an index outside the enum table).
cJSON *sf_dp_cur_json(const dp_cntl *dp);
// A JSON number as a bitmap's 32-bit word, read signed (as the application's reports write it)
// or unsigned; false for anything else, a number outside both readings too.
bool sf_bitmap_word(const cJSON *v, uint32_t *word);
// A compact print moved into a block the caller frees with Free.
char *sf_print_block(const cJSON *js);
