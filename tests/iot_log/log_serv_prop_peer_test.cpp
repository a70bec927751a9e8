// The embedded-environment property when the cloud keeps refusing it: the tries wait
// 1..3 s, 1..5 s, ... (manual clock) and stop for good once the counter passes 49.
#include <cjson/cJSON.h>

#include "../cloudhttp/standin.h"
#include "http_gw_fields.h"
#include "log_serv_fixture.h"
#include "mqc_fixture.h"

namespace {

TEST_F(MqcPeer, PropertyTriesWithGrowingDelaysAndGivesUp)
{
    board_mkdirs(LOG_DIR);
    StandIn https(std::string("{\"dev_id\":\"") + DEV_ID + "\",\"sec_key\":\"" + SEC_KEY +
                  "\",\"uuid\":\"uuid0001\",\"auth_key\":\"auth0123456789ab\",\"time\":1700000000}");
    ASSERT_NE(https.port(), 0);
    https.faults(R"({"vamo.device.property.save":{"kind":"error","errorCode":"BUSY"}})");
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

    auto cloud = start_cloud();
    ASSERT_TRUE(cloud->ready());
    ASSERT_EQ(mqc_app_init(1), 0);
    ASSERT_TRUE(eventually([] { return mqc_get_conn_stat() == 1; }));
    manual_clock(true);  // the timer thread's sleeps move the clock
    ASSERT_EQ(log_serv_init("ak3918ev300-v2", LOG_DIR), 0);

    // 25 refusals: the last one moves the counter past 49 and ends the tries.
    ASSERT_TRUE(wait_lines("Post Data Return Fail", 25, 120000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(count_lines("Post Data Return Fail"), 25);
    EXPECT_EQ(count_lines("http_gw_property_save error:"), 24);
    int saves = 0;
    for (const auto &line : https.take_requests())
        saves += line.find("vamo.device.property.save") != std::string::npos;
    EXPECT_EQ(saves, 25);
    // Each logged delay is (random % counter) s + 1 s for counters 3, 5, ... 49.
    std::lock_guard<std::mutex> g(LogCapture::get().lock);
    int counter = 3;
    for (const std::string &l : LogCapture::get().lines) {
        size_t at = l.find("http_gw_property_save error:");
        if (at == std::string::npos)
            continue;
        int next = -1, c = -1;
        sscanf(l.c_str() + l.find("next:"), "next:%d %d", &next, &c);
        EXPECT_EQ(c, counter);
        EXPECT_TRUE(next >= 1000 && next <= counter * 1000 && next % 1000 == 0) << l;
        counter += 2;
    }
    log_serv_release();
    http_gw_fields_bind(nullptr);
}

}  // namespace
