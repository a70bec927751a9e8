// Live-view latency on loopback: from the moment an encoder frame enters the media ring buffer
// to the moment the phone has it whole again. The transfer module runs here on the real P2P
// library, beside the cloud's HTTPS and MQTT stand-ins (signalling relayed, protocol 302) and
// the relay stand-in; the phone stand-in (tools/phone_standin) watches in its own process and
// writes each reassembled frame's arrival time (CLOCK_MONOTONIC, shared by both processes).
// The frames have the encoder's sizes and pace (25 per second, a 9 kB IDR each second with its
// parameter sets, 2.4 kB P frames); each one's last four bytes carry its number.
//
// Run by hand (build/bench/p2p_live_latency); it prints
//   live-view latency: N frames, median X ms, p95 Y ms, max Z ms
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "mqtt_cloud.h"
#include "p2p_ctx.h"
#include "p2p_fixture.h"
#include "p2p_monitor_record.h"
#include "peer_process.h"
#include "phone_gateway.h"
#include "vamo_iot_api.h"
#include "vamo_ipc_ring_buffer.h"
#include "vamo_ipc_skills.h"

int mqc_app_init(int time_check);

namespace {

namespace fs = std::filesystem;

constexpr int FRAMES = 500;           // 20 s of video
constexpr int FRAME_MS = 40;
constexpr int GOP = 25;
constexpr size_t IDR_BYTES = 9000, P_BYTES = 2400;
constexpr int RING_MS = 0, RING_US = 1;  // the two views of the encoder's stream

uint64_t mono_us()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
}

// Frame numbers as four bytes with the top bit set: never a zero byte, so never a start code.
void put_number(std::vector<uint8_t> &f, uint32_t n)
{
    for (int k = 0; k < 4; k++)
        f.push_back(uint8_t(0x80 | ((n >> (7 * k)) & 0x7f)));
}
uint32_t number_of(uint32_t le_word)
{
    uint32_t n = 0;
    for (int k = 0; k < 4; k++)
        n |= ((le_word >> (8 * k)) & 0x7f) << (7 * k);
    return n;
}

std::vector<uint8_t> frame(uint32_t n)
{
    static const uint8_t SPS[] = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0x84};
    static const uint8_t PPS[] = {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
    std::vector<uint8_t> f;
    const bool idr = n % GOP == 0;
    if (idr) {
        f.insert(f.end(), SPS, SPS + sizeof SPS);
        f.insert(f.end(), PPS, PPS + sizeof PPS);
    }
    const uint8_t head[] = {0, 0, 0, 1, uint8_t(idr ? 0x65 : 0x41)};
    f.insert(f.end(), head, head + sizeof head);
    const size_t body = idr ? IDR_BYTES : P_BYTES;
    for (size_t i = 0; i < body; i++)
        f.push_back(uint8_t(0x10 + (i * 31 + n) % 0xe0));
    put_number(f, n);
    return f;
}

int talk_cb(vamo_ipc_audio_frame_t *) { return 0; }
int event_cb(int, void *) { return 0; }

