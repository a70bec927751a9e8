// The process-wide gateway record and its small accessors.
#include <zlib.h>

#include <cstring>

#include "gw_cntl.h"
#include "uni_error.h"
#include "uni_log.h"
#include "vamo_iot_api.h"

namespace {

// Holds one gateway record, a preset region string and a flag as file-local state behind plain
// functions. Callers of get_gw_cntl share the live record, not a copy. The ext_stat accessors take
// the record's mutex; the other functions here do not lock.
gw_cntl_t g_gw;
char g_preset_region[GW_REGION_LEN + 1];
int g_is_fk;

}  // namespace

gw_cntl_t *get_gw_cntl(void) { return &g_gw; }

void set_gw_ext_stat(uint8_t stat)
{
    UniLockGuard g(g_gw.mutex);
    g_gw.ext_stat = stat;
    PR_NOTICE("set gw ext_stat:%d", stat);
}

uint8_t get_gw_ext_stat(void)
{
    UniLockGuard g(g_gw.mutex);
    PR_TRACE("get gw ext_stat:%d", g_gw.ext_stat);
    return g_gw.ext_stat;
}

uint8_t gw_get_abi(void) { return g_gw.gw_if.abi; }

void gw_set_preset_region(const char *region)
{
    // Clearing all GW_REGION_LEN + 1 bytes keeps the last one zero, so a longer region is cut but
    // still terminated, and null leaves an empty string.
    memset(g_preset_region, 0, sizeof(g_preset_region));
    if (region)
        strncpy(g_preset_region, region, GW_REGION_LEN);
}

const char *gw_get_preset_region(void) { return g_preset_region; }

void gw_set_subdev_cbs(void *const cbs[7])
{
    if (cbs)
        memcpy(g_gw.subdev_cbs, cbs, sizeof(g_gw.subdev_cbs));
}

int gw_get_lckey_crc(uint32_t *crc)
{
    if (!crc)
        return OPRT_INVALID_PARM;
    // strnlen stops at the field's size, so a key that fills lckey without a NUL is still read
    // within bounds.
    const char *k = g_gw.gw_actv.lckey;
    *crc = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef *>(k), static_cast<uInt>(strnlen(k, sizeof(g_gw.gw_actv.lckey)))));
    return OPRT_OK;
}

void vamo_iot_set_is_fk(int flag) { g_is_fk = flag; }

int gw_get_is_fk_flag(void) { return g_is_fk; }
