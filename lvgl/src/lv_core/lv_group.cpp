/*
 * Maintains lists of objects of which one at a time has the focus, and moves that focus on
 * request. The stepping functions go through focus_step, which picks a visible target, and
 * focus_node, which tells the old and the new object. Each member points back to its group in
 * group_p, so list and back pointer must change together. Signals and events can delete objects,
 * which is why their results are checked before going on.
 */
#include "lv_group.h"

#include <cstring>

#include "lv_obj.h"

namespace {

// Returns the list node, not the object: obj_focus points at a node, and focus_node compares
// nodes.
lv_obj_t **node_of(lv_group_t *g, const lv_obj_t *obj)
{
    for (void *n = _lv_ll_get_head(&g->obj_ll); n; n = _lv_ll_get_next(&g->obj_ll, n))
        if (*static_cast<lv_obj_t **>(n) == obj)
            return static_cast<lv_obj_t **>(n);
    return nullptr;
}

// Defocuses the old object before obj_focus changes, then informs the new one: signal, group
// callback, event. False means a handler made an object invalid, so the caller must not use it
// further. Focusing the current node again sends nothing.
bool focus_node(lv_group_t *g, lv_obj_t **node)
{
    if (g->obj_focus == node)
        return true;
    if (g->obj_focus) {
        lv_obj_t *old = *g->obj_focus;
        if (lv_signal_send(old, LV_SIGNAL_DEFOCUS, nullptr) != LV_RES_OK)
            return false;
        if (lv_event_send(old, LV_EVENT_DEFOCUSED, nullptr) != LV_RES_OK)
            return false;
        lv_obj_invalidate(old);
    }
    g->obj_focus = node;
    if (node) {
        lv_obj_t *obj = *node;
        if (lv_signal_send(obj, LV_SIGNAL_FOCUS, nullptr) != LV_RES_OK)
            return false;
        if (g->focus_cb)
            g->focus_cb(g);
        if (lv_event_send(obj, LV_EVENT_FOCUSED, nullptr) != LV_RES_OK)
            return false;
        lv_obj_invalidate(obj);
    }
    return true;
}

/* Moves the focus to the next (or previous) visible object, wrapping if allowed. */
void focus_step(lv_group_t *g, bool forward)
{
    if (g->frozen || _lv_ll_is_empty(&g->obj_ll))
        return;
    // One loop serves both directions; only the step and the starting end differ.
    auto step = [&](void *n) {
        return forward ? _lv_ll_get_next(&g->obj_ll, n) : _lv_ll_get_prev(&g->obj_ll, n);
    };
    auto first = [&] { return forward ? _lv_ll_get_head(&g->obj_ll) : _lv_ll_get_tail(&g->obj_ll); };
    void *start = g->obj_focus;
    void *n = start ? step(start) : first();
    bool wrapped = false;
    while (true) {
        if (n == nullptr) {
            if (!g->wrap && start)
                return;
            // Allows a single wrap, so a list of hidden objects cannot loop forever. Example: with
            // A, B and a hidden C, focus on B and wrap on, a forward step skips C, passes the end
            // and lands on A.
            if (wrapped)
                return;
            wrapped = true;
            n = first();
            if (n == nullptr)
                return;
        }
        if (n == start && start)
            return; /* nothing else to focus */
        lv_obj_t *obj = *static_cast<lv_obj_t **>(n);
        if (!lv_obj_get_hidden(obj))
            break;
        n = step(n);
        if (n == start)
            return;
    }
    focus_node(g, static_cast<lv_obj_t **>(n));
}

} // namespace

lv_group_t *lv_group_create(void)
{
    auto *g = static_cast<lv_group_t *>(lv_mem_alloc(sizeof(lv_group_t)));
    if (g == nullptr)
        return nullptr;
    // The allocated memory is not cleared, and null focus, callback and user data depend on this.
    std::memset(g, 0, sizeof(*g));
    _lv_ll_init(&g->obj_ll, sizeof(lv_obj_t *));
    g->click_focus = 1;
    g->refocus_policy = LV_GROUP_REFOCUS_POLICY_PREV;
    g->wrap = 1;
    return g;
}

// Deletes the group but not its objects; their group_p is cleared so that none points to freed
// memory.
void lv_group_del(lv_group_t *g)
{
    if (g == nullptr)
        return;
    if (g->obj_focus) {
        lv_signal_send(*g->obj_focus, LV_SIGNAL_DEFOCUS, nullptr);
        lv_obj_invalidate(*g->obj_focus);
    }
    for (void *n = _lv_ll_get_head(&g->obj_ll); n; n = _lv_ll_get_next(&g->obj_ll, n))
        (*static_cast<lv_obj_t **>(n))->group_p = nullptr;
    _lv_ll_clear(&g->obj_ll);
    lv_mem_free(g);
}

