// The viewer threads: what reaches the library from the ring buffer, what reaches the
// application from the viewer, hand-over through session admission, and their ends.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "p2p_slot.h"
#include "vamo_g711.h"
#include "webrtc_fixture.h"

using namespace webrtc_test;

namespace {

// The low five bits of an H.264 NAL header are its type: 0x41 gives 1, 0x65 gives 5, 0x67 gives 7
// and 0x68 gives 8.
constexpr uint8_t NAL_P = 0x41, NAL_IDR = 0x65, NAL_SPS = 0x67, NAL_PPS = 0x68;

// Lays the samples out as bytes in the host's own order, two per sample.
std::vector<uint8_t> pcm(std::initializer_list<int16_t> samples)
{
    std::vector<uint8_t> out(samples.size() * 2);
    memcpy(out.data(), std::data(samples), out.size());
    return out;
}

}  // namespace

TEST_F(WebrtcTest, VideoStartsAtTheFirstSpsFrameAndAudioStartsWithIt)
{
    // The writer marked the first frame as a key frame, but it begins with a P slice; the SPS
    // frame comes later, unmarked. The viewer anchors at the marked frame whenever it starts.
    const auto p_marked = nal(NAL_P, 40, 1), p_plain = nal(NAL_P, 40, 2);
    const auto sps = nal(NAL_SPS, 60, 3), p_after = nal(NAL_P, 30, 4);
    const auto idr = nal(NAL_IDR, 30, 5), pps = nal(NAL_PPS, 30, 6);
    const std::vector<uint8_t> early_audio(160, 0x21), audio(160, 0x5A);
    // This frame is in the ring before any SPS frame, so its absence ahead of the SPS in the
    // pushed list shows that audio waits for video.
    append(WEBRTC_RB_AUDIO, early_audio, RB_FRAME_TYPE_AUDIO, 10);
    append(WEBRTC_RB_SUB, p_marked, RB_FRAME_TYPE_I, 100);
    append(WEBRTC_RB_SUB, p_plain, 0, 140);
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(7, "viewer-a"));
    append(WEBRTC_RB_SUB, sps, 0, 180);
    append(WEBRTC_RB_SUB, p_after, 0, 220);
    append(WEBRTC_RB_SUB, idr, 0, 260);
    append(WEBRTC_RB_SUB, pps, 0, 300);
    // The second audio frame is appended only after the first was pushed. The audio reader starts
    // at the newest frame, so with both in the ring early_audio would be skipped.
    ASSERT_TRUE(wait_until([&] { return pushed(VAMO_P2P_RTC_FRAME_AUDIO).size() >= 1; }));
    append(WEBRTC_RB_AUDIO, audio, RB_FRAME_TYPE_AUDIO, 320);
    // Video is counted as everything that is not audio. Both audio frames have gone by the time
    // the second half is evaluated, so the subtraction gives the video count; four are expected,
    // since the two P frames before the SPS are dropped.
    ASSERT_TRUE(wait_until([&] {
        return pushed(VAMO_P2P_RTC_FRAME_AUDIO).size() >= 2 && pushed().size() - pushed(VAMO_P2P_RTC_FRAME_AUDIO).size() >= 4;
    }));

    const auto all = pushed();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(VAMO_P2P_RTC_FRAME_VIDEO_I, all[0].type) << "nothing goes before the SPS frame";
    EXPECT_EQ(sps, all[0].bytes);
    EXPECT_EQ(180u, all[0].pts);
    std::vector<std::pair<int, std::vector<uint8_t>>> video;
    for (const auto &p : all)
        if (p.type != VAMO_P2P_RTC_FRAME_AUDIO)
            video.push_back({p.type, p.bytes});
    const std::vector<std::pair<int, std::vector<uint8_t>>> want = {
        {VAMO_P2P_RTC_FRAME_VIDEO_I, sps},
        {VAMO_P2P_RTC_FRAME_VIDEO_P, p_after},
        {VAMO_P2P_RTC_FRAME_VIDEO_I, idr},
        {VAMO_P2P_RTC_FRAME_VIDEO_I, pps},
    };
    EXPECT_EQ(want, video);
    // G.711 on channel 9 goes as it is; the reader starts at the newest frame once the SPS went.
    const auto sent_audio = pushed(VAMO_P2P_RTC_FRAME_AUDIO);
    EXPECT_EQ(early_audio, sent_audio[0].bytes);
    EXPECT_EQ(audio, sent_audio[1].bytes);
    EXPECT_EQ(320u, sent_audio[1].pts);
    for (const auto &p : all)
        EXPECT_EQ(7, p.handle);
}

