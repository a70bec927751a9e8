// The media store's file removals, carried out by a thread of their own. Removing a file waits
// for the medium (a slow card takes a second for a few thousand files): the store takes its
// records off the lists and the indexes at once, under its lock, and hands the files over here,
// so that neither the GUI thread nor anyone waiting for the store's lock waits for the card.
//
// Removals run in the order they were handed over. A removal handed over for a card never
// reaches the next card: once the card changes, what was still waiting for the old one is left.
#pragma once

#include <cstdint>
#include <string_view>

// Hands over the removal of one file of bytes bytes; returns at once. Files of the card count as
// free space on it (media_remove_pending_bytes) until they are removed.
void media_remove_file(std::string_view device_path, uint64_t bytes, bool on_card);
// Hands over the removal of a folder with everything in it (a folder set aside whole).
void media_remove_tree(std::string_view device_path, bool on_card);
// The bytes of the card's files handed over and not removed yet.
uint64_t media_remove_pending_bytes(void);
// The card goes, comes or is formatted: waits for the removal of the one file in progress (one
// file's wait for the medium, never a whole folder), after which nothing handed over for the
// card before runs. Not for the GUI thread.
void media_remove_card_changed(void);
// Waits until everything handed over before the call was carried out (or left, for a card that
// changed), at most MEDIA_REMOVE_SYNC_LIMIT_MS. 1 when it was, else 0. Not for the GUI thread.
int media_remove_sync(void);

constexpr unsigned MEDIA_REMOVE_SYNC_LIMIT_MS = 120000;
