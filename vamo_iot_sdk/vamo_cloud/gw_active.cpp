// Activation and work state (see gw_active.h). Tokens and keys are never logged.
#include "gw_active.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/board.h"
#include "cmmod.h"
#include "dev_cntl.h"
#include "direct_connect.h"
#include "gw_cntl.h"
#include "http/http_inf.h"
#include "https/iot_http_actions.h"
#include "https/iot_httpc.h"
#include "log_seq.h"
#include "log_serv.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_system.h"
#include "uni_time.h"
#include "vamo_iot_api.h"

int mqc_app_init(int time_check);  // the MQTT session
int mqc_log_notify(const char *uuid, const char *bucket, const char *path, const char *name, const char *suffix);

namespace {

constexpr const char *LOG_FILE = "/tmp/vamo.log";
constexpr uint32_t LOG_UPLOAD_MAX = 8 * 1024 * 1024;  // read whole: a bound on the memory
constexpr uint32_t LOG_REQ_ID_LEN = 63;               // the notice carries at most this much
// "_", 14 digits and ".log" take 19 characters and the terminator one more, which leaves 44 for
// the device id. snprintf cuts anything longer.
constexpr size_t LOG_NAME_LEN = 64;                   // "<device id>_<14 digits>.log"
constexpr size_t LOG_STORE_TEXT_LEN = 128;

// The process-wide counters of the state machine; touched only in the cmmod thread.
struct actv_state_t {
    // Counts activation failures since the last success. It returns to 0 when a request succeeds
    // or when GW_ACTV_FAIL_MAX is reached, so a later start message gets a full set of tries.
    uint8_t actv_fail;
    uint8_t url_fail;
    // Counts the ticks of url_cfg_tm that found no network. The first tick with a network clears
    // it.
    uint8_t nw_wait;
    // Created by the first gw_start_service and kept: release_service leaves it alone, and the
    // null test there prevents a second one.
    log_seq *def_seq;
};
actv_state_t g_actv;

// Pairs a message-id slot of the gateway record with its handler. gw_start_service fills the slots
// and release_service empties them from the same table, so a new message needs one row here and no
// change to either loop.
struct msg_row_t {
    uint16_t gw_cntl_t::*slot;
    MSG_CALLBACK cb;
};
const msg_row_t MSG_ROWS[] = {
    {&gw_cntl_t::start_msg, __gw_net_conn_cb},     {&gw_cntl_t::actv_msg, __gw_actived_cb},
    {&gw_cntl_t::unreg_msg, __gw_unregister_cb},   {&gw_cntl_t::unactive_msg, __gw_unactive_cb},
    {&gw_cntl_t::ug_info_msg, __get_upgrd_if_cb},  {&gw_cntl_t::log_up_msg, __gw_upload_log_cb},
};

// The same pairing for timers. The slot holds a pointer, so null means that the timer was not
// created.
struct tm_row_t {
    TIMER_MSG_S *gw_cntl_t::*slot;
    TM_MSG_CB cb;
};
const tm_row_t TM_ROWS[] = {
    {&gw_cntl_t::url_cfg_tm, __tmm_get_url_cfg_cb}, {&gw_cntl_t::reg_tm, __tmm_gw_register_cb},
    {&gw_cntl_t::actv_tm, __tmm_gw_actv_cb},        {&gw_cntl_t::ver_sync_tm, __tmm_gw_if_sync_cb},
    {&gw_cntl_t::silent_ug_tm, __gw_fw_ug__cb},     {&gw_cntl_t::reset_log_tm, __gw_rst_log__cb},
    {&gw_cntl_t::dyn_cfg_tm, __gw_ug_cfg_cb},       {&gw_cntl_t::dev_del_tm, __tmm_dev_delete},
};

bool network_up() { return get_gw_nw_status() != GNS_WAN_INVALID; }

// A failure is logged and not returned, so the step that the timer would have run does not happen.
// Code that must stop on such a failure calls cmmod_start_tm_msg directly, as __gw_actived_cb
// does.
void start_tm(TIMER_MSG_S *tm, uint32_t ms)
{
    int ret = cmmod_start_tm_msg(tm, ms, 0);
    if (ret != OPRT_OK)
        PR_ERR("cmmod_start_tm_msg error:%d", ret);
}

void post_msg(uint16_t id)
{
    int ret = cmmod_post_msg(id, nullptr, 0);
    if (ret != OPRT_OK)
        PR_ERR("cmmod_post_msg error:%d", ret);
}

// The message data belongs to the handler, which gives it back here. Clearing the pointer makes a
// second call on the same message harmless, and a message without data is accepted.
void free_msg_data(MSG_ENTRY_S *msg)
{
    if (msg && msg->pMsgData) {
        Free(msg->pMsgData);
        msg->pMsgData = nullptr;
    }
}

// Works on a half-built service as well: gw_start_service empties the slots before it takes
// anything, so this gives back just what was obtained. Emptied slots make a repeated call do
// nothing.
void release_service(gw_cntl_t *gw)
{
    for (const auto &r : MSG_ROWS)
        if (gw->*r.slot != GW_MSG_ID_NONE) {
            cmmod_unreg_msgcb(gw->*r.slot);
            gw->*r.slot = GW_MSG_ID_NONE;
        }
    for (const auto &r : TM_ROWS)
        if (gw->*r.slot) {
            cmmod_release_tm_msg(gw->*r.slot);
            gw->*r.slot = nullptr;
        }
}

// Copies a string member that fits its field whole; false when absent, empty or too long.
bool take_text(const cJSON *obj, const char *name, char *dst, size_t size)
{
    const char *v = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(obj, name));
    if (!v)
        return false;
    size_t n = strlen(v);
    // The terminator needs a place too: a field of 4 bytes takes "abc" and refuses "abcd".
    if (n == 0 || n >= size)
        return false;
    memcpy(dst, v, n + 1);
    return true;
}

