/* Property lookup rules: inside one style an exact state match wins, otherwise the
 * largest state that is a subset of the asked one; in a list the first exact match,
 * else the best weight (earlier, i.e. newer, styles win ties). */
#include "lv_style.h"

#include <cstring>

#include "../lv_misc/lv_mem.h"

namespace {

// Stores style properties in one packed byte block per style: an id, its value, the next id and so
// on, ended by a closing id. Every walk over a block steps by the id size plus value_size, so the
// id alone must tell the value's length. A list holds pointers in a fixed order: the transition
// style if there is one, then the local style, then the added styles, newest first. The list owns
// the first two kinds and only refers to the others. Lookups go through list_get, which asks each
// style for a value and the state it was set for.
constexpr size_t kIdSize = sizeof(lv_style_property_t);

size_t value_size(lv_style_property_t prop)
{
    uint8_t t = prop & 0xF;
    if (t < LV_STYLE_ID_COLOR)
        return sizeof(lv_style_int_t);
    if (t < LV_STYLE_ID_OPA)
        return sizeof(lv_color_t);
    if (t < LV_STYLE_ID_PTR)
        return sizeof(lv_opa_t);
    return sizeof(const void *);
}

// Entries are packed without padding, so an id may sit at an unaligned address and is copied out
// instead of being read through a pointer.
lv_style_property_t id_at(const uint8_t *map, size_t i)
{
    lv_style_property_t id;
    std::memcpy(&id, map + i, kIdSize);
    return id;
}

/* Byte offset of the best entry for prop (with its state), or -1; weight gets the state. */
int32_t find_prop(const lv_style_t *style, lv_style_property_t prop, int16_t *weight)
{
    *weight = -1;
    if (style == nullptr || style->map == nullptr)
        return -1;
    uint8_t id_to_find = prop & LV_STYLE_ID_MASK;
    uint8_t state = (uint8_t)((prop & LV_STYLE_STATE_MASK) >> LV_STYLE_STATE_POS);
    int32_t best = -1;
    size_t i = 0;
    for (;;) {
        lv_style_property_t id = id_at(style->map, i);
        if (id == _LV_STYLE_CLOSING_PROP)
            break;
        if ((id & LV_STYLE_ID_MASK) == id_to_find) {
            uint8_t st = (uint8_t)((id & LV_STYLE_STATE_MASK) >> LV_STYLE_STATE_POS);
            if (st == state) {
                *weight = st;
                return (int32_t)i;
            }
            // Accepts an entry whose state bits are all present in the asked state. Asked for 3,
            // entries for 1 and 2 both qualify and 2 wins; one for 4 is rejected, because 4 & ~3
            // is not 0.
            if ((st & ~state) == 0 && (int16_t)st > *weight) {
                *weight = st;
                best = (int32_t)i;
            }
        }
        i += kIdSize + value_size(id);
    }
    return best;
}

/* Offset of the entry with exactly this id and state, or -1. */
int32_t find_exact(const lv_style_t *style, lv_style_property_t prop)
{
    if (style->map == nullptr)
        return -1;
    lv_style_property_t key = prop & (LV_STYLE_ID_MASK | LV_STYLE_STATE_MASK);
    size_t i = 0;
    for (;;) {
        lv_style_property_t id = id_at(style->map, i);
        if (id == _LV_STYLE_CLOSING_PROP)
            return -1;
        if ((id & (LV_STYLE_ID_MASK | LV_STYLE_STATE_MASK)) == key)
            return (int32_t)i;
        i += kIdSize + value_size(id);
    }
}

void set_prop(lv_style_t *style, lv_style_property_t prop, const void *value)
{
    size_t vs = value_size(prop);
    int32_t at = find_exact(style, prop);
    // Same id means same value size, so the entry can be overwritten in place.
    if (at >= 0) {
        std::memcpy(style->map + at + kIdSize, value, vs);
        return;
    }
    size_t size = _lv_style_get_mem_size(style);
    if (size == 0)
        size = kIdSize; /* room for the closing id */
    // With 2-byte ids and 2-byte values, a first property needs 2 + 2 + 2 = 6 bytes: id at 0,
    // value at 2, closing id at 4. On later calls the new entry starts where the old closing id
    // was.
    size_t new_size = size + kIdSize + vs;
    auto *map = static_cast<uint8_t *>(lv_mem_realloc(style->map, new_size));
    // style->map is still untouched here, so when memory runs out the style keeps its old block
    // and the property is simply not added.
    if (map == nullptr)
        return;
    style->map = map;
    size_t end = size - kIdSize;
    std::memcpy(map + end, &prop, kIdSize);
    std::memcpy(map + end + kIdSize, value, vs);
    lv_style_property_t closing = _LV_STYLE_CLOSING_PROP;
    std::memcpy(map + end + kIdSize + vs, &closing, kIdSize);
}

// T must be the type that value_size assumes for prop. res is written only when an entry is found;
// the return value is the state of that entry, or -1.
template <typename T>
int16_t get_prop(const lv_style_t *style, lv_style_property_t prop, void *res)
{
    int16_t weight;
    int32_t at = find_prop(style, prop, &weight);
    if (at < 0)
        return -1;
    std::memcpy(res, style->map + at + kIdSize, sizeof(T));
    return weight;
}

lv_style_t *new_style()
{
    auto *s = static_cast<lv_style_t *>(lv_mem_alloc(sizeof(lv_style_t)));
    if (s)
        lv_style_init(s);
    return s;
}

// Puts style at index at, which may be at most style_cnt, into a newly allocated array. Inserting
// S at 1 into A, B gives A, S, B. The has_trans and has_local flags are left to the caller, who
// sets them only on success.
bool insert_style(lv_style_list_t *list, lv_style_t *style, uint8_t at)
{
    auto **nl = static_cast<lv_style_t **>(lv_mem_alloc(sizeof(lv_style_t *) * (list->style_cnt + 1u)));
    if (nl == nullptr)
        return false;
    for (uint8_t i = 0, j = 0; i < list->style_cnt + 1; i++)
        nl[i] = (i == at) ? style : list->style_list[j++];
    if (list->style_cnt)
        lv_mem_free(list->style_list);
    list->style_list = nl;
    list->style_cnt++;
    return true;
}

template <typename T, typename Getter>
lv_res_t list_get(lv_style_list_t *list, lv_style_property_t prop, T *res, Getter get)
{
    if (list == nullptr || list->style_cnt == 0)
        return LV_RES_INV;
    int16_t goal = (int16_t)((prop & LV_STYLE_STATE_MASK) >> LV_STYLE_STATE_POS);
    int16_t best = -1;
    T tmp;
    for (uint8_t ci = 0; ci < list->style_cnt; ci++) {
        // A transition value wins with any match, even for state 0, because it is what should be
        // seen while the animation runs.
        bool is_trans = list->has_trans && ci == 0;
        // _lv_obj_trans_start sets skip_trans to learn the value the transition is heading for.
        if (is_trans && list->skip_trans)
            continue;
        int16_t w = get(list->style_list[ci], prop, &tmp);
        if (w < 0)
            continue;
        if (w == goal || is_trans) {
            *res = tmp;
            return LV_RES_OK;
        }
        // Strictly greater, so among equal weights the earlier style stays. Asked for state 3,
        // weights 1, 2, 2 give the second style, while a 3 further on would still end the search.
        if (w > best) {
            best = w;
            *res = tmp;
        }
    }
    return best >= 0 ? LV_RES_OK : LV_RES_INV;
}

} // namespace

