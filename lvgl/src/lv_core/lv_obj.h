/* The base object: tree, geometry, styles, events and signals. */
#ifndef LV_OBJ_H
#define LV_OBJ_H
#include "../lv_misc/lv_types.h"
#include "../lv_misc/lv_area.h"
#include "../lv_misc/lv_color.h"
#include "../lv_misc/lv_ll.h"
#include "../lv_misc/lv_anim.h"
#include "../lv_misc/lv_mem.h"
#include "../lv_misc/lv_log.h"
#include "../lv_misc/lv_task.h"
#include "../lv_misc/lv_async.h"
#include "../lv_misc/lv_bidi.h"
#include "../lv_hal/lv_hal.h"
#include "../lv_draw/lv_draw.h"
#include "lv_style.h"
/* Declares the object that widgets build on and the calls that act on it. Objects form a tree
   through a parent pointer and a child list, and screen, display and style lookups start from that
   tree. A widget plugs in with callbacks held in the object: signals carry internal notices and
   queries, the design callback draws or answers cover checks, and events reach application code.
   Style access is generated by one macro from the shared property list, so typed setters and
   getters end in a few functions per value kind. The declarations have C linkage, so C and C++
   sources can share them. */
LV_C_BEGIN

#define LV_MAX_ANCESTOR_NUM 8
#define LV_EXT_CLICK_AREA_OFF 0
#define LV_EXT_CLICK_AREA_TINY 1
#define LV_EXT_CLICK_AREA_FULL 2
/* The screens widen touch areas by several hundred pixels and on one side only (a whole settings
 * row toggles its switch): only the full extended click area keeps that. */
#if LV_USE_EXT_CLICK_AREA != LV_EXT_CLICK_AREA_FULL
#error "LV_USE_EXT_CLICK_AREA must be LV_EXT_CLICK_AREA_FULL"
#endif
#define LV_OBJ_DEF_WIDTH (LV_DPX(100))
#define LV_OBJ_DEF_HEIGHT (LV_DPX(50))

struct _lv_obj_t;

/* The first two modes ask for drawing, before and after the children are drawn. The third draws
   nothing and asks whether the object fully hides the given area, so that the renderer can skip
   what lies beneath. */
enum {
    LV_DESIGN_DRAW_MAIN,
    LV_DESIGN_DRAW_POST,
    LV_DESIGN_COVER_CHK,
};
typedef uint8_t lv_design_mode_t;

/* OK answers the draw modes; the other three answer LV_DESIGN_COVER_CHK. Claiming COVER for an
   area with transparent or rounded corners leaves stale pixels there, because nothing below is
   redrawn. MASKED says that a mask affects the area, so this object and its parents cannot serve
   as the cover. */
enum {
    LV_DESIGN_RES_OK,
    LV_DESIGN_RES_COVER,
    LV_DESIGN_RES_NOT_COVER,
    LV_DESIGN_RES_MASKED,
};
typedef uint8_t lv_design_res_t;

typedef lv_design_res_t (*lv_design_cb_t)(struct _lv_obj_t *obj, const lv_area_t *clip_area, lv_design_mode_t mode);

/* Values count up from 0, so LV_EVENT_DELETE is 21 and _LV_EVENT_LAST is 22. Inserting an entry in
   the middle renumbers the later ones, so sources that use them must be rebuilt together. */
enum {
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_DRAG_BEGIN,
    LV_EVENT_DRAG_END,
    LV_EVENT_DRAG_THROW_BEGIN,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_APPLY,
    LV_EVENT_CANCEL,
    LV_EVENT_DELETE,
    _LV_EVENT_LAST,
};
typedef uint8_t lv_event_t;

typedef void (*lv_event_cb_t)(struct _lv_obj_t *obj, lv_event_t event);

/* Signals are the widget-level counterpart of events: they go to signal_cb, which normally passes
   them on to the callback of the type it was built on. The GET_ and HIT_TEST entries are queries
   whose answer is written through param. */
