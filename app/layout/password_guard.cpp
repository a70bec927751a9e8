// Wrong-attempt limit of the keypad passwords.
#include "password_guard.h"

#include <cstdio>

#include "board/board.h"
#include "language.h"
#include "lock/lock.h"

namespace {

// Counts wrong keypad codes per guard and refuses entries for a while once too many came in a row.
// The engine functions work on a guard and a time handed to them and take no lock; the functions
// below them read the clock and hold the lock of g_guards around each access to a guard. A check
// compares the codes first and then books the result, and the wait and text functions read the
// same state back.
constexpr size_t CODE_FIELD_SIZE = 5;  // four digits and a NUL, as the settings record keeps them

struct guards_t {
    lock_mutex_t lock;
    password_guard_t guard[PASSWORD_GUARD_COUNT] GUARDED_BY(lock);
};
guards_t g_guards;

} // namespace

// ---- Engine ----------------------------------------------------------------------------------

void password_guard_init(password_guard_t *guard)
{
    guard->failures = 0;
    guard->paused_until_ms = 0;
}

uint64_t password_guard_pause_left(const password_guard_t *guard, uint64_t now_ms)
{
    return guard->paused_until_ms > now_ms ? guard->paused_until_ms - now_ms : 0;
}

// The attempt that starts a pause still returns PASSWORD_GUARD_WRONG. With 5 tries and 60000 ms, a
// fifth wrong code at 1000 ms sets the end to 61000; attempts before that are refused, and a wrong
// one at 61000 counts as the first of a new row.
int password_guard_attempt(password_guard_t *guard, int matched, uint64_t now_ms)
{
    if (password_guard_pause_left(guard, now_ms) > 0)
        return PASSWORD_GUARD_PAUSED;
    guard->paused_until_ms = 0;
    if (matched) {
        guard->failures = 0;
        return PASSWORD_GUARD_RIGHT;
    }
    if (++guard->failures >= PASSWORD_GUARD_TRIES) {
        guard->failures = 0;
        // Never 0, which means "no pause", even on a clock that starts at 0.
        guard->paused_until_ms = now_ms + PASSWORD_GUARD_PAUSE_MS;
    }
    return PASSWORD_GUARD_WRONG;
}

int password_code_equal(const char *typed, const char *stored, size_t size)
{
    if (!typed || !stored || size == 0)
        return 0;
    // Both texts are read to their ends (bounded by size) and every byte is compared.
    unsigned diff = 0;
    size_t typed_len = 0;
    size_t stored_len = 0;
    while (typed_len < size && typed[typed_len])
        typed_len++;
    while (stored_len < size && stored[stored_len])
        stored_len++;
    diff |= typed_len != stored_len;
    // With a size of 5, a typed "12345" fills the field without a NUL and is refused, even when
    // the stored field holds the same five bytes.
    diff |= typed_len == size;  // too long to be a code of this field
    for (size_t i = 0; i < size; i++) {
        unsigned char a = i < typed_len ? (unsigned char)typed[i] : 0;
        unsigned char b = i < stored_len ? (unsigned char)stored[i] : 0;
        diff |= (unsigned)(a ^ b);
    }
    return diff == 0 && stored_len > 0;
}

// ---- The monitor's guards --------------------------------------------------------------------

int password_guard_check_any(int which, const char *entered, const char *const codes[], int count)
{
    if (which < 0 || which >= PASSWORD_GUARD_COUNT)
        return PASSWORD_GUARD_WRONG;
    // The loop does not stop at a match, and it runs before the lock is taken. During a pause
    // password_guard_attempt drops the result, so a right code neither passes nor resets the
    // guard.
    int matched = 0;
    for (int i = 0; i < count; i++)
        if (codes[i])
            matched |= password_code_equal(entered, codes[i], CODE_FIELD_SIZE);
    uint64_t now = board_mono_ms();
    lock_guard_t hold(g_guards.lock);
    password_guard_t *guard = &g_guards.guard[which];
    int result = password_guard_attempt(guard, matched, now);
    if (result == PASSWORD_GUARD_PAUSED)
        printf("password paused %u s\n", (unsigned)((password_guard_pause_left(guard, now) + 999) / 1000));
    return result;
}

int password_guard_check(int which, const char *entered, const char *expected)
{
    const char *codes[] = {expected};
    return password_guard_check_any(which, entered, codes, 1);
}

uint32_t password_guard_wait_ms(int which)
{
    if (which < 0 || which >= PASSWORD_GUARD_COUNT)
        return 0;
    uint64_t now = board_mono_ms();
    lock_guard_t hold(g_guards.lock);
    return (uint32_t)password_guard_pause_left(&g_guards.guard[which], now);
}

int password_guard_paused_text(int which, char *buf, size_t size)
{
    // Read once, so that the decision and the seconds shown agree. They are rounded up: 1 ms left
    // gives (1 + 999) / 1000 = 1 s, not 0.
    uint32_t wait_ms = password_guard_wait_ms(which);
    if (wait_ms == 0 || buf == nullptr || size == 0)
        return 0;
    return language_string_number(LANGUAGE_ROW_CODE_PAUSED, (unsigned)((wait_ms + 999) / 1000), buf, size);
}

int password_guard_failures(int which)
{
    if (which < 0 || which >= PASSWORD_GUARD_COUNT)
        return 0;
    lock_guard_t hold(g_guards.lock);
    return g_guards.guard[which].failures;
}

void password_guard_reset(void)
{
    lock_guard_t hold(g_guards.lock);
    for (password_guard_t &guard : g_guards.guard)
        password_guard_init(&guard);
}
