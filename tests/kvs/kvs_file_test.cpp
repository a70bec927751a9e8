// The store against files written by an independent model of the format: layout byte for
// byte, every value read back, older versions upgraded, damaged files recovered.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "kvs_test_util.h"
#include "log_capture.h"
#include "uni_time.h"

using namespace kvs_test;

namespace {

const std::string GW_AI_LATER = [] {
    std::string s;
    for (int i = 0; i < 100; i++)
        s.push_back(char(i));
    return s;
}();

struct kv_t {
    const char *key;
    std::string value;
};

const std::vector<kv_t> BAK_VALUES = {
    {"gw_bi", std::string("{\"id\":\"gw1234\"}\0", 16)},
    {"gw_ai", "activation-token"},
    {"ddi_1", std::string("sub one\0", 8)},
    {"ddi_2", std::string("sub two\0", 8)},
    {"ddi_3", std::string(15, 'x')},
};

std::vector<kv_t> latest_values()
{
    std::vector<kv_t> v = BAK_VALUES;
    v[1].value = GW_AI_LATER;
    v.push_back({"gw_wsm", "state"});
    return v;
}

class KvsFileTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        uni_time_setup();
    }
    void TearDown() override
    {
        kvs_deinit();
        BoardTest::TearDown();
    }
    void expect_values(const std::vector<kv_t> &values)
    {
        for (const kv_t &kv : values) {
            int ret = 1;
            EXPECT_EQ(read_value(kv.key, &ret), kv.value) << kv.key;
            EXPECT_EQ(ret, 0) << kv.key;
        }
    }
};

}  // namespace

TEST_F(KvsFileTest, WritesMatchTheModelByteForByte)
{
    ASSERT_GT(fixture("v2.db").size(), size_t(SKV_HD_SIZE));
    ASSERT_GT(fixture("v2_bak.db").size(), size_t(SKV_HD_SIZE));
    manual_clock();
    board_mkdirs(DIR);
    ASSERT_EQ(open_store(), 0);  // a new store, under a new key
    kvs_deinit();
    place(KEYFILE, "vamo_enckey.db");  // the model's key, read back with the store
    ASSERT_EQ(open_store(), 0);
    for (const kv_t &kv : BAK_VALUES)
        ASSERT_EQ(write_value(kv.key, kv.value), 0) << kv.key;
    board_clock_advance_ms(61000);  // the next change backs up the store as it is now
    ASSERT_EQ(write_value("gw_ai", GW_AI_LATER), 0);
    ASSERT_EQ(write_value("gw_wsm", "state"), 0);

    EXPECT_TRUE(device_file(NORMAL) == fixture("v2.db"));
    EXPECT_TRUE(device_file(BAK) == fixture("v2_bak.db"));
    EXPECT_TRUE(device_file(KEYFILE) == fixture("vamo_enckey.db"));
    EXPECT_EQ(file_mode(NORMAL), 0600u);
    EXPECT_EQ(file_mode(BAK), 0600u);
    DATA_HD_S hd = disk_header();
    EXPECT_EQ(hd.mag_rec[1].valid, 1u);  // the freed slot took the short value
    EXPECT_EQ(std::string(hd.mag_rec[1].key), "gw_wsm");
}

