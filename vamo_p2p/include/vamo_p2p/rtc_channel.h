// Data channels of a data session: up to eight numbered reliable byte streams and one in-band
// signalling channel, each a KCP control block with its own send and receive pools. Every write
// is cut into AES-128-CBC messages with a random IV; every datagram carries an HMAC-SHA1 tag
// keyed with the session key. The set does no I/O and reads no clock on the worker's behalf:
// the owner feeds datagrams and clock steps and receives tagged datagrams through a callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "vamo_p2p/ikcp.h"
#include "vamo_p2p/mbuf.h"
#include "vamo_p2p/slab.h"

constexpr int RTC_CHAN_MAX = 8;
constexpr uint32_t RTC_CHAN_SIGNAL_CONV = 0x10000f3;
constexpr int RTC_CHAN_SIGNAL_POOL = 102400;
constexpr int RTC_CHAN_KEY_LEN = 16;
constexpr int RTC_CHAN_IV_LEN = 16;
constexpr int RTC_CHAN_TAG_LEN = 20;
constexpr int RTC_CHAN_CHUNK = 1300;
constexpr int RTC_CHAN_MSG_MAX = RTC_CHAN_IV_LEN + (RTC_CHAN_CHUNK / 16 + 1) * 16;
constexpr int RTC_CHAN_MTU = 1400;
constexpr int RTC_CHAN_FRAME_HEADER = 4;
constexpr int RTC_CHAN_FRAME_MAX = 16383;
constexpr int RTC_CHAN_FRAME_SIGNAL = 1;
// Room for the largest frame the in-band channel accepts, header and padding included.
constexpr int RTC_CHAN_REASM_SIZE = RTC_CHAN_FRAME_HEADER + ((RTC_CHAN_FRAME_MAX + 3) & ~3);
constexpr int RTC_CHAN_ENCRYPT_TRIES = 3;
static_assert(RTC_CHAN_MSG_MAX == 1328, "largest channel message");
static_assert(IKCP_MBUF_HEADROOM + RTC_CHAN_MSG_MAX <= MBUF_AREA_SIZE, "message fits a packet node");

// The application's AES engine (all four set, or the library's own mbedtls AES-CBC is used).
struct rtc_aes_ops_t {
    int (*on_create)(void **ctx, const char *mode, const char *direction, const uint8_t *key, int bits);
    void (*on_destroy)(void *ctx);
    int (*on_encrypt)(void *ctx, size_t len, uint8_t iv[16], const uint8_t *in, uint8_t *out);
    int (*on_decrypt)(void *ctx, size_t len, uint8_t iv[16], const uint8_t *in, uint8_t *out);
};

struct rtc_channels_t;
struct rtc_channel_t;

// A tagged datagram (KCP bytes + 20-byte HMAC) ready for the transports.
typedef void (*rtc_chan_output_fn)(void *user, rtc_channel_t *chan, const uint8_t *datagram, int len);
// A complete type-1 in-band frame: terminated text of len bytes.
typedef void (*rtc_chan_signal_fn)(void *user, const char *text, int len);

struct rtc_channel_t {
    rtc_channels_t *set;
    mbuf_pool_t *snd;
    mbuf_pool_t *rcv;
    std::mutex lock;
    std::condition_variable cond;
    int waiting;
    ikcpcb *kcp;
    int index;
    // Owned by the transport race: TCP relay de-duplication of data segments.
    int tcp_sent_once;
    uint32_t tcp_last_sn;
    // Figures for the connection log: application threads and the worker both move them.
    std::atomic<uint64_t> bytes_written, bytes_read, bytes_sent, bytes_received;
    std::atomic<uint64_t> sock_bytes_sent, sock_bytes_received;
    std::atomic<uint64_t> first_send_ms, first_write_ms, first_read_ms, first_read_try_ms, first_data_ms;
    void *enc;
    void *dec;
};

