// Wrong-attempt limit of the four-digit passwords typed on the keypads (security password,
// service password and access code): after PASSWORD_GUARD_TRIES wrong codes in a row a guard
// pauses, and no code is compared until the pause has run out. A right code ends the row.
// The counters live in memory only (a restart takes longer than the pause anyway).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int PASSWORD_GUARD_TRIES = 5;              // wrong codes in a row before a pause
constexpr uint32_t PASSWORD_GUARD_PAUSE_MS = 60000;  // length of the pause

// The guard's state; the engine functions take the monotonic time and do no I/O.
struct password_guard_t {
    int failures;               // wrong codes since the last right one or the last pause
    uint64_t paused_until_ms;   // monotonic end of the running pause, 0 when none
};

// Results of a check.
enum password_guard_result_e {
    PASSWORD_GUARD_WRONG = 0,   // compared and wrong (may have started a pause)
    PASSWORD_GUARD_RIGHT = 1,   // compared and right
    PASSWORD_GUARD_PAUSED = 2,  // not compared: the pause is running
};

// ---- Engine ----------------------------------------------------------------------------------

void password_guard_init(password_guard_t *guard);
// Milliseconds left of the pause at now_ms, 0 when none runs.
uint64_t password_guard_pause_left(const password_guard_t *guard, uint64_t now_ms);
// Books one attempt whose comparison gave matched: a password_guard_result_e. A running pause
// refuses the attempt without booking it.
int password_guard_attempt(password_guard_t *guard, int matched, uint64_t now_ms);

// Compares a typed code with a stored one of at most size bytes (a settings field need not end
// with a NUL): 1 when both hold the same text, which is not empty. Time does not depend on
// where they differ.
int password_code_equal(const char *typed, const char *stored, size_t size);

// ---- The guards of the monitor (any thread; locked) ------------------------------------------

// One count per password, shared by every keypad that asks for it.
enum password_guard_e {
    PASSWORD_GUARD_SERVICE = 0,   // the service password and the access code (protected pages)
    PASSWORD_GUARD_SECURITY = 1,  // the security password (security page, alarm keypad)
    PASSWORD_GUARD_COUNT = 2,
};

// Compares the entered code with the expected one (a settings field of 5 bytes or a NUL-ended
// text), unless the pause of guard which runs: a password_guard_result_e. Prints
// "password paused %u s" while the pause runs.
int password_guard_check(int which, const char *entered, const char *expected);
// The same against several accepted codes (NULL entries are skipped): right when one matches.
int password_guard_check_any(int which, const char *entered, const char *const codes[], int count);
// Milliseconds left of the pause (0 when codes are taken).
uint32_t password_guard_wait_ms(int which);
// What a keypad shows instead of "Password Error" while the pause runs (also right after the
// wrong code that started it): that entry is paused, and the seconds left ("Code entry paused
// for %u s", the language table's own row LANGUAGE_ROW_CODE_PAUSED in the current language).
// The code is not compared then, so "Password Error" would be wrong for the right code.
constexpr size_t PASSWORD_GUARD_TEXT_SIZE = 192;
// 1 with the text in buf while the pause of guard which runs, else 0 (buf untouched).
int password_guard_paused_text(int which, char *buf, size_t size);
// Wrong codes counted since the last right one or the last pause.
int password_guard_failures(int which);
// Forgets counts and pauses (start-up and tests).
void password_guard_reset(void);
