// STUN message coding (RFC 5389 with the TURN attributes of RFC 5766 and the ICE attributes of
// RFC 5245) and the library's socket address with its NAT64 helpers.
//
// A message is one record: header fields, at most 32 attribute entries and one byte buffer that
// holds the attribute values (for a decoded message, the received datagram itself). Decoding checks
// every length, family and position before a value is used; a malformed datagram gives a status.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// ---- socket address ----------------------------------------------------------------------------

struct vamo_p2p_sockaddr {
    uint16_t family;  // AF_INET (2), AF_INET6 (10), or 0 for none
    union {
        struct sockaddr sa;
        struct sockaddr_in ipv4;
        struct sockaddr_in6 ipv6;
    } addr;
};

// Sets family, address text (literal) and port. 0, or 1004 for a text that is not a literal of
// the family.
int vamo_p2p_sockaddr_init(vamo_p2p_sockaddr *out, int family, const char *text, uint16_t port);
// From an operating-system address; 0 or 10042 for another family.
int vamo_p2p_sockaddr_from_sys(vamo_p2p_sockaddr *out, const struct sockaddr *sa);
// Parses "a.b.c.d:port", "[v6]:port" or a bare literal (port 0).
int vamo_p2p_sockaddr_parse(vamo_p2p_sockaddr *out, const char *text);
// "ip:port" ("[v6]:port") or only the address text when with_port is false. Returns buf.
char *vamo_p2p_sockaddr_print(const vamo_p2p_sockaddr *a, char *buf, size_t size, bool with_port);
// 0 when family, address and port are equal.
int vamo_p2p_sockaddr_cmp(const vamo_p2p_sockaddr *a, const vamo_p2p_sockaddr *b);
void vamo_p2p_sockaddr_copy(vamo_p2p_sockaddr *dst, const vamo_p2p_sockaddr *src);
uint16_t vamo_p2p_sockaddr_get_port(const vamo_p2p_sockaddr *a);
void vamo_p2p_sockaddr_set_port(vamo_p2p_sockaddr *a, uint16_t port);
bool vamo_p2p_sockaddr_has_addr(const vamo_p2p_sockaddr *a);
socklen_t vamo_p2p_sockaddr_len(const vamo_p2p_sockaddr *a);
// NAT64: the IPv6 prefix of `prefix` with the IPv4 address in the last four bytes, IPv4's port.
int vamo_p2p_sockaddr_nat64(vamo_p2p_sockaddr *out, const vamo_p2p_sockaddr *prefix,
                            const vamo_p2p_sockaddr *v4);
// True when the IPv6 address carries the IPv4 address in its last four bytes.
bool vamo_p2p_sockaddr_nat64_match(const vamo_p2p_sockaddr *v6, const vamo_p2p_sockaddr *v4);

// ---- message -----------------------------------------------------------------------------------

enum {
    VAMO_P2P_STUN_MAGIC = 0x2112A442,
    VAMO_P2P_STUN_HEADER_LEN = 20,
    VAMO_P2P_STUN_MAX_ATTRS = 32,
    VAMO_P2P_STUN_MAX_PKT = 2048,
    VAMO_P2P_STUN_FINGERPRINT_XOR = 0x5354554e,
};

constexpr uint16_t VAMO_P2P_STUN_BINDING = 0x0001;
constexpr uint16_t VAMO_P2P_STUN_ALLOCATE = 0x0003;
constexpr uint16_t VAMO_P2P_STUN_REFRESH = 0x0004;
constexpr uint16_t VAMO_P2P_STUN_SEND = 0x0006;
constexpr uint16_t VAMO_P2P_STUN_DATA = 0x0007;
constexpr uint16_t VAMO_P2P_STUN_CREATE_PERM = 0x0008;

constexpr uint16_t VAMO_P2P_STUN_REQUEST = 0x0000;
constexpr uint16_t VAMO_P2P_STUN_INDICATION = 0x0010;
constexpr uint16_t VAMO_P2P_STUN_SUCCESS = 0x0100;
constexpr uint16_t VAMO_P2P_STUN_ERROR = 0x0110;

