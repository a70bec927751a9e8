// The local-network protocol against the phone-app stand-in: discovery, commands, queries, the
// client limit and idle close, and the receive path's handling of split, glued and malformed
// frames.
#include <cjson/cJSON.h>
#include <mbedtls/aes.h>
#include <mbedtls/md5.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "board/board_wifi.h"
#include "gw_cntl.h"
#include "lan_fixture.h"
#include "lan_pro.h"
#include "lan_settings.h"
#include "smart_frame.h"

namespace {

// The JSON at the end of a FRAME or DISCOVERY line.
std::string text_of(const std::string &line)
{
    size_t n = 0, pos = 0;
    size_t fields = line.rfind("FRAME", 0) == 0 ? 5 : 1;
    while (n < fields && (pos = line.find(' ', pos)) != std::string::npos) {
        pos++;
        n++;
    }
    return n == fields ? line.substr(pos) : "";
}

// The local addresses (as /proc/net/tcp prints them) of this namespace's TCP listeners on port.
std::vector<std::string> tcp_listeners(uint16_t port)
{
    std::vector<std::string> out;
    std::ifstream in("/proc/self/net/tcp");
    std::string line;
    char want[8];
    snprintf(want, sizeof want, ":%04X", port);
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
            out.push_back(local.substr(0, local.size() - 5));
    }
    return out;
}

// The kernel id of this process's thread of the given name; 0 when there is none.
pid_t thread_named(const std::string &name)
{
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name)
            return pid_t(std::stol(task.path().filename().string()));
    }
    return 0;
}

}  // namespace

TEST_F(LanTest, DiscoveryEveryFiveSecondsTellsActivationAndId)
{
    LanApp app;
    ASSERT_TRUE(app.run("LISTEN"));
    manual_clock();
    // The period's phase is unknown until one announcement: from then on it runs from there.
    board_clock_advance_ms(LAN_DISCOVERY_MS);
    ASSERT_FALSE(app.expect("DISCOVERY").empty());
    gw_cntl_t *gw = get_gw_cntl();
    struct Case {
        const char *what;
        uint8_t stat;
        const char *id;
        int active;
        const char *gw_id;
    } cases[] = {
        {"activated", GW_ACTIVATED, SELF, 2, SELF},
        {"not activated, with an id", GW_REGISTERED, SELF, 0, SELF},
        {"no id yet: the uuid", GW_UNREGISTERED, "", 0, UUID},
    };
    // The announcement reads the record in the timer thread: it is changed only once that
    // thread, done with the last one, sleeps on the clock again.
    const pid_t timer = thread_named("sys_timer");
    ASSERT_NE(timer, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(wait_until_true([timer] { return board_clock_thread_asleep(timer); }));
        gw->gw_wsm.stat = c.stat;
        strcpy(gw->gw_if.id, c.id);
        app.forget("DISCOVERY");
        // Nothing before the period is up; one announcement when it is.
        board_clock_advance_ms(LAN_DISCOVERY_MS - 100);
        EXPECT_FALSE(app.seen("DISCOVERY", 300));
        board_clock_advance_ms(100);
        std::string line = app.expect("DISCOVERY");
        ASSERT_FALSE(line.empty());
        cJSON *js = cJSON_Parse(text_of(line).c_str());
        ASSERT_NE(js, nullptr) << line;
        EXPECT_STREQ(cJSON_GetObjectItem(js, "ip")->valuestring, lan_bed::DEVICE_IP);
        EXPECT_STREQ(cJSON_GetObjectItem(js, "gwId")->valuestring, c.gw_id);
        EXPECT_EQ(cJSON_GetObjectItem(js, "active")->valueint, c.active);
        EXPECT_STREQ(cJSON_GetObjectItem(js, "productKey")->valuestring, PRODUCT_KEY);
        EXPECT_STREQ(cJSON_GetObjectItem(js, "version")->valuestring, "3.3");
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(js, "encrypt")));
        EXPECT_EQ(cJSON_GetObjectItem(js, "wf_cfg"), nullptr);
        cJSON_Delete(js);
        EXPECT_FALSE(app.seen("DISCOVERY", 200)) << "one announcement a period";
    }
}

