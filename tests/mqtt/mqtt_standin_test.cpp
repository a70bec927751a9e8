// The MQTT client against a stand-in broker of the test's own, for what a real broker will
// not do: withheld acknowledgements, split, oversize and lying packets, inbound QoS 1 and 2,
// silence. Time-outs run on the manual board clock.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>

#include "held_gate.h"
#include "mqtt_test_support.h"
#include "sys_timer.h"
#include "thread_names.h"
#include "uni_network.h"
#include "uni_time.h"

namespace {

using namespace mqtt_test;

class StandInTest : public ClientTest {
protected:
    void TearDown() override
    {
        // The quit's own waits are board sleeps: let them move a manual clock.
        board_clock_set_auto_advance(true);
        ClientTest::TearDown();
    }
    // Steps the manual clock in 100 ms steps until pred holds or max_ms have passed; the
    // board time that passed.
    uint32_t advance_until(const std::function<bool()> &pred, uint32_t max_ms)
    {
        uint32_t t = 0;
        while (t < max_ms) {
            if (Events::get().wait(pred, 20))
                return t;
            board_clock_advance_ms(100);
            t += 100;
            // The acknowledgement time-outs run in the system timer's passes: the board time
            // counted is that of the pass that found them, however late the host ran it.
            board_clock_wait_sleepers(1, 60000);
        }
        return Events::get().wait(pred, 200) ? t : max_ms + 1;
    }
    // Waits until the system timer's thread has made its pass at the clock's time (it sleeps a
    // pass ahead again): a time-out due by now has been reported then.
    static bool timer_pass_seen()
    {
        return board_clock_wait_sleeper_at(board_mono_us() + SYS_TIMER_PASS_MS * 1000u, 60000);
    }
    // Steps the clock by ms in half-second steps, giving the client's threads a moment each.
    void advance(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 500) {
            board_clock_advance_ms(std::min<uint32_t>(500, ms - t));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A client of the device's form on one host name with the given callbacks, not yet started.
    MQTT_HANDLE_S *make(const char *host, MQTT_DATA_CB data_cb, MQTT_EVENT_CB conn_cb, MQTT_PERMIT_CB permit)
    {
        const char *hosts[] = {host};
        MQTT_CONN_INFO_S info = {topic_.c_str(), DEVICE_ID, "dev_user", nullptr};
        EXPECT_EQ(create_mqtt_hand(hosts, 1, broker_.port(), 0, &info, 60, data_cb, &h_), 0);
        if (h_)
            mqtt_register_cb(h_, conn_cb, on_disconn, on_deny, permit, nullptr);
        return h_;
    }
    // Steps the clock through a back-off until the client connects again.
    bool reconnects()
    {
        for (int i = 0; i < 20; i++) {
            board_clock_advance_ms(1000);
            if (broker_.accept_one(100))
                return true;
        }
        return false;
    }
    size_t count_data()
    {
        std::lock_guard<std::mutex> g(Events::get().lock);
        return Events::get().data.size();
    }
    bool data_count_is(size_t n)
    {
        return Events::get().wait([n] { return Events::get().data.size() >= n; }, 60000) && count_data() == n;
    }
    StandIn broker_;
};

// A loopback listener whose accept queue is full: the SYNs of a further connect are dropped,
// so that connect hangs until it is given up.
struct FullListener {
    int lfd = -1, filler = -1;
    uint16_t port = 0;
    FullListener()
    {
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(LOOPBACK);
        socklen_t len = sizeof(sa);
        lfd = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&sa), len), 0);
        EXPECT_EQ(listen(lfd, 0), 0);  // room for one connection, never accepted
        getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
        filler = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(filler, reinterpret_cast<sockaddr *>(&sa), len), 0);
    }
    ~FullListener() { close_all(); }
    // A SYN sent again after this meets no listener and ends the connect.
    void close_all()
    {
        if (filler >= 0)
            close(filler);
        if (lfd >= 0)
            close(lfd);
        filler = lfd = -1;
    }
};

// Runs f on a thread of its own; true when it returned within the (real-time) bound. The
// thread is joined in any case.
bool returns_within(const std::function<void()> &f, int timeout_ms, const std::function<void()> &unblock)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        f();
        std::lock_guard<std::mutex> g(m);
        done = true;
        cv.notify_all();
    });
    bool in_time;
    {
        std::unique_lock<std::mutex> g(m);
        in_time = cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return done; });
    }
    if (!in_time)
        unblock();
    t.join();
    return in_time;
}

// A resolver the test holds until it lets go.
HeldGate &held_lookup()
{
    static HeldGate *g = new HeldGate;
    return *g;
}
int held_resolve(const char *, uint32_t *addr)
{
    held_lookup().hold();
    *addr = LOOPBACK;
    return 0;
}

MQTT_HANDLE_S *g_close_on_connect = nullptr;
void close_on_connect()
{
    on_conn();
    mqtt_close_conn(g_close_on_connect);
}

// The device's user name and password go in CONNECT whether the connection is plain or TLS; an
// absent password leaves its flag off.
TEST_F(StandInTest, ConnectCarriesTheCredentialsOnAPlainConnection)
{
    struct Case {
        const char *password;
        uint8_t flags;
        std::string rest;  // what follows the client id
    } cases[] = {{"secret", 0xC2, std::string("\0\x08" "dev_user\0\x06secret", 18)},
                 {nullptr, 0x82, std::string("\0\x08" "dev_user", 10)}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.password ? k.password : "no password");
        ASSERT_NE(start(broker_.port(), 0, 0, k.password), nullptr);
        Bytes c, s;
        ASSERT_TRUE(broker_.handshake(&c, &s));
        EXPECT_EQ(c[11], k.flags);
        EXPECT_EQ(c[12], 0x00);  // keep-alive 0 at creation sends 60
        EXPECT_EQ(c[13], 0x3C);
        std::string id(reinterpret_cast<char *>(&c[16]), c[15]);
        EXPECT_EQ(id, DEVICE_ID);
        EXPECT_EQ(std::string(c.begin() + 16 + c[15], c.end()), k.rest);
        std::string sub(reinterpret_cast<char *>(&s[6]), s[5]);
        EXPECT_EQ(sub, topic_);
        quit();
    }
}

