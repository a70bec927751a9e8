// Video input on the simulated board: a moving test pattern per input of the crosspoint, or
// the input's video file, produced at the channel's frame rate on the board clock.
#include "ak/ak_platform.h"
#include "ak/ak_vi.h"
#include "board/board.h"
#include "board/board_i2c.h"
#include "board/board_media.h"
#include "video_file.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// One colour in limited-range YUV, luma 16 to 235, as the pattern writes it and
// board_video_input_rgb converts it back.
struct yuv_t {
    uint8_t y, u, v;
};

// Lower-part colour of each input: grey, blue, green, red, yellow, magenta.
constexpr std::array<yuv_t, BOARD_VIDEO_INPUTS> INPUT_COLOUR = {{
    {128, 128, 128}, {41, 240, 110}, {145, 54, 34}, {82, 90, 240}, {210, 16, 146}, {107, 202, 222},
}};
constexpr std::array<const char *, BOARD_VIDEO_INPUTS> INPUT_NAME = {
    "NONE", "DOOR 1", "DOOR 2", "CCTV 1", "CCTV 2", "INTERCOM",
};

// 5x7 glyphs, one byte per row, bit 4 the leftmost column.
struct glyph_t {
    char c;
    uint8_t rows[7];
};
// Holds only the digits, the colon and the letters INPUT_NAME uses. A name with another letter
// would show a gap there until its glyph is added. For example, row 0x0E is 01110, the three
// middle columns.
constexpr glyph_t GLYPHS[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
};

const uint8_t *glyph_rows(char c)
{
    for (const auto &g : GLYPHS)
        if (g.c == c)
            return g.rows;
    return nullptr;  // blank
}

// Paints luma only and clips at the right and bottom edges and above the top: at x0 95 in a 100
// wide picture, 8 columns shrink to 5. The left edge is not clipped, so x0 must not be negative.
void fill_rect_y(uint8_t *yp, int w, int h, int x0, int y0, int rw, int rh, uint8_t y)
{
    for (int r = y0; r < y0 + rh && r < h; r++)
        if (r >= 0 && x0 < w)
            std::memset(yp + size_t(r) * size_t(w) + size_t(x0), y, size_t(std::min(rw, w - x0)));
}

void draw_text(uint8_t *yp, int w, int h, int x, int y, int scale, const char *text)
{
    // Each character takes six columns, five for the glyph and one as a gap. The step sits in the
    // loop header so that a blank, which skips the drawing, still moves x on.
    for (const char *p = text; *p; p++, x += 6 * scale) {
        const uint8_t *rows = glyph_rows(*p);
        if (!rows)
            continue;
        for (int r = 0; r < 7; r++)
            for (int c = 0; c < 5; c++)
                if (rows[r] & (0x10 >> c))
                    fill_rect_y(yp, w, h, x + c * scale, y + r * scale, scale, scale, 235);
    }
}

// A channel's settings, buffers and time line. A buffer is drawn again two fetched frames later,
// so a caller must be done with a frame by then.
struct vi_chn_t {
    ak_vi_chn_attr_t attr{};
    bool enabled = false;
    uint8_t *buf[2] = {nullptr, nullptr};  // alternate so a held frame is never redrawn
    uint32_t buf_len = 0;
    int next_buf = 0;
    uint64_t start_ms = 0;
    // Index of the last frame handed out; -1 lets frame 0 through.
    int64_t last_index = -1;
    // Each channel decodes the file of the input it shows on its own time line.
    video_file_ptr file;
    // Input that file was opened for. As -1 matches no input, it forces file_draw_locked to look
    // at the path again.
    int file_input = -1;
    std::string file_path;
};

// State shared by both the ak_vi calls and the board's test controls, all under one lock. The lock
// is not recursive, so functions ending in _locked expect it held and must not call those that
// take it.
struct vi_state_t {
    std::mutex lock;
    int selected = -1;  // -1: whatever the crosspoint routes to the decoder
    bool open = false;
    bool dev_enabled = false;
    std::string sensor_cfg;
    ak_vi_dev_attr_t dev_attr{};
    std::array<std::string, BOARD_VIDEO_INPUTS> file_path;  // device paths, "" for the pattern
    std::array<bool, BOARD_VIDEO_INPUTS> file_failed{};     // told once, pattern until set again
    vi_chn_t chn[AK_VI_CHN_COUNT];
};

vi_state_t &vi()
{
    static vi_state_t s;
    return s;
}

// Releases the buffers and the file but keeps attr, so the channel can be enabled again without
// setting its attributes anew.
void chn_free(vi_chn_t &c)
{
    for (auto &b : c.buf) {
        ak_mem_dma_free(b);
        b = nullptr;
    }
    c.enabled = false;
    c.file.reset();
    c.file_input = -1;
}

