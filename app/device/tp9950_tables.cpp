// TP9950 register tables, one per video standard, written in one pass when a format is
// applied. Every table has the same shape: the decoder page from register 0x02 upwards (0x40
// written as 0x00 in its place; the status, picture and input-enable registers are left out),
// the standard's extra decoder registers, then the output page, then back to the decoder page.
#include <array>
#include <cstddef>

#include "tp9950.h"

namespace {

constexpr bool is_sd(int f)
{
    return f == TP9950_FMT_PAL || f == TP9950_FMT_NTSC;
}

constexpr bool is_720p(int f)
{
    return f == TP9950_FMT_720P25 || f == TP9950_FMT_720P30;
}

// Registers of the decoder page never loaded from a table: status, picture settings, input enable.
constexpr bool decoder_reg_skipped(int r)
{
    return r == 0x03 || r == 0x04 || (r >= 0x10 && r <= 0x12) || r == 0x41;
}

constexpr uint8_t standard_reg(int f)  // register 0x0D: the video standard
{
    switch (f) {
    case TP9950_FMT_PAL: return 0x51;
    case TP9950_FMT_NTSC: return 0x50;
    case TP9950_FMT_720P25: return 0x71;
    case TP9950_FMT_720P30: return 0x70;
    case TP9950_FMT_1080P25: return 0x73;
    default: return 0x72;
    }
}

// Decoder-page values; registers the board does not depend on keep the value 0x00.
constexpr uint8_t decoder_value(int f, int r)
{
    switch (r) {
    case 0x02: return is_sd(f) ? 0xCF : is_720p(f) ? 0x8E : 0xCC;
    case 0x06: return 0x32;
    case 0x07: return 0xC0;
    case 0x0B: return 0xC0;
    case 0x0C: return is_sd(f) ? 0x13 : 0x03;
    case 0x0D: return standard_reg(f);
    case 0x15: return is_sd(f) ? 0x13 : 0x03;
    case 0x16: return is_sd(f) ? 0x4E : 0xD2;
    case 0x18: return is_sd(f) ? 0x12 : 0x18;
    case 0x1C: return is_sd(f) ? 0x09 : (f == TP9950_FMT_720P25 ? 0x07 : 0x08);
    case 0x1D: return is_sd(f) ? 0x38 : 0xCA;
    case 0x20: return is_sd(f) ? 0x40 : 0x30;
    case 0x21: return 0x84;
    case 0x22: return 0x36;
    case 0x23: return 0x3C;
    case 0x26: return 0x05;
    case 0x2B: return is_sd(f) ? 0x70 : 0x60;
    case 0x2C: return 0x2A;
    case 0x2D: return is_sd(f) ? 0x64 : 0x30;
    case 0x2E: return is_sd(f) ? 0x56 : 0x70;
    case 0x30: return is_sd(f) ? 0x7A : 0x48;
    case 0x31: return is_sd(f) ? 0x4A : 0xBB;
    case 0x32: return is_sd(f) ? 0x4D : 0x2E;
    case 0x33: return is_sd(f) ? 0xF0 : 0x90;
    case 0x35: return 0x25;
    case 0x38: return 0x00;
    case 0x39: return is_sd(f) ? 0x04 : 0x18;
    default: return 0x00;
    }
}

constexpr uint8_t output_value(int f, int r)
{
    switch (r) {
    case 0x01: return 0xF8;
    case 0x02: return 0x01;
    case 0x08: return is_720p(f) ? 0x0F : 0xF0;
    case 0x13: return 0x24;
    case 0x14: return 0x46;
    case 0x15: return 0x08;
    case 0x20: return 0x12;
    case 0x34: return 0x1B;
    default: return 0x00;
    }
}

// Writes the table into out (when given) and returns its length.
constexpr size_t table_build(int f, i2c_reg_item_t *out)
{
    size_t k = 0;
    auto put = [&](int reg, uint8_t value) {
        if (out)
            out[k] = {uint8_t(reg), value};
        k++;
    };
    for (int r = 0x02; r <= 0x4F; r++)
        if (!decoder_reg_skipped(r))
            put(r, r == TP9950_REG_PAGE ? TP9950_PAGE_DECODER : decoder_value(f, r));
    if (is_sd(f)) {
        for (int r = 0x50; r <= 0x54; r++)
            put(r, decoder_value(f, r));
        for (int r = 0xB3; r <= 0xFC; r++)
            put(r, decoder_value(f, r));
    } else {
        for (int r = 0xF0; r <= 0xFC; r++)
            put(r, decoder_value(f, r));
    }
    put(TP9950_REG_PAGE, TP9950_PAGE_OUTPUT);
    for (int r : {0x00, 0x01, 0x02, 0x08, 0x13, 0x14, 0x15, 0x20, 0x34})
        if (!(r == 0x00 && is_720p(f)))
            put(r, output_value(f, r));
    put(0x23, 0x02);  // output reset pulse
    put(0x23, 0x00);
    put(TP9950_REG_PAGE, TP9950_PAGE_DECODER);
    put(0x54, 0x01);
    return k;
}

template <int F>
constexpr auto table_make()
{
    std::array<i2c_reg_item_t, table_build(F, nullptr)> t{};
    table_build(F, t.data());
    return t;
}

constexpr auto table_pal = table_make<TP9950_FMT_PAL>();
constexpr auto table_ntsc = table_make<TP9950_FMT_NTSC>();
constexpr auto table_720p25 = table_make<TP9950_FMT_720P25>();
constexpr auto table_720p30 = table_make<TP9950_FMT_720P30>();
constexpr auto table_1080p25 = table_make<TP9950_FMT_1080P25>();
constexpr auto table_1080p30 = table_make<TP9950_FMT_1080P30>();
static_assert(table_pal.size() == 165 && table_ntsc.size() == 165);
static_assert(table_720p25.size() == 98 && table_720p30.size() == 98);
static_assert(table_1080p25.size() == 99 && table_1080p30.size() == 99);

}  // namespace

const i2c_reg_item_t *tp9950_format_table(int format, int *count)
{
    const i2c_reg_item_t *t = nullptr;
    int n = 0;
    switch (format) {
    case TP9950_FMT_PAL: t = table_pal.data(), n = int(table_pal.size()); break;
    case TP9950_FMT_NTSC: t = table_ntsc.data(), n = int(table_ntsc.size()); break;
    case TP9950_FMT_720P25: t = table_720p25.data(), n = int(table_720p25.size()); break;
    case TP9950_FMT_720P30: t = table_720p30.data(), n = int(table_720p30.size()); break;
    case TP9950_FMT_1080P25: t = table_1080p25.data(), n = int(table_1080p25.size()); break;
    case TP9950_FMT_1080P30: t = table_1080p30.data(), n = int(table_1080p30.size()); break;
    default: break;
    }
    if (count)
        *count = n;
    return t;
}
