// The media path of a WebRTC session: frames pushed by the application become RTP packets in
// the frame lists; each pass of the owner sends queued audio, paces video out of its list (at
// most RTC_MEDIA_FRAMES_PER_PASS frames, the list trimmed to RTC_MEDIA_LIST_SPAN_MS), reads
// queued RTP (talk-back audio) and RTCP, answers generic NACKs within each packet's budget and
// keeps the statistics of the periodic report. An engine without sockets or clock: datagrams go
// out through the send callback, SRTP through the crypto table, and the time is a parameter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vamo_p2p/vamo_p2p_rtc.h"

struct cJSON;

constexpr int RTC_MEDIA_FRAMES_PER_PASS = 5;
constexpr uint64_t RTC_MEDIA_LIST_SPAN_MS = 2000;
constexpr size_t RTC_MEDIA_QUEUE_LIMIT = 51200;   // bytes of RTP or RTCP datagrams waiting
constexpr size_t RTC_MEDIA_DATAGRAM_MAX = 2048;
constexpr uint64_t RTC_MEDIA_REPORT_MS = 5000;
constexpr size_t RTC_MEDIA_RTX_BUF = 1500;
constexpr uint32_t RTC_MEDIA_GAP_MIN_MS = 50;
constexpr uint32_t RTC_MEDIA_GAP_MAX_MS = 300;
constexpr uint32_t RTC_MEDIA_AUDIO_RATE = 8000;
constexpr uint32_t RTC_MEDIA_VIDEO_RATE_KHZ = 90;

// What a datagram of the media path is, by its first bytes.
enum rtc_media_kind_e { RTC_MEDIA_DTLS = 0, RTC_MEDIA_RTCP = 1, RTC_MEDIA_RTP = 2 };

struct rtc_media_cfg_t {
    uint8_t audio_pt;
    uint32_t audio_ssrc;
    uint8_t video_pt;
    uint32_t video_ssrc;
    uint8_t rtx_pt;
    uint32_t rtx_ssrc;
    int rtx;                     // 1 when the negotiated description enables RTX
    uint32_t remote_audio_ssrc;  // talk-back from the viewer
    int session;                 // handle for log lines
};

// SRTP of the session, in place; each returns 0 or an error code.
struct rtc_media_crypto_t {
    void *user;
    int (*protect_rtp)(void *user, uint8_t *pkt, size_t len, size_t cap, size_t *out_len);
    int (*unprotect_rtp)(void *user, uint8_t *pkt, size_t len, size_t *out_len);
    int (*unprotect_rtcp)(void *user, uint8_t *pkt, size_t len, size_t *out_len);
};

// Datagram to the viewer; 0, or a negative code when it could not be sent.
using rtc_media_send_fn = int (*)(void *user, const uint8_t *data, size_t len);

struct rtc_media;

// The lists accept frames from creation on; nothing is sent before rtc_media_start. The video
// packet pool is sized from video_kbps (the options' bitrate): 3 seconds of 1200-byte packets.
rtc_media *rtc_media_create(int session, uint32_t video_kbps, uint64_t now_ms, rtc_media_send_fn send,
                            void *user);
void rtc_media_destroy(rtc_media *m);
// The senders and SRTP, once the keys are negotiated; the crypto table must outlive the engine.
void rtc_media_start(rtc_media *m, const rtc_media_cfg_t *cfg, const rtc_media_crypto_t *crypto, uint64_t now_ms);
// Closes the lists: pushes and receives then return VAMO_P2P_RTC_ERR_CLOSED.
void rtc_media_close(rtc_media *m);

// Sorts a datagram from the viewer: RTP and RTCP are queued here (dropped when empty, when the queue holds
// RTC_MEDIA_QUEUE_LIMIT bytes or the datagram is larger than RTC_MEDIA_DATAGRAM_MAX); DTLS is the
// caller's. Returns rtc_media_kind_e.
int rtc_media_on_datagram(rtc_media *m, const uint8_t *data, size_t len);

// One pass of the worker: audio out, video out, RTP in, RTCP in (with NACKs).
void rtc_media_step(rtc_media *m, uint64_t now_ms);
// 1 once RTC_MEDIA_REPORT_MS passed since the previous report (the mark moves to now).
int rtc_media_report_due(rtc_media *m, uint64_t now_ms);
// The report's "info" object: {"out": {"audio", "video"}, "in": {"audio", "video"}, "misc"};
// frame times relative to session_start_ms, the connection time from stream_start_ms; nullptr
// when any member of it cannot be made (the report is then skipped).
cJSON *rtc_media_report_info(rtc_media *m, uint64_t now_ms, uint64_t session_start_ms, uint64_t stream_start_ms);

// Application threads. Results as vamo_p2p_rtc_push_frame / vamo_p2p_rtc_recv_frame give them
// for a running media session.
int rtc_media_push_frame(rtc_media *m, const vamo_p2p_rtc_frame_t *frame, uint64_t now_ms);
int rtc_media_recv_frame(rtc_media *m, vamo_p2p_rtc_frame_t *frame);

// Counters of the report, read by tests and the report.
struct rtc_media_out_stats_t {
    uint64_t frame_write_cnt, frame_write_drop_cnt, frame_send_drop_cnt, frame_send_buf_delay_ms,
        frame_send_pacing_delay_ms, frame_write_bytes, frame_send_bytes;
    int64_t frame_first_ms;  // absolute ms, -1 before the first frame
    uint64_t rtp_send_cnt, rtp_lost_cnt, rtp_nack_success_cnt, rtp_nack_failed_not_found_cnt,
        rtp_nack_failed_time_limited_cnt, rtp_nack_failed_budget_limited_cnt, rtp_nack_rtt_total_ms;
};
struct rtc_media_in_stats_t {
    uint64_t frame_read_cnt, frame_recv_cnt, frame_read_bytes, frame_recv_bytes;
    int64_t frame_first_ms;
};
void rtc_media_stats(rtc_media *m, rtc_media_out_stats_t *audio, rtc_media_out_stats_t *video,
                     rtc_media_in_stats_t *audio_in);
