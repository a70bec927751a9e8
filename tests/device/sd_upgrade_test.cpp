// The SD-card upgrade on the board: a complete set ends in the flash and the run folder and a
// reboot; a broken set leaves the unit as it was and is reported as a failure.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "../support/board_fixture.h"
#include "board/board_flash.h"
#include "board/fb_dev.h"
#include "board/sdcard.h"
#include "sd_upgrade.h"
#include "media_store.h"
#include "user_data.h"

namespace {

// How the fixture's "cp" misbehaves for the application's copy.
enum cp_fault_e { CP_OK, CP_STALL, CP_GARBLE };
cp_fault_e g_cp_fault = CP_OK;
std::string g_cp_fault_file = "QXT_918BWLN.BIN";  // the copy that misbehaves

void halt_return() {}

std::string bytes(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char(seed + i * 7 + (i >> 8));
    return s;
}

std::string file(const std::string &path)
{
    std::string s;
    board_read_file(path, s);
    return s;
}

// The board's copy, with a fault for one file when a test asks.
board_cmd_result_t cp_model(const std::vector<std::string> &argv)
{
    namespace fs = std::filesystem;
    if (argv.size() != 3)
        return {1, ""};
    std::string src = board_path(argv[1]), dst = board_path(argv[2]);
    std::error_code ec;
    if (fs::is_directory(dst, ec))
        dst += "/" + fs::path(src).filename().string();
    if (argv[1].find(g_cp_fault_file) != std::string::npos && g_cp_fault != CP_OK) {
        std::string data = file(argv[1]);
        if (g_cp_fault == CP_STALL)
            data.resize(data.size() / 2);  // the card stopped answering half-way
        else
            data[data.size() / 2] ^= 0x40;  // a bit flipped on the way
        board_write_file(argv[2], data);
        return {0, ""};
    }
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    return {ec ? 1 : 0, ""};
}

}  // namespace

// The GUI queue is not part of these tests (the media store posts card events to it).
int gui_event_send(int, int, int)
{
    return 1;
}

namespace {

const char *const KERNEL = "/mnt/tf/tmp/platform/uImage";

class SdUpgrade : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(true);
        g_cp_fault = CP_OK;
        g_cp_fault_file = "QXT_918BWLN.BIN";
        board_cmd_register("cp", cp_model);
        sd_upgrade_halt_set(halt_return);
        board_mkdirs("/app/data");
        user_data_reset();
        user_data_get()->upgrade_state = 0;
        snprintf(user_data_get()->security_password, 5, "1234");
        // The unit as it runs now.
        old_files = {
            {"/etc/config/run/QXT_918BWLN.BIN", bytes(5000, 'o')},
            {"/etc/config/run/rom.bin", "old rom"},
            {"/etc/config/run/sat_dax.ttf", "old font"},
            {"/etc/config/run/language.xls", "old language"},
            {"/etc/config/run/wallpaper/frame_1.jpg", "old frame 1"},
            {"/etc/config/run/rings/ring1.wav", "old ring"},
        };
        for (const auto &[path, data] : old_files)
            board_write_file(path, data);
        board_sdcard_insert();
        ASSERT_EQ(mount_sdcard_func(), 1);
    }
    void full_set()
    {
        set = {
            {"/mnt/tf/tmp/QXT_918BWLN.BIN", bytes(300 * 1024 + 17, 'a')},
            {"/mnt/tf/tmp/platform/env_ak3761d_nor.img", bytes(0x1000, 'e')},
            {"/mnt/tf/tmp/platform/h730_pkr_ak3761d_dsi_QXT_918BWLN_v1.0.0.dtb", bytes(3000, 'd')},
            {KERNEL, bytes(0x190000, 'k')},
            {"/mnt/tf/tmp/platform/LOGO.rgb", bytes(0x25000, 'l')},
            {"/mnt/tf/tmp/platform/root.sqsh4", bytes(70000, 'r')},
            {"/mnt/tf/tmp/platform/usr.jffs2", bytes(100, 'j')},
            {"/mnt/tf/tmp/platform/usr.sqsh4", bytes(90000, 'u')},
            {"/mnt/tf/tmp/rings/ring1.wav", bytes(800, '1')},
            {"/mnt/tf/tmp/rings/ring2.wav", bytes(900, '2')},
            {"/mnt/tf/tmp/wallpaper/frame_1.jpg", bytes(1200, 'w')},
            {"/mnt/tf/tmp/wallpaper/frame_2.jpg", bytes(1300, 'W')},
            {"/mnt/tf/tmp/rom.bin", bytes(4000, 'R')},
            {"/mnt/tf/tmp/sat_dax.ttf", bytes(2000, 'F')},
            {"/mnt/tf/tmp/language.xls", bytes(2500, 'L')},
        };
        for (const auto &[path, data] : set)
            board_write_file(path, data);
    }
    void expect_unchanged()
    {
        for (const auto &[path, data] : old_files)
            EXPECT_EQ(file(path), data) << path;
        EXPECT_FALSE(board_exists("/etc/config/run/QXT_918BWLN.BIN.new"));
        EXPECT_FALSE(board_exists("/etc/config/run/rings.new"));
        EXPECT_FALSE(board_exists("/etc/config/run/wallpaper/frame_2.jpg"));
        EXPECT_EQ(board_event_count("reboot"), 0);
        EXPECT_EQ(user_data_get()->upgrade_state, 0);
        EXPECT_STREQ(user_data_get()->security_password, "1234");
    }
    bool bar_full()
    {
        const uint8_t *px = board_fb_mem() + size_t(298) * 3840 + size_t(212 + 599) * 3;
        return px[0] == 255 && px[1] == 255 && px[2] == 255;
    }
    std::vector<std::pair<std::string, std::string>> old_files, set;
};

}  // namespace

