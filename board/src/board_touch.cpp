// The touch panel model: a queue of input_event records read through a board descriptor.
#include "board/touch.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "board/board.h"
#include "board/fb_dev.h"

namespace {

constexpr std::string_view TOUCH_PATH = "/dev/input/event0";
constexpr std::string_view FB_PATH = "/dev/fb0";
constexpr int TOUCH_FD = 0x7100;  // board descriptors, apart from host descriptors
constexpr int FB_FD = 0x7200;
constexpr size_t TOUCH_QUEUE_MAX = 4096;  // a kernel buffer drops the oldest when full

// One lock and one state serve both the touch panel and the framebuffer's presence flag.
struct touch_state_t {
    std::mutex lock;
    bool present = true;
    bool open = false;
    std::deque<input_event> queue;
    bool fb_present = true;
};

touch_state_t &ts()
{
    static touch_state_t s;
    return s;
}

}  // namespace

int board_touch_open(std::string_view device_path)
{
    auto &s = ts();
    std::lock_guard<std::mutex> g(s.lock);
    if (device_path != TOUCH_PATH || !s.present) {
        errno = ENOENT;
        return -1;
    }
    // Opening drops whatever was queued before, so a reader starts with events made after its
    // open.
    s.open = true;
    s.queue.clear();
    return TOUCH_FD;
}

int board_touch_close(int fd)
{
    auto &s = ts();
    std::lock_guard<std::mutex> g(s.lock);
    if (fd != TOUCH_FD || !s.open) {
        errno = EBADF;
        return -1;
    }
    s.open = false;
    return 0;
}

// Behaves like a non-blocking event device: whole records only, and EAGAIN when none is queued. A
// buffer too small for one record gives EINVAL even if the queue is empty.
ssize_t board_touch_read(int fd, void *buf, size_t size)
{
    auto &s = ts();
    std::lock_guard<std::mutex> g(s.lock);
    if (fd != TOUCH_FD || !s.open) {
        errno = EBADF;
        return -1;
    }
    if (size < sizeof(input_event)) {
        errno = EINVAL;
        return -1;
    }
    if (s.queue.empty()) {
        errno = EAGAIN;
        return -1;
    }
    size_t n = 0;
    auto *out = static_cast<uint8_t *>(buf);
    // With 24-byte records, a 100-byte buffer takes at most four and returns 96; the rest stay
    // queued for the next read.
    while (!s.queue.empty() && size - n >= sizeof(input_event)) {
        std::memcpy(out + n, &s.queue.front(), sizeof(input_event));
        s.queue.pop_front();
        n += sizeof(input_event);
    }
    return ssize_t(n);
}

// Checked at open only, so a descriptor that is already open goes on reading.
void board_touch_present_set(bool present)
{
    auto &s = ts();
    std::lock_guard<std::mutex> g(s.lock);
    s.present = present;
}

// Stamps the event with the board clock, split into seconds and microseconds: 2500000 us becomes 2
// s and 500000 us. Events are queued whether or not the panel is open.
void board_touch_event(uint16_t type, uint16_t code, int32_t value)
{
    input_event ev{};
    uint64_t us = board_mono_us();
    ev.time.tv_sec = time_t(us / 1000000);
    ev.time.tv_usec = suseconds_t(us % 1000000);
    ev.type = type;
    ev.code = code;
    ev.value = value;
    auto &s = ts();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.queue.size() >= TOUCH_QUEUE_MAX)
        s.queue.pop_front();
    s.queue.push_back(ev);
}

// A move carries no BTN_TOUCH, so the contact state stays as the last press or release left it.
void board_touch_move(int raw_x, int raw_y)
{
    board_touch_event(EV_ABS, ABS_X, raw_x);
    board_touch_event(EV_ABS, ABS_Y, raw_y);
    board_touch_event(EV_SYN, SYN_REPORT, 0);
}

// The position goes before the key, and SYN_REPORT closes the group. The lock is taken per event,
// so a read may end in mid-group; a reader should gather events until SYN_REPORT.
void board_touch_press(int raw_x, int raw_y)
{
    board_touch_event(EV_ABS, ABS_X, raw_x);
    board_touch_event(EV_ABS, ABS_Y, raw_y);
    board_touch_event(EV_KEY, BTN_TOUCH, 1);
    board_touch_event(EV_SYN, SYN_REPORT, 0);
}

void board_touch_release(void)
{
    board_touch_event(EV_KEY, BTN_TOUCH, 0);
    board_touch_event(EV_SYN, SYN_REPORT, 0);
}

size_t board_touch_pending(void)
{
    auto &s = ts();
    std::lock_guard<std::mutex> g(s.lock);
    return s.queue.size();
}

int board_fb_open(std::string_view device_path)
{
    auto &s = ts();
    std::lock_guard<std::mutex> g(s.lock);
    if (device_path != FB_PATH || !s.fb_present) {
        errno = ENOENT;
        return -1;
    }
    return FB_FD;
}

// No open state is kept for the framebuffer, so closing it twice succeeds and no lock is needed.
int board_fb_close(int fd)
{
    if (fd != FB_FD) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

void board_fb_present_set(bool present)
{
    auto &s = ts();
    std::lock_guard<std::mutex> g(s.lock);
    s.fb_present = present;
}
