// The 2D engine of the simulated board: copy, fill, nearest-sample scaling, format conversion and
// the colour-keyed blend, on memory found by its 32-bit physical address. Every operation has
// finished when it returns, as on the device.
//
// A copy runs row by row in two stages: the source row is read into 0x00RRGGBB pixels (picking
// the columns of the scale), then written in the destination's format, leaving keyed pixels
// out. Same-format copies without scale or key move whole rows.
#include "ak/ak_platform.h"
#include "board/board.h"

#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define TDE_UNDER_TSAN 1  // g++ declares the sanitizer's entry points itself
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TDE_UNDER_TSAN 1
extern "C" void __tsan_read_range(void *addr, unsigned long size);
extern "C" void __tsan_write_range(void *addr, unsigned long size);
#endif
#endif

#ifdef TDE_UNDER_TSAN
// The engine stands for a block of the SoC that moves pixels without the CPU. Under
// ThreadSanitizer its pixel loops, checked access by access, took 100 ms and more for one
// picture (three per video frame: the input into the video plane, the sub frame, the screen's
// composition); the display thread held the video input's lock through its share, the encoder
// starved, and a recorded clip fell under its minimum frame rate and was thrown away. The
// loops run unchecked there; each operation tells the sanitizer the rows it reads and writes
// instead, as a driver does for a DMA engine, so a race on that memory is still reported.
#define TDE_PIXEL_LOOP __attribute__((no_sanitize("thread")))
#else
#define TDE_PIXEL_LOOP
#endif

namespace {

using px_t = uint32_t;  // 0x00RRGGBB

int bytes_per_pixel(uint32_t fmt)
{
    switch (fmt) {
    case AK_TDE_FMT_RGB565:
    case AK_TDE_FMT_RGB565_IMG:
        return 2;
    case AK_TDE_FMT_RGB888:
        return 3;
    default:
        return 0;
    }
}

// Size of the chroma planes of a 4:2:0 layer: one sample per started 2 x 2 block.
size_t chroma_width(const ak_tde_layer &l)
{
    return (size_t(l.width) + 1) / 2;
}

size_t chroma_height(const ak_tde_layer &l)
{
    return (size_t(l.height) + 1) / 2;
}

size_t layer_bytes(const ak_tde_layer &l)
{
    size_t px = size_t(l.width) * l.height;
    if (l.format_param == AK_TDE_FMT_YUV420)
        return px + 2 * chroma_width(l) * chroma_height(l);
    return px * size_t(bytes_per_pixel(l.format_param));
}

// Resolves a layer to memory; nullptr when the format is unknown, the area is empty or leaves
// the layer, or the whole layer does not lie inside one block of memory.
uint8_t *layer_mem(const ak_tde_layer &l)
{
    if (l.format_param != AK_TDE_FMT_YUV420 && bytes_per_pixel(l.format_param) == 0)
        return nullptr;
    if (l.width == 0 || l.height == 0 || l.pos_width == 0 || l.pos_height == 0)
        return nullptr;
    if (uint32_t(l.pos_left) + l.pos_width > l.width || uint32_t(l.pos_top) + l.pos_height > l.height)
        return nullptr;
    return static_cast<uint8_t *>(board_handle_range(l.phyaddr, layer_bytes(l)));
}

// Calls row(first byte, length) for each row of the layer's area, plane by plane: the memory
// an operation on the area touches.
template <typename F>
void area_rows(const ak_tde_layer &l, const uint8_t *m, F &&row)
{
    uint32_t top = l.pos_top, bottom = top + l.pos_height;
    if (l.format_param != AK_TDE_FMT_YUV420) {
        size_t bpp = size_t(bytes_per_pixel(l.format_param));
        for (uint32_t y = top; y < bottom; y++)
            row(m + (size_t(y) * l.width + l.pos_left) * bpp, size_t(l.pos_width) * bpp);
        return;
    }
    for (uint32_t y = top; y < bottom; y++)
        row(m + size_t(y) * l.width + l.pos_left, size_t(l.pos_width));
    size_t cw = chroma_width(l);
    size_t left = l.pos_left / 2u, right = (size_t(l.pos_left) + l.pos_width + 1) / 2;
    const uint8_t *u = m + size_t(l.width) * l.height, *v = u + cw * chroma_height(l);
    for (uint32_t cy = top / 2; cy < (bottom + 1) / 2; cy++) {
        row(u + cy * cw + left, right - left);
        row(v + cy * cw + left, right - left);
    }
}

// What an operation reads of the source area and writes of the destination
// area, told to the sanitizer (see TDE_PIXEL_LOOP).
void tde_accesses(const ak_tde_layer &src, const uint8_t *sm, const ak_tde_layer &dst, const uint8_t *dm)
{
#ifdef TDE_UNDER_TSAN
    area_rows(src, sm, [](const uint8_t *p, size_t n) { __tsan_read_range(const_cast<uint8_t *>(p), n); });
    area_rows(dst, dm, [](const uint8_t *p, size_t n) { __tsan_write_range(const_cast<uint8_t *>(p), n); });
#else
    (void)src, (void)sm, (void)dst, (void)dm;
#endif
}

TDE_PIXEL_LOOP inline px_t from565(uint32_t v)
{
    // Each channel widened by repeating its top bits, so that full scale stays full scale.
    uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

TDE_PIXEL_LOOP inline uint16_t to565(px_t c)
{
    return uint16_t(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F));
}

TDE_PIXEL_LOOP inline uint32_t clamp8(int v)
{
    return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// ---- row stages -------------------------------------------------------------------------------

// Reads the pixels at the columns xs[0..n) of source row y.
TDE_PIXEL_LOOP void fetch_row(const ak_tde_layer &l, const uint8_t *m, uint32_t y, const uint32_t *xs, uint32_t n,
                              px_t *out)
{
    switch (l.format_param) {
    case AK_TDE_FMT_RGB565:
    case AK_TDE_FMT_RGB565_IMG: {
        const uint8_t *row = m + size_t(y) * l.width * 2;
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t *p = row + size_t(xs[i]) * 2;
            out[i] = from565(uint32_t(p[0]) | uint32_t(p[1]) << 8);
        }
        break;
    }
    case AK_TDE_FMT_RGB888: {
        const uint8_t *row = m + size_t(y) * l.width * 3;
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t *p = row + size_t(xs[i]) * 3;
            out[i] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        break;
    }
    default: {  // YUV 4:2:0 planar: Y plane, then U, then V
        // BT.601 limited range (Y 16..235, U and V 16..240), as video decoders deliver it; 8.8
        // fixed point, rounded.
        size_t cw = chroma_width(l);
        const uint8_t *yrow = m + size_t(y) * l.width;
        const uint8_t *urow = m + size_t(l.width) * l.height + size_t(y / 2) * cw;
        const uint8_t *vrow = urow + cw * chroma_height(l);
        // Neighbouring pixels share their chroma sample: its terms are worked out once.
        uint32_t last_cx = UINT32_MAX;
        int cr = 0, cg = 0, cb = 0;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t x = xs[i], cx = x / 2;
            if (cx != last_cx) {
                int d = urow[cx] - 128, e = vrow[cx] - 128;
                cr = 409 * e, cg = -100 * d - 208 * e, cb = 516 * d;
                last_cx = cx;
            }
            int c = 298 * (yrow[x] - 16) + 128;
            out[i] = clamp8((c + cr) >> 8) << 16 | clamp8((c + cg) >> 8) << 8 | clamp8((c + cb) >> 8);
        }
        break;
    }
    }
}

