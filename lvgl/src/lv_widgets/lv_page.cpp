/* The scrollable child is a draggable container kept inside the page's padded area. */
#include "lv_page.h"

#include <cstring>
#include <initializer_list>

#include "../lv_core/lv_indev.h"
#include "../lv_themes/lv_theme.h"

namespace {

// Implements a page: a padded window whose content sits on one larger child, the scrollable, which
// is dragged or animated to scroll. Moves of the scrollable raise a coordinate signal, and its
// handler clamps the position, may start an edge flash and recomputes the scrollbars, so dragging,
// animations and direct positioning share one path. The page's own signal handler hands new
// children to the scrollable and repeats the clamping when size or style changes. Scrollbar areas
// and flash state live in the page's extended attributes, where the design callback reads them to
// draw over the children. Creation must store the scrollable pointer before installing the
// callbacks, because they rely on it.
constexpr lv_coord_t kEdgeFlashSize = LV_DPI / 4;
constexpr uint32_t kEdgeFlashWait = 300; /* ms the flash stays before it fades */

// The container's callbacks, shared by all pages and filled in by lv_page_create. The page's
// handlers call them first for whatever they don't answer themselves.
lv_signal_cb_t ancestor_signal = nullptr;
lv_signal_cb_t scrl_ancestor_signal = nullptr;
lv_design_cb_t ancestor_design = nullptr;

lv_page_ext_t *ext_of(const lv_obj_t *page) { return static_cast<lv_page_ext_t *>(lv_obj_get_ext_attr(page)); }

struct Pads {
    lv_coord_t l, r, t, b;
};

// Reads the background padding from the style on each call, so a style change takes effect at the
// next use without any cached value to update.
Pads page_pads(const lv_obj_t *page)
{
    return {lv_obj_get_style_pad_left(page, LV_PAGE_PART_BG), lv_obj_get_style_pad_right(page, LV_PAGE_PART_BG),
            lv_obj_get_style_pad_top(page, LV_PAGE_PART_BG), lv_obj_get_style_pad_bottom(page, LV_PAGE_PART_BG)};
}

// Recomputes which bars are visible and where they lie. It must run after anything that changes
// the page size, the scrollable's size or position, the styles, the mode or the drag state, since
// drawing only uses the stored result.
void sb_refresh(lv_obj_t *page)
{
    lv_page_ext_t *ext = ext_of(page);
    lv_obj_t *scrl = ext->scrl;
    if (scrl == nullptr)
        return;
    lv_coord_t size = lv_obj_get_style_size(page, LV_PAGE_PART_SCROLLBAR);
    lv_coord_t sb_r = lv_obj_get_style_pad_right(page, LV_PAGE_PART_SCROLLBAR);
    lv_coord_t sb_b = lv_obj_get_style_pad_bottom(page, LV_PAGE_PART_SCROLLBAR);
    lv_coord_t obj_w = lv_obj_get_width(page), obj_h = lv_obj_get_height(page);
    lv_coord_t scrl_w = lv_obj_get_width(scrl), scrl_h = lv_obj_get_height(scrl);
    Pads p = page_pads(page);
    lv_coord_t inner_w = (lv_coord_t)(obj_w - p.l - p.r), inner_h = (lv_coord_t)(obj_h - p.t - p.b);
    bool hidden = (ext->scrlbar.mode & LV_SCROLLBAR_MODE_HIDE) != 0;
    lv_scrollbar_mode_t mode = ext->scrlbar.mode & 0x3;
    bool dragging = false;
    for (lv_indev_t *i = lv_indev_get_next(nullptr); i; i = lv_indev_get_next(i)) {
        if (!lv_indev_is_dragging(i))
            continue;
        /* The dragged object is the pressed one or the ancestor its drag_parent leads to. */
        lv_obj_t *d = i->proc.pointer.last_obj;
        // Climbs one parent per drag_parent flag, so a press on a glued child counts as dragging
        // the scrollable only if every object in between is glued too.
        while (d && d->drag_parent && d->parent)
            d = d->parent;
        if (d == scrl)
            dragging = true;
    }
    // Hiding overrides every mode. ON ignores the content size, DRAG needs both oversized content
    // and a running drag, and the last return serves AUTO, where size alone decides.
    auto wanted = [&](bool larger) {
        if (hidden || mode == LV_SCROLLBAR_MODE_OFF)
            return false;
        if (mode == LV_SCROLLBAR_MODE_ON)
            return true;
        if (mode == LV_SCROLLBAR_MODE_DRAG)
            return larger && dragging;
        return larger;
    };
    lv_obj_invalidate(page);
    ext->scrlbar.hor_draw = wanted(scrl_w > inner_w) ? 1 : 0;
    ext->scrlbar.ver_draw = wanted(scrl_h > inner_h) ? 1 : 0;
    lv_coord_t min_len = LV_DPI / 8;
    /* The track keeps the bar's width (or its padding, if larger) free at both ends: the two
     * bars never meet in the corner and stay inside a rounded page. */
    lv_coord_t end_h = LV_MATH_MAX(size, sb_r), end_v = LV_MATH_MAX(size, sb_b);
    if (ext->scrlbar.ver_draw) {
        lv_coord_t track = (lv_coord_t)(obj_h - 2 * end_v);
        // The bar is to its track as the page is to the content: with a track of 180, a page of
        // 200 and content of 400, it is 180 * 200 / 400 = 90 long. The product is taken in 32 bits
        // because it can exceed a 16-bit coordinate, and an empty scrollable must not become a
        // divisor.
        lv_coord_t len = scrl_h > 0 ? (lv_coord_t)((int32_t)track * obj_h / scrl_h) : track;
        len = LV_MATH_MAX(len, min_len);
        int32_t range = scrl_h - obj_h;
        // Maps the scrolled distance to the free part of the track. With no top padding, y = -100,
        // content 400, page 200, track 180 and len 90, the bar starts 100 * 90 / 200 = 45 into the
        // track.
        int32_t pos = range > 0 ? (-(lv_obj_get_y(scrl) - p.t) * (track - len)) / range : 0;
        pos = LV_MATH_MAX(0, LV_MATH_MIN(pos, (int32_t)(track - len)));
        // Areas are relative to the page's corner, so moving the page needs no recalculation. Both
        // ends are inclusive, hence the -1: for a page 100 wide, size 5 and right padding 3, x
        // runs from 92 to 96, which is 5 pixels.
        ext->scrlbar.ver_area = {(lv_coord_t)(obj_w - size - sb_r), (lv_coord_t)(end_v + pos), (lv_coord_t)(obj_w - 1 - sb_r),
                                 (lv_coord_t)(end_v + pos + len - 1)};
    }
    if (ext->scrlbar.hor_draw) {
        lv_coord_t track = (lv_coord_t)(obj_w - 2 * end_h);
        lv_coord_t len = scrl_w > 0 ? (lv_coord_t)((int32_t)track * obj_w / scrl_w) : track;
        len = LV_MATH_MAX(len, min_len);
        int32_t range = scrl_w - obj_w;
        int32_t pos = range > 0 ? (-(lv_obj_get_x(scrl) - p.l) * (track - len)) / range : 0;
        pos = LV_MATH_MAX(0, LV_MATH_MIN(pos, (int32_t)(track - len)));
        ext->scrlbar.hor_area = {(lv_coord_t)(end_h + pos), (lv_coord_t)(obj_h - size - sb_b), (lv_coord_t)(end_h + pos + len - 1),
                                 (lv_coord_t)(obj_h - 1 - sb_b)};
    }
    lv_obj_invalidate(page);
}

/* Keeps the scrollable inside the padded page; true when it was moved. A scrollable larger
 * than the page that is pushed back from beyond an edge flashes that edge. */
bool keep_inside(lv_obj_t *page, lv_obj_t *scrl)
{
    Pads p = page_pads(page);
    lv_coord_t x = lv_obj_get_x(scrl), y = lv_obj_get_y(scrl);
    lv_coord_t inner_w = (lv_coord_t)(lv_obj_get_width(page) - p.l - p.r);
    lv_coord_t inner_h = (lv_coord_t)(lv_obj_get_height(page) - p.t - p.b);
    lv_coord_t w = lv_obj_get_width(scrl), h = lv_obj_get_height(scrl);
    lv_coord_t nx = x, ny = y;
    lv_page_edge_t pushed = 0;
    // Content that fits has nowhere to scroll, so it is snapped to the padding and no edge is
    // marked as pushed.
    if (w <= inner_w) {
        nx = p.l;
    } else if (x > p.l) {
        nx = p.l;
        pushed |= LV_PAGE_EDGE_LEFT;
    } else if (x + w < p.l + inner_w) {
        // Lines the far edge up with the end of the padded area. In the vertical twin below, a
        // page 200 high with padding 10 has an inner height of 180; a scrollable of 300 at y =
        // -140 ends at 160, short of 190, and goes to 10 + 180 - 300 = -110.
        nx = (lv_coord_t)(p.l + inner_w - w);
        pushed |= LV_PAGE_EDGE_RIGHT;
    }
    if (h <= inner_h) {
        ny = p.t;
    } else if (y > p.t) {
        ny = p.t;
        pushed |= LV_PAGE_EDGE_TOP;
    } else if (y + h < p.t + inner_h) {
        ny = (lv_coord_t)(p.t + inner_h - h);
        pushed |= LV_PAGE_EDGE_BOTTOM;
    }
    // This also ends the recursion: lv_obj_set_pos below raises a coordinate signal that calls
    // this function again, and the second pass finds the position already valid.
    if (nx == x && ny == y)
        return false;
    lv_obj_set_pos(scrl, nx, ny);
    // Only one flash can run per page, so a push at a corner flashes just the first match in this
    // order, vertical edges before horizontal ones.
    for (lv_page_edge_t e : {LV_PAGE_EDGE_TOP, LV_PAGE_EDGE_BOTTOM, LV_PAGE_EDGE_LEFT, LV_PAGE_EDGE_RIGHT}) {
        if (pushed & e) {
            lv_page_start_edge_flash(page, e);
            break;
        }
    }
    return true;
}

/* The flash: the edge of a large rounded shape reaching state pixels into the page. */
void draw_edge_flash(lv_obj_t *page, const lv_area_t *clip)
{
    lv_page_ext_t *ext = ext_of(page);
    // The animated state is both the depth in pixels and the measure of opacity, so zero means
    // there is nothing to draw.
    lv_coord_t s = ext->edge_flash.state;
    if (s <= 0 || !(ext->edge_flash.top_ip || ext->edge_flash.bottom_ip || ext->edge_flash.left_ip ||
                    ext->edge_flash.right_ip))
        return;
    const lv_area_t &c = page->coords;
    lv_coord_t w = lv_obj_get_width(page), h = lv_obj_get_height(page);
    lv_area_t a;
    // The shape is three times as wide as the page side and about as tall, so only a shallow arc
    // shows. For a page 100 wide and s = 10, it spans 300 pixels across and its lowest point lies
    // 10 pixels below the page's top.
    if (ext->edge_flash.top_ip)
        a = {(lv_coord_t)(c.x1 - w), (lv_coord_t)(c.y1 - 3 * w + s), (lv_coord_t)(c.x2 + w), (lv_coord_t)(c.y1 + s)};
    else if (ext->edge_flash.bottom_ip)
        a = {(lv_coord_t)(c.x1 - w), (lv_coord_t)(c.y2 - s), (lv_coord_t)(c.x2 + w), (lv_coord_t)(c.y2 + 3 * w - s)};
    else if (ext->edge_flash.left_ip)
        a = {(lv_coord_t)(c.x1 - 3 * h + s), (lv_coord_t)(c.y1 - h), (lv_coord_t)(c.x1 + s), (lv_coord_t)(c.y2 + h)};
    else
        a = {(lv_coord_t)(c.x2 - s), (lv_coord_t)(c.y1 - h), (lv_coord_t)(c.x2 + 3 * h - s), (lv_coord_t)(c.y2 + h)};
    lv_area_t inside;
    // The shape reaches far outside the page, so drawing is limited to the part of the clip that
    // lies on the page.
    if (!_lv_area_intersect(&inside, clip, &c))
        return;
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    lv_obj_init_draw_rect_dsc(page, LV_PAGE_PART_EDGE_FLASH, &d);
    d.radius = LV_RADIUS_CIRCLE;
    // Fades with the depth: if kEdgeFlashSize is 25, a style opacity of 200 at s = 10 becomes 200
    // * 10 / 25 = 80. The 32-bit product avoids overflowing the 8-bit opacity type.
    d.bg_opa = (lv_opa_t)((uint32_t)d.bg_opa * (uint32_t)LV_MATH_MIN(s, kEdgeFlashSize) / kEdgeFlashSize);
    lv_draw_rect(&a, &inside, &d);
}

void edge_flash_anim(void *page, lv_anim_value_t v)
{
    ext_of(static_cast<lv_obj_t *>(page))->edge_flash.state = v;
    lv_obj_invalidate(static_cast<lv_obj_t *>(page));
}

// Called once the playback has finished. Clearing the flags is what lets lv_page_start_edge_flash
// accept the next flash.
void edge_flash_end(lv_anim_t *a)
{
    auto *page = static_cast<lv_obj_t *>(a->var);
    lv_page_ext_t *ext = ext_of(page);
    ext->edge_flash.top_ip = ext->edge_flash.bottom_ip = ext->edge_flash.left_ip = ext->edge_flash.right_ip = 0;
    ext->edge_flash.state = 0;
    lv_obj_invalidate(page);
}

lv_design_res_t page_design(lv_obj_t *page, const lv_area_t *clip, lv_design_mode_t mode)
{
    if (mode == LV_DESIGN_COVER_CHK)
        return ancestor_design(page, clip, mode);
    if (mode == LV_DESIGN_DRAW_MAIN) {
        /* Background only; the border comes after the children. */
        lv_draw_rect_dsc_t d;
        lv_draw_rect_dsc_init(&d);
        // The opacities are cleared before the style is read because lv_obj_init_draw_rect_dsc
        // skips a group whose opacity is already transparent. Doing it in the other order would
        // read the style for nothing and change the descriptor's contract with that call.
        d.border_opa = LV_OPA_TRANSP;
        d.pattern_opa = LV_OPA_TRANSP;
        d.value_opa = LV_OPA_TRANSP;
        lv_obj_init_draw_rect_dsc(page, LV_PAGE_PART_BG, &d);
        lv_draw_rect(&page->coords, clip, &d);
        return LV_DESIGN_RES_OK;
    }
    if (mode == LV_DESIGN_DRAW_POST) {
        lv_draw_rect_dsc_t d;
        lv_draw_rect_dsc_init(&d);
        // The second pass leaves out what the main pass drew, otherwise the background would cover
        // the children.
        d.bg_opa = LV_OPA_TRANSP;
        d.shadow_opa = LV_OPA_TRANSP;
        lv_obj_init_draw_rect_dsc(page, LV_PAGE_PART_BG, &d);
        lv_draw_rect(&page->coords, clip, &d);
        lv_page_ext_t *ext = ext_of(page);
        if (ext->scrlbar.hor_draw || ext->scrlbar.ver_draw) {
            lv_draw_rect_dsc_t sb;
            lv_draw_rect_dsc_init(&sb);
            lv_obj_init_draw_rect_dsc(page, LV_PAGE_PART_SCROLLBAR, &sb);
            auto draw_bar = [&](const lv_area_t *rel) {
                lv_area_t a = *rel;
                // Moves a copy, since the stored area has to stay relative to the page for the
                // next drawing.
                lv_area_move(&a, page->coords.x1, page->coords.y1);
                lv_draw_rect(&a, clip, &sb);
            };
            if (ext->scrlbar.hor_draw)
                draw_bar(&ext->scrlbar.hor_area);
            if (ext->scrlbar.ver_draw)
                draw_bar(&ext->scrlbar.ver_area);
        }
        // Drawn last so that the flash lies over the content and the bars.
        draw_edge_flash(page, clip);
    }
    return LV_DESIGN_RES_OK;
}

// The scrollable covers the page's inside and so receives the input first. Passing these events up
// lets a handler set on the page see clicks and drags made on its content; other events stay with
// the scrollable.
void scrl_def_event_cb(lv_obj_t *scrl, lv_event_t event)
{
    switch (event) {
    case LV_EVENT_PRESSED:
    case LV_EVENT_PRESSING:
    case LV_EVENT_PRESS_LOST:
    case LV_EVENT_RELEASED:
    case LV_EVENT_SHORT_CLICKED:
    case LV_EVENT_CLICKED:
    case LV_EVENT_LONG_PRESSED:
    case LV_EVENT_LONG_PRESSED_REPEAT:
    case LV_EVENT_DRAG_BEGIN:
    case LV_EVENT_DRAG_END:
    case LV_EVENT_DRAG_THROW_BEGIN:
        lv_event_send(lv_obj_get_parent(scrl), event, lv_event_get_data());
        break;
    default:
        break;
    }
}

// The two axes have separate callbacks because LVGL identifies an animation by its variable and
// callback. That lets a horizontal and a vertical scroll of the same object run side by side.
void scroll_anim_y(void *scrl, lv_anim_value_t v) { lv_obj_set_y(static_cast<lv_obj_t *>(scrl), v); }
void scroll_anim_x(void *scrl, lv_anim_value_t v) { lv_obj_set_x(static_cast<lv_obj_t *>(scrl), v); }

void scroll_to(lv_obj_t *page, lv_coord_t x, lv_coord_t y, bool anim)
{
    lv_page_ext_t *ext = ext_of(page);
    lv_obj_t *scrl = ext->scrl;
    // Without animation the position is set inside the call, so the clamping has already happened
    // when this returns.
    if (!anim || ext->anim_time == 0) {
        lv_obj_set_pos(scrl, x, y);
        return;
    }
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, scrl);
    lv_anim_set_time(&a, ext->anim_time);
    // An axis that is already in place gets no animation. The descriptor can be reused for the
    // second axis because lv_anim_start stores its own copy.
    if (x != lv_obj_get_x(scrl)) {
        lv_anim_set_values(&a, lv_obj_get_x(scrl), x);
        lv_anim_set_exec_cb(&a, scroll_anim_x);
        lv_anim_start(&a);
    }
    if (y != lv_obj_get_y(scrl)) {
        lv_anim_set_values(&a, lv_obj_get_y(scrl), y);
        lv_anim_set_exec_cb(&a, scroll_anim_y);
        lv_anim_start(&a);
    }
}

} // namespace

