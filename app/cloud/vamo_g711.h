// G.711 mu-law (ITU-T G.711) between one byte per sample and 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes len mu-law bytes into 16-bit PCM (native byte order) in out, which holds out_size
// bytes: the PCM bytes written (2 per sample), or -1 when they would not fit (nothing written).
int vamo_g711_decode(const uint8_t *in, size_t len, uint8_t *out, size_t out_size);
// One sample.
int16_t vamo_g711_ulaw_sample(uint8_t u);
