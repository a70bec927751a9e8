// The image model: descriptor kinds and headers, the PNG size limit, pixels of pack PNGs and
// raw buffers on the screen, the cache shared by location word, and raw-buffer invalidation.
#include <lodepng.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board_fixture.h"
#include "lv_test_env.h"

namespace {

// Every line the GUI library logs since the last clear. log_cb appends to it and log_count
// searches it; SetUp empties it, and some tests empty it again so that a count covers one step
// only.
std::vector<std::string> g_log;

void log_cb(lv_log_level_t level, const char *, uint32_t, const char *, const char *dsc)
{
    // Only level and message are kept, as "level:message"; file, line number and function are
    // dropped, so tests match on a piece of the message.
    g_log.push_back(std::to_string(level) + ":" + dsc);
}

int log_count(const std::string &text)
{
    // Counts log entries, not occurrences: an entry that holds the text twice adds one, since
    // find() gives a single yes or no per entry.
    int n = 0;
    for (const auto &l : g_log)
        n += l.find(text) != std::string::npos;
    return n;
}

/* A PNG of the given RGBA pixels. */
std::vector<uint8_t> png_of(const uint8_t *rgba, unsigned w, unsigned h)
{
    unsigned char *out = nullptr;
    size_t size = 0;
    // EXPECT rather than ASSERT, because the fatal form can only stand in a function that returns
    // void.
    EXPECT_EQ(lodepng_encode32(&out, &size, rgba, w, h), 0u);
    // lodepng allocates the output with malloc, so the bytes are copied into the vector before
    // free() gives them back.
    std::vector<uint8_t> v(out, out + size);
    free(out);
    return v;
}

/* A PNG of one colour. */
std::vector<uint8_t> png(unsigned w, unsigned h, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        rgba[i * 4] = r;
        rgba[i * 4 + 1] = g;
        rgba[i * 4 + 2] = b;
        rgba[i * 4 + 3] = a;
    }
    return png_of(rgba.data(), w, h);
}

// The offset counts bytes from the start of the pack and the length is the PNG's own size, just as
// RomImg::add returns them in an Item.
rom_img_dsc_t png_dsc(uint32_t offset, uint32_t length) { return {ROM_IMG_TAG, ROM_IMG_KIND_PNG, 0, offset, length}; }

} // namespace

// A board root with a pack of our own; the GUI library started on it.
class RomImg : public BoardTest {
protected:
    struct Item {
        uint32_t offset, length;
    };
    // Four filler bytes come first, so no picture ever lies at offset 0.
    std::vector<uint8_t> pack_ = std::vector<uint8_t>(4, 'P');
    // Appends a picture and tells where it landed. It only changes the vector in memory, so each
    // add() must come before start(), which writes the pack to disk.
    Item add(const std::vector<uint8_t> &data)
    {
        // Padding goes in front of a picture, never behind it. With 4 bytes in the pack, a 75-byte
        // picture lands at 4 and ends at 79; the next one is padded to 80. The last picture
        // therefore ends exactly at the pack's end.
        while (pack_.size() % 4)
            pack_.push_back(0);
        // Taken before the insert, while the pack's size is still the new picture's offset.
        Item it{(uint32_t)pack_.size(), (uint32_t)data.size()};
        pack_.insert(pack_.end(), data.begin(), data.end());
        return it;
    }
    // Prepares the board but does not start the GUI library: a test first adds its pictures and
    // then calls start() itself.
    void SetUp() override
    {
        BoardTest::SetUp();
        g_log.clear();
        lv_log_register_print_cb(log_cb);
        _lv_rom_bin_forget();
        // The counter is global and the tests compare absolute values, so each test has to begin
        // at zero.
        rom_img_open_count = 0;
    }
    // Writes the pack, then starts the library, in that order because the library looks for the
    // pack while it starts. A failed ASSERT in here leaves only this helper, not the test that
    // called it.
    void start(bool with_pack = true)
    {
        if (with_pack) {
            ASSERT_EQ(board_write_file(ROM_BIN_PATH, std::string(pack_.begin(), pack_.end())), 0);
        }
        env_.SetUp();
    }
    void TearDown() override
    {
        // A test that ends before start() has no running library, so env_ is taken down only if it
        // was set up. It goes before the board underneath it.
        if (started())
            env_.TearDown();
        _lv_rom_bin_forget();
        lv_log_register_print_cb(nullptr);
        BoardTest::TearDown();
    }
    // Rests on LvTest::current pointing at the environment that is running now.
    bool started() const { return LvTest::current == &env_; }
    // LvTest is a test fixture itself. The empty TestBody makes it possible to hold one as a
    // member, and the using lines make its SetUp and TearDown callable from RomImg.
    struct Env : LvTest {
        void TestBody() override {}
        using LvTest::SetUp;
        using LvTest::TearDown;
    } env_;
};

