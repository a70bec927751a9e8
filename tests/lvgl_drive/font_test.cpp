// Font driver: metrics and bitmaps against FreeType rendering the same file directly, the
// sizes of the screens, glyphs too large for the small-bitmap cache, and a font file that is
// missing or broken; letters a face lacks drawn as its missing glyph, and the board image's
// font with the bullet of hidden pass phrases.
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <lodepng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "drive_test_env.h"
#include "lv_freetype.h"

// FreeType's own calls counted: glyphs loaded (rendered), font files opened and faces closed.
// This program's definitions come before the library's, and FreeType's caches call them through
// its own symbol table, so every load, open and close of the driver passes here.
namespace ft_calls {
int loads;
int opens;
int closes;
template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
} // namespace ft_calls

extern "C" FT_Error FT_Load_Glyph(FT_Face face, FT_UInt index, FT_Int32 flags)
{
    static auto real = ft_calls::next<FT_Error (*)(FT_Face, FT_UInt, FT_Int32)>("FT_Load_Glyph");
    ft_calls::loads++;
    return real(face, index, flags);
}

extern "C" FT_Error FT_New_Face(FT_Library library, const char *path, FT_Long index, FT_Face *face)
{
    static auto real = ft_calls::next<FT_Error (*)(FT_Library, const char *, FT_Long, FT_Face *)>("FT_New_Face");
    ft_calls::opens++;
    return real(library, path, index, face);
}

extern "C" FT_Error FT_Done_Face(FT_Face face)
{
    static auto real = ft_calls::next<FT_Error (*)(FT_Face)>("FT_Done_Face");
    ft_calls::closes += face != nullptr;
    return real(face);
}

namespace {

// Every pixel size the screens use, in the order lv_init makes them.
constexpr uint16_t kScreenSizes[] = {20, 25, 30, 28, 35, 40, 144, 180};
// The small-bitmap cache keeps sizes in bytes and offsets in signed bytes.
bool too_large_for_sbit(const FT_GlyphSlot s)
{
    long adv = (s->advance.x + 32) >> 6;
    return s->bitmap.width > 255 || s->bitmap.rows > 255 || s->bitmap_left < -128 || s->bitmap_left > 127 ||
           s->bitmap_top < -128 || s->bitmap_top > 127 || adv > 127;
}

// FreeType on its own, without caches: what the driver must agree with.
class Direct {
public:
    explicit Direct(uint16_t px)
    {
        EXPECT_EQ(FT_Init_FreeType(&lib_), 0);
        EXPECT_EQ(FT_New_Face(lib_, kTestFont, 0, &face_), 0);
        EXPECT_EQ(FT_Set_Pixel_Sizes(face_, px, px), 0);
    }
    ~Direct()
    {
        FT_Done_Face(face_);
        FT_Done_FreeType(lib_);
    }
    FT_GlyphSlot render_index(FT_UInt index)
    {
        EXPECT_EQ(FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT | FT_LOAD_RENDER), 0);
        return face_->glyph;
    }
    FT_GlyphSlot render(uint32_t letter) { return render_index(FT_Get_Char_Index(face_, letter)); }
    FT_Face face_ = nullptr;

private:
    FT_Library lib_ = nullptr;
};

void expect_same_glyph(const lv_font_t *font, uint32_t letter, FT_GlyphSlot s, const std::string &what)
{
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, letter, 0)) << what;
    EXPECT_EQ(g.adv_w, (s->advance.x + 32) >> 6) << what;
    EXPECT_EQ(g.box_w, s->bitmap.width) << what;
    EXPECT_EQ(g.box_h, s->bitmap.rows) << what;
    EXPECT_EQ(g.ofs_x, s->bitmap_left) << what;
    EXPECT_EQ(g.ofs_y, s->bitmap_top - (int)s->bitmap.rows) << what;
    EXPECT_EQ(g.bpp, 8) << what;
    if (g.box_w == 0)
        return;
    const uint8_t *bm = lv_font_get_glyph_bitmap(font, letter);
    ASSERT_NE(bm, nullptr) << what;
    size_t diff = 0;
    for (unsigned r = 0; r < s->bitmap.rows; r++)
        for (unsigned c = 0; c < s->bitmap.width; c++)
            diff += bm[r * g.box_w + c] != s->bitmap.buffer[r * s->bitmap.pitch + c];
    EXPECT_EQ(diff, 0u) << what << ": pixels that differ";
}

