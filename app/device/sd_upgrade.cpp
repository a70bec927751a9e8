// The SD-card upgrade. Flash images go first, then the files of the run folder. Every copy is
// made beside its target and verified (length and CRC-32) before it takes the target's place,
// and flash partitions are read back after writing: a copy or write that fails ends the run
// without the reboot and costs the unit none of the files it runs on. An image larger than its
// partition is skipped, and the run goes on.
#include "sd_upgrade.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ak/ak_platform.h"
#include "board/board.h"
#include "board/fb_dev.h"
#include "file_writer.h"
#include "media_store.h"
#include "user_data.h"

// Weak, so that a program that links this file without the media store (it may come along
// for a library helper) still links; the run then finds nothing.
int mount_sdcard_func(void) __attribute__((weak));

namespace {

constexpr int BAR_X = 212;
constexpr int BAR_Y = 298;
constexpr int BAR_W = 600;
constexpr int BAR_H = 8;
constexpr int FRAME_X = 210;
constexpr int FRAME_Y = 296;
constexpr int FRAME_W = 604;
constexpr int FRAME_H = 12;
constexpr const char *FB_PATH = "/dev/fb0";
constexpr uint32_t FB_FORCE_ACTIVATE = 128;
constexpr uint32_t FINISH_PAUSE_MS = 1000;
constexpr int32_t UPGRADE_STATE_WRITING = -1;
constexpr int32_t UPGRADE_STATE_APPLIED = 1;
constexpr size_t IO_CHUNK = 64 * 1024;
constexpr const char *STAGE_SUFFIX = ".new";
// Written into the set once it is applied: the set's items by name, size and CRC-32.
constexpr const char *APPLIED_MARK = "/mnt/tf/tmp/.applied";

constexpr const char *APP_NAME = "QXT_918BWLN.BIN";
constexpr const char *RINGS_DIR = "rings";

// A flash image of the set: its partitions (one or two), size limit and error lines.
struct image_t {
    const char *file;
    uint8_t flag;
    const char *part[2];
    uint32_t limit;
    const char *size_line;  // printed with the size when over the limit; NULL: none
    const char *fail_line;
};

constexpr image_t IMAGES[] = {
    {"env_ak3761d_nor.img", 0x02, {"/dev/mtd1", "/dev/mtd2"}, 0x1000, nullptr, "\e[31merr: upgrade nor fail \n\e[0m"},
    {"h730_pkr_ak3761d_dsi_QXT_918BWLN_v1.0.0.dtb", 0x04, {"/dev/mtd3", nullptr}, 0x10000, "file size: %ld \n",
     "\e[31merr: upgrade dtb fail \n\e[0m"},
    {"uImage", 0x08, {"/dev/mtd4", nullptr}, 0x190000, "uImage size: %ld \n", "\e[31merr: upgrade uImage fail \n\e[0m"},
    {"LOGO.rgb", 0x10, {"/dev/mtd5", nullptr}, 0x25000, "logo size: %ld \n", "\e[31merr: upgrade logo fail \n\e[0m"},
    {"root.sqsh4", 0x20, {"/dev/mtd6", nullptr}, 0x1b6000, "rootfs size: %ld \n",
     "\e[31merr: upgrade rootfs fail \n\e[0m"},
    {"usr.jffs2", 0x40, {nullptr, nullptr}, 0, nullptr, nullptr},  // counted only
    {"usr.sqsh4", 0x80, {"/dev/mtd8", nullptr}, 0x2ce000, "usr size: %ld \n", "\e[31merr: upgrade usr fail \n\e[0m"},
};

// A file copied into the run folder: source under the set, target folder, console texts.
struct file_item_t {
    const char *src;         // relative to the set
    const char *dst_dir;     // target folder
    const char *check_line;  // printed before looking
    const char *find_line;
    const char *upgrade_line;
};

constexpr file_item_t FILES[] = {
    {"wallpaper/frame_1.jpg", "/etc/config/run/wallpaper", "check wallpaper", "find:frame_1.jpg ",
     "upgrade wallpaper \n\r"},
    {"wallpaper/frame_2.jpg", "/etc/config/run/wallpaper", nullptr, "find:frame_2.jpg ", nullptr},
    {"rom.bin", "/etc/config/run", "check rom.bin ", "find:rom.bin ", "upgrade rom.bin \n\r"},
    {"sat_dax.ttf", "/etc/config/run", "check font ...", "find:sat_dax.ttf ", "upgrade font \n\r"},
    {"language.xls", "/etc/config/run", "check language xls ...", "find:language.xls", "upgrade language xls \n\r"},
};
constexpr int FILE_COUNT = int(sizeof FILES / sizeof FILES[0]);

// A file of the set as measured when it was checked.
struct src_info_t {
    bool found = false;
    long size = 0;
    uint32_t crc = 0;
};

struct upgrade_state_t {
    uint8_t platform_flags = 0;
    bool app = false, rings = false;
    src_info_t images[sizeof IMAGES / sizeof IMAGES[0]];
    src_info_t files[FILE_COUNT];
    src_info_t app_src;
    std::vector<std::pair<std::string, src_info_t>> ring_files;
    int item_count = 0;
    int done = 0;
    uint8_t *fb = nullptr;
    uint32_t line_length = 0;
    std::vector<std::pair<std::string, std::string>> staged;  // {staged path, final path}
    void (*halt)(void) = nullptr;
};

upgrade_state_t &st()
{
    static upgrade_state_t s;
    return s;
}

void up_log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    printf("\r[UPGRADE  ]\t");
    vprintf(fmt, ap);
    va_end(ap);
}