// Drops the map pointer without freeing it; a style already in use needs lv_style_reset instead.
void lv_style_init(lv_style_t *style) { style->map = nullptr; }

// dst is initialised, not reset, so it must not own a block yet. If the allocation fails it is
// left empty.
void lv_style_copy(lv_style_t *dst, const lv_style_t *src)
{
    lv_style_init(dst);
    if (src == nullptr || src->map == nullptr)
        return;
    uint16_t size = _lv_style_get_mem_size(src);
    dst->map = static_cast<uint8_t *>(lv_mem_alloc(size));
    if (dst->map)
        std::memcpy(dst->map, src->map, size);
}

void lv_style_reset(lv_style_t *style)
{
    if (style->map)
        lv_mem_free(style->map);
    style->map = nullptr;
}

// Counts the used bytes including the closing id, not the allocated ones. A null map gives 0, but
// a style whose properties were all removed still gives the size of one id.
uint16_t _lv_style_get_mem_size(const lv_style_t *style)
{
    if (style == nullptr || style->map == nullptr)
        return 0;
    size_t i = 0;
    for (;;) {
        lv_style_property_t id = id_at(style->map, i);
        if (id == _LV_STYLE_CLOSING_PROP)
            return (uint16_t)(i + kIdSize);
        i += kIdSize + value_size(id);
    }
}

