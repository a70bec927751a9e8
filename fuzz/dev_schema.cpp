// A device schema as the cloud sends it at activation: bound into the device table, every data
// point looked up, then unbound and freed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dev_cntl.h"
#include "fuzz_board.h"
#include "gw_cntl.h"
#include "hash_map.h"
#include "mem_pool.h"
#include "uni_log.h"
#include "uni_thread.h"

namespace {

constexpr const char *ID = "vdevo1c2d3e4f5a6b7c8";

void table_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    fuzz::board_once();
    uni_log_init(LOG_LEVEL_TRACE, UNI_LOG_DEFAULT_BUF_SIZE, [](const char *) {});
    gw_cntl_t *gw = get_gw_cntl();
    CreateMutexAndInit(&gw->dev_mutex);
    gw->dev_map = hash_map_create(DEV_MAP_BUCKETS, Malloc, Free);
    gw->gw_wsm.stat = GW_ACTIVATED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    table_once();
    std::string schema(reinterpret_cast<const char *>(data), size);
    dev_if_t di{};
    snprintf(di.id, sizeof di.id, "%s", ID);
    di.bind = 1;
    if (__gw_lc_bind_device(&di, schema.c_str()) == 0) {
        dev_cntl *dev = get_dev_cntl(ID);
        if (!dev)
            abort();
        for (int i = 0; i < dev->dp_num; i++) {
            dp_cntl *dp = &dev->dp[i];
            if (get_dev_dp_cntl(ID, dp->dp_desc.id) == nullptr)
                abort();
            if (dp->dp_desc.type != T_OBJ)
                continue;
            // A string point starts with an empty text, whatever length it declares.
            if (dp->dp_desc.prop_tp == PROP_STR) {
                if (dp->prop.prop_str.max_len < 0 || !dp->prop.prop_str.value || dp->prop.prop_str.value[0])
                    abort();
            } else if (dp->dp_desc.prop_tp == PROP_ENUM) {
                for (int k = 0; k < dp->prop.prop_enum.cnt; k++)
                    (void)strlen(dp->prop.prop_enum.pp_enum[k]);
            }
        }
    }
    gw_lc_unbind_device(ID);
    __tmm_dev_delete(nullptr);
    if (get_gw_cntl()->dev_list)
        abort();
    return 0;
}
