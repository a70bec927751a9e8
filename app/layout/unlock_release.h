// The timed release of the lock and gate relays after an unlock. One pending release per relay
// for the whole monitor: an unlock from the home screen, the monitor screen, the intercom bus or
// the cloud starts the relay's release or restarts it, so the relay stays on the whole unlock
// time after the last unlock whichever screen is shown. Each origin adds its own part (its
// flags, its button, its report to the cloud), run once when the release runs. The releases are
// plain GUI tasks: they outlive screen switches. GUI thread only.
#pragma once

#include <cstdint>

enum unlock_relay_e {
    UNLOCK_RELAY_DOOR1 = 0,  // lock relay of door station 1
    UNLOCK_RELAY_DOOR2 = 1,  // lock relay of door station 2
    UNLOCK_RELAY_GATE = 2,
    UNLOCK_RELAY_COUNT = 3,
};
// Relay masks for unlock_release_now.
constexpr unsigned UNLOCK_MASK_DOOR1 = 1u << UNLOCK_RELAY_DOOR1;
constexpr unsigned UNLOCK_MASK_DOOR2 = 1u << UNLOCK_RELAY_DOOR2;
constexpr unsigned UNLOCK_MASK_DOORS = UNLOCK_MASK_DOOR1 | UNLOCK_MASK_DOOR2;
constexpr unsigned UNLOCK_MASK_GATE = 1u << UNLOCK_RELAY_GATE;

// An origin's part of a release, run after the relay was switched off.
typedef void (*unlock_release_part_t)(void);
// Distinct parts one release keeps (home, monitor, cloud and a spare).
constexpr int UNLOCK_RELEASE_PARTS_MAX = 4;

// The lock relay of door 1 or 2 (an input number of the monitor channel); -1 for any other.
int unlock_relay_of_door(int door);
// Switches the relay off ms from now, then runs the parts added since it was switched on; a
// release already pending is restarted with ms and keeps its parts. part may be NULL. 0 for a
// relay out of range.
int unlock_release_start(int relay, uint32_t ms, unlock_release_part_t part);
// Releases the relays of mask at once, pending or not: every relay off, then part and the
// pending releases' parts, each part once.
void unlock_release_now(unsigned mask, unlock_release_part_t part);
// 1 while the relay's release is pending.
int unlock_release_pending(int relay);
