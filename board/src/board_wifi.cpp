// The board's Wi-Fi model: networks within reach, the station interface, the supplicant and
// the DHCP client, driven by the system's tools through the command runner.
#include "board/board_wifi.h"

#include "board/board.h"
#include "board_internal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace {

// Models one wlan0 interface in a single locked state, which the command handlers and the
// board_wifi functions share. The handlers store only inputs: interface up, supplicant started
// with a parsed network block, DHCP client started. Whether the board is associated, and with
// which address, is not stored but worked out at each query by wpa_state and leased_ip, so raising
// the interface or starting DHCP works before or after the supplicant starts. A change that can
// affect the link ends with operstate_sync under the same lock. The tools reach this model once
// board_wifi_register has run.
constexpr const char *WIFI_IFACE = "wlan0";
constexpr const char *WIFI_MAC = "8c:3a:7e:12:34:56";
constexpr const char *WIFI_MAC_PATH = "/sys/class/net/wlan0/address";
constexpr const char *WIFI_OPERSTATE_PATH = "/sys/class/net/wlan0/operstate";
constexpr const char *WIFI_CTRL_DIR = "/var/run/wpa_supplicant";
constexpr int WIFI_QUALITY_MAX = 70;
constexpr int WIFI_QUALITY_FLOOR_DBM = -110;
constexpr const char *WIFI_NO_CTRL =
    "Failed to connect to non-global ctrl_ifname: (null)  error: No such file or directory\n";

struct wifi_state_t {
    std::recursive_mutex lock;
    std::vector<board_wifi_network_t> networks;
    bool iface_up = false;
    bool supplicant = false;
    // Means that the client was started, not that it holds a lease; leased_ip decides that.
    bool dhcp = false;
    std::string config_path;
    // The network block the supplicant was started with.
    std::string want_ssid;
    std::string want_key_mgmt;
    std::string want_psk;
    // True only while the supplicant runs: its start sets this, kill and reset clear it. The want_
    // fields count only while it is true.
    bool config_ok = false;
    std::string lease = BOARD_WIFI_LEASE_DEFAULT;
};

wifi_state_t &ws()
{
    static wifi_state_t s;
    return s;
}

board_cmd_result_t ok(std::string out = {})
{
    return {0, std::move(out)};
}

// Gives the network's own address, or makes one up from a hash of its name, so the same name has
// the same address in every output. For "a" the hash is 5381 * 33 + 97 = 177670 = 0x2b606, and its
// bytes, lowest first, give a0:06:b6:02:00:01.
std::string bssid_of(const board_wifi_network_t &n)
{
    if (!n.bssid.empty())
        return n.bssid;
    unsigned h = 5381;
    for (unsigned char c : n.ssid)
        h = h * 33 + c;
    char buf[32];
    snprintf(buf, sizeof buf, "a0:%02x:%02x:%02x:%02x:01", h & 0xFF, (h >> 8) & 0xFF, (h >> 16) & 0xFF,
             (h >> 24) & 0xFF);
    return buf;
}

bool is_open(const board_wifi_network_t &n)
{
    return n.flags.find("WPA") == std::string::npos && n.flags.find("WEP") == std::string::npos;
}

// The first of several networks with the same name wins. The pointer leads into s.networks, so it
// holds only while the lock is held and the list is unchanged.
const board_wifi_network_t *find_network(wifi_state_t &s, const std::string &ssid)
{
    for (const auto &n : s.networks)
        if (n.ssid == ssid)
            return &n;
    return nullptr;
}

