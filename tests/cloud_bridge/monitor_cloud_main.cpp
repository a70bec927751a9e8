// The entry of the cloud link's end-to-end test programs.
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>
#include "../support/program_end.h"

// The monitor's module threads never end; the program leaves without running static
// destructors under them.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    test_program_end(RUN_ALL_TESTS());
}
