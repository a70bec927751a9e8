// The board's flash, serial-line and network models on their own.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "../support/board_fixture.h"
#include "board/board_flash.h"
#include "board/board_net.h"
#include "board/board_uart.h"
#include "board/board_wifi.h"

using BoardFlash = BoardTest;
using BoardUart = BoardTest;
using BoardNet = BoardTest;

TEST_F(BoardFlash, MtdDebugCommands)
{
    board_write_file("/tmp/img", std::string(3000, '\x5a'));
    // Flash writes can clear bits but not set them, so 0x0f over 0x5a leaves 0101 1010 & 0000 1111
    // = 0000 1010, the 0x0a expected below.
    board_write_file("/tmp/ones", std::string(16, '\x0f'));
    struct case_t {
        std::vector<std::string> argv;
        int status;
    };
    // Order matters: the cases share one mtd3. The erase fills it with 0xff, the two accepted
    // writes build on that, and the read to /tmp/back at the end has to see what they left in
    // spite of the refused cases in between.
    const case_t cases[] = {
        {{"mtd_debug", "erase", "/dev/mtd3", "0", "0x00010000"}, 0},
        {{"mtd_debug", "write", "/dev/mtd3", "0", "3000", "/tmp/img"}, 0},
        {{"mtd_debug", "write", "/dev/mtd3", "0", "16", "/tmp/ones"}, 0},  // over unerased bytes
        {{"mtd_debug", "erase", "/dev/mtd3", "0", "0x00010001"}, 1},       // beyond the partition
        {{"mtd_debug", "erase", "/dev/mtd3", "0x800", "0x1000"}, 1},        // not on an erase block
        {{"mtd_debug", "write", "/dev/mtd1", "0", "5000", "/tmp/img"}, 1},  // larger than mtd1
        {{"mtd_debug", "write", "/dev/mtd3", "0", "4000", "/tmp/img"}, 1},  // file shorter than asked
        {{"mtd_debug", "write", "/dev/mtd9", "0", "16", "/tmp/img"}, 1},    // no such partition
        {{"mtd_debug", "write", "/dev/mtd3", "0", "-1", "/tmp/img"}, 1},
        {{"mtd_debug", "write", "/dev/mtd3", "0", "16", "/tmp/none"}, 1},
        {{"mtd_debug", "read", "/dev/mtd3", "0", "32", "/tmp/back"}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(board_cmd_run(c.argv).status, c.status) << ::testing::PrintToString(c.argv);
    std::string img = board_flash_read("/dev/mtd3");
    // 0x10000 is the whole partition, so the erase length 0x00010001 above was one byte too many.
    // The ASSERT keeps substr from throwing on a short image.
    ASSERT_EQ(img.size(), 0x10000u);
    EXPECT_EQ(img.substr(0, 16), std::string(16, '\x0a'));  // 0x5a & 0x0f: bits only cleared
    EXPECT_EQ(img.substr(16, 2984), std::string(2984, '\x5a'));
    EXPECT_EQ(img.find_first_not_of('\xff', 3000), std::string::npos);
    std::string back;
    ASSERT_TRUE(board_read_file("/tmp/back", back));
    EXPECT_EQ(back, img.substr(0, 32));
    // One accepted erase and two refused ones: a refused erase must not add to the count.
    EXPECT_EQ(board_flash_erase_count("/dev/mtd3"), 1);
    EXPECT_EQ(board_flash_part_size("/dev/mtd8"), 0x2ce000u);

    // The injected failure is used up by one write: the same command fails the first time and
    // succeeds the second.
    board_flash_fail_next_write("/dev/mtd3");
    EXPECT_EQ(board_cmd_run({"mtd_debug", "write", "/dev/mtd3", "0", "16", "/tmp/img"}).status, 1);
    EXPECT_EQ(board_cmd_run({"mtd_debug", "write", "/dev/mtd3", "0", "16", "/tmp/img"}).status, 0);
}

TEST_F(BoardUart, ByteTimeFollowsTheLineSettings)
{
    // Transmission is timed on the board clock, moved here by hand, so the test decides how many
    // bytes have arrived at each read.
    manual_clock();
    int a = board_uart_open("/dev/ttySAK1");
    int b = board_uart_open("/dev/ttySAK1");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(board_uart_open("/dev/null"), -1);
    EXPECT_EQ(board_uart_open("/tmp/ttySAK1"), -1);
    struct case_t {
        speed_t speed;
        tcflag_t cflag;
        uint64_t byte_us;
    };
    // A frame is a start bit, the data bits, an optional parity bit and one or two stop bits: CS7
    // with parity and CSTOPB gives 1 + 7 + 1 + 2 = 11. Times round up to a whole microsecond: 11
    // bits at 38400 baud take 286.46 us, hence 287.
    const case_t cases[] = {
        {B9600, CS8, 1042},                   // 10 bits
        {B38400, CS7 | PARENB | CSTOPB, 287},  // 11 bits
        {B300, CS8 | PARENB, 36667},           // 11 bits
    };
    for (const auto &c : cases) {
        termios t{};
        ASSERT_EQ(board_uart_tcgetattr(a, &t), 0);
        // The assignment replaces all flags, so parity or stop bits of the previous case do not
        // carry over. On Linux the speed is kept in c_cflag too, so cfsetispeed and cfsetospeed
        // have to come after it.
        t.c_cflag = c.cflag | CREAD | CLOCAL;
        cfsetispeed(&t, c.speed);
        cfsetospeed(&t, c.speed);
        ASSERT_EQ(board_uart_tcsetattr(a, TCSANOW, &t), 0);
        EXPECT_EQ(board_uart_byte_us(a), c.byte_us);
        const uint8_t msg[3] = {1, 2, 3};
        ASSERT_EQ(board_uart_write(a, msg, 3), 3);
        uint8_t buf[8];
        // Two byte times let two of the three bytes through; at 9600 baud that is 2084 us, with
        // the last one due at 3126 us.
        board_clock_advance_us(c.byte_us * 2);
        EXPECT_EQ(board_uart_read(b, buf, sizeof buf), 2);
        EXPECT_EQ(board_uart_read(b, buf, sizeof buf), -1);  // the third is still on the wire
        board_clock_advance_us(c.byte_us);
        EXPECT_EQ(board_uart_read(b, buf, sizeof buf), 1);
        EXPECT_EQ(buf[0], 3);
        board_uart_read(a, buf, sizeof buf);  // the writer hears itself
    }
    // Lines of different names are separate wires.
    int other = board_uart_open("/dev/ttySAK0");
    const uint8_t x = 0x55;
    board_uart_write(other, &x, 1);
    board_clock_advance_ms(10);
    uint8_t buf[4];
    // The loop left b drained, so -1 here means that the byte sent on ttySAK0 did not cross over.
    EXPECT_EQ(board_uart_read(b, buf, sizeof buf), -1);
    EXPECT_EQ(board_uart_close(a), 0);
    EXPECT_EQ(board_uart_close(a), -1);
    EXPECT_EQ(board_uart_read(a, buf, 1), -1);
}

namespace {

// Returns the file's text with its newline. An unreadable file gives "(none)", which no
// expectation below matches, so it fails visibly.
std::string operstate()
{
    std::string s;
    return board_read_file("/sys/class/net/wlan0/operstate", s) ? s : "(none)";
}

}  // namespace

// The kernel's link word follows the supplicant: up only while associated.
TEST_F(BoardNet, OperstateFollowsAssociation)
{
    EXPECT_EQ(operstate(), "down\n");
    board_write_file("/etc/wpa.conf", "network={\nssid=\"home\"\npsk=\"secret123\"\n}\n");
    board_wifi_networks_set({{"home", -50, "[WPA2-PSK-CCMP][ESS]", "secret123", "", 2437}});
    ASSERT_EQ(board_cmd_run({"wpa_supplicant", "-i", "wlan0", "-c", "/etc/wpa.conf", "-B"}).status, 0);
    EXPECT_EQ(operstate(), "down\n");  // interface still down
    ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "up"}).status, 0);
    EXPECT_EQ(operstate(), "up\n");
    // The supplicant keeps running through the loss and joins again by itself: no command is
    // issued between this line and the next "up".
    board_wifi_networks_set({});  // the access point goes away
    EXPECT_EQ(operstate(), "down\n");
    board_wifi_networks_set({{"home", -50, "[WPA2-PSK-CCMP][ESS]", "secret123", "", 2437}});
    EXPECT_EQ(operstate(), "up\n");
    // The interface is still up and the network in reach, so this shows that the link word depends
    // on the supplicant as well.
    ASSERT_EQ(board_cmd_run({"killall", "wpa_supplicant"}).status, 0);
    EXPECT_EQ(operstate(), "down\n");
}

