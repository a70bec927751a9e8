// Motion detection glue: scale the newest sub frame, run the detector, latch the first motion.
#include "motion_detection.h"

#include <cstdint>
#include <cstdio>

#include "ak/ak_platform.h"
#include "motion_detect.h"
#include "video_input.h"

namespace {

// Feeds the detector from the sub video stream and turns its per-frame answers into one latched
// flag. A check scales the newest sub frame into the work buffer, runs the detector on it and,
// after the first motion, keeps answering 1 while the input is ready, until detection is stopped.
// Initialise before starting, since initialising disarms. The calls share one state that has no
// lock of its own.
constexpr size_t WORK_BYTES = size_t(MOTION_WORK_WIDTH) * MOTION_WORK_HEIGHT * 3 / 2;
// Indexed by sensitivity 0 and 1; a lower pixel threshold reacts to smaller changes in brightness.
constexpr int THRESHOLD_BY_SENSITIVITY[] = {60, 75};
constexpr int THRESHOLD_DEFAULT = 80;

struct motion_ctx_t {
    uint8_t initialised = 0;
    uint8_t armed = 0;
    uint8_t latched = 0;
    int32_t warmup = 0;
    int32_t threshold = THRESHOLD_DEFAULT;
    int32_t sensitivity = 0;
    uint8_t *work = nullptr;
    uint64_t last_time = 0;
};

motion_ctx_t &ctx()
{
    static motion_ctx_t c;
    return c;
}

bool scale_sub_frame(const uint8_t *sub, uint8_t *work)
{
    uint32_t src_pa = 0, dst_pa = 0;
    // The scaler is given physical addresses, so both buffers must be ones the DMA translation
    // knows.
    if (ak_mem_dma_vaddr2paddr(sub, &src_pa) != 0 || ak_mem_dma_vaddr2paddr(work, &dst_pa) != 0)
        return false;
    ak_tde_layer src{uint16_t(VIDEO_SUB_WIDTH), uint16_t(VIDEO_SUB_HEIGHT), 0, 0, uint16_t(VIDEO_SUB_WIDTH),
                     uint16_t(VIDEO_SUB_HEIGHT), src_pa, AK_TDE_FMT_YUV420};
    ak_tde_layer dst{uint16_t(MOTION_WORK_WIDTH), uint16_t(MOTION_WORK_HEIGHT), 0, 0, uint16_t(MOTION_WORK_WIDTH),
                     uint16_t(MOTION_WORK_HEIGHT), dst_pa, AK_TDE_FMT_YUV420};
    return ak_tde_opt_scale(&src, &dst) == 0;
}

}  // namespace

// The detector receives the threshold only at init, so a change made later waits for a destroy and
// a new init.
int motion_detection_sensitivity_set(int level)
{
    auto &c = ctx();
    c.threshold = level >= 0 && level < 2 ? THRESHOLD_BY_SENSITIVITY[level] : THRESHOLD_DEFAULT;
    c.sensitivity = level;
    return 1;
}

int motion_detection_threshold_get(void)
{
    return ctx().threshold;
}

int motion_detection_init(int)
{
    auto &c = ctx();
    if (c.initialised) {
        printf("[%s:%u]The device has been initialized \n", __func__, __LINE__);
        return 0;
    }
    // DMA memory, because the scaler writes into it: 115200 bytes for a YUV420 frame, of which the
    // detector reads the first 76800, the luma plane.
    if (!c.work)
        c.work = static_cast<uint8_t *>(
            ak_mem_dma_alloc_(AK_MEM_KIND_DMA, WORK_BYTES, "motion_detection_init", ak_get_os_timestamp()));
    motion_detect_init(MOTION_WORK_WIDTH, MOTION_WORK_HEIGHT, c.threshold, MOTION_GLUE_LEVEL, 0, 0, 100, 100, 1);
    c.initialised = 1;
    c.armed = 0;
    return 1;
}

int motion_detection_destory(void)
{
    auto &c = ctx();
    uint8_t was = c.initialised;
    if (c.initialised) {
        ak_mem_dma_free(c.work);
        c.work = nullptr;
        motion_detect_destroy();
        c.initialised = 0;
        c.armed = 0;
    } else {
        printf("[%s:%u]The device is not initialized \n", __func__, __LINE__);
    }
    return was;
}

int motion_detection_start(void)
{
    auto &c = ctx();
    if (c.armed) {
        printf("The device has been activated for motion detection ");
        return 0;
    }
    // Counted in new frames, not in calls: a check that finds no new frame leaves it alone.
    c.warmup = MOTION_WARMUP_FRAMES;
    c.armed = 1;
    c.latched = 0;
    return 1;
}

int motion_detection_stop(void)
{
    auto &c = ctx();
    uint8_t was = c.armed;
    if (c.armed) {
        c.latched = 0;
        c.armed = 0;
    } else {
        printf("The device is not turned on ");
    }
    return was;
}

namespace {

// Scales the newest sub frame into the work buffer; false when there is none new. Under the
// sub-reader lock, as the encoders read it: the copy is not renewed while it is scaled.
bool sub_frame_take(motion_ctx_t &c)
{
    video_input_sub_lock();
    uint64_t t = 0;
    uint8_t *sub = video_input_sub_resident_buffer_get(&t);
    bool taken = sub && t != c.last_time;
    if (taken) {
        // Recorded before scaling, so a frame that fails to scale is not tried again.
        c.last_time = t;
        taken = c.work && scale_sub_frame(sub, c.work);
    }
    video_input_sub_unlock();
    return taken;
}

}  // namespace

int motion_detection_check(void)
{
    auto &c = ctx();
    if (!c.initialised || !c.armed || video_input_ready() != 1)
        return 0;
    // Once latched, no more frames are scaled or compared.
    if (c.latched)
        return 1;
    if (!sub_frame_take(c))
        return 0;
    // Preset because the detector can return an error before writing it.
    int motion = 0;
    motion_region_t region{};
    motion_detect_run(c.work, &motion, &region);  // errors: never motion
    // The detector still runs during warm-up, which gives it a reference frame and quiet-time
    // history; its answers are dropped, so the eleventh new frame is the first that can latch.
    if (c.warmup > 0) {
        if (--c.warmup == 0)
            printf("##### start move ##### ");
        return 0;
    }
    if (motion) {
        printf("#####  move #####");
        c.latched = 1;
        return 1;
    }
    return 0;
}
