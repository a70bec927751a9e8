// The media thread of a session on the real ring buffer: it reads the live stream as the slot's
// own reader, sends it while the slot streams and ends when the session's end asks it to.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "held_gate.h"
#include "media_fixture.h"
#include "p2p_cmd.h"
#include "p2p_rtp.h"
#include "thread_names.h"
#include "vamo_ipc_ring_buffer.h"

using namespace media_test;

namespace {

// Real-time bound for conditions the thread reaches on its own.
template <typename Pred>
bool wait_until(Pred pred, int timeout_ms = 60000)
{
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

std::vector<uint8_t> rebuild_video(std::vector<int> *hdr_lens)
{
    std::vector<uint8_t> out;
    for (const packet_t &p : sent_on(P2P_CH_VIDEO)) {
        const rx_t r = parse(p);
        if (hdr_lens)
            hdr_lens->push_back(r.hdr_len);
        depack(false, r.payload, &out);
    }
    return out;
}

class MediaThreadTest : public MediaTest {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        ASSERT_EQ(0, vamo_ipc_ring_buffer_init(0, 512, 25, 2, nullptr));
        ASSERT_EQ(0, vamo_ipc_ring_buffer_init(P2P_AUDIO_CHANNEL, 64, 50, 2, nullptr));
    }
    void TearDown() override
    {
        stop_thread();
        vamo_ipc_ring_buffer_release_all();
        MediaTest::TearDown();
    }
    void start_thread(int client)
    {
        p2p_session_slot_t &s = slot(client);
        s.media_run = P2P_RUN_RUNNING;
        s.media_alive = 1;
        pthread_t tid;
        ASSERT_EQ(0, pthread_create(&tid, nullptr, __p2p_video_send_proc, &s));
        running_ = &s;
    }
    // What the end of a session does: flags off, run state 2, wait for the alive flag.
    void stop_thread()
    {
        if (!running_)
            return;
        pthread_mutex_lock(&running_->mutex);
        running_->state = P2P_SLOT_CONNECTED;
        running_->flags = 0;
        running_->media_run = P2P_RUN_STOP;
        pthread_mutex_unlock(&running_->mutex);
        EXPECT_TRUE(wait_until([this] { return running_->media_alive == 0; })) << "the media thread ends";
        running_ = nullptr;
    }
    p2p_session_slot_t *running_ = nullptr;
};

}  // namespace

TEST_F(MediaThreadTest, SendsTheLiveStreamFromItsKeyFrameUntilTheSessionEnds)
{
    const auto iframe = cat({nal({0x67}, 9, 1), nal({0x68}, 3, 2), nal({0x65}, 2600, 3)});
    const auto p1 = nal({0x41}, 600, 4);
    const auto p2 = nal({0x41}, 1900, 5);
    ASSERT_EQ(0, vamo_ipc_ring_buffer_append_data(0, iframe.data(), uint32_t(iframe.size()), RB_FRAME_TYPE_I, 0));
    ASSERT_EQ(0, vamo_ipc_ring_buffer_append_data(0, p1.data(), uint32_t(p1.size()), 0, 0));
    slot(1).state = P2P_SLOT_CONNECTED;  // the other session does not stream
    start_thread(0);
    const auto want = cat({iframe, p1});
    EXPECT_TRUE(wait_until([&] { return rebuild_video(nullptr) == want; }));
    ASSERT_EQ(0, vamo_ipc_ring_buffer_append_data(0, p2.data(), uint32_t(p2.size()), 0, 0));
    const auto all = cat({iframe, p1, p2});
    EXPECT_TRUE(wait_until([&] { return rebuild_video(nullptr) == all; }));

    std::vector<int> hdr_lens;
    rebuild_video(&hdr_lens);
    const std::vector<int> want_lens = {36, 36, 36, 36, 36, 28, 28, 28};
    EXPECT_EQ(want_lens, hdr_lens) << "key-frame packets carry the stream parameters";
    EXPECT_EQ(1u, slot(0).iframes_sent.load());

    // Live audio: G.711 mu-law frames one packet each.
    std::vector<uint8_t> ulaw(320, 0x5a);
    EXPECT_TRUE(wait_until([&] {
        vamo_ipc_ring_buffer_append_data(P2P_AUDIO_CHANNEL, ulaw.data(), uint32_t(ulaw.size()), RB_FRAME_TYPE_AUDIO, 0);
        return sent_on(P2P_CH_AUDIO).size() >= 2;
    }));
    for (const packet_t &p : sent_on(P2P_CH_AUDIO)) {
        const rx_t r = parse(p);
        EXPECT_EQ(P2P_RTP_PT_PCMU, r.pt);
        EXPECT_EQ(ulaw, r.payload);
    }

    // The thread has left its loop once it says it is no longer alive (nothing follows in it):
    // a frame that comes later is never sent, however long one waits.
    stop_thread();
    const size_t after_stop = sent_on(P2P_CH_VIDEO).size();
    ASSERT_EQ(0, vamo_ipc_ring_buffer_append_data(0, p1.data(), uint32_t(p1.size()), 0, 0));
    EXPECT_EQ(after_stop, sent_on(P2P_CH_VIDEO).size()) << "nothing after the session's end";
    for (const packet_t &p : sent_on(P2P_CH_VIDEO))
        EXPECT_EQ(HANDLE, p.handle);
}

