// Version sync: the application's new versions go into the gateway record, and a timer
// message sends them to the cloud until the cloud has taken them.
#include <strings.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "cmmod.h"
#include "gw_active.h"
#include "gw_cntl.h"
#include "gw_upgrade.h"
#include "../https/iot_http_actions.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_string.h"
#include "vamo_iot_api.h"

namespace {

// The first pair is compared with the record's tp, the second with the caller's type argument.
// Type 0 updates swv under either tp, while type 1 updates dev_swv and needs tp 1.
enum { DEV_TP_SOC = 0, DEV_TP_MCU = 1 };
enum { MODULE_SOC = 0, MODULE_MCU = 1 };

// Arms the timer whose message runs __tmm_gw_if_sync_cb; that callback calls this again on each
// path that has to retry.
int start_sync(gw_cntl_t *gw)
{
    return cmmod_start_tm_msg(gw->ver_sync_tm, GW_VER_SYNC_DELAY_MS, 0);
}

// Sets the version field when it differs (ASCII case ignored); true when it changed.
bool take_version(char *field, size_t size, const char *ver)
{
    if (strcasecmp(field, ver) == 0)
        return false;
    snprintf(field, size, "%s", ver);
    return true;
}

}  // namespace

int gw_update_version(uint8_t type, const char *ver)
{
    gw_cntl_t *gw = get_gw_cntl();
    if (!gw->inited)
        return OPRT_COM_ERROR;
    if (!ver || !check_version_format(ver)) {
        PR_ERR("invalid version format:%s", ver ? ver : "(null)");
        return OPRT_INVALID_PARM;
    }
    gw_desc_if &d = gw->gw_if;
    PR_NOTICE("gw upgrade module version. type:%d ver:%s", type, ver);
    PR_NOTICE("dev type:%d attach type:%d", d.tp, d.abi);
    bool changed = false;
    // An example: with tp 1, abi 0 and type 1, going from "1.0.0" to "1.0.1" rewrites dev_swv and
    // leaves swv alone. A combination without a branch, such as tp 0 with type 1 or a nonzero abi,
    // changes nothing and is not an error.
    if (d.tp == DEV_TP_SOC && type == MODULE_SOC && d.abi == 0 && strcasecmp(d.swv, ver) != 0) {
        PR_NOTICE("soc solution. upgrade soc sw_ver:%s %s", d.swv, ver);
        changed = take_version(d.swv, sizeof(d.swv), ver);
    } else if (d.tp == DEV_TP_MCU && d.abi == 0 && type == MODULE_SOC && strcasecmp(d.swv, ver) != 0) {
        PR_NOTICE("mcu-dev solution. upgrade soc sw_ver:%s %s", d.swv, ver);
        changed = take_version(d.swv, sizeof(d.swv), ver);
    } else if (d.tp == DEV_TP_MCU && d.abi == 0 && type == MODULE_MCU && strcasecmp(d.dev_swv, ver) != 0) {
        PR_NOTICE("mcu-dev solution. upgrade mcu sw_ver:%s %s", d.dev_swv, ver);
        changed = take_version(d.dev_swv, sizeof(d.dev_swv), ver);
    }
    if (changed)
        d.sync = 1;
    // Tests the flag rather than changed, so an upload still pending from earlier is armed again
    // even when this version is the same. The record is not written to the store here; the
    // callback does that after the upload.
    if (d.sync != 1)
        return OPRT_OK;
    return start_sync(gw);
}

// Forces an upload of the versions as they stand, with no comparison, by setting the flag by hand.
void gw_versions_sync_start(void)
{
    gw_cntl_t *gw = get_gw_cntl();
    gw->gw_if.sync = 1;
    start_sync(gw);
}

void __tmm_gw_if_sync_cb(TIMER_MSG_S *)
{
    gw_cntl_t *gw = get_gw_cntl();
    // While offline the flag stays 1 and the timer is simply armed again, so the upload waits for
    // the cloud.
    if (get_gw_nw_status() != GNS_CLOUD_ONLINE) {
        start_sync(gw);
        return;
    }
    PR_NOTICE("gateway versions update -->>");
    int ret = http_gw_update_version_v41();
    if (ret != OPRT_OK) {
        PR_ERR("http_gw_update_version_v41 error:%d", ret);
        start_sync(gw);
        return;
    }
    char skill[GW_SKILL_BUF_LEN];
    cJSON *s = ipc_httpc_skill_build();
    if (s && cJSON_PrintPreallocated(s, skill, sizeof(skill), 0))
        http_dev_update_skill(nullptr, skill);  // the versions are what counts
    cJSON_Delete(s);
    // Cleared before the write so that the stored record also says nothing is pending. A failed
    // write is logged and does not arm the timer again.
    gw->gw_if.sync = 0;
    ret = wd_gw_desc_if_write(&gw->gw_if);
    if (ret != OPRT_OK) {
        PR_ERR("wd_gw_desc_if_write error:%d", ret);
        return;
    }
    PR_NOTICE("gateway versions update <<--");
}
