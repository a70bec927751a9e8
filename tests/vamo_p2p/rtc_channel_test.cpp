// Data channels: the wire format checked by an independent decoder, a long transfer over a lossy
// simulated link, datagram faults, the decryption hook, reads, closes, backlog, encryption
// failures and in-band signalling frames.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>
#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <atomic>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "kcp_link_sim.h"
#include "peer_process.h"
#include "vamo_p2p/rtc_channel.h"
#include "vamo_p2p/vamo_p2p_log.h"

namespace {

// The one key both encrypts the channel messages and keys the datagrams' HMAC. retag(), message()
// and ops_encrypt() use it directly, so what they build by hand matches a set opened by
// end_point::open().
constexpr uint8_t k_key[RTC_CHAN_KEY_LEN] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                              0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// Data channels have the indices 0 to 3. A set holds one more entry, at index k_channels, for
// in-band signalling, which is why some loops below run to i <= k_channels.
constexpr int k_channels = 4;
constexpr int32_t k_pool = 512000;

struct captured {
    int chan;
    std::vector<uint8_t> bytes;
};

// One end of a data session: its channel set, the link it sends on and what it captured.
struct end_point {
    rtc_channels_t *set = nullptr;
    sim_link *out = nullptr;
    // Points at the test's own clock, so output() stamps each datagram with the time of the
    // current step. The clock must outlive the end point.
    const uint32_t *now = nullptr;
    std::vector<captured> sent;
    std::vector<std::string> signals;
    // Off by default, so that the long transfers do not keep a copy of every datagram. A test sets
    // it before its first update.
    bool capture = false;

    // Called by the channel set with the pointer open() stored in p.user. Capturing and forwarding
    // are independent: with no link the datagram goes nowhere else, so the peer never acknowledges
    // it.
    static void output(void *user, rtc_channel_t *chan, const uint8_t *d, int len)
    {
        auto *e = static_cast<end_point *>(user);
        if (e->capture)
            e->sent.push_back({chan->index, std::vector<uint8_t>(d, d + len)});
        if (e->out)
            e->out->send(reinterpret_cast<const char *>(d), len, *e->now);
    }
    static void on_signal(void *user, const char *text, int len)
    {
        static_cast<end_point *>(user)->signals.emplace_back(text, static_cast<size_t>(len));
    }

    // Only the send pools vary between tests; the receive pools are always k_pool. A null aes
    // leaves the choice of engine to the channel set.
    void open(const uint32_t *clock, sim_link *link, int32_t snd = k_pool, const rtc_aes_ops_t *aes = nullptr)
    {
        now = clock;
        out = link;
        int32_t snd_sizes[k_channels], rcv_sizes[k_channels];
        for (int i = 0; i < k_channels; i++) {
            snd_sizes[i] = snd;
            rcv_sizes[i] = k_pool;
        }
        rtc_channels_params_t p{};
        p.session_id = 7;
        p.count = k_channels;
        p.key = k_key;
        p.snd_sizes = snd_sizes;
        p.rcv_sizes = rcv_sizes;
        p.aes = aes;
        p.output = output;
        p.on_signal = on_signal;
        // The set keeps calling back with this address, so an end_point must stay where it is once
        // it is open.
        p.user = this;
        set = rtc_channels_create(&p);
        ASSERT_NE(set, nullptr);
    }
    ~end_point() { rtc_channels_destroy(set); }
};

// Two ends joined by a simulated link each way, stepped on one clock.
struct session_pair {
    // Member order matters: a and b are declared last and so destroyed first, while the clock and
    // the links they point to still exist.
    uint32_t now = 0;
    sim_link ab, ba;
    end_point a, b;

