// G.711 mu-law (ITU-T G.711) between one byte per sample and 16-bit PCM (native byte order).
// The phone's and the browser's talk-back arrive in it, and the WebRTC viewers get the monitor's
// PCM audio in it. Lengths are bytes; every call checks the output room first and writes
// nothing when the result would not fit.
#pragma once

#include <cstddef>
#include <cstdint>

// Encodes the len / 2 whole samples of in (a trailing odd byte is ignored) into one byte each:
// the bytes written, or -1 when out_size is too small or a pointer is missing.
int vamo_g711_encode(const uint8_t *in, size_t len, uint8_t *out, size_t out_size);
// As vamo_g711_encode for 16 kHz input going out at 8 kHz: only the first sample of every pair
// is kept, so len / 4 bytes are written.
int vamo_g711_encode_16K(const uint8_t *in, size_t len, uint8_t *out, size_t out_size);
// Decodes len mu-law bytes into 16-bit PCM in out, which holds out_size bytes: the PCM bytes
// written (2 per sample), or -1 when they would not fit (nothing written).
int vamo_g711_decode(const uint8_t *in, size_t len, uint8_t *out, size_t out_size);

// One sample each way.
uint8_t vamo_g711_ulaw_byte(int16_t pcm);
int16_t vamo_g711_ulaw_sample(uint8_t u);
