/* The pack decoder: PNG items of the resource pack through lodepng, raw RGB565 buffers in
 * place. Pack PNGs are converted in place to the library's colour-plus-alpha pixels. */
#include "lv_img_rom.h"

#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/board.h"

int32_t rom_img_open_count = 0;

namespace {

/* A PNG's signature, IHDR length and type, width and height. */
constexpr uint32_t PNG_HEAD_BYTES = 24;
constexpr uint32_t PNG_WIDTH_AT = 16;
constexpr uint32_t PNG_HEIGHT_AT = 20;
/* A descriptor's extent below this cannot name any picture. */
constexpr uint32_t ROM_IMG_EXTENT_MIN = 12;
constexpr uint32_t RAW_PX_BYTES = 2;

/* Copied when the decoder is registered; the GUI thread alone uses it. */
struct rom_decoder_t {
    const uint8_t *base = nullptr;
    uint32_t size = 0;
};

rom_decoder_t rom_dec;

bool read_dsc(const void *src, rom_img_dsc_t *out)
{
    if (src == nullptr || *static_cast<const uint8_t *>(src) != ROM_IMG_TAG)
        return false;
    std::memcpy(out, src, sizeof(*out));
    return true;
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

/* Both the PNG's head and its whole extent must lie inside the loaded pack. */
bool png_in_pack(const rom_img_dsc_t &d)
{
    uint64_t end = (uint64_t)d.location + (d.extent > PNG_HEAD_BYTES ? d.extent : PNG_HEAD_BYTES);
    return rom_dec.base != nullptr && end <= rom_dec.size;
}

/* RGBA8888 to the library's RGB565 + alpha, three bytes per pixel; the writes trail the reads. */
void rgba_to_565a(uint8_t *px, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const uint8_t *in = px + i * 4;
        uint8_t r = in[0], g = in[1], b = in[2], a = in[3];
        auto c = (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        uint8_t *out = px + i * LV_IMG_PX_SIZE_ALPHA_BYTE;
        out[0] = (uint8_t)(c & 0xFF);
        out[1] = (uint8_t)(c >> 8);
        out[2] = a;
    }
}

lv_res_t open_png(const rom_img_dsc_t &d, lv_img_decoder_dsc_t *dsc)
{
    if (!png_in_pack(d))
        return LV_RES_INV;
    unsigned char *px = nullptr;
    unsigned w = 0, h = 0;
    unsigned err = lodepng_decode32(&px, &w, &h, rom_dec.base + d.location, d.extent);
    if (err) {
        std::printf("error %u: %s\n", err, lodepng_error_text(err));
        std::free(px);
        return LV_RES_INV;
    }
    if (w > ROM_IMG_PNG_MAX_W || h > ROM_IMG_PNG_MAX_H) {
        std::free(px);
        return LV_RES_INV;
    }
    rgba_to_565a(px, (size_t)w * h);
    /* The drawing walks the pixels by the header: it must describe these very pixels. */
    dsc->header.cf = LV_IMG_CF_RAW_ALPHA;
    dsc->header.w = w;
    dsc->header.h = h;
    dsc->img_data = px;
    return LV_RES_OK;
}

lv_res_t open_raw(const rom_img_dsc_t &d, lv_img_decoder_dsc_t *dsc)
{
    /* The location is the buffer's 32-bit address: the whole picture must lie in its block. */
    size_t bytes = (size_t)ROM_IMG_RAW_W(d.extent) * ROM_IMG_RAW_H(d.extent) * RAW_PX_BYTES;
    void *px = board_handle_range(d.location, bytes ? bytes : 1);
    if (px == nullptr)
        return LV_RES_INV;
    dsc->header.cf = LV_IMG_CF_RAW;
    dsc->header.w = ROM_IMG_RAW_W(d.extent);
    dsc->header.h = ROM_IMG_RAW_H(d.extent);
    dsc->img_data = static_cast<const uint8_t *>(px);
    return LV_RES_OK;
}

} // namespace

lv_img_decoder_t *rom_img_decoder_init(uint8_t *rom_base, uint32_t rom_size)
{
    _lv_img_decoder_init();
    rom_dec.base = rom_base;
    rom_dec.size = rom_base ? rom_size : 0;
    lv_img_decoder_t *d = lv_img_decoder_create();
    if (d == nullptr)
        return nullptr;
    lv_img_decoder_set_info_cb(d, rom_img_decoder_info);
    lv_img_decoder_set_open_cb(d, rom_img_decoder_open);
    lv_img_decoder_set_close_cb(d, rom_img_decoder_close);
    return d;
}

lv_res_t rom_img_decoder_info(lv_img_decoder_t *, const void *src, lv_img_header_t *header)
{
    rom_img_dsc_t d;
    if (!read_dsc(src, &d))
        return LV_RES_INV;
    std::memset(header, 0, sizeof(*header));
    if (d.kind == ROM_IMG_KIND_PNG) {
        if (!png_in_pack(d))
            return LV_RES_INV;
        uint32_t w = be32(rom_dec.base + d.location + PNG_WIDTH_AT);
        uint32_t h = be32(rom_dec.base + d.location + PNG_HEIGHT_AT);
        if (w > ROM_IMG_PNG_MAX_W || h > ROM_IMG_PNG_MAX_H)
            return LV_RES_INV;
        header->cf = LV_IMG_CF_RAW_ALPHA;
        header->w = w;
        header->h = h;
        return LV_RES_OK;
    }
    if (d.kind == ROM_IMG_KIND_RAW) {
        header->cf = LV_IMG_CF_RAW;
        header->w = ROM_IMG_RAW_W(d.extent);
        header->h = ROM_IMG_RAW_H(d.extent);
    }
    /* Any other kind: an empty picture that draws nothing. */
    return LV_RES_OK;
}

lv_res_t rom_img_decoder_open(lv_img_decoder_t *, lv_img_decoder_dsc_t *dsc)
{
    rom_img_dsc_t d;
    if (!read_dsc(dsc->src, &d) || d.extent < ROM_IMG_EXTENT_MIN)
        return LV_RES_INV;
    dsc->img_data = nullptr;
    if (d.kind == ROM_IMG_KIND_PNG && open_png(d, dsc) != LV_RES_OK)
        return LV_RES_INV;
    if (d.kind == ROM_IMG_KIND_RAW && open_raw(d, dsc) != LV_RES_OK)
        return LV_RES_INV;
    rom_img_open_count++;
    std::printf("decode png :%d type:%d\n", (int)rom_img_open_count, (int)d.kind);
    return LV_RES_OK;
}

void rom_img_decoder_close(lv_img_decoder_t *, lv_img_decoder_dsc_t *dsc)
{
    rom_img_dsc_t d{};
    read_dsc(dsc->src, &d);
    rom_img_open_count--;
    std::printf("close decode png :%d  type:%d\n", (int)rom_img_open_count, (int)d.kind);
    if (dsc->img_data == nullptr)
        return;
    /* A raw buffer belongs to its owner. */
    if (d.kind == ROM_IMG_KIND_PNG)
        std::free(const_cast<uint8_t *>(dsc->img_data));
    dsc->img_data = nullptr;
}
