// QR-code canvas: the drawn symbol decodes (zbarimg) to the text, the scaling rule holds, and
// nothing is written outside the buffer the descriptor names.
#include <lodepng.h>
#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/run_tool.h"
#include "drive_test_env.h"
#include "qr_canvas.h"

namespace {

constexpr uint16_t kCanary = 0xA5A5;
constexpr uint16_t kBlack = 0x0000;
constexpr uint16_t kWhite = 0xFFFF;

// Printable text of a given length that is not one repeated letter.
std::string text_of(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += (char)('!' + (i * 7 + i / 13) % 94);
    return s;
}

// A caller's pixel buffer: `guard` extra pixels after the part the board knows about.
class Buffer {
public:
    Buffer(uint32_t w, uint32_t h, size_t guard = 64) : w_(w), h_(h), px_((size_t)w * h + guard, kCanary)
    {
        handle_ = board_handle_register(px_.data(), (size_t)w * h * 2);
        dsc_ = rom_img_dsc_t{ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, handle_, ROM_IMG_RAW_EXTENT(w, h)};
    }
    ~Buffer() { board_handle_unregister(px_.data()); }
    uint16_t at(uint32_t x, uint32_t y) const { return px_[(size_t)y * w_ + x]; }
    bool guard_intact() const
    {
        return std::all_of(px_.begin() + (ptrdiff_t)w_ * h_, px_.end(), [](uint16_t v) { return v == kCanary; });
    }
    // The square [0, side) as a PNG with a white border, as the screen frames it.
    std::string png(const std::filesystem::path &dir, uint32_t side, uint32_t border = 10) const
    {
        uint32_t out = side + 2 * border;
        std::vector<uint8_t> rgb((size_t)out * out * 3, 255);
        for (uint32_t y = 0; y < side; y++)
            for (uint32_t x = 0; x < side; x++) {
                uint16_t c = at(x, y);
                uint8_t *p = &rgb[((size_t)(y + border) * out + x + border) * 3];
                p[0] = (uint8_t)((c >> 11) << 3);
                p[1] = (uint8_t)(((c >> 5) & 0x3F) << 2);
                p[2] = (uint8_t)((c & 0x1F) << 3);
            }
        std::string path = (dir / ("qr-" + std::to_string(w_) + "x" + std::to_string(h_) + ".png")).string();
        EXPECT_EQ(lodepng_encode24_file(path.c_str(), rgb.data(), out, out), 0u);
        return path;
    }
    const rom_img_dsc_t *dsc() const { return &dsc_; }
    rom_img_dsc_t dsc_;

private:
    uint32_t w_, h_;
    std::vector<uint16_t> px_;
    uint32_t handle_ = 0;
};

std::string zbar(const std::string &png)
{
    std::string out;
    EXPECT_EQ(test_support::run_output({"zbarimg", "-q", "--raw", png}, &out), 0) << png;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class QrCanvasTest : public DriveTest {
protected:
    lv_obj_t *make(const Buffer &b, uint16_t dark = kBlack, uint16_t light = kWhite)
    {
        lv_color_t d, l;
        d.full = dark;
        l.full = light;
        return qr_canvas_create(lv_scr_act(), b.dsc(), 240, d, l);
    }
};

TEST_F(QrCanvasTest, SymbolDecodesToTheText)
{
    struct Case {
        size_t len;
        uint32_t side;
    };
    // Short and long texts up to the largest symbol at level medium (2331 bytes, version 40).
    for (Case c : {Case{1, 300}, Case{28, 300}, Case{60, 300}, Case{300, 300}, Case{1200, 600}, Case{2331, 600}}) {
        SCOPED_TRACE(std::to_string(c.len) + " bytes");
        Buffer b(c.side, c.side);
        lv_obj_t *qr = make(b);
        ASSERT_NE(qr, nullptr);
        std::string text = text_of(c.len);
        ASSERT_EQ(qr_canvas_update(qr, text.data(), (uint32_t)text.size()), 1);
        EXPECT_EQ(zbar(b.png(root_, c.side)), text);
        EXPECT_TRUE(b.guard_intact());
        qr_canvas_delete(qr);
    }
}

TEST_F(QrCanvasTest, ScaleAndMargins)
{
    // 60 bytes at 300 px: version 4 (33 modules), scale 9, margin 1 on the left and top,
    // 2 light pixels on the right and bottom.
    Buffer b(300, 300);
    lv_obj_t *qr = make(b);
    std::string text = text_of(60);
    ASSERT_EQ(qr_canvas_update(qr, text.data(), 60), 1);
    for (uint32_t i = 0; i < 300; i++) {
        for (uint32_t edge : {0u, 298u, 299u}) {
            ASSERT_EQ(b.at(edge, i), kWhite) << "column " << edge << " row " << i;
            ASSERT_EQ(b.at(i, edge), kWhite) << "row " << edge << " column " << i;
        }
    }
    // Finder patterns: 7 dark modules (63 px) then a light separator, at the three corners.
    for (uint32_t x0 : {1u, 1u + 26 * 9}) {
        for (uint32_t x = x0; x < x0 + 63; x++)
            ASSERT_EQ(b.at(x, 1), kBlack) << x;
        EXPECT_EQ(b.at(x0 - 1, 1), kWhite);
        EXPECT_EQ(b.at(x0 + 63, 1), kWhite);
    }
    for (uint32_t y = 1 + 26 * 9; y < 1 + 33 * 9; y++)
        ASSERT_EQ(b.at(1, y), kBlack) << y;
    // Every pixel of a module has the module's colour, module x across and y down, as the
    // library's C++ twin encodes the same text (a mirrored symbol still scans, so zbarimg
    // alone would not tell).
    qrcodegen::QrCode want =
        qrcodegen::QrCode::encodeBinary(std::vector<uint8_t>(text.begin(), text.end()), qrcodegen::QrCode::Ecc::MEDIUM);
    ASSERT_EQ(want.getSize(), 33);
    for (uint32_t my = 0; my < 33; my++)
        for (uint32_t mx = 0; mx < 33; mx++) {
            uint16_t c = want.getModule((int)mx, (int)my) ? kBlack : kWhite;
            for (uint32_t k = 0; k < 81; k++)
                ASSERT_EQ(b.at(1 + mx * 9 + k % 9, 1 + my * 9 + k / 9), c) << mx << "," << my;
        }
}

TEST_F(QrCanvasTest, TwoColoursOnly)
{
    Buffer b(150, 150);
    lv_obj_t *qr = make(b, 0x001F, 0xF800);
    ASSERT_EQ(qr_canvas_update(qr, "door 1", 6), 1);
    size_t dark = 0;
    for (uint32_t y = 0; y < 150; y++)
        for (uint32_t x = 0; x < 150; x++) {
            uint16_t c = b.at(x, y);
            ASSERT_TRUE(c == 0x001F || c == 0xF800) << x << "," << y;
            dark += c == 0x001F;
        }
    EXPECT_GT(dark, 150u * 150 / 4);
}

TEST_F(QrCanvasTest, LengthsAndSymbolsThatDoNotFit)
{
    struct Case {
        size_t len;
        uint32_t side;
        int result;
        bool all_light; // else: untouched when refused, a symbol when drawn
    };
    const Case cases[] = {
        {3919, 300, 0, false}, // refused before the encoder
        {3918, 300, 0, false}, // handed to the encoder, which has no version for it
        {2332, 300, 0, false}, // one byte over version 40 at level medium
        {0, 300, 1, false},    // an empty text is a valid symbol
        {10, 20, 1, true},     // 21 modules in 20 pixels: scale 0, all light
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.len) + " bytes in " + std::to_string(c.side));
        Buffer b(c.side, c.side);
        lv_obj_t *qr = make(b);
        std::string text = text_of(c.len);
        EXPECT_EQ(qr_canvas_update(qr, text.data(), (uint32_t)text.size()), c.result);
        size_t canary = 0, white = 0;
        for (uint32_t y = 0; y < c.side; y++)
            for (uint32_t x = 0; x < c.side; x++) {
                canary += b.at(x, y) == kCanary;
                white += b.at(x, y) == kWhite;
            }
        size_t all = (size_t)c.side * c.side;
        if (c.result == 0)
            EXPECT_EQ(canary, all);
        else if (c.all_light)
            EXPECT_EQ(white, all);
        else
            EXPECT_EQ(zbar(b.png(root_, c.side)), text);
        EXPECT_TRUE(b.guard_intact());
        qr_canvas_delete(qr);
    }
}

