// Data-channel goodput in one process: AES-CBC per message, HMAC-SHA1 per datagram and KCP on
// both ends, over a lossless simulated link with no delay. The CPU ceiling of a session's channel.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kcp_link_sim.h"
#include "vamo_p2p/rtc_channel.h"

namespace {

constexpr uint8_t k_key[RTC_CHAN_KEY_LEN] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr int32_t k_pool = 819200;

// One side of the link: its datagrams go into out, stamped with the simulated time that now points
// to. Both sides point to the same clock.
struct end {
    rtc_channels_t *set;
    sim_link *out;
    uint32_t *now;
};

void output(void *user, rtc_channel_t *, const uint8_t *d, int len)
{
    auto *e = static_cast<end *>(user);
    e->out->send(reinterpret_cast<const char *>(d), len, *e->now);
}

// The end itself is the callback's user pointer, so it must stay in place as long as its channels.
// output uses only out and now, so set may still be null while the channels are created.
rtc_channels_t *open(end *e)
{
    int32_t sizes[1] = {k_pool};
    rtc_channels_params_t p{};
    p.count = 1;
    p.key = k_key;
    p.snd_sizes = sizes;
    p.rcv_sizes = sizes;
    p.output = output;
    p.user = e;
    return rtc_channels_create(&p);
}

void BM_ChannelGoodput(benchmark::State &state)
{
    link_params lp;
    lp.delay_ms = 0;
    sim_link ab(lp), ba(lp);
    uint32_t now = 0;
    end a{nullptr, &ab, &now}, b{nullptr, &ba, &now};
    a.set = open(&a);
    b.set = open(&b);
    const int total = static_cast<int>(state.range(0));
    std::vector<uint8_t> data(static_cast<size_t>(total));
    std::mt19937 rng(1);
    for (auto &x : data)
        x = static_cast<uint8_t>(rng());
    std::vector<uint8_t> buf(65536);
    for (auto _ : state) {
        // An iteration ends when b has read all the bytes, not when a has accepted them, so
        // nothing is left over for the next one.
        int written = 0, received = 0;
        while (received < total) {
            while (written < total) {
                int n = rtc_channel_write(a.set, 0, data.data() + written, total - written, 0);
                // No more is accepted for now; written keeps the position, and the next pass goes
                // on from there once acknowledgements have freed room.
                if (n <= 0)
                    break;
                written += n;
            }
            // Simulated time moves 10 per pass without any sleeping, so the measured time is
            // processing alone.
            now += 10;
            rtc_channels_update(a.set, now);
            rtc_channels_update(b.set, now);
            ab.deliver(now, [&](const char *d, int n) {
                rtc_channels_on_datagram(b.set, reinterpret_cast<const uint8_t *>(d), n, now);
            });
            // The way back carries b's acknowledgements, without which a's sending would stall.
            ba.deliver(now, [&](const char *d, int n) {
                rtc_channels_on_datagram(a.set, reinterpret_cast<const uint8_t *>(d), n, now);
            });
            int len = static_cast<int>(buf.size());
            while (rtc_channel_read(b.set, 0, buf.data(), &len, 0) == 0) {
                received += len;
                // len is the buffer's capacity going in and the message's length coming out, so it
                // is reset before each read.
                len = static_cast<int>(buf.size());
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
    rtc_channels_destroy(a.set);
    rtc_channels_destroy(b.set);
}
BENCHMARK(BM_ChannelGoodput)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
