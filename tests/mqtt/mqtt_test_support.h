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
        Bytes junk;
        for (;;) {
            pollfd p = {cfd_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) != 1)
                return false;
            uint8_t b[256];
            ssize_t n = recv(cfd_, b, sizeof(b), 0);
            if (n <= 0)
                return true;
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
