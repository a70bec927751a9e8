/* Image cache: every open ages all entries; hits gain life by their opening time. Entries are
 * keyed by the descriptor's location word. */
#include "lv_img_cache.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "../lv_hal/lv_hal_tick.h"
#include "../lv_misc/lv_log.h"
#include "../lv_misc/lv_mem.h"
#include "lv_img_rom.h"

namespace {

lv_img_cache_entry_t *entries = nullptr;
uint16_t entry_cnt = 0;

constexpr const char *kNoCache = "lv_img_cache_open: the cache size is 0";

/* The location word of a descriptor; false for anything that is not one (its bytes past the
 * first may not even exist). */
bool location_of(const void *src, uint32_t *loc)
{
    if (lv_img_src_get_type(src) != LV_IMG_SRC_FILE)
        return false;
    std::memcpy(loc, static_cast<const uint8_t *>(src) + offsetof(rom_img_dsc_t, location), sizeof(*loc));
    return true;
}

/* Two descriptors of one location share an entry, whatever their kind, extent or reserved
 * bytes: a pack offset names one PNG, a raw buffer is known by its address. */
bool src_match(const void *a, const void *b)
{
    uint32_t la, lb;
    return location_of(a, &la) && location_of(b, &lb) && la == lb;
}

void entry_empty(lv_img_cache_entry_t *e)
{
    if (e->dec_dsc.decoder)
        lv_img_decoder_close(&e->dec_dsc);
    std::memset(e, 0, sizeof(*e));
}

lv_img_cache_entry_t *open_into(lv_img_cache_entry_t *e, const void *src, lv_color_t color)
{
    uint32_t t_start = lv_tick_get();
    e->dec_dsc.time_to_open = 0;
    lv_res_t res = lv_img_decoder_open(&e->dec_dsc, src, color);
    if (res == LV_RES_INV) {
        LV_LOG_WARN("Image draw cannot open the image resource");
        lv_img_decoder_close(&e->dec_dsc);
        std::memset(e, 0, sizeof(*e));
        e->life = INT32_MIN;
        return nullptr;
    }
    e->life = 0;
    if (e->dec_dsc.time_to_open == 0)
        e->dec_dsc.time_to_open = lv_tick_elaps(t_start);
    if (e->dec_dsc.time_to_open == 0)
        e->dec_dsc.time_to_open = 1;
    return e;
}

} // namespace

void _lv_img_cache_reset(void)
{
    /* Opened pictures are released (decoded PNGs are heap memory, not pool memory). */
    for (uint16_t i = 0; i < entry_cnt; i++)
        entry_empty(&entries[i]);
    entries = nullptr;
    entry_cnt = 0;
}

lv_img_cache_entry_t *_lv_img_cache_get_entries(uint16_t *count)
{
    *count = entry_cnt;
    return entries;
}

lv_img_cache_entry_t *_lv_img_cache_open(const void *src, lv_color_t color)
{
    /* Nothing is opened without a cache to keep it: the image is not drawn. */
    if (entry_cnt == 0) {
        LV_LOG_WARN("%s", kNoCache);
        return nullptr;
    }
    for (uint16_t i = 0; i < entry_cnt; i++) {
        if (entries[i].life > INT32_MIN + LV_IMG_CACHE_AGING)
            entries[i].life -= LV_IMG_CACHE_AGING;
    }
    for (uint16_t i = 0; i < entry_cnt; i++) {
        lv_img_cache_entry_t *e = &entries[i];
        if (e->dec_dsc.decoder && e->dec_dsc.color.full == color.full && src_match(e->dec_dsc.src, src)) {
            e->life += (int32_t)e->dec_dsc.time_to_open * LV_IMG_CACHE_LIFE_GAIN;
            if (e->life > LV_IMG_CACHE_LIFE_LIMIT)
                e->life = LV_IMG_CACHE_LIFE_LIMIT;
            return e;
        }
    }
    lv_img_cache_entry_t *victim = &entries[0];
    for (uint16_t i = 1; i < entry_cnt; i++)
        if (entries[i].life < victim->life)
            victim = &entries[i];
    if (victim->dec_dsc.src)
        lv_img_decoder_close(&victim->dec_dsc);
    return open_into(victim, src, color);
}

void lv_img_cache_set_size(uint16_t new_slot_num)
{
    if (entries) {
        for (uint16_t i = 0; i < entry_cnt; i++)
            if (entries[i].dec_dsc.decoder)
                lv_img_decoder_close(&entries[i].dec_dsc);
        lv_mem_free(entries);
    }
    entries = nullptr;
    entry_cnt = 0;
    if (new_slot_num == 0)
        return;
    entries = static_cast<lv_img_cache_entry_t *>(lv_mem_alloc(sizeof(lv_img_cache_entry_t) * new_slot_num));
    if (entries == nullptr)
        return;
    std::memset(entries, 0, sizeof(lv_img_cache_entry_t) * new_slot_num);
    entry_cnt = new_slot_num;
}

void lv_img_cache_invalidate_src(const void *src)
{
    for (uint16_t i = 0; i < entry_cnt; i++) {
        lv_img_cache_entry_t *e = &entries[i];
        if (src == nullptr || (e->dec_dsc.src && src_match(e->dec_dsc.src, src)))
            entry_empty(e);
    }
}

void lv_img_cache_clear_all(void) { lv_img_cache_invalidate_src(nullptr); }

lv_img_cache_entry_t *lv_img_cache_png_get_from_rom_bin(const void *src)
{
    if (src == nullptr)
        return nullptr;
    if (entry_cnt == 0) {
        LV_LOG_WARN("%s", kNoCache);
        return nullptr;
    }
    for (uint16_t i = 0; i < entry_cnt; i++)
        if (entries[i].dec_dsc.src && src_match(entries[i].dec_dsc.src, src))
            return &entries[i];
    return nullptr;
}
