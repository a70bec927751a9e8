// Two KCP ends over the simulated link: every byte arrives once, in order, whatever the link does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "kcp_link_sim.h"
#include "vamo_p2p/vamo_p2p_log.h"

namespace {

constexpr int k_pool_limit = 200 * MBUF_OBJ_SIZE;
constexpr int k_message_max = 1332;  // a padded chunk and its IV, as the session sends them

struct link_case {
    const char *name;
    link_params fwd;
    link_params back;
    int reader_pause_ms;  // the reader stops reading for a while (its window closes)
    int rcv_limit;
    uint32_t finish_within_ms;  // 2 MiB must be through by then (far above the expected time)
};

void PrintTo(const link_case &c, std::ostream *os) { *os << c.name; }

struct run_result {
    bool complete;
    uint32_t finish_ms;
    uint32_t longest_gap_ms;  // longest time without a delivery while data was outstanding
};

// Sends `total` bytes in messages of random length from a to b; checks each byte on arrival.
run_result run_transfer(const link_case &c, size_t total, uint32_t limit_ms)
{
    sim_link ab(c.fwd), ba(c.back);
    kcp_end a(0x11223344, k_pool_limit, k_pool_limit, &ab);
    kcp_end b(0x11223344, k_pool_limit, c.rcv_limit, &ba);
    std::mt19937 rng(c.fwd.seed * 7 + 3);
    std::uniform_int_distribution<int> size_of(1, k_message_max);

    size_t queued = 0, received = 0;
    uint32_t last_progress = 0, longest_gap = 0;
    std::vector<uint8_t> msg(k_message_max), buf(2048);
    for (uint32_t now = 0; now < limit_ms; now++) {
        // The writer fills the window as far as the send pool lets it.
        while (queued < total) {
            int len = static_cast<int>(std::min<size_t>(static_cast<size_t>(size_of(rng)), total - queued));
            for (int i = 0; i < len; i++)
                msg[static_cast<size_t>(i)] = static_cast<uint8_t>((queued + static_cast<size_t>(i)) * 131 % 251);
            if (!a.send(msg.data(), len))
                break;
            queued += static_cast<size_t>(len);
        }
        ab.deliver(now, [&](const char *d, int n) { ikcp_input(b.kcp, d, n, now); });
        ba.deliver(now, [&](const char *d, int n) { ikcp_input(a.kcp, d, n, now); });
        ikcp_update(a.kcp, now);
        ikcp_update(b.kcp, now);
        bool paused = c.reader_pause_ms > 0 && now >= 1000 && now < 1000 + static_cast<uint32_t>(c.reader_pause_ms);
        while (!paused) {
            int n = ikcp_recv_mbufwithdata(b.kcp, reinterpret_cast<char *>(buf.data()), static_cast<int>(buf.size()));
            if (n <= 0)
                break;
            for (int i = 0; i < n; i++) {
                uint8_t want = static_cast<uint8_t>((received + static_cast<size_t>(i)) * 131 % 251);
                if (buf[static_cast<size_t>(i)] != want) {
                    ADD_FAILURE() << c.name << ": byte " << received + static_cast<size_t>(i) << " out of order";
                    return {false, now, longest_gap};
                }
            }
            received += static_cast<size_t>(n);
            last_progress = now;
        }
        if (!paused)
            longest_gap = std::max(longest_gap, now - last_progress);
        if (received == total && ikcp_waitsnd(a.kcp) == 0)
            return {true, now, longest_gap};
    }
    return {false, limit_ms, longest_gap};
}

link_params lp(double loss, double dup, uint32_t jitter, uint32_t seed, double bytes_per_ms = 1000)
{
    link_params p;
    p.loss = loss;
    p.duplicate = dup;
    p.delay_ms = 10;
    p.jitter_ms = jitter;
    p.bytes_per_ms = bytes_per_ms;  // 1000: 8 Mbit/s
    p.seed = seed;
    return p;
}

class KcpLink : public ::testing::TestWithParam<link_case> {
protected:
    void SetUp() override { vamo_p2p_log_set_level(VAMO_P2P_LOG_INFO); }
};

TEST_P(KcpLink, DeliversEveryByteInOrderWithoutStalling)
{
    const link_case &c = GetParam();
    constexpr size_t k_total = 2 * 1024 * 1024;
    run_result r = run_transfer(c, k_total, 600000);
    EXPECT_TRUE(r.complete) << c.name << " did not finish";
    EXPECT_LE(r.finish_ms, c.finish_within_ms) << c.name;
    RecordProperty("finish_ms", static_cast<int>(r.finish_ms));
    RecordProperty("longest_gap_ms", static_cast<int>(r.longest_gap_ms));
    // With no RTO back-off a lost datagram is repaired within a few RTOs, even at 30 % loss.
    EXPECT_LT(r.longest_gap_ms, 3000u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Links, KcpLink,
    ::testing::Values(link_case{"clean", lp(0, 0, 0, 1), lp(0, 0, 0, 2), 0, k_pool_limit, 3000},
                      link_case{"loss1", lp(0.01, 0, 0, 3), lp(0.01, 0, 0, 4), 0, k_pool_limit, 5000},
                      link_case{"loss10", lp(0.10, 0, 0, 5), lp(0.10, 0, 0, 6), 0, k_pool_limit, 8000},
                      link_case{"loss30", lp(0.30, 0, 0, 7), lp(0.30, 0, 0, 8), 0, k_pool_limit, 20000},
                      link_case{"reorder", lp(0, 0, 30, 9), lp(0, 0, 30, 10), 0, k_pool_limit, 5000},
                      link_case{"duplicate", lp(0, 0.2, 0, 11), lp(0, 0.2, 0, 12), 0, k_pool_limit, 3000},
                      link_case{"everything", lp(0.1, 0.1, 25, 13), lp(0.1, 0.1, 25, 14), 0, k_pool_limit, 10000},
                      // A link slower than a window per RTO: a full window waits in its queue
                      // for over a second, so the RTO must follow the RTT after re-sends too.
                      link_case{"slow_link", lp(0, 0, 0, 17, 100), lp(0, 0, 0, 18, 100), 0, k_pool_limit, 30000},
                      // A small receive budget and a reader that stops: the window shuts, the
                      // sender probes, and the transfer resumes when the reader does.
                      link_case{"closed_window", lp(0.05, 0, 5, 15), lp(0.05, 0, 5, 16), 4000, 16 * MBUF_OBJ_SIZE,
                                60000}),
    [](const ::testing::TestParamInfo<link_case> &i) { return std::string(i.param.name); });

// As in a session: the application's writer and reader threads queue and dequeue while the
// worker thread alone runs input and the clock.
TEST(KcpThreads, WriterAndReaderThreadsBesideTheWorker)
{
    vamo_p2p_log_set_level(VAMO_P2P_LOG_INFO);
    sim_link ab(lp(0.05, 0.02, 10, 21)), ba(lp(0.05, 0, 10, 22));
    kcp_end a(5, 64 * MBUF_OBJ_SIZE, 64 * MBUF_OBJ_SIZE, &ab);
    kcp_end b(5, 64 * MBUF_OBJ_SIZE, 32 * MBUF_OBJ_SIZE, &ba);
    constexpr size_t k_total = 512 * 1024;
    std::atomic<bool> stop{false};
    std::atomic<size_t> received{0};
    std::atomic<bool> in_order{true};

    std::thread writer([&] {
        std::vector<uint8_t> msg(k_message_max);
        size_t queued = 0;
        while (queued < k_total && !stop) {
            int len = static_cast<int>(std::min<size_t>(700, k_total - queued));
            for (int i = 0; i < len; i++)
                msg[static_cast<size_t>(i)] = static_cast<uint8_t>((queued + static_cast<size_t>(i)) % 253);
            if (a.send(msg.data(), len))
                queued += static_cast<size_t>(len);
            else
                std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        std::vector<uint8_t> buf(300);  // smaller than a message: partial reads
        size_t got = 0;
        while (got < k_total && !stop) {
            int n = ikcp_recv_mbufwithdata(b.kcp, reinterpret_cast<char *>(buf.data()), static_cast<int>(buf.size()));
            if (n <= 0) {
                std::this_thread::yield();
                continue;
            }
            for (int i = 0; i < n; i++)
                if (buf[static_cast<size_t>(i)] != static_cast<uint8_t>((got + static_cast<size_t>(i)) % 253))
                    in_order = false;
            got += static_cast<size_t>(n);
            received = got;
        }
    });
    // The link's clock runs at most k_sim_per_real times as fast as real time: when the host
    // holds the writer or the reader back, the clock waits for them rather than running out
    // a bound of its own. The bound is real time, far above what the transfer takes.
    constexpr uint64_t k_sim_per_real = 1000;
    auto start = std::chrono::steady_clock::now();
    auto until = start + std::chrono::seconds(120);
    uint32_t now = 0;
    while (received < k_total) {
        auto real = std::chrono::steady_clock::now();
        if (real > until)
            break;
        auto real_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(real - start).count());
        for (int i = 0; i < 64 && now < (real_ms + 1) * k_sim_per_real && received < k_total; i++, now++) {
            ab.deliver(now, [&](const char *d, int n) { ikcp_input(b.kcp, d, n, now); });
            ba.deliver(now, [&](const char *d, int n) { ikcp_input(a.kcp, d, n, now); });
            ikcp_update(a.kcp, now);
            ikcp_update(b.kcp, now);
        }
        std::this_thread::yield();
    }
    stop = true;
    writer.join();
    reader.join();
    EXPECT_EQ(received.load(), k_total);
    EXPECT_TRUE(in_order.load());
}

}  // namespace
