// The pure parts of session admission: the 104-byte record, the slot table, the detector.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "p2p_slot.h"

namespace {

vamo_ipc_p2p_auth_t device_auth(const char *passwd, const char *key)
{
    vamo_ipc_p2p_auth_t a{};
    snprintf(a.user, sizeof(a.user), "%s", "admin");
    snprintf(a.passwd, sizeof(a.passwd), "%s", passwd);
    snprintf(a.local_key, sizeof(a.local_key), "%s", key);
    return a;
}

// The record as a phone puts it on the wire, little-endian.
std::vector<uint8_t> wire_record(uint32_t magic, const char *user, const char *digest)
{
    std::vector<uint8_t> b(P2P_AUTH_RECORD_LEN, 0);
    for (int i = 0; i < 4; i++) {
        b[i] = static_cast<uint8_t>(magic >> (8 * i));
    }
    b[4] = 0xEE;  // the word that is not read
    memcpy(&b[8], user, strnlen(user, 32));
    memcpy(&b[40], digest, strnlen(digest, 64));
    return b;
}

// MD5("Ab3dE5g7" "||" "0123456789abcdef"), worked out apart from the code under test.
constexpr const char *kDigest = "6a84bc7628123f77b5e59fff2f8c3216";

}  // namespace

TEST(P2pAdmit, DigestMatchesIndependentMd5)
{
    char out[P2P_AUTH_DIGEST_HEX_LEN + 1];
    ASSERT_EQ(p2p_admit_digest("Ab3dE5g7", "0123456789abcdef", out), 0);
    EXPECT_STREQ(out, kDigest);
    ASSERT_EQ(p2p_admit_digest("xY9#zz!q", "k", out), 0);
    EXPECT_STREQ(out, "1e9f47884967d447f356ce22f31b0dd8");
    EXPECT_EQ(p2p_admit_digest(nullptr, "k", out), -1);
}

TEST(P2pAdmit, RecordChecks)
{
    std::string upper = kDigest;
    for (char &c : upper) {
        c = static_cast<char>(toupper(c));
    }
    std::string other = kDigest;
    other[31] = other[31] == '0' ? '1' : '0';
    struct Case {
        const char *what;
        std::vector<uint8_t> rec;
        int want;
    } cases[] = {
        {"right record", wire_record(P2P_AUTH_MAGIC, "admin", kDigest), P2P_ADMIT_OK},
        {"byte-swapped magic", wire_record(0x78563412, "admin", kDigest), P2P_ADMIT_MAGIC},
        {"zero magic", wire_record(0, "admin", kDigest), P2P_ADMIT_MAGIC},
        {"other user", wire_record(P2P_AUTH_MAGIC, "admim", kDigest), P2P_ADMIT_USER},
        {"user prefix", wire_record(P2P_AUTH_MAGIC, "admin2", kDigest), P2P_ADMIT_USER},
        {"empty user", wire_record(P2P_AUTH_MAGIC, "", kDigest), P2P_ADMIT_USER},
        {"upper-case digest", wire_record(P2P_AUTH_MAGIC, "admin", upper.c_str()), P2P_ADMIT_PASSWD},
        {"last digit differs", wire_record(P2P_AUTH_MAGIC, "admin", other.c_str()), P2P_ADMIT_PASSWD},
        {"digest cut short", wire_record(P2P_AUTH_MAGIC, "admin", std::string(kDigest, 31).c_str()),
         P2P_ADMIT_PASSWD},
        {"digest with a tail", wire_record(P2P_AUTH_MAGIC, "admin", (std::string(kDigest) + "0").c_str()),
         P2P_ADMIT_PASSWD},
        {"plain password", wire_record(P2P_AUTH_MAGIC, "admin", "Ab3dE5g7"), P2P_ADMIT_PASSWD},
    };
    vamo_ipc_p2p_auth_t auth = device_auth("Ab3dE5g7", "0123456789abcdef");
    for (const Case &c : cases) {
        p2p_auth_user_info_t rec;
        ASSERT_EQ(p2p_admit_parse(c.rec.data(), c.rec.size(), &rec), P2P_ADMIT_OK) << c.what;
        EXPECT_EQ(p2p_admit_check(&rec, &auth), c.want) << c.what;
    }
}

TEST(P2pAdmit, UnterminatedFieldsAndShortRecords)
{
    vamo_ipc_p2p_auth_t auth = device_auth("Ab3dE5g7", "0123456789abcdef");
    std::vector<uint8_t> b = wire_record(P2P_AUTH_MAGIC, "admin", kDigest);
    p2p_auth_user_info_t rec;

    // 100 of 104 bytes is no record.
    EXPECT_EQ(p2p_admit_parse(b.data(), 100, &rec), P2P_ADMIT_SHORT);
    EXPECT_EQ(p2p_admit_parse(b.data(), 103, &rec), P2P_ADMIT_SHORT);
    EXPECT_EQ(p2p_admit_parse(nullptr, 104, &rec), P2P_ADMIT_BAD_ARG);

    // A user field with no NUL is refused, not read past its end.
    std::vector<uint8_t> u = b;
    memset(&u[8], 'a', 32);
    ASSERT_EQ(p2p_admit_parse(u.data(), u.size(), &rec), P2P_ADMIT_OK);
    EXPECT_EQ(p2p_admit_check(&rec, &auth), P2P_ADMIT_USER);

    // The digest followed by garbage up to the end of the field, no NUL.
    std::vector<uint8_t> p = b;
    memset(&p[40 + 32], 'f', 32);
    ASSERT_EQ(p2p_admit_parse(p.data(), p.size(), &rec), P2P_ADMIT_OK);
    EXPECT_EQ(p2p_admit_check(&rec, &auth), P2P_ADMIT_PASSWD);

    // A device without a password admits nobody, even with the digest of an empty password.
    vamo_ipc_p2p_auth_t empty = device_auth("", "0123456789abcdef");
    char d[P2P_AUTH_DIGEST_HEX_LEN + 1];
    ASSERT_EQ(p2p_admit_digest("", "0123456789abcdef", d), 0);
    std::vector<uint8_t> e = wire_record(P2P_AUTH_MAGIC, "admin", d);
    ASSERT_EQ(p2p_admit_parse(e.data(), e.size(), &rec), P2P_ADMIT_OK);
    EXPECT_EQ(p2p_admit_check(&rec, &empty), P2P_ADMIT_PASSWD);
}

