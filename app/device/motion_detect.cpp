// Motion detector over one luma plane; the frame work runs unlocked in the caller's thread.
#include "motion_detect.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "clock_service.h"
#include "mem_pool.h"

namespace {

// Compares a luma frame with the one before it, turns the share of changed pixels into a yes or no
// and, in mode 1, finds the centre of the largest moving patch. Initialising stores the parameters
// and allocates the work buffers; a run copies both out under the lock, differences the frame into
// the mask, dilates it and labels it only when motion stands. Frame history and quiet time carry
// over between runs, so frames must come in order, and a run must not overlap another run, an init
// or a destroy.
constexpr uint8_t MASK_ON = 255;
constexpr int RATIO_SCALE = 10000;
constexpr int MERGE_PASSES = 3;
// Indexed by level - 1: level 1 needs more than 3.2% of the frame changed, level 7 more than 0.2%,
// so a higher level is more sensitive.
constexpr int LEVEL_LIMIT[MOTION_LEVEL_MAX] = {320, 280, 220, 140, 70, 35, 20};

struct motion_state_t {
    std::mutex lock;  // parameters and buffer pointers
    motion_detect_params_t params{};
    uint8_t reference = 1;  // the next frame only sets the reference
    // Moving frames in a row after a quiet spell; one still frame puts it back to 0.
    int32_t confirm = 0;
    // Whole seconds from the last moving frame to a still one; once above MOTION_QUIET_SECONDS it
    // is frozen until motion is confirmed.
    int32_t quiet = 0;
    int64_t last_motion = 0;
    uint8_t *prev = nullptr, *cur = nullptr, *mask = nullptr, *region = nullptr;
    // Labels are whole words so that a busy picture with more than 255 regions never wraps
    // one region's label into another's.
    int32_t *labels = nullptr;
    uint8_t *links = nullptr;  // (width + 1) x (width + 1) equivalence matrix
};

motion_state_t &md()
{
    static motion_state_t s;
    return s;
}

struct buffers_t {
    uint8_t *prev, *cur, *mask, *region;
    int32_t *labels;
    uint8_t *links;
};

// A region with w or h of 0 passes and gives no motion, as no pixel is compared; an all-zero
// parameter set fails on its width.
int params_check(const motion_detect_params_t &p)
{
    if (p.width <= 0 || p.height <= 0)
        return MOTION_ERR_SIZE;
    auto pct = [](int v) { return v >= 0 && v <= 100; };
    if (!pct(p.x) || !pct(p.y) || !pct(p.w) || !pct(p.h) || p.x + p.w > 100 || p.y + p.h > 100)
        return MOTION_ERR_SIZE;
    if (p.threshold < 1 || p.threshold > 255 || p.level < MOTION_LEVEL_MIN || p.level > MOTION_LEVEL_MAX ||
        p.mode < 0 || p.mode > 1)
        return MOTION_ERR_PARAM;
    return 0;
}

// A zeroed work buffer from the shared pool (which never zeroes): the mask cells outside the
// region of interest are read by the dilation as they were left.
template <typename T>
T *buffer_new(size_t count)
{
    size_t bytes = count * sizeof(T);
    // Malloc takes an int: a larger size would be cut by the cast, and the memset would then run
    // past the block.
    if (bytes > size_t(INT32_MAX))
        return nullptr;
    void *p = Malloc(int(bytes));
    if (p)
        std::memset(p, 0, bytes);
    return static_cast<T *>(p);
}

void buffers_free(motion_state_t &s)
{
    Free(s.prev);
    Free(s.cur);
    Free(s.mask);
    Free(s.region);
    Free(s.labels);
    Free(s.links);
    // Nulled so that a later run reports MOTION_ERR_NOT_INIT and the next init does not free the
    // same blocks again.
    s.prev = s.cur = s.mask = s.region = s.links = nullptr;
    s.labels = nullptr;
}

int frame_diff(motion_state_t &s, const uint8_t *frame, int *motion, const motion_detect_params_t &p,
               const buffers_t &b)
{
    *motion = 0;
    size_t n = size_t(p.width) * size_t(p.height);
    if (s.reference) {
        s.reference = 0;
        std::memcpy(b.prev, frame, n);
        std::memcpy(b.cur, frame, n);
        return 0;
    }
    std::memcpy(b.prev, b.cur, n);
    std::memcpy(b.cur, frame, n);
    // Percent to pixels with the end excluded: x 25 and w 50 on a width of 320 give columns 80 to
    // 239.
    int r0 = p.height * p.y / 100, r1 = p.height * (p.y + p.h) / 100;
    int c0 = p.width * p.x / 100, c1 = p.width * (p.x + p.w) / 100;
    int changed = 0;
    for (int r = r0; r < r1; r++) {
        const uint8_t *pc = b.cur + size_t(r) * size_t(p.width);
        const uint8_t *pp = b.prev + size_t(r) * size_t(p.width);
        uint8_t *m = b.mask + size_t(r) * size_t(p.width);
        bool edge_row = r == 0 || r == p.height - 1;
        for (int c = c0; c < c1; c++) {
            // The outermost pixels are never counted; the labelling skips them too, so its
            // neighbour reads stay inside the frame.
            if (edge_row || c == 0 || c == p.width - 1) {
                m[c] = 0;
                continue;
            }
            int d = std::abs(int(pc[c]) - int(pp[c]));
            if (d >= p.threshold) {
                m[c] = MASK_ON;
                changed++;
            } else {
                m[c] = 0;
            }
        }
    }
    motion_mask_dilate(b.mask, p.width, p.height);
    // Uses the count from before the dilation, over the whole frame even when the region is
    // smaller. At 320 x 240 and level 6 (limit 35), 276 changed pixels give 35 and are still; 277
    // give 36 and are motion.
    int ratio = int(int64_t(changed) * RATIO_SCALE / (int64_t(p.width) * p.height));
    bool moving = ratio > motion_level_limit(p.level);
    int64_t now = int64_t(time_ms_get() / 1000);
    if (moving) {
        *motion = 1;
        s.last_motion = now;
        if (s.quiet > MOTION_QUIET_SECONDS) {
            // After a quiet spell, motion must hold for a few frames before it counts.
            if (++s.confirm >= MOTION_CONFIRM_FRAMES) {
                s.quiet = 0;
                s.confirm = 0;
            } else {
                *motion = 0;
            }
        }
    } else {
        s.confirm = 0;
        // A spell already above the limit is not measured again: a short unconfirmed burst renews
        // last_motion, and a new measurement would let the next burst through without
        // confirmation.
        if (s.quiet <= MOTION_QUIET_SECONDS)
            s.quiet = int32_t(now - s.last_motion);
    }
    return 0;
}

bool linked(const uint8_t *links, int stride, int a, int b)
{
    return links[a * stride + b] || links[b * stride + a];
}

// Labels connected mask pixels in one scan, noting in links which labels touch, then gathers the
// labels joined to the largest one and takes the centre of their bounding box. With no labelled
// pixel, out is left as it was.
int region_label(const uint8_t *mask, const motion_detect_params_t &p, const buffers_t &b, motion_region_t *out)
{
    const int w = p.width, h = p.height, stride = w + 1;
    std::vector<int32_t> count(size_t(w) + 1, 0);
    std::memset(b.links, 0, size_t(stride) * size_t(stride));
    std::memset(b.labels, 0, sizeof(int32_t) * size_t(w) * size_t(h));
    int next = 0;
    int largest = 0, best = -1;
    for (int r = 1; r <= h - 2; r++) {
        for (int c = 1; c <= w - 2; c++) {
            size_t at = size_t(r) * size_t(w) + size_t(c);
            if (mask[at] != MASK_ON || b.labels[at])
                continue;
            int32_t nb[8];
            int nn = 0, top = 0;
            for (int dr = -1; dr <= 1; dr++)
                for (int dc = -1; dc <= 1; dc++) {
                    if (!dr && !dc)
                        continue;
                    // Pixels the scan has not reached still hold label 0, so only the row above
                    // and the pixel to the left can contribute.
                    int32_t l = b.labels[size_t(r + dr) * size_t(w) + size_t(c + dc)];
                    nb[nn++] = l;
                    if (l > top)
                        top = l;
                }
            int32_t label;
            if (next == 0) {
                label = next = 1;
            } else if (top) {
                label = top;
                for (int i = 0; i < nn; i++) {
                    if (!nb[i] || nb[i] == top)
                        continue;
                    if (nb[i] > w || top > w)
                        return MOTION_ERR_LABEL;
                    // The pixel takes the highest neighbouring label; the lower ones are recorded
                    // as the same region instead of being relabelled. One direction is enough, as
                    // linked() looks both ways.
                    b.links[top * stride + nb[i]] = 1;
                }
            } else {
                label = ++next;
            }
            // Labels index count and links, both sized for 0 to width, so at width 320 the 321st
            // label ends the labelling with an error.
            if (label > w)
                return MOTION_ERR_LABEL;
            b.labels[at] = label;
            // Sizes are those of single labels, before any merging; on a tie the label that
            // reached the size last wins.
            if (++count[size_t(label)] >= best) {
                best = count[size_t(label)];
                largest = label;
            }
        }
    }
    // Rising chains close in one pass, since i moves upwards; each step down to a lower label
    // needs another. With largest 5 and links 5-4, 4-3, 3-2, the first pass adds 3 and the second
    // adds 2.
    for (int pass = 0; pass < MERGE_PASSES; pass++)
        for (int i = 1; i <= next; i++) {
            if (!linked(b.links, stride, largest, i))
                continue;
            for (int j = 1; j <= next; j++)
                if (linked(b.links, stride, i, j)) {
                    b.links[largest * stride + j] = 1;
                    b.links[j * stride + largest] = 1;
                }
        }
    int rmin = h, rmax = -1, cmin = w, cmax = -1;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            size_t at = size_t(r) * size_t(w) + size_t(c);
            int32_t l = b.labels[at];
            if (l > w)
                return MOTION_ERR_LABEL;
            // The test for a nonzero label keeps the background out, as largest is also 0 when
            // nothing was labelled.
            bool in = l && (l == largest || linked(b.links, stride, largest, l));
            b.region[at] = in ? MASK_ON : 0;
            if (in) {
                rmin = std::min(rmin, r);
                rmax = std::max(rmax, r);
                cmin = std::min(cmin, c);
                cmax = std::max(cmax, c);
            }
        }
    if (rmax >= 0) {
        // Positive x is right of the centre and positive y below it: columns 200 to 299 at width
        // 320 give 249 - 160 = 89.
        out->x = (cmin + cmax) / 2 - w / 2;
        out->y = (rmin + rmax) / 2 - h / 2;
    }
    return 0;
}

}  // namespace