// Calls the audio step directly on the test's thread with a slot filled in by hand. No session is
// created, so no viewer thread competes for the frames.
TEST_F(WebrtcTest, AudioIsConvertedByTheChannelFormatAndNeverOverrunsItsBuffer)
{
    // The limit is 1600 output bytes: a G.711 frame of that size passes whole, and one byte more
    // drops the frame instead of cutting it.
    const std::vector<uint8_t> g711(160, 0x5A), g711_full(1600, 0x33), g711_over(1601, 0x33);
    // Reference values: Python's audioop.lin2ulaw.
    const auto pcm8 = pcm({0, 1000, -1000, 32767, -32768, 8});
    const std::vector<uint8_t> ulaw8 = {0xFF, 0xCE, 0x4E, 0x80, 0x00, 0xFE};
    // The samples 5, 7, 9 and 11 sit at the odd positions and must vanish; only 0, 1000, -1000 and
    // 5000 are encoded.
    const auto pcm16 = pcm({0, 5, 1000, 7, -1000, 9, 5000, 11});
    const std::vector<uint8_t> ulaw16 = {0xFF, 0xCE, 0x4E, 0xAB};
    // Sizes on both sides of the 1600-byte limit. At 8 kHz 3200 bytes are 1600 samples and 3202
    // are 1601; at 16 kHz each output byte takes four input bytes, so 6400 give 1600 and 6404 give
    // 1601.
    const std::vector<uint8_t> pcm8_full(3200, 0), pcm8_over(3202, 0), pcm16_full(6400, 0), pcm16_over(6404, 0);
    // A zero sample encodes as 0xFF, so converted silence differs from the zero bytes expected for
    // a codec that is not converted.
    const std::vector<uint8_t> silence_full(1600, 0xFF), zeros(1600, 0);
    struct row_t {
        const char *what;
        uint32_t codec, rate;
        std::vector<uint8_t> in;
        bool pushed;
        std::vector<uint8_t> out;
    };
    const row_t rows[] = {
        {"G.711 as it is", CODEC_G711U, 8000, g711, true, g711},
        {"G.711 filling the buffer", CODEC_G711U, 8000, g711_full, true, g711_full},
        {"G.711 one byte over: dropped", CODEC_G711U, 8000, g711_over, false, {}},
        {"PCM 8 kHz", CODEC_PCM, 8000, pcm8, true, ulaw8},
        {"PCM 16 kHz: every second sample", CODEC_PCM, 16000, pcm16, true, ulaw16},
        {"PCM 8 kHz filling the buffer", CODEC_PCM, 8000, pcm8_full, true, silence_full},
        {"PCM 8 kHz one sample over: dropped", CODEC_PCM, 8000, pcm8_over, false, {}},
        {"PCM 16 kHz filling the buffer", CODEC_PCM, 16000, pcm16_full, true, silence_full},
        {"PCM 16 kHz one pair over: dropped", CODEC_PCM, 16000, pcm16_over, false, {}},
        {"PCM at another rate", CODEC_PCM, 44100, pcm8, false, {}},
        {"another codec: the zeroed buffer", CODEC_AAC, 8000, g711, true, zeros},
    };
    webrtc_viewer_t *v = p2p_webrtc_viewer(0);
    v->handle = 3;
    EXPECT_EQ(WEBRTC_NO_FRAME, vamo_ipc_webrtc_pack_audio(v)) << "no audio before the SPS frame";
    // Stands in for the SPS frame having gone, the condition that held audio back in the call
    // above.
    v->sps_seen = 1;
    uint64_t pts = 1000;
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        audio_format(r.codec, r.rate);
        // Cleared without the fake's lock, which works only because no viewer thread runs in this
        // test.
        fake_.pushed.clear();
        append(WEBRTC_RB_AUDIO, r.in, RB_FRAME_TYPE_AUDIO, ++pts);
        vamo_ipc_ring_buffer_clean_user_state(WEBRTC_RB_AUDIO, WEBRTC_RB_READER_BASE);  // read the newest
        // A dropped frame answers the same as having no frame, so it is not reported as a failure
        // of the viewer.
        EXPECT_EQ(r.pushed ? 0 : WEBRTC_NO_FRAME, vamo_ipc_webrtc_pack_audio(v));
        const auto got = pushed();
        ASSERT_EQ(r.pushed ? 1u : 0u, got.size());
        if (r.pushed) {
            EXPECT_EQ(r.out, got[0].bytes);
            EXPECT_EQ(pts, got[0].pts);
            EXPECT_EQ(3, got[0].handle);
        }
    }
}

