/* Font driver: FreeType's cache manager opens faces on demand, the small-bitmap cache serves
 * 8-bit grey glyphs, and glyphs too large for it come from the image cache instead. */
#include "lv_freetype.h"

#include FT_MODULE_H
#include FT_SYSTEM_H

#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "board/board.h"

lv_font_t *lv_ft_font_20;
lv_font_t *lv_ft_font_25;
lv_font_t *lv_ft_font_28;
lv_font_t *lv_ft_font_30;
lv_font_t *lv_ft_font_35;
lv_font_t *lv_ft_font_40;
lv_font_t *lv_ft_font_144;
lv_font_t *lv_ft_font_180;

namespace {

/* Space added below the face's own line height, so lines of the screens breathe. */
constexpr lv_coord_t kLineGap = 10;
/* Rendered glyphs: 8-bit grey, hinted as FreeType does by default. */
constexpr FT_Int32 kLoadFlags = FT_LOAD_DEFAULT | FT_LOAD_RENDER;
/* The small-bitmap cache marks a glyph it could not keep (too large for its byte-sized
 * fields) with no buffer and this width. */
constexpr unsigned kSbitTooLarge = 255;

/* The glyph whose metrics were asked last; its bitmap is what the next bitmap question gets. */
struct LastGlyph {
    const lv_font_t *font = nullptr;
    uint32_t letter = 0;
    const uint8_t *bitmap = nullptr;
};

/* FreeType's memory: every block starts zeroed. The cache manager (FreeType 2.12) leaves its
 * byte count unset in a fresh block; a block that held other data made the manager think it
 * was over budget, so it dropped every cached glyph at each lookup and rendered it again. */
void *ft_alloc(FT_Memory, long size) { return std::calloc(1, (size_t)size); }
void ft_free(FT_Memory, void *block) { std::free(block); }
void *ft_realloc(FT_Memory, long, long new_size, void *block) { return std::realloc(block, (size_t)new_size); }

struct FtState {
    FT_MemoryRec_ memory{nullptr, ft_alloc, ft_free, ft_realloc};
    FT_Library library = nullptr;
    FTC_Manager manager = nullptr;
    FTC_CMapCache cmap_cache = nullptr;
    FTC_SBitCache sbit_cache = nullptr;
    FTC_ImageCache image_cache = nullptr;
    LastGlyph last;
    std::vector<uint8_t> packed; /* last glyph's rows when the cache's layout is not ours */
    /* Glyphs found too large for the small-bitmap cache, by face identity and glyph index: the
     * cache would render them again at every lookup only to drop them. */
    std::set<std::pair<FTC_FaceID, FT_UInt>> large;
};

/* GUI thread only, like the rest of the library. */
FtState ft;

/* Rows of w bytes, one grey level each, as the label drawer reads them. */
const uint8_t *grey_rows(const uint8_t *buf, unsigned w, unsigned h, int pitch, unsigned mode)
{
    if (buf == nullptr || w == 0 || h == 0)
        return nullptr;
    if (mode == FT_PIXEL_MODE_GRAY && pitch == (int)w)
        return buf;
    if (mode != FT_PIXEL_MODE_GRAY && mode != FT_PIXEL_MODE_MONO)
        return nullptr;
    unsigned stride = (unsigned)(pitch < 0 ? -pitch : pitch);
    ft.packed.resize((size_t)w * h);
    for (unsigned r = 0; r < h; r++) {
        /* A negative pitch means the bottom row comes first in memory. */
        const uint8_t *row = buf + (size_t)(pitch < 0 ? h - 1 - r : r) * stride;
        uint8_t *out = ft.packed.data() + (size_t)r * w;
        if (mode == FT_PIXEL_MODE_GRAY)
            std::memcpy(out, row, w);
        else
            for (unsigned c = 0; c < w; c++)
                out[c] = (row[c >> 3] >> (7 - (c & 7))) & 1 ? 255 : 0;
    }
    return ft.packed.data();
}

void empty_glyph(lv_font_glyph_dsc_t *g)
{
    g->adv_w = 0;
    g->box_w = 0;
    g->box_h = 0;
    g->ofs_x = 0;
    g->ofs_y = 0;
    g->bpp = 0;
}

/* A glyph the small-bitmap cache could not hold: rendered through the image cache. */
bool lookup_large(FTC_ImageType type, FT_UInt index, lv_font_glyph_dsc_t *g, const uint8_t **bitmap)
{
    FT_Glyph glyph = nullptr;
    if (ft.image_cache == nullptr || FTC_ImageCache_Lookup(ft.image_cache, type, index, &glyph, nullptr) != 0 ||
        glyph->format != FT_GLYPH_FORMAT_BITMAP) {
        LV_LOG_ERROR("ImageCache_Lookup error");
        return false;
    }
    auto *bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
    const FT_Bitmap &bm = bg->bitmap;
    g->adv_w = (uint16_t)((glyph->advance.x + 0x8000) >> 16); /* 16.16 */
    g->box_w = (uint16_t)bm.width;
    g->box_h = (uint16_t)bm.rows;
    g->ofs_x = (int16_t)bg->left;
    g->ofs_y = (int16_t)(bg->top - (FT_Int)bm.rows);
    g->bpp = 8;
    *bitmap = grey_rows(bm.buffer, bm.width, bm.rows, bm.pitch, bm.pixel_mode);
    return true;
}

/* Metrics (and the bitmap) of one glyph of a FreeType font. */
bool lookup(const lv_font_t *font, uint32_t letter, lv_font_glyph_dsc_t *g, const uint8_t **bitmap)
{
    empty_glyph(g);
    *bitmap = nullptr;
    if (letter < 0x20)
        return true;
    if (ft.manager == nullptr)
        return false;
    auto *fd = static_cast<const lv_ft_font_dsc_t *>(font->dsc);
    FTC_FaceID id = fd->face;
    FT_Face face = nullptr;
    if (FTC_Manager_LookupFace(ft.manager, id, &face) != 0)
        return false;
    FT_Int cmap = face->charmap ? FT_Get_Charmap_Index(face->charmap) : -1;
    /* A letter the face lacks maps to glyph 0, the face's missing-glyph shape, which is drawn
       with its own advance so that the text shows something is missing. */
    FT_UInt index = FTC_CMapCache_Lookup(ft.cmap_cache, id, cmap, letter);

    FTC_ImageTypeRec type{id, fd->height, fd->height, kLoadFlags};
    if (ft.large.count({id, index}) != 0)
        return lookup_large(&type, index, g, bitmap);
    FTC_SBit sbit = nullptr;
    if (FTC_SBitCache_Lookup(ft.sbit_cache, &type, index, &sbit, nullptr) != 0) {
        LV_LOG_ERROR("SBitCache_Lookup error");
        return false;
    }
    if (sbit->buffer == nullptr && sbit->width == kSbitTooLarge) {
        ft.large.insert({id, index});
        return lookup_large(&type, index, g, bitmap);
    }
    g->adv_w = (uint16_t)sbit->xadvance;
    g->box_w = sbit->width;
    g->box_h = sbit->height;
    g->ofs_x = sbit->left;
    g->ofs_y = (int16_t)(sbit->top - sbit->height);
    g->bpp = 8;
    *bitmap = grey_rows(sbit->buffer, sbit->width, sbit->height, sbit->pitch, sbit->format);
    return true;
}

/* A face identity about to be freed (its address may come back for another font). */
void forget_large(FTC_FaceID id)
{
    auto it = ft.large.lower_bound({id, 0});
    while (it != ft.large.end() && it->first == id)
        it = ft.large.erase(it);
}

int8_t to_i8(long v) { return (int8_t)(v < -128 ? -128 : v > 127 ? 127 : v); }

} // namespace

