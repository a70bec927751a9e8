// Data-point commands and queries: the command queue in "cmmod", checking each command against
// the schema, handing typed and raw values to the application, answering unchanged values
// with the current ones, serial numbers and the shared report message.
#include <mbedtls/base64.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "cmmod.h"
#include "mem_pool.h"
#include "sf_priv.h"
#include "sys_timer.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_system.h"
#include "uni_time.h"

namespace {

constexpr int SF_CMD_NO_DEVICE = 255;
constexpr int SF_CMD_NO_MEMORY = 253;
constexpr uint32_t SF_FIRST_SERIAL_MASK = 0xFFFF;
// Room for the fixed JSON text, the terminator and a sub-device id, whose length is not added
// separately when the buffer is sized.
constexpr size_t SF_DPSTR_SLACK = 128;

sf_cntl_t g_sf = {nullptr, 0, GW_MSG_ID_NONE, nullptr, 0};
std::mutex g_init_lock;

// One object value of a command, read from the JSON under the device lock.
struct cmd_item_t {
    obj_dp_item_t item;
    bool unchanged;
};

// One raw value of a command: decoded before the application sees it.
struct raw_item_t {
    uint8_t dpid;
    const char *text;
};

void __sf_gw_dev_cmd_cb(MSG_ENTRY_S *msg);

// Reads one object value; false drops the data point from the command.
bool read_obj_value(const dp_cntl *dp, const cJSON *v, cmd_item_t *out)
{
    obj_dp_item_t &it = out->item;
    it.dpid = dp->dp_desc.id;
    it.type = dp->dp_desc.prop_tp;
    it.time_stamp = uni_time_now_secs();
    it.value.dp_value = 0;
    // A data point still in PV_STAT_INIT has no value to compare with, so a command for it is
    // never counted as unchanged.
    const bool known = dp->pv_stat != PV_STAT_INIT;
    switch (dp->dp_desc.prop_tp) {
    case PROP_BOOL:
        // Only a JSON true gives 1. A value that is no boolean reads as 0 but is not counted as
        // unchanged, even if the current value is 0.
        it.value.dp_bool = cJSON_IsTrue(v) ? 1 : 0;
        out->unchanged = known && cJSON_IsBool(v) && it.value.dp_bool == dp->prop.bool_value;
        return true;
    case PROP_VALUE:
    case PROP_BITMAP: {
        int32_t n = cJSON_IsNumber(v) ? v->valueint : cJSON_IsTrue(v) ? 1 : 0;
        it.value.dp_value = n;
        // A bitmap with bit 31 set may come unsigned, beyond what the signed reading holds.
        uint32_t word = 0;
        // cJSON caps valueint at the int limits: 2147483648 would read as 2147483647, which sets
        // bits 0 to 30 in place of bit 31. The word from sf_bitmap_word replaces that reading.
        if (dp->dp_desc.prop_tp == PROP_BITMAP && sf_bitmap_word(v, &word))
            it.value.dp_bitmap = word;
        out->unchanged = known && cJSON_IsNumber(v) &&
                         (dp->dp_desc.prop_tp == PROP_VALUE ? n == dp->prop.prop_value.value
                                                            : it.value.dp_bitmap == dp->prop.prop_bitmap.value);
        return true;
    }
    case PROP_STR:
        // A text data point without a text has nothing the application could apply.
        if (!cJSON_IsString(v)) {
            PR_ERR("dp str value invalid %d", dp->dp_desc.id);
            return false;
        }
        it.value.dp_str = v->valuestring;
        out->unchanged = known && dp->prop.prop_str.value && strcmp(v->valuestring, dp->prop.prop_str.value) == 0;
        return true;
    case PROP_ENUM: {
        // A name outside the table is not the table's first entry: the value is dropped.
        if (!cJSON_IsString(v)) {
            PR_ERR("dp enum value invalid %d", dp->dp_desc.id);
            return false;
        }
        int idx = -1;
        // Stops at the first match and passes over null table entries; with the names low, mid and
        // high, the text mid gives index 1.
        for (int k = 0; k < dp->prop.prop_enum.cnt && idx < 0; k++)
            if (dp->prop.prop_enum.pp_enum[k] && strcmp(dp->prop.prop_enum.pp_enum[k], v->valuestring) == 0)
                idx = k;
        if (idx < 0) {
            PR_ERR("dp enum value[%s] invalid", v->valuestring);
            return false;
        }
        it.value.dp_enum = static_cast<uint32_t>(idx);
        out->unchanged = known && idx == dp->prop.prop_enum.value;
        return true;
    }
    default:
        PR_ERR("dp_cntl->dp_desc.prop_tp %d", dp->dp_desc.prop_tp);
        return false;
    }
}

// Removes the members that name no data point of the device; counts the object ones. Marks
// woken passive data points. Under the device lock.
int validate_dps(dev_cntl *dev, cJSON *dps)
{
    int obj_cnt = 0;
    cJSON *m = dps->child;
    while (m) {
        // Taken before the member may be detached and deleted, since its links are gone
        // afterwards.
        cJSON *next = m->next;
        int id = sf_dp_id_of(m->string);
        dp_cntl *dp = id < 0 ? nullptr : sf_dp_find(dev, static_cast<uint8_t>(id));
        if (!dp) {
            PR_ERR("DP ID %d Invalid", id < 0 ? atoi(m->string ? m->string : "") : id);
            cJSON_Delete(cJSON_DetachItemViaPointer(dps, m));
        } else {
            // A command wakes a passive data point: 1 becomes 2, and __sf_response_query_obj_dp,
            // which holds back those at 1, can then report it.
            if (dev->has_passive && dp->dp_desc.passive == 1)
                dp->dp_desc.passive = 2;
            if (dp->dp_desc.type == T_OBJ)
                obj_cnt++;
        }
        m = next;
    }
    return obj_cnt;
}

// Decodes one raw value and hands it to the application in a buffer that is freed once the
// callback returns, so the application must copy what it wants to keep. A value that cannot be
// decoded is logged and dropped; the remaining raw values still go out.
void deliver_raw(uint8_t cmd_tp, uint8_t dtt, char *cid, const raw_item_t &r, void (*cb)(const raw_dp_cmd_t *))
{
    const char *text = r.text;
    size_t tlen = strlen(text);
    // Base64 turns 4 characters into at most 3 bytes, and the added 3 covers a last incomplete
    // group: 8 characters give room for 9 bytes, of which at most 6 are used.
    size_t cap = tlen / 4 * 3 + 3;
    if (cap >= static_cast<size_t>(INT32_MAX) - sizeof(raw_dp_cmd_t))
        return;
    auto *cmd = static_cast<raw_dp_cmd_t *>(Malloc(static_cast<int>(sizeof(raw_dp_cmd_t) + cap + 1)));
    if (!cmd) {
        PR_ERR("malloc error raw dp:%d", r.dpid);
        return;
    }
    size_t n = 0;
    int ret = mbedtls_base64_decode(cmd->data, cap, &n, reinterpret_cast<const unsigned char *>(text), tlen);
    if (ret != 0) {
        PR_ERR("raw dp %d base64 decode fails %d", r.dpid, ret);
        Free(cmd);
        return;
    }
    // The extra byte allocated beyond cap holds this terminator even when the decoder fills all of
    // cap; len does not count it.
    cmd->data[n] = 0;
    cmd->cmd_tp = cmd_tp;
    cmd->dtt_tp = dtt;
    cmd->cid = cid;
    cmd->dpid = r.dpid;
    cmd->len = static_cast<uint32_t>(n);
    if (cb)
        cb(cmd);
    Free(cmd);
}

uint8_t transfer_type(const cJSON *js)
{
    const cJSON *ct = cJSON_GetObjectItem(js, "ctype");
    if (!cJSON_IsNumber(ct))
        return 0;
    if (ct->valueint < 0 || ct->valueint > SF_DTT_MAX) {
        PR_ERR("dp transfer type error type is :%d", ct->valueint);
        return 0;
    }
    return static_cast<uint8_t>(ct->valueint);
}

void answer_unchanged(const dev_cntl *dev, const std::vector<uint8_t> &ids)
{
    int ret = __sf_response_query_obj_dp(dev, ids.data(), static_cast<uint32_t>(ids.size()));
    if (ret != OPRT_OK)
        PR_ERR("sf_obj_dp_qry_dpid error:%d  %d %d", ret, static_cast<int>(ids.size()), ids.empty() ? 0 : ids[0]);
}

// Works in two phases. Under the device lock it prunes the members, reads the values and compares
// them with the current ones; after releasing the lock it calls the application and answers the
// cloud. The callbacks therefore run without this lock, and __sf_response_query_obj_dp can take it
// itself.
void handle_cmd(uint8_t cmd_tp, cJSON *js)
{
    gw_cntl_t *gw = get_gw_cntl();
    const cJSON *target = cJSON_GetObjectItem(js, "devId");
    if (!target)
        target = cJSON_GetObjectItem(js, "cid");
    char *cid = nullptr;
    dev_cntl *dev = nullptr;
    // A missing or non-text target, or the gateway's own id in any letter case, means the gateway;
    // cid then stays null, and the application sees it that way.
    if (cJSON_IsString(target) && strcasecmp(target->valuestring, gw->gw_if.id) != 0) {
        cid = target->valuestring;
        dev = get_dev_cntl(cid);
    } else {
        dev = get_gw_dev_cntl();
    }
    if (!dev) {
        PR_ERR("can't find device");
        PR_ERR("__smt_frm_cmd_prep error:%d", SF_CMD_NO_DEVICE);
        return;
    }
    uint8_t dtt = transfer_type(js);
    cJSON *dps = cJSON_GetObjectItem(js, "dps");
    if (!cJSON_IsObject(dps))
        return;

    std::vector<cmd_item_t> items;
    std::vector<raw_item_t> raws;
    {
        UniLockGuard g(gw->dev_mutex);
        int obj_cnt = validate_dps(dev, dps);
        if (!dps->child)
            return;
        items.reserve(static_cast<size_t>(obj_cnt));
        for (const cJSON *m = dps->child; m; m = m->next) {
            // Cannot be null: validate_dps removed the members without a data point under this
            // same lock.
            dp_cntl *dp = sf_dp_find(dev, static_cast<uint8_t>(sf_dp_id_of(m->string)));
            if (dp->dp_desc.type == T_RAW && cJSON_IsString(m)) {
                raws.push_back({dp->dp_desc.id, m->valuestring});
                continue;
            }
            if (dp->dp_desc.type != T_OBJ)
                continue;
            cmd_item_t ci = {};
            if (read_obj_value(dp, m, &ci))
                items.push_back(ci);
        }
    }
    // The object command is made first: without memory for it the whole command is dropped.
    obj_dp_cmd_t *cmd = nullptr;
    if (!items.empty()) {
        size_t size = sizeof(obj_dp_cmd_t) + sizeof(obj_dp_item_t) * items.size();
        cmd = static_cast<obj_dp_cmd_t *>(Malloc(static_cast<int>(size)));
        if (!cmd) {
            PR_ERR("malloc error obj_dp_cnt:%d", static_cast<int>(items.size()));
            PR_ERR("__smt_frm_cmd_prep error:%d", SF_CMD_NO_MEMORY);
            return;
        }
    }
    for (const raw_item_t &r : raws)
        deliver_raw(cmd_tp, dtt, cid, r, gw->gw_cbs.on_raw_dp_cmd);
    if (!cmd)
        return;
    cmd->cmd_tp = cmd_tp;
    cmd->dtt_tp = dtt;
    cmd->cid = cid;
    cmd->dps_cnt = static_cast<uint32_t>(items.size());
    std::vector<uint8_t> unchanged;
    for (size_t i = 0; i < items.size(); i++) {
        cmd->dps[i] = items[i].item;
        if (items[i].unchanged)
            unchanged.push_back(items[i].item.dpid);
    }
    // Every value is the one the cloud already has: the cloud is told so, the application
    // still gets the command. Transfer type 3 delivers first.
    bool answer = unchanged.size() == items.size();
    if (answer && dtt != SF_DTT_MAX)
        answer_unchanged(dev, unchanged);
    if (gw->gw_cbs.on_obj_dp_cmd)
        gw->gw_cbs.on_obj_dp_cmd(cmd);
    if (answer && dtt == SF_DTT_MAX)
        answer_unchanged(dev, unchanged);
    Free(cmd);
}

// Runs when cmmod delivers a command that send_gw_dev_cmd posted. It copies the record out before
// freeing the message's data, and then owns the JSON tree. The tree is deleted only after
// handle_cmd returns, because text values, raw values and cid are pointers into it, not copies.
void __sf_gw_dev_cmd_cb(MSG_ENTRY_S *msg)
{
    sf_dp_cmd_msg_t m = {};
    bool ok = msg->pMsgData && msg->msgDataLen == sizeof(m);
    if (ok)
        memcpy(&m, msg->pMsgData, sizeof(m));
    Free(msg->pMsgData);
    if (!ok || !m.cmd_js)
        return;
    handle_cmd(static_cast<uint8_t>(m.cmd_tp), m.cmd_js);
    cJSON_Delete(m.cmd_js);
}

// Undoes the steps of smart_frame_init that succeeded, judged by the fields themselves, so it
// serves both failing steps that call it. When taking the message id failed, cmd_msg is still
// GW_MSG_ID_NONE and only the lock is destroyed.
void release_partial(sf_cntl_t *sf)
{
    if (sf->cmd_msg != GW_MSG_ID_NONE)
        cmmod_unreg_msgcb(sf->cmd_msg);
    sf->cmd_msg = GW_MSG_ID_NONE;
    if (sf->serial_lock)
        DestroyMutex(sf->serial_lock);
    sf->serial_lock = nullptr;
}

}  // namespace

