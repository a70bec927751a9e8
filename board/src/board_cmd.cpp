// The command runner: the system's shell commands, carried out by the board model.
#include "board/board.h"
#include "board_internal.h"

#include <fnmatch.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Runs shell command lines against a table of handler functions. A line is split into pipeline
// stages, each stage is looked up by its first word, and its output is kept per thread as the
// input the next stage reads through board_cmd_stdin. One shared state object, guarded by a
// recursive lock, holds the handlers, the log, event counts, loaded modules and killable
// processes. Handlers, kill callbacks and listeners are copied out under the lock and called after
// it is released. The built-ins are added on first use by the calls that run, register or look up
// a command.
struct cmd_state_t {
    std::recursive_mutex lock;
    std::map<std::string, board_cmd_handler_t> handlers;
    bool builtins = false;
    std::vector<std::string> log;
    std::map<std::string, int> events;
    std::vector<std::function<void(const std::string &)>> listeners;
    std::vector<std::string> modules;
    int daemon_clients = 0;
    std::map<std::string, std::function<bool()>> processes;  // killable by name
};

cmd_state_t &st()
{
    static cmd_state_t s;
    return s;
}

// One copy per thread keeps pipelines on different threads apart. A handler that runs another
// command on its own thread finds this cleared afterwards, so it must read its input first.
thread_local std::string t_stdin;

// Quoting is not restored: the words "echo" and "a b" come out as "echo a b".
std::string join(const std::vector<std::string> &argv)
{
    std::string line;
    for (const auto &a : argv) {
        if (!line.empty())
            line += ' ';
        line += a;
    }
    return line;
}

board_cmd_result_t ok(std::string out = {})
{
    return {0, std::move(out)};
}

// Splits a command line into words; '|' between words separates pipeline stages.
std::vector<std::vector<std::string>> split_line(std::string_view line, bool *background)
{
    // Starting with one empty stage keeps back() valid; an empty line therefore yields one stage
    // without words, which run_stage answers with status 0.
    std::vector<std::vector<std::string>> stages(1);
    std::string word;
    bool in_word = false;
    char quote = 0;
    *background = false;
    // Tests in_word rather than the text, so that '' still produces an empty argument while a run
    // of blanks produces none.
    auto end_word = [&] {
        if (in_word)
            stages.back().push_back(word);
        word.clear();
        in_word = false;
    };
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        // Inside quotes, blanks, '|' and '&' are plain text. A backslash takes the next character
        // literally in double quotes but is kept as it is in single quotes.
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < line.size())
                word += line[++i];
            else
                word += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            // A quote opens or continues a word: a"b c"d becomes the single word ab cd.
            in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            end_word();
        } else if (c == '|') {
            end_word();
            stages.emplace_back();
        } else if (c == '&' && line.find_first_not_of(" \t\n", i + 1) == std::string_view::npos) {
            // Reached only when nothing but blanks follows the '&'. Elsewhere it is an ordinary
            // character, so "a && b" yields the three words a, && and b in one stage.
            end_word();
            *background = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    end_word();
    return stages;
}

// Expands '*' and '?' in the last component of a device path against the board's files.
std::vector<std::string> expand_glob(const std::string &word)
{
    // A word without wildcards passes through even if no such file exists, which commands creating
    // a file rely on.
    if (word.find_first_of("*?") == std::string::npos)
        return {word};
    size_t slash = word.rfind('/');
    std::string dir = slash == std::string::npos ? "." : word.substr(0, slash + 1);
    std::string pat = slash == std::string::npos ? word : word.substr(slash + 1);
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code given, a missing folder makes an empty loop instead of an exception. A
    // pattern without matches then expands to nothing; it is not kept as literal text.
    for (const auto &e : fs::directory_iterator(board_path(dir), ec)) {
        std::string name = e.path().filename().string();
        // FNM_PERIOD hides names with a leading dot unless the pattern spells the dot out.
        if (fnmatch(pat.c_str(), name.c_str(), FNM_PERIOD) == 0)
            out.push_back(dir + name);
    }
    // Directory order is unspecified, so sorting gives cat, rm and the others a repeatable order.
    std::sort(out.begin(), out.end());
    return out;
}

