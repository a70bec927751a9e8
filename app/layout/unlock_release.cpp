// One pending release per relay: a plain GUI task per relay, found again by its callback and
// relay, so a GUI library started afresh (as tests do) leaves no stale handle behind.
#include "unlock_release.h"

#include <cstdint>

#include "board_io.h"
#include "lvgl.h"

namespace {

// Only the first count entries are valid; part_add keeps them non-null and distinct.
struct release_t {
    unlock_release_part_t parts[UNLOCK_RELEASE_PARTS_MAX];
    int count;
};

// Holds just the parts. Whether a release is pending is decided by pending_task, so a nonzero
// count alone does not mean one is.
struct unlock_release_state_t {
    release_t relay[UNLOCK_RELAY_COUNT];
};
unlock_release_state_t g_release;

void release_task(lv_task_t *task);

lv_task_t *pending_task(int relay)
{
    for (lv_task_t *t = lv_task_get_next(nullptr); t != nullptr; t = lv_task_get_next(t))
        if (t->task_cb == release_task && intptr_t(t->user_data) == relay)
            return t;
    return nullptr;
}

void part_add(release_t &r, unlock_release_part_t part)
{
    if (part == nullptr)
        return;
    // Repeated unlocks from one origin add the same function again; it is kept once and so runs
    // once.
    for (int i = 0; i < r.count; i++)
        if (r.parts[i] == part)
            return;
    if (r.count < UNLOCK_RELEASE_PARTS_MAX)
        r.parts[r.count++] = part;
}

void relay_off(int relay)
{
    // Door relays are numbered from 1 in the board call, so UNLOCK_RELAY_DOOR2 (1) becomes 2.
    if (relay == UNLOCK_RELAY_GATE)
        gate_relay_set(0);
    else
        door_lock_relay_set(relay + 1, 0);
}

// Ends the relay's release (pending or not) and moves its parts into out.
void release_take(int relay, release_t &out)
{
    lv_task_t *t = pending_task(relay);
    release_t &r = g_release.relay[relay];
    if (t != nullptr) {
        // LVGL tasks repeat, so deleting the task is what makes the release happen once.
        lv_task_del(t);
        for (int i = 0; i < r.count; i++)
            part_add(out, r.parts[i]);
    }
    // Emptied before the caller runs the parts, so a part that starts this relay again begins with
    // a fresh list.
    r.count = 0;
    relay_off(relay);
}

void parts_run(const release_t &parts)
{
    // Works on the caller's own copy, so parts may start or end releases without disturbing this
    // loop.
    for (int i = 0; i < parts.count; i++)
        parts.parts[i]();
}

void release_task(lv_task_t *task)
{
    int relay = int(intptr_t(task->user_data));
    if (relay < 0 || relay >= UNLOCK_RELAY_COUNT) {
        lv_task_del(task);
        return;
    }
    release_t parts{};
    release_take(relay, parts);
    parts_run(parts);
}

}  // namespace

int unlock_relay_of_door(int door)
{
    if (door == 1)
        return UNLOCK_RELAY_DOOR1;
    if (door == 2)
        return UNLOCK_RELAY_DOOR2;
    return -1;
}

int unlock_release_start(int relay, uint32_t ms, unlock_release_part_t part)
{
    if (relay < 0 || relay >= UNLOCK_RELAY_COUNT)
        return 0;
    release_t &r = g_release.relay[relay];
    lv_task_t *t = pending_task(relay);
    if (t == nullptr) {
        r.count = 0;  // parts of a release that can no longer run
        // The relay number itself is stored in the pointer, so there is nothing to free and
        // pending_task can compare it directly.
        t = lv_task_create(release_task, ms, LV_TASK_PRIO_MID, reinterpret_cast<void *>(intptr_t(relay)));
        if (t == nullptr)
            return 0;
    } else {
        lv_task_set_period(t, ms);
        // The new period counts from now: with 5000 ms, a second unlock 2000 ms into the wait
        // releases 5000 ms after that second unlock.
        lv_task_reset(t);
    }
    part_add(r, part);
    return 1;
}

void unlock_release_now(unsigned mask, unlock_release_part_t part)
{
    release_t parts{};
    // Added first, so it runs before the pending parts and a pending duplicate is skipped.
    part_add(parts, part);
    // Mask 5 takes relays 0 and 2. Every selected relay is switched off before the first part
    // runs.
    for (int relay = 0; relay < UNLOCK_RELAY_COUNT; relay++)
        if (mask & (1u << relay))
            release_take(relay, parts);
    parts_run(parts);
}

int unlock_release_pending(int relay)
{
    if (relay < 0 || relay >= UNLOCK_RELAY_COUNT)
        return 0;
    return pending_task(relay) != nullptr;
}
