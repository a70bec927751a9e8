// The library's public API: start-up and shut-down with the options record, signalling input,
// and the session calls (listen, connect, close, send, receive, information).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int VAMO_P2P_RTC_MAX_CHANNEL = 8;
constexpr size_t VAMO_P2P_RTC_ID_LEN = 80;

// Public error codes of the session calls.
enum vamo_p2p_rtc_err_e {
    VAMO_P2P_RTC_ERR_NOT_INIT = -1,
    VAMO_P2P_RTC_ERR_TIMEOUT = -3,
    VAMO_P2P_RTC_ERR_CHANNEL = -5,
    VAMO_P2P_RTC_ERR_HANDLE = -11,
    VAMO_P2P_RTC_ERR_CLOSED = -13,
    VAMO_P2P_RTC_ERR_BREAK = -16,
};

struct vamo_p2p_rtc_aes_cb_t {
    int (*on_create)(void **ctx, const char *mode, const char *direction, const uint8_t *key,
                     int key_bits);
    void (*on_destroy)(void *ctx);
    int (*on_encrypt)(void *ctx, size_t len, uint8_t iv[16], const uint8_t *in, uint8_t *out);
    int (*on_decrypt)(void *ctx, size_t len, uint8_t iv[16], const uint8_t *in, uint8_t *out);
};

struct vamo_p2p_rtc_options_t {
    char local_id[VAMO_P2P_RTC_ID_LEN];
    void (*on_signaling)(const char *to, const char *text, int len);
    void (*on_moto_signaling)(const char *moto_id, const char *text, int len);
    void (*on_lan_signaling)(const char *to, const char *text, int len);
    void (*on_log)(const char *text, int len);
    int (*on_auth)(const char *id, int id_len, const char *auth, int auth_len);
    struct {
        vamo_p2p_rtc_aes_cb_t aes;
    } cb;
    uint32_t max_channel_number;
    uint32_t max_session_number;
    uint32_t max_send_buffer_size[VAMO_P2P_RTC_MAX_CHANNEL];
    uint32_t max_recv_buffer_size[VAMO_P2P_RTC_MAX_CHANNEL];
    uint32_t video_bitrate_kbps;
};
// 192 bytes on the board's 32-bit target: the id, nine function pointers, nineteen words.
static_assert(sizeof(vamo_p2p_rtc_options_t) ==
                  (VAMO_P2P_RTC_ID_LEN + 9 * sizeof(void *) + 19 * 4 + sizeof(void *) - 1) /
                      sizeof(void *) * sizeof(void *),
              "options record layout");
static_assert(sizeof(void *) != 4 || sizeof(vamo_p2p_rtc_options_t) == 192, "options on 32 bit");

struct vamo_p2p_rtc_session_info_t {
    int32_t handle;
    int32_t is_webrtc;
    char audio_codec[64];
    int32_t audio_sample_rate;
    int32_t audio_channels;
    char video_codec[64];
    int32_t video_clock_rate;
    char trace_id[128];
    char session_id[64];
    char sub_dev_id[64];
    int32_t stream_type;
};

struct vamo_p2p_rtc_connect_opt_t {
    uint32_t lan_mode;
    uint32_t timeout_ms;
};

constexpr uint32_t VAMO_P2P_RTC_VERSION = 0xF4030301;
constexpr int VAMO_P2P_RTC_SKILL = 3;

int vamo_p2p_rtc_init(const vamo_p2p_rtc_options_t *opt);
// Stops everything: a call blocked in another thread (listen, connect, a read or a write) returns
// and is waited for before its session is freed. Not to be called from the library's callbacks.
int vamo_p2p_rtc_deinit();
uint32_t vamo_p2p_rtc_get_version();
int vamo_p2p_rtc_get_skill();

int vamo_p2p_rtc_set_signaling(const char *from, const char *text, int len);
int vamo_p2p_rtc_set_signaling_v2(const char *from, const char *text, int len,
                                  const char *user_str);
int vamo_p2p_rtc_get_signaling_user_string(const char *from, const char *text, int len, char *buf,
                                           int size);
int vamo_p2p_rtc_connect_break();
int vamo_p2p_rtc_listen_break();
int vamo_p2p_rtc_set_remote_online(const char *remote_id);
int vamo_p2p_rtc_reset_local_id(const char *local_id);

int vamo_p2p_rtc_listen();
int vamo_p2p_rtc_connect(const char *remote_id, const char *token, int token_len,
                         const char *trace_id, vamo_p2p_rtc_connect_opt_t opt);
int vamo_p2p_rtc_close(int handle, int reason);
int vamo_p2p_rtc_get_session_info(int handle, vamo_p2p_rtc_session_info_t *info);
int vamo_p2p_rtc_send(int handle, int channel, const void *data, int len, int timeout_ms);
int vamo_p2p_rtc_recv(int handle, int channel, void *buf, int *len, int timeout_ms);
int vamo_p2p_rtc_check_buffer(int handle, int channel, int *unsent, int *unread);
int vamo_p2p_rtc_check_session(int handle);
// The in-band signalling channel of a data session, as send and recv (WebRTC sessions: -11).
int vamo_p2p_rtc_send_signaling_channel(int handle, const void *data, int len, int timeout_ms);
int vamo_p2p_rtc_recv_signaling_channel(int handle, void *buf, int *len, int timeout_ms);
// Segments of the channel queued or waiting for their acknowledgement; -5, -11, -1 as send.
int vamo_p2p_rtc_get_wait_send(int handle, int channel);

// ---- media frames of a WebRTC session ----------------------------------------------------------

enum vamo_p2p_rtc_frame_type_e {
    VAMO_P2P_RTC_FRAME_AUDIO = 0,
    VAMO_P2P_RTC_FRAME_VIDEO_P = 1,
    VAMO_P2P_RTC_FRAME_VIDEO_I = 2,
};

struct vamo_p2p_rtc_frame_t {
    uint8_t *data;
    uint32_t capacity;  // bytes, receive only
    uint32_t length;
    uint64_t pts;        // push: microseconds; receive: milliseconds
    uint64_t timestamp;  // ms: push keeps it with the frame; receive fills it
    int32_t type;        // vamo_p2p_rtc_frame_type_e
};

int vamo_p2p_rtc_push_frame(int handle, vamo_p2p_rtc_frame_t *frame);
int vamo_p2p_rtc_recv_frame(int handle, vamo_p2p_rtc_frame_t *frame);