// With every slot taken the device stops announcing itself, and announces itself again once a
// slot is free. (The record stays as set up: the serving thread reads it for every frame.)
TEST_F(LanTest, WithEverySlotTakenTheDeviceStopsAnnouncing)
{
    LanApp app;
    ASSERT_TRUE(app.run("LISTEN"));
    ASSERT_TRUE(app.run("KEY " + std::string(LOCAL_KEY)));
    manual_clock();
    join(app, "A");
    join(app, "B");
    join(app, "C");
    app.forget("DISCOVERY");
    board_clock_advance_ms(LAN_DISCOVERY_MS);
    EXPECT_FALSE(app.seen("DISCOVERY", 500));
    EXPECT_GE(LogCapture::wait_for("socket Num Too Many,Cannot Send Udp Broadcast"), 0);
    ASSERT_TRUE(app.run("CLOSE C"));
    ASSERT_TRUE(clients_settle(2));
    board_clock_advance_ms(LAN_DISCOVERY_MS);
    EXPECT_FALSE(app.expect("DISCOVERY").empty());
}

TEST_F(LanTest, ControlFrameSetsDataPointAndQueryReadsIt)
{
    LanApp app;
    ASSERT_TRUE(app.run("KEY " + std::string(LOCAL_KEY)));
    join(app, "A");
    // The server listens on the unit's own address (192.168.1.123 as the kernel prints it),
    // not on every interface.
    EXPECT_EQ(tcp_listeners(LAN_TCP_PORT), std::vector<std::string>{"7B01A8C0"});
    ASSERT_TRUE(app.run(R"(SEND A 7 21 {"dps":{"1":true,"2":42}})"));
    // The empty answer, then the report the application made of the new values. The command
    // reaches the application on another thread after the answer went out: it is looked at
    // once the report it made has come.
    EXPECT_EQ(app.expect("FRAME A 21 7"), "FRAME A 21 7 0 ");
    std::string report = app.expect("FRAME A 0 8 0");
    EXPECT_EQ(lan_bed::last_command(), R"("1":true,"2":42)");
    cJSON *js = cJSON_Parse(text_of(report).c_str());
    ASSERT_NE(js, nullptr) << report;
    cJSON *dps = cJSON_GetObjectItem(js, "dps");
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(dps, "1")));
    EXPECT_EQ(cJSON_GetObjectItem(dps, "2")->valueint, 42);
    cJSON_Delete(js);

    ASSERT_TRUE(app.run("SEND A 10 22 {}"));
    std::string q = app.expect("FRAME A 22 10 0");
    js = cJSON_Parse(text_of(q).c_str());
    ASSERT_NE(js, nullptr) << q;
    EXPECT_EQ(cJSON_GetObjectItem(js, "cid"), nullptr) << "the device itself: no id wrapper";
    dps = cJSON_GetObjectItem(js, "dps");
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(dps, "1")));
    EXPECT_EQ(cJSON_GetObjectItem(dps, "2")->valueint, 42);
    cJSON_Delete(js);
}

// An app numbers its frames anew with each run: a restarted app is not a replay and keeps
// control of the unit it was using.
TEST_F(LanTest, RestartedAppKeepsControl)
{
    for (const char *value : {"true", "false"}) {
        SCOPED_TRACE(value);
        LanApp app;
        ASSERT_TRUE(app.run("KEY " + std::string(LOCAL_KEY)));
        join(app, "A");
        ASSERT_TRUE(app.run(std::string(R"(SEND A 7 21 {"dps":{"1":)") + value + "}}"));
        EXPECT_EQ(app.expect("FRAME A 21 7"), "FRAME A 21 7 0 ");
        ASSERT_FALSE(app.expect("FRAME A 0 8 0").empty());
        EXPECT_EQ(lan_bed::last_command(), std::string("\"1\":") + value);
    }
}

