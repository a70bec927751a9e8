// Building, signing and encrypting an action; checking and decrypting its reply.
#include "iot_httpc.h"

#include <mbedtls/base64.h>
#include <mbedtls/md5.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "aes_inf.h"
#include "http_gw_fields.h"
#include "mem_pool.h"
#include "uni_log.h"
#include "uni_string.h"
#include "uni_time.h"
#include "vamo_tls.h"

namespace {

// Turns an action name and a JSON body into a signed, encrypted POST and turns the reply into a
// JSON tree or an error code. The posting entries narrow down to __iot_common_post, which stamps
// one time into URL and body, has finish_url sort and sign the query, encrypts the body and posts
// it. The HTTP layer hands the reply to __httpc_gw_common_cb, which reads it whole, checks and
// decrypts it through decode_reply, sets the clock and maps a refusal to a code. The device key
// drives both directions: its full text goes into the signatures, its first 16 bytes into AES.
struct ErrName {
    const char *name;
    int code;
};

// Matched without regard to case by httpc_err_code_map. map_failure handles GATEWAY_NOT_EXISTS and
// DEVICE_ALREADY_BIND before it looks here, so the -1 of DEVICE_ALREADY_BIND reaches direct users
// of the lookup, while a failed reply gives IOT_ERR_ALREADY_BIND.
constexpr ErrName COMMON_ERRORS[] = {
    {"REMOTE_API_RUN_UNKNOW_FAILED", IOT_ERR_REMOTE_UNKNOWN}, {"DEVICE_REMOVED", IOT_ERR_REMOVED},
    {"API_OR_API_VERSION_WRONG", IOT_ERR_API_VERSION},        {"signature error", IOT_ERR_SIGNATURE},
    {"DEVICE_IS_NOT_WRONG", IOT_ERR_DEVICE_WRONG},            {"WORK_NO_ALREADY_EXIST", IOT_ERR_WORK_NO_EXISTS},
    {"GATEWAY_NOT_EXISTS", IOT_ERR_GW_NOT_EXISTS},            {"DEVICE_ALREADY_BIND", -1},
};

// These names share the single code IOT_ERR_STORAGE_ORDER, so a caller cannot tell them apart by
// the return value.
constexpr const char *STORAGE_ORDER_ERRORS[] = {"ORDER_EXPIRED", "CAMERA_STORAGE_ORDER_UNNORMAL",
                                                "CAMERA_STORAGE_ORDER_NOT_EXISTED", "ORDER_NOT_EXISTED"};

// Writes 32 lowercase digits. The last round starts at offset 30 and fills 30 to 32 with two
// digits and the NUL, which is why hex needs 33 bytes.
void md5_hex(const uint8_t *data, size_t len, char hex[33])
{
    uint8_t sum[16];
    mbedtls_md5_ret(data, len, sum);
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", sum[i]);
}

// Fits a key text of any length to the AES block key: a 10-character key is followed by 6 zero
// bytes, and of a 20-character key the last 4 characters are dropped. The result is raw bytes
// without a terminator.
void aes_key16(const char *key, uint8_t out[AES128_KEY_LEN])
{
    memset(out, 0, AES128_KEY_LEN);
    size_t n = strlen(key);
    memcpy(out, key, n < size_t(AES128_KEY_LEN) ? n : size_t(AES128_KEY_LEN));
}

// Orders two "name=value" texts by name alone, taking "=" as the end of the name. Thus "a=1" comes
// before "a1=1"; a plain strcmp would reverse them, because the digit 1 sorts below "=". Two equal
// names compare as 0 whatever their values.
int cmp_key(const char *a, const char *b)
{
    for (;; a++, b++) {
        unsigned char ca = static_cast<unsigned char>(*a == '=' ? 0 : *a);
        unsigned char cb = static_cast<unsigned char>(*b == '=' ? 0 : *b);
        if (ca != cb || !ca)
            return int(ca) - int(cb);
    }
}

// Sorts, signs and rewrites the query; adds "sign" last.
int finish_url(http_url_h_t *h, const char *key)
{
    // Only the pointers are swapped; the texts stay where they were added in the buffer, so the
    // sorted query has to be built in a separate block before it overwrites them.
    for (int i = 0; i < h->cnt; i++)
        for (int j = i + 1; j < h->cnt; j++)
            if (cmp_key(h->params[i], h->params[j]) > 0) {
                char *t = h->params[i];
                h->params[i] = h->params[j];
                h->params[j] = t;
            }
    // The query takes the parameters' place, each NUL becoming a "&": with its own NUL it fits
    // only when the parameters left a byte free (and "sign" needs more in any case).
    size_t params_len = size_t(h->pos - (h->buf + h->base_len));
    if (h->base_len + params_len >= h->buf_len)
        return HTTP_ERR_URL_FULL;
    // The signed text and the query are both at most the buffer's size.
    size_t cap = size_t(h->buf_len) * 2 + strlen(key) + 8;
    char *sig = static_cast<char *>(Malloc(int(cap)));
    char *query = static_cast<char *>(Malloc(int(h->buf_len) + 1));
    if (!sig || !query) {
        Free(sig);
        Free(query);
        return -3;
    }
    size_t sl = 0, ql = 0;
    // For parameters a=x and t=5 with key K, the signed text becomes "a=x||t=5||K" and the query
    // "a=x&t=5&". Both must follow the same sorted order.
    for (int i = 0; i < h->cnt; i++) {
        sl += size_t(snprintf(sig + sl, cap - sl, "%s||", h->params[i]));
        ql += size_t(snprintf(query + ql, size_t(h->buf_len) + 1 - ql, "%s&", h->params[i]));
    }
    sl += size_t(snprintf(sig + sl, cap - sl, "%s", key));
    char hex[33];
    md5_hex(reinterpret_cast<const uint8_t *>(sig), sl, hex);
    Free(sig);
    // The sorted query replaces the NUL-separated parameters after the "?".
    memcpy(h->buf + h->base_len, query, ql + 1);
    Free(query);
    h->pos = h->buf + h->base_len + ql;
    // The old pointers now point into the rewritten query, so the list starts again before "sign"
    // is added.
    h->cnt = 0;
    // The query ends in "&", so "sign" follows it directly.
    return add_http_url_param(h, "sign", hex);
}

int post_cb_fail(const char *why, int code)
{
    PR_ERR("%s", why);
    return code;
}

// Reads the whole reply body into a new NUL-terminated block.
int read_body(http_inf_resp_t *resp, char **out)
{
    *out = nullptr;
    if (resp->chunked) {
        uint32_t cap = IOT_RX_STEP, len = 0;
        char *buf = static_cast<char *>(Malloc(int(cap)));
        if (!buf)
            return post_cb_fail("malloc fail.-3", -3);
        for (;;) {
            // Checked before each further read, so the text can pass the limit by at most one
            // piece before it is refused. A body of exactly IOT_REPLY_MAX bytes is still taken.
            if (len > IOT_REPLY_MAX) {
                Free(buf);
                PR_ERR("reply longer than %u bytes refused", unsigned(IOT_REPLY_MAX));
                return IOT_ERR_REPLY_LONG;
            }
            // Keeps room for a full piece and the final NUL. With the first block of 30720 bytes,
            // growth comes once len reaches 28671, as 28671 + 2048 + 1 = 30720.
            if (len + IOT_RX_PIECE + 1 >= cap) {
                char *grown = static_cast<char *>(Malloc(int(cap + IOT_RX_STEP)));
                if (!grown) {
                    Free(buf);
                    PR_ERR("malloc fail.%d", -3);
                    return -3;
                }
                memcpy(grown, buf, len);
                Free(buf);
                buf = grown;
                cap += IOT_RX_STEP;
            }
            int n = http_inf_resp_read(resp, reinterpret_cast<uint8_t *>(buf + len), IOT_RX_PIECE);
            if (n <= 0)
                break;
            len += uint32_t(n);
        }
        buf[len] = 0;
        *out = buf;
        return 0;
    }
    if (resp->content_len > IOT_REPLY_MAX) {
        PR_ERR("reply of %u bytes refused", unsigned(resp->content_len));
        return IOT_ERR_REPLY_LONG;
    }
    char *buf = static_cast<char *>(Malloc(int(resp->content_len + 1)));
    if (!buf) {
        PR_ERR("malloc fail.%d", -3);
        return -3;
    }
    uint32_t len = 0;
    // One read may deliver less than asked for, so the loop goes on until the announced length is
    // in. A read of 0 before that means the body was cut short and gets its own code.
    while (len < resp->content_len) {
        int n = http_inf_resp_read(resp, reinterpret_cast<uint8_t *>(buf + len), resp->content_len - len);
        if (n <= 0) {
            int code = n < 0 ? HTTP_ERR_SOCK_READ : HTTP_ERR_SHORT_BODY;
            PR_ERR("http rev data fail.%d", code);
            Free(buf);
            return code;
        }
        len += uint32_t(n);
    }
    buf[len] = 0;
    *out = buf;
    return 0;
}

// Checks the reply's signature and replaces *root by the decrypted inner object.
int decode_reply(cJSON **root, const char *key)
{
    cJSON *t = cJSON_GetObjectItemCaseSensitive(*root, "t");
    cJSON *sign = cJSON_GetObjectItemCaseSensitive(*root, "sign");
    cJSON *result = cJSON_GetObjectItemCaseSensitive(*root, "result");
    if (!cJSON_IsNumber(t))
        return post_cb_fail("json get t fail.", IOT_ERR_MEMBER);
    if (!cJSON_IsString(sign))
        return post_cb_fail("json get sign fail.", IOT_ERR_MEMBER);
    if (!cJSON_IsString(result))
        return post_cb_fail("json get result fail.", IOT_ERR_MEMBER);
    size_t rlen = strlen(result->valuestring);
    // The 48 spare bytes cover the fixed text "result=", "||t=" and "||", at most 11 characters of
    // a signed 32-bit number, and the NUL.
    size_t cap = rlen + strlen(key) + 48;
    char *text = static_cast<char *>(Malloc(int(cap)));
    if (!text)
        return -3;
    // The signature covers the result as received, still in base64, so it can be checked before
    // anything is decoded or decrypted.
    int n = snprintf(text, cap, "result=%s||t=%d||%s", result->valuestring, t->valueint, key);
    char hex[33];
    md5_hex(reinterpret_cast<const uint8_t *>(text), size_t(n), hex);
    Free(text);
    // The reply carries only the middle half of the MD5 text, digits 8 to 23 of 32, in contrast to
    // the full 32 digits sent in the request's "sign".
    char mine[17];
    memcpy(mine, hex + 8, 16);
    mine[16] = 0;
    if (strcmp(mine, sign->valuestring) != 0) {
        PR_ERR("sign is not right sign1:%s,sign2:%s", mine, sign->valuestring);
        return -1;
    }
    // Four base64 characters give at most three bytes: a text of 24 characters needs 18 and gets
    // 21. The extra 3 cover a length that is not a multiple of four.
    size_t raw_cap = rlen / 4 * 3 + 3, raw_len = 0;
    auto *raw = static_cast<uint8_t *>(Malloc(int(raw_cap)));
    if (!raw)
        return -3;
    if (mbedtls_base64_decode(raw, raw_cap, &raw_len, reinterpret_cast<const uint8_t *>(result->valuestring),
                              rlen) != 0) {
        Free(raw);
        return -1;
    }
    uint8_t k[AES128_KEY_LEN];
    aes_key16(key, k);
    uint8_t *plain = nullptr;
    int plain_len = 0;
    int ret = aes128_ecb_decode(raw, int(raw_len), &plain, &plain_len, k);
    Free(raw);
    if (ret != 0)
        return ret;
    // The padding stays; the parser stops at the end of the object.
    cJSON *inner = cJSON_ParseWithLength(reinterpret_cast<const char *>(plain), size_t(plain_len));
    if (!inner)
        inner = cJSON_Parse(reinterpret_cast<const char *>(plain));
    // The parsed tree holds its own copies of the strings, so the decrypted text can be wiped and
    // released before the result is looked at.
    memset(plain, 0, size_t(plain_len));
    aes_buf_free(plain);
    if (!inner)
        return -1;
    cJSON_Delete(*root);
    *root = inner;
    return 0;
}

// Called when "success" is not true. The names tested here take precedence over the common table,
// and a reply without a text "errorCode" counts as malformed, not as an unknown error.
int map_failure(cJSON *root)
{
    cJSON *code = cJSON_GetObjectItemCaseSensitive(root, "errorCode");
    if (!cJSON_IsString(code))
        return IOT_ERR_MEMBER;
    const char *name = code->valuestring;
    PR_ERR("errorCode:%s", name);
    if (strcasecmp(name, "DEV_ID_ILLEGAL") == 0)
        return IOT_ERR_DEV_ID_ILLEGAL;
    if (strcasecmp(name, "DEVICE_HAS_RESET_FACTORY") == 0)
        return IOT_ERR_RESET_FACTORY;
    // An expired device ends in the same code as one reset to factory state, but only if the reply
    // also carries a text "errorMsg"; otherwise it is reported as a missing member.
    if (strcasecmp(name, "EXPIRE") == 0) {
        cJSON *msg = cJSON_GetObjectItemCaseSensitive(root, "errorMsg");
        if (!cJSON_IsString(msg))
            return IOT_ERR_MEMBER;
        PR_ERR("errorMsg:%s", msg->valuestring);
        return IOT_ERR_RESET_FACTORY;
    }
    if (strcasecmp(name, "GATEWAY_NOT_EXISTS") == 0)
        return IOT_ERR_GW_NOT_EXISTS;
    if (strcasecmp(name, "DEVICE_ALREADY_BIND") == 0)
        return IOT_ERR_ALREADY_BIND;
    return httpc_err_code_map(name);
}

}  // namespace

