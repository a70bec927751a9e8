// The board's own configuration from its root (board_config.h).
#include "board/board_config.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_i2c.h"
#include "board/board_media.h"
#include "board/board_net.h"
#include "board/board_wifi.h"

namespace {

// The stand-ins of a simulated world live on loopback; a name leading anywhere else would
// let the unit's traffic leave the machine.
constexpr uint32_t LOOPBACK_NET = 0x7F000000, LOOPBACK_MASK = 0xFF000000;
constexpr size_t NAME_MAX_LEN = 253;  // a DNS name's longest text form
constexpr size_t SSID_MAX_LEN = 32;
constexpr size_t PASSPHRASE_MAX_LEN = 63;
constexpr int SIGNAL_MIN_DBM = -100, SIGNAL_MAX_DBM = 0;
constexpr int CAMERA_INPUT_MIN = 1, CAMERA_INPUT_MAX = 5;
constexpr int CAMERA_FORMAT_MAX = 255;
constexpr size_t CAMERA_FILE_MAX_LEN = 4096;  // a device path, PATH_MAX

// The file's lines that carry something, with their numbers (from 1).
std::vector<std::pair<int, std::string>> config_lines(const char *device_path)
{
    std::vector<std::pair<int, std::string>> out;
    std::string text;
    if (!board_read_file(device_path, text))
        return out;
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        out.emplace_back(n, line);
    }
    return out;
}

void skipped(const char *device_path, int line_no)
{
    fprintf(stderr, "board: %s line %d skipped\n", device_path, line_no);
}

// A dotted loopback address; false for any other text.
bool loopback_address(const std::string &text, uint32_t *addr)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    *addr = ntohl(a.s_addr);
    return (*addr & LOOPBACK_MASK) == LOOPBACK_NET;
}

// "ADDRESS NAME [NAME...]"; false when the line names nothing or leads off loopback.
bool take_hosts_line(const std::string &line)
{
    std::istringstream in(line);
    std::string addr_text, name;
    uint32_t addr = 0;
    if (!(in >> addr_text) || !loopback_address(addr_text, &addr))
        return false;
    std::vector<std::string> names;
    while (in >> name) {
        if (name[0] == '#')
            break;
        if (name.size() > NAME_MAX_LEN)
            return false;
        names.push_back(name);
    }
    for (const std::string &n : names)
        board_net_host_set(n, addr);
    return !names.empty();
}

bool parse_int(const std::string &text, int lo, int hi, int *out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi)
        return false;
    *out = int(v);
    return true;
}

// SSID <tab> SIGNAL_DBM <tab> FLAGS <tab> PASSPHRASE (the pass phrase may hold blanks).
bool take_wifi_line(const std::string &line)
{
    std::vector<std::string> f;
    size_t at = 0;
    for (int i = 0; i < 3; i++) {
        size_t tab = line.find('\t', at);
        if (tab == std::string::npos)
            return false;
        f.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
    f.push_back(line.substr(at));
    board_wifi_network_t net;
    net.ssid = f[0];
    net.flags = f[2];
    net.passphrase = f[3];
    if (net.ssid.empty() || net.ssid.size() > SSID_MAX_LEN || net.passphrase.size() > PASSPHRASE_MAX_LEN ||
        net.flags.empty() || !parse_int(f[1], SIGNAL_MIN_DBM, SIGNAL_MAX_DBM, &net.signal_dbm))
        return false;
    board_wifi_network_add(net);
    return true;
}

// "INPUT FORMAT [FILE]"
bool take_camera_line(const std::string &line)
{
    std::istringstream in(line);
    std::string input_text, format_text, file, rest;
    int input = 0, format = 0;
    if (!(in >> input_text >> format_text))
        return false;
    if (in >> file && file[0] == '#')
        file.clear();
    else if (in >> rest && rest[0] != '#')
        return false;
    if (!parse_int(input_text, CAMERA_INPUT_MIN, CAMERA_INPUT_MAX, &input) ||
        !parse_int(format_text, 0, CAMERA_FORMAT_MAX, &format) ||
        (!file.empty() && (file[0] != '/' || file.size() > CAMERA_FILE_MAX_LEN)))
        return false;
    board_camera_plug(input, format);
    board_video_input_file(input, file);
    return true;
}

// "ADDRESS": the board's own, on loopback.
bool take_address_line(const std::string &line)
{
    std::istringstream in(line);
    std::string text, rest;
    uint32_t addr = 0;
    if (!(in >> text) || (in >> rest && rest[0] != '#') || !loopback_address(text, &addr))
        return false;
    board_wifi_lease_set(text);
    return true;
}

int load_file(const char *device_path, bool (*take)(const std::string &))
{
    int taken = 0;
    for (const auto &[n, line] : config_lines(device_path)) {
        if (take(line))
            taken++;
        else
            skipped(device_path, n);
    }
    return taken;
}

}  // namespace

int board_config_load()
{
    return load_file(BOARD_CONFIG_HOSTS, take_hosts_line) + load_file(BOARD_CONFIG_WIFI, take_wifi_line) +
           load_file(BOARD_CONFIG_CAMERAS, take_camera_line) + load_file(BOARD_CONFIG_ADDRESS, take_address_line);
}