// One table of descriptors is run through the header query, then through source typing, then
// through opening. The pictures sit exactly at the size limit and one pixel beyond it in each
// direction.
TEST_F(RomImg, DescriptorKindsAndTheirHeaders)
{
    Item small = add(png(4, 3, 255, 0, 0, 255));
    Item max = add(png(1024, 600, 0, 0, 0, 255));
    Item wide = add(png(1025, 600, 0, 0, 0, 255));
    Item tall = add(png(1024, 601, 0, 0, 0, 255));
    // Has to stay the last add(): two rows below need a picture whose final byte is also the
    // pack's final byte, one asking for exactly that extent and one for a byte more.
    Item last = add(png(2, 2, 0, 0, 0, 255));
    start();
    ASSERT_EQ(rom_bin_size_get(), pack_.size());
    const uint32_t end = (uint32_t)pack_.size();
    struct Row {
        const char *what;
        rom_img_dsc_t dsc;
        lv_res_t res;
        uint32_t w, h, cf;
    };
    // A raw extent packs width into the low 12 bits and height above them: 0x0012C12C is 0x12C and
    // 0x12C, 300 by 300. The raw rows name a location nobody registered, so the header comes from
    // the extent word alone. 0xFFFFFFF0 + 64 wraps to 48 in 32 bits, which must not pass as inside
    // the pack. Twenty bytes cannot hold a PNG's size fields, which end at byte 24.
    const Row rows[] = {
        {"pack PNG", png_dsc(small.offset, small.length), LV_RES_OK, 4, 3, LV_IMG_CF_RAW_ALPHA},
        {"1024 x 600 is the largest", png_dsc(max.offset, max.length), LV_RES_OK, 1024, 600, LV_IMG_CF_RAW_ALPHA},
        {"1025 wide is refused", png_dsc(wide.offset, wide.length), LV_RES_INV, 0, 0, 0},
        {"601 high is refused", png_dsc(tall.offset, tall.length), LV_RES_INV, 0, 0, 0},
        {"head past the pack's end", png_dsc(end - 20, 20), LV_RES_INV, 0, 0, 0},
        {"offset far outside", png_dsc(0xFFFFFFF0u, 64), LV_RES_INV, 0, 0, 0},
        {"extent runs past the end", png_dsc(last.offset, last.length + 1), LV_RES_INV, 0, 0, 0},
        {"extent to the last byte", png_dsc(last.offset, end - last.offset), LV_RES_OK, 2, 2, LV_IMG_CF_RAW_ALPHA},
        {"raw 300 x 300", {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, 0x1000, 0x0012C12Cu}, LV_RES_OK, 300, 300, LV_IMG_CF_RAW},
        {"raw video plane", {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, 0x1000, 1280u + (800u << 12)}, LV_RES_OK, 1280, 800,
         LV_IMG_CF_RAW},
        {"unknown kind draws nothing", {ROM_IMG_TAG, 2, 0, small.offset, small.length}, LV_RES_OK, 0, 0, 0},
    };
    for (const Row &r : rows) {
        lv_img_header_t h;
        EXPECT_EQ(lv_img_decoder_get_info(reinterpret_cast<const char *>(&r.dsc), &h), r.res) << r.what;
        // A refused descriptor has no header to compare, so the zeros in those rows are never
        // looked at. The unknown kind does succeed, and there the zeros count.
        if (r.res == LV_RES_OK) {
            EXPECT_EQ(h.w, r.w) << r.what;
            EXPECT_EQ(h.h, r.h) << r.what;
            EXPECT_EQ(h.cf, r.cf) << r.what;
        }
    }
    /* Only descriptors are image sources. */
    const rom_img_dsc_t not_tagged = {'K', ROM_IMG_KIND_PNG, 0, small.offset, small.length};
    // An ordinary LVGL image record, all zero, so its first byte is not the descriptor tag.
    static const lv_img_dsc_t record = {};
    for (const void *src : {(const void *)nullptr, (const void *)&not_tagged, (const void *)&record,
                            (const void *)"S:pic.png", (const void *)LV_SYMBOL_OK})
        EXPECT_EQ(lv_img_src_get_type(src), LV_IMG_SRC_UNKNOWN);
    // A tagged descriptor travels through the library as a file source, although no path is
    // involved.
    EXPECT_EQ(lv_img_src_get_type(&rows[0].dsc), LV_IMG_SRC_FILE);

    /* Opening: the largest picture opens, an extent below 12 does not, a refused header opens nothing. */
    lv_img_decoder_dsc_t d;
    EXPECT_EQ(lv_img_decoder_open(&d, &rows[1].dsc, LV_COLOR_BLACK), LV_RES_OK);
    EXPECT_EQ(rom_img_open_count, 1);
    EXPECT_EQ(d.header.w, 1024u);
    // Different address, equal bytes: the open record does not depend on the caller's descriptor
    // staying alive.
    EXPECT_NE(d.src, (const void *)&rows[1].dsc) << "the record keeps its own copy";
    EXPECT_EQ(std::memcmp(d.src, &rows[1].dsc, sizeof(rom_img_dsc_t)), 0);
    lv_img_decoder_close(&d);
    EXPECT_EQ(rom_img_open_count, 0);
    // Extent 11 decodes to width 11 and height 0.
    const rom_img_dsc_t short_raw = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, 0x1000, 11};
    // One of each refusal: extent too small, picture too wide, extent past the pack's end, missing
    // tag. The counter checked after the loop shows that a failed open does not raise it.
    for (const rom_img_dsc_t *bad : {&short_raw, &rows[2].dsc, &rows[6].dsc, &not_tagged})
        EXPECT_EQ(lv_img_decoder_open(&d, bad, LV_COLOR_BLACK), LV_RES_INV);
    EXPECT_EQ(rom_img_open_count, 0);
}

