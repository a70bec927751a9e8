// What the player tests see of the display driver: counts of its calls.
#pragma once

#include <atomic>

struct play_display_t {
    std::atomic<int> video_mode{0};
    std::atomic<int> compose{0};
    std::atomic<int> refresh_posts{0};
};

play_display_t &play_display();