TEST_F(MediaThreadTest, FullChannelHoldsTheSessionsStreamUntilItDrains)
{
    const auto iframe = cat({nal({0x67}, 9, 1), nal({0x65}, 500, 3)});
    ASSERT_EQ(0, vamo_ipc_ring_buffer_append_data(0, iframe.data(), uint32_t(iframe.size()), RB_FRAME_TYPE_I, 0));
    slot(0).flags = P2P_STREAM_LIVE_VIDEO;
    slot(1).state = P2P_SLOT_CONNECTED;
    g_lib.full_checks = 1000000;
    start_thread(0);
    ASSERT_TRUE(wait_until([] { return g_lib.checks >= 5; }));
    EXPECT_TRUE(sent_on(P2P_CH_VIDEO).empty()) << "waiting: nothing sent";
    g_lib.full_checks = 0;
    EXPECT_TRUE(wait_until([&] { return rebuild_video(nullptr) == iframe; })) << "the same frame, in full";
}

// Live audio from the ring buffer and a playback's audio pushed at the same time on one session:
// both go through the slot's audio buffer, one frame at a time, so every packet the phone gets
// is one whole frame behind its own header (ThreadSanitizer sees the two threads at it too).
// The ring buffer stamps live frames with the board's time; playback frames carry their number
// in their first bytes and in their timestamp, far from the board's time.
TEST_F(MediaThreadTest, LiveAndPlaybackAudioTogetherArriveWhole)
{
    p2p_session_slot_t &s = slot(0);
    s.flags = P2P_STREAM_LIVE_AUDIO | P2P_STREAM_PLAYBACK | P2P_STREAM_PLAYBACK_AUDIO;
    slot(1).state = P2P_SLOT_CONNECTED;
    constexpr uint64_t PB_TS = uint64_t(1) << 40;
    constexpr size_t CHUNK = 320;
    const std::vector<uint8_t> live_chunk(CHUNK, 0x5a);
    auto pb_chunk = [](uint32_t n) {
        std::vector<uint8_t> c(CHUNK, 0xa5);
        memcpy(c.data(), &n, sizeof n);
        return c;
    };
    start_thread(0);
    auto count = [&](uint8_t fill) {
        size_t n = 0;
        for (const packet_t &p : sent_on(P2P_CH_AUDIO))
            n += p.bytes.size() > P2P_MEDIA_EXT_LONG_LEN + 12u && p.bytes.back() == fill;
        return n;
    };
    uint32_t pushed = 0;
    EXPECT_TRUE(wait_until([&] {
        for (int k = 0; k < 4; k++, pushed++) {
            vamo_ipc_ring_buffer_append_data(P2P_AUDIO_CHANNEL, live_chunk.data(), uint32_t(CHUNK),
                                             RB_FRAME_TYPE_AUDIO, 0);
            std::vector<uint8_t> c = pb_chunk(pushed);
            vamo_ipc_audio_frame_t pb{105, 8000, 16, 0, c.data(), uint32_t(CHUNK), 0, PB_TS + pushed};
            vamo_ipc_playback_send_audio_frame(0, &pb);
        }
        return count(0x5a) >= 40 && count(0xa5) >= 40;
    }));
    stop_thread();
    for (const packet_t &p : sent_on(P2P_CH_AUDIO)) {
        const rx_t r = parse(p);
        const uint64_t ts = r.ext.timestamp_ms;
        uint32_t n = 0;
        if (r.payload.size() == CHUNK)
            memcpy(&n, r.payload.data(), sizeof n);
        if (r.payload == live_chunk)
            EXPECT_LT(ts, PB_TS) << "a live frame behind a playback frame's header";
        else if (r.payload.size() == CHUNK && n < pushed && r.payload == pb_chunk(n))
            EXPECT_EQ(PB_TS + n, ts) << "playback frame " << n << " behind another frame's header";
        else
            ADD_FAILURE() << "a packet mixed of two frames, timestamp " << ts;
    }
}