TEST(P2pSlot, ClaimGivesFiveSlotsAndRefusesTheSixth)
{
    // Thirty configured clients: only the five with a ring-buffer reader (5..9) are given out.
    const int count = 30;
    p2p_session_slot_t *slots = p2p_slot_table_alloc(count, P2P_STREAM_SUB);
    ASSERT_NE(slots, nullptr);
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(slots[i].client, i);
        EXPECT_EQ(slots[i].clarity, P2P_STREAM_SUB);
        EXPECT_EQ(slots[i].state, P2P_SLOT_FREE);
    }
    for (int i = 0; i < 5; i++) {
        int idx = p2p_slot_claim(slots, count, 100 + i);
        ASSERT_EQ(idx, i);
        EXPECT_EQ(p2p_slot_rb_user(slots[idx].client), 5 + i);
        EXPECT_EQ(slots[idx].handle, 100 + i);
        EXPECT_EQ(slots[idx].session_open, 1);
        EXPECT_EQ(slots[idx].state, P2P_SLOT_CONNECTED);
    }
    EXPECT_EQ(p2p_slot_claim(slots, count, 105), -1);
    EXPECT_EQ(p2p_slot_connected(slots, count), 5);

    // A slot being cleaned (its command thread still alive) is not given out, not even once
    // reset; after its command thread lets go it is, with its client index kept and the default
    // stream index back.
    slots[2].cmd_alive = 1;
    slots[2].state = P2P_SLOT_FREE;
    EXPECT_EQ(p2p_slot_claim(slots, count, 106), -1);
    slots[2].clarity = P2P_STREAM_MAIN;
    slots[2].flags = P2P_STREAM_LIVE_VIDEO | P2P_STREAM_LIVE_AUDIO;
    slots[2].iframes_sent = 9;
    slots[2].video_rtp = static_cast<uint8_t *>(malloc(P2P_RTP_BUF_LEN));
    p2p_slot_free_buffers(&slots[2]);
    p2p_slot_reset(&slots[2], P2P_STREAM_SUB);
    EXPECT_EQ(slots[2].client, 2);
    EXPECT_EQ(slots[2].clarity, P2P_STREAM_SUB);
    EXPECT_EQ(slots[2].flags, 0u);
    EXPECT_EQ(slots[2].iframes_sent, 0u);
    EXPECT_EQ(slots[2].video_rtp, nullptr);
    EXPECT_EQ(slots[2].cmd_alive, 1);
    EXPECT_EQ(p2p_slot_claim(slots, count, 106), -1);
    slots[2].cmd_alive = 0;  // the command thread's last step
    EXPECT_EQ(p2p_slot_claim(slots, count, 106), 2);
    EXPECT_EQ(p2p_slot_rb_user(29), -1);
    EXPECT_EQ(p2p_slot_rb_user(-1), -1);
    p2p_slot_table_free(slots, count);
}

TEST(P2pSlot, ClarityChannels)
{
    EXPECT_EQ(p2p_clarity_channel(P2P_STREAM_MAIN), 0);
    EXPECT_EQ(p2p_clarity_channel(P2P_STREAM_SUB), 1);
    EXPECT_EQ(p2p_clarity_channel(P2P_STREAM_THIRD), 2);
    EXPECT_EQ(p2p_clarity_channel(3), 0);
    EXPECT_EQ(p2p_clarity_channel(0), 0);
}

TEST(P2pDetect, ClosesAfter120StillRounds)
{
    p2p_detect_counter_t c{};
    // Never any media: rounds 1..119 keep it, round 120 closes and clears.
    for (int round = 1; round < 120; round++) {
        ASSERT_EQ(p2p_detect_step(&c, 0), 0) << round;
    }
    EXPECT_EQ(p2p_detect_step(&c, 0), 1);
    EXPECT_EQ(c.static_cnt, 0u);
    EXPECT_EQ(c.last, 0u);

    // Media moving now and then restarts the count; a stall after it closes 120 rounds later.
    p2p_detect_counter_t m{};
    for (int round = 0; round < 500; round++) {
        ASSERT_EQ(p2p_detect_step(&m, static_cast<uint32_t>(round / 100)), 0) << round;
    }
    // The round that sees the last change, then 119 still rounds, then the 120th closes.
    for (int round = 0; round < 120; round++) {
        ASSERT_EQ(p2p_detect_step(&m, 5), 0) << round;
    }
    EXPECT_EQ(p2p_detect_step(&m, 5), 1);
}
