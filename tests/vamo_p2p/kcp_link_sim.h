// An in-process simulated link for KCP: one-way delay, random extra delay (reordering), loss,
// duplication and a capacity, all on the caller's millisecond clock and a seeded generator.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "vamo_p2p/ikcp.h"
#include "vamo_p2p/mbuf.h"
#include "vamo_p2p/slab.h"

struct link_params {
    double loss = 0;          // probability a datagram is lost
    double duplicate = 0;     // probability a datagram arrives twice
    uint32_t delay_ms = 10;   // one-way delay
    uint32_t jitter_ms = 0;   // extra random delay 0..jitter (reorders datagrams)
    double bytes_per_ms = 0;  // capacity; 0 = unlimited
    uint32_t seed = 1;
};

class sim_link {
public:
    explicit sim_link(const link_params &p) : p_(p), rng_(p.seed) {}

    void send(const char *data, int len, uint32_t now)
    {
        sent_bytes_ += static_cast<uint64_t>(len);
        double depart = now;
        if (p_.bytes_per_ms > 0) {
            // The datagram leaves once the ones before it are on the wire.
            free_at_ = std::max(free_at_, static_cast<double>(now)) + len / p_.bytes_per_ms;
            depart = free_at_;
        }
        if (chance(p_.loss))
            return;
        int copies = chance(p_.duplicate) ? 2 : 1;
        for (int i = 0; i < copies; i++) {
            double at = depart + p_.delay_ms + (p_.jitter_ms ? jitter_(rng_) * p_.jitter_ms : 0.0);
            q_.push({at, order_++, std::vector<char>(data, data + len)});
        }
    }

    // Hands every datagram due at or before now to f(data, len).
    template <typename F>
    void deliver(uint32_t now, F f)
    {
        while (!q_.empty() && q_.top().at <= now) {
            item it = q_.top();
            q_.pop();
            f(it.bytes.data(), static_cast<int>(it.bytes.size()));
        }
    }

    bool idle() const { return q_.empty(); }
    uint64_t sent_bytes() const { return sent_bytes_; }

private:
    struct item {
        double at;
        uint64_t order;
        std::vector<char> bytes;
        bool operator>(const item &o) const { return at != o.at ? at > o.at : order > o.order; }
    };
    bool chance(double p) { return p > 0 && jitter_(rng_) < p; }

    link_params p_;
    std::mt19937 rng_;
    std::uniform_real_distribution<double> jitter_{0.0, 1.0};
    std::priority_queue<item, std::vector<item>, std::greater<item>> q_;
    uint64_t order_ = 0;
    double free_at_ = 0;
    uint64_t sent_bytes_ = 0;
};

// One end of a channel as a session sets it up: a slab, send and receive pools, a KCP block.
struct kcp_end {
    slab_t *slab = nullptr;
    mbuf_pool_t *snd = nullptr;
    mbuf_pool_t *rcv = nullptr;
    ikcpcb *kcp = nullptr;
    sim_link *out = nullptr;

    static int output(const char *buf, int len, ikcpcb *kcp, void *user)
    {
        static_cast<kcp_end *>(user)->out->send(buf, len, kcp->current);
        return 0;
    }

    kcp_end(uint32_t conv, int snd_limit, int rcv_limit, sim_link *link) : out(link)
    {
        slab = slab_create(MBUF_OBJ_SIZE, 100);
        snd = mbuf_pool_create(snd_limit, slab);
        rcv = mbuf_pool_create(rcv_limit, slab);
        kcp = ikcp_create(conv, this, snd, rcv);
        ikcp_setoutput(kcp, output);
        ikcp_wndsize(kcp, snd_limit / MBUF_OBJ_SIZE, rcv_limit / MBUF_OBJ_SIZE);
        ikcp_nodelay(kcp, 0, 10, 20, 1);
        ikcp_setmtu(kcp, 1400);
    }
    ~kcp_end()
    {
        ikcp_release(kcp);
        mbuf_pool_destroy(snd);
        mbuf_pool_destroy(rcv);
        slab_destroy(slab);
    }

    // Queues one message as the session does: payload in a buffer with KCP headroom.
    bool send(const uint8_t *data, int len)
    {
        if (mbuf_pool_space(snd) < 1)
            return false;
        mbuf_t *m = mbuf_alloc(snd, IKCP_MBUF_HEADROOM + len, IKCP_MBUF_HEADROOM);
        if (!m)
            return false;
        memcpy(m->data, data, static_cast<size_t>(len));
        return ikcp_send_mbuf(kcp, m, len) == 0;
    }
};
