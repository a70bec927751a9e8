// Wi-Fi station control on "wlan0": scanning, the supplicant configuration files, starting
// and stopping the link and reading its status, through the system's Wi-Fi tools.
#pragma once

#include <cstdint>

#include <cstddef>

constexpr int WIFI_SCAN_MAX = 20;
constexpr int WIFI_SSID_MAX_BYTES = 32;  // 802.11 limit
// An SSID as the client prints it: every byte outside printable ASCII as "\xNN", so a 32-byte
// name of UTF-8 letters takes 128 characters.
constexpr int WIFI_SSID_TEXT_MAX = 4 * WIFI_SSID_MAX_BYTES;
constexpr int WIFI_SSID_FIELD = WIFI_SSID_TEXT_MAX + 1;
constexpr int WIFI_FLAGS_FIELD = 64;
// The smallest buffer a caller hands to wifi_status_get and wifi_mac_get.
constexpr int WIFI_VALUE_BUF = 64;
constexpr int WIFI_PSK_MIN = 8;          // WPA pass phrase: 8..63 printable ASCII characters
constexpr int WIFI_PSK_MAX = 63;

constexpr const char *WIFI_CONF_TMP = "/tmp/wpa_supplicant.conf";
constexpr const char *WIFI_CONF_SAVED = "/etc/config/wpa_supplicant.conf";

// One network found by a scan.
struct wifi_scan_entry_t {
    char ssid[WIFI_SSID_FIELD];    // as the client prints it
    int32_t signal;                // dBm
    char flags[WIFI_FLAGS_FIELD];  // e.g. "[WPA2-PSK-CCMP][ESS]", cut to fit
    uint8_t open;                  // 1 when flags is exactly "[ESS]"
};

// One scan request: 1 when the supplicant took it, 0 when it was busy or silent, -1 when the
// client tool is missing. The GUI thread asks once and retries from a task: it may never wait.
int wifi_scan_request(void);
// Up to three requests 200 ms apart (the waits block the caller).
int wifi_scan_start(void);
// The pause between two requests of wifi_scan_start and the number of requests.
constexpr uint32_t WIFI_SCAN_RETRY_PAUSE_MS = 200;
constexpr int WIFI_SCAN_ATTEMPTS = 3;
int wifi_scan_result_read(void);
int wifi_scan(void);
// Copies the table (WIFI_SCAN_MAX entries) and its count; 0 when the count is 0.
int wifi_scan_list_get(wifi_scan_entry_t *table, int *count);

int wifi_down(void);
int wifi_up(void);
int wifi_connect_new(void);
int wifi_connect_saved(void);
// Each output optional (NULL). Text outputs need WIFI_VALUE_BUF bytes, the SSID ssid_size
// (WIFI_SSID_FIELD keeps every name whole); longer values are cut to the buffer.
int wifi_status_get(char *ssid, uint8_t *open, char *ip, uint8_t *completed, char *key_mgmt,
                    size_t ssid_size = WIFI_VALUE_BUF);

// Writes the candidate configuration for a network (pass_phrase NULL: an open network).
// Returns 0 when the file cannot be written, or for a pass phrase with a line end or another
// control character, which would add lines of its own to the file.
int wifi_conf_write(const char *ssid, const char *pass_phrase);
int wifi_conf_commit(void);
int wifi_conf_default_write(void);
// The interface's MAC address text (first line, line end included) into 64 bytes.
int wifi_mac_get(char *buffer);

// SSIDs as the client prints them (scan results, "ssid=" of the status) carry every byte
// outside printable ASCII as "\xNN" and a quote or backslash behind a backslash, so the
// printed text is not the network's name. These give the name's bytes back, for the supplicant,
// and a text for the screen.

// The bytes of a printed SSID into out (NUL-terminated): 1, or 0 for a text the client would not
// print (a lone backslash, an unknown escape, a NUL byte) or one longer than size - 1 bytes.
int wifi_ssid_decode(const char *printed, char *out, size_t size);
// An SSID's bytes as the client prints them, cut to size - 1 characters.
void wifi_ssid_encode(const char *ssid, char *out, size_t size);
// The text a page shows for an SSID's bytes: the bytes when they are UTF-8 text without control
// characters, so a householder reads the name as the phone shows it; else the printed form.
void wifi_ssid_show(const char *ssid, char *out, size_t size);
// The same for a printed SSID; a text that does not decode is shown as it stands. Neither text
// is longer than the printed form (at most 4 characters per byte).
void wifi_ssid_show_printed(const char *printed, char *out, size_t size);

// The default network of this build (build settings).
const char *wifi_default_ssid(void);
const char *wifi_default_pass_phrase(void);
