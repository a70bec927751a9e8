// The monitor's console: its lines carry terminal colour codes, which belong on a terminal (the
// device's serial console) and not in a file the console is written to (the simulated unit's log).
#pragma once

#include <cstddef>

// Where a colour code stands in a stream, carried from one piece of output to the next (a code
// may be cut between two writes).
enum console_code_e { CONSOLE_TEXT = 0, CONSOLE_ESCAPE, CONSOLE_SEQUENCE };

struct console_strip_t {
    console_code_e at = CONSOLE_TEXT;
};

// Copies the text of in[0..n) to out (room for n bytes) without its colour codes (ESC [ ... final
// byte); returns the bytes written.
size_t console_colour_strip(console_strip_t &s, const char *in, size_t n, char *out);

// When standard output or standard error is not a terminal, the stream is replaced by one that
// writes the same text without colour codes, line by line. Called first in main.
void console_colour_only_on_terminal(void);
