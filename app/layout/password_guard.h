// Wrong-attempt limit of the unit's passwords: after PASSWORD_GUARD_TRIES wrong codes in a row a
// password refuses every code for PASSWORD_GUARD_PAUSE_MS. One count per password, shared by
// every keypad that asks for it (the alarm keypad and the security page both ask for the
// security password), kept in memory only: the settings file keeps its format. Any thread.
#pragma once

#include <cstdint>

enum password_guard_e {
    PASSWORD_GUARD_SERVICE = 0,   // the service password (protected settings pages)
    PASSWORD_GUARD_SECURITY = 1,  // the security password (security page, alarm keypad)
    PASSWORD_GUARD_COUNT = 2,
};

constexpr int PASSWORD_GUARD_TRIES = 5;
constexpr uint32_t PASSWORD_GUARD_PAUSE_MS = 60000;

enum password_guard_result_e {
    PASSWORD_GUARD_WRONG = 0,
    PASSWORD_GUARD_RIGHT = 1,
    PASSWORD_GUARD_PAUSED = 2,  // refused unchecked: the pause runs
};

// Compares the entered code with the expected one (both NUL-terminated), unless the pause runs.
// A right code clears the count; the wrong code that reaches the limit starts the pause.
int password_guard_check(int which, const char *entered, const char *expected);
// Milliseconds left of the pause (0 when codes are taken).
uint32_t password_guard_wait_ms(int which);
// Wrong codes counted since the last right one or the last pause.
int password_guard_failures(int which);
// Forgets counts and pauses (start-up and tests).
void password_guard_reset(void);
