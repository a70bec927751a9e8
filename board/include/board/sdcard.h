// The board's SD card slot: a card is a folder under the board root that a test inserts and
// removes. Inserted, it shows as "/dev/mmcblk0" (and "/dev/mmcblk0p1" while it carries a
// partition); "mount DEV DIR" makes its files appear under DIR, "umount DIR" hides them again,
// "mkdosfs ... DEV" wipes it. Nothing here touches the host's mounts or devices. A board started
// on a root whose card was left in the slot has it there again, unmounted, as at power-on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Puts a card into the slot (a fresh, empty, partitioned card the first time).
void board_sdcard_insert();
// Pulls the card out; a mount of it stays in place but its files are gone until reinsertion.
void board_sdcard_remove();
bool board_sdcard_inserted();
// Device path where the card is mounted ("" when it is not).
std::string board_sdcard_mount_point();
// A card whose file system no mount accepts (until it is formatted).
void board_sdcard_set_unmountable(bool on);
// The card's volume label as the last mkdosfs set it.
std::string board_sdcard_label();

// Space figures: the capacity (8 GiB on a new board) less the bytes of the files on the card,
// or (after set_free, until set_capacity) a fixed free figure.
void board_sdcard_set_free(uint64_t bytes);
void board_sdcard_set_capacity(uint64_t bytes);

struct board_statfs_t {
    uint64_t block_size;
    uint64_t blocks;
    uint64_t blocks_avail;
};

// File-system figures of the file system holding a device path (statfs of the device):
// the card's own when the path lies on the mounted card, the host folder's otherwise.
// 0, or -1 when the path does not exist.
int board_statfs(std::string_view device_path, board_statfs_t *out);
