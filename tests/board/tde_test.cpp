// The 2D engine checked pixel by pixel: conversions, YUV 4:2:0 against the BT.601 formula,
// nearest-sample scaling, fill, the colour-keyed blend, and layers it must refuse; under
// ThreadSanitizer, the memory it tells the sanitizer it touches.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "ak/ak_platform.h"

namespace {

// A layer on DMA memory. Pixels are read and written here by the file format, not by the engine.
struct test_layer_t {
    // The test's own pointer to the pixels. The engine is not given it: calls pass the layer
    // below, which names the same memory by its 32-bit address.
    uint8_t *mem = nullptr;
    size_t bytes = 0;
    ak_tde_layer layer{};

    // The planes lie back to back with no padding at the end of a row; px16, px24 and the plane
    // offsets worked out in the tests depend on that.
    test_layer_t(uint16_t w, uint16_t h, uint32_t fmt)
    {
        size_t px = size_t(w) * h;
        // Odd sides round the chroma planes up: 33 x 17 gives 561 luma bytes plus two planes of 17
        // x 9, 867 bytes in all.
        bytes = fmt == AK_TDE_FMT_YUV420 ? px + 2 * size_t((w + 1) / 2) * ((h + 1) / 2)
                : fmt == AK_TDE_FMT_RGB888 ? px * 3
                                           : px * 2;
        mem = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, bytes, "test", 0));
        uint32_t pa = 0;
        ak_mem_dma_vaddr2paddr(mem, &pa);
        // The area starts as the whole layer; a test that wants less narrows it with area().
        layer = {w, h, 0, 0, w, h, pa, fmt};
    }
    ~test_layer_t() { ak_mem_dma_free(mem); }
    // The destructor frees mem, so a copy would free the same block twice.
    test_layer_t(const test_layer_t &) = delete;
    test_layer_t &operator=(const test_layer_t &) = delete;

    // Changes the layer for good and checks nothing, so a test can also describe an area that does
    // not fit. Returning the object lets a call narrow the area and pass the layer on in one
    // expression.
    test_layer_t &area(uint16_t left, uint16_t top, uint16_t w, uint16_t h)
    {
        layer.pos_left = left, layer.pos_top = top, layer.pos_width = w, layer.pos_height = h;
        return *this;
    }
    // x and y count from the corner of the layer, not of its area, so pixels around an area can be
    // read too. The low byte is stored first.
    uint16_t px16(int x, int y) const
    {
        const uint8_t *p = mem + (size_t(y) * layer.width + size_t(x)) * 2;
        return uint16_t(p[0] | p[1] << 8);
    }
    void set16(int x, int y, uint16_t v)
    {
        uint8_t *p = mem + (size_t(y) * layer.width + size_t(x)) * 2;
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
    }
    // 0xRRGGBB of a 24-bit layer, whose bytes are B, G, R.
    uint32_t px24(int x, int y) const
    {
        const uint8_t *p = mem + (size_t(y) * layer.width + size_t(x)) * 3;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    void set24(int x, int y, uint32_t v)
    {
        uint8_t *p = mem + (size_t(y) * layer.width + size_t(x)) * 3;
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
    }
    // Copies the whole block, so comparing two snapshots also catches a write outside the area.
    std::vector<uint8_t> snapshot() const { return {mem, mem + bytes}; }
};

