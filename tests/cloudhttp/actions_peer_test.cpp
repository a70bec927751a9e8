// Every device action against the cloud stand-in: the stand-in checks each request's
// signature, encrypted body and ids; the device checks each reply; plus the URL configuration
// by region, activation bodies and the deletion status.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "http_gw_fields.h"
#include "iot_cloud_cfg.h"
#include "iot_http_actions.h"
#include "iot_httpc.h"
#include "log_capture.h"
#include "mem_pool.h"
#include "standin.h"
#include "standin_regions.h"
#include "test_gw.h"
#include "uni_time.h"

namespace {

constexpr uint32_t CLOUD_TIME = 1700000000;
constexpr const char *SEC_KEY = "sec0123456789abcdef";
constexpr const char *AUTH_KEY = "auth0123456789ab";

// The allocator refusing the n-th allocation of the test's thread (counted from when it is
// armed), through the pool's failure seam, with cJSON on the pool as the SDK's start sets it.
struct RefusedAllocation {
    static inline std::atomic<int> left{-1};  // allocations to grant before the refusal
    static inline std::atomic<int> asked{0};
    static inline std::thread::id thread;
    static bool refuse(int)
    {
        if (std::this_thread::get_id() != thread)
            return false;
        asked++;
        return left.fetch_sub(1) == 0;
    }
    static void *json_malloc(size_t n) { return Malloc(int(n)); }
    explicit RefusedAllocation(int n)
    {
        thread = std::this_thread::get_id();
        asked = 0;
        left = n - 1;
        cJSON_Hooks hooks = {json_malloc, Free};
        cJSON_InitHooks(&hooks);
        mem_pool_set_fail_hook(refuse);
    }
    ~RefusedAllocation()
    {
        mem_pool_set_fail_hook(nullptr);
        cJSON_InitHooks(nullptr);
        left = -1;
    }
};

class ActionsPeer : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(true);
        LogCapture::start();
        ASSERT_EQ(uni_time_setup(), 0);
        cloud_ = std::make_unique<StandIn>(std::string("{\"dev_id\":\"dev0001\",\"sec_key\":\"") + SEC_KEY +
                                           "\",\"uuid\":\"uuid0001\",\"auth_key\":\"" + AUTH_KEY +
                                           "\",\"dbauth_key\":\"tEsTdBaUtHkEy016\",\"time\":" +
                                           std::to_string(CLOUD_TIME) + "}");
        ASSERT_NE(cloud_->port(), 0);
        gw_.bind_to(*cloud_);
        iot_cfg_set_dbauth_key("tEsTdBaUtHkEy016");
    }
    void TearDown() override
    {
        gw_.unbind();
        cloud_.reset();
        BoardTest::TearDown();
    }
    // The stand-in's record of the one request since the last call.
    cJSON *one_request()
    {
        auto lines = cloud_->take_requests();
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? nullptr : cJSON_Parse(lines.back().c_str());
    }
    static bool flag(cJSON *r, const char *name) { return cJSON_IsTrue(cJSON_GetObjectItem(r, name)); }
    static const char *text(cJSON *o, const char *name) { return cJSON_GetStringValue(cJSON_GetObjectItem(o, name)); }
    // The decrypted body text of a request as the device wrote it, before the time it appends.
    static std::string before_time(cJSON *r)
    {
        const char *plain = text(r, "plain");
        std::string p = plain ? plain : "";
        size_t at = p.rfind(",\"t\":");
        EXPECT_NE(at, std::string::npos) << p;
        EXPECT_EQ(p.back(), '}') << p;
        return at == std::string::npos ? p : p.substr(0, at);
    }

    std::unique_ptr<StandIn> cloud_;
    TestGw gw_{"dev0001", SEC_KEY, AUTH_KEY, "tok\"0001"};
};

