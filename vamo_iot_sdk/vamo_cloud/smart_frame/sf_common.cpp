// Lookups and value forms shared by the data-point command and report units.
#include <strings.h>

#include <cstring>

#include "mem_pool.h"
#include "sf_priv.h"

// A null id resolves to the gateway's own id, and gives nullptr while the gateway is still
// GW_UNREGISTERED. An explicit id goes to the lookup without that check.
dev_cntl *sf_dev_unlock(const char *dev_id)
{
    gw_cntl_t *gw = get_gw_cntl();
    if (!dev_id) {
        if (gw->gw_wsm.stat == GW_UNREGISTERED)
            return nullptr;
        dev_id = gw->gw_if.id;
    }
    return __get_dev_cntl_unlock(dev_id);
}

dp_cntl *sf_dp_find(dev_cntl *dev, uint8_t dp_id)
{
    if (!dev)
        return nullptr;
    for (int i = 0; i < dev->dp_num; i++)
        if (dev->dp[i].dp_desc.id == dp_id)
            return &dev->dp[i];
    return nullptr;
}

int sf_is_sub_dev(const char *dev_id) { return dev_id && strcasecmp(dev_id, get_gw_cntl()->gw_if.id) != 0; }

int sf_dp_id_of(const char *name)
{
    if (!name || !*name)
        return -1;
    int id = 0;
    for (const char *p = name; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        id = id * 10 + (*p - '0');
        // Testing after each digit keeps id at 2559 or less, so a long digit string cannot
        // overflow it. "256" passes 2 and 25, then fails here; "007" is accepted as 7.
        if (id > UINT8_MAX)
            return -1;
    }
    return id;
}

cJSON *sf_dp_cur_json(const dp_cntl *dp)
{
    const dp_prop_t &p = dp->prop;
    switch (dp->dp_desc.prop_tp) {
    case PROP_BOOL:
        return cJSON_CreateBool(p.bool_value != 0);
    case PROP_VALUE:
        return cJSON_CreateNumber(p.prop_value.value);
    case PROP_STR:
        return cJSON_CreateString(p.prop_str.value ? p.prop_str.value : "");
    case PROP_ENUM:
        if (p.prop_enum.value < 0 || p.prop_enum.value >= p.prop_enum.cnt || !p.prop_enum.pp_enum)
            return nullptr;
        return cJSON_CreateString(p.prop_enum.pp_enum[p.prop_enum.value]);
    case PROP_BITMAP:
        return cJSON_CreateNumber(p.prop_bitmap.value);
    default:
        return nullptr;
    }
}

bool sf_bitmap_word(const cJSON *v, uint32_t *word)
{
    // The value passes through int64_t so that both readings end in the same word: -1 and
    // 4294967295 both give 0xFFFFFFFF.
    if (!cJSON_IsNumber(v) || v->valuedouble < double(INT32_MIN) || v->valuedouble > double(UINT32_MAX))
        return false;
    *word = static_cast<uint32_t>(static_cast<int64_t>(v->valuedouble));
    return true;
}

char *sf_print_block(const cJSON *js)
{
    char *p = cJSON_PrintUnformatted(js);
    if (!p)
        return nullptr;
    size_t n = strlen(p) + 1;
    // The copy exists because cJSON's own buffer must go back through cJSON_free, while callers
    // release with Free. Malloc takes an int, so a larger size is refused before the cast.
    auto *out = n <= static_cast<size_t>(INT32_MAX) ? static_cast<char *>(Malloc(static_cast<int>(n))) : nullptr;
    if (out)
        memcpy(out, p, n);
    cJSON_free(p);
    return out;
}
