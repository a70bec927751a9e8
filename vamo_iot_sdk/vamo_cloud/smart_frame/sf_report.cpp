// Data-point reports: values checked against the schema, unchanged ones filtered, each data
// point held to its flow-control window, published as protocol 4 with QoS 1; acknowledgements
// move pv_stat, and the DP sync re-sends what the cloud lacks after every (re)connection.
#include <mbedtls/base64.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmmod.h"
#include "mem_pool.h"
#include "sf_priv.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_time.h"
#include "vamo_iot_api.h"

namespace {

// Estimated bytes for one packed member, key and punctuation included; a text value adds its
// length on top.
constexpr int SF_PACK_NUM_COST = 10;
// Placeholder held in the record until sync_report_cb writes the real result.
constexpr int SF_NO_SYNC_RESULT = -1;

// Shared between a waiting __sf_dp_report_sync, which allocates and frees it, and sync_report_cb,
// which fills it in and wakes the waiter.
struct sync_rec_t {
    int result;
    SEM_HDL_T sem;
};

// The value check of one member against its data point; false drops it.
bool check_obj_value(const dp_cntl *dp, const cJSON *v)
{
    int id = dp->dp_desc.id;
    switch (dp->dp_desc.prop_tp) {
    case PROP_BOOL:
        if (!cJSON_IsBool(v)) {
            PR_ERR("bool check fail %d", id);
            return false;
        }
        return true;
    case PROP_VALUE: {
        const dp_prop_value_t &pv = dp->prop.prop_value;
        // Both limits are inclusive and are compared against the double, so a number too large for
        // an int is rejected before valueint is used to store it.
        if (!cJSON_IsNumber(v) || v->valuedouble < pv.min || v->valuedouble > pv.max) {
            PR_ERR("value check fail %d %d %d %d", id, cJSON_IsNumber(v) ? v->valueint : 0, pv.min, pv.max);
            return false;
        }
        return true;
    }
    case PROP_STR:
        // The length is counted in bytes without the terminator, so a text of exactly max_len
        // passes. The current text must exist because value_differs compares against it.
        if (!cJSON_IsString(v) || strlen(v->valuestring) > static_cast<size_t>(dp->prop.prop_str.max_len) ||
            !dp->prop.prop_str.value) {
            PR_ERR("str check fail %d %s %d", id, cJSON_IsString(v) ? v->valuestring : "", dp->prop.prop_str.max_len);
            return false;
        }
        return true;
    case PROP_ENUM:
        if (!cJSON_IsString(v)) {
            PR_ERR("enum check fail %d", id);
            return false;
        }
        // Enum members travel as names, so the match is by exact, case-sensitive text; store_value
        // later turns the name into its table index.
        for (int k = 0; k < dp->prop.prop_enum.cnt; k++)
            if (dp->prop.prop_enum.pp_enum[k] && strcmp(dp->prop.prop_enum.pp_enum[k], v->valuestring) == 0)
                return true;
        PR_ERR("enum check fail %s", v->valuestring);
        return false;
    case PROP_BITMAP: {
        // A number outside the word's two readings would be stored, and reported, as another.
        uint32_t word = 0;
        if (!sf_bitmap_word(v, &word)) {
            PR_ERR("bitmap check fail %d %d %d", id, cJSON_IsNumber(v) ? v->valueint : 0,
                   dp->prop.prop_bitmap.max_len);
            return false;
        }
        return true;
    }
    default:
        PR_ERR("dp_cntl->dp_desc.prop_tp %d", dp->dp_desc.prop_tp);
        return false;
    }
}

void verify_fails(const dp_cntl *dp, uint8_t filter_type)
{
    PR_ERR("DP ID:%d Verify Fails %d %d %d %d", dp->dp_desc.id, dp->dp_desc.mode, dp->dp_desc.type,
           dp->dp_desc.prop_tp, filter_type);
}

// Pairs the report kind with the data point's type: OBJ and STAT reports carry T_OBJ points, RAW
// reports carry T_RAW points. Other pairings are logged and dropped. Object values are then
// checked against the schema, while raw members have no value check here.
bool __check_dp_type(const dp_cntl *dp, const cJSON *v, uint8_t filter_type)
{
    switch (dp->dp_desc.type) {
    case T_OBJ:
        if (filter_type == SF_FILTER_RAW) {
            verify_fails(dp, filter_type);
            return false;
        }
        if (filter_type != SF_FILTER_OBJ && filter_type != SF_FILTER_STAT) {
            PR_ERR("obj filter type invalid %d", filter_type);
            return false;
        }
        return check_obj_value(dp, v);
    case T_RAW:
        if (filter_type == SF_FILTER_RAW)
            return true;
        if (filter_type == SF_FILTER_OBJ)
            verify_fails(dp, filter_type);
        else
            PR_ERR("raw filter invalid %d", filter_type);
        return false;
    default:
        if (filter_type == SF_FILTER_OBJ || filter_type == SF_FILTER_RAW)
            verify_fails(dp, filter_type);
        else if (dp->dp_desc.type == T_FILE)
            PR_ERR("file not support");
        else
            PR_ERR("dp_cntl->dp_desc.type %d", dp->dp_desc.type);
        return false;
    }
}

// Says whether a data point may still send in its current window. It reads the counters without
// changing them; __dev_obj_dp_set_pv_stat advances them when a report is acknowledged, so attempts
// that fail do not use up the limit.
bool __check_dp_flow_ctl(const dp_cntl *dp, uint32_t now)
{
    // With first_t 1000, period 60, lmt 3 and send 3, a report at 1059 is blocked and one at 1060
    // goes through. The subtraction is unsigned, so a clock that steps back gives a huge
    // difference and the window counts as over.
    bool in_window = now - dp->first_t < dp->period;
    bool blocked = in_window && dp->send >= dp->lmt;
    PR_DEBUG("%s DP ID:%d flow check:%d  curr_t:%u first_t:%u send:%d lmt:%d ", blocked ? "Flow Ctrl." : "Not Flow Ctrl.",
             dp->dp_desc.id, blocked ? 1 : 0, now, dp->first_t, dp->send, dp->lmt);
    return !blocked;
}

// The 32-bit word of a checked bitmap number.
uint32_t bitmap_word(const cJSON *v)
{
    uint32_t word = 0;
    sf_bitmap_word(v, &word);
    return word;
}

// Whether the new value differs from the current one (checked values only).
bool value_differs(const dp_cntl *dp, const cJSON *v)
{
    const dp_prop_t &p = dp->prop;
    switch (dp->dp_desc.prop_tp) {
    case PROP_BOOL:
        return (cJSON_IsTrue(v) ? 1 : 0) != p.bool_value;
    case PROP_VALUE:
        return v->valueint != p.prop_value.value;
    case PROP_STR:
        return strcmp(v->valuestring, p.prop_str.value) != 0;
    case PROP_ENUM:
        // An index outside the table counts as different, which lets the first valid name replace
        // it and keeps the strcmp from reading past the table.
        return p.prop_enum.value < 0 || p.prop_enum.value >= p.prop_enum.cnt ||
               strcmp(p.prop_enum.pp_enum[p.prop_enum.value], v->valuestring) != 0;
    case PROP_BITMAP:
        return bitmap_word(v) != p.prop_bitmap.value;
    default:
        return false;
    }
}

// Writes a value that check_obj_value has passed into the record. It must run under the device
// lock, since it replaces the string buffer that other readers of the record use.
void store_value(dp_cntl *dp, const cJSON *v)
{
    dp_prop_t &p = dp->prop;
    switch (dp->dp_desc.prop_tp) {
    case PROP_BOOL:
        p.bool_value = cJSON_IsTrue(v) ? 1 : 0;
        break;
    case PROP_VALUE:
        p.prop_value.value = v->valueint;
        break;
    case PROP_STR: {
        // Checked against maxlen; held at its own size. Without memory the old text stays.
        size_t n = strlen(v->valuestring);
        // The new block is filled before the old one is freed, so the record is never left without
        // a text.
        auto *text = static_cast<char *>(Malloc(static_cast<int>(n + 1)));
        if (!text) {
            PR_ERR("malloc error dp:%d", dp->dp_desc.id);
            break;
        }
        memcpy(text, v->valuestring, n + 1);
        Free(p.prop_str.value);
        p.prop_str.value = text;
        break;
    }
    case PROP_ENUM:
        for (int k = 0; k < p.prop_enum.cnt; k++)
            if (strcmp(p.prop_enum.pp_enum[k], v->valuestring) == 0)
                p.prop_enum.value = k;
        break;
    case PROP_BITMAP:
        p.prop_bitmap.value = bitmap_word(v);
        break;
    default:
        break;
    }
}

// Adds one checked member to the output, or drops it as unchanged. Under the device lock.
void __append_send_json(const dev_cntl *dev, dp_cntl *dp, const cJSON *m, cJSON *out, uint8_t filter_type,
                        int force_send)
{
    // A held point still has its value stored and its status moved to PV_STAT_SENDING, but it is
    // left out of the message.
    bool held = dev->has_passive && dp->dp_desc.passive == 1;
    if (held)
        PR_DEBUG("dp passive is true.");
    if (dp->dp_desc.type == T_RAW) {
        dp->pv_stat = PV_STAT_SENDING;
        // The member is duplicated because the input tree that owns it is deleted before the
        // output is printed. The raw value itself is not kept in the record.
        if (!held)
            cJSON_AddItemToObject(out, m->string, cJSON_Duplicate(m, 1));
        return;
    }
    if (dp->dp_desc.type != T_OBJ) {
        PR_ERR("file not support");
        return;
    }
    if (dp->dp_desc.prop_tp > PROP_BITMAP) {
        PR_ERR("dp_cntl->dp_desc.prop_tp %d", dp->dp_desc.prop_tp);
        return;
    }
    // Reasons to send even an unchanged value: a status below PV_STAT_SENDING, a direct trigger, a
    // forced send or a STAT report. Without one of them, an equal value is dropped and the status
    // stays as it is.
    bool need_update = dp->pv_stat < PV_STAT_SENDING || dp->dp_desc.trig_t == TRIG_DIRECT || force_send == 1 ||
                       filter_type == SF_FILTER_STAT;
    PR_DEBUG("dp %d check need_update:%d pv_stat:%d trig_t:%d filter_type:%d force_send:%d", dp->dp_desc.id,
             need_update ? 1 : 0, dp->pv_stat, dp->dp_desc.trig_t, filter_type, force_send);
    if (!value_differs(dp, m) && !need_update)
        return;
    store_value(dp, m);
    dp->pv_stat = PV_STAT_SENDING;
    // The message is built from the stored value rather than the input, so it agrees with the
    // record even when store_value had to keep the old text.
    if (!held)
        cJSON_AddItemToObject(out, m->string, sf_dp_cur_json(dp));
}

// Checks and filters the dps text under the device lock; the output text or nullptr with the
// error (0 when nothing needed sending).
char *build_output(dev_cntl *dev, uint8_t filter_type, const char *dps, int force_send, int *err)
{
    // Held from parsing to printing, so the check, the comparison and the store for a member see
    // the same record.
    UniLockGuard g(get_gw_cntl()->dev_mutex);
    cJSON *in = cJSON_Parse(dps);
    cJSON *out = in ? cJSON_CreateObject() : nullptr;
    if (!in || !out || !cJSON_IsObject(in)) {
        PR_ERR("Json Fails");
        PR_ERR("dp verify fails %d", OPRT_DP_JSON_FAIL);
        cJSON_Delete(in);
        cJSON_Delete(out);
        *err = OPRT_DP_JSON_FAIL;
        return nullptr;
    }
    // One timestamp serves all members, so they are judged against the same moment.
    uint32_t now = uni_time_now_secs();
    for (const cJSON *m = in->child; m; m = m->next) {
        int id = sf_dp_id_of(m->string);
        // The id is tested before the cast because -1 would otherwise turn into data point 255.
        dp_cntl *dp = id < 0 ? nullptr : sf_dp_find(dev, static_cast<uint8_t>(id));
        if (!dp) {
            PR_ERR("DP ID:%d Not Find", id);
            continue;
        }
        // M_WR points are not reported. A bad member is skipped on its own and the rest of the
        // text still goes through.
        if (dp->dp_desc.mode == M_WR) {
            verify_fails(dp, filter_type);
            continue;
        }
        // Both checks come before the store, so a member rejected by type, value or flow control
        // leaves the stored value and status untouched.
        if (!__check_dp_type(dp, m, filter_type) || !__check_dp_flow_ctl(dp, now))
            continue;
        __append_send_json(dev, dp, m, out, filter_type, force_send);
    }
    cJSON_Delete(in);
    *err = OPRT_OK;
    // An empty result is not an error: the caller gets nullptr together with OPRT_OK and has to
    // tell it from a failure by the error value.
    if (!out->child) {
        PR_DEBUG("Need NOT Send");
        cJSON_Delete(out);
        return nullptr;
    }
    char *text = sf_print_block(out);
    cJSON_Delete(out);
    if (!text) {
        PR_ERR("cJson print fails");
        *err = OPRT_COM_ERROR;
    }
    return text;
}

// Wraps and publishes the output; the publisher's answer.
int publish(dev_cntl *dev, int lan, const char *text, const char *time, uint32_t timeout_s, MQTT_ACK_CB cb, void *arg)
{
    char *full = nullptr;
    int ret = __sf_add_devid_time_to_dpstr(dev, text, time, &full);
    if (ret != OPRT_OK) {
        PR_ERR("add time && devid fails %d", ret);
        return ret;
    }
    RFC_DATA_S *msg = nullptr;
    ret = __sf_mk_rfc_msg_data(full, static_cast<uint32_t>(strlen(full)), &msg);
    Free(full);
    if (ret != OPRT_OK) {
        PR_ERR("md rfc fail %d", ret);
        return ret;
    }
    // Starting from "no client" means that a report with LAN sending off takes the same path below
    // as one that no LAN client took.
    int lan_ret = OPRT_LAN_NO_CLIENT;
    if (lan == 1) {
        PR_DEBUG("Enable Lan Send");
        lan_ret = lan_dp_sata_report(msg);
        if (lan_ret != OPRT_OK && lan_ret != OPRT_LAN_NO_CLIENT)
            PR_ERR("lan_dp_sata_report error:%d", lan_ret);
    }
    // The LAN side's reference is dropped here unless the LAN send succeeded, in which case it is
    // no longer the publisher's to release.
    if (lan_ret != OPRT_OK)
        dec_rfc_data(msg);
    // With no argument from the caller, the message itself becomes the callback argument;
    // __sf_obj_dp_report_async_cb depends on this to find the text it must mark. A caller's own
    // argument is passed through and no extra reference is taken.
    bool own_arg = arg == nullptr;
    if (own_arg) {
        // Taken before the send, because the callback may run and drop its reference before the
        // call returns.
        inc_rfc_data(msg);  // the callback's reference
        arg = msg;
    }
    ret = mqc_obj_dp_report_async(msg, timeout_s, cb, arg);
    // The client calls back exactly when it answers 0 (also when the callback came while the
    // send was held): on an error no callback comes, and the reference is dropped here.
    if (ret != OPRT_OK && own_arg)
        dec_rfc_data(msg);
    dec_rfc_data(msg);      // the publisher's reference
    if (ret != OPRT_OK)
        PR_ERR("mqtt async send fail %d", ret);
    return ret;
}

void sync_report_cb(int result, void *arg)
{
    auto *rec = static_cast<sync_rec_t *>(arg);
    rec->result = result;
    // The post must be the last use of the record: the waiter frees it as soon as it wakes.
    SemaphorePost(rec->sem);
}

// The members of a dps tree, or of the "dps" of a message text.
int set_pv_stat_text(const char *dev_id, const char *dps, uint8_t pv_stat, int flow_update)
{
    cJSON *js = cJSON_Parse(dps);
    if (!js) {
        PR_ERR("json parse fail %s", dps);
        return OPRT_CJSON_PARSE_ERR;
    }
    int ret = __dev_obj_dp_set_pv_stat(dev_id, js, pv_stat, flow_update);
    cJSON_Delete(js);
    return ret;
}

}  // namespace

