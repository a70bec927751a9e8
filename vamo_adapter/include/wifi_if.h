// The network status the device core asks about ("wired" HAL) and its back end over the
// monitor's Wi-Fi interface "wlan0": address and up flag from the interface data, signal
// from "iwconfig wlan0", MAC from "ifconfig wlan0". No state is kept; calls may overlap.
#pragma once

#include <cstdint>

constexpr const char *WIFI_IF_NAME = "wlan0";
constexpr int WIFI_IF_IP_LEN = 16;          // room for "255.255.255.255" and the NUL
constexpr int8_t WIFI_IF_RSSI_DEFAULT = 65; // reported when no link quality is found
constexpr int WIFI_IF_RSSI_LINE_LEN = 128;
constexpr int WIFI_IF_MAC_LINE_LEN = 256;
constexpr int WIFI_IF_MAC_LEN = 6;

// Back end: 0 or -1 (-2 for a missing out argument where noted).
int wifi_if_get_ip(char *ip);            // dotted IPv4 address of "wlan0"; -1 when none
int wifi_if_link_up(void);               // 1 administratively up, 0 down or unreadable
int wifi_if_station_connect(void);       // -1: joining through the cloud is refused
int wifi_if_cfg_allowed(void);           // 0: Wi-Fi is configured on the monitor's own pages
int wifi_if_get_rssi(int8_t *rssi);      // link quality in percent, 65 when unknown; -2 NULL
int wifi_if_get_mac(void *unused, uint8_t mac[WIFI_IF_MAC_LEN]);  // -2 NULL, -1 tool missing

// HAL of the device core.
int wired_get_ip(char *ip);              // -2 for NULL, else wifi_if_get_ip
int wired_get_link_stat(void);
int wired_station_connect(void);
int wired_wifi_cfg_allowed(void);
int wired_station_get_conn_ap_rssi(int8_t *rssi);
