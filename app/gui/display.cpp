// Display driver: flush into the GUI layer; the refresh thread composes and flips pages.
#include "display.h"

#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "ak/ak_platform.h"
#include "board/board.h"
#include "board/fb_dev.h"
#include "dev_common.h"
#include "lvgl.h"
#include "video_plane.h"

void lv_display_flush_cb(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *colours);

namespace {

constexpr uint32_t DRAW_BUF_PIXELS = 102400;  // 80 rows of 1280
constexpr size_t GUI_LAYER_STRIDE = size_t(GUI_LAYER_WIDTH) * 2;
constexpr size_t GUI_LAYER_BYTES = GUI_LAYER_STRIDE * GUI_LAYER_HEIGHT;
constexpr uint32_t FB_ACTIVATE_FORCE = 128;
// The engine's parameters of the colour-keyed blend and of the converting copy.
constexpr uint32_t TDE_BLEND_PARAM_A = 10;
constexpr uint32_t TDE_BLEND_PARAM_B = 8;
constexpr uint32_t TDE_COPY_PARAM_A = 3;
constexpr uint32_t TDE_COLOUR_KEY = 0xFFFFFF;

struct display_state_t {
    std::mutex layer_lock;  // the GUI layer, shared with the refresh thread
    lv_disp_buf_t disp_buf{};
    lv_disp_drv_t disp_drv{};
    lv_color_t *draw_buf = nullptr;
    uint16_t *layer = nullptr;
    uint32_t layer_paddr = 0;
    // Frame buffer.
    int fb_fd = -1;
    board_fb_var_t var{};
    uint8_t *fb_mem = nullptr;
    ak_tde_layer fb_layer{};
    ak_tde_layer gui_layer{};
    sem_t refresh_sem;
    pthread_t thread{};
    // Set and cleared by the thread that starts and stops the refresh thread; read by posters.
    std::atomic<bool> thread_started{false};
    std::atomic<bool> stop{false};   // asked to end once the passes posted so far are done
    std::atomic<bool> ended{false};  // the refresh thread has left its loop
    // Plain values written by the GUI thread and read by the refresh thread.
    gui_layer_region_t regions[GUI_LAYER_REGION_MAX]{};
    std::atomic<int> region_count{0};
    std::atomic<int> video_mode{0};
    std::atomic<int> compose{0};
    std::atomic<int> flush_post{0};
    uint64_t last_video_ms = 0;
    std::atomic<uint64_t> posts{0};
    std::atomic<uint64_t> passes{0};
    std::atomic<uint64_t> cpu_copies{0};
    std::atomic<uint64_t> tde_copies{0};
};

display_state_t &ds()
{
    static display_state_t s;
    return s;
}

ak_tde_layer tde_layer(int w, int h, int x, int y, int aw, int ah, uint32_t paddr, uint32_t fmt)
{
    return ak_tde_layer{uint16_t(w), uint16_t(h), uint16_t(x), uint16_t(y), uint16_t(aw), uint16_t(ah), paddr, fmt};
}

uint32_t paddr_of(const void *p)
{
    uint32_t pa = 0;
    if (p == nullptr || ak_mem_dma_vaddr2paddr(p, &pa) != 0)
        return 0;
    return pa;
}

// The hidden page of the frame buffer as a 24-bit layer.
ak_tde_layer fb_hidden_layer(const display_state_t &s)
{
    ak_tde_layer l = s.fb_layer;
    size_t page = s.var.reserved0 == 0 ? 1 : 0;
    l.phyaddr += uint32_t(page * size_t(s.var.xres) * s.var.yres * BOARD_FB_BPP);
    return l;
}

int tde_copy(const ak_tde_layer &src, const ak_tde_layer &dst)
{
    ak_tde_cmd cmd{};
    cmd.opt = AK_TDE_OPT_COPY;
    cmd.param_a = TDE_COPY_PARAM_A;
    cmd.src = src;
    cmd.dst = dst;
    return ak_tde_opt(&cmd);
}

// Clips a region to the GUI layer; false when nothing of it is left.
bool region_clip(gui_layer_region_t r, int &x, int &y, int &w, int &h)
{
    int x1 = std::max<int>(r.x, 0), y1 = std::max<int>(r.y, 0);
    int x2 = std::min<int>(r.x + r.w, GUI_LAYER_WIDTH), y2 = std::min<int>(r.y + r.h, GUI_LAYER_HEIGHT);
    if (x2 <= x1 || y2 <= y1)
        return false;
    x = x1, y = y1, w = x2 - x1, h = y2 - y1;
    return true;
}

// Holds the video plane's lock for a scope.
struct plane_guard_t {
    plane_guard_t() { video_plane_lock(); }
    ~plane_guard_t() { video_plane_unlock(); }
    plane_guard_t(const plane_guard_t &) = delete;
    plane_guard_t &operator=(const plane_guard_t &) = delete;
};

void compose_video(display_state_t &s)
{
    // The plane stays as it is from the blend until the copy has reached the hidden page: a
    // frame drawn in between would show the video without the GUI over it.
    plane_guard_t plane_held;
    uint64_t drawn = 0;
    uint8_t *plane = video_plane_get(&drawn);
    if (plane == nullptr || drawn == s.last_video_ms)
        return;  // no new video frame: nothing to show, no flip
    s.last_video_ms = drawn;
    uint32_t plane_pa = paddr_of(plane);
    std::lock_guard<std::mutex> g(s.layer_lock);
    int n = std::min(s.region_count.load(), GUI_LAYER_REGION_MAX);
    for (int i = 0; i < n; i++) {
        int x, y, w, h;
        if (!region_clip(s.regions[i], x, y, w, h))
            continue;
        ak_tde_cmd cmd{};
        cmd.opt = AK_TDE_OPT_COLORKEY_BLEND;
        cmd.param_a = TDE_BLEND_PARAM_A;
        cmd.param_b = TDE_BLEND_PARAM_B;
        cmd.colorkey = TDE_COLOUR_KEY;
        cmd.colorkey_enable = 1;
        cmd.src = tde_layer(GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT, x, y, w, h, s.layer_paddr, AK_TDE_FMT_RGB565);
        cmd.dst = tde_layer(VIDEO_PLANE_WIDTH, VIDEO_PLANE_HEIGHT, x, y, w, h, plane_pa, AK_TDE_FMT_RGB888);
        ak_tde_opt(&cmd);
    }
    tde_copy(tde_layer(VIDEO_PLANE_WIDTH, VIDEO_PLANE_HEIGHT, 0, 0, VIDEO_PLANE_WIDTH, VIDEO_PLANE_HEIGHT, plane_pa,
                       AK_TDE_FMT_RGB888),
             fb_hidden_layer(s));
    fb_pan_display();
}

// The whole GUI layer into the hidden page, then the flip. Without the layer's lock: a flush
// meanwhile posts a pass of its own, which shows it whole.
void copy_layer(display_state_t &s)
{
    tde_copy(s.gui_layer, fb_hidden_layer(s));
    fb_pan_display();
}

void refresh_pass(display_state_t &s)
{
    if (s.video_mode.load() && s.compose.load())
        compose_video(s);
    else
        copy_layer(s);
}

// Wakes the refresh thread for one pass.
void pass_post(display_state_t &s)
{
    if (s.thread_started && !s.stop.load()) {
        s.posts++;
        sem_post(&s.refresh_sem);
    }
}

void *refresh_screen_task(void *)
{
    auto &s = ds();
    for (;;) {
        while (sem_wait(&s.refresh_sem) != 0) {
        }
        // The stop's own post arrives last: every pass posted before it is done first.
        if (s.stop.load() && s.passes.load() >= s.posts.load())
            break;
        refresh_pass(s);
        s.passes++;
        board_sleep_ms(1);
    }
    s.ended = true;
    return nullptr;
}

int refresh_thread_start(display_state_t &s)
{
    s.stop = false;
    s.ended = false;
    if (pthread_create(&s.thread, app_thread_attr_get(), refresh_screen_task, nullptr) != 0)
        return 0;
    // Said by the starter, so the line is out before the start returns.
    std::printf("***** refresh screen task create sccess ! *****");
    s.thread_started = true;
    return 1;
}

int fb_prepare(display_state_t &s)
{
    static constexpr const char *FB_PATH = "/dev/fb0";
    s.fb_fd = board_fb_open(FB_PATH);
    if (s.fb_fd < 0) {
        std::printf("open %s failed \n", FB_PATH);
        return 0;
    }
    s.var = board_fb_var_get();
    s.var.activate |= FB_ACTIVATE_FORCE;
    s.var.xres = s.var.xres_virtual;  // the pages lie one below the other: yres stays
    s.var.bits_per_pixel = 24;
    s.var.red_offset = 16, s.var.green_offset = 8, s.var.blue_offset = 0;
    board_fb_var_set(s.var);
    size_t len = 2 * size_t(s.var.xres) * s.var.yres * BOARD_FB_BPP;
    s.fb_mem = static_cast<uint8_t *>(osal_fb_mmap_viraddr(len, s.fb_fd));
    if (s.fb_mem == nullptr)
        return 0;
    std::memset(s.fb_mem, 0, len);
    s.fb_layer = tde_layer(int(s.var.xres), int(s.var.yres), 0, 0, int(s.var.xres), int(s.var.yres), board_fb_paddr(),
                           AK_TDE_FMT_RGB888);
    fb_pan_display();
    sem_init(&s.refresh_sem, 0, 0);
    return refresh_thread_start(s);
}

}  // namespace

