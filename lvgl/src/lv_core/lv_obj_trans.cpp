/* A transition animates 0..255 and writes the mixed value into the part's transition
 * style, which the lookup prefers; at the end the property leaves that style again. */
#include "lv_obj_trans.h"

#include <cstring>

namespace {

// Runs one animation per object part and property, kept as a Trans node that is both an entry of
// trans_ll and the animation's variable. _lv_obj_trans_start reads the old and new values by
// switching obj->state for a moment, writes the old one into the transition style and starts the
// animation. anim_cb then writes the mixed value and refreshes the object; ready_cb takes the
// property out again and frees the node. _lv_obj_trans_init has to run first, and an animation
// must be deleted before its node is freed.
union Value {
    lv_style_int_t i;
    lv_color_t c;
    lv_opa_t o;
    const void *p;
};

struct Trans {
    lv_obj_t *obj;
    uint8_t part;
    lv_style_property_t prop; /* id without state bits */
    Value start;
    Value end;
};

lv_ll_t trans_ll;

enum class Kind { Int, Color, Opa, Ptr };

Kind kind_of(lv_style_property_t prop)
{
    uint8_t t = prop & 0xF;
    if (t < LV_STYLE_ID_COLOR)
        return Kind::Int;
    if (t < LV_STYLE_ID_OPA)
        return Kind::Color;
    if (t < LV_STYLE_ID_PTR)
        return Kind::Opa;
    return Kind::Ptr;
}

// The result depends on obj->state and the list's skip_trans at the time of the call, so the
// caller sets both beforehand.
Value read(lv_obj_t *obj, uint8_t part, lv_style_property_t prop)
{
    Value v;
    std::memset(&v, 0, sizeof(v));
    switch (kind_of(prop)) {
    case Kind::Int: v.i = _lv_obj_get_style_int(obj, part, prop); break;
    case Kind::Color: v.c = _lv_obj_get_style_color(obj, part, prop); break;
    case Kind::Opa: v.o = _lv_obj_get_style_opa(obj, part, prop); break;
    case Kind::Ptr: v.p = _lv_obj_get_style_ptr(obj, part, prop); break;
    }
    return v;
}

bool same(lv_style_property_t prop, const Value &a, const Value &b)
{
    switch (kind_of(prop)) {
    case Kind::Int: return a.i == b.i;
    case Kind::Color: return a.c.full == b.c.full;
    case Kind::Opa: return a.o == b.o;
    default: return a.p == b.p;
    }
}

// prop carries no state bits, so the entry is stored for state 0. That is a subset of every state,
// so the lookup finds it whatever state the object is in.
void write(lv_obj_t *obj, uint8_t part, lv_style_property_t prop, const Value &v)
{
    lv_style_list_t *list = lv_obj_get_style_list(obj, part);
    if (list == nullptr)
        return;
    lv_style_t *st = _lv_style_list_add_trans_style(list);
    if (st == nullptr)
        return;
    switch (kind_of(prop)) {
    case Kind::Int: _lv_style_set_int(st, prop, v.i); break;
    case Kind::Color: _lv_style_set_color(st, prop, v.c); break;
    case Kind::Opa: _lv_style_set_opa(st, prop, v.o); break;
    case Kind::Ptr: _lv_style_set_ptr(st, prop, v.p); break;
    }
}

// For Int 10 to 110, v = 128 gives 10 + (100 * 128 >> 8) = 60 and v = 254 gives 109. From 255 on,
// r keeps the exact end value it was initialised with.
Value mix(const Trans *tr, lv_anim_value_t v)
{
    Value r = tr->end;
    switch (kind_of(tr->prop)) {
    case Kind::Int:
        if (v == 0)
            r.i = tr->start.i;
        else if (v < 255)
            r.i = (lv_style_int_t)(tr->start.i + ((tr->end.i - tr->start.i) * v >> 8));
        break;
    case Kind::Color:
        // The ends are handled before the cast, because a v outside 0..255 would wrap in uint8_t.
        r.c = v <= 0 ? tr->start.c : v >= 255 ? tr->end.c : lv_color_mix(tr->end.c, tr->start.c, (uint8_t)v);
        break;
    case Kind::Opa:
        // Going from 0 to 255, v = 255 yields only 255 * 255 >> 8 = 254, hence the explicit end
        // value below.
        r.o = (lv_opa_t)(tr->start.o + ((tr->end.o - tr->start.o) * v >> 8));
        if (v >= 255)
            r.o = tr->end.o;
        break;
    case Kind::Ptr:
        r.p = v < 128 ? tr->start.p : tr->end.p;
        break;
    }
    return r;
}

void anim_cb(void *var, lv_anim_value_t v)
{
    auto *tr = static_cast<Trans *>(var);
    write(tr->obj, tr->part, tr->prop, mix(tr, v));
    lv_obj_refresh_style(tr->obj, tr->part, tr->prop);
}

// Frees tr, so callers copy the fields they still need first. The emptied transition style stays
// in the list for the next transition.
void remove_tr(Trans *tr)
{
    lv_style_list_t *list = lv_obj_get_style_list(tr->obj, tr->part);
    if (list) {
        lv_style_t *st = _lv_style_list_get_transition_style(list);
        if (st)
            lv_style_remove_prop(st, tr->prop);
    }
    _lv_ll_remove(&trans_ll, tr);
    lv_mem_free(tr);
}

void ready_cb(lv_anim_t *a)
{
    auto *tr = static_cast<Trans *>(a->var);
    lv_obj_t *obj = tr->obj;
    uint8_t part = tr->part;
    lv_style_property_t prop = tr->prop;
    remove_tr(tr);
    lv_obj_refresh_style(obj, part, prop);
}

Trans *find(lv_obj_t *obj, uint8_t part, lv_style_property_t prop)
{
    for (void *n = _lv_ll_get_head(&trans_ll); n; n = _lv_ll_get_next(&trans_ll, n)) {
        auto *tr = static_cast<Trans *>(n);
        if (tr->obj == obj && tr->part == part && tr->prop == prop)
            return tr;
    }
    return nullptr;
}

} // namespace