// Copies the first size - 1 characters of a string member at least min long; false when it is
// absent or shorter.
bool take_head(const cJSON *obj, const char *name, size_t min, char *dst, size_t size)
{
    const char *v = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(obj, name));
    // strnlen stops after min characters, so a long value is not walked to its end just to learn
    // that it is long enough. With min 16, a text of 15 characters is refused and one of 20 goes
    // on to be cut.
    if (!v || strnlen(v, min) < min)
        return false;
    size_t n = strnlen(v, size - 1);
    memcpy(dst, v, n);
    dst[n] = 0;
    return true;
}

// The first 16 characters of a key member; a shorter key is refused (it is an AES key).
bool take_key(const cJSON *obj, const char *name, char dst[GW_KEY_LEN + 1])
{
    return take_head(obj, name, GW_KEY_LEN, dst, GW_KEY_LEN + 1);
}

// The activation reply's members, checked before anything is written.
struct actv_reply_t {
    char sec_key[GW_KEY_LEN + 1];
    char local_key[GW_KEY_LEN + 1];
    char dev_id[GW_ID_LEN + 1];
    char s_id[GW_SCHEMA_ID_LEN + 1];
    // Stays null when abi is above 2. Otherwise the reply owns the text, and the caller frees it
    // after a failed read as well.
    char *schema;  // printed text (cJSON_free)
};

bool read_reply(const cJSON *res, uint8_t abi, actv_reply_t *r)
{
    // Clearing comes first so that schema is null on the early returns, where the caller still
    // passes it to cJSON_free.
    memset(r, 0, sizeof(*r));
    // The device id must fit its field whole: a cut id would name another device to the cloud.
    if (!take_key(res, "secKey", r->sec_key) || !take_key(res, "localKey", r->local_key) ||
        !take_text(res, "devId", r->dev_id, sizeof(r->dev_id)))
        return false;
    if (abi > 2)
        return true;
    // The schema id only names the schema in the store: its first 16 characters serve.
    const cJSON *schema = cJSON_GetObjectItemCaseSensitive(res, "schema");
    if (!take_head(res, "schemaId", 1, r->s_id, sizeof(r->s_id)) || !schema)
        return false;
    // The cloud may send the schema as a string that already holds the text or as a JSON value.
    // Both end as one heap text from the cJSON allocator, so a single cJSON_free fits either case.
    if (cJSON_IsString(schema)) {
        size_t n = strlen(schema->valuestring);
        r->schema = static_cast<char *>(cJSON_malloc(n + 1));
        if (r->schema)
            memcpy(r->schema, schema->valuestring, n + 1);
    } else {
        r->schema = cJSON_PrintUnformatted(schema);
    }
    return r->schema != nullptr;
}

