// The monitor's screens and door lines that the device library and the data points call; the
// bridge's tests run without them. Weak, so that real ones take their place once linked.
#include "gui/layout.h"

#define STANDIN __attribute__((weak))

STANDIN extern const layout_t layout_close = {nullptr, nullptr};
STANDIN void layout_monitor_report_vaild_channel(void) {}
STANDIN int door1_line_open_get(void) { return 0; }
STANDIN int door2_line_open_get(void) { return 0; }
