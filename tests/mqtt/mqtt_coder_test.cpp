// The MQTT 3.1 packet coder: packets byte for byte, the parsers on whole, short and lying
// packets, and the packet identifier counter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mqtt_coder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for the connection. Each call of the send function adds one element to sent, so
// sent.size() counts sends as well as packets, and a refused packet shows as no new element.
struct Capture {
    std::vector<Bytes> sent;
    int short_by = 0;  // the send function takes this many bytes less
};

// Has the signature the coder expects of its send function; info is the sock_info pointer that
// SetUp stores. The bytes are copied, so they can still be compared after the coder builds its
// next packet.
int capture_send(void *info, const uint8_t *data, uint32_t len)
{
    auto *cap = static_cast<Capture *>(info);
    cap->sent.emplace_back(data, data + len);
    // All len bytes are recorded even when a short send is played: a two-byte ping with short_by 1
    // is stored whole but answered with 1.
    return int(len) - cap->short_by;
}

class CoderTest : public ::testing::Test {
protected:
    // The coder is cleared first and the send hook set last. Tests call mqtt_coder_init again
    // later and go on sending, so they rely on it leaving sock_info and send alone.
    void SetUp() override
    {
        memset(&c, 0, sizeof(c));
        mqtt_coder_init(&c, nullptr);
        c.sock_info = &cap;
        c.send = capture_send;
    }
    // Returns a copy, which later sends can't change. It is empty when nothing was sent, so check
    // that a send succeeded before indexing into it.
    Bytes last() const { return cap.sent.empty() ? Bytes() : cap.sent.back(); }
    MQTT_CODER_S c;
    Capture cap;
};

// Takes ints so that characters and numbers can be mixed in one list; each value is cut to its low
// byte.
Bytes bytes(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v)
        b.push_back(uint8_t(x));
    return b;
}

TEST_F(CoderTest, ConnectWithoutCredentials)
{
    mqtt_coder_set_keepalive(&c, 60);
    EXPECT_EQ(mqtt_send_connect(&c), 1);
    // The length 0x13 is 19: 12 bytes of variable header (2 + 6 for the protocol name, then
    // version, flags and two of keep-alive) and 2 + 5 for the client id. That id, "emqtt", is what
    // a null id in SetUp gives. Flags 0x02 mean a clean session alone, and 0x003C is the
    // keep-alive of 60.
    EXPECT_EQ(last(), bytes({0x10, 0x13, 0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', 0x03, 0x02, 0x00, 0x3C, 0x00,
                             0x05, 'e', 'm', 'q', 't', 't'}));
}

TEST_F(CoderTest, ConnectFlagsFollowEachCredentialOnItsOwn)
{
    // Bit 0x80 announces a user name, 0x40 a password and 0x02 the clean session, so both
    // credentials give 0xC2. Empty strings count as absent, like null.
    struct Case {
        const char *user, *pass;
        uint8_t flags;
    } cases[] = {{"u", nullptr, 0x82}, {nullptr, "p", 0x42}, {"u", "p", 0xC2}, {"", "", 0x02}};
    for (const auto &k : cases) {
        // Starting afresh drops the credentials of the case before. Without it the "u" of the
        // first case would stay stored, as a null argument doesn't clear it, and the second case
        // would send 0xC2 instead of 0x42.
        mqtt_coder_init(&c, "id");
        mqtt_coder_set_auth(&c, k.user, k.pass);
        ASSERT_EQ(mqtt_send_connect(&c), 1);
        Bytes p = last();
        // Byte 11 follows the type, one length byte, the 8-byte protocol name and the version.
        EXPECT_EQ(p[11], k.flags) << (k.user ? k.user : "-") << "/" << (k.pass ? k.pass : "-");
        // Holds only while the remaining length fits one byte, that is up to 127.
        EXPECT_EQ(size_t(p[1]) + 2, p.size());
    }
    // User name then password, each as a string after the client id.
    mqtt_coder_init(&c, "id");
    mqtt_coder_set_auth(&c, "ab", "xyz");
    ASSERT_EQ(mqtt_send_connect(&c), 1);
    Bytes p = last();
    // The client id starts at 14: two bytes of fixed header and 12 of variable header.
    EXPECT_EQ(Bytes(p.begin() + 14, p.end()), bytes({0, 2, 'i', 'd', 0, 2, 'a', 'b', 0, 3, 'x', 'y', 'z'}));
}

