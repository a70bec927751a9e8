/* The mask list and the five mask kinds. Edges are anti-aliased: a pixel cut by an edge keeps
 * the share of it that lies on the kept side (a linear estimate from its centre's distance). */
#include "lv_draw_mask.h"

#include <algorithm>
#include <vector>

#include "../lv_misc/lv_math.h"
#include "lv_draw_rect.h"

namespace {

constexpr int32_t kFine = 256; /* sub-pixel steps per pixel of the line equations */

// One list shared by all drawing, with a null param marking a free slot. It holds pointers only;
// the parameters belong to whoever added them.
_lv_draw_mask_saved_arr_t slots;
// Coverage of the current row, computed by radius_cb before it is multiplied in.
thread_local std::vector<lv_opa_t> row;

// Product of two opacities on the 0..255 scale: 128 and 128 give 64, and 255 leaves the other
// value as it is.
inline lv_opa_t mul(lv_opa_t a, lv_opa_t b) { return (lv_opa_t)LV_MATH_UDIV255((uint32_t)a * b); }

/* Tracks what a mask did to a row. */
struct RowResult {
    bool changed = false;
    // Starts true and is cleared by the first visible pixel, so a row without pixels counts as
    // transparent.
    bool all_zero = true;
    void take(lv_opa_t v)
    {
        changed |= v != 255;
        all_zero &= v == 0;
    }
    lv_draw_mask_res_t res() const
    {
        // all_zero has to be asked first, because a row of zeros is also marked as changed.
        return all_zero ? LV_DRAW_MASK_RES_TRANSP : changed ? LV_DRAW_MASK_RES_CHANGED : LV_DRAW_MASK_RES_FULL_COVER;
    }
};

/* Kept share (0..255) of pixels along a row for one line: g grows by step per pixel; the
 * pixel is whole on the kept side from g >= half, gone from g <= -half. */
struct LineWalk {
    int64_t g, step, half;
    LineWalk(const lv_draw_mask_line_param_t *p, lv_coord_t x, lv_coord_t y)
    {
        // Distance is measured at the pixel's centre, half a pixel in from its corner.
        int64_t xc = (int64_t)x * kFine + kFine / 2, yc = (int64_t)y * kFine + kFine / 2;
        int64_t f = (xc - p->origo_x) * p->dy - (yc - p->origo_y) * p->dx;
        // |dx| + |dy| scales the soft edge to the line's slope. For a vertical line with dy = 256,
        // half is 32768 and step is 65536 either way, so the share goes from 0 to 255 within one
        // pixel.
        int64_t d = (int64_t)LV_MATH_ABS(p->dx) + LV_MATH_ABS(p->dy);
        g = p->keep_sign * f;
        // One pixel to the right adds kFine to xc and so kFine * dy to f; the row then needs no
        // further multiplications for g.
        step = (int64_t)p->keep_sign * kFine * p->dy;
        half = d * (kFine / 2);
    }
    // Returns the share of the current pixel and moves on to the next, so it must be called
    // exactly once a pixel, from left to right. On the line itself g is 0 and the share is 127.
    lv_opa_t next()
    {
        lv_opa_t v;
        if (g >= half)
            v = 255;
        else if (g <= -half)
            v = 0;
        else
            v = (lv_opa_t)((g + half) * 255 / (2 * half));
        g += step;
        return v;
    }
};

/* Multiplies a row by the opacities next() gives pixel by pixel. */
template <typename Next> lv_draw_mask_res_t apply_row(lv_opa_t *buf, lv_coord_t len, Next next)
{
    RowResult r;
    for (lv_coord_t i = 0; i < len; i++) {
        lv_opa_t v = next(i);
        // A value of 255 changes nothing, so the multiplication is saved.
        if (v != 255)
            buf[i] = mul(buf[i], v);
        r.take(v);
    }
    return r.res();
}

// A keep_sign of 0 marks a line whose two points coincide; it has no sides and masks nothing.
lv_draw_mask_res_t line_cb(lv_opa_t *buf, lv_coord_t x, lv_coord_t y, lv_coord_t len, void *param)
{
    auto *p = static_cast<lv_draw_mask_line_param_t *>(param);
    if (p->keep_sign == 0)
        return LV_DRAW_MASK_RES_FULL_COVER;
    LineWalk w(p, x, y);
    return apply_row(buf, len, [&](lv_coord_t) { return w.next(); });
}

// Combines the two edge lines of the wedge pixel by pixel. A full turn keeps the row untouched and
// a zero angle clears it, because two coinciding rays could not tell these cases apart.
lv_draw_mask_res_t angle_cb(lv_opa_t *buf, lv_coord_t x, lv_coord_t y, lv_coord_t len, void *param)
{
    auto *p = static_cast<lv_draw_mask_angle_param_t *>(param);
    if (p->delta_deg >= 360)
        return LV_DRAW_MASK_RES_FULL_COVER;
    if (p->delta_deg == 0) {
        std::fill(buf, buf + len, (lv_opa_t)0);
        return LV_DRAW_MASK_RES_TRANSP;
    }
    /* Up to half a turn the wedge is where both half-planes meet, beyond it where either is. */
    bool narrow = p->delta_deg <= 180;
    LineWalk ws(&p->start_line, x, y), we(&p->end_line, x, y);
    return apply_row(buf, len, [&](lv_coord_t) {
        // Both walks must advance on every pixel, whichever value is used, to stay in step.
        lv_opa_t a = ws.next(), b = we.next();
        return narrow ? LV_MATH_MIN(a, b) : LV_MATH_MAX(a, b);
    });
}

lv_draw_mask_res_t radius_cb(lv_opa_t *buf, lv_coord_t x, lv_coord_t y, lv_coord_t len, void *param)
{
    auto *p = static_cast<lv_draw_mask_radius_param_t *>(param);
    const lv_area_t &a = p->cfg.rect;
    // A row that misses the rectangle needs no coverage: the outer variant keeps it whole, the
    // inner one clears it.
    if (y < a.y1 || y > a.y2 || x > a.x2 || x + len - 1 < a.x1) {
        if (p->cfg.outer)
            return LV_DRAW_MASK_RES_FULL_COVER;
        std::fill(buf, buf + len, (lv_opa_t)0);
        return LV_DRAW_MASK_RES_TRANSP;
    }
    // The coverage call below writes len values, so the buffer has to be large enough first.
    if ((lv_coord_t)row.size() < len)
        row.resize((size_t)len);
    _lv_draw_rrect_row(&a, p->cfg.radius, y, x, (lv_coord_t)(x + len - 1), row.data());
    return apply_row(buf, len, [&](lv_coord_t i) {
        // The outer variant keeps what the rounded rectangle leaves: a corner pixel covered by 200
        // keeps 55.
        return p->cfg.outer ? (lv_opa_t)(255 - row[(size_t)i]) : row[(size_t)i];
    });
}

/* The part of a row inside coords, as indexes into the row; false if none. */
bool row_span(const lv_area_t &c, lv_coord_t x, lv_coord_t y, lv_coord_t len, int32_t *i1, int32_t *i2)
{
    // Indexes are relative to x. A row of 20 pixels from x = 10 and an area from 15 to 40 give i1
    // = 5 and i2 = 19.
    if (y < c.y1 || y > c.y2)
        return false;
    *i1 = LV_MATH_MAX(0, c.x1 - x);
    *i2 = LV_MATH_MIN((int32_t)len - 1, c.x2 - x);
    return *i1 <= *i2;
}

// Multiplies the part of the row inside coords by one opacity that depends only on y; pixels
// outside coords are kept.
lv_draw_mask_res_t fade_cb(lv_opa_t *buf, lv_coord_t x, lv_coord_t y, lv_coord_t len, void *param)
{
    auto *p = static_cast<lv_draw_mask_fade_param_t *>(param);
    int32_t i1, i2;
    if (!row_span(p->cfg.coords, x, y, len, &i1, &i2))
        return LV_DRAW_MASK_RES_FULL_COVER;
    lv_opa_t v;
    // Between the two heights the opacity is interpolated: from 255 at y 10 to 0 at y 20, row 15
    // gets 255 - 127 = 128. The division cannot be by zero, because if y_bottom is not below y_top
    // every y falls into one of the first two cases.
    if (y <= p->cfg.y_top)
        v = p->cfg.opa_top;
    else if (y >= p->cfg.y_bottom)
        v = p->cfg.opa_bottom;
    else
        v = (lv_opa_t)(p->cfg.opa_top + (int32_t)(p->cfg.opa_bottom - p->cfg.opa_top) * (y - p->cfg.y_top) /
                                            (p->cfg.y_bottom - p->cfg.y_top));
    if (v == 255)
        return LV_DRAW_MASK_RES_FULL_COVER;
    for (int32_t i = i1; i <= i2; i++)
        buf[i] = mul(buf[i], v);
    // Transparent may be reported only if the span fills the row, since lv_draw_mask_apply stops
    // at that answer and pixels outside the span are still visible.
    return v == 0 && i1 == 0 && i2 == len - 1 ? LV_DRAW_MASK_RES_TRANSP : LV_DRAW_MASK_RES_CHANGED;
}

lv_draw_mask_res_t map_cb(lv_opa_t *buf, lv_coord_t x, lv_coord_t y, lv_coord_t len, void *param)
{
    auto *p = static_cast<lv_draw_mask_map_param_t *>(param);
    int32_t i1, i2;
    if (p->cfg.map == nullptr || !row_span(p->cfg.coords, x, y, len, &i1, &i2))
        return LV_DRAW_MASK_RES_FULL_COVER;
    const lv_area_t &c = p->cfg.coords;
    // Map position of the first covered pixel. For a map 8 wide at (10, 5) and a row at x = 8, y =
    // 7, i1 is 2 and the index is 2 * 8 + 0 = 16.
    const lv_opa_t *m = p->cfg.map + (size_t)(y - c.y1) * lv_area_get_width(&c) + (x + i1 - c.x1);
    RowResult r;
    for (int32_t i = i1; i <= i2; i++, m++) {
        if (*m != 255)
            buf[i] = mul(buf[i], *m);
        r.take(*m);
    }
    if (i1 > 0 || i2 < len - 1)
        r.all_zero = false; /* pixels outside the map keep their opacity */
    return r.res();
}

int32_t fine(lv_coord_t v) { return (int32_t)v * kFine; }

} // namespace

