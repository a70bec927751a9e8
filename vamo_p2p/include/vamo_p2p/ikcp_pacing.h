// Delivery-rate pacing estimator of a KCP channel: windowed maximum of the acknowledgement rate
// and an eight-phase pacing gain, giving a rate in segments per second.
#pragma once

#include <cstdint>

struct ikcpcb;

struct minmax_sample {
    uint32_t t;
    uint32_t v;
};

struct minmax_t {
    minmax_sample s[3];  // s[0] is the best
};

struct ikcp_pacing_t {
    minmax_t bw;  // delivered segments per ms, scaled by 2^24
    uint32_t cycle_stamp;
    uint32_t cycle_index;
    uint32_t delivered_mark;
    uint32_t sample_start;  // 0: no sample running
    uint32_t gain;          // 1/256 units
    uint32_t rate;
    uint32_t samples;
};

constexpr uint32_t IKCP_PACING_RATE_INIT = 800;
constexpr uint32_t IKCP_PACING_RATE_MIN = 100;
constexpr uint32_t IKCP_PACING_GAIN_UNIT = 256;
constexpr int IKCP_PACING_CYCLE = 8;
constexpr uint32_t IKCP_PACING_MIN_SAMPLES = 5;

int ikcp_pacing_create(ikcpcb *kcp);
void ikcp_pacing_destroy(ikcpcb *kcp);
void ikcp_pacing_update(ikcpcb *kcp);
uint32_t ikcp_pacing_rate(const ikcpcb *kcp);
uint32_t minmax_running_max(minmax_t *m, uint32_t win, uint32_t t, uint32_t meas);
uint32_t minmax_running_min(minmax_t *m, uint32_t win, uint32_t t, uint32_t meas);
uint32_t minmax_subwin_update(minmax_t *m, uint32_t win, const minmax_sample *val);
