// The SD card slot of the board model, and the commands that act on it (mount, umount,
// mkdosfs) plus the file tools the media store runs over it (find, fsync).
#include "board/sdcard.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "board/board.h"
#include "board_internal.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *SLOT_DIR = "/.board/sdcard/slot";     // the card while inserted
constexpr const char *OUT_DIR = "/.board/sdcard/out";       // the card while pulled out
constexpr const char *UNDER_DIR = "/.board/sdcard/under";   // the folder a mount covers
constexpr const char *DEV_DISK = "/dev/mmcblk0";
constexpr const char *DEV_PART = "/dev/mmcblk0p1";
// Sizes are reported in blocks of this many bytes. The default 8 GiB card comes out as 8589934592
// / 4096 = 2097152 blocks.
constexpr uint64_t BLOCK_SIZE = 4096;
constexpr uint64_t DEFAULT_CAPACITY = 8ULL << 30;

// What is known of the card and its mount. The functions below hold the lock while they use it;
// the card's files themselves live in the host folders named above, not here.
struct sdcard_state_t {
    // Recursive, so code reached while it is held may take it again on the same thread.
    std::recursive_mutex lock;
    bool inserted = false;
    // Decides which node can be mounted: the partition when true, the whole disk when false.
    // Formatting the whole disk clears it.
    bool partitioned = true;
    // Makes every mount fail with "Invalid argument" until a format, a power-on or the setter
    // clears it.
    bool unmountable = false;
    std::string mount_point;  // device path, "" when not mounted
    std::string label;
    bool by_capacity = true;  // the card's own files fill it, unless a test fixes the figure
    uint64_t capacity = DEFAULT_CAPACITY;
    // Counts only while by_capacity is false; otherwise the free space is worked out from the
    // files on the card.
    uint64_t free_bytes = DEFAULT_CAPACITY;
};

// Created on first use, so it does not depend on the order in which static objects of different
// source files are set up.
sdcard_state_t &sd()
{
    static sdcard_state_t s;
    return s;
}

// The system polls the nodes without the slot's lock, so a partitioned card never shows its
// whole-disk node without its partition: the partition comes first and goes last. A poll
// between the two would take the whole disk for an unpartitioned card and fail to mount it.
void device_nodes_update(sdcard_state_t &s)
{
    std::error_code ec;
    // The disk node goes away even when the card stays in, and is written again as the last node
    // below. During a refresh a poll may thus see no disk, but not a disk that lacks its
    // partition.
    fs::remove(board_path(DEV_DISK), ec);
    // A partition node that stays valid is left in place rather than removed and made again.
    if (!s.inserted || !s.partitioned)
        fs::remove(board_path(DEV_PART), ec);
    if (!s.inserted) {
        board_inputs_changed();
        return;
    }
    if (s.partitioned)
        board_write_file(DEV_PART, "");
    board_write_file(DEV_DISK, "");
    board_inputs_changed();
}

// "/proc/mounts" lists the card while it is mounted, as the kernel would.
void proc_mounts_update(const sdcard_state_t &s)
{
    std::string line;
    if (!s.mount_point.empty())
        line = std::string(s.partitioned ? DEV_PART : DEV_DISK) + " " + s.mount_point +
               " vfat rw,relatime 0 0\n";
    board_write_file("/proc/mounts", line);
}

// A mount left by a run that ended without unmounting: the mount point is given back its own
// folder (no mount outlives the power).
void stale_mount_undo(void)
{
    std::string mounts;
    if (!board_read_file("/proc/mounts", mounts) || mounts.empty())
        return;
    std::string dev, dir;
    // Only the first two fields of the first line are needed, since proc_mounts_update writes one
    // line at most.
    std::istringstream(mounts) >> dev >> dir;
    std::error_code ec;
    std::string host_dir = board_path(dir);
    // symlink_status looks at the link itself. Without a link at the mount point there is nothing
    // to undo, and a real folder there is left alone.
    if (!dir.empty() && fs::is_symlink(fs::symlink_status(host_dir, ec))) {
        fs::remove(host_dir, ec);
        fs::rename(board_path(UNDER_DIR), host_dir, ec);
        // The covered folder could not be brought back, so an empty one takes its place and the
        // mount point still exists.
        if (ec)
            fs::create_directories(host_dir, ec);
    }
    board_write_file("/proc/mounts", "");
}

