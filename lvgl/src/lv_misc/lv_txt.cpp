/*
 * Walks UTF-8 text and, on top of that, measures, wraps and edits it. Byte offsets drive the
 * walking and measuring functions, while insert and cut take character positions and convert them
 * first. _lv_txt_get_size asks _lv_txt_get_next_line for each line and _lv_txt_get_width for its
 * width, so both must treat recolor commands and letter spacing alike.
 */
#include "lv_txt.h"

#include <cstdio>
#include <cstring>

#include "lv_mem.h"

namespace {

bool is_break_char(uint32_t letter)
{
    for (const char *p = LV_TXT_BREAK_CHARS; *p; p++)
        if ((uint32_t)(uint8_t)*p == letter)
            return true;
    return false;
}

} // namespace

// The high bits of the lead byte give the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A
// stray continuation byte counts as 1, so that walks still move forward.
uint8_t _lv_txt_encoded_size(const char *txt)
{
    auto c = (uint8_t)txt[0];
    if ((c & 0x80) == 0)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 1;
}

/* Decodes one character; malformed sequences are taken byte by byte. */
uint32_t _lv_txt_encoded_next(const char *txt, uint32_t *i)
{
    uint32_t tmp = 0;
    if (i == nullptr)
        i = &tmp;
    auto b = [&](uint32_t k) { return (uint8_t)txt[*i + k]; };
    uint8_t c = b(0);
    // The terminating zero takes this path too and moves the index past the end. Loops therefore
    // test txt[i] first, and look-ahead works on a copy of the index.
    if ((c & 0x80) == 0) {
        (*i)++;
        return c;
    }
    int n = _lv_txt_encoded_size(txt + *i);
    if (n == 1) {
        (*i)++;
        return c;
    }
    // Keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F, giving 0x2,
    // then 0x82, then 0x20AC.
    uint32_t r = c & (0xFF >> (n + 1));
    for (int k = 1; k < n; k++) {
        uint8_t cc = b((uint32_t)k);
        // A terminator inside a cut-off sequence fails this test as well, so nothing behind it is
        // read; only the lead byte is consumed.
        if ((cc & 0xC0) != 0x80) {
            (*i)++;
            return c;
        }
        r = (r << 6) | (cc & 0x3F);
    }
    *i += (uint32_t)n;
    return r;
}

uint32_t _lv_txt_encoded_prev(const char *txt, uint32_t *i)
{
    if (*i == 0)
        return 0;
    uint32_t k = *i;
    // Steps back over continuation bytes to the lead byte. The index is left there, at the start
    // of the returned character.
    do {
        k--;
    } while (k > 0 && ((uint8_t)txt[k] & 0xC0) == 0x80);
    uint32_t j = k;
    uint32_t letter = _lv_txt_encoded_next(txt, &j);
    *i = k;
    return letter;
}

uint32_t _lv_txt_encoded_get_byte_id(const char *txt, uint32_t utf8_id)
{
    uint32_t i = 0;
    // An id past the end stops at the terminator and gives the byte length.
    for (uint32_t k = 0; k < utf8_id && txt[i]; k++)
        _lv_txt_encoded_next(txt, &i);
    return i;
}

uint32_t _lv_txt_encoded_get_char_id(const char *txt, uint32_t byte_id)
{
    uint32_t i = 0, n = 0;
    // An offset inside a character counts that character too: byte 1 of a two-byte letter gives 1.
    while (i < byte_id && txt[i]) {
        _lv_txt_encoded_next(txt, &i);
        n++;
    }
    return n;
}

uint32_t _lv_txt_get_encoded_length(const char *txt)
{
    uint32_t i = 0, n = 0;
    while (txt[i]) {
        _lv_txt_encoded_next(txt, &i);
        n++;
    }
    return n;
}

// Tells whether c belongs to a recolor command and is not drawn. In "#ff0000 red#" the first '#',
// the digits and the space return true, "red" returns false and the closing '#' returns true. The
// state must start as WAIT and be kept from one character to the next.
bool _lv_txt_is_cmd(lv_txt_cmd_state_t *state, uint32_t c)
{
    bool ret = false;
    if (c == (uint32_t)LV_TXT_COLOR_CMD[0]) {
        if (*state == LV_TXT_CMD_STATE_WAIT) {
            *state = LV_TXT_CMD_STATE_PAR;
            ret = true;
        } else if (*state == LV_TXT_CMD_STATE_PAR) {
            /* "##" stands for a literal '#'. */
            *state = LV_TXT_CMD_STATE_WAIT;
        } else if (*state == LV_TXT_CMD_STATE_IN) {
            *state = LV_TXT_CMD_STATE_WAIT;
            ret = true;
        }
    }
    if (*state == LV_TXT_CMD_STATE_PAR) {
        if (c == ' ')
            *state = LV_TXT_CMD_STATE_IN;
        ret = true;
    }
    return ret;
}

