// SRTP and SRTCP of a WebRTC session on libsrtp2: a send session with one stream per local SSRC
// (audio, video, RTX) and a receive session that takes any inbound SSRC. Every stream uses
// AES_CM_128_HMAC_SHA1_80 for RTP and RTCP, a replay window of 128, no repeated sending of one
// index and no MKI. Packets are protected and unprotected in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vamo_p2p/rtc_dtls.h"

// Room a protected packet needs beyond its plain length: RTP auth tag (10); SRTCP index (4) and
// auth tag (10).
constexpr size_t RTC_SRTP_RTP_OVERHEAD = 10;
constexpr size_t RTC_SRTP_RTCP_OVERHEAD = 14;
constexpr size_t RTC_SRTP_MAX_SSRCS = 4;

struct rtc_srtp;

// libsrtp2 for the process: started by the library's start-up and shut down by its shut-down;
// counted, so an engine used on its own (a test) may start and stop it as well. Start: 0 or the
// libsrtp2 error. Sessions are created only while it runs.
int rtc_srtp_library_init();
void rtc_srtp_library_shutdown();

// `dtls_client` is 1 when this end was the DTLS client: it protects with the client write key
// and salt and unprotects with the server's; a DTLS server the reverse. nullptr on failure
// (logged as "srtp_create failed, res = %d"), or while libsrtp2 is not started.
rtc_srtp *rtc_srtp_create(const rtc_srtp_keys_t *keys, int dtls_client, const uint32_t *send_ssrcs,
                          size_t ssrc_count);
void rtc_srtp_destroy(rtc_srtp *s);

// Protect: `len` plain bytes in `pkt` of `cap` bytes; on success *out_len is the protected
// length (at most len + the overhead above). Unprotect: `len` protected bytes; *out_len is the
// plain length. Each returns 0, or the libsrtp2 error code (the packet is then not to be used).
int rtc_srtp_protect_rtp(rtc_srtp *s, uint8_t *pkt, size_t len, size_t cap, size_t *out_len);
int rtc_srtp_protect_rtcp(rtc_srtp *s, uint8_t *pkt, size_t len, size_t cap, size_t *out_len);
int rtc_srtp_unprotect_rtp(rtc_srtp *s, uint8_t *pkt, size_t len, size_t *out_len);
int rtc_srtp_unprotect_rtcp(rtc_srtp *s, uint8_t *pkt, size_t len, size_t *out_len);