// An object is in one group at a time: it leaves its old group first, and adding it again to the
// same one does nothing.
void lv_group_add_obj(lv_group_t *g, lv_obj_t *obj)
{
    if (g == nullptr || obj == nullptr)
        return;
    if (obj->group_p) {
        if (obj->group_p == g)
            return;
        lv_group_remove_obj(obj);
    }
    auto **node = static_cast<lv_obj_t **>(_lv_ll_ins_tail(&g->obj_ll));
    if (node == nullptr)
        return;
    *node = obj;
    obj->group_p = g;
    /* The first object takes the focus. */
    if (_lv_ll_get_head(&g->obj_ll) == node && _lv_ll_get_tail(&g->obj_ll) == node)
        focus_step(g, true);
}

void lv_group_remove_obj(lv_obj_t *obj)
{
    auto *g = static_cast<lv_group_t *>(obj->group_p);
    if (g == nullptr)
        return;
    lv_obj_t **node = node_of(g, obj);
    if (node == nullptr)
        return;
    if (g->obj_focus == node) {
        if (_lv_ll_get_len(&g->obj_ll) == 1) {
            // Cleared before the signal, so a handler asking for the focused object no longer gets
            // this one.
            g->obj_focus = nullptr;
            lv_signal_send(obj, LV_SIGNAL_DEFOCUS, nullptr);
        } else {
            bool was_frozen = g->frozen;
            // A frozen group must still give up a node that is about to be freed, so the freeze is
            // lifted for this one step.
            g->frozen = 0;
            focus_step(g, g->refocus_policy == LV_GROUP_REFOCUS_POLICY_NEXT);
            g->frozen = was_frozen;
        }
    }
    // The focus had nowhere to go, for example with all other members hidden; obj_focus must not
    // point at the freed node.
    if (g->obj_focus == node)
        g->obj_focus = nullptr;
    _lv_ll_remove(&g->obj_ll, node);
    lv_mem_free(node);
    obj->group_p = nullptr;
}

void lv_group_remove_all_objs(lv_group_t *g)
{
    if (g->obj_focus) {
        lv_signal_send(*g->obj_focus, LV_SIGNAL_DEFOCUS, nullptr);
        lv_obj_invalidate(*g->obj_focus);
        g->obj_focus = nullptr;
    }
    for (void *n = _lv_ll_get_head(&g->obj_ll); n; n = _lv_ll_get_next(&g->obj_ll, n))
        (*static_cast<lv_obj_t **>(n))->group_p = nullptr;
    _lv_ll_clear(&g->obj_ll);
}

void lv_group_focus_obj(lv_obj_t *obj)
{
    if (obj == nullptr)
        return;
    auto *g = static_cast<lv_group_t *>(obj->group_p);
    if (g == nullptr || g->frozen)
        return;
    lv_group_set_editing(g, false);
    if (lv_obj_t **node = node_of(g, obj))
        focus_node(g, node);
}

void lv_group_focus_next(lv_group_t *g) { focus_step(g, true); }
void lv_group_focus_prev(lv_group_t *g) { focus_step(g, false); }
void lv_group_focus_freeze(lv_group_t *g, bool en) { g->frozen = en ? 1 : 0; }

// The signal comes first, and the event is dropped when the signal made the object invalid. The
// key is passed by address, valid only during the call.
lv_res_t lv_group_send_data(lv_group_t *g, uint32_t c)
{
    lv_obj_t *act = lv_group_get_focused(g);
    if (act == nullptr)
        return LV_RES_OK;
    lv_res_t res = lv_signal_send(act, LV_SIGNAL_CONTROL, &c);
    if (res != LV_RES_OK)
        return res;
    return lv_event_send(act, LV_EVENT_KEY, &c);
}

void lv_group_set_focus_cb(lv_group_t *g, lv_group_focus_cb_t cb) { g->focus_cb = cb; }
void lv_group_set_refocus_policy(lv_group_t *g, lv_group_refocus_policy_t p) { g->refocus_policy = p & 1; }

void lv_group_set_editing(lv_group_t *g, bool edit)
{
    uint8_t en = edit ? 1 : 0;
    if (g->editing == en)
        return;
    g->editing = en;
    lv_obj_t *focused = lv_group_get_focused(g);
    // The focused widget gets FOCUS again so that it can adapt to the new mode; neither the
    // FOCUSED event nor focus_cb follows.
    if (focused && lv_signal_send(focused, LV_SIGNAL_FOCUS, nullptr) == LV_RES_OK)
        lv_obj_invalidate(focused);
}

void lv_group_set_click_focus(lv_group_t *g, bool en) { g->click_focus = en ? 1 : 0; }
void lv_group_set_wrap(lv_group_t *g, bool en) { g->wrap = en ? 1 : 0; }
lv_obj_t *lv_group_get_focused(const lv_group_t *g) { return g && g->obj_focus ? *g->obj_focus : nullptr; }
// Returns the address of the field, so callers can write through it too.
lv_group_user_data_t *lv_group_get_user_data(lv_group_t *g) { return &g->user_data; }
lv_group_focus_cb_t lv_group_get_focus_cb(const lv_group_t *g) { return g->focus_cb; }
bool lv_group_get_editing(const lv_group_t *g) { return g->editing; }
bool lv_group_get_click_focus(const lv_group_t *g) { return g->click_focus; }
bool lv_group_get_wrap(lv_group_t *g) { return g->wrap; }
