// End to end: an unbound device on the simulated board pairs over the direct-connect session
// (region and token published by the cloud's pairing broker), fetches its URLs, registers,
// activates and stores its record; on the next start it connects its MQTT session to
// mosquitto over TLS and subscribes its topics. Each start runs in a process of its own (the
// sessions start once per process): the first in a child, the next in the test itself.
#include <sys/wait.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "../iot_actv/actv_fixture.h"
#include "board/board_net.h"
#include "direct_connect.h"
#include "dp_types.h"
#include "gw_active.h"
#include "mqc_app.h"
#include "mqtt_cloud.h"
#include "smart_frame.h"
#include "vamo_iot_api.h"

namespace {

constexpr const char *PAIR_HOST = "pair.test";
constexpr const char *DEV = "dev0001";

int permit_ok(void) { return 0; }

std::vector<int> nw_seen;
std::mutex nw_lock;
void on_nw(int st)
{
    std::lock_guard<std::mutex> g(nw_lock);
    nw_seen.push_back(st);
}
bool saw_nw(int st)
{
    std::lock_guard<std::mutex> g(nw_lock);
    return std::find(nw_seen.begin(), nw_seen.end(), st) != nw_seen.end();
}

// The data-point commands the application was handed: the first one's id and the count.
std::atomic<int> cmd_dp{-1};
std::atomic<int> cmds_seen{0};
void on_cmd(const obj_dp_cmd_t *cmd)
{
    if (cmd->dps_cnt > 0)
        cmd_dp.store(int(cmd->dps[0].dpid));
    cmds_seen.fetch_add(1);
}

// The device's side of one start, run in a child process: the core's threads start there.
class PairToMqtt : public ActvTest {
protected:
    void SetUp() override
    {
        // Only the board, the log and the HTTPS stand-in here; the rest in each start.
        BoardTest::SetUp();
        LogCapture::start();
        manual_clock();
        board_mkdirs(DIR);
        ASSERT_EQ(board_cmd_run({"ifconfig", "wlan0", "up"}).status, 0);
        cloud_ = std::make_unique<StandIn>(std::string("{\"dev_id\":\"dev0001\",\"sec_key\":\"sec0123456789abc\"") +
                                           ",\"uuid\":\"" + UUID + "\",\"auth_key\":\"" + AUTH_KEY +
                                           "\",\"time\":1700000000,\"results\":{" + URL_RESULT + ACTIVE_RESULT + "}}");
        ASSERT_NE(cloud_->port(), 0);
    }
    void TearDown() override
    {
        board_clock_set_mode(BOARD_CLOCK_REAL);
        cloud_.reset();
        BoardTest::TearDown();
    }
    // The cloud's brokers for the device (extra: further fields, each led by a comma).
    std::unique_ptr<MqttCloud> main_broker(const std::string &extra = "")
    {
        return std::make_unique<MqttCloud>(std::string("\"dev_id\":\"") + DEV +
                                           "\",\"sec_key\":\"sec0123456789abc\",\"local_key\":\"loc0123456789abc\","
                                           "\"pv\":\"2.2\"" + extra);
    }
    // Runs one start in a child; its step number when it stopped short, 0 when all went well.
    int in_child(const std::function<int()> &start)
    {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int ret = boot() ? start() : 1;
            if (ret != 0)
                LogCapture::print_tail(80);
            fflush(nullptr);
            _exit(ret);
        }
        int st = 0;
        if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
            return 99;
        return WEXITSTATUS(st);
    }
    bool boot()
    {
        static const uint8_t KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        if (system_timer_init() != 0 || cmmod_init() != 0 || uni_time_setup() != 0 || kvs_init(DIR, KEY, 16) != 0)
            return false;
        memset(get_gw_cntl(), 0, sizeof(gw_cntl_t));
        iot_cfg_reset();
        standin_point_regions(cloud_->port());
        gw_set_preset_region("eu");
        return true;
    }
    bool start_with_permit()
    {
        start_core();
        if (::testing::Test::HasFatalFailure())
            return false;
        get_gw_cntl()->gw_cbs.permit_mqtt_connect = permit_ok;
        get_gw_cntl()->nw_stat_cb = on_nw;
        return true;
    }
    bool stored_activated() { return get("gw_wsm").find("\"stat\":2") != std::string::npos; }
};