// Sets up a line from two points in 1/256 pixels; the other line set-ups and the angle mask come
// through here. keep_sign 1 keeps the side where (x - x1) * dy - (y - y1) * dx is positive, -1 the
// other.
void _lv_draw_mask_line_init_fine(lv_draw_mask_line_param_t *param, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                  int8_t keep_sign)
{
    *param = lv_draw_mask_line_param_t{};
    param->dsc.cb = line_cb;
    param->dsc.type = LV_DRAW_MASK_TYPE_LINE;
    // cfg holds whole pixels for information; the callback works from origo, dx and dy.
    param->cfg.p1 = {(lv_coord_t)(x1 / kFine), (lv_coord_t)(y1 / kFine)};
    param->cfg.p2 = {(lv_coord_t)(x2 / kFine), (lv_coord_t)(y2 / kFine)};
    param->origo_x = x1;
    param->origo_y = y1;
    param->dx = x2 - x1;
    param->dy = y2 - y1;
    param->keep_sign = (x1 == x2 && y1 == y2) ? 0 : keep_sign;
}

void lv_draw_mask_line_points_init(lv_draw_mask_line_param_t *param, lv_coord_t p1x, lv_coord_t p1y, lv_coord_t p2x,
                                   lv_coord_t p2y, lv_draw_mask_line_side_t side)
{
    int32_t dx = p2x - p1x, dy = p2y - p1y;
    // A horizontal line has no left or right and a vertical one no top or bottom, so such a side
    // is replaced by one that exists: left and top stand for each other, as do right and bottom.
    if (dy == 0 && side == LV_DRAW_MASK_LINE_SIDE_LEFT)
        side = LV_DRAW_MASK_LINE_SIDE_TOP;
    else if (dy == 0 && side == LV_DRAW_MASK_LINE_SIDE_RIGHT)
        side = LV_DRAW_MASK_LINE_SIDE_BOTTOM;
    else if (dx == 0 && side == LV_DRAW_MASK_LINE_SIDE_TOP)
        side = LV_DRAW_MASK_LINE_SIDE_LEFT;
    else if (dx == 0 && side == LV_DRAW_MASK_LINE_SIDE_BOTTOM)
        side = LV_DRAW_MASK_LINE_SIDE_RIGHT;
    /* f = (x - x1) * dy - (y - y1) * dx grows to the right when dy > 0 and upwards when dx > 0. */
    int8_t sign;
    switch (side) {
    // For a line going down, dy > 0, a pixel to the right has a positive f, so keeping the left
    // needs -1.
    case LV_DRAW_MASK_LINE_SIDE_LEFT: sign = dy > 0 ? -1 : 1; break;
    case LV_DRAW_MASK_LINE_SIDE_RIGHT: sign = dy > 0 ? 1 : -1; break;
    case LV_DRAW_MASK_LINE_SIDE_TOP: sign = dx > 0 ? 1 : -1; break;
    default: sign = dx > 0 ? -1 : 1; break;
    }
    // The points are pixel corners here, not centres as in draw_skew. A vertical line at x = 10
    // keeping the right therefore has pixel 10 whole and pixel 9 gone, without a half-covered
    // column.
    _lv_draw_mask_line_init_fine(param, fine(p1x), fine(p1y), fine(p2x), fine(p2y), sign);
    // Has to follow the call above, which resets the whole parameter.
    param->cfg.p1 = {p1x, p1y};
    param->cfg.p2 = {p2x, p2y};
    param->cfg.side = side;
}