TEST(Tde, Rgb565WidensTo24BitAndComesBackExactly)
{
    // Every one of the 65536 colours once.
    test_layer_t src(256, 256, AK_TDE_FMT_RGB565), wide(256, 256, AK_TDE_FMT_RGB888),
        back(256, 256, AK_TDE_FMT_RGB565), img(256, 256, AK_TDE_FMT_RGB565_IMG);
    // The colour's low byte is the column and its high byte the row: 0x1234 sits at x = 0x34, y =
    // 0x12.
    for (int i = 0; i < 65536; i++)
        src.set16(i % 256, i / 256, uint16_t(i));
    ASSERT_EQ(ak_tde_opt_blit(&src.layer, &wide.layer), 0);
    for (int i = 0; i < 65536; i++) {
        uint32_t c = wide.px24(i % 256, i / 256);
        int r5 = i >> 11, g6 = (i >> 5) & 63, b5 = i & 31;
        int r8 = int(c >> 16), g8 = int(c >> 8) & 255, b8 = int(c) & 255;
        // The stored bits lead, and the widened value stays within a step of full scale.
        ASSERT_EQ(r8 >> 3, r5) << i;
        ASSERT_EQ(g8 >> 2, g6) << i;
        ASSERT_EQ(b8 >> 3, b5) << i;
        // A bare left shift would fail here: 31 would become 248, 7 short of 255. Repeating the
        // top bits in the low ones gives 255. For green, 63 would become 252, 3 short with 2
        // allowed.
        ASSERT_LE(std::abs(r8 - r5 * 255.0 / 31), 4.0) << i;
        ASSERT_LE(std::abs(g8 - g6 * 255.0 / 63), 2.0) << i;
        ASSERT_LE(std::abs(b8 - b5 * 255.0 / 31), 4.0) << i;
    }
    EXPECT_EQ(wide.px24(0, 0), 0x000000u);
    EXPECT_EQ(wide.px24(255, 255), 0xFFFFFFu);
    // Widening kept the stored bits on top, so cutting back to the top bits must return each
    // colour exactly. Both 16-bit formats are checked for the same byte layout.
    ASSERT_EQ(ak_tde_opt_format(&wide.layer, &back.layer), 0);
    ASSERT_EQ(ak_tde_opt_format(&wide.layer, &img.layer), 0);
    for (int i = 0; i < 65536; i++) {
        ASSERT_EQ(back.px16(i % 256, i / 256), i);
        ASSERT_EQ(img.px16(i % 256, i / 256), i);
    }
}

TEST(Tde, Rgb888NarrowsTo565ByTopBits)
{
    test_layer_t src(256, 3, AK_TDE_FMT_RGB888), dst(256, 3, AK_TDE_FMT_RGB565);
    std::mt19937 rng(7);
    for (int x = 0; x < 256; x++)
        for (int y = 0; y < 3; y++) {
            // Random bits in the other two channels would show up if one channel leaked into
            // another. The fixed seed gives the same pixels on each run.
            uint32_t other = rng() & 0xFFFFFF;
            // Row 0 shifts by 16 and sweeps red, row 1 by 8 for green, row 2 by 0 for blue.
            int shift = 16 - 8 * y;  // each row sweeps one channel through all 256 values
            src.set24(x, y, (other & ~(0xFFu << shift)) | uint32_t(x) << shift);
        }
    ASSERT_EQ(ak_tde_opt_blit(&src.layer, &dst.layer), 0);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 256; x++) {
            uint32_t c = src.px24(x, y);
            // The low bits are dropped, not rounded: 0xFF8040 gives red 31, green 32 and blue 8,
            // which pack to 0xFC08.
            uint16_t want = uint16_t((c >> 19) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31));
            ASSERT_EQ(dst.px16(x, y), want) << x << "," << y;
        }
}

// BT.601, limited range, in floating point: the reference the engine's fixed point must meet.
uint32_t bt601(int y, int u, int v)
{
    // Luma runs from 16 to 235 and chroma is centred on 128, so 16 maps to 0 and 235 to 1.164 *
    // 219 = 254.9, which rounds to 255.
    double c = 1.164 * (y - 16), d = u - 128, e = v - 128;
    // Clamping has to come before the conversion to unsigned: luma 0 gives about -18.6 and luma
    // 255 about 278, and either would spill into the neighbouring channels once shifted.
    auto ch = [](double x) { return uint32_t(std::lround(std::fmin(255.0, std::fmax(0.0, x)))); };
    return ch(c + 1.596 * e) << 16 | ch(c - 0.392 * d - 0.813 * e) << 8 | ch(c + 2.017 * d);
}

