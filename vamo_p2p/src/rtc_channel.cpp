/*
 * Carries one or more reliable channels over datagrams, with one extra KCP instance after them for
 * in-band signalling. A write is cut into chunks, each padded, encrypted behind its own IV and
 * queued in KCP, whose output appends an HMAC and hands the datagram to the owner's callback.
 * Incoming datagrams go the other way: tag check, KCP input, decryption in the placement hook,
 * then a waiting reader is woken or signalling frames are reassembled. The owner must call the
 * update function regularly for KCP to send and resend. An unkeyed set refuses writes.
 */
#include "vamo_p2p/rtc_channel.h"

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "board/board.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"

namespace {

constexpr int k_write_poll_ms = 20;
constexpr int k_read_poll_ms = 10;
constexpr int k_fast_resend = 20;
constexpr int k_update_interval = 10;
constexpr int k_datagram_min = RTC_CHAN_TAG_LEN + static_cast<int>(IKCP_OVERHEAD);
constexpr int k_datagram_max = 2048;

// The library's own AES-CBC when the application brings no engine.
int mbed_create(void **ctx, const char *, const char *direction, const uint8_t *key, int bits)
{
    auto *aes = new (std::nothrow) mbedtls_aes_context;
    if (!aes)
        return -1;
    mbedtls_aes_init(aes);
    bool enc = strcmp(direction, "encrypt") == 0;
    int rc = enc ? mbedtls_aes_setkey_enc(aes, key, static_cast<unsigned>(bits))
                 : mbedtls_aes_setkey_dec(aes, key, static_cast<unsigned>(bits));
    // The context is handed out only once its key is set. On failure it is freed here and the
    // caller's pointer stays as it was.
    if (rc != 0) {
        mbedtls_aes_free(aes);
        delete aes;
        return rc;
    }
    *ctx = aes;
    return 0;
}

void mbed_destroy(void *ctx)
{
    auto *aes = static_cast<mbedtls_aes_context *>(ctx);
    mbedtls_aes_free(aes);
    delete aes;
}

// mbedTLS advances iv in place as it chains the blocks, so callers pass a copy they can lose. len
// must be a multiple of 16, which the padding in queue_chunk ensures.
int mbed_encrypt(void *ctx, size_t len, uint8_t iv[16], const uint8_t *in, uint8_t *out)
{
    return mbedtls_aes_crypt_cbc(static_cast<mbedtls_aes_context *>(ctx), MBEDTLS_AES_ENCRYPT, len, iv, in, out);
}

int mbed_decrypt(void *ctx, size_t len, uint8_t iv[16], const uint8_t *in, uint8_t *out)
{
    return mbedtls_aes_crypt_cbc(static_cast<mbedtls_aes_context *>(ctx), MBEDTLS_AES_DECRYPT, len, iv, in, out);
}

constexpr rtc_aes_ops_t k_mbed_aes = {mbed_create, mbed_destroy, mbed_encrypt, mbed_decrypt};

uint64_t now_ms() { return vamo_p2p_misc_now_ms(); }

// Zero means the event has not happened, so the exchange succeeds once and later calls leave the
// first time standing. A clock reading of 0 is stored as 1, or the event would still look absent.
void note_first(std::atomic<uint64_t> *at)
{
    uint64_t never = 0;
    uint64_t now = now_ms();
    at->compare_exchange_strong(never, now ? now : 1, std::memory_order_relaxed);
}

// HMAC-SHA1 under the key the ciphers also use. kcp_output makes the tag and
// rtc_channels_on_datagram recomputes it, so both must cover the same span: the KCP datagram
// without its tag.
int tag_of(const rtc_channels_t *set, const uint8_t *data, size_t len, uint8_t tag[RTC_CHAN_TAG_LEN])
{
    return mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), set->key, RTC_CHAN_KEY_LEN, data, len, tag);
}

