/* The base object. Children are kept newest first; drawing walks them oldest first. */
#include "lv_obj.h"

#include <cstring>

#include "../lv_font/lv_font_box.h"
#include "../../drive/lv_freetype.h"
#include "../lv_themes/lv_theme.h"
#include "../lv_themes/lv_theme_dark.h"
#include "../lv_misc/lv_fs.h"
#include "../lv_widgets/lv_keyboard.h"
#include "lv_disp.h"
#include "lv_group.h"
#include "lv_indev.h"
#include "lv_obj_trans.h"
#include "lv_refr.h"

// Implements the base object of the widget tree: creation and deletion, placement, style lookup,
// states, events and default drawing. Coordinates are stored as absolute display positions, so a
// move shifts the whole subtree, while the x and y calls work relative to the parent. A visible
// change usually runs as invalidate, modify, signal, invalidate, so both the old and the new area
// are redrawn. Widgets hook in through signal_cb and design_cb, which start as lv_obj_signal and
// lv_obj_design, and application code through event_cb. lv_init has to run before an object is
// created, since it sets up the memory pool and the theme that objects rely on.
void _lv_img_cache_reset(void);
void _lv_indev_obj_deleted(lv_obj_t *obj);

namespace {

// Makes a second lv_init a mere warning; lv_deinit clears it so that the next lv_init runs in
// full.
bool lv_initialized = false;

/* Objects whose event callbacks are running, so a deletion inside one can be reported. */
struct EventTemp {
    lv_obj_t *obj;
    // Set by obj_del_core just before the object's memory is freed. After the callback returns,
    // this flag is the only valid way to learn about the deletion, because obj may point to freed
    // memory by then.
    bool deleted;
    EventTemp *prev;
};
// Innermost running event. The entries are local variables of lv_event_send_func linked through
// prev, so each one has to be taken off again before its function returns.
EventTemp *event_temp_head = nullptr;
// Data of the event being delivered, read through lv_event_get_data. It is saved and restored
// around each callback, so an event sent from inside another one does not lose the outer data.
const void *event_act_data = nullptr;

lv_obj_t *child_head(const lv_obj_t *obj) { return static_cast<lv_obj_t *>(_lv_ll_get_head(&obj->child_ll)); }
lv_obj_t *child_next(const lv_obj_t *obj, const lv_obj_t *c)
{
    return static_cast<lv_obj_t *>(_lv_ll_get_next(&obj->child_ll, c));
}

// Shifts all descendants by the same distance, because their stored coordinates do not follow the
// parent by themselves. The caller moves obj itself, and the descendants get no signal: their
// position relative to their parent is unchanged.
void move_children_by(lv_obj_t *obj, lv_coord_t dx, lv_coord_t dy)
{
    for (lv_obj_t *c = child_head(obj); c; c = child_next(obj, c)) {
        lv_area_move(&c->coords, dx, dy);
        move_children_by(c, dx, dy);
    }
}

// Accepts a null object, so callers can signal obj->parent without first checking for a screen.
// The handler's result is dropped; lv_signal_send is the variant that returns it.
void signal(lv_obj_t *obj, lv_signal_t sign, void *param)
{
    if (obj && obj->signal_cb)
        obj->signal_cb(obj, sign, param);
}

// Finds the list whose node the object is: the parent's children, or for a screen the screen list
// of its display. The result is null when no display lists the screen.
lv_ll_t *owner_list(lv_obj_t *obj)
{
    if (obj->parent)
        return &obj->parent->child_ll;
    lv_disp_t *disp = lv_obj_get_disp(obj);
    return disp ? &disp->scr_ll : nullptr;
}

// Deletes an object with its subtree. The order matters: the delete event comes first while
// everything is still intact, then the children, then whatever still refers to the object, then
// its own resources, and its memory last. It neither invalidates nor tells the parent; lv_obj_del
// does both once for the whole subtree.
void obj_del_core(lv_obj_t *obj)
{
    // LV_RES_INV means the object was already deleted during its own delete event, so nothing of
    // it may be touched any more.
    if (lv_event_send(obj, LV_EVENT_DELETE, nullptr) == LV_RES_INV)
        return;
    if (obj->group_p)
        lv_group_remove_obj(obj);
    lv_obj_t *c;
    // The head is fetched anew each round because the call unlinks and frees it. Recursing here
    // instead of through lv_obj_del keeps a dying parent from getting a child-changed signal for
    // each child.
    while ((c = child_head(obj)) != nullptr)
        obj_del_core(c);
    // The null callback matches every animation running on this object. One left behind would go
    // on writing to freed memory.
    lv_anim_del(obj, nullptr);
    _lv_obj_trans_del(obj, LV_OBJ_PART_ALL);
    _lv_indev_obj_deleted(obj);
    // There is no break after a match: the same object can appear several times when its events
    // are nested, and each of those calls has to learn of the deletion.
    for (EventTemp *t = event_temp_head; t; t = t->prev)
        if (t->obj == obj)
            t->deleted = true;
    // Lets the widget release what it owns while ext_attr still exists, so this has to stay ahead
    // of the frees below. The base handler empties the MAIN style list here.
    signal(obj, LV_SIGNAL_CLEANUP, nullptr);
    lv_ll_t *ll = owner_list(obj);
    if (ll)
        _lv_ll_remove(ll, obj);
    if (obj->ext_attr)
        lv_mem_free(obj->ext_attr);
    // The object was allocated as a list node by _lv_ll_ins_head, so it has to be unlinked above
    // before this frees it.
    lv_mem_free(obj);
}

/* Does a change of this property move or resize anything? */
bool prop_affects_geometry(lv_style_property_t prop)
{
    // Only the id is compared, so the answer is the same whatever state bits the property carries.
    // Shadow, outline and value properties are included because they change how far the object
    // draws outside its coordinates, and that pad is recomputed by the style-changed signal.
    switch (prop & LV_STYLE_ID_MASK) {
    case LV_STYLE_PROP_ALL:
    case LV_STYLE_CLIP_CORNER:
    case LV_STYLE_SIZE:
    case LV_STYLE_TRANSFORM_WIDTH:
    case LV_STYLE_TRANSFORM_HEIGHT:
    case LV_STYLE_TRANSFORM_ANGLE:
    case LV_STYLE_TRANSFORM_ZOOM:
    case LV_STYLE_PAD_TOP:
    case LV_STYLE_PAD_BOTTOM:
    case LV_STYLE_PAD_LEFT:
    case LV_STYLE_PAD_RIGHT:
    case LV_STYLE_PAD_INNER:
    case LV_STYLE_MARGIN_TOP:
    case LV_STYLE_MARGIN_BOTTOM:
    case LV_STYLE_MARGIN_LEFT:
    case LV_STYLE_MARGIN_RIGHT:
    case LV_STYLE_OUTLINE_WIDTH:
    case LV_STYLE_OUTLINE_PAD:
    case LV_STYLE_OUTLINE_OPA:
    case LV_STYLE_SHADOW_WIDTH:
    case LV_STYLE_SHADOW_OPA:
    case LV_STYLE_SHADOW_OFS_X:
    case LV_STYLE_SHADOW_OFS_Y:
    case LV_STYLE_SHADOW_SPREAD:
    case LV_STYLE_VALUE_LETTER_SPACE:
    case LV_STYLE_VALUE_LINE_SPACE:
    case LV_STYLE_VALUE_OFS_X:
    case LV_STYLE_VALUE_OFS_Y:
    case LV_STYLE_VALUE_ALIGN:
    case LV_STYLE_VALUE_STR:
    case LV_STYLE_VALUE_FONT:
    case LV_STYLE_VALUE_OPA:
    // The masked value in the switch has no bits above the id, so constants that carry flags as
    // well, such as the inherit flag, need them cut off to match.
    case LV_STYLE_TEXT_LETTER_SPACE & 0xFF:
    case LV_STYLE_TEXT_LINE_SPACE & 0xFF:
    case LV_STYLE_TEXT_FONT & 0xFF:
    case LV_STYLE_LINE_WIDTH:
        return true;
    default:
        return false;
    }
}

// Tests a range of ids, so it relies on the margin properties being numbered in one run from TOP
// to RIGHT. The bounds are cut to the id byte like the property itself.
bool prop_is_margin(lv_style_property_t prop)
{
    uint8_t id = prop & LV_STYLE_ID_MASK;
    return id >= (LV_STYLE_MARGIN_TOP & 0xFF) && id <= (LV_STYLE_MARGIN_RIGHT & 0xFF);
}

// Refreshes the whole subtree after a change that children may inherit. Each child is invalidated
// twice because the signal can change its extra draw pad: the first call covers the old extent,
// the second the new one.
void refresh_children_style(lv_obj_t *obj)
{
    for (lv_obj_t *c = child_head(obj); c; c = child_next(obj, c)) {
        lv_obj_invalidate(c);
        signal(c, LV_SIGNAL_STYLE_CHG, nullptr);
        lv_obj_invalidate(c);
        refresh_children_style(c);
    }
}

// Refreshes each object in the subtree that uses the given style, found by comparing pointers.
// With a null style, each part that holds at least one style is refreshed. A null list means the
// widget has no such part.
void report_style_mod_core(lv_style_t *style, lv_obj_t *obj)
{
    for (uint8_t part = 0; part != _LV_OBJ_PART_REAL_LAST; part++) {
        lv_style_list_t *list = lv_obj_get_style_list(obj, part);
        if (list == nullptr)
            continue;
        for (uint8_t ci = 0; ci < list->style_cnt; ci++) {
            if (style == nullptr || list->style_list[ci] == style) {
                lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ALL);
                // One refresh covers the whole part, so a style that appears twice in the list
                // does not cause a second one.
                break;
            }
        }
    }
    for (lv_obj_t *c = child_head(obj); c; c = child_next(obj, c))
        report_style_mod_core(style, c);
}

// How much work a state change needs, from least to most: just store the state, redraw in place,
// or refresh the style with its signals to the widget, the parent and the children.
enum class StateDiff { None, Visual, Layout };

/* Compares every property the part's styles hold between two states. */
StateDiff state_diff(lv_obj_t *obj, uint8_t part, lv_state_t prev, lv_state_t now)
{
    lv_style_list_t *list = lv_obj_get_style_list(obj, part);
    if (list == nullptr)
        return StateDiff::None;
    StateDiff res = StateDiff::None;
    // Room for the properties of one style at a time; the same 128 is passed along as the limit,
    // so both numbers have to change together.
    lv_style_property_t props[128];
    for (uint8_t ci = 0; ci < list->style_cnt; ci++) {
        uint16_t n = _lv_style_get_props(list->style_list[ci], props, 128);
        for (uint16_t i = 0; i < n; i++) {
            // Drops the state the property was stored for and puts the previous and the new state
            // in its place. Both lookups then go through the whole list, so a property that
            // another style overrides in both states does not count as a difference.
            lv_style_property_t base = props[i] & (LV_STYLE_ID_MASK | LV_STYLE_INHERIT_MASK);
            lv_style_property_t p1 = (lv_style_property_t)(base | (prev << LV_STYLE_STATE_POS));
            lv_style_property_t p2 = (lv_style_property_t)(base | (now << LV_STYLE_STATE_POS));
            bool differ;
            // The low four bits of the id tell the value's type, in rising order: integer, colour,
            // opacity, pointer. This picks the getter that fits.
            uint8_t t = base & 0xF;
            if (t < LV_STYLE_ID_COLOR) {
                lv_style_int_t a = 0, b = 0;
                // Comparing the results catches a property that is set in only one of the two
                // states. The variables start equal, so a property found in neither state counts
                // as unchanged.
                lv_res_t r1 = _lv_style_list_get_int(list, p1, &a), r2 = _lv_style_list_get_int(list, p2, &b);
                differ = r1 != r2 || a != b;
            } else if (t < LV_STYLE_ID_OPA) {
                lv_color_t a{}, b{};
                lv_res_t r1 = _lv_style_list_get_color(list, p1, &a), r2 = _lv_style_list_get_color(list, p2, &b);
                differ = r1 != r2 || a.full != b.full;
            } else if (t < LV_STYLE_ID_PTR) {
                lv_opa_t a = 0, b = 0;
                lv_res_t r1 = _lv_style_list_get_opa(list, p1, &a), r2 = _lv_style_list_get_opa(list, p2, &b);
                differ = r1 != r2 || a != b;
            } else {
                const void *a = nullptr, *b = nullptr;
                lv_res_t r1 = _lv_style_list_get_ptr(list, p1, &a), r2 = _lv_style_list_get_ptr(list, p2, &b);
                differ = r1 != r2 || a != b;
            }
            if (!differ)
                continue;
            // Layout is the strongest answer, so the search can stop here. A visual difference has
            // to keep looking, since a later property may still affect the geometry.
            if (prop_affects_geometry(base))
                return StateDiff::Layout;
            res = StateDiff::Visual;
        }
    }
    return res;
}

