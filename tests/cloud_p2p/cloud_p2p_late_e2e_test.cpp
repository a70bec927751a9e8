// The phone app's P2P session with the whole monitor when the cloud hands out the P2P
// configuration late: the bridge comes online while the cloud refuses the configuration for ten
// minutes of the board's clock; the fetch keeps trying, and once the cloud answers the transfer
// module starts and the phone (tools/phone_standin) reaches the monitor through the MQTT
// stand-in's signalling relay and the relay stand-in. The phone then stops a playback with
// "audio off": the playback is finished, home comes back, and the session's later end leaves
// whatever the monitor shows then. The SDK starts once per process, so the story is one test.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "board/board.h"
#include "board/board_gpio.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "layout.h"
#include "layout_home.h"
#include "layout_setting.h"
#include "layout_vamo.h"
#include "monitor_cloud_world.h"
#include "phone_world.h"
#include "standin.h"
#include "standin_regions.h"
#include "user_data.h"
#include "vamo_api.h"
#include "vamo_ipc_api.h"
#include "vamo_ipc_p2p.h"
#include "vamo_key.h"

namespace {

using namespace cloud_world;
using namespace phone_world;

constexpr const char *CFG_ACTION = "vamo.device.ipc.p2p.config.get";
constexpr uint64_t REFUSED_MS = 10 * 60 * 1000;
constexpr int REFUSED_FETCHES = 14;  // past the ten attempts a fetch once gave up after
constexpr uint32_t CLOCK_STEP_MS = 480;
constexpr uint32_t PB_AUDIO_OFF = 5;

// The P2P configuration requests the cloud received so far.
int cfg_fetches(StandIn &cloud)
{
    int n = 0;
    for (const std::string &line : cloud.all_requests()) {
        cJSON *r = cJSON_Parse(line.c_str());
        const char *action = cJSON_GetStringValue(cJSON_GetObjectItem(r, "action"));
        n += action && strcmp(action, CFG_ACTION) == 0;
        cJSON_Delete(r);
    }
    return n;
}

class P2pLateConfigE2E : public PhoneWorldTest {
protected:
    P2pLateConfigE2E() : PhoneWorldTest("p2p-late-") {}
    void user_settings(user_data_t &u) override { u.auto_record_mode = 0; }
};

TEST_F(P2pLateConfigE2E, PhoneViewsOnceTheConfigurationComesAndAFinishedPlaybackStaysFinished)
{
    ASSERT_EQ(activate(), 0) << "the activation stopped short";
    mqtt_ = std::make_unique<MqttCloud>(mqtt_device_fields(",\"relay\":true"));
    ASSERT_TRUE(mqtt_->ready());
    standin_point_regions(cloud_->port());
    ASSERT_NO_FATAL_FAILURE(relay_start());
    cloud_->faults(std::string("{\"") + CFG_ACTION + "\":{\"kind\":\"error\"}}");

    ASSERT_NO_FATAL_FAILURE(gui_start());
    ASSERT_EQ(vamo_key_storage_check(), 1);
    ASSERT_EQ(vamo_api_task_start(VAMO_PRODUCT_ID), 1);
    ASSERT_TRUE(run_until([] { return vamo_api_cloud_online() == 1; }, 8000));
    ASSERT_TRUE(run_until([&] { return cfg_fetches(*cloud_) >= 1; }, 4000));

    // Ten minutes of refusals on the board's clock: the fetch backs off and keeps trying.
    const uint64_t t0 = board_mono_ms();
    ASSERT_TRUE(run_until(
        [&] {
            board_clock_advance_ms(CLOCK_STEP_MS);
            return board_mono_ms() - t0 >= REFUSED_MS && cfg_fetches(*cloud_) >= REFUSED_FETCHES;
        },
        20000))
        << cfg_fetches(*cloud_) << " fetches";
    EXPECT_NE(vamo_ipc_tranfser_inited(), 1);

    // The cloud answers: the transfer module starts.
    cloud_->faults("{}");
    ASSERT_TRUE(run_until([] { return vamo_ipc_tranfser_inited() == 1; }, 8000));
    board_clock_set_mode(BOARD_CLOCK_REAL);
    gui_event_register_cloud(vamo_event_cmd_dispatch);
    ASSERT_TRUE(pump_until([] { return vamo_api_cloud_online() == 1; }, 60000));
    EXPECT_EQ(vamo_ipc_cloud_online(), 1);  // the SDK's own answer with the session up

    // The phone connects: a month query (the cloud playback screen), a playback start (no clip
    // is found for it), then "audio off".
    const fs::path elsewhere = work_ / "elsewhere";
    Phone &phone = start_phone("phone", {"month 2026 12", "wait-replies 1 30000", "playback-start 1765000000",
                                         "wait 1500", "cmd 7 0 0 " + std::to_string(PB_AUDIO_OFF),
                                         "wait-file " + elsewhere.string() + " 60000"});
    ASSERT_TRUE(pump_until([] { return cur_layout_get() == &layout_vamo_video_playback; }, 90000))
        << phone.dump() << signalling_dump();
    EXPECT_TRUE(phone.logged("\"cmd\":3,\"sub_op\":0,\"dir\":1")) << phone.dump();
    // The finish brings home back.
    ASSERT_TRUE(pump_until([] { return cur_layout_get() == &layout_home; }, 30000)) << phone.dump();

    // Someone opens another screen on the monitor; then the phone's session ends.
    layout_switch(&layout_system_info);
    ASSERT_TRUE(pump_until([] { return cur_layout_get() == &layout_system_info; }, 10000));
    std::ofstream(elsewhere) << "1";
    ASSERT_TRUE(exited(phone, 60000)) << phone.dump();
    EXPECT_FALSE(phone.logged("\"ok\":false")) << phone.dump();
    // The session counts until its end has told the application (the playback's stop among
    // it): a switch that end asked for is waiting for the GUI task, which runs it here.
    ASSERT_TRUE(pump_until([] { return vamo_api_viewer_count() == 0; }, 30000));
    layout_switch_pending_run();
    EXPECT_EQ(cur_layout_get(), &layout_system_info) << "the finished playback's end switched screens";
    gui_event_register_cloud(nullptr);
}

}  // namespace
