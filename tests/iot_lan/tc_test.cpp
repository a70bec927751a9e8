// The thing-config broadcast: its field encoding, the password cipher, and the whole schedule of
// datagrams as they leave the device's interface (read from a packet socket on the veth, so no
// multicast group needs joining).
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <mbedtls/aes.h>
#include <net/if.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cmmod.h"
#include "lan_fixture.h"
#include "lan_settings.h"
#include "smart_frame.h"
#include "thing_config.h"
#include "thread_names.h"

namespace {

// Fixture for the tests of thing_config: needs the network namespaces to be ready and captures the
// log from the start, because some tests check which lines appear or must not appear.
class TcTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        ASSERT_TRUE(lan_bed::ready()) << "network namespaces";
        LogCapture::start();
        ASSERT_EQ(smart_frame_init(), 0);
    }
    void TearDown() override
    {
        // Runs before the base fixture is torn down, so a broadcast left going by a failed
        // assertion does not outlive its test.
        thing_config_stop();
        BoardTest::TearDown();
    }
};

uint32_t crc_of(const std::string &s)
{
    return uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(s.data()), uInt(s.size())));
}

// One datagram's worth of data, carried as the last three octets of the multicast address
// 226.a.b.c.
struct triple {
    uint8_t a, b, c;
    bool operator==(const triple &o) const { return a == o.a && b == o.b && c == o.c; }
};

// A field as the receiving units read it, from the description of the format.
std::vector<triple> expected_field(int type, const std::string &data, uint32_t crc)
{
    size_t len = data.size();
    // Two data bytes go in each triple, rounded up, after three header triples: 5 bytes give 2 + 1
    // + 3 = 6. The index shares the first byte with type * 32, so it must stay below 32, and 58
    // bytes reach exactly 29 + 3 = 32.
    size_t n = len / 2 + len % 2 + 3;
    std::vector<triple> f;
    for (size_t i = 0; i < n; i++) {
        uint8_t a = uint8_t(type * 32 + i);
        if (i == 0)
            f.push_back({a, uint8_t(len), uint8_t(len)});
        else if (i == 1)
            f.push_back({a, uint8_t(crc >> 8), uint8_t(crc)});
        else if (i == 2)
            f.push_back({a, uint8_t(crc >> 24), uint8_t(crc >> 16)});
        else {
            // The data bytes are swapped within each pair. For "Home5", i = 3 gives {a, 'o', 'H'},
            // and i = 5 gives k = 4, so '5' comes last and the absent partner is 0.
            size_t k = 2 * (i - 3);
            f.push_back({a, uint8_t(k + 1 < len ? data[k + 1] : 0), uint8_t(data[k])});
        }
    }
    return f;
}

std::vector<triple> field_of(const tc_field_t &f)
{
    std::vector<triple> v;
    for (int i = 0; i < f.count; i++)
        v.push_back({f.triple[i][0], f.triple[i][1], f.triple[i][2]});
    return v;
}

// The password field's data: the settings' key and IV, AES-128-CBC over the zero-padded text.
std::string cipher_of(const std::string &pw)
{
    lan_settings_t s;
    lan_settings_get(&s);
    // At least one zero byte is added, even to a full block: 6 characters pad to 16, 16 to 32, 47
    // to 48 and 48 to 64.
    size_t padded = pw.size() / 16 * 16 + 16;
    std::string plain = pw + std::string(padded - pw.size(), '\0');
    std::string out(padded, '\0');
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    mbedtls_aes_setkey_enc(&ctx, s.tc_key, 128);
    // mbedtls writes the next chaining value back into the IV buffer it is given, so a second
    // encryption needs the settings fetched afresh, as each call here does.
    mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_ENCRYPT, padded, s.tc_iv, reinterpret_cast<const uint8_t *>(plain.data()),
                          reinterpret_cast<uint8_t *>(out.data()));
    mbedtls_aes_free(&ctx);
    return out;
}

}  // namespace