TEST_F(ActionsPeer, EveryActionIsCheckedByTheCloud)
{
    struct Case {
        const char *action;
        const char *version;
        std::function<int(cJSON **)> call;
        const char *result_member;  // a member the caller reads, or NULL
    };
    HTTP_SUB_VER_S subs[1] = {{2, "3.0.0"}};
    const std::vector<Case> cases = {
        {"vamo.device.reset", "4.0", [](cJSON **) { return gw_reset_by_gwid(); }, nullptr},
        {"vamo.device.upgrade.get", "4.2", [](cJSON **r) { return http_gw_check_upgrade_info(0, r); }, "version"},
        {"vamo.device.upgrade.get", "4.2",
         [](cJSON **r) { return http_device_check_upgrade_info_by_devid("sub1", 1, r); }, "version"},
        {"vamo.device.upgrade.status.update", "4.1", [](cJSON **) { return http_gw_upgrd_stat_update(0, 300); },
         nullptr},
        {"vamo.device.upgrade.status.update", "4.1",
         [](cJSON **) { return http_dev_upgrd_stat_update("sub1", 1, 2); }, nullptr},
        {"vamo.device.versions.update", "4.1", [](cJSON **) { return http_gw_update_version_v41(); }, nullptr},
        {"vamo.device.versions.update", "4.1",
         [&](cJSON **) { return http_dev_update_if("sub1", "1.1.1", 7, subs, 1); }, nullptr},
        {"vamo.device.upgrade.silent.get", "4.2", [](cJSON **r) { return http_get_self_fm_ug_info(nullptr, r); },
         "version"},
        {"vamo.device.dynamic.config.get", "1.0", [](cJSON **r) { return http_dynamic_cfg_get(r); }, "ackId"},
        {"vamo.device.dynamic.config.ack", "1.0", [](cJSON **) { return httpc_dynamic_cfg_ack("ack-1"); }, nullptr},
        {"orvo.online.debug.log", nullptr, [](cJSON **) { return http_put_rst_log(); }, nullptr},
        {"vamo.device.skill.update", "1.0", [](cJSON **) { return http_dev_update_skill(nullptr, "{\"a\":1}"); },
         nullptr},
        {"vamo.device.storage.config.get", "3.1", [](cJSON **r) { return http_get_self_oss_info(r, 1); }, "type"},
        {"vamo.device.storage.config.get", "1.1", [](cJSON **r) { return httpc_get_self_oss_info_v10(r, 0); },
         "type"},
        {"vamo.device.timer.count", "4.0", [](cJSON **r) { return http_gw_get_timer_cnt(5, r); }, "count"},
        {"vamo.device.timer.get", "4.0", [](cJSON **r) { return http_gw_get_timer(0, 10, r); }, "timers"},
        {"vamo.device.timer.log.upload", "1.0", [](cJSON **) { return http_upload_timer_log("{\"id\":\"x\"}"); },
         nullptr},
        {"vamo.device.construction.config.upload", "1.0",
         [](cJSON **) { return http_put_cloud_config("{\"c\":1}"); }, nullptr},
        {"vamo.device.property.save", "1.0", [](cJSON **) { return http_gw_property_save("{\"p\":true}"); },
         nullptr},
        {"vamo.device.restriction.config.get", "1.0", [](cJSON **r) { return http_get_restriction_config(r); },
         "mtu"},
        {"vamo.device.domain.certificate.get", "1.0",
         [](cJSON **r) { return httpc_iot_certificate_get_v10(r, "media.test"); }, nullptr},
        {"vamo.device.ipc.storage.secret.get", "1.0",
         [](cJSON **r) { return httpc_iot_cloud_storage_encrypt_key_get(r); }, "encryptKey"},
        {"vamo.device.token.create", "1.0", [](cJSON **r) { return http_get_dev_token_create(r); }, "token"},
        {"vamo.device.qrcode.info.get", "1.0", [](cJSON **r) { return httpc_iot_qrcode_info_get("app\"1", r); },
         "shortUrl"},
        {"vamo.device.dbauth", "2.0",
         [](cJSON **r) { return http_secure_verify("tok", "chip", "code", "rnd", r); }, nullptr},
        {"vamo.device.active", "4.1", [](cJSON **r) { return http_gw_active_v41(r); }, "secKey"},
    };
    for (const auto &c : cases) {
        cJSON *result = nullptr;
        EXPECT_EQ(c.call(&result), 0) << c.action;
        if (c.result_member) {
            EXPECT_NE(cJSON_GetObjectItem(result, c.result_member), nullptr) << c.action;
        }
        cJSON_Delete(result);
        cJSON *r = one_request();
        ASSERT_NE(r, nullptr) << c.action;
        EXPECT_STREQ(text(r, "action"), c.action);
        EXPECT_TRUE(flag(r, "sign_ok")) << c.action;
        EXPECT_TRUE(flag(r, "body_ok")) << c.action;
        EXPECT_TRUE(flag(r, "ids_ok")) << c.action;
        cJSON *params = cJSON_GetObjectItem(r, "params");
        if (c.version)
            EXPECT_STREQ(text(params, "v"), c.version) << c.action;
        else
            EXPECT_EQ(cJSON_GetObjectItem(params, "v"), nullptr);
        cJSON_Delete(r);
    }
    EXPECT_EQ(uni_time_now_secs(), CLOUD_TIME);
    EXPECT_LT(LogCapture::find(SEC_KEY), 0);
    EXPECT_LT(LogCapture::find(AUTH_KEY), 0);
}

