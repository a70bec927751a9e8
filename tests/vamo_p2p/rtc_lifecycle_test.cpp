// Start-up and shut-down of the library, several times in one process (also built with ASan and
// leak detection): every round frees what it made, sessions included, and libsrtp2 runs exactly
// while the library does. Shut-down while the library is busy: signalling arriving in-band on the
// worker, a receiver blocked in another thread, a closed session a call still holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/board_fixture.h"
#include "peer_process.h"
#include "rtc_probe.h"
#include "stand_in_relay.h"
#include "vamo_p2p/rtc_channel.h"
#include "vamo_p2p/rtc_srtp.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_rtc.h"

namespace {

void on_sig(const char *, const char *, int) {}

bool srtp_available()
{
    rtc_srtp_keys_t keys{};
    uint32_t ssrc = 1;
    rtc_srtp *s = rtc_srtp_create(&keys, 1, &ssrc, 1);
    rtc_srtp_destroy(s);
    return s != nullptr;
}

std::string offer(const std::string &sid)
{
    return "{\"header\":{\"from\":\"phone1\",\"to\":\"dev1\",\"sessionid\":\"" + sid +
           "\",\"type\":\"offer\"},\"msg\":{\"sdp\":\"v=0\\r\\na=aes-key:00112233445566778899aabbccddeeff\\r\\n\","
           "\"udp_token\":{}}}";
}
const uint8_t k_session_key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

using RtcLifecycle = BoardTest;

vamo_p2p_rtc_options_t options()
{
    vamo_p2p_rtc_options_t o{};
    snprintf(o.local_id, sizeof(o.local_id), "dev1");
    o.on_signaling = on_sig;
    o.max_channel_number = 4;
    o.max_session_number = 4;
    o.video_bitrate_kbps = 1024;
    return o;
}

TEST_F(RtcLifecycle, StartAndStopRepeatedly)
{
    EXPECT_FALSE(srtp_available()) << "not before the first start";
    vamo_p2p_rtc_options_t o = options();
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
        EXPECT_TRUE(srtp_available());
        // A session still alive at shut-down is destroyed with the library.
        std::string text = offer("sid-" + std::to_string(round));
        EXPECT_EQ(vamo_p2p_rtc_set_signaling("phone1", text.c_str(), static_cast<int>(text.size())), 0);
        EXPECT_EQ(vamo_p2p_rtc_deinit(), 0);
        EXPECT_FALSE(srtp_available()) << "shut down with the library";
    }
}


// ---- shut-down while the library is busy ----

constexpr int k_deadline_ms = 30000;  // far above any step here, even on a loaded machine

template <typename F> bool wait_for(F f, int limit_ms = k_deadline_ms)
{
    for (int waited = 0; waited < limit_ms; waited += 2) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return f();
}

FILE *g_log_file;

// A line of the test's own in the library's log, in order with the library's lines.
void mark(const char *text)
{
    fprintf(g_log_file, "%s\n", text);
    fflush(g_log_file);
}

// The library's data channels as they are, but with a read that marks the log before it
// returns (still inside the call), or one that waits, ignoring the session's close, until
// released.
std::atomic<int> g_reads_held;
std::atomic<bool> g_release_reads;

int marked_read(rtc_session_t *s, int channel, void *buf, int *len, int timeout_ms)
{
    int rc = rtc_channel_default_ops.read(s, channel, buf, len, timeout_ms);
    mark("receiver left");
    return rc;
}

int held_read(rtc_session_t *s, int channel, void *buf, int *len, int timeout_ms)
{
    g_reads_held++;
    wait_for([] { return g_release_reads.load(); });
    return rtc_channel_default_ops.read(s, channel, buf, len, timeout_ms);
}

void use_read(int (*read)(rtc_session_t *, int, void *, int *, int))
{
    static rtc_channel_ops_t ops;
    ops = rtc_channel_default_ops;
    ops.read = read;
    rtc_plugins_t p{nullptr, nullptr, nullptr, &ops};
    rtc_set_plugins(&p);
}

// The library's worker thread ("vamo_p2p") is alive in this process.
bool worker_running()
{
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "vamo_p2p")
            return true;
    }
    return false;
}

// Sessions connect through the stand-in relay; the library's log goes to a file of the board.
// What start-up and shut-down print on standard output (the logger writes to standard error), exactly: the version line, then
// "deinit" with no line feed after it (also when the library is not running).
TEST_F(RtcLifecycle, VersionLineAndDeinitOnStandardOutput)
{
    fflush(stdout);
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(dup2(fileno(out), STDOUT_FILENO), 0);
    vamo_p2p_rtc_options_t o = options();
    int started = vamo_p2p_rtc_init(&o);
    vamo_p2p_rtc_deinit();
    vamo_p2p_rtc_deinit();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text = peer::read_stream(out);
    fclose(out);
    ASSERT_EQ(started, 0);
    EXPECT_EQ(text.rfind("vamo p2p rtc sdk version: 0xf4030301, May 13 2021 17:19:50\n", 0), 0u) << text;
    size_t end = text.size();
    ASSERT_GE(end, 12u);
    EXPECT_EQ(text.substr(end - 12), "deinitdeinit") << text;
}