TEST(Tde, Yuv420ConvertsAsBt601LimitedRange)
{
    // The second size has odd sides: its last column and last row have chroma samples that cover a
    // single pixel column or row.
    for (auto [w, h] : {std::pair{64, 48}, {33, 17}}) {
        SCOPED_TRACE(w);
        test_layer_t src(uint16_t(w), uint16_t(h), AK_TDE_FMT_YUV420), dst(uint16_t(w), uint16_t(h), AK_TDE_FMT_RGB888);
        std::mt19937 rng{uint32_t(w)};
        for (size_t i = 0; i < src.bytes; i++)
            src.mem[i] = uint8_t(rng());
        // Known corners: black, white and the extremes of the samples.
        src.mem[0] = 16, src.mem[1] = 235, src.mem[2] = 0, src.mem[3] = 255;
        ASSERT_EQ(ak_tde_opt_format(&src.layer, &dst.layer), 0);
        size_t cw = size_t(w + 1) / 2, ch = size_t(h + 1) / 2;
        // U follows the luma plane and V follows U: at 64 x 48 they start at bytes 3072 and 3840.
        const uint8_t *U = src.mem + size_t(w) * h, *V = U + cw * ch;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Each chroma sample serves a block of 2 x 2 pixels with no blending between
                // neighbours: pixel (5, 3) uses column 2 of chroma row 1.
                size_t ci = size_t(y / 2) * cw + size_t(x / 2);
                uint32_t want = bt601(src.mem[size_t(y) * w + x], U[ci], V[ci]);
                uint32_t got = dst.px24(x, y);
                // Compared channel by channel, one step of difference allowed for the engine's
                // rounding.
                for (int s = 0; s < 24; s += 8)
                    ASSERT_LE(std::abs(int((got >> s) & 255) - int((want >> s) & 255)), 1)
                        << x << "," << y << " got " << std::hex << got << " want " << want;
            }
    }
    test_layer_t grey(2, 2, AK_TDE_FMT_YUV420), out(2, 2, AK_TDE_FMT_RGB888);
    // Four luma samples, then one U and one V at the neutral 128. The loop above lets a channel be
    // one off; black and white here must be exact.
    const uint8_t planes[] = {16, 235, 126, 126, 128, 128};
    std::memcpy(grey.mem, planes, sizeof planes);
    ASSERT_EQ(ak_tde_opt_format(&grey.layer, &out.layer), 0);
    EXPECT_EQ(out.px24(0, 0), 0x000000u);
    EXPECT_EQ(out.px24(1, 0), 0xFFFFFFu);
}

TEST(Tde, ScalingTakesTheNearestSampleInsideTheAreas)
{
    // Source: a 10 x 8 layer whose area (1, 2, w x h) is scaled into the area (3, 1) of a
    // 20 x 16 destination; every source pixel is distinct.
    struct {
        // The rows enlarge, shrink, mix both directions and keep the size. In the last one the
        // source area ends exactly at its layer's far corner, (10, 8), and the destination area at
        // the bottom edge, row 16.
        uint16_t sw, sh, dw, dh;
    } rows[] = {{4, 3, 8, 6}, {8, 6, 4, 3}, {5, 5, 3, 7}, {4, 3, 4, 3}, {9, 6, 16, 15}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.sw << "x" << r.sh << " -> " << r.dw << "x" << r.dh);
        for (uint32_t fmt : {uint32_t(AK_TDE_FMT_RGB888), uint32_t(AK_TDE_FMT_RGB565)}) {
            test_layer_t src(10, 8, AK_TDE_FMT_RGB888), dst(20, 16, fmt);
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 10; x++)
                    src.set24(x, y, uint32_t(x * 24) << 16 | uint32_t(y * 32) << 8 | 0x38);
            // A known pattern, so that a pixel written outside the destination area differs from
            // the copy taken next.
            std::memset(dst.mem, 0x5A, dst.bytes);
            const std::vector<uint8_t> before = dst.snapshot();
            src.area(1, 2, r.sw, r.sh);
            dst.area(3, 1, r.dw, r.dh);
            ASSERT_EQ(ak_tde_opt_scale(&src.layer, &dst.layer), 0);
            test_layer_t probe(20, 16, fmt);  // untouched pixels compared byte by byte
            int bpp = fmt == AK_TDE_FMT_RGB888 ? 3 : 2;
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 20; x++) {
                    bool inside = x >= 3 && x < 3 + r.dw && y >= 1 && y < 1 + r.dh;
                    size_t at = (size_t(y) * 20 + size_t(x)) * size_t(bpp);
                    if (!inside) {
                        ASSERT_EQ(std::memcmp(dst.mem + at, before.data() + at, size_t(bpp)), 0) << x << "," << y;
                        continue;
                    }
                    // The position inside the area is scaled and rounded down, then moved to the
                    // source area's corner. For 5x5 -> 3x7, destination (4, 3) takes source x = 1
                    // + 1 * 5 / 3 = 2 and y = 2 + 2 * 5 / 7 = 3.
                    int sx = 1 + (x - 3) * r.sw / r.dw, sy = 2 + (y - 1) * r.sh / r.dh;
                    uint32_t want = src.px24(sx, sy);
                    if (bpp == 3)
                        ASSERT_EQ(dst.px24(x, y), want) << x << "," << y;
                    else
                        ASSERT_EQ(dst.px16(x, y), uint16_t((want >> 19) << 11 | ((want >> 10) & 63) << 5 |
                                                           ((want >> 3) & 31)))
                            << x << "," << y;
                }
        }
    }
}

