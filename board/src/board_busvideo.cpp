// The intercom bus's video pair between units in several processes (board_busvideo.h).
#include "board/board_busvideo.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "board/board.h"
#include "board/board_media.h"
#include "board_internal.h"

namespace {

constexpr const char *DRIVE_PREFIX = "video.";
constexpr int DRIVE_INPUT_MIN = 1, DRIVE_INPUT_MAX = 4;  // the cameras; 5 is the pair itself
constexpr int DRIVE_FORMAT_MAX = 255;
constexpr size_t DRIVE_LINE_MAX = PATH_MAX + 32;

// What this process drives. Taken first by a route change, before the crosspoint's and the
// video input's own locks.
struct drive_t {
    std::mutex lock;
    std::string root;  // the board it drove for
    std::string path;  // its file in the hub, "" while it drives nothing
    std::string line;  // what the file says
};

drive_t &dr()
{
    static drive_t d;
    return d;
}

bool parse_int(const std::string &text, int lo, int hi, int *out)
{
    char *end = nullptr;
    errno = 0;
    long v = text.empty() ? -1 : strtol(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    *out = int(v);
    return true;
}

// "START INPUT FORMAT [FILE]" of the unit with the pid: START its process's start time (a pid
// used again is another process), the file the rest of the line (a host path may hold blanks).
bool parse_drive_line(pid_t pid, const std::string &line, board_bus_video_t *out)
{
    if (line.size() > DRIVE_LINE_MAX || line.empty() || line.back() != '\n')
        return false;  // torn or foreign
    std::istringstream in(line.substr(0, line.size() - 1));
    std::string start, input, format;
    if (!(in >> start >> input >> format))
        return false;
    char *end = nullptr;
    errno = 0;
    board_owner_t owner{pid, strtoull(start.c_str(), &end, 10)};
    if (errno != 0 || *end != '\0' || !board_owner_alive(owner))
        return false;  // a unit that ended drives no more
    std::string file;
    std::getline(in >> std::ws, file);
    board_bus_video_t v;
    if (!parse_int(input, DRIVE_INPUT_MIN, DRIVE_INPUT_MAX, &v.input) ||
        !parse_int(format, 0, DRIVE_FORMAT_MAX, &v.format) || (!file.empty() && file[0] != '/'))
        return false;
    v.file = file;
    *out = v;
    return true;
}

// The pid a drive file is named after; 0 for any other name (sockets, a file being written).
pid_t drive_pid(const std::string &name)
{
    if (name.compare(0, strlen(DRIVE_PREFIX), DRIVE_PREFIX) != 0)
        return 0;
    int pid = 0;
    return parse_int(name.substr(strlen(DRIVE_PREFIX)), 1, INT_MAX, &pid) ? pid_t(pid) : 0;
}

bool read_small(const std::string &path, std::string *text)
{
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return false;
    char buf[DRIVE_LINE_MAX + 2];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    text->assign(buf, n);
    return true;
}

// The first live unit's drive, other than this process's.
bool scan(const std::string &dir, board_bus_video_t *out)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        pid_t pid = drive_pid(e->d_name);
        std::string text;
        if (pid == 0 || pid == getpid() || !read_small(dir + "/" + e->d_name, &text))
            continue;
        if (parse_drive_line(pid, text, out)) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

void drive_file_remove_locked(drive_t &d)
{
    if (!d.path.empty())
        unlink(d.path.c_str());
    d.path.clear();
    d.line.clear();
}

// Replaces the drive file whole, so a reader never sees half a line.
void drive_file_write_locked(drive_t &d, const std::string &dir, const std::string &line)
{
    std::string path = dir + "/" + DRIVE_PREFIX + std::to_string(getpid());
    if (path == d.path && line == d.line)
        return;
    if (path != d.path)
        drive_file_remove_locked(d);
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "we");
    if (!f)
        return;
    bool ok = fwrite(line.data(), 1, line.size(), f) == line.size();
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return;
    }
    d.path = path;
    d.line = line;
}

}  // namespace

void board_bus_video_route_changed()
{
    auto &d = dr();
    std::lock_guard<std::mutex> g(d.lock);
    if (d.root != board_root()) {
        drive_file_remove_locked(d);  // the last board's drive ends with it
        d.root = board_root();
    }
    std::string dir = board_hub_dir();
    int input = dir.empty() ? 0 : board_avswitch_bus_input();
    int format = input > 0 ? board_camera_format(input) : -1;
    if (format < 0) {
        drive_file_remove_locked(d);
        return;
    }
    std::string file = board_video_input_file_get(input);
    std::string line = std::to_string(board_owner_self().start) + " " + std::to_string(input) + " " +
                       std::to_string(format);
    if (!file.empty())
        line += " " + board_path(file);
    drive_file_write_locked(d, dir, line + "\n");
}

bool board_bus_video_get(board_bus_video_t *out)
{
    std::string dir = board_hub_dir();
    board_bus_video_t v;
    if (dir.empty() || !scan(dir, &v))
        return false;
    if (out)
        *out = v;
    return true;
}
