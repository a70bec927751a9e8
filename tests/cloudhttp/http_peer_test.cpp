// The action client, request helpers and downloads against the cloud stand-in over HTTPS:
// the stand-in checks every request's signature and encrypted body, the device checks every
// reply's signature, and faults show the error maps and the download's resume.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "http_gw_fields.h"
#include "iot_cloud_cfg.h"
#include "iot_httpc.h"
#include "log_capture.h"
#include "standin.h"
#include "test_gw.h"
#include "uni_time.h"

namespace {

constexpr uint32_t CLOUD_TIME = 1700000000;
constexpr const char *SEC_KEY = "sec0123456789abcdefXYZ";  // longer than 16: only the AES key is cut
constexpr const char *AUTH_KEY = "auth0123456789ab";

std::string config()
{
    return std::string("{\"dev_id\":\"dev0001\",\"sec_key\":\"") + SEC_KEY + "\",\"uuid\":\"uuid0001\",\"auth_key\":\"" +
           AUTH_KEY + "\",\"dbauth_key\":\"vAmO0dBaUtHkEy16\",\"time\":" + std::to_string(CLOUD_TIME) +
           ",\"plain\":true}";
}

// A gateway with none of the optional members.
struct Gw : GwUrls {
    uint8_t state = 2;
    HTTP_GW_FIELDS_S f{};
    Gw()
    {
        f = HTTP_GW_FIELDS_S{"dev0001", SEC_KEY, "uuid0001", AUTH_KEY, "tok0001", "AY", "1.0.0", "2.0.0", "pk0001",
                             "2.2", "40.00", nullptr, &state, nullptr, nullptr, {}, {}, http_url, https_url, psk,
                             mqtts, mqtt, media, tz, dst};
    }
};

class HttpPeer : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(true);  // retry pauses pass at once
        LogCapture::start();
        ASSERT_EQ(uni_time_setup(), 0);
        iot_cfg_reset();
        cloud_ = std::make_unique<StandIn>(config());
        ASSERT_NE(cloud_->port(), 0);
        snprintf(gw_.https_url, sizeof(gw_.https_url), "%s/api.json", cloud_->base().c_str());
        http_gw_fields_bind(&gw_.f);
    }
    void TearDown() override
    {
        http_gw_fields_bind(nullptr);
        cloud_.reset();
        BoardTest::TearDown();
    }
    // The stand-in's verdicts on the requests since the last call.
    std::vector<cJSON *> requests()
    {
        std::vector<cJSON *> out;
        for (const auto &line : cloud_->take_requests())
            out.push_back(cJSON_Parse(line.c_str()));
        return out;
    }
    static bool flag(cJSON *r, const char *name) { return cJSON_IsTrue(cJSON_GetObjectItem(r, name)); }
    void expect_checked(cJSON *r, const char *action)
    {
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(cJSON_GetObjectItem(r, "action")->valuestring, action);
        EXPECT_TRUE(flag(r, "sign_ok")) << action;
        EXPECT_TRUE(flag(r, "body_ok")) << action;
        EXPECT_TRUE(flag(r, "ids_ok")) << action;
    }
    void free_all(std::vector<cJSON *> &v)
    {
        for (cJSON *c : v)
            cJSON_Delete(c);
        v.clear();
    }

    std::unique_ptr<StandIn> cloud_;
    Gw gw_;
};

TEST_F(HttpPeer, ActionIsSignedEncryptedAndItsReplyChecked)
{
    cJSON *result = nullptr;
    // A body with quotes travels encrypted and arrives intact.
    ASSERT_EQ(httpc_common_post("vamo.device.timer.count", "4.0", nullptr, "dev0001",
                                "{\"devId\":\"dev0001\",\"note\":\"a\\\"b\"}", nullptr, &result),
              0);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(result, "count")));
    cJSON_Delete(result);
    EXPECT_EQ(uni_time_now_secs(), CLOUD_TIME);  // the clock comes from the signed inner reply
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    expect_checked(reqs[0], "vamo.device.timer.count");
    cJSON *body = cJSON_GetObjectItem(reqs[0], "body");
    EXPECT_STREQ(cJSON_GetObjectItem(body, "note")->valuestring, "a\"b");
    EXPECT_STREQ(cJSON_GetObjectItem(reqs[0], "form")->valuestring,
                 "application/x-www-form-urlencoded; charset=UTF-8");
    free_all(reqs);
    // Neither the key nor the signed URL reach the log.
    EXPECT_LT(LogCapture::find(SEC_KEY), 0);
    EXPECT_LT(LogCapture::find("sign="), 0);
}

