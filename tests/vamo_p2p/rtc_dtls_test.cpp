// The DTLS-SRTP engine between two in-process ends: fingerprint checks, the exported keys, and
// SRTP/SRTCP protection with them.
#include <gtest/gtest.h>

#include <mbedtls/ssl.h>
#include <mbedtls/timing.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "dtls_identity.h"
#include "vamo_p2p/rtc_dtls.h"
#include "vamo_p2p/rtc_srtp.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

using dtls_test::identity;
using dtls_test::make_identity;

// The identity is made on first use and kept until the program ends, so the tests share one
// certificate and references to it stay valid.
const identity &server_id()
{
    static identity id = make_identity();
    return id;
}
// A second, separate certificate. Tests also use its fingerprint as a well-formed one that belongs
// to somebody else.
const identity &client_id()
{
    static identity id = make_identity();
    return id;
}

// One side of a handshake: it owns its engine and collects what the engine sends. The engine holds
// this object's address as its callback argument, so an end must not be copied or moved.
struct end {
    rtc_dtls *dtls = nullptr;
    std::deque<std::vector<uint8_t>> out;  // datagrams on their way to the other end
    ~end() { rtc_dtls_destroy(dtls); }
};

// The datagram is copied and only queued. Delivery is left to the loop that drives the test, so
// one engine is never entered from inside a step of the other.
void on_send(void *user, const uint8_t *data, size_t len)
{
    static_cast<end *>(user)->out.emplace_back(data, data + len);
}

// Returns nothing because ASSERT_NE needs a void function; the engine comes back through `e`,
// whose destructor frees it.
void open_end(end &e, int endpoint, const identity &own, const std::string &remote_fp)
{
    rtc_dtls_cfg_t cfg{};
    cfg.endpoint = endpoint;
    cfg.cert_pem = own.cert.c_str();
    // Both PEM lengths include the terminating NUL, as the mbedtls parsers require.
    cfg.cert_len = own.cert.size() + 1;
    cfg.key_pem = own.key.c_str();
    cfg.key_len = own.key.size() + 1;
    cfg.remote_fingerprint = remote_fp.c_str();
    cfg.send = on_send;
    cfg.user = &e;
    e.dtls = rtc_dtls_create(&cfg);
    ASSERT_NE(e.dtls, nullptr);
}

// Steps both ends and carries their datagrams until neither is pending; the two results.
std::pair<int, int> run_pair(end &c, end &s)
{
    int rc = RTC_DTLS_PENDING, rs = RTC_DTLS_PENDING;
    // The bound ends a handshake that makes no progress; the caller then sees RTC_DTLS_PENDING.
    for (int round = 0; round < 50; round++) {
        // Both ends are stepped in every round, also one that has already finished, so a step on a
        // finished engine must repeat its result.
        rc = rtc_dtls_step(c.dtls);
        rs = rtc_dtls_step(s.dtls);
        if (rc != RTC_DTLS_PENDING && rs != RTC_DTLS_PENDING)
            break;
        // One end has settled and nothing is on its way, so the other could only wait for a timer.
        // A client that fails without sending anything more gives {FAILED, PENDING} here, which is
        // why callers should not expect both ends to report failure.
        if (c.out.empty() && s.out.empty() && (rc != RTC_DTLS_PENDING || rs != RTC_DTLS_PENDING))
            break;
        for (auto &d : c.out)
            rtc_dtls_input(s.dtls, d.data(), d.size());
        for (auto &d : s.out)
            rtc_dtls_input(c.dtls, d.data(), d.size());
        // Cleared only after both directions were carried, so each datagram is delivered exactly
        // once.
        c.out.clear();
        s.out.clear();
    }
    return {rc, rs};
}

std::string upper(std::string s)
{
    // toupper is defined only for unsigned char values and EOF, hence the inner cast.
    for (char &ch : s)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return s;
}

