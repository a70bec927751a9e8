// The board's Wi-Fi: the station interface "wlan0" and the networks within reach.
//
// The system's tools are carried out against this model through the command runner:
// "wpa_supplicant -Dnl80211 -i wlan0 -c FILE -B" reads a configuration file under the root
// (the SSID quoted, or as hex digits of its bytes) and joins the network it names when the
// security and pass phrase match; "wpa_cli scan", "wpa_cli scan_result(s)" and
// "wpa_cli -i wlan0 status" answer as the client prints (SSIDs escaped);
// "udhcpc -b -i wlan0" leases an address once the link is up; "ifconfig wlan0 [up|down]",
// "iwconfig wlan0" and "killall wpa_supplicant|udhcpc" act on the same state. The kernel's
// "/sys/class/net/wlan0/address" file holds the interface's MAC address, and
// "/sys/class/net/wlan0/operstate" says "up" while the station is associated, else "down".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct board_wifi_network_t {
    std::string ssid;
    int signal_dbm = -50;
    std::string flags = "[WPA2-PSK-CCMP][ESS]";  // "[ESS]" alone: an open network
    std::string passphrase;                       // empty for an open network
    std::string bssid;                            // made up from the SSID when empty
    int freq_mhz = 2437;
};

// Replaces the networks within reach (the interface and supplicant keep their state).
void board_wifi_networks_set(const std::vector<board_wifi_network_t> &networks);
void board_wifi_network_add(const board_wifi_network_t &network);

// The address the house network's DHCP server leases the board ("192.168.1.123" unless the
// board's configuration names one: a unit of a simulated world gets a loopback address of its
// own, which its sockets can bind on the host). A board reset gives the default back.
constexpr const char *BOARD_WIFI_LEASE_DEFAULT = "192.168.1.123";
void board_wifi_lease_set(const std::string &ip);

// What the kernel tells about an interface (SIOCGIFFLAGS, SIOCGIFADDR): false when the board
// has no such interface. ip is the dotted IPv4 address, "" when none is leased.
struct board_netif_t {
    bool up = false;       // administratively up
    bool running = false;  // associated
    std::string ip;
    std::string mac;
};
bool board_netif_get(const std::string &name, board_netif_t *out);

// The supplicant's view, for tests: whether it runs, the wpa_state text and the joined SSID.
struct board_wifi_supplicant_t {
    bool running = false;
    bool dhcp_running = false;
    std::string config;     // the device path it was started with
    std::string wpa_state;  // "COMPLETED", "SCANNING", "4WAY_HANDSHAKE", "DISCONNECTED", "INTERFACE_DISABLED"
    std::string ssid;
};
board_wifi_supplicant_t board_wifi_supplicant();
