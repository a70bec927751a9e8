// The monitor's cloud link end to end on the simulated board, with the cloud's HTTPS stand-in
// and its MQTT side (mosquitto with TLS): the bridge thread joins the board's Wi-Fi, sees the
// network, reads the registered credentials, brings the camera SDK up and comes online; on the
// first "online" it reports data points 238, 231 and the house modes. Then the phone app's
// commands (protocol 5) reach the GUI thread as cloud commands, act on the board and come back
// as reports (protocol 4). The device was activated once before, in a process of its own, as
// a unit leaves the factory; the SDK starts once per process, so the story is one test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include <openssl/evp.h>

#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board/board_wifi.h"
#include "board_fixture.h"
#include "board_io.h"
#include "core_env.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "iot_cloud_cfg.h"
#include "layout.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_logo.h"
#include "object_store.h"
#include "run_tool.h"
#include "uni_time.h"
#include "log_capture.h"
#include "monitor_cloud_world.h"
#include "monitor_channel.h"
#include "mqtt_cloud.h"
#include "standin.h"
#include "standin_regions.h"
#include "vamo_ipc_p2p.h"
#include "user_data.h"
#include "vamo_api.h"
#include "vamo_bridge.h"
#include "vamo_iot_api.h"
#include "vamo_ipc_api.h"
#include "vamo_key.h"

namespace {

using namespace cloud_world;

constexpr int DOOR1_LOCK_LINE = 87;
constexpr int GATE_LINE = 13;
constexpr int UNLOCK_S = 3;
constexpr int GPIO_DOOR1_CALL = 33;

// The skill texts the cloud received so far with the skill-update action.
std::vector<std::string> skills_uploaded(StandIn &cloud)
{
    std::vector<std::string> out;
    for (const std::string &line : cloud.all_requests()) {
        cJSON *r = cJSON_Parse(line.c_str());
        const char *action = cJSON_GetStringValue(cJSON_GetObjectItem(r, "action"));
        const char *skill = cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(r, "body"), "skill"));
        if (action && strcmp(action, "vamo.device.skill.update") == 0)
            out.push_back(skill ? skill : "");
        cJSON_Delete(r);
    }
    return out;
}

class BridgeE2E : public MonitorCloudTest {
protected:
    void user_settings(user_data_t &u) override { u.door1_unlock_time = UNLOCK_S; }
    void TearDown() override
    {
        if (HasFailure())
            LogCapture::print_tail(80);
        MonitorCloudTest::TearDown();
    }
};

