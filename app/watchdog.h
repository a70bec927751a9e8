// The GUI watchdog: a counter the tick thread advances once per pass and the GUI thread's
// one-second feed task clears. Disarmed until the logo screen is left.
#pragma once

#include <cstdint>

// Tick passes without a feed after which the process ends.
constexpr int32_t WATCH_DOG_TIMEOUT_PASSES = 1500;
// The process's exit status when the watchdog ends it (what exit(-1) gave).
constexpr int WATCH_DOG_EXIT_STATUS = 255;

// Arms the watchdog (guard 0) and clears the counter. The calling thread, the GUI thread, is
// the one the watchdog watches.
void watch_dog_start(void);
// Clears the counter.
void watch_dog_feed(void);
// Disarmed: 0, counter untouched. Armed: the counter's value, then the counter is advanced.
int32_t watch_dog_count_inc(void);
// Whether the watchdog is armed.
bool watch_dog_armed(void);

// A deliberate wait of the GUI thread (a bus answer slot, a door-line pulse, a settle pause):
// sleeps ms on the board clock. In the watched thread the watchdog is fed before and after
// it, so that a burst of such waits in one pass of the GUI loop is not taken for a stuck
// loop; the feed task runs only once a second, so a burst that began late in its period had
// only a third of the time-out left. In any other thread it is a plain sleep. One wait must
// stay well under the time-out.
void watch_dog_wait_ms(uint32_t ms);
// One step of a bounded wait of the watched thread that is not a sleep of its own (a wait for
// another thread's work): feeds the watchdog, as watch_dog_wait_ms does around its sleep. In
// any other thread it does nothing. A wait of this kind ends at its bound, so a loop that is
// truly stuck still ends the process.
void watch_dog_wait_step(void);
