// Display driver: the GUI library's flush into the full-screen GUI layer, and the refresh
// thread that composes that layer with the video plane into the double-buffered frame buffer.
#pragma once

#include <cstdint>


constexpr int GUI_LAYER_WIDTH = 1280;
constexpr int GUI_LAYER_HEIGHT = 800;
constexpr int GUI_LAYER_REGION_MAX = 32;
// Areas up to this size in either direction are copied by the CPU, larger ones by the engine.
constexpr int GUI_FLUSH_CPU_MAX = 17;

// A rectangle of the GUI layer shown over live video.
struct gui_layer_region_t {
    int16_t x, y, w, h;
};

int lv_display_init(void);
void fb_pan_display(void);
void gui_layer_region_set(const gui_layer_region_t *regions, int count);
// One more rectangle shown over live video until the next set; 0 when the list is full.
int gui_layer_region_add(const gui_layer_region_t &region);
int gui_layer_fill_rect(uint32_t colour, int x, int y, int w, int h);
void lv_video_mode_enable(int on);
int lv_video_mode_get(void);
// Whether the refresh thread composes the video plane under the GUI layer.
void refresh_video_compose_set(int on);
void refresh_screen_post(void);
// Asks the refresh thread to end once the passes posted so far are done; posts after this are
// dropped. The next lv_display_init starts the thread again.
void refresh_screen_stop(void);
// Whether the refresh thread has ended (and is reaped) or never ran. Its pause after each pass
// runs on the board clock: with a manual clock the caller moves the clock while it waits.
bool refresh_screen_stopped(void);
void gui_layer_flush_post_set(int on);
uint16_t *gui_layer_buf_get(void);

// Posts so far and passes the refresh thread has finished: each post gives one pass, in order,
// so once passes reach the posts counted after a post, that post's pass is done.
uint64_t refresh_screen_post_count(void);
uint64_t refresh_screen_pass_count(void);
// Area copies of the flush so far: by the CPU and by the engine.
uint64_t gui_flush_cpu_count(void);
uint64_t gui_flush_tde_count(void);

// Debugging aids, called by nothing in the system.
// Writes the shown frame-buffer page to "/mnt/tf/fb_dump.bmp" (24-bit, rows top-down); 1 when
// written, 0 otherwise.
int fb_save_to_bmp(void);
// Lays a w x h image of 3-byte pixels (RGB565 little-endian, then alpha) into the GUI layer at
// (x, y), blended with the video plane under it: alpha above 192 copies the pixel, 0 leaves
// the layer as it is. Parts outside the layer are cut off. 1 when something was laid, else 0.
int gui_layer_alpha_blend(const uint8_t *image, int x, int y, int w, int h);
constexpr int GUI_ALPHA_PIXEL_BYTES = 3;
constexpr int GUI_ALPHA_COPY_ABOVE = 192;
