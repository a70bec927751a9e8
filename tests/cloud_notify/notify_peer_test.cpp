// Event notifications end to end: the cloud stand-in hands out the detection storage
// configuration and the store's CA (the object store's CA is not the cloud's: the per-host
// CA list must fetch it), the object-store stand-in checks each upload and download the way
// its provider does (S3 with botocore's signer), and mosquitto with the cloud's driver sees
// the doorbell event and the raw data points. The phone's side is played with openssl (the
// picture container opened with the per-file key of the message) and curl (the snapshot URL).
// One MQTT session per process, so the story is one test; the board clock is manual, so the
// motion window and the configuration's 600 s are cloud-clock seconds.
#include <cjson/cJSON.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "cloud_ca.h"
#include "cloud_notify.h"
#include "dev_cntl.h"
#include "hash_map.h"
#include "http_gw_fields.h"
#include "iot_cloud_cfg.h"
#include "iot_http_actions.h"
#include "log_seq.h"
#include "mem_pool.h"
#include "mqc_fixture.h"
#include "object_store.h"
#include "run_tool.h"
#include "smart_frame.h"
#include "standin.h"
#include "standin_regions.h"
#include "test_gw.h"
#include "vamo_ipc_api.h"
#include "vamo_ipc_notify.h"

int iot_gw_reset_cb(void) { return 0; }

namespace {

constexpr uint32_t CLOUD_TIME = 1765000000;
constexpr const char *AUTH_KEY = "auth0123456789ab";
constexpr const char *SCHEMA = R"([{"id":115,"mode":"rw","type":"raw"},{"id":154,"mode":"rw","type":"raw"},)"
                               R"({"id":185,"mode":"rw","type":"raw"}])";
constexpr const char *MEDIA_KEY = "0123456789abcdef";

std::string picture(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 7 + i / 251 + size_t(seed)) & 0xFF);
    return s;
}

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

std::string b64_decode(const std::string &in)
{
    std::string out((in.size() / 4) * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<uint8_t *>(out.data()), bytes(in), int(in.size()));
    if (n < 0)
        return "";
    size_t pad = in.size() >= 2 ? (in[in.size() - 1] == '=') + (in[in.size() - 2] == '=') : 0;
    out.resize(size_t(n) - pad);
    return out;
}

std::string hex(const std::string &s)
{
    static const char H[] = "0123456789abcdef";
    std::string o;
    for (unsigned char c : s)
        o += {H[c >> 4], H[c & 15]};
    return o;
}