TEST_F(StandInTest, ReceivedPacketsAreDispatchedAndCheckedAgainstTheirLengths)
{
    ASSERT_NE(start(broker_.port(), 0), nullptr);
    // A retained message right behind the SUBACK is kept.
    broker_.behind_suback = publish_packet(0x31, topic_, "retained");
    ASSERT_TRUE(broker_.handshake());
    ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));
    EXPECT_EQ(mqtt_is_connected(h_), 1);
    ASSERT_TRUE(data_count_is(1));
    Events::get().reset();

    // Two packets in one write, the second on the topic in other letter case: both, in order.
    std::string upper = topic_;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(toupper(c)); });
    Bytes two = publish_packet(0x30, topic_, "one");
    Bytes second = publish_packet(0x30, upper, "two");
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_TRUE(broker_.send(two));
    ASSERT_TRUE(data_count_is(2));

    // Not delivered: a prefix of the topic, a longer topic, a zero-length topic, an empty
    // payload, a QoS 2 message, a PUBLISH whose topic length runs past its end.
    const std::string no_topic;
    for (const Bytes &b : {publish_packet(0x30, topic_.substr(0, topic_.size() - 1), "x"),
                           publish_packet(0x30, topic_ + "x", "x"), publish_packet(0x30, no_topic, "x"),
                           publish_packet(0x30, topic_, ""), publish_packet(0x34, topic_, "x", 9),
                           Bytes{0x30, 0x04, 0x00, 0x40, 'a', 'b'}})
        ASSERT_TRUE(broker_.send(b));
    // A QoS 1 message is acknowledged, and then delivered.
    ASSERT_TRUE(broker_.send(publish_packet(0x32, topic_, "q1", 0x0102)));
    Bytes ack;
    ASSERT_TRUE(broker_.read_packet(ack));
    EXPECT_EQ(ack, (Bytes{0x40, 0x02, 0x01, 0x02}));
    ASSERT_TRUE(data_count_is(3));
    // Identifier 0 as well: acknowledged with the identifier it came with, and delivered.
    ASSERT_TRUE(broker_.send(publish_packet(0x32, topic_, "q1 id 0", 0)));
    ASSERT_TRUE(broker_.read_packet(ack));
    EXPECT_EQ(ack, (Bytes{0x40, 0x02, 0x00, 0x00}));
    ASSERT_TRUE(data_count_is(4));

    // 600 bytes of payload in two writes: delivered once, whole, with a 0 behind it.
    std::string big(600, 'B');
    Bytes split = publish_packet(0x30, topic_, big);
    ASSERT_TRUE(broker_.send(Bytes(split.begin(), split.begin() + 300)));
    // The client has read the first write before the second is sent, however slow the host.
    ASSERT_TRUE(wait_until_true([&] { return broker_.client_read_all(); }));
    ASSERT_TRUE(broker_.send(Bytes(split.begin() + 300, split.end())));
    ASSERT_TRUE(data_count_is(5));
    {
        std::lock_guard<std::mutex> g(Events::get().lock);
        auto &e = Events::get();
        EXPECT_EQ(e.data[0], "one");
        EXPECT_EQ(e.data[1], "two");
        EXPECT_EQ(e.data[2], "q1");
        EXPECT_EQ(e.data[3], "q1 id 0");
        EXPECT_EQ(e.data[4], big);
        EXPECT_TRUE(std::all_of(e.nul_behind.begin(), e.nul_behind.end(), [](bool b) { return b; }));
    }

    // A packet announcing more than 16384 bytes ends the connection.
    ASSERT_TRUE(broker_.send({0x30, 0x81, 0x80, 0x01, 0x00}));
    EXPECT_TRUE(broker_.sees_close());
    EXPECT_TRUE(Events::get().wait([] { return Events::get().disconnected == 1; }));
    EXPECT_EQ(mqtt_is_connected(h_), 0);
}

TEST_F(StandInTest, TopicOperationsAndDisconnect)
{
    ASSERT_NE(start(broker_.port(), 0), nullptr);
    ASSERT_TRUE(broker_.handshake());
    ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));
    auto topic_of = [](const Bytes &p, size_t at) { return std::string(p.begin() + long(at) + 2, p.begin() + long(at) + 2 + p[at + 1]); };

    Bytes p;
    // An empty topic is never kept: every later connection would subscribe it, and a broker
    // ends a connection that asks for an empty topic.
    EXPECT_EQ(mqtt_book_additional_topic(h_, ""), -1);
    EXPECT_EQ(mqtt_add_topic_without_subcribe(h_, ""), -1);
    EXPECT_EQ(mqtt_book_additional_topic(h_, "extra/t"), 0);
    ASSERT_TRUE(broker_.read_packet(p));
    EXPECT_EQ(p[0], 0x82);
    EXPECT_EQ(topic_of(p, 4), "extra/t");
    EXPECT_EQ(mqtt_book_additional_topic(h_, "other"), -1);
    EXPECT_EQ(mqtt_book_additional_topic(h_, "extra/t"), -1);  // booked already: nothing sent
    EXPECT_EQ(mqtt_add_topic_without_subcribe(h_, "other"), -1);
    // Its SUBACK and a message behind it in one write: the message is kept.
    Bytes suback_and_more = {0x90, 0x03, p[2], p[3], 0x00};
    Bytes extra = publish_packet(0x30, "extra/t", "extra");
    suback_and_more.insert(suback_and_more.end(), extra.begin(), extra.end());
    ASSERT_TRUE(broker_.send(suback_and_more));
    ASSERT_TRUE(broker_.send(publish_packet(0x30, topic_, "main")));
    ASSERT_TRUE(data_count_is(2));

    // The wake-up topic replaces the subscription on the broker only.
    EXPECT_EQ(mqtt_book_wakeup_topic(h_, "wake/t"), 0);
    ASSERT_TRUE(broker_.read_packet(p));
    EXPECT_EQ(p[0], 0xA2);
    EXPECT_EQ(topic_of(p, 4), topic_);
    ASSERT_TRUE(broker_.read_packet(p));
    EXPECT_EQ(p[0], 0x82);
    EXPECT_EQ(topic_of(p, 4), "wake/t");
    ASSERT_TRUE(broker_.send(publish_packet(0x30, "wake/t", "not delivered")));
    ASSERT_TRUE(broker_.send(publish_packet(0x30, topic_, "main again")));
    ASSERT_TRUE(data_count_is(3));
    EXPECT_EQ(Events::get().data[2], "main again");

    mq_disconnect(h_);
    ASSERT_TRUE(broker_.read_packet(p));
    EXPECT_EQ(p, (Bytes{0xE0, 0x00}));
    EXPECT_EQ(mqtt_is_connected(h_), 0);
    EXPECT_EQ(mqtt_book_wakeup_topic(nullptr, "x"), -1);
    EXPECT_EQ(mqtt_get_socket_fd(nullptr), -1);
}

