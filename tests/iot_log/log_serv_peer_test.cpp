// The online log service against the cloud's MQTT side (mosquitto with TLS and the cloud's
// driver) and its HTTPS stand-in: stored sequences drained in order once connected (a broken
// file dropped), live sequences sent at once, protocol 55 requests and their replies, the
// real-time copy of the log on the cloud's topic while every thread keeps logging, the
// run-state record, and the embedded-environment property retried until saved.
#include <cjson/cJSON.h>

#include <atomic>
#include <thread>
#include <vector>

#include "log_serv_peer.h"

namespace {

const std::string SEQ_TOPIC = std::string("log/log_seq/") + DEV_ID;
const std::string RT_TOPIC = std::string("log/realtime/") + DEV_ID;
const std::string RUNSTAT_TOPIC = std::string("log/runstat/") + DEV_ID;
constexpr const char *ENV = "ak3918ev300-v2";

TEST_F(LogServPeer, SequencesRequestsRealTimeLogRunStateAndProperty)
{
    auto https = start_https(R"({"vamo.device.property.save":[{"kind":"error","errorCode":"BUSY"}]})");

    // Left from an earlier run: two texts, a file cut short, the file being filled, and a
    // failed network configuration.
    board_write_file(seq_file(0), "old-one/old-two/");
    board_write_file(seq_file(1), "cut-short");
    board_write_file(seq_file(2), "old-three/");
    board_write_file(std::string(LOG_DIR) + LOG_SERV_STAT_FILE,
                     std::string(R"({"max":3,"last":2,"first":0})") + std::string(35, '\0'));
    board_write_file(std::string(LOG_DIR) + "/" + LOG_SERV_NETCFG_FILE, "netcfg-seq/");
    ASSERT_EQ(log_serv_init(ENV, LOG_DIR), 0);
    ASSERT_EQ(log_serv_upload_custom_seq_log("while-offline"), 0);
    ASSERT_TRUE(wait_lines("upload log seq fail. -916 save to uf", 1));

    auto cloud = start_cloud();
    ASSERT_TRUE(cloud->ready());
    ASSERT_EQ(mqc_app_init(1), 0);
    ASSERT_TRUE(eventually([] { return mqc_get_conn_stat() == 1; }));

    // Stored texts leave in order once the sync job finds the session up; the cut file is dropped.
    auto seqs = on_topic(*cloud, SEQ_TOPIC, 3);
    ASSERT_EQ(seqs.size(), 3u);
    EXPECT_EQ(seqs[0].text, "netcfg-seq");
    EXPECT_EQ(seqs[1].text, "old-one/old-two");
    EXPECT_EQ(seqs[2].text, "old-three/while-offline");
    EXPECT_EQ(seqs[0].qos, 1);
    ASSERT_TRUE(wait_lines("all log seq uploaded", 1));
    EXPECT_GE(LogCapture::find("end char is not right"), 0);
    EXPECT_EQ(stat_text(), R"({"max":0,"last":0,"first":0})");
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(board_exists(seq_file(i))) << i;
    EXPECT_FALSE(board_exists(std::string(LOG_DIR) + "/" + LOG_SERV_NETCFG_FILE));

    // A live sequence goes out at once.
    ASSERT_EQ(log_serv_upload_custom_seq_log("live-seq"), 0);
    seqs = on_topic(*cloud, SEQ_TOPIC, 4);
    ASSERT_EQ(seqs.size(), 4u);
    EXPECT_EQ(seqs[3].text, "live-seq");

    // Protocol 55: an unknown request, a raised level, one refused for its end time.
    uint32_t now = uni_time_now_secs();
    ASSERT_TRUE(cloud->publish(LOG_SERV_PRO, R"({"reqType":"shell","data":{}})"));
    ASSERT_TRUE(eventually([&] { return replies(*cloud).size() >= 1; }));
    EXPECT_NE(replies(*cloud)[0].find("not support"), std::string::npos);
    ASSERT_TRUE(cloud->publish(LOG_SERV_PRO, R"({"reqType":"localLog","data":{"level":3,"ts":)" +
                                                 std::to_string(now + 600) + "}}"));
    ASSERT_TRUE(eventually([&] { return replies(*cloud).size() >= 2; }));
    EXPECT_EQ(replies(*cloud)[1], R"({"reqType":"localLog","data":{"ret":true}})");
    int level = -1;
    uni_log_get_level(&level);
    EXPECT_EQ(level, LOG_LEVEL_INFO);
    ASSERT_TRUE(cloud->publish(LOG_SERV_PRO, R"({"reqType":"localLog","data":{"level":1,"ts":)" +
                                                 std::to_string(now - 1) + "}}"));
    ASSERT_TRUE(eventually([&] { return replies(*cloud).size() >= 3; }));
    EXPECT_EQ(replies(*cloud)[2], R"({"reqType":"localLog","data":{"ret":false}})");

    // The real-time copy: every line reaches the cloud's topic while many threads log, the
    // MQTT client's thread among them (the replies it publishes), and nobody waits on the log.
    ASSERT_TRUE(cloud->publish(LOG_SERV_PRO, R"({"reqType":"mqttRLog","data":{"ts":)" +
                                                 std::to_string(now + 600) + "}}"));
    ASSERT_TRUE(eventually([&] { return replies(*cloud).size() >= 4; }));
    EXPECT_EQ(replies(*cloud)[3], R"({"reqType":"mqttRLog","data":{"ret":true}})");
    std::atomic<int> done{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; t++)
        loggers.emplace_back([&done, t] {
            for (int i = 0; i < 20; i++) {
                // The log core hands named outputs the raw lines only.
                uni_log_print_raw("realtime probe %d.%d\r\n", t, i);
                PR_NOTICE("prefixed line %d.%d", t, i);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            done++;
        });
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(cloud->publish(LOG_SERV_PRO, R"({"reqType":"shell","data":{}})"));
    bool finished = eventually([&] { return done.load() == 3; }, 20000);
    for (auto &t : loggers)
        finished ? t.join() : t.detach();
    ASSERT_TRUE(finished);
    auto rt = on_topic(*cloud, RT_TOPIC, 60);
    size_t probes = 0;
    for (const auto &m : rt) {
        probes += m.text.find("realtime probe") != std::string::npos;
        EXPECT_EQ(m.qos, 0);
        EXPECT_EQ(m.text.find('\0'), std::string::npos);
    }
    EXPECT_GE(probes + log_req_rt_dropped(), 60u);
    EXPECT_GT(probes, 0u);
    ASSERT_TRUE(eventually([&] { return replies(*cloud).size() >= 9; }));

    // The hourly run-state record: whole JSON, at QoS 0.
    __tmm_runstat_log_cb(nullptr);
    auto rs = on_topic(*cloud, RUNSTAT_TOPIC, 1);
    ASSERT_EQ(rs.size(), 1u);
    cJSON *r = cJSON_Parse(rs[0].text.c_str());
    ASSERT_NE(r, nullptr) << rs[0].text;
    const char *keys[] = {"time", "sum-t", "mem", "rssi"};
    cJSON *item = r->child;
    for (const char *k : keys) {
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->string, k);
        EXPECT_TRUE(cJSON_IsNumber(item));
        item = item->next;
    }
    EXPECT_EQ(cJSON_GetObjectItem(r, "mem")->valueint, -1);
    EXPECT_NEAR(cJSON_GetObjectItem(r, "time")->valuedouble, double(uni_time_now_secs()), 5);
    cJSON_Delete(r);
    EXPECT_EQ(rs[0].qos, 0);

    // The property: refused once, saved on the retry, then kept in the store.
    ASSERT_TRUE(eventually([] {
        uint8_t *data = nullptr;
        uint32_t len = 0;
        if (wd_common_read(LOG_SERV_ENV_KEY, &data, &len) != 0)
            return false;
        bool same = std::string(reinterpret_cast<char *>(data)) == ENV && len == 48;
        wd_common_free(data);
        return same;
    }));
    int err = LogCapture::find("http_gw_property_save error:");
    ASSERT_GE(err, 0);
    int next = -1, counter = -1;
    {
        std::lock_guard<std::mutex> g(LogCapture::get().lock);
        const std::string &l = LogCapture::get().lines[size_t(err)];
        sscanf(l.c_str() + l.find("next:"), "next:%d %d", &next, &counter);
    }
    EXPECT_EQ(counter, 3);
    EXPECT_TRUE(next == 1000 || next == 2000 || next == 3000) << next;
    auto reqs = https->take_requests();
    int saves = 0;
    for (const auto &line : reqs) {
        if (line.find("vamo.device.property.save") == std::string::npos)
            continue;
        saves++;
        cJSON *e = cJSON_Parse(line.c_str());
        cJSON *value = cJSON_GetObjectItem(cJSON_GetObjectItem(e, "body"), "value");
        ASSERT_TRUE(cJSON_IsString(value)) << line;
        EXPECT_EQ(std::string(value->valuestring), std::string("{\"embed_sys_env\":\"") + ENV + "\"}");
        cJSON_Delete(e);
    }
    EXPECT_EQ(saves, 2);

    // Started again with the same environment: nothing more to send.
    log_serv_release();
    LogCapture::clear();
    ASSERT_EQ(log_serv_init(ENV, LOG_DIR), 0);
    ASSERT_TRUE(wait_lines(std::string("env ") + ENV + " same. need not to update", 1));
}

}  // namespace
