// The cloud streamer's world for the peer tests: an activated gateway record on a fresh board,
// the cloud's MQTT side (mosquitto with TLS and the cloud driver) delivering the protocol-312
// "wg" request over the device's real session, the media-gateway stand-in
// (tools/gateway_standin) on loopback, and the media ring buffer fed with real H.264 (made by
// ffmpeg at test time) and G.711 frames by a writer thread. The streamer lives for the process,
// so each test program holds one story.
#pragma once

#include <atomic>

#include "annexb_util.h"
#include "cloud_encrypt.h"
#include "cloud_streamer.h"
#include "gateway_standin.h"
#include "held_gate.h"
#include "ipc_mqc.h"
#include "mqc_fixture.h"
#include "run_tool.h"
#include "vamo_ipc_ring_buffer.h"

namespace streamer_world {

constexpr const char *MEDIA_KEY = "enc0123456789abc";
constexpr const char *SESSION = "sess0123456789abcdef0123456789ab";  // 32 characters
constexpr const char *USER = "gwuser01";
constexpr const char *PASSWORD = "gw-pass-0123456789";
constexpr int VIDEO_W = 320, VIDEO_H = 240, VIDEO_FPS = 25;
constexpr uint32_t G711U = 105;

// What the streamer hands the application: events with their source word (and whether the
// streamer counted among the viewers as it told each), talk audio.
struct Heard {
    std::mutex lock;
    std::vector<std::pair<int, int32_t>> events;
    std::vector<int> counted;  // per event: whether the streamer counted itself a viewer then
    std::string talk;
    std::vector<int> talk_sources;
    std::vector<uint32_t> talk_codecs;
    static Heard &get()
    {
        static Heard *h = new Heard;  // the streamer thread outlives the test
        return *h;
    }
    // A gate the next talk stop (the first event of every end of a session) is held at, so a
    // test can act while the streamer thread is inside the end of a session.
    std::atomic<HeldGate *> stop_gate{nullptr};
    static int on_event(int ev, void *arg)
    {
        {
            std::lock_guard<std::mutex> g(get().lock);
            get().events.emplace_back(ev, arg ? *static_cast<int32_t *>(arg) : -1);
            get().counted.push_back(vamo_ipc_streamer_online_num());
        }
        if (ev == IPC_P2P_EVT_TALK_STOP)
            if (HeldGate *gate = get().stop_gate.exchange(nullptr))
                gate->hold();
        return 0;
    }
    static int on_talk(vamo_ipc_audio_frame_t *f, int source)
    {
        std::lock_guard<std::mutex> g(get().lock);
        get().talk.append(reinterpret_cast<const char *>(f->data), f->size);
        get().talk_sources.push_back(source);
        get().talk_codecs.push_back(f->codec);
        return 0;
    }
    size_t count(int ev)
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (auto &e : events)
            n += e.first == ev;
        return n;
    }
    std::vector<std::pair<int, int32_t>> all()
    {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
};

// Real H.264 split into frames (I-frames with their parameter sets), made once by ffmpeg.
struct H264Frames {
    std::vector<std::string> frames;
    std::vector<bool> key;
};

inline H264Frames make_h264(const std::filesystem::path &dir)
{
    H264Frames out;
    std::string file = (dir / "src.h264").string();
    int st = test_support::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=320x240:rate=25", "-frames:v", "50", "-c:v", "libx264", "-g", "25",
                                "-bf", "0", "-pix_fmt", "yuv420p", "-f", "h264", file});
    if (st != 0)
        return out;
    std::string cur;
    bool cur_key = false;
    for (const std::string &nal : annexb_nal_units(read_all(file))) {
        int type = nal.empty() ? 0 : nal[0] & 0x1F;
        cur += std::string("\0\0\0\1", 4) + nal;
        cur_key = cur_key || type == 5;
        if (type == 1 || type == 5) {  // one slice per picture
            out.frames.push_back(cur);
            out.key.push_back(cur_key);
            cur.clear();
            cur_key = false;
        }
    }
    return out;
}