// Common path for object, raw and stat reports: find a bound device, filter and store the values,
// then publish what is left. The callback comes only if this returns OPRT_OK with *need_send set
// to 1. OPRT_OK with 0 means that everything was filtered out, and a caller waiting for the
// callback would wait forever.
int __sf_dp_report_aysnc(const char *dev_id, int lan, uint8_t filter_type, const char *dps, const char *time,
                         int force_send, uint32_t timeout_s, MQTT_ACK_CB cb, void *arg, int *need_send)
{
    if (!dps) {
        PR_ERR("Invalid Param");
        return OPRT_INVALID_PARM;
    }
    dev_cntl *dev = dev_id ? get_dev_cntl(dev_id) : get_gw_dev_cntl();
    if (!dev) {
        PR_ERR("devID:%s Not Find", dev_id ? dev_id : "");
        return OPRT_DP_DEV_NOT_FOUND;
    }
    if (!dev->dev_if.bind) {
        PR_ERR("devID:%s Not Bind", dev->dev_if.id);
        return OPRT_DP_DEV_NOT_BIND;
    }
    if (need_send)
        *need_send = 0;
    int ret = OPRT_OK;
    char *text = build_output(dev, filter_type, dps, force_send, &ret);
    if (!text) {
        if (ret == OPRT_OK)
            PR_DEBUG("nothing to send");
        return ret;
    }
    // A raw value can carry a signed URL or a file key: its length only.
    if (filter_type == SF_FILTER_RAW)
        PR_DEBUG("Need Send raw, %u bytes", static_cast<unsigned>(strlen(text)));
    else
        PR_DEBUG("Need Send %s", text);
    // Set before the network check, so it can be 1 alongside an error; callers must look at the
    // return value too.
    if (need_send)
        *need_send = 1;
    // Checked after build_output on purpose of order: the new values are already in the record
    // when the network is down, so a later sync can pick them up.
    int nw = get_gw_nw_status();
    if (nw == GNS_WAN_INVALID) {
        PR_ERR("Net Invalid  %d", nw);
        ret = OPRT_DP_NW_INVALID;
    } else {
        ret = publish(dev, lan, text, time, timeout_s, cb, arg);
    }
    if (ret != OPRT_OK) {
        PR_NOTICE("Update Local DP Status");
        // The filtered text is used, so members that were dropped keep their status. Failed object
        // points become PV_STAT_FAIL and wait for the sync; other kinds are set to PV_STAT_CLOUD,
        // which __sf_pack_local_obj_data skips.
        if (filter_type == SF_FILTER_OBJ) {
            __sf_set_obj_dp_pv_stat_by_dc(dev->dev_if.id, text, PV_STAT_FAIL, 0);
            sf_start_dp_sync_timer();
        } else {
            __sf_set_obj_dp_pv_stat_by_dc(dev->dev_if.id, text, PV_STAT_CLOUD, 0);
        }
    }
    Free(text);
    return ret;
}

