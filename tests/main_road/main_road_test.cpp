// The main road, as a person uses the product: the whole monitor on the simulated board, online
// against the cloud's HTTPS and MQTT stand-ins. A visitor presses door station 1's call button;
// the monitor rings (the call screen, the ring tone at the speaker); the doorbell notification
// reaches the cloud with its picture in the object store; the owner watches the door in
// headless Chromium over WebRTC (tools/viewer); the phone app unlocks the door; the lock relay
// is on for the door's unlock time on the board clock, then off. At the moment the live view
// shows, the viewer page and the monitor's window are photographed. The process runs in a
// network namespace of its own (the entry tests/webrtc_view/netns_main.cpp) and Chromium in a
// second one joined to it by a veth pair; without the right to make them, or without Chromium,
// the browser step is left out. The SDK starts once per process, so the story is one test.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <lodepng.h>
#include <openssl/evp.h>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board/board_media.h"
#include "chromium_viewer.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "layout.h"
#include "layout_home.h"
#include "layout_logo.h"
#include "layout_monitor.h"
#include "layout_monitor_ctx.h"
#include "log_capture.h"
#include "lvgl.h"
#include "own_netns.h"
#include "media_codec.h"
#include "monitor_channel.h"
#include "monitor_cloud_world.h"
#include "mqtt_cloud.h"
#include "object_store.h"
#include "peer_process.h"
#include "ringplay.h"
#include "run_tool.h"
#include "standin.h"
#include "standin_regions.h"
#include "test_netns.h"
#include "uni_time.h"
#include "veth_link.h"
#include "user_data.h"
#include "vamo_api.h"
#include "vamo_ipc_api.h"
#include "vamo_ipc_p2p.h"
#include "vamo_key.h"

