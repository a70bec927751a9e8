// DTLS 1.2 with use_srtp on mbedtls: the engine behind a media session's key negotiation.
#include "vamo_p2p/rtc_dtls.h"

#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

// Runs one DTLS handshake over datagrams that the caller moves, checks the peer by its certificate
// fingerprint and derives the SRTP keys. rtc_dtls_input queues what arrives, and rtc_dtls_step
// lets mbedtls pull it through bio_recv, answer through bio_send and poll the timer. Nothing runs
// by itself, so step must be called repeatedly, also without input, for retransmissions to happen.
// During the handshake verify_cb and export_keys leave their results in the shared rtc_dtls
// object, and rtc_dtls_get_srtp_key_material uses them once step has reported RTC_DTLS_DONE. There
// is no locking, so calls on one engine must be serialised by the caller.
constexpr const char *k_exporter_label = "EXTRACTOR-dtls_srtp";
constexpr size_t k_master_secret_len = 48;
constexpr size_t k_random_len = 32;
constexpr uint64_t k_slow_step_ms = 10;
// The width in verify_cb's "%16s" must stay equal to this, since the name buffer is sized from it
// plus the terminator.
constexpr size_t k_hash_name_len = 16;

// mbedtls keeps the pointer instead of copying the list, so it needs static lifetime; the UNSET
// entry marks its end.
const mbedtls_ssl_srtp_profile k_profiles[] = {MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_80,
                                               MBEDTLS_TLS_SRTP_UNSET};

}  // namespace

// mbedtls holds this object's address as the context of its callbacks, and the configuration
// points at cert and key inside it, so an engine must not be copied or moved after setup.
struct rtc_dtls {
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt cert;
    mbedtls_pk_context key;
    std::string remote_fingerprint;
    void (*send)(void *, const uint8_t *, size_t);
    void *user;
    int session;

    std::deque<std::vector<uint8_t>> queue;
    // Sum of the sizes of the datagrams in queue; every push, pop and clear has to adjust both
    // together.
    size_t queued_bytes;
    bool closed;

    // Retransmission timer of the handshake, on the library's clock.
    uint64_t timer_start_ms;
    // A final delay of 0 means the timer is cancelled.
    uint32_t timer_int_ms, timer_fin_ms;

    // failed is final: no later step touches the mbedtls context. verified is set inside the
    // certificate callback, done only when the whole handshake has succeeded.
    bool verified, fingerprint_rejected, failed, done;

    // Saved by the export-keys callback for the exporter.
    bool have_secret;
    mbedtls_tls_prf_types prf;
    unsigned char master[k_master_secret_len];
    unsigned char randoms[2 * k_random_len];  // client random, then server random
};

