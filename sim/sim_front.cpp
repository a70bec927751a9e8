// The board's window for the monitor program (see sim_front.h).
#include "sim_front.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "board/board.h"
#include "sim.h"

namespace {

// About 60 window updates a second.
constexpr uint32_t FRONT_PERIOD_MS = 16;
constexpr int FRONT_SCALE_PERCENT = 100;

bool front_wanted(void)
{
    const char *w = getenv("MONITOR_SIM_WINDOW");
    return w != nullptr && strcmp(w, "1") == 0;
}

} // namespace

void sim_front_start(void)
{
    if (!front_wanted())
        return;
    // Every SDL call stays on this one thread.
    std::thread([] {
        if (!sim_window_open(FRONT_SCALE_PERCENT)) {
            printf("sim: no display, the unit runs without a window\n");
            return;
        }
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(FRONT_PERIOD_MS));
            if (!sim_window_poll())
                break;
        }
        sim_window_close();
        printf("sim: window closed, unit off\n");
        fflush(stdout);
        board_ipc_release();  // the unit is off: its queues go with it
        _exit(0);
    }).detach();
}
