// Relay handshake: JSON bodies encrypted with AES-128-CBC under the frame key, frames signed
// with HMAC-SHA-256 under the same key, and the challenge signed under the handshake key.
// Authentication material (bodies, HMAC inputs, signatures, randoms) is never logged.
#include "vamo_p2p/vamo_relay_session.h"

#include <cjson/cJSON.h>
#include <mbedtls/platform_util.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"
#include "vamo_p2p/vamo_tlv.h"

namespace {

// CBC works on whole 16-byte blocks: the pack side pads the JSON up to a multiple of this, and
// open_frame rejects a body that is not one.
constexpr size_t k_aes_block = 16;
constexpr size_t k_iv_len = 16;
constexpr size_t k_hex_sig_len = 64;
constexpr size_t k_ack_input_max = 511;
constexpr int k_status_ok = 200;
constexpr const char *k_sig_marker = "signature=";
constexpr const char *k_random_marker = ",random=";

// Cuts a text longer than cap - 1 bytes and terminates it; a null source becomes an empty string.
void copy_text(char *dst, size_t cap, const char *src)
{
    snprintf(dst, cap, "%s", src ? src : "");
}

// Client type 0, which init sets for the answering side, sends its own id as devId and the peer's
// as uId. With another type the two swap, so both ends name the same pair.
const char *dev_id(const relay_session_t *s)
{
    return s->client_type == 0 ? s->local_id : s->remote_id;
}

const char *user_id(const relay_session_t *s)
{
    return s->client_type == 0 ? s->remote_id : s->local_id;
}

// Lowercase hex of HMAC-SHA-256 under the handshake key; out holds 65 bytes.
int sign_text(relay_session_t *s, const char *text, char *out, const char *const msgs[3])
{
    uint8_t mac[32];
    // The context must be keyed afresh, since the TLV roots are given the same HMAC context with
    // the frame key. msgs holds the log texts for starts, update and finish, in that order.
    int ret = mbedtls_md_hmac_starts(&s->hmac, s->handshake_key, s->handshake_key_len);
    if (ret != 0) {
        P2P_LOGE("%s", msgs[0]);
        return -1;
    }
    ret = mbedtls_md_hmac_update(&s->hmac, reinterpret_cast<const uint8_t *>(text), strlen(text));
    if (ret != 0) {
        P2P_LOGE("%s", msgs[1]);
        return -1;
    }
    ret = mbedtls_md_hmac_finish(&s->hmac, mac);
    if (ret != 0) {
        P2P_LOGE("%s", msgs[2]);
        return -1;
    }
    vamo_p2p_misc_bin_to_hex(out, k_hex_sig_len + 1, mac, sizeof(mac), 0);
    for (size_t i = 0; i < k_hex_sig_len; i++)
        if (out[i] >= 'A' && out[i] <= 'F')
            out[i] = static_cast<char>(out[i] - 'A' + 'a');
    return 0;
}

// The && chain stops at the first failed add and the half-built tree is deleted, so the caller
// gets either a complete tree that it owns or nullptr.
cJSON *handshake_json(const relay_session_t *s, const char *method)
{
    cJSON *o = cJSON_CreateObject();
    if (!o)
        return nullptr;
    bool ok = cJSON_AddNumberToObject(o, "clientType", s->client_type) &&
              cJSON_AddStringToObject(o, "method", method) &&
              cJSON_AddStringToObject(o, "devId", dev_id(s)) &&
              cJSON_AddStringToObject(o, "uId", user_id(s));
    if (!ok) {
        cJSON_Delete(o);
        return nullptr;
    }
    return o;
}

// Prints, packs and wipes the JSON body.
int pack_json(relay_session_t *s, int kind, cJSON *o, const char *print_err, uint8_t *buf,
              size_t size, size_t *offset)
{
    // Takes over o, which is deleted on success and failure alike; callers must not touch it
    // afterwards.
    char *text = cJSON_PrintUnformatted(o);
    cJSON_Delete(o);
    if (!text) {
        P2P_LOGE("%s", print_err);
        return -1;
    }
    int ret = vamo_relay_session_pack_handshake(s, kind, text, buf, size, offset);
    // The printed text carries the authorization value, so it is wiped while its length can still
    // be read.
    mbedtls_platform_zeroize(text, strlen(text));
    cJSON_free(text);
    return ret;
}

// Verifies, decrypts and parses a server handshake frame; out_kind gets its message kind.
// Returns the JSON tree or nullptr.
cJSON *open_frame(relay_session_t *s, const uint8_t *frame, size_t size, int *out_kind)
{
    root_tlv_t *root = vamo_tlv_root_create(VAMO_TLV_TYPE_HANDSHAKE, &s->hmac, s->digest,
                                            s->frame_key, s->frame_key_len);
    if (!root)
        return nullptr;
    if (vamo_tlv_decode_verified(root, frame, size) != 0) {
        P2P_LOGE("decode handshake tlv fail\n");
        vamo_tlv_root_free(root);
        return nullptr;
    }
    const tlv_item_t *kind = vamo_tlv_find(root, VAMO_TLV_ITEM_KIND);
    const tlv_item_t *iv = vamo_tlv_find(root, VAMO_TLV_ITEM_IV);
    const tlv_item_t *body = vamo_tlv_find(root, VAMO_TLV_ITEM_PAYLOAD);
    // The code below relies on these sizes: the kind is read as two bytes, the IV is copied as 16,
    // and plain[n - 1] needs a body that is not empty.
    if (!kind || kind->length != 2 || !iv || iv->length != k_iv_len || !body ||
        body->length == 0 || body->length % k_aes_block != 0) {
        P2P_LOGE("decode handshake tlv fail\n");
        vamo_tlv_root_free(root);
        return nullptr;
    }
    *out_kind = (kind->value[0] << 8) | kind->value[1];
    // The kind, big-endian (bytes 0x01 0x02 give 258), is already with the caller here, so a frame
    // that then fails to decrypt or parse still counts as seen.
    size_t n = body->length;
    uint8_t iv_copy[k_iv_len];
    // mbedtls updates the IV it is given while it works, so it gets a copy instead of the item's
    // bytes.
    memcpy(iv_copy, iv->value, k_iv_len);
    uint8_t *plain = static_cast<uint8_t *>(malloc(n + 1));
    if (!plain) {
        vamo_tlv_root_free(root);
        return nullptr;
    }
    int ret = mbedtls_aes_crypt_cbc(&s->aes_dec, MBEDTLS_AES_DECRYPT, n, iv_copy, body->value,
                                    plain);
    vamo_tlv_root_free(root);
    cJSON *json = nullptr;
    if (ret != 0) {
        P2P_LOGE("cbc decrypt handshake error: %d\n", ret);
    } else {
        // The last plaintext byte gives the padding length, 1 to 16. With n = 32 and a last byte
        // of 5 the text is 27 bytes long; n = 16 with a last byte of 16 would leave no text and is
        // refused.
        int pad = plain[n - 1];
        if (pad < 1 || pad > static_cast<int>(k_aes_block) || static_cast<size_t>(pad) >= n) {
            P2P_LOGE("padding size [%d] error when decrypt\n", pad);
        } else {
            plain[n - pad] = '\0';
            json = cJSON_ParseWithLength(reinterpret_cast<const char *>(plain), n - pad);
            if (!json && *out_kind == VAMO_RELAY_MSG_COMPLETE)
                P2P_LOGE("parse handshake complete body JSON failed\n");
            else if (!json)
                P2P_LOGE("parse handshake response JSON failed\n");
        }
    }
    mbedtls_platform_zeroize(plain, n + 1);
    free(plain);
    return json;
}

char *dup_range(const char *from, size_t len)
{
    char *out = static_cast<char *>(malloc(len + 1));
    if (out) {
        memcpy(out, from, len);
        out[len] = '\0';
    }
    return out;
}

// "signature=<sig>,random=<random>" → the two owned texts in the session.
int take_authorization(relay_session_t *s, const char *auth)
{
    // For signature=ab,random=cd sig ends up at the a and rnd at the comma, so rnd - sig is 2 and
    // the copies are ab and cd.
    const char *sig = strstr(auth, k_sig_marker);
    const char *rnd = strstr(auth, k_random_marker);
    if (!sig || !rnd)
        return -1;
    sig += strlen(k_sig_marker);
    // A random marker ahead of the signature would make the difference negative, which turns into
    // a huge size_t length.
    if (rnd < sig)
        return -1;
    vamo_relay_session_clear_server_auth(s);
    s->server_sig = dup_range(sig, static_cast<size_t>(rnd - sig));
    rnd += strlen(k_random_marker);
    s->server_random = dup_range(rnd, strlen(rnd));
    if (!s->server_sig || !s->server_random) {
        vamo_relay_session_clear_server_auth(s);
        return -1;
    }
    return 0;
}

// Checks a server response in three steps: error status, authorization texts, then the server's
// signature. The texts stay in the session because the ack is signed over them.
int handle_response(relay_session_t *s, cJSON *json)
{
    const cJSON *status = cJSON_GetObjectItemCaseSensitive(json, "statuscode");
    if (cJSON_IsNumber(status)) {
        switch (status->valueint) {
        case 400: P2P_LOGE("Bad Request 400\n"); return -1;
        case 1000: P2P_LOGE("session occupied\n"); return -1;
        case 1001: P2P_LOGE("session not exist\n"); return -1;
        default: break;
        }
    }
    const cJSON *auth = cJSON_GetObjectItemCaseSensitive(json, "authorization");
    if (!cJSON_IsString(auth) || !auth->valuestring) {
        P2P_LOGE("not auth in handshake response\n");
        return -1;
    }
    if (take_authorization(s, auth->valuestring) != 0)
        return -1;
    char input[VAMO_RELAY_ID_MAX * 2 + VAMO_RELAY_PEER_ID_MAX + VAMO_RELAY_RANDOM_LEN + 8];
    // The server must have signed the same four texts in this order. The last is the random our
    // request carried, which ties the response to this session.
    snprintf(input, sizeof(input), "%s:%s:%s:%s", s->username, s->session_id, s->local_id,
             s->client_random);
    static const char *const msgs[3] = {
        "hmac starts error when handle handshake response\n",
        "hamc update error when handle handshake response\n",
        "hmac finish error when handle handshake response\n"};
    char expected[k_hex_sig_len + 1];
    int ret = sign_text(s, input, expected, msgs);
    mbedtls_platform_zeroize(input, sizeof(input));
    if (ret != 0)
        return -1;
    if (strncmp(s->server_sig, expected, k_hex_sig_len) != 0) {
        // The two signatures are authentication material and stay out of the log.
        P2P_LOGW("hmac not match when handling handshake response\n");
        return VAMO_RELAY_HS_SIG_MISMATCH;
    }
    return VAMO_RELAY_HS_RESPONSE;
}

// Separates a message that lacks a field, which gives -1, from one that has both but does not say
// complete with 200, which counts as refused.
int handle_complete(cJSON *json)
{
    const cJSON *method = cJSON_GetObjectItemCaseSensitive(json, "method");
    const cJSON *status = cJSON_GetObjectItemCaseSensitive(json, "statuscode");
    if (!method || !status) {
        P2P_LOGE("handshake complete without method or statuscode");
        return -1;
    }
    if (cJSON_IsString(method) && strcmp(method->valuestring, "complete") == 0 &&
        cJSON_IsNumber(status) && status->valueint == k_status_ok)
        return VAMO_RELAY_HS_COMPLETE;
    return VAMO_RELAY_HS_COMPLETE_REFUSED;
}

}  // namespace