bool chn_ok(int chn)
{
    return chn >= 0 && chn < AK_VI_CHN_COUNT;
}

// The input shown: a test's choice, or the crosspoint's route to the decoder.
int input_shown_locked()
{
    return vi().selected >= 0 ? vi().selected : board_avswitch_decoder_input();
}

// The caller must have checked input. The mark is shared by the channels, so another channel that
// comes to this input later goes straight to the pattern without a second message.
void file_failed_locked(int input, const std::string &path, const std::string &why)
{
    vi().file_failed[size_t(input)] = true;
    fprintf(stderr, "board: input %d (%s) shows its test pattern: video file %s %s\n", input,
            board_video_input_name(input), path.c_str(), why.c_str());
}

// Draws the channel's frame from its input's file; false when the input shows its pattern.
bool file_draw_locked(vi_chn_t &c, int input, int64_t index, uint8_t *buf)
{
    if (input < 0 || input >= BOARD_VIDEO_INPUTS)
        return false;
    const std::string &path = vi().file_path[size_t(input)];
    // Reached with a difference after a switch of input, a new path or a reset to -1. The new
    // values are stored before the open is tried, so a failure is not repeated on every frame. A
    // channel keeps one file open, so switching away and back opens it again.
    if (c.file_input != input || c.file_path != path) {
        c.file.reset();
        c.file_input = input;
        c.file_path = path;
        if (path.empty() || vi().file_failed[size_t(input)])
            return false;
        std::string why;
        c.file = video_file_open(board_path(path), &why);
        if (!c.file) {
            file_failed_locked(input, path, why);
            return false;
        }
    }
    if (!c.file)
        return false;
    std::string why;
    // Position in the file follows the channel's frame index: frame 50 at 25 fps asks for 2000 ms.
    // It counts from when the channel was enabled, not from when the input was selected.
    uint64_t ms = uint64_t(index) * 1000 / uint64_t(c.attr.frame_rate);
    if (video_file_draw(*c.file, ms, buf, c.attr.width, c.attr.height, &why))
        return true;
    // A file that fails while playing is closed for good; the pattern takes over with this same
    // frame, and board_video_input_file has to be called to try again.
    c.file.reset();
    file_failed_locked(input, path, why);
    return false;
}

}  // namespace

void board_video_input_file(int input, const std::string &device_path)
{
    if (input < 0 || input >= BOARD_VIDEO_INPUTS)
        return;
    std::lock_guard<std::mutex> g(vi().lock);
    vi().file_path[size_t(input)] = device_path;
    vi().file_failed[size_t(input)] = false;
    // Needed even when the path is unchanged: otherwise a channel would keep its old file, or the
    // pattern after a failure.
    for (auto &c : vi().chn)
        c.file_input = -1;  // opened again at the next frame
}

void board_video_files_reset()
{
    // Takes the lock once per input, so a frame fetched in between may see some inputs reset and
    // others not.
    for (int input = 0; input < BOARD_VIDEO_INPUTS; input++)
        board_video_input_file(input, "");
}

std::string board_video_input_file_get(int input)
{
    if (input < 0 || input >= BOARD_VIDEO_INPUTS)
        return "";
    std::lock_guard<std::mutex> g(vi().lock);
    return vi().file_path[size_t(input)];
}

// A choice of -1 gives control back to the crosspoint; other values outside the inputs are
// ignored.
void board_video_input_select(int input)
{
    if (input < -1 || input >= BOARD_VIDEO_INPUTS)
        return;
    std::lock_guard<std::mutex> g(vi().lock);
    vi().selected = input;
}

// Reports the input in effect: with no choice made, this is the crosspoint's route.
int board_video_input_selected()
{
    std::lock_guard<std::mutex> g(vi().lock);
    return input_shown_locked();
}

// Reads only constant data and takes no lock, which lets file_failed_locked and the pattern call
// it while the lock is held.
const char *board_video_input_name(int input)
{
    return input >= 0 && input < BOARD_VIDEO_INPUTS ? INPUT_NAME[size_t(input)] : "";
}

uint32_t board_video_input_rgb(int input)
{
    const yuv_t &c = INPUT_COLOUR[size_t(input >= 0 && input < BOARD_VIDEO_INPUTS ? input : 0)];
    // Rounding can pass the ends: red (82, 90, 240) gives (19668 + 45808 + 128) >> 8 = 256, which
    // would spill out of its byte. Clamped, the colour becomes 0xFF0100.
    auto clamp = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    int cc = 298 * (c.y - 16), d = c.u - 128, e = c.v - 128;
    return clamp((cc + 409 * e + 128) >> 8) << 16 | clamp((cc - 100 * d - 208 * e + 128) >> 8) << 8 |
           clamp((cc + 516 * d + 128) >> 8);
}

