// Request helpers over the HTTP client.
#include "http_inf.h"

#include <mbedtls/md.h>
#include <mbedtls/sha256.h>

#include <cstdio>
#include <cstring>

#include "mem_pool.h"
#include "uni_log.h"
#include "uni_system.h"

namespace {

// Wraps the HTTP client into one-call requests that open a session, send, read the headers, hand
// the response to a callback and close again. The GET, POST and PUT helpers differ mainly in flags
// and pass through one common function, which owns the session. On top of it sit a file download
// that resumes with ranges and computes a keyed digest, and a picture download into a caller's
// buffer that restarts from zero. A separate URL builder keeps a base and its parameters in one
// allocated block.
int session_read(HTTP_SESSION_H s, uint8_t *buf, uint32_t size)
{
    return http_read_content(s, buf, size);
}

int request(uint32_t method, const char *url, uint32_t flags, HTTP_RESP_CB cb, const uint8_t *body, uint32_t len,
            HTTP_HDR_CB hdr_cb, void *hdr_data, void *data, void *out, uint32_t range_start = 0,
            uint32_t range_len = 0)
{
    http_inf_req_t req = {method, url, HTTP_VER_1_1, body, len, hdr_cb, hdr_data, range_start, range_len};
    return __http_inf_com_hanle(&req, url, flags, cb, data, out);
}

constexpr uint32_t FLAGS_GET = HTTP_FLAG_USER_AGENT | HTTP_FLAG_KEEP_ALIVE;
constexpr uint32_t FLAGS_POST = FLAGS_GET | HTTP_FLAG_FORM;

}  // namespace

// Owns the session from open to close, so every failure after the open closes it before returning.
// Failures of the client are mapped to one HTTP_ERR code per stage, while the callback's own
// result is returned unchanged.
int __http_inf_com_hanle(http_inf_req_t *req, const char *url, uint32_t flags, HTTP_RESP_CB cb, void *data,
                         void *out)
{
    if (!req || !url || !cb)
        return -2;
    HTTP_SESSION_H s = nullptr;
    int ret = http_open_session(&s, url);
    if (ret != 0) {
        PR_ERR("Open session failed: %s (%d)", "<url>", ret);  // signed URLs stay out of the log
        return HTTP_ERR_OPEN;
    }
    ret = http_prepare_req(s, req, flags);
    if (ret != 0) {
        PR_ERR("Prepare request failed: %d", ret);
        http_close_session(s);
        return HTTP_ERR_PREPARE;
    }
    ret = http_send_req(s, req->body, req->body_len);
    if (ret != 0) {
        PR_ERR("Send request failed: %d", ret);
        http_close_session(s);
        return HTTP_ERR_SEND;
    }
    ret = http_get_resp_hdr(s);
    if (ret != 0) {
        PR_ERR("Get resp header failed: %d", ret);
        http_close_session(s);
        return HTTP_ERR_RESP_HDR;
    }
    // The response lives on this stack frame and its session is closed right after the callback,
    // so the callback must not keep either.
    http_inf_resp_t resp = {uint32_t(http_resp_chunked(s)), http_resp_content_length(s), s, session_read, out,
                            http_resp_status(s), data};
    if (flags & HTTP_FLAG_RANGE) {
        const char *ranges = http_resp_header(s, "Accept-Ranges");
        // A range needs a known length. Chunked answers and answers without Content-Length have
        // content_len 0 and fail here, whereas a missing Accept-Ranges header is accepted.
        // httpc_get_file_v10 reacts to HTTP_ERR_RANGE with a full download.
        if (resp.content_len == 0 || (resp.status != 200 && resp.status != 206) ||
            (ranges && strcmp(ranges, "bytes") != 0)) {
            PR_ERR("Server Maybe Not support download in range. %u %d %s", resp.content_len, resp.status,
                   ranges ? ranges : "");
            http_close_session(s);
            return HTTP_ERR_RANGE;
        }
    }
    // Outside range mode the status is not checked before this call, so an error page also reaches
    // the callback, which can look at resp.status.
    ret = cb(&resp);
    http_close_session(s);
    return ret;
}

int http_inf_client_get(const char *url, HTTP_RESP_CB cb, void *out)
{
    if (!url || !cb)
        return -2;
    return request(HTTP_GET, url, FLAGS_GET, cb, nullptr, 0, nullptr, nullptr, nullptr, out);
}

