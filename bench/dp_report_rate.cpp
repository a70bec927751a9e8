// Data-point reports per second end to end: the data-point core checks and filters each report,
// the device's MQTT session frames it and publishes it with QoS 1 over TLS to mosquitto on
// loopback (tools/cloud_standin), and the cloud's driver receives and decodes it. Two runs: up
// to eight reports in flight (the client's acknowledgement slots), and one at a time. The
// driver is slower than the device: what the broker's queue for it cannot hold is dropped, so
// "driver got" may be lower than the count in the first run.
// Usage: dp_report_rate [count]
#include <cjson/cJSON.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "board/board.h"
#include "cmmod.h"
#include "dev_cntl.h"
#include "hash_map.h"
#include "kv_storge.h"
#include "mem_pool.h"
#include "mqc_app.h"
#include "mqc_doubles.h"
#include "mqtt_cloud.h"
#include "smart_frame.h"
#include "sys_timer.h"
#include "uni_log.h"
#include "uni_time.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *DEV_ID = "vdevbench0123456789a";
constexpr const char *SEC_KEY = "sec0123456789abc";
constexpr const char *LOCAL_KEY = "loc0123456789abc";
constexpr int DP_COUNT = 200;  // each data point may send 200 reports a minute

std::mutex g_lock;
std::condition_variable g_cv;
int g_in_flight = 0, g_acked = 0, g_failed = 0;

void on_ack(int result, void *msg)
{
    __sf_obj_dp_report_async_cb(result, msg);
    std::lock_guard<std::mutex> g(g_lock);
    g_in_flight--;
    (result == 0 ? g_acked : g_failed)++;
    g_cv.notify_all();
}

bool wait_until(const std::function<bool()> &pred, int timeout_ms)
{
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool setup_record()
{
    gw_cntl_t *gw = get_gw_cntl();
    memset(gw, 0, sizeof(*gw));
    CreateMutexAndInit(&gw->mutex);
    CreateMutexAndInit(&gw->dev_mutex);
    gw->dev_map = hash_map_create(DEV_MAP_BUCKETS, Malloc, Free);
    strcpy(gw->gw_if.id, DEV_ID);
    strcpy(gw->gw_if.pv, "2.2");
    strcpy(gw->gw_actv.key, SEC_KEY);
    strcpy(gw->gw_actv.lckey, LOCAL_KEY);
    strcpy(gw->gw_actv.mqs_url, MqttCloud::HOST);
    strcpy(gw->gw_actv.mq_url, "mqtt.test:1883");
    gw->gw_wsm.stat = GW_ACTIVATED;
    gw->gw_cbs.permit_mqtt_connect = mqc_doubles::permit;
    set_gw_ext_stat(EXT_NORMAL_S);
    std::string schema = "[";
    for (int i = 1; i <= DP_COUNT; i++)
        schema += (i > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
                  ",\"mode\":\"rw\",\"property\":{\"type\":\"value\",\"min\":0,\"max\":1000000}}";
    schema += "]";
    dev_if_t di = {};
    strcpy(di.id, DEV_ID);
    di.bind = 1;
    return __gw_lc_bind_device(&di, schema.c_str()) == 0;
}

// Reports count values with at most `window` in flight; the seconds until the last one was
// acknowledged, and until the cloud's driver had them all (arrived).
double run(MqttCloud &cloud, int count, int window, int round, double *arrived_s, int *arrived_n)
{
    cloud.take();
    size_t mark = cloud.got().size();
    g_acked = g_failed = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < count; i++) {
        {
            std::unique_lock<std::mutex> g(g_lock);
            g_cv.wait(g, [&] { return g_in_flight < window; });
            g_in_flight++;
        }
        // Every report changes one data point's value, so none is filtered as unchanged.
        std::string dps = "{\"" + std::to_string(1 + i % DP_COUNT) + "\":" +
                          std::to_string(round * 100000 + i / DP_COUNT + 1) + "}";
        int ret = __sf_dp_report_aysnc(nullptr, 1, SF_FILTER_OBJ, dps.c_str(), nullptr, 0, SF_OBJ_REPORT_TIMEOUT_S,
                                       on_ack, nullptr, nullptr);
        if (ret != 0) {
            std::lock_guard<std::mutex> g(g_lock);
            g_in_flight--;
            g_failed++;
        }
    }
    {
        std::unique_lock<std::mutex> g(g_lock);
        g_cv.wait(g, [] { return g_in_flight == 0; });
    }
    double acked_s = std::chrono::duration<double>(Clock::now() - t0).count();
    // The driver decodes every frame in Python: count what reaches it until nothing more comes.
    size_t arrived = 0;
    auto last = Clock::now();
    while (arrived < size_t(g_acked) && Clock::now() - last < std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cloud.take();
        size_t n = 0;
        for (size_t i = mark; i < cloud.got().size(); i++)
            n += cloud.got()[i].protocol == 4;
        if (n > arrived) {
            arrived = n;
            last = Clock::now();
            *arrived_s = std::chrono::duration<double>(last - t0).count();
        }
    }
    *arrived_n = int(arrived);
    return acked_s;
}

}  // namespace

