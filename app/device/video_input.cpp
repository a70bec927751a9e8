// Video input, display and thumbnails.
#include "video_input.h"

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ak/ak_platform.h"
#include "lvgl/lvgl.h"
#include "ak/ak_vi.h"
#include "board/board.h"
#include "board/wakeup.h"
#include "clock_service.h"
#include "dev_common.h"
#include "media_codec.h"
#include "media_ext.h"
#include "watchdog.h"

namespace {

// Opens and closes the video input on a request thread, while two display threads take frames from
// the main and sub channels. Main frames are scaled into the plane under plane_lock, and sub
// frames go into a buffer that is copied out on request. Opening is asynchronous: a call stores
// the request, posts a semaphore, and the threads see the result through the open flag. Thumbnails
// borrow the same plane memory in another pixel format: start, then loads, then stop, with the
// decoder callback reporting each load's first picture through a done flag. video_input_init has
// to succeed before any of this works.
constexpr int THUMB_WAIT_TRIES = 100;
// With THUMB_WAIT_TRIES this gives a wait of 100 x 10 ms, about one second.
constexpr int THUMB_WAIT_STEP_MS = 10;
// At one frame every 20 ms, the 1000 ms budget allows at most about 50 frames of a clip.
constexpr int THUMB_FEED_GAP_MS = 20;
// Feeding an AVI's frames stops within the same budget as the wait, so that a clip whose
// frames never decode cannot hold the GUI thread past the watchdog.
constexpr uint64_t THUMB_FEED_BUDGET_MS = 1000;
// One poll takes 1 ms, so thumb_media_stop waits about a second at most.
constexpr int THUMB_STOP_POLLS = 1000;
constexpr int CLOSE_POLL_MS = 10;
constexpr uint64_t FRAME_POLL_US = 1000;    // the display threads' poll on the manual clock
constexpr uint64_t CLOSED_WAIT_MS = 1000;  // closed input: an open gives the wake-up anyway
// Sizes the thread table, so it must cover every thread_start call in video_input_init.
constexpr int VIDEO_THREADS = 3;           // requests, main display, sub display

// Where two locks are needed at once, video_lock is taken first and plane_lock inside it, as the
// main display thread and the close do. Taking them the other way round could deadlock.
struct video_input_ctx_t {
    std::mutex video_lock;  // requests, open flag, frame grabbing
    std::mutex plane_lock;  // drawing into the plane
    std::mutex sub_lock;    // readers of the private sub-frame copy
    bool inited = false;
    uint8_t open = 0;
    // 1 asks for an open, 0 for a close. The semaphore only says that a request is there; this
    // field says which.
    uint8_t req = 0;
    video_input_cfg_t cfg{};
    sem_t req_sem;
    // Main-channel frames still to be hidden; counted down by the main display thread.
    std::atomic<int32_t> skip{0};
    int32_t rect_x = 0, rect_y = 0, rect_w = VIDEO_PLANE_WIDTH, rect_h = VIDEO_PLANE_HEIGHT;
    uint8_t *plane = nullptr;
    uint32_t plane_phy = 0;
    // Atomic because video_plane_get reads it without a lock.
    std::atomic<uint64_t> plane_time{0};
    uint8_t *sub = nullptr;
    uint32_t sub_phy = 0;
    // Changes with each sub frame scaled successfully; comparing it with priv_time shows whether
    // the private copy is stale.
    uint64_t sub_time = 0;
    // Allocated at the first request for the copy, then kept and reused.
    uint8_t *priv = nullptr;
    uint64_t priv_time = 0;
    // The display threads sleep until their channel's next frame is due; an open or a close
    // wakes them at once.
    board_wakeup_t main_wake, sub_wake;
    // The three threads end when the process does: they are stopped before the state above is
    // destroyed under them (the wake-ups' locks were taken again after they were freed).
    std::atomic<bool> stopping{false};
    pthread_t threads[VIDEO_THREADS]{};
    int thread_count = 0;
};

video_input_ctx_t &vc()
{
    static video_input_ctx_t s;
    return s;
}

// The static instance also keeps dsc alive while the screen's style points to it.
struct thumb_state_t {
    uint8_t *plane = nullptr;  // set while the loader is started
    int x = 0, y = 0, w = 0, h = 0;
    // Starts at 1, meaning no load is waiting, so the callback ignores pictures.
    std::atomic<uint8_t> done{1};
    rom_img_dsc_t dsc{};
};

thumb_state_t &th()
{
    static thumb_state_t s;
    return s;
}

// Describes the whole plane to the 2D engine. The format decides how much memory that covers: 1280
// x 800 is 3,072,000 bytes in RGB888 but 2,048,000 in RGB565, the first two thirds of the buffer.
ak_tde_layer plane_layer(uint32_t format)
{
    video_input_ctx_t &c = vc();
    return ak_tde_layer{uint16_t(VIDEO_PLANE_WIDTH), uint16_t(VIDEO_PLANE_HEIGHT), 0, 0, uint16_t(VIDEO_PLANE_WIDTH),
                        uint16_t(VIDEO_PLANE_HEIGHT), c.plane_phy, format};
}

// The 2D engine is given physical addresses, so buffers passed here should be DMA memory. The
// result stays 0 if the lookup writes nothing.
uint32_t phys_of(const void *p)
{
    uint32_t phy = 0;
    ak_mem_dma_vaddr2paddr(p, &phy);
    return phy;
}

// Runs with video_lock held, so neither display thread can be holding a frame while the channels
// are disabled. Channels go first, then the device, the reverse of the open.
void vi_close_locked(video_input_ctx_t &c)
{
    printf("##### colse isp device #####\n");
    // The GUI leaves video mode before the input stops delivering pictures.
    lv_video_mode_enable(0);
    ak_vi_disable_chn(AK_VI_CHN_SUB);
    ak_vi_disable_chn(AK_VI_CHN_MAIN);
    ak_vi_disable_dev(AK_VI_DEV_0);
    ak_vi_close(AK_VI_DEV_0);
    {
        // Clearing is drawing: the refresh thread may be composing the plane meanwhile.
        std::lock_guard<std::mutex> pg(c.plane_lock);
        video_plane_clear();
    }
    c.open = 0;
    // Both display threads may be asleep until a frame that will not come; waking them makes them
    // work out their wait again.
    c.main_wake.give();
    c.sub_wake.give();
}

// Runs with video_lock held. Each step is tried only if those before it succeeded, and the open
// flag is set at the very end, so the display threads do not ask a half-configured device for
// frames.
void vi_open_locked(video_input_ctx_t &c)
{
    printf("##### open isp device #####\n");
    if (ak_vi_open(AK_VI_DEV_0) != 0) {
        printf("vi open failed \n");
        return;
    }
    const video_input_cfg_t &cfg = c.cfg;
    ak_vi_load_sensor_cfg(AK_VI_DEV_0, cfg.isp_conf_path);
    ak_vi_dev_attr_t dev{};
    dev.crop_width = cfg.main_width;
    dev.crop_height = cfg.main_height;
    dev.main_width = cfg.main_width;
    dev.main_height = cfg.main_height;
    dev.frame_rate = cfg.frame_rate;
    dev.sub_width = cfg.sub_width;
    dev.sub_height = cfg.sub_height;
    bool ok = true;
    if (ak_vi_set_dev_attr(AK_VI_DEV_0, &dev) != 0) {
        printf("vi device set device attribute failed!\n");
        ok = false;
    }
    const ak_vi_chn_attr_t chn[2] = {{AK_VI_CHN_MAIN, cfg.frame_rate, cfg.main_width, cfg.main_height, 4},
                                     {AK_VI_CHN_SUB, cfg.frame_rate, cfg.sub_width, cfg.sub_height, 3}};
    // The index serves as channel number and as table index alike, so the order of the table has
    // to follow the channel numbering.
    for (int i = 0; ok && i < 2; i++)
        if (ak_vi_set_chn_attr(i, &chn[i]) != 0) {
            printf("vi device set channel [%d] attribute failed!\n", i);
            ok = false;
        }
    if (ok && ak_vi_enable_dev(AK_VI_DEV_0) != 0) {
        printf("vi device enable device  failed!\n");
        ok = false;
    }
    for (int i = 0; ok && i < 2; i++)
        if (ak_vi_enable_chn(i) != 0) {
            printf("vi channel[%d] enable failed!\n", i);
            ok = false;
        }
    // A failed step closes the device again and returns before the open flag is set; the caller
    // learns of it by video_input_ready staying 0.
    if (!ok) {
        ak_vi_close(AK_VI_DEV_0);
        return;
    }
    c.open = 1;
    // The first 20 frames are taken but not shown; at 25 frames a second that hides 0.8 s.
    c.skip = VIDEO_OPEN_SKIP_FRAMES;
    c.main_wake.give();
    c.sub_wake.give();
}

// Until the channel's next frame is due, or an open or a close.
void frame_wait(board_wakeup_t &wake, int chn)
{
    uint64_t due = board_vi_next_frame_ms(chn);
    // UINT64_MAX means that no frame is due. It is replaced before the multiplication below, which
    // would overflow with it.
    if (due == UINT64_MAX)
        due = board_mono_ms() + CLOSED_WAIT_MS;
    // The due time is in milliseconds and the wake-up takes microseconds: 5000 becomes 5,000,000.
    wake.wait_until_us(due * 1000, FRAME_POLL_US);
}

void *video_input_task(void *)
{
    dev_thread_name("video_input");
    printf("***** video input create sccess ! *****\n");
    video_input_ctx_t &c = vc();
    for (;;) {
        sem_wait(&c.req_sem);
        // Checked before the request is looked at, because threads_stop posts the same semaphore
        // without storing a request.
        if (c.stopping)
            break;
        // Held for the whole open or close, so frame grabbing and video_input_ready wait until the
        // device has settled.
        std::lock_guard<std::mutex> g(c.video_lock);
        if (c.req == 0)
            vi_close_locked(c);
        else
            vi_open_locked(c);
    }
    return nullptr;
}

void *video_display_task(void *)
{
    dev_thread_name("video_display");
    printf("***** video display create sccess ! *****\n");
    video_input_ctx_t &c = vc();
    while (!c.stopping) {
        {
            // Held from getting the frame to releasing it, so a close cannot disable the channel
            // while its frame is in use.
            std::lock_guard<std::mutex> g(c.video_lock);
            ak_vi_frame_t f;
            if (c.open && ak_vi_get_frame(AK_VI_CHN_MAIN, &f) == 0) {
                // Hidden frames are still fetched and released, which keeps the channel moving.
                // With skip at 20, the 21st frame is the first one drawn.
                if (c.skip > 0) {
                    lv_video_mode_enable(0);
                    c.skip--;
                } else {
                    lv_video_mode_enable(1);
                    {
                        std::lock_guard<std::mutex> pg(c.plane_lock);
                        video_plane_draw(f.data, int(f.width), int(f.height), 0, 0, int(f.width), int(f.height),
                                         AK_TDE_FMT_YUV420);
                    }
                    // Posted after plane_lock is released, since the composition needs that lock
                    // to read the plane.
                    refresh_screen_post();
                }
                ak_vi_release_frame(AK_VI_CHN_MAIN, &f);
            }
        }
        frame_wait(c.main_wake, AK_VI_CHN_MAIN);
    }
    return nullptr;
}

void *video_sub_display_task(void *)
{
    dev_thread_name("video_sub_disp");
    printf("***** video sub display create sccess ! *****\n");
    video_input_ctx_t &c = vc();
    while (!c.stopping) {
        {
            std::lock_guard<std::mutex> g(c.video_lock);
            ak_vi_frame_t f;
            if (c.open && ak_vi_get_frame(AK_VI_CHN_SUB, &f) == 0) {
                // The whole sub frame is scaled to 640 x 360 whatever size the channel was
                // configured with, so readers can rely on a fixed size.
                ak_tde_layer src{uint16_t(f.width), uint16_t(f.height), 0, 0, uint16_t(f.width), uint16_t(f.height),
                                 f.phyaddr, AK_TDE_FMT_YUV420};
                ak_tde_layer dst{VIDEO_SUB_WIDTH, VIDEO_SUB_HEIGHT, 0, 0, VIDEO_SUB_WIDTH, VIDEO_SUB_HEIGHT, c.sub_phy,
                                 AK_TDE_FMT_YUV420};
                // The time moves on only when the scale succeeded; otherwise
                // video_input_sub_resident_buffer_get sees no new frame and keeps its copy.
                if (ak_tde_opt_scale(&src, &dst) == 0)
                    c.sub_time = time_ms_get();
                ak_vi_release_frame(AK_VI_CHN_SUB, &f);
            }
        }
        frame_wait(c.sub_wake, AK_VI_CHN_SUB);
    }
    return nullptr;
}

// The count grows only on success, so threads_stop joins just the threads that exist, and a failed
// slot is used by the next start.
void thread_start(void *(*fn)(void *))
{
    video_input_ctx_t &c = vc();
    if (pthread_create(&c.threads[c.thread_count], app_thread_attr_get(), fn, nullptr) == 0)
        c.thread_count++;
}

// At the process's exit, before the module's state goes (it was made before this was
// registered): the threads are woken, end their pass and are joined. Their wake-ups are stopped
// rather than given: a display thread asleep on the board's manual clock, which nobody moves at
// exit, wakes as well, so no thread is left to run into the destroyed state.
void threads_stop()
{
    video_input_ctx_t &c = vc();
    // Set before the wake-ups below, so that a thread woken by them finds it and leaves its loop.
    c.stopping = true;
    sem_post(&c.req_sem);
    c.main_wake.stop();
    c.sub_wake.stop();
    for (int i = 0; i < c.thread_count; i++)
        if (!pthread_equal(c.threads[i], pthread_self()))
            pthread_join(c.threads[i], nullptr);
    c.thread_count = 0;
}

}  // namespace

