// The camera's cloud actions and the log-text report at the cloud's stand-in: each action's
// name, version and body as the cloud receives them (signature, encryption and ids checked by
// the stand-in), the refusals that send nothing, and the log report's forms and limits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ipc_cloud.h"
#include "ipc_https_actions.h"
#include "mem_pool.h"
#include "vamo_ipc_api.h"

// The camera layer's reset hook the device core calls belongs to the P2P credentials module,
// which this test does not link.
int iot_gw_reset_cb(void) { return 0; }

namespace {

// A log report tried before the SDK made the log buffer, as a program's first call could.
int g_log_before_buffer = 0;
class LogBeforeBuffer : public ::testing::Environment {
public:
    void SetUp() override { g_log_before_buffer = httpc_ipc_log_upload(__FILE__, __LINE__, __func__, 2, "%s", "x"); }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new LogBeforeBuffer);

// Every action the camera layer sends answers with its own name, so a caller's result can be
// told from another's.
std::string echo_results()
{
    const char *actions[] = {"vamo.device.ipc.storage.config.get",
                             "vamo.device.ipc.media.storage.notify.upload.start",
                             "vamo.device.ipc.media.storage.notify.upload.stop",
                             "vamo.device.ipc.media.storage.report.event",
                             "vamo.device.storage.config.get",
                             "vamo.device.ai.config.get",
                             "vamo.device.ipc.memory.point.add",
                             "vamo.device.ipc.memory.point.delete",
                             "vamo.device.ipc.memory.point.list",
                             "vamo.device.ai.face.aquaintance.sample.get",
                             "vamo.device.ai.face.new.stranger.report",
                             "vamo.device.public.data.get"};
    std::string s;
    for (const char *a : actions)
        s += std::string(s.empty() ? "" : ",") + "\"" + a + "\":{\"echo\":\"" + a + "\"}";
    return s;
}

class IpcActions : public IpcCloudTest {
protected:
    void SetUp() override
    {
        start_cloud(echo_results());
        ASSERT_EQ(httpc_ipc_log_buf_init(), 0);
    }
    // The one request since the last call (checked by the stand-in), or null.
    cJSON *one_request()
    {
        std::vector<cJSON *> all = requests();
        EXPECT_EQ(all.size(), 1u);
        cJSON *r = all.empty() ? nullptr : all.back();
        if (!all.empty())
            all.pop_back();
        free_all(all);
        if (r) {
            EXPECT_TRUE(flag(r, "sign_ok"));
            EXPECT_TRUE(flag(r, "body_ok"));
            EXPECT_TRUE(flag(r, "ids_ok"));  // the gateway's id as "devId"
            EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(r, "params"), "uuid"), nullptr);
        }
        return r;
    }
    // A log report of a text of n characters; the report's result.
    static int log_of(int type, size_t n)
    {
        std::string t(n, 'a');
        return httpc_ipc_log_upload("x.c", 1, "f", type, "%s", t.c_str());
    }
};

