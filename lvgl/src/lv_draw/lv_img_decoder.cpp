/* Decoder list (newest first) and the built-in decoder for in-memory images. Image sources are
 * descriptors (see lv_img_rom.h); the built-in decoder is kept for the API but never registered. */
#include "lv_img_decoder.h"
#include "lv_img_rom.h"

#include <cstring>

#include "../lv_misc/lv_ll.h"
#include "../lv_misc/lv_mem.h"

namespace {

// The nodes are the lv_img_decoder_t records themselves. _lv_img_decoder_init must run before
// anything is added or searched.
lv_ll_t decoder_ll;

// Null starts the walk at the head, and a null result ends it, so one loop form serves both
// searches below.
lv_img_decoder_t *next_of(lv_img_decoder_t *d)
{
    return static_cast<lv_img_decoder_t *>(d ? _lv_ll_get_next(&decoder_ll, d) : _lv_ll_get_head(&decoder_ll));
}

} // namespace

// Hands out the live list, not a copy.
void *_lv_img_decoder_get_ll(void) { return &decoder_ll; }

/* An empty list: the pack decoder registers itself (rom_img_decoder_init). */
void _lv_img_decoder_init(void) { _lv_ll_init(&decoder_ll, sizeof(lv_img_decoder_t)); }

// Asks the decoders in list order, and the first whose info_cb accepts the source decides the
// header. Decoders without an info_cb are passed over.
lv_res_t lv_img_decoder_get_info(const char *src, lv_img_header_t *header)
{
    std::memset(header, 0, sizeof(*header));
    if (src == nullptr)
        return LV_RES_INV;
    for (lv_img_decoder_t *d = next_of(nullptr); d; d = next_of(d)) {
        if (d->info_cb && d->info_cb(d, src, header) == LV_RES_OK)
            return LV_RES_OK;
    }
    return LV_RES_INV;
}

// Finds the first decoder that both recognises and opens the source. On success the record stays
// open until lv_img_decoder_close. On every failing path its decoder field is null, so closing it
// afterwards does nothing.
lv_res_t lv_img_decoder_open(lv_img_decoder_dsc_t *dsc, const void *src, lv_color_t color)
{
    // Wipes the record without closing it, so one still in use must be closed first, as
    // _lv_img_cache_open does with its victim.
    std::memset(dsc, 0, sizeof(*dsc));
    if (src == nullptr)
        return LV_RES_INV;
    lv_img_src_t type = lv_img_src_get_type(src);
    for (lv_img_decoder_t *d = next_of(nullptr); d; d = next_of(d)) {
        if (d->info_cb == nullptr || d->open_cb == nullptr)
            continue;
        // Set again for each candidate, because a refusal below clears the whole record.
        dsc->color = color;
        dsc->src_type = type;
        dsc->src = src;
        if (type == LV_IMG_SRC_FILE) {
            /* The record keeps its own copy of the descriptor; the decoder is asked with the caller's. */
            auto *copy = lv_mem_alloc(sizeof(rom_img_dsc_t));
            if (copy == nullptr)
                return LV_RES_INV;
            // Copies a full rom_img_dsc_t although the type test looked at one byte, so a tagged
            // source must really be that long.
            std::memcpy(copy, src, sizeof(rom_img_dsc_t));
            dsc->src = copy;
        }
        // The header is filled before open_cb runs, so the opener can pick its path by format.
        if (d->info_cb(d, src, &dsc->header) != LV_RES_OK) {
            // The copy has to be freed before the memset, which erases the only pointer to it.
            if (type == LV_IMG_SRC_FILE)
                lv_mem_free(dsc->src);
            std::memset(dsc, 0, sizeof(*dsc));
            continue;
        }
        dsc->decoder = d;
        if (d->open_cb(d, dsc) == LV_RES_OK)
            return LV_RES_OK;
        // close_cb is not called after a failed open, so an open_cb must release whatever it
        // allocated before it reports failure.
        if (type == LV_IMG_SRC_FILE)
            lv_mem_free(dsc->src);
        std::memset(dsc, 0, sizeof(*dsc));
    }
    return LV_RES_INV;
}

// Fails when the record is not open or its decoder cannot read by line. The buffer size is not
// passed on, so the caller must provide room for len pixels.
lv_res_t lv_img_decoder_read_line(lv_img_decoder_dsc_t *dsc, lv_coord_t x, lv_coord_t y, lv_coord_t len, uint8_t *buf)
{
    if (dsc->decoder == nullptr || dsc->decoder->read_line_cb == nullptr)
        return LV_RES_INV;
    return dsc->decoder->read_line_cb(dsc->decoder, dsc, x, y, len, buf);
}