TEST_F(QrCanvasTest, DrawsOnlyInsideTheBuffer)
{
    struct Shape {
        uint32_t w, h;
    };
    // Wider than high, higher than wide: the symbol takes the largest square that fits and
    // nothing beyond the buffer (or beside the square) is written.
    for (Shape s : {Shape{300, 100}, Shape{100, 300}, Shape{301, 299}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        Buffer b(s.w, s.h, 4096);
        lv_obj_t *qr = make(b);
        ASSERT_NE(qr, nullptr);
        EXPECT_EQ(lv_obj_get_width(qr), (lv_coord_t)s.w);
        EXPECT_EQ(lv_obj_get_height(qr), (lv_coord_t)s.h);
        ASSERT_EQ(qr_canvas_update(qr, "pair:0123456789", 15), 1);
        EXPECT_TRUE(b.guard_intact());
        uint32_t side = std::min(s.w, s.h);
        for (uint32_t y = 0; y < s.h; y++) {
            for (uint32_t x = 0; x < s.w; x++) {
                if (x >= side || y >= side) {
                    ASSERT_EQ(b.at(x, y), kCanary) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(zbar(b.png(root_, side)), "pair:0123456789");
        qr_canvas_delete(qr);
    }
}

TEST_F(QrCanvasTest, UnusableDescriptorsDrawNothing)
{
    Buffer b(100, 100);
    struct Case {
        const char *what;
        rom_img_dsc_t dsc;
    };
    const Case cases[] = {
        {"larger than the buffer", {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, b.dsc_.location, ROM_IMG_RAW_EXTENT(100, 101)}},
        {"unknown address", {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, 0, ROM_IMG_RAW_EXTENT(100, 100)}},
        {"a pack image", {ROM_IMG_TAG, ROM_IMG_KIND_PNG, 0, b.dsc_.location, 200}},
        {"not a descriptor", {'X', ROM_IMG_KIND_RAW, 0, b.dsc_.location, ROM_IMG_RAW_EXTENT(100, 100)}},
        {"zero size", {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, b.dsc_.location, 0}},
    };
    for (const Case &c : cases) {
        lv_color_t d, l;
        d.full = kBlack;
        l.full = kWhite;
        lv_obj_t *qr = qr_canvas_create(lv_scr_act(), &c.dsc, 240, d, l);
        ASSERT_NE(qr, nullptr) << c.what;
        EXPECT_EQ(qr_canvas_update(qr, "x", 1), 0) << c.what;
        qr_canvas_delete(qr);
    }
    for (uint32_t i = 0; i < 100 * 100; i++)
        ASSERT_EQ(b.at(i % 100, i / 100), kCanary);
    EXPECT_TRUE(b.guard_intact());
}

TEST_F(QrCanvasTest, CreateAndDelete)
{
    Buffer b(300, 300);
    uint32_t before = lv_obj_count_children(lv_scr_act());
    lv_obj_t *qr = make(b);
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(lv_obj_get_parent(qr), lv_scr_act());
    EXPECT_EQ(lv_obj_count_children(lv_scr_act()), before + 1);
    EXPECT_EQ(qr_canvas_create(lv_scr_act(), nullptr, 240, lv_color_t{}, lv_color_t{}), nullptr);
    qr_canvas_delete(qr);
    EXPECT_EQ(lv_obj_count_children(lv_scr_act()), before);
}

} // namespace

namespace {

// On a screen: the canvas shows the buffer through the image model's raw-buffer decoder, and a
// new text shows at the next refresh (the buffer is drawn from the caller's memory).
TEST_F(QrCanvasTest, ScreenShowsTheBuffer)
{
    Buffer b(300, 300);
    lv_obj_t *qr = make(b);
    ASSERT_NE(qr, nullptr);
    lv_obj_set_pos(qr, 20, 10);
    for (const char *text : {"first text", "a second, longer text for the same canvas"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(qr_canvas_update(qr, text, (uint32_t)std::strlen(text)), 1);
        refresh();
        size_t differ = 0;
        for (uint32_t y = 0; y < 300; y++)
            for (uint32_t x = 0; x < 300; x++)
                differ += px((lv_coord_t)(20 + x), (lv_coord_t)(10 + y)) != b.at(x, y);
        EXPECT_EQ(differ, 0u);
    }
    qr_canvas_delete(qr);
}

} // namespace