// The supplicant's state, worked out from what it was given and what is within reach.
std::string wpa_state(wifi_state_t &s, const board_wifi_network_t **joined)
{
    *joined = nullptr;
    // The order of the checks decides which state is reported: an interface that is down hides
    // whatever is wrong with the configuration or the network.
    if (!s.iface_up)
        return "INTERFACE_DISABLED";
    if (!s.config_ok)
        return "DISCONNECTED";
    const board_wifi_network_t *n = find_network(s, s.want_ssid);
    if (!n)
        return "SCANNING";
    // An open network asked for with a key counts as not found, so the search goes on. A protected
    // one is found but not joined unless both key_mgmt and the passphrase match.
    if (is_open(*n)) {
        if (s.want_key_mgmt != "NONE")
            return "SCANNING";
    } else if (s.want_key_mgmt != "WPA-PSK" || s.want_psk != n->passphrase) {
        return "4WAY_HANDSHAKE";  // the handshake fails over and over with a wrong key
    }
    *joined = n;
    // Only this state comes with a non-null joined, so callers may use the pointer once they have
    // seen COMPLETED.
    return "COMPLETED";
}

// Empty means no address. The address goes as soon as the association does, and comes back with it
// without a new udhcpc start, because s.dhcp stays set.
std::string leased_ip(wifi_state_t &s)
{
    const board_wifi_network_t *n;
    if (!s.supplicant || !s.dhcp || wpa_state(s, &n) != "COMPLETED")
        return "";
    return s.lease;
}

// The kernel's word for the link: "up" while associated, else "down". Written after every
// change of the model, so a reader of the file sees the link as the supplicant does.
void operstate_sync(wifi_state_t &s)
{
    const board_wifi_network_t *n;
    bool up = s.supplicant && wpa_state(s, &n) == "COMPLETED";
    board_file_set(WIFI_OPERSTATE_PATH, up ? "up\n" : "down\n");
}