TEST_F(TcTest, FieldsEncodeAsTheReceiversReadThem)
{
    struct Case {
        const char *what;
        int type;
        std::string data;
        size_t triples;
    } cases[] = {
        {"SSID of 5: the last triple's second byte is 0", TC_TYPE_SSID, "Home5", 6},
        {"token of 10", TC_TYPE_TOKEN, "AYtok12345", 8},
        {"58 characters: the most that fits", TC_TYPE_SSID, std::string(58, 's'), 32},
        {"empty", TC_TYPE_PASSWD, "", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tc_field_t f;
        // The CRC-32 of no bytes is also 0, so the empty case follows the same rule as the others.
        uint32_t crc = c.data.empty() ? 0 : crc_of(c.data);
        ASSERT_EQ(thing_config_multicast_encode_data(uint8_t(c.type), reinterpret_cast<const uint8_t *>(c.data.data()),
                                                     uint32_t(c.data.size()), crc, &f),
                  0);
        EXPECT_EQ(f.count, c.triples);
        EXPECT_EQ(field_of(f), expected_field(c.type, c.data, crc));
    }
    tc_field_t f;
    // One character over the limit: 59 bytes would need 30 + 3 = 33 triples, and index 32 would
    // run into the next type's range of first bytes.
    std::string long_ssid(59, 's');
    EXPECT_EQ(thing_config_multicast_encode_data(TC_TYPE_SSID, reinterpret_cast<const uint8_t *>(long_ssid.data()), 59,
                                                 0, &f),
              OPRT_INVALID_PARM);
}

TEST_F(TcTest, StartRefusesWhatDoesNotFit)
{
    struct Case {
        const char *what;
        const char *ssid;
        std::string passwd;
        const char *token;
        int ret;
    } cases[] = {
        {"no SSID", nullptr, "pw", "tok", OPRT_INVALID_PARM},
        {"no token", "Home", "pw", nullptr, OPRT_INVALID_PARM},
        {"SSID of 59", nullptr, "pw", "tok", OPRT_INVALID_PARM},  // the 59 characters below
        {"password padded to 64", "Home", std::string(48, 'p'), "tok", OPRT_INVALID_PARM},
        {"password padded to 48", "Home", std::string(47, 'p'), "tok", 0},
    };
    std::string ssid59(59, 's');
    // The pointer is filled in here because the string is declared after the table; it lives until
    // the test ends, so it stays valid throughout the loop.
    cases[2].ssid = ssid59.c_str();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thing_config_start(c.ssid, c.passwd.c_str(), c.token, 30), c.ret);
        EXPECT_EQ(thing_config_running(), c.ret == 0 ? 1 : 0);
        // Also called after a refused start, when nothing is running, and it keeps an accepted
        // case from affecting the next one.
        thing_config_stop();
    }
}

TEST_F(TcTest, MqttStartAndStop)
{
    auto handle = [](const char *json) {
        cJSON *js = cJSON_Parse(json);
        int ret = thing_config_mqc_handle(js);
        // The parsed message is freed as soon as the handler returns, so the checks that follow
        // read the broadcast's state after its source has gone.
        cJSON_Delete(js);
        return ret;
    };
    EXPECT_EQ(handle(R"({"data":{"stat":"start","token":"AYsecret99","timeout":10}})"), 0);
    EXPECT_EQ(thing_config_running(), 1);
    // A second start while running changes nothing.
    EXPECT_EQ(thing_config_start("Other", "pw", "tok", 60), 0);
    {
        lan_settings_t s;
        lan_settings_get(&s);
        std::string placeholder = s.tc_placeholder;
        ASSERT_NE(thing_config, nullptr);
        // The message asked for 10 and the ignored second start for 60, yet the state holds 30.
        EXPECT_EQ(thing_config->timeout_s, 30);
        // The message names no SSID, so the field carries the settings' placeholder; had the
        // second start taken effect, it would encode "Other".
        EXPECT_EQ(field_of(thing_config->ssid), expected_field(TC_TYPE_SSID, placeholder, crc_of(placeholder)));
    }
    EXPECT_EQ(handle(R"({"data":{"stat":"stop"}})"), 0);
    EXPECT_EQ(thing_config_running(), 0);
    EXPECT_GE(LogCapture::find("mq thingconfig start"), 0);
    EXPECT_GE(LogCapture::find("thing_config_stop"), 0);
    EXPECT_EQ(LogCapture::find("AYsecret99"), -1) << "the token is not logged";
}

