// The cloud live-view screen, shown while the phone app watches, and the cloud playback
// screen, shown while the phone app plays recordings from the SD card.
#pragma once

#include "gui/layout.h"

struct _lv_task_t;

extern const layout_t layout_vamo;
extern const layout_t layout_vamo_video_playback;

void layout_vamo_enter(void);
void layout_vamo_quit(void);
void layout_vamo_video_playback_enter(void);
void layout_vamo_video_playback_quit(void);

// Feeds the placeholder frame to the cloud until the encoder streams (layout-tagged, 500 ms).
void vamo_pview_placeholder_task(struct _lv_task_t *task);
constexpr unsigned VAMO_PLACEHOLDER_MS = 500;