int sf_obj_dp_report_async(const char *dev_id, const char *dps, int force)
{
    // The null argument is required: it makes publish hand the message to the callback, which
    // reads it and releases it.
    return __sf_dp_report_aysnc(dev_id, 1, SF_FILTER_OBJ, dps, nullptr, force, SF_OBJ_REPORT_TIMEOUT_S,
                                __sf_obj_dp_report_async_cb, nullptr, nullptr);
}

// Turns the asynchronous report into a blocking one by waiting on a semaphore that the callback
// posts. It forces the send, so unchanged values go out as well. The calling thread must not be
// the one that delivers the callback, or the wait cannot end.
int __sf_dp_report_sync(const char *dev_id, uint8_t filter_type, const char *dps, const char *time,
                        uint32_t timeout_s, int retrans)
{
    auto *rec = static_cast<sync_rec_t *>(Malloc(sizeof(sync_rec_t)));
    if (!rec) {
        PR_ERR("Malloc Fails");
        return OPRT_MALLOC_FAILED;
    }
    rec->result = SF_NO_SYNC_RESULT;
    int ret = CreateAndInitSemaphore(&rec->sem, 0, 1);
    if (ret != OPRT_OK) {
        PR_ERR("create seme fails %d", ret);
        Free(rec);
        return ret;
    }
    int need_send = 0;
    ret = __sf_dp_report_aysnc(dev_id, 1, filter_type, dps, time, 1, timeout_s, sync_report_cb, rec, &need_send);
    // In both cases no callback will come, so the record can be released at once and there is
    // nothing to wait for.
    if (ret != OPRT_OK || !need_send) {
        PR_ERR("sync to report dp fail. %d", ret);
        SemaphoreRelease(rec->sem);
        Free(rec);
        return ret;
    }
    // A failed wait is retried, because leaving early would free the record while the callback
    // still has to write to it. There is no time limit here; timeout_s is passed to the client,
    // whose callback ends the wait.
    while (SemaphoreWait(rec->sem) == OPRT_WAIT_SEM_FAILED) {
    }
    ret = rec->result;
    SemaphoreRelease(rec->sem);
    Free(rec);
    PR_DEBUG("report finish %d", ret);
    // A failed object report is marked and the sync timer started. For the other kinds covered
    // below, retrans chooses between PV_STAT_FAIL and PV_STAT_INIT, and the sync pack skips the
    // latter. Success marks the points PV_STAT_CLOUD and counts towards flow control.
    if (filter_type == SF_FILTER_OBJ && ret != OPRT_OK) {
        __sf_set_obj_dp_pv_stat_by_dc(dev_id, dps, PV_STAT_FAIL, 0);
        sf_start_dp_sync_timer();
    } else if (filter_type <= SF_FILTER_STAT && ret != OPRT_OK) {
        __sf_set_obj_dp_pv_stat_by_dc(dev_id, dps, retrans == 1 ? PV_STAT_FAIL : PV_STAT_INIT, 0);
    } else if (filter_type <= SF_FILTER_STAT) {
        __sf_set_obj_dp_pv_stat_by_dc(dev_id, dps, PV_STAT_CLOUD, 1);
    }
    return ret;
}