#define VAMO_P2P_STUN_METHOD(type) ((type) & 0xFEEF)
#define VAMO_P2P_STUN_CLASS(type) ((type) & 0x0110)
#define VAMO_P2P_STUN_IS_REQUEST(type) (VAMO_P2P_STUN_CLASS(type) == VAMO_P2P_STUN_REQUEST)
#define VAMO_P2P_STUN_IS_INDICATION(type) (VAMO_P2P_STUN_CLASS(type) == VAMO_P2P_STUN_INDICATION)
#define VAMO_P2P_STUN_IS_RESPONSE(type) (((type) & 0x0100) != 0)

enum vamo_p2p_stun_attr_e {
    VAMO_P2P_STUN_ATTR_MAPPED_ADDR = 0x0001,
    VAMO_P2P_STUN_ATTR_CHANGE_REQUEST = 0x0003,
    VAMO_P2P_STUN_ATTR_SOURCE_ADDR = 0x0004,
    VAMO_P2P_STUN_ATTR_CHANGED_ADDR = 0x0005,
    VAMO_P2P_STUN_ATTR_USERNAME = 0x0006,
    VAMO_P2P_STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
    VAMO_P2P_STUN_ATTR_ERROR_CODE = 0x0009,
    VAMO_P2P_STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000A,
    VAMO_P2P_STUN_ATTR_CHANNEL_NUMBER = 0x000C,
    VAMO_P2P_STUN_ATTR_LIFETIME = 0x000D,
    VAMO_P2P_STUN_ATTR_XOR_PEER_ADDR = 0x0012,
    VAMO_P2P_STUN_ATTR_DATA = 0x0013,
    VAMO_P2P_STUN_ATTR_REALM = 0x0014,
    VAMO_P2P_STUN_ATTR_NONCE = 0x0015,
    VAMO_P2P_STUN_ATTR_XOR_RELAYED_ADDR = 0x0016,
    VAMO_P2P_STUN_ATTR_REQ_ADDR_FAMILY = 0x0017,
    VAMO_P2P_STUN_ATTR_EVEN_PORT = 0x0018,
    VAMO_P2P_STUN_ATTR_REQ_TRANSPORT = 0x0019,
    VAMO_P2P_STUN_ATTR_DONT_FRAGMENT = 0x001A,
    VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR = 0x0020,
    VAMO_P2P_STUN_ATTR_RESERVATION_TOKEN = 0x0022,
    VAMO_P2P_STUN_ATTR_PRIORITY = 0x0024,
    VAMO_P2P_STUN_ATTR_USE_CANDIDATE = 0x0025,
    VAMO_P2P_STUN_ATTR_PADDING = 0x0026,
    VAMO_P2P_STUN_ATTR_RESPONSE_PORT = 0x0027,
    VAMO_P2P_STUN_ATTR_SOFTWARE = 0x8022,
    VAMO_P2P_STUN_ATTR_ALTERNATE_SERVER = 0x8023,
    VAMO_P2P_STUN_ATTR_FINGERPRINT = 0x8028,
    VAMO_P2P_STUN_ATTR_ICE_CONTROLLED = 0x8029,
    VAMO_P2P_STUN_ATTR_ICE_CONTROLLING = 0x802A,
    VAMO_P2P_STUN_ATTR_RESPONSE_ORIGIN = 0x802B,
    VAMO_P2P_STUN_ATTR_OTHER_ADDR = 0x802C,
};

struct vamo_p2p_stun_attr {
    uint16_t type;
    uint16_t length;  // value length without padding
    uint16_t offset;  // of the value inside the message's buffer
};

struct vamo_p2p_stun_msg {
    uint16_t type;
    uint32_t magic;
    uint8_t tsx_id[12];
    uint32_t attr_count;
    vamo_p2p_stun_attr attrs[VAMO_P2P_STUN_MAX_ATTRS];
    // Decoded messages: the datagram; built messages: the values one after another.
    uint8_t buf[VAMO_P2P_STUN_MAX_PKT];
    uint16_t buf_used;
    uint16_t pkt_len;          // length of the decoded datagram (0 for a built message)
    int16_t msgint_index;      // attribute index of MESSAGE-INTEGRITY, -1 when none
};

// Decode options.
enum {
    VAMO_P2P_STUN_DECODE_NO_FINGERPRINT_CHECK = 1,
};

// Transaction id generator: "OMAV", a random word and a counter that starts at a random value.
void vamo_p2p_stun_new_tsx_id(uint8_t id[12]);