TEST(Tde, FillCoversTheAreaInTheLayersFormat)
{
    test_layer_t g(7, 5, AK_TDE_FMT_RGB565), v(7, 5, AK_TDE_FMT_RGB888);
    // Equal bytes read as 0x1111 in the 16-bit layer and 0x111111 in the 24-bit one, which is what
    // the pixels around the area must still hold.
    std::memset(g.mem, 0x11, g.bytes);
    std::memset(v.mem, 0x11, v.bytes);
    // The colour is given in the layer's own format: a 565 value here, 0xRRGGBB for the 24-bit
    // layer.
    ASSERT_EQ(ak_tde_opt_fillrect(&g.area(2, 1, 3, 2).layer, 0xF800), 0);
    ASSERT_EQ(ak_tde_opt_fillrect(&v.area(2, 1, 3, 2).layer, 0x123456), 0);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 7; x++) {
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(g.px16(x, y), inside ? 0xF800 : 0x1111) << x << "," << y;
            EXPECT_EQ(v.px24(x, y), inside ? 0x123456u : 0x111111u) << x << "," << y;
        }
}

TEST(Tde, ColourKeyLeavesBlackGuiPixelsOutOfTheVideo)
{
    // GUI pixels over a video plane; key 0xFFFFFF: 0x0000 shows the video, 0x0001 is drawn.
    const uint16_t gui[] = {0x0000, 0x0001, 0xF800, 0x0000, 0xFFFF, 0x0020, 0x0800, 0x0000};
    // The key takes effect in the blend with its enable flag set. The copy also has the flag set
    // and must still draw black.
    struct {
        const char *what;
        uint32_t opt, key, enable;
        bool black_drawn;
    } rows[] = {
        {"keyed blend", AK_TDE_OPT_COLORKEY_BLEND, 0xFFFFFF, 1, false},
        {"blend with the key off", AK_TDE_OPT_COLORKEY_BLEND, 0xFFFFFF, 0, true},
        {"converting copy", AK_TDE_OPT_COPY, 0xFFFFFF, 1, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The area is 8 x 1 at (1, 1), which leaves a border of video pixels on all four sides to
        // show any write beyond it.
        test_layer_t src(10, 3, AK_TDE_FMT_RGB565), dst(10, 3, AK_TDE_FMT_RGB888);
        for (int i = 0; i < 8; i++)
            src.set16(1 + i, 1, gui[i]);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 10; x++)
                dst.set24(x, y, 0xA0B0C0u + uint32_t(x));
        ak_tde_cmd cmd{};
        cmd.opt = r.opt;
        cmd.param_a = 10;
        cmd.param_b = 8;
        cmd.colorkey = r.key;
        cmd.colorkey_enable = r.enable;
        cmd.src = src.area(1, 1, 8, 1).layer;
        cmd.dst = dst.area(1, 1, 8, 1).layer;
        ASSERT_EQ(ak_tde_opt(&cmd), 0);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 10; x++) {
                uint32_t video = 0xA0B0C0u + uint32_t(x);
                // Outside the area the video must be unchanged, each column with its own colour.
                if (y != 1 || x == 0 || x == 9) {
                    EXPECT_EQ(dst.px24(x, y), video) << x << "," << y;
                    continue;
                }
                uint16_t g = gui[x - 1];
                bool shows_video = g == 0 && !r.black_drawn;
                // Full-scale values to compare with: red 1 of 31 becomes 8. The tolerances below
                // are about half a step of a 5-bit or 6-bit channel.
                uint32_t r8 = (g >> 11) * 255 / 31, g8 = ((g >> 5) & 63) * 255 / 63, b8 = (g & 31) * 255 / 31;
                uint32_t got = dst.px24(x, y);
                if (shows_video) {
                    EXPECT_EQ(got, video) << x;
                } else {
                    EXPECT_NEAR(double(got >> 16), double(r8), 4.0) << x;
                    EXPECT_NEAR(double((got >> 8) & 255), double(g8), 2.0) << x;
                    EXPECT_NEAR(double(got & 255), double(b8), 4.0) << x;
                }
            }
        // Column 2 holds gui[1], and the video beneath it was 0xA0B0C0 + 2.
        EXPECT_NE(dst.px24(2, 1), 0xA0B0C2u);  // 0x0001 is never keyed out
    }
}

