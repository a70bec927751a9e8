#include "lv_bidi.h"

#include <fribidi.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

/* FriBidi marks the second letter of a ligature with this; it is dropped from the text. */
constexpr FriBidiChar kLigatureFill = 0xFEFF;
/* UTF-8 lead bytes of U+0590..U+08FF (Hebrew, Arabic, Syriac, Thaana, N'Ko...). */
constexpr uint8_t kRtlLeadFirst = 0xD6, kRtlLeadLast = 0xDF;
/* UTF-8 of U+FB1D..U+FEFF (Hebrew and Arabic presentation forms) starts EF AC..EF BB. */
constexpr uint8_t kFormsLead = 0xEF, kFormsSecondFirst = 0xAC, kFormsSecondLast = 0xBB;
/* UTF-8 lead bytes of U+0600..U+06FF, the letters that are shaped. */
constexpr uint8_t kArabicLeadFirst = 0xD8, kArabicLeadLast = 0xDB;

/* Shaped texts kept, by the bytes of the text; all are dropped when this many are kept (more
 * than the texts one screen draws shaped). */
constexpr size_t kShapedKept = 128;

/* Looks a text up by its bytes without copying them. */
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

/* GUI thread only, like the rest of the library. */
std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> shaped_kept;

/* Letters of a text and FriBidi's view of them. */
struct Analysis {
    std::vector<FriBidiChar> text;
    std::vector<FriBidiCharType> types;
    std::vector<FriBidiBracketType> brackets;
    std::vector<FriBidiLevel> levels;
    FriBidiParType dir = FRIBIDI_PAR_ON;
    bool ok = false;
};

Analysis analyse(const char *txt, uint32_t len, lv_bidi_dir_t base_dir)
{
    Analysis a;
    a.text.resize(len + 1);
    FriBidiStrIndex n = fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, txt, (FriBidiStrIndex)len, a.text.data());
    a.text.resize((size_t)n);
    a.types.resize((size_t)n);
    a.brackets.resize((size_t)n);
    a.levels.resize((size_t)n);
    a.dir = base_dir == LV_BIDI_DIR_RTL ? FRIBIDI_PAR_RTL : base_dir == LV_BIDI_DIR_LTR ? FRIBIDI_PAR_LTR : FRIBIDI_PAR_ON;
    fribidi_get_bidi_types(a.text.data(), n, a.types.data());
    fribidi_get_bracket_types(a.text.data(), n, a.types.data(), a.brackets.data());
    a.ok = fribidi_get_par_embedding_levels_ex(a.types.data(), a.brackets.data(), n, &a.dir, a.levels.data()) != 0;
    return a;
}

/* UTF-8 of the letters, without ligature fills, into out (room for 4 bytes a letter + 1). */
uint32_t encode(const std::vector<FriBidiChar> &text, char *out)
{
    std::vector<FriBidiChar> kept;
    kept.reserve(text.size());
    for (FriBidiChar c : text)
        if (c != kLigatureFill)
            kept.push_back(c);
    return (uint32_t)fribidi_unicode_to_charset(FRIBIDI_CHAR_SET_UTF8, kept.data(), (FriBidiStrIndex)kept.size(), out);
}

bool has_arabic(const char *txt)
{
    for (const char *p = txt; *p; p++)
        if ((uint8_t)*p >= kArabicLeadFirst && (uint8_t)*p <= kArabicLeadLast)
            return true;
    return false;
}

/* The letters of txt in their joined forms, ligature fills still in. */
std::vector<FriBidiChar> shaped(const char *txt)
{
    Analysis a = analyse(txt, (uint32_t)std::strlen(txt), LV_BIDI_DIR_AUTO);
    if (!a.ok)
        return a.text;
    std::vector<FriBidiArabicProp> props(a.text.size());
    auto n = (FriBidiStrIndex)a.text.size();
    fribidi_get_joining_types(a.text.data(), n, props.data());
    fribidi_join_arabic(a.types.data(), n, a.levels.data(), props.data());
    fribidi_shape_arabic(FRIBIDI_FLAGS_ARABIC, a.levels.data(), n, props.data(), a.text.data());
    return a.text;
}

} // namespace

