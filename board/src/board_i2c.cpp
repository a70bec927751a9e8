// I2C bus 0 with the A/V crosspoint switch and the TP9950 decoder register model.
#include "board/board_i2c.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "board/board.h"
#include "board/board_busvideo.h"
#include "board/board_gpio.h"
#include "board_internal.h"

namespace {

// Simulates two chips on one I2C bus in memory, so that a program can open the bus, pick a slave
// address and transfer bytes. A transfer goes through the handle table to the chip at that
// address: a write sets the chip's register pointer and perhaps one register, a read starts at
// that pointer. The switch's registers decide which input the decoder looks at, and the camera set
// for that input decides what the decoder's status registers answer. The state sits in one
// mutex-guarded model, cleared when the board root changes; functions ending in _locked expect
// that mutex held.
constexpr int BOARD_I2C_BUS = 0;
constexpr int TP9950_RESET_GPIO = 98;
constexpr uint8_t TP9950_PAGE_REG = 0x40;
constexpr uint8_t TP9950_STATUS_REG = 0x01;  // bit 7 video loss, bits 3..6 locks
constexpr uint8_t TP9950_STD_REG = 0x03;     // bits 0..2 detected standard
constexpr uint8_t TP9950_SD_REG = 0x04;      // PAL/NTSC tell-tale after 0x2F = 0x09
constexpr uint8_t TP9950_SD_PROBE_REG = 0x2F;
constexpr uint8_t TP9950_STATUS_LOCKED = 0x78;
constexpr uint8_t TP9950_STATUS_LOST = 0x80;
constexpr int INPUTS = 5;
constexpr int BUS_INPUT = 5;
constexpr int SW_REG_BUS_ROW = 0;  // rows 0 (the bus output, low nibble) and 1

struct camera_t {
    std::vector<int> formats;  // empty: nothing plugged
    // Counts reads of the standard register; taken modulo the list size, so formats {2, 8} are
    // reported as 2, 8, 2 and so on.
    size_t next = 0;
    int status = -1;  // scripted status register, -1: from the plug state
};

struct i2c_handle_t {
    // Matches neither chip, so a transfer before board_i2c_set_slave() fails with EIO.
    int addr = -1;
};

struct i2c_model_t {
    std::mutex lock;
    std::string root;
    std::map<int, i2c_handle_t> handles;
    int next_handle = 1;
    std::deque<board_i2c_xfer_t> log;  // the last BOARD_I2C_KEPT
    std::set<int> failing;
    // crosspoint
    std::array<uint8_t, 5> sw{};
    int sw_ptr = 0;
    // decoder
    std::map<int, std::array<uint8_t, 256>> pages;
    uint8_t page = 0;
    uint8_t ptr = 0;
    bool held = false;
    int resets = 0;
    int last_std = 7;
    std::deque<board_tp9950_write_t> writes;  // the last BOARD_I2C_KEPT
    // Index 0 stands for "no input routed": the setters accept 1 to INPUTS only, so it stays
    // unplugged.
    camera_t cameras[INPUTS + 1];
};

// Adds to a record that tests read, which keeps its last BOARD_I2C_KEPT entries.
template <class T>
void keep_last(std::deque<T> &record, T entry)
{
    record.push_back(std::move(entry));
    if (record.size() > BOARD_I2C_KEPT)
        record.pop_front();
}

i2c_model_t &im()
{
    static i2c_model_t s;
    return s;
}

// next_handle is not reset here, so a handle opened under the previous root gets EBADF and cannot
// be mistaken for a newer one.
void root_check_locked(i2c_model_t &s)
{
    if (s.root == board_root())
        return;
    std::string root = board_root();
    s.handles.clear();
    s.log.clear();
    s.failing.clear();
    s.sw = {};
    s.sw_ptr = 0;
    s.pages.clear();
    s.page = s.ptr = 0;
    s.held = false;
    s.resets = 0;
    s.last_std = 7;
    s.writes.clear();
    for (auto &c : s.cameras)
        c = camera_t{};
    s.root = root;
}

// The input a route nibble names: column 4 (door 1) down to column 0, the bus; 0 for none.
int nibble_input(int nibble)
{
    // Nibble 5 gives column 4 and input 1, nibble 1 gives column 0 and input 5; 0 and values above
    // 5 mean no input.
    int col = nibble - 1;
    if (col < 0 || col > 4)
        return 0;
    return 5 - col;
}

// The high nibble of switch register 2 is the decoder's route: 0x50 there gives nibble 5, hence
// input 1.
int decoder_input_locked(const i2c_model_t &s)
{
    return nibble_input(s.sw[2] >> 4);
}

// The camera the decoder sees on an input: the one plugged there; on the bus input with none
// plugged, the picture another unit drives onto the bus (bus is filled in for it).
camera_t &seen_camera_locked(i2c_model_t &s, int input, camera_t &bus)
{
    camera_t &cam = s.cameras[input];
    board_bus_video_t v;
    if (input != BUS_INPUT || !cam.formats.empty() || !board_bus_video_get(&v))
        return cam;
    // The caller owns this object and must keep it as long as the returned reference. Its step
    // count is lost after the call, which does not matter for a list of one format. A status
    // scripted for the bus input still applies.
    bus = camera_t{{v.format}, 0, cam.status};
    return bus;
}

// The reset line is read at every access and every clock step, so a pulse is seen.
bool reset_track_locked(i2c_model_t &s)
{
    bool low = board_gpio_level(TP9950_RESET_GPIO) == 0;
    // The falling edge wipes registers, page and pointer; the rising edge counts the reset, so a
    // line still held low is not in the count yet. The switch's registers stay as they are.
    if (low && !s.held) {
        s.held = true;
        s.pages.clear();
        s.page = s.ptr = 0;
    } else if (!low && s.held) {
        s.held = false;
        s.resets++;
    }
    return s.held;
}

void on_clock_step()
{
    auto &s = im();
    std::lock_guard<std::mutex> g(s.lock);
    root_check_locked(s);
    reset_track_locked(s);
}

uint8_t &reg_locked(i2c_model_t &s, int page, uint8_t reg)
{
    // A page is made zero-filled at its first touch, even by a read, so a reset only has to drop
    // the map.
    auto it = s.pages.find(page);
    if (it == s.pages.end())
        it = s.pages.emplace(page, std::array<uint8_t, 256>{}).first;
    return it->second[reg];
}

int std_bits(int format)
{
    switch (format) {
    case 2: return 2;
    case 3: return 3;
    case 12: return 4;
    case 13: return 5;
    // Formats 8 and 9 share code 6; the TP9950_SD_REG read tells them apart.
    case 8:
    case 9: return 6;
    default: return 7;
    }
}

uint8_t decoder_read_locked(i2c_model_t &s, uint8_t reg)
{
    if (reset_track_locked(s))
        return 0;
    if (reg == TP9950_PAGE_REG)
        return s.page;
    // Only page 0 has computed registers; other pages give back what was stored.
    if (s.page != 0)
        return reg_locked(s, s.page, reg);
    camera_t bus;
    camera_t &cam = seen_camera_locked(s, decoder_input_locked(s), bus);
    bool video = decoder_input_locked(s) != 0 && !cam.formats.empty();
    switch (reg) {
    case TP9950_STATUS_REG:
        // A scripted status wins even with nothing plugged, but only while the switch routes an
        // input to the decoder.
        if (decoder_input_locked(s) != 0 && cam.status >= 0)
            return uint8_t(cam.status);
        return video ? TP9950_STATUS_LOCKED : TP9950_STATUS_LOST;
    case TP9950_STD_REG:
        if (!video)
            return 0;
        // Remembered because TP9950_SD_REG reports on the format answered here, not on the next
        // one. Each read steps the sequence, so an extra read changes later answers.
        s.last_std = cam.formats[cam.next % cam.formats.size()];
        cam.next++;
        return uint8_t(std_bits(s.last_std));
    case TP9950_SD_REG:
        // Needs 0x09 stored in the probe register and a standard read beforehand: with format 8
        // that read gives 6 and this one 0x94.
        if (!video || reg_locked(s, 0, TP9950_SD_PROBE_REG) != 0x09)
            return 0;
        return s.last_std == 8 ? 0x94 : s.last_std == 9 ? 0x93 : 0x00;
    default:
        return reg_locked(s, 0, reg);
    }
}

void decoder_write_locked(i2c_model_t &s, const uint8_t *buf, size_t len)
{
    bool held = reset_track_locked(s);
    // Set after the reset check, so a pointer written while the line is low survives the release.
    // A one-byte write ends here and only picks the register for a later read.
    s.ptr = buf[0];
    if (len < 2)
        return;
    // Recorded with the page in force before the write, so a page switch shows the old page.
    // Writes during reset are recorded too, but change no register.
    keep_last(s.writes, {s.page, buf[0], buf[1], held});
    if (held)
        return;
    if (buf[0] == TP9950_PAGE_REG)
        s.page = buf[1];
    else
        reg_locked(s, s.page, buf[0]) = buf[1];
}

void switch_write_locked(i2c_model_t &s, const uint8_t *buf, size_t len)
{
    // Kept even when beyond the five registers: data written there is dropped and reads give 0.
    s.sw_ptr = buf[0];
    if (len >= 2 && buf[0] < s.sw.size())
        s.sw[buf[0]] = buf[1];
}

// The address of the device that answers a transfer on the handle, or -1 with errno set.
int acking_device_locked(const i2c_model_t &s, int handle, const void *buf, size_t len)
{
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) {
        errno = EBADF;
        return -1;
    }
    int addr = it->second.addr;
    bool known = addr == BOARD_TP9950_ADDR || addr == BOARD_AVSWITCH_ADDR;
    // A null buffer or zero length is refused here, so the write paths can use buf[0] without a
    // check of their own.
    if (!known || s.failing.count(addr) || len == 0 || !buf) {
        errno = EIO;
        return -1;
    }
    return addr;
}

