// The board's NOR flash model behind "mtd_debug".
#include "board/board_flash.h"

#include "board/board.h"
#include "board_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Models the flash partitions as image files under their device paths and serves the "mtd_debug"
// command on them. A command is checked for device and range, then the whole image is loaded,
// changed in memory and written back under one lock. Erase and write counts and one-shot write
// failures are kept beside the images, by device path, for the query functions below.
constexpr uint32_t FLASH_ERASE_BLOCK = 0x1000;
constexpr uint8_t FLASH_ERASED = 0xFF;

struct part_t {
    const char *dev;
    uint32_t size;
};
// The partition table of the board's 8 MiB NOR flash.
constexpr part_t FLASH_PARTS[] = {
    {"/dev/mtd0", 0x40000},  {"/dev/mtd1", 0x1000},    {"/dev/mtd2", 0x1000},
    {"/dev/mtd3", 0x10000},  {"/dev/mtd4", 0x190000},  {"/dev/mtd5", 0x25000},
    {"/dev/mtd6", 0x1b6000}, {"/dev/mtd7", 0x100000},  {"/dev/mtd8", 0x2ce000},
};

// The lock is not recursive, so code holding it must not call the public functions here that take
// it again.
struct flash_state_t {
    std::mutex lock;
    std::map<std::string, int> erases, writes;
    std::map<std::string, bool> fail_next;
};

flash_state_t &fs_state()
{
    static flash_state_t s;
    return s;
}

// The result points into the constant table and stays valid; null means the path is no partition.
const part_t *part_of(const std::string &dev)
{
    for (const auto &p : FLASH_PARTS)
        if (dev == p.dev)
            return &p;
    return nullptr;
}

// The image, made erased on first use.
std::string image_load(const part_t &p)
{
    std::string img;
    // A file of the wrong size is treated like a missing one. The erased image is only returned;
    // the file is stored at the next erase or write.
    if (!board_read_file(p.dev, img) || img.size() != p.size)
        img.assign(p.size, char(FLASH_ERASED));
    return img;
}

bool number(const std::string &s, uint64_t *out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an old error
    // would reject a good number.
    errno = 0;
    // Base 0 reads 0x1000 and 4096 alike, and a leading zero means octal: 010 is 8.
    unsigned long long v = strtoull(s.c_str(), &end, 0);
    // strtoull would accept "-1" and wrap it to a huge value, hence the check for a minus.
    if (errno || *end || s[0] == '-')
        return false;
    *out = v;
    return true;
}

std::string hex(uint64_t v)
{
    char buf[24];
    snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
    return buf;
}

board_cmd_result_t fail(const std::string &msg)
{
    return {1, msg + "\n"};
}

board_cmd_result_t cmd_mtd_debug(const std::vector<std::string> &argv)
{
    if (argv.size() < 3)
        return fail("usage: mtd_debug info <device>");
    const part_t *p = part_of(argv[2]);
    if (!p)
        return fail("open(): No such file or directory");
    const std::string &op = argv[1];
    if (op == "info")
        return {0, "mtd.type = MTD_NORFLASH\nmtd.size = " + std::to_string(p->size) + "\n"};
    uint64_t off = 0, len = 0;
    if (argv.size() < 5 || !number(argv[3], &off) || !number(argv[4], &len))
        return fail("usage: mtd_debug " + op + " <device> <offset> <len> [<file>]");
    // Subtracting avoids the overflow that off + len could have. For size 0x1000 and offset 0x800,
    // a length of 0x900 exceeds the 0x800 left and is refused.
    if (off > p->size || len > p->size - off)
        return fail(op + "(): Invalid argument");
    auto &s = fs_state();
    std::lock_guard<std::mutex> g(s.lock);
    std::string img = image_load(*p);
    if (op == "erase") {
        // Offset and length must both be whole blocks: offset 0x1000 with length 0x800 is refused.
        if (off % FLASH_ERASE_BLOCK || len % FLASH_ERASE_BLOCK)
            return fail("MEMERASE: Invalid argument");
        // Replaces len bytes by as many, since image_load discards an image whose size has
        // changed.
        img.replace(off, len, len, char(FLASH_ERASED));
        s.erases[p->dev]++;
        board_write_file(p->dev, img, 0600);
        return {0, "Erased " + std::to_string(len) + " bytes from address " + hex(off) +
                       " in flash\n"};
    }
    if (argv.size() < 6)
        return fail("usage: mtd_debug " + op + " <device> <offset> <len> <file>");
    if (op == "read") {
        if (board_write_file(argv[5], img.substr(off, len)) != 0)
            return fail("open(): No such file or directory");
        return {0, "Copied " + std::to_string(len) + " bytes from address " + hex(off) +
                       " in flash to " + argv[5] + "\n"};
    }
    if (op != "write")
        return fail("unknown operation " + op);
    std::string data;
    if (!board_read_file(argv[5], data))
        return fail("open(): No such file or directory");
    // A longer file is accepted and only its first len bytes are used.
    if (data.size() < len)
        return fail("read, size 0x0, n 0x0\nread(): Success");
    size_t n = len;
    bool failing = s.fail_next[p->dev];
    if (failing) {
        // The failure is used up by this write. Half the data still lands: of 0x1000 bytes, 0x800
        // are programmed, stored and counted before the error is returned.
        s.fail_next[p->dev] = false;
        n = len / 2;
    }
    // Old 0xF0 and new 0x3C leave 0x30; only an erase brings bits back to one.
    for (size_t i = 0; i < n; i++)
        img[off + i] = char(uint8_t(img[off + i]) & uint8_t(data[i]));  // NOR clears bits only
    s.writes[p->dev]++;
    board_write_file(p->dev, img, 0600);
    if (failing)
        return fail("write(): Input/output error");
    return {0, "Copied " + std::to_string(len) + " bytes from " + argv[5] + " to address " + hex(off) + " in flash\n"};
}

}  // namespace

void board_flash_register()
{
    board_cmd_register("mtd_debug", cmd_mtd_debug);
}

// Clears counts and armed failures; the image files keep their contents.
void board_flash_reset()
{
    auto &s = fs_state();
    std::lock_guard<std::mutex> g(s.lock);
    s.erases.clear();
    s.writes.clear();
    s.fail_next.clear();
}

uint32_t board_flash_part_size(const std::string &device_path)
{
    const part_t *p = part_of(device_path);
    return p ? p->size : 0;
}

// Gives the full partition size even before the first write, and an empty string for an unknown
// device.
std::string board_flash_read(const std::string &device_path)
{
    const part_t *p = part_of(device_path);
    if (!p)
        return "";
    auto &s = fs_state();
    std::lock_guard<std::mutex> g(s.lock);
    return image_load(*p);
}

// Arming twice still fails one write, and a command rejected by the earlier checks does not use it
// up.
void board_flash_fail_next_write(const std::string &device_path)
{
    auto &s = fs_state();
    std::lock_guard<std::mutex> g(s.lock);
    s.fail_next[device_path] = true;
}

// Counts commands, not blocks: erasing 0x3000 bytes at once adds one.
int board_flash_erase_count(const std::string &device_path)
{
    auto &s = fs_state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.erases.count(device_path) ? s.erases[device_path] : 0;
}

int board_flash_write_count(const std::string &device_path)
{
    auto &s = fs_state();
    std::lock_guard<std::mutex> g(s.lock);
    // Looking with count first keeps a query from adding an entry.
    return s.writes.count(device_path) ? s.writes[device_path] : 0;
}
