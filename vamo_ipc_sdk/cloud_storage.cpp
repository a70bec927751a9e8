// The cloud storage client: storage configuration readers, signed uploads (OSS, S3, Azure),
// appending uploads and the AI detection post. Credentials, tokens and URLs that carry them
// never reach the log: upload lines name the object path only.
#include "cloud_storage.h"

#include <mbedtls/base64.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "cloud_ca.h"
#include "http_inf.h"
#include "iot_http_actions.h"
#include "iot_httpc.h"
#include "mem_pool.h"
#include "uni_log.h"
#include "uni_time.h"

namespace {

constexpr uint16_t URL_MAX = 4096;  // the longest URL: an Azure token plus seven texts
// Caps both the canonical request and the string to sign. The session token is part of these
// texts, so a long token can use most of the space, and a text that does not fit fails the signing
// rather than being cut.
constexpr int SIGN_TEXT_MAX = 4096;
constexpr int HEADER_MAX = 512;
constexpr int SV_MAX = 32;  // the Azure version: at most 31 characters
// Takes the place of the body's SHA-256 in S3 signing. The same text must go into the canonical
// request and the x-amz-content-sha256 header, or the service computes a different signature.
constexpr const char *UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD";
// Must name the headers of the canonical block in sign_s3, in the same lower-case, alphabetical
// order. Adding a header to one without the other breaks the signature.
constexpr const char *S3_SIGNED_HEADERS = "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token";
// Indexed by tm_wday, where 0 is Sunday. Fixed English names keep the HTTP date independent of the
// locale.
constexpr const char *WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr uint32_t FILE_SMALL = 1024 * 1024;  // files below this go in small pieces
constexpr uint32_t PIECE_SMALL = 102400;
constexpr uint32_t PIECE_LARGE = 512000;
constexpr uint32_t AI_REPLY_MAX = 64 * 1024;

// Runs parallel to the slots array in credential_slot: position i here names the member at
// position i there. Add or reorder entries in both places together.
constexpr const char *CREDENTIAL_KEYS[] = {"ak", "sk", "expiration", "bucket", "endpoint", "region", "provider"};

// snprintf that treats a cut text as the error it is: 0, or -1 when it does not fit.
int fmt(char *buf, size_t cap, const char *f, ...) __attribute__((format(printf, 3, 4)));
int fmt(char *buf, size_t cap, const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(buf, cap, f, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text needs, without the terminator. With cap 4, "abc"
    // gives 3 and fits, while "abcd" gives 4 and fails. The buffer is then emptied so that no
    // caller can use half a text.
    if (n < 0 || size_t(n) >= cap) {
        if (cap)
            buf[0] = 0;
        return -1;
    }
    return 0;
}

// The member of a credential key in the configuration.
char *credential_slot(cloud_storage_config_t *cfg, const char *key)
{
    // Same order and count as CREDENTIAL_KEYS, which the loop below indexes with the same i.
    // take_credentials writes up to CLOUD_STOR_TEXT_LEN bytes through the returned pointer, so a
    // member listed here must be at least that large.
    char *slots[] = {cfg->ak, cfg->sk, cfg->expiration, cfg->bucket, cfg->endpoint, cfg->region, cfg->provider};
    for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); i++)
        if (strcmp(key, CREDENTIAL_KEYS[i]) == 0)
            return slots[i];
    return nullptr;
}

// Decides which values take_text hides when it logs an overlong one; a new secret key in the
// credential table has to be added here too.
bool secret_key(const char *key)
{
    return strcmp(key, "ak") == 0 || strcmp(key, "sk") == 0;
}

// One text member of a reply: 0 stored, 1 missing (logged; -803 when required), -803 too long.
int take_text(const cJSON *obj, const char *key, char *dst, size_t cap, bool required)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, key);
    // JSON null and numbers count as missing, just like an absent key. The destination is left
    // untouched then, so an optional member keeps what the caller had in it.
    if (!cJSON_IsString(v) || !v->valuestring) {
        PR_ERR("fail to get value for key %s", key);
        return required ? CLOUD_STOR_ERR_REPLY : 1;
    }
    // The comparison includes equality because the terminator needs a byte: a 64-byte member would
    // hold at most 63 characters.
    if (strlen(v->valuestring) >= cap) {
        // Credentials stay out of the log even when the cloud sends them wrong.
        PR_ERR("invalid key value %s for key %s", secret_key(key) ? "<hidden>" : v->valuestring, key);
        return CLOUD_STOR_ERR_REPLY;
    }
    memcpy(dst, v->valuestring, strlen(v->valuestring) + 1);
    return 0;
}

// The token: required, shorter than its member.
int take_token(const cJSON *obj, cloud_storage_config_t *cfg)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, "token");
    if (!cJSON_IsString(v) || !v->valuestring) {
        PR_ERR("fail to get value for key token");
        return CLOUD_STOR_ERR_REPLY;
    }
    size_t n = strlen(v->valuestring);
    // The token has its own reader because its member has its own size and its value must stay out
    // of the log, even when it is too long.
    if (n >= sizeof(cfg->token)) {
        PR_ERR("invalid key value for key token");
        return CLOUD_STOR_ERR_REPLY;
    }
    memcpy(cfg->token, v->valuestring, n + 1);
    return 0;
}

