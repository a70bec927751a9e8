// The camera layer's messages over the real session: mosquitto with TLS and the cloud's
// driver publish protocols 300 to 312; moto messages arrive on the device's "/av/d/" topic,
// and the moto registry publishes to a moto peer's topic. One session per process.
#include "ipc_mqc.h"
#include "mqc_fixture.h"

namespace {

struct CamSeen {
    std::mutex lock;
    std::vector<std::string> calls;
    void add(const std::string &s)
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(s);
    }
    bool has(const std::string &s)
    {
        std::lock_guard<std::mutex> g(lock);
        return std::find(calls.begin(), calls.end(), s) != calls.end();
    }
};
CamSeen &seen()
{
    static CamSeen *s = new CamSeen;  // the client thread may outlive the test
    return *s;
}

void on_echo(const char *url) { seen().add(std::string("echo(") + url + ")"); }
void on_bell(const char *e, const char *d) { seen().add(std::string("bell(") + e + "," + d + ")"); }
int on_rtc(const char *id, const char *text, uint32_t len)
{
    seen().add(std::string("rtc(") + id + "," + std::string(text, len) + ")");
    return 0;
}
int module_wg(cJSON *data)
{
    char *t = cJSON_PrintUnformatted(data);
    seen().add(std::string("wg(") + t + ")");
    cJSON_free(t);
    return 0;
}

TEST_F(MqcPeer, CameraMessagesAndMotoTopicsOverTheSession)
{
    auto cloud = start_cloud(R"(,"subscribe":["/av/moto/#"])");
    ASSERT_TRUE(cloud->ready());
    vamo_ipc_echo_show_register_cb(on_echo);
    vamo_ipc_doorbell_status_register_cb(on_bell);
    vamo_ipc_rtc_msg_register_cb(on_rtc);
    MotoMqttOps *moto = GetMotoMqttIntf();
    ASSERT_EQ(moto->module_regist("wg", module_wg), 0);

    ASSERT_EQ(mqc_app_init(1), 0);
    EXPECT_GE(LogCapture::find("iot_register_extra_mqt_cb done"), 0);
    EXPECT_LT(LogCapture::find("err: "), 0);  // every row found room
    ASSERT_TRUE(eventually([] { return mqc_get_conn_stat() == 1; }));

    // Each protocol reaches its handler and the callback the camera layer set.
    ASSERT_TRUE(cloud->publish(301, R"({"protocol":"EchoShow","url":"rtsp://10.0.0.9/live"})"));
    ASSERT_TRUE(eventually([] { return seen().has("echo(rtsp://10.0.0.9/live)"); }));
    ASSERT_TRUE(cloud->publish(308, R"({"type":"ac_doorbell","data":{"event":"ring","at":5}})"));
    ASSERT_TRUE(eventually([] { return seen().has(R"(bell(ring,{"event":"ring","at":5}))"); }));
    ASSERT_TRUE(cloud->publish(302, R"({"header":{"type":"offer","from":"app1"},"msg":{"sdp":"v=0"}})"));
    ASSERT_TRUE(eventually([] {
        return seen().has(std::string("rtc(") + DEV_ID + R"(,{"header":{"type":"offer","from":"app1"},"msg":{"sdp":"v=0"}}))");
    }));
    ASSERT_TRUE(cloud->publish(312, R"({"msg":{"mode":"wg","session":"s1"}})"));
    ASSERT_TRUE(eventually([] { return seen().has(R"(wg({"msg":{"mode":"wg","session":"s1"}}))"); }));

    // Unset callbacks: logged, and only the storage event reports a failure to the session.
    ASSERT_TRUE(cloud->publish(300, R"({"action":"store"})"));
    ASSERT_GE(LogCapture::wait_for("cloud storage callback is not registered"), 0);
    ASSERT_TRUE(cloud->publish(307, R"({"action":"start","duration":10,"ext":{}})"));
    ASSERT_GE(LogCapture::wait_for("MQ Not Find 307 Or Handler Err"), 0);
    EXPECT_GE(LogCapture::find("op_ret:-2005"), 0);
    EXPECT_LT(LogCapture::find("MQ Not Find 300"), 0);

    // The device's "/av/d/" topic is the client's one additional topic, subscribed with the main
    // one at every connect: booking it on demand is refused (nothing is sent, booked stays 0),
    // and moto messages arrive there all the same.
    std::string av = std::string("/av/d/") + DEV_ID;
    EXPECT_EQ(moto->booked, 0u);
    EXPECT_EQ(moto->book_topic_force(), -1);
    EXPECT_EQ(moto->booked, 0u);
    EXPECT_GE(LogCapture::find("book topic " + av + " fail, ret -1"), 0);
    EXPECT_LT(LogCapture::find("book topic done"), 0);
    EXPECT_LT(LogCapture::find("subscribe new topic"), 0);
    ASSERT_TRUE(cloud->publish(312, R"({"msg":{"mode":"wg","n":2}})", R"(,"topic":")" + av + "\""));
    ASSERT_TRUE(eventually([] { return seen().has(R"(wg({"msg":{"mode":"wg","n":2}}))"); }));

    // Publishing to a moto peer: framed, QoS 1, on the peer's topic; a long id sends nothing.
    size_t mark = cloud->got().size();
    ASSERT_EQ(moto->publish("m1", 302, R"({"sig":"answer"})"), 0);
    const MqttCloud::Msg *m = cloud->wait_for(302, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->topic, std::string("/av/moto/m1/d/") + DEV_ID);
    EXPECT_EQ(m->data, R"({"sig":"answer"})");
    EXPECT_EQ(m->qos, 1);
    EXPECT_TRUE(m->frame);
    mark = cloud->got().size();
    EXPECT_EQ(moto->publish("m2345678901234567", 302, R"({"sig":"late"})"), -2);
    ASSERT_EQ(moto->publish("m2", 312, R"({"sig":"mark"})"), 0);
    ASSERT_NE(cloud->wait_for(312, 10000, mark), nullptr);
    for (size_t i = mark; i < cloud->got().size(); i++)
        EXPECT_EQ(cloud->got()[i].data.find("late"), std::string::npos);
    EXPECT_LT(LogCapture::find(SEC_KEY), 0);
}

}  // namespace
