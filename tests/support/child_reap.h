// Waiting for a forked child of a test.
#pragma once

#include <sys/wait.h>

#include <cerrno>

// Waits until the child ends (a signal arriving meanwhile does not cut the wait) and returns its
// wait status.
inline int child_reap(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}
