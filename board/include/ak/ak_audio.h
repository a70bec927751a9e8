// Audio input (microphone) and output (speaker) of the SoC. On the simulated board the
// microphone plays a tone or a WAV file at its sample rate, in real time on the board clock,
// and the speaker drains into a WAV sink at its sample rate, also on the board clock.
#pragma once

#include <cstdint>

struct ak_audio_param_t {
    int32_t sample_rate;
    int32_t sample_bits;
    int32_t channel_num;
    int32_t dev_id;
};

// ---- input --------------------------------------------------------------------------------

// One captured frame; the first two words are the data and its length.
struct ak_audio_frame_t {
    uint8_t *data;
    uint32_t len;
    uint32_t seq_no;
    uint64_t ts_ms;
};
static_assert(sizeof(ak_audio_frame_t) == 24);

// Echo cancellation read back: the fifth word is nonzero while it is active.
struct ak_ai_aec_attr_t {
    uint32_t words[6];
};
static_assert(sizeof(ak_ai_aec_attr_t) == 24);

constexpr int AK_AI_FRAME_MS = 40;  // the microphone delivers 40 ms per frame

// 0 and the device opened, or -1.
int ak_ai_open(const ak_audio_param_t *param);
int ak_ai_get_handle_id(int dev, int *handle);
int ak_ai_close(int handle);
int ak_ai_set_gain(int handle, int gain);
int ak_ai_set_volume(int handle, int volume);
int ak_ai_set_source(int handle, int source);
// Attribute records are the platform's: the words the system hands over are kept and reported.
int ak_ai_set_nr_attr(int handle, const uint32_t *words, int count);
int ak_ai_set_nr(int handle, int enable);
int ak_ai_set_agc_attr(int handle, const uint32_t *words, int count);
int ak_ai_set_agc(int handle, int enable);
int ak_ai_set_aec_attr(int handle, const uint32_t *words, int count);
int ak_ai_set_aec(int handle, int enable);
int ak_ai_get_aec_attr(int handle, ak_ai_aec_attr_t *attr);
int ak_ai_set_aslc_attr(int handle, const uint32_t *words, int count);
int ak_ai_set_eq_attr(int handle, const void *record, int size);
int ak_ai_set_eq(int handle, int enable);
int ak_ai_clear_frame_buffer(int handle);
int ak_ai_start_capture(int handle);
int ak_ai_stop_capture(int handle);
// Never waits: 0 and a frame to release, or -1 when none is due.
int ak_ai_get_frame(int handle, ak_audio_frame_t *frame);
int ak_ai_release_frame(int handle, ak_audio_frame_t *frame);

// ---- output -------------------------------------------------------------------------------

struct ak_ao_buf_status_t {
    int32_t total;   // bytes the queue holds at most
    int32_t queued;  // bytes not yet played
};

// A handle (>= 0) or -1.
int ak_ao_open(const ak_audio_param_t *param);
int ak_ao_close(int handle);
int ak_ao_reset_params(int handle, const ak_audio_param_t *param);
int ak_ao_set_gain(int handle, int gain);
int ak_ao_set_volume(int handle, int volume);
int ak_ao_enable_speaker(int handle, int enable);
int ak_ao_set_nr_attr(int handle, const uint32_t *words, int count);
int ak_ao_set_nr(int handle, int enable);
int ak_ao_set_aslc_attr(int handle, const uint32_t *words, int count);
int ak_ao_set_eq_attr(int handle, const void *record, int size);
int ak_ao_set_eq(int handle, int enable);
// Queues PCM, waiting (on the board clock) while the queue is full; the bytes queued or -1.
int ak_ao_send_frame(int handle, const uint8_t *data, uint32_t len);
int ak_ao_get_buf_status(int handle, ak_ao_buf_status_t *status);
