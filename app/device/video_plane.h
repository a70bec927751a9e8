// The full-screen video plane under the GUI layer (owned by the video input module).
#pragma once

#include <cstdint>

constexpr int VIDEO_PLANE_WIDTH = 1280;
constexpr int VIDEO_PLANE_HEIGHT = 800;
constexpr int VIDEO_PLANE_BPP = 3;

// The plane (1280 x 800, 24-bit, DMA memory); with draw_time_ms, also the time_ms_get time of
// its last drawing.
uint8_t *video_plane_get(uint64_t *draw_time_ms);
// Fills the whole plane with 0.
void video_plane_clear(void);
// The plane's lock: held by whoever draws into the plane and by the screen's composition, so
// that the composition never reads (or shows) a half-drawn plane.
void video_plane_lock(void);
void video_plane_unlock(void);
