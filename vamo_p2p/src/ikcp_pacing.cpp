/*
 * Turns the speed at which a KCP connection's data is acknowledged into a send rate. Each update
 * compares snd_una and the clock with the marks of a running sample, feeds the resulting bandwidth
 * to a windowed maximum filter, and scales the filter's best value by a cycling gain. The state
 * hangs off kcp->pacing, so create must succeed before updates have any effect. Nothing here
 * locks, so calls on one kcp must not overlap.
 */
#include "vamo_p2p/ikcp_pacing.h"

#include <cstdlib>

#include "vamo_p2p/ikcp.h"

namespace {

// Gains are in 1/256 units: 320 probes at 1.25 times the estimate, 192 drains at 0.75, and 256
// holds it steady.
constexpr uint32_t k_gain_cycle[IKCP_PACING_CYCLE] = {320, 192, 256, 256, 256, 256, 256, 256};
constexpr uint32_t k_rate_factor = 990;  // 0.99 of the measured rate, in 2^24 units below
constexpr int k_bw_shift = 24;
constexpr uint32_t k_compute_after_rto = 4;
constexpr uint32_t k_drop_after_rto = 16;
constexpr uint32_t k_filter_window_rto = 48;
constexpr uint32_t k_cycle_rto = 2;
constexpr uint64_t k_small_rate = 10;

void start_sample(ikcp_pacing_t *p, const ikcpcb *kcp)
{
    p->sample_start = kcp->current;
    p->delivered_mark = kcp->snd_una;
}

// Filling all three slots with one sample keeps the filter ordered from best to third best, even
// when only one measurement exists.
uint32_t reset_filter(minmax_t *m, uint32_t t, uint32_t meas)
{
    m->s[0] = m->s[1] = m->s[2] = {t, meas};
    return meas;
}

}  // namespace

int ikcp_pacing_create(ikcpcb *kcp)
{
    auto *p = static_cast<ikcp_pacing_t *>(calloc(1, sizeof(ikcp_pacing_t)));
    if (!p)
        return -1;
    reset_filter(&p->bw, kcp->current, 0);
    p->rate = IKCP_PACING_RATE_INIT;
    p->cycle_stamp = 0;
    // Not a secret: spreads the gain phases of many channels apart.
    p->cycle_index = static_cast<uint32_t>(rand()) % IKCP_PACING_CYCLE;
    start_sample(p, kcp);
    kcp->pacing = p;
    return 0;
}

void ikcp_pacing_destroy(ikcpcb *kcp)
{
    free(kcp->pacing);
    kcp->pacing = nullptr;
}

uint32_t ikcp_pacing_rate(const ikcpcb *kcp) { return kcp->pacing ? kcp->pacing->rate : 0; }

