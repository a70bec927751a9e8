// Upgrade offers, the silent check, version sync, the dynamic configuration with the time
// zone and summer time, and the firmware download, against the cloud's HTTPS stand-in after
// a real activation.
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "file/simplekv.h"
#include "mem_pool.h"
#include "upg_fixture.h"

namespace {

// What the application's upgrade callbacks saw.
struct Offers {
    std::mutex lock;
    std::vector<fw_ug_info_t> gw, dev, pre;
    std::atomic<int> pre_handled{0};
    static Offers &get()
    {
        static Offers *o = new Offers;
        return *o;
    }
    static void on_gw(const fw_ug_info_t *i)
    {
        std::lock_guard<std::mutex> g(get().lock);
        get().gw.push_back(*i);
    }
    static void on_dev(const char *, const fw_ug_info_t *i)
    {
        std::lock_guard<std::mutex> g(get().lock);
        get().dev.push_back(*i);
    }
    static void pre_hook(int *handled, const fw_ug_info_t *i)
    {
        {
            std::lock_guard<std::mutex> g(get().lock);
            get().pre.push_back(*i);
        }
        *handled = get().pre_handled.load();
    }
    size_t n_gw()
    {
        std::lock_guard<std::mutex> g(lock);
        return gw.size();
    }
    size_t n_dev()
    {
        std::lock_guard<std::mutex> g(lock);
        return dev.size();
    }
    size_t n_pre()
    {
        std::lock_guard<std::mutex> g(lock);
        return pre.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(lock);
        gw.clear();
        dev.clear();
        pre.clear();
        pre_handled = 0;
    }
};

const std::string HMAC64(64, 'A');

std::string offer_json(const std::string &extra = "")
{
    return "{\"version\":\"1.2.3\",\"size\":\"2048\",\"url\":\"http://fw.test/a.bin\",\"hmac\":\"" + HMAC64 +
           "\"" + extra + "}";
}

fw_ug_info_t *new_request(uint8_t cloud_tp, const char *dev_id = "")
{
    auto *r = static_cast<fw_ug_info_t *>(Malloc(sizeof(fw_ug_info_t)));
    memset(r, 0, sizeof(*r));
    r->cloud_tp = cloud_tp;
    snprintf(r->dev_id, sizeof(r->dev_id), "%s", dev_id);
    return r;
}

}  // namespace

class UpgPeer : public UpgTest {
protected:
    void SetUp() override
    {
        UpgTest::SetUp();
        Offers::get().clear();
    }
    void activate_with_callbacks(bool gw_cb = true)
    {
        gw_cbs_t cbs = {};
        cbs.on_gw_upgrade = gw_cb ? Offers::on_gw : nullptr;
        cbs.on_dev_upgrade = Offers::on_dev;
        activate(&cbs);
    }
    std::string upgrade_statuses()
    {
        std::string s;
        for (const auto &b : bodies("vamo.device.upgrade.status.update")) {
            cJSON *j = cJSON_Parse(b.c_str());
            s += std::to_string(int(cJSON_GetNumberValue(cJSON_GetObjectItem(j, "upgradeStatus")))) + ";";
            cJSON_Delete(j);
        }
        return s;
    }
};

