// The board's storage medium as a test makes it behave.
#pragma once

#include <cstdint>

// The medium's flush: every flush of board_file_replace, and the shell's "sync" and "fsync",
// first wait this long on the board clock, as a busy disk keeps a flush waiting for its journal
// (0, the default: no wait). A new board starts at 0.
void board_flush_delay_set(uint32_t ms);