TEST(Tde, BadLayersAreRefusedAndNothingIsWritten)
{
    // Two blocks of one page each, so that their 32-bit addresses follow each other.
    test_layer_t a(32, 64, AK_TDE_FMT_RGB565), b(32, 64, AK_TDE_FMT_RGB565);
    test_layer_t v(16, 16, AK_TDE_FMT_RGB888), y(16, 16, AK_TDE_FMT_YUV420);
    // Each block is 32 x 64 x 2 = 4096 bytes. The rows about running into the next block mean
    // something only if b really starts where a ends.
    ASSERT_EQ(b.layer.phyaddr, a.layer.phyaddr + 4096);
    std::memset(a.mem, 0x33, a.bytes);
    std::memset(b.mem, 0x44, b.bytes);
    std::memset(v.mem, 0x55, v.bytes);
    const auto a0 = a.snapshot(), b0 = b.snapshot(), v0 = v.snapshot();

    // Takes the layer by value, so each row gets an altered copy and the layers a, b, v and y stay
    // as they were.
    auto with = [](ak_tde_layer l, auto change) {
        change(l);
        return l;
    };
    const ak_tde_layer good = v.layer;
    // Each row spoils one layer and pairs it with a good one. For the oversized layer, 65535 x
    // 65535 x 2 bytes does not fit in 32 bits, so a size computed in 32 bits would come out too
    // small.
    struct {
        const char *what;
        ak_tde_layer src, dst;
    } rows[] = {
        {"unknown format", with(a.layer, [](auto &l) { l.format_param = 3; }), good},
        {"area leaves the layer", a.layer, with(good, [](auto &l) { l.pos_left = 1; })},
        {"area below the layer", a.layer, with(good, [](auto &l) { l.pos_top = 10, l.pos_height = 7; })},
        {"empty area", with(a.layer, [](auto &l) { l.pos_width = 0; }), good},
        {"no such address", with(a.layer, [](auto &l) { l.phyaddr = 0x12345678; }), good},
        {"address 0", a.layer, with(good, [](auto &l) { l.phyaddr = 0; })},
        {"layer runs into the next block", with(a.layer, [](auto &l) { l.height = 128, l.pos_height = 128; }), good},
        {"destination runs into the next block", v.layer,
         with(a.layer, [](auto &l) { l.height = 128, l.pos_top = 100, l.pos_height = 16, l.pos_width = 16; })},
        {"layer far larger than memory",
         with(a.layer, [](auto &l) { l.width = 65535, l.height = 65535, l.pos_left = 65000, l.pos_width = 16; }), good},
        {"4:2:0 destination", v.layer, y.layer},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ak_tde_layer src = r.src, dst = r.dst;
        // A blit refuses areas of different sizes, so they are made equal to leave the row's own
        // defect as the cause. This cuts the source area of "layer runs into the next block" to 16
        // rows inside a: it is the layer's full 8192 bytes that must be refused.
        src.pos_width = dst.pos_width = std::min(src.pos_width, dst.pos_width);
        src.pos_height = dst.pos_height = std::min(src.pos_height, dst.pos_height);
        EXPECT_EQ(ak_tde_opt_blit(&src, &dst), -1);
        EXPECT_EQ(ak_tde_opt_scale(&src, &dst), -1);
        ak_tde_cmd cmd{};
        cmd.opt = AK_TDE_OPT_COLORKEY_BLEND;
        cmd.colorkey = 0xFFFFFF;
        cmd.colorkey_enable = 1;
        cmd.src = src;
        cmd.dst = dst;
        EXPECT_EQ(ak_tde_opt(&cmd), -1);
        // Fill is tried where the destination has an address other than v's and is not 4:2:0,
        // which leaves "address 0" and "destination runs into the next block".
        if (dst.format_param != AK_TDE_FMT_YUV420 && dst.phyaddr != good.phyaddr) {
            EXPECT_EQ(ak_tde_opt_fillrect(&dst, 0xFFFF), -1);
        }
        // Checked after each row, so a refused call that wrote something is reported under the row
        // that caused it.
        EXPECT_EQ(a.snapshot(), a0);
        EXPECT_EQ(b.snapshot(), b0);
        EXPECT_EQ(v.snapshot(), v0);
    }
    // Here the area covers all 128 rows, so a fill that went ahead would overwrite b.
    const ak_tde_layer long_a = with(a.layer, [](auto &l) { l.height = 128, l.pos_height = 128; });
    EXPECT_EQ(ak_tde_opt_fillrect(&long_a, 0), -1);
    EXPECT_EQ(b.snapshot(), b0);

    // Operations the engine does not know, and missing layers.
    ak_tde_layer vs = v.layer, vd = with(v.layer, [](auto &l) { l.pos_width = 8; });
    EXPECT_EQ(ak_tde_opt_blit(&vs, &vd), -1);  // a blit never scales
    ak_tde_cmd unknown{};
    // Source and destination are the same valid layer, which leaves the operation number as the
    // reason to refuse.
    unknown.opt = 3;
    unknown.src = unknown.dst = v.layer;
    EXPECT_EQ(ak_tde_opt(&unknown), -1);
    EXPECT_EQ(ak_tde_opt(nullptr), -1);
    EXPECT_EQ(ak_tde_opt_blit(nullptr, &vs), -1);
    EXPECT_EQ(ak_tde_opt_fillrect(nullptr, 0), -1);
    EXPECT_EQ(v.snapshot(), v0);
}

