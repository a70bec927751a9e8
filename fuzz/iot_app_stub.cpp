// What the application gives the cloud library and the parsers never call: the library alone
// links with it.
#include "gw_active.h"

int iot_gw_reset_cb(void) { return 0; }