bool same_tag(const uint8_t *a, const uint8_t *b)
{
    // Constant time: the tag is a secret-keyed value an attacker could probe byte by byte.
    uint8_t diff = 0;
    for (int i = 0; i < RTC_CHAN_TAG_LEN; i++)
        diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

// KCP's output: every datagram leaves with its tag.
int kcp_output(const char *buf, int len, ikcpcb *, void *user)
{
    auto *chan = static_cast<rtc_channel_t *>(user);
    rtc_channels_t *set = chan->set;
    uint8_t out[k_datagram_max];
    if (len <= 0 || len + RTC_CHAN_TAG_LEN > k_datagram_max)
        return -1;
    memcpy(out, buf, static_cast<size_t>(len));
    if (tag_of(set, out, static_cast<size_t>(len), out + len) != 0)
        return -1;
    chan->sock_bytes_sent += static_cast<uint64_t>(len + RTC_CHAN_TAG_LEN);
    if (chan->first_send_ms == 0) {
        P2P_LOGI("channel %d first send\n", chan->index);
        note_first(&chan->first_send_ms);
    }
    if (set->output)
        set->output(set->user, chan, out, len + RTC_CHAN_TAG_LEN);
    return 0;
}

// Sizes are in bytes and the KCP windows follow from them: a pool with room for 100 objects gives
// a window of 100 packets. On failure the finished parts stay in chan for rtc_channels_destroy to
// free.
int chan_kcp_setup(rtc_channels_t *set, rtc_channel_t *chan, uint32_t conv, int32_t snd_size, int32_t rcv_size)
{
    chan->set = set;
    chan->snd = mbuf_pool_create(snd_size, set->slab);
    chan->rcv = mbuf_pool_create(rcv_size, set->slab);
    if (!chan->snd || !chan->rcv)
        return -1;
    chan->kcp = ikcp_create(conv, chan, chan->snd, chan->rcv);
    if (!chan->kcp)
        return -1;
    ikcp_setoutput(chan->kcp, kcp_output);
    ikcp_set_placement_hook(chan->kcp, ctx_session_chan_process_pkt);
    ikcp_wndsize(chan->kcp, snd_size / MBUF_OBJ_SIZE, rcv_size / MBUF_OBJ_SIZE);
    // A 10 ms clock, early resend once 20 later acknowledgements have skipped a segment, and
    // congestion control switched off by the last argument, which leaves the windows to limit data
    // in flight.
    ikcp_nodelay(chan->kcp, 0, k_update_interval, k_fast_resend, 1);
    ikcp_setmtu(chan->kcp, RTC_CHAN_MTU);
    return 0;
}

// Both contexts must come back; one made before a failure is freed with the set.
int chan_cipher_setup(rtc_channels_t *set, rtc_channel_t *chan)
{
    if (set->aes.on_create(&chan->enc, "cbc", "encrypt", set->key, RTC_CHAN_KEY_LEN * 8) != 0 || !chan->enc)
        return -1;
    if (set->aes.on_create(&chan->dec, "cbc", "decrypt", set->key, RTC_CHAN_KEY_LEN * 8) != 0 || !chan->dec)
        return -1;
    return 0;
}

// Index count is valid too and names the signalling channel. With count 3, indexes 0 to 2 carry
// data and 3 carries signalling.
rtc_channel_t *channel_at(rtc_channels_t *set, int chan)
{
    if (!set || chan < 0 || chan > set->count)
        return nullptr;
    return &set->chans[chan];
}

void wake_reader(rtc_channel_t *chan)
{
    std::lock_guard<std::mutex> g(chan->lock);
    if (chan->waiting)
        chan->cond.notify_all();
}

enum queue_result { QUEUED = 0, NO_ROOM = 1, FAILED = 2 };

// One chunk: padded, encrypted after a fresh random IV, handed to KCP as one message.
queue_result queue_chunk(rtc_channels_t *set, rtc_channel_t *chan, const uint8_t *data, int chunk)
{
    // Padding is 1 to 16 bytes, each holding the pad count, so the receiver can find the length
    // from the last byte. A 20-byte chunk gets 12 bytes and a 16-byte chunk a whole extra block;
    // both become 32.
    int pad = 16 - chunk % 16;
    int padded = chunk + pad;
    uint8_t plain[RTC_CHAN_MSG_MAX];
    memcpy(plain, data, static_cast<size_t>(chunk));
    memset(plain + chunk, pad, static_cast<size_t>(pad));
    int msg_len = RTC_CHAN_IV_LEN + padded;
    // IV and ciphertext are written straight into the buffer KCP will send. Until ikcp_send_mbuf
    // is called it belongs to this function, which must free it on failure.
    mbuf_t *m = mbuf_alloc(chan->snd, IKCP_MBUF_HEADROOM + msg_len, IKCP_MBUF_HEADROOM);
    if (!m)
        return NO_ROOM;
    // A predictable IV would weaken CBC: a generator failure counts as an encryption failure.
    int rc = vamo_p2p_misc_random_bytes(m->data, RTC_CHAN_IV_LEN) == 0 ? 0 : -1;
    if (rc == 0) {
        // The cipher changes the IV it is given, while the one in the message must reach the peer
        // untouched.
        uint8_t iv[RTC_CHAN_IV_LEN];
        memcpy(iv, m->data, sizeof(iv));
        rc = set->aes.on_encrypt(chan->enc, static_cast<size_t>(padded), iv, plain, m->data + RTC_CHAN_IV_LEN);
    }
    if (rc != 0) {
        P2P_LOGE("aes encrypt failed, ret = %d\n", rc);
        mbuf_free(m);
        return FAILED;
    }
    // On failure KCP has already released the buffer.
    if (ikcp_send_mbuf(chan->kcp, m, msg_len) != 0)
        return FAILED;
    chan->bytes_sent += static_cast<uint64_t>(msg_len);
    return QUEUED;
}

// Takes whole frames out of the in-band reassembly buffer.
void take_frames(rtc_channels_t *set)
{
    // off counts the bytes used up; what lies behind it moves to the front at the end. Parsing
    // starts at a frame boundary or inside a frame being skipped, which skip_left remembers
    // between calls.
    int off = 0;
    while (true) {
        if (set->skip_left > 0) {
            // A skipped frame may be longer than what has arrived. With skip_left 100 and 40 bytes
            // at hand, all 40 go and the next call starts with 60 left.
            int n = std::min(set->skip_left, set->reasm_len - off);
            off += n;
            set->skip_left -= n;
            if (set->skip_left > 0)
                break;
        }
        if (set->reasm_len - off < RTC_CHAN_FRAME_HEADER)
            break;
        const uint8_t *h = set->reasm + off;
        // Both fields are 16-bit big-endian, and the length leaves out the padding: a text of 5
        // bytes takes up 8 after the header.
        int type = (h[0] << 8) | h[1];
        int len = (h[2] << 8) | h[3];
        int total = RTC_CHAN_FRAME_HEADER + ((len + 3) & ~3);
        if (type != RTC_CHAN_FRAME_SIGNAL || len > RTC_CHAN_FRAME_MAX) {
            set->skip_left = total;  // skipped without a word
            continue;
        }
        if (set->reasm_len - off < total)
            break;  // waits for the rest
        char text[RTC_CHAN_FRAME_MAX + 1];
        memcpy(text, h + RTC_CHAN_FRAME_HEADER, static_cast<size_t>(len));
        text[len] = '\0';
        off += total;
        // text lives on this stack, so the callback must copy what it wants to keep.
        if (set->on_signal)
            set->on_signal(set->user, text, len);
    }
    memmove(set->reasm, set->reasm + off, static_cast<size_t>(set->reasm_len - off));
    set->reasm_len -= off;
}

// Reads with no waiting, since it runs inside rtc_channels_on_datagram. Frames are taken after
// each read to make room for the next; n goes in as the room left and comes back as the bytes
// read.
void drain_signal_channel(rtc_channels_t *set)
{
    while (true) {
        int room = RTC_CHAN_REASM_SIZE - set->reasm_len;
        int n = room;
        if (room <= 0 || rtc_channel_read(set, set->count, set->reasm + set->reasm_len, &n, 0) != 0 || n <= 0)
            break;
        set->reasm_len += n;
        take_frames(set);
    }
}

}  // namespace

