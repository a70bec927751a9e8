// The direct-connect binding session against the stand-in's pairing broker (mosquitto with
// TLS, the device known by "acon_" + uuid and the password derived from its auth key): pairing
// messages keyed with the auth key bind a token; everything else is dropped.
#include <gtest/gtest.h>
#include <mbedtls/md5.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "cmmod.h"
#include "direct_connect.h"
#include "frame_codec.h"
#include "gw_cntl.h"
#include "log_capture.h"
#include "mqtt_cloud.h"
#include "py_codec.h"
#include "sys_timer.h"
#include "uni_time.h"

namespace {

constexpr const char *UUID = "uuid0001";
constexpr const char *AUTH_KEY = "authKEY0123456789abcdefghijklmno";
constexpr const char *TOPIC = "d/ai/uuid0001";

struct Tokens {
    std::mutex lock;
    std::vector<std::string> got;
};
Tokens &tokens()
{
    static Tokens *t = new Tokens;
    return *t;
}
void on_token(const char *t)
{
    std::lock_guard<std::mutex> g(tokens().lock);
    tokens().got.push_back(t);
}
size_t token_count()
{
    std::lock_guard<std::mutex> g(tokens().lock);
    return tokens().got.size();
}

std::string pairing_password()
{
    uint8_t sum[16];
    mbedtls_md5_ret(reinterpret_cast<const uint8_t *>(AUTH_KEY), strlen(AUTH_KEY), sum);
    char hex[17];
    for (int i = 0; i < 8; i++)
        snprintf(hex + 2 * i, 3, "%02x", sum[4 + i]);
    return hex;
}

size_t log_count(const std::string &text)
{
    std::lock_guard<std::mutex> g(LogCapture::get().lock);
    size_t n = 0;
    for (const auto &l : LogCapture::get().lines)
        n += l.find(text) != std::string::npos;
    return n;
}

}  // namespace

class DirConPeer : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        ASSERT_EQ(system_timer_init(), 0);
        ASSERT_EQ(cmmod_init(), 0);
        ASSERT_EQ(uni_time_setup(), 0);
        memset(get_gw_cntl(), 0, sizeof(gw_cntl_t));
        strcpy(get_gw_cntl()->gw_if.pv, GW_PV);
    }
    void TearDown() override
    {
        if (HasFailure())
            LogCapture::print_tail(60);
        BoardTest::TearDown();
    }
};