class FontTest : public DriveTest {
protected:
    void SetUp() override
    {
        DriveTest::SetUp();
        install_font(kTestFont);
        ASSERT_EQ(lv_freetype_init(0, 0, 524288), 1);
    }
    void TearDown() override
    {
        lv_freetype_destroy();
        DriveTest::TearDown();
    }
};

TEST_F(FontTest, ScreenSizesMatchTheFaceAndDrawEveryGlyph)
{
    // Latin, digits of the clock, Cyrillic, the degree sign; capitals and wide letters reach
    // past the small-bitmap cache's limits at 144 and 180 pixels.
    const uint32_t letters[] = {'A', 'g', 'W', 'M', '0', '8', '@', 0x0416 /* Ж */, 0x2103 /* ℃ */, ' '};
    for (uint16_t px : kScreenSizes) {
        SCOPED_TRACE("size " + std::to_string(px));
        lv_font_t *font = nullptr;
        ASSERT_EQ(lv_ft_font_init_cache(&font, px), 1);
        ASSERT_NE(font, nullptr);
        EXPECT_FALSE(lv_ft_font_is_fallback(font));
        Direct d(px);
        const FT_Size_Metrics &m = d.face_->size->metrics;
        EXPECT_EQ(font->line_height, (m.height >> 6) + 10);
        EXPECT_EQ(font->base_line, -(m.descender >> 6));
        EXPECT_EQ(font->subpx, LV_FONT_SUBPX_NONE);
        EXPECT_EQ(font->underline_position, FT_MulFix(d.face_->underline_position, m.y_scale) >> 6);
        EXPECT_GE(font->underline_thickness, 1);

        int large = 0;
        for (uint32_t letter : letters) {
            FT_GlyphSlot s = d.render(letter);
            large += too_large_for_sbit(s);
            // The second time round the glyph comes from where the first lookup left it.
            for (const char *pass : {" first", " again"})
                expect_same_glyph(font, letter, s, "U+" + std::to_string(letter) + pass);
        }
        // The large sizes really take the other road; the small ones never need it.
        if (px >= 144)
            EXPECT_GT(large, 0);
        else
            EXPECT_EQ(large, 0);
        lv_ft_font_destroy(font);
    }
}

// Leaves freed heap blocks of many sizes full of a pattern, as a program that has run a while
// does: records FreeType allocates next start out with that pattern unless it clears them.
void dirty_heap()
{
    std::vector<void *> blocks;
    for (size_t size = 16; size <= 4096; size += 16)
        for (int i = 0; i < 16; i++) {
            void *b = std::malloc(size);
            std::memset(b, 0xA5, size);
            blocks.push_back(b);
        }
    for (void *b : blocks)
        std::free(b);
}

// Once every font has drawn a text, drawing it again in any order of sizes (small glyphs and the
// clock's large ones) renders nothing, however the heap was left before. With the limits
// lv_init gives, faces closed to make room are opened again from the file, glyphs are not.
TEST_F(FontTest, CachedGlyphsAreNeverRenderedAgain)
{
    dirty_heap();
    ASSERT_EQ(lv_freetype_init(LV_FT_CACHE_FACES, LV_FT_CACHE_SIZES, LV_FT_CACHE_BYTES), 1);
    ft_calls::opens = 0;
    std::vector<lv_font_t *> fonts;
    for (uint16_t px : kScreenSizes)
        ASSERT_EQ(lv_ft_font_init_cache(&fonts.emplace_back(), px), 1) << px;
    const char *text = "Settings 12:45 WM@";
    auto draw_all = [&] {
        for (lv_font_t *font : fonts)
            for (const char *p = text; *p; p++) {
                lv_font_glyph_dsc_t g;
                ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, (uint8_t)*p, 0));
                if (g.box_w != 0) {
                    ASSERT_NE(lv_font_get_glyph_bitmap(font, (uint8_t)*p), nullptr);
                }
            }
    };
    draw_all();
    for (int round = 0; round < 3; round++) {
        ft_calls::loads = 0;
        draw_all();
        EXPECT_EQ(ft_calls::loads, 0) << "round " << round;
    }
    for (lv_font_t *font : fonts)
        lv_ft_font_destroy(font);
}

