// What the MQTT client tests share: a recorder of the client's callbacks, a stand-in broker
// on a loopback port that a test drives packet by packet, and a fixture that starts the
// device core's "cmmod" module and names the broker host.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board_net.h"
#include "board_fixture.h"
#include "cmmod.h"
#include "log_capture.h"
#include "mqtt_client.h"

namespace mqtt_test {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t LOOPBACK = 0x7F000001;
constexpr const char *BROKER_HOST = "broker.test";
// The client id form the device uses: longer than the 23 characters MQTT 3.1 promises.
constexpr const char *DEVICE_ID = "vamo_6c0a2b9e41f7d8c35a19e0b2d4f61c7a";

// Everything the client's callbacks report, in order.
struct Events {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> data;    // delivered payloads
    std::vector<bool> nul_behind;     // the byte after each payload read 0 during the call
    std::vector<int> acks;            // ack results, by argument order of arrival
    std::vector<intptr_t> ack_args;
    std::vector<int> denies;
    int connected = 0, disconnected = 0;

    static Events &get()
    {
        static Events *e = new Events;  // threads of the client may outlive a test
        return *e;
    }
    void reset()
    {
        std::lock_guard<std::mutex> g(lock);
        data.clear();
        nul_behind.clear();
        acks.clear();
        ack_args.clear();
        denies.clear();
        connected = disconnected = 0;
    }
    // Waits (real time, bounded) until pred holds under the lock.
    bool wait(const std::function<bool()> &pred, int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(timeout_ms), pred);
    }
    template <typename F>
    void update(F f)
    {
        std::lock_guard<std::mutex> g(lock);
        f();
        changed.notify_all();
    }
};

inline void on_data(uint8_t *data, uint32_t len)
{
    bool nul = data[len] == 0;
    Events::get().update([&] {
        Events::get().data.emplace_back(reinterpret_cast<char *>(data), len);
        Events::get().nul_behind.push_back(nul);
    });
}
inline void on_conn() { Events::get().update([] { Events::get().connected++; }); }
inline void on_disconn() { Events::get().update([] { Events::get().disconnected++; }); }
inline void on_deny(uint8_t n) { Events::get().update([n] { Events::get().denies.push_back(n); }); }
inline void on_ack(int result, void *arg)
{
    Events::get().update([&] {
        Events::get().acks.push_back(result);
        Events::get().ack_args.push_back(reinterpret_cast<intptr_t>(arg));
    });
}