TEST(RtcDtls, FingerprintMustMatchInFull)
{
    const std::string fp = "sha-256 ab:cd:ef:01";
    // Each row gives an announced fingerprint and the result expected against `fp`. Case is
    // ignored in the hash name as well as in the digits, but the lengths must agree.
    struct {
        const char *announced;
        int equal;
    } cases[] = {
        {"sha-256 ab:cd:ef:01", 1},
        {"SHA-256 AB:CD:EF:01", 1},
        {"sha-256 ab:cd:ef:0", 0},   // a prefix of ours
        {"sha-256 ab:cd:ef:012", 0}, // longer than ours
        {"sha-256 ab:cd:ef:02", 0},
        {"sha-256", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rtc_dtls_fingerprint_equal(fp.c_str(), c.announced), c.equal) << c.announced;
    // A missing fingerprint is a mismatch, not a crash.
    EXPECT_EQ(rtc_dtls_fingerprint_equal(nullptr, fp.c_str()), 0);
    EXPECT_EQ(rtc_dtls_fingerprint_equal("", ""), 0);
}

TEST(RtcDtls, HandshakeExportsTheSameKeysOnBothEnds)
{
    end c, s;
    // Upper-case digits in the announced fingerprint are accepted.
    std::string server_fp = server_id().fingerprint;
    // The first 8 characters are "sha-256 " with its space; only the digits after them are raised,
    // so this checks case in the digest alone.
    server_fp = server_fp.substr(0, 8) + upper(server_fp.substr(8));
    open_end(c, RTC_DTLS_CLIENT, client_id(), server_fp);
    open_end(s, RTC_DTLS_SERVER, server_id(), client_id().fingerprint);
    auto r = run_pair(c, s);
    ASSERT_EQ(r.first, RTC_DTLS_DONE);
    ASSERT_EQ(r.second, RTC_DTLS_DONE);
    EXPECT_EQ(rtc_dtls_peer_verified(c.dtls), 1);
    EXPECT_EQ(rtc_dtls_peer_verified(s.dtls), 1);
    rtc_srtp_keys_t kc, ks;
    ASSERT_EQ(rtc_dtls_get_srtp_key_material(c.dtls, &kc), 0);
    ASSERT_EQ(rtc_dtls_get_srtp_key_material(s.dtls, &ks), 0);
    // The material is laid out by role, client and server, not by local and remote, so both ends
    // must hold the same bytes throughout.
    EXPECT_EQ(memcmp(&kc, &ks, sizeof(kc)), 0);
    // Each direction has its own key; equal halves would mean one piece of the exported block was
    // used twice.
    EXPECT_NE(memcmp(kc.client_key, kc.server_key, sizeof(kc.client_key)), 0);
}

TEST(RtcDtls, WrongOrShortenedFingerprintFailsTheHandshake)
{
    const std::string good = server_id().fingerprint;
    // Each entry is wrong in one way. Cutting three characters removes the last colon and byte,
    // which leaves a shorter but well-formed digest, and `substr(8)` keeps the right digest behind
    // another hash name.
    const std::string cases[] = {
        client_id().fingerprint,                    // another certificate's
        good.substr(0, good.size() - 3),            // a prefix of the right one
        "sha-256",                                  // no digest
        "md-9 " + good.substr(8),                   // unknown hash
        good + " extra",                            // more than "%s %s"
    };
    for (const std::string &fp : cases) {
        end c, s;
        open_end(c, RTC_DTLS_CLIENT, client_id(), fp);
        // The server is given the right fingerprint, so the failure can come only from the
        // client's check.
        open_end(s, RTC_DTLS_SERVER, server_id(), client_id().fingerprint);
        auto r = run_pair(c, s);
        EXPECT_EQ(r.first, RTC_DTLS_FAILED) << fp;
        // Not necessarily RTC_DTLS_FAILED: run_pair may stop while the server still waits for an
        // answer.
        EXPECT_NE(r.second, RTC_DTLS_DONE) << fp;
        EXPECT_EQ(rtc_dtls_peer_verified(c.dtls), 0) << fp;
        // This flag tells a refused fingerprint from other handshake failures; a peer without a
        // certificate leaves it at 0.
        EXPECT_EQ(rtc_dtls_fingerprint_rejected(c.dtls), 1) << fp;
        rtc_srtp_keys_t k;
        // No keys may come out of an engine that did not accept its peer.
        EXPECT_EQ(rtc_dtls_get_srtp_key_material(c.dtls, &k), -1);
        // A failed engine stays failed.
        EXPECT_EQ(rtc_dtls_step(c.dtls), RTC_DTLS_FAILED);
    }
}

TEST(RtcDtls, InputQueueIsBoundedAndCloses)
{
    end c;
    open_end(c, RTC_DTLS_CLIENT, client_id(), server_id().fingerprint);
    std::vector<uint8_t> junk(1024, 0x16);
    size_t accepted = 0;
    // The engine is never stepped here, so nothing drains the queue, and the content of the
    // datagrams does not matter. The second condition ends the loop if the queue has no bound.
    while (rtc_dtls_input(c.dtls, junk.data(), junk.size()) == 0 && accepted < 1000)
        accepted++;
    // The queue fills to the limit exactly: a datagram that just fits is taken and the next is
    // refused. This holds only while the limit is a multiple of 1024.
    EXPECT_EQ(accepted * junk.size(), RTC_DTLS_QUEUE_LIMIT);
    // A fresh engine, since the first one's queue is full and would refuse input for that reason
    // alone.
    end d;
    open_end(d, RTC_DTLS_CLIENT, client_id(), server_id().fingerprint);
    EXPECT_EQ(rtc_dtls_step(d.dtls), RTC_DTLS_PENDING);  // hello sent, waits
    rtc_dtls_close_input(d.dtls);
    EXPECT_EQ(rtc_dtls_input(d.dtls, junk.data(), junk.size()), -1);
    // With its input closed, a waiting handshake can never finish, so the step fails at once
    // instead of staying pending.
    EXPECT_EQ(rtc_dtls_step(d.dtls), RTC_DTLS_FAILED);
}

TEST(RtcDtls, BadIdentityIsRefused)
{
    rtc_dtls_cfg_t cfg{};
    // The PEM frame is in order but what it holds is no certificate, so the refusal has to come
    // from parsing the content.
    std::string junk = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    cfg.cert_pem = junk.c_str();
    cfg.cert_len = junk.size() + 1;
    cfg.key_pem = client_id().key.c_str();
    cfg.key_len = client_id().key.size() + 1;
    EXPECT_EQ(rtc_dtls_create(&cfg), nullptr);
    // The certificate is now good, so only the key can cause the second refusal.
    cfg.cert_pem = client_id().cert.c_str();
    cfg.cert_len = client_id().cert.size() + 1;
    cfg.key_pem = junk.c_str();
    cfg.key_len = junk.size() + 1;
    EXPECT_EQ(rtc_dtls_create(&cfg), nullptr);
}

// A bare mbedtls DTLS client as the engine's peer, for what the engine itself never does: leave
// out its certificate, or close the association once it stands.
struct raw_client {
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt cert;
    mbedtls_pk_context key;
    mbedtls_timing_delay_context timer;
    std::deque<std::vector<uint8_t>> in, out;

    // With a null `own` the client presents no certificate when the server asks for one. The
    // contexts point to one another and to this object, so it must stay where it was built.
    explicit raw_client(const identity *own)
    {
        mbedtls_ssl_init(&ssl);
        mbedtls_ssl_config_init(&conf);
        mbedtls_x509_crt_init(&cert);
        mbedtls_pk_init(&key);
        EXPECT_EQ(mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_CLIENT,
                                              MBEDTLS_SSL_TRANSPORT_DATAGRAM,
                                              MBEDTLS_SSL_PRESET_DEFAULT), 0);
        mbedtls_ssl_conf_rng(&conf, vamo_p2p_misc_drbg_random, nullptr);
        // The client takes whatever certificate the server shows, so only the engine's own check
        // of its peer decides the outcome.
        mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_NONE);
        // Static because mbedtls keeps the pointer and does not copy the list, which has to end
        // with the UNSET entry.
        static const mbedtls_ssl_srtp_profile profiles[] = {
            MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_80, MBEDTLS_TLS_SRTP_UNSET};
        EXPECT_EQ(mbedtls_ssl_conf_dtls_srtp_protection_profiles(&conf, profiles), 0);
        if (own) {
            EXPECT_EQ(mbedtls_x509_crt_parse(&cert, reinterpret_cast<const unsigned char *>(
                                                        own->cert.c_str()), own->cert.size() + 1), 0);
            EXPECT_EQ(mbedtls_pk_parse_key(&key, reinterpret_cast<const unsigned char *>(
                                                     own->key.c_str()), own->key.size() + 1,
                                           nullptr, 0), 0);
            EXPECT_EQ(mbedtls_ssl_conf_own_cert(&conf, &cert, &key), 0);
        }
        EXPECT_EQ(mbedtls_ssl_setup(&ssl, &conf), 0);
        // mbedtls refuses a DTLS handshake without timer callbacks. These run on real time.
        mbedtls_ssl_set_timer_cb(&ssl, &timer, mbedtls_timing_set_delay, mbedtls_timing_get_delay);
        mbedtls_ssl_set_bio(&ssl, this, send, recv, nullptr);
    }
    ~raw_client()
    {
        // Freed in the reverse order of use: the context refers to the configuration, which refers
        // to the certificate and key.
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&conf);
        mbedtls_x509_crt_free(&cert);
        mbedtls_pk_free(&key);
    }
    static int send(void *ctx, const unsigned char *buf, size_t len)
    {
        static_cast<raw_client *>(ctx)->out.emplace_back(buf, buf + len);
        return static_cast<int>(len);
    }
    static int recv(void *ctx, unsigned char *buf, size_t len)
    {
        auto *c = static_cast<raw_client *>(ctx);
        // An empty queue must not block: WANT_READ makes the handshake call return, so that
        // run_raw can carry datagrams and try again.
        if (c->in.empty())
            return MBEDTLS_ERR_SSL_WANT_READ;
        // Each call hands over one datagram, and what does not fit in the buffer is lost, as with
        // a UDP socket.
        size_t n = std::min(len, c->in.front().size());
        memcpy(buf, c->in.front().data(), n);
        c->in.pop_front();
        return static_cast<int>(n);
    }
};