// Operands of a command line, skipping options and the values of the options that take one.
std::vector<std::string> operands(const std::vector<std::string> &argv, std::string_view valued)
{
    std::vector<std::string> ops;
    for (size_t i = 1; i < argv.size(); i++) {
        const std::string &a = argv[i];
        // An option here is a dash and one letter. With "to" as the valued letters, "mount -t vfat
        // /dev/mmcblk0p1 /mnt" skips "-t" and "vfat" and leaves the device and the folder.
        if (a.size() == 2 && a[0] == '-') {
            if (valued.find(a[1]) != std::string_view::npos)
                i++;
            continue;
        }
        ops.push_back(a);
    }
    return ops;
}

// A mount is a swap on the host: the mount point's folder is moved to UNDER_DIR and a link to
// SLOT_DIR takes its name. Paths below the mount point then lead to the card's files, while the
// covered files stay hidden until the unmount. Failures after the usage check return 32.
board_cmd_result_t cmd_mount(const std::vector<std::string> &argv)
{
    auto ops = operands(argv, "to");
    if (ops.size() != 2)
        return {1, "mount: bad usage\n"};
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    const std::string &dev = ops[0], &dir = ops[1];
    std::string wanted = s.partitioned ? DEV_PART : DEV_DISK;
    if (!s.inserted || !board_exists(dev))
        return {32, "mount: mounting " + dev + " on " + dir + " failed: No such device or address\n"};
    if (!s.mount_point.empty())
        return {32, "mount: mounting " + dev + " on " + dir + " failed: Device or resource busy\n"};
    // The node exists but holds no file system to mount: the whole disk of a partitioned card, for
    // instance, or a card marked unmountable.
    if (dev != wanted || s.unmountable)
        return {32, "mount: mounting " + dev + " on " + dir + " failed: Invalid argument\n"};
    std::error_code ec;
    std::string host_dir = board_path(dir);
    // The link itself is examined, so a mount point that is already a symbolic link is refused;
    // the swap needs a real folder to put aside.
    if (!fs::is_directory(fs::symlink_status(host_dir, ec)))
        return {32, "mount: mounting " + dev + " on " + dir + " failed: No such file or directory\n"};
    // A leftover here would block the rename, which cannot replace a folder that has content.
    fs::remove_all(board_path(UNDER_DIR), ec);
    board_mkdirs("/.board/sdcard");
    fs::rename(host_dir, board_path(UNDER_DIR), ec);
    if (ec)
        return {32, "mount: mounting " + dev + " on " + dir + " failed\n"};
    fs::create_directory_symlink(board_path(SLOT_DIR), host_dir, ec);
    // The folder has already been moved away, so it is put back before the failure is reported.
    if (ec) {
        fs::rename(board_path(UNDER_DIR), host_dir, ec);
        return {32, "mount: mounting " + dev + " on " + dir + " failed\n"};
    }
    // Kept in the form board_path gives it, less the root. cmd_umount and board_statfs derive
    // their paths the same way, which is what makes the comparisons with this one work.
    s.mount_point = board_path(dir).substr(board_root().size());
    proc_mounts_update(s);
    return {0, ""};
}

// Reverses the swap made by cmd_mount. The caller holds the lock. Returns false when nothing was
// mounted.
bool unmount_locked(sdcard_state_t &s)
{
    if (s.mount_point.empty())
        return false;
    std::error_code ec;
    std::string host_dir = board_path(s.mount_point);
    // The link has to go before the rename, as a folder cannot be renamed onto it.
    fs::remove(host_dir, ec);  // the link only
    fs::rename(board_path(UNDER_DIR), host_dir, ec);
    if (ec)
        fs::create_directories(host_dir, ec);
    s.mount_point.clear();
    proc_mounts_update(s);
    return true;
}