enum {
    LV_SIGNAL_CLEANUP,
    LV_SIGNAL_CHILD_CHG,
    LV_SIGNAL_COORD_CHG,
    LV_SIGNAL_PARENT_SIZE_CHG,
    LV_SIGNAL_STYLE_CHG,
    LV_SIGNAL_BASE_DIR_CHG,
    LV_SIGNAL_REFR_EXT_DRAW_PAD,
    LV_SIGNAL_GET_TYPE,
    LV_SIGNAL_GET_STYLE,
    LV_SIGNAL_GET_STATE_DSC,
    LV_SIGNAL_HIT_TEST,
    LV_SIGNAL_PRESSED,
    LV_SIGNAL_PRESSING,
    LV_SIGNAL_PRESS_LOST,
    LV_SIGNAL_RELEASED,
    LV_SIGNAL_LONG_PRESS,
    LV_SIGNAL_LONG_PRESS_REP,
    LV_SIGNAL_DRAG_BEGIN,
    LV_SIGNAL_DRAG_THROW_BEGIN,
    LV_SIGNAL_DRAG_END,
    LV_SIGNAL_GESTURE,
    LV_SIGNAL_LEAVE,
    LV_SIGNAL_FOCUS,
    LV_SIGNAL_DEFOCUS,
    LV_SIGNAL_CONTROL,
    LV_SIGNAL_GET_EDITABLE,
};
typedef uint8_t lv_signal_t;

/* The meaning of param depends on the signal, so test sign before casting it. LV_RES_INV reports
   that the object was deleted meanwhile; the caller must then stop using it. */
typedef lv_res_t (*lv_signal_cb_t)(struct _lv_obj_t *obj, lv_signal_t sign, void *param);

/* Remembers the last alignment so that lv_obj_realign, which takes nothing but the object, can
   repeat it. The base is held by pointer, so a repeat uses its position and size at that moment.
   mid_align tells the lv_obj_align_mid family from the plain one. */
typedef struct {
    const struct _lv_obj_t *base;
    lv_coord_t xofs;
    lv_coord_t yofs;
    lv_align_t align;
    uint8_t auto_realign : 1;
    uint8_t mid_align : 1;
} lv_realign_t;

/* Single-bit flags that switch off one automatic behaviour apiece and can be combined:
   LV_PROTECT_PARENT | LV_PROTECT_POS is 0x02 | 0x04 = 0x06. They live in the 8-bit protect field,
   where 0x80 is the one bit left. */
enum {
    LV_PROTECT_NONE = 0x00,
    LV_PROTECT_CHILD_CHG = 0x01,
    LV_PROTECT_PARENT = 0x02,
    LV_PROTECT_POS = 0x04,
    LV_PROTECT_FOLLOW = 0x08,
    LV_PROTECT_PRESS_LOST = 0x10,
    LV_PROTECT_CLICK_FOCUS = 0x20,
    LV_PROTECT_EVENT_TO_DISABLED = 0x40,
};
typedef uint8_t lv_protect_t;