// A null name and a name not in the table both give IOT_ERR_UNKNOWN, so the caller need not check
// first.
int httpc_err_code_map(const char *name)
{
    if (!name)
        return IOT_ERR_UNKNOWN;
    for (const auto &e : COMMON_ERRORS)
        if (strcasecmp(name, e.name) == 0)
            return e.code;
    return IOT_ERR_UNKNOWN;
}

// Tries the storage order names first and leaves the others, a null name included, to
// httpc_err_code_map.
int httpc_storage_order_err_code(const char *name)
{
    if (name)
        for (const char *n : STORAGE_ORDER_ERRORS)
            if (strcasecmp(name, n) == 0)
                return IOT_ERR_STORAGE_ORDER;
    return httpc_err_code_map(name);
}

// Runs on the reply of a post: resp->data carries the device key and resp->out the caller's result
// slot, the last two arguments __iot_common_post gives to the HTTP client. The slot is written
// only on success, so a caller should set it to null beforehand.
int __httpc_gw_common_cb(http_inf_resp_t *resp)
{
    if (!resp)
        return -2;
    const char *key = static_cast<const char *>(resp->data);
    auto **result = static_cast<cJSON **>(resp->out);
    char *body = nullptr;
    int ret = read_body(resp, &body);
    if (ret != 0)
        return ret;
    cJSON *root = cJSON_Parse(body);
    if (!root) {
        PR_ERR("json parse fail. Rev len:%u", unsigned(strlen(body)));  // the reply may carry keys
        Free(body);
        return IOT_ERR_JSON;
    }
    Free(body);
    if (key) {
        cJSON *e = cJSON_GetObjectItemCaseSensitive(root, "e");
        // Only an explicit false takes this branch. A reply where "e" is missing or has another
        // value must pass the signature check and decryption.
        if (cJSON_IsFalse(e)) {
            // An unsigned reply is only trusted from a server whose certificate was verified.
            if (!http_session_verified(resp->session)) {
                PR_ERR("unsigned reply over an unverified connection refused");
                cJSON_Delete(root);
                return -1;
            }
            PR_DEBUG("response has e:false,by pass decode");
        } else {
            ret = decode_reply(&root, key);
            if (ret != 0) {
                PR_ERR("decode content fail. %d", ret);
                cJSON_Delete(root);
                return ret;
            }
        }
    }
    // After decode_reply, root is the decrypted object, so the time, "success" and "errorCode"
    // come from there; for an e:false reply they come from the outer object. The clock is set
    // before success is tested, so a refused action can still correct it.
    cJSON *t = cJSON_GetObjectItemCaseSensitive(root, "t");
    // A time the clock cannot hold sets nothing (converted, it would be any other time).
    if (cJSON_IsNumber(t) && t->valuedouble >= 0 && t->valuedouble <= double(UINT32_MAX)) {
        PR_DEBUG("call time-set %d", t->valueint);
        uni_time_sync_secs(uint32_t(t->valuedouble), 1);
    }
    if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root, "success"))) {
        // Detaching takes the item out of the tree, so it survives the cJSON_Delete below and
        // passes to the caller. If a successful reply has no "result", the slot becomes null and
        // the return is still 0.
        if (result)
            *result = cJSON_DetachItemFromObjectCaseSensitive(root, "result");
        ret = 0;
    } else {
        ret = map_failure(root);
    }
    cJSON_Delete(root);
    return ret;
}

