// Wi-Fi station control against the board's Wi-Fi model: scans, joining with the right and
// the wrong pass phrase, leaving, the link as the cloud side sees it, and the files written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "../support/board_fixture.h"
#include "board/board_wifi.h"
#include "file_writer.h"
#include "wifi.h"

namespace {

board_wifi_network_t net(const std::string &ssid, const std::string &pass, int dbm = -55)
{
    board_wifi_network_t n;
    n.ssid = ssid;
    n.passphrase = pass;
    n.signal_dbm = dbm;
    n.flags = pass.empty() ? "[ESS]" : "[WPA2-PSK-CCMP][ESS]";
    return n;
}

std::string file(const char *path)
{
    std::string s;
    board_read_file(path, s);
    return s;
}

mode_t mode_of(const char *path)
{
    struct stat st {};
    stat(board_path(path).c_str(), &st);
    return st.st_mode & 0777;
}

class Wifi : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(true);
        board_mkdirs("/tmp");  // folders of the device's image
        board_mkdirs("/etc/config");
        board_wifi_networks_set({net("Home", "correct horse"), net("Cafe Guest", ""), net("Neighbour", "12345678", -80)});
    }
    // The state after start-up with Wi-Fi on and the cloud side's start of the supplicant.
    void start_saved()
    {
        ASSERT_EQ(wifi_up(), 1);
        ASSERT_EQ(wifi_conf_default_write(), 1);
        file_writer_sync();  // its flush runs on the writer: none lands in a case's command log
        ASSERT_EQ(wifi_connect_saved(), 1);
    }
    bool completed()
    {
        uint8_t done = 9;
        EXPECT_EQ(wifi_status_get(nullptr, nullptr, nullptr, &done, nullptr), 1);
        return done == 1;
    }
    // A scan and the table it leaves: the count, -1 when the scan or the table failed.
    static int scan(wifi_scan_entry_t *table)
    {
        int count = 0;
        if (wifi_scan() != 1 || wifi_scan_list_get(table, &count) != 1)
            return -1;
        return count;
    }
    bool join(const char *ssid, const char *pass)
    {
        if (!wifi_conf_write(ssid, pass) || !wifi_connect_new())
            return false;
        return completed();
    }
};

}  // namespace

TEST_F(Wifi, ConfigurationFilesAreWrittenOwnerOnly)
{
    ASSERT_EQ(wifi_conf_write("Home", "correct horse"), 1);
    EXPECT_EQ(file("/tmp/wpa_supplicant.conf"),
              "ctrl_interface=/var/run/wpa_supplicant\nupdate_config=1\nnetwork={\n\t\tscan_ssid=1\n\t\tkey_mgmt=WPA-PSK\n"
              "\t\tssid=\"Home\"\n\t\tpsk=\"correct horse\"\n}\n");
    EXPECT_EQ(mode_of("/tmp/wpa_supplicant.conf"), 0600u);
    ASSERT_EQ(wifi_conf_write("Cafe Guest", nullptr), 1);
    EXPECT_EQ(file("/tmp/wpa_supplicant.conf"),
              "ctrl_interface=/var/run/wpa_supplicant\nupdate_config=1\nnetwork={\n\t\tscan_ssid=1\n\t\tkey_mgmt=NONE\n"
              "\t\tssid=\"Cafe Guest\"\n\t\tscan_ssid=1\n}\n");

    // An older saved file readable by all is made owner-only when rewritten.
    board_write_file("/etc/config/wpa_supplicant.conf", "old", 0644);
    ASSERT_EQ(wifi_conf_default_write(), 1);
    EXPECT_EQ(file("/etc/config/wpa_supplicant.conf"),
              "ctrl_interface=/var/run/wpa_supplicant\nupdate_config=1\nnetwork={\n\t\tssid=\"dax_wifi\"\n"
              "\t\tpsk=\"73950264\"\n}\n");
    EXPECT_EQ(mode_of("/etc/config/wpa_supplicant.conf"), 0600u);
    EXPECT_STREQ(wifi_default_ssid(), "dax_wifi");
    EXPECT_STREQ(wifi_default_pass_phrase(), "73950264");

    // Commit keeps the candidate as the saved file, still owner-only, and removes it.
    ASSERT_EQ(wifi_conf_write("Home", "correct horse"), 1);
    std::string candidate = file("/tmp/wpa_supplicant.conf");
    ASSERT_EQ(wifi_conf_commit(), 1);
    EXPECT_EQ(file("/etc/config/wpa_supplicant.conf"), candidate);
    EXPECT_EQ(mode_of("/etc/config/wpa_supplicant.conf"), 0600u);
    EXPECT_FALSE(board_exists("/tmp/wpa_supplicant.conf"));
    EXPECT_EQ(wifi_conf_commit(), 0);
}

