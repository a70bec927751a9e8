// The cloud streamer's world for the peer tests: an activated gateway record on a fresh board,
// the cloud's MQTT side (mosquitto with TLS and the cloud driver) delivering the protocol-312
// "wg" request over the device's real session, the media-gateway stand-in
// (tools/gateway_standin) on loopback, and the media ring buffer fed with real H.264 (made by
// ffmpeg at test time) and G.711 frames by a writer thread. The streamer lives for the process,
// so each test program holds one story.
#pragma once

#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "annexb_util.h"
#include "cloud_encrypt.h"
#include "cloud_streamer.h"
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

inline std::string md5_hex(const std::string &s)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), md, &n, EVP_md5(), nullptr);
    std::string out;
    char b[3];
    for (unsigned i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x", md[i]);
        out += b;
    }
    return out;
}

inline std::string read_all(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the streamer hands the application: events with their source word, talk audio.
struct Heard {
    std::mutex lock;
    std::vector<std::pair<int, int32_t>> events;
    std::string talk;
    std::vector<int> talk_sources;
    std::vector<uint32_t> talk_codecs;
    static Heard &get()
    {
        static Heard *h = new Heard;  // the streamer thread outlives the test
        return *h;
    }
    static int on_event(int ev, void *arg)
    {
        std::lock_guard<std::mutex> g(get().lock);
        get().events.emplace_back(ev, arg ? *static_cast<int32_t *>(arg) : -1);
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

// The gateway stand-in in a process of its own, steered over its control port.
class Gateway {
public:
    Gateway()
    {
        dir_ = std::filesystem::temp_directory_path() / ("monitor-gateway-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "config.json") << "{\"user\":\"" << USER << "\",\"password\":\"" << PASSWORD
                                            << "\",\"session\":\"" << SESSION << "\",\"dev_id\":\"" << DEV_ID
                                            << "\",\"local_key\":\"" << LOCAL_KEY << "\",\"media_key\":\""
                                            << MEDIA_KEY << "\"}";
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/python3", "python3", GATEWAY_STANDIN_SCRIPT, dir_.c_str(), nullptr);
            _exit(127);
        }
        int ctl = 0;
        for (int i = 0; i < 1000 && (ctl == 0 || port_ == 0); i++) {
            std::ifstream a(dir_ / "ctl_port"), b(dir_ / "port");
            if (!(a >> ctl) || !(b >> port_)) {
                ctl = 0;
                port_ = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(ctl));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (ctl == 0 || connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Gateway()
    {
        if (fd_ >= 0)
            close(fd_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    bool ready() const { return fd_ >= 0 && port_ > 0; }
    int port() const { return port_; }
    const std::filesystem::path &dir() const { return dir_; }
    std::string call(const std::string &json)
    {
        std::string line = json + "\n";
        if (fd_ < 0 || ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
            return "";
        std::string out;
        char c;
        while (recv(fd_, &c, 1, 0) == 1 && c != '\n')
            out.push_back(c);
        return out;
    }
    bool ok(const std::string &json) { return call(json).find("\"ok\": true") != std::string::npos; }
    // One number of the status ("frames.video" reaches into an object).
    long status(const std::string &path)
    {
        cJSON *s = cJSON_Parse(call("{\"op\":\"status\"}").c_str());
        cJSON *v = s;
        std::string rest = path;
        while (v && !rest.empty()) {
            size_t dot = rest.find('.');
            v = cJSON_GetObjectItem(v, rest.substr(0, dot).c_str());
            rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
        }
        long n = cJSON_IsNumber(v) ? long(v->valuedouble) : cJSON_IsTrue(v) ? 1 : v ? 0 : -1;
        cJSON_Delete(s);
        return n;
    }
    bool has_event(const std::string &e)
    {
        return call("{\"op\":\"status\"}").find("\"" + e + "\"") != std::string::npos;
    }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int fd_ = -1;
    int port_ = 0;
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
        gateway_ = std::make_unique<Gateway>();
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
        return cloud_->publish(312, std::string(R"({"header":{"type":"start","sessionId":")") + SESSION +
                                        R"(","moto_id":"m1"},"msg":{"mode":"wg","host":")" + host +
                                        R"(","port":)" + std::to_string(gateway_->port()) + R"(,"username":")" +
                                        USER + R"(","password":")" + PASSWORD +
                                        R"(","streamType":)" + std::to_string(mask) + R"(,"encKeyMd5":")" +
                                        md5_hex(MEDIA_KEY) + "\"}}");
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