TEST_F(PairToMqtt, UnboundDevicePairsActivatesAndNextStartConnectsOverTls)
{
    // The pairing broker knows the device as "acon_" + uuid with the password made from its
    // auth key; its frames are keyed with the auth key.
    {
        MqttCloud pair(std::string("\"dev_id\":\"acon_") + UUID + "\",\"sec_key\":\"" + AUTH_KEY +
                           "\",\"local_key\":\"" + std::string(AUTH_KEY, 16) + "\",\"pv\":\"2.2\"",
                       PAIR_HOST);
        ASSERT_TRUE(pair.ready());
        auto broker = main_broker();
        ASSERT_TRUE(broker->ready());
        int step = in_child([&] {
            direct_con_settings_t s = *direct_con_settings_get();
            for (auto &h : s.host)
                strcpy(h, PAIR_HOST);
            if (direct_con_settings_set(&s) != 0)
                return 2;
            if (!start_with_permit())
                return 3;
            if (!run_until([&] {
                    return pair.broker_log().find("Received SUBSCRIBE from acon_uuid0001") != std::string::npos;
                }))
                return 4;
            if (!pair.publish(46, R"({"region":"EU","token":"tok00001"})", R"(,"topic":"d/ai/uuid0001")"))
                return 5;
            if (!run_until([&] { return stored_activated(); }))
                return 6;
            for (const char *a : {"vamo.device.config.get", "vamo.device.active"})
                if (count_action(a) == 0)
                    return 7;
            if (get("gw_ai").find("loc0123456789abc") == std::string::npos)
                return 8;
            return 0;
        });
        ASSERT_EQ(step, 0) << "the first start stopped at step " << step;
    }

    // The next start: the stored record brings the session up over TLS on 8883.
    auto broker = main_broker();
    ASSERT_TRUE(broker->ready());
    int step = in_child([&] {
        if (!stored_activated() || get("gw_di").find(DEV) == std::string::npos)
            return 2;
        size_t activations = count_action("vamo.device.active");  // the first start's
        if (!start_with_permit())
            return 3;
        if (!run_until([] { return mqc_get_conn_stat() == 1; }))
            return 4;
        std::string log = broker->broker_log();
        for (std::string want : {std::string("u'") + DEV + "'", std::string("smart/device/in/") + DEV,
                                 std::string("/av/d/") + DEV})
            if (log.find(want) == std::string::npos)
                return 5;
        if (LogCapture::find("MQTT Protocol URL:mqtts.test Port:8883") < 0)
            return 6;
        if (!run_until([] { return saw_nw(GW_NW_MQTT_UP); }))
            return 7;
        // The cloud reaches it: an acknowledged message comes back as protocol 26.
        if (!broker->publish(77, "{}", R"(,"extra":{"ackId":"e2e"})"))
            return 8;
        const MqttCloud::Msg *ack = nullptr;
        if (!run_until([&] { return (ack = broker->wait_for(26, 0)) != nullptr; }) || ack->data != R"({"ackId":"e2e"})")
            return 9;
        if (count_action("vamo.device.active") != activations)  // no second activation
            return 10;
        return 0;
    });
    ASSERT_EQ(step, 0) << "the next start stopped at step " << step;
}

// The URL configuration names no TLS broker: after the activation the next start connects to
// the plain one on 1883, which takes only the device's user name and password, and the cloud's
// data-point command reaches the application.
TEST_F(PairToMqtt, WithOnlyThePlainBrokerTheSessionLogsInThereAndTakesCommands)
{
    std::ofstream(cloud_->dir() / "results.json")
        << R"({"vamo.device.config.get":{"httpUrl":"http://cloud.test:{port}/api.json",)"
           R"("httpsUrl":"https://cloud.test:{port}/api.json","httpsPSKUrl":"https://cloud.test:{port}/psk.json",)"
           R"("mqttsUrl":"","mqttUrl":"mqtt.test:1883","mediaMqttUrl":"","stdTimeZone":"+02:00",)"
           R"("dstIntervals":[]}})";
    auto broker = main_broker(",\"media_port\":1883");  // the plain listener, the same users
    ASSERT_TRUE(broker->ready());
    board_net_host_set("mqtt.test", broker->addr());
    int step = in_child([&] {
        if (!start_with_permit())
            return 2;
        // The bind ends the pairing session, whose quit waits on the board clock: it runs
        // beside the steps of the clock.
        std::atomic<bool> bound{false};
        int bind_ret = -1;
        std::thread bind([&] {
            bind_ret = gw_user_token_bind("EUtok00001rkey");
            bound = true;
        });
        if (!run_until([&] { return bound.load(); })) {
            bind.detach();  // the child ends with _exit
            return 3;
        }
        bind.join();
        if (bind_ret != 0)
            return 3;
        return run_until([&] { return stored_activated(); }) ? 0 : 4;
    });
    ASSERT_EQ(step, 0) << "the activation stopped at step " << step;

    step = in_child([&] {
        if (!start_with_permit())
            return 2;
        get_gw_cntl()->gw_cbs.on_obj_dp_cmd = on_cmd;
        if (smart_frame_init() != 0)  // the data-point core the command goes to
            return 8;
        if (!run_until([] { return mqc_get_conn_stat() == 1; }))
            return 3;
        if (LogCapture::find("MQTT Protocol URL:mqtt.test Port:1883") < 0)
            return 4;
        if (broker->broker_log().find(std::string("u'") + DEV + "'") == std::string::npos)
            return 5;
        if (!broker->publish(5, R"({"dps":{"1":true}})"))
            return 6;
        if (!run_until([] { return cmds_seen.load() == 1; }) || cmd_dp.load() != 1)
            return 7;
        return 0;
    });
    ASSERT_EQ(step, 0) << "the next start stopped at step " << step;
}

}  // namespace

// The local timer tasks the MQTT messages poke (not reached here).
void timer_task_refresh_soon(void) {}
