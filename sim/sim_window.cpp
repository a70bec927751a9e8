// The SDL2 window: shows the shown frame-buffer page; mouse and keys drive the board model.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "board/board_gpio.h"
#include "board/sdcard.h"
#include "board/touch.h"
#include "display.h"
#include "sim.h"

// Last: Xlib's macros (None, Bool, Status), which it brings, would stand in the way above.
#include <SDL_syswm.h>

namespace {

// Input lines and key voltages of the board (file levels: 1 = active).
constexpr int GPIO_DOOR1_CALL = 33;
constexpr int GPIO_DOOR2_CALL = 90;
constexpr int GPIO_ALARM1 = 94;
constexpr int GPIO_ALARM2 = 95;
constexpr int KEY_RAW_IDLE = 2999;
constexpr int KEY_RAW[4] = {1200, 100, 1800, 2300};  // inside the windows of keys 1 to 4

struct sim_window_t {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    bool touching = false;
    // The frame buffer's page flips when the window last showed it; a frame is uploaded and
    // presented only when a flip came since, or the window has to be drawn again.
    uint64_t shown_flips = 0;
    bool redraw = true;
    uint64_t presents = 0;
    // The shown page as last copied: the refresh thread may flip and draw the frame buffer's
    // pages while SDL reads it.
    std::vector<uint8_t> frame;
    // The display has no window manager to give the keyboard to a window (the world's virtual
    // display): keys go to the window under the pointer (keys_to_pointer).
    bool keys_follow_pointer = false;
};

sim_window_t &sw()
{
    static sim_window_t w;
    return w;
}

// The panel is mounted mirrored: the raw coordinate of a screen point.
void touch_at(int x, int y, bool down)
{
    int rx = BOARD_TOUCH_RAW_WIDTH - x, ry = BOARD_TOUCH_RAW_HEIGHT - y;
    if (down)
        board_touch_press(rx, ry);
    else
        board_touch_move(rx, ry);
}

void key_input(SDL_Keycode key, bool down)
{
    int level = down ? 1 : 0;
    switch (key) {
    case SDLK_1: board_gpio_input_set(GPIO_DOOR1_CALL, level); break;
    case SDLK_2: board_gpio_input_set(GPIO_DOOR2_CALL, level); break;
    case SDLK_a: board_gpio_input_set(GPIO_ALARM1, level); break;
    case SDLK_b: board_gpio_input_set(GPIO_ALARM2, level); break;
    case SDLK_F1:
    case SDLK_F2:
    case SDLK_F3:
    case SDLK_F4: board_key_voltage_set(down ? KEY_RAW[key - SDLK_F1] : KEY_RAW_IDLE); break;
    case SDLK_s:
        if (down) {
            if (board_sdcard_inserted())
                board_sdcard_remove();
            else
                board_sdcard_insert();
        }
        break;
    default: break;
    }
}

// The X server's own choice of the keyboard's window: the one under the pointer. Asked when the
// pointer enters, as SDL gives the keyboard to a window it shows, and the last one shown would
// keep it. Each unit's window asks the same, so whichever asks last, keys go where the pointer is
// (a window taking the keyboard for itself could win over the one the pointer went on to).
void keys_to_pointer(SDL_Window *window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    XSetInputFocus(info.info.x11.display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XFlush(info.info.x11.display);
}

// Window point to screen point, whatever the window's size.
void window_to_screen(int wx, int wy, int *x, int *y)
{
    int ww, wh;
    SDL_GetWindowSize(sw().window, &ww, &wh);
    *x = ww > 0 ? wx * int(BOARD_FB_XRES) / ww : wx;
    *y = wh > 0 ? wy * int(BOARD_FB_YRES) / wh : wy;
}

// The largest frame-shaped size of which count fit side by side in the area, never above the
// frame's own size.
void tile_fit(const SDL_Rect &area, int count, int *w, int *h)
{
    int fw = int(BOARD_FB_XRES), fh = int(BOARD_FB_YRES);
    int tw = std::min(fw, area.w / count);
    int th = tw * fh / fw;
    if (th > area.h) {
        th = area.h;
        tw = th * fw / fh;
    }
    *w = tw;
    *h = th;
}

// Uncovered, resized or shown again: the window's pixels are to be drawn anew.
bool window_needs_redraw(uint8_t event)
{
    return event == SDL_WINDOWEVENT_EXPOSED || event == SDL_WINDOWEVENT_SIZE_CHANGED ||
           event == SDL_WINDOWEVENT_SHOWN || event == SDL_WINDOWEVENT_RESTORED;
}

// Shows the frame buffer's shown page when it changed since the window last showed it. The
// flip count is read before the page: a flip during the upload is shown at the next poll.
void frame_present(sim_window_t &w)
{
    uint64_t flips = board_fb_flip_count();
    if (flips == w.shown_flips && !w.redraw)
        return;
    w.shown_flips = flips;
    w.redraw = false;
    w.frame.resize(BOARD_FB_PAGE_BYTES);
    board_fb_shown_copy(0, w.frame.data(), w.frame.size());
    SDL_UpdateTexture(w.texture, nullptr, w.frame.data(), int(BOARD_FB_XRES * BOARD_FB_BPP));
    SDL_RenderClear(w.renderer);
    SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    SDL_RenderPresent(w.renderer);
    w.presents++;
}

}  // namespace

bool sim_window_open(const sim_window_place_t &place)
{
    auto &w = sw();
    // The program ends in its own order on SIGINT and SIGTERM: SDL must not take them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window shows one finished frame: a plain copy that needs no GPU, while an
    // accelerated renderer without one (a virtual display) spends a core in software GL.
    // SDL_RENDER_DRIVER in the environment still chooses another.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    // Nor may the window's own surface be emulated on an accelerated renderer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    int ww = place.width > 0 ? place.width : int(BOARD_FB_XRES);
    int wh = place.height > 0 ? place.height : int(BOARD_FB_YRES);
    int x = int(SDL_WINDOWPOS_CENTERED), y = int(SDL_WINDOWPOS_CENTERED);
    SDL_Rect area;
    if (place.tile_count > 0 && SDL_GetDisplayUsableBounds(0, &area) == 0 && area.w > 0 && area.h > 0) {
        tile_fit(area, place.tile_count, &ww, &wh);
        x = area.x + place.tile * ww;
        y = area.y;
    }
    const char *keys = getenv("MONITOR_SIM_KEYS");
    w.keys_follow_pointer = keys != nullptr && strcmp(keys, "pointer") == 0;
    w.window = SDL_CreateWindow(place.title, x, y, ww, wh, SDL_WINDOW_RESIZABLE);
    if (w.window == nullptr)
        return false;
    w.renderer = SDL_CreateRenderer(w.window, -1, 0);
    if (w.renderer == nullptr)
        return false;
    // The frame buffer's bytes are B, G, R: SDL's BGR24 reads them as they lie.
    w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING, int(BOARD_FB_XRES),
                                  int(BOARD_FB_YRES));
    return w.texture != nullptr;
}