// With the allocator refusing one allocation after the other, an action either fails, and
// then the cloud heard nothing or the whole request, or it goes out exactly as it does with
// memory: never with a body or "other" that lost members (or only the time) reported as sent.
TEST_F(ActionsPeer, NoActionGoesOutWithWhatItCouldNotBuild)
{
    constexpr int WHOLE_IN_A_ROW = 8;
    struct Case {
        const char *name;
        std::function<int()> call;
    };
    auto drop = [](int (*call)(cJSON **)) {
        return [call] {
            cJSON *r = nullptr;
            int ret = call(&r);
            cJSON_Delete(r);
            return ret;
        };
    };
    const std::vector<Case> cases = {
        {"skill update", [] { return http_dev_update_skill("s1", "{\"a\":1}"); }},
        {"upgrade status", [] { return http_gw_upgrd_stat_update(1, 3); }},
        {"silent upgrade check", drop([](cJSON **r) { return http_get_self_fm_ug_info(nullptr, r); })},
        {"version list", [] { return http_gw_update_version_v41(); }},
        {"activation", drop(http_gw_active_v41)},
        {"pairing QR text", drop([](cJSON **r) { return httpc_iot_qrcode_info_get("app1", r); })},
        {"dynamic configuration (no body)", drop(http_dynamic_cfg_get)},
        {"URL configuration before activation (\"other\")", [this] {
             gw_.state = 0;
             int ret = http_gw_get_cloud_url();
             gw_.state = 2;
             return ret;
         }},
    };
    // What the cloud heard of one request: the action, its body without the time, "other".
    auto heard = [](cJSON *r) {
        std::string out = std::string(text(r, "action") ? text(r, "action") : "?") + " ";
        cJSON *plain = cJSON_Parse(text(r, "plain") ? text(r, "plain") : "");
        cJSON_DeleteItemFromObject(plain, "t");
        char *p = plain ? cJSON_PrintUnformatted(plain) : nullptr;
        out += std::string(p ? p : "-") + " ";
        cJSON_free(p);
        cJSON_Delete(plain);
        const char *other = text(cJSON_GetObjectItem(r, "params"), "other");
        return out + (other ? other : "-");
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(), 0);
        std::vector<std::string> lines = cloud_->take_requests();
        ASSERT_EQ(lines.size(), 1u);
        cJSON *r = cJSON_Parse(lines[0].c_str());
        const std::string whole = heard(r);
        cJSON_Delete(r);
        // A request is made whole before a byte of it goes: once it has gone out whole a few
        // times in a row, the refusals lie in reading the answer, past what this test is about.
        int n = 1, whole_in_a_row = 0;
        for (; n < 400 && whole_in_a_row < WHOLE_IN_A_ROW; n++) {
            int ret, asked;
            {
                RefusedAllocation refusal(n);
                ret = c.call();
                asked = RefusedAllocation::asked;
            }
            if (asked < n) {
                EXPECT_EQ(ret, 0) << "no allocation refused, allocation " << n;
                cloud_->take_requests();
                break;
            }
            lines = cloud_->take_requests();
            if (lines.empty()) {
                EXPECT_NE(ret, 0) << "nothing sent, reported as sent: allocation " << n;
                whole_in_a_row = 0;
                continue;
            }
            ASSERT_EQ(lines.size(), 1u) << "allocation " << n;
            r = cJSON_Parse(lines[0].c_str());
            EXPECT_EQ(heard(r), whole) << "allocation " << n << " refused, ret " << ret;
            cJSON_Delete(r);
            whole_in_a_row++;
        }
        EXPECT_LT(n, 400);
    }
}

