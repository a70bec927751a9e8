// The DTLS_SRTP_KEY_NEGO state of a session on the manual clock: two media sessions negotiate
// over an in-memory path; a fingerprint mismatch, a silent peer, a lost path and a data session.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "../../vamo_p2p/src/rtc_internal.h"
#include "../support/board_fixture.h"
#include "board/board.h"
#include "dtls_identity.h"
#include "peer_process.h"
#include "vamo_p2p/rtc_dtls.h"
#include "vamo_p2p/rtc_srtp.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

using dtls_test::identity;
using dtls_test::make_identity;

// A media session record with its engine; datagrams it sends wait in `out`.
struct media_session {
    // Value-initialised, so `close_reason` and the other plain fields start at zero, which the
    // tests rely on when they expect no reason to be set.
    rtc_session_t *s = new rtc_session_t();
    std::deque<std::vector<uint8_t>> out;
    media_session(int client, const identity &own, const std::string &remote_fp)
    {
        s->params.webrtc = 1;
        s->params.incoming = client;
        s->dtls_client = client;
        s->status[RTC_TP_ICE] = 1;
        s->local_ssrc[0] = 0x1000;
        s->local_ssrc[1] = 0x2000;
        s->local_ssrc[2] = 0x3000;
        // The fingerprint goes into the session record first because the configuration below
        // points there, so the string outlives the constructor's argument.
        snprintf(s->remote.fingerprint, sizeof(s->remote.fingerprint), "%s", remote_fp.c_str());
        rtc_dtls_cfg_t cfg{};
        cfg.endpoint = client ? RTC_DTLS_CLIENT : RTC_DTLS_SERVER;
        cfg.cert_pem = own.cert.c_str();
        // The length counts the terminating NUL, which mbedtls needs in order to recognise PEM
        // text.
        cfg.cert_len = own.cert.size() + 1;
        cfg.key_pem = own.key.c_str();
        cfg.key_len = own.key.size() + 1;
        cfg.remote_fingerprint = s->remote.fingerprint;
        cfg.send = [](void *user, const uint8_t *d, size_t n) {
            static_cast<media_session *>(user)->out.emplace_back(d, d + n);
        };
        // The engine's callback gets this object's address, so a media_session must stay where it
        // was built and not be copied or moved.
        cfg.user = this;
        s->dtls = rtc_dtls_create(&cfg);
    }
    ~media_session()
    {
        // The engine goes first because it is reached through the session record. One test has
        // already freed it by then, so this call must also cope with a session whose engine is
        // gone.
        rtc_dtls_free(s);
        delete s;
    }
    int pass() { return rtc_state_dtls_srtp_key_nego_handler(s); }
};

// Runs both handlers, carrying datagrams between them, until neither stays.
std::pair<int, int> negotiate(media_session &a, media_session &b)
{
    int ra = RTC_STAY, rb = RTC_STAY;
    // Forty rounds bound the loop, so a handshake that stalls comes back as RTC_STAY instead of
    // hanging the test.
    for (int round = 0; round < 40 && (ra == RTC_STAY || rb == RTC_STAY); round++) {
        // An end that has left the state is not called again and its result is kept, but whatever
        // it sent last is still delivered below.
        if (ra == RTC_STAY)
            ra = a.pass();
        if (rb == RTC_STAY)
            rb = b.pass();
        for (auto &d : a.out)
            rtc_dtls_input(b.s->dtls, d.data(), d.size());
        for (auto &d : b.out)
            rtc_dtls_input(a.s->dtls, d.data(), d.size());
        a.out.clear();
        b.out.clear();
        // Time moves only here, one tick a round, so the handlers see the pace of the real loop
        // without waiting.
        board_clock_advance_ms(RTC_TICK_MS);
    }
    return {ra, rb};
}

// Each test gets a fresh fixture and so a fresh pair of certificates, both made before SetUp
// switches to the manual clock.
struct RtcDtlsSession : BoardTest {
    identity dev = make_identity(), viewer = make_identity();
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock();
    }
};

