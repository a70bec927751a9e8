// Cloud credentials provisioning: look-up, registration from the SD card's sheet, counter file.
#include "vamo_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "media_store.h"
#include "xls_sheet.h"

namespace fs = std::filesystem;

namespace {

constexpr int NAME_MAX_LEN = 128;
constexpr size_t CONF_READ_MAX = 1024;
constexpr int MONITOR_TEXT_BUF = 64; // the monitor's buffers (vamo_api.h)
constexpr int YEAR_MIN = 2022, YEAR_MAX = 2098;
constexpr int ROW_MAX = 99999; // five digits in the credential file's name

// One instance serves the whole module. While registered is 0, name is empty or holds the sheet
// waiting on the card; once registered is 1 it holds the credential file's name. Code that uses
// name must therefore look at registered or parse the ending first.
struct key_state_t {
    uint8_t registered = 0;
    char name[NAME_MAX_LEN] = {}; // pending sheet, then the credential file
    std::atomic<int> register_index{0};
    vamo_key_toast_fn toast = nullptr;
    char line[VAMO_KEY_VALUE_MAX + 1] = {};  // IsFileDataExists
    char value[VAMO_KEY_VALUE_MAX + 1] = {}; // FileDataGet
};

// A function-local static is built on first use, so the state is ready even for a call made during
// static initialisation.
key_state_t &st()
{
    static key_state_t s;
    return s;
}

void toast(const char *text)
{
    printf("toast: %s\n", text);
    if (st().toast)
        st().toast(text, 2, 0, 0);
}

struct name_date_t {
    int year, month, day, row;
};

// Stops at the first character that is not a digit, the terminator included, but out then keeps
// the digits read so far. Callers pass at most five digits, so the int cannot overflow.
bool digits(const char *s, int n, int &out)
{
    out = 0;
    for (int i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

bool date_valid(const name_date_t &d)
{
    return d.year >= YEAR_MIN && d.year <= YEAR_MAX && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= 31;
}

// "YYYY-MM-DD" followed by `tail` ("-NNNNN.conf" parses the row too). Only exact digits and
// dashes pass, so a name from the card never carries a path separator or a dot-dot.
bool parse_dated(const std::string &name, const char *tail, name_date_t &d)
{
    size_t tail_len = strlen(tail);
    bool with_row = strcmp(tail, ".conf") == 0;
    // For ".xls" the length is 10 + 4 = 14, for ".conf" 10 + 6 + 5 = 21. Testing it first keeps
    // the fixed offsets below inside the name.
    size_t want = 10 + (with_row ? 6 : 0) + tail_len;
    if (name.size() != want)
        return false;
    const char *s = name.c_str();
    if (!digits(s, 4, d.year) || s[4] != '-' || !digits(s + 5, 2, d.month) || s[7] != '-' ||
        !digits(s + 8, 2, d.day))
        return false;
    d.row = 0;
    if (with_row && (s[10] != '-' || !digits(s + 11, 5, d.row)))
        return false;
    // d may be partly filled when this or an earlier test fails, so callers use it only after a
    // true result.
    return strcmp(s + want - tail_len, tail) == 0 && date_valid(d);
}

// Regular files only (no links) directly in a device directory.
std::vector<std::string> regular_files(const char *device_dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    // Errors go to ec instead of being thrown, so a missing or unreadable directory gives an empty
    // list. The order of the names is unspecified.
    fs::directory_iterator it(board_path(device_dir), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (fs::is_regular_file(it->symlink_status(ec)))
            out.push_back(it->path().filename().string());
    }
    return out;
}

// Appends to lines. Only the newline is removed, so a file with CRLF endings leaves a carriage
// return on each line.
bool read_lines(const char *path, std::vector<std::string> &lines)
{
    std::string text;
    if (!board_read_file(path, text))
        return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return true;
}

bool word_ok(const std::string &w)
{
    if (w.empty() || w.size() > (size_t)VAMO_KEY_TEXT_MAX)
        return false;
    for (char c : w)
        if ((unsigned char)c <= ' ' || c == 0x7f)
            return false; // the file separates the two words by one blank
    return true;
}

bool header_ok(const xls_sheet_t *sheet)
{
    bool ok = xls_sheet_cols(sheet) >= 1;
    std::string cell;
    const char *want[2][2] = {{"uuid", "UUID"}, {"key", "KEY"}};
    for (int col = 0; ok && col < 2; col++) {
        // Cleared for each column, so no text from the previous cell can be compared again.
        cell.clear();
        xls_sheet_cell_text(sheet, 0, col, cell);
        if (cell != want[col][0] && cell != want[col][1]) {
            toast(cell.substr(0, NAME_MAX_LEN - 1).c_str());
            ok = false;
        }
    }
    if (!ok)
        printf("xls head invalid\n");
    return ok;
}

// Writes the new credential file, owner-only: it holds the device's secret key.
bool write_conf(const std::string &conf, const std::string &uuid, const std::string &key)
{
    if (!board_exists(VAMO_KEY_DIR) && board_mkdirs(VAMO_KEY_DIR) != 0)
        return false;
    std::string path = std::string(VAMO_KEY_DIR) + conf;
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so the key
    // is not written through one.
    int fd = board_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string text = uuid + " " + key;
    // The mode given to open applies only to a file it creates, so fchmod also tightens one that
    // already existed.
    bool ok = fchmod(fd, 0600) == 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
    // close comes first in the expression so that it runs even after a failed write, and its own
    // error counts as a failure too.
    ok = (close(fd) == 0) && ok;
    if (!ok)
        board_cmd_run({"rm", "-f", path});
    return ok;
}

int register_row(xls_sheet_t *sheet, int row)
{
    key_state_t &s = st();
    // Row 0 is the header, so a sheet of 11 rows offers rows 1 to 10.
    if (row < 1 || row > xls_sheet_rows(sheet) - 1 || row > ROW_MAX) {
        toast("The number entered is greater than the maximum value");
        return 0;
    }
    if (!header_ok(sheet))
        return 0;
    std::string uuid, key;
    name_date_t d{};
    bool ok = xls_sheet_cell_text(sheet, row, 0, uuid) && xls_sheet_cell_text(sheet, row, 1, key) &&
              word_ok(uuid) && word_ok(key) && parse_dated(s.name, ".xls", d);
    char conf[NAME_MAX_LEN];
    if (ok) {
        // Sheet 2024-03-15.xls with row 7 becomes 2024-03-15-00007.conf, the form parse_dated
        // accepts when the storage check looks for it.
        snprintf(conf, sizeof conf, "%04d-%02d-%02d-%05d.conf", d.year, d.month, d.day, row);
        ok = write_conf(conf, uuid, key);
    }
    if (!ok) {
        toast("xls save failed");
        return 0;
    }
    // The name changes only after the file is written. After a failure it still names the sheet,
    // so another row can be tried.
    snprintf(s.name, sizeof s.name, "%s", conf);
    s.registered = 1;
    return 1;
}

} // namespace

void vamo_key_toast_set(vamo_key_toast_fn fn)
{
    st().toast = fn;
}

void vamo_key_state_reset(void)
{
    key_state_t &s = st();
    s.registered = 0;
    s.name[0] = '\0';
    s.register_index = 0;
}

int vamo_api_register_index_get(void)
{
    return st().register_index;
}

void vamo_api_register_index_set(int index)
{
    st().register_index = index;
}

int vamo_key_auto_burn_file_check(void)
{
    return board_exists(VAMO_KEY_BURN_CONFIG) ? 1 : 0;
}

// Returns 1 when the file could be read, whether or not anything was erased. The setting is left
// in the file, so each later check that reads it erases again.
int check_vamo_clean_config(void)
{
    std::vector<std::string> lines;
    if (!read_lines(VAMO_KEY_BURN_CONFIG, lines))
        return 0;
    for (const std::string &line : lines) {
        if (line.find("clean_uuid=1") != std::string::npos) {
            board_cmd_run({"rm", "-rf", VAMO_KEY_DIR});
            board_cmd_run({"sync"});
            break;
        }
    }
    return 1;
}

// Returns 0 only when exactly one dated sheet waits to be registered. 1 means either that
// credentials exist or that there is no single sheet to use; registered tells the two apart.
int vamo_key_storage_check(void)
{
    key_state_t &s = st();
    // Has to come before the search, or credentials about to be erased would still be found and
    // reported as registered.
    check_vamo_clean_config();
    s.registered = 0;
    s.name[0] = '\0';
    name_date_t d{};
    for (const std::string &f : regular_files(VAMO_KEY_DIR)) {
        if (f.find(".conf") != std::string::npos && parse_dated(f, ".conf", d)) {
            snprintf(s.name, sizeof s.name, "%s", f.c_str());
            s.registered = 1;
            return 1;
        }
    }
    mount_sdcard_func();
    if (!board_exists(VAMO_KEY_SD_DIR))
        return 1;
    int count = 0;
    name_date_t found{};
    for (const std::string &f : regular_files(VAMO_KEY_SD_DIR)) {
        if (f.find(".xls") != std::string::npos && parse_dated(f, ".xls", d)) {
            // Copied because parse_dated also writes to d for later names that it rejects.
            found = d;
            count++;
        }
    }
    // With two or more sheets none is chosen; name stays empty and a registration attempt ends at
    // "unable to open file".
    if (count != 1)
        return 1;
    snprintf(s.name, sizeof s.name, "%04d-%02d-%02d.xls", found.year, found.month, found.day);
    printf("find vamo xls %s/%s\n", VAMO_KEY_SD_DIR, s.name);
    return 0;
}

// Relies on vamo_key_storage_check having put the sheet's name in the state. Returns 1 only for a
// new registration, and 0 when the unit already has one.
int vamo_key_and_key_xls_register(int row)
{
    key_state_t &s = st();
    if (s.registered)
        return 0;
    name_date_t d{};
    xls_sheet_t *sheet = nullptr;
    if (parse_dated(s.name, ".xls", d)) {
        std::string path = std::string(VAMO_KEY_SD_DIR) + "/" + s.name;
        sheet = xls_sheet_open(path.c_str(), 0);
    }
    if (!sheet) {
        toast("unable to open file");
        return 0;
    }
    int r = register_row(sheet, row);
    xls_sheet_close(sheet);
    return r;
}

int vamo_key_auto_burn(void)
{
    if (!vamo_key_auto_burn_file_check())
        return 0;
    const char *text = FileDataGet("vamo_index", VAMO_KEY_BURN_CONFIG);
    if (!text)
        return 0;
    int row = 0;
    int n = (int)strlen(text);
    // The length is tested first to keep digits within five. The reset is needed because a text
    // such as "12x" leaves 12 in row.
    if (n > 5 || !digits(text, n, row))
        row = 0; // not a row number: refused as row 0
    st().register_index = row;
    if (!vamo_key_and_key_xls_register(row)) {
        printf("auto register fail\n");
        return 0;
    }
    // The counter moves on only after success: row 12 stores vamo_index=13, so the next run with
    // this file takes the next row, while a failed one repeats the same row.
    vamo_key_config_value_set("vamo_index", std::to_string(row + 1).c_str(), VAMO_KEY_BURN_CONFIG);
    board_cmd_run({"sync"});
    return 1;
}

// Both buffers must hold MONITOR_TEXT_BUF bytes. They are left untouched unless both words pass
// the check.
int vamo_uuid_and_key_read(char *uuid, char *key)
{
    key_state_t &s = st();
    if (!uuid || !key || !s.registered)
        return 0;
    std::string path = std::string(VAMO_KEY_DIR) + s.name;
    FILE *f = board_fopen(path, "rb");
    if (!f) {
        printf("open %s failed\n", path.c_str());
        return 0;
    }
    char buf[CONF_READ_MAX + 1];
    size_t n = fread(buf, 1, CONF_READ_MAX, f);
    fclose(f);
    buf[n] = '\0';
    std::istringstream in(buf);
    std::string u, k;
    in >> u >> k;
    if (!word_ok(u) || !word_ok(k))
        return 0; // never copied past the monitor's buffers
    // The copies below bring no terminator; the zero fill supplies it.
    memset(uuid, 0, MONITOR_TEXT_BUF);
    memset(key, 0, MONITOR_TEXT_BUF);
    memcpy(uuid, u.data(), u.size());
    memcpy(key, k.data(), k.size());
    return 1;
}

// Gives the name without its ending, for example 2024-03-15-00007 from 2024-03-15-00007.conf.
int vamo_key_conf_name_get(char *name)
{
    key_state_t &s = st();
    if (!name || !s.registered)
        return 0;
    const char *dot = strchr(s.name, '.');
    if (!dot)
        return 0;
    size_t n = (size_t)(dot - s.name);
    if (n >= (size_t)MONITOR_TEXT_BUF)
        return 0;
    memcpy(name, s.name, n);
    name[n] = '\0';
    return 1;
}

// ---- counter-file helpers -------------------------------------------------------------------------

int IsFileDataExists(const char *key, const char *path)
{
    std::vector<std::string> lines;
    if (!key || !path || !read_lines(path, lines)) {
        printf("err: file %s not found\n", path ? path : "");
        return 0;
    }
    // The key may stand anywhere in the line, and the first line containing it wins.
    for (const std::string &line : lines) {
        if (line.find(key) != std::string::npos) {
            snprintf(st().line, sizeof st().line, "%s", line.c_str());
            return 1;
        }
    }
    printf("err: data [%s] not exists\n", key);
    return 0;
}

const char *FileDataGet(const char *key, const char *path)
{
    if (!IsFileDataExists(key, path))
        return nullptr;
    std::vector<std::string> lines;
    read_lines(path, lines);
    for (const std::string &line : lines) {
        if (line.find(key) == std::string::npos)
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            return nullptr;
        // The value ends at a second equals sign if there is one, so "vamo_index=12=x" gives "12";
        // otherwise substr stops at the end of the line.
        std::string v = line.substr(eq + 1, line.find('=', eq + 1) - eq - 1);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' '))
            v.pop_back();
        if (v.empty() || v.size() > (size_t)VAMO_KEY_VALUE_MAX)
            return nullptr; // a row number never needs more; never cut a value silently
        // The caller gets a pointer into the shared state, valid until the next successful look-up
        // overwrites it.
        snprintf(st().value, sizeof st().value, "%s", v.c_str());
        return st().value;
    }
    return nullptr;
}

int FileDataAppend(const char *key, const char *value, const char *path)
{
    FILE *f = board_fopen(path, "a");
    if (!f)
        return 0;
    fprintf(f, "%s=%s\n", key, value);
    fclose(f);
    return 1;
}

int vamo_key_config_value_set(const char *key, const char *value, const char *path)
{
    std::vector<std::string> lines;
    // A failed read is accepted: the list stays empty and the file is written with just this
    // entry.
    read_lines(path, lines);
    std::string match = std::string(key) + "=";
    bool found = false;
    for (const std::string &line : lines)
        found = found || line.find(key) != std::string::npos;
    if (!found)
        lines.push_back(match + value);
    std::string text;
    for (std::string &line : lines) {
        if (line.find(match) != std::string::npos)
            line = match + value;
        text += line + "\n";
    }
    return board_write_file(path, text) == 0 ? 1 : 0;
}
