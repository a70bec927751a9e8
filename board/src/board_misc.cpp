// 32-bit handles, the in-memory frame buffer and the sysfs files.
#include "board/board.h"
#include "ak/ak_platform.h"

#include <unistd.h>

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

// ---- 32-bit handles -----------------------------------------------------------------------------

namespace {

struct handle_block_t {
    uintptr_t base;
    size_t size;
    uint32_t span;  // the handles it takes: its size in whole pages
};

constexpr uint32_t HANDLE_FIRST = 0x40000000;
constexpr uint32_t HANDLE_END = 0xF0000000;  // the space is 2.75 GiB wide

// lock: all of it. The handles of a freed block are handed out again, as the device's DMA
// memory is: a unit decodes a picture into a block of its own, and a space only ever
// advanced ran out after minutes of playback.
struct handle_state_t {
    std::mutex lock;
    std::map<uint32_t, handle_block_t> by_handle;  // handle of the block start -> block
    std::map<uintptr_t, uint32_t> by_addr;         // block start -> handle
    std::map<uint32_t, uint32_t> free_spans;       // below next: start -> length, apart
    uint32_t next = HANDLE_FIRST;
};

// The first freed stretch that holds span, or the space beyond next; 0 when full.
uint32_t span_take(handle_state_t &s, uint32_t span)
{
    for (auto it = s.free_spans.begin(); it != s.free_spans.end(); ++it) {
        if (it->second < span)
            continue;
        uint32_t h = it->first, left = it->second - span;
        s.free_spans.erase(it);
        if (left)
            s.free_spans[h + span] = left;
        return h;
    }
    if (uint64_t(s.next) + span >= HANDLE_END)
        return 0;
    uint32_t h = s.next;
    s.next += span;
    return h;
}

// Gives a block's handles back, joined with the freed stretches beside them.
void span_give(handle_state_t &s, uint32_t h, uint32_t span)
{
    auto after = s.free_spans.lower_bound(h);
    if (after != s.free_spans.end() && h + span == after->first) {
        span += after->second;
        after = s.free_spans.erase(after);
    }
    if (after != s.free_spans.begin()) {
        auto before = std::prev(after);
        if (before->first + before->second == h) {
            h = before->first;
            span += before->second;
            s.free_spans.erase(before);
        }
    }
    if (h + span == s.next)
        s.next = h;
    else
        s.free_spans[h] = span;
}

handle_state_t &hs()
{
    static handle_state_t *s = new handle_state_t;  // never destroyed: threads map handles at exit
    return *s;
}

}  // namespace

uint32_t board_handle_register(void *base, size_t size)
{
    auto &s = hs();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.by_addr.find(uintptr_t(base));
    if (it != s.by_addr.end())
        return it->second;
    // Blocks get page-aligned handles that never overlap a live block's.
    if (size >= HANDLE_END - HANDLE_FIRST)
        return 0;
    uint32_t span = uint32_t((size + 0xFFF) & ~size_t(0xFFF));
    if (span == 0)
        span = 0x1000;
    uint32_t h = span_take(s, span);
    if (h == 0)
        return 0;
    s.by_handle[h] = {uintptr_t(base), size, span};
    s.by_addr[uintptr_t(base)] = h;
    return h;
}

void board_handle_unregister(void *base)
{
    auto &s = hs();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.by_addr.find(uintptr_t(base));
    if (it == s.by_addr.end())
        return;
    auto b = s.by_handle.find(it->second);
    span_give(s, b->first, b->second.span);
    s.by_handle.erase(b);
    s.by_addr.erase(it);
}

uint32_t board_handle_of(const void *addr)
{
    auto &s = hs();
    std::lock_guard<std::mutex> g(s.lock);
    uintptr_t a = uintptr_t(addr);
    auto it = s.by_addr.upper_bound(a);
    if (it == s.by_addr.begin())
        return 0;
    --it;
    const handle_block_t &b = s.by_handle[it->second];
    if (a >= b.base + (b.size ? b.size : 1))
        return 0;
    return it->second + uint32_t(a - b.base);
}

