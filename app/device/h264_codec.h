// H.264 encoder and decoder. Only what the recorder calls is declared here.
#pragma once

// Encoder outputs (bits): who receives the encoded frames.
constexpr int H264_OUTPUT_RECORD = 1;

// Adds outputs; 0 when any of them is already set, else 1.
int h264_encode_flag_set(int bits);
// Removes outputs; 1.
int h264_encode_flag_clear(int bits);
