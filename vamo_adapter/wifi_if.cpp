// The interface data ("ioctl" SIOCGIFADDR / SIOCGIFFLAGS) and the shell tools are read
// through the board, which models "wlan0"; nothing here asks the host's kernel.
#include "wifi_if.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_wifi.h"
#include "uni_error.h"

namespace {

constexpr const char *QUALITY_TAG = "Quality=";
constexpr const char *ETHER_TAG = "ether ";
constexpr int RSSI_PERCENT = 100;

// The tool's output cut into the lines a reader with a buffer of line_len bytes would get
// (fgets-style: a longer line arrives in chunks).
std::vector<std::string> output_lines(const std::string &out, int line_len)
{
    std::vector<std::string> lines;
    size_t max = size_t(line_len - 1);
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        size_t end = nl == std::string::npos ? out.size() : nl + 1;
        if (end - pos > max)
            end = pos + max;
        lines.push_back(out.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

// Runs one of the tool lines with its fixed arguments; false when it cannot be run at all
// (the board knows no such tool), as a failed popen would be.
bool run_tool(const char *tool, std::string *out)
{
    board_cmd_result_t r = board_cmd_run({tool, WIFI_IF_NAME});
    if (r.status == 127)
        return false;
    *out = r.out;
    return true;
}

}  // namespace

int wifi_if_get_ip(char *ip)
{
    board_netif_t nif;
    if (!ip)
        return OPRT_INVALID_PARM;
    // No interface, or no address on it, is what the kernel refuses SIOCGIFADDR for.
    if (!board_netif_get(WIFI_IF_NAME, &nif) || nif.ip.empty() || nif.ip.size() >= size_t(WIFI_IF_IP_LEN)) {
        puts("ioctl error");
        return OPRT_COM_ERROR;
    }
    memcpy(ip, nif.ip.c_str(), nif.ip.size() + 1);
    return OPRT_OK;
}

int wifi_if_link_up(void)
{
    board_netif_t nif;
    if (!board_netif_get(WIFI_IF_NAME, &nif)) {
        puts("ioctl error");
        return 0;
    }
    // Administratively up counts, associated or not.
    return nif.up ? 1 : 0;
}

int wifi_if_station_connect(void)
{
    return OPRT_COM_ERROR;
}

int wifi_if_cfg_allowed(void)
{
    return 0;
}

int wifi_if_get_rssi(int8_t *rssi)
{
    if (!rssi)
        return OPRT_INVALID_PARM;
    *rssi = WIFI_IF_RSSI_DEFAULT;
    std::string out;
    if (!run_tool("iwconfig", &out))
        return OPRT_COM_ERROR;
    for (const std::string &line : output_lines(out, WIFI_IF_RSSI_LINE_LEN)) {
        size_t at = line.find(QUALITY_TAG);
        if (at == std::string::npos)
            continue;
        int quality = 0, max = 0;
        // The link quality as a share of its maximum, in percent (0..100 fits a signed byte).
        if (sscanf(line.c_str() + at + strlen(QUALITY_TAG), "%d/%d", &quality, &max) == 2 && max > 0 &&
            quality >= 0 && quality <= max)
            *rssi = int8_t(quality * RSSI_PERCENT / max);
        break;
    }
    printf("Get Conn AP RSSI:%d\r\n", int(*rssi));
    return OPRT_OK;
}

int wifi_if_get_mac(void *, uint8_t mac[WIFI_IF_MAC_LEN])
{
    if (!mac)
        return OPRT_INVALID_PARM;
    std::string out;
    if (!run_tool("ifconfig", &out))
        return OPRT_COM_ERROR;
    for (const std::string &line : output_lines(out, WIFI_IF_MAC_LINE_LEN)) {
        size_t at = line.find(ETHER_TAG);
        if (at == std::string::npos)
            continue;
        // Each part is read into a whole word and checked before it becomes a byte.
        unsigned v[WIFI_IF_MAC_LEN];
        if (sscanf(line.c_str() + at + strlen(ETHER_TAG), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4],
                   &v[5]) == WIFI_IF_MAC_LEN) {
            bool ok = true;
            for (unsigned b : v)
                ok = ok && b <= 0xFF;
            if (ok)
                for (int i = 0; i < WIFI_IF_MAC_LEN; i++)
                    mac[i] = uint8_t(v[i]);
        }
        break;
    }
    printf("WIFI Get MAC %02X-%02X-%02X-%02X-%02X-%02X\r\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return OPRT_OK;
}

int wired_get_ip(char *ip)
{
    if (!ip)
        return OPRT_INVALID_PARM;
    return wifi_if_get_ip(ip);
}

int wired_get_link_stat(void)
{
    return wifi_if_link_up();
}

int wired_station_connect(void)
{
    return wifi_if_station_connect();
}

int wired_wifi_cfg_allowed(void)
{
    return wifi_if_cfg_allowed();
}

int wired_station_get_conn_ap_rssi(int8_t *rssi)
{
    return wifi_if_get_rssi(rssi);
}
