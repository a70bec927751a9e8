// The device-cloud frame codec (see frame_codec.h). Keys are never logged.
#include "frame_codec.h"

#include <mbedtls/base64.h>
#include <mbedtls/md5.h>
#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "aes_inf.h"
#include "gw_cntl.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_time.h"

namespace {

// The fixed characters take 26, a 32-bit protocol at most 10, a signed time at most 11 and the NUL
// 1: 48 of the 60. Lengthening the format in compose_plain means checking this sum again.
constexpr int PV22_MQTT_EXTRA = 60;  // room for {"protocol":P,"t":T,"data":} and the NUL
constexpr int PV22_LAN_EXTRA = 40;   // room for ,"t":T}
// The text family adds a serial member: 5 fixed characters and up to 10 digits bring the 48 above
// to 63.
constexpr int PV21_MQTT_EXTRA = 128;
constexpr int PV21_LAN_EXTRA = 60;
constexpr int MD5_LEN = 16;
constexpr int SIGN_FIRST_BYTE = 4;  // the signature is digest bytes 4 to 11
// Half of the int range leaves room for the extras above and for the growth by a third in Base64,
// so the int sizes computed from a body cannot overflow.
constexpr int MAX_BODY_LEN = 0x7FFFFFFF / 2;

enum frame_family_e { FAMILY_NONE = 0, FAMILY_TEXT = 1, FAMILY_BINARY = 2 };

// Returns a pointer into the gateway record, not a copy. Any channel other than MQTT is read as
// LAN, which is why check_channel has to run first.
const char *stored_version(int channel)
{
    gw_cntl_t *gw = get_gw_cntl();
    return channel == FRAME_CH_MQTT ? gw->gw_if.pv : gw->gw_if.lpv;
}

// The family the stored version names; -1 with the caller's log line when none.
frame_family_e family_of(int channel, const char *ver)
{
    // Versions count only on their own channel: "2.2" is binary on MQTT but yields FAMILY_NONE on
    // the LAN.
    if (channel == FRAME_CH_MQTT) {
        if (strcmp(ver, "2.1") == 0)
            return FAMILY_TEXT;
        if (strcmp(ver, "2.2") == 0)
            return FAMILY_BINARY;
    } else if (channel == FRAME_CH_LAN) {
        if (strcmp(ver, "3.1") == 0)
            return FAMILY_TEXT;
        if (strcmp(ver, "3.2") == 0 || strcmp(ver, "3.3") == 0)
            return FAMILY_BINARY;
    }
    return FAMILY_NONE;
}

int check_channel(int channel)
{
    if (channel != FRAME_CH_LAN && channel != FRAME_CH_MQTT) {
        PR_ERR("Invlaid Cmd:%d", channel);
        return OPRT_COM_ERROR;
    }
    return OPRT_OK;
}

// Writing byte by byte keeps the frame independent of the host's byte order and of alignment:
// 0x01020304 is stored as 01 02 03 04.
void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t get_be32(const uint8_t *p)
{
    // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

int now_secs() { return static_cast<int>(uni_time_now_secs()); }

// The plaintext of a frame: MQTT wraps the body, the LAN extends the caller's object. Returns the
// new Malloc block and its length (without the NUL), or a negative code.
int compose_plain(int channel, bool text_family, const char *body, uint32_t pro, uint32_t serial, char **out)
{
    size_t blen = strlen(body);
    if (blen > size_t(MAX_BODY_LEN)) {
        PR_ERR("Invalid Param");
        return OPRT_INVALID_PARM;
    }
    int extra = channel == FRAME_CH_MQTT ? (text_family ? PV21_MQTT_EXTRA : PV22_MQTT_EXTRA)
                                         : (text_family ? PV21_LAN_EXTRA : PV22_LAN_EXTRA);
    int cap = int(blen) + extra;
    auto *buf = static_cast<char *>(Malloc(cap));
    if (!buf) {
        PR_ERR("Malloc Fails %d", cap);
        return OPRT_MALLOC_FAILED;
    }
    int n;
    if (channel == FRAME_CH_MQTT) {
        // The body is inserted unquoted, so it must itself be a JSON value: body {"1":true} with
        // protocol 5 gives {"protocol":5,"t":...,"data":{"1":true}}.
        if (text_family)
            n = snprintf(buf, size_t(cap), "{\"protocol\":%u,\"t\":%d,\"data\":%s,\"s\":%u}", pro, now_secs(), body,
                         serial);
        else
            n = snprintf(buf, size_t(cap), "{\"protocol\":%u,\"t\":%d,\"data\":%s}", pro, now_secs(), body);
    } else {
        // The last brace is cut off and written again after the added members; whatever follows it
        // in the body is dropped. For {"dps":{"1":true}} the brace is at index 17, so 17
        // characters are kept and ,"t":1700000000} follows.
        const char *last = strrchr(body, '}');
        if (!last) {
            PR_ERR("Find last } fails %d", -1);
            Free(buf);
            return OPRT_COM_ERROR;
        }
        size_t head = size_t(last - body);
        memcpy(buf, body, head);
        size_t room = size_t(cap) - head;
        int m = text_family ? snprintf(buf + head, room, ",\"t\":%d,\"s\":%u}", now_secs(), serial)
                            : snprintf(buf + head, room, ",\"t\":%d}", now_secs());
        // A failed snprintf stays negative here; adding head to it could turn the error into a
        // plausible length.
        n = m < 0 ? m : int(head) + m;
    }
    if (n < 0 || n >= cap) {  // cannot happen with the room reserved above; refuse rather than cut
        Free(buf);
        return OPRT_COM_ERROR;
    }
    *out = buf;
    return n;
}

// The length excludes the NUL, so the terminator is not part of the ciphertext. On success the
// caller owns *cipher and releases it with Free.
int encrypt_plain(const char *plain, int len, const char *key, uint8_t **cipher, int *clen)
{
    int ret = aes128_ecb_encode(reinterpret_cast<const uint8_t *>(plain), len, cipher, clen,
                                reinterpret_cast<const uint8_t *>(key));
    if (ret != OPRT_OK)
        PR_ERR("aes128_ecb_encode error:%d", ret);
    return ret;
}

// The text-family signature: hex of MD5 digest bytes 4..11 over
// "data=" B64 "||" ("pv=" | "lpv=") version "||" key.
int text_signature(int channel, const char *ver, const char *key, const char *b64, size_t b64_len,
                   char sign[PV21_SIGN_LEN + 1])
{
    mbedtls_md5_context ctx;
    uint8_t sum[MD5_LEN];
    const char *vname = channel == FRAME_CH_MQTT ? "||pv=" : "||lpv=";
    // Each step below runs only if all before it succeeded, and the context is freed on either
    // path. Packing and parsing share this function, so a change in the order or spelling of the
    // pieces alters both directions at once.
    mbedtls_md5_init(&ctx);
    int ret = mbedtls_md5_starts_ret(&ctx);
    if (ret == 0)
        ret = mbedtls_md5_update_ret(&ctx, reinterpret_cast<const uint8_t *>("data="), 5);
    if (ret == 0)
        ret = mbedtls_md5_update_ret(&ctx, reinterpret_cast<const uint8_t *>(b64), b64_len);
    if (ret == 0)
        ret = mbedtls_md5_update_ret(&ctx, reinterpret_cast<const uint8_t *>(vname), strlen(vname));
    if (ret == 0)
        ret = mbedtls_md5_update_ret(&ctx, reinterpret_cast<const uint8_t *>(ver), strlen(ver));
    if (ret == 0)
        ret = mbedtls_md5_update_ret(&ctx, reinterpret_cast<const uint8_t *>("||"), 2);
    if (ret == 0)
        ret = mbedtls_md5_update_ret(&ctx, reinterpret_cast<const uint8_t *>(key), strlen(key));
    if (ret == 0)
        ret = mbedtls_md5_finish_ret(&ctx, sum);
    mbedtls_md5_free(&ctx);
    if (ret != 0)
        return OPRT_COM_ERROR;
    static const char hex[] = "0123456789abcdef";
    // Every digest byte gives two lowercase digits, high half first: 0xA7 becomes "a7". The case
    // matters because the parser compares the characters with memcmp.
    for (int i = 0; i < PV21_SIGN_LEN / 2; i++) {
        sign[2 * i] = hex[sum[SIGN_FIRST_BYTE + i] >> 4];
        sign[2 * i + 1] = hex[sum[SIGN_FIRST_BYTE + i] & 0x0F];
    }
    sign[PV21_SIGN_LEN] = 0;
    return OPRT_OK;
}

// A key text shorter than the AES key would be read past its end.
bool valid_key(const char *key) { return key && strnlen(key, AES128_KEY_LEN) == size_t(AES128_KEY_LEN); }

// Both packers reach this through cipher_of_body before anything is allocated, so they can store
// through out and out_len at their end without testing them again.
bool valid_out(const char *body, const void *out, const void *out_len)
{
    if (!body || !out || !out_len) {
        PR_ERR("Invalid Param");
        return false;
    }
    return true;
}

// Checks the arguments, composes the plaintext and encrypts it into a new block.
int cipher_of_body(int channel, bool text_family, const char *ver, const char *key, const char *body, uint32_t pro,
                   uint32_t serial, uint8_t **out, uint32_t *out_len, uint8_t **cipher, int *clen)
{
    // The key is checked here because encrypt_plain hands it to AES without a length. out and
    // out_len are only tested in this function; the packers fill them.
    if (!valid_out(body, out, out_len) || !ver || !valid_key(key))
        return OPRT_INVALID_PARM;
    char *plain = nullptr;
    int plen = compose_plain(channel, text_family, body, pro, serial, &plain);
    // A negative value is an error code and not a length, and no plaintext block exists then.
    if (plen < 0)
        return plen;
    int ret = encrypt_plain(plain, plen, key, cipher, clen);
    Free(plain);
    return ret;
}

int decrypt_cipher(const uint8_t *data, uint32_t len, const char *key, uint8_t **plain, int *plen)
{
    // ECB works on whole blocks, so a truncated ciphertext of 33 bytes is refused. The upper limit
    // keeps the cast to int below from going negative.
    if (len % AES_BLOCK_LEN != 0 || len > uint32_t(MAX_BODY_LEN)) {
        PR_ERR("aes128_ecb_decode error:%d", OPRT_INVALID_PARM);
        return OPRT_INVALID_PARM;
    }
    int ret = aes128_ecb_decode(data, int(len), plain, plen, reinterpret_cast<const uint8_t *>(key));
    if (ret != OPRT_OK)
        PR_ERR("aes128_ecb_decode error:%d", ret);
    return ret;
}

}  // namespace

uint32_t frame_crc32(const uint8_t *data, uint32_t len)
{
    return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(len)));
}