    // The second link gets a seed one higher, so that the two directions do not share one. With
    // the default parameters both links differ in nothing else.
    explicit session_pair(const link_params &p = {}) : ab(p), ba(with_seed(p, p.seed + 1))
    {
        a.open(&now, &ab);
        b.open(&now, &ba);
    }
    static link_params with_seed(link_params p, uint32_t seed)
    {
        p.seed = seed;
        return p;
    }
    // Moves the clock first, so that both updates and both deliveries see the same time. Updates
    // come before deliveries: what they send is already on the links when the links are asked for
    // the datagrams due by now.
    void step(uint32_t ms)
    {
        now += ms;
        rtc_channels_update(a.set, now);
        rtc_channels_update(b.set, now);
        ab.deliver(now, [&](const char *d, int n) {
            rtc_channels_on_datagram(b.set, reinterpret_cast<const uint8_t *>(d), n, now);
        });
        ba.deliver(now, [&](const char *d, int n) {
            rtc_channels_on_datagram(a.set, reinterpret_cast<const uint8_t *>(d), n, now);
        });
    }
    // Runs in steps of 10 ms, rounding up: 500 gives 50 steps, 25 would give 3 steps, or 30 ms.
    void settle(uint32_t ms = 500)
    {
        for (uint32_t t = 0; t < ms; t += 10)
            step(10);
    }
};

// The standard fixes the output of mt19937 for a given seed, so a failing transfer can be repeated
// with the same bytes.
std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// High nibble first and lower case, so 0x2b becomes "2b". The plaintext from the decoder is
// compared with this form as a string.
std::string hex(const uint8_t *d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// A missing list gives an empty vector, since cJSON's loop macro accepts a null array. The
// comparison in the test then fails instead of crashing.
std::vector<int> json_ints(const cJSON *root, const char *name)
{
    std::vector<int> v;
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(root, name);
    const cJSON *it = nullptr;
    cJSON_ArrayForEach(it, arr) v.push_back(it->valueint);
    return v;
}

// The checks rest on a decoder outside the library, so an error made alike in the library's
// encryption and decryption cannot hide. The end has no link: what it captures is the test's only
// evidence.
TEST(RtcChannel, WireFormatCheckedByIndependentDecoder)
{
    uint32_t now = 0;
    end_point a;
    a.open(&now, nullptr);
    a.capture = true;
    // Writes and the messages each must become (length after the IV, padding).
    struct row {
        int size;
        std::vector<int> lengths;
        std::vector<int> pads;
    };
    // Data is cut into chunks of 1300 bytes, each padded to the next multiple of 16 and given 16
    // bytes of IV. So 5000 is three times 1300 plus 1100: 1300 + 12 + 16 = 1328 and 1100 + 4 + 16
    // = 1120. Data already on a block boundary gets a whole block of padding: 16 + 16 + 16 = 48.
    const row rows[] = {
        {5000, {1328, 1328, 1328, 1120}, {12, 12, 12, 4}},
        {16, {48}, {16}},
        {1, {32}, {15}},
        {1300, {1328}, {12}},
        {1301, {1328, 32}, {12, 15}},
    };
    std::vector<uint8_t> all;
    std::vector<int> lengths, pads;
    for (const auto &r : rows) {
        std::vector<uint8_t> data = pattern(static_cast<size_t>(r.size), static_cast<uint32_t>(r.size));
        ASSERT_EQ(rtc_channel_write(a.set, 0, data.data(), r.size, 0), r.size);
        all.insert(all.end(), data.begin(), data.end());
        lengths.insert(lengths.end(), r.lengths.begin(), r.lengths.end());
        pads.insert(pads.end(), r.pads.begin(), r.pads.end());
    }
    // Writes only queue; the updates hand the messages to output(). The clock has to move on
    // between them for KCP to flush.
    for (int i = 0; i < 5; i++)
        rtc_channels_update(a.set, now += 10);

    // The process id keeps test runs going on at the same time out of each other's files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rtc-wire-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream f(dir / "in.txt");
        // The input for the decoder is the key on the first line, then one datagram of channel 0
        // per line, all in hex.
        f << hex(k_key, sizeof(k_key)) << "\n";
        for (const auto &c : a.sent)
            if (c.chan == 0)
                f << hex(c.bytes.data(), c.bytes.size()) << "\n";
    }
    std::string script = std::string(MONITOR_SOURCE_DIR) + "/tests/vamo_p2p/channel_wire_decoder.py";
    ASSERT_EQ(peer::run({"/usr/bin/python3", script, (dir / "in.txt").string(), (dir / "out.json").string()}), 0);
    std::string out = peer::read_text((dir / "out.json").string());
    // Removed before the results are checked, so a failed check on them leaves no files behind.
    std::filesystem::remove_all(dir);
    cJSON *root = cJSON_Parse(out.c_str());
    ASSERT_NE(root, nullptr) << out;
    EXPECT_EQ(cJSON_GetObjectItem(root, "bad_tags")->valueint, 0);
    EXPECT_EQ(json_ints(root, "message_lengths"), lengths);
    EXPECT_EQ(json_ints(root, "pads"), pads);
    // Nine messages need nine different IVs: under CBC with one key, a repeated IV would reveal
    // messages that start alike.
    EXPECT_EQ(cJSON_GetObjectItem(root, "unique_ivs")->valueint, static_cast<int>(lengths.size()));
    EXPECT_EQ(cJSON_GetObjectItem(root, "plaintext")->valuestring, hex(all.data(), all.size()));
    cJSON_Delete(root);
}

void sha256_of(mbedtls_sha256_context *ctx, uint8_t out[32]) { mbedtls_sha256_finish_ret(ctx, out); }

// 10 MiB is about twenty times a pool of 512000 bytes, so the transfer only ends if acknowledged
// and read buffers are given back again and again. Loss, duplicates and jitter make KCP resend and
// reorder on the way.
TEST(RtcChannel, TenMegabytesOverLossyLinkKeepTheirDigest)
{
    link_params lp;
    lp.loss = 0.02;
    lp.duplicate = 0.01;
    lp.delay_ms = 15;
    lp.jitter_ms = 6;
    lp.seed = 11;
    session_pair s(lp);
    constexpr size_t total = 10u * 1024 * 1024;
    std::vector<uint8_t> data = pattern(total, 5);
    uint8_t want[32], got[32];
    // The last argument 0 selects SHA-256; 1 would be SHA-224.
    mbedtls_sha256_ret(data.data(), total, want, 0);

    mbedtls_sha256_context rx;
    mbedtls_sha256_init(&rx);
    mbedtls_sha256_starts_ret(&rx, 0);
    std::vector<uint8_t> buf(65536);
    size_t written = 0, received = 0;
    // The limit ends a stalled transfer: 200000 steps of 5 ms are 1000 simulated seconds.
    for (int iter = 0; iter < 200000 && received < total; iter++) {
        // Fills the send pool without waiting. This thread also drives the clock, so a blocking
        // write here would wait for a step that never comes.
        while (written < total) {
            int n = rtc_channel_write(s.a.set, 1, data.data() + written,
                                      static_cast<int>(std::min<size_t>(65536, total - written)), 0);
            if (n <= 0)
                break;
            // A write may take less than it was offered, so the offset moves by what was accepted.
            written += static_cast<size_t>(n);
        }
        s.step(5);
        while (true) {
            // len is the buffer size on the way in and the bytes read on the way out, so it is set
            // anew before each read.
            int len = static_cast<int>(buf.size());
            if (rtc_channel_read(s.b.set, 1, buf.data(), &len, 0) != 0)
                break;
            mbedtls_sha256_update_ret(&rx, buf.data(), static_cast<size_t>(len));
            received += static_cast<size_t>(len);
        }
    }
    sha256_of(&rx, got);
    mbedtls_sha256_free(&rx);
    // Checked before the digest, so that a transfer cut short shows as a byte count and not as a
    // mere mismatch.
    ASSERT_EQ(received, total);
    EXPECT_EQ(0, memcmp(want, got, sizeof(want)));
    EXPECT_EQ(s.a.set->chans[1].bytes_written.load(), total);
    EXPECT_EQ(s.b.set->chans[1].bytes_read.load(), total);
}

// Gives a copy of the datagram another conversation number and a matching tag, so that the number
// is the only thing wrong with it. The number is little-endian in the first four bytes: 200
// becomes c8 00 00 00. The HMAC-SHA1 covers everything before the tag and must be computed after
// the number is written.
std::vector<uint8_t> retag(std::vector<uint8_t> d, uint32_t conv)
{
    for (int i = 0; i < 4; i++)
        d[static_cast<size_t>(i)] = static_cast<uint8_t>(conv >> (8 * i));
    size_t body = d.size() - RTC_CHAN_TAG_LEN;
    mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), k_key, sizeof(k_key), d.data(), body,
                    d.data() + body);
    return d;
}

