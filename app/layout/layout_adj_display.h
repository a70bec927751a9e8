// The picture adjustment page: brightness, contrast and colour of one door station's picture,
// tuned over its live video. Reached from the Display page through the intercom bus's monitor
// reply; every step is stored and written to the decoder at once.
#pragma once

#include <cstdint>

#include "gui/layout.h"

struct _lv_obj_t;

extern const layout_t layout_adj_display;

void layout_adj_display_enter(void);
void layout_adj_display_quit(void);

// Object ids: title bar 0 and panel 1 on the screen; in the panel, bar and value label per row.
enum adj_display_obj_id_e {
    ADJ_DISPLAY_OBJ_TITLE_BAR = 0,
    ADJ_DISPLAY_OBJ_PANEL = 1,
    ADJ_DISPLAY_OBJ_BRIGHT_BAR = 0,
    ADJ_DISPLAY_OBJ_BRIGHT_LABEL = 1,
    ADJ_DISPLAY_OBJ_CONT_BAR = 2,
    ADJ_DISPLAY_OBJ_CONT_LABEL = 3,
    ADJ_DISPLAY_OBJ_COLOR_BAR = 4,
    ADJ_DISPLAY_OBJ_COLOR_LABEL = 5,
};
constexpr int ADJ_DISPLAY_MAX = 20;
constexpr int ADJ_DISPLAY_DEFAULT = 10;

// Click actions.
void layout_adj_display_back_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_adj_display_bright_minus_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_adj_display_bright_plus_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_adj_display_cont_minus_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_adj_display_cont_plus_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_adj_display_color_minus_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_adj_display_color_plus_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);
void layout_adj_display_reset_btn_up(struct _lv_obj_t *obj, int event, uint32_t mask);

// One bar row (bar, minus and plus buttons, value label, icon) on the parent (NULL: the active
// screen); icon kind 1 brightness, 2 contrast, 3 colour, 0 none.
void layout_adj_display_bar_create(struct _lv_obj_t *parent, int x, int width, int y, int max,
                                   const layout_btn_cb_t *minus, const layout_btn_cb_t *plus, uint32_t bar_id,
                                   int value, int icon);