// Builds a clear header holding version, CRC, sequence and source, with the raw ciphertext behind
// it. *out and *out_len are set only on success, and the caller releases the frame with Free.
int __pack_data_with_cmd_pv22_lpv32(int channel, const char *ver, const char *key, const char *body, uint32_t pro,
                                    uint32_t serial, uint8_t **out, uint32_t *out_len)
{
    uint8_t *cipher = nullptr;
    int clen = 0;
    int ret = cipher_of_body(channel, false, ver, key, body, pro, serial, out, out_len, &cipher, &clen);
    if (ret != OPRT_OK)
        return ret;
    // The 7 subtracted from this total below stands for the version and CRC bytes in front of seq,
    // which the CRC does not cover.
    uint32_t total = uint32_t(PV22_HEAD_LEN) + uint32_t(clen);
    // The CRC is taken with a 16-bit count: a frame it could cover only in part is not sent.
    if (channel == FRAME_CH_MQTT && total - 7 > FRAME_CRC_MAX_SPAN) {
        PR_ERR("Invalid Param");
        Free(cipher);
        return OPRT_INVALID_PARM;
    }
    auto *frame = static_cast<uint8_t *>(Malloc(int(total)));
    if (!frame) {
        PR_ERR("Malloc Fails %d", int(total));
        Free(cipher);
        return OPRT_MALLOC_FAILED;
    }
    auto *head = reinterpret_cast<pv22_frame_head_t *>(frame);
    // Only the version's characters are copied, without a NUL, so the field cannot be read as a C
    // string.
    memcpy(head->ver, ver, FRAME_VER_LEN);
    put_be32(head->seq, serial);
    put_be32(head->source, FRAME_SOURCE_DEVICE);
    memcpy(frame + PV22_HEAD_LEN, cipher, size_t(clen));
    Free(cipher);
    // The CRC covers seq, source and the ciphertext, so it can be computed only after all three
    // are in place. LAN frames carry 0 in this field, and the parser does not check it there.
    uint32_t crc = channel == FRAME_CH_MQTT ? frame_crc32(frame + offsetof(pv22_frame_head_t, seq), total - 7) : 0;
    put_be32(head->crc, crc);
    *out = frame;
    *out_len = total;
    return OPRT_OK;
}