namespace {

void timer_set(void *ctx, uint32_t int_ms, uint32_t fin_ms)
{
    auto *d = static_cast<rtc_dtls *>(ctx);
    d->timer_start_ms = vamo_p2p_misc_now_ms();
    d->timer_int_ms = int_ms;
    d->timer_fin_ms = fin_ms;
}

// -1 cancelled, 0 running, 1 intermediate delay passed, 2 final delay passed.
int timer_get(void *ctx)
{
    // With delays of 250 and 1000 ms, an elapsed time of 249 gives 0, 250 gives 1 and 1000 gives
    // 2. The final delay is tested first because by then the intermediate one has passed as well.
    auto *d = static_cast<rtc_dtls *>(ctx);
    if (d->timer_fin_ms == 0)
        return -1;
    uint64_t elapsed = vamo_p2p_misc_now_ms() - d->timer_start_ms;
    if (elapsed >= d->timer_fin_ms)
        return 2;
    if (elapsed >= d->timer_int_ms)
        return 1;
    return 0;
}

int bio_send(void *ctx, const unsigned char *buf, size_t len)
{
    auto *d = static_cast<rtc_dtls *>(ctx);
    if (d->send)
        d->send(d->user, buf, len);
    // The full length is reported even without a send callback: to mbedtls a datagram that went
    // nowhere looks like one lost on the network, which its retransmission covers.
    return static_cast<int>(len);
}

int bio_recv(void *ctx, unsigned char *buf, size_t len)
{
    auto *d = static_cast<rtc_dtls *>(ctx);
    // Tested before the queue, so closing the input takes effect at once and datagrams still
    // waiting are not delivered.
    if (d->closed)
        return MBEDTLS_ERR_NET_RECV_FAILED;
    // Makes mbedtls_ssl_handshake return early, which rtc_dtls_step reports as RTC_DTLS_PENDING.
    if (d->queue.empty())
        return MBEDTLS_ERR_SSL_WANT_READ;
    // One call hands over one datagram, because DTLS relies on datagram boundaries and two must
    // not be merged into one read.
    std::vector<uint8_t> dgram = std::move(d->queue.front());
    d->queue.pop_front();
    d->queued_bytes -= dgram.size();
    // A datagram longer than the record buffer is cut; its record then fails its checks.
    size_t n = dgram.size() < len ? dgram.size() : len;
    memcpy(buf, dgram.data(), n);
    return static_cast<int>(n);
}

int export_keys(void *ctx, const unsigned char *ms, const unsigned char *, size_t, size_t, size_t,
                const unsigned char client_random[32], const unsigned char server_random[32],
                mbedtls_tls_prf_types prf)
{
    auto *d = static_cast<rtc_dtls *>(ctx);
    // The pointers are valid only during the callback, hence the copies. The secret is exported
    // before the handshake ends, so have_secret alone does not mean that the peer completed it.
    memcpy(d->master, ms, k_master_secret_len);
    memcpy(d->randoms, client_random, k_random_len);
    memcpy(d->randoms + k_random_len, server_random, k_random_len);
    d->prf = prf;
    d->have_secret = true;
    return 0;
}

// A code other than "verify failed", so that mbedtls ends the handshake at once.
int reject(rtc_dtls *d, uint32_t *flags)
{
    // Kept apart from failed so that the session can tell a wrong certificate from other handshake
    // errors.
    d->fingerprint_rejected = true;
    *flags |= MBEDTLS_X509_BADCERT_NOT_TRUSTED;
    return MBEDTLS_ERR_X509_FATAL_ERROR;
}

// The peer is authenticated by the fingerprint of its own certificate (depth 0) alone; the rest
// of a chain, if sent, is not judged.
int verify_cb(void *ctx, mbedtls_x509_crt *crt, int depth, uint32_t *flags)
{
    auto *d = static_cast<rtc_dtls *>(ctx);
    if (!d) {
        P2P_LOGE("on dtls verify cert failed: invalid user data\n");
        return MBEDTLS_ERR_X509_CERT_VERIFY_FAILED;
    }
    if (depth > 0) {
        *flags = 0;
        return 0;
    }
    char name[k_hash_name_len + 1] = "";
    char digest[RTC_DTLS_SRTP_KEYING_LEN * 4] = "";
    char extra[2] = "";
    // "%s %s": a hash name and a digest text, nothing more.
    if (sscanf(d->remote_fingerprint.c_str(), "%16s %239s %1s", name, digest, extra) != 2) {
        P2P_LOGE("on dtls verify cert failed: invalid remote fingerprint\n");
        return reject(d, flags);
    }
    char computed[512];
    // The hash covers the certificate's raw DER bytes, using the algorithm that the peer's
    // description named.
    if (vamo_p2p_misc_cert_fingerprint(name, reinterpret_cast<const char *>(crt->raw.p),
                                       crt->raw.len, computed, sizeof(computed)) != 0) {
        P2P_LOGE("on dtls verify cert failed: calculate cert fingerprint, md type: %s\n", name);
        return reject(d, flags);
    }
    // The whole text is compared, hash name included, not the parsed fields. Two spaces between
    // name and digest pass the sscanf but fail here, because the lengths differ.
    if (!rtc_dtls_fingerprint_equal(computed, d->remote_fingerprint.c_str())) {
        P2P_LOGE("on dtls verify cert failed: invalid md value\n");
        P2P_LOGE("dtls_cert_fingerprint: %s\n", computed);
        P2P_LOGE("sdp_cert_fingerprint: %s\n", d->remote_fingerprint.c_str());
        return reject(d, flags);
    }
    P2P_LOGI("on dtls verify cert success\n");
    d->verified = true;
    *flags = 0;  // no CA: the fingerprint is the trust
    return 0;
}

int setup(rtc_dtls *d, const rtc_dtls_cfg_t *cfg)
{
    int ret = mbedtls_x509_crt_parse(&d->cert, reinterpret_cast<const unsigned char *>(cfg->cert_pem),
                                     cfg->cert_len);
    // A positive result counts certificates that could not be parsed, so a partly readable chain
    // is refused as well.
    if (ret != 0) {
        P2P_LOGE("parse cert failed!  mbedtls_x509_crt_parse returned %d\n", ret);
        return -1;
    }
    ret = mbedtls_pk_parse_key(&d->key, reinterpret_cast<const unsigned char *>(cfg->key_pem),
                               cfg->key_len, nullptr, 0);
    if (ret != 0) {
        char text[128];
        mbedtls_strerror(ret, text, sizeof(text));
        P2P_LOGE("parse key failed!  mbedtls_pk_parse_key returned %d:%s\n", ret, text);
        return -1;
    }
    ret = mbedtls_ssl_config_defaults(&d->conf,
                                      cfg->endpoint == RTC_DTLS_SERVER ? MBEDTLS_SSL_IS_SERVER
                                                                       : MBEDTLS_SSL_IS_CLIENT,
                                      MBEDTLS_SSL_TRANSPORT_DATAGRAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (ret != 0) {
        P2P_LOGE("ssl conf set to default failed! mbedtls_ssl_config_defaults returned %d\n", ret);
        return -1;
    }
    mbedtls_ssl_conf_rng(&d->conf, vamo_p2p_misc_drbg_random, nullptr);
    // mbedtls refuses "required" without a CA chain; the fingerprint callback rejects a wrong
    // certificate itself and rtc_dtls_step refuses a peer that sent none.
    mbedtls_ssl_conf_authmode(&d->conf, MBEDTLS_SSL_VERIFY_OPTIONAL);
    mbedtls_ssl_conf_verify(&d->conf, verify_cb, d);
    // Null callbacks switch off the HelloVerifyRequest round trip; the library's server defaults
    // otherwise expect cookie functions to be supplied.
    mbedtls_ssl_conf_dtls_cookies(&d->conf, nullptr, nullptr, nullptr);
    mbedtls_ssl_conf_export_keys_ext_cb(&d->conf, export_keys, d);
    // Only pointers are stored, so cert and key have to outlive conf.
    ret = mbedtls_ssl_conf_own_cert(&d->conf, &d->cert, &d->key);
    if (ret != 0) {
        P2P_LOGE("dtls handshake failed! mbedtls_ssl_conf_own_cert returned %d\n", ret);
        return -1;
    }
    ret = mbedtls_ssl_conf_dtls_srtp_protection_profiles(&d->conf, k_profiles);
    if (ret != 0) {
        P2P_LOGE("dtls handshake failed! mbedtls_ssl_conf_dtls_srtp_protection_profiles returned %d\n",
                 ret);
        return -1;
    }
    ret = mbedtls_ssl_setup(&d->ssl, &d->conf);
    if (ret != 0) {
        P2P_LOGE("dtls handshake failed! mbedtls_ssl_setup returned %d\n", ret);
        return -1;
    }
    // A DTLS handshake needs these timer callbacks; mbedtls has no clock of its own for
    // retransmission.
    mbedtls_ssl_set_timer_cb(&d->ssl, d, timer_set, timer_get);
    mbedtls_ssl_set_bio(&d->ssl, d, bio_send, bio_recv, nullptr);
    return 0;
}

// After the handshake: records that still arrive are a peer's repeated last flight (answered by
// mbedtls with ours again) or an alert; media never travels as DTLS application data.
int drain(rtc_dtls *d)
{
    // Any application data lands here and is discarded.
    unsigned char sink[256];
    while (!d->queue.empty()) {
        int ret = mbedtls_ssl_read(&d->ssl, sink, sizeof(sink));
        if (ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
            // Nothing after the peer's close_notify is of use, so the remaining datagrams go, and
            // the byte count with them.
            d->queue.clear();
            d->queued_bytes = 0;
            break;
        }
        if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE)
            break;
    }
    return RTC_DTLS_DONE;
}

}  // namespace