TEST_F(WebrtcTest, TalkBackReachesTheApplicationFromTheTalkingViewerOnly)
{
    const std::vector<uint8_t> small(40, 0x11), medium(120, 0x22), big(320, 0x33), huge(1500, 0x44);
    // The fake receive copies no more than the buffer's capacity but reports the frame's full
    // length, 1500 for huge. The glue has to limit the size itself before it hands the frame on.
    fake_.talk_script[1] = {small, medium, big, huge};
    fake_.talk_script[2] = {small};
    append(WEBRTC_RB_SUB, nal(NAL_SPS, 40, 1), RB_FRAME_TYPE_I);
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(1, "talker"));
    // The first viewer must hold the talk before the second one is created; otherwise either could
    // win it.
    ASSERT_TRUE(wait_until([&] { return locked(&fake_t::talk).size() >= 4; }));
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(2, "listener"));
    // The ring holds one video frame and each viewer pushes it once, so a second push means that
    // the second viewer is past its talk start.
    ASSERT_TRUE(wait_until([&] { return pushed().size() >= 2; })) << "the second viewer streams";

    const auto talk = locked(&fake_t::talk);
    ASSERT_EQ(4u, talk.size());
    // What the application should get of the oversized frame: its first WEBRTC_TALK_BUF_LEN bytes.
    const std::vector<uint8_t> cut(huge.begin(), huge.begin() + WEBRTC_TALK_BUF_LEN);
    const std::vector<std::vector<uint8_t>> want = {small, medium, big, cut};
    for (size_t i = 0; i < talk.size(); i++) {
        EXPECT_EQ(want[i], talk[i].bytes) << i;
        EXPECT_EQ(105u, talk[i].codec);
        EXPECT_EQ(8000u, talk[i].rate);
        EXPECT_EQ(16u, talk[i].bits);
        EXPECT_EQ(1u, talk[i].channels);
    }
    // The second viewer's talk start was refused: one talk start, none of its audio read.
    const auto starts = events(IPC_P2P_EVT_TALK_START);
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ(std::vector<int32_t>{2}, starts[0].words);
    // Indexing the copied map gives 0 when the handle has no entry, which here means receive was
    // not called for the second viewer.
    EXPECT_EQ(0, locked(&fake_t::recv_calls)[2]);
    EXPECT_EQ(0, p2p_webrtc_viewer(1)->speaker.load());
    EXPECT_EQ(1, p2p_webrtc_viewer(1)->running.load()) << "it keeps its media";
}