// Steps 4 to 8 of a successful activation; false stops without retry.
bool store_activation(gw_cntl_t *gw, const actv_reply_t &r)
{
    uint8_t abi = gw->gw_if.abi;
    int ret;
    if (abi <= 1) {
        // The schema id goes into the record before __gw_single_dev_bind runs, and before it is
        // used as the name under which the schema text is stored.
        memcpy(gw->gw_if.s_id, r.s_id, sizeof(r.s_id));
        if ((ret = __gw_single_dev_bind()) != OPRT_OK) {
            PR_ERR("__gw_single_dev_bind error:%d", ret);
            return false;
        }
    }
    memcpy(gw->gw_if.id, r.dev_id, sizeof(r.dev_id));
    if ((ret = wd_gw_desc_if_write(&gw->gw_if)) != OPRT_OK) {
        PR_ERR("wd_gw_desc_if_write error:%d", ret);
        return false;
    }
    if (abi <= 1) {
        if ((ret = wd_dev_schema_write(gw->gw_if.s_id, r.schema)) != OPRT_OK) {
            PR_ERR("wd_dev_schema_write error:%d", ret);
            return false;
        }
        // With abi 0 or 1 the gateway is itself the one device, so its device entry is built from
        // the gateway's own id, version, schema id and product key. The id was set just above,
        // which is why this cannot move up.
        dev_if_t di;
        memset(&di, 0, sizeof(di));
        memcpy(di.id, gw->gw_if.id, sizeof(di.id));
        memcpy(di.sw_ver, gw->gw_if.swv, sizeof(di.sw_ver));
        memcpy(di.s_id, gw->gw_if.s_id, sizeof(di.s_id));
        memcpy(di.pk, gw->gw_if.product_key, sizeof(di.pk));
        di.tp = gw->gw_if.tp;
        di.bind = 1;
        if ((ret = __gw_lc_bind_device(&di, r.schema)) != OPRT_OK) {
            PR_ERR("__gw_lc_bind_device error:%d", ret);
            return false;
        }
    }
    // The cloud actions read the key through a pointer to this field, so the next request uses the
    // new key from here on, even if the write below fails.
    memcpy(gw->gw_actv.key, r.sec_key, sizeof(r.sec_key));
    memcpy(gw->gw_actv.lckey, r.local_key, sizeof(r.local_key));
    if ((ret = wd_gw_actv_if_write(&gw->gw_actv)) != OPRT_OK) {
        PR_ERR("wd_gw_actv_if_write error:%d", ret);
        return false;
    }
    return true;
}

// Chooses what follows a failed request. The first two codes leave the failure counter alone: one
// goes back to registration, the other resets the unit. The remaining codes count, and when the
// limit is reached the unit reports EXT_REG_FAIL and no timer is started.
void activation_failed(int ret)
{
    gw_cntl_t *gw = get_gw_cntl();
    PR_ERR("gw_active error:%d", ret);
    if (ret == IOT_ERR_DEV_ID_ILLEGAL) {
        PR_NOTICE("actived failed,wifi module start to register");
        start_tm(gw->reg_tm, 0);
        return;
    }
    if (ret == IOT_ERR_UNKNOWN) {
        PR_ERR("http_gw_active service verify fail, unactive and restart");
        // gw_unactive posts a message, so the reset and the restart happen later in
        // __gw_unactive_cb, after this timer handler has returned.
        uint8_t tp = GW_RESET_OTHER;
        int op = gw_unactive(&tp);
        if (op != OPRT_OK)
            PR_ERR("gw_unactive error:%d", op);
        return;
    }
    if (++g_actv.actv_fail >= GW_ACTV_FAIL_MAX) {
        g_actv.actv_fail = 0;
        set_gw_ext_stat(EXT_REG_FAIL);
        return;
    }
    // Another try would not change the answer for a unit bound elsewhere, so the state is reported
    // and the timer is left stopped. The failure has already been counted above.
    if (ret == IOT_ERR_ALREADY_BIND) {
        set_gw_ext_stat(EXT_BIND_OTHER);
        return;
    }
    start_tm(gw->actv_tm, GW_RETRY_MS);
}

