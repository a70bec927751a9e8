// Recording doubles of the activation flow's neighbours that this build does not hold yet: the
// local-network protocol, local timer tasks, the upgrade and configuration services, the P2P
// credentials and the online log service. A test links actv_neighbours.cpp for them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace actv_neighbours {

struct record_t {
    std::mutex lock;
    std::vector<std::string> calls;
    int lan_ret = 0;
    int timer_task_ret = 0;
    void (*on_p2p_reset)() = nullptr;  // run when the P2P credentials are cleared
};
record_t &rec();
void add(const std::string &call);
std::vector<std::string> calls();
size_t count(const std::string &call);
void reset();

}  // namespace actv_neighbours
