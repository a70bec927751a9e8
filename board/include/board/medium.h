// The board's storage medium as a test makes it behave.
#pragma once

#include <cstdint>

// The medium's flush: every flush of board_file_replace, and the shell's "sync" and "fsync",
// first wait this long on the board clock, as a busy disk keeps a flush waiting for its journal
// (0, the default: no wait). A new board starts at 0.
void board_flush_delay_set(uint32_t ms);
// The medium's removal of a file: each file removed through the board (board_remove, the
// shell's "rm") costs this many microseconds of the board clock, as a slow card takes its time
// per file. The waits are paid in whole milliseconds once they add up to one, per thread, so a
// test clock that moves a millisecond a step removes several files a step (0, the default: no
// wait). A new board starts at 0.
void board_remove_delay_set(uint32_t us);
