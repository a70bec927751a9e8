// The library context, signalling and sessions in one process. A stand-in relay transport plugs
// into the race so sessions connect (or fail) without a network.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../../vamo_p2p/src/rtc_internal.h"
#include "vamo_p2p/rtc_channel.h"
#include "../support/board_fixture.h"
#include "../support/run_tool.h"
#include "stand_in_relay.h"
#include "stun_stand_in.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"
#include "vamo_p2p/vamo_p2p_rtc.h"

namespace {

std::mutex g_mu;
std::vector<std::string> g_mqtt, g_lan, g_logs;
std::vector<std::string> g_to;

void on_sig(const char *to, const char *text, int len)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_to.push_back(to);
    g_mqtt.emplace_back(text, static_cast<size_t>(len));
}
void on_moto(const char *moto, const char *text, int len)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_to.push_back(std::string("moto:") + moto);
    g_mqtt.emplace_back(text, static_cast<size_t>(len));
}
void on_lan(const char *, const char *text, int len)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_lan.emplace_back(text, static_cast<size_t>(len));
}
void on_log(const char *text, int len)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_logs.emplace_back(text, static_cast<size_t>(len));
}

template <typename F> bool wait_for(F f, int limit_ms = 60000)
{
    for (int waited = 0; waited < limit_ms; waited += 10) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

std::vector<std::string> sent_of_type(const char *type)
{
    std::lock_guard<std::mutex> l(g_mu);
    std::vector<std::string> out;
    for (const auto &t : g_mqtt) {
        cJSON *j = cJSON_Parse(t.c_str());
        cJSON *h = cJSON_GetObjectItem(j, "header");
        cJSON *ty = cJSON_GetObjectItem(h, "type");
        if (cJSON_IsString(ty) && strcmp(ty->valuestring, type) == 0)
            out.push_back(t);
        cJSON_Delete(j);
    }
    return out;
}

vamo_p2p_rtc_options_t options()
{
    vamo_p2p_rtc_options_t o{};
    snprintf(o.local_id, sizeof(o.local_id), "dev1");
    o.on_signaling = on_sig;
    o.on_moto_signaling = on_moto;
    o.on_lan_signaling = on_lan;
    o.on_log = on_log;
    o.max_channel_number = 4;
    o.max_session_number = 4;
    o.video_bitrate_kbps = 1024;
    return o;
}

const char k_key_only_sdp[] = "v=0\r\na=aes-key:00112233445566778899aabbccddeeff\r\n";

std::string offer(const std::string &from, const std::string &to, const std::string &sid,
                  const std::string &token = "\"udp_token\":{}", const std::string &sdp = k_key_only_sdp,
                  const std::string &sub_dev = "")
{
    cJSON *o = cJSON_CreateObject();
    cJSON *h = cJSON_AddObjectToObject(o, "header");
    cJSON_AddStringToObject(h, "from", from.c_str());
    cJSON_AddStringToObject(h, "to", to.c_str());
    cJSON_AddStringToObject(h, "sessionid", sid.c_str());
    cJSON_AddStringToObject(h, "type", "offer");
    if (!sub_dev.empty())
        cJSON_AddStringToObject(h, "sub_dev_id", sub_dev.c_str());
    cJSON_AddStringToObject(o, "sdp", sdp.c_str());
    char *hs = cJSON_PrintUnformatted(o);
    std::string text(hs);
    cJSON_free(hs);
    cJSON_Delete(o);
    // {"header":{...},"sdp":"..."} becomes {"header":{...},"msg":{"sdp":"...",<token>}}
    size_t at = text.find(",\"sdp\":");
    text.insert(at + 1, "\"msg\":{");
    text.pop_back();
    return text + "," + token + "}}";
}

// The library's console lines written while it lives.
class console_capture {
public:
    console_capture() : file_(tmpfile())
    {
        vamo_p2p_log_set_level(VAMO_P2P_LOG_TRACE);
        vamo_p2p_log_set_file(file_);
    }
    ~console_capture() { stop(); }
    bool ok() const { return file_ != nullptr; }
    std::string stop()
    {
        vamo_p2p_log_set_file(nullptr);
        if (!file_)
            return text_;
        fflush(file_);
        rewind(file_);
        char chunk[512];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), file_)) > 0)
            text_.append(chunk, n);
        fclose(file_);
        file_ = nullptr;
        return text_;
    }

private:
    FILE *file_;
    std::string text_;
};

class RtcTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        std::lock_guard<std::mutex> l(g_mu);
        g_mqtt.clear();
        g_lan.clear();
        g_logs.clear();
        g_to.clear();
        g_relay_status = 1;
        g_relay_tick = nullptr;
        rtc_plugins_t p{&k_fake_udp, nullptr, nullptr, nullptr};
        rtc_set_plugins(&p);
    }
    void TearDown() override
    {
        vamo_p2p_rtc_deinit();
        BoardTest::TearDown();
    }
};

TEST(RtcOptions, ClampsFollowTheChannelCount)
{
    struct row {
        uint32_t channels, sessions, bitrate;
        uint32_t send0, recv0, send1, recv1, send2, recv2;
        uint32_t want_ch, want_sess, want_bitrate;
        uint32_t want[6];
    } rows[] = {
        {12, 2000, 100, 4096, 4096, 132422, 1024, 132422, 32768, 8, 1024, 600,
         {51200, 51200, 512000, 512000, 132422, 51200}},
        {3, 10, 5000, 1000000, 0, 0, 900000, 60000, 60000, 3, 10, 4000,
         {819200, 51200, 512000, 819200, 60000, 60000}},
        {2, 1, 2048, 1, 1, 1, 1, 1, 1, 2, 1, 2048, {51200, 51200, 512000, 512000, 0, 0}},
    };
    for (const row &r : rows) {
        vamo_p2p_rtc_options_t in{}, out{};
        in.max_channel_number = r.channels;
        in.max_session_number = r.sessions;
        in.video_bitrate_kbps = r.bitrate;
        in.max_send_buffer_size[0] = r.send0;
        in.max_recv_buffer_size[0] = r.recv0;
        in.max_send_buffer_size[1] = r.send1;
        in.max_recv_buffer_size[1] = r.recv1;
        in.max_send_buffer_size[2] = r.send2;
        in.max_recv_buffer_size[2] = r.recv2;
        in.max_send_buffer_size[7] = 999;
        ctx_init_options(&out, &in);
        EXPECT_EQ(out.max_channel_number, r.want_ch);
        EXPECT_EQ(out.max_session_number, r.want_sess);
        EXPECT_EQ(out.video_bitrate_kbps, r.want_bitrate);
        uint32_t got[6] = {out.max_send_buffer_size[0], out.max_recv_buffer_size[0],
                           out.max_send_buffer_size[1], out.max_recv_buffer_size[1],
                           out.max_send_buffer_size[2], out.max_recv_buffer_size[2]};
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(got[i], r.want[i]) << "channels " << r.channels << " slot " << i;
        if (r.want_ch < 8) {
            EXPECT_EQ(out.max_send_buffer_size[7], 0u) << "channel past the count";
        }
    }
}

TEST(RtcOptionsDeath, AesCallbacksComeTogether)
{
    vamo_p2p_rtc_options_t in{}, out{};
    in.cb.aes.on_create = [](void **, const char *, const char *, const uint8_t *, int) { return 0; };
    in.cb.aes.on_destroy = [](void *) {};
    in.cb.aes.on_encrypt = [](void *, size_t, uint8_t *, const uint8_t *, uint8_t *) { return 0; };
    EXPECT_DEATH(ctx_init_options(&out, &in), "on_decrypt");
}

TEST(RtcRace, WeightsTable)
{
    struct row {
        int st[3];
        int w[3];
    } rows[] = {
        {{2, 1, 1}, {100, 0, 0}},   {{1, 2, 1}, {100, 100, 0}}, {{-1, 2, 1}, {0, 100, 0}},
        {{1, 1, 2}, {100, 10, 100}}, {{0, 0, 2}, {0, 0, 100}},  {{1, 1, 1}, {100, 10, 10}},
        {{1, -1, 0}, {100, 0, 0}},  {{0, 1, 1}, {0, 100, 10}}, {{-1, -1, 1}, {0, 0, 100}},
        {{0, 0, 0}, {0, 0, 0}},     {{-1, -1, -1}, {0, 0, 0}},
    };
    for (const row &r : rows) {
        int w[3];
        rtc_transport_weights(r.st, w);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(w[i], r.w[i]) << r.st[0] << "," << r.st[1] << "," << r.st[2] << " #" << i;
    }
}

TEST(RtcRace, StateTable)
{
    struct row {
        int state, result, next;
    } rows[] = {
        {RTC_STATE_P2P_CONNECT, RTC_DONE, RTC_STATE_DTLS_SRTP_KEY_NEGO},
        {RTC_STATE_P2P_CONNECT, RTC_FAIL, RTC_STATE_FAILED},
        {RTC_STATE_DTLS_SRTP_KEY_NEGO, RTC_DONE, RTC_STATE_STREAM},
        {RTC_STATE_STREAM, RTC_DONE, RTC_STATE_INVALID},
        {RTC_STATE_STREAM, RTC_FAIL, RTC_STATE_FAILED},
        {RTC_STATE_FAILED, RTC_FAIL, RTC_STATE_INVALID},
        {RTC_STATE_FAILED, RTC_STAY, RTC_STATE_FAILED},
    };
    for (const row &r : rows)
        EXPECT_EQ(rtc_next_state(r.state, r.result), r.next) << r.state << "/" << r.result;
}

TEST_F(RtcTest, StartStopAndCallsAfterwards)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    vamo_p2p_rtc_options_t other = options();
    snprintf(other.local_id, sizeof(other.local_id), "dev2");
    EXPECT_EQ(vamo_p2p_rtc_init(&other), 0);
    EXPECT_STREQ(rtc_ctx_get()->opt.local_id, "dev1") << "a second start keeps the first options";
    EXPECT_EQ(vamo_p2p_rtc_get_version(), 0xF4030301u);
    EXPECT_EQ(vamo_p2p_rtc_get_skill(), 3);
    ASSERT_TRUE(wait_for([] {
        std::lock_guard<std::mutex> l(g_mu);
        return !g_logs.empty();
    }));
    {
        std::lock_guard<std::mutex> l(g_mu);
        EXPECT_EQ(g_logs[0], "{\"vamo_p2p_sdk_version\":\"vamo_p2p_sdk_v3.3.1, May 13 2021 17:19:50\"}");
    }
    // An upload of 8 KiB or more never reaches the log callback, whole or in part.
    std::string big(9000, 'x');
    vamo_p2p_msg_push(rtc_ctx_get()->async_q, RTC_TAG_UPLOAD, big.data(), static_cast<int>(big.size()));
    std::string marker = "{\"after\":1}";
    vamo_p2p_msg_push(rtc_ctx_get()->async_q, RTC_TAG_UPLOAD, marker.data(), static_cast<int>(marker.size()));
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> l(g_mu);
        return g_logs.back() == marker;
    }));
    {
        std::lock_guard<std::mutex> l(g_mu);
        for (const auto &t : g_logs)
            EXPECT_LT(t.size(), 8192u);
    }
    EXPECT_EQ(vamo_p2p_rtc_deinit(), 0);
    EXPECT_EQ(vamo_p2p_rtc_deinit(), 0) << "safe when not running";
    char buf[4] = {};
    int len = 4;
    EXPECT_EQ(vamo_p2p_rtc_send(1, 0, "x", 1, 0), -1);
    EXPECT_EQ(vamo_p2p_rtc_recv(1, 0, buf, &len, 0), -1);
    EXPECT_EQ(vamo_p2p_rtc_listen(), -1);
    EXPECT_EQ(vamo_p2p_rtc_close(1, 0), -1);
    EXPECT_EQ(vamo_p2p_rtc_set_signaling("x", "{}", 2), -1);
}

TEST_F(RtcTest, ListenBreakReturnsOnce)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    int got = 0;
    std::thread t([&] { got = vamo_p2p_rtc_listen(); });
    EXPECT_EQ(vamo_p2p_rtc_listen_break(), 0);
    t.join();
    EXPECT_EQ(got, -16);
}