void ikcp_pacing_update(ikcpcb *kcp)
{
    ikcp_pacing_t *p = kcp->pacing;
    if (!p)
        return;
    // Zero doubles as "no sample running", so a state created while the clock read 0 gets its
    // marks here.
    if (p->sample_start == 0) {
        start_sample(p, kcp);
        return;
    }
    // Signed differences keep the comparison right when the 32-bit counters wrap.
    int32_t delivered = itimediff(kcp->snd_una, p->delivered_mark);
    int32_t delta = itimediff(kcp->current, p->sample_start);
    int64_t rto = kcp->rx_rto;
    if (delivered <= 0) {
        ikcp_log(kcp, IKCP_LOG_PACING,
                 "kcp pacing drop this sample for sampling not start current %d last_stamp %d ",
                 static_cast<int>(kcp->current), static_cast<int>(p->sample_start));
    } else if (delta > k_drop_after_rto * rto) {
        // The sample ran too long to reflect the current speed, so bw is only logged and measuring
        // restarts.
        int64_t bw = (static_cast<int64_t>(delivered) << k_bw_shift) / delta;
        ikcp_log(kcp, IKCP_LOG_PACING, "kcp pacing drop this sample and delivered = %d delta = %d bw = %d ",
                 delivered, delta, static_cast<int>(bw));
        start_sample(p, kcp);
    } else if (delta > k_compute_after_rto * rto) {
        // Bandwidth is segments per millisecond, scaled by 2^24. For example, 50 segments in 1000
        // ms give 838860.
        int64_t bw64 = (static_cast<int64_t>(delivered) << k_bw_shift) / delta;
        ikcp_log(kcp, IKCP_LOG_PACING, "kcp pacing cal delivered = %d delta = %d bw = %d", delivered,
                 delta, static_cast<int>(bw64));
        p->samples++;
        uint32_t bw = static_cast<uint32_t>(bw64);
        uint32_t max = p->bw.s[0].v;
        uint64_t d = bw > max ? bw - max : max - bw;
        uint32_t win = static_cast<uint32_t>(k_filter_window_rto * rto);
        // Close means within 32/256, one eighth, of the maximum: with max 800000 and bw 880000, d
        // is 80000, below 100000, so 840000 goes in. The second test also accepts small absolute
        // differences at low rates, where one eighth would be too strict.
        if (d * 256 <= static_cast<uint64_t>(max) * 32 || ((d * k_rate_factor) >> k_bw_shift) <= k_small_rate) {
            // Close to the maximum: fold it in and let the sample run on.
            uint32_t avg = static_cast<uint32_t>((static_cast<uint64_t>(max) + bw) / 2);
            minmax_running_max(&p->bw, win, kcp->current, avg);
            p->gain = IKCP_PACING_GAIN_UNIT;
        } else {
            minmax_running_max(&p->bw, win, kcp->current, bw);
            start_sample(p, kcp);
        }
    }
    // This runs after sampling, so a due phase change overrides the unit gain set above.
    if (itimediff(kcp->current, p->cycle_stamp) > k_cycle_rto * rto) {
        p->cycle_index = (p->cycle_index + 1) % IKCP_PACING_CYCLE;
        p->gain = k_gain_cycle[p->cycle_index];
        p->cycle_stamp = kcp->current;
    }
    if (p->samples >= IKCP_PACING_MIN_SAMPLES) {
        // Until enough samples exist the initial rate stays in force. Afterwards 838860 at unit
        // gain gives 838860 * 990 >> 24 = 49 segments per second.
        uint64_t rate = (((static_cast<uint64_t>(p->bw.s[0].v) * p->gain) >> 8) * k_rate_factor) >> k_bw_shift;
        if (rate <= UINT32_MAX && rate < IKCP_PACING_RATE_MIN)
            p->rate = IKCP_PACING_RATE_MIN;
        else
            p->rate = static_cast<uint32_t>(rate);
        if (p->gain == IKCP_PACING_GAIN_UNIT)
            ikcp_log(kcp, IKCP_LOG_PACING, "set kcp %d rate=%d ", static_cast<int>(kcp->conv),
                     static_cast<int>(p->rate));
    }
}

// Ages the three candidates. An expired best is replaced by the next one, which may have expired
// too, hence the second check. Otherwise, once a quarter or half of the window has passed without
// a distinct runner-up, the newest value fills the later slots, so a fresh fallback is ready when
// the best expires.
uint32_t minmax_subwin_update(minmax_t *m, uint32_t win, const minmax_sample *val)
{
    uint32_t dt = val->t - m->s[0].t;
    if (dt > win) {
        m->s[0] = m->s[1];
        m->s[1] = m->s[2];
        m->s[2] = *val;
        if (val->t - m->s[0].t > win) {
            m->s[0] = m->s[1];
            m->s[1] = m->s[2];
            m->s[2] = *val;
        }
    } else if (m->s[1].t == m->s[0].t && dt > win / 4) {
        m->s[2] = m->s[1] = *val;
    } else if (m->s[2].t == m->s[1].t && dt > win / 2) {
        m->s[2] = *val;
    }
    return m->s[0].v;
}

uint32_t minmax_running_max(minmax_t *m, uint32_t win, uint32_t t, uint32_t meas)
{
    minmax_sample val = {t, meas};
    // An equal value also resets the filter, which renews the maximum's timestamp. If even the
    // newest slot is outside the window, no candidate is worth keeping.
    if (val.v >= m->s[0].v || val.t - m->s[2].t > win)
        return reset_filter(m, t, meas);
    if (val.v >= m->s[1].v)
        m->s[2] = m->s[1] = val;
    else if (val.v >= m->s[2].v)
        m->s[2] = val;
    return minmax_subwin_update(m, win, &val);
}

uint32_t minmax_running_min(minmax_t *m, uint32_t win, uint32_t t, uint32_t meas)
{
    minmax_sample val = {t, meas};
    if (val.v <= m->s[0].v || val.t - m->s[2].t > win)
        return reset_filter(m, t, meas);
    if (val.v <= m->s[1].v)
        m->s[2] = m->s[1] = val;
    else if (val.v <= m->s[2].v)
        m->s[2] = val;
    return minmax_subwin_update(m, win, &val);
}