FT_Error font_face_requester(FTC_FaceID face_id, FT_Library library, FT_Pointer, FT_Face *aface)
{
    auto *rec = static_cast<const lv_ft_face_rec_t *>(face_id);
    FT_Error err = FT_New_Face(library, board_path(rec->path).c_str(), 0, aface);
    if (err != 0)
        LV_LOG_ERROR("FT_New_Face error:%d\n", err);
    return err;
}

int lv_freetype_init(uint16_t max_faces, uint16_t max_sizes, uint32_t max_bytes)
{
    if (ft.library != nullptr)
        lv_freetype_destroy();
    FT_Error err = FT_New_Library(&ft.memory, &ft.library);
    if (err == 0) {
        FT_Add_Default_Modules(ft.library);
        FT_Set_Default_Properties(ft.library);
    }
    if (err != 0) {
        LV_LOG_ERROR("init freeType error(%d)", err);
        ft.library = nullptr;
        return 0;
    }
    if (FTC_Manager_New(ft.library, max_faces, max_sizes, max_bytes, font_face_requester, nullptr, &ft.manager) != 0) {
        FT_Done_Library(ft.library);
        ft.library = nullptr;
        ft.manager = nullptr;
        LV_LOG_ERROR("Failed to open cache manager");
        return 0;
    }
    const char *fail = nullptr;
    if (FTC_CMapCache_New(ft.manager, &ft.cmap_cache) != 0)
        fail = "Failed to open Cmap Cache";
    else if (FTC_SBitCache_New(ft.manager, &ft.sbit_cache) != 0)
        fail = "Failed to open sbit cache";
    else if (FTC_ImageCache_New(ft.manager, &ft.image_cache) != 0)
        fail = "Failed to open image cache";
    if (fail != nullptr) {
        LV_LOG_ERROR("%s", fail);
        lv_freetype_destroy();
        return 0;
    }
    return 1;
}

