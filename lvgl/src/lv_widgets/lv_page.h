/* Page: a container with one scrollable child that the user drags to scroll. */
#ifndef LV_PAGE_H
#define LV_PAGE_H
#include "lv_cont.h"
/* Models scrolling as moving one inner container, the scrollable, beneath a fixed outer one.
   lv_page_ext_t keeps the pointer to that inner object next to the scrollbar, edge-flash and
   scroll-propagation state. The inline helpers fetch the scrollable with lv_page_get_scrollable
   and hand it to lv_cont or lv_obj functions, so the sizes, fits and layouts they handle belong to
   the content, not to the outer frame. Everything declared here has C linkage, so C and C++
   widgets such as the roller can build on it. */
LV_C_BEGIN

#define LV_PAGE_DEF_ANIM_TIME 400

enum {
    /* OFF to AUTO use the two low bits, while HIDE and UNHIDE are separate bits above them. A
       basic mode can therefore be combined with HIDE: AUTO | HIDE is 0x3 | 0x4 = 7. */
    LV_SCROLLBAR_MODE_OFF = 0x0,
    LV_SCROLLBAR_MODE_ON = 0x1,
    LV_SCROLLBAR_MODE_DRAG = 0x2,
    LV_SCROLLBAR_MODE_AUTO = 0x3,
    LV_SCROLLBAR_MODE_HIDE = 0x4,
    LV_SCROLLBAR_MODE_UNHIDE = 0x8,
};
typedef uint8_t lv_scrollbar_mode_t;
/* The shorter spellings are macros, so both forms name the same type and values, and code may mix
   them freely. */
#define lv_scrlbar_mode_t lv_scrollbar_mode_t
#define LV_SCRLBAR_MODE_OFF LV_SCROLLBAR_MODE_OFF
#define LV_SCRLBAR_MODE_ON LV_SCROLLBAR_MODE_ON
#define LV_SCRLBAR_MODE_DRAG LV_SCROLLBAR_MODE_DRAG
#define LV_SCRLBAR_MODE_AUTO LV_SCROLLBAR_MODE_AUTO
#define LV_SCRLBAR_MODE_HIDE LV_SCROLLBAR_MODE_HIDE
#define LV_SCRLBAR_MODE_UNHIDE LV_SCROLLBAR_MODE_UNHIDE

/* One bit per edge, so several edges fit in one mask: TOP | BOTTOM is 0xA. */
enum { LV_PAGE_EDGE_LEFT = 0x1, LV_PAGE_EDGE_TOP = 0x2, LV_PAGE_EDGE_RIGHT = 0x4, LV_PAGE_EDGE_BOTTOM = 0x8 };
typedef uint8_t lv_page_edge_t;

typedef struct {
    /* Must stay the first member: container code reads the same ext memory as an lv_cont_ext_t. */
    lv_cont_ext_t bg;
    lv_obj_t *scrl;
    struct {
        lv_style_list_t style;
        lv_area_t hor_area;
        lv_area_t ver_area;
        uint8_t hor_draw : 1;
        uint8_t ver_draw : 1;
        /* Three bits hold 0 to 7, enough for a basic mode plus HIDE. UNHIDE is 8 and does not fit
           in this field. */
        lv_scrollbar_mode_t mode : 3;
    } scrlbar;
    struct {
        lv_anim_value_t state;
        lv_style_list_t style;
        uint8_t enabled : 1;
        uint8_t top_ip : 1;
        uint8_t bottom_ip : 1;
        uint8_t right_ip : 1;
        uint8_t left_ip : 1;
    } edge_flash;
    /* In milliseconds; the roller treats 0 as a jump without animation. */
    uint16_t anim_time;
    lv_obj_t *scroll_prop_obj;
    uint8_t scroll_prop : 1;
} lv_page_ext_t;

enum {
    LV_PAGE_PART_BG = LV_CONT_PART_MAIN,
    /* Virtual parts are numbered on from the base object's last one and real parts from their own
       start; a derived widget continues from the _LAST markers so that its parts do not collide
       with these. */
    LV_PAGE_PART_SCROLLBAR = _LV_OBJ_PART_VIRTUAL_LAST,
    LV_PAGE_PART_EDGE_FLASH,
    _LV_PAGE_PART_VIRTUAL_LAST,
    LV_PAGE_PART_SCROLLABLE = _LV_OBJ_PART_REAL_LAST,
    _LV_PAGE_PART_REAL_LAST,
};
typedef uint8_t lv_part_style_t;

