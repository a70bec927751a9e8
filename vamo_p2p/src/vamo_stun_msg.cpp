// STUN message coding and the library's socket address.
#include "vamo_p2p/vamo_stun_msg.h"

#include <arpa/inet.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

// An HMAC-SHA1 value is 20 bytes long. Encoder, decoder rule and integrity check share this
// constant, so they agree on where the attribute ends.
constexpr size_t k_msgint_len = 20;
constexpr size_t k_fingerprint_len = 4;
constexpr size_t k_reason_len = 80;  // reason texts of the error answers decode builds
constexpr size_t k_max_text_attr = 763;  // REALM, NONCE, SOFTWARE limits of RFC 5389 (bytes)
constexpr size_t k_max_username = 513;

// ---- byte helpers ----

void put16(uint8_t *p, uint16_t v)
{
    // STUN numbers travel high byte first. Writing byte by byte keeps this independent of the
    // host's byte order and of the alignment of p: 0x0102 becomes 01 02.
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}
uint16_t get16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t *p) { return (uint32_t(get16(p)) << 16) | get16(p + 2); }
// Rounds up to the next multiple of four, the attribute alignment on the wire: 5 gives 8, 8 stays
// 8 and 0 stays 0.
size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }

// FINGERPRINT value over the bytes before that attribute. The header length inside those bytes
// must already count the attribute, so encode patches it before calling this, and a received
// packet has it in place.
uint32_t stun_crc(const uint8_t *p, size_t len)
{
    return uint32_t(crc32(0L, p, uInt(len))) ^ VAMO_P2P_STUN_FINGERPRINT_XOR;
}

// One-shot form used by encode, where the covered bytes lie in one piece. The check of a received
// message has to swap the header and therefore feeds the MAC in parts instead.
int hmac_sha1(const uint8_t *key, size_t key_len, const uint8_t *p, size_t len, uint8_t out[20])
{
    const mbedtls_md_info_t *md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
    return mbedtls_md_hmac(md, key, key_len, p, len, out) == 0 ? 0 : VAMO_P2P_EGENERAL;
}

// These attributes share one layout: a zero byte, the family, the port, then the address. Their
// length depends on the family, so check_attr handles them apart from the table.
bool is_addr_attr(uint16_t t)
{
    switch (t) {
    case VAMO_P2P_STUN_ATTR_MAPPED_ADDR:
    case VAMO_P2P_STUN_ATTR_SOURCE_ADDR:
    case VAMO_P2P_STUN_ATTR_CHANGED_ADDR:
    case VAMO_P2P_STUN_ATTR_XOR_PEER_ADDR:
    case VAMO_P2P_STUN_ATTR_XOR_RELAYED_ADDR:
    case VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR:
    case VAMO_P2P_STUN_ATTR_ALTERNATE_SERVER:
    case VAMO_P2P_STUN_ATTR_RESPONSE_ORIGIN:
    case VAMO_P2P_STUN_ATTR_OTHER_ADDR:
        return true;
    default:
        return false;
    }
}

// Tells vamo_p2p_stun_attr_get_addr whether to undo the mask. The writing side takes an explicit
// flag instead, so a caller of add_addr_attr has to pass a value that agrees with this list, or
// the address reads back wrong.
bool is_xor_attr(uint16_t t)
{
    return t == VAMO_P2P_STUN_ATTR_XOR_PEER_ADDR || t == VAMO_P2P_STUN_ATTR_XOR_RELAYED_ADDR ||
           t == VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR;
}

// Length rule of a known attribute: exact length, or a maximum (exact = false). -1 = unknown type.
struct attr_rule {
    uint16_t type;
    bool exact;
    uint16_t len;
};
// Types missing here, and not in is_addr_attr, count as unknown, and decode answers 420 to a
// request that carries one below 0x8000. A newly supported attribute therefore needs an entry
// before peers may send it.
constexpr attr_rule k_rules[] = {
    {VAMO_P2P_STUN_ATTR_CHANGE_REQUEST, true, 4},
    {VAMO_P2P_STUN_ATTR_USERNAME, false, k_max_username},
    {VAMO_P2P_STUN_ATTR_MESSAGE_INTEGRITY, true, k_msgint_len},
    {VAMO_P2P_STUN_ATTR_ERROR_CODE, false, 4 + k_max_text_attr},
    {VAMO_P2P_STUN_ATTR_UNKNOWN_ATTRIBUTES, false, 2 * VAMO_P2P_STUN_MAX_ATTRS},
    {VAMO_P2P_STUN_ATTR_CHANNEL_NUMBER, true, 4},
    {VAMO_P2P_STUN_ATTR_LIFETIME, true, 4},
    {VAMO_P2P_STUN_ATTR_DATA, false, VAMO_P2P_STUN_MAX_PKT},
    {VAMO_P2P_STUN_ATTR_REALM, false, k_max_text_attr},
    {VAMO_P2P_STUN_ATTR_NONCE, false, k_max_text_attr},
    {VAMO_P2P_STUN_ATTR_REQ_ADDR_FAMILY, true, 4},
    {VAMO_P2P_STUN_ATTR_EVEN_PORT, true, 1},
    {VAMO_P2P_STUN_ATTR_REQ_TRANSPORT, true, 4},
    {VAMO_P2P_STUN_ATTR_DONT_FRAGMENT, true, 0},
    {VAMO_P2P_STUN_ATTR_RESERVATION_TOKEN, true, 8},
    {VAMO_P2P_STUN_ATTR_PRIORITY, true, 4},
    {VAMO_P2P_STUN_ATTR_USE_CANDIDATE, true, 0},
    {VAMO_P2P_STUN_ATTR_PADDING, false, VAMO_P2P_STUN_MAX_PKT},
    {VAMO_P2P_STUN_ATTR_RESPONSE_PORT, true, 4},
    {VAMO_P2P_STUN_ATTR_SOFTWARE, false, k_max_text_attr},
    {VAMO_P2P_STUN_ATTR_FINGERPRINT, true, k_fingerprint_len},
    {VAMO_P2P_STUN_ATTR_ICE_CONTROLLED, true, 8},
    {VAMO_P2P_STUN_ATTR_ICE_CONTROLLING, true, 8},
};

