// The host's System V message queues in one board root's key block, read from the kernel's list.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

constexpr int HOST_QUEUE_KEY_BLOCK = 256;  // the keys of one board root: its base plus 0-255

struct host_queue_t {
    int id;
};

// The host's queues whose keys lie in the block at base, by key.
inline std::map<key_t, host_queue_t> host_queues(key_t base)
{
    std::map<key_t, host_queue_t> out;
    std::ifstream f("/proc/sysvipc/msg");
    std::string line;
    std::getline(f, line);  // the heading
    while (std::getline(f, line)) {
        std::istringstream is(line);
        long long key;
        int id;
        if (!(is >> key >> id))
            continue;
        if (key >= base && key < base + HOST_QUEUE_KEY_BLOCK)
            out[key_t(key)] = {id};
    }
    return out;
}