// The reset type the application sees for a reset message.
int app_reset_type(bool unregister, uint8_t tp)
{
    if (unregister)
        return tp == GW_RESET_BY_CLOUD ? GW_RESET_CLOUD_FACTORY : GW_RESET_CLOUD_UNREG;
    return tp == GW_RESET_BY_CLOUD ? GW_RESET_CLOUD_UNACTIVE : GW_RESET_LOCAL_UNACTIVE;
}

// Shared body of the two reset handlers. The type is read before the data is freed, and a message
// without data counts as GW_RESET_OTHER. If __gw_reset fails, neither the application callback nor
// the restart follows.
void reset_msg(MSG_ENTRY_S *msg, bool unregister)
{
    uint8_t tp = GW_RESET_OTHER;
    if (msg && msg->pMsgData && msg->msgDataLen >= 1)
        tp = *static_cast<uint8_t *>(msg->pMsgData);
    free_msg_data(msg);
    int ret = __gw_reset(tp, unregister ? GW_UNREGISTERED : GW_REGISTERED);
    if (ret != OPRT_OK) {
        PR_ERR("__gw_reset error:%d", ret);
        return;
    }
    gw_cntl_t *gw = get_gw_cntl();
    // The application is told before the system reset, while it still has a chance to act.
    if (gw->gw_cbs.on_reset)
        gw->gw_cbs.on_reset(app_reset_type(unregister, tp));
    uni_system_reset(0);
}

}  // namespace

// Takes the message ids, then the timers, then the log sequences, and last posts the start
// message, so its handler finds the slots filled. The first error skips the remaining steps and
// releases ids and timers. The start message carries no data here, which __gw_net_conn_cb takes as
// "no new token".
int gw_start_service(void)
{
    gw_cntl_t *gw = get_gw_cntl();
    g_actv.actv_fail = g_actv.url_fail = g_actv.nw_wait = 0;  // a start begins with fresh counters
    for (const auto &r : MSG_ROWS)
        gw->*r.slot = GW_MSG_ID_NONE;
    for (const auto &r : TM_ROWS)
        gw->*r.slot = nullptr;
    int ret = OPRT_OK;
    for (const auto &r : MSG_ROWS) {
        uint16_t id = GW_MSG_ID_NONE;
        if ((ret = cmmod_take_free_msgid(r.cb, &id)) != OPRT_OK)
            break;
        gw->*r.slot = id;
    }
    for (size_t i = 0; ret == OPRT_OK && i < sizeof(TM_ROWS) / sizeof(TM_ROWS[0]); i++)
        ret = cmmod_cr_tm_msg_hand(TM_ROWS[i].cb, nullptr, &(gw->*TM_ROWS[i].slot));
    if (ret == OPRT_OK && !g_actv.def_seq)
        ret = create_log_seq("def", log_serv_handle_netcfg_err_log_seq_cb, &g_actv.def_seq);
    if (ret == OPRT_OK)
        ret = http_log_seq_start();
    if (ret == OPRT_OK)
        ret = cmmod_post_msg(gw->start_msg, nullptr, 0);
    if (ret != OPRT_OK)
        release_service(gw);
    return ret;
}

// Region, token and registration key of a bound token text, at their fixed places.
void token_fields_set(gw_wsm_t &w, const char *text)
{
    memcpy(w.region, text, GW_REGION_LEN);
    w.region[GW_REGION_LEN] = 0;
    memcpy(w.token, text + GW_REGION_LEN, GW_TOKEN_LEN);
    w.token[GW_TOKEN_LEN] = 0;
    memcpy(w.reg_key, text + GW_REGION_LEN + GW_TOKEN_LEN, GW_REG_KEY_LEN);
    w.reg_key[GW_REG_KEY_LEN] = 0;
}