TEST_F(LanTest, RequestsAnsweredWithTheirCodes)
{
    LanApp app;
    ASSERT_TRUE(app.run("KEY " + std::string(LOCAL_KEY)));
    join(app, "A");
    struct Case {
        const char *what;
        int type;
        const char *json;
        const char *answer;  // code and text
        uint8_t ext_stat;
    } cases[] = {
        {"command without dps", 7, R"({"devId":"x"})", "1 data format error", EXT_NORMAL_S},
        {"command while upgrading", 13, R"({"dps":{"1":false}})", "1 device is upgrading...", EXT_GW_UPGRD},
        {"query of an unknown device", 16, R"({"cid":"nobody"})", "1 devid not found", EXT_NORMAL_S},
        {"query of a cid that is no text", 16, R"({"cid":5})", "1 devid not found", EXT_NORMAL_S},
        {"query with nothing to report", 10, "{}", "1 json obj data unvalid", EXT_NORMAL_S},
        {"network configuration", 15, R"({"ssid":"Home","passwd":"pw"})", "1 inner process failed", EXT_NORMAL_S},
        {"network configuration without ssid", 15, R"({"passwd":"pw"})", "1 data format error", EXT_NORMAL_S},
        {"network configuration with an ssid that is no text", 15, R"({"ssid":5})", "1 inner process failed",
         EXT_NORMAL_S},
        {"token bound", 12, R"({"token":"AYabcdefgh"})", "0 ", EXT_NORMAL_S},
        {"token refused", 12, R"({"token":"refused"})", "1 inner process failed", EXT_NORMAL_S},
        {"bind without token", 12, R"({"tok":1})", "1 data format error", EXT_NORMAL_S},
        {"token that is no text", 12, R"({"token":7})", "1 inner process failed", EXT_NORMAL_S},
        {"permit join", 14, R"({"type":0,"time":60})", "0 ", EXT_NORMAL_S},
        {"permit join without time", 14, R"({"type":0})", "1 data format error", EXT_NORMAL_S},
        {"permit join with values that are no numbers", 14, R"({"type":"0","time":"60"})", "0 ", EXT_NORMAL_S},
        {"dp query", 18, R"({"dpId":[1]})", "0 ", EXT_NORMAL_S},
        {"dp query of an id past a byte", 18, R"({"dpId":[300]})", "0 ", EXT_NORMAL_S},
        {"dp query with a device that is no list", 18, R"({"cid":"sub01","dpId":[1]})", "0 ", EXT_NORMAL_S},
    };
    // Every value as the cloud holds it: nothing left to tell a query.
    ASSERT_EQ(__sf_set_obj_dp_pv_stat_by_dc(SELF, R"({"1":true,"2":0,"3":true})", PV_STAT_CLOUD, 0), 0);
    uint32_t seq = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set_gw_ext_stat(c.ext_stat);
        std::string prefix = "FRAME A " + std::to_string(++seq) + " " + std::to_string(c.type) + " ";
        ASSERT_TRUE(app.run("SEND A " + std::to_string(c.type) + " " + std::to_string(seq) + " " + c.json));
        EXPECT_EQ(app.expect(prefix), prefix + c.answer);
    }
    set_gw_ext_stat(EXT_NORMAL_S);
    EXPECT_EQ(lan_bed::last_token(), "refused");
    // A payload under another key is answered "parse data error" and the connection stays.
    ASSERT_TRUE(app.run("KEY 0000000000000000"));
    ASSERT_TRUE(app.run("SEND A 10 200 {}"));
    EXPECT_EQ(app.expect("FRAME A 200 10 ").substr(0, 17), "FRAME A 200 10 1 ");
    EXPECT_TRUE(clients_settle(1));
    // The token and the pass phrase never reach the log.
    EXPECT_EQ(LogCapture::find("AYabcdefgh"), -1);
    EXPECT_EQ(LogCapture::find("\"pw\""), -1);
    EXPECT_EQ(LogCapture::find(LOCAL_KEY), -1);
}

class LanBeforeActivation : public LanTest {
protected:
    LanBeforeActivation() { wsm_stat_ = GW_REGISTERED; }
};

TEST_F(LanBeforeActivation, TheSecondDefaultKeyServes)
{
    LanApp app;
    ASSERT_TRUE(app.run("KEY default2"));
    join(app, "A");
    ASSERT_TRUE(app.run(R"(SEND A 12 5 {"token":"EUtok12345"})"));
    EXPECT_EQ(app.expect("FRAME A 5 12"), "FRAME A 5 12 0 ");
    EXPECT_EQ(lan_bed::last_token(), "EUtok12345");
}

