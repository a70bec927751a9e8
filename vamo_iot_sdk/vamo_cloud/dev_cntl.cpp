// The device table: binding a device with the data points of its schema, binding without
// them, lookups, and the deferred deletion of unbound records.
#include "dev_cntl.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "cmmod.h"
#include "hash_map.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_time.h"

namespace {

// Keeps each bound device as one record that is found by id through a hash map and also linked
// into a list that owns its memory. Binding cuts the schema text into objects, parses each into a
// data point, and only then puts the record into the map and the list. Unbinding marks the record
// deleted and takes it out of the map at once, while a timer later unlinks and frees it from the
// list. The map, the list and the device count are changed under dev_mutex; functions ending in
// _unlock expect the caller to hold it already.
struct obj_span {
    // Both offsets are inclusive, so an object from 1 to 10 is 10 characters long.
    uint32_t start;
    uint32_t end;  // the closing brace
};

// The data points sit in the same allocation as the record, so a single Malloc and a single Free
// cover both. Texts and enum tables are separate blocks.
size_t record_size(uint32_t dp_num) { return sizeof(dev_cntl) + sizeof(dp_cntl) * dp_num; }

// Splits the schema array into its top-level objects by brace depth (braces inside strings
// count too, as the cloud never puts them there).
int scan_objects(const char *schema, obj_span *spans, int *num)
{
    // For [{"a":{"b":1}}] the depth runs 1, 2, 1, 0, which gives a single span from the outer
    // opening brace to the outer closing one. An object is counted when it closes, so an unclosed
    // last one is left out.
    int depth = 0;
    int n = 0;
    for (uint32_t i = 0; schema[i]; i++) {
        if (schema[i] == '{') {
            if (depth == 0) {
                // An object beyond the table's room is counted but not stored, which keeps the
                // writes within the DEV_DP_SCAN_MAX spans the caller must supply.
                if (n >= DEV_DP_SCAN_MAX) {
                    n++;
                    break;
                }
                spans[n].start = i;
            }
            depth++;
        } else if (schema[i] == '}' && depth > 0) {
            depth--;
            if (depth == 0)
                spans[n++].end = i;
        }
    }
    if (n == 0 || n > DEV_DP_MAX) {
        PR_ERR("dp num parse invalid %d", n);
        return OPRT_DP_NUM_INVALID;
    }
    *num = n;
    return OPRT_OK;
}

// prop_tp tells which member of prop is in use, and only strings and enums own memory. It also
// runs on half-parsed records, where a text or enum entry may still be null, so it relies on the
// record having been zeroed before parsing and on Free accepting null.
void free_dp_values(dev_cntl *dev)
{
    for (int i = 0; i < dev->dp_num; i++) {
        dp_cntl *dp = &dev->dp[i];
        if (dp->dp_desc.type != T_OBJ)
            continue;
        if (dp->dp_desc.prop_tp == PROP_STR) {
            Free(dp->prop.prop_str.value);
            dp->prop.prop_str.value = nullptr;
        } else if (dp->dp_desc.prop_tp == PROP_ENUM && dp->prop.prop_enum.pp_enum) {
            for (int k = 0; k < dp->prop.prop_enum.cnt; k++)
                Free(dp->prop.prop_enum.pp_enum[k]);
            Free(dp->prop.prop_enum.pp_enum);
            dp->prop.prop_enum.pp_enum = nullptr;
        }
    }
}

const char *item_text(const cJSON *obj, const char *key)
{
    const cJSON *v = cJSON_GetObjectItem(obj, key);
    return cJSON_IsString(v) ? v->valuestring : nullptr;
}

// Sets prop_tp before checking the rest of the property, and leaves anything already allocated on
// the entry when it fails. It frees nothing itself: __gw_lc_bind_device drops the whole record
// through free_record.
int parse_property(const cJSON *obj, dp_cntl *dp)
{
    const cJSON *prop = cJSON_GetObjectItem(obj, "property");
    const char *ptype = prop ? item_text(prop, "type") : nullptr;
    if (!prop) {
        PR_ERR("get property null");
        return OPRT_CJSON_GET_ERR;
    }
    if (!ptype) {
        PR_ERR("get type null");
        return OPRT_CJSON_GET_ERR;
    }
    if (strcmp(ptype, "bool") == 0) {
        dp->dp_desc.prop_tp = PROP_BOOL;
        return OPRT_OK;
    }
    if (strcmp(ptype, "value") == 0) {
        dp->dp_desc.prop_tp = PROP_VALUE;
        const cJSON *max = cJSON_GetObjectItem(prop, "max");
        const cJSON *min = cJSON_GetObjectItem(prop, "min");
        if (!cJSON_IsNumber(max) || !cJSON_IsNumber(min)) {
            PR_ERR("get property null");
            return OPRT_CJSON_GET_ERR;
        }
        // The scale is optional and counts as 0 when absent or not a number, unlike max and min,
        // which are required.
        const cJSON *scale = cJSON_GetObjectItem(prop, "scale");
        dp->prop.prop_value.max = max->valueint;
        dp->prop.prop_value.min = min->valueint;
        dp->prop.prop_value.scale = cJSON_IsNumber(scale) ? static_cast<int16_t>(scale->valueint) : 0;
        return OPRT_OK;
    }
    if (strcmp(ptype, "string") == 0 || strcmp(ptype, "bitmap") == 0) {
        bool is_str = ptype[0] == 's';
        dp->dp_desc.prop_tp = is_str ? PROP_STR : PROP_BITMAP;
        const cJSON *ml = cJSON_GetObjectItem(prop, "maxlen");
        if (!cJSON_IsNumber(ml) || (is_str && ml->valueint < 0)) {
            PR_ERR("get maxlen null");
            return OPRT_CJSON_GET_ERR;
        }
        if (!is_str) {
            dp->prop.prop_bitmap.max_len = ml->valueint;
            return OPRT_OK;
        }
        // The declared length only bounds the text: the text is held at its own size when it
        // comes (a schema's word is not memory the unit can give). A length that does not
        // count in 32 bits with its terminator is refused.
        if (ml->valuedouble > DEV_DP_STR_MAXLEN_MAX) {
            // The test reads valuedouble because cJSON clamps valueint to the int range: a
            // declared 5000000000 would show there as 2147483647.
            PR_ERR("dp %d maxlen %.0f beyond %d", dp->dp_desc.id, ml->valuedouble, DEV_DP_STR_MAXLEN_MAX);
            return OPRT_DP_MAXLEN_INVALID;
        }
        dp->prop.prop_str.max_len = ml->valueint;
        // One byte holds an empty text, so value is a valid string before the first report
        // arrives.
        dp->prop.prop_str.value = static_cast<char *>(Malloc(1));
        if (!dp->prop.prop_str.value) {
            PR_ERR("malloc error");
            return OPRT_MALLOC_FAILED;
        }
        dp->prop.prop_str.value[0] = '\0';
        return OPRT_OK;
    }
    if (strcmp(ptype, "enum") == 0) {
        dp->dp_desc.prop_tp = PROP_ENUM;
        const cJSON *range = cJSON_GetObjectItem(prop, "range");
        if (!cJSON_IsArray(range)) {
            PR_ERR("get range null");
            return OPRT_CJSON_GET_ERR;
        }
        int cnt = cJSON_GetArraySize(range);
        if (cnt <= 0) {
            PR_ERR("get array size error");
            return OPRT_CJSON_GET_ERR;
        }
        auto **table = static_cast<char **>(Malloc(static_cast<int>(sizeof(char *)) * cnt));
        if (!table) {
            PR_ERR("malloc error");
            return OPRT_MALLOC_FAILED;
        }
        // Entries not reached yet must be null. With a range of ["a", 5] the first text is copied
        // and the second entry is refused, and the cleanup then walks both slots.
        memset(table, 0, sizeof(char *) * static_cast<size_t>(cnt));
        // The table is hung on the entry at once, so a failure below frees what was made.
        dp->prop.prop_enum.pp_enum = table;
        dp->prop.prop_enum.cnt = cnt;
        for (int k = 0; k < cnt; k++) {
            const cJSON *it = cJSON_GetArrayItem(range, k);
            if (!cJSON_IsString(it)) {
                PR_ERR("get array null");
                return OPRT_CJSON_GET_ERR;
            }
            size_t n = strlen(it->valuestring);
            table[k] = static_cast<char *>(Malloc(static_cast<int>(n + 1)));
            if (!table[k]) {
                PR_ERR("malloc error");
                return OPRT_MALLOC_FAILED;
            }
            memcpy(table[k], it->valuestring, n + 1);
        }
        return OPRT_OK;
    }
    return OPRT_DP_PROP_TYPE;
}

// Fills one zeroed entry from the text of one object. passive is shared by all the objects of a
// schema: it is set here and never cleared, so one passive data point marks the whole device.
int parse_dp(const char *text, dp_cntl *dp, bool *passive)
{
    dp->period = DP_FLOW_PERIOD_S;
    dp->lmt = DP_FLOW_LIMIT;
    cJSON *obj = cJSON_Parse(text);
    if (!obj) {
        PR_ERR("cjson is NULL %s", text);
        return OPRT_CJSON_PARSE_ERR;
    }
    int ret = OPRT_OK;
    const cJSON *id = cJSON_GetObjectItem(obj, "id");
    const char *mode = item_text(obj, "mode");
    if (!cJSON_IsNumber(id) && !cJSON_IsString(id)) {
        PR_ERR("get id null");
        ret = OPRT_CJSON_GET_ERR;
    } else if (!mode) {
        PR_ERR("get mode null");
        ret = OPRT_CJSON_GET_ERR;
    }
    if (ret == OPRT_OK) {
        // The id may come as a number or as decimal text, so 101 and "101" give the same data
        // point.
        long n = cJSON_IsString(id) ? strtol(id->valuestring, nullptr, 10) : id->valueint;
        dp->dp_desc.id = static_cast<uint8_t>(n);
        // Any mode other than "rw" or "ro" is taken as M_WR rather than refused.
        dp->dp_desc.mode = strcmp(mode, "rw") == 0 ? M_RW : strcmp(mode, "ro") == 0 ? M_RO : M_WR;
        // The key's presence alone counts, even if its value is false.
        if (cJSON_GetObjectItem(obj, "passive"))
            *passive = true;
        dp->dp_desc.passive = 0;
        // A key present with a value that is not a text counts as "any other" kind.
        const cJSON *trig = cJSON_GetObjectItem(obj, "trigger");
        const char *trig_text = cJSON_IsString(trig) ? trig->valuestring : "";
        dp->dp_desc.trig_t = (!trig || strcmp(trig_text, "pulse") == 0) ? TRIG_PULSE : TRIG_DIRECT;
        const cJSON *stat = cJSON_GetObjectItem(obj, "stat");
        const char *stat_text = cJSON_IsString(stat) ? stat->valuestring : "";
        // An absent key gives 0, "total" gives 2 and any other value gives 1.
        dp->dp_desc.stat = !stat ? 0 : strcmp(stat_text, "total") == 0 ? 2 : 1;
        const cJSON *type = cJSON_GetObjectItem(obj, "type");
        const char *type_text = cJSON_IsString(type) ? type->valuestring : "";
        dp->dp_desc.type = (!type || strcmp(type_text, "obj") == 0) ? T_OBJ
                           : strcmp(type_text, "raw") == 0          ? T_RAW
                                                                    : T_FILE;
        // Only the T_OBJ kind has a property to parse; raw and file data points are complete at
        // this stage.
        if (dp->dp_desc.type == T_OBJ)
            ret = parse_property(obj, dp);
    }
    // mode, trig_text and the other texts point into this tree, so it is deleted only after their
    // last use. The errors above set ret instead of returning so that they also come through here.
    cJSON_Delete(obj);
    return ret;
}

void free_record(dev_cntl *dev)
{
    if (!dev)
        return;
    if (dev->attach || dev->dp_num)
        free_dp_values(dev);
    Free(dev);
}

// Needs dev_mutex. dev_num counts bound records only: unbinding lowers it at once, so the list can
// be longer than the count until the timer has run.
void push_record(gw_cntl_t *gw, dev_cntl *dev)
{
    dev->next = gw->dev_list;
    gw->dev_list = dev;
    gw->dev_num++;
}

uint32_t uptime_secs()
{
    uint32_t s = 0;
    uni_get_system_time(&s, nullptr);
    return s;
}

// The timer is created at the first unbind and then kept for reuse. It runs once per start, and
// one run frees all the records marked by then, so several unbinds can share it.
void __dev_delete_timer_start(gw_cntl_t *gw, uint32_t ms)
{
    if (!gw->dev_del_tm && cmmod_cr_tm_msg_hand(__tmm_dev_delete, nullptr, &gw->dev_del_tm) != OPRT_OK) {
        gw->dev_del_tm = nullptr;
        return;  // no cmmod yet: the record waits for the next start
    }
    cmmod_start_tm_msg(gw->dev_del_tm, ms, 0);
}

}  // namespace