// Runs the bare client against an engine server until the engine is no longer pending.
int run_raw(raw_client &c, end &s)
{
    int rs = RTC_DTLS_PENDING;
    for (int round = 0; round < 50 && rs == RTC_DTLS_PENDING; round++) {
        // The result is ignored: WANT_READ is normal until the last flight, and a failure shows in
        // the engine's result.
        mbedtls_ssl_handshake(&c.ssl);
        for (auto &d : c.out)
            rtc_dtls_input(s.dtls, d.data(), d.size());
        c.out.clear();
        rs = rtc_dtls_step(s.dtls);
        // The engine's last flight is queued here just before the loop ends, so the client may not
        // have read it when this returns. A caller that needs the client finished must go on
        // calling its handshake.
        for (auto &d : s.out)
            c.in.push_back(d);
        s.out.clear();
    }
    return rs;
}

// The engine's log while `fn` runs, without the timing line of a slow handshake step.
template <typename F> std::string engine_log(F fn)
{
    FILE *log = tmpfile();
    EXPECT_NE(log, nullptr);
    vamo_p2p_log_set_file(log);
    fn();
    // The logger is detached before the stream is rewound, so nothing is written into it while it
    // is read.
    vamo_p2p_log_set_file(nullptr);
    fflush(log);
    rewind(log);
    std::string text, line;
    char buf[512];
    while (fgets(buf, sizeof(buf), log))
        if (!strstr(buf, "mbedtls_ssl_handshake: "))
            text += buf;
    fclose(log);
    return text;
}