board_cmd_result_t cmd_umount(const std::vector<std::string> &argv)
{
    auto ops = operands(argv, "");
    if (ops.size() != 1)
        return {1, "umount: bad usage\n"};
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    std::string target = board_path(ops[0]).substr(board_root().size());
    // Either device node names the mount as well as its folder does, since there is one slot and
    // so one mount at most.
    bool dev = ops[0] == DEV_DISK || ops[0] == DEV_PART;
    if (s.mount_point.empty() || (target != s.mount_point && !dev))
        return {1, "umount: can't unmount " + ops[0] + ": Invalid argument\n"};
    unmount_locked(s);
    return {0, ""};
}

// Formatting empties the card's folder and records the new label, or an empty one without "-n". It
// refuses a mounted card, as the mount point links to the very folder that is wiped.
board_cmd_result_t cmd_mkdosfs(const std::vector<std::string> &argv)
{
    std::string label;
    for (size_t i = 1; i + 1 < argv.size(); i++)
        if (argv[i] == "-n")
            label = argv[i + 1];
    auto ops = operands(argv, "FnsSciCfhrRv");
    if (ops.empty())
        return {1, "mkdosfs: no device given\n"};
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    const std::string &dev = ops.back();
    if (!s.inserted || !board_exists(dev))
        return {1, "mkdosfs: unable to open " + dev + "\n"};
    if (!s.mount_point.empty())
        return {1, "mkdosfs: " + dev + " contains a mounted file system\n"};
    std::error_code ec;
    fs::remove_all(board_path(SLOT_DIR), ec);
    board_mkdirs(SLOT_DIR);
    if (dev == DEV_DISK)
        s.partitioned = false;  // the whole device: no partition table any more
    s.unmountable = false;
    s.label = label;
    // After a whole-disk format this takes the partition node away; the mount command then expects
    // the disk node.
    device_nodes_update(s);
    return {0, ""};
}

// "find DIR [-type f]": the paths below DIR, one a line, in a stable order.
board_cmd_result_t cmd_find(const std::vector<std::string> &argv)
{
    if (argv.size() < 2)
        return {1, ""};
    bool files_only = false;
    for (size_t i = 2; i + 1 < argv.size(); i++)
        if (argv[i] == "-type" && argv[i + 1] == "f")
            files_only = true;
    std::string top = argv[1];
    std::string host = board_path(top);
    std::error_code ec;
    if (!fs::exists(host, ec))
        return {1, "find: " + top + ": No such file or directory\n"};
    std::vector<std::string> lines;
    if (!files_only)
        lines.push_back(top);
    std::string prefix = top;
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    // A folder that cannot be read ends the walk through ec instead of throwing, and the paths
    // found so far are still returned.
    for (auto it = fs::recursive_directory_iterator(host, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (files_only && !it->is_regular_file(ec))
            continue;
        // fs::relative resolves links on both sides, so the names also come out right when DIR is
        // a mount point, which is itself a link.
        lines.push_back(prefix + "/" + fs::relative(it->path(), host, ec).string());
    }
    // The order of a directory walk is unspecified, hence the sort. DIR itself stays first when it
    // is listed.
    std::sort(lines.begin() + (files_only ? 0 : 1), lines.end());
    std::string out;
    for (const auto &l : lines)
        out += l + "\n";
    return {0, out};
}

uint64_t card_used_bytes()
{
    uint64_t used = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(board_path(SLOT_DIR), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec))
            used += it->file_size(ec);
    return used;
}

struct registrar_t {
    registrar_t()
    {
        board_cmd_register("mount", cmd_mount);
        board_cmd_register("umount", cmd_umount);
        board_cmd_register("mkdosfs", cmd_mkdosfs);
        board_cmd_register("mkfs.vfat", cmd_mkdosfs);
        board_cmd_register("find", cmd_find);
        board_cmd_register("fsync", [](const auto &) {
            board_medium_flush_wait();
            return board_cmd_result_t{0, ""};
        });
    }
};
// Its constructor registers the commands during static initialization, so no explicit setup call
// is needed.
const registrar_t registrar;

}  // namespace

