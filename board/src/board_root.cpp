// Root folder of the simulated board and the mapping of device paths onto it.
#include "board/board.h"
#include "board/board_config.h"
#include "board/board_gpio.h"
#include "board/medium.h"
#include "board_internal.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct root_state_t {
    std::mutex lock;
    std::string root;
    bool started = false;
};

root_state_t &root_state()
{
    static root_state_t *s = new root_state_t;  // never destroyed: threads map paths at exit
    return *s;
}

// Folders of the device's flash file system that exist on every unit as it is shipped.
constexpr const char *device_folders[] = {"/app/app", "/app/data", "/etc/config", "/tmp", "/dev"};

constexpr const char *TEMP_FALLBACK = "/tmp";

// This process's temporary root; read without a lock by a signal handler.
struct temp_root_t {
    std::mutex lock;
    char path[PATH_MAX] = {};
    std::atomic<pid_t> owner{0};  // 0: none (a forked child's is its parent's)
    bool exit_hooked = false;
};

temp_root_t &temp_root()
{
    static temp_root_t t;
    return t;
}

std::string default_root()
{
    const char *env = std::getenv("MONITOR_BOARD_ROOT");
    if (env && *env)
        return env;
    return "./board_root";
}

std::string temp_folder()
{
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);
    return ec || p.empty() ? TEMP_FALLBACK : p.string();
}

void temp_root_exit()
{
    board_temp_root_remove_now();
}

// Once per process, before its first root: what processes that are gone left goes, and
// SIGINT and SIGTERM release what this one will hold.
void board_start_once()
{
    static std::atomic<pid_t> started{0};
    pid_t me = getpid();
    if (started.exchange(me) == me)
        return;
    // The state a signal handler reads is made here, never first in the handler.
    board_owner_self();
    temp_root();
    board_ipc_sweep();
    board_temp_roots_sweep();
    board_attrs_sweep();
    board_release_signals_hook();
}

}  // namespace

int board_init_temp(const char *name)
{
    board_start_once();
    auto &t = temp_root();
    std::string root = temp_folder() + "/" + name + "-" + std::to_string(getpid());
    {
        std::lock_guard<std::mutex> g(t.lock);
        if (t.owner.load() == getpid() && root != t.path)
            board_temp_root_remove_now();  // one temporary root per process
        t.owner = 0;
        struct stat st {};
        if (::lstat(root.c_str(), &st) == 0) {
            // Left by an earlier process of this pid; another user's folder is never touched.
            if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
                return -1;
            board_tree_remove(root.c_str());
        }
        if (root.size() >= sizeof t.path || ::mkdir(root.c_str(), 0700) != 0 || !board_owner_mark_write(root)) {
            board_tree_remove(root.c_str());
            return -1;
        }
        std::memcpy(t.path, root.c_str(), root.size() + 1);
        t.owner = getpid();
        if (!t.exit_hooked) {
            t.exit_hooked = true;
            std::atexit(temp_root_exit);
            std::at_quick_exit(temp_root_exit);
        }
    }
    return board_init(root.c_str());
}

void board_release()
{
    board_ipc_release();
    board_attrs_remove_now();
    auto &t = temp_root();
    std::lock_guard<std::mutex> g(t.lock);
    board_temp_root_remove_now();
}

void board_temp_root_remove_now()
{
    auto &t = temp_root();
    if (t.owner.load() != getpid())
        return;
    t.owner = 0;
    board_tree_remove(t.path);
}

void board_temp_roots_sweep()
{
    board_owned_folders_sweep(temp_folder(), "");
}

int board_init(const char *root)
{
    board_start_once();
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
    board_attrs_mount(abs);  // before anything is written into the trees
    for (const char *d : device_folders)
        fs::create_directories(abs + d, ec);
    board_state_reset();
    board_flush_delay_set(0);
    board_remove_delay_set(0);
    board_ipc_reroot();
    board_clock_reset();
    board_io_setup();  // the kernel's GPIO, PWM, IIO and decoder files of a booted unit
    board_config_load();  // the world around this unit, when its root describes one
    return 0;
}

