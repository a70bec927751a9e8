/*
 * Small helpers for time, addresses, descriptors and text that keep no state of their own between
 * calls. Address classification compares the raw bytes of a socket address with fixed prefixes,
 * and the interface scan builds on it to tell which IP families have a usable address. The text
 * helpers work on caller buffers and report a result that does not fit instead of cutting it.
 */
#include "vamo_p2p/vamo_p2p_misc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <uv.h>

#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "vamo_p2p/vamo_p2p_log.h"

uint64_t vamo_p2p_misc_now_ms() { return board_mono_ms(); }

// The subtraction is unsigned: start 1000, now 1500 and timeout 500 gives true. A start later than
// now wraps to a huge difference and also counts as elapsed.
bool vamo_p2p_misc_timeout_elapsed(uint64_t start_ms, uint32_t timeout_ms)
{
    return vamo_p2p_misc_now_ms() - start_ms >= timeout_ms;
}

namespace {

// A row matches when address AND mask equals prefix, so prefix bits outside the mask must be zero
// or the row could never match.
struct v6_scope_row {
    uint8_t prefix[16];
    uint8_t mask[16];
    int scope;
};

// Checked in this order: ::1/128, fe80::/10, ::/128.
constexpr v6_scope_row k_v6_scopes[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     VAMO_P2P_SCOPE_LOOPBACK},
    {{0xfe, 0x80}, {0xff, 0xc0}, VAMO_P2P_SCOPE_LINK_LOCAL},
    {{0},
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     VAMO_P2P_SCOPE_UNSPECIFIED},
};

// The longest plain IPv6 text has 45 characters, so a cut at 63 does not shorten a valid one.
constexpr size_t k_ip_text_max = 63;

}  // namespace

int vamo_p2p_misc_addr_scope(const struct sockaddr *addr)
{
    if (addr->sa_family == AF_INET) {
        uint32_t a = ntohl(reinterpret_cast<const sockaddr_in *>(addr)->sin_addr.s_addr);
        if ((a >> 24) == 127)
            return VAMO_P2P_SCOPE_LOOPBACK;
        if ((a >> 16) == 0xa9fe)
            return VAMO_P2P_SCOPE_LINK_LOCAL;
        if ((a >> 24) == 0)
            return VAMO_P2P_SCOPE_UNSPECIFIED;
        return VAMO_P2P_SCOPE_GLOBAL;
    }
    if (addr->sa_family == AF_INET6) {
        const uint8_t *b = reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr.s6_addr;
        for (const v6_scope_row &row : k_v6_scopes) {
            bool match = true;
            // For febf::1 the second byte gives 0xbf & 0xc0 = 0x80, so it still falls in the
            // link-local row; fec0::1 gives 0xc0 and does not.
            for (int i = 0; i < 16 && match; i++)
                match = (b[i] & row.mask[i]) == row.prefix[i];
            if (match)
                return row.scope;
        }
    }
    return VAMO_P2P_SCOPE_GLOBAL;
}

// A family counts only if some interface has a global-scope address in it. If the interface list
// cannot be read, both flags stay false.
int vamo_p2p_misc_check_ip_support(bool *has_ipv4, bool *has_ipv6)
{
    *has_ipv4 = false;
    *has_ipv6 = false;
    uv_interface_address_t *ifs = nullptr;
    int count = 0;
    if (uv_interface_addresses(&ifs, &count) == 0) {
        for (int i = 0; i < count; i++) {
            const sockaddr *sa = reinterpret_cast<const sockaddr *>(&ifs[i].address);
            if (vamo_p2p_misc_addr_scope(sa) != VAMO_P2P_SCOPE_GLOBAL)
                continue;
            if (sa->sa_family == AF_INET)
                *has_ipv4 = true;
            else if (sa->sa_family == AF_INET6)
                *has_ipv6 = true;
        }
        uv_free_interface_addresses(ifs, count);
    }
    P2P_LOGI("system has ipv4(%s), has ipv6(%s)\n", *has_ipv4 ? "yes" : "no",
             *has_ipv6 ? "yes" : "no");
    return 0;
}

