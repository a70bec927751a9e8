// The pre-upgrade hook: the application's first look at every upgrade offer of the device. A
// unit of its own, so the MQTT upgrade command can ask for it without the upgrade services.
#include <atomic>

#include "gw_upgrade.h"

namespace {

std::atomic<GW_PRE_UG_CB> g_pre_ug_cb{nullptr};

}  // namespace

void gw_set_pre_gw_ug_cb(GW_PRE_UG_CB cb) { g_pre_ug_cb.store(cb); }

GW_PRE_UG_CB gw_get_pre_gw_ug_cb(void) { return g_pre_ug_cb.load(); }
