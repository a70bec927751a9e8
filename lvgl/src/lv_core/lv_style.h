/* Styles: byte maps of (property id, value) entries; style lists per object part. */
#ifndef LV_STYLE_H
#define LV_STYLE_H
#include "../lv_misc/lv_types.h"
#include "../lv_misc/lv_area.h"
#include "../lv_misc/lv_color.h"
#include "../lv_misc/lv_anim.h"
#include "../lv_font/lv_font.h"
LV_C_BEGIN

#define LV_RADIUS_CIRCLE (0x7FFF)
#define LV_STYLE_TRANS_NUM_MAX 6
#define LV_STYLE_PROP_ALL 0xFF
#define _LV_STYLE_CLOSING_PROP 0xFF

enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
};
typedef uint8_t lv_blend_mode_t;

enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
    _LV_BORDER_SIDE_LAST
};
typedef uint8_t lv_border_side_t;

enum { LV_GRAD_DIR_NONE, LV_GRAD_DIR_VER, LV_GRAD_DIR_HOR, _LV_GRAD_DIR_LAST };
typedef uint8_t lv_grad_dir_t;

enum { LV_TEXT_DECOR_NONE = 0x00, LV_TEXT_DECOR_UNDERLINE = 0x01, LV_TEXT_DECOR_STRIKETHROUGH = 0x02, _LV_TEXT_DECOR_LAST };
typedef uint8_t lv_text_decor_t;

typedef uint8_t lv_style_attr_t;
#define LV_STYLE_ATTR_NONE 0
/* Shifted left by 8 in _LV_STYLE_PROP_INIT, this bit lands on 0x8000, which is
   LV_STYLE_INHERIT_MASK; the two have to stay in step. */
#define LV_STYLE_ATTR_INHERIT (1 << 7)

/* Expands to an enumerator with its value. Group 8, id 9 and the inherit attribute give (8 << 4) +
   9 = 0x89, then | 0x8000 = 0x8089, the value of LV_STYLE_TEXT_COLOR. */
#define _LV_STYLE_PROP_INIT(prop_name, group, id, attr) prop_name = (((group) << 4) + (id)) | ((attr) << 8)

#define LV_STYLE_ID_MASK 0x00FF
/* Lowest id nibble of each storage kind: 0x0-0x8 hold integers, 0x9-0xB colours, 0xC-0xD opacities
   and 0xE-0xF pointers. The ids in lv_style_props.h follow these ranges, so moving a limit changes
   the kind of existing properties. */
#define LV_STYLE_ID_VALUE 0x0
#define LV_STYLE_ID_COLOR 0x9
#define LV_STYLE_ID_OPA 0xC
#define LV_STYLE_ID_PTR 0xE
#define LV_STYLE_STATE_POS 8
/* Seven bits for the state, between the id byte and the inherit bit. */
#define LV_STYLE_STATE_MASK 0x7F00
#define LV_STYLE_INHERIT_MASK 0x8000

#include "lv_style_props.h"

/* Bits 0-7 carry the id, bits 8-14 the state and bit 15 the inherit flag. Comparing two properties
   by id alone needs LV_STYLE_ID_MASK first. */
typedef uint16_t lv_style_property_t;

/* One bit per state, so states combine with OR: checked and pressed together are 0x11. A flag of
   0x80 would not fit, since shifting it by LV_STYLE_STATE_POS would set the inherit bit of the
   property. */
enum {
    LV_STATE_DEFAULT = 0x00,
    LV_STATE_CHECKED = 0x01,
    LV_STATE_FOCUSED = 0x02,
    LV_STATE_EDITED = 0x04,
    LV_STATE_HOVERED = 0x08,
    LV_STATE_PRESSED = 0x10,
    LV_STATE_DISABLED = 0x20,
};
typedef uint8_t lv_state_t;
typedef uint16_t lv_style_state_t;
typedef int16_t lv_style_int_t;

/* The struct is just a pointer to the byte map, so plain assignment makes two styles share one map
   instead of duplicating the entries. */
typedef struct {
    uint8_t *map;
} lv_style_t;

typedef struct {
    lv_style_t **style_list;
    /* Six bits hold at most 63 styles; one more would wrap the count to 0. */
    uint32_t style_cnt : 6;
    uint32_t has_local : 1;
    uint32_t has_trans : 1;
    uint32_t skip_trans : 1;
    uint32_t ignore_trans : 1;
    uint32_t valid_cache : 1;
    uint32_t ignore_cache : 1;
} lv_style_list_t;

void lv_style_init(lv_style_t *style);
void lv_style_copy(lv_style_t *style_dest, const lv_style_t *style_src);
void lv_style_list_init(lv_style_list_t *list);
void lv_style_list_copy(lv_style_list_t *list_dest, const lv_style_list_t *list_src);
/* Returns the style at a position, or NULL past the end. While has_trans and skip_trans are both
   set, positions move up by one and entry 0 is hidden: with style_cnt 3, ids 0 and 1 give entries
   1 and 2, and id 2 gives NULL. */
static inline lv_style_t *lv_style_list_get_style(lv_style_list_t *list, uint8_t id)
{
    if (list->has_trans && list->skip_trans)
        id++;
    /* The range check has to follow the shift above, otherwise the last visible id would read one
       entry past the array. */
    if (list->style_cnt == 0 || id >= list->style_cnt)
        return NULL;
    return list->style_list[id];
}
void _lv_style_list_add_style(lv_style_list_t *list, lv_style_t *style);
void _lv_style_list_remove_style(lv_style_list_t *list, lv_style_t *style);
void _lv_style_list_reset(lv_style_list_t *style_list);
void lv_style_reset(lv_style_t *style);
uint16_t _lv_style_get_mem_size(const lv_style_t *style);
bool lv_style_remove_prop(lv_style_t *style, lv_style_property_t prop);

