// The factory reset the Others page's "System Reset" dialog confirms: defaults everywhere (the
// language kept), the cloud credentials and the alarm list gone, the default network block,
// then the board reboots.
#pragma once

#include <cstdint>

constexpr uint32_t SETTING_FACTORY_RESET_PAUSE_MS = 1000;  // before the reboot

// Runs the reset and asks the board to reboot; 1 when the reboot command was accepted.
int setting_factory_reset_run(void);