// A broker of the test's own: one listening socket, one client connection at a time.
class StandIn {
public:
    StandIn()
    {
        lfd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(LOOPBACK);
        int one = 1;
        setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        bind(lfd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
        listen(lfd_, 4);
        socklen_t len = sizeof(sa);
        getsockname(lfd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~StandIn()
    {
        drop();
        close(lfd_);
    }
    uint16_t port() const { return port_; }
    // The receive buffer of the connections accepted from now on: a broker that stops
    // reading then holds the client's writes after a few kilobytes.
    void shrink_receive(int bytes) { setsockopt(lfd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)); }
    bool accept_one(int timeout_ms = 10000)
    {
        drop();
        pollfd p = {lfd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return false;
        cfd_ = accept(lfd_, nullptr, nullptr);
        return cfd_ >= 0;
    }
    void drop()
    {
        if (cfd_ >= 0)
            close(cfd_);
        cfd_ = -1;
    }
    bool send(const Bytes &b) { return ::send(cfd_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); }
    // One whole packet; false on time-out or when the client closed.
    bool read_packet(Bytes &out, int timeout_ms = 10000)
    {
        out.clear();
        if (!read_n(out, 2, timeout_ms))
            return false;
        while (out.back() & 0x80)
            if (out.size() > 5 || !read_n(out, 1, timeout_ms))
                return false;
        uint32_t remain = 0;
        for (size_t i = out.size() - 1; i >= 1; i--)
            remain = (remain << 7) | (out[i] & 0x7F);
        return read_n(out, remain, timeout_ms);
    }
    // True when the client closed the connection within the time.
    bool sees_close(int timeout_ms = 10000)
    {
        Bytes rest;
        return read_to_end(rest, timeout_ms);
    }
    // Reads what the connection still delivers until the client closes it; false when it
    // was not closed within the time.
    bool read_to_end(Bytes &out, int timeout_ms = 10000)
    {
        out.clear();
        for (;;) {
            pollfd p = {cfd_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) != 1)
                return false;
            uint8_t b[4096];
            ssize_t n = recv(cfd_, b, sizeof(b), 0);
            if (n <= 0)
                return true;
            out.insert(out.end(), b, b + n);
        }
    }
    // True once the client has read all that was sent to it: nothing is left unacknowledged
    // on this side, and its socket, found in this process by its address, holds no unread byte.
    bool client_read_all()
    {
        sockaddr_in peer = {};
        socklen_t len = sizeof(peer);
        int outq = 0;
        if (getpeername(cfd_, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || ioctl(cfd_, SIOCOUTQ, &outq) != 0 ||
            outq != 0)
            return false;
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
            int fd = atoi(e.path().filename().c_str());
            sockaddr_in own = {};
            socklen_t n = sizeof(own);
            int unread = 0;
            if (fd != cfd_ && getsockname(fd, reinterpret_cast<sockaddr *>(&own), &n) == 0 &&
                own.sin_family == AF_INET && own.sin_port == peer.sin_port && own.sin_addr.s_addr == peer.sin_addr.s_addr)
                return ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
        }
        return false;
    }
    // Accepts, answers CONNECT and reads the SUBSCRIBE, left unanswered; the packets it got.
    bool until_subscribe(Bytes *connect = nullptr, Bytes *subscribe = nullptr)
    {
        Bytes c, s;
        if (!accept_one() || !read_packet(c) || c[0] != 0x10 || !send({0x20, 0x02, 0x00, 0x00}) || !read_packet(s) ||
            s[0] != 0x82)
            return false;
        if (connect)
            *connect = c;
        if (subscribe)
            *subscribe = s;
        return true;
    }
    // Accepts, answers CONNECT and SUBSCRIBE; the packets it got.
    bool handshake(Bytes *connect = nullptr, Bytes *subscribe = nullptr)
    {
        Bytes s;
        if (!until_subscribe(connect, &s))
            return false;
        if (subscribe)
            *subscribe = s;
        Bytes suback = {0x90, 0x03, s[2], s[3], 0x00};
        suback.insert(suback.end(), behind_suback.begin(), behind_suback.end());
        return send(suback);
    }
    Bytes behind_suback;  // sent in the same write as the SUBACK

private:
    bool read_n(Bytes &out, size_t n, int timeout_ms)
    {
        while (n) {
            pollfd p = {cfd_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) != 1)
                return false;
            uint8_t b[4096];
            ssize_t got = recv(cfd_, b, n < sizeof(b) ? n : sizeof(b), 0);
            if (got <= 0)
                return false;
            out.insert(out.end(), b, b + got);
            n -= size_t(got);
        }
        return true;
    }
    int lfd_ = -1, cfd_ = -1;
    uint16_t port_ = 0;
};

inline Bytes publish_packet(uint8_t first, const std::string &topic, const std::string &payload, uint16_t id = 0)
{
    Bytes body = {uint8_t(topic.size() >> 8), uint8_t(topic.size())};
    body.insert(body.end(), topic.begin(), topic.end());
    if (first & 0x06) {
        body.push_back(uint8_t(id >> 8));
        body.push_back(uint8_t(id));
    }
    body.insert(body.end(), payload.begin(), payload.end());
    uint8_t rl[5];
    int n = mqtt_remaining_length_encode(uint32_t(body.size()), rl);
    Bytes pkt = {first};
    pkt.insert(pkt.end(), rl, rl + n);
    pkt.insert(pkt.end(), body.begin(), body.end());
    return pkt;
}

// The cloud's real-time log on a thread of its own: QoS 0 lines, one after the other, until
// one fails. Against a broker that stops reading, its write is the one that waits.
class LogWriter {
public:
    static constexpr uint32_t LINE_BYTES = 512;
    static constexpr int GUARD_REAL_MS = 20000;  // against a hang only