void lv_freetype_destroy(void)
{
    if (ft.manager != nullptr)
        FTC_Manager_Done(ft.manager); /* also frees the caches and the faces it opened */
    if (ft.library != nullptr)
        FT_Done_Library(ft.library);
    ft.manager = nullptr;
    ft.library = nullptr;
    ft.cmap_cache = nullptr;
    ft.sbit_cache = nullptr;
    ft.image_cache = nullptr;
    ft.last = LastGlyph{};
    ft.large.clear();
}

int lv_ft_font_init_cache(lv_font_t **out, uint16_t px)
{
    if (out == nullptr)
        return 0;
    size_t path_len = std::strlen(LV_FT_FONT_PATH) + 1;
    auto *dsc = static_cast<lv_ft_font_dsc_t *>(lv_mem_alloc(sizeof(lv_ft_font_dsc_t)));
    auto *font = static_cast<lv_font_t *>(lv_mem_alloc(sizeof(lv_font_t)));
    auto *face = static_cast<lv_ft_face_rec_t *>(lv_mem_alloc(sizeof(lv_ft_face_rec_t) + path_len));
    auto free_all = [&] {
        lv_mem_free(dsc);
        lv_mem_free(font);
        lv_mem_free(face);
    };
    if (dsc == nullptr || font == nullptr || face == nullptr) {
        free_all();
        return 0;
    }
    std::memcpy(face->path_buf, LV_FT_FONT_PATH, path_len);
    face->path = face->path_buf;
    *dsc = lv_ft_font_dsc_t{face, font, 0, px};

    FTC_ScalerRec scaler{face, px, px, 1, 0, 0}; /* pixel sizes */
    FT_Size size = nullptr;
    if (ft.manager == nullptr || FTC_Manager_LookupSize(ft.manager, &scaler, &size) != 0) {
        /* The face record's address may come back for another font: forget it first. */
        if (ft.manager != nullptr)
            FTC_Manager_RemoveFaceID(ft.manager, face);
        forget_large(face);
        free_all();
        LV_LOG_ERROR("Failed to LookupSize");
        return 0;
    }
    const FT_Size_Metrics &m = size->metrics;
    *font = lv_font_t{};
    font->get_glyph_dsc = get_glyph_dsc_cb_cache;
    font->get_glyph_bitmap = get_glyph_bitmap_cb_cache;
    font->line_height = (lv_coord_t)((m.height >> 6) + kLineGap);
    font->base_line = (lv_coord_t)-(m.descender >> 6);
    font->subpx = LV_FONT_SUBPX_NONE;
    font->underline_position = to_i8(FT_MulFix(size->face->underline_position, m.y_scale) >> 6);
    long thickness = FT_MulFix(size->face->underline_thickness, m.y_scale) >> 6;
    font->underline_thickness = to_i8(thickness < 1 ? 1 : thickness);
    font->dsc = dsc;
    *out = font;
    return 1;
}

void lv_ft_font_destroy(lv_font_t *font)
{
    if (font == nullptr || font->get_glyph_dsc != get_glyph_dsc_cb_cache)
        return;
    auto *dsc = static_cast<lv_ft_font_dsc_t *>(font->dsc);
    if (ft.manager != nullptr)
        FTC_Manager_RemoveFaceID(ft.manager, dsc->face);
    forget_large(dsc->face);
    if (ft.last.font == font)
        ft.last = LastGlyph{};
    lv_mem_free(dsc->face);
    lv_mem_free(dsc);
    lv_mem_free(font);
}

bool get_glyph_dsc_cb_cache(const lv_font_t *font, lv_font_glyph_dsc_t *dsc_out, uint32_t unicode_letter, uint32_t)
{
    const uint8_t *bitmap = nullptr;
    bool ok = lookup(font, unicode_letter, dsc_out, &bitmap);
    ft.last = ok ? LastGlyph{font, unicode_letter, bitmap} : LastGlyph{};
    return ok;
}

const uint8_t *get_glyph_bitmap_cb_cache(const lv_font_t *font, uint32_t unicode_letter)
{
    /* The library asks right after the metrics; anything else is looked up again. */
    if (ft.last.font != font || ft.last.letter != unicode_letter) {
        lv_font_glyph_dsc_t g;
        get_glyph_dsc_cb_cache(font, &g, unicode_letter, 0);
    }
    return ft.last.bitmap;
}