void lv_img_decoder_close(lv_img_decoder_dsc_t *dsc)
{
    if (dsc->decoder == nullptr)
        return;
    // Runs before the source copy is freed, so the callback can still read dsc->src.
    if (dsc->decoder->close_cb)
        dsc->decoder->close_cb(dsc->decoder, dsc);
    if (dsc->src_type == LV_IMG_SRC_FILE)
        lv_mem_free(dsc->src);
    // Clearing the decoder turns a second close into a no-op. Other fields, such as header and
    // img_data, keep their old values and must not be used after this.
    dsc->src = nullptr;
    dsc->decoder = nullptr;
}

// Inserting at the head lets a new decoder be asked before the older ones. It starts with null
// callbacks, so both searches skip it until they are set. The result is null when the list has no
// memory for it.
lv_img_decoder_t *lv_img_decoder_create(void)
{
    auto *d = static_cast<lv_img_decoder_t *>(_lv_ll_ins_head(&decoder_ll));
    if (d)
        std::memset(d, 0, sizeof(*d));
    return d;
}

// The node is the decoder itself, so it is unlinked before it is freed. Close the records it
// opened first, since lv_img_decoder_close reaches the callback through their decoder pointer.
void lv_img_decoder_delete(lv_img_decoder_t *decoder)
{
    _lv_ll_remove(&decoder_ll, decoder);
    lv_mem_free(decoder);
}

// lv_img_decoder_get_info needs info_cb, while opening needs info_cb and open_cb. The read-line
// and close callbacks may stay null.
void lv_img_decoder_set_info_cb(lv_img_decoder_t *d, lv_img_decoder_info_f_t cb) { d->info_cb = cb; }
void lv_img_decoder_set_open_cb(lv_img_decoder_t *d, lv_img_decoder_open_f_t cb) { d->open_cb = cb; }
void lv_img_decoder_set_read_line_cb(lv_img_decoder_t *d, lv_img_decoder_read_line_f_t cb) { d->read_line_cb = cb; }
void lv_img_decoder_set_close_cb(lv_img_decoder_t *d, lv_img_decoder_close_f_t cb) { d->close_cb = cb; }

/* Built-in: in-memory images of the true-colour and alpha formats; symbols are 1 x 1. */
lv_res_t lv_img_decoder_built_in_info(lv_img_decoder_t *, const void *src, lv_img_header_t *header)
{
    lv_img_src_t type = lv_img_src_get_type(src);
    if (type == LV_IMG_SRC_VARIABLE) {
        auto *dsc = static_cast<const lv_img_dsc_t *>(src);
        lv_img_cf_t cf = dsc->header.cf;
        if (cf < LV_IMG_CF_TRUE_COLOR || cf > LV_IMG_CF_ALPHA_8BIT)
            return LV_RES_INV;
        *header = dsc->header;
        return LV_RES_OK;
    }
    if (type == LV_IMG_SRC_SYMBOL) {
        header->w = 1;
        header->h = 1;
        header->cf = LV_IMG_CF_ALPHA_1BIT;
        return LV_RES_OK;
    }
    return LV_RES_INV;
}

lv_res_t lv_img_decoder_built_in_open(lv_img_decoder_t *, lv_img_decoder_dsc_t *dsc)
{
    if (dsc->src_type != LV_IMG_SRC_VARIABLE)
        return LV_RES_INV;
    auto *img = static_cast<const lv_img_dsc_t *>(dsc->src);
    if (img->data == nullptr)
        return LV_RES_INV;
    lv_img_cf_t cf = dsc->header.cf;
    if (cf == LV_IMG_CF_TRUE_COLOR || cf == LV_IMG_CF_TRUE_COLOR_ALPHA || cf == LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED) {
        /* Used in place; the size the descriptor claims must hold its pixels. */
        uint32_t need = lv_img_buf_get_img_size((lv_coord_t)img->header.w, (lv_coord_t)img->header.h, cf);
        // A data_size of 0 skips the check. Otherwise a 10 x 10 image with alpha needs at least 3
        // * 100 = 300 bytes.
        if (img->data_size != 0 && img->data_size < need)
            return LV_RES_INV;
        // Borrowed, not copied: the pixels must stay valid for as long as the record is open.
        dsc->img_data = img->data;
        return LV_RES_OK;
    }
    /* Indexed and alpha-only formats are read line by line. */
    dsc->img_data = nullptr;
    return LV_RES_OK;
}