TEST_F(WebrtcTest, APushFailureEndsTheViewerWithTalkStopCloseAndLiveStop)
{
    // Set before the session exists, so that the viewer's very first push fails.
    fake_.push_result = -13;
    append(WEBRTC_RB_SUB, nal(NAL_SPS, 40, 1), RB_FRAME_TYPE_I);
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(5, "short-lived"));
    ASSERT_TRUE(wait_until([] { return alive() == 0; }));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{5, WEBRTC_CLOSE_REASON}}), locked(&fake_t::closed));
    const auto all = locked(&fake_t::events);
    // No live start is among them: the session is created directly here, and that event is raised
    // by admission.
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(IPC_P2P_EVT_TALK_START, all[0].event);
    EXPECT_EQ(IPC_P2P_EVT_TALK_STOP, all[1].event);
    EXPECT_EQ(std::vector<int32_t>{2}, all[1].words);
    EXPECT_EQ(IPC_P2P_EVT_LIVE_VIDEO_STOP, all[2].event);
    EXPECT_EQ((std::vector<int32_t>{IPC_P2P_WEBRTC_CLIENT, 2}), all[2].words);
    // The freed slot and the talk-back are there for the next viewer.
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(6, "next"));
    // Pushes still fail, so this viewer ends as well; only its talk start is awaited, which shows
    // that the first viewer gave the talk back.
    EXPECT_TRUE(wait_until([&] { return events(IPC_P2P_EVT_TALK_START).size() == 2; }));
}

// A viewer whose browser left or whose transport went while there is nothing new to push (the
// unit off its live view, the encoder stopped) ends within a round or two of board time (10 ms
// each), whether it talks or not: its talk stops, its session is closed and its live stop
// raised. The other viewer goes on.
TEST_F(WebrtcTest, AViewerWithNothingToPushEndsSoonOnceItsSessionIsGone)
{
    // The loop runs on past the bound up to GIVE_UP_MS, so a late end is reported with its time
    // and a viewer that does not end cannot hang the test.
    constexpr uint64_t ROUND_MS = 10, BOUND_MS = 2 * ROUND_MS, GIVE_UP_MS = 1000;
    const struct {
        const char *name;
        bool talker;  // the gone viewer is the one that talks
        int error;    // what the library answers for it
    } rows[] = {
        {"the talking viewer, its peer gone", true, VAMO_P2P_RTC_ERR_CLOSED},
        {"a viewer that does not talk, its peer gone", false, VAMO_P2P_RTC_ERR_CLOSED},
        {"a viewer whose session the library no longer has", false, VAMO_P2P_RTC_ERR_HANDLE},
    };
    // What the encoder and the microphone left before they stopped.
    append(WEBRTC_RB_SUB, nal(NAL_SPS, 40, 1), RB_FRAME_TYPE_I);
    append(WEBRTC_RB_AUDIO, std::vector<uint8_t>(160, 0x5A), RB_FRAME_TYPE_AUDIO);
    // From here board time moves only when the test advances it, so the time a viewer takes to end
    // is counted in exact rounds and not in machine speed.
    manual_clock();
    int handle = 20;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row takes fresh handles (20 and 21, then 22 and 23, then 24 and 25), because the
        // errors set for earlier handles stay in the fake.
        const int talker = handle++, quiet = handle++;
        {
            std::lock_guard<std::mutex> g(fake_.mu);
            fake_.events.clear();
            fake_.closed.clear();
        }
        ASSERT_EQ(0, vamo_ipc_webrtc_create_session(talker, ("talker-" + std::to_string(talker)).c_str()));
        // Waiting here fixes the roles: the first viewer sits in slot 0 and talks, and the second,
        // in slot 1, is refused the talk.
        ASSERT_TRUE(wait_until([&] { return events(IPC_P2P_EVT_TALK_START).size() == 1; }));
        ASSERT_EQ(0, vamo_ipc_webrtc_create_session(quiet, ("quiet-" + std::to_string(quiet)).c_str()));
        // Once both sleep they have pushed what the ring held, so from now on only the session's
        // state can end one of them.
        ASSERT_TRUE(board_clock_wait_sleepers(2, 60000)) << "both viewers asleep";
        const int gone = r.talker ? talker : quiet;
        {
            std::lock_guard<std::mutex> g(fake_.mu);
            // Both calls fail for the gone handle. A viewer that does not talk makes no receive
            // calls, so it can only learn of the loss from the session check.
            fake_.session_result[gone] = r.error;
            fake_.recv_result[gone] = r.error;
        }
        // Round by round: after each, the gone viewer ended or both sleep again.
        const uint64_t gone_at = board_mono_ms();
        while (alive() == 2 && board_mono_ms() - gone_at < GIVE_UP_MS) {
            board_clock_advance_ms(ROUND_MS);
            // The clock may move again only when the round's work is done. Advancing while a
            // viewer is still busy would count rounds it never had and spoil the measured time.
            ASSERT_TRUE(wait_until([] { return alive() == 1 || board_clock_sleepers_ahead() >= 2; }));
        }
        ASSERT_EQ(1, alive()) << "the gone viewer still holds its slot after " << GIVE_UP_MS << " ms";
        EXPECT_LE(board_mono_ms() - gone_at, BOUND_MS);
        EXPECT_EQ((std::vector<std::pair<int, int>>{{gone, WEBRTC_CLOSE_REASON}}), locked(&fake_t::closed));
        EXPECT_EQ(r.talker ? 1u : 0u, events(IPC_P2P_EVT_TALK_STOP).size());
        EXPECT_EQ(1u, events(IPC_P2P_EVT_LIVE_VIDEO_STOP).size());
        // The survivor is in the other slot: 1 when the talker went, 0 when the quiet one did.
        EXPECT_EQ(1, p2p_webrtc_viewer(r.talker ? 1 : 0)->running.load()) << "the other viewer goes on";

        vamo_ipc_webrtc_stop();
        // The remaining viewer sleeps on board time, so the clock has to be moved for it to wake
        // and see the stop. Both slots must be free before the next row, which relies on the
        // talker getting slot 0.
        while (alive() > 0) {
            board_clock_advance_ms(ROUND_MS);
            ASSERT_TRUE(wait_until([] { return alive() == 0 || board_clock_sleepers_ahead() >= 1; }));
        }
    }
}