TEST_F(SdUpgrade, EmptySetIsRemovedWithoutReboot)
{
    board_mkdirs("/mnt/tf/tmp/platform");
    testing::internal::CaptureStdout();
    EXPECT_EQ(sd_upgrade_run(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("we don t need upgrade "), std::string::npos);
    EXPECT_FALSE(board_exists("/mnt/tf/tmp"));
    EXPECT_EQ(board_event_count("reboot"), 0);
    EXPECT_EQ(board_sdcard_mount_point(), "/mnt/tf");
    expect_unchanged();
}

TEST_F(SdUpgrade, OnlyTheResourcePack)
{
    board_write_file("/mnt/tf/tmp/rom.bin", "new rom");
    testing::internal::CaptureStdout();
    sd_upgrade_run();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("upgrade total is:1 \n"), std::string::npos);
    EXPECT_EQ(file("/etc/config/run/rom.bin"), "new rom");
    EXPECT_FALSE(board_exists("/etc/config/run/rom.bin.new"));
    EXPECT_TRUE(bar_full());
    EXPECT_EQ(board_event_count("reboot"), 1);
    user_data_t saved{};
    std::string img = file("/app/data/user_data.cfg");
    ASSERT_EQ(img.size(), sizeof saved);
    memcpy(&saved, img.data(), sizeof saved);
    EXPECT_EQ(saved.upgrade_state, 1);
    EXPECT_STREQ(saved.security_password, "9046");
    EXPECT_EQ(file("/etc/config/run/QXT_918BWLN.BIN"), old_files[0].second);
}

