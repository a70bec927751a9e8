// Settings of the cloud HTTPS actions, guarded by one lock.
#include "iot_cloud_cfg.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "http_gw_fields.h"

namespace {

constexpr const char *REGION_HOST_DEFAULT[IOT_REGION_CNT] = {
    "a1.vamoiot.com", "a2.vamoiot.com", "a1.vamoeu.com", "a1-ueaz.vamoiot.com", "a1-weaz.vamoiot.com"};
constexpr const char *MQTT_HOST_DEFAULT[IOT_MQTT_CNT] = {"m1.vamoiot.com", "m1.vamoeu.com", "m2.vamoiot.com"};
constexpr const char *DBAUTH_KEY_DEFAULT = "vAmO0dBaUtHkEy16";

struct Cfg {
    std::mutex lock;
    char region[IOT_REGION_CNT][IOT_CFG_HOST_MAX + 1];
    char mqtt[IOT_MQTT_CNT][IOT_CFG_HOST_MAX + 1];
    char dbauth[IOT_DBAUTH_KEY_LEN + 1];
    bool ready = false;
};

Cfg g_cfg;

void defaults_locked()
{
    for (int i = 0; i < IOT_REGION_CNT; i++)
        snprintf(g_cfg.region[i], sizeof(g_cfg.region[i]), "%s", REGION_HOST_DEFAULT[i]);
    for (int i = 0; i < IOT_MQTT_CNT; i++)
        snprintf(g_cfg.mqtt[i], sizeof(g_cfg.mqtt[i]), "%s", MQTT_HOST_DEFAULT[i]);
    snprintf(g_cfg.dbauth, sizeof(g_cfg.dbauth), "%s", DBAUTH_KEY_DEFAULT);
    g_cfg.ready = true;
}

void ensure_locked()
{
    if (!g_cfg.ready)
        defaults_locked();
}

int set_text(char *dst, size_t size, const char *text)
{
    if (!text || strlen(text) >= size)
        return -2;
    std::lock_guard<std::mutex> g(g_cfg.lock);
    ensure_locked();
    memcpy(dst, text, strlen(text) + 1);
    return 0;
}

HTTP_GW_FIELDS_S *g_fields = nullptr;

}  // namespace

int iot_cfg_set_region_host(int region, const char *host)
{
    if (region < 0 || region >= IOT_REGION_CNT)
        return -2;
    return set_text(g_cfg.region[region], sizeof(g_cfg.region[region]), host);
}

int iot_cfg_set_mqtt_host(int set, const char *host)
{
    if (set < 0 || set >= IOT_MQTT_CNT)
        return -2;
    return set_text(g_cfg.mqtt[set], sizeof(g_cfg.mqtt[set]), host);
}

int iot_cfg_set_dbauth_key(const char *key)
{
    if (!key || strlen(key) != IOT_DBAUTH_KEY_LEN)
        return -2;
    return set_text(g_cfg.dbauth, sizeof(g_cfg.dbauth), key);
}

int iot_cfg_region_url(int region, char *out, int size)
{
    if (region < 0 || region >= IOT_REGION_CNT || !out || size <= 0)
        return -2;
    std::lock_guard<std::mutex> g(g_cfg.lock);
    ensure_locked();
    int n = snprintf(out, size_t(size), "https://%s/d.json", g_cfg.region[region]);
    return n < 0 || n >= size ? -2 : 0;
}

const char *iot_cfg_mqtt_host(int set)
{
    if (set < 0 || set >= IOT_MQTT_CNT)
        return "";
    std::lock_guard<std::mutex> g(g_cfg.lock);
    ensure_locked();
    return g_cfg.mqtt[set];
}

const char *iot_cfg_dbauth_key(void)
{
    std::lock_guard<std::mutex> g(g_cfg.lock);
    ensure_locked();
    return g_cfg.dbauth;
}

void iot_cfg_reset(void)
{
    std::lock_guard<std::mutex> g(g_cfg.lock);
    defaults_locked();
}

void http_gw_fields_bind(HTTP_GW_FIELDS_S *fields)
{
    g_fields = fields;
}

HTTP_GW_FIELDS_S *http_gw_fields(void)
{
    return g_fields;
}