struct rtc_channels_params_t {
    int session_id;  // for logs
    int count;       // 1..RTC_CHAN_MAX numbered channels
    const uint8_t *key;  // RTC_CHAN_KEY_LEN bytes, or null: keyed later (rtc_channels_set_key)
    const int32_t *snd_sizes;  // count pool sizes in bytes
    const int32_t *rcv_sizes;
    const rtc_aes_ops_t *aes;  // null: mbedtls
    rtc_chan_output_fn output;
    rtc_chan_signal_fn on_signal;
    void *user;
};

struct rtc_channels_t {
    int session_id;
    int count;
    rtc_channel_t *chans;  // count + 1; the last is the in-band channel
    uint8_t key[RTC_CHAN_KEY_LEN];
    slab_t *slab;
    rtc_aes_ops_t aes;
    bool own_aes;
    rtc_chan_output_fn output;
    rtc_chan_signal_fn on_signal;
    void *user;
    uint8_t reasm[RTC_CHAN_REASM_SIZE];
    int reasm_len;
    int skip_left;  // bytes of a refused in-band frame still to discard
};

// Null on a bad parameter or when a pool, a cipher context or KCP cannot be made.
rtc_channels_t *rtc_channels_create(const rtc_channels_params_t *params);
// Keys a set made without its key: the encryption and decryption contexts of every channel;
// -1 when one cannot be made. Writes before it return -3.
int rtc_channels_set_key(rtc_channels_t *set, const uint8_t *key);
void rtc_channels_destroy(rtc_channels_t *set);
// Session failing or closing: blocked and later writes and reads return -13.
void rtc_channels_close(rtc_channels_t *set);
// Clock step of every channel (the worker calls it every few ms).
void rtc_channels_update(rtc_channels_t *set, uint32_t now_ms);
// One datagram from any transport: checked, fed to its channel's KCP, in-band frames taken out.
void rtc_channels_on_datagram(rtc_channels_t *set, const uint8_t *data, int len, uint32_t now_ms);

// Channel index count is the in-band channel. Write -> bytes queued (> 0), -3, -13, -1 (encryption
// keeps failing); read -> 0 with *len set, -3, -13. Time-outs: 0 one try, < 0 no limit.
int rtc_channel_write(rtc_channels_t *set, int chan, const uint8_t *data, int len, int timeout_ms);
int rtc_channel_read(rtc_channels_t *set, int chan, uint8_t *buf, int *len, int timeout_ms);
// Sends one in-band text frame (time-out 0): bytes queued, -3, -13, or -1 when text is too long.
int rtc_channels_send_signaling(rtc_channels_t *set, int type, const char *text, int len);
// Backlog beyond 200 counted packets of a channel's pools, in bytes; -1 on a bad channel.
int rtc_channels_check_buffer(rtc_channels_t *set, int chan, int32_t *unsent, int32_t *unread);
int rtc_channels_wait_send(rtc_channels_t *set, int chan);

// One channel's figures for the connection log (times on the millisecond clock, 0 = never).
struct rtc_channel_stats_t {
    uint64_t write_bytes, read_bytes;
    uint64_t send_bytes;  // written minus what still waits in KCP for its acknowledgement
    uint64_t recv_bytes;  // read plus what waits unread in KCP
    uint64_t socket_send_bytes, socket_recv_bytes;
    uint64_t first_send_ms, first_write_ms, first_read_ms, first_read_try_ms, first_data_ms;
};
// -1 on a bad channel (index count is the in-band channel).
int rtc_channels_stats(rtc_channels_t *set, int chan, rtc_channel_stats_t *out);

// KCP's placement hook: decrypts one received message into dst. Returns the plaintext length,
// 0 for a message whose padding is not valid, -1 for a wrong length or an AES error code.
int ctx_session_chan_process_pkt(void *chan, int len, const uint8_t *msg, uint8_t *dst);
// A KCP log writer for debugging (never installed by default).
void rtc_kcp_log(const char *text, ikcpcb *kcp, void *user);