// Writes n pixels from column x of destination row y; with keyed set, pixels that have no bit
// of the key mask set leave the destination as it was.
template <bool keyed>
TDE_PIXEL_LOOP void store_row(const ak_tde_layer &l, uint8_t *m, uint32_t x, uint32_t y, const px_t *in, uint32_t n,
                              uint32_t key)
{
    if (bytes_per_pixel(l.format_param) == 3) {
        uint8_t *p = m + (size_t(y) * l.width + x) * 3;
        for (uint32_t i = 0; i < n; i++, p += 3) {
            px_t c = in[i];
            if (keyed && (c & key) == 0)
                continue;
            p[0] = uint8_t(c);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c >> 16);
        }
    } else {
        uint8_t *p = m + (size_t(y) * l.width + x) * 2;
        for (uint32_t i = 0; i < n; i++, p += 2) {
            px_t c = in[i];
            if (keyed && (c & key) == 0)
                continue;
            uint16_t v = to565(c);
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
        }
    }
}

bool raw_copy_possible(const ak_tde_layer &src, const ak_tde_layer &dst, bool keyed)
{
    if (keyed || src.pos_width != dst.pos_width || src.pos_height != dst.pos_height)
        return false;
    int sb = bytes_per_pixel(src.format_param);
    return sb != 0 && sb == bytes_per_pixel(dst.format_param);
}

// Planar 4:2:0 into planar 4:2:0 (the motion detector's sub-frame scale): each plane is
// scaled on its own, by nearest sample.
TDE_PIXEL_LOOP int tde_yuv420_scale(const ak_tde_layer &src, const uint8_t *sm, const ak_tde_layer &dst, uint8_t *dm)
{
    for (uint32_t plane = 0; plane < 3; plane++) {
        uint32_t div = plane ? 2 : 1;
        auto plane_at = [plane](const ak_tde_layer &l) {
            size_t luma = size_t(l.width) * l.height, chroma = size_t(l.width / 2) * (l.height / 2);
            return plane == 0 ? 0 : luma + (plane == 2 ? chroma : 0);
        };
        uint32_t sw = src.pos_width / div, sh = src.pos_height / div;
        uint32_t dw = dst.pos_width / div, dh = dst.pos_height / div;
        if (!sw || !sh)
            continue;
        for (uint32_t y = 0; y < dh; y++) {
            uint32_t sy = src.pos_top / div + uint32_t(uint64_t(y) * sh / dh);
            const uint8_t *srow = sm + plane_at(src) + size_t(sy) * (src.width / div) + src.pos_left / div;
            uint8_t *drow = dm + plane_at(dst) + size_t(dst.pos_top / div + y) * (dst.width / div) + dst.pos_left / div;
            for (uint32_t x = 0; x < dw; x++)
                drow[x] = srow[uint64_t(x) * sw / dw];
        }
    }
    return 0;
}

