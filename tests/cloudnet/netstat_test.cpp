// The network status back end against the board's "wlan0" model, and the adapter start-up.
#include <cjson/cJSON.h>

#include <cstring>
#include <fstream>
#include <string>

#include "adapter_platform.h"
#include "board_fixture.h"
#include "board/board_wifi.h"
#include "log_capture.h"
#include "mem_pool.h"
#include "wifi_if.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class NetStatusTest : public BoardTest {
protected:
    // The monitor's own way onto a network: supplicant with a configuration, then a lease.
    void join(int signal_dbm)
    {
        board_wifi_networks_set({{"Home", signal_dbm, "[WPA2-PSK-CCMP][ESS]", "secret123"}});
        ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "up"}).status, 0);
        std::ofstream(board_path("/etc/wpa.conf")) << "network={\n  ssid=\"Home\"\n  psk=\"secret123\"\n}\n";
        ASSERT_EQ(board_cmd_run({"wpa_supplicant", "-Dnl80211", "-i", "wlan0", "-c", "/etc/wpa.conf", "-B"}).status,
                  0);
        ASSERT_EQ(board_cmd_run({"udhcpc", "-b", "-i", "wlan0"}).status, 0);
    }
};

TEST_F(NetStatusTest, AddressAndLinkFollowTheInterface)
{
    struct Case {
        const char *what;
        int step;  // 0 down, 1 up without a network, 2 joined with a lease
        int link;
        int ip_ret;
        const char *ip;
        const char *printed;
    };
    const Case cases[] = {
        {"down", 0, 0, -1, "", "ioctl error\n"},
        {"up, not joined", 1, 1, -1, "", "ioctl error\n"},
        {"joined", 2, 1, 0, "192.168.1.123", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.step == 1)
            board_cmd_run({"ifconfig", "wlan0", "up"});
        if (c.step == 2)
            join(-50);
        EXPECT_EQ(wired_get_link_stat(), c.link);
        char ip[WIFI_IF_IP_LEN] = {};
        CaptureStdout();
        EXPECT_EQ(wired_get_ip(ip), c.ip_ret);
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        EXPECT_STREQ(ip, c.ip);
    }
    EXPECT_EQ(wired_get_ip(nullptr), -2);
}

TEST_F(NetStatusTest, SignalIsTheLinkQualityInPercent)
{
    struct Case {
        int signal_dbm;
        int8_t rssi;
    };
    // The board reports quality = dBm + 110 of 70.
    const Case cases[] = {{-40, 100}, {-75, 50}, {-110, 0}, {-120, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.signal_dbm);
        board_wifi_networks_set({{"Home", c.signal_dbm, "[WPA2-PSK-CCMP][ESS]", "secret123"}});
        if (!board_wifi_supplicant().running)
            join(c.signal_dbm);
        int8_t rssi = 0;
        CaptureStdout();
        EXPECT_EQ(wired_station_get_conn_ap_rssi(&rssi), 0);
        EXPECT_EQ(GetCapturedStdout(), "Get Conn AP RSSI:" + std::to_string(c.rssi) + "\r\n");
        EXPECT_EQ(rssi, c.rssi);
    }
}

TEST_F(NetStatusTest, SignalWithoutQualityLineStaysAtDefault)
{
    int8_t rssi = 0;
    EXPECT_EQ(wired_station_get_conn_ap_rssi(&rssi), 0);  // not associated: no "Quality=" line
    EXPECT_EQ(rssi, WIFI_IF_RSSI_DEFAULT);
    EXPECT_EQ(wired_station_get_conn_ap_rssi(nullptr), -2);
}

TEST_F(NetStatusTest, MacFromTheEtherLine)
{
    uint8_t mac[WIFI_IF_MAC_LEN] = {};
    CaptureStdout();
    EXPECT_EQ(wifi_if_get_mac(nullptr, mac), 0);
    EXPECT_EQ(GetCapturedStdout(), "WIFI Get MAC 8C-3A-7E-12-34-56\r\n");
    const uint8_t want[WIFI_IF_MAC_LEN] = {0x8C, 0x3A, 0x7E, 0x12, 0x34, 0x56};
    EXPECT_EQ(memcmp(mac, want, sizeof want), 0);
    EXPECT_EQ(wifi_if_get_mac(nullptr, nullptr), -2);
}

TEST_F(NetStatusTest, JoiningAndConfiguringThroughTheCloudAreRefused)
{
    EXPECT_EQ(wired_station_connect(), -1);
    EXPECT_EQ(wired_wifi_cfg_allowed(), 0);
}

// The adapter starts once per process: a second start stops at the DNS cache. Each run is a
// fresh child process, so the case can repeat.
int start_twice()
{
    if (adapter_platform_init() != 0)
        return 1;
    void *block = Malloc(100);  // the pool serves
    int level = -1;
    uni_log_get_level(&level);
    if (!block || level != LOG_LEVEL_DEBUG)
        return 2;
    // The JSON library allocates through the installed hooks.
    cJSON *obj = cJSON_CreateObject();
    cJSON_AddNumberToObject(obj, "n", 1);
    char *text = cJSON_PrintUnformatted(obj);
    bool json_ok = text && strcmp(text, "{\"n\":1}") == 0;
    cJSON_free(text);
    cJSON_Delete(obj);
    if (!json_ok)
        return 3;
    if (adapter_platform_init() != -1)
        return 4;
    Free(block);  // the pool was left as it was
    return 0;
}

TEST(AdapterStartTest, SecondStartStopsAtTheDnsCache)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(start_twice()), testing::ExitedWithCode(0), "");
}

}  // namespace
