// Recording double of the cloud bridge for the screen tests (see vamo_api_double.h).
#include "vamo_api_double.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board.h"

namespace {

// A long-running program keeps only the newest calls.
constexpr size_t CALL_LOG_MAX = 4096;

struct double_state_t {
    std::mutex lock;
    vamo_api_double_cfg_t cfg;
    std::vector<vamo_api_double_call_t> calls;
    std::string qrcode; // what vamo_api_qrcode_get hands out
};

double_state_t &st()
{
    static double_state_t s;
    return s;
}

void record(const char *name, std::vector<long long> args, std::vector<std::string> texts = {})
{
    auto &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.calls.size() >= CALL_LOG_MAX)
        s.calls.erase(s.calls.begin());
    s.calls.push_back({name, std::move(args), std::move(texts)});
}

std::string text_or_empty(const char *t)
{
    return t ? std::string(t) : std::string();
}

int online()
{
    return st().cfg.online ? 1 : 0;
}

// Copies a text into a caller's 64-byte buffer, cut to fit.
void copy64(char *dst, const std::string &src)
{
    constexpr size_t BUF = 64;
    size_t n = std::min(src.size(), BUF - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

} // namespace

vamo_api_double_cfg_t &vamo_api_double_cfg(void)
{
    return st().cfg;
}

std::vector<vamo_api_double_call_t> vamo_api_double_calls(void)
{
    std::lock_guard<std::mutex> g(st().lock);
    return st().calls;
}

std::vector<std::string> vamo_api_double_names(void)
{
    std::vector<std::string> out;
    for (const auto &c : vamo_api_double_calls())
        out.push_back(c.name);
    return out;
}

std::vector<std::string> vamo_api_double_lines(const std::string &name)
{
    std::vector<std::string> out;
    for (const auto &c : vamo_api_double_calls())
        if (c.name == name) {
            std::string s = c.name;
            for (long long a : c.args)
                s += " " + std::to_string(a);
            for (const std::string &t : c.texts)
                s += " " + t;
            out.push_back(s);
        }
    return out;
}

void vamo_api_double_reset(void)
{
    auto &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    s.calls.clear();
    s.cfg = vamo_api_double_cfg_t{};
}

int vamo_api_task_start(const char *pid)
{
    record("vamo_api_task_start", {}, {text_or_empty(pid)});
    return 1;
}

int vamo_key_storage_check(void)
{
    record("vamo_key_storage_check", {});
    return st().cfg.key_storage_check;
}

int vamo_key_auto_burn(void)
{
    record("vamo_key_auto_burn", {});
    return st().cfg.auto_burn;
}

int vamo_api_register_index_get(void)
{
    return st().cfg.register_index;
}

void vamo_api_register_index_set(int index)
{
    record("vamo_api_register_index_set", {index});
    st().cfg.register_index = index;
}

int vamo_key_and_key_xls_register(int row)
{
    record("vamo_key_and_key_xls_register", {row});
    return st().cfg.xls_register;
}

int vamo_uuid_and_key_read(char *uuid, char *key)
{
    const auto &c = st().cfg;
    if (!uuid || !key || c.uuid.empty())
        return 0;
    copy64(uuid, c.uuid);
    copy64(key, c.key);
    return 1;
}

int vamo_key_conf_name_get(char *name)
{
    const auto &c = st().cfg;
    if (!name || c.conf_name.empty())
        return 0;
    size_t dot = c.conf_name.find('.');
    if (dot == std::string::npos)
        return 0;
    copy64(name, c.conf_name.substr(0, dot));
    return 1;
}

int vaom_api_data_reset(void)
{
    record("vaom_api_data_reset", {});
    return 0;
}

int vamo_api_cloud_online(void)
{
    return online();
}

int vamo_api_network_state_get(void)
{
    return st().cfg.network_state;
}

int vamo_api_home_page_flag_set(uint8_t flag)
{
    record("vamo_api_home_page_flag_set", {flag});
    return 1;
}

void vamo_api_weather_request_set(uint8_t flag)
{
    record("vamo_api_weather_request_set", {flag});
}

vamo_weather_t *vamo_api_weather_get(vamo_weather_t *out)
{
    if (out)
        *out = st().cfg.weather;
    return out;
}

int vamo_api_viewer_count(void)
{
    return online() ? st().cfg.viewers : 0;
}

const char *vamo_api_qrcode_get(void)
{
    auto &s = st();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.cfg.qrcode.empty())
        return nullptr;
    s.qrcode = s.cfg.qrcode.substr(0, 127);
    return s.qrcode.c_str();
}

int vamo_api_wifi_connected_notify(void)
{
    record("vamo_api_wifi_connected_notify", {});
    return online();
}

const char *vamo_api_channel_name_get(int input)
{
    if (input < 1 || input > 4)
        return nullptr;
    const std::string &n = st().cfg.names[size_t(input - 1)];
    return n.empty() ? nullptr : n.c_str();
}

int vamo_api_open_door_report(int value)
{
    record("vamo_api_open_door_report", {value});
    return online();
}

int vamo_api_garage_door_report(int value)
{
    record("vamo_api_garage_door_report", {value});
    return online();
}

int vamo_api_app_talk_refused(int start)
{
    record("vamo_api_app_talk_refused", {start});
    return 1;
}

int vamo_api_home_mode_report(int home_mode)
{
    record("vamo_api_home_mode_report", {home_mode});
    if (home_mode < 0 || home_mode > 2)
        return 0;
    return online();
}

int vamo_api_channel_list_report(int current, int valid1, const char *name1, int valid2, const char *name2,
                                 int valid3, const char *name3, int valid4, const char *name4)
{
    record("vamo_api_channel_list_report", {current, valid1, valid2, valid3, valid4},
           {text_or_empty(name1), text_or_empty(name2), text_or_empty(name3), text_or_empty(name4)});
    return online() && (valid1 || valid2 || valid3 || valid4) ? 1 : 0;
}

int vamo_api_call_event(int input, const uint8_t *, uint32_t len)
{
    record("vamo_api_call_event", {input, len});
    return online();
}

int vamo_api_door_event_notify(int kind, const uint8_t *, uint32_t len)
{
    record("vamo_api_door_event_notify", {kind, len});
    if (uint32_t ms = vamo_api_double_cfg().notify_wait_ms)
        board_sleep_ms(ms);
    return online();
}

int vamo_api_alarm_event_notify(int number, const uint8_t *, uint32_t len)
{
    record("vamo_api_alarm_event_notify", {number, len});
    return online();
}

// No channel is ever set up without the bridge; frames are dropped (not recorded: every
// audio frame comes here).
int vamo_ipc_ring_buffer_append_data(int channel, const uint8_t *, uint32_t, uint32_t, uint64_t)
{
    return channel < 0 || channel > 15 ? -2 : -1;
}