TEST(RtcChannel, FaultyDatagramsAreDroppedWithoutTouchingKcp)
{
    uint32_t now = 0;
    end_point a, b;
    a.open(&now, nullptr);
    b.open(&now, nullptr);
    a.capture = true;
    const uint8_t msg[40] = {1, 2, 3};
    ASSERT_EQ(rtc_channel_write(a.set, 0, msg, sizeof(msg), 0), 40);
    rtc_channels_update(a.set, now += 10);
    ASSERT_FALSE(a.sent.empty());
    std::vector<uint8_t> good = a.sent[0].bytes;

    std::vector<uint8_t> bad_tag = good;
    bad_tag.back() ^= 1;
    std::vector<uint8_t> flipped = good;
    // KCP's header takes the first 24 bytes, so offset 30 lies in the data behind it.
    flipped[30] ^= 0x80;  // payload changed, tag kept
    struct row {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    // 43 bytes is one less than a KCP header of 24 and a SHA-1 tag of 20. The count itself is
    // refused as a conversation although chans[k_channels] exists: the signalling channel has its
    // own number, RTC_CHAN_SIGNAL_CONV.
    const row rows[] = {
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 43)},
        {"bad tag", bad_tag},
        {"changed payload", flipped},
        {"conversation equal to the count", retag(good, k_channels)},
        {"conversation above the count", retag(good, 200)},
        {"conversation near the in-band one", retag(good, RTC_CHAN_SIGNAL_CONV + 1)},
    };
    // rcv_nxt is the next sequence number KCP expects, so it stays 0 for as long as no data
    // segment was accepted. Every channel is checked, in case a datagram landed on the wrong one.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        rtc_channels_on_datagram(b.set, r.bytes.data(), static_cast<int>(r.bytes.size()), now);
        for (int i = 0; i <= k_channels; i++)
            EXPECT_EQ(b.set->chans[i].kcp->rcv_nxt, 0u) << i;
    }
    // The clock stands at 10 here, so a stamp taken from it would differ from the initial 0.
    for (int i = 0; i <= k_channels; i++)
        EXPECT_EQ(b.set->chans[i].first_data_ms.load(), 0u);
    // The genuine datagram still goes through.
    rtc_channels_on_datagram(b.set, good.data(), static_cast<int>(good.size()), now);
    // The same datagram the faulty ones were made from is accepted, so the rejections above came
    // from the faults alone.
    EXPECT_EQ(b.set->chans[0].kcp->rcv_nxt, 1u);
    uint8_t out[64];
    int len = sizeof(out);
    ASSERT_EQ(rtc_channel_read(b.set, 0, out, &len, 0), 0);
    EXPECT_EQ(len, 40);
    EXPECT_EQ(0, memcmp(out, msg, 40));
}

