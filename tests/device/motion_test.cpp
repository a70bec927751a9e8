// Motion detection: thresholds, level limits, confirmation over time, regions, and the glue.
#include <cstring>
#include <vector>

#include "../support/board_fixture.h"
#include "ak/ak_platform.h"
#include "motion_detect.h"
#include "motion_detection.h"
#include "video_input.h"

namespace {

constexpr int W = 320, H = 240;
constexpr int64_t T0 = 1700000000;

// The sub stream as the glue sees it: one DMA frame and its time.
struct sub_stream_t {
    uint8_t *frame = nullptr;
    uint64_t time = 0;
    int ready = 1;
    bool locked = false;    // the sub-reader lock is held
    int unlocked_reads = 0;  // copies handed out without it
} g_sub;

}  // namespace

int video_input_ready(void)
{
    return g_sub.ready;
}

void video_input_sub_lock(void)
{
    g_sub.locked = true;
}

void video_input_sub_unlock(void)
{
    g_sub.locked = false;
}

uint8_t *video_input_sub_resident_buffer_get(uint64_t *time)
{
    if (!g_sub.locked)
        g_sub.unlocked_reads++;
    if (time)
        *time = g_sub.time;
    return g_sub.frame;
}

namespace {

std::vector<uint8_t> flat(uint8_t luma = 16)
{
    return std::vector<uint8_t>(size_t(W) * H, luma);
}

// A frame with n interior pixels changed by delta, in raster order.
std::vector<uint8_t> changed(int n, int delta, uint8_t base = 16)
{
    auto f = flat(base);
    for (int k = 0; k < n; k++) {
        int r = 1 + k / (W - 2), c = 1 + k % (W - 2);
        f[size_t(r) * W + size_t(c)] = uint8_t(base + delta);
    }
    return f;
}

class MotionDetectTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        board_wall_set(T0);
    }
    void TearDown() override
    {
        motion_detect_destroy();
        BoardTest::TearDown();
    }
    int run(const std::vector<uint8_t> &f, motion_region_t *region = nullptr)
    {
        int motion = -1;
        EXPECT_EQ(motion_detect_run(f.data(), &motion, region), 0);
        return motion;
    }
    // Whether alternating between two frames is reported within the confirmation frames
    // (after a quiet spell motion must hold for three frames before it counts).
    int moving(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, motion_region_t *region = nullptr)
    {
        int seen = 0;
        for (int i = 0; i < MOTION_CONFIRM_FRAMES && !seen; i++)
            seen = run(i % 2 ? b : a, region);
        return seen;
    }
};

TEST_F(MotionDetectTest, ParametersAreChecked)
{
    struct {
        int w, h, threshold, level, x, y, rw, rh, mode, result;
    } cases[] = {
        {W, H, 80, 6, 0, 0, 100, 100, 1, 0},
        {0, H, 80, 6, 0, 0, 100, 100, 1, MOTION_ERR_SIZE},
        {W, -1, 80, 6, 0, 0, 100, 100, 1, MOTION_ERR_SIZE},
        {W, H, 80, 6, 10, 0, 91, 100, 1, MOTION_ERR_SIZE},
        {W, H, 80, 6, 0, 50, 100, 51, 1, MOTION_ERR_SIZE},
        {W, H, 80, 6, -1, 0, 50, 100, 1, MOTION_ERR_SIZE},
        {W, H, 0, 6, 0, 0, 100, 100, 1, MOTION_ERR_PARAM},
        {W, H, 256, 6, 0, 0, 100, 100, 1, MOTION_ERR_PARAM},
        {W, H, 80, 0, 0, 0, 100, 100, 1, MOTION_ERR_PARAM},
        {W, H, 80, 8, 0, 0, 100, 100, 1, MOTION_ERR_PARAM},
        {W, H, 80, 6, 0, 0, 100, 100, 2, MOTION_ERR_PARAM},
        {0, H, 0, 0, 0, 0, 100, 100, 1, MOTION_ERR_SIZE},  // sizes are checked first
    };
    for (const auto &c : cases)
        EXPECT_EQ(motion_detect_init(c.w, c.h, c.threshold, c.level, c.x, c.y, c.rw, c.rh, c.mode), c.result)
            << c.w << "x" << c.h << " t" << c.threshold << " l" << c.level << " m" << c.mode;
    motion_detect_destroy();
    int motion = 0;
    auto f = flat();
    EXPECT_EQ(motion_detect_run(f.data(), &motion, nullptr), MOTION_ERR_NOT_INIT);
    ASSERT_EQ(motion_detect_init(W, H, 80, 6, 0, 0, 100, 100, 0), 0);
    EXPECT_EQ(motion_detect_run(nullptr, &motion, nullptr), MOTION_ERR_NOT_INIT);
}

