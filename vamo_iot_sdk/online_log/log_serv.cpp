// The online log service: start-up, the sequence handler and its store-and-forward, the
// sync job, the error callbacks of the log sequences, the run-state record and the
// embedded-environment property.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "cmmod.h"
#include "gw_cntl.h"
#include "log_seq.h"
#include "log_serv_priv.h"
#include "mem_pool.h"
#include "mqc_app.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_system.h"
#include "uni_thread.h"
#include "uni_time.h"
#include "vamo_iot_api.h"
#include "../vamo_cloud/https/iot_http_actions.h"

namespace {

constexpr uint32_t SYNC_MS = 5000;
constexpr uint32_t RUNSTAT_MS = 3600000;
constexpr uint32_t PROPERTY_MS = 1000;
constexpr uint32_t PROP_COUNTER_START = 1;
// The counter runs 1, 3, 5 and so on. The 24th failed save brings it to 49 and still gets another
// try; the 25th brings it to 51 and ends the tries.
constexpr uint32_t PROP_COUNTER_STEP = 2;
constexpr uint32_t PROP_COUNTER_LIMIT = 49;
constexpr int RUNSTAT_LEN = 96;
constexpr uint32_t SEQ_PUB_TIMEOUT_S = 10;
constexpr uint16_t MSG_ID_NONE = 0xFFFF;

struct log_serv_t {
    bool started;
    // MSG_ID_NONE while no handler is registered, which tells the clean-up whether there is one to
    // remove.
    uint16_t msg_id;
    MUTEX_HDL_T upload_mutex;
    char env[LOG_SERV_ENV_LEN + 1];
    TIMER_MSG_S *runstat_tm;
    TIMER_MSG_S *property_tm;
    TIMER_MSG_S *sync_tm;
    uint32_t prop_counter;
};

log_serv_t g_ls = {false, MSG_ID_NONE, nullptr, {}, nullptr, nullptr, nullptr, PROP_COUNTER_START};

// Clearing each pointer lets this run again without a second release, and makes a later start_sync
// do nothing.
void release_timers(void)
{
    for (TIMER_MSG_S **tm : {&g_ls.runstat_tm, &g_ls.property_tm, &g_ls.sync_tm})
        if (*tm) {
            cmmod_release_tm_msg(*tm);
            *tm = nullptr;
        }
    log_req_release_timers();
}

void start_sync(void)
{
    if (g_ls.sync_tm)
        cmmod_start_tm_msg(g_ls.sync_tm, SYNC_MS, 0);
}

// Sends one text and reports the result without storing or freeing anything. The callers decide: a
// new message goes to a file on failure, and a stored file stays where it is.
int __upload_log_seq_log(const char *text)
{
    if (!text || !text[0]) {
        PR_ERR("runstat log invalid");
        return OPRT_INVALID_PARM;
    }
    UniLockGuard g(g_ls.upload_mutex);
    log_store_t *s = log_store();
    // Must come before seq_topic is used: the topic is only filled in once the device id is known.
    if (!log_store_build_topics()) {
        PR_ERR("logseq_topic topic is NULL");
        return OPRT_COM_ERROR;
    }
    if (mqc_get_conn_stat() != 1)
        return OPRT_MQC_OFFLINE;
    return mqc_custom_pub_sync(reinterpret_cast<const uint8_t *>(text), uint32_t(strlen(text)), s->seq_topic, 1,
                               SEQ_PUB_TIMEOUT_S);
}

// Keeps a text that could not be sent: in the file being filled, or in a new one.
void store_text(const char *text)
{
    // While files are stored, max equals last - first + 1. With first 0, last 0 and max 1, a full
    // file 0 sends the text to file 1, leaving last 1 and max 2.
    log_store_t *s = log_store();
    char path[LOG_SERV_DIR_LEN + 32];
    log_store_seq_path(s->st.last, path, sizeof(path));
    int ret = __write_log_file(path, text);
    if (ret == OPRT_OK) {
        if (s->st.max == 0) {
            s->st.max = 1;
            log_store_write_stat();
        }
        return;
    }
    if (ret != OPRT_LOG_FILE_FULL) {
        PR_ERR("write file %s failed %d", path, ret);
        return;
    }
    // At the limit the new text is dropped and the stored files are kept.
    if (s->st.max >= LOG_SERV_FILES_MAX) {
        PR_ERR("local max log_seq reach max.%u", LOG_SERV_FILES_MAX);
        return;
    }
    PR_NOTICE("file %s is full,open another one", path);
    log_store_seq_path(s->st.last + 1, path, sizeof(path));
    ret = __write_log_file(path, text);
    if (ret != OPRT_OK) {
        PR_ERR("__write_log_file rewrite failed %d", ret);
        return;
    }
    // The counters move only after the new file has been written, so a failed write leaves them
    // describing the files that exist.
    s->st.max++;
    s->st.last++;
    PR_DEBUG("write log_seq. name:%s max:%u last:%u", path, s->st.max, s->st.last);
    log_store_write_stat();
}

// cmmod thread: the message data is a sequence text with its terminator, freed here.
void __mid_handle_log_seq_cb(MSG_ENTRY_S *msg)
{
    auto *text = static_cast<char *>(msg->pMsgData);
    // Only a terminated text is taken: the length comes with the message.
    if (text && msg->msgDataLen > 0 && memchr(text, '\0', msg->msgDataLen)) {
        int ret = __upload_log_seq_log(text);
        if (ret == OPRT_OK) {
            PR_DEBUG("upload log_seq success.%s", text);
            Free(text);
            return;
        }
        PR_ERR("upload log seq fail. %d save to uf", ret);
        // An empty text is also refused by the upload, but there is nothing in it worth storing.
        if (text[0])
            store_text(text);
    }
    Free(text);
    start_sync();
}

// Sends the network-configuration file; false when the job must stop for now.
bool sync_netcfg(void)
{
    char path[LOG_SERV_DIR_LEN + 32];
    log_store_netcfg_path(path, sizeof(path));
    char *text = nullptr;
    // No readable file means nothing to send here, so the job goes on to the sequence files.
    if (__get_log_seq_file_data(path, &text) != OPRT_OK)
        return true;
    int ret = __upload_log_seq_log(text);
    if (ret != OPRT_OK) {
        PR_ERR("upload loq seq %s fail %d. try next time", path, ret);
        Free(text);
        start_sync();
        return false;
    }
    // Removed only once the upload has succeeded; until then the file waits for the next run of
    // the job.
    log_store_remove(path);
    PR_DEBUG("upolad net_cfg log: %s", text);
    Free(text);
    return true;
}

// The inner object is sent as a string inside the outer one, so env "x" becomes
// {"value":"{\"embed_sys_env\":\"x\"}"}.
void send_property(void)
{
    cJSON *inner = cJSON_CreateObject();
    cJSON_AddStringToObject(inner, "embed_sys_env", g_ls.env);
    char *inner_text = cJSON_PrintUnformatted(inner);
    cJSON_Delete(inner);
    cJSON *outer = cJSON_CreateObject();
    cJSON_AddStringToObject(outer, "value", inner_text ? inner_text : "");
    cJSON_free(inner_text);
    char *text = cJSON_PrintUnformatted(outer);
    cJSON_Delete(outer);
    if (!text) {
        // Failing to build the text is not a failed save: it is tried again after the fixed delay
        // and the counter stays as it is.
        cmmod_start_tm_msg(g_ls.property_tm, PROPERTY_MS, 0);
        return;
    }
    PR_DEBUG("update property:%s", text);
    int ret = http_gw_property_save(text);
    cJSON_free(text);
    if (ret == OPRT_OK) {
        char field[LOG_SERV_ENV_LEN + 1] = {};
        memcpy(field, g_ls.env, sizeof(g_ls.env));
        // Remembers what the cloud accepted, so __tmm_upload_property_cb can skip the request when
        // the same environment is given at a later start.
        wd_common_write(LOG_SERV_ENV_KEY, reinterpret_cast<const uint8_t *>(field), sizeof(field));
        return;
    }
    g_ls.prop_counter += PROP_COUNTER_STEP;
    // No timer is started here, so the tries stop until the service is initialised again.
    if (g_ls.prop_counter > PROP_COUNTER_LIMIT)
        return;
    uint32_t next = log_prop_retry_ms(g_ls.prop_counter, uni_random_u32());
    PR_ERR("http_gw_property_save error:%d next:%d %d", ret, int(next), int(g_ls.prop_counter));
    cmmod_start_tm_msg(g_ls.property_tm, next, 0);
}

}  // namespace