typedef struct _lv_obj_t {
    struct _lv_obj_t *parent;
    /* The list owns the children: deleting the object deletes them too. Its order is also the
       stacking order, with the head in front, so moving an object to the foreground or background
       changes what a walk over the children returns first. */
    lv_ll_t child_ll;
    /* Absolute screen coordinates with both ends included: x1 = 10 and x2 = 109 make a width of
       100. lv_obj_get_x and lv_obj_get_y give positions relative to the parent instead, so the two
       must not be mixed. */
    lv_area_t coords;
    lv_event_cb_t event_cb;
    lv_signal_cb_t signal_cb;
    lv_design_cb_t design_cb;
    /* Widget-specific data, allocated with lv_obj_allocate_ext_attr. Its layout depends on the
       object's type, so cast it to a widget's struct only when the object really is of that type
       or built on it. */
    void *ext_attr;
    lv_style_list_t style_list;
    /* Extended click area, each side as given: x1 left, x2 right, y1 top, y2 bottom. */
    lv_area_t ext_click_pad;
    /* How far drawing such as a shadow or outline reaches beyond coords. Redraw areas grow by this
       much, so a value that is too small leaves remnants when the object moves. */
    lv_coord_t ext_draw_pad;
    uint8_t click : 1;
    uint8_t drag : 1;
    uint8_t drag_throw : 1;
    uint8_t drag_parent : 1;
    uint8_t hidden : 1;
    uint8_t top : 1;
    uint8_t parent_event : 1;
    uint8_t adv_hittest : 1;
    uint8_t gesture_parent : 1;
    uint8_t focus_parent : 1;
    /* Three bits hold values 0 to 7 and the two bits of base_dir hold 0 to 3. A larger enumerator
       added to either type would be cut off silently unless the field is widened. */
    lv_drag_dir_t drag_dir : 3;
    lv_bidi_dir_t base_dir : 2;
    /* Kept as a void pointer so this header needs no group type; lv_obj_get_group returns it the
       same way and the caller casts it. */
    void *group_p;
    uint8_t protect;
    lv_state_t state;
    lv_realign_t realign;
    lv_obj_user_data_t user_data;
    /* Screens find their widgets again by parent and id: unique among siblings once set,
     * LV_OBJ_ID_NONE on creation, never copied. */
    uint32_t obj_id;
    /* The monitor's action record of a clickable object (set by the screen manager only;
     * zero on creation, never copied). */
    const struct layout_btn_cb_t *obj_btn_cb;
} lv_obj_t;

/* The id every object has until lv_obj_set_id gives it one. */
#define LV_OBJ_ID_NONE 0xFFFFFFU

/* Virtual parts use the style list that a widget picks for them, while real parts are objects of
   their own inside the widget. Virtual numbers start at 0x01 and real ones at 0x40, so a part
   number tells its kind. LV_OBJ_PART_ALL is a wildcard for calls such as a style refresh, not a
   part to draw. */
enum {
    LV_OBJ_PART_MAIN,
    _LV_OBJ_PART_VIRTUAL_LAST = 0x01,
    _LV_OBJ_PART_REAL_LAST = 0x40,
    LV_OBJ_PART_ALL = 0xFF,
};
#define _LV_OBJ_PART_VIRTUAL_FIRST 0x01
#define _LV_OBJ_PART_REAL_FIRST 0x40
typedef uint8_t lv_obj_part_t;

/* Holds up to 8 type names, from the object's own type back to the base object. Unused slots are
   NULL, so a reader stops at the first NULL or after 8 entries, whichever comes first. */
typedef struct {
    const char *type[LV_MAX_ANCESTOR_NUM];
} lv_obj_type_t;

/* Exchanged with LV_SIGNAL_HIT_TEST: the sender supplies the point and the widget writes whether
   that point belongs to it. */
typedef struct {
    lv_point_t *point;
    bool result;
} lv_hit_test_info_t;

/* Exchanged with LV_SIGNAL_GET_STYLE: part goes in and the matching style list comes out. A widget
   that adds parts must answer for them here, or their styles cannot be found. */
typedef struct {
    uint8_t part;
    lv_style_list_t *result;
} lv_get_style_info_t;

typedef struct {
    uint8_t part;
    lv_state_t result;
} lv_get_state_info_t;

/* Library start-up and shut-down. */
void lv_init(void);
void lv_deinit(void);
bool lv_is_initialized(void);

/* Create and delete */
lv_obj_t *lv_obj_create(lv_obj_t *parent, const lv_obj_t *copy);

/* Object ids: set only on objects with a parent and only when no sibling (the object itself
 * included) has the id yet; otherwise an error is logged and the id stays. */
void lv_obj_set_id(lv_obj_t *obj, uint32_t id);
/* The first child in child-list order (newest first) with that id, or NULL. */
lv_obj_t *lv_obj_get_child_form_id(const lv_obj_t *parent, uint32_t id);
/* Deletes the children as well. After it the pointer is dangling, so a callback that deletes its
   own object must return LV_RES_INV or leave without touching the object again. */