rtc_channels_t *rtc_channels_create(const rtc_channels_params_t *p)
{
    if (!p || p->count < 1 || p->count > RTC_CHAN_MAX || !p->snd_sizes || !p->rcv_sizes)
        return nullptr;
    if (p->aes && (!p->aes->on_create || !p->aes->on_destroy || !p->aes->on_encrypt || !p->aes->on_decrypt))
        return nullptr;
    auto *set = new (std::nothrow) rtc_channels_t();
    if (!set)
        return nullptr;
    set->session_id = p->session_id;
    set->count = p->count;
    set->aes = p->aes ? *p->aes : k_mbed_aes;
    set->output = p->output;
    set->on_signal = p->on_signal;
    set->user = p->user;
    set->slab = slab_create(MBUF_OBJ_SIZE, 100);
    // One entry more than count, for signalling. The entries start out zeroed, which lets
    // rtc_channels_destroy tell what was built when a later step fails.
    set->chans = new (std::nothrow) rtc_channel_t[p->count + 1]();
    if (!set->slab || !set->chans) {
        rtc_channels_destroy(set);
        return nullptr;
    }
    for (int i = 0; i <= p->count; i++) {
        rtc_channel_t *chan = &set->chans[i];
        chan->index = i;
        bool in_band = i == p->count;
        int rc = in_band ? chan_kcp_setup(set, chan, RTC_CHAN_SIGNAL_CONV, RTC_CHAN_SIGNAL_POOL, RTC_CHAN_SIGNAL_POOL)
                         : chan_kcp_setup(set, chan, static_cast<uint32_t>(i), p->snd_sizes[i], p->rcv_sizes[i]);
        if (rc != 0) {
            rtc_channels_destroy(set);
            return nullptr;
        }
    }
    // The key may come later through rtc_channels_set_key; until then chan->enc is null and writes
    // return -3.
    if (p->key && rtc_channels_set_key(set, p->key) != 0) {
        rtc_channels_destroy(set);
        return nullptr;
    }
    return set;
}