// Encrypts a padded plaintext as one channel message (IV of zeros).
std::vector<uint8_t> message(const std::vector<uint8_t> &padded)
{
    // The vector starts out as zeros, so its first 16 bytes already are the IV. The encryption
    // gets a separate iv because mbedtls overwrites it while chaining. The padded length must be a
    // multiple of 16.
    std::vector<uint8_t> m(RTC_CHAN_IV_LEN + padded.size());
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, k_key, 128);
    uint8_t iv[16] = {};
    mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, padded.size(), iv, padded.data(), m.data() + 16);
    mbedtls_aes_free(&aes);
    return m;
}

// An application AES engine whose decryption answers g_decrypt_code.
int g_decrypt_code = 0;
// Hands out the address of a static as context. The other stubs ignore it, and there is nothing to
// free.
int coded_create(void **ctx, const char *, const char *, const uint8_t *, int)
{
    static int dummy;
    *ctx = &dummy;
    return 0;
}
void coded_destroy(void *) {}
int coded_encrypt(void *, size_t, uint8_t *, const uint8_t *, uint8_t *) { return 0; }
int coded_decrypt(void *, size_t, uint8_t *, const uint8_t *, uint8_t *) { return g_decrypt_code; }
constexpr rtc_aes_ops_t k_coded_ops = {coded_create, coded_destroy, coded_encrypt, coded_decrypt};

