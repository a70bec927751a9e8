// A veth pair between two network namespaces for tests that need two hosts: each end gets an
// address and is brought up, with the loopback of each named namespace. A namespace name of ""
// is the calling process's own. The caller makes and deletes the named namespaces.
#ifndef VETH_LINK_H
#define VETH_LINK_H

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "peer_process.h"  // tests/vamo_p2p: peer::run
#include "test_netns.h"

namespace veth_link {

struct end {
    std::string netns;  // "" = this process's namespace
    std::string ifname;
    std::string cidr;   // e.g. "10.9.0.1/24"
};

// "ip" with "-n NS" when the end lies in a named namespace.
inline std::vector<std::string> ip_in(const end &e, std::vector<std::string> args)
{
    std::vector<std::string> argv{"ip"};
    if (!e.netns.empty())
        argv.insert(argv.end(), {"-n", e.netns});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Makes the pair and waits (up to 2 s) for the carrier on both ends: ICE agents list only
// running interfaces. False when a step failed.
inline bool make(const end &a, const end &b)
{
    std::vector<std::string> add = {"link", "add", a.ifname, "type", "veth", "peer", "name", b.ifname};
    if (!b.netns.empty())
        add.insert(add.end(), {"netns", b.netns});
    bool ok = peer::run(ip_in(a, add)) == 0;
    for (const end *e : {&a, &b}) {
        ok = ok && peer::run(ip_in(*e, {"addr", "add", e->cidr, "dev", e->ifname})) == 0 &&
             peer::run(ip_in(*e, {"link", "set", e->ifname, "up"})) == 0 &&
             (e->netns.empty() || peer::run(ip_in(*e, {"link", "set", "lo", "up"})) == 0);
    }
    if (!ok)
        return false;
    auto up = [](const end &e) {
        std::string show = "ip " + (e.netns.empty() ? std::string() : "-n " + e.netns + " ") + "link show " + e.ifname;
        return peer::run({"sh", "-c", show + " | grep -q LOWER_UP"}) == 0;
    };
    for (int i = 0; i < 100 && !(up(a) && up(b)); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

// Two named namespaces joined by a veth pair (the ends' netns name them, from test_netns::name),
// deleted when it ends, on drop(), or by the namespace watcher when the test is killed.
class netns_pair {
public:
    enum result { MADE, NO_NETNS, LINK_FAILED };

    netns_pair() = default;
    netns_pair(const netns_pair &) = delete;
    netns_pair &operator=(const netns_pair &) = delete;
    ~netns_pair() { drop(); }

    // NO_NETNS when namespaces cannot be made here (no root or no iproute2: the caller skips).
    result make(const end &a, const end &b)
    {
        if (!add(a.netns))
            return NO_NETNS;
        return add(b.netns) && veth_link::make(a, b) ? MADE : LINK_FAILED;
    }
    void drop()
    {
        for (const std::string &n : made_)
            test_netns::del(n);
        made_.clear();
    }

private:
    bool add(const std::string &name)
    {
        if (!test_netns::add(name))
            return false;
        made_.push_back(name);
        return true;
    }
    std::vector<std::string> made_;
};

}  // namespace veth_link

#endif