// Wraps raw bytes as a one-member JSON object with a base64 text, such as {"5":"AQID"} for the
// bytes 1, 2, 3, and sends it through the blocking path. Base64 needs no JSON escaping, so the
// text is assembled directly.
int sf_raw_dp_report_sync_with_time(const char *dev_id, uint8_t dp_id, const uint8_t *data, uint32_t len,
                                    uint32_t timeout_s, int retrans, const char *time_str)
{
    // Base64 grows the data by a third, so limiting len to half of INT32_MAX keeps the buffer size
    // within the int that Malloc takes.
    if (!data || len > static_cast<uint32_t>(INT32_MAX) / 2)
        return OPRT_INVALID_PARM;
    // Every started group of 3 bytes becomes 4 characters, plus the terminator: 4 bytes need (4 +
    // 2) / 3 * 4 + 1 = 9.
    size_t b64_cap = (static_cast<size_t>(len) + 2) / 3 * 4 + 1;
    // The longest frame, {"255":" with the closing "}, takes 10 characters, so 16 extra bytes
    // cover it.
    size_t cap = b64_cap + 16;
    auto *text = static_cast<char *>(Malloc(static_cast<int>(cap)));
    if (!text) {
        PR_ERR("Malloc Fails %d", static_cast<int>(cap));
        return OPRT_MALLOC_FAILED;
    }
    int n = snprintf(text, cap, "{\"%d\":\"", dp_id);
    size_t olen = 0;
    mbedtls_base64_encode(reinterpret_cast<unsigned char *>(text + n), cap - static_cast<size_t>(n), &olen, data, len);
    // olen leaves out the terminator written by the encoder, so the closing characters overwrite
    // it and end the string anew.
    snprintf(text + n + olen, cap - static_cast<size_t>(n) - olen, "\"}");
    if (time_str)
        PR_DEBUG("Send Raw: %s retrans:%d", time_str, retrans);
    else
        PR_DEBUG("Send DP: %d", dp_id);
    int ret = __sf_dp_report_sync(dev_id, SF_FILTER_RAW, text, time_str, timeout_s, retrans);
    Free(text);
    return ret;
}

