// The media connection against a real mosquitto (a plain listener for the device, the same
// users) and the cloud's driver, which decodes media flow frames on its own: the device's user
// name and password on the plain connection, chunks published and acknowledged, callers
// of the synchronous publish served in turn, messages dispatched by protocol number and
// dropped while upgrading. One session per process.
#include <atomic>

#include "mqc_fixture.h"
#include "mqc_media.h"

namespace {

constexpr const char *MEDIA_HOST = "mqm.test";

int media_seen(cJSON *root) { return Seen::handler(root); }

// A chunk of n bytes with its head.
std::vector<uint8_t> chunk(uint16_t id, uint32_t offset, uint16_t n)
{
    std::vector<uint8_t> buf(sizeof(dt_body_t) + n);
    dt_body_t b = {id, 1700000123u, 2, offset, n};
    memcpy(buf.data(), &b, sizeof(b));
    for (uint16_t i = 0; i < n; i++)
        buf[sizeof(b) + i] = uint8_t(0xA0 + i);
    return buf;
}

const dt_body_t *body(const std::vector<uint8_t> &buf) { return reinterpret_cast<const dt_body_t *>(buf.data()); }

TEST_F(MqcPeer, MediaSessionPublishesChunksAndDispatchesMessages)
{
    auto cloud = start_cloud(R"(,"media_port":1883,"subscribe":["d/m/o/#"])");
    ASSERT_TRUE(cloud->ready());
    board_net_host_set(MEDIA_HOST, cloud->addr());
    strcpy(get_gw_cntl()->gw_actv.mqm_url, MEDIA_HOST);
    ASSERT_EQ(mqc_media_register_cb(77, media_seen), 0);

    // Not yet connected: the publisher answers offline at once.
    auto v = chunk(1, 0, 2);
    EXPECT_EQ(mqc_media_pub_sync(body(v), 5), -916);
    ASSERT_EQ(mqc_media_init(), 0);
    EXPECT_EQ(mqc_media_init(), 0);
    EXPECT_GE(LogCapture::find(std::string("MQTT Media URL:") + MEDIA_HOST + " Port:1883"), 0);
    EXPECT_LT(LogCapture::find("MQTT Media URL", LogCapture::find("MQTT Media URL") + 1), 0);  // one client
    EXPECT_GE(LogCapture::find(std::string("mqtt-media send topic:d/m/o/") + DEV_ID), 0);

    // User = device id, the password the cloud derived on its own, on the plain connection.
    ASSERT_GE(LogCapture::wait_for("mqtt-media connected success", 30000), 0);
    EXPECT_LT(LogCapture::find("mqtt connect respond err"), 0);
    std::string blog = cloud->broker_log();
    EXPECT_NE(blog.find(std::string("u'") + DEV_ID + "'"), std::string::npos);
    EXPECT_NE(blog.find(std::string("d/m/i/") + DEV_ID), std::string::npos);

    // A chunk of 3 bytes: a 32-byte block, 44 bytes on the wire, the fields as sent.
    auto c3 = chunk(9, 4096, 3);
    ASSERT_EQ(mqc_media_pub_sync(body(c3), 10), 0);
    const MqttCloud::Msg *m = nullptr;
    ASSERT_TRUE(eventually([&] {
        cloud->take();
        for (const auto &x : cloud->got())
            if (!x.media.empty())
                m = &x;
        return m != nullptr;
    }));
    EXPECT_EQ(m->topic, std::string("d/m/o/") + DEV_ID);
    EXPECT_EQ(m->qos, 1);
    EXPECT_EQ(m->hex.size(), 88u);
    EXPECT_EQ(m->media,
              R"({"id":9,"posix":1700000123,"step":2,"offset":4096,"len":3,"data_hex":"a0a1a2","block_len":32})");
    EXPECT_EQ(m->error, "");
    EXPECT_GE(LogCapture::find("dt_body->offset:4096"), 0);

    // Two callers at once share the one synchronous record in turn: every chunk is answered.
    std::atomic<int> ok{0};
    auto sender = [&](uint16_t id) {
        for (uint32_t i = 0; i < 3; i++) {
            auto c = chunk(id, i * 100, uint16_t(10 + i));
            ok += mqc_media_pub_sync(body(c), 10) == 0;
        }
    };
    std::thread a(sender, 100), b(sender, 200);
    a.join();
    b.join();
    EXPECT_EQ(ok.load(), 6);
    ASSERT_TRUE(eventually([&] {
        cloud->take();
        size_t n = 0;
        for (const auto &x : cloud->got())
            n += !x.media.empty() && x.error.empty();
        return n == 7;
    }));

    // Messages from the cloud on "d/m/i/": dispatched by protocol, no validity window.
    std::string in = std::string(R"(,"topic":"d/m/i/)") + DEV_ID + "\"";
    ASSERT_TRUE(cloud->publish(77, R"({"k":1})", in + R"(,"t":1)"));
    ASSERT_TRUE(eventually([] { return Seen::get().size() == 1; }));
    EXPECT_EQ(Seen::get().msgs[0], R"({"protocol":77,"t":1,"data":{"k":1}})");
    ASSERT_TRUE(cloud->publish(78, R"({"k":2})", in));
    // This session's line names the protocol only.
    ASSERT_GE(LogCapture::wait_for("MQ Not Find 78 Or Handler Err\r\n"), 0);
    set_gw_ext_stat(EXT_DEV_UPGRD);
    ASSERT_TRUE(cloud->publish(77, R"({"k":3})", in));
    ASSERT_GE(LogCapture::wait_for("gateway at upgrade status. 4"), 0);
    set_gw_ext_stat(EXT_NORMAL_S);
    ASSERT_TRUE(cloud->publish(77, R"({"k":4})", in));
    ASSERT_TRUE(eventually([] { return Seen::get().size() == 2; }));
    EXPECT_NE(Seen::get().msgs[1].find(R"("k":4)"), std::string::npos);

    // The broker gone: the publisher answers offline at once.
    ASSERT_TRUE(cloud->ok(R"({"op":"stop_broker"})"));
    ASSERT_GE(LogCapture::wait_for("mqtt-media is disconnected", 20000), 0);
    EXPECT_EQ(mqc_media_pub_sync(body(c3), 5), -916);
    EXPECT_LT(LogCapture::find(SEC_KEY), 0);
}

}  // namespace
