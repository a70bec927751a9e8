/* Font driver: GUI fonts drawn from the one TrueType file through FreeType's caches. */
#ifndef LV_FREETYPE_H
#define LV_FREETYPE_H

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H

#include "lvgl/lvgl.h"

LV_C_BEGIN

/* The font file every GUI font is made from (a device path). */
#define LV_FT_FONT_PATH "/app/app/sat_dax.ttf"
/* The screens' fonts lv_init makes, each a face identity of its own with one size. */
#define LV_FT_FONT_COUNT 8u
/* The limits lv_init gives the cache manager: FreeType's default numbers of open faces and
 * sizes (0), and 512 KiB for the glyph caches. Glyphs stay cached within the budget; a face
 * that was closed to make room is opened again from the file when its font is used. */
#define LV_FT_CACHE_FACES 0u
#define LV_FT_CACHE_SIZES 0u
#define LV_FT_CACHE_BYTES 524288u

/* Face record: its address is the face identity given to the cache manager, so every font has
 * a face of its own; the path follows the pointer in the same allocation. */
typedef struct {
    const char *path;
    char path_buf[];
} lv_ft_face_rec_t;

/* Font descriptor, kept in lv_font_t.dsc. */
typedef struct {
    lv_ft_face_rec_t *face;
    lv_font_t *font;
    uint16_t style; /* 0 = plain */
    uint16_t height; /* pixel size */
} lv_ft_font_dsc_t;

/* The fonts of the screens, made by lv_init in this order: 20, 25, 30, 28, 35, 40, 144, 180. */
extern lv_font_t *lv_ft_font_20;
extern lv_font_t *lv_ft_font_25;
extern lv_font_t *lv_ft_font_28;
extern lv_font_t *lv_ft_font_30;
extern lv_font_t *lv_ft_font_35;
extern lv_font_t *lv_ft_font_40;
extern lv_font_t *lv_ft_font_144;
extern lv_font_t *lv_ft_font_180;

/* Starts FreeType, its cache manager and caches (0 faces or sizes = FreeType's defaults).
 * 1 on success, 0 on failure. A second call starts afresh; fonts made before keep working. */
int lv_freetype_init(uint16_t max_faces, uint16_t max_sizes, uint32_t max_bytes);
/* Closes the caches and FreeType. */
void lv_freetype_destroy(void);

/* Makes the GUI font of pixel size px into *font: 1 on success. When the font file cannot be
 * used, 0, and *font gets a plain stand-in font of that size so that text still lays out. */
int lv_ft_font_init_cache(lv_font_t **font, uint16_t px);
/* Drops a font's face from the cache manager and frees its records (stand-ins are kept). */
void lv_ft_font_destroy(lv_font_t *font);
/* True when font is a stand-in made because the font file could not be used. */
bool lv_ft_font_is_fallback(const lv_font_t *font);

/* The cache manager's face requester: opens the face record's file as face 0. */
FT_Error font_face_requester(FTC_FaceID face_id, FT_Library library, FT_Pointer req_data, FT_Face *aface);

/* The library's two font questions. */
bool get_glyph_dsc_cb_cache(const lv_font_t *font, lv_font_glyph_dsc_t *dsc_out, uint32_t unicode_letter,
                            uint32_t unicode_letter_next);
const uint8_t *get_glyph_bitmap_cb_cache(const lv_font_t *font, uint32_t unicode_letter);

LV_C_END
#endif
