// The device's MQTT session against a real mosquitto with TLS and the cloud's own driver:
// connect with the derived password, subscriptions, receive checks and dispatch, every kind
// of publisher, the remote reset and a broker restart on the manual clock. One session per
// process (it is never stopped), so the whole story is one test.
#include "frame_codec.h"
#include "mem_pool.h"
#include "mqc_fixture.h"

namespace {

size_t find_log(const std::string &text) { return size_t(LogCapture::find(text) >= 0); }

int ack_result = 1;
std::mutex ack_lock;
void on_report_ack(int result, void *)
{
    std::lock_guard<std::mutex> g(ack_lock);
    ack_result = result;
}

TEST_F(MqcPeer, SessionOverTlsReceiveChecksPublishersResetAndBrokerRestart)
{
    auto cloud = start_cloud();
    ASSERT_TRUE(cloud->ready());

    // Without the application's permit the session does not connect. Meanwhile another thread
    // asks for the session's state as the local-network thread does: it sees no client or a
    // whole one (the sanitizer build checks the order).
    mqc_doubles::rec().permit = -1;

    // A start that cannot finish (no memory for the second topic, "/av/d/" and the device id)
    // is taken down and returns its error, without a line of its own.
    static const int av_topic_size = int(strlen("/av/d/") + strlen(DEV_ID) + 1);
    mem_pool_set_fail_hook([](int size) { return size == av_topic_size; });
    int failed = mqc_app_init(1);
    mem_pool_set_fail_hook(nullptr);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(mqc_get_client(), nullptr);
    EXPECT_LT(LogCapture::find("mqc app start fail"), 0);

    std::atomic<bool> asking{true};
    std::thread asker([&] {
        while (asking.load()) {
            EXPECT_EQ(mqc_get_conn_stat(), 0);
            std::this_thread::yield();
        }
    });
    ASSERT_EQ(mqc_app_init(1), 0);
    asking.store(false);
    asker.join();
    EXPECT_EQ(mqc_app_init(1), 0);
    EXPECT_GE(LogCapture::find("mqc app is already inited"), 0);
    ASSERT_EQ(mqc_app_register_cb(99, Seen::handler), 0);
    ASSERT_GE(LogCapture::wait_for("iot_permit_mqtt_connect_cb called ret:-1"), 0);
    EXPECT_EQ(cloud->device_connects(), 0);
    {
        // A message whose acknowledgement cannot go out (the session is down): the failed
        // answer has no line of its own, and the message is still dispatched.
        uint8_t *frame = nullptr;
        uint32_t len = 0;
        // The codec writes the body as the "data" member's text: this one closes it and puts
        // the acknowledgement id beside it, as the cloud does.
        ASSERT_EQ(pack_data_with_cmd(FRAME_CH_MQTT, R"({},"ackId":"down")", 78, 1, &frame, &len), 0);
        mqc_get_client()->data_cb(frame, len);
        Free(frame);
        EXPECT_GE(LogCapture::find("MQ Not Find 78"), 0);
        EXPECT_GE(LogCapture::find(R"("ackId":"down")"), 0);
        EXPECT_LT(LogCapture::find("ack publish err"), 0);
    }
    mqc_doubles::rec().permit = 0;

    // Both brokers are known: the TLS one on 8883 wins; user = device id, the password made
    // from the secret key matches the one the cloud derived on its own.
    ASSERT_TRUE(eventually([] { return mqc_get_conn_stat() == 1; }));
    EXPECT_GE(LogCapture::find(std::string("MQTT Protocol URL:") + MqttCloud::HOST + " Port:8883"), 0);
    EXPECT_GE(LogCapture::find("TLS in not disable. disable mqtt time check"), 0);
    std::string blog = cloud->broker_log();
    EXPECT_NE(blog.find(std::string("u'") + DEV_ID + "'"), std::string::npos);
    EXPECT_NE(blog.find(std::string("smart/device/in/") + DEV_ID), std::string::npos);
    EXPECT_NE(blog.find(std::string("/av/d/") + DEV_ID), std::string::npos);
    EXPECT_GE(mqc_get_mqtt_socket_fd(), 0);
    ASSERT_TRUE(eventually([] { return count_status(GW_NW_MQTT_UP) == 1; }));
    EXPECT_EQ(mqc_doubles::calls(), std::vector<std::string>{"dp_sync"});
    EXPECT_LT(LogCapture::find(SEC_KEY), 0);

    // Dispatch: an old "t" is fine (the validity window is off); the handler gets the message.
    ASSERT_TRUE(cloud->publish(99, R"({"k":1})", R"(,"t":1)"));
    ASSERT_TRUE(eventually([] { return Seen::get().size() == 1; }));
    EXPECT_EQ(Seen::get().msgs[0], R"({"protocol":99,"t":1,"data":{"k":1}})");

    // An acknowledgement id is answered (protocol 26) before dispatch, even for an unknown
    // protocol; a long or awkward id is cut and the answer stays JSON.
    ASSERT_TRUE(cloud->publish(77, "{}", R"(,"extra":{"ackId":"abc"})"));
    const MqttCloud::Msg *ack = cloud->wait_for(26);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->data, R"({"ackId":"abc"})");
    EXPECT_EQ(ack->qos, 0);
    EXPECT_TRUE(ack->frame);
    ASSERT_GE(LogCapture::wait_for("MQ Not Find 77"), 0);
    std::string awkward = "q\\\"" + std::string(90, 'z');
    size_t mark = cloud->got().size();
    ASSERT_TRUE(cloud->publish(99, "{}", R"(,"extra":{"ackId":")" + awkward + "\"}"));
    ack = cloud->wait_for(26, 10000, mark);
    ASSERT_NE(ack, nullptr);
    cJSON *a = cJSON_Parse(ack->data.c_str());
    ASSERT_NE(a, nullptr) << ack->data;
    std::string id = cJSON_GetStringValue(cJSON_GetObjectItem(a, "ackId"));
    cJSON_Delete(a);
    EXPECT_EQ(id, ("q\"" + std::string(90, 'z')).substr(0, id.size()));
    EXPECT_LT(ack->data.size(), 64u);
    ASSERT_TRUE(eventually([] { return Seen::get().size() == 2; }));

    // Refused before dispatch: no "t"; a changed byte (CRC); a frame of the text family while
    // the device speaks the binary one; anything while upgrading. A sequence seen before, or
    // one below the last, is dispatched: the time check is off, and the replay check with it.
    ASSERT_TRUE(cloud->publish(99, "{}", R"(,"omit":["t"])"));
    ASSERT_GE(LogCapture::wait_for("param is no correct"), 0);
    ASSERT_TRUE(cloud->publish(99, R"({"n":1})", R"(,"seq":5000)"));
    ASSERT_TRUE(eventually([] { return Seen::get().size() == 3; }));
    ASSERT_TRUE(cloud->publish(99, R"({"n":2})", R"(,"seq":5000)"));
    ASSERT_TRUE(cloud->publish(99, R"({"n":3})", R"(,"seq":4999)"));
    ASSERT_TRUE(eventually([] { return Seen::get().size() == 5; }));
    ASSERT_TRUE(cloud->publish(99, R"({"n":4})", R"(,"seq":6000,"tamper":true)"));
    ASSERT_GE(LogCapture::wait_for("parse_data_with_cmd error:-939"), 0);
    ASSERT_TRUE(cloud->publish(99, R"({"n":5})", R"(,"seq":6001,"version":"2.1")"));
    set_gw_ext_stat(EXT_GW_UPGRD);
    ASSERT_TRUE(cloud->publish(99, R"({"n":6})", R"(,"seq":6002)"));
    ASSERT_GE(LogCapture::wait_for("gateway at upgrade status"), 0);
    set_gw_ext_stat(EXT_NORMAL_S);
    ASSERT_TRUE(cloud->publish(99, R"({"n":7})", R"(,"seq":6003)"));
    ASSERT_TRUE(eventually([] { return Seen::get().size() == 6; }));
    EXPECT_NE(Seen::get().msgs[5].find(R"("n":7)"), std::string::npos);

    // Publishers: framed with the serial number in the head, on the out topic.
    mark = cloud->got().size();
    ASSERT_EQ(mqc_p2p_data_rept_v41(DEV_ID, R"({"sig":"offer"})"), 0);
    const MqttCloud::Msg *m = cloud->wait_for(302, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->topic, std::string("smart/device/out/") + DEV_ID);
    EXPECT_EQ(m->data, R"({"sig":"offer"})");
    EXPECT_EQ(m->qos, 0);
    EXPECT_EQ(m->source, 1);
    EXPECT_GE(m->seq, 100);

    const char text[] = "{\"dps\":{\"1\":true}}";
    uint8_t body[8 + sizeof(text)];
    uint32_t sn = 4242, tl = uint32_t(strlen(text));
    memcpy(body, &sn, 4);
    memcpy(body + 4, &tl, 4);
    memcpy(body + 8, text, sizeof(text));
    RFC_DATA_S msg = {};
    msg.data = body;
    msg.len = sizeof(body);
    ASSERT_EQ(mqc_obj_dp_report_async(&msg, 0, on_report_ack, nullptr), 0);
    m = cloud->wait_for(4, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->seq, 4242);
    EXPECT_EQ(m->qos, 1);
    EXPECT_EQ(m->data, text);
    ASSERT_TRUE(eventually([] {
        std::lock_guard<std::mutex> g(ack_lock);
        return ack_result == 0;
    }));

    // Progress goes out as plain JSON with QoS 1: the progress quoted, the type a number.
    ASSERT_EQ(mqc_upgd_progress_rept_v41(100, nullptr, 9), 0);
    m = cloud->wait_for(16, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->frame);
    EXPECT_EQ(m->text, R"({"protocol":16,"data":{"progress":"100","firmwareType":9}})");
    EXPECT_EQ(m->qos, 1);

    // The doorbell answer keeps its first 127 characters.
    std::string answer = "[\"" + std::string(196, 'a') + "\"]";
    ASSERT_EQ(mqc_door_bell_answer(answer.c_str()), 0);
    ASSERT_TRUE(eventually([&] {
        cloud->take();
        for (const auto &x : cloud->got())
            if (x.text.find(R"("protocol":308)") != std::string::npos)
                return true;
        return false;
    }));
    for (const auto &x : cloud->got())
        if (x.text.find(R"("protocol":308)") != std::string::npos) {
            EXPECT_NE(x.text.find("\"data\":" + answer.substr(0, 127) + "}"), std::string::npos) << x.text;
            EXPECT_EQ(x.qos, 1);
        }

    // The event notice carries the local key's CRC and the time; a signal query is answered.
    ASSERT_EQ(mqc_door_bell_press_generic("doorbell", 1700000000u, "jpg"), 0);
    m = cloud->wait_for(43, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->data.find(std::string(R"("devId":")") + DEV_ID + R"(","filename":"1700000000.jpg","time":"1700000000"})"),
              std::string::npos)
        << m->data;
    ASSERT_TRUE(cloud->publish(22, R"({"reqType":"sigQry"})"));
    m = cloud->wait_for(23, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data.rfind(R"({"reqType":"sigQry","data":{"signal":)", 0), 0u) << m->data;
    ASSERT_EQ(mqc_log_notify("u1", "b1", "logs", "f.log", "gz"), 0);
    m = cloud->wait_for(45, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data, std::string(R"({"success":true,"devId":")") + DEV_ID +
                           R"(","logUrl":"logs/f.log","logSuf":"gz","uuid":"u1","bucket":"b1"})");
    // A raw publish acknowledged by the broker.
    std::string raw_topic = std::string("smart/device/out/") + DEV_ID + "/log";
    EXPECT_EQ(mqc_custom_pub_sync(reinterpret_cast<const uint8_t *>("raw bytes"), 9, raw_topic.c_str(), 1, 0), 0);

    // A remote reset: DISCONNECT at once and the work state is told; the client comes back.
    ASSERT_TRUE(cloud->publish(11, "{}", R"(,"extra":{"type":"reset_factory"})"));
    ASSERT_TRUE(eventually([] {
        auto c = mqc_doubles::calls();
        return std::find(c.begin(), c.end(), "unregister(1)") != c.end();
    }));
    ASSERT_TRUE(eventually([] { return count_status(GW_NW_MQTT_DOWN) == 1; }));
    EXPECT_NE(cloud->broker_log().find("disconnected"), std::string::npos);
    ASSERT_TRUE(eventually([] { return count_status(GW_NW_MQTT_UP) == 2; }, 30000));

    // The broker goes away for ten minutes of board time: attempts keep failing, nothing is
    // published meanwhile, and the session comes back with its subscription.
    manual_clock(false);
    ASSERT_TRUE(cloud->ok(R"({"op":"stop_broker"})"));
    ASSERT_TRUE(eventually([] { return count_status(GW_NW_MQTT_DOWN) == 2; }));
    EXPECT_EQ(mqc_get_conn_stat(), 0);
    EXPECT_EQ(mqc_prot_data_rept_seq(302, "{}"), -916);
    for (int i = 0; i < 600; i++) {
        board_clock_advance_ms(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(cloud->ok(R"({"op":"start_broker"})"));
    int connects = cloud->device_connects();
    ASSERT_TRUE(eventually([] {
        board_clock_advance_ms(500);
        return count_status(GW_NW_MQTT_UP) == 3;
    }, 60000));
    EXPECT_EQ(cloud->device_connects(), connects + 1);
    size_t seen = Seen::get().size();
    ASSERT_TRUE(cloud->publish(99, R"({"after":"restart"})"));
    ASSERT_TRUE(eventually([&] { return Seen::get().size() == seen + 1; }));
    (void)find_log;
}

}  // namespace