// Runs for the first start and again for each accepted token. A unit that is not activated opens
// the direct connection and starts the URL timer. An activated one goes straight to the online
// services if it has its PSK URL, and fetches the URLs first if it does not.
void __gw_net_conn_cb(MSG_ENTRY_S *msg)
{
    gw_cntl_t *gw = get_gw_cntl();
    // A bound token comes with the message: it is taken here, on the thread whose timers and
    // requests read it, never while one of them is reading.
    if (msg && msg->pMsgData && msg->msgDataLen >= uint32_t(GW_TOKEN_TEXT_MIN))
        token_fields_set(gw->gw_wsm, static_cast<const char *>(msg->pMsgData));
    free_msg_data(msg);
    int ret = lan_pro_cntl_init(0);
    if (ret != OPRT_OK) {
        PR_ERR("lan_pro_cntl_init error:%d", ret);
        return;
    }
    PR_NOTICE("gw_wsm stat:%d", gw->gw_wsm.stat);
    if (gw->gw_wsm.stat != GW_ACTIVATED) {
        direct_con_param_t p = {gw->gw_base.uuid, gw->gw_base.auth_key, gw_get_preset_region(), __rev_bind_token_cb};
        direct_connect_vamo_cloud(&p);  // its own failures are its to log
        start_tm(gw->url_cfg_tm, GW_RETRY_MS);
        return;
    }
    if (gw->gw_actv.hs_psk[0]) {
        post_msg(gw->actv_msg);
        return;
    }
    PR_NOTICE("http_psk_url is NULL. get new url from cloud...");
    start_tm(gw->url_cfg_tm, GW_RETRY_MS);
}

// Checks the length, then hands the text to the cmmod thread through start_msg. A text that is too
// long gives OPRT_COM_ERROR and one that is too short OPRT_INVALID_PARM. The direct connection is
// ended only after both checks, so a bad token leaves it waiting for another.
int gw_user_token_bind(const char *token)
{
    if (!token)
        return OPRT_INVALID_PARM;
    size_t n = strlen(token);
    if (n > size_t(GW_TOKEN_TEXT_MAX))
        return OPRT_COM_ERROR;
    // Region, token and key sit at fixed places: a shorter text cannot fill them.
    if (n < size_t(GW_TOKEN_TEXT_MIN)) {
        PR_ERR("token len invalid %u", unsigned(n));
        return OPRT_INVALID_PARM;
    }
    gw_cntl_t *gw = get_gw_cntl();
    direct_connect_quit();
    int ret = cmmod_post_msg_copy(gw->start_msg, token, uint32_t(n));
    if (ret != OPRT_OK)
        PR_ERR("cmmod_post_msg error:%d", ret);
    return ret;
}

void __rev_bind_token_cb(const char *token) { gw_user_token_bind(token); }

int gw_wifi_user_cfg(const char *ssid, const char *passwd, const char *token)
{
    if (!token)
        return OPRT_INVALID_PARM;
    PR_NOTICE("gw_wifi_user_cfg called");
    return gw_user_token_bind(token);
}

// Posts the single type byte and returns before the reset is done; reset_msg reads the byte back
// on the cmmod thread. OPRT_OK means that the request was queued, not that the unit was reset.
int gw_unregister(const uint8_t *reset_type)
{
    if (!reset_type)
        return OPRT_INVALID_PARM;
    return cmmod_post_msg_copy(get_gw_cntl()->unreg_msg, reset_type, 1);
}

int gw_unactive(const uint8_t *reset_type)
{
    if (!reset_type)
        return OPRT_INVALID_PARM;
    return cmmod_post_msg_copy(get_gw_cntl()->unactive_msg, reset_type, 1);
}

int gw_get_upgrd_if(fw_ug_info_t *req)
{
    if (!req)
        return OPRT_INVALID_PARM;
    return cmmod_post_msg(get_gw_cntl()->ug_info_msg, req, 0);
}

int gw_upload_log(const char *req_id, uint32_t len)
{
    if (!req_id)
        return OPRT_INVALID_PARM;
    return cmmod_post_msg(get_gw_cntl()->log_up_msg, const_cast<char *>(req_id), len);
}

int set_gw_active(uint8_t stat)
{
    if (stat != GW_ACTIVATED)
        return OPRT_INVALID_PARM;
    gw_cntl_t *gw = get_gw_cntl();
    // Memory changes before the write, so after a failed write the unit counts as activated until
    // it restarts, while the application gets no status 1.
    gw->gw_wsm.stat = stat;
    int ret = wd_gw_wsm_write(&gw->gw_wsm);
    if (ret != OPRT_OK) {
        PR_ERR("wd_gw_wsm_write error:%d", ret);
        return ret;
    }
    if (gw->gw_cbs.on_status)
        gw->gw_cbs.on_status(1);
    return OPRT_OK;
}