int rtc_channels_set_key(rtc_channels_t *set, const uint8_t *key)
{
    if (!set || !key)
        return -1;
    memcpy(set->key, key, RTC_CHAN_KEY_LEN);
    for (int i = 0; i <= set->count; i++)
        if (chan_cipher_setup(set, &set->chans[i]) != 0)
            return -1;
    return 0;
}

// Takes a set at any stage of construction, as rtc_channels_create uses it for its own failures.
// No other call may still be using the set; rtc_channels_close makes blocked ones return.
void rtc_channels_destroy(rtc_channels_t *set)
{
    if (!set)
        return;
    if (set->chans) {
        for (int i = 0; i <= set->count; i++) {
            rtc_channel_t *chan = &set->chans[i];
            // KCP goes before the pools it was created with, and the pools before the slab behind
            // them.
            if (chan->kcp)
                ikcp_release(chan->kcp);
            if (chan->enc)
                set->aes.on_destroy(chan->enc);
            if (chan->dec)
                set->aes.on_destroy(chan->dec);
            if (chan->snd)
                mbuf_pool_destroy(chan->snd);
            if (chan->rcv)
                mbuf_pool_destroy(chan->rcv);
        }
        delete[] set->chans;
    }
    if (set->slab)
        slab_destroy(set->slab);
    mbedtls_platform_zeroize(set->key, sizeof(set->key));
    delete set;
}