// Returns 1 at once when already initialised, and 0 when the DMA memory cannot be had.
int video_input_init(void)
{
    video_input_ctx_t &c = vc();
    if (c.inited)
        return 1;
    board_cmd_line("insmod /usr/modules/ak_isp.ko");
    board_cmd_line("insmod /usr/modules/sensor_tp9950.ko");
    sem_init(&c.req_sem, 0, 0);
    unsigned long long ts = ak_get_os_timestamp();
    c.plane = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, VIDEO_PLANE_BYTES, "video plane", ts));
    c.sub = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, VIDEO_SUB_BYTES, "video sub frame", ts));
    if (!c.plane || !c.sub) {
        printf("video input: no DMA memory for the plane\n");
        ak_mem_dma_free(c.plane);
        ak_mem_dma_free(c.sub);
        // With the pointers null and inited still false, open and close refuse, and drawing and
        // thumbnails see that there is no plane.
        c.plane = c.sub = nullptr;
        return 0;
    }
    // Looked up once here, as both buffers are kept from now on.
    c.plane_phy = phys_of(c.plane);
    c.sub_phy = phys_of(c.sub);
    c.rect_x = c.rect_y = 0;
    c.rect_w = VIDEO_PLANE_WIDTH;
    c.rect_h = VIDEO_PLANE_HEIGHT;
    // Set before the threads start and after the buffers they draw into are ready.
    c.inited = true;
    std::atexit(threads_stop);
    thread_start(video_input_task);
    thread_start(video_display_task);
    thread_start(video_sub_display_task);
    return 1;
}

