// A stand-in relay transport that plugs into the connection race, so sessions connect (or fail)
// without a network: 20 ms after it is made it reports the status it is told, then it runs the
// tick hook every 5 ms on the worker, where a test hands datagrams to the session as a relay's
// data callback does. It sends nothing.
#pragma once

#include <uv.h>

#include <atomic>

#include "../../vamo_p2p/src/rtc_internal.h"

// The status the relays made from now on report (1: up, 0: still connecting, -1: failed). Both
// are set by the test's thread while the worker runs.
inline std::atomic<int> g_relay_status{1};
// Runs on the worker at each tick of every relay; null for none.
inline std::atomic<void (*)(const rtc_relay_cfg_t &cfg)> g_relay_tick{nullptr};

constexpr uint64_t k_relay_report_ms = 20;
constexpr uint64_t k_relay_tick_ms = 5;

struct fake_relay {
    uv_timer_t timer;
    rtc_relay_cfg_t cfg;
    bool reported;
};

inline void fake_fire(uv_timer_t *t)
{
    fake_relay *r = static_cast<fake_relay *>(t->data);
    if (!r->reported) {
        r->reported = true;
        r->cfg.on_status(r->cfg.user, g_relay_status);
    } else if (auto tick = g_relay_tick.load()) {
        tick(r->cfg);
    }
}

inline void *fake_create(const rtc_relay_cfg_t *cfg)
{
    fake_relay *r = new fake_relay();
    r->cfg = *cfg;
    uv_timer_init(cfg->loop, &r->timer);
    r->timer.data = r;
    uv_timer_start(&r->timer, fake_fire, k_relay_report_ms, k_relay_tick_ms);
    return r;
}

inline int fake_send(void *, const uint8_t *, size_t) { return 0; }

inline void fake_destroy(void *p)
{
    fake_relay *r = static_cast<fake_relay *>(p);
    uv_close(reinterpret_cast<uv_handle_t *>(&r->timer),
             [](uv_handle_t *h) { delete static_cast<fake_relay *>(h->data); });
}

inline const rtc_relay_ops_t k_fake_udp = {fake_create, fake_send, fake_destroy, nullptr};