lv_res_t lv_img_decoder_built_in_read_line(lv_img_decoder_t *, lv_img_decoder_dsc_t *dsc, lv_coord_t x, lv_coord_t y,
                                           lv_coord_t len, uint8_t *buf)
{
    auto *img = const_cast<lv_img_dsc_t *>(static_cast<const lv_img_dsc_t *>(dsc->src));
    // The whole span must lie in the row, and x + len may equal the width. The pixel accessors do
    // no such check themselves.
    if (y < 0 || y >= (lv_coord_t)img->header.h || x < 0 || x + len > (lv_coord_t)img->header.w)
        return LV_RES_INV;
    lv_img_cf_t cf = dsc->header.cf;
    bool alpha_only = cf >= LV_IMG_CF_ALPHA_1BIT && cf <= LV_IMG_CF_ALPHA_8BIT;
    for (lv_coord_t i = 0; i < len; i++) {
        // Alpha-only images have no colours, so each pixel takes the colour given when the record
        // was opened.
        lv_color_t c = alpha_only ? dsc->color : lv_img_buf_get_px_color(img, (lv_coord_t)(x + i), y, dsc->color);
        lv_opa_t a = alpha_only ? lv_img_buf_get_px_alpha(img, (lv_coord_t)(x + i), y) : (lv_opa_t)LV_OPA_COVER;
        if (!alpha_only && cf >= LV_IMG_CF_INDEXED_1BIT && cf <= LV_IMG_CF_INDEXED_8BIT) {
            uint8_t bits = lv_img_cf_get_px_size(cf);
            uint32_t row = ((uint32_t)img->header.w * bits + 7) >> 3;
            uint32_t bit = (uint32_t)y * row * 8 + (uint32_t)(x + i) * bits;
            uint8_t idx = (uint8_t)((img->data[(4u << bits) + (bit >> 3)] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1));
            // The fourth byte of a palette entry is its alpha: index 5 reads byte 5 * 4 + 3 = 23.
            a = img->data[idx * 4 + 3];
        }
        // Output is three bytes per pixel for each format, colour then alpha, so buf needs len * 3
        // bytes.
        std::memcpy(buf + i * 3, &c, 2);
        buf[i * 3 + 2] = a;
    }
    return LV_RES_OK;
}

// The opener allocates nothing, so there is nothing to release.
void lv_img_decoder_built_in_close(lv_img_decoder_t *, lv_img_decoder_dsc_t *) {}

/* Descriptors take the place of file names; nothing else is an image source. */
lv_img_src_t lv_img_src_get_type(const void *src)
{
    // Only the first byte is examined, and null gives the unknown type. This answer also decides
    // whether opening copies the source and closing frees it.
    if (src != nullptr && *static_cast<const uint8_t *>(src) == ROM_IMG_TAG)
        return LV_IMG_SRC_FILE;
    return LV_IMG_SRC_UNKNOWN;
}

// Counts stored bits per pixel, alpha included, so true colour with alpha gives 24. For indexed
// formats it is the index width, from which the palette size 4 << bits follows. Formats without a
// fixed layout give 0.
uint8_t lv_img_cf_get_px_size(lv_img_cf_t cf)
{
    switch (cf) {
    case LV_IMG_CF_TRUE_COLOR:
    case LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED: return LV_COLOR_SIZE;
    case LV_IMG_CF_TRUE_COLOR_ALPHA: return LV_IMG_PX_SIZE_ALPHA_BYTE * 8;
    case LV_IMG_CF_INDEXED_1BIT:
    case LV_IMG_CF_ALPHA_1BIT: return 1;
    case LV_IMG_CF_INDEXED_2BIT:
    case LV_IMG_CF_ALPHA_2BIT: return 2;
    case LV_IMG_CF_INDEXED_4BIT:
    case LV_IMG_CF_ALPHA_4BIT: return 4;
    case LV_IMG_CF_INDEXED_8BIT:
    case LV_IMG_CF_ALPHA_8BIT: return 8;
    default: return 0;
    }
}

// Indexed formats are listed here and in lv_img_cf_has_alpha, so the two answers do not exclude
// each other.
bool lv_img_cf_is_chroma_keyed(lv_img_cf_t cf)
{
    switch (cf) {
    case LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED:
    case LV_IMG_CF_RAW_CHROMA_KEYED:
    case LV_IMG_CF_INDEXED_1BIT:
    case LV_IMG_CF_INDEXED_2BIT:
    case LV_IMG_CF_INDEXED_4BIT:
    case LV_IMG_CF_INDEXED_8BIT: return true;
    default: return false;
    }
}

// Indexed formats count because their palette entries carry an alpha byte; plain and chroma-keyed
// true colour do not.
bool lv_img_cf_has_alpha(lv_img_cf_t cf)
{
    switch (cf) {
    case LV_IMG_CF_TRUE_COLOR_ALPHA:
    case LV_IMG_CF_RAW_ALPHA:
    case LV_IMG_CF_INDEXED_1BIT:
    case LV_IMG_CF_INDEXED_2BIT:
    case LV_IMG_CF_INDEXED_4BIT:
    case LV_IMG_CF_INDEXED_8BIT:
    case LV_IMG_CF_ALPHA_1BIT:
    case LV_IMG_CF_ALPHA_2BIT:
    case LV_IMG_CF_ALPHA_4BIT:
    case LV_IMG_CF_ALPHA_8BIT: return true;
    default: return false;
    }
}