TEST_F(RtcTest, IncomingSessionAcceptedUsedAndClosed)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    std::string text = offer("phone1", "dev1", "sid-1");
    ASSERT_EQ(vamo_p2p_rtc_set_signaling("phone1", text.c_str(), static_cast<int>(text.size())), 0);
    int handle = vamo_p2p_rtc_listen();
    ASSERT_GT(handle, 0);
    vamo_p2p_rtc_session_info_t info{};
    ASSERT_EQ(vamo_p2p_rtc_get_session_info(handle, &info), 0);
    EXPECT_STREQ(info.session_id, "sid-1");
    EXPECT_EQ(info.is_webrtc, 0);
    EXPECT_STREQ(info.audio_codec, "PCMU");
    EXPECT_EQ(info.video_clock_rate, 90000);
    console_capture log;
    EXPECT_EQ(vamo_p2p_rtc_send(handle, 4, "x", 1, 0), -5) << "channel at the count";
    EXPECT_NE(log.stop().find("rtc " + std::to_string(handle) + " send: invalid channel number: 4/4\n"),
              std::string::npos);
    {
        // A zero-length write is still the channel's first write.
        console_capture first;
        EXPECT_EQ(vamo_p2p_rtc_send(handle, 0, "x", 0, 0), -3) << "zero length";
        EXPECT_NE(first.stop().find(": channel 0 first write\n"), std::string::npos);
    }
    EXPECT_EQ(vamo_p2p_rtc_send(handle + 100, 0, "x", 1, 0), -11);

    // The answer went out on the path the offer came by, and carries our description.
    ASSERT_TRUE(wait_for([] { return !sent_of_type("answer").empty(); }));
    EXPECT_TRUE(g_lan.empty());

    ASSERT_EQ(vamo_p2p_rtc_close(handle, 7), 0);
    ASSERT_TRUE(wait_for([] { return !sent_of_type("disconnect").empty(); }));
    cJSON *d = cJSON_Parse(sent_of_type("disconnect")[0].c_str());
    cJSON *m = cJSON_GetObjectItem(d, "msg");
    EXPECT_EQ(cJSON_GetObjectItem(m, "close_reason")->valueint, 4);
    EXPECT_EQ(cJSON_GetObjectItem(m, "close_reason_local")->valueint, 7);
    cJSON_Delete(d);
    // Closed and destroyed: the handle is gone.
    ASSERT_TRUE(wait_for([&] { return vamo_p2p_rtc_check_session(handle) == -11; }));
    int len = 4;
    char buf[4];
    EXPECT_EQ(vamo_p2p_rtc_recv(handle, 0, buf, &len, 0), -11);
    EXPECT_EQ(len, 0);
    // The connection log went to the log callback, without credentials.
    ASSERT_TRUE(wait_for([] {
        std::lock_guard<std::mutex> l(g_mu);
        return g_logs.size() >= 2 && g_logs.back().find("\"type\":\"connection\"") != std::string::npos;
    }));
}

TEST_F(RtcTest, SessionKeyOfAnOfferNeverLogged)
{
    // The offer carries the session key: neither the console log nor the uploaded logs may show it.
    console_capture log;
    ASSERT_TRUE(log.ok());
    const std::string key = "00112233445566778899aabbccddeeff";
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    std::string text = offer("phone1", "dev1", "sid-k");
    ASSERT_EQ(vamo_p2p_rtc_set_signaling("phone1", text.c_str(), static_cast<int>(text.size())), 0);
    int handle = vamo_p2p_rtc_listen();
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(wait_for([] { return !sent_of_type("answer").empty(); }));
    // The same offer cut short is no JSON, and neither is a cut connect message: refused
    // without their text, at the call and in the worker (before the close below).
    std::string cut = text.substr(0, text.size() - 12);
    EXPECT_EQ(vamo_p2p_rtc_set_signaling("phone1", cut.c_str(), static_cast<int>(cut.size())), 0);
    rtc_ctx_t *ctx = rtc_ctx_get();
    vamo_p2p_msg_push(ctx->worker_q, RTC_TAG_SIGNALING, cut.data(), static_cast<int>(cut.size()));
    std::string connect = "{\"cmd\":\"connect\",\"args\":{\"token\":{\"session\":{\"aesKey\":\"" + key;
    ctx_post_control(ctx, connect.data(), static_cast<int>(connect.size()));
    ASSERT_EQ(vamo_p2p_rtc_close(handle, 0), 0);
    ASSERT_TRUE(wait_for([] {
        std::lock_guard<std::mutex> l(g_mu);
        return !g_logs.empty() && g_logs.back().find("\"type\":\"connection\"") != std::string::npos;
    }));
    vamo_p2p_rtc_deinit();
    std::string console = log.stop();
    EXPECT_NE(console.find("process signaling offer"), std::string::npos) << "the log was captured";
    for (const char *line : {": set signaling: not a json\n", ": invalid webrtc signaling: not a json\n",
                             ": invalid control msg: not a json\n"})
        EXPECT_NE(console.find(line), std::string::npos) << line;
    EXPECT_EQ(console.find(key), std::string::npos);
    EXPECT_EQ(console.find("aes-key"), std::string::npos);
    std::lock_guard<std::mutex> l(g_mu);
    for (const std::string &up : g_logs)
        EXPECT_EQ(up.find(key), std::string::npos) << up;
}

TEST_F(RtcTest, OfferRoutingAndRefusals)
{
    vamo_p2p_rtc_options_t o = options();
    o.max_session_number = 1;
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    g_relay_status = 0;  // the relay keeps connecting, so the first session stays alive
    std::string wrong = offer("phone1", "other", "sid-x");
    vamo_p2p_rtc_set_signaling("p", wrong.c_str(), static_cast<int>(wrong.size()));
    std::string first = offer("phone1", "dev1", "sid-1");
    vamo_p2p_rtc_set_signaling("p", first.c_str(), static_cast<int>(first.size()));
    ASSERT_TRUE(wait_for([] { return sent_of_type("answer").size() == 1; }));
    // Text from a peer stays a string value: it cannot add members to what we send back.
    std::string evil_from = "p2\",\"to\":\"victim";
    std::string second = offer(evil_from, "dev1", "sid-2");
    vamo_p2p_rtc_set_signaling("p", second.c_str(), static_cast<int>(second.size()));
    ASSERT_TRUE(wait_for([] { return sent_of_type("disconnect").size() == 1; }));
    cJSON *d = cJSON_Parse(sent_of_type("disconnect")[0].c_str());
    cJSON *h = cJSON_GetObjectItem(d, "header");
    EXPECT_EQ(std::string(cJSON_GetObjectItem(h, "to")->valuestring), evil_from);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(d, "msg"), "close_reason")->valueint, 12);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(d, "msg"), "close_reason_local")->valueint, 0);
    cJSON_Delete(d);
    {
        std::lock_guard<std::mutex> l(g_mu);
        EXPECT_EQ(g_to.back(), evil_from);
    }
    // The repeated first offer makes no second session; it resends the answer.
    vamo_p2p_rtc_set_signaling("p", first.c_str(), static_cast<int>(first.size()));
    ASSERT_TRUE(wait_for([] { return sent_of_type("answer").size() == 2; }));
    rtc_ctx_t *ctx = rtc_ctx_get();
    pthread_mutex_lock(&ctx->session_mutex);
    EXPECT_EQ(ctx->live_sessions, 1u);
    pthread_mutex_unlock(&ctx->session_mutex);
}

TEST_F(RtcTest, ConnectFailsWhenEveryTransportFails)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    g_relay_status = -1;
    std::string bad = "{\"session\":{\"sessionId\":\"s\"},\"udpRelay\":{}}";
    EXPECT_EQ(vamo_p2p_rtc_connect("phone", bad.c_str(), static_cast<int>(bad.size()), "t", {0, 5000}), -5);
    std::string token = "{\"udpRelay\":{\"host\":\"x\"}}";
    EXPECT_EQ(vamo_p2p_rtc_connect("phone", token.c_str(), static_cast<int>(token.size()), "t", {0, 5000}), -3);
    ASSERT_TRUE(wait_for([] { return !sent_of_type("disconnect").empty(); }));
    cJSON *d = cJSON_Parse(sent_of_type("disconnect")[0].c_str());
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(d, "msg"), "close_reason")->valueint, 10);
    cJSON_Delete(d);
    // An outgoing offer goes by LAN and MQTT; the key travels only inside the description.
    // Each path has its own sending thread: what went by MQTT says nothing of the LAN thread.
    ASSERT_FALSE(sent_of_type("offer").empty());
    EXPECT_TRUE(wait_for([] {
        std::lock_guard<std::mutex> l(g_mu);
        return !g_lan.empty();
    }));
}

// A token the worker would refuse is refused by the call itself, at once; a connect the worker
// refuses all the same still ends the wait for its session id.
TEST_F(RtcTest, ConnectRefusesAnIncompleteTokenAtOnce)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    const std::string ids = "\"sessionId\":\"s1\",\"iceUfrag\":\"ufr1\",\"icePassword\":\"abcdefghijklmnopqrstuvwx\","
                            "\"aesKey\":\"00112233445566778899aabbccddeeff\"";
    const std::string tokens[] = {
        "{\"session\":{\"uid\":\"u\",\"devId\":\"d\"," + ids + "}}",
        "{\"session\":{\"devId\":\"d\"," + ids + "},\"udpRelay\":{}}",
        "{\"session\":{\"uid\":\"u\"," + ids + "},\"ices\":[]}",
    };
    for (const std::string &token : tokens) {
        auto call = std::async(std::launch::async, [&token] {
            return vamo_p2p_rtc_connect("phone", token.c_str(), static_cast<int>(token.size()), "t", {0, 5000});
        });
        if (call.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
            vamo_p2p_rtc_deinit();  // frees the call so the test can end
        EXPECT_EQ(call.get(), -5) << token;
    }
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    rtc_ctx_t *ctx = rtc_ctx_get();
    cJSON *bare = cJSON_Parse(("{\"session\":{" + ids + "}}").c_str());
    ASSERT_EQ(ctx_post_connect(ctx, "phone", bare, "t", 1000, 0), 0);
    EXPECT_TRUE(wait_for([ctx] {
        pthread_mutex_lock(&ctx->result_mutex);
        bool told = false;
        for (const rtc_result_t &r : ctx->results)
            told = told || (r.incoming == 0 && r.result < 0 && strcmp(r.session_id, "s1") == 0);
        pthread_mutex_unlock(&ctx->result_mutex);
        return told;
    }));
}

TEST_F(RtcTest, MotoIdRoutesToTheMotoCallback)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    struct row {
        const char *text, *want;
    } rows[] = {
        {"{\"header\":{\"to\":\"abc\",\"moto_id\":\"\"},\"msg\":{}}", "abc"},
        {"{\"header\":{\"to\":\"abc\",\"moto_id\":\"m1\"},\"msg\":{}}", "moto:m1"},
    };
    for (const row &r : rows) {
        ctx_send_out_signaling(rtc_ctx_get(), r.text, RTC_PATH_MQTT);
        std::lock_guard<std::mutex> l(g_mu);
        ASSERT_FALSE(g_to.empty());
        EXPECT_EQ(g_to.back(), r.want);
        EXPECT_NE(g_mqtt.back().find("\"path\":\"mqtt\""), std::string::npos);
    }
}