TEST_F(RomImg, PackPixelsAreConvertedInPlaceAndDrawnWithTheirAlpha)
{
    /* A 3 x 2 PNG: opaque colours in the first row, half and no cover in the second. */
    const uint8_t rgba[3 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 12, 34, 56, 255,
                                     255, 255, 255, 128, 0, 0, 255, 0, 255, 255, 255, 255};
    Item it = add(png_of(rgba, 3, 2));
    start();
    const rom_img_dsc_t dsc = png_dsc(it.offset, it.length);
    // An opaque black screen gives known values under the transparent and half-covered pixels.
    lv_obj_set_style_local_bg_color(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    lv_obj_set_style_local_bg_opa(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_t *o = lv_img_create(lv_scr_act(), nullptr);
    lv_img_set_src(o, &dsc);
    lv_obj_set_pos(o, 20, 30);
    EXPECT_EQ(lv_obj_get_width(o), 3);
    EXPECT_EQ(lv_obj_get_height(o), 2);
    env_.refresh();
    // The lookup finds entries that are already open, so it has to follow the refresh that opened
    // the picture.
    lv_img_cache_entry_t *e = lv_img_cache_png_get_from_rom_bin(&dsc);
    ASSERT_NE(e, nullptr);
    /* RGB565 little-endian, then alpha: 3 bytes per pixel from the start of lodepng's buffer. */
    const uint8_t expect[] = {0x00, 0xF8, 255, 0xE0, 0x07, 255, 0x07, 0x09, 255,
                              0xFF, 0xFF, 128, 0x1F, 0x00, 0, 0xFF, 0xFF, 255};
    // Third pixel as an example: 12, 34, 56 shrink to 1, 8, 7 in 5-6-5 bits, which is 0x0907,
    // stored as 07 09 and followed by alpha 255.
    EXPECT_EQ(std::memcmp(e->dec_dsc.img_data, expect, sizeof(expect)), 0);
    struct Probe {
        lv_coord_t x, y;
        uint16_t colour;
    };
    // The object sits at (20, 30), so picture pixel (x, y) shows at (20 + x, 30 + y). (21, 31) has
    // alpha 0 in the PNG and must show the black screen, not its blue. The half-covered pixel is
    // left to the range check below.
    for (const Probe p : {Probe{20, 30, 0xF800}, Probe{21, 30, 0x07E0}, Probe{22, 30, 0x0907}, Probe{21, 31, 0x0000},
                          Probe{22, 31, 0xFFFF}})
        EXPECT_EQ(env_.px(p.x, p.y), p.colour) << p.x << "," << p.y;
    uint16_t half = env_.px(20, 31);
    EXPECT_GT(half, 0x0000);
    EXPECT_LT(half, 0xFFFF) << "half cover mixes white into the black screen";
}

TEST_F(RomImg, DescriptorsOfOneLocationShareOneCacheEntry)
{
    Item it = add(png(8, 8, 0, 0, 255, 255));
    start();
    const rom_img_dsc_t a = png_dsc(it.offset, it.length);
    // A second descriptor at another address: if entries were matched by pointer, the two objects
    // would open the picture twice.
    rom_img_dsc_t b = a;
    b.reserved = 0x5A5A;  // only the location word takes part in the match
    lv_obj_t *ia = lv_img_create(lv_scr_act(), nullptr);
    lv_obj_t *ib = lv_img_create(lv_scr_act(), nullptr);
    lv_img_set_src(ia, &a);
    lv_img_set_src(ib, &b);
    lv_obj_set_pos(ib, 50, 50);
    env_.refresh();
    // Two objects were drawn, yet only one picture was decoded.
    EXPECT_EQ(rom_img_open_count, 1);
    lv_img_cache_entry_t *ea = lv_img_cache_png_get_from_rom_bin(&a);
    ASSERT_NE(ea, nullptr);
    EXPECT_EQ(ea, lv_img_cache_png_get_from_rom_bin(&b));
    EXPECT_EQ(env_.px(50, 50), 0x001F);
    EXPECT_EQ(env_.px(0, 0), 0x001F);

    /* Another colour is another entry; the lookup by location finds an entry for any colour. */
    lv_img_cache_entry_t *red = _lv_img_cache_open(&a, LV_COLOR_RED);
    ASSERT_NE(red, nullptr);
    EXPECT_NE(red, ea);
    EXPECT_EQ(rom_img_open_count, 2);
    // Location and colour together pick the entry: the other descriptor with the same colour gets
    // the red entry back and the counter stays at 2.
    EXPECT_EQ(_lv_img_cache_open(&b, LV_COLOR_RED), red);
    EXPECT_EQ(rom_img_open_count, 2);

    /* Invalidating by location closes both; clearing empties the rest. */
    lv_img_cache_invalidate_src(&b);
    EXPECT_EQ(rom_img_open_count, 0);
    EXPECT_EQ(lv_img_cache_png_get_from_rom_bin(&a), nullptr);
    // Opened once more so that clearing the whole cache has an entry to close.
    _lv_img_cache_open(&a, LV_COLOR_BLACK);
    EXPECT_EQ(rom_img_open_count, 1);
    lv_img_cache_clear_all();
    EXPECT_EQ(rom_img_open_count, 0);
    EXPECT_EQ(lv_img_cache_png_get_from_rom_bin(nullptr), nullptr);

    /* With no cache there is nothing to find. */
    lv_img_cache_set_size(0);
    EXPECT_EQ(lv_img_cache_png_get_from_rom_bin(&a), nullptr);
    // The log has not been cleared since SetUp, so this also shows that no earlier step met an
    // empty cache.
    EXPECT_EQ(log_count("lv_img_cache_open: the cache size is 0"), 1);
}

// Without cache entries nothing is opened and nothing is drawn: every open warns and answers
// NULL, for pictures, raw buffers and patterns alike, and no decoded picture is left behind.
TEST_F(RomImg, ACacheOfNoEntriesOpensNothing)
{
    Item it = add(png(8, 8, 0, 0, 255, 255));
    start();
    const rom_img_dsc_t pic = png_dsc(it.offset, it.length);
    std::vector<uint16_t> px(4 * 4, 0x1234);
    uint32_t handle = board_handle_register(px.data(), px.size() * 2);
    ASSERT_NE(handle, 0u);
    // Filled at run time because the handle is known only after registering; static because the
    // style set below refers to it by address.
    static rom_img_dsc_t raw;
    raw = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, handle, ROM_IMG_RAW_EXTENT(4, 4)};
    lv_img_cache_set_size(0);
    g_log.clear();
    struct Row {
        const char *what;
        const rom_img_dsc_t *dsc;
    };
    for (const Row &r : {Row{"pack picture", &pic}, Row{"raw buffer", &raw}}) {
        // Cleared for each row so that the exact count of 1 belongs to this open alone.
        g_log.clear();
        EXPECT_EQ(_lv_img_cache_open(r.dsc, LV_COLOR_BLACK), nullptr) << r.what;
        EXPECT_EQ(log_count("lv_img_cache_open: the cache size is 0"), 1) << r.what;
        EXPECT_EQ(rom_img_open_count, 0) << r.what;
    }
    /* On the screen: an image object and a pattern show nothing over the backdrop. */
    lv_obj_set_style_local_bg_opa(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(lv_scr_act(), LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_obj_t *img = lv_img_create(lv_scr_act(), nullptr);
    lv_img_set_src(img, &pic);
    // The pattern is centred in its object: 4 pixels in a box of 20 at 40 cover 48 to 51, so the
    // probe at (50, 50) falls inside it. Background and border are switched off, so nothing but
    // the pattern could colour that pixel.
    lv_obj_t *box = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_pos(box, 40, 40);
    lv_obj_set_size(box, 20, 20);
    lv_obj_set_style_local_bg_opa(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_TRANSP);
    lv_obj_set_style_local_border_width(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 0);
    lv_obj_set_style_local_pattern_image(box, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &raw);
    g_log.clear();
    env_.refresh();
    EXPECT_EQ(env_.px(3, 3), 0xFFFF) << "the picture is not drawn";
    EXPECT_EQ(env_.px(50, 50), 0xFFFF) << "the pattern is not drawn";
    // At least one warning for the image object and one for the pattern; the drawing code may ask
    // more often.
    EXPECT_GE(log_count("lv_img_cache_open: the cache size is 0"), 2);
    EXPECT_EQ(rom_img_open_count, 0);
    /* Entries again: both show. */
    lv_img_cache_set_size(2);
    // Changing the cache size marks nothing for redraw, so the whole screen is invalidated by
    // hand.
    lv_obj_invalidate(lv_scr_act());
    env_.refresh();
    EXPECT_EQ(env_.px(3, 3), 0x001F);
    EXPECT_EQ(env_.px(50, 50), 0x1234);
    // Two entries are just enough to keep the picture and the raw buffer open side by side.
    EXPECT_EQ(rom_img_open_count, 2);
    // The objects go first, then the cache entries, and the buffer is unregistered last, so no
    // entry still points at it by then.
    lv_obj_clean(lv_scr_act());
    lv_img_cache_clear_all();
    board_handle_unregister(px.data());
}

TEST_F(RomImg, InvalidatingARawBufferKeepsItsPixelsAndShowsTheNewOnes)
{
    // Raw buffers live in the caller's memory, so no pack is needed.
    start(false);
    std::vector<uint16_t> px(6 * 4, 0x1234);
    // The size is in bytes: 24 pixels of 2 bytes make 48.
    uint32_t handle = board_handle_register(px.data(), px.size() * 2);
    ASSERT_NE(handle, 0u);
    const rom_img_dsc_t dsc = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, handle, ROM_IMG_RAW_EXTENT(6, 4)};
    lv_obj_t *o = lv_img_create(lv_scr_act(), nullptr);
    lv_img_set_src(o, &dsc);
    lv_obj_set_pos(o, 10, 10);
    env_.refresh();
    EXPECT_EQ(rom_img_open_count, 1);
    // The last pixel of the 6 x 4 picture at (10, 10): 10 + 5 across, 10 + 3 down.
    EXPECT_EQ(env_.px(15, 13), 0x1234);
    lv_img_cache_entry_t *e = lv_img_cache_png_get_from_rom_bin(&dsc);
    ASSERT_NE(e, nullptr);
    // The same pointer, so no copy was made; the memory must stay valid for as long as the entry
    // is open.
    EXPECT_EQ(e->dec_dsc.img_data, reinterpret_cast<const uint8_t *>(px.data())) << "drawn from the owner's memory";

    /* The owner replaces the pixels: invalidate first, the buffer itself stays the owner's. */
    lv_img_cache_invalidate_src(&dsc);
    EXPECT_EQ(rom_img_open_count, 0);
    std::fill(px.begin(), px.end(), (uint16_t)0xF00F);
    px[0] = 0x0000;  // the video colour key stays exact
    // Closing the cache entry does not redraw anything; the object has to be marked as well for
    // the refresh to draw the new pixels.
    lv_obj_invalidate(o);
    env_.refresh();
    EXPECT_EQ(rom_img_open_count, 1);
    EXPECT_EQ(env_.px(15, 13), 0xF00F);
    EXPECT_EQ(env_.px(10, 10), 0x0000);

    /* A buffer the board does not know, or one smaller than its picture, is refused. */
    const rom_img_dsc_t unknown = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, 0xEFFFF000u, ROM_IMG_RAW_EXTENT(6, 4)};
    // 6 x 5 pixels need 60 bytes, while the handle covers 48.
    const rom_img_dsc_t larger = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, handle, ROM_IMG_RAW_EXTENT(6, 5)};
    EXPECT_EQ(_lv_img_cache_open(&unknown, LV_COLOR_BLACK), nullptr);
    EXPECT_EQ(_lv_img_cache_open(&larger, LV_COLOR_RED), nullptr);
    EXPECT_GE(log_count("Image draw cannot open the image resource"), 2);
    // The entry opened by the last refresh still points into px, so it is closed before the buffer
    // is unregistered.
    lv_img_cache_clear_all();
    board_handle_unregister(px.data());
}