// 0 when the value length suits the type; 1 for an unknown type; a status when it does not fit.
int check_attr(uint16_t type, const uint8_t *v, uint16_t len)
{
    // The family byte picks the length: 4 bytes of head plus a 4-byte IPv4 address make 8, plus a
    // 16-byte IPv6 address make 20. The length test comes first because v[1] may not exist in a
    // shorter value.
    if (is_addr_attr(type)) {
        if (len < 4)
            return VAMO_P2P_ESTUNINATTRLEN;
        if (v[1] == 1)
            return len == 8 ? 0 : VAMO_P2P_ESTUNINATTRLEN;
        if (v[1] == 2)
            return len == 20 ? 0 : VAMO_P2P_ESTUNINATTRLEN;
        return VAMO_P2P_EINVAF;
    }
    for (const attr_rule &r : k_rules) {
        if (r.type != type)
            continue;
        // Exact entries must match to the byte; the others set just an upper bound, so an empty
        // USERNAME or REALM passes here.
        if (r.exact ? len != r.len : len > r.len)
            return VAMO_P2P_ESTUNINATTRLEN;
        // The table gives ERROR_CODE a maximum only, while its class and number sit in bytes 2 and
        // 3, so the minimum of four is checked apart.
        if (type == VAMO_P2P_STUN_ATTR_ERROR_CODE && len < 4)
            return VAMO_P2P_ESTUNINATTRLEN;
        return 0;
    }
    // Decode tells an unknown type from a bad one by testing for a result above 1, so the status
    // codes returned by this function must stay greater than 1.
    return 1;
}

// Shared by all messages of the process and atomic because ids may be drawn from several threads.
// The flag makes one caller seed the counter with a random start.
std::atomic<uint32_t> g_tsx_counter{0};
std::atomic<bool> g_tsx_counter_set{false};

}  // namespace

// ---- socket address ----------------------------------------------------------------------------

int vamo_p2p_sockaddr_init(vamo_p2p_sockaddr *out, int family, const char *text, uint16_t port)
{
    if (!out || !text)
        return VAMO_P2P_EINVAL;
    // Clearing first means that a failed conversion leaves family at 0, which the other address
    // functions treat as no address. The family is set as the last step, once the text has been
    // accepted.
    memset(out, 0, sizeof(*out));
    if (family == AF_INET) {
        if (inet_pton(AF_INET, text, &out->addr.ipv4.sin_addr) != 1)
            return VAMO_P2P_EINVAL;
        out->addr.ipv4.sin_family = AF_INET;
        out->addr.ipv4.sin_port = htons(port);
    } else if (family == AF_INET6) {
        if (inet_pton(AF_INET6, text, &out->addr.ipv6.sin6_addr) != 1)
            return VAMO_P2P_EINVAL;
        out->addr.ipv6.sin6_family = AF_INET6;
        out->addr.ipv6.sin6_port = htons(port);
    } else {
        return VAMO_P2P_EINVAL;
    }
    out->family = uint16_t(family);
    return 0;
}

int vamo_p2p_sockaddr_from_sys(vamo_p2p_sockaddr *out, const struct sockaddr *sa)
{
    if (!out || !sa)
        return VAMO_P2P_EINVAL;
    // The number of bytes copied follows from sa_family, so sa must point to a full sockaddr_in or
    // sockaddr_in6. The port is taken over in network order, as the structure already holds it.
    memset(out, 0, sizeof(*out));
    if (sa->sa_family == AF_INET)
        memcpy(&out->addr.ipv4, sa, sizeof(sockaddr_in));
    else if (sa->sa_family == AF_INET6)
        memcpy(&out->addr.ipv6, sa, sizeof(sockaddr_in6));
    else
        return VAMO_P2P_EINVAF;
    out->family = sa->sa_family;
    return 0;
}

// Takes a bare IPv4 or IPv6 literal, IPv4 with ":port", or a bracketed host with an optional
// ":port". Host names are not resolved, since the text ends up in inet_pton. Without a port the
// result has port 0.
int vamo_p2p_sockaddr_parse(vamo_p2p_sockaddr *out, const char *text)
{
    if (!out || !text)
        return VAMO_P2P_EINVAL;
    char host[64];
    const char *port_text = nullptr;
    size_t n = strlen(text);
    if (text[0] == '[') {
        const char *end = strchr(text, ']');
        // The host between the brackets is end - text - 1 bytes long, and one byte of the buffer
        // is kept for the terminator, so 63 characters is the longest host accepted.
        if (!end || size_t(end - text - 1) >= sizeof(host))
            return VAMO_P2P_EINVAL;
        memcpy(host, text + 1, size_t(end - text - 1));
        host[end - text - 1] = 0;
        // After the bracket either a colon or the end of the text may follow; other characters are
        // an error and not silently dropped.
        if (end[1] == ':')
            port_text = end + 2;
        else if (end[1] != 0)
            return VAMO_P2P_EINVAL;
    } else {
        if (n >= sizeof(host))
            return VAMO_P2P_EINVAL;
        memcpy(host, text, n + 1);
        const char *colon = strchr(text, ':');
        // An IPv6 literal has at least two colons, so a second colon means that the whole text is
        // the host. Such an address needs brackets to carry a port.
        if (colon && !strchr(colon + 1, ':')) {  // one colon: IPv4 with a port
            host[colon - text] = 0;
            port_text = colon + 1;
        }
    }
    unsigned long port = 0;
    if (port_text) {
        char *end = nullptr;
        port = strtoul(port_text, &end, 10);
        // Refuses an empty port as in "host:", characters left over after the digits, and numbers
        // above 65535 that the cast to 16 bits would otherwise cut.
        if (!*port_text || *end || port > 65535)
            return VAMO_P2P_EINVAL;
    }
    // The brackets are gone by now, so a remaining colon is what marks an IPv6 host.
    int family = strchr(host, ':') ? AF_INET6 : AF_INET;
    return vamo_p2p_sockaddr_init(out, family, host, uint16_t(port));
}

