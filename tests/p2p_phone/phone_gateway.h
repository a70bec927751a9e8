// The device's side where phones meet it through the cloud stand-in's signalling relay: the
// gateway activated, its MQTT session on the stand-in with the relay (real time, as the
// library's sessions need it) and the relay's UDP port the stand-in listens on.
#ifndef PHONE_GATEWAY_H
#define PHONE_GATEWAY_H

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "board/board.h"
#include "mqtt_cloud.h"
#include "p2p_fixture.h"
#include "vamo_iot_api.h"
#include "vamo_ipc_skills.h"

namespace phone_gateway {

inline int permit_mqtt(void) { return 0; }

// Sets the gateway up as activated and opens its MQTT session with the relay; fatal failures
// when the stand-in or its relay does not come up.
inline void online_with_relay(std::unique_ptr<MqttCloud> &mqtt, int &relay_port)
{
    // The library's sessions and the MQTT session keep real time.
    board_clock_set_mode(BOARD_CLOCK_REAL);
    gw_cntl_t *gw = get_gw_cntl();
    ASSERT_EQ(CreateMutexAndInit(&gw->dev_mutex), 0);
    snprintf(gw->gw_if.pv, sizeof(gw->gw_if.pv), "2.2");
    snprintf(gw->gw_actv.mqs_url, sizeof(gw->gw_actv.mqs_url), "%s", MqttCloud::HOST);
    snprintf(gw->gw_actv.mq_url, sizeof(gw->gw_actv.mq_url), "mqtt.test:1883");
    gw->gw_wsm.stat = GW_ACTIVATED;
    gw->gw_cbs.permit_mqtt_connect = permit_mqtt;
    set_gw_ext_stat(EXT_NORMAL_S);
    vamo_ipc_skills_reset();
    mqtt = std::make_unique<MqttCloud>(std::string("\"dev_id\":\"") + DEV_ID + "\",\"sec_key\":\"" + SEC_KEY +
                                       "\",\"local_key\":\"" + LOCAL_KEY + "\",\"pv\":\"2.2\",\"relay\":true");
    ASSERT_TRUE(mqtt->ready());
    for (int i = 0; i < 500 && !(std::ifstream(mqtt->dir() / "relay_port") >> relay_port); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(relay_port, 0);
}

}  // namespace phone_gateway

#endif
