// The board's GPIO, PWM and IIO model over the sysfs files under the root.
#include "board/board_gpio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "board/board.h"
#include "board/wakeup.h"
#include "board_internal.h"

namespace {

constexpr int KEY_IDLE_RAW = 2999;
constexpr int BACKLIGHT_PWM_CHIP = 2;
constexpr int TP9950_PROC_BYTES = 12;
const char *const KEY_IIO_PATH = "/sys/bus/iio/devices/iio:device0/in_voltage0_raw";

struct scheduled_t {
    uint64_t mono_ms;
    int line;
    int level;
};

struct gpio_model_t {
    std::mutex lock;
    std::string root;                 // the board root this state belongs to
    std::vector<scheduled_t> pending;  // input changes waiting for the clock
    std::vector<board_gpio_change_t> history;
    std::map<int, int> seen;  // last level recorded per line
};

// Kept apart from the model: the watchers are module threads that live as long as the process.
struct watchers_t {
    std::mutex lock;
    std::set<board_wakeup_t *> all;
};

watchers_t &watchers()
{
    static watchers_t *w = new watchers_t;  // never destroyed: watchers may wait while the process exits
    return *w;
}

gpio_model_t &gm()
{
    static gpio_model_t *s = new gpio_model_t;  // never destroyed: clock steps reach it at exit
    return *s;
}

std::string gpio_file(int n, const char *attr)
{
    return "/sys/class/gpio/gpio" + std::to_string(n) + "/" + attr;
}

int level_read(int n)
{
    std::string text;
    if (!board_read_file(gpio_file(n, "value"), text) || text.empty())
        return -1;
    return text[0] == '0' ? 0 : 1;
}

// A re-rooted board starts with a model of its own.
void root_check_locked(gpio_model_t &s)
{
    if (s.root != board_root()) {
        s.root = board_root();
        s.pending.clear();
        s.history.clear();
        s.seen.clear();
    }
}

// Records the lines that changed since they were last looked at; a first look (or a baseline)
// only remembers the level.
void sample_locked(gpio_model_t &s, bool record = true)
{
    uint64_t now = board_mono_ms();
    for (int n : board_gpio_lines()) {
        int level = level_read(n);
        if (level < 0)
            continue;
        auto it = s.seen.find(n);
        if (it != s.seen.end() && it->second == level)
            continue;
        bool first = it == s.seen.end();
        s.seen[n] = level;
        if (record && !first)
            s.history.push_back({now, n, level});
    }
}

void on_clock_step()
{
    auto &s = gm();
    std::lock_guard<std::mutex> g(s.lock);
    root_check_locked(s);
    uint64_t now = board_mono_ms();
    // Apply due inputs in time order, then look at the outputs the code wrote meanwhile.
    std::stable_sort(s.pending.begin(), s.pending.end(),
                     [](const scheduled_t &a, const scheduled_t &b) { return a.mono_ms < b.mono_ms; });
    auto due = std::find_if(s.pending.begin(), s.pending.end(), [&](const scheduled_t &c) { return c.mono_ms > now; });
    bool driven = s.pending.begin() != due;
    for (auto it = s.pending.begin(); it != due; ++it)
        board_file_set(gpio_file(it->line, "value"), it->level ? "1\n" : "0\n");
    s.pending.erase(s.pending.begin(), due);
    if (driven)
        board_inputs_changed();
    sample_locked(s);
}

}  // namespace

const std::vector<int> &board_gpio_lines()
{
    // Never destroyed: clock steps sample these lines at exit.
    static const std::vector<int> *lines = new std::vector<int>{
        11, 13, 33, 34, 38, 40, 49, 71, 72, 73, 74, 75, 76, 77, 78, 79,
        80, 81, 82, 85, 87, 88, 89, 90, 91, 92, 94, 95, 96, 97, 98};
    return *lines;
}

void board_io_setup()
{
    for (int n : board_gpio_lines()) {
        board_sysfs_gpio_create(n);
        if (!board_exists(gpio_file(n, "pull_enable")))
            board_write_file(gpio_file(n, "pull_enable"), "0\n");
    }
    board_sysfs_pwm_create(BACKLIGHT_PWM_CHIP, 0);
    if (!board_exists(KEY_IIO_PATH))
        board_key_voltage_set(KEY_IDLE_RAW);
    if (!board_exists("/proc/TP9950"))
        board_write_file("/proc/TP9950", std::string(TP9950_PROC_BYTES, '\0'));
    board_clock_step_listen(on_clock_step);
    auto &s = gm();
    std::lock_guard<std::mutex> g(s.lock);
    root_check_locked(s);
    sample_locked(s, false);
}

void board_inputs_changed()
{
    auto &w = watchers();
    std::lock_guard<std::mutex> g(w.lock);
    for (board_wakeup_t *wake : w.all)
        wake->give();
}

void board_io_inputs_watch(board_wakeup_t *wake)
{
    auto &w = watchers();
    std::lock_guard<std::mutex> g(w.lock);
    w.all.insert(wake);
}

void board_gpio_input_set(int n, int level)
{
    // The detection thread polls the value: it must never find the file empty.
    board_file_set(gpio_file(n, "value"), level ? "1\n" : "0\n");
    board_inputs_changed();
}

void board_gpio_input_at(int n, uint64_t mono_ms, int level)
{
    board_clock_step_listen(on_clock_step);
    auto &s = gm();
    std::lock_guard<std::mutex> g(s.lock);
    root_check_locked(s);
    s.pending.push_back({mono_ms, n, level ? 1 : 0});
}

int board_gpio_level(int n)
{
    return level_read(n);
}

std::string board_gpio_direction(int n)
{
    std::string text;
    if (!board_read_file(gpio_file(n, "direction"), text))
        return "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

int board_gpio_pull(int n)
{
    std::string text;
    if (!board_read_file(gpio_file(n, "pull_enable"), text) || text.empty())
        return -1;
    return text[0] == '1' ? 1 : 0;
}

void board_gpio_sample()
{
    auto &s = gm();
    std::lock_guard<std::mutex> g(s.lock);
    root_check_locked(s);
    sample_locked(s);
}

std::vector<board_gpio_change_t> board_gpio_history()
{
    auto &s = gm();
    std::lock_guard<std::mutex> g(s.lock);
    root_check_locked(s);
    return s.history;
}

std::vector<int> board_gpio_history_of(int n)
{
    std::vector<int> out;
    for (const auto &c : board_gpio_history())
        if (c.line == n)
            out.push_back(c.level);
    return out;
}

void board_gpio_history_clear()
{
    auto &s = gm();
    std::lock_guard<std::mutex> g(s.lock);
    root_check_locked(s);
    s.history.clear();
    // Keep what was seen, so the next record is a real change.
}

long board_pwm_get(int chip, int channel, const char *attr)
{
    std::string text;
    std::string path = "/sys/class/pwm/pwmchip" + std::to_string(chip) + "/pwm" + std::to_string(channel) + "/" + attr;
    if (!board_read_file(path, text) || text.empty())
        return -1;
    return std::strtol(text.c_str(), nullptr, 10);
}

void board_key_voltage_set(int raw)
{
    board_file_set(KEY_IIO_PATH, std::to_string(raw) + "\n");
    board_inputs_changed();
}

void board_key_voltage_remove()
{
    std::remove(board_path(KEY_IIO_PATH).c_str());
    board_inputs_changed();
}
