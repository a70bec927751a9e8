// G.711 mu-law against an independent coder: Python's audioop (lin2ulaw / ulaw2lin) over every
// 16-bit sample and every byte; and the output room every call checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "run_tool.h"
#include "vamo_g711.h"

namespace {

// audioop's answer for a script, as hex text, or "" when Python or audioop is missing.
std::string python_hex(const char *script)
{
    std::string out;
    // Python's warnings are silenced because importing audioop can raise a deprecation notice. A
    // failed run gives "", which the size check in each caller turns into a clear failure.
    if (test_support::run_output({"/usr/bin/python3", "-W", "ignore", "-c", script}, &out) != 0)
        return "";
    // print ends its text with a newline; left in, it would break the exact length and text
    // comparisons.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::vector<uint8_t> unhex(const std::string &h)
{
    std::vector<uint8_t> b(h.size() / 2);
    // Two digits make one byte, so "ff7e" gives 0xFF, 0x7E. An odd last digit is ignored, and stoi
    // throws on text that does not start as hex.
    for (size_t i = 0; i < b.size(); i++)
        b[i] = uint8_t(std::stoi(h.substr(2 * i, 2), nullptr, 16));
    return b;
}

// Lower-case digits, high half first, as Python's bytes.hex() writes them, so that the texts
// compare directly.
std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

}  // namespace

TEST(G711Test, EncodesEverySampleAsAudioopDoes)
{
    // One mu-law byte per sample and two hex digits per byte: 65536 samples give 131072
    // characters.
    const std::string want = python_hex(
        "import audioop,struct;"
        "print(audioop.lin2ulaw(struct.pack('<65536h',*range(-32768,32768)),2).hex())");
    ASSERT_EQ(65536u * 2, want.size()) << "python3 with audioop is needed";
    std::vector<uint8_t> pcm(65536 * 2);
    // The counter is an int so that it can pass 32767 and end the loop. Sample v lands at byte (v
    // + 32768) * 2: -32768 at 0, and 0 at 65536.
    for (int v = -32768; v < 32768; v++) {
        int16_t s = int16_t(v);
        memcpy(&pcm[size_t(v + 32768) * 2], &s, 2);
    }
    std::vector<uint8_t> out(65536);
    ASSERT_EQ(65536, vamo_g711_encode(pcm.data(), pcm.size(), out.data(), out.size()));
    EXPECT_EQ(want, hex(out.data(), out.size()));

    // 16 kHz: the first sample of every pair.
    std::vector<uint8_t> half(32768);
    // 65536 samples make 32768 pairs, so output byte i must equal the full encoding's byte 2 * i.
    ASSERT_EQ(32768, vamo_g711_encode_16K(pcm.data(), pcm.size(), half.data(), half.size()));
    const auto all = unhex(want);
    for (size_t i = 0; i < half.size(); i++)
        ASSERT_EQ(all[2 * i], half[i]) << i;
}

TEST(G711Test, DecodesEveryByteAsAudioopDoes)
{
    const std::string want =
        python_hex("import audioop;print(audioop.ulaw2lin(bytes(range(256)),2).hex())");
    // Each of the 256 bytes decodes to a two-byte sample, which is four hex digits.
    ASSERT_EQ(256u * 4, want.size()) << "python3 with audioop is needed";
    std::vector<uint8_t> in(256);
    for (int i = 0; i < 256; i++)
        in[size_t(i)] = uint8_t(i);
    std::vector<uint8_t> out(512);
    ASSERT_EQ(512, vamo_g711_decode(in.data(), in.size(), out.data(), out.size()));
    EXPECT_EQ(want, hex(out.data(), out.size()));
    // Every byte survives decode and encode, except the second zero (0x7F decodes as 0xFF does).
    for (int i = 0; i < 256; i++) {
        uint8_t back = vamo_g711_ulaw_byte(vamo_g711_ulaw_sample(uint8_t(i)));
        EXPECT_EQ(i == 0x7F ? 0xFF : i, back) << i;
    }
}

TEST(G711Test, NothingIsWrittenWhenTheResultDoesNotFit)
{
    const uint8_t pcm[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // four samples and a stray byte
    uint8_t out[8];
    // room is only what the codec is told; out itself has eight bytes in every row, so a write
    // past the stated room shows up instead of leaving the array.
    struct row_t {
        const char *what;
        int (*fn)(const uint8_t *, size_t, uint8_t *, size_t);
        const uint8_t *in;
        size_t len, room;
        int result;
    };
    // Nine bytes hold four whole samples: four bytes encoded, or two at 16 kHz where each pair
    // gives one. Four mu-law bytes decode to eight.
    const row_t rows[] = {
        {"encode: exact room", vamo_g711_encode, pcm, 9, 4, 4},
        {"encode: one short", vamo_g711_encode, pcm, 9, 3, -1},
        {"encode: no input bytes", vamo_g711_encode, pcm, 0, 0, 0},
        {"encode: no input", vamo_g711_encode, nullptr, 4, 8, -1},
        {"16K: exact room", vamo_g711_encode_16K, pcm, 9, 2, 2},
        {"16K: one short", vamo_g711_encode_16K, pcm, 9, 1, -1},
        {"decode: exact room", vamo_g711_decode, pcm, 4, 8, 8},
        {"decode: one byte short", vamo_g711_decode, pcm, 4, 7, -1},
        {"decode: no input", vamo_g711_decode, nullptr, 4, 8, -1},
    };
    for (const row_t &r : rows) {
        memset(out, 0xEE, sizeof out);
        EXPECT_EQ(r.result, r.fn(r.in, r.len, out, r.room)) << r.what;
        // Checks the bytes after the result, or the whole buffer when the call refuses: a result
        // of 4 leaves bytes 4 to 7 at the 0xEE fill.
        for (size_t i = r.result > 0 ? size_t(r.result) : 0; i < sizeof out; i++)
            EXPECT_EQ(0xEE, out[i]) << r.what << " byte " << i;
    }
    EXPECT_EQ(-1, vamo_g711_encode(pcm, 8, nullptr, 8));
}