TEST_F(CoderTest, FieldsAreCutToTheirLimitsAndEmptyAuthKeepsTheStoredOne)
{
    // Each string is longer than its field, which keeps 49, 40 and 16 characters.
    std::string id(80, 'i'), user(60, 'u'), pass(30, 'p');
    mqtt_coder_init(&c, id.c_str());
    mqtt_coder_set_auth(&c, user.c_str(), pass.c_str());
    EXPECT_EQ(strlen(c.client_id), MQTT_CLIENT_ID_LEN);
    EXPECT_EQ(strlen(c.user_name), MQTT_USER_NAME_LEN);
    EXPECT_EQ(strlen(c.password), MQTT_PASSWORD_LEN);
    // Neither an empty nor a null argument overwrites a stored credential, so the CONNECT below
    // still carries both.
    mqtt_coder_set_auth(&c, "", nullptr);
    EXPECT_EQ(strlen(c.user_name), MQTT_USER_NAME_LEN);
    ASSERT_EQ(mqtt_send_connect(&c), 1);
    // The sum is 123. Longer field limits could push it past 127, and the length would then need a
    // second byte.
    EXPECT_EQ(last()[1], 12 + 2 + 49 + 2 + 40 + 2 + 16);  // the largest CONNECT, one length byte
    // CONNECT draws no packet identifier, so the counter is still at its first value. The next two
    // values are the defaults set by mqtt_coder_init.
    EXPECT_EQ(c.packet_id, 1);
    EXPECT_EQ(c.keepalive, 300);
    EXPECT_EQ(c.clean_session, 1);
}

TEST_F(CoderTest, SmallPackets)
{
    EXPECT_EQ(mqtt_ping(&c), 1);
    EXPECT_EQ(last(), bytes({0xC0, 0x00}));
    EXPECT_EQ(mqtt_disconnect(&c), 1);
    EXPECT_EQ(last(), bytes({0xE0, 0x00}));
    EXPECT_EQ(mqtt_send_puback(&c, 0x1234), 1);
    EXPECT_EQ(last(), bytes({0x40, 0x02, 0x12, 0x34}));
    EXPECT_EQ(mqtt_send_pubrel(&c, 0x0102), 1);
    // PUBREL has 2 in the low four bits of its first byte, where PUBACK has 0. Identifiers go high
    // byte first.
    EXPECT_EQ(last(), bytes({0x62, 0x02, 0x01, 0x02}));
}

TEST_F(CoderTest, SubscribeAndUnsubscribeDrawTheCounter)
{
    uint16_t id = 0;
    EXPECT_EQ(mqtt_send_subscribe(&c, "a/b", &id), 1);
    EXPECT_EQ(id, 1);
    // Length 8 is 2 for the identifier, 2 + 3 for the topic and 1 for the requested QoS.
    // UNSUBSCRIBE has no QoS byte, hence 7 below.
    EXPECT_EQ(last(), bytes({0x82, 0x08, 0x00, 0x01, 0x00, 0x03, 'a', '/', 'b', 0x00}));
    EXPECT_EQ(c.packet_id, 2);
    EXPECT_EQ(mqtt_send_unsubscribe(&c, "a/b", &id), 1);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(last(), bytes({0xA2, 0x07, 0x00, 0x02, 0x00, 0x03, 'a', '/', 'b'}));

    // Two topics of 60 make 2 + 2 x (2 + 60 + 1) = 128, the smallest remaining length that takes
    // two bytes: 0x80 0x01.
    std::string t1(60, 'x'), t2(60, 'y');
    const char *two[] = {t1.c_str(), t2.c_str()};
    EXPECT_EQ(mqtt_multi_topics_subscribe(&c, 2, two, nullptr), 1);
    Bytes p = last();
    EXPECT_EQ(p[1], 0x80);
    EXPECT_EQ(p[2], 0x01);
    EXPECT_EQ(p.size(), 3u + 128u);
    EXPECT_EQ(p[p.size() - 1], 0);
}

