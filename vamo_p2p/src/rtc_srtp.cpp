// SRTP and SRTCP sessions of a media session, on libsrtp2.
#include "vamo_p2p/rtc_srtp.h"

#include <srtp2/srtp.h>

#include <cstring>
#include <mutex>
#include <new>

#include <mbedtls/platform_util.h>

#include "vamo_p2p/vamo_p2p_log.h"

namespace {

// A received packet that has fallen behind the last 128 sequence numbers, or repeats one inside
// them, is rejected as a replay.
constexpr int k_replay_window = 128;
constexpr size_t k_rtp_header_len = 12;
constexpr size_t k_rtcp_header_len = 8;
constexpr size_t k_master_len = RTC_SRTP_MASTER_KEY_LEN + RTC_SRTP_MASTER_SALT_LEN;
static_assert(k_master_len == SRTP_AES_ICM_128_KEY_LEN_WSALT, "AES-CM-128 master key and salt");

// Users of libsrtp2 that started it and have not shut it down yet.
struct srtp_users {
    std::mutex lock;
    int count = 0;
};
srtp_users g_srtp;

// Fills one libsrtp policy with the same cipher suite for RTP and RTCP. The policy keeps a pointer
// to master, not a copy, so master must stay intact until srtp_create has derived the session keys
// from it.
void set_policy(srtp_policy_t *p, const uint8_t *master, srtp_ssrc_type_t type, uint32_t ssrc)
{
    memset(p, 0, sizeof(*p));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p->rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p->rtcp);
    p->ssrc.type = type;
    p->ssrc.value = ssrc;
    p->key = const_cast<unsigned char *>(master);
    p->window_size = k_replay_window;
    // With repeats off, protecting the same sequence number twice fails with a replay error
    // instead of using the same keystream again.
    p->allow_repeat_tx = 0;
    p->next = nullptr;
}

// libsrtp takes the master key and salt as one buffer with the salt right behind the key, so
// master must have k_master_len bytes.
void join(uint8_t *master, const uint8_t *key, const uint8_t *salt)
{
    memcpy(master, key, RTC_SRTP_MASTER_KEY_LEN);
    memcpy(master + RTC_SRTP_MASTER_KEY_LEN, salt, RTC_SRTP_MASTER_SALT_LEN);
}

}  // namespace

struct rtc_srtp {
    srtp_t send;
    srtp_t recv;
};

int rtc_srtp_library_init()
{
    std::lock_guard<std::mutex> g(g_srtp.lock);
    // A failed srtp_init leaves count at 0, so the next caller tries again.
    if (g_srtp.count == 0) {
        srtp_err_status_t res = srtp_init();
        if (res != srtp_err_status_ok)
            return static_cast<int>(res);
    }
    g_srtp.count++;
    return 0;
}

void rtc_srtp_library_shutdown()
{
    std::lock_guard<std::mutex> g(g_srtp.lock);
    // The test for a positive count makes a surplus shutdown do nothing; the library stops when
    // the last user leaves.
    if (g_srtp.count > 0 && --g_srtp.count == 0)
        srtp_shutdown();
}

