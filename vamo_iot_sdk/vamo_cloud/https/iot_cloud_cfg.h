// Settings of the cloud HTTPS actions: regional URL-configuration hosts, the default MQTT
// hosts used when the cloud has no regional configuration, and the fixed key of the
// device-authentication action. Each starts at its built-in default.
#pragma once

constexpr int IOT_CFG_HOST_MAX = 128;
constexpr int IOT_DBAUTH_KEY_LEN = 16;

enum IOT_REGION_E { IOT_REGION_AY, IOT_REGION_AZ, IOT_REGION_EU, IOT_REGION_UE, IOT_REGION_WE, IOT_REGION_CNT };
// The three default MQTT sets.
enum IOT_MQTT_SET_E { IOT_MQTT_AY, IOT_MQTT_EU, IOT_MQTT_AZ, IOT_MQTT_CNT };

// 0, or -2 for a bad index or a text that does not fit (the setting is then unchanged).
int iot_cfg_set_region_host(int region, const char *host);
int iot_cfg_set_mqtt_host(int set, const char *host);
int iot_cfg_set_dbauth_key(const char *key);
// The URL-configuration endpoint "https://<host>/d.json" of a region into out (size bytes).
int iot_cfg_region_url(int region, char *out, int size);
const char *iot_cfg_mqtt_host(int set);
const char *iot_cfg_dbauth_key(void);
void iot_cfg_reset(void);