// Runs f on the model under its lock, for the current board root.
template <typename F>
auto with_model(F &&f)
{
    // The result is returned by value, so no reference into the model outlives the lock. The mutex
    // is not recursive: f must not call a function that takes it again.
    auto &s = im();
    std::lock_guard<std::mutex> g(s.lock);
    root_check_locked(s);
    return f(s);
}

}  // namespace

int board_i2c_open(const char *dev_path)
{
    int bus = -1;
    char tail = 0;
    // The %c catches trailing text: "/dev/i2c-0" converts one item, "/dev/i2c-0x" two and is
    // refused.
    if (!dev_path || std::sscanf(dev_path, "/dev/i2c-%d%c", &bus, &tail) != 1 || bus != BOARD_I2C_BUS) {
        errno = ENOENT;
        return -1;
    }
    board_clock_step_listen(on_clock_step);
    auto &s = im();
    std::lock_guard<std::mutex> g(s.lock);
    root_check_locked(s);
    int h = s.next_handle++;
    s.handles[h] = {};
    return h;
}

int board_i2c_set_slave(int handle, int addr)
{
    auto &s = im();
    std::lock_guard<std::mutex> g(s.lock);
    root_check_locked(s);
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) {
        errno = EBADF;
        return -1;
    }
    // Any 7-bit address is accepted, even one where no chip sits; that shows only at the transfer,
    // as EIO.
    if (addr < 0 || addr > 0x7F) {
        errno = EINVAL;
        return -1;
    }
    it->second.addr = addr;
    return 0;
}

