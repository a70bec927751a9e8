// A viewer of another implementation (aiortc, tests/vamo_p2p/webrtc_viewer.py) watches the live
// stream through the glue and the real library: the session is handed to
// vamo_ipc_webrtc_create_session as the listen thread does, and the viewer thread reads what a
// producer writes into the ring buffer as the monitor's encoder and microphone do (H.264 on the
// sub stream, G.711 on channel 9). This process is the device in one network namespace, the
// viewer runs in a second one joined by a veth pair; signalling goes through its standard streams.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

#include "h264_records.h"
#include "peer_process.h"
#include "veth_link.h"
#include "webrtc_fixture.h"

using namespace webrtc_test;

namespace {

const std::string k_viewer = std::string(MONITOR_SOURCE_DIR) + "/tests/vamo_p2p/webrtc_viewer.py";
const char *k_dev_ip = "10.205.0.1";
const char *k_view_ip = "10.205.0.2";
constexpr int k_view_seconds = 6;
constexpr int k_frame_ms = 40;
constexpr size_t k_audio_bytes = 160;  // 20 ms at 8000 Hz

std::mutex g_sig_mu;
peer::line_child *g_viewer;

void on_signaling(const char *, const char *text, int len)
{
    std::lock_guard<std::mutex> l(g_sig_mu);
    if (g_viewer)
        g_viewer->write_line(std::string(text, size_t(len)));
}

int on_auth(const char *, int, const char *, int) { return 0; }

class WebrtcViewerPeerTest : public WebrtcTest {
protected:
    void SetUp() override
    {
        WebrtcTest::SetUp();
        p2p_webrtc_ops_set(nullptr);  // the real library
        signal(SIGPIPE, SIG_IGN);
        if (peer::run({"/usr/bin/python3", "-c", "import aiortc"}) != 0)
            GTEST_FAIL() << "python3-aiortc is not installed (scripts/setup installs it)";
        ns_dev_ = test_netns::name("rtcgd");
        ns_view_ = test_netns::name("rtcgv");
        veth_link::netns_pair::result made = nets_.make({ns_dev_, "gd", std::string(k_dev_ip) + "/24"},
                                                        {ns_view_, "gv", std::string(k_view_ip) + "/24"});
        if (made == veth_link::netns_pair::NO_NETNS)
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and iproute2)";
        ASSERT_EQ(made, veth_link::netns_pair::MADE) << "veth set-up failed";
        vamo_p2p_rtc_options_t opt{};
        snprintf(opt.local_id, sizeof(opt.local_id), "dev1");
        opt.on_signaling = on_signaling;
        opt.on_auth = on_auth;
        opt.max_channel_number = 4;
        opt.max_session_number = 4;
        ASSERT_EQ(peer::run_in_netns(ns_dev_, [&] { return vamo_p2p_rtc_init(&opt); }), 0);
        inited_ = true;
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> l(g_sig_mu);
            g_viewer = nullptr;
        }
        vamo_ipc_webrtc_stop();
        EXPECT_TRUE(wait_until([] { return alive() == 0; }));
        if (inited_)
            vamo_p2p_rtc_deinit();
        nets_.drop();
        WebrtcTest::TearDown();
    }
    std::string ns_dev_, ns_view_;
    veth_link::netns_pair nets_;
    bool inited_ = false;
};

}  // namespace

TEST_F(WebrtcViewerPeerTest, AiortcDecodesTheLiveStreamTheViewerThreadSends)
{
    std::string stream = board_path("/viewer.h264");
    ASSERT_EQ(peer::run({"/usr/bin/python3", k_viewer, "encode", stream, "50"}), 0);
    std::vector<h264_records::au_t> aus = h264_records::read(stream);
    ASSERT_GE(aus.size(), 45u);
    ASSERT_TRUE(aus[0].key);

    // The encoder and the microphone, in real time: 25 frames and 50 G.711 packets a second.
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        const std::vector<uint8_t> tone = [] {
            std::vector<uint8_t> t(k_audio_bytes);
            for (size_t i = 0; i < t.size(); i++)
                t[i] = uint8_t(0x80 + (i % 16) * 4);
            return t;
        }();
        for (uint64_t n = 0; !stop; n++) {
            const auto &au = aus[n % aus.size()];
            uint64_t us = n * k_frame_ms * 1000;
            vamo_ipc_ring_buffer_append_data(WEBRTC_RB_SUB, au.data.data(), uint32_t(au.data.size()),
                                             au.key ? RB_FRAME_TYPE_I : 0, us);
            for (int a = 0; a < 2; a++)
                vamo_ipc_ring_buffer_append_data(WEBRTC_RB_AUDIO, tone.data(), uint32_t(tone.size()),
                                                 RB_FRAME_TYPE_AUDIO, us + uint64_t(a) * 20000);
            std::this_thread::sleep_for(std::chrono::milliseconds(k_frame_ms));
        }
    });

    auto viewer = std::make_unique<peer::line_child>(std::vector<std::string>{
        "ip", "netns", "exec", ns_view_, "/usr/bin/python3", k_viewer, "view", std::to_string(k_view_seconds),
        std::string("stun:") + k_dev_ip + ":3478"});
    {
        std::lock_guard<std::mutex> l(g_sig_mu);
        g_viewer = viewer.get();
    }
    // The listen thread's hand-over of a WebRTC session.
    std::atomic<int> handle{0}, created{-9};
    std::thread listener([&] {
        handle = vamo_p2p_rtc_listen();
        vamo_p2p_rtc_session_info_t info{};
        if (handle > 0 && vamo_p2p_rtc_get_session_info(handle, &info) == 0 && info.is_webrtc == 1)
            created = vamo_ipc_webrtc_create_session(handle, info.session_id);
    });
    std::string result;
    for (int waited = 0; waited < (k_view_seconds + 20) * 1000 && result.empty(); waited += 10) {
        for (const std::string &line : viewer->read_lines()) {
            if (!line.empty() && line[0] == '{')
                vamo_p2p_rtc_set_signaling("", line.c_str(), int(line.size()));
            else if (line.rfind("RESULT", 0) == 0)
                result = line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (handle <= 0)
        vamo_p2p_rtc_listen_break();
    listener.join();
    stop = true;
    producer.join();
    ASSERT_GT(handle.load(), 0) << "no session";
    EXPECT_EQ(0, created.load()) << "the glue took the session";
    EXPECT_EQ(0, __webRtc_sessionId_2_channel("webrtc-sess-1"));
    ASSERT_FALSE(result.empty()) << "the viewer gave no result";
    int video = 0, audio = 0;
    ASSERT_EQ(2, sscanf(result.c_str(), "RESULT video=%d audio=%d", &video, &audio)) << result;
    // Some 5 s of media reach the viewer; decoding begins at the first SPS frame.
    EXPECT_GE(video, 60) << result;
    EXPECT_GE(audio, 120) << result;
    const auto starts = events(IPC_P2P_EVT_TALK_START);
    EXPECT_EQ(1u, starts.size()) << "the viewer's talk-back started";

    vamo_ipc_webrtc_stop();
    EXPECT_TRUE(wait_until([] { return alive() == 0; }));
    const auto stops = events(IPC_P2P_EVT_LIVE_VIDEO_STOP);
    ASSERT_EQ(1u, stops.size());
    EXPECT_EQ((std::vector<int32_t>{IPC_P2P_WEBRTC_CLIENT, 2}), stops[0].words);
    viewer->finish(3000);
}
