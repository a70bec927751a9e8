/* The GUI library: one include for everything. */
#ifndef LVGL_H
#define LVGL_H

/* Gathers the logging, task, memory, input, drawing and widget headers behind one include, so a
   module of the GUI needs no other line to reach them. It also states the library version as three
   separate integers, here 7.11.0, which the preprocessor can compare in an #if. A widget whose
   header is not reached from this list is not declared for code that includes this header alone. */
#define LVGL_VERSION_MAJOR 7
#define LVGL_VERSION_MINOR 11
#define LVGL_VERSION_PATCH 0

#include "src/lv_misc/lv_log.h"
#include "src/lv_misc/lv_task.h"
#include "src/lv_misc/lv_async.h"
#include "src/lv_misc/lv_mem.h"
#include "src/lv_misc/lv_ll.h"
#include "src/lv_misc/lv_fs.h"
#include "src/lv_misc/lv_anim.h"
#include "src/lv_hal/lv_hal.h"
#include "src/lv_core/lv_obj.h"
#include "src/lv_core/lv_group.h"
#include "src/lv_core/lv_indev.h"
#include "src/lv_core/lv_refr.h"
#include "src/lv_core/lv_disp.h"
#include "src/lv_themes/lv_theme.h"
#include "src/lv_themes/lv_theme_dark.h"
#include "src/lv_font/lv_font.h"
#include "src/lv_font/lv_font_box.h"
#include "src/lv_font/lv_symbol_def.h"
#include "src/lv_draw/lv_draw.h"
#include "src/lv_widgets/lv_cont.h"
#include "src/lv_widgets/lv_btn.h"
#include "src/lv_widgets/lv_label.h"
#include "src/lv_widgets/lv_img.h"
#include "src/lv_widgets/lv_page.h"
#include "src/lv_widgets/lv_bar.h"
#include "src/lv_widgets/lv_slider.h"
#include "src/lv_widgets/lv_switch.h"
#include "src/lv_widgets/lv_checkbox.h"
#include "src/lv_widgets/lv_roller.h"
#include "src/lv_widgets/lv_textarea.h"
#include "src/lv_widgets/lv_btnmatrix.h"
#include "src/lv_widgets/lv_keyboard.h"
#include "src/lv_widgets/lv_canvas.h"
#include "src/lv_widgets/lv_arc.h"
#include "src/lv_widgets/lv_spinner.h"

#endif