TEST_F(IpcActions, EachActionReachesTheCloudWithItsVersionAndBody)
{
    struct Case {
        const char *name;
        std::function<int(cJSON **)> call;
        const char *action;
        const char *version;
        const char *body;  // as the cloud reads it, without the time
        bool result;       // the cloud's answer reaches the caller
    };
    const char *msg = R"({"k":"v \"q\"","n":[1,2]})";
    const std::vector<Case> cases = {
        {"oss storage, a body", [&](cJSON **r) { return httpc_ipc_oss_storage_cfg_get_v10(DEV_ID, msg, r); },
         "vamo.device.ipc.storage.config.get", "1.0", msg, true},
        {"oss storage, no body", [](cJSON **r) { return httpc_ipc_oss_storage_cfg_get(nullptr, r); },
         "vamo.device.ipc.storage.config.get", "1.0", "{}", true},
        {"upload start", [&](cJSON **r) { return httpc_ipc_cloud_storage_event_notify_v10(DEV_ID, 0, msg, r); },
         "vamo.device.ipc.media.storage.notify.upload.start", "1.0", msg, true},
        {"upload stop", [&](cJSON **r) { return httpc_ipc_cloud_storage_event_notify(1, msg, r); },
         "vamo.device.ipc.media.storage.notify.upload.stop", "1.0", msg, true},
        {"storage event", [&](cJSON **r) { return httpc_ipc_cloud_storage_event_notify(2, msg, r); },
         "vamo.device.ipc.media.storage.report.event", "1.0", msg, true},
        {"own storage with video", [](cJSON **r) { return httpc_ipc_get_self_oss_info_v10(DEV_ID, 7, r); },
         "vamo.device.storage.config.get", "1.1", R"({"withVideoDataStorage":"true"})", true},
        {"own storage", [](cJSON **r) { return httpc_ipc_get_self_oss_info_v10(DEV_ID, 0, r); },
         "vamo.device.storage.config.get", "1.1", R"({"withVideoDataStorage":"false"})", true},
        {"human storage", [](cJSON **r) { return httpc_ipc_storage_config_get_v2(DEV_ID, 0, r); },
         "vamo.device.storage.config.get", "2.1", R"({"type":"HumanDetect"})", true},
        {"preset storage", [](cJSON **r) { return httpc_ipc_storage_config_get(r); },
         "vamo.device.storage.config.get", "2.1", R"({"type":"Preset"})", true},
        {"ai storage", [](cJSON **r) { return httpc_ipc_ai_storage_config_get_v2(DEV_ID, r); },
         "vamo.device.storage.config.get", "2.1", R"({"type":"Ai"})", true},
        {"face storage", [](cJSON **r) { return httpc_ipc_ai_face_storage_config_get_v3(DEV_ID, r); },
         "vamo.device.storage.config.get", "3.1", R"({"type":"FaceDetect"})", true},
        {"ai config v1", [](cJSON **r) { return httpc_ipc_ai_config_get_v1(DEV_ID, r); },
         "vamo.device.ai.config.get", "1.0", "{}", true},
        {"ai config v2", [](cJSON **r) { return httpc_ipc_ai_config_get_v2(DEV_ID, -12, r); },
         "vamo.device.ai.config.get", "2.0", R"({"type":-12})", true},
        {"ai config", [](cJSON **r) { return httpc_ipc_ai_config_get(r); }, "vamo.device.ai.config.get", "2.0",
         R"({"type":1})", true},
        {"ai detect report", [&](cJSON **) { return httpc_ipc_ai_detect_msg_report_v1(DEV_ID, msg); },
         "vamo.device.ai.detect.result.report", "1.0", msg, false},
        {"preset add", [&](cJSON **r) { return httpc_ipc_preset_add(msg, r); }, "vamo.device.ipc.memory.point.add",
         "2.0", msg, true},
        {"preset delete", [&](cJSON **r) { return httpc_ipc_preset_delete(msg, r); },
         "vamo.device.ipc.memory.point.delete", "1.0", msg, true},
        {"preset list", [&](cJSON **r) { return httpc_ipc_preset_list(msg, r); },
         "vamo.device.ipc.memory.point.list", "1.0", msg, true},
        {"face samples", [](cJSON **r) { return httpc_ipc_ai_face_request(0, nullptr, r); },
         "vamo.device.ai.face.aquaintance.sample.get", "2.0", R"({"v":2,"devId":"dev0001"})", true},
        {"face report", [&](cJSON **) { return httpc_ipc_ai_face_request(1, msg, nullptr); },
         "vamo.device.ai.face.report", "2.0", msg, false},
        {"new face", [&](cJSON **r) { return httpc_ipc_ai_face_request(2, msg, r); },
         "vamo.device.ai.face.new.stranger.report", "2.0", msg, true},
        {"weather", [&](cJSON **r) { return http_gw_ipc_custom_msg("vamo.device.public.data.get", "1.0", msg, r); },
         "vamo.device.public.data.get", "1.0", msg, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cJSON *result = nullptr;
        ASSERT_EQ(c.call(&result), 0);
        if (c.result) {
            EXPECT_STREQ(text(result, "echo"), c.action);
        }
        cJSON_Delete(result);
        cJSON *r = one_request();
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(text(r, "action"), c.action);
        EXPECT_STREQ(text(cJSON_GetObjectItem(r, "params"), "v"), c.version);
        cJSON *want = cJSON_Parse(c.body);
        char *want_text = cJSON_PrintUnformatted(want);
        EXPECT_EQ(body_without_t(r), want_text);
        cJSON_free(want_text);
        cJSON_Delete(want);
        cJSON_Delete(r);
    }
}