// A return of 1 means that the request was queued, not that the device runs: video_input_ready
// tells that. Returns 0 without a configuration, before the init, or when the input is already
// open.
int video_input_open(const video_input_cfg_t *cfg)
{
    printf("video_input_open\n");
    video_input_ctx_t &c = vc();
    if (!cfg || !c.inited)
        return 0;
    std::lock_guard<std::mutex> g(c.video_lock);
    if (c.open)
        return 0;
    c.cfg = *cfg;
    // The path field holds 128 bytes; ending it at index 127 bounds it even if the caller filled
    // it completely.
    c.cfg.isp_conf_path[sizeof c.cfg.isp_conf_path - 1] = '\0';
    c.req = 1;
    sem_post(&c.req_sem);
    return 1;
}

// Blocks until the request thread has closed the device, and returns 0 if nothing was open.
int video_input_close(void)
{
    video_input_ctx_t &c = vc();
    if (!c.inited)
        return 0;
    {
        std::lock_guard<std::mutex> g(c.video_lock);
        if (!c.open)
            return 0;
        c.req = 0;
        sem_post(&c.req_sem);
    }
    // The lock is taken afresh for each look and released during the sleep, because the request
    // thread needs it to carry out the close.
    for (;;) {
        {
            std::lock_guard<std::mutex> g(c.video_lock);
            if (!c.open)
                break;
        }
        board_sleep_ms(CLOSE_POLL_MS);
    }
    return 1;
}