// The ids come out with their state bits, so one property set for two states appears twice. At
// most max are written.
uint16_t _lv_style_get_props(const lv_style_t *style, lv_style_property_t *out, uint16_t max)
{
    if (style == nullptr || style->map == nullptr)
        return 0;
    uint16_t n = 0;
    size_t i = 0;
    for (;;) {
        lv_style_property_t id = id_at(style->map, i);
        if (id == _LV_STYLE_CLOSING_PROP || n >= max)
            return n;
        out[n++] = id;
        i += kIdSize + value_size(id);
    }
}

bool lv_style_remove_prop(lv_style_t *style, lv_style_property_t prop)
{
    if (style == nullptr)
        return false;
    int32_t at = find_exact(style, prop);
    if (at < 0)
        return false;
    uint16_t size = _lv_style_get_mem_size(style);
    size_t len = kIdSize + value_size(id_at(style->map, (size_t)at));
    // Moves the tail, closing id included, over the removed entry. With 2-byte ids and values, two
    // entries take 10 bytes, and removing the first moves 10 - 0 - 4 = 6. The block is not shrunk;
    // set_prop later sizes it from the used bytes.
    std::memmove(style->map + at, style->map + at + len, size - at - len);
    return true;
}

// The setter has to fit the id's type, since set_prop copies as many bytes from v as value_size
// gives for p.
void _lv_style_set_int(lv_style_t *s, lv_style_property_t p, lv_style_int_t v) { set_prop(s, p, &v); }
void _lv_style_set_color(lv_style_t *s, lv_style_property_t p, lv_color_t v) { set_prop(s, p, &v); }
void _lv_style_set_opa(lv_style_t *s, lv_style_property_t p, lv_opa_t v) { set_prop(s, p, &v); }
void _lv_style_set_ptr(lv_style_t *s, lv_style_property_t p, const void *v) { set_prop(s, p, &v); }
int16_t _lv_style_get_int(const lv_style_t *s, lv_style_property_t p, void *r) { return get_prop<lv_style_int_t>(s, p, r); }
int16_t _lv_style_get_color(const lv_style_t *s, lv_style_property_t p, void *r) { return get_prop<lv_color_t>(s, p, r); }
int16_t _lv_style_get_opa(const lv_style_t *s, lv_style_property_t p, void *r) { return get_prop<lv_opa_t>(s, p, r); }
int16_t _lv_style_get_ptr(const lv_style_t *s, lv_style_property_t p, void *r) { return get_prop<const void *>(s, p, r); }

void lv_style_list_init(lv_style_list_t *list) { std::memset(list, 0, sizeof(*list)); }

void lv_style_list_copy(lv_style_list_t *dst, const lv_style_list_t *src)
{
    _lv_style_list_reset(dst);
    if (src->style_list == nullptr || src->style_cnt == 0)
        return;
    /* Shared styles are referenced; the local style is duplicated; transitions are not copied. */
    uint8_t first = src->has_trans ? 1 : 0;
    // Runs backwards because each added style goes in front of those added before: for A, B it
    // adds B, then A, and dst ends as A, B.
    for (int i = src->style_cnt - 1; i >= first; i--) {
        lv_style_t *s = src->style_list[i];
        if (src->has_local && i == first)
            continue;
        _lv_style_list_add_style(dst, s);
    }
    // Done after the loop, so that the local copy goes in at index 0, ahead of the shared styles.
    if (src->has_local) {
        lv_style_t *local = new_style();
        if (local == nullptr)
            return;
        lv_style_copy(local, src->style_list[first]);
        if (insert_style(dst, local, 0))
            dst->has_local = 1;
    }
}

void _lv_style_list_add_style(lv_style_list_t *list, lv_style_t *style)
{
    if (list == nullptr)
        return;
    // Removing first avoids duplicates, and adding a style again moves it to the front of the
    // added ones.
    _lv_style_list_remove_style(list, style);
    uint8_t at = (uint8_t)((list->has_trans ? 1 : 0) + (list->has_local ? 1 : 0));
    insert_style(list, style, at);
}

void _lv_style_list_remove_style(lv_style_list_t *list, lv_style_t *style)
{
    if (list->style_cnt == 0)
        return;
    // The search starts behind the transition and local styles, so the styles the list owns cannot
    // be removed this way.
    uint8_t first = (uint8_t)((list->has_trans ? 1 : 0) + (list->has_local ? 1 : 0));
    for (uint8_t i = first; i < list->style_cnt; i++) {
        if (list->style_list[i] != style)
            continue;
        // The array is freed along with its last entry, because insert_style and
        // _lv_style_list_reset free it only while style_cnt is above 0.
        if (list->style_cnt == 1) {
            lv_mem_free(list->style_list);
            list->style_list = nullptr;
            list->style_cnt = 0;
            return;
        }
        for (uint8_t j = i; j + 1 < list->style_cnt; j++)
            list->style_list[j] = list->style_list[j + 1];
        list->style_cnt--;
        return;
    }
}