// A live AAC buffer in which the walk finds no ADTS frame, or whose frame runs past its end, is
// passed over: a failure would make the reader hand the same buffer again on every round, and
// the session's audio would stand on it for good.
TEST_F(MediaThreadTest, AacBufferWithoutAWholeAdtsFrameIsPassedOver)
{
    p2p_ctx().media.audio_codec = P2P_WIRE_AUDIO_AAC;
    slot(0).flags = P2P_STREAM_LIVE_AUDIO;
    slot(1).state = P2P_SLOT_CONNECTED;
    auto aac = [](uint8_t fill) {
        std::vector<uint8_t> f(ADTS_HEADER_LEN);
        EXPECT_EQ(0, vamo_ipc_comb_adts_header(1, 11, 1, 100 + ADTS_HEADER_LEN, f.data()));
        f.resize(100 + ADTS_HEADER_LEN, fill);
        return f;
    };
    auto sent_fill = [](uint8_t fill) {
        for (const packet_t &p : sent_on(P2P_CH_AUDIO)) {
            const rx_t r = parse(p);
            if (r.pt == P2P_RTP_PT_AAC && !r.payload.empty() && r.payload.back() == fill)
                return true;
        }
        return false;
    };
    auto append = [](const std::vector<uint8_t> &f) {
        ASSERT_EQ(0, vamo_ipc_ring_buffer_append_data(P2P_AUDIO_CHANNEL, f.data(), uint32_t(f.size()),
                                                      RB_FRAME_TYPE_AUDIO, 0));
    };
    start_thread(0);
    // The reader takes its place in the channel with a first good frame.
    const auto first = aac(0x31);
    EXPECT_TRUE(wait_until([&] {
        append(first);
        return sent_fill(0x31);
    }));
    const std::vector<uint8_t> junk(64, 0x11);
    append(junk);
    append(aac(0x32));
    EXPECT_TRUE(wait_until([&] { return sent_fill(0x32); })) << "the frame behind the junk goes out";
    EXPECT_TRUE(logged("aac audio len[64]"));
    std::vector<uint8_t> cut = aac(0x33);
    cut.resize(60);
    append(cut);
    append(aac(0x34));
    EXPECT_TRUE(wait_until([&] { return sent_fill(0x34); })) << "the frame behind the cut one goes out";
    EXPECT_TRUE(logged("calc len error"));
}

namespace {

HeldGate *g_key_frame_asked = nullptr;  // the reader that asks the encoder for a key frame waits here

void key_frame_asked(int)
{
    if (HeldGate *gate = g_key_frame_asked)
        gate->hold();
}

int no_event(int, void *) { return 0; }

}  // namespace