// The fonts lv_init makes share FreeType's default number of open faces (2): after glyphs of
// all eight, each its own face identity, the cache manager holds no more than that.
TEST_F(FontTest, ScreenFontsKeepFreeTypesDefaultNumberOfFacesOpen)
{
    constexpr int kFreeTypeDefaultFaces = 2;
    lv_deinit();
    ft_calls::opens = ft_calls::closes = 0;
    lv_init(); // with the font file in place
    lv_font_t *const fonts[] = {lv_ft_font_20, lv_ft_font_25,  lv_ft_font_30, lv_ft_font_28,
                                lv_ft_font_35, lv_ft_font_40, lv_ft_font_144, lv_ft_font_180};
    std::vector<const void *> faces;
    for (lv_font_t *font : fonts) {
        ASSERT_NE(font, nullptr);
        ASSERT_FALSE(lv_ft_font_is_fallback(font));
        faces.push_back(static_cast<const lv_ft_font_dsc_t *>(font->dsc)->face);
        for (const char *p = "Door 12:45"; *p; p++) {
            lv_font_glyph_dsc_t g;
            ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, (uint8_t)*p, 0));
        }
        EXPECT_LE(ft_calls::opens - ft_calls::closes, kFreeTypeDefaultFaces);
    }
    std::sort(faces.begin(), faces.end());
    EXPECT_EQ(std::unique(faces.begin(), faces.end()), faces.end()) << "one face identity per font";
    EXPECT_GE(ft_calls::opens, (int)LV_FT_FONT_COUNT);
}

TEST_F(FontTest, ControlCharactersAndMissingLetters)
{
    lv_font_t *font = nullptr;
    ASSERT_EQ(lv_ft_font_init_cache(&font, 20), 1);
    for (uint32_t c : {0x00u, 0x09u, 0x0Au, 0x0Du, 0x1Fu}) {
        lv_font_glyph_dsc_t g;
        g.adv_w = 99;
        ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, c, 'A')) << c;
        EXPECT_EQ(g.adv_w, 0) << c;
        EXPECT_EQ(g.box_w * g.box_h, 0) << c;
        EXPECT_EQ(g.bpp, 0) << c;
    }
    // A letter the face does not have is its missing-glyph shape (glyph 0), with that glyph's
    // advance and bitmap, whatever the letter.
    Direct d(20);
    FT_GlyphSlot notdef = d.render_index(0);
    ASSERT_GT(notdef->bitmap.width * notdef->bitmap.rows, 0u) << "the test face draws its missing glyph";
    for (uint32_t c : {0x4E2Du /* 中 */, 0xE000u /* private use */, 0x10FFFDu}) {
        ASSERT_EQ(FT_Get_Char_Index(d.face_, c), 0u) << c;
        expect_same_glyph(font, c, d.render_index(0), "missing U+" + std::to_string(c));
    }
    // Text layout sees control characters as nothing and a missing letter as the missing
    // glyph's advance.
    lv_font_glyph_dsc_t g0;
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g0, 0xE000, 0));
    struct Row {
        const char *text;
        lv_coord_t wider_than_ab;
    };
    const Row rows[] = {{"A\x01\x02" "B", 0}, {"A\xEE\x80\x80" "B", (lv_coord_t)g0.adv_w},
                        {"A\xEE\x80\x80\xEE\x80\x80" "B", (lv_coord_t)(2 * g0.adv_w)}};
    lv_point_t ab;
    _lv_txt_get_size(&ab, "AB", font, 0, 0, LV_COORD_MAX, LV_TXT_FLAG_NONE);
    for (const Row &r : rows) {
        lv_point_t size;
        _lv_txt_get_size(&size, r.text, font, 0, 0, LV_COORD_MAX, LV_TXT_FLAG_NONE);
        EXPECT_EQ(size.x, ab.x + r.wider_than_ab) << r.text;
    }
    lv_ft_font_destroy(font);
}