TEST_F(HttpPeer, RepliesAndFaultsMapToCodes)
{
    struct Case {
        const char *fault;
        int expect;
    } cases[] = {
        {"{\"kind\":\"error\",\"errorCode\":\"DEV_ID_ILLEGAL\"}", IOT_ERR_DEV_ID_ILLEGAL},
        {"{\"kind\":\"error\",\"errorCode\":\"DEVICE_HAS_RESET_FACTORY\"}", IOT_ERR_RESET_FACTORY},
        {"{\"kind\":\"error\",\"errorCode\":\"expire\"}", IOT_ERR_MEMBER},
        {"{\"kind\":\"error\",\"errorCode\":\"EXPIRE\",\"errorMsg\":\"gone\"}", IOT_ERR_RESET_FACTORY},
        {"{\"kind\":\"error\",\"errorCode\":\"GATEWAY_NOT_EXISTS\"}", IOT_ERR_GW_NOT_EXISTS},
        {"{\"kind\":\"error\",\"errorCode\":\"DEVICE_ALREADY_BIND\"}", IOT_ERR_ALREADY_BIND},
        {"{\"kind\":\"error\",\"errorCode\":\"REMOTE_API_RUN_UNKNOW_FAILED\"}", IOT_ERR_REMOTE_UNKNOWN},
        {"{\"kind\":\"error\",\"errorCode\":\"DEVICE_REMOVED\"}", IOT_ERR_REMOVED},
        {"{\"kind\":\"error\",\"errorCode\":\"api_or_api_version_wrong\"}", IOT_ERR_API_VERSION},
        {"{\"kind\":\"error\",\"errorCode\":\"signature error\"}", IOT_ERR_SIGNATURE},
        {"{\"kind\":\"error\",\"errorCode\":\"DEVICE_IS_NOT_WRONG\"}", IOT_ERR_DEVICE_WRONG},
        {"{\"kind\":\"error\",\"errorCode\":\"WORK_NO_ALREADY_EXIST\"}", IOT_ERR_WORK_NO_EXISTS},
        {"{\"kind\":\"error\",\"errorCode\":\"SOMETHING_NEW\"}", IOT_ERR_UNKNOWN},
        {"{\"kind\":\"bad_sign\"}", -1},
        {"{\"kind\":\"cut\"}", HTTP_ERR_SHORT_BODY},
        {"{\"kind\":\"chunked\"}", 0},
        {"{\"kind\":\"plain\"}", 0},  // unsigned, but over a verified connection
    };
    for (const auto &c : cases) {
        cloud_->faults(std::string("{\"*\":") + c.fault + "}");
        cJSON *result = nullptr;
        EXPECT_EQ(httpc_common_post("vamo.device.token.create", "1.0", nullptr, "dev0001", nullptr, nullptr, &result),
                  c.expect)
            << c.fault;
        if (c.expect == 0) {
            EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(result, "token")), "tok-pair") << c.fault;
        } else {
            EXPECT_EQ(result, nullptr) << c.fault;
        }
        cJSON_Delete(result);
    }
    auto reqs = requests();
    for (cJSON *r : reqs)
        expect_checked(r, "vamo.device.token.create");
    free_all(reqs);
}

TEST_F(HttpPeer, WrongKeyOrUnreachableCloudFails)
{
    // The cloud cannot check a request signed with another key and answers unsigned.
    gw_.f.sec_key = "another-key-0000";
    EXPECT_EQ(httpc_common_post("vamo.device.reset", "4.0", nullptr, "dev0001", nullptr, nullptr, nullptr),
              IOT_ERR_MEMBER);
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(flag(reqs[0], "sign_ok"));
    free_all(reqs);
    // A host name the board does not know.
    EXPECT_EQ(__iot_common_post("https://nowhere.test/api.json", "vamo.device.reset", "4.0", nullptr, SEC_KEY,
                                "dev0001", nullptr, 0, nullptr, nullptr),
              HTTP_ERR_OPEN);
    EXPECT_GE(LogCapture::find("Open session failed: https://nowhere.test/api.json ("), 0);
}

// A URL configuration without an https URL leaves the actions its http URL: they go out over
// plain http, signed and encrypted as ever, and the signed reply is taken; an unsigned one is
// not, since anyone on the path could have sent it.
TEST_F(HttpPeer, WithoutAnHttpsUrlActionsTakeTheHttpUrl)
{
    ASSERT_NE(cloud_->plain_port(), 0);
    gw_.https_url[0] = 0;
    snprintf(gw_.http_url, sizeof(gw_.http_url), "http://%s:%d/api.json", StandIn::HOST, cloud_->plain_port());
    EXPECT_STREQ(http_url(), gw_.http_url);
    EXPECT_STREQ(http_active_url(), gw_.http_url);
    cJSON *result = nullptr;
    ASSERT_EQ(httpc_common_post("vamo.device.token.create", "1.0", nullptr, "dev0001", nullptr, nullptr, &result), 0);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(result, "token")), "tok-pair");
    cJSON_Delete(result);
    result = nullptr;
    cloud_->faults("{\"*\":{\"kind\":\"plain\"}}");
    EXPECT_EQ(httpc_common_post("vamo.device.token.create", "1.0", nullptr, "dev0001", nullptr, nullptr, &result), -1);
    EXPECT_EQ(result, nullptr);
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (cJSON *r : reqs)
        expect_checked(r, "vamo.device.token.create");
    free_all(reqs);
}