TEST_F(KvsFileTest, FirstStartMakesAnOwnerOnlyStoreWithAWrappedRandomKey)
{
    // No directory: the open fails cleanly, naming the file and the system's reason.
    testing::internal::CaptureStderr();
    ASSERT_EQ(open_store(), -3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: No such file or directory\n");
    EXPECT_GE(LogCapture::find(std::string("] file name:") + board_path(NORMAL) + "\r\n"), 0);
    EXPECT_GT(LogCapture::find("] open file fails\r\n"), LogCapture::find("] file name:"));
    board_mkdirs(DIR);
    ASSERT_EQ(open_store(), 0);
    EXPECT_EQ(device_file(NORMAL).size(), size_t(SKV_HD_SIZE));
    EXPECT_EQ(disk_header().wr_count, 1u);
    EXPECT_FALSE(board_exists(BAK));
    std::string key = device_file(KEYFILE);
    ASSERT_EQ(key.size(), 16u);
    EXPECT_NE(key, std::string(reinterpret_cast<const char *>(DEVICE_KEY), 16));
    EXPECT_EQ(file_mode(NORMAL), 0600u);
    EXPECT_EQ(file_mode(KEYFILE), 0600u);
    ASSERT_EQ(write_value("k", "v"), 0);
    EXPECT_TRUE(board_exists(BAK));

    // The value survives a reopen (the key is read back through its wrapping).
    kvs_deinit();
    ASSERT_EQ(open_store(), 0);
    EXPECT_EQ(read_value("k"), "v");
    // A different device key cannot unwrap it: the value does not decrypt.
    kvs_deinit();
    uint8_t other[16] = {1};
    ASSERT_EQ(kvs_init(DIR, other, 16), 0);
    EXPECT_NE(read_value("k"), "v");
}

// A factory reset removes the store files and leaves the key file: the store that starts
// next is new and takes a new key of its own.
TEST_F(KvsFileTest, ANewStoreTakesANewKeyWhateverKeyFileIsLeft)
{
    board_mkdirs(DIR);
    ASSERT_EQ(open_store(), 0);
    ASSERT_EQ(write_value("gw_bi", "bound"), 0);
    const std::string first_key = device_file(KEYFILE);
    ASSERT_EQ(simplekv_factory(), 0);
    kvs_deinit();
    ASSERT_TRUE(board_exists(KEYFILE));
    ASSERT_EQ(open_store(), 0);
    EXPECT_EQ(device_file(KEYFILE).size(), 16u);
    EXPECT_NE(device_file(KEYFILE), first_key);
    int ret = 0;
    read_value("gw_bi", &ret);
    EXPECT_EQ(ret, KVS_ERR_KEY_MISSING);
    ASSERT_EQ(write_value("k", "v"), 0);
    kvs_deinit();
    ASSERT_EQ(open_store(), 0);
    EXPECT_EQ(read_value("k"), "v");
}

TEST_F(KvsFileTest, OpensAModelStoreAndReadsEveryValue)
{
    place(KEYFILE, "vamo_enckey.db");
    place(NORMAL, "v2.db");
    place(BAK, "v2_bak.db");
    ASSERT_EQ(open_store(), 0);
    expect_values(latest_values());
    // Prefix reads visit the matches in record order, letter case ignored.
    uint32_t idx = 0;
    std::vector<std::string> seen;
    for (;;) {
        uint8_t *v = nullptr;
        uint32_t n = 0;
        int ret = kvs_fuzz_read("DDI", &idx, &v, &n);
        if (ret != 0) {
            EXPECT_EQ(ret, KVS_ERR_KEY_MISSING);
            break;
        }
        seen.emplace_back(reinterpret_cast<char *>(v), n);
        kvs_free_data(v);
    }
    EXPECT_EQ(idx, 3u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], std::string(15, 'x'));
    EXPECT_TRUE(device_file(NORMAL) == fixture("v2.db"));  // reads change nothing
}

TEST_F(KvsFileTest, OlderVersionsAreUpgradedToEncryptedValues)
{
    for (const char *name : {"v1.db", "v0.db"}) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(board_path(DIR));
        place(KEYFILE, "vamo_enckey.db");
        place(NORMAL, name);
        ASSERT_EQ(open_store(), 0);
        expect_values({{"gw_bi", "plain identity"}, {"gw_ai", "plain activation"}});
        std::string upgraded = fixture(std::string(name).substr(0, 2) + "_upgraded.db");
        ASSERT_GT(upgraded.size(), size_t(SKV_HD_SIZE));
        EXPECT_TRUE(device_file(NORMAL) == upgraded);
        int ret = 0;
        read_value("old_key", &ret);
        EXPECT_EQ(ret, KVS_ERR_KEY_MISSING);

        DATA_HD_S hd = disk_header();
        EXPECT_EQ(hd.version, 2u);
        EXPECT_EQ(hd.data_hd_size, SKV_HD_SIZE);
        // Version 0's areas moved behind the larger header; freed areas are wiped.
        EXPECT_EQ(hd.mag_rec[0].start, SKV_HD_SIZE);
        ASSERT_EQ(hd.mag_rec[1].valid, 0u);
        std::string f = device_file(NORMAL);
        ASSERT_GE(f.size(), size_t(hd.mag_rec[1].start) + hd.mag_rec[1].size);
        EXPECT_EQ(f.substr(hd.mag_rec[1].start, hd.mag_rec[1].size), std::string(hd.mag_rec[1].size, 'X'));
        EXPECT_EQ(f.find("plain identity"), std::string::npos);
        EXPECT_FALSE(board_exists(std::string(NORMAL) + "_upg"));

        kvs_deinit();
        ASSERT_EQ(open_store(), 0);  // a second open finds version 2 and changes nothing
        EXPECT_TRUE(device_file(NORMAL) == f);
        expect_values({{"gw_bi", "plain identity"}});
        kvs_deinit();
    }
}