sf_cntl_t *sf_cntl(void) { return &g_sf; }

// Brings up the timers, the message module, the serial lock, the command message and the sync
// timer in that order, and sets inited last. Once that is done, a repeated call returns OPRT_OK
// without effect; after a failure inited stays 0, so a later call starts over.
int smart_frame_init(void)
{
    std::lock_guard<std::mutex> g(g_init_lock);
    if (g_sf.inited) {
        PR_NOTICE("smart frame has been inited");
        return OPRT_OK;
    }
    int ret = system_timer_init();
    if (ret != OPRT_OK) {
        PR_ERR("system_timer_init fails %d", ret);
        return ret;
    }
    ret = cmmod_init();
    if (ret != OPRT_OK) {
        PR_ERR("cmmod_init fails %d", ret);
        return ret;
    }
    ret = CreateMutexAndInit(&g_sf.serial_lock);
    if (ret != OPRT_OK) {
        PR_ERR("CreateMutexAndInit fails %d", ret);
        g_sf.serial_lock = nullptr;
        return ret;
    }
    g_sf.serial = uni_random_u32() & SF_FIRST_SERIAL_MASK;
    PR_DEBUG("first serial number: %d", static_cast<int>(g_sf.serial));
    uint16_t id = GW_MSG_ID_NONE;
    ret = cmmod_take_free_msgid(__sf_gw_dev_cmd_cb, &id);
    if (ret != OPRT_OK) {
        PR_ERR("cmmod_get_free_msgid fails %d %d", ret, id);
        release_partial(&g_sf);
        return ret;
    }
    g_sf.cmd_msg = id;
    ret = cmmod_cr_tm_msg_hand(__tmm_dp_sync_cb, nullptr, &g_sf.sync_tm);
    if (ret != OPRT_OK) {
        PR_ERR("cmmod_cr_tm_msg_hand fails %d %d", ret, id);
        g_sf.sync_tm = nullptr;
        release_partial(&g_sf);
        return ret;
    }
    // The release store pairs with the acquire load in send_gw_dev_cmd: a thread that sees 1 there
    // also sees the finished cmd_msg.
    __atomic_store_n(&g_sf.inited, 1, __ATOMIC_RELEASE);
    return OPRT_OK;
}