TEST_F(HttpPeer, ClockFollowsOnlyTheInnerTime)
{
    // A later cloud time moves the clock forward.
    cloud_->faults("{\"*\":{\"kind\":\"wrong_time\",\"t\":1800000000}}");
    EXPECT_EQ(httpc_common_post("vamo.device.reset", "4.0", nullptr, "dev0001", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(uni_time_now_secs(), 1800000000u);
    // A signed time that differs from the signed one fails the check and changes nothing.
    cloud_->faults("{\"*\":{\"kind\":\"bad_sign\"}}");
    EXPECT_EQ(httpc_common_post("vamo.device.reset", "4.0", nullptr, "dev0001", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(uni_time_now_secs(), 1800000000u);
}

// ---- downloads ----

struct Sink {
    std::string data;
    int calls = 0;
};

int sink_cb(void *data, uint32_t total, uint32_t offset, uint8_t *buf, uint32_t len, uint32_t *left)
{
    auto *s = static_cast<Sink *>(data);
    s->calls++;
    if (offset > s->data.size())
        return -55;  // the offset must follow what was consumed
    s->data.resize(offset);  // a download that starts over writes from its offset again
    // Keep an odd tail back to show the bytes left stay at the buffer's front.
    uint32_t keep = offset + len >= total ? 0 : len % 7;
    s->data.append(reinterpret_cast<char *>(buf), len - keep);
    *left = keep;
    return 0;
}

std::string pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 131 + i / 251) & 0xFF);
    return s;
}

void expected_digest(const std::string &file, const std::string &key, uint8_t out[32])
{
    uint8_t sum[32];
    mbedtls_sha256_ret(reinterpret_cast<const uint8_t *>(file.data()), file.size(), sum, 0);
    char hex[65];
    for (int i = 0; i < 32; i++)
        snprintf(hex + 2 * i, 3, "%02X", sum[i]);
    mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), reinterpret_cast<const uint8_t *>(key.data()),
                    key.size(), reinterpret_cast<const uint8_t *>(hex), 64, out);
}

TEST_F(HttpPeer, RangedDownloadResumesAfterCutConnections)
{
    const std::string file = pattern(100003);
    const std::string key = "hmac-key";
    cloud_->file("fw.bin", file);
    struct Case {
        const char *faults;
        int tries;
    } cases[] = {
        {"[]", 1},
        {"[{\"kind\":\"cut_at\",\"bytes\":30000},{\"kind\":\"cut_at\",\"bytes\":1},{}]", 3},
        // The server stops honouring ranges after a partial try: the full copy starts over.
        {"[{\"kind\":\"cut_at\",\"bytes\":40000},{\"kind\":\"no_range\"},{}]", 3},
    };
    std::string url = cloud_->base() + "/files/fw.bin";
    for (const auto &c : cases) {
        cloud_->faults(std::string("{\"file\":") + c.faults + "}");
        Sink sink;
        uint8_t digest[32] = {}, want[32];
        EXPECT_EQ(httpc_get_file_v10(url.c_str(), 4096, sink_cb, &sink, uint32_t(file.size()),
                                     reinterpret_cast<const uint8_t *>(key.data()), uint32_t(key.size()), digest),
                  0)
            << c.faults;
        expected_digest(file, key, want);
        EXPECT_EQ(memcmp(digest, want, 32), 0) << c.faults;
        EXPECT_TRUE(sink.data == file) << c.faults;
        EXPECT_EQ(int(cloud_->take_requests().size()), c.tries) << c.faults;
    }
}

TEST_F(HttpPeer, RangeRefusedTwiceIsFinal)
{
    cloud_->file("fw.bin", pattern(5000));
    cloud_->faults("{\"file\":[{\"kind\":\"no_range\"},{\"kind\":\"cut_at\",\"bytes\":10}]}");
    Sink sink;
    uint8_t digest[32];
    std::string url = cloud_->base() + "/files/fw.bin";
    EXPECT_EQ(httpc_get_file_v10(url.c_str(), 1024, sink_cb, &sink, 5000, nullptr, 0, digest), HTTP_ERR_SHORT_BODY);
    EXPECT_EQ(cloud_->take_requests().size(), 2u);
}

}  // namespace
