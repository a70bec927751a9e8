/* QR-code canvas: shows a text as a QR code in a caller's RGB565 buffer, in two colours. */
#ifndef QR_CANVAS_H
#define QR_CANVAS_H

#include "lvgl/lvgl.h" /* rom_img_dsc_t: the image model's descriptor (lv_img_rom.h) */

LV_C_BEGIN

/* Longest text the working buffers hold (the largest symbol's buffer, version 40). */
#define QR_CANVAS_TEXT_MAX 3918u

/* A canvas child of parent showing the raw buffer that dsc names (kind 1); side is the
 * canvas's nominal side, kept but not used for drawing. NULL when the canvas is refused. */
lv_obj_t *qr_canvas_create(lv_obj_t *parent, const rom_img_dsc_t *dsc, lv_coord_t side, lv_color_t dark,
                           lv_color_t light);
/* Encodes length bytes of text (byte mode, level medium, versions 1-40) and draws the symbol
 * into the buffer: 1 when drawn, 0 when the text is too long or the buffer unusable. */
int qr_canvas_update(lv_obj_t *canvas, const char *text, uint32_t length);
/* Drops the canvas's image from the image cache and deletes it. */
void qr_canvas_delete(lv_obj_t *canvas);

LV_C_END
#endif
