// The cloud settings as the HTTPS actions use them: regional URL-configuration hosts, the
// default MQTT hosts used when the cloud has no regional configuration, and the fixed key of
// the device-authentication action (stored in the cloud settings record, vamo_cloud_settings.h).
#pragma once

#include "vamo_cloud_settings.h"

constexpr int IOT_CFG_HOST_MAX = CLOUD_SET_HOST_LEN;
constexpr int IOT_DBAUTH_KEY_LEN = CLOUD_SET_DBAUTH_KEY_LEN;

constexpr int IOT_REGION_AY = CLOUD_REGION_AY;
constexpr int IOT_REGION_AZ = CLOUD_REGION_AZ;
constexpr int IOT_REGION_EU = CLOUD_REGION_EU;
constexpr int IOT_REGION_UE = CLOUD_REGION_UE;
constexpr int IOT_REGION_WE = CLOUD_REGION_WE;
constexpr int IOT_REGION_CNT = CLOUD_REGION_NUM;
// The three default MQTT sets.
constexpr int IOT_MQTT_AY = CLOUD_MQ_AY;
constexpr int IOT_MQTT_EU = CLOUD_MQ_EU;
constexpr int IOT_MQTT_AZ = CLOUD_MQ_AZ;
constexpr int IOT_MQTT_CNT = CLOUD_MQ_NUM;

// 0, or -2 for a bad index or a text that does not fit (the setting is then unchanged).
int iot_cfg_set_region_host(int region, const char *host);
int iot_cfg_set_mqtt_host(int set, const char *host);
int iot_cfg_set_dbauth_key(const char *key);
// The URL-configuration endpoint "https://<host>/d.json" of a region into out (size bytes).
int iot_cfg_region_url(int region, char *out, int size);
const char *iot_cfg_mqtt_host(int set);
const char *iot_cfg_dbauth_key(void);
void iot_cfg_reset(void);