TEST(RtcToken, MissingSessionIsGeneratedIncompleteOneRefused)
{
    struct row {
        const char *token;
        int lan;
        bool ok;
    } rows[] = {
        {"{\"ices\":[]}", 0, true},
        {"{\"session\":{\"uid\":\"u\",\"devId\":\"d\",\"sessionId\":\"a\",\"icePassword\":\"b\","
         "\"iceUfrag\":\"c\"},\"ices\":[]}", 0, false},
        {"{\"session\":{\"uid\":\"u\",\"devId\":\"d\",\"sessionId\":\"a\",\"icePassword\":\"b\","
         "\"iceUfrag\":\"c\"},\"tcpRelay\":{}}", 1, true},
        // No way to the peer, or a session without the caller's ids.
        {"{}", 0, false},
        {"{\"ices\":{},\"udpRelay\":[],\"tcpRelay\":\"x\"}", 0, false},
        {"{\"session\":{\"devId\":\"d\"},\"udpRelay\":{}}", 1, false},
        {"{\"session\":{\"uid\":\"u\"},\"udpRelay\":{}}", 1, false},
        {"not json", 0, false},
        {"[1]", 0, false},
    };
    for (const row &r : rows) {
        cJSON *t = ctx_parse_connect_token(r.token, static_cast<int>(strlen(r.token)), r.lan);
        EXPECT_EQ(t != nullptr, r.ok) << r.token;
        if (t) {
            cJSON *s = cJSON_GetObjectItem(t, "session");
            EXPECT_EQ(strlen(cJSON_GetObjectItem(s, "aesKey")->valuestring), 32u);
            EXPECT_EQ(strlen(cJSON_GetObjectItem(s, "sessionId")->valuestring), 32u);
            EXPECT_EQ(strlen(cJSON_GetObjectItem(s, "iceUfrag")->valuestring), 4u);
        }
        cJSON_Delete(t);
    }
}

}  // namespace