TEST_F(TcTest, BroadcastRunsItsScheduleAndStopsAfterTheTimeOut)
{
    // Only a tap on every protocol sees what the interface sends.
    int ps = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
    ASSERT_GE(ps, 0);
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ALL);
    ll.sll_ifindex = int(if_nametoindex(lan_bed::device_if().c_str()));
    ASSERT_EQ(bind(ps, reinterpret_cast<sockaddr *>(&ll), sizeof(ll)), 0);

    const std::string ssid = "Home5", pw = "secret", token = "AYtok12345";
    manual_clock();
    ASSERT_EQ(thing_config_start(ssid.c_str(), pw.c_str(), token.c_str(), 10), 0);
    struct seen_t {
        triple t;
        uint64_t at;
        char byte;
    };
    std::vector<seen_t> seen;
    auto take = [&](int wait_ms) {
        // Waits up to wait_ms until a matching datagram is recorded, then only drains what is
        // already queued. Packets that are filtered out do not end the wait.
        pollfd p = {ps, POLLIN, 0};
        size_t before = seen.size();
        while (poll(&p, 1, seen.size() == before ? wait_ms : 0) > 0) {
            uint8_t buf[128];
            sockaddr_ll from{};
            socklen_t flen = sizeof(from);
            ssize_t n = recvfrom(ps, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &flen);
            if (n < 20 || from.sll_protocol != htons(ETH_P_IP) || from.sll_pkttype != PACKET_OUTGOING)
                continue;
            // SOCK_DGRAM strips the link header, so buf starts at the IPv4 header. Its length is
            // in 32-bit words: a first byte of 0x45 gives 5 * 4 = 20, which puts the UDP
            // destination port at 22 and the payload at 28.
            size_t ihl = size_t(buf[0] & 0x0F) * 4;
            if (buf[9] != IPPROTO_UDP || size_t(n) < ihl + 9 || ((buf[ihl + 2] << 8) | buf[ihl + 3]) != TC_UDP_PORT)
                continue;
            seen.push_back({{buf[17], buf[18], buf[19]}, board_mono_ms(), char(buf[ihl + 8])});
            // A wrong first octet is recorded as byte 0, so the later check for '2' fails for it
            // too.
            if (buf[16] != 226)
                seen.back().byte = 0;
        }
    };
    // Step the clock 10 ms at a time and take what each step sends.
    for (int step = 0; step < 8000 && thing_config_running(); step++) {
        // The 3001 sends take about one step each and the six pauses about 100 each, near 3600 in
        // all, so the bound of 8000 only ends a run that fails to stop.
        board_clock_advance_ms(TC_TICK_MS);
        take(5);
    }
    EXPECT_EQ(thing_config_running(), 0);
    // Another 200 steps make 2 s, longer than a pause, so a datagram sent after the stop would
    // show up and spoil the count.
    for (int step = 0; step < 200; step++) {
        board_clock_advance_ms(TC_TICK_MS);
        take(0);
    }
    close(ps);
    if (seen.size() != 3001u)
        LogCapture::print_tail(20);
    ASSERT_EQ(seen.size(), 3001u) << "one datagram a tick, until the 3001st";
    for (const seen_t &s : seen)
        ASSERT_EQ(s.byte, '2') << "one byte: the address text's first character";

    // 60 preamble datagrams, then five cycles of SSID, password and token, then again.
    lan_settings_t st;
    lan_settings_get(&st);
    std::vector<triple> want;
    for (int i = 0; i < TC_PREAMBLE_SENDS; i++)
        want.push_back({st.tc_preamble[i % 3][0], st.tc_preamble[i % 3][1], st.tc_preamble[i % 3][2]});
    std::vector<triple> cycle = expected_field(TC_TYPE_SSID, ssid, crc_of(ssid));
    // The field's data is the cipher text, but its CRC is taken over the plain password.
    std::vector<triple> pwf = expected_field(TC_TYPE_PASSWD, cipher_of(pw), crc_of(pw));
    std::vector<triple> tok = expected_field(TC_TYPE_TOKEN, token, crc_of(token));
    cycle.insert(cycle.end(), pwf.begin(), pwf.end());
    cycle.insert(cycle.end(), tok.begin(), tok.end());
    EXPECT_EQ(pwf.size(), 11u) << "a 6-character password is padded to 16 bytes";
    for (int c = 0; c < TC_DATA_CYCLES; c++)
        want.insert(want.end(), cycle.begin(), cycle.end());
    // A cycle is 6 + 11 + 8 = 25 triples, so the period is 60 + 5 * 25 = 185. The 3001 datagrams
    // hold 16 whole periods (2960) and the first 41 preamble datagrams of the next.
    size_t period = want.size();
    for (size_t i = 0; i < seen.size(); i++)
        ASSERT_EQ(seen[i].t, want[i % period]) << "datagram " << i;

    // A pause of 1 s after every 500th tick, and nowhere else.
    std::vector<size_t> pauses;
    for (size_t i = 1; i < seen.size(); i++)
        if (seen[i].at - seen[i - 1].at >= 1000)
            pauses.push_back(i);
    // Each index is the first datagram after a gap: the first 500 have indexes 0 to 499, so the
    // first pause shows at 500. The last one comes just before the final datagram.
    EXPECT_EQ(pauses, (std::vector<size_t>{500, 1000, 1500, 2000, 2500, 3000}));
    EXPECT_GE(LogCapture::find("send finish..."), 0);
}

