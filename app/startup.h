// Start-up and supervision of the monitor process: the fixed preparation order of main, the
// tick and watchdog thread, and the GUI loop.
#pragma once

#include <cstdint>

constexpr int RELEASE_DATE_SIZE = 24;
// The build date as dd.mm.yyyy (the system information page shows it).
extern char release_date[RELEASE_DATE_SIZE];

// "Mmm dd yyyy" (the compiler's build date; the day may begin with a blank) to "dd.mm.yyyy".
// out holds at least RELEASE_DATE_SIZE bytes.
void date_to_ddmmyyyy(const char *in, char *out);
void _release_date_update(void);

// Counts the running companion processes once and starts one when none or several run.
void daemon_client_check(void);

// The tick and watchdog thread: feeds the GUI library's clock and ends the process with
// "Watch dog timeout" once the armed watchdog's counter reaches its limit.
void *tick_watchdog_task(void *arg);

// main's steps up to and including the start of the tick thread; the logo screen is shown.
void monitor_start_up(void);
// The end of the process asked for from outside (SIGINT, SIGTERM, SIGHUP) is taken by the GUI
// loop: call first in main, before any thread starts, so that no other thread takes them.
void monitor_stop_signals_take(void);
// Asks the GUI loop to end (the window was closed); any thread may call it.
void monitor_stop_request(void);
// The GUI thread's loop: the task handler, then 1 ms of sleep, until a stop is asked for.
void monitor_gui_loop(void);
// After the GUI loop: ends the work that leaves files or sound behind (a clip being recorded is
// finished on the card, the ring stops, the last frame is shown) and ends the process with 0.
[[noreturn]] void monitor_shut_down(void);
