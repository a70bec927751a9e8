// Sessions between two library processes over ICE. This process is the device; the phone end is
// p2p_rtc_phone in a second network namespace, joined to us by a veth pair. Signalling goes
// through the phone's standard streams. Without the rights to make namespaces the tests skip.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../vamo_p2p/src/rtc_internal.h"
#include "rtc_probe.h"
#include "../support/board_fixture.h"
#include "peer_process.h"
#include "../support/test_netns.h"
#include "sha256_hex.h"
#include "vamo_p2p/vamo_p2p_rtc.h"

#ifndef RTC_PHONE_NAME
#define RTC_PHONE_NAME "p2p_rtc_phone"
#endif

namespace {

using peer::run;

const std::string k_phone_bin = std::string(MONITOR_BINARY_DIR) + "/tests/vamo_p2p/" RTC_PHONE_NAME;

const char *k_dev_ip = "10.203.0.1";
const char *k_phone_ip = "10.203.0.2";

std::mutex g_mu;
peer::line_child *g_phone;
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
    if (g_phone)
        g_phone->write_line(std::string(text, static_cast<size_t>(len)));
}

std::string type_of(const std::string &text)
{
    cJSON *j = cJSON_Parse(text.c_str());
    cJSON *t = cJSON_GetObjectItem(cJSON_GetObjectItem(j, "header"), "type");
    std::string out = cJSON_IsString(t) ? t->valuestring : "";
    cJSON_Delete(j);
    return out;
}

// "a=candidate:<foundation> 1 UDP <priority> <address> <port> typ <type>" and CR LF, once.
bool agent_line(const std::string &text)
{
    unsigned foundation = 0, priority = 0, port = 0;
    char address[64] = {}, type[16] = {};
    int end = 0;
    return text.size() > 2 && text.compare(text.size() - 2, 2, "\r\n") == 0 &&
           text.find_first_of("\r\n") == text.size() - 2 &&
           sscanf(text.c_str(), "a=candidate:%u 1 UDP %u %63s %u typ %15s%n", &foundation, &priority, address,
                  &port, type, &end) == 5 &&
           static_cast<size_t>(end) == text.size() - 2 &&
           (strcmp(type, "host") == 0 || strcmp(type, "srflx") == 0 || strcmp(type, "relay") == 0);
}

class RtcPeerTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        // The phone may be gone when our goodbye is written to it.
        signal(SIGPIPE, SIG_IGN);
        ns_dev_ = test_netns::name("p2psd");
        ns_phone_ = test_netns::name("p2psp");
        if (!test_netns::add(ns_dev_))
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and iproute2)";
        made_ = true;
        bool ok = test_netns::add(ns_phone_) &&
                  run({"ip", "-n", ns_dev_, "link", "add", "vd", "type", "veth", "peer", "name",
                       "vp", "netns", ns_phone_}) == 0 &&
                  run({"ip", "-n", ns_dev_, "addr", "add", std::string(k_dev_ip) + "/24", "dev", "vd"}) == 0 &&
                  run({"ip", "-n", ns_phone_, "addr", "add", std::string(k_phone_ip) + "/24", "dev", "vp"}) == 0 &&
                  run({"ip", "-n", ns_dev_, "link", "set", "vd", "up"}) == 0 &&
                  run({"ip", "-n", ns_phone_, "link", "set", "vp", "up"}) == 0 &&
                  run({"ip", "-n", ns_dev_, "link", "set", "lo", "up"}) == 0 &&
                  run({"ip", "-n", ns_phone_, "link", "set", "lo", "up"}) == 0;
        ASSERT_TRUE(ok) << "veth set-up failed";
        peer::wait_carrier(ns_dev_, "vd", ns_phone_, "vp");
        // The library's threads are born in the namespace of the thread that starts it.
        vamo_p2p_rtc_options_t opt{};
        snprintf(opt.local_id, sizeof(opt.local_id), "dev1");
        opt.on_signaling = on_signaling;
        opt.on_log = on_log;
        opt.max_channel_number = 4;
        opt.max_session_number = 4;
        ASSERT_EQ(peer::run_in_netns(ns_dev_, [&] { return vamo_p2p_rtc_init(&opt); }), 0);
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> l(g_mu);
            g_phone = nullptr;
            g_sent.clear();
            g_logs.clear();
        }
        vamo_p2p_rtc_deinit();
        relay_.reset();
        if (made_) {
            test_netns::del(ns_dev_);
            test_netns::del(ns_phone_);
        }
        BoardTest::TearDown();
    }
    // Feeds the phone's signalling to the library until a line starting with want arrives.
    std::string pump_until(peer::line_child &phone, const std::string &want, int limit_ms = 30000)
    {
        std::string found;
        for (int waited = 0; waited < limit_ms && found.empty(); waited += 10) {
            for (const std::string &line : phone.read_lines()) {
                if (!line.empty() && line[0] == '{')
                    vamo_p2p_rtc_set_signaling("", line.c_str(), static_cast<int>(line.size()));
                else if (found.empty() && line.rfind(want, 0) == 0)
                    found = line;
                else
                    seen_.push_back(line);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return found;
    }
    // Starts the phone with the token and accepts its session; 0 when it did not connect.
    // first, when given, is a command the phone gets before its connect returns.
    int connect_phone(std::unique_ptr<peer::line_child> &phone, const std::string &token,
                      const std::string &first = "")
    {
        phone = std::make_unique<peer::line_child>(std::vector<std::string>{
            "ip", "netns", "exec", ns_phone_, k_phone_bin, "phone1", "dev1", token});
        if (!first.empty())
            phone->write_line(first);
        {
            std::lock_guard<std::mutex> l(g_mu);
            g_phone = phone.get();
        }
        std::atomic<int> handle{0};
        std::thread listener([&] { handle = vamo_p2p_rtc_listen(); });
        std::string connected = pump_until(*phone, "CONNECTED");
        if (connected.empty())
            vamo_p2p_rtc_listen_break();
        listener.join();
        return connected.empty() ? 0 : handle.load();
    }
    // Sends total random bytes on a channel, which the phone echoes back; the bytes the phone
    // received and the bytes that came back must both match what was sent.
    // midway, when given, runs once half the bytes are queued.
    void transfer_and_check(peer::line_child &phone, int handle, int channel, int total,
                            const std::function<void()> &midway = nullptr)
    {
        std::vector<uint8_t> data(static_cast<size_t>(total));
        std::mt19937 gen(12345);
        for (auto &b : data)
            b = static_cast<uint8_t>(gen());
        peer::sha256_hex sent_digest;
        sent_digest.add(data.data(), data.size());
        std::string sent_hex = sent_digest.done();
        phone.write_line("ECHO " + std::to_string(channel) + " " + std::to_string(total));

        std::atomic<int> send_rc{0};
        std::thread sender([&] {
            // Uneven pieces, so writes straddle the channel's chunk size.
            size_t off = 0, piece = 3001;
            while (off < data.size()) {
                int n = static_cast<int>(std::min(piece, data.size() - off));
                int rc = vamo_p2p_rtc_send(handle, channel, data.data() + off, n, 20000);
                if (rc <= 0) {
                    send_rc = rc == 0 ? -100 : rc;
                    return;
                }
                bool half = off < data.size() / 2;
                off += static_cast<size_t>(rc);
                if (midway && half && off >= data.size() / 2)
                    midway();
                piece = piece == 3001 ? 1328 : 3001;
            }
        });
        std::atomic<int> recv_rc{0};
        std::string back_hex;
        std::thread receiver([&] {
            peer::sha256_hex digest;
            std::vector<char> buf(65536);
            int got = 0;
            while (got < total) {
                int len = static_cast<int>(buf.size());
                int rc = vamo_p2p_rtc_recv(handle, channel, buf.data(), &len, 20000);
                if (rc != 0) {
                    recv_rc = rc;
                    return;
                }
                digest.add(buf.data(), static_cast<size_t>(len));
                got += len;
            }
            back_hex = digest.done();
        });
        std::string line = pump_until(phone, "DIGEST", 60000);
        sender.join();
        receiver.join();
        EXPECT_EQ(send_rc.load(), 0);
        EXPECT_EQ(recv_rc.load(), 0);
        EXPECT_EQ(line, "DIGEST " + sent_hex) << "phone received other bytes";
        EXPECT_EQ(back_hex, sent_hex) << "echoed bytes differ";
    }
    // Runs the relay stand-in inside the device's namespace on its veth address, where both
    // ends reach it; returns the relay part of a connect token ("udpRelay" or "tcpRelay").
    std::string start_relay(bool udp, const std::vector<std::string> &faults = {})
    {
        uint16_t port = peer::free_port();
        relay_out_ = std::string(board_path("relay.out"));
        std::vector<std::string> argv{"ip", "netns", "exec", ns_dev_, "/usr/bin/python3",
                                      std::string(MONITOR_SOURCE_DIR) + "/tools/relay_standin/relay_standin.py",
                                      "--credential", k_relay_cred, "--host", k_dev_ip,
                                      udp ? "--udp-port" : "--tcp-port", std::to_string(port)};
        for (const std::string &f : faults)
            argv.insert(argv.end(), {"--fault", f});
        relay_ = std::make_unique<peer::process>(argv, relay_out_);
        for (int i = 0; i < 6000 && peer::read_text(relay_out_).find("READY") == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(peer::read_text(relay_out_).find("READY"), std::string::npos) << "relay did not start";
        return std::string("\"") + (udp ? "udpRelay" : "tcpRelay") + "\":{\"urls\":[\"" +
               (udp ? "udp4:" : "tcp4:") + k_dev_ip + ":" + std::to_string(port) +
               "\"],\"domain\":\"relay.invalid\",\"sessionId\":\"sess-9\",\"username\":\"user-3\","
               "\"credential\":\"" + k_relay_cred + "\"}";
    }
    void relay_only_session(bool udp)
    {
        std::string relay = start_relay(udp);
        std::unique_ptr<peer::line_child> phone;
        // No ICE servers: the relay is the only path.
        int handle = connect_phone(phone, "{" + relay + "}");
        ASSERT_GT(handle, 0) << "phone did not connect; relay said: " << peer::read_text(relay_out_);
        transfer_and_check(*phone, handle, 1, 256 * 1024);
        EXPECT_NE(peer::read_text(relay_out_).find("PAIRED"), std::string::npos);
        EXPECT_NE(peer::read_text(relay_out_).find(udp ? "FWD udp" : "FWD tcp"), std::string::npos);
        close_phone(*phone, handle);
    }
    // The phone hangs up and quits; it must end cleanly, and our side closes the session.
    void close_phone(peer::line_child &phone, int handle)
    {
        phone.write_line("CLOSE");
        EXPECT_FALSE(pump_until(phone, "CLOSED").empty());
        EXPECT_EQ(phone.finish(k_phone_exit_ms), 0) << "the phone ended badly (a sanitizer report?)";
        EXPECT_EQ(vamo_p2p_rtc_close(handle, 0), 0);
    }
    // The connection logs uploaded so far, parsed.
    std::vector<std::unique_ptr<cJSON, void (*)(cJSON *)>> connection_logs()
    {
        std::vector<std::unique_ptr<cJSON, void (*)(cJSON *)>> out;
        std::lock_guard<std::mutex> l(g_mu);
        for (const std::string &text : g_logs) {
            cJSON *j = cJSON_Parse(text.c_str());
            cJSON *t = cJSON_GetObjectItem(j, "type");
            if (cJSON_IsString(t) && std::string(t->valuestring) == "connection")
                out.emplace_back(j, cJSON_Delete);
            else
                cJSON_Delete(j);
        }
        return out;
    }
    static constexpr int k_phone_exit_ms = 15000;
    static constexpr const char *k_relay_cred = "relay-credential-0123456789";
    std::unique_ptr<peer::process> relay_;
    std::string relay_out_;
    std::string ns_dev_, ns_phone_;
    bool made_ = false;
    std::vector<std::string> seen_;
};

TEST_F(RtcPeerTest, SessionOverIceListenAcceptCloseDestroy)
{
    peer::line_child phone({"ip", "netns", "exec", ns_phone_, k_phone_bin, "phone1", "dev1",
                            "{\"ices\":[{\"urls\":\"stun:10.203.0.1:3478\"}]}"});
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_phone = &phone;
    }
    std::atomic<int> handle{0};
    std::thread listener([&] { handle = vamo_p2p_rtc_listen(); });
    std::string connected = pump_until(phone, "CONNECTED");
    if (connected.empty())
        vamo_p2p_rtc_listen_break();
    listener.join();
    ASSERT_FALSE(connected.empty()) << "phone did not connect; other lines: " << seen_.size();
    ASSERT_GT(handle.load(), 0);
    vamo_p2p_rtc_session_info_t info{};
    ASSERT_EQ(vamo_p2p_rtc_get_session_info(handle, &info), 0);
    EXPECT_STREQ(info.trace_id, "trace-1");
    EXPECT_EQ(vamo_p2p_rtc_check_session(handle), 0);

    // The phone hangs up: its goodbye reaches us, the session fails with the peer's reason.
    phone.write_line("CLOSE");
    ASSERT_FALSE(pump_until(phone, "CLOSED").empty());
    for (int i = 0; i < 300 && vamo_p2p_rtc_check_session(handle) == 0; i++) {
        for (const std::string &line : phone.read_lines())
            if (!line.empty() && line[0] == '{')
                vamo_p2p_rtc_set_signaling("", line.c_str(), static_cast<int>(line.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(vamo_p2p_rtc_check_session(handle), -13);
    EXPECT_EQ(vamo_p2p_rtc_close(handle, 0), 0);
    for (int i = 0; i < 6000 && vamo_p2p_rtc_check_session(handle) != -11; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(vamo_p2p_rtc_check_session(handle), -11) << "closed and destroyed";
    EXPECT_EQ(phone.finish(k_phone_exit_ms), 0) << "the phone ended badly (a sanitizer report?)";

    std::lock_guard<std::mutex> l(g_mu);
    int answers = 0, candidates = 0;
    // Each candidate goes out as the agent's SDP line, CR LF included; the empty one ends them.
    for (const std::string &t : g_sent) {
        answers += type_of(t) == "answer";
        if (type_of(t) != "candidate")
            continue;
        cJSON *j = cJSON_Parse(t.c_str());
        cJSON *c = cJSON_GetObjectItem(cJSON_GetObjectItem(j, "msg"), "candidate");
        std::string text = cJSON_IsString(c) ? c->valuestring : "(none)";
        cJSON_Delete(j);
        EXPECT_TRUE(text.empty() || agent_line(text)) << text;
        candidates += !text.empty();
    }
    EXPECT_GE(answers, 1);
    EXPECT_GE(candidates, 1) << "our host candidate went out";
}

TEST_F(RtcPeerTest, DataChannelBytesBothWaysOverIce)
{
    std::unique_ptr<peer::line_child> phone;
    int handle = connect_phone(phone, "{\"ices\":[{\"urls\":\"stun:10.203.0.1:3478\"}]}");
    ASSERT_GT(handle, 0) << "phone did not connect; other lines: " << seen_.size();
    transfer_and_check(*phone, handle, 1, 1 << 20);
    // A second channel carries its own stream in the same session.
    transfer_and_check(*phone, handle, 0, 5000);
    close_phone(*phone, handle);
}

TEST_F(RtcPeerTest, TenMegabytesOverIceCheckedByDigest)
{
    std::unique_ptr<peer::line_child> phone;
    int handle = connect_phone(phone, "{\"ices\":[{\"urls\":\"stun:10.203.0.1:3478\"}]}");
    ASSERT_GT(handle, 0) << "phone did not connect; other lines: " << seen_.size();
    // SHA-256 on both ends: what the phone received and what came back.
    transfer_and_check(*phone, handle, 2, 10 * 1024 * 1024);
    close_phone(*phone, handle);
}

TEST_F(RtcPeerTest, DataChannelOverUdpRelayAlone) { relay_only_session(true); }

TEST_F(RtcPeerTest, DataChannelOverTcpRelayAlone) { relay_only_session(false); }

TEST_F(RtcPeerTest, BytesWrittenBeforeTheRelayJoinsOurEndArrive)
{
    // The relay joins our end 1.5 s after the phone's: the phone's connect returns and it writes
    // at once, while the relay still has nobody to forward to. TCP to the relay is reliable, but
    // what the relay dropped then must still be sent again once both ends are joined.
    std::string relay = start_relay(false, {"latejoin=1500"});
    std::unique_ptr<peer::line_child> phone;
    constexpr int k_total = 20000;
    int handle = connect_phone(phone, "{" + relay + "}", "SEND 1 " + std::to_string(k_total));
    ASSERT_GT(handle, 0) << "phone did not connect; relay said: " << peer::read_text(relay_out_);
    std::string sent;
    for (const std::string &line : seen_)
        if (sent.empty() && line.rfind("SENT", 0) == 0)
            sent = line;
    if (sent.empty())
        sent = pump_until(*phone, "SENT");
    ASSERT_FALSE(sent.empty()) << "the phone's write did not finish";
    peer::sha256_hex digest;
    std::vector<char> buf(65536);
    int got = 0, rc = 0;
    while (got < k_total && rc == 0) {
        int len = static_cast<int>(buf.size());
        rc = vamo_p2p_rtc_recv(handle, 1, buf.data(), &len, 10000);
        if (rc == 0) {
            digest.add(buf.data(), static_cast<size_t>(len));
            got += len;
        }
    }
    EXPECT_EQ(rc, 0) << "the bytes written before the join never came";
    EXPECT_EQ(got, k_total);
    EXPECT_EQ("SENT " + digest.done(), sent);
    close_phone(*phone, handle);
}

TEST_F(RtcPeerTest, DataChannelWithIceAndRelayRacing)
{
    // ICE and the UDP relay race; bytes must arrive whole whichever paths carry them.
    std::string relay = start_relay(true);
    std::unique_ptr<peer::line_child> phone;
    int handle = connect_phone(phone, "{\"ices\":[{\"urls\":\"stun:10.203.0.1:3478\"}]," + relay + "}");
    ASSERT_GT(handle, 0) << "phone did not connect; relay said: " << peer::read_text(relay_out_);
    transfer_and_check(*phone, handle, 1, 512 * 1024);
    close_phone(*phone, handle);
}

TEST_F(RtcPeerTest, RelayKilledMidSessionFailsOverToIce)
{
    // ICE and the TCP relay race; the relay dies halfway through a transfer. The session keeps
    // going on ICE and every byte arrives.
    std::string relay = start_relay(false);
    std::unique_ptr<peer::line_child> phone;
    int handle = connect_phone(phone, "{\"ices\":[{\"urls\":\"stun:10.203.0.1:3478\"}]," + relay + "}");
    ASSERT_GT(handle, 0) << "phone did not connect; relay said: " << peer::read_text(relay_out_);
    for (int i = 0; i < 6000 && peer::read_text(relay_out_).find("PAIRED") == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(peer::read_text(relay_out_).find("PAIRED"), std::string::npos) << "relay path never came up";
    transfer_and_check(*phone, handle, 1, 2 * 1024 * 1024, [this] { relay_->stop(); });
    EXPECT_FALSE(relay_->running());
    EXPECT_EQ(vamo_p2p_rtc_check_session(handle), 0) << "the session must live on over ICE";
    close_phone(*phone, handle);
}

TEST_F(RtcPeerTest, RelayKilledMidSessionReportsFailureWithLog)
{
    // The TCP relay is the only path. After some bytes each way it dies: the session fails
    // (keep-alive: no path left), blocked calls return, and the connection log tells the story.
    std::string relay = start_relay(false);
    std::unique_ptr<peer::line_child> phone;
    int handle = connect_phone(phone, "{" + relay + "}");
    ASSERT_GT(handle, 0) << "phone did not connect; relay said: " << peer::read_text(relay_out_);
    const int total = 64 * 1024;
    transfer_and_check(*phone, handle, 1, total);
    // The path goes once the phone has acknowledged everything written: the log then counts
    // all of it as sent.
    for (int i = 0; i < 6000 && vamo_p2p_rtc_get_wait_send(handle, 1) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(vamo_p2p_rtc_get_wait_send(handle, 1), 0) << "the phone never acknowledged the last messages";
    std::atomic<int> recv_rc{1};
    std::thread reader([&] {
        char buf[2048];
        int len = sizeof(buf);
        recv_rc = vamo_p2p_rtc_recv(handle, 0, buf, &len, 30000);
    });
    // The path goes only once the read waits inside the channel: a read that came after the
    // session failed would end at its checks and never try the channel.
    for (int i = 0; i < 6000 && !rtc_reader_waiting(handle, 0); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(rtc_reader_waiting(handle, 0)) << "the reader never waited on channel 0";
    relay_->stop();
    for (int i = 0; i < 6000 && vamo_p2p_rtc_check_session(handle) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(vamo_p2p_rtc_check_session(handle), 0) << "session still up with its only path gone";
    reader.join();
    EXPECT_EQ(recv_rc.load(), -13) << "a blocked read ends when the session fails";
    auto logs = connection_logs();
    for (int i = 0; i < 6000 && logs.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        logs = connection_logs();
    }
    ASSERT_EQ(logs.size(), 1u) << "one connection log per session";
    cJSON *log = logs.front().get();
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(log, "connection_type")), "kcp");
    EXPECT_EQ(cJSON_GetObjectItem(log, "session_handle")->valuedouble, handle);
    cJSON *close = cJSON_GetObjectItem(log, "close");
    EXPECT_EQ(cJSON_GetObjectItem(close, "close_reason")->valuedouble, 6) << "keep-alive failed";
    cJSON *tcp = cJSON_GetObjectItem(cJSON_GetObjectItem(log, "handshake"), "tcp");
    ASSERT_NE(tcp, nullptr);
    // The relay's times count from the session's start, as every time of the log does.
    const double closed = cJSON_GetObjectItem(close, "close_time_ms")->valuedouble;
    EXPECT_GE(cJSON_GetObjectItem(tcp, "connected")->valuedouble, 0);
    EXPECT_LE(cJSON_GetObjectItem(tcp, "connected")->valuedouble, closed);
    ASSERT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(tcp, "handshakes")), 1);
    cJSON *shake = cJSON_GetArrayItem(cJSON_GetObjectItem(tcp, "handshakes"), 0);
    for (const char *name : {"connected", "response", "complete"}) {
        EXPECT_GE(cJSON_GetObjectItem(shake, name)->valuedouble, 0) << name;
        EXPECT_LE(cJSON_GetObjectItem(shake, name)->valuedouble, closed) << name;
    }
    char *credential = cJSON_PrintUnformatted(log);
    EXPECT_EQ(std::string(credential).find(k_relay_cred), std::string::npos) << "credential in the log";
    cJSON_free(credential);
    // One element per channel, the in-band one last: 4 numbered channels give five.
    cJSON *info = cJSON_GetObjectItem(close, "channel_info");
    for (const char *name : {"write_bytes", "read_bytes", "send_bytes", "recv_bytes", "socket_send_bytes",
                             "socket_recv_bytes", "first_send_time_ms", "first_write_time_ms",
                             "first_read_time_ms", "first_read_try_time_ms", "first_data_time_ms"})
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(info, name)), 5) << name;
    auto at = [&](const char *name, int c) {
        return cJSON_GetArrayItem(cJSON_GetObjectItem(info, name), c)->valuedouble;
    };
    EXPECT_EQ(at("write_bytes", 1), total);
    EXPECT_EQ(at("read_bytes", 1), total);
    EXPECT_EQ(at("send_bytes", 1), total) << "everything written was acknowledged";
    EXPECT_EQ(at("recv_bytes", 1), total);
    EXPECT_GT(at("socket_send_bytes", 1), total);
    EXPECT_GT(at("socket_recv_bytes", 1), total);
    EXPECT_GE(at("first_write_time_ms", 1), 0);
    EXPECT_GE(at("first_data_time_ms", 1), 0);
    EXPECT_EQ(at("write_bytes", 3), 0) << "an unused channel";
    EXPECT_EQ(at("first_write_time_ms", 3), -1);
    EXPECT_GE(at("first_read_try_time_ms", 0), 0) << "the reader waited on channel 0";
    EXPECT_EQ(vamo_p2p_rtc_close(handle, 0), 0);
    EXPECT_EQ(phone->finish(k_phone_exit_ms), 0) << "the phone ended badly (a sanitizer report?)";
}

}  // namespace
