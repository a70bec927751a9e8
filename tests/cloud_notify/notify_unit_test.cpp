// Event notifications without a cloud: the message record and its two JSON forms, the phone's
// snapshot URL per provider (the signatures themselves are checked by the object store in
// the peer test), per-file keys, the entry points' checks, and the motion rate limit on the
// cloud clock (the board's manual clock). Uploads fail here: no storage configuration can be
// fetched, which is enough to see a notification attempted or refused.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "cloud_notify.h"
#include "cloud_storage.h"
#include "log_capture.h"
#include "log_seq.h"
#include "mem_pool.h"
#include "uni_time.h"
#include "vamo_ipc_api.h"
#include "vamo_ipc_notify.h"

int iot_gw_reset_cb(void) { return 0; }

namespace {

constexpr uint32_t T0 = 1700000000;  // 2023-11-14 22:13:20 UTC

class NotifyUnit : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        LogCapture::start();
        manual_clock();
        ASSERT_EQ(uni_time_setup(), 0);
        ASSERT_EQ(notify_log_seq_init(&seq_), 0);
        notification_content_reset();
    }
    void TearDown() override
    {
        if (HasFailure())
            LogCapture::print_tail(40);
        notification_content_reset();
        BoardTest::TearDown();
    }
    // The detection configuration as if fetched, its current object set.
    static cloud_storage_config_t &cfg(const char *provider, const char *obj_path = "/detect/1700000000.jpeg")
    {
        cloud_storage_config_t &c = *notification_detect_config();
        memset(&c, 0, sizeof(c));
        strcpy(c.provider, provider);
        strcpy(c.bucket, "bkt");
        strcpy(c.region, "eu-test-1");
        strcpy(c.obj_path, obj_path);
        if (strcmp(provider, "azure") == 0) {
            strcpy(c.ak, "acct");
            strcpy(c.bucket, "ctr");
            strcpy(c.endpoint, ".blob.test");
        } else {
            strcpy(c.ak, "AKIDTEST");
            strcpy(c.sk, "secret-1");
            strcpy(c.endpoint, "obj.test");
            strcpy(c.token, "s3+token/1=");
        }
        return c;
    }
    static std::string seq_text(log_seq *s)
    {
        char *t = nullptr;
        if (make_log_seq_string(s, &t) != 0 || !t)
            return "";
        std::string out = t;
        Free(t);
        return out;
    }
    static bool log_holds(const std::string &text) { return LogCapture::find(text) >= 0; }
    log_seq *seq_ = nullptr;
};

TEST_F(NotifyUnit, MessagePacksUpToItsCapacity)
{
    cloud_storage_config_t &c = cfg("s3", "/detect/1.jpeg");
    notification_message_t *m = nullptr;
    ASSERT_EQ(notification_message_malloc(2, &m), 72u + 2 * 289u);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->capacity, 2u);
    EXPECT_EQ(__message_pack("0123456789abcdef", m), 0);
    strcpy(c.obj_path, "/detect/2.png");
    EXPECT_EQ(__message_pack(nullptr, m), 0);
    // A third entry would write past the allocation: refused, the two kept.
    strcpy(c.obj_path, "/detect/3.png");
    EXPECT_EQ(__message_pack("fedcba9876543210", m), -1);
    EXPECT_EQ(m->count, 2u);
    EXPECT_STREQ(m->bucket, "bkt");
    EXPECT_STREQ(notification_message_file(m, 0)->key, "0123456789abcdef");
    EXPECT_STREQ(notification_message_file(m, 1)->name, "/detect/2.png");
    EXPECT_STREQ(notification_message_file(m, 1)->key, "");
    // A bucket longer than the message's field is refused, not cut.
    notification_message_clear(m);
    EXPECT_EQ(m->capacity, 2u);
    memset(c.bucket, 'b', 100);
    c.bucket[100] = '\0';
    EXPECT_EQ(__message_pack(nullptr, m), -1);
    EXPECT_EQ(m->count, 0u);
    EXPECT_EQ(notification_message_free(m), 0);

    LogCapture::clear();
    EXPECT_EQ(__message_pack(nullptr, nullptr), -1);
    EXPECT_TRUE(log_holds("input is null"));
    EXPECT_EQ(notification_message_free(nullptr), -1);
}

