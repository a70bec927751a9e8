// The cloud streamer's wire codec: frame heads, the encrypted and signed payload, the receive
// assembler, the signatures of the handshake and the request message. No socket, no clock.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cjson/cJSON.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "cloud_streamer.h"
#include "uni_log.h"

namespace {

// Builds, signs and checks the binary frames exchanged with the gateway, and turns a JSON request
// into fields and a flag in the caller's vstream_request_t. For an outgoing frame the builder
// first lays out the command or media fields, then seal encrypts the payload behind them, writes
// the common header and signs last. Incoming bytes are gathered with alternating vstream_rx_space
// and vstream_rx_commit calls until a whole frame is held, ready for vstream_hdr_parse and
// CheckRecvSignature. State between calls lives only in the structures the caller passes in, so
// one assembler serves one byte stream at a time.
constexpr char HEX[] = "0123456789abcdef";

// HMAC-SHA256 of a followed by b (b: at most the signed tail of a frame).
bool hmac_sha256(const void *key, size_t key_len, const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len,
                 uint8_t out[VSTREAM_SIGN_LEN])
{
    uint8_t joined[VSTREAM_VIDEO_HEAD + VSTREAM_SIGN_TAIL];
    const uint8_t *data = a;
    size_t len = a_len;
    // The two parts are joined on the stack because the one-shot HMAC call takes a single buffer.
    // With b_len 0 the first part is hashed in place, so its length is not bound by joined.
    if (b_len) {
        if (a_len + b_len > sizeof(joined))
            return false;
        memcpy(joined, a, a_len);
        memcpy(joined + a_len, b, b_len);
        data = joined;
        len = a_len + b_len;
    }
    unsigned int n = 0;
    return HMAC(EVP_sha256(), key, int(key_len), data, len, out, &n) != nullptr && n == VSTREAM_SIGN_LEN;
}

// Copies at most max characters of text and ends it; false when text was longer.
bool copy_text(char *dst, size_t max, const char *text)
{
    // Looking one character past max tells a text that just fits from one that is too long. dst
    // must hold max + 1 bytes and is left untouched when the text is refused.
    size_t n = strnlen(text, max + 1);
    if (n > max)
        return false;
    memcpy(dst, text, n);
    dst[n] = '\0';
    return true;
}

// Fills the common header at the start of buf. length counts what follows the header, not the
// header itself; a null iv marks a frame without ciphertext and is written as zeros.
void put_head(uint8_t *buf, uint32_t type, uint32_t length, const uint8_t iv[CLOUD_ENC_IV_LEN])
{
    auto *h = reinterpret_cast<vstream_wire_hdr_t *>(buf);
    vstream_put_u32(h->version, VSTREAM_VERSION);
    vstream_put_u32(h->type, type);
    vstream_put_u32(h->length, length);
    if (iv)
        memcpy(h->iv, iv, CLOUD_ENC_IV_LEN);
    else
        memset(h->iv, 0, CLOUD_ENC_IV_LEN);
}

// Encrypts size bytes into buf + head, then puts the header and the signature: the frame's
// total length, or -1.
int64_t seal(uint8_t *buf, uint32_t head, uint32_t type, const uint8_t *data, uint32_t size,
             const vstream_keys_t *keys)
{
    uint8_t iv[CLOUD_ENC_IV_LEN];
    uint32_t n = 0;
    // Ciphertext shorter than VSTREAM_SIGN_TAIL is refused because the signature takes that many
    // bytes from its end. The caller must have checked the room in buf, since seal is given no
    // capacity.
    if (!keys || !keys->encrypt || keys->encrypt(data, size, buf + head, &n, iv) != 0 || n < VSTREAM_SIGN_TAIL) {
        PR_ERR("encrypt fail");
        return -1;
    }
    // The length covers the rest of the head after the common header, the ciphertext and the
    // signature. It uses the padded size n, known only after encryption, so the header cannot be
    // written earlier.
    put_head(buf, type, head - VSTREAM_HDR_LEN + n + VSTREAM_SIGN_LEN, iv);
    // Signing comes last because the signature covers the finished head, with length and IV, and
    // the end of the ciphertext. It is written directly behind the ciphertext.
    if (vstream_frame_sign(keys->local_key, buf, head, n, buf + head + n) != 0)
        return -1;
    return int64_t(head) + n + VSTREAM_SIGN_LEN;
}

}  // namespace