int http_inf_client_get_file(const char *url, HTTP_RESP_CB cb, void *out, uint32_t range_start, uint32_t range_len)
{
    if (!url || !cb)
        return -2;
    // A length of 0 selects the full download, and range_start is then ignored.
    if (range_len) {
        PR_DEBUG("Get File In Range Mode [%d %d]", int(range_start), int(range_len));
        return request(HTTP_GET, url, FLAGS_GET | HTTP_FLAG_RANGE, cb, nullptr, 0, nullptr, nullptr, nullptr, out,
                       range_start, range_len);
    }
    PR_DEBUG("Get File In Full Mode");
    return request(HTTP_GET, url, FLAGS_GET, cb, nullptr, 0, nullptr, nullptr, nullptr, out);
}

int http_inf_client_post(const char *url, HTTP_RESP_CB cb, const uint8_t *body, uint32_t body_len,
                         HTTP_HDR_CB hdr_cb, void *hdr_data, void *data, void *out)
{
    if (!url || !cb)
        return -2;
    return request(HTTP_POST, url, FLAGS_POST, cb, body, body_len, hdr_cb, hdr_data, data, out);
}

int http_inf_client_post_with_head(const char *url, HTTP_RESP_CB cb, const uint8_t *body, uint32_t body_len,
                                   HTTP_HDR_CB hdr_cb, void *hdr_data, void *out)
{
    if (!url)
        return -2;
    // With flags 0 the client adds neither User-Agent nor Content-Type, leaving those to hdr_cb;
    // Host and Content-Length are still written.
    return request(HTTP_POST, url, 0, cb, body, body_len, hdr_cb, hdr_data, nullptr, out);
}

int http_inf_client_put_with_head(const char *url, HTTP_RESP_CB cb, const uint8_t *body, uint32_t body_len,
                                  HTTP_HDR_CB hdr_cb, void *hdr_data, void *out)
{
    if (!url)
        return -2;
    return request(HTTP_PUT, url, 0, cb, body, body_len, hdr_cb, hdr_data, nullptr, out);
}

int http_inf_resp_read(http_inf_resp_t *resp, uint8_t *buf, uint32_t size)
{
    if (!resp || !resp->read || !resp->session || !buf)
        return -1;
    return resp->read(resp->session, buf, size);
}

http_url_h_t *create_http_url_h(uint16_t buf_len, uint8_t max_cnt)
{
    if (buf_len == 0)
        buf_len = HTTP_URL_BUF_DEFAULT;
    // One block holds the struct, then the pointer table, then the text. With 8-byte pointers,
    // max_cnt 4 and buf_len 64, 32 + 64 bytes follow the struct. The table comes first so that its
    // pointers stay aligned.
    size_t size = sizeof(http_url_h_t) + sizeof(char *) * max_cnt + buf_len;
    auto *h = static_cast<http_url_h_t *>(Malloc(int(size)));
    if (!h)
        return nullptr;
    memset(h, 0, size);
    h->params = reinterpret_cast<char **>(h + 1);
    h->buf = reinterpret_cast<char *>(h->params + max_cnt);
    h->buf_len = buf_len;
    h->max_cnt = max_cnt;
    h->pos = h->buf;
    return h;
}

void del_http_url_h(http_url_h_t *h)
{
    // The table and the text lie inside the same block, so this single call releases everything.
    Free(h);
}

int set_http_url_base(http_url_h_t *h, const char *base)
{
    if (!h || !base)
        return -2;
    size_t len = strlen(base);
    // One byte for "?" and one for the NUL must stay free.
    if (len + 2 > h->buf_len)
        return HTTP_ERR_URL_FULL;
    memcpy(h->buf, base, len + 1);
    h->base_len = uint16_t(len);
    h->pos = h->buf + len;
    // Setting a base forgets earlier parameters, which allows the handle to be reused.
    h->cnt = 0;
    return 0;
}

