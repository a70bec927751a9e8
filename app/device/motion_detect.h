// Motion detector: frame difference over a region of a luma plane, a sensitivity level, a
// confirmation rule over time and (mode 1) the largest moving region.
#pragma once

#include <cstdint>

enum {
    MOTION_ERR_SIZE = -1202,
    MOTION_ERR_NOT_INIT = -1203,
    MOTION_ERR_LABEL = -1204,
    MOTION_ERR_PARAM = -1206,
};

constexpr int MOTION_LEVEL_MIN = 1;
constexpr int MOTION_LEVEL_MAX = 7;
constexpr int MOTION_QUIET_SECONDS = 5;
constexpr int MOTION_CONFIRM_FRAMES = 3;

struct motion_detect_params_t {
    int32_t width;
    int32_t height;
    int32_t threshold;  // 1..255
    int32_t level;      // 1..7
    int32_t x, y, w, h;  // region of interest in percent
    int32_t mode;       // 0 flag only, 1 also the largest moving region
};
static_assert(sizeof(motion_detect_params_t) == 36);

struct motion_region_t {
    int32_t x;  // centre of the region relative to the frame centre
    int32_t y;
};

int motion_detect_init(int width, int height, int threshold, int level, int x, int y, int w, int h, int mode);
int motion_detect_run(const uint8_t *frame, int *motion, motion_region_t *region);
int motion_detect_destroy(void);

// The ratio limit of a level, in hundredths of a percent of the frame; motion is above it.
int motion_level_limit(int level);
// Dilates a mask in place; MOTION_ERR_SIZE for frames of at most 2 x 2.
int motion_mask_dilate(uint8_t *mask, int width, int height);