void base_dir_refresh_children(lv_obj_t *) {}

} // namespace

// Scales a size meant for 160 dpi to the display's density. Adding 80, half of 160, rounds to the
// nearest pixel: 10 at 130 dpi gives (1300 + 80) / 160 = 8. A thin line must not vanish, so 1 at
// 50 dpi, which computes to 0, is raised to 1. Zero stays zero.
lv_coord_t lv_dpx(lv_coord_t n)
{
    if (n == 0)
        return 0;
    int32_t v = (lv_disp_get_dpi(nullptr) * n + 80) / 160;
    return (lv_coord_t)(v < 1 ? 1 : v);
}

void lv_init(void)
{
    if (lv_initialized) {
        LV_LOG_WARN("lv_init: already inited");
        return;
    }
    // The pool has to come first, because later steps such as the fonts take their memory from it.
    _lv_mem_init();
    _lv_task_core_init();
    _lv_fs_init();
    _lv_anim_core_init();
    _lv_obj_trans_init();
    _lv_disp_core_init();
    _lv_indev_hal_init();
    /* The pack decoder is the only one; without a pack every pack picture is refused. */
    uint8_t *rom_base = get_rom_bin_base();
    rom_img_decoder_init(rom_base, rom_base ? rom_bin_size_get() : 0);
    /* The screens' fonts, from the one font file; without it they stay NULL and their text is
     * drawn in the library's own font. They live in the pool, so every start makes them afresh
     * with a fresh cache manager. */
    lv_freetype_init(LV_FT_CACHE_FACES, LV_FT_CACHE_SIZES, LV_FT_CACHE_BYTES);
    // Fonts and sizes are paired by position, so index 3 makes lv_ft_font_28 in size 28. The
    // assertion checks only the number of sizes, so an entry has to be added or moved in both
    // arrays alike.
    lv_font_t **const fonts[] = {&lv_ft_font_20, &lv_ft_font_25, &lv_ft_font_30,  &lv_ft_font_28,
                                 &lv_ft_font_35, &lv_ft_font_40, &lv_ft_font_144, &lv_ft_font_180};
    const uint16_t sizes[] = {20, 25, 30, 28, 35, 40, 144, 180};
    static_assert(sizeof(sizes) / sizeof(sizes[0]) == LV_FT_FONT_COUNT, "one size per font");
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++)
        lv_ft_font_init_cache(fonts[i], sizes[i]);
    // Read only after the loop above has filled it in. The one font serves all four font slots of
    // the theme, and it is NULL when there is no font file.
    const lv_font_t *theme_font = lv_ft_font_20;
    // The theme has to be active before the first object is made, because lv_obj_create applies it
    // to each object that is not a copy.
    lv_theme_set_act(lv_theme_dark_init(LV_COLOR_BLACK, LV_COLOR_BLACK, LV_THEME_DARK_FLAG_DARK, theme_font,
                                        theme_font, theme_font, theme_font));
    _lv_refr_init();
    _lv_indev_init();
    lv_img_cache_set_size(LV_IMG_CACHE_DEF_SIZE);
    // Pointers left over from an earlier run would refer to stack frames and data that are gone.
    event_temp_head = nullptr;
    event_act_data = nullptr;
    lv_initialized = true;
}

/* Forgets everything: the pool starts empty at the next lv_init. */
void lv_deinit(void)
{
    /* The fonts lived in the pool: forget them with it. */
    lv_freetype_destroy();
    lv_ft_font_20 = lv_ft_font_25 = lv_ft_font_28 = lv_ft_font_30 = nullptr;
    lv_ft_font_35 = lv_ft_font_40 = lv_ft_font_144 = lv_ft_font_180 = nullptr;
    _lv_img_cache_reset();
    _lv_fs_init(); /* the drivers lived in the pool */
    // From here on the memory behind objects, fonts and drivers is gone. The theme pointer is
    // cleared below so that nothing goes on using a theme from the emptied pool.
    _lv_mem_deinit();
    _lv_theme_dark_forget();
    _lv_keyboard_maps_reset();
    lv_theme_set_act(nullptr);
    lv_initialized = false;
}

bool lv_is_initialized(void) { return lv_initialized; }

// Creates an object inside parent, or a screen on the default display when parent is null. It
// returns null when there is no display or no memory. With copy given, the new object takes over
// its styles, size, flags and event callback, but not its children, state, group, extra attributes
// or its signal and design callbacks.
lv_obj_t *lv_obj_create(lv_obj_t *parent, const lv_obj_t *copy)
{
    lv_obj_t *obj;
    lv_disp_t *disp = nullptr;
    if (parent == nullptr) {
        disp = lv_disp_get_default();
        if (disp == nullptr)
            return nullptr;
        // Inserting at the head makes the newest object the first in the list, which places it in
        // front of its siblings. The node allocated here is the object itself.
        obj = static_cast<lv_obj_t *>(_lv_ll_ins_head(&disp->scr_ll));
    } else {
        obj = static_cast<lv_obj_t *>(_lv_ll_ins_head(&parent->child_ll));
    }
    if (obj == nullptr)
        return nullptr;
    // The fresh node is not assumed to be empty. All flags and pointers start at zero, so only
    // defaults other than zero are set below, and nothing may be stored in the object before this.
    std::memset(obj, 0, sizeof(*obj));
    obj->parent = parent;
    _lv_ll_init(&obj->child_ll, sizeof(lv_obj_t));
    /* Screens take the default direction, everything else its parent's (known before the
     * corner the new object starts in). */
    obj->base_dir = parent ? LV_BIDI_DIR_INHERIT : LV_BIDI_BASE_DIR_DEF;
    if (parent == nullptr) {
        // A screen fills the display. Both ends belong to the area, hence the minus one: a width
        // of 480 spans 0 to 479.
        lv_area_set(&obj->coords, 0, 0, (lv_coord_t)(lv_disp_get_hor_res(disp) - 1),
                    (lv_coord_t)(lv_disp_get_ver_res(disp) - 1));
    } else {
        /* The default area spans LV_OBJ_DEF_WIDTH/HEIGHT past its start corner, both ends
         * included, as LVGL 7 makes it: one pixel more than the defaults each way (82 x 42 at
         * 130 dpi), which layouts that centre on the starting width depend on. */
        obj->coords.y1 = parent->coords.y1;
        obj->coords.y2 = (lv_coord_t)(parent->coords.y1 + LV_OBJ_DEF_HEIGHT);
        // The new object only inherits its direction at this point, so the lookup climbs through
        // obj->parent. Both parent and base_dir therefore have to be set before this line. Right
        // to left, the object starts at the parent's right edge.
        if (lv_obj_get_base_dir(obj) == LV_BIDI_DIR_RTL) {
            obj->coords.x2 = parent->coords.x2;
            obj->coords.x1 = (lv_coord_t)(parent->coords.x2 - LV_OBJ_DEF_WIDTH);
        } else {
            obj->coords.x1 = parent->coords.x1;
            obj->coords.x2 = (lv_coord_t)(parent->coords.x1 + LV_OBJ_DEF_WIDTH);
        }
    }
    lv_style_list_init(&obj->style_list);
    // The realign base stays null, which stands for the parent, so lv_obj_realign on a new object
    // centres it there.
    obj->realign.align = LV_ALIGN_CENTER;
    obj->click = 1;
    obj->gesture_parent = parent ? 1 : 0;
    obj->drag_dir = LV_DRAG_DIR_BOTH;
    // Has to be in place before styles are added: a style refresh signals the object, and the
    // style lists of parts other than MAIN are asked for through this callback.
    obj->signal_cb = lv_obj_signal;
    obj->design_cb = lv_obj_design;
    obj->obj_id = LV_OBJ_ID_NONE;

    if (copy == nullptr) {
        lv_theme_apply(obj, parent ? LV_THEME_OBJ : LV_THEME_SCR);
    } else {
        lv_style_list_copy(&obj->style_list, &copy->style_list);
        lv_area_copy(&obj->coords, &copy->coords);
        obj->ext_click_pad = copy->ext_click_pad;
        obj->ext_draw_pad = copy->ext_draw_pad;
        // Includes the pointer to the alignment base, so the copy stays aligned to the same object
        // as the original.
        obj->realign = copy->realign;
        obj->event_cb = copy->event_cb;
        obj->click = copy->click;
        obj->drag = copy->drag;
        obj->drag_dir = copy->drag_dir;
        obj->drag_throw = copy->drag_throw;
        obj->drag_parent = copy->drag_parent;
        obj->hidden = copy->hidden;
        obj->top = copy->top;
        obj->parent_event = copy->parent_event;
        obj->protect = copy->protect;
        obj->gesture_parent = copy->gesture_parent;
        obj->focus_parent = copy->focus_parent;
        obj->adv_hittest = copy->adv_hittest;
        obj->base_dir = copy->base_dir;
        obj->user_data = copy->user_data;
        /* Same place relative to the new parent as the copy has to its own. */
        if (copy->parent && parent)
            lv_obj_set_pos(obj, lv_obj_get_x(copy), lv_obj_get_y(copy));
    }
    if (parent) {
        // The parent may move or resize the new object in response, for example as part of its
        // layout, so the object is invalidated only afterwards. A new screen skips both steps.
        signal(parent, LV_SIGNAL_CHILD_CHG, obj);
        lv_obj_invalidate(obj);
    }
    return obj;
}

// Deletes the object with its children and then tells the parent. The result is LV_RES_INV even
// for null, so a handler that has deleted its own object can pass the result straight on.
lv_res_t lv_obj_del(lv_obj_t *obj)
{
    if (obj == nullptr)
        return LV_RES_INV;
    // Has to come before the deletion: afterwards the coordinates that tell which area to redraw
    // are gone.
    lv_obj_invalidate(obj);
    lv_obj_t *par = obj->parent;
    lv_disp_t *disp = nullptr;
    bool act_scr_del = false;
    if (par == nullptr) {
        // Has to be looked up while the screen is still in its display's list; once it is unlinked
        // the display can no longer be found.
        disp = lv_obj_get_disp(obj);
        if (disp && disp->act_scr == obj)
            act_scr_del = true;
        if (disp && disp->prev_scr == obj)
            disp->prev_scr = nullptr;
    }
    obj_del_core(obj);
    // A null parameter tells the parent that a child has left; when a child was added or changed,
    // the child itself is passed.
    if (par)
        signal(par, LV_SIGNAL_CHILD_CHG, nullptr);
    if (act_scr_del)
        disp->act_scr = nullptr;
    return LV_RES_INV;
}

// Ready callback for an animation whose variable is the object to delete, for example to remove an
// object once its fade-out has ended. The variable must really be an object, since it is cast
// unchecked.
void lv_obj_del_anim_ready_cb(lv_anim_t *a) { lv_obj_del(static_cast<lv_obj_t *>(a->var)); }

static void del_async_cb(void *obj) { lv_obj_del(static_cast<lv_obj_t *>(obj)); }

// Puts the deletion off until the library runs its pending async calls, so an object can be
// removed from code that still uses it. The pending call holds the plain pointer, so the object
// must not be deleted in another way before that.
void lv_obj_del_async(lv_obj_t *obj) { lv_async_call(del_async_cb, obj); }

// Deletes the children one at a time, always taking the current first one, and keeps the object
// itself. Unlike the recursion in obj_del_core, the object gets a child-changed signal after each
// deletion.
void lv_obj_clean(lv_obj_t *obj)
{
    lv_obj_t *c;
    while ((c = lv_obj_get_child(obj, nullptr)) != nullptr)
        lv_obj_del(c);
}