// A client without a certificate fails the handshake, and a close from a client that was
// admitted ends nothing: neither says more than the handshake steps say.
TEST(RtcDtls, CertificateLessPeerFailsAndAPeersCloseIsQuiet)
{
    {
        raw_client c(nullptr);
        end s;
        open_end(s, RTC_DTLS_SERVER, server_id(), client_id().fingerprint);
        int r = 0;
        std::string text = engine_log([&] { r = run_raw(c, s); });
        EXPECT_EQ(r, RTC_DTLS_FAILED);
        EXPECT_EQ(rtc_dtls_peer_verified(s.dtls), 0);
        // There was no certificate to compare, so this failure does not count as a rejected
        // fingerprint.
        EXPECT_EQ(rtc_dtls_fingerprint_rejected(s.dtls), 0);
        EXPECT_EQ(text, "");
    }
    {
        raw_client c(&client_id());
        end s;
        open_end(s, RTC_DTLS_SERVER, server_id(), client_id().fingerprint);
        ASSERT_EQ(run_raw(c, s), RTC_DTLS_DONE);
        // The engine is done but the client may still have the final flight waiting in `in`; these
        // calls let it read that. A close sent before its handshake was over would test something
        // else.
        for (int round = 0; round < 10 && mbedtls_ssl_handshake(&c.ssl) != 0; round++) {
            for (auto &d : s.out)
                c.in.push_back(d);
            s.out.clear();
        }
        ASSERT_EQ(c.ssl.state, MBEDTLS_SSL_HANDSHAKE_OVER);
        ASSERT_EQ(mbedtls_ssl_close_notify(&c.ssl), 0);
        ASSERT_FALSE(c.out.empty());
        std::string text = engine_log([&] {
            for (auto &d : c.out)
                EXPECT_EQ(rtc_dtls_input(s.dtls, d.data(), d.size()), 0);
            // The step takes in the close, and the engine still reports the finished handshake.
            EXPECT_EQ(rtc_dtls_step(s.dtls), RTC_DTLS_DONE);
        });
        EXPECT_EQ(text, "");
        rtc_srtp_keys_t k;
        // The media keys stay available after the peer's close, because SRTP does not run over the
        // DTLS association.
        EXPECT_EQ(rtc_dtls_get_srtp_key_material(s.dtls, &k), 0);
    }
}