int lv_display_init(void)
{
    auto &s = ds();
    if (s.draw_buf == nullptr)
        s.draw_buf = static_cast<lv_color_t *>(
            ak_mem_dma_alloc_(AK_MEM_KIND_DMA, DRAW_BUF_PIXELS * sizeof(lv_color_t), "lv_display_init", 0));
    if (s.draw_buf == nullptr)
        return 0;
    lv_disp_buf_init(&s.disp_buf, s.draw_buf, nullptr, DRAW_BUF_PIXELS);
    lv_disp_drv_init(&s.disp_drv);
    s.disp_drv.hor_res = GUI_LAYER_WIDTH;
    s.disp_drv.ver_res = GUI_LAYER_HEIGHT;
    s.disp_drv.flush_cb = lv_display_flush_cb;
    s.disp_drv.buffer = &s.disp_buf;
    lv_disp_drv_register(&s.disp_drv);
    int r = 1;
    if (s.fb_fd < 0)
        r = fb_prepare(s);
    else {
        std::printf("It's already been opened. ");
        if (!s.thread_started)
            r = refresh_thread_start(s);  // stopped by refresh_screen_stop
    }
    if (s.layer == nullptr) {
        s.layer = static_cast<uint16_t *>(
            ak_mem_dma_alloc_(AK_MEM_KIND_DMA, GUI_LAYER_BYTES, "gui_layer_full_layer_init", 0));
        s.layer_paddr = paddr_of(s.layer);
        s.gui_layer = tde_layer(GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT, 0, 0, GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT,
                                s.layer_paddr, AK_TDE_FMT_RGB565);
    }
    s.flush_post = 1;
    s.compose = 0;
    return s.layer != nullptr ? r : 0;
}