// The struct is overwritten without releasing anything, so a session already in use must be freed
// first. If a later step fails, the session has been released and wiped before -1 is returned.
int vamo_relay_session_init(relay_session_t *s, const relay_session_params *p)
{
    if (!s || !p)
        return -1;
    memset(s, 0, sizeof(*s));
    copy_text(s->session_id, sizeof(s->session_id), p->session_id);
    copy_text(s->username, sizeof(s->username), p->username);
    copy_text(s->local_id, sizeof(s->local_id), p->local_id);
    copy_text(s->remote_id, sizeof(s->remote_id), p->remote_id);
    s->client_type = p->answering ? 0 : 1;
    const char *cred = p->credential ? p->credential : "";
    size_t cred_len = strlen(cred);
    memcpy(s->frame_key, cred, cred_len < sizeof(s->frame_key) ? cred_len : sizeof(s->frame_key));
    s->frame_key_len = sizeof(s->frame_key);
    memcpy(s->handshake_key, cred,
           cred_len < sizeof(s->handshake_key) ? cred_len : sizeof(s->handshake_key));
    s->handshake_key_len = sizeof(s->handshake_key);
    mbedtls_md_init(&s->hmac);
    mbedtls_aes_init(&s->aes_enc);
    mbedtls_aes_init(&s->aes_dec);
    // Set as soon as the three contexts are initialised, before setup can fail, so that the free
    // calls below release them.
    s->ready = 1;
    s->digest = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    if (!s->digest || mbedtls_md_setup(&s->hmac, s->digest, 1) != 0) {
        P2P_LOGE("get info of SHA256 failed\n");
        vamo_relay_session_free(s);
        return -1;
    }
    // 128 is the key length in bits, so 16 bytes of the frame key are used. CBC encryption and
    // decryption need different key schedules, hence two contexts.
    if (mbedtls_aes_setkey_enc(&s->aes_enc, s->frame_key, 128) != 0 ||
        mbedtls_aes_setkey_dec(&s->aes_dec, s->frame_key, 128) != 0 ||
        vamo_p2p_misc_random_string(s->client_random, sizeof(s->client_random)) != 0) {
        vamo_relay_session_free(s);
        return -1;
    }
    return 0;
}