// First step of the cloud sequence: waits for the network, fetches the URLs, then continues
// according to the work state with registration, activation or the online services. Both waits are
// bounded, and giving up sets EXT_REG_FAIL and leaves the timer stopped.
void __tmm_get_url_cfg_cb(TIMER_MSG_S *tm)
{
    gw_cntl_t *gw = get_gw_cntl();
    if (!network_up()) {
        PR_ERR("net work unavailable cnt %d\n", g_actv.nw_wait);
        // The test precedes the increment, so the timer is started again while the count is 0 to
        // GW_NW_WAIT_MAX. With a limit of 5 that makes 6 further waits, and the seventh tick
        // without a network gives up.
        if (g_actv.nw_wait > GW_NW_WAIT_MAX) {
            g_actv.nw_wait = 0;
            set_gw_ext_stat(EXT_REG_FAIL);
            return;
        }
        g_actv.nw_wait++;
        start_tm(gw->url_cfg_tm, GW_RETRY_MS);
        return;
    }
    g_actv.nw_wait = 0;
    if (!gw->gw_wsm.token[0])
        return;  // the next start message (a token) starts this timer again
    PR_NOTICE("get url cfg cb called");
    int ret = http_gw_get_cloud_url();
    if (ret != OPRT_OK) {
        // Here the increment comes first: with a limit of 5 the fifth failure gives up, after 4
        // retries.
        if (++g_actv.url_fail >= GW_URL_FAIL_MAX) {
            g_actv.url_fail = 0;
            set_gw_ext_stat(EXT_REG_FAIL);
            return;
        }
        start_tm(gw->url_cfg_tm, GW_RETRY_MS);
        return;
    }
    g_actv.url_fail = 0;
    if (gw->gw_wsm.stat == GW_UNREGISTERED)
        start_tm(gw->reg_tm, 0);
    else if (gw->gw_wsm.stat == GW_REGISTERED)
        start_tm(gw->actv_tm, 0);
    else
        post_msg(gw->actv_msg);
}

// Sends nothing to the cloud itself: it waits for the network, moves the state on and lets the
// activation timer make the request. The wait for the network has no limit here.
void __tmm_gw_register_cb(TIMER_MSG_S *tm)
{
    gw_cntl_t *gw = get_gw_cntl();
    if (!network_up()) {
        start_tm(gw->reg_tm, GW_RETRY_MS);
        return;
    }
    gw->gw_wsm.stat = GW_REGISTERED;  // memory only
    start_tm(gw->actv_tm, 0);
}

// Requests the activation, checks the reply whole, stores it and then starts the online services
// through actv_msg. The reply tree is deleted on each path that requested it. A malformed reply,
// or a store failure before the work state, ends the attempt without starting the timer again.
void __tmm_gw_actv_cb(TIMER_MSG_S *tm)
{
    gw_cntl_t *gw = get_gw_cntl();
    if (!network_up()) {
        start_tm(gw->actv_tm, GW_RETRY_MS);
        return;
    }
    cJSON *res = nullptr;
    int ret = http_gw_active_v41(&res);
    if (ret != OPRT_OK) {
        cJSON_Delete(res);
        activation_failed(ret);
        return;
    }
    g_actv.actv_fail = 0;
    actv_reply_t r;
    if (!res || !read_reply(res, gw->gw_if.abi, &r)) {
        // The reply names the keys: it is described, not printed.
        PR_ERR("data format error:%s", res ? "member missing or of a wrong size" : "no result");
        PR_ERR("__vq_httpc_err_proc error:%d", IOT_ERR_MEMBER);
        // read_reply did not run when there was no result, so r.schema holds no value that could
        // be freed.
        if (res)
            cJSON_free(r.schema);
        cJSON_Delete(res);
        return;
    }
    bool stored = store_activation(gw, r);
    cJSON_free(r.schema);
    cJSON_Delete(res);
    memset(&r, 0, sizeof(r));
    if (!stored)
        return;
    // The unit is activated in the cloud and in memory: the online services start even when
    // the store cannot keep the work state (logged by set_gw_active, which then tells the
    // application nothing).
    set_gw_active(GW_ACTIVATED);
    post_msg(gw->actv_msg);
}

