// One KCP stream over the simulated link (20 ms RTT): goodput beside the link's capacity and the
// 99th-percentile delivery delay, at 0 %, 1 %, 10 % and 30 % loss in both directions, on links
// from 0.8 Mbit/s (slower than a window per RTO) to 8 Mbit/s. Runs on a simulated clock, so the
// figures do not depend on the machine.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kcp_link_sim.h"
#include "vamo_p2p/vamo_p2p_log.h"

namespace {

constexpr int k_pool_limit = 200 * MBUF_OBJ_SIZE;  // the session's default channel budget
constexpr int k_message = 1332;                     // a padded chunk and its IV
constexpr uint32_t k_one_way_ms = 10;
constexpr uint32_t k_run_ms = 60000;

struct figures {
    double goodput;  // payload bytes per ms
    uint32_t p50, p99;
};

// offered: bytes per ms the writer offers (0 = as fast as the send budget allows).
figures run(double capacity, double loss, double offered, uint32_t seed)
{
    link_params p;
    p.loss = loss;
    p.delay_ms = k_one_way_ms;
    p.bytes_per_ms = capacity;
    p.seed = seed;
    link_params q = p;
    q.seed = seed + 100;
    sim_link ab(p), ba(q);
    kcp_end a(1, k_pool_limit, k_pool_limit, &ab);
    kcp_end b(1, k_pool_limit, k_pool_limit, &ba);

    std::vector<uint32_t> sent_at;
    std::vector<uint32_t> delays;
    std::vector<uint8_t> msg(k_message), buf(2048);
    uint64_t delivered = 0;
    double credit = 0;
    uint32_t warmup = 2000;
    uint64_t delivered_at_warmup = 0;
    for (uint32_t now = 0; now < k_run_ms; now++) {
        credit += offered;
        while (offered == 0 || credit >= k_message) {
            uint32_t id = static_cast<uint32_t>(sent_at.size());
            memcpy(msg.data(), &id, sizeof id);
            if (!a.send(msg.data(), k_message))
                break;
            sent_at.push_back(now);
            credit -= k_message;
        }
        if (offered > 0 && credit > 4 * k_message)
            credit = 4 * k_message;  // a writer that fell behind does not burst afterwards
        ab.deliver(now, [&](const char *d, int n) { ikcp_input(b.kcp, d, n, now); });
        ba.deliver(now, [&](const char *d, int n) { ikcp_input(a.kcp, d, n, now); });
        ikcp_update(a.kcp, now);
        ikcp_update(b.kcp, now);
        for (;;) {
            int n = ikcp_recv_mbufwithdata(b.kcp, reinterpret_cast<char *>(buf.data()), static_cast<int>(buf.size()));
            if (n <= 0)
                break;
            uint32_t id;
            memcpy(&id, buf.data(), sizeof id);
            if (now >= warmup)
                delays.push_back(now - sent_at[id]);
            delivered += static_cast<uint64_t>(n);
        }
        if (now == warmup)
            delivered_at_warmup = delivered;
    }
    std::sort(delays.begin(), delays.end());
    figures f{};
    f.goodput = static_cast<double>(delivered - delivered_at_warmup) / (k_run_ms - warmup);
    if (!delays.empty()) {
        f.p50 = delays[delays.size() / 2];
        f.p99 = delays[delays.size() * 99 / 100];
    }
    return f;
}

}  // namespace

int main()
{
    vamo_p2p_log_set_level(VAMO_P2P_LOG_INFO);
    printf("KCP over a simulated link: RTT %u ms, %d-byte messages (%d bytes on the wire), send and\n"
           "receive budget 200 buffers, session settings (nodelay 0, interval 10, resend 20, nc 1).\n"
           "Goodput counts payload only; the link's capacity counts every byte sent.\n\n",
           2 * k_one_way_ms, k_message, k_message + static_cast<int>(IKCP_OVERHEAD));
    printf("%-9s %-5s | %-36s | %-26s\n", "capacity", "loss", "bulk: goodput / capacity, p99 delay",
           "half load: p50 / p99 delay");
    const double capacities[] = {100.0, 250.0, 500.0, 1000.0};  // bytes per ms: 0.8, 2, 4 and 8 Mbit/s
    const double losses[] = {0.0, 0.01, 0.10, 0.30};
    for (double capacity : capacities) {
        for (double loss : losses) {
            figures bulk = run(capacity, loss, 0, 7);
            figures half = run(capacity, loss, capacity / 2, 9);
            printf("%3.1f Mbit/s %3.0f %% | %7.1f kB/s %5.1f %%  p99 %5u ms | %5u ms / %5u ms\n",
                   capacity * 8 / 1000, loss * 100, bulk.goodput, 100.0 * bulk.goodput / capacity, bulk.p99,
                   half.p50, half.p99);
        }
    }
    return 0;
}