int add_http_url_param(http_url_h_t *h, const char *key, const char *value)
{
    if (!h || !key || !value)
        return -2;
    // The first parameter appends the "?" and counts it into base_len, so later calls find it
    // there and skip this step. A base that already ends in "?" is used as it is.
    if (h->base_len == 0 || h->buf[h->base_len - 1] != '?') {
        if (h->pos != h->buf + h->base_len || h->base_len + 2 > h->buf_len)
            return HTTP_ERR_URL_FULL;  // only the base may precede the "?"
        h->buf[h->base_len++] = '?';
        h->buf[h->base_len] = 0;
        h->pos = h->buf + h->base_len;
    }
    // Parameters that fill the buffer leave the write position at its end: no room for a byte.
    size_t room = size_t(h->buf + h->buf_len - h->pos);
    if (room == 0)
        return HTTP_ERR_URL_FULL;
    // The key and value are written as given, with no URL-encoding at this point.
    int n = snprintf(h->pos, room, "%s=%s", key, value);
    if (n < 0)
        return -1;
    // The cut text is withdrawn by ending the string at pos again, so a failed call leaves the
    // earlier parameters intact.
    if (size_t(n) >= room) {
        *h->pos = 0;
        return HTTP_ERR_URL_FULL;
    }
    if (h->cnt >= h->max_cnt) {
        *h->pos = 0;
        return HTTP_ERR_URL_TABLE_FULL;
    }
    h->params[h->cnt++] = h->pos;
    // Stepping past the NUL keeps each parameter as its own string instead of one joined query.
    // After base "u", the buffer holds "u?" with pos at 2; adding a=1 fills 2 to 4, puts the NUL
    // at 5 and moves pos to 6.
    h->pos += n + 1;
    return 0;
}

namespace {

// Download state that outlives a single try. Between reads, offset + held equals stored + got: the
// bytes the callback consumed plus those it left over are all the bytes counted as received.
struct FileDl {
    void *data;
    HTTP_FILE_DATA_CB cb;
    uint32_t got;     // bytes received in this try
    uint32_t stored;  // range start of this try
    uint32_t total;
    uint32_t chunk_size;
    uint8_t *chunk;
    // Bytes at the front of chunk that the callback has not consumed yet; they survive into the
    // next try.
    uint32_t held;
    uint32_t offset;
    mbedtls_sha256_context sha;
};

void digest_restart(FileDl *d)
{
    // Freeing before the new init releases whatever the old context held, so the context must
    // already be initialised when this is called.
    mbedtls_sha256_free(&d->sha);
    mbedtls_sha256_init(&d->sha);
    mbedtls_sha256_starts_ret(&d->sha, 0);
}

int file_try(FileDl *d, const char *url, uint32_t start, uint32_t len)
{
    d->got = 0;
    return http_inf_client_get_file(url, __httpc_getfile_cb, d, start, len);
}

}  // namespace

int __httpc_getfile_cb(http_inf_resp_t *resp)
{
    // The loop below measures progress against content_len, which a chunked response does not
    // supply.
    auto *d = static_cast<FileDl *>(resp->out);
    if (!d || resp->chunked)
        return -1;
    while (d->got < resp->content_len) {
        int n = 0;
        // When the callback has left the whole chunk unconsumed there is no room to read. n then
        // stays 0 and the loop ends, just as at the peer's close.
        if (d->held < d->chunk_size) {
            n = http_inf_resp_read(resp, d->chunk + d->held, d->chunk_size - d->held);
            if (n < 0) {
                PR_ERR("socket rev error %d", n);
                return HTTP_ERR_SOCK_READ;
            }
        }
        if (n == 0)
            break;
        uint32_t all = d->held + uint32_t(n);
        uint32_t left = 0;
        // On an error nothing has been counted yet, so the bytes just read are not in got and a
        // retry asks for them again.
        int ret = d->cb(d->data, d->total, d->offset, d->chunk, all, &left);
        if (ret != 0) {
            PR_ERR("data handle error %d", ret);
            return ret;
        }
        if (left > all)
            left = all;
        // Only consumed bytes are hashed, and the rest moves to the front. If 1000 bytes are
        // offered and left is 200, 800 are hashed, offset grows by 800 and the next read lands at
        // chunk + 200.
        uint32_t used = all - left;
        mbedtls_sha256_update_ret(&d->sha, d->chunk, used);
        memmove(d->chunk, d->chunk + used, left);
        d->held = left;
        d->offset += used;
        d->got += uint32_t(n);
    }
    PR_DEBUG("This Time Download %u Byte. Offset:%u", d->got, d->offset);
    if (d->got < resp->content_len) {
        PR_ERR("download finish this time.But Content Is Not Enough %u %u", d->got, resp->content_len);
        return HTTP_ERR_SHORT_BODY;
    }
    return 0;
}

