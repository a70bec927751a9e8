// The whole simulated world as scripts/run starts it (tools/world/world.py): the unit comes
// online at the MQTT stand-in (the cloud's driver takes its first data-point report), the viewer
// page is served on the port it kept from the last run and takes a viewer's offer (the unit's P2P
// password is at the cloud), the same world started again is the same cloud (the offer still
// goes through), a third run brings a second unit onto the same intercom bus (it hears what
// unit 1 says there), and each time Ctrl-C ends every process the launcher started, every unit
// in its own order with 0, and nothing is left in the host's temporary folder or home. Every
// unit starts in English, and its log file carries no terminal colour codes.
// The first run has the unit's window on a virtual display: door station 1's call button there
// (key 1) rings the unit, whose doorbell picture reaches the world's object store under the name
// its notification gives the cloud. The third has both windows there, driven as a person does
// with the pointer and the keyboard: unit 1, set up while it was alone, calls unit 2 from its
// Intercom button, and a door call shows moving video on both units.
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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would stand in the way of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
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
constexpr int VIDEO_WAIT_MS = 60000;
constexpr int SCREEN_WAIT_MS = 10000;
// The screens' places a person presses (full-size window coordinates): home's Intercom button,
// the intercom screen's first room and its call button, the outgoing call's hang-up button.
constexpr int HOME_INTERCOM_X = 533, HOME_INTERCOM_Y = 662;
constexpr int FIRST_ROOM_X = 314, FIRST_ROOM_Y = 350;
constexpr int CALL_X = 640, CALL_Y = 723;
constexpr int HANG_UP_X = 640, HANG_UP_Y = 707;
constexpr int FRAME_CLOSE_X = 1216, FRAME_CLOSE_Y = 66;  // the standby photo frame's close button
constexpr int FRAME_W = 1280, FRAME_H = 800;
constexpr int INTERCOM_TRIES = 3;
constexpr int DOOR_CALL_TRIES = 3;
// Door station 1 in a unit's board: its call line (the button) and its power line.
constexpr const char *DOOR1_CALL_VALUE = "sys/class/gpio/gpio33/value";
constexpr const char *DOOR1_POWER_VALUE = "sys/class/gpio/gpio91/value";
// A unit takes a call within 3 s of the door station's power going off for the power's
// flicker; a person's press comes once the power line has been left alone longer than that
// (and than the step the unit's clock may take when the cloud sets it).
constexpr int DOOR_POWER_SETTLE_MS = 3000 + 2000;
constexpr int DOOR_POWER_WAIT_MS = 60000;
constexpr int BUTTON_UP_MS = 500;  // a finger off the button before it presses again
// A picture moves: this share of the window's sample points changed (a countdown's digits or
// the clock change far fewer).
constexpr double MOVING_SHARE = 0.03;
constexpr int SAMPLE_STEP = 8;
constexpr int MOVES_WANTED = 5;
constexpr int MOVE_LOOK_MS = 1000;  // the picture is looked at once a second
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

// The host as the launcher sees it: its home and temporary folder under host/, and no session
// runtime folder (as in CI and under a virtual display), where the sound client would make one.
std::vector<std::string> host_env(const fs::path &host)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string v = *e;
        if (v.rfind("HOME=", 0) != 0 && v.rfind("TMPDIR=", 0) != 0 && v.rfind("XDG_RUNTIME_DIR=", 0) != 0)
            env.push_back(v);
    }
    env.push_back("HOME=" + (host / "home").string());
    env.push_back("TMPDIR=" + (host / "tmp").string());
    return env;
}

// What a folder holds, one path a line ("" when empty).
std::string listing(const fs::path &dir)
{
    std::string out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out += fs::relative(it->path(), dir, ec).string() + "\n";
    return out;
}

// The launcher, as a person starts it, with its output in a file.
class Launcher {
public:
    // window: the units' windows on a virtual display of the world's own; else headless. The
    // launcher's home and temporary folder are host, whatever it leaves there stays for a look.
    Launcher(const fs::path &state, const std::vector<std::string> &extra, bool window, const fs::path &host)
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
        std::vector<std::string> env_text = host_env(host);
        std::vector<char *> env;
        for (std::string &e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), env.data()) != 0)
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