TEST_F(SdUpgrade, CompleteSetGoesToFlashAndRunFolderThenReboots)
{
    full_set();
    EXPECT_EQ(sd_upgrade_run(), 1);
    EXPECT_EQ(board_event_count("reboot"), 1);
    auto flash_holds = [&](const char *part, const std::string &data) {
        std::string img = board_flash_read(part);
        EXPECT_EQ(img.substr(0, data.size()), data) << part;
        EXPECT_EQ(img.find_first_not_of('\xff', data.size()), std::string::npos) << part;
    };
    flash_holds("/dev/mtd1", set[1].second);
    flash_holds("/dev/mtd2", set[1].second);
    flash_holds("/dev/mtd3", set[2].second);
    flash_holds("/dev/mtd4", set[3].second);  // exactly its limit
    flash_holds("/dev/mtd5", set[4].second);
    flash_holds("/dev/mtd6", set[5].second);
    flash_holds("/dev/mtd8", set[7].second);
    EXPECT_EQ(board_flash_write_count("/dev/mtd7"), 0);  // the jffs2 image is counted only
    EXPECT_EQ(file("/etc/config/run/QXT_918BWLN.BIN"), set[0].second);
    EXPECT_EQ(file("/etc/config/run/rings/ring1.wav"), set[8].second);
    EXPECT_EQ(file("/etc/config/run/rings/ring2.wav"), set[9].second);
    EXPECT_EQ(file("/etc/config/run/wallpaper/frame_1.jpg"), set[10].second);
    EXPECT_EQ(file("/etc/config/run/wallpaper/frame_2.jpg"), set[11].second);
    EXPECT_EQ(file("/etc/config/run/rom.bin"), set[12].second);
    EXPECT_EQ(file("/etc/config/run/sat_dax.ttf"), set[13].second);
    EXPECT_EQ(file("/etc/config/run/language.xls"), set[14].second);
    EXPECT_TRUE(bar_full());
    EXPECT_EQ(user_data_get()->upgrade_state, 1);

    // After the reboot: the applied upgrade is not run again, the set is deleted.
    board_cmd_log_clear();
    EXPECT_EQ(sd_upgrade_run(), 1);
    EXPECT_FALSE(board_exists("/mnt/tf/tmp"));
    EXPECT_EQ(board_event_count("reboot"), 1);
    EXPECT_EQ(board_flash_write_count("/dev/mtd4"), 1);
}

struct broken_case_t {
    const char *what;
    void (*breaks)();
    const char *console;
};

const broken_case_t BROKEN_CASES[] = {
    {"application_copy_stalls", [] { g_cp_fault = CP_STALL; }, "application copy stalled"},
    {"application_copy_garbled", [] { g_cp_fault = CP_GARBLE; }, "application copy differs"},
    {"ring_tone_garbled",
     [] {
         g_cp_fault = CP_GARBLE;
         g_cp_fault_file = "ring2.wav";
     },
     "ring tone copy"},
    {"flash_write_fails", [] { board_flash_fail_next_write("/dev/mtd4"); }, "err: upgrade uImage fail"},
};

class SdUpgradeBroken : public SdUpgrade, public ::testing::WithParamInterface<broken_case_t> {};

