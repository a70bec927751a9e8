// The board's serial lines: a shared wire per line name, with the line's byte timing on the
// board clock, joined across processes through datagram sockets in a hub folder.
#include "board/board_uart.h"

#include "board/board.h"
#include "board_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr int UART_FD_FIRST = 0x4000;  // far from host descriptors, so a mix-up is plain
constexpr size_t UART_DGRAM_MAX = 4096;
constexpr speed_t UART_DEFAULT_SPEED = B9600;

constexpr int WRITER_OUTSIDE = -1;  // board_uart_inject

struct rx_byte_t {
    uint64_t at_us;  // when the byte's stop bit has passed
    uint8_t byte;
    int writer;  // who sent it: a descriptor, or a negative id for other units
};

struct endpoint_t {
    std::string line;
    termios attr{};
    std::deque<rx_byte_t> rx;
    int wake = -1;  // an eventfd: bytes were put in rx, for a thread blocked in board_uart_wait_us
};

struct line_t {
    // Each transmitter sends its own bytes one after the other; transmitters do not listen
    // before they talk, so two of them at once garble each other's bytes.
    std::map<int, uint64_t> writer_free_us;
    std::map<std::string, int> remote_ids;  // other processes' sockets -> writer ids
    int users = 0;
    int sock = -1;  // this process's socket in the hub folder
    std::string sock_path;
};

struct uart_state_t {
    std::recursive_mutex lock;
    std::string root;  // the board root these lines belong to
    std::map<int, endpoint_t> eps;
    std::map<std::string, line_t> lines;
    int next_fd = UART_FD_FIRST;
    bool hub_dir_given = false;
    std::string hub_dir;
};

uart_state_t &us()
{
    static uart_state_t s;
    return s;
}

void line_sock_close(line_t &l)
{
    if (l.sock >= 0) {
        close(l.sock);
        unlink(l.sock_path.c_str());
    }
    l.sock = -1;
}

void wake_give(int wake)
{
    uint64_t one = 1;
    if (wake >= 0 && write(wake, &one, sizeof one) < 0) {
        // Full only when nobody waits: the waiter to come finds the bytes anyway.
    }
}

void endpoint_forget(uart_state_t &s, int fd)
{
    auto it = s.eps.find(fd);
    if (it == s.eps.end())
        return;
    if (it->second.wake >= 0)
        close(it->second.wake);
    s.eps.erase(it);
}

// A re-rooted board (a new test) starts with no line open.
void check_root(uart_state_t &s)
{
    std::string root = board_root();
    if (s.root == root)
        return;
    for (auto &[name, l] : s.lines)
        line_sock_close(l);
    s.lines.clear();
    while (!s.eps.empty())
        endpoint_forget(s, s.eps.begin()->first);
    s.root = root;
}

std::string hub_dir(uart_state_t &s)
{
    if (s.hub_dir_given)
        return s.hub_dir;
    const char *env = std::getenv("MONITOR_BOARD_BUS");
    return env ? env : "";
}

uint32_t baud_of(speed_t sp)
{
    switch (sp) {
    case B300: return 300;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 9600;
    }
}

uint64_t byte_us_of(const termios &t)
{
    uint32_t bits = 1;  // start bit
    switch (t.c_cflag & CSIZE) {
    case CS5: bits += 5; break;
    case CS6: bits += 6; break;
    case CS7: bits += 7; break;
    default: bits += 8; break;
    }
    if (t.c_cflag & PARENB)
        bits += 1;
    bits += (t.c_cflag & CSTOPB) ? 2 : 1;
    uint32_t baud = baud_of(cfgetospeed(&t));
    return (uint64_t(bits) * 1'000'000u + baud - 1) / baud;
}

termios default_attr()
{
    termios t{};
    t.c_cflag = CS8 | CREAD | CLOCAL;
    cfsetispeed(&t, UART_DEFAULT_SPEED);
    cfsetospeed(&t, UART_DEFAULT_SPEED);
    return t;
}