// Posts a copy of the record, which holds just the pointer to the JSON tree. Once posted, the tree
// belongs to __sf_gw_dev_cmd_cb, which deletes it; on an error return nothing here has freed it.
int send_gw_dev_cmd(const sf_dp_cmd_msg_t *msg)
{
    if (!msg || !msg->cmd_js)
        return OPRT_INVALID_PARM;
    if (!__atomic_load_n(&g_sf.inited, __ATOMIC_ACQUIRE))
        return OPRT_COM_ERROR;
    return cmmod_post_msg_copy(g_sf.cmd_msg, msg, sizeof(*msg));
}

// Returns the number before the increment: from 41 this caller gets 41 and the next one 42. The
// lock exists only after smart_frame_init has created it.
uint32_t sf_get_serial_no(void)
{
    UniLockGuard g(g_sf.serial_lock);
    return g_sf.serial++;
}

void sf_skip_serial_no(void)
{
    UniLockGuard g(g_sf.serial_lock);
    g_sf.serial++;
}

int __sf_mk_rfc_msg_data(const char *text, uint32_t len, RFC_DATA_S **out)
{
    if (!text || !out)
        return OPRT_INVALID_PARM;
    if (len > static_cast<uint32_t>(INT32_MAX) - sizeof(sf_rfc_msg_t) - 1)
        return OPRT_INVALID_PARM;
    int size = static_cast<int>(sizeof(sf_rfc_msg_t) + len + 1);
    auto *m = static_cast<sf_rfc_msg_t *>(Malloc(size));
    if (!m) {
        PR_ERR("malloc fails :%d", size);
        return OPRT_MALLOC_FAILED;
    }
    m->sn = sf_get_serial_no();
    m->len = len;
    memcpy(m->data, text, len);
    m->data[len] = '\0';
    // One reference for the local-network sender, one for the MQTT publisher.
    RFC_DATA_S *r = cr_rfc_data(m, size, 0, 2);
    if (!r) {
        PR_ERR("cr_rfc_data fails :%d", size);
        Free(m);
        return OPRT_MALLOC_FAILED;
    }
    *out = r;
    return OPRT_OK;
}

