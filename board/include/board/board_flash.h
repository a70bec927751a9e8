// The board's NOR flash: MTD partitions "/dev/mtd0".."/dev/mtd8" as image files under the
// root (erased bytes read 0xFF), written by the "mtd_debug" command:
//   mtd_debug erase DEV OFFSET LENGTH     sets the range to 0xFF (whole erase blocks)
//   mtd_debug write DEV OFFSET LENGTH FILE  programs the first LENGTH bytes of FILE
//   mtd_debug read DEV OFFSET LENGTH FILE   copies the range into FILE
//   mtd_debug info DEV
// Programming can only clear bits, as on NOR flash: writing over unerased bytes ANDs them.
// Numbers are decimal or 0x-hexadecimal. Ranges beyond the partition fail.
#pragma once

#include <cstdint>
#include <string>

// The size of a partition by its device path; 0 when the board has none.
uint32_t board_flash_part_size(const std::string &device_path);
// The whole partition image (erased if never written).
std::string board_flash_read(const std::string &device_path);
// Makes the next "mtd_debug write" to the partition fail half-way (a worn or failing chip).
void board_flash_fail_next_write(const std::string &device_path);
// Erase and write counts per partition since the board started, for tests.
int board_flash_erase_count(const std::string &device_path);
int board_flash_write_count(const std::string &device_path);
