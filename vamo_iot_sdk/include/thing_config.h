// Thing config broadcast: a configured unit helps a new one join its network by sending
// one-byte UDP datagrams whose multicast destinations ("226.a.b.c", port 30012) carry the
// SSID, the encrypted password and a binding token as address triples. It runs in the "cmmod"
// thread on a 10 ms tick until its time-out. Nothing in this system starts it.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

#include "msg_queue.h"

constexpr int TC_FIELD_TRIPLES = 32;
constexpr int TC_FIELD_HEAD_TRIPLES = 3;
constexpr int TC_PREAMBLE_SENDS = 60;
constexpr int TC_DATA_CYCLES = 5;
constexpr int TC_MIN_TIMEOUT_S = 30;
constexpr uint32_t TC_TICK_MS = 10;
constexpr uint32_t TC_TICKS_PER_S = 100;
constexpr uint32_t TC_PAUSE_EVERY = 500;
constexpr uint32_t TC_PAUSE_MS = 1000;
constexpr uint16_t TC_UDP_PORT = 30012;
constexpr int TC_AES_BLOCK = 16;

enum TC_FIELD_TYPE_E { TC_TYPE_PASSWD = 0, TC_TYPE_TOKEN = 1, TC_TYPE_SSID = 2 };

struct tc_field_t {
    uint8_t count;  // triples in use
    uint8_t triple[TC_FIELD_TRIPLES][3];
};
static_assert(sizeof(tc_field_t) == 1 + TC_FIELD_TRIPLES * 3, "a field is a count and 32 triples");

struct thing_config_t {
    int sock;  // -1 when not open
    TIMER_MSG_S *tc_tm;
    uint8_t preamble[3][3];
    tc_field_t ssid;
    tc_field_t passwd;
    tc_field_t token;
    int32_t timeout_s;
    uint8_t cycle;
    uint32_t ticks;
    uint32_t pos;
    uint8_t phase;  // 0 preamble, 1 SSID, 2 password, 3 token
};

// The running broadcast, or null; read it only where no start or stop can run meanwhile.
extern thing_config_t *thing_config;

using TC_SOCKET_CB = int (*)(int sock);

// 0; -2 without SSID or token or with a field of more than 32 triples; -3 without memory; or
// the timer's error. A call while running answers 0 and changes nothing.
int thing_config_start(const char *ssid, const char *passwd, const char *token, int timeout_s);
int thing_config_stop(void);
int thing_config_set_socket_cb(TC_SOCKET_CB cb);
int thing_config_mqc_handle(cJSON *root);
int thing_config_running(void);
// Encodes one field (the data are already encrypted for the password); -2 when it does not fit.
int thing_config_multicast_encode_data(uint8_t type, const uint8_t *data, uint32_t len, uint32_t crc,
                                       tc_field_t *out);
