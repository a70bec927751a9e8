// The playback screen: the media list of the SD card or the flash photos.
#pragma once

#include "gui/layout.h"

extern const layout_t layout_playback;

// Chooses the source list (SD card when mounted, else flash photos) and starts at its newest page.
void layout_playback_parm_init(void);