// The text need not be terminated, which is why it is copied first: uv_inet_pton expects a C
// string. The parsed bytes are thrown away, as only the verdict matters.
static int is_ip_family(int af, const char *text, size_t len)
{
    if (!text)
        return 0;
    char copy[k_ip_text_max + 1];
    size_t n = len < k_ip_text_max ? len : k_ip_text_max;
    memcpy(copy, text, n);
    copy[n] = '\0';
    uint8_t out[16];
    return uv_inet_pton(af, copy, out) == 0 ? 1 : 0;
}

int vamo_p2p_misc_is_ipv4(const char *text, size_t len) { return is_ip_family(AF_INET, text, len); }
int vamo_p2p_misc_is_ipv6(const char *text, size_t len) { return is_ip_family(AF_INET6, text, len); }
int vamo_p2p_misc_is_ip(const char *text, size_t len)
{
    return vamo_p2p_misc_is_ipv4(text, len) || vamo_p2p_misc_is_ipv6(text, len);
}

void vamo_p2p_misc_set_blocking(int fd, int blocking)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        P2P_LOGE("get nonblock failed\n");
        return;
    }
    // Starting from the flags just read keeps the other status flags, such as O_APPEND, as they
    // were.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) < 0)
        P2P_LOGE("set nonblock failed\n");
}

// Fits uv_close as its callback. The handle must come from malloc or calloc, and libuv must be
// done with it before it is freed.
void vamo_p2p_misc_release_uv_handle(struct uv_handle_s *handle) { free(handle); }

int vamo_p2p_misc_bin_to_hex(char *out, size_t out_size, const uint8_t *bytes, size_t count,
                             char separator)
{
    static constexpr char k_digits[] = "0123456789abcdef";
    // Three bytes with a separator need 6 + 2 + 1 = 9. The count test keeps count - 1 from
    // wrapping at zero, where only the terminator is needed.
    size_t need = count * 2 + (separator && count > 0 ? count - 1 : 0) + 1;
    if (!out || need > out_size)
        return -1;
    char *p = out;
    for (size_t i = 0; i < count; i++) {
        if (separator && i > 0)
            *p++ = separator;
        *p++ = k_digits[bytes[i] >> 4];
        *p++ = k_digits[bytes[i] & 0x0f];
    }
    *p = '\0';
    return 0;
}

int vamo_p2p_misc_hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // A character that is not a hex digit gives the same 0 as '0', so callers have to validate
    // first.
    return 0;
}

static int ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The casts to unsigned char make bytes from 0x80 up compare as positive values. Only ASCII
// letters are folded, whatever the locale.
int vamo_p2p_misc_strncasecmp(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        int ca = ascii_lower(static_cast<unsigned char>(a[i]));
        int cb = ascii_lower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca - cb;
        // Both strings ended together; going on would read past their terminators.
        if (ca == 0)
            break;
    }
    return 0;
}

// The dump goes out as one log line or not at all. With an empty prefix 340 bytes fit: before the
// last, 1017 characters are used and 1017 + 4 stays within 1023.
int vamo_p2p_misc_log_hex(const char *prefix, const uint8_t *bytes, size_t count)
{
    constexpr size_t k_line_max = 1023;
    char line[k_line_max + 1];
    int n = snprintf(line, sizeof line, "%s", prefix ? prefix : "");
    if (n < 0 || static_cast<size_t>(n) >= k_line_max)
        return -1;
    size_t used = static_cast<size_t>(n);
    for (size_t i = 0; i < count; i++) {
        // Room for " xx" and the final newline.
        if (used + 3 + 1 > k_line_max)
            return -1;
        used += static_cast<size_t>(snprintf(line + used, sizeof line - used, " %02hhx", bytes[i]));
    }
    line[used++] = '\n';
    line[used] = '\0';
    P2P_LOGT("%s", line);
    return 0;
}