TEST_F(UpgPeer, UpgradeOffersReachTheApplicationOrAreReportedFailed)
{
    activate_with_callbacks();
    gw_cntl_t *gw = get_gw_cntl();
    Offers &o = Offers::get();

    // Both addresses: the application gets the https one, with the local module type.
    cloud_->write_file("results.json", "{\"vamo.device.upgrade.get\":" +
                                          offer_json(",\"httpsUrl\":\"https://fw.test/a.bin\"") + "}");
    set_gw_ext_stat(EXT_GW_UPGRD);
    ASSERT_EQ(gw_get_upgrd_if(new_request(9)), 0);
    ASSERT_TRUE(run_until([&] { return o.n_gw() == 1; }));
    {
        std::lock_guard<std::mutex> g(o.lock);
        const fw_ug_info_t &i = o.gw[0];
        EXPECT_STREQ(i.fw_url, "https://fw.test/a.bin");
        EXPECT_STREQ(i.sw_ver, "1.2.3");
        EXPECT_EQ(i.file_size, 2048u);
        EXPECT_EQ(std::string(i.fw_hmac), HMAC64);
        EXPECT_EQ(i.cloud_tp, 9);
        EXPECT_EQ(i.tp, 1);
    }
    EXPECT_EQ(get_gw_ext_stat(), EXT_GW_UPGRD) << "the offer is the application's now";
    ASSERT_EQ(bodies("vamo.device.upgrade.get").size(), 1u);
    EXPECT_NE(bodies("vamo.device.upgrade.get")[0].find("\"type\":9"), std::string::npos);
    EXPECT_EQ(upgrade_statuses(), "");

    // A pre-upgrade hook that handles the image: the callback is not called, the state stays.
    cloud_->write_file("results.json", "{\"vamo.device.upgrade.get\":" + offer_json() + "}");
    gw_set_pre_gw_ug_cb(Offers::pre_hook);
    o.pre_handled = 1;
    ASSERT_EQ(gw_get_upgrd_if(new_request(0)), 0);
    ASSERT_TRUE(run_until([&] { return o.n_pre() == 1; }));
    run_for(5);
    EXPECT_EQ(o.n_gw(), 1u);
    EXPECT_EQ(get_gw_ext_stat(), EXT_GW_UPGRD);
    {
        std::lock_guard<std::mutex> g(o.lock);
        EXPECT_STREQ(o.pre[0].fw_url, "http://fw.test/a.bin") << "an empty https address is no address";
    }
    // The hook leaves it: the callback gets it.
    o.pre_handled = 0;
    ASSERT_EQ(gw_get_upgrd_if(new_request(0)), 0);
    ASSERT_TRUE(run_until([&] { return o.n_gw() == 2; }));
    gw_set_pre_gw_ug_cb(nullptr);

    // A reply that lacks the digest: reported failed, the state ends.
    cloud_->write_file("results.json", "{\"vamo.device.upgrade.get\":{\"version\":\"1.2.3\",\"size\":\"1\",\"url\":\"u\"}}");
    ASSERT_EQ(gw_get_upgrd_if(new_request(0)), 0);
    ASSERT_TRUE(run_until([&] { return upgrade_statuses() == "4;" && get_gw_ext_stat() == EXT_NORMAL_S; }));
    // A size that is not a number and an address that does not fit are refused the same way.
    for (const std::string &bad : {std::string("{\"version\":\"1\",\"size\":\"12x\",\"url\":\"u\",\"hmac\":\"h\"}"),
                                   "{\"version\":\"1\",\"size\":\"1\",\"url\":\"" + std::string(300, 'u') +
                                       "\",\"hmac\":\"h\"}"}) {
        cloud_->write_file("results.json", "{\"vamo.device.upgrade.get\":" + bad + "}");
        set_gw_ext_stat(EXT_GW_UPGRD);
        size_t before = upgrade_statuses().size();
        ASSERT_EQ(gw_get_upgrd_if(new_request(0)), 0);
        ASSERT_TRUE(run_until([&] { return upgrade_statuses().size() > before && get_gw_ext_stat() == EXT_NORMAL_S; }));
        EXPECT_EQ(get_gw_ext_stat(), EXT_NORMAL_S);
    }
    EXPECT_EQ(o.n_gw(), 2u);

    // A cloud error: reported failed too.
    cloud_->faults("{\"vamo.device.upgrade.get\":{\"kind\":\"error\",\"errorCode\":\"X\",\"once\":true}}");
    set_gw_ext_stat(EXT_GW_UPGRD);
    ASSERT_EQ(gw_get_upgrd_if(new_request(0)), 0);
    ASSERT_TRUE(run_until([&] { return upgrade_statuses() == "4;4;4;4;" && get_gw_ext_stat() == EXT_NORMAL_S; }));

    // A sub-device's offer goes to the sub-device callback, asked for by its id.
    cloud_->write_file("results.json", "{\"vamo.device.upgrade.get\":" + offer_json() + "}");
    set_gw_ext_stat(EXT_DEV_UPGRD);
    ASSERT_EQ(gw_get_upgrd_if(new_request(3, "sub01")), 0);
    ASSERT_TRUE(run_until([&] { return o.n_dev() == 1; }));
    EXPECT_NE(bodies("vamo.device.upgrade.get").back().find("\"subId\":\"sub01\""), std::string::npos);
    EXPECT_EQ(get_gw_ext_stat(), EXT_DEV_UPGRD);
    {
        std::lock_guard<std::mutex> g(o.lock);
        EXPECT_STREQ(o.dev[0].dev_id, "sub01");
        EXPECT_EQ(o.dev[0].tp, 2);
    }
    (void)gw;
}

