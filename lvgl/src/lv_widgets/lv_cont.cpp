/*
 * Arranges a container's children and fits the container's own size to them or to its parent. A
 * change of style, child or size arrives as a signal and runs the layout first, then the autofit,
 * which measures the children where the layout put them. If the autofit changes the coordinates,
 * it signals the container, its parent and its children, which can start further rounds. These end
 * once the computed area equals the current one, while a protect flag keeps the layout's own moves
 * from starting it again.
 */
#include "lv_cont.h"

#include <cstring>

#include "../lv_themes/lv_theme.h"

namespace {

// Handler of the base object, shared by all containers and saved from the first one before
// lv_cont_signal takes its place.
lv_signal_cb_t ancestor_signal = nullptr;

lv_cont_ext_t *ext_of(const lv_obj_t *cont) { return static_cast<lv_cont_ext_t *>(lv_obj_get_ext_attr(cont)); }

/* Centred as the alignments centre: half of each size, each rounded down on its own. */
lv_coord_t centred(lv_coord_t outer, lv_coord_t inner) { return (lv_coord_t)(outer / 2 - inner / 2); }

// Such children are neither moved nor given room by the layouts. The autofit has its own test and
// still measures position-protected children.
bool skip_child(const lv_obj_t *c) { return lv_obj_get_hidden(c) || lv_obj_is_protected(c, LV_PROTECT_POS); }

lv_coord_t m_left(const lv_obj_t *o) { return lv_obj_get_style_margin_left(o, LV_OBJ_PART_MAIN); }
lv_coord_t m_right(const lv_obj_t *o) { return lv_obj_get_style_margin_right(o, LV_OBJ_PART_MAIN); }
lv_coord_t m_top(const lv_obj_t *o) { return lv_obj_get_style_margin_top(o, LV_OBJ_PART_MAIN); }
lv_coord_t m_bottom(const lv_obj_t *o) { return lv_obj_get_style_margin_bottom(o, LV_OBJ_PART_MAIN); }

/* Places a child at (x, y) relative to the container's top-left without triggering layouts. */
void place(lv_obj_t *cont, lv_obj_t *child, lv_coord_t x, lv_coord_t y)
{
    (void)cont;
    // cont is not used; a new layout is held off by the LV_PROTECT_CHILD_CHG flag that
    // _lv_cont_refr_layout sets around the layouts.
    lv_obj_set_pos(child, x, y);
}

// Stacks the children downwards, starting with the oldest. With a top padding of 10, an inner
// padding of 5 and two children 20 high without margins, they land at y = 10 and y = 35.
void layout_col(lv_obj_t *cont, lv_layout_t layout)
{
    lv_coord_t pl = lv_obj_get_style_pad_left(cont, LV_CONT_PART_MAIN);
    lv_coord_t pr = lv_obj_get_style_pad_right(cont, LV_CONT_PART_MAIN);
    lv_coord_t y = lv_obj_get_style_pad_top(cont, LV_CONT_PART_MAIN);
    lv_coord_t inner = lv_obj_get_style_pad_inner(cont, LV_CONT_PART_MAIN);
    lv_coord_t W = lv_obj_get_width(cont);
    for (lv_obj_t *c = lv_obj_get_child_back(cont, nullptr); c; c = lv_obj_get_child_back(cont, c)) {
        if (skip_child(c))
            continue;
        lv_coord_t w = lv_obj_get_width(c), x;
        // The middle case ignores the side paddings and shifts by half the margin difference. W =
        // 100 and w = 31 give 69 / 2 = 34, where centred() would give 50 - 15 = 35, so the two
        // aren't interchangeable.
        if (layout == LV_LAYOUT_COLUMN_LEFT)
            x = (lv_coord_t)(pl + m_left(c));
        else if (layout == LV_LAYOUT_COLUMN_RIGHT)
            x = (lv_coord_t)(W - pr - m_right(c) - w);
        else /* a column halves the room left over, rounding toward zero */
            x = (lv_coord_t)((W - w) / 2 + (m_left(c) - m_right(c)) / 2);
        place(cont, c, x, (lv_coord_t)(y + m_top(c)));
        // The inner padding is also added after the last child, which does no harm because the
        // autofit measures the children and not y.
        y = (lv_coord_t)(y + lv_obj_get_height(c) + m_top(c) + m_bottom(c) + inner);
    }
}

// Same scheme as layout_col with the axes swapped: x runs along the row, and the layout picks how
// each child sits in the height.
void layout_row(lv_obj_t *cont, lv_layout_t layout)
{
    lv_coord_t x = lv_obj_get_style_pad_left(cont, LV_CONT_PART_MAIN);
    lv_coord_t pt = lv_obj_get_style_pad_top(cont, LV_CONT_PART_MAIN);
    lv_coord_t pb = lv_obj_get_style_pad_bottom(cont, LV_CONT_PART_MAIN);
    lv_coord_t inner = lv_obj_get_style_pad_inner(cont, LV_CONT_PART_MAIN);
    lv_coord_t H = lv_obj_get_height(cont);
    for (lv_obj_t *c = lv_obj_get_child_back(cont, nullptr); c; c = lv_obj_get_child_back(cont, c)) {
        if (skip_child(c))
            continue;
        lv_coord_t h = lv_obj_get_height(c), y;
        // In the middle case, H = 40, h = 15 and a top margin of 4 give 12 + 2 = 14; the vertical
        // paddings play no part in it.
        if (layout == LV_LAYOUT_ROW_TOP)
            y = (lv_coord_t)(pt + m_top(c));
        else if (layout == LV_LAYOUT_ROW_BOTTOM)
            y = (lv_coord_t)(H - pb - m_bottom(c) - h);
        else
            y = (lv_coord_t)((H - h) / 2 + (m_top(c) - m_bottom(c)) / 2);
        place(cont, c, (lv_coord_t)(x + m_left(c)), y);
        x = (lv_coord_t)(x + lv_obj_get_width(c) + m_left(c) + m_right(c) + inner);
    }
}

// Needs two passes, as the first y depends on the height of the whole stack. Heights of 20 and 30
// with an inner padding of 10 make 60; in a container 100 high the children start at 50 - 30 = 20
// and at 50.
void layout_center(lv_obj_t *cont)
{
    lv_coord_t inner = lv_obj_get_style_pad_inner(cont, LV_CONT_PART_MAIN);
    int32_t total = 0, n = 0;
    for (lv_obj_t *c = lv_obj_get_child_back(cont, nullptr); c; c = lv_obj_get_child_back(cont, c)) {
        if (skip_child(c))
            continue;
        total += lv_obj_get_height(c) + m_top(c) + m_bottom(c);
        n++;
    }
    // Without this, the gap count n - 1 below would be -1.
    if (n == 0)
        return;
    total += inner * (n - 1);
    lv_coord_t W = lv_obj_get_width(cont), H = lv_obj_get_height(cont);
    lv_coord_t y = centred(H, (lv_coord_t)total);
    for (lv_obj_t *c = lv_obj_get_child_back(cont, nullptr); c; c = lv_obj_get_child_back(cont, c)) {
        if (skip_child(c))
            continue;
        // Side margins are not considered here, unlike in the middle column layout.
        place(cont, c, centred(W, lv_obj_get_width(c)), (lv_coord_t)(y + m_top(c)));
        y = (lv_coord_t)(y + lv_obj_get_height(c) + m_top(c) + m_bottom(c) + inner);
    }
}

// Fills rows from the oldest child on. Each turn of the outer loop first finds how many children
// fit and how tall the row is, then places them from row_start up to end.
void layout_pretty(lv_obj_t *cont, lv_layout_t layout)
{
    lv_coord_t pl = lv_obj_get_style_pad_left(cont, LV_CONT_PART_MAIN);
    lv_coord_t pr = lv_obj_get_style_pad_right(cont, LV_CONT_PART_MAIN);
    lv_coord_t pt = lv_obj_get_style_pad_top(cont, LV_CONT_PART_MAIN);
    lv_coord_t inner = lv_obj_get_style_pad_inner(cont, LV_CONT_PART_MAIN);
    lv_coord_t avail = (lv_coord_t)(lv_obj_get_width(cont) - pl - pr);
    lv_obj_t *row_start = lv_obj_get_child_back(cont, nullptr);
    // row_start has to be a child that takes part, because a row with one item is centred by the
    // width of row_start.
    while (row_start && skip_child(row_start))
        row_start = lv_obj_get_child_back(cont, row_start);
    lv_coord_t y = pt;
    while (row_start) {
        /* Collect one row. */
        int32_t w_row = 0, n = 0;
        lv_coord_t h_row = 0;
        lv_obj_t *end = row_start;
        for (lv_obj_t *c = row_start; c; c = lv_obj_get_child_back(cont, c)) {
            if (skip_child(c))
                continue;
            lv_coord_t w = lv_obj_get_width_margin(c);
            // The n > 0 test lets a child wider than the container have a row of its own;
            // otherwise the row would stay empty and the outer loop would never advance.
            if (n > 0 && w_row + inner + w > avail)
                break;
            w_row += (n > 0 ? inner : 0) + w;
            h_row = LV_MATH_MAX(h_row, lv_obj_get_height_margin(c));
            n++;
            // Points past the last child taken and may be a skipped child or null, which both
            // later loops handle.
            end = lv_obj_get_child_back(cont, c);
            // A child with this flag closes its row, even if the next one would fit.
            if (lv_obj_is_protected(c, LV_PROTECT_FOLLOW))
                break;
        }
        /* Spread the space left evenly between the items. */
        lv_coord_t gap = inner;
        lv_coord_t x = pl;
        if (n == 1) {
            lv_coord_t w = lv_obj_get_width_margin(row_start);
            // A lone item is centred. If it is wider than the room, the offset is negative and it
            // sticks out on both sides.
            x = (lv_coord_t)(pl + (avail - w) / 2);
        } else if (n > 1) {
            // Takes the inner paddings out again to share the whole rest. Three items of 40 in 200
            // with an inner padding of 10 give w_row = 140, w_items = 120 and a gap of 80 / 2 =
            // 40. The gap can't fall below the inner padding, because the row was filled with it
            // counted in.
            int32_t w_items = w_row - inner * (n - 1);
            gap = (lv_coord_t)((avail - w_items) / (n - 1));
        }
        for (lv_obj_t *c = row_start; c != end; c = lv_obj_get_child_back(cont, c)) {
            if (skip_child(c))
                continue;
            lv_coord_t h = lv_obj_get_height_margin(c);
            lv_coord_t yy = y;
            // Moves shorter items down within the row: heights of 20 in a row of 50 shift by 15
            // for the middle and by 30 for the bottom; the top layout leaves yy at y.
            if (layout == LV_LAYOUT_PRETTY_MID)
                yy = (lv_coord_t)(y + (h_row - h) / 2);
            else if (layout == LV_LAYOUT_PRETTY_BOTTOM)
                yy = (lv_coord_t)(y + h_row - h);
            place(cont, c, (lv_coord_t)(x + m_left(c)), (lv_coord_t)(yy + m_top(c)));
            x = (lv_coord_t)(x + lv_obj_get_width_margin(c) + gap);
        }
        y = (lv_coord_t)(y + h_row + inner);
        row_start = end;
        while (row_start && skip_child(row_start))
            row_start = lv_obj_get_child_back(cont, row_start);
    }
}

void layout_grid(lv_obj_t *cont)
{
    lv_coord_t pl = lv_obj_get_style_pad_left(cont, LV_CONT_PART_MAIN);
    lv_coord_t pr = lv_obj_get_style_pad_right(cont, LV_CONT_PART_MAIN);
    lv_coord_t pt = lv_obj_get_style_pad_top(cont, LV_CONT_PART_MAIN);
    lv_coord_t inner = lv_obj_get_style_pad_inner(cont, LV_CONT_PART_MAIN);
    lv_coord_t right = (lv_coord_t)(lv_obj_get_width(cont) - pr);
    lv_coord_t x = pl, y = pt, row_h = 0;
    for (lv_obj_t *c = lv_obj_get_child_back(cont, nullptr); c; c = lv_obj_get_child_back(cont, c)) {
        if (skip_child(c))
            continue;
        lv_coord_t w = lv_obj_get_width(c);
        // The first child of a row stays there even if it is too wide, so no empty row appears.
        // From pl = 0 to right = 100, with widths of 40 and an inner padding of 10, children go to
        // x = 0 and 50; the third would start at 100 and wraps.
        if (x != pl && x + w > right) {
            x = pl;
            y = (lv_coord_t)(y + row_h + inner);
        }
        place(cont, c, x, y);
        row_h = lv_obj_get_height(c);
        x = (lv_coord_t)(x + w + inner);
    }
}

} // namespace

