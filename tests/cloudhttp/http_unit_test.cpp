// URL handle, error maps and argument checks of the cloud HTTP layer, without a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "board_fixture.h"
#include "iot_cloud_cfg.h"
#include "iot_httpc.h"
#include "log_capture.h"
#include "uni_time.h"

namespace {

TEST(HttpUrl, QuestionMarkAndBounds)
{
    struct Case {
        const char *base;
        const char *want;
    } cases[] = {{"https://h/x", "https://h/x?a=1"}, {"https://h/x?", "https://h/x?a=1"}};
    for (const auto &c : cases) {
        http_url_h_t *h = create_http_url_h(64, 2);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(set_http_url_base(h, c.base), 0);
        EXPECT_EQ(add_http_url_param(h, "a", "1"), 0);
        EXPECT_STREQ(h->buf, c.want);
        EXPECT_EQ(add_http_url_param(h, "b", "2"), 0);
        EXPECT_STREQ(h->params[1], "b=2");
        EXPECT_EQ(add_http_url_param(h, "c", "3"), HTTP_ERR_URL_TABLE_FULL);
        del_http_url_h(h);
    }
    // "https://h?" is 10 bytes; "k=" plus 3 bytes and the NUL exactly fill 16: refused.
    http_url_h_t *h = create_http_url_h(16, 4);
    ASSERT_EQ(set_http_url_base(h, "https://h?"), 0);
    EXPECT_EQ(add_http_url_param(h, "k", "abcd"), HTTP_ERR_URL_FULL);
    EXPECT_EQ(add_http_url_param(h, "k", "ab"), 0);
    EXPECT_EQ(h->cnt, 1);
    // A base longer than the buffer is refused instead of overrunning it.
    EXPECT_EQ(set_http_url_base(h, "https://a-much-longer-host/"), HTTP_ERR_URL_FULL);
    EXPECT_EQ(set_http_url_base(nullptr, "x"), -2);
    del_http_url_h(h);
}

TEST(HttpErrors, Maps)
{
    struct Case {
        const char *name;
        int common;
        int storage;
    } cases[] = {
        {"REMOTE_API_RUN_UNKNOW_FAILED", -2006, -2006}, {"device_removed", -2007, -2007},
        {"API_OR_API_VERSION_WRONG", -948, -948},       {"signature error", -2008, -2008},
        {"DEVICE_IS_NOT_WRONG", -2009, -2009},          {"WORK_NO_ALREADY_EXIST", -2010, -2010},
        {"GATEWAY_NOT_EXISTS", -927, -927},             {"DEVICE_ALREADY_BIND", -1, -1},
        {"ORDER_EXPIRED", -933, -2002},                 {"camera_storage_order_unnormal", -933, -2002},
        {"CAMERA_STORAGE_ORDER_NOT_EXISTED", -933, -2002}, {"ORDER_NOT_EXISTED", -933, -2002},
        {"anything", -933, -933},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(httpc_err_code_map(c.name), c.common) << c.name;
        EXPECT_EQ(httpc_storage_order_err_code(c.name), c.storage) << c.name;
    }
}

class HttpPost : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
    }
};

TEST_F(HttpPost, BodyNeedsTwentySpareBytes)
{
    // 19 spare bytes: refused before anything is sent; 20: sent (and fails to connect here).
    for (int spare : {19, 20}) {
        std::string text = "{\"a\":1}";
        std::string buf = text + std::string(size_t(spare), '\0');
        int ret = __iot_common_post("https://nowhere.test/api.json", "x.y", "1.0", nullptr, "k", "d", buf.data(),
                                    uint32_t(buf.size()), nullptr, nullptr);
        EXPECT_EQ(ret, spare == 19 ? -2 : HTTP_ERR_OPEN) << spare;
    }
    EXPECT_EQ(__iot_common_post("https://nowhere.test/", "x.y", "1.0", nullptr, nullptr, "d", nullptr, 0, nullptr,
                                nullptr),
              -2);  // no key: nothing is sent
}

// Parameters that fill a URL handle's buffer exactly, terminating NUL included: the next
// parameter, or the action's sorted query and signature, is refused without a byte written past
// the buffer (the sanitizer build checks; the 1024-byte buffer lies outside the pool's blocks).
TEST_F(HttpPost, ParametersThatFillTheUrlBufferExactlyAreRefused)
{
    http_url_h_t *h = create_http_url_h(0, 10);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(set_http_url_base(h, "https://h/x"), 0);
    const std::string value(HTTP_URL_BUF_DEFAULT - strlen("https://h/x?k=") - 1, 'v');
    ASSERT_EQ(add_http_url_param(h, "k", value.c_str()), 0);
    EXPECT_EQ(h->pos, h->buf + HTTP_URL_BUF_DEFAULT);
    EXPECT_EQ(add_http_url_param(h, "z", "1"), HTTP_ERR_URL_FULL);
    EXPECT_EQ(h->cnt, 1);
    EXPECT_EQ(std::string(h->buf), "https://h/x?k=" + value);
    del_http_url_h(h);

    // "https://nowhere.test/api.json?" and a=x.y, devId=d, et=1, t=<10 digits>, v=1.0 with
    // their NULs take 75 bytes; "other" fills the rest exactly, or leaves one byte.
    ASSERT_EQ(uni_time_setup(), 0);
    ASSERT_EQ(uni_time_sync_secs(1700000000, 0), 0);
    for (size_t other_len : {size_t(HTTP_URL_BUF_DEFAULT - 75), size_t(HTTP_URL_BUF_DEFAULT - 76)}) {
        SCOPED_TRACE(other_len);
        LogCapture::clear();
        const std::string other(other_len, 'o');
        EXPECT_EQ(__iot_common_post("https://nowhere.test/api.json", "x.y", "1.0", nullptr, "k", "d", nullptr, 0,
                                    other.c_str(), nullptr),
                  HTTP_ERR_URL_FULL);
        EXPECT_GE(LogCapture::find("Make Full URL Fail."), 0);
    }
}

