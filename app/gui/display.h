// Display driver (declarations the channel control calls).
#pragma once

// Whether the refresh thread composes the video plane under the GUI layer.
void refresh_video_compose_set(int on);
