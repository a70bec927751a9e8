// DTLS 1.2 with the use_srtp extension (one profile, SRTP_AES128_CM_HMAC_SHA1_80, no MKI) on
// mbedtls: the endpoint of a WebRTC session that authenticates the viewer by the fingerprint of
// its certificate and exports the SRTP master keys. An engine without sockets: datagrams from the
// peer are queued with rtc_dtls_input, datagrams to the peer leave through the send callback, and
// the owner runs rtc_dtls_step from its timer and after each queued datagram. Retransmission of
// a flight is timed on the library's millisecond clock.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t RTC_SRTP_MASTER_KEY_LEN = 16;
constexpr size_t RTC_SRTP_MASTER_SALT_LEN = 14;
// Client write key, server write key, client write salt, server write salt.
constexpr size_t RTC_DTLS_SRTP_KEYING_LEN = 2 * (RTC_SRTP_MASTER_KEY_LEN + RTC_SRTP_MASTER_SALT_LEN);
static_assert(RTC_DTLS_SRTP_KEYING_LEN == 60, "keying material of SRTP_AES128_CM_HMAC_SHA1_80");
// Bytes of DTLS datagrams that may wait in the input queue; one more is dropped.
constexpr size_t RTC_DTLS_QUEUE_LIMIT = 51200;

enum rtc_dtls_endpoint_e { RTC_DTLS_CLIENT = 0, RTC_DTLS_SERVER = 1 };

// rtc_dtls_step results.
enum rtc_dtls_status_e { RTC_DTLS_FAILED = -1, RTC_DTLS_PENDING = 0, RTC_DTLS_DONE = 1 };

struct rtc_dtls_cfg_t {
    int endpoint;              // rtc_dtls_endpoint_e: client when this device answers
    const char *cert_pem;      // own certificate and key, PEM with terminator
    size_t cert_len;           // length including the terminator
    const char *key_pem;
    size_t key_len;
    const char *remote_fingerprint;  // the peer's "a=fingerprint" value: "sha-256 AB:CD:..."
    // Called with each datagram to the peer; the engine treats every byte as sent.
    void (*send)(void *user, const uint8_t *data, size_t len);
    void *user;
    int session;  // for log lines
};

// The SRTP master keys of one association, split as the exporter lays them out.
struct rtc_srtp_keys_t {
    uint8_t client_key[RTC_SRTP_MASTER_KEY_LEN];
    uint8_t server_key[RTC_SRTP_MASTER_KEY_LEN];
    uint8_t client_salt[RTC_SRTP_MASTER_SALT_LEN];
    uint8_t server_salt[RTC_SRTP_MASTER_SALT_LEN];
};
static_assert(sizeof(rtc_srtp_keys_t) == RTC_DTLS_SRTP_KEYING_LEN, "exporter layout");

struct rtc_dtls;

// Parses the identity and sets up the configuration; nullptr on failure (logged).
rtc_dtls *rtc_dtls_create(const rtc_dtls_cfg_t *cfg);
void rtc_dtls_destroy(rtc_dtls *d);

// Queues one datagram from the peer; -1 when RTC_DTLS_QUEUE_LIMIT bytes already wait or the
// engine is closed (the datagram is dropped).
int rtc_dtls_input(rtc_dtls *d, const uint8_t *data, size_t len);
// Closes the input queue: the handshake then fails on its next read.
void rtc_dtls_close_input(rtc_dtls *d);

// One handshake step: RTC_DTLS_PENDING while it waits for the peer or a timer,
// RTC_DTLS_DONE once finished with a verified peer and the SRTP profile, RTC_DTLS_FAILED after an
// error (the engine stays failed).
int rtc_dtls_step(rtc_dtls *d);
// 1 once the peer's certificate matched the remote fingerprint.
int rtc_dtls_peer_verified(const rtc_dtls *d);
// 1 when the peer's certificate was rejected for its fingerprint.
int rtc_dtls_fingerprint_rejected(const rtc_dtls *d);

// After RTC_DTLS_DONE: the 60 bytes of "EXTRACTOR-dtls_srtp" keying material; 0, or -1 when the
// handshake has not finished or another profile was negotiated.
int rtc_dtls_get_srtp_key_material(rtc_dtls *d, rtc_srtp_keys_t *out);

// Compares a computed fingerprint text with the peer's announced one: hex digits ASCII
// case-insensitively, the whole text of both (a prefix does not match). 1 when equal.
int rtc_dtls_fingerprint_equal(const char *computed, const char *announced);