std::string set_path(const std::string &rel)
{
    return std::string(UPGRADE_SET_DIR) + "/" + rel;
}

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Length and CRC-32 of a file; false when it cannot be read whole.
bool measure(const std::string &path, long *size, uint32_t *crc)
{
    FILE *f = board_fopen(path, "rb");
    if (!f)
        return false;
    std::vector<unsigned char> buf(IO_CHUNK);
    uLong c = crc32(0L, Z_NULL, 0);
    long total = 0;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) {
        c = crc32(c, buf.data(), uInt(n));
        total += long(n);
    }
    bool ok = !ferror(f);
    fclose(f);
    *size = total;
    *crc = uint32_t(c);
    return ok;
}

// An empty file is no item: it would take the place of a working one (a copy onto the card
// that was cut off leaves one).
bool measure_into(const std::string &path, src_info_t *info)
{
    info->found = measure(path, &info->size, &info->crc) && info->size > 0;
    return info->found;
}

// Runs a command of the upgrade; its failure fails the upgrade.
bool run(const std::vector<std::string> &argv, bool echo = false)
{
    if (echo) {
        std::string line;
        for (const auto &a : argv)
            line += (line.empty() ? "" : " ") + a;
        up_log(" %s \n", line.c_str());
    }
    board_cmd_result_t r = board_cmd_run(argv);
    if (r.status != 0)
        up_log("\e[31merr: %s failed (%d) \n\e[0m", argv[0].c_str(), r.status);
    return r.status == 0;
}

bool fail(const char *what)
{
    up_log("\e[31merr: upgrade failed: %s \n\e[0m", what);
    return false;
}

void step_done()
{
    st().done++;
    upgrade_progress_draw();
}

// The frame buffer as the display sets it up, page 0 shown; without it the run draws nothing.
void fb_prepare()
{
    auto &s = st();
    int fd = board_fb_open(FB_PATH);
    if (fd < 0) {
        printf("open %s failed \n", FB_PATH);
        return;
    }
    board_fb_var_t var = board_fb_var_get();
    var.activate |= FB_FORCE_ACTIVATE;
    var.xres = var.xres_virtual;
    var.bits_per_pixel = 24;
    var.red_offset = 16;
    var.green_offset = 8;
    var.blue_offset = 0;
    board_fb_var_set(var);
    size_t len = 2 * size_t(var.xres) * var.yres * BOARD_FB_BPP;
    s.fb = static_cast<uint8_t *>(osal_fb_mmap_viraddr(len, fd));
    if (!s.fb)
        return;
    memset(s.fb, 0, len);
    s.line_length = var.xres * BOARD_FB_BPP;
    var.reserved0 = 0;
    board_fb_var_set(var);
}

