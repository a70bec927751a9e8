// The board's I/O lines as the kernel shows them: the GPIO lines under "/sys/class/gpio", the
// backlight PWM channel under "/sys/class/pwm" and the key voltage under "/sys/bus/iio". They are
// real files under the board root; this model makes them, drives the inputs (a test or the
// simulator presses a call button, trips an alarm, holds a key) and records what the monitor
// writes to the outputs.
//
// Levels here are the file's: 0 low, 1 high.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The lines of the monitor's board, in ascending order.
const std::vector<int> &board_gpio_lines();

// Makes every line (value "0", direction "in", edge "none", pull_enable "0"), the export
// files, PWM chip 2 channel 0, the key-voltage channel (idle, 2999) and "/proc/TP9950".
// Idempotent; a re-rooted board needs it again.
void board_io_setup();

class board_wakeup_t;
// Gives the wake-up whenever an input is driven: a line (now, or when its scheduled time comes),
// the key voltage or the card slot (a card in or out, its device nodes made again), so that a
// thread watching the inputs may sleep until one changes.
void board_io_inputs_watch(board_wakeup_t *wake);

// Drives an input line now.
void board_gpio_input_set(int n, int level);
// Drives an input line when the manual clock reaches the given monotonic time (ms); applied on
// the clock step that passes it, so code that sleeps in between sees the change.
void board_gpio_input_at(int n, uint64_t mono_ms, int level);
// The line's value file now: 0, 1, or -1 when it cannot be read.
int board_gpio_level(int n);
// "in" or "out" (empty when unreadable), and the pull-enable attribute.
std::string board_gpio_direction(int n);
int board_gpio_pull(int n);

// Output history: every change of a line's value seen at a clock step or a sample.
struct board_gpio_change_t {
    uint64_t mono_ms;
    int line;
    int level;
};
// Looks at every line now and records the changes (clock steps do this by themselves).
void board_gpio_sample();
std::vector<board_gpio_change_t> board_gpio_history();
std::vector<int> board_gpio_history_of(int n);  // the levels one line went through
void board_gpio_history_clear();

// PWM attribute ("enable", "period", "duty_cycle") of chip/channel as a number; -1 unreadable.
long board_pwm_get(int chip, int channel, const char *attr);

// Key voltage (raw SAR-ADC value) of IIO device 0 channel 0; remove makes the channel vanish.
void board_key_voltage_set(int raw);
void board_key_voltage_remove();