TEST_F(StandInTest, WithheldAcknowledgementsTimeOutAndTheThirdClosesTheConnection)
{
    manual_clock();
    ASSERT_NE(start(broker_.port(), 0), nullptr);
    ASSERT_TRUE(broker_.handshake());
    ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));

    const uint8_t msg[] = {'m'};
    std::vector<uint16_t> ids;
    // Sent 900 ms into a second of the day: a time-out counted in whole seconds would come
    // 900 ms early.
    advance(uint32_t(1900 - uni_time_now_ms() % 1000) % 1000);
    for (intptr_t arg = 1; arg <= MQTT_QOS_SLOTS; arg++) {
        ASSERT_EQ(mqtt_publish_async(h_, "up", 1, msg, 1, 0, on_ack, reinterpret_cast<void *>(arg)), 0);
        Bytes p;
        ASSERT_TRUE(broker_.read_packet(p));
        ids.push_back(mqtt_packet_id_get(p.data(), uint32_t(p.size())));
        EXPECT_NE(ids.back(), 0);
    }
    // The table is full: a ninth with a callback is refused and not sent (its packet
    // identifier was drawn all the same), one without is sent.
    EXPECT_EQ(mqtt_publish_async(h_, "up", 1, msg, 1, 0, on_ack, nullptr), -1);
    EXPECT_EQ(mqtt_publish_async(h_, "up", 1, msg, 1, 0, nullptr, nullptr), 0);
    Bytes p;
    ASSERT_TRUE(broker_.read_packet(p));
    uint16_t untracked = mqtt_packet_id_get(p.data(), uint32_t(p.size()));
    EXPECT_EQ(untracked, ids.back() + 2);
    // Its PUBACK finds no slot; a short PUBACK is ignored; the eighth is acknowledged.
    ASSERT_TRUE(broker_.send({0x40, 0x02, uint8_t(untracked >> 8), uint8_t(untracked)}));
    ASSERT_TRUE(broker_.send({0x40, 0x01, 0x00}));
    ASSERT_TRUE(broker_.send({0x40, 0x02, uint8_t(ids[7] >> 8), uint8_t(ids[7])}));
    ASSERT_TRUE(Events::get().wait([] { return Events::get().acks.size() == 1; }));
    EXPECT_EQ(Events::get().acks[0], 0);
    EXPECT_EQ(Events::get().ack_args[0], 8);

    // Time-out 0 means 15 s: nothing at 14 s, nor before 15 s; the first one before 16 s.
    advance(14000);
    EXPECT_EQ(Events::get().acks.size(), 1u);
    uint32_t late = advance_until([] { return Events::get().acks.size() == 2; }, 2000);
    EXPECT_GE(late, 1000u);
    EXPECT_LE(late, 2000u);
    EXPECT_EQ(Events::get().acks[1], MQTT_ERR_QOS_TIMEOUT);
    EXPECT_EQ(Events::get().ack_args[1], 1);
    // An acknowledgement in between starts the count again: two more time-outs keep the
    // connection, the third closes it.
    ASSERT_TRUE(broker_.send({0x40, 0x02, uint8_t(ids[6] >> 8), uint8_t(ids[6])}));
    ASSERT_TRUE(Events::get().wait([] { return Events::get().acks.size() == 3; }));
    ASSERT_LE(advance_until([] { return Events::get().acks.size() == 5; }, 2000), 2000u);
    EXPECT_EQ(mqtt_is_connected(h_), 1);
    ASSERT_LE(advance_until([] { return Events::get().acks.size() == 6; }, 2000), 2000u);
    EXPECT_TRUE(broker_.sees_close(3000));
    EXPECT_EQ(mqtt_is_connected(h_), 0);
    // Before it connects again the client reports the last two as not acknowledged.
    ASSERT_LE(advance_until([] { return Events::get().acks.size() == 8; }, 10000), 10000u);
    std::lock_guard<std::mutex> g(Events::get().lock);
    EXPECT_EQ(Events::get().ack_args, (std::vector<intptr_t>{8, 1, 7, 2, 3, 4, 5, 6}));
    EXPECT_EQ(std::count(Events::get().acks.begin(), Events::get().acks.end(), MQTT_ERR_QOS_TIMEOUT), 6);
}