// ------------------------------------------------------------------------------------------
// Finding and checking the set

// What identifies the set found: a changed or new set on the card is another set.
std::string set_digest()
{
    auto &s = st();
    std::string d;
    auto add = [&d](const std::string &name, const src_info_t &info) {
        if (!info.found)
            return;
        char line[96];
        snprintf(line, sizeof line, " %ld %08x\n", info.size, unsigned(info.crc));
        d += name + line;
    };
    add(APP_NAME, s.app_src);
    for (size_t i = 0; i < sizeof IMAGES / sizeof IMAGES[0]; i++)
        add(IMAGES[i].file, s.images[i]);
    for (const auto &[name, info] : s.ring_files)
        add(std::string(RINGS_DIR) + "/" + name, info);
    for (int i = 0; i < FILE_COUNT; i++)
        add(FILES[i].src, s.files[i]);
    return d;
}

// The set was applied before (its settings may not have been saved then): it is not applied
// again, flash included.
bool set_applied_before()
{
    std::string mark;
    return board_read_file(APPLIED_MARK, mark) && mark == set_digest();
}

bool set_mark_applied()
{
    std::string d = set_digest();
    return board_file_replace(APPLIED_MARK, d.data(), d.size(), 0644) == 0;
}

void detect()
{
    auto &s = st();
    up_log("check firmware start ");
    board_cmd_line("umount /mnt/.upgrade/");
    if (mount_sdcard_func)
        mount_sdcard_func();  // when it fails, nothing is found

    up_log("check app");
    if (measure_into(set_path(APP_NAME), &s.app_src)) {
        s.app = true;
        s.item_count++;
        up_log("find:%s ", APP_NAME);
    }
    up_log("check platform");
    for (size_t i = 0; i < sizeof IMAGES / sizeof IMAGES[0]; i++) {
        if (!measure_into(set_path(std::string("platform/") + IMAGES[i].file), &s.images[i]))
            continue;
        s.platform_flags |= IMAGES[i].flag;
        s.item_count++;
        up_log("find:%s ", IMAGES[i].file);
    }
    up_log("check rings");
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(board_path(set_path(RINGS_DIR)), ec))
        if (e.is_regular_file(ec))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto &name : names) {
        src_info_t info;
        if (measure_into(set_path(std::string(RINGS_DIR) + "/" + name), &info))
            s.ring_files.push_back({name, info});
    }
    // An empty folder would replace the ring tones by nothing: it is no ring set.
    if (!s.ring_files.empty()) {
        s.rings = true;
        s.item_count++;
        up_log("find rings dir ");
    }
    up_log("check rings done ");
    for (int i = 0; i < FILE_COUNT; i++) {
        if (FILES[i].check_line)
            up_log("%s", FILES[i].check_line);
        if (measure_into(set_path(FILES[i].src), &s.files[i])) {
            s.item_count++;
            up_log("%s", FILES[i].find_line);
        }
    }
}

// ------------------------------------------------------------------------------------------
// Flash partitions

bool part_verify(const char *part, const src_info_t &want)
{
    FILE *f = board_fopen(part, "rb");
    if (!f)
        return false;
    std::vector<unsigned char> buf(size_t(want.size));
    size_t n = fread(buf.data(), 1, buf.size(), f);
    fclose(f);
    return n == buf.size() && uint32_t(crc32(crc32(0L, Z_NULL, 0), buf.data(), uInt(n))) == want.crc;
}

bool write_image(const image_t &im, const std::string &src, const src_info_t &info)
{
    char limit[16];
    snprintf(limit, sizeof limit, "0x%08x", im.limit);
    for (const char *part : im.part)
        if (part && !run({"mtd_debug", "erase", part, "0", limit}, true))
            return false;
    for (const char *part : im.part) {
        if (!part)
            continue;
        if (!run({"mtd_debug", "write", part, "0", std::to_string(info.size), src}, true) || !part_verify(part, info)) {
            up_log("\e[31merr: %s does not hold %s \n\e[0m", part, im.file);
            return false;
        }
    }
    return true;
}