void board_video_pattern_draw(uint8_t *yuv, int w, int h, int input, uint32_t frame_no, int64_t wall_sec)
{
    const yuv_t &col = INPUT_COLOUR[size_t(input >= 0 && input < BOARD_VIDEO_INPUTS ? input : 0)];
    // The top quarter and a little more carries the name, the clock and the moving block.
    int scale = std::max(1, h / 120);
    int band = h / 4 + 2 * scale;
    uint8_t *yp = yuv;
    uint8_t *up = yuv + size_t(w) * size_t(h);
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t *vp = up + size_t(cw) * size_t(ch);
    std::memset(yp, 16, size_t(w) * size_t(band));
    std::memset(yp + size_t(w) * size_t(band), col.y, size_t(w) * size_t(h - band));
    // Chroma has half the lines, so the band is 64 chroma lines where it is 128 luma lines.
    int cband = band / 2;
    std::memset(up, 128, size_t(cw) * size_t(cband));
    std::memset(vp, 128, size_t(cw) * size_t(cband));
    std::memset(up + size_t(cw) * size_t(cband), col.u, size_t(cw) * size_t(ch - cband));
    std::memset(vp + size_t(cw) * size_t(cband), col.v, size_t(cw) * size_t(ch - cband));
    // The name and the clock stand in the lower half of the band: the monitor's top bar covers
    // the top eighth of the picture on the screen.
    int text_y = h / 8;
    draw_text(yp, w, h, 2 * scale, text_y, scale, board_video_input_name(input));
    // The second modulo brings times before the epoch into the day: -1 becomes 86399, shown as
    // 23:59:59.
    int64_t day = ((wall_sec % 86400) + 86400) % 86400;
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", int(day / 3600), int(day / 60 % 60), int(day % 60));
    draw_text(yp, w, h, 2 * scale, text_y + 8 * scale, scale, clock);
    // The block runs across the band right of the texts, four pixels a frame.
    int bw = std::max(8, w / 16);
    // Eight clock characters end at 50 * scale, so the block starts just beyond. At 640x480 it is
    // 40 wide, starts at 208 and has 392 columns to run, so it jumps back after 98 frames. The
    // limits keep it inside a narrow picture.
    int bx0 = std::min(52 * scale, std::max(0, w - bw - 1));
    int bx = bx0 + int((uint64_t(frame_no) * 4) % uint64_t(std::max(1, w - bw - bx0)));
    fill_rect_y(yp, w, h, bx, band - band / 4, bw, band / 4, 180);
}

std::string board_vi_sensor_cfg()
{
    std::lock_guard<std::mutex> g(vi().lock);
    return vi().sensor_cfg;
}

int ak_vi_open(int dev)
{
    std::lock_guard<std::mutex> g(vi().lock);
    if (dev != AK_VI_DEV_0 || vi().open)
        return -1;
    vi().open = true;
    return 0;
}

// Frees the channels' buffers, so frames still held become invalid. The attributes and the sensor
// path stay for the next open.
int ak_vi_close(int dev)
{
    std::lock_guard<std::mutex> g(vi().lock);
    if (dev != AK_VI_DEV_0 || !vi().open)
        return -1;
    for (auto &c : vi().chn)
        chn_free(c);
    vi().dev_enabled = false;
    vi().open = false;
    return 0;
}

int ak_vi_load_sensor_cfg(int dev, const char *path)
{
    std::lock_guard<std::mutex> g(vi().lock);
    if (dev != AK_VI_DEV_0 || !vi().open || !path)
        return -1;
    vi().sensor_cfg = path;
    return 0;
}

int ak_vi_set_dev_attr(int dev, const ak_vi_dev_attr_t *attr)
{
    std::lock_guard<std::mutex> g(vi().lock);
    if (dev != AK_VI_DEV_0 || !vi().open || !attr || attr->frame_rate <= 0 || attr->main_width <= 0 ||
        attr->main_height <= 0 || attr->sub_width <= 0 || attr->sub_height <= 0 || attr->main_width > 4096 ||
        attr->main_height > 4096)
        return -1;
    vi().dev_attr = *attr;
    return 0;
}

int ak_vi_set_chn_attr(int chn, const ak_vi_chn_attr_t *attr)
{
    std::lock_guard<std::mutex> g(vi().lock);
    // Even sizes are required because the buffer is width * height * 3 / 2: a 3x3 picture would
    // get 13 bytes, while the pattern, rounding chroma up, needs 9 + 4 + 4 = 17.
    if (!chn_ok(chn) || !vi().open || !attr || attr->chn_id != chn || attr->frame_rate <= 0 || attr->width <= 0 ||
        attr->height <= 0 || attr->width > 4096 || attr->height > 4096 || (attr->width & 1) || (attr->height & 1))
        return -1;
    vi().chn[chn].attr = *attr;
    return 0;
}