TEST_F(ActionsPeer, BodiesCarryEscapedTextsAndBoundedNumbers)
{
    // An upgrade status of 300 goes out as the byte 44.
    ASSERT_EQ(http_gw_upgrd_stat_update(1, 300), 0);
    cJSON *r = one_request();
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(r, "body"), "upgradeStatus")->valueint, 44);
    cJSON_Delete(r);
    // A skill text with quotes stays one string member.
    ASSERT_EQ(http_dev_update_skill("s\"1", "{\"x\":\"y\"}"), 0);
    r = one_request();
    cJSON *body = cJSON_GetObjectItem(r, "body");
    EXPECT_STREQ(text(body, "subId"), "s\"1");
    EXPECT_STREQ(text(body, "skill"), "{\"x\":\"y\"}");
    cJSON_Delete(r);
    // The version list is a JSON text inside a string member.
    ASSERT_EQ(http_gw_update_version_v41(), 0);
    r = one_request();
    cJSON *list = cJSON_Parse(text(cJSON_GetObjectItem(r, "body"), "versions"));
    ASSERT_TRUE(cJSON_IsArray(list));
    EXPECT_EQ(cJSON_GetArraySize(list), 3);  // main, device module (ability 1), one attribute
    EXPECT_STREQ(text(cJSON_GetArrayItem(list, 0), "protocolVer"), "2.2");
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 1), "type")->valueint, HTTP_UPGRADE_MODULE_DEV);
    cJSON_Delete(list);
    cJSON_Delete(r);
    // A caller's JSON text goes as it is, the time put in place of its last character: its
    // spacing and a number beyond a double's precision arrive unchanged. A text that is no
    // JSON object goes the same way, and the cloud refuses it (unsigned: -803).
    ASSERT_EQ(http_upload_timer_log("{\"id\": 12345678901234567891, \"ok\" :true}"), 0);
    r = one_request();
    EXPECT_EQ(before_time(r), "{\"id\": 12345678901234567891, \"ok\" :true");
    cJSON_Delete(r);
    EXPECT_EQ(http_gw_property_save("not json"), IOT_ERR_MEMBER);
    r = one_request();
    EXPECT_EQ(before_time(r), "not jso");
    cJSON_Delete(r);
    EXPECT_EQ(http_upload_timer_log(nullptr), -2);
    EXPECT_GE(LogCapture::find("data is null"), 0);
    EXPECT_TRUE(cloud_->take_requests().empty());
    // A body is as long as its texts: a cloud's long ackId arrives whole, not cut to the
    // 128 bytes the acknowledgement's text would fill.
    const std::string ack(300, 'a');
    ASSERT_EQ(httpc_dynamic_cfg_ack(ack.c_str()), 0);
    r = one_request();
    EXPECT_EQ(before_time(r), "{\"ackId\":\"" + ack + "\"");
    cJSON_Delete(r);
    // The sub-device version list, as its text gives it.
    HTTP_SUB_VER_S subs[1] = {{2, "3.0.0"}};
    ASSERT_EQ(http_dev_update_if("s\"1", "1.1.1", 7, subs, 1), 0);
    r = one_request();
    EXPECT_EQ(before_time(r), "{\"subId\":\"s\\\"1\", \"versions\":[{\"type\":2,\"softVer\":\"3.0.0\"},"
                              "{\"type\":7,\"softVer\":\"1.1.1\"}]");
    cJSON_Delete(r);
}