void _lv_style_set_int(lv_style_t *style, lv_style_property_t prop, lv_style_int_t value);
void _lv_style_set_color(lv_style_t *style, lv_style_property_t prop, lv_color_t color);
void _lv_style_set_opa(lv_style_t *style, lv_style_property_t prop, lv_opa_t opa);
void _lv_style_set_ptr(lv_style_t *style, lv_style_property_t prop, const void *p);
int16_t _lv_style_get_int(const lv_style_t *style, lv_style_property_t prop, void *res);
int16_t _lv_style_get_color(const lv_style_t *style, lv_style_property_t prop, void *res);
int16_t _lv_style_get_opa(const lv_style_t *style, lv_style_property_t prop, void *res);
int16_t _lv_style_get_ptr(const lv_style_t *style, lv_style_property_t prop, void *res);

lv_style_t *lv_style_list_get_local_style(lv_style_list_t *list);
lv_style_t *_lv_style_list_get_transition_style(lv_style_list_t *list);
lv_style_t *_lv_style_list_add_trans_style(lv_style_list_t *list);
void _lv_style_list_set_local_int(lv_style_list_t *list, lv_style_property_t prop, lv_style_int_t value);
void _lv_style_list_set_local_color(lv_style_list_t *list, lv_style_property_t prop, lv_color_t value);
void _lv_style_list_set_local_opa(lv_style_list_t *list, lv_style_property_t prop, lv_opa_t value);
void _lv_style_list_set_local_ptr(lv_style_list_t *list, lv_style_property_t prop, const void *value);
lv_res_t _lv_style_list_get_int(lv_style_list_t *list, lv_style_property_t prop, lv_style_int_t *res);
lv_res_t _lv_style_list_get_color(lv_style_list_t *list, lv_style_property_t prop, lv_color_t *res);
lv_res_t _lv_style_list_get_opa(lv_style_list_t *list, lv_style_property_t prop, lv_opa_t *res);
lv_res_t _lv_style_list_get_ptr(lv_style_list_t *list, lv_style_property_t prop, const void **res);

/* Every property id present in the style (state bits included), for state comparisons. */
uint16_t _lv_style_get_props(const lv_style_t *style, lv_style_property_t *out, uint16_t max);
bool lv_debug_check_style(const lv_style_t *style);
bool lv_debug_check_style_list(const lv_style_list_t *list);

/* The suffixes int, color, opa and ptr match the kind column of the property table, which lets
   _LV_STYLE_SETTER pick the storing function by token pasting. */
#define _LV_STYLE_SET_int(style, prop, v) _lv_style_set_int(style, prop, v)
#define _LV_STYLE_SET_color(style, prop, v) _lv_style_set_color(style, prop, v)
#define _LV_STYLE_SET_opa(style, prop, v) _lv_style_set_opa(style, prop, v)
#define _LV_STYLE_SET_ptr(style, prop, v) _lv_style_set_ptr(style, prop, v)

/* Builds one typed setter from a table line. The bg_color line becomes lv_style_set_bg_color, and
   calling it with LV_STATE_PRESSED stores under 0x0029 | (0x10 << 8) = 0x1029. */
#define _LV_STYLE_SETTER(stem, prop, kind, type)                                                                    \
    static inline void lv_style_set_##stem(lv_style_t *style, lv_state_t state, type value)                        \
    {                                                                                                               \
        _LV_STYLE_SET_##kind(style, (lv_style_property_t)((prop) | (state << LV_STYLE_STATE_POS)), value);          \
    }

/* Generates the setters for the whole table. The value types named there must be declared before
   this point, and the helpers below call the functions made here. */
_LV_STYLE_PROPERTIES(_LV_STYLE_SETTER)

static inline void lv_style_set_pad_all(lv_style_t *style, lv_state_t state, lv_style_int_t value)
{
    /* Writes four separate properties for the one state; pad_inner is left as it was. */
    lv_style_set_pad_left(style, state, value);
    lv_style_set_pad_right(style, state, value);
    lv_style_set_pad_top(style, state, value);
    lv_style_set_pad_bottom(style, state, value);
}
static inline void lv_style_set_pad_hor(lv_style_t *style, lv_state_t state, lv_style_int_t value)
{
    lv_style_set_pad_left(style, state, value);
    lv_style_set_pad_right(style, state, value);
}
static inline void lv_style_set_pad_ver(lv_style_t *style, lv_state_t state, lv_style_int_t value)
{
    lv_style_set_pad_top(style, state, value);
    lv_style_set_pad_bottom(style, state, value);
}
/* Sets the four margins as separate properties, so a later call for a single side overrides just
   that side. */
static inline void lv_style_set_margin_all(lv_style_t *style, lv_state_t state, lv_style_int_t value)
{
    lv_style_set_margin_left(style, state, value);
    lv_style_set_margin_right(style, state, value);
    lv_style_set_margin_top(style, state, value);
    lv_style_set_margin_bottom(style, state, value);
}
static inline void lv_style_set_margin_hor(lv_style_t *style, lv_state_t state, lv_style_int_t value)
{
    lv_style_set_margin_left(style, state, value);
    lv_style_set_margin_right(style, state, value);
}
static inline void lv_style_set_margin_ver(lv_style_t *style, lv_state_t state, lv_style_int_t value)
{
    lv_style_set_margin_top(style, state, value);
    lv_style_set_margin_bottom(style, state, value);
}

LV_C_END
#endif
