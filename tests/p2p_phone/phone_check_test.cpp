// A real 640x360 H.264 stream (x264) and mu-law audio packed as the device's channels carry them,
// written as the phone's raw dumps, read back by the phone's readers into its files, and then
// judged by the independent python3 check (phone_check.py: its own parser, ffprobe, ffmpeg).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "annexb_util.h"
#include "media_test_util.h"
#include "phone_wire.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty vector, so callers have to check the size.
bytes read_file(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the bytes are out before another
// process opens the file.
void write_file(const fs::path &p, const bytes &b)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// Builds one packet of a raw dump: six 32-bit words, the optional extension, a length word, then
// RTP header and payload. The fifth word holds the extension's size, 8 for its four 16-bit values
// or 0 without one, and the length word counts the 12 RTP header bytes too.
bytes media_packet(uint32_t req, uint8_t pt, bool marker, uint16_t seq, const bytes &payload, const uint16_t *ext)
{
    bytes out;
    phone::put32(out, req);
    phone::put32(out, 0);
    phone::put32(out, seq * 40u);
    phone::put32(out, 0);
    phone::put32(out, ext ? 8 : 0);
    phone::put32(out, 0);
    for (int i = 0; ext && i < 4; i++) {
        // Extension values go low byte first, unlike the RTP sequence number below, which goes
        // high byte first.
        out.push_back(uint8_t(ext[i]));
        out.push_back(uint8_t(ext[i] >> 8));
    }
    phone::put32(out, uint32_t(12 + payload.size()));
    bytes rtp = {0x80, uint8_t((marker ? 0x80 : 0) | pt), uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 0, 0, 0, 10};
    out.insert(out.end(), rtp.begin(), rtp.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(PhoneCheck, RealStreamJudgedByTheIndependentCheck)
{
    // The process id keeps parallel runs apart; a folder left under the same id is cleared first.
    fs::path dir = fs::temp_directory_path() / ("p2p-phone-check-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path src = dir / "in.h264";
    tool_output("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=15 -frames:v 15 "
        "-pix_fmt yuv420p -c:v libx264 -g 15 -bsf:v h264_mp4toannexb " + src.string() + " 2>&1");
    bytes in = read_file(src);
    ASSERT_GT(in.size(), 5000u) << "ffmpeg made no stream";

    // Channel 1: one NAL unit per frame piece; FU-A of 1250 bytes; the key frame's first packet
    // carries width, height and rate.
    const uint32_t LIVE = 101, AUDIO = 102;
    bytes ch1;
    uint16_t seq = 0;
    const uint16_t ext[4] = {1, 640, 360, 15};
    for (const bytes &n : annexb_nal_units(in)) {
        std::vector<bytes> payloads;
        if (n.size() <= 1250) {
            payloads.push_back(n);
        } else {
            // Starts at 1 because the NAL header byte is not sent as payload but split over the
            // two FU bytes. A unit of 3000 bytes gives pieces of 1250, 1250 and 499.
            for (size_t off = 1; off < n.size(); off += 1250) {
                size_t len = std::min<size_t>(1250, n.size() - off);
                uint8_t se = uint8_t((off == 1 ? 0x80 : 0) | (off + len == n.size() ? 0x40 : 0));
                // The first byte keeps the top three bits of the NAL header with type 28, the
                // second carries the real type with the start and end flags. A header of 0x65
                // gives 0x7c, then 0x85, 0x05 and 0x45 for first, middle and last piece.
                bytes p = {uint8_t((n[0] & 0xe0) | 28), uint8_t(se | (n[0] & 0x1f))};
                p.insert(p.end(), n.begin() + long(off), n.begin() + long(off + len));
                payloads.push_back(p);
            }
        }
        // Type 7 is the sequence parameter set, which precedes the key picture.
        bool key = (n[0] & 0x1f) == 7;
        for (size_t i = 0; i < payloads.size(); i++) {
            // The sequence number runs on across NAL units, while the marker is set on the last
            // packet of each.
            bytes pk = media_packet(LIVE, phone::PT_H264, i + 1 == payloads.size(), seq++, payloads[i],
                                    key && i == 0 ? ext : nullptr);
            ch1.insert(ch1.end(), pk.begin(), pk.end());
        }
    }
    // Channel 2: a second of mu-law in 320-byte packets.
    bytes ch2, ulaw;
    const uint16_t aext[4] = {2, 0, 0, 0};
    for (uint16_t k = 0; k < 25; k++) {
        // The first byte is 0x80 + k, so no two packets are alike and a lost or swapped one shows
        // in the comparison.
        bytes pay(320);
        for (size_t i = 0; i < pay.size(); i++)
            pay[i] = uint8_t(0x80 + (i * 13 + k) % 64);
        ulaw.insert(ulaw.end(), pay.begin(), pay.end());
        bytes pk = media_packet(AUDIO, phone::PT_PCMU, true, k, pay, aext);
        ch2.insert(ch2.end(), pk.begin(), pk.end());
    }
    write_file(dir / "ch1.raw", ch1);
    write_file(dir / "ch2.raw", ch2);

    // The phone's readers make its files.
    phone::video_depack v;
    phone::media_reader r1([&](const phone::media_packet_t &p) { v.add(p); });
    r1.feed(ch1.data(), ch1.size());
    bytes audio;
    phone::media_reader r2([&](const phone::media_packet_t &p) { audio.insert(audio.end(), p.payload.begin(), p.payload.end()); });
    r2.feed(ch2.data(), ch2.size());
    ASSERT_FALSE(r1.bad());
    EXPECT_EQ(audio, ulaw);
    write_file(dir / "live.h264", v.annexb());
    write_file(dir / "live-audio.ulaw", audio);
    std::ofstream(dir / "phone_log.jsonl") << "{\"event\":\"summary\",\"video\":[{\"name\":\"live\",\"req_id\":" << LIVE
                                           << "}],\"audio\":[]}\n";

    // Starts nonzero so that a status never filled in cannot pass for success.
    int st = -1;
    std::string out = tool_output("/usr/bin/python3 " PHONE_CHECK_SCRIPT " " + dir.string() + " --width 640 --height 360", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("\"first_key\": true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"width\": 640"), std::string::npos) << out;

    // A phone file that differs from the dump fails the check.
    bytes spoiled = v.annexb();
    // Flipping all bits of one byte always changes it and keeps the length, so only the content
    // differs from the untouched dump.
    spoiled[spoiled.size() / 2] ^= 0xff;
    write_file(dir / "live.h264", spoiled);
    out = tool_output("/usr/bin/python3 " PHONE_CHECK_SCRIPT " " + dir.string(), &st);
    EXPECT_NE(st, 0) << out;
    EXPECT_NE(out.find("\"equal\": false"), std::string::npos) << out;
    fs::remove_all(dir);
}

}  // namespace
