// The screen tests' double of the cloud bridge: every call of vamo_api.h is recorded and
// answers from a settable record, so a screen runs offline, without the camera SDK, and a test
// sees what it asked of the cloud side.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "vamo_api.h"

struct vamo_api_double_call_t {
    std::string name;
    std::vector<long long> args;
    std::vector<std::string> texts;
};

// What the stand-in answers. Tests set it before the code under test runs.
struct vamo_api_double_cfg_t {
    int key_storage_check = 1; // credentials stored
    int auto_burn = 0;
    int register_index = 0;
    int xls_register = 1; // result of vamo_key_and_key_xls_register
    int online = 0;
    int network_state = VAMO_NET_LINK_DOWN;
    int viewers = 0;
    vamo_weather_t weather{};
    std::string qrcode;                   // empty: none held
    std::array<std::string, 4> names;      // empty: not named by the app
    std::string uuid, key, conf_name;     // empty: nothing registered
    // Board time an event notification takes after it is recorded (a storage host that takes
    // the connection and does not answer, until the upload's time-out).
    uint32_t notify_wait_ms = 0;
};

vamo_api_double_cfg_t &vamo_api_double_cfg(void);
// The calls so far (effects only; plain getters are not recorded), oldest first.
std::vector<vamo_api_double_call_t> vamo_api_double_calls(void);
// Names of the recorded calls, in order.
std::vector<std::string> vamo_api_double_names(void);
// The calls of one name as lines "name arg.. text..", oldest first.
std::vector<std::string> vamo_api_double_lines(const std::string &name);
// Forgets the calls and restores the default answers.
void vamo_api_double_reset(void);