int motion_level_limit(int level)
{
    // The ratio cannot exceed RATIO_SCALE, so an unknown level never reports motion.
    if (level < MOTION_LEVEL_MIN || level > MOTION_LEVEL_MAX)
        return RATIO_SCALE;
    return LEVEL_LIMIT[level - 1];
}

// Each inner byte becomes the OR of the 3 x 3 block starting at it, without its own old value. A
// lone set pixel at row 10, column 10 sets the other eight cells of rows 8 to 10, columns 8 to 10,
// and is itself cleared.
int motion_mask_dilate(uint8_t *mask, int width, int height)
{
    if (width <= 2 && height <= 2)
        return MOTION_ERR_SIZE;
    // The block is anchored at the pixel (not centred): every byte read lies right of or
    // below the one written, so one in-place pass is enough.
    for (int r = 1; r <= height - 3; r++) {
        // Ends at width - 3 because the block reads up to column c + 2; the rows are bounded the
        // same way.
        for (int c = 1; c <= width - 3; c++) {
            uint8_t v = 0;
            for (int dr = 0; dr < 3; dr++) {
                const uint8_t *row = mask + size_t(r + dr) * size_t(width) + size_t(c);
                v |= uint8_t((dr ? row[0] : 0) | row[1] | row[2]);
            }
            mask[size_t(r) * size_t(width) + size_t(c)] = v;
        }
    }
    return 0;
}