int sf_raw_dp_report_sync(const char *dev_id, uint8_t dp_id, const uint8_t *data, uint32_t len, uint32_t timeout_s,
                          int retrans)
{
    return sf_raw_dp_report_sync_with_time(dev_id, dp_id, data, len, timeout_s, retrans, nullptr);
}

int sf_stat_dp_report_sync(const char *dev_id, const char *dps, const char *time, uint32_t timeout_s, int retrans)
{
    PR_DEBUG("Send Stat:%s Time:%s retrans:%d", dps ? dps : "", time ? time : "", retrans);
    return __sf_dp_report_sync(dev_id, SF_FILTER_STAT, dps, time, timeout_s, retrans);
}

// Completion of an asynchronous object report. Success marks the message's points PV_STAT_CLOUD
// and counts them for flow control; failure marks them PV_STAT_FAIL and starts the sync timer,
// provided the marking worked.
void __sf_obj_dp_report_async_cb(int result, void *arg)
{
    auto *msg = static_cast<RFC_DATA_S *>(arg);
    PR_DEBUG("mqtt async dp cb %d", result);
    const char *text = msg ? static_cast<const sf_rfc_msg_t *>(msg->data)->data : nullptr;
    if (text && result == OPRT_OK) {
        __sf_set_obj_dp_pv_stat(text, PV_STAT_CLOUD, 1);
    } else if (text && __sf_set_obj_dp_pv_stat(text, PV_STAT_FAIL, 0) == OPRT_OK) {
        sf_start_dp_sync_timer();
    }
    // Released last because text points into the message.
    dec_rfc_data(msg);
}