lv_res_t lv_obj_del(lv_obj_t *obj);
/* Made to be an animation's ready callback: it deletes the object that was the animation's
   variable, for example once a fade-out has ended. */
void lv_obj_del_anim_ready_cb(lv_anim_t *a);
/* Postpones the deletion until the running call chain has returned. Use it where code further up,
   such as a parent's event handler, still needs the object. */
void lv_obj_del_async(struct _lv_obj_t *obj);
void lv_obj_clean(lv_obj_t *obj);
void lv_obj_invalidate_area(const lv_obj_t *obj, const lv_area_t *area);
void lv_obj_invalidate(const lv_obj_t *obj);
/* The area is both input and output: it is clipped in place to the part that can be seen, so pass
   a copy if the original is needed afterwards. */
bool lv_obj_area_is_visible(const lv_obj_t *obj, lv_area_t *area);
bool lv_obj_is_visible(const lv_obj_t *obj);

/* Tree and geometry */
void lv_obj_set_parent(lv_obj_t *obj, lv_obj_t *parent);
void lv_obj_move_foreground(lv_obj_t *obj);
void lv_obj_move_background(lv_obj_t *obj);
void lv_obj_set_pos(lv_obj_t *obj, lv_coord_t x, lv_coord_t y);
void lv_obj_set_x(lv_obj_t *obj, lv_coord_t x);
void lv_obj_set_y(lv_obj_t *obj, lv_coord_t y);
void lv_obj_set_size(lv_obj_t *obj, lv_coord_t w, lv_coord_t h);
void lv_obj_set_width(lv_obj_t *obj, lv_coord_t w);
void lv_obj_set_height(lv_obj_t *obj, lv_coord_t h);
/* Sets the width of the content area, so horizontal padding is added: 80 with 10 of padding on
   both sides gives an object 100 wide. The margin variants go the other way and subtract the
   margins from the given size. */
void lv_obj_set_width_fit(lv_obj_t *obj, lv_coord_t w);
void lv_obj_set_height_fit(lv_obj_t *obj, lv_coord_t h);
void lv_obj_set_width_margin(lv_obj_t *obj, lv_coord_t w);
void lv_obj_set_height_margin(lv_obj_t *obj, lv_coord_t h);
/* A NULL base means the parent. The offsets are added to the aligned position, and the arguments
   are stored in realign for later repeats. */
void lv_obj_align(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs);
void lv_obj_align_x(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs);
void lv_obj_align_y(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t y_ofs);
/* Puts the middle of the object, not its edge, on the alignment point. An object 40 wide aligned
   to the inner top left of its base starts 20 pixels left of the base's edge. */
void lv_obj_align_mid(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs);
void lv_obj_align_mid_x(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs);
void lv_obj_align_mid_y(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t y_ofs);
void lv_obj_realign(lv_obj_t *obj);
void lv_obj_set_auto_realign(lv_obj_t *obj, bool en);
/* The order is left, right, top, bottom, unlike the x1, y1, x2, y2 order of lv_area_t. Arguments
   300, 0, 5, 5 therefore mean x1 = 300, x2 = 0, y1 = 5, y2 = 5. */
void lv_obj_set_ext_click_area(lv_obj_t *obj, lv_coord_t left, lv_coord_t right, lv_coord_t top, lv_coord_t bottom);
#define lv_obj_align_origo lv_obj_align_mid
#define lv_obj_align_origo_y lv_obj_align_mid_y
#define lv_obj_align_origo_x lv_obj_align_mid_y

/* Styles */
void lv_obj_add_style(lv_obj_t *obj, uint8_t part, lv_style_t *style);
void lv_obj_remove_style(lv_obj_t *obj, uint8_t part, lv_style_t *style);
void lv_obj_clean_style_list(lv_obj_t *obj, uint8_t part);
/* Like lv_obj_clean_style_list, but also notifies the object, so size and drawing follow the
   change. After a plain clean the caller must refresh the style itself. */