TEST_F(LanTest, ThreeClientsHoldSlotsTheFourthIsRefused)
{
    LanApp app;
    ASSERT_TRUE(app.run("KEY " + std::string(LOCAL_KEY)));
    // A connection that never proves the key holds no slot.
    ASSERT_TRUE(app.run("CONNECT P " + std::string(lan_bed::DEVICE_IP)));
    ASSERT_FALSE(app.expect("CONNECTED P").empty());
    join(app, "A");
    join(app, "B");
    join(app, "C");
    EXPECT_EQ(__get_lpc_socket_num(), 3);
    ASSERT_TRUE(app.run("CONNECT D " + std::string(lan_bed::DEVICE_IP)));
    EXPECT_FALSE(app.expect("CLOSED D").empty()) << "accepted and closed at once";
    EXPECT_GE(LogCapture::find("out of client limit"), 0);
    // The waiting connection is refused when it proves the key with the slots all taken.
    ASSERT_TRUE(app.run("SEND P 10 9 {}"));
    EXPECT_FALSE(app.expect("CLOSED P").empty());
    EXPECT_EQ(__get_lpc_socket_num(), 3);
    // Every slot holder gets the reports; a slot freed is taken again.
    ASSERT_TRUE(app.run("CLOSE C"));
    EXPECT_TRUE(clients_settle(2));
    join(app, "E", 3);
    // The cloud is out of reach here: the report goes to the apps alone.
    EXPECT_EQ(sf_obj_dp_report_async(nullptr, R"({"2":7})", 1), OPRT_MQ_NOT_CONNECTED);
    for (const char *n : {"A", "B", "E"})
        EXPECT_FALSE(app.expect(std::string("FRAME ") + n + " 0 8 0").empty()) << n;
}

TEST_F(LanTest, SilentClientClosedAfterThirtySecondsHeartbeatsKeepOneAlive)
{
    LanApp app;
    ASSERT_TRUE(app.run("KEY " + std::string(LOCAL_KEY)));
    manual_clock();
    join(app, "A");
    join(app, "B");
    // B's heartbeats end each pass at once, so every step is looked at.
    for (int ms : {10000, 10000, 9000}) {
        board_clock_advance_ms(uint64_t(ms));
        ASSERT_TRUE(app.run("HB B"));
        EXPECT_EQ(app.expect("FRAME B 0 9"), "FRAME B 0 9 0 ");
    }
    EXPECT_FALSE(app.seen("CLOSED", 300)) << "29 s of silence";
    board_clock_advance_ms(1000);
    ASSERT_TRUE(app.run("HB B"));
    EXPECT_FALSE(app.expect("CLOSED A", 5000).empty()) << "30 s of silence";
    EXPECT_FALSE(app.seen("CLOSED B", 300));
    EXPECT_TRUE(clients_settle(1));

    // A connection that never proves the key is closed 30 s after it came, heartbeats or not.
    ASSERT_TRUE(app.run("CONNECT P " + std::string(lan_bed::DEVICE_IP)));
    ASSERT_FALSE(app.expect("CONNECTED P").empty());
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(app.run("HB P"));
        EXPECT_EQ(app.expect("FRAME P 0 9"), "FRAME P 0 9 0 ");
        ASSERT_TRUE(app.run("HB B"));
        EXPECT_EQ(app.expect("FRAME B 0 9"), "FRAME B 0 9 0 ");
        board_clock_advance_ms(10000);
    }
    ASSERT_TRUE(app.run("HB B"));
    EXPECT_FALSE(app.expect("CLOSED P", 5000).empty());
    EXPECT_FALSE(app.seen("CLOSED B", 300));
}

// The server listens on the unit's own address: a new lease moves it there at the next pass,
// where the apps find it, and the old address is left.
TEST_F(LanTest, ServerFollowsTheUnitToANewAddress)
{
    const std::string moved = "192.168.1.124";
    auto addr = [](const char *verb, const std::string &ip) {
        return peer::run({"ip", "-n", lan_bed::device_ns(), "addr", verb, ip + "/24", "dev", lan_bed::device_if()});
    };
    auto listening_on = [](const char *hex) {
        return wait_until_true([&] { return tcp_listeners(LAN_TCP_PORT) == std::vector<std::string>{hex}; });
    };
    ASSERT_EQ(addr("add", moved), 0);
    LanApp app;
    ASSERT_TRUE(app.run("KEY " + std::string(LOCAL_KEY)));
    join(app, "A");
    board_wifi_lease_set(moved);
    ASSERT_TRUE(app.run("HB A"));  // ends the pass at once
    EXPECT_FALSE(app.expect("CLOSED A").empty());
    EXPECT_TRUE(listening_on("7C01A8C0"));
    ASSERT_TRUE(app.run("CONNECT B " + moved));
    ASSERT_FALSE(app.expect("CONNECTED B").empty());
    ASSERT_TRUE(app.run("SEND B 10 7 {}"));
    EXPECT_FALSE(app.expect("FRAME B 7 10 ").empty());
    EXPECT_GE(LogCapture::find("lan address changed"), 0);

    // Back to the first lease for the tests that follow.
    board_wifi_lease_set(lan_bed::DEVICE_IP);
    ASSERT_TRUE(app.run("HB B"));
    EXPECT_FALSE(app.expect("CLOSED B").empty());
    EXPECT_TRUE(listening_on("7B01A8C0"));
    EXPECT_EQ(addr("del", moved), 0);
}

