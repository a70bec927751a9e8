/* QR-code canvas: qrcodegen encodes, this file only scales the symbol into the buffer. */
#include "qr_canvas.h"

#include <qrcodegen/qrcodegen.h>

#include <algorithm>
#include <cstring>

#include "board/board.h"

static_assert(QR_CANVAS_TEXT_MAX == qrcodegen_BUFFER_LEN_MAX, "the text copy is one symbol buffer");

namespace {

/* The canvas's record grown by what the QR code needs. */
struct QrCanvasExt {
    lv_canvas_ext_t canvas;
    rom_img_dsc_t dsc; /* private copy: the buffer and its size */
    lv_coord_t side;
    lv_color_t dark;
    lv_color_t light;
};

void put_px(uint8_t *buf, size_t index, lv_color_t c)
{
    uint16_t v = lv_color_to16(c);
    buf[index * 2] = (uint8_t)(v & 0xFF); /* little-endian RGB565 */
    buf[index * 2 + 1] = (uint8_t)(v >> 8);
}

/* Scales the symbol into the top-left d x d square of a buffer whose rows are w pixels. */
void draw_symbol(uint8_t *buf, uint32_t w, uint32_t d, const uint8_t *code, lv_color_t dark, lv_color_t light)
{
    uint32_t n = (uint32_t)qrcodegen_getSize(code);
    uint32_t scale = d / n;
    uint32_t margin = (d - scale * n) / 2;
    uint32_t span = scale * n;
    for (uint32_t y = 0; y < d; y++) {
        bool row_in = y >= margin && y - margin < span;
        for (uint32_t x = 0; x < d; x++) {
            bool in = row_in && x >= margin && x - margin < span;
            bool set = in && qrcodegen_getModule(code, (int)((x - margin) / scale), (int)((y - margin) / scale));
            put_px(buf, (size_t)y * w + x, set ? dark : light);
        }
    }
}

QrCanvasExt *ext_of(lv_obj_t *canvas) { return static_cast<QrCanvasExt *>(lv_obj_get_ext_attr(canvas)); }

} // namespace

lv_obj_t *qr_canvas_create(lv_obj_t *parent, const rom_img_dsc_t *dsc, lv_coord_t side, lv_color_t dark,
                           lv_color_t light)
{
    if (dsc == nullptr)
        return nullptr;
    lv_obj_t *c = lv_canvas_create(parent, nullptr);
    if (c == nullptr)
        return nullptr;
    /* The source first (it sizes the object): the canvas's own image record must not be in use
     * when its record grows. */
    lv_img_set_src(c, dsc);
    auto *ext = static_cast<QrCanvasExt *>(lv_obj_allocate_ext_attr(c, sizeof(QrCanvasExt)));
    if (ext == nullptr) {
        lv_obj_del(c);
        return nullptr;
    }
    ext->dsc = *dsc;
    ext->side = side;
    ext->dark = dark;
    ext->light = light;
    return c;
}

int qr_canvas_update(lv_obj_t *canvas, const char *text, uint32_t length)
{
    if (canvas == nullptr || length > QR_CANVAS_TEXT_MAX || (text == nullptr && length != 0))
        return 0;
    uint8_t data[qrcodegen_BUFFER_LEN_MAX];
    uint8_t code[qrcodegen_BUFFER_LEN_MAX];
    if (length != 0)
        std::memcpy(data, text, length);
    if (!qrcodegen_encodeBinary(data, length, code, qrcodegen_Ecc_MEDIUM, qrcodegen_VERSION_MIN,
                                qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true))
        return 0;

    QrCanvasExt *ext = ext_of(canvas);
    if (ext->dsc.tag != ROM_IMG_TAG || ext->dsc.kind != ROM_IMG_KIND_RAW)
        return 0;
    uint32_t w = ROM_IMG_RAW_W(ext->dsc.extent);
    uint32_t h = ROM_IMG_RAW_H(ext->dsc.extent);
    /* Only inside the buffer the descriptor names: a buffer lower than wide gets a symbol
     * as high as the buffer, never rows past its end. */
    uint32_t d = std::min(w, h);
    auto *buf = static_cast<uint8_t *>(board_handle_range(ext->dsc.location, (size_t)w * h * 2));
    if (buf == nullptr || d == 0)
        return 0;
    draw_symbol(buf, w, d, code, ext->dark, ext->light);
    lv_obj_invalidate(canvas);
    return 1;
}

void qr_canvas_delete(lv_obj_t *canvas)
{
    if (canvas == nullptr)
        return;
    lv_img_cache_invalidate_src(&ext_of(canvas)->dsc);
    lv_obj_del(canvas);
}