class RtcShutdown : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        g_relay_status = 1;
        g_relay_tick = nullptr;
        rtc_plugins_t p{&k_fake_udp, nullptr, nullptr, nullptr};
        rtc_set_plugins(&p);
        log_path_ = root_ / "p2p.log";
        g_log_file = fopen(log_path_.c_str(), "w");
        ASSERT_NE(g_log_file, nullptr);
        vamo_p2p_log_set_file(g_log_file);
    }
    void TearDown() override
    {
        vamo_p2p_rtc_deinit();
        g_relay_tick = nullptr;
        vamo_p2p_log_set_file(nullptr);
        if (g_log_file)
            fclose(g_log_file);
        g_log_file = nullptr;
        rtc_plugins_t back{&rtc_udp_relay_ops, &rtc_tcp_relay_ops, nullptr, &rtc_channel_default_ops};
        rtc_set_plugins(&back);
        BoardTest::TearDown();
    }
    // Starts the library and accepts one data session from phone1: its handle.
    int start_with_session()
    {
        vamo_p2p_rtc_options_t o = options();
        EXPECT_EQ(vamo_p2p_rtc_init(&o), 0);
        std::string text = offer("sid-1");
        EXPECT_EQ(vamo_p2p_rtc_set_signaling("phone1", text.c_str(), static_cast<int>(text.size())), 0);
        return vamo_p2p_rtc_listen();
    }
    // Shut-down on a thread of its own: a deadlocked one ends the process, with the reason.
    void deinit_or_end(const char *what)
    {
        std::thread t([this] {
            vamo_p2p_rtc_deinit();
            deinit_done_ = true;
        });
        if (!wait_for([this] { return deinit_done_.load(); })) {
            fprintf(stderr, "vamo_p2p_rtc_deinit never returned: %s\n", what);
            fflush(stderr);
            std::_Exit(1);
        }
        t.join();
    }
    std::string log_text() const
    {
        std::ifstream in(log_path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path log_path_;
    std::atomic<bool> deinit_done_{false};
};

// The phone's end of the in-band channel: the session key, what it would send as datagrams.
struct phone_channels {
    std::vector<std::vector<uint8_t>> datagrams;
    rtc_channels_t *set = nullptr;
    phone_channels()
    {
        int32_t sizes[4] = {51200, 512000, 51200, 512000};
        rtc_channels_params_t p{};
        p.count = 4;
        p.key = k_session_key;
        p.snd_sizes = sizes;
        p.rcv_sizes = sizes;
        p.user = this;
        p.output = [](void *user, rtc_channel_t *, const uint8_t *d, int len) {
            static_cast<phone_channels *>(user)->datagrams.emplace_back(d, d + len);
        };
        set = rtc_channels_create(&p);
    }
    ~phone_channels() { rtc_channels_destroy(set); }
    void signal(const std::string &text)
    {
        ASSERT_GT(rtc_channels_send_signaling(set, RTC_CHAN_FRAME_SIGNAL, text.c_str(), static_cast<int>(text.size())), 0);
        rtc_channels_update(set, 1);  // the first clock step flushes
        ASSERT_FALSE(datagrams.empty());
    }
};

phone_channels *g_phone;
rtc_ctx_t *g_running;
std::atomic<int> g_hook_state;  // 1 armed, 2 waiting on the worker, 3 delivered

// On the worker: holds it until shut-down has begun, then hands over the phone's datagrams.
void deliver_during_deinit(const rtc_relay_cfg_t &cfg)
{
    int armed = 1;
    if (!g_hook_state.compare_exchange_strong(armed, 2))
        return;
    wait_for([] { return g_running->quit.load() != 0; });
    for (const auto &d : g_phone->datagrams)
        cfg.on_data(cfg.user, d.data(), d.size());
    g_hook_state = 3;
}

// A repeated offer arriving in-band while shut-down runs: the worker answers it by posting a
// retransmission to itself, which must not wait for the shut-down that waits for the worker.
TEST_F(RtcShutdown, InBandOfferArrivingDuringDeinit)
{
    int handle = start_with_session();
    ASSERT_GT(handle, 0);
    phone_channels phone;
    ASSERT_NE(phone.set, nullptr);
    phone.signal(offer("sid-1"));
    g_phone = &phone;
    g_running = rtc_ctx_get();
    g_hook_state = 1;
    g_relay_tick = deliver_during_deinit;
    ASSERT_TRUE(wait_for([] { return g_hook_state.load() == 2; }));
    deinit_or_end("a repeated offer came in-band while it ran");
    EXPECT_EQ(g_hook_state.load(), 3);
    EXPECT_NE(log_text().find("got repeated offer, drop"), std::string::npos) << "the offer reached the worker";
}

// A receiver blocked without a time limit in another thread: shut-down wakes it (-13) and waits
// for it to leave before the session is destroyed.
TEST_F(RtcShutdown, ReceiverBlockedInAnotherThread)
{
    use_read(marked_read);
    int handle = start_with_session();
    ASSERT_GT(handle, 0);
    std::atomic<int> rc{1};
    std::thread receiver([&] {
        char buf[64];
        int len = sizeof buf;
        rc = vamo_p2p_rtc_recv(handle, 0, buf, &len, -1);
    });
    bool blocked = wait_for([&] { return rtc_reader_waiting(handle, 0); });
    EXPECT_TRUE(blocked);
    deinit_or_end("a receiver was blocked");
    receiver.join();
    EXPECT_EQ(rc.load(), -13);
    std::string log = log_text();
    size_t left = log.find("receiver left");
    size_t destroyed = log.find("destroy rtc session " + std::to_string(handle) + "\n");
    ASSERT_NE(left, std::string::npos);
    ASSERT_NE(destroyed, std::string::npos);
    EXPECT_LT(left, destroyed) << "the session was destroyed under the receiver";
}

// A session the application closed (so the list let it go) while a call still holds it:
// shut-down destroys it once the call has left, rather than leaving it and its timer behind.
TEST_F(RtcShutdown, ClosedSessionStillHeldByACall)
{
    use_read(held_read);
    g_reads_held = 0;
    g_release_reads = false;
    int handle = start_with_session();
    ASSERT_GT(handle, 0);
    std::atomic<int> rc{1};
    std::thread reader([&] {
        char buf[64];
        int len = sizeof buf;
        rc = vamo_p2p_rtc_recv(handle, 0, buf, &len, -1);
    });
    bool held = wait_for([] { return g_reads_held.load() == 1; });
    EXPECT_TRUE(held);
    EXPECT_EQ(vamo_p2p_rtc_close(handle, 0), 0);
    EXPECT_TRUE(wait_for([&] { return vamo_p2p_rtc_check_session(handle) == -11; })) << "unlinked";
    EXPECT_TRUE(worker_running());
    std::thread stopper([&] { deinit_or_end("a call held a closed session"); });
    // The read goes on once shut-down has ended the worker (which would destroy a session let
    // go) and waits for the call, or has returned without it.
    bool waited = wait_for([&] {
        return !worker_running() &&
               (deinit_done_.load() || log_text().find("calls to leave") != std::string::npos);
    });
    g_release_reads = true;
    stopper.join();
    reader.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(rc.load(), -13);
    EXPECT_NE(log_text().find("destroy rtc session " + std::to_string(handle) + "\n"), std::string::npos);
}

// A listen and a connect waiting for their sessions when the library stops return -1 (not
// running) and shut-down, which waits for them to leave, ends.
TEST_F(RtcShutdown, ListenAndConnectReturnWhenTheLibraryStops)
{
    g_relay_status = 0;  // the connect's session keeps connecting
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    rtc_ctx_t *ctx = rtc_ctx_get();
    std::atomic<int> listened{1}, connected{1};
    std::thread listener([&] { listened = vamo_p2p_rtc_listen(); });
    std::string token = "{\"udpRelay\":{\"host\":\"x\"}}";
    std::thread caller([&] {
        connected = vamo_p2p_rtc_connect("phone1", token.c_str(), static_cast<int>(token.size()), "t", {0, 30000});
    });
    EXPECT_TRUE(wait_for([&] {
        pthread_mutex_lock(&ctx->session_mutex);
        bool made = ctx->live_sessions == 1;
        pthread_mutex_unlock(&ctx->session_mutex);
        return made && ctx->calls.load() == 2;
    })) << "both calls inside, the connect's session made";
    deinit_or_end("a listen and a connect were waiting");
    listener.join();
    caller.join();
    EXPECT_EQ(listened.load(), -1);
    EXPECT_EQ(connected.load(), -1);
}

// A clean shut-down logs no error: the DTLS identity ready in the pool is wiped and taken out,
// not reported as a message left behind.
TEST_F(RtcShutdown, CleanDeinitLogsNoError)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    rtc_ctx_t *ctx = rtc_ctx_get();
    ASSERT_TRUE(wait_for([&] {
        return vamo_p2p_msg_size(ctx->identity_q) > 0 && vamo_p2p_msg_size(ctx->async_q) == 0;
    })) << "an identity ready, the version line taken";
    EXPECT_EQ(vamo_p2p_rtc_deinit(), 0);
    std::string log = log_text();
    EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
    EXPECT_EQ(log.find("remain size"), std::string::npos) << log;
}

}  // namespace