void lv_display_flush_cb(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *colours)
{
    auto &s = ds();
    // An area wholly off the screen is only acknowledged: nothing drawn, nothing posted.
    if (area->x2 < 0 || area->y2 < 0 || area->x1 > GUI_LAYER_WIDTH || area->y1 > GUI_LAYER_HEIGHT) {
        lv_disp_flush_ready(drv);
        return;
    }
    // Clip to the layer: no write may go past the 1280 x 800 GUI layer.
    int x1 = std::max<int>(area->x1, 0), y1 = std::max<int>(area->y1, 0);
    int x2 = std::min<int>(area->x2, GUI_LAYER_WIDTH - 1), y2 = std::min<int>(area->y2, GUI_LAYER_HEIGHT - 1);
    if (s.layer != nullptr && x1 <= x2 && y1 <= y2) {
        int src_w = area->x2 - area->x1 + 1, src_h = area->y2 - area->y1 + 1;
        int w = x2 - x1 + 1, h = y2 - y1 + 1;
        int sx = x1 - area->x1, sy = y1 - area->y1;
        std::lock_guard<std::mutex> g(s.layer_lock);
        if (w <= GUI_FLUSH_CPU_MAX || h <= GUI_FLUSH_CPU_MAX) {
            auto *dst = reinterpret_cast<uint8_t *>(s.layer);
            for (int i = 0; i < h; i++)
                std::memcpy(dst + size_t(y1 + i) * GUI_LAYER_STRIDE + size_t(x1) * 2,
                            colours + size_t(sy + i) * src_w + sx, size_t(w) * 2);
            s.cpu_copies++;
        } else {
            ak_tde_layer src = tde_layer(src_w, src_h, sx, sy, w, h, paddr_of(colours), AK_TDE_FMT_RGB565);
            ak_tde_layer dst = tde_layer(GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT, x1, y1, w, h, s.layer_paddr,
                                         AK_TDE_FMT_RGB565);
            ak_tde_opt_blit(&src, &dst);
            s.tde_copies++;
        }
    }
    if (lv_disp_flush_is_last(drv) && s.flush_post.load() && !s.video_mode.load())
        pass_post(s);
    lv_disp_flush_ready(drv);
}