int ak_vi_enable_dev(int dev)
{
    std::lock_guard<std::mutex> g(vi().lock);
    // A frame rate above 0 shows that ak_vi_set_dev_attr has succeeded, as it refuses anything
    // lower.
    if (dev != AK_VI_DEV_0 || !vi().open || vi().dev_attr.frame_rate <= 0)
        return -1;
    vi().dev_enabled = true;
    return 0;
}

int ak_vi_disable_dev(int dev)
{
    std::lock_guard<std::mutex> g(vi().lock);
    if (dev != AK_VI_DEV_0)
        return -1;
    vi().dev_enabled = false;
    return 0;
}

// Needs the device enabled and the channel's attributes set first. Enabling again frees the old
// buffers and restarts the time line at frame 0.
int ak_vi_enable_chn(int chn)
{
    std::lock_guard<std::mutex> g(vi().lock);
    if (!chn_ok(chn) || !vi().dev_enabled || vi().chn[chn].attr.width <= 0)
        return -1;
    vi_chn_t &c = vi().chn[chn];
    chn_free(c);
    c.buf_len = uint32_t(c.attr.width) * uint32_t(c.attr.height) * 3 / 2;
    for (auto &b : c.buf) {
        b = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, c.buf_len, "vi frame", 0));
        if (!b) {
            chn_free(c);
            return -1;
        }
    }
    c.enabled = true;
    c.start_ms = board_mono_ms();
    c.last_index = -1;
    return 0;
}

int ak_vi_disable_chn(int chn)
{
    std::lock_guard<std::mutex> g(vi().lock);
    if (!chn_ok(chn))
        return -1;
    // The buffers stay allocated, so a frame already handed out remains readable until the channel
    // is enabled again or the device closed.
    vi().chn[chn].enabled = false;
    return 0;
}

// Never waits: returns -1 until the clock reaches a new frame, for which board_vi_next_frame_ms
// gives the time.
int ak_vi_get_frame(int chn, ak_vi_frame_t *frame)
{
    std::lock_guard<std::mutex> g(vi().lock);
    if (!chn_ok(chn) || !frame)
        return -1;
    vi_chn_t &c = vi().chn[chn];
    if (!c.enabled)
        return -1;
    uint64_t now = board_mono_ms();
    // At 25 fps, 39 ms gives index 0 and 40 ms gives 1. A late caller gets the current frame and
    // skips those missed: after frame 0, a call at 200 ms returns frame 5, and seq_no shows the
    // gap.
    int64_t index = int64_t((now - c.start_ms) * uint64_t(c.attr.frame_rate) / 1000);
    if (index <= c.last_index)
        return -1;
    c.last_index = index;
    uint8_t *buf = c.buf[c.next_buf];
    c.next_buf ^= 1;
    int input = input_shown_locked();
    if (!file_draw_locked(c, input, index, buf))
        board_video_pattern_draw(buf, c.attr.width, c.attr.height, input, uint32_t(index), board_wall_sec());
    frame->data = buf;
    frame->len = c.buf_len;
    ak_mem_dma_vaddr2paddr(buf, &frame->phyaddr);
    frame->width = uint32_t(c.attr.width);
    frame->height = uint32_t(c.attr.height);
    frame->ts_ms = now;
    frame->seq_no = uint32_t(index);
    frame->reserved = 0;
    return 0;
}

// Only checks its arguments: the buffers belong to the channel and are reused in turn, so there is
// nothing to free.
int ak_vi_release_frame(int chn, ak_vi_frame_t *frame)
{
    return chn_ok(chn) && frame ? 0 : -1;
}

uint64_t board_vi_next_frame_ms(int chn)
{
    std::lock_guard<std::mutex> g(vi().lock);
    // The largest value means that no frame is due, and it sorts after any real time.
    if (!chn_ok(chn) || !vi().chn[chn].enabled || vi().chn[chn].attr.frame_rate <= 0)
        return UINT64_MAX;
    const vi_chn_t &c = vi().chn[chn];
    // The first millisecond at which ak_vi_get_frame's index passes the last one handed out.
    uint64_t rate = uint64_t(c.attr.frame_rate);
    uint64_t next = uint64_t(c.last_index + 1);
    // Rounds up, as rounding down would wake the caller too early: at 30 fps frame 1 is due at
    // (1000 + 29) / 30 = 34 ms, while at 33 ms the index is still 0. Before the first frame the
    // result is start_ms itself.
    return c.start_ms + (next * 1000 + rate - 1) / rate;
}