ssize_t board_i2c_write(int handle, const uint8_t *buf, size_t len)
{
    int addr = -1;
    bool bus_route = with_model([&](i2c_model_t &s) {
        addr = acking_device_locked(s, handle, buf, len);
        if (addr < 0)
            return false;
        // Logged once a device has answered, so refused transfers leave no entry.
        keep_last(s.log, {uint8_t(addr), false, std::vector<uint8_t>(buf, buf + len)});
        if (addr == BOARD_TP9950_ADDR) {
            decoder_write_locked(s, buf, len);
            return false;
        }
        switch_write_locked(s, buf, len);
        // True for any accepted switch write that names row 0, whether or not the route nibble
        // changed.
        return buf[0] == SW_REG_BUS_ROW;
    });
    // The lambda returns false both for a failure and for a write without a bus route, so addr
    // tells them apart.
    if (addr < 0)
        return -1;
    // Outside the lock: the bus's video pair asks the crosspoint and the video input.
    if (bus_route)
        board_bus_video_route_changed();
    return ssize_t(len);
}

ssize_t board_i2c_read(int handle, uint8_t *buf, size_t len)
{
    auto &s = im();
    std::lock_guard<std::mutex> g(s.lock);
    root_check_locked(s);
    int addr = acking_device_locked(s, handle, buf, len);
    if (addr < 0)
        return -1;
    // The pointer itself does not move, so a repeated read starts at the same register. Decoder
    // addresses wrap from 0xFF to 0; the switch gives 0 past its last register, so four bytes from
    // pointer 3 are registers 3 and 4, then two zeros.
    for (size_t i = 0; i < len; i++) {
        if (addr == BOARD_TP9950_ADDR)
            buf[i] = decoder_read_locked(s, uint8_t(s.ptr + i));
        else
            buf[i] = s.sw_ptr + int(i) < int(s.sw.size()) ? s.sw[size_t(s.sw_ptr) + i] : 0;
    }
    keep_last(s.log, {uint8_t(addr), true, std::vector<uint8_t>(buf, buf + len)});
    return ssize_t(len);
}