// Frees the local and transition styles but leaves the added ones alone, as other lists may refer
// to them. Both are looked up through the flags and the array, so those are cleared last.
// ignore_trans keeps its value.
void _lv_style_list_reset(lv_style_list_t *list)
{
    if (list == nullptr)
        return;
    if (list->has_local) {
        lv_style_t *local = lv_style_list_get_local_style(list);
        if (local) {
            lv_style_reset(local);
            lv_mem_free(local);
        }
    }
    if (list->has_trans) {
        lv_style_t *trans = _lv_style_list_get_transition_style(list);
        if (trans) {
            lv_style_reset(trans);
            lv_mem_free(trans);
        }
    }
    if (list->style_cnt > 0)
        lv_mem_free(list->style_list);
    list->style_list = nullptr;
    list->style_cnt = 0;
    list->has_local = 0;
    list->has_trans = 0;
    list->skip_trans = 0;
}

lv_style_t *lv_style_list_get_local_style(lv_style_list_t *list)
{
    if (!list->has_local)
        return nullptr;
    return list->style_list[list->has_trans ? 1 : 0];
}

lv_style_t *_lv_style_list_get_transition_style(lv_style_list_t *list)
{
    if (!list->has_trans)
        return nullptr;
    return list->style_list[0];
}

// Returns the existing transition style or creates one at index 0, which moves a local style to
// index 1. The flag is set only after the insert, since the index calculations elsewhere rely on
// it.
lv_style_t *_lv_style_list_add_trans_style(lv_style_list_t *list)
{
    if (list->has_trans)
        return _lv_style_list_get_transition_style(list);
    lv_style_t *t = new_style();
    if (t == nullptr)
        return nullptr;
    if (!insert_style(list, t, 0)) {
        lv_mem_free(t);
        return nullptr;
    }
    list->has_trans = 1;
    return t;
}

namespace {

// Creates the local style on first use, directly behind a transition style if there is one. Null
// means that memory ran out, and the setters below then drop the value.
lv_style_t *get_alloc_local(lv_style_list_t *list)
{
    if (list->has_local)
        return lv_style_list_get_local_style(list);
    lv_style_t *local = new_style();
    if (local == nullptr)
        return nullptr;
    if (!insert_style(list, local, list->has_trans ? 1 : 0)) {
        lv_mem_free(local);
        return nullptr;
    }
    list->has_local = 1;
    return local;
}

} // namespace

void _lv_style_list_set_local_int(lv_style_list_t *l, lv_style_property_t p, lv_style_int_t v)
{
    if (lv_style_t *s = get_alloc_local(l))
        _lv_style_set_int(s, p, v);
}
void _lv_style_list_set_local_color(lv_style_list_t *l, lv_style_property_t p, lv_color_t v)
{
    if (lv_style_t *s = get_alloc_local(l))
        _lv_style_set_color(s, p, v);
}
void _lv_style_list_set_local_opa(lv_style_list_t *l, lv_style_property_t p, lv_opa_t v)
{
    if (lv_style_t *s = get_alloc_local(l))
        _lv_style_set_opa(s, p, v);
}
void _lv_style_list_set_local_ptr(lv_style_list_t *l, lv_style_property_t p, const void *v)
{
    if (lv_style_t *s = get_alloc_local(l))
        _lv_style_set_ptr(s, p, v);
}

// This and the three getters below pair the result type with its matching style getter. On
// LV_RES_INV nothing has been written to r, so the caller supplies its own default.
lv_res_t _lv_style_list_get_int(lv_style_list_t *l, lv_style_property_t p, lv_style_int_t *r)
{
    return list_get(l, p, r, _lv_style_get_int);
}
lv_res_t _lv_style_list_get_color(lv_style_list_t *l, lv_style_property_t p, lv_color_t *r)
{
    return list_get(l, p, r, _lv_style_get_color);
}
lv_res_t _lv_style_list_get_opa(lv_style_list_t *l, lv_style_property_t p, lv_opa_t *r)
{
    return list_get(l, p, r, _lv_style_get_opa);
}
lv_res_t _lv_style_list_get_ptr(lv_style_list_t *l, lv_style_property_t p, const void **r)
{
    return list_get(l, p, r, _lv_style_get_ptr);
}

// Checks for null only; the contents are not examined.
bool lv_debug_check_style(const lv_style_t *style) { return style != nullptr; }
bool lv_debug_check_style_list(const lv_style_list_t *list) { return list != nullptr; }
