// The local-network sender as seen before the local-network protocol is built in: no client is
// ever connected, so every report goes to the cloud only. That module replaces this unit.
#include "smart_frame.h"

int lan_dp_sata_report(RFC_DATA_S *) { return OPRT_LAN_NO_CLIENT; }
