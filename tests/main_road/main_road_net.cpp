// The main-road test's network namespaces (see main_road_net.h).
#include "main_road_net.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "run_tool.h"

namespace main_road {

namespace {

bool g_own = false;
std::string g_view;
bool g_view_made = false;

using test_support::run;

// The link of dev has its carrier; ns "" is this process's namespace.
bool link_up(const std::string &ns, const char *dev)
{
    std::vector<std::string> argv = {"ip"};
    if (!ns.empty())
        argv.insert(argv.end(), {"-n", ns});
    argv.insert(argv.end(), {"link", "show", dev});
    std::string out;
    return test_support::run_output(argv, &out) == 0 && out.find("LOWER_UP") != std::string::npos;
}

}  // namespace

bool net_enter(void)
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return false;
    // Tools started from here (ip, the stand-ins) inherit the namespace.
    g_view = "mrview" + std::to_string(getpid());
    g_own = run({"ip", "link", "set", "lo", "up"}) == 0;
    return g_own;
}

bool net_own(void) { return g_own; }
const std::string &net_view_name(void) { return g_view; }

bool net_view_make(void)
{
    if (!g_own)
        return false;
    if (!g_view_made) {
        g_view_made = run({"ip", "netns", "add", g_view}) == 0;
        if (!g_view_made)
            return false;
        bool ok = run({"ip", "link", "add", DEV_IF, "type", "veth", "peer", "name", VIEW_IF, "netns", g_view}) == 0 &&
                  run({"ip", "addr", "add", std::string(DEV_IP) + "/24", "dev", DEV_IF}) == 0 &&
                  run({"ip", "-n", g_view, "addr", "add", std::string(VIEW_IP) + "/24", "dev", VIEW_IF}) == 0 &&
                  run({"ip", "link", "set", DEV_IF, "up"}) == 0 &&
                  run({"ip", "-n", g_view, "link", "set", VIEW_IF, "up"}) == 0 &&
                  run({"ip", "-n", g_view, "link", "set", "lo", "up"}) == 0;
        if (!ok)
            return false;
    }
    // ICE lists only interfaces that run: wait for the carrier on both ends.
    for (int i = 0; i < 100; i++) {
        if (link_up("", DEV_IF) && link_up(g_view, VIEW_IF))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void net_release(void)
{
    if (g_view_made)
        run({"ip", "netns", "del", g_view});
    g_view_made = false;
}

}  // namespace main_road
