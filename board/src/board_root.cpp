// Root folder of the simulated board and the mapping of device paths onto it.
#include "board/board.h"
#include "board/board_config.h"
#include "board/board_gpio.h"
#include "board_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct root_state_t {
    std::mutex lock;
    std::string root;
    bool started = false;
};

root_state_t &root_state()
{
    static root_state_t s;
    return s;
}

// Folders of the device's flash file system that exist on every unit as it is shipped.
constexpr const char *device_folders[] = {"/app/app", "/app/data", "/etc/config", "/tmp", "/dev"};

std::string default_root()
{
    const char *env = std::getenv("MONITOR_BOARD_ROOT");
    if (env && *env)
        return env;
    return "./board_root";
}

}  // namespace

int board_init(const char *root)
{
    auto &s = root_state();
    std::string r = root && *root ? root : default_root();
    std::error_code ec;
    fs::create_directories(r, ec);
    if (!fs::is_directory(r, ec))
        return -1;
    std::string abs = fs::absolute(r, ec).lexically_normal().string();
    while (abs.size() > 1 && abs.back() == '/')
        abs.pop_back();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.root = abs;
        s.started = true;
    }
    for (const char *d : device_folders)
        fs::create_directories(abs + d, ec);
    board_state_reset();
    board_ipc_reroot();
    board_clock_reset();
    board_io_setup();  // the kernel's GPIO, PWM, IIO and decoder files of a booted unit
    board_config_load();  // the world around this unit, when its root describes one
    return 0;
}

const std::string &board_root()
{
    auto &s = root_state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.started)
            return s.root;
    }
    board_init(nullptr);
    return s.root;
}

std::string board_path(std::string_view device_path)
{
    // Normalise the device path by its words, so that ".." stops at the device's "/".
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < device_path.size()) {
        size_t j = device_path.find('/', i);
        if (j == std::string_view::npos)
            j = device_path.size();
        std::string_view w = device_path.substr(i, j - i);
        if (w == "..") {
            if (!words.empty())
                words.pop_back();
        } else if (!w.empty() && w != ".") {
            words.push_back(w);
        }
        i = j + 1;
    }
    std::string out = board_root();
    for (auto w : words) {
        out += '/';
        out += w;
    }
    return out;
}

FILE *board_fopen(std::string_view device_path, const char *mode)
{
    return std::fopen(board_path(device_path).c_str(), mode);
}

int board_open(std::string_view device_path, int flags, mode_t mode)
{
    return ::open(board_path(device_path).c_str(), flags, mode);
}

int board_mkdirs(std::string_view device_path)
{
    std::error_code ec;
    std::string p = board_path(device_path);
    fs::create_directories(p, ec);
    return fs::is_directory(p, ec) ? 0 : -1;
}

bool board_exists(std::string_view device_path)
{
    std::error_code ec;
    return fs::exists(board_path(device_path), ec);
}

int board_write_file(std::string_view device_path, std::string_view data, mode_t mode)
{
    std::string p = board_path(device_path);
    std::error_code ec;
    fs::create_directories(fs::path(p).parent_path(), ec);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += size_t(n);
    }
    return ::close(fd) == 0 ? 0 : -1;
}

bool board_read_file(std::string_view device_path, std::string &out)
{
    std::ifstream in(board_path(device_path), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}
