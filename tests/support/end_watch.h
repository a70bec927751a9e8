// A watcher process that runs a shell script once a test process ends in any way, also when a
// time-out kills it before its destructors run: the script reads its standard input, the read
// end of a pipe whose write end only the test (and its children) hold, until the end of file.
// The watcher is a grandchild in a session of its own, so a kill of the test's process group or
// tree does not reach it and the test never waits for it; it ends when its script does.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace test_support {

// Starts the watcher with sh -c script, $1... = args; the write end of its pipe (close-on-exec),
// -1 when it could not start.
inline int end_watch_start(const char *script, const std::vector<std::string> &args)
{
    // Everything the child needs is made before the fork: only async-signal-safe calls after it.
    std::vector<const char *> argv{"sh", "-c", script, "sh"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        if (fork() != 0)
            _exit(0);
        setsid();
        dup2(fds[0], 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close_range(3, ~0U, 0);
        execv("/bin/sh", const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    close(fds[0]);
    if (child < 0) {
        close(fds[1]);
        return -1;
    }
    waitpid(child, nullptr, 0);
    return fds[1];
}

}  // namespace test_support
