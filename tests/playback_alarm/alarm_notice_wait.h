// The alarm's notice to the cloud without a picture goes from a thread of its own, which the
// screen never waits for: a test that reads the notices waits until that thread has given its
// notice and ended, however late a loaded host runs it.
#pragma once

#include <chrono>
#include <thread>

#include "thread_names.h"
#include "vamo_api_double.h"

// The name the notice's thread carries once it runs.
constexpr const char *ALARM_NOTICE_THREAD = "alarm_notify";

// On the host's time (the bound only stops a hang): true once a door event notice was recorded
// and no notice thread lives any more. The thread names itself before its notice, so a thread
// still unnamed is never taken for one that ended.
inline bool alarm_notice_given()
{
    constexpr auto HANG_STOP = std::chrono::seconds(120);
    const auto until = std::chrono::steady_clock::now() + HANG_STOP;
    for (;;) {
        bool given = !vamo_api_double_lines("vamo_api_door_event_notify").empty();
        if (given && !thread_named(ALARM_NOTICE_THREAD))
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