void fb_pan_display(void)
{
    auto &s = ds();
    s.var.reserved0 = s.var.reserved0 == 0 ? 1 : 0;
    board_fb_var_set(s.var);
}

void gui_layer_region_set(const gui_layer_region_t *regions, int count)
{
    auto &s = ds();
    // Under the layer lock: the refresh thread reads the list while it composes.
    std::lock_guard<std::mutex> g(s.layer_lock);
    if (count > 0 && regions != nullptr)
        std::memcpy(s.regions, regions, sizeof(gui_layer_region_t) * size_t(std::min(count, GUI_LAYER_REGION_MAX)));
    s.region_count = std::min(count, GUI_LAYER_REGION_MAX);
}

int gui_layer_region_add(const gui_layer_region_t &region)
{
    auto &s = ds();
    std::lock_guard<std::mutex> g(s.layer_lock);
    if (s.region_count >= GUI_LAYER_REGION_MAX)
        return 0;
    s.regions[s.region_count++] = region;
    return 1;
}

int gui_layer_fill_rect(uint32_t colour, int x, int y, int w, int h)
{
    auto &s = ds();
    int cx, cy, cw, ch;
    if (s.layer == nullptr || !region_clip(gui_layer_region_t{int16_t(x), int16_t(y), int16_t(w), int16_t(h)}, cx, cy, cw, ch))
        return 0;
    std::lock_guard<std::mutex> g(s.layer_lock);
    ak_tde_layer l = tde_layer(GUI_LAYER_WIDTH, GUI_LAYER_HEIGHT, cx, cy, cw, ch, s.layer_paddr, AK_TDE_FMT_RGB565);
    return ak_tde_opt_fillrect(&l, colour) == 0;
}

void lv_video_mode_enable(int on)
{
    auto &s = ds();
    int old = s.video_mode.load();
    if (old == on)
        return;
    std::printf("lv mode set [%d]->[%d]", old, on);
    {
        // Clearing is drawing: the refresh thread may be composing the plane meanwhile.
        plane_guard_t plane_held;
        video_plane_clear();
    }
    s.video_mode = on;
}

int lv_video_mode_get(void) { return ds().video_mode.load(); }
void refresh_video_compose_set(int on) { ds().compose = on; }

void refresh_screen_post(void)
{
    pass_post(ds());
}

void refresh_screen_stop(void)
{
    auto &s = ds();
    if (!s.thread_started || s.stop.exchange(true))
        return;
    sem_post(&s.refresh_sem);
}

bool refresh_screen_stopped(void)
{
    auto &s = ds();
    if (!s.thread_started)
        return true;
    if (!s.ended.load())
        return false;
    pthread_join(s.thread, nullptr);
    s.thread_started = false;
    return true;
}

void gui_layer_flush_post_set(int on) { ds().flush_post = on; }
uint16_t *gui_layer_buf_get(void) { return ds().layer; }
uint64_t refresh_screen_pass_count(void) { return ds().passes.load(); }
uint64_t refresh_screen_post_count(void) { return ds().posts.load(); }
uint64_t gui_flush_cpu_count(void) { return ds().cpu_copies.load(); }
uint64_t gui_flush_tde_count(void) { return ds().tde_copies.load(); }

// ---- debugging aids ---------------------------------------------------------------------------

