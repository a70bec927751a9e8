// Credentials provisioning: dated sheets made with xlwt on the board's SD card, registration
// from the keypad and from the counter file, the names that are refused and the counter-file
// helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "board/sdcard.h"
#include "board_fixture.h"
#include "vamo_key.h"

// The SD-card mount lives with the media store, which posts its scan results to the GUI thread;
// no GUI thread runs here.
int gui_event_send(int, int, int)
{
    return 1;
}

namespace {

// Filled in call order by record_toast. The table tests clear it right before the registration
// call, so comparing the whole vector proves that the call raised exactly one toast with that
// text.
std::vector<std::string> g_toasts;

int record_toast(const char *text, int icon, int, int)
{
    g_toasts.push_back(text);
    // EXPECT rather than ASSERT: the fatal form returns without a value, which does not compile in
    // a function returning int.
    EXPECT_EQ(icon, 2);
    return 1;
}

class CloudKeyTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        // The registration state belongs to the process, not to the fixture object. Without this
        // reset, a registration made by an earlier test in the same process would make this one's
        // be refused.
        vamo_key_state_reset();
        vamo_key_toast_set(record_toast);
        g_toasts.clear();
    }
    void TearDown() override
    {
        // Unhooked before the board goes down, so nothing that runs later reports into this test's
        // list.
        vamo_key_toast_set(nullptr);
        BoardTest::TearDown();
    }
    // A card holding the provisioning folder, mounted the way the look-up mounts it.
    void card()
    {
        // The order matters: the mount needs both the device and its mount point, and the folder
        // is made last, under the mounted card.
        board_sdcard_insert();
        board_mkdirs("/mnt/tf");
        ASSERT_EQ(board_cmd_run({"mount", "/dev/mmcblk0p1", "/mnt/tf"}).status, 0);
        board_mkdirs(VAMO_KEY_SD_DIR);
    }
    // Empties the card's provisioning folder and takes the card out.
    void eject()
    {
        // Done while the card is still mounted, since the folder's path runs through the mount
        // point. A sheet left behind would add to the next table row's count and could hide the
        // reason that row is meant to test.
        std::filesystem::remove_all(board_path(VAMO_KEY_SD_DIR));
        board_cmd_run({"umount", "/mnt/tf"});
        board_sdcard_remove();
    }
    // A sheet of `rows` rows (header "uuid","key", then "t<row>.<col>") on the card.
    void sheet(const std::string &name, int rows, const std::string &extra = "")
    {
        // The path is quoted for the shell, but extra is pasted in as it is, so an option holding
        // a blank must bring its own quotes. It comes after the two header options so that a table
        // row can replace a header cell, as with "--text 0,1,secret".
        std::string cmd = MONITOR_PYTHON3 " " MONITOR_SOURCE_DIR "/tests/device_io/make_workbook.py '" +
                          board_path(std::string(VAMO_KEY_SD_DIR) + "/" + name) + "' " +
                          std::to_string(rows) + " 2 --text 0,0,uuid --text 0,1,key " + extra;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    std::string conf(const std::string &name)
    {
        std::string text;
        board_read_file(std::string(VAMO_KEY_DIR) + name, text);
        return text;
    }
    // A missing directory counts as no credentials. Otherwise it must be completely empty, so a
    // leftover of any name fails the check, not just a .conf file.
    bool no_conf()
    {
        std::error_code ec;
        return !std::filesystem::exists(board_path(VAMO_KEY_DIR), ec) ||
               std::filesystem::is_empty(board_path(VAMO_KEY_DIR), ec);
    }
};