// Copies the source area into the destination area, scaling by nearest sample when the areas
// differ and converting the format; with keyed set, keyed source pixels are left out.
TDE_PIXEL_LOOP int tde_copy(const ak_tde_layer &src, const ak_tde_layer &dst, bool keyed, uint32_t key)
{
    const uint8_t *sm = layer_mem(src);
    uint8_t *dm = layer_mem(dst);
    // A 4:2:0 destination is filled plane by plane only, from a 4:2:0 source without a key.
    const bool planar = !keyed && src.format_param == AK_TDE_FMT_YUV420 && dst.format_param == AK_TDE_FMT_YUV420;
    if (!sm || !dm || (dst.format_param == AK_TDE_FMT_YUV420 && !planar))
        return -1;
    tde_accesses(src, sm, dst, dm);
    if (planar)
        return tde_yuv420_scale(src, sm, dst, dm);
    uint32_t sw = src.pos_width, sh = src.pos_height, dw = dst.pos_width, dh = dst.pos_height;
    if (raw_copy_possible(src, dst, keyed)) {
        size_t bpp = size_t(bytes_per_pixel(dst.format_param));
        for (uint32_t y = 0; y < dh; y++)
            std::memmove(dm + (size_t(dst.pos_top + y) * dst.width + dst.pos_left) * bpp,
                         sm + (size_t(src.pos_top + y) * src.width + src.pos_left) * bpp, size_t(dw) * bpp);
        return 0;
    }
    std::vector<uint32_t> xs(dw);
    for (uint32_t x = 0; x < dw; x++)
        xs[x] = src.pos_left + uint32_t(uint64_t(x) * sw / dw);
    std::vector<px_t> row(dw);
    uint32_t last_sy = UINT32_MAX;
    for (uint32_t y = 0; y < dh; y++) {
        uint32_t sy = src.pos_top + uint32_t(uint64_t(y) * sh / dh);
        if (sy != last_sy)  // rows repeated by an upscale are read once
            fetch_row(src, sm, sy, xs.data(), dw, row.data());
        last_sy = sy;
        if (keyed)
            store_row<true>(dst, dm, dst.pos_left, dst.pos_top + y, row.data(), dw, key);
        else
            store_row<false>(dst, dm, dst.pos_left, dst.pos_top + y, row.data(), dw, 0);
    }
    return 0;
}

std::mutex &tde_lock()
{
    static std::mutex m;
    return m;
}

}  // namespace

int ak_tde_open(void)
{
    return 0;
}

int ak_tde_close(void)
{
    return 0;
}

int ak_tde_opt_blit(const ak_tde_layer *src, const ak_tde_layer *dst)
{
    if (!src || !dst || src->pos_width != dst->pos_width || src->pos_height != dst->pos_height)
        return -1;
    std::lock_guard<std::mutex> g(tde_lock());
    return tde_copy(*src, *dst, false, 0);
}

int ak_tde_opt_scale(const ak_tde_layer *src, const ak_tde_layer *dst)
{
    if (!src || !dst)
        return -1;
    std::lock_guard<std::mutex> g(tde_lock());
    return tde_copy(*src, *dst, false, 0);
}

int ak_tde_opt_format(const ak_tde_layer *src, const ak_tde_layer *dst)
{
    return ak_tde_opt_scale(src, dst);
}

int ak_tde_opt_fillrect(const ak_tde_layer *layer, uint32_t color)
{
    if (!layer)
        return -1;
    std::lock_guard<std::mutex> g(tde_lock());
    uint8_t *m = layer_mem(*layer);
    if (!m || layer->format_param == AK_TDE_FMT_YUV420)
        return -1;
    // The colour is given in the layer's own format: 16 or 24 low bits.
    size_t bpp = size_t(bytes_per_pixel(layer->format_param));
    size_t row_bytes = size_t(layer->pos_width) * bpp;
    uint8_t *first = m + (size_t(layer->pos_top) * layer->width + layer->pos_left) * bpp;
    for (size_t i = 0; i < row_bytes; i += bpp)
        for (size_t b = 0; b < bpp; b++)
            first[i + b] = uint8_t(color >> (8 * b));
    for (uint32_t y = 1; y < layer->pos_height; y++)
        std::memcpy(first + size_t(y) * layer->width * bpp, first, row_bytes);
    return 0;
}

int ak_tde_opt(const ak_tde_cmd *cmd)
{
    if (!cmd)
        return -1;
    std::lock_guard<std::mutex> g(tde_lock());
    switch (cmd->opt) {
    case AK_TDE_OPT_COPY:
        return tde_copy(cmd->src, cmd->dst, false, 0);
    case AK_TDE_OPT_COLORKEY_BLEND:
        return tde_copy(cmd->src, cmd->dst, cmd->colorkey_enable != 0, cmd->colorkey & 0xFFFFFF);
    default:
        return -1;
    }
}
