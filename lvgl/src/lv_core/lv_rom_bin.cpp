/* The resource pack, read once into one heap buffer. Kept alone in this file so that a test
 * can stand in for the pack without pulling the decoder's file in twice. */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "../lv_draw/lv_img_rom.h"
#include "../lv_misc/lv_log.h"
#include "board/board.h"

namespace {

/* Loaded by the GUI start-up before other threads run; a pack that could not be read is tried
 * again by whichever thread asks next, so the load itself is locked. */
struct rom_bin_t {
    std::mutex lock;
    uint8_t *base = nullptr;
    uint32_t size = 0;
};

rom_bin_t rom_bin;

} // namespace

uint8_t *get_rom_bin_base(void)
{
    std::lock_guard<std::mutex> g(rom_bin.lock);
    if (rom_bin.base)
        return rom_bin.base;
    struct stat st;
    std::string host = board_path(ROM_BIN_PATH);
    /* The pack's size is kept in 32 bits: a file larger than that could only be loaded in
     * part, so its size counts as not got. */
    if (stat(host.c_str(), &st) != 0 || st.st_size > (off_t)UINT32_MAX) {
        LV_LOG_ERROR("get %s fail\n", ROM_BIN_PATH);
        return nullptr;
    }
    FILE *f = board_fopen(ROM_BIN_PATH, "rb");
    if (f == nullptr) {
        LV_LOG_ERROR("rom bin base addres fail:%s\n", ROM_BIN_PATH);
        return nullptr;
    }
    auto size = (uint32_t)st.st_size;
    /* One byte more than the file, so that an empty pack still has a base. */
    auto *buf = static_cast<uint8_t *>(std::malloc((size_t)size + 1));
    /* A pack read short (or not at all: a folder by that name) is not a pack. */
    if (buf == nullptr || std::fread(buf, 1, size, f) != size) {
        std::free(buf);
        std::fclose(f);
        LV_LOG_ERROR("rom bin base addres fail:%s\n", ROM_BIN_PATH);
        return nullptr;
    }
    std::fclose(f);
    rom_bin.base = buf;
    rom_bin.size = size;
    return rom_bin.base;
}

uint32_t rom_bin_size_get(void)
{
    std::lock_guard<std::mutex> g(rom_bin.lock);
    return rom_bin.size;
}

void _lv_rom_bin_forget(void)
{
    std::lock_guard<std::mutex> g(rom_bin.lock);
    std::free(rom_bin.base);
    rom_bin.base = nullptr;
    rom_bin.size = 0;
}