// A phone switches from its live view to playback while its media thread, which found live video
// on, still waits in the ring buffer for the next key frame (a new reader starts at one). The
// playback start waits for the frames on their way, then the application's clip goes into the
// slot's video buffers; the live key frame that comes afterwards must not go into them too, nor
// reach the phone in the middle of the clip, and the live audio the round would send after it
// (turned off by the same start) stays out of the clip's audio.
TEST_F(MediaThreadTest, LiveFrameReadAfterAPlaybackStartStaysOutOfIt)
{
    manual_clock();
    HeldGate asked;
    // Whatever way the case ends, the media thread goes on and the fixture ends it on the real clock.
    struct undo_t {
        HeldGate &gate;
        ~undo_t()
        {
            gate.release();
            g_key_frame_asked = nullptr;
            p2p_ctx().on_event = nullptr;
            board_clock_set_mode(BOARD_CLOCK_REAL);
        }
    } undo{asked};
    p2p_session_slot_t &s = slot(0);
    s.clarity = P2P_STREAM_SUB;  // ring-buffer channel 1, which asks for key frames
    s.flags = P2P_STREAM_LIVE_VIDEO | P2P_STREAM_LIVE_AUDIO;
    slot(1).state = P2P_SLOT_CONNECTED;
    p2p_ctx().on_event = no_event;
    g_key_frame_asked = &asked;
    ASSERT_EQ(0, vamo_ipc_ring_buffer_init(1, 512, 25, 2, key_frame_asked));
    const auto pframe = nal({0x41}, 300, 7);
    ASSERT_EQ(0, vamo_ipc_ring_buffer_append_data(1, pframe.data(), uint32_t(pframe.size()), 0, 0));
    start_thread(0);
    ASSERT_TRUE(asked.wait_entered(60000)) << "the media thread waits for a key frame";
    const auto iframe = cat({nal({0x67}, 9, 1), nal({0x65}, 900, 3)});
    ASSERT_EQ(0, vamo_ipc_ring_buffer_append_data(1, iframe.data(), uint32_t(iframe.size()), RB_FRAME_TYPE_I, 0));

    // The phone's playback start on its command thread; its wait for the sends in flight sleeps
    // on the board clock, which moves on each time it sleeps.
    std::atomic<pid_t> cmd_tid{0};
    std::atomic<bool> cmd_done{false};
    std::thread cmd([&] {
        cmd_tid = board_thread_self();
        const std::vector<uint8_t> req = p2p_cmd_request_build(P2P_CMD_PLAYBACK, 0, 77, {0, P2P_PB_START, 100, 0, 100});
        p2p_cmd_slot_request(&s, req.data(), uint32_t(req.size()));
        cmd_done = true;
    });
    bool stepped = true;
    while (stepped && !cmd_done) {
        stepped = wait_until([&] { return cmd_done || (cmd_tid != 0 && board_clock_thread_asleep(cmd_tid)); });
        if (stepped && !cmd_done)
            board_clock_advance_ms(30);
    }
    if (!stepped) {
        cmd.detach();  // a hang: the case fails instead of waiting for ever
        FAIL() << "the playback start never ended";
    }
    cmd.join();
    ASSERT_EQ(P2P_STREAM_PLAYBACK, s.flags.load()) << "playback is on";
    const std::vector<uint8_t> ulaw(320, 0x5a);
    ASSERT_EQ(0, vamo_ipc_ring_buffer_append_data(P2P_AUDIO_CHANNEL, ulaw.data(), uint32_t(ulaw.size()),
                                                  RB_FRAME_TYPE_AUDIO, 0));

    // The key frame arrives; the media thread's round has ended once it sleeps on the clock again.
    asked.release();
    ASSERT_TRUE(wait_until([] {
        const std::vector<pid_t> media = thread_ids_named("p2p_video");  // an earlier case's may be leaving
        return !media.empty() && std::all_of(media.begin(), media.end(), board_clock_thread_asleep);
    }));
    EXPECT_TRUE(sent_on(P2P_CH_VIDEO).empty()) << "a live frame went out in the middle of the playback";
    EXPECT_EQ(0u, s.iframes_sent.load());
    EXPECT_TRUE(sent_on(P2P_CH_AUDIO).empty()) << "live audio went out in the middle of the playback";
}