std::string read_file(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

class NotifyPeer : public MqcPeer {
protected:
    void SetUp() override
    {
        MqcPeer::SetUp();
        gw_cntl_t *gw = get_gw_cntl();
        gw->dev_map = hash_map_create(DEV_MAP_BUCKETS, Malloc, Free);
        dev_if_t di = {};
        strcpy(di.id, DEV_ID);
        di.bind = 1;
        ASSERT_EQ(__gw_lc_bind_device(&di, SCHEMA), 0);
        ASSERT_EQ(smart_frame_init(), 0);
        cloud_ = std::make_unique<StandIn>(std::string("{\"dev_id\":\"") + DEV_ID + "\",\"sec_key\":\"" + SEC_KEY +
                                           "\",\"uuid\":\"uuid0001\",\"auth_key\":\"" + AUTH_KEY +
                                           "\",\"time\":" + std::to_string(CLOUD_TIME) + "}");
        ASSERT_NE(cloud_->port(), 0);
        store_ = std::make_unique<ObjectStore>();
        ASSERT_NE(store_->port(), 0);
        gw_.bind_to(*cloud_);
        ASSERT_EQ(notify_log_seq_init(&seq_), 0);
    }
    void TearDown() override
    {
        gw_.unbind();
        store_.reset();
        cloud_.reset();
        MqcPeer::TearDown();
    }
    // Both stand-ins keep the device's cloud clock.
    void clocks_along()
    {
        uint32_t now = uni_time_now_secs();
        cloud_->write_file("time", std::to_string(now));
        store_->configure(creds_, now);
    }
    void advance_s(uint32_t s)
    {
        board_clock_advance_ms(uint64_t(s) * 1000);
        clocks_along();
    }
    // The cloud hands out this provider's configuration (msgType as given) and the store's CA.
    void serve(const char *provider, const std::string &msg_type = "\"msgType\":7")
    {
        creds_ = store_->creds(provider);
        cloud_->write_file("results.json", "{\"vamo.device.storage.config.get\":" +
                                               ObjectStore::storage_result(creds_, msg_type) +
                                               ",\"vamo.device.domain.certificate.get\":\"" + store_->ca_b64() +
                                               "\"}");
        clocks_along();
    }
    size_t config_fetches()
    {
        for (const std::string &l : cloud_->take_requests())
            fetches_ += l.find("vamo.device.storage.config.get") != std::string::npos;
        return fetches_;
    }
    // The raw value of data point dp in the next protocol-4 report from mark on.
    std::string raw_dp(MqttCloud &mq, int dp, size_t mark)
    {
        std::string key = std::to_string(dp);
        for (int tries = 0; tries < 500; tries++) {
            mq.take();
            for (size_t i = mark; i < mq.got().size(); i++) {
                if (mq.got()[i].protocol != 4)
                    continue;
                cJSON *d = cJSON_Parse(mq.got()[i].data.c_str());
                const char *v = cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(d, "dps"), key.c_str()));
                std::string out = v ? b64_decode(v) : "";
                cJSON_Delete(d);
                if (v)
                    return out;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }
    // The picture the phone gets from a stored container, with openssl as the phone's AES.
    std::string open_container(const std::string &object, const std::string &key)
    {
        std::filesystem::path dir = store_->dir();
        std::ofstream(dir / "ct.bin", std::ios::binary) << object.substr(64);
        std::string iv = object.substr(4, 16);
        int st = test_support::run({"openssl", "enc", "-d", "-aes-128-cbc", "-K", hex(key), "-iv", hex(iv), "-in",
                                    (dir / "ct.bin").string(), "-out", (dir / "plain.bin").string()});
        return st == 0 ? read_file(dir / "plain.bin") : "openssl failed";
    }
    // What a GET of the URL returns (curl with the store's CA, the bucket host on loopback).
    std::string fetch(const std::string &url)
    {
        std::string host = creds_.host_name();
        std::filesystem::path out = store_->dir() / "got.bin";
        std::filesystem::remove(out);
        int st = test_support::run({"curl", "-sf", "--max-time", "10", "--cacert", (store_->dir() / "ca.pem").string(),
                                    "--resolve", host + ":" + std::to_string(store_->port()) + ":127.0.0.1", "-o",
                                    out.string(), url});
        return st == 0 ? read_file(out) : "curl failed " + std::to_string(st);
    }
    std::string seq_text()
    {
        char *t = nullptr;
        if (make_log_seq_string(seq_, &t) != 0 || !t)
            return "";
        std::string s = t;
        Free(t);
        return s;
    }
    std::unique_ptr<StandIn> cloud_;
    std::unique_ptr<ObjectStore> store_;
    ObjectStore::Creds creds_;
    TestGw gw_{DEV_ID, SEC_KEY, AUTH_KEY};
    log_seq *seq_ = nullptr;
    size_t fetches_ = 0;
};

struct Msg {
    std::string bucket, cmd, type, with;
    std::vector<std::pair<std::string, std::string>> files;  // object, key
    bool ok = false;
};

Msg parse_msg(const std::string &text)
{
    Msg m;
    cJSON *j = cJSON_Parse(text.c_str());
    if (!j)
        return m;
    auto str = [&](const char *n) {
        const char *v = cJSON_GetStringValue(cJSON_GetObjectItem(j, n));
        return std::string(v ? v : "");
    };
    m.bucket = str("bucket");
    m.cmd = str("cmd");
    m.type = str("type");
    m.with = str("with");
    m.ok = str("v") == "3.0";
    cJSON *f = nullptr;
    cJSON_ArrayForEach(f, cJSON_GetObjectItem(j, "files"))
    {
        m.files.push_back({cJSON_GetStringValue(cJSON_GetArrayItem(f, 0)), cJSON_GetStringValue(cJSON_GetArrayItem(f, 1))});
    }
    cJSON_Delete(j);
    return m;
}

TEST_F(NotifyPeer, PicturesReachTheStoreAndThePhoneCanOpenThem)
{
    auto mq = start_cloud();
    ASSERT_TRUE(mq->ready());
    cloud_ca_register_tls_hooks();  // the cloud's CA list beside the built-in root
    mqc_doubles::rec().permit = 0;
    ASSERT_EQ(mqc_app_init(1), 0);
    ASSERT_TRUE(eventually([] { return mqc_get_conn_stat() == 1; }));
    manual_clock(false);
    uni_time_sync_secs(CLOUD_TIME, TIME_SYNC_FLAG_CLOUD);
    notification_content_reset();
    serve("s3");

    // ---- motion: the container at the store, data point 115 naming it with its key ----
    const std::string pic = picture(20000, 1);
    mq->take();
    size_t mark = mq->got().size();
    ASSERT_EQ(vamo_ipc_notify_motion_detect(bytes(pic), uint32_t(pic.size()), IPC_CONTENT_JPEG), 0);
    std::string text = raw_dp(*mq, NOTIFY_DP_MOTION, mark);
    Msg m = parse_msg(text);
    ASSERT_TRUE(m.ok);
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(text, R"({"v":"3.0","bucket":"bkt","files":[[")" + m.files[0].first + R"(",")" + m.files[0].second +
                        R"("]]})");
    EXPECT_EQ(m.bucket, "bkt");
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(m.files[0].first, "/detect/" + std::to_string(uni_time_now_secs()) + ".jpeg");
    EXPECT_EQ(m.files[0].second.size(), 16u);
    std::string container = store_->object("bkt.obj.test", m.files[0].first);
    ASSERT_GE(container.size(), 64u);
    EXPECT_EQ(container.size(), 64 + (pic.size() / 16 + 1) * 16);
    EXPECT_EQ(open_container(container, m.files[0].second), pic);
    EXPECT_EQ(config_fetches(), 1u);
    EXPECT_GE(LogCapture::find("new CA stored"), 0);  // the store's CA came through the CA list

    // ---- the 59 s window on the cloud clock; the fifth refusal in a row is "too_fast" ----
    for (int i = 1; i <= NOTIFY_TOO_FAST_REFUSALS; i++) {
        advance_s(i == 1 ? 30 : 1);
        EXPECT_EQ(vamo_ipc_notify_motion_detect(bytes(pic), uint32_t(pic.size()), IPC_CONTENT_JPEG), -1) << i;
    }
    EXPECT_NE(seq_text().find("3:too_fast"), std::string::npos) << seq_text();
    advance_s(25);  // 59 s after the last one sent: still within its window
    EXPECT_EQ(vamo_ipc_notify_motion_detect(bytes(pic), uint32_t(pic.size()), IPC_CONTENT_JPEG), -1);
    advance_s(1);
    mark = mq->got().size();
    ASSERT_EQ(vamo_ipc_notify_motion_detect(bytes(pic), uint32_t(pic.size()), IPC_CONTENT_PNG), 0);
    m = parse_msg(raw_dp(*mq, NOTIFY_DP_MOTION, mark));
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(m.files[0].first, "/detect/" + std::to_string(uni_time_now_secs()) + ".png");
    EXPECT_EQ(config_fetches(), 1u);  // within 600 s: the configuration fetched once

    // ---- a door event through the generic entry: data point 185 ----
    const std::string door = picture(3000, 2);
    mark = mq->got().size();
    ASSERT_EQ(vamo_ipc_notify_with_event(bytes(door), uint32_t(door.size()), IPC_CONTENT_JPEG, IPC_EVENT_IO_ALARM), 0);
    m = parse_msg(raw_dp(*mq, NOTIFY_DP_GENERIC, mark));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.cmd, "ipc_io_alarm");
    EXPECT_EQ(m.type, "image");
    EXPECT_EQ(m.with, "resources");
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(open_container(store_->object("bkt.obj.test", m.files[0].first), m.files[0].second), door);

    // ---- the same with padding members: "power" and "temperature", other keys dropped ----
    vamo_ipc_notify_padding_t *pad = static_cast<vamo_ipc_notify_padding_t *>(
        calloc(1, sizeof(vamo_ipc_notify_padding_t) + 3 * sizeof(vamo_ipc_notify_padding_entry_t)));
    pad->count = 3;
    pad->entries[0] = {0, "80"};
    pad->entries[1] = {7, "x"};
    pad->entries[2] = {1, "21"};
    auto *one = static_cast<vamo_ipc_notify_generic_t *>(
        calloc(1, sizeof(vamo_ipc_notify_generic_t) + sizeof(vamo_ipc_notify_content_t)));
    one->count = 1;
    one->event = IPC_EVENT_IO_ALARM_2;
    strcpy(one->cmd, "image");
    strcpy(one->with, "resources");
    one->contents[0] = {bytes(door), uint32_t(door.size()), {}, IPC_CONTENT_JPEG};
    advance_s(1);
    mark = mq->got().size();
    ASSERT_EQ(vamo_ipc_notify_generic_with_padding(one, pad), 0);
    EXPECT_EQ(one->extra, nullptr);  // the caller's text put back
    text = raw_dp(*mq, NOTIFY_DP_GENERIC, mark);
    m = parse_msg(text);
    ASSERT_EQ(m.files.size(), 1u);
    EXPECT_EQ(text, R"({"v":"3.0","bucket":"bkt","padding":{"power":"80","temperature":"21"},"cmd":"ipc_io_alarm_2",)"
                    R"("type":"image","with":"resources","files":[[")" +
                        m.files[0].first + R"(",")" + m.files[0].second + R"("]]})");
    free(one);
    free(pad);

    // ---- three attachments after 600 s: the configuration fetched again ----
    advance_s(NOTIFY_CONFIG_REFRESH_S);
    const std::string media = picture(5000, 3), pcm = picture(640, 4);
    auto *req = static_cast<vamo_ipc_notify_generic_t *>(
        calloc(1, sizeof(vamo_ipc_notify_generic_t) + 3 * sizeof(vamo_ipc_notify_content_t)));
    req->count = 3;
    req->event = IPC_EVENT_HUMAN;
    strcpy(req->cmd, "image");
    strcpy(req->with, "resources");
    req->contents[0] = {bytes(door), uint32_t(door.size()), {}, IPC_CONTENT_JPEG};
    req->contents[1] = {bytes(media), uint32_t(media.size()), {}, IPC_CONTENT_MEDIA};
    req->contents[2] = {bytes(pcm), uint32_t(pcm.size()), {}, IPC_CONTENT_PCM};
    memcpy(req->contents[1].param, MEDIA_KEY, 16);
    memcpy(req->contents[2].param, MEDIA_KEY, 16);
    mark = mq->got().size();
    ASSERT_EQ(vamo_ipc_notify_generic(req), 0);
    m = parse_msg(raw_dp(*mq, NOTIFY_DP_GENERIC, mark));
    std::string t = std::to_string(uni_time_now_secs());
    ASSERT_EQ(m.files.size(), 3u);
    EXPECT_EQ(m.cmd, "ipc_human");
    EXPECT_EQ(m.files[1], std::make_pair("/detect/" + t + ".media", std::string(MEDIA_KEY)));
    EXPECT_EQ(m.files[2], std::make_pair("/detect/" + t + ".pcm", std::string(MEDIA_KEY)));
    EXPECT_EQ(store_->object("bkt.obj.test", m.files[1].first), media);  // sent as given
    EXPECT_EQ(open_container(store_->object("bkt.obj.test", m.files[0].first), m.files[0].second), door);
    EXPECT_EQ(config_fetches(), 2u);

    // ---- a configuration without "msgType" takes pictures only: a recording is refused; in a
    // request of several, the refused one is left out and the next goes on ----
    serve("s3", "");
    advance_s(NOTIFY_CONFIG_REFRESH_S);
    req->count = 1;
    req->contents[0] = req->contents[2];
    LogCapture::clear();
    EXPECT_EQ(vamo_ipc_notify_generic(req), -4);
    EXPECT_GE(LogCapture::find("audio not support"), 0);
    EXPECT_EQ(config_fetches(), 3u);
    req->count = 2;
    req->contents[1] = {bytes(door), uint32_t(door.size()), {}, IPC_CONTENT_JPEG};
    advance_s(1);
    mark = mq->got().size();
    ASSERT_EQ(vamo_ipc_notify_generic(req), 0);
    m = parse_msg(raw_dp(*mq, NOTIFY_DP_GENERIC, mark));
    ASSERT_EQ(m.files.size(), 1u) << "the recording left out";
    EXPECT_EQ(m.files[0].first, "/detect/" + std::to_string(uni_time_now_secs()) + ".jpeg");
    EXPECT_EQ(open_container(store_->object("bkt.obj.test", m.files[0].first), m.files[0].second), door);
    free(req);

    // ---- the doorbell on each provider: protocol 43, the plain picture, the phone's URL ----
    int seed = 10;
    for (const char *provider : {"s3", "oss", "azure"}) {
        SCOPED_TRACE(provider);
        serve(provider);
        advance_s(NOTIFY_CONFIG_REFRESH_S);
        const std::string bell = picture(4000, seed++);
        mark = mq->got().size();
        LogCapture::clear();
        ASSERT_EQ(vamo_ipc_notify_door_bell_press_generic(0, bytes(bell), uint32_t(bell.size()), IPC_CONTENT_JPEG), 0);
        std::string now = std::to_string(uni_time_now_secs());
        const MqttCloud::Msg *ev = mq->wait_for(43, 10000, mark);
        ASSERT_NE(ev, nullptr);
        EXPECT_NE(ev->data.find("\"etype\":\"doorbell\""), std::string::npos) << ev->data;
        EXPECT_NE(ev->data.find("\"filename\":\"" + now + ".jpeg\""), std::string::npos) << ev->data;
        std::string url = raw_dp(*mq, NOTIFY_DP_DOORBELL, mark);
        EXPECT_EQ(store_->object(creds_.host_name(), "/" + std::string(creds_.bucket == "ctr" ? "ctr/" : "") +
                                                         "detect/" + now + ".jpeg"),
                  bell);  // no per-file encryption
        EXPECT_EQ(fetch(url), bell) << url;  // the URL alone fetches the picture
        // Neither the URL's signature nor the token reaches the log.
        for (const std::string &secret : {creds_.token, std::string("Signature="), std::string("sig="), creds_.sk})
            if (!secret.empty()) {
                EXPECT_LT(LogCapture::find(secret), 0) << secret;
            }
    }

    // ---- a picture the store refuses: the press still rings (it names the picture before the
    // upload), the upload's failure is the result; neither it nor an alarm puts a data point
    // naming a picture; the next press has its picture again ----
    ObjectStore::Creds refused = creds_;
    refused.sk = "not-the-secret";
    refused.token += "&sr=other";  // azure: a member the device's token lacks
    store_->configure(refused, uni_time_now_secs());
    const std::string lost = picture(4000, seed++);
    mark = mq->got().size();
    EXPECT_NE(vamo_ipc_notify_door_bell_press_generic(0, bytes(lost), uint32_t(lost.size()), IPC_CONTENT_JPEG), 0);
    const MqttCloud::Msg *press = mq->wait_for(43, 10000, mark);
    ASSERT_NE(press, nullptr);
    EXPECT_NE(press->data.find("\"etype\":\"doorbell\""), std::string::npos) << press->data;
    EXPECT_NE(press->data.find("\"filename\":\"" + std::to_string(uni_time_now_secs()) + ".jpeg\""),
              std::string::npos)
        << press->data;
    EXPECT_NE(vamo_ipc_notify_with_event(bytes(door), uint32_t(door.size()), IPC_CONTENT_JPEG, IPC_EVENT_IO_ALARM), 0);
    advance_s(1);  // the store takes the right key again
    const std::string bell = picture(4000, seed++);
    ASSERT_EQ(vamo_ipc_notify_door_bell_press_generic(0, bytes(bell), uint32_t(bell.size()), IPC_CONTENT_JPEG), 0);
    std::string now = std::to_string(uni_time_now_secs());
    EXPECT_NE(raw_dp(*mq, NOTIFY_DP_DOORBELL, mark).find("detect/" + now + ".jpeg"), std::string::npos);
    mq->take();
    for (size_t i = mark; i < mq->got().size(); i++)
        EXPECT_EQ(mq->got()[i].data.find("\"185\""), std::string::npos) << mq->got()[i].data;

    // ---- the ring waits neither for its picture nor for a notification in flight: every
    // upload takes three seconds, an alarm's has begun, the press rings at once ----
    advance_s(1);
    auto arrivals = [&] {
        std::ifstream in(store_->dir() / "puts_arrived");
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    };
    const auto before = arrivals();
    const auto held = std::chrono::steady_clock::now();
    store_->write_file("hold_puts", "");
    std::atomic<bool> alarm_done{false}, press_done{false};
    std::atomic<int> press_ret{1};
    std::thread alarm([&] {
        vamo_ipc_notify_with_event(bytes(door), uint32_t(door.size()), IPC_CONTENT_JPEG, IPC_EVENT_IO_ALARM);
        alarm_done = true;
    });
    ASSERT_TRUE(eventually([&] { return arrivals() > before; })) << "the alarm's upload under way";
    const std::string slow = picture(4000, seed++);
    mark = mq->got().size();
    const auto pressed = std::chrono::steady_clock::now();
    std::thread presser([&] {
        press_ret = vamo_ipc_notify_door_bell_press_generic(0, bytes(slow), uint32_t(slow.size()), IPC_CONTENT_JPEG);
        press_done = true;
    });
    const MqttCloud::Msg *ring = mq->wait_for(43, 10000, mark);
    const auto rang = std::chrono::steady_clock::now();
    const std::string ring_text = ring ? ring->data : "";
    EXPECT_NE(ring, nullptr) << "no ring while the uploads were held";
    EXPECT_FALSE(alarm_done.load()) << "the ring came after the alarm's upload";
    EXPECT_FALSE(press_done.load()) << "the ring came after its own upload";
    std::this_thread::sleep_until(held + std::chrono::seconds(3));
    std::filesystem::remove(store_->dir() / "hold_puts");
    alarm.join();
    presser.join();
    const auto done = std::chrono::steady_clock::now();
    EXPECT_EQ(press_ret.load(), 0);
    now = std::to_string(uni_time_now_secs());
    EXPECT_NE(ring_text.find("\"filename\":\"" + now + ".jpeg\""), std::string::npos) << ring_text;
    EXPECT_NE(raw_dp(*mq, NOTIFY_DP_DOORBELL, mark).find("detect/" + now + ".jpeg"), std::string::npos);
    using ms = std::chrono::milliseconds;
    const auto ring_ms = std::chrono::duration_cast<ms>(rang - pressed).count();
    const auto press_ms = std::chrono::duration_cast<ms>(done - pressed).count();
    RecordProperty("ring_ms", int(ring_ms));
    RecordProperty("press_ms", int(press_ms));
    EXPECT_LT(ring_ms, press_ms);
    printf("ring after %lld ms; the press with its upload done after %lld ms\n", (long long)ring_ms,
           (long long)press_ms);

    // An event that cannot be sent.
    EXPECT_EQ(vamo_ipc_notify_with_event(bytes(pic), 16, IPC_CONTENT_JPEG, 23), -2);
}

}  // namespace