void _lv_cont_refr_layout(lv_obj_t *cont)
{
    lv_cont_ext_t *ext = ext_of(cont);
    // Data not yet allocated, a layout that is off and a container without children leave the
    // positions as they are.
    if (ext == nullptr || ext->layout == LV_LAYOUT_OFF || lv_obj_get_child(cont, nullptr) == nullptr)
        return;
    /* Moving the children must not call the layout again. */
    bool was_protected = lv_obj_is_protected(cont, LV_PROTECT_CHILD_CHG);
    lv_obj_add_protect(cont, LV_PROTECT_CHILD_CHG);
    switch (ext->layout) {
    case LV_LAYOUT_CENTER: layout_center(cont); break;
    case LV_LAYOUT_COLUMN_LEFT:
    case LV_LAYOUT_COLUMN_MID:
    case LV_LAYOUT_COLUMN_RIGHT: layout_col(cont, ext->layout); break;
    case LV_LAYOUT_ROW_TOP:
    case LV_LAYOUT_ROW_MID:
    case LV_LAYOUT_ROW_BOTTOM: layout_row(cont, ext->layout); break;
    case LV_LAYOUT_PRETTY_TOP:
    case LV_LAYOUT_PRETTY_MID:
    case LV_LAYOUT_PRETTY_BOTTOM: layout_pretty(cont, ext->layout); break;
    case LV_LAYOUT_GRID: layout_grid(cont); break;
    default: break;
    }
    // Cleared just when this call set it, so a protection the caller had in place survives.
    if (!was_protected)
        lv_obj_clear_protect(cont, LV_PROTECT_CHILD_CHG);
}