int motion_detect_init(int width, int height, int threshold, int level, int x, int y, int w, int h, int mode)
{
    auto &s = md();
    motion_detect_params_t p{width, height, threshold, level, x, y, w, h, mode};
    // Checked before anything is freed, so refused parameters leave the running setup untouched.
    int err = params_check(p);
    if (err)
        return err;
    std::lock_guard<std::mutex> g(s.lock);
    buffers_free(s);
    s.params = p;
    s.reference = 1;
    s.confirm = 0;
    size_t n = size_t(width) * size_t(height);
    // A failed allocation leaves its pointer null, which the next run reports as
    // MOTION_ERR_NOT_INIT.
    s.prev = buffer_new<uint8_t>(n);
    s.cur = buffer_new<uint8_t>(n);
    s.mask = buffer_new<uint8_t>(n);
    s.region = buffer_new<uint8_t>(n);
    s.labels = buffer_new<int32_t>(n);
    s.links = buffer_new<uint8_t>(size_t(width + 1) * size_t(width + 1));
    return 0;
}

int motion_detect_run(const uint8_t *frame, int *motion, motion_region_t *region)
{
    auto &s = md();
    motion_detect_params_t p;
    buffers_t b;
    {
        std::lock_guard<std::mutex> g(s.lock);
        p = s.params;
        // Only the pointers are copied; the buffers themselves are used after the lock is
        // released.
        b = {s.prev, s.cur, s.mask, s.region, s.labels, s.links};
    }
    if (!frame || !motion || !b.prev || !b.cur || !b.mask || !b.region || !b.labels || !b.links)
        return MOTION_ERR_NOT_INIT;
    int err = params_check(p);
    if (err)
        return err;
    err = frame_diff(s, frame, motion, p, b);
    if (err)
        return err;
    // Reported as 0, 0 in mode 0 and when there is no motion; region itself may be null.
    motion_region_t r{0, 0};
    if (p.mode == 1 && *motion) {
        err = region_label(b.mask, p, b, &r);
        if (err < 0)
            return err;
    }
    if (region)
        *region = r;
    return 0;
}

int motion_detect_destroy(void)
{
    auto &s = md();
    std::lock_guard<std::mutex> g(s.lock);
    buffers_free(s);
    s.params = motion_detect_params_t{};
    s.params.level = 1;
    s.reference = 1;
    s.confirm = 0;
    return 0;
}