TEST_F(UpgPeer, AnOfferWithNoCallbackEndsTheUpgradeState)
{
    activate_with_callbacks(false);
    cloud_->write_file("results.json", "{\"vamo.device.upgrade.get\":" + offer_json() + "}");
    set_gw_ext_stat(EXT_GW_UPGRD);
    ASSERT_EQ(gw_get_upgrd_if(new_request(0)), 0);
    ASSERT_TRUE(run_until([&] { return upgrade_statuses() == "4;" && get_gw_ext_stat() == EXT_NORMAL_S; }));
    EXPECT_LT(LogCapture::find("upgrade offer not taken"), 0);
}

// An offer that fails and whose failure the cloud does not take still ends the upgrade state,
// without a line of its own for the report.
TEST_F(UpgPeer, AFailedOfferWhoseReportFailsStillEndsTheUpgradeState)
{
    activate_with_callbacks();
    cloud_->faults("{\"vamo.device.upgrade.get\":{\"kind\":\"error\",\"errorCode\":\"X\"},"
                   "\"vamo.device.upgrade.status.update\":{\"kind\":\"error\",\"errorCode\":\"Y\"}}");
    set_gw_ext_stat(EXT_GW_UPGRD);
    ASSERT_EQ(gw_get_upgrd_if(new_request(0)), 0);
    ASSERT_TRUE(run_until([&] { return upgrade_statuses() == "4;" && get_gw_ext_stat() == EXT_NORMAL_S; }));
    EXPECT_GE(LogCapture::find("http_gw_check_upgrade_info error"), 0);
    EXPECT_LT(LogCapture::find("upgrade status report error"), 0);
}

class SilentPeer : public UpgPeer {
protected:
    std::string extra_results() override
    {
        return ",\"vamo.device.upgrade.silent.get\":{\"version\":\"2.0.0\",\"size\":\"64\",\"url\":\"http://fw.test/s.bin\","
               "\"hmac\":\"" + HMAC64 + "\",\"type\":9}";
    }
};

TEST_F(SilentPeer, SilentCheckOffersThenRunsEveryTwoHoursAndSixWithoutOffer)
{
    activate_with_callbacks();
    Offers &o = Offers::get();
    // Offline: the check waits.
    run_for(250);
    EXPECT_EQ(count_action("vamo.device.upgrade.silent.get"), 0u);
    upg_neighbours::set_online(1);
    ASSERT_TRUE(run_until([&] { return o.n_gw() == 1; }));
    {
        std::lock_guard<std::mutex> g(o.lock);
        EXPECT_STREQ(o.gw[0].sw_ver, "2.0.0");
        EXPECT_EQ(o.gw[0].tp, 1);
        EXPECT_EQ(o.gw[0].cloud_tp, 9);
    }
    EXPECT_EQ(get_gw_ext_stat(), EXT_GW_UPGRD);
    // The check says it got the firmware, then what it got.
    int said = LogCapture::find("silent get gw firmware");
    ASSERT_GE(said, 0);
    EXPECT_GT(LogCapture::find("ug_mag->sw_ver:2.0.0"), said);
    set_gw_ext_stat(EXT_NORMAL_S);
    // No offer any more: the next check comes 2 h after the offer, the one after 6 h later.
    cloud_->write_file("results.json", "{\"vamo.device.upgrade.silent.get\":null}");
    auto silent = [&] { return count_action("vamo.device.upgrade.silent.get"); };
    uint32_t offer = uni_time_now_secs();
    advance_to(offer + 7200 - 120, 60000);
    EXPECT_EQ(silent(), 1u);
    ASSERT_TRUE(run_until([&] { return silent() == 2; }, 100, 10000));
    uint32_t second = uni_time_now_secs();
    EXPECT_LE(second, offer + 7200 + 120);
    advance_to(second + 21600 - 120, 60000);
    EXPECT_EQ(silent(), 2u);
    ASSERT_TRUE(run_until([&] { return silent() == 3; }, 100, 10000));
    EXPECT_LE(uni_time_now_secs(), second + 21600 + 120);
    EXPECT_EQ(o.n_gw(), 1u);
    EXPECT_EQ(get_gw_ext_stat(), EXT_NORMAL_S);
}