// Builds version, signature and Base64 text. The body goes through encryption, then Base64, then
// signing, as the signature is taken over the encoded text. The caller releases *out with Free.
int __pack_data_with_cmd_pv21_lpv31(int channel, const char *ver, const char *key, const char *body, uint32_t pro,
                                    uint32_t serial, uint8_t **out, uint32_t *out_len)
{
    uint8_t *cipher = nullptr;
    int clen = 0;
    int ret = cipher_of_body(channel, true, ver, key, body, pro, serial, out, out_len, &cipher, &clen);
    if (ret != OPRT_OK)
        return ret;
    // Base64 needs 4 characters for every started group of 3 bytes: 32 bytes of ciphertext make 11
    // groups and 44 characters. The extra byte is for the NUL, which mbedtls also requires room
    // for.
    int cap = PV21_HEAD_LEN + 1 + 4 * ((clen + 2) / 3);
    auto *frame = static_cast<uint8_t *>(Malloc(cap));
    if (!frame) {
        PR_ERR("Malloc Fails %d", cap);
        Free(cipher);
        return OPRT_MALLOC_FAILED;
    }
    size_t b64_len = 0;
    // The text is encoded straight into its place behind the header, and b64_len comes back
    // without the NUL.
    ret = mbedtls_base64_encode(frame + PV21_HEAD_LEN, size_t(cap - PV21_HEAD_LEN), &b64_len, cipher, size_t(clen));
    Free(cipher);
    char sign[PV21_SIGN_LEN + 1];
    // The order matters: b64_len describes a valid text only once encoding has succeeded, so the
    // signature is attempted only then.
    if (ret != 0 ||
        text_signature(channel, ver, key, reinterpret_cast<char *>(frame + PV21_HEAD_LEN), b64_len, sign) != OPRT_OK) {
        Free(frame);
        return OPRT_COM_ERROR;
    }
    auto *head = reinterpret_cast<pv21_frame_head_t *>(frame);
    memcpy(head->ver, ver, FRAME_VER_LEN);
    memcpy(head->sign, sign, PV21_SIGN_LEN);
    // The NUL ends the text in memory but is not counted in the reported frame length.
    frame[PV21_HEAD_LEN + b64_len] = 0;
    *out = frame;
    *out_len = uint32_t(PV21_HEAD_LEN + b64_len);
    return OPRT_OK;
}