// Gathers option letters into one string and returns the rest, expanded. For "rm -r -f /tmp/x" the
// flags are "rf" and the operands "/tmp/x"; a lone "-" counts as an operand.
std::vector<std::string> operands(const std::vector<std::string> &argv, std::string *flags)
{
    std::vector<std::string> ops;
    for (size_t i = 1; i < argv.size(); i++) {
        if (argv[i].size() > 1 && argv[i][0] == '-')
            *flags += argv[i].substr(1);
        else
            for (auto &w : expand_glob(argv[i]))
                ops.push_back(w);
    }
    return ops;
}

// Setting takes date and time as one word, so the command line must quote it. Without "-s" and a
// value the board's wall clock is printed.
board_cmd_result_t cmd_date(const std::vector<std::string> &argv)
{
    if (argv.size() >= 3 && argv[1] == "-s") {
        struct tm tm {};
        const char *end = strptime(argv[2].c_str(), "%Y-%m-%d %H:%M:%S", &tm);
        if (!end)
            return {1, "date: invalid date '" + argv[2] + "'\n"};
        // A negative value lets mktime work out daylight saving from the time zone; the zero left
        // by the initializer would claim standard time and could shift a summer time by an hour.
        tm.tm_isdst = -1;
        time_t t = mktime(&tm);
        board_wall_set(t);
        return ok();
    }
    time_t t = time_t(board_wall_sec());
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Z %Y\n", &tm);
    return ok(buf);
}

// Options act in the order given, and words it does not know are ignored.
board_cmd_result_t cmd_hwclock(const std::vector<std::string> &argv)
{
    for (size_t i = 1; i < argv.size(); i++) {
        if (argv[i] == "-w" || argv[i] == "--systohc")
            board_rtc_set(board_wall_sec());
        else if (argv[i] == "-s" || argv[i] == "--hctosys")
            board_wall_set(board_rtc_get());
    }
    return ok();
}

// Brings a path and a bare name to the same key: "/lib/foo.ko" and "foo" both give "foo", so rmmod
// finds what insmod loaded.
std::string module_name(std::string word)
{
    size_t slash = word.rfind('/');
    if (slash != std::string::npos)
        word = word.substr(slash + 1);
    if (word.size() > 3 && word.compare(word.size() - 3, 3, ".ko") == 0)
        word.resize(word.size() - 3);
    return word;
}

// Only the name is recorded; the module file is not opened, so a missing file does not make the
// load fail.
board_cmd_result_t cmd_insmod(const std::vector<std::string> &argv)
{
    if (argv.size() < 2)
        return {1, ""};
    auto &s = st();
    std::string name = module_name(argv[1]);
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (std::find(s.modules.begin(), s.modules.end(), name) != s.modules.end())
        return {1, ""};  // "File exists", as the kernel says for a second load
    s.modules.push_back(name);
    return ok();
}

board_cmd_result_t cmd_rmmod(const std::vector<std::string> &argv)
{
    if (argv.size() < 2)
        return {1, ""};
    auto &s = st();
    std::string name = module_name(argv[1]);
    std::lock_guard<std::recursive_mutex> g(s.lock);
    auto it = std::find(s.modules.begin(), s.modules.end(), name);
    if (it == s.modules.end())
        return {1, ""};
    s.modules.erase(it);
    return ok();
}

// Builds the list from the client count alone, with ids from 200 up. With two clients, "ps | grep
// daemon_client | wc -l" gives 2, as grep itself is not listed.
board_cmd_result_t cmd_ps(const std::vector<std::string> &)
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    std::string out = "PID   USER     TIME  COMMAND\n    1 root      0:01 init\n";
    for (int i = 0; i < s.daemon_clients; i++)
        out += "  " + std::to_string(200 + i) + " root      0:00 ./app/app/daemon_client\n";
    return ok(out);
}

