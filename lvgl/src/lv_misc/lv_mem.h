/* The GUI's own memory pool (LV_MEM_SIZE bytes): every object, style and text lives here. */
#ifndef LV_MEM_H
#define LV_MEM_H
#include "lv_types.h"
LV_C_BEGIN

typedef struct {
    uint32_t total_size;
    uint32_t free_cnt;
    /* Payload bytes only; the headers of free blocks count as used in used_pct. */
    uint32_t free_size;
    uint32_t free_biggest_size;
    uint32_t used_cnt;
    /* Highest use since _lv_mem_init, headers included. */
    uint32_t max_used;
    uint8_t used_pct;
    /* 0 when all free bytes form one block. */
    uint8_t frag_pct;
} lv_mem_monitor_t;

void _lv_mem_init(void);
void _lv_mem_deinit(void);
/* Size 0 gives a shared non-null address; null means that no block fits. */
void *lv_mem_alloc(size_t size);
void lv_mem_free(const void *data);
/* On null the old block is still valid. */
void *lv_mem_realloc(void *data_p, size_t new_size);
void lv_mem_defrag(void);
lv_res_t lv_mem_test(void);
void lv_mem_monitor(lv_mem_monitor_t *mon_p);
uint32_t _lv_mem_get_size(const void *data);
void *_lv_mem_buf_get(uint32_t size);
void _lv_mem_buf_release(void *p);
void _lv_mem_buf_free_all(void);
void _lv_memcpy(void *dst, const void *src, size_t len);
void _lv_memset(void *dst, uint8_t v, size_t len);
void _lv_memset_00(void *dst, size_t len);
void _lv_memset_ff(void *dst, size_t len);
#define _lv_memcpy_small _lv_memcpy

LV_C_END
#endif