// Returns the number of bytes the line takes, including its line end or break character, so adding
// it to the start gives the next line. 0 means no text or no font.
uint32_t _lv_txt_get_next_line(const char *txt, const lv_font_t *font, lv_coord_t letter_space,
                               lv_coord_t max_width, lv_txt_flag_t flag)
{
    if (txt == nullptr || txt[0] == '\0' || font == nullptr)
        return 0;
    if (flag & LV_TXT_FLAG_EXPAND)
        max_width = LV_COORD_MAX;
    lv_txt_cmd_state_t cmd = LV_TXT_CMD_STATE_WAIT;
    uint32_t i = 0;
    int32_t width = 0;
    int32_t last_break = -1;
    while (txt[i] != '\0') {
        uint32_t start = i;
        uint32_t letter = _lv_txt_encoded_next(txt, &i);
        if (letter == '\n' || letter == '\r') {
            // "\r\n" counts as a single line end.
            if (letter == '\r' && txt[i] == '\n')
                i++;
            return i;
        }
        // Command characters have no width and never become a break position, even the space that
        // ends the colour.
        if ((flag & LV_TXT_FLAG_RECOLOR) && _lv_txt_is_cmd(&cmd, letter))
            continue;
        uint32_t j = i;
        // The following letter is passed along because the width may depend on the pair; j keeps i
        // in place.
        uint32_t next = _lv_txt_encoded_next(txt, &j);
        int32_t lw = lv_font_get_glyph_width(font, letter, next);
        // The spacing after this letter is left out of the test. With 10-wide letters, spacing 2
        // and a limit of 46, the fourth letter still fits: 36 + 10.
        if (width + lw > max_width) {
            if (last_break > 0)
                return (uint32_t)last_break;
            return start == 0 ? i : start; /* at least one character per line */
        }
        width += lw + letter_space;
        // The offset lies behind the break character, which therefore stays on the finished line.
        if (is_break_char(letter))
            last_break = (int32_t)i;
    }
    return i;
}

// The length is in bytes, as returned by _lv_txt_get_next_line.
lv_coord_t _lv_txt_get_width(const char *txt, uint32_t length, const lv_font_t *font, lv_coord_t letter_space,
                             lv_txt_flag_t flag)
{
    if (txt == nullptr || font == nullptr)
        return 0;
    lv_txt_cmd_state_t cmd = LV_TXT_CMD_STATE_WAIT;
    uint32_t i = 0;
    int32_t width = 0;
    while (i < length && txt[i] != '\0') {
        uint32_t letter = _lv_txt_encoded_next(txt, &i);
        if ((flag & LV_TXT_FLAG_RECOLOR) && _lv_txt_is_cmd(&cmd, letter))
            continue;
        if (letter == '\n' || letter == '\r')
            continue;
        uint32_t j = i;
        uint32_t next = _lv_txt_encoded_next(txt, &j);
        int32_t lw = lv_font_get_glyph_width(font, letter, next);
        // A glyph without width gets no letter space either.
        if (lw > 0)
            width += lw + letter_space;
    }
    // No space follows the last letter: three 10-wide letters with spacing 2 give 36 - 2 = 34.
    if (width > 0)
        width -= letter_space;
    return (lv_coord_t)width;
}

void _lv_txt_get_size(lv_point_t *res, const char *text, const lv_font_t *font, lv_coord_t letter_space,
                      lv_coord_t line_space, lv_coord_t max_width, lv_txt_flag_t flag)
{
    res->x = 0;
    res->y = 0;
    if (text == nullptr || font == nullptr)
        return;
    if (flag & LV_TXT_FLAG_EXPAND)
        max_width = LV_COORD_MAX;
    lv_coord_t lh = lv_font_get_line_height(font);
    uint32_t start = 0;
    int32_t h = 0, w = 0;
    while (text[start] != '\0') {
        uint32_t len = _lv_txt_get_next_line(&text[start], font, letter_space, max_width, flag);
        // A line of zero bytes would repeat this loop forever.
        if (len == 0)
            break;
        h += lh + line_space;
        int32_t lw = _lv_txt_get_width(&text[start], len, font, letter_space, flag);
        if (lw > w)
            w = lw;
        start += len;
    }
    // A final line end opens one more, empty line, so "a\n" is two lines high.
    if (start > 0 && (text[start - 1] == '\n' || text[start - 1] == '\r'))
        h += lh + line_space;
    // Empty text keeps the height of one line. Otherwise the spacing below the last line is
    // removed: two lines of 16 with spacing 4 give 40 - 4 = 36.
    if (h == 0)
        h = lh;
    else
        h -= line_space;
    res->x = (lv_coord_t)w;
    res->y = (lv_coord_t)h;
}

void _lv_txt_ins(char *txt_buf, uint32_t pos, const char *ins_txt)
{
    size_t old_len = std::strlen(txt_buf);
    size_t ins_len = std::strlen(ins_txt);
    uint32_t byte = _lv_txt_encoded_get_byte_id(txt_buf, pos);
    // The buffer must already have room for both texts and the terminator. The ranges can overlap,
    // hence memmove, and the + 1 moves the terminator along.
    std::memmove(txt_buf + byte + ins_len, txt_buf + byte, old_len - byte + 1);
    std::memcpy(txt_buf + byte, ins_txt, ins_len);
}

void _lv_txt_cut(char *txt, uint32_t pos, uint32_t len)
{
    size_t old_len = std::strlen(txt);
    uint32_t b1 = _lv_txt_encoded_get_byte_id(txt, pos);
    // Counted from the cut position, so a len past the end removes everything up to the
    // terminator.
    uint32_t b2 = b1 + _lv_txt_encoded_get_byte_id(txt + b1, len);
    std::memmove(txt + b1, txt + b2, old_len - b2 + 1);
}

char *_lv_txt_set_text_vfmt(const char *fmt, va_list ap)
{
    va_list ap2;
    // The measuring pass uses up its argument list, so it gets a copy and ap stays usable for the
    // real pass.
    va_copy(ap2, ap);
    int len = std::vsnprintf(nullptr, 0, fmt, ap2);
    va_end(ap2);
    if (len < 0)
        return nullptr;
    // The text comes from the pool and belongs to the caller, who returns it with lv_mem_free.
    auto *text = static_cast<char *>(lv_mem_alloc((size_t)len + 1));
    if (text == nullptr)
        return nullptr;
    std::vsnprintf(text, (size_t)len + 1, fmt, ap);
    return text;
}