namespace {

constexpr const char *FB_DUMP_PATH = "/mnt/tf/fb_dump.bmp";
constexpr uint16_t BMP_MAGIC = 0x4D42;  // "BM"
constexpr uint16_t BMP_BITS = 24;

#pragma pack(push, 1)
struct bmp_header_t {
    uint16_t magic;
    uint32_t file_size;
    uint32_t reserved;
    uint32_t data_offset;
    uint32_t info_size;
    int32_t width;
    int32_t height;  // negative: the first row is the top one
    uint16_t planes;
    uint16_t bits;
    uint32_t compression;
    uint32_t data_size;
    int32_t x_per_metre;
    int32_t y_per_metre;
    uint32_t colours_used;
    uint32_t colours_important;
};
#pragma pack(pop)
static_assert(sizeof(bmp_header_t) == 54, "BMP file header and info header");

constexpr uint32_t BMP_INFO_SIZE = sizeof(bmp_header_t) - 14;

uint8_t blend8(uint8_t src, uint8_t under, uint8_t alpha)
{
    return uint8_t((unsigned(src) * alpha + unsigned(under) * (255u - alpha)) / 255u);
}

// One pixel of the image over the plane's pixel (bytes blue, green, red), as RGB565.
uint16_t alpha_pixel(uint16_t src, uint8_t alpha, const uint8_t *under)
{
    if (alpha > GUI_ALPHA_COPY_ABOVE || under == nullptr)
        return src;
    uint8_t r = uint8_t((src >> 11) << 3), g = uint8_t(((src >> 5) & 0x3F) << 2), b = uint8_t((src & 0x1F) << 3);
    r = blend8(r, under[2], alpha);
    g = blend8(g, under[1], alpha);
    b = blend8(b, under[0], alpha);
    return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

}  // namespace

int fb_save_to_bmp(void)
{
    auto &s = ds();
    if (s.fb_mem == nullptr)
        return 0;
    const uint32_t w = s.var.xres, h = s.var.yres;
    const uint32_t row = w * BOARD_FB_BPP;  // a multiple of 4 at 1280 pixels: no row padding
    bmp_header_t hd{};
    hd.magic = BMP_MAGIC;
    hd.data_offset = sizeof(bmp_header_t);
    hd.data_size = row * h;
    hd.file_size = hd.data_offset + hd.data_size;
    hd.info_size = BMP_INFO_SIZE;
    hd.width = int32_t(w);
    hd.height = -int32_t(h);
    hd.planes = 1;
    hd.bits = BMP_BITS;
    // A copy of the shown page: the refresh thread flips and draws the pages meanwhile. Its
    // pixels are blue, green, red in memory (red at bit 16), the order of a BMP.
    std::vector<uint8_t> page(size_t(row) * h);
    if (!board_fb_shown_copy(0, page.data(), page.size()))
        return 0;
    FILE *f = board_fopen(FB_DUMP_PATH, "wb");
    if (f == nullptr)
        return 0;
    bool ok = std::fwrite(&hd, sizeof hd, 1, f) == 1 && std::fwrite(page.data(), row, h, f) == h;
    return (std::fclose(f) == 0 && ok) ? 1 : 0;
}

int gui_layer_alpha_blend(const uint8_t *image, int x, int y, int w, int h)
{
    auto &s = ds();
    int cx, cy, cw, ch;
    if (image == nullptr || w <= 0 || h <= 0 || w > GUI_LAYER_WIDTH || h > GUI_LAYER_HEIGHT || s.layer == nullptr ||
        x <= -w || y <= -h || x >= GUI_LAYER_WIDTH || y >= GUI_LAYER_HEIGHT ||
        !region_clip(gui_layer_region_t{int16_t(x), int16_t(y), int16_t(w), int16_t(h)}, cx, cy, cw, ch))
        return 0;
    plane_guard_t plane_held;
    const uint8_t *plane = video_plane_get(nullptr);
    std::lock_guard<std::mutex> g(s.layer_lock);
    for (int row = cy; row < cy + ch; row++) {
        for (int col = cx; col < cx + cw; col++) {
            const uint8_t *px = image + (size_t(row - y) * size_t(w) + size_t(col - x)) * GUI_ALPHA_PIXEL_BYTES;
            uint8_t alpha = px[2];
            if (alpha == 0)
                continue;
            uint16_t src = uint16_t(px[0] | px[1] << 8);
            size_t at = size_t(row) * GUI_LAYER_WIDTH + size_t(col);
            const uint8_t *under = plane ? plane + at * VIDEO_PLANE_BPP : nullptr;
            s.layer[at] = alpha_pixel(src, alpha, under);
        }
    }
    return 1;
}
