// The simulated board's front end inside the monitor process: the window that shows the frame
// buffer and turns mouse and keys into the board's inputs.
#pragma once

// Opens the window in a thread of its own when the board is configured to show one
// (MONITOR_SIM_WINDOW=1 and a display); otherwise does nothing. Closing the window powers the
// simulated unit off: closed runs on the window's thread and the process is to end in order.
// The board's configuration may name the window (MONITOR_SIM_TITLE) and place it as tile I of
// a row of N windows across the display (MONITOR_SIM_TILE "I/N", I from 0). The board's
// speaker plays on the host's sound card when it has one (sim_audio.h).
void sim_front_start(void (*closed)(void));
// Closes the window (on its own thread), waits for that thread to end, and closes the sound card.
void sim_front_stop(void);