// The null pointers make a repeated call harmless and make the ack refuse to run until a new
// response has been taken.
void vamo_relay_session_clear_server_auth(relay_session_t *s)
{
    if (!s)
        return;
    free(s->server_sig);
    free(s->server_random);
    s->server_sig = nullptr;
    s->server_random = nullptr;
}

void vamo_relay_session_free(relay_session_t *s)
{
    if (!s)
        return;
    vamo_relay_session_clear_server_auth(s);
    // ready is 0 in a zeroed struct whose contexts were not initialised. The final wipe clears it
    // again, so a second free finds nothing to release.
    if (s->ready) {
        mbedtls_md_free(&s->hmac);
        mbedtls_aes_free(&s->aes_enc);
        mbedtls_aes_free(&s->aes_dec);
    }
    mbedtls_platform_zeroize(s, sizeof(*s));
}

// Turns one JSON text into a signed frame: pad, encrypt under a fresh IV, then wrap with the kind,
// IV, session id and username. Those items travel outside the encrypted payload.
int vamo_relay_session_pack_handshake(relay_session_t *s, int kind, const char *json,
                                      uint8_t *buf, size_t size, size_t *offset)
{
    if (!s || !s->ready || !json || !buf || !offset)
        return -1;
    uint8_t iv[k_iv_len];
    if (vamo_p2p_misc_random_bytes(iv, sizeof(iv)) != 0)
        return -1;
    size_t len = strlen(json);
    // Padding is added even to an exact multiple so that the receiver can strip it: 30 bytes
    // become 32 with two bytes of value 2, and 32 become 48 with sixteen of value 16.
    size_t padded = (len / k_aes_block + 1) * k_aes_block;
    if (padded > VAMO_TLV_HANDSHAKE_BUF) {
        P2P_LOGE("cbc enc handshake packet error\n");
        P2P_LOGE("handshake pkt encrypt fail: %d\n", -1);
        return -1;
    }
    uint8_t plain[VAMO_TLV_HANDSHAKE_BUF];
    uint8_t cipher[VAMO_TLV_HANDSHAKE_BUF];
    memcpy(plain, json, len);
    memset(plain + len, static_cast<int>(padded - len), padded - len);
    uint8_t iv_work[k_iv_len];
    // Encryption changes the IV in place, while the frame must carry the original, or the server
    // could not recover the first block.
    memcpy(iv_work, iv, sizeof(iv));
    int ret = mbedtls_aes_crypt_cbc(&s->aes_enc, MBEDTLS_AES_ENCRYPT, padded, iv_work, plain,
                                    cipher);
    mbedtls_platform_zeroize(plain, sizeof(plain));
    if (ret != 0) {
        P2P_LOGE("cbc enc handshake packet error\n");
        P2P_LOGE("handshake pkt encrypt fail: %d\n", ret);
        return -1;
    }
    root_tlv_t *root = vamo_tlv_root_create(VAMO_TLV_TYPE_HANDSHAKE, &s->hmac, s->digest,
                                            s->frame_key, s->frame_key_len);
    if (!root) {
        P2P_LOGE("create root tlv for handshake fail\n");
        return -1;
    }
    uint16_t kind16 = static_cast<uint16_t>(kind);
    vamo_tlv_add(root, VAMO_TLV_ITEM_KIND, 2, &kind16, VAMO_TLV_U16);
    vamo_tlv_add(root, VAMO_TLV_ITEM_IV, k_iv_len, iv, VAMO_TLV_BYTES);
    vamo_tlv_add(root, VAMO_TLV_ITEM_SESSION_ID, static_cast<uint16_t>(strlen(s->session_id)),
                 s->session_id, VAMO_TLV_TEXT);
    vamo_tlv_add(root, VAMO_TLV_ITEM_USERNAME, static_cast<uint16_t>(strlen(s->username)),
                 s->username, VAMO_TLV_TEXT);
    vamo_tlv_add(root, VAMO_TLV_ITEM_PAYLOAD, static_cast<uint16_t>(padded), cipher,
                 VAMO_TLV_BYTES);
    ret = vamo_tlv_encode_signed(root, buf, size, offset);
    vamo_tlv_root_free(root);
    if (ret != 0) {
        P2P_LOGE("root tlv encode fail: %d\n", ret);
        return -1;
    }
    return 0;
}

