// The whole simulated world as scripts/run starts it (tools/world/world.py), headless: the unit
// comes online at the MQTT stand-in (the cloud's driver takes its first data-point report), the
// viewer page is served and takes a viewer's offer (the unit's P2P password is at the cloud),
// the same world started again is the same cloud (the offer still goes through), a third run
// brings a second unit onto the same intercom bus (it hears what unit 1 says there), and each
// time Ctrl-C ends every process the launcher started, every unit in its own order with 0. Every
// unit starts in English, and its log file carries no terminal colour codes.
// The first run has the unit's window on a virtual display: door station 1's call button there
// (key 1) rings the unit, whose doorbell picture reaches the world's object store under the name
// its notification gives the cloud.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would stand in the way of the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int ONLINE_WAIT_MS = 180000;
constexpr int READY_WAIT_MS = 120000;
constexpr int STOP_WAIT_MS = 20000;
constexpr int WINDOW_WAIT_MS = 30000;
constexpr int CALL_WAIT_MS = 60000;
constexpr int PICTURE_WAIT_MS = 90000;
// The stored settings' language byte (the settings record's field) and English's column.
constexpr size_t USER_DATA_LANGUAGE_AT = 268;
constexpr char LANGUAGE_ENGLISH = 0;
// The world's object store: its folder, the bucket's host and the notifications' path.
constexpr const char *STORE_OBJECTS = "store/objects/pictures.store.test/detect";

std::string read_all(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool wait_until(const std::function<bool()> &pred, int limit_ms)
{
    for (int t = 0; t < limit_ms; t += 50) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// A plain HTTP request on loopback; the whole answer ("" when nobody answers).
std::string http_request(const std::string &host, int port, const std::string &method, const std::string &path,
                         const std::string &body = "")
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    std::string out;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        std::string req = method + " " + path + " HTTP/1.0\r\nHost: " + host + "\r\n";
        if (!body.empty())
            req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        req += "\r\n" + body;
        if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
            char buf[4096];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
                out.append(buf, size_t(n));
        }
    }
    close(fd);
    return out;
}

// Processes whose command line or environment names the folder (a world's own processes name
// their state folder; nothing else on the machine does).
std::vector<std::string> processes_naming(const std::string &dir)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid()))
            continue;
        for (const char *what : {"cmdline", "environ"})
            if (read_all(e.path() / what).find(dir) != std::string::npos) {
                found.push_back(pid + " " + read_all(e.path() / "comm"));
                break;
            }
    }
    return found;
}