TEST_F(IpcActions, MissingArgumentsUnknownKindsAndOverlongBodiesSendNothing)
{
    cJSON *res = nullptr;
    const char *msg = "{}";
    struct Case {
        std::function<int()> call;
        int ret;
        const char *log;  // the refusal's log line, or null
    };
    const std::string long_id(IPC_ACTION_BODY_LEN, 'd');
    const std::vector<Case> cases = {
        {[&] { return httpc_ipc_oss_storage_cfg_get_v10(nullptr, msg, &res); }, -2, "gw_id is null"},
        {[&] { return httpc_ipc_oss_storage_cfg_get_v10(DEV_ID, msg, nullptr); }, -2, "result is null"},
        {[&] { return httpc_ipc_cloud_storage_event_notify_v10(DEV_ID, 0, nullptr, &res); }, -2,
         "cloud_msg is null"},
        {[&] { return httpc_ipc_cloud_storage_event_notify_v10(DEV_ID, 3, msg, &res); }, -2, nullptr},
        {[&] { return httpc_ipc_cloud_storage_event_notify(-1, msg, &res); }, -2, nullptr},
        {[&] { return httpc_ipc_get_self_oss_info_v10(DEV_ID, 1, nullptr); }, -2, "result is null"},
        {[&] { return httpc_ipc_storage_config_get_v2(DEV_ID, 2, &res); }, -2, nullptr},
        {[&] { return httpc_ipc_ai_storage_config_get_v2(nullptr, &res); }, -2, "gw_id is null"},
        {[&] { return httpc_ipc_ai_config_get_v1(DEV_ID, nullptr); }, -2, "result is null"},
        {[&] { return httpc_ipc_ai_detect_msg_report_v1(DEV_ID, nullptr); }, -2, "msg is null"},
        {[&] { return httpc_ipc_preset_set(DEV_ID, 0, nullptr, &res); }, -2, "preset_msg is null"},
        {[&] { return httpc_ipc_ai_face_signed_report_v2(DEV_ID, nullptr); }, -2, "msg is null"},
        {[&] { return httpc_ipc_ai_new_face_report_v2(DEV_ID, msg, nullptr); }, -2, "result is null"},
        {[&] { return http_gw_ipc_custom_msg("a", "1.0", nullptr, &res); }, -2, "NULL input"},
        // A gateway id that would cut the face request's body: refused whole.
        {[&] { return httpc_ipc_ai_face_all_get_v2(long_id.c_str(), &res); }, -2, "body too long"},
        // The face dispatcher knows three kinds; another sends nothing and is no error.
        {[&] { return httpc_ipc_ai_face_request(3, msg, &res); }, 0, nullptr},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        LogCapture::clear();
        EXPECT_EQ(cases[i].call(), cases[i].ret);
        if (cases[i].log) {
            EXPECT_GE(LogCapture::find(cases[i].log), 0);
        }
        EXPECT_EQ(res, nullptr);
    }
    // The custom request's body copy cannot be made: nothing is sent.
    static const std::string weather = "{\"city\":\"" + std::string(777, 'w') + "\"}";
    static std::thread::id me;
    me = std::this_thread::get_id();
    mem_pool_set_fail_hook(
        [](int size) { return size == int(weather.size()) + 30 && std::this_thread::get_id() == me; });
    LogCapture::clear();
    EXPECT_EQ(http_gw_ipc_custom_msg("vamo.device.public.data.get", "1.0", weather.c_str(), &res), -3);
    mem_pool_set_fail_hook(nullptr);
    EXPECT_GE(LogCapture::find("] Malloc fail\r\n"), 0);  // the line as written, no other
    EXPECT_EQ(res, nullptr);
    // An unknown preset kind is refused before anything is logged.
    LogCapture::clear();
    EXPECT_EQ(httpc_ipc_preset_set(DEV_ID, 3, msg, &res), -2);
    EXPECT_LT(LogCapture::find(""), 0);
    EXPECT_TRUE(cloud_->take_requests().empty());
}