TEST_F(MotionDetectTest, LevelLimitsOnTheWholeFrame)
{
    // Changed pixels just at and just above each level's limit (hundredths of a percent of
    // 76800 pixels): 276 pixels are 0.35 % exactly at level 6, 277 are above.
    struct {
        int level, pixels, motion;
    } cases[] = {
        {1, 2465, 0}, {1, 2466, 1}, {2, 2158, 0}, {2, 2159, 1}, {3, 1697, 0}, {3, 1698, 1},
        {4, 1082, 0}, {4, 1083, 1}, {5, 545, 0},  {5, 546, 1},  {6, 276, 0},  {6, 277, 1},
        {7, 161, 0},  {7, 162, 1},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(motion_detect_init(W, H, 80, c.level, 0, 0, 100, 100, 0), 0);
        EXPECT_EQ(run(changed(c.pixels, 80)), 0);  // the first frame is the reference only
        EXPECT_EQ(moving(flat(), changed(c.pixels, 80)), c.motion)
            << "level " << c.level << ", " << c.pixels << " pixels";
    }
}

TEST_F(MotionDetectTest, PixelThresholdBorderAndRegion)
{
    struct {
        const char *name;
        int threshold, delta, x, y, w, h;
        bool on_border;
        int motion;
    } cases[] = {
        {"change equal to threshold counts", 60, 60, 0, 0, 100, 100, false, 1},
        {"change below threshold", 60, 59, 0, 0, 100, 100, false, 0},
        {"high threshold", 80, 79, 0, 0, 100, 100, false, 0},
        {"darker counts the same", 60, -60, 0, 0, 100, 100, false, 1},
        {"frame border never counts", 60, 100, 0, 0, 100, 100, true, 0},
        {"outside the region", 60, 100, 50, 50, 50, 50, false, 0},
        {"inside the region", 60, 100, 0, 0, 50, 50, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(motion_detect_init(W, H, c.threshold, 6, c.x, c.y, c.w, c.h, 0), 0);
        uint8_t base = 120;
        auto f = changed(1000, c.delta, base);
        if (c.on_border) {
            f = flat(base);
            for (int col = 0; col < W; col++) {
                f[size_t(col)] = uint8_t(base + c.delta);
                f[size_t(H - 1) * W + size_t(col)] = uint8_t(base + c.delta);
            }
            for (int row = 0; row < H; row++) {
                f[size_t(row) * W] = uint8_t(base + c.delta);
                f[size_t(row) * W + W - 1] = uint8_t(base + c.delta);
            }
        }
        run(flat(base));
        EXPECT_EQ(moving(f, flat(base)), c.motion);
    }
}

TEST_F(MotionDetectTest, ConfirmationAfterQuietSeconds)
{
    ASSERT_EQ(motion_detect_init(W, H, 80, 6, 0, 0, 100, 100, 0), 0);
    auto a = flat(), b = changed(1000, 100);
    // Each step: seconds since T0, the frame (a, b alternate to move), the reported motion.
    struct {
        int sec;
        const std::vector<uint8_t> *frame;
        int motion;
        const char *why;
    } steps[] = {
        {0, &a, 1, "motion soon after the last is reported at once"},
        {1, &a, 0, "still picture"},
        {3, &b, 1, "within 5 s of the last motion"},
        {4, &b, 0, "quiet"},
        {10, &b, 0, "quiet for 7 s"},
        {11, &a, 0, "after a quiet spell: first frame of motion"},
        {11, &b, 0, "second"},
        {11, &a, 1, "third in a row is reported"},
        {12, &a, 0, "quiet"},
        {13, &b, 1, "within 5 s again: at once"},
        {13, &b, 0, "quiet"},
        {20, &b, 0, "quiet for 7 s"},
        {21, &a, 0, "first"},
        {21, &a, 0, "a still frame breaks the run"},
        {21, &b, 0, "first again"},
        {21, &a, 0, "second"},
        {22, &b, 1, "third"},
    };
    // Start from a reported motion, whatever earlier tests left in the detector's clock.
    for (int i = 0; i < MOTION_CONFIRM_FRAMES + 1; i++)
        run(i % 2 ? b : a);
    for (const auto &s : steps) {
        board_wall_set(T0 + s.sec);
        EXPECT_EQ(run(*s.frame), s.motion) << "t+" << s.sec << ": " << s.why;
    }
}

TEST_F(MotionDetectTest, DilationIsAnchoredAtThePixel)
{
    // 6 x 5 mask with one pixel on: the pixels up to two rows above and two columns left of
    // it light up, it goes dark itself, and the last two rows and columns stay as they were.
    std::vector<uint8_t> m(30, 0);
    m[3 * 6 + 3] = 255;
    ASSERT_EQ(motion_mask_dilate(m.data(), 6, 5), 0);
    const char *want[] = {
        "......",
        ".###..",
        ".###..",
        "...*..",
        "......",
    };
    for (int r = 0; r < 5; r++)
        for (int c = 0; c < 6; c++) {
            char w = want[r][c];
            uint8_t expect = (w == '#' || w == '*') ? 255 : 0;
            if (w == '*')
                expect = 255;  // not rewritten: outside the rows and columns the pass covers
            EXPECT_EQ(m[size_t(r) * 6 + size_t(c)], expect) << r << "," << c;
        }
    std::vector<uint8_t> tiny(4, 255);
    EXPECT_EQ(motion_mask_dilate(tiny.data(), 2, 2), MOTION_ERR_SIZE);
}

TEST_F(MotionDetectTest, LargestRegionCentre)
{
    ASSERT_EQ(motion_detect_init(W, H, 80, 6, 0, 0, 100, 100, 1), 0);
    run(flat());
    // A 20 x 20 block at rows 100..119, columns 200..219, and a smaller one elsewhere.
    auto f = flat();
    for (int r = 100; r < 120; r++)
        for (int c = 200; c < 220; c++)
            f[size_t(r) * W + size_t(c)] = 200;
    for (int r = 10; r < 20; r++)
        for (int c = 10; c < 20; c++)
            f[size_t(r) * W + size_t(c)] = 200;
    motion_region_t region{-1, -1};
    ASSERT_EQ(moving(flat(), f, &region), 1);
    // Dilation grows the block two rows up and two columns left: rows 98..119, columns
    // 198..219; centre (208, 108), relative to the frame centre (160, 120).
    EXPECT_EQ(region.x, 48);
    EXPECT_EQ(region.y, -12);
}

TEST_F(MotionDetectTest, LabelsBeyond255DoNotWrap)
{
    ASSERT_EQ(motion_detect_init(W, H, 80, 7, 0, 0, 100, 100, 1), 0);
    run(flat());
    // 300 single pixels four apart make 300 separate regions in the top rows; the largest
    // block sits below them and gets a label above 255.
    auto f = flat();
    for (int k = 0; k < 300; k++) {
        int r = 4 + 4 * (k / 75), c = 4 + 4 * (k % 75);
        f[size_t(r) * W + size_t(c)] = 200;
    }
    for (int r = 200; r < 230; r++)
        for (int c = 100; c < 130; c++)
            f[size_t(r) * W + size_t(c)] = 200;
    motion_region_t region{};
    ASSERT_EQ(moving(flat(), f, &region), 1);
    // Rows 198..229, columns 98..129.
    EXPECT_EQ(region.x, (98 + 129) / 2 - 160);
    EXPECT_EQ(region.y, (198 + 229) / 2 - 120);

    // More regions than the label table holds: refused, never written past it.
    auto dots = flat();
    for (int r = 4; r < H - 4; r += 4)
        for (int c = 4; c < W - 4; c += 4)
            dots[size_t(r) * W + size_t(c)] = 200;
    int motion = 0;
    motion_detect_run(flat().data(), &motion, nullptr);
    EXPECT_EQ(motion_detect_run(dots.data(), &motion, nullptr), MOTION_ERR_LABEL);
}

// The glue over a fake sub stream: 640 x 360 frames scaled to 320 x 240.
class MotionGlueTest : public MotionDetectTest {
protected:
    void SetUp() override
    {
        MotionDetectTest::SetUp();
        g_sub.frame = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, 640 * 360 * 3 / 2, "test", 0));
        fill(16);
        g_sub.ready = 1;
    }
    void TearDown() override
    {
        motion_detection_stop();
        motion_detection_destory();
        ak_mem_dma_free(g_sub.frame);
        g_sub.frame = nullptr;
        MotionDetectTest::TearDown();
    }
    // A new sub frame of the given luma.
    void fill(uint8_t luma)
    {
        std::memset(g_sub.frame, luma, 640 * 360);
        std::memset(g_sub.frame + 640 * 360, 128, 640 * 360 / 2);
        g_sub.time += 40;
    }
};

