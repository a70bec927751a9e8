// Monitor channel control: the current input and whether each input has a signal.
#pragma once

#include <cstdint>

// The signal flag of input 1..4 (1 door 1, 2 door 2, 3 CCTV 1, 4 CCTV 2).
uint8_t monitor_channel_valid_get(int input);