// One image of the set, found at detection: skipped without a word when it has gone since,
// skipped with its lines when it does not fit its partition.
bool platform_image(size_t i)
{
    auto &s = st();
    const image_t &im = IMAGES[i];
    std::string src = set_path(std::string("platform/") + im.file);
    if (!s.images[i].found || !board_exists(src))
        return true;
    if (!im.part[0]) {  // counted only
        step_done();
        return true;
    }
    up_log("%s\n", im.file);
    long size = upgrade_file_size(src.c_str());
    if (uint64_t(size) > im.limit) {  // -1 fails it too
        if (im.size_line)
            up_log(im.size_line, size);
        up_log("%s", im.fail_line);
        step_done();
        return true;
    }
    src_info_t now;
    if (!measure(src, &now.size, &now.crc) || !write_image(im, src, now)) {
        up_log("%s", im.fail_line);
        return fail("flash write");
    }
    step_done();
    return true;
}

bool write_platform()
{
    auto &s = st();
    if (!s.platform_flags)
        return true;
    up_log("upgrade platform ");
    for (size_t i = 0; i < sizeof IMAGES / sizeof IMAGES[0]; i++)
        if (!platform_image(i))
            return false;
    up_log("upgrade platform done \n\r");
    return true;
}

// ------------------------------------------------------------------------------------------
// Copies beside their targets

void dir_make(const std::string &dir)
{
    if (!board_exists(dir))
        board_cmd_run({"mkdir", dir});
}

bool verify_file(const std::string &path, const src_info_t &want)
{
    long size;
    uint32_t crc;
    return measure(path, &size, &crc) && size == want.size && crc == want.crc;
}

bool stage_file(const std::string &src, const std::string &dst_dir, const src_info_t &want)
{
    std::string final_path = dst_dir + "/" + base_name(src);
    std::string staged = final_path + STAGE_SUFFIX;
    if (!run({"cp", src, staged})) {
        board_cmd_run({"rm", "-f", staged});
        return fail("copy");
    }
    if (!verify_file(staged, want)) {
        board_cmd_run({"rm", "-f", staged});
        return fail("copy differs from the set");
    }
    st().staged.push_back({staged, final_path});
    return true;
}

// The folder is staged whole and swapped in once every tone is verified.
bool stage_rings()
{
    auto &s = st();
    up_log("upgrade ring \n\r");
    std::string run_rings = std::string(UPGRADE_RUN_DIR) + "/" + RINGS_DIR;
    dir_make(UPGRADE_RUN_DIR);
    dir_make(run_rings);
    if (s.rings && board_exists(set_path(RINGS_DIR))) {
        std::string staged_dir = run_rings + STAGE_SUFFIX;
        board_cmd_run({"rm", "-rf", staged_dir});
        if (board_mkdirs(staged_dir) != 0)
            return fail("cannot make the ring folder");
        s.staged.push_back({staged_dir, run_rings});
        int copied = 0;
        for (const auto &[name, info] : s.ring_files) {
            std::string src = set_path(std::string(RINGS_DIR) + "/" + name);
            if (!board_exists(src))
                continue;  // gone since it was found
            std::string dst = staged_dir + "/" + name;
            if (!run({"cp", src, dst}) || !verify_file(dst, info))
                return fail("ring tone copy");
            copied++;
        }
        if (copied == 0) {
            // Every tone has gone since: nothing to put in the old ones' place.
            board_cmd_run({"rm", "-rf", staged_dir});
            s.staged.pop_back();
        } else {
            step_done();
        }
    }
    board_cmd_line("sync");
    return true;
}

