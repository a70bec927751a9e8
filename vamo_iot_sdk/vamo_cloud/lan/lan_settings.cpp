// The local network's shared keys and constants with their built-in defaults.
#include "lan_settings.h"

#include <mbedtls/md5.h>

#include <cstring>
#include <mutex>

#include "uni_error.h"

namespace {

const lan_settings_t DEFAULTS = {
    {{'v', 'q', 'L', 'a', 'n', '#', 'D', 'i', 's', 'c', 'o', 'v', '-', '0', '1', '!'},
     {'v', 'q', 'L', 'a', 'n', '#', 'P', 'a', 'i', 'r', 'i', 'n', 'g', '0', '2', '!'}},
    {'v', 'q', 'A', 'p', '#', 'N', 'w', 'C', 'f', 'g', '-', 'S', 'e', 'e', 'd', '3'},
    {'v', 'q', 'T', 'h', 'i', 'n', 'g', 'C', 'f', 'g', 'K', 'e', 'y', '#', '0', '1'},
    {'v', 'q', 'T', 'h', 'i', 'n', 'g', 'C', 'f', 'g', 'I', 'V', '#', '#', '0', '1'},
    "vqtc",
    {{0x7B, 0x1C, 0x5A}, {0x7C, 0x2D, 0x6B}, {0x7D, 0x3E, 0x7C}},
};

// Guards g_settings. Get, set and reset each copy the whole struct under it, so a reader never
// sees keys of one set mixed with those of another.
std::mutex g_lock;
lan_settings_t g_settings = DEFAULTS;

int md5_of(const uint8_t seed[LAN_SET_SEED_LEN], uint8_t key[LAN_SET_SEED_LEN])
{
    return mbedtls_md5_ret(seed, LAN_SET_SEED_LEN, key) == 0 ? OPRT_OK : OPRT_COM_ERROR;
}

}  // namespace

void lan_settings_get(lan_settings_t *out)
{
    if (!out)
        return;
    std::lock_guard<std::mutex> g(g_lock);
    *out = g_settings;
}

int lan_settings_set(const lan_settings_t *s)
{
    // The placeholder must end inside its array, since thing_config_mqc_handle passes it on as a C
    // string and strlen would otherwise run past the field.
    if (!s || !memchr(s->tc_placeholder, '\0', sizeof(s->tc_placeholder)))
        return OPRT_INVALID_PARM;
    std::lock_guard<std::mutex> g(g_lock);
    g_settings = *s;
    return OPRT_OK;
}

void lan_settings_reset(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_settings = DEFAULTS;
}

int lan_settings_default_key(int index, uint8_t key[LAN_SET_SEED_LEN])
{
    if (index < 0 || index >= LAN_SET_DEF_KEYS || !key)
        return OPRT_INVALID_PARM;
    lan_settings_t s;
    // Hashing works on a private copy. lan_settings_get takes the lock itself, so a caller must
    // not already hold this non-recursive mutex.
    lan_settings_get(&s);
    return md5_of(s.lan_key_seed[index], key);
}

int lan_settings_ap_key(uint8_t key[LAN_SET_SEED_LEN])
{
    if (!key)
        return OPRT_INVALID_PARM;
    lan_settings_t s;
    lan_settings_get(&s);
    // MD5 writes 16 bytes, so the caller's key buffer must have room for all of them.
    return md5_of(s.ap_key_seed, key);
}
