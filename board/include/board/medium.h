// The board's storage medium as a test makes it behave.
#pragma once

#include <cstdint>

// The medium's flush: every flush of board_file_replace first waits this long on the board
// clock, as a busy disk keeps an fsync waiting for its journal (0, the default: no wait). A new
// board starts at 0.
void board_flush_delay_set(uint32_t ms);