void lv_obj_reset_style_list(lv_obj_t *obj, uint8_t part);
void lv_obj_refresh_style(lv_obj_t *obj, uint8_t part, lv_style_property_t prop);
/* Styles are attached by pointer, so objects do not notice when a shared style is edited. Call
   this afterwards to refresh its users; NULL refreshes all objects. The style must outlive the
   objects that use it. */
void lv_obj_report_style_mod(lv_style_t *style);
void _lv_obj_set_style_local_color(lv_obj_t *obj, uint8_t type, lv_style_property_t prop, lv_color_t color);
void _lv_obj_set_style_local_int(lv_obj_t *obj, uint8_t type, lv_style_property_t prop, lv_style_int_t value);
void _lv_obj_set_style_local_opa(lv_obj_t *obj, uint8_t type, lv_style_property_t prop, lv_opa_t opa);
void _lv_obj_set_style_local_ptr(lv_obj_t *obj, uint8_t type, lv_style_property_t prop, const void *value);
bool lv_obj_remove_style_local_prop(lv_obj_t *obj, uint8_t part, lv_style_property_t prop);
void _lv_obj_disable_style_caching(lv_obj_t *obj, bool dis);

/* Attributes */
void lv_obj_set_hidden(lv_obj_t *obj, bool en);
void lv_obj_set_adv_hittest(lv_obj_t *obj, bool en);
void lv_obj_set_click(lv_obj_t *obj, bool en);
void lv_obj_set_top(lv_obj_t *obj, bool en);
void lv_obj_set_drag(lv_obj_t *obj, bool en);
void lv_obj_set_drag_dir(lv_obj_t *obj, lv_drag_dir_t drag_dir);
void lv_obj_set_drag_throw(lv_obj_t *obj, bool en);
void lv_obj_set_drag_parent(lv_obj_t *obj, bool en);
void lv_obj_set_focus_parent(lv_obj_t *obj, bool en);
void lv_obj_set_gesture_parent(lv_obj_t *obj, bool en);
void lv_obj_set_parent_event(lv_obj_t *obj, bool en);
void lv_obj_set_base_dir(lv_obj_t *obj, lv_bidi_dir_t dir);
void lv_obj_add_protect(lv_obj_t *obj, uint8_t prot);
void lv_obj_clear_protect(lv_obj_t *obj, uint8_t prot);
/* Replaces the whole set of state bits, whereas lv_obj_add_state and lv_obj_clear_state change
   just the bits passed. Using this to add a focus state would drop a checked state set earlier. */
void lv_obj_set_state(lv_obj_t *obj, lv_state_t state);
void lv_obj_add_state(lv_obj_t *obj, lv_state_t state);
void lv_obj_clear_state(lv_obj_t *obj, lv_state_t state);
void lv_obj_finish_transitions(lv_obj_t *obj, uint8_t part);
void lv_obj_set_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb);
/* Check the result before using the object again: LV_RES_INV means a handler deleted it. */
lv_res_t lv_event_send(lv_obj_t *obj, lv_event_t event, const void *data);
lv_res_t lv_event_send_refresh(lv_obj_t *obj);
void lv_event_send_refresh_recursive(lv_obj_t *obj);
lv_res_t lv_event_send_func(lv_event_cb_t event_xcb, lv_obj_t *obj, lv_event_t event, const void *data);
/* Takes no object because the data belongs to the event being delivered. Read it inside the event
   callback; the pointer may refer to a local variable of the sender. */
const void *lv_event_get_data(void);
void lv_obj_set_signal_cb(lv_obj_t *obj, lv_signal_cb_t signal_cb);
lv_res_t lv_signal_send(lv_obj_t *obj, lv_signal_t signal, void *param);
void lv_obj_set_design_cb(lv_obj_t *obj, lv_design_cb_t design_cb);
void *lv_obj_allocate_ext_attr(lv_obj_t *obj, uint16_t ext_size);
void lv_obj_refresh_ext_draw_pad(lv_obj_t *obj);