int main(int argc, char **argv)
{
    int count = argc > 1 ? atoi(argv[1]) : 4000;
    if (count <= 0 || count > DP_COUNT * 200) {
        fprintf(stderr, "count must be 1..%d (the rate limit of %d data points)\n", DP_COUNT * 200, DP_COUNT);
        return 2;
    }
    // A board of the run's own in $TMPDIR, gone when the run ends (also by SIGINT or SIGTERM).
    if (board_init_temp("monitor-bench-dp") != 0)
        return 1;
    uni_log_init(LOG_LEVEL_ERR, UNI_LOG_DEFAULT_BUF_SIZE, nullptr);
    board_cmd_run({"ifconfig", "wlan0", "up"});
    if (system_timer_init() != 0 || cmmod_init() != 0 || uni_time_setup() != 0)
        return 1;
    board_mkdirs("/app/vamo/vamo_key/");
    static const uint8_t KEY[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    if (kvs_init("/app/vamo/vamo_key/", KEY, 16) != 0 || !setup_record() || smart_frame_init() != 0)
        return 1;
    int ret = 1;
    {
        MqttCloud cloud(std::string("\"dev_id\":\"") + DEV_ID + "\",\"sec_key\":\"" + SEC_KEY +
                        "\",\"local_key\":\"" + LOCAL_KEY + "\",\"pv\":\"2.2\"");
        if (cloud.ready() && mqc_app_init(1) == 0 && wait_until([] { return mqc_get_conn_stat() == 1; }, 30000)) {
            double arr8 = 1, arr1 = 1;
            int got8 = 0, got1 = 0;
            double s8 = run(cloud, count, MQTT_QOS_SLOTS, 1, &arr8, &got8);
            int acked8 = g_acked, failed8 = g_failed;
            int one = count / 4 > 0 ? count / 4 : 1;
            double s1 = run(cloud, one, 1, 2, &arr1, &got1);
            printf("Data-point reports through mosquitto with TLS (protocol 4, QoS 1), acknowledged by the\n"
                   "broker, and received and decoded by the cloud's Python driver:\n");
            printf("  %d in flight: %5d reports  %7.0f acked/s  driver got %5d at %6.0f/s  (failed %d)\n",
                   MQTT_QOS_SLOTS, count, acked8 / s8, got8, got8 / arr8, failed8);
            printf("  1 in flight: %5d reports  %7.0f acked/s  driver got %5d at %6.0f/s  (%.2f ms a round trip)\n",
                   one, g_acked / s1, got1, got1 / arr1, s1 * 1000 / one);
            ret = failed8 == 0 && g_failed == 0 ? 0 : 1;
        } else {
            fprintf(stderr, "the session did not connect\n");
        }
    }
    board_release();
    fflush(stdout);
    _exit(ret);  // the session's threads run until the process ends
}