// The cloud sets the time of day (every HTTPS reply may): an hour ahead and then 10 s back
// while three publishes wait for their acknowledgements. Their 15 s are counted on the uptime:
// none is reported early, and the connection stays.
TEST_F(StandInTest, AcknowledgementTimeOutsIgnoreTheTimeOfDayBeingSet)
{
    manual_clock();
    ASSERT_EQ(uni_time_setup(), 0);
    ASSERT_NE(start(broker_.port(), 0), nullptr);
    ASSERT_TRUE(broker_.handshake());
    ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));
    const uint8_t msg[] = {'m'};
    advance(uint32_t(1900 - uni_mono_ms() % 1000) % 1000);  // 900 ms into a second, as above
    for (intptr_t arg = 1; arg <= 3; arg++) {
        ASSERT_EQ(mqtt_publish_async(h_, "up", 1, msg, 1, 15, on_ack, reinterpret_cast<void *>(arg)), 0);
        Bytes p;
        ASSERT_TRUE(broker_.read_packet(p));
    }
    ASSERT_EQ(uni_time_sync_secs(uni_time_now_secs() + 3600, 0), 0);
    advance(5000);
    ASSERT_EQ(uni_time_sync_secs(uni_time_now_secs() - 10, 0), 0);
    advance(9000);
    ASSERT_TRUE(timer_pass_seen());
    EXPECT_FALSE(Events::get().wait([] { return !Events::get().acks.empty(); }, 0));
    EXPECT_EQ(mqtt_is_connected(h_), 1);
    uint32_t late = advance_until([] { return Events::get().acks.size() == 1; }, 2000);
    EXPECT_GE(late, 1000u);
    EXPECT_LE(late, 2000u);
    std::lock_guard<std::mutex> g(Events::get().lock);
    ASSERT_FALSE(Events::get().acks.empty());
    EXPECT_EQ(Events::get().acks[0], MQTT_ERR_QOS_TIMEOUT);
}

TEST_F(StandInTest, KeepAlivePingsAndASilentBrokerIsLeftAfter42Seconds)
{
    manual_clock();
    ASSERT_NE(start(broker_.port(), 0, 0), nullptr);
    ASSERT_TRUE(broker_.handshake());
    ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));
    Bytes p;
    advance(59000);
    EXPECT_FALSE(broker_.read_packet(p, 100));
    advance(1500);
    ASSERT_TRUE(broker_.read_packet(p));
    EXPECT_EQ(p, (Bytes{0xC0, 0x00}));
    ASSERT_TRUE(broker_.send({0xD0, 0x00}));
    ASSERT_GE(LogCapture::wait_for("ping respond"), 0);
    advance(59000);
    EXPECT_FALSE(broker_.read_packet(p, 100));
    advance(1500);
    ASSERT_TRUE(broker_.read_packet(p));
    EXPECT_EQ(p, (Bytes{0xC0, 0x00}));
    // No answer: 42 s later the client gives the connection up.
    advance(40000);
    EXPECT_FALSE(broker_.sees_close(100));
    advance(2500);
    EXPECT_TRUE(broker_.sees_close(3000));
    EXPECT_GE(LogCapture::find("respond timeout"), 0);
}

TEST_F(StandInTest, ABrokerThatNeverAnswersConnectIsLeftAfter42Seconds)
{
    manual_clock();
    ASSERT_NE(start(broker_.port(), 0), nullptr);
    ASSERT_TRUE(broker_.accept_one());
    Bytes c;
    ASSERT_TRUE(broker_.read_packet(c));
    advance(41000);
    EXPECT_FALSE(broker_.sees_close(100));
    advance(1500);
    EXPECT_TRUE(broker_.sees_close(3000));
    EXPECT_EQ(Events::get().connected, 0);
    // The receive that the close ended is a failure of the wait for CONNACK.
    EXPECT_GE(LogCapture::wait_for("__mq_logic_conn_proc err:-1", 10000), 0);
    // The timer closed the connection: the next attempt looks the host name up again.
    EXPECT_EQ(LogCapture::count("select mqtt host:"), 1);
    ASSERT_TRUE(reconnects());
    EXPECT_EQ(LogCapture::count("select mqtt host:"), 2);
}

// A broker that takes the SUBSCRIBE and never answers it is left like one that never answers
// CONNECT, 42 s later; the client connects again.
TEST_F(StandInTest, ABrokerThatNeverAnswersSubscribeIsLeftAfter42Seconds)
{
    manual_clock();
    ASSERT_NE(start(broker_.port(), 0), nullptr);
    Bytes c, s;
    ASSERT_TRUE(broker_.until_subscribe());
    advance(41000);
    EXPECT_FALSE(broker_.sees_close(100));
    advance(1500);
    EXPECT_TRUE(broker_.sees_close(3000));
    EXPECT_GE(LogCapture::find("respond timeout"), 0);
    EXPECT_GE(LogCapture::wait_for("__mq_logic_conn_proc err:-1", 10000), 0);
    EXPECT_EQ(Events::get().connected, 0);
    EXPECT_EQ(mqtt_is_connected(h_), 0);
    // The next attempt, answered, connects.
    ASSERT_TRUE(reconnects());
    ASSERT_TRUE(broker_.read_packet(c));
    ASSERT_TRUE(broker_.send({0x20, 0x02, 0x00, 0x00}));
    ASSERT_TRUE(broker_.read_packet(s));
    ASSERT_TRUE(broker_.send({0x90, 0x03, s[2], s[3], 0x00}));
    EXPECT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));
}

// The client's permit, as the test sets it, and a timer of the test's own.
std::atomic<int> g_permit{1};
int permit_as_set() { return g_permit; }
bool g_sentinel = false;
void sentinel_fired(uint16_t, void *) { Events::get().update([] { g_sentinel = true; }); }

