// The resource pack file as the image decoder reads it: a picture named by a descriptor whose
// place and length may not match the pack (an old descriptor table, a damaged or cut pack).
// The first 8 bytes of the input are the descriptor's location and extent, the rest the pack.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lvgl.h"
#include "lvgl/src/lv_draw/lv_img_rom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (lv_init(), true);
    (void)ready;
    if (size < 8)
        return 0;
    rom_img_dsc_t d{};
    d.tag = ROM_IMG_TAG;
    d.kind = ROM_IMG_KIND_PNG;
    std::memcpy(&d.location, data, 4);
    std::memcpy(&d.extent, data + 4, 4);
    std::vector<uint8_t> pack(data + 8, data + size);
    lv_img_decoder_t *decoder = rom_img_decoder_init(pack.data(), uint32_t(pack.size()));
    lv_img_header_t header{};
    if (rom_img_decoder_info(decoder, &d, &header) == LV_RES_OK) {
        lv_img_decoder_dsc_t dsc{};
        dsc.src = &d;
        dsc.src_type = LV_IMG_SRC_VARIABLE;
        dsc.header = header;
        if (rom_img_decoder_open(decoder, &dsc) == LV_RES_OK)
            rom_img_decoder_close(decoder, &dsc);
    }
    lv_img_decoder_delete(decoder);
    return 0;
}
