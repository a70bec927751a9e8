// The monitor's data points: the phone app's commands turned into cloud commands for the GUI
// thread (GUI event 6), and the reports of the monitor's state back to the app.
// Monitor code: functions return 1/0 unless said.
#pragma once

#include <cstddef>

struct obj_dp_cmd_t;

// Data points exchanged with the phone app.
enum vamo_dp_id_e {
    VAMO_DP_MOTION = 115,       // bool, command (echoed)
    VAMO_DP_UNLOCK = 148,       // bool, command and report
    VAMO_DP_CHANNEL = 231,      // string, command and report
    VAMO_DP_LEAVE_HOME = 232,   // bool
    VAMO_DP_HOUSE_MODE = 233,   // enum 0 leave home, 1 at home, 2 sleep
    VAMO_DP_NUMBER = 234,       // string, report only
    VAMO_DP_AT_HOME = 236,      // bool
    VAMO_DP_SLEEP = 237,        // bool
    VAMO_DP_ACCEPTED = 238,     // string, report
    VAMO_DP_GATE = 239,         // bool, command and report
};

// Longest channel name the app may set, in bytes: one list entry must fit 128 bytes and the
// whole report 512 with four such names.
constexpr size_t VAMO_CHANNEL_NAME_MAX = 63;
constexpr size_t VAMO_CHANNEL_ENTRY_SIZE = 128;
constexpr size_t VAMO_CHANNEL_REPORT_SIZE = 512;
constexpr int VAMO_CHANNEL_COUNT = 4;

// The handler of object data-point commands (the SDK's "cmmod" thread). Only the first item
// is handled.
void vamo_dp_handle_func(const obj_dp_cmd_t *cmd);

// Copies the name the app gave input 1..4 into out (bounded, always terminated); 0 while the
// app has not named it or the arguments are bad.
int vamo_dp_channel_name_copy(int input, char *out, size_t size);
// Forgets the names the app set (factory reset, tests).
void vamo_dp_channel_names_clear(void);

// Reports not in vamo_api.h: data point 238 ("148,239"; 1 when online) and 234 (decimal
// text; the online flag).
int vamo_api_dp238_report(void);
int vamo_api_number_report(int value);
