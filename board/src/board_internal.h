// Shared between the board's own source files only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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

// A sleep on the board clock that also ends once quit is set and board_clock_sleepers_recheck()
// is called after it (a thread asked to end while it sleeps on a manual clock nobody moves).
void board_clock_sleep_unless(uint64_t mono_us, const std::atomic<bool> &quit);
void board_clock_sleepers_recheck();
// A flush's wait for the medium, as slow as board_flush_delay_set made it (board/medium.h).
void board_medium_flush_wait();
// A file removal's wait for the medium, as slow as board_remove_delay_set made it.
void board_medium_remove_wait();

// ---- what a process leaves on the host (board_owner.cpp) ----

#include <signal.h>
#include <sys/types.h>

#include <cstdint>

// A process: its pid and its start time in clock ticks since boot.
struct board_owner_t {
    pid_t pid;
    uint64_t start;
};
// The start time of a running process; 0 when it does not exist or has ended (a zombie).
uint64_t board_process_start(pid_t pid);
// This process (its start time is 0 when /proc cannot tell it: nothing is then swept).
board_owner_t board_owner_self();
// Whether the process is still the one that was recorded (a reused pid is another process).
bool board_owner_alive(const board_owner_t &o);
// A folder this process owns names it in a mark inside (written at the folder's making); read
// gives false when the folder holds no mark of this user.
bool board_owner_mark_write(const std::string &folder);
bool board_owner_mark_read(const std::string &folder, board_owner_t *o);
// Removes the folders in dir whose names begin with prefix and whose mark names a process of
// this user that is gone (a live process's, and another user's, are never touched).
void board_owned_folders_sweep(const std::string &dir, const char *prefix);
// Removes a folder tree without following links, with system calls only (signal-safe).
void board_tree_remove(const char *path);
// SIGINT and SIGTERM release this process's queues and temporary root, then end it as the
// signal does; only where the program left the signal's default action.
void board_release_signals_hook();
sigset_t board_release_signal_set();
// The release of this process's queues at its end (SIGINT, SIGTERM, exit()), signal-safe: no
// queue is made once it has begun, and queues being made meanwhile go too.
void board_ipc_release_now();
// The signal-safe half of the temporary root's removal.
void board_temp_root_remove_now();
// Removes the key blocks and temporary roots of processes that are gone (another user's and
// a live process's are never touched).
void board_ipc_sweep();
void board_temp_roots_sweep();

// ---- the attribute trees of the board in memory (board_attrs.cpp) ----

// Puts the root's attribute trees ("/sys": what the kernel keeps in memory on the device and
// the modules write from the GUI thread) on a memory file system: each is a link to a folder of this board's own there, made
// empty, so that a module's attribute write never waits for the host's disk. A tree from an
// older run (a link, or a real folder) is replaced; the folder of this process's previous
// board goes. Without a memory file system the trees stay plain folders of the root.
void board_attrs_mount(const std::string &root);
// The signal-safe removal of this process's attribute folder (exit, SIGINT, SIGTERM, release).
void board_attrs_remove_now();
// Removes the attribute folders of processes that are gone.
void board_attrs_sweep();

// The hub folder joining units in other processes ("" = this process only; board_uart.h).
std::string board_hub_dir();
// The crosspoint's route to the bus output changed: this unit drives the bus's video pair
// with what it routes there now (board_busvideo.h). Called outside the crosspoint's lock.
void board_bus_video_route_changed();
// The monitor input (1..4) the crosspoint routes to the bus output (row 0); 0 for none or
// the bus's own input.
int board_avswitch_bus_input();
// The format of the camera plugged into an input (its first detection), -1 when none is.
int board_camera_format(int input);