// The world's virtual display as a person at it: the pointer and the keyboard (the display's
// own input, which goes where the display sends it), and what a window shows.
class WorldDisplay {
public:
    explicit WorldDisplay(const std::string &name) : d_(XOpenDisplay(name.c_str())) {}
    ~WorldDisplay()
    {
        if (d_)
            XCloseDisplay(d_);
    }
    WorldDisplay(const WorldDisplay &) = delete;
    WorldDisplay &operator=(const WorldDisplay &) = delete;
    bool open() const { return d_ != nullptr; }
    // The window whose title starts with the text, once it is there (0 when it never is).
    Window window(const std::string &title)
    {
        Window w = 0;
        wait_until([&] { return (w = window_titled(d_, DefaultRootWindow(d_), title)) != 0; }, WINDOW_WAIT_MS);
        return w;
    }
    // The pointer to a point of a full-size window.
    void pointer_to(Window w, int x, int y)
    {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(d_, -1, rx, ry, CurrentTime);
        XSync(d_, False);
    }
    void click(Window w, int x, int y)
    {
        pointer_to(w, x, y);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XSync(d_, False);
    }
    void key(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down, CurrentTime);
        XSync(d_, False);
    }
    // Whether a key pressed now goes to the window: it has the keyboard, or the keyboard goes
    // wherever the pointer is and the pointer is on the window.
    bool keys_go_to(Window w)
    {
        Window focus = 0, root, child = 0;
        int revert = 0, rx, ry, wx, wy;
        unsigned mask;
        XGetInputFocus(d_, &focus, &revert);
        if (focus == w)
            return true;
        return focus == PointerRoot && XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &rx, &ry, &wx, &wy, &mask) &&
               child == w;
    }
    // Keys going to the window, whatever gave it the keyboard.
    void keyboard_to(Window w)
    {
        XSetInputFocus(d_, w, RevertToPointerRoot, CurrentTime);
        XSync(d_, False);
    }
    // The window's picture at every SAMPLE_STEP-th point of every SAMPLE_STEP-th row, as RGB.
    std::vector<uint32_t> samples(Window w)
    {
        std::vector<uint32_t> out;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d_, w, &a))
            return out;
        XImage *im = XGetImage(d_, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!im)
            return out;
        for (int y = 0; y < a.height; y += SAMPLE_STEP)
            for (int x = 0; x < a.width; x += SAMPLE_STEP)
                out.push_back(uint32_t(XGetPixel(im, x, y)) & 0xFFFFFF);
        XDestroyImage(im);
        return out;
    }
    // One point of the window's picture, as RGB.
    uint32_t pixel(Window w, int x, int y)
    {
        XImage *im = XGetImage(d_, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!im)
            return 0;
        uint32_t v = uint32_t(XGetPixel(im, 0, 0)) & 0xFFFFFF;
        XDestroyImage(im);
        return v;
    }

private:
    Display *d_;
};

// The share of sample points whose colour changed between two looks at a window.
double changed_share(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    if (a.empty() || a.size() != b.size())
        return 0;
    size_t changed = 0;
    for (size_t i = 0; i < a.size(); i++) {
        int d = 0;
        for (int shift : {0, 8, 16})
            d += std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
        changed += d > 30;
    }
    return double(changed) / double(a.size());
}

// A window's picture moves: looks a second apart differ in more than MOVING_SHARE of their
// points, MOVES_WANTED times in a row, within the wait (a screen switch or a picture that only
// appeared gives one or two such seconds, a frozen or black picture none).
bool picture_moves(WorldDisplay &screen, Window w)
{
    std::vector<uint32_t> before = screen.samples(w);
    int moves = 0;
    for (int waited = 0; waited < VIDEO_WAIT_MS && moves < MOVES_WANTED; waited += MOVE_LOOK_MS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(MOVE_LOOK_MS));
        std::vector<uint32_t> now = screen.samples(w);
        moves = changed_share(before, now) > MOVING_SHARE ? moves + 1 : 0;
        before = now;
    }
    return moves >= MOVES_WANTED;
}

