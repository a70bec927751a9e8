// The WebRTC glue on a fake library: every pushed frame, close and published answer is kept;
// talk-back frames come from a script per session. The application's callbacks record what
// they get. The ring buffer is the real one (channels 0, 1 and 9).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "p2p_webrtc.h"
#include "vamo_ipc_ring_buffer.h"

namespace webrtc_test {

struct pushed_t {
    int handle;
    int type;
    std::vector<uint8_t> bytes;
    uint64_t pts;
};

struct event_t {
    int event;
    std::vector<int32_t> words;  // the record's words the event carries
};

struct talk_t {
    uint32_t codec, rate, bits, channels;
    std::vector<uint8_t> bytes;
};

struct fake_t {
    std::mutex mu;
    std::vector<pushed_t> pushed;
    std::vector<std::pair<int, int>> closed;  // handle, reason
    std::vector<std::string> published;       // "moto_id|protocol|body"
    std::map<int, std::deque<std::vector<uint8_t>>> talk_script;
    std::map<int, int> recv_calls;
    std::map<int, uint32_t> reported_len;  // a length the library reports beyond what it wrote
    int push_result = 0;
    std::map<int, int> session_result;  // what check_session answers per handle (0 by default)
    std::map<int, int> recv_result;     // a library error recv_frame answers per handle (0: none)
    std::map<int, int> checks;          // check_session calls per handle
    std::vector<event_t> events;
    int talk_start_answer = 0;
    std::vector<talk_t> talk;
};
inline fake_t *g_fake = nullptr;

inline int fake_push(int handle, vamo_p2p_rtc_frame_t *f)
{
    std::lock_guard<std::mutex> g(g_fake->mu);
    g_fake->pushed.push_back({handle, f->type, std::vector<uint8_t>(f->data, f->data + f->length), f->pts});
    return g_fake->push_result;
}

inline int fake_recv(int handle, vamo_p2p_rtc_frame_t *f)
{
    std::lock_guard<std::mutex> g(g_fake->mu);
    g_fake->recv_calls[handle]++;
    if (int err = g_fake->recv_result[handle])
        return err;
    auto &q = g_fake->talk_script[handle];
    if (q.empty())
        return 0;
    std::vector<uint8_t> b = q.front();
    q.pop_front();
    size_t n = std::min<size_t>(b.size(), f->capacity);
    memcpy(f->data, b.data(), n);
    f->length = uint32_t(b.size());  // as a careless library would: the frame's own length
    return int(b.size());
}

inline int fake_close(int handle, int reason)
{
    std::lock_guard<std::mutex> g(g_fake->mu);
    g_fake->closed.push_back({handle, reason});
    return 0;
}

inline int fake_check(int handle)
{
    std::lock_guard<std::mutex> g(g_fake->mu);
    g_fake->checks[handle]++;
    return g_fake->session_result[handle];
}

inline int fake_publish(const char *moto_id, uint32_t pro, const char *body)
{
    std::lock_guard<std::mutex> g(g_fake->mu);
    g_fake->published.push_back(std::string(moto_id) + "|" + std::to_string(pro) + "|" + body);
    return 0;
}

inline const p2p_webrtc_ops_t FAKE_OPS = {fake_push, fake_recv, fake_close, fake_publish, fake_check};

inline int on_event(int event, void *arg)
{
    std::lock_guard<std::mutex> g(g_fake->mu);
    const auto *w = static_cast<const int32_t *>(arg);
    event_t e{event, {}};
    if (event == IPC_P2P_EVT_LIVE_VIDEO_START || event == IPC_P2P_EVT_LIVE_VIDEO_STOP)
        e.words = {w[0], w[1]};
    else if (event == IPC_P2P_EVT_TALK_START || event == IPC_P2P_EVT_TALK_STOP)
        e.words = {w[0]};
    g_fake->events.push_back(e);
    return event == IPC_P2P_EVT_TALK_START ? g_fake->talk_start_answer : 0;
}

inline int on_talk(vamo_ipc_audio_frame_t *f)
{
    std::lock_guard<std::mutex> g(g_fake->mu);
    g_fake->talk.push_back({f->codec, f->sample_rate, f->databits, f->channels,
                            std::vector<uint8_t>(f->data, f->data + f->size)});
    return 0;
}

// Real-time bound for what the viewer threads reach on their own.
template <typename Pred>
bool wait_until(Pred pred, int timeout_ms = 60000)
{
    for (int waited = 0; waited < timeout_ms; waited += 2) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// An Annex-B frame: start code, the NAL header byte, then len bytes of fill.
inline std::vector<uint8_t> nal(uint8_t header, size_t len, uint8_t fill)
{
    std::vector<uint8_t> f = {0, 0, 0, 1, header};
    f.insert(f.end(), len, fill);
    return f;
}

constexpr uint32_t CODEC_PCM = 101, CODEC_G711U = 105, CODEC_AAC = 104;

class WebrtcTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        g_fake = &fake_;
        p2p_webrtc_reset_for_test();
        p2p_webrtc_ops_set(&FAKE_OPS);
        // As the monitor sets them up (0: the default ten seconds); a shorter buffer leaves a
        // reader of a real stream "delayed" at once, since the largest frame takes most of it.
        ASSERT_EQ(0, vamo_ipc_ring_buffer_init(WEBRTC_RB_MAIN, 512, 25, 0, nullptr));
        ASSERT_EQ(0, vamo_ipc_ring_buffer_init(WEBRTC_RB_SUB, 256, 25, 0, nullptr));
        ASSERT_EQ(0, vamo_ipc_ring_buffer_init(WEBRTC_RB_AUDIO, 256, 50, 0, nullptr));
        audio_format(CODEC_G711U, 8000);
    }
    void TearDown() override
    {
        vamo_ipc_webrtc_stop();
        EXPECT_TRUE(wait_until([] { return alive() == 0; })) << "every viewer thread ends";
        p2p_webrtc_reset_for_test();
        vamo_ipc_ring_buffer_release_all();
        g_fake = nullptr;
        BoardTest::TearDown();
    }
    static int alive()
    {
        int n = -1;
        vamo_ipc_webrtc_alive_cnt(&n);
        return n;
    }
    // Channel 9's format, and the application's event callback (the recording one by default).
    void audio_format(uint32_t codec, uint32_t rate, vamo_ipc_p2p_event_cb event = on_event)
    {
        vamo_ipc_media_info_t media{};
        media.audio_codec[WEBRTC_RB_AUDIO] = codec;
        media.audio_sample[WEBRTC_RB_AUDIO] = rate;
        ASSERT_EQ(0, vamo_ipc_webrtc_audio_init(on_talk, event, &media));
    }
    static void append(int ch, const std::vector<uint8_t> &f, uint32_t type, uint64_t pts = 0)
    {
        ASSERT_EQ(0, vamo_ipc_ring_buffer_append_data(ch, f.data(), uint32_t(f.size()), type, pts));
    }
    std::vector<pushed_t> pushed(int type = -1)
    {
        std::lock_guard<std::mutex> g(fake_.mu);
        std::vector<pushed_t> out;
        for (const auto &p : fake_.pushed)
            if (type < 0 || p.type == type)
                out.push_back(p);
        return out;
    }
    std::vector<event_t> events(int event)
    {
        std::lock_guard<std::mutex> g(fake_.mu);
        std::vector<event_t> out;
        for (const auto &e : fake_.events)
            if (e.event == event)
                out.push_back(e);
        return out;
    }
    template <typename T>
    T locked(T fake_t::*member)
    {
        std::lock_guard<std::mutex> g(fake_.mu);
        return fake_.*member;
    }
    fake_t fake_;
};

}  // namespace webrtc_test
