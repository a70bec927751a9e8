// The direct-connect binding session: before activation the unit opens a TLS MQTT connection to
// the regional pairing broker under its uuid and waits for one pairing message (protocol 46)
// carrying the token's region and token, which it hands to the token callback in the "cmmod"
// thread. Started once per program run; the client is asked to quit when a token is bound.
#pragma once

#include <cstdint>

constexpr uint16_t DIR_CON_PORT = 8883;
constexpr int DIR_CON_PROTOCOL = 46;
constexpr int DIR_CON_TOKEN_BUF_LEN = 16;
constexpr int DIR_CON_REG_KEY_LEN = 4;
constexpr int DIR_CON_HOST_LEN = 128;
constexpr int DIR_CON_TOPIC_LEN = 64;
constexpr const char *DIR_CON_THREAD = "dir_con_mq_task";

enum DIR_CON_STAT_E { DIR_CON_NOT_STARTED = 0, DIR_CON_WAITING = 1, DIR_CON_TOKEN_RECEIVED = 2 };

// Pairing broker groups: "AY", "EU", and "AZ" for every other region.
enum DIR_CON_BROKER_E { DIR_CON_AY = 0, DIR_CON_EU = 1, DIR_CON_AZ = 2, DIR_CON_BROKER_NUM = 3 };

using DIR_CON_TOKEN_CB = void (*)(const char *token);

struct direct_con_param_t {
    const char *uuid;
    const char *auth_key;
    const char *region;  // the preset region
    DIR_CON_TOKEN_CB token_cb;
};

// Configuration: the pairing broker host of each group and the fixed registration key text
// put behind region and token. Defaults built in; tests replace them.
struct direct_con_settings_t {
    char host[DIR_CON_BROKER_NUM][DIR_CON_HOST_LEN + 1];
    char reg_key[DIR_CON_REG_KEY_LEN + 1];
};
const direct_con_settings_t *direct_con_settings_get(void);
// -2 for none, a host that is empty or does not fit, or a key of another length.
int direct_con_settings_set(const direct_con_settings_t *s);
void direct_con_settings_reset(void);

int direct_connect_vamo_cloud(const direct_con_param_t *param);
int direct_connect_quit(void);
int direct_connect_get_status(void);

// The client's callbacks.
void __direct_connect_mqtt_conn_cb(void);
void __direct_connect_mqtt_disconn_cb(void);
void __direct_connect_mqtt_conn_deny_cb(uint8_t deny_times);
void __direct_connect_mqtt_recv(uint8_t *data, uint32_t len);