    ~LogWriter() { stop({}); }
    void start(MQTT_HANDLE_S *h)
    {
        thread_ = std::thread([this, h] {
            tid_ = board_thread_self();
            const std::string line(LINE_BYTES, 'L');
            while (!stop_ && mqtt_publish_async(h, "log", 0, reinterpret_cast<const uint8_t *>(line.data()),
                                                LINE_BYTES, 0, nullptr, nullptr) == 0)
                lines_++;
            done_ = true;
        });
    }
    bool done() const { return done_; }
    // Whether the write waits on the board clock (for room, on the manual clock).
    bool asleep() const { return tid_ && board_clock_thread_asleep(tid_); }
    // True once the write is held by the full buffers: it waits for room on the board clock,
    // or (a write without a bound) no line has gone out for a while of real time.
    bool held()
    {
        constexpr auto STILL = std::chrono::milliseconds(500);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(GUARD_REAL_MS);
        auto since = std::chrono::steady_clock::now();
        for (int seen = -1; std::chrono::steady_clock::now() < until;) {
            if (asleep())
                return true;
            auto now = std::chrono::steady_clock::now();
            if (lines_ != seen) {
                seen = lines_;
                since = now;
            } else if (seen > 0 && !done_ && now - since > STILL) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Ends the writer; unblock lets go of a write held without a bound.
    void stop(const std::function<void()> &unblock)
    {
        if (!thread_.joinable())
            return;
        stop_ = true;
        if (!done_ && unblock)
            unblock();
        while (!done_) {
            board_clock_advance_ms(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
    }
    // Checks the stream the broker got: whole packets (log lines and reports), the last
    // possibly cut short by the write that gave up, and nothing behind it.
    static void expect_whole_packets_then_end(const Bytes &in);
    // Moves the clock while the writer's write sleeps on it, until a write gives up; false
    // when none did.
    bool until_given_up()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(GUARD_REAL_MS);
        while (!done_ && std::chrono::steady_clock::now() < until) {
            if (asleep())
                board_clock_advance_ms(10);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done_;
    }

private:
    std::thread thread_;
    std::atomic<pid_t> tid_{0};
    std::atomic<int> lines_{0};
    std::atomic<bool> stop_{false}, done_{false};
};

// The screens' QoS 1 report, made on a thread of its own while the writer's write is held:
// the clock moves while that write sleeps on it, so the board time the report took is the
// write's wait, however the host runs the threads; a wait outside the board clock moves it at
// the pace of real time once it has lasted a while. False when the report did not return (its
// thread is let go by unblock, and joined).
struct HeldReport {
    static constexpr uint64_t STEP_MS = 10;
    // The bound of one write, and the steps the clock may take before a waiting writer looks.
    static constexpr uint64_t LIMIT_MS = 2 * MQTT_SEND_BOUND_MS;
    int ret = 0;
    uint64_t took_ms = 0;

    bool run(MQTT_HANDLE_S *h, LogWriter &writer, const std::function<void()> &unblock)
    {
        std::atomic<bool> calling{false}, returned{false};
        std::thread screens([&] {
            const uint8_t dp[] = "{\"148\":true}";
            calling = true;
            uint64_t t0 = board_mono_ms();
            ret = mqtt_publish_async(h, "up", 1, dp, sizeof dp - 1, 0, on_ack, reinterpret_cast<void *>(1));
            took_ms = board_mono_ms() - t0;
            returned = true;
        });
        // Most likely queued behind the held write by then (the bound is the same either way).
        while (!calling)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A wait that does not sleep on the board clock (one in the kernel, or bounded in real
        // time) moves it all the same once it has held the report for STALL of real time.
        constexpr auto STALL = std::chrono::milliseconds(2000);
        auto now = std::chrono::steady_clock::now();
        auto until = now + std::chrono::milliseconds(LogWriter::GUARD_REAL_MS);
        auto asleep_at = now;  // when the writer was last seen waiting on the board clock
        while (!returned && (now = std::chrono::steady_clock::now()) < until) {
            if (!writer.done() && writer.asleep()) {
                board_clock_advance_ms(STEP_MS);
                asleep_at = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a look per step
            } else if (now - asleep_at > STALL) {
                board_clock_advance_ms(STEP_MS);
                std::this_thread::sleep_for(std::chrono::milliseconds(STEP_MS));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        bool in_time = returned;
        if (!in_time)
            writer.stop(unblock);
        screens.join();
        return in_time;
    }
};

inline void LogWriter::expect_whole_packets_then_end(const Bytes &in)
{
    const Bytes line = publish_packet(0x30, "log", std::string(LINE_BYTES, 'L'));
    for (size_t at = 0; at < in.size();) {
        const uint8_t *p = in.data() + at;
        const uint32_t left = uint32_t(in.size() - at);
        int rl = mqtt_remaining_length_size(p, left);
        ASSERT_GE(rl, 0) << "packet at " << at;
        if (rl == 0)
            return;  // cut within its header
        const uint32_t n = 1 + uint32_t(rl) + mqtt_remaining_length_decode(p, left);
        const bool log_line = p[0] == 0x30 && n == line.size();
        ASSERT_TRUE(log_line || p[0] == 0x32) << "packet at " << at;  // a log line or a report
        const uint32_t have = std::min(n, left);
        if (log_line) {
            ASSERT_TRUE(std::equal(p, p + have, line.begin())) << "packet at " << at;
        }
        at += have;  // a cut packet is the last
    }
}

class ClientTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        ASSERT_EQ(cmmod_init(), 0);
        board_net_host_set(BROKER_HOST, LOOPBACK);
        Events::get().reset();
    }
    void TearDown() override
    {
        quit();
        BoardTest::TearDown();
    }
    // A started client of the device's form on the given port.
    MQTT_HANDLE_S *start(uint16_t port, uint32_t tls, uint16_t keepalive = 60, const char *pass = "secret")
    {
        const char *hosts[] = {BROKER_HOST};
        MQTT_CONN_INFO_S info = {topic_.c_str(), DEVICE_ID, "dev_user", pass};
        EXPECT_EQ(create_mqtt_hand(hosts, 1, port, tls, &info, keepalive, on_data, &h_), 0);
        if (!h_)
            return nullptr;
        mqtt_register_cb(h_, on_conn, on_disconn, on_deny, nullptr, nullptr);
        EXPECT_EQ(mqtt_client_start(h_, "mq_test"), 0);
        return h_;
    }
    void quit()
    {
        if (h_)
            mqtt_client_quit(h_);
        h_ = nullptr;
    }
    // On the manual clock: quits the client on a thread of its own while the clock moves on in
    // 100 ms steps (a quit's waits are board sleeps), and returns the board time it took. One
    // still running after max_ms of board time is let go by unblock (and the clock), and counts
    // as more than max_ms.
    uint64_t quit_on_board_clock(uint64_t max_ms, const std::function<void()> &unblock = {})
    {
        constexpr uint64_t STEP_MS = 100;
        MQTT_HANDLE_S *h = h_;
        h_ = nullptr;
        std::atomic<bool> done{false};
        const uint64_t t0 = board_mono_ms();
        std::thread t([&] {
            mqtt_client_quit(h);
            done = true;
        });
        uint64_t took = 0;
        while (!done.load() && took <= max_ms) {
            board_clock_advance_ms(STEP_MS);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            took = board_mono_ms() - t0;
        }
        if (!done.load() && unblock)
            unblock();
        while (!done.load()) {
            board_clock_advance_ms(STEP_MS);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        t.join();
        return took;
    }
    std::string topic_ = std::string("d/") + DEVICE_ID + "/in";
    MQTT_HANDLE_S *h_ = nullptr;
};

}  // namespace mqtt_test