// Binds with data points. A device already attached is left as it is and reported as success; one
// bound without data points is replaced by a new record, since the number of entries is fixed when
// the record is allocated. The schema is only read, so the caller keeps ownership of it.
int __gw_lc_bind_device(const dev_if_t *di, const char *schema)
{
    gw_cntl_t *gw = get_gw_cntl();
    if (!di || !schema) {
        PR_ERR("Invalid Param");
        return OPRT_INVALID_PARM;
    }
    UniLockGuard g(gw->dev_mutex);
    dev_cntl *old = __get_dev_cntl_unlock(di->id);
    if (old && old->attach) {
        PR_NOTICE("dev %s already bind and attach.Skip", di->id);
        return OPRT_OK;
    }
    PR_DEBUG("dev %s bind schema %s", di->id, schema);
    auto *spans = static_cast<obj_span *>(Malloc(static_cast<int>(sizeof(obj_span) * DEV_DP_SCAN_MAX)));
    if (!spans) {
        PR_ERR("Invalid Param");
        return OPRT_MALLOC_FAILED;
    }
    int num = 0;
    int ret = scan_objects(schema, spans, &num);
    if (ret != OPRT_OK) {
        Free(spans);
        return ret;
    }
    auto *dev = static_cast<dev_cntl *>(Malloc(static_cast<int>(record_size(static_cast<uint32_t>(num)))));
    if (!dev) {
        PR_ERR("malloc fail dpnum %d", num);
        Free(spans);
        return OPRT_MALLOC_FAILED;
    }
    memset(dev, 0, record_size(static_cast<uint32_t>(num)));
    dev->dev_if = *di;
    // The old record is unattached here, so attach is copied as 0 and set to 1 further down. The
    // runtime counters carry over, except the bind time, which is written anew.
    if (old) {
        dev->attach = old->attach;
        dev->has_passive = old->has_passive;
        memcpy(dev->runtime, old->runtime, sizeof(dev->runtime));
    }
    // Set before parsing, so that free_record visits the entries if one of them fails; those not
    // yet parsed are still zero.
    dev->dp_num = static_cast<uint8_t>(num);
    auto *work = static_cast<char *>(Malloc(DEV_DP_WORK_BUF));
    if (!work) {
        PR_ERR("malloc fail");
        Free(spans);
        Free(dev);
        return OPRT_COM_ERROR;
    }
    bool passive = false;
    for (int i = 0; i < num && ret == OPRT_OK; i++) {
        // A DP object that does not fit the work buffer is refused like a malformed one.
        uint32_t len = spans[i].end - spans[i].start + 1;
        // A length equal to the buffer is refused too, because the last byte must stay zero to end
        // the text for cJSON.
        if (len >= static_cast<uint32_t>(DEV_DP_WORK_BUF)) {
            PR_ERR("cjson is NULL %s", "(dp object too long)");
            ret = OPRT_CJSON_PARSE_ERR;
            break;
        }
        memset(work, 0, DEV_DP_WORK_BUF);
        memcpy(work, schema + spans[i].start, len);
        ret = parse_dp(work, &dev->dp[i], &passive);
    }
    Free(work);
    Free(spans);
    if (ret != OPRT_OK) {
        free_record(dev);
        return ret;
    }
    // The old record is given up only after the whole schema has parsed, so a bad schema leaves
    // the earlier binding in place. It has to leave the map before the new one goes in, as both
    // use the same id. The count goes from 1 to 0 here and back to 1 in push_record.
    if (passive)
        dev->has_passive = 1;
    if (old)
        __gw_lc_unbind_device_unlock(old->dev_if.id);
    if (hash_map_put(gw->dev_map, dev->dev_if.id, dev) != OPRT_OK) {
        PR_ERR("hashmap put fail dev_id:%s", dev->dev_if.id);
        free_record(dev);
        return OPRT_MALLOC_FAILED;
    }
    dev->attach = 1;
    dev->runtime[DEV_RUNTIME_BIND_TIME] = uptime_secs();
    push_record(gw, dev);
    PR_NOTICE("Bind Dev Attach Success %s %d", dev->dev_if.id, gw->dev_num);
    return OPRT_OK;
}

