// A WebRTC viewer of another implementation (aiortc, tests/vamo_p2p/webrtc_viewer.py) receives
// H.264 and mu-law from the library over ICE: this process is the device in one network
// namespace, the viewer runs in a second one joined by a veth pair, and signalling goes through
// the viewer's standard streams. The viewer drops every 10th video packet on first arrival; its
// NACKs must bring them back (as RTX), and aiortc must decode the frames.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/board_fixture.h"
#include "../support/h264_records.h"
#include "../support/veth_link.h"
#include "peer_process.h"
#include "vamo_p2p/vamo_p2p_rtc.h"

namespace {

using peer::run;

const std::string k_viewer = std::string(MONITOR_SOURCE_DIR) + "/tests/vamo_p2p/webrtc_viewer.py";
const char *k_dev_ip = "10.204.0.1";
const char *k_view_ip = "10.204.0.2";
constexpr int k_view_seconds = 9;
constexpr int k_frame_ms = 40;
constexpr int k_audio_bytes = 160;  // 20 ms at 8000 Hz

std::mutex g_mu;
peer::line_child *g_viewer;
std::vector<std::string> g_sent;
std::vector<std::string> g_logs;  // what the library uploads through the log callback

void on_log(const char *text, int len)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_logs.emplace_back(text, static_cast<size_t>(len));
}

void on_signaling(const char *, const char *text, int len)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_sent.emplace_back(text, static_cast<size_t>(len));
    if (g_viewer)
        g_viewer->write_line(g_sent.back());
}

int on_auth(const char *, int, const char *, int) { return 0; }

std::string text_of(const cJSON *o)
{
    const char *t = cJSON_GetStringValue(o);
    return t ? t : "";
}

double number_at(cJSON *o, std::initializer_list<const char *> path)
{
    for (const char *k : path)
        o = cJSON_GetObjectItem(o, k);
    return cJSON_IsNumber(o) ? o->valuedouble : -1;
}

class WebrtcViewerTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        signal(SIGPIPE, SIG_IGN);
        if (run({"/usr/bin/python3", "-c", "import aiortc"}) != 0)
            GTEST_FAIL() << "python3-aiortc is not installed (scripts/setup installs it)";
        std::string id = std::to_string(getpid() % 100000);
        ns_dev_ = "p2pwd" + id;
        ns_view_ = "p2pwv" + id;
        veth_link::netns_pair::result made = nets_.make({ns_dev_, "wd", std::string(k_dev_ip) + "/24"},
                                                        {ns_view_, "wv", std::string(k_view_ip) + "/24"});
        if (made == veth_link::netns_pair::NO_NETNS)
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and iproute2)";
        ASSERT_EQ(made, veth_link::netns_pair::MADE) << "veth set-up failed";
        vamo_p2p_rtc_options_t opt{};
        snprintf(opt.local_id, sizeof(opt.local_id), "dev1");
        opt.on_signaling = on_signaling;
        opt.on_auth = on_auth;
        opt.on_log = on_log;
        opt.max_channel_number = 4;
        opt.max_session_number = 4;
        ASSERT_EQ(peer::run_in_netns(ns_dev_, [&] { return vamo_p2p_rtc_init(&opt); }), 0);
        inited_ = true;
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> l(g_mu);
            g_viewer = nullptr;
            g_sent.clear();
            g_logs.clear();
        }
        if (inited_)
            vamo_p2p_rtc_deinit();
        nets_.drop();
        BoardTest::TearDown();
    }

    // The viewer in its namespace for `seconds`, with `mode` ("notrickle") when given.
    std::unique_ptr<peer::line_child> start_viewer(int seconds, const std::string &mode = "")
    {
        std::vector<std::string> argv{"ip", "netns", "exec", ns_view_, "/usr/bin/python3", k_viewer, "view",
                                      std::to_string(seconds),
                                      // The device gathers its host candidates on the STUN transport
                                      // of the offer's token.
                                      std::string("stun:") + k_dev_ip + ":3478"};
        if (!mode.empty())
            argv.push_back(mode);
        auto viewer = std::make_unique<peer::line_child>(argv);
        std::lock_guard<std::mutex> l(g_mu);
        g_viewer = viewer.get();
        return viewer;
    }
    // Hands what the viewer wrote to the library; its RESULT line when one came.
    std::string pump(peer::line_child &viewer)
    {
        std::string result;
        for (const std::string &line : viewer.read_lines()) {
            if (!line.empty() && line[0] == '{') {
                viewer_said_.push_back(line);
                vamo_p2p_rtc_set_signaling("", line.c_str(), static_cast<int>(line.size()));
            } else if (line.rfind("RESULT", 0) == 0) {
                result = line;
            }
        }
        return result;
    }

    std::string ns_dev_, ns_view_;
    veth_link::netns_pair nets_;
    bool inited_ = false;
    std::vector<std::string> viewer_said_;  // the viewer's signalling, as the library got it
};