namespace {

int g_tcp_sends, g_udp_sends;
int count_tcp(void *, const uint8_t *, size_t) { return ++g_tcp_sends; }
int count_udp(void *, const uint8_t *, size_t) { return ++g_udp_sends; }
const rtc_relay_ops_t k_count_tcp = {fake_create, count_tcp, fake_destroy, nullptr};
const rtc_relay_ops_t k_count_udp = {fake_create, count_udp, fake_destroy, nullptr};

// A KCP segment header: conv, cmd, frg, wnd, ts, sn, una, len (little-endian).
std::vector<uint8_t> segment(uint32_t conv, uint8_t cmd, uint32_t sn)
{
    std::vector<uint8_t> d(24, 0);
    for (int i = 0; i < 4; i++) {
        d[static_cast<size_t>(i)] = static_cast<uint8_t>(conv >> (8 * i));
        d[static_cast<size_t>(12 + i)] = static_cast<uint8_t>(sn >> (8 * i));
    }
    d[4] = cmd;
    return d;
}

TEST(RtcRace, SpreadByWeightAndTcpSendsEachSegmentOnce)
{
    rtc_plugins_t p{&k_count_udp, &k_count_tcp, nullptr, nullptr};
    rtc_set_plugins(&p);
    rtc_session_t *s = new rtc_session_t();
    int dummy_udp = 0, dummy_tcp = 0;
    s->relay[RTC_TP_UDP] = &dummy_udp;
    s->relay[RTC_TP_TCP] = &dummy_tcp;
    s->status[RTC_TP_ICE] = -1;
    s->status[RTC_TP_UDP] = 1;
    s->status[RTC_TP_TCP] = 1;
    rtc_transport_weights(s->status, s->weight);  // UDP 100, TCP 10
    s->status[RTC_TP_TCP] = 2;  // the peer's bytes came by TCP: the relay joined both ends
    struct row {
        uint32_t conv;
        uint8_t cmd;
        uint32_t sn;
        int draw;
        int udp, tcp;  // sends expected
        const char *why;
    } rows[] = {
        {1, RTC_KCP_CMD_PUSH, 5, 50, 1, 0, "draw above the TCP weight"},
        {1, RTC_KCP_CMD_PUSH, 5, 5, 1, 1, "draw within both weights"},
        {1, RTC_KCP_CMD_PUSH, 5, 5, 1, 0, "a retransmission is not sent by TCP again"},
        {1, RTC_KCP_CMD_PUSH, 4, 5, 1, 0, "an older segment neither"},
        {1, 82, 5, 5, 1, 1, "an acknowledgement always goes"},
        {1, RTC_KCP_CMD_PUSH, 6, 5, 1, 1, "the next segment goes"},
        {RTC_INBAND_CONV, RTC_KCP_CMD_PUSH, 7, 99, 1, 1, "in-band data goes by every relay"},
        // Each channel numbers its own segments: one channel's numbers never hide another's.
        {RTC_INBAND_CONV, RTC_KCP_CMD_PUSH, 20, 99, 1, 1, "in-band numbers run ahead"},
        {2, RTC_KCP_CMD_PUSH, 0, 5, 1, 1, "another channel's first segment still goes"},
        {2, RTC_KCP_CMD_PUSH, 0, 5, 1, 0, "but not its retransmission"},
        {1, RTC_KCP_CMD_PUSH, 7, 5, 1, 1, "channel 1 goes on from its own number"},
        {RTC_INBAND_CONV, RTC_KCP_CMD_PUSH, 20, 99, 1, 0, "an in-band retransmission stays off TCP"},
    };
    for (const row &r : rows) {
        g_udp_sends = g_tcp_sends = 0;
        std::vector<uint8_t> d = segment(r.conv, r.cmd, r.sn);
        rtc_session_output(s, d.data(), d.size(), r.draw);
        EXPECT_EQ(g_udp_sends, r.udp) << r.why;
        EXPECT_EQ(g_tcp_sends, r.tcp) << r.why;
    }
    delete s;
    rtc_plugins_t back{&k_fake_udp, nullptr, nullptr, nullptr};
    rtc_set_plugins(&back);
}

// Our end of the TCP relay is up before the peer's may be, and the relay drops what it cannot
// forward yet: until the peer is heard on TCP, retransmissions go there too, and the segments
// sent in that time keep going after it.
TEST(RtcRace, TcpResendsUntilThePeerIsHeardOnIt)
{
    rtc_plugins_t p{&k_count_udp, &k_count_tcp, nullptr, nullptr};
    rtc_set_plugins(&p);
    rtc_session_t *s = new rtc_session_t();
    int dummy_tcp = 0;
    s->relay[RTC_TP_TCP] = &dummy_tcp;
    s->status[RTC_TP_ICE] = -1;
    s->status[RTC_TP_UDP] = -1;
    struct row {
        uint32_t conv;
        uint32_t sn;
        bool heard;  // the peer's bytes have come by TCP
        int tcp;     // sends expected
        const char *why;
    } rows[] = {
        {1, 0, false, 1, "a segment before the peer is heard goes"},
        {1, 0, false, 1, "and so does its retransmission: the relay may have dropped the first"},
        {1, 1, false, 1, "the next one"},
        {1, 1, false, 1, "and its retransmission"},
        {RTC_INBAND_CONV, 4, false, 1, "in-band alike"},
        {RTC_INBAND_CONV, 4, false, 1, "in-band retransmission alike"},
        {1, 2, true, 1, "the peer heard: a new segment goes"},
        {1, 2, true, 0, "but not its retransmission"},
        {1, 0, true, 1, "a segment sent before still goes until KCP stops resending it"},
        {1, 1, true, 1, "the newest one sent before too"},
        {1, 3, true, 1, "the next new one goes"},
        {RTC_INBAND_CONV, 4, true, 1, "an early in-band segment goes again"},
        {RTC_INBAND_CONV, 5, true, 1, "a new in-band one goes"},
        {RTC_INBAND_CONV, 5, true, 0, "and once only"},
        {2, 0, true, 1, "a channel silent before the peer was heard: its first segment goes"},
        {2, 0, true, 0, "and once only"},
    };
    for (const row &r : rows) {
        s->status[RTC_TP_TCP] = r.heard ? 2 : 1;
        rtc_transport_weights(s->status, s->weight);  // TCP 100 either way
        g_udp_sends = g_tcp_sends = 0;
        std::vector<uint8_t> d = segment(r.conv, RTC_KCP_CMD_PUSH, r.sn);
        rtc_session_output(s, d.data(), d.size(), 99);
        EXPECT_EQ(g_tcp_sends, r.tcp) << r.why;
        EXPECT_EQ(g_udp_sends, 0) << r.why;
    }
    delete s;
    rtc_plugins_t back{&k_fake_udp, nullptr, nullptr, nullptr};
    rtc_set_plugins(&back);
}

TEST_F(RtcTest, SessionIdListKeepsNineteenForTenMinutes)
{
    manual_clock();
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    rtc_ctx_t *ctx = rtc_ctx_get();
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(ctx_add_session(ctx, ("s" + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(ctx_add_session(ctx, "s19"), -1) << "a repeated id is refused";
    EXPECT_EQ(ctx_add_session(ctx, "s0"), 0) << "the oldest left when the 20th came";
    board_clock_advance_ms(600000);
    ASSERT_EQ(ctx_add_session(ctx, "fresh"), 0);
    pthread_mutex_lock(&ctx->sid_mutex);
    EXPECT_EQ(ctx->sids.size(), 1u) << "entries ten minutes old are gone";
    pthread_mutex_unlock(&ctx->sid_mutex);
}

// The in-band channel calls and the KCP backlog of a channel, on a data session whose datagrams
// the stand-in relay swallows (nothing is ever acknowledged) and on a WebRTC session.
TEST_F(RtcTest, InBandChannelAndWaitSend)
{
    vamo_p2p_rtc_options_t o = options();
    o.on_auth = [](const char *, int, const char *, int) { return 0; };
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    std::string text = offer("phone1", "dev1", "sid-1");
    ASSERT_EQ(vamo_p2p_rtc_set_signaling("phone1", text.c_str(), static_cast<int>(text.size())), 0);
    int data = vamo_p2p_rtc_listen();
    ASSERT_GT(data, 0);
    text = offer("viewer", "dev1", "sid-w", "\"mode\":\"webrtc\",\"token\":[]");
    ASSERT_EQ(vamo_p2p_rtc_set_signaling("viewer", text.c_str(), static_cast<int>(text.size())), 0);
    int webrtc = data + 1;
    vamo_p2p_rtc_session_info_t info{};
    ASSERT_TRUE(wait_for([&] { return vamo_p2p_rtc_get_session_info(webrtc, &info) == 0; }));
    ASSERT_EQ(info.is_webrtc, 1);

    EXPECT_EQ(vamo_p2p_rtc_get_wait_send(data, 1), 0);
    std::string block(3000, 'x');  // three 1300-byte messages
    ASSERT_EQ(vamo_p2p_rtc_send(data, 1, block.data(), static_cast<int>(block.size()), 0), 3000);
    EXPECT_EQ(vamo_p2p_rtc_get_wait_send(data, 1), 3);
    EXPECT_EQ(vamo_p2p_rtc_get_wait_send(data, 0), 0) << "each channel has its own backlog";
    // The in-band channel takes any text; nothing arrives on it here.
    int before = 0;
    {
        rtc_session_t *s = ctx_get_session_by_handle(rtc_ctx_get(), data);
        ASSERT_NE(s, nullptr);
        rtc_channels_t *set = static_cast<rtc_channels_t *>(s->channels);
        before = rtc_channels_wait_send(set, set->count);
        EXPECT_EQ(vamo_p2p_rtc_send_signaling_channel(data, "{}", 2, 0), 2);
        EXPECT_GE(rtc_channels_wait_send(set, set->count), before + 1) << "written on the in-band channel";
        rtc_session_release(s);
    }

    char buf[64];
    struct row {
        const char *name;
        int handle, channel;
        int send, recv, wait;  // in-band send and receive, wait-send
    } rows[] = {
        {"data session, nothing to read", data, 0, 1, -3, 0},
        {"channel at the count", data, 4, 1, -3, -5},
        {"negative channel", data, -1, 1, -3, -5},
        {"WebRTC session", webrtc, 0, -11, -11, -11},
        {"unknown handle", webrtc + 100, 0, -11, -11, -11},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(vamo_p2p_rtc_send_signaling_channel(r.handle, "x", 1, 0), r.send);
        int len = sizeof buf;
        EXPECT_EQ(vamo_p2p_rtc_recv_signaling_channel(r.handle, buf, &len, 0), r.recv);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(vamo_p2p_rtc_get_wait_send(r.handle, r.channel), r.wait);
    }
    EXPECT_EQ(vamo_p2p_rtc_send_signaling_channel(data, "x", 0, 0), -3) << "zero length";
    vamo_p2p_rtc_deinit();
    int len = sizeof buf;
    EXPECT_EQ(vamo_p2p_rtc_send_signaling_channel(data, "x", 1, 0), -1);
    EXPECT_EQ(vamo_p2p_rtc_recv_signaling_channel(data, buf, &len, 0), -1);
    EXPECT_EQ(vamo_p2p_rtc_get_wait_send(data, 0), -1);
}

// ---- control calls and authorisation ----

// The messages we sent of that type for one session.
std::vector<std::string> sent_for(const char *type, const std::string &sid)
{
    std::vector<std::string> out;
    for (const std::string &t : sent_of_type(type))
        if (t.find("\"sessionid\":\"" + sid + "\"") != std::string::npos)
            out.push_back(t);
    return out;
}

// The close reason of the first "disconnect" we sent for the session; -100 when none was sent.
int close_reason_sent(const std::string &sid)
{
    std::vector<std::string> d = sent_for("disconnect", sid);
    if (d.empty())
        return -100;
    cJSON *j = cJSON_Parse(d[0].c_str());
    int reason = cJSON_GetObjectItem(cJSON_GetObjectItem(j, "msg"), "close_reason")->valueint;
    cJSON_Delete(j);
    return reason;
}

// A number of the session's connection log at the path of member names; -100 when there is no
// log yet, -200 when the log has no such number.
double connection_number(const std::string &sid, std::initializer_list<const char *> path)
{
    std::lock_guard<std::mutex> l(g_mu);
    for (const std::string &t : g_logs) {
        if (t.find("\"type\":\"connection\"") == std::string::npos ||
            t.find("\"session_id\":\"" + sid + "\"") == std::string::npos)
            continue;
        cJSON *j = cJSON_Parse(t.c_str());
        cJSON *v = j;
        for (const char *name : path)
            v = cJSON_GetObjectItem(v, name);
        double out = cJSON_IsNumber(v) ? v->valuedouble : -200;
        cJSON_Delete(j);
        return out;
    }
    return -100;
}

// handshake.time.<name> of the session's connection log.
double connection_time(const std::string &sid, const char *name)
{
    return connection_number(sid, {"handshake", "time", name});
}

void deliver(const std::string &text)
{
    ASSERT_EQ(vamo_p2p_rtc_set_signaling("p", text.c_str(), static_cast<int>(text.size())), 0);
}

// Starts the library with the test's options and accepts one data session; its handle.
int start_with_session(const char *from, const char *sid)
{
    vamo_p2p_rtc_options_t o = options();
    EXPECT_EQ(vamo_p2p_rtc_init(&o), 0);
    deliver(offer(from, "dev1", sid));
    return vamo_p2p_rtc_listen();
}

// connect_break ends the sessions still connecting with reason 3 and leaves a streaming one alone;
// set_remote_online marks the sessions of that peer only (their connection log shows when).
TEST_F(RtcTest, ConnectBreakAndRemoteOnline)
{
    int streaming = start_with_session("phone0", "sid-s");
    ASSERT_GT(streaming, 0);
    g_relay_status = 0;  // the next sessions keep connecting
    deliver(offer("phone1", "dev1", "sid-a"));
    deliver(offer("phone2", "dev1", "sid-b"));
    ASSERT_TRUE(wait_for([] { return !sent_for("answer", "sid-a").empty() && !sent_for("answer", "sid-b").empty(); }));
    EXPECT_EQ(vamo_p2p_rtc_set_remote_online("phone1"), 0);
    EXPECT_EQ(vamo_p2p_rtc_set_remote_online("nobody"), 0);
    EXPECT_EQ(vamo_p2p_rtc_connect_break(), 0);

    struct row {
        const char *sid;
        int reason;           // -100: no disconnect
        bool remote_online;  // the log shows a remote-online time
    } rows[] = {
        {"sid-a", 3, true},
        {"sid-b", 3, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.sid);
        ASSERT_TRUE(wait_for([&] { return connection_time(r.sid, "remote_online") != -100; }));
        EXPECT_EQ(close_reason_sent(r.sid), r.reason);
        double t = connection_time(r.sid, "remote_online");
        if (r.remote_online) {
            EXPECT_GE(t, 0);
        } else {
            EXPECT_EQ(t, -1);
        }
    }
    EXPECT_EQ(close_reason_sent("sid-s"), -100) << "a streaming session is not broken";
    EXPECT_EQ(vamo_p2p_rtc_check_session(streaming), 0);
}

// A reset closes every session with reason 11 and takes the new id once they are gone: offers to
// the new id are then answered, offers to the old one refused without a session.
TEST_F(RtcTest, ResetLocalIdAfterTheSessionsEnd)
{
    int handle = start_with_session("phone1", "sid-1");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(vamo_p2p_rtc_reset_local_id("dev9"), 0);
    ASSERT_TRUE(wait_for([] { return close_reason_sent("sid-1") != -100; }));
    EXPECT_EQ(close_reason_sent("sid-1"), 11);
    ASSERT_TRUE(wait_for([] {
        rtc_ctx_t *ctx = rtc_ctx_get();
        pthread_mutex_lock(&ctx->session_mutex);
        bool taken = strcmp(ctx->opt.local_id, "dev9") == 0;
        pthread_mutex_unlock(&ctx->session_mutex);
        return taken;
    }));
    ASSERT_TRUE(wait_for([&] { return vamo_p2p_rtc_check_session(handle) == -11; }));

    struct row {
        const char *to, *sid;
        bool answered;
    } rows[] = {
        {"dev1", "sid-old", false},
        {"dev9", "sid-new", true},
    };
    for (const row &r : rows)
        deliver(offer("phone1", r.to, r.sid));
    ASSERT_TRUE(wait_for([] { return !sent_for("answer", "sid-new").empty(); }));
    for (const row &r : rows) {
        SCOPED_TRACE(r.sid);
        EXPECT_EQ(!sent_for("answer", r.sid).empty(), r.answered);
        EXPECT_TRUE(sent_for("disconnect", r.sid).empty());
    }
    cJSON *a = cJSON_Parse(sent_for("answer", "sid-new")[0].c_str());
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(a, "header"), "from")->valuestring, "dev9");
    cJSON_Delete(a);
}

std::mutex g_auth_mu;
std::vector<std::pair<std::string, std::string>> g_auth_calls;  // (id, auth text)
int g_auth_result = 0;

int record_auth(const char *id, int id_len, const char *auth, int auth_len)
{
    std::lock_guard<std::mutex> l(g_auth_mu);
    g_auth_calls.emplace_back(std::string(id, static_cast<size_t>(id_len)),
                              std::string(auth, static_cast<size_t>(auth_len)));
    return g_auth_result;
}

// The auth text of a WebRTC offer ("auth", else "Auth") goes to the callback with the
// sub-device id, or our id when there is none; a refusal, or no callback at all, ends the session
// with reason 7 and nothing but the "disconnect" is sent.
TEST_F(RtcTest, WebRtcOfferAuthorisation)
{
    struct row {
        const char *name;
        std::string members, sub_dev;
        bool callback;
        int result;
        const char *want_id, *want_auth;
        bool answered;
    } rows[] = {
        {"auth", "\"auth\":\"a1\"", "", true, 0, "dev1", "a1", true},
        {"Auth when auth is absent", "\"Auth\":\"a2\"", "", true, 0, "dev1", "a2", true},
        {"auth before Auth", "\"auth\":\"a3\",\"Auth\":\"zz\"", "", true, 0, "dev1", "a3", true},
        {"sub-device id", "\"auth\":\"a4\"", "cam2", true, 0, "cam2", "a4", true},
        {"refused", "\"auth\":\"a5\"", "", true, -1, "dev1", "a5", false},
        {"no callback", "\"auth\":\"a6\"", "", false, 0, nullptr, nullptr, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> l(g_auth_mu);
            g_auth_calls.clear();
            g_auth_result = r.result;
        }
        vamo_p2p_rtc_options_t o = options();
        o.on_auth = r.callback ? record_auth : nullptr;
        ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
        rtc_ctx_t *ctx = rtc_ctx_get();
        ASSERT_TRUE(wait_for([ctx] { return vamo_p2p_msg_size(ctx->identity_q) > 0; }));
        std::string sid = std::string("sid-") + r.name;
        deliver(offer("viewer", "dev1", sid, "\"mode\":\"webrtc\",\"token\":[]," + r.members, k_key_only_sdp,
                      r.sub_dev));
        ASSERT_TRUE(wait_for([&] { return !sent_for("answer", sid).empty() || close_reason_sent(sid) != -100; }));
        EXPECT_EQ(!sent_for("answer", sid).empty(), r.answered);
        if (!r.answered) {
            EXPECT_EQ(close_reason_sent(sid), 7);
        }
        {
            std::lock_guard<std::mutex> l(g_auth_mu);
            if (r.want_id) {
                ASSERT_EQ(g_auth_calls.size(), 1u);
                EXPECT_EQ(g_auth_calls[0].first, r.want_id);
                EXPECT_EQ(g_auth_calls[0].second, r.want_auth);
            } else {
                EXPECT_TRUE(g_auth_calls.empty());
            }
        }
        vamo_p2p_rtc_deinit();
    }
}

std::atomic<int> g_relays_made{0};
void *counting_create(const rtc_relay_cfg_t *cfg)
{
    g_relays_made++;
    return fake_create(cfg);
}
const rtc_relay_ops_t k_counting_udp = {counting_create, fake_send, fake_destroy, nullptr};

// LAN mode connects over ICE only, whatever relay token was given, with a session of its own
// (the token's session values are replaced by random ones).
TEST_F(RtcTest, LanModeUsesNoRelay)
{
    rtc_plugins_t p{&k_counting_udp, nullptr, nullptr, nullptr};
    rtc_set_plugins(&p);
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    g_relay_status = -1;
    struct row {
        uint32_t lan_mode;
        int relays;
        bool token_session;  // the offer carries the token's session id
    } rows[] = {
        {0, 1, true},
        {1, 0, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.lan_mode);
        g_relays_made = 0;
        std::string sid = "sid-lan" + std::to_string(r.lan_mode);
        std::string token = "{\"session\":{\"uid\":\"u\",\"devId\":\"d\",\"sessionId\":\"" + sid +
                            "\",\"iceUfrag\":\"ufr1\",\"icePassword\":\"abcdefghijklmnopqrstuvwx\",\"aesKey\":"
                            "\"00112233445566778899aabbccddeeff\"},\"ices\":[],\"udpRelay\":{\"host\":\"x\"}}";
        int before = static_cast<int>(sent_of_type("offer").size());
        EXPECT_EQ(vamo_p2p_rtc_connect("phone1", token.c_str(), static_cast<int>(token.size()), "t",
                                       {r.lan_mode, 1000}),
                  -3);
        std::vector<std::string> offers = sent_of_type("offer");
        ASSERT_GT(static_cast<int>(offers.size()), before);
        EXPECT_EQ(offers[static_cast<size_t>(before)].find("\"sessionid\":\"" + sid + "\"") != std::string::npos,
                  r.token_session);
        ASSERT_TRUE(wait_for([] {
            rtc_ctx_t *ctx = rtc_ctx_get();
            pthread_mutex_lock(&ctx->session_mutex);
            bool none = ctx->live_sessions == 0;
            pthread_mutex_unlock(&ctx->session_mutex);
            return none;
        }));
        EXPECT_EQ(g_relays_made, r.relays);
    }
}

// The peer's answer names its candidates in its description and sends no "candidate" message.
// They reach our agent, which then knows every candidate of both ends (it has no server to
// gather from) with nothing to check, and fails: the connect ends without waiting for its limit
// (the board clock stands still). The connection log lists them, the end of them last.
TEST_F(RtcTest, CandidatesInTheAnswerReachTheAgent)
{
    manual_clock();
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    std::string token = "{\"session\":{\"uid\":\"u\",\"devId\":\"d\",\"sessionId\":\"sid-ans\",\"iceUfrag\":"
                        "\"ufr1\",\"icePassword\":\"abcdefghijklmnopqrstuvwx\",\"aesKey\":"
                        "\"00112233445566778899aabbccddeeff\"},\"ices\":[]}";
    auto call = std::async(std::launch::async, [&token] {
        return vamo_p2p_rtc_connect("phone1", token.c_str(), static_cast<int>(token.size()), "t", {0, 20000});
    });
    ASSERT_TRUE(wait_for([] { return !sent_of_type("offer").empty(); }));
    const char *lines[] = {"a=candidate:1 1 UDP 2130706431 10.0.0.2 5000 typ host",
                           "a=candidate:2 1 UDP 1694498815 10.0.0.3 5001 typ srflx"};
    std::string sdp = "v=0\r\na=ice-ufrag:pf01\r\na=ice-pwd:0123456789abcdefghijklmn\r\n";
    for (const char *l : lines)
        sdp += std::string(l) + "\r\n";
    cJSON *a = cJSON_CreateObject();
    cJSON *h = cJSON_AddObjectToObject(a, "header");
    cJSON_AddStringToObject(h, "from", "phone1");
    cJSON_AddStringToObject(h, "to", "dev1");
    cJSON_AddStringToObject(h, "sessionid", "sid-ans");
    cJSON_AddStringToObject(h, "type", "answer");
    cJSON_AddStringToObject(cJSON_AddObjectToObject(a, "msg"), "sdp", sdp.c_str());
    char *answer = cJSON_PrintUnformatted(a);
    cJSON_Delete(a);
    EXPECT_EQ(vamo_p2p_rtc_set_signaling("", answer, static_cast<int>(strlen(answer))), 0);
    cJSON_free(answer);
    if (call.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        vamo_p2p_rtc_connect_break();  // the candidates never reached the agent
    EXPECT_EQ(call.get(), -3);

    cJSON *log = nullptr;
    ASSERT_TRUE(wait_for([&log] {
        std::lock_guard<std::mutex> l(g_mu);
        for (const std::string &t : g_logs)
            if (!log && t.find("\"type\":\"connection\"") != std::string::npos)
                log = cJSON_Parse(t.c_str());
        return log != nullptr;
    }));
    std::vector<std::string> listed;
    cJSON *c = nullptr;
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(cJSON_GetObjectItem(log, "handshake"), "remote_candidates"))
        listed.push_back(cJSON_GetStringValue(cJSON_GetObjectItem(c, "candidate")));
    EXPECT_EQ(listed, (std::vector<std::string>{lines[0], lines[1], ""}));
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(log, "close"), "close_reason")->valueint, 10);
    cJSON_Delete(log);
}