// An attempt that fails while the response timer waits for its SUBACK leaves no time-out
// behind: fired later, it would close whatever connection the client is making then.
TEST_F(StandInTest, AFailedAttemptLeavesNoResponseTimeOutBehind)
{
    manual_clock();
    g_permit = 1;
    g_sentinel = false;
    ASSERT_NE(make(BROKER_HOST, on_data, on_conn, permit_as_set), nullptr);
    ASSERT_EQ(mqtt_client_start(h_, "mq_test"), 0);
    ASSERT_TRUE(broker_.until_subscribe());  // the response timer waits 42 s for the SUBACK
    // A timer of the test's own, due 1 s after the response timer and run after it in the
    // same pass: when it has fired, the response timer would have fired too.
    uint16_t sentinel = 0;
    ASSERT_EQ(sys_add_timer(sentinel_fired, nullptr, &sentinel), 0);
    struct Delete {
        uint16_t id;
        ~Delete() { sys_delete_timer(id); }
    } del{sentinel};
    ASSERT_EQ(sys_start_timer(sentinel, MQTT_RESP_TIMEOUT_MS + 1000, 0), 0);
    broker_.drop();
    ASSERT_GE(LogCapture::wait_for("mqtt fail_cnt:1 and sleeptime:"), 0);
    g_permit = -1;  // after its back-off the client waits, second by second, before connecting
    board_clock_advance_ms(MQTT_RESP_TIMEOUT_MS + 1000);
    ASSERT_TRUE(Events::get().wait([] { return g_sentinel; }));
    EXPECT_EQ(LogCapture::find("respond timeout"), -1);
}

// A SUBACK that arrives in two reads is taken whole: its rest is not read as a packet of its
// own, whose length (from the packet identifier's high byte) would swallow the message behind.
TEST_F(StandInTest, ASubackInTwoReadsIsTakenWhole)
{
    ASSERT_NE(make(BROKER_HOST, on_data, on_conn, nullptr), nullptr);
    h_->coder.packet_id = 0x8001;
    ASSERT_EQ(mqtt_client_start(h_, "mq_test"), 0);
    Bytes s;
    ASSERT_TRUE(broker_.until_subscribe(nullptr, &s));
    ASSERT_EQ(s[2], 0x80);
    ASSERT_TRUE(broker_.send({0x90}));
    ASSERT_TRUE(wait_until_true([&] { return broker_.client_read_all(); }));
    Bytes rest = {0x03, s[2], s[3], 0x00};
    Bytes msg = publish_packet(0x30, topic_, "behind the SUBACK");
    rest.insert(rest.end(), msg.begin(), msg.end());
    ASSERT_TRUE(broker_.send(rest));
    ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));
    ASSERT_TRUE(data_count_is(1));
    EXPECT_EQ(Events::get().data[0], "behind the SUBACK");
}

// Whether a QoS 1 slot is taken.
bool slot_taken(MQTT_HANDLE_S *h)
{
    UniLockGuard q(h->qos_lock);
    return h->used_mask != 0;
}

// A tracked publish calls back exactly when it answers 0. A send that cannot have the
// connection within its bound (another sender holds it), or that fails, answers the error, its
// slot is freed, and no callback follows, also once its time-out has passed.
TEST_F(StandInTest, APublishAnswersZeroExactlyWhenItsCallbackComes)
{
    manual_clock();
    ASSERT_NE(start(broker_.port(), 0), nullptr);
    ASSERT_TRUE(broker_.handshake());
    ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));
    const uint8_t msg[] = {'m'};
    int ret = 99;
    std::atomic<bool> returned{false};
    LockMutex(h_->send_lock);
    std::thread sender([&] {
        ret = mqtt_publish_async(h_, "up", 1, msg, 1, 6, on_ack, reinterpret_cast<void *>(1));
        returned = true;
    });
    // The slot is taken before the send waits for the lock (the table's lock goes first); the
    // clock moves only from then on, in steps far below the slot's time-out.
    ASSERT_TRUE(wait_until_true([&] { return slot_taken(h_) || returned; }));
    uint64_t moved = 0;
    while (!returned && moved < 6000) {
        board_clock_advance_ms(10);
        moved += 10;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    UnlockMutex(h_->send_lock);
    sender.join();
    EXPECT_LT(moved, 6000u);
    EXPECT_GE(moved, uint64_t(MQTT_SEND_BOUND_MS));
    EXPECT_LT(ret, 0);
    EXPECT_FALSE(slot_taken(h_));
    EXPECT_GE(LogCapture::find("mqtt_pub_msg_with_qos ret:"), 0);

    // The connection can no longer be written: the send fails.
    ASSERT_EQ(shutdown(mqtt_get_socket_fd(h_), SHUT_WR), 0);
    EXPECT_LT(mqtt_publish_async(h_, "up", 1, msg, 1, 6, on_ack, reinterpret_cast<void *>(2)), 0);
    EXPECT_FALSE(slot_taken(h_));
    advance(7000);
    ASSERT_TRUE(timer_pass_seen());
    EXPECT_FALSE(Events::get().wait([] { return !Events::get().acks.empty(); }, 0));
}

TEST_F(StandInTest, AHostThatDoesNotResolveIsPassedOver)
{
    const char *hosts[] = {"nowhere.test", BROKER_HOST};
    MQTT_CONN_INFO_S info = {topic_.c_str(), DEVICE_ID, "dev_user", nullptr};
    ASSERT_EQ(create_mqtt_hand(hosts, 2, broker_.port(), 0, &info, 60, on_data, &h_), 0);
    mqtt_register_cb(h_, on_conn, on_disconn, on_deny, nullptr, nullptr);
    ASSERT_EQ(mqtt_client_start(h_, "mq_test"), 0);
    ASSERT_TRUE(broker_.handshake());
    EXPECT_GE(LogCapture::find("resolve mqtt host Fail:nowhere.test"), 0);
    ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));
}

