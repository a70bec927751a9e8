/*
 * Brings up the platform services in a fixed order: log, DNS cache, memory pool, cJSON allocator,
 * then time. The first step that returns non-zero ends the sequence and its code goes back to the
 * caller.
 */
#include "adapter_platform.h"

#include <cjson/cJSON.h>

#include <climits>

#include "mem_pool.h"
#include "uni_log.h"
#include "uni_network.h"
#include "uni_time.h"

namespace {

// The JSON library allocates by size_t; the pool takes an int.
void *json_malloc(size_t size)
{
    return size > size_t(INT_MAX) ? nullptr : Malloc(int(size));
}

void json_free(void *p)
{
    Free(p);
}

}  // namespace

int uni_platform_pre_init(void)
{
    return 0;
}

int adapter_platform_init(void)
{
    int ret = uni_platform_pre_init();
    if (ret != 0)
        return ret;
    ret = uni_log_init(LOG_LEVEL_DEBUG, UNI_LOG_DEFAULT_BUF_SIZE, uni_log_output);
    if (ret != 0)
        return ret;
    ret = unw_dns_cache_init();
    if (ret != 0)
        return ret;
    ret = mem_pool_init_default();
    if (ret != 0)
        return ret;
    // The hooks go in once the pool is up, because from here on cJSON allocates through Malloc.
    cJSON_Hooks hooks = {json_malloc, json_free};
    cJSON_InitHooks(&hooks);
    return uni_time_setup();
}
