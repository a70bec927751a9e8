// The storage client against the cloud stand-in, which hands out the storage configuration, and
// the object-store stand-in, which checks every upload the way its provider does (S3 with
// botocore's signer, OSS HMAC-SHA1, Azure shared-access tokens) and stores what it accepts.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "cloud_storage.h"
#include "http_gw_fields.h"
#include "iot_cloud_cfg.h"
#include "iot_http_actions.h"
#include "log_capture.h"
#include "object_store.h"
#include "standin.h"
#include "standin_regions.h"
#include "test_gw.h"
#include "uni_time.h"

namespace {

constexpr uint32_t CLOUD_TIME = 1700000000;
constexpr const char *SEC_KEY = "sec0123456789abcdef";
constexpr const char *AUTH_KEY = "auth0123456789ab";
constexpr const char *OBJECT = "1700000000.jpeg";

// The term i / 251 shifts the pattern so that equal offsets in different blocks differ: byte 0 is
// 0 and byte 256 is 1. The 102400-byte pieces of the append test begin with 0, 151 and 47, so
// swapped or repeated pieces cannot pass as the right file.
std::string picture(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 7 + i / 251) & 0xFF);  // every byte value, NULs included
    return s;
}

bool log_holds(const std::string &text)
{
    return LogCapture::find(text) >= 0;
}

// The caller owns the returned tree and frees it with cJSON_Delete. It is null when the store has
// no request or the last line does not parse, so tests assert on it before reading members.
cJSON *last_record(ObjectStore &store)
{
    auto lines = store.take_requests();
    return lines.empty() ? nullptr : cJSON_Parse(lines.back().c_str());
}

// A missing member and one that is not a string both read as "", so a comparison fails instead of
// meeting a null pointer. The text belongs to the tree and must be used before the tree is
// deleted.
const char *text_of(const cJSON *o, const char *name)
{
    const char *s = cJSON_GetStringValue(cJSON_GetObjectItem(o, name));
    return s ? s : "";
}

// The device clock, the cloud's settings and the store all start from CLOUD_TIME, so request times
// agree until a test moves one of them.
class StoragePeer : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(true);
        LogCapture::start();
        ASSERT_EQ(uni_time_setup(), 0);
        uni_time_sync_secs(CLOUD_TIME, TIME_SYNC_FLAG_CLOUD);
        cloud_ = std::make_unique<StandIn>(std::string("{\"dev_id\":\"dev0001\",\"sec_key\":\"") + SEC_KEY +
                                           "\",\"uuid\":\"uuid0001\",\"auth_key\":\"" + AUTH_KEY +
                                           "\",\"time\":" + std::to_string(CLOUD_TIME) + "}");
        // A fatal failure here ends SetUp. gtest then skips the test body but still runs TearDown,
        // which can meet a null store_ and a gateway that was not bound yet.
        ASSERT_NE(cloud_->port(), 0);
        store_ = std::make_unique<ObjectStore>();
        ASSERT_NE(store_->port(), 0);
        store_->trust_in_tls();  // the uploads alone: the store's CA trusted for its hosts
        gw_.bind_to(*cloud_);
    }
    void TearDown() override
    {
        gw_.unbind();
        store_.reset();
        cloud_.reset();
        BoardTest::TearDown();
    }
    // The store checks against c; the cloud hands out result (c's configuration by default).
    void serve(const ObjectStore::Creds &c, const std::string &result = "")
    {
        store_->configure(c, CLOUD_TIME);
        // The two sources differ in shape: cloud_results() brings its own action keys and needs
        // only the outer braces, while result is the bare value. For example {"a":1} becomes
        // {"vamo.device.storage.config.get":{"a":1}}.
        cloud_->write_file("results.json", result.empty() ? "{" + store_->cloud_results(c) + "}"
                                                          : "{\"vamo.device.storage.config.get\":" + result + "}");
    }
    // One small detection picture uploaded with the configuration the cloud hands out for c.
    int put_with(const ObjectStore::Creds &c)
    {
        serve(c);
        cloud_storage_config_t cfg{};
        int ret = cloud_get_detect_storage_config(&cfg);
        EXPECT_EQ(ret, 0);
        const uint8_t d[3] = {1, 2, 3};
        // When the read fails its own code is returned and nothing is uploaded, so a caller
        // expecting CLOUD_STOR_ERR_PUT cannot mistake a failed read for a refused upload.
        return ret != 0 ? ret : cloud_put_data_to_file(&cfg, "https", CLOUD_PATH_DETECT, OBJECT, "image/jpeg", d, 3);
    }
    // No line of the log holds any of the secrets.
    void expect_no_secret_logged(const ObjectStore::Creds &c)
    {
        // Besides the credentials themselves, these are the marks of a signed header or token, so
        // logging a whole authorization value is caught even if the key is not in it.
        std::vector<std::string> secrets = {c.token, "sig=", "Signature", "Credential="};
        // An empty search text matches every line in a plain substring search, so an empty key is
        // left out.
        if (!c.sk.empty())
            secrets.push_back(c.sk);
        if (c.provider != "azure")
            secrets.push_back(c.ak);
        for (const std::string &s : secrets)
            EXPECT_LT(LogCapture::find(s), 0) << "logged: " << s;
    }

    std::unique_ptr<StandIn> cloud_;
    std::unique_ptr<ObjectStore> store_;
    TestGw gw_{"dev0001", SEC_KEY, AUTH_KEY};
};