// True once the device is open, the hidden frames have passed and the sensor's format is known.
int video_input_ready(void)
{
    video_input_ctx_t &c = vc();
    std::lock_guard<std::mutex> g(c.video_lock);
    return c.open && c.skip == 0 && tp9950_format_unknown() == 0;
}

// Hides the next n main frames and blanks the plane. The two locks are taken one after the other,
// not nested.
void video_display_skip_set(int n)
{
    {
        std::lock_guard<std::mutex> g(vc().video_lock);
        vc().skip = n;
    }
    std::lock_guard<std::mutex> pg(vc().plane_lock);
    video_plane_clear();
}

// Takes effect at the next draw. Nothing is cleared here, so what was drawn outside the new
// rectangle stays until the plane is cleared.
int video_display_rect_set(int x, int y, int width, int height)
{
    // Taken as it is: a rectangle that leaves the plane is refused by the 2D engine at every
    // frame, which then draws nothing.
    video_input_ctx_t &c = vc();
    std::lock_guard<std::mutex> g(c.plane_lock);
    c.rect_x = x;
    c.rect_y = y;
    c.rect_w = width;
    c.rect_h = height;
    return 1;
}

// Takes no lock: a caller that reads the pixels holds the plane lock itself. The pointer is null
// until the init has succeeded.
uint8_t *video_plane_get(uint64_t *draw_time_ms)
{
    if (draw_time_ms)
        *draw_time_ms = vc().plane_time;
    return vc().plane;
}