namespace {

namespace fs = std::filesystem;
using namespace cloud_world;

constexpr int GPIO_DOOR1_CALL = 33;
constexpr const char *DOOR1_CLIP = "/var/board/door_1.mp4";
constexpr int DOOR1_LOCK_LINE = 87;
constexpr int UNLOCK_S = 3;
constexpr int RING_S = 90;   // long enough that the call still rings when the browser joins
constexpr int WATCH_S = 12;  // seconds the browser watches
// The monitor's and the browser's ends of the veth pair.
constexpr const char *DEV_IP = "10.205.0.1";
constexpr const char *VIEW_IP = "10.205.0.2";
// The ring tone at the speaker: at least this much sound (16-bit samples) while it rings.
constexpr size_t RING_PCM_MIN = 8000;

// Samples of the speaker's sink that are not silence.
size_t speaker_sound_samples()
{
    size_t n = 0;
    for (const auto &seg : board_audio_out_report().segments)
        for (size_t i = 0; i + 1 < seg.pcm.size(); i += 2) {
            int16_t s = int16_t(seg.pcm[i] | seg.pcm[i + 1] << 8);
            n += std::abs(s) > 64;
        }
    return n;
}

// The changes of one output line on the GUI clock, whose tasks set and release it: polled on the
// GUI thread between passes, so a change is stamped at most one pass after it was made.
class LineWatch {
public:
    struct Change {
        uint32_t gui_ms;
        int level;
    };
    explicit LineWatch(int line) : line_(line), last_(board_gpio_level(line)) {}
    // The line's level now (the last one read when the file was caught while rewritten).
    int poll()
    {
        int level = board_gpio_level(line_);
        if (level >= 0 && level != last_) {
            changes_.push_back({lv_tick_get(), level});
            last_ = level;
        }
        return last_;
    }
    const std::vector<Change> &changes() const { return changes_; }
    std::string text() const
    {
        std::string t;
        for (const Change &c : changes_)
            t += " " + std::to_string(c.level) + "@" + std::to_string(c.gui_ms) + "ms";
        return t.empty() ? " none" : t;
    }

private:
    int line_;
    int last_;
    std::vector<Change> changes_;
};

// Distinct colours among every 4th pixel of every 4th row of a region of a picture.
size_t colours_in(const std::vector<uint8_t> &px, unsigned width, unsigned channels, unsigned x0, unsigned y0,
                  unsigned w, unsigned h)
{
    std::set<uint32_t> seen;
    for (unsigned y = y0; y < y0 + h; y += 4)
        for (unsigned x = x0; x < x0 + w; x += 4) {
            const uint8_t *p = &px[(size_t(y) * width + x) * channels];
            seen.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    return seen.size();
}

// The time of the harness's last sample so far ({"t": seconds, ...} lines), -1 before the first.
double last_sample_s(const std::string &output)
{
    double t = -1;
    size_t at = 0;
    while ((at = output.find("{\"t\": ", at)) != std::string::npos) {
        t = atof(output.c_str() + at + 6);
        at += 6;
    }
    return t;
}

class MainRoad : public MonitorCloudTest {
protected:
    void user_settings(user_data_t &u) override
    {
        u.door1_unlock_time = UNLOCK_S;
        u.auto_record_mode = 0;
        u.ring_time = RING_S;
        u.push_delay = 0;  // the doorbell picture 1 s after the picture shows
    }
    void SetUp() override
    {
        MonitorCloudTest::SetUp();
        if (HasFatalFailure())
            return;
        // The board image's ring tones.
        fs::copy(fs::path(MONITOR_BINARY_DIR) / "image/app/app/rings", board_path("/app/app/rings"),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // Door station 1's camera plays the build's clip, as in the world: its picture and, on
        // the door's audio line, the visitor's voice.
        board_mkdirs("/var/board");
        fs::copy_file(fs::path(MONITOR_BINARY_DIR) / "image/var/board/door_1.mp4", board_path(DOOR1_CLIP),
                      fs::copy_options::overwrite_existing);
        board_video_input_file(1, DOOR1_CLIP);
        // A quiet room at the monitor: what the browser hears is the door station.
        board_audio_in_tone(1000, 0);
        // The test's output folder, its process's own: the two screenshots and what the
        // browser saw. Kept when the test failed.
        out_ = fs::temp_directory_path() / ("main-road-" + std::to_string(getpid()));
        fs::remove_all(out_);
        fs::create_directories(out_);
    }
    void TearDown() override
    {
        if (HasFailure()) {
            LogCapture::print_tail(getenv("E2E_TAIL") ? atoi(getenv("E2E_TAIL")) : 120);
            fprintf(stderr, "the test's folder kept in %s\n", out_.c_str());
        }
        MonitorCloudTest::TearDown();
        board_audio_in_tone(1000, 8000);
        board_video_input_file(1, "");
        server_.reset();  // it writes into the folder
        if (!HasFailure()) {
            std::error_code ec;
            fs::remove_all(out_, ec);
        }
    }
    // The monitor's window as the simulator shows it, written as PNG and checked: the call
    // screen (door 1, its answer and unlock buttons) over the door's picture.
    void monitor_screenshot(const fs::path &png)
    {
        ASSERT_EQ(cur_layout_get(), &layout_monitor);
        ASSERT_TRUE(gui_harness_screenshot(png.string()));
        std::vector<uint8_t> px;
        unsigned w = 0, h = 0;
        ASSERT_EQ(lodepng::decode(px, w, h, png.string(), LCT_RGB, 8), 0u);
        ASSERT_EQ(w, unsigned(BOARD_FB_XRES));
        ASSERT_EQ(h, unsigned(BOARD_FB_YRES));
        lv_obj_t *channel = monitor_obj(MONITOR_OBJ_CHANNEL);
        ASSERT_NE(channel, nullptr);
        EXPECT_STREQ(lv_label_get_text(channel), "Door1");
        for (uint32_t id : {MONITOR_OBJ_BTN_ANSWER, MONITOR_OBJ_BTN_UNLOCK}) {
            lv_obj_t *o = monitor_obj(id);
            ASSERT_NE(o, nullptr) << id;
            EXPECT_FALSE(lv_obj_get_hidden(o)) << id;
        }
        // Between the bars the door camera's picture shows through the GUI layer: the test
        // pattern's colours and its time stamp, not one background colour.
        EXPECT_GE(colours_in(px, w, 3, 0, h / 8, w, h * 5 / 8), 3u);
    }

    // The viewer page's server on the monitor's side of the veth pair, with the secrets in
    // files and the signalling through the MQTT stand-in's relay; its page address.
    std::string viewer_server_start()
    {
        const fs::path dir = out_ / "viewer";
        fs::create_directories(dir);
        std::ofstream(dir / "local_key") << LOCAL_KEY;
        fs::permissions(dir / "local_key", fs::perms::owner_read | fs::perms::owner_write);
        const std::string near = DEV_IP;
        server_ = std::make_unique<peer::process>(
            std::vector<std::string>{"/usr/bin/python3", VIEWER_SERVER_SCRIPT, "--dir", dir.string(),
                                     "--relay-port-file", (mqtt_->dir() / "relay_port").string(), "--dev-id", DEV_ID,
                                     "--local-key-file", (dir / "local_key").string(), "--password-file",
                                     (cloud_->dir() / "p2p_password").string(), "--host", near, "--stun",
                                     "stun:" + near + ":3478"},
            (out_ / "viewer_server.out").string());
        int port = 0;
        // Up to a minute: Python starts slowly on a loaded host.
        for (int i = 0; i < 3000 && !(std::ifstream(dir / "port") >> port); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return port ? "http://" + near + ":" + std::to_string(port) + "/" : "";
    }
    // The owner watches the ringing door in headless Chromium over WebRTC. When the page's last
    // sample comes (its screenshot follows at once), the monitor's window is photographed too.
    void live_view_in_browser()
    {
        // Chromium's namespace, gone with the record (the veth pair with it).
        struct view_ns {
            std::string name = test_netns::name("mrview");
            bool made = test_netns::add(name);
            ~view_ns()
            {
                if (made)
                    test_netns::del(name);
            }
        } ns;
        ASSERT_TRUE(ns.made);
        ASSERT_TRUE(veth_link::make({"", "mrd", std::string(DEV_IP) + "/24"},
                                    {ns.name, "mrv", std::string(VIEW_IP) + "/24"}))
            << "veth set-up failed";
        const std::string url = viewer_server_start();
        ASSERT_FALSE(url.empty()) << peer::read_text((out_ / "viewer_server.out").string());
        const fs::path page_png = out_ / "main_road_viewer.png";
        chromium_viewer::run browser({.netns = ns.name, .url = url, .seconds = WATCH_S,
                                      .screenshot = page_png.string(), .work_dir = out_.string()});
        // The monitor takes the browser as a viewer: the call is answered for the app, the ring
        // stops, the encoder streams, and the call screen says the app is watching.
        EXPECT_TRUE(pump_until([] { return vamo_api_viewer_count() >= 1; }, 60000)) << browser.output();
        EXPECT_TRUE(pump_until([] { return h264_encode_cloud_streamed() != 0; }, 20000));
        EXPECT_TRUE(pump_until([] { return ringplay_is_playing() == 0; }, 5000));
        EXPECT_TRUE(pump_until([&] { return last_sample_s(browser.output()) >= WATCH_S || browser.finished(); },
                               (WATCH_S + 60) * 1000));
        lv_obj_t *banner = monitor_obj(MONITOR_OBJ_APP_BANNER);
        ASSERT_NE(banner, nullptr);
        EXPECT_FALSE(lv_obj_get_hidden(banner));
        EXPECT_EQ(std::string(lv_label_get_text(banner)).rfind("APP ", 0), 0u) << lv_label_get_text(banner);
        ASSERT_NO_FATAL_FAILURE(monitor_screenshot(out_ / "main_road_monitor.png"));
        pump_until([&] { return browser.finished(); }, 60000);
        chromium_viewer::result res;
        ASSERT_TRUE(browser.collect(&res)) << browser.output()
                                           << peer::read_text((out_ / "viewer_server.out").string());
        ASSERT_EQ(res.pages.size(), 1u);
        const chromium_viewer::page &p = res.pages[0];
        EXPECT_EQ(p.state, "live") << browser.output();
        EXPECT_EQ(p.video_codec, "video/H264");
        EXPECT_GT(p.frame_width, 0);
        // framesDecoded rises over the last seconds, and the door's sound arrives.
        ASSERT_GE(p.frames.size(), 4u) << browser.output();
        EXPECT_GT(p.frames.back(), p.frames[p.frames.size() - 4] + 10) << browser.output();
        EXPECT_GT(p.audio_packets, 50);
        printf("browser: %ld audio packets, energy %g\n", p.audio_packets, p.audio_energy);
        EXPECT_GT(p.audio_energy, 0.0) << "the door's voice arrived as silence\n" << browser.output();
        // The page's screenshot shows live video: the video area has varied pixels.
        std::vector<uint8_t> px;
        unsigned w = 0, h = 0;
        ASSERT_EQ(lodepng::decode(px, w, h, page_png.string(), LCT_RGB, 8), 0u);
        ASSERT_GT(w, 200u);
        ASSERT_GT(h, 200u);
        EXPECT_GE(colours_in(px, w, 3, w / 10, h / 20, w * 8 / 10, h * 6 / 10), 20u);
    }
    // With MONITOR_SCREENSHOT_DIR set, the pair is kept there too (sim/screenshots).
    void screenshots_keep()
    {
        const char *dir = getenv("MONITOR_SCREENSHOT_DIR");
        if (dir == nullptr || *dir == '\0')
            return;
        for (const char *name : {"main_road_viewer.png", "main_road_monitor.png"})
            if (fs::exists(out_ / name))
                fs::copy_file(out_ / name, fs::path(dir) / name, fs::copy_options::overwrite_existing);
    }

    fs::path out_;
    std::unique_ptr<peer::process> server_;
};

TEST_F(MainRoad, DoorCallRingsNotifiesIsWatchedInTheBrowserAndUnlockedFromThePhone)
{
    // ---- the monitor starts and comes online ----
    // The MQTT stand-in relays the browser's signalling (protocol 302). The doorbell picture goes
    // to the object-store stand-in the cloud hands out; its signing clock is the one the monitor
    // has from the cloud once online.
    std::unique_ptr<ObjectStore> store;
    ASSERT_NO_FATAL_FAILURE(monitor_online(",\"relay\":true", {}, [&] {
        store = std::make_unique<ObjectStore>();
        ASSERT_NE(store->port(), 0);
        const ObjectStore::Creds creds = store->creds("s3");
        store->configure(creds, uni_time_now_secs());
        cloud_->write_file("results.json", "{\"vamo.device.storage.config.get\":" +
                                               ObjectStore::storage_result(creds) +
                                               ",\"vamo.device.domain.certificate.get\":\"" + store->ca_b64() + "\"}");
    }));
    pump(3000);  // the GPIO thread watches the call buttons 2 s after its start

    // ---- a visitor presses the call button: the monitor rings ----
    mqtt_->take();
    size_t mark = mqtt_->got().size();
    board_audio_out_clear();
    board_gpio_input_set(GPIO_DOOR1_CALL, 1);
    ASSERT_TRUE(pump_until(
        [] { return cur_layout_get() == &layout_monitor && monitor_state_get() == MONITOR_STATE_RINGING; }, 5000))
        << "layout " << (cur_layout_get() == &layout_home ? "home" : "other") << " state " << int(monitor_state_get());
    board_gpio_input_set(GPIO_DOOR1_CALL, 0);
    EXPECT_EQ(monitor_channel_get(), MONITOR_CHANNEL_DOOR1);
    EXPECT_TRUE(pump_until([] { return ringplay_is_playing() != 0; }, 2000));
    // The ring tone reaches the speaker.
    EXPECT_TRUE(pump_until([] { return speaker_sound_samples() >= RING_PCM_MIN; }, 5000))
        << speaker_sound_samples() << " samples of sound";

    // ---- the doorbell notification with its picture reaches the cloud ----
    const MqttCloud::Msg *bell = nullptr;
    ASSERT_TRUE(pump_until([&] { return (bell = mqtt_->wait_for(43, 1, mark)) != nullptr; }, 30000));
    EXPECT_NE(bell->data.find("\"etype\":\"doorbell\""), std::string::npos) << bell->data;
    size_t at = bell->data.find("\"filename\":\"");
    ASSERT_NE(at, std::string::npos) << bell->data;
    const std::string file = bell->data.substr(at + 12, bell->data.find('"', at + 12) - at - 12);
    std::string url;
    ASSERT_TRUE(pump_until([&] { return !(url = raw_dp(154, mark)).empty(); }, 30000));
    EXPECT_NE(url.find("/detect/" + file + "?"), std::string::npos) << url;
    // The picture in the store is a JPEG that djpeg decodes.
    const std::string picture = store->object("bkt.obj.test", "/detect/" + file);
    ASSERT_GT(picture.size(), 100u);
    EXPECT_EQ(picture.substr(0, 2), "\xff\xd8");
    std::ofstream(out_ / "doorbell.jpeg", std::ios::binary) << picture;
    EXPECT_EQ(test_support::run({"djpeg", "-outfile", (out_ / "doorbell.ppm").string(),
                                 (out_ / "doorbell.jpeg").string()}),
              0);
    EXPECT_EQ(monitor_state_get(), MONITOR_STATE_RINGING) << "the call ended before the live view";

    // ---- the owner watches the door in the browser ----
    if (g_own_netns && chromium_viewer::available()) {
        ASSERT_NO_FATAL_FAILURE(live_view_in_browser());
        screenshots_keep();
    } else {
        printf("no network namespace or no Chromium here: the live view in the browser is left out\n");
        ASSERT_NO_FATAL_FAILURE(monitor_screenshot(out_ / "main_road_monitor.png"));
    }

    // ---- the phone app unlocks the door: the relay on for the unlock time, then off ----
    mqtt_->take();
    mark = mqtt_->got().size();
    LineWatch lock(DOOR1_LOCK_LINE);
    ASSERT_TRUE(mqtt_->publish(5, R"({"dps":{"148":true}})"));
    EXPECT_TRUE(pump_until([&] { return lock.poll() == 1; }, 10000)) << "the relay stayed off";
    EXPECT_TRUE(pump_until([&] { return lock.poll() == 0; }, (UNLOCK_S + 5) * 1000)) << "the relay stayed on";
    pump_until([&] { return lock.poll() < 0; }, 50);
    const std::vector<LineWatch::Change> &changes = lock.changes();
    ASSERT_EQ(changes.size(), 2u) << "changes:" << lock.text();
    EXPECT_EQ(changes[0].level, 1);
    EXPECT_EQ(changes[1].level, 0);
    // Each stamp is up to one pass late; the release task fires within a harness step of its time.
    const uint32_t held = changes[1].gui_ms - changes[0].gui_ms;
    EXPECT_GE(held, UNLOCK_S * 1000u - PUMP_PASS_MS);
    EXPECT_LE(held, UNLOCK_S * 1000u + GUI_HARNESS_STEP_MS + PUMP_PASS_MS);
    // The app is told the door opened and closed again.
    EXPECT_TRUE(pump_until([&] { return reported_all(mark, {"148=true", "148=false"}); }, 10000))
        << ::testing::PrintToString(reported(mark));
    gui_event_register_cloud(nullptr);
}

}  // namespace
