// Runs an outside tool (openssl, a server) from a test: argument vector, no shell, output
// discarded; its exit status, or -1 when it did not exit normally.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace test_support {

// In the child: standard output to out_fd (-1: discarded), standard error discarded, then
// the tool; never returns.
[[noreturn]] inline void exec_tool(const std::vector<std::string> &argv, int out_fd)
{
    int null = open("/dev/null", O_WRONLY);
    dup2(out_fd >= 0 ? out_fd : null, 1);
    dup2(null, 2);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

inline int wait_tool(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline int run(const std::vector<std::string> &argv)
{
    pid_t pid = fork();
    if (pid == 0)
        exec_tool(argv, -1);
    return wait_tool(pid);
}

// As run(), with the tool's standard output kept in *out.
inline int run_output(const std::vector<std::string> &argv, std::string *out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        exec_tool(argv, fds[1]);
    }
    close(fds[1]);
    out->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        out->append(buf, (size_t)n);
    close(fds[0]);
    return wait_tool(pid);
}

}  // namespace test_support