TEST_F(CoderTest, SubscribeRefusesMissingOrEmptyTopicsAndSendsNothing)
{
    // The first topic is good in both lists, so a coder that sent or counted before checking the
    // whole list would be caught.
    const char *with_null[] = {"a", nullptr};
    const char *with_empty[] = {"a", ""};
    EXPECT_EQ(mqtt_multi_topics_subscribe(&c, 2, with_null, nullptr), -1);
    EXPECT_EQ(mqtt_multi_topics_subscribe(&c, 2, with_empty, nullptr), -1);
    EXPECT_EQ(mqtt_multi_topics_subscribe(&c, 0, with_null, nullptr), -1);
    EXPECT_EQ(mqtt_multi_topics_subscribe(&c, 1, nullptr, nullptr), -1);
    EXPECT_EQ(mqtt_send_unsubscribe(&c, "", nullptr), -1);
    EXPECT_TRUE(cap.sent.empty());
    // A refused call doesn't use up an identifier either.
    EXPECT_EQ(c.packet_id, 1);
}

TEST_F(CoderTest, PublishLayouts)
{
    const uint8_t pl[] = {'h', 'i'};
    EXPECT_EQ(mqtt_pub_msg_with_qos(&c, "t", pl, 2, 0, 0, 0), 1);
    EXPECT_EQ(last(), bytes({0x30, 0x05, 0x00, 0x01, 't', 'h', 'i'}));
    // The last three arguments are retain, QoS and identifier. The first byte is 0x30 + (1 << 1) +
    // 1 = 0x33, and the identifier stands between topic and payload.
    EXPECT_EQ(mqtt_pub_msg_with_qos(&c, "t", pl, 2, 1, 1, 0x0A0B), 1);
    EXPECT_EQ(last(), bytes({0x33, 0x07, 0x00, 0x01, 't', 0x0A, 0x0B, 'h', 'i'}));
    EXPECT_EQ(mqtt_pub_msg_with_qos(&c, "t", pl, 2, 0, 2, 7), 1);
    EXPECT_EQ(last()[0], 0x34);
    // Any other QoS value: no id, QoS bits 0.
    EXPECT_EQ(mqtt_pub_msg_with_qos(&c, "t", pl, 2, 0, 3, 7), 1);
    EXPECT_EQ(last(), bytes({0x30, 0x05, 0x00, 0x01, 't', 'h', 'i'}));
    // Packet identifier 0 never goes out.
    size_t before = cap.sent.size();
    EXPECT_EQ(mqtt_pub_msg_with_qos(&c, "t", pl, 2, 0, 1, 0), -1);
    EXPECT_EQ(cap.sent.size(), before);
    // A short send is reported.
    cap.short_by = 1;
    // Each function has its own code for a short send, so the three values differ.
    EXPECT_EQ(mqtt_pub_msg_with_qos(&c, "t", pl, 2, 0, 0, 0), -4);
    EXPECT_EQ(mqtt_send_connect(&c), -6);
    EXPECT_EQ(mqtt_ping(&c), -1);
}

