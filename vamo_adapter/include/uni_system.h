// Sleep, random values and the platform hooks of the cloud code.
#pragma once

#include <cstddef>
#include <cstdint>

void uni_sleep_ms(uint32_t ms);
// Each byte is a strong random value below limit (0 means 255; -1 gives zero bytes).
int uni_random_bytes(uint8_t *buf, int n, int limit);
int uni_random_hex_str(char *buf, int n);
uint32_t uni_random_u32(void);
// The strong generator itself, for callers that need raw bytes (the TLS layer's random
// callback has this signature).
int uni_random_fill(void *ctx, unsigned char *buf, size_t len);

void uni_system_reset(int kind);
const char *uni_get_serial_no(void);
const char *uni_get_reset_reason(void);
