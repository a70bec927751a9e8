// The relay handshake (request, response, ack, complete) and data framing shared by the TCP and
// UDP relay transports. A pure engine: it encodes into caller buffers and interprets received
// frames; the transport socket does all I/O and timing.
#pragma once

#include <cstddef>
#include <cstdint>

#include <mbedtls/aes.h>
#include <mbedtls/md.h>

constexpr size_t VAMO_RELAY_ID_MAX = 64;       // session id, user name
constexpr size_t VAMO_RELAY_PEER_ID_MAX = 128;  // local and remote ids
constexpr size_t VAMO_RELAY_RANDOM_LEN = 32;
constexpr size_t VAMO_RELAY_FRAME_KEY_LEN = 16;
constexpr size_t VAMO_RELAY_HANDSHAKE_KEY_LEN = 64;

enum vamo_relay_msg_kind_e {
    VAMO_RELAY_MSG_REQUEST = 0,
    VAMO_RELAY_MSG_RESPONSE = 1,
    VAMO_RELAY_MSG_ACK = 2,
    VAMO_RELAY_MSG_COMPLETE = 3,
};

// Results of vamo_relay_session_handle_handshake.
enum vamo_relay_hs_result_e {
    VAMO_RELAY_HS_RESPONSE = 2,
    VAMO_RELAY_HS_COMPLETE = 3,
    VAMO_RELAY_HS_SIG_MISMATCH = 0,
    VAMO_RELAY_HS_FAIL = -1,
    VAMO_RELAY_HS_COMPLETE_REFUSED = -3,
    VAMO_RELAY_HS_DUPLICATE = -4,
};

struct relay_session_t {
    char session_id[VAMO_RELAY_ID_MAX + 1];
    char username[VAMO_RELAY_ID_MAX + 1];
    unsigned client_type;  // 0 when this end answers the connection, else 1
    char local_id[VAMO_RELAY_PEER_ID_MAX + 1];
    char remote_id[VAMO_RELAY_PEER_ID_MAX + 1];
    char client_random[VAMO_RELAY_RANDOM_LEN + 1];
    char *server_sig;     // from the response until the data phase
    char *server_random;
    uint8_t response_seen;
    uint8_t complete_seen;
    mbedtls_md_context_t hmac;
    const mbedtls_md_info_t *digest;
    uint8_t frame_key[VAMO_RELAY_FRAME_KEY_LEN];
    size_t frame_key_len;
    uint8_t handshake_key[VAMO_RELAY_HANDSHAKE_KEY_LEN];
    size_t handshake_key_len;
    mbedtls_aes_context aes_enc;
    mbedtls_aes_context aes_dec;
    uint8_t ready;  // contexts set up
};

struct relay_session_params {
    const char *session_id;
    const char *username;
    const char *credential;  // the relay token's credential; never logged
    const char *local_id;
    const char *remote_id;
    int answering;  // role flag: 1 when this end answers the connection
};

// Sets ids, keys and crypto contexts and draws a fresh client random. 0 or -1 (the record is
// then left freed).
int vamo_relay_session_init(relay_session_t *s, const relay_session_params *p);
// Frees the contexts and the server's authorization texts; wipes the keys.
void vamo_relay_session_free(relay_session_t *s);
// Drops the server signature and random (the data phase needs them no more).
void vamo_relay_session_clear_server_auth(relay_session_t *s);

int vamo_relay_session_send_handshake_request(relay_session_t *s, uint8_t *buf, size_t size,
                                              size_t *offset);
int vamo_relay_session_send_handshake_ack(relay_session_t *s, uint8_t *buf, size_t size,
                                          size_t *offset);
int vamo_relay_session_pack_handshake(relay_session_t *s, int kind, const char *json,
                                      uint8_t *buf, size_t size, size_t *offset);
int vamo_relay_session_handle_handshake(relay_session_t *s, const uint8_t *frame, size_t size);
int vamo_relay_session_encode_data(relay_session_t *s, const uint8_t *payload, size_t len,
                                   uint8_t *buf, size_t size, size_t *offset);
// The payload of a data frame's item 7 (pointing into frame), or nullptr.
const uint8_t *vamo_relay_session_decode_data(relay_session_t *s, const uint8_t *frame,
                                              size_t size, size_t *payload_len);