// client_random was drawn in init and stays the same when the request is repeated, so a response
// to an earlier copy still verifies. The IV is drawn anew for each frame.
int vamo_relay_session_send_handshake_request(relay_session_t *s, uint8_t *buf, size_t size,
                                              size_t *offset)
{
    if (!s)
        return -1;
    cJSON *o = handshake_json(s, "request");
    char auth[sizeof("random=") + VAMO_RELAY_RANDOM_LEN];
    snprintf(auth, sizeof(auth), "random=%s", s->client_random);
    if (!o || !cJSON_AddStringToObject(o, "authorization", auth)) {
        cJSON_Delete(o);
        P2P_LOGE("handshake request JSON error\n");
        return -1;
    }
    return pack_json(s, VAMO_RELAY_MSG_REQUEST, o, "handshake request JSON to string error", buf,
                     size, offset);
}

// Needs the texts stored by handle_response; before a response, or once they are cleared, it
// returns -1. Signing over the server's signature and random ties the ack to that response.
int vamo_relay_session_send_handshake_ack(relay_session_t *s, uint8_t *buf, size_t size,
                                          size_t *offset)
{
    if (!s || !s->server_sig || !s->server_random)
        return -1;
    char input[k_ack_input_max + 1];
    int n = snprintf(input, sizeof(input), "%s:%s:%s:%s:%s", s->username, s->session_id,
                     s->local_id, s->server_sig, s->server_random);
    // A cut text would sign something else than the server expects.
    if (n < 0 || static_cast<size_t>(n) > k_ack_input_max) {
        P2P_LOGE("handshake ack JSON error\n");
        return -1;
    }
    static const char *const msgs[3] = {"hmac starts error when send handshake ack\n",
                                        "hmac update error when send handshake ack\n",
                                        "hmac finish error when send handshake ack\n"};
    char sig[k_hex_sig_len + 1];
    int ret = sign_text(s, input, sig, msgs);
    mbedtls_platform_zeroize(input, sizeof(input));
    if (ret != 0)
        return -1;
    char auth[sizeof("signature=") + k_hex_sig_len];
    snprintf(auth, sizeof(auth), "signature=%s", sig);
    cJSON *o = handshake_json(s, "ack");
    if (!o || !cJSON_AddNumberToObject(o, "statuscode", k_status_ok) ||
        !cJSON_AddStringToObject(o, "authorization", auth)) {
        cJSON_Delete(o);
        P2P_LOGE("handshake ack JSON error\n");
        return -1;
    }
    return pack_json(s, VAMO_RELAY_MSG_ACK, o, "handshake ack JSON to string error", buf, size,
                     offset);
}