// The pattern is a plain substring, not a regular expression, and the last word other than "-v"
// wins. Without a pattern the empty string matches each line.
board_cmd_result_t cmd_grep(const std::vector<std::string> &argv)
{
    bool invert = false;
    std::string pat;
    for (size_t i = 1; i < argv.size(); i++) {
        if (argv[i] == "-v")
            invert = true;
        else
            pat = argv[i];
    }
    std::istringstream in(board_cmd_stdin());
    std::string line, out;
    bool any = false;
    while (std::getline(in, line)) {
        bool hit = line.find(pat) != std::string::npos;
        // Differing values select the line: a hit without "-v", or a miss with it.
        if (hit != invert) {
            out += line + "\n";
            any = true;
        }
    }
    return {any ? 0 : 1, out};
}

// Counts newlines whatever the options, so text after the last newline adds nothing.
board_cmd_result_t cmd_wc(const std::vector<std::string> &)
{
    const std::string &in = board_cmd_stdin();
    return ok(std::to_string(std::count(in.begin(), in.end(), '\n')) + "\n");
}

board_cmd_result_t cmd_killall(const std::vector<std::string> &argv)
{
    if (argv.size() >= 2) {
        // The callback is copied and then called without the lock; a kill that waits for a thread
        // needing this state would otherwise deadlock.
        std::function<bool()> kill;
        {
            auto &s = st();
            std::lock_guard<std::recursive_mutex> g(s.lock);
            auto it = s.processes.find(argv.back());
            if (it != s.processes.end())
                kill = it->second;
        }
        if (kill)
            return {kill() ? 0 : 1, ""};
    }
    // Registered processes come first; the plain client count is tried only when no callback
    // carries this name.
    if (argv.size() >= 2 && argv.back() == "daemon_client") {
        auto &s = st();
        std::lock_guard<std::recursive_mutex> g(s.lock);
        if (s.daemon_clients == 0)
            return {1, ""};
        s.daemon_clients = 0;
        return ok();
    }
    return {1, ""};  // no such process on the board
}

board_cmd_result_t cmd_daemon_client(const std::vector<std::string> &)
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.daemon_clients++;
    return ok();
}

// Relies on argv holding at least the command name, which run_stage ensures. Options such as "-n"
// are printed like other words.
board_cmd_result_t cmd_echo(const std::vector<std::string> &argv)
{
    std::vector<std::string> words(argv.begin() + 1, argv.end());
    return ok(join(words) + "\n");
}

// Stops at the first unreadable file and returns what was gathered so far with status 1.
board_cmd_result_t cmd_cat(const std::vector<std::string> &argv)
{
    std::string flags, out;
    for (const auto &p : operands(argv, &flags)) {
        std::string data;
        if (!board_read_file(p, data))
            return {1, out};
        out += data;
    }
    return ok(out);
}

board_cmd_result_t cmd_mkdir(const std::vector<std::string> &argv)
{
    std::string flags;
    int status = 0;
    // A failure sets the status but the remaining folders are still tried.
    for (const auto &p : operands(argv, &flags))
        if (board_mkdirs(p) != 0)
            status = 1;
    return {status, ""};
}

// Removes a tree file by file, each at the medium's pace, then what is left of its folders.
void tree_remove(const std::string &host_path, std::error_code &ec)
{
    // symlink_status does not follow links, so a link to a folder is removed itself and the
    // folder's contents stay.
    if (!fs::is_directory(fs::symlink_status(host_path, ec))) {
        board_medium_remove_wait();
        fs::remove(host_path, ec);
        return;
    }
    // Paths are collected first because deleting entries during the walk could disturb the
    // iterator.
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(host_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_directory(ec))
            files.push_back(it->path());
    for (const auto &f : files) {
        board_medium_remove_wait();
        fs::remove(f, ec);
    }
    // Errors of the walk and of single files are dropped here; remove_all tries whatever is left
    // and its result alone decides.
    ec.clear();
    fs::remove_all(host_path, ec);
}