// Every refused CONNECT counts for the deny callback (whose third call asks the cloud whether
// the device still exists), on a plain connection as on TLS; an accepted one clears the count.
TEST_F(StandInTest, RefusedConnectsAreCountedAndAnAcceptedOneClearsTheCount)
{
    manual_clock(true);  // the back-off sleeps move the clock
    ASSERT_NE(start(broker_.port(), 0), nullptr);
    auto refuse = [&] {
        Bytes c;
        ASSERT_TRUE(broker_.accept_one());
        ASSERT_TRUE(broker_.read_packet(c));
        EXPECT_EQ(c[11], 0xC2);  // user name and password
        ASSERT_TRUE(broker_.send({0x20, 0x02, 0x00, 0x05}));
        EXPECT_TRUE(broker_.sees_close());
    };
    for (int i = 0; i < 3; i++)
        ASSERT_NO_FATAL_FAILURE(refuse());
    ASSERT_TRUE(Events::get().wait([] { return Events::get().denies.size() == 3; }));
    EXPECT_EQ(Events::get().denies, (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(broker_.handshake());
    ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));
    // Dropped by the broker, the client connects again: the next refusal is the first.
    broker_.drop();
    ASSERT_TRUE(Events::get().wait([] { return Events::get().disconnected == 1; }));
    ASSERT_NO_FATAL_FAILURE(refuse());
    ASSERT_TRUE(Events::get().wait([] { return Events::get().denies.size() == 4; }));
    EXPECT_EQ(Events::get().denies.back(), 1);
    // Every new attempt followed a close of the client's own: the address was looked up once.
    EXPECT_EQ(LogCapture::count("select mqtt host:"), 1);
}

}  // namespace

namespace {

// A quit that comes while the host name is being looked up is not lost when the lookup ends:
// the thread ends without connecting.
TEST_F(StandInTest, AQuitDuringTheLookupEndsTheThreadWithoutConnecting)
{
    struct Restore {
        ~Restore()
        {
            held_lookup().release();
            unw_reg_extern_gethostbyname(nullptr);
        }
    } restore;
    unw_reg_extern_gethostbyname(held_resolve);
    ASSERT_NE(start(broker_.port(), 0), nullptr);
    ASSERT_TRUE(held_lookup().wait_entered());
    MQTT_HANDLE_S *h = h_;
    h_ = nullptr;
    mqtt_client_quit(h);  // returns while the lookup still runs
    held_lookup().release();
    EXPECT_GE(LogCapture::wait_for("quit mqtt while loop.", 10000), 0);
    EXPECT_FALSE(broker_.accept_one(0));
    EXPECT_EQ(Events::get().connected, 0);
}

// A broker that takes no connection: the quit ends the connect in progress and returns in
// its usual time, where the connect alone would wait its 10 s of board time; whether the
// client is connected is answered meanwhile. The clock stands until the quit, so the connect
// is still waiting however slow the host.
TEST_F(StandInTest, AQuitEndsAConnectThatHangs)
{
    constexpr uint64_t CONNECT_WAIT_MS = 10000;
    manual_clock();
    FullListener full;
    ASSERT_NE(start(full.port, 0), nullptr);
    ASSERT_GE(LogCapture::wait_for("serverIP"), 0);
    int connected = -1;
    EXPECT_TRUE(returns_within([&] { connected = mqtt_is_connected(h_); }, 60000, [&] { full.close_all(); }));
    EXPECT_EQ(connected, 0);
    EXPECT_LT(quit_on_board_clock(CONNECT_WAIT_MS, [&] { full.close_all(); }), CONNECT_WAIT_MS);
    EXPECT_GE(LogCapture::wait_for("quit mqtt while loop."), 0);
    EXPECT_EQ(Events::get().connected, 0);
}

// A loopback port nobody listens on: a connect is refused at once.
uint16_t closed_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(LOOPBACK);
    socklen_t len = sizeof(sa);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&sa), len), 0);
    getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    close(s);
    return ntohs(sa.sin_port);
}

// The retry counts of the failed connects logged so far.
std::vector<int> connect_retry_counts()
{
    std::vector<int> out;
    const std::string head = "mqtt socket connect fail. retry_cnt:";
    std::lock_guard<std::mutex> g(LogCapture::get().lock);
    for (const std::string &l : LogCapture::get().lines) {
        size_t at = l.find(head);
        if (at != std::string::npos)
            out.push_back(atoi(l.c_str() + at + head.size()));
    }
    return out;
}

// A connect that hangs is given up after 10 s of board time, and its time-out starts the
// retry count again; other failures count up to 3 and then start again.
TEST_F(StandInTest, AConnectThatHangsTimesOutAndTheRetryCountStartsAgain)
{
    manual_clock();
    FullListener full;
    ASSERT_NE(start(full.port, 0), nullptr);
    ASSERT_GE(LogCapture::wait_for("serverIP", 10000), 0);
    // The clock moves only here: the bound cannot run out before 10 s of it went by.
    uint32_t moved = 0;
    for (; connect_retry_counts().empty() && moved < 60000; moved += 100) {
        board_clock_advance_ms(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(moved, 10000u);
    EXPECT_GE(LogCapture::find("mqtt socket connect fail. retry_cnt:0 op_ret:-703 errno:-24"), 0);
    for (moved = 0; connect_retry_counts().size() < 2 && moved < 120000; moved += 100) {
        board_clock_advance_ms(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(connect_retry_counts(), (std::vector<int>{0, 0}));
    board_clock_set_auto_advance(true);  // the quit's and the attempts' sleeps move the clock
    quit();
    ASSERT_GE(LogCapture::wait_for("quit mqtt while loop."), 0);

    LogCapture::clear();
    ASSERT_NE(start(closed_port(), 0), nullptr);
    ASSERT_TRUE(wait_until_true([] { return connect_retry_counts().size() >= 6; }));
    std::vector<int> counts = connect_retry_counts();
    counts.resize(6);
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 2, 3, 0, 1}));
}

// The owner told "connected" hears of a close that came at once, even from inside the
// connected callback.
TEST_F(StandInTest, ACloseRightAfterTheConnectedCallbackIsReported)
{
    ASSERT_NE(g_close_on_connect = make(BROKER_HOST, on_data, close_on_connect, nullptr), nullptr);
    ASSERT_EQ(mqtt_client_start(h_, "mq_test"), 0);
    ASSERT_TRUE(broker_.handshake());
    ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));
    EXPECT_TRUE(broker_.sees_close());
    EXPECT_TRUE(Events::get().wait([] { return Events::get().disconnected == 1; }));
    EXPECT_EQ(mqtt_is_connected(h_), 0);
    quit();
    EXPECT_EQ(Events::get().disconnected, 1);
}

}  // namespace