// Tells whether part of the area can be seen and cuts the area down in place to that part. An area
// from 10 to 60 inside a parent from 0 to 39 becomes 10 to 39. On false the area may already be
// partly cut, so it is usable only after true.
bool lv_obj_area_is_visible(const lv_obj_t *obj, lv_area_t *area)
{
    if (lv_obj_get_hidden(obj))
        return false;
    lv_obj_t *scr = lv_obj_get_screen(obj);
    lv_disp_t *disp = lv_obj_get_disp(scr);
    if (disp == nullptr)
        return false;
    if (scr == disp->act_scr || scr == disp->prev_scr || scr == disp->top_layer || scr == disp->sys_layer) {
        if (!_lv_area_intersect(area, area, &scr->coords))
            return false;
        // Starts at the parent and leaves out the object's own coordinates, because the area may
        // reach past them: shadows and outlines are drawn outside the object.
        for (const lv_obj_t *p = obj->parent; p; p = p->parent) {
            if (!_lv_area_intersect(area, area, &p->coords))
                return false;
            if (p->hidden)
                return false;
        }
    }
    return true;
}

bool lv_obj_is_visible(const lv_obj_t *obj)
{
    // Works on a copy because the check cuts the area it is given; the same goes for
    // lv_obj_invalidate_area.
    lv_area_t a = obj->coords;
    return lv_obj_area_is_visible(obj, &a);
}

void lv_obj_invalidate_area(const lv_obj_t *obj, const lv_area_t *area)
{
    lv_area_t a = *area;
    if (!lv_obj_area_is_visible(obj, &a))
        return;
    _lv_inv_area(lv_obj_get_disp(obj), &a);
}

// Marks the object for redrawing together with its extra draw pad, where shadows and outlines lie.
// With coordinates 10 to 59 and a pad of 5, the area is 5 to 64. Null is ignored.
void lv_obj_invalidate(const lv_obj_t *obj)
{
    if (obj == nullptr)
        return;
    lv_area_t a = obj->coords;
    a.x1 = (lv_coord_t)(a.x1 - obj->ext_draw_pad);
    a.y1 = (lv_coord_t)(a.y1 - obj->ext_draw_pad);
    a.x2 = (lv_coord_t)(a.x2 + obj->ext_draw_pad);
    a.y2 = (lv_coord_t)(a.y2 + obj->ext_draw_pad);
    lv_obj_invalidate_area(obj, &a);
}

void lv_obj_set_parent(lv_obj_t *obj, lv_obj_t *parent)
{
    // Screens have no parent to leave and an object cannot become a screen this way, so both cases
    // are ignored, as is a move to the current parent.
    if (obj->parent == nullptr || parent == nullptr || obj->parent == parent)
        return;
    lv_obj_invalidate(obj);
    // Read before the parent changes, because the x and y getters measure from obj->parent.
    lv_point_t pos = {lv_obj_get_x(obj), lv_obj_get_y(obj)};
    lv_obj_t *old = obj->parent;
    // Inserting at the head puts the object in front of the new parent's other children.
    _lv_ll_chg_list(&old->child_ll, &parent->child_ll, obj, true);
    obj->parent = parent;
    // The distance that keeps the relative position: an object at 130 in a parent at 100 has x 30,
    // so in a parent at 200 it has to go to 230, which makes dx 200 + 30 - 130 = 100.
    lv_coord_t dx = (lv_coord_t)(parent->coords.x1 + pos.x - obj->coords.x1);
    lv_coord_t dy = (lv_coord_t)(parent->coords.y1 + pos.y - obj->coords.y1);
    lv_area_move(&obj->coords, dx, dy);
    move_children_by(obj, dx, dy);
    signal(old, LV_SIGNAL_CHILD_CHG, nullptr);
    signal(parent, LV_SIGNAL_CHILD_CHG, obj);
    lv_obj_invalidate(obj);
}

// The head of the list is drawn last and so lies in front. An object already there returns early,
// which spares a redraw and a signal that could start the parent's layout. Screens have no
// siblings to pass here and are ignored.
void lv_obj_move_foreground(lv_obj_t *obj)
{
    lv_obj_t *par = obj->parent;
    if (par == nullptr || _lv_ll_get_head(&par->child_ll) == obj)
        return;
    lv_obj_invalidate(obj);
    _lv_ll_chg_list(&par->child_ll, &par->child_ll, obj, true);
    signal(par, LV_SIGNAL_CHILD_CHG, obj);
    lv_obj_invalidate(obj);
}

void lv_obj_move_background(lv_obj_t *obj)
{
    lv_obj_t *par = obj->parent;
    if (par == nullptr || _lv_ll_get_tail(&par->child_ll) == obj)
        return;
    lv_obj_invalidate(obj);
    // False inserts at the tail, the place of the oldest child, which is drawn first and so lies
    // behind the others.
    _lv_ll_chg_list(&par->child_ll, &par->child_ll, obj, false);
    signal(par, LV_SIGNAL_CHILD_CHG, obj);
    lv_obj_invalidate(obj);
}

// Takes a position relative to the parent and turns it into an absolute one, then moves the object
// with its subtree by the difference. For a screen the position is used as it is.
void lv_obj_set_pos(lv_obj_t *obj, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t *par = obj->parent;
    if (par) {
        x = (lv_coord_t)(x + par->coords.x1);
        y = (lv_coord_t)(y + par->coords.y1);
    }
    lv_coord_t dx = (lv_coord_t)(x - obj->coords.x1);
    lv_coord_t dy = (lv_coord_t)(y - obj->coords.y1);
    // Besides saving a redraw, this stops signal chains: a parent that sets the same position
    // again in its layout causes no new child-changed signal.
    if (dx == 0 && dy == 0)
        return;
    lv_obj_invalidate(obj);
    lv_area_t ori = obj->coords;
    lv_area_move(&obj->coords, dx, dy);
    move_children_by(obj, dx, dy);
    // The handler gets the old area and reads the new one from the object. The parent is told
    // next, and since it may move the object again, the second invalidation comes last.
    signal(obj, LV_SIGNAL_COORD_CHG, &ori);
    signal(par, LV_SIGNAL_CHILD_CHG, obj);
    lv_obj_invalidate(obj);
}

void lv_obj_set_x(lv_obj_t *obj, lv_coord_t x) { lv_obj_set_pos(obj, x, lv_obj_get_y(obj)); }
void lv_obj_set_y(lv_obj_t *obj, lv_coord_t y) { lv_obj_set_pos(obj, lv_obj_get_x(obj), y); }

// Sets the size while the starting corner stays put. Both ends belong to the area, so from x1 = 10
// a width of 50 ends at x2 = 59; right to left with x2 = 100 it begins at x1 = 51. Children keep
// their absolute coordinates unless they react to the signal below.
void lv_obj_set_size(lv_obj_t *obj, lv_coord_t w, lv_coord_t h)
{
    if (lv_obj_get_width(obj) == w && lv_obj_get_height(obj) == h)
        return;
    lv_obj_invalidate(obj);
    lv_area_t ori = obj->coords;
    /* Right to left, the right edge stays: an object begins at its parent's right edge. */
    if (lv_obj_get_base_dir(obj) == LV_BIDI_DIR_RTL)
        obj->coords.x1 = (lv_coord_t)(obj->coords.x2 - w + 1);
    else
        obj->coords.x2 = (lv_coord_t)(obj->coords.x1 + w - 1);
    obj->coords.y2 = (lv_coord_t)(obj->coords.y1 + h - 1);
    signal(obj, LV_SIGNAL_COORD_CHG, &ori);
    signal(obj->parent, LV_SIGNAL_CHILD_CHG, obj);
    // Children get the parent's old area. The base handler uses this signal to realign those with
    // auto_realign set.
    for (lv_obj_t *c = child_head(obj); c; c = child_next(obj, c))
        signal(c, LV_SIGNAL_PARENT_SIZE_CHG, &ori);
    lv_obj_invalidate(obj);
    // Alignment depends on the object's size, so it is repeated after a resize. Realigning only
    // moves the object and therefore does not lead back here by itself.
    if (obj->realign.auto_realign)
        lv_obj_realign(obj);
}

void lv_obj_set_width(lv_obj_t *obj, lv_coord_t w) { lv_obj_set_size(obj, w, lv_obj_get_height(obj)); }
void lv_obj_set_height(lv_obj_t *obj, lv_coord_t h) { lv_obj_set_size(obj, lv_obj_get_width(obj), h); }

// Treats w as the room available and takes the object's own padding off it: 100 with 10 of padding
// on each side sets a width of 80.
void lv_obj_set_width_fit(lv_obj_t *obj, lv_coord_t w)
{
    lv_coord_t pad = (lv_coord_t)(lv_obj_get_style_pad_left(obj, LV_OBJ_PART_MAIN) +
                                  lv_obj_get_style_pad_right(obj, LV_OBJ_PART_MAIN));
    lv_obj_set_width(obj, (lv_coord_t)(w - pad));
}

void lv_obj_set_height_fit(lv_obj_t *obj, lv_coord_t h)
{
    lv_coord_t pad = (lv_coord_t)(lv_obj_get_style_pad_top(obj, LV_OBJ_PART_MAIN) +
                                  lv_obj_get_style_pad_bottom(obj, LV_OBJ_PART_MAIN));
    lv_obj_set_height(obj, (lv_coord_t)(h - pad));
}

// Treats w as the room including the margins, so 100 with margins of 5 on each side sets a width
// of 90, and lv_obj_get_width_margin then returns 100 again.
void lv_obj_set_width_margin(lv_obj_t *obj, lv_coord_t w)
{
    lv_coord_t m = (lv_coord_t)(lv_obj_get_style_margin_left(obj, LV_OBJ_PART_MAIN) +
                                lv_obj_get_style_margin_right(obj, LV_OBJ_PART_MAIN));
    lv_obj_set_width(obj, (lv_coord_t)(w - m));
}

void lv_obj_set_height_margin(lv_obj_t *obj, lv_coord_t h)
{
    lv_coord_t m = (lv_coord_t)(lv_obj_get_style_margin_top(obj, LV_OBJ_PART_MAIN) +
                                lv_obj_get_style_margin_bottom(obj, LV_OBJ_PART_MAIN));
    lv_obj_set_height(obj, (lv_coord_t)(h - m));
}

namespace {

// Bits that can be combined. An axis that is left out keeps its current position in align_core.
enum AlignAxes { kAxisX = 1, kAxisY = 2 };

/* Target point on the base for the "mid" variants; the object's centre goes there. */
lv_point_t mid_point(const lv_area_t *base, lv_align_t align)
{
    // The point is measured from the base's top left corner: for a base of 100 x 40, the bottom
    // middle is (50, 40). Inside and outside variants of the same corner share a point, because
    // the object's centre is placed on it either way.
    lv_coord_t W = lv_area_get_width(base), H = lv_area_get_height(base);
    lv_point_t p = {0, 0};
    switch (align) {
    case LV_ALIGN_CENTER: p = {(lv_coord_t)(W / 2), (lv_coord_t)(H / 2)}; break;
    case LV_ALIGN_IN_TOP_LEFT:
    case LV_ALIGN_OUT_TOP_LEFT:
    case LV_ALIGN_OUT_LEFT_TOP: p = {0, 0}; break;
    case LV_ALIGN_IN_TOP_MID:
    case LV_ALIGN_OUT_TOP_MID: p = {(lv_coord_t)(W / 2), 0}; break;
    case LV_ALIGN_IN_TOP_RIGHT:
    case LV_ALIGN_OUT_TOP_RIGHT:
    case LV_ALIGN_OUT_RIGHT_TOP: p = {W, 0}; break;
    case LV_ALIGN_IN_BOTTOM_LEFT:
    case LV_ALIGN_OUT_BOTTOM_LEFT:
    case LV_ALIGN_OUT_LEFT_BOTTOM: p = {0, H}; break;
    case LV_ALIGN_IN_BOTTOM_MID:
    case LV_ALIGN_OUT_BOTTOM_MID: p = {(lv_coord_t)(W / 2), H}; break;
    case LV_ALIGN_IN_BOTTOM_RIGHT:
    case LV_ALIGN_OUT_BOTTOM_RIGHT:
    case LV_ALIGN_OUT_RIGHT_BOTTOM: p = {W, H}; break;
    case LV_ALIGN_IN_LEFT_MID:
    case LV_ALIGN_OUT_LEFT_MID: p = {0, (lv_coord_t)(H / 2)}; break;
    case LV_ALIGN_IN_RIGHT_MID:
    case LV_ALIGN_OUT_RIGHT_MID: p = {W, (lv_coord_t)(H / 2)}; break;
    default: break;
    }
    return p;
}

// Shared by all align calls. It works out the position relative to the base, converts it to the
// parent's coordinates, moves the object and remembers the request for lv_obj_realign. Screens are
// ignored, and a null base stands for the parent.
void align_core(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs,
                int axes, bool mid)
{
    lv_obj_t *par = obj->parent;
    if (par == nullptr)
        return;
    if (base == nullptr)
        base = par;
    lv_point_t pos;
    if (mid) {
        lv_point_t p = mid_point(&base->coords, align);
        // Half the object's size is taken off so that its centre, not its corner, lands on the
        // point.
        pos.x = (lv_coord_t)(p.x - lv_obj_get_width(obj) / 2);
        pos.y = (lv_coord_t)(p.y - lv_obj_get_height(obj) / 2);
    } else {
        _lv_area_align(&base->coords, &obj->coords, align, &pos);
    }
    /* From base-relative to parent-relative. */
    lv_coord_t x = (lv_coord_t)(pos.x + x_ofs + base->coords.x1 - par->coords.x1);
    // For example, 10 from the alignment plus an offset of 5, with the base at 120 and the parent
    // at 100, gives 10 + 5 + 120 - 100 = 35. The base can therefore be any object, not just the
    // parent or a sibling.
    lv_coord_t y = (lv_coord_t)(pos.y + y_ofs + base->coords.y1 - par->coords.y1);
    if (!(axes & kAxisX))
        x = lv_obj_get_x(obj);
    if (!(axes & kAxisY))
        y = lv_obj_get_y(obj);
    lv_obj_set_pos(obj, x, y);
    // Saved after the move, so later realigning repeats this request. Which axes were used is not
    // stored. The base is kept as a plain pointer and has to exist for as long as the object may
    // be realigned.
    obj->realign.align = align;
    obj->realign.xofs = x_ofs;
    obj->realign.yofs = y_ofs;
    obj->realign.base = base;
    obj->realign.mid_align = mid ? 1 : 0;
}

} // namespace