// Wraps the data points into one object: {"1":true} for sub-device ab12 with time 100 becomes
// {"dps":{"1":true},"cid":"ab12","t":100}. The cid member is left out when sf_is_sub_dev says no,
// and t when time is null. Both dps and time go in unquoted, so they must already be valid JSON.
// The caller frees the result.
int __sf_add_devid_time_to_dpstr(const dev_cntl *dev, const char *dps, const char *time, char **out)
{
    if (!dev || !dps || !out)
        return OPRT_INVALID_PARM;
    size_t cap = strlen(dps) + (time ? strlen(time) : 0) + SF_DPSTR_SLACK;
    if (cap > static_cast<size_t>(INT32_MAX))
        return OPRT_INVALID_PARM;
    auto *buf = static_cast<char *>(Malloc(static_cast<int>(cap)));
    if (!buf)
        return OPRT_MALLOC_FAILED;
    int n = snprintf(buf, cap, "{\"dps\":%s", dps);
    if (n > 0 && sf_is_sub_dev(dev->dev_if.id))
        n += snprintf(buf + n, cap - static_cast<size_t>(n), ",\"cid\":\"%s\"", dev->dev_if.id);
    if (n > 0 && static_cast<size_t>(n) < cap && time)
        n += snprintf(buf + n, cap - static_cast<size_t>(n), ",\"t\":%s", time);
    if (n > 0 && static_cast<size_t>(n) < cap)
        n += snprintf(buf + n, cap - static_cast<size_t>(n), "}");
    // snprintf returns the length it wanted, so n at or above cap means the text was cut. The
    // steps above then add nothing more, and the partial text is dropped here instead of being
    // returned.
    if (n <= 0 || static_cast<size_t>(n) >= cap) {
        Free(buf);
        return OPRT_COM_ERROR;
    }
    *out = buf;
    return OPRT_OK;
}