// Wallpapers, resource pack, font and language table, each when found and still there.
bool stage_files()
{
    auto &s = st();
    for (int i = 0; i < FILE_COUNT; i++) {
        if (FILES[i].upgrade_line) {
            up_log("%s", FILES[i].upgrade_line);
            dir_make(UPGRADE_RUN_DIR);
            dir_make(FILES[i].dst_dir);
        }
        if (!s.files[i].found || !board_exists(set_path(FILES[i].src)))
            continue;
        if (!stage_file(set_path(FILES[i].src), FILES[i].dst_dir, s.files[i]))
            return false;
        step_done();
    }
    return true;
}

// The application is copied in the background while the bar follows its size; a copy that
// stops growing before it is complete has stalled.
bool stage_app()
{
    auto &s = st();
    up_log("upgrade app \n\r");
    std::string src = set_path(APP_NAME);
    if (!s.app || !board_exists(src))
        return true;
    std::string final_path = std::string(UPGRADE_RUN_DIR) + "/" + APP_NAME;
    std::string staged = final_path + STAGE_SUFFIX;
    dir_make(UPGRADE_RUN_DIR);
    board_cmd_run({"rm", "-f", staged});
    upgrade_fb_rect_fill(BAR_X, BAR_Y, BAR_W, BAR_H, 0, 0, 0);
    std::string cp = "cp " + src + " " + staged + " &";
    up_log("%s\n", cp.c_str());
    board_cmd_line(cp);
    long last = -1;
    uint64_t last_growth = board_mono_ms();
    for (;;) {
        long copied = upgrade_file_size(staged.c_str());
        long source = upgrade_file_size(src.c_str());
        long shown = copied < 0 ? 0 : copied;
        long src_kib = source / 1024;
        int bar = src_kib < 1 ? BAR_W : int(shown / 1024 * BAR_W / src_kib);
        upgrade_fb_rect_fill(BAR_X, BAR_Y, bar > BAR_W ? BAR_W : bar, BAR_H, 255, 255, 255);
        char echo[96];
        snprintf(echo, sizeof echo, "echo -en \"[UPGRADE  ]\tupgrade app %02.2f%% \r\"",
                 source > 0 ? double(shown) / double(source) * 100.0 : 0.0);
        board_cmd_line(echo);
        if (copied == source)
            break;
        if (copied > last) {
            last = copied;
            last_growth = board_mono_ms();
        } else if (board_mono_ms() - last_growth >= UPGRADE_COPY_STALL_MS) {
            printf("\n");
            board_cmd_run({"rm", "-f", staged});
            return fail("application copy stalled");
        }
        board_sleep_ms(UPGRADE_COPY_POLL_MS);
    }
    printf("\n");
    if (!verify_file(staged, s.app_src)) {
        board_cmd_run({"rm", "-f", staged});
        return fail("application copy differs from the set");
    }
    s.staged.push_back({staged, final_path});
    step_done();
    return true;
}

void unstage()
{
    for (const auto &[staged, final_path] : st().staged)
        board_cmd_run({"rm", "-rf", staged});
    st().staged.clear();
}

// Every copy verified: the new files take the old ones' places.
bool commit_staged()
{
    bool ok = true;
    for (const auto &[staged, final_path] : st().staged) {
        // A file is replaced in one rename; a folder has to make room first.
        if (std::filesystem::is_directory(board_path(staged)))
            ok = run({"rm", "-rf", final_path}) && ok;
        ok = run({"mv", staged, final_path}) && ok;
    }
    st().staged.clear();
    board_cmd_line("sync");
    return ok ? true : fail("replacing the old files");
}

void set_remove()
{
    up_log("rm -rf %s  &\n", UPGRADE_SET_DIR);
    board_cmd_line("rm -rf /mnt/tf/tmp &");
    board_cmd_line("sync");
}

void halt_forever()
{
    for (;;)
        board_sleep_ms(FINISH_PAUSE_MS);
}

// A copy or write failed: no file of the run folder was replaced, and the unit goes on as it
// runs now (flash images written before stay written). The set stays for another try.
int refuse(int32_t old_state)
{
    unstage();
    user_data_get()->upgrade_state = old_state;
    return 0;
}

}  // namespace