// Integers on the wire are big-endian: bytes 00 00 01 02 give 258. Reading byte by byte works at
// any alignment and on any host byte order.
uint32_t vstream_get_u32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t vstream_get_u64(const uint8_t *p) { return uint64_t(vstream_get_u32(p)) << 32 | vstream_get_u32(p + 4); }

void vstream_put_u32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// High half first, so that vstream_get_u64 reads back the same value.
void vstream_put_u64(uint8_t *p, uint64_t v)
{
    vstream_put_u32(p, uint32_t(v >> 32));
    vstream_put_u32(p + 4, uint32_t(v));
}

// Writes the HMAC-SHA256 of text under key as lower-case hex with a NUL, so out needs
// VSTREAM_SIGN_HEX_LEN + 1 bytes. Returns -1 on a null argument or when the HMAC fails, leaving
// out unwritten.
int SignString(const char *key, const char *text, char out[VSTREAM_SIGN_HEX_LEN + 1])
{
    if (!key || !text || !out)
        return -1;
    uint8_t md[VSTREAM_SIGN_LEN];
    if (!hmac_sha256(key, strlen(key), reinterpret_cast<const uint8_t *>(text), strlen(text), nullptr, 0, md))
        return -1;
    for (int i = 0; i < VSTREAM_SIGN_LEN; i++) {
        // High nibble first: the byte 0xA7 becomes "a7".
        out[2 * i] = HEX[md[i] >> 4];
        out[2 * i + 1] = HEX[md[i] & 0x0F];
    }
    out[VSTREAM_SIGN_HEX_LEN] = '\0';
    return 0;
}

// Signs the head_len bytes of the head followed by the last VSTREAM_SIGN_TAIL bytes of the
// payload. Sender and receiver both come through here, so a change to the covered bytes alters
// both sides and must match the peer.
int vstream_frame_sign(const char *local_key, const uint8_t *frame, uint32_t head_len, uint32_t payload_len,
                       uint8_t sig[VSTREAM_SIGN_LEN])
{
    if (!local_key || payload_len < uint32_t(VSTREAM_SIGN_TAIL))
        return -1;
    const uint8_t *tail = frame + head_len + payload_len - VSTREAM_SIGN_TAIL;
    // The key text ends at its NUL or after CLOUD_ENC_KEY_LEN characters, so a key filling its
    // field needs no terminator.
    return hmac_sha256(local_key, strnlen(local_key, CLOUD_ENC_KEY_LEN), frame, head_len, tail, VSTREAM_SIGN_TAIL, sig)
               ? 0
               : -1;
}

// Recomputes the signature over a received frame and compares it with the bytes at its end.
// total_len is the whole frame, head and signature included.
int CheckRecvSignature(const char *local_key, const uint8_t *frame, uint32_t head_len, uint32_t total_len)
{
    // This must precede the subtraction below, which would wrap to a huge payload length on a
    // short frame.
    if (total_len < head_len + VSTREAM_SIGN_TAIL + VSTREAM_SIGN_LEN)
        return -1;
    uint32_t n = total_len - head_len - VSTREAM_SIGN_LEN;
    uint8_t sig[VSTREAM_SIGN_LEN];
    if (vstream_frame_sign(local_key, frame, head_len, n, sig) != 0)
        return -1;
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    return CRYPTO_memcmp(sig, frame + head_len + n, VSTREAM_SIGN_LEN) == 0 ? 0 : -1;
}

