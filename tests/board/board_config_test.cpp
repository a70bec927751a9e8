// The board's configuration from its root: the name table, the Wi-Fi networks within reach and
// the cameras a simulated world gives a unit started as a program.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "board/board_config.h"
#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board/board_media.h"
#include "board/board_net.h"
#include "board/board_wifi.h"
#include "../support/board_fixture.h"

namespace {

// Each test writes configuration files under the board's root, starts the board again through
// restart_with, then asks the board's models what they took in. Lines that are refused are looked
// for in the captured stderr by their number, so messages_ speaks only of the latest start. The
// Wi-Fi tests go on to run the unit's own commands in order: interface up, supplicant, and for the
// lease a DHCP client last. The final test loads the configuration directly, with none of these
// files written.
constexpr const char *SECRET = "correct horse battery";

class BoardConfigTest : public BoardTest {
protected:
    // Writes the files and starts the board on its root again, as a unit's start does.
    void restart_with(const std::string &hosts, const std::string &wifi, const std::string &cameras)
    {
        // Empties the name table first, so that a name which resolves afterwards comes from the
        // file written below.
        board_net_hosts_clear();
        // All three files are written on each call, so an argument of "" replaces what an earlier
        // call left. A failed ASSERT leaves only this function, hence the ASSERT_NO_FATAL_FAILURE
        // around the calls. The address file is not touched here: a test that needs it writes it
        // before calling.
        ASSERT_EQ(board_write_file(BOARD_CONFIG_HOSTS, hosts), 0);
        ASSERT_EQ(board_write_file(BOARD_CONFIG_WIFI, wifi, 0600), 0);
        ASSERT_EQ(board_write_file(BOARD_CONFIG_CAMERAS, cameras), 0);
        // The capture has to be open before board_init, since refused lines are reported during
        // the start.
        testing::internal::CaptureStderr();
        ASSERT_EQ(board_init(root_.c_str()), 0);
        messages_ = testing::internal::GetCapturedStderr();
    }
    // Folds the failed lookup into 0, so a table row can give 0 for a name that must stay unknown.
    static uint32_t resolved(const char *name)
    {
        uint32_t a = 0;
        return board_net_resolve(name, &a) == 0 ? a : 0;
    }
    std::string messages_;
};

TEST_F(BoardConfigTest, NamesOnLoopbackOnly)
{
    ASSERT_NO_FATAL_FAILURE(restart_with("# the world's stand-ins\n"
                                         "127.31.2.3  cloud.test a1-ay.vamocloud.com  # the API\n"
                                         "\n"
                                         "127.0.0.1\tmqtts.test\r\n"
                                         "192.168.1.10 router.test\n"  // would leave the machine
                                         "10.0.0.1\n"                  // no name
                                         "127.0.0.300 bad.test\n"
                                         "not-an-address name.test\n",
                                         "", ""));
    struct row_t {
        const char *name;
        uint32_t addr;  // 0: unknown
    };
    const row_t rows[] = {
        {"cloud.test", 0x7F1F0203},   {"a1-ay.vamocloud.com", 0x7F1F0203},
        {"mqtts.test", 0x7F000001},   {"router.test", 0},
        {"bad.test", 0},              {"name.test", 0},
        {"#", 0},
    };
    for (const row_t &r : rows)
        EXPECT_EQ(resolved(r.name), r.addr) << r.name;
    // Each line refused is named by its number.
    for (const char *line : {"line 5 ", "line 6 ", "line 7 ", "line 8 "})
        EXPECT_NE(messages_.find(line), std::string::npos) << line << "\n" << messages_;
    EXPECT_EQ(messages_.find("line 2 "), std::string::npos) << messages_;
}

TEST_F(BoardConfigTest, NetworksWithinReachAreJoinedByTheirPassPhrase)
{
    // Fields are separated by tabs: name, signal, flags, pass phrase. An open network keeps the
    // last tab with nothing after it. "Short" lacks the flags, so its pass phrase stands in their
    // place, and the refusal must still not print it.
    ASSERT_NO_FATAL_FAILURE(restart_with("", std::string("HomeNet\t-48\t[WPA2-PSK-CCMP][ESS]\t") + SECRET + "\n" +
                                                 "Cafe\t-70\t[ESS]\t\n"
                                                 "TooLoud\t12\t[ESS]\t\n"                 // signal out of range
                                                 "NoFlags\t-60\t\t" + SECRET + "\n"       // no flags
                                                 "Short\t-60\t" + SECRET + "\n",          // a field missing
                                         ""));
    // Pass phrases never reach the messages.
    EXPECT_EQ(messages_.find("horse"), std::string::npos) << messages_;
    EXPECT_NE(messages_.find("line 5 "), std::string::npos) << messages_;

    // The unit's own configuration joins the network the board holds, blanks in the pass
    // phrase and all; a wrong pass phrase does not.
    struct row_t {
        const char *psk;
        bool joined;
    };
    // The wrong phrase is the beginning of the right one, so cutting the phrase at a blank or
    // comparing only a prefix would show up here.
    const row_t rows[] = {{SECRET, true}, {"correct horse", false}};
    for (const row_t &r : rows) {
        // Ends the previous row's supplicant, so that the one started below reads the file written
        // for this row.
        board_cmd_run({"killall", "wpa_supplicant"});
        ASSERT_EQ(board_write_file("/etc/config/wpa_supplicant.conf",
                                   std::string("network={\n\tssid=\"HomeNet\"\n\tpsk=\"") + r.psk + "\"\n}\n"),
                  0);
        board_cmd_run({"ifconfig", "wlan0", "up"});
        board_cmd_run({"wpa_supplicant", "-Dnl80211", "-i", "wlan0", "-c", "/etc/config/wpa_supplicant.conf", "-B"});
        EXPECT_EQ(board_wifi_supplicant().wpa_state == "COMPLETED", r.joined) << board_wifi_supplicant().wpa_state;
    }
    // What the scan shows: the networks the file holds, none of the lines refused.
    std::string scan = board_cmd_run({"wpa_cli", "scan_results"}).out;
    // The supplicant of the last row is still running without having joined, so the scan does not
    // depend on a connection.
    EXPECT_NE(scan.find("HomeNet"), std::string::npos) << scan;
    EXPECT_NE(scan.find("Cafe"), std::string::npos) << scan;
    for (const char *absent : {"TooLoud", "NoFlags", "Short"})
        EXPECT_EQ(scan.find(absent), std::string::npos) << absent << "\n" << scan;
}

TEST_F(BoardConfigTest, CamerasPluggedAtStart)
{
    ASSERT_NO_FATAL_FAILURE(restart_with("", "", "1 12\n2 99 # no usable standard\n6 12\n1\n3 x\n"));
    board_gpio_input_set(98, 1);  // the decoder out of reset
    // Two handles on one bus, each set to its own slave address, let the switch and the decoder be
    // addressed in turn.
    int sw = board_i2c_open("/dev/i2c-0"), dec = board_i2c_open("/dev/i2c-0");
    ASSERT_GE(sw, 0);
    ASSERT_GE(dec, 0);
    board_i2c_set_slave(sw, BOARD_AVSWITCH_ADDR);
    board_i2c_set_slave(dec, BOARD_TP9950_ADDR);
    // Routes an input through the switch's register 2 first, then writes the decoder's register
    // number 0x01 and reads one byte back. The order matters: the status belongs to the input
    // routed at that moment.
    auto status = [&](uint8_t route) {
        const uint8_t w[2] = {2, route};
        EXPECT_EQ(board_i2c_write(sw, w, 2), 2);
        uint8_t reg = 0x01, v = 0;
        EXPECT_EQ(board_i2c_write(dec, &reg, 1), 1);
        EXPECT_EQ(board_i2c_read(dec, &v, 1), 1);
        return v;
    };
    // The shift leaves only bit 7, which is clear when a signal is present; a status of 0x80 would
    // give 1 and fail.
    EXPECT_EQ(status(0x50) >> 7, 0) << "input 1 carries a picture";
    EXPECT_EQ(status(0x40) >> 7, 0) << "input 2 carries a signal";
    for (const char *line : {"line 3 ", "line 4 ", "line 5 "})
        EXPECT_NE(messages_.find(line), std::string::npos) << line << "\n" << messages_;
    board_i2c_close(sw);
    board_i2c_close(dec);
}

// A camera line may name the video file its input plays; a new board forgets it.
TEST_F(BoardConfigTest, CameraLinesNameTheirVideoFiles)
{
    ASSERT_NO_FATAL_FAILURE(restart_with("", "",
                                         "1 12 /var/board/door_1.mp4\n"
                                         "2 12 /var/board/door_2.mp4 # the second door\n"
                                         "3 12 # no file\n"
                                         "4 12 door.mp4\n"          // not a device path
                                         "5 12 /a.mp4 /b.mp4\n"));  // two files
    struct row_t {
        int input;
        const char *file;
    } rows[] = {
        {1, "/var/board/door_1.mp4"}, {2, "/var/board/door_2.mp4"}, {3, ""}, {4, ""}, {5, ""},
    };
    for (const row_t &r : rows)
        EXPECT_EQ(board_video_input_file_get(r.input), r.file) << r.input;
    for (const char *line : {"line 4 ", "line 5 "})
        EXPECT_NE(messages_.find(line), std::string::npos) << line << "\n" << messages_;
    EXPECT_EQ(messages_.find("line 3 "), std::string::npos) << messages_;

    ASSERT_NO_FATAL_FAILURE(restart_with("", "", ""));
    EXPECT_EQ(board_video_input_file_get(1), "");
}

// The board's own address is what DHCP leases it: a loopback address only.
TEST_F(BoardConfigTest, OwnAddressOnLoopbackIsTheLease)
{
    struct row_t {
        const char *file;
        const char *lease;
    } rows[] = {
        {"127.31.4.9\n", "127.31.4.9"},
        {"# the world's\n127.31.4.10 # this unit\n", "127.31.4.10"},
        {"192.168.7.7\n", BOARD_WIFI_LEASE_DEFAULT},  // off loopback: skipped
        {"127.31.4.11 127.31.4.12\n", BOARD_WIFI_LEASE_DEFAULT},
        {"", BOARD_WIFI_LEASE_DEFAULT},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.file);
        // Written before the restart, because the address is taken up when the board starts.
        ASSERT_EQ(board_write_file(BOARD_CONFIG_ADDRESS, r.file), 0);
        // The network is open here, matching key_mgmt=NONE below, so no pass phrase plays a part
        // in the lease.
        ASSERT_NO_FATAL_FAILURE(restart_with("", std::string("HomeNet\t-48\t[ESS]\t\n"), ""));
        ASSERT_EQ(board_write_file("/etc/config/wpa_supplicant.conf",
                                   "network={\n\tssid=\"HomeNet\"\n\tkey_mgmt=NONE\n}\n"),
                  0);
        board_cmd_run({"ifconfig", "wlan0", "up"});
        board_cmd_run({"wpa_supplicant", "-Dnl80211", "-i", "wlan0", "-c", "/etc/config/wpa_supplicant.conf", "-B"});
        board_cmd_run({"udhcpc", "-b", "-i", "wlan0"});
        board_netif_t nif;
        ASSERT_TRUE(board_netif_get("wlan0", &nif));
        EXPECT_EQ(nif.ip, r.lease);
    }
}

TEST_F(BoardConfigTest, NoFilesNothingAdded)
{
    board_net_hosts_clear();
    // Absent files are no error: the load still returns 0.
    EXPECT_EQ(board_config_load(), 0);
    ASSERT_EQ(board_write_file("/etc/config/wpa_supplicant.conf",
                               "network={\n\tssid=\"HomeNet\"\n\tpsk=\"unknown-pass\"\n}\n"),
              0);
    board_cmd_run({"ifconfig", "wlan0", "up"});
    board_cmd_run({"wpa_supplicant", "-Dnl80211", "-i", "wlan0", "-c", "/etc/config/wpa_supplicant.conf", "-B"});
    // Without a running supplicant the scan below could lack networks for the wrong reason.
    ASSERT_TRUE(board_wifi_supplicant().running);
    // Tabs separate the columns of a network's row, so output without one lists no network.
    EXPECT_EQ(board_cmd_run({"wpa_cli", "scan_results"}).out.find("\t"), std::string::npos);
    EXPECT_EQ(resolved("cloud.test"), 0u);
}

}  // namespace