TEST_F(CloudKeyTest, KeypadRowIsRegisteredAsDatedOwnerOnlyFile)
{
    card();
    sheet("2024-03-15.xls", 6);
    testing::internal::CaptureStdout();
    // 0 means a sheet is waiting to be registered. 1 means nothing is pending, either because
    // credentials are already stored or because no usable sheet was found.
    EXPECT_EQ(vamo_key_storage_check(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("find vamo xls /mnt/tf/vamo_key/2024-03-15.xls"),
              std::string::npos);
    EXPECT_EQ(vamo_key_and_key_xls_register(3), 1);
    // Rows count from 0 with the header as row 0, so 3 picks the cells t3.0 and t3.1. The file
    // name is the sheet's date plus the row padded to five digits.
    EXPECT_EQ(conf("2024-03-15-00003.conf"), "t3.0 t3.1");
    struct stat sb {};
    ASSERT_EQ(stat(board_path(std::string(VAMO_KEY_DIR) + "2024-03-15-00003.conf").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    char uuid[64], key[64], name[64];
    ASSERT_EQ(vamo_uuid_and_key_read(uuid, key), 1);
    EXPECT_STREQ(uuid, "t3.0");
    EXPECT_STREQ(key, "t3.1");
    ASSERT_EQ(vamo_key_conf_name_get(name), 1);
    EXPECT_STREQ(name, "2024-03-15-00003");
    // Once per process; the next start finds the file and leaves the card alone.
    EXPECT_EQ(vamo_key_and_key_xls_register(4), 0);
    // Stands in for a restart: the state in memory goes, the stored file stays.
    vamo_key_state_reset();
    EXPECT_EQ(vamo_key_storage_check(), 1);
    ASSERT_EQ(vamo_uuid_and_key_read(uuid, key), 1);
    EXPECT_STREQ(uuid, "t3.0");
    // Covers the refused second registration too, which returns 0 without a toast.
    EXPECT_TRUE(g_toasts.empty());
}

TEST_F(CloudKeyTest, CounterFileRowIsRegisteredAndAdvanced)
{
    card();
    sheet("2023-11-02.xls", 10);
    board_write_file(VAMO_KEY_BURN_CONFIG, "vamo_index=7\n");
    ASSERT_EQ(vamo_key_storage_check(), 0);
    EXPECT_EQ(vamo_key_auto_burn(), 1);
    // Still the row that was registered; only the counter file moves on to 8.
    EXPECT_EQ(vamo_api_register_index_get(), 7);
    EXPECT_EQ(conf("2023-11-02-00007.conf"), "t7.0 t7.1");
    std::string counter;
    board_read_file(VAMO_KEY_BURN_CONFIG, counter);
    EXPECT_EQ(counter, "vamo_index=8\n");
}

TEST_F(CloudKeyTest, CounterFileThatCannotServeLeavesTheKeypad)
{
    // Ten rows are numbered 0 to 9, so 10 is the first one past the end. It is still reported as
    // the index, while a missing or non-numeric value gives 0.
    struct row_t {
        const char *counter; // nullptr: no counter file
        int index;           // register index afterwards
    } rows[] = {{nullptr, 0}, {"other=1\n", 0}, {"vamo_index=10\n", 10}, {"vamo_index=x1\n", 0}};
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.counter ? r.counter : "none");
        vamo_key_state_reset();
        card();
        sheet("2023-11-02.xls", 10);
        if (r.counter)
            board_write_file(VAMO_KEY_BURN_CONFIG, r.counter);
        ASSERT_EQ(vamo_key_storage_check(), 0);
        EXPECT_EQ(vamo_key_auto_burn(), 0);
        EXPECT_EQ(vamo_api_register_index_get(), r.index);
        EXPECT_TRUE(no_conf());
        eject();
    }
}

TEST_F(CloudKeyTest, NothingPendingWithoutExactlyOneDatedSheet)
{
    struct row_t {
        const char *what;
        std::vector<std::string> names;
    } rows[] = {
        {"no sheet", {}},
        {"two sheets", {"2024-01-01.xls", "2024-02-01.xls"}},
        {"year below 2022", {"2021-05-05.xls"}},
        {"month 13", {"2024-13-01.xls"}},
        {"day 0", {"2024-01-00.xls"}},
        {"not digits", {"abcd-01-01.xls"}},
        {"signs in place of digits", {"+024-01-01.xls"}},
        {"longer name", {"2024-01-01.xlsx"}},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        vamo_key_state_reset();
        card();
        for (const std::string &n : r.names)
            sheet(n, 3);
        EXPECT_EQ(vamo_key_storage_check(), 1);
        g_toasts.clear();
        // Row 1 exists in each of these three-row sheets, so the refusal comes from the look-up
        // and not from the row number.
        EXPECT_EQ(vamo_key_and_key_xls_register(1), 0);
        EXPECT_EQ(g_toasts, std::vector<std::string>{"unable to open file"});
        EXPECT_TRUE(no_conf());
        eject();
    }
    // No card at all.
    vamo_key_state_reset();
    EXPECT_EQ(vamo_key_storage_check(), 1);
}

TEST_F(CloudKeyTest, RowsAndCellsThatCannotBeRegistered)
{
    // With its terminator this takes 65 bytes, one more than the 64-byte arrays these tests read
    // into.
    std::string long_text(64, 'k');
    struct row_t {
        const char *what;
        int row;
        std::string extra; // workbook maker options
        const char *toast;
    } rows[] = {
        {"row 0", 0, "", "The number entered is greater than the maximum value"},
        {"row past the end", 5, "", "The number entered is greater than the maximum value"},
        {"negative row", -1, "", "The number entered is greater than the maximum value"},
        {"empty key cell", 2, "--empty 2,1", "xls save failed"},
        {"empty uuid cell", 2, "--empty 2,0", "xls save failed"},
        {"key longer than the monitor's buffer", 2, "--text 2,1," + long_text, "xls save failed"},
        {"blank inside the uuid", 2, "'--text=2,0,a b'", "xls save failed"},
        {"header cell", 2, "--text 0,1,secret", "secret"},
        {"header uuid cell", 2, "--text 0,0,id", "id"},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        vamo_key_state_reset();
        card();
        sheet("2024-06-30.xls", 5, r.extra);
        // The sheet is pending whatever its cells hold; header and row contents are judged only
        // when a row is registered.
        ASSERT_EQ(vamo_key_storage_check(), 0);
        g_toasts.clear();
        EXPECT_EQ(vamo_key_and_key_xls_register(r.row), 0);
        EXPECT_EQ(g_toasts, std::vector<std::string>{r.toast});
        EXPECT_TRUE(no_conf());
        char name[64];
        EXPECT_EQ(vamo_key_conf_name_get(name), 0);
        eject();
    }
}

TEST_F(CloudKeyTest, OnlyWellNamedRegularCredentialFilesCount)
{
    board_mkdirs(VAMO_KEY_DIR);
    std::string dir = VAMO_KEY_DIR;
    board_write_file(dir + "2021-01-01-00001.conf", "old key"); // year below 2022
    // A five-digit row gives 21 characters.
    board_write_file(dir + "2024-01-01-000001.conf", "long key"); // 22 characters
    board_write_file(dir + "2024-01-01-0000a.conf", "bad key");
    // Cutting the root off the full path gives back the board-relative form that the write helper
    // takes.
    board_write_file(board_path("/elsewhere").substr(board_root().size()), "x y");
    // The link's name is valid and its target holds a well-formed pair, so only its not being a
    // regular file can rule it out.
    std::filesystem::create_symlink(board_path("/elsewhere"), board_path(dir + "2024-01-01-00002.conf"));
    char uuid[64], key[64];
    EXPECT_EQ(vamo_key_storage_check(), 1); // no card: nothing pending either
    EXPECT_EQ(vamo_uuid_and_key_read(uuid, key), 0);

    board_write_file(dir + "2024-01-01-00009.conf", "dev9 key9");
    vamo_key_state_reset();
    EXPECT_EQ(vamo_key_storage_check(), 1);
    // The refused files are still beside the good one and must not get in its way.
    ASSERT_EQ(vamo_uuid_and_key_read(uuid, key), 1);
    EXPECT_STREQ(uuid, "dev9");
    EXPECT_STREQ(key, "key9");
    // A file edited to hold more than the monitor's buffers is refused, not copied.
    board_write_file(dir + "2024-01-01-00009.conf", std::string(80, 'u') + " k");
    // No state reset comes before this call, so the result shows that the file is read anew each
    // time.
    EXPECT_EQ(vamo_uuid_and_key_read(uuid, key), 0);
}

TEST_F(CloudKeyTest, CleanOrderWipesTheCredentialsAndTheCardRegistersAgain)
{
    board_mkdirs(VAMO_KEY_DIR);
    board_write_file(std::string(VAMO_KEY_DIR) + "2024-01-01-00001.conf", "a b");
    // Not a credentials file: it shows that the wipe takes the whole directory.
    board_write_file(std::string(VAMO_KEY_DIR) + "kv_store", "sdk state");
    card();
    sheet("2024-08-08.xls", 4);
    board_write_file(VAMO_KEY_BURN_CONFIG, "clean_uuid=1\nvamo_index=2\n");
    testing::internal::CaptureStdout();
    // Credentials were stored, yet the answer is 0: the wipe comes before the look-up, which then
    // finds only the sheet.
    EXPECT_EQ(vamo_key_storage_check(), 0);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(board_exists(VAMO_KEY_DIR));
    // The wipe is run, not printed; the look-up prints the sheet it found.
    EXPECT_EQ(out.find("rm -rf"), std::string::npos) << out;
    EXPECT_NE(out.find("find vamo xls /mnt/tf/vamo_key/2024-08-08.xls"), std::string::npos) << out;
    EXPECT_EQ(vamo_key_auto_burn(), 1);
    EXPECT_EQ(conf("2024-08-08-00002.conf"), "t2.0 t2.1");
    // Every start while the card stays in.
    vamo_key_state_reset();
    // Advancing the index leaves clean_uuid in the counter file, so this start also wipes the file
    // registered just above and the sheet is pending again.
    EXPECT_EQ(vamo_key_storage_check(), 0);
    EXPECT_TRUE(no_conf());
}

TEST_F(CloudKeyTest, CounterFileHelpers)
{
    const char *path = "/data/burn_config.txt";
    board_mkdirs("/data");
    // The file does not exist yet; the helpers report the key as absent, and the first append
    // creates it.
    EXPECT_EQ(IsFileDataExists("vamo_index", path), 0);
    EXPECT_EQ(FileDataGet("vamo_index", path), nullptr);
    EXPECT_EQ(FileDataAppend("mode", "auto", path), 1);
    EXPECT_EQ(vamo_key_config_value_set("vamo_index", "12", path), 1); // absent: appended
    EXPECT_STREQ(FileDataGet("vamo_index", path), "12");
    EXPECT_EQ(vamo_key_config_value_set("vamo_index", "13", path), 1);
    std::string text;
    board_read_file(path, text);
    // The second set replaced 12 in its own line instead of adding another, and the line before it
    // is untouched.
    EXPECT_EQ(text, "mode=auto\nvamo_index=13\n");
    EXPECT_STREQ(FileDataGet("mode", path), "auto");
    // A value that does not fit the helpers' buffer is refused, never cut.
    FileDataAppend("long", std::string(80, '9').c_str(), path);
    EXPECT_EQ(FileDataGet("long", path), nullptr);
    EXPECT_EQ(vamo_key_auto_burn_file_check(), 0);
    EXPECT_EQ(check_vamo_clean_config(), 0);
}

} // namespace
