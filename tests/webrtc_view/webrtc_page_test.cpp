// The browser viewer page against the P2P library alone: headless Chromium (in one network
// namespace) opens tools/viewer/viewer.html served by viewer_server.py; the server carries the
// signalling over a relay connection like the MQTT stand-in's to this process, which is the
// device in a second namespace joined by a veth pair. The device pushes H.264 and mu-law with
// vamo_p2p_rtc_push_frame, checks each offer's "auth" with the camera SDK's own caller check,
// takes four viewers and closes a fifth with reason 7, and reads the page's talk-back with
// vamo_p2p_rtc_recv_frame. Chromium must decode the video, receive the audio, send its fake
// microphone's beep, and show the fifth viewer as refused.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "chromium_viewer.h"
#include "g711_ref.h"
#include "h264_records.h"
#include "p2p_ctx.h"
#include "peer_process.h"
#include "../support/test_netns.h"
#include "veth_link.h"
#include "vamo_p2p/vamo_p2p_rtc.h"

namespace {

namespace fs = std::filesystem;
using peer::run;

const std::string k_encoder = std::string(MONITOR_SOURCE_DIR) + "/tests/vamo_p2p/webrtc_viewer.py";
const std::string k_server = std::string(MONITOR_SOURCE_DIR) + "/tools/viewer/viewer_server.py";
const char *k_dev_id = "dev1";
const char *k_password = "p2ppass0123";
const char *k_local_key = "loc0123456789abc";
const char *k_dev_ip = "10.207.0.1";
const char *k_view_ip = "10.207.0.2";
constexpr int k_max_viewers = 4;
constexpr int k_refused_reason = 7;
constexpr int k_frame_ms = 40;
constexpr int k_audio_bytes = 160;  // 20 ms at 8000 Hz
constexpr int k_beep_period_ms = 500;  // Chromium's fake microphone

// The MQTT stand-in's signalling relay, played by this process: a viewer's first line names
// it, each further line is signalling for the library, or a control of the viewer (a moto
// message, protocol 312), which the device here grants at once (it takes every viewer's talk);
// the library's signalling and the answers go to the viewer their header's "to" names. Until
// the device is online at the relay, a viewer's lines are dropped, as the stand-in's MQTT side
// drops what it sends to a device not yet connected.
class fake_relay {
public:
    std::atomic<bool> device_online{true};
    std::atomic<int> dropped{0};      // lines dropped while the device was not online
    std::atomic<int> viewer_addr_lines{0};  // signalling lines naming the viewer's address
    std::atomic<int> controls{0};     // controls answered

    // Opens the listener in the calling thread's namespace; the port, or 0.
    uint16_t open()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return 0;
        thread_ = std::thread([this] { loop(); });
        return ntohs(a.sin_port);
    }
    ~fake_relay()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (auto &c : conns_)
            close(c.fd);
        if (fd_ >= 0)
            close(fd_);
    }
    void send_to(const std::string &to, const std::string &text)
    {
        std::lock_guard<std::mutex> l(mu_);
        for (auto &c : conns_)
            if (c.id == to) {
                std::string line = text + "\n";
                if (write(c.fd, line.data(), line.size()) < 0) {
                    // the viewer left; its lines are dropped as the stand-in drops them
                }
            }
    }

