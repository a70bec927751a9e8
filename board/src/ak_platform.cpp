// SoC platform services on the simulated board: memory, pools, 2D engine, time.
#include "ak/ak_platform.h"
#include "board/board.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// ---- platform start -----------------------------------------------------------------------------

int ak_sdk_init(const ak_sdk_param_t *)
{
    board_root();
    return 0;
}

// ---- memory -------------------------------------------------------------------------------------

void *ak_mem_dma_alloc_(int, size_t size, const char *, unsigned long long)
{
    if (size == 0)
        return nullptr;
    size_t rounded = (size + 63) & ~size_t(63);
    void *p = std::aligned_alloc(64, rounded);
    if (!p)
        return nullptr;
    std::memset(p, 0, rounded);
    if (board_handle_register(p, size) == 0) {
        std::free(p);
        return nullptr;
    }
    return p;
}

int ak_mem_dma_vaddr2paddr(const void *addr, uint32_t *paddr)
{
    uint32_t h = board_handle_of(addr);
    if (paddr)
        *paddr = h;
    return h ? 0 : -1;
}

void *ak_mem_dma_paddr2vaddr(uint32_t paddr)
{
    return board_handle_ptr(paddr);
}

void ak_mem_dma_free(void *addr)
{
    if (!addr)
        return;
    board_handle_unregister(addr);
    std::free(addr);
}

void *ak_mem_alloc_(int, size_t size, const char *, unsigned long long)
{
    return size ? std::calloc(1, size) : nullptr;
}

void ak_mem_free(void *addr)
{
    std::free(addr);
}

namespace {

struct mem_pool_t {
    std::mutex lock;
    std::unique_ptr<uint8_t[]> mem;
    size_t block_size = 0;
    int count = 0;
    std::vector<uint8_t *> free_list;
};

struct pools_t {
    std::mutex lock;
    std::vector<std::unique_ptr<mem_pool_t>> pools;
};

pools_t &pools()
{
    static pools_t p;
    return p;
}

mem_pool_t *pool_get(int handle)
{
    auto &p = pools();
    std::lock_guard<std::mutex> g(p.lock);
    if (handle < 0 || size_t(handle) >= p.pools.size())
        return nullptr;
    return p.pools[size_t(handle)].get();
}

}  // namespace

int ak_mem_pool_init_(int *handle, int, int block_count, int block_size, const char *, unsigned long long)
{
    if (!handle || block_count <= 0 || block_size <= 0)
        return -1;
    auto pool = std::make_unique<mem_pool_t>();
    pool->block_size = size_t(block_size);
    pool->count = block_count;
    pool->mem.reset(new (std::nothrow) uint8_t[size_t(block_count) * size_t(block_size)]);
    if (!pool->mem)
        return -1;
    for (int i = block_count - 1; i >= 0; i--)
        pool->free_list.push_back(pool->mem.get() + size_t(i) * pool->block_size);
    auto &p = pools();
    std::lock_guard<std::mutex> g(p.lock);
    p.pools.push_back(std::move(pool));
    *handle = int(p.pools.size() - 1);
    return 0;
}

int ak_mem_pool_alloc(void **block, int handle)
{
    mem_pool_t *pool = pool_get(handle);
    if (!pool || !block)
        return AK_MEM_POOL_ERR_HANDLE;
    std::lock_guard<std::mutex> g(pool->lock);
    if (pool->free_list.empty())
        return AK_MEM_POOL_ERR_EMPTY;
    *block = pool->free_list.back();
    pool->free_list.pop_back();
    return 0;
}

int ak_mem_pool_free(void *block, int handle)
{
    mem_pool_t *pool = pool_get(handle);
    if (!pool || !block)
        return AK_MEM_POOL_ERR_HANDLE;
    auto *b = static_cast<uint8_t *>(block);
    size_t span = size_t(pool->count) * pool->block_size;
    if (b < pool->mem.get() || b >= pool->mem.get() + span ||
        size_t(b - pool->mem.get()) % pool->block_size != 0)
        return AK_MEM_POOL_ERR_HANDLE;  // not a block of this pool
    std::lock_guard<std::mutex> g(pool->lock);
    pool->free_list.push_back(b);
    return 0;
}

int ak_mem_pool_free_count(int handle)
{
    mem_pool_t *pool = pool_get(handle);
    if (!pool)
        return AK_MEM_POOL_ERR_HANDLE;
    std::lock_guard<std::mutex> g(pool->lock);
    return int(pool->free_list.size());
}

// ---- 2D engine ----------------------------------------------------------------------------------