TEST_F(ActionsPeer, ActivationBodyFollowsTheRecord)
{
    struct Case {
        const char *id;
        const char *serial;
        bool has_dev_id;
        bool has_hid;
        int32_t is_fk;
        const char *options;
    } cases[] = {{"", nullptr, false, false, 0, "{\"isFK\":false}"},
                 {"dev0001", "SN-1", true, true, 1, "{\"isFK\":true}"},
                 {"", "", false, false, 0, "{\"isFK\":false}"}};
    // The camera layer's count of set-up video channels.
    http_skill_video_num_source_set([] { return 2; });
    for (const auto &c : cases) {
        gw_.f.id = c.id;
        gw_.f.serial = c.serial;
        gw_.f.is_fk = &c.is_fk;
        cJSON *result = nullptr;
        ASSERT_EQ(http_gw_active_v41(&result), 0);
        EXPECT_STREQ(text(result, "devId"), "dev0001");
        cJSON_Delete(result);
        cJSON *r = one_request();
        EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(r, "params"), "devId"), nullptr);
        cJSON *body = cJSON_GetObjectItem(r, "body");
        EXPECT_EQ(cJSON_GetObjectItem(body, "devId") != nullptr, c.has_dev_id);
        EXPECT_EQ(cJSON_GetObjectItem(body, "hid") != nullptr, c.has_hid);
        EXPECT_STREQ(text(body, "token"), "tok\"0001");
        cJSON *modules = cJSON_Parse(text(body, "modules"));
        EXPECT_EQ(cJSON_GetArraySize(modules), 2);
        cJSON_Delete(modules);
        cJSON *param = cJSON_Parse(text(body, "skillParam"));
        EXPECT_EQ(cJSON_GetObjectItem(param, "type")->valueint, 4);
        EXPECT_STREQ(text(cJSON_GetObjectItem(param, "skill"), "sdk_version"), "4.8.9");
        EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(param, "skill"), "video_num")->valueint, 2);
        cJSON_Delete(param);
        EXPECT_STREQ(text(body, "options"), c.options);
        cJSON_Delete(r);
    }
    http_skill_video_num_source_set(nullptr);
}

TEST_F(ActionsPeer, CloudUrlsByRegion)
{
    struct Case {
        const char *region;
        int state;
        const char *host;
        const char *action;
    } cases[] = {
        {"ue", 0, "ue.test", "vamo.device.config.get"},
        {"XX", 0, "az.test", "vamo.device.config.get"},
        {"WE", 2, "we.test", "vamo.device.region.config.get"},
        {"eu", 2, "eu.test", "vamo.device.region.config.get"},
    };
    for (const auto &c : cases) {
        for (char *field : {gw_.http_url, gw_.psk, gw_.mqtts, gw_.mqtt, gw_.media, gw_.tz, gw_.dst})
            field[0] = 0;
        snprintf(gw_.https_url, sizeof(gw_.https_url), "%s/api.json", cloud_->base().c_str());
        gw_.f.region = c.region;
        gw_.state = uint8_t(c.state);
        ASSERT_EQ(http_gw_get_cloud_url(), 0) << c.region;
        cJSON *r = one_request();
        EXPECT_STREQ(text(r, "action"), c.action);
        EXPECT_TRUE(flag(r, "sign_ok") && flag(r, "body_ok") && flag(r, "ids_ok")) << c.region;
        EXPECT_EQ(std::string(text(r, "host")).rfind(c.host, 0), 0u) << c.region;
        EXPECT_STREQ(text(r, "path"), "/d.json");
        if (c.state == 0) {
            cJSON *other = cJSON_Parse(text(cJSON_GetObjectItem(r, "params"), "other"));
            EXPECT_STREQ(text(other, "token"), "tok\"0001");
            cJSON_Delete(other);
            EXPECT_STREQ(gw_.dst, "[[1711846800,1729994400]]");
        } else {
            EXPECT_STREQ(gw_.dst, "");  // only before activation
            EXPECT_EQ(before_time(r), std::string("{\"region\":\"") + c.region + "\", \"env\":\"prod\"");
        }
        cJSON_Delete(r);
        EXPECT_STREQ(gw_.https_url, "https://api.test/api.json");
        EXPECT_STREQ(gw_.media, "media.test:8883");
        EXPECT_STREQ(gw_.tz, "+02:00");
    }
}