TEST(RtcChannel, DecryptionHookCases)
{
    uint32_t now = 0;
    end_point b;
    b.open(&now, nullptr);
    // Only the last byte holds the pad length; the rest stay 0x41. The "pad 4" row thus also shows
    // that the other padding bytes are not compared.
    auto padded = [](size_t n, uint8_t last) {
        std::vector<uint8_t> v(n, 0x41);
        v.back() = last;
        return v;
    };
    struct row {
        const char *name;
        std::vector<uint8_t> msg;
        int want;
    };
    // A pad of 1 to 16 is cut off: 32 - 4 = 28, and 16 - 16 = 0 is a valid empty message. A larger
    // pad also gives 0, not an error. Lengths that cannot be an IV plus whole blocks give -1.
    const row rows[] = {
        {"pad 4", message(padded(32, 4)), 28},
        {"pad 16 of 32", message(padded(32, 16)), 16},
        {"pad 16 of 16", message(padded(16, 16)), 0},
        {"pad 17", message(padded(32, 17)), 0},
        {"pad 200", message(padded(32, 200)), 0},
        {"iv only", std::vector<uint8_t>(16, 0), -1},
        {"not a block multiple", std::vector<uint8_t>(16 + 20, 0), -1},
        {"shorter than the iv", std::vector<uint8_t>(10, 0), -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> dst(r.msg.size() + 16);
        EXPECT_EQ(ctx_session_chan_process_pkt(&b.set->chans[0], static_cast<int>(r.msg.size()), r.msg.data(),
                                               dst.data()),
                  r.want);
    }
    // An engine's error code goes back as it is when negative; a positive one would read as a
    // plaintext length and hand out bytes that were never decrypted, so it is -1.
    for (int code : {-7, 5}) {
        SCOPED_TRACE(code);
        g_decrypt_code = code;
        end_point c;
        c.open(&now, nullptr, k_pool, &k_coded_ops);
        std::vector<uint8_t> msg = message(padded(32, 4));
        std::vector<uint8_t> dst(msg.size() + 16);
        EXPECT_EQ(ctx_session_chan_process_pkt(&c.set->chans[0], static_cast<int>(msg.size()), msg.data(), dst.data()),
                  code < 0 ? code : -1);
    }
}

// With time-out 0, -3 means that nothing could be read or queued; -13 means that the channels are
// closed.
TEST(RtcChannel, ReadsInPiecesAndClosedChannels)
{
    session_pair s;
    uint8_t buf[100];
    int len = sizeof(buf);
    EXPECT_EQ(rtc_channel_read(s.b.set, 2, buf, &len, 0), -3);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(rtc_channel_write(s.a.set, 2, buf, 0, 0), -3);

    std::vector<uint8_t> msg = pattern(250, 3);
    ASSERT_EQ(rtc_channel_write(s.a.set, 2, msg.data(), 250, 0), 250);
    s.settle();
    std::vector<int> pieces;
    std::vector<uint8_t> got;
    while (true) {
        len = sizeof(buf);
        if (rtc_channel_read(s.b.set, 2, buf, &len, 0) != 0)
            break;
        pieces.push_back(len);
        got.insert(got.end(), buf, buf + len);
    }
    // A message larger than the reader's buffer is not cut: the rest waits for the next reads, so
    // 250 bytes arrive as 100, 100 and 50.
    EXPECT_EQ(pieces, (std::vector<int>{100, 100, 50}));
    EXPECT_EQ(got, msg);

    rtc_channels_close(s.b.set);
    len = sizeof(buf);
    // The time-out of -1 would wait without end on an open, empty channel, so this also shows that
    // a closed one answers at once.
    EXPECT_EQ(rtc_channel_read(s.b.set, 2, buf, &len, -1), -13);
    EXPECT_EQ(rtc_channel_write(s.b.set, 2, msg.data(), 250, -1), -13);
}

// Application threads write and read with blocking calls while this thread plays the worker.
TEST(RtcChannel, ThreadsWriteAndReadWhileTheWorkerSteps)
{
    link_params lp;
    lp.loss = 0.01;
    session_pair s(lp);
    // About twice the send pool, so the writer cannot queue it all at once and has to wait for the
    // worker to free space.
    constexpr int total = 1 << 20;
    std::vector<uint8_t> data = pattern(total, 21);
    std::vector<uint8_t> got;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        int off = 0;
        while (off < total) {
            // Even a blocking write may return less than it was given, so the loop goes on from
            // the bytes accepted.
            int n = rtc_channel_write(s.a.set, 3, data.data() + off, std::min(50000, total - off), -1);
            ASSERT_GT(n, 0);
            off += n;
        }
    });
    std::thread reader([&] {
        uint8_t buf[4000];
        while (static_cast<int>(got.size()) < total) {
            int len = sizeof(buf);
            if (rtc_channel_read(s.b.set, 3, buf, &len, -1) != 0)
                break;
            got.insert(got.end(), buf, buf + len);
        }
        // Set after a failed read as well, so the worker loop below does not run on to its limit
        // for a reader that has gone.
        done = true;
    });
    for (int i = 0; i < 200000 && !done; i++) {
        s.step(5);
        // The simulated clock runs ahead of real time, so the pause gives the two threads a chance
        // to fill and empty the pools between steps.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Closing comes before joining: if the loop ran out, a thread could still be blocked in a call
    // with no time-out, and join() would never return. got is compared only after the reader has
    // ended.
    rtc_channels_close(s.a.set);
    rtc_channels_close(s.b.set);
    writer.join();
    reader.join();
    EXPECT_EQ(got, data);
}