rtc_dtls *rtc_dtls_create(const rtc_dtls_cfg_t *cfg)
{
    if (!cfg || !cfg->cert_pem || !cfg->key_pem)
        return nullptr;
    // The parentheses value-initialise the object, so flags, counters and timer fields start at
    // zero.
    auto *d = new (std::nothrow) rtc_dtls();
    if (!d)
        return nullptr;
    // All four are initialised before setup can fail, which lets rtc_dtls_destroy free a
    // half-built engine.
    mbedtls_ssl_init(&d->ssl);
    mbedtls_ssl_config_init(&d->conf);
    mbedtls_x509_crt_init(&d->cert);
    mbedtls_pk_init(&d->key);
    d->remote_fingerprint = cfg->remote_fingerprint ? cfg->remote_fingerprint : "";
    d->send = cfg->send;
    d->user = cfg->user;
    d->session = cfg->session;
    if (setup(d, cfg) != 0) {
        rtc_dtls_destroy(d);
        return nullptr;
    }
    return d;
}

void rtc_dtls_destroy(rtc_dtls *d)
{
    if (!d)
        return;
    // Goes from user to used: the context refers to the configuration, which refers to the
    // certificate and key.
    mbedtls_ssl_free(&d->ssl);
    mbedtls_ssl_config_free(&d->conf);
    mbedtls_x509_crt_free(&d->cert);
    mbedtls_pk_free(&d->key);
    mbedtls_platform_zeroize(d->master, sizeof(d->master));
    delete d;
}