// Returns buf so that the call can stand directly among the arguments of a log statement. A null
// address or an unset family gives an empty string, and a short buffer gets truncated but
// terminated text.
char *vamo_p2p_sockaddr_print(const vamo_p2p_sockaddr *a, char *buf, size_t size, bool with_port)
{
    if (!buf || size == 0)
        return buf;
    buf[0] = 0;
    if (!a)
        return buf;
    char text[INET6_ADDRSTRLEN] = "";
    if (a->family == AF_INET)
        inet_ntop(AF_INET, &a->addr.ipv4.sin_addr, text, sizeof(text));
    else if (a->family == AF_INET6)
        inet_ntop(AF_INET6, &a->addr.ipv6.sin6_addr, text, sizeof(text));
    else
        return buf;
    // With a port, IPv6 is put in brackets, as its own colons would hide where the port starts.
    // vamo_p2p_sockaddr_parse reads this form back.
    if (!with_port)
        snprintf(buf, size, "%s", text);
    else if (a->family == AF_INET6)
        snprintf(buf, size, "[%s]:%u", text, vamo_p2p_sockaddr_get_port(a));
    else
        snprintf(buf, size, "%s:%u", text, vamo_p2p_sockaddr_get_port(a));
    return buf;
}

// Zero means same family, port and address. Different ports give 1 whichever is larger, so use the
// result as a test for equality and not as a sort order. Two addresses with an unset family
// compare equal.
int vamo_p2p_sockaddr_cmp(const vamo_p2p_sockaddr *a, const vamo_p2p_sockaddr *b)
{
    if (a->family != b->family)
        return a->family < b->family ? -1 : 1;
    if (a->family == AF_INET) {
        if (a->addr.ipv4.sin_port != b->addr.ipv4.sin_port)
            return 1;
        return memcmp(&a->addr.ipv4.sin_addr, &b->addr.ipv4.sin_addr, 4);
    }
    if (a->family == AF_INET6) {
        if (a->addr.ipv6.sin6_port != b->addr.ipv6.sin6_port)
            return 1;
        return memcmp(&a->addr.ipv6.sin6_addr, &b->addr.ipv6.sin6_addr, 16);
    }
    return 0;
}

void vamo_p2p_sockaddr_copy(vamo_p2p_sockaddr *dst, const vamo_p2p_sockaddr *src)
{
    memcpy(dst, src, sizeof(*dst));
}

// Host byte order, while the structure keeps network order. An unset family gives 0, the same as a
// port that was never set.
uint16_t vamo_p2p_sockaddr_get_port(const vamo_p2p_sockaddr *a)
{
    if (a->family == AF_INET)
        return ntohs(a->addr.ipv4.sin_port);
    if (a->family == AF_INET6)
        return ntohs(a->addr.ipv6.sin6_port);
    return 0;
}

void vamo_p2p_sockaddr_set_port(vamo_p2p_sockaddr *a, uint16_t port)
{
    if (a->family == AF_INET)
        a->addr.ipv4.sin_port = htons(port);
    else if (a->family == AF_INET6)
        a->addr.ipv6.sin6_port = htons(port);
}

// The all-zero wildcard address counts as no address, and so does an unset family. The port plays
// no part, so a wildcard with a port still gives false.
bool vamo_p2p_sockaddr_has_addr(const vamo_p2p_sockaddr *a)
{
    static const uint8_t zero[16] = {};
    if (a->family == AF_INET)
        return a->addr.ipv4.sin_addr.s_addr != 0;
    if (a->family == AF_INET6)
        return memcmp(&a->addr.ipv6.sin6_addr, zero, 16) != 0;
    return false;
}

