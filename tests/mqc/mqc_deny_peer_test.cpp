// Refused connections: the broker turns the device's password away; from the third refusal in
// a row the device asks the cloud (HTTPS stand-in) for its deletion status and follows it.
// The back-off between attempts runs on the manual clock.
#include "../cloudhttp/standin.h"
#include "http_gw_fields.h"
#include "mqc_fixture.h"

namespace {

TEST_F(MqcPeer, ThirdRefusalAsksForTheDeletionStatusAndUnactivates)
{
    StandIn https(std::string("{\"dev_id\":\"") + DEV_ID + "\",\"sec_key\":\"" + SEC_KEY +
                  "\",\"uuid\":\"uuid0001\",\"auth_key\":\"auth0123456789ab\",\"time\":1700000000}");
    ASSERT_NE(https.port(), 0);
    https.faults(R"({"vamo.device.delete.status.get":{"kind":"error","errorCode":"GATEWAY_NOT_EXISTS"}})");
    gw_cntl_t *gw = get_gw_cntl();
    snprintf(gw->gw_actv.hs_url, sizeof(gw->gw_actv.hs_url), "%s/api.json", https.base().c_str());
    static HTTP_GW_FIELDS_S f;
    f = HTTP_GW_FIELDS_S{};
    f.id = gw->gw_if.id;
    f.sec_key = gw->gw_actv.key;
    f.protocol_ver = gw->gw_if.pv;
    f.work_state = &gw->gw_wsm.stat;
    f.https_url = gw->gw_actv.hs_url;
    http_gw_fields_bind(&f);

    auto cloud = start_cloud(R"(,"device_password":"0000000000000000")");
    ASSERT_TRUE(cloud->ready());
    manual_clock(true);  // the back-off sleeps move the clock
    ASSERT_EQ(mqc_app_init(1), 0);

    ASSERT_TRUE(eventually([] {
        auto c = mqc_doubles::calls();
        return std::find(c.begin(), c.end(), "unactive(0)") != c.end();
    }, 60000));
    int third = LogCapture::find("mqtt connect deny times:3");
    ASSERT_GE(third, 0);
    EXPECT_GE(LogCapture::find("mqtt connect deny times:2"), 0);
    // Only the third refusal asked the cloud.
    auto reqs = https.take_requests();
    ASSERT_GE(reqs.size(), 1u);
    EXPECT_NE(reqs[0].find("vamo.device.delete.status.get"), std::string::npos);
    EXPECT_GT(LogCapture::find("delete status:1"), third);
    EXPECT_GE(LogCapture::find("gateway is unactived"), 0);
    EXPECT_EQ(mqc_get_conn_stat(), 0);
    EXPECT_EQ(count_status(GW_NW_MQTT_UP), 0u);
    http_gw_fields_bind(nullptr);
}

}  // namespace
