// Cloud addresses and keys that are configuration, not code: the regional URL-configuration
// hosts, the default MQTT hosts per region, the fixed key of the secure-verify action and the
// plain-http fallback switch. Defaults are built in; tests and a stand-in cloud replace them.
#pragma once

constexpr int CLOUD_SET_HOST_LEN = 128;
constexpr int CLOUD_SET_DBAUTH_KEY_LEN = 16;

// Regions with a URL-configuration endpoint of their own ("/d.json" on the region's host).
enum CLOUD_REGION_E {
    CLOUD_REGION_AY = 0,
    CLOUD_REGION_AZ = 1,
    CLOUD_REGION_EU = 2,
    CLOUD_REGION_UE = 3,
    CLOUD_REGION_WE = 4,
    CLOUD_REGION_NUM = 5,
};

// Default MQTT hosts: three sets ("AY", "EU", and "AZ" for every other code).
enum CLOUD_MQ_SET_E { CLOUD_MQ_AY = 0, CLOUD_MQ_EU = 1, CLOUD_MQ_AZ = 2, CLOUD_MQ_NUM = 3 };

struct cloud_settings_t {
    char url_cfg_host[CLOUD_REGION_NUM][CLOUD_SET_HOST_LEN + 1];
    char mqtt_host[CLOUD_MQ_NUM][CLOUD_SET_HOST_LEN + 1];
    char dbauth_key[CLOUD_SET_DBAUTH_KEY_LEN + 1];
    int plain_http_fallback;  // 0 (default): never fall back to plain http
};

// The live settings (defaults until changed). Readers copy what they need.
const cloud_settings_t *cloud_settings_get(void);
// Replaces the settings; -2 for none or a text that does not fit its field (nothing changed).
int cloud_settings_set(const cloud_settings_t *s);
// Restores the built-in defaults.
void cloud_settings_reset(void);
// Region code (ASCII case ignored) to its URL-configuration endpoint index; any other code
// gives "AZ".
int cloud_region_index(const char *region);
// Region code to its default MQTT host set; "AY", "EU", else "AZ".
int cloud_region_mq_index(const char *region);