namespace {

// A start on first use: the thread that runs it, and a lock the other first users wait on.
std::mutex first_start;
std::atomic<std::thread::id> first_starter{};

}  // namespace

std::string board_root()
{
    auto &s = root_state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        // The root is set early in a start, which itself maps paths; any other thread waits
        // until a start on first use is complete.
        std::thread::id starter = first_starter.load();
        if (s.started && (starter == std::thread::id() || starter == std::this_thread::get_id()))
            return s.root;  // a copy: a later board_init may assign it
    }
    std::lock_guard<std::mutex> f(first_start);
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.started)
            return s.root;
    }
    first_starter = std::this_thread::get_id();
    board_init(nullptr);
    first_starter = std::thread::id();
    std::lock_guard<std::mutex> g(s.lock);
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

namespace {

bool write_all(int fd, const void *data, size_t len)
{
    const auto *p = static_cast<const uint8_t *>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, p + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The path of a device file under the root, its folder made so that a first write finds it.
std::string path_with_folder(std::string_view device_path)
{
    std::string p = board_path(device_path);
    std::error_code ec;
    fs::create_directories(fs::path(p).parent_path(), ec);
    return p;
}

}  // namespace

int board_write_file(std::string_view device_path, std::string_view data, mode_t mode)
{
    std::string p = path_with_folder(device_path);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    if (!write_all(fd, data.data(), data.size())) {
        ::close(fd);
        return -1;
    }
    return ::close(fd) == 0 ? 0 : -1;
}

namespace {

std::atomic<uint32_t> flush_delay_ms{0};
std::atomic<uint32_t> remove_delay_us{0};
thread_local uint64_t remove_owed_us = 0;  // removal time not yet waited for, below a millisecond

// A flush to the medium, as slow as the board's medium is made.
int medium_flush(int fd)
{
    board_medium_flush_wait();
    return ::fsync(fd);
}

// Fills the open temporary file fd and renames it over path: whoever opens path finds the old
// content or the new, whole. durable: the content is on the medium before the rename.
int swap_in(int fd, const std::string &tmp, const std::string &path, const void *data, size_t len, bool durable)
{
    if (!write_all(fd, data, len) || (durable && medium_flush(fd) != 0)) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return -1;
    }
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

int board_file_replace(std::string_view device_path, const void *data, size_t len, mode_t mode)
{
    std::string path = board_path(device_path);
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || swap_in(fd, tmp, path, data, len, true) != 0)
        return -1;
    // The rename itself reaches the medium only with its folder.
    std::string dir = path.substr(0, path.rfind('/'));
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        medium_flush(dfd);
        ::close(dfd);
    }
    return 0;
}

void board_flush_delay_set(uint32_t ms)
{
    flush_delay_ms = ms;
}

void board_medium_flush_wait()
{
    if (uint32_t ms = flush_delay_ms.load())
        board_sleep_ms(ms);
}

void board_remove_delay_set(uint32_t us)
{
    remove_delay_us = us;
}

void board_medium_remove_wait()
{
    uint32_t us = remove_delay_us.load();
    if (us == 0)
        return;
    remove_owed_us += us;
    if (remove_owed_us < 1000)
        return;
    uint64_t ms = remove_owed_us / 1000;
    remove_owed_us %= 1000;
    board_sleep_ms(uint32_t(ms));
}

int board_remove(std::string_view device_path)
{
    std::string p = board_path(device_path);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return -1;
    board_medium_remove_wait();
    return ::remove(p.c_str()) == 0 ? 0 : -1;
}

int64_t board_file_size(std::string_view device_path)
{
    struct stat st {};
    if (::stat(board_path(device_path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

int board_file_set(std::string_view device_path, std::string_view data, mode_t mode)
{
    std::string path = path_with_folder(device_path);
    // A name of this write's own: two writers of one file never write into each other's.
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fchmod(fd, mode) != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return -1;
    }
    return swap_in(fd, tmp, path, data.data(), data.size(), false);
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