// Takes no lock of its own. Callers here already hold plane_lock, and std::mutex is not recursive,
// so locking it again would deadlock them.
void video_plane_clear(void)
{
    if (!vc().plane)
        return;
    ak_tde_layer l = plane_layer(AK_TDE_FMT_RGB888);
    ak_tde_opt_fillrect(&l, 0);
}

// Must be paired with video_plane_unlock on the same thread, as std::mutex requires.
void video_plane_lock(void)
{
    vc().plane_lock.lock();
}

void video_plane_unlock(void)
{
    vc().plane_lock.unlock();
}

// Scales the given area of the frame into the rectangle set by video_display_rect_set. A null
// frame blanks the plane and counts as success; without a plane the result is 0.
int video_plane_draw(const uint8_t *frame, int width, int height, int left, int top, int area_width, int area_height,
                     int format)
{
    video_input_ctx_t &c = vc();
    if (!c.plane)
        return 0;
    if (!frame) {
        video_plane_clear();
        return 1;
    }
    ak_tde_layer src{uint16_t(width), uint16_t(height), uint16_t(left), uint16_t(top), uint16_t(area_width),
                     uint16_t(area_height), phys_of(frame), uint32_t(format)};
    ak_tde_layer dst{VIDEO_PLANE_WIDTH, VIDEO_PLANE_HEIGHT, uint16_t(c.rect_x), uint16_t(c.rect_y),
                     uint16_t(c.rect_w), uint16_t(c.rect_h), c.plane_phy, AK_TDE_FMT_RGB888};
    int ret = ak_tde_opt_scale(&src, &dst);
    c.plane_time = time_ms_get();
    return ret == 0;
}

// Changes no size or format: the area is copied to the same position in dst, which therefore needs
// the full width x height layout of the source. A null src blanks the video plane and leaves dst
// alone.
int video_frame_convert(const uint8_t *src, uint8_t *dst, int width, int height, int left, int top, int area_width,
                        int area_height, int format)
{
    if (!src) {
        video_plane_clear();
        return 1;
    }
    if (!dst)
        return 0;
    ak_tde_layer s{uint16_t(width), uint16_t(height), uint16_t(left), uint16_t(top), uint16_t(area_width),
                   uint16_t(area_height), phys_of(src), uint32_t(format)};
    ak_tde_layer d = s;
    d.phyaddr = phys_of(dst);
    int ret = ak_tde_opt_blit(&s, &d);
    vc().plane_time = time_ms_get();
    return ret == 0;
}