// cJSON's allocations counted; the one numbered g_json_fail_at fails (0: none).
int g_json_allocs = 0;
int g_json_fail_at = 0;
void *json_malloc(size_t n) { return ++g_json_allocs == g_json_fail_at ? nullptr : malloc(n); }

// The connection log when cJSON's k-th allocation fails (0: none fails): the queued text ("" when
// nothing was queued), the console lines written while it was built, and whether any failed.
struct log_attempt {
    std::string queued, console;
    bool failed;
};
log_attempt build_connection_log(rtc_session_t *s, int k)
{
    console_capture cap;
    g_json_allocs = 0;
    g_json_fail_at = k;
    cJSON_Hooks hooks{json_malloc, free};
    cJSON_InitHooks(&hooks);
    ctx_session_upload_log_connection(s);
    cJSON_InitHooks(nullptr);
    log_attempt a{"", cap.stop(), k > 0 && g_json_allocs >= k};
    std::vector<char> buf(65536);
    int32_t tag = 0;
    int len = static_cast<int>(buf.size());
    int n = vamo_p2p_msg_try_pop(s->ctx->async_q, &tag, buf.data(), &len);
    if (n > 0)
        a.queued.assign(buf.data(), static_cast<size_t>(n));
    return a;
}

// Every part of the connection log that cannot be made is left out and said with its section's
// line (a relay's handshake list with its own); when the whole log cannot be made or printed,
// nothing is queued and that is said.
TEST_F(RtcTest, ConnectionLogSaysEveryPartItCannotMake)
{
    rtc_plugins_t real{&rtc_udp_relay_ops, nullptr, nullptr, nullptr};
    rtc_set_plugins(&real);
    auto *ctx = new rtc_ctx_t();
    ctx->opt = options();
    ctx->async_q = vamo_p2p_msg_create();
    uv_loop_t loop;
    ASSERT_EQ(uv_loop_init(&loop), 0);
    auto *s = new rtc_session_t();
    s->ctx = ctx;
    s->handle = 3;
    s->start_ms = vamo_p2p_misc_now_ms();
    s->params.incoming = 1;
    snprintf(s->params.session_id, sizeof(s->params.session_id), "sid-log");
    snprintf(s->params.ice_servers, sizeof(s->params.ice_servers),
             "[{\"urls\":\"turn:127.0.0.1:3478\",\"username\":\"u\",\"credential\":\"c\"}]");
    snprintf(s->params.udp_token, sizeof(s->params.udp_token),
             "{\"urls\":[\"udp4:127.0.0.1:9\"],\"domain\":\"relay.test\",\"sessionId\":\"sid-log\","
             "\"username\":\"u\",\"credential\":\"c\"}");
    s->local_cands.push_back({"a=candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ host", s->start_ms});
    s->remote_cands.push_back({"", s->start_ms});
    // A UDP relay that has begun its handshake with one server.
    rtc_relay_cfg_t cfg{};
    cfg.loop = &loop;
    cfg.on_status = [](void *, int) {};
    cfg.on_data = [](void *, const uint8_t *, size_t) {};
    cfg.role = 1;
    snprintf(cfg.local_id, sizeof(cfg.local_id), "dev1");
    snprintf(cfg.remote_id, sizeof(cfg.remote_id), "app1");
    snprintf(cfg.session_id, sizeof(cfg.session_id), "sid-log");
    snprintf(cfg.token, sizeof(cfg.token), "%s", s->params.udp_token);
    s->relay[RTC_TP_UDP] = rtc_udp_relay_ops.create(&cfg);
    ASSERT_NE(s->relay[RTC_TP_UDP], nullptr);
    for (int i = 0; i < 5; i++)
        uv_run(&loop, UV_RUN_NOWAIT);

    log_attempt whole = build_connection_log(s, 0);
    cJSON *ref = cJSON_Parse(whole.queued.c_str());
    ASSERT_NE(ref, nullptr) << whole.queued;
    cJSON *ref_udp = cJSON_GetObjectItem(cJSON_GetObjectItem(ref, "handshake"), "udp");
    ASSERT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(ref_udp, "handshakes")), 1) << whole.queued;
    ASSERT_EQ(whole.console.find("failed"), std::string::npos) << whole.console;
    struct section {
        const char *member;
        std::vector<const char *> lines;  // any of them says what was left out
    };
    const section sections[] = {
        {"open",
         {"ctx_session_upload_log_connection_open error: create json item failed\n",
          "ctx_session_upload_log_connection_open error: create channel buffer bytes object failed\n"}},
        {"handshake",
         {"ctx_session_upload_log_connection_handshak error: create json item failed\n",
          "create JSON for udp handshakes failed\n", "create JSON for udp handshake failed\n",
          "create JSON for udp handshake child item failed\n"}},
        {"close",
         {"ctx_session_upload_log_connection_close error: create json object failed\n",
          "ctx_session_upload_log_connection_close error: create channel bytes object failed\n",
          "ctx_session_upload_log_connection_close error: create json item failed\n"}},
    };
    auto said = [](const std::string &console, const std::vector<const char *> &lines) {
        for (const char *l : lines)
            if (console.find(l) != std::string::npos)
                return true;
        return false;
    };
    int tried = 0;
    for (int k = 1;; k++) {
        SCOPED_TRACE(k);
        log_attempt a = build_connection_log(s, k);
        if (!a.failed) {
            EXPECT_EQ(a.queued, whole.queued);
            break;
        }
        tried++;
        if (a.queued.empty()) {
            EXPECT_TRUE(said(a.console, {"ctx_session_upload_log_connection error: create json object failed\n",
                                          "ctx_session_upload_log_connection_open error: print json failed\n"}))
                << a.console;
            continue;
        }
        cJSON *got = cJSON_Parse(a.queued.c_str());
        ASSERT_NE(got, nullptr) << a.queued;
        for (const section &sec : sections) {
            cJSON *want_part = cJSON_GetObjectItem(ref, sec.member);
            cJSON *got_part = cJSON_GetObjectItem(got, sec.member);
            if (!got_part || !cJSON_Compare(want_part, got_part, 1)) {
                EXPECT_TRUE(said(a.console, sec.lines)) << sec.member << " left out silently:\n" << a.queued;
            }
        }
        cJSON_Delete(got);
    }
    EXPECT_GT(tried, 100);
    cJSON_Delete(ref);
    rtc_udp_relay_ops.destroy(s->relay[RTC_TP_UDP]);
    for (int i = 0; i < 50 && uv_run(&loop, UV_RUN_NOWAIT) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(uv_loop_close(&loop), 0);
    delete s;
    vamo_p2p_msg_destroy(ctx->async_q);
    delete ctx;
}

// A message to the peer goes whole or not at all: one whose header or body cannot be made is
// never sent in part (a "candidate" without its "msg", a header without its "to").
TEST_F(RtcTest, MessageThatCannotBeMadeWholeIsNotSent)
{
    auto *ctx = new rtc_ctx_t();
    ctx->opt = options();
    ctx->mqtt_q = vamo_p2p_msg_create();
    ctx->lan_q = vamo_p2p_msg_create();
    auto *s = new rtc_session_t();
    s->ctx = ctx;
    s->params.webrtc = 1;  // no in-band channel
    snprintf(s->params.remote_id, sizeof(s->params.remote_id), "app1");
    snprintf(s->params.session_id, sizeof(s->params.session_id), "sid-msg");
    snprintf(s->params.trace_id, sizeof(s->params.trace_id), "trace");
    auto send = [s](int k) {
        cJSON *msg = cJSON_CreateObject();
        cJSON_AddStringToObject(msg, "candidate", "a=candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ host");
        g_json_allocs = 0;
        g_json_fail_at = k;
        cJSON_Hooks hooks{json_malloc, free};
        cJSON_InitHooks(&hooks);
        rtc_session_send_msg(s, "candidate", msg);
        cJSON_InitHooks(nullptr);
        std::vector<char> buf(8192);
        int32_t tag = 0;
        int len = static_cast<int>(buf.size());
        int n = vamo_p2p_msg_try_pop(s->ctx->mqtt_q, &tag, buf.data(), &len);
        vamo_p2p_msg_clear(s->ctx->lan_q);
        return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
    };
    const std::string whole = send(0);
    ASSERT_NE(whole.find("\"msg\":{\"candidate\""), std::string::npos) << whole;
    int failures = 0;
    for (int k = 1;; k++) {
        SCOPED_TRACE(k);
        std::string sent = send(k);
        if (g_json_allocs < k) {
            EXPECT_EQ(sent, whole);
            break;
        }
        failures++;
        EXPECT_TRUE(sent.empty() || sent == whole) << sent;
    }
    EXPECT_GT(failures, 10);
    delete s;
    vamo_p2p_msg_destroy(ctx->mqtt_q);
    vamo_p2p_msg_destroy(ctx->lan_q);
    delete ctx;
}

// ---- descriptions on the wire ----

// The description in the first message of that type we sent; empty when none came. The
// message reaches the callback from the library's MQTT thread, maybe after the call that sent
// it returned.
std::string sent_sdp(const char *type)
{
    wait_for([type] { return !sent_of_type(type).empty(); });
    std::vector<std::string> msgs = sent_of_type(type);
    if (msgs.empty())
        return "";
    cJSON *j = cJSON_Parse(msgs[0].c_str());
    cJSON *sdp = cJSON_GetObjectItem(cJSON_GetObjectItem(j, "msg"), "sdp");
    std::string out = cJSON_IsString(sdp) ? sdp->valuestring : "";
    cJSON_Delete(j);
    return out;
}