// Expects a complete header in buf and only converts it; judging version, type and length is left
// to the caller.
void vstream_hdr_parse(const uint8_t *buf, vstream_hdr_t *out)
{
    const auto *h = reinterpret_cast<const vstream_wire_hdr_t *>(buf);
    out->version = vstream_get_u32(h->version);
    out->type = vstream_get_u32(h->type);
    out->length = vstream_get_u32(h->length);
    memcpy(out->iv, h->iv, CLOUD_ENC_IV_LEN);
}

// Builds a command with no payload and no signature. Returns its length, or 0 when buf is null or
// too small.
uint32_t vstream_build_bare_cmd(uint8_t *buf, uint32_t cap, uint32_t cmd_id, const char *session)
{
    if (!buf || cap < VSTREAM_CMD_HEAD)
        return 0;
    auto *c = reinterpret_cast<vstream_wire_cmd_t *>(buf);
    put_head(buf, VSTREAM_FRAME_CMD, VSTREAM_CMD_BARE_LEN, nullptr);
    vstream_put_u32(c->cmd_id, cmd_id);
    memset(c->session, 0, sizeof(c->session));
    // The field was zeroed first, so a shorter session is zero-padded; one that fills the field
    // has no NUL on the wire.
    if (session)
        memcpy(c->session, session, strnlen(session, sizeof(c->session)));
    return VSTREAM_CMD_HEAD;
}

// Builds a command carrying encrypted JSON. Returns the frame's length, or 0 for a null json, too
// little room or a failed encryption or signature.
uint32_t vstream_build_cmd(uint8_t *buf, uint32_t cap, uint32_t cmd_id, const char *session, const char *json,
                           const vstream_keys_t *keys)
{
    if (!json)
        return 0;
    uint32_t len = uint32_t(strlen(json));
    // Testing len against cap first keeps cap - len from wrapping. One extra block is reserved
    // because PKCS#7 padding adds 1 to 16 bytes: 20 bytes of JSON become 32, and 32 become 48.
    if (len > cap || cap - len < VSTREAM_CMD_HEAD + CLOUD_ENC_BLOCK + VSTREAM_SIGN_LEN)
        return 0;
    // Puts the command id and session in place; the bare length and zero IV it writes are replaced
    // when seal writes the header again.
    if (vstream_build_bare_cmd(buf, cap, cmd_id, session) == 0)
        return 0;
    int64_t total = seal(buf, VSTREAM_CMD_HEAD, VSTREAM_FRAME_CMD, reinterpret_cast<const uint8_t *>(json), len, keys);
    return total > 0 ? uint32_t(total) : 0;
}

// Returns the frame's total length, -2 for an unknown frame type, 0 when the frame does not fit in
// cap, and -1 when sealing fails.
int64_t vstream_build_media(uint8_t *buf, uint32_t cap, const vstream_media_t *m, const uint8_t *data,
                            uint32_t size, const vstream_keys_t *keys)
{
    bool audio = m->frame_type == VSTREAM_FRAME_AUDIO;
    if (!audio && m->frame_type != VSTREAM_FRAME_VIDEO && m->frame_type != VSTREAM_FRAME_IFRAME)
        return -2;
    uint32_t head = audio ? VSTREAM_AUDIO_HEAD : VSTREAM_VIDEO_HEAD;
    // The padding adds up to one block: the whole frame must fit before a byte is written.
    if (size > cap || cap - size < head + CLOUD_ENC_BLOCK + VSTREAM_SIGN_LEN)
        return 0;
    if (audio) {
        auto *a = reinterpret_cast<vstream_wire_audio_t *>(buf);
        vstream_put_u32(a->stream_type, m->stream_type);
        vstream_put_u32(a->seq_no, m->seq_no);
        vstream_put_u32(a->bits, m->bits);
        vstream_put_u32(a->sample_rate, m->sample_rate);
        vstream_put_u32(a->codec, m->codec);
        vstream_put_u32(a->zero, 0);
        vstream_put_u64(a->timestamp, m->timestamp);
        vstream_put_u64(a->pts, m->pts);
    } else {
        // Both video frame types share this layout, and frame_type is repeated in the sub-header.
        auto *v = reinterpret_cast<vstream_wire_video_t *>(buf);
        vstream_put_u32(v->stream_type, m->stream_type);
        vstream_put_u32(v->seq_no, m->seq_no);
        vstream_put_u32(v->frame_type, m->frame_type);
        vstream_put_u32(v->codec, m->codec);
        vstream_put_u32(v->width, m->width);
        vstream_put_u32(v->height, m->height);
        vstream_put_u32(v->fps, m->fps);
        vstream_put_u64(v->timestamp, m->timestamp);
        vstream_put_u64(v->pts, m->pts);
    }
    // The sub-header is in place before the header: the signature covers both.
    return seal(buf, head, m->frame_type, data, size, keys);
}