// Frees nothing: it closes the pools so that blocked calls return. Readers are notified at once,
// while writers notice at their next poll, up to about 20 ms later.
void rtc_channels_close(rtc_channels_t *set)
{
    for (int i = 0; i <= set->count; i++) {
        rtc_channel_t *chan = &set->chans[i];
        mbuf_pool_close(chan->snd);
        mbuf_pool_close(chan->rcv);
        std::lock_guard<std::mutex> g(chan->lock);
        chan->cond.notify_all();
    }
}

void rtc_channels_update(rtc_channels_t *set, uint32_t now_ms)
{
    for (int i = 0; i <= set->count; i++)
        ikcp_update(set->chans[i].kcp, now_ms);
}

void rtc_channels_on_datagram(rtc_channels_t *set, const uint8_t *data, int len, uint32_t now_ms)
{
    if (!data || len < k_datagram_min) {
        P2P_LOGW("recv invalid packet, len = %d\n", len);
        return;
    }
    uint32_t conv = ikcp_getconv(data);
    rtc_channel_t *chan;
    // Tested before the range check because signalling is not addressed by index: any other conv
    // equal to count is refused, even though chans has an entry there.
    if (conv == RTC_CHAN_SIGNAL_CONV) {
        chan = &set->chans[set->count];
    } else if (conv >= static_cast<uint32_t>(set->count)) {
        P2P_LOGW("recv invalid kcp packet, channel id = %d(%d)\n", static_cast<int>(conv), set->count);
        return;
    } else {
        chan = &set->chans[conv];
    }
    // Counted before the tag check, so datagrams refused below are in this total too.
    chan->sock_bytes_received += static_cast<uint64_t>(len);
    int body = len - RTC_CHAN_TAG_LEN;
    uint8_t tag[RTC_CHAN_TAG_LEN];
    if (tag_of(set, data, static_cast<size_t>(body), tag) != 0 || !same_tag(tag, data + body)) {
        P2P_LOGW("invalid md code\n");
        return;
    }
    if (chan->first_data_ms == 0) {
        P2P_LOGI("channel %d get first data\n", chan->index);
        note_first(&chan->first_data_ms);
    }
    ikcp_input(chan->kcp, reinterpret_cast<const char *>(data), body, now_ms);
    if (ikcp_nrcvque(chan->kcp) > 0)
        wake_reader(chan);
    // Signalling messages are consumed right here, so on_signal runs on the thread that delivered
    // the datagram.
    if (chan->index == set->count)
        drain_signal_channel(set);
}