TEST_F(RtcDtlsSession, MediaSessionsNegotiateAndCanProtectMedia)
{
    media_session device(1, dev, viewer.fingerprint), peer(0, viewer, dev.fingerprint);
    FILE *log = tmpfile();
    ASSERT_NE(log, nullptr);
    vamo_p2p_log_set_file(log);
    auto r = negotiate(device, peer);
    // The logger lets go of the stream before it is read and closed, so later lines do not go to a
    // closed file.
    vamo_p2p_log_set_file(nullptr);
    std::string text = peer::read_stream(log);
    fclose(log);
    // A handshake that succeeds says only what the handshake steps say.
    EXPECT_EQ(text.find("srtp ready"), std::string::npos) << text;
    ASSERT_EQ(r.first, RTC_DONE);
    ASSERT_EQ(r.second, RTC_DONE);
    EXPECT_EQ(device.s->dtls_status, 1);
    EXPECT_EQ(device.s->close_reason, 0);
    ASSERT_NE(device.s->srtp, nullptr);
    ASSERT_NE(peer.s->srtp, nullptr);
    // The device's video stream reaches the peer's receive session.
    std::vector<uint8_t> pkt(12 + 50 + RTC_SRTP_RTP_OVERHEAD, 0);
    pkt[0] = 0x80;
    pkt[1] = 102;
    // Bytes 8 to 11 hold the SSRC in network order: 00 00 20 00 is 0x2000, the device's
    // `local_ssrc[1]`. An SSRC outside that list would have no send stream.
    pkt[8] = 0, pkt[9] = 0, pkt[10] = 0x20, pkt[11] = 0x00;
    size_t n = 0, m = 0;
    ASSERT_EQ(rtc_srtp_protect_rtp(device.s->srtp, pkt.data(), 62, pkt.size(), &n), 0);
    EXPECT_EQ(rtc_srtp_unprotect_rtp(peer.s->srtp, pkt.data(), n, &m), 0);
    // The tag is gone again and 62 bytes remain: the 12-byte header and 50 bytes of payload.
    EXPECT_EQ(m, 62u);
}

TEST_F(RtcDtlsSession, FingerprintMismatchEndsWithReasonNine)
{
    // Without its last two characters the fingerprint is still a true prefix of the right one, so
    // a comparison that stopped at the shorter length would accept it.
    const std::string cut = viewer.fingerprint.substr(0, viewer.fingerprint.size() - 2);
    for (const std::string &fp : {dev.fingerprint, cut}) {
        media_session device(1, dev, fp), peer(0, viewer, dev.fingerprint);
        auto r = negotiate(device, peer);
        EXPECT_EQ(r.first, RTC_FAIL) << fp;
        EXPECT_EQ(device.s->close_reason, RTC_CLOSE_FINGERPRINT) << fp;
        EXPECT_EQ(device.s->srtp, nullptr);
    }
}

TEST_F(RtcDtlsSession, SilentPeerFailsAfterFifteenSeconds)
{
    media_session device(1, dev, viewer.fingerprint);
    EXPECT_EQ(device.pass(), RTC_STAY);
    // One millisecond short of the limit the session still stays, and at exactly the limit it
    // fails, so the bound is inclusive.
    board_clock_advance_ms(RTC_DTLS_LIMIT_MS - 1);
    EXPECT_EQ(device.pass(), RTC_STAY);
    board_clock_advance_ms(1);
    EXPECT_EQ(device.pass(), RTC_FAIL);
    EXPECT_EQ(device.s->close_reason, RTC_CLOSE_DTLS);
}

TEST_F(RtcDtlsSession, LostPathBreakAndDataSessions)
{
    {
        media_session device(1, dev, viewer.fingerprint);
        device.s->status[RTC_TP_ICE] = -1;
        EXPECT_EQ(device.pass(), RTC_FAIL);
        EXPECT_EQ(device.s->close_reason, 0) << "a lost path sets no reason";
    }
    {
        media_session device(1, dev, viewer.fingerprint);
        device.s->status[RTC_TP_ICE] = -1;
        device.s->status[RTC_TP_UDP] = 1;  // the UDP relay still carries it
        EXPECT_EQ(device.pass(), RTC_STAY);
        // The break flag ends the state even though the relay path is still up.
        device.s->connect_break = 1;
        EXPECT_EQ(device.pass(), RTC_FAIL);
    }
    {
        media_session data(1, dev, viewer.fingerprint);
        // Without `webrtc` there is nothing to negotiate: the first pass is done at once, though
        // no peer ever answers.
        data.s->params.webrtc = 0;
        EXPECT_EQ(data.pass(), RTC_DONE);
    }
    {
        media_session broken(1, dev, viewer.fingerprint);
        rtc_dtls_free(broken.s);  // no engine: set-up failed
        EXPECT_EQ(broken.pass(), RTC_FAIL);
        EXPECT_EQ(broken.s->close_reason, RTC_CLOSE_DTLS);
    }
}

// Without any identity (no context ever started in this program) the set-up fails with reason 2
// and says nothing of its own.
TEST_F(RtcDtlsSession, NoIdentityFailsTheSetUpQuietly)
{
    // This record needs no clean-up, because a failed set-up must leave `dtls` null, as checked
    // below.
    rtc_session_t s{};
    s.params.webrtc = 1;
    s.params.incoming = 1;
    FILE *log = tmpfile();
    ASSERT_NE(log, nullptr);
    vamo_p2p_log_set_file(log);
    int r = rtc_dtls_init(&s);
    vamo_p2p_log_set_file(nullptr);
    std::string text = peer::read_stream(log);
    fclose(log);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(s.dtls, nullptr);
    EXPECT_EQ(s.close_reason, RTC_CLOSE_DTLS);
    EXPECT_EQ(text, "");
}

}  // namespace