// The random part spreads the retries, over a range that widens with the counter: counter 3 and
// rnd 10 give 10 % 3 = 1, so 2000 ms. A zero counter is caught first because it cannot be a
// divisor.
uint32_t log_prop_retry_ms(uint32_t counter, uint32_t rnd)
{
    return counter ? (rnd % counter) * 1000 + 1000 : 1000;
}

// A second call while started changes nothing. Each step runs only if the ones before it
// succeeded, so one block below undoes a partial start.
int log_serv_init(const char *env, const char *log_dir)
{
    if (g_ls.started)
        return OPRT_OK;
    // Made first so the service's first lines (and any failure) can be taken by the others.
    int ret = log_req_create_timers();
    if (ret != OPRT_OK)
        PR_ERR("create tm msg fail. %d", ret);
    struct row {
        TIMER_MSG_S **slot;
        TM_MSG_CB cb;
    } rows[] = {{&g_ls.runstat_tm, __tmm_runstat_log_cb},
                {&g_ls.property_tm, __tmm_upload_property_cb},
                {&g_ls.sync_tm, __tmm_sync_log_seq_cb}};
    for (size_t i = 0; ret == OPRT_OK && i < sizeof(rows) / sizeof(rows[0]); i++) {
        ret = cmmod_cr_tm_msg_hand(rows[i].cb, nullptr, rows[i].slot);
        if (ret != OPRT_OK)
            PR_ERR("create tm msg fail. %d", ret);
    }
    if (ret == OPRT_OK && (ret = cmmod_take_free_msgid(__mid_handle_log_seq_cb, &g_ls.msg_id)) != OPRT_OK) {
        PR_ERR("cmmod_get_free_msgid fail. %d", ret);
        g_ls.msg_id = MSG_ID_NONE;
    }
    // A directory longer than its field would be cut into another one: refused.
    if (ret == OPRT_OK && (!log_store_set_dir(log_dir) || CreateMutexAndInit(&g_ls.upload_mutex) != OPRT_OK))
        ret = OPRT_INVALID_PARM;
    // The mutex is the last thing made, so a failed start has none to destroy; the handler and the
    // timers are undone.
    if (ret != OPRT_OK) {
        if (g_ls.msg_id != MSG_ID_NONE)
            cmmod_unreg_msgcb(g_ls.msg_id);
        g_ls.msg_id = MSG_ID_NONE;
        release_timers();
        return ret;
    }
    log_store_load_stat();
    cmmod_start_tm_msg(g_ls.sync_tm, SYNC_MS, 0);
    // Started with 1 where the others get 0: its callback never starts the timer again, while the
    // sync and property callbacks do so when they need another run.
    cmmod_start_tm_msg(g_ls.runstat_tm, RUNSTAT_MS, 1);
    // Without an environment name the property timer is never started, so nothing is sent for it.
    if (env && env[0]) {
        snprintf(g_ls.env, sizeof(g_ls.env), "%s", env);
        cmmod_start_tm_msg(g_ls.property_tm, PROPERTY_MS, 0);
    }
    g_ls.prop_counter = PROP_COUNTER_START;
    g_ls.started = true;
    PR_NOTICE("log serv init success");
    return OPRT_OK;
}