int vamo_relay_session_handle_handshake(relay_session_t *s, const uint8_t *frame, size_t size)
{
    if (!s || !s->ready || !frame)
        return VAMO_RELAY_HS_FAIL;
    // Stays -1 unless the frame passes verification and the item checks, which lets the end of the
    // method tell an unusable frame from a repeated message.
    int kind = -1;
    cJSON *json = open_frame(s, frame, size, &kind);
    // The first frame of a kind uses up its turn even if its JSON cannot be read; later ones fall
    // through to the duplicate result, as do other kinds. The order of response and complete is
    // enforced by the socket, not here.
    if (kind == VAMO_RELAY_MSG_RESPONSE && !s->response_seen) {
        s->response_seen = 1;
        if (!json)
            return VAMO_RELAY_HS_FAIL;
        int ret = handle_response(s, json);
        cJSON_Delete(json);
        return ret;
    }
    if (kind == VAMO_RELAY_MSG_COMPLETE && !s->complete_seen) {
        s->complete_seen = 1;
        if (!json)
            return VAMO_RELAY_HS_FAIL;
        int ret = handle_complete(json);
        cJSON_Delete(json);
        return ret;
    }
    cJSON_Delete(json);
    if (kind < 0)
        return VAMO_RELAY_HS_FAIL;
    P2P_LOGW("duplicated handshake pkt [%d] from server\n", kind);
    return VAMO_RELAY_HS_DUPLICATE;
}

