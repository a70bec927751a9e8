// Doubles of the neighbours the upgrade and timer services' tests do not run: the MQTT
// session (its online state set by the test), the direct-connect session, the local network,
// the P2P reset and the online log service. The progress reports of a download and the
// commands handed to the data-point core are recorded.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace upg_neighbours {
struct record_t {
    std::mutex lock;
    int online = 0;
    int mqc_inits = 0;
    std::vector<std::string> progress;
    int progress_ret = 0;  // what a progress report answers
    std::vector<std::string> dp_cmds;
};
record_t &rec();
void reset();
void set_online(int on);
int mqc_inits();
std::vector<std::string> progress();
std::vector<std::string> dp_cmds();  // "origin:{json}" of each data-point command  // "percent,cid,type" of each progress report
}  // namespace upg_neighbours