// Places a transmitter's bytes on the wire, for every end open in this process. Where they
// overlap another transmitter's bytes in time, both become one garbled byte: the line is
// open-collector, so a 0 bit of either wins. Bytes from another process come in the order
// they were sent there; their times here are only as good as the moment they were taken in,
// so they queue after everything on the wire instead of colliding.
void wire_put(uart_state_t &s, const std::string &name, const uint8_t *data, size_t n, uint64_t byte_us, int writer,
              bool after_all = false)
{
    line_t &l = s.lines[name];
    uint64_t now = board_mono_us();
    uint64_t &busy = l.writer_free_us[writer];
    uint64_t t = busy > now ? busy : now;
    if (after_all)
        for (const auto &[w, free_us] : l.writer_free_us)
            t = free_us > t ? free_us : t;
    std::vector<rx_byte_t> timed;
    timed.reserve(n);
    for (size_t i = 0; i < n; i++) {
        t += byte_us;
        timed.push_back({t, data[i], writer});
    }
    busy = t;
    for (auto &[fd, ep] : s.eps) {
        if (ep.line != name)
            continue;
        for (const rx_byte_t &b : timed) {
            auto it = ep.rx.begin();
            while (it != ep.rx.end() && it->at_us + byte_us <= b.at_us)
                it++;
            if (it != ep.rx.end() && it->writer != writer && it->at_us < b.at_us + byte_us) {
                it->byte &= b.byte;
                continue;
            }
            ep.rx.insert(it, b);
        }
        wake_give(ep.wake);
    }
}

// Takes in what other processes put on the lines since the last call.
void hub_pump(uart_state_t &s)
{
    uint8_t buf[UART_DGRAM_MAX];
    for (auto &[name, l] : s.lines) {
        if (l.sock < 0)
            continue;
        for (;;) {
            sockaddr_un from{};
            socklen_t from_len = sizeof from;
            ssize_t n = recvfrom(l.sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &from_len);
            if (n <= 0)
                break;
            std::string key(from.sun_path, strnlen(from.sun_path, sizeof from.sun_path));
            auto id = l.remote_ids.try_emplace(key, WRITER_OUTSIDE - 1 - int(l.remote_ids.size())).first->second;
            wire_put(s, name, buf, size_t(n), byte_us_of(default_attr()), id, true);
        }
    }
}

std::string sock_prefix(const std::string &line)
{
    return line + ".";
}

void hub_send(uart_state_t &s, const std::string &name, const uint8_t *data, size_t n)
{
    std::string dir = hub_dir(s);
    if (dir.empty() || n == 0)
        return;
    const line_t &l = s.lines[name];
    int sock = l.sock >= 0 ? l.sock : socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return;
    DIR *d = opendir(dir.c_str());
    if (d) {
        std::string prefix = sock_prefix(name);
        while (dirent *e = readdir(d)) {
            std::string fname = e->d_name;
            if (fname.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::string path = dir + "/" + fname;
            if (path == l.sock_path)
                continue;
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            if (path.size() >= sizeof a.sun_path)
                continue;
            memcpy(a.sun_path, path.c_str(), path.size() + 1);
            for (size_t off = 0; off < n; off += UART_DGRAM_MAX) {
                size_t len = n - off < UART_DGRAM_MAX ? n - off : UART_DGRAM_MAX;
                if (sendto(sock, data + off, len, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 &&
                    (errno == ECONNREFUSED || errno == ENOENT)) {
                    unlink(path.c_str());  // a unit that went away left its socket behind
                    break;
                }
            }
        }
        closedir(d);
    }
    if (sock != l.sock)
        close(sock);
}

void hub_join(uart_state_t &s, const std::string &name, line_t &l)
{
    std::string dir = hub_dir(s);
    if (dir.empty() || l.sock >= 0)
        return;
    std::string path = dir + "/" + sock_prefix(name) + std::to_string(getpid()) + ".sock";
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path)
        return;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return;
    unlink(path.c_str());
    if (bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(sock);
        return;
    }
    l.sock = sock;
    l.sock_path = path;
}

endpoint_t *find(uart_state_t &s, int fd)
{
    auto it = s.eps.find(fd);
    if (it == s.eps.end()) {
        errno = EBADF;
        return nullptr;
    }
    return &it->second;
}

// "/dev/ttySAK1" -> "ttySAK1"; only serial devices are lines of the board.
bool line_name(std::string_view path, std::string *name)
{
    constexpr std::string_view dev = "/dev/";
    if (path.substr(0, dev.size()) != dev)
        return false;
    std::string_view n = path.substr(dev.size());
    if (n.substr(0, 3) != "tty" || n.size() > 32 || n.find('/') != std::string_view::npos)
        return false;
    *name = std::string(n);
    return true;
}

}  // namespace