// A reply body served from memory, as the session would read it.
struct Reply {
    std::string body;
    size_t at = 0;
    static int read(HTTP_SESSION_H s, uint8_t *buf, uint32_t size)
    {
        auto *r = reinterpret_cast<Reply *>(s);
        size_t n = std::min<size_t>(size, r->body.size() - r->at);
        memcpy(buf, r->body.data() + r->at, n);
        r->at += n;
        return int(n);
    }
};

// The reply of an action without a key, handed to the common reply handler: sized by the
// server's length, or chunked when content_len is 0.
int handle_reply(Reply *r, uint32_t content_len, cJSON **result, uint32_t chunked = 0)
{
    http_inf_resp_t resp = {chunked, content_len, reinterpret_cast<HTTP_SESSION_H>(r), Reply::read, result, 200,
                            nullptr};
    return __httpc_gw_common_cb(&resp);
}

// A successful reply of exactly n bytes.
std::string reply_of(size_t n)
{
    std::string head = "{\"success\":true,\"result\":\"";
    return head + std::string(n - head.size() - 2, 'r') + "\"}";
}

// The reply's length is the server's word: beyond what the device takes, nothing is allocated
// for it, in one piece or in chunks.
TEST_F(HttpPost, ReplyLongerThanTheLimitIsRefused)
{
    struct Case {
        const char *what;
        std::string body;
        uint32_t content_len;
        uint32_t chunked;
        int want;
    } cases[] = {
        {"at the limit", reply_of(IOT_REPLY_MAX), IOT_REPLY_MAX, 0, 0},
        {"one byte past it", reply_of(IOT_REPLY_MAX + 1), IOT_REPLY_MAX + 1, 0, IOT_ERR_REPLY_LONG},
        {"a length that wraps", "{\"success\":true}", 0xFFFFFFFFu, 0, IOT_ERR_REPLY_LONG},
        {"two gigabytes", "{\"success\":true}", 2000000000u, 0, IOT_ERR_REPLY_LONG},
        {"chunks at the limit", reply_of(IOT_REPLY_MAX), 0, 1, 0},
        {"chunks past it", reply_of(IOT_REPLY_MAX + 1), 0, 1, IOT_ERR_REPLY_LONG},
    };
    for (const Case &c : cases) {
        Reply r{c.body};
        cJSON *result = nullptr;
        EXPECT_EQ(handle_reply(&r, c.content_len, &result, c.chunked), c.want) << c.what;
        if (c.want == 0) {
            ASSERT_TRUE(cJSON_IsString(result)) << c.what;
            EXPECT_EQ(strlen(result->valuestring), c.body.size() - 28) << c.what;
        }
        cJSON_Delete(result);
    }
}

// The reply's time sets the device clock; a time the clock cannot hold sets nothing.
TEST_F(HttpPost, ReplyTimeSetsTheClockOnlyWithinItsRange)
{
    constexpr uint32_t BEFORE = 1600000000;
    struct Case {
        const char *t;
        uint32_t want;
    } cases[] = {
        {"1700000100", 1700000100}, {"4294967295", 4294967295u}, {"-1", BEFORE},
        {"4294967296", BEFORE},     {"170000666665", BEFORE},    {"1e300", BEFORE},
    };
    for (const Case &c : cases) {
        uni_time_sync_secs(BEFORE, 2);
        Reply r{std::string("{\"success\":true,\"t\":") + c.t + "}"};
        EXPECT_EQ(handle_reply(&r, uint32_t(r.body.size()), nullptr), 0) << c.t;
        uint32_t now = uni_time_now_secs();
        EXPECT_GE(now, c.want) << c.t;
        EXPECT_LE(now - c.want, 2u) << c.t;
    }
}

TEST(CloudCfg, SettingsKeepTheirDefaultsUntilSet)
{
    iot_cfg_reset();
    char url[256];
    ASSERT_EQ(iot_cfg_region_url(IOT_REGION_EU, url, sizeof(url)), 0);
    EXPECT_EQ(std::string(url).rfind("https://", 0), 0u);
    EXPECT_NE(std::string(url).find("/d.json"), std::string::npos);
    EXPECT_EQ(strlen(iot_cfg_dbauth_key()), size_t(IOT_DBAUTH_KEY_LEN));
    EXPECT_EQ(iot_cfg_set_region_host(IOT_REGION_EU, "eu.test:8443"), 0);
    ASSERT_EQ(iot_cfg_region_url(IOT_REGION_EU, url, sizeof(url)), 0);
    EXPECT_STREQ(url, "https://eu.test:8443/d.json");
    EXPECT_EQ(iot_cfg_set_dbauth_key("short"), -2);
    EXPECT_EQ(iot_cfg_set_mqtt_host(IOT_MQTT_CNT, "x"), -2);
    EXPECT_EQ(iot_cfg_set_region_host(IOT_REGION_AY, std::string(200, 'h').c_str()), -2);
    iot_cfg_reset();
}

}  // namespace