void _lv_obj_trans_init(void) { _lv_ll_init(&trans_ll, sizeof(Trans)); }

void _lv_obj_trans_start(lv_obj_t *obj, lv_state_t prev_state, lv_state_t new_state)
{
    for (uint8_t part = 0; part < _LV_OBJ_PART_REAL_FIRST; part++) {
        lv_style_list_t *list = lv_obj_get_style_list(obj, part);
        // Part 0 may lack a list without ending the scan; for later parts the first missing list
        // means there are no more.
        if (list == nullptr) {
            if (part == 0)
                continue;
            break;
        }
        if (list->ignore_trans)
            continue;
        // Time, delay, path and properties come from the new state's styles. The old state is put
        // back before the values are compared, as the caller has not switched yet.
        obj->state = new_state;
        lv_style_int_t time = lv_obj_get_style_transition_time(obj, part);
        lv_style_int_t delay = lv_obj_get_style_transition_delay(obj, part);
        auto *path = static_cast<const lv_anim_path_t *>(lv_obj_get_style_transition_path(obj, part));
        lv_style_property_t props[LV_STYLE_TRANS_NUM_MAX] = {
            (lv_style_property_t)lv_obj_get_style_transition_prop_1(obj, part),
            (lv_style_property_t)lv_obj_get_style_transition_prop_2(obj, part),
            (lv_style_property_t)lv_obj_get_style_transition_prop_3(obj, part),
            (lv_style_property_t)lv_obj_get_style_transition_prop_4(obj, part),
            (lv_style_property_t)lv_obj_get_style_transition_prop_5(obj, part),
            (lv_style_property_t)lv_obj_get_style_transition_prop_6(obj, part)};
        obj->state = prev_state;
        if (time <= 0)
            continue; /* no time: the new values show at once */
        for (lv_style_property_t prop : props) {
            if (prop == 0)
                continue;
            // Dropping the state bits makes the id comparable in find and lets the reads below use
            // obj->state instead.
            prop &= (LV_STYLE_ID_MASK | LV_STYLE_INHERIT_MASK);
            /* Start from what is shown now (a running transition included). */
            Value from = read(obj, part, prop);
            // Hides the transition style, so that the target is the value of the underlying styles
            // and not that of a transition still running.
            list->skip_trans = 1;
            obj->state = new_state;
            Value to = read(obj, part, prop);
            obj->state = prev_state;
            list->skip_trans = 0;
            // Deleted only after from was read. This keeps at most one node per object, part and
            // property.
            Trans *old = find(obj, part, prop);
            if (old) {
                lv_anim_del(old, anim_cb);
                _lv_ll_remove(&trans_ll, old);
                lv_mem_free(old);
            }
            // Nothing to animate, but a replaced transition may have left its property in the
            // transition style, where it would go on hiding the real value.
            if (same(prop, from, to)) {
                lv_style_t *st = _lv_style_list_get_transition_style(list);
                if (st)
                    lv_style_remove_prop(st, prop);
                continue;
            }
            auto *tr = static_cast<Trans *>(_lv_ll_ins_head(&trans_ll));
            if (tr == nullptr)
                continue;
            tr->obj = obj;
            tr->part = part;
            tr->prop = prop;
            tr->start = from;
            tr->end = to;
            // Pins the old value before the caller switches state; otherwise the new one would
            // show until the first animation step, for the whole delay if there is one.
            write(obj, part, prop, from);
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, tr);
            lv_anim_set_exec_cb(&a, anim_cb);
            lv_anim_set_values(&a, 0, 255);
            lv_anim_set_time(&a, (uint32_t)time);
            // A negative delay cast to uint32_t would become a huge one.
            lv_anim_set_delay(&a, (uint32_t)LV_MATH_MAX(delay, 0));
            lv_anim_set_ready_cb(&a, ready_cb);
            if (path)
                lv_anim_set_path(&a, path);
            a.early_apply = 0;
            lv_anim_start(&a);
        }
    }
}

// The property stays in the transition style with its last mixed value; _lv_obj_trans_finish is
// the one that takes it out.
void _lv_obj_trans_del(lv_obj_t *obj, uint8_t part)
{
    void *n = _lv_ll_get_head(&trans_ll);
    while (n) {
        // Fetched before the node may be freed.
        void *next = _lv_ll_get_next(&trans_ll, n);
        auto *tr = static_cast<Trans *>(n);
        if (tr->obj == obj && (part == LV_OBJ_PART_ALL || tr->part == part)) {
            lv_anim_del(tr, anim_cb);
            _lv_ll_remove(&trans_ll, tr);
            lv_mem_free(tr);
        }
        n = next;
    }
}

void _lv_obj_trans_finish(lv_obj_t *obj, uint8_t part)
{
    void *n = _lv_ll_get_head(&trans_ll);
    while (n) {
        void *next = _lv_ll_get_next(&trans_ll, n);
        auto *tr = static_cast<Trans *>(n);
        if (tr->obj == obj && (part == LV_OBJ_PART_ALL || tr->part == part)) {
            lv_anim_del(tr, anim_cb);
            lv_style_property_t prop = tr->prop;
            uint8_t p = tr->part;
            remove_tr(tr);
            lv_obj_refresh_style(obj, p, prop);
        }
        n = next;
    }
}