private:
    struct conn {
        int fd;
        std::string id, pending;
    };
    void loop()
    {
        while (!stop_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> l(mu_);
                for (auto &c : conns_)
                    fds.push_back({c.fd, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int c = accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    std::lock_guard<std::mutex> l(mu_);
                    conns_.push_back({c, "", ""});
                }
            }
            for (size_t i = 1; i < fds.size(); i++)
                if (fds[i].revents & (POLLIN | POLLHUP))
                    read_from(fds[i].fd);
        }
    }
    void read_from(int fd)
    {
        char buf[8192];
        ssize_t n = read(fd, buf, sizeof(buf));
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> l(mu_);
            auto it = std::find_if(conns_.begin(), conns_.end(), [&](const conn &c) { return c.fd == fd; });
            if (it == conns_.end())
                return;
            if (n <= 0) {
                close(fd);
                conns_.erase(it);
                return;
            }
            it->pending.append(buf, size_t(n));
            size_t pos;
            while ((pos = it->pending.find('\n')) != std::string::npos) {
                std::string line = it->pending.substr(0, pos);
                it->pending.erase(0, pos + 1);
                if (it->id.empty()) {
                    cJSON *j = cJSON_Parse(line.c_str());
                    cJSON *id = cJSON_GetObjectItem(j, "id");
                    it->id = cJSON_IsString(id) ? id->valuestring : "?";
                    cJSON_Delete(j);
                } else {
                    lines.push_back(line);
                }
            }
        }
        for (const std::string &line : lines) {
            if (!device_online) {
                dropped++;
                continue;
            }
            if (answer_control(line))
                continue;
            if (line.find(k_view_ip) != std::string::npos)
                viewer_addr_lines++;
            vamo_p2p_rtc_set_signaling("", line.c_str(), int(line.size()));
        }
    }
    // A control ({"protocol": 312, "data": {header, msg}}) answered as done; false for a line
    // that is none.
    bool answer_control(const std::string &line)
    {
        cJSON *j = cJSON_Parse(line.c_str());
        cJSON *data = cJSON_GetObjectItem(j, "data");
        cJSON *h = cJSON_GetObjectItem(data, "header");
        bool control = cJSON_GetNumberValue(cJSON_GetObjectItem(j, "protocol")) == 312 && cJSON_IsObject(h);
        if (control) {
            auto text = [h](const char *name) {
                const char *v = cJSON_GetStringValue(cJSON_GetObjectItem(h, name));
                return std::string(v ? v : "");
            };
            cJSON *a = cJSON_CreateObject();
            cJSON *ah = cJSON_AddObjectToObject(a, "header");
            cJSON_AddStringToObject(ah, "from", text("to").c_str());
            cJSON_AddStringToObject(ah, "to", text("from").c_str());
            cJSON_AddStringToObject(ah, "type", text("type").c_str());
            cJSON_AddStringToObject(ah, "sessionid", text("sessionId").c_str());
            cJSON_AddStringToObject(ah, "tid", text("tid").c_str());
            cJSON_AddNumberToObject(cJSON_AddObjectToObject(a, "msg"), "resCode", 0);
            char *out = cJSON_PrintUnformatted(a);
            send_to(text("from"), out);
            cJSON_free(out);
            cJSON_Delete(a);
            controls++;
        }
        cJSON_Delete(j);
        return control;
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<conn> conns_;
    std::thread thread_;
};

fake_relay *g_relay;
std::atomic<int> g_auth_checked{0}, g_auth_failed{0};

void on_signaling(const char *, const char *text, int len)
{
    std::string s(text, size_t(len));
    cJSON *j = cJSON_Parse(s.c_str());
    cJSON *to = cJSON_GetObjectItem(cJSON_GetObjectItem(j, "header"), "to");
    if (cJSON_IsString(to) && g_relay)
        g_relay->send_to(to->valuestring, s);
    cJSON_Delete(j);
}

// The camera SDK's caller check with the key the device holds.
int on_auth(const char *id, int id_len, const char *auth, int auth_len)
{
    std::string key = std::string(k_password) + ":" + k_local_key;
    int rc = vamo_p2p_rtc_auth_check(id, id_len, auth, auth_len, key.c_str());
    (rc == 0 ? g_auth_checked : g_auth_failed)++;
    return rc;
}

class WebrtcPageTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        signal(SIGPIPE, SIG_IGN);
        g_auth_checked = 0;
        g_auth_failed = 0;
        if (!chromium_viewer::available())
            GTEST_FAIL() << "chromium, chromium-driver or python3-selenium is not installed (scripts/setup installs them)";
        std::string id = std::to_string(getpid() % 100000);
        ns_dev_ = test_netns::name("wvd");
        ns_view_ = test_netns::name("wvv");
        if (!test_netns::add(ns_dev_))
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and iproute2)";
        made_ = true;
        ASSERT_TRUE(test_netns::add(ns_view_));
        ASSERT_TRUE(veth_link::make({ns_dev_, "wd", std::string(k_dev_ip) + "/24"},
                                    {ns_view_, "wv", std::string(k_view_ip) + "/24"}))
            << "veth set-up failed";

        work_ = fs::temp_directory_path() / ("webrtc-page-" + id);
        fs::remove_all(work_);
        fs::create_directories(work_);
        std::ofstream(work_ / "p2p_password") << k_password;
        std::ofstream(work_ / "local_key") << k_local_key;

        std::string stream = (work_ / "view.h264").string();
        ASSERT_EQ(run({"/usr/bin/python3", k_encoder, "encode", stream, "100"}), 0);
        aus_ = h264_records::read(stream);
        ASSERT_GE(aus_.size(), 90u);
        ASSERT_TRUE(aus_[0].key);
        ASSERT_NO_FATAL_FAILURE(side_start(0));
    }
    void TearDown() override
    {
        side_stop();
        if (made_) {
            test_netns::del(ns_dev_);
            test_netns::del(ns_view_);
        }
        if (!HasFailure() && !work_.empty() && !getenv("KEEP_OUTPUT"))
            fs::remove_all(work_);
        else if (!work_.empty())
            fprintf(stderr, "output kept in %s\n", work_.c_str());
        BoardTest::TearDown();
    }

    // The side a viewer page talks to, as the world runs it: the signalling relay, the P2P
    // library as the device, and the page's server on the given port (0: a free one). With
    // device_later the device is not online yet (device_online brings it), as in a world
    // started again, whose unit comes online at the relay well after the page is served.
    void side_start(int port, bool device_later = false)
    {
        relay_ = std::make_unique<fake_relay>();
        relay_->device_online = !device_later;
        g_relay = relay_.get();
        uint16_t relay_port = 0;
        peer::run_in_netns(ns_dev_, [&] { return relay_port = relay_->open(); });
        ASSERT_NE(relay_port, 0);
        std::ofstream(work_ / "relay_port") << relay_port;

        fs::remove(work_ / "port");
        server_ = std::make_unique<peer::process>(
            std::vector<std::string>{"ip", "netns", "exec", ns_dev_, "/usr/bin/python3", k_server, "--dir",
                                     work_.string(), "--relay-port-file", (work_ / "relay_port").string(),
                                     "--dev-id", k_dev_id, "--local-key-file", (work_ / "local_key").string(),
                                     "--password-file", (work_ / "p2p_password").string(), "--host", k_dev_ip,
                                     "--stun", std::string("stun:") + k_dev_ip + ":3478", "--port",
                                     std::to_string(port)},
            (work_ / "server.out").string());
        int got = 0;
        // Up to a minute: Python starts slowly on a loaded host.
        for (int i = 0; i < 3000 && !(std::ifstream(work_ / "port") >> got); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(got, 0) << peer::read_text((work_ / "server.out").string());
        url_ = std::string("http://") + k_dev_ip + ":" + std::to_string(got) + "/";
        if (!device_later) {
            ASSERT_NO_FATAL_FAILURE(device_online());
        }
    }
    // The P2P library as the device comes up and is online at the relay.
    void device_online()
    {
        vamo_p2p_rtc_options_t opt{};
        snprintf(opt.local_id, sizeof(opt.local_id), "%s", k_dev_id);
        opt.on_signaling = on_signaling;
        opt.on_auth = on_auth;
        opt.max_channel_number = 4;
        opt.max_session_number = 8;
        ASSERT_EQ(peer::run_in_netns(ns_dev_, [&] { return vamo_p2p_rtc_init(&opt); }), 0);
        inited_ = true;
        device_start();
        relay_->device_online = true;
    }
    // The device's sessions end with it (a goodbye to each page), then the server and the relay.
    void side_stop()
    {
        device_stop();
        server_.reset();
        if (inited_)
            vamo_p2p_rtc_deinit();
        inited_ = false;
        g_relay = nullptr;
        relay_.reset();
    }

    // The device: takes up to four viewers and closes any further one with reason 7; pushes
    // 25 frames and 50 mu-law packets (a 1 kHz tone) a second to each in real time; keeps the
    // talk-back of every viewer.
    void device_start()
    {
        stop_ = false;
        handles_.clear();
        started_.clear();
        listener_ = std::thread([this] {
            while (!stop_) {
                int h = vamo_p2p_rtc_listen();
                if (h <= 0)
                    continue;
                std::lock_guard<std::mutex> l(mu_);
                if (int(handles_.size()) < k_max_viewers) {
                    handles_.push_back(h);
                } else {
                    vamo_p2p_rtc_close(h, k_refused_reason);
                    refused_++;
                }
            }
        });
        pusher_ = std::thread([this] {
            std::vector<uint8_t> tone(k_audio_bytes);
            for (size_t i = 0; i < tone.size(); i++)
                tone[i] = g711_ref::linear_to_ulaw(int16_t(8000 * std::sin(2 * M_PI * 1000 * double(i) / 8000)));
            std::vector<uint8_t> buf(1024);
            for (uint64_t n = 0; !stop_; n++) {
                std::vector<int> hs;
                {
                    std::lock_guard<std::mutex> l(mu_);
                    hs = handles_;
                    if (started_.size() < hs.size())
                        started_.resize(hs.size(), n);
                }
                for (size_t k = 0; k < hs.size(); k++) {
                    // Each viewer's stream starts at an I-frame.
                    h264_records::au_t &au = aus_[(n - started_[k]) % aus_.size()];
                    vamo_p2p_rtc_frame_t f{au.data.data(), 0, uint32_t(au.data.size()), n * k_frame_ms * 1000,
                                           n * k_frame_ms,
                                           au.key ? VAMO_P2P_RTC_FRAME_VIDEO_I : VAMO_P2P_RTC_FRAME_VIDEO_P};
                    vamo_p2p_rtc_push_frame(hs[k], &f);
                    for (int a = 0; a < 2; a++) {
                        vamo_p2p_rtc_frame_t af{tone.data(), 0, uint32_t(tone.size()), 0, 0, VAMO_P2P_RTC_FRAME_AUDIO};
                        vamo_p2p_rtc_push_frame(hs[k], &af);
                    }
                    for (int r = 0; r < 8; r++) {
                        vamo_p2p_rtc_frame_t rf{buf.data(), uint32_t(buf.size()), 0, 0, 0, 0};
                        int got = vamo_p2p_rtc_recv_frame(hs[k], &rf);
                        if (got <= 0)
                            break;
                        std::lock_guard<std::mutex> l(mu_);
                        talk_[hs[k]].insert(talk_[hs[k]].end(), buf.begin(), buf.begin() + got);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(k_frame_ms));
            }
        });
    }
    void device_stop()
    {
        stop_ = true;
        if (listener_.joinable()) {
            vamo_p2p_rtc_listen_break();
            listener_.join();
        }
        if (pusher_.joinable())
            pusher_.join();
        for (int h : handles_)
            vamo_p2p_rtc_close(h, 1);
        handles_.clear();
    }
    chromium_viewer::result watch(chromium_viewer::options o)
    {
        o.netns = ns_view_;
        o.url = url_;
        o.work_dir = work_.string();
        chromium_viewer::run r(o);
        r.wait();
        chromium_viewer::result res;
        EXPECT_TRUE(r.collect(&res)) << r.output() << peer::read_text((work_ / "server.out").string());
        return res;
    }

    std::string ns_dev_, ns_view_, url_;
    bool made_ = false, inited_ = false;
    fs::path work_;
    std::unique_ptr<fake_relay> relay_;
    std::unique_ptr<peer::process> server_;
    std::vector<h264_records::au_t> aus_;
    std::thread listener_, pusher_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<int> handles_;
    std::vector<uint64_t> started_;
    std::map<int, std::vector<uint8_t>> talk_;
    int refused_ = 0;
};

TEST_F(WebrtcPageTest, PageDecodesVideoPlaysAudioAndTalksBack)
{
    chromium_viewer::result res = watch({.pages = 1, .seconds = 10, .talk = {0}, .screenshot = (work_ / "page.png").string()});
    ASSERT_EQ(res.pages.size(), 1u);
    const chromium_viewer::page &p = res.pages[0];
    EXPECT_EQ(p.state, "live");
    EXPECT_EQ(p.video_codec, "video/H264");
    EXPECT_EQ(p.audio_codec, "audio/PCMU");
    // framesDecoded rises while the page watches: about 25 a second once the first I-frame came.
    ASSERT_GE(p.frames.size(), 6u);
    EXPECT_GT(p.frames.back(), p.frames[p.frames.size() - 4] + 40);
    EXPECT_EQ(p.frame_width, 320);
    EXPECT_EQ(p.frame_height, 240);
    // The page shows what it decodes.
    EXPECT_TRUE(p.playing);
    EXPECT_GT(p.frames_shown, p.frames_decoded / 2);
    EXPECT_GT(p.audio_packets, 100);
    EXPECT_GT(p.audio_energy, 0.0) << "the tone arrived as silence";
    EXPECT_TRUE(p.talking);
    EXPECT_EQ(p.talk_state, "on");
    EXPECT_EQ(p.talk_answer, 0);
    EXPECT_EQ(relay_->controls.load(), 1) << "the page asks for talk-back";
    EXPECT_GT(p.talk_packets, 50);
    EXPECT_EQ(g_auth_checked.load(), 1);
    EXPECT_EQ(g_auth_failed.load(), 0);

    // The device took the page's microphone as mu-law: Chromium's fake device beeps, so the
    // talk is loud bursts about every half second with silence between.
    std::vector<uint8_t> talk;
    {
        std::lock_guard<std::mutex> l(mu_);
        ASSERT_EQ(handles_.size(), 1u);
        talk = talk_[handles_[0]];
    }
    std::ofstream(work_ / "talk.ulaw", std::ios::binary).write(reinterpret_cast<const char *>(talk.data()), long(talk.size()));
    ASSERT_GT(talk.size(), 8000u) << "less than a second of talk reached the device";
    g711_ref::beeps b = g711_ref::find_beeps_ulaw(talk);
    printf("talk: %zu bytes, peak %d, %d beeps %d ms apart\n", talk.size(), b.peak, b.bursts, b.median_gap_ms);
    EXPECT_GT(b.peak, 2000) << "the talk is silence";
    EXPECT_GE(b.bursts, 3);
    EXPECT_NEAR(b.median_gap_ms, k_beep_period_ms, k_beep_period_ms / 4);
}

// Chromium as it comes hides its host addresses (it names them by mDNS, which the device does
// not resolve; in the test's namespace it offers none at all), and the device's STUN server
// answers at once, so the device has gathered before the browser's first check comes. The page
// still goes live: the browser's check makes the peer-reflexive pair the session connects by.
TEST_F(WebrtcPageTest, PageWithHiddenHostAddressesGoesLive)
{
    std::vector<std::string> argv{"ip", "netns", "exec", ns_dev_};
    for (const std::string &a : peer::coturn_args(work_.string(), {"--listening-ip", k_dev_ip, "--listening-port", "3478"}))
        argv.push_back(a);
    peer::process stun(argv, (work_ / "turn.out").string());
    chromium_viewer::result res = watch({.pages = 1, .seconds = 8, .mdns = true});
    ASSERT_EQ(res.pages.size(), 1u);
    const chromium_viewer::page &p = res.pages[0];
    EXPECT_EQ(relay_->viewer_addr_lines.load(), 0) << "the browser named its address";
    EXPECT_EQ(p.state, "live") << peer::read_text((work_ / "server.out").string());
    ASSERT_GE(p.frames.size(), 4u);
    EXPECT_GT(p.frames.back(), p.frames[p.frames.size() - 4] + 40);
    EXPECT_GT(p.audio_packets, 50);
}

TEST_F(WebrtcPageTest, FourPagesWatchAtOnceAndAFifthIsRefused)
{
    chromium_viewer::result res = watch({.pages = 5, .seconds = 10, .stagger_ms = 800});
    ASSERT_EQ(res.pages.size(), 5u);
    int refused = 0, watching = 0;
    for (const chromium_viewer::page &p : res.pages) {
        if (p.state == "refused") {
            refused++;
            EXPECT_EQ(p.close_reason_local, k_refused_reason);
            continue;
        }
        EXPECT_EQ(p.state, "live");
        ASSERT_GE(p.frames.size(), 4u);
        if (p.frames.back() > p.frames[p.frames.size() - 4] + 20 && p.audio_packets > 50)
            watching++;
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(watching, k_max_viewers);
    std::lock_guard<std::mutex> l(mu_);
    EXPECT_EQ(refused_, 1);
    EXPECT_EQ(g_auth_failed.load(), 0);
}

// A tab left open while the world starts again (the device's sessions end, the page's server
// goes and comes back on the same port) finds it again by itself and is live again, even when
// the device comes online at the relay only after the page's first offer went out, as in a
// world started again: that offer is lost, and the page gives it up and offers again.
TEST_F(WebrtcPageTest, TabLeftOpenIsLiveAgainWhenTheDeviceComesOnlineAfterItsOffer)
{
    chromium_viewer::run r({.netns = ns_view_, .url = url_, .pages = 1, .seconds = 75, .work_dir = work_.string()});
    // The first tab's state in every sample so far.
    auto states = [&r] {
        std::vector<std::string> out;
        std::istringstream in(r.output());
        for (std::string line; std::getline(in, line);) {
            cJSON *j = line.rfind("{\"t\"", 0) == 0 ? cJSON_Parse(line.c_str()) : nullptr;
            cJSON *state = cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(j, "pages"), 0), "state");
            if (cJSON_IsString(state))
                out.push_back(state->valuestring);
            cJSON_Delete(j);
        }
        return out;
    };
    // The page's states read once per look: the list decided on is the list checked.
    std::vector<std::string> seen = states();
    while (!r.finished() && (seen.empty() || seen.back() != "live")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = states();
    }
    ASSERT_FALSE(seen.empty()) << r.output();
    ASSERT_EQ(seen.back(), "live") << r.output();
    size_t before = seen.size();
    const std::string url = url_;
    int port = std::stoi(url.substr(url.rfind(':') + 1));
    side_stop();
    ASSERT_NO_FATAL_FAILURE(side_start(port, true));
    EXPECT_EQ(url_, url);
    // The page's offer reaches the relay while the device is not online there.
    while (!r.finished() && relay_->dropped == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GT(relay_->dropped.load(), 0) << r.output();
    ASSERT_NO_FATAL_FAILURE(device_online());
    r.wait();
    chromium_viewer::result res;
    ASSERT_TRUE(r.collect(&res)) << r.output();
    ASSERT_EQ(res.pages.size(), 1u);
    const chromium_viewer::page &p = res.pages[0];
    std::vector<std::string> after = states();
    after.erase(after.begin(), after.begin() + long(before));
    // The restart was seen: the tab was not live for a while.
    EXPECT_NE(std::find_if(after.begin(), after.end(), [](const std::string &st) { return st != "live"; }), after.end())
        << r.output();
    EXPECT_EQ(p.state, "live") << r.output();
    ASSERT_GE(p.frames.size(), 6u);
    EXPECT_GT(p.frames.back(), p.frames[p.frames.size() - 4] + 40);
    EXPECT_TRUE(p.playing);
    EXPECT_GE(g_auth_checked.load(), 2);  // the session of the first run and one of the second
    EXPECT_EQ(g_auth_failed.load(), 0);
}

}  // namespace
