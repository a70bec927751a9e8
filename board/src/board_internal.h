// Shared between the board's own source files only.
#pragma once

// Resets per-board state (command log, events, modules) when the board is re-rooted.
void board_state_reset();
// Puts the board's wall clock back on the host's time and forgets the RTC (a new board).
void board_clock_reset();
// Registers the built-in command models (called once, on first command).
void board_cmd_builtin_register();
