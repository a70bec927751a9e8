// The entry of the main-road test: the process moves into its own network namespace before
// anything starts a thread, then runs the story.
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "main_road_net.h"

// The monitor's module threads never end; the program leaves without running static
// destructors under them.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!main_road::net_enter())
        printf("no network namespace of its own: the story runs on the host's loopback, without the browser\n");
    int r = RUN_ALL_TESTS();
    main_road::net_release();
    fflush(stdout);
    _exit(r);
}
