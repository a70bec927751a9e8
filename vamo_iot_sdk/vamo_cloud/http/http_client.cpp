// HTTP/1.1 client: one connection per session, strict header parsing, bounded buffers.
#include "http_client.h"

#include <mbedtls/ssl.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mem_pool.h"
#include "uni_network.h"
#include "vamo_tls.h"

namespace {

// Carries one HTTP/1.1 exchange over a socket or a TLS connection, with all state in a
// heap-allocated session. The calls run in order: open, prepare, add headers, send, read the
// response headers, read content until it returns 0, close. Request text gathers in one fixed
// buffer, and everything received passes through one receive buffer, so body bytes that arrive
// together with the headers are kept for the content reader. The headers decide a body mode, which
// then controls how the end of the body is recognised.
constexpr int HOST_MAX = 256;
constexpr int RX_BUF = 4096;
constexpr int CHUNK_LINE_MAX = 64;
constexpr uint16_t PORT_HTTP = 80;
constexpr uint16_t PORT_HTTPS = 443;
constexpr const char *USER_AGENT = "VAMO_IOT_SDK";

enum BodyMode { BODY_NONE, BODY_LENGTH, BODY_CHUNKED, BODY_TO_CLOSE };

}  // namespace

// Created zeroed by http_open_session and released by http_close_session, which also owns the
// descriptor, the TLS handle and resource.
struct HTTP_SESSION_S {
    int fd;
    VAMO_TLS_HANDLE tls;
    int verified;
    char host[HOST_MAX];
    uint16_t port;
    char *resource;  // path and query, Malloc'd
    // request header block
    char req[HTTP_HEADER_MAX];
    int req_len;
    uint32_t method;
    // response
    char hdr[HTTP_HEADER_MAX + 1];
    // Bytes used in hdr, counting the NUL that ends each stored line.
    int hdr_len;
    int status;
    uint32_t content_length;
    int chunked;
    BodyMode mode;
    uint64_t left;      // bytes left of the body or of the current chunk
    int chunk_started;  // a chunk size line was read
    int done;
    uint8_t rx[RX_BUF];
    // Unread bytes lie from rx_pos up to rx_len; the buffer is refilled only when the two meet.
    int rx_pos;
    int rx_len;
};