// Must be called after each finished frame before the next one is read. A want of 0 means the
// header is not complete yet.
void vstream_rx_reset(vstream_rx_t *rx)
{
    rx->have = 0;
    rx->want = 0;
}

// Offers room only up to the end of the header, then only up to the end of the frame, so bytes of
// a following frame are not taken in. Once a frame is complete the room is 0 until the reset.
uint8_t *vstream_rx_space(vstream_rx_t *rx, uint32_t *room)
{
    uint32_t goal = rx->want ? rx->want : VSTREAM_HDR_LEN;
    *room = goal - rx->have;
    return rx->buf + rx->have;
}

// Counts n bytes just written at the place vstream_rx_space gave; n must not exceed the room it
// reported.
int vstream_rx_commit(vstream_rx_t *rx, uint32_t n)
{
    rx->have += n;
    if (rx->want == 0) {
        if (rx->have < VSTREAM_HDR_LEN)
            return VSTREAM_RX_MORE;
        // With the header complete its length field fixes the goal: a length of 100 sets want to
        // VSTREAM_HDR_LEN + 100, while a length of 0 makes the header alone a finished frame.
        uint32_t length = vstream_get_u32(reinterpret_cast<const vstream_wire_hdr_t *>(rx->buf)->length);
        if (length > rx->cap - VSTREAM_HDR_LEN)
            return VSTREAM_RX_TOO_LONG;
        rx->want = VSTREAM_HDR_LEN + length;
    }
    return rx->have >= rx->want ? VSTREAM_RX_FRAME : VSTREAM_RX_MORE;
}

// Checks the gateway's answer to the device's random. Returns 0 on a match, -1 for a malformed
// text and -2 when the signature cannot be computed or differs; gw_sign and gw_random are written
// only on success.
int vstream_check_server_auth(const vstream_auth_t *a, const char *authorization,
                              char gw_sign[VSTREAM_GW_TEXT_MAX + 1], char gw_random[VSTREAM_GW_TEXT_MAX + 1])
{
    // The text is split by position, and the names before the equals signs are not compared:
    // "a=12,b=34" yields sign "12" and random "34".
    const char *comma = strchr(authorization, ',');
    const char *eq1 = comma ? static_cast<const char *>(memchr(authorization, '=', size_t(comma - authorization))) : nullptr;
    const char *eq2 = comma ? strchr(comma + 1, '=') : nullptr;
    if (!eq1 || !eq2) {
        PR_ERR("unexpected format authinfo [%s]", authorization);
        return -1;
    }
    char sign[VSTREAM_GW_TEXT_MAX + 1], random[VSTREAM_GW_TEXT_MAX + 1];
    size_t sign_len = size_t(comma - eq1 - 1);
    if (sign_len > VSTREAM_GW_TEXT_MAX || !copy_text(random, VSTREAM_GW_TEXT_MAX, eq2 + 1)) {
        PR_ERR("unexpected format authinfo [%s]", authorization);
        return -1;
    }
    memcpy(sign, eq1 + 1, sign_len);
    sign[sign_len] = '\0';
    // The device random of this connection must exist: a challenge before the device's own
    // request has nothing fresh to answer.
    if (!a->dev_random || !a->dev_random[0]) {
        PR_ERR("no device random for this connection");
        return -2;
    }
    char text[4 * (VSTREAM_SESSION_LEN + 1) + VSTREAM_RANDOM_LEN + 8];
    // The order and the colons are part of what is signed, so the gateway must build the identical
    // text.
    snprintf(text, sizeof(text), "%s:%s:%s:%s", a->user, a->session, a->dev_id, a->dev_random);
    char expect[VSTREAM_SIGN_HEX_LEN + 1];
    if (SignString(a->password, text, expect) != 0)
        return -2;
    // The length is tested first so that the comparison reads only characters copied into sign.
    bool same = sign_len == VSTREAM_SIGN_HEX_LEN && CRYPTO_memcmp(expect, sign, VSTREAM_SIGN_HEX_LEN) == 0;
    if (!same) {
        PR_ERR("sign not match [%s][%s]", sign, expect);
        return -2;
    }
    memcpy(gw_sign, sign, sign_len + 1);
    memcpy(gw_random, random, strlen(random) + 1);
    return 0;
}