// Golden lines are literal, except "{n}" for a decimal number and "{t}" for a random token
// (track id, ICE credential, fingerprint digest). Every line must end in CR LF.
void expect_lines(const std::string &sdp, const std::vector<std::string> &golden)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = sdp.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(sdp.substr(at, end - at));
    EXPECT_EQ(at, sdp.size()) << "text after the last CR LF: " << sdp.substr(at);
    for (size_t i = 0; i < golden.size() || i < lines.size(); i++) {
        const std::string want = i < golden.size() ? golden[i] : "(none)";
        const std::string got = i < lines.size() ? lines[i] : "(none)";
        std::string pattern;
        for (size_t k = 0; k < want.size(); k++) {
            if (want.compare(k, 3, "{n}") == 0) {
                pattern += "[0-9]+", k += 2;
            } else if (want.compare(k, 3, "{t}") == 0) {
                pattern += "[^ ]+", k += 2;
            } else {
                if (strchr(".^$|()[]{}*+?\\/", want[k]))
                    pattern += '\\';
                pattern += want[k];
            }
        }
        EXPECT_TRUE(std::regex_match(got, std::regex(pattern))) << "line " << i + 1 << ": got  " << got
                                                                << "\n        want " << want;
    }
}

// The independent check (sdp_check.py); its findings, one a line, empty when it found none.
std::string python_check(const char *kind, const std::string &sdp, const std::string &offer_sdp = "")
{
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(MONITOR_SOURCE_DIR) + "/tests/vamo_p2p/sdp_check.py", kind, sdp};
    if (!offer_sdp.empty())
        argv.push_back(offer_sdp);
    std::string out;
    int rc = test_support::run_output(argv, &out);
    return rc == 0 && out.empty() ? "" : "exit " + std::to_string(rc) + ": " + out;
}

const std::vector<std::string> k_session_part = {"v=0", "o=- {n} 1 IN IP4 127.0.0.1", "s=-", "t=0 0"};
const std::vector<std::string> k_ice_lines = {"c=IN IP4 0.0.0.0", "a=rtcp:9 IN IP4 0.0.0.0",
                                              "a=ice-ufrag:{t}", "a=ice-pwd:{t}", "a=ice-options:trickle"};

std::vector<std::string> lines_of(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A data session's offer (the device calling, 4 channels) and the answer the device gives when
// that same offer comes from a phone: the key travels in the offer and comes back in the answer,
// the answer has the offer's section and always 3 channels, the cname is our id.
TEST_F(RtcTest, DataSessionDescriptionsOnTheWire)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    g_relay_status = -1;
    const std::string key = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    std::string token = "{\"session\":{\"uid\":\"u\",\"devId\":\"d\",\"sessionId\":\"sid-out\",\"iceUfrag\":"
                        "\"ufr1\",\"icePassword\":\"abcdefghijklmnopqrstuvwx\",\"aesKey\":\"" + key +
                        "\"},\"udpRelay\":{\"host\":\"x\"}}";
    ASSERT_EQ(vamo_p2p_rtc_connect("phone1", token.c_str(), static_cast<int>(token.size()), "t", {0, 1000}), -3);
    std::string sent_offer = sent_sdp("offer");
    expect_lines(sent_offer, lines_of({k_session_part,
                                       {"a=group:BUNDLE vamo0", "a=msid-semantic: WMS sid-out",
                                        "m=application 9 vamo 6001"},
                                       {"c=IN IP4 0.0.0.0", "a=rtcp:9 IN IP4 0.0.0.0", "a=ice-ufrag:ufr1",
                                        "a=ice-pwd:abcdefghijklmnopqrstuvwx", "a=ice-options:trickle"},
                                       {"a=aes-key:" + key, "a=mid:vamo0", "a=rtpmap:6001 AES/KCP 4",
                                        "a=ssrc:0 cname:dev1"}}));
    EXPECT_EQ(python_check("offer", sent_offer), "");

    g_relay_status = 1;
    std::string text = offer("phone1", "dev1", "sid-in", "\"udp_token\":{}", sent_offer);
    ASSERT_EQ(vamo_p2p_rtc_set_signaling("phone1", text.c_str(), static_cast<int>(text.size())), 0);
    int handle = vamo_p2p_rtc_listen();
    ASSERT_GT(handle, 0);
    std::string answer = sent_sdp("answer");
    expect_lines(answer, lines_of({k_session_part,
                                   {"a=group:BUNDLE vamo0", "a=msid-semantic: WMS sid-in",
                                    "m=application 9 vamo 6001"},
                                   k_ice_lines,
                                   {"a=aes-key:" + key, "a=mid:vamo0", "a=rtpmap:6001 AES/KCP 3",
                                    "a=ssrc:0 cname:dev1"}}));
    EXPECT_EQ(python_check("answer", answer, sent_offer), "");
    vamo_p2p_rtc_close(handle, 0);
}

// A WebRTC session's answer to a browser's offer (Opus first, VP8 first, several H264 formats
// with their RTX): PCMU only, the first H264 with its RTX, our profile, setup active.
TEST_F(RtcTest, WebRtcAnswerOnTheWire)
{
    vamo_p2p_rtc_options_t o = options();
    o.on_auth = [](const char *, int, const char *, int) { return 0; };
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    rtc_ctx_t *ctx = rtc_ctx_get();
    ASSERT_TRUE(wait_for([ctx] { return vamo_p2p_msg_size(ctx->identity_q) > 0; }));
    std::ifstream in(std::string(MONITOR_SOURCE_DIR) + "/tests/vamo_p2p/fixtures/chromium156_offer.sdp",
                     std::ios::binary);
    std::string browser((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(browser.empty());
    std::string text = offer("viewer", "dev1", "sid-w", "\"mode\":\"webrtc\",\"token\":[]", browser);
    ASSERT_EQ(vamo_p2p_rtc_set_signaling("viewer", text.c_str(), static_cast<int>(text.size())), 0);
    ASSERT_TRUE(wait_for([] { return !sent_of_type("answer").empty(); }));
    std::string answer = sent_sdp("answer");
    const std::vector<std::string> dtls = {"a=fingerprint:sha-256 {t}", "a=setup:active"};
    expect_lines(answer, lines_of({k_session_part,
                                   {"a=group:BUNDLE 0 1", "a=msid-semantic: WMS sid-w",
                                    "m=audio 9 UDP/TLS/RTP/SAVPF 0"},
                                   k_ice_lines, dtls,
                                   {"a=mid:0", "a=sendrecv", "a=msid:sid-w {t}", "a=rtcp-mux",
                                    "a=rtpmap:0 PCMU/8000", "a=ssrc:{n} cname:dev1",
                                    "m=video 9 UDP/TLS/RTP/SAVPF 102 103"},
                                   k_ice_lines, dtls,
                                   {"a=mid:1", "a=sendonly", "a=msid:sid-w {t}", "a=rtcp-mux",
                                    "a=rtpmap:102 H264/90000", "a=rtcp-fb:102 ccm fir", "a=rtcp-fb:102 nack",
                                    "a=rtcp-fb:102 nack pli",
                                    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f",
                                    "a=rtpmap:103 rtx/90000", "a=fmtp:103 apt=102", "a=ssrc-group:FID {n} {n}",
                                    "a=ssrc:{n} cname:dev1", "a=ssrc:{n} cname:dev1"}}));
    EXPECT_EQ(python_check("answer", answer, browser), "");
}

}  // namespace

// A session takes the identity waiting in the pool, which the async thread then refills; with
// the pool empty it shares the current one.
TEST_F(RtcTest, DtlsIdentityFromThePoolOrTheCurrentOne)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    rtc_ctx_t *ctx = rtc_ctx_get();
    ASSERT_TRUE(wait_for([ctx] { return vamo_p2p_msg_size(ctx->identity_q) > 0; }));
    std::string cert1, key1, fp1, cert2, key2, fp2;
    EXPECT_EQ(ctx_take_identity(ctx, &cert1, &key1, &fp1), 1);
    EXPECT_EQ(fp1.rfind("sha-256 ", 0), 0u) << fp1;
    // Taken back to back, the pool is normally empty; a record the async thread made meanwhile
    // becomes the current identity, which an empty pool then hands out.
    int got = 1;
    for (int i = 0; i < 50 && got == 1; i++) {
        got = ctx_take_identity(ctx, &cert2, &key2, &fp2);
        if (got == 1) {
            EXPECT_NE(fp2, fp1);
            fp1 = fp2, cert1 = cert2;
        }
    }
    ASSERT_EQ(got, 0);
    EXPECT_EQ(fp2, fp1);
    EXPECT_EQ(cert2, cert1);
    ASSERT_TRUE(wait_for([ctx] { return vamo_p2p_msg_size(ctx->identity_q) > 0; }));
    EXPECT_EQ(ctx_take_identity(ctx, &cert2, &key2, &fp2), 1);
    EXPECT_NE(fp2, fp1);
    vamo_p2p_rtc_deinit();
}

namespace {

// The stream an offer asks for reaches the application as it was sent; a number no stream
// can have is no stream (converted, 4294967298 would have been stream 2).
TEST_F(RtcTest, OfferStreamTypeOutsideItsRangeIsNone)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    struct Case {
        const char *stream_type;
        int32_t want;
    } cases[] = {{"2", 2}, {"2.5", 2}, {"4294967298", 0}, {"1e20", 0}, {"-3", 0}};
    int n = 0;
    for (const Case &c : cases) {
        std::string sid = "sid-st-" + std::to_string(++n);
        std::string text = offer("phone1", "dev1", sid, std::string("\"udp_token\":{},\"stream_type\":") + c.stream_type);
        ASSERT_EQ(vamo_p2p_rtc_set_signaling("phone1", text.c_str(), static_cast<int>(text.size())), 0);
        int handle = vamo_p2p_rtc_listen();
        ASSERT_GT(handle, 0) << c.stream_type;
        vamo_p2p_rtc_session_info_t info{};
        ASSERT_EQ(vamo_p2p_rtc_get_session_info(handle, &info), 0);
        EXPECT_STREQ(info.session_id, sid.c_str());
        EXPECT_EQ(info.stream_type, c.want) << c.stream_type;
        ASSERT_EQ(vamo_p2p_rtc_close(handle, 0), 0);
        ASSERT_TRUE(wait_for([&] { return vamo_p2p_rtc_check_session(handle) == -11; }));
    }
    vamo_p2p_rtc_deinit();
}

}  // namespace

namespace {

// ---- session life: what is made when, what a failure keeps, what stays invalid ----

std::atomic<int> g_relays_gone{0};
std::atomic<int> g_relay_ticks{0};
void counting_destroy(void *relay)
{
    g_relays_gone++;
    fake_destroy(relay);
}
const rtc_relay_ops_t k_destroy_counting_udp = {fake_create, fake_send, counting_destroy, nullptr};

uint32_t live_sessions()
{
    rtc_ctx_t *ctx = rtc_ctx_get();
    if (!ctx)
        return 0;
    pthread_mutex_lock(&ctx->session_mutex);
    uint32_t n = ctx->live_sessions;
    pthread_mutex_unlock(&ctx->session_mutex);
    return n;
}

std::string peer_disconnect(const std::string &from, const std::string &sid)
{
    return "{\"header\":{\"from\":\"" + from + "\",\"to\":\"dev1\",\"sessionid\":\"" + sid +
           "\",\"type\":\"disconnect\"},\"msg\":{}}";
}

// A session that failed keeps its transports until the application closes it; they go with
// the session.
TEST_F(RtcTest, FailedSessionKeepsItsTransportsUntilClosed)
{
    rtc_plugins_t p{&k_destroy_counting_udp, nullptr, nullptr, nullptr};
    rtc_set_plugins(&p);
    g_relays_gone = 0;
    g_relay_ticks = 0;
    g_relay_tick = [](const rtc_relay_cfg_t &) { g_relay_ticks++; };
    int handle = start_with_session("phone1", "sid-f");
    ASSERT_GT(handle, 0);
    deliver(peer_disconnect("phone1", "sid-f"));
    ASSERT_TRUE(wait_for([&] { return vamo_p2p_rtc_check_session(handle) == -13; }));
    // The relay still runs on the worker after the pass that failed the session.
    int ticks = g_relay_ticks;
    EXPECT_TRUE(wait_for([ticks] { return g_relay_ticks >= ticks + 2; }));
    EXPECT_EQ(g_relays_gone, 0);
    ASSERT_TRUE(wait_for([] { return close_reason_sent("sid-f") != -100; }));
    EXPECT_EQ(close_reason_sent("sid-f"), 5);
    ASSERT_EQ(vamo_p2p_rtc_close(handle, 0), 0);
    ASSERT_TRUE(wait_for([&] { return vamo_p2p_rtc_check_session(handle) == -11; }));
    EXPECT_TRUE(wait_for([] { return g_relays_gone == 1; }));
}

int failing_open(rtc_session_t *) { return -1; }

// A data session gets its channels when it is made: an offer whose channels cannot be made is
// refused there ("disconnect" with reasons 0 and 0), and no session is left behind.
TEST_F(RtcTest, DataSessionWhoseChannelsCannotBeMadeIsRefused)
{
    static rtc_channel_ops_t ops;
    ops = rtc_channel_default_ops;
    ops.open = failing_open;
    rtc_plugins_t p{nullptr, nullptr, nullptr, &ops};
    rtc_set_plugins(&p);
    struct restore {
        ~restore()
        {
            vamo_p2p_rtc_deinit();
            rtc_plugins_t back{nullptr, nullptr, nullptr, &rtc_channel_default_ops};
            rtc_set_plugins(&back);
        }
    } restore_channels;
    console_capture log;
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    deliver(offer("phone1", "dev1", "sid-r"));
    ASSERT_TRUE(wait_for([] { return close_reason_sent("sid-r") != -100; }));
    EXPECT_EQ(close_reason_sent("sid-r"), 0);
    EXPECT_EQ(live_sessions(), 0u);
    EXPECT_TRUE(sent_of_type("answer").empty());
    vamo_p2p_rtc_deinit();
    std::string console = log.stop();
    EXPECT_NE(console.find(": create session failed\n"), std::string::npos);
    EXPECT_EQ(console.find("init mbedtls failed"), std::string::npos);
}

// A state no handler owns stays as it is: nothing runs and nothing is said for the session.
TEST_F(RtcTest, InvalidStateHasNoHandler)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    rtc_session_t *s = new rtc_session_t();
    pthread_mutex_init(&s->mutex, nullptr);
    s->ctx = rtc_ctx_get();
    s->refs = 1;
    s->linked = 1;
    s->state = RTC_STATE_INVALID;
    rtc_session_run_state_machine(s);
    EXPECT_EQ(s->state, RTC_STATE_INVALID);
    EXPECT_EQ(s->entered, 0);
    EXPECT_EQ(s->result_posted, 0);
    pthread_mutex_destroy(&s->mutex);
    delete s;
}

