// Data-point texts of the application's reports: {"<dp id>":value,...} and the matching
// {"<dp id>":time,...}, built with cJSON so every text is escaped.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "dev_cntl.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "vamo_iot_api.h"

namespace {

// Looks the item up in the device's schema and checks it in order: the data point exists, the
// types agree, and an enum index is in range. The enum's text is handed out only for PROP_ENUM and
// only when enum_text is not null, so a caller that wants it must preset its pointer to null. The
// pointer leads into the schema and is not a copy.
int check_item(const char *dev_id, const obj_dp_item_t *it, uint32_t i, const char **enum_text)
{
    dp_cntl *dp = get_dev_dp_cntl(dev_id, it->dpid);
    if (!dp) {
        PR_ERR("devid:%s dparr[%d]:%d not find", dev_id ? dev_id : "", static_cast<int>(i), it->dpid);
        return OPRT_DP_NOT_FOUND;
    }
    if (dp->dp_desc.prop_tp != it->type) {
        PR_ERR("dparr[%d] type not match.%d %d", static_cast<int>(i), dp->dp_desc.prop_tp, it->type);
        return OPRT_DP_TYPE_MISMATCH;
    }
    if (it->type == PROP_ENUM) {
        // The value is an index into pp_enum: with a cnt of 3, the values 0 to 2 pass and 3 is
        // refused before the table is read below.
        if (it->value.dp_enum >= static_cast<uint32_t>(dp->prop.prop_enum.cnt)) {
            PR_ERR("dparr[%d] enum value not match.%d %d", static_cast<int>(i), static_cast<int>(it->value.dp_enum),
                   dp->prop.prop_enum.cnt);
            return OPRT_DP_ENUM_RANGE;
        }
        if (enum_text)
            *enum_text = dp->prop.prop_enum.pp_enum[it->value.dp_enum];
    }
    return OPRT_OK;
}

// Returns a new cJSON node that the caller must attach to a tree or delete. Null stands for a
// failed allocation as well as for a type outside these cases.
cJSON *item_value(const obj_dp_item_t *it, const char *enum_text)
{
    switch (it->type) {
    case PROP_BOOL:
        // Only the exact value 1 becomes true.
        return cJSON_CreateBool(it->value.dp_bool == 1);
    case PROP_VALUE:
        return cJSON_CreateNumber(it->value.dp_value);
    case PROP_BITMAP:
        // The cast makes the number signed, so a bitmap of 0x80000000 is reported as -2147483648.
        return cJSON_CreateNumber(static_cast<int32_t>(it->value.dp_bitmap));
    case PROP_STR:
        return cJSON_CreateString(it->value.dp_str ? it->value.dp_str : "");
    case PROP_ENUM:
        return cJSON_CreateString(enum_text ? enum_text : "");
    default:
        return nullptr;
    }
}

// A cJSON text moved into a block of the core's allocator.
char *to_block(cJSON *root)
{
    char *p = cJSON_PrintUnformatted(root);
    if (!p)
        return nullptr;
    size_t n = strlen(p) + 1;
    // Malloc is called with an int size, so a text too long for one takes the same null path as a
    // failed allocation.
    auto *out = n <= 0x7FFFFFFF ? static_cast<char *>(Malloc(static_cast<int>(n))) : nullptr;
    if (out)
        memcpy(out, p, n);
    // The printed text belongs to cJSON's allocator, so it is released here whether or not the
    // copy succeeded; callers release the returned block with Free.
    cJSON_free(p);
    return out;
}

}  // namespace

