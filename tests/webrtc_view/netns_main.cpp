// The entry of the monitor's browser-viewing test: the whole process moves into a network
// namespace of its own before any thread starts, so the monitor, its stand-ins on loopback and
// the viewer server share a private network that ends with the process; the test joins
// Chromium's namespace to it with a veth pair. Without the right to make one, the test skips.
#include <sched.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "own_netns.h"
#include "peer_process.h"
#include "../support/program_end.h"

bool g_own_netns = false;

// The monitor's module threads never end; the program leaves without running static
// destructors under them.
int main(int argc, char **argv)
{
    g_own_netns = unshare(CLONE_NEWNET) == 0 && peer::run({"ip", "link", "set", "lo", "up"}) == 0;
    testing::InitGoogleTest(&argc, argv);
    test_program_end(RUN_ALL_TESTS());
}
