#include "lv_draw_mask.h"

#include <vector>

#include "lv_draw_rect.h"

namespace {

struct Slot {
    void *param;
    void *custom_id;
};

Slot slots[_LV_MASK_MAX_NUM];
thread_local std::vector<lv_opa_t> row;

} // namespace

void lv_draw_mask_radius_init(lv_draw_mask_radius_param_t *param, const lv_area_t *rect, lv_coord_t radius, bool inv)
{
    param->type = LV_DRAW_MASK_TYPE_RADIUS;
    param->cfg.rect = *rect;
    param->cfg.radius = radius;
    param->cfg.outer = inv ? 1 : 0;
}

int16_t lv_draw_mask_add(void *param, void *custom_id)
{
    for (int16_t i = 0; i < _LV_MASK_MAX_NUM; i++) {
        if (slots[i].param == nullptr) {
            slots[i] = {param, custom_id};
            return i;
        }
    }
    return LV_MASK_ID_INV;
}

void *lv_draw_mask_remove_id(int16_t id)
{
    if (id < 0 || id >= _LV_MASK_MAX_NUM)
        return nullptr;
    void *p = slots[id].param;
    slots[id] = {nullptr, nullptr};
    return p;
}

void *lv_draw_mask_remove_custom(void *custom_id)
{
    void *p = nullptr;
    for (Slot &s : slots) {
        if (s.param && s.custom_id == custom_id) {
            p = s.param;
            s = {nullptr, nullptr};
        }
    }
    return p;
}

uint8_t lv_draw_mask_get_cnt(void)
{
    uint8_t n = 0;
    for (const Slot &s : slots)
        n = (uint8_t)(n + (s.param != nullptr));
    return n;
}

lv_draw_mask_res_t lv_draw_mask_apply(lv_opa_t *mask_buf, lv_coord_t abs_x, lv_coord_t abs_y, lv_coord_t len)
{
    bool changed = false;
    if ((lv_coord_t)row.size() < len)
        row.resize((size_t)len);
    for (const Slot &s : slots) {
        if (s.param == nullptr)
            continue;
        auto *p = static_cast<lv_draw_mask_radius_param_t *>(s.param);
        _lv_draw_rrect_row(&p->cfg.rect, p->cfg.radius, abs_y, abs_x, (lv_coord_t)(abs_x + len - 1), row.data());
        for (lv_coord_t i = 0; i < len; i++) {
            lv_opa_t m = p->cfg.outer ? (lv_opa_t)(255 - row[(size_t)i]) : row[(size_t)i];
            if (m != 255) {
                mask_buf[i] = (lv_opa_t)((mask_buf[i] * m) / 255);
                changed = true;
            }
        }
    }
    return changed ? LV_DRAW_MASK_RES_CHANGED : LV_DRAW_MASK_RES_FULL_COVER;
}