// A missing letter is drawn: between "A" and "B" the missing glyph's box shows its ink, where
// "AB" has none, and "B" moves right by the missing glyph's advance.
TEST_F(FontTest, MissingLetterIsDrawnAsTheMissingGlyph)
{
    lv_font_t *font = nullptr;
    ASSERT_EQ(lv_ft_font_init_cache(&font, 40), 1);
    lv_obj_set_style_local_bg_opa(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    auto ink_columns = [&](const char *text) {
        lv_obj_clean(lv_scr_act());
        lv_obj_t *label = lv_label_create(lv_scr_act(), nullptr);
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
        lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_label_set_text(label, text);
        lv_obj_set_pos(label, 0, 0);
        refresh();
        std::vector<bool> ink(kHor, false);
        for (lv_coord_t x = 0; x < kHor; x++)
            for (lv_coord_t y = 0; y < font->line_height && !ink[(size_t)x]; y++)
                ink[(size_t)x] = px(x, y) != 0x0000;
        return ink;
    };
    lv_font_glyph_dsc_t a, g0;
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &a, 'A', 0));
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g0, 0xE000, 0));
    auto plain = ink_columns("AB");
    auto with = ink_columns("A\xEE\x80\x80" "B");
    // The missing glyph's own box, right after "A".
    int box_ink = 0;
    for (int x = a.adv_w + g0.ofs_x; x < a.adv_w + g0.ofs_x + g0.box_w; x++)
        box_ink += with[(size_t)x];
    EXPECT_GT(box_ink, 0) << "something is drawn where the letter is missing";
    // "B" in the same columns, shifted by the missing glyph's advance.
    for (int x = a.adv_w; x + g0.adv_w < kHor && x < 200; x++)
        EXPECT_EQ(with[(size_t)(x + g0.adv_w)], plain[(size_t)x]) << x;
    lv_obj_clean(lv_scr_act());
    lv_ft_font_destroy(font);
}

TEST_F(FontTest, BitmapIsTheGlyphAskedFor)
{
    // Metrics of another glyph, even of another font, in between do not mix up bitmaps.
    lv_font_t *f20 = nullptr, *f180 = nullptr;
    ASSERT_EQ(lv_ft_font_init_cache(&f20, 20), 1);
    ASSERT_EQ(lv_ft_font_init_cache(&f180, 180), 1);
    Direct d(180);
    FT_GlyphSlot s = d.render('W');
    std::vector<uint8_t> want(s->bitmap.buffer, s->bitmap.buffer + (size_t)s->bitmap.rows * s->bitmap.pitch);
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(f180, &g, 'W', 0));
    ASSERT_TRUE(lv_font_get_glyph_dsc(f20, &g, 'i', 0));
    const uint8_t *bm = lv_font_get_glyph_bitmap(f180, 'W');
    ASSERT_NE(bm, nullptr);
    ASSERT_EQ((unsigned)s->bitmap.pitch, s->bitmap.width);
    EXPECT_EQ(std::vector<uint8_t>(bm, bm + want.size()), want);
    lv_ft_font_destroy(f20);
    lv_ft_font_destroy(f180);
}

// Two lines of a label are one line height apart, at a normal and at the clock's size.
TEST_F(FontTest, LabelLinesAreOneLineHeightApart)
{
    for (uint16_t size : {20, 144}) {
        lv_font_t *font = nullptr;
        ASSERT_EQ(lv_ft_font_init_cache(&font, size), 1);
        lv_obj_clean(lv_scr_act());
        lv_obj_t *label = lv_label_create(lv_scr_act(), nullptr);
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
        lv_obj_set_style_local_text_color(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_obj_set_style_local_bg_opa(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
        lv_obj_set_style_local_bg_color(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
        lv_label_set_text(label, "I\nI");
        lv_obj_set_pos(label, 0, 0);
        EXPECT_EQ(lv_obj_get_height(label), 2 * font->line_height) << size;
        refresh();
        // The first row of each letter's stem, found in the column through its middle.
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, 'I', 0));
        lv_coord_t x = (lv_coord_t)(g.ofs_x + g.box_w / 2);
        std::vector<lv_coord_t> tops;
        bool was_ink = false;
        for (lv_coord_t y = 0; y < kVer; y++) {
            bool ink = px(x, y) != 0x0000;
            if (ink && !was_ink)
                tops.push_back(y);
            was_ink = ink;
        }
        ASSERT_EQ(tops.size(), 2u) << size;
        EXPECT_EQ(tops[1] - tops[0], font->line_height) << size;
        // The stem is as high as FreeType draws it.
        lv_coord_t run = 0;
        for (lv_coord_t y = tops[0]; y < kVer && px(x, y) != 0x0000; y++)
            run++;
        EXPECT_EQ(run, g.box_h) << size;
        lv_obj_clean(lv_scr_act());
        lv_ft_font_destroy(font);
    }
}

TEST_F(FontTest, RestartKeepsFontsWorking)
{
    lv_font_t *font = nullptr;
    ASSERT_EQ(lv_ft_font_init_cache(&font, 25), 1);
    lv_font_glyph_dsc_t before, after;
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &before, 'Q', 0));
    ASSERT_EQ(lv_freetype_init(0, 0, 524288), 1);
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &after, 'Q', 0));
    EXPECT_EQ(std::make_tuple(before.adv_w, before.box_w, before.box_h, before.ofs_x, before.ofs_y),
              std::make_tuple(after.adv_w, after.box_w, after.box_h, after.ofs_x, after.ofs_y));
    lv_ft_font_destroy(font);
}