// The configuration is read once per provider and used for both uploads. Only the store's
// credentials change in between, so the refusal can come from nothing but the signature or token.
TEST_F(StoragePeer, EachProviderUploadIsAcceptedAndStoredAndAWrongSecretRefused)
{
    const std::string pic = picture(20000);
    for (const char *provider : {"s3", "oss", "azure"}) {
        SCOPED_TRACE(provider);
        LogCapture::clear();
        ObjectStore::Creds c = store_->creds(provider);
        serve(c);
        cloud_storage_config_t cfg{};
        ASSERT_EQ(cloud_get_detect_storage_config(&cfg), 0);
        EXPECT_STREQ(cfg.provider, provider);
        EXPECT_STREQ(cfg.detect_path, "/detect");
        EXPECT_EQ(cfg.msg_type, CLOUD_MSG_PIC);

        ASSERT_EQ(cloud_put_data_to_file(&cfg, "https", CLOUD_PATH_DETECT, OBJECT, "image/jpeg",
                                         reinterpret_cast<const uint8_t *>(pic.data()), uint32_t(pic.size())),
                  0);
        EXPECT_STREQ(cfg.obj_path, "/detect/1700000000.jpeg");
        // The store looks objects up by request path, which for azure has the container in front:
        // /ctr/detect/1700000000.jpeg, against /detect/1700000000.jpeg for the other two.
        // cfg.obj_path is without the container in each case.
        std::string path = (c.provider == "azure" ? "/ctr" : "") + std::string(cfg.obj_path);
        EXPECT_EQ(store_->object(c.host_name(), path), pic);
        cJSON *rec = last_record(*store_);
        ASSERT_TRUE(rec);
        EXPECT_STREQ(text_of(rec, "check"), "ok");
        EXPECT_STREQ(text_of(rec, "content_type"), "image/jpeg");
        EXPECT_EQ(cJSON_GetObjectItem(rec, "size")->valueint, int(pic.size()));
        cJSON_Delete(rec);
        EXPECT_TRUE(log_holds("HTTPS PUT /detect/1700000000.jpeg done,size 20000"));

        // The store's copy of the secret (or of the shared-access signature) differs now.
        ObjectStore::Creds other = c;
        // Four characters of the signature are overwritten in place, so the token keeps its length
        // and form and fails on its value alone. The token must contain "sig=".
        if (c.provider == "azure")
            other.token.replace(other.token.find("sig=") + 4, 4, "XXXX");
        else
            other.sk = "not-the-secret";
        store_->configure(other, CLOUD_TIME);
        // A new object name is used because the first one is already stored and would hide whether
        // this upload was kept.
        EXPECT_EQ(cloud_put_data_to_file(&cfg, "https", CLOUD_PATH_DETECT, "1700000001.jpeg", "image/jpeg",
                                         reinterpret_cast<const uint8_t *>(pic.data()), uint32_t(pic.size())),
                  CLOUD_STOR_ERR_PUT);
        EXPECT_TRUE(log_holds("OSS Put Fail.403"));
        EXPECT_TRUE(log_holds("HTTPS PUT fail:/detect/1700000001.jpeg,size 20000"));
        // The last six characters, "0.jpeg", give way to "1.jpeg", which turns 1700000000.jpeg
        // into 1700000001.jpeg with the provider's prefix kept. An empty result means that nothing
        // was stored.
        EXPECT_EQ(store_->object(c.host_name(), path.substr(0, path.size() - 6) + "1.jpeg"), "");
        expect_no_secret_logged(c);
    }
}