// The log from an offset on (what the unit said since).
std::string log_since(const fs::path &log, size_t from)
{
    std::string text = read_all(log);
    return from < text.size() ? text.substr(from) : "";
}

// Whether the unit shows its standby screen (the screen dark, or its photo frame) by what its
// log says last: the standby time-out came after it last entered home.
bool in_standby(const fs::path &log)
{
    std::string text = read_all(log);
    size_t home = text.rfind("enter home");
    size_t standby = text.rfind("Entered standby due to screen activity timeout");
    return standby != std::string::npos && (home == std::string::npos || standby > home);
}

// Presses a place of a window until the unit's log says what the press does. A unit that went
// to standby meanwhile is woken first, as a person does: its photo frame's close button (any
// touch wakes the dark screen there too); a screen that just appeared may still ignore a press.
bool press_until_said(WorldDisplay &screen, Window w, int x, int y, const fs::path &log, const std::regex &said)
{
    size_t from = read_all(log).size();
    for (int i = 0; i < INTERCOM_TRIES; i++) {
        if (in_standby(log)) {
            screen.click(w, FRAME_CLOSE_X, FRAME_CLOSE_Y);
            wait_until([&] { return !in_standby(log); }, SCREEN_WAIT_MS);
        }
        screen.click(w, x, y);
        if (wait_until([&] { return std::regex_search(log_since(log, from), said); }, SCREEN_WAIT_MS))
            return true;
    }
    return false;
}

