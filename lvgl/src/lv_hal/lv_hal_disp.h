/* Display driver: resolution, draw buffer and the flush callback. */
#ifndef LV_HAL_DISP_H
#define LV_HAL_DISP_H
#include "../lv_misc/lv_types.h"
#include "../lv_misc/lv_area.h"
#include "../lv_misc/lv_color.h"
#include "../lv_misc/lv_ll.h"
#include "../lv_misc/lv_task.h"
LV_C_BEGIN

#define LV_DISP_ROT_MAX_BUF (10 * 1024)

struct _lv_obj_t;
struct _disp_t;
struct _disp_drv_t;

/* Draw buffer state shared by the renderer and the flushing side. buf2 may be NULL for single
   buffering, and buf_act is the buffer in use now. The volatile members can change from an
   interrupt or DMA handler, so a loop waiting on them must read them afresh each time. */
typedef struct {
    void *buf1;
    void *buf2;
    void *buf_act;
    /* Multiply by sizeof(lv_color_t) to get bytes: 3200 pixels of 16-bit colour take 6400 bytes. */
    uint32_t size; /* in pixels */
    lv_area_t area;
    volatile int flushing;
    volatile int flushing_last;
    volatile uint32_t last_area : 1;
    volatile uint32_t last_part : 1;
} lv_disp_buf_t;

/* The values 0 to 3 exactly fill the 2-bit rotated field of lv_disp_drv_t, so a fifth value would
   need a wider field. */
enum { LV_DISP_ROT_NONE = 0, LV_DISP_ROT_90, LV_DISP_ROT_180, LV_DISP_ROT_270 };
typedef uint8_t lv_disp_rot_t;

enum { LV_DISP_SIZE_SMALL, LV_DISP_SIZE_MEDIUM, LV_DISP_SIZE_LARGE, LV_DISP_SIZE_EXTRA_LARGE };
typedef uint8_t lv_disp_size_t;
/* Three limits separate the four size categories, so they must stay in ascending order. */
#define LV_DISP_SMALL_LIMIT 30
#define LV_DISP_MEDIUM_LIMIT 50
#define LV_DISP_LARGE_LIMIT 70

typedef struct _disp_drv_t {
    lv_coord_t hor_res;
    lv_coord_t ver_res;
    /* Copying the driver struct copies only this pointer, so the buffer object must live as long
       as the display uses it. */
    lv_disp_buf_t *buffer;
    uint32_t antialiasing : 1;
    uint32_t rotated : 2;
    uint32_t sw_rotate : 1;
    /* Ten bits hold at most 1023; a value of 1100 would be stored as 76. */
    uint32_t dpi : 10;
    /* The area is inclusive at both ends, so x1 = 0 and x2 = 9 means ten columns. The driver has
       to call lv_disp_flush_ready once the pixels are sent, or the renderer keeps waiting for the
       buffer. */
    void (*flush_cb)(struct _disp_drv_t *disp_drv, const lv_area_t *area, lv_color_t *color_p);
    void (*rounder_cb)(struct _disp_drv_t *disp_drv, lv_area_t *area);
    void (*set_px_cb)(struct _disp_drv_t *disp_drv, uint8_t *buf, lv_coord_t buf_w, lv_coord_t x, lv_coord_t y,
                      lv_color_t color, lv_opa_t opa);
    void (*monitor_cb)(struct _disp_drv_t *disp_drv, uint32_t time, uint32_t px);
    void (*wait_cb)(struct _disp_drv_t *disp_drv);
    void (*clean_dcache_cb)(struct _disp_drv_t *disp_drv);
    void (*gpu_wait_cb)(struct _disp_drv_t *disp_drv);
    lv_color_t color_chroma_key;
    lv_disp_drv_user_data_t user_data;
} lv_disp_drv_t;

typedef struct _disp_t {
    lv_disp_drv_t driver;
    lv_task_t *refr_task;
    lv_ll_t scr_ll;
    struct _lv_obj_t *act_scr;
    struct _lv_obj_t *prev_scr;
    struct _lv_obj_t *scr_to_load;
    struct _lv_obj_t *top_layer;
    struct _lv_obj_t *sys_layer;
    uint8_t del_prev : 1;
    lv_color_t bg_color;
    const void *bg_img;
    lv_opa_t bg_opa;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    /* Runs parallel to inv_areas: both have LV_INV_BUF_SIZE slots and are indexed alike. */
    uint8_t inv_area_joined[LV_INV_BUF_SIZE];
    /* Ten bits count to 1023, so LV_INV_BUF_SIZE must not be larger than that. */
    uint32_t inv_p : 10;
    uint32_t last_activity_time;
} lv_disp_t;

void lv_disp_drv_init(lv_disp_drv_t *driver);
void lv_disp_buf_init(lv_disp_buf_t *disp_buf, void *buf1, void *buf2, uint32_t size_in_px_cnt);
lv_disp_t *lv_disp_drv_register(lv_disp_drv_t *driver);
void lv_disp_drv_update(lv_disp_t *disp, lv_disp_drv_t *new_drv);
void lv_disp_remove(lv_disp_t *disp);
void lv_disp_set_default(lv_disp_t *disp);
lv_disp_t *lv_disp_get_default(void);
lv_coord_t lv_disp_get_hor_res(lv_disp_t *disp);
lv_coord_t lv_disp_get_ver_res(lv_disp_t *disp);
bool lv_disp_get_antialiasing(lv_disp_t *disp);
lv_coord_t lv_disp_get_dpi(lv_disp_t *disp);
lv_disp_size_t lv_disp_get_size_category(lv_disp_t *disp);
void lv_disp_set_rotation(lv_disp_t *disp, lv_disp_rot_t rotation);
lv_disp_rot_t lv_disp_get_rotation(lv_disp_t *disp);
void lv_disp_flush_ready(lv_disp_drv_t *disp_drv);
bool lv_disp_flush_is_last(lv_disp_drv_t *disp_drv);
lv_disp_t *lv_disp_get_next(lv_disp_t *disp);
lv_disp_buf_t *lv_disp_get_buf(lv_disp_t *disp);
uint16_t lv_disp_get_inv_buf_size(lv_disp_t *disp);
void _lv_disp_pop_from_inv_buf(lv_disp_t *disp, uint16_t num);
bool lv_disp_is_double_buf(lv_disp_t *disp);
bool lv_disp_is_true_double_buf(lv_disp_t *disp);

void _lv_disp_core_init(void);
lv_ll_t *_lv_disp_get_ll(void);

LV_C_END
#endif