namespace {

// ctx is the address of the session's fd, as passed to vamo_tls_connect. The length is capped
// before the cast, since a plain cast of a larger size_t would wrap.
int net_send(void *ctx, const unsigned char *buf, size_t len)
{
    return unw_send(*static_cast<int *>(ctx), buf, uint32_t(len > UINT32_MAX ? UINT32_MAX : len));
}

int net_recv(void *ctx, unsigned char *buf, size_t len)
{
    return unw_recv(*static_cast<int *>(ctx), buf, uint32_t(len > UINT32_MAX ? UINT32_MAX : len));
}

int raw_send(HTTP_SESSION_S *s, const uint8_t *data, uint32_t len)
{
    // A send may take only part of the data, so the loop advances until nothing is left. A result
    // of 0 becomes -1, otherwise the loop could spin without progress.
    while (len > 0) {
        int n = s->tls ? vamo_tls_write(s->tls, data, len) : unw_send(s->fd, data, len);
        if (n <= 0)
            return n < 0 ? n : -1;
        data += n;
        len -= uint32_t(n);
    }
    return 0;
}

// Bytes read, 0 at the peer's close, negative on error.
int raw_recv(HTTP_SESSION_S *s, uint8_t *buf, uint32_t size)
{
    if (!s->tls)
        return unw_recv(s->fd, buf, size);
    int n = vamo_tls_read(s->tls, buf, size);
    // The peer's TLS close alert is turned into 0, so callers see the same end of stream as on
    // plain TCP.
    if (n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY)
        return 0;
    return n;
}

// Refills the receive buffer when empty; bytes available, 0 at close, negative on error.
int fill(HTTP_SESSION_S *s)
{
    if (s->rx_pos < s->rx_len)
        return s->rx_len - s->rx_pos;
    s->rx_pos = s->rx_len = 0;
    int n = raw_recv(s, s->rx, RX_BUF);
    if (n > 0)
        s->rx_len = n;
    return n;
}

// Reads one CRLF-ended line into out (without the CRLF); 0, or negative on error or overflow.
int read_line(HTTP_SESSION_S *s, char *out, int size)
{
    int len = 0;
    for (;;) {
        int n = fill(s);
        if (n <= 0)
            return -1;
        char c = char(s->rx[s->rx_pos++]);
        if (c == '\n') {
            // A line ending in a bare LF is accepted as well. The CR is stored before it is
            // dropped, so it counts against size: a 64-byte buffer takes at most 62 characters
            // plus CRLF.
            if (len > 0 && out[len - 1] == '\r')
                len--;
            out[len] = 0;
            return 0;
        }
        if (len + 1 >= size)
            return -1;
        out[len++] = c;
    }
}

int parse_url(HTTP_SESSION_S *s, const char *url, int *tls)
{
    const char *p;
    if (strncasecmp(url, "https://", 8) == 0) {
        *tls = 1;
        s->port = PORT_HTTPS;
        p = url + 8;
    } else if (strncasecmp(url, "http://", 7) == 0) {
        *tls = 0;
        s->port = PORT_HTTP;
        p = url + 7;
    } else {
        return -1;
    }
    size_t host_len = strcspn(p, ":/?#");
    if (host_len == 0 || host_len >= sizeof(s->host))
        return -1;
    memcpy(s->host, p, host_len);
    s->host[host_len] = 0;
    p += host_len;
    if (*p == ':') {
        char *end = nullptr;
        unsigned long port = strtoul(p + 1, &end, 10);
        // end == p + 1 means no digits followed the colon. The range check comes before the cast
        // to uint16_t, which would otherwise turn 65616 into 80.
        if (end == p + 1 || port == 0 || port > 65535)
            return -1;
        s->port = uint16_t(port);
        p = end;
    }
    // Only a path, a query or the end may follow the host and port; a fragment directly after them
    // is refused.
    if (*p && *p != '/' && *p != '?')
        return -1;
    size_t rlen = strlen(p);
    s->resource = static_cast<char *>(Malloc(int(rlen + 2)));
    if (!s->resource)
        return -3;
    snprintf(s->resource, rlen + 2, "%s%s", *p == '/' ? "" : "/", p);
    // A request target never carries spaces or line breaks.
    for (const char *c = s->resource; *c; c++)
        if (*c <= ' ' || *c == 0x7F)
            return -1;
    return 0;
}

int append(HTTP_SESSION_S *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int append(HTTP_SESSION_S *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int room = int(sizeof(s->req)) - s->req_len;
    int n = vsnprintf(s->req + s->req_len, size_t(room), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, so n >= room means the text was cut. req_len then
    // stays as it was, and the cut text does not count as part of the block.
    if (n < 0 || n >= room)
        return -704;
    s->req_len += n;
    return 0;
}

// A line break inside a name or value would end the header line early and begin another one, so
// such text is refused.
bool header_text_ok(const char *t)
{
    for (; *t; t++)
        if (*t == '\r' || *t == '\n')
            return false;
    return true;
}

bool parse_u32(const char *t, uint32_t *out)
{
    while (*t == ' ' || *t == '\t')
        t++;
    if (!isdigit(static_cast<unsigned char>(*t)))
        return false;
    uint64_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*t)); t++) {
        // The limit is tested after each digit, so the 64-bit value cannot wrap however long the
        // number is. "4294967295" passes, while "4294967296" fails on its last digit.
        v = v * 10 + uint64_t(*t - '0');
        if (v > UINT32_MAX)
            return false;
    }
    while (*t == ' ' || *t == '\t')
        t++;
    if (*t)
        return false;
    *out = uint32_t(v);
    return true;
}

// Reads the next chunk size line; sets left, or done at the last chunk.
int next_chunk(HTTP_SESSION_S *s)
{
    char line[CHUNK_LINE_MAX];
    // The data of a chunk is followed by its own CRLF, which must read as an empty line before the
    // next size line. The first chunk has none before it.
    if (s->chunk_started && (read_line(s, line, sizeof(line)) != 0 || line[0]))
        return -1;  // the CRLF after the previous chunk's data
    if (read_line(s, line, sizeof(line)) != 0)
        return -1;
    char *end = nullptr;
    if (!isxdigit(static_cast<unsigned char>(line[0])))
        return -1;
    unsigned long long size = strtoull(line, &end, 16);
    // The size may be followed by an extension, which is ignored: "1a;x" gives 26.
    if (*end && *end != ';' && *end != ' ')
        return -1;
    s->chunk_started = 1;
    s->left = size;
    if (size == 0) {
        do {  // trailer lines up to the empty one
            if (read_line(s, line, sizeof(line)) != 0)
                return -1;
        } while (line[0]);
        s->done = 1;
    }
    return 0;
}

}  // namespace