void board_sdcard_power_on()
{
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.partitioned = true;
    s.unmountable = false;
    s.mount_point.clear();
    s.label.clear();
    s.by_capacity = true;
    s.capacity = DEFAULT_CAPACITY;
    s.free_bytes = DEFAULT_CAPACITY;
    stale_mount_undo();
    // The card a unit was left with is still in its slot.
    std::error_code ec;
    // The slot folder is the record that survives a restart: it exists while a card is in, and
    // board_sdcard_remove renames it away.
    s.inserted = fs::is_directory(board_path(SLOT_DIR), ec);
    device_nodes_update(s);
}

// Brings back the card that was last pulled out, with its files. Without one, the folder made here
// is a new, empty card.
void board_sdcard_insert()
{
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (s.inserted)
        return;
    std::error_code ec;
    if (fs::exists(board_path(OUT_DIR), ec))
        fs::rename(board_path(OUT_DIR), board_path(SLOT_DIR), ec);
    board_mkdirs(SLOT_DIR);
    s.inserted = true;
    device_nodes_update(s);
}

// Keeps the files in OUT_DIR for the next insert. A mount is not undone: mount_point stays set and
// its link points at nothing until the card returns or is unmounted.
void board_sdcard_remove()
{
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (!s.inserted)
        return;
    std::error_code ec;
    fs::remove_all(board_path(OUT_DIR), ec);
    fs::rename(board_path(SLOT_DIR), board_path(OUT_DIR), ec);
    s.inserted = false;
    device_nodes_update(s);
}

bool board_sdcard_inserted()
{
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.inserted;
}

std::string board_sdcard_mount_point()
{
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.mount_point;
}

void board_sdcard_set_unmountable(bool on)
{
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.unmountable = on;
}

std::string board_sdcard_label()
{
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.label;
}

// Fixes the free figure: files written afterwards do not lower it, until board_sdcard_set_capacity
// or a power-on goes back to counting.
void board_sdcard_set_free(uint64_t bytes)
{
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.by_capacity = false;
    s.free_bytes = bytes;
}

void board_sdcard_set_capacity(uint64_t bytes)
{
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.by_capacity = true;
    s.capacity = bytes;
}

int board_statfs(std::string_view device_path, board_statfs_t *out)
{
    auto &s = sd();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    std::string host = board_path(device_path);
    std::error_code ec;
    if (!fs::exists(host, ec))
        return -1;
    std::string rel = host.substr(board_root().size());
    // The slash in the prefix keeps neighbours apart: with the card on "/mnt/sd", "/mnt/sd/a" is
    // on it and "/mnt/sdx" is not.
    bool on_card = !s.mount_point.empty() &&
                   (rel == s.mount_point || rel.compare(0, s.mount_point.size() + 1, s.mount_point + "/") == 0);
    if (on_card) {
        uint64_t free_bytes = s.free_bytes;
        // A fixed free figure may exceed the capacity, so the total is raised to match and free
        // space does not exceed it.
        uint64_t capacity = s.by_capacity ? s.capacity : std::max(s.capacity, s.free_bytes);
        if (s.by_capacity) {
            uint64_t used = card_used_bytes();
            // Files larger in sum than the capacity give 0 rather than wrapping round. With 10000
            // bytes used of 8 GiB, the division below rounds down to 2097149 free blocks.
            free_bytes = used >= capacity ? 0 : capacity - used;
        }
        out->block_size = BLOCK_SIZE;
        out->blocks = capacity / BLOCK_SIZE;
        out->blocks_avail = free_bytes / BLOCK_SIZE;
        return 0;
    }
    struct statvfs v {};
    if (::statvfs(host.c_str(), &v) != 0)
        return -1;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is 0.
    out->block_size = v.f_frsize ? v.f_frsize : v.f_bsize;
    out->blocks = v.f_blocks;
    out->blocks_avail = v.f_bavail;
    return 0;
}
