// The cloud streamer in the whole monitor on the simulated board: the bridge comes online
// against the cloud's HTTPS and MQTT stand-ins and starts the transfer module, which starts the
// streamer; the cloud's protocol-312 request sends it to the media-gateway stand-in, which
// pulls the monitor's live view (the board's encoder and audio input through the ring buffer),
// checks every frame and decodes the H.264 (the request alone brings the live view up, as a
// phone's live view does, and its end lets it go); its talk-back plays on the board's speaker through
// the bridge; the viewer count holds the cloud session while it runs. One story per process.
#include <random>

#include "audio.h"
#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board/board_media.h"
#include "cloud_streamer.h"
#include "g711_ref.h"
#include "gui_event.h"
#include "layout_logo.h"
#include "layout_vamo.h"
#include "media_codec.h"
#include "streamer_e2e_fixture.h"
#include "vamo_ipc_p2p.h"
#include "vamo_key.h"

namespace {

namespace fs = std::filesystem;
using namespace cloud_world;
using streamer_world::Gateway;

constexpr const char *MEDIA_KEY = streamer_world::E2E_MEDIA_KEY;
constexpr const char *SESSION = "sess-e2e-0001";
constexpr const char *USER = "gwuser01";
constexpr const char *PASSWORD = "gw-pass-e2e-42";
constexpr size_t TALK_BYTES = 4800;  // 0.6 s of mu-law at 8 kHz

class StreamerE2E : public streamer_world::StreamerE2ETest {
protected:
    bool request(uint32_t mask)
    {
        return mqtt_->publish(312, streamer_world::start_request(SESSION, "127.0.0.1", gateway_->port(), USER, PASSWORD,
                                                                 mask, MEDIA_KEY));
    }
};

TEST_F(StreamerE2E, GatewayPullsTheLiveViewAndTalksBackToTheSpeaker)
{
    // The monitor comes online; the first "online" starts the transfer module and the streamer.
    ASSERT_NO_FATAL_FAILURE(monitor_online(
        "",
        [&] {
            gateway_ = std::make_unique<Gateway>(DEV_ID, LOCAL_KEY, MEDIA_KEY, SESSION, USER, PASSWORD);
            ASSERT_TRUE(gateway_->ready());
        },
        [] {
            vamo_streamer_t *streamer = GetVStreamerInstance();  // made by the start-up already
            ASSERT_NE(streamer, nullptr);
            EXPECT_EQ(streamer->initialised, 1);
        }));

    // The cloud's request alone: the streamer's handshake, then the live view comes up as for
    // a phone's live view (the cloud live-view screen, the encoder feeding the ring) and the
    // gateway gets the monitor's audio and main video.
    ASSERT_EQ(h264_encode_cloud_streamed(), 0);
    ASSERT_TRUE(request(VSTREAM_TYPE_AUDIO | VSTREAM_TYPE_MAIN));
    ASSERT_TRUE(pump_until([&] { return gateway_->status("authed") == 1; }, 20000));
    EXPECT_EQ(vamo_api_viewer_count(), 1);
    EXPECT_TRUE(pump_until([] { return vamo_ipc_get_live_viewer_num() == 1; }, 20000))
        << "the session gets the live view";
    EXPECT_TRUE(pump_until([] { return cur_layout_get() == &layout_vamo; }, 20000));
    ASSERT_TRUE(pump_until([] { return h264_encode_cloud_streamed() != 0; }, 20000));
    ASSERT_TRUE(pump_until([&] { return gateway_->status("frames.iframe") >= 1 && gateway_->status("frames.video") >= 20 &&
                                        gateway_->status("frames.audio") >= 20; },
                           30000));
    EXPECT_EQ(gateway_->status("bad_sign"), 0);
    EXPECT_EQ(gateway_->status("bad_frames"), 0);

    // Talk-back: the gateway's mu-law, decoded by the bridge, among what the speaker played.
    std::string talk(TALK_BYTES, '\0');
    std::mt19937 rng(28);
    for (char &b : talk)
        b = char(rng());
    std::ofstream(gateway_->dir() / "talk.ulaw", std::ios::binary) << talk;
    board_audio_out_clear();
    ASSERT_TRUE(gateway_->ok(R"({"op":"talk","status":1,"codec":105,"sample":8000,"bits":16,"channels":1})"));
    pump_until([] { return false; }, 500);  // the talk's start reaches the GUI thread
    ASSERT_TRUE(gateway_->ok(R"({"op":"talk_audio","file":")" + (gateway_->dir() / "talk.ulaw").string() + "\"}"));
    std::string want_pcm;
    for (char u : talk) {
        int16_t s = g711_ref::ulaw_to_linear(uint8_t(u));
        want_pcm.append(reinterpret_cast<const char *>(&s), 2);
    }
    // The output sends whole frames while the talk runs; its last part short of a frame is
    // played when the talk stops.
    const std::string whole_frames = want_pcm.substr(0, want_pcm.size() - want_pcm.size() % AUDIO_OUT_FRAME);
    auto speaker_has = [&](const std::string &want) {
        for (const auto &seg : board_audio_out_report().segments) {
            std::string pcm(seg.pcm.begin(), seg.pcm.end());
            if (seg.sample_rate == 8000 && seg.channels == 1 && pcm.find(want) != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(pump_until([&] { return speaker_has(whole_frames); }, 30000));
    ASSERT_TRUE(gateway_->ok(R"({"op":"talk","status":0})"));
    EXPECT_TRUE(pump_until([&] { return speaker_has(want_pcm); }, 10000)) << "the talk's last part was not played";

    // The gateway's stop: the bridge hears the end, the viewer count drops and the live view
    // is let go (the monitor closed, then home again as after a phone's live view).
    ASSERT_TRUE(gateway_->ok(R"({"op":"stop"})"));
    EXPECT_TRUE(pump_until([] { return vamo_api_viewer_count() == 0; }, 10000));
    EXPECT_TRUE(pump_until([] { return vamo_ipc_get_live_viewer_num() == 0; }, 10000));
    EXPECT_TRUE(pump_until([&] { return gateway_->has_event("disconnect"); }, 10000));
    EXPECT_TRUE(pump_until([] { return monitor_state_get() == MONITOR_STATE_IDLE; }, 10000));
    EXPECT_TRUE(pump_until([] { return cur_layout_get() == &layout_home; }, 30000));

    // What the gateway received decodes as H.264 of the encoder's size.
    fs::path video = gateway_->dir() / "video_2.h264";
    std::string p = streamer_world::probe(video);
    EXPECT_NE(p.find("codec_name=h264|width=640|height=360"), std::string::npos) << p;
    EXPECT_EQ(test_support::run({"ffmpeg", "-v", "error", "-xerror", "-i", video.string(), "-f", "null", "-"}), 0);
    EXPECT_LT(LogCapture::find(PASSWORD), 0);
    EXPECT_LT(LogCapture::find(MEDIA_KEY), 0);
    EXPECT_LT(LogCapture::find(LOCAL_KEY), 0);
    gui_event_register_cloud(nullptr);
}

}  // namespace
