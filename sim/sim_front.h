// The simulated board's front end inside the monitor process: the window that shows the frame
// buffer and turns mouse and keys into the board's inputs.
#pragma once

// Opens the window in a thread of its own when the board is configured to show one
// (MONITOR_SIM_WINDOW=1 and a display); otherwise does nothing. Closing the window powers the
// simulated unit off (the process ends).
void sim_front_start(void);