// A copy or flash write that fails costs the unit none of the files it runs on (the old ones
// were not removed first, and no half copy takes their place), and the run says so instead of
// rebooting as if all went well. The set stays on the card for another try.
TEST_P(SdUpgradeBroken, ReplacesNoFileAndDoesNotReboot)
{
    const broken_case_t &c = GetParam();
    full_set();
    c.breaks();
    uint64_t t0 = board_mono_ms();
    testing::internal::CaptureStdout();
    int r = sd_upgrade_run();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    EXPECT_NE(out.find(c.console), std::string::npos) << out;
    EXPECT_NE(out.find("upgrade failed"), std::string::npos);
    expect_unchanged();
    EXPECT_TRUE(board_exists("/mnt/tf/tmp/QXT_918BWLN.BIN"));  // kept for another try
    if (g_cp_fault == CP_STALL) {  // gave up only after the stall time
        EXPECT_GE(board_mono_ms() - t0, uint64_t(UPGRADE_COPY_STALL_MS));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SdUpgradeBroken, ::testing::ValuesIn(BROKEN_CASES),
                         [](const auto &info) { return std::string(info.param.what); });

// An image larger than its partition is skipped with its lines; the bar still advances, the
// rest of the set is applied and the unit reboots.
TEST_F(SdUpgrade, KernelOverItsPartitionIsSkippedAndTheRunGoesOn)
{
    full_set();
    board_write_file(KERNEL, bytes(0x190001, 'k'));
    testing::internal::CaptureStdout();
    EXPECT_EQ(sd_upgrade_run(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // Every diagnostic line of the run, the error lines included, begins with the run's prefix.
    EXPECT_NE(out.find("\r[UPGRADE  ]\tuImage\n\r[UPGRADE  ]\tuImage size: 1638401 \n"
                       "\r[UPGRADE  ]\t\e[31merr: upgrade uImage fail \n\e[0m"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("mtd4"), std::string::npos);
    EXPECT_EQ(board_flash_erase_count("/dev/mtd4"), 0);
    EXPECT_EQ(board_flash_write_count("/dev/mtd4"), 0);
    // The commands of the other images, each printed before it runs.
    for (const char *line : {" mtd_debug erase /dev/mtd1 0 0x00001000 \n", " mtd_debug erase /dev/mtd2 0 0x00001000 \n",
                             " mtd_debug write /dev/mtd1 0 4096 /mnt/tf/tmp/platform/env_ak3761d_nor.img \n",
                             " mtd_debug write /dev/mtd2 0 4096 /mnt/tf/tmp/platform/env_ak3761d_nor.img \n",
                             " mtd_debug erase /dev/mtd6 0 0x001b6000 \n",
                             " mtd_debug write /dev/mtd6 0 70000 /mnt/tf/tmp/platform/root.sqsh4 \n"})
        EXPECT_NE(out.find(std::string("\r[UPGRADE  ]\t") + line), std::string::npos) << line;
    EXPECT_EQ(board_flash_write_count("/dev/mtd6"), 1);
    EXPECT_EQ(file("/etc/config/run/rom.bin"), set[12].second);
    EXPECT_EQ(file("/etc/config/run/QXT_918BWLN.BIN"), set[0].second);
    EXPECT_TRUE(bar_full());
    EXPECT_EQ(board_event_count("reboot"), 1);
    EXPECT_EQ(user_data_get()->upgrade_state, 1);
}

// The run's console lines in their order: each step says what it is about to do, whether or
// not the set holds anything for it, and nothing else begins a diagnostic line.
TEST_F(SdUpgrade, ConsoleLinesOfARun)
{
    auto diagnostics = [](const std::string &out) {
        const std::string prefix = "\r[UPGRADE  ]\t";
        std::vector<std::string> lines;
        for (size_t pos = out.find(prefix); pos != std::string::npos;) {
            size_t next = out.find(prefix, pos + prefix.size());
            lines.push_back(out.substr(pos + prefix.size(), next == std::string::npos ? std::string::npos
                                                                                     : next - pos - prefix.size()));
            pos = next;
        }
        return lines;
    };
    const std::vector<std::string> checks = {"check firmware start ", "check app", "check platform", "check rings",
                                             "check rings done ", "check wallpaper"};
    struct case_t {
        const char *what;
        bool card;
        std::vector<std::string> tail;  // after the checks up to the wallpaper's
    };
    const case_t cases[] = {
        {"no card", false,
         {"check rom.bin ", "check font ...", "check language xls ...", "we don t need upgrade ",
          "rm -rf /mnt/tf/tmp  &\n"}},
        {"resource pack only", true,
         {"check rom.bin ", "find:rom.bin ", "check font ...", "check language xls ...", "upgrade total is:1 \n",
          "upgrade ring \n\r", "upgrade wallpaper \n\r", "upgrade rom.bin \n\r", "upgrade font \n\r",
          "upgrade language xls \n\r", "upgrade app \n\r", "upgrade finish "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        user_data_get()->upgrade_state = 0;
        if (c.card) {
            board_sdcard_insert();
            ASSERT_EQ(mount_sdcard_func(), 1);
            board_write_file("/mnt/tf/tmp/rom.bin", "new rom");
        } else {
            board_cmd_run({"umount", "/mnt/tf"});
            board_sdcard_remove();
        }
        testing::internal::CaptureStdout();
        sd_upgrade_run();
        std::vector<std::string> lines = diagnostics(testing::internal::GetCapturedStdout());
        std::vector<std::string> expect = checks;
        expect.insert(expect.end(), c.tail.begin(), c.tail.end());
        ASSERT_EQ(lines.size(), expect.size()) << testing::PrintToString(lines);
        for (size_t i = 0; i < expect.size(); i++)
            EXPECT_EQ(lines[i].substr(0, expect[i].size()), expect[i]) << i << ": " << lines[i];
    }
}

// Without a frame buffer the run says so once and goes on without a progress display.
TEST_F(SdUpgrade, WithoutAFrameBufferTheRunDrawsNothing)
{
    board_write_file("/mnt/tf/tmp/rom.bin", "new rom");
    memset(board_fb_mem(), 0, BOARD_FB_PAGE_BYTES);  // a bar an earlier run drew is not this run's
    board_fb_present_set(false);
    testing::internal::CaptureStdout();
    sd_upgrade_run();
    std::string out = testing::internal::GetCapturedStdout();
    board_fb_present_set(true);
    EXPECT_NE(out.find("open /dev/fb0 failed \n"), std::string::npos) << out;
    EXPECT_FALSE(bar_full());
    EXPECT_EQ(file("/etc/config/run/rom.bin"), "new rom");
    EXPECT_EQ(board_event_count("reboot"), 1);
}

// Files found at the start that are gone when their turn comes (the card was pulled half-way,
// say) are skipped without a word: no bar step, no copy, no flash write; the rest is applied.
TEST_F(SdUpgrade, FilesGoneSinceTheyWereFoundAreSkippedSilently)
{
    set = {
        {"/mnt/tf/tmp/platform/env_ak3761d_nor.img", bytes(0x1000, 'e')},
        {KERNEL, bytes(5000, 'k')},
        {"/mnt/tf/tmp/rom.bin", bytes(4000, 'R')},
        {"/mnt/tf/tmp/sat_dax.ttf", bytes(2000, 'F')},
    };
    for (const auto &[path, data] : set)
        board_write_file(path, data);
    // The first "sync" of the run comes after the set was found and before anything is written.
    static bool armed;
    armed = true;
    board_cmd_register("sync", [](const std::vector<std::string> &) {
        if (armed) {
            board_cmd_run({"rm", "-f", KERNEL});
            board_cmd_run({"rm", "-f", "/mnt/tf/tmp/rom.bin"});
            armed = false;
        }
        return board_cmd_result_t{0, ""};
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(sd_upgrade_run(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(armed);
    EXPECT_NE(out.find("upgrade total is:4 \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\r[UPGRADE  ]\tuImage\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("upgrade failed"), std::string::npos) << out;
    EXPECT_EQ(board_flash_write_count("/dev/mtd4"), 0);
    EXPECT_EQ(board_flash_write_count("/dev/mtd1"), 1);
    EXPECT_EQ(file("/etc/config/run/rom.bin"), "old rom");
    EXPECT_EQ(file("/etc/config/run/sat_dax.ttf"), set[3].second);
    EXPECT_FALSE(bar_full());  // two steps of four
    const uint8_t *half = board_fb_mem() + size_t(298) * 3840 + size_t(212 + 299) * 3;
    EXPECT_EQ(half[0], 255);
    EXPECT_EQ(board_event_count("reboot"), 1);
}

// An empty file or ring folder in the set (what a copy onto the card cut off leaves) is no
// item: it would take the place of a working file or of every ring tone.
TEST_F(SdUpgrade, EmptyFilesAndAnEmptyRingFolderAreNoItems)
{
    board_write_file("/mnt/tf/tmp/rom.bin", "");
    board_write_file("/mnt/tf/tmp/QXT_918BWLN.BIN", "");
    board_write_file(KERNEL, "");
    board_mkdirs("/mnt/tf/tmp/rings");
    testing::internal::CaptureStdout();
    EXPECT_EQ(sd_upgrade_run(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("we don t need upgrade "), std::string::npos) << out;
    expect_unchanged();
    EXPECT_EQ(board_flash_erase_count("/dev/mtd4"), 0);
}

TEST_F(SdUpgrade, AppliedUpgradeIsNotRepeated)
{
    full_set();
    user_data_get()->upgrade_state = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(sd_upgrade_run(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("上次升级完成,整在执行重启 "), std::string::npos);
    for (const auto &line : board_cmd_log())
        EXPECT_EQ(line.find("umount"), std::string::npos) << "the card was not looked at";
    EXPECT_FALSE(board_exists("/mnt/tf/tmp"));
    EXPECT_EQ(board_flash_write_count("/dev/mtd4"), 0);
    EXPECT_EQ(file("/etc/config/run/rom.bin"), "old rom");
    EXPECT_EQ(board_event_count("reboot"), 0);
}

// The settings record cannot be saved after the files and flash were written: the unit still
// reboots into what it wrote, and the next start (with the old record) does not apply the set
// again; another set on the card is applied as usual.
TEST_F(SdUpgrade, AnAppliedSetIsNotAppliedAgainWhenTheSettingsWereNotSaved)
{
    full_set();
    ASSERT_EQ(board_mkdirs("/app/data/user_data.cfg.tmp"), 0);  // the record cannot be replaced
    testing::internal::CaptureStdout();
    EXPECT_EQ(sd_upgrade_run(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("settings not saved"), std::string::npos) << out;
    EXPECT_EQ(board_event_count("reboot"), 1);
    EXPECT_EQ(file("/etc/config/run/rom.bin"), set[12].second);
    std::string mark = file("/mnt/tf/tmp/.applied");
    EXPECT_FALSE(mark.empty());

    // After the reboot: the record as it was on flash.
    ASSERT_EQ(user_data_init(), 1);
    ASSERT_EQ(user_data_get()->upgrade_state, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sd_upgrade_run(), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("上次升级完成,整在执行重启 "), std::string::npos) << out;
    EXPECT_EQ(board_flash_write_count("/dev/mtd4"), 1);
    EXPECT_EQ(board_event_count("reboot"), 1);
    EXPECT_FALSE(board_exists("/mnt/tf/tmp"));

    // A set applied before, with one file changed, is another set.
    full_set();
    board_write_file("/mnt/tf/tmp/.applied", mark);
    board_write_file("/mnt/tf/tmp/rom.bin", "newer rom");
    EXPECT_EQ(sd_upgrade_run(), 1);
    EXPECT_EQ(board_flash_write_count("/dev/mtd4"), 2);
    EXPECT_EQ(file("/etc/config/run/rom.bin"), "newer rom");
    EXPECT_EQ(board_event_count("reboot"), 2);
}

TEST_F(SdUpgrade, ProgressBarAndFrameInTheFirstPage)
{
    board_write_file("/mnt/tf/tmp/rom.bin", "new rom");
    board_write_file("/mnt/tf/tmp/sat_dax.ttf", "new font");
    sd_upgrade_run();
    const uint8_t *fb = board_fb_mem();
    // Whether the first page's pixel holds the stored bytes b0, b1, b2.
    auto holds = [&](int x, int y, uint8_t b0, uint8_t b1, uint8_t b2) {
        const uint8_t *p = fb + size_t(y) * 3840 + size_t(x) * 3;
        return p[0] == b0 && p[1] == b1 && p[2] == b2;
    };
    auto white = [&](int x, int y) { return holds(x, y, 255, 255, 255); };
    EXPECT_TRUE(white(210, 296));
    EXPECT_TRUE(white(813, 307));
    EXPECT_TRUE(white(210, 300));
    EXPECT_FALSE(white(211, 297));  // between frame and bar
    EXPECT_TRUE(white(212, 298));
    EXPECT_TRUE(white(811, 305));
    EXPECT_FALSE(white(812, 298));
    EXPECT_EQ(board_fb_var_get().reserved0, 0u);
    // Drawing is clipped to the first page: nothing runs on into the next row or page.
    upgrade_fb_rect_fill(1270, 790, 100, 100, 1, 2, 3);
    auto drawn = [&](int x, int y) { return holds(x, y, 3, 2, 1); };
    EXPECT_TRUE(drawn(1270, 790));
    EXPECT_TRUE(drawn(1279, 799));
    EXPECT_FALSE(drawn(0, 791));
    EXPECT_FALSE(drawn(1270, 800));
    EXPECT_EQ(upgrade_file_size("/mnt/tf/none"), -1);
}