TEST(RtcChannel, BlockedReaderWakesOnClose)
{
    session_pair s;
    std::thread reader([&] {
        uint8_t buf[16];
        int len = sizeof(buf);
        EXPECT_EQ(rtc_channel_read(s.b.set, 0, buf, &len, -1), -13);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // either order must end with -13
    rtc_channels_close(s.b.set);
    reader.join();
}

// No update runs, so everything written stays queued. The pool of 819200 bytes holds 512 buffers
// of 1600 bytes, one per chunk.
TEST(RtcChannel, BacklogBeyondTwoHundredPackets)
{
    uint32_t now = 0;
    end_point a;
    a.open(&now, nullptr, 819200);
    std::vector<uint8_t> data = pattern(300 * RTC_CHAN_CHUNK, 9);
    // Starting at -1 shows that the call really stores its zeros.
    int32_t unsent = -1, unread = -1;
    ASSERT_EQ(rtc_channel_write(a.set, 0, data.data(), 150 * RTC_CHAN_CHUNK, 0), 150 * RTC_CHAN_CHUNK);
    ASSERT_EQ(rtc_channels_check_buffer(a.set, 0, &unsent, &unread), 0);
    EXPECT_EQ(unsent, 0);
    EXPECT_EQ(unread, 0);
    ASSERT_EQ(rtc_channel_write(a.set, 0, data.data(), 100 * RTC_CHAN_CHUNK, 0), 100 * RTC_CHAN_CHUNK);
    ASSERT_EQ(rtc_channels_check_buffer(a.set, 0, &unsent, &unread), 0);
    // Only packets beyond the first 200 count, each as a whole buffer: (250 - 200) * 1600 = 80000.
    // The 150 packets above therefore gave 0.
    EXPECT_EQ(unsent, 80000);
    EXPECT_EQ(rtc_channels_wait_send(a.set, 0), 250);
    // A full pool with time-out 0 queues what fits and stops.
    EXPECT_EQ(rtc_channel_write(a.set, 0, data.data(), 300 * RTC_CHAN_CHUNK, 0), 262 * RTC_CHAN_CHUNK);
    EXPECT_EQ(rtc_channel_write(a.set, 0, data.data(), 10, 0), -3);
    // Index k_channels is still valid, being the signalling channel, so the first bad index is one
    // above it.
    EXPECT_EQ(rtc_channels_check_buffer(a.set, k_channels + 1, &unsent, &unread), -1);
}

// An application AES engine whose encryption starts failing after a number of chunks.
int g_encrypt_budget;
int g_ctx_token;
int ops_create(void **ctx, const char *, const char *, const uint8_t *, int)
{
    *ctx = &g_ctx_token;
    return 0;
}
void ops_destroy(void *) {}
int ops_encrypt(void *, size_t len, uint8_t iv[16], const uint8_t *in, uint8_t *out)
{
    // Tested before it is lowered: a budget of 2 lets two calls through and fails the third. It
    // then goes on below zero, so every later call fails too.
    if (g_encrypt_budget-- <= 0)
        return -0x21;
    // The key is set up again on each call because the context from ops_create() carries none.
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, k_key, 128);
    int rc = mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, len, iv, in, out);
    mbedtls_aes_free(&aes);
    return rc;
}
// Never needed to succeed: the test with this engine only writes.
int ops_decrypt(void *, size_t, uint8_t *, const uint8_t *, uint8_t *) { return -1; }
constexpr rtc_aes_ops_t k_failing_ops = {ops_create, ops_destroy, ops_encrypt, ops_decrypt};