TEST_F(WebrtcViewerTest, AiortcDecodesVideoAndAudioAndRecoversDroppedPackets)
{
    std::string stream = board_path("/viewer.h264");
    ASSERT_EQ(run({"/usr/bin/python3", k_viewer, "encode", stream, "100"}), 0);
    std::vector<h264_records::au_t> aus = h264_records::read(stream);
    ASSERT_GE(aus.size(), 90u);
    ASSERT_TRUE(aus[0].key);

    auto viewer = start_viewer(k_view_seconds);
    std::atomic<int> handle{0};
    std::thread listener([&] { handle = vamo_p2p_rtc_listen(); });
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0}, refused{0};
    std::thread pusher;
    std::string result;
    for (int waited = 0; waited < (k_view_seconds + 20) * 1000 && result.empty(); waited += 10) {
        result = pump(*viewer);
        if (handle > 0 && !pusher.joinable()) {
            // 25 frames and 50 mu-law packets per second, in real time, from an I-frame on.
            pusher = std::thread([&] {
                std::vector<uint8_t> tone(k_audio_bytes);
                for (size_t i = 0; i < tone.size(); i++)
                    tone[i] = static_cast<uint8_t>(0x80 + (i % 16) * 4);
                for (uint64_t n = 0; !stop; n++) {
                    h264_records::au_t &au = aus[n % aus.size()];
                    vamo_p2p_rtc_frame_t f{au.data.data(), 0, uint32_t(au.data.size()), n * k_frame_ms * 1000,
                                           n * k_frame_ms, au.key ? VAMO_P2P_RTC_FRAME_VIDEO_I : VAMO_P2P_RTC_FRAME_VIDEO_P};
                    int rc = vamo_p2p_rtc_push_frame(handle, &f);
                    (rc < 0 ? refused : pushed)++;
                    for (int a = 0; a < 2; a++) {
                        vamo_p2p_rtc_frame_t af{tone.data(), 0, uint32_t(tone.size()), 0, 0, VAMO_P2P_RTC_FRAME_AUDIO};
                        vamo_p2p_rtc_push_frame(handle, &af);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(k_frame_ms));
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (handle <= 0)
        vamo_p2p_rtc_listen_break();
    listener.join();
    stop = true;
    if (pusher.joinable())
        pusher.join();
    ASSERT_GT(handle.load(), 0) << "no session";
    ASSERT_FALSE(result.empty()) << "the viewer gave no result";
    printf("viewer: %s\n", result.c_str());
    int video = 0, audio = 0, nacks = 0, rtx = 0, dropped = 0;
    ASSERT_EQ(sscanf(result.c_str(), "RESULT video=%d audio=%d nacks=%d rtx=%d dropped=%d", &video, &audio, &nacks,
                     &rtx, &dropped),
              5)
        << result;
    // About 8 s of media reach the viewer; decoding begins at the first I-frame.
    EXPECT_GE(video, 100) << result;
    EXPECT_GE(audio, 200) << result;
    EXPECT_GT(dropped, 5) << result;
    EXPECT_GT(nacks, 0) << result;
    EXPECT_GE(rtx, dropped / 2) << result;
    EXPECT_EQ(refused.load(), 0);

    // The library's own statistics report: NACKs answered by resends.
    double resent = -1, sent_packets = -1;
    {
        std::lock_guard<std::mutex> l(g_mu);
        for (const std::string &text : g_sent) {
            cJSON *j = cJSON_Parse(text.c_str());
            cJSON *type = cJSON_GetObjectItem(cJSON_GetObjectItem(j, "header"), "type");
            if (cJSON_IsString(type) && std::string(type->valuestring) == "report") {
                cJSON *info = cJSON_GetObjectItem(cJSON_GetObjectItem(j, "msg"), "info");
                resent = number_at(info, {"out", "video", "rtp_nack_success_cnt"});
                sent_packets = number_at(info, {"out", "video", "rtp_send_cnt"});
            }
            cJSON_Delete(j);
        }
    }
    EXPECT_GT(resent, 0);
    EXPECT_GT(sent_packets, 0);
    vamo_p2p_rtc_close(handle, 1);
    viewer->finish(3000);
}

// A viewer that does not trickle: its candidates come only in its offer's description. They
// reach the agent from there, ICE connects on the viewer's host candidate (a direct path, every
// remote candidate known), and the connection log lists them.
TEST_F(WebrtcViewerTest, CandidatesOnlyInTheOfferReachIce)
{
    auto viewer = start_viewer(k_view_seconds, "notrickle");
    std::atomic<int> handle{0};
    std::thread listener([&] { handle = vamo_p2p_rtc_listen(); });
    for (int waited = 0; waited < 30000 && handle <= 0; waited += 10) {
        pump(*viewer);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (handle <= 0)
        vamo_p2p_rtc_listen_break();
    listener.join();
    ASSERT_GT(handle.load(), 0) << "no session";

    // The candidate lines of the viewer's offer; no "candidate" message came.
    std::vector<std::string> offered;
    for (const std::string &text : viewer_said_) {
        cJSON *j = cJSON_Parse(text.c_str());
        std::string type = text_of(cJSON_GetObjectItem(cJSON_GetObjectItem(j, "header"), "type"));
        EXPECT_NE(type, "candidate");
        std::istringstream lines(type == "offer" ? text_of(cJSON_GetObjectItem(cJSON_GetObjectItem(j, "msg"), "sdp")) : "");
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("a=candidate:", 0) == 0 && std::find(offered.begin(), offered.end(), line) == offered.end())
                offered.push_back(line);
        }
        cJSON_Delete(j);
    }
    ASSERT_FALSE(offered.empty()) << "the viewer's offer named no candidate";

    EXPECT_EQ(vamo_p2p_rtc_close(handle, 1), 0);
    std::unique_ptr<cJSON, void (*)(cJSON *)> log(nullptr, cJSON_Delete);
    for (int waited = 0; waited < 10000 && !log; waited += 10) {
        {
            std::lock_guard<std::mutex> l(g_mu);
            for (const std::string &text : g_logs) {
                cJSON *j = cJSON_Parse(text.c_str());
                if (text_of(cJSON_GetObjectItem(j, "type")) == "connection")
                    log.reset(j);
                else
                    cJSON_Delete(j);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(log) << "no connection log";
    cJSON *hs = cJSON_GetObjectItem(log.get(), "handshake");
    std::vector<std::string> listed;
    cJSON *c = nullptr;
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(hs, "remote_candidates"))
        listed.push_back(text_of(cJSON_GetObjectItem(c, "candidate")));
    std::vector<std::string> want = offered;
    want.push_back("");  // the description's candidates are complete
    EXPECT_EQ(listed, want);
    cJSON *ice = cJSON_GetObjectItem(hs, "ice");
    EXPECT_EQ(number_at(ice, {"mode"}), 1) << "a direct pair, every remote candidate known";
    EXPECT_GE(number_at(ice, {"connected"}), 0);
    std::string remote = text_of(cJSON_GetObjectItem(cJSON_GetObjectItem(ice, "nego"), "remote"));
    EXPECT_EQ(remote.rfind(std::string(k_view_ip) + ":", 0), 0u) << remote;
    viewer->finish(3000);
}

}  // namespace