// Works out each edge on its own from its fit mode, and then applies the new area and tells the
// objects around it. Coordinates are absolute, so child, parent and container areas can be
// compared directly.
void _lv_cont_refr_autofit(lv_obj_t *cont)
{
    lv_cont_ext_t *ext = ext_of(cont);
    if (ext == nullptr)
        return;
    if (ext->fit_left == LV_FIT_NONE && ext->fit_right == LV_FIT_NONE && ext->fit_top == LV_FIT_NONE &&
        ext->fit_bottom == LV_FIT_NONE)
        return;
    lv_obj_t *par = lv_obj_get_parent(cont);
    // Without a parent, the container's own area stands in, so parent-based fits keep the current
    // edges.
    lv_area_t par_area = cont->coords;
    if (par) {
        par_area = par->coords;
        // Shrinks the area to the parent's content box, inside its paddings.
        par_area.x1 = (lv_coord_t)(par_area.x1 + lv_obj_get_style_pad_left(par, LV_OBJ_PART_MAIN));
        par_area.x2 = (lv_coord_t)(par_area.x2 - lv_obj_get_style_pad_right(par, LV_OBJ_PART_MAIN));
        par_area.y1 = (lv_coord_t)(par_area.y1 + lv_obj_get_style_pad_top(par, LV_OBJ_PART_MAIN));
        par_area.y2 = (lv_coord_t)(par_area.y2 - lv_obj_get_style_pad_bottom(par, LV_OBJ_PART_MAIN));
    }
    bool has_children = false;
    // Starts inside out so that the first visible child replaces all four bounds.
    lv_area_t tight = {LV_COORD_MAX, LV_COORD_MAX, LV_COORD_MIN, LV_COORD_MIN};
    for (lv_obj_t *c = lv_obj_get_child(cont, nullptr); c; c = lv_obj_get_child(cont, c)) {
        if (lv_obj_get_hidden(c))
            continue;
        has_children = true;
        tight.x1 = LV_MATH_MIN(tight.x1, (lv_coord_t)(c->coords.x1 - m_left(c)));
        tight.y1 = LV_MATH_MIN(tight.y1, (lv_coord_t)(c->coords.y1 - m_top(c)));
        tight.x2 = LV_MATH_MAX(tight.x2, (lv_coord_t)(c->coords.x2 + m_right(c)));
        tight.y2 = LV_MATH_MAX(tight.y2, (lv_coord_t)(c->coords.y2 + m_bottom(c)));
    }
    if (has_children) {
        // Margins were added per child, and the container's paddings go around them. A child from
        // x = 50 to 79 with margins of 2 and paddings of 10 gives edges at 38 and 91.
        tight.x1 = (lv_coord_t)(tight.x1 - lv_obj_get_style_pad_left(cont, LV_CONT_PART_MAIN));
        tight.x2 = (lv_coord_t)(tight.x2 + lv_obj_get_style_pad_right(cont, LV_CONT_PART_MAIN));
        tight.y1 = (lv_coord_t)(tight.y1 - lv_obj_get_style_pad_top(cont, LV_CONT_PART_MAIN));
        tight.y2 = (lv_coord_t)(tight.y2 + lv_obj_get_style_pad_bottom(cont, LV_CONT_PART_MAIN));
    }
    lv_area_t n = cont->coords;
    // Picks one edge from the current (cur), child-based (t) and parent-based (p) values.
    // LV_FIT_MAX takes the outer one, the smaller for a low edge and the larger for a high one: t
    // = 38 and p = 20 give 20 on the left. Without visible children, t still holds the extreme
    // start values and must not be used.
    auto edge = [&](lv_fit_t fit, lv_coord_t cur, lv_coord_t t, lv_coord_t p, bool low) -> lv_coord_t {
        switch (fit) {
        case LV_FIT_TIGHT: return has_children ? t : cur;
        case LV_FIT_PARENT: return p;
        case LV_FIT_MAX:
            if (!has_children)
                return p;
            return low ? LV_MATH_MIN(t, p) : LV_MATH_MAX(t, p);
        default: return cur;
        }
    };
    n.x1 = edge(ext->fit_left, n.x1, tight.x1, par_area.x1, true);
    n.x2 = edge(ext->fit_right, n.x2, tight.x2, par_area.x2, false);
    n.y1 = edge(ext->fit_top, n.y1, tight.y1, par_area.y1, true);
    n.y2 = edge(ext->fit_bottom, n.y2, tight.y2, par_area.y2, false);
    // This ends the recursion: the signals below can lead back here through lv_cont_signal, and a
    // second run that finds the same area stops.
    if (std::memcmp(&n, &cont->coords, sizeof(n)) == 0)
        return;
    // Called before and after the change, so both the old and the new area get redrawn.
    lv_obj_invalidate(cont);
    lv_area_t ori = cont->coords;
    cont->coords = n;
    lv_obj_invalidate(cont);
    // Sent after coords is written, because the handler compares the old size in ori with the
    // current one and lays out the children again if they differ.
    lv_signal_send(cont, LV_SIGNAL_COORD_CHG, &ori);
    // Lets a parent that is itself a container arrange and fit itself to the new size.
    if (par)
        lv_signal_send(par, LV_SIGNAL_CHILD_CHG, cont);
    if (lv_obj_get_auto_realign(cont))
        lv_obj_realign(cont);
    // Children fitted to their parent follow the new size through this signal.
    for (lv_obj_t *c = lv_obj_get_child(cont, nullptr); c; c = lv_obj_get_child(cont, c))
        lv_signal_send(c, LV_SIGNAL_PARENT_SIZE_CHG, &ori);
}