TEST_F(LanTest, SplitGluedAndMalformedFrames)
{
    LanApp app;
    ASSERT_TRUE(app.run("KEY " + std::string(LOCAL_KEY)));
    join(app, "A");
    join(app, "B");
    auto build = [&](int type, int seq, const std::string &json) {
        app.send("BUILD " + std::to_string(type) + " " + std::to_string(seq) + " " + json);
        std::string l = app.expect("HEX ");
        return l.empty() ? l : l.substr(4);
    };
    std::string q1 = build(10, 31, "{}"), q2 = build(10, 32, "{}"), q3 = build(10, 33, "{}");
    ASSERT_FALSE(q1.empty());

    // A frame split over two writes is put together; so is one split inside its head.
    ASSERT_TRUE(app.run("RAW A " + q1.substr(0, 20)));
    // Meanwhile the other client is served: half a frame blocks nobody.
    ASSERT_TRUE(app.run("SEND B 10 40 {}"));
    EXPECT_FALSE(app.expect("FRAME B 40 10").empty());
    ASSERT_TRUE(app.run("RAW A " + q1.substr(20)));
    EXPECT_FALSE(app.expect("FRAME A 31 10").empty());
    ASSERT_TRUE(app.run("RAW A " + q2.substr(0, 70)));
    ASSERT_TRUE(app.run("RAW A " + q2.substr(70) + q3.substr(0, 8)));
    EXPECT_FALSE(app.expect("FRAME A 32 10").empty());
    ASSERT_TRUE(app.run("RAW A " + q3.substr(8)));
    EXPECT_FALSE(app.expect("FRAME A 33 10").empty());

    // Two frames in one write, with noise before them, both answered in order.
    ASSERT_TRUE(app.run("RAW A 0102" + build(10, 34, "{}") + build(10, 35, "{}")));
    EXPECT_FALSE(app.expect("FRAME A 34 10").empty());
    EXPECT_FALSE(app.expect("FRAME A 35 10").empty());

    // A wrong CRC or tail skips that frame only.
    std::string bad_crc = build(10, 36, "{}");
    bad_crc[bad_crc.size() - 10] = bad_crc[bad_crc.size() - 10] == '0' ? '1' : '0';
    std::string bad_tail = build(10, 37, "{}");
    bad_tail[bad_tail.size() - 1] = '6';
    ASSERT_TRUE(app.run("RAW A " + bad_crc + bad_tail + build(10, 38, "{}")));
    EXPECT_FALSE(app.expect("FRAME A 38 10").empty());
    EXPECT_FALSE(app.seen("FRAME A 36", 200));
    EXPECT_FALSE(app.seen("FRAME A 37", 10));

    // Lengths no frame may have: the rest of what was read is dropped, the connection stays.
    const char *heads[] = {
        "000055aa000000270000000a00000ff0",  // 4080 after the field: more than 4095 in all
        "000055aa000000280000000a00000004",  // shorter than the CRC and tail
        "000055aa000000290000000affffffff",  // wraps a 32-bit sum
    };
    for (const char *h : heads) {
        SCOPED_TRACE(h);
        ASSERT_TRUE(app.run("RAW A " + std::string(h) + std::string(16, '0') + build(10, 50, "{}")));
        EXPECT_FALSE(app.seen("FRAME A 50", 300));
        ASSERT_TRUE(app.run("RAW A " + build(10, 51, "{}")));
        EXPECT_FALSE(app.expect("FRAME A 51 10").empty());
    }
    EXPECT_GE(LogCapture::find("lan data len is out of limit"), 0);
    EXPECT_TRUE(clients_settle(2));
}

