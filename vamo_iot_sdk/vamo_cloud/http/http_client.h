// A small, strict HTTP/1.1 client over plain TCP or the cloud TLS layer: one session per
// connection (keep-alive is only announced), GET, HEAD, POST and PUT, Content-Length or
// chunked bodies, Range, "http://" and "https://" URLs.
#pragma once

#include <cstdint>

struct HTTP_SESSION_S;
using HTTP_SESSION_H = HTTP_SESSION_S *;

constexpr uint32_t HTTP_GET = 1;
constexpr uint32_t HTTP_HEAD = 2;
constexpr uint32_t HTTP_POST = 3;
constexpr uint32_t HTTP_PUT = 4;
constexpr uint32_t HTTP_VER_1_1 = 1;

// Request flags: the header lines the client adds.
constexpr uint32_t HTTP_FLAG_USER_AGENT = 0x01;
constexpr uint32_t HTTP_FLAG_KEEP_ALIVE = 0x02;
constexpr uint32_t HTTP_FLAG_CLOSE = 0x04;
constexpr uint32_t HTTP_FLAG_CHUNKED = 0x08;
constexpr uint32_t HTTP_FLAG_JSON = 0x10;
constexpr uint32_t HTTP_FLAG_FORM = 0x20;
constexpr uint32_t HTTP_FLAG_RANGE = 0x40;

constexpr uint32_t HTTP_HDR_CB_STAGE = 2;  // the value handed to the header callback
constexpr int HTTP_HEADER_MAX = 8192;      // request or response header block
constexpr int HTTP_TIMEOUT_S = 10;         // every wait for the peer

using HTTP_HDR_CB = int (*)(HTTP_SESSION_H s, void *data, uint32_t stage);

// The request description each request shape fills on its stack.
struct http_inf_req_t {
    uint32_t method;
    const char *url;
    uint32_t version;
    const uint8_t *body;
    uint32_t body_len;
    HTTP_HDR_CB hdr_cb;
    void *hdr_data;
    uint32_t range_start;
    uint32_t range_len;
};

// 0 or a negative code. On failure nothing stays open.
int http_open_session(HTTP_SESSION_H *out, const char *url);
int http_prepare_req(HTTP_SESSION_H s, const http_inf_req_t *req, uint32_t flags);
// Adds one header line; for header callbacks. -704 when the header block is full.
int http_add_header(HTTP_SESSION_H s, const char *name, const char *value);
int http_send_req(HTTP_SESSION_H s, const uint8_t *body, uint32_t len);
int http_get_resp_hdr(HTTP_SESSION_H s);
// Bytes of the body read, 0 at its end, negative on error.
int http_read_content(HTTP_SESSION_H s, uint8_t *buf, uint32_t size);
void http_close_session(HTTP_SESSION_H s);

int http_resp_status(HTTP_SESSION_H s);
uint32_t http_resp_content_length(HTTP_SESSION_H s);
int http_resp_chunked(HTTP_SESSION_H s);
// The value of a response header (name compared ignoring case), or NULL.
const char *http_resp_header(HTTP_SESSION_H s, const char *name);
// 1 when the session runs over TLS with the server's chain and host name verified.
int http_session_verified(HTTP_SESSION_H s);