// Brings up the online services in order: timer tasks, MQTT session, versions sync, time zone,
// delayed jobs. An error in the first three ends the handler, so the later ones do not start. A
// time zone that cannot be set is only logged.
void __gw_actived_cb(MSG_ENTRY_S *msg)
{
    free_msg_data(msg);
    gw_cntl_t *gw = get_gw_cntl();
    if (gw->gw_cbs.on_status)
        gw->gw_cbs.on_status(3);
    int ret = timer_task_init(GW_TIMER_TASK_SLOTS);
    if (ret != OPRT_OK) {
        PR_ERR("timer_task_init fails %d", ret);
        return;
    }
    // Gives 1 just when both versions match: pv "2.2" with lpv "3.2". Any other pair, such as
    // "2.2" with "3.1", gives 0.
    int time_check = strcmp(gw->gw_if.pv, "2.2") == 0 && strcmp(gw->gw_if.lpv, "3.2") == 0 ? 1 : 0;
    ret = mqc_app_init(time_check);
    if (ret != OPRT_OK) {
        PR_ERR("mqc_app_init error:%d %d", ret, time_check);
        return;
    }
    // The sync flag is set by refresh_versions when an activated unit starts with versions that
    // differ from the stored ones. Without it, ret keeps the OPRT_OK of the MQTT start.
    if (gw->gw_if.sync && (ret = cmmod_start_tm_msg(gw->ver_sync_tm, GW_RETRY_MS, 0)) != OPRT_OK) {
        PR_ERR("cmmod_start_tm_msg error:%d", ret);
        return;
    }
    ret = __get_time_zone(gw->gw_actv.time_z);
    if (ret != OPRT_OK)
        PR_ERR("uni_set_time_zone error:%d zone:%s", ret, gw->gw_actv.time_z);
    gw_load_sum_time_zone_tbl(gw->gw_actv.s_time_z);
    const struct {
        TIMER_MSG_S *tm;
        uint32_t ms;
    } later[] = {{gw->reset_log_tm, GW_RST_LOG_DELAY_MS},
                 {gw->silent_ug_tm, GW_SILENT_UG_DELAY_MS},
                 {gw->dyn_cfg_tm, GW_DYN_CFG_DELAY_MS}};
    // The first timer that fails ends the loop: if the second does not start, the first stays
    // armed and the third is not started.
    for (const auto &l : later)
        if (cmmod_start_tm_msg(l.tm, l.ms, 0) != OPRT_OK) {
            PR_ERR("tm_msg start TIMEID[%d] err", l.tm ? int(l.tm->timer_id) : -1);
            return;
        }
}

int __gw_reset(uint8_t type, uint8_t new_stat)
{
    gw_cntl_t *gw = get_gw_cntl();
    PR_NOTICE("gw reset called. tp:%d stat:%d", type, new_stat);
    if (gw->gw_cbs.on_status)
        gw->gw_cbs.on_status(0);
    // The cloud is told only about a reset that did not come from it, and only over a live
    // session. This has to precede the memset, which wipes the token and region that the cloud
    // actions read in place. A failure here does not stop the reset.
    if (mqc_get_conn_stat() == 1 && type == GW_RESET_OTHER) {
        int ret = gw_reset_by_gwid();
        if (ret != OPRT_OK)
            PR_ERR("gw_reset_by_gwid error:%d", ret);
    }
    memset(&gw->gw_wsm, 0, sizeof(gw->gw_wsm));
    gw->gw_wsm.stat = new_stat;
    int ret = wd_gw_wsm_write(&gw->gw_wsm);
    if (ret != OPRT_OK) {
        PR_ERR("wd_gw_wsm_write error:%d", ret);
        return ret;
    }
    PR_NOTICE("ipc db info reset");
    iot_gw_reset_cb();
    // Device records are deleted only when the unit becomes unregistered. With GW_REGISTERED they
    // stay in the store.
    if (new_stat == GW_UNREGISTERED)
        wd_dev_if_delete_all();
    return OPRT_OK;
}

