// The record's anchor and the report entry of the data-point core. Kept apart from the LAN
// thread so that the data-point core links without the rest of the module.
#include <atomic>

#include "cmmod.h"
#include "lan_priv.h"
#include "smart_frame.h"
#include "uni_error.h"
#include "uni_log.h"

namespace {
std::atomic<lan_pro_cntl *> g_lpc{nullptr};
}

lan_pro_cntl *lan_cntl_get(void) { return g_lpc.load(); }
void lan_cntl_set(lan_pro_cntl *lpc) { g_lpc.store(lpc); }

int lan_authed_num_unlock(const lan_pro_cntl *lpc, int healthy_only)
{
    int n = 0;
    for (int i = 0; i < lpc->client_num; i++)
        if (lpc->clients[i]->authed && (!healthy_only || !lpc->clients[i]->fault))
            n++;
    return n;
}

int __get_lpc_socket_num(void)
{
    lan_pro_cntl *lpc = lan_cntl_get();
    if (!lpc)
        return 0;
    UniLockGuard g(lpc->mutex);
    return lan_authed_num_unlock(lpc, 0);
}

int __get_lpc_valid_socket_num(void)
{
    lan_pro_cntl *lpc = lan_cntl_get();
    if (!lpc)
        return 0;
    UniLockGuard g(lpc->mutex);
    return lan_authed_num_unlock(lpc, 1);
}

int lan_dp_sata_report(RFC_DATA_S *msg)
{
    lan_pro_cntl *lpc = lan_cntl_get();
    if (!msg)
        return OPRT_INVALID_PARM;
    if (!lpc || __get_lpc_socket_num() == 0) {
        PR_DEBUG("lan socket num is 0. skip send");
        return OPRT_LAN_NO_CLIENT;
    }
    PR_DEBUG("Post Msg To Send Data BY Lan");
    // The caller's LAN reference travels with the message; the sender drops it.
    return cmmod_post_msg(lpc->send_msg, msg, sizeof(*msg));
}
