// Default event handlers (declarations the device modules call).
#pragma once

// Reports the channel list (names, valid flags, current input) to the cloud.
void layout_monitor_report_vaild_channel(void);
