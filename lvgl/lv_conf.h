/* Configuration of the GUI library: a 1280x800 RGB565 panel at 130 dpi. */
#ifndef LV_CONF_H
#define LV_CONF_H

#include <stdint.h>

/* Display */
#define LV_HOR_RES_MAX 1280
#define LV_VER_RES_MAX 800
#define LV_COLOR_DEPTH 16
#define LV_COLOR_16_SWAP 0
#define LV_COLOR_SCREEN_TRANSP 0
#define LV_ANTIALIAS 1
#define LV_DPI 130
/* Rows of the draw buffer the platform gives the display driver. */
#define LV_DISP_BUF_ROWS 80
#define LV_DISP_DEF_REFR_PERIOD 33
#define LV_INV_BUF_SIZE 32

/* Memory */
#define LV_MEM_SIZE (128U * 1024U)

/* Input */
#define LV_INDEV_DEF_READ_PERIOD 30
#define LV_INDEV_DEF_DRAG_LIMIT 10
#define LV_INDEV_DEF_DRAG_THROW 10
#define LV_INDEV_DEF_LONG_PRESS_TIME 400
#define LV_INDEV_DEF_LONG_PRESS_REP_TIME 100
#define LV_INDEV_DEF_GESTURE_LIMIT 50
#define LV_INDEV_DEF_GESTURE_MIN_VELOCITY 3

/* Features */
#define LV_USE_ANIMATION 1
#define LV_USE_OBJ_REALIGN 1
#define LV_USE_USER_DATA 1
/* Right-to-left text in visual order, the base direction taken from each text; Arabic and
 * Persian letters joined. */
#define LV_USE_BIDI 1
#define LV_BIDI_BASE_DIR_DEF LV_BIDI_DIR_AUTO
#define LV_USE_ARABIC_PERSIAN_CHARS 1
#define LV_USE_BLEND_MODES 1
#define LV_EXT_CLICK_AREA_OFF 0
#define LV_EXT_CLICK_AREA_TINY 1
#define LV_EXT_CLICK_AREA_FULL 2
#define LV_USE_EXT_CLICK_AREA LV_EXT_CLICK_AREA_FULL
#define LV_IMG_CACHE_DEF_SIZE 24
/* Text selection in labels and text areas: off, as in the stock configuration. */
#ifndef LV_LABEL_TEXT_SEL
#define LV_LABEL_TEXT_SEL 0
#endif
#define LV_LABEL_DEF_SCROLL_SPEED 25
#define LV_LABEL_WAIT_CHAR_COUNT 3

typedef void *lv_obj_user_data_t;
typedef void *lv_anim_user_data_t;
typedef void *lv_disp_drv_user_data_t;
typedef void *lv_indev_drv_user_data_t;
typedef void *lv_font_user_data_t;
typedef void *lv_img_decoder_user_data_t;
typedef void *lv_fs_drv_user_data_t;

#endif