// The encoders' side: video on channel 0 at 25 fps and G.711 on channel 9 every 40 ms, with
// pts in microseconds, until stopped.
class MediaWriter {
public:
    explicit MediaWriter(H264Frames f) : f_(std::move(f)), thread_([this] { run(); }) {}
    ~MediaWriter()
    {
        stop_ = true;
        thread_.join();
    }
    static std::string audio_frame(uint32_t n) { return std::string(320, char(0x80 + n % 64)); }

private:
    void run()
    {
        for (uint32_t i = 0; !stop_; i++) {
            const std::string &v = f_.frames[i % f_.frames.size()];
            uint64_t pts = uint64_t(i) * 40000 + 1;
            vamo_ipc_ring_buffer_append_data(0, reinterpret_cast<const uint8_t *>(v.data()), uint32_t(v.size()),
                                             f_.key[i % f_.frames.size()] ? RB_FRAME_TYPE_I : 0, pts);
            std::string a = audio_frame(i);
            vamo_ipc_ring_buffer_append_data(9, reinterpret_cast<const uint8_t *>(a.data()), uint32_t(a.size()),
                                             RB_FRAME_TYPE_AUDIO, pts);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }
    H264Frames f_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

inline vamo_ipc_media_info_t media_info()
{
    vamo_ipc_media_info_t m{};
    m.channel_enable[0] = m.channel_enable[1] = m.channel_enable[9] = 1;
    for (int ch = 0; ch < 2; ch++) {
        m.video_fps[ch] = VIDEO_FPS;
        m.video_width[ch] = VIDEO_W;
        m.video_height[ch] = VIDEO_H;
        m.video_freq[ch] = 90000;
        m.video_codec[ch] = 2;
    }
    m.audio_codec[9] = G711U;
    m.audio_sample[9] = 8000;
    m.audio_databits[9] = 16;
    return m;
}

class StreamerPeer : public MqcPeer {
protected:
    void SetUp() override
    {
        MqcPeer::SetUp();
        // The media key in the store, as a device that fetched it before keeps it.
        std::string key = std::string(MEDIA_KEY) + '\0';
        ASSERT_EQ(kvs_write(CLOUD_ENC_KV_KEY, reinterpret_cast<const uint8_t *>(key.data()), uint32_t(key.size())), 0);
        gateway_ = std::make_unique<Gateway>(DEV_ID, LOCAL_KEY, MEDIA_KEY, SESSION, USER, PASSWORD);
        ASSERT_TRUE(gateway_->ready());
        H264Frames h = make_h264(gateway_->dir());
        ASSERT_GE(h.frames.size(), 25u) << "ffmpeg made no H.264";
        ASSERT_EQ(vamo_ipc_ring_buffer_init(0, 2048, 25, 10, nullptr), 0);
        ASSERT_EQ(vamo_ipc_ring_buffer_init(9, 125, 25, 10, nullptr), 0);
        writer_ = std::make_unique<MediaWriter>(std::move(h));
        cloud_ = start_cloud(R"(,"subscribe":["/av/moto/#"])");
        ASSERT_TRUE(cloud_->ready());
        streamer_ = GetVStreamerInstance();
        ASSERT_NE(streamer_, nullptr);
        vamo_ipc_media_info_t m = media_info();
        streamer_->SetMediaSetting(&m);
        streamer_->RegisterCallBack(Heard::on_event, Heard::on_talk);
        ASSERT_EQ(mqc_app_init(1), 0);
        ASSERT_TRUE(eventually([] { return mqc_get_conn_stat() == 1; }));
    }
    void TearDown() override
    {
        writer_.reset();
        MqcPeer::TearDown();
    }
    // The cloud's request for a session on the gateway stand-in (host and mask as given).
    bool request(uint32_t mask, const std::string &host = "127.0.0.1")
    {
        return cloud_->publish(312, start_request(SESSION, host, gateway_->port(), USER, PASSWORD, mask, MEDIA_KEY));
    }
    bool mqtt_stop(const std::string &session)
    {
        return cloud_->publish(312, R"({"header":{"type":"stop","sessionId":")" + session +
                                        R"("},"msg":{"mode":"wg"}})");
    }
    // The secrets of the story never reach the log.
    static void expect_no_secrets()
    {
        EXPECT_LT(LogCapture::find(PASSWORD), 0) << "password logged";
        EXPECT_LT(LogCapture::find(LOCAL_KEY), 0) << "local key logged";
        EXPECT_LT(LogCapture::find(MEDIA_KEY), 0) << "media key logged";
    }
    std::unique_ptr<Gateway> gateway_;
    std::unique_ptr<MediaWriter> writer_;
    std::unique_ptr<MqttCloud> cloud_;
    vamo_streamer_t *streamer_ = nullptr;
};

}  // namespace streamer_world