TEST_F(NotifyUnit, MessageTextsPlainAndGeneric)
{
    cloud_storage_config_t &c = cfg("s3");
    notification_message_t *m = nullptr;
    ASSERT_GT(notification_message_malloc(3, &m), 0u);
    const char *files[][2] = {{"/detect/1.jpeg", "k1"}, {"/detect/2.png", "k2"}, {"/detect/3.media", nullptr}};
    char *empty = notification_message_json(m);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, R"({"v":"3.0","bucket":"","files":[]})");
    Free(empty);
    for (auto &f : files) {
        strcpy(c.obj_path, f[0]);
        ASSERT_EQ(__message_pack(f[1], m), 0);
    }
    const std::string list = R"("files":[["/detect/1.jpeg","k1"],["/detect/2.png","k2"],["/detect/3.media",""]]})";
    struct Case {
        const char *name;
        char *text;
        std::string want;
    } cases[] = {
        {"plain", notification_message_json(m), R"({"v":"3.0","bucket":"bkt",)" + list},
        {"generic", notification_message_json_generic(m, "ipc_io_alarm", "resources", "image", nullptr),
         R"({"v":"3.0","bucket":"bkt","cmd":"ipc_io_alarm","type":"image","with":"resources",)" + list},
        {"generic, extra members",
         notification_message_json_generic(m, "ipc_motion", "resources", "image", R"("padding":{"power":"80"})"),
         R"({"v":"3.0","bucket":"bkt","padding":{"power":"80"},"cmd":"ipc_motion","type":"image","with":"resources",)" +
             list},
    };
    for (Case &k : cases) {
        ASSERT_NE(k.text, nullptr) << k.name;
        EXPECT_EQ(k.text, k.want) << k.name;
        cJSON *j = cJSON_Parse(k.text);
        EXPECT_NE(j, nullptr) << k.name;
        cJSON_Delete(j);
        Free(k.text);
    }
    notification_message_free(m);
}

TEST_F(NotifyUnit, SnapshotUrlPerProviderAndNothingSecretLogged)
{
    char url[NOTIFY_SNAPSHOT_URL_LEN];
    // S3: a presigned GET valid for 60 s; token and credential percent-encoded.
    cfg("s3");
    ASSERT_EQ(notification_snapshot_url(notification_detect_config(), T0, url, sizeof(url)), 0);
    std::string s3 = url;
    const std::string s3_head =
        "https://bkt.obj.test/detect/1700000000.jpeg?X-Amz-Security-Token=s3%2Btoken%2F1%3D"
        "&X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIDTEST%2F20231114%2Feu-test-1%2Fs3%2Faws4_request"
        "&X-Amz-Date=20231114T221320Z&X-Amz-Expires=60&X-Amz-SignedHeaders=host&bucket=bkt&v=1.0&X-Amz-Signature=";
    EXPECT_EQ(s3.substr(0, s3_head.size()), s3_head);
    EXPECT_EQ(s3.size(), s3_head.size() + 64);
    EXPECT_EQ(s3.find_first_not_of("0123456789abcdef", s3_head.size()), std::string::npos);

    // OSS: expires 60 s after its creation, signature and token encoded.
    cfg("oss");
    ASSERT_EQ(notification_snapshot_url(notification_detect_config(), T0, url, sizeof(url)), 0);
    std::string oss = url;
    EXPECT_EQ(oss.rfind("https://bkt.obj.test/detect/1700000000.jpeg?Expires=1700000060&OSSAccessKeyId=AKIDTEST"
                        "&Signature=",
                        0),
              0u)
        << oss;
    EXPECT_NE(oss.find("&v=1.0&bucket=bkt&security-token=s3%2Btoken%2F1%3D"), std::string::npos) << oss;

    // Azure: the stored token as it is, whether it grants reading alone or uploading too.
    struct Az {
        const char *token;
        const char *want;
    } az[] = {
        {"?sv=2021-08-06&sp=r&sig=AbC%3D",
         "https://acct.blob.test/ctr/detect/1700000000.jpeg?sv=2021-08-06&sp=r&sig=AbC%3D&v=1.0&bucket=ctr"
         "&typath=/detect/1700000000.jpeg"},
        {"?sv=2021-08-06&ss=b&srt=o&sp=rwc&sig=AbC%3D",
         "https://acct.blob.test/ctr/detect/1700000000.jpeg?sv=2021-08-06&ss=b&srt=o&sp=rwc&sig=AbC%3D&v=1.0"
         "&bucket=ctr&typath=/detect/1700000000.jpeg"},
    };
    for (const Az &a : az) {
        cloud_storage_config_t &c = cfg("azure");
        strcpy(c.token, a.token);
        ASSERT_EQ(notification_snapshot_url(&c, T0, url, sizeof(url)), 0) << a.token;
        EXPECT_STREQ(url, a.want) << a.token;
    }

    // A URL that does not fit the 2048-byte buffer is an error, not a cut URL.
    cloud_storage_config_t &big = cfg("s3");
    memset(big.token, '+', 1000);
    big.token[1000] = '\0';
    EXPECT_EQ(notification_snapshot_url(&big, T0, url, sizeof(url)), -2);
    EXPECT_STREQ(url, "");

    // No line of the log carries a signature, a token or a URL's query.
    for (const char *secret : {"X-Amz-Signature", "Signature=", "sig=", "token/1", "secret-1"})
        EXPECT_FALSE(log_holds(secret)) << secret;
}

