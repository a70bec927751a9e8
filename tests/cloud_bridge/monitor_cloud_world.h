// The world the end-to-end tests of the monitor's cloud link share: a unit registered at the
// factory (its credentials and the house's Wi-Fi on the board), the cloud's HTTPS stand-in
// answering with the monitor's data points, the activation done once in a process of its own,
// and the monitor's start on a headless GUI. The SDK starts once per process, so each test
// program holds one story built on this fixture.
#ifndef MONITOR_CLOUD_WORLD_H
#define MONITOR_CLOUD_WORLD_H

#include <signal.h>
#include <sys/wait.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_i2c.h"
#include "board/board_wifi.h"
#include "board_fixture.h"
#include "board_io.h"
#include "core_env.h"
#include "gui_event.h"
#include "gui_harness.h"
#include "layout.h"
#include "layout_default.h"
#include "layout_home.h"
#include "layout_logo.h"
#include "log_capture.h"
#include "monitor_channel.h"
#include "mqtt_cloud.h"
#include "standin.h"
#include "standin_regions.h"
#include "user_data.h"
#include "vamo_api.h"
#include "vamo_ipc_api.h"
#include "vamo_ipc_p2p.h"

namespace cloud_world {

constexpr const char *STORE_DIR = "/app/vamo/vamo_key/";
constexpr const char *UUID = "uuid0001";
constexpr const char *AUTH_KEY = "auth0123456789abauth0123456789ab";
constexpr const char *DEV_ID = "dev0001";
constexpr const char *LOCAL_KEY = "loc0123456789abc";
constexpr const char *TOKEN = "AYtok00001reg0";  // region, token, registration key
constexpr const char *SSID = "HomeNet";
constexpr const char *PSK = "correct horse";
constexpr int BOARD_FORMAT_720P30 = 12;
// GUI time per pass of pump_until once the board keeps real time.
constexpr uint32_t PUMP_PASS_MS = 10;
// The activation child's board clock runs this many times real speed; it has this much real time.
constexpr uint64_t ACTIVATION_CLOCK_SPEED = 25;
constexpr int ACTIVATION_LIMIT_MS = 60000;
constexpr int ACTIVATION_POLL_MS = 50;
// Real time the clock waits for an exchange with a stand-in to end: only stops a hang.
constexpr int EXCHANGE_WAIT_MS = 60000;

// The monitor's data points as the cloud's schema lists them.
inline std::string monitor_schema()
{
    const char *rows[] = {
        R"({"id":115,"mode":"rw","type":"obj","property":{"type":"bool"}})",
        R"({"id":154,"mode":"rw","type":"raw"})",
        R"({"id":185,"mode":"rw","type":"raw"})",
        R"({"id":148,"mode":"rw","type":"obj","property":{"type":"bool"}})",
        R"({"id":231,"mode":"rw","type":"obj","property":{"type":"string","maxlen":512}})",
        R"({"id":232,"mode":"rw","type":"obj","property":{"type":"bool"}})",
        R"({"id":233,"mode":"rw","type":"obj","property":{"type":"enum","range":["0","1","2"]}})",
        R"({"id":234,"mode":"ro","type":"obj","property":{"type":"string","maxlen":16}})",
        R"({"id":236,"mode":"rw","type":"obj","property":{"type":"bool"}})",
        R"({"id":237,"mode":"rw","type":"obj","property":{"type":"bool"}})",
        R"({"id":238,"mode":"ro","type":"obj","property":{"type":"string","maxlen":64}})",
        R"({"id":239,"mode":"rw","type":"obj","property":{"type":"bool"}})",
    };
    std::string s = "[";
    for (const char *r : rows)
        s += std::string(s.size() > 1 ? "," : "") + r;
    return s + "]";
}

inline std::string json_quoted(const std::string &text)
{
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

// The cloud's answers: addresses leading back to the stand-ins, the activation with the
// monitor's schema, and the pairing QR text. The dynamic configuration names the same zone as
// the first one: another zone steps the board's wall clock back or on at the sync.
inline std::string cloud_results()
{
    const std::string zone = "\"stdTimeZone\":\"+02:00\",\"dstIntervals\":[]";
    return std::string("\"vamo.device.config.get\":{\"httpUrl\":\"http://cloud.test:{port}/api.json\","
                       "\"httpsUrl\":\"https://cloud.test:{port}/api.json\","
                       "\"httpsPSKUrl\":\"https://cloud.test:{port}/psk.json\",\"mqttsUrl\":\"mqtts.test:8883\","
                       "\"mqttUrl\":\"mqtt.test:1883\",\"mediaMqttUrl\":\"media.test:8883\",") +
           zone + "},\"vamo.device.dynamic.config.get\":{\"config\":{" + zone +
           "},\"ackId\":\"ack-1\",\"validTime\":1800}," +
           "\"vamo.device.active\":{\"devId\":\"" + DEV_ID + "\",\"secKey\":\"sec0123456789abcdef\",\"localKey\":\"" +
           LOCAL_KEY + "\",\"schemaId\":\"mon1\",\"schema\":" + json_quoted(monitor_schema()) + ",\"skillResult\":{}},"
           "\"vamo.device.qrcode.info.get\":{\"shortUrl\":\"https://q.test/m0001\"}";
}

// The device's fields for the MQTT stand-in (extra: further fields, each led by a comma).
inline std::string mqtt_device_fields(const std::string &extra = "")
{
    return std::string("\"dev_id\":\"") + DEV_ID + "\",\"sec_key\":\"sec0123456789abc\",\"local_key\":\"" + LOCAL_KEY +
           "\",\"pv\":\"2.2\"" + extra;
}

inline void write_file(const char *device_path, const std::string &text)
{
    std::filesystem::path p = board_path(device_path);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A status callback for the activation run, which only waits for the stored state.
inline void status_ignored(int) {}

// The logo screen's start-up steps but those already done by the test (the bridge, Wi-Fi)
// and its sleeps.
inline bool logo_step_not_started_yet(const char *step)
{
    for (const char *skip : {"vamo_api_task_start", "settle_sleep", "standby_set", "wifi"})
        if (strcmp(step, skip) == 0)
            return false;
    return true;
}

// Moves the board clock on, step_ms per millisecond of real time, from a thread of its own while
// it lives: for steps that sleep on the board clock inside a GUI pass, as on the device, and for
// calls that sleep on it themselves (leaving the direct MQTT link waits for its thread to quit).
// While held() says an exchange with a stand-in is open, the clock stands: however slow the
// host, an exchange is never cut by its time-outs on a board clock that runs ahead of it.
class ClockMover {
public:
    explicit ClockMover(const std::function<bool()> &held, uint64_t step_ms = 1)
        : held_(held), thread_([this, step_ms] {
              while (!stop_) {
                  if (!held_())
                      board_clock_advance_ms(step_ms);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~ClockMover() { stop(); }
    ClockMover(const ClockMover &) = delete;
    ClockMover &operator=(const ClockMover &) = delete;
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::function<bool()> held_;     // before thread_: set up before the thread reads them
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class MonitorCloudTest : public BoardTest {
protected:
    // The settings a test wants beside the common ones, before they are saved.
    virtual void user_settings(user_data_t &) {}

    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        board_io_setup();
        board_mkdirs("/app/data");
        board_image_install("/app/app/rom.bin");
        board_image_install("/app/app/sat_dax.ttf");
        user_data_reset();
        user_data_t &u = *user_data_get();
        u.home_mode = 1;
        u.wifi_enable = 1;
        u.motion_enable = 0;
        user_settings(u);
        user_data_save();

        // The house's network in reach and the unit's stored configuration for it.
        board_wifi_networks_set({{SSID, -48, "[WPA2-PSK-CCMP][ESS]", PSK}});
        write_file("/etc/config/wpa_supplicant.conf", std::string("ctrl_interface=/var/run/wpa_supplicant\n"
                                                                  "network={\n\tssid=\"") +
                                                          SSID + "\"\n\tpsk=\"" + PSK + "\"\n}\n");
        // The credentials registered at the factory.
        write_file("/app/vamo/vamo_key/2026-12-01-00007.conf", std::string(UUID) + " " + AUTH_KEY);

        cloud_ = std::make_unique<StandIn>(std::string("{\"dev_id\":\"") + DEV_ID +
                                           "\",\"sec_key\":\"sec0123456789abc\",\"uuid\":\"" + UUID +
                                           "\",\"auth_key\":\"" + AUTH_KEY +
                                           "\",\"time\":1765000000,\"results\":{" + cloud_results() + "}}");
        ASSERT_NE(cloud_->port(), 0);
    }
    // The factory's activation with a binding token, in a child process; its step number when
    // it stopped short, 0 when the activated state is stored. The child's board clock is manual
    // and moves on from a thread of the child's own at 25 times real speed from the start:
    // binding the token first ends the direct MQTT link, which sleeps on the board clock until
    // the link's thread quits, so a clock moved only between the steps would never wake it. It
    // stands while the child talks to the stand-in.
    int activate()
    {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            manual_clock();
            ClockMover clock(exchange_open(), ACTIVATION_CLOCK_SPEED);
            vamo_ipc_env_var_t env{};
            strcpy(env.storage_path, STORE_DIR);
            strcpy(env.product_key, VAMO_PRODUCT_ID);
            strcpy(env.uuid, UUID);
            strcpy(env.auth_key, AUTH_KEY);
            strcpy(env.dev_sw_version, "1.2.3");
            env.status_changed_cb = status_ignored;
            int step = 0;
            if (vamo_ipc_init_sdk(&env) != 0)
                step = 2;
            standin_point_regions(cloud_->port());
            if (!step && vamo_ipc_set_region(1) != 0)
                step = 3;
            board_cmd_run({"ifconfig", "wlan0", "up"});
            if (!step && vamo_ipc_start_sdk(IPC_START_MODE_WIRED_WIFI, TOKEN) != 0)
                step = 4;
            // Activated once the records are in the store, not just in memory: the process
            // ends right after.
            auto stored = [] {
                return core_env::kv_get("gw_wsm").find("\"stat\":2") != std::string::npos &&
                       core_env::kv_get("gw_di").find(DEV_ID) != std::string::npos &&
                       !core_env::kv_get("gw_ai").empty();
            };
            // Looked at every 50 ms: each look reads and decrypts the store under its lock, and
            // a look every millisecond kept the activation's own writes waiting on a loaded host.
            if (!step && !wait_until_true(stored, ACTIVATION_LIMIT_MS, ACTIVATION_POLL_MS))
                step = 5;
            clock.stop();
            if (step)
                LogCapture::print_tail(60);
            fflush(nullptr);
            _exit(step);
        }
        // Bounded, so a child that stopped answering cannot outlive the test.
        int st = 0;
        for (int waited = 0; waited < 2 * ACTIVATION_LIMIT_MS; waited += 10) {
            pid_t done = waitpid(pid, &st, WNOHANG);
            if (done == pid)
                return WIFEXITED(st) ? WEXITSTATUS(st) : 99;
            if (done < 0)
                return 99;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return 98;
    }
    // Whether the device holds a connection to the cloud's HTTPS stand-in (an exchange under
    // way), for a ClockMover; extra adds other stand-ins'.
    std::function<bool()> exchange_open(const std::function<bool()> &extra = {})
    {
        return [this, extra] { return cloud_->connection_open() || (extra && extra()); };
    }
    // Waits (real time, bounded) until the device holds no connection to the cloud's HTTPS
    // stand-in; one that stays open past the bound is left to the device's own time-outs.
    void exchange_wait()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(EXCHANGE_WAIT_MS);
        while (cloud_ && cloud_->connection_open() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Runs the GUI thread's work on the board clock, giving the other threads real time between
    // steps, until pred holds (bounded). The clock does not move while the device talks to the
    // HTTPS stand-in (the waits are no steps).
    bool run_until(const std::function<bool()> &pred, int max_steps = 4000)
    {
        for (int i = 0; i < max_steps; i++) {
            if (pred())
                return true;
            exchange_wait();
            gui_harness_run(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return pred();
    }
    // The monitor's start: the GUI on the board clock, the default handlers behind the GUI
    // event queue, the home screen on monitor channel 1, whose input carries a picture.
    void gui_start()
    {
        ASSERT_EQ(gui_harness_start(), 1);
        gpio_lines_init();
        layout_default_reset();
        gui_event_register_cloud(vamo_event_cmd_dispatch);
        layout_switch(&layout_home);
        monitor_channel_set(1);
        monitor_channel_valid_set(1, 1);
    }
    // The whole monitor online: activated, the MQTT stand-in up (mqtt_extra: its further device
    // fields), the GUI started with door station 1's camera, the bridge online with the transfer
    // module started, then the rest of the start-up as the logo screen runs it (but the bridge
    // and Wi-Fi, already up; its steps sleep on the board clock inside a GUI pass, so a thread
    // moves the clock on meanwhile) and from there real time, as media and the P2P library need
    // it. before_start runs before the GUI starts, once_transferring once the transfer module is
    // up (or, with transfer_starts false, once its start-up gave up); either may stop the
    // start-up with a fatal failure.
    void monitor_online(const std::string &mqtt_extra = "", const std::function<void()> &before_start = {},
                        const std::function<void()> &once_transferring = {}, bool transfer_starts = true)
    {
        ASSERT_EQ(activate(), 0) << "the activation stopped short";
        mqtt_ = std::make_unique<MqttCloud>(mqtt_device_fields(mqtt_extra));
        ASSERT_TRUE(mqtt_->ready());
        standin_point_regions(cloud_->port());
        if (before_start) {
            ASSERT_NO_FATAL_FAILURE(before_start());
        }

        ASSERT_NO_FATAL_FAILURE(gui_start());
        board_camera_plug(1, BOARD_FORMAT_720P30);
        ASSERT_EQ(vamo_key_storage_check(), 1);
        ASSERT_EQ(vamo_api_task_start(VAMO_PRODUCT_ID), 1);
        ASSERT_TRUE(run_until([] { return vamo_api_cloud_online() == 1; }, 8000));
        if (transfer_starts) {
            ASSERT_TRUE(run_until([] { return vamo_ipc_tranfser_inited() == 1; }, 4000));
        } else {
            ASSERT_TRUE(run_until([] { return LogCapture::find("get p2p auth info failed") >= 0; }, 4000));
            EXPECT_EQ(vamo_ipc_tranfser_inited(), 0);
        }
        if (once_transferring) {
            ASSERT_NO_FATAL_FAILURE(once_transferring());
        }

        layout_logo_step_hook_set(logo_step_not_started_yet);
        {
            ClockMover clock(exchange_open());
            layout_switch(&layout_logo);
            bool home = run_until([] { return cur_layout_get() == &layout_home; });
            clock.stop();
            ASSERT_TRUE(home);
        }
        layout_logo_step_hook_set(nullptr);
        board_clock_set_mode(BOARD_CLOCK_REAL);
        gui_event_register_cloud(vamo_event_cmd_dispatch);
        ASSERT_TRUE(run_until([] { return vamo_api_cloud_online() == 1; }, 8000));
    }
    // The GUI thread's work once the board keeps real time (media and the library need it).
    bool pump_until(const std::function<bool()> &pred, int limit_ms)
    {
        for (int t = 0; t < limit_ms; t += int(PUMP_PASS_MS)) {
            if (pred())
                return true;
            gui_harness_run(PUMP_PASS_MS);
            std::this_thread::sleep_for(std::chrono::milliseconds(PUMP_PASS_MS));
        }
        return pred();
    }
    void pump(int ms)
    {
        pump_until([] { return false; }, ms);
    }
    // The data points of the protocol-4 reports from mark on, each "id=value" in order.
    std::vector<std::string> reported(size_t mark)
    {
        mqtt_->take();
        std::vector<std::string> out;
        for (size_t i = mark; i < mqtt_->got().size(); i++) {
            const MqttCloud::Msg &m = mqtt_->got()[i];
            if (m.protocol != 4)
                continue;
            cJSON *data = cJSON_Parse(m.data.c_str());
            cJSON *dp = nullptr;
            cJSON_ArrayForEach(dp, cJSON_GetObjectItem(data, "dps"))
            {
                char *v = cJSON_PrintUnformatted(dp);
                out.push_back(std::string(dp->string) + "=" + v);
                cJSON_free(v);
            }
            cJSON_Delete(data);
        }
        return out;
    }
    bool reported_all(size_t mark, const std::vector<std::string> &want)
    {
        std::vector<std::string> got = reported(mark);
        for (const std::string &w : want)
            if (std::find(got.begin(), got.end(), w) == got.end())
                return false;
        return true;
    }
    // The raw value of a data point in a protocol-4 report from mark on ("" while none).
    std::string raw_dp(int dp, size_t mark)
    {
        mqtt_->take();
        std::string key = std::to_string(dp);
        for (size_t i = mark; i < mqtt_->got().size(); i++) {
            if (mqtt_->got()[i].protocol != 4)
                continue;
            cJSON *d = cJSON_Parse(mqtt_->got()[i].data.c_str());
            const char *v = cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(d, "dps"), key.c_str()));
            std::string out;
            if (v) {
                out.resize(strlen(v));
                int n = EVP_DecodeBlock(reinterpret_cast<uint8_t *>(out.data()),
                                        reinterpret_cast<const uint8_t *>(v), int(strlen(v)));
                out.resize(n < 0 ? 0 : size_t(n));
                while (!out.empty() && out.back() == '\0')  // the decoder's padding bytes
                    out.pop_back();
            }
            cJSON_Delete(d);
            if (!out.empty())
                return out;
        }
        return "";
    }
    std::unique_ptr<StandIn> cloud_;
    std::unique_ptr<MqttCloud> mqtt_;
};

}  // namespace cloud_world

#endif