// A missing or broken font file: the errors are logged, every font becomes a stand-in of its
// size, and a label with it still lays out and draws.
struct BadFile {
    const char *name;
    std::string content; // empty name = no file at all
};

class FontFileTest : public DriveTest, public ::testing::WithParamInterface<BadFile> {
protected:
    void TearDown() override
    {
        lv_freetype_destroy();
        DriveTest::TearDown();
    }
};

TEST_P(FontFileTest, FontsFallBackAndTextLaysOut)
{
    const BadFile &bad = GetParam();
    if (!bad.content.empty() || std::string(bad.name) == "empty") {
        std::filesystem::path p = board_path("/app/app/sat_dax.ttf");
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bad.content;
    }
    ASSERT_EQ(lv_freetype_init(0, 0, 524288), 1);
    for (uint16_t px : kScreenSizes) {
        SCOPED_TRACE("size " + std::to_string(px));
        log_.clear();
        lv_font_t *font = nullptr;
        EXPECT_EQ(lv_ft_font_init_cache(&font, px), 0);
        int open_err = log_find("FT_New_Face error:");
        ASSERT_GE(open_err, 0);
        EXPECT_GE(log_find("Failed to LookupSize", open_err + 1), 0);
        ASSERT_NE(font, nullptr);
        EXPECT_TRUE(lv_ft_font_is_fallback(font));
        EXPECT_GT(font->line_height, px);

        lv_obj_clean(lv_scr_act());
        lv_obj_t *label = lv_label_create(lv_scr_act(), nullptr);
        lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
        lv_label_set_text(label, "Ab 12\nЖ℃");
        EXPECT_GT(lv_obj_get_width(label), px); // five letters side by side
        EXPECT_EQ(lv_obj_get_height(label), 2 * font->line_height);
        std::fill(fb_.begin(), fb_.end(), 0xDEAD);
        refresh();
        lv_ft_font_destroy(font); // a stand-in stays
        EXPECT_TRUE(lv_ft_font_is_fallback(font));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FontFileTest,
                         ::testing::Values(BadFile{"missing", ""}, BadFile{"empty", ""},
                                           BadFile{"notafont", std::string(4096, 'x')},
                                           BadFile{"truncated", std::string("\0\1\0\0\0\x10", 6)}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FontTest, FileGoneAfterStartDrawsNothingButDoesNotFail)
{
    // Faces are reopened on demand: with the file gone later, glyphs are refused, never wrong.
    lv_font_t *font = nullptr;
    ASSERT_EQ(lv_ft_font_init_cache(&font, 30), 1);
    std::filesystem::remove(board_path("/app/app/sat_dax.ttf"));
    ASSERT_EQ(lv_freetype_init(0, 0, 524288), 1); // forgets every open face
    lv_font_glyph_dsc_t g;
    EXPECT_FALSE(lv_font_get_glyph_dsc(font, &g, 'A', 0));
    EXPECT_EQ(lv_font_get_glyph_bitmap(font, 'A'), nullptr);
    lv_obj_t *label = lv_label_create(lv_scr_act(), nullptr);
    lv_obj_set_style_local_text_font(label, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, font);
    lv_label_set_text(label, "AAA");
    EXPECT_EQ(lv_obj_get_height(label), font->line_height);
    refresh();
    lv_obj_del(label);
    lv_ft_font_destroy(font);
}

} // namespace

namespace {

// The board image's font, as the build makes it.
const std::string kBoardFont = std::string(MONITOR_BINARY_DIR) + "/image/app/app/sat_dax.ttf";

class BoardFontTest : public DriveTest {
protected:
    void SetUp() override
    {
        DriveTest::SetUp();
        install_font(kBoardFont);
        ASSERT_EQ(lv_freetype_init(0, 0, 524288), 1);
    }
    void TearDown() override
    {
        lv_obj_clean(lv_scr_act());
        for (lv_font_t *f : fonts_)
            lv_ft_font_destroy(f);
        lv_freetype_destroy();
        DriveTest::TearDown();
    }
    lv_font_t *font(uint16_t px)
    {
        lv_font_t *f = nullptr;
        EXPECT_EQ(lv_ft_font_init_cache(&f, px), 1) << px;
        fonts_.push_back(f);
        return f;
    }
    lv_obj_t *label(const lv_font_t *f, lv_coord_t y, const char *text)
    {
        lv_obj_t *l = lv_label_create(lv_scr_act(), nullptr);
        lv_obj_set_style_local_text_font(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, f);
        lv_obj_set_style_local_text_color(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
        lv_label_set_text(l, text);
        lv_obj_set_pos(l, 20, y);
        return l;
    }
    std::vector<lv_font_t *> fonts_;
};

} // namespace

// The board font shows a letter it lacks as its missing-glyph box and hides a pass phrase with
// real bullets; the screen is kept as missing_glyph_board_font.png in the build folder.
TEST_F(BoardFontTest, MissingLetterAndHiddenPassPhrase)
{
    lv_font_t *f28 = font(28), *f40 = font(40);
    lv_obj_set_style_local_bg_opa(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    label(f28, 20, "Missing letter U+E000:");
    lv_obj_t *missing = label(f40, 70, "Caf\xEE\x80\x80 \xE4\xB8\xAD\xEE\x80\x80\xE6\x96\x87");
    label(f28, 150, "Hidden pass phrase:");
    lv_obj_t *ta = lv_textarea_create(lv_scr_act(), nullptr);
    lv_obj_set_style_local_text_font(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, f40);
    lv_obj_set_style_local_text_color(ta, LV_TEXTAREA_PART_BG, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_obj_set_pos(ta, 20, 200);
    lv_obj_set_size(ta, 440, 90);
    lv_textarea_set_one_line(ta, true);
    lv_textarea_set_pwd_show_time(ta, 0);
    lv_textarea_set_pwd_mode(ta, true);
    lv_textarea_set_text(ta, "Tulip#20");
    refresh();

    // The missing letters take the missing glyph's room: "Caf" + box + " " + 中 + box + 文.
    lv_font_glyph_dsc_t g0;
    ASSERT_TRUE(lv_font_get_glyph_dsc(f40, &g0, 0xE000, 0));
    lv_point_t without;
    _lv_txt_get_size(&without, "Caf \xE4\xB8\xAD\xE6\x96\x87", f40, 0, 0, LV_COORD_MAX, LV_TXT_FLAG_NONE);
    EXPECT_EQ(lv_obj_get_width(missing), without.x + 2 * g0.adv_w);
    // Every hidden character is the font's own bullet, not an asterisk.
    lv_font_glyph_dsc_t bullet;
    ASSERT_TRUE(lv_font_get_glyph_dsc(f40, &bullet, 0x2022, 0));
    EXPECT_NE(bullet.box_w, g0.box_w) << "the bullet is a glyph of its own, not the missing-glyph box";
    std::string shown = lv_label_get_text(lv_textarea_get_label(ta));
    std::string bullets;
    for (int i = 0; i < 8; i++)
        bullets += "\xE2\x80\xA2";
    EXPECT_EQ(shown, bullets);

    std::vector<uint8_t> rgb((size_t)kHor * kVer * 3);
    for (size_t i = 0; i < fb_.size(); i++) {
        uint16_t c = fb_[i];
        rgb[i * 3 + 0] = (uint8_t)(((c >> 11) & 0x1F) * 255 / 31);
        rgb[i * 3 + 1] = (uint8_t)(((c >> 5) & 0x3F) * 255 / 63);
        rgb[i * 3 + 2] = (uint8_t)((c & 0x1F) * 255 / 31);
    }
    const std::string png = std::string(MONITOR_BINARY_DIR) + "/missing_glyph_board_font.png";
    EXPECT_EQ(lodepng_encode24_file(png.c_str(), rgb.data(), kHor, kVer), 0u) << png;
}