bool sim_window_poll(void)
{
    auto &w = sw();
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        int x, y;
        switch (ev.type) {
        case SDL_QUIT: return false;
        case SDL_MOUSEBUTTONDOWN:
            if (ev.button.button == SDL_BUTTON_LEFT) {
                window_to_screen(ev.button.x, ev.button.y, &x, &y);
                touch_at(x, y, true);
                w.touching = true;
            }
            break;
        case SDL_MOUSEMOTION:
            if (w.touching) {
                window_to_screen(ev.motion.x, ev.motion.y, &x, &y);
                touch_at(x, y, false);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (ev.button.button == SDL_BUTTON_LEFT && w.touching) {
                board_touch_release();
                w.touching = false;
            }
            break;
        case SDL_KEYDOWN:
            if (ev.key.keysym.sym == SDLK_ESCAPE)
                return false;
            if (!ev.key.repeat)
                key_input(ev.key.keysym.sym, true);
            break;
        case SDL_KEYUP: key_input(ev.key.keysym.sym, false); break;
        case SDL_WINDOWEVENT:
            w.redraw = w.redraw || window_needs_redraw(ev.window.event);
            if (ev.window.event == SDL_WINDOWEVENT_ENTER && w.keys_follow_pointer)
                keys_to_pointer(w.window);
            break;
        default: break;
        }
    }
    frame_present(w);
    return true;
}

uint64_t sim_window_present_count(void)
{
    return sw().presents;
}

void sim_window_close(void)
{
    auto &w = sw();
    if (w.texture)
        SDL_DestroyTexture(w.texture);
    if (w.renderer)
        SDL_DestroyRenderer(w.renderer);
    if (w.window)
        SDL_DestroyWindow(w.window);
    w = sim_window_t{};
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)  // the sound card may still play
        SDL_Quit();
}