// ---- the request message -------------------------------------------------------------------------

namespace {

// The doubles that convert to a long: [-2^63, 2^63) (both ends exact in a double).
constexpr double LONG_AS_DOUBLE_MIN = double(LONG_MIN);
// Taken from LONG_MIN because LONG_MAX, 2^63 - 1, has no exact double and would round up to 2^63,
// the first value that no longer fits.
constexpr double LONG_AS_DOUBLE_END = -double(LONG_MIN);
static_assert(sizeof(long) == 8, "a 64-bit long");

// Gives null when the member is absent or not a string. The text belongs to the JSON tree and
// lives only as long as it.
const char *str_of(const cJSON *o, const char *name) { return cJSON_GetStringValue(cJSON_GetObjectItem(o, name)); }

// A member given as a number or as a numeric text (the cloud writes both). A number outside
// what a long holds is no number: converting it would be undefined.
bool num_of(const cJSON *o, const char *name, long *out)
{
    const cJSON *v = cJSON_GetObjectItem(o, name);
    if (cJSON_IsNumber(v)) {
        const double d = v->valuedouble;
        // The negated form also refuses NaN, for which both comparisons are false.
        if (!(d >= LONG_AS_DOUBLE_MIN && d < LONG_AS_DOUBLE_END))
            return false;
        *out = long(d);
        return true;
    }
    const char *s = cJSON_GetStringValue(v);
    char *end = nullptr;
    // An empty text must be refused here: strtol would leave end on its NUL and the final test
    // would accept it as 0.
    if (!s || !*s)
        return false;
    *out = strtol(s, &end, 10);
    return *end == '\0';
}

}  // namespace

// Updates the format from the numeric members of codec; absent or non-numeric ones keep their
// value. All changes go to a copy, so one value out of range returns -2 and leaves fmt as it was.
int vstream_talk_format_apply(vstream_talk_format_t *fmt, const cJSON *codec)
{
    static constexpr const char *NAMES[] = {"codecType", "sample", "dateBit", "channels"};
    vstream_talk_format_t next = *fmt;
    // Same order as NAMES, since one index serves both arrays.
    uint32_t *fields[] = {&next.codec, &next.sample_rate, &next.bits, &next.channels};
    for (size_t i = 0; i < sizeof(NAMES) / sizeof(NAMES[0]); i++) {
        const cJSON *v = cJSON_GetObjectItem(codec, NAMES[i]);
        if (!cJSON_IsNumber(v))
            continue;
        const double d = v->valuedouble;
        // Checked before the cast, which is undefined outside the range: 4294967295 passes,
        // 4294967296 and -1 do not.
        if (!(d >= 0 && d <= double(UINT32_MAX))) {
            PR_ERR("audioCodec %s out of range", NAMES[i]);
            return -2;
        }
        *fields[i] = uint32_t(d);
    }
    *fmt = next;
    return 0;
}

