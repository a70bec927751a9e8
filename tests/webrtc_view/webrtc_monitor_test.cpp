// Browsers watch the whole monitor on the simulated board: the bridge comes online against the
// cloud's HTTPS and MQTT stand-ins (signalling relayed, protocol 302) and starts the transfer
// module; tools/viewer/viewer_server.py serves the viewer page and carries its signalling
// through the MQTT stand-in's relay; headless Chromium opens five pages of it.
//
// Network layout: this process runs in a network namespace of its own (netns_main.cpp), where
// the monitor, the stand-ins and the viewer server meet on loopback; Chromium, which gathers no
// loopback candidates, runs in a second namespace the test makes, joined to this one by a veth
// pair. The viewer server listens on this end of the pair. The SDK starts once per process, so
// the story is one test.
//
// Must show: each admitted page decodes the monitor's H.264 (framesDecoded rises) and receives
// its mu-law; the first page's microphone (Chromium's fake device beeps) plays on the board's
// speaker; four pages watch at once and the fifth is closed by the monitor, which the page
// shows as "refused". Then two tabs: the second asks for talk-back while the first holds it
// and is refused, and gets it once the first tab left; closed while the unit is off its live
// view, its session ends at once and the next door call rings.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board/board_media.h"
#include "chromium_viewer.h"
#include "g711_ref.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "layout.h"
#include "layout_home.h"
#include "layout_logo.h"
#include "layout_default.h"
#include "layout_monitor.h"
#include "layout_vamo.h"
#include "ringplay.h"
#include "log_capture.h"
#include "monitor_cloud_world.h"
#include "own_netns.h"
#include "peer_process.h"
#include "../support/test_netns.h"
#include "veth_link.h"
#include "vamo_api.h"
#include "vamo_ipc_api.h"
#include "vamo_ipc_p2p.h"
#include "vamo_key.h"