// Checks the sequence and source, then on MQTT the CRC, and only then decrypts. On success *out is
// a NUL-terminated text that the caller releases with Free; on failure it is left untouched.
int __parse_data_with_pv22_lpv32(int channel, const char *key, const uint8_t *frame, uint32_t len, char **out)
{
    // The unsigned subtractions below rely on FRAME_MIN_LEN being no smaller than PV22_HEAD_LEN; a
    // shorter frame would wrap them to huge lengths.
    if (!frame || len < uint32_t(FRAME_MIN_LEN) || !valid_key(key) || !out) {
        PR_ERR("data is NULL OR Len Invalid %d", int(len));
        return OPRT_INVALID_PARM;
    }
    auto *head = reinterpret_cast<const pv22_frame_head_t *>(frame);
    uint32_t seq = get_be32(head->seq);
    uint32_t source = get_be32(head->source);
    // The source goes first and the sequence second. Both are uint32_t, so swapping them would
    // compile without a word.
    int ret = mqc_pcmcd_check(source, seq);
    if (ret != OPRT_OK) {
        PR_ERR("pcmcd check fails. %d %d", int(source), int(seq));
        return ret;
    }
    if (channel == FRAME_CH_MQTT) {
        uint32_t span = len - 7;
        if (span > FRAME_CRC_MAX_SPAN) {  // a CRC with a 16-bit count cannot vouch for it
            PR_ERR("data is NULL OR Len Invalid %d", int(len));
            return OPRT_INVALID_PARM;
        }
        uint32_t got = get_be32(head->crc);
        // Starts at seq and covers the same span as the packer; the two must change together.
        uint32_t want = frame_crc32(frame + offsetof(pv22_frame_head_t, seq), span);
        if (got != want) {
            PR_ERR("crc check fails %x %x", got, want);
            return OPRT_FRAME_CRC;
        }
    }
    uint8_t *plain = nullptr;
    int plen = 0;
    ret = decrypt_cipher(frame + PV22_HEAD_LEN, len - PV22_HEAD_LEN, key, &plain, &plen);
    if (ret != OPRT_OK)
        return ret;
    // Searches backwards for the end of the JSON object, so bytes after it are dropped: with
    // {"a":1} and two more bytes, plen is 9, end stops at 6 and the NUL goes to index 7. An empty
    // plaintext starts at -1 and fails below.
    int end = plen - 1;
    while (end >= 0 && plain[end] != '}')
        end--;
    if (end < 0) {
        PR_ERR("find last } fails %d", plen);
        Free(plain);
        return OPRT_COM_ERROR;
    }
    // If the brace is the last byte, this writes at index plen, so the decoder's block must hold
    // at least plen + 1 bytes.
    plain[end + 1] = 0;
    *out = reinterpret_cast<char *>(plain);
    return OPRT_OK;
}

