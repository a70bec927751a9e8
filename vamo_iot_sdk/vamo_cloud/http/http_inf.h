// Request helpers every HTTPS exchange of the cloud code goes through: one exchange per
// session handed to a response callback, request shapes, a URL handle that keeps each query
// parameter apart, and ranged file and picture downloads.
#pragma once

#include <cstdint>

#include "http_client.h"

constexpr int HTTP_ERR_URL_FULL = -704;
constexpr int HTTP_ERR_URL_TABLE_FULL = -705;
constexpr int HTTP_ERR_OPEN = -706;
constexpr int HTTP_ERR_PREPARE = -707;
constexpr int HTTP_ERR_SEND = -708;
constexpr int HTTP_ERR_RESP_HDR = -711;
constexpr int HTTP_ERR_RANGE = -719;
constexpr int HTTP_ERR_SOCK_READ = -918;
constexpr int HTTP_ERR_SHORT_BODY = -932;

constexpr int HTTP_URL_BUF_DEFAULT = 1024;
constexpr int HTTP_FILE_TRIES = 20;
constexpr int HTTP_PIC_TRIES = 2;
constexpr uint32_t HTTP_RETRY_PAUSE_MS = 5000;
constexpr int HTTP_DIGEST_LEN = 32;

using HTTP_READ_FN = int (*)(HTTP_SESSION_H s, uint8_t *buf, uint32_t size);

struct http_inf_resp_t {
    uint32_t chunked;
    uint32_t content_len;
    HTTP_SESSION_H session;
    HTTP_READ_FN read;
    void *out;
    int32_t status;
    void *data;
};

using HTTP_RESP_CB = int (*)(http_inf_resp_t *resp);

struct http_url_h_t {
    char **params;   // the parameter table below
    char *pos;       // write position in the text
    uint16_t base_len;
    uint16_t buf_len;
    char *buf;
    uint8_t max_cnt;
    uint8_t cnt;
    // the parameter pointers, then the text buffer, follow in the same allocation
};

int __http_inf_com_hanle(http_inf_req_t *req, const char *url, uint32_t flags, HTTP_RESP_CB cb, void *data,
                         void *out);
int http_inf_client_get(const char *url, HTTP_RESP_CB cb, void *out);
int http_inf_client_get_file(const char *url, HTTP_RESP_CB cb, void *out, uint32_t range_start,
                             uint32_t range_len);
int http_inf_client_post(const char *url, HTTP_RESP_CB cb, const uint8_t *body, uint32_t body_len,
                         HTTP_HDR_CB hdr_cb, void *hdr_data, void *data, void *out);
int http_inf_client_post_with_head(const char *url, HTTP_RESP_CB cb, const uint8_t *body, uint32_t body_len,
                                   HTTP_HDR_CB hdr_cb, void *hdr_data, void *out);
int http_inf_client_put_with_head(const char *url, HTTP_RESP_CB cb, const uint8_t *body, uint32_t body_len,
                                  HTTP_HDR_CB hdr_cb, void *hdr_data, void *out);
int http_inf_resp_read(http_inf_resp_t *resp, uint8_t *buf, uint32_t size);
// The characters of a URL before its query: what the log shows of it ("%.*s"), since queries
// carry signatures and access tokens.
int http_url_log_len(const char *url);

http_url_h_t *create_http_url_h(uint16_t buf_len, uint8_t max_cnt);
void del_http_url_h(http_url_h_t *h);
// -2 missing argument, -704 a base that does not fit.
int set_http_url_base(http_url_h_t *h, const char *base);
int add_http_url_param(http_url_h_t *h, const char *key, const char *value);

// (caller data, total length, offset, buffer, bytes in buffer, out bytes left) -> 0 to go on.
using HTTP_FILE_DATA_CB = int (*)(void *data, uint32_t total, uint32_t offset, uint8_t *buf, uint32_t len,
                                  uint32_t *left);
int httpc_get_file_v10(const char *url, uint32_t chunk_size, HTTP_FILE_DATA_CB cb, void *data, uint32_t total,
                       const uint8_t *key, uint32_t key_len, uint8_t digest[HTTP_DIGEST_LEN]);

struct http_pic_buf_t {
    uint32_t unused;
    uint8_t *buf;
    uint32_t size;
    uint32_t progress;
};
int httpc_get_pic(const char *url, http_pic_buf_t *pic);
int __httpc_getfile_cb(http_inf_resp_t *resp);
int __httpc_getpic_cb(http_inf_resp_t *resp);

// The "http" online-log sequence, created once at start-up with the log service's error
// callback. Returns 0 or the creation's code; a second call keeps the first sequence.
struct log_seq;
int http_log_seq_init(void);
log_seq *http_log_seq_get(void);
int http_log_seq_start(void);