// Waits until a file was last written at least settle_ms ago (a file written meanwhile makes it
// wait again); false when that does not come within limit_ms.
bool unchanged_for(const fs::path &file, int settle_ms, int limit_ms)
{
    using file_clock = fs::file_time_type::clock;
    const auto settle = std::chrono::milliseconds(settle_ms);
    const auto end = file_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        std::error_code ec;
        auto written = fs::last_write_time(file, ec);
        auto now = file_clock::now();
        if (!ec && now - written >= settle)
            return true;
        if (now >= end)
            return false;
        auto left = ec ? std::chrono::milliseconds(50)
                       : std::chrono::duration_cast<std::chrono::milliseconds>(settle - (now - written));
        std::this_thread::sleep_for(std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(end - now)) +
                                    std::chrono::milliseconds(1));
    }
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
        host_ = state_.string() + "-host";
        fs::remove_all(state_);
        fs::remove_all(host_);
    }
    void TearDown() override
    {
        if (HasFailure()) {
            fprintf(stderr, "world kept in %s (the launcher's home and temporary folder in %s)\n", state_.c_str(),
                    host_.c_str());
        } else {
            fs::remove_all(state_);
            fs::remove_all(host_);
            fs::remove(state_.string() + ".out");
        }
    }
    fs::path unit_log(int n) const { return state_ / "logs" / ("unit" + std::to_string(n) + ".log"); }
    // The display the launcher put the windows on, and there the window of a unit.
    std::unique_ptr<WorldDisplay> world_screen(Launcher &world)
    {
        std::string name;
        EXPECT_TRUE(wait_until([&] { return !(name = world_display(world.output())).empty(); }, WINDOW_WAIT_MS))
            << world.output();
        auto screen = std::make_unique<WorldDisplay>(name);
        EXPECT_TRUE(screen->open()) << name;
        return screen;
    }
    // Door station 1's call button (key 1) pressed with the pointer over unit 1's window until
    // the unit rings. A call just after the door station's power went off (the unit closing
    // its monitor, as standby does) is taken for its power's flicker: the press comes once the
    // power line has been left alone for longer, and a person who is not heard lets go and
    // presses again. Let go means the button is seen up: a release and a press at one moment
    // are one held key to the window (a key repeat), and the unit looks at the button only
    // every few milliseconds.
    void door_call_from(WorldDisplay &screen, Window unit1)
    {
        screen.pointer_to(unit1, FRAME_W / 2, FRAME_H / 2);
        // Keys go to the window under the pointer, wherever they went before.
        EXPECT_TRUE(wait_until([&] { return screen.keys_go_to(unit1); }, SCREEN_WAIT_MS));
        size_t before = read_all(unit_log(1)).size();
        auto rang = [&] { return log_since(unit_log(1), before).find("this way") != std::string::npos; };
        const fs::path button = state_ / "unit1" / DOOR1_CALL_VALUE;
        for (int i = 0; i < DOOR_CALL_TRIES && !rang(); i++) {
            EXPECT_TRUE(unchanged_for(state_ / "unit1" / DOOR1_POWER_VALUE, DOOR_POWER_SETTLE_MS, DOOR_POWER_WAIT_MS))
                << "door station 1's power keeps switching";
            screen.key(XK_1, true);
            wait_until(rang, SCREEN_WAIT_MS);
            screen.key(XK_1, false);
            EXPECT_TRUE(wait_until([&] { return read_all(button).rfind("0", 0) == 0; }, SCREEN_WAIT_MS))
                << "the button stays down";
            std::this_thread::sleep_for(std::chrono::milliseconds(BUTTON_UP_MS));
        }
        EXPECT_TRUE(rang()) << log_since(unit_log(1), before).substr(0, 4000);
    }
    // The door call from unit 1's window: the doorbell picture lands in the world's object
    // store, a JPEG, under the file name of the doorbell notification (protocol 43) the cloud
    // took.
    void doorbell_reaches_the_store(Launcher &world)
    {
        std::unique_ptr<WorldDisplay> screen = world_screen(world);
        ASSERT_TRUE(screen->open());
        Window w = screen->window("monitor: unit 1");
        ASSERT_NE(w, 0u) << "no window of unit 1";
        ASSERT_NO_FATAL_FAILURE(door_call_from(*screen, w));

        std::string file;
        const fs::path messages = state_ / "logs" / "cloud_messages.jsonl";
        ASSERT_TRUE(wait_until([&] { return !(file = doorbell_picture(read_all(messages))).empty(); }, PICTURE_WAIT_MS))
            << read_all(messages).substr(0, 4000) << read_all(unit_log(1)).substr(0, 4000);
        const fs::path object = state_ / STORE_OBJECTS / file;
        std::string picture;
        EXPECT_TRUE(wait_until([&] { return (picture = read_all(object)).size() > 2; }, PICTURE_WAIT_MS))
            << object << "\n" << read_all(state_ / "store" / "requests.jsonl");
        EXPECT_EQ(picture.substr(0, 2), "\xff\xd8") << object;
    }
    // Both units' windows, driven as a person does: unit 1 calls unit 2 from its Intercom
    // button and hangs up; then, the keyboard last given to unit 2, a door call from unit 1's
    // window shows the door station's moving picture on both units.
    void two_units_on_screen(Launcher &world)
    {
        std::unique_ptr<WorldDisplay> screen = world_screen(world);
        ASSERT_TRUE(screen->open());
        Window unit1 = screen->window("monitor: unit 1"), unit2 = screen->window("monitor: unit 2");
        ASSERT_NE(unit1, 0u);
        ASSERT_NE(unit2, 0u);

        const std::regex busy(R"(CMD -CMD_DATA_BUSY\s+to)"), released(R"(CMD -CMD_DATA_RELEASE\s+to)");
        ASSERT_TRUE(press_until_said(*screen, unit1, HOME_INTERCOM_X, HOME_INTERCOM_Y, unit_log(1), busy))
            << "no Intercom button on unit 1:\n" << read_all(unit_log(1)).substr(0, 4000);
        // The first room's tile turns light once chosen.
        auto chosen = [&] { return (screen->pixel(unit1, FIRST_ROOM_X, FIRST_ROOM_Y - 100) & 0xFF) > 0x60; };
        for (int i = 0; i < INTERCOM_TRIES && !chosen(); i++) {
            screen->click(unit1, FIRST_ROOM_X, FIRST_ROOM_Y);
            wait_until(chosen, SCREEN_WAIT_MS);
        }
        ASSERT_TRUE(chosen()) << "room 2 not chosen";
        size_t before = read_all(unit_log(2)).size();
        const std::regex called(R"(CMD -CMD_INTERPHONE_CALL\s+to)");
        EXPECT_TRUE(press_until_said(*screen, unit1, CALL_X, CALL_Y, unit_log(1), called));
        EXPECT_TRUE(wait_until([&] { return std::regex_search(log_since(unit_log(2), before), called); }, CALL_WAIT_MS))
            << "unit 2 was not called:\n" << log_since(unit_log(2), before).substr(0, 4000);
        size_t hung = read_all(unit_log(1)).size();
        EXPECT_TRUE(press_until_said(*screen, unit1, HANG_UP_X, HANG_UP_Y, unit_log(1), released));
        // The call is over once unit 2 has left it too (unit 1 hears its quit): a door call
        // sent before would meet that answer on the bus.
        const std::regex left(R"(Receive Event : \( id2\)\s+send\s+CMD -CMD_INTERPHONE_QUIT)");
        EXPECT_TRUE(wait_until([&] { return std::regex_search(log_since(unit_log(1), hung), left); }, CALL_WAIT_MS))
            << "unit 2 did not leave the call:\n" << log_since(unit_log(1), hung).substr(0, 4000);

        screen->pointer_to(unit2, FRAME_W / 2, FRAME_H / 2);
        screen->keyboard_to(unit2);
        size_t opened2 = read_all(unit_log(2)).size();
        ASSERT_NO_FATAL_FAILURE(door_call_from(*screen, unit1));
        EXPECT_TRUE(wait_until([&] { return log_since(unit_log(2), opened2).find("video_input_open") != std::string::npos; },
                               CALL_WAIT_MS))
            << log_since(unit_log(2), opened2).substr(0, 4000);
        EXPECT_TRUE(picture_moves(*screen, unit1)) << "unit 1 shows no moving picture";
        EXPECT_TRUE(picture_moves(*screen, unit2)) << "unit 2 shows no moving picture";
    }
    fs::path state_, host_;
};

