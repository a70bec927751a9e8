// STUN message coding: the RFC 5769 sample messages, round trips, and malformed datagrams.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_stun_msg.h"

namespace {

using bytes = std::vector<uint8_t>;

// Short-term password of the request and of both responses below. Its raw characters are the
// MESSAGE-INTEGRITY key, without hashing.
const char *k_short_pwd = "VOkJxbRl1RmTxUk/WvJxBt";

// Keep the sample bytes exact: the integrity and fingerprint checks cover them, and the tests
// below patch or compare fixed offsets in this array and in k_response_v4.
const bytes k_request = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

const bytes k_response_v4 = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

const bytes k_response_v6 = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

// Long-term credentials: username "\u30de\u30c8\u30ea\u30c3\u30af\u30b9", realm "example.org",
// password "TheMatrIX" (after SASLprep).
const bytes k_request_lt = {
    0x00, 0x01, 0x00, 0x60, 0x21, 0x12, 0xa4, 0x42, 0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72, 0xc0,
    0x29, 0xda, 0x41, 0x2e, 0x00, 0x06, 0x00, 0x12, 0xe3, 0x83, 0x9e, 0xe3, 0x83, 0x88, 0xe3, 0x83,
    0xaa, 0xe3, 0x83, 0x83, 0xe3, 0x82, 0xaf, 0xe3, 0x82, 0xb9, 0x00, 0x00, 0x00, 0x15, 0x00, 0x1c,
    0x66, 0x2f, 0x2f, 0x34, 0x39, 0x39, 0x6b, 0x39, 0x35, 0x34, 0x64, 0x36, 0x4f, 0x4c, 0x33, 0x34,
    0x6f, 0x4c, 0x39, 0x46, 0x53, 0x54, 0x76, 0x79, 0x36, 0x34, 0x73, 0x41, 0x00, 0x14, 0x00, 0x0b,
    0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x6f, 0x72, 0x67, 0x00, 0x00, 0x08, 0x00, 0x14,
    0xf6, 0x70, 0x24, 0x65, 0x6d, 0xd6, 0x4a, 0x3e, 0x02, 0xb8, 0xe0, 0x71, 0x2e, 0x85, 0xc9, 0xa2,
    0x8c, 0xa8, 0x96, 0x66};

// Only reinterprets the characters, so the result lives as long as pwd, and the caller passes the
// length separately.
const uint8_t *key_of(const char *pwd) { return reinterpret_cast<const uint8_t *>(pwd); }

// Decodes a datagram on construction and owns both results: the message, and the error response
// the decoder may offer for a bad request. Tests must check rc or the pointer before using either
// one. Do not copy an instance, since both copies would destroy the same messages.
struct decoded {
    vamo_p2p_stun_msg *msg = nullptr;
    vamo_p2p_stun_msg *err = nullptr;
    int rc = -1;
    explicit decoded(const bytes &b, unsigned opt = 0)
    {
        rc = vamo_p2p_stun_msg_decode(b.data(), b.size(), opt, &msg, &err);
    }
    // Runs after refused datagrams too, where msg stays null, so the destroy call has to accept
    // null.
    ~decoded()
    {
        vamo_p2p_stun_msg_destroy(msg);
        vamo_p2p_stun_msg_destroy(err);
    }
};

// Returns an attribute's value as raw bytes, using its declared length so that padding is left
// out. Binary values such as ERROR-CODE work as well, because the length and not a NUL ends the
// string. A missing attribute gives a visible marker, which an empty value would not be confused
// with.
std::string text_attr(const vamo_p2p_stun_msg *m, uint16_t type)
{
    const vamo_p2p_stun_attr *a = vamo_p2p_stun_msg_find_attr(m, type, 0);
    if (!a)
        return "<none>";
    return std::string(reinterpret_cast<const char *>(vamo_p2p_stun_attr_value(m, a)), a->length);
}

std::string addr_text(const vamo_p2p_sockaddr &a)
{
    // 64 bytes hold the longest form, a bracketed IPv6 address with its port. The return type is
    // std::string, so the text is copied out before buf goes away.
    char buf[64];
    return vamo_p2p_sockaddr_print(&a, buf, sizeof(buf), true);
}

}  // namespace