// Builds the report from the current values and offers it to the local network and to MQTT. An id
// that is unknown or has nothing to report is logged and skipped while the others still go out.
// The local sender's result does not reach the caller.
int __sf_response_query_obj_dp(const dev_cntl *dev, const uint8_t *dpids, uint32_t cnt)
{
    if (!dev || (!dpids && cnt))
        return OPRT_INVALID_PARM;
    cJSON *obj = cJSON_CreateObject();
    if (!obj)
        return OPRT_MALLOC_FAILED;
    char *text = nullptr;
    {
        UniLockGuard g(get_gw_cntl()->dev_mutex);
        auto *d = const_cast<dev_cntl *>(dev);
        for (uint32_t i = 0; i < cnt; i++) {
            dp_cntl *dp = sf_dp_find(d, dpids[i]);
            if (!dp) {
                PR_ERR("dp id Invalid %d", dpids[i]);
                continue;
            }
            bool held = dev->has_passive && dp->dp_desc.passive == 1;
            cJSON *v = nullptr;
            if (dp->dp_desc.mode != M_WR && dp->dp_desc.type == T_OBJ && dp->pv_stat != PV_STAT_INIT && !held)
                v = sf_dp_cur_json(dp);
            if (!v) {
                PR_NOTICE("dp id %d Skip", dpids[i]);
                continue;
            }
            char key[8];
            snprintf(key, sizeof(key), "%u", dpids[i]);
            cJSON_AddItemToObject(obj, key, v);
        }
        text = sf_print_block(obj);
    }
    cJSON_Delete(obj);
    if (!text) {
        PR_ERR("json print fails");
        return OPRT_MALLOC_FAILED;
    }
    char *full = nullptr;
    int ret = __sf_add_devid_time_to_dpstr(dev, text, nullptr, &full);
    Free(text);
    if (ret != OPRT_OK)
        return ret;
    RFC_DATA_S *msg = nullptr;
    ret = __sf_mk_rfc_msg_data(full, static_cast<uint32_t>(strlen(full)), &msg);
    Free(full);
    if (ret != OPRT_OK)
        return ret;
    // The message starts with two references. When the local sender refuses it, as the one in
    // lan_dp_none.cpp does, its reference has to be dropped here; the other is dropped below
    // whatever mqc_obj_dp_query returns.
    if (lan_dp_sata_report(msg) != OPRT_OK)
        dec_rfc_data(msg);
    ret = mqc_obj_dp_query(msg);
    if (ret != OPRT_OK)
        PR_ERR("mqc_obj_dp_query error:%d", ret);
    dec_rfc_data(msg);
    return ret;
}

