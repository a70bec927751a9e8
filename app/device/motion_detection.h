// Motion detection glue of the standby screen: the newest sub-stream frame scaled to 320 x 240,
// handed to the detector; the first motion after arming is latched.
#pragma once

constexpr int MOTION_WORK_WIDTH = 320;
constexpr int MOTION_WORK_HEIGHT = 240;
constexpr int MOTION_WARMUP_FRAMES = 10;
constexpr int MOTION_GLUE_LEVEL = 6;

int motion_detection_sensitivity_set(int level);
int motion_detection_init(int unused);
int motion_detection_destory(void);
int motion_detection_start(void);
int motion_detection_stop(void);
int motion_detection_check(void);
// The pixel threshold in use (set by the sensitivity).
int motion_detection_threshold_get(void);