// A silent offer nobody can take ends the upgrade state it set, without a line of its own.
TEST_F(SilentPeer, ASilentOfferWithNoCallbackEndsTheUpgradeState)
{
    activate_with_callbacks(false);
    upg_neighbours::set_online(1);
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.upgrade.silent.get") == 1; }));
    run_for(2);
    EXPECT_GE(LogCapture::find("silent get gw firmware finish"), 0);
    EXPECT_EQ(get_gw_ext_stat(), EXT_NORMAL_S);
    EXPECT_LT(LogCapture::find("upgrade offer not taken"), 0);
}

class DynCfgPeer : public UpgPeer {
protected:
    std::string extra_results() override
    {
        return ",\"vamo.device.dynamic.config.get\":{\"config\":{\"stdTimeZone\":\"" + cfg_zone_ +
               "\",\"dstIntervals\":[[1699990000,1800000000]]},\"ackId\":\"ack-7\"}";
    }
    std::string cfg_zone_ = "+05:30";
};

TEST_F(DynCfgPeer, ZoneAndSummerTimeAreSetStoredAndAcknowledgedOnce)
{
    activate_with_callbacks();
    run_for(150);
    EXPECT_EQ(count_action("vamo.device.dynamic.config.get"), 0u) << "offline: no request";
    upg_neighbours::set_online(1);
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.dynamic.config.ack") == 1; }));
    EXPECT_NE(bodies("vamo.device.dynamic.config.ack")[0].find("\"ackId\":\"ack-7\""), std::string::npos);
    int off = 0;
    uni_time_zone_offset(&off);
    EXPECT_EQ(off, 19800);
    EXPECT_EQ(uni_time_in_dst(uni_time_now_secs()), 1);
    std::string ai = get("gw_ai");
    EXPECT_NE(ai.find("+05:30"), std::string::npos) << ai;
    EXPECT_NE(ai.find("[[1699990000,1800000000]]"), std::string::npos) << ai;
    EXPECT_STREQ(get_gw_cntl()->gw_actv.time_z, "+05:30");
    EXPECT_LT(LogCapture::find("dstIntervals:[["), 0);  // taken without a line of its own
    run_for(200, 60000);
    EXPECT_EQ(count_action("vamo.device.dynamic.config.get"), 1u) << "once per activation";
}

namespace {
// The JSON library's allocator for the next test: when the armed size is asked for the first
// time, the allocation fails or the store closes first (the allocation itself then served).
std::atomic<size_t> g_json_armed_size{0};
std::atomic<bool> g_json_closes_store{false};
void *json_malloc_armed(size_t n)
{
    size_t armed = n;
    if (g_json_armed_size.compare_exchange_strong(armed, 0)) {
        if (!g_json_closes_store)
            return nullptr;
        simplekv_deinit();
    }
    return malloc(n);
}
}  // namespace

// At the printing of the summer-time list the list cannot be printed (no memory for the
// text) or the store closes: the zone is still taken and the configuration acknowledged.
class ArmedJsonPeer : public DynCfgPeer {
protected:
    // After activation.
    void run_config(bool closes_store)
    {
        g_json_closes_store = closes_store;
        cJSON_Hooks hooks = {json_malloc_armed, free};
        cJSON_InitHooks(&hooks);
        g_json_armed_size = strlen("[[1699990000,1800000000]]") + 1;  // the printed list's own text
        upg_neighbours::set_online(1);
        bool acked = run_until([&] { return count_action("vamo.device.dynamic.config.ack") == 1; });
        g_json_armed_size = 0;
        cJSON_InitHooks(nullptr);
        ASSERT_TRUE(acked);
        EXPECT_STREQ(get_gw_cntl()->gw_actv.time_z, "+05:30");
    }
};

