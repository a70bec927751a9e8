// The board's window for the monitor program (see sim_front.h).
#include "sim_front.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "board/board.h"
#include "sim.h"

namespace {

// About 60 window updates a second.
constexpr uint32_t FRONT_PERIOD_MS = 16;

struct front_t {
    std::thread thread;
    std::atomic<bool> stop{false};
};

front_t &fr()
{
    static front_t f;
    return f;
}

bool front_wanted(void)
{
    const char *w = getenv("MONITOR_SIM_WINDOW");
    return w != nullptr && strcmp(w, "1") == 0;
}

// The window's place from the board's configuration; the full frame at the centre otherwise.
sim_window_place_t front_place(void)
{
    sim_window_place_t p;
    const char *title = getenv("MONITOR_SIM_TITLE");
    if (title != nullptr && title[0] != '\0')
        p.title = title;
    const char *g = getenv("MONITOR_SIM_GEOMETRY");
    int w, h, x, y;
    if (g != nullptr && sscanf(g, "%dx%d+%d+%d", &w, &h, &x, &y) == 4 && w > 0 && h > 0) {
        p.width = w;
        p.height = h;
        p.x = x;
        p.y = y;
        p.placed = true;
    }
    return p;
}

} // namespace

void sim_front_start(void (*closed)(void))
{
    if (!front_wanted())
        return;
    // Every SDL call stays on this one thread.
    fr().thread = std::thread([closed] {
        if (!sim_window_open(front_place())) {
            printf("sim: no display, the unit runs without a window\n");
            return;
        }
        bool open = true;
        while (open && !fr().stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(FRONT_PERIOD_MS));
            open = sim_window_poll();
        }
        sim_window_close();
        if (!open) {
            printf("sim: window closed, unit off\n");
            fflush(stdout);
            if (closed != nullptr)
                closed();
        }
    });
}

void sim_front_stop(void)
{
    auto &f = fr();
    f.stop = true;
    if (f.thread.joinable())
        f.thread.join();
}