void board_i2c_close(int handle)
{
    auto &s = im();
    std::lock_guard<std::mutex> g(s.lock);
    root_check_locked(s);
    s.handles.erase(handle);
}

std::vector<board_i2c_xfer_t> board_i2c_log()
{
    return with_model([](i2c_model_t &s) { return std::vector<board_i2c_xfer_t>(s.log.begin(), s.log.end()); });
}

void board_i2c_log_clear()
{
    with_model([](i2c_model_t &s) { s.log.clear(); });
}

void board_i2c_fail_set(int addr, bool fail)
{
    // The casts give both branches one type, as insert and erase return different ones.
    with_model([&](i2c_model_t &s) { fail ? void(s.failing.insert(addr)) : void(s.failing.erase(addr)); });
}

int board_i2c_open_count()
{
    return with_model([](i2c_model_t &s) { return int(s.handles.size()); });
}

std::array<uint8_t, 5> board_avswitch_regs()
{
    return with_model([](i2c_model_t &s) { return s.sw; });
}

int board_avswitch_decoder_input()
{
    return with_model([](i2c_model_t &s) { return decoder_input_locked(s); });
}

int board_avswitch_bus_input()
{
    return with_model([](i2c_model_t &s) {
        int input = nibble_input(s.sw[SW_REG_BUS_ROW] & 0x0F);
        // The bus's own input cannot feed the bus output, so nibble 1 gives 0 here, while nibble 5
        // gives input 1.
        return input == BUS_INPUT ? 0 : input;
    });
}

int board_camera_format(int input)
{
    if (input < 1 || input > INPUTS)
        return -1;
    return with_model([&](i2c_model_t &s) {
        const camera_t &cam = s.cameras[input];
        // The first format of the list, however far standard reads have stepped.
        return cam.formats.empty() ? -1 : cam.formats[0];
    });
}

void board_camera_plug_sequence(int input, const std::vector<int> &formats)
{
    if (input < 1 || input > INPUTS)
        return;
    board_clock_step_listen(on_clock_step);
    // Plugging restarts the sequence at its first format but keeps a scripted status, which
    // therefore outlasts an unplug too.
    with_model([&](i2c_model_t &s) { s.cameras[input] = camera_t{formats, 0, s.cameras[input].status}; });
}

void board_camera_plug(int input, int format)
{
    board_camera_plug_sequence(input, {format});
}

void board_camera_status_set(int input, int status)
{
    if (input < 1 || input > INPUTS)
        return;
    // A negative status hands the register back to the plug state; other values are cut to their
    // low byte when read.
    with_model([&](i2c_model_t &s) { s.cameras[input].status = status; });
}

void board_camera_unplug(int input)
{
    board_camera_plug_sequence(input, {});
}

std::vector<board_tp9950_write_t> board_tp9950_writes()
{
    return with_model([](i2c_model_t &s) { return std::vector<board_tp9950_write_t>(s.writes.begin(), s.writes.end()); });
}

void board_tp9950_writes_clear()
{
    with_model([](i2c_model_t &s) { s.writes.clear(); });
}

uint8_t board_tp9950_reg(int page, uint8_t reg)
{
    // Gives the stored byte, not the computed status a bus read would return, and steps no format
    // sequence.
    return with_model([&](i2c_model_t &s) { return reg == TP9950_PAGE_REG ? s.page : reg_locked(s, page, reg); });
}

int board_tp9950_reset_count()
{
    return with_model([](i2c_model_t &s) {
        // Looks at the line first, so a release since the last access is counted.
        reset_track_locked(s);
        return s.resets;
    });
}