void lv_draw_mask_line_angle_init(lv_draw_mask_line_param_t *param, lv_coord_t p1x, lv_coord_t py, int16_t angle,
                                  lv_draw_mask_line_side_t side)
{
    // % keeps the sign, so -90 first stays -90 and then becomes 270.
    angle = (int16_t)(angle % 360);
    if (angle < 0)
        angle = (int16_t)(angle + 360);
    /* A second point far along the direction keeps the angle's precision. */
    lv_coord_t p2x = (lv_coord_t)(p1x + (_lv_trigo_sin((int16_t)(angle + 90)) >> 5));
    // y grows downwards, so angles run clockwise from the right: 0 degrees points right and 90
    // degrees down.
    lv_coord_t p2y = (lv_coord_t)(py + (_lv_trigo_sin(angle) >> 5));
    lv_draw_mask_line_points_init(param, p1x, py, p2x, p2y, side);
}

// Stores the wedge from start_angle clockwise to end_angle as two lines through the vertex and the
// angle between them, which angle_cb uses to choose how they combine.
void lv_draw_mask_angle_init(lv_draw_mask_angle_param_t *param, lv_coord_t vertex_x, lv_coord_t vertex_y,
                             lv_coord_t start_angle, lv_coord_t end_angle)
{
    // Angles outside 0..360 are clamped, not wrapped, so -30 becomes 0.
    start_angle = (lv_coord_t)LV_MATH_MIN(LV_MATH_MAX(start_angle, 0), 360);
    end_angle = (lv_coord_t)LV_MATH_MIN(LV_MATH_MAX(end_angle, 0), 360);
    *param = lv_draw_mask_angle_param_t{};
    param->dsc.cb = angle_cb;
    param->dsc.type = LV_DRAW_MASK_TYPE_ANGLE;
    param->cfg.vertex_p = {vertex_x, vertex_y};
    param->cfg.start_angle = start_angle;
    param->cfg.end_angle = end_angle;
    // An end before the start passes through 0: from 300 to 60 is 60 + 360 - 300 = 120 degrees.
    // Equal angles give 0, an empty wedge, while 0 to 360 gives the full turn.
    param->delta_deg = (uint16_t)(end_angle >= start_angle ? end_angle - start_angle : end_angle + 360 - start_angle);
    int32_t vx = fine(vertex_x), vy = fine(vertex_y);
    // Only the direction matters for a line, so the sine values can be added as they are. They
    // make the second point far enough away to hold the angle well.
    auto ray = [&](lv_draw_mask_line_param_t *l, lv_coord_t deg, int8_t sign) {
        int32_t dx = _lv_trigo_sin((int16_t)(deg + 90)), dy = _lv_trigo_sin((int16_t)deg);
        _lv_draw_mask_line_init_fine(l, vx, vy, vx + dx, vy + dy, sign);
    };
    /* Kept: clockwise of the start ray and counter-clockwise of the end ray. */
    ray(&param->start_line, start_angle, -1);
    ray(&param->end_line, end_angle, 1);
}