// The whole session in one run: it starts once per process.
TEST_F(DirConPeer, PairingMessageBindsTheToken)
{
    EXPECT_EQ(direct_connect_get_status(), DIR_CON_NOT_STARTED);
    direct_con_param_t none = {UUID, AUTH_KEY, "EU", nullptr};
    EXPECT_EQ(direct_connect_vamo_cloud(&none), -2);
    EXPECT_EQ(direct_connect_get_status(), DIR_CON_NOT_STARTED);

    MqttCloud cloud(std::string("\"dev_id\":\"acon_") + UUID + "\",\"sec_key\":\"unused\",\"local_key\":\"" +
                    std::string(AUTH_KEY, 16) + "\",\"pv\":\"2.2\",\"device_password\":\"" + pairing_password() +
                    "\"");
    ASSERT_TRUE(cloud.ready());
    direct_con_settings_t s = *direct_con_settings_get();
    for (auto &h : s.host)
        strcpy(h, MqttCloud::HOST);
    ASSERT_EQ(direct_con_settings_set(&s), 0);

    // Plain MQTT addresses in the record (an earlier activation's, kept by an unactivation):
    // the password still goes over TLS only, to the broker's TLS port.
    strcpy(get_gw_cntl()->gw_actv.mq_url, "mqtt.test:1883");
    direct_con_param_t p = {UUID, AUTH_KEY, "eu", on_token};
    ASSERT_EQ(direct_connect_vamo_cloud(&p), 0);
    EXPECT_EQ(direct_connect_get_status(), DIR_CON_WAITING);
    ASSERT_TRUE(wait_until_true([&] {
        return cloud.broker_log().find("Received SUBSCRIBE from acon_uuid0001") != std::string::npos;
    }, 15000));
    EXPECT_EQ(cloud.device_connects(), 1);
    EXPECT_EQ(direct_connect_vamo_cloud(&p), 0);  // started already: nothing new opens

    // Dropped: another protocol, a member missing, a token or region too short, a frame keyed
    // with the device's (still empty) local key instead of the auth key.
    const std::string to = std::string(",\"topic\":\"") + TOPIC + "\"";
    ASSERT_TRUE(cloud.publish(45, "{\"region\":\"EU\",\"token\":\"01234567\"}", to));
    ASSERT_TRUE(cloud.publish(46, "{\"region\":\"EU\"}", to));
    ASSERT_TRUE(cloud.publish(46, "{\"region\":\"EU\",\"token\":\"0123456\"}", to));
    ASSERT_TRUE(cloud.publish(46, "{\"region\":\"E\",\"token\":\"01234567\"}", to));
    ASSERT_TRUE(cloud.publish(46, "{\"region\":\"EU\",\"token\":12345678}", to));
    PyCodec py;
    size_t i = py.encode(FRAME_CH_MQTT, "2.2", "0123456789abcdef", "{\"region\":\"EU\",\"token\":\"01234567\"}",
                         46, 1, 1700000000, 9);
    // Under the right key, a text that is no JSON: described in the log, never printed.
    size_t j = py.encode(FRAME_CH_MQTT, "2.2", std::string(AUTH_KEY, 16), "pairing-secret-text", 46, 2, 1700000000, 9);
    auto a = py.run();
    ASSERT_EQ(a[i].code, 0);
    ASSERT_EQ(a[j].code, 0);
    for (size_t k : {i, j})
        ASSERT_TRUE(cloud.ok("{\"op\":\"publish_raw\",\"topic\":\"" + std::string(TOPIC) + "\",\"hex\":\"" +
                             to_hex(a[k].frame) + "\"}"));
    // The pairing message: region and token cut to 2 and 8 characters, the key text behind.
    ASSERT_TRUE(cloud.publish(46, "{\"region\":\"EUX\",\"token\":\"0123456789\",\"extra\":1}", to));
    ASSERT_TRUE(wait_until_true([] { return token_count() == 1; }, 15000));
    EXPECT_EQ(tokens().got[0], std::string("EU01234567") + s.reg_key);
    EXPECT_EQ(direct_connect_get_status(), DIR_CON_TOKEN_RECEIVED);
    EXPECT_EQ(get_gw_cntl()->gw_actv.lckey[0], 0);  // the local-key field was never borrowed
    EXPECT_NE(log_count("mqtt protocol is not 46. 45"), 0u);
    EXPECT_GE(log_count("param is no correct"), 4u);
    // The wrong key gives text that is no JSON (or no frame at all).
    EXPECT_NE(log_count("parse error data is") + log_count("parse_data_with_cmd error:"), 0u);
    EXPECT_NE(log_count("parse error data is (not JSON)"), 0u);
    EXPECT_EQ(log_count("pairing-secret-text"), 0u);

    // A second message before the bind has stopped the client binds again.
    ASSERT_TRUE(cloud.publish(46, "{\"region\":\"AY\",\"token\":\"abcdefgh\"}", to));
    ASSERT_TRUE(wait_until_true([] { return token_count() == 2; }, 15000));
    EXPECT_EQ(tokens().got[1], std::string("AYabcdefgh") + s.reg_key);

    // Quit: the client leaves the broker; a later start opens nothing.
    ASSERT_EQ(direct_connect_quit(), 0);
    ASSERT_TRUE(wait_until_true(
        [&] {
            std::string log = cloud.broker_log();
            return log.find("acon_uuid0001 disconnected") != std::string::npos ||
                   log.find("Client acon_uuid0001 closed") != std::string::npos;
        },
        15000));
    // The start returns only once it has made and started a client: by then its lines tell
    // whether it did.
    const size_t began = log_count("dir connect vamo_cloud begin..");
    const size_t refused = log_count("direct is inited already");
    EXPECT_EQ(direct_connect_vamo_cloud(&p), 0);
    EXPECT_EQ(log_count("dir connect vamo_cloud begin.."), began);
    EXPECT_EQ(log_count("direct is inited already"), refused + 1);
    EXPECT_EQ(cloud.device_connects(), 1);
    // Nothing of the secrets reached the log.
    EXPECT_EQ(log_count(pairing_password()), 0u);
    EXPECT_EQ(log_count(std::string(AUTH_KEY, 16)), 0u);
    direct_con_settings_reset();
}

// The local timer tasks the MQTT messages poke (not reached here).
void timer_task_refresh_soon(void) {}
