// The online log service with the cloud out of reach: sequence texts kept in files with their
// statistics, the statistics read at start, the stored files' checks, the cloud's log requests
// and their expiry on the manual clock, and the real-time copy that never blocks the logger.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cmmod_drain.h"
#include "log_seq.h"
#include "log_serv_fixture.h"
#include "mem_pool.h"
#include "mqc_app.h"

namespace {

constexpr const char *FAIL_LINE = "upload log seq fail.";

TEST_F(LogServTest, OfflineTextsFillFilesOfAKilobyteUpToSixteen)
{
    ASSERT_EQ(log_serv_init(nullptr, LOG_DIR), 0);
    const std::string text(199, 's');  // 200 bytes stored: five to a file
    ASSERT_EQ(log_serv_upload_custom_seq_log(text.c_str()), 0);
    ASSERT_TRUE(wait_lines(FAIL_LINE, 1));
    ASSERT_TRUE(wait_lines("write ufstat", 1));
    EXPECT_EQ(read_device_file(seq_file(0)), text + "/");
    EXPECT_EQ(stat_text(), R"({"max":1,"last":0,"first":0})");
    EXPECT_EQ(read_device_file(std::string(LOG_DIR) + LOG_SERV_STAT_FILE).size(), size_t(LOG_SERV_STAT_SIZE));

    for (int i = 1; i < 6; i++)
        ASSERT_EQ(log_serv_upload_custom_seq_log(text.c_str()), 0);
    ASSERT_TRUE(wait_lines(FAIL_LINE, 6));
    ASSERT_TRUE(wait_lines("write log_seq. name:", 1));
    EXPECT_EQ(read_device_file(seq_file(0)).size(), 1000u);
    EXPECT_EQ(read_device_file(seq_file(1)), text + "/");
    EXPECT_EQ(stat_text(), R"({"max":2,"last":1,"first":0})");

    for (int i = 6; i < 81; i++)  // 16 files of five, and one more
        ASSERT_EQ(log_serv_upload_custom_seq_log(text.c_str()), 0);
    ASSERT_TRUE(wait_lines(FAIL_LINE, 81));
    ASSERT_TRUE(wait_lines("local max log_seq reach max.16", 1));
    EXPECT_EQ(stat_text(), R"({"max":16,"last":15,"first":0})");
    EXPECT_EQ(read_device_file(seq_file(15)).size(), 1000u);
    EXPECT_FALSE(board_exists(seq_file(16)));

    EXPECT_EQ(log_serv_upload_custom_seq_log(nullptr), -2);
    EXPECT_GE(LogCapture::find("seq log is null"), 0);
}

// An empty text is not kept: alone in its file it would be refused by the upload at every pass
// of the sync job (the file never drained), beside others it would join the next one's text.
TEST_F(LogServTest, AnEmptyTextIsNotKept)
{
    ASSERT_EQ(log_serv_init(nullptr, LOG_DIR), 0);
    ASSERT_EQ(log_serv_upload_custom_seq_log(""), 0);
    ASSERT_TRUE(wait_lines("upload log seq fail. -2", 1));
    ASSERT_EQ(log_serv_upload_custom_seq_log("x"), 0);
    ASSERT_TRUE(wait_lines(FAIL_LINE, 2));
    ASSERT_TRUE(wait_lines("write ufstat", 1));
    EXPECT_EQ(read_device_file(seq_file(0)), "x/");
    EXPECT_EQ(stat_text(), R"({"max":1,"last":0,"first":0})");
}

// A log directory longer than its 64 characters would be cut into another one: the start is
// refused, without a line of its own, and a later start with a good one succeeds.
TEST_F(LogServTest, ADirectoryTooLongIsRefusedWithoutALineOfItsOwn)
{
    const std::string dir = "/" + std::string(LOG_SERV_DIR_LEN, 'd') + "/";
    EXPECT_EQ(log_serv_init(nullptr, dir.c_str()), -2);
    EXPECT_LT(LogCapture::find("log serv init success"), 0);
    EXPECT_LT(LogCapture::find("log dir invalid"), 0);
    EXPECT_EQ(log_serv_init(nullptr, LOG_DIR), 0);
    EXPECT_GE(LogCapture::find("log serv init success"), 0);
}

TEST_F(LogServTest, ErrorCallbacksPostFirstAndRepeatedFailuresAndKeepNetworkConfigInItsFile)
{
    ASSERT_EQ(log_serv_init(nullptr, LOG_DIR), 0);
    log_seq *http = nullptr, *mqtt = nullptr, *ap = nullptr, *def = nullptr;
    ASSERT_EQ(create_log_seq("http", log_serv_handle_err_log_seq_cb, &http), 0);
    ASSERT_EQ(create_log_seq("mqtt", log_serv_handle_mqtt_err_log_seq_cb, &mqtt), 0);
    ASSERT_EQ(create_log_seq("ap_cfg", log_serv_handle_netcfg_err_log_seq_cb, &ap), 0);
    ASSERT_EQ(create_log_seq("def", log_serv_handle_netcfg_err_log_seq_cb, &def), 0);
    const log_seq_step_t err = log_seq_step_int(3, -7);
    for (int i = 0; i <= 10; i++) {  // the same failure again and again: repeat counts 0..10
        for (log_seq *ls : {http, mqtt})
            reset_log_seq(ls);
        insert_log_seq_error(http, &err);  // sent at 0, 5 and 10
        insert_log_seq_error(mqtt, &err);  // sent at 0 and 10
    }
    ASSERT_TRUE(wait_lines(FAIL_LINE, 5));
    ASSERT_TRUE(cmmod_drain());  // every post made has been tried
    EXPECT_EQ(count_lines(FAIL_LINE), 5);

    const std::string netcfg = std::string(LOG_DIR) + "/" + LOG_SERV_NETCFG_FILE;
    insert_log_seq_error(def, &err);  // not a network-configuration sequence
    EXPECT_FALSE(board_exists(netcfg));
    EXPECT_GE(LogCapture::find("write def log"), 0);
    insert_log_seq_error(ap, &err);
    std::string text = read_device_file(netcfg);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '/');
    EXPECT_NE(text.find("ap_cfg"), std::string::npos) << text;
    EXPECT_GE(LogCapture::find("write succ"), 0);
    ASSERT_TRUE(cmmod_drain());
    EXPECT_EQ(count_lines(FAIL_LINE), 5);  // kept for the sync job, not posted
    for (log_seq *ls : {http, mqtt, ap, def})
        release_log_seq(ls);
}