namespace {

struct rgb_t {
    uint8_t r, g, b;
};

int bytes_per_pixel(uint32_t fmt)
{
    switch (fmt) {
    case AK_TDE_FMT_RGB565:
    case AK_TDE_FMT_RGB565_IMG:
        return 2;
    case AK_TDE_FMT_RGB888:
        return 3;
    default:
        return 0;
    }
}

size_t layer_bytes(const ak_tde_layer &l)
{
    size_t px = size_t(l.width) * l.height;
    if (l.format_param == AK_TDE_FMT_YUV420)
        return px + 2 * (size_t((l.width + 1) / 2) * ((l.height + 1) / 2));
    return px * size_t(bytes_per_pixel(l.format_param));
}

// Resolves a layer to memory and checks its area; nullptr when it is unusable.
uint8_t *layer_mem(const ak_tde_layer &l)
{
    if (l.format_param != AK_TDE_FMT_YUV420 && bytes_per_pixel(l.format_param) == 0)
        return nullptr;
    if (l.width == 0 || l.height == 0 || l.pos_width == 0 || l.pos_height == 0)
        return nullptr;
    if (uint32_t(l.pos_left) + l.pos_width > l.width || uint32_t(l.pos_top) + l.pos_height > l.height)
        return nullptr;
    auto *p = static_cast<uint8_t *>(board_handle_ptr(l.phyaddr));
    // The whole layer must lie inside one block.
    if (!p || !board_handle_ptr(l.phyaddr + uint32_t(layer_bytes(l)) - 1))
        return nullptr;
    return p;
}

inline rgb_t from565(uint16_t v)
{
    uint8_t r = uint8_t((v >> 11) & 0x1F), g = uint8_t((v >> 5) & 0x3F), b = uint8_t(v & 0x1F);
    return {uint8_t((r << 3) | (r >> 2)), uint8_t((g << 2) | (g >> 4)), uint8_t((b << 3) | (b >> 2))};
}

inline uint16_t to565(rgb_t c)
{
    return uint16_t(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
}

inline uint8_t clamp8(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// BT.601 limited range, as video decoders deliver it.
inline rgb_t from_yuv(int y, int u, int v)
{
    int c = 298 * (y - 16), d = u - 128, e = v - 128;
    return {clamp8((c + 409 * e + 128) >> 8), clamp8((c - 100 * d - 208 * e + 128) >> 8),
            clamp8((c + 516 * d + 128) >> 8)};
}

// Reads pixel (x, y) of a layer (layer coordinates).
inline rgb_t get_px(const ak_tde_layer &l, const uint8_t *m, uint32_t x, uint32_t y)
{
    switch (l.format_param) {
    case AK_TDE_FMT_RGB565:
    case AK_TDE_FMT_RGB565_IMG: {
        const uint8_t *p = m + (size_t(y) * l.width + x) * 2;
        return from565(uint16_t(p[0] | (p[1] << 8)));
    }
    case AK_TDE_FMT_RGB888: {
        const uint8_t *p = m + (size_t(y) * l.width + x) * 3;
        return {p[2], p[1], p[0]};
    }
    default: {  // YUV420 planar
        size_t ysz = size_t(l.width) * l.height;
        size_t cw = size_t((l.width + 1) / 2), ch = size_t((l.height + 1) / 2);
        size_t ci = size_t(y / 2) * cw + x / 2;
        return from_yuv(m[size_t(y) * l.width + x], m[ysz + ci], m[ysz + cw * ch + ci]);
    }
    }
}

inline void put_px(const ak_tde_layer &l, uint8_t *m, uint32_t x, uint32_t y, rgb_t c)
{
    if (l.format_param == AK_TDE_FMT_RGB888) {
        uint8_t *p = m + (size_t(y) * l.width + x) * 3;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    } else {
        uint8_t *p = m + (size_t(y) * l.width + x) * 2;
        uint16_t v = to565(c);
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}

bool same_2byte(uint32_t a, uint32_t b)
{
    return bytes_per_pixel(a) == 2 && bytes_per_pixel(b) == 2;
}

// Copies (with scaling by nearest sample when the areas differ) the source area into the
// destination area, converting the format; keyed source pixels are skipped when key != 0.
// 4:2:0 to 4:2:0 by nearest sample, plane by plane (the video input's sub-frame scaler).
int tde_copy_yuv(const ak_tde_layer &src, uint8_t *sm, const ak_tde_layer &dst, uint8_t *dm)
{
    for (int plane = 0; plane < 3; plane++) {
        uint32_t div = plane ? 2 : 1;
        size_t sw_all = (src.width + div - 1) / div, sh_all = (src.height + div - 1) / div;
        size_t dw_all = (dst.width + div - 1) / div, dh_all = (dst.height + div - 1) / div;
        size_t soff = plane == 0 ? 0 : size_t(src.width) * src.height + (plane - 1) * sw_all * sh_all;
        size_t doff = plane == 0 ? 0 : size_t(dst.width) * dst.height + (plane - 1) * dw_all * dh_all;
        uint32_t sl = src.pos_left / div, st = src.pos_top / div, sw = std::max(1u, src.pos_width / div),
                 sh = std::max(1u, src.pos_height / div);
        uint32_t dl = dst.pos_left / div, dt = dst.pos_top / div, dw = std::max(1u, dst.pos_width / div),
                 dh = std::max(1u, dst.pos_height / div);
        for (uint32_t y = 0; y < dh; y++) {
            const uint8_t *srow = sm + soff + (st + uint64_t(y) * sh / dh) * sw_all;
            uint8_t *drow = dm + doff + (dt + y) * dw_all;
            for (uint32_t x = 0; x < dw; x++)
                drow[dl + x] = srow[sl + uint64_t(x) * sw / dw];
        }
    }
    return 0;
}

int tde_copy(const ak_tde_layer &src, const ak_tde_layer &dst, bool keyed, uint32_t key)
{
    uint8_t *sm = layer_mem(src);
    uint8_t *dm = layer_mem(dst);
    if (sm && dm && !keyed && src.format_param == AK_TDE_FMT_YUV420 && dst.format_param == AK_TDE_FMT_YUV420)
        return tde_copy_yuv(src, sm, dst, dm);
    if (!sm || !dm || dst.format_param == AK_TDE_FMT_YUV420)
        return -1;
    uint32_t sw = src.pos_width, sh = src.pos_height, dw = dst.pos_width, dh = dst.pos_height;
    std::vector<uint32_t> xmap(dw);
    for (uint32_t x = 0; x < dw; x++)
        xmap[x] = src.pos_left + uint32_t(uint64_t(x) * sw / dw);
    bool raw = !keyed && sw == dw && (src.format_param == dst.format_param || same_2byte(src.format_param, dst.format_param)) &&
               src.format_param != AK_TDE_FMT_YUV420;
    int bpp = bytes_per_pixel(dst.format_param);
    for (uint32_t y = 0; y < dh; y++) {
        uint32_t sy = src.pos_top + uint32_t(uint64_t(y) * sh / dh);
        uint32_t dy = dst.pos_top + y;
        if (raw) {
            std::memmove(dm + (size_t(dy) * dst.width + dst.pos_left) * size_t(bpp),
                         sm + (size_t(sy) * src.width + src.pos_left) * size_t(bpp), size_t(dw) * size_t(bpp));
            continue;
        }
        for (uint32_t x = 0; x < dw; x++) {
            rgb_t c = get_px(src, sm, xmap[x], sy);
            if (keyed && ((uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b) & key) == 0)
                continue;
            put_px(dst, dm, dst.pos_left + x, dy, c);
        }
    }
    return 0;
}

std::mutex &tde_lock()
{
    static std::mutex m;
    return m;
}

}  // namespace

int ak_tde_open(void)
{
    return 0;
}

int ak_tde_close(void)
{
    return 0;
}

int ak_tde_opt_blit(const ak_tde_layer *src, const ak_tde_layer *dst)
{
    if (!src || !dst || src->pos_width != dst->pos_width || src->pos_height != dst->pos_height)
        return -1;
    std::lock_guard<std::mutex> g(tde_lock());
    return tde_copy(*src, *dst, false, 0);
}

int ak_tde_opt_scale(const ak_tde_layer *src, const ak_tde_layer *dst)
{
    if (!src || !dst)
        return -1;
    std::lock_guard<std::mutex> g(tde_lock());
    return tde_copy(*src, *dst, false, 0);
}

int ak_tde_opt_format(const ak_tde_layer *src, const ak_tde_layer *dst)
{
    return ak_tde_opt_scale(src, dst);
}

int ak_tde_opt_fillrect(const ak_tde_layer *layer, uint32_t color)
{
    if (!layer)
        return -1;
    std::lock_guard<std::mutex> g(tde_lock());
    uint8_t *m = layer_mem(*layer);
    if (!m || layer->format_param == AK_TDE_FMT_YUV420)
        return -1;
    int bpp = bytes_per_pixel(layer->format_param);
    uint8_t px[3];
    if (bpp == 2) {
        px[0] = uint8_t(color);
        px[1] = uint8_t(color >> 8);
    } else {
        px[0] = uint8_t(color);
        px[1] = uint8_t(color >> 8);
        px[2] = uint8_t(color >> 16);
    }
    for (uint32_t y = 0; y < layer->pos_height; y++) {
        uint8_t *row = m + (size_t(layer->pos_top + y) * layer->width + layer->pos_left) * size_t(bpp);
        for (uint32_t x = 0; x < layer->pos_width; x++)
            std::memcpy(row + size_t(x) * size_t(bpp), px, size_t(bpp));
    }
    return 0;
}

int ak_tde_opt(const ak_tde_cmd *cmd)
{
    if (!cmd)
        return -1;
    std::lock_guard<std::mutex> g(tde_lock());
    switch (cmd->opt) {
    case AK_TDE_OPT_COPY:
        return tde_copy(cmd->src, cmd->dst, false, 0);
    case AK_TDE_OPT_COLORKEY_BLEND:
        return tde_copy(cmd->src, cmd->dst, cmd->colorkey_enable != 0, cmd->colorkey & 0xFFFFFF);
    default:
        return -1;
    }
}

// ---- frame buffer, time -------------------------------------------------------------------------

void *osal_fb_mmap_viraddr(size_t length, int fb_fd)
{
    if (fb_fd < 0 || length > 2 * BOARD_FB_PAGE_BYTES)
        return nullptr;
    return board_fb_mem();
}

unsigned long long ak_get_os_timestamp(void)
{
    return board_mono_us();
}

void ak_sleep_ms(int ms)
{
    if (ms > 0)
        board_sleep_ms(uint32_t(ms));
}