TEST_F(IpcActions, LogTextsAreReportedWithTheirKindAndEscaped)
{
    EXPECT_EQ(g_log_before_buffer, -2);  // before the SDK made the buffer

    // The camera's own text: local time and place before it, the file cut to its name.
    struct Case {
        const char *file;
        const char *place;
    } files[] = {{"/src/vamo/ipc_x.cpp", "[ipc_x.cpp:42] "}, {"C:\\w\\p2p.c", "[p2p.c:42] "}, {nullptr, "[Null:42] "}};
    for (const Case &f : files) {
        SCOPED_TRACE(f.place);
        ASSERT_EQ(httpc_ipc_log_upload(f.file, 42, "fn", 1, "lost %d frames", 7), 0);
        cJSON *r = one_request();
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(text(r, "action"), "vamo.device.log.report");
        EXPECT_STREQ(text(cJSON_GetObjectItem(r, "params"), "v"), "1.0");
        cJSON *body = cJSON_GetObjectItem(r, "body");
        EXPECT_STREQ(text(body, "type"), "ipc_log");
        std::string data = text(body, "data") ? text(body, "data") : "";
        EXPECT_TRUE(std::regex_match(data, std::regex(R"(\[\d\d-\d\d \d\d:\d\d:\d\d VAMO\])" +
                                                      std::regex_replace(std::string(f.place),
                                                                         std::regex(R"([\[\]\.])"), R"(\$&)") +
                                                      "lost 7 frames")))
            << data;
        cJSON_Delete(r);
    }

    // The P2P library's text and an untyped one; quotes, backslashes and line ends in a text
    // stay inside "data" (no member can be slipped in).
    const std::string tricky = "a\",\"type\":\"evil\\\n\tend";
    struct Kind {
        int type;
        const char *want_type;  // null: no "type" member
    } kinds[] = {{2, "vamo_p2p_log"}, {5, nullptr}};
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.type);
        ASSERT_EQ(httpc_ipc_log_upload(__FILE__, __LINE__, __func__, k.type, "%s", tricky.c_str()), 0);
        cJSON *r = one_request();
        ASSERT_NE(r, nullptr);
        cJSON *body = cJSON_GetObjectItem(r, "body");
        if (k.want_type) {
            EXPECT_STREQ(text(body, "type"), k.want_type);
        } else {
            EXPECT_EQ(cJSON_GetObjectItem(body, "type"), nullptr);
        }
        EXPECT_EQ(text(body, "data"), tricky);
        EXPECT_EQ(cJSON_GetArraySize(body), k.want_type ? 3 : 2);  // with the appended time
        cJSON_Delete(r);
    }

    // Sizes: the P2P JSON is the text plus 34 bytes. It must fit the 5120-byte buffer with its
    // terminator, and leave the post 20 bytes for the time.
    const size_t frame = strlen(R"({"type":"vamo_p2p_log","data":""})");
    struct Size {
        size_t json;
        int ret;
        bool sent;
    } sizes[] = {{5121, -1, false}, {5120, -1, false}, {5119, -2, false}, {5101, -2, false}, {5100, 0, true}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(s.json);
        EXPECT_EQ(log_of(2, s.json - frame), s.ret);
        std::vector<cJSON *> got = requests();
        ASSERT_EQ(got.size(), s.sent ? 1u : 0u);
        if (s.sent) {
            EXPECT_EQ(strlen(text(cJSON_GetObjectItem(got[0], "body"), "data")), s.json - frame);
        }
        free_all(got);
    }
    EXPECT_EQ(httpc_ipc_log_upload("x.c", 1, "f", 2, "%s", ""), IPC_ERR_LOG_EMPTY);

    // A report whose "type" member cannot be made (its name, 5 bytes, is the first such block
    // the report asks for) is not sent without it.
    static std::atomic<int> asked{0};
    static std::thread::id me;
    asked = 0;
    me = std::this_thread::get_id();
    cJSON_Hooks hooks = {[](size_t n) { return Malloc(int(n)); }, Free};
    cJSON_InitHooks(&hooks);
    mem_pool_set_fail_hook([](int size) { return size == 5 && std::this_thread::get_id() == me && asked++ == 0; });
    int ret = httpc_ipc_log_upload("x.c", 1, "f", 2, "%s", "typed");
    mem_pool_set_fail_hook(nullptr);
    cJSON_InitHooks(nullptr);
    EXPECT_EQ(ret, -3);
    EXPECT_GE(asked.load(), 1);
    EXPECT_TRUE(cloud_->take_requests().empty());
}

}  // namespace
