// Audio input (microphone: to the clip recorder and, as G.711 mu-law, to the cloud) and
// audio output (speaker: 16-bit PCM staged into 2048-byte frames for the platform).
#pragma once

#include <array>
#include <cstdint>

enum audio_input_consumer_e { AUDIO_INPUT_RECORD = 1, AUDIO_INPUT_APP = 2 };

constexpr int AUDIO_IN_RATE = 8000;
constexpr int AUDIO_AEC_RETRY_FRAMES = 100;
constexpr int AUDIO_ULAW_BUF = 1024;  // mu-law bytes per frame at most (one per sample)
constexpr int AUDIO_OUT_FRAME = 2048;
constexpr int AUDIO_OUT_STAGE = 4096;

// The equaliser record both devices are given at open (the equaliser itself stays off), as
// the platform lays it out: 32-bit words and, for the band gains and types, 16-bit fields.
constexpr int AUDIO_EQ_ATTR_BYTES = 136;
std::array<uint8_t, AUDIO_EQ_ATTR_BYTES> audio_eq_attr(void);

int audio_input_init(void);
void audio_input_enable(uint8_t on);
int audio_input_flag_set(int bits);
int audio_input_flag_clear(int bits);
void audio_input_aec_reset(void);
void audio_input_open(void);
// One pass of the input task (the task runs it every 10 ms).
void audio_input_pass(void);
// G.711 mu-law of len 16-bit samples into out (room for out_size bytes); the bytes written, or
// -1 when the frame does not fit.
int audio_ulaw_encode(const int16_t *pcm, int samples, uint8_t *out, int out_size);

int audio_output_init(void);
void audio_output_device_open(void);
int audio_output_device_reset(int32_t channels, int32_t rate);
int audio_output_write(const uint8_t *pcm, int len);
void audio_output_buffer_clear(void);
int audio_output_volume_set(unsigned volume);
unsigned audio_output_volume_get(void);
int32_t audio_output_buffered_get(void);
int audio_output_drain_wait(int ms);
int audio_output_device_close(void);
// Sends what is staged as one last frame, padded with silence to the frame size (the end of a
// tone would otherwise wait in the stage for the next write); 1 when a frame was sent.
int audio_output_flush(void);
// Bytes staged and not yet sent.
int audio_output_staged_get(void);