void lv_obj_align(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    align_core(obj, base, align, x_ofs, y_ofs, kAxisX | kAxisY, false);
}
void lv_obj_align_x(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs)
{
    align_core(obj, base, align, x_ofs, 0, kAxisX, false);
}
void lv_obj_align_y(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t y_ofs)
{
    align_core(obj, base, align, 0, y_ofs, kAxisY, false);
}
void lv_obj_align_mid(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    align_core(obj, base, align, x_ofs, y_ofs, kAxisX | kAxisY, true);
}
void lv_obj_align_mid_x(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs)
{
    align_core(obj, base, align, x_ofs, 0, kAxisX, true);
}
void lv_obj_align_mid_y(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t y_ofs)
{
    align_core(obj, base, align, 0, y_ofs, kAxisY, true);
}

// Repeats the last alignment on both axes from the current sizes and positions of the object and
// its base.
void lv_obj_realign(lv_obj_t *obj)
{
    align_core(obj, obj->realign.base, obj->realign.align, obj->realign.xofs, obj->realign.yofs,
               kAxisX | kAxisY, obj->realign.mid_align);
}

// When on, the alignment is repeated after the object's own resize in lv_obj_set_size and after
// the parent's resize through lv_obj_signal. A moved base does not trigger it.
void lv_obj_set_auto_realign(lv_obj_t *obj, bool en) { obj->realign.auto_realign = en ? 1 : 0; }

void lv_obj_set_ext_click_area(lv_obj_t *obj, lv_coord_t left, lv_coord_t right, lv_coord_t top, lv_coord_t bottom)
{
    // Stores four distances in an area: left in x1, top in y1, right in x2, bottom in y2. That is
    // why the order differs from the arguments. They widen only the hit test, not the drawn area.
    lv_area_set(&obj->ext_click_pad, left, top, right, bottom);
}

/* ---- styles ---- */

void lv_obj_add_style(lv_obj_t *obj, uint8_t part, lv_style_t *style)
{
    lv_style_list_t *list = lv_obj_get_style_list(obj, part);
    if (list == nullptr)
        return;
    // The list keeps the pointer to the style, so the style has to live at least as long as the
    // objects that use it.
    _lv_style_list_add_style(list, style);
    lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ALL);
}

void lv_obj_remove_style(lv_obj_t *obj, uint8_t part, lv_style_t *style)
{
    lv_style_list_t *list = lv_obj_get_style_list(obj, part);
    if (list == nullptr)
        return;
    _lv_style_list_remove_style(list, style);
    lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ALL);
}

void lv_obj_clean_style_list(lv_obj_t *obj, uint8_t part)
{
    // Running transitions of the part are dropped before its list is emptied. This function does
    // not refresh the object; lv_obj_reset_style_list does the same and refreshes as well.
    _lv_obj_trans_del(obj, part);
    lv_style_list_t *list = lv_obj_get_style_list(obj, part);
    if (list)
        _lv_style_list_reset(list);
}

void lv_obj_reset_style_list(lv_obj_t *obj, uint8_t part)
{
    lv_obj_clean_style_list(obj, part);
    lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ALL);
}

void lv_obj_refresh_style(lv_obj_t *obj, uint8_t part, lv_style_property_t prop)
{
    (void)part;
    // Applies a style change to the whole object. A geometry property sends the style-changed
    // signal, which recomputes the extra draw pad. Margins concern the parent's layout, so the
    // parent is told too. An inheritable property also refreshes the subtree. The closing
    // invalidation then covers the new extent.
    lv_obj_invalidate(obj);
    if (prop_affects_geometry(prop)) {
        signal(obj, LV_SIGNAL_STYLE_CHG, nullptr);
        if ((prop & LV_STYLE_ID_MASK) == LV_STYLE_PROP_ALL || prop_is_margin(prop))
            signal(obj->parent, LV_SIGNAL_CHILD_CHG, obj);
    }
    if ((prop & LV_STYLE_ID_MASK) == LV_STYLE_PROP_ALL || (prop & LV_STYLE_INHERIT_MASK))
        refresh_children_style(obj);
    lv_obj_invalidate(obj);
}

// Has to be called after editing a style that objects already use, since they do not notice the
// change themselves. Null stands for any style. The top and system layers are in the same screen
// list but are skipped, so objects on them have to be refreshed separately.
void lv_obj_report_style_mod(lv_style_t *style)
{
    for (lv_disp_t *d = lv_disp_get_next(nullptr); d; d = lv_disp_get_next(d)) {
        for (void *s = _lv_ll_get_head(&d->scr_ll); s; s = _lv_ll_get_next(&d->scr_ll, s)) {
            auto *scr = static_cast<lv_obj_t *>(s);
            if (scr == d->top_layer || scr == d->sys_layer)
                continue;
            report_style_mod_core(style, scr);
        }
    }
}

// The four local setters work alike: find the part's list, write the value into the object's own
// style, refresh. A part the widget does not have is silently ignored. Passing the property on
// keeps the refresh small, so a plain colour that is not inherited leads only to a redraw.
void _lv_obj_set_style_local_color(lv_obj_t *obj, uint8_t part, lv_style_property_t prop, lv_color_t color)
{
    lv_style_list_t *list = lv_obj_get_style_list(obj, part);
    if (list == nullptr)
        return;
    _lv_style_list_set_local_color(list, prop, color);
    lv_obj_refresh_style(obj, part, prop);
}

void _lv_obj_set_style_local_int(lv_obj_t *obj, uint8_t part, lv_style_property_t prop, lv_style_int_t value)
{
    lv_style_list_t *list = lv_obj_get_style_list(obj, part);
    if (list == nullptr)
        return;
    _lv_style_list_set_local_int(list, prop, value);
    lv_obj_refresh_style(obj, part, prop);
}

void _lv_obj_set_style_local_opa(lv_obj_t *obj, uint8_t part, lv_style_property_t prop, lv_opa_t opa)
{
    lv_style_list_t *list = lv_obj_get_style_list(obj, part);
    if (list == nullptr)
        return;
    _lv_style_list_set_local_opa(list, prop, opa);
    lv_obj_refresh_style(obj, part, prop);
}

// Takes a bare pointer without a size, so the font, string or path behind it has to stay valid for
// as long as the style refers to it.
void _lv_obj_set_style_local_ptr(lv_obj_t *obj, uint8_t part, lv_style_property_t prop, const void *value)
{
    lv_style_list_t *list = lv_obj_get_style_list(obj, part);
    if (list == nullptr)
        return;
    _lv_style_list_set_local_ptr(list, prop, value);
    lv_obj_refresh_style(obj, part, prop);
}

bool lv_obj_remove_style_local_prop(lv_obj_t *obj, uint8_t part, lv_style_property_t prop)
{
    lv_style_t *local = lv_obj_get_local_style(obj, part);
    // False means that nothing was removed, and in that case the object is not refreshed either.
    if (local == nullptr || !lv_style_remove_prop(local, prop))
        return false;
    lv_obj_refresh_style(obj, part, prop);
    return true;
}

void _lv_obj_disable_style_caching(lv_obj_t *obj, bool dis)
{
    for (uint8_t part = 0; part != _LV_OBJ_PART_REAL_LAST; part++) {
        lv_style_list_t *list = lv_obj_get_style_list(obj, part);
        if (list)
            list->ignore_cache = dis;
    }
}

// MAIN is answered directly from the object; for other parts the widget is asked by signal. The
// result is preset to null and stays so when no handler knows the part, which callers have to
// check.
lv_style_list_t *lv_obj_get_style_list(const lv_obj_t *obj, uint8_t part)
{
    if (part == LV_OBJ_PART_MAIN)
        return const_cast<lv_style_list_t *>(&obj->style_list);
    lv_get_style_info_t info = {part, nullptr};
    signal(const_cast<lv_obj_t *>(obj), LV_SIGNAL_GET_STYLE, &info);
    return info.result;
}

lv_style_t *lv_obj_get_local_style(lv_obj_t *obj, uint8_t part)
{
    lv_style_list_t *list = lv_obj_get_style_list(obj, part);
    return list ? lv_style_list_get_local_style(list) : nullptr;
}

namespace {

/* Walks the part, then (for inherited properties) MAIN and the ancestors' MAIN parts. */
template <typename T, typename Getter>
bool obj_style_lookup(const lv_obj_t *obj, uint8_t part, lv_style_property_t prop, T *out, Getter get)
{
    bool inherit = (prop & LV_STYLE_INHERIT_MASK) != 0;
    while (obj) {
        lv_style_list_t *list = lv_obj_get_style_list(obj, part);
        if (list) {
            // Taken anew for each object on the way up, so an inherited property is read with the
            // ancestor's own state. A pressed label does not pick up its parent's pressed colour
            // unless the parent is pressed too.
            lv_state_t state = lv_obj_get_state(obj, part);
            lv_style_property_t p =
                (lv_style_property_t)((prop & (LV_STYLE_ID_MASK | LV_STYLE_INHERIT_MASK)) | (state << LV_STYLE_STATE_POS));
            if (get(list, p, out) == LV_RES_OK)
                return true;
        }
        if (!inherit)
            return false;
        // For an inherited property the search order is the part, the same object's MAIN, then the
        // MAIN of each ancestor up to the screen. The first hit wins. Other properties end after
        // the first list.
        if (part != LV_OBJ_PART_MAIN) {
            part = LV_OBJ_PART_MAIN;
            continue;
        }
        obj = obj->parent;
    }
    return false;
}

} // namespace

lv_style_int_t _lv_obj_get_style_int(const lv_obj_t *obj, uint8_t part, lv_style_property_t prop)
{
    // Left unset on purpose: it is read only when the lookup reports a hit.
    lv_style_int_t v;
    if (obj_style_lookup(obj, part, prop, &v, _lv_style_list_get_int))
        return v;
    // Values for properties that no style sets. The sizes follow the density: with LV_DPI at 130
    // they come to 6 for SIZE and 16 for SCALE_WIDTH. Zoom needs its own default because 0 would
    // not mean the original size.
    switch (prop & LV_STYLE_ID_MASK) {
    case LV_STYLE_BORDER_SIDE: return LV_BORDER_SIDE_FULL;
    case LV_STYLE_SIZE: return (lv_style_int_t)(LV_DPI / 20);
    case LV_STYLE_SCALE_WIDTH: return (lv_style_int_t)(LV_DPI / 8);
    case LV_STYLE_BG_GRAD_STOP: return 255;
    case LV_STYLE_TRANSFORM_ZOOM: return LV_IMG_ZOOM_NONE;
    default: return 0;
    }
}

