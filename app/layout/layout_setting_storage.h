// The Storage page: formats the SD card or deletes recorded media, each behind a dialog that
// shows a spinner until the work is done.
#pragma once

#include <cstdint>

void layout_setting_storage_enter(void);
void layout_setting_storage_quit(void);

constexpr int STORAGE_DIALOG_ID = 1;
constexpr uint32_t STORAGE_VIDEO_ID = 3;  // check boxes of the delete dialog
constexpr uint32_t STORAGE_PHOTO_ID = 4;
constexpr uint32_t STORAGE_FORMAT_POLL_MS = 1000;
constexpr uint32_t STORAGE_DELETE_DELAY_MS = 2000;