int httpc_get_file_v10(const char *url, uint32_t chunk_size, HTTP_FILE_DATA_CB cb, void *data, uint32_t total,
                       const uint8_t *key, uint32_t key_len, uint8_t digest[HTTP_DIGEST_LEN])
{
    if (!url || !chunk_size || !digest || !cb) {
        PR_ERR("invalid param");
        return -2;
    }
    // The chunk buffer follows the struct in the same allocation, so one Free at the end covers
    // both.
    auto *d = static_cast<FileDl *>(Malloc(int(sizeof(FileDl) + chunk_size)));
    if (!d) {
        PR_ERR("malloc fails %d", -3);
        return -3;
    }
    memset(d, 0, sizeof(*d));
    d->data = data;
    d->cb = cb;
    d->total = total;
    d->chunk_size = chunk_size;
    d->chunk = reinterpret_cast<uint8_t *>(d + 1);
    // Needed before digest_restart, which begins by freeing the context.
    mbedtls_sha256_init(&d->sha);
    digest_restart(d);
    int ret = -1;
    for (int t = 0; t < HTTP_FILE_TRIES; t++) {
        PR_DEBUG("try:%d offset:%u total_size:%u", t, d->stored, total);
        // Each try asks only for what is missing: with total 10000 and 4000 bytes received, the
        // second try starts at 4000 and asks for 6000. A total of 0 gives length 0 and thus a full
        // download.
        ret = file_try(d, url, d->stored, total - d->stored);
        if (ret == 0)
            break;
        if (ret == HTTP_ERR_RANGE) {
            PR_NOTICE("Server Not Support Range Mode. Try Download in Full Mode Once");
            // The whole file comes again from its first byte: offset and digest start over.
            d->stored = d->offset = d->held = 0;
            digest_restart(d);
            // The result of this full download is final; no further try follows it.
            ret = file_try(d, url, 0, 0);
            break;
        }
        if (t + 1 == HTTP_FILE_TRIES)
            break;
        uni_sleep_ms(HTTP_RETRY_PAUSE_MS);
        // Only the bytes counted in the failed try move the start forward; offset, held and the
        // running digest carry on unchanged.
        d->stored += d->got;
        if (d->stored >= total)
            break;  // nothing is missing that a range could ask for: the try's code stands
    }
    if (ret == 0) {
        uint8_t sum[32];
        char hex[65];
        mbedtls_sha256_finish_ret(&d->sha, sum);
        // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands
        // in hex[64].
        for (int i = 0; i < 32; i++)
            snprintf(hex + 2 * i, 3, "%02X", sum[i]);
        const mbedtls_md_info_t *md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
        // The HMAC runs over the 64 upper-case hex characters, not the 32 raw bytes, so whoever
        // compares the digest must use the same form. A null key counts as length 0.
        ret = mbedtls_md_hmac(md, key, key ? key_len : 0, reinterpret_cast<const uint8_t *>(hex), 64, digest);
    }
    mbedtls_sha256_free(&d->sha);
    Free(d);
    return ret;
}

int __httpc_getpic_cb(http_inf_resp_t *resp)
{
    auto *pic = static_cast<http_pic_buf_t *>(resp->out);
    if (!pic || resp->chunked)
        return -1;
    // size comes in as the buffer's capacity and goes out as the number of bytes received.
    uint32_t cap = pic->size;
    while (pic->progress < resp->content_len && pic->progress < cap) {
        int n = http_inf_resp_read(resp, pic->buf + pic->progress, cap - pic->progress);
        if (n < 0) {
            PR_ERR("socket rev error %d", n);
            // Leaving the loop instead of returning lets size still be set; the missing bytes are
            // then reported as a short body.
            break;
        }
        if (n == 0) {
            PR_ERR("socket rev empty this time");
            break;
        }
        pic->progress += uint32_t(n);
    }
    pic->size = pic->progress;
    // A picture larger than the buffer also ends here: capacity 1000 and length 1500 give
    // HTTP_ERR_SHORT_BODY with 1000 bytes stored. A content_len of 0 returns success with size 0.
    return pic->progress < resp->content_len ? HTTP_ERR_SHORT_BODY : 0;
}

int httpc_get_pic(const char *url, http_pic_buf_t *pic)
{
    if (!url || !pic || !pic->buf)
        return -2;
    PR_DEBUG("begin to download file. url:%s", "<url>");
    uint32_t cap = pic->size;
    int ret = -1;
    for (int t = 0; t < HTTP_PIC_TRIES; t++) {
        PR_DEBUG("try:%d", t);
        // The callback overwrote size with the received count, so the capacity is restored;
        // otherwise a retry would be limited to what the failed try had received.
        pic->size = cap;
        pic->progress = 0;
        ret = http_inf_client_get(url, __httpc_getpic_cb, pic);
        if (ret == 0 || t + 1 == HTTP_PIC_TRIES)
            break;
        uni_sleep_ms(HTTP_RETRY_PAUSE_MS);
    }
    return ret;
}
