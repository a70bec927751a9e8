// Keys and constants the local network shares with the phone app and with units that receive
// the thing-config broadcast: the seeds of the two default LAN keys and of the access-point
// key (each key is the MD5 digest of its 16-byte seed), the broadcast's AES key and IV, its
// placeholder text and its preamble triples. Defaults are built in; a product replaces them.
#pragma once

#include <cstdint>

constexpr int LAN_SET_SEED_LEN = 16;
constexpr int LAN_SET_DEF_KEYS = 2;
constexpr int TC_SET_KEY_LEN = 16;
constexpr int TC_SET_PLACEHOLDER_LEN = 4;
constexpr int TC_PREAMBLE_TRIPLES = 3;

struct lan_settings_t {
    uint8_t lan_key_seed[LAN_SET_DEF_KEYS][LAN_SET_SEED_LEN];  // [0] discovery, [1] before activation
    uint8_t ap_key_seed[LAN_SET_SEED_LEN];                      // access-point configuration frames
    uint8_t tc_key[TC_SET_KEY_LEN];                             // thing-config password cipher
    uint8_t tc_iv[TC_SET_KEY_LEN];
    char tc_placeholder[TC_SET_PLACEHOLDER_LEN + 1];            // SSID and password of an MQTT start
    uint8_t tc_preamble[TC_PREAMBLE_TRIPLES][3];
};

// A copy of the live settings (defaults until changed).
void lan_settings_get(lan_settings_t *out);
// Replaces the settings; -2 for none or a placeholder that does not fit (nothing changed).
int lan_settings_set(const lan_settings_t *s);
void lan_settings_reset(void);
// The three derived keys: MD5 of the seeds.
int lan_settings_default_key(int index, uint8_t key[LAN_SET_SEED_LEN]);
int lan_settings_ap_key(uint8_t key[LAN_SET_SEED_LEN]);