// The list is left out without a line of its own.
TEST_F(ArmedJsonPeer, ASummerTimeListThatCannotBePrintedIsLeftOut)
{
    activate_with_callbacks();
    const std::string before = get_gw_cntl()->gw_actv.s_time_z;
    run_config(false);
    EXPECT_EQ(get_gw_cntl()->gw_actv.s_time_z, before);
    EXPECT_LT(LogCapture::find("dstIntervals"), 0);
}

// The failed write has the store's own line only.
TEST_F(ArmedJsonPeer, AConfigurationTheStoreCannotKeepIsStillAcknowledged)
{
    activate_with_callbacks();
    run_config(true);
    EXPECT_GE(LogCapture::find("gw_ai write fails"), 0);
    EXPECT_LT(LogCapture::find("wd_gw_actv_if_write error"), 0);
}

class BadZonePeer : public DynCfgPeer {
protected:
    void SetUp() override
    {
        cfg_zone_ = "+8:00";  // the sign and minutes are there, one hour digit is missing
        DynCfgPeer::SetUp();
    }
};

TEST_F(BadZonePeer, ABadZoneIsNeitherStoredNorAcknowledged)
{
    activate_with_callbacks();
    upg_neighbours::set_online(1);
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.dynamic.config.get") == 1; }));
    run_for(100);
    EXPECT_EQ(count_action("vamo.device.dynamic.config.ack"), 0u);
    EXPECT_STREQ(get_gw_cntl()->gw_actv.time_z, "+02:00");
    EXPECT_NE(get("gw_ai").find("+02:00"), std::string::npos);
    EXPECT_EQ(get("gw_ai").find("+8:00"), std::string::npos);
    int off = 0;
    uni_time_zone_offset(&off);
    EXPECT_EQ(off, 7200);
}

class LongDstPeer : public DynCfgPeer {
protected:
    std::string extra_results() override
    {
        std::string list = "[[1699990000,1800000000]";
        while (list.size() <= 256)
            list += ",[1699990000,1800000000]";
        return ",\"vamo.device.dynamic.config.get\":{\"config\":{\"stdTimeZone\":\"+05:30\",\"dstIntervals\":" +
               list + "]},\"ackId\":\"ack-8\"}";
    }
};

// A summer-time list longer than its 256 characters is left out, without a line of its own;
// the zone is still taken, stored and acknowledged.
TEST_F(LongDstPeer, ALongSummerTimeListIsLeftOut)
{
    activate_with_callbacks();
    const std::string before = get_gw_cntl()->gw_actv.s_time_z;
    upg_neighbours::set_online(1);
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.dynamic.config.ack") == 1; }));
    EXPECT_STREQ(get_gw_cntl()->gw_actv.time_z, "+05:30");
    EXPECT_EQ(get_gw_cntl()->gw_actv.s_time_z, before);
    EXPECT_LT(LogCapture::find("dstIntervals"), 0);
}

TEST_F(DynCfgPeer, ErrorsRetryAfterFiveToTenMinutes)
{
    cloud_->faults("{\"vamo.device.dynamic.config.get\":{\"kind\":\"error\",\"errorCode\":\"X\"}}");
    activate_with_callbacks();
    upg_neighbours::set_online(1);
    ASSERT_TRUE(run_until([&] { return gw_dyn_cfg_fail_count() >= 1; }));
    EXPECT_EQ(count_action("vamo.device.dynamic.config.get"), 1u);
    uint32_t failed = uni_time_now_secs();
    advance_to(failed + 290, 10000);
    EXPECT_EQ(count_action("vamo.device.dynamic.config.get"), 1u) << "not before 5 minutes";
    // In steps of a second: a second retry comes 5 minutes after the first at the earliest,
    // so the first is seen alone.
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.dynamic.config.get") == 2; }, 400, 1000));
    EXPECT_LE(uni_time_now_secs(), failed + 610) << "within 10 minutes";
    cloud_->faults("{}");
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.dynamic.config.ack") == 1; }, 200, 10000));
    EXPECT_EQ(gw_dyn_cfg_fail_count(), 0);
}