// Azure is not in the list because its shared-access token carries an expiry time and no signature
// over the time of the request.
TEST_F(StoragePeer, ExpiredOrSkewedRequestsAreRefused)
{
    // The device's clock an hour behind the store's: header-signed requests are refused as the
    // providers refuse them.
    for (const char *provider : {"s3", "oss"}) {
        SCOPED_TRACE(provider);
        ObjectStore::Creds c = store_->creds(provider);
        serve(c);
        cloud_storage_config_t cfg{};
        ASSERT_EQ(cloud_get_detect_storage_config(&cfg), 0);
        // Only the store's clock moves, and only after the configuration was read. The credentials
        // stay right, so the recorded reason must be the time and not the signature.
        store_->configure(c, CLOUD_TIME + 3600);
        const uint8_t d[3] = {1, 2, 3};
        EXPECT_EQ(cloud_put_data_to_file(&cfg, "https", CLOUD_PATH_DETECT, OBJECT, "image/jpeg", d, 3),
                  CLOUD_STOR_ERR_PUT);
        cJSON *rec = last_record(*store_);
        ASSERT_TRUE(rec);
        EXPECT_STREQ(text_of(rec, "check"), "request time too skewed");
        cJSON_Delete(rec);
    }
}

TEST_F(StoragePeer, AzureTokenWithoutVersionGoesWithoutTheVersionHeaders)
{
    ObjectStore::Creds c = store_->creds("azure");
    c.token = "?ss=b&srt=o&sp=rwc&se=2099-01-01T00:00:00Z&sig=tEsT%2Bsig";
    // The device still sends the upload; a shared-access token without its version is not a
    // valid token for the store, which refuses it as Azure does (403).
    EXPECT_EQ(put_with(c), CLOUD_STOR_ERR_PUT);
    EXPECT_TRUE(log_holds("TOKEN has no sv"));
    EXPECT_TRUE(log_holds("OSS Put Fail.403"));
    cJSON *rec = last_record(*store_);
    ASSERT_TRUE(rec);
    EXPECT_STREQ(text_of(rec, "check"), "shared-access token not well formed");
    std::string headers = cJSON_PrintUnformatted(cJSON_GetObjectItem(rec, "headers"));
    EXPECT_EQ(headers.find("x-ms-version"), std::string::npos);
    EXPECT_EQ(headers.find("x-ms-blob-type"), std::string::npos);
    // This header must be present, which shows that the record really lists headers and that the
    // two absences above mean something.
    EXPECT_NE(headers.find("content-type"), std::string::npos);
    cJSON_Delete(rec);
    expect_no_secret_logged(c);
}