// ---- SRTP ------------------------------------------------------------------------------------

rtc_srtp_keys_t test_keys()
{
    rtc_srtp_keys_t k;
    auto *b = reinterpret_cast<uint8_t *>(&k);
    // The bytes run 1, 8, 15 and so on, wrapping at 256 (index 37 gives 260, stored as 4).
    // Neighbouring fields therefore differ, so the two directions do not share a key.
    for (size_t i = 0; i < sizeof(k); i++)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    return k;
}

// Builds a 12-byte version 2 header without extension or CSRC list, in network byte order, with
// the timestamp left at zero. Sequence 7 and SSRC 0x1111 give bytes 2 and 3 as 00 07 and bytes 8
// to 11 as 00 00 11 11.
std::vector<uint8_t> rtp_packet(uint32_t ssrc, uint16_t seq, size_t payload)
{
    std::vector<uint8_t> p(12 + payload);
    p[0] = 0x80;
    p[1] = 96;
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    p[8] = static_cast<uint8_t>(ssrc >> 24);
    p[9] = static_cast<uint8_t>(ssrc >> 16);
    p[10] = static_cast<uint8_t>(ssrc >> 8);
    p[11] = static_cast<uint8_t>(ssrc);
    for (size_t i = 0; i < payload; i++)
        p[12 + i] = static_cast<uint8_t>(i);
    return p;
}

