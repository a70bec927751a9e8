// Wi-Fi station control: the tools run through the board's command runner, never a shell.
#include "file_writer.h"
#include "wifi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"

namespace {

constexpr size_t LINE_MAX = 1023;
constexpr int STATUS_NOT_FOUND = 127;  // the runner had no such tool: as a pipe that failed
constexpr mode_t CONF_MODE = 0600;     // holds the pass phrase: owner only

constexpr const char *CONF_HEAD = "ctrl_interface=/var/run/wpa_supplicant\nupdate_config=1\nnetwork={\n";

struct wifi_state_t {
    wifi_scan_entry_t table[WIFI_SCAN_MAX];
    int count;
};

wifi_state_t &st()
{
    static wifi_state_t s{};
    return s;
}

// Copies at most size - 1 characters and terminates.
void copy_cut(char *dst, size_t size, const std::string &src)
{
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// A line of a tool's output as read: its text (cut to LINE_MAX) and whether a line end closed it.
struct line_t {
    std::string text;
    bool ended;
};

std::vector<line_t> lines_read(const std::string &text)
{
    std::vector<line_t> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl;
        lines.push_back({text.substr(pos, std::min(end - pos, LINE_MAX)), nl != std::string::npos});
        pos = end + 1;
    }
    return lines;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    for (auto &l : lines_read(text))
        lines.push_back(std::move(l.text));
    return lines;
}

bool printable_ascii(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

bool has_control(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// The SSID as the supplicant reads it: quoted when that is unambiguous, else as hex digits,
// so no SSID can end the line or the value early.
std::string ssid_value(const std::string &ssid)
{
    if (printable_ascii(ssid) && ssid.find('"') == std::string::npos && ssid.find('\\') == std::string::npos)
        return "\"" + ssid + "\"";
    std::string hex;
    char b[3];
    for (unsigned char c : ssid) {
        snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    return hex;
}

int hex_digit(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (!isxdigit(u))
        return -1;
    return isdigit(u) ? u - '0' : (u | 0x20) - 'a' + 10;
}

// The bytes the client prints as a backslash and a letter; any other byte outside printable
// ASCII it prints as "\xNN".
struct ssid_escape_t {
    char byte, letter;
};
constexpr ssid_escape_t SSID_ESCAPES[] = {{'"', '"'}, {'\\', '\\'}, {'\033', 'e'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};

// The client's escapes undone. A NUL byte cannot be a C text.
bool ssid_unescape(const char *printed, std::string *out)
{
    out->clear();
    for (const char *p = printed; *p; p++) {
        if (*p != '\\') {
            out->push_back(*p);
            continue;
        }
        p++;
        if (*p == 'x') {
            int hi = hex_digit(p[1]);
            int lo = hi < 0 ? -1 : hex_digit(p[2]);
            if (lo < 0)
                return false;
            out->push_back(char(hi * 16 + lo));
            p += 2;
            continue;
        }
        const ssid_escape_t *e = std::find_if(std::begin(SSID_ESCAPES), std::end(SSID_ESCAPES),
                                              [p](const ssid_escape_t &x) { return x.letter == *p; });
        if (e == std::end(SSID_ESCAPES))
            return false;  // an unknown escape, or a backslash at the end
        out->push_back(e->byte);
    }
    return out->find('\0') == std::string::npos;
}

// As the client prints an SSID.
std::string ssid_escape(const std::string &ssid)
{
    std::string out;
    char b[5];
    for (char c : ssid) {
        const ssid_escape_t *e = std::find_if(std::begin(SSID_ESCAPES), std::end(SSID_ESCAPES),
                                              [c](const ssid_escape_t &x) { return x.byte == c; });
        if (e != std::end(SSID_ESCAPES)) {
            out += '\\';
            out += e->letter;
        } else if (c >= 0x20 && c <= 0x7E) {
            out += c;
        } else {
            snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(c));
            out += b;
        }
    }
    return out;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF) without control
// characters: a text a label can draw as it stands.
bool utf8_text(const std::string &s)
{
    static constexpr uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; k++) {
            unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (d & 0x3F);
        }
        if (cp < LEAST[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return false;
        i += n;
    }
    return true;
}

// Copies a UTF-8 text cut to size - 1 bytes at a character's start.
void copy_cut_utf8(char *dst, size_t size, const std::string &src)
{
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    while (n > 0 && n < src.size() && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
        n--;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

bool conf_file_write(const char *path, const std::string &text)
{
    int fd = board_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, CONF_MODE);
    if (fd < 0)
        return false;
    fchmod(fd, CONF_MODE);  // an older file may have been readable by all
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    ok = close(fd) == 0 && ok;
    return ok;
}

int connect_with(const char *conf)
{
    if (!board_exists(conf)) {
        printf("wpa_supplicant.conf not find ");
        return 0;
    }
    board_cmd_line("killall wpa_supplicant");
    board_cmd_line("killall udhcpc");
    board_cmd_run({"wpa_supplicant", "-Dnl80211", "-i", "wlan0", "-c", conf, "-B"});
    board_cmd_line("udhcpc -b -i wlan0 &");
    return 1;
}

// "key=value" lines: the value of the first line with the key, without its line end.
bool value_of(const std::vector<std::string> &lines, const char *key, std::string *out)
{
    size_t n = strlen(key);
    for (const auto &l : lines) {
        if (l.compare(0, n, key) == 0) {
            *out = l.substr(n);
            return true;
        }
    }
    return false;
}

// A pass phrase the supplicant takes: 8 to 63 printable ASCII characters.
constexpr bool pass_phrase_valid(const char *p)
{
    size_t n = 0;
    for (; p[n] != '\0'; n++)
        if (p[n] < 0x20 || p[n] > 0x7E)
            return false;
    return n >= size_t(WIFI_PSK_MIN) && n <= size_t(WIFI_PSK_MAX);
}

// The default network is written as it is: a pass phrase it could not join with is a build
// setting to mend before the build, not a file to refuse at a factory reset.
static_assert(pass_phrase_valid(MONITOR_WIFI_DEFAULT_PSK),
              "MONITOR_WIFI_DEFAULT_PSK must be 8 to 63 printable ASCII characters");

}  // namespace

const char *wifi_default_ssid(void)
{
    return MONITOR_WIFI_DEFAULT_SSID;
}

const char *wifi_default_pass_phrase(void)
{
    return MONITOR_WIFI_DEFAULT_PSK;
}

int wifi_scan_request(void)
{
    board_cmd_result_t r = board_cmd_run({"wpa_cli", "scan"});
    if (r.status == STATUS_NOT_FOUND) {
        printf("popen fail wpa_cli scan failed ");
        return -1;
    }
    for (const auto &l : lines_of(r.out))
        if (l.compare(0, 2, "OK") == 0)
            return 1;
    return 0;
}

int wifi_scan_start(void)
{
    for (int attempt = 0; attempt < WIFI_SCAN_ATTEMPTS; attempt++) {
        int r = wifi_scan_request();
        if (r != 0)
            return r > 0 ? 1 : 0;
        board_sleep_ms(WIFI_SCAN_RETRY_PAUSE_MS);
    }
    return 0;
}

int wifi_scan_result_read(void)
{
    board_cmd_result_t r = board_cmd_run({"wpa_cli", "scan_result"});
    if (r.status == STATUS_NOT_FOUND) {
        printf("popen wpa_cli scan_result \n\r");
        return 0;
    }
    auto &s = st();
    memset(s.table, 0, sizeof s.table);
    s.count = 0;
    std::vector<line_t> lines = lines_read(r.out);
    for (size_t i = 2; i < lines.size() && s.count < WIFI_SCAN_MAX; i++) {
        const std::string &l = lines[i].text;
        // The line as read, its own line end included.
        printf("% 2d\t%s%s\n", s.count, l.c_str(), lines[i].ended ? "\n" : "");
        std::vector<std::string> f;
        size_t pos = 0, tab;
        while ((tab = l.find('\t', pos)) != std::string::npos) {
            f.push_back(l.substr(pos, tab - pos));
            pos = tab + 1;
        }
        wifi_scan_entry_t &e = s.table[s.count];
        e.signal = f.size() > 2 ? int32_t(strtol(f[2].c_str(), nullptr, 10)) : 0;
        copy_cut(e.flags, sizeof e.flags, f.size() > 3 ? f[3] : "");
        // Everything after the last tab: SSIDs with blanks stay whole.
        copy_cut(e.ssid, sizeof e.ssid, l.rfind('\t') == std::string::npos ? "" : l.substr(l.rfind('\t') + 1));
        e.open = strcmp(e.flags, "[ESS]") == 0;
        s.count++;
    }
    return 1;
}

int wifi_scan(void)
{
    if (!wifi_scan_start()) {
        printf("scanf wifi failed ");
        return 0;
    }
    wifi_scan_result_read();
    return 1;
}

int wifi_scan_list_get(wifi_scan_entry_t *table, int *count)
{
    auto &s = st();
    if (s.count == 0)
        return 0;
    if (table)
        memcpy(table, s.table, sizeof s.table);
    if (count)
        *count = s.count;
    return 1;
}

int wifi_down(void)
{
    board_cmd_line("ifconfig wlan0 down");
    return 1;
}

int wifi_up(void)
{
    board_cmd_line("ifconfig wlan0 up");
    board_cmd_line("killall udhcpc");
    board_cmd_line("udhcpc -b -i wlan0 &");
    return 1;
}

int wifi_connect_new(void)
{
    return connect_with(WIFI_CONF_TMP);
}

int wifi_connect_saved(void)
{
    return connect_with(WIFI_CONF_SAVED);
}

int wifi_status_get(char *ssid, uint8_t *open, char *ip, uint8_t *completed, char *key_mgmt, size_t ssid_size)
{
    board_cmd_result_t r = board_cmd_run({"wpa_cli", "-i", "wlan0", "status"});
    if (r.status == STATUS_NOT_FOUND) {
        printf("popen wpa_cli -i wlan0 status failed ");
        return 0;
    }
    std::vector<std::string> lines = lines_of(r.out);
    if (completed) {
        *completed = 0;
        for (const auto &l : lines)
            if (l == "wpa_state=COMPLETED")
                *completed = 1;
    }
    std::string v;
    if (open)
        *open = 0;
    if (value_of(lines, "key_mgmt=", &v)) {
        if (open && v.compare(0, 4, "NONE") == 0)
            *open = 1;
        if (key_mgmt) {
            copy_cut(key_mgmt, WIFI_VALUE_BUF, v);
            printf("key_mgmt:%s\n", key_mgmt);
        }
    }
    if (ssid && ssid_size > 0 && value_of(lines, "ssid=", &v))
        copy_cut(ssid, ssid_size, v);
    if (ip && value_of(lines, "ip_address=", &v))
        copy_cut(ip, WIFI_VALUE_BUF, v);
    return 1;
}

int wifi_conf_write(const char *ssid, const char *pass_phrase)
{
    if (!ssid)
        return 0;
    std::string id = ssid;
    std::string text = CONF_HEAD;
    if (pass_phrase) {
        // Inside quotes the supplicant reads up to the line's last quote, so quotes in a pass
        // phrase are safe; a line end would end the value and start a line of its own.
        std::string psk = pass_phrase;
        if (has_control(psk))
            return 0;
        text += "\t\tscan_ssid=1\n\t\tkey_mgmt=WPA-PSK\n\t\tssid=" + ssid_value(id) + "\n\t\tpsk=\"" + psk + "\"\n}\n";
    } else {
        text += "\t\tscan_ssid=1\n\t\tkey_mgmt=NONE\n\t\tssid=" + ssid_value(id) + "\n\t\tscan_ssid=1\n}\n";
    }
    if (!conf_file_write(WIFI_CONF_TMP, text)) {
        printf("open /tmp/wpa_supplicant.conf faild");
        return 0;
    }
    return 1;
}

int wifi_conf_commit(void)
{
    if (!board_exists(WIFI_CONF_TMP)) {
        printf("wpa_supplicant.conf not find ");
        return 0;
    }
    board_cmd_line("cp /tmp/wpa_supplicant.conf /etc/config/");
    board_cmd_line("rm -f /tmp/wpa_supplicant.conf");
    // The screens call it: the flush is the durable writer's wait, never the GUI thread's.
    file_writer_flush({"sync"});
    return 1;
}

int wifi_conf_default_write(void)
{
    std::string psk = wifi_default_pass_phrase();
    std::string text = std::string(CONF_HEAD) + "\t\tssid=" + ssid_value(wifi_default_ssid()) + "\n\t\tpsk=\"" + psk +
                       "\"\n}\n";
    if (!conf_file_write(WIFI_CONF_SAVED, text))
        return 0;
    file_writer_flush({"sync"});
    return 1;
}

int wifi_mac_get(char *buffer)
{
    if (!buffer)
        return 0;
    board_cmd_result_t r = board_cmd_run({"cat", "/sys/class/net/wlan0/address"});
    if (r.status == STATUS_NOT_FOUND) {
        printf("popen /sys/class/net/wlan0/address failed \n\r");
        return 0;
    }
    size_t nl = r.out.find('\n');
    copy_cut(buffer, WIFI_VALUE_BUF, nl == std::string::npos ? r.out : r.out.substr(0, nl + 1));
    return 1;
}

int wifi_ssid_decode(const char *printed, char *out, size_t size)
{
    std::string bytes;
    if (!printed || !out || size == 0 || !ssid_unescape(printed, &bytes) || bytes.size() > size - 1)
        return 0;
    copy_cut(out, size, bytes);
    return 1;
}

void wifi_ssid_encode(const char *ssid, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    copy_cut(out, size, ssid_escape(ssid ? ssid : ""));
}

void wifi_ssid_show(const char *ssid, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    std::string bytes = ssid ? ssid : "";
    if (utf8_text(bytes))
        copy_cut_utf8(out, size, bytes);
    else
        copy_cut(out, size, ssid_escape(bytes));
}

void wifi_ssid_show_printed(const char *printed, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    std::string bytes;
    if (printed && ssid_unescape(printed, &bytes))
        wifi_ssid_show(bytes.c_str(), out, size);
    else
        copy_cut(out, size, printed ? printed : "");
}