// Sets the status of the listed data points and, if asked, counts a send for them. It takes the
// device lock itself. An unknown member ends the walk with an error, and the members before it
// keep their new status.
int __dev_obj_dp_set_pv_stat(const char *dev_id, const cJSON *dps, uint8_t pv_stat, int flow_update)
{
    if (!cJSON_IsObject(dps))
        return OPRT_INVALID_PARM;
    gw_cntl_t *gw = get_gw_cntl();
    UniLockGuard g(gw->dev_mutex);
    dev_cntl *dev = sf_dev_unlock(dev_id);
    if (!dev) {
        PR_ERR("devID:%s Not Find", dev_id ? dev_id : "");
        return OPRT_DP_DEV_NOT_FOUND;
    }
    uint32_t now = uni_time_now_secs();
    for (const cJSON *m = dps->child; m; m = m->next) {
        int id = sf_dp_id_of(m->string);
        dp_cntl *dp = id < 0 ? nullptr : sf_dp_find(dev, static_cast<uint8_t>(id));
        if (!dp) {
            PR_ERR("dp_cntl is null");
            return OPRT_COM_ERROR;
        }
        if (dp->dp_desc.mode == M_WR) {
            PR_DEBUG("DP ID %d Skip", id);
            continue;
        }
        dp->pv_stat = pv_stat;
        // The first acknowledged report moves a passive point from 2 to 1; from then on it is held
        // back from reports and sync packs while the device has has_passive set.
        if (pv_stat == PV_STAT_CLOUD && dev->has_passive && dp->dp_desc.passive == 2)
            dp->dp_desc.passive = 1;
        if (!flow_update)
            continue;
        // A window opens with the first counted report after the old one has run out, not at fixed
        // intervals. With first_t 1000 and period 60, a report at 1030 raises send, and one at
        // 1075 sets first_t to 1075 and send to 1.
        if (now - dp->first_t < dp->period) {
            dp->send++;
            PR_DEBUG("update flow check send cnt %d dpID:%d", dp->send, id);
        } else {
            dp->first_t = now;
            dp->send = 1;
            PR_DEBUG("new flow check timezone.curr_t:%u dpID:%d", now, id);
        }
    }
    return OPRT_OK;
}

