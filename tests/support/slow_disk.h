// The slow disk of a test program started with the slow_disk library preloaded
// (slow_disk.cpp): its controls, found in the process at run time.
#pragma once

#include <dlfcn.h>

extern "C" {
// How a slowed open waits (a test passes the board clock's sleep); nullptr: in real time.
typedef void (*slow_disk_wait_fn)(unsigned ms);
// From now on an open for writing of a file under root (an absolute folder) on a file system
// other than a memory one waits wait_ms; root nullptr: no open waits.
void slow_disk_set(const char *root, unsigned wait_ms, slow_disk_wait_fn wait);
// How many opens waited so far.
unsigned slow_disk_waits(void);
}

struct slow_disk_controls_t {
    decltype(&slow_disk_set) set;
    decltype(&slow_disk_waits) waits;
};

// The controls of the preloaded library; both nullptr when it is not preloaded.
inline slow_disk_controls_t slow_disk_controls()
{
    slow_disk_controls_t c{};
    c.set = reinterpret_cast<decltype(&slow_disk_set)>(dlsym(RTLD_DEFAULT, "slow_disk_set"));
    c.waits = reinterpret_cast<decltype(&slow_disk_waits)>(dlsym(RTLD_DEFAULT, "slow_disk_waits"));
    if (!c.set || !c.waits)
        c = {};
    return c;
}
