// The standby timer (GUI thread only).
#include "standby.h"

#include <cstdio>

#include "board/board.h"
#include "gui/layout.h"

namespace {

constexpr int STANDBY_TIMEOUT_DEFAULT_MS = 60000;
constexpr int standby_level_ms[] = {60000, 120000, 200000, 300000};

struct standby_state_t {
    const layout_t *screen = nullptr;
    bool armed = false;
    // On the monotonic clock: the wall clock is set back and forth (the cloud's time, the time
    // page, the intercom), and a deadline on it would come years late or at once.
    uint64_t deadline_ms = 0;
    int timeout_ms = STANDBY_TIMEOUT_DEFAULT_MS;
};

standby_state_t g_standby;

}  // namespace

int standby_time_level_set(int level)
{
    if (level >= 0 && level < int(sizeof standby_level_ms / sizeof standby_level_ms[0]))
        g_standby.timeout_ms = standby_level_ms[level];
    return g_standby.timeout_ms;
}

int standby_set(const layout_t *screen, int timeout_ms)
{
    g_standby.timeout_ms = timeout_ms;
    if (screen)
        g_standby.screen = screen;
    g_standby.armed = false;
    return 1;
}

int standby_timer_restart(int arm)
{
    if (arm)
        g_standby.armed = true;
    g_standby.deadline_ms = board_mono_ms() + uint64_t(g_standby.timeout_ms);
    return 1;
}

int standby_disable(void)
{
    bool was = g_standby.armed;
    g_standby.armed = false;
    return was ? 1 : 0;
}

int standby_timeout_check_and_process(void)
{
    if (!g_standby.armed || !g_standby.screen || board_mono_ms() <= g_standby.deadline_ms)
        return 0;
    printf("[%s:%u] Entered standby due to screen activity timeout", __func__, __LINE__);
    layout_switch(g_standby.screen);
    return 1;
}
