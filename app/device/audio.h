// Audio input and output. Only what the recorder calls is declared here.
#pragma once

// Audio input consumers (bits): who receives the microphone frames.
constexpr int AUDIO_INPUT_RECORD = 1;

// Adds consumers; 0 and no change when any of them is already set, else 1.
int audio_input_flag_set(int bits);
// Removes consumers; 1.
int audio_input_flag_clear(int bits);
