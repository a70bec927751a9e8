/* Image cache: every open ages all entries; hits gain life by their opening time. */
#include "lv_img_cache.h"

#include <climits>
#include <cstring>

#include "../lv_hal/lv_hal_tick.h"
#include "../lv_misc/lv_log.h"
#include "../lv_misc/lv_mem.h"

namespace {

lv_img_cache_entry_t *entries = nullptr;
uint16_t entry_cnt = 0;
lv_img_cache_entry_t temp_entry; /* used when the cache size is 0 */

bool src_match(const void *a, const void *b)
{
    lv_img_src_t t = lv_img_src_get_type(a);
    if (t == LV_IMG_SRC_VARIABLE)
        return a == b;
    if (t != LV_IMG_SRC_FILE || lv_img_src_get_type(b) != LV_IMG_SRC_FILE)
        return false;
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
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
    entries = nullptr;
    entry_cnt = 0;
    std::memset(&temp_entry, 0, sizeof(temp_entry));
}

lv_img_cache_entry_t *_lv_img_cache_get_entries(uint16_t *count)
{
    *count = entry_cnt;
    return entries;
}

lv_img_cache_entry_t *_lv_img_cache_open(const void *src, lv_color_t color)
{
    if (entry_cnt == 0) {
        if (temp_entry.dec_dsc.decoder)
            lv_img_decoder_close(&temp_entry.dec_dsc);
        return open_into(&temp_entry, src, color);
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
        if (src == nullptr || (e->dec_dsc.src && src_match(e->dec_dsc.src, src))) {
            if (e->dec_dsc.decoder)
                lv_img_decoder_close(&e->dec_dsc);
            std::memset(e, 0, sizeof(*e));
        }
    }
}