TEST_F(MotionGlueTest, SensitivitySetsThePixelThreshold)
{
    struct {
        int sensitivity, threshold;
    } cases[] = {{0, 60}, {1, 75}, {2, 80}, {7, 80}, {-1, 80}};
    for (const auto &c : cases) {
        EXPECT_EQ(motion_detection_sensitivity_set(c.sensitivity), 1);
        EXPECT_EQ(motion_detection_threshold_get(), c.threshold) << c.sensitivity;
    }
    // A luma step of 70: seen with setting 0, not with setting 2.
    struct {
        int sensitivity, motion;
    } steps[] = {{0, 1}, {2, 0}};
    for (const auto &s : steps) {
        motion_detection_sensitivity_set(s.sensitivity);
        ASSERT_EQ(motion_detection_init(0), 1);
        ASSERT_EQ(motion_detection_start(), 1);
        int seen = 0;
        for (int i = 0; i < 14; i++) {
            fill(i % 2 ? 86 : 16);
            seen |= motion_detection_check();
        }
        EXPECT_EQ(seen, s.motion) << "sensitivity " << s.sensitivity;
        motion_detection_stop();
        motion_detection_destory();
    }
}

TEST_F(MotionGlueTest, WarmUpLatchAndRearm)
{
    motion_detection_sensitivity_set(0);
    EXPECT_EQ(motion_detection_check(), 0);  // not initialised
    ASSERT_EQ(motion_detection_init(0), 1);
    EXPECT_EQ(motion_detection_init(0), 0);
    EXPECT_EQ(motion_detection_check(), 0);  // not armed
    ASSERT_EQ(motion_detection_start(), 1);
    EXPECT_EQ(motion_detection_start(), 0);
    // The ten warm-up frames (the first of them only the reference) never report.
    for (int i = 0; i < MOTION_WARMUP_FRAMES; i++) {
        fill(i % 2 ? 200 : 16);
        EXPECT_EQ(motion_detection_check(), 0) << i;
    }
    EXPECT_EQ(motion_detection_check(), 0);  // no new frame
    fill(16);
    EXPECT_EQ(motion_detection_check(), 1);
    // Latched: no new frame needed, the picture is not looked at.
    EXPECT_EQ(motion_detection_check(), 1);
    g_sub.ready = 0;
    EXPECT_EQ(motion_detection_check(), 0);
    g_sub.ready = 1;
    EXPECT_EQ(motion_detection_check(), 1);
    EXPECT_EQ(motion_detection_stop(), 1);
    EXPECT_EQ(motion_detection_stop(), 0);
    EXPECT_EQ(motion_detection_check(), 0);
    ASSERT_EQ(motion_detection_start(), 1);
    fill(200);
    EXPECT_EQ(motion_detection_check(), 0);  // warm-up again
    EXPECT_EQ(motion_detection_destory(), 1);
    EXPECT_EQ(motion_detection_destory(), 0);
    // The shared copy was read under the sub-reader lock only, and the lock was given back.
    EXPECT_EQ(g_sub.unlocked_reads, 0);
    EXPECT_FALSE(g_sub.locked);
}

}  // namespace