// Changes body in place, so it must be a writable JSON object with at least one member, ending in
// its closing brace, and body_size must be the size of the whole buffer. A null body sends just
// the time.
int __iot_common_post(const char *url, const char *action, const char *ver, const char *uuid, const char *key,
                      const char *dev_id, char *body, uint32_t body_size, const char *other, cJSON **result)
{
    if (!url || !action)
        return -2;
    http_url_h_t *h = create_http_url_h(0, IOT_URL_PARAMS);
    if (!h) {
        PR_ERR("create_http_url_h error");
        return IOT_ERR_URL_HANDLE;
    }
    int ret = set_http_url_base(h, url);
    if (ret != 0) {
        PR_ERR("set url fail.ret:%d %s", ret, url);
        del_http_url_h(h);
        return ret;
    }
    // Read once, so that the "t" of the URL and the "t" of the body are the same.
    uint32_t now = uni_time_now_secs();
    char t[16];
    snprintf(t, sizeof(t), "%u", now);
    // A parameter that does not fit is left out of both the query and the signature.
    add_http_url_param(h, "a", action);
    if (dev_id)
        add_http_url_param(h, "devId", dev_id);
    add_http_url_param(h, "et", "1");
    if (other)
        add_http_url_param(h, "other", other);
    add_http_url_param(h, "t", t);
    if (uuid)
        add_http_url_param(h, "uuid", uuid);
    if (ver)
        add_http_url_param(h, "v", ver);
    if (h->cnt == 0) {
        PR_ERR("Make Full URL Fail.");
        del_http_url_h(h);
        return -2;
    }
    ret = finish_url(h, key ? key : "");
    if (ret != 0) {
        PR_ERR("Make Full URL Fail.");
        del_http_url_h(h);
        return ret;
    }
    char *own = nullptr;
    const char *plain = nullptr;
    if (body) {
        size_t len = strlen(body);
        // The subtraction is unsigned, so body_size < len has to be tested before it; otherwise a
        // short buffer would wrap round to a huge amount of room.
        if (len == 0 || body_size < len || body_size - len < uint32_t(IOT_POST_T_ROOM)) {
            PR_ERR("left size too small.%d %d", int(body_size), int(len));
            del_http_url_h(h);
            return -2;
        }
        // Writes over the closing brace: {"a":1} becomes {"a":1,"t":1700000000}. The added text is
        // at most 16 characters and a NUL, within the room checked above.
        snprintf(body + len - 1, IOT_POST_T_ROOM + 1, ",\"t\":%u}", now);
        plain = body;
    } else {
        own = static_cast<char *>(Malloc(32));
        if (!own) {
            PR_ERR("Malloc Fails");
            del_http_url_h(h);
            return -3;
        }
        snprintf(own, 32, "{\"t\":%u}", now);
        plain = own;
    }
    char *form = nullptr;
    // Without a device key nothing is posted and the caller gets -2.
    if (!key) {
        PR_ERR("AES Post Data Fail.");
        ret = -2;
    } else {
        uint8_t k[AES128_KEY_LEN];
        aes_key16(key, k);
        uint8_t *enc = nullptr;
        int enc_len = 0;
        ret = aes128_ecb_encode(reinterpret_cast<const uint8_t *>(plain), int(strlen(plain)), &enc, &enc_len, k);
        if (ret != 0) {
            PR_ERR("AES Post Data Fail.");
        } else {
            // Holds "data=", two hex digits per encrypted byte and the NUL: 32 encrypted bytes
            // need 5 + 64 + 1 = 70. The memcpy below writes no NUL, so the strlen calls further
            // down rely on the one that ends the hex text.
            form = static_cast<char *>(Malloc(enc_len * 2 + 6));
            if (!form) {
                ret = -3;
            } else {
                memcpy(form, "data=", 5);
                bytes_to_hex_upper(form + 5, enc, enc_len);
            }
            aes_buf_free(enc);
        }
    }
    if (ret == 0) {
        // The signed URL and the plain body stay out of the log.
        PR_DEBUG("Post action %s, body %u bytes", action, unsigned(strlen(form)));
        ret = http_inf_client_post(h->buf, __httpc_gw_common_cb, reinterpret_cast<const uint8_t *>(form),
                                   uint32_t(strlen(form)), nullptr, nullptr, const_cast<char *>(key), result);
        if (ret != 0)
            PR_ERR("Post Data Return Fail.%d", ret);
    }
    // The post reads the URL from h and the body from form, so these are released only after it
    // has returned. A caller's body is not freed here; own is the block made when there was none.
    Free(form);
    Free(own);
    del_http_url_h(h);
    return ret;
}