// The twentieth error in a row ends the requests until the next activation, without a line of
// its own.
TEST_F(DynCfgPeer, TwentyErrorsInARowEndTheRequests)
{
    cloud_->faults("{\"vamo.device.dynamic.config.get\":{\"kind\":\"error\",\"errorCode\":\"X\"}}");
    activate_with_callbacks();
    upg_neighbours::set_online(1);
    ASSERT_TRUE(run_until([&] { return count_action("vamo.device.dynamic.config.get") == 20; }, 1500, 10000));
    ASSERT_TRUE(run_until([] { return gw_dyn_cfg_fail_count() == 20; }));
    run_for(120, 10000);  // 20 minutes: no retry comes
    EXPECT_EQ(count_action("vamo.device.dynamic.config.get"), 20u);
    EXPECT_EQ(count_action("vamo.device.dynamic.config.ack"), 0u);
    EXPECT_EQ(LogCapture::count("op_ret:"), 20);
    EXPECT_LT(LogCapture::find("dynamic config failed"), 0);
}

TEST_F(UpgPeer, NewVersionIsSentWhenOnlineWithTheSkillAndStored)
{
    activate_with_callbacks();
    ASSERT_EQ(gw_update_version(0, "1.0.5"), 0);
    run_for(50);
    EXPECT_EQ(count_action("vamo.device.versions.update"), 0u) << "offline";
    cloud_->faults("{\"vamo.device.versions.update\":{\"kind\":\"error\",\"errorCode\":\"X\",\"once\":true}}");
    upg_neighbours::set_online(1);
    ASSERT_TRUE(run_until([&] {
        return count_action("vamo.device.skill.update") == 1 && get_gw_cntl()->gw_if.sync == 0 &&
               get("gw_di").find("1.0.5") != std::string::npos;
    }));
    EXPECT_EQ(count_action("vamo.device.versions.update"), 2u) << "a failed send is retried";
    EXPECT_NE(bodies("vamo.device.versions.update").back().find("1.0.5"), std::string::npos);
    EXPECT_EQ(get_gw_cntl()->gw_if.sync, 0);
    std::string di = get("gw_di");
    EXPECT_NE(di.find("1.0.5"), std::string::npos) << di;
    // The same version again: nothing more is sent.
    ASSERT_EQ(gw_update_version(0, "1.0.5"), 0);
    run_for(50);
    EXPECT_EQ(count_action("vamo.device.versions.update"), 2u);
}

namespace {

struct Download {
    std::mutex lock;
    std::string data;
    std::atomic<int> result{1};
    std::atomic<bool> done{false};
};

int dl_data(const fw_ug_info_t *, uint32_t total, uint32_t offset, const uint8_t *buf, uint32_t len, uint32_t *,
            void *arg)
{
    auto *d = static_cast<Download *>(arg);
    std::lock_guard<std::mutex> g(d->lock);
    if (offset != d->data.size())
        return -1;
    d->data.append(reinterpret_cast<const char *>(buf), len);
    return 0;
}

void dl_end(int result, void *arg)
{
    auto *d = static_cast<Download *>(arg);
    d->result = result;
    d->done = true;
}

// The image digest the cloud hands out: HMAC-SHA-256, keyed with the secret key, of the
// upper-case hex SHA-256 of the image.
std::string image_hmac(const std::string &image)
{
    uint8_t sum[32], mac[32];
    mbedtls_sha256_ret(reinterpret_cast<const uint8_t *>(image.data()), image.size(), sum, 0);
    char hex[65];
    for (int i = 0; i < 32; i++)
        snprintf(hex + 2 * i, 3, "%02X", sum[i]);
    mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), reinterpret_cast<const uint8_t *>(UPG_SEC_KEY),
                    strlen(UPG_SEC_KEY), reinterpret_cast<const uint8_t *>(hex), 64, mac);
    for (int i = 0; i < 32; i++)
        snprintf(hex + 2 * i, 3, "%02X", mac[i]);
    return hex;
}

}  // namespace

