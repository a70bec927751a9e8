// The board's speaker on the host's sound card (SDL2 audio), when the host has one.
#pragma once

// Opens the host's sound card and plays what the board's speaker is sent from then on. With no
// sound card (no audio driver works, as under a virtual display or in CI, or none opens a
// device) it says so in one line and the speaker stays silent: false. SDL_AUDIODRIVER chooses
// the driver.
bool sim_audio_open(void);
// Stops following the speaker and closes the sound card (nothing when it was not open).
void sim_audio_close(void);