TEST_F(WebrtcTest, PrivateModeEndsEveryViewerAndRefusesNewOnes)
{
    append(WEBRTC_RB_SUB, nal(NAL_SPS, 40, 1), RB_FRAME_TYPE_I);
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(1, "a"));
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(2, "b"));
    // One push from each viewer, so both are streaming when private mode begins.
    ASSERT_TRUE(wait_until([&] { return pushed().size() >= 2; }));

    vamo_ipc_media_privacy_enter();
    ASSERT_TRUE(wait_until([] { return alive() == 0; }));
    const auto stops = events(IPC_P2P_EVT_LIVE_VIDEO_STOP);
    ASSERT_EQ(2u, stops.size());
    for (const auto &e : stops)
        EXPECT_EQ((std::vector<int32_t>{IPC_P2P_WEBRTC_CLIENT, 2}), e.words);
    // The two threads may end in either order, so the list is sorted before comparing.
    auto closed = locked(&fake_t::closed);
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, WEBRTC_CLOSE_REASON}, {2, WEBRTC_CLOSE_REASON}}), closed);
    EXPECT_EQ(-1, vamo_ipc_webrtc_create_session(3, "c"));
    EXPECT_EQ(0, alive());

    vamo_ipc_media_privacy_leave();
    EXPECT_EQ(0, vamo_ipc_webrtc_create_session(4, "d"));
    EXPECT_EQ(1, alive());
}

// ---- hand-over through session admission -------------------------------------------------------------