// Needs a successful rtc_srtp_library_init first, because a user count of zero is refused. The
// caller owns the result and frees it with rtc_srtp_destroy.
rtc_srtp *rtc_srtp_create(const rtc_srtp_keys_t *keys, int dtls_client, const uint32_t *send_ssrcs,
                          size_t ssrc_count)
{
    if (!keys || (ssrc_count && !send_ssrcs) || ssrc_count > RTC_SRTP_MAX_SSRCS)
        return nullptr;
    {
        std::lock_guard<std::mutex> g(g_srtp.lock);
        if (g_srtp.count == 0) {
            P2P_LOGE("srtp_create failed, res = %d\n", static_cast<int>(srtp_err_status_init_fail));
            return nullptr;
        }
    }
    // The parentheses zero both handles, so rtc_srtp_destroy can run when one of them was not
    // created.
    auto *s = new (std::nothrow) rtc_srtp();
    if (!s)
        return nullptr;
    uint8_t tx[k_master_len], rx[k_master_len];
    // The DTLS client encrypts with the client key and salt and decrypts with the server's; the
    // server does the reverse.
    join(tx, dtls_client ? keys->client_key : keys->server_key,
         dtls_client ? keys->client_salt : keys->server_salt);
    join(rx, dtls_client ? keys->server_key : keys->client_key,
         dtls_client ? keys->server_salt : keys->client_salt);

    srtp_policy_t in;
    // One wildcard policy accepts whatever SSRC the peer uses, while outgoing SSRCs are named one
    // by one below.
    set_policy(&in, rx, ssrc_any_inbound, 0);
    srtp_err_status_t res = srtp_create(&s->recv, &in);
    if (res == srtp_err_status_ok) {
        srtp_policy_t out[RTC_SRTP_MAX_SSRCS];
        for (size_t i = 0; i < ssrc_count; i++) {
            set_policy(&out[i], tx, ssrc_specific, send_ssrcs[i]);
            // With three SSRCs, out[0] points to out[1], out[1] to out[2], and out[2] ends the
            // chain.
            out[i].next = i + 1 < ssrc_count ? &out[i + 1] : nullptr;
        }
        res = srtp_create(&s->send, ssrc_count ? &out[0] : nullptr);
    }
    // Wiped on success and failure alike, but after both srtp_create calls, since the policies
    // point into these buffers.
    mbedtls_platform_zeroize(tx, sizeof(tx));
    mbedtls_platform_zeroize(rx, sizeof(rx));
    if (res != srtp_err_status_ok) {
        P2P_LOGE("srtp_create failed, res = %d\n", static_cast<int>(res));
        rtc_srtp_destroy(s);
        return nullptr;
    }
    return s;
}

void rtc_srtp_destroy(rtc_srtp *s)
{
    if (!s)
        return;
    if (s->send)
        srtp_dealloc(s->send);
    if (s->recv)
        srtp_dealloc(s->recv);
    delete s;
}

namespace {

using protect_fn = srtp_err_status_t (*)(srtp_t, void *, int *);

// Shared path of the four calls below. room is the space the trailer may need: with len 100 and
// room 14, cap must be at least 114. Comparing len with INT32_MAX - room first keeps len + room
// from overflowing and lets len fit libsrtp's int.
int run(srtp_t ctx, protect_fn fn, uint8_t *pkt, size_t len, size_t min_len, size_t room,
        size_t cap, size_t *out_len)
{
    // libsrtp reads the fixed header before it checks anything, and writes the trailer past len.
    if (!ctx || !pkt || !out_len || len < min_len || len > static_cast<size_t>(INT32_MAX) - room ||
        cap < len + room)
        return srtp_err_status_bad_param;
    int n = static_cast<int>(len);
    srtp_err_status_t res = fn(ctx, pkt, &n);
    if (res != srtp_err_status_ok)
        return static_cast<int>(res);
    *out_len = static_cast<size_t>(n);
    return 0;
}

}  // namespace

int rtc_srtp_protect_rtp(rtc_srtp *s, uint8_t *pkt, size_t len, size_t cap, size_t *out_len)
{
    return run(s ? s->send : nullptr, srtp_protect, pkt, len, k_rtp_header_len,
               RTC_SRTP_RTP_OVERHEAD, cap, out_len);
}

int rtc_srtp_protect_rtcp(rtc_srtp *s, uint8_t *pkt, size_t len, size_t cap, size_t *out_len)
{
    return run(s ? s->send : nullptr, srtp_protect_rtcp, pkt, len, k_rtcp_header_len,
               RTC_SRTP_RTCP_OVERHEAD, cap, out_len);
}

int rtc_srtp_unprotect_rtp(rtc_srtp *s, uint8_t *pkt, size_t len, size_t *out_len)
{
    // Unprotecting shortens the packet in place, so no extra room is asked for and len doubles as
    // the capacity.
    return run(s ? s->recv : nullptr, srtp_unprotect, pkt, len, k_rtp_header_len, 0, len, out_len);
}

int rtc_srtp_unprotect_rtcp(rtc_srtp *s, uint8_t *pkt, size_t len, size_t *out_len)
{
    return run(s ? s->recv : nullptr, srtp_unprotect_rtcp, pkt, len, k_rtcp_header_len, 0, len,
               out_len);
}
