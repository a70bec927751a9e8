// Phones through the cloud stand-in's signalling relay (protocol 302 over the device's MQTT
// session) against the transfer module running in-process on the real P2P library: a phone
// signs in, gets channel-0 replies and its talk-back reaches the application; a wrong digest is closed with reason 5; with five phones
// signed in a sixth is refused with reason 4; the idle detector closes sessions that carry no
// media with reason 8. The MQTT session is never stopped within a process, so the story is one
// test.
#include <fstream>
#include <sstream>

#include "mqtt_cloud.h"
#include "p2p_ctx.h"
#include "p2p_fixture.h"
#include "p2p_monitor_record.h"
#include "p2p_slot.h"
#include "peer_process.h"
#include "phone_gateway.h"
#include "vamo_iot_api.h"
#include "vamo_ipc_skills.h"

int mqc_app_init(int time_check);

namespace {

namespace fs = std::filesystem;

// What the module hands the application of the talk-back.
struct TalkHeard {
    std::mutex lock;
    std::vector<uint8_t> bytes;
    int codec = -1, rate = -1;
};
TalkHeard &heard()
{
    static TalkHeard h;
    return h;
}
int talk_cb(vamo_ipc_audio_frame_t *f)
{
    TalkHeard &h = heard();
    std::lock_guard<std::mutex> l(h.lock);
    if (f && f->data && f->size > 0)
        h.bytes.insert(h.bytes.end(), f->data, f->data + f->size);
    if (f) {
        h.codec = static_cast<int>(f->codec);
        h.rate = static_cast<int>(f->sample_rate);
    }
    return 0;
}
int event_cb(int, void *) { return 0; }

// More sessions than reader slots: the module itself refuses the sixth phone.
vamo_ipc_transfer_var_t monitor_record() { return p2p_monitor_record(10, talk_cb, event_cb); }

bool eventually(const std::function<bool()> &pred, int limit_ms = 30000)
{
    for (int waited = 0; waited < limit_ms; waited += 20) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// One phone stand-in process and its output folder.
struct Phone {
    fs::path out;
    std::unique_ptr<peer::process> proc;

    std::vector<std::string> log() const
    {
        std::vector<std::string> lines;
        std::ifstream in(out / "phone_log.jsonl");
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    bool logged(const std::string &text) const
    {
        for (const auto &l : log())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string dump() const
    {
        std::string all;
        for (const auto &l : log())
            all += l + "\n";
        return all;
    }
};

class PhonePeer : public P2pTest {
protected:
    void SetUp() override
    {
        P2pTest::SetUp();
        start_cloud();
        ASSERT_NO_FATAL_FAILURE(phone_gateway::online_with_relay(mqtt_, relay_port_));
        relay_cred_ = "relaycred0123456789abcdefghijklm";
        uint16_t port = peer::free_port();
        work_ = fs::temp_directory_path() / ("p2p-phone-" + std::to_string(getpid()));
        fs::remove_all(work_);
        fs::create_directories(work_);
        relay_out_ = (work_ / "relay.out").string();
        relay_ = std::make_unique<peer::process>(
            std::vector<std::string>{"/usr/bin/python3", RELAY_STANDIN_SCRIPT, "--credential", relay_cred_,
                                     "--tcp-port", std::to_string(port)},
            relay_out_);
        ASSERT_TRUE(eventually([&] { return read_text(relay_out_).find("READY") != std::string::npos; }, 10000));
        relay_port_tcp_ = port;
        fail_tail_ = 200;
    }
    void TearDown() override
    {
        phones_.clear();
        if (vamo_ipc_tranfser_inited())
            vamo_ipc_tranfser_quit();
        p2p_transfer_reset_for_test();
        vamo_ipc_skills_reset();
        relay_.reset();
        if (HasFailure())
            fprintf(stderr, "phones' folders kept in %s\n", work_.c_str());
        else
            fs::remove_all(work_);
        P2pTest::TearDown();
        DestroyMutex(get_gw_cntl()->dev_mutex);
    }
    static std::string read_text(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Starts a phone with its script; digest "" signs in with the right one.
    Phone &start_phone(const std::string &id, const std::vector<std::string> &script, const std::string &digest = "")
    {
        auto p = std::make_unique<Phone>();
        p->out = work_ / id;
        fs::create_directories(p->out);
        std::vector<std::string> argv = {PHONE_STANDIN_BIN, "--relay", std::to_string(relay_port_), "--id", id,
                                         "--device", DEV_ID, "--out", p->out.string(), "--password-file",
                                         (cloud_->dir() / "p2p_password").string(), "--local-key", LOCAL_KEY,
                                         "--token", token(id)};
        if (!digest.empty())
            argv.insert(argv.end(), {"--digest", digest});
        argv.insert(argv.end(), script.begin(), script.end());
        p->proc = std::make_unique<peer::process>(argv, (p->out / "stdout.txt").string());
        phones_.push_back(std::move(p));
        return *phones_.back();
    }

    std::unique_ptr<MqttCloud> mqtt_;
    std::unique_ptr<peer::process> relay_;
    // The relay pairs the two ends of a session by its id: one id per phone.
    std::string token(const std::string &phone) const
    {
        return std::string("{\"tcpRelay\":{\"urls\":[\"tcp4:127.0.0.1:") + std::to_string(relay_port_tcp_) +
               "\"],\"domain\":\"relay.invalid\",\"sessionId\":\"sess-" + phone + "\",\"username\":\"user-1\","
               "\"credential\":\"" + relay_cred_ + "\"}}";
    }

    std::string relay_out_, relay_cred_;
    uint16_t relay_port_tcp_ = 0;
    int relay_port_ = 0;
    fs::path work_;
    std::vector<std::unique_ptr<Phone>> phones_;
};

TEST_F(PhonePeer, SignInRepliesAndAdmissionOverTheRealLibrary)
{
    ASSERT_EQ(mqc_app_init(1), 0);
    ASSERT_TRUE(eventually([] { return mqc_get_conn_stat() == 1; }));
    vamo_ipc_transfer_var_t var = monitor_record();
    ASSERT_EQ(vamo_ipc_tranfser_init(&var), 0);
    ASSERT_TRUE(fs::exists(cloud_->dir() / "p2p_password"));

    // A phone signs in and asks for the protocol version, the clarity, a month's recordings
    // and talk: each answered (talk start twice: accepted, then done).
    std::vector<uint8_t> talk(960);
    for (size_t i = 0; i < talk.size(); i++)
        talk[i] = static_cast<uint8_t>(0x80 + i % 97);
    std::ofstream(work_ / "talk.ulaw", std::ios::binary)
        .write(reinterpret_cast<const char *>(talk.data()), static_cast<std::streamsize>(talk.size()));
    Phone &first = start_phone("phone0", {"cmd 10 0 0", "cmd 5 0 0", "month 2026 12", "talk-start",
                                          "wait-replies 5 20000", "talk-send " + (work_ / "talk.ulaw").string(),
                                          "wait 1000", "talk-stop", "wait-replies 6 20000"});
    ASSERT_TRUE(first.proc->wait_exit(60000)) << first.dump();
    EXPECT_TRUE(first.logged("\"event\":\"connect\",\"code\":")) << first.dump();
    EXPECT_FALSE(first.logged("\"code\":-")) << first.dump();
    EXPECT_TRUE(first.logged("\"action\":\"wait-replies 6 20000\",\"ok\":true")) << first.dump();
    EXPECT_TRUE(first.logged("\"cmd\":10,\"sub_op\":0,\"dir\":1")) << first.dump();
    EXPECT_TRUE(first.logged("\"cmd\":5,\"sub_op\":0,\"dir\":1,\"len\":12,\"words\":[0,6,2]")) << first.dump();
    EXPECT_TRUE(first.logged("\"cmd\":3,\"sub_op\":0,\"dir\":1,\"len\":16,\"words\":[0,2026,12,0]"))
        << first.dump();
    EXPECT_TRUE(first.logged("\"cmd\":8,\"sub_op\":0,\"dir\":1,\"len\":8,\"words\":[0,3]")) << first.dump();
    EXPECT_TRUE(first.logged("\"words\":[" + std::to_string(0x00010001) + "]")) << first.dump();
    EXPECT_TRUE(log_holds("auth success"));
    // Its talk-back frames reach the application whole, as mu-law at 8 kHz.
    {
        std::lock_guard<std::mutex> l(heard().lock);
        EXPECT_EQ(heard().bytes, talk);
        EXPECT_EQ(heard().codec, 105);
        EXPECT_EQ(heard().rate, 8000);
    }
    // The signalling went both ways through the relay.
    mqtt_->take();
    bool down = false;
    for (const auto &m : mqtt_->got())
        down |= m.protocol == 302;
    EXPECT_TRUE(down) << "no protocol-302 message from the device";
    EXPECT_TRUE(eventually([] { return vamo_ipc_get_client_online_num() == 0; }));

    // A wrong digest: closed with reason 5.
    Phone &wrong = start_phone("phone-bad", {"wait-closed 30000"}, std::string(32, '0'));
    ASSERT_TRUE(wrong.proc->wait_exit(60000)) << wrong.dump();
    EXPECT_TRUE(wrong.logged("\"close_reason\":5")) << wrong.dump();
    EXPECT_TRUE(log_holds("auth failed"));
    EXPECT_TRUE(log_holds("check userinfo error"));

    // Five phones signed in (each got a reply); a sixth is refused with reason 4.
    fs::path release = work_ / "release";
    // All at once, each signing in the moment its connect returns: the five offers reach the
    // relay together and must all reach the device.
    std::vector<Phone *> five;
    for (int i = 1; i <= 5; i++)
        five.push_back(&start_phone("phone" + std::to_string(i),
                                    {"cmd 10 0 0", "wait-replies 1 30000", "wait-file " + release.string() + " 120000"}));
    for (Phone *p : five)
        ASSERT_TRUE(eventually([&] { return p->logged("\"action\":\"wait-replies 1 30000\",\"ok\":true"); }, 60000))
            << p->dump();
    EXPECT_EQ(vamo_ipc_get_client_online_num(), 5);
    Phone &sixth = start_phone("phone6", {"wait-closed 30000"});
    ASSERT_TRUE(sixth.proc->wait_exit(60000)) << sixth.dump();
    EXPECT_TRUE(sixth.logged("\"close_reason\":4")) << sixth.dump();
    EXPECT_TRUE(log_holds("no value able session please check process"));
    EXPECT_EQ(vamo_ipc_get_client_online_num(), 5);

    // No media flows: the detector's rounds (driven here, one per 10 s of its loop) close every
    // session after 119 static rounds with reason 8.
    p2p_admit_env_t env{&p2p_ctx(), &p2p_admit_default_ops};
    std::vector<p2p_detect_counter_t> counters(p2p_ctx().max_clients);
    for (uint32_t r = 0; r <= P2P_DETECT_STATIC_MAX; r++)
        p2p_admit_detect_round(&env, counters.data());
    EXPECT_TRUE(log_holds("must close"));
    for (Phone *p : five) {
        ASSERT_TRUE(p->proc->wait_exit(60000)) << p->dump();
        EXPECT_TRUE(p->logged("\"close_reason\":8")) << p->dump();
    }
    EXPECT_TRUE(eventually([] { return vamo_ipc_get_client_online_num() == 0; }));
}

}  // namespace
