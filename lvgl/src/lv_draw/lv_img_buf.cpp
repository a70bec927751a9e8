/*
 * Allocates in-memory images and reads or writes their single pixels, choosing the byte layout
 * from header.cf. True-colour pixels take two bytes, or three with the alpha last; indexed images
 * start with a palette of four-byte entries; indexed and alpha-only rows are packed and begin on a
 * whole byte. The two-byte copies rely on a 16-bit lv_color_t. The pixel accessors do not check x
 * and y, so callers must keep them inside the image.
 */
#include "lv_img_buf.h"

#include <cstring>

#include "../lv_misc/lv_mem.h"
#include "lv_img_decoder.h"

namespace {

// Rounds a row up to whole bytes: 10 pixels of 1 bit give (10 + 7) >> 3 = 2.
uint32_t row_bytes(lv_coord_t w, uint8_t px_bits) { return ((uint32_t)w * px_bits + 7) >> 3; }

} // namespace

// Raw, unknown and user-encoded formats give 0, which lv_img_buf_alloc takes as failure. The
// packed formats can come out larger than the rows in use: 8 x 2 at 1 bit gives 4 bytes, while
// row_bytes steps one byte per row.
uint32_t lv_img_buf_get_img_size(lv_coord_t w, lv_coord_t h, lv_img_cf_t cf)
{
    switch (cf) {
    case LV_IMG_CF_TRUE_COLOR: return LV_IMG_BUF_SIZE_TRUE_COLOR(w, h);
    case LV_IMG_CF_TRUE_COLOR_ALPHA: return LV_IMG_BUF_SIZE_TRUE_COLOR_ALPHA(w, h);
    case LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED: return LV_IMG_BUF_SIZE_TRUE_COLOR_CHROMA_KEYED(w, h);
    case LV_IMG_CF_ALPHA_1BIT: return LV_IMG_BUF_SIZE_ALPHA_1BIT(w, h);
    case LV_IMG_CF_ALPHA_2BIT: return LV_IMG_BUF_SIZE_ALPHA_2BIT(w, h);
    case LV_IMG_CF_ALPHA_4BIT: return LV_IMG_BUF_SIZE_ALPHA_4BIT(w, h);
    case LV_IMG_CF_ALPHA_8BIT: return LV_IMG_BUF_SIZE_ALPHA_8BIT(w, h);
    case LV_IMG_CF_INDEXED_1BIT: return LV_IMG_BUF_SIZE_INDEXED_1BIT(w, h);
    case LV_IMG_CF_INDEXED_2BIT: return LV_IMG_BUF_SIZE_INDEXED_2BIT(w, h);
    case LV_IMG_CF_INDEXED_4BIT: return LV_IMG_BUF_SIZE_INDEXED_4BIT(w, h);
    case LV_IMG_CF_INDEXED_8BIT: return LV_IMG_BUF_SIZE_INDEXED_8BIT(w, h);
    default: return 0;
    }
}

// Makes two heap blocks, descriptor and pixels, to be released with lv_img_buf_free. When either
// cannot be had, or the size is 0, the result is null and nothing stays allocated.
lv_img_dsc_t *lv_img_buf_alloc(lv_coord_t w, lv_coord_t h, lv_img_cf_t cf)
{
    auto *dsc = static_cast<lv_img_dsc_t *>(lv_mem_alloc(sizeof(lv_img_dsc_t)));
    if (dsc == nullptr)
        return nullptr;
    std::memset(dsc, 0, sizeof(*dsc));
    uint32_t size = lv_img_buf_get_img_size(w, h, cf);
    if (size == 0) {
        lv_mem_free(dsc);
        return nullptr;
    }
    auto *data = static_cast<uint8_t *>(lv_mem_alloc(size));
    if (data == nullptr) {
        lv_mem_free(dsc);
        return nullptr;
    }
    // Zeroed pixels mean that an image with an alpha channel starts fully transparent.
    std::memset(data, 0, size);
    dsc->data = data;
    dsc->data_size = size;
    dsc->header.always_zero = 0;
    // Width and height are 11-bit fields, so the largest value they hold is 2047.
    dsc->header.w = (uint32_t)w;
    dsc->header.h = (uint32_t)h;
    dsc->header.cf = cf;
    return dsc;
}

void lv_img_buf_free(lv_img_dsc_t *dsc)
{
    if (dsc == nullptr)
        return;
    // The pixels go first because their pointer lives in the descriptor. Both blocks must come
    // from lv_mem_alloc.
    lv_mem_free(dsc->data);
    lv_mem_free(dsc);
}

