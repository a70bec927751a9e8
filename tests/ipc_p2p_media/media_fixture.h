// Two module slots over a fake library that keeps every packet written, and an independent
// reader of what the phone receives: the media extension header, the RTP header, and H.264 /
// H.265 packets put back together into Annex-B (4-byte start codes).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "../cloudbase/log_capture.h"
#include "p2p_ctx.h"
#include "p2p_media.h"
#include "p2p_send.h"
#include "p2p_slot.h"

namespace media_test {

struct packet_t {
    int handle;
    int channel;
    std::vector<uint8_t> bytes;
};

// What the fake library saw. check_buffer reports `full_checks` more calls with a full
// channel; `on_full` runs on each of them (under the slot mutex, as the sender holds it).
struct fake_lib_t {
    std::mutex mu;
    std::vector<packet_t> sent;
    std::atomic<int> checks{0};
    std::atomic<int> full_checks{0};
    std::atomic<int> check_error{0};
    void (*on_full)(void) = nullptr;
};
inline fake_lib_t g_lib;

inline int fake_send(int handle, int channel, const void *data, int len, int)
{
    std::lock_guard<std::mutex> lk(g_lib.mu);
    const auto *p = static_cast<const uint8_t *>(data);
    g_lib.sent.push_back({handle, channel, std::vector<uint8_t>(p, p + len)});
    return len;
}
inline int fake_recv(int, int, void *, int *, int) { return -1; }
inline int fake_check(int, int, int *unsent, int *unread)
{
    g_lib.checks++;
    *unread = 0;
    if (g_lib.check_error)
        return -1;
    if (g_lib.full_checks > 0) {
        g_lib.full_checks--;
        *unsent = P2P_SEND_BUFFER_LIMIT + 1;
        if (g_lib.on_full)
            g_lib.on_full();
        return 0;
    }
    *unsent = P2P_SEND_BUFFER_LIMIT;  // the limit itself still sends
    return 0;
}
inline const p2p_io_ops_t FAKE_IO = {fake_send, fake_recv, fake_check};

inline std::vector<packet_t> sent_on(int channel)
{
    std::lock_guard<std::mutex> lk(g_lib.mu);
    std::vector<packet_t> out;
    for (const packet_t &p : g_lib.sent)
        if (p.channel == channel)
            out.push_back(p);
    return out;
}

// One received media packet taken apart.
struct rx_t {
    int hdr_len;
    p2p_media_ext_info_t ext;
    uint8_t pt;
    bool marker;
    uint16_t seq;
    uint32_t rtp_time;
    std::vector<uint8_t> payload;  // after the 12-byte RTP header
};

inline rx_t parse(const packet_t &p)
{
    rx_t r{};
    r.hdr_len = p2p_media_ext_parse(p.bytes.data(), p.bytes.size(), &r.ext);
    EXPECT_GT(r.hdr_len, 0);
    if (r.hdr_len <= 0)
        return r;
    EXPECT_EQ(p.bytes.size(), size_t(r.hdr_len) + r.ext.rtp_len) << "one header, one RTP packet";
    const uint8_t *rtp = p.bytes.data() + r.hdr_len;
    EXPECT_GE(r.ext.rtp_len, 12u);
    EXPECT_EQ(0x80, rtp[0]);
    r.marker = rtp[1] & 0x80;
    r.pt = rtp[1] & 0x7f;
    r.seq = uint16_t(rtp[2] << 8 | rtp[3]);
    r.rtp_time = uint32_t(rtp[4]) << 24 | uint32_t(rtp[5]) << 16 | uint32_t(rtp[6]) << 8 | rtp[7];
    r.payload.assign(rtp + 12, rtp + r.ext.rtp_len);
    return r;
}

// H.264 (single NAL, FU-A) or H.265 (single NAL, FU) payloads back to Annex-B.
inline void depack(bool h265, const std::vector<uint8_t> &pl, std::vector<uint8_t> *out)
{
    static const uint8_t SC[4] = {0, 0, 0, 1};
    const size_t fu_hdr = h265 ? 3 : 2;
    const bool fu = h265 ? ((pl[0] >> 1) & 0x3f) == 49 : (pl[0] & 0x1f) == 28;
    if (!fu) {
        out->insert(out->end(), SC, SC + 4);
        out->insert(out->end(), pl.begin(), pl.end());
        return;
    }
    const uint8_t fuh = pl[fu_hdr - 1];
    if (fuh & 0x80) {  // start: the unit's own header back
        out->insert(out->end(), SC, SC + 4);
        if (h265) {
            out->push_back(uint8_t((pl[0] & 0x81) | (fuh & 0x3f) << 1));
            out->push_back(pl[1]);
        } else {
            out->push_back(uint8_t((pl[0] & 0xe0) | (fuh & 0x1f)));
        }
    }
    out->insert(out->end(), pl.begin() + long(fu_hdr), pl.end());
}

// Annex-B NAL unit of the given header byte(s) and body length, filled with a pattern free of
// start codes.
inline std::vector<uint8_t> nal(std::vector<uint8_t> head, size_t body, uint8_t seed)
{
    std::vector<uint8_t> v;
    v.reserve(4 + head.size() + body);
    for (uint8_t b : {0, 0, 0, 1})
        v.push_back(b);
    for (uint8_t b : head)
        v.push_back(b);
    for (size_t i = 0; i < body; i++)
        v.push_back(uint8_t(0x10 + (seed + i) % 0xe0));
    return v;
}
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (const auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

constexpr int SLOTS = 2;
constexpr int HANDLE = 40;
constexpr uint32_t VIDEO_REQ = 0x1111;
constexpr uint32_t AUDIO_REQ = 0x2222;

// The module's state with SLOTS streaming slots (live video and audio on, buffers allocated),
// a 640x360 25 fps main stream, G.711 mu-law audio; the fake library; log lines captured.
class MediaTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        {
            std::lock_guard<std::mutex> lk(g_lib.mu);
            g_lib.sent.clear();
        }
        g_lib.checks = 0;
        g_lib.full_checks = 0;
        g_lib.check_error = 0;
        g_lib.on_full = nullptr;
        p2p_io_set(&FAKE_IO);
        p2p_transfer_ctx_t &c = p2p_ctx();
        c.media = {};
        c.media.video_codec[0] = P2P_WIRE_VIDEO_H264;
        c.media.video_width[0] = 640;
        c.media.video_height[0] = 360;
        c.media.video_fps[0] = 25;
        c.media.audio_codec = P2P_WIRE_AUDIO_G711U;
        c.media.audio_sample = 0;
        c.media.audio_channel = 0;
        c.media.audio_databits = 1;
        c.slots = p2p_slot_table_alloc(SLOTS, P2P_STREAM_MAIN);
        ASSERT_NE(nullptr, c.slots);
        c.max_clients = SLOTS;
        for (int i = 0; i < SLOTS; i++)
            open_slot(i);
        c.inited = 1;
        LogCapture::start();
    }
    void TearDown() override
    {
        p2p_transfer_ctx_t &c = p2p_ctx();
        c.inited = 0;
        p2p_slot_table_free(c.slots, SLOTS);
        c.slots = nullptr;
        c.max_clients = 0;
        p2p_io_set(nullptr);
        BoardTest::TearDown();
    }
    static void open_slot(int i)
    {
        p2p_session_slot_t &s = p2p_ctx().slots[i];
        s.handle = HANDLE + i;
        s.state = P2P_SLOT_STREAMING;
        s.flags = P2P_STREAM_LIVE_VIDEO | P2P_STREAM_LIVE_AUDIO;
        s.session_open = 1;
        s.video_req_id = VIDEO_REQ;
        s.audio_req_id = AUDIO_REQ;
        s.video_buf_len = P2P_VIDEO_FRAME_DEFAULT;
        s.video_buf = static_cast<uint8_t *>(calloc(1, s.video_buf_len));
        s.video_rtp = static_cast<uint8_t *>(calloc(1, P2P_RTP_BUF_LEN));
        s.audio_rtp = static_cast<uint8_t *>(calloc(1, P2P_RTP_BUF_LEN));
    }
    static p2p_session_slot_t &slot(int i) { return p2p_ctx().slots[i]; }
    static bool logged(const char *text) { return LogCapture::find(text) >= 0; }
};

}  // namespace media_test