// The supplicant reads an SSID quoted or as hex digits of its bytes, either case; a value that
// is neither, or names more than 32 bytes, makes it refuse the file.
TEST_F(BoardNet, SupplicantReadsTheSsidQuotedOrInHexDigits)
{
    const std::string utf8 = "\xe4\xbd\xa0\xe5\xa5\xbd";
    // The networks differ in name alone and share the passphrase of the file, so the SSID joined
    // tells how the value was decoded.
    board_wifi_networks_set({{"home", -50, "[WPA2-PSK-CCMP][ESS]", "secret123", "", 2437},
                             {"a\"b\\c", -50, "[WPA2-PSK-CCMP][ESS]", "secret123", "", 2437},
                             {utf8, -50, "[WPA2-PSK-CCMP][ESS]", "secret123", "", 2437}});
    ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "up"}).status, 0);
    // Hex digits pair up into bytes: 68 6f 6d 65 is "home". The last row is 66 valid digits, which
    // is 33 bytes, so its length is the sole reason to refuse it.
    const struct {
        const char *what;
        std::string value;
        bool read;
        std::string joined;
    } cases[] = {
        {"quoted", "\"home\"", true, "home"},
        {"hex digits", "686f6d65", true, "home"},
        {"upper-case hex digits", "686F6D65", true, "home"},
        {"quote and backslash in hex", "6122625c63", true, "a\"b\\c"},
        {"UTF-8 in hex", "e4bda0e5a5bd", true, utf8},
        {"odd number of digits", "686f6d6", false, ""},
        {"not hex", "68zz", false, ""},
        {"byte above 0x7f in the value", "68\xe4", false, ""},
        {"no closing quote", "\"home", false, ""},
        {"33 bytes", std::string(66, '6'), false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Ends the previous row's supplicant, so a refused file cannot pass off the old
        // association as its own. In the first row none has been started yet, and the status is
        // ignored.
        board_cmd_run({"killall", "wpa_supplicant"});
        board_write_file("/etc/wpa.conf", "network={\nssid=" + c.value + "\npsk=\"secret123\"\n}\n");
        board_cmd_result_t r = board_cmd_run({"wpa_supplicant", "-i", "wlan0", "-c", "/etc/wpa.conf", "-B"});
        EXPECT_EQ(r.status == 0, c.read) << r.out;
        board_wifi_supplicant_t s = board_wifi_supplicant();
        EXPECT_EQ(s.wpa_state == "COMPLETED", c.read);
        EXPECT_EQ(s.ssid, c.joined);
    }
}