TEST_F(LogServTest, StatisticsAreReadAtStartAndUnreadableOnesStartAtZero)
{
    struct row {
        const char *content;  // nullptr: no file
        const char *line;
        const char *level;  // an empty file is a new one, made at an earlier start: no error
        log_stat_t want;
    } rows[] = {
        {R"({"max":3,"last":4,"first":2})", "read from uf. max:3 first:2 last:4", "Debug", {3, 2, 4}},
        {"garbage", "parse log seq fail.garbage", "Err", {0, 0, 0}},
        {R"({"max":3})", "parse log seq fail.", "Err", {0, 0, 0}},
        {R"({"max":5000000000,"last":0,"first":0})", "parse log seq fail.", "Err", {0, 0, 0}},
        {"", "log stats ufread fail.", "Notice", {0, 0, 0}},
        {nullptr, "log stats open fail,creat it", "Notice", {0, 0, 0}},
    };
    const std::string path = std::string(LOG_DIR) + LOG_SERV_STAT_FILE;
    for (const row &r : rows) {
        LogCapture::clear();
        std::remove(board_path(path).c_str());
        if (r.content)
            board_write_file(path, std::string(r.content) + std::string(64 - strlen(r.content), '\0'));
        if (r.content && !r.content[0])
            board_write_file(path, "");
        ASSERT_EQ(log_serv_init("", LOG_DIR), 0);
        int at = LogCapture::find(r.line);
        ASSERT_GE(at, 0) << r.line;
        EXPECT_NE(LogCapture::get().lines[size_t(at)].find(std::string(" ") + r.level + "]"), std::string::npos)
            << LogCapture::get().lines[size_t(at)];
        EXPECT_EQ(log_store()->st.max, r.want.max) << r.line;
        EXPECT_EQ(log_store()->st.first, r.want.first) << r.line;
        EXPECT_EQ(log_store()->st.last, r.want.last) << r.line;
        EXPECT_TRUE(board_exists(path));
        log_serv_release();
    }
}

