// Recording doubles of the MQTT session's neighbours: the work state's posts, the data-point
// core's queue, serial numbers and query answers, the timer and time-zone services.
#pragma once

#include <cjson/cJSON.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace mqc_doubles {
struct record_t {
    std::mutex lock;
    std::vector<std::string> calls;  // "unregister(1)", "unactive(0)", "upgrd(tp,cid)", ...
    std::vector<std::string> dp_cmds;  // origin and the command JSON
    int post_ret = 0;
    uint32_t serial = 100;
    std::atomic<int> permit{0};  // read by the client's thread
    std::vector<int> statuses;  // the network status callback's values
};
record_t &rec();
void add(const std::string &call);
std::vector<std::string> calls();
// Permit callback and network status callback for the gateway record.
int permit(void);
void on_nw_status(int status);
}  // namespace mqc_doubles