// Holding video_lock keeps the sub display thread from scaling a new frame into the source during
// the copy. Before the first frame the caller gets a zeroed picture with time 0.
uint8_t *video_input_sub_resident_buffer_get(uint64_t *time_ms)
{
    video_input_ctx_t &c = vc();
    std::lock_guard<std::mutex> g(c.video_lock);
    if (!c.priv) {
        c.priv = static_cast<uint8_t *>(
            ak_mem_dma_alloc_(AK_MEM_KIND_DMA, VIDEO_SUB_BYTES, "video sub copy", ak_get_os_timestamp()));
        if (!c.priv)
            return nullptr;  // no memory: callers see no picture
        std::memset(c.priv, 0, VIDEO_SUB_BYTES);
    }
    // Copies 345,600 bytes only when a newer frame has arrived; repeated calls in between return
    // the same picture.
    if (c.sub && c.priv_time != c.sub_time) {
        std::memcpy(c.priv, c.sub, VIDEO_SUB_BYTES);
        c.priv_time = c.sub_time;
    }
    if (time_ms)
        *time_ms = c.priv_time;
    return c.priv;
}

// The copy is shared by its readers, so another reader's call could replace the picture while this
// one is still coding it.
void video_input_sub_lock(void)
{
    vc().sub_lock.lock();
}

void video_input_sub_unlock(void)
{
    vc().sub_lock.unlock();
}

// ---- thumbnails ---------------------------------------------------------------------------------

int thumb_media_start(void)
{
    thumb_state_t &t = th();
    // A set plane marks the loader as started, so a second start is refused, as is one before
    // video_input_init.
    if (t.plane || !vc().plane)
        return 0;
    t.done = 1;  // pictures that come before a load are ignored
    jpeg_decode_start(thumb_media_decode_cb);
    h264_decode_start(thumb_media_decode_cb);
    // The last field packs the size, with the width in the low 12 bits and the height above: 1280
    // | 800 << 12 is 3,278,080.
    t.dsc = rom_img_dsc_t{'L', 1, 0, vc().plane_phy, uint32_t(VIDEO_PLANE_WIDTH) | uint32_t(VIDEO_PLANE_HEIGHT) << 12};
    // Set after the descriptor is filled; from here on loads can draw.
    t.plane = vc().plane;
    _lv_obj_set_style_local_ptr(lv_scr_act(), LV_OBJ_PART_MAIN, THUMB_PATTERN_PROP, &t.dsc);
    return 1;
}

namespace {

// Hands the whole file to the decoder as one piece. On any failure nothing is queued, and the wait
// in thumb_media_load runs out.
void thumb_load_jpeg(const char *path)
{
    FILE *f = board_fopen(path, "rb");
    if (!f)
        return;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    // Also rejects the -1 that ftell returns on failure, before the size is used for the
    // allocation.
    if (size > 0 && size <= long(VDEC_BUF_SIZE)) {
        auto *buf = static_cast<uint8_t *>(ak_mem_alloc_(AK_MEM_KIND_NORMAL, size_t(size), "thumb jpeg", 0));
        if (buf && fread(buf, 1, size_t(size), f) == size_t(size))
            jpeg_decode_put(buf, uint32_t(size));
        // Freed as soon as the put returns, so the decoder must have finished with the buffer by
        // then.
        ak_mem_free(buf);
    }
    fclose(f);
}

// Feeds frames in order from the first one until the callback reports a picture, the clip ends, a
// frame cannot be read or the time budget is used up.
void thumb_load_avi(const char *path)
{
    avi_t *avi = AVI_open_input_file(path, 1);
    if (!avi) {
        printf("open avi:%s failed \n", path);
        return;
    }
    uint64_t start = board_mono_ms();
    long frames = AVI_video_frames(avi);
    for (long i = 0; i < frames && !th().done && board_mono_ms() - start < THUMB_FEED_BUDGET_MS; i++) {
        if (AVI_set_video_position(avi, i) != 0)
            break;
        long size = AVI_frame_size(avi, i);
        if (size <= 0 || size > long(VDEC_BUF_SIZE))
            break;
        auto *buf = static_cast<uint8_t *>(ak_mem_alloc_(AK_MEM_KIND_NORMAL, size_t(size), "thumb avi", 0));
        if (!buf)
            break;
        int key = 0;
        long got = AVI_read_frame(avi, reinterpret_cast<char *>(buf), &key);
        if (got == size)
            h264_decode_frame_put(buf, uint32_t(size));
        ak_mem_free(buf);
        // Tested after the buffer is freed, so a short read leaks nothing.
        if (got != size)
            break;
        // The feeding may go on for about a second on the calling thread, so the watchdog is fed
        // with every frame.
        watch_dog_feed();
        board_sleep_ms(THUMB_FEED_GAP_MS);
    }
    AVI_close(avi);
}

}  // namespace