void log_serv_release(void)
{
    // The handler and the timers go before the mutex, because their callbacks lock it through
    // __upload_log_seq_log.
    if (g_ls.msg_id != MSG_ID_NONE)
        cmmod_unreg_msgcb(g_ls.msg_id);
    release_timers();
    if (g_ls.upload_mutex)
        DestroyMutex(g_ls.upload_mutex);
    // Back to the starting values, so log_serv_init can run again.
    g_ls = {false, MSG_ID_NONE, nullptr, {}, nullptr, nullptr, nullptr, PROP_COUNTER_START};
    log_store_close();
}

uint16_t log_serv_get_msgid(void) { return g_ls.msg_id; }

int log_serv_upload_custom_seq_log(const char *text)
{
    if (!text) {
        PR_ERR("seq log is null");
        return OPRT_INVALID_PARM;
    }
    // The length counts the terminator, because the handler takes a text only if it finds one
    // inside the message.
    return cmmod_post_msg_copy(g_ls.msg_id, text, uint32_t(strlen(text) + 1));
}

// Sends the network-configuration file first, then the sequence files from oldest to newest. While
// offline, or when an upload fails, it starts its own timer again and leaves the rest for later.
void __tmm_sync_log_seq_cb(TIMER_MSG_S *)
{
    if (mqc_get_conn_stat() != 1) {
        start_sync();
        return;
    }
    if (!sync_netcfg())
        return;
    log_store_t *s = log_store();
    PR_DEBUG("%d  %d", int(s->st.first), int(s->st.max));
    while (s->st.max > 0) {
        char path[LOG_SERV_DIR_LEN + 32];
        log_store_seq_path(s->st.first, path, sizeof(path));
        char *text = nullptr;
        int ret = __get_log_seq_file_data(path, &text);
        if (ret != OPRT_OK) {
            // An unreadable file is not tried again: it falls through to the removal below, so it
            // cannot hold up the files after it.
            PR_ERR("read log file failed. %s %d fir:%u max:%u", path, ret, s->st.first, s->st.max);
        } else {
            ret = __upload_log_seq_log(text);
            if (ret != OPRT_OK) {
                PR_ERR("upload loq seq %s fail %d. try next time", path, ret);
                Free(text);
                start_sync();
                log_store_write_stat();
                return;
            }
            uni_log_print_raw("%d upolad net_cfg log: %s  %d  %d\r\n", int(s->st.first), text, int(s->st.first),
                              int(s->st.max));
            Free(text);
        }
        log_store_remove(path);
        // Saved after each file, so a restart goes on with the next one: first 2 and max 3 become
        // first 3 and max 2.
        s->st.max--;
        s->st.first++;
        log_store_write_stat();
    }
    PR_DEBUG("all log seq uploaded");
    // With nothing left, numbering starts again from file 0.
    s->st = {};
    log_store_write_stat();
}