// Returns 0 for an accepted request, but also when paused and for an ignored stop, so only
// req->flag tells whether there is work. A malformed message returns -2. The JSON tree stays with
// the caller.
int vstream_request_apply(vstream_request_t *req, int paused, const char *current_session, cJSON *data)
{
    if (paused) {
        PR_NOTICE("streamer is paused!");
        return 0;
    }
    if (!data) {
        PR_ERR("null mqtt message");
        return -2;
    }
    cJSON *header = cJSON_GetObjectItem(data, "header");
    cJSON *msg = cJSON_GetObjectItem(data, "msg");
    if (!cJSON_IsObject(header) || !cJSON_IsObject(msg)) {
        PR_ERR("No header or msg in message");
        return -2;
    }
    const char *type = str_of(header, "type");
    const char *sid = str_of(header, "sessionId");
    // A stop without a session id falls through and is refused below, where sid is required.
    if (type && strcmp(type, "stop") == 0 && sid) {
        // The test for an empty current session keeps a stop with an empty sessionId from matching
        // when no session is set.
        if (current_session && current_session[0] && strncmp(sid, current_session, VSTREAM_SESSION_LEN) == 0) {
            req->flag = VSTREAM_REQ_STOP;
            PR_NOTICE("receive session stop request: %s\n", sid);
        } else {
            PR_NOTICE("receive invalid stop, ignore: %s\n", sid);
        }
        return 0;
    }
    const char *moto = str_of(header, "moto_id");
    // Optional, as is the key digest: an absent or overlong text leaves the earlier value in
    // place.
    if (moto)
        copy_text(req->moto_id, sizeof(req->moto_id) - 1, moto);
    const char *md5 = str_of(msg, "encKeyMd5");
    if (md5)
        copy_text(req->enc_key_md5, CLOUD_ENC_DIGEST_LEN, md5);
    const char *host = str_of(msg, "host");
    const char *user = str_of(msg, "username");
    const char *pwd = str_of(msg, "password");
    // Either JSON form works: 443 and "443" both give port 443, while 0 and 65536 are refused.
    long port = 0, mask = 0;
    // Every text must fit its field whole: a cut password or session id would never match.
    bool ok = host && user && pwd && sid && num_of(msg, "port", &port) && num_of(msg, "streamType", &mask) &&
              port > 0 && port <= 65535 && mask >= 0 && strnlen(host, VSTREAM_HOST_MAX + 1) <= VSTREAM_HOST_MAX &&
              strnlen(user, VSTREAM_SESSION_LEN + 1) <= VSTREAM_SESSION_LEN &&
              strnlen(pwd, VSTREAM_SESSION_LEN + 1) <= VSTREAM_SESSION_LEN &&
              strnlen(sid, VSTREAM_SESSION_LEN + 1) <= VSTREAM_SESSION_LEN;
    if (!ok) {
        // The message is printed without its password.
        cJSON *shown = cJSON_Duplicate(data, 1);
        cJSON *m = cJSON_GetObjectItem(shown, "msg");
        if (cJSON_GetObjectItem(m, "password"))
            cJSON_ReplaceItemInObject(m, "password", cJSON_CreateString("***"));
        char *text = cJSON_PrintUnformatted(shown);
        PR_ERR("mqtt message format error");
        PR_ERR("%s", text ? text : "");
        cJSON_free(text);
        cJSON_Delete(shown);
        return -2;
    }
    // The lengths were checked above, so none of these copies can be refused.
    copy_text(req->host, VSTREAM_HOST_MAX, host);
    req->port = uint16_t(port);
    copy_text(req->user, VSTREAM_SESSION_LEN, user);
    copy_text(req->password, VSTREAM_SESSION_LEN, pwd);
    copy_text(req->session, VSTREAM_SESSION_LEN, sid);
    req->mask = uint32_t(mask);
    PR_NOTICE("gateway addr %s port %d session %s streamType %u", req->host, int(req->port), req->session,
              unsigned(req->mask));
    PR_NOTICE("new mqtt request pending\n");
    // Raised only after every field is filled, so a refused message never sets it.
    req->flag = VSTREAM_REQ_NEW;
    return 0;
}