// Under ThreadSanitizer the engine's pixel loops run unchecked and each operation reports the
// rows it reads and writes: a thread touching those rows without a lock is still a race, one
// touching pixels beside the areas is not. Each case runs in a child, whose exit status the
// sanitizer sets when it reported.
TEST(Tde, SanitizerSeesTheRowsAnOperationTouches)
{
#if !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a ThreadSanitizer build's check";
#else
    // Each child starts the test program afresh instead of carrying on from a fork, as suits cases
    // that start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    [[maybe_unused]] static volatile uint32_t kept;  // a read whose value is kept is made
    // The destination area spans 8 to 23 both ways, so (9, 9) is inside and (2, 2) beside it. The
    // source area starts at (4, 4), chroma (2, 2), so its first V sample is byte 256 + 64 + 2 * 8
    // + 2 = 338.
    struct {
        const char *what;
        bool race;
        void (*touch)(test_layer_t &src, test_layer_t &dst);
    } rows[] = {
        {"destination read inside the area", true, [](test_layer_t &, test_layer_t &d) { kept = d.px24(9, 9); }},
        {"destination read beside the area", false, [](test_layer_t &, test_layer_t &d) { kept = d.px24(2, 2); }},
        // The first V sample of the source area's first row: the last of the planes.
        {"source chroma written inside the area", true,
         [](test_layer_t &s, test_layer_t &) { s.mem[16 * 16 + 8 * 8 + 2 * 8 + 2] = 0x80; }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        auto run = [&r] {
            test_layer_t src(16, 16, AK_TDE_FMT_YUV420), dst(32, 32, AK_TDE_FMT_RGB888);
            src.area(4, 4, 8, 8);
            dst.area(8, 8, 16, 16);
            // Relaxed: the flag orders nothing, so the engine's accesses and the touch stay
            // unordered for the sanitizer, however the threads ran.
            std::atomic<bool> done{false};
            std::thread engine([&] {
                ak_tde_opt_scale(&src.layer, &dst.layer);
                done.store(true, std::memory_order_relaxed);
            });
            // Waiting for the flag puts the touch after the engine's work in time, while the
            // relaxed order still leaves the two unordered for the sanitizer.
            while (!done.load(std::memory_order_relaxed))
                std::this_thread::yield();
            // The touch must come before join(): joining orders the two threads, and no race would
            // be reported after it.
            r.touch(src, dst);
            engine.join();
            // Asks for status 0, which the sanitizer replaces with a failing one if it reported a
            // race. The layers' destructors do not run on this path.
            std::exit(0);
        };
        // A race must give both a non-zero status, whichever one the sanitizer is set to use, and
        // its report on stderr. The other case must exit with 0, so a false report fails it.
        if (r.race)
            EXPECT_EXIT(run(), [](int st) { return WIFEXITED(st) && WEXITSTATUS(st) != 0; },
                        "ThreadSanitizer: data race");
        else
            EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
    }
#endif
}

}  // namespace