namespace {

// The back-off sleeps (r mod (f x 1000 + 5000)) + 1000 ms after the f-th failure, r drawn from
// the C library's generator.
TEST_F(StandInTest, BackOffSleepsAreDrawnFromTheLibraryGenerator)
{
    manual_clock(true);  // the sleeps move the clock
    srand(4242);
    int r1 = rand(), r2 = rand();
    srand(4242);
    ASSERT_NE(start(closed_port(), 0), nullptr);
    ASSERT_GE(LogCapture::wait_for("mqtt fail_cnt:2 and sleeptime:"), 0);
    EXPECT_GE(LogCapture::find("mqtt fail_cnt:1 and sleeptime:" + std::to_string(r1 % 6000 + 1000) + " ms"), 0);
    EXPECT_GE(LogCapture::find("mqtt fail_cnt:2 and sleeptime:" + std::to_string(r2 % 7000 + 1000) + " ms"), 0);
}

// A CONNACK that arrives in two reads is judged by its return code, not by what the buffer
// held before it.
TEST_F(StandInTest, AConnackInTwoReadsIsJudgedByItsReturnCode)
{
    manual_clock();
    ASSERT_NE(start(broker_.port(), 0), nullptr);
    Bytes c;
    ASSERT_TRUE(broker_.accept_one());
    ASSERT_TRUE(broker_.read_packet(c));
    ASSERT_TRUE(broker_.send({0x20, 0x02, 0x00}));
    ASSERT_TRUE(wait_until_true([&] { return broker_.client_read_all(); }));
    ASSERT_TRUE(broker_.send({0x05}));
    ASSERT_TRUE(Events::get().wait([] { return !Events::get().denies.empty(); }));
    EXPECT_EQ(Events::get().denies, (std::vector<int>{1}));
    EXPECT_TRUE(broker_.sees_close());
    EXPECT_EQ(Events::get().connected, 0);
    // Once its back-off is over the client connects again.
    ASSERT_TRUE(reconnects());
    ASSERT_TRUE(broker_.read_packet(c));
}

// The permit is asked on the first pass and after a change of state or a back-off: not again
// while the host names keep failing to resolve.
int g_permit_asked = 0;
int permit_go()
{
    Events::get().update([] { g_permit_asked++; });
    return 1;
}

TEST_F(StandInTest, ThePermitIsAskedAgainOnlyAfterAChangeOfStateOrABackOff)
{
    manual_clock(true);  // the sleeps between the lookups move the clock
    g_permit_asked = 0;
    ASSERT_NE(make("nowhere.test", on_data, on_conn, permit_go), nullptr);
    ASSERT_EQ(mqtt_client_start(h_, "mq_test"), 0);
    ASSERT_TRUE(wait_until_true([] { return LogCapture::count("resolve mqtt host Fail:nowhere.test") >= 3; }));
    std::lock_guard<std::mutex> g(Events::get().lock);
    EXPECT_EQ(g_permit_asked, 1);
}

// A quit ends the thread even while the owner's permit keeps saying "wait a second": the
// permit is not asked once the quit came.
int permit_short_sleep()
{
    Events::get().update([] { g_permit_asked++; });
    return -1;
}

TEST_F(StandInTest, AQuitEndsTheThreadWhileThePermitSaysWait)
{
    manual_clock(true);  // the one-second sleeps move the clock
    g_permit_asked = 0;
    ASSERT_NE(make(BROKER_HOST, on_data, on_conn, permit_short_sleep), nullptr);
    ASSERT_EQ(mqtt_client_start(h_, "mq_permit"), 0);
    ASSERT_TRUE(Events::get().wait([] { return g_permit_asked >= 2; }));
    EXPECT_TRUE(thread_named("mq_permit"));
    MQTT_HANDLE_S *h = h_;
    h_ = nullptr;
    mqtt_client_quit(h);
    EXPECT_TRUE(wait_until_true([] { return !thread_named("mq_permit"); }, 10000));
    EXPECT_FALSE(broker_.accept_one(0));
}

}  // namespace