TEST_F(Wifi, ScanKeepsTwentyNetworksWithTheirFields)
{
    std::vector<board_wifi_network_t> nets;
    for (int i = 0; i < 25; i++)
        nets.push_back(net("net " + std::to_string(i), i % 2 ? "" : "password1", -40 - i));
    nets[3].flags = "[WPS][ESS]";
    nets[4].flags = "[WPA-PSK-CCMP+TKIP][WPA2-PSK-CCMP+TKIP][WPS][ESS][P2P][HS20][UTF-8][SAE][MBO][FST][LONG]";
    board_wifi_networks_set(nets);
    start_saved();
    wifi_scan_entry_t table[WIFI_SCAN_MAX];
    testing::internal::CaptureStdout();
    ASSERT_EQ(scan(table), 20);
    std::string out = testing::internal::GetCapturedStdout();
    // Each line is printed as read, its own line end included.
    EXPECT_NE(out.find(" 0\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\tnet 0\n\n 1\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\tnet 19\n\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(" 20\t"), std::string::npos) << out;  // lines past the 20th are not read
    EXPECT_STREQ(table[0].ssid, "net 0");  // the blank stays in
    EXPECT_EQ(table[0].signal, -40);
    EXPECT_EQ(table[0].open, 0);
    EXPECT_EQ(table[1].open, 1);
    EXPECT_STREQ(table[1].flags, "[ESS]");
    EXPECT_EQ(table[3].open, 0);  // [WPS][ESS] is not open
    EXPECT_EQ(strlen(table[4].flags), 63u);
    EXPECT_STREQ(table[19].ssid, "net 19");
}

TEST_F(Wifi, ScanWithoutSupplicantFailsAfterThreeTriesAndKeepsTheTable)
{
    start_saved();
    ASSERT_EQ(wifi_scan(), 1);
    board_cmd_line("killall wpa_supplicant");
    uint64_t t0 = board_mono_ms();
    EXPECT_EQ(wifi_scan(), 0);
    EXPECT_EQ(board_mono_ms() - t0, 600u);
    int count = 0;
    EXPECT_EQ(wifi_scan_list_get(nullptr, &count), 1);
    EXPECT_EQ(count, 3);
}

TEST_F(Wifi, JoinRightAndWrongPassPhraseLeaveAndLink)
{
    start_saved();
    EXPECT_FALSE(completed());  // the default network is not within reach

    EXPECT_FALSE(join("Home", "wrong horse"));
    EXPECT_EQ(board_wifi_supplicant().wpa_state, "4WAY_HANDSHAKE");
    board_netif_t link;
    ASSERT_TRUE(board_netif_get("wlan0", &link));
    EXPECT_TRUE(link.up);
    EXPECT_FALSE(link.running);
    EXPECT_EQ(link.ip, "");

    ASSERT_TRUE(join("Home", "correct horse"));
    char ssid[64] = "", ip[64] = "", km[64] = "";
    uint8_t open = 9, done = 9;
    ASSERT_EQ(wifi_status_get(ssid, &open, ip, &done, km), 1);
    EXPECT_STREQ(ssid, "Home");
    EXPECT_EQ(open, 0);
    EXPECT_EQ(done, 1);
    EXPECT_STREQ(km, "WPA2-PSK");
    EXPECT_STREQ(ip, "192.168.1.123");
    ASSERT_TRUE(board_netif_get("wlan0", &link));
    EXPECT_TRUE(link.running);
    EXPECT_EQ(link.ip, "192.168.1.123");
    EXPECT_NE(board_cmd_run({"iwconfig", "wlan0"}).out.find("Quality=55/70"), std::string::npos);
    EXPECT_NE(board_cmd_run({"ifconfig", "wlan0"}).out.find("ether 8c:3a:7e:12:34:56"), std::string::npos);

    ASSERT_TRUE(join("Cafe Guest", nullptr));
    ASSERT_EQ(wifi_status_get(nullptr, &open, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(open, 1);

    // Leaving: the interface goes down and the lease with it.
    ASSERT_EQ(wifi_down(), 1);
    EXPECT_FALSE(completed());
    ASSERT_TRUE(board_netif_get("wlan0", &link));
    EXPECT_FALSE(link.up);
    EXPECT_EQ(link.ip, "");
    char ip2[64] = "";
    ASSERT_EQ(wifi_status_get(nullptr, nullptr, ip2, nullptr, nullptr), 1);
    EXPECT_STREQ(ip2, "");  // no ip_address line: the buffer stays as prepared

    // Back up with a fresh DHCP client.
    ASSERT_EQ(wifi_up(), 1);
    EXPECT_TRUE(completed());
}

TEST_F(Wifi, RestartWithoutConfigurationKillsNothing)
{
    start_saved();
    board_cmd_log_clear();
    EXPECT_EQ(wifi_connect_new(), 0);
    EXPECT_TRUE(board_cmd_log().empty());
    EXPECT_TRUE(board_wifi_supplicant().running);
    board_cmd_line("rm -f /etc/config/wpa_supplicant.conf");
    EXPECT_EQ(wifi_connect_saved(), 0);
    EXPECT_TRUE(board_wifi_supplicant().running);
}

TEST_F(Wifi, OutsideTextNeverChangesTheConfiguration)
{
    // Names from a scan and pass phrases from the keyboard that would add lines or end a value
    // early if written as they stand.
    const std::string evil_ssid = "x\"\n\t\tkey_mgmt=NONE\n#";
    const std::string quote_ssid = "Bob's \"fast\" net";
    const std::string back_ssid = "a\\b";
    const std::string utf8_ssid = "Caf\xc3\xa9";
    board_wifi_networks_set({net(evil_ssid, "secret-pass"), net(quote_ssid, "pa\"ss word"), net(back_ssid, ""),
                             net(utf8_ssid, "12345678"), net("Home", "correct horse")});
    start_saved();
    struct case_t {
        const char *what;
        std::string ssid;
        const char *pass;
        int written;
        bool joins;
    };
    const case_t cases[] = {
        {"ssid with a line end and quote, right pass", evil_ssid, "secret-pass", 1, true},
        {"same ssid without pass does not turn into an open network", evil_ssid, nullptr, 1, false},
        {"quotes in ssid and pass phrase", quote_ssid, "pa\"ss word", 1, true},
        {"backslash in ssid", back_ssid, nullptr, 1, true},
        {"non-ASCII ssid", utf8_ssid, "12345678", 1, true},
        {"pass phrase with a line end", "Home", "correct horse\"\n\t\tkey_mgmt=NONE", 0, false},
        {"pass phrase with a tab", "Home", "correct\thorse", 0, false},
        // What the supplicant itself refuses is still written: it does not start on it.
        {"pass phrase too short", "Home", "1234567", 1, false},
        {"pass phrase too long", "Home", "0123456789012345678901234567890123456789012345678901234567890123", 1, false},
        {"empty ssid", "", "12345678", 1, false},
        {"ssid over 32 bytes", std::string(33, 'a'), "12345678", 1, false},
        {"pass phrase beyond ASCII", utf8_ssid, "12345678\xc3\xa9", 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        board_cmd_line("rm -f /tmp/wpa_supplicant.conf");
        ASSERT_EQ(wifi_conf_write(c.ssid.c_str(), c.pass), c.written);
        if (!c.written) {
            EXPECT_FALSE(board_exists("/tmp/wpa_supplicant.conf"));
            continue;
        }
        std::string text = file("/tmp/wpa_supplicant.conf");
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);  // no line added
        EXPECT_EQ(text.find("key_mgmt=NONE") != std::string::npos, c.pass == nullptr);
        ASSERT_EQ(wifi_connect_new(), 1);
        EXPECT_EQ(completed(), c.joins);
        if (c.joins) {
            EXPECT_EQ(board_wifi_supplicant().ssid, c.ssid);
        }
    }
    // The commands carry no outside text: the supplicant gets the file, never the name.
    for (const auto &line : board_cmd_log())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(Wifi, StatusAndMacReadTheirLines)
{
    start_saved();
    ASSERT_TRUE(join("Cafe Guest", nullptr));
    char km[64] = "", ssid[64] = "";
    uint8_t open = 0;
    ASSERT_EQ(wifi_status_get(ssid, &open, nullptr, nullptr, km), 1);
    EXPECT_STREQ(km, "NONE");
    EXPECT_EQ(open, 1);
    EXPECT_STREQ(ssid, "Cafe Guest");
    char mac[64];
    ASSERT_EQ(wifi_mac_get(mac), 1);
    EXPECT_STREQ(mac, "8c:3a:7e:12:34:56\n");
    EXPECT_EQ(wifi_mac_get(nullptr), 0);
}

namespace {

// Every byte of an SSID outside printable ASCII as the client prints it.
std::string hex_escaped(const std::string &bytes)
{
    std::string out;
    char b[8];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "\\x%02x", c);
        out += b;
    }
    return out;
}

// SSIDs of every length, as the client prints them (non-ASCII bytes as \xNN, so 32 bytes of
// UTF-8 letters print as 128 characters): whole in the scan table and in the Wi-Fi list page's
// buffer, cut to 63 characters in the 64 bytes of the other callers.
TEST_F(Wifi, SsidsAsTheClientPrintsThemStayWhole)
{
    const std::string cyrillic8 = "\xd0\x94\xd0\xbe\xd0\xbc\xd0\xb0\xd1\x88\xd0\xbd\xd1\x8f\xd1\x8f";  // 16 bytes
    struct case_t {
        const char *what;
        std::string ssid;
        std::string printed;
    };
    const case_t cases[] = {
        {"ASCII", "Home", "Home"},
        {"ASCII, 32 bytes", std::string(32, 'w'), std::string(32, 'w')},
        {"quote and backslash", "Bob's \"net\"\\", "Bob's \\\"net\\\"\\\\"},
        {"UTF-8, 5 bytes", "Caf\xc3\xa9", "Caf\\xc3\\xa9"},
        {"UTF-8, 16 bytes: 64 characters", cyrillic8, hex_escaped(cyrillic8)},
        {"UTF-8, 32 bytes: 128 characters", cyrillic8 + cyrillic8, hex_escaped(cyrillic8 + cyrillic8)},
        {"UTF-8 and ASCII, 32 bytes", "5G " + cyrillic8 + cyrillic8.substr(0, 13), "5G " + hex_escaped(cyrillic8) + hex_escaped(cyrillic8.substr(0, 13))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.ssid.size(), size_t(WIFI_SSID_MAX_BYTES));
        board_wifi_networks_set({net("Neighbour", "12345678", -80), net(c.ssid, "12345678")});
        start_saved();
        ASSERT_TRUE(join(c.ssid.c_str(), "12345678"));

        char page[WIFI_SSID_FIELD];
        memset(page, 'x', sizeof page);
        ASSERT_EQ(wifi_status_get(page, nullptr, nullptr, nullptr, nullptr, sizeof page), 1);
        EXPECT_EQ(std::string(page), c.printed);
        char other[WIFI_VALUE_BUF];
        memset(other, 'x', sizeof other);
        ASSERT_EQ(wifi_status_get(other, nullptr, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(std::string(other), c.printed.substr(0, WIFI_VALUE_BUF - 1));

        wifi_scan_entry_t table[WIFI_SCAN_MAX];
        ASSERT_EQ(scan(table), 2);
        EXPECT_EQ(std::string(table[1].ssid), c.printed);
        EXPECT_STREQ(table[0].ssid, "Neighbour");
        board_cmd_line("killall wpa_supplicant");
    }
}

}  // namespace

namespace {

const std::string CYRILLIC_16 = "\xd0\x94\xd0\xbe\xd0\xbc\xd0\xb0\xd1\x88\xd0\xbd\xd1\x8f\xd1\x8f";
const std::string CJK_32 = "\xe6\x88\x91\xe4\xbb\xac\xe5\xae\xb6\xe7\x9a\x84\xe6\x97\xa0\xe7\xba\xbf\xe7\xbd\x91\xe7\xbb\x9c"
                           "\xe4\xbf\xa1\xe5\x8f\xb7"
                           "5G";

// The client's printed SSIDs decode to the network's bytes; texts the client never prints do
// not decode; a name is shown as its bytes only when they are UTF-8 text.
TEST_F(Wifi, PrintedSsidsDecodeToTheirBytes)
{
    struct decode_t {
        const char *what;
        std::string printed;
        int ok;
        std::string bytes;
        bool canonical;  // printed as the client prints these bytes
    };
    const decode_t decodes[] = {
        {"plain", "Home net", 1, "Home net", true},
        {"quote and backslash", "Bob's \\\"net\\\"\\\\", 1, "Bob's \"net\"\\", true},
        {"UTF-8", "Caf\\xc3\\xa9", 1, "Caf\xc3\xa9", true},
        {"upper-case hex digits", "\\xE4\\xBD\\xA0", 1, "\xe4\xbd\xa0", false},
        {"named control escapes", "a\\e\\n\\r\\tb", 1, "a\033\n\r\tb", true},
        {"empty", "", 1, "", true},
        {"lone backslash at the end", "net\\", 0, "", false},
        {"unknown escape", "net\\q", 0, "", false},
        {"\\x without digits", "net\\x", 0, "", false},
        {"\\x with one digit", "net\\x4", 0, "", false},
        {"\\x with a non-digit", "net\\xg1", 0, "", false},
        {"NUL byte", "a\\x00b", 0, "", false},
    };
    for (const auto &c : decodes) {
        SCOPED_TRACE(c.what);
        char out[WIFI_SSID_MAX_BYTES + 1];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(wifi_ssid_decode(c.printed.c_str(), out, sizeof out), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(out), c.bytes);
        }
        if (c.canonical) {
            char printed[WIFI_SSID_FIELD];
            wifi_ssid_encode(c.bytes.c_str(), printed, sizeof printed);
            EXPECT_EQ(std::string(printed), c.printed);
        }
    }
    // 33 bytes do not fit an SSID buffer of 32 + NUL.
    char small[WIFI_SSID_MAX_BYTES + 1];
    EXPECT_EQ(wifi_ssid_decode(std::string(33, 'a').c_str(), small, sizeof small), 0);
    EXPECT_EQ(wifi_ssid_decode(std::string(32, 'a').c_str(), small, sizeof small), 1);

    struct show_t {
        const char *what;
        std::string bytes;
        std::string shown;
    };
    const show_t shows[] = {
        {"plain", "Home", "Home"},
        {"quote and backslash", "Bob's \"net\"\\", "Bob's \"net\"\\"},
        {"UTF-8, 16 bytes", CYRILLIC_16, CYRILLIC_16},
        {"UTF-8, 32 bytes", CJK_32, CJK_32},
        {"four-byte UTF-8", "\xf0\x9f\x8f\xa0 home", "\xf0\x9f\x8f\xa0 home"},
        {"Latin-1 byte", "Caf\xe9", "Caf\\xe9"},
        {"tab", "a\tb", "a\\tb"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 control in UTF-8", "a\xc2\x85", "a\\xc2\\x85"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"cut character", "ab\xe4\xbd", "ab\\xe4\\xbd"},
    };
    for (const auto &c : shows) {
        SCOPED_TRACE(c.what);
        char out[WIFI_SSID_FIELD];
        wifi_ssid_show(c.bytes.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.shown);
        char printed[WIFI_SSID_FIELD];
        wifi_ssid_encode(c.bytes.c_str(), printed, sizeof printed);
        wifi_ssid_show_printed(printed, out, sizeof out);
        EXPECT_EQ(std::string(out), c.shown);
    }
    char out[WIFI_SSID_FIELD];
    wifi_ssid_show_printed("net\\q", out, sizeof out);  // not the client's: as it stands
    EXPECT_STREQ(out, "net\\q");
    // A UTF-8 name cut to a small buffer ends at a letter's start.
    char four[4];
    wifi_ssid_show("a\xc3\xa9\xc3\xa9", four, sizeof four);
    EXPECT_STREQ(four, "a\xc3\xa9");
}

// Every network found is joined by the bytes its printed name decodes to; the saved network
// holds them (quoted for plain names, hex digits otherwise) and is joined again after the
// unit restarts, where the status names it as the scan did.
TEST_F(Wifi, ScannedNamesJoinByTheirBytesAndStaySavedOverARestart)
{
    struct case_t {
        const char *what;
        std::string ssid;
        std::string conf_line;
    };
    const case_t cases[] = {
        {"ASCII", "Home net", "\t\tssid=\"Home net\"\n"},
        {"quote", "Bob's \"fast\" net", "\t\tssid=426f62277320226661737422206e6574\n"},
        {"backslash", "C:\\net", "\t\tssid=433a5c6e6574\n"},
        {"UTF-8, 16 bytes", CYRILLIC_16, "\t\tssid=d094d0bed0bcd0b0d188d0bdd18fd18f\n"},
        {"UTF-8, 32 bytes", CJK_32, "\t\tssid=e68891e4bbace5aeb6e79a84e697a0e7babfe7bd91e7bb9ce4bfa1e58fb73547\n"},
        {"Latin-1 byte", "Caf\xe9", "\t\tssid=436166e9\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<board_wifi_network_t> nets = {net("Neighbour", "12345678", -80), net(c.ssid, "12345678")};
        board_wifi_networks_set(nets);
        start_saved();
        wifi_scan_entry_t table[WIFI_SCAN_MAX];
        ASSERT_EQ(scan(table), 2);
        char ssid[WIFI_SSID_MAX_BYTES + 1];
        ASSERT_EQ(wifi_ssid_decode(table[1].ssid, ssid, sizeof ssid), 1);
        EXPECT_EQ(std::string(ssid), c.ssid);
        ASSERT_TRUE(join(ssid, "12345678"));
        ASSERT_EQ(wifi_conf_commit(), 1);
        EXPECT_NE(file(WIFI_CONF_SAVED).find(c.conf_line), std::string::npos) << file(WIFI_CONF_SAVED);

        // The unit restarts on the same root: start-up brings the interface up and the cloud
        // side starts the supplicant with the saved network.
        ASSERT_EQ(board_init(root_.c_str()), 0);
        manual_clock(true);
        board_wifi_networks_set(nets);
        ASSERT_EQ(wifi_up(), 1);
        ASSERT_EQ(wifi_connect_saved(), 1);
        EXPECT_TRUE(completed());
        EXPECT_EQ(board_wifi_supplicant().ssid, c.ssid);
        char joined[WIFI_SSID_FIELD] = "";
        ASSERT_EQ(wifi_status_get(joined, nullptr, nullptr, nullptr, nullptr, sizeof joined), 1);
        EXPECT_STREQ(joined, table[1].ssid);
        board_cmd_line("killall wpa_supplicant");
    }
}

}  // namespace