// Takes a whole message text and finds the device from its "cid"; a message without one refers to
// the device itself.
int __sf_set_obj_dp_pv_stat(const char *msg_text, uint8_t pv_stat, int flow_update)
{
    if (!msg_text)
        return OPRT_INVALID_PARM;
    cJSON *js = cJSON_Parse(msg_text);
    if (!js) {
        PR_ERR("json parse fail %s", msg_text);
        return OPRT_CJSON_PARSE_ERR;
    }
    const cJSON *dps = cJSON_GetObjectItem(js, "dps");
    const cJSON *cid = cJSON_GetObjectItem(js, "cid");
    int ret = OPRT_COM_ERROR;
    if (!dps)
        PR_ERR("json fail %s", msg_text);
    else
        ret = __dev_obj_dp_set_pv_stat(cJSON_IsString(cid) ? cid->valuestring : nullptr, dps, pv_stat, flow_update);
    cJSON_Delete(js);
    return ret;
}

// Takes the bare members object, with the device named separately, where __sf_set_obj_dp_pv_stat
// expects the full message.
int __sf_set_obj_dp_pv_stat_by_dc(const char *dev_id, const char *dps, uint8_t pv_stat, int flow_update)
{
    if (!dps)
        return OPRT_INVALID_PARM;
    return set_pv_stat_text(dev_id, dps, pv_stat, flow_update);
}

// Packs stored object values that the cloud has not confirmed into one JSON text, which the caller
// frees with Free. On nullptr *all_packed may be left unwritten, so callers should preset it.
char *__sf_pack_local_obj_data(dev_cntl *dev, uint32_t max_len, int add_dev_id, int *all_packed, int reset_flow)
{
    if (!dev)
        return nullptr;
    char *text = nullptr;
    bool visited_all = true;
    {
        UniLockGuard g(get_gw_cntl()->dev_mutex);
        cJSON *obj = cJSON_CreateObject();
        if (!obj) {
            PR_ERR("cr json err");
            return nullptr;
        }
        PR_DEBUG("Pack local dp values reset_flow_ctl:%d", reset_flow);
        uint32_t est = 0;
        for (int i = 0; i < dev->dp_num; i++) {
            dp_cntl *dp = &dev->dp[i];
            const dp_desc_t &d = dp->dp_desc;
            bool held = dev->has_passive && d.passive == 1;
            // PV_STAT_INIT and PV_STAT_CLOUD points have nothing waiting to be sent again; what
            // remains includes failed reports and those still marked as sending.
            if (held || d.mode == M_WR || d.type != T_OBJ || d.stat != 0 || dp->pv_stat == PV_STAT_INIT ||
                dp->pv_stat == PV_STAT_CLOUD) {
                PR_DEBUG("Skip DP ID %d", d.id);
                continue;
            }
            // Clears the count so that __check_dp_flow_ctl does not block the resend for reports
            // made earlier in the same window.
            if (reset_flow == 1)
                dp->send = 0;
            cJSON *v = sf_dp_cur_json(dp);
            if (!v) {
                PR_ERR("unsupported dp type");
                continue;
            }
            // An id has at most three digits, so the key fits with its terminator.
            char key[8];
            snprintf(key, sizeof(key), "%u", d.id);
            cJSON_AddItemToObject(obj, key, v);
            est += SF_PACK_NUM_COST;
            if (cJSON_IsString(v))
                est += static_cast<uint32_t>(strlen(v->valuestring));
            // The length is an estimate, checked after the member is added: a number costs 10 and
            // a 5-character text 15. The pack can therefore pass max_len by its last member, but
            // one large value can never stall the sync with an empty pack.
            if (est >= max_len) {
                PR_DEBUG("reach MaxLen %d %d", static_cast<int>(est), static_cast<int>(max_len));
                // Stopping on the final data point leaves nothing behind, so it still counts as
                // complete.
                visited_all = i == dev->dp_num - 1;
                break;
            }
        }
        if (obj->child)
            text = sf_print_block(obj);
        else
            PR_DEBUG("Nothing To Pack");
        bool empty = !obj->child;
        cJSON_Delete(obj);
        if (empty)
            return nullptr;
        if (!text) {
            PR_ERR("Json Print fail");
            return nullptr;
        }
    }
    if (all_packed)
        *all_packed = visited_all ? 1 : 0;
    if (add_dev_id != 1)
        return text;
    char *full = nullptr;
    int ret = __sf_add_devid_time_to_dpstr(dev, text, nullptr, &full);
    Free(text);
    PR_DEBUG("addDevId:%d", add_dev_id);
    if (ret != OPRT_OK)
        return nullptr;
    PR_DEBUG("final pack:%s", full);
    return full;
}