// A version-0 header is upgraded whatever its size, as long as the header fields fit: here one
// of a whole 28700 bytes, whose areas stay where they are.
TEST_F(KvsFileTest, AVersionZeroHeaderOfAnotherSizeIsUpgradedToo)
{
    std::string v0_whole = fixture("v1.db");
    ASSERT_GT(v0_whole.size(), size_t(SKV_HD_SIZE));
    DATA_HD_S before{};
    memcpy(&before, v0_whole.data(), sizeof(before));
    before.version = 0;
    memcpy(v0_whole.data(), &before, sizeof(before));
    place(KEYFILE, "vamo_enckey.db");
    board_write_file(NORMAL, v0_whole, 0600);
    ASSERT_EQ(open_store(), 0);
    EXPECT_GE(LogCapture::find("] curr db is V0 0 28700. Upgrade to V1\r\n"), 0);
    expect_values({{"gw_bi", "plain identity"}, {"gw_ai", "plain activation"}});
    DATA_HD_S hd = disk_header();
    EXPECT_EQ(hd.version, 2u);
    EXPECT_EQ(hd.mag_rec[0].start, before.mag_rec[0].start);
    EXPECT_EQ(device_file(NORMAL).find("plain identity"), std::string::npos);
}

TEST_F(KvsFileTest, DamagedStoresRecoverFromTheBackupOrStartEmpty)
{
    const char *damaged[] = {"v2_bad_crc.db",  "v2_bad_magic.db",     "v2_cnt513.db",
                             "v2_short.db",    "v2_bad_value_crc.db", "v2_version3.db"};
    for (const char *name : damaged) {
        for (bool with_backup : {true, false}) {
            SCOPED_TRACE(std::string(name) + (with_backup ? " with backup" : " alone"));
            std::filesystem::remove_all(board_path(DIR));
            place(KEYFILE, "vamo_enckey.db");
            place(NORMAL, name);
            if (with_backup)
                place(BAK, "v2_bak.db");
            LogCapture::clear();
            ASSERT_EQ(open_store(), 0);
            if (std::string(name) == "v2_bad_value_crc.db") {
                // The damaged value is named with both sums before the store turns to its backup.
                EXPECT_GE(LogCapture::find("] key[gw_bi] data crc32 check fails "), 0);
                EXPECT_GE(LogCapture::find("]  check db data crc failed need restore bak_db\r\n"), 0);
            }
            // The recovery is told like every other line of the engine, at level Debug.
            // Without a backup the restore is tried all the same and fails for want of it.
            if (!with_backup) {
                EXPECT_GE(LogCapture::find("] __user_data_restore error:-3\r\n"), 0);
            }
            const char *told = with_backup ? "store restored from its backup" : "store unreadable and not restorable";
            int at = LogCapture::find(told);
            ASSERT_GE(at, 0) << told;
            EXPECT_NE(LogCapture::get().lines[size_t(at)].find(" VAMO Debug][simplekv.cpp:"), std::string::npos)
                << LogCapture::get().lines[size_t(at)];
            if (with_backup) {
                expect_values(BAK_VALUES);
                EXPECT_TRUE(device_file(BAK) == fixture("v2_bak.db"));
            } else {
                int ret = 0;
                read_value("gw_bi", &ret);
                EXPECT_EQ(ret, KVS_ERR_KEY_MISSING);
                EXPECT_EQ(disk_header().mag_rec_cnt, 0u);
            }
            EXPECT_EQ(write_value("after", "works"), 0);
            EXPECT_EQ(read_value("after"), "works");
            kvs_deinit();
        }
    }
}