// Hex digits (either case) to bytes, two per byte; false for anything else.
bool unhex(const std::string &hex, std::string *out)
{
    if (hex.empty() || hex.size() % 2)
        return false;
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (!isxdigit(static_cast<unsigned char>(hex[i])) || !isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return false;
        // Each pair makes one byte: "4f4b" becomes "OK". A bad digit further on leaves the earlier
        // bytes in out, so callers must not use it after false.
        out->push_back(char(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

// A value as the supplicant reads it: "text up to the last quote", or hex digits (the form for
// a name with bytes outside printable ASCII, or with a quote or backslash).
bool parse_string(const std::string &value, std::string *out)
{
    if (!value.empty() && value[0] == '"') {
        size_t end = value.rfind('"');
        // end is 0 when the opening quote is the only one. Text after the last quote is refused,
        // while quotes further in are kept: "a"b" reads as a"b.
        if (end == 0 || end != value.size() - 1)
            return false;
        *out = value.substr(1, end - 1);
        return true;
    }
    return unhex(value, out);
}

// Reads a configuration file; false when the supplicant would refuse it.
bool config_load(wifi_state_t &s, const std::string &path)
{
    std::string text;
    if (!board_read_file(path, text))
        return false;
    std::istringstream in(text);
    std::string line;
    bool in_block = false, any_block = false;
    // Everything is gathered in locals and copied to s only at the end, so a refused file changes
    // nothing. They are not reset between blocks: with several blocks, a later value replaces the
    // earlier one. Without a key_mgmt line the block asks for WPA-PSK.
    std::string ssid, key_mgmt = "WPA-PSK", psk;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#')
            continue;
        // Only leading blanks go. A space after "network={" makes the line an unknown setting
        // outside a block, and the file is refused.
        line = line.substr(b);
        if (line == "network={") {
            if (in_block)
                return false;
            in_block = any_block = true;
            continue;
        }
        if (line == "}") {
            if (!in_block)
                return false;
            in_block = false;
            continue;
        }
        // Splits at the first equals sign, so a quoted name or key may hold more of them.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            return false;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (!in_block) {
            if (key != "ctrl_interface" && key != "update_config")
                return false;
            continue;
        }
        if (key == "ssid") {
            if (!parse_string(value, &ssid) || ssid.empty() || ssid.size() > 32)
                return false;
        } else if (key == "psk") {
            // The limits count decoded bytes: in hex form the shortest key takes 16 digits.
            if (!parse_string(value, &psk) || psk.size() < 8 || psk.size() > 63)
                return false;
        } else if (key == "key_mgmt") {
            if (value != "WPA-PSK" && value != "NONE")
                return false;
            key_mgmt = value;
        } else if (key != "scan_ssid") {
            return false;  // this board's supplicant knows no more keys
        }
    }
    if (in_block || !any_block)
        return false;
    s.want_ssid = ssid;
    s.want_key_mgmt = key_mgmt;
    s.want_psk = psk;
    return true;
}

// Accepts both "-i wlan0" and "-iwlan0", and the first match wins. The scan skips argv[0], the
// program's name; a flag that is the last word has no value and gives false.
bool arg_value(const std::vector<std::string> &argv, const std::string &flag, std::string *out)
{
    for (size_t i = 1; i < argv.size(); i++) {
        if (argv[i] == flag && i + 1 < argv.size()) {
            *out = argv[i + 1];
            return true;
        }
        if (argv[i].size() > flag.size() && argv[i].compare(0, flag.size(), flag) == 0) {
            *out = argv[i].substr(flag.size());
            return true;
        }
    }
    return false;
}

// Each refusal returns 255 before anything in the model changes. An interface that is down is no
// reason to refuse: the supplicant starts, and the link comes up when the interface does.
board_cmd_result_t cmd_wpa_supplicant(const std::vector<std::string> &argv)
{
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    std::string iface, conf;
    if (!arg_value(argv, "-i", &iface) || iface != WIFI_IFACE || !arg_value(argv, "-c", &conf))
        return {255, ""};
    if (s.supplicant)
        return {255, "ctrl_iface exists and seems to be in use - cannot override it\n"};
    if (!board_exists(conf))
        return {255, "Failed to open config file '" + conf + "', error: No such file or directory\n"};
    if (!config_load(s, conf))
        return {255, "Failed to read or parse configuration '" + conf + "'.\n"};
    s.config_ok = true;
    s.config_path = conf;
    s.supplicant = true;
    board_mkdirs(WIFI_CTRL_DIR);
    operstate_sync(s);
    return ok("Successfully initialized wpa_supplicant\n");
}

// An SSID as the client prints it: printable ASCII as it is, quote and backslash escaped, every
// other byte as "\xNN" (a line end or tab never reaches the output as such).
std::string ssid_txt(const std::string &ssid)
{
    std::string out;
    // Unsigned, so that a byte such as 0xc3 prints as \xc3; a negative char would widen to
    // ffffffc3 and be cut by the small buffer.
    for (unsigned char c : ssid) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x1b: out += "\\e"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c >= 0x20 && c <= 0x7e) {
                out += char(c);
            } else {
                char b[5];
                snprintf(b, sizeof b, "\\x%02x", c);
                out += b;
            }
        }
    }
    return out;
}

std::string scan_results(wifi_state_t &s)
{
    std::string out = "Selected interface 'wlan0'\nbssid / frequency / signal level / flags / ssid\n";
    for (const auto &n : s.networks) {
        // Tabs part the columns and a line end closes the row; ssid_txt escapes both inside a
        // name, so a reader can split the text on them.
        out += bssid_of(n) + "\t" + std::to_string(n.freq_mhz) + "\t" + std::to_string(n.signal_dbm) + "\t" +
               n.flags + "\t" + ssid_txt(n.ssid) + "\n";
    }
    return out;
}

std::string status_text(wifi_state_t &s)
{
    const board_wifi_network_t *n;
    std::string state = wpa_state(s, &n);
    std::string out;
    // n is set only when associated, so the lines about the network are left out in all other
    // states.
    if (n) {
        out += "bssid=" + bssid_of(*n) + "\nfreq=" + std::to_string(n->freq_mhz) + "\nssid=" + ssid_txt(n->ssid) +
               "\nid=0\nmode=station\n";
        if (is_open(*n))
            out += "pairwise_cipher=NONE\ngroup_cipher=NONE\nkey_mgmt=NONE\n";
        else
            out += "pairwise_cipher=CCMP\ngroup_cipher=CCMP\nkey_mgmt=WPA2-PSK\n";
    }
    out += "wpa_state=" + state + "\n";
    std::string ip = leased_ip(s);
    if (!ip.empty())
        out += "ip_address=" + ip + "\n";
    out += std::string("address=") + WIFI_MAC + "\n";
    return out;
}