lv_obj_t *lv_cont_create(lv_obj_t *par, const lv_obj_t *copy)
{
    lv_obj_t *cont = lv_obj_create(par, copy);
    if (cont == nullptr)
        return nullptr;
    if (ancestor_signal == nullptr)
        ancestor_signal = lv_obj_get_signal_cb(cont);
    auto *ext = static_cast<lv_cont_ext_t *>(lv_obj_allocate_ext_attr(cont, sizeof(lv_cont_ext_t)));
    if (ext == nullptr) {
        lv_obj_del(cont);
        return nullptr;
    }
    // Cleared before lv_cont_signal is installed, since that handler reads the layout and fits
    // from here.
    std::memset(ext, 0, sizeof(*ext));
    lv_obj_set_signal_cb(cont, lv_cont_signal);
    if (copy == nullptr) {
        // An object without a parent is a screen, and gets no container theme here.
        if (par != nullptr)
            lv_theme_apply(cont, LV_THEME_CONT);
    } else {
        *ext = *ext_of(copy);
        // The settings are copied first, so a layout started by the style refresh already uses
        // them.
        lv_obj_refresh_style(cont, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    }
    return cont;
}

lv_res_t lv_cont_signal(lv_obj_t *cont, lv_signal_t sign, void *param)
{
    // Answered without the base handler; parts other than the main one get a null list.
    if (sign == LV_SIGNAL_GET_STYLE) {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        info->result = info->part == LV_CONT_PART_MAIN ? &cont->style_list : nullptr;
        return LV_RES_OK;
    }
    lv_res_t res = ancestor_signal(cont, sign, param);
    if (res != LV_RES_OK)
        return res;
    if (sign == LV_SIGNAL_GET_TYPE)
        return lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_cont");
    switch (sign) {
    case LV_SIGNAL_STYLE_CHG:
    case LV_SIGNAL_CHILD_CHG:
        // The order matters: a tight fit takes the children's positions as this layout leaves
        // them.
        _lv_cont_refr_layout(cont);
        _lv_cont_refr_autofit(cont);
        break;
    case LV_SIGNAL_COORD_CHG: {
        auto *ori = static_cast<lv_area_t *>(param);
        // A plain move keeps the children's places within the container, so just a change of size
        // needs new work.
        if (lv_area_get_width(ori) != lv_obj_get_width(cont) || lv_area_get_height(ori) != lv_obj_get_height(cont)) {
            _lv_cont_refr_layout(cont);
            _lv_cont_refr_autofit(cont);
        }
        break;
    }
    case LV_SIGNAL_PARENT_SIZE_CHG:
        /* FIT_PARENT and FIT_MAX follow the parent. */
        _lv_cont_refr_autofit(cont);
        break;
    default:
        break;
    }
    return res;
}

void lv_cont_set_layout(lv_obj_t *cont, lv_layout_t layout)
{
    lv_cont_ext_t *ext = ext_of(cont);
    if (ext->layout == layout)
        return;
    ext->layout = layout;
    // Goes through the object's signal handler instead of calling the layout directly, so the
    // autofit runs too and a derived widget's handler sees the change.
    lv_signal_send(cont, LV_SIGNAL_CHILD_CHG, nullptr);
}

void lv_cont_set_fit4(lv_obj_t *cont, lv_fit_t left, lv_fit_t right, lv_fit_t top, lv_fit_t bottom)
{
    lv_cont_ext_t *ext = ext_of(cont);
    // Unchanged settings skip the redraw and the new layout.
    if (ext->fit_left == left && ext->fit_right == right && ext->fit_top == top && ext->fit_bottom == bottom)
        return;
    ext->fit_left = left;
    ext->fit_right = right;
    ext->fit_top = top;
    ext->fit_bottom = bottom;
    lv_obj_invalidate(cont);
    // Runs the layout and then the autofit with the new modes, which must be stored by then.
    lv_signal_send(cont, LV_SIGNAL_CHILD_CHG, nullptr);
}

// These getters return the stored settings and need a container whose data exists; they have no
// null check.
lv_layout_t lv_cont_get_layout(const lv_obj_t *cont) { return ext_of(cont)->layout; }
lv_fit_t lv_cont_get_fit_left(const lv_obj_t *cont) { return ext_of(cont)->fit_left; }
lv_fit_t lv_cont_get_fit_right(const lv_obj_t *cont) { return ext_of(cont)->fit_right; }
lv_fit_t lv_cont_get_fit_top(const lv_obj_t *cont) { return ext_of(cont)->fit_top; }
lv_fit_t lv_cont_get_fit_bottom(const lv_obj_t *cont) { return ext_of(cont)->fit_bottom; }
