// Shared between the board's own source files only.
#pragma once

// Resets per-board state (command log, events, modules) when the board is re-rooted.
void board_state_reset();
// Forgets the key block of the previous root (its queues stay until board_ipc_release()).
void board_ipc_reroot();
// Gives every wake-up (the clock mode changed: waiters go back to their poll or their deadline).
void board_wakeups_give_all();
// Gives the wake-ups of the threads watching the inputs (board_io_inputs_watch).
void board_inputs_changed();
// Ends the wait of every thread blocked in board_uart_wait_us (it looks at the clock again).
void board_uart_waiters_wake();
// Puts the board's wall clock back on the host's time and forgets the RTC (a new board).
void board_clock_reset();
// Registers the built-in command models (called once, on first command).
void board_cmd_builtin_register();
// The board models of later devices (Wi-Fi, flash): their commands and their reset.
void board_models_register();
void board_models_reset();

// Called after the manual clock moved (an advance or an auto-advancing sleep), outside the
// clock's lock, so board models can apply what a test scheduled for that time.
using board_clock_step_cb_t = void (*)(void);
void board_clock_step_listen(board_clock_step_cb_t cb);