board_cmd_result_t cmd_rm(const std::vector<std::string> &argv)
{
    std::string flags, out;
    auto ops = operands(argv, &flags);
    bool recursive = flags.find('r') != std::string::npos || flags.find('R') != std::string::npos;
    bool verbose = flags.find('v') != std::string::npos;
    int status = 0;
    for (const auto &p : ops) {
        std::error_code ec;
        std::string hp = board_path(p);
        // Not following the link lets a dangling one count as existing, so it can be removed.
        if (!fs::exists(fs::symlink_status(hp, ec))) {
            // A missing operand is an error only without "-f"; the other operands are handled
            // either way.
            if (flags.find('f') == std::string::npos)
                status = 1;
            continue;
        }
        if (fs::is_directory(hp, ec) && !recursive) {
            status = 1;
            continue;
        }
        if (recursive)
            tree_remove(hp, ec);
        else {
            board_medium_remove_wait();
            fs::remove(hp, ec);
        }
        if (ec)
            status = 1;
        else if (verbose)
            out += "removed '" + p + "'\n";
    }
    return {status, out};
}

board_cmd_result_t cmd_cp_mv(const std::vector<std::string> &argv, bool move)
{
    std::string flags;
    auto ops = operands(argv, &flags);
    if (ops.size() < 2)
        return {1, ""};
    std::string dst = board_path(ops.back());
    std::error_code ec;
    bool dst_dir = fs::is_directory(dst, ec);
    int status = 0;
    for (size_t i = 0; i + 1 < ops.size(); i++) {
        std::string src = board_path(ops[i]);
        // With /b an existing folder, "cp /a/x.txt /b" writes /b/x.txt; otherwise the last operand
        // is the target name itself.
        std::string to = dst_dir ? dst + "/" + fs::path(src).filename().string() : dst;
        // Forgets the error left by checking the destination or by the previous source, so each
        // source is judged on its own.
        ec.clear();
        if (move) {
            fs::rename(src, to, ec);
        } else if (fs::is_directory(src, ec)) {
            fs::copy(src, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        } else {
            fs::copy_file(src, to, fs::copy_options::overwrite_existing, ec);
        }
        if (ec)
            status = 1;
    }
    return {status, ""};
}

// Only posts the event: listeners run on this thread before the command returns, and the program
// goes on.
board_cmd_result_t cmd_reboot(const std::vector<std::string> &)
{
    board_event_post("reboot");
    return ok();
}

}  // namespace

void board_cmd_builtin_register()
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (s.builtins)
        return;
    // Set before anything is added, because board_cmd_register calls this function again. A model
    // registering its command below then returns at the check above, and the recursive lock lets
    // the same thread in.
    s.builtins = true;
    // Fills free names only, so a handler already in the table is kept.
    auto add = [&](const char *name, board_cmd_handler_t h) {
        if (!s.handlers.count(name))
            s.handlers[name] = std::move(h);
    };
    add("sync", [](const auto &) {
        board_medium_flush_wait();
        return ok();
    });
    add("date", cmd_date);
    add("hwclock", cmd_hwclock);
    add("insmod", cmd_insmod);
    add("modprobe", cmd_insmod);
    add("rmmod", cmd_rmmod);
    add("ps", cmd_ps);
    add("grep", cmd_grep);
    add("wc", cmd_wc);
    add("killall", cmd_killall);
    // Lookup compares the first word exactly, without resolving paths, so each spelling needs an
    // entry.
    add("./app/app/daemon_client", cmd_daemon_client);
    add("/app/app/daemon_client", cmd_daemon_client);
    add("echo", cmd_echo);
    add("cat", cmd_cat);
    add("mkdir", cmd_mkdir);
    add("rm", cmd_rm);
    add("cp", [](const auto &a) { return cmd_cp_mv(a, false); });
    add("mv", [](const auto &a) { return cmd_cp_mv(a, true); });
    add("reboot", cmd_reboot);
    board_models_register();
}