TEST_F(NotifyUnit, PerFileKeysAreFreshLowerCaseHex)
{
    char a[NOTIFY_RANDOM_KEY_LEN + 1], b[NOTIFY_RANDOM_KEY_LEN + 1];
    ASSERT_EQ(notification_random_key(a, sizeof(a)), 0);
    ASSERT_EQ(notification_random_key(b, sizeof(b)), 0);
    EXPECT_EQ(strlen(a), 16u);
    EXPECT_EQ(strspn(a, "0123456789abcdef"), 16u);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(notification_random_key(a, 16), -2);  // no room for the terminator
}

TEST_F(NotifyUnit, EntryPointsCheckTheirArguments)
{
    static uint8_t pic[4] = {0xff, 0xd8, 0xff, 0xd9};
    std::vector<uint8_t> big(NOTIFY_PICTURE_MAX + 1, 0);
    vamo_ipc_notify_generic_t bad_event{};
    bad_event.count = 1;
    bad_event.event = 30;  // past the name table
    // Lambdas capture its address: a record with a flexible array cannot be captured itself.
    vamo_ipc_notify_generic_t *bad = &bad_event;
    struct Case {
        const char *name;
        std::function<int()> call;
        int ret;
        const char *log;
    } cases[] = {
        {"motion, no picture", [] { return vamo_ipc_notify_motion_detect(nullptr, 4, 1); }, -2, "invalid input"},
        {"motion, 150 KB + 1", [&] { return vamo_ipc_notify_motion_detect(big.data(), uint32_t(big.size()), 1); },
         -2, "notification content len is too big, 150KB max"},
        {"motion, media", [] { return vamo_ipc_notify_motion_detect(pic, 4, 0); }, -2, "invalid input"},
        {"event, no picture", [] { return vamo_ipc_notify_with_event(nullptr, 4, 1, 17); }, -2,
         "param error, buffer error"},
        {"event, type 4", [] { return vamo_ipc_notify_with_event(pic, 4, 4, 17); }, -2, "param error, type error"},
        {"event 23", [] { return vamo_ipc_notify_with_event(pic, 4, 1, 23); }, -2, "param error, name error"},
        {"generic, none", [] { return vamo_ipc_notify_generic(nullptr); }, -1, "param is null"},
        {"generic, event 30", [bad] { return vamo_ipc_notify_generic(bad); }, -2, "param error, event 30"},
        {"padding, none", [] { return vamo_ipc_notify_generic_with_padding(nullptr, nullptr); }, -2, nullptr},
        {"doorbell kind 2", [] { return vamo_ipc_notify_door_bell_press_generic(2, pic, 4, 1); }, -2,
         "invalid input"},
        {"doorbell, png missing", [] { return vamo_ipc_notify_door_bell_press_generic(0, nullptr, 0, 2); }, -2,
         "invalid input"},
        {"doorbell, media", [] { return vamo_ipc_notify_door_bell_press_generic(0, pic, 4, 0); }, -2,
         "unsupported notify data type 0"},
    };
    for (Case &c : cases) {
        LogCapture::clear();
        EXPECT_EQ(c.call(), c.ret) << c.name;
        if (c.log) {
            EXPECT_TRUE(log_holds(c.log)) << c.name;
        }
    }
}