// Arms the one-shot sync only while the connection status is 1. Otherwise that status is returned
// and nothing is scheduled.
int sf_start_dp_sync_timer(void)
{
    int st = mqc_get_conn_stat();
    if (st != 1)
        return st;
    TIMER_MSG_S *tm = sf_cntl()->sync_tm;
    return tm ? cmmod_start_tm_msg(tm, SF_DP_SYNC_DELAY_MS, 0) : OPRT_COM_ERROR;
}

// Timer handler that sends unconfirmed object values again, one report per device. It works from
// copied ids so that the device lock is not held while packing and publishing, both of which take
// it again.
void __tmm_dp_sync_cb(TIMER_MSG_S *)
{
    int nw = get_gw_nw_status();
    if (nw < GNS_CLOUD_ONLINE) {
        PR_NOTICE("NetWork Unavailable. schedule again, %d", nw);
        sf_start_dp_sync_timer();
        return;
    }
    // The ids are copied under the lock; each record is looked up again as it is synced.
    std::vector<std::string> ids;
    {
        gw_cntl_t *gw = get_gw_cntl();
        UniLockGuard g(gw->dev_mutex);
        for (dev_cntl *d = gw->dev_list; d; d = d->next)
            if (!d->deleted)
                ids.emplace_back(d->dev_if.id);
    }
    for (const std::string &id : ids) {
        dev_cntl *dev = get_dev_cntl(id.c_str());
        if (!dev)
            continue;
        PR_DEBUG("Start To Sync Dev:%s", id.c_str());
        // Preset to 1 because a pack with nothing to send returns without writing it, and that
        // must not schedule another run.
        int all = 1;
        char *text = __sf_pack_local_obj_data(dev, SF_DP_SYNC_MAX_LEN, 0, &all, 1);
        // The rest goes out in a later run: points acknowledged by then are PV_STAT_CLOUD and
        // skipped, which makes room for the ones after them.
        if (!all) {
            PR_NOTICE("DP Msg Too Long, schedule again");
            sf_start_dp_sync_timer();
        }
        if (!text) {
            PR_DEBUG("OUT IS NULL");
            continue;
        }
        // LAN sending is off here because the values are being resent for the cloud. Force is 0,
        // so an unchanged point still marked PV_STAT_SENDING, and without a direct trigger, is
        // filtered out instead of being sent twice.
        int ret = __sf_dp_report_aysnc(id.c_str(), 0, SF_FILTER_OBJ, text, nullptr, 0, SF_SYNC_REPORT_TIMEOUT_S,
                                       __sf_obj_dp_report_async_cb, nullptr, nullptr);
        // A missing connection is not rescheduled here, since the timer cannot be armed without
        // one; the sync after reconnecting covers it.
        if (ret != OPRT_OK && ret != OPRT_MQ_NOT_CONNECTED) {
            PR_ERR("__sf_dp_report_aysnc fail %d, schedule again", ret);
            sf_start_dp_sync_timer();
        } else {
            PR_DEBUG("sync result:%d", ret);
        }
        Free(text);
    }
    PR_DEBUG("Sync Finish");
}
