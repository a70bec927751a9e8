// The console's colour codes: dropped from text written to a file or pipe, whichever way the
// text is cut into writes; kept off standard output and standard error when they are no terminal.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console.h"

namespace {

std::string strip(const std::string &in, size_t piece)
{
    console_strip_t s;
    std::string out;
    for (size_t at = 0; at < in.size(); at += piece) {
        std::string part = in.substr(at, piece);
        std::string buf(part.size(), '\0');
        buf.resize(console_colour_strip(s, part.data(), part.size(), buf.data()));
        out += buf;
    }
    return out;
}

TEST(ConsoleTest, ColourCodesAreDroppedWhereverTheTextIsCut)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain line\n", "plain line\n"},
        {"\x1b[1;31mwifi linked, internet not reachable\n\x1b[0m", "wifi linked, internet not reachable\n"},
        {"\x1b[0;33m[video_record:0078]\tfile is to little\n\x1b[0m", "[video_record:0078]\tfile is to little\n"},
        {"\x1b[1;34m\n\rSend Event : ( id1)\n\r\x1b[0m", "\n\rSend Event : ( id1)\n\r"},
        {"12 \x1b[94mDEBUG\x1b[0m \x1b[90mice.cpp:7:\x1b[0m text", "12 DEBUG ice.cpp:7: text"},
        {"a lone \x1b escape", "a lone  escape"},
        {"\x1b[m[bracket kept]", "[bracket kept]"},
        {"ends inside \x1b[1;3", "ends inside "},
    };
    for (const auto &c : cases)
        for (size_t piece = 1; piece <= c.in.size(); piece++)
            EXPECT_EQ(strip(c.in, piece), c.out) << "cut every " << piece << ": " << c.in;
}

// The monitor's own streams, written to a pipe as the world writes them to a unit's log.
TEST(ConsoleTest, StreamsThatAreNoTerminalCarryNoColour)
{
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        console_colour_only_on_terminal();
        printf("\x1b[0;33m[capture:0050]\t snap jpg:%s %dkb \n\x1b[0m", "a.jpg", 12);
        fprintf(stderr, "\x1b[31mred\x1b[0m line\n");
        fflush(nullptr);
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    auto read_all = [](int fd) {
        std::string text;
        char buf[256];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        close(fd);
        return text;
    };
    EXPECT_EQ(read_all(out[0]), "[capture:0050]\t snap jpg:a.jpg 12kb \n");
    EXPECT_EQ(read_all(err[0]), "red line\n");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
