// Small services of the library: clock, address checks, random values, hex text, DTLS identity.
#pragma once

#include <cstddef>
#include <cstdint>

struct sockaddr;

enum vamo_p2p_addr_scope_e {
    VAMO_P2P_SCOPE_LOOPBACK = 1,
    VAMO_P2P_SCOPE_LINK_LOCAL = 2,
    VAMO_P2P_SCOPE_UNSPECIFIED = 3,
    VAMO_P2P_SCOPE_GLOBAL = 4,
};

// Monotonic milliseconds (the board clock, so tests can step it).
uint64_t vamo_p2p_misc_now_ms();
bool vamo_p2p_misc_timeout_elapsed(uint64_t start_ms, uint32_t timeout_ms);

int vamo_p2p_misc_addr_scope(const struct sockaddr *addr);
int vamo_p2p_misc_check_ip_support(bool *has_ipv4, bool *has_ipv6);
int vamo_p2p_misc_is_ipv4(const char *text, size_t len);
int vamo_p2p_misc_is_ipv6(const char *text, size_t len);
int vamo_p2p_misc_is_ip(const char *text, size_t len);
void vamo_p2p_misc_set_blocking(int fd, int blocking);
struct uv_handle_s;
void vamo_p2p_misc_release_uv_handle(struct uv_handle_s *handle);

// Random values from the library's CTR-DRBG (seeded once from the platform entropy source).
// Return 0, or -1 when the generator could not be seeded (the buffer is then zeroed).
int vamo_p2p_misc_random_string(char *buf, size_t size);
int vamo_p2p_misc_random_digits(char *buf, size_t size);
int vamo_p2p_misc_random_bytes(uint8_t *buf, size_t len);

int vamo_p2p_misc_bin_to_hex(char *out, size_t out_size, const uint8_t *bytes, size_t count,
                             char separator);
int vamo_p2p_misc_hex_value(char c);
int vamo_p2p_misc_strncasecmp(const char *a, const char *b, size_t n);
int vamo_p2p_misc_log_hex(const char *prefix, const uint8_t *bytes, size_t count);

// DTLS identity. *len is the buffer size on entry, the PEM text length plus terminator on exit.
int vamo_p2p_misc_gen_pkey(char *pem, size_t *len);
int vamo_p2p_misc_gen_cert(const char *key_pem, size_t key_len, char *pem, size_t *len);
int vamo_p2p_misc_cert_fingerprint(const char *hash_name, const char *cert_pem, size_t cert_len,
                                   char *out, size_t out_size);

// The library's shared CTR-DRBG in the mbedtls f_rng form (the context argument is unused).
// Returns 0 or an mbedtls error code.
// The library's generator: (re)seeded by start-up (0 or the mbedtls error), freed by shut-down.
// An engine used without the library seeds it on its first draw.
int vamo_p2p_misc_drbg_seed();
void vamo_p2p_misc_drbg_free();
int vamo_p2p_misc_drbg_random(void *unused, unsigned char *out, size_t len);
