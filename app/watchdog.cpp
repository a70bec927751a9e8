// The GUI watchdog's state: shared by the tick thread and the GUI thread without a lock; a lost
// feed or increment only moves the time-out by one pass.
#include "watchdog.h"

#include <atomic>

namespace {

struct watch_dog_t {
    std::atomic<int32_t> guard{-1}; // -1 disarmed, 0 armed
    std::atomic<int32_t> count{0};
};

watch_dog_t &wd()
{
    static watch_dog_t w;
    return w;
}

} // namespace

void watch_dog_start(void)
{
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
