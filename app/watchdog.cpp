// The GUI watchdog's state: shared by the tick thread and the GUI thread without a lock; a lost
// feed or increment only moves the time-out by one pass.
#include "watchdog.h"

#include <atomic>
#include <thread>

#include "board/board.h"

namespace {

struct watch_dog_t {
    std::atomic<int32_t> guard{-1}; // -1 disarmed, 0 armed
    std::atomic<int32_t> count{0};
    std::atomic<std::thread::id> watched{}; // the thread that armed it
};

watch_dog_t &wd()
{
    static watch_dog_t w;
    return w;
}

// Whether the caller is the thread whose stalls the watchdog counts.
bool watched_thread(void)
{
    return wd().guard.load() >= 0 && wd().watched.load() == std::this_thread::get_id();
}

} // namespace

void watch_dog_start(void)
{
    wd().watched = std::this_thread::get_id();
    wd().guard = 0;
    wd().count = 0;
}

void watch_dog_feed(void)
{
    wd().count = 0;
}

int32_t watch_dog_count_inc(void)
{
    if (wd().guard.load() < 0)
        return 0;
    return wd().count.fetch_add(1);
}

bool watch_dog_armed(void)
{
    return wd().guard.load() >= 0;
}

void watch_dog_wait_ms(uint32_t ms)
{
    // Only the GUI thread's own waits hold its loop: a door-line pulse of the cloud's command
    // thread must not hide a GUI thread that is stuck.
    bool fed = watched_thread();
    if (fed)
        watch_dog_feed();
    board_sleep_ms(ms);
    if (fed)
        watch_dog_feed();
}

void watch_dog_wait_step(void)
{
    if (watched_thread())
        watch_dog_feed();
}
