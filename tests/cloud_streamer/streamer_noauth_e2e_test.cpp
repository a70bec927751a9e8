// The cloud streamer in the whole monitor when the transfer module's start-up gives up: the
// cloud's P2P configuration is empty ("p2p_auth_info" stored as "{}"), so the credentials cannot
// be read after the streamer was started. A gateway viewer still counts for the bridge, and so
// the audio input feeds the ring buffer's audio channel to it. One story per process.
#include <fstream>

#include "cloud_streamer.h"
#include "core_env.h"
#include "streamer_e2e_fixture.h"
#include "vamo_ipc_p2p.h"

namespace {

using namespace cloud_world;
using streamer_world::Gateway;
using streamer_world::StreamerE2ETest;

constexpr const char *MEDIA_KEY = streamer_world::E2E_MEDIA_KEY;
constexpr const char *SESSION = "sess-noauth-01";
constexpr const char *USER = "gwuser02";
constexpr const char *PASSWORD = "gw-pass-noauth-7";

TEST_F(StreamerE2ETest, AGatewayViewerCountsAndGetsTheAudioAfterTheTransferStartGaveUp)
{
    // The cloud answers the P2P configuration with an empty object: it is stored as it is.
    std::ofstream(cloud_->dir() / "results.json") << R"({"vamo.device.ipc.p2p.config.get":{}})";
    ASSERT_NO_FATAL_FAILURE(monitor_online(
        "",
        [&] {
            gateway_ = std::make_unique<Gateway>(DEV_ID, LOCAL_KEY, MEDIA_KEY, SESSION, USER, PASSWORD);
            ASSERT_TRUE(gateway_->ready());
        },
        [] {
            EXPECT_EQ(core_env::kv_get("p2p_auth_info"), "{}");
            vamo_streamer_t *streamer = GetVStreamerInstance();
            ASSERT_NE(streamer, nullptr);
            EXPECT_EQ(streamer->initialised, 1);
        },
        false));
    EXPECT_EQ(vamo_api_viewer_count(), 0);

    ASSERT_TRUE(mqtt_->publish(312, streamer_world::start_request(SESSION, "127.0.0.1", gateway_->port(), USER, PASSWORD,
                                                                  VSTREAM_TYPE_AUDIO | VSTREAM_TYPE_MAIN, MEDIA_KEY)));
    ASSERT_TRUE(pump_until([&] { return gateway_->status("authed") == 1; }, 20000));
    EXPECT_EQ(vamo_ipc_get_client_online_num(), 1);
    EXPECT_EQ(vamo_api_viewer_count(), 1);
    EXPECT_TRUE(pump_until([&] { return gateway_->status("frames.audio") >= 20; }, 30000))
        << "audio frames: " << gateway_->status("frames.audio");
    EXPECT_EQ(gateway_->status("bad_frames"), 0);

    ASSERT_TRUE(gateway_->ok(R"({"op":"stop"})"));
    EXPECT_TRUE(pump_until([] { return vamo_api_viewer_count() == 0; }, 10000));
    EXPECT_TRUE(pump_until([] { return cur_layout_get() == &layout_home; }, 30000));
    gui_event_register_cloud(nullptr);
}

}  // namespace