std::vector<uint8_t> rtcp_receiver_report(uint32_t ssrc)
{
    // Version 2 with no report blocks, type 201. The length field counts 32-bit words less one, so
    // 1 stands for the 8 bytes here.
    std::vector<uint8_t> p = {0x80, 201, 0, 1, 0, 0, 0, 0};
    p[4] = static_cast<uint8_t>(ssrc >> 24);
    p[5] = static_cast<uint8_t>(ssrc >> 16);
    p[6] = static_cast<uint8_t>(ssrc >> 8);
    p[7] = static_cast<uint8_t>(ssrc);
    return p;
}

// Two ends made from the same keys, with the flag choosing which half each one sends with. The
// SSRC lists name the streams an end may send. Either pointer can be null if creation failed, so
// tests check them before use.
struct srtp_pair {
    rtc_srtp *client, *server;
    srtp_pair(const uint32_t *c_ssrcs, size_t nc, const uint32_t *s_ssrcs, size_t ns)
    {
        rtc_srtp_keys_t k = test_keys();
        client = rtc_srtp_create(&k, 1, c_ssrcs, nc);
        server = rtc_srtp_create(&k, 0, s_ssrcs, ns);
    }
    ~srtp_pair()
    {
        rtc_srtp_destroy(client);
        rtc_srtp_destroy(server);
    }
};

TEST(RtcSrtp, RtpAndRtcpCrossBothWaysAndRepeatsAreRefused)
{
    const uint32_t c_ssrcs[] = {0x1111, 0x2222, 0x3333};
    const uint32_t s_ssrcs[] = {0x4444};
    srtp_pair p(c_ssrcs, 3, s_ssrcs, 1);
    ASSERT_NE(p.client, nullptr);
    ASSERT_NE(p.server, nullptr);

    for (uint32_t ssrc : c_ssrcs) {
        // Sequence 7 is used for all three SSRCs and must be accepted each time, since replay is
        // tracked per stream.
        std::vector<uint8_t> plain = rtp_packet(ssrc, 7, 100);
        std::vector<uint8_t> pkt = plain;
        // Protection works in place and appends the tag, so the buffer needs that room beyond the
        // plain length.
        pkt.resize(plain.size() + RTC_SRTP_RTP_OVERHEAD);
        size_t n = 0;
        ASSERT_EQ(rtc_srtp_protect_rtp(p.client, pkt.data(), plain.size(), pkt.size(), &n), 0);
        EXPECT_EQ(n, plain.size() + RTC_SRTP_RTP_OVERHEAD);
        // Only the payload is compared, because SRTP leaves the RTP header readable.
        EXPECT_NE(memcmp(pkt.data() + 12, plain.data() + 12, 100), 0);
        // Kept before unprotecting, which decrypts in place. Feeding `pkt` back would fail on its
        // tag and show nothing about replays.
        std::vector<uint8_t> copy(pkt.begin(), pkt.begin() + static_cast<long>(n));
        size_t m = 0;
        ASSERT_EQ(rtc_srtp_unprotect_rtp(p.server, pkt.data(), n, &m), 0);
        ASSERT_EQ(m, plain.size());
        EXPECT_EQ(memcmp(pkt.data(), plain.data(), m), 0);
        // The same packet again is a replay.
        EXPECT_NE(rtc_srtp_unprotect_rtp(p.server, copy.data(), copy.size(), &m), 0);
    }
    // The server's own direction uses the other key.
    std::vector<uint8_t> back = rtp_packet(0x4444, 1, 40);
    back.resize(back.size() + RTC_SRTP_RTP_OVERHEAD);
    size_t n = 0, m = 0;
    // The plain length is 52: the 12-byte header and 40 bytes of payload, without the room added
    // for the tag.
    ASSERT_EQ(rtc_srtp_protect_rtp(p.server, back.data(), 52, back.size(), &n), 0);
    ASSERT_EQ(rtc_srtp_unprotect_rtp(p.client, back.data(), n, &m), 0);
    EXPECT_EQ(m, 52u);

    std::vector<uint8_t> rr = rtcp_receiver_report(0x4444);
    std::vector<uint8_t> rpkt = rr;
    rpkt.resize(rr.size() + RTC_SRTP_RTCP_OVERHEAD);
    ASSERT_EQ(rtc_srtp_protect_rtcp(p.server, rpkt.data(), rr.size(), rpkt.size(), &n), 0);
    // RTCP has an overhead of its own: SRTCP appends an index as well as the tag.
    EXPECT_EQ(n, rr.size() + RTC_SRTP_RTCP_OVERHEAD);
    ASSERT_EQ(rtc_srtp_unprotect_rtcp(p.client, rpkt.data(), n, &m), 0);
    EXPECT_EQ(m, rr.size());
    EXPECT_EQ(memcmp(rpkt.data(), rr.data(), m), 0);
}