// An incoming session that fails before it streams is closed by the waiting listen, which goes
// on waiting and returns the next session that streams.
TEST_F(RtcTest, ListenClosesAFailedIncomingSessionAndWaitsOn)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    g_relay_status = -1;
    std::atomic<int> got{0};
    std::thread listener([&] { got = vamo_p2p_rtc_listen(); });
    deliver(offer("phone1", "dev1", "sid-bad"));
    EXPECT_TRUE(wait_for([] { return close_reason_sent("sid-bad") == 10; }));
    EXPECT_TRUE(wait_for([] { return live_sessions() == 0; })) << "closed by listen";
    EXPECT_EQ(got, 0);
    g_relay_status = 1;
    deliver(offer("phone1", "dev1", "sid-good"));
    listener.join();
    ASSERT_GT(got, 0);
    vamo_p2p_rtc_session_info_t info{};
    ASSERT_EQ(vamo_p2p_rtc_get_session_info(got, &info), 0);
    EXPECT_STREQ(info.session_id, "sid-good");
}

// An ICE agent may report its end from inside a call the session makes to it, so that the
// session's state machine runs again within its own pass. Here the agent has no server to gather
// from and none of the offer's candidates can be paired, so it fails as soon as it learns the
// offer's candidates are complete: the session fails once, its listen closes it, and it goes.
TEST_F(RtcTest, IceThatFailsInsideTheFirstPassEndsTheSessionOnce)
{
    console_capture log;
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    std::atomic<int> got{0};
    std::thread listener([&] { got = vamo_p2p_rtc_listen(); });
    const std::string sdp = "v=0\r\na=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
                            "a=aes-key:00112233445566778899aabbccddeeff\r\n"
                            "a=candidate:1 1 udp 2122260223 peer.local 50000 typ host\r\n";
    deliver(offer("phone1", "dev1", "sid-ice", "\"token\":[]", sdp));
    EXPECT_TRUE(wait_for([] { return close_reason_sent("sid-ice") == 10; }));
    EXPECT_TRUE(wait_for([] { return live_sessions() == 0; })) << "closed by listen and destroyed";
    ASSERT_EQ(vamo_p2p_rtc_listen_break(), 0);
    listener.join();
    EXPECT_EQ(got, -16);
    EXPECT_EQ(sent_of_type("disconnect").size(), 1u);
    std::string text = log.stop();
    EXPECT_EQ(text.find("INVALID"), std::string::npos);
}

// The phone's data session gives up on ICE when its agent does, not at the session's time limit.
// The offer's one candidate (IPv6, where the agent has IPv4 candidates only) can form no pair:
// once the agent has gathered, it fails, and with the relay refused the session fails "connect
// failed" at once, without board time. An offer whose one candidate is an mDNS name hid the
// phone's address, which only the phone's own check can show: the agent waits for it and the
// session ends "connect timeout" at its 15 s limit.
TEST_F(RtcTest, IceThatCanFormNoPairEndsTheSessionAtOnceUnlessThePeerHidItsAddress)
{
    console_capture log;
    manual_clock();
    stun_stand_in stun({VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR});
    ASSERT_TRUE(stun.ready());
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    g_relay_status = -1;
    g_relay_ticks = 0;
    g_relay_tick = [](const rtc_relay_cfg_t &) { g_relay_ticks++; };
    const std::string token = "\"token\":[{\"urls\":\"stun:127.0.0.1:" + std::to_string(stun.port()) +
                              "\"}],\"udp_token\":{}";
    auto gathered = [](const std::string &sid) {
        for (const std::string &t : sent_for("candidate", sid))
            if (t.find("\"candidate\":\"\"") != std::string::npos)
                return true;
        return false;
    };
    auto close_time = [](const std::string &sid) { return connection_number(sid, {"close", "close_time_ms"}); };
    const struct {
        const char *sid;
        const char *address;
        uint64_t ends_at_ms;  // board time from the offer
    } rows[] = {
        {"sid-v6", "2001:db8::5", 0},
        {"sid-mdns", "6a1d0c4e-52f8-4d3b-9b1e-0f7c2a9d4e11.local", 15000},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.sid);
        const std::string sdp = std::string("v=0\r\na=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
                                            "a=aes-key:00112233445566778899aabbccddeeff\r\n"
                                            "a=candidate:1 1 udp 2122260223 ") +
                                r.address + " 50000 typ host\r\n";
        deliver(offer("phone1", "dev1", r.sid, token, sdp));
        ASSERT_TRUE(wait_for([&] {
            stun.serve();
            return gathered(r.sid);
        })) << "our gathering did not end";
        // A few relay ticks on the worker: the pass that ended our gathering is over.
        int t = g_relay_ticks;
        ASSERT_TRUE(wait_for([t] { return g_relay_ticks >= t + 3; }));
        board_clock_advance_ms(r.ends_at_ms);
        ASSERT_TRUE(wait_for([&] { return close_time(r.sid) != -100 && close_reason_sent(r.sid) != -100; }))
            << "the session did not end";
        EXPECT_EQ(close_reason_sent(r.sid), 10);
        EXPECT_EQ(close_time(r.sid), double(r.ends_at_ms));
    }
    std::string console = log.stop();
    auto count = [&console](const std::string &text) {
        size_t n = 0;
        for (size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count(" connect failed\n"), 1u);
    EXPECT_EQ(count(" connect timeout\n"), 1u);
}

// ---- control messages and retransmission ----

// Refused control messages and texts that are not JSON, as the console shows them: four of the
// refusals end without a line feed.
TEST_F(RtcTest, RefusalLinesOfControlAndSignalling)
{
    console_capture log;
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    rtc_ctx_t *ctx = rtc_ctx_get();
    struct row {
        const char *cmd, *line;
        bool line_feed;
    } rows[] = {
        {"connect", "invalid control msg:connect: invalid args", false},
        {"close", "invalid control msg:close: invalid args", false},
        {"retransmit_signaling", "invalid control msg:retransmit_signaling: invalid args", true},
        {"set_remote_online", "invalid control msg:set_remote_online: invalid args", false},
        {"reset", "invalid control msg:reset: invalid args", false},
    };
    for (const row &r : rows) {
        std::string text = std::string("{\"cmd\":\"") + r.cmd + "\",\"args\":{}}";
        ASSERT_EQ(ctx_post_control(ctx, text.c_str(), static_cast<int>(text.size())), 0);
    }
    EXPECT_EQ(vamo_p2p_rtc_set_signaling("p", "", 0), 0) << "no text is no JSON, not a failure";
    // The worker takes its messages in order: the break comes after every refusal above.
    ASSERT_EQ(vamo_p2p_rtc_listen_break(), 0);
    EXPECT_EQ(vamo_p2p_rtc_listen(), -16);
    vamo_p2p_rtc_deinit();
    EXPECT_EQ(vamo_p2p_rtc_set_signaling("p", "{}", 2), -1);
    std::string console = log.stop();
    for (const row &r : rows) {
        SCOPED_TRACE(r.cmd);
        size_t at = console.find(std::string(": ") + r.line);
        ASSERT_NE(at, std::string::npos);
        at += 2 + strlen(r.line);
        ASSERT_LT(at, console.size()) << "another line follows";
        EXPECT_EQ(console[at] == '\n', r.line_feed) << console.substr(at, 40);
    }
    EXPECT_NE(console.find(": set signaling: not a json\n"), std::string::npos);
    EXPECT_NE(console.find(": set signaling: sdk not init\n"), std::string::npos);
    EXPECT_NE(console.find(": vamo_p2p_rtc_set_signaling: error\n"), std::string::npos);
}

// A connect whose message the worker could not take (longer than the worker reads, or than the
// queue takes) fails with -3 at once rather than waiting for a session that is never made.
TEST_F(RtcTest, ConnectWhoseMessageCannotBeTakenFails)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    for (size_t pad : {size_t(9000), size_t(210000)}) {
        SCOPED_TRACE(pad);
        std::string token = "{\"udpRelay\":{\"host\":\"x\"},\"pad\":\"" + std::string(pad, 'p') + "\"}";
        auto call = std::async(std::launch::async, [&token] {
            return vamo_p2p_rtc_connect("phone1", token.c_str(), static_cast<int>(token.size()), "t", {0, 5000});
        });
        bool done = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!done)
            vamo_p2p_rtc_deinit();  // frees the call so the test can end
        EXPECT_EQ(call.get(), -3);
        ASSERT_TRUE(done);
    }
    EXPECT_EQ(live_sessions(), 0u);
}

// A repeated offer is answered again whatever the peer's ids hold: they reach the worker's
// retransmission as JSON strings, quotes and backslashes included.
TEST_F(RtcTest, RepeatedOfferFromIdsWithQuotesIsAnsweredAgain)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    g_relay_status = 0;  // the session keeps connecting, so it answers repeats
    std::string first = offer("ph\"one\\1", "dev1", "sid-\"q\"");
    deliver(first);
    ASSERT_TRUE(wait_for([] { return sent_of_type("answer").size() == 1; }));
    deliver(first);
    EXPECT_TRUE(wait_for([] { return sent_of_type("answer").size() == 2; }));
    EXPECT_EQ(live_sessions(), 1u);
}

