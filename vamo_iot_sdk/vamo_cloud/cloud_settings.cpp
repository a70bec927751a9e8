// Cloud settings record with its built-in defaults.
#include "vamo_cloud_settings.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "uni_error.h"

namespace {

// Keeps one process-wide settings record that starts as a copy of these defaults, can be replaced
// whole or put back, and is read through a pointer to the live copy. Region codes are turned
// separately into indexes for the two host lists, whose orders differ.
const cloud_settings_t DEFAULTS = {
    {"a1-ay.vamocloud.com", "a1-az.vamocloud.com", "a1-eu.vamocloud.com", "a1-ue.vamocloud.com",
     "a1-we.vamocloud.com"},
    {"m1-ay.vamocloud.com", "m1-eu.vamocloud.com", "m1-az.vamocloud.com"},
    "vq7Kd2mX9pLw4sZe",
    0,
};

std::mutex g_lock;
cloud_settings_t g_settings = DEFAULTS;

bool fits(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

}  // namespace

const cloud_settings_t *cloud_settings_get(void) { return &g_settings; }

// Each text field must hold its terminator within its own array; one that doesn't refuses the
// whole record before anything is stored.
int cloud_settings_set(const cloud_settings_t *s)
{
    if (!s)
        return OPRT_INVALID_PARM;
    for (const auto &h : s->url_cfg_host)
        if (!fits(h, sizeof(h)))
            return OPRT_INVALID_PARM;
    for (const auto &h : s->mqtt_host)
        if (!fits(h, sizeof(h)))
            return OPRT_INVALID_PARM;
    if (!fits(s->dbauth_key, sizeof(s->dbauth_key)))
        return OPRT_INVALID_PARM;
    std::lock_guard<std::mutex> g(g_lock);
    g_settings = *s;
    return OPRT_OK;
}

void cloud_settings_reset(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_settings = DEFAULTS;
}

// Case is ignored, so "eu" gives 2; a null or unknown code falls back to CLOUD_REGION_AZ. CODES
// keeps the order of url_cfg_host.
int cloud_region_index(const char *region)
{
    static const char *const CODES[CLOUD_REGION_NUM] = {"AY", "AZ", "EU", "UE", "WE"};
    for (int i = 0; region && i < CLOUD_REGION_NUM; i++)
        if (strcasecmp(region, CODES[i]) == 0)
            return i;
    return CLOUD_REGION_AZ;
}

int cloud_region_mq_index(const char *region)
{
    if (region && strcasecmp(region, "AY") == 0)
        return CLOUD_MQ_AY;
    if (region && strcasecmp(region, "EU") == 0)
        return CLOUD_MQ_EU;
    return CLOUD_MQ_AZ;
}