lv_color_t _lv_obj_get_style_color(const lv_obj_t *obj, uint8_t part, lv_style_property_t prop)
{
    lv_color_t v;
    if (obj_style_lookup(obj, part, prop, &v, _lv_style_list_get_color))
        return v;
    switch (prop & LV_STYLE_ID_MASK) {
    case LV_STYLE_BG_COLOR:
    case LV_STYLE_BG_GRAD_COLOR: return LV_COLOR_WHITE;
    default: return LV_COLOR_BLACK;
    }
}

lv_opa_t _lv_obj_get_style_opa(const lv_obj_t *obj, uint8_t part, lv_style_property_t prop)
{
    lv_opa_t v;
    if (obj_style_lookup(obj, part, prop, &v, _lv_style_list_get_opa))
        return v;
    // Without a style, the background and both recolour effects are invisible, while everything
    // else is fully opaque. An object without styles therefore draws no background.
    switch (prop & LV_STYLE_ID_MASK) {
    case LV_STYLE_BG_OPA:
    case LV_STYLE_IMAGE_RECOLOR_OPA & 0xFF:
    case LV_STYLE_PATTERN_RECOLOR_OPA: return LV_OPA_TRANSP;
    default: return LV_OPA_COVER;
    }
}

const void *_lv_obj_get_style_ptr(const lv_obj_t *obj, uint8_t part, lv_style_property_t prop)
{
    const void *v;
    // Both font properties need the fallback below. A NULL font ends the search where it is found:
    // the theme's font is used even if an ancestor has a usable one.
    const bool font = (prop & LV_STYLE_ID_MASK) == (LV_STYLE_TEXT_FONT & LV_STYLE_ID_MASK) ||
                      (prop & LV_STYLE_ID_MASK) == LV_STYLE_VALUE_FONT;
    /* A font the font driver could not make (no font file) is set as NULL: its text takes the
       theme's font, as if none were set. */
    if (obj_style_lookup(obj, part, prop, &v, _lv_style_list_get_ptr) && (v != nullptr || !font))
        return v;
    switch (prop & LV_STYLE_ID_MASK) {
    case LV_STYLE_TEXT_FONT & LV_STYLE_ID_MASK:
    case LV_STYLE_VALUE_FONT: return lv_theme_get_font_normal();
    case LV_STYLE_TRANSITION_PATH: return &lv_anim_path_def;
    default: return nullptr;
    }
}

/* ---- attributes ---- */

void lv_obj_set_hidden(lv_obj_t *obj, bool en)
{
    // The invalidation has to happen while the object is shown, since hidden objects are refused
    // by lv_obj_area_is_visible. So it runs before hiding here, and after showing below.
    if (!obj->hidden)
        lv_obj_invalidate(obj);
    obj->hidden = en ? 1 : 0;
    if (!obj->hidden)
        lv_obj_invalidate(obj);
    signal(obj->parent, LV_SIGNAL_CHILD_CHG, obj);
}

void lv_obj_set_adv_hittest(lv_obj_t *obj, bool en) { obj->adv_hittest = en; }
void lv_obj_set_click(lv_obj_t *obj, bool en) { obj->click = en; }
void lv_obj_set_top(lv_obj_t *obj, bool en) { obj->top = en; }
void lv_obj_set_drag(lv_obj_t *obj, bool en)
{
    // Dragging starts with a press, so the object has to be clickable. Turning drag off leaves the
    // click flag as it is.
    if (en)
        lv_obj_set_click(obj, true);
    obj->drag = en;
}
void lv_obj_set_drag_dir(lv_obj_t *obj, lv_drag_dir_t d)
{
    obj->drag_dir = d;
    // Choosing a direction also turns dragging on. A direction of zero leaves the drag flag
    // unchanged.
    if (obj->drag_dir != 0)
        lv_obj_set_drag(obj, true);
}
void lv_obj_set_drag_throw(lv_obj_t *obj, bool en) { obj->drag_throw = en; }
void lv_obj_set_drag_parent(lv_obj_t *obj, bool en) { obj->drag_parent = en; }
void lv_obj_set_focus_parent(lv_obj_t *obj, bool en) { obj->focus_parent = en; }
void lv_obj_set_gesture_parent(lv_obj_t *obj, bool en) { obj->gesture_parent = en; }
void lv_obj_set_parent_event(lv_obj_t *obj, bool en) { obj->parent_event = en; }
void lv_obj_set_base_dir(lv_obj_t *obj, lv_bidi_dir_t dir)
{
    if (dir != LV_BIDI_DIR_LTR && dir != LV_BIDI_DIR_RTL && dir != LV_BIDI_DIR_AUTO && dir != LV_BIDI_DIR_INHERIT)
        return;
    obj->base_dir = dir;
    signal(obj, LV_SIGNAL_BASE_DIR_CHG, nullptr);
    base_dir_refresh_children(obj);
}
// Protection bits add up, so several can be set one after another; lv_obj_clear_protect removes
// only those given.
void lv_obj_add_protect(lv_obj_t *obj, uint8_t prot) { obj->protect |= prot; }
void lv_obj_clear_protect(lv_obj_t *obj, uint8_t prot) { obj->protect &= (uint8_t)~prot; }

void lv_obj_set_state(lv_obj_t *obj, lv_state_t new_state)
{
    if (obj->state == new_state)
        return;
    // Kept because both states are needed: first to compare the styles, then as the start of the
    // transitions.
    lv_state_t prev = obj->state;
    StateDiff diff = StateDiff::None;
    for (uint8_t part = 0; part < _LV_OBJ_PART_REAL_LAST; part++) {
        /* Real parts have their own objects and states. */
        if (part >= _LV_OBJ_PART_REAL_FIRST)
            break;
        StateDiff d = state_diff(obj, part, prev, new_state);
        if (d == StateDiff::Layout) {
            diff = d;
            break;
        }
        if (d == StateDiff::Visual)
            diff = d;
    }
    // No style looks different in the new state, so it is stored without a redraw or a transition.
    if (diff == StateDiff::None) {
        obj->state = new_state;
        return;
    }
    // Runs while obj->state still holds the previous state; both states are passed along.
    _lv_obj_trans_start(obj, prev, new_state);
    obj->state = new_state;
    if (diff == StateDiff::Layout)
        lv_obj_refresh_style(obj, LV_OBJ_PART_ALL, LV_STYLE_PROP_ALL);
    else if (diff == StateDiff::Visual)
        lv_obj_invalidate(obj);
}

// Takes a mask, so several states can be added in one step with one comparison and one redraw.
// States that are already set cause no work.
void lv_obj_add_state(lv_obj_t *obj, lv_state_t state)
{
    lv_state_t n = obj->state | state;
    if (n != obj->state)
        lv_obj_set_state(obj, n);
}

void lv_obj_clear_state(lv_obj_t *obj, lv_state_t state)
{
    lv_state_t n = obj->state & (lv_state_t)~state;
    if (n != obj->state)
        lv_obj_set_state(obj, n);
}

void lv_obj_finish_transitions(lv_obj_t *obj, uint8_t part) { _lv_obj_trans_finish(obj, part); }

void lv_obj_set_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb) { obj->event_cb = event_cb; }

lv_res_t lv_event_send(lv_obj_t *obj, lv_event_t event, const void *data)
{
    if (obj == nullptr)
        return LV_RES_OK;
    return lv_event_send_func(obj->event_cb, obj, event, data);
}

// Calls the callback and passes the event up to the parent if parent_event is set. LV_RES_INV
// means that the object was deleted meanwhile, and the caller must not touch it again. A null
// object is allowed; the callback then runs without deletion tracking.
lv_res_t lv_event_send_func(lv_event_cb_t event_xcb, lv_obj_t *obj, lv_event_t event, const void *data)
{
    EventTemp temp = {obj, false, event_temp_head};
    if (obj)
        event_temp_head = &temp;
    // Set only while an input device is being processed. Its driver can then give feedback, such
    // as a click sound, on each event sent during that time, including those passed on to parents.
    lv_indev_t *indev = lv_indev_get_act();
    if (indev && indev->driver.feedback_cb)
        indev->driver.feedback_cb(&indev->driver, event);
    const void *prev_data = event_act_data;
    event_act_data = data;
    if (event_xcb)
        event_xcb(obj, event);
    event_act_data = prev_data;
    if (obj)
        event_temp_head = temp.prev;
    // Has to be checked before obj is used again below, since the callback may have freed it. The
    // list was restored from temp rather than from the object for the same reason.
    if (temp.deleted)
        return LV_RES_INV;
    if (obj && obj->parent_event && obj->parent) {
        // The parent gets the same event and data, and passes it on if its own flag is set. If it
        // is deleted on the way, this object goes with it, so the result is LV_RES_INV as well.
        if (lv_event_send(obj->parent, event, data) != LV_RES_OK)
            return LV_RES_INV;
    }
    return LV_RES_OK;
}

lv_res_t lv_event_send_refresh(lv_obj_t *obj) { return lv_event_send(obj, LV_EVENT_REFRESH, nullptr); }

void lv_event_send_refresh_recursive(lv_obj_t *obj)
{
    if (obj == nullptr) {
        // Null refreshes all screens of all displays, including the layers in the same lists.
        for (lv_disp_t *d = lv_disp_get_next(nullptr); d; d = lv_disp_get_next(d))
            for (void *s = _lv_ll_get_head(&d->scr_ll); s; s = _lv_ll_get_next(&d->scr_ll, s))
                lv_event_send_refresh_recursive(static_cast<lv_obj_t *>(s));
        return;
    }
    // The object is gone, and its children with it, so there is nothing left to walk.
    if (lv_event_send_refresh(obj) != LV_RES_OK)
        return;
    lv_obj_t *c = child_head(obj);
    while (c) {
        // Read before the call, because the child's callback may delete the child and with it the
        // link to the next one.
        lv_obj_t *n = child_next(obj, c);
        lv_event_send_refresh_recursive(c);
        c = n;
    }
}

const void *lv_event_get_data(void) { return event_act_data; }

void lv_obj_set_signal_cb(lv_obj_t *obj, lv_signal_cb_t signal_cb) { obj->signal_cb = signal_cb; }

lv_res_t lv_signal_send(lv_obj_t *obj, lv_signal_t sig, void *param)
{
    if (obj == nullptr || obj->signal_cb == nullptr)
        return LV_RES_OK;
    return obj->signal_cb(obj, sig, param);
}

void lv_obj_set_design_cb(lv_obj_t *obj, lv_design_cb_t design_cb) { obj->design_cb = design_cb; }

void *lv_obj_allocate_ext_attr(lv_obj_t *obj, uint16_t ext_size)
{
    // Growing keeps the old contents, so a widget can extend the data of the one it is built on.
    // The block may move, so pointers fetched earlier have to be fetched again. If memory runs
    // out, null is returned and obj->ext_attr stays as it was.
    void *n = lv_mem_realloc(obj->ext_attr, ext_size);
    if (n == nullptr)
        return nullptr;
    obj->ext_attr = n;
    return n;
}

void lv_obj_refresh_ext_draw_pad(lv_obj_t *obj)
{
    // The base handler only ever raises the pad to a larger value, so without this reset the pad
    // could not shrink after, say, a shadow was removed.
    obj->ext_draw_pad = 0;
    signal(obj, LV_SIGNAL_REFR_EXT_DRAW_PAD, nullptr);
}

/* ---- getters ---- */

lv_obj_t *lv_obj_get_screen(const lv_obj_t *obj)
{
    const lv_obj_t *o = obj;
    while (o && o->parent)
        o = o->parent;
    return const_cast<lv_obj_t *>(o);
}

// Climbs to the screen and then looks for it in each display's list. Objects do not store their
// display, so this costs a search on each call. Null means that no display lists the screen.
lv_disp_t *lv_obj_get_disp(const lv_obj_t *obj)
{
    const lv_obj_t *scr = lv_obj_get_screen(obj);
    for (lv_disp_t *d = lv_disp_get_next(nullptr); d; d = lv_disp_get_next(d))
        for (void *s = _lv_ll_get_head(&d->scr_ll); s; s = _lv_ll_get_next(&d->scr_ll, s))
            if (s == scr)
                return d;
    return nullptr;
}

lv_obj_t *lv_obj_get_parent(const lv_obj_t *obj) { return obj->parent; }