TEST_F(WorldTest, OneUnitOnlineThenTwoUnitsOnOneBusAndEverythingEnds)
{
    struct run_t {
        int units;
        const char *activation;  // what the unit tool said about the pairing
        bool window;             // on a virtual display, driven from the windows
    };
    const run_t runs[] = {{1, "world_unit: activated", true},
                          {1, "world_unit: already activated", false},
                          {2, "world_unit: already activated", true}};
    int viewer_port = 0;  // the page's port of the first run
    for (const run_t &r : runs) {
        SCOPED_TRACE("units " + std::to_string(r.units));
        fs::remove(state_ / "logs" / "unit1-activate.log");
        for (const char *unit_log : {"unit1.log", "unit2.log"})
            fs::remove(state_ / "logs" / unit_log);
        for (const char *host_dir : {"tmp", "home"}) {
            fs::remove_all(host_ / host_dir);
            fs::create_directories(host_ / host_dir);
        }
        Launcher world(state_, {"--units", std::to_string(r.units)}, r.window, host_);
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
            // A tab left open finds the page again after a restart.
            if (viewer_port == 0)
                viewer_port = port;
            EXPECT_EQ(port, viewer_port);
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

        if (r.window && r.units == 1) {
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
            // and unit 2, the bus's second address, hears it. The time it hears is printed as
            // a line of its own, but another thread's output without a line end (the input
            // task's start) can come right before it.
            const std::regex heard(R"(Receive Event : \( id1\)|\b20\d\d \d+ \d+ \d+ \d+ \d+ \n)");
            EXPECT_TRUE(wait_until([&] { return std::regex_search(read_all(state_ / "logs" / "unit2.log"), heard); },
                                   60000))
                << read_all(state_ / "logs" / "unit2.log").substr(0, 4000);
            if (r.window) {
                EXPECT_NO_FATAL_FAILURE(two_units_on_screen(world));
            }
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
        // Nothing the world ran left anything in the host's temporary folder or home.
        for (const char *host_dir : {"tmp", "home"})
            EXPECT_EQ(listing(host_ / host_dir), "") << host_dir;
    }
}

}  // namespace