lv_obj_t *lv_page_create(lv_obj_t *par, const lv_obj_t *copy);
void lv_page_clean(lv_obj_t *page);
lv_obj_t *lv_page_get_scrollable(const lv_obj_t *page);
#define lv_page_get_scrl lv_page_get_scrollable
uint16_t lv_page_get_anim_time(const lv_obj_t *page);
void lv_page_set_scrollbar_mode(lv_obj_t *page, lv_scrollbar_mode_t sb_mode);
#define lv_page_set_scrlbar_mode lv_page_set_scrollbar_mode
void lv_page_set_anim_time(lv_obj_t *page, uint16_t anim_time);
void lv_page_set_scroll_propagation(lv_obj_t *page, bool en);
void lv_page_set_edge_flash(lv_obj_t *page, bool en);
/* The fits go in the order left, right, top, bottom, which is not clockwise. */
static inline void lv_page_set_scrollable_fit4(lv_obj_t *page, lv_fit_t l, lv_fit_t r, lv_fit_t t, lv_fit_t b)
{
    lv_cont_set_fit4(lv_page_get_scrollable(page), l, r, t, b);
}
static inline void lv_page_set_scrollable_fit2(lv_obj_t *page, lv_fit_t hor, lv_fit_t ver)
{
    lv_cont_set_fit2(lv_page_get_scrollable(page), hor, ver);
}
static inline void lv_page_set_scrollable_fit(lv_obj_t *page, lv_fit_t fit)
{
    lv_cont_set_fit(lv_page_get_scrollable(page), fit);
}
/* The size lasts only while the scrollable's fit leaves that direction alone, which is why the
   roller sets LV_FIT_NONE before sizing its own. */
static inline void lv_page_set_scrl_width(lv_obj_t *page, lv_coord_t w) { lv_obj_set_width(lv_page_get_scrollable(page), w); }
static inline void lv_page_set_scrl_height(lv_obj_t *page, lv_coord_t h) { lv_obj_set_height(lv_page_get_scrollable(page), h); }
static inline void lv_page_set_scrl_layout(lv_obj_t *page, lv_layout_t layout)
{
    lv_cont_set_layout(lv_page_get_scrollable(page), layout);
}
lv_scrollbar_mode_t lv_page_get_scrollbar_mode(const lv_obj_t *page);
#define lv_page_get_scrlbar_mode lv_page_get_scrollbar_mode
bool lv_page_get_scroll_propagation(lv_obj_t *page);
bool lv_page_get_edge_flash(lv_obj_t *page);
lv_coord_t lv_page_get_width_fit(lv_obj_t *page);
lv_coord_t lv_page_get_height_fit(lv_obj_t *page);
lv_coord_t lv_page_get_width_grid(lv_obj_t *page, uint8_t div, uint8_t span);
lv_coord_t lv_page_get_height_grid(lv_obj_t *page, uint8_t div, uint8_t span);
static inline lv_coord_t lv_page_get_scrl_width(const lv_obj_t *page) { return lv_obj_get_width(lv_page_get_scrollable(page)); }
static inline lv_coord_t lv_page_get_scrl_height(const lv_obj_t *page) { return lv_obj_get_height(lv_page_get_scrollable(page)); }
static inline lv_layout_t lv_page_get_scrl_layout(const lv_obj_t *page) { return lv_cont_get_layout(lv_page_get_scrollable(page)); }
static inline lv_fit_t lv_page_get_scrl_fit_left(const lv_obj_t *page) { return lv_cont_get_fit_left(lv_page_get_scrollable(page)); }
static inline lv_fit_t lv_page_get_scrl_fit_right(const lv_obj_t *page) { return lv_cont_get_fit_right(lv_page_get_scrollable(page)); }
static inline lv_fit_t lv_page_get_scrl_fit_top(const lv_obj_t *page) { return lv_cont_get_fit_top(lv_page_get_scrollable(page)); }
static inline lv_fit_t lv_page_get_scrl_fit_bottom(const lv_obj_t *page) { return lv_cont_get_fit_bottom(lv_page_get_scrollable(page)); }
bool lv_page_on_edge(lv_obj_t *page, lv_page_edge_t edge);
void lv_page_glue_obj(lv_obj_t *obj, bool glue);
void lv_page_focus(lv_obj_t *page, const lv_obj_t *obj, lv_anim_enable_t anim_en);
void lv_page_scroll_hor(lv_obj_t *page, lv_coord_t dist);
void lv_page_scroll_ver(lv_obj_t *page, lv_coord_t dist);
void lv_page_start_edge_flash(lv_obj_t *page, lv_page_edge_t edge);

/* For widgets built on the page. */
lv_res_t lv_page_signal(lv_obj_t *page, lv_signal_t sign, void *param);
/* A widget that puts its own handler on the scrollable has to pass signals on to this one, or the
   page's scrolling behaviour is lost. */
lv_res_t lv_page_scrollable_signal(lv_obj_t *scrl, lv_signal_t sign, void *param);

LV_C_END
#endif