TEST_F(RomImg, WithoutAPackTheGuiStartsAndPackPicturesStayEmpty)
{
    start(false);
    // Starting the library already tries to load the pack once, which accounts for the first
    // message.
    EXPECT_EQ(log_count("get /app/app/rom.bin fail"), 1);
    EXPECT_EQ(get_rom_bin_base(), nullptr);
    EXPECT_EQ(log_count("get /app/app/rom.bin fail"), 2) << "each call tries again";
    EXPECT_EQ(rom_bin_size_get(), 0u);
    // Well formed in itself; it fails only because there is no pack to look in.
    const rom_img_dsc_t dsc = png_dsc(4, 100);
    lv_obj_t *o = lv_img_create(lv_scr_act(), nullptr);
    lv_img_set_src(o, &dsc);
    EXPECT_EQ(lv_obj_get_width(o), 0);
    env_.refresh();
    EXPECT_EQ(rom_img_open_count, 0);

    /* A second start only warns. */
    lv_init();
    EXPECT_EQ(log_count("lv_init: already inited"), 1);
    // Still 2: the repeated start returns without trying the pack again.
    EXPECT_EQ(log_count("get /app/app/rom.bin fail"), 2);
}

TEST_F(RomImg, BrokenPicturesStayEmptyAndPatternsSkipWhatTheyCannotShow)
{
    std::vector<uint8_t> bad = png(5, 5, 1, 2, 3, 255);
    // A PNG ends with a 12-byte end chunk, preceded by the 4-byte CRC of the image data. Twenty
    // bytes from the end is therefore inside the image data, in its closing zlib checksum. The
    // header with the size stays intact, so the failure comes from decoding, not from the size
    // check.
    bad[bad.size() - 20] ^= 0xFF;  // the data no longer matches its checksum
    Item broken = add(bad);
    Item large = add(png(1100, 10, 0, 0, 0, 255));
    start();
    // The decoder reports its error on stdout rather than through the log callback, so this part
    // is captured.
    testing::internal::CaptureStdout();
    const rom_img_dsc_t bdsc = png_dsc(broken.offset, broken.length);
    EXPECT_EQ(_lv_img_cache_open(&bdsc, LV_COLOR_BLACK), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("error "), std::string::npos) << out;
    EXPECT_EQ(log_count("Image draw cannot open the image resource"), 1);
    // A failed decode must not leave the counter raised.
    EXPECT_EQ(rom_img_open_count, 0);

    // 1100 pixels is over the width limit of 1024, so the pattern already fails when its header is
    // read. The second object fails one step earlier, as its string is no descriptor at all.
    static const rom_img_dsc_t too_large = png_dsc(large.offset, large.length);
    lv_obj_t *a = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_style_local_pattern_image(a, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &too_large);
    lv_obj_t *b = lv_obj_create(lv_scr_act(), nullptr);
    lv_obj_set_style_local_pattern_image(b, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, "S:pic.png");
    env_.refresh();
    EXPECT_GE(log_count("draw_img: can't get image info"), 1);
    EXPECT_GE(log_count("lv_img_design: image source type is unknown"), 1);
}