board_cmd_result_t cmd_wpa_cli(const std::vector<std::string> &argv)
{
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    std::string iface = WIFI_IFACE;
    std::vector<std::string> words;
    // Takes "-i" and its value out wherever they stand; the first word left is the command.
    for (size_t i = 1; i < argv.size(); i++) {
        if (argv[i] == "-i" && i + 1 < argv.size())
            iface = argv[++i];
        else
            words.push_back(argv[i]);
    }
    if (!s.supplicant || iface != WIFI_IFACE)
        return {255, WIFI_NO_CTRL};
    std::string cmd = words.empty() ? "" : words[0];
    // A scan changes nothing in the model, since scan_results lists the current networks anyway.
    // The refusal also exits with 0, so a caller has to read the text to notice it.
    if (cmd == "scan")
        return s.iface_up ? ok("Selected interface 'wlan0'\nOK\n") : ok("Selected interface 'wlan0'\nFAIL-BUSY\n");
    if (cmd == "scan_result" || cmd == "scan_results")
        return ok(scan_results(s));
    if (cmd == "status")
        return ok(status_text(s));
    return ok("Selected interface 'wlan0'\nUNKNOWN COMMAND\n");
}

// Succeeds with or without an association; the address shows up once leased_ip finds the link
// complete. The link state does not depend on DHCP, so no operstate_sync is needed.
board_cmd_result_t cmd_udhcpc(const std::vector<std::string> &argv)
{
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    std::string iface;
    if (!arg_value(argv, "-i", &iface) || iface != WIFI_IFACE)
        return {1, "udhcpc: ioctl 0x8933 failed: No such device\n"};
    s.dhcp = true;  // with -b it keeps trying in the background until a lease comes
    return ok("udhcpc: started, v1.31.1\n");
}

std::string ifconfig_text(wifi_state_t &s)
{
    const board_wifi_network_t *n;
    bool running = wpa_state(s, &n) == "COMPLETED";
    // The number agrees with the names beside it: UP adds 1 to 4098, and RUNNING adds 64 to 4099,
    // giving 4163.
    std::string out = std::string("wlan0: flags=") + (s.iface_up ? (running ? "4163<UP,BROADCAST,RUNNING,MULTICAST>"
                                                                            : "4099<UP,BROADCAST,MULTICAST>")
                                                                 : "4098<BROADCAST,MULTICAST>") +
                      "  mtu 1500\n";
    std::string ip = leased_ip(s);
    if (!ip.empty())
        out += "        inet " + ip + "  netmask 255.255.255.0  broadcast 192.168.1.255\n";
    out += std::string("        ether ") + WIFI_MAC + "  txqueuelen 1000  (Ethernet)\n";
    return out;
}

// With the interface alone it prints the state; with "up" or "down" it changes it. Taking the
// interface down leaves the supplicant and the DHCP client running, so "up" alone restores link
// and address.
board_cmd_result_t cmd_ifconfig(const std::vector<std::string> &argv)
{
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (argv.size() < 2 || argv[1] != WIFI_IFACE)
        return {1, ""};
    if (argv.size() == 2)
        return ok(ifconfig_text(s));
    if (argv[2] == "up")
        s.iface_up = true;
    else if (argv[2] == "down")
        s.iface_up = false;
    else
        return {1, ""};
    operstate_sync(s);
    return ok();
}

