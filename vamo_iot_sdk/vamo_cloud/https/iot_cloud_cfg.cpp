// The action settings read from and written to the cloud settings record.
#include "iot_cloud_cfg.h"

#include <cstdio>
#include <cstring>

#include "http_gw_fields.h"
#include "vamo_cloud_settings.h"

namespace {

// Null until http_gw_fields_bind() runs. Only the address is kept, so the caller's struct must
// outlive each use of http_gw_fields().
HTTP_GW_FIELDS_S *g_fields = nullptr;

}  // namespace

int iot_cfg_set_region_host(int region, const char *host)
{
    // A host of exactly CLOUD_SET_HOST_LEN characters passes; the copy below adds its NUL, so the
    // field needs one byte more than that.
    if (region < 0 || region >= IOT_REGION_CNT || !host || strlen(host) > size_t(CLOUD_SET_HOST_LEN))
        return -2;
    // The change is made on a copy of the whole record, so the other settings go back through
    // cloud_settings_set() with the values they had.
    cloud_settings_t s = *cloud_settings_get();
    memcpy(s.url_cfg_host[region], host, strlen(host) + 1);
    return cloud_settings_set(&s);
}

int iot_cfg_set_mqtt_host(int set, const char *host)
{
    if (set < 0 || set >= IOT_MQTT_CNT || !host || strlen(host) > size_t(CLOUD_SET_HOST_LEN))
        return -2;
    cloud_settings_t s = *cloud_settings_get();
    memcpy(s.mqtt_host[set], host, strlen(host) + 1);
    return cloud_settings_set(&s);
}

int iot_cfg_set_dbauth_key(const char *key)
{
    if (!key || strlen(key) != size_t(IOT_DBAUTH_KEY_LEN))
        return -2;
    cloud_settings_t s = *cloud_settings_get();
    memcpy(s.dbauth_key, key, strlen(key) + 1);
    return cloud_settings_set(&s);
}

int iot_cfg_region_url(int region, char *out, int size)
{
    if (region < 0 || region >= IOT_REGION_CNT || !out || size <= 0)
        return -2;
    int n = snprintf(out, size_t(size), "https://%s/d.json", cloud_settings_get()->url_cfg_host[region]);
    // snprintf returns the length it needed, without the NUL. Host "a.example" needs 24
    // characters, so size 25 works and 24 gives -2, with a cut text left in out.
    return n < 0 || n >= size ? -2 : 0;
}

const char *iot_cfg_mqtt_host(int set)
{
    // An empty text rather than null lets callers copy the result without a check.
    if (set < 0 || set >= IOT_MQTT_CNT)
        return "";
    return cloud_settings_get()->mqtt_host[set];
}

const char *iot_cfg_dbauth_key(void)
{
    return cloud_settings_get()->dbauth_key;
}

void iot_cfg_reset(void)
{
    cloud_settings_reset();
}

void http_gw_fields_bind(HTTP_GW_FIELDS_S *fields)
{
    g_fields = fields;
}

HTTP_GW_FIELDS_S *http_gw_fields(void)
{
    return g_fields;
}