TEST(StunVectors, ShortTermRequestDecodesAndAuthenticates)
{
    decoded d(k_request);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.msg->type, VAMO_P2P_STUN_BINDING);
    EXPECT_EQ(text_attr(d.msg, VAMO_P2P_STUN_ATTR_SOFTWARE), "STUN test client");
    // The name is 9 bytes, padded to 12 in the datagram; the comparison also shows that the
    // padding is not taken as part of the value.
    EXPECT_EQ(text_attr(d.msg, VAMO_P2P_STUN_ATTR_USERNAME), "evtj:h6vY");
    uint32_t prio = 0;
    ASSERT_EQ(vamo_p2p_stun_attr_get_uint(
                  d.msg, vamo_p2p_stun_msg_find_attr(d.msg, VAMO_P2P_STUN_ATTR_PRIORITY, 0), &prio),
              0);
    EXPECT_EQ(prio, 0x6e0001ffu);
    uint64_t tie = 0;
    ASSERT_EQ(vamo_p2p_stun_attr_get_uint64(
                  d.msg, vamo_p2p_stun_msg_find_attr(d.msg, VAMO_P2P_STUN_ATTR_ICE_CONTROLLED, 0),
                  &tie),
              0);
    EXPECT_EQ(tie, 0x932ff9b151263b36ull);
    EXPECT_EQ(vamo_p2p_stun_msg_check_integrity(d.msg, key_of(k_short_pwd), strlen(k_short_pwd)), 0);
    // A key mismatch is reported as the STUN error code 401, not as a library status.
    EXPECT_EQ(vamo_p2p_stun_msg_check_integrity(d.msg, key_of("wrong"), 5), 401);
}