// Copies the keys in table order and stops at the first negative result. Keys copied before that
// stay in cfg, so after a failure the configuration may be a mix of old and new values. The 1 for
// a missing optional key does not stop the loop.
int take_credentials(const cJSON *obj, cloud_storage_config_t *cfg, bool required)
{
    for (const char *key : CREDENTIAL_KEYS) {
        int ret = take_text(obj, key, credential_slot(cfg, key), CLOUD_STOR_TEXT_LEN, required);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// "pathConfig" members when present; missing ones are only logged.
int take_paths(const cJSON *obj, const char *const *keys, char *const *dsts, int n)
{
    // keys and dsts are parallel arrays of n entries, and a destination must have room for
    // CLOUD_STOR_TEXT_LEN bytes. A reply without pathConfig succeeds and leaves the paths as they
    // were.
    const cJSON *paths = cJSON_GetObjectItemCaseSensitive(obj, "pathConfig");
    if (!paths)
        return 0;
    for (int i = 0; i < n; i++) {
        int ret = take_text(paths, keys[i], dsts[i], CLOUD_STOR_TEXT_LEN, false);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// The message type, and the longest video's default where none came.
void take_msg_type(const cJSON *obj, cloud_storage_config_t *cfg)
{
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(obj, "msgType");
    // A number from the reply wins, even 0. Without one, a type already set in cfg is kept, and
    // only 0 turns into CLOUD_MSG_PIC.
    if (cJSON_IsNumber(v))
        cfg->msg_type = v->valueint;
    else if (cfg->msg_type == 0)
        cfg->msg_type = CLOUD_MSG_PIC;
    if (cfg->video_longest_time <= 0)
        cfg->video_longest_time = CLOUD_VIDEO_LONGEST_DEFAULT_S;
}

// A reply that carries a storage-order error instead of a configuration.
int reply_error(const cJSON *res)
{
    // The mere presence of errorCode makes the reply a failure, whatever its type. If the lookup
    // has no code for the name and gives 0, CLOUD_STOR_ERR_REPLY is returned instead, so an error
    // reply cannot pass as success.
    const cJSON *e = cJSON_GetObjectItemCaseSensitive(res, "errorCode");
    if (!e)
        return 0;
    const char *name = cJSON_IsString(e) ? e->valuestring : "";
    PR_ERR("errorCode:%s", name);
    int ret = httpc_storage_order_err_code(name);
    return ret ? ret : CLOUD_STOR_ERR_REPLY;
}

// A fetch's outcome: its own failure, no reply, or the reply's error.
int fetched_reply(int ret, const cJSON *res)
{
    // The transport's own code takes precedence. A call that reports success but delivers no JSON
    // becomes CLOUD_STOR_ERR_REPLY, so after a 0 from here the caller may read res.
    if (ret != 0)
        return ret;
    return res ? reply_error(res) : CLOUD_STOR_ERR_REPLY;
}

// Kinds without a case of their own fall to extra_path, so the caller has to check the range
// first, as cloud_put_data_to_file does.
const char *path_of(cloud_storage_config_t *cfg, int kind)
{
    switch (kind) {
    case CLOUD_PATH_MEDIA:
        return cfg->media_path;
    case CLOUD_PATH_LOG:
        return cfg->log_path;
    case CLOUD_PATH_DETECT:
        return cfg->detect_path;
    case CLOUD_PATH_PRESET:
        return cfg->preset_path;
    default:
        return cfg->extra_path;
    }
}

// ---- signing primitives ----

int hmac(mbedtls_md_type_t type, const uint8_t *key, size_t key_len, const char *msg, uint8_t *out)
{
    // The key is binary with an explicit length, while the message is text measured by strlen. out
    // must hold the whole digest: 20 bytes for SHA-1, 32 for SHA-256. The lookup gives null when
    // the digest is not built into the library.
    const mbedtls_md_info_t *md = mbedtls_md_info_from_type(type);
    if (!md)
        return -1;
    return mbedtls_md_hmac(md, key, key_len, reinterpret_cast<const uint8_t *>(msg), strlen(msg), out) == 0 ? 0 : -1;
}

// Needs 2 * n + 1 bytes in out, so a 32-byte digest takes 65. The digits are lower case, as
// Signature Version 4 demands: byte 0xA5 becomes "a5".
void to_hex(const uint8_t *in, size_t n, char *out)
{
    static const char HEX[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = HEX[in[i] >> 4];
        out[2 * i + 1] = HEX[in[i] & 0xF];
    }
    out[2 * n] = 0;
}

int sha256_hex(const char *msg, char out[65])
{
    uint8_t d[32];
    const mbedtls_md_info_t *md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    if (!md || mbedtls_md(md, reinterpret_cast<const uint8_t *>(msg), strlen(msg), d) != 0)
        return -1;
    to_hex(d, sizeof(d), out);
    return 0;
}

// A working buffer for signing texts, freed on every path.
struct SignBuf {
    // Two separate blocks, because sign_s3 formats the canonical request in canon while reading
    // the header block from text. Do not copy this struct: both copies would free the same blocks.
    char *text = static_cast<char *>(Malloc(SIGN_TEXT_MAX));
    char *canon = static_cast<char *>(Malloc(SIGN_TEXT_MAX));
    ~SignBuf()
    {
        Free(text);
        Free(canon);
    }
    bool ok() const { return text && canon; }
};

// OSS header auth; an append is a POST whose sub-resources ("?append&position=N") join the
// signed resource.
int sign_oss(HTTP_SESSION_S *s, const cloud_storage_config_t *cfg, const char *sub_resource)
{
    UNI_TM_S tm{};
    uni_time_utc_tm(&tm);
    char date[64];
    // One formatted date serves both the signed text and the Date header; formatting it twice
    // could straddle a second and invalidate the signature. The remainders keep a weekday or month
    // above its range from reading past the name tables.
    if (fmt(date, sizeof(date), "%s, %02d %s %d %02d:%02d:%02d GMT", WEEKDAYS[tm.tm_wday % 7], tm.tm_mday,
            MONTHS[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec) != 0)
        return -1;
    SignBuf b;
    if (!b.ok())
        return CLOUD_STOR_ERR_MEM;
    char token_line[CLOUD_STOR_TOKEN_LEN + 32];
    // The token line brings its own newline, so the resource "/bucket" plus object path follows
    // directly after it. A sub-resource changes the signed method to POST, which has to match the
    // request that cloud_append_post_data_to_file sends.
    if (fmt(token_line, sizeof(token_line), "x-oss-security-token:%s\n", cfg->token) != 0 ||
        fmt(b.text, SIGN_TEXT_MAX, "%s\n%s\n%s\n%s\n%s/%s%s%s", sub_resource[0] ? "POST" : "PUT", "", cfg->content_type, date, token_line,
            cfg->bucket, cfg->obj_path, sub_resource) != 0)
        return -1;
    uint8_t mac[20];
    if (hmac(MBEDTLS_MD_SHA1, reinterpret_cast<const uint8_t *>(cfg->sk), strlen(cfg->sk), b.text, mac) != 0)
        return -1;
    // Base64 turns the 20-byte digest into 28 characters plus a terminator, so 32 bytes are
    // enough.
    unsigned char sig[32];
    size_t olen = 0;
    if (mbedtls_base64_encode(sig, sizeof(sig), &olen, mac, sizeof(mac)) != 0)
        return -1;
    char auth[HEADER_MAX];
    if (fmt(auth, sizeof(auth), "OSS %s:%s", cfg->ak, reinterpret_cast<char *>(sig)) != 0)
        return -1;
    int ret = http_add_header(s, "Date", date);
    if (ret == 0)
        ret = http_add_header(s, "Authorization", auth);
    if (ret == 0)
        ret = http_add_header(s, "x-oss-security-token", cfg->token);
    return ret;
}

// S3 Signature Version 4, header authentication, payload unsigned.
int sign_s3(HTTP_SESSION_S *s, const cloud_storage_config_t *cfg)
{
    UNI_TM_S tm{};
    uni_time_utc_tm(&tm);
    char amz_date[20];
    char date[12];
    // The signed host must equal the one object_url puts into the URL, bucket, dot, endpoint. No
    // Host header is added here, so the signature only holds if the HTTP client sends that same
    // name.
    char host[2 * CLOUD_STOR_TEXT_LEN + 2];
    char scope[2 * CLOUD_STOR_TEXT_LEN];
    if (fmt(amz_date, sizeof(amz_date), "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
            tm.tm_hour, tm.tm_min, tm.tm_sec) != 0 ||
        fmt(date, sizeof(date), "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) != 0 ||
        fmt(host, sizeof(host), "%s.%s", cfg->bucket, cfg->endpoint) != 0 ||
        fmt(scope, sizeof(scope), "%s/%s/s3/aws4_request", date, cfg->region) != 0)
        return -1;
    SignBuf b;
    if (!b.ok())
        return CLOUD_STOR_ERR_MEM;
    // canonical headers, then the canonical request around them
    if (fmt(b.text, SIGN_TEXT_MAX,
            "content-type:%s\nhost:%s\nx-amz-content-sha256:%s\nx-amz-date:%s\nx-amz-security-token:%s\n",
            cfg->content_type, host, UNSIGNED_PAYLOAD, amz_date, cfg->token) != 0 ||
        fmt(b.canon, SIGN_TEXT_MAX, "%s\n%s\n%s\n%s\n%s\n%s", "PUT", cfg->obj_path, "", b.text, S3_SIGNED_HEADERS,
            UNSIGNED_PAYLOAD) != 0)
        return -1;
    char canon_hash[65];
    // text is reused for the string to sign. That works only because the header block in it has
    // already been copied into canon and hashed.
    if (sha256_hex(b.canon, canon_hash) != 0 ||
        fmt(b.text, SIGN_TEXT_MAX, "AWS4-HMAC-SHA256\n%s\n%s\n%s", amz_date, scope, canon_hash) != 0)
        return -1;
    char k_secret[CLOUD_STOR_TEXT_LEN + 8];
    if (fmt(k_secret, sizeof(k_secret), "AWS4%s", cfg->sk) != 0)
        return -1;
    uint8_t k[32];
    // Derives the signing key in a chain: "AWS4" plus the secret signs the date, that result signs
    // the region, then "s3", then "aws4_request". Each round overwrites k, and the order is fixed
    // by the protocol. The first failure skips the remaining rounds.
    int ret = hmac(MBEDTLS_MD_SHA256, reinterpret_cast<const uint8_t *>(k_secret), strlen(k_secret), date, k);
    memset(k_secret, 0, sizeof(k_secret));
    for (const char *step : {static_cast<const char *>(cfg->region), "s3", "aws4_request"})
        if (ret == 0)
            ret = hmac(MBEDTLS_MD_SHA256, k, sizeof(k), step, k);
    uint8_t mac[32];
    if (ret != 0 || hmac(MBEDTLS_MD_SHA256, k, sizeof(k), b.text, mac) != 0)
        return -1;
    char sig[65];
    to_hex(mac, sizeof(mac), sig);
    char auth[HEADER_MAX];
    // Date and region here must repeat those in scope, since the service rebuilds the scope from
    // this header to check the signature.
    if (fmt(auth, sizeof(auth), "AWS4-HMAC-SHA256 Credential=%s/%s/%s/s3/aws4_request,SignedHeaders=%s,Signature=%s",
            cfg->ak, date, cfg->region, S3_SIGNED_HEADERS, sig) != 0)
        return -1;
    ret = http_add_header(s, "x-amz-content-sha256", UNSIGNED_PAYLOAD);
    if (ret == 0)
        ret = http_add_header(s, "Authorization", auth);
    if (ret == 0)
        ret = http_add_header(s, "x-amz-date", amz_date);
    if (ret == 0)
        ret = http_add_header(s, "x-amz-security-token", cfg->token);
    return ret;
}

// The shared-access token's version: the value of its "sv" member, at most 31 characters;
// 1 when it has none.
int azure_version(const char *token, char out[SV_MAX])
{
    // Accepts a match only at the start of the token or right after '?' or '&'. In
    // "?resv=1&sv=abc&sp=r" the first hit follows an 'e' and is skipped; the second follows '&'
    // and yields "abc".
    for (const char *p = strstr(token, "sv="); p; p = strstr(p + 1, "sv=")) {
        if (p != token && p[-1] != '?' && p[-1] != '&')
            continue;  // "sv=" inside another member's name or value
        p += 3;
        size_t n = strcspn(p, "&");
        if (n >= SV_MAX)
            n = SV_MAX - 1;
        memcpy(out, p, n);
        out[n] = 0;
        return 0;
    }
    return 1;
}

// Computes no signature: for Azure the authorization is the token that object_url appends to the
// URL. These headers only state the blob type and the service version taken from that token.
int sign_azure(HTTP_SESSION_S *s, const cloud_storage_config_t *cfg)
{
    char sv[SV_MAX];
    if (azure_version(cfg->token, sv) != 0) {
        PR_ERR("TOKEN has no sv");
        return 0;
    }
    PR_DEBUG("SV = %s", sv);
    int ret = http_add_header(s, "x-ms-blob-type", "BlockBlob");
    if (ret == 0)
        ret = http_add_header(s, "x-ms-version", sv);
    return ret;
}

// Reads content_type and obj_path from cfg, so object_url must have filled them before the request
// starts. Only sign_oss uses sub_resource. A provider other than the three named here gets the
// Content-Type header and no signature.
int sign_request(HTTP_SESSION_S *s, const cloud_storage_config_t *cfg, const char *sub_resource)
{
    if (!s || !cfg)
        return CLOUD_STOR_ERR_PARAM;
    int ret = http_add_header(s, "Content-Type", cfg->content_type);
    if (ret != 0)
        return ret;
    if (strcmp(cfg->provider, "oss") == 0)
        return sign_oss(s, cfg, sub_resource);
    if (strcmp(cfg->provider, "s3") == 0)
        return sign_s3(s, cfg);
    if (strcmp(cfg->provider, "azure") == 0)
        return sign_azure(s, cfg);
    return 0;
}

// The header callback of an OSS append: its sub-resources are part of the signed resource.
struct AppendSign {
    const cloud_storage_config_t *cfg;
    // The longest text is "?append&position=" with a ten-digit position: 17 + 10 characters and
    // the terminator, 28 bytes.
    char sub_resource[48];
};

// Serves the S3 pieces as well as the OSS appends. data points at an AppendSign on the stack of
// cloud_append_post_data_to_file, so it is valid only while that call runs.
int append_head(HTTP_SESSION_S *s, void *data, uint32_t stage)
{
    (void)stage;
    auto *a = static_cast<AppendSign *>(data);
    return a ? sign_request(s, a->cfg, a->sub_resource) : CLOUD_STOR_ERR_PARAM;
}

// Forms the URL of an object and records its path and content type in the configuration.
int object_url(cloud_storage_config_t *cfg, const char *scheme, const char *path, const char *name,
               const char *content_type, http_url_h_t **out, const char *suffix = "")
{
    char obj_path[CLOUD_STOR_OBJ_PATH_LEN];
    // All lengths are checked before cfg is changed; on failure the recorded object path and
    // content type stay those of the previous upload.
    if (fmt(obj_path, sizeof(obj_path), "%s/%s", path, name) != 0 || strlen(content_type) >= CLOUD_STOR_TEXT_LEN) {
        PR_ERR("object path or content type too long");
        return CLOUD_STOR_ERR_PARAM;
    }
    http_url_h_t *h = create_http_url_h(URL_MAX, 0);
    if (!h)
        return CLOUD_STOR_ERR_NO_URL;
    char *url = static_cast<char *>(Malloc(URL_MAX));
    int ret = url ? 0 : -1;
    if (ret == 0 && strcmp(cfg->provider, "azure") == 0)
        ret = fmt(url, URL_MAX, "%s://%s%s/%s%s/%s%s", scheme, cfg->ak, cfg->endpoint, cfg->bucket, path, name,
                  cfg->token);
    else if (ret == 0)
        ret = fmt(url, URL_MAX, "%s://%s.%s%s/%s%s", scheme, cfg->bucket, cfg->endpoint, path, name, suffix);
    if (ret == 0)
        ret = set_http_url_base(h, url);
    Free(url);
    if (ret != 0) {
        // Logs the object path instead of the URL, because an Azure URL contains the token. On
        // success the handle passes to the caller, who releases it with del_http_url_h.
        PR_ERR("url of %s does not fit", obj_path);
        del_http_url_h(h);
        return CLOUD_STOR_ERR_NO_URL;
    }
    memcpy(cfg->obj_path, obj_path, sizeof(obj_path));
    memcpy(cfg->content_type, content_type, strlen(content_type) + 1);
    *out = h;
    return 0;
}

}  // namespace

// ---- configuration ----

int cloud_get_detect_storage_config(cloud_storage_config_t *cfg)
{
    if (!cfg)
        return CLOUD_STOR_ERR_PARAM;
    cJSON *res = nullptr;
    // Fetching and checking are separate statements on purpose: C++ does not fix the order in
    // which arguments are evaluated, so in a nested call res could be read while still null.
    int ret = http_get_self_oss_info(&res, 0);
    ret = fetched_reply(ret, res);  // res is set by the call above
    if (ret == 0)
        ret = take_token(res, cfg);
    // Missing credentials are tolerated here, unlike in cloud_get_storage_config, and keep their
    // earlier content. A caller with a fresh configuration must therefore zero it first.
    if (ret == 0)
        ret = take_credentials(res, cfg, false);
    const char *keys[] = {"log", "detect"};
    char *dsts[] = {cfg->log_path, cfg->detect_path};
    if (ret == 0)
        ret = take_paths(res, keys, dsts, 2);
    if (ret == 0)
        take_msg_type(res, cfg);
    cJSON_Delete(res);
    return ret;
}

// Gives the same host that object_url places in the URL, so that a certificate can be requested
// for it before the upload. A host that does not fit is reported as a parameter error.
int cloud_storage_host(const cloud_storage_config_t *cfg, char *out, size_t size)
{
    if (!cfg || !out)
        return CLOUD_STOR_ERR_PARAM;
    bool azure = strcmp(cfg->provider, "azure") == 0;
    int ret = azure ? fmt(out, size, "%s%s", cfg->ak, cfg->endpoint)
                    : fmt(out, size, "%s.%s", cfg->bucket, cfg->endpoint);
    return ret == 0 ? 0 : CLOUD_STOR_ERR_PARAM;
}

int cloud_put_log_file(const char *name, const uint8_t *data, uint32_t len, char *bucket, size_t bucket_size,
                       char *path, size_t path_size)
{
    if (!name || !bucket || !path || !bucket_size || !path_size)
        return CLOUD_STOR_ERR_PARAM;
    auto *cfg = static_cast<cloud_storage_config_t *>(Malloc(sizeof(cloud_storage_config_t)));
    if (!cfg)
        return CLOUD_STOR_ERR_MEM;
    // Needed because optional members absent from the reply are left as they are, and the heap
    // block would otherwise supply arbitrary bytes as text.
    memset(cfg, 0, sizeof(*cfg));
    int ret = cloud_get_detect_storage_config(cfg);
    if (ret != 0) {
        PR_ERR("cloud_get_storage_config error: %d.", ret);
    } else {
        char host[CLOUD_CA_HOST_LEN];
        ret = cloud_storage_host(cfg, host, sizeof(host));
        // The certificate for the storage host has to be in place before the HTTPS upload below,
        // and a failure here skips that upload.
        if (ret == 0)
            ret = cloud_require_new_ca(host, CLOUD_CA_TYPE_LOG);
        if (ret != 0)
            PR_ERR("require ca fail, ret %d", ret);
    }
    if (ret == 0) {
        ret = cloud_put_data_to_file(cfg, "https", CLOUD_PATH_LOG, name, "application/txt", data, len);
        if (ret != 0)
            PR_ERR("fail to upload log file ret: %d.", ret);
    }
    if (ret == 0) {
        // Written only after a successful upload. path receives the log directory, not the full
        // object path, and a value longer than the caller's buffer is cut.
        snprintf(bucket, bucket_size, "%s", cfg->bucket);
        snprintf(path, path_size, "%s", cfg->log_path);
    }
    // Runs on failures too, since the token and keys may already have been stored when a later
    // step failed. Unlike a plain memset before a free, this call is not optimized away.
    mbedtls_platform_zeroize(cfg, sizeof(*cfg));  // it holds the storage secret
    Free(cfg);
    return ret;
}

int cloud_get_storage_config(cloud_storage_config_t *cfg, int flag)
{
    if (!cfg)
        return CLOUD_STOR_ERR_PARAM;
    cJSON *res = nullptr;
    int ret = http_get_self_oss_info(&res, flag);
    ret = fetched_reply(ret, res);  // res is set by the call above
    if (ret == 0)
        ret = take_token(res, cfg);
    // With flag set, the reply decides the longest video time, and a missing, zero or negative
    // value becomes the default. With flag 0 the caller's value survives, unless it is not
    // positive, in which case take_msg_type replaces it.
    if (ret == 0 && flag) {
        const cJSON *v = cJSON_GetObjectItemCaseSensitive(res, "videoLongestTime");
        cfg->video_longest_time =
            cJSON_IsNumber(v) && v->valueint > 0 ? v->valueint : CLOUD_VIDEO_LONGEST_DEFAULT_S;
    }
    if (ret == 0)
        ret = take_credentials(res, cfg, true);
    if (ret == 0)
        ret = take_text(res, "mode", cfg->mode, sizeof(cfg->mode), true);
    const char *keys[] = {"mediaStor", "log", "detect"};
    char *dsts[] = {cfg->media_path, cfg->log_path, cfg->detect_path};
    if (ret == 0)
        ret = take_paths(res, keys, dsts, 3);
    if (ret == 0)
        take_msg_type(res, cfg);
    cJSON_Delete(res);
    return ret;
}

int cloud_get_storage_restriction_config(cloud_storage_config_t *cfg)
{
    if (!cfg)
        return CLOUD_STOR_ERR_PARAM;
    cJSON *res = nullptr;
    int ret = http_get_restriction_config(&res);
    if (ret != 0) {
        cJSON_Delete(res);
        return ret;
    }
    const cJSON *storage = cJSON_GetObjectItemCaseSensitive(res, "storage");
    // The type check comes first so that mtu is looked up only in a real object. A reply that is
    // null ends in the same branch as one without "storage".
    const cJSON *mtu = cJSON_IsObject(storage) ? cJSON_GetObjectItemCaseSensitive(storage, "mtu") : nullptr;
    if (!cJSON_IsObject(storage)) {
        PR_ERR("fail to get storage restriction config");
        ret = CLOUD_STOR_ERR_REPLY;
    } else if (!cJSON_IsNumber(mtu)) {
        // valueint drops the fraction, so an mtu of 0.5 arrives as 0 and is rejected by the next
        // check. cfg->mtu changes only for a positive number.
        PR_ERR("fail to get value for key mtu");
        ret = CLOUD_STOR_ERR_REPLY;
    } else if (mtu->valueint <= 0) {
        PR_ERR("invalid key value %d for key mtu", mtu->valueint);
        ret = CLOUD_STOR_ERR_REPLY;
    } else {
        cfg->mtu = mtu->valueint;
    }
    cJSON_Delete(res);
    return ret;
}

// Takes its values from JSON the caller already has. obj stays the caller's to delete, and mode,
// message type and video time are not touched.
int cloud_set_preset_storage_config(cloud_storage_config_t *cfg, const cJSON *obj)
{
    if (!cfg || !obj)
        return CLOUD_STOR_ERR_PARAM;
    int ret = take_token(obj, cfg);
    if (ret == 0)
        ret = take_credentials(obj, cfg, false);
    const char *keys[] = {"preset"};
    char *dsts[] = {cfg->preset_path};
    if (ret == 0)
        ret = take_paths(obj, keys, dsts, 1);
    return ret;
}

// ---- uploads ----

int __http_callback_add_put_custom_request_head(HTTP_SESSION_S *s, void *cfg, uint32_t stage)
{
    (void)stage;
    // The request data must be the configuration that object_url has just filled, as its path and
    // content type are what gets signed. A null one is refused by sign_request.
    return sign_request(s, static_cast<const cloud_storage_config_t *>(cfg), "");
}

int __http_callback_after_put(http_inf_resp_t *resp)
{
    if (!resp)
        return CLOUD_STOR_ERR_PARAM;
    // OSS and S3 answer a stored object with 200, Azure answers a created blob with 201.
    if (resp->status == 200 || resp->status == 201)
        return 0;
    PR_ERR("OSS Put Fail.%d", resp->status);
    return CLOUD_STOR_ERR_STATUS;
}

int cloud_put_data_to_file(cloud_storage_config_t *cfg, const char *scheme, int path_kind, const char *name,
                           const char *content_type, const uint8_t *data, uint32_t len)
{
    // A null data pointer is allowed when len is 0, which uploads an empty object.
    if (!cfg || !scheme || !name || !content_type || (!data && len) || path_kind < 0 ||
        path_kind > CLOUD_PATH_KIND_MAX)
        return CLOUD_STOR_ERR_PARAM;
    http_url_h_t *h = nullptr;
    // Has to come before the request: it records the object path and content type that the header
    // callback signs while the request is being sent.
    int ret = object_url(cfg, scheme, path_of(cfg, path_kind), name, content_type, &h);
    if (ret != 0)
        return ret;
    uint64_t start = uni_mono_ms();
    ret = http_inf_client_put_with_head(h->buf, __http_callback_after_put, data, len,
                                        __http_callback_add_put_custom_request_head, cfg, nullptr);
    del_http_url_h(h);
    // Callers see one code for any failed transfer; the specific one appears only in the log.
    if (ret != 0) {
        PR_ERR("HTTPS PUT fail:%s,size %d,ret %d", cfg->obj_path, int(len), ret);
        return CLOUD_STOR_ERR_PUT;
    }
    PR_NOTICE("HTTPS PUT %s done,size %d cost %llu ms", cfg->obj_path, int(len),
              static_cast<unsigned long long>(uni_mono_ms() - start));
    return 0;
}

int cloud_append_post_data_to_file(cloud_storage_config_t *cfg, const char *scheme, int path_kind, const char *name,
                                   const char *content_type, const uint8_t *data, uint32_t len, int32_t position,
                                   int piece)
{
    if (!cfg || !scheme || !name || !content_type || !data || !len || position < 0)
        return CLOUD_STOR_ERR_PARAM;
    // Differs from path_of: a kind that is neither media nor log uses the detection path.
    const char *path = path_kind == CLOUD_PATH_MEDIA ? cfg->media_path
                       : path_kind == CLOUD_PATH_LOG ? cfg->log_path
                                                     : cfg->detect_path;
    bool oss = strcmp(cfg->provider, "oss") == 0;
    if (!oss && strcmp(cfg->provider, "s3") != 0)
        return CLOUD_STOR_ERR_PARAM;
    char object[CLOUD_STOR_OBJ_PATH_LEN];
    AppendSign sign{cfg, ""};
    // OSS grows one object, so its name always ends in 1, while S3 stores each piece as an object
    // of its own. With name "cam", piece 3 and position 204800, OSS posts to
    // "cam1?append&position=204800" and S3 puts "cam3".
    if (fmt(object, sizeof(object), "%s%d", name, oss ? 1 : piece) != 0 ||
        (oss && fmt(sign.sub_resource, sizeof(sign.sub_resource), "?append&position=%d", int(position)) != 0))
        return CLOUD_STOR_ERR_PARAM;
    http_url_h_t *h = nullptr;
    // The same sub-resource text goes into the URL and, through sign, into the signature; the two
    // must stay identical. OSS accepts an append only when position equals the object's current
    // length.
    int ret = object_url(cfg, scheme, path, object, content_type, &h, sign.sub_resource);
    if (ret != 0)
        return ret;
    cfg->append_pos = position;
    ret = oss ? http_inf_client_post_with_head(h->buf, __http_callback_after_put, data, len, append_head, &sign, nullptr)
              : http_inf_client_put_with_head(h->buf, __http_callback_after_put, data, len, append_head, &sign,
                                              nullptr);
    del_http_url_h(h);
    if (ret != 0) {
        PR_ERR("HTTP Put Content Fails: %d", ret);
        return CLOUD_STOR_ERR_NO_URL;
    }
    return 0;
}

int post_file_to_oss(cloud_storage_config_t *cfg, int https, int path_kind, const char *file_path, const char *name,
                     const char *content_type, char *list, size_t list_len)
{
    if (!cfg || !file_path || !name || !content_type || !list || !list_len)
        return -1;
    list[0] = 0;
    if (!board_exists(file_path)) {
        PR_ERR("File Not Exist:%s", file_path);
        return -2;
    }
    FILE *f = board_fopen(file_path, "rb");
    if (!f) {
        PR_ERR("File Open Fails:%s", file_path);
        return -3;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    // A 300000-byte file goes as 102400, 102400 and 95200 bytes. One of exactly 1048576 bytes
    // already takes large pieces: 512000, 512000 and 24576. If the size cannot be read, large
    // pieces are used as well.
    uint32_t piece_len = size >= 0 && uint64_t(size) < FILE_SMALL ? PIECE_SMALL : PIECE_LARGE;
    auto *buf = static_cast<uint8_t *>(Malloc(int(piece_len)));
    if (!buf) {
        fclose(f);
        return -4;
    }
    int ret = 0;
    int32_t pos = 0;
    // Pieces count from 1 and pos is the sum of the bytes sent so far, which the OSS append needs.
    // An empty file ends the loop at once and returns 0 with an empty list.
    for (int piece = 1; ret == 0; piece++) {
        size_t n = fread(buf, 1, piece_len, f);
        if (n == 0)
            break;
        if (cloud_append_post_data_to_file(cfg, https ? "https" : "http", path_kind, name, content_type, buf,
                                           uint32_t(n), pos, piece) != 0) {
            ret = -5;
            break;
        }
        pos += int32_t(n);
        char num[16];
        snprintf(num, sizeof(num), "%d", piece);
        size_t used = strlen(list);
        // "%s,%s": the list so far, then this piece
        if (fmt(list + used, list_len - used, "%s%s", used ? "," : "", num) != 0) {
            PR_ERR("piece list does not fit");
            ret = -1;
        }
    }
    Free(buf);
    fclose(f);
    return ret;
}

// ---- the AI detection post ----

namespace {

struct AiHead {
    uint64_t time;
    // Borrowed pointers that must stay valid until the post returns. A null one means its header
    // is left out.
    const char *gw_id, *sign, *sign_method, *session_id, *detect_type;
};

}  // namespace

int __http_callback_ai_detect_put_head(HTTP_SESSION_S *s, void *data, uint32_t stage)
{
    (void)stage;
    auto *a = static_cast<const AiHead *>(data);
    if (!s || !a)
        return CLOUD_STOR_ERR_PARAM;
    char t[24];
    snprintf(t, sizeof(t), "%llu", static_cast<unsigned long long>(a->time));
    const char *names[] = {"gw_id", "sign_method", "t", "sign", "SessionId", "detect_type"};
    // Must keep the order of names. A time of 0 counts as absent and sends no "t" header.
    const char *values[] = {a->gw_id, a->sign_method, a->time ? t : nullptr, a->sign, a->session_id, a->detect_type};
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
        if (!values[i])
            continue;
        int ret = http_add_header(s, names[i], values[i]);
        if (ret != 0)
            return ret;
    }
    return 0;
}

int __http_ai_callback_after_post(http_inf_resp_t *resp)
{
    if (!resp || !resp->out)
        return CLOUD_STOR_ERR_PARAM;
    // The body is read by its announced length, which a chunked reply does not have.
    if (resp->chunked) {
        PR_ERR("chunked err");
        return -1;
    }
    if (resp->status != 200 || resp->content_len == 0 || resp->content_len > AI_REPLY_MAX)
        return -1;
    char *body = static_cast<char *>(Malloc(int(resp->content_len + 1)));
    if (!body)
        return CLOUD_STOR_ERR_MEM;
    uint32_t got = 0;
    // One read may return less than asked, so the loop goes on until the announced length is
    // reached. A read of 0 or less ends it, and the short body is then rejected without being
    // parsed.
    while (got < resp->content_len) {
        int n = http_inf_resp_read(resp, reinterpret_cast<uint8_t *>(body) + got, resp->content_len - got);
        if (n <= 0)
            break;
        got += uint32_t(n);
    }
    body[got] = 0;
    cJSON *root = got == resp->content_len ? cJSON_Parse(body) : nullptr;
    Free(body);
    if (got != resp->content_len)
        return -1;
    // A body that is not valid JSON leaves root null, the lookup then finds nothing, and the
    // result is IOT_ERR_JSON just as for a missing "result".
    const cJSON *result = cJSON_GetObjectItemCaseSensitive(root, "result");
    int ret = IOT_ERR_JSON;
    if (result) {
        *static_cast<cJSON **>(resp->out) = cJSON_Duplicate(result, 1);
        ret = 0;
    }
    cJSON_Delete(root);
    return ret;
}

int post_data_to_ai_server(const char *url, uint64_t time, const char *gw_id, const char *sign,
                           const char *sign_method, const char *session_id, const char *detect_type,
                           const uint8_t *data, uint32_t len, cJSON **result)
{
    // "pic_stop" is a message without a picture: data may be null, and any that is passed is not
    // sent. Other types need a non-empty body.
    bool stop = detect_type && strcmp(detect_type, "pic_stop") == 0;
    if (!url || !result || (!stop && (!data || !len)))
        return CLOUD_STOR_ERR_PARAM;
    *result = nullptr;
    AiHead head{time, gw_id, sign, sign_method, session_id, detect_type};
    return http_inf_client_post(url, __http_ai_callback_after_post, stop ? nullptr : data, stop ? 0 : len,
                                __http_callback_ai_detect_put_head, &head, nullptr, result);
}

// max_in limits the input, not the output. A byte can become three characters, so out needs 3 *
// max_in + 1 bytes. "a b/" becomes "a%20b%2F". On a null or overlong text out is left empty.
int url_encode(char *out, const char *text, size_t max_in)
{
    static const char HEX[] = "0123456789ABCDEF";
    if (!out)
        return -1;
    out[0] = 0;
    if (!text || strlen(text) > max_in)
        return -1;
    char *o = out;
    // Bytes are read as unsigned so that values from 0x80 up give a valid table index after the
    // shift; the UTF-8 pair C3 A9 becomes "%C3%A9".
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' ||
            *p == '.' || *p == '_' || *p == '~') {
            *o++ = char(*p);
        } else {
            *o++ = '%';
            *o++ = HEX[*p >> 4];
            *o++ = HEX[*p & 0xF];
        }
    }
    *o = 0;
    return 0;
}