// Steps from the newest child to the oldest: null starts at the first, and null is returned after
// the last. lv_obj_get_child_back goes the other way, which is the drawing order.
lv_obj_t *lv_obj_get_child(const lv_obj_t *obj, const lv_obj_t *child)
{
    if (child == nullptr)
        return child_head(obj);
    return child_next(obj, child);
}

lv_obj_t *lv_obj_get_child_back(const lv_obj_t *obj, const lv_obj_t *child)
{
    if (child == nullptr)
        return static_cast<lv_obj_t *>(_lv_ll_get_tail(&obj->child_ll));
    return static_cast<lv_obj_t *>(_lv_ll_get_prev(&obj->child_ll, child));
}

uint16_t lv_obj_count_children(const lv_obj_t *obj) { return (uint16_t)_lv_ll_get_len(&obj->child_ll); }

// Counts descendants at all depths without the object itself: two labels, one of which has a
// child, give 3.
uint16_t lv_obj_count_children_recursive(const lv_obj_t *obj)
{
    uint16_t n = 0;
    for (lv_obj_t *c = child_head(obj); c; c = child_next(obj, c))
        n = (uint16_t)(n + 1 + lv_obj_count_children_recursive(c));
    return n;
}

void lv_obj_get_coords(const lv_obj_t *obj, lv_area_t *a) { *a = obj->coords; }

void lv_obj_get_inner_coords(const lv_obj_t *obj, lv_area_t *a)
{
    *a = obj->coords;
    // Only sides that have a border are moved inwards. With a width of 2 and a border on the left
    // alone, x1 goes from 10 to 12 and the other sides stay.
    lv_border_side_t side = (lv_border_side_t)lv_obj_get_style_border_side(obj, LV_OBJ_PART_MAIN);
    lv_coord_t bw = lv_obj_get_style_border_width(obj, LV_OBJ_PART_MAIN);
    if (side & LV_BORDER_SIDE_LEFT)
        a->x1 = (lv_coord_t)(a->x1 + bw);
    if (side & LV_BORDER_SIDE_RIGHT)
        a->x2 = (lv_coord_t)(a->x2 - bw);
    if (side & LV_BORDER_SIDE_TOP)
        a->y1 = (lv_coord_t)(a->y1 + bw);
    if (side & LV_BORDER_SIDE_BOTTOM)
        a->y2 = (lv_coord_t)(a->y2 - bw);
}

// Measured from the parent's left edge, with no regard for its padding or border. A screen has no
// parent and returns its absolute position.
lv_coord_t lv_obj_get_x(const lv_obj_t *obj)
{
    return obj->parent ? (lv_coord_t)(obj->coords.x1 - obj->parent->coords.x1) : obj->coords.x1;
}

lv_coord_t lv_obj_get_y(const lv_obj_t *obj)
{
    return obj->parent ? (lv_coord_t)(obj->coords.y1 - obj->parent->coords.y1) : obj->coords.y1;
}

lv_coord_t lv_obj_get_width(const lv_obj_t *obj) { return lv_area_get_width(&obj->coords); }
lv_coord_t lv_obj_get_height(const lv_obj_t *obj) { return lv_area_get_height(&obj->coords); }

lv_coord_t lv_obj_get_width_fit(const lv_obj_t *obj)
{
    return (lv_coord_t)(lv_obj_get_width(obj) - lv_obj_get_style_pad_left(obj, LV_OBJ_PART_MAIN) -
                        lv_obj_get_style_pad_right(obj, LV_OBJ_PART_MAIN));
}

lv_coord_t lv_obj_get_height_fit(const lv_obj_t *obj)
{
    return (lv_coord_t)(lv_obj_get_height(obj) - lv_obj_get_style_pad_top(obj, LV_OBJ_PART_MAIN) -
                        lv_obj_get_style_pad_bottom(obj, LV_OBJ_PART_MAIN));
}

lv_coord_t lv_obj_get_height_margin(lv_obj_t *obj)
{
    return (lv_coord_t)(lv_obj_get_height(obj) + lv_obj_get_style_margin_top(obj, LV_OBJ_PART_MAIN) +
                        lv_obj_get_style_margin_bottom(obj, LV_OBJ_PART_MAIN));
}

lv_coord_t lv_obj_get_width_margin(lv_obj_t *obj)
{
    return (lv_coord_t)(lv_obj_get_width(obj) + lv_obj_get_style_margin_left(obj, LV_OBJ_PART_MAIN) +
                        lv_obj_get_style_margin_right(obj, LV_OBJ_PART_MAIN));
}

// Width of span columns when the inside is split into div equal ones with a gap between them. With
// 230 inside, 3 columns and a gap of 10, one column is (230 - 20) / 3 = 70, and two with the gap
// between them take 150. The division rounds down, so a few pixels may stay unused. span counts
// from 1, and a div of 0 gives 0.
lv_coord_t lv_obj_get_width_grid(lv_obj_t *obj, uint8_t div, uint8_t span)
{
    if (div == 0)
        return 0;
    lv_coord_t inner = lv_obj_get_style_pad_inner(obj, LV_OBJ_PART_MAIN);
    lv_coord_t w = (lv_coord_t)((lv_obj_get_width_fit(obj) - (div - 1) * inner) / div);
    return (lv_coord_t)(w * span + (span - 1) * inner);
}

lv_coord_t lv_obj_get_height_grid(lv_obj_t *obj, uint8_t div, uint8_t span)
{
    if (div == 0)
        return 0;
    lv_coord_t inner = lv_obj_get_style_pad_inner(obj, LV_OBJ_PART_MAIN);
    lv_coord_t h = (lv_coord_t)((lv_obj_get_height_fit(obj) - (div - 1) * inner) / div);
    return (lv_coord_t)(h * span + (span - 1) * inner);
}

bool lv_obj_get_auto_realign(const lv_obj_t *obj) { return obj->realign.auto_realign; }
lv_coord_t lv_obj_get_ext_click_pad_left(const lv_obj_t *obj) { return obj->ext_click_pad.x1; }
lv_coord_t lv_obj_get_ext_click_pad_right(const lv_obj_t *obj) { return obj->ext_click_pad.x2; }
lv_coord_t lv_obj_get_ext_click_pad_top(const lv_obj_t *obj) { return obj->ext_click_pad.y1; }
lv_coord_t lv_obj_get_ext_click_pad_bottom(const lv_obj_t *obj) { return obj->ext_click_pad.y2; }
lv_coord_t lv_obj_get_ext_draw_pad(const lv_obj_t *obj) { return obj->ext_draw_pad; }

// True also when just an ancestor is hidden, so it can differ from the flag last given to
// lv_obj_set_hidden.
bool lv_obj_get_hidden(const lv_obj_t *obj)
{
    for (const lv_obj_t *o = obj; o; o = o->parent)
        if (o->hidden)
            return true;
    return false;
}

bool lv_obj_get_adv_hittest(const lv_obj_t *obj) { return obj->adv_hittest; }
bool lv_obj_get_click(const lv_obj_t *obj) { return obj->click; }
bool lv_obj_get_top(const lv_obj_t *obj) { return obj->top; }
bool lv_obj_get_drag(const lv_obj_t *obj) { return obj->drag; }
lv_drag_dir_t lv_obj_get_drag_dir(const lv_obj_t *obj) { return obj->drag_dir; }
bool lv_obj_get_drag_throw(const lv_obj_t *obj) { return obj->drag_throw; }
bool lv_obj_get_drag_parent(const lv_obj_t *obj) { return obj->drag_parent; }
bool lv_obj_get_focus_parent(const lv_obj_t *obj) { return obj->focus_parent; }
bool lv_obj_get_parent_event(const lv_obj_t *obj) { return obj->parent_event; }
bool lv_obj_get_gesture_parent(const lv_obj_t *obj) { return obj->gesture_parent; }
// Returns the nearest direction that is set, starting with the object itself, and the default if
// even the screen inherits.
lv_bidi_dir_t lv_obj_get_base_dir(const lv_obj_t *obj)
{
    for (const lv_obj_t *o = obj; o; o = o->parent)
        if (o->base_dir != LV_BIDI_DIR_INHERIT)
            return o->base_dir;
    return LV_BIDI_BASE_DIR_DEF;
}
uint8_t lv_obj_get_protect(const lv_obj_t *obj) { return obj->protect; }
// True as soon as one of the given bits is set, not only when all of them are.
bool lv_obj_is_protected(const lv_obj_t *obj, uint8_t prot) { return (obj->protect & prot) != 0; }

lv_state_t lv_obj_get_state(const lv_obj_t *obj, uint8_t part)
{
    // Parts drawn by the object itself share its state. Real parts are separate objects, so the
    // widget is asked for theirs, and the state is 0 if no handler answers.
    if (part < _LV_OBJ_PART_REAL_FIRST)
        return obj->state;
    lv_get_state_info_t info = {part, 0};
    signal(const_cast<lv_obj_t *>(obj), LV_SIGNAL_GET_STATE_DSC, &info);
    return info.result;
}

lv_signal_cb_t lv_obj_get_signal_cb(const lv_obj_t *obj) { return obj->signal_cb; }
lv_design_cb_t lv_obj_get_design_cb(const lv_obj_t *obj) { return obj->design_cb; }
lv_event_cb_t lv_obj_get_event_cb(const lv_obj_t *obj) { return obj->event_cb; }

bool lv_obj_is_point_on_coords(lv_obj_t *obj, const lv_point_t *point)
{
    /* Widened in 32 bits: an area near the coordinate's end plus a wide pad must not wrap. */
    const lv_area_t &c = obj->coords;
    const lv_area_t &pad = obj->ext_click_pad;
    // Both ends count as hits: with x2 = 99 and a right pad of 10, x = 109 still hits and 110 does
    // not.
    int32_t x = point->x, y = point->y;
    return x >= int32_t(c.x1) - pad.x1 && x <= int32_t(c.x2) + pad.x2 && y >= int32_t(c.y1) - pad.y1 &&
           y <= int32_t(c.y2) + pad.y2;
}

bool lv_obj_hittest(lv_obj_t *obj, lv_point_t *point)
{
    if (obj->adv_hittest) {
        // The widget decides for itself, for example to leave out transparent corners. The result
        // is preset to true, so the hit stands if no handler answers.
        lv_hit_test_info_t info = {point, true};
        signal(obj, LV_SIGNAL_HIT_TEST, &info);
        return info.result;
    }
    return lv_obj_is_point_on_coords(obj, point);
}

void *lv_obj_get_ext_attr(const lv_obj_t *obj) { return obj->ext_attr; }

void lv_obj_get_type(const lv_obj_t *obj, lv_obj_type_t *buf)
{
    lv_obj_type_t tmp;
    std::memset(buf, 0, sizeof(*buf));
    std::memset(&tmp, 0, sizeof(tmp));
    signal(const_cast<lv_obj_t *>(obj), LV_SIGNAL_GET_TYPE, &tmp);
    /* Collected base-first; reported with the object's own type first. */
    uint8_t cnt = 0;
    // The index is checked before the entry is read, because a full array has no null at its end.
    while (cnt < LV_MAX_ANCESTOR_NUM && tmp.type[cnt])
        cnt++;
    for (uint8_t i = 0; i < cnt; i++)
        buf->type[i] = tmp.type[cnt - 1 - i];
}

lv_obj_user_data_t lv_obj_get_user_data(const lv_obj_t *obj) { return obj->user_data; }
lv_obj_user_data_t *lv_obj_get_user_data_ptr(const lv_obj_t *obj) { return const_cast<lv_obj_user_data_t *>(&obj->user_data); }
void lv_obj_set_user_data(lv_obj_t *obj, lv_obj_user_data_t data) { obj->user_data = data; }
void *lv_obj_get_group(const lv_obj_t *obj) { return obj->group_p; }

bool lv_obj_is_focused(const lv_obj_t *obj) { return (obj->state & LV_STATE_FOCUSED) != 0; }

// Climbs while an object hands its focus to the parent. The focus and defocus signals both use it,
// so the state is removed from the same object it was given to, as long as the flags do not change
// in between.
lv_obj_t *lv_obj_get_focused_obj(const lv_obj_t *obj)
{
    if (obj == nullptr)
        return nullptr;
    const lv_obj_t *o = obj;
    while (o->focus_parent && o->parent)
        o = o->parent;
    return const_cast<lv_obj_t *>(o);
}