int http_open_session(HTTP_SESSION_H *out, const char *url)
{
    if (!out || !url)
        return -2;
    *out = nullptr;
    auto *s = static_cast<HTTP_SESSION_S *>(Malloc(int(sizeof(HTTP_SESSION_S))));
    if (!s)
        return -3;
    memset(s, 0, sizeof(*s));
    // Zeroed memory would read as descriptor 0, so -1 marks that there is no socket for
    // http_close_session to close.
    s->fd = -1;
    int tls = 0;
    int ret = parse_url(s, url, &tls);
    if (ret == 0 && (unw_tcp_connect_host(&s->fd, s->host, s->port, 0, HTTP_TIMEOUT_S * 1000) != 0 || s->fd <= 0)) {
        s->fd = -1;
        ret = -1;
    }
    if (ret == 0) {
        unw_set_timeout(s->fd, HTTP_TIMEOUT_S * 1000, 0);
        if (tls) {
            // The callbacks receive the address of s->fd, which stays valid because the session
            // lives on the heap until it is closed.
            ret = vamo_tls_connect(&s->tls, s->host, s->port, 1, &s->fd, net_send, net_recv, s->fd, HTTP_TIMEOUT_S);
            if (ret == 0)
                s->verified = 1;  // the TLS layer always checks the chain and the host name
        }
    }
    // One exit serves a bad URL, a failed connect and a failed handshake; the close releases
    // whatever had been set up by then.
    if (ret != 0) {
        http_close_session(s);
        return ret;
    }
    *out = s;
    return 0;
}

