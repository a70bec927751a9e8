// The SD-card upgrade: an upgrade set in "/mnt/tf/tmp/" replaces flash partitions and files
// under "/etc/config/run/", with a progress bar drawn straight into the frame buffer.
#pragma once

#include <cstdint>

constexpr const char *UPGRADE_SET_DIR = "/mnt/tf/tmp";
constexpr const char *UPGRADE_RUN_DIR = "/etc/config/run";
// A background copy whose size has not grown for this long has stalled.
constexpr uint32_t UPGRADE_COPY_STALL_MS = 10000;
constexpr uint32_t UPGRADE_COPY_POLL_MS = 300;

// Runs the upgrade. After an upgrade it reboots and does not return. Returns 1 when there was
// nothing to do, 0 when a copy or a flash write failed: no file of the run folder is replaced
// then (flash images written before it stay written), nothing reboots and the set stays on the
// card. A set once applied is marked so on the card and never applied again, also when the
// settings record could not be saved before the reboot.
int sd_upgrade_run(void);
void upgrade_fb_rect_fill(int x, int y, int width, int height, uint8_t red, uint8_t green, uint8_t blue);
void upgrade_progress_draw(void);
// Size in bytes, or -1 when the file cannot be opened.
long upgrade_file_size(const char *path);

// What runs after the reboot command: by default the thread waits for ever, as the reboot
// ends the process. Tests put in a function that returns.
void sd_upgrade_halt_set(void (*halt)(void));