TEST_F(LogServTest, StoredFilesAreTakenWholeOrRefused)
{
    ASSERT_TRUE(log_store_set_dir("/app/vamo/log"));  // the closing '/' is added
    EXPECT_STREQ(log_store()->dir, LOG_DIR);
    struct row {
        const char *name;
        std::string content;
        int want;
        const char *text;  // what is returned
        bool kept;          // the file is still there afterwards
    } rows[] = {
        {"missing", "", OPRT_LOG_NO_FILE, nullptr, false},
        {"empty", "", -1, nullptr, false},
        {"too long", std::string(1024, 'x') + "/", -1, nullptr, false},
        {"no end mark", "abc/def", -1, nullptr, true},
        {"one", "abc/", 0, "abc", true},
        {"several", "abc/def/", 0, "abc/def", true},
        {"full", std::string(1023, 'y') + "/", 0, nullptr, true},
    };
    for (const row &r : rows) {
        const std::string path = seq_file(3);
        std::remove(board_path(path).c_str());
        if (strcmp(r.name, "missing") != 0)
            board_write_file(path, r.content);
        char *out = nullptr;
        EXPECT_EQ(__get_log_seq_file_data(path.c_str(), &out), r.want) << r.name;
        if (r.want == 0) {
            ASSERT_NE(out, nullptr);
            std::string want = r.text ? r.text : r.content.substr(0, r.content.size() - 1);
            EXPECT_EQ(std::string(out), want) << r.name;
            Free(out);
        } else {
            EXPECT_EQ(out, nullptr) << r.name;
        }
        EXPECT_EQ(board_exists(path), r.kept) << r.name;
    }

    // A text that would take the file past a kilobyte leaves it as it was.
    const std::string path = seq_file(4);
    board_write_file(path, std::string(1000, 'z') + "/");
    EXPECT_EQ(__write_log_file(path.c_str(), std::string(23, 'w').c_str()), OPRT_LOG_FILE_FULL);
    EXPECT_EQ(__write_log_file(path.c_str(), std::string(22, 'w').c_str()), 0);
    EXPECT_EQ(read_device_file(path), std::string(1000, 'z') + "/" + std::string(22, 'w') + "/");
    EXPECT_EQ(__write_log_file(path.c_str(), ""), OPRT_LOG_FILE_FULL);
}

TEST_F(LogServTest, LogRequestsCheckTheirFieldsAndEndTime)
{
    ASSERT_EQ(log_serv_init(nullptr, LOG_DIR), 0);
    const std::string now = std::to_string(uni_time_now_secs());
    const std::string later = std::to_string(uni_time_now_secs() + 600);
    struct row {
        std::string msg;
        int want;
        const char *line;
        const char *absent = nullptr;  // a line the request must not make
    } rows[] = {
        {R"({"protocol":55,"t":1})", -803, "reqType not in json"},
        {R"({"protocol":55,"t":1,"data":{"data":{}}})", -803, "reqType not in json"},
        {R"({"protocol":55,"t":1,"data":{"reqType":"localLog"}})", -803, "data not in json"},
        {log_req_msg("localLog", R"({"ts":)" + later + "}"), -803, "level ts not in json"},
        {log_req_msg("localLog", R"({"level":5,"ts":)" + now + "}"), -1, "<= curr:"},
        // A level or port that cannot be taken is answered false, without a line of its own.
        {log_req_msg("localLog", R"({"level":9,"ts":)" + later + "}"), -1, nullptr, "invalid"},
        {log_req_msg("lanLog", R"({"ts":)" + later + "}"), -803, "port ts not in json"},
        {log_req_msg("lanLog", R"({"port":0,"ts":)" + later + "}"), -1, "udp log port:0", "invalid"},
        {log_req_msg("lanLog", R"({"port":7000,"ts":)" + now + "}"), -1, "time invalid"},
        {log_req_msg("mqttRLog", "{}"), -803, "ts not in json"},
        {log_req_msg("mqttRLog", R"({"ts":0})"), -1, "eff:0 <= curr:"},
        {log_req_msg("localLog", R"({"level":3,"ts":4294967296})"), -1, "time invalid"},
        {log_req_msg("remoteShell", "{}"), 0, nullptr},
    };
    for (const row &r : rows) {
        LogCapture::clear();
        EXPECT_EQ(log_request(r.msg), r.want) << r.msg;
        if (r.line) {
            EXPECT_GE(LogCapture::find(r.line), 0) << r.msg;
        }
        if (r.absent) {
            EXPECT_LT(LogCapture::find(r.absent), 0) << r.msg;
        }
    }
    EXPECT_EQ(log_serv_handle_mqtt_req(nullptr), -2);
    EXPECT_GE(LogCapture::find("input invalid"), 0);
    int level = -1;
    uni_log_get_level(&level);
    EXPECT_EQ(level, LOG_LEVEL_DEBUG);  // no refused request changed it
}