// With attach set, the stored schema is read and the work passes to __gw_lc_bind_device, which
// takes dev_mutex itself, so the lock isn't held on that path. Without it, a record with no data
// points is added, unless the id is already bound in either form.
int gw_lc_bind_device_pk(const dev_if_t *di, int attach)
{
    if (!di) {
        PR_ERR("Invalid Param");
        return OPRT_INVALID_PARM;
    }
    if (attach) {
        char *schema = nullptr;
        int ret = wd_dev_schema_read(di->s_id, &schema);
        if (ret != OPRT_OK) {
            PR_ERR("dev %s read schema fails", di->id);
            return ret;
        }
        ret = __gw_lc_bind_device(di, schema);
        Free(schema);
        return ret;
    }
    gw_cntl_t *gw = get_gw_cntl();
    UniLockGuard g(gw->dev_mutex);
    if (__get_dev_cntl_unlock(di->id)) {
        PR_NOTICE("dev %s Already In List. Return", di->id);
        return OPRT_OK;
    }
    auto *dev = static_cast<dev_cntl *>(Malloc(static_cast<int>(record_size(0))));
    if (!dev) {
        PR_ERR("Malloc Fail");
        return OPRT_MALLOC_FAILED;
    }
    memset(dev, 0, record_size(0));
    dev->dev_if = *di;
    dev->attach = 0;
    if (hash_map_put(gw->dev_map, dev->dev_if.id, dev) != OPRT_OK) {
        PR_ERR("hashmap put fail dev_id:%s", dev->dev_if.id);
        Free(dev);
        return OPRT_MALLOC_FAILED;
    }
    push_record(gw, dev);
    PR_NOTICE("Bind Dev No Attach Success %s %d", dev->dev_if.id, gw->dev_num);
    return OPRT_OK;
}