// Open and close print the running count and the descriptor's kind on the console, for pack
// pictures and raw buffers alike.
TEST_F(RomImg, OpenAndClosePrintTheRunningCount)
{
    Item it = add(png(2, 2, 9, 9, 9, 255));
    start();
    const rom_img_dsc_t pic = png_dsc(it.offset, it.length);
    std::vector<uint16_t> px(2 * 2, 0x1234);
    uint32_t handle = board_handle_register(px.data(), px.size() * 2);
    ASSERT_NE(handle, 0u);
    const rom_img_dsc_t raw = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0, handle, ROM_IMG_RAW_EXTENT(2, 2)};
    // The output is compared as a whole, so the capture must enclose just these opens and closes.
    testing::internal::CaptureStdout();
    ASSERT_NE(_lv_img_cache_open(&pic, LV_COLOR_BLACK), nullptr);
    ASSERT_NE(_lv_img_cache_open(&raw, LV_COLOR_BLACK), nullptr);
    EXPECT_EQ(rom_img_open_count, 2);
    lv_img_cache_invalidate_src(&pic);
    lv_img_cache_invalidate_src(&raw);
    EXPECT_EQ(rom_img_open_count, 0);
    // The count is printed after it changes: 1 and 2 while opening, 1 and 0 while closing. The
    // type is the descriptor's kind, 0 for a pack picture and 1 for a raw buffer. Spacing counts
    // too, with two blanks before "type" in the close lines.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "decode png :1 type:0\n"
                                                      "decode png :2 type:1\n"
                                                      "close decode png :1  type:0\n"
                                                      "close decode png :0  type:1\n");
    board_handle_unregister(px.data());
}