int board_uart_open(std::string_view device_path)
{
    std::string name;
    if (!line_name(device_path, &name)) {
        errno = ENOENT;
        return -1;
    }
    auto &s = us();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    check_root(s);
    int fd = s.next_fd++;
    s.eps[fd] = endpoint_t{name, default_attr(), {}, eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    line_t &l = s.lines[name];
    l.users++;
    hub_join(s, name, l);
    return fd;
}

namespace {

// Runs f on an open end of a line under the lock; fail (errno EBADF) when fd is not open.
template <typename R, typename F>
R with_endpoint(int fd, R fail, F f)
{
    auto &s = us();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    check_root(s);
    endpoint_t *ep = find(s, fd);
    return ep ? f(s, *ep) : fail;
}

}  // namespace

int board_uart_close(int fd)
{
    return with_endpoint(fd, -1, [fd](uart_state_t &s, endpoint_t &ep) {
        line_t &l = s.lines[ep.line];
        if (--l.users <= 0)
            line_sock_close(l);
        endpoint_forget(s, fd);
        return 0;
    });
}

ssize_t board_uart_read(int fd, void *buf, size_t size)
{
    return with_endpoint(fd, ssize_t(-1), [&](uart_state_t &s, endpoint_t &ep) {
        hub_pump(s);
        uint64_t now = board_mono_us();
        size_t n = 0;
        auto *out = static_cast<uint8_t *>(buf);
        while (n < size && !ep.rx.empty() && ep.rx.front().at_us <= now) {
            out[n++] = ep.rx.front().byte;
            ep.rx.pop_front();
        }
        if (n == 0 && size > 0) {
            errno = EAGAIN;
            return ssize_t(-1);
        }
        return ssize_t(n);
    });
}

ssize_t board_uart_write(int fd, const void *buf, size_t size)
{
    return with_endpoint(fd, ssize_t(-1), [&](uart_state_t &s, endpoint_t &ep) {
        hub_pump(s);  // bytes that other processes sent earlier go on the wire first
        std::string name = ep.line;
        wire_put(s, name, static_cast<const uint8_t *>(buf), size, byte_us_of(ep.attr), fd);
        hub_send(s, name, static_cast<const uint8_t *>(buf), size);
        return ssize_t(size);
    });
}

int board_uart_tcgetattr(int fd, struct termios *attr)
{
    if (!attr)
        return -1;
    return with_endpoint(fd, -1, [attr](uart_state_t &, endpoint_t &ep) {
        *attr = ep.attr;
        return 0;
    });
}

int board_uart_tcsetattr(int fd, int when, const struct termios *attr)
{
    if (!attr || (when != TCSANOW && when != TCSADRAIN && when != TCSAFLUSH)) {
        errno = EINVAL;
        return -1;
    }
    return with_endpoint(fd, -1, [&](uart_state_t &, endpoint_t &ep) {
        ep.attr = *attr;
        if (when == TCSAFLUSH)
            ep.rx.clear();
        return 0;
    });
}

int board_uart_tcflush(int fd, int queue)
{
    return with_endpoint(fd, -1, [queue](uart_state_t &, endpoint_t &ep) {
        if (queue == TCIFLUSH || queue == TCIOFLUSH) {
            // Only what has already arrived is discarded; bytes still on the wire come later.
            uint64_t now = board_mono_us();
            while (!ep.rx.empty() && ep.rx.front().at_us <= now)
                ep.rx.pop_front();
        }
        return 0;
    });
}

uint64_t board_uart_byte_us(int fd)
{
    return with_endpoint(fd, uint64_t(0), [](uart_state_t &, endpoint_t &ep) { return byte_us_of(ep.attr); });
}

void board_uart_hub_dir_set(const std::string &dir)
{
    auto &s = us();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.hub_dir_given = true;
    s.hub_dir = dir;
}

std::string board_hub_dir()
{
    auto &s = us();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return hub_dir(s);
}

int board_uart_inject(std::string_view device_path, const void *buf, size_t size)
{
    std::string name;
    if (!line_name(device_path, &name))
        return -1;
    auto &s = us();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    check_root(s);
    auto it = s.lines.find(name);
    if ((it == s.lines.end() || it->second.users == 0) && hub_dir(s).empty())
        return -1;
    hub_pump(s);
    wire_put(s, name, static_cast<const uint8_t *>(buf), size, byte_us_of(default_attr()), WRITER_OUTSIDE);
    hub_send(s, name, static_cast<const uint8_t *>(buf), size);
    return 0;
}

namespace {

// What a waiter on fd does next: 1 a byte has arrived, 0 the deadline passed, -1 no such end;
// else (2) it blocks until *until_us on the end's wake-up and the line's hub socket.
int wait_step(int fd, uint64_t deadline_us, uint64_t *until_us, pollfd *fds, nfds_t *nfds)
{
    return with_endpoint(fd, -1, [&](uart_state_t &s, endpoint_t &ep) {
        hub_pump(s);
        uint64_t now = board_mono_us();
        if (!ep.rx.empty() && ep.rx.front().at_us <= now)
            return 1;
        if (now >= deadline_us)
            return 0;
        *until_us = ep.rx.empty() || ep.rx.front().at_us > deadline_us ? deadline_us : ep.rx.front().at_us;
        fds[0] = {ep.wake, POLLIN, 0};
        fds[1] = {s.lines[ep.line].sock, POLLIN, 0};
        *nfds = fds[1].fd >= 0 ? 2 : 1;
        return 2;
    });
}

}  // namespace

int board_uart_wait_us(int fd, uint64_t deadline_us, uint64_t manual_poll_us)
{
    for (;;) {
        if (board_clock_mode() == BOARD_CLOCK_MANUAL) {
            board_sleep_us(manual_poll_us);
            return with_endpoint(fd, -1, [](uart_state_t &s, endpoint_t &ep) {
                hub_pump(s);
                return !ep.rx.empty() && ep.rx.front().at_us <= board_mono_us() ? 1 : 0;
            });
        }
        uint64_t until = 0;
        pollfd fds[2];
        nfds_t nfds = 0;
        int step = wait_step(fd, deadline_us, &until, fds, &nfds);
        if (step != 2)
            return step;
        uint64_t now = board_mono_us();
        uint64_t d = until > now ? until - now : 0;
        timespec ts{time_t(d / 1'000'000), long(d % 1'000'000) * 1000};
        if (ppoll(fds, nfds, &ts, nullptr) > 0 && (fds[0].revents & POLLIN)) {
            uint64_t count;
            if (read(fds[0].fd, &count, sizeof count) < 0) {
                // Taken by another waiter on the same end: the bytes are there all the same.
            }
        }
    }
}

void board_uart_waiters_wake()
{
    auto &s = us();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    for (auto &[fd, ep] : s.eps)
        wake_give(ep.wake);
}
