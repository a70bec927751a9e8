// The resource pack, the wallpaper and the font of the board image, as the build makes them: the
// items other code knows by number hold exactly their places, every picture of the table decodes
// through the pack decoder, the placeholder frame is an H.264 IDR picture, the wallpaper is a
// picture of the screen's size, the font covers every script.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include <lodepng.h>
#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ak/ak_vdec.h"
#include "board/board.h"
#include "board_fixture.h"
#include "lv_test_env.h"
#include "rom_res.h"

namespace {

const std::string kImage = std::string(MONITOR_BINARY_DIR) + "/image/app/app/";

std::vector<uint8_t> read_all(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool same(const rom_img_dsc_t &a, const rom_img_dsc_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Nal {
    size_t at, end;
    int type;
};

// Annex B units: the byte after each start code, up to the next start code.
std::vector<Nal> nal_units(const uint8_t *p, size_t n)
{
    std::vector<size_t> heads;
    for (size_t i = 0; i + 3 <= n; i++)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)
            heads.push_back(i + 3);
    std::vector<Nal> out;
    for (size_t k = 0; k < heads.size(); k++) {
        size_t end = k + 1 < heads.size() ? heads[k + 1] - 3 : n;
        if (k + 1 < heads.size() && p[end - 1] == 0)
            end--;  // four-byte start code
        out.push_back({heads[k], end, p[heads[k]] & 0x1F});
    }
    return out;
}

} // namespace

class RomPack : public ::testing::Test {
protected:
    void SetUp() override
    {
        pack_ = read_all(kImage + "rom.bin");
        ASSERT_FALSE(pack_.empty()) << "the build makes " << kImage << "rom.bin";
    }
    const uint8_t *at(const rom_img_dsc_t &d) const { return pack_.data() + d.location; }
    std::vector<uint8_t> pack_;
};

TEST_F(RomPack, ItemsKnownByNumberHoldTheirPlaces)
{
    struct Row {
        const char *what;
        const rom_img_dsc_t &table;
        uint32_t offset, length;
        unsigned w, h;  // 0: not a picture
    };
    const Row rows[] = {
        {"key tone", rom_item_keytone, 180896, 2750, 0, 0},
        {"placeholder frame", rom_item_placeholder_h264, 29984, 797, 0, 0},
        {"toast done", rom_img_toast_ok, 227576, 416, 40, 40},
        {"toast information", rom_img_toast_info, 229108, 419, 40, 40},
        {"toast error", rom_img_toast_error, 224212, 546, 40, 40},
        {"still picture", rom_img_app_view, 229532, 3460, 360, 240},
        {"record icon", rom_img_record, 22184, 1523, 54, 54},
        {"storage mode video", rom_img_mode_video, 556, 514, 54, 54},
        {"storage mode photo", rom_img_mode_photo, 4, 547, 54, 54},
        {"auto record on", rom_img_autorec_on, 1076, 932, 54, 54},
        {"auto record off", rom_img_autorec_off, 2012, 778, 54, 54},
        {"SD card", rom_img_sd_card, 2796, 497, 54, 54},
        {"SD card full", rom_img_sd_full, 3300, 743, 54, 54},
        {"weather 19/120/146", rom_img_weather_cloudy, 34896, 875, 72, 70},
        {"weather rain group", rom_img_weather_rainy, 165236, 818, 72, 70},
        {"weather snow group", rom_img_weather_snowy, 170808, 683, 72, 70},
        {"weather other", rom_img_weather_sunny, 33424, 677, 72, 70},
    };
    ASSERT_GE(pack_.size(), 242770u);
    for (const Row &r : rows) {
        EXPECT_TRUE(same(r.table, rom_img_dsc_t{'L', 0, 0, r.offset, r.length})) << r.what;
        ASSERT_LE((size_t)r.offset + r.length, pack_.size()) << r.what;
        if (r.w == 0)
            continue;
        /* The picture decodes from exactly its bytes. */
        unsigned char *px = nullptr;
        unsigned w = 0, h = 0;
        EXPECT_EQ(lodepng_decode32(&px, &w, &h, pack_.data() + r.offset, r.length), 0u) << r.what;
        free(px);
        EXPECT_EQ(w, r.w) << r.what;
        EXPECT_EQ(h, r.h) << r.what;
    }
    /* The close button of the photo frame starts at its known offset. */
    EXPECT_EQ(rom_img_frame_close.location, 217916u);
}

TEST_F(RomPack, PlaceholderIsAnIdrPictureOfTheBuildsCodecPaddedWithFiller)
{
    const uint8_t *p = at(rom_item_placeholder_h264);
    const size_t n = rom_item_placeholder_h264.extent;
    std::vector<Nal> units = nal_units(p, n);
    ASSERT_GE(units.size(), 4u);
    std::vector<int> types;
    for (const Nal &u : units)
        types.push_back(u.type);
    EXPECT_EQ(types, (std::vector<int>{7, 8, 5, 12})) << "SPS, PPS, IDR slice, filler";
    /* The filler runs to the last byte: 0xFF bytes and the stop bit. */
    const Nal &fill = units.back();
    EXPECT_EQ(fill.end, n);
    EXPECT_EQ(p[n - 1], 0x80);
    for (size_t i = fill.at + 1; i + 1 < n; i++)
        ASSERT_EQ(p[i], 0xFF) << i;

    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(codec, nullptr);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    std::vector<uint8_t> data(p, p + n);
    data.resize(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = data.data();
    pkt->size = (int)n;
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
    avcodec_send_packet(ctx, nullptr);
    ASSERT_EQ(avcodec_receive_frame(ctx, frame), 0);
    EXPECT_EQ(frame->pict_type, AV_PICTURE_TYPE_I);
    EXPECT_TRUE(frame->key_frame);
    EXPECT_EQ(frame->width, 640);
    EXPECT_EQ(frame->height, 360);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

TEST_F(RomPack, KeyToneIsAShortBeep)
{
    const auto *s = reinterpret_cast<const uint8_t *>(at(rom_item_keytone));
    const size_t samples = rom_item_keytone.extent / 2;
    int peak = 0;
    double energy = 0;
    for (size_t i = 0; i < samples; i++) {
        int v = (int16_t)(s[i * 2] | s[i * 2 + 1] << 8);
        peak = std::max(peak, std::abs(v));
        energy += (double)v * v;
    }
    EXPECT_GT(peak, 8000);
    EXPECT_LT(peak, 32767) << "no clipping";
    EXPECT_GT(std::sqrt(energy / samples), 2000.0);
    /* Soft edges: no click at either end. */
    EXPECT_LT(std::abs((int16_t)(s[0] | s[1] << 8)), 500);
    EXPECT_LT(std::abs((int16_t)(s[(samples - 1) * 2] | s[(samples - 1) * 2 + 1] << 8)), 500);
}

TEST_F(RomPack, ItemsDoNotOverlapAndLieBetweenOffset4AndThePackEnd)
{
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const rom_img_dsc_t *d : rom_img_all)
        spans.push_back({d->location, d->location + d->extent});
    spans.push_back({rom_item_keytone.location, rom_item_keytone.location + rom_item_keytone.extent});
    spans.push_back({rom_item_placeholder_h264.location,
                     rom_item_placeholder_h264.location + rom_item_placeholder_h264.extent});
    std::sort(spans.begin(), spans.end());
    EXPECT_GE(spans.front().first, 4u);
    for (size_t i = 1; i < spans.size(); i++)
        EXPECT_LE(spans[i - 1].second, spans[i].first) << "items at " << spans[i - 1].first << " and " << spans[i].first;
    EXPECT_LE(spans.back().second, pack_.size());
}

// Every picture of the table, through the real loader and the pack decoder on a board root.
class RomPackOnBoard : public BoardTest {
protected:
    struct Env : LvTest {
        void TestBody() override {}
        using LvTest::SetUp;
        using LvTest::TearDown;
    } env_;
};

TEST_F(RomPackOnBoard, EveryPictureOfTheTableOpensThroughThePackDecoder)
{
    std::vector<uint8_t> pack = read_all(kImage + "rom.bin");
    ASSERT_EQ(board_write_file(ROM_BIN_PATH, std::string(pack.begin(), pack.end())), 0);
    _lv_rom_bin_forget();
    env_.SetUp();
    ASSERT_EQ(rom_bin_size_get(), pack.size());
    lv_img_cache_set_size(1);
    for (unsigned i = 0; i < ROM_IMG_COUNT; i++) {
        lv_img_header_t h;
        ASSERT_EQ(lv_img_decoder_get_info(reinterpret_cast<const char *>(rom_img_all[i]), &h), LV_RES_OK)
            << rom_img_names[i];
        EXPECT_EQ(h.cf, LV_IMG_CF_RAW_ALPHA) << rom_img_names[i];
        EXPECT_GT(h.w * h.h, 0u) << rom_img_names[i];
        lv_img_cache_entry_t *e = _lv_img_cache_open(rom_img_all[i], LV_COLOR_BLACK);
        ASSERT_NE(e, nullptr) << rom_img_names[i];
        /* Some pixel of every icon is drawn. */
        const uint8_t *px = e->dec_dsc.img_data;
        bool seen = false;
        for (size_t k = 0; k < (size_t)h.w * h.h && !seen; k++)
            seen = px[k * 3 + 2] > 128;
        EXPECT_TRUE(seen) << rom_img_names[i];
    }
    lv_img_cache_clear_all();
    EXPECT_EQ(rom_img_open_count, 0);
    env_.TearDown();
    _lv_rom_bin_forget();
}

TEST_F(RomPackOnBoard, PlaceholderDecodesThroughTheBoardsVideoDecoder)
{
    std::vector<uint8_t> pack = read_all(kImage + "rom.bin");
    ASSERT_GE(pack.size(), (size_t)rom_item_placeholder_h264.location + rom_item_placeholder_h264.extent);
    ak_vdec_param_t param{AK_VDEC_TYPE_H264, 1280, 720, 0, 1 << 20, 4};
    int h = ak_vdec_open(&param);
    ASSERT_GE(h, 0);
    uint32_t consumed = 0;
    EXPECT_EQ(ak_vdec_send_stream(h, pack.data() + rom_item_placeholder_h264.location, rom_item_placeholder_h264.extent,
                                  0, &consumed),
              0);
    ak_vdec_end_stream(h);
    ak_vdec_frame_t frame{};
    int got = -1;
    for (int i = 0; i < 2000 && got != 0; i++) { // up to 10 s on a loaded machine
        got = ak_vdec_get_frame(h, &frame);
        if (got != 0)
            board_sleep_ms(5);
    }
    ASSERT_EQ(got, 0) << "one picture out of the placeholder frame";
    EXPECT_EQ(frame.width, 640u);
    EXPECT_EQ(frame.height, 360u);
    ak_vdec_release_frame(h, &frame);
    ak_vdec_close(h);
}

// The wallpaper the home screen and the photo frame decode: a JPEG of the screen's size, a
// picture rather than a flat colour, and nowhere the video's colour key (RGB565 0x0000), which
// would let the plane under the GUI show through it.
TEST(Wallpaper, IsAPictureOfTheScreensSizeWithoutTheColourKey)
{
    std::vector<uint8_t> jpeg = read_all(kImage + "wallpaper/bg.jpg");
    ASSERT_FALSE(jpeg.empty()) << "the build makes " << kImage << "wallpaper/bg.jpg";
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs), 0);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 800);
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    ASSERT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
    tjDestroy(tj);
    std::set<uint16_t> colours;
    int keyed = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        uint16_t v = uint16_t((rgb[i] >> 3) << 11 | (rgb[i + 1] >> 2) << 5 | rgb[i + 2] >> 3);
        keyed += v == 0;
        colours.insert(v);
    }
    EXPECT_EQ(keyed, 0);
    EXPECT_GT(colours.size(), 500u);
}

TEST(BoardFont, OneTrueTypeFaceCoversEveryScriptOfTheLanguageTable)
{
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, (kImage + "sat_dax.ttf").c_str(), 0, &face), 0);
    EXPECT_EQ(face->num_faces, 1) << "a plain font file, not a collection";
    EXPECT_TRUE(FT_IS_SCALABLE(face));
    EXPECT_STREQ(FT_Get_Font_Format(face), "TrueType");
    // The bullet is what a text area shows for each character of a hidden pass phrase.
    const char32_t probes[] = {U'A', U'z', U'é', U'ß', U'Ж', U'я', U'中', U'设', U'语', U'한', U'국', U'℃', U'•'};
    for (char32_t c : probes)
        EXPECT_NE(FT_Get_Char_Index(face, (FT_ULong)c), 0u) << (unsigned)c;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}