int vamo_relay_session_encode_data(relay_session_t *s, const uint8_t *payload, size_t len,
                                   uint8_t *buf, size_t size, size_t *offset)
{
    // The length is stored in 16 bits, so a larger payload is refused instead of being cut by the
    // cast.
    if (!s || !payload || len == 0 || len > 0xFFFF)
        return -1;
    root_tlv_t *root = vamo_tlv_root_create(VAMO_TLV_TYPE_DATA, nullptr, nullptr, nullptr, 0);
    if (!root) {
        P2P_LOGE("create root tlv for tcp data fail\n");
        return -1;
    }
    vamo_tlv_add(root, VAMO_TLV_ITEM_PAYLOAD, static_cast<uint16_t>(len), payload, VAMO_TLV_BYTES);
    int ret = vamo_tlv_encode(root, buf, size, offset);
    vamo_tlv_root_free(root);
    if (ret != 0)
        P2P_LOGE("root tlv encode fail: %d\n", ret);
    return ret;
}

// Returns nullptr both for a frame that does not decode and for one without a payload item;
// payload_len may be null and is written only on success.
const uint8_t *vamo_relay_session_decode_data(relay_session_t *s, const uint8_t *frame,
                                              size_t size, size_t *payload_len)
{
    (void)s;
    root_tlv_t *root = vamo_tlv_root_create(VAMO_TLV_TYPE_DATA, nullptr, nullptr, nullptr, 0);
    if (!root) {
        P2P_LOGE("create root tlv for tcp data fail\n");
        return nullptr;
    }
    const uint8_t *out = nullptr;
    if (vamo_tlv_decode(root, frame, size) != 0) {
        P2P_LOGE("decode tcp data tlv fail\n");
    } else if (const tlv_item_t *item = vamo_tlv_find(root, VAMO_TLV_ITEM_PAYLOAD)) {
        out = item->value;
        if (payload_len)
            *payload_len = item->length;
    }
    vamo_tlv_root_free(root);
    return out;
}