// A damaged store whose backup is damaged too: each is read and fails once, then the store
// starts empty.
TEST_F(KvsFileTest, BothFilesDamagedStartEmptyAfterEachIsReadOnce)
{
    place(KEYFILE, "vamo_enckey.db");
    place(NORMAL, "v2_bad_crc.db");
    place(BAK, "v2_bad_magic.db");
    ASSERT_EQ(open_store(), 0);
    std::vector<int> at;
    for (const char *line : {"] read from normal file\r\n", "] __rd_hd_and_check error:-10\r\n",
                             "] restore from bak file\r\n", "] restore file success\r\n",
                             "] read from normal file\r\n", "] __rd_hd_and_check error:-10\r\n",
                             "] init NEW normal file\r\n"}) {
        int from = at.empty() ? 0 : at.back() + 1;
        at.push_back(LogCapture::find(line, from));
        ASSERT_GE(at.back(), 0) << line << " after line " << from;
    }
    int ret = 0;
    read_value("gw_bi", &ret);
    EXPECT_EQ(ret, KVS_ERR_KEY_MISSING);
    EXPECT_EQ(disk_header().mag_rec_cnt, 0u);
}

namespace {

// The header CRC as the store computes it: the fields after it and the slots in use.
void seal(DATA_HD_S &hd)
{
    hd.crc32 = simplekv_crc32(reinterpret_cast<const uint8_t *>(&hd) + 4, 24 + sizeof(MAG_REC_S) * hd.mag_rec_cnt);
}

std::string with_header(std::string file, const DATA_HD_S &hd)
{
    memcpy(file.data(), &hd, sizeof(hd));
    return file;
}

// A journal entry: its CRC, the value's start and length, the header, the value.
std::string journal(const DATA_HD_S &hd, uint32_t start, const std::string &value)
{
    std::string j(12, '\0');
    uint32_t len = uint32_t(value.size());
    memcpy(&j[4], &start, 4);
    memcpy(&j[8], &len, 4);
    j.append(reinterpret_cast<const char *>(&hd), sizeof(hd));
    j += value;
    uint32_t crc = simplekv_crc32(reinterpret_cast<const uint8_t *>(j.data()) + 4, j.size() - 4);
    memcpy(&j[0], &crc, 4);
    return j;
}

}  // namespace

