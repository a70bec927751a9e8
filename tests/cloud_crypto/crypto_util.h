// Helpers of the encryption tests: hex, files, the openssl tool's AES-128-CBC decryption.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run_tool.h"

namespace crypto_util {

inline std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string slurp(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

inline void spill(const std::filesystem::path &p, const std::string &data)
{
    std::ofstream(p, std::ios::binary) << data;
}

// "openssl enc -d -aes-128-cbc" of cipher under the 16 key bytes and the 16 IV bytes (as hex
// on the command line); the plain text, or "<openssl failed>".
inline std::string openssl_decrypt(const std::filesystem::path &dir, const std::string &cipher,
                                   const std::string &key16, const std::string &iv16)
{
    std::filesystem::path in = dir / "cipher.bin", out = dir / "plain.bin";
    spill(in, cipher);
    std::filesystem::remove(out);
    int st = test_support::run({"openssl", "enc", "-d", "-aes-128-cbc", "-K", hex(key16), "-iv", hex(iv16), "-in",
                                in.string(), "-out", out.string()});
    return st == 0 ? slurp(out) : std::string("<openssl failed>");
}

// A picture-like block of n bytes (not all the same, so a wrong block shows).
inline std::string picture(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 131 + 7) ^ (i >> 8));
    return s;
}

}  // namespace crypto_util