void lv_draw_mask_radius_init(lv_draw_mask_radius_param_t *param, const lv_area_t *rect, lv_coord_t radius, bool inv)
{
    *param = lv_draw_mask_radius_param_t{};
    param->dsc.cb = radius_cb;
    param->dsc.type = LV_DRAW_MASK_TYPE_RADIUS;
    // The rectangle is copied, so the caller's area need not outlive this call.
    param->cfg.rect = *rect;
    param->cfg.radius = radius;
    param->cfg.outer = inv ? 1 : 0;
}

void lv_draw_mask_fade_init(lv_draw_mask_fade_param_t *param, const lv_area_t *coords, lv_opa_t opa_top,
                            lv_coord_t y_top, lv_opa_t opa_bottom, lv_coord_t y_bottom)
{
    *param = lv_draw_mask_fade_param_t{};
    param->dsc.cb = fade_cb;
    param->dsc.type = LV_DRAW_MASK_TYPE_FADE;
    param->cfg.coords = *coords;
    param->cfg.opa_top = opa_top;
    param->cfg.y_top = y_top;
    param->cfg.opa_bottom = opa_bottom;
    param->cfg.y_bottom = y_bottom;
}

void lv_draw_mask_map_init(lv_draw_mask_map_param_t *param, const lv_area_t *coords, const lv_opa_t *map)
{
    *param = lv_draw_mask_map_param_t{};
    param->dsc.cb = map_cb;
    param->dsc.type = LV_DRAW_MASK_TYPE_MAP;
    param->cfg.coords = *coords;
    // Only the pointer is kept: the map needs one opacity per pixel of coords and must stay valid
    // as long as the mask is in use.
    param->cfg.map = map;
}