// Works in two passes, validation and then building, and writes *dps and *times only on success;
// the caller then owns both blocks. Passing null for times means that no time text is wanted.
int __dp_data_composition(const char *dev_id, const obj_dp_item_t *items, uint32_t cnt, char **dps, char **times)
{
    if (cnt == 0 || !items || !dps) {
        PR_ERR("input is invalid");
        return OPRT_INVALID_PARM;
    }
    bool any_time = false;
    // A bad item is refused here before any object is allocated. The pass also learns whether any
    // time_stamp is set, which decides whether a time object is needed at all.
    for (uint32_t i = 0; i < cnt; i++) {
        int ret = check_item(dev_id, &items[i], i, nullptr);
        if (ret != OPRT_OK)
            return ret;
        any_time = any_time || items[i].time_stamp != 0;
    }
    cJSON *vals = cJSON_CreateObject();
    cJSON *tms = times && any_time ? cJSON_CreateObject() : nullptr;
    int ret = (!vals || (times && any_time && !tms)) ? OPRT_MALLOC_FAILED : OPRT_OK;
    for (uint32_t i = 0; i < cnt && ret == OPRT_OK; i++) {
        // The schema may have changed since the first pass: check again.
        const char *enum_text = nullptr;
        ret = check_item(dev_id, &items[i], i, &enum_text);
        if (ret != OPRT_OK)
            break;
        char key[8];
        // cJSON copies the key, so this one buffer serves both objects and every round of the
        // loop.
        snprintf(key, sizeof(key), "%u", items[i].dpid);
        cJSON *v = item_value(&items[i], enum_text);
        if (!v) {
            ret = OPRT_MALLOC_FAILED;
            break;
        }
        // From here vals owns the node, so the error paths need only delete the root. The call
        // appends without replacing: two items with the same dpid give two members of that name.
        cJSON_AddItemToObject(vals, key, v);
        // Items without a time are left out: if item 1 has time 0 and item 2 has 1700000000, the
        // values name both but the times are {"2":1700000000}.
        if (tms && items[i].time_stamp != 0) {
            cJSON *t = cJSON_CreateNumber(static_cast<double>(items[i].time_stamp));
            if (!t) {
                ret = OPRT_MALLOC_FAILED;
                break;
            }
            cJSON_AddItemToObject(tms, key, t);
        }
    }
    char *dps_text = nullptr;
    char *time_text = nullptr;
    if (ret == OPRT_OK) {
        dps_text = to_block(vals);
        time_text = tms ? to_block(tms) : nullptr;
        if (!dps_text || (tms && !time_text)) {
            PR_ERR("malloc fail %d", static_cast<int>(cnt));
            Free(dps_text);
            Free(time_text);
            ret = OPRT_MALLOC_FAILED;
        }
    }
    // The texts are separate blocks by now, so the trees go on success and on failure alike.
    cJSON_Delete(vals);
    cJSON_Delete(tms);
    if (ret != OPRT_OK)
        return ret;
    PR_DEBUG("dp compo:%s", dps_text);
    if (time_text)
        PR_DEBUG("dp time:%s", time_text);
    *dps = dps_text;
    // When no item carried a time, this stores null, so the caller need not preset its pointer.
    if (times)
        *times = time_text;
    return OPRT_OK;
}

// Passes null for times, so any time_stamp in the items has no effect on this report. The composed
// text is released here whatever the report call returns.
int dev_report_dp_json_async(const char *dev_id, const obj_dp_item_t *items, uint32_t cnt, int force)
{
    char *dps = nullptr;
    int ret = __dp_data_composition(dev_id, items, cnt, &dps, nullptr);
    if (ret != OPRT_OK) {
        PR_ERR("dp composition fail.ret:%d", ret);
        return ret;
    }
    ret = sf_obj_dp_report_async(dev_id, dps, force);
    if (ret != OPRT_OK)
        PR_ERR("dp report async fail.ret:%d", ret);
    Free(dps);
    return ret;
}

// Unlike the asynchronous report, this one also sends the items' times; the times argument is null
// when no item has one.
int dev_report_dp_stat_sync(const char *dev_id, const obj_dp_item_t *items, uint32_t cnt, uint32_t timeout_s,
                            int retransmit)
{
    char *dps = nullptr;
    char *times = nullptr;
    int ret = __dp_data_composition(dev_id, items, cnt, &dps, &times);
    if (ret != OPRT_OK) {
        PR_ERR("dp composition fail.ret:%d", ret);
        return ret;
    }
    ret = sf_stat_dp_report_sync(dev_id, dps, times, timeout_s, retransmit);
    Free(dps);
    Free(times);
    return ret;
}