// Start, stop and the ticks share one lock: a stop that comes while a tick is sending waits for
// that tick, so the state is never freed under it.
TEST_F(TcTest, AStopWaitsForATickUnderWay)
{
    // Static because the hook is a lambda without captures and can reach only objects that outlive
    // the call.
    static std::mutex m;
    static std::condition_variable cv;
    static int phase;  // 0 before the tick, 1 the tick in the socket hook, 2 let go
    // Reset by hand, since a static keeps its value if the test is repeated in the same process.
    phase = 0;
    thing_config_set_socket_cb([](int) {
        std::unique_lock<std::mutex> g(m);
        if (phase == 0) {
            phase = 1;
            cv.notify_all();
            // Waiting releases m, which lets the test see phase 1 and later set phase 2. Only the
            // first call blocks; the time limit keeps a failed test from hanging here.
            cv.wait_for(g, std::chrono::seconds(60), [] { return phase == 2; });
        }
        return 0;
    });
    manual_clock();
    ASSERT_EQ(thing_config_start("Home", "pw", "tok", 30), 0);
    board_clock_advance_ms(TC_TICK_MS);
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [] { return phase == 1; }));
    }
    std::atomic<bool> stopped{false};
    std::atomic<pid_t> stopper_id{0};
    std::thread stopper([&] {
        stopper_id = pid_t(syscall(SYS_gettid));
        thing_config_stop();
        stopped = true;
    });
    // The stop comes back, or waits in the kernel while the tick is held.
    EXPECT_TRUE(wait_until_true([&] {
        pid_t id = stopper_id.load();
        // An early return also ends the wait, so a stop that did not block is reported at once by
        // the next check. An id of 0 means the thread has not yet stored its own.
        return stopped.load() || (id != 0 && thread_state(id) == 'S');
    }));
    // EXPECT, not ASSERT, until the join: leaving the test here would destroy a joinable
    // std::thread, which terminates the process.
    EXPECT_FALSE(stopped.load()) << "the stop waits for the tick";
    {
        std::lock_guard<std::mutex> g(m);
        phase = 2;
        cv.notify_all();
    }
    stopper.join();
    EXPECT_EQ(thing_config_running(), 0);
    // Removes the hook so that it is not called in later tests.
    thing_config_set_socket_cb(nullptr);
}