// Binds the gateway itself as a device, building the device's description from the gateway's own
// fields.
int __gw_single_dev_bind(void)
{
    gw_cntl_t *gw = get_gw_cntl();
    auto *di = static_cast<dev_if_t *>(Malloc(sizeof(dev_if_t)));
    if (!di)
        return OPRT_MALLOC_FAILED;
    memset(di, 0, sizeof(*di));
    // The copies take the size of the destination, so each gateway field must be at least as large
    // as its counterpart in dev_if_t.
    memcpy(di->id, gw->gw_if.id, sizeof(di->id));
    memcpy(di->sw_ver, gw->gw_if.dev_swv, sizeof(di->sw_ver));
    memcpy(di->s_id, gw->gw_if.s_id, sizeof(di->s_id));
    memcpy(di->pk, gw->gw_if.product_key, sizeof(di->pk));
    di->id[sizeof(di->id) - 1] = '\0';
    di->tp = gw->gw_if.tp;
    di->bind = 1;
    di->sync = 0;
    // Registered, not yet activated: a record without data points under the id held so far
    // (empty at a first activation, the previous id after an unactivation).
    int ret = gw_lc_bind_device_pk(di, gw->gw_wsm.stat == GW_REGISTERED ? 0 : 1);
    // Both ways of binding copy the description into their own record, so it can be freed whatever
    // the result.
    Free(di);
    return ret;
}