// Motion notifications within 59 s on the cloud clock; the fifth refusal in a row is "too_fast";
// the generic entry limits event 0 only; a notification that failed still counts as sent.
TEST_F(NotifyUnit, MotionWindowOnTheCloudClock)
{
    static uint8_t pic[4] = {0xff, 0xd8, 0xff, 0xd9};
    uni_time_sync_secs(T0, TIME_SYNC_FLAG_CLOUD);
    auto attempted = [] { return LogCapture::find("notification_content_upload_from_buffer init failed") >= 0; };

    LogCapture::clear();
    int first = vamo_ipc_notify_motion_detect(pic, sizeof(pic), 1);
    EXPECT_TRUE(attempted());
    EXPECT_EQ(first, NOTIFY_ERR_CONTENT_INIT);  // no storage here: the upload's code comes back
    for (int i = 1; i <= NOTIFY_TOO_FAST_REFUSALS; i++) {
        board_clock_advance_ms(i == 1 ? 30000 : 1000);
        LogCapture::clear();
        EXPECT_EQ(vamo_ipc_notify_motion_detect(pic, sizeof(pic), 1), -1) << i;
        EXPECT_FALSE(attempted()) << i;
        EXPECT_TRUE(log_holds("notify EVENT_ADD_SPACE_TIME hasn't reach,should return")) << i;
        EXPECT_EQ(seq_text(seq_).find("3:too_fast") != std::string::npos, i == NOTIFY_TOO_FAST_REFUSALS) << i;
    }
    // 59 s after the attempt still within its window; 60 s after it, sent again.
    board_clock_advance_ms(25000);
    LogCapture::clear();
    EXPECT_EQ(vamo_ipc_notify_motion_detect(pic, sizeof(pic), 1), -1);
    EXPECT_FALSE(attempted());
    board_clock_advance_ms(1000);
    LogCapture::clear();
    EXPECT_NE(vamo_ipc_notify_motion_detect(pic, sizeof(pic), 1), -1);
    EXPECT_TRUE(attempted());

    // A picture of exactly 150 KB passes the checks (a minute later).
    board_clock_advance_ms(60000);
    std::vector<uint8_t> full(NOTIFY_PICTURE_MAX, 0xAB);
    LogCapture::clear();
    EXPECT_EQ(vamo_ipc_notify_motion_detect(full.data(), uint32_t(full.size()), 2), NOTIFY_ERR_CONTENT_INIT);

    // The generic entry: event 0 limited on its own clock, event 9 right after it not at all;
    // the event entry returns the send's result.
    LogCapture::clear();
    EXPECT_EQ(vamo_ipc_notify_with_event(pic, sizeof(pic), 1, IPC_EVENT_MOTION), NOTIFY_ERR_CONTENT_INIT);
    EXPECT_TRUE(attempted());
    LogCapture::clear();
    EXPECT_EQ(vamo_ipc_notify_with_event(pic, sizeof(pic), 1, IPC_EVENT_HUMAN), NOTIFY_ERR_CONTENT_INIT);
    EXPECT_FALSE(log_holds("EVENT_ADD_SPACE_TIME hasn't reaching"));
    LogCapture::clear();
    board_clock_advance_ms(10000);
    EXPECT_EQ(vamo_ipc_notify_with_event(pic, sizeof(pic), 1, IPC_EVENT_MOTION), -1);
    EXPECT_TRUE(log_holds("EVENT_ADD_SPACE_TIME hasn't reaching"));
    EXPECT_FALSE(attempted());
}

// The window holds its last second, either way on the cloud clock (set back by a later
// synchronisation), for the motion entry and for the generic entry's event 0.
TEST_F(NotifyUnit, MotionWindowIncludesItsLastSecondEitherWay)
{
    static uint8_t pic[4] = {0xff, 0xd8, 0xff, 0xd9};
    auto attempted = [] { return LogCapture::find("notification_content_upload_from_buffer init failed") >= 0; };
    struct Entry {
        const char *name;
        std::function<int()> send;
        const char *refusal;
    } entries[] = {
        {"motion", [] { return vamo_ipc_notify_motion_detect(pic, sizeof(pic), 1); },
         "notify EVENT_ADD_SPACE_TIME hasn't reach,should return"},
        {"generic event 0", [] { return vamo_ipc_notify_with_event(pic, sizeof(pic), 1, IPC_EVENT_MOTION); },
         "EVENT_ADD_SPACE_TIME hasn't reaching"},
    };
    struct Row {
        int apart;  // seconds from the last notification
        bool refused;
    } rows[] = {{58, true}, {59, true}, {60, false}, {-59, true}, {-60, false}};
    uint32_t base = T0;
    for (const Entry &e : entries) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(e.name) + " " + std::to_string(r.apart) + " s");
            base += 10000;  // far from every earlier notification
            uni_time_sync_secs(base, TIME_SYNC_FLAG_CLOUD);
            LogCapture::clear();
            e.send();
            ASSERT_TRUE(attempted());
            uni_time_sync_secs(uint32_t(int64_t(base) + r.apart), TIME_SYNC_FLAG_CLOUD);
            ASSERT_EQ(uni_time_now_secs(), uint32_t(int64_t(base) + r.apart));
            LogCapture::clear();
            int ret = e.send();
            EXPECT_EQ(attempted(), !r.refused);
            EXPECT_EQ(log_holds(e.refusal), r.refused);
            if (r.refused) {
                EXPECT_EQ(ret, -1);
            }
        }
    }
}

}  // namespace