namespace {

// A close from another thread (here from the data callback) only shuts the connection down:
// its descriptor stays the client's until the client's own thread closes it, so a descriptor
// made meanwhile never takes its number and is never read as the connection.
MQTT_HANDLE_S *g_closer = nullptr;
int g_taken = -1, g_other = -1;
Bytes g_rest;  // what the descriptor made meanwhile offers to a reader
void close_then_make_a_descriptor(uint8_t *data, uint32_t len)
{
    on_data(data, len);
    if (std::string(reinterpret_cast<char *>(data), len) != "close")
        return;
    int conn = mqtt_get_socket_fd(g_closer);
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    mqtt_close_conn(g_closer);
    g_taken = fcntl(sp[0], F_DUPFD, conn);  // the connection's own number, had the close freed it
    close(sp[0]);
    g_other = sp[1];
    ASSERT_EQ(send(g_other, g_rest.data(), g_rest.size(), MSG_NOSIGNAL), ssize_t(g_rest.size()));
}

TEST_F(StandInTest, ACloseFromAnotherThreadLeavesTheDescriptorToTheClient)
{
    manual_clock();
    ASSERT_NE(g_closer = make(BROKER_HOST, close_then_make_a_descriptor, on_conn, nullptr), nullptr);
    ASSERT_EQ(mqtt_client_start(h_, "mq_test"), 0);
    ASSERT_TRUE(broker_.handshake());
    ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));
    // One write: the message that closes, then the first 100 bytes of a 600-byte message whose
    // rest only the descriptor made in the callback offers, with other bytes.
    Bytes big = publish_packet(0x30, topic_, std::string(600, 'B'));
    g_rest.assign(big.size() - 100, 'F');
    Bytes w = publish_packet(0x30, topic_, "close");
    w.insert(w.end(), big.begin(), big.begin() + 100);
    ASSERT_TRUE(broker_.send(w));
    EXPECT_TRUE(broker_.sees_close());
    ASSERT_TRUE(Events::get().wait([] { return Events::get().disconnected == 1; }));
    // The client connects again, after its back-off.
    ASSERT_TRUE(reconnects());
    int unread = -1;
    EXPECT_EQ(ioctl(g_taken, FIONREAD, &unread), 0);
    EXPECT_EQ(unread, int(g_rest.size()));
    {
        std::lock_guard<std::mutex> g(Events::get().lock);
        EXPECT_EQ(Events::get().data, (std::vector<std::string>{"close"}));
    }
    close(g_taken);
    close(g_other);
}

}  // namespace

namespace {

// A broker that stops reading: its receive buffer and the client's send buffer are shrunk, so
// that the client's writes fill them after a few kilobytes and then find no room.
class HeldBrokerTest : public StandInTest {
protected:
    static constexpr int BUF_BYTES = 4096;

    void SetUp() override
    {
        StandInTest::SetUp();
        board_net_tcp_sndbuf_set(BUF_BYTES);
        broker_.shrink_receive(BUF_BYTES);
    }
    void TearDown() override
    {
        logger_.stop([this] { broker_.drop(); });
        board_net_tcp_sndbuf_set(0);
        StandInTest::TearDown();
    }
    // A connected client whose broker reads nothing from now on, and the log writing to it.
    void connect_and_hold()
    {
        manual_clock();
        ASSERT_NE(start(broker_.port(), 0), nullptr);
        ASSERT_TRUE(broker_.handshake());
        ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 1; }));
        logger_.start(h_);
        ASSERT_TRUE(logger_.held());
    }
    LogWriter logger_;
};

// The screens report from the GUI thread while the log's write waits for a broker that stopped
// reading: the report comes back within the bound of one write (the held write gives up at it
// and ends the connection), and the client connects again once the broker reads. What reached
// the broker is whole packets up to the cut, and nothing after it.
TEST_F(HeldBrokerTest, AReportReturnsWithinTheBoundAndTheClientConnectsAgain)
{
    connect_and_hold();
    HeldReport report;
    EXPECT_TRUE(report.run(h_, logger_, [this] { broker_.drop(); })) << "the report waits for the held write";
    EXPECT_LT(report.took_ms, HeldReport::LIMIT_MS);
    // The kernel may still find room for some writes: the log goes on until one gives up.
    EXPECT_TRUE(logger_.until_given_up());

    Bytes got;
    ASSERT_TRUE(broker_.read_to_end(got));
    LogWriter::expect_whole_packets_then_end(got);
    ASSERT_TRUE(Events::get().wait([] { return Events::get().disconnected == 1; }));
    ASSERT_TRUE(reconnects());
    Bytes c, sub;
    ASSERT_TRUE(broker_.read_packet(c));
    ASSERT_TRUE(broker_.send({0x20, 0x02, 0x00, 0x00}));
    ASSERT_TRUE(broker_.read_packet(sub));
    ASSERT_TRUE(broker_.send({0x90, 0x03, sub[2], sub[3], 0x00}));
    ASSERT_TRUE(Events::get().wait([] { return Events::get().connected == 2; }));
    const uint8_t dp[] = "{\"148\":false}";
    EXPECT_EQ(mqtt_publish_async(h_, "up", 1, dp, sizeof dp - 1, 0, nullptr, nullptr), 0);
    Bytes pub;
    ASSERT_TRUE(broker_.read_packet(pub));
    EXPECT_EQ(pub[0], 0x32);
}

// A close from another thread (a time-out, the owner) does not wait for the write the broker
// holds: it returns while the clock stands, and the shut-down socket ends the write at the
// write's next look, long before its bound.
TEST_F(HeldBrokerTest, ACloseDoesNotWaitForAHeldWriteAndEndsIt)
{
    connect_and_hold();
    EXPECT_TRUE(returns_within([&] { mqtt_close_conn(h_); }, LogWriter::GUARD_REAL_MS,
                               [this] { logger_.stop([this] { broker_.drop(); }); }));
    // The clock moves while the write sleeps on it, up to the write's bound.
    const uint64_t t0 = board_mono_ms();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LogWriter::GUARD_REAL_MS);
    while (!logger_.done() && std::chrono::steady_clock::now() < until) {
        if (board_mono_ms() - t0 < MQTT_SEND_BOUND_MS && logger_.asleep())
            board_clock_advance_ms(1);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(logger_.done());
    EXPECT_LT(board_mono_ms() - t0, uint64_t(MQTT_SEND_BOUND_MS));
    Bytes got;
    ASSERT_TRUE(broker_.read_to_end(got));
    LogWriter::expect_whole_packets_then_end(got);
    ASSERT_TRUE(Events::get().wait([] { return Events::get().disconnected == 1; }));
    ASSERT_TRUE(reconnects());
}

}  // namespace