// A heap message of the given type; a null or all-zero tsx_id draws a new one.
int vamo_p2p_stun_msg_create(uint16_t type, uint32_t magic, const uint8_t *tsx_id,
                             vamo_p2p_stun_msg **out);
// Success (code 0) or error response to a request, with its id and magic cookie.
int vamo_p2p_stun_msg_create_response(const vamo_p2p_stun_msg *req, int code, const char *reason,
                                      vamo_p2p_stun_msg **out);
void vamo_p2p_stun_msg_destroy(vamo_p2p_stun_msg *msg);

int vamo_p2p_stun_msg_add_attr2(vamo_p2p_stun_msg *msg, uint16_t type, const void *value,
                                size_t len);
int vamo_p2p_stun_msg_add_string_attr(vamo_p2p_stun_msg *msg, uint16_t type, const char *text);
int vamo_p2p_stun_msg_add_uint_attr(vamo_p2p_stun_msg *msg, uint16_t type, uint32_t value);
int vamo_p2p_stun_msg_add_uint64_attr(vamo_p2p_stun_msg *msg, uint16_t type, uint64_t value);
int vamo_p2p_stun_msg_add_addr_attr(vamo_p2p_stun_msg *msg, uint16_t type, bool xored,
                                    const vamo_p2p_sockaddr *addr);
int vamo_p2p_stun_msg_add_errcode_attr(vamo_p2p_stun_msg *msg, int code, const char *reason);
// Placeholders; encode fills in the HMAC and the CRC.
int vamo_p2p_stun_msg_add_msgint_attr(vamo_p2p_stun_msg *msg);
int vamo_p2p_stun_msg_add_fingerprint_attr(vamo_p2p_stun_msg *msg);
// Copies every attribute of src (except MESSAGE-INTEGRITY and FINGERPRINT) into msg.
int vamo_p2p_stun_msg_copy_attrs(vamo_p2p_stun_msg *msg, const vamo_p2p_stun_msg *src);

// Writes the datagram. MESSAGE-INTEGRITY is keyed with key (must be given when present).
int vamo_p2p_stun_msg_encode(const vamo_p2p_stun_msg *msg, uint8_t *out, size_t size,
                             const uint8_t *key, size_t key_len, size_t *out_len);
// Decodes one datagram. On a malformed request *err_resp (when given) receives the answer the
// server side should send (400, or 420 with UNKNOWN-ATTRIBUTES); the caller frees it.
int vamo_p2p_stun_msg_decode(const uint8_t *pkt, size_t len, unsigned options,
                             vamo_p2p_stun_msg **out, vamo_p2p_stun_msg **err_resp);
// Quick well-formedness test of a datagram (header, length, cookie-independent): 0 when STUN.
int vamo_p2p_stun_msg_check(const uint8_t *pkt, size_t len);

// First attribute of the type at or after index start; null when none.
const vamo_p2p_stun_attr *vamo_p2p_stun_msg_find_attr(const vamo_p2p_stun_msg *msg, uint16_t type,
                                                      uint32_t start);
const uint8_t *vamo_p2p_stun_attr_value(const vamo_p2p_stun_msg *msg, const vamo_p2p_stun_attr *a);
int vamo_p2p_stun_attr_get_uint(const vamo_p2p_stun_msg *msg, const vamo_p2p_stun_attr *a,
                                uint32_t *out);
int vamo_p2p_stun_attr_get_uint64(const vamo_p2p_stun_msg *msg, const vamo_p2p_stun_attr *a,
                                  uint64_t *out);
int vamo_p2p_stun_attr_get_addr(const vamo_p2p_stun_msg *msg, const vamo_p2p_stun_attr *a,
                                vamo_p2p_sockaddr *out);
// ERROR-CODE of the message (0 when it carries none).
int vamo_p2p_stun_msg_get_errcode(const vamo_p2p_stun_msg *msg);

// MESSAGE-INTEGRITY of a decoded message checked with the key: 0, or 401 when it is missing or
// differs.
int vamo_p2p_stun_msg_check_integrity(const vamo_p2p_stun_msg *msg, const uint8_t *key,
                                      size_t key_len);
// The RFC 5389 long-term key: MD5 of "username:realm:password" (16 bytes).
int vamo_p2p_stun_long_term_key(const char *username, const char *realm, const char *password,
                                 uint8_t key[16]);