// The text family has no CRC and no sequence check here; the signature decides. It is compared
// after decryption, and *out is set only when it matches.
int __parse_data_with_pv21_lpv31(int channel, const char *ver, const char *key, const uint8_t *frame, uint32_t len,
                                 char **out)
{
    if (!frame || len < uint32_t(FRAME_MIN_LEN) || !valid_key(key) || !ver || !out) {
        PR_ERR("data is NULL OR Len Invalid %d", int(len));
        return OPRT_INVALID_PARM;
    }
    if (len < uint32_t(PV21_HEAD_LEN)) {  // no room for the signature
        PR_ERR("data is NULL OR Len Invalid %d", int(len));
        return OPRT_INVALID_PARM;
    }
    auto *head = reinterpret_cast<const pv21_frame_head_t *>(frame);
    const char *b64 = reinterpret_cast<const char *>(frame + PV21_HEAD_LEN);
    // The Base64 text ends at the NUL or at the frame's end, whichever comes first.
    size_t b64_len = strnlen(b64, len - PV21_HEAD_LEN);
    // Decoding turns 4 characters into at most 3 bytes, so a block of the whole frame's length is
    // always large enough.
    auto *raw = static_cast<uint8_t *>(Malloc(int(len)));
    if (!raw) {
        PR_ERR("Malloc %d Fails", int(len));
        return OPRT_MALLOC_FAILED;
    }
    size_t raw_len = 0;
    if (mbedtls_base64_decode(raw, len, &raw_len, reinterpret_cast<const uint8_t *>(b64), b64_len) != 0) {
        PR_ERR("data is NULL OR Len Invalid %d", int(len));
        Free(raw);
        return OPRT_INVALID_PARM;
    }
    uint8_t *plain = nullptr;
    int plen = 0;
    int ret = decrypt_cipher(raw, uint32_t(raw_len), key, &plain, &plen);
    Free(raw);
    if (ret != OPRT_OK)
        return ret;
    char sign[PV21_SIGN_LEN + 1];
    char got[PV21_SIGN_LEN + 1];
    // The header's signature has no NUL, so it is copied into a terminated buffer for the %s in
    // the log line.
    memcpy(got, head->sign, PV21_SIGN_LEN);
    got[PV21_SIGN_LEN] = 0;
    // The version that enters the signature is the caller's ver, not the characters in the frame's
    // header.
    if (text_signature(channel, ver, key, b64, b64_len, sign) != OPRT_OK || memcmp(sign, got, PV21_SIGN_LEN) != 0) {
        PR_ERR("md5 check not match %s-%s", got, sign);
        Free(plain);
        return OPRT_COM_ERROR;
    }
    *out = reinterpret_cast<char *>(plain);
    return OPRT_OK;
}