lv_obj_t *lv_page_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *page = lv_cont_create(par, copy);
    if (page == nullptr)
        return nullptr;
    // Saved before the page installs its own callbacks; taken later, the pointers would lead back
    // to the page's handlers and recurse without end.
    if (ancestor_signal == nullptr) {
        ancestor_signal = lv_obj_get_signal_cb(page);
        ancestor_design = lv_obj_get_design_cb(page);
    }
    auto *ext = static_cast<lv_page_ext_t *>(lv_obj_allocate_ext_attr(page, sizeof(lv_page_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(page);
        return nullptr;
    }
    // The block was enlarged from the container's attributes, which sit at its start and are still
    // in use. They are kept across the memset that clears the page's new fields.
    lv_cont_ext_t bg = ext->bg;
    std::memset(ext, 0, sizeof(*ext));
    ext->bg = bg;
    lv_style_list_init(&ext->scrlbar.style);
    lv_style_list_init(&ext->edge_flash.style);
    ext->scrlbar.mode = LV_SCROLLBAR_MODE_AUTO;
    ext->anim_time = LV_PAGE_DEF_ANIM_TIME;
    if (copy == nullptr) {
        ext->scrl = lv_cont_create(page, nullptr);
        if (scrl_ancestor_signal == nullptr)
            scrl_ancestor_signal = lv_obj_get_signal_cb(ext->scrl);
        lv_obj_set_signal_cb(ext->scrl, lv_page_scrollable_signal);
        lv_obj_set_drag(ext->scrl, true);
        lv_obj_set_drag_throw(ext->scrl, true);
        // The parent protection keeps the scrollable from being treated as ordinary content. The
        // press-lost protection lets a drag continue when the pointer slides off it.
        lv_obj_add_protect(ext->scrl, LV_PROTECT_PARENT | LV_PROTECT_PRESS_LOST);
        lv_obj_set_focus_parent(ext->scrl, true);
        // With LV_FIT_MAX the scrollable fills the page while the content is small and grows with
        // the children once they need more room.
        lv_cont_set_fit4(ext->scrl, LV_FIT_MAX, LV_FIT_MAX, LV_FIT_MAX, LV_FIT_MAX);
        lv_obj_set_event_cb(ext->scrl, scrl_def_event_cb);
        // Installed only now that ext->scrl is set: the child-change handler moves children other
        // than ext->scrl onto it, and with a null pointer it would try to move the scrollable
        // itself.
        lv_obj_set_signal_cb(page, lv_page_signal);
        lv_obj_set_design_cb(page, page_design);
        lv_page_set_scrollbar_mode(page, ext->scrlbar.mode);
        lv_theme_apply(page, LV_THEME_PAGE);
    } else {
        lv_page_ext_t *ce = ext_of(copy);
        // Drag flags, protection, fit and event callback come with the copied scrollable. The
        // signal callback has to be set again because lv_cont_create installs the container's.
        ext->scrl = lv_cont_create(page, ce->scrl);
        lv_obj_set_signal_cb(ext->scrl, lv_page_scrollable_signal);
        lv_obj_set_signal_cb(page, lv_page_signal);
        lv_obj_set_design_cb(page, page_design);
        lv_style_list_copy(&ext->scrlbar.style, &ce->scrlbar.style);
        lv_style_list_copy(&ext->edge_flash.style, &ce->edge_flash.style);
        ext->anim_time = ce->anim_time;
        lv_page_set_scrollbar_mode(page, ce->scrlbar.mode);
        lv_obj_refresh_style(page, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    sb_refresh(page);
    return page;
}

lv_res_t lv_page_signal(lv_obj_t *page, lv_signal_t sign, void *param)
{
    lv_page_ext_t *ext = ext_of(page);
    // Style and state queries are answered before the container sees them, since it doesn't know
    // the page's extra parts. The scrollable part resolves to the child's own style list, so it
    // can be styled through the page.
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        switch (info->part) {
        case LV_PAGE_PART_BG: info->result = &page->style_list; break;
        case LV_PAGE_PART_SCROLLBAR: info->result = &ext->scrlbar.style; break;
        case LV_PAGE_PART_EDGE_FLASH: info->result = &ext->edge_flash.style; break;
        case LV_PAGE_PART_SCROLLABLE: info->result = ext->scrl ? &ext->scrl->style_list : nullptr; break;
        default: info->result = nullptr; break;
        }
        return LV_RES_OK;
    }
    if (sign == LV_SIGNAL_GET_STATE_DSC) {
        auto *info = static_cast<lv_get_state_info_t *>(param);
        if (info->part == LV_PAGE_PART_SCROLLABLE && ext->scrl) {
            info->result = lv_obj_get_state(ext->scrl, LV_CONT_PART_MAIN);
            return LV_RES_OK;
        }
        info->result = page->state;
        return LV_RES_OK;
    }
    lv_res_t res = ancestor_signal(page, sign, param);
    // By LVGL's convention a result other than LV_RES_OK means the object was deleted, so neither
    // it nor ext may be touched afterwards.
    if (res != LV_RES_OK)
        return res;
    if (sign == LV_SIGNAL_GET_TYPE)
        return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_page");
    switch (sign) {
    case LV_SIGNAL_CHILD_CHG: {
        /* New children go onto the scrollable. */
        lv_obj_t *child = lv_obj_get_child(page, nullptr);
        while (child) {
            // The next child is fetched first, because changing the parent unlinks the current one
            // from the page's list. Children with parent protection remain directly on the page
            // and don't scroll.
            lv_obj_t *next = lv_obj_get_child(page, child);
            if (child != ext->scrl && !lv_obj_is_protected(child, LV_PROTECT_PARENT))
                lv_obj_set_parent(child, ext->scrl);
            child = next;
        }
        break;
    }
    case LV_SIGNAL_STYLE_CHG:
        if (ext->scrl) {
            // The order matters: new padding can resize the scrollable, clamping needs that final
            // size, and the bars need the final position.
            _lv_cont_refr_autofit(ext->scrl);
            keep_inside(page, ext->scrl);
        }
        sb_refresh(page);
        break;
    case LV_SIGNAL_COORD_CHG: {
        auto *ori = static_cast<lv_area_t *>(param);
        // param holds the old coordinates. A pure move keeps the scrollable's relative position
        // and the bars valid, so only a new size triggers the work: refit the scrollable, clamp
        // it, then recompute the bars.
        if (ext->scrl && (lv_area_get_width(ori) != lv_obj_get_width(page) ||
                          lv_area_get_height(ori) != lv_obj_get_height(page))) {
            lv_signal_send(ext->scrl, LV_SIGNAL_PARENT_SIZE_CHG, ori);
            keep_inside(page, ext->scrl);
            sb_refresh(page);
        }
        break;
    }
    case LV_SIGNAL_REFR_EXT_DRAW_PAD: {
        lv_coord_t sb = lv_obj_get_style_size(page, LV_PAGE_PART_SCROLLBAR);
        (void)sb;
        break;
    }
    case LV_SIGNAL_CLEANUP:
        // The container's part was cleaned up by the ancestor call; these two lists belong to the
        // page alone. The scrollable is a child object, so only the pointer is dropped, which
        // makes a late sb_refresh return early.
        _lv_style_list_reset(&ext->scrlbar.style);
        _lv_style_list_reset(&ext->edge_flash.style);
        ext->scrl = nullptr;
        break;
    default:
        break;
    }
    return res;
}

lv_res_t lv_page_scrollable_signal(lv_obj_t *scrl, lv_signal_t sign, void *param)
{
    lv_res_t res = scrl_ancestor_signal(scrl, sign, param);
    if (res != LV_RES_OK)
        return res;
    if (sign == LV_SIGNAL_GET_TYPE)
        return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "");
    lv_obj_t *page = lv_obj_get_parent(scrl);
    // Goes on only if the parent refers back to this scrollable, which no longer holds once the
    // page's cleanup has cleared the pointer.
    if (page == nullptr || ext_of(page) == nullptr || ext_of(page)->scrl != scrl)
        return res;
    switch (sign) {
    case LV_SIGNAL_COORD_CHG:
        keep_inside(page, scrl);
        sb_refresh(page);
        break;
    // The coordinates don't change at these moments, but the DRAG scrollbar mode depends on
    // whether a drag is running.
    case LV_SIGNAL_DRAG_BEGIN:
    case LV_SIGNAL_DRAG_END:
        sb_refresh(page);
        break;
    default:
        break;
    }
    return res;
}

// Deletes the content but keeps the scrollable, so the page stays usable.
void lv_page_clean(lv_obj_t *page) { lv_obj_clean(ext_of(page)->scrl); }
lv_obj_t *lv_page_get_scrollable(const lv_obj_t *page) { return ext_of(page)->scrl; }
uint16_t lv_page_get_anim_time(const lv_obj_t *page) { return ext_of(page)->anim_time; }

// HIDE and UNHIDE toggle a flag on top of the base mode in the low two bits. Setting DRAG, then
// HIDE, then UNHIDE therefore returns to DRAG, and a base mode set while hidden keeps the bars
// hidden.
void lv_page_set_scrollbar_mode(lv_obj_t *page, lv_scrollbar_mode_t mode)
{
    lv_page_ext_t *ext = ext_of(page);
    if (mode & LV_SCROLLBAR_MODE_HIDE)
        ext->scrlbar.mode |= LV_SCROLLBAR_MODE_HIDE;
    else if (mode & LV_SCROLLBAR_MODE_UNHIDE)
        ext->scrlbar.mode &= (lv_scrollbar_mode_t)~LV_SCROLLBAR_MODE_HIDE;
    else
        ext->scrlbar.mode = (lv_scrollbar_mode_t)((ext->scrlbar.mode & LV_SCROLLBAR_MODE_HIDE) | (mode & 0x3));
    sb_refresh(page);
}

// Governs scrolling and the edge flash alike: 0 makes lv_page_focus jump at once and prevents new
// flashes.
void lv_page_set_anim_time(lv_obj_t *page, uint16_t t) { ext_of(page)->anim_time = t; }
void lv_page_set_scroll_propagation(lv_obj_t *page, bool en) { ext_of(page)->scroll_prop = en; }
// Off on a new page. Turning it off doesn't stop a running flash, since the setting is tested only
// at the start.
void lv_page_set_edge_flash(lv_obj_t *page, bool en) { ext_of(page)->edge_flash.enabled = en; }
// The result can include the HIDE flag, so mask it before comparing with a base mode.
lv_scrollbar_mode_t lv_page_get_scrollbar_mode(const lv_obj_t *page) { return ext_of(page)->scrlbar.mode; }
bool lv_page_get_scroll_propagation(lv_obj_t *page) { return ext_of(page)->scroll_prop; }
bool lv_page_get_edge_flash(lv_obj_t *page) { return ext_of(page)->edge_flash.enabled; }

// Width left for content after the padding of both page and scrollable: 240 - 10 - 10 - 5 - 5 =
// 210.
lv_coord_t lv_page_get_width_fit(lv_obj_t *page)
{
    Pads p = page_pads(page);
    lv_obj_t *s = ext_of(page)->scrl;
    return (lv_coord_t)(lv_obj_get_width(page) - p.l - p.r - lv_obj_get_style_pad_left(s, 0) -
                        lv_obj_get_style_pad_right(s, 0));
}

lv_coord_t lv_page_get_height_fit(lv_obj_t *page)
{
    Pads p = page_pads(page);
    lv_obj_t *s = ext_of(page)->scrl;
    return (lv_coord_t)(lv_obj_get_height(page) - p.t - p.b - lv_obj_get_style_pad_top(s, 0) -
                        lv_obj_get_style_pad_bottom(s, 0));
}

// Width of span columns out of div, including the gaps between them. With 210 available, gaps of
// 10 and div 3, a column is (210 - 20) / 3 = 63, so span 2 gives 136. The division rounds down, so
// span 3 gives 209, one pixel short of the full width.
lv_coord_t lv_page_get_width_grid(lv_obj_t *page, uint8_t div, uint8_t span)
{
    if (div == 0)
        return 0;
    lv_coord_t inner = lv_obj_get_style_pad_inner(ext_of(page)->scrl, 0);
    lv_coord_t w = (lv_coord_t)((lv_page_get_width_fit(page) - (div - 1) * inner) / div);
    return (lv_coord_t)(w * span + (span - 1) * inner);
}

lv_coord_t lv_page_get_height_grid(lv_obj_t *page, uint8_t div, uint8_t span)
{
    if (div == 0)
        return 0;
    lv_coord_t inner = lv_obj_get_style_pad_inner(ext_of(page)->scrl, 0);
    lv_coord_t h = (lv_coord_t)((lv_page_get_height_fit(page) - (div - 1) * inner) / div);
    return (lv_coord_t)(h * span + (span - 1) * inner);
}

// Edges can be combined and one match is enough. Exact comparison works because keep_inside puts
// the scrollable precisely on the padding; content that exactly fills the inner height is at the
// top and the bottom at once.
bool lv_page_on_edge(lv_obj_t *page, lv_page_edge_t edge)
{
    lv_obj_t *scrl = ext_of(page)->scrl;
    Pads p = page_pads(page);
    lv_area_t pa = page->coords, sa = scrl->coords;
    if ((edge & LV_PAGE_EDGE_TOP) && sa.y1 == pa.y1 + p.t)
        return true;
    if ((edge & LV_PAGE_EDGE_BOTTOM) && sa.y2 == pa.y2 - p.b)
        return true;
    if ((edge & LV_PAGE_EDGE_LEFT) && sa.x1 == pa.x1 + p.l)
        return true;
    if ((edge & LV_PAGE_EDGE_RIGHT) && sa.x2 == pa.x2 - p.r)
        return true;
    return false;
}

// Both flags are needed: the object must accept drags and then pass them to its parent. The link
// reaches one level, so a deeper object needs its parents glued as well.
void lv_page_glue_obj(lv_obj_t *obj, bool glue)
{
    lv_obj_set_drag_parent(obj, glue);
    lv_obj_set_drag(obj, glue);
}

void lv_page_focus(lv_obj_t *page, const lv_obj_t *obj, lv_anim_enable_t anim_en)
{
    lv_page_ext_t *ext = ext_of(page);
    lv_obj_t *scrl = ext->scrl;
    Pads p = page_pads(page);
    lv_coord_t y = lv_obj_get_y(scrl), x = lv_obj_get_x(scrl);
    // Taken from absolute coordinates, so obj may be nested at any depth inside the scrollable.
    lv_coord_t obj_y = (lv_coord_t)(obj->coords.y1 - scrl->coords.y1);
    lv_coord_t obj_h = lv_obj_get_height(obj);
    lv_coord_t page_h = lv_obj_get_height(page);
    lv_coord_t obj_x = (lv_coord_t)(obj->coords.x1 - scrl->coords.x1);
    lv_coord_t obj_w = lv_obj_get_width(obj);
    lv_coord_t page_w = lv_obj_get_width(page);
    /* Above or below the visible part: bring it to the nearer edge. */
    if (obj_y + y < p.t)
        y = (lv_coord_t)(p.t - obj_y);
    else if (obj_y + y + obj_h > page_h - p.b)
        y = (lv_coord_t)(page_h - p.b - obj_y - obj_h);
    // An object already fully visible leaves x unchanged. For one too far right, with page_w 200,
    // right padding 10, obj_x 300, obj_w 40 and x = 0, the right end 340 exceeds 190, so x becomes
    // 190 - 340 = -150.
    if (obj_x + x < p.l)
        x = (lv_coord_t)(p.l - obj_x);
    else if (obj_x + x + obj_w > page_w - p.r)
        x = (lv_coord_t)(page_w - p.r - obj_x - obj_w);
    scroll_to(page, x, y, anim_en == LV_ANIM_ON);
}

/* Scrolling by a distance always goes through an animation, so even with the animation
 * time 0 the move happens on the next task handler run, never inside the call. */
void scroll_by(lv_obj_t *page, lv_anim_exec_xcb_t exec, lv_coord_t from, lv_coord_t dist)
{
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, ext_of(page)->scrl);
    // The target isn't limited here; steps beyond the content are pushed back by the scrollable's
    // coordinate signal, which can also start the edge flash.
    lv_anim_set_values(&a, from, (lv_coord_t)(from + dist));
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_time(&a, ext_of(page)->anim_time);
    lv_anim_start(&a);
}