lv_res_t lv_obj_handle_get_type_signal(lv_obj_type_t *buf, const char *name)
{
    // Takes the first free slot, so calling the base handler first gives the order that
    // lv_obj_get_type expects. A name that no longer fits is dropped. Only the pointer is stored,
    // so the name should be a string literal.
    for (uint8_t i = 0; i < LV_MAX_ANCESTOR_NUM; i++) {
        if (buf->type[i] == nullptr) {
            buf->type[i] = name;
            break;
        }
    }
    return LV_RES_OK;
}

/* ---- draw descriptors from styles ---- */

void lv_obj_init_draw_rect_dsc(lv_obj_t *obj, uint8_t part, lv_draw_rect_dsc_t *d)
{
    lv_opa_t opa_scale = lv_obj_get_style_opa_scale(obj, part);
    // Applies the object's overall opacity to one colour's: 255 at a scale of 128 gives 255 * 128
    // >> 8 = 127. A scale at or above LV_OPA_MAX changes nothing, which avoids the small loss from
    // the shift.
    auto scale = [opa_scale](lv_opa_t o) -> lv_opa_t {
        return opa_scale >= LV_OPA_MAX ? o : (lv_opa_t)(((uint16_t)o * opa_scale) >> 8);
    };
    d->radius = lv_obj_get_style_radius(obj, part);
    // The value passed in works as a switch: a caller that sets an opacity to LV_OPA_TRANSP
    // beforehand skips that element. The descriptor must therefore be initialised before this
    // call. Elements that turn out invisible leave their remaining fields unread, which saves
    // style lookups.
    if (d->bg_opa != LV_OPA_TRANSP) {
        d->bg_opa = scale(lv_obj_get_style_bg_opa(obj, part));
        if (d->bg_opa > LV_OPA_MIN) {
            d->bg_color = lv_obj_get_style_bg_color(obj, part);
            d->bg_grad_dir = lv_obj_get_style_bg_grad_dir(obj, part);
            if (d->bg_grad_dir != LV_GRAD_DIR_NONE) {
                d->bg_grad_color = lv_obj_get_style_bg_grad_color(obj, part);
                d->bg_main_color_stop = lv_obj_get_style_bg_main_stop(obj, part);
                d->bg_grad_color_stop = lv_obj_get_style_bg_grad_stop(obj, part);
            }
            d->bg_blend_mode = lv_obj_get_style_bg_blend_mode(obj, part);
        }
    }
    d->border_width = lv_obj_get_style_border_width(obj, part);
    if (d->border_width) {
        if (d->border_opa != LV_OPA_TRANSP) {
            d->border_opa = scale(lv_obj_get_style_border_opa(obj, part));
            if (d->border_opa > LV_OPA_MIN) {
                d->border_side = lv_obj_get_style_border_side(obj, part);
                d->border_color = lv_obj_get_style_border_color(obj, part);
                d->border_blend_mode = lv_obj_get_style_border_blend_mode(obj, part);
            }
        }
        d->border_post = lv_obj_get_style_border_post(obj, part);
    }
    if (d->pattern_opa != LV_OPA_TRANSP) {
        d->pattern_image = lv_obj_get_style_pattern_image(obj, part);
        if (d->pattern_image) {
            d->pattern_opa = scale(lv_obj_get_style_pattern_opa(obj, part));
            if (d->pattern_opa > LV_OPA_MIN) {
                d->pattern_recolor_opa = lv_obj_get_style_pattern_recolor_opa(obj, part);
                d->pattern_repeat = lv_obj_get_style_pattern_repeat(obj, part);
                d->pattern_align = (uint8_t)lv_obj_get_style_pattern_align(obj, part);
                // A symbol is text, so it needs a font and a colour in any case. A picture needs
                // the recolour only if its opacity is visible.
                if (lv_img_src_get_type(d->pattern_image) == LV_IMG_SRC_SYMBOL) {
                    d->pattern_recolor = lv_obj_get_style_pattern_recolor(obj, part);
                    d->pattern_font = lv_obj_get_style_text_font(obj, part);
                } else if (d->pattern_recolor_opa > LV_OPA_MIN) {
                    d->pattern_recolor = lv_obj_get_style_pattern_recolor(obj, part);
                }
                d->pattern_blend_mode = lv_obj_get_style_pattern_blend_mode(obj, part);
            }
        }
    }
    if (d->outline_opa != LV_OPA_TRANSP) {
        d->outline_width = lv_obj_get_style_outline_width(obj, part);
        if (d->outline_width) {
            d->outline_opa = scale(lv_obj_get_style_outline_opa(obj, part));
            if (d->outline_opa > LV_OPA_MIN) {
                d->outline_pad = lv_obj_get_style_outline_pad(obj, part);
                d->outline_color = lv_obj_get_style_outline_color(obj, part);
                d->outline_blend_mode = lv_obj_get_style_outline_blend_mode(obj, part);
            }
        }
    }
    if (d->value_opa != LV_OPA_TRANSP) {
        d->value_str = lv_obj_get_style_value_str(obj, part);
        if (d->value_str) {
            d->value_opa = scale(lv_obj_get_style_value_opa(obj, part));
            if (d->value_opa > LV_OPA_MIN) {
                d->value_ofs_x = lv_obj_get_style_value_ofs_x(obj, part);
                d->value_ofs_y = lv_obj_get_style_value_ofs_y(obj, part);
                d->value_color = lv_obj_get_style_value_color(obj, part);
                d->value_font = lv_obj_get_style_value_font(obj, part);
                d->value_letter_space = lv_obj_get_style_value_letter_space(obj, part);
                d->value_line_space = lv_obj_get_style_value_line_space(obj, part);
                d->value_align = lv_obj_get_style_value_align(obj, part);
                d->value_blend_mode = lv_obj_get_style_value_blend_mode(obj, part);
            }
        }
    }
    if (d->shadow_opa) {
        d->shadow_width = lv_obj_get_style_shadow_width(obj, part);
        if (d->shadow_width) {
            d->shadow_opa = scale(lv_obj_get_style_shadow_opa(obj, part));
            if (d->shadow_opa > LV_OPA_MIN) {
                d->shadow_ofs_x = lv_obj_get_style_shadow_ofs_x(obj, part);
                d->shadow_ofs_y = lv_obj_get_style_shadow_ofs_y(obj, part);
                d->shadow_spread = lv_obj_get_style_shadow_spread(obj, part);
                d->shadow_color = lv_obj_get_style_shadow_color(obj, part);
                d->shadow_blend_mode = lv_obj_get_style_shadow_blend_mode(obj, part);
            }
        }
    }
}

void lv_obj_init_draw_label_dsc(lv_obj_t *obj, uint8_t part, lv_draw_label_dsc_t *d)
{
    // If the text is invisible, the function returns with only the opacity set, so callers must
    // not rely on the other fields then. The second check below is needed because the scale can
    // push a visible text under the limit.
    d->opa = lv_obj_get_style_text_opa(obj, part);
    if (d->opa <= LV_OPA_MIN)
        return;
    lv_opa_t opa_scale = lv_obj_get_style_opa_scale(obj, part);
    if (opa_scale < LV_OPA_MAX)
        d->opa = (lv_opa_t)(((uint16_t)d->opa * opa_scale) >> 8);
    if (d->opa <= LV_OPA_MIN)
        return;
    d->color = lv_obj_get_style_text_color(obj, part);
    d->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    d->line_space = lv_obj_get_style_text_line_space(obj, part);
    d->decor = (lv_text_decor_t)lv_obj_get_style_text_decor(obj, part);
    d->blend_mode = lv_obj_get_style_text_blend_mode(obj, part);
    d->font = lv_obj_get_style_text_font(obj, part);
    // The selection colours are read only if the caller has set both ends of the selection before
    // this call.
    if (d->sel_start != LV_DRAW_LABEL_NO_TXT_SEL && d->sel_end != LV_DRAW_LABEL_NO_TXT_SEL) {
        d->sel_color = lv_obj_get_style_text_sel_color(obj, part);
        d->sel_bg_color = lv_obj_get_style_text_sel_bg_color(obj, part);
    }
}

void lv_obj_init_draw_img_dsc(lv_obj_t *obj, uint8_t part, lv_draw_img_dsc_t *d)
{
    d->opa = lv_obj_get_style_image_opa(obj, part);
    if (d->opa <= LV_OPA_MIN)
        return;
    lv_opa_t opa_scale = lv_obj_get_style_opa_scale(obj, part);
    if (opa_scale < LV_OPA_MAX)
        d->opa = (lv_opa_t)(((uint16_t)d->opa * opa_scale) >> 8);
    if (d->opa <= LV_OPA_MIN)
        return;
    // Angle, zoom and pivot are reset here, not read from styles. A widget that rotates or zooms
    // its picture has to set them after this call. The pivot is the middle of the object, not of
    // the picture.
    d->angle = 0;
    d->zoom = LV_IMG_ZOOM_NONE;
    d->pivot.x = (lv_coord_t)(lv_area_get_width(&obj->coords) / 2);
    d->pivot.y = (lv_coord_t)(lv_area_get_height(&obj->coords) / 2);
    d->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    if (d->recolor_opa > 0)
        d->recolor = lv_obj_get_style_image_recolor(obj, part);
    d->blend_mode = lv_obj_get_style_image_blend_mode(obj, part);
}

void lv_obj_init_draw_line_dsc(lv_obj_t *obj, uint8_t part, lv_draw_line_dsc_t *d)
{
    // With no width there is nothing to draw, so the opacity is not even read.
    d->width = lv_obj_get_style_line_width(obj, part);
    if (d->width == 0)
        return;
    d->opa = lv_obj_get_style_line_opa(obj, part);
    if (d->opa <= LV_OPA_MIN)
        return;
    lv_opa_t opa_scale = lv_obj_get_style_opa_scale(obj, part);
    if (opa_scale < LV_OPA_MAX)
        d->opa = (lv_opa_t)(((uint16_t)d->opa * opa_scale) >> 8);
    if (d->opa <= LV_OPA_MIN)
        return;
    d->color = lv_obj_get_style_line_color(obj, part);
    d->dash_width = lv_obj_get_style_line_dash_width(obj, part);
    if (d->dash_width)
        d->dash_gap = lv_obj_get_style_line_dash_gap(obj, part);
    d->round_start = lv_obj_get_style_line_rounded(obj, part);
    d->round_end = d->round_start;
    d->blend_mode = lv_obj_get_style_line_blend_mode(obj, part);
}

// Tells how far the part draws beyond the object's coordinates. One number serves all four sides,
// so the largest overhang of any element wins and the values are not added up.
lv_coord_t lv_obj_get_draw_rect_ext_pad_size(lv_obj_t *obj, uint8_t part)
{
    lv_coord_t s = 0;
    lv_coord_t sh_width = lv_obj_get_style_shadow_width(obj, part);
    if (sh_width && lv_obj_get_style_shadow_opa(obj, part) > LV_OPA_MIN) {
        // Half the blur width plus one pixel for rounding lies outside, and then the spread is
        // added. The larger offset is used for all sides: width 20, spread 2 and offsets 3 and 5
        // give 11 + 2 + 5 = 18.
        sh_width = (lv_coord_t)(sh_width / 2 + 1);
        sh_width = (lv_coord_t)(sh_width + lv_obj_get_style_shadow_spread(obj, part));
        lv_coord_t ofs = (lv_coord_t)LV_MATH_MAX(LV_MATH_ABS(lv_obj_get_style_shadow_ofs_x(obj, part)),
                                                 LV_MATH_ABS(lv_obj_get_style_shadow_ofs_y(obj, part)));
        s = LV_MATH_MAX(s, (lv_coord_t)(sh_width + ofs));
    }
    const char *value_str = static_cast<const char *>(lv_obj_get_style_value_str(obj, part));
    if (value_str && lv_obj_get_style_value_opa(obj, part) > LV_OPA_MIN) {
        lv_point_t txt_size;
        const lv_font_t *font = lv_obj_get_style_value_font(obj, part);
        _lv_txt_get_size(&txt_size, value_str, font, lv_obj_get_style_value_letter_space(obj, part),
                         lv_obj_get_style_value_line_space(obj, part), LV_COORD_MAX, LV_TXT_FLAG_NONE);
        lv_area_t value_area = {0, 0, (lv_coord_t)(txt_size.x - 1), (lv_coord_t)(txt_size.y - 1)};
        lv_point_t p;
        // Places the text as drawing would, to see where it sticks out.
        _lv_area_align(&obj->coords, &value_area, lv_obj_get_style_value_align(obj, part), &p);
        lv_coord_t x1 = (lv_coord_t)(obj->coords.x1 + p.x + lv_obj_get_style_value_ofs_x(obj, part));
        lv_coord_t y1 = (lv_coord_t)(obj->coords.y1 + p.y + lv_obj_get_style_value_ofs_y(obj, part));
        lv_coord_t x2 = (lv_coord_t)(x1 + txt_size.x - 1), y2 = (lv_coord_t)(y1 + txt_size.y - 1);
        // Each side counts only if the text reaches past it: with the object ending at 99 and the
        // text at 129, the pad is 30. Text inside the object gives a negative value, which loses
        // to s.
        s = LV_MATH_MAX(s, (lv_coord_t)(obj->coords.x1 - x1));
        s = LV_MATH_MAX(s, (lv_coord_t)(obj->coords.y1 - y1));
        s = LV_MATH_MAX(s, (lv_coord_t)(x2 - obj->coords.x2));
        s = LV_MATH_MAX(s, (lv_coord_t)(y2 - obj->coords.y2));
    }
    lv_coord_t outline = lv_obj_get_style_outline_width(obj, part);
    if (outline && lv_obj_get_style_outline_opa(obj, part) > LV_OPA_MIN)
        s = LV_MATH_MAX(s, (lv_coord_t)(outline + lv_obj_get_style_outline_pad(obj, part)));
    lv_coord_t w = lv_obj_get_style_transform_width(obj, part);
    lv_coord_t h = lv_obj_get_style_transform_height(obj, part);
    s = LV_MATH_MAX(s, LV_MATH_MAX(w, h));
    return s;
}

