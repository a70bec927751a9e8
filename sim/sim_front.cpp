// The board's window for the monitor program (see sim_front.h).
#include "sim_front.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "board/board.h"
#include "sim.h"
#include "sim_audio.h"

namespace {

// About 60 window updates a second.
constexpr uint32_t FRONT_PERIOD_MS = 16;
constexpr int FRONT_TILES_MAX = 8;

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
    const char *t = getenv("MONITOR_SIM_TILE");
    int i, n;
    if (t != nullptr && sscanf(t, "%d/%d", &i, &n) == 2 && n > 0 && n <= FRONT_TILES_MAX && i >= 0 && i < n) {
        p.tile = i;
        p.tile_count = n;
    }
    return p;
}

} // namespace

void sim_front_start(void (*closed)(void))
{
    if (!front_wanted())
        return;
    // The speaker on the host's sound card, opened before the window's thread starts so the
    // two never start SDL at once; silent without one.
    sim_audio_open();
    // Every SDL video call stays on this one thread.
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
    sim_audio_close();
}