// The version is the token's "sv" member, not a "sv=" inside another member's name. One
// longer than 31 characters goes cut to its first 31, as the header takes it; the store,
// whose token names the whole version, refuses the upload.
TEST_F(StoragePeer, AzureVersionIsTheSvMemberCutTo31Characters)
{
    ObjectStore::Creds named = store_->creds("azure");
    // "xsv=9" stands first on purpose: a plain search for "sv=" would stop inside it and take 9 as
    // the version.
    named.token = "?xsv=9&sv=2020-08-04&ss=b&srt=o&sp=rwc&se=2099-01-01T00:00:00Z&sig=tEsT%2Bsig";
    EXPECT_EQ(put_with(named), 0);
    EXPECT_TRUE(log_holds("SV = 2020-08-04\r\n"));

    ObjectStore::Creds c = store_->creds("azure");
    // 10 characters and 30 nines make 40; the first 31 are the date followed by 21 nines.
    const std::string sv = "2020-08-04" + std::string(30, '9');
    c.token = "?sv=" + sv + "&ss=b&srt=o&sp=rwc&se=2099-01-01T00:00:00Z&sig=tEsT%2Bsig";
    EXPECT_EQ(put_with(c), CLOUD_STOR_ERR_PUT);
    // The line end is part of the expected text, so a version logged beyond 31 characters would
    // not match.
    EXPECT_TRUE(log_holds("SV = " + sv.substr(0, 31) + "\r\n"));
    cJSON *rec = last_record(*store_);
    ASSERT_TRUE(rec);
    EXPECT_STREQ(text_of(rec, "check"), "x-ms-version");
    cJSON_Delete(rec);
}

