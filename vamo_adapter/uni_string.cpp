// String and number utilities.
#include "uni_string.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "mem_pool.h"

namespace {

// Limits for check_version_format: five dots allow at most six groups of digits, and the total
// length includes the dots.
constexpr int VERSION_MAX_LEN = 20;
constexpr int VERSION_MAX_DOTS = 5;
constexpr int VERSION_MAX_GROUP_DIGITS = 8;
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

// Changes ASCII letters only, independent of the locale; bytes above 127 pass through as they are.
int ascii_lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

}  // namespace

// The copy comes from Malloc and belongs to the caller. Null input and a failed allocation both
// return null.
char *str_dup(const char *s)
{
    if (!s)
        return nullptr;
    size_t n = strlen(s);
    auto *d = static_cast<char *>(Malloc(int(n + 1)));
    if (!d)
        return nullptr;
    memcpy(d, s, n + 1);
    return d;
}

int str_compare(const char *a, const char *b)
{
    int r = strcmp(a, b);  // strcmp compares as unsigned char
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int str_ncase_compare(const char *a, const char *b, unsigned int n)
{
    // Settled without reading memory, so two null pointers also count as equal.
    if (a == b)
        return 0;
    for (unsigned int i = 0;; i++) {
        int ca = ascii_lower(static_cast<unsigned char>(a[i]));
        int cb = ascii_lower(static_cast<unsigned char>(b[i]));
        // The sign gives the order after lowering: 'a' against 'C' is 97 - 99 = -2.
        if (ca != cb)
            return ca - cb;
        if (i + 1 >= n)
            return 0;
        if (ca == 0)
            return -1;
    }
}

// out needs 2 * n + 1 bytes, the last for the terminator. The byte 0x3F becomes "3F"; an n of 0 or
// less gives an empty string.
char *bytes_to_hex_upper(char *out, const uint8_t *bytes, int n)
{
    int i = 0;
    for (; i < n; i++) {
        out[2 * i] = HEX_UPPER[bytes[i] >> 4];
        out[2 * i + 1] = HEX_UPPER[bytes[i] & 0x0F];
    }
    out[n > 0 ? 2 * n : 0] = '\0';
    return out;
}

// A character that is no hex digit gives 0, just like '0', so callers that care must check the
// text beforehand.
uint8_t hex_char_value(char c)
{
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f')
        return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return uint8_t(c - 'A' + 10);
    return 0;
}

void hex_to_bytes(uint8_t *out, const char *text, int len)
{
    // Two digits make a byte: "1A" gives 1 << 4 | 10 = 26. An odd last digit is dropped, so a len
    // of 5 writes two bytes.
    for (int i = 0; i + 1 < len; i += 2)
        out[i / 2] = uint8_t(hex_char_value(text[i]) << 4 | hex_char_value(text[i + 1]));
}

// Searches backwards after leaving out the last skip characters. In "a.b.c" a dot is found at 3
// with skip 0 and at 1 with skip 2. Returns -2 when c is absent, -1 for null, an empty string or a
// skip out of range.
int str_rfind_char(const char *s, int skip, char c)
{
    if (!s)
        return -1;
    int len = int(strlen(s));
    if (skip < 0 || skip >= len)
        return -1;
    for (int i = len - skip - 1; i >= 0; i--)
        if (s[i] == c)
            return i;
    return -2;
}

void str_sort_bytes(int ascending, uint8_t *buf, int len)
{
    if (!buf || len < 2)
        return;
    if (ascending)
        std::sort(buf, buf + len);
    else
        std::sort(buf, buf + len, std::greater<uint8_t>());
}

int check_version_format(const char *s)
{
    if (!s)
        return 0;
    size_t len = strlen(s);
    if (len < 1 || len > size_t(VERSION_MAX_LEN))
        return 0;
    // group counts the digits since the last dot, so 0 at a dot or at the end means an empty
    // group: "1.0.12" passes, "1..2" and "1." do not.
    int dots = 0, group = 0;
    for (size_t i = 0; i < len; i++) {
        char c = s[i];
        if (c == '.') {
            if (group == 0)  // leading dot or two dots in a row
                return 0;
            if (++dots > VERSION_MAX_DOTS)
                return 0;
            group = 0;
        } else if (c >= '0' && c <= '9') {
            if (++group > VERSION_MAX_GROUP_DIGITS)
                return 0;
        } else {
            return 0;
        }
    }
    return group > 0 ? 1 : 0;  // no trailing dot
}