void __gw_unregister_cb(MSG_ENTRY_S *msg) { reset_msg(msg, true); }

void __gw_unactive_cb(MSG_ENTRY_S *msg) { reset_msg(msg, false); }

// Tries again after GW_RST_LOG_RETRY_MS, with no limit, until one upload succeeds. Being offline
// counts as a failed try.
void __gw_rst_log__cb(TIMER_MSG_S *tm)
{
    gw_cntl_t *gw = get_gw_cntl();
    if (mqc_get_conn_stat() == 1) {
        int ret = http_put_rst_log();
        if (ret == OPRT_OK) {
            PR_NOTICE("http_put_rst_log finish");
            return;
        }
        PR_ERR("http_put_rst_log err:%d", ret);
    }
    if (cmmod_start_tm_msg(gw->reset_log_tm, GW_RST_LOG_RETRY_MS, 0) != OPRT_OK)
        PR_ERR("tm_msg start timerID[%d] err", gw->reset_log_tm ? int(gw->reset_log_tm->timer_id) : -1);
}

// The log file read whole; false (logged) when it is missing, unreadable or too large.
bool read_log_file(std::string &out)
{
    std::string path = board_path(LOG_FILE);
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        if (errno == ENOENT)
            PR_ERR("no log file exist");
        else
            PR_ERR("fail to open file:%s", LOG_FILE);
        return false;
    }
    bool ok = fseek(f, 0, SEEK_END) == 0;
    long size = ok ? ftell(f) : -1;
    // Size -1 stands for a failed seek or ftell. A file of exactly 8388608 bytes is still
    // accepted. An empty file passes too: nothing is read, the counts agree, and an empty log is
    // returned.
    if (size < 0 || size > long(LOG_UPLOAD_MAX)) {
        PR_ERR("fail to malloc %d for log", int(size));
        fclose(f);
        return false;
    }
    out.resize(size_t(size));
    // Reads the size measured above: lines appended meanwhile are left out, and a file that shrank
    // gives a short read and false.
    ok = fseek(f, 0, SEEK_SET) == 0 && fread(out.data(), 1, out.size(), f) == out.size();
    fclose(f);
    if (!ok)
        PR_ERR("fail to open file:%s", LOG_FILE);
    return ok;
}

void __gw_upload_log_cb(MSG_ENTRY_S *msg)
{
    if (!msg || !msg->pMsgData) {
        PR_ERR("Param is null.");
        return;
    }
    char req_id[LOG_REQ_ID_LEN + 1];
    // The precision bounds the read, so the id needs no terminator in the message. A length of 100
    // is cut to 63. The copy is made before the data is freed because the id is needed again for
    // the notice at the end.
    snprintf(req_id, sizeof(req_id), "%.*s", int(std::min<uint32_t>(msg->msgDataLen, LOG_REQ_ID_LEN)),
             static_cast<const char *>(msg->pMsgData));
    free_msg_data(msg);
    std::string log;
    if (!read_log_file(log))
        return;
    gw_cntl_t *gw = get_gw_cntl();
    if (!gw->gw_cbs.put_log_file) {
        PR_ERR("no storage client for the log upload");
        return;
    }
    UNI_TM_S tm{};
    uni_time_local_tm(&tm);
    char name[LOG_NAME_LEN];
    // The fields count years from 1900 and months from 0: 124, 2, 5, 7, 8, 9 give
    // "_20240305070809.log" after the id.
    snprintf(name, sizeof(name), "%s_%d%02d%02d%02d%02d%02d.log", gw->gw_if.id, tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    char bucket[LOG_STORE_TEXT_LEN] = {}, path[LOG_STORE_TEXT_LEN] = {};
    int ret = gw->gw_cbs.put_log_file(name, reinterpret_cast<const uint8_t *>(log.data()), uint32_t(log.size()), bucket,
                                      sizeof(bucket), path, sizeof(path));
    // The notice carries the bucket and path that the callback filled in, so nothing is announced
    // when the upload failed.
    if (ret != OPRT_OK)
        return;
    mqc_log_notify(req_id, bucket, path, name, "");
}
