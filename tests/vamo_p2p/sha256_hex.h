// SHA-256 of a byte run as lower-case hex, for the tests that check transfers end to end.
#pragma once

#include <mbedtls/sha256.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace peer {

class sha256_hex {
public:
    sha256_hex()
    {
        mbedtls_sha256_init(&ctx_);
        mbedtls_sha256_starts_ret(&ctx_, 0);
    }
    ~sha256_hex() { mbedtls_sha256_free(&ctx_); }
    sha256_hex(const sha256_hex &) = delete;
    sha256_hex &operator=(const sha256_hex &) = delete;
    void add(const void *data, size_t len)
    {
        mbedtls_sha256_update_ret(&ctx_, static_cast<const unsigned char *>(data), len);
    }
    std::string done()
    {
        unsigned char out[32];
        mbedtls_sha256_finish_ret(&ctx_, out);
        std::string hex;
        char b[3];
        for (unsigned char c : out) {
            snprintf(b, sizeof(b), "%02x", c);
            hex += b;
        }
        return hex;
    }

private:
    mbedtls_sha256_context ctx_;
};

}  // namespace peer