namespace {

// Writes the opacity as a local style on the object, so the last value stays in force after the
// fade. A faded-out object is thus transparent, but neither hidden nor deleted.
void opa_scale_anim(void *obj, lv_anim_value_t v)
{
    lv_obj_set_style_local_opa_scale(static_cast<lv_obj_t *>(obj), LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, (lv_opa_t)v);
}

void fade(lv_obj_t *obj, uint32_t time, uint32_t delay, lv_opa_t from, lv_opa_t to)
{
    lv_anim_t a;
    lv_anim_init(&a);
    // With the object as the variable, obj_del_core can find and stop the fade when the object is
    // deleted.
    lv_anim_set_var(&a, obj);
    lv_anim_set_values(&a, from, to);
    lv_anim_set_exec_cb(&a, opa_scale_anim);
    lv_anim_set_time(&a, time);
    lv_anim_set_delay(&a, delay);
    lv_anim_start(&a);
}

} // namespace

void lv_obj_fade_in(lv_obj_t *obj, uint32_t time, uint32_t delay) { fade(obj, time, delay, LV_OPA_TRANSP, LV_OPA_COVER); }
void lv_obj_fade_out(lv_obj_t *obj, uint32_t time, uint32_t delay) { fade(obj, time, delay, LV_OPA_COVER, LV_OPA_TRANSP); }

/* ---- the base object's signal and design ---- */

lv_res_t lv_obj_signal(lv_obj_t *obj, lv_signal_t sign, void *param)
{
    switch (sign) {
    case LV_SIGNAL_CHILD_CHG:
        // Lets a widget that calls this handler first see LV_RES_INV and leave its layout alone.
        if (lv_obj_is_protected(obj, LV_PROTECT_CHILD_CHG))
            return LV_RES_INV;
        break;
    case LV_SIGNAL_REFR_EXT_DRAW_PAD: {
        lv_coord_t d = lv_obj_get_draw_rect_ext_pad_size(obj, LV_OBJ_PART_MAIN);
        // Only raises the pad, so that a derived widget can add the needs of its other parts in
        // the same signal. lv_obj_refresh_ext_draw_pad has set it to zero beforehand.
        obj->ext_draw_pad = LV_MATH_MAX(obj->ext_draw_pad, d);
        break;
    }
    case LV_SIGNAL_GET_TYPE:
        lv_obj_handle_get_type_signal(static_cast<lv_obj_type_t *>(param), "lv_obj");
        break;
    case LV_SIGNAL_GET_STYLE: {
        auto *info = static_cast<lv_get_style_info_t *>(param);
        if (info->part == LV_OBJ_PART_MAIN)
            info->result = &obj->style_list;
        break;
    }
    case LV_SIGNAL_GET_STATE_DSC: {
        auto *info = static_cast<lv_get_state_info_t *>(param);
        info->result = obj->state;
        break;
    }
    case LV_SIGNAL_HIT_TEST: {
        auto *info = static_cast<lv_hit_test_info_t *>(param);
        info->result = lv_obj_is_point_on_coords(obj, info->point);
        break;
    }
    case LV_SIGNAL_PARENT_SIZE_CHG:
        if (obj->realign.auto_realign)
            lv_obj_realign(obj);
        break;
    case LV_SIGNAL_STYLE_CHG:
        lv_obj_refresh_ext_draw_pad(obj);
        break;
    case LV_SIGNAL_PRESSED:
        lv_obj_add_state(obj, LV_STATE_PRESSED);
        break;
    case LV_SIGNAL_RELEASED:
    case LV_SIGNAL_PRESS_LOST:
        // A press that slides off the object ends without a release, so both signals have to clear
        // the state.
        lv_obj_clear_state(obj, LV_STATE_PRESSED);
        break;
    case LV_SIGNAL_FOCUS: {
        // The focus may be shown on a parent, but the editing mode comes from the group of the
        // object that got the signal. Without a group, it counts as not editing.
        lv_obj_t *f = lv_obj_get_focused_obj(obj);
        auto *g = static_cast<lv_group_t *>(obj->group_p);
        if (g && lv_group_get_editing(g))
            lv_obj_add_state(f, LV_STATE_FOCUSED | LV_STATE_EDITED);
        else {
            lv_obj_add_state(f, LV_STATE_FOCUSED);
            // Removes an editing mark that may be left over from before.
            lv_obj_clear_state(f, LV_STATE_EDITED);
        }
        break;
    }
    case LV_SIGNAL_DEFOCUS:
        lv_obj_clear_state(lv_obj_get_focused_obj(obj), LV_STATE_FOCUSED | LV_STATE_EDITED);
        break;
    case LV_SIGNAL_CLEANUP:
        // The last signal an object gets from obj_del_core; its memory is freed right after.
        _lv_style_list_reset(&obj->style_list);
        break;
    default:
        break;
    }
    return LV_RES_OK;
}

lv_design_res_t lv_obj_design(lv_obj_t *obj, const lv_area_t *clip_area, lv_design_mode_t mode)
{
    if (mode == LV_DESIGN_COVER_CHK) {
        // Checked first: with clipped corners a mask is at work, so the object cannot count as a
        // plain cover even if it fills the area.
        if (lv_obj_get_style_clip_corner(obj, LV_OBJ_PART_MAIN))
            return LV_DESIGN_RES_MASKED;
        lv_coord_t r = lv_obj_get_style_radius(obj, LV_OBJ_PART_MAIN);
        lv_coord_t w = lv_obj_get_style_transform_width(obj, LV_OBJ_PART_MAIN);
        lv_coord_t h = lv_obj_get_style_transform_height(obj, LV_OBJ_PART_MAIN);
        // The transform sizes grow the drawn area on both sides, so a transform width of 5 makes
        // it 10 pixels wider. The check has to use this area, the same one that is drawn below.
        lv_area_t coords = obj->coords;
        coords.x1 = (lv_coord_t)(coords.x1 - w);
        coords.x2 = (lv_coord_t)(coords.x2 + w);
        coords.y1 = (lv_coord_t)(coords.y1 - h);
        coords.y2 = (lv_coord_t)(coords.y2 + h);
        // The radius is passed along so that an area touching a rounded corner does not count as
        // covered. The remaining tests rule out whatever would let the background show through;
        // only then may the objects behind be skipped.
        if (!_lv_area_is_in(clip_area, &coords, r))
            return LV_DESIGN_RES_NOT_COVER;
        if (lv_obj_get_style_bg_opa(obj, LV_OBJ_PART_MAIN) < LV_OPA_MAX)
            return LV_DESIGN_RES_NOT_COVER;
        if (lv_obj_get_style_bg_blend_mode(obj, LV_OBJ_PART_MAIN) != LV_BLEND_MODE_NORMAL)
            return LV_DESIGN_RES_NOT_COVER;
        if (lv_obj_get_style_border_blend_mode(obj, LV_OBJ_PART_MAIN) != LV_BLEND_MODE_NORMAL)
            return LV_DESIGN_RES_NOT_COVER;
        if (lv_obj_get_style_opa_scale(obj, LV_OBJ_PART_MAIN) < LV_OPA_MAX)
            return LV_DESIGN_RES_NOT_COVER;
        return LV_DESIGN_RES_COVER;
    }
    if (mode == LV_DESIGN_DRAW_MAIN) {
        lv_draw_rect_dsc_t d;
        lv_draw_rect_dsc_init(&d);
        if (lv_obj_get_style_border_post(obj, LV_OBJ_PART_MAIN))
            d.border_post = 1;
        lv_obj_init_draw_rect_dsc(obj, LV_OBJ_PART_MAIN, &d);
        lv_area_t coords = obj->coords;
        lv_coord_t w = lv_obj_get_style_transform_width(obj, LV_OBJ_PART_MAIN);
        lv_coord_t h = lv_obj_get_style_transform_height(obj, LV_OBJ_PART_MAIN);
        coords.x1 = (lv_coord_t)(coords.x1 - w);
        coords.x2 = (lv_coord_t)(coords.x2 + w);
        coords.y1 = (lv_coord_t)(coords.y1 - h);
        coords.y2 = (lv_coord_t)(coords.y2 + h);
        if (lv_obj_get_style_clip_corner(obj, LV_OBJ_PART_MAIN)) {
            /* Children are cut to the rounded corners until the post step removes the mask. */
            auto *mp = static_cast<lv_draw_mask_radius_param_t *>(_lv_mem_buf_get(sizeof(lv_draw_mask_radius_param_t)));
            lv_draw_mask_radius_init(mp, &coords, lv_obj_get_style_radius(obj, LV_OBJ_PART_MAIN), false);
            // The address in the second argument serves only as a key, and the post step has to
            // use the same one to find the mask. If no mask slot is free, the buffer is given back
            // here, because the post step would not find it. Otherwise it belongs to the mask
            // until then.
            if (lv_draw_mask_add(mp, reinterpret_cast<uint8_t *>(obj) + 8) == LV_MASK_ID_INV)
                _lv_mem_buf_release(mp);
        }
        if (d.border_post) {
            /* The border comes after the children. */
            lv_opa_t bo = d.border_opa;
            // Turned off for this one call, so that background, shadow and the rest are drawn now
            // without the border.
            d.border_opa = LV_OPA_TRANSP;
            lv_draw_rect(&coords, clip_area, &d);
            d.border_opa = bo;
        } else {
            lv_draw_rect(&coords, clip_area, &d);
        }
    } else if (mode == LV_DESIGN_DRAW_POST) {
        // Runs after the children. It returns the buffer added in the main step, or null if the
        // object added no mask. The mask is removed before the border is drawn.
        if (void *mp = lv_draw_mask_remove_custom(reinterpret_cast<uint8_t *>(obj) + 8))
            _lv_mem_buf_release(mp);
        if (lv_obj_get_style_border_post(obj, LV_OBJ_PART_MAIN)) {
            lv_draw_rect_dsc_t d;
            lv_draw_rect_dsc_init(&d);
            // Switches off all elements but the border. lv_obj_init_draw_rect_dsc leaves
            // transparent ones alone, so what was already drawn in the main step does not cover
            // the children.
            d.bg_opa = LV_OPA_TRANSP;
            d.pattern_opa = LV_OPA_TRANSP;
            d.shadow_opa = LV_OPA_TRANSP;
            d.value_opa = LV_OPA_TRANSP;
            d.outline_opa = LV_OPA_TRANSP;
            lv_obj_init_draw_rect_dsc(obj, LV_OBJ_PART_MAIN, &d);
            lv_draw_rect(&obj->coords, clip_area, &d);
        }
    }
    return LV_DESIGN_RES_OK;
}