TEST_F(ActionsPeer, UrlConfigurationFailures)
{
    // After activation an API the cloud does not know yields the region's defaults.
    gw_.f.region = "EU";
    cloud_->faults("{\"*\":{\"kind\":\"error\",\"errorCode\":\"API_OR_API_VERSION_WRONG\"}}");
    EXPECT_EQ(http_gw_get_cloud_url(), 0);
    EXPECT_EQ(std::string(gw_.https_url), "https://eu.test:" + std::to_string(cloud_->port()) + "/d.json");
    EXPECT_STREQ(gw_.mqtts, iot_cfg_mqtt_host(IOT_MQTT_EU));
    // The defaults come in three sets: a region of none of "AY" and "EU" takes all of "AZ"'s.
    for (const char *region : {"UE", "we", "XX"}) {
        gw_.f.region = region;
        EXPECT_EQ(http_gw_get_cloud_url(), 0) << region;
        EXPECT_EQ(std::string(gw_.https_url), "https://az.test:" + std::to_string(cloud_->port()) + "/d.json")
            << region;
        EXPECT_STREQ(gw_.mqtts, iot_cfg_mqtt_host(IOT_MQTT_AZ)) << region;
    }
    gw_.f.region = "EU";
    // Before activation the same reply is an error.
    gw_.state = 0;
    EXPECT_EQ(http_gw_get_cloud_url(), IOT_ERR_API_VERSION);
    // A result without "mediaMqttUrl" stores nothing.
    cloud_->faults("{}");
    cloud_.reset();
    cloud_ = std::make_unique<StandIn>(std::string("{\"dev_id\":\"dev0001\",\"sec_key\":\"") + SEC_KEY +
                                       "\",\"uuid\":\"uuid0001\",\"auth_key\":\"" + AUTH_KEY +
                                       "\",\"time\":1,\"results\":{\"vamo.device.config.get\":{\"httpUrl\":\"h\"}}}");
    standin_point_regions(cloud_->port());
    gw_.media[0] = 0;
    EXPECT_EQ(http_gw_get_cloud_url(), -2);
    EXPECT_STREQ(gw_.media, "");
    // The region text of the body cannot be made (its copy, 3 bytes, is the first such block
    // the request asks for): nothing is sent, and the log says why.
    gw_.state = 2;
    cloud_->take_requests();
    {
        static std::thread::id me;
        static std::atomic<int> asked{0};
        me = std::this_thread::get_id();
        asked = 0;
        cJSON_Hooks hooks = {RefusedAllocation::json_malloc, Free};
        cJSON_InitHooks(&hooks);
        mem_pool_set_fail_hook([](int size) { return size == 3 && std::this_thread::get_id() == me && asked++ == 0; });
        LogCapture::clear();
        EXPECT_EQ(http_gw_get_cloud_url(), -3);
        mem_pool_set_fail_hook(nullptr);
        cJSON_InitHooks(nullptr);
        EXPECT_EQ(asked.load(), 1);
        EXPECT_GE(LogCapture::find("] Malloc Fail.\r\n"), 0);
        EXPECT_TRUE(cloud_->take_requests().empty());
    }
    // The pairing QR text has no endpoint for other camera regions.
    http_ipc_region_set(4);
    cJSON *result = nullptr;
    EXPECT_EQ(httpc_iot_qrcode_info_get(nullptr, &result), -1);
}

TEST_F(ActionsPeer, DeletionStatus)
{
    struct Case {
        const char *fault;
        int ret;
        int status;
    } cases[] = {
        {"{}", 0, HTTP_DEL_STATUS_KNOWN},
        {"{\"*\":{\"kind\":\"error\",\"errorCode\":\"GATEWAY_NOT_EXISTS\"}}", 0, HTTP_DEL_STATUS_NOT_EXISTS},
        {"{\"*\":{\"kind\":\"error\",\"errorCode\":\"DEVICE_HAS_RESET_FACTORY\"}}", 0, HTTP_DEL_STATUS_RESET},
        {"{\"*\":{\"kind\":\"error\",\"errorCode\":\"EXPIRE\",\"errorMsg\":\"m\"}}", 0, HTTP_DEL_STATUS_RESET},
        {"{\"*\":{\"kind\":\"error\",\"errorCode\":\"DEV_ID_ILLEGAL\"}}", IOT_ERR_DEV_ID_ILLEGAL, -7},
    };
    for (const auto &c : cases) {
        cloud_->faults(c.fault);
        int status = -7;
        EXPECT_EQ(http_gw_get_delete_status(&status), c.ret) << c.fault;
        EXPECT_EQ(status, c.status) << c.fault;
    }
    EXPECT_EQ(http_gw_get_delete_status(nullptr), -2);
}

}  // namespace