int thumb_media_load(int x, int y, int width, int height, const char *path)
{
    if (!path)
        return 0;
    const char *dot = std::strrchr(path, '.');
    // The length counts the dot, so exactly three letters must follow: ".jpg" passes, ".jpeg" does
    // not.
    if (!dot || std::strlen(dot) != 4)
        return 0;
    // The first letter alone picks the decoder, in either case: J for a photo, A for a clip.
    char kind = char(std::toupper(static_cast<unsigned char>(dot[1])));
    if (kind != 'J' && kind != 'A')
        return 0;
    thumb_state_t &t = th();
    // Frames an earlier load left behind (a clip is fed until its first picture shows, so more
    // of it may be on the way) would complete this load with another cell's picture.
    h264_decode_clear();
    jpeg_decode_clear();
    t.x = x;
    t.y = y;
    t.w = width;
    t.h = height;
    // Cleared after the rectangle is stored, because the callback uses the rectangle as soon as it
    // sees 0 here.
    t.done = 0;
    if (kind == 'J')
        thumb_load_jpeg(path);
    else
        thumb_load_avi(path);
    // A clip may use its feeding budget first and then this wait, so a load can take about two
    // seconds.
    for (int i = 0; i < THUMB_WAIT_TRIES; i++) {
        if (t.done)
            return 1;
        watch_dog_feed();
        board_sleep_ms(THUMB_WAIT_STEP_MS);
    }
    // Catches a picture that arrived during the last sleep.
    if (t.done)
        return 1;
    printf("thumb media wait decode finish tiemout ... \n");
    return 0;
}

// Draws the first picture after a load and ignores the rest until the next load resets done.
void thumb_media_decode_cb(const ak_vdec_frame_t *frame)
{
    thumb_state_t &t = th();
    if (t.done || !t.plane || !frame)
        return;
    // The buffer size gives the memory layout, and the frame size the visible part: of a 1088-line
    // buffer holding a 1080-line picture, the last 8 lines are left out.
    ak_tde_layer src{uint16_t(frame->buf_width), uint16_t(frame->buf_height), 0, 0, uint16_t(frame->width),
                     uint16_t(frame->height), frame->phyaddr, AK_TDE_FMT_YUV420};
    ak_tde_layer dst{VIDEO_PLANE_WIDTH, VIDEO_PLANE_HEIGHT, uint16_t(t.x), uint16_t(t.y), uint16_t(t.w), uint16_t(t.h),
                     vc().plane_phy, AK_TDE_FMT_RGB565};
    ak_tde_opt_scale(&src, &dst);
    // Set after the scale call, so thumb_media_load does not return 1 before the drawing was
    // requested.
    t.done = 1;
    printf("read: %dx%d write:%d,%d %dx%d\n", int(frame->width), int(frame->height), t.x, t.y, t.w, t.h);
}

// Clears in RGB565, the format the thumbnails are drawn in. Returns 0 when the loader is not
// started.
int thumb_media_clear(void)
{
    if (!th().plane)
        return 0;
    ak_tde_layer l = plane_layer(AK_TDE_FMT_RGB565);
    ak_tde_opt_fillrect(&l, 0);
    return 1;
}

int thumb_media_stop(void)
{
    thumb_state_t &t = th();
    if (!t.plane)
        return 0;
    // The decoders are ended and waited for first, since their callback draws into the plane for
    // as long as it is set.
    jpeg_decode_end();
    h264_decode_end();
    printf("###decode wait ");
    // Bounded, so that a decoder that never reports closed cannot hold the GUI thread.
    for (int i = 0; i < THUMB_STOP_POLLS && (jpeg_decode_is_open() || h264_decode_is_open()); i++)
        watch_dog_wait_ms(1);
    printf("finish ####\n");
    // The screen lets go of the image descriptor before the loader counts as stopped.
    _lv_obj_set_style_local_ptr(lv_scr_act(), LV_OBJ_PART_MAIN, THUMB_PATTERN_PROP, nullptr);
    t.plane = nullptr;
    return 1;
}
