// Event notifications with pictures: detection storage state, content uploads, the message
// and its report, the phone's download URL of a snapshot. Callers serialise every call with
// their notification mutex; the detection state and the configuration's current object rely
// on it.
#include "cloud_notify.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "cloud_ca.h"
#include "cloud_storage.h"
#include "log_seq.h"
#include "log_serv.h"
#include "mem_pool.h"
#include "uni_log.h"
#include "uni_system.h"
#include "uni_time.h"
#include "vamo_iot_api.h"

namespace {

constexpr const char *NOTIFY_LOG_SEQ_NAME = "notify";
constexpr const char *NOTIFY_MSG_VERSION = "3.0";
// Must cover everything in the plain message apart from the file entries: the fixed members, the
// bucket name and the closing NUL, which files_text_len does not count.
constexpr uint32_t NOTIFY_JSON_PLAIN_BASE = 417;
constexpr uint32_t NOTIFY_JSON_GENERIC_BASE = 801;
constexpr size_t NOTIFY_OBJ_NAME_LEN = 32;      // "<time>.<suffix>": 31 characters
constexpr size_t NOTIFY_CONTENT_TYPE_LEN = 16;  // "image/<suffix>": 15 characters
constexpr const char *NOTIFY_SCHEME = "https";
constexpr const char *NOTIFY_MEDIA_TYPE = "media/av";
// The broken-down time counts its years from 1900, so a tm_year of 124 is printed as 2024.
constexpr int NOTIFY_TM_YEAR_BASE = 1900;
// Sized for any int fields, so the compiler can see no cut (a real date uses 16 and 8).
constexpr size_t S3_DATE_TIME_LEN = 80;
constexpr size_t S3_DATE_LEN = 40;

// Step ids of the "notify" sequence.
enum : uint8_t {
    STEP_SNAPSHOT = 13,
    STEP_UPLOAD = 210,
    STEP_CONFIG_ERR = 211,
    STEP_CONFIG_AGE = 212,
    // The generic upload and message have ids of their own, so a step in the sequence tells which
    // of the two paths it came from.
    STEP_UPLOAD_GENERIC = 215,
    STEP_CONTENT_KIND = 216,
    STEP_MESSAGE = 220,
    STEP_MESSAGE_GENERIC = 221,
};

// The detection storage state shared by all uploads and snapshots here. __content_check_init
// replaces it after a complete refresh and notification_content_reset empties it; there is no lock
// inside.
struct detect_state_t {
    // Set by the first successful refresh and kept through later failed ones, so it means that cfg
    // holds a usable configuration, not that it is recent.
    int inited = 0;
    uint32_t refreshed = 0;  // POSIX seconds of the last successful refresh
    cloud_storage_config_t cfg{};
};

detect_state_t g_detect;
log_seq *g_notify_seq = nullptr;  // made once at SDK start, kept for the process

// A text built in a fixed buffer: every piece checked, a piece that does not fit fails it.
struct text_out_t {
    char *buf;
    size_t size;
    size_t len;
    bool ok;
};

// Starts an empty text over the caller's buffer, which must outlive the returned struct. A size of
// 0 starts as failed, so text_add never works with a remaining room of zero.
text_out_t text_out(char *buf, size_t size)
{
    if (size)
        buf[0] = '\0';
    return {buf, size, 0, size > 0};
}

// Appends one formatted piece at the end of the text, whole or not at all. With 8 bytes and "abc"
// already in, 5 bytes remain: "defg" fits with its NUL, "defgh" is refused and the text stays
// "abc".
__attribute__((format(printf, 2, 3))) bool text_add(text_out_t *t, const char *fmt, ...)
{
    if (!t->ok)
        return false;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(t->buf + t->len, t->size - t->len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted to write without the NUL, so a result equal to the
    // remaining room already means a cut.
    if (n < 0 || static_cast<size_t>(n) >= t->size - t->len) {
        t->ok = false;
        // Ends the text again after the last whole piece. The cut characters behind this NUL stay
        // in the buffer until someone wipes it.
        t->buf[t->len] = '\0';
        return false;
    }
    t->len += static_cast<size_t>(n);
    return true;
}

// Copies text into a field of size bytes; false (field emptied) when it does not fit.
bool copy_fitting(char *dst, size_t size, const char *text)
{
    size_t n = strlen(text);
    // Equal counts as too long, because the NUL needs a byte as well: a field of 16 bytes takes at
    // most 15 characters.
    if (n >= size) {
        dst[0] = '\0';
        return false;
    }
    memcpy(dst, text, n + 1);
    return true;
}

// Writes two digits per byte, high half first, and a NUL, so out needs 2 * n + 1 bytes. The byte
// 0x3A becomes "3a".
void hex_lower(const uint8_t *bytes, size_t n, char *out)
{
    static const char HEX[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = HEX[bytes[i] >> 4];
        out[2 * i + 1] = HEX[bytes[i] & 0x0F];
    }
    out[2 * n] = '\0';
}

// Computes one HMAC-SHA256 over a NUL-terminated text. The key is taken by length because in
// s3_signature it is mostly a raw digest, which may contain zero bytes.
bool hmac_sha256(const void *key, size_t key_len, const char *text, uint8_t out[SHA256_DIGEST_LENGTH])
{
    unsigned int n = 0;
    return HMAC(EVP_sha256(), key, static_cast<int>(key_len), reinterpret_cast<const uint8_t *>(text),
                strlen(text), out, &n) != nullptr &&
           n == SHA256_DIGEST_LENGTH;
}

// A block from the SDK's allocator, freed (and wiped: it may hold a secret) when it goes.
struct block_free_t {
    // The allocated size travels with the pointer, since the wipe must cover the whole block and
    // not just the text up to its first NUL.
    size_t size;
    void operator()(char *p) const
    {
        if (!p)
            return;
        OPENSSL_cleanse(p, size);
        Free(p);
    }
};
using block_t = std::unique_ptr<char, block_free_t>;

// The result is empty when Malloc fails, so callers test it before use. The contents are not
// initialised.
block_t block_alloc(size_t size)
{
    return block_t(static_cast<char *>(Malloc(static_cast<int>(size))), block_free_t{size});
}

// A text percent-encoded into a new block (empty when allocation fails).
block_t encoded_copy(const char *text)
{
    size_t n = strlen(text);
    // Worst case: each byte becomes a three-character %XX group, plus the NUL. A text of 10 bytes
    // therefore gets 31.
    block_t out = block_alloc(3 * n + 1);
    // A failed encoding gives the same empty block as a failed allocation, and callers report both
    // as NOTIFY_ERR_MALLOC.
    if (out && url_encode(out.get(), text, n) != 0)
        out.reset();
    return out;
}

// --- snapshot URLs, one per provider ------------------------------------------------------

void s3_dates(uint32_t now, char (&date_time)[S3_DATE_TIME_LEN], char (&date)[S3_DATE_LEN])
{
    // Both texts come from one conversion of the same second. Signature Version 4 needs the day in
    // the credential scope to match the day in X-Amz-Date, and two clock readings around midnight
    // could differ.
    UNI_TM_S tm{};
    uni_time_secs_to_tm(now, &tm);
    // Months are counted from 0 in the broken-down time, hence the + 1. The trailing Z declares
    // the time to be UTC.
    snprintf(date_time, sizeof(date_time), "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + NOTIFY_TM_YEAR_BASE,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    snprintf(date, sizeof(date), "%04d%02d%02d", tm.tm_year + NOTIFY_TM_YEAR_BASE, tm.tm_mon + 1, tm.tm_mday);
}

// The Signature Version 4 signing key of a day and region, then the signature of text.
bool s3_signature(const cloud_storage_config_t *c, const char *date, const char *to_sign,
                  char (&hex)[2 * SHA256_DIGEST_LENGTH + 1])
{
    char secret[4 + CLOUD_STOR_TEXT_LEN];
    text_out_t s = text_out(secret, sizeof(secret));
    uint8_t k[4][SHA256_DIGEST_LENGTH], sig[SHA256_DIGEST_LENGTH];
    // Each HMAC result is the key of the next one: secret, day, region, service, terminator, and
    // last the text itself. The order is fixed by the signing scheme, and the first failure skips
    // the rest.
    bool ok = text_add(&s, "AWS4%s", c->sk) && hmac_sha256(secret, strlen(secret), date, k[0]) &&
              hmac_sha256(k[0], SHA256_DIGEST_LENGTH, c->region, k[1]) &&
              hmac_sha256(k[1], SHA256_DIGEST_LENGTH, "s3", k[2]) &&
              hmac_sha256(k[2], SHA256_DIGEST_LENGTH, "aws4_request", k[3]) &&
              hmac_sha256(k[3], SHA256_DIGEST_LENGTH, to_sign, sig);
    // On failure hex is left unwritten, so the caller must look at the result before using it.
    if (ok)
        hex_lower(sig, sizeof(sig), hex);
    // The secret and the derived keys are wiped on success and failure alike; the derived key
    // alone could sign other requests for that day and region.
    OPENSSL_cleanse(secret, sizeof(secret));
    OPENSSL_cleanse(k, sizeof(k));
    return ok;
}

// A presigned GET of the object (query authentication), valid for 60 s: reading only.
int snapshot_url_s3(const cloud_storage_config_t *c, uint32_t now, text_out_t *url)
{
    char date_time[S3_DATE_TIME_LEN], date[S3_DATE_LEN];
    s3_dates(now, date_time, date);
    char scope[4 * CLOUD_STOR_TEXT_LEN];
    text_out_t s = text_out(scope, sizeof(scope));
    // The scope appears twice: with the access key as the credential in the query, and without it
    // in the text to sign. Day and region must be the same in both.
    if (!text_add(&s, "%s/%s/%s/%s/aws4_request", c->ak, date, c->region, "s3"))
        return NOTIFY_ERR_PARAM;
    // The session token is encoded once and used in both the signed query and the final URL, so
    // the two cannot differ.
    block_t enc_token = encoded_copy(c->token);
    if (!enc_token) {
        PR_ERR("Malloc Fails");
        notify_seq_err_str(STEP_SNAPSHOT, "malloc_token");
        return NOTIFY_ERR_MALLOC;
    }
    block_t enc_scope = encoded_copy(scope);
    // The scope is counted three times for its worst-case encoding, the token at its real encoded
    // length. The 256 bytes are for the fixed parameter names and values, the date and the NUL.
    size_t query_size = 256 + strlen(scope) * 3 + strlen(enc_token.get()) + strlen(c->bucket);
    // Around the query, path and host, the canonical request adds 35 fixed characters and a NUL,
    // which the 64 bytes cover.
    size_t request_size = query_size + strlen(c->obj_path) + strlen(c->bucket) + strlen(c->endpoint) + 64;
    block_t query = block_alloc(query_size);
    block_t request = block_alloc(request_size);
    if (!enc_scope || !query || !request) {
        PR_ERR("Malloc Fails");
        notify_seq_err_str(STEP_SNAPSHOT, "malloc_sign");
        return NOTIFY_ERR_MALLOC;
    }
    text_out_t q = text_out(query.get(), query_size);
    text_out_t r = text_out(request.get(), request_size);
    char hash[SHA256_DIGEST_LENGTH];
    char hash_hex[2 * SHA256_DIGEST_LENGTH + 1], sig_hex[2 * SHA256_DIGEST_LENGTH + 1];
    char to_sign[128 + 2 * CLOUD_STOR_TEXT_LEN];
    text_out_t t = text_out(to_sign, sizeof(to_sign));
    // The signed query lists its parameters in sorted order, as the canonical request demands, so
    // a new parameter must go in at its sorted place as well as into the URL below. The empty line
    // after the host header ends the header list.
    if (!text_add(&q,
                  "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=%s&X-Amz-Date=%s&X-Amz-Expires=%d"
                  "&X-Amz-Security-Token=%s&X-Amz-SignedHeaders=host&bucket=%s&v=%s",
                  enc_scope.get(), date_time, NOTIFY_SNAPSHOT_EXPIRES_S, enc_token.get(), c->bucket, "1.0") ||
        !text_add(&r, "%s\n%s\n%s\nhost:%s.%s\n%s\n%s\n%s", "GET", c->obj_path, query.get(), c->bucket, c->endpoint,
                  "", "host", "UNSIGNED-PAYLOAD"))
        return NOTIFY_ERR_PARAM;
    // Hashes exactly r.len bytes, without the closing NUL. The hash goes into the text to sign
    // instead of the request itself.
    SHA256(reinterpret_cast<const uint8_t *>(request.get()), r.len, reinterpret_cast<uint8_t *>(hash));
    hex_lower(reinterpret_cast<const uint8_t *>(hash), sizeof(hash), hash_hex);
    if (!text_add(&t, "AWS4-HMAC-SHA256\n%s\n%s/%s/s3/aws4_request\n%s", date_time, date, c->region, hash_hex) ||
        !s3_signature(c, date, to_sign, sig_hex))
        return NOTIFY_ERR_PARAM;
    // The parameter order may differ from the signed query because the service sorts them before
    // checking. The names and values must match it, though, and X-Amz-Signature is the one
    // addition, as a signature cannot cover itself.
    if (!text_add(url,
                  "https://%s.%s%s?X-Amz-Security-Token=%s&X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=%s"
                  "&X-Amz-Date=%s&X-Amz-Expires=%d&X-Amz-SignedHeaders=host&bucket=%s&v=1.0&X-Amz-Signature=%s",
                  c->bucket, c->endpoint, c->obj_path, enc_token.get(), enc_scope.get(), date_time,
                  NOTIFY_SNAPSHOT_EXPIRES_S, c->bucket, sig_hex))
        return NOTIFY_ERR_PARAM;
    return 0;
}

// The blob URL: the stored token, a shared-access query text, goes in as it is.
int snapshot_url_azure(const cloud_storage_config_t *c, text_out_t *url)
{
    // No separators are put between account and endpoint, bucket and path, or path and token. The
    // endpoint therefore has to bring its leading dot, the path its leading slash and the token
    // its leading question mark.
    return text_add(url, "https://%s%s/%s%s%s&v=1.0&bucket=%s&typath=%s", c->ak, c->endpoint, c->bucket, c->obj_path,
                    c->token, c->bucket, c->obj_path)
               ? 0
               : NOTIFY_ERR_PARAM;
}

// The OSS query-signed GET, expiring 60 s after now.
int snapshot_url_oss(const cloud_storage_config_t *c, uint32_t now, text_out_t *url)
{
    // This one value goes into both the signed text and the URL's Expires; computing it twice
    // could give two different seconds and a refused signature.
    uint32_t expires = now + NOTIFY_SNAPSHOT_EXPIRES_S;
    // The fixed characters and an expiry of up to 10 digits take 34 bytes and the NUL one more,
    // which the 64 cover.
    size_t to_sign_size = 64 + strlen(c->bucket) + strlen(c->obj_path) + strlen(c->token);
    block_t to_sign = block_alloc(to_sign_size);
    block_t enc_token = encoded_copy(c->token);
    if (!to_sign || !enc_token) {
        PR_ERR("Malloc Fails");
        notify_seq_err_str(STEP_SNAPSHOT, !enc_token ? "malloc_token" : "malloc_sign");
        return NOTIFY_ERR_MALLOC;
    }
    text_out_t t = text_out(to_sign.get(), to_sign_size);
    // The two empty lines stand for the content MD5 and content type, which this GET does not
    // send. The token is signed in its raw form, while the URL carries it encoded.
    if (!text_add(&t, "%s\n\n\n%u\n/%s%s?security-token=%s", "GET", expires, c->bucket, c->obj_path, c->token))
        return NOTIFY_ERR_PARAM;
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    if (!HMAC(EVP_sha1(), c->sk, static_cast<int>(strlen(c->sk)), reinterpret_cast<const uint8_t *>(to_sign.get()),
              t.len, mac, &mac_len))
        return NOTIFY_ERR_PARAM;
    // Base64 gives 4 characters for each started group of 3 bytes, plus a NUL. The 20 bytes of a
    // SHA-1 HMAC become 28 characters; the buffer has room for the largest digest.
    char sig[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    EVP_EncodeBlock(reinterpret_cast<uint8_t *>(sig), mac, static_cast<int>(mac_len));
    // Base64 may contain "+", "/" and "=", which have a meaning of their own in a query, so the
    // signature is encoded before it goes into the URL.
    char sig_enc[3 * sizeof(sig) + 1];
    if (url_encode(sig_enc, sig, strlen(sig)) != 0)
        return NOTIFY_ERR_PARAM;
    if (!text_add(url, "https://%s.%s%s?Expires=%u&OSSAccessKeyId=%s&Signature=%s&v=1.0&bucket=%s&security-token=%s",
                  c->bucket, c->endpoint, c->obj_path, expires, c->ak, sig_enc, c->bucket, enc_token.get()))
        return NOTIFY_ERR_PARAM;
    return 0;
}

// --- message texts ---------------------------------------------------------------------------

size_t files_text_len(const notification_message_t *msg)
{
    size_t n = 2;  // "[" .. "]"
    for (uint32_t i = 0; i < msg->count; i++) {
        const notification_file_t *f = notification_message_file(msg, i);
        // Two brackets, four quotes, the inner comma and the comma between entries make 8. A name
        // of 10 and a key of 16 characters count as 34.
        n += strlen(f->name) + strlen(f->key) + 8;  // ["name","key"],
    }
    return n;
}

// The files list and the closing brace: entries joined by commas, "]" after the last.
bool add_files(text_out_t *t, const notification_message_t *msg)
{
    for (uint32_t i = 0; i < msg->count; i++) {
        const notification_file_t *f = notification_message_file(msg, i);
        if (!text_add(t, "%s[\"%s\",\"%s\"]", i ? "," : "", f->name, f->key))
            return false;
    }
    return text_add(t, "]}");
}

// Steps of the sequence for a content upload (plain or generic).
struct upload_steps_t {
    uint8_t id;
    const char *name;
};
constexpr upload_steps_t UPLOAD_PLAIN = {STEP_UPLOAD, "notification_content_upload_from_buffer"};
constexpr upload_steps_t UPLOAD_GENERIC = {STEP_UPLOAD_GENERIC, "notification_content_upload_from_buffer_generic"};

// Puts one object up and packs its entry: encrypted in the picture container under a fresh
// per-file key, or as given with the caller's key text (none: an empty key).
int content_put(const upload_steps_t &st, const char *name, const char *content_type, const uint8_t *data,
                uint32_t len, bool encrypt, const char *given_key, notification_message_t *msg)
{
    // Starts as an empty string and is wiped on each way out, because it opens the uploaded
    // picture.
    char key[NOTIFY_RANDOM_KEY_LEN + 1] = "";
    uint8_t *container = nullptr;
    // Replaced by the container's length when the data is encrypted; the put below must send that
    // length, not len.
    uint32_t body_len = len;
    if (encrypt) {
        int ret = notification_random_key(key, sizeof(key));
        if (ret == 0)
            ret = cloud_encrypt_pic_with_random_iv(data, len, &container, &body_len, key);
        if (ret != 0) {
            OPENSSL_cleanse(key, sizeof(key));
            notify_seq_err_str(st.id, "enpic_err");
            return ret;
        }
    }
    // The shared configuration is passed for the object's path as well: __message_pack below takes
    // the entry's name from it, so no other upload may come between the put and the pack.
    int ret = cloud_put_data_to_file(&g_detect.cfg, NOTIFY_SCHEME, CLOUD_PATH_DETECT, name, content_type,
                                     container ? container : data, body_len);
    if (container)
        Free(container);
    if (ret != 0) {
        OPENSSL_cleanse(key, sizeof(key));
        PR_ERR("notification_content_upload_from_buffer put failed:%d", ret);
        notify_seq_err_str(st.id, "put_fail");
        return NOTIFY_ERR_PUT;
    }
    // Packed after the put succeeded, so the message never lists an object whose upload failed. If
    // packing fails, the object is already in the cloud but has no entry.
    ret = __message_pack(encrypt ? key : given_key, msg);
    OPENSSL_cleanse(key, sizeof(key));
    if (ret != 0) {
        PR_ERR("__message_pack error:%d", ret);
        notify_seq_err_str(st.id, "pack_err");
        return NOTIFY_ERR_PACK;
    }
    return 0;
}

// The refresh before an upload; its failure is the upload's -1100.
int content_init(const upload_steps_t &st)
{
    // The detailed code from the refresh goes to the log here; the caller gets the one common
    // code.
    int ret = __content_check_init();
    if (ret != 0) {
        PR_ERR("notification_content_upload_from_buffer init failed:%d", ret);
        notify_seq_err_str(st.id, "content_err");
        return NOTIFY_ERR_CONTENT_INIT;
    }
    return 0;
}

int report_message(uint8_t step, uint8_t dp, const char *json, uint32_t timeout_s, const char *time_str)
{
    // The text is sent without its NUL. A null time_str is passed on as it is.
    int ret = dev_report_dp_raw_sync_with_time(nullptr, dp, reinterpret_cast<const uint8_t *>(json),
                                               static_cast<uint32_t>(strlen(json)), timeout_s, 1, time_str);
    if (ret != 0) {
        PR_ERR("notification_message_upload failed:%d", ret);
        notify_seq_err_int(step, ret);
        return ret;
    }
    PR_NOTICE("notification_message_upload success");
    return 0;
}

// Does nothing before notify_log_seq_init has succeeded. Insert results are dropped so that a
// logging problem cannot change the outcome of an upload.
void seq_insert(const log_seq_step_t &s, bool error)
{
    if (!g_notify_seq)
        return;
    if (error)
        (void)insert_log_seq_error(g_notify_seq, &s);
    else
        (void)insert_log_seq_normal(g_notify_seq, &s);
}

}  // namespace

// --- the "notify" sequence -----------------------------------------------------------------

void log_notify_err_log_seq_cb(log_seq *ls, uint32_t, uint8_t) { log_serv_post_log_seq(ls); }

// May be called again: an existing sequence is handed out instead of a second one being made. out
// may be null when the caller just wants it created.
int notify_log_seq_init(log_seq **out)
{
    if (!g_notify_seq) {
        int ret = create_log_seq(NOTIFY_LOG_SEQ_NAME, log_notify_err_log_seq_cb, &g_notify_seq);
        if (ret != 0) {
            PR_ERR("create log seq <notify> fail..%d", ret);
            // Keeps the pointer null after a failure, so the step functions stay inactive and a
            // later call can try again.
            g_notify_seq = nullptr;
            return ret;
        }
    }
    if (out)
        *out = g_notify_seq;
    return 0;
}

void notify_seq_restart(void)
{
    if (g_notify_seq)
        (void)reset_log_seq(g_notify_seq);
}
void notify_seq_int(uint8_t id, int32_t value) { seq_insert(log_seq_step_int(id, value), false); }
void notify_seq_time(uint8_t id, uint32_t secs) { seq_insert(log_seq_step_time(id, secs), false); }
// The two err functions insert the step as an error, the two above as a normal one; that choice is
// the whole difference between them.
void notify_seq_err_str(uint8_t id, const char *tag) { seq_insert(log_seq_step_str(id, tag), true); }
void notify_seq_err_int(uint8_t id, int32_t value) { seq_insert(log_seq_step_int(id, value), true); }

// --- messages --------------------------------------------------------------------------------

notification_file_t *notification_message_file(notification_message_t *msg, uint32_t i)
{
    // The file entries lie directly behind the message header in the same block. The index is not
    // checked: i must be below capacity, and __message_pack uses i == count to reach the next free
    // slot.
    return reinterpret_cast<notification_file_t *>(reinterpret_cast<char *>(msg) + sizeof(*msg)) + i;
}

const notification_file_t *notification_message_file(const notification_message_t *msg, uint32_t i)
{
    return reinterpret_cast<const notification_file_t *>(reinterpret_cast<const char *>(msg) + sizeof(*msg)) + i;
}

// Returns the size of the block in bytes, or 0 on failure with *out set to null. The block must go
// back through notification_message_free.
uint32_t notification_message_malloc(uint32_t n, notification_message_t **out)
{
    if (!out)
        return 0;
    // Worked out in 64 bits so that a large n cannot wrap to a small size, then held to INT32_MAX
    // because Malloc takes an int.
    uint64_t size = sizeof(notification_message_t) + uint64_t(n) * sizeof(notification_file_t);
    void *p = size <= uint64_t(INT32_MAX) ? Malloc(static_cast<int>(size)) : nullptr;
    if (!p) {
        PR_ERR("notification_message_malloc error. size:%d", static_cast<int>(size));
        *out = nullptr;
        return 0;
    }
    // Zeroing makes the count 0 and all texts empty; capacity has to be set after it.
    memset(p, 0, static_cast<size_t>(size));
    *out = static_cast<notification_message_t *>(p);
    (*out)->capacity = n;
    return static_cast<uint32_t>(size);
}

int notification_message_free(notification_message_t *msg)
{
    if (!msg) {
        PR_ERR("input is null");
        return NOTIFY_ERR_NO_MSG;
    }
    // Uses capacity, not count, so unused slots are wiped too. Changing capacity after allocation
    // would make this wipe the wrong length.
    size_t size = sizeof(*msg) + size_t(msg->capacity) * sizeof(notification_file_t);
    OPENSSL_cleanse(msg, size);  // it holds the per-file keys
    Free(msg);
    return 0;
}

void notification_message_clear(notification_message_t *msg)
{
    if (!msg)
        return;
    // The wipe also zeroes the header. Without this saved value the emptied message would refuse
    // every new entry and a later free would wipe just the header.
    uint32_t cap = msg->capacity;
    OPENSSL_cleanse(msg, sizeof(*msg) + size_t(cap) * sizeof(notification_file_t));
    msg->capacity = cap;
}

// Adds an entry for the object that the shared configuration names at this moment, so it must
// follow directly on that object's put. A null key is stored as an empty text.
int __message_pack(const char *key, notification_message_t *msg)
{
    if (!msg) {
        PR_ERR("input is null");
        return NOTIFY_ERR_NO_MSG;
    }
    // Valid slots are 0 to capacity - 1: with a capacity of 3, the fourth entry is refused before
    // any memory is touched.
    if (msg->count >= msg->capacity) {
        PR_ERR("message full: %u entries", static_cast<unsigned>(msg->capacity));
        return NOTIFY_ERR_NO_MSG;
    }
    notification_file_t *f = notification_message_file(msg, msg->count);
    if (!copy_fitting(msg->bucket, sizeof(msg->bucket), g_detect.cfg.bucket) ||
        !copy_fitting(f->key, sizeof(f->key), key ? key : "") ||
        !copy_fitting(f->name, sizeof(f->name), g_detect.cfg.obj_path)) {
        PR_ERR("message entry does not fit");
        // Removes a key that may already have been copied before the name turned out too long.
        memset(f, 0, sizeof(*f));
        return NOTIFY_ERR_NO_MSG;
    }
    // Counted last, so a failed entry stays invisible to the JSON builders and its slot is used by
    // the next call.
    msg->count++;
    return 0;
}

// Builds the text in a new block that the caller must release with Free. Null means no message, no
// memory or a text that did not fit.
char *notification_message_json(const notification_message_t *msg)
{
    if (!msg)
        return nullptr;
    size_t size = NOTIFY_JSON_PLAIN_BASE + size_t(msg->count) * sizeof(notification_file_t) + files_text_len(msg);
    auto *buf = static_cast<char *>(Malloc(static_cast<int>(size)));
    if (!buf)
        return nullptr;
    text_out_t t = text_out(buf, size);
    if (!text_add(&t, "{\"v\":\"%s\",\"%s\":\"%s\",\"%s\":[", NOTIFY_MSG_VERSION, "bucket", msg->bucket, "files") ||
        !add_files(&t, msg)) {
        Free(buf);
        return nullptr;
    }
    return buf;
}

// Like the plain form, with cmd, type and with added before the files. extra is written as it
// stands, so it must be one or more complete JSON members without a trailing comma, such as "a":1;
// pass null for none.
char *notification_message_json_generic(const notification_message_t *msg, const char *event_name,
                                        const char *with, const char *type, const char *extra)
{
    if (!msg || !event_name || !with || !type)
        return nullptr;
    size_t size = NOTIFY_JSON_GENERIC_BASE + size_t(msg->count) * sizeof(notification_file_t) +
                  files_text_len(msg) + strlen(event_name) + strlen(with) + strlen(type) +
                  (extra ? strlen(extra) : 0);
    auto *buf = static_cast<char *>(Malloc(static_cast<int>(size)));
    if (!buf)
        return nullptr;
    text_out_t t = text_out(buf, size);
    bool ok = text_add(&t, "{\"v\":\"%s\",\"%s\":\"%s\",", NOTIFY_MSG_VERSION, "bucket", msg->bucket) &&
              (!extra || text_add(&t, "%s,", extra)) &&
              text_add(&t, "\"%s\":\"%s\",\"%s\":\"%s\",\"%s\":\"%s\",\"%s\":[", "cmd", event_name, "type", type,
                       "with", with, "files") &&
              add_files(&t, msg);
    if (!ok) {
        Free(buf);
        return nullptr;
    }
    return buf;
}

namespace {

// A message without content: logged and counted under the step.
int message_missing(uint8_t step)
{
    PR_ERR("notification_message_upload hava nothing to report");
    notify_seq_err_str(step, "msg_null");
    return NOTIFY_ERR_NO_MSG;
}

// Reports a formed message text (null: it could not be formed) and wipes it.
int report_message_json(uint8_t step, uint8_t dp, char *json, uint32_t timeout_s, const char *time_str)
{
    if (!json) {
        PR_ERR("notification_message_upload malloc failed");
        notify_seq_err_str(step, "malloc_err");
        return NOTIFY_ERR_MALLOC;
    }
    int ret = report_message(step, dp, json, timeout_s, time_str);
    // The length is read before the wipe and the wipe comes before Free; the text contains the
    // per-file keys.
    OPENSSL_cleanse(json, strlen(json));
    Free(json);
    return ret;
}

}  // namespace

int notification_message_upload_with_time(uint8_t dp, const notification_message_t *msg, uint32_t timeout_s,
                                          const char *time_str)
{
    if (!msg)
        return message_missing(STEP_MESSAGE);
    return report_message_json(STEP_MESSAGE, dp, notification_message_json(msg), timeout_s, time_str);
}

int notification_message_upload(uint8_t dp, const notification_message_t *msg, uint32_t timeout_s)
{
    return notification_message_upload_with_time(dp, msg, timeout_s, nullptr);
}

int notification_message_upload_generic(uint8_t dp, const notification_message_t *msg, uint32_t timeout_s,
                                        const char *event_name, const char *with, const char *type,
                                        const char *extra)
{
    if (!msg)
        return message_missing(STEP_MESSAGE_GENERIC);
    // Null texts become empty ones here, because the builder returns null for them and that would
    // be reported as a failed allocation.
    char *json = notification_message_json_generic(msg, event_name ? event_name : "", with ? with : "",
                                                   type ? type : "", extra);
    return report_message_json(STEP_MESSAGE_GENERIC, dp, json, timeout_s, nullptr);
}

// --- snapshot --------------------------------------------------------------------------------

int notification_snapshot_url(const cloud_storage_config_t *cfg, uint32_t now, char *out, size_t size)
{
    if (!cfg || !out || size == 0)
        return NOTIFY_ERR_PARAM;
    text_out_t url = text_out(out, size);
    int ret;
    // Any provider other than "s3" and "azure", an empty one included, is treated as OSS.
    if (strcmp(cfg->provider, "s3") == 0)
        ret = snapshot_url_s3(cfg, now, &url);
    else if (strcmp(cfg->provider, "azure") == 0)
        ret = snapshot_url_azure(cfg, &url);
    else
        ret = snapshot_url_oss(cfg, now, &url);
    if (ret != 0) {
        if (ret == NOTIFY_ERR_PARAM)
            PR_ERR("snapshot url does not fit");
        // The whole buffer is wiped, not just its first byte: a URL that was cut leaves part of
        // its token or signature behind the NUL.
        OPENSSL_cleanse(out, size);
        out[0] = '\0';
    }
    return ret;
}

// The message argument is not read. The URL points at the object currently named in the detection
// configuration, so the snapshot must have been uploaded before this call.
int notification_snapshot_message_upload(uint8_t dp, const notification_message_t *, uint32_t timeout_s)
{
    block_t url = block_alloc(NOTIFY_SNAPSHOT_URL_LEN);
    if (!url) {
        PR_ERR("Malloc Fail");
        notify_seq_err_str(STEP_SNAPSHOT, "malloc_url");
        return NOTIFY_ERR_MALLOC;
    }
    int ret = notification_snapshot_url(&g_detect.cfg, uni_time_now_secs(), url.get(), NOTIFY_SNAPSHOT_URL_LEN);
    // The URL builders have already put this failure into the sequence; returning here avoids a
    // second entry for it.
    if (ret == NOTIFY_ERR_MALLOC)
        return ret;
    // A URL that could not be built skips the report and takes the same error path as a failed
    // report.
    if (ret == 0)
        ret = dev_report_dp_raw_sync(nullptr, dp, reinterpret_cast<const uint8_t *>(url.get()),
                                     static_cast<uint32_t>(strlen(url.get())), timeout_s, 1);
    if (ret != 0) {
        PR_ERR("snapshot_message_upload failed:%d", ret);
        notify_seq_err_str(STEP_SNAPSHOT, "upload_err");
        return ret;
    }
    PR_NOTICE("snapshot_message_upload success");
    return 0;
}

// --- detection storage state -----------------------------------------------------------------

int __content_check_init(void)
{
    uint32_t now = uni_time_now_secs();
    // The subtraction is unsigned: with now at 1000 and refreshed at 1010 the age is 4294967286,
    // far past the limit, and it is logged as -10.
    uint32_t age = now - g_detect.refreshed;  // a clock set back counts as due
    notify_seq_int(STEP_CONFIG_AGE, static_cast<int32_t>(age));
    if (g_detect.inited && age < NOTIFY_CONFIG_REFRESH_S)
        return 0;
    PR_NOTICE("cloud config Not Inited");
    // Filled apart and taken whole: a failed fetch leaves the last good configuration.
    block_t fresh = block_alloc(sizeof(cloud_storage_config_t));
    if (!fresh) {
        PR_ERR("Malloc Fail");
        notify_seq_err_str(STEP_CONFIG_ERR, "malloc_err");
        return NOTIFY_ERR_MALLOC;
    }
    auto *cfg = reinterpret_cast<cloud_storage_config_t *>(fresh.get());
    memset(cfg, 0, sizeof(*cfg));
    int ret = cloud_get_detect_storage_config(cfg);
    if (ret != 0) {
        PR_ERR("cloud_get_detect_storage_config fail, ret %d", ret);
        notify_seq_err_str(STEP_CONFIG_ERR, "get_cfg_err");
        return ret;
    }
    char host[CLOUD_CA_HOST_LEN];
    // The new host's certificate is obtained before the configuration is taken over, so a
    // configuration without its CA never becomes the current one.
    bool fits = cloud_storage_host(cfg, host, sizeof(host)) == 0;
    ret = fits ? cloud_require_new_ca(host, NOTIFY_CA_TYPE_DETECT) : NOTIFY_ERR_PARAM;
    if (ret != 0) {
        PR_ERR("require ca fail, ret %d", ret);
        notify_seq_err_str(STEP_CONFIG_ERR, "get_ca_err");
        return ret;
    }
    memcpy(&g_detect.cfg, cfg, sizeof(*cfg));
    g_detect.inited = 1;
    // Set on success only, so after a failure the next upload tries again at once. The time is the
    // one read before the fetch.
    g_detect.refreshed = now;
    PR_NOTICE("cloud config Init Success");
    return 0;
}

int notification_content_inited(void) { return g_detect.inited; }

// Points into the shared state, not at a copy: a refresh, an upload or a reset may change what it
// shows, so use it under the same mutex.
cloud_storage_config_t *notification_detect_config(void) { return &g_detect.cfg; }

// Wipes the stored credentials and clears the flag, which makes the next upload fetch a new
// configuration whatever the time.
void notification_content_reset(void)
{
    OPENSSL_cleanse(&g_detect.cfg, sizeof(g_detect.cfg));
    g_detect.inited = 0;
    g_detect.refreshed = 0;
}

int notification_random_key(char *out, size_t size)
{
    if (!out || size < NOTIFY_RANDOM_KEY_LEN + 1)
        return NOTIFY_ERR_PARAM;
    int ret = uni_random_hex_str(out, static_cast<int>(NOTIFY_RANDOM_KEY_LEN));
    // Terminated here even when the random call failed, so out is always a bounded string, but it
    // is a key only when the result is 0.
    out[NOTIFY_RANDOM_KEY_LEN] = '\0';
    return ret;
}

// --- content uploads -------------------------------------------------------------------------

int notification_content_upload_from_buffer(uint32_t time, const char *suffix, const uint8_t *data, uint32_t len,
                                            int encrypt, notification_message_t *msg)
{
    char name[NOTIFY_OBJ_NAME_LEN], content_type[NOTIFY_CONTENT_TYPE_LEN];
    text_out_t n = text_out(name, sizeof(name)), ct = text_out(content_type, sizeof(content_type));
    // Checked before the refresh, so bad input costs no network traffic. "image/" leaves 9
    // characters for the suffix within the 16 bytes; a longer one is refused here.
    if (!data || !suffix || len == 0 || !msg || !text_add(&n, "%u.%s", time, suffix) ||
        !text_add(&ct, "image/%s", suffix)) {
        PR_ERR("notification_content_upload_from_buffer illegal input");
        notify_seq_err_str(STEP_UPLOAD, "param_err");
        return NOTIFY_ERR_PARAM;
    }
    int ret = content_init(UPLOAD_PLAIN);
    if (ret != 0)
        return ret;
    // With encrypt at 0 the picture goes up as given, and the null key becomes an empty key in its
    // entry.
    return content_put(UPLOAD_PLAIN, name, content_type, data, len, encrypt != 0, nullptr, msg);
}

int notification_content_upload_from_buffer_generic(uint32_t time, const char *suffix, const uint8_t *data,
                                                    uint32_t len, const uint8_t *key, notification_message_t *msg)
{
    const char *fn = UPLOAD_GENERIC.name;
    if (!data || !suffix || len == 0 || !msg) {
        PR_ERR("%s illegal input", fn);
        notify_seq_err_str(STEP_UPLOAD_GENERIC, "param_err");
        return NOTIFY_ERR_PARAM;
    }
    int ret = content_init(UPLOAD_GENERIC);
    if (ret != 0)
        return ret;
    // Read after content_init, since the refresh may have just changed which kinds are allowed.
    int32_t kinds = g_detect.cfg.msg_type;
    // The suffix must match exactly: "jpg" or "JPEG" is refused as unsupported.
    bool picture = strcmp(suffix, "jpeg") == 0 || strcmp(suffix, "png") == 0;
    bool media = strcmp(suffix, "media") == 0;
    bool pcm = strcmp(suffix, "pcm") == 0;
    if (!picture && !media && !pcm) {
        PR_ERR("unsupported type %s", suffix);
        return NOTIFY_ERR_UNSUPPORTED;
    }
    // A known kind also needs its bit in the configuration. These refusals are written to the log
    // but not to the sequence.
    if ((picture && !(kinds & CLOUD_MSG_PIC)) || (media && !(kinds & CLOUD_MSG_MEDIA)) ||
        (pcm && !(kinds & CLOUD_MSG_PCM))) {
        PR_ERR("%s", picture ? "picture not support" : media ? "video not support" : "audio not support");
        return NOTIFY_ERR_UNSUPPORTED;
    }
    char name[NOTIFY_OBJ_NAME_LEN], content_type[NOTIFY_CONTENT_TYPE_LEN];
    text_out_t n = text_out(name, sizeof(name)), ct = text_out(content_type, sizeof(content_type));
    bool fits = text_add(&n, "%u.%s", time, suffix) &&
                (picture ? text_add(&ct, "image/%s", suffix) : text_add(&ct, "%s", NOTIFY_MEDIA_TYPE));
    if (!fits) {
        PR_ERR("%s illegal input", fn);
        notify_seq_err_str(STEP_UPLOAD_GENERIC, "param_err");
        return NOTIFY_ERR_PARAM;
    }
    notify_seq_int(STEP_CONTENT_KIND, picture ? 1 : 0);
    char caller_key[NOTIFY_CONTENT_KEY_LEN + 1] = "";
    // Copies a fixed number of bytes, so key must point at no fewer than NOTIFY_CONTENT_KEY_LEN.
    // The zeroed array supplies the NUL. For a picture the caller's key is ignored.
    if (!picture && key)
        memcpy(caller_key, key, NOTIFY_CONTENT_KEY_LEN);
    // picture also serves as the encrypt flag: pictures are encrypted here under a fresh key,
    // while media and pcm go up as given with the caller's key in the entry.
    ret = content_put(UPLOAD_GENERIC, name, content_type, data, len, picture, caller_key, msg);
    OPENSSL_cleanse(caller_key, sizeof(caller_key));
    if (ret == 0)
        PR_NOTICE("notification_content_upload_from_buffer_generic success");
    return ret;
}