TEST_F(BridgeE2E, MonitorComesOnlineReportsItsStateAndFollowsThePhoneApp)
{
    ASSERT_EQ(activate(), 0) << "the activation stopped short";

    mqtt_ = std::make_unique<MqttCloud>(mqtt_device_fields());
    ASSERT_TRUE(mqtt_->ready());
    standin_point_regions(cloud_->port());

    // The monitor's start: the GUI on the board clock, the default handlers behind the GUI
    // event queue, the credentials found, then the bridge thread.
    ASSERT_NO_FATAL_FAILURE(gui_start());
    // The door stations' pictures: inputs 1 and 2 carry a signal.
    monitor_channel_valid_set(2, 1);
    ASSERT_EQ(vamo_key_storage_check(), 1);
    ASSERT_EQ(vamo_api_task_start(VAMO_PRODUCT_ID), 1);

    // Wi-Fi joined, the Internet answers, the SDK up and online.
    ASSERT_TRUE(run_until([] { return board_wifi_supplicant().wpa_state == "COMPLETED"; }));
    ASSERT_TRUE(run_until([] { return vamo_api_network_state_get() == VAMO_NET_ONLINE; }));
    ASSERT_TRUE(run_until([] { return vamo_api_cloud_online() == 1; }, 8000));
    EXPECT_EQ(board_wifi_supplicant().ssid, SSID);
    EXPECT_STREQ(vamo_bridge_view().uuid, UUID);  // the registered credentials
    // MQTT came up only after the connect permit made a P2P password the cloud accepted.
    std::ifstream accepted(cloud_->dir() / "p2p_password");
    std::string p2p_pwd;
    EXPECT_TRUE(std::getline(accepted, p2p_pwd));
    EXPECT_EQ(p2p_pwd.size(), 8u);
    EXPECT_EQ(core_env::kv_get("p2p_pwd"), p2p_pwd);

    // The first "online": the accepted data points, the channel list and the house mode.
    ASSERT_TRUE(run_until([&] {
        return reported_all(0, {"238=\"148,239\"", "232=false", "236=true", "237=false", "233=\"1\""});
    })) << ::testing::PrintToString(reported(0));
    std::vector<std::string> first = reported(0);
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](const std::string &r) {
        return r.rfind("231=", 0) == 0 && r.find("current") != std::string::npos;
    })) << ::testing::PrintToString(first);

    // The pairing QR text fetched once, and the clock set from the cloud's time: the wall
    // clock keeps local time, the cloud's UTC plus its zone.
    EXPECT_TRUE(run_until([] { return vamo_api_qrcode_get() != nullptr; }));
    EXPECT_STREQ(vamo_api_qrcode_get(), "https://q.test/m0001");
    uint32_t utc = 0;
    int zone = 0;
    ASSERT_EQ(vamo_ipc_get_service_time(&utc, &zone), 0);
    EXPECT_LT(std::llabs(int64_t(board_wall_sec()) - (int64_t(utc) + zone)), 60);

    // The phone app's commands, each with what the board and the cloud then show; a relay
    // switched on stays on for the door's unlock time, then the app is told it closed.
    struct row_t {
        const char *name;
        const char *command;               // protocol 5 data
        std::vector<std::string> reports;  // protocol 4 data points expected
        std::function<bool()> board;       // the effect on the unit
        int relay_line;                    // a relay that closes again by itself, or -1
        const char *closed_report;
    };
    auto line_on = [](int line) { return [line] { return board_gpio_level(line) == 1; }; };
    const row_t rows[] = {
        {"unlock", R"({"dps":{"148":true}})", {"148=true"}, line_on(DOOR1_LOCK_LINE), DOOR1_LOCK_LINE, "148=false"},
        {"gate", R"({"dps":{"239":true}})", {"239=true"}, line_on(GATE_LINE), GATE_LINE, "239=false"},
        {"sleep mode", R"({"dps":{"233":"2"}})", {"232=false", "236=false", "237=true", "233=\"2\""},
         [] { return user_data_get()->home_mode == 2; }, -1, nullptr},
        {"leave home", R"({"dps":{"232":true}})", {"232=true", "237=false", "233=\"0\""},
         [] { return user_data_get()->home_mode == 0; }, -1, nullptr},
        {"motion on", R"({"dps":{"115":true}})", {"115=true"}, [] { return user_data_get()->motion_enable == 1; },
         -1, nullptr},
        {"channel names", R"({"dps":{"231":"{\"cmd\":2,\"cc\":1,\"chs\":[{\"n\":\"Porch\"},{\"n\":\"Garden\"}]}"}})",
         {}, [] { return vamo_api_channel_name_get(2) && std::string(vamo_api_channel_name_get(2)) == "Garden"; },
         -1, nullptr},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        mqtt_->take();
        size_t mark = mqtt_->got().size();
        ASSERT_TRUE(mqtt_->publish(5, r.command));
        EXPECT_TRUE(run_until(r.board)) << "no effect on the unit";
        uint64_t on_at = board_mono_ms();
        EXPECT_TRUE(run_until([&] { return reported_all(mark, r.reports); }))
            << ::testing::PrintToString(reported(mark));
        if (r.relay_line >= 0) {
            EXPECT_TRUE(run_until([&] { return board_gpio_level(r.relay_line) == 0; }));
            uint64_t held = board_mono_ms() - on_at;
            EXPECT_GE(held, UNLOCK_S * 1000u - 500u);
            EXPECT_LE(held, UNLOCK_S * 1000u + 100u);
            EXPECT_TRUE(run_until([&] { return reported_all(mark, {r.closed_report}); }))
                << ::testing::PrintToString(reported(mark));
        }
    }
    // The rename is reported back as the channel list with the new names.
    EXPECT_TRUE(run_until([&] {
        std::vector<std::string> got = reported(0);
        return std::any_of(got.begin(), got.end(), [](const std::string &x) {
            return x.rfind("231=", 0) == 0 && x.find("Porch") != std::string::npos &&
                   x.find("Garden") != std::string::npos;
        });
    })) << ::testing::PrintToString(reported(0));

    // The first "online" started the P2P transfer module (the type-4 configuration, the
    // password above) and then told the cloud the camera's skills once: the SDK's version,
    // WebRTC and P2P as the module set them, the bridge's two video channels, and the cloud
    // streamer with the media it offers.
    const std::vector<std::string> skills{
        R"({"sdk_version":"4.8.9","cloudGW":1,"webrtc":51,"p2p":3,"video_num":2,)"
        R"("videos":[{"streamType":2,"codecType":2,"sampleRate":90000,"profileId":"","width":640,"height":360},)"
        R"({"streamType":4,"codecType":2,"sampleRate":90000,"width":640,"height":360}],)"
        R"("audios":[{"codecType":105,"sampleRate":8000,"dataBit":16,"channels":1}]})"};
    EXPECT_TRUE(run_until([&] { return !skills_uploaded(*cloud_).empty(); }));
    EXPECT_EQ(skills_uploaded(*cloud_), skills);
    EXPECT_EQ(vamo_ipc_tranfser_inited(), 1);
    EXPECT_EQ(vamo_api_viewer_count(), 0);

    // The camera SDK's own notices go out over the same session: the P2P start-up notice
    // (protocol 303) and the living-room warning (305).
    mqtt_->take();
    size_t mark = mqtt_->got().size();
    EXPECT_EQ(vamo_ipc_report_p2p_msg(), 0);
    const MqttCloud::Msg *m = mqtt_->wait_for(303, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data, R"({"cmd":"startup_notify"})");
    EXPECT_EQ(vamo_ipc_report_living_msg(7, 0), 0);
    m = mqtt_->wait_for(305, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data, std::string(R"({"type":"echo_chrome_warn","devId":")") + DEV_ID + R"(","error_code":7})");

    // ---- a door call on the board ----
    // The cloud hands out an S3 detection storage on the object-store stand-in, whose CA the
    // device gets through its per-host CA list. The rest of the monitor starts (the logo
    // screen's start-up steps but the bridge and Wi-Fi, already up), then door station 1's
    // call button: the ringing
    // screen's doorbell snapshot reaches the SDK, which sends protocol 43, puts the JPEG up as
    // it is and reports its download URL as raw data point 154, all within seconds.
    ObjectStore store;
    ASSERT_NE(store.port(), 0);
    const ObjectStore::Creds creds = store.creds("s3");
    store.configure(creds, uni_time_now_secs());
    cloud_->write_file("results.json", "{\"vamo.device.storage.config.get\":" + ObjectStore::storage_result(creds) +
                                           ",\"vamo.device.domain.certificate.get\":\"" + store.ca_b64() + "\"}");
    board_camera_plug(1, BOARD_FORMAT_720P30);
    layout_logo_step_hook_set(logo_step_not_started_yet);
    // The start-up steps and the monitor screen sleep on the board clock inside a GUI pass, as
    // on the device: from here a thread moves the clock on at about real speed as well.
    ClockMover clock(exchange_open([&] { return store.connection_open(); }));
    layout_switch(&layout_logo);
    ASSERT_TRUE(run_until([] { return cur_layout_get() == &layout_home; }));
    layout_logo_step_hook_set(nullptr);
    ASSERT_TRUE(run_until([] { return vamo_api_cloud_online() == 1; }, 8000));
    gui_event_register_cloud(vamo_event_cmd_dispatch);
    user_data_get()->push_delay = 0;  // the doorbell picture 1 s after the picture shows
    user_data_get()->ring_time = 30;
    mqtt_->take();
    mark = mqtt_->got().size();
    const uint64_t pressed_ms = board_mono_ms();
    board_gpio_input_set(GPIO_DOOR1_CALL, 1);
    ASSERT_TRUE(run_until([] { return monitor_state_get() == MONITOR_STATE_RINGING; }));
    board_gpio_input_set(GPIO_DOOR1_CALL, 0);
    const MqttCloud::Msg *bell = nullptr;
    ASSERT_TRUE(run_until([&] { return (bell = mqtt_->wait_for(43, 1, mark)) != nullptr; }));
    EXPECT_NE(bell->data.find("\"etype\":\"doorbell\""), std::string::npos) << bell->data;
    size_t at = bell->data.find("\"filename\":\"");
    ASSERT_NE(at, std::string::npos) << bell->data;
    std::string file = bell->data.substr(at + 12, bell->data.find('"', at + 12) - at - 12);
    EXPECT_EQ(file.size(), 15u) << file;  // "<time>.jpeg"
    EXPECT_EQ(file.substr(10), ".jpeg");
    std::string url;
    ASSERT_TRUE(run_until([&] { return !(url = raw_dp(154, mark)).empty(); }));
    // On the board clock, which stands while the device talks to the stand-ins: the URL comes
    // while the door still rings, not after the call.
    EXPECT_LT(board_mono_ms() - pressed_ms, uint64_t(user_data_get()->ring_time) * 1000u) << "press to data point 154";
    // The object as it was put: the JPEG itself, no per-file encryption.
    std::string stored = store.object("bkt.obj.test", "/detect/" + file);
    ASSERT_GT(stored.size(), 100u);
    EXPECT_EQ(stored.substr(0, 2), "\xff\xd8");
    // The phone's view: the URL is a presigned GET the store checks with botocore's signer, and
    // it returns the same bytes, which djpeg decodes.
    EXPECT_EQ(url.rfind("https://bkt.obj.test:" + std::to_string(store.port()) + "/detect/" + file + "?", 0), 0u)
        << url;
    std::filesystem::path got = store.dir() / "phone.jpeg";
    EXPECT_EQ(test_support::run({"curl", "-sf", "--max-time", "10", "--cacert", (store.dir() / "ca.pem").string(),
                                 "--resolve", "bkt.obj.test:" + std::to_string(store.port()) + ":127.0.0.1", "-o",
                                 got.string(), url}),
              0);
    std::ifstream in(got, std::ios::binary);
    std::string fetched((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fetched, stored);
    EXPECT_EQ(test_support::run({"djpeg", "-outfile", (store.dir() / "phone.ppm").string(), got.string()}), 0);
    // The URL's signature and the storage token never reach a log line.
    EXPECT_LT(LogCapture::find("X-Amz-Signature"), 0);
    EXPECT_LT(LogCapture::find(creds.token), 0);
    gui_event_register_cloud(nullptr);
}

}  // namespace
