// The camera layer's part of the device core's reset: the P2P credentials it keeps in the
// key-value store are emptied and the connect permit forgets the reported password, so the
// next permit or transfer start makes and reports a new one. The program that runs the
// device core links it as objects (vamo_ipc_reset), since the core calls it back.
#include <initializer_list>

#include "gw_active.h"
#include "gw_cntl.h"
#include "uni_log.h"
#include "vamo_ipc_p2p_auth.h"

int iot_gw_reset_cb(void)
{
    static const uint8_t EMPTY[] = {0};
    int result = 0;
    for (const char *key : {"p2p_auth_info", "p2p_pwd", "p2p_type"}) {
        int ret = wd_common_write(key, EMPTY, sizeof EMPTY);
        if (ret != 0) {
            PR_ERR("reset  %s failed", key);
            result = ret;
        }
    }
    vamo_ipc_p2p_auth_state_clear();
    return result;
}