void sd_upgrade_halt_set(void (*halt)(void))
{
    st().halt = halt;
}

long upgrade_file_size(const char *path)
{
    FILE *f = board_fopen(path, "rb");
    if (!f)
        return -1;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    fclose(f);
    return size;
}

void upgrade_fb_rect_fill(int x, int y, int width, int height, uint8_t red, uint8_t green, uint8_t blue)
{
    auto &s = st();
    if (!s.fb)
        return;
    // Clipped to the first page.
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + width > int(BOARD_FB_XRES) ? int(BOARD_FB_XRES) : x + width;
    int y1 = y + height > int(BOARD_FB_YRES) ? int(BOARD_FB_YRES) : y + height;
    for (int row = y0; row < y1; row++) {
        for (int col = x0; col < x1; col++) {
            uint8_t *p = s.fb + size_t(row) * s.line_length + size_t(col) * BOARD_FB_BPP;
            p[0] = blue;
            p[1] = green;
            p[2] = red;
        }
    }
}

void upgrade_progress_draw(void)
{
    auto &s = st();
    int len = s.item_count == 0 ? BAR_W : s.done * BAR_W / s.item_count;
    upgrade_fb_rect_fill(BAR_X, BAR_Y, len > BAR_W ? BAR_W : len, BAR_H, 255, 255, 255);
}

int sd_upgrade_run(void)
{
    auto &s = st();
    void (*halt)(void) = s.halt;
    s = upgrade_state_t{};
    s.halt = halt;
    user_data_t *ud = user_data_get();
    fb_prepare();

    if (ud->upgrade_state == UPGRADE_STATE_APPLIED) {
        up_log("上次升级完成,整在执行重启 ");
    } else {
        detect();
        if (s.item_count && set_applied_before()) {
            up_log("上次升级完成,整在执行重启 ");
            s.item_count = 0;
        }
    }
    if (s.item_count == 0) {
        up_log("we don t need upgrade ");
        set_remove();
        return 1;
    }
    up_log("upgrade total is:%d \n", s.item_count);
    int32_t old_state = ud->upgrade_state;
    ud->upgrade_state = UPGRADE_STATE_WRITING;
    // The frame: top, bottom, left, right.
    upgrade_fb_rect_fill(FRAME_X, FRAME_Y, FRAME_W, 1, 255, 255, 255);
    upgrade_fb_rect_fill(FRAME_X, FRAME_Y + FRAME_H - 1, FRAME_W, 1, 255, 255, 255);
    upgrade_fb_rect_fill(FRAME_X, FRAME_Y, 1, FRAME_H, 255, 255, 255);
    upgrade_fb_rect_fill(FRAME_X + FRAME_W - 1, FRAME_Y, 1, FRAME_H, 255, 255, 255);
    board_cmd_line("sync");

    if (!write_platform() || !stage_rings() || !stage_files() || !stage_app() || !commit_staged())
        return refuse(old_state);

    // The set is applied: from here on it must never be applied again, whatever else fails.
    // The mark on the card does not depend on the settings record; a set that cannot be marked
    // goes from the card.
    if (!set_mark_applied()) {
        up_log("\e[31merr: the set cannot be marked applied, it is removed \n\e[0m");
        board_cmd_line("rm -rf /mnt/tf/tmp");
        board_cmd_line("sync");
    }
    ud->upgrade_state = UPGRADE_STATE_APPLIED;
    snprintf(ud->security_password, sizeof ud->security_password, "%s", MONITOR_UPGRADE_SECURITY_PASSWORD);
    // The new files and partitions are in place: the reboot takes them into use even when
    // the settings record keeps its old contents.
    // On the medium before the reboot; the watchdog is fed while the GUI thread waits for it.
    user_data_save();
    if (!file_writer_sync(USER_DATA_PATH))
        up_log("\e[31merr: settings not saved \n\e[0m");
    up_log("upgrade finish ");
    board_sleep_ms(FINISH_PAUSE_MS);
    board_cmd_line("reboot");
    (s.halt ? s.halt : halt_forever)();
    return 1;
}
