// The module-type map between the device's local types and the cloud's firmware types. A unit
// of its own: the gateway record binds it for the cloud actions without the upgrade services.
#include "gw_upgrade.h"

const tp_chg_t tp_chg[TP_CHG_CNT] = {{0, 0}, {1, 9}, {2, 3}, {3, 4}, {4, 1}};

int gw_local_tp_to_cloud(int local_tp)
{
    for (const auto &p : tp_chg)
        if (p.local_tp == local_tp)
            return p.cloud_tp;
    return -1;  // no pair: the cloud refuses a type it does not know
}

int gw_cloud_tp_to_local(int cloud_tp)
{
    for (const auto &p : tp_chg)
        if (p.cloud_tp == cloud_tp)
            return p.local_tp;
    return -1;
}