int rtc_dtls_input(rtc_dtls *d, const uint8_t *data, size_t len)
{
    if (!d || d->closed || !data || len == 0)
        return -1;
    // Checked before adding, so the last accepted datagram may carry the total past the limit by
    // up to its own size.
    if (d->queued_bytes >= RTC_DTLS_QUEUE_LIMIT)
        return -1;
    d->queue.emplace_back(data, data + len);
    d->queued_bytes += len;
    return 0;
}

void rtc_dtls_close_input(rtc_dtls *d)
{
    if (d)
        d->closed = true;
}

int rtc_dtls_step(rtc_dtls *d)
{
    if (!d || d->failed)
        return RTC_DTLS_FAILED;
    if (d->done)
        return drain(d);
    uint64_t t0 = vamo_p2p_misc_now_ms();
    int ret = mbedtls_ssl_handshake(&d->ssl);
    uint64_t took = vamo_p2p_misc_now_ms() - t0;
    if (took > k_slow_step_ms)
        P2P_LOGI("mbedtls_ssl_handshake: %llu ms\n", static_cast<unsigned long long>(took));
    // Not an error: the handshake waits for a datagram or for its timer, and the next step resumes
    // where this one stopped.
    if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE)
        return RTC_DTLS_PENDING;
    if (ret != 0) {
        P2P_LOGE("dtls handshake failed, ret = 0x%02x\n", -ret);
        d->failed = true;
        return RTC_DTLS_FAILED;
    }
    // Under optional verification a client that sends no certificate still completes the
    // handshake, and verify_cb never runs; this test is what refuses it.
    if (!d->verified) {
        d->failed = true;
        return RTC_DTLS_FAILED;
    }
    d->done = true;
    return RTC_DTLS_DONE;
}

// Can already be 1 while the handshake is running, and stays 1 if it fails later; it does not
// replace RTC_DTLS_DONE.
int rtc_dtls_peer_verified(const rtc_dtls *d) { return d && d->verified ? 1 : 0; }

int rtc_dtls_fingerprint_rejected(const rtc_dtls *d) { return d && d->fingerprint_rejected ? 1 : 0; }

int rtc_dtls_get_srtp_key_material(rtc_dtls *d, rtc_srtp_keys_t *out)
{
    if (!d || !d->done || !d->have_secret || !out)
        return -1;
    mbedtls_dtls_srtp_info info;
    mbedtls_ssl_get_dtls_srtp_negotiation_result(&d->ssl, &info);
    // A handshake can succeed without agreeing on use_srtp, so the chosen profile has to be
    // checked before keys are derived.
    if (info.chosen_dtls_srtp_profile != MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_80)
        return -1;
    // The exporter with no context: PRF(master secret, label, client random + server random).
    uint8_t material[RTC_DTLS_SRTP_KEYING_LEN];
    int ret = mbedtls_ssl_tls_prf(d->prf, d->master, sizeof(d->master), k_exporter_label,
                                  d->randoms, sizeof(d->randoms), material, sizeof(material));
    if (ret != 0)
        return -1;
    // The exporter yields client key, server key, client salt, server salt: 16 + 16 + 14 + 14 = 60
    // bytes for this profile. rtc_srtp_keys_t must have that order without padding.
    memcpy(out, material, sizeof(material));
    mbedtls_platform_zeroize(material, sizeof(material));
    return 0;
}

// Case is ignored because hex digits and hash names may come in either: "sha-256 ab:cd" equals
// "SHA-256 AB:CD". Null or empty input never matches.
int rtc_dtls_fingerprint_equal(const char *computed, const char *announced)
{
    if (!computed || !announced)
        return 0;
    size_t n = strlen(announced);
    // Same length first: an announced value that is only a prefix of ours must not match.
    if (n == 0 || strlen(computed) != n)
        return 0;
    return vamo_p2p_misc_strncasecmp(computed, announced, n) == 0 ? 1 : 0;
}