TEST(RtcSrtp, BadInputIsRefusedBeforeUse)
{
    const uint32_t ssrcs[] = {0x1111};
    // Both ends send with the same SSRC, so the last check below fails for its keys and not for an
    // unknown stream.
    srtp_pair p(ssrcs, 1, ssrcs, 1);
    ASSERT_NE(p.client, nullptr);
    // 32 bytes in all, 12 of header and 20 of payload, which is the length passed in the calls
    // below.
    std::vector<uint8_t> pkt = rtp_packet(0x1111, 1, 20);
    size_t n = 0;
    // No room for the tag.
    EXPECT_NE(rtc_srtp_protect_rtp(p.client, pkt.data(), pkt.size(), pkt.size(), &n), 0);
    // Shorter than a fixed header.
    EXPECT_NE(rtc_srtp_protect_rtp(p.client, pkt.data(), 11, pkt.size(), &n), 0);
    EXPECT_NE(rtc_srtp_unprotect_rtp(p.server, pkt.data(), 11, &n), 0);
    // An RTCP packet has at least 8 bytes, the common header and the sender's SSRC, so 7 is one
    // short.
    EXPECT_NE(rtc_srtp_unprotect_rtcp(p.server, pkt.data(), 7, &n), 0);
    // An SSRC that has no send stream.
    std::vector<uint8_t> other = rtp_packet(0x9999, 1, 20);
    other.resize(other.size() + RTC_SRTP_RTP_OVERHEAD);
    EXPECT_NE(rtc_srtp_protect_rtp(p.client, other.data(), 32, other.size(), &n), 0);
    // A tampered packet fails its tag.
    pkt.resize(32 + RTC_SRTP_RTP_OVERHEAD);
    // The same packet and sequence number as in the refused calls above, so those must have left
    // both the data and the stream unchanged.
    ASSERT_EQ(rtc_srtp_protect_rtp(p.client, pkt.data(), 32, pkt.size(), &n), 0);
    // Byte 20 lies in the encrypted payload, behind the 12-byte header, and one changed bit must
    // be enough.
    pkt[20] ^= 1;
    size_t m = 0;
    EXPECT_NE(rtc_srtp_unprotect_rtp(p.server, pkt.data(), n, &m), 0);
    EXPECT_NE(rtc_srtp_protect_rtp(nullptr, pkt.data(), 32, pkt.size(), &n), 0);
    // Keys of the wrong direction do not open a packet.
    std::vector<uint8_t> own = rtp_packet(0x1111, 2, 20);
    // Sequence 2, because the client's stream has already sent 1 and a repeat could be refused
    // when protecting.
    own.resize(32 + RTC_SRTP_RTP_OVERHEAD);
    ASSERT_EQ(rtc_srtp_protect_rtp(p.client, own.data(), 32, own.size(), &n), 0);
    // The client opens packets with the server's key, so it cannot open its own.
    EXPECT_NE(rtc_srtp_unprotect_rtp(p.client, own.data(), n, &m), 0);
}

}  // namespace