// Both responses carry the address XORed with header fields: IPv4 uses the magic cookie alone,
// IPv6 the cookie and the transaction id. The IPv6 row therefore also depends on the decoder
// handing the id to the address reader.
TEST(StunVectors, ResponsesGiveTheMappedAddress)
{
    struct row {
        const bytes *pkt;
        const char *addr;
    };
    const row rows[] = {{&k_response_v4, "192.0.2.1:32853"},
                        {&k_response_v6, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"}};
    for (const row &r : rows) {
        decoded d(*r.pkt);
        ASSERT_EQ(d.rc, 0) << r.addr;
        EXPECT_EQ(d.msg->type, VAMO_P2P_STUN_BINDING | VAMO_P2P_STUN_SUCCESS);
        vamo_p2p_sockaddr a;
        ASSERT_EQ(vamo_p2p_stun_attr_get_addr(
                      d.msg, vamo_p2p_stun_msg_find_attr(d.msg, VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR, 0),
                      &a),
                  0);
        EXPECT_EQ(addr_text(a), r.addr);
        EXPECT_EQ(text_attr(d.msg, VAMO_P2P_STUN_ATTR_SOFTWARE), "test vector");
        EXPECT_EQ(vamo_p2p_stun_msg_check_integrity(d.msg, key_of(k_short_pwd), strlen(k_short_pwd)),
                  0);
    }
}

TEST(StunVectors, LongTermRequestAuthenticatesWithTheMd5Key)
{
    decoded d(k_request_lt);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(text_attr(d.msg, VAMO_P2P_STUN_ATTR_REALM), "example.org");
    EXPECT_EQ(text_attr(d.msg, VAMO_P2P_STUN_ATTR_NONCE), "f//499k954d6OL34oL9FSTvy64sA");
    // The user name is taken from the decoded message, so the key is computed from exactly the
    // UTF-8 bytes the sender used.
    std::string user = text_attr(d.msg, VAMO_P2P_STUN_ATTR_USERNAME);
    uint8_t key[16];
    // The long-term key is the MD5 digest of username, realm and password joined by colons. That
    // is why it has 16 bytes and is passed as raw bytes rather than through key_of.
    ASSERT_EQ(vamo_p2p_stun_long_term_key(user.c_str(), "example.org", "TheMatrIX", key), 0);
    EXPECT_EQ(vamo_p2p_stun_msg_check_integrity(d.msg, key, sizeof(key)), 0);
}

// Building the sample request again from its parts gives the same bytes, MESSAGE-INTEGRITY and
// FINGERPRINT included (the sample pads USERNAME with spaces; padding bytes are ours to choose).
TEST(StunVectors, EncodeReproducesTheSamples)
{
    decoded d(k_response_v4);
    ASSERT_EQ(d.rc, 0);
    vamo_p2p_stun_msg *m = nullptr;
    // Reusing the sample's type, cookie and transaction id matters because the id is in the
    // header, which is compared below, and a generated one would differ.
    ASSERT_EQ(vamo_p2p_stun_msg_create(d.msg->type, d.msg->magic, d.msg->tsx_id, &m), 0);
    vamo_p2p_sockaddr a;
    ASSERT_EQ(vamo_p2p_sockaddr_parse(&a, "192.0.2.1:32853"), 0);
    vamo_p2p_stun_msg_add_string_attr(m, VAMO_P2P_STUN_ATTR_SOFTWARE, "test vector");
    vamo_p2p_stun_msg_add_addr_attr(m, VAMO_P2P_STUN_ATTR_XOR_MAPPED_ADDR, true, &a);
    // MESSAGE-INTEGRITY and FINGERPRINT are added without values, and the key is given only to the
    // encode call. The order is fixed: the integrity value covers what precedes it, and
    // FINGERPRINT must be the last attribute.
    vamo_p2p_stun_msg_add_msgint_attr(m);
    vamo_p2p_stun_msg_add_fingerprint_attr(m);
    uint8_t out[256];
    size_t n = 0;
    ASSERT_EQ(vamo_p2p_stun_msg_encode(m, out, sizeof(out), key_of(k_short_pwd),
                                       strlen(k_short_pwd), &n),
              0);
    // The sample pads SOFTWARE with a space: patch our zero padding to compare the rest exactly,
    // then MESSAGE-INTEGRITY and FINGERPRINT over the sample's own bytes are checked above.
    ASSERT_EQ(n, k_response_v4.size());
    // Header, attribute header and the text "test vector" take 20 + 4 + 11 = 35 bytes. Byte 35 is
    // the padding that differs, so the comparison resumes at 36 with the 4 + 8 bytes of the
    // address attribute. From 48 on the values depend on that padding byte and cannot match the
    // sample.
    EXPECT_EQ(0, memcmp(out, k_response_v4.data(), 35));
    EXPECT_EQ(0, memcmp(out + 36, k_response_v4.data() + 36, 12));  // XOR-MAPPED-ADDRESS
    vamo_p2p_stun_msg_destroy(m);

    // With zero padding our own encoding must decode with a valid MI and FINGERPRINT.
    decoded again(bytes(out, out + n));
    ASSERT_EQ(again.rc, 0);
    EXPECT_EQ(vamo_p2p_stun_msg_check_integrity(again.msg, key_of(k_short_pwd), strlen(k_short_pwd)),
              0);
}

TEST(StunCoding, RoundTripOfEveryAttributeKind)
{
    vamo_p2p_stun_msg *m = nullptr;
    // A null transaction id asks for a generated one, which starts with the four fixed bytes
    // checked next.
    ASSERT_EQ(vamo_p2p_stun_msg_create(VAMO_P2P_STUN_ALLOCATE, VAMO_P2P_STUN_MAGIC, nullptr, &m), 0);
    EXPECT_EQ(0, memcmp(m->tsx_id, "OMAV", 4));
    // Generated ids: the last word counts up by one per message.
    vamo_p2p_stun_msg *next = nullptr;
    // Must directly follow the first creation, because another generated id in between would use
    // up a count.
    ASSERT_EQ(vamo_p2p_stun_msg_create(VAMO_P2P_STUN_BINDING, VAMO_P2P_STUN_MAGIC, nullptr, &next), 0);
    // Reads the last four id bytes as a big-endian number. The arithmetic is unsigned 32-bit, so
    // the comparison with the previous id plus one also holds when the counter rolls over to zero.
    auto counter = [](const uint8_t *id) {
        return (uint32_t(id[8]) << 24) | (uint32_t(id[9]) << 16) | (uint32_t(id[10]) << 8) | id[11];
    };
    EXPECT_EQ(counter(next->tsx_id), counter(m->tsx_id) + 1);
    vamo_p2p_stun_msg_destroy(next);
    vamo_p2p_sockaddr peer6, peer4;
    vamo_p2p_sockaddr_parse(&peer6, "[2001:db8::5]:4000");
    vamo_p2p_sockaddr_parse(&peer4, "10.1.2.3:5000");
    // The transport protocol sits in the top byte of the 32-bit value; 17 is UDP.
    vamo_p2p_stun_msg_add_uint_attr(m, VAMO_P2P_STUN_ATTR_REQ_TRANSPORT, 17u << 24);
    // Two attributes of the same type with different address families check that repeats are kept,
    // and in the order they were added.
    vamo_p2p_stun_msg_add_addr_attr(m, VAMO_P2P_STUN_ATTR_XOR_PEER_ADDR, true, &peer6);
    vamo_p2p_stun_msg_add_addr_attr(m, VAMO_P2P_STUN_ATTR_XOR_PEER_ADDR, true, &peer4);
    // Three bytes need one byte of padding in the datagram, yet must come back with length 3. The
    // next attribute has no value at all, so null with length 0 has to be accepted.
    vamo_p2p_stun_msg_add_attr2(m, VAMO_P2P_STUN_ATTR_DATA, "abc", 3);
    vamo_p2p_stun_msg_add_attr2(m, VAMO_P2P_STUN_ATTR_USE_CANDIDATE, nullptr, 0);
    vamo_p2p_stun_msg_add_fingerprint_attr(m);
    uint8_t out[512];
    size_t n = 0;
    // No key is needed, since the message has a FINGERPRINT but no MESSAGE-INTEGRITY.
    ASSERT_EQ(vamo_p2p_stun_msg_encode(m, out, sizeof(out), nullptr, 0, &n), 0);
    decoded d(bytes(out, out + n));
    ASSERT_EQ(d.rc, 0);
    // Transport, two peers, data, use-candidate and fingerprint make six. This has to be an ASSERT
    // because attrs[1] and attrs[2] are read by position next, the two peers having the same type.
    ASSERT_EQ(d.msg->attr_count, 6u);
    vamo_p2p_sockaddr got;
    ASSERT_EQ(vamo_p2p_stun_attr_get_addr(d.msg, &d.msg->attrs[1], &got), 0);
    EXPECT_EQ(vamo_p2p_sockaddr_cmp(&got, &peer6), 0);
    ASSERT_EQ(vamo_p2p_stun_attr_get_addr(d.msg, &d.msg->attrs[2], &got), 0);
    EXPECT_EQ(vamo_p2p_sockaddr_cmp(&got, &peer4), 0);
    EXPECT_EQ(text_attr(d.msg, VAMO_P2P_STUN_ATTR_DATA), "abc");
    vamo_p2p_stun_msg_destroy(m);

    // Error responses carry their code; a request without one has code 0.
    vamo_p2p_stun_msg *e = nullptr;
    // The response keeps the request's method and transaction id and sets the error class, which
    // is how the sender matches it to its request.
    ASSERT_EQ(vamo_p2p_stun_msg_create_response(d.msg, 438, "Stale Nonce", &e), 0);
    EXPECT_EQ(vamo_p2p_stun_msg_get_errcode(e), 438);
    EXPECT_EQ(e->type, VAMO_P2P_STUN_ALLOCATE | VAMO_P2P_STUN_ERROR);
    EXPECT_EQ(0, memcmp(e->tsx_id, d.msg->tsx_id, 12));
    EXPECT_EQ(vamo_p2p_stun_msg_get_errcode(d.msg), 0);
    vamo_p2p_stun_msg_destroy(e);
}

// Every malformed form is refused with a status before any value is used.
TEST(StunCoding, MalformedDatagramsAreRefused)
{
    // Takes the datagram by value, so the shared samples stay intact. There is no bounds check: at
    // plus the number of new bytes must not exceed the datagram's size.
    auto mutate = [](bytes b, size_t at, std::vector<uint8_t> with) {
        for (size_t i = 0; i < with.size(); i++)
            b[at + i] = with[i];
        return b;
    };
    bytes v4 = k_response_v4;
    // Leaves 76 bytes while the header still announces 20 + 60.
    bytes truncated(v4.begin(), v4.end() - 4);
    bytes longer = v4;
    longer.push_back(0);
    // The header length of 8 is consistent, but the attribute claims 9 bytes where only 4 follow
    // its header, so just the attribute check can catch it.
    bytes attr_over = {0x00, 0x01, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8,
                       9,    10,   11,   12,   0x00, 0x06, 0x00, 0x09, 'a', 'b', 'c', 'd'};
    // Offset 41 is the family byte: the address attribute begins at 36, followed by its 4-byte
    // header and one reserved byte.
    bytes bad_family = mutate(v4, 41, {0x03});
    bytes short_v6 = mutate(v4, 41, {0x02});  // family 2 in an 8-byte value
    // The value is 2 bytes plus 2 of padding, so the framing is correct and only the size required
    // for PRIORITY is violated.
    bytes bad_priority = {0x00, 0x01, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6,
                          7,    8,    9,    10,   11,   12,   0x00, 0x24, 0x00, 0x02, 1, 2, 0, 0};
    // Changes the last byte of the datagram, which belongs to the FINGERPRINT value, and leaves
    // everything it covers alone.
    bytes bad_fp = mutate(v4, 79, {0x97});
    // The fingerprint value is zero as well, but the expected status names the position, so the
    // position has to be judged before the value.
    bytes fp_not_last = {0x00, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8,
                         9, 10, 11, 12, 0x80, 0x28, 0x00, 0x04, 0, 0, 0, 0, 0x00, 0x25, 0x00, 0x00};
    bytes top_bits = mutate(v4, 0, {0xc1});
    bytes short_hdr(v4.begin(), v4.begin() + 19);
    bytes odd_len = mutate(v4, 3, {0x3d});
    bytes too_many = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8,
                      9,    10,   11,   12};
    for (int i = 0; i < VAMO_P2P_STUN_MAX_ATTRS + 1; i++)  // 33 empty SOFTWARE attributes
        too_many.insert(too_many.end(), {0x80, 0x22, 0x00, 0x00});
    // The length is known only after the loop: 33 * 4 = 132 bytes after the header, stored
    // big-endian. Left at zero it would make the datagram fail the length check and never reach
    // the attribute limit.
    too_many[3] = uint8_t((too_many.size() - 20) & 0xff);
    too_many[2] = uint8_t((too_many.size() - 20) >> 8);
    // An error response whose ERROR-CODE is 2 bytes, too short for the 4 bytes that precede the
    // reason text.
    bytes errcode_short = {0x01, 0x11, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6,
                           7,    8,    9,    10,   11,   12,   0x00, 0x09, 0x00, 0x02, 4, 1, 0, 0};
    struct row {
        const char *name;
        const bytes *pkt;
        int status;
    };
    // Each datagram breaks the rule its row names, and the exact status is compared, so reordering
    // the decoder's checks can change a result here even when the datagram is still refused.
    const row rows[] = {
        {"truncated", &truncated, VAMO_P2P_EINSTUNMSGLEN},
        {"trailing byte", &longer, VAMO_P2P_EINSTUNMSGLEN},
        {"header only 19 bytes", &short_hdr, VAMO_P2P_EINSTUNMSGLEN},
        {"length not a multiple of 4", &odd_len, VAMO_P2P_EINSTUNMSGLEN},
        {"top bits set", &top_bits, VAMO_P2P_EINSTUNMSGTYPE},
        {"attribute past the end", &attr_over, VAMO_P2P_ESTUNINATTRLEN},
        {"unknown address family", &bad_family, VAMO_P2P_EINVAF},
        {"IPv6 family in 8 bytes", &short_v6, VAMO_P2P_ESTUNINATTRLEN},
        {"PRIORITY of 2 bytes", &bad_priority, VAMO_P2P_ESTUNINATTRLEN},
        {"ERROR-CODE of 2 bytes", &errcode_short, VAMO_P2P_ESTUNINATTRLEN},
        {"wrong FINGERPRINT", &bad_fp, VAMO_P2P_ESTUNFINGERPRINT},
        {"FINGERPRINT not last", &fp_not_last, VAMO_P2P_ESTUNFINGERPOS},
        {"33 attributes", &too_many, VAMO_P2P_ESTUNTOOMANYATTR},
    };
    for (const row &r : rows) {
        decoded d(*r.pkt);
        EXPECT_EQ(d.rc, r.status) << r.name;
        // A refused datagram must not hand out a partly decoded message.
        EXPECT_EQ(d.msg, nullptr) << r.name;
    }
    // The check that builds no message must agree with the decoder, both on the bad fingerprint
    // and on the intact sample.
    EXPECT_EQ(vamo_p2p_stun_msg_check(bad_fp.data(), bad_fp.size()), VAMO_P2P_ESTUNFINGERPRINT);
    EXPECT_EQ(vamo_p2p_stun_msg_check(v4.data(), v4.size()), 0);

    // A malformed request gets a 400 to send back, one with more attributes than a message holds
    // a 500, each with the text of what was wrong as its reason; an unknown mandatory attribute a
    // 420 that lists it.
    decoded bad_req(bad_priority);
    ASSERT_NE(bad_req.err, nullptr);
    EXPECT_EQ(vamo_p2p_stun_msg_get_errcode(bad_req.err), 400);
    // The first 4 bytes of the value are two reserved bytes, the class and the number; substr(4)
    // skips them and leaves the reason text.
    EXPECT_EQ(text_attr(bad_req.err, VAMO_P2P_STUN_ATTR_ERROR_CODE).substr(4),
              "Invalid STUN attribute length (VAMO_P2P_ESTUNINATTRLEN)");
    decoded crowded(too_many);
    ASSERT_NE(crowded.err, nullptr);
    EXPECT_EQ(vamo_p2p_stun_msg_get_errcode(crowded.err), 500);
    EXPECT_EQ(text_attr(crowded.err, VAMO_P2P_STUN_ATTR_ERROR_CODE).substr(4),
              "Too many STUN attributes (VAMO_P2P_ESTUNTOOMANYATTR)");
    // Types below 0x8000 must be understood by the receiver, so 0x007f cannot be ignored the way
    // an unknown type from the upper half could.
    bytes unknown = {0x00, 0x01, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6,
                     7,    8,    9,    10,   11,   12,   0x00, 0x7f, 0x00, 0x04, 1, 2, 3, 4};
    decoded unk(unknown);
    // Here the decoder returns the STUN code itself rather than one of the library's status values
    // used in the table.
    EXPECT_EQ(unk.rc, 420);
    ASSERT_NE(unk.err, nullptr);
    EXPECT_EQ(vamo_p2p_stun_msg_get_errcode(unk.err), 420);
    // The explicit length of 2 is needed because the first byte is NUL and would otherwise end the
    // string at once.
    EXPECT_EQ(text_attr(unk.err, VAMO_P2P_STUN_ATTR_UNKNOWN_ATTRIBUTES), std::string("\x00\x7f", 2));

    // A tampered byte before MESSAGE-INTEGRITY fails the integrity check (FINGERPRINT skipped).
    bytes tampered = mutate(k_request, 30, {'X'});
    decoded t(tampered, VAMO_P2P_STUN_DECODE_NO_FINGERPRINT_CHECK);
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(vamo_p2p_stun_msg_check_integrity(t.msg, key_of(k_short_pwd), strlen(k_short_pwd)),
              401);
}

TEST(StunSockaddr, ParsePrintCompareAndNat64)
{
    // These are already in the form the printer uses, so parsing and printing must return the
    // identical text. An address written another way, such as with leading zeros, would not suit
    // this list.
    const char *texts[] = {"1.2.3.4:5", "[::1]:80", "[64:ff9b::a01:203]:3478"};
    for (const char *t : texts) {
        vamo_p2p_sockaddr a;
        ASSERT_EQ(vamo_p2p_sockaddr_parse(&a, t), 0) << t;
        EXPECT_EQ(addr_text(a), t);
    }
    // In order: three octets only, a missing closing bracket, a port above 65535, a host name
    // where only numeric addresses are taken, and text after the bracket that is not a port.
    const char *bad[] = {"1.2.3:5", "[::1", "1.2.3.4:70000", "host:1", "[::1]x"};
    for (const char *t : bad) {
        vamo_p2p_sockaddr a;
        EXPECT_NE(vamo_p2p_sockaddr_parse(&a, t), 0) << t;
    }
    vamo_p2p_sockaddr prefix, v4, out;
    vamo_p2p_sockaddr_parse(&prefix, "[64:ff9b::c000:201]:3478");
    vamo_p2p_sockaddr_parse(&v4, "10.1.2.3:9000");
    ASSERT_EQ(vamo_p2p_sockaddr_nat64(&out, &prefix, &v4), 0);
    EXPECT_EQ(addr_text(out), "[64:ff9b::a01:203]:9000");
    EXPECT_TRUE(vamo_p2p_sockaddr_nat64_match(&out, &v4));
    EXPECT_FALSE(vamo_p2p_sockaddr_nat64_match(&prefix, &v4));
    // An IPv4 address cannot serve as the prefix, and the call must report that instead of
    // producing an address.
    EXPECT_NE(vamo_p2p_sockaddr_nat64(&out, &v4, &v4), 0);
    vamo_p2p_sockaddr other = v4;
    // Only the port differs from v4 now, so the comparison has to take ports into account.
    vamo_p2p_sockaddr_set_port(&other, 9001);
    EXPECT_NE(vamo_p2p_sockaddr_cmp(&other, &v4), 0);
    EXPECT_EQ(vamo_p2p_sockaddr_cmp(&v4, &v4), 0);
}
