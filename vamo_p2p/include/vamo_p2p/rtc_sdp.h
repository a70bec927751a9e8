// Session descriptions: the in-memory model of a local or remote description, its writer (a small
// WebRTC-style SDP plus the "vamo" application section that carries the session key), its parser
// and the negotiation that fills the selected formats of both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int RTC_SDP_ID_LEN = 65;
constexpr int RTC_SDP_KEY_HEX_LEN = 48;
constexpr int RTC_SDP_FINGERPRINT_LEN = 256;
constexpr int RTC_SDP_ICE_LEN = 128;
constexpr int RTC_SDP_CANDIDATE_LEN = 256;
constexpr int RTC_SDP_NAME_LEN = 32;
constexpr int RTC_SDP_TRACK_ID_CHARS = 31;
constexpr int RTC_SDP_APP_FORMAT = 6001;
constexpr int RTC_SDP_APP_CHANNELS = 3;
constexpr char RTC_SDP_APP_NAME[] = "AES/KCP";  // the application format of a data session
constexpr char RTC_SDP_APP_KIND[] = "vamo";     // media kind and protocol token of its section

enum rtc_sdp_role_e { RTC_SDP_ROLE_ACTPASS = 0, RTC_SDP_ROLE_ACTIVE = 1, RTC_SDP_ROLE_PASSIVE = 2 };
enum rtc_sdp_dir_e {
    RTC_SDP_DIR_NONE = 0,
    RTC_SDP_DIR_SENDONLY = 1,
    RTC_SDP_DIR_RECVONLY = 2,
    RTC_SDP_DIR_SENDRECV = 3,
};
enum rtc_sdp_rtx_e { RTC_SDP_RTX_OFF = 1, RTC_SDP_RTX_ON = 2 };

struct rtc_sdp_candidate_t {
    char line[RTC_SDP_CANDIDATE_LEN];
    uint64_t added_ms;
};

struct rtc_sdp_media_t {
    char kind[8];  // "audio", "video", "vamo" or empty
    char mid[RTC_SDP_ID_LEN];
};

struct rtc_sdp_audio_fmt_t {
    char name[RTC_SDP_NAME_LEN];
    int pt;
    uint32_t ssrc;
    int clock;
    int channels;
};

struct rtc_sdp_video_fmt_t {
    char name[RTC_SDP_NAME_LEN];
    int pt;
    int apt;  // repaired payload type of an "rtx" entry, -1 when none
    uint32_t ssrc;
    int clock;
    char profile_level_id[RTC_SDP_ID_LEN];
};

struct rtc_sdp_rtx_fmt_t {
    int pt;
    uint32_t ssrc;
    int clock;
};

struct rtc_sdp_app_fmt_t {
    char name[RTC_SDP_NAME_LEN];
    int format;
    int channels;
};

struct rtc_sdp_t {
    int initialised;
    char stream_id[RTC_SDP_ID_LEN];
    char cname[RTC_SDP_ID_LEN];
    char aes_key[RTC_SDP_KEY_HEX_LEN];
    char fingerprint[RTC_SDP_FINGERPRINT_LEN];
    char ice_ufrag[RTC_SDP_ICE_LEN];
    char ice_pwd[RTC_SDP_ICE_LEN];
    std::vector<rtc_sdp_candidate_t> candidates;
    int32_t role;
    std::vector<rtc_sdp_media_t> media;
    char audio_track_id[RTC_SDP_NAME_LEN];
    std::vector<rtc_sdp_audio_fmt_t> audio_codecs;
    int32_t audio_dir;
    rtc_sdp_audio_fmt_t audio_sel;
    uint32_t audio_ssrc2;
    int audio_rtx_pt;
    char video_track_id[RTC_SDP_NAME_LEN];
    int32_t rtx;
    int32_t video_dir;
    std::vector<rtc_sdp_video_fmt_t> video_codecs;
    rtc_sdp_video_fmt_t video_sel;
    rtc_sdp_rtx_fmt_t rtx_sel;
    std::vector<rtc_sdp_app_fmt_t> apps;
    rtc_sdp_app_fmt_t app_sel;
};

extern const rtc_sdp_audio_fmt_t default_audio_rtpmaps;

// Texts may be null. The ICE credentials are copied only when both are given.
int rtc_sdp_init(rtc_sdp_t *sdp, const char *stream_id, const char *cname, const char *fingerprint,
                 const char *ice_ufrag, const char *ice_pwd, int32_t role);
void rtc_sdp_free(rtc_sdp_t *sdp);
int rtc_sdp_set_aes_key(rtc_sdp_t *sdp, const uint8_t *bytes, size_t count);
int rtc_sdp_get_aes_key(const rtc_sdp_t *sdp, uint8_t *bytes, size_t count);
void rtc_sdp_set_fingerprint(rtc_sdp_t *sdp, const char *text);
int rtc_sdp_add_media(rtc_sdp_t *sdp, const char *mid, const char *kind);
void rtc_sdp_set_media_kind(rtc_sdp_t *sdp, const char *mid, const char *kind);
int rtc_sdp_add_audio_codec(rtc_sdp_t *sdp, const char *name, int pt, uint32_t ssrc, int clock,
                            int channels);
int rtc_sdp_add_video_codec(rtc_sdp_t *sdp, const char *name, int pt, uint32_t ssrc, int clock,
                            const char *profile_level_id);
int rtc_sdp_add_rtx(rtc_sdp_t *sdp, int apt, int pt, uint32_t ssrc, int clock);
int rtc_sdp_add_application(rtc_sdp_t *sdp, const char *name, int format, int channels);
int rtc_sdp_add_candidate(rtc_sdp_t *sdp, const char *line);
void rtc_sdp_update_audio_codec(rtc_sdp_t *sdp, int pt, const char *name, const char *clock,
                                const char *channels);
void rtc_sdp_update_video_codec(rtc_sdp_t *sdp, int pt, const char *name, const char *clock);
// Returns the printed length, or -1 when anything does not fit (nothing usable is left then).
int rtc_sdp_write(const rtc_sdp_t *sdp, const char *type, char *buf, size_t size);
// Cuts the text into lines in place; never fails.
int rtc_sdp_parse(rtc_sdp_t *sdp, char *text);
int rtc_sdp_negotiate(rtc_sdp_t *local, rtc_sdp_t *remote, const char *remote_type);
