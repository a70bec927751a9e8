// Colour codes kept off a console that is not a terminal (console.h).
#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "lock/lock.h"

namespace {

constexpr char ESC = 0x1B;
constexpr char CSI_OPEN = '[';
// A control sequence ends with a byte of this range; parameters and intermediates lie below it.
constexpr unsigned char CSI_FINAL_FIRST = 0x40, CSI_FINAL_LAST = 0x7E;
constexpr size_t CHUNK = 4096;

struct console_out_t {
    int fd;
    // Threads print at once: stdio's own stream lock already orders their writes, but the
    // thread sanitizer cannot see it, so the strip state has a lock it can see.
    lock_mutex_t lock;
    console_strip_t strip GUARDED_BY(lock);
};

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

ssize_t plain_write(void *cookie, const char *buf, size_t size)
{
    auto *c = static_cast<console_out_t *>(cookie);
    lock_guard_t g(c->lock);
    char out[CHUNK];
    for (size_t done = 0; done < size;) {
        size_t n = size - done < CHUNK ? size - done : CHUNK;
        size_t kept = console_colour_strip(c->strip, buf + done, n, out);
        if (!write_all(c->fd, out, kept))
            return done > 0 ? ssize_t(done) : -1;
        done += n;
    }
    return ssize_t(size);
}

// A stream on fd that drops colour codes, line-buffered; nullptr when none can be made.
FILE *plain_stream(int fd)
{
    auto cookie = std::make_unique<console_out_t>();
    cookie->fd = fd;
    cookie_io_functions_t io{nullptr, plain_write, nullptr, nullptr};
    FILE *f = fopencookie(cookie.get(), "w", io);
    if (f == nullptr)
        return nullptr;
    cookie.release();  // the stream's for the life of the process
    setvbuf(f, nullptr, _IOLBF, BUFSIZ);
    return f;
}

}  // namespace

size_t console_colour_strip(console_strip_t &s, const char *in, size_t n, char *out)
{
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        char ch = in[i];
        switch (s.at) {
        case CONSOLE_TEXT:
            if (ch == ESC)
                s.at = CONSOLE_ESCAPE;
            else
                out[kept++] = ch;
            break;
        case CONSOLE_ESCAPE:
            // ESC [ opens a sequence; a lone escape is dropped and the text after it kept.
            if (ch == CSI_OPEN) {
                s.at = CONSOLE_SEQUENCE;
            } else if (ch != ESC) {
                out[kept++] = ch;
                s.at = CONSOLE_TEXT;
            }
            break;
        case CONSOLE_SEQUENCE:
            if ((unsigned char)ch >= CSI_FINAL_FIRST && (unsigned char)ch <= CSI_FINAL_LAST)
                s.at = CONSOLE_TEXT;
            break;
        }
    }
    return kept;
}

void console_colour_only_on_terminal(void)
{
    fflush(stdout);
    fflush(stderr);
    if (!isatty(STDOUT_FILENO))
        if (FILE *f = plain_stream(STDOUT_FILENO))
            stdout = f;
    if (!isatty(STDERR_FILENO))
        if (FILE *f = plain_stream(STDERR_FILENO))
            stderr = f;
}