TEST_F(LanTest, P2PSignallingBothWays)
{
    static std::string got;
    static std::mutex got_lock;
    ASSERT_EQ(lan_ipc_frm_register_cb([](int, const char *dev, const char *text, uint32_t len) {
                  std::lock_guard<std::mutex> g(got_lock);
                  got = std::string(dev) + "|" + std::string(text, len);
              }),
              0);
    LanApp app;
    ASSERT_TRUE(app.run("KEY " + std::string(LOCAL_KEY)));
    join(app, "A");
    ASSERT_TRUE(app.run(R"(SEND A 32 3 {"cmd":"offer"})"));
    EXPECT_TRUE(wait_until_true([] {
        std::lock_guard<std::mutex> g(got_lock);
        return got == std::string(SELF) + R"(|{"cmd":"offer"})";
    }));
    const char *answer = R"({"cmd":"answer"})";
    EXPECT_EQ(lan_ipc_tcp_send(answer, uint32_t(strlen(answer))), 0);
    EXPECT_EQ(app.expect("FRAME A 0 32"), std::string("FRAME A 0 32 0 ") + answer);
    lan_ipc_frm_unregister_cb();
}

namespace {

// An app frame as the configuration tool sends it to port 6669.
std::vector<uint8_t> ap_frame(uint32_t type, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> f(16 + payload.size() + 8);
    lan_put_be32(&f[0], LAN_FRAME_HEAD);
    lan_put_be32(&f[8], type);
    lan_put_be32(&f[12], uint32_t(payload.size() + 8));
    std::copy(payload.begin(), payload.end(), f.begin() + 16);
    lan_put_be32(&f[16 + payload.size()], uint32_t(crc32(0L, f.data(), uInt(16 + payload.size()))));
    lan_put_be32(&f[20 + payload.size()], LAN_FRAME_TAIL);
    return f;
}

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::mutex g_ap_lock;
std::vector<std::string> g_ap_got;
std::atomic<int> g_ap_answer{0};  // read in the access-point thread

int ap_cb(const char *ssid, const char *passwd, const char *token)
{
    std::lock_guard<std::mutex> g(g_ap_lock);
    g_ap_got.push_back(std::string(ssid) + "|" + (passwd ? passwd : "(none)") + "|" + token);
    return g_ap_answer;
}

}  // namespace

TEST_F(LanTest, AccessPointConfigurationFrames)
{
    ASSERT_EQ(lan_ap_nw_cfg_start(ap_cb), 0);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(LAN_AP_UDP_PORT);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    auto send_frame = [&](const std::vector<uint8_t> &f) {
        sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    };
    auto got = [](size_t n) {
        return wait_until_true([n] {
            std::lock_guard<std::mutex> g(g_ap_lock);
            return g_ap_got.size() >= n;
        });
    };
    // Encrypted frames use the access-point key, the MD5 of its seed.
    lan_settings_t s;
    lan_settings_get(&s);
    uint8_t key[16];
    mbedtls_md5_ret(s.ap_key_seed, sizeof(s.ap_key_seed), key);
    std::string plain = R"({"ssid":"Home","passwd":"hunter22","token":"AYtok77777"})";
    size_t padded = plain.size() / 16 * 16 + 16;
    std::vector<uint8_t> in = bytes(plain), enc(padded);
    in.resize(padded, uint8_t(padded - plain.size()));
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    mbedtls_aes_setkey_enc(&ctx, key, 128);
    for (size_t i = 0; i < padded; i += 16)
        mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_ENCRYPT, &in[i], &enc[i]);
    mbedtls_aes_free(&ctx);

    g_ap_answer = -1;  // refused: the thread keeps listening
    send_frame(ap_frame(LAN_FRM_AP_PLAIN, bytes(R"({"ssid":"Home","passwd":"","token":"AYtok66666"})")));
    ASSERT_TRUE(got(1));
    send_frame(ap_frame(LAN_FRM_AP_PLAIN, bytes(R"({"ssid":"Home","passwd":"hunter22"})")));  // no token
    ASSERT_TRUE(wait_until_true([] { return LogCapture::find("data format error") >= 0; }));
    {
        std::lock_guard<std::mutex> g(g_ap_lock);
        g_ap_answer = 0;
    }
    send_frame(ap_frame(LAN_FRM_AP_ENC, enc));
    ASSERT_TRUE(got(2));
    EXPECT_GE(LogCapture::wait_for("End While. Finish AP IN UDP Listen"), 0);
    {
        std::lock_guard<std::mutex> g(g_ap_lock);
        EXPECT_EQ(g_ap_got, (std::vector<std::string>{"Home|(none)|AYtok66666", "Home|hunter22|AYtok77777"}));
    }
    close(fd);
    EXPECT_EQ(lan_ap_nw_cfg_stop(), 0);
    EXPECT_EQ(LogCapture::find("hunter22"), -1) << "the pass phrase is not logged";
    EXPECT_EQ(LogCapture::find("AYtok"), -1) << "nor the token";
}