// Needs dev_mutex. An unknown or already unbound id is a success, so repeating the call does no
// harm. The record's memory stays valid after the return, which lets __gw_lc_bind_device pass the
// id stored inside the old record.
int __gw_lc_unbind_device_unlock(const char *id)
{
    if (!id)
        return OPRT_INVALID_PARM;
    gw_cntl_t *gw = get_gw_cntl();
    PR_NOTICE("unbind dev:%s", id);
    void *v = nullptr;
    if (hash_map_get(gw->dev_map, id, &v) != OPRT_OK || !v) {
        PR_NOTICE("not find. curr dev num:%d", gw->dev_num);
        return OPRT_OK;
    }
    auto *dev = static_cast<dev_cntl *>(v);
    if (dev->deleted) {
        PR_NOTICE("device is already unbinded");
        return OPRT_OK;
    }
    dev->deleted = 1;
    // The timer's handler takes dev_mutex as well, so it can't free the record while this caller
    // still holds the lock.
    __dev_delete_timer_start(gw, DEV_DELETE_DELAY_MS);
    gw->dev_num--;
    if (hash_map_remove(gw->dev_map, dev->dev_if.id, dev) != OPRT_OK)
        PR_ERR("hashmap remove fail dev_id:%s", id);
    PR_NOTICE("unbind ok.curr dev num:%d", gw->dev_num);
    return OPRT_OK;
}