// Echo replies come from the model: loopback always, beyond it only through a leased wlan0 and
// while the network reaches the Internet.
TEST_F(BoardNet, PingAnswersFromTheNetworkModel)
{
    board_net_host_set("cloud.test", 0x0A000001);
    struct row_t {
        const char *name;
        bool leased, internet;
        const char *host;
        int status, replies;
    };
    // The rows take away one condition at a time: no lease with the Internet up, then a lease with
    // the Internet down. ping is asked for two requests, so replies is 2 or 0.
    const row_t rows[] = {
        {"loopback without Wi-Fi", false, false, "127.0.0.1", 0, 2},
        {"localhost", false, false, "localhost", 0, 2},
        {"no lease", false, true, "8.8.8.8", 1, 0},
        {"leased", true, true, "8.8.8.8", 0, 2},
        {"leased, name from the board's table", true, true, "cloud.test", 0, 2},
        {"leased, no Internet", true, false, "8.8.8.8", 1, 0},
        {"unknown name", true, true, "nowhere.invalid", 1, 0},
        {"option as host", true, true, "-x", 1, 0},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        board_init(root_.c_str());
        board_net_host_set("cloud.test", 0x0A000001);
        if (r.leased) {
            board_write_file("/etc/wpa.conf", "network={\nssid=\"home\"\npsk=\"secret123\"\n}\n");
            board_wifi_networks_set({{"home", -50, "[WPA2-PSK-CCMP][ESS]", "secret123", "", 2437}});
            board_cmd_run({"wpa_supplicant", "-i", "wlan0", "-c", "/etc/wpa.conf", "-B"});
            board_cmd_run({"ifconfig", "wlan0", "up"});
            // DHCP comes last, since a lease needs the link that the two commands before it bring
            // up.
            board_cmd_run({"udhcpc", "-b", "-i", "wlan0"});
        }
        board_net_internet_set(r.internet);
        board_cmd_result_t res = board_cmd_run({"ping", "-W", "2", "-c", "2", "-i", "1", r.host});
        EXPECT_EQ(res.status, r.status);
        int replies = 0;
        for (size_t at = res.out.find("ttl="); at != std::string::npos; at = res.out.find("ttl=", at + 1))
            replies++;
        EXPECT_EQ(replies, r.replies) << res.out;
    }
    board_net_hosts_clear();
}