// Handlers, registered processes and listeners survive a reset; only what commands and events have
// accumulated is cleared.
void board_state_reset()
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.log.clear();
    s.events.clear();
    s.modules.clear();
    s.daemon_clients = 0;
    board_models_reset();
}

// The callback's true becomes killall's status 0. A second registration under the same name
// replaces the first, and an entry stays after its kill.
void board_process_register(const std::string &name, std::function<bool()> kill)
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.processes[name] = std::move(kill);
}

void board_cmd_register(const std::string &name, board_cmd_handler_t handler)
{
    // The built-ins must go in first, so that this handler replaces one of the same name.
    board_cmd_builtin_register();
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.handlers[name] = std::move(handler);
}

board_cmd_handler_t board_cmd_handler(const std::string &name)
{
    board_cmd_builtin_register();
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    auto it = s.handlers.find(name);
    return it == s.handlers.end() ? board_cmd_handler_t{} : it->second;
}

// The reference is to the thread's own buffer, which the next command on this thread changes; copy
// the text to keep it.
const std::string &board_cmd_stdin()
{
    return t_stdin;
}

static board_cmd_result_t run_stage(const std::vector<std::string> &argv)
{
    if (argv.empty())
        return {0, ""};
    // Copied under the lock and called outside it, so a long handler does not block other threads
    // and may be replaced while it runs.
    board_cmd_handler_t h;
    {
        auto &s = st();
        std::lock_guard<std::recursive_mutex> g(s.lock);
        auto it = s.handlers.find(argv[0]);
        if (it != s.handlers.end())
            h = it->second;
    }
    // 127 is the shell's status for a command not found.
    if (!h)
        return {127, ""};
    return h(argv);
}

// Takes the words as they are: no quoting, and '|' has no special meaning. The command is logged
// before it runs, so unknown ones appear too.
board_cmd_result_t board_cmd_run(const std::vector<std::string> &argv)
{
    board_cmd_builtin_register();
    {
        auto &s = st();
        std::lock_guard<std::recursive_mutex> g(s.lock);
        s.log.push_back(join(argv));
    }
    t_stdin.clear();
    return run_stage(argv);
}

board_cmd_result_t board_cmd_line(std::string_view line)
{
    board_cmd_builtin_register();
    {
        auto &s = st();
        std::lock_guard<std::recursive_mutex> g(s.lock);
        s.log.emplace_back(line);
    }
    bool background = false;
    auto stages = split_line(line, &background);
    board_cmd_result_t r{0, ""};
    t_stdin.clear();
    // Stages run one after another, each output held whole in memory. The last stage decides
    // status and output; an earlier failure does not stop the line.
    for (const auto &argv : stages) {
        r = run_stage(argv);
        t_stdin = r.out;
    }
    // Leaves no input behind for code that later calls a handler directly on this thread.
    t_stdin.clear();
    if (background)
        r.status = 0;  // a shell reports success for a started background job
    return r;
}

// Returns the exit status itself, not the encoded wait status that system() gives.
int board_system(std::string_view line)
{
    return board_cmd_line(line).status;
}

std::vector<std::string> board_cmd_log()
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.log;
}

void board_cmd_log_clear()
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.log.clear();
}

void board_event_post(const std::string &name)
{
    std::vector<std::function<void(const std::string &)>> listeners;
    {
        auto &s = st();
        std::lock_guard<std::recursive_mutex> g(s.lock);
        s.events[name]++;
        // Calling from a copy lets a listener add another one; the newcomer hears the next event,
        // not this one.
        listeners = s.listeners;
    }
    for (auto &cb : listeners)
        cb(name);
}

int board_event_count(const std::string &name)
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    auto it = s.events.find(name);
    return it == s.events.end() ? 0 : it->second;
}

void board_event_listen(std::function<void(const std::string &)> cb)
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.listeners.push_back(std::move(cb));
}

std::vector<std::string> board_modules()
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.modules;
}

int board_daemon_client_count()
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.daemon_clients;
}

void board_daemon_client_set(int count)
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.daemon_clients = count;
}