TEST(MqttRemainingLength, EncodeAndDecode)
{
    // Seven bits go in each byte, lowest group first, with the top bit set while more follow. The
    // cases sit on both sides of each change of size: 16383 is 0xFF 0x7F, and 16384 is 0x80 0x80
    // 0x01.
    struct Case {
        uint32_t len;
        Bytes code;
    } cases[] = {{0, {0x00}},
                 {127, {0x7F}},
                 {128, {0x80, 0x01}},
                 {16383, {0xFF, 0x7F}},
                 {16384, {0x80, 0x80, 0x01}},
                 {2097151, {0xFF, 0xFF, 0x7F}},
                 {2097152, {0x80, 0x80, 0x80, 0x01}},
                 {MQTT_REMAIN_LEN_MAX, {0xFF, 0xFF, 0xFF, 0x7F}}};
    for (const auto &k : cases) {
        uint8_t out[5] = {};
        int n = mqtt_remaining_length_encode(k.len, out);
        EXPECT_EQ(Bytes(out, out + n), k.code) << k.len;
        // The size and decode functions expect a packet from its first byte, so a type byte goes
        // in front. The size returned counts the length bytes alone, and the body need not have
        // arrived.
        Bytes pkt = {0x30};
        pkt.insert(pkt.end(), k.code.begin(), k.code.end());
        EXPECT_EQ(mqtt_remaining_length_size(pkt.data(), uint32_t(pkt.size())), n) << k.len;
        EXPECT_EQ(mqtt_remaining_length_decode(pkt.data(), uint32_t(pkt.size())), k.len);
        // One byte fewer: the field is not complete yet.
        EXPECT_EQ(mqtt_remaining_length_size(pkt.data(), uint32_t(pkt.size() - 1)), 0) << k.len;
    }
    uint8_t out[5];
    // A length too large for four bytes encodes to 0 bytes.
    EXPECT_EQ(mqtt_remaining_length_encode(MQTT_REMAIN_LEN_MAX + 1, out), 0);
    const uint8_t five[] = {0x30, 0x80, 0x80, 0x80, 0x80, 0x01};
    // The fourth length byte still announces another, which is malformed (-1); more input can't
    // mend it, unlike the incomplete field above (0).
    EXPECT_EQ(mqtt_remaining_length_size(five, sizeof(five)), -1);
}

TEST_F(CoderTest, PublishParsedBack)
{
    // With 300 characters the topic length needs both its bytes, and the remaining length, 2 + 300
    // + 2 + 3 = 307, needs two as well, so a parser assuming a fixed two-byte header would fail.
    std::string topic(300, 'T');
    const uint8_t pl[] = {1, 2, 3};
    ASSERT_EQ(mqtt_pub_msg_with_qos(&c, topic.c_str(), pl, 3, 0, 1, 0xBEEF), 1);
    Bytes p = last();
    uint32_t n = uint32_t(p.size());
    ASSERT_EQ(mqtt_remaining_length_size(p.data(), n), 2);
    EXPECT_EQ(p[1 + 2 + 2 + 300], 0xBE);
    EXPECT_EQ(mqtt_packet_id_get(p.data(), n), 0xBEEF);
    const uint8_t *t = nullptr, *d = nullptr;
    uint32_t tl = 0, dl = 0;
    ASSERT_EQ(mqtt_publish_topic_ref(p.data(), n, &t, &tl), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t), tl), topic);
    ASSERT_EQ(mqtt_publish_payload_ref(p.data(), n, &d, &dl), 0);
    EXPECT_EQ(Bytes(d, d + dl), Bytes(pl, pl + 3));
    uint8_t buf[4];
    EXPECT_EQ(mqtt_publish_payload_copy(p.data(), n, buf, sizeof(buf)), 3);
    EXPECT_EQ(mqtt_publish_topic_copy(p.data(), n, buf, sizeof(buf)), -1);  // does not fit

    // QoS 0 carries no id; a zero-length topic and an empty payload are well-formed.
    ASSERT_EQ(mqtt_pub_msg_with_qos(&c, "", nullptr, 0, 0, 0, 0), 1);
    p = last();
    EXPECT_EQ(p, bytes({0x30, 0x02, 0x00, 0x00}));
    // Identifier 0 stands for "none", which works because 0 is never sent as a real one.
    EXPECT_EQ(mqtt_packet_id_get(p.data(), 4), 0);
    ASSERT_EQ(mqtt_publish_topic_ref(p.data(), 4, &t, &tl), 0);
    EXPECT_EQ(tl, 0u);
    ASSERT_EQ(mqtt_publish_payload_ref(p.data(), 4, &d, &dl), 0);
    EXPECT_EQ(dl, 0u);
}