namespace {

namespace fs = std::filesystem;
using namespace cloud_world;

const std::string k_server = std::string(MONITOR_SOURCE_DIR) + "/tools/viewer/viewer_server.py";
const char *k_near_ip = "10.208.0.1";  // this namespace's end of the veth pair
const char *k_far_ip = "10.208.0.2";   // Chromium's end
constexpr int k_pages = 5;
constexpr int k_max_viewers = 4;
constexpr int k_refused_reason = 7;
constexpr int k_watch_s = 16;
constexpr int k_beep_period_ms = 500;  // Chromium's fake microphone

class WebrtcMonitorTest : public MonitorCloudTest {
protected:
    void SetUp() override
    {
        if (!g_own_netns)
            GTEST_SKIP() << "no network namespace of its own (needs root and iproute2)";
        if (!chromium_viewer::available())
            GTEST_FAIL() << "chromium, chromium-driver or python3-selenium is not installed (scripts/setup installs them)";
        MonitorCloudTest::SetUp();
        if (HasFatalFailure())
            return;
        std::string id = std::to_string(getpid() % 100000);
        work_ = fs::temp_directory_path() / ("webrtc-monitor-" + id);
        fs::remove_all(work_);
        fs::create_directories(work_);
        ns_ = test_netns::name("wvm");
        ASSERT_TRUE(test_netns::add(ns_));
        made_ = true;
        ASSERT_TRUE(veth_link::make({"", "wvnear", std::string(k_near_ip) + "/24"},
                                    {ns_, "wvfar", std::string(k_far_ip) + "/24"}))
            << "veth set-up failed";
    }
    void TearDown() override
    {
        server_.reset();
        if (made_)
            test_netns::del(ns_);
        if (HasFailure()) {
            LogCapture::print_tail(getenv("E2E_TAIL") ? atoi(getenv("E2E_TAIL")) : 150);
            fprintf(stderr, "output kept in %s\n", work_.c_str());
        } else if (!work_.empty() && !getenv("KEEP_OUTPUT")) {
            fs::remove_all(work_);
        }
        if (g_own_netns && chromium_viewer::available())
            MonitorCloudTest::TearDown();
    }
    // The monitor online, started as the logo screen starts it, keeping real time.
    void monitor_start()
    {
        ASSERT_NO_FATAL_FAILURE(monitor_online(",\"relay\":true"));
        ASSERT_TRUE(fs::exists(cloud_->dir() / "p2p_password"));
    }
    // The viewer server as the world starts it: secrets from files, the relay's port file.
    void server_start()
    {
        std::ofstream(work_ / "local_key") << LOCAL_KEY;
        server_ = std::make_unique<peer::process>(
            std::vector<std::string>{"/usr/bin/python3", k_server, "--dir", work_.string(), "--relay-port-file",
                                     (mqtt_->dir() / "relay_port").string(), "--dev-id", DEV_ID, "--local-key-file",
                                     (work_ / "local_key").string(), "--password-file",
                                     (cloud_->dir() / "p2p_password").string(), "--host", k_near_ip, "--stun",
                                     std::string("stun:") + k_near_ip + ":3478"},
            (work_ / "server.out").string());
        int port = 0;
        // Up to a minute: Python starts slowly on a loaded host.
        for (int i = 0; i < 3000 && !(std::ifstream(work_ / "port") >> port); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(port, 0) << peer::read_text((work_ / "server.out").string());
        url_ = std::string("http://") + k_near_ip + ":" + std::to_string(port) + "/";
    }
    // The monitor's signalling as the MQTT stand-in relayed it, for a failure's message.
    std::string signalling_dump()
    {
        mqtt_->take();
        std::string out;
        for (const MqttCloud::Msg &m : mqtt_->got())
            if (m.topic.rfind("relay/", 0) == 0 || m.protocol == 302)
                out += m.topic + " " + std::to_string(m.protocol) + " " + m.text.substr(0, 200) + "\n";
        return out;
    }

    // Two tabs: tab 0 holds the talk-back its session started with, tab 1 asks for it with
    // "Talk" and is refused; tab 0 leaves, tab 1 asks again and gets it, its microphone heard.
    // Then the unit leaves its live view (the encoder stops) and tab 1 is closed: its session
    // ends at once, whatever the unit shows, and the next door call rings.
    void talk_passes_on_and_a_tab_closed_off_the_live_view_ends();

    fs::path work_;
    std::string ns_, url_;
    bool made_ = false;
    std::unique_ptr<peer::process> server_;
};


// The monitor's WebRTC viewers now.
int viewers_now()
{
    int n = -1;
    vamo_ipc_webrtc_alive_cnt(&n);
    return n;
}

// What the board's speaker played at 8 kHz (the talk's format), as samples.
std::vector<int16_t> speaker_pcm()
{
    std::vector<int16_t> out;
    for (const auto &seg : board_audio_out_report().segments) {
        if (seg.sample_rate != 8000 || seg.channels != 1)
            continue;
        for (size_t i = 0; i + 1 < seg.pcm.size(); i += 2)
            out.push_back(int16_t(seg.pcm[i] | seg.pcm[i + 1] << 8));
    }
    return out;
}

void WebrtcMonitorTest::talk_passes_on_and_a_tab_closed_off_the_live_view_ends()
{
    chromium_viewer::run tabs({.netns = ns_, .url = url_, .pages = 2, .seconds = 240, .stagger_ms = 1500,
                               .steered = true, .work_dir = work_.string()});
    auto page = [&tabs](size_t k) {
        std::vector<chromium_viewer::page> now = tabs.latest();
        return k < now.size() ? now[k] : chromium_viewer::page{};
    };
    // Steers the tabs and waits (pumping the GUI) until the harness acted.
    auto command = [&](const std::string &line) {
        tabs.command(line);
        return pump_until([&] { return tabs.done(line) || tabs.finished(); }, 60000) && tabs.done(line);
    };
    // Whatever happens below, the run ends with its tabs' goodbyes.
    struct quit_at_end {
        chromium_viewer::run &r;
        WebrtcMonitorTest *t;
        ~quit_at_end()
        {
            r.command("quit");
            t->pump_until([this] { return r.finished(); }, 120000);
        }
    } ending{tabs, this};

    ASSERT_TRUE(pump_until([&] { return page(0).state == "live" && page(1).state == "live"; }, 90000))
        << tabs.output();
    ASSERT_EQ(viewers_now(), 2);
    ASSERT_TRUE(command("talk 1"));
    ASSERT_TRUE(pump_until([&] { return page(1).talk_state == "refused"; }, 30000)) << tabs.output();
    EXPECT_EQ(page(1).talk_answer, -1);
    EXPECT_FALSE(page(1).talking);

    ASSERT_TRUE(command("close 0"));
    ASSERT_TRUE(pump_until([] { return viewers_now() == 1; }, 30000)) << "tab 0's session did not end";
    board_audio_out_clear();
    ASSERT_TRUE(command("talk 1"));
    ASSERT_TRUE(pump_until([&] { return page(1).talk_state == "on"; }, 30000)) << tabs.output();
    EXPECT_EQ(page(1).talk_answer, 0);
    pump(4000);
    g711_ref::beeps beeps = g711_ref::find_beeps(speaker_pcm());
    printf("speaker after tab 1 took talk-back: peak %d, %d beeps\n", beeps.peak, beeps.bursts);
    EXPECT_GT(beeps.peak, 2000) << "tab 1's microphone is not heard";
    EXPECT_GE(beeps.bursts, 3);

    // The unit leaves its live view for a local look at the door and then home: its microphone
    // and encoder stop, nothing goes to the viewer any more.
    ASSERT_EQ(cur_layout_get(), &layout_vamo);
    layout_switch(&layout_monitor);
    pump(1000);
    layout_switch(&layout_home);
    pump(1000);
    ASSERT_TRUE(command("close 1"));
    ASSERT_TRUE(pump_until([] { return viewers_now() == 0 && !vamo_talk_state_get() && !vamo_pview_state_get(); },
                           20000))
        << "tab 1's session is still open: viewers " << viewers_now() << ", talk " << int(vamo_talk_state_get())
        << ", live view " << int(vamo_pview_state_get());
    gui_event_send(GUI_EVENT_DOOR1_CALL, 0, 0);
    EXPECT_TRUE(pump_until([] { return cur_layout_get() == &layout_monitor && monitor_state_get() == MONITOR_STATE_RINGING; },
                           10000))
        << "the door call was not announced";
    EXPECT_TRUE(pump_until([] { return ringplay_is_playing() != 0; }, 10000)) << "the door call does not ring";
}

TEST_F(WebrtcMonitorTest, FourBrowsersWatchAndTalkAndAFifthIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(monitor_start());
    ASSERT_NO_FATAL_FAILURE(server_start());
    board_audio_out_clear();

    // Five tabs, the first opened well ahead so that it is the monitor's first viewer: the one
    // that talks.
    chromium_viewer::run browser({.netns = ns_, .url = url_, .pages = k_pages, .seconds = k_watch_s,
                                  .stagger_ms = 1500, .talk = {0}, .screenshot = (work_ / "page0.png").string(),
                                  .work_dir = work_.string()});
    pump_until([&] { return browser.finished(); }, (k_watch_s + 90) * 1000);
    chromium_viewer::result res;
    ASSERT_TRUE(browser.collect(&res)) << browser.output() << peer::read_text((work_ / "server.out").string())
                                       << signalling_dump();
    ASSERT_EQ(res.pages.size(), size_t(k_pages));

    int refused = 0, watching = 0;
    for (size_t k = 0; k < res.pages.size(); k++) {
        const chromium_viewer::page &p = res.pages[k];
        printf("page %zu: %s, %ld frames %ldx%ld, %ld audio packets (energy %g), %ld talk packets\n", k,
               p.state.c_str(), p.frames_decoded, p.frame_width, p.frame_height, p.audio_packets, p.audio_energy,
               p.talk_packets);
        if (p.state == "refused") {
            refused++;
            EXPECT_EQ(p.close_reason_local, k_refused_reason);
            EXPECT_NE(k, 0u) << "the first viewer was refused";
            continue;
        }
        EXPECT_EQ(p.state, "live") << "page " << k;
        EXPECT_EQ(p.video_codec, "video/H264") << "page " << k;
        EXPECT_EQ(p.audio_codec, "audio/PCMU") << "page " << k;
        // A viewer starts on the encoder's sub stream.
        EXPECT_EQ(p.frame_width, 640) << "page " << k;
        EXPECT_EQ(p.frame_height, 360) << "page " << k;
        EXPECT_TRUE(p.playing) << "page " << k;
        EXPECT_GT(p.frames_shown, p.frames_decoded / 2) << "page " << k;
        // framesDecoded rises over the last seconds, and the monitor's audio arrives.
        ASSERT_GE(p.frames.size(), 4u);
        bool rising = p.frames.back() > p.frames[p.frames.size() - 4] + 10;
        EXPECT_TRUE(rising) << "page " << k;
        EXPECT_GT(p.audio_packets, 50) << "page " << k;
        if (rising && p.audio_packets > 50)
            watching++;
    }
    EXPECT_EQ(refused, 1) << browser.output();
    EXPECT_EQ(watching, k_max_viewers) << browser.output();

    // The first page talked: its fake microphone's beep played on the board's speaker.
    const chromium_viewer::page &first = res.pages[0];
    EXPECT_TRUE(first.talking);
    EXPECT_GT(first.talk_packets, 50);
    std::vector<int16_t> played = speaker_pcm();
    g711_ref::beeps beeps = g711_ref::find_beeps(played);
    printf("speaker: %zu samples at 8 kHz, peak %d, %d beeps %d ms apart\n", played.size(), beeps.peak, beeps.bursts,
           beeps.median_gap_ms);
    EXPECT_GT(played.size(), 8000u) << "less than a second of talk reached the speaker";
    EXPECT_GT(beeps.peak, 2000) << "the speaker played silence";
    EXPECT_GE(beeps.bursts, 3);
    EXPECT_NEAR(beeps.median_gap_ms, k_beep_period_ms, k_beep_period_ms / 4);

    // Every tab said goodbye at the end of the run.
    ASSERT_TRUE(pump_until([] { return viewers_now() == 0; }, 30000)) << viewers_now();
    ASSERT_NO_FATAL_FAILURE(talk_passes_on_and_a_tab_closed_off_the_live_view_ends());
    gui_event_register_cloud(nullptr);
}

}  // namespace