TEST(RtcChannel, EncryptionThatKeepsFailingEndsTheWrite)
{
    struct row {
        int budget;  // chunks that encrypt before the failures
        int want;
    };
    // Nothing queued is -3, as for any write that queued nothing.
    const row rows[] = {{0, -3}, {2, 2 * RTC_CHAN_CHUNK}, {10, 5000}};
    // 5000 bytes need four chunks. A budget of 2 stops after 2 * 1300 = 2600 bytes, and one of 10
    // is never used up.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.budget);
        uint32_t now = 0;
        end_point a;
        a.open(&now, nullptr, k_pool, &k_failing_ops);
        g_encrypt_budget = r.budget;
        std::vector<uint8_t> data = pattern(5000, 1);
        // A negative time-out would wait forever on a chunk that never encrypts.
        EXPECT_EQ(rtc_channel_write(a.set, 0, data.data(), 5000, -1), r.want);
        EXPECT_EQ(a.set->chans[0].bytes_written.load(), static_cast<uint64_t>(r.want > 0 ? r.want : 0));
        // Buffers are counted by rounding up: 2600 bytes hold 2 and 5000 hold 4. With budget 0 the
        // pool must be full again, so the buffer of a chunk that failed to encrypt has to go back.
        EXPECT_EQ(mbuf_pool_space(a.set->chans[0].snd),
                  k_pool - MBUF_OBJ_SIZE * (r.want > 0 ? (r.want + RTC_CHAN_CHUNK - 1) / RTC_CHAN_CHUNK : 0));
    }
}

TEST(RtcChannel, InBandFramesReassembled)
{
    session_pair s;
    std::string big(10000, 'x');
    std::string text_max(RTC_CHAN_FRAME_MAX, 'y');
    struct frame {
        int type;
        std::string text;
    };
    // Only frames of type 1 reach on_signal; others are dropped whole. The long texts span several
    // channel messages, and each dropped frame is followed by a good one, which would be misread
    // if the skip ended at the wrong byte.
    const frame frames[] = {
        {1, "hello"}, {2, "not signalling"}, {1, "after type 2"}, {1, big}, {1, "abc"},
        {1, "defg"},  {1, text_max},         {7, big},         {1, "after a long skip"},
    };
    FILE *log = tmpfile();
    ASSERT_NE(log, nullptr);
    vamo_p2p_log_set_file(log);
    for (const auto &f : frames) {
        ASSERT_GT(rtc_channels_send_signaling(s.a.set, f.type, f.text.data(), static_cast<int>(f.text.size())), 0);
        s.settle(200);
    }
    // A frame whose length field is above the limit, sent raw, is skipped whole.
    std::vector<uint8_t> raw(4 + 20000, 'z');
    // The header is a two-byte type and a two-byte length, both high byte first: type 1 is 00 01
    // and 20000 is 4e 20.
    raw[0] = 0;
    raw[1] = 1;
    raw[2] = static_cast<uint8_t>(20000 >> 8);
    raw[3] = static_cast<uint8_t>(20000 & 0xff);
    // Written straight to the signalling channel, because rtc_channels_send_signaling() refuses a
    // text above RTC_CHAN_FRAME_MAX, as checked below.
    ASSERT_EQ(rtc_channel_write(s.a.set, k_channels, raw.data(), static_cast<int>(raw.size()), 0),
              static_cast<int>(raw.size()));
    s.settle(300);
    ASSERT_GT(rtc_channels_send_signaling(s.a.set, 1, "after oversize", 14), 0);
    s.settle(300);
    EXPECT_EQ(rtc_channels_send_signaling(s.a.set, 1, big.data(), RTC_CHAN_FRAME_MAX + 1), -1);

    // The log is detached before fclose(), so that nothing is written to a closed stream.
    vamo_p2p_log_set_file(nullptr);
    std::string text = peer::read_stream(log);
    fclose(log);
    EXPECT_EQ(text.find("skip"), std::string::npos) << "frames are skipped without a word";

    std::vector<std::string> want = {"hello", "after type 2", big, "abc", "defg", text_max,
                                     "after a long skip", "after oversize"};
    // Comparing the whole list checks order and count as well: a frame lost, doubled or joined to
    // its neighbour would show.
    EXPECT_EQ(s.b.signals, want);
}

}  // namespace