TEST_F(LogServTest, LanCopyWithoutASocketSaysTheDescriptorAndIsAnsweredFalse)
{
    ASSERT_EQ(log_serv_init(nullptr, LOG_DIR), 0);
    const std::string req = log_req_msg("lanLog", R"({"port":7000,"ts":)" +
                                                      std::to_string(uni_time_now_secs() + 600) + "}");
    // The descriptor limit lowered to the lowest free descriptor: socket() fails for a moment.
    rlimit old = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit low = {rlim_t(lowest), old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    LogCapture::clear();
    int ret = log_request(req);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(ret, -1);
    EXPECT_GE(LogCapture::find("open udp log fd:-1"), 0);
    EXPECT_LT(LogCapture::find("fail"), 0);
}

TEST_F(LogServTest, RaisedLevelEndsWithTheLastRequestAndRestoresTheFirstSaved)
{
    manual_clock();
    ASSERT_EQ(log_serv_init(nullptr, LOG_DIR), 0);
    uint32_t now = uni_time_now_secs();
    ASSERT_EQ(log_request(log_req_msg("localLog", R"({"level":2,"ts":)" + std::to_string(now + 60) + "}")), 0);
    int level = -1;
    uni_log_get_level(&level);
    EXPECT_EQ(level, 2);
    ASSERT_EQ(log_request(log_req_msg("localLog", R"({"level":5,"ts":)" + std::to_string(now + 120) + "}")), 0);
    uni_log_get_level(&level);
    EXPECT_EQ(level, 5);
    EXPECT_GE(LogCapture::find("get default log level:4"), 0);
    EXPECT_EQ(count_lines("get default log level"), 1);  // the second request saved nothing

    // The second request moved the end: nothing happens at the first one's.
    ASSERT_TRUE(clock_run(61 * 1000));
    uni_log_get_level(&level);
    EXPECT_EQ(level, 5);
    ASSERT_TRUE(clock_run(60 * 1000));
    uni_log_get_level(&level);
    EXPECT_EQ(level, LOG_LEVEL_DEBUG);
    EXPECT_GE(LogCapture::find("timeout. restore log level:4"), 0);
}

TEST_F(LogServTest, RealTimeCopyNeverBlocksTheLoggingThreads)
{
    ASSERT_EQ(log_serv_init(nullptr, LOG_DIR), 0);
    ASSERT_EQ(log_request(log_req_msg("mqttRLog", R"({"ts":)" + std::to_string(uni_time_now_secs() + 600) + "}")), 0);
    // The broker is out of reach: the lines wait in the queue or are dropped, never the loggers.
    std::atomic<int> done{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; t++)
        loggers.emplace_back([&done, t] {
            for (int i = 0; i < 300; i++)
                uni_log_print_raw("busy logger %d line %d\r\n", t, i);
            done++;
        });
    bool finished = wait_until_true([&] { return done.load() == 4; }, 20000);
    EXPECT_TRUE(finished);
    for (auto &t : loggers)
        finished ? t.join() : t.detach();
    EXPECT_EQ(log_serv_upload_custom_realtime_log("x"), OPRT_MQC_OFFLINE);
    EXPECT_EQ(log_serv_upload_custom_realtime_log(""), -2);
    EXPECT_EQ(log_serv_upload_custom_runstat_log(nullptr), -2);
    EXPECT_GE(LogCapture::find("runstat log invalid"), 0);
}

TEST_F(LogServTest, PublishersWaitForTheDeviceId)
{
    get_gw_cntl()->gw_if.id[0] = '\0';
    ASSERT_EQ(log_serv_init(nullptr, LOG_DIR), 0);
    EXPECT_EQ(log_serv_upload_custom_runstat_log("{}"), -1);
    EXPECT_GE(LogCapture::find("runstat_topic topic is NULL"), 0);
    EXPECT_EQ(log_serv_upload_custom_realtime_log("{}"), -1);
    EXPECT_GE(LogCapture::find("realtime_topic topic is NULL"), 0);
    // A real-time copy with no topic to go to is answered false, without a line of its own.
    LogCapture::clear();
    EXPECT_EQ(log_request(log_req_msg("mqttRLog", R"({"ts":)" + std::to_string(uni_time_now_secs() + 600) + "}")), -1);
    EXPECT_GE(LogCapture::find("mqtt log open eff:"), 0);
    EXPECT_LT(LogCapture::find("topic is NULL"), 0);
}

}  // namespace