// A session keeps each header id in a field of 64 characters. An offer with an id that does not
// fit is refused at once, to the ids as they came; one kept cut would have lost the offer's
// description, answered nowhere and waited out its time limit.
TEST_F(RtcTest, OfferWithAnIdTooLongToKeepIsRefused)
{
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    g_relay_status = 0;  // sessions keep connecting
    const std::string fits(63, 'f'), cut(64, 'c');
    struct row {
        const char *what;
        std::string from, sid, sub_dev, moto;
        bool answered;
    } rows[] = {
        {"every id just fits", fits, "s0" + std::string(61, '0'), fits, fits, true},
        {"peer id", cut, "s1", "", "", false},
        {"session id", "phone", std::string(64, '2'), "", "", false},
        {"sub-device id", "phone", "s3", cut, "", false},
        {"moto id", "phone", "s4", "", cut, false},
    };
    for (const row &r : rows) {
        std::string text = offer(r.from, "dev1", r.sid, "\"udp_token\":{}", k_key_only_sdp, r.sub_dev);
        if (!r.moto.empty())
            text.replace(text.find("\"type\":\"offer\""), 14, "\"type\":\"offer\",\"moto_id\":\"" + r.moto + "\"");
        deliver(text);
    }
    deliver(offer("phone", "dev1", "last"));
    // Sent by type and session id: [answer, disconnect] of each row's session.
    auto sent = [](const char *type, const std::string &sid) {
        std::vector<cJSON *> out;
        for (const std::string &t : sent_of_type(type)) {
            cJSON *j = cJSON_Parse(t.c_str());
            cJSON *h = cJSON_GetObjectItem(j, "header");
            if (sid == cJSON_GetObjectItem(h, "sessionid")->valuestring)
                out.push_back(j);
            else
                cJSON_Delete(j);
        }
        return out;
    };
    auto count = [&sent](const char *type, const std::string &sid) {
        std::vector<cJSON *> v = sent(type, sid);
        for (cJSON *j : v)
            cJSON_Delete(j);
        return v.size();
    };
    // The worker takes the offers in order and each goes out on the one MQTT thread in order.
    ASSERT_TRUE(wait_for([&] { return count("answer", "last") == 1 && count("answer", rows[0].sid) == 1; }));
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(count("answer", r.sid), r.answered ? 1u : 0u);
        std::vector<cJSON *> refusals = sent("disconnect", r.sid);
        ASSERT_EQ(refusals.size(), r.answered ? 0u : 1u);
        for (cJSON *d : refusals) {
            cJSON *h = cJSON_GetObjectItem(d, "header");
            cJSON *m = cJSON_GetObjectItem(d, "msg");
            EXPECT_EQ(std::string(cJSON_GetObjectItem(h, "to")->valuestring), r.from);
            EXPECT_EQ(std::string(cJSON_GetObjectItem(h, "sub_dev_id")->valuestring), r.sub_dev);
            EXPECT_EQ(std::string(cJSON_GetObjectItem(h, "moto_id")->valuestring), r.moto);
            EXPECT_EQ(cJSON_GetObjectItem(m, "close_reason")->valueint, 0);
            EXPECT_EQ(cJSON_GetObjectItem(m, "close_reason_local")->valueint, 0);
            cJSON_Delete(d);
        }
    }
    {
        std::lock_guard<std::mutex> l(g_mu);
        EXPECT_NE(std::find(g_to.begin(), g_to.end(), "moto:" + cut), g_to.end()) << "routed by the whole moto id";
    }
    EXPECT_EQ(live_sessions(), 2u) << "the one that fits and the last";
}

// Until the peer answers, an outgoing session whose ICE is still pending sends again what it
// sent: at 1500 ms from the start of P2P_CONNECT, then each time that time reaches the doubled
// interval, by MQTT only; set_remote_online halves the interval.
TEST_F(RtcTest, SignallingRetransmittedAtADoublingInterval)
{
    manual_clock();
    vamo_p2p_rtc_options_t o = options();
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    g_relay_status = 0;
    g_relay_ticks = 0;
    // Stands for an ICE agent still checking: the session's ICE status stays pending.
    g_relay_tick = [](const rtc_relay_cfg_t &cfg) {
        static_cast<rtc_session_t *>(cfg.user)->status[RTC_TP_ICE] = 0;
        g_relay_ticks++;
    };
    std::string token = "{\"udpRelay\":{\"host\":\"x\"}}";
    auto call = std::async(std::launch::async, [&token] {
        return vamo_p2p_rtc_connect("phone1", token.c_str(), static_cast<int>(token.size()), "t", {0, 30000});
    });
    auto offers = [] { return sent_of_type("offer").size(); };
    auto lan_offers = [] {
        std::lock_guard<std::mutex> l(g_mu);
        size_t n = 0;
        for (const std::string &t : g_lan)
            n += t.find("\"type\":\"offer\"") != std::string::npos;
        return n;
    };
    // A few passes of the worker (the relay ticks as often as the session's timer).
    auto settle = [] {
        int t = g_relay_ticks;
        ASSERT_TRUE(wait_for([t] { return g_relay_ticks >= t + 3; }));
    };
    ASSERT_TRUE(wait_for([&] { return offers() == 1 && lan_offers() == 1; }));
    settle();
    struct step {
        uint64_t advance;  // ms, on the board clock
        bool remote_online;
        size_t offers;
    } steps[] = {
        {1499, false, 1}, {1, false, 2},  // 1500: the first, then 3000
        {1499, false, 2}, {1, false, 3},  // 3000: the second, then 6000
        {0, true, 4},                     // halved to 3000, reached already
        {2999, false, 4}, {1, false, 5},  // 6000 again
    };
    for (const step &st : steps) {
        SCOPED_TRACE(st.offers);
        board_clock_advance_ms(st.advance);
        if (st.remote_online) {
            ASSERT_EQ(vamo_p2p_rtc_set_remote_online("phone1"), 0);
        }
        settle();
        EXPECT_TRUE(wait_for([&] { return offers() == st.offers; })) << offers();
    }
    settle();
    EXPECT_EQ(offers(), 5u);
    EXPECT_EQ(lan_offers(), 1u) << "retransmissions go by MQTT only";
    ASSERT_EQ(vamo_p2p_rtc_connect_break(), 0);
    EXPECT_EQ(call.get(), -3);
}

// What the library holds between sessions: queued messages per queue, undelivered session
// results and sessions not yet destroyed.
struct held_state {
    int queued[5];
    size_t results;
    uint32_t live;
    bool operator==(const held_state &o) const
    {
        return std::equal(std::begin(queued), std::end(queued), std::begin(o.queued)) &&
               results == o.results && live == o.live;
    }
};

held_state held_now(rtc_ctx_t *ctx)
{
    held_state h{{vamo_p2p_msg_size(ctx->worker_q), vamo_p2p_msg_size(ctx->async_q),
                  vamo_p2p_msg_size(ctx->identity_q), vamo_p2p_msg_size(ctx->mqtt_q),
                  vamo_p2p_msg_size(ctx->lan_q)},
                 0,
                 0};
    pthread_mutex_lock(&ctx->result_mutex);
    h.results = ctx->results.size();
    pthread_mutex_unlock(&ctx->result_mutex);
    pthread_mutex_lock(&ctx->session_mutex);
    h.live = ctx->live_sessions;
    pthread_mutex_unlock(&ctx->session_mutex);
    return h;
}

std::string held_text(const held_state &h)
{
    std::string t = "queued";
    for (int q : h.queued)
        t += " " + std::to_string(q);
    return t + ", results " + std::to_string(h.results) + ", live " + std::to_string(h.live);
}

// The application's listen, running all the time as the device's service runs it: failed
// incoming sessions are closed inside it, a connected one is closed at once.
struct app_listener {
    std::atomic<int> accepted{0};
    std::thread t{[this] {
        for (int h; (h = vamo_p2p_rtc_listen()) > 0;) {
            accepted++;
            vamo_p2p_rtc_close(h, 0);
        }
    }};
    ~app_listener()
    {
        vamo_p2p_rtc_listen_break();
        t.join();
    }
};

// A browser tab offers a session, gets its answer and goes (the session fails, the listen
// closes it).
void viewer_comes_and_goes(const std::string &sid)
{
    deliver(offer("viewer", "dev1", sid, "\"mode\":\"webrtc\",\"token\":[],\"auth\":\"a\""));
    ASSERT_TRUE(wait_for([&] { return !sent_for("answer", sid).empty(); }));
    deliver(peer_disconnect("viewer", sid));
}

// Viewer sessions one after another: once each has ended, its connection log was handed on and
// the identity pool refilled, the library holds what it held before the first one (one ready
// identity, nothing else), however many sessions came.
TEST_F(RtcTest, EndedViewerSessionsLeaveNothingQueued)
{
    vamo_p2p_rtc_options_t o = options();
    o.on_auth = [](const char *, int, const char *, int) { return 0; };
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    rtc_ctx_t *ctx = rtc_ctx_get();
    ASSERT_TRUE(wait_for([ctx] { return vamo_p2p_msg_size(ctx->identity_q) > 0; }));
    ASSERT_TRUE(wait_for([] {
        std::lock_guard<std::mutex> l(g_mu);
        return !g_logs.empty();
    })) << "the version line leaves the async queue";
    app_listener app;
    const held_state idle = held_now(ctx);
    EXPECT_EQ(held_text(idle), held_text(held_state{{0, 0, idle.queued[2], 0, 0}, 0, 0}));
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE("session " + std::to_string(i + 1));
        std::string sid = "sid-view-" + std::to_string(i);
        size_t logs_before;
        {
            std::lock_guard<std::mutex> l(g_mu);
            logs_before = g_logs.size();
        }
        ASSERT_NO_FATAL_FAILURE(viewer_comes_and_goes(sid));
        ASSERT_TRUE(wait_for([&] {
            std::lock_guard<std::mutex> l(g_mu);
            return g_logs.size() > logs_before &&
                   g_logs.back().find("\"session_id\":\"" + sid + "\"") != std::string::npos;
        })) << "the session's connection log is handed on";
        // The pool refills in the background; with every queue drained the state is the idle one.
        held_state last{};
        bool settled = wait_for([&] {
            last = held_now(ctx);
            return last == idle;
        });
        EXPECT_TRUE(settled) << held_text(last) << " against " << held_text(idle);
    }
    EXPECT_EQ(app.accepted.load(), 0) << "no session connected without a peer";
}

// The application's log hand-off held (an upload that does not return): the connection logs of
// the sessions meanwhile wait in the async queue up to its bound, never past it, and the sessions
// still work; released, the queue empties.
std::mutex g_hold_mu;
std::condition_variable g_hold_cv;
bool g_hold = false;
std::atomic<int> g_held_calls{0};

void held_log(const char *text, int len)
{
    std::unique_lock<std::mutex> l(g_hold_mu);
    g_held_calls++;
    g_hold_cv.wait(l, [] { return !g_hold; });
    l.unlock();
    on_log(text, len);
}

void set_hold(bool on)
{
    {
        std::lock_guard<std::mutex> l(g_hold_mu);
        g_hold = on;
    }
    g_hold_cv.notify_all();
}

TEST_F(RtcTest, HeldLogHandOffKeepsTheAsyncQueueBounded)
{
    vamo_p2p_rtc_options_t o = options();
    o.on_auth = [](const char *, int, const char *, int) { return 0; };
    o.on_log = held_log;
    g_held_calls = 0;
    ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
    rtc_ctx_t *ctx = rtc_ctx_get();
    ASSERT_TRUE(wait_for([] {
        std::lock_guard<std::mutex> l(g_mu);
        return !g_logs.empty();
    }));
    set_hold(true);
    struct release {
        ~release() { set_hold(false); }
    } release_at_end;
    app_listener app;
    // Each log here is a little over 1 KB (more with candidates): enough sessions to pass the
    // bound well.
    const int sessions = 2 * RTC_QUEUE_SOFT_LIMIT / 1400;
    int peak = 0;
    for (int i = 0; i < sessions; i++) {
        SCOPED_TRACE("session " + std::to_string(i + 1));
        std::string sid = "sid-held-" + std::to_string(i);
        ASSERT_NO_FATAL_FAILURE(viewer_comes_and_goes(sid));
        ASSERT_TRUE(wait_for([&] { return held_now(ctx).live == 0; }));
        int queued = vamo_p2p_msg_size(ctx->async_q);
        peak = std::max(peak, queued);
        // The bound is checked before a log is queued: one log (under 8 KiB, the largest the
        // async thread hands on) may pass it.
        ASSERT_LE(queued, RTC_QUEUE_SOFT_LIMIT + 8192);
    }
    EXPECT_GE(peak, RTC_QUEUE_SOFT_LIMIT) << "the logs reached the bound";
    EXPECT_EQ(g_held_calls.load(), 2) << "the hand-off was held on the first connection log";
    set_hold(false);
    EXPECT_TRUE(wait_for([ctx] { return vamo_p2p_msg_size(ctx->async_q) == 0; }));
}

}  // namespace
