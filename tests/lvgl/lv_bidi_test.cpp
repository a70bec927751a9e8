// Right-to-left text: lines in visual order, Arabic and Persian letters joined, labels aligned
// by the direction of their text.
#include <cstdio>
#include <string>

#include "lv_test_env.h"
#include "lvgl/src/lv_misc/lv_bidi.h"

namespace {

std::string visual(const std::string &logical, lv_bidi_dir_t dir)
{
    std::string out(logical.size() + 1, '\0');
    _lv_bidi_process_paragraph(logical.c_str(), out.data(), (uint32_t)logical.size(), dir);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string shaped(const std::string &txt)
{
    std::string out(_lv_txt_ap_calc_bytes_cnt(txt.c_str()), '\0');
    _lv_txt_ap_proc(txt.c_str(), out.data());
    out.resize(out.size() - 1);
    return out;
}

} // namespace

TEST(LvBidi, LinesComeOutInVisualOrder)
{
    struct Row {
        const char *logical;
        lv_bidi_dir_t dir;
        const char *shown;
    };
    const Row rows[] = {
        {"abc", LV_BIDI_DIR_AUTO, "abc"},
        {"\u05D0\u05D1\u05D2", LV_BIDI_DIR_LTR, "\u05D2\u05D1\u05D0"},        /* one right-to-left run */
        {"abc \u05D0\u05D1\u05D2", LV_BIDI_DIR_LTR, "abc \u05D2\u05D1\u05D0"}, /* runs keep the base order */
        {"abc \u05D0\u05D1\u05D2", LV_BIDI_DIR_RTL, "\u05D2\u05D1\u05D0 abc"},
        {"\u05D0\u05D1 abc", LV_BIDI_DIR_AUTO, "abc \u05D1\u05D0"},            /* the first strong letter decides */
        {"\u05D0 12 \u05D1", LV_BIDI_DIR_AUTO, "\u05D1 12 \u05D0"},            /* numbers stay left to right */
        {"\u05D0(\u05D1)", LV_BIDI_DIR_RTL, "(\u05D1)\u05D0"},                 /* brackets mirrored */
    };
    for (const Row &r : rows)
        EXPECT_EQ(visual(r.logical, r.dir), r.shown) << r.logical;
}

TEST(LvBidi, BaseDirectionFromTheFirstStrongLetter)
{
    struct Row {
        const char *txt;
        lv_bidi_dir_t dir;
    };
    for (const Row r : {Row{"abc \u05D0", LV_BIDI_DIR_LTR}, Row{"12 \u0627\u0644", LV_BIDI_DIR_RTL},
                        Row{"\uFEDF\uFE8E", LV_BIDI_DIR_RTL}, Row{"12 !", LV_BIDI_DIR_LTR}, Row{"", LV_BIDI_DIR_LTR}})
        EXPECT_EQ(_lv_bidi_detect_base_dir(r.txt), r.dir) << r.txt;
}

TEST(LvBidi, ArabicAndPersianLettersAreJoined)
{
    struct Row {
        const char *txt;
        const char *joined;
    };
    const Row rows[] = {
        {"abc", "abc"},
        /* alef isolated, lam initial, ain medial, reh final, beh initial, yeh medial, teh marbuta final */
        {"\u0627\u0644\u0639\u0631\u0628\u064A\u0629", "\uFE8D\uFEDF\uFECC\uFEAE\uFE91\uFEF4\uFE94"},
        /* Persian: feh initial, alef final, reh isolated, seen initial, farsi yeh final */
        {"\u0641\u0627\u0631\u0633\u06CC", "\uFED3\uFE8E\uFEAD\uFEB3\uFBFD"},
        {"\u0644\u0627", "\uFEFB"},                  /* lam-alef becomes one ligature */
        {"x \u0628 y", "x \uFE8F y"},                /* a lone letter takes its isolated form */
        {"\u05D0\u05D1", "\u05D0\u05D1"},            /* Hebrew does not join */
        {"\uFE8D\uFEDF", "\uFE8D\uFEDF"},            /* joined forms stay as they are */
    };
    for (const Row &r : rows)
        EXPECT_EQ(shaped(r.txt), r.joined) << r.txt;
}

// Texts shaped where they are drawn are shaped once and kept by their bytes: the same result as
// the shaper, a changed text in the same buffer shaped anew, and still right past the number kept.
TEST(LvBidi, ShapedTextsAreKeptByTheirBytes)
{
    const char *latin = "Door 1";
    EXPECT_EQ(_lv_txt_ap_shaped(latin), latin) << "nothing to join: the text itself";
    EXPECT_EQ(_lv_txt_ap_shaped(nullptr), nullptr);
    const std::string arabic = "\u0627\u0644\u0639\u0631\u0628\u064A\u0629";
    const char *first = _lv_txt_ap_shaped(arabic.c_str());
    EXPECT_EQ(first, shaped(arabic));
    EXPECT_EQ(_lv_txt_ap_shaped(arabic.c_str()), first) << "kept, not shaped again";

    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s", "\u0641\u0627\u0631\u0633\u06CC");
    EXPECT_EQ(_lv_txt_ap_shaped(buf), shaped(buf));
    std::snprintf(buf, sizeof(buf), "%s", "\u0644\u0627 12");
    EXPECT_EQ(_lv_txt_ap_shaped(buf), shaped(buf)) << "the same buffer with another text";

    for (int i = 0; i < 300; i++) {
        std::string t = arabic + " " + std::to_string(i);
        ASSERT_EQ(_lv_txt_ap_shaped(t.c_str()), shaped(t)) << i;
    }
}

TEST_F(LvTest, LabelsJoinTheirTextAndAlignByItsDirection)
{
    lv_obj_t *l = lv_label_create(lv_scr_act(), nullptr);
    lv_obj_set_style_local_text_color(l, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, LV_COLOR_BLACK);
    lv_label_set_long_mode(l, LV_LABEL_LONG_BREAK);
    lv_obj_set_width(l, 200);
    struct Row {
        const char *txt;
        lv_label_align_t set, align;
        const char *stored;
    };
    const Row rows[] = {
        {"abc", LV_LABEL_ALIGN_AUTO, LV_LABEL_ALIGN_LEFT, "abc"},
        {"\u0644\u0627 abc", LV_LABEL_ALIGN_AUTO, LV_LABEL_ALIGN_RIGHT, "\uFEFB abc"},
        {"abc \u05D0", LV_LABEL_ALIGN_AUTO, LV_LABEL_ALIGN_LEFT, "abc \u05D0"},
        {"\u05D0 abc", LV_LABEL_ALIGN_CENTER, LV_LABEL_ALIGN_CENTER, "\u05D0 abc"},
    };
    for (const Row &r : rows) {
        lv_label_set_align(l, r.set);
        lv_label_set_text(l, r.txt);
        EXPECT_STREQ(lv_label_get_text(l), r.stored);
        EXPECT_EQ(lv_label_get_align(l), r.align) << r.txt;
        /* Drawn where the alignment puts it: ink at the left end, the right end or neither. */
        refresh();
        bool left = false, right = false;
        for (lv_coord_t y = l->coords.y1; y <= l->coords.y2; y++)
            for (lv_coord_t x = 0; x < 40; x++) {
                left = left || px((lv_coord_t)(l->coords.x1 + x), y) == lv_color_to16(LV_COLOR_BLACK);
                right = right || px((lv_coord_t)(l->coords.x2 - x), y) == lv_color_to16(LV_COLOR_BLACK);
            }
        EXPECT_EQ(left, r.align == LV_LABEL_ALIGN_LEFT) << r.txt;
        EXPECT_EQ(right, r.align == LV_LABEL_ALIGN_RIGHT) << r.txt;
    }
    lv_obj_set_base_dir(l, LV_BIDI_DIR_LTR);
    lv_label_set_align(l, LV_LABEL_ALIGN_AUTO);
    lv_label_set_text(l, "\u05D0 abc");
    EXPECT_EQ(lv_label_get_align(l), LV_LABEL_ALIGN_LEFT) << "a set direction wins over the text's";
}