TEST_F(RomImg, PackPicturesZoomLikeAnyOther)
{
    const uint8_t rgba[2 * 1 * 4] = {255, 0, 0, 255, 0, 0, 255, 255};
    Item it = add(png_of(rgba, 2, 1));
    start();
    const rom_img_dsc_t dsc = png_dsc(it.offset, it.length);
    lv_obj_t *o = lv_img_create(lv_scr_act(), nullptr);
    lv_img_set_src(o, &dsc);
    lv_obj_set_pos(o, 40, 40);
    // Smoothing would mix the two colours at their border, and the exact comparisons below would
    // fail.
    lv_img_set_antialias(o, false);
    // With the pivot in the top left corner the picture grows only to the right and down, so it
    // still starts at (40, 40).
    lv_img_set_pivot(o, 0, 0);
    // 256 is the natural size, so 512 doubles it: 2 x 1 pixels become 4 x 2.
    lv_img_set_zoom(o, 512);
    env_.refresh();
    /* Each pixel a 2 x 2 block from the pivot on. */
    for (lv_coord_t y = 40; y < 42; y++) {
        EXPECT_EQ(env_.px(40, y), 0xF800);
        EXPECT_EQ(env_.px(41, y), 0xF800);
        EXPECT_EQ(env_.px(42, y), 0x001F);
        EXPECT_EQ(env_.px(43, y), 0x001F);
    }
}

