// A headless GUI on a fresh board with the manual clock, the bus line read back as frames, and
// the ring-tone player recorded (ring_doubles.cpp) instead of played.
#pragma once

#include <string>
#include <vector>

#include "board_fixture.h"
#include "lvgl.h"
#include "user_data.h"

struct bus_frame_t {
    int src, dst, cmd;
    bool operator==(const bus_frame_t &) const = default;
};

// The ring-tone player's calls, in order: "ring INDEX VOLUME REPEAT ENABLE", "ring_stop",
// "keytone".
std::vector<std::string> &ring_calls(void);
// What ringplay_is_playing answers.
void ring_playing_set(int playing);

class ScreenTest : public BoardTest {
protected:
    void SetUp() override;
    void TearDown() override;
    static user_data_t &u() { return *user_data_get(); }
    void install(const char *device_path);
    // Frames written on the bus line since the last call.
    std::vector<bus_frame_t> frames();
    void click(lv_obj_t *obj);
    void click_at(int x, int y);
    int line_ = -1;
};

lv_obj_t *scr_obj(uint32_t id);
// Whether a label under parent shows the text.
bool text_under(lv_obj_t *parent, const std::string &text);