// Returns the bytes queued, which can be fewer than len. With nothing queued it gives -3 for a
// timeout, bad data or failed encryption, -13 for a closed channel and -1 for an unknown one. A
// timeout of 0 fills the room there is and returns; a negative one waits for room or closure.
int rtc_channel_write(rtc_channels_t *set, int index, const uint8_t *data, int len, int timeout_ms)
{
    rtc_channel_t *chan = channel_at(set, index);
    if (!chan)
        return -1;
    if (chan->first_write_ms == 0) {
        P2P_LOGI("channel %d first write\n", index);
        note_first(&chan->first_write_ms);
    }
    // A set not keyed yet (its session is still starting) has nothing to encrypt with.
    if (!data || len < 1 || !chan->enc)
        return -3;
    int queued = 0;
    int failures = 0;
    uint64_t wait_start = 0;
    bool waited = false;
    while (queued < len) {
        if (mbuf_pool_is_closed(chan->snd)) {
            P2P_LOGW("rtc %d channel %d over\n", set->session_id, index);
            int rc = queued > 0 ? queued : -13;
            chan->bytes_written += static_cast<uint64_t>(queued);
            P2P_LOGW("rtc %d channel %d send rc = %d\n", set->session_id, index, rc);
            return rc;
        }
        if (mbuf_pool_space(chan->snd) > 0) {
            int chunk = std::min(RTC_CHAN_CHUNK, len - queued);
            queue_result r = queue_chunk(set, chan, data + queued, chunk);
            if (r == QUEUED) {
                queued += chunk;
                failures = 0;
                continue;
            }
            // A chunk that cannot be encrypted ends the write rather than spinning on it.
            if (r == FAILED && ++failures >= RTC_CHAN_ENCRYPT_TRIES) {
                chan->bytes_written += static_cast<uint64_t>(queued);
                int rc = queued > 0 ? queued : -3;
                P2P_LOGE("rtc %d channel %d send rc = %d\n", set->session_id, index, rc);
                return rc;
            }
            if (r == FAILED)
                continue;
        }
        if (timeout_ms == 0)
            break;
        // A positive timeout counts from the first time the pool was full, not from the call, and
        // is checked once per nap: 50 ms with 20 ms naps gives up at about 60 ms.
        if (!waited) {
            waited = true;
            wait_start = now_ms();
        } else if (timeout_ms > 0 && now_ms() - wait_start >= static_cast<uint64_t>(timeout_ms)) {
            break;
        }
        board_sleep_ms(k_write_poll_ms);
    }
    int rc = queued > 0 ? queued : -3;
    chan->bytes_written += static_cast<uint64_t>(queued);
    P2P_LOGD("channel id %d, send rc = %d\n", index, rc);
    return rc;
}

// On entry *len is the buffer size. Returns 0 with *len set to the bytes read, -3 on timeout, -13
// once closed or on a KCP error, -1 on bad arguments. Closure is checked first, so messages still
// queued are not delivered after it. A negative timeout waits without limit.
int rtc_channel_read(rtc_channels_t *set, int index, uint8_t *buf, int *len, int timeout_ms)
{
    rtc_channel_t *chan = channel_at(set, index);
    if (!chan || !buf || !len)
        return -1;
    note_first(&chan->first_read_try_ms);
    uint64_t start = now_ms();
    int capacity = *len;
    *len = 0;
    while (true) {
        if (mbuf_pool_is_closed(chan->rcv))
            return -13;
        int n = ikcp_recv_mbufwithdata(chan->kcp, reinterpret_cast<char *>(buf), capacity);
        if (n > 0) {
            note_first(&chan->first_read_ms);
            chan->bytes_read += static_cast<uint64_t>(n);
            *len = n;
            return 0;
        }
        if (n < 0)
            return -13;
        // A message that yielded no bytes was taken off the queue: look at the next one.
        if (capacity > 0 && ikcp_nrcvque(chan->kcp) > 0)
            continue;
        if (timeout_ms >= 0 && now_ms() - start >= static_cast<uint64_t>(timeout_ms))
            return -3;
        std::unique_lock<std::mutex> g(chan->lock);
        chan->waiting++;
        // The queue was checked without this lock, so a notification can come just before the wait
        // begins. The 10 ms slice limits what that costs, as the loop then looks again.
        chan->cond.wait_for(g, std::chrono::milliseconds(k_read_poll_ms));
        chan->waiting--;
    }
}

// Builds the frame that take_frames parses on the other side. The write never waits, and its
// result counts header and padding: a 5-byte text queued whole gives RTC_CHAN_FRAME_HEADER + 8.
int rtc_channels_send_signaling(rtc_channels_t *set, int type, const char *text, int len)
{
    if (!set || !text || len < 0 || len > RTC_CHAN_FRAME_MAX)
        return -1;
    int total = RTC_CHAN_FRAME_HEADER + ((len + 3) & ~3);
    uint8_t frame[RTC_CHAN_REASM_SIZE] = {};
    frame[0] = static_cast<uint8_t>(type >> 8);
    frame[1] = static_cast<uint8_t>(type);
    frame[2] = static_cast<uint8_t>(len >> 8);
    frame[3] = static_cast<uint8_t>(len);
    memcpy(frame + RTC_CHAN_FRAME_HEADER, text, static_cast<size_t>(len));
    return rtc_channel_write(set, set->count, frame, total, 0);
}

