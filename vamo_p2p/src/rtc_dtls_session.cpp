// A media session's DTLS-SRTP key negotiation: the identity, the engine on the ICE path, the
// DTLS_SRTP_KEY_NEGO state and the SRTP sessions it leaves for streaming.
#include <cstring>
#include <string>

#include <mbedtls/platform_util.h>

#include "rtc_internal.h"
#include "vamo_p2p/rtc_dtls.h"
#include "vamo_p2p/rtc_srtp.h"
#include "vamo_p2p/vamo_ice.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

// Ties the DTLS engine to a media session: it builds the engine from the session's identity,
// drives it from the state machine and turns the finished handshake into an SRTP session.
// rtc_dtls_init must come first; after that each state pass and each incoming datagram advances
// the handshake through run_handshake. dtls_status carries the outcome between them, and becomes 1
// only when the SRTP session exists as well.
void dtls_send(void *user, const uint8_t *data, size_t len)
{
    auto *s = static_cast<rtc_session_t *>(user);
    // Without an agent the datagram is dropped, and the engine's retransmission has to repeat it.
    if (s->ice)
        vamo_p2p_ice_send(s->ice, data, len);
}

}  // namespace

// The engine copies the peer's fingerprint here, so s->remote must already hold it; a later change
// would not reach the certificate check.
int rtc_dtls_init(rtc_session_t *s)
{
    std::string cert, key, fp;
    int got = ctx_take_identity(s->ctx, &cert, &key, &fp);
    // An equal size is refused too, because the terminator needs the last byte.
    if (got < 0 || fp.size() >= sizeof(s->local_fingerprint)) {
        rtc_session_set_close_reason(s, RTC_CLOSE_DTLS);
        return -1;
    }
    memcpy(s->local_fingerprint, fp.c_str(), fp.size() + 1);
    // The side that answers is the DTLS client (its description says "active").
    s->dtls_client = s->params.incoming ? 1 : 0;
    rtc_dtls_cfg_t cfg{};
    cfg.endpoint = s->dtls_client ? RTC_DTLS_CLIENT : RTC_DTLS_SERVER;
    cfg.cert_pem = cert.c_str();
    // mbedtls recognises PEM only when the length includes the terminating zero.
    cfg.cert_len = cert.size() + 1;
    cfg.key_pem = key.c_str();
    cfg.key_len = key.size() + 1;
    cfg.remote_fingerprint = s->remote.fingerprint;
    cfg.send = dtls_send;
    cfg.user = s;
    cfg.session = s->handle;
    s->dtls = rtc_dtls_create(&cfg);
    // The engine has parsed its own copy by now; wiped before the result is tested, so the failure
    // path is covered as well.
    mbedtls_platform_zeroize(&key[0], key.size());
    if (!s->dtls) {
        rtc_session_set_close_reason(s, RTC_CLOSE_DTLS);
        return -1;
    }
    s->dtls_status = 0;
    return 0;
}

namespace {

int srtp_init_session(rtc_session_t *s)
{
    rtc_srtp_keys_t keys;
    if (rtc_dtls_get_srtp_key_material(s->dtls, &keys) != 0)
        return -1;
    uint32_t ssrcs[RTC_SRTP_MAX_SSRCS];
    size_t n = 0;
    // Zero marks a stream the description lacks: {11, 0, 33} gives two SSRCs, 11 and 33.
    for (uint32_t ssrc : s->local_ssrc)
        if (ssrc != 0)
            ssrcs[n++] = ssrc;
    s->srtp = rtc_srtp_create(&keys, s->dtls_client, ssrcs, n);
    mbedtls_platform_zeroize(&keys, sizeof(keys));
    return s->srtp ? 0 : -1;
}

void run_handshake(rtc_session_t *s)
{
    int r = rtc_dtls_step(s->dtls);
    if (r == RTC_DTLS_PENDING)
        return;
    if (r == RTC_DTLS_FAILED) {
        // Only a wrong certificate gets its own reason here; the state handler sets the general
        // DTLS one.
        if (rtc_dtls_fingerprint_rejected(s->dtls))
            rtc_session_set_close_reason(s, RTC_CLOSE_FINGERPRINT);
        s->dtls_status = -1;
        return;
    }
    if (srtp_init_session(s) != 0) {
        s->dtls_status = -1;
        return;
    }
    s->dtls_status = 1;
}

}  // namespace

int rtc_state_dtls_srtp_key_nego_handler(rtc_session_t *s)
{
    if (s->connect_break) {
        P2P_LOGI("rtc session %d connect break\n", s->handle);
        return RTC_FAIL;
    }
    if (!s->params.webrtc)
        return RTC_DONE;
    // The clock starts on the first pass only, so later passes do not extend the limit.
    if (!s->entered) {
        s->entered = 1;
        s->state_start_ms = vamo_p2p_misc_now_ms();
        s->state_limit_ms = RTC_DTLS_LIMIT_MS;
    }
    if (!s->dtls)
        s->dtls_status = -1;
    else if (s->dtls_status == 0)
        run_handshake(s);
    // Tested after the handshake step, so a closed session fails even if the keys were just
    // agreed. A TCP relay alone does not keep this state alive.
    if (s->closed_by_app || s->closed_by_remote ||
        (s->status[RTC_TP_ICE] < 1 && s->status[RTC_TP_UDP] < 1))
        return RTC_FAIL;
    // Comes before the timeout test, so a handshake that finishes in a late pass still counts.
    if (s->dtls_status == 1)
        return RTC_DONE;
    if (s->dtls_status == 0 && !vamo_p2p_misc_timeout_elapsed(s->state_start_ms, s->state_limit_ms))
        return RTC_STAY;
    rtc_session_set_close_reason(s, RTC_CLOSE_DTLS);
    return RTC_FAIL;
}

void rtc_session_dtls_input(rtc_session_t *s, const uint8_t *data, size_t len)
{
    if (!s->dtls || rtc_dtls_input(s->dtls, data, len) != 0) {
        P2P_LOGW("recv dtls packet but rtc state = %d\n", s->state.load());
        return;
    }
    // The run may free the session, so s must not be touched after it. Datagrams that arrive
    // before this state stay queued for its first pass.
    if (s->state == RTC_STATE_DTLS_SRTP_KEY_NEGO)
        rtc_session_run_state_machine(s);
    else if (s->dtls_status == 1)
        rtc_dtls_step(s->dtls);  // a repeated flight or an alert after the handshake
}

void rtc_dtls_free(rtc_session_t *s)
{
    rtc_srtp_destroy(s->srtp);
    s->srtp = nullptr;
    rtc_dtls_destroy(s->dtls);
    // Cleared so that a late datagram takes the no-engine path in rtc_session_dtls_input.
    s->dtls = nullptr;
}