// The color argument comes back unchanged for formats that store no colour, such as the alpha-only
// ones.
lv_color_t lv_img_buf_get_px_color(lv_img_dsc_t *dsc, lv_coord_t x, lv_coord_t y, lv_color_t color)
{
    lv_color_t c = color;
    const uint8_t *d = dsc->data;
    uint32_t w = dsc->header.w;
    switch (dsc->header.cf) {
    case LV_IMG_CF_TRUE_COLOR:
    case LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED:
        std::memcpy(&c, d + ((size_t)y * w + x) * 2, 2);
        break;
    case LV_IMG_CF_TRUE_COLOR_ALPHA:
        // Pixels are three bytes apart, so pixel 1 starts at byte 3; memcpy avoids a misaligned
        // 16-bit read.
        std::memcpy(&c, d + ((size_t)y * w + x) * 3, 2);
        break;
    case LV_IMG_CF_INDEXED_1BIT:
    case LV_IMG_CF_INDEXED_2BIT:
    case LV_IMG_CF_INDEXED_4BIT:
    case LV_IMG_CF_INDEXED_8BIT: {
        uint8_t bits = lv_img_cf_get_px_size(dsc->header.cf);
        // Palette bytes before the first row: four per entry, so 4 bits give 4 << 4 = 64.
        uint32_t pal = 4u << bits;
        uint32_t bit = (uint32_t)y * row_bytes((lv_coord_t)w, bits) * 8 + (uint32_t)x * bits;
        uint8_t byte = d[pal + (bit >> 3)];
        // The leftmost pixel sits in the highest bits. At 2 bits, width 5, pixel (3, 1): rows take
        // 2 bytes, bit = 16 + 6 = 22, so byte 2 is shifted by 8 - 2 - 6 = 0 and masked with 3.
        uint8_t idx = (uint8_t)((byte >> (8 - bits - (bit & 7))) & ((1 << bits) - 1));
        lv_color32_t p;
        std::memcpy(&p, d + idx * 4, 4);
        c = lv_color_make(p.ch.red, p.ch.green, p.ch.blue);
        break;
    }
    default: break;
    }
    return c;
}

// Formats without an alpha value per pixel count as opaque, indexed ones included: their palette
// alpha is not looked at here.
lv_opa_t lv_img_buf_get_px_alpha(lv_img_dsc_t *dsc, lv_coord_t x, lv_coord_t y)
{
    const uint8_t *d = dsc->data;
    uint32_t w = dsc->header.w;
    switch (dsc->header.cf) {
    case LV_IMG_CF_TRUE_COLOR_ALPHA: return d[((size_t)y * w + x) * 3 + 2];
    case LV_IMG_CF_ALPHA_1BIT:
    case LV_IMG_CF_ALPHA_2BIT:
    case LV_IMG_CF_ALPHA_4BIT:
    case LV_IMG_CF_ALPHA_8BIT: {
        uint8_t bits = lv_img_cf_get_px_size(dsc->header.cf);
        uint32_t bit = (uint32_t)y * row_bytes((lv_coord_t)w, bits) * 8 + (uint32_t)x * bits;
        uint8_t v = (uint8_t)((d[bit >> 3] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1));
        // Stretches the stored value to 0..255: at 2 bits, 2 becomes 2 * 255 / 3 = 170 and 3
        // becomes 255.
        return (lv_opa_t)(v * 255 / ((1 << bits) - 1));
    }
    default: return LV_OPA_COVER;
    }
}

// Writes true-colour formats only and leaves a neighbouring alpha byte as it was; calls for other
// formats change nothing.
void lv_img_buf_set_px_color(lv_img_dsc_t *dsc, lv_coord_t x, lv_coord_t y, lv_color_t c)
{
    // The descriptor declares its data const, so the pixels must really be in writable memory, as
    // those from lv_img_buf_alloc are.
    auto *d = const_cast<uint8_t *>(dsc->data);
    uint32_t w = dsc->header.w;
    if (dsc->header.cf == LV_IMG_CF_TRUE_COLOR || dsc->header.cf == LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED)
        std::memcpy(d + ((size_t)y * w + x) * 2, &c, 2);
    else if (dsc->header.cf == LV_IMG_CF_TRUE_COLOR_ALPHA)
        std::memcpy(d + ((size_t)y * w + x) * 3, &c, 2);
}

// Works where alpha fills a whole byte; the packed 1, 2 and 4 bit formats are left unchanged.
void lv_img_buf_set_px_alpha(lv_img_dsc_t *dsc, lv_coord_t x, lv_coord_t y, lv_opa_t opa)
{
    auto *d = const_cast<uint8_t *>(dsc->data);
    uint32_t w = dsc->header.w;
    if (dsc->header.cf == LV_IMG_CF_TRUE_COLOR_ALPHA)
        d[((size_t)y * w + x) * 3 + 2] = opa;
    else if (dsc->header.cf == LV_IMG_CF_ALPHA_8BIT)
        d[(size_t)y * w + x] = opa;
}

void lv_img_buf_set_palette(lv_img_dsc_t *dsc, uint8_t id, lv_color_t c)
{
    uint8_t bits = lv_img_cf_get_px_size(dsc->header.cf);
    // The range test depends on the indexed formats being consecutive in the enum. At 2 bits, ids
    // 0 to 3 pass and 4 is ignored.
    if (dsc->header.cf < LV_IMG_CF_INDEXED_1BIT || dsc->header.cf > LV_IMG_CF_INDEXED_8BIT || id >= (1u << bits))
        return;
    lv_color32_t p;
    p.full = lv_color_to32(c);
    std::memcpy(const_cast<uint8_t *>(dsc->data) + id * 4, &p, 4);
}