// Prefers the HTTPS address and falls back to the HTTP one. With neither set it returns an empty
// text rather than null; the caller must not free what it gets.
const char *http_url(void)
{
    HTTP_GW_FIELDS_S *f = http_gw_fields();
    if (f && f->https_url && f->https_url[0])
        return f->https_url;
    if (f && f->http_url && f->http_url[0])
        return f->http_url;
    PR_ERR("http url and https url are all NULL");
    return "";
}

const char *http_active_url(void)
{
    HTTP_GW_FIELDS_S *f = http_gw_fields();
    if (f && f->https_url && f->https_url[0]) {
        // The flag is set only when the HTTPS address is handed out; the fallback to http_url
        // leaves it alone.
        vamo_tls_set_load_cert(1);
        return f->https_url;
    }
    return http_url();
}

// Saves the copy of httpc_common_post, at the price that body comes back with the time added. If
// the gateway fields are absent the key is null, and __iot_common_post ends with -2.
int httpc_common_post_inplace(const char *action, const char *ver, const char *uuid, const char *dev_id,
                              char *body, uint32_t body_size, const char *other, cJSON **result)
{
    HTTP_GW_FIELDS_S *f = http_gw_fields();
    return __iot_common_post(http_url(), action, ver, uuid, f ? f->sec_key : nullptr, dev_id, body, body_size,
                             other, result);
}

int httpc_common_post(const char *action, const char *ver, const char *uuid, const char *dev_id, const char *body,
                      const char *other, cJSON **result)
{
    if (!body)
        return httpc_common_post_inplace(action, ver, uuid, dev_id, nullptr, 0, other, result);
    // The copy leaves the caller's const text unchanged and has 30 bytes beyond it, more than the
    // 20 that __iot_common_post demands. An empty text is still refused there with -2, unlike a
    // null body.
    size_t size = strlen(body) + IOT_POST_COPY_EXTRA;
    char *copy = static_cast<char *>(Malloc(int(size)));
    if (!copy) {
        PR_ERR("Malloc Fail.");
        return -3;
    }
    snprintf(copy, size, "%s", body);
    int ret = httpc_common_post_inplace(action, ver, uuid, dev_id, copy, uint32_t(size), other, result);
    Free(copy);
    return ret;
}
