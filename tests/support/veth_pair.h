// A second network namespace joined to this process's own by a veth pair, for tests whose
// process runs in a namespace of its own (unshare(CLONE_NEWNET) before any thread starts) and
// need a peer on a real interface (browsers gather no loopback candidates). Made by "ip" as
// argument vectors; the namespace is deleted when the record goes.
#ifndef VETH_PAIR_H
#define VETH_PAIR_H

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.h"

namespace test_support {

struct veth_end {
    std::string ifname, addr;  // interface name and address with prefix ("10.9.0.1/24")
};

class veth_pair {
public:
    // ns: the far namespace's name; near stays in this process's namespace, far goes to ns.
    veth_pair(const std::string &ns, const veth_end &near, const veth_end &far) : ns_(ns)
    {
        if (run({"ip", "netns", "add", ns_}) != 0)
            return;
        made_ = true;
        ok_ = run({"ip", "link", "add", near.ifname, "type", "veth", "peer", "name", far.ifname, "netns", ns_}) == 0 &&
              run({"ip", "addr", "add", near.addr, "dev", near.ifname}) == 0 &&
              run({"ip", "-n", ns_, "addr", "add", far.addr, "dev", far.ifname}) == 0 &&
              run({"ip", "link", "set", near.ifname, "up"}) == 0 &&
              run({"ip", "-n", ns_, "link", "set", far.ifname, "up"}) == 0 &&
              run({"ip", "-n", ns_, "link", "set", "lo", "up"}) == 0;
        // ICE agents list only interfaces that run: wait (up to 2 s) for both carriers.
        bool up = false;
        for (int i = 0; ok_ && !up && i < 100; i++) {
            up = carrier({"ip", "link", "show", near.ifname}) && carrier({"ip", "-n", ns_, "link", "show", far.ifname});
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ok_ = ok_ && up;
    }
    ~veth_pair()
    {
        if (made_)
            run({"ip", "netns", "del", ns_});  // the pair goes with it
    }
    veth_pair(const veth_pair &) = delete;
    veth_pair &operator=(const veth_pair &) = delete;
    // True when both ends are up with their addresses.
    bool ok() const { return ok_; }
    const std::string &ns() const { return ns_; }

private:
    static bool carrier(const std::vector<std::string> &show)
    {
        std::string out;
        return run_output(show, &out) == 0 && out.find("LOWER_UP") != std::string::npos;
    }
    std::string ns_;
    bool made_ = false, ok_ = false;
};

}  // namespace test_support

#endif