namespace {

// Closes made by admission itself, kept apart from those the viewers make through the fake
// library.
std::vector<std::pair<int, int>> g_admit_closed;
// Presents every handle as a WebRTC session named after it, so handle 13 is "browser-13" in the
// lookups by session id.
int admit_session_info(int handle, vamo_p2p_rtc_session_info_t *info)
{
    *info = vamo_p2p_rtc_session_info_t{};
    info->handle = handle;
    info->is_webrtc = 1;
    snprintf(info->session_id, sizeof info->session_id, "browser-%d", handle);
    return 0;
}
int admit_close(int handle, int reason)
{
    g_admit_closed.push_back({handle, reason});
    return 0;
}

// The running module's WebRTC hand-over over the test's sessions, its events to `event`.
struct Admission {
    p2p_admit_ops_t ops = p2p_admit_default_ops;
    p2p_transfer_ctx_t ctx;
    // env points into this same object, so an Admission must not be copied or moved: the copy
    // would go on using the first one's ctx and ops.
    p2p_admit_env_t env{&ctx, &ops};
    bool resend = false;
    explicit Admission(int (*event)(int, void *))
    {
        g_admit_closed.clear();
        ops.session_info = admit_session_info;
        ops.close = admit_close;
        ops.event = event;
        ctx.secret_mode = 0;
    }
    int admit(int handle) { return p2p_admit_session(&env, handle, &resend); }
};

}  // namespace

TEST_F(WebrtcTest, AdmissionHandsOverFourViewersAndRefusesTheFifth)
{
    Admission a(on_event);
    // The ring holds no video, so these viewers have nothing to push and keep their slots while
    // the fifth one asks.
    for (int handle = 11; handle <= 14; handle++)
        EXPECT_EQ(0, a.admit(handle)) << handle;
    // The refusal code is both returned and given to the session's close; the refused session
    // raises no live start.
    EXPECT_EQ(P2P_CLOSE_WEBRTC_REFUSED, a.admit(15));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{15, P2P_CLOSE_WEBRTC_REFUSED}}), g_admit_closed);
    const auto starts = events(IPC_P2P_EVT_LIVE_VIDEO_START);
    ASSERT_EQ(4u, starts.size());
    for (const auto &e : starts)
        EXPECT_EQ((std::vector<int32_t>{IPC_P2P_WEBRTC_CLIENT, 2}), e.words);
    // Slots are handed out in order: 11 has 0, 12 has 1 and 13 has 2. The refused session is in
    // none of them.
    EXPECT_EQ(2, __webRtc_sessionId_2_channel("browser-13"));
    EXPECT_EQ(-1, __webRtc_sessionId_2_channel("browser-15"));

    // The viewers count among the module's online clients.
    p2p_ctx().inited = 1;
    EXPECT_EQ(4, vamo_ipc_get_client_online_num());
    p2p_transfer_reset_for_test();

    // In private mode even the first viewer is refused.
    vamo_ipc_webrtc_stop();
    ASSERT_TRUE(wait_until([] { return alive() == 0; }));
    // All slots are free again, so the refusal that follows comes from private mode and not from a
    // full table.
    vamo_ipc_webrtc_set_private(1);
    EXPECT_EQ(P2P_CLOSE_WEBRTC_REFUSED, a.admit(16));
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int n = -1;
    EXPECT_EQ(-2, vamo_ipc_webrtc_alive_cnt(nullptr));
    EXPECT_EQ(0, vamo_ipc_webrtc_alive_cnt(&n));
    EXPECT_EQ(0, n);
}

// ---- hooks -----------------------------------------------------------------------------------------------

namespace {

// The hooks write here without a lock while a viewer starts and ends, so the test reads or changes
// the log only when no viewer is alive.
struct hook_log_t {
    int answer = 0;
    std::vector<std::string> calls;
};
int hook_start(void *user, int index)
{
    auto *h = static_cast<hook_log_t *>(user);
    h->calls.push_back("start " + std::to_string(index));
    return h->answer;
}
void hook_stop(void *user, int index) { static_cast<hook_log_t *>(user)->calls.push_back("stop " + std::to_string(index)); }

}  // namespace