// The length that socket calls expect for the family. Anything other than IPv6, an unset family
// included, gets the IPv4 size.
socklen_t vamo_p2p_sockaddr_len(const vamo_p2p_sockaddr *a)
{
    return a->family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

int vamo_p2p_sockaddr_nat64(vamo_p2p_sockaddr *out, const vamo_p2p_sockaddr *prefix,
                            const vamo_p2p_sockaddr *v4)
{
    if (!out || !prefix || !v4 || prefix->family != AF_INET6 || v4->family != AF_INET)
        return VAMO_P2P_EINVAL;
    // Built in a local and copied at the end, so out may be the same object as prefix or v4.
    vamo_p2p_sockaddr r;
    memset(&r, 0, sizeof(r));
    r.family = AF_INET6;
    r.addr.ipv6.sin6_family = AF_INET6;
    // Treats the prefix as 96 bits: its first 12 bytes are kept and the IPv4 address fills bytes
    // 12 to 15. The port comes from v4 and is copied unconverted, because both sides hold network
    // order.
    memcpy(&r.addr.ipv6.sin6_addr, &prefix->addr.ipv6.sin6_addr, 12);
    memcpy(r.addr.ipv6.sin6_addr.s6_addr + 12, &v4->addr.ipv4.sin_addr, 4);
    r.addr.ipv6.sin6_port = v4->addr.ipv4.sin_port;
    *out = r;
    return 0;
}

// Compares the last four bytes of v6 with the IPv4 address. Prefix and port are ignored, so this
// recognises a mapped form without knowing which prefix was used.
bool vamo_p2p_sockaddr_nat64_match(const vamo_p2p_sockaddr *v6, const vamo_p2p_sockaddr *v4)
{
    return v6 && v4 && v6->family == AF_INET6 && v4->family == AF_INET &&
           memcmp(v6->addr.ipv6.sin6_addr.s6_addr + 12, &v4->addr.ipv4.sin_addr, 4) == 0;
}

// ---- message -----------------------------------------------------------------------------------

void vamo_p2p_stun_new_tsx_id(uint8_t id[12])
{
    // An id is four fixed bytes, four random ones and a counter. The counter keeps consecutive ids
    // apart even when the random parts happen to repeat.
    uint8_t rnd[8];
    vamo_p2p_misc_random_bytes(rnd, sizeof(rnd));
    if (!g_tsx_counter_set.exchange(true))
        g_tsx_counter = get32(rnd + 4);
    memcpy(id, "OMAV", 4);
    memcpy(id + 4, rnd, 4);
    put32(id + 8, g_tsx_counter++);
}

int vamo_p2p_stun_msg_create(uint16_t type, uint32_t magic, const uint8_t *tsx_id,
                             vamo_p2p_stun_msg **out)
{
    // The two top bits of a STUN type are zero by definition; decode refuses packets that have
    // them set, so such a message is not created either.
    if (!out || (type & 0xC000))
        return VAMO_P2P_EINVAL;
    auto *m = static_cast<vamo_p2p_stun_msg *>(calloc(1, sizeof(vamo_p2p_stun_msg)));
    if (!m)
        return VAMO_P2P_ENOMEM;
    m->type = type;
    m->magic = magic;
    // Index 0 is a valid attribute position, so "none" needs a value of its own. The calloc would
    // otherwise leave an index that points at the first attribute.
    m->msgint_index = -1;
    static const uint8_t zero[12] = {};
    // An all-zero id counts as no id and gets a fresh one. The session relies on this: a new
    // request descriptor starts zeroed, and a resend after a challenge clears the id to obtain a
    // new one.
    if (tsx_id && memcmp(tsx_id, zero, 12) != 0)
        memcpy(m->tsx_id, tsx_id, 12);
    else
        vamo_p2p_stun_new_tsx_id(m->tsx_id);
    *out = m;
    return 0;
}

int vamo_p2p_stun_msg_create_response(const vamo_p2p_stun_msg *req, int code, const char *reason,
                                      vamo_p2p_stun_msg **out)
{
    if (!req || !VAMO_P2P_STUN_IS_REQUEST(req->type))
        return VAMO_P2P_EINVAL;
    // The answer keeps the request's method, magic and id, which is how the sender finds its
    // transaction. Code 0 makes a success response, other codes an error response with ERROR-CODE.
    uint16_t cls = code ? VAMO_P2P_STUN_ERROR : VAMO_P2P_STUN_SUCCESS;
    int rc = vamo_p2p_stun_msg_create(uint16_t(VAMO_P2P_STUN_METHOD(req->type) | cls), req->magic,
                                      req->tsx_id, out);
    // If this step fails, for instance for a code outside 300 to 699, *out already holds the
    // message and the caller still has to destroy it.
    if (rc == 0 && code)
        rc = vamo_p2p_stun_msg_add_errcode_attr(*out, code, reason);
    return rc;
}

// Attribute table and value bytes live inside the one allocation, so a single free releases
// everything, and pointers from find_attr or attr_value end with it.
void vamo_p2p_stun_msg_destroy(vamo_p2p_stun_msg *msg) { free(msg); }

// Stores the bare value; the attribute header and padding are written by encode. Attributes go out
// in the order they were added, which matters for MESSAGE-INTEGRITY and FINGERPRINT.
int vamo_p2p_stun_msg_add_attr2(vamo_p2p_stun_msg *msg, uint16_t type, const void *value,
                                size_t len)
{
    if (!msg || (len && !value))
        return VAMO_P2P_EINVAL;
    if (msg->attr_count >= VAMO_P2P_STUN_MAX_ATTRS)
        return VAMO_P2P_ESTUNTOOMANYATTR;
    // buf_used does not exceed the buffer, so the subtraction cannot wrap, and the test also keeps
    // len within the 16-bit fields set below.
    if (len > sizeof(msg->buf) - msg->buf_used)
        return VAMO_P2P_ESTUNINATTRLEN;
    vamo_p2p_stun_attr &a = msg->attrs[msg->attr_count++];
    a.type = type;
    a.length = uint16_t(len);
    a.offset = msg->buf_used;
    // Flag attributes such as USE-CANDIDATE have no value and may pass a null pointer, which must
    // not reach memcpy.
    if (len)
        memcpy(msg->buf + msg->buf_used, value, len);
    msg->buf_used = uint16_t(msg->buf_used + len);
    if (type == VAMO_P2P_STUN_ATTR_MESSAGE_INTEGRITY)
        msg->msgint_index = int16_t(msg->attr_count - 1);
    return 0;
}

int vamo_p2p_stun_msg_add_string_attr(vamo_p2p_stun_msg *msg, uint16_t type, const char *text)
{
    if (!text)
        return VAMO_P2P_EINVAL;
    // The terminator is not sent; the receiver goes by the attribute length.
    return vamo_p2p_stun_msg_add_attr2(msg, type, text, strlen(text));
}

int vamo_p2p_stun_msg_add_uint_attr(vamo_p2p_stun_msg *msg, uint16_t type, uint32_t value)
{
    uint8_t v[4];
    put32(v, value);
    return vamo_p2p_stun_msg_add_attr2(msg, type, v, sizeof(v));
}

int vamo_p2p_stun_msg_add_uint64_attr(vamo_p2p_stun_msg *msg, uint16_t type, uint64_t value)
{
    uint8_t v[8];
    // High word first, so the eight bytes form one big-endian number, as get_uint64 expects.
    put32(v, uint32_t(value >> 32));
    put32(v + 4, uint32_t(value));
    return vamo_p2p_stun_msg_add_attr2(msg, type, v, sizeof(v));
}

int vamo_p2p_stun_msg_add_addr_attr(vamo_p2p_stun_msg *msg, uint16_t type, bool xored,
                                    const vamo_p2p_sockaddr *addr)
{
    if (!msg || !addr)
        return VAMO_P2P_EINVAL;
    uint8_t v[20] = {};
    uint8_t mask[16];
    // The mask is the magic followed by the transaction id. IPv4 uses just the magic part, IPv6
    // all 16 bytes, so the message's id must be final before an XOR address is added.
    put32(mask, msg->magic);
    memcpy(mask + 4, msg->tsx_id, 12);
    uint16_t port = vamo_p2p_sockaddr_get_port(addr);
    size_t n;
    if (addr->family == AF_INET) {
        v[1] = 1;
        memcpy(v + 4, &addr->addr.ipv4.sin_addr, 4);
        n = 8;
    } else if (addr->family == AF_INET6) {
        v[1] = 2;
        memcpy(v + 4, &addr->addr.ipv6.sin6_addr, 16);
        n = 20;
    } else {
        return VAMO_P2P_EINVAF;
    }
    if (xored) {
        // The port is masked with the upper half of the magic. With the RFC 5389 cookie
        // 0x2112A442, port 3478 (0x0D96) becomes 0x2C84.
        port ^= uint16_t(msg->magic >> 16);
        for (size_t i = 4; i < n; i++)
            v[i] ^= mask[i - 4];
    }
    put16(v + 2, port);
    return vamo_p2p_stun_msg_add_attr2(msg, type, v, n);
}

int vamo_p2p_stun_msg_add_errcode_attr(vamo_p2p_stun_msg *msg, int code, const char *reason)
{
    if (code < 300 || code > 699)
        return VAMO_P2P_EINVAL;
    uint8_t v[4 + 128] = {};
    size_t rlen = reason ? strnlen(reason, 128) : 0;
    // The code is split into hundreds and rest: 438 is stored as 4 and 38, and get_errcode puts it
    // together again. The reason is cut at 128 bytes.
    v[2] = uint8_t(code / 100);
    v[3] = uint8_t(code % 100);
    if (rlen)
        memcpy(v + 4, reason, rlen);
    return vamo_p2p_stun_msg_add_attr2(msg, VAMO_P2P_STUN_ATTR_ERROR_CODE, v, 4 + rlen);
}

int vamo_p2p_stun_msg_add_msgint_attr(vamo_p2p_stun_msg *msg)
{
    // A placeholder that reserves the 20 bytes. The real value depends on the encoded bytes before
    // it, so encode computes it, and attributes that need protection must be added earlier.
    uint8_t zero[k_msgint_len] = {};
    return vamo_p2p_stun_msg_add_attr2(msg, VAMO_P2P_STUN_ATTR_MESSAGE_INTEGRITY, zero,
                                       sizeof(zero));
}

int vamo_p2p_stun_msg_add_fingerprint_attr(vamo_p2p_stun_msg *msg)
{
    // Also a placeholder, filled by encode. Add it last, because decode refuses a packet in which
    // anything follows FINGERPRINT.
    uint8_t zero[k_fingerprint_len] = {};
    return vamo_p2p_stun_msg_add_attr2(msg, VAMO_P2P_STUN_ATTR_FINGERPRINT, zero, sizeof(zero));
}

int vamo_p2p_stun_msg_copy_attrs(vamo_p2p_stun_msg *msg, const vamo_p2p_stun_msg *src)
{
    if (!msg || !src)
        return VAMO_P2P_EINVAL;
    for (uint32_t i = 0; i < src->attr_count; i++) {
        const vamo_p2p_stun_attr &a = src->attrs[i];
        // Both values were computed over the bytes of src and would be wrong in another message.
        // Other values are copied raw, so XOR addresses stay readable only if msg has the same
        // magic and id as src.
        if (a.type == VAMO_P2P_STUN_ATTR_MESSAGE_INTEGRITY ||
            a.type == VAMO_P2P_STUN_ATTR_FINGERPRINT)
            continue;
        int rc = vamo_p2p_stun_msg_add_attr2(msg, a.type, src->buf + a.offset, a.length);
        if (rc)
            return rc;
    }
    return 0;
}

// Writes the header, then the attributes in order, computing MESSAGE-INTEGRITY and FINGERPRINT at
// the moment they are reached. The header length is patched for each of them and set to its final
// value at the end.
int vamo_p2p_stun_msg_encode(const vamo_p2p_stun_msg *msg, uint8_t *out, size_t size,
                             const uint8_t *key, size_t key_len, size_t *out_len)
{
    if (!msg || !out || size < VAMO_P2P_STUN_HEADER_LEN)
        return VAMO_P2P_EINVAL;
    put16(out, msg->type);
    put32(out + 4, msg->magic);
    memcpy(out + 8, msg->tsx_id, 12);
    size_t pos = VAMO_P2P_STUN_HEADER_LEN;
    for (uint32_t i = 0; i < msg->attr_count; i++) {
        const vamo_p2p_stun_attr &a = msg->attrs[i];
        size_t need = 4 + pad4(a.length);
        if (need > size - pos)
            return VAMO_P2P_ESTUNINATTRLEN;
        put16(out + pos, a.type);
        put16(out + pos + 4 - 2, a.length);
        // Clears the value with its padding first, so no old bytes of the caller's buffer go out.
        // A 5-byte value is followed by three zeros.
        memset(out + pos + 4, 0, pad4(a.length));
        memcpy(out + pos + 4, msg->buf + a.offset, a.length);
        if (a.type == VAMO_P2P_STUN_ATTR_MESSAGE_INTEGRITY) {
            if (!key || !key_len)
                return VAMO_P2P_EINVAL;
            // The header length covers everything up to and including this attribute.
            put16(out + 2, uint16_t(pos + 4 + k_msgint_len - VAMO_P2P_STUN_HEADER_LEN));
            // The MAC covers the bytes before this attribute's own header. With that header at
            // offset 40, the length field was just set to 44 and bytes 0 to 39 go in.
            if (hmac_sha1(key, key_len, out, pos, out + pos + 4))
                return VAMO_P2P_EGENERAL;
        } else if (a.type == VAMO_P2P_STUN_ATTR_FINGERPRINT) {
            // The 8 is the attribute's header plus its CRC. The checksum must see this final
            // length, so the field is patched before stun_crc runs.
            put16(out + 2, uint16_t(pos + 8 - VAMO_P2P_STUN_HEADER_LEN));
            put32(out + pos + 4, stun_crc(out, pos));
        }
        pos += need;
    }
    put16(out + 2, uint16_t(pos - VAMO_P2P_STUN_HEADER_LEN));
    if (out_len)
        *out_len = pos;
    return 0;
}

// A test of a raw datagram without allocating or walking the attributes. It returns 0 also when
// there is no FINGERPRINT, so success means plausible framing, not a message that decode will
// accept.
int vamo_p2p_stun_msg_check(const uint8_t *pkt, size_t len)
{
    if (!pkt || len < VAMO_P2P_STUN_HEADER_LEN)
        return VAMO_P2P_EINSTUNMSGLEN;
    if (pkt[0] & 0xC0)
        return VAMO_P2P_EINSTUNMSGTYPE;
    size_t body = get16(pkt + 2);
    // Attributes are padded to four bytes, so the body length is a multiple of four, and a
    // datagram holds exactly one message without trailing bytes.
    if (body % 4 || body + VAMO_P2P_STUN_HEADER_LEN != len)
        return VAMO_P2P_EINSTUNMSGLEN;
    // With the RFC 5389 cookie a FINGERPRINT at the end must be right.
    if (get32(pkt + 4) == VAMO_P2P_STUN_MAGIC && body >= 8 &&
        get16(pkt + len - 8) == VAMO_P2P_STUN_ATTR_FINGERPRINT && get16(pkt + len - 6) == 4 &&
        get32(pkt + len - 4) != stun_crc(pkt, len - 8))
        return VAMO_P2P_ESTUNFINGERPRINT;
    return 0;
}

namespace {

int make_err_resp(const vamo_p2p_stun_msg *m, int code, const char *reason,
                  const uint16_t *unknown, size_t n_unknown, vamo_p2p_stun_msg **err_resp)
{
    // Responses and indications are never answered. The result is 0 in every case: if no answer
    // can be built, *err_resp stays null, and the caller reports the decode status regardless.
    if (!err_resp || !VAMO_P2P_STUN_IS_REQUEST(m->type))
        return 0;
    vamo_p2p_stun_msg *r = nullptr;
    if (vamo_p2p_stun_msg_create_response(m, code, reason, &r))
        return 0;
    if (n_unknown) {
        // Large enough because decode stops collecting unknown types at VAMO_P2P_STUN_MAX_ATTRS.
        uint8_t v[2 * VAMO_P2P_STUN_MAX_ATTRS];
        for (size_t i = 0; i < n_unknown; i++)
            put16(v + 2 * i, unknown[i]);
        vamo_p2p_stun_msg_add_attr2(r, VAMO_P2P_STUN_ATTR_UNKNOWN_ATTRIBUTES, v, 2 * n_unknown);
    }
    *err_resp = r;
    return 0;
}

}  // namespace

// On 0 the caller owns *out. On failure *out is null, and *err_resp may hold an answer that the
// caller should send and must destroy. The status may also be the STUN code 420.
int vamo_p2p_stun_msg_decode(const uint8_t *pkt, size_t len, unsigned options,
                             vamo_p2p_stun_msg **out, vamo_p2p_stun_msg **err_resp)
{
    if (!out)
        return VAMO_P2P_EINVAL;
    *out = nullptr;
    if (err_resp)
        *err_resp = nullptr;
    if (!pkt || len < VAMO_P2P_STUN_HEADER_LEN || len > VAMO_P2P_STUN_MAX_PKT)
        return VAMO_P2P_EINSTUNMSGLEN;
    if (pkt[0] & 0xC0)
        return VAMO_P2P_EINSTUNMSGTYPE;
    size_t body = get16(pkt + 2);
    if (body % 4 || body + VAMO_P2P_STUN_HEADER_LEN != len)
        return VAMO_P2P_EINSTUNMSGLEN;

    auto *m = static_cast<vamo_p2p_stun_msg *>(calloc(1, sizeof(vamo_p2p_stun_msg)));
    if (!m)
        return VAMO_P2P_ENOMEM;
    m->type = get16(pkt);
    m->magic = get32(pkt + 4);
    memcpy(m->tsx_id, pkt + 8, 12);
    // The whole packet is kept, and attribute offsets point into it, so the integrity check can
    // later run over the original bytes. A nonzero pkt_len marks a message that was received and
    // not built here.
    memcpy(m->buf, pkt, len);
    m->pkt_len = uint16_t(len);
    m->buf_used = uint16_t(len);
    m->msgint_index = -1;

    uint16_t unknown[VAMO_P2P_STUN_MAX_ATTRS];
    size_t n_unknown = 0;
    bool after_msgint = false;
    size_t pos = VAMO_P2P_STUN_HEADER_LEN;
    int status = 0;
    while (pos < len) {
        if (len - pos < 4) {
            status = VAMO_P2P_ESTUNINATTRLEN;
            break;
        }
        uint16_t type = get16(pkt + pos);
        uint16_t alen = get16(pkt + pos + 2);
        // Checks the padded size before the value is touched; check_attr and the CRC read rely on
        // it. The subtraction cannot wrap, as at least four bytes are known to remain.
        if (pad4(alen) > len - pos - 4) {
            status = VAMO_P2P_ESTUNINATTRLEN;
            break;
        }
        const uint8_t *v = pkt + pos + 4;
        if (type == VAMO_P2P_STUN_ATTR_FINGERPRINT && pos + 4 + pad4(alen) != len) {
            status = VAMO_P2P_ESTUNFINGERPOS;
            break;
        }
        int rule = check_attr(type, v, alen);
        if (rule > 1) {
            status = rule;
            break;
        }
        // Types below 0x8000 are those a receiver must understand. Unknown ones above that are
        // kept in the table but cause no error.
        if (rule == 1 && type < 0x8000 && n_unknown < VAMO_P2P_STUN_MAX_ATTRS)
            unknown[n_unknown++] = type;
        if (type == VAMO_P2P_STUN_ATTR_FINGERPRINT) {
            if (!(options & VAMO_P2P_STUN_DECODE_NO_FINGERPRINT_CHECK) &&
                get32(v) != stun_crc(pkt, pos)) {
                status = VAMO_P2P_ESTUNFINGERPRINT;
                break;
            }
        } else if (after_msgint) {
            // Only FINGERPRINT may follow MESSAGE-INTEGRITY; anything else is ignored.
            pos += 4 + pad4(alen);
            continue;
        }
        if (m->attr_count >= VAMO_P2P_STUN_MAX_ATTRS) {
            status = VAMO_P2P_ESTUNTOOMANYATTR;
            break;
        }
        vamo_p2p_stun_attr &a = m->attrs[m->attr_count];
        a.type = type;
        a.length = alen;
        // Points at the value, four bytes past the attribute header; the integrity check subtracts
        // the four again to find where its coverage ends.
        a.offset = uint16_t(pos + 4);
        if (type == VAMO_P2P_STUN_ATTR_MESSAGE_INTEGRITY) {
            m->msgint_index = int16_t(m->attr_count);
            after_msgint = true;
        }
        m->attr_count++;
        pos += 4 + pad4(alen);
    }
    if (status) {
        // The answer names what was wrong in the library's own words. Too many attributes is
        // our limit, not the sender's fault: 500. A FINGERPRINT that does not match says the
        // datagram may not be STUN at all, and gets no answer.
        if (status != VAMO_P2P_ESTUNFINGERPRINT) {
            char reason[k_reason_len];
            vamo_p2p_strerror(status, reason, sizeof(reason));
            make_err_resp(m, status == VAMO_P2P_ESTUNTOOMANYATTR ? 500 : 400, reason, nullptr, 0,
                          err_resp);
        }
        // Freed after the answer is made, since the answer takes method, magic and id from m.
        free(m);
        return status;
    }
    // Just requests are refused. A response or indication with unknown types is still delivered,
    // with those attributes in its table.
    if (n_unknown && VAMO_P2P_STUN_IS_REQUEST(m->type)) {
        make_err_resp(m, 420, "Unknown Attribute", unknown, n_unknown, err_resp);
        free(m);
        return 420;
    }
    *out = m;
    return 0;
}

const vamo_p2p_stun_attr *vamo_p2p_stun_msg_find_attr(const vamo_p2p_stun_msg *msg, uint16_t type,
                                                      uint32_t start)
{
    if (!msg)
        return nullptr;
    // Passing the index after an earlier hit as start steps through repeated attributes. A start
    // past the end gives null.
    for (uint32_t i = start; i < msg->attr_count; i++)
        if (msg->attrs[i].type == type)
            return &msg->attrs[i];
    return nullptr;
}

const uint8_t *vamo_p2p_stun_attr_value(const vamo_p2p_stun_msg *msg, const vamo_p2p_stun_attr *a)
{
    // Points into the message, so it is valid until the message is destroyed. Text values have no
    // terminator; use a->length.
    return msg->buf + a->offset;
}

int vamo_p2p_stun_attr_get_uint(const vamo_p2p_stun_msg *msg, const vamo_p2p_stun_attr *a,
                                uint32_t *out)
{
    if (!msg || !a || a->length != 4)
        return VAMO_P2P_ESTUNINATTRLEN;
    *out = get32(msg->buf + a->offset);
    return 0;
}

int vamo_p2p_stun_attr_get_uint64(const vamo_p2p_stun_msg *msg, const vamo_p2p_stun_attr *a,
                                  uint64_t *out)
{
    if (!msg || !a || a->length != 8)
        return VAMO_P2P_ESTUNINATTRLEN;
    const uint8_t *v = msg->buf + a->offset;
    *out = (uint64_t(get32(v)) << 32) | get32(v + 4);
    return 0;
}

int vamo_p2p_stun_attr_get_addr(const vamo_p2p_stun_msg *msg, const vamo_p2p_stun_attr *a,
                                vamo_p2p_sockaddr *out)
{
    // Eight bytes is the smallest address value, which makes the reads of family and port below
    // valid. The loops then need the exact length for the family, tested before each copy.
    if (!msg || !a || !out || a->length < 8)
        return VAMO_P2P_ESTUNINATTRLEN;
    const uint8_t *v = msg->buf + a->offset;
    uint8_t mask[16];
    put32(mask, msg->magic);
    memcpy(mask + 4, msg->tsx_id, 12);
    // XOR is its own inverse, so the mask used for writing restores the address here. It comes
    // from this message's magic and id, so the attribute cannot be read against another message.
    bool x = is_xor_attr(a->type);
    uint16_t port = get16(v + 2);
    if (x)
        port ^= uint16_t(msg->magic >> 16);
    memset(out, 0, sizeof(*out));
    if (v[1] == 1 && a->length == 8) {
        out->family = AF_INET;
        out->addr.ipv4.sin_family = AF_INET;
        uint8_t *d = reinterpret_cast<uint8_t *>(&out->addr.ipv4.sin_addr);
        for (int i = 0; i < 4; i++)
            d[i] = uint8_t(v[4 + i] ^ (x ? mask[i] : 0));
        out->addr.ipv4.sin_port = htons(port);
        return 0;
    }
    if (v[1] == 2 && a->length == 20) {
        out->family = AF_INET6;
        out->addr.ipv6.sin6_family = AF_INET6;
        uint8_t *d = out->addr.ipv6.sin6_addr.s6_addr;
        for (int i = 0; i < 16; i++)
            d[i] = uint8_t(v[4 + i] ^ (x ? mask[i] : 0));
        out->addr.ipv6.sin6_port = htons(port);
        return 0;
    }
    return VAMO_P2P_EINVAF;
}

int vamo_p2p_stun_msg_get_errcode(const vamo_p2p_stun_msg *msg)
{
    const vamo_p2p_stun_attr *a = vamo_p2p_stun_msg_find_attr(msg, VAMO_P2P_STUN_ATTR_ERROR_CODE, 0);
    if (!a || a->length < 4)
        return 0;
    const uint8_t *v = msg->buf + a->offset;
    // The class sits in the low three bits of byte 2: 4 and 1 give 401. A message without
    // ERROR-CODE gives 0, which the client transaction treats like a provisional answer.
    return (v[2] & 7) * 100 + v[3];
}

int vamo_p2p_stun_msg_check_integrity(const vamo_p2p_stun_msg *msg, const uint8_t *key,
                                      size_t key_len)
{
    // Works on decoded messages only, as pkt_len is zero for those built locally. Every failure,
    // missing key and library errors included, becomes 401.
    if (!msg || msg->msgint_index < 0 || !msg->pkt_len || !key || !key_len)
        return 401;
    const vamo_p2p_stun_attr &a = msg->attrs[msg->msgint_index];
    size_t mi_pos = a.offset - 4u;  // attribute header
    uint8_t head[VAMO_P2P_STUN_HEADER_LEN];
    memcpy(head, msg->buf, sizeof(head));
    // The sender computed the MAC with a length ending at this attribute, while the packet's
    // length may also count a FINGERPRINT. With the attribute header at 40 the field must be 44,
    // so a copy of the header is patched and msg stays untouched.
    put16(head + 2, uint16_t(mi_pos + 4 + k_msgint_len - VAMO_P2P_STUN_HEADER_LEN));
    const mbedtls_md_info_t *md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
    mbedtls_md_context_t ctx;
    mbedtls_md_init(&ctx);
    uint8_t mac[20];
    // Each step runs only if the earlier ones succeeded, while the context is freed on both paths.
    int rc = mbedtls_md_setup(&ctx, md, 1);
    rc = rc ? rc : mbedtls_md_hmac_starts(&ctx, key, key_len);
    rc = rc ? rc : mbedtls_md_hmac_update(&ctx, head, sizeof(head));
    rc = rc ? rc
            : mbedtls_md_hmac_update(&ctx, msg->buf + VAMO_P2P_STUN_HEADER_LEN,
                                     mi_pos - VAMO_P2P_STUN_HEADER_LEN);
    rc = rc ? rc : mbedtls_md_hmac_finish(&ctx, mac);
    mbedtls_md_free(&ctx);
    if (rc)
        return 401;
    // Constant-time compare: the result must not leak how many bytes matched.
    uint8_t diff = 0;
    for (size_t i = 0; i < sizeof(mac); i++)
        diff |= uint8_t(mac[i] ^ msg->buf[a.offset + i]);
    return diff ? 401 : 0;
}

// The long-term key is MD5 over "username:realm:password". A change of realm therefore changes the
// key, while a change of nonce does not.
int vamo_p2p_stun_long_term_key(const char *username, const char *realm, const char *password,
                                uint8_t key[16])
{
    if (!username || !realm || !password || !key)
        return VAMO_P2P_EINVAL;
    char text[64 + 1 + 32 + 1 + 64 + 1];
    int n = snprintf(text, sizeof(text), "%s:%s:%s", username, realm, password);
    // The buffer holds 162 characters plus the terminator. A cut text would yield a wrong key
    // without notice, so longer input is refused.
    if (n < 0 || size_t(n) >= sizeof(text))
        return VAMO_P2P_EINVAL;
    const mbedtls_md_info_t *md = mbedtls_md_info_from_type(MBEDTLS_MD_MD5);
    int rc = mbedtls_md(md, reinterpret_cast<const unsigned char *>(text), size_t(n), key);
    // The text contains the password. A plain memset before the return could be optimised away,
    // which this call prevents.
    mbedtls_platform_zeroize(text, sizeof(text));
    return rc == 0 ? 0 : VAMO_P2P_EGENERAL;
}
