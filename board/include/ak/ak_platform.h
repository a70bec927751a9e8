// SoC platform services of the board: platform start, DMA memory and pools, the 2D engine,
// the frame-buffer mapping, time stamp and sleep. Written from what the monitor expects of
// them; on the simulated board they run on host memory with 32-bit physical addresses.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- platform start ---------------------------------------------------------------------------

struct ak_sdk_param_t {
    uint8_t reserved[16];
};
static_assert(sizeof(ak_sdk_param_t) == 16);

int ak_sdk_init(const ak_sdk_param_t *param);

// ---- memory -----------------------------------------------------------------------------------

enum {
    AK_MEM_KIND_DMA = 7,
    AK_MEM_KIND_DMA_CACHED = 8,
    AK_MEM_KIND_NORMAL = 254,
};

// Physically contiguous memory; NULL when none is left.
void *ak_mem_dma_alloc_(int kind, size_t size, const char *tag, unsigned long long ts);
// The 32-bit physical address of a DMA address (inside a block); 0 and -1 when it is none.
int ak_mem_dma_vaddr2paddr(const void *addr, uint32_t *paddr);
void ak_mem_dma_free(void *addr);
// The address of a physical address handed out by ak_mem_dma_vaddr2paddr; NULL when unknown.
void *ak_mem_dma_paddr2vaddr(uint32_t paddr);

void *ak_mem_alloc_(int kind, size_t size, const char *tag, unsigned long long ts);
void ak_mem_free(void *addr);

// Pools of fixed-size blocks; safe from any thread. A pool handle is a small non-negative int.
int ak_mem_pool_init_(int *handle, int kind, int block_count, int block_size, const char *tag,
                      unsigned long long ts);
// 0 and the block, or AK_MEM_POOL_ERR_EMPTY when no block is free (-2 for a bad handle).
int ak_mem_pool_alloc(void **block, int handle);
int ak_mem_pool_free(void *block, int handle);
int ak_mem_pool_free_count(int handle);

enum { AK_MEM_POOL_ERR_EMPTY = -1, AK_MEM_POOL_ERR_HANDLE = -2 };

// ---- 2D engine --------------------------------------------------------------------------------

enum ak_tde_format_e {
    AK_TDE_FMT_RGB565 = 0,   // the GUI's 16-bit colour
    AK_TDE_FMT_RGB888 = 1,   // 24-bit: bytes B, G, R in memory (red at bit 16 of a LE word)
    AK_TDE_FMT_RGB565_IMG = 2,  // 16-bit target of a JPEG scaled into a GUI image buffer
    AK_TDE_FMT_YUV420 = 5,   // planar 4:2:0: Y plane, then U, then V (I420)
};

struct ak_tde_layer {
    uint16_t width;        // whole layer
    uint16_t height;
    uint16_t pos_left;     // area
    uint16_t pos_top;
    uint16_t pos_width;
    uint16_t pos_height;
    uint32_t phyaddr;
    uint32_t format_param;  // ak_tde_format_e
};
static_assert(sizeof(ak_tde_layer) == 20);

enum {
    AK_TDE_OPT_COPY = 8,            // converting copy of the source area into the destination
    AK_TDE_OPT_COLORKEY_BLEND = 50, // source laid over destination, keyed pixels left out
};

// The engine's operation block. The colour key is a 24-bit mask: a source pixel whose 24-bit
// value has no bit of the mask set (black, for the mask 0xFFFFFF) is keyed out and leaves the
// destination unchanged; so RGB565 0x0000 in the GUI layer shows the video under it.
struct ak_tde_cmd {
    uint32_t opt;
    uint32_t param_a;
    uint32_t param_b;
    uint32_t colorkey;
    uint32_t colorkey_enable;
    ak_tde_layer src;
    ak_tde_layer dst;
};

int ak_tde_open(void);
int ak_tde_close(void);
// All operations finish before they return; 0, or -1 for a bad layer (unknown address or
// format, area outside the layer).
int ak_tde_opt_blit(const ak_tde_layer *src, const ak_tde_layer *dst);
int ak_tde_opt_fillrect(const ak_tde_layer *layer, uint32_t color);
int ak_tde_opt_scale(const ak_tde_layer *src, const ak_tde_layer *dst);
int ak_tde_opt_format(const ak_tde_layer *src, const ak_tde_layer *dst);
int ak_tde_opt(const ak_tde_cmd *cmd);

// ---- frame buffer, time -----------------------------------------------------------------------

// Maps the frame buffer opened as fb_fd (an open "/dev/fb0"); NULL when the length exceeds it.
void *osal_fb_mmap_viraddr(size_t length, int fb_fd);

unsigned long long ak_get_os_timestamp(void);
void ak_sleep_ms(int ms);