/* Getters */
lv_obj_t *lv_obj_get_screen(const lv_obj_t *obj);
lv_disp_t *lv_obj_get_disp(const lv_obj_t *obj);
lv_obj_t *lv_obj_get_parent(const lv_obj_t *obj);
/* Pass NULL to get the first child, then the previous result to get the next, until NULL comes
   back. Fetch the next child before deleting the current one. lv_obj_get_child_back walks in the
   opposite direction. */
lv_obj_t *lv_obj_get_child(const lv_obj_t *obj, const lv_obj_t *child);
lv_obj_t *lv_obj_get_child_back(const lv_obj_t *obj, const lv_obj_t *child);
uint16_t lv_obj_count_children(const lv_obj_t *obj);
uint16_t lv_obj_count_children_recursive(const lv_obj_t *obj);
void lv_obj_get_coords(const lv_obj_t *obj, lv_area_t *cords_p);
void lv_obj_get_inner_coords(const lv_obj_t *obj, lv_area_t *coords_p);
lv_coord_t lv_obj_get_x(const lv_obj_t *obj);
lv_coord_t lv_obj_get_y(const lv_obj_t *obj);
lv_coord_t lv_obj_get_width(const lv_obj_t *obj);
lv_coord_t lv_obj_get_height(const lv_obj_t *obj);
lv_coord_t lv_obj_get_width_fit(const lv_obj_t *obj);
lv_coord_t lv_obj_get_height_fit(const lv_obj_t *obj);
lv_coord_t lv_obj_get_height_margin(lv_obj_t *obj);
lv_coord_t lv_obj_get_width_margin(lv_obj_t *obj);
/* Gives the width of span columns out of div, with the inner padding as the gap. With 320 of
   content width, a gap of 10, div 3 and span 2, a column is (320 - 20) / 3 = 100 and the result is
   2 * 100 + 10 = 210. div must not be 0. */
lv_coord_t lv_obj_get_width_grid(lv_obj_t *obj, uint8_t div, uint8_t span);
lv_coord_t lv_obj_get_height_grid(lv_obj_t *obj, uint8_t div, uint8_t span);
bool lv_obj_get_auto_realign(const lv_obj_t *obj);
lv_coord_t lv_obj_get_ext_click_pad_left(const lv_obj_t *obj);
lv_coord_t lv_obj_get_ext_click_pad_right(const lv_obj_t *obj);
lv_coord_t lv_obj_get_ext_click_pad_top(const lv_obj_t *obj);
lv_coord_t lv_obj_get_ext_click_pad_bottom(const lv_obj_t *obj);
lv_coord_t lv_obj_get_ext_draw_pad(const lv_obj_t *obj);
lv_style_list_t *lv_obj_get_style_list(const lv_obj_t *obj, uint8_t part);
lv_style_int_t _lv_obj_get_style_int(const lv_obj_t *obj, uint8_t part, lv_style_property_t prop);
lv_color_t _lv_obj_get_style_color(const lv_obj_t *obj, uint8_t part, lv_style_property_t prop);
lv_opa_t _lv_obj_get_style_opa(const lv_obj_t *obj, uint8_t part, lv_style_property_t prop);
const void *_lv_obj_get_style_ptr(const lv_obj_t *obj, uint8_t part, lv_style_property_t prop);
lv_style_t *lv_obj_get_local_style(lv_obj_t *obj, uint8_t part);
bool lv_obj_get_hidden(const lv_obj_t *obj);
bool lv_obj_get_adv_hittest(const lv_obj_t *obj);
bool lv_obj_get_click(const lv_obj_t *obj);
bool lv_obj_get_top(const lv_obj_t *obj);
bool lv_obj_get_drag(const lv_obj_t *obj);
lv_drag_dir_t lv_obj_get_drag_dir(const lv_obj_t *obj);
bool lv_obj_get_drag_throw(const lv_obj_t *obj);
bool lv_obj_get_drag_parent(const lv_obj_t *obj);
bool lv_obj_get_focus_parent(const lv_obj_t *obj);
bool lv_obj_get_parent_event(const lv_obj_t *obj);
bool lv_obj_get_gesture_parent(const lv_obj_t *obj);
lv_bidi_dir_t lv_obj_get_base_dir(const lv_obj_t *obj);
uint8_t lv_obj_get_protect(const lv_obj_t *obj);
bool lv_obj_is_protected(const lv_obj_t *obj, uint8_t prot);
/* The part matters because a widget may answer LV_SIGNAL_GET_STATE_DSC with a separate state for a
   virtual part, such as one pressed button in a matrix. */