// Each row changes one thing in a reply that is otherwise good, so the result can be put down to
// that change. Rows with an error carry 0 as msg_type, which is not compared.
TEST_F(StoragePeer, ConfigurationReplyTable)
{
    ObjectStore::Creds c = store_->creds("s3");
    struct Case {
        const char *name;
        std::function<void(cJSON *)> change;
        int ret;
        const char *log;        // a line the reading logs, or NULL
        int32_t msg_type;       // after a good read
    };
    // The returned function keeps its own copy of v, because the long strings in the table are
    // temporaries gone before the loop runs. The key must already be in the reply, as this
    // replaces and does not add; the tree takes over the new item.
    auto set = [](const char *key, const std::string &v) {
        return [key, v](cJSON *o) { cJSON_ReplaceItemInObject(o, key, cJSON_CreateString(v.c_str())); };
    };
    auto drop = [](const char *key) { return [key](cJSON *o) { cJSON_DeleteItemFromObject(o, key); }; };
    // Lengths come in pairs around each limit: a token of 2047 characters and a bucket of 127 are
    // taken, one more is refused, which leaves room for the terminating NUL in 2048 and 128 bytes.
    // A missing region is logged yet accepted by this reader, and a missing msgType reads as 1
    // when cfg starts zeroed.
    const std::vector<Case> cases = {
        {"good", [](cJSON *) {}, 0, nullptr, 1},
        {"missing token", drop("token"), CLOUD_STOR_ERR_REPLY, "fail to get value for key token", 0},
        {"token 2048", set("token", std::string(2048, 't')), CLOUD_STOR_ERR_REPLY, "invalid key value for key token",
         0},
        {"token 2047", set("token", std::string(2047, 't')), 0, nullptr, 1},
        {"bucket 128", set("bucket", std::string(128, 'b')), CLOUD_STOR_ERR_REPLY, "for key bucket", 0},
        {"bucket 127", set("bucket", std::string(127, 'b')), 0, nullptr, 1},
        {"sk 128", set("sk", std::string(128, 's')), CLOUD_STOR_ERR_REPLY, "invalid key value <hidden> for key sk",
         0},
        {"missing region", drop("region"), 0, "fail to get value for key region", 1},
        {"missing msgType", drop("msgType"), 0, nullptr, 1},
        {"msgType 6", [](cJSON *o) { cJSON_ReplaceItemInObject(o, "msgType", cJSON_CreateNumber(6)); }, 0, nullptr,
         6},
        {"log path 128", [](cJSON *o) {
             cJSON_ReplaceItemInObject(cJSON_GetObjectItem(o, "pathConfig"), "log",
                                       cJSON_CreateString(std::string(128, 'l').c_str()));
         }, CLOUD_STOR_ERR_REPLY, "for key log", 0},
        {"order expired", [](cJSON *o) { cJSON_AddStringToObject(o, "errorCode", "ORDER_EXPIRED"); },
         -2002, "errorCode:ORDER_EXPIRED", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture::clear();
        cJSON *o = cJSON_Parse(ObjectStore::storage_result(c).c_str());
        k.change(o);
        char *text = cJSON_PrintUnformatted(o);
        serve(c, text);
        // serve() received the text as a std::string of its own, so cJSON's buffer can be freed at
        // once.
        cJSON_free(text);
        cJSON_Delete(o);
        cloud_storage_config_t cfg{};
        EXPECT_EQ(cloud_get_detect_storage_config(&cfg), k.ret);
        if (k.log) {
            EXPECT_TRUE(log_holds(k.log)) << k.log;
        }
        if (k.ret == 0) {
            EXPECT_EQ(cfg.msg_type, k.msg_type);
            EXPECT_EQ(cfg.video_longest_time, CLOUD_VIDEO_LONGEST_DEFAULT_S);
        }
        // A secret key refused for its length must not reach the log through the error line, which
        // shows <hidden> in its place. The 128 characters are the value of the "sk 128" row.
        EXPECT_LT(LogCapture::find(std::string(128, 's')), 0);
        EXPECT_LT(LogCapture::find(c.sk), 0);
    }
    // A flag set by an earlier reply stays when a later one has no "msgType".
    cloud_storage_config_t cfg{};
    // From a zeroed cfg the table's "missing msgType" row gives 1; from 6 the value must stay 6.
    // The default therefore fills only a flag that was not set.
    cfg.msg_type = 6;
    cJSON *o = cJSON_Parse(ObjectStore::storage_result(c, "").c_str());
    char *text = cJSON_PrintUnformatted(o);
    serve(c, text);
    cJSON_free(text);
    cJSON_Delete(o);
    EXPECT_EQ(cloud_get_detect_storage_config(&cfg), 0);
    EXPECT_EQ(cfg.msg_type, 6);
}

TEST_F(StoragePeer, LogPathUploadAndAppendsInPieces)
{
    ObjectStore::Creds c = store_->creds("s3");
    serve(c);
    cloud_storage_config_t cfg{};
    ASSERT_EQ(cloud_get_detect_storage_config(&cfg), 0);
    const std::string log = "line one\nline two\n";
    ASSERT_EQ(cloud_put_data_to_file(&cfg, "https", CLOUD_PATH_LOG, "dev0001_20231114221320.log", "application/txt",
                                     reinterpret_cast<const uint8_t *>(log.data()), uint32_t(log.size())),
              0);
    EXPECT_EQ(store_->object(c.host_name(), "/log/dev0001_20231114221320.log"), log);

    // A file sent in appended pieces (s3: one object per piece): 250000 bytes in 102400-byte pieces.
    const std::string file = picture(250000);
    ASSERT_EQ(board_write_file("/tmp/clip.av", file), 0);
    char list[32];
    ASSERT_EQ(post_file_to_oss(&cfg, 1, CLOUD_PATH_LOG, "/tmp/clip.av", "clip", "media/av", list, sizeof(list)), 0);
    EXPECT_STREQ(list, "1,2,3");
    // The pieces are joined in the order of the list: 102400, 102400 and the remaining 45200
    // bytes.
    EXPECT_EQ(store_->object(c.host_name(), "/log/clip1") + store_->object(c.host_name(), "/log/clip2") +
                  store_->object(c.host_name(), "/log/clip3"),
              file);
    // The position is where the last piece starts, 2 * 102400, and not the length of the file.
    EXPECT_EQ(cfg.append_pos, 204800);
    // "1,2,3" needs 6 bytes with its NUL, so a 4-byte list is refused with -1; a file that cannot
    // be found gives -2.
    char small[4];
    EXPECT_EQ(post_file_to_oss(&cfg, 1, CLOUD_PATH_LOG, "/tmp/clip.av", "clip", "media/av", small, sizeof(small)), -1);
    EXPECT_EQ(post_file_to_oss(&cfg, 1, CLOUD_PATH_LOG, "/tmp/none.av", "clip", "media/av", list, sizeof(list)), -2);
    EXPECT_TRUE(log_holds("File Not Exist:/tmp/none.av"));
    expect_no_secret_logged(c);
}

TEST_F(StoragePeer, RestrictionMtuAndAiPost)
{
    cloud_storage_config_t cfg{};
    struct Case {
        const char *result;
        int ret;
        int mtu;
    } cases[] = {
        {R"({"storage":{"mtu":1400}})", 0, 1400},
        {R"({"storage":{"mtu":0}})", CLOUD_STOR_ERR_REPLY, 1400},
        {R"({"storage":{}})", CLOUD_STOR_ERR_REPLY, 1400},
        {R"({"storage":1,"mtu":1400})", CLOUD_STOR_ERR_REPLY, 1400},
    };
    // The order of the rows matters because cfg is shared: the first sets 1400, and each refused
    // reply after it must leave that value alone. The last row has its mtu beside "storage" and
    // not inside it, which does not count.
    for (const Case &k : cases) {
        cloud_->write_file("results.json", std::string("{\"vamo.device.restriction.config.get\":") + k.result + "}");
        EXPECT_EQ(cloud_get_storage_restriction_config(&cfg), k.ret) << k.result;
        EXPECT_EQ(cfg.mtu, k.mtu) << k.result;
    }
    // The AI post reaches its server; a reply without "result" is -802.
    cloud_->take_requests();
    cJSON *res = nullptr;
    EXPECT_EQ(post_data_to_ai_server((cloud_->base() + "/ai?a=ai.detect").c_str(), 1700000000123ULL, "gw1", "sig", "md5", "s1",
                                     "pic_stop", nullptr, 0, &res),
              -802);
    EXPECT_EQ(res, nullptr);
    EXPECT_EQ(cloud_->take_requests().size(), 1u);
}

// Unlike the detection reader, which accepts a reply without "region", the full reader refuses
// one. The tree o is kept after the first reply so that the second differs from it by that member
// only.
TEST_F(StoragePeer, FullConfigurationNeedsEveryMember)
{
    ObjectStore::Creds c = store_->creds("oss");
    cJSON *o = cJSON_Parse(ObjectStore::storage_result(c).c_str());
    cJSON_AddStringToObject(o, "mode", "event");
    // A longest time of 0 is replaced by the default and not kept as zero.
    cJSON_AddNumberToObject(o, "videoLongestTime", 0);
    cJSON_AddStringToObject(cJSON_GetObjectItem(o, "pathConfig"), "mediaStor", "/media");
    char *text = cJSON_PrintUnformatted(o);
    serve(c, text);
    cJSON_free(text);
    cloud_storage_config_t cfg{};
    EXPECT_EQ(cloud_get_storage_config(&cfg, 1), 0);
    EXPECT_STREQ(cfg.mode, "event");
    EXPECT_STREQ(cfg.media_path, "/media");
    EXPECT_EQ(cfg.video_longest_time, CLOUD_VIDEO_LONGEST_DEFAULT_S);
    // A media upload with the full configuration goes through too.
    const uint8_t d[5] = {9, 8, 7, 6, 5};
    EXPECT_EQ(cloud_put_data_to_file(&cfg, "https", CLOUD_PATH_MEDIA, "m.av", "media/av", d, 5), 0);
    // The expected text is built from a C string, which works because none of the five bytes is
    // zero.
    EXPECT_EQ(store_->object(c.host_name(), "/media/m.av"), std::string("\x09\x08\x07\x06\x05"));
    cJSON_DeleteItemFromObject(o, "region");
    text = cJSON_PrintUnformatted(o);
    serve(c, text);
    cJSON_free(text);
    cJSON_Delete(o);
    // cfg still holds the region from the first read, and the reply is refused all the same: old
    // values do not stand in for missing members.
    EXPECT_EQ(cloud_get_storage_config(&cfg, 1), CLOUD_STOR_ERR_REPLY);
}

}  // namespace
