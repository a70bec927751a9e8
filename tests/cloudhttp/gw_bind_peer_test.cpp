// The gateway record bound to the cloud actions: after start-up every action reads the live
// record, so activation, a new region or a new version reach the next request unbound again.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core_doubles.h"
#include "gw_cntl.h"
#include "http_gw_fields.h"
#include "iot_cloud_cfg.h"
#include "iot_http_actions.h"
#include "standin.h"
#include "standin_regions.h"
#include "uni_time.h"
#include "vamo_iot_api.h"

namespace {

constexpr const char *SEC_KEY = "sec0123456789abc";  // fills the record's 16-character field
constexpr const char *AUTH_KEY = "auth0123456789ab";

class GwBindPeer : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        manual_clock(true);
        ASSERT_EQ(uni_time_setup(), 0);
        memset(get_gw_cntl(), 0, sizeof(gw_cntl_t));
        cloud_ = std::make_unique<StandIn>(std::string("{\"dev_id\":\"dev0042\",\"sec_key\":\"") + SEC_KEY +
                                           "\",\"uuid\":\"uuid0001\",\"auth_key\":\"" + AUTH_KEY +
                                           "\",\"time\":1700000000}");
        ASSERT_NE(cloud_->port(), 0);
        iot_cfg_reset();
        standin_point_regions(cloud_->port());
    }
    void TearDown() override
    {
        http_gw_fields_bind(nullptr);
        iot_cfg_reset();
        cloud_.reset();
        StoreTest::TearDown();
    }
    cJSON *one_request()
    {
        auto lines = cloud_->take_requests();
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? nullptr : cJSON_Parse(lines.back().c_str());
    }
    static const char *text(cJSON *o, const char *name) { return cJSON_GetStringValue(cJSON_GetObjectItem(o, name)); }
    static bool checked(cJSON *r)
    {
        return cJSON_IsTrue(cJSON_GetObjectItem(r, "sign_ok")) && cJSON_IsTrue(cJSON_GetObjectItem(r, "body_ok")) &&
               cJSON_IsTrue(cJSON_GetObjectItem(r, "ids_ok"));
    }
    std::unique_ptr<StandIn> cloud_;
};

TEST_F(GwBindPeer, ActionsFollowTheLiveRecord)
{
    EXPECT_EQ(http_gw_fields(), nullptr);
    put("gw_bi", std::string("{\"uuid\":\"uuid0001\",\"auth_key\":\"") + AUTH_KEY + "\"}");
    const uint8_t abi = 0;
    vamo_iot_set_is_fk(1);  // the application's fast-key flag reaches the activation's options
    ASSERT_EQ(gw_cntl_init(&abi, "prodkey000000001", "1.0.0", "1.0.0", 0, nullptr, 0), 0);
    vamo_iot_set_is_fk(0);
    ASSERT_NE(http_gw_fields(), nullptr);
    ASSERT_NE(http_gw_fields()->is_fk, nullptr);
    EXPECT_EQ(*http_gw_fields()->is_fk, 1);
    gw_cntl_t *gw = get_gw_cntl();

    // Before activation: the binding token and region of the record, signed with the auth key;
    // the reply's URLs land in the record itself.
    strcpy(gw->gw_wsm.token, "tok0001");
    strcpy(gw->gw_wsm.region, "EU");
    ASSERT_EQ(http_gw_get_cloud_url(), 0);
    cJSON *r = one_request();
    EXPECT_STREQ(text(r, "action"), "vamo.device.config.get");
    EXPECT_TRUE(checked(r));
    EXPECT_EQ(std::string(text(r, "host")).rfind("eu.test", 0), 0u);
    cJSON *other = cJSON_Parse(text(cJSON_GetObjectItem(r, "params"), "other"));
    EXPECT_STREQ(text(other, "token"), "tok0001");
    cJSON_Delete(other);
    cJSON_Delete(r);
    EXPECT_STREQ(gw->gw_actv.hs_url, "https://api.test/api.json");
    EXPECT_STREQ(gw->gw_actv.time_z, "+02:00");

    // Activation changes the record in place: the next actions use the new id, key and state.
    strcpy(gw->gw_if.id, "dev0042");
    strcpy(gw->gw_actv.key, SEC_KEY);
    gw->gw_wsm.stat = GW_ACTIVATED;
    ASSERT_EQ(http_gw_get_cloud_url(), 0);
    r = one_request();
    EXPECT_STREQ(text(r, "action"), "vamo.device.region.config.get");
    EXPECT_TRUE(checked(r));
    EXPECT_STREQ(text(cJSON_GetObjectItem(r, "body"), "region"), "EU");
    cJSON_Delete(r);

    // A new API address, version and ability in the record reach the next action.
    snprintf(gw->gw_actv.hs_url, sizeof(gw->gw_actv.hs_url), "%s/api.json", cloud_->base().c_str());
    strcpy(gw->gw_if.swv, "1.0.7");
    gw->gw_if.abi = 2;  // no device module entry any more
    ASSERT_EQ(http_gw_update_version_v41(), 0);
    r = one_request();
    EXPECT_TRUE(checked(r));
    EXPECT_EQ(std::string(text(r, "host")).rfind(StandIn::HOST, 0), 0u);  // the https URL of the record
    cJSON *list = cJSON_Parse(text(cJSON_GetObjectItem(r, "body"), "versions"));
    ASSERT_EQ(cJSON_GetArraySize(list), 1);
    EXPECT_STREQ(text(cJSON_GetArrayItem(list, 0), "softVer"), "1.0.7");
    cJSON_Delete(list);
    cJSON_Delete(r);
}

}  // namespace