TEST_F(UpgPeer, DownloadHandsTheImageOverAndChecksItsDigest)
{
    activate_with_callbacks();
    std::string image;
    for (int i = 0; i < 40000; i++)
        image.push_back(char(i * 7 + i / 251));
    cloud_->file("fw.bin", image);
    fw_ug_info_t info = {};
    snprintf(info.fw_url, sizeof(info.fw_url), "%s/files/fw.bin", cloud_->base().c_str());
    snprintf(info.fw_hmac, sizeof(info.fw_hmac), "%s", image_hmac(image).c_str());
    snprintf(info.sw_ver, sizeof(info.sw_ver), "1.3.0");
    info.file_size = uint32_t(image.size());
    EXPECT_EQ(vamo_iot_upgrade_gw(nullptr, dl_data, dl_end, nullptr, 0), OPRT_GW_UG_ARGS);
    EXPECT_EQ(vamo_iot_upgrade_gw(&info, nullptr, dl_end, nullptr, 0), OPRT_GW_UG_ARGS);
    // A download that cannot start (the job is had, nothing after it on this thread) is
    // undone and returns its error, without a line of its own.
    static std::thread::id self;
    static std::atomic<int> allocs;
    self = std::this_thread::get_id();
    allocs = 0;
    mem_pool_set_fail_hook([](int) { return std::this_thread::get_id() == self && allocs++ > 0; });
    int started = vamo_iot_upgrade_gw(&info, dl_data, dl_end, nullptr, 0);
    mem_pool_set_fail_hook(nullptr);
    EXPECT_NE(started, 0);
    EXPECT_GE(allocs.load(), 2);
    EXPECT_EQ(get_gw_cntl()->upgrade_job, nullptr);
    EXPECT_LT(LogCapture::find("upgrade start error"), 0);

    set_gw_ext_stat(EXT_GW_UPGRD);
    Download ok;
    ASSERT_EQ(gw_upgrade_start(nullptr, &info, dl_data, dl_end, &ok, 1, 4096), 0);
    EXPECT_EQ(gw_upgrade_start(nullptr, &info, dl_data, dl_end, &ok, 1, 4096), OPRT_GW_UG_BUSY)
        << "one download at a time";
    ASSERT_TRUE(run_until([&] { return ok.done.load(); }));
    EXPECT_EQ(ok.result.load(), 0);
    EXPECT_EQ(ok.data == image, true);
    EXPECT_EQ(get_gw_ext_stat(), EXT_NORMAL_S);
    EXPECT_EQ(upgrade_statuses(), "2;");
    EXPECT_EQ(get_gw_cntl()->upgrade_job, nullptr);
    // Progress goes to the cloud with the cloud's module type: the first chunk's (more than 4 s
    // after the last report of the process, there being none), then in steps of 30 points or
    // more, and 98 once a new second of the board clock has begun.
    std::vector<std::string> prog = upg_neighbours::progress();
    ASSERT_FALSE(prog.empty());
    EXPECT_EQ(std::stoi(prog[0]), 10) << "4096 bytes of 40000";
    int last = -30;
    for (const auto &p : prog) {
        int pct = std::stoi(p);
        if (pct != 98) {
            EXPECT_GE(pct, last + 30) << p;
        }
        EXPECT_EQ(p.substr(p.find(',')), ",-,0");
        last = pct;
    }
    EXPECT_GE(last, 71) << "28672 bytes of 40000";
    run_for(50);  // 5 s: the next download's first chunk is reported

    // A digest that differs: the image is refused and reported failed. The device's own
    // download takes the caller's buffer size. Progress the session cannot send (it is down)
    // is left at that, without a line of its own.
    info.fw_hmac[0] = info.fw_hmac[0] == '0' ? '1' : '0';
    Download bad;
    {
        std::lock_guard<std::mutex> g(upg_neighbours::rec().lock);
        upg_neighbours::rec().progress_ret = -916;
    }
    ASSERT_EQ(vamo_iot_upgrade_gw(&info, dl_data, dl_end, &bad, 2048), 0);
    ASSERT_TRUE(run_until([&] { return bad.done.load(); }));
    EXPECT_GT(upg_neighbours::progress().size(), prog.size());
    EXPECT_LT(LogCapture::find("progress report"), 0);
    EXPECT_GE(LogCapture::find("set download buf size:2048"), 0);
    EXPECT_NE(bad.result.load(), 0);
    EXPECT_EQ(upgrade_statuses(), "2;2;4;");
    EXPECT_EQ(get_gw_cntl()->upgrade_job, nullptr);
}
