// The simulator's window shows the frame buffer's shown page: on SDL's dummy display (a window
// surface in memory, read back here as the host's display would show it), a frame is presented
// when the page flipped and not while nothing changed, and a change after an idle stretch
// reaches the window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "board_fixture.h"
#include "sim.h"

namespace {

constexpr int IDLE_POLLS = 200;  // more than three seconds of the window's thread

class SimWindowTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        sim_window_place_t place;
        place.title = "sim window test";
        ASSERT_TRUE(sim_window_open(place));
        window_ = SDL_GetWindowFromID(1);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override
    {
        sim_window_close();
        unsetenv("SDL_VIDEODRIVER");
        BoardTest::TearDown();
    }
    // Fills the hidden page with one colour and flips it into view, as the refresh thread does.
    static void show(uint8_t r, uint8_t g, uint8_t b)
    {
        board_fb_var_t var = board_fb_var_get();
        uint8_t *page = board_fb_mem() + (var.reserved0 ? 0 : BOARD_FB_PAGE_BYTES);
        for (size_t i = 0; i < BOARD_FB_PAGE_BYTES; i += BOARD_FB_BPP) {
            page[i] = b;  // stored B, G, R
            page[i + 1] = g;
            page[i + 2] = r;
        }
        var.reserved0 ^= 1;
        board_fb_var_set(var);
    }
    // The window's pixel as 0xRRGGBB.
    uint32_t pixel(int x, int y) const
    {
        SDL_Surface *s = SDL_GetWindowSurface(window_);
        if (s == nullptr || SDL_LockSurface(s) != 0)
            return 0xDEAD;
        uint32_t v = 0;
        std::memcpy(&v, static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
                    s->format->BytesPerPixel);
        uint8_t r, g, b;
        SDL_GetRGB(v, s->format, &r, &g, &b);
        SDL_UnlockSurface(s);
        return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
    SDL_Window *window_ = nullptr;
};

TEST_F(SimWindowTest, PresentsOnlyAChangedFrameAndAChangeAfterIdleReachesTheWindow)
{
    show(0xFF, 0, 0);
    ASSERT_TRUE(sim_window_poll());
    const uint64_t first = sim_window_present_count();
    EXPECT_GE(first, 1u);
    EXPECT_EQ(pixel(640, 400), 0xFF0000u);
    // Nothing changes: nothing is uploaded or presented.
    for (int i = 0; i < IDLE_POLLS; i++)
        ASSERT_TRUE(sim_window_poll());
    EXPECT_EQ(sim_window_present_count(), first);
    // A new frame after the idle stretch is shown at the next poll.
    show(0, 0, 0xFF);
    ASSERT_TRUE(sim_window_poll());
    EXPECT_EQ(sim_window_present_count(), first + 1);
    EXPECT_EQ(pixel(640, 400), 0x0000FFu);
    // Two flips between polls: the page shown last is the one the window shows.
    show(0, 0xFF, 0);
    show(0xFF, 0xFF, 0xFF);
    ASSERT_TRUE(sim_window_poll());
    EXPECT_EQ(pixel(10, 10), 0xFFFFFFu);
}

}  // namespace