int rtc_channels_check_buffer(rtc_channels_t *set, int index, int32_t *unsent, int32_t *unread)
{
    rtc_channel_t *chan = channel_at(set, index);
    if (!chan)
        return -1;
    if (unsent)
        *unsent = mbuf_pool_overuse(chan->snd);
    if (unread)
        *unread = mbuf_pool_overuse(chan->rcv);
    return 0;
}

int rtc_channels_wait_send(rtc_channels_t *set, int index)
{
    rtc_channel_t *chan = channel_at(set, index);
    return chan ? ikcp_waitsnd(chan->kcp) : -1;
}

int rtc_channels_stats(rtc_channels_t *set, int index, rtc_channel_stats_t *out)
{
    rtc_channel_t *chan = channel_at(set, index);
    if (!chan || !out)
        return -1;
    out->write_bytes = chan->bytes_written;
    out->read_bytes = chan->bytes_read;
    // KCP counts the messages (IV and padding included) that wait for their acknowledgement.
    int64_t unacked = ikcp_wait_snd_bytes(chan->kcp);
    int64_t unread = ikcp_wait_rcv_bytes(chan->kcp);
    // Written bytes less those still waiting. The waiting figure includes IVs and padding and can
    // be the larger: 100 bytes in one chunk wait as 112 plus the IV, so the result is held at 0
    // instead of wrapping round.
    out->send_bytes = out->write_bytes > static_cast<uint64_t>(std::max<int64_t>(unacked, 0))
                          ? out->write_bytes - static_cast<uint64_t>(std::max<int64_t>(unacked, 0))
                          : 0;
    out->recv_bytes = out->read_bytes + static_cast<uint64_t>(std::max<int64_t>(unread, 0));
    out->socket_send_bytes = chan->sock_bytes_sent;
    out->socket_recv_bytes = chan->sock_bytes_received;
    out->first_send_ms = chan->first_send_ms;
    out->first_write_ms = chan->first_write_ms;
    out->first_read_ms = chan->first_read_ms;
    out->first_read_try_ms = chan->first_read_try_ms;
    out->first_data_ms = chan->first_data_ms;
    return 0;
}

// Undoes queue_chunk: msg is the IV followed by ciphertext. dst needs room for the padding as
// well, since decryption writes whole blocks. Returns the payload length, a negative error, or 0
// for a message without usable payload.
int ctx_session_chan_process_pkt(void *user, int len, const uint8_t *msg, uint8_t *dst)
{
    auto *chan = static_cast<rtc_channel_t *>(user);
    int plain_len = len - RTC_CHAN_IV_LEN;
    if (plain_len <= 0 || plain_len % 16 != 0 || !chan->dec)
        return -1;
    uint8_t iv[RTC_CHAN_IV_LEN];
    memcpy(iv, msg, sizeof(iv));
    int rc = chan->set->aes.on_decrypt(chan->dec, static_cast<size_t>(plain_len), iv, msg + RTC_CHAN_IV_LEN, dst);
    // A positive engine code would be taken for a length, so it becomes -1.
    if (rc != 0)
        return rc < 0 ? rc : -1;
    // The last byte tells how much to drop: 32 decrypted bytes ending in 12 leave 20.
    int pad = dst[plain_len - 1];
    if (pad > 16 || pad >= plain_len)
        return 0;
    chan->bytes_received += static_cast<uint64_t>(plain_len - pad);
    return plain_len - pad;
}

void rtc_kcp_log(const char *text, ikcpcb *kcp, void *)
{
    P2P_LOGI("kcp conv %d, log %s\n", static_cast<int>(kcp->conv), text);
}