TEST(MqttParsers, LengthsFromTheWireAreChecked)
{
    struct Case {
        const char *what;
        Bytes pkt;
    } bad[] = {
        {"topic length past the end", {0x30, 0x04, 0x00, 0x09, 'a', 'b'}},
        {"remaining length past the buffer", {0x30, 0x10, 0x00, 0x01, 'a'}},
        {"no room for the topic length", {0x30, 0x01, 0x00}},
        {"QoS 1 without room for the id", {0x32, 0x03, 0x00, 0x01, 'a'}},
        {"malformed remaining length", {0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"not a PUBLISH", {0x40, 0x02, 0x00, 0x01}},
    };
    for (const auto &k : bad) {
        // The outputs start with a non-null pointer, never read through, and lengths of 9, so the
        // checks below show that a failed parse resets them.
        const uint8_t *t = reinterpret_cast<const uint8_t *>(1), *d = t;
        uint32_t tl = 9, dl = 9;
        uint32_t n = uint32_t(k.pkt.size());
        // The topic is refused even where it would fit by itself: with QoS 1 and length 3, the
        // topic takes all 3 bytes and leaves none for the identifier.
        EXPECT_EQ(mqtt_publish_topic_ref(k.pkt.data(), n, &t, &tl), -1) << k.what;
        EXPECT_EQ(mqtt_publish_payload_ref(k.pkt.data(), n, &d, &dl), -1) << k.what;
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(tl, 0u);
        EXPECT_EQ(dl, 0u);
    }
    // Both limits count: the announced length (short PUBACK) and the bytes really there (cut off).
    // The two PUBLISH cases with 0x12 0x34 differ only in QoS, which decides whether those bytes
    // are payload or identifier.
    struct IdCase {
        const char *what;
        Bytes pkt;
        uint16_t id;
    } ids[] = {
        {"PUBACK", {0x40, 0x02, 0x12, 0x34}, 0x1234},
        {"SUBACK", {0x90, 0x03, 0x00, 0x07, 0x00}, 7},
        {"short PUBACK", {0x40, 0x01, 0x12}, 0},
        {"PUBACK cut off", {0x40, 0x02, 0x12}, 0},
        {"PINGRESP", {0xD0, 0x00}, 0},
        {"CONNACK", {0x20, 0x02, 0x00, 0x00}, 0},
        {"QoS 0 PUBLISH", {0x30, 0x05, 0x00, 0x01, 'a', 0x12, 0x34}, 0},
        {"QoS 1 PUBLISH", {0x32, 0x05, 0x00, 0x01, 'a', 0x12, 0x34}, 0x1234},
        {"QoS 1 PUBLISH cut off", {0x32, 0x05, 0x00, 0x01, 'a', 0x12}, 0},
    };
    for (const auto &k : ids)
        EXPECT_EQ(mqtt_packet_id_get(k.pkt.data(), uint32_t(k.pkt.size())), k.id) << k.what;
}

TEST_F(CoderTest, PacketIdCounterWrapsPastZero)
{
    uint16_t id = 99;
    // QoS 0 needs no identifier: it yields 0 and leaves the counter where it was.
    mqtt_next_packet_id(&c, 0, &id);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(c.packet_id, 1);
    mqtt_next_packet_id(&c, 1, &id);
    EXPECT_EQ(id, 1);
    // 0xFFFF is still handed out; the counter then goes on at 1, skipping 0.
    c.packet_id = 0xFFFF;
    mqtt_next_packet_id(&c, 2, &id);
    EXPECT_EQ(id, 0xFFFF);
    mqtt_next_packet_id(&c, 1, &id);
    EXPECT_EQ(id, 1);
    c.packet_id = 0;  // even a counter set to 0 by hand gives no 0
    EXPECT_EQ(mqtt_send_subscribe(&c, "a", &id), 1);
    EXPECT_EQ(id, 1);
}

}  // namespace