void *board_handle_range(uint32_t handle, size_t len)
{
    auto &s = hs();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.by_handle.upper_bound(handle);
    if (it == s.by_handle.begin())
        return nullptr;
    --it;
    size_t off = handle - it->first;
    size_t size = it->second.size ? it->second.size : 1;
    // Checked as off < size and len <= size - off, so that no sum can wrap.
    if (off >= size || len > size - off)
        return nullptr;
    return reinterpret_cast<void *>(it->second.base + off);
}

void *board_handle_ptr(uint32_t handle)
{
    return board_handle_range(handle, 1);
}

// ---- frame buffer -------------------------------------------------------------------------------

namespace {

struct fb_state_t {
    std::mutex lock;
    std::unique_ptr<uint8_t[]> mem;
    uint32_t paddr = 0;
    board_fb_var_t var{BOARD_FB_XRES, BOARD_FB_YRES, BOARD_FB_XRES, BOARD_FB_YRES * 2, 24, 16, 8, 0, 0, 0};
    uint64_t flips = 0;
};

fb_state_t &fb()
{
    static fb_state_t s;
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.mem) {
        s.mem.reset(new uint8_t[2 * BOARD_FB_PAGE_BYTES]());
        s.paddr = board_handle_register(s.mem.get(), 2 * BOARD_FB_PAGE_BYTES);
    }
    return s;
}

}  // namespace

uint8_t *board_fb_mem()
{
    return fb().mem.get();
}

uint32_t board_fb_paddr()
{
    return fb().paddr;
}

board_fb_var_t board_fb_var_get()
{
    auto &s = fb();
    std::lock_guard<std::mutex> g(s.lock);
    return s.var;
}

void board_fb_var_set(const board_fb_var_t &var)
{
    auto &s = fb();
    std::lock_guard<std::mutex> g(s.lock);
    if (var.reserved0 != s.var.reserved0)
        s.flips++;
    // The panel is fixed: only the colour layout, activate word and shown page can change.
    s.var.bits_per_pixel = var.bits_per_pixel;
    s.var.red_offset = var.red_offset;
    s.var.green_offset = var.green_offset;
    s.var.blue_offset = var.blue_offset;
    s.var.activate = var.activate;
    s.var.reserved0 = var.reserved0 & 1;
}

uint64_t board_fb_flip_count()
{
    auto &s = fb();
    std::lock_guard<std::mutex> g(s.lock);
    return s.flips;
}

bool board_fb_shown_copy(size_t offset, void *out, size_t len)
{
    if (offset > BOARD_FB_PAGE_BYTES || len > BOARD_FB_PAGE_BYTES - offset)
        return false;
    auto &s = fb();
    // Under the lock to its end: the page cannot be flipped away and drawn again meanwhile.
    std::lock_guard<std::mutex> g(s.lock);
    std::memcpy(out, s.mem.get() + (s.var.reserved0 ? BOARD_FB_PAGE_BYTES : 0) + offset, len);
    return true;
}

// ---- sysfs --------------------------------------------------------------------------------------

void board_sysfs_gpio_create(int n)
{
    std::string dir = "/sys/class/gpio/gpio" + std::to_string(n);
    board_mkdirs(dir);
    if (!board_exists(dir + "/value"))
        board_write_file(dir + "/value", "0\n");
    if (!board_exists(dir + "/direction"))
        board_write_file(dir + "/direction", "in\n");
    if (!board_exists(dir + "/edge"))
        board_write_file(dir + "/edge", "none\n");
    for (const char *f : {"/sys/class/gpio/export", "/sys/class/gpio/unexport"})
        if (!board_exists(f))
            board_write_file(f, "");
}

void board_sysfs_pwm_create(int chip, int n)
{
    std::string chipdir = "/sys/class/pwm/pwmchip" + std::to_string(chip);
    std::string dir = chipdir + "/pwm" + std::to_string(n);
    board_mkdirs(dir);
    for (const char *f : {"/export", "/unexport"})
        if (!board_exists(chipdir + f))
            board_write_file(chipdir + f, "");
    for (const char *f : {"/enable", "/period", "/duty_cycle"})
        if (!board_exists(dir + f))
            board_write_file(dir + f, "0\n");
}

void board_sysfs_iio_create(int dev, int ch, int raw)
{
    std::string dir = "/sys/bus/iio/devices/iio:device" + std::to_string(dev);
    board_mkdirs(dir);
    board_write_file(dir + "/in_voltage" + std::to_string(ch) + "_raw", std::to_string(raw) + "\n");
}