// Passes a query on to the application instead of answering it. With a device list the callback
// runs once for each text element; without one it runs once for the gateway. An empty device list
// gives no call and OPRT_OK.
int sf_respone_obj_dp_query(const cJSON *cid_arr, const cJSON *dpid_arr)
{
    if (!dpid_arr) {
        PR_ERR("pDpIdArr is NULL");
        return OPRT_INVALID_PARM;
    }
    int n = cJSON_GetArraySize(dpid_arr);
    auto *q = static_cast<dp_query_t *>(Malloc(static_cast<int>(sizeof(dp_query_t)) + n));
    if (!q) {
        PR_ERR("Malloc err");
        return OPRT_COM_ERROR;
    }
    // Every element is passed on as the byte of its integer value; the application reports what
    // it has of those ids.
    q->cnt = 0;
    for (const cJSON *e = dpid_arr->child; e && q->cnt < static_cast<uint32_t>(n); e = e->next)
        q->dpid[q->cnt++] = static_cast<uint8_t>(e->valueint);
    void (*cb)(const dp_query_t *) = get_gw_cntl()->gw_cbs.on_dp_query;
    int ret = OPRT_OK;
    if (cid_arr) {
        for (const cJSON *e = cid_arr->child; e; e = e->next) {
            // The query record always names a device: an element with no text is no device id.
            if (!cJSON_IsString(e))
                continue;
            // The one record is reused for each device with only cid changed, and freed at the
            // end, so the application must not keep the pointer.
            q->cid = e->valuestring;
            PR_DEBUG("query cid:%s", q->cid);
            if (cb)
                cb(q);
        }
    } else {
        dev_cntl *dev = get_gw_dev_cntl();
        if (!dev) {
            PR_ERR("get_gw_dev_cntl err");
            ret = OPRT_COM_ERROR;
        } else {
            q->cid = dev->dev_if.id;
            if (cb)
                cb(q);
        }
    }
    Free(q);
    return ret;
}