bool eventually(const std::function<bool()> &pred, int limit_ms)
{
    for (int waited = 0; waited < limit_ms; waited += 20) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

std::string read_text(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LiveLatency : public P2pTest {
protected:
    void SetUp() override
    {
        P2pTest::SetUp();
        start_cloud();
        ASSERT_NO_FATAL_FAILURE(phone_gateway::online_with_relay(mqtt_, relay_port_));
        work_ = fs::temp_directory_path() / ("p2p-latency-" + std::to_string(getpid()));
        fs::remove_all(work_);
        fs::create_directories(work_);
        relay_tcp_ = peer::free_port();
        relay_ = std::make_unique<peer::process>(
            std::vector<std::string>{"/usr/bin/python3", RELAY_STANDIN_SCRIPT, "--credential", CRED, "--tcp-port",
                                     std::to_string(relay_tcp_)},
            (work_ / "relay.out").string());
        ASSERT_TRUE(eventually([&] { return read_text(work_ / "relay.out").find("READY") != std::string::npos; },
                               10000));
    }
    void TearDown() override
    {
        phone_.reset();
        if (vamo_ipc_tranfser_inited())
            vamo_ipc_tranfser_quit();
        p2p_transfer_reset_for_test();
        vamo_ipc_skills_reset();
        relay_.reset();
        fs::remove_all(work_);
        P2pTest::TearDown();
        DestroyMutex(get_gw_cntl()->dev_mutex);
    }
    static constexpr const char *CRED = "relaycred0123456789abcdefghijklm";
    std::unique_ptr<MqttCloud> mqtt_;
    std::unique_ptr<peer::process> relay_, phone_;
    uint16_t relay_tcp_ = 0;
    int relay_port_ = 0;
    fs::path work_;
};

TEST_F(LiveLatency, EncoderFrameToThePhonesWholeFrame)
{
    ASSERT_EQ(mqc_app_init(1), 0);
    ASSERT_TRUE(eventually([] { return mqc_get_conn_stat() == 1; }, 30000));
    vamo_ipc_transfer_var_t var = p2p_monitor_record(5, talk_cb, event_cb);
    ASSERT_EQ(vamo_ipc_ring_buffer_init(RING_MS, var.media.video_bitrate[0], var.media.video_fps[0], 0, nullptr), 0);
    ASSERT_EQ(vamo_ipc_ring_buffer_init(RING_US, var.media.video_bitrate[0], var.media.video_fps[0], 0, nullptr), 0);
    ASSERT_EQ(vamo_ipc_ring_buffer_init(9, 8000 * 16 / 1024, 25, 0, nullptr), 0);
    ASSERT_EQ(vamo_ipc_tranfser_init(&var), 0);

    const fs::path out = work_ / "phone", release = work_ / "release", times = work_ / "frame_times.txt";
    fs::create_directories(out);
    const std::string token = std::string("{\"tcpRelay\":{\"urls\":[\"tcp4:127.0.0.1:") + std::to_string(relay_tcp_) +
                              "\"],\"domain\":\"relay.invalid\",\"sessionId\":\"sess-bench\",\"username\":\"u\"," +
                              "\"credential\":\"" + CRED + "\"}}";
    phone_ = std::make_unique<peer::process>(
        std::vector<std::string>{PHONE_STANDIN_BIN, "--relay", std::to_string(relay_port_), "--id", "bench",
                                 "--device", DEV_ID, "--out", out.string(), "--password-file",
                                 (cloud_->dir() / "p2p_password").string(), "--local-key", LOCAL_KEY, "--token", token,
                                 "--settle-ms", "500", "--frame-times", times.string(), "video-start",
                                 "wait-file " + release.string() + " 120000", "video-stop"},
        (out / "stdout.txt").string());
    ASSERT_TRUE(eventually([&] { return read_text(out / "phone_log.jsonl").find("\"cmd\":6,\"sub_op\":0,\"dir\":1") !=
                                        std::string::npos; },
                           30000))
        << read_text(out / "phone_log.jsonl");

    // The encoder's pace: frame n enters both ring channels at its own time.
    std::vector<uint64_t> entered(FRAMES);
    const uint64_t t0 = mono_us();
    for (int n = 0; n < FRAMES; n++) {
        const uint64_t due = t0 + uint64_t(n) * FRAME_MS * 1000u;
        while (mono_us() < due)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::vector<uint8_t> f = frame(uint32_t(n));
        const uint32_t type = n % GOP == 0 ? RB_FRAME_TYPE_I : 0;
        entered[size_t(n)] = mono_us();
        const uint64_t pts = board_mono_us();  // both views in microseconds, as the encoder stamps them
        vamo_ipc_ring_buffer_append_data(RING_MS, f.data(), uint32_t(f.size()), type, pts);
        vamo_ipc_ring_buffer_append_data(RING_US, f.data(), uint32_t(f.size()), type, pts);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::ofstream(release) << "1";
    ASSERT_TRUE(phone_->wait_exit(30000));

    std::map<uint32_t, uint64_t> whole;  // frame number -> time it was whole at the phone
    std::ifstream in(times);
    for (uint64_t word = 0, at = 0; in >> word >> at;)
        whole.emplace(number_of(uint32_t(word)), at);
    std::vector<double> ms;
    for (const auto &[n, at] : whole)
        if (n < uint32_t(FRAMES) && at >= entered[n])
            ms.push_back(double(at - entered[n]) / 1000.0);
    ASSERT_GE(ms.size(), size_t(FRAMES) * 9 / 10) << "frames lost on the way";
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    printf("live-view latency (ring buffer to the phone's whole frame, loopback, TCP relay): %zu of %d frames, "
           "median %.2f ms, p95 %.2f ms, max %.2f ms\n",
           ms.size(), FRAMES, at(0.5), at(0.95), ms.back());
}

}  // namespace
