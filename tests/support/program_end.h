// The end of a test program whose module threads run for the life of the process, as on the
// device: it leaves without running static destructors under them, and removes the message
// queues those threads used and the board's attribute trees in memory, so that nothing of the
// program stays on the host.
#pragma once

#include <unistd.h>

#include <cstdio>

#include "board/board.h"

[[noreturn]] inline void test_program_end(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    board_release();
    _exit(status);
}