void lv_page_scroll_hor(lv_obj_t *page, lv_coord_t dist)
{
    scroll_by(page, scroll_anim_x, lv_obj_get_x(ext_of(page)->scrl), dist);
}

// A negative distance moves the scrollable up and reveals lower content. The start is the current
// position, not the target of a running scroll: two immediate calls with -100 end at -100, because
// the second animation replaces the first.
void lv_page_scroll_ver(lv_obj_t *page, lv_coord_t dist)
{
    scroll_by(page, scroll_anim_y, lv_obj_get_y(ext_of(page)->scrl), dist);
}

void lv_page_start_edge_flash(lv_obj_t *page, lv_page_edge_t edge)
{
    lv_page_ext_t *ext = ext_of(page);
    if (!ext->edge_flash.enabled || ext->anim_time == 0)
        return;
    if (ext->edge_flash.top_ip || ext->edge_flash.bottom_ip || ext->edge_flash.left_ip || ext->edge_flash.right_ip)
        return; /* one flash at a time */
    switch (edge) {
    case LV_PAGE_EDGE_TOP: ext->edge_flash.top_ip = 1; break;
    case LV_PAGE_EDGE_BOTTOM: ext->edge_flash.bottom_ip = 1; break;
    case LV_PAGE_EDGE_LEFT: ext->edge_flash.left_ip = 1; break;
    case LV_PAGE_EDGE_RIGHT: ext->edge_flash.right_ip = 1; break;
    // A combination of edges or no edge ends here, before a flag is set or an animation started.
    default: return;
    }
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, page);
    lv_anim_set_exec_cb(&a, edge_flash_anim);
    lv_anim_set_values(&a, 0, kEdgeFlashSize);
    lv_anim_set_time(&a, ext->anim_time);
    // The state rises, holds, then falls back to 0. With an animation time of 400 ms the flash
    // takes 400 + 300 + 400 = 1100 ms.
    lv_anim_set_playback_time(&a, ext->anim_time);
    lv_anim_set_playback_delay(&a, kEdgeFlashWait);
    lv_anim_set_ready_cb(&a, edge_flash_end);
    lv_anim_start(&a);
}