// The launcher, as a person starts it, with its output in a file.
class Launcher {
public:
    // window: the units' windows on a virtual display of the world's own; else headless.
    Launcher(const fs::path &state, const std::vector<std::string> &extra, bool window = false)
        : out_(state.string() + ".out")
    {
        std::vector<std::string> argv = {"/usr/bin/python3", WORLD_PY, "--build", MONITOR_BINARY_DIR,
                                          "--state", state.string(), window ? "--xvfb" : "--headless"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char *> args;
        for (std::string &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Launcher()
    {
        if (!ended() && !interrupt() && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string output() const { return read_all(out_); }
    bool said(const std::string &text) const { return output().find(text) != std::string::npos; }
    bool wait_said(const std::string &text, int limit_ms)
    {
        return wait_until([&] { return said(text) || ended(); }, limit_ms) && said(text);
    }
    // Ctrl-C: true when the launcher ended within the wait, with status 0.
    bool interrupt()
    {
        if (pid_ > 0)
            kill(pid_, SIGINT);
        wait_until([&] { return ended(); }, STOP_WAIT_MS);
        return ended() && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }
    // Whether the launcher has ended (it is reaped here).
    bool ended()
    {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ <= 0;
    }

private:
    std::string out_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// The pids the launcher lists as running, by name.
std::vector<std::pair<pid_t, std::string>> started(const fs::path &state)
{
    std::vector<std::pair<pid_t, std::string>> out;
    std::istringstream in(read_all(state / "pids"));
    pid_t pid;
    std::string name;
    while (in >> pid >> name)
        out.emplace_back(pid, name);
    return out;
}

// The bus hub's members: the pids in the names of its sockets ("ttySAK1.<pid>.sock").
std::set<std::string> hub_members(const fs::path &bus)
{
    std::set<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(bus, ec)) {
        std::string n = e.path().filename().string();
        if (n.rfind("ttySAK1.", 0) == 0 && n.size() > 13)
            out.insert(n.substr(8, n.size() - 8 - 5));
    }
    return out;
}

// The window whose title starts with the text, under w (0 when none).
Window window_titled(Display *d, Window w, const std::string &title)
{
    char *name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool match = std::string(name).rfind(title, 0) == 0;
        XFree(name);
        if (match)
            return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && !found; i++)
            found = window_titled(d, kids[i], title);
        if (kids)
            XFree(kids);
    }
    return found;
}

// A key going down or up in the window, as the keyboard sends it.
void window_key(Display *d, Window w, KeySym sym, bool down)
{
    XKeyEvent e{};
    e.type = down ? KeyPress : KeyRelease;
    e.display = d;
    e.window = w;
    e.root = DefaultRootWindow(d);
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(d, sym);
    XEvent ev{};
    ev.xkey = e;
    XSendEvent(d, w, True, down ? KeyPressMask : KeyReleaseMask, &ev);
    XFlush(d);
}

// The virtual display the launcher said its windows are on ("" while it has not said).
std::string world_display(const std::string &output)
{
    std::smatch m;
    static const std::regex said(R"(windows on the virtual display (:\d+))");
    return std::regex_search(output, m, said) ? m[1].str() : "";
}

// The picture named by the first doorbell notification (protocol 43) the cloud took ("" while
// none).
std::string doorbell_picture(const std::string &messages)
{
    static const std::regex named(R"re(filename\W+([0-9A-Za-z_.-]+))re");
    std::istringstream in(messages);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (line.find("\"protocol\": 43,") != std::string::npos && line.find("doorbell") != std::string::npos &&
            std::regex_search(line, m, named))
            return m[1].str();
    return "";
}

class WorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state_ = fs::temp_directory_path() / ("monitor-world-" + std::to_string(getpid()));
        fs::remove_all(state_);
    }
    void TearDown() override
    {
        if (HasFailure()) {
            fprintf(stderr, "world kept in %s\n", state_.c_str());
        } else {
            fs::remove_all(state_);
            fs::remove(state_.string() + ".out");
        }
    }
    // Door station 1's call button, pressed in unit 1's window until the unit rings: the
    // doorbell picture lands in the world's object store, a JPEG, under the file name of the
    // doorbell notification (protocol 43) the cloud took.
    void doorbell_reaches_the_store(Launcher &world)
    {
        std::string name;
        ASSERT_TRUE(wait_until([&] { return !(name = world_display(world.output())).empty(); }, WINDOW_WAIT_MS))
            << world.output();
        Display *d = XOpenDisplay(name.c_str());
        ASSERT_NE(d, nullptr) << name;
        Window w = 0;
        EXPECT_TRUE(wait_until([&] { return (w = window_titled(d, DefaultRootWindow(d), "monitor: unit 1")) != 0; },
                               WINDOW_WAIT_MS));
        if (w != 0) {
            const fs::path log = state_ / "logs" / "unit1.log";
            size_t before = read_all(log).size();
            window_key(d, w, XK_1, true);
            EXPECT_TRUE(wait_until([&] { return read_all(log).find("this way", before) != std::string::npos; },
                                   CALL_WAIT_MS))
                << read_all(log).substr(before).substr(0, 4000);
            window_key(d, w, XK_1, false);
        }
        XCloseDisplay(d);
        ASSERT_NE(w, 0u) << "no window of unit 1";

        std::string file;
        const fs::path messages = state_ / "logs" / "cloud_messages.jsonl";
        ASSERT_TRUE(wait_until([&] { return !(file = doorbell_picture(read_all(messages))).empty(); }, PICTURE_WAIT_MS))
            << read_all(messages).substr(0, 4000) << read_all(state_ / "logs" / "unit1.log").substr(0, 4000);
        const fs::path object = state_ / STORE_OBJECTS / file;
        std::string picture;
        EXPECT_TRUE(wait_until([&] { return (picture = read_all(object)).size() > 2; }, PICTURE_WAIT_MS))
            << object << "\n" << read_all(state_ / "store" / "requests.jsonl");
        EXPECT_EQ(picture.substr(0, 2), "\xff\xd8") << object;
    }
    fs::path state_;
};

TEST_F(WorldTest, OneUnitOnlineThenTwoUnitsOnOneBusAndEverythingEnds)
{
    struct run_t {
        int units;
        const char *activation;  // what the unit tool said about the pairing
        bool window;             // on a virtual display, with a door call from the window
    };
    const run_t runs[] = {{1, "world_unit: activated", true},
                          {1, "world_unit: already activated", false},
                          {2, "world_unit: already activated", false}};
    for (const run_t &r : runs) {
        SCOPED_TRACE("units " + std::to_string(r.units));
        fs::remove(state_ / "logs" / "unit1-activate.log");
        for (const char *unit_log : {"unit1.log", "unit2.log"})
            fs::remove(state_ / "logs" / unit_log);
        Launcher world(state_, {"--units", std::to_string(r.units)}, r.window);
        ASSERT_TRUE(world.wait_said("world ready", READY_WAIT_MS)) << world.output();
        EXPECT_NE(read_all(state_ / "logs" / "unit1-activate.log").find(r.activation), std::string::npos)
            << read_all(state_ / "logs" / "unit1-activate.log");
        // Every unit of the world starts in English, the language table's first column.
        for (int n = 1; n <= r.units; n++) {
            std::string settings = read_all(state_ / ("unit" + std::to_string(n)) / "app/data/user_data.cfg");
            ASSERT_GT(settings.size(), USER_DATA_LANGUAGE_AT) << n;
            EXPECT_EQ(settings[USER_DATA_LANGUAGE_AT], LANGUAGE_ENGLISH) << n;
        }
        // The door stations' cameras play the build's clips, copied into the unit's board.
        std::string cameras = read_all(state_ / "unit1" / "var/board/cameras");
        for (const char *line : {"1 12 /var/board/door_1.mp4\n", "2 12 /var/board/door_2.mp4\n", "3 12\n"})
            EXPECT_NE(cameras.find(line), std::string::npos) << line << cameras;
        EXPECT_TRUE(fs::exists(state_ / "unit1" / "var/board/door_1.mp4"));

        // Online: the cloud's driver took the unit's first data-point report.
        ASSERT_TRUE(world.wait_said("unit 1 online at the cloud stand-in", ONLINE_WAIT_MS))
            << world.output() << read_all(state_ / "logs" / "unit1.log").substr(0, 4000);
        EXPECT_NE(read_all(state_ / "logs" / "cloud_messages.jsonl").find("\"protocol\": 4"), std::string::npos);

        // The viewer page, when this tree has its server.
        std::string out = world.output();
        size_t at = out.find("viewer page: http://");
        if (fs::exists(fs::path(MONITOR_SOURCE_DIR) / "tools/viewer/viewer_server.py")) {
            ASSERT_NE(at, std::string::npos) << out;
            std::string host = out.substr(at + 20, out.find(':', at + 20) - at - 20);
            int port = atoi(out.c_str() + out.find(':', at + 20) + 1);
            std::string page = http_request(host, port, "GET", "/");
            EXPECT_EQ(page.rfind("HTTP/1.", 0), 0u) << page.substr(0, 200);
            EXPECT_NE(page.find(" 200 "), std::string::npos) << page.substr(0, 200);
            EXPECT_NE(page.find("<html"), std::string::npos) << page.substr(0, 400);
            // A viewer's offer goes to the unit: the page signs it with the P2P password the
            // unit reported to this world's cloud, on the first run and after a restart alike.
            const std::string offer = R"({"sdp":"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"})";
            std::string answer;
            EXPECT_TRUE(wait_until(
                [&] {
                    answer = http_request(host, port, "POST", "/offer", offer);
                    return answer.find(" 200 ") != std::string::npos;
                },
                60000))
                << answer.substr(0, 400);
            size_t id_at = answer.find("\"id\": \"");
            if (id_at != std::string::npos) {
                std::string id = answer.substr(id_at + 7, answer.find('"', id_at + 7) - id_at - 7);
                http_request(host, port, "POST", "/close", "{\"id\": \"" + id + "\"}");
            }
        }

        if (r.window) {
            ASSERT_NO_FATAL_FAILURE(doorbell_reaches_the_store(world));
        }

        // Each unit runs, and with two they share the bus: both processes joined its hub.
        std::vector<std::pair<pid_t, std::string>> procs = started(state_);
        std::set<std::string> units;
        for (const auto &[pid, name] : procs)
            if (name.rfind("unit", 0) == 0)
                units.insert(std::to_string(pid));
        EXPECT_EQ(units.size(), size_t(r.units)) << read_all(state_ / "pids");
        if (r.units > 1) {
            fs::path bus = state_ / "bus";
            EXPECT_TRUE(wait_until([&] { return hub_members(bus) == units; }, 30000))
                << read_all(state_ / "pids") << "hub: " << hub_members(bus).size();
            // Unit 1 speaks on the bus (its start's broadcast, the cloud's time once online)
            // and unit 2, the bus's second address, hears it.
            const std::regex heard(R"(Receive Event : \( id1\)|\n20\d\d \d+ \d+ \d+ \d+ \d+ \n)");
            EXPECT_TRUE(wait_until([&] { return std::regex_search(read_all(state_ / "logs" / "unit2.log"), heard); },
                                   60000))
                << read_all(state_ / "logs" / "unit2.log").substr(0, 4000);
        }

        // Ctrl-C ends everything the launcher started, and only that.
        ASSERT_FALSE(procs.empty());
        ASSERT_TRUE(world.interrupt()) << world.output();
        EXPECT_TRUE(world.said("world stopped"));
        EXPECT_FALSE(world.said("ended with status")) << world.output();
        EXPECT_FALSE(world.said("did not end")) << world.output();
        for (int n = 1; n <= r.units; n++) {
            std::string unit_log = read_all(state_ / "logs" / ("unit" + std::to_string(n) + ".log"));
            EXPECT_NE(unit_log.find("monitor: stopped"), std::string::npos)
                << n << ": " << unit_log.substr(unit_log.size() > 2000 ? unit_log.size() - 2000 : 0);
            // The log is a file, not a terminal: no colour codes in it.
            size_t colour = unit_log.find("\x1b[");
            EXPECT_EQ(colour, std::string::npos)
                << n << ": " << unit_log.substr(colour == std::string::npos ? 0 : colour, 200);
        }
        for (const auto &[pid, name] : procs)
            EXPECT_NE(kill(pid, 0), 0) << name << " still runs";
        EXPECT_TRUE(wait_until([&] { return processes_naming(state_.string()).empty(); }, 5000))
            << ::testing::PrintToString(processes_naming(state_.string()));
    }
}

}  // namespace