lv_state_t lv_obj_get_state(const lv_obj_t *obj, uint8_t part);
lv_signal_cb_t lv_obj_get_signal_cb(const lv_obj_t *obj);
lv_design_cb_t lv_obj_get_design_cb(const lv_obj_t *obj);
lv_event_cb_t lv_obj_get_event_cb(const lv_obj_t *obj);
bool lv_obj_is_point_on_coords(lv_obj_t *obj, const lv_point_t *point);
/* Checks the extended click area first, then asks the widget through LV_SIGNAL_HIT_TEST if
   adv_hittest is on. Round or irregular widgets can thus refuse points inside their rectangle. */
bool lv_obj_hittest(lv_obj_t *obj, lv_point_t *point);
void *lv_obj_get_ext_attr(const lv_obj_t *obj);
void lv_obj_get_type(const lv_obj_t *obj, lv_obj_type_t *buf);
lv_obj_user_data_t lv_obj_get_user_data(const lv_obj_t *obj);
lv_obj_user_data_t *lv_obj_get_user_data_ptr(const lv_obj_t *obj);
void lv_obj_set_user_data(lv_obj_t *obj, lv_obj_user_data_t data);
void *lv_obj_get_group(const lv_obj_t *obj);
bool lv_obj_is_focused(const lv_obj_t *obj);
lv_obj_t *lv_obj_get_focused_obj(const lv_obj_t *obj);
/* Adds name to the first free slot of buf. A widget's signal callback calls it after its
   ancestor's callback has run, so the names build up in inheritance order. */
lv_res_t lv_obj_handle_get_type_signal(lv_obj_type_t *buf, const char *name);
void lv_obj_init_draw_rect_dsc(lv_obj_t *obj, uint8_t type, lv_draw_rect_dsc_t *draw_dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t *obj, uint8_t type, lv_draw_label_dsc_t *draw_dsc);
void lv_obj_init_draw_img_dsc(lv_obj_t *obj, uint8_t part, lv_draw_img_dsc_t *draw_dsc);
void lv_obj_init_draw_line_dsc(lv_obj_t *obj, uint8_t part, lv_draw_line_dsc_t *draw_dsc);
lv_coord_t lv_obj_get_draw_rect_ext_pad_size(lv_obj_t *obj, uint8_t part);
void lv_obj_fade_in(lv_obj_t *obj, uint32_t time, uint32_t delay);
/* Changes opacity and nothing else: the object still exists after fading out, and must be hidden
   or deleted separately. */
void lv_obj_fade_out(lv_obj_t *obj, uint32_t time, uint32_t delay);

/* The base object's own signal and design handling, for widgets built on it. */
lv_res_t lv_obj_signal(lv_obj_t *obj, lv_signal_t sign, void *param);
lv_design_res_t lv_obj_design(lv_obj_t *obj, const lv_area_t *clip_area, lv_design_mode_t mode);

/* Generated style accessors: lv_obj_set_style_local_<stem> and lv_obj_get_style_<stem>. */
#define _LV_OBJ_STYLE_GET_int(obj, part, prop) _lv_obj_get_style_int(obj, part, prop)
#define _LV_OBJ_STYLE_GET_color(obj, part, prop) _lv_obj_get_style_color(obj, part, prop)
#define _LV_OBJ_STYLE_GET_opa(obj, part, prop) _lv_obj_get_style_opa(obj, part, prop)
#define _LV_OBJ_STYLE_GET_ptr(obj, part, prop) _lv_obj_get_style_ptr(obj, part, prop)
/* Builds one setter and one getter per property. kind is pasted into function names, so it must be
   int, color, opa or ptr; another kind needs its own setter, getter and _LV_OBJ_STYLE_GET_ macro.
   The setter packs the state into the property number above LV_STYLE_STATE_POS, so one list can
   hold a value per state. The getter passes the bare property, and the lookup uses the object's
   current state. */