int http_prepare_req(HTTP_SESSION_H s, const http_inf_req_t *req, uint32_t flags)
{
    static const char *const METHODS[] = {"", "GET", "HEAD", "POST", "PUT"};
    if (!s || !req || req->method < HTTP_GET || req->method > HTTP_PUT)
        return -2;
    // Starting again at zero drops a request built earlier on this session.
    s->req_len = 0;
    s->method = req->method;
    int ret = append(s, "%s %s HTTP/1.1\r\nHost: %s", METHODS[req->method], s->resource, s->host);
    // The port is written only when it differs from the scheme's default: TLS on 8443 gives "Host:
    // h:8443", on 443 just "Host: h".
    if (ret == 0 && s->port != (s->tls ? PORT_HTTPS : PORT_HTTP))
        ret = append(s, ":%u", s->port);
    if (ret == 0)
        ret = append(s, "\r\n");
    if (ret == 0 && (flags & HTTP_FLAG_USER_AGENT))
        ret = http_add_header(s, "User-Agent", USER_AGENT);
    if (ret == 0 && (flags & HTTP_FLAG_KEEP_ALIVE))
        ret = http_add_header(s, "Connection", "keep-alive");
    if (ret == 0 && (flags & HTTP_FLAG_CLOSE))
        ret = http_add_header(s, "Connection", "close");
    if (ret == 0 && (flags & HTTP_FLAG_JSON))
        ret = http_add_header(s, "Content-Type", "application/json");
    if (ret == 0 && (flags & HTTP_FLAG_FORM))
        ret = http_add_header(s, "Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
    // The end of a Range is inclusive, hence the -1: start 100 with length 50 asks for
    // bytes=100-149. range_len must not be 0.
    if (ret == 0 && (flags & HTTP_FLAG_RANGE))
        ret = append(s, "Range: bytes=%u-%u\r\n", req->range_start, req->range_start + req->range_len - 1);
    if (ret == 0 && (req->method == HTTP_POST || req->method == HTTP_PUT)) {
        if (flags & HTTP_FLAG_CHUNKED)
            ret = http_add_header(s, "Transfer-Encoding", "chunked");
        else
            ret = append(s, "Content-Length: %d\r\n", int(req->body_len));
    }
    // The callback runs last and adds its lines through http_add_header. The header block is still
    // open here; http_send_req writes the empty line that ends it.
    if (ret == 0 && req->hdr_cb)
        ret = req->hdr_cb(s, req->hdr_data, HTTP_HDR_CB_STAGE);
    return ret;
}

int http_add_header(HTTP_SESSION_H s, const char *name, const char *value)
{
    if (!s || !name || !value || !header_text_ok(name) || !header_text_ok(value))
        return -2;
    return append(s, "%s: %s\r\n", name, value);
}

int http_send_req(HTTP_SESSION_H s, const uint8_t *body, uint32_t len)
{
    if (!s || (len && !body))
        return -2;
    int ret = append(s, "\r\n");
    if (ret != 0)
        return ret;
    ret = raw_send(s, reinterpret_cast<const uint8_t *>(s->req), uint32_t(s->req_len));
    if (ret == 0 && len)
        ret = raw_send(s, body, len);
    return ret;
}

int http_get_resp_hdr(HTTP_SESSION_H s)
{
    if (!s)
        return -2;
    s->hdr_len = 0;
    // Read up to the empty line; lines are kept NUL-separated for the lookup.
    char line[HTTP_HEADER_MAX];
    bool first = true;
    for (;;) {
        if (read_line(s, line, sizeof(line)) != 0)
            return -1;
        if (first) {
            int major = 0, minor = 0, status = 0;
            // Major version 1 is required with any minor version, and a status below 100 is
            // refused.
            if (sscanf(line, "HTTP/%d.%d %3d", &major, &minor, &status) != 3 || major != 1 || status < 100)
                return -1;
            if (status < 200) {  // an interim answer (100 Continue) and its headers come first
                do {
                    if (read_line(s, line, sizeof(line)) != 0)
                        return -1;
                } while (line[0]);
                continue;
            }
            s->status = status;
            first = false;
            continue;
        }
        if (!line[0])
            break;
        // The NUL is counted and copied, which makes hdr a run of C strings that http_resp_header
        // can step through.
        int n = int(strlen(line)) + 1;
        if (!strchr(line, ':') || s->hdr_len + n > HTTP_HEADER_MAX)
            return -1;
        memcpy(s->hdr + s->hdr_len, line, size_t(n));
        s->hdr_len += n;
    }
    const char *te = http_resp_header(s, "Transfer-Encoding");
    const char *cl = http_resp_header(s, "Content-Length");
    s->chunked = te && strcasestr(te, "chunked") ? 1 : 0;
    s->content_length = 0;
    // Chunked coding takes precedence: Content-Length is then not parsed and content_length stays
    // 0. Otherwise a malformed length fails the whole response.
    if (cl && !s->chunked && !parse_u32(cl, &s->content_length))
        return -1;
    // These responses have no body whatever their headers announce, so reading one would wait for
    // bytes that do not come. content_length still reports the announced value.
    if (s->method == HTTP_HEAD || s->status == 204 || s->status == 304)
        s->mode = BODY_NONE;
    else if (s->chunked)
        s->mode = BODY_CHUNKED;
    else if (cl)
        s->mode = BODY_LENGTH;
    else
        s->mode = BODY_TO_CLOSE;
    s->left = s->mode == BODY_LENGTH ? s->content_length : 0;
    s->done = s->mode == BODY_NONE || (s->mode == BODY_LENGTH && s->left == 0);
    s->chunk_started = 0;
    return 0;
}

int http_read_content(HTTP_SESSION_H s, uint8_t *buf, uint32_t size)
{
    if (!s || !buf)
        return -2;
    if (s->done || size == 0)
        return 0;
    // left is 0 before the first chunk and after each finished one, so a new size line is due.
    if (s->mode == BODY_CHUNKED && s->left == 0) {
        if (next_chunk(s) != 0)
            return -1;
        if (s->done)
            return 0;
    }
    int avail = fill(s);
    if (avail < 0)
        return avail;
    if (avail == 0) {
        // The peer closed; inside a sized body the caller sees the shortfall by the count.
        s->done = 1;
        return 0;
    }
    // The count is the smallest of what is buffered, what the caller can take and what the body or
    // chunk still holds. With 100 bytes buffered, 26 left in the chunk and a large buf, 26 are
    // returned and 74 stay for the next size line.
    uint64_t n = uint64_t(avail);
    if (n > size)
        n = size;
    if (s->mode != BODY_TO_CLOSE && n > s->left)
        n = s->left;
    memcpy(buf, s->rx + s->rx_pos, size_t(n));
    s->rx_pos += int(n);
    if (s->mode != BODY_TO_CLOSE) {
        s->left -= n;
        // Only a sized body ends on reaching zero; a chunked one ends at its zero-size chunk in
        // next_chunk.
        if (s->mode == BODY_LENGTH && s->left == 0)
            s->done = 1;
    }
    return int(n);
}

void http_close_session(HTTP_SESSION_H s)
{
    if (!s)
        return;
    // TLS goes down first, while the descriptor its callbacks use is still open.
    if (s->tls)
        vamo_tls_disconnect(s->tls);
    if (s->fd >= 0)
        unw_close(s->fd);
    Free(s->resource);
    Free(s);
}

int http_resp_status(HTTP_SESSION_H s)
{
    return s ? s->status : -1;
}

uint32_t http_resp_content_length(HTTP_SESSION_H s)
{
    return s ? s->content_length : 0;
}

int http_resp_chunked(HTTP_SESSION_H s)
{
    return s ? s->chunked : 0;
}

const char *http_resp_header(HTTP_SESSION_H s, const char *name)
{
    if (!s || !name)
        return nullptr;
    size_t nlen = strlen(name);
    for (int at = 0; at < s->hdr_len; at += int(strlen(s->hdr + at)) + 1) {
        const char *line = s->hdr + at;
        // Requiring the colon right after the name keeps "Content" from matching "Content-Length:
        // 5". The first match wins when a header is repeated.
        if (strncasecmp(line, name, nlen) == 0 && line[nlen] == ':') {
            const char *v = line + nlen + 1;
            while (*v == ' ' || *v == '\t')
                v++;
            // The pointer leads into the session's own buffer, so it is valid only until the
            // session is closed or another response is read.
            return v;
        }
    }
    return nullptr;
}

int http_session_verified(HTTP_SESSION_H s)
{
    return s ? s->verified : 0;
}