// Takes version and key from the gateway record at the time of the call, so a change there applies
// from the next frame on. The version alone selects the packer, and the caller releases *out with
// Free.
int pack_data_with_cmd(int channel, const char *body, uint32_t pro, uint32_t serial, uint8_t **out,
                       uint32_t *out_len)
{
    if (check_channel(channel) != OPRT_OK)
        return OPRT_COM_ERROR;
    const char *ver = stored_version(channel);
    const char *key = get_gw_cntl()->gw_actv.lckey;
    switch (family_of(channel, ver)) {
    case FAMILY_BINARY:
        return __pack_data_with_cmd_pv22_lpv32(channel, ver, key, body, pro, serial, out, out_len);
    case FAMILY_TEXT:
        return __pack_data_with_cmd_pv21_lpv31(channel, ver, key, body, pro, serial, out, out_len);
    default:
        PR_ERR(channel == FRAME_CH_MQTT ? "Data To MQTT But No Match Parse %s" : "Data To LAN But No Match Parse %s",
               ver);
        return OPRT_COM_ERROR;
    }
}

// Lets the caller supply the key, as __direct_connect_mqtt_recv does with the start of its auth
// key; only the version still comes from the gateway record. On success the caller owns *out and
// releases it with Free.
int parse_data_with_key(int channel, const uint8_t *frame, uint32_t len, const char *key, char **out)
{
    if (check_channel(channel) != OPRT_OK)
        return OPRT_COM_ERROR;
    if (!frame || len < uint32_t(FRAME_MIN_LEN)) {
        PR_ERR("data is NULL OR Len Invalid %d", int(len));
        return OPRT_INVALID_PARM;
    }
    // The parser is chosen by the stored version; the version characters in the received frame are
    // not consulted.
    const char *ver = stored_version(channel);
    switch (family_of(channel, ver)) {
    case FAMILY_BINARY:
        return __parse_data_with_pv22_lpv32(channel, key, frame, len, out);
    case FAMILY_TEXT:
        return __parse_data_with_pv21_lpv31(channel, ver, key, frame, len, out);
    default:
        PR_ERR(channel == FRAME_CH_MQTT ? "Data From MQTT But No Match Parse %s"
                                        : "Data From LAN But No Match Parse %s",
               ver);
        return OPRT_COM_ERROR;
    }
}

// The receiving counterpart of pack_data_with_cmd: it uses the same stored key, lckey.
int parse_data_with_cmd(int channel, const uint8_t *frame, uint32_t len, char **out)
{
    return parse_data_with_key(channel, frame, len, get_gw_cntl()->gw_actv.lckey, out);
}