// Posts a frozen sequence's text to the service (the text's ownership passes with it).
void log_serv_post_log_seq(log_seq *ls)
{
    char *text = nullptr;
    // The sequence's lock is not held during the callback, so a reset in between makes this fail
    // and nothing is posted.
    if (make_log_seq_string(ls, &text) != OPRT_OK || !text) {
        PR_ERR("err log is NULL");
        return;
    }
    if (cmmod_post_msg(g_ls.msg_id, text, uint32_t(strlen(text) + 1)) != OPRT_OK)
        Free(text);  // not queued: nobody else will free it
}

void log_serv_handle_err_log_seq_cb(log_seq *ls, uint32_t, uint8_t erc)
{
    // A new error has erc 0 and is posted at once; if it keeps repeating, only repeats 5, 10, 15
    // and so on are posted.
    if (ls && erc % 5 == 0)
        log_serv_post_log_seq(ls);
}

void log_serv_handle_mqtt_err_log_seq_cb(log_seq *ls, uint32_t, uint8_t erc)
{
    // The same scheme, thinned further: the first occurrence, then every tenth repeat.
    if (ls && erc % 10 == 0)
        log_serv_post_log_seq(ls);
}

void __tmm_runstat_log_cb(TIMER_MSG_S *)
{
    int8_t rssi = 0;
    gw_get_rssi(&rssi);
    char buf[RUNSTAT_LEN];
    // The longest result is 59 characters, with two ten-digit numbers and an rssi of -128, so it
    // fits the buffer whole.
    snprintf(buf, sizeof(buf), "{\"time\":%u,\"sum-t\":%u,\"mem\":-1,\"rssi\":%d}", uni_time_now_secs(),
             uni_time_dst_secs(), int(rssi));
    PR_DEBUG("runstat:%s", buf);
    // The result is not used: unlike a sequence text, a run-state text that cannot be sent is not
    // stored, and the next period brings a new one.
    log_serv_upload_custom_runstat_log(buf);
}

void __tmm_upload_property_cb(TIMER_MSG_S *)
{
    // Waiting for the cloud does not count as a failed try, so it can go on for as long as the
    // device is offline.
    if (get_gw_nw_status() < GNS_CLOUD_ONLINE) {
        cmmod_start_tm_msg(g_ls.property_tm, PROPERTY_MS, 0);
        return;
    }
    uint8_t *data = nullptr;
    uint32_t len = 0;
    if (wd_common_read(LOG_SERV_ENV_KEY, &data, &len) == OPRT_OK && data) {
        // The stored bytes may lack a terminator, so the length is bounded by len and compared
        // first; memcmp then stays inside the data. A stored "ab" against "abc" already differs by
        // length.
        bool same = strnlen(reinterpret_cast<const char *>(data), len) == strlen(g_ls.env) &&
                    memcmp(data, g_ls.env, strlen(g_ls.env)) == 0;
        wd_common_free(data);
        if (same) {
            PR_DEBUG("env %s same. need not to update", g_ls.env);
            return;
        }
    } else {
        PR_DEBUG("load env fail. maybe not exist.");
    }
    send_property();
}