lv_bidi_dir_t _lv_bidi_detect_base_dir(const char *txt)
{
    /* Most texts have no right-to-left letter at all: no need to ask FriBidi. */
    if (txt == nullptr || !_lv_bidi_has_rtl(txt, (uint32_t)std::strlen(txt)))
        return LV_BIDI_DIR_LTR;
    Analysis a = analyse(txt, (uint32_t)std::strlen(txt), LV_BIDI_DIR_AUTO);
    for (FriBidiCharType t : a.types) {
        if (FRIBIDI_IS_STRONG(t))
            return FRIBIDI_IS_RTL(t) ? LV_BIDI_DIR_RTL : LV_BIDI_DIR_LTR;
    }
    return LV_BIDI_DIR_LTR;
}

bool _lv_bidi_has_rtl(const char *txt, uint32_t len)
{
    for (uint32_t i = 0; i < len && txt[i]; i++) {
        auto b = (uint8_t)txt[i];
        if (b >= kRtlLeadFirst && b <= kRtlLeadLast)
            return true;
        if (b == kFormsLead && i + 1 < len && (uint8_t)txt[i + 1] >= kFormsSecondFirst &&
            (uint8_t)txt[i + 1] <= kFormsSecondLast)
            return true;
    }
    return false;
}

void _lv_bidi_process_paragraph(const char *str_in, char *str_out, uint32_t len, lv_bidi_dir_t base_dir)
{
    Analysis a = analyse(str_in, len, base_dir);
    if (!a.ok) {
        std::memcpy(str_out, str_in, len); /* FriBidi failed (no memory): logical order */
        str_out[len] = '\0';
        return;
    }
    auto n = (FriBidiStrIndex)a.text.size();
    fribidi_shape_mirroring(a.levels.data(), n, a.text.data());
    if (fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, a.types.data(), n, 0, a.dir, a.levels.data(), a.text.data(),
                             nullptr) == 0) {
        std::memcpy(str_out, str_in, len);
        str_out[len] = '\0';
        return;
    }
    /* Mirrored brackets keep their byte length, so the line fits its own bytes. */
    std::vector<char> out(a.text.size() * 4 + 1);
    uint32_t bytes = encode(a.text, out.data());
    bytes = bytes > len ? len : bytes;
    std::memcpy(str_out, out.data(), bytes);
    str_out[bytes] = '\0';
}

bool _lv_txt_ap_needed(const char *txt) { return txt != nullptr && has_arabic(txt); }

uint32_t _lv_txt_ap_calc_bytes_cnt(const char *txt)
{
    if (txt == nullptr)
        return 1;
    if (!has_arabic(txt))
        return (uint32_t)std::strlen(txt) + 1;
    std::vector<FriBidiChar> s = shaped(txt);
    std::vector<char> out(s.size() * 4 + 1);
    return encode(s, out.data()) + 1;
}

void _lv_txt_ap_proc(const char *txt, char *txt_out)
{
    if (txt == nullptr) {
        txt_out[0] = '\0';
        return;
    }
    if (!has_arabic(txt)) {
        std::memmove(txt_out, txt, std::strlen(txt) + 1);
        return;
    }
    std::vector<FriBidiChar> s = shaped(txt);
    std::vector<char> out(s.size() * 4 + 1);
    uint32_t bytes = encode(s, out.data());
    std::memcpy(txt_out, out.data(), bytes);
    txt_out[bytes] = '\0';
}

const char *_lv_txt_ap_shaped(const char *txt)
{
    if (txt == nullptr || !has_arabic(txt))
        return txt;
    auto it = shaped_kept.find(std::string_view(txt));
    if (it != shaped_kept.end())
        return it->second.c_str();
    if (shaped_kept.size() >= kShapedKept)
        shaped_kept.clear();
    std::vector<FriBidiChar> s = shaped(txt);
    std::string out(s.size() * 4 + 1, '\0');
    out.resize(encode(s, out.data()));
    return shaped_kept.emplace(txt, std::move(out)).first->second.c_str();
}