// Puts the mask into the lowest free slot and returns the slot's index as its id, or
// LV_MASK_ID_INV if param is null or the list is full. param is not copied, so it must stay alive
// until it is removed, and it must begin with the common descriptor that holds its callback.
int16_t lv_draw_mask_add(void *param, void *custom_id)
{
    if (param == nullptr)
        return LV_MASK_ID_INV;
    for (int16_t i = 0; i < _LV_MASK_MAX_NUM; i++) {
        if (slots[i].param == nullptr) {
            slots[i] = {param, custom_id};
            return i;
        }
    }
    return LV_MASK_ID_INV;
}

// Frees the slot and hands back its parameter, which the caller may then release. An id out of
// range or an empty slot gives null.
void *lv_draw_mask_remove_id(int16_t id)
{
    if (id < 0 || id >= _LV_MASK_MAX_NUM)
        return nullptr;
    void *p = slots[id].param;
    slots[id] = {nullptr, nullptr};
    return p;
}

// Clears every slot with this id and returns the last parameter found, or null. A null custom_id
// matches the masks that were added without one.
void *lv_draw_mask_remove_custom(void *custom_id)
{
    void *p = nullptr;
    for (_lv_draw_mask_saved_t &s : slots) {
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
    for (const _lv_draw_mask_saved_t &s : slots)
        n = (uint8_t)(n + (s.param != nullptr));
    return n;
}

// Runs the masks in slot order over one row starting at (abs_x, abs_y). They multiply into
// mask_buf, so the caller has to fill it with starting opacities first.
lv_draw_mask_res_t lv_draw_mask_apply(lv_opa_t *mask_buf, lv_coord_t abs_x, lv_coord_t abs_y, lv_coord_t len)
{
    bool changed = false;
    for (const _lv_draw_mask_saved_t &s : slots) {
        if (s.param == nullptr)
            continue;
        auto *common = static_cast<_lv_draw_mask_common_dsc_t *>(s.param);
        lv_draw_mask_res_t r = common->cb(mask_buf, abs_x, abs_y, len, s.param);
        // The row is all zero now and further masks could not bring anything back.
        if (r == LV_DRAW_MASK_RES_TRANSP)
            return LV_DRAW_MASK_RES_TRANSP;
        changed |= r == LV_DRAW_MASK_RES_CHANGED;
    }
    // Two masks that clear different halves of a row still report changed, as each is judged
    // alone. With full cover the buffer is as the caller left it.
    return changed ? LV_DRAW_MASK_RES_CHANGED : LV_DRAW_MASK_RES_FULL_COVER;
}