int gw_lc_unbind_device(const char *id)
{
    UniLockGuard g(get_gw_cntl()->dev_mutex);
    return __gw_lc_unbind_device_unlock(id);
}

dev_cntl *__get_dev_cntl_unlock(const char *id)
{
    if (!id)
        return nullptr;
    void *v = nullptr;
    if (hash_map_get(get_gw_cntl()->dev_map, id, &v) != OPRT_OK || !v)
        return nullptr;
    auto *dev = static_cast<dev_cntl *>(v);
    // Unbinding only logs a failed removal from the map, so the mark is checked here to keep a
    // deleted record from being handed out.
    if (dev->deleted) {
        PR_ERR("ERR dev is deleted.should not in hashmap. %s", id);
        return nullptr;
    }
    return dev;
}

dev_cntl *get_dev_cntl_unlock(const char *id) { return __get_dev_cntl_unlock(id); }

// The lock covers only the lookup, and the caller uses the record after it is released. The caller
// should therefore be done with the pointer within DEV_DELETE_POSTPONE_MS, or look it up again.
dev_cntl *get_dev_cntl(const char *id)
{
    gw_cntl_t *gw = get_gw_cntl();
    // Every lookup postpones the freeing of unbound records, so readers finish first.
    if (gw->dev_del_tm)
        cmmod_start_tm_msg(gw->dev_del_tm, DEV_DELETE_POSTPONE_MS, 0);
    UniLockGuard g(gw->dev_mutex);
    return __get_dev_cntl_unlock(id);
}

dev_cntl *get_gw_dev_cntl(void)
{
    gw_cntl_t *gw = get_gw_cntl();
    if (gw->gw_wsm.stat == GW_UNREGISTERED)
        return nullptr;
    return get_dev_cntl(gw->gw_if.id);
}

// A null id means the gateway's own device. The first entry with the id wins, and the pointer
// leads into the device's record, so it lives no longer than that record. Unlike get_dev_cntl,
// this lookup doesn't push the deletion back.
dp_cntl *get_dev_dp_cntl(const char *id, uint8_t dp_id)
{
    gw_cntl_t *gw = get_gw_cntl();
    UniLockGuard g(gw->dev_mutex);
    dev_cntl *dev = __get_dev_cntl_unlock(id ? id : gw->gw_if.id);
    if (!dev)
        return nullptr;
    for (int i = 0; i < dev->dp_num; i++)
        if (dev->dp[i].dp_desc.id == dp_id)
            return &dev->dp[i];
    return nullptr;
}

void __tmm_dev_delete(TIMER_MSG_S *tm)
{
    gw_cntl_t *gw = get_gw_cntl();
    PR_DEBUG("dev delete -->>");
    {
        UniLockGuard g(gw->dev_mutex);
        // link points at the pointer that leads to the current record, so the head needs no
        // special case. In A, B, C with B deleted, A's next is set to C and B is freed; link stays
        // on A's next, so C is examined in the following round. dev_num isn't touched, as
        // unbinding has already lowered it.
        dev_cntl **link = &gw->dev_list;
        while (*link) {
            dev_cntl *dev = *link;
            if (!dev->deleted) {
                link = &dev->next;
                continue;
            }
            *link = dev->next;
            free_record(dev);
        }
    }
    PR_DEBUG("dev delete <<--");
}