board_cmd_result_t cmd_iwconfig(const std::vector<std::string> &argv)
{
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (argv.size() < 2 || argv[1] != WIFI_IFACE)
        return {1, ""};
    const board_wifi_network_t *n;
    // Past this check n is non-null, as the output below needs.
    if (!s.supplicant || wpa_state(s, &n) != "COMPLETED")
        return ok("wlan0     IEEE 802.11  ESSID:off/any\n          Mode:Managed  Access Point: Not-Associated\n");
    // Counts dB above the floor and clamps to 0..70: -60 dBm gives 50, -30 dBm gives 80 and is cut
    // to 70, -115 dBm gives -5 and is raised to 0.
    int q = n->signal_dbm - WIFI_QUALITY_FLOOR_DBM;
    q = q < 0 ? 0 : q > WIFI_QUALITY_MAX ? WIFI_QUALITY_MAX : q;
    char buf[256];
    snprintf(buf, sizeof buf,
             "wlan0     IEEE 802.11  ESSID:\"%s\"\n          Mode:Managed  Frequency:2.437 GHz  Access Point: %s\n"
             "          Link Quality=%d/%d  Signal level=%d dBm\n",
             n->ssid.c_str(), bssid_of(*n).c_str(), q, WIFI_QUALITY_MAX, n->signal_dbm);
    return ok(buf);
}

// Returns whether a supplicant was running. Clearing config_ok makes wpa_state report no
// association, although the path and the want_ values stay until the next start or reset.
bool kill_supplicant()
{
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    bool was = s.supplicant;
    s.supplicant = false;
    s.config_ok = false;
    operstate_sync(s);
    return was;
}

bool kill_udhcpc()
{
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    bool was = s.dhcp;
    s.dhcp = false;
    return was;
}

}  // namespace

void board_wifi_register()
{
    board_cmd_register("wpa_supplicant", cmd_wpa_supplicant);
    board_cmd_register("wpa_cli", cmd_wpa_cli);
    board_cmd_register("udhcpc", cmd_udhcpc);
    board_cmd_register("ifconfig", cmd_ifconfig);
    board_cmd_register("iwconfig", cmd_iwconfig);
    board_process_register("wpa_supplicant", kill_supplicant);
    board_process_register("udhcpc", kill_udhcpc);
}

void board_wifi_reset()
{
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.networks.clear();
    // The lock is held from here to the last write, so no handler sees a half-cleared model.
    s.iface_up = s.supplicant = s.dhcp = s.config_ok = false;
    s.config_path.clear();
    s.want_ssid.clear();
    s.want_key_mgmt.clear();
    s.want_psk.clear();
    s.lease = BOARD_WIFI_LEASE_DEFAULT;
    board_write_file(WIFI_MAC_PATH, std::string(WIFI_MAC) + "\n");
    // Comes after the clearing, so the file says "down".
    operstate_sync(s);
}

// An empty address restores the default. The new one shows at the next query, even on a link that
// is already up.
void board_wifi_lease_set(const std::string &ip)
{
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.lease = ip.empty() ? BOARD_WIFI_LEASE_DEFAULT : ip;
}

// Replaces the whole list, so it can make or break the association at once, without any command
// being run.
void board_wifi_networks_set(const std::vector<board_wifi_network_t> &networks)
{
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.networks = networks;
    operstate_sync(s);
}

void board_wifi_network_add(const board_wifi_network_t &network)
{
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.networks.push_back(network);
    operstate_sync(s);
}

// On false, out is left untouched.
bool board_netif_get(const std::string &name, board_netif_t *out)
{
    if (name != WIFI_IFACE || !out)
        return false;
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    const board_wifi_network_t *n;
    out->up = s.iface_up;
    out->running = s.supplicant && wpa_state(s, &n) == "COMPLETED";
    out->ip = leased_ip(s);
    out->mac = WIFI_MAC;
    return true;
}

board_wifi_supplicant_t board_wifi_supplicant()
{
    auto &s = ws();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    board_wifi_supplicant_t r;
    // Must start as null: without a supplicant wpa_state is not called, and the name below is then
    // empty.
    const board_wifi_network_t *n = nullptr;
    r.running = s.supplicant;
    r.dhcp_running = s.dhcp;
    r.config = s.config_path;
    // Has to run before the name is read, because this call sets n.
    r.wpa_state = s.supplicant ? wpa_state(s, &n) : "";
    r.ssid = n ? n->ssid : "";
    return r;
}
