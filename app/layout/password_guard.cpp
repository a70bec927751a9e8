// Wrong-attempt limit of the unit's passwords (see password_guard.h).
#include "password_guard.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board.h"

namespace {

struct guard_slot_t {
    int failures = 0;
    uint64_t paused_until_ms = 0;  // board monotonic time; 0 = no pause
};

struct guard_state_t {
    std::mutex lock;
    guard_slot_t slot[PASSWORD_GUARD_COUNT];
};

guard_state_t &gs()
{
    static guard_state_t s;
    return s;
}

bool valid(int which)
{
    return which >= 0 && which < PASSWORD_GUARD_COUNT;
}

// Ends a pause that has run out; the slot's lock is held.
uint32_t wait_locked(guard_slot_t &slot, uint64_t now)
{
    if (slot.paused_until_ms == 0)
        return 0;
    if (now >= slot.paused_until_ms) {
        slot.paused_until_ms = 0;
        return 0;
    }
    return uint32_t(slot.paused_until_ms - now);
}

// Equal texts, compared over the whole length so the time taken does not tell the first
// wrong digit.
bool codes_equal(const char *a, const char *b)
{
    size_t la = std::strlen(a);
    size_t lb = std::strlen(b);
    unsigned diff = la != lb;
    size_t n = la < lb ? la : lb;
    for (size_t i = 0; i < n; i++)
        diff |= unsigned(uint8_t(a[i]) ^ uint8_t(b[i]));
    return diff == 0;
}

}  // namespace

int password_guard_check(int which, const char *entered, const char *expected)
{
    if (!valid(which) || entered == nullptr || expected == nullptr)
        return PASSWORD_GUARD_WRONG;
    guard_state_t &s = gs();
    std::lock_guard<std::mutex> g(s.lock);
    guard_slot_t &slot = s.slot[which];
    uint64_t now = board_mono_ms();
    if (wait_locked(slot, now) > 0)
        return PASSWORD_GUARD_PAUSED;
    if (codes_equal(entered, expected)) {
        slot.failures = 0;
        return PASSWORD_GUARD_RIGHT;
    }
    if (++slot.failures >= PASSWORD_GUARD_TRIES) {
        slot.failures = 0;
        slot.paused_until_ms = now + PASSWORD_GUARD_PAUSE_MS;
        printf("password %d: %d wrong codes, paused for %u s\n", which, PASSWORD_GUARD_TRIES,
               unsigned(PASSWORD_GUARD_PAUSE_MS / 1000));
    }
    return PASSWORD_GUARD_WRONG;
}

uint32_t password_guard_wait_ms(int which)
{
    if (!valid(which))
        return 0;
    guard_state_t &s = gs();
    std::lock_guard<std::mutex> g(s.lock);
    return wait_locked(s.slot[which], board_mono_ms());
}

int password_guard_failures(int which)
{
    if (!valid(which))
        return 0;
    guard_state_t &s = gs();
    std::lock_guard<std::mutex> g(s.lock);
    return s.slot[which].failures;
}

void password_guard_reset(void)
{
    guard_state_t &s = gs();
    std::lock_guard<std::mutex> g(s.lock);
    for (guard_slot_t &slot : s.slot)
        slot = guard_slot_t{};
}
