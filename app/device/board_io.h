// Board I/O: the sysfs GPIO and PWM lines (call buttons, alarm inputs, relays, power, audio
// switches, amplifiers, volume lines, decoder reset, backlight) and the GPIO detection thread
// that turns call and alarm inputs into GUI events.
//
// Levels are passed as 1 = low and 2 = high.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int GPIO_LEVEL_LOW = 1;
constexpr int GPIO_LEVEL_HIGH = 2;

// ---- sysfs access: 1 on success, 0 on failure (with its message)
int gpio_exists(int n);
int gpio_export(int n);
int gpio_direction_set(int n, int out);
int gpio_pull_enable_set(int n, int on);
int gpio_level_set(int n, int level);
int gpio_level_get(int n, int *level);
// 0 when the attribute is missing or was written, -1 when it cannot be opened or written.
int gpio_attr_write(int n, const char *attr, const char *text);
int gpio_edge_set(int n, int kind);  // 1 rising, 2 falling, 3 both, other none
int pwm_export(int chip, int channel);
int pwm_enable_set(int chip, int channel, int value);
int pwm_period_set(int chip, int channel, int value);
int pwm_duty_cycle_set(int chip, int channel, int value);

// ---- board functions
// Configures every line and starts gpio_det_task.
int gpio_init(void);
// The line set-up of gpio_init without the thread.
void gpio_lines_init(void);

int backlight_enable(int on);
int backlight_level_set(int level);  // 0..100

int ring_output_gpio_ctrl_volume(int level);
int talk_output_gpio_ctrl_volume(int level);
int ring_amp_enable(int on);
int talk_amp_enable(int on);
int gpio11_output_set(int level);
int gate_relay_set(int on);
int door1_audio_switch_set(int on);
int door2_audio_switch_set(int on);
int audio_switch78_set(int on);
int audio_switch77_set(int on);
int audio_switch77_get(void);
int app_talk_switch81_set(int on);
int app_talk_switch82_set(int on);
int record_audio_switch_set(int on);

int door_lock_relay_set(int door, int on);
int door_lock_relay_release_all(void);
int door1_power_set(int on);
int door2_power_set(int on);
int cctv1_power_set(int on);
int cctv2_power_set(int on);

int tp9950_reset_pulse(void);
int tp9950_reset_hold(void);
int tp9950_reset_release(void);
int tp9950_reset_released(void);

int alarm_sensor1_ready(void);
int alarm_sensor2_ready(void);

// ---- audio presets
enum audio_route_mode_e { AUDIO_ROUTE_DOOR1 = 0, AUDIO_ROUTE_DOOR2 = 1, AUDIO_ROUTE_INTERCOM = 2, AUDIO_ROUTE_IDLE = 3 };
int audio_route_talk_set(int mode);
int audio_route_tone_to_door(int door, int on);
int audio_route_app_view_set(void);
int record_audio_route_set(int on);
int door_audio_connect(int door);

// ---- GPIO detection
// Set by the standby screen: the thread waits 1 s before its next poll.
extern std::atomic<uint8_t> gpio_det_pause;
// Sets gpio_det_pause: the thread's next pass starts with the pause.
void gpio_det_pause_request(void);
void *gpio_det_task(void *arg);
// The thread's start (last input levels read once, call times forgotten) and one poll pass,
// ending with its 10 ms sleep.
void gpio_det_levels_init(void);
void gpio_det_poll(void);