#define _LV_OBJ_STYLE_ACCESSORS(stem, prop, kind, type)                                                             \
    static inline void lv_obj_set_style_local_##stem(lv_obj_t *obj, uint8_t part, lv_state_t state, type value)   \
    {                                                                                                               \
        _lv_obj_set_style_local_##kind(obj, part, (lv_style_property_t)((prop) | (state << LV_STYLE_STATE_POS)),   \
                                       value);                                                                      \
    }                                                                                                               \
    static inline type lv_obj_get_style_##stem(const lv_obj_t *obj, uint8_t part)                                   \
    {                                                                                                               \
        return (type)_LV_OBJ_STYLE_GET_##kind(obj, part, prop);                                                     \
    }
/* Expands the macro for the whole property list. The padding and margin helpers below call
   functions generated here, so they must stay after this line. */
_LV_STYLE_PROPERTIES(_LV_OBJ_STYLE_ACCESSORS)

static inline void lv_obj_set_style_local_pad_all(lv_obj_t *obj, uint8_t part, lv_state_t state, lv_style_int_t v)
{
    /* The four sides are separate properties, and the gap between children is not among them. A
       later call for one side overrides just that side. */
    lv_obj_set_style_local_pad_top(obj, part, state, v);
    lv_obj_set_style_local_pad_bottom(obj, part, state, v);
    lv_obj_set_style_local_pad_left(obj, part, state, v);
    lv_obj_set_style_local_pad_right(obj, part, state, v);
}
static inline void lv_obj_set_style_local_pad_hor(lv_obj_t *obj, uint8_t part, lv_state_t state, lv_style_int_t v)
{
    lv_obj_set_style_local_pad_left(obj, part, state, v);
    lv_obj_set_style_local_pad_right(obj, part, state, v);
}
static inline void lv_obj_set_style_local_pad_ver(lv_obj_t *obj, uint8_t part, lv_state_t state, lv_style_int_t v)
{
    lv_obj_set_style_local_pad_top(obj, part, state, v);
    lv_obj_set_style_local_pad_bottom(obj, part, state, v);
}
static inline void lv_obj_set_style_local_margin_all(lv_obj_t *obj, uint8_t part, lv_state_t state, lv_style_int_t v)
{
    lv_obj_set_style_local_margin_top(obj, part, state, v);
    lv_obj_set_style_local_margin_bottom(obj, part, state, v);
    lv_obj_set_style_local_margin_left(obj, part, state, v);
    lv_obj_set_style_local_margin_right(obj, part, state, v);
}
static inline void lv_obj_set_style_local_margin_hor(lv_obj_t *obj, uint8_t part, lv_state_t state, lv_style_int_t v)
{
    lv_obj_set_style_local_margin_left(obj, part, state, v);
    lv_obj_set_style_local_margin_right(obj, part, state, v);
}
static inline void lv_obj_set_style_local_margin_ver(lv_obj_t *obj, uint8_t part, lv_state_t state, lv_style_int_t v)
{
    lv_obj_set_style_local_margin_top(obj, part, state, v);
    lv_obj_set_style_local_margin_bottom(obj, part, state, v);
}

/* Density-independent pixels of the default display. */
lv_coord_t lv_dpx(lv_coord_t n);
/* Expands to a function call, so it cannot be used in #if or in a static initialiser in C. The
   default size macros near the top may use it before this definition because macros expand where
   they are used. */
#define LV_DPX(n) lv_dpx(n)

/* Closes the block opened by LV_C_BEGIN; new declarations belong above it to keep C linkage. */
LV_C_END
#endif