TEST_F(KvsFileTest, SizesInADamagedStoreAreHeldToTheFileAndTheStoreLimits)
{
    constexpr uint32_t FAR = 0x4000000;  // 64 MiB: past any store's end
    const std::string v2 = fixture("v2.db");
    DATA_HD_S good{};
    memcpy(&good, v2.data(), sizeof(good));
    DATA_HD_S bad_crc = good;
    bad_crc.crc32 ^= 1;
    auto plus_slot = [&](uint32_t start, uint32_t size) {
        DATA_HD_S hd = good;
        MAG_REC_S &r = hd.mag_rec[hd.mag_rec_cnt++];
        r = MAG_REC_S{};
        r.start = start;
        r.size = size;
        seal(hd);
        return hd;
    };
    const MAG_REC_S &last = good.mag_rec[good.mag_rec_cnt - 1];
    const uint32_t end = last.start + last.size;
    struct {
        const char *what;
        DATA_HD_S normal_hd;
        std::string jnl;
    } cases[] = {
        {"journal names a last slot far past the end", bad_crc, journal(plus_slot(FAR, 0x1000), 0, "")},
        {"journal writes its value far past the end", bad_crc, journal(good, FAR, std::string(16, 'v'))},
        {"header names a freed slot far past the end", plus_slot(FAR, 0x1000), ""},
        {"header names a freed slot larger than any value", plus_slot(end, 0x1000000), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(board_path(DIR));
        place(KEYFILE, "vamo_enckey.db");
        place(BAK, "v2_bak.db");
        board_write_file(NORMAL, with_header(v2, c.normal_hd), 0600);
        if (!c.jnl.empty())
            board_write_file(std::string(NORMAL) + "_jnl", c.jnl, 0600);
        ASSERT_EQ(open_store(), 0);
        expect_values(BAK_VALUES);  // damaged: served from the backup
        EXPECT_LE(device_file(NORMAL).size(), v2.size());
        ASSERT_EQ(write_value("after", std::string(100, 'a')), 0);
        EXPECT_LT(device_file(NORMAL).size(), v2.size() + 1000);
        kvs_deinit();
    }
}

TEST_F(KvsFileTest, SavedKeyIsKeptWhenOnlyTheBackupRemains)
{
    place(KEYFILE, "vamo_enckey.db");
    place(BAK, "v2_bak.db");
    ASSERT_EQ(open_store(), 0);
    expect_values(BAK_VALUES);
    EXPECT_TRUE(device_file(KEYFILE) == fixture("vamo_enckey.db"));
}

TEST_F(KvsFileTest, UnreadableKeyFileSetsTheStoreAsideAndStartsAnew)
{
    const std::string aside = ".unreadable";
    place(KEYFILE, "key_short.db");
    place(NORMAL, "v2.db");
    place(BAK, "v2_bak.db");
    ASSERT_EQ(open_store(), 0);
    EXPECT_GT(LogCapture::find("] get enc key failed\r\n"), LogCapture::find("] read db enc key fails\r\n"));
    EXPECT_GE(LogCapture::find("] read db enc key fails\r\n"), 0);
    // Nothing is read with an all-zero key: the store is empty under a new saved key.
    int ret = 0;
    read_value("gw_bi", &ret);
    EXPECT_EQ(ret, KVS_ERR_KEY_MISSING);
    EXPECT_EQ(disk_header().mag_rec_cnt, 0u);
    EXPECT_EQ(device_file(KEYFILE).size(), 16u);
    EXPECT_FALSE(board_exists(BAK));
    // The old files are kept, owner-only, byte for byte.
    for (auto [path, name] : {std::pair{NORMAL, "v2.db"}, {BAK, "v2_bak.db"}, {KEYFILE, "key_short.db"}}) {
        std::string kept = std::string(path) + aside;
        EXPECT_TRUE(device_file(kept.c_str()) == fixture(name)) << kept;
        EXPECT_EQ(file_mode(kept.c_str()), 0600u) << kept;
    }
    ASSERT_EQ(write_value("after", "works"), 0);
    kvs_deinit();
    ASSERT_EQ(open_store(), 0);  // the new key file opens the new store
    EXPECT_EQ(read_value("after"), "works");

    // Without store files a broken key file is simply replaced.
    kvs_deinit();
    std::filesystem::remove_all(board_path(DIR));
    place(KEYFILE, "key_short.db");
    ASSERT_EQ(open_store(), 0);
    EXPECT_EQ(device_file(KEYFILE).size(), 16u);
    EXPECT_FALSE(board_exists((std::string(KEYFILE) + aside).c_str()));
}

TEST_F(KvsFileTest, KeyFileMissingBesideAStoreTakesTheDeviceKey)
{
    board_mkdirs(DIR);
    ASSERT_EQ(open_store(), 0);
    ASSERT_EQ(write_value("a", "1"), 0);
    kvs_deinit();
    std::filesystem::remove(board_path(KEYFILE));
    ASSERT_EQ(open_store(), 0);  // values made with the lost key no longer decrypt
    ASSERT_TRUE(board_exists(KEYFILE));
    ASSERT_EQ(write_value("b", "2"), 0);
    kvs_deinit();
    ASSERT_EQ(open_store(), 0);
    EXPECT_EQ(read_value("b"), "2");
}

// A key file that cannot be saved says which step failed, and the store opens all the same
// with the key in use for this run.
TEST_F(KvsFileTest, AKeyFileThatCannotBeSavedSaysWhyAndTheStoreStillOpens)
{
    board_mkdirs(DIR);
    ASSERT_EQ(open_store(), 0);
    ASSERT_EQ(write_value("a", "1"), 0);
    kvs_deinit();
    std::filesystem::remove(board_path(KEYFILE));
    // Nothing can be opened for writing where the new key file would be made.
    std::filesystem::create_directory(board_path((std::string(KEYFILE) + ".new").c_str()));
    LogCapture::clear();
    ASSERT_EQ(open_store(), 0);
    std::string opened = "] file open failed [" + board_path(KEYFILE) + "]\r\n";
    EXPECT_GE(LogCapture::find(opened.c_str()), 0);
    EXPECT_GT(LogCapture::find("] get enc key failed\r\n"), LogCapture::find(opened.c_str()));
    EXPECT_EQ(LogCapture::find("write data fail"), -1);
    EXPECT_FALSE(board_exists(KEYFILE));
    ASSERT_EQ(write_value("b", "2"), 0);
    EXPECT_EQ(read_value("b"), "2");
}