namespace {

// The packets of an outside MQTT 3.1 client (python3-paho-mqtt), one per line.
std::vector<Bytes> paho_packets()
{
    std::vector<Bytes> out;
    std::string cmd = std::string("/usr/bin/python3 ") + PAHO_SCRIPT;
    FILE *f = popen(cmd.c_str(), "r");
    // A missing interpreter doesn't end here, since the shell itself starts; it gives no lines.
    // Either way the list is empty and the caller's count check reports it.
    if (!f)
        return out;
    // Room for 255 packet bytes: 510 hex digits, the newline and the closing 0. A longer line
    // would be read as two packets.
    char line[512];
    while (fgets(line, sizeof(line), f)) {
        Bytes b;
        // Two hex digits make one byte. std::stoi throws on anything else, so the script may print
        // nothing but hex.
        for (size_t i = 0; line[i] && line[i + 1] && line[i] != '\n'; i += 2)
            b.push_back(uint8_t(std::stoi(std::string(line + i, 2), nullptr, 16)));
        out.push_back(b);
    }
    pclose(f);
    return out;
}

TEST_F(CoderTest, SamePacketsAsAnOutsideClient)
{
    // Packets are compared by position, so the calls below must keep the script's order.
    std::vector<Bytes> paho = paho_packets();
    ASSERT_EQ(paho.size(), 8u) << "python3-paho-mqtt did not run";
    mqtt_coder_set_keepalive(&c, 60);
    ASSERT_EQ(mqtt_send_connect(&c), 1);
    ASSERT_EQ(mqtt_send_subscribe(&c, "a/b", nullptr), 1);
    uint16_t id = 0;
    // SUBSCRIBE drew 1, so this draws 2 for the PUBLISH, and UNSUBSCRIBE then takes 3. Another
    // order would change the bytes.
    mqtt_next_packet_id(&c, 1, &id);
    const uint8_t hi[] = {'h', 'i'};
    ASSERT_EQ(mqtt_pub_msg_with_qos(&c, "t", hi, 2, 0, 1, id), 1);
    ASSERT_EQ(mqtt_send_unsubscribe(&c, "a/b", nullptr), 1);
    ASSERT_EQ(mqtt_ping(&c), 1);
    ASSERT_EQ(mqtt_disconnect(&c), 1);
    // Set only now, so that the first CONNECT goes without credentials and the second with them.
    mqtt_coder_set_auth(&c, "user", "pw");
    ASSERT_EQ(mqtt_send_connect(&c), 1);
    ASSERT_EQ(mqtt_disconnect(&c), 1);
    // Must stop the test on a difference, as the loop indexes both lists by one count.
    ASSERT_EQ(cap.sent.size(), paho.size());
    for (size_t i = 0; i < paho.size(); i++)
        EXPECT_EQ(cap.sent[i], paho[i]) << "packet " << i;

    // The outside client's PUBLISH parsed back.
    const Bytes &pub = paho[2];
    const uint8_t *t = nullptr, *d = nullptr;
    uint32_t tl = 0, dl = 0;
    EXPECT_EQ(mqtt_packet_id_get(pub.data(), uint32_t(pub.size())), 2);
    ASSERT_EQ(mqtt_publish_topic_ref(pub.data(), uint32_t(pub.size()), &t, &tl), 0);
    ASSERT_EQ(mqtt_publish_payload_ref(pub.data(), uint32_t(pub.size()), &d, &dl), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t), tl), "t");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d), dl), "hi");
}

}  // namespace