// A scene of pictures, a rounded button with a pack icon and a value text, a recoloured icon, a
// picture cut by a rounded parent and a half-transparent one; every partial redraw (alone, or
// several areas at once) leaves exactly the full redraw's pixels inside its areas and touches
// nothing outside them.
TEST_F(RomImg, PartialRedrawsLeaveTheFullRedrawsPixels)
{
    /* A 24 x 24 icon: a disc with a soft edge over colours that change per pixel. */
    std::vector<uint8_t> rgba(24 * 24 * 4);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 24; x++) {
            uint8_t *p = &rgba[(size_t)(y * 24 + x) * 4];
            // Squared distance from the centre (12, 12). Below 64 (radius 8) the pixel is opaque;
            // from 121 (radius 11) on it is clear. Between them alpha falls by 4 per step, from
            // 255 at 64 to 31 at 120, so it never leaves the range of a byte.
            int d2 = (x - 12) * (x - 12) + (y - 12) * (y - 12);
            p[0] = (uint8_t)(x * 10);
            p[1] = (uint8_t)(y * 10);
            p[2] = 200;
            p[3] = d2 < 64 ? 255 : d2 < 121 ? (uint8_t)(255 - (d2 - 64) * 4) : 0;
        }
    Item icon_item = add(png_of(rgba.data(), 24, 24));
    start();
    const rom_img_dsc_t icon = png_dsc(icon_item.offset, icon_item.length);

    std::vector<uint16_t> backdrop((size_t)LvTest::kHor * LvTest::kVer);
    // Neighbouring pixels differ, and because the step is odd the values repeat only after 65536
    // pixels. A backdrop drawn at a shifted position would thus show up as wrong pixels.
    for (size_t i = 0; i < backdrop.size(); i++)
        backdrop[i] = (uint16_t)(i * 37 + 0x0841);
    const rom_img_dsc_t bg = {ROM_IMG_TAG, ROM_IMG_KIND_RAW, 0,
                              board_handle_register(backdrop.data(), backdrop.size() * 2),
                              ROM_IMG_RAW_EXTENT(LvTest::kHor, LvTest::kVer)};
    lv_obj_t *scr = lv_scr_act();
    // Created first, so it lies beneath everything else on the screen.
    lv_img_set_src(lv_img_create(scr, nullptr), &bg);

    lv_obj_t *btn = lv_obj_create(scr, nullptr);
    lv_obj_set_pos(btn, 40, 40);
    lv_obj_set_size(btn, 100, 70);
    lv_obj_set_style_local_bg_opa(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_COVER);
    lv_obj_set_style_local_bg_color(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, lv_color_hex(0x304050));
    lv_obj_set_style_local_radius(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 12);
    // The 24 x 24 icon is centred in the 100 x 70 button and covers x 78 to 101 and y 63 to 86;
    // the column at x = 90 and the small area at (85, 60) below are chosen to cut through it.
    lv_obj_set_style_local_pattern_image(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, &icon);
    lv_obj_set_style_local_value_str(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, "Door 2");
    lv_obj_set_style_local_value_color(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_WHITE);
    lv_obj_set_style_local_value_align(btn, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_ALIGN_IN_BOTTOM_MID);

    // Created as a copy of btn, with its size and styles, so only the position and the recolouring
    // need setting.
    lv_obj_t *tinted = lv_obj_create(scr, btn);
    lv_obj_set_pos(tinted, 160, 40);
    lv_obj_set_style_local_pattern_recolor(tinted, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_RED);
    lv_obj_set_style_local_pattern_recolor_opa(tinted, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_50);

    lv_obj_t *rounded = lv_obj_create(scr, nullptr);
    lv_obj_set_pos(rounded, 40, 130);
    lv_obj_set_size(rounded, 60, 60);
    lv_obj_set_style_local_radius(rounded, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, 20);
    lv_obj_set_style_local_clip_corner(rounded, LV_OBJ_PART_MAIN, LV_STATE_DEFAULT, true);
    lv_obj_t *cut = lv_img_create(rounded, nullptr);
    lv_img_set_src(cut, &icon);
    // The picture hangs 6 pixels over the parent's top left corner, so it is cut both by the
    // parent's edges and by its corner radius.
    lv_obj_set_pos(cut, -6, -6);

    lv_obj_t *faint = lv_img_create(scr, nullptr);
    lv_img_set_src(faint, &icon);
    lv_obj_set_pos(faint, 130, 150);
    lv_obj_set_style_local_image_opa(faint, LV_IMG_PART_MAIN, LV_STATE_DEFAULT, LV_OPA_50);
    lv_obj_t *label = lv_label_create(scr, nullptr);
    lv_label_set_text(label, "12:45 call from door 1");
    lv_obj_set_pos(label, 150, 200);

    lv_obj_invalidate(scr);
    env_.refresh();
    // The reference for all cases, copied because the loop overwrites the frame buffer.
    const std::vector<uint16_t> full = env_.fb_;

    struct Case {
        const char *name;
        std::vector<lv_area_t> areas;
    };
    // Corners are inclusive, so {90, 40, 90, 109} is one column of 70 pixels. The area from -20 to
    // 45 checks that only its on-screen part is drawn.
    const Case cases[] = {
        {"across the button, its icon and its text", {{30, 60, 129, 109}}},
        {"one column through the icon", {{90, 40, 90, 109}}},
        {"one row through the value text", {{40, 100, 139, 100}}},
        {"the button's rounded corner", {{38, 38, 53, 53}}},
        {"the recoloured icon", {{190, 55, 229, 94}}},
        {"the picture in the rounded parent", {{35, 125, 70, 160}}},
        {"the half-transparent picture and the label", {{120, 145, 250, 215}}},
        {"past the screen's edge", {{-20, -20, 45, 45}}},
        {"three areas at once", {{0, 0, 9, 9}, {85, 60, 95, 70}, {100, 150, 319, 239}}},
        {"the whole screen", {{0, 0, LvTest::kHor - 1, LvTest::kVer - 1}}},
    };
    for (const Case &c : cases) {
        // A marker value fills the frame buffer, so whatever the refresh does not draw stays
        // recognisable.
        std::fill(env_.fb_.begin(), env_.fb_.end(), (uint16_t)0xDEAD);
        // All areas are marked before the single refresh, so the library handles them in one pass.
        for (const lv_area_t &a : c.areas)
            lv_obj_invalidate_area(scr, &a);
        env_.refresh();
        size_t wrong = 0, touched = 0;
        for (lv_coord_t y = 0; y < LvTest::kVer; y++)
            for (lv_coord_t x = 0; x < LvTest::kHor; x++) {
                lv_point_t p = {x, y};
                bool inside = false;
                // One hit is enough, so a pixel is judged once even if areas overlap.
                for (const lv_area_t &a : c.areas)
                    inside = inside || _lv_area_is_point_on(&a, &p, 0);
                uint16_t v = env_.px(x, y);
                // Inside, the pixel must equal the full redraw; outside, it must still hold the
                // marker.
                if (inside)
                    wrong += v != full[(size_t)y * LvTest::kHor + x];
                else
                    touched += v != 0xDEAD;
            }
        EXPECT_EQ(wrong, 0u) << c.name << ": pixels unlike the full redraw";
        EXPECT_EQ(touched, 0u) << c.name << ": pixels drawn outside the areas";
    }
    // The backdrop's entry points into the vector, so the cache is emptied before the buffer is
    // unregistered.
    lv_img_cache_clear_all();
    board_handle_unregister(backdrop.data());
}