TEST_F(WebrtcTest, AStartHookThatRefusesEndsTheViewerWithoutMedia)
{
    hook_log_t log;
    log.answer = 1;
    const vamo_ipc_webrtc_hook_t hook{&log, hook_start, hook_stop};
    ASSERT_EQ(0, vamo_ipc_webrtc_init(&hook));
    append(WEBRTC_RB_SUB, nal(NAL_SPS, 40, 1), RB_FRAME_TYPE_I);
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(8, "hooked"));
    ASSERT_TRUE(wait_until([] { return alive() == 0; }));
    // Only the start is logged: a viewer whose start hook refused gets no stop call.
    EXPECT_EQ(std::vector<std::string>{"start 0"}, log.calls);
    EXPECT_TRUE(pushed().empty());
    EXPECT_TRUE(events(IPC_P2P_EVT_TALK_START).empty());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{8, WEBRTC_CLOSE_REASON}}), locked(&fake_t::closed));
    EXPECT_EQ(1u, events(IPC_P2P_EVT_LIVE_VIDEO_STOP).size()) << "the hand-over's live start is ended";

    // Accepted: the stop hook hears of the end.
    log.answer = 0;
    log.calls.clear();
    // The hook is still registered and slot 0 is free again, so this viewer also reports index 0.
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(9, "hooked-2"));
    ASSERT_TRUE(wait_until([&] { return pushed().size() == 1; }));
    vamo_ipc_webrtc_stop();
    ASSERT_TRUE(wait_until([] { return alive() == 0; }));
    EXPECT_EQ((std::vector<std::string>{"start 0", "stop 0"}), log.calls);
    // The hook points at the local log, so it is removed before the log goes out of scope.
    ASSERT_EQ(0, vamo_ipc_webrtc_init(nullptr));
}

// ---- the hand-over's live start comes first -------------------------------------------------------

namespace {

// The process's threads now.
int thread_count()
{
    // On Linux this directory has one entry per thread of the process.
    int n = 0;
    for ([[maybe_unused]] const auto &t : std::filesystem::directory_iterator("/proc/self/task"))
        n++;
    return n;
}

std::atomic<int> g_threads_at_start{-1};
std::atomic<bool> g_hook_release{false};

// Counts the threads at the moment the live start is raised, then records the event as the usual
// callback does.
int counting_event(int event, void *arg)
{
    if (event == IPC_P2P_EVT_LIVE_VIDEO_START)
        g_threads_at_start = thread_count();
    return on_event(event, arg);
}

// A start hook that refuses, once the test lets it answer.
int held_refusal(void *, int)
{
    // The wait is bounded at about ten seconds or a little more, after which the hook refuses
    // anyway, so a test that stopped early does not leave the viewer thread stuck.
    for (int i = 0; i < 10000 && !g_hook_release.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

}  // namespace

// A viewer that fails at once (its start hook refuses) ends with its live stop; the live start
// was raised before its thread existed, so the application never hears the stop first.
TEST_F(WebrtcTest, AdmissionRaisesTheLiveStartBeforeTheViewerThreadRuns)
{
    g_hook_release = false;
    g_threads_at_start = -1;
    const vamo_ipc_webrtc_hook_t hook{nullptr, held_refusal, nullptr};
    ASSERT_EQ(0, vamo_ipc_webrtc_init(&hook));
    Admission a(counting_event);
    // The baseline for the check below. A viewer thread created too early would be held in its
    // start hook, still alive, and would raise the count by one.
    const int threads_before = thread_count();
    EXPECT_EQ(0, a.admit(21));
    EXPECT_EQ(threads_before, g_threads_at_start.load()) << "the viewer's thread ran before its live start";
    // Released only after the count was compared; from here the viewer is refused and ends.
    g_hook_release = true;
    ASSERT_TRUE(wait_until([] { return alive() == 0; }));
    // Keeps only the live events, in the order they were recorded, so other events cannot affect
    // the comparison.
    std::vector<int> order;
    for (const event_t &e : locked(&fake_t::events))
        if (e.event == IPC_P2P_EVT_LIVE_VIDEO_START || e.event == IPC_P2P_EVT_LIVE_VIDEO_STOP)
            order.push_back(e.event);
    EXPECT_EQ((std::vector<int>{IPC_P2P_EVT_LIVE_VIDEO_START, IPC_P2P_EVT_LIVE_VIDEO_STOP}), order);
    ASSERT_EQ(0, vamo_ipc_webrtc_init(nullptr));
}
