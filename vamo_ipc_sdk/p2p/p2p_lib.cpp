// The module's side of the P2P connection library: the options and callbacks handed to it at
// start, the signalling inputs, the WebRTC caller check and the hardware AES forwarders.
#include <mbedtls/base64.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include <cstring>
#include <string>

#include "aes_inf.h"
#include "gw_cntl.h"
#include "ipc_https_actions.h"
#include "ipc_mqc.h"
#include "lan_pro.h"
#include "mqc_app.h"
#include "p2p_ctx.h"
#include "uni_log.h"

namespace {

constexpr int AES_KEY_BITS = 128;
constexpr int AES_MODE_ENCRYPT = 0, AES_MODE_DECRYPT = 1;
constexpr size_t HMAC_SHA256_LEN = 32;

// The library's texts come with a length and need not be terminated.
std::string text_of(const char *text, int len)
{
    // A positive length is an upper bound and a NUL before it ends the text: "abc", NUL, "xyz"
    // with length 7 gives "abc". With a length of 0 or less the text must be terminated.
    return len > 0 ? std::string(text, strnlen(text, static_cast<size_t>(len))) : std::string(text);
}

HW_AES_OPS_S hw_ops(void)
{
    // Zeroed first, so a member the lookup does not fill reads as null, which is what the callers
    // test for.
    HW_AES_OPS_S ops{};
    aes_get_hw_ops(&ops);
    return ops;
}

// The key of the WebRTC caller check: P2P password, separator, local key.
std::string webrtc_key(void)
{
    const vamo_ipc_p2p_auth_t &a = p2p_ctx().auth;
    // The field size bounds the scan, so a password that fills its field without a NUL is still
    // read correctly. Password "pw" and local key "lk" give "pw:lk".
    std::string key(a.passwd, strnlen(a.passwd, sizeof(a.passwd)));
    key += P2P_WEBRTC_KEY_SEP;
    key.append(a.local_key, strnlen(a.local_key, sizeof(a.local_key)));
    return key;
}

// A plain memset just before the string is destroyed could be optimised away; this call is not.
void wipe(std::string &s) { mbedtls_platform_zeroize(s.data(), s.size()); }

}  // namespace

// ---- options ------------------------------------------------------------------------------------

void p2p_rtc_options_fill(const char *dev_id, vamo_p2p_rtc_options_t *opt)
{
    const p2p_transfer_ctx_t &c = p2p_ctx();
    // Everything not set below stays zero: the AES hooks without a hardware set, and the local id
    // when no device id is given.
    memset(opt, 0, sizeof(*opt));
    // No terminator is written here; an id shorter than 26 bytes is followed by the zeros from the
    // memset.
    if (dev_id)
        memcpy(opt->local_id, dev_id, strnlen(dev_id, P2P_LOCAL_ID_LEN));
    opt->on_signaling = vamo_p2p_rtc_signaling_cb;
    opt->on_moto_signaling = vamo_p2p_rtc_moto_signaling_cb;
    opt->on_lan_signaling = vamo_p2p_lan_signaling_cb;
    opt->on_log = vamo_p2p_rtc_log_cb;
    opt->on_auth = vamo_p2p_rtc_auth;
    HW_AES_OPS_S ops = hw_ops();
    // Create and destroy alone decide whether the hooks are registered. The forwarders test
    // set_key and crypt when they are called and answer -1 if one is absent.
    if (ops.create && ops.destroy) {
        opt->cb.aes.on_create = vamo_p2p_hw_aes_create;
        opt->cb.aes.on_destroy = vamo_p2p_hw_aes_destroy;
        opt->cb.aes.on_encrypt = vamo_p2p_hw_aes_encrypt;
        opt->cb.aes.on_decrypt = vamo_p2p_hw_aes_decrypt;
    } else {
        // Without hooks the library encrypts the data channels with its own software AES.
        PR_NOTICE("no encrypt");
    }
    opt->max_channel_number = P2P_LIB_CHANNELS;
    opt->max_session_number = c.max_clients;
    for (int i = 0; i < P2P_LIB_CHANNELS; i++) {
        opt->max_send_buffer_size[i] = P2P_SEND_BUF_SIZES[i];
        opt->max_recv_buffer_size[i] = P2P_RECV_BUF_SIZES[i];
    }
    // Taken from the saved media table, so that table has to be filled before the options are.
    opt->video_bitrate_kbps = c.media.video_bitrate[0];
}

// ---- callbacks handed to the library ------------------------------------------------------------------

void vamo_p2p_rtc_signaling_cb(const char *to, const char *text, int len)
{
    if (!to || !text) {
        PR_ERR("input error");
        return;
    }
    // The copy supplies the terminator the publisher's C string needs. The report goes out under
    // the gateway's own id; the to argument is only checked for null.
    std::string body = text_of(text, len);
    if (mqc_p2p_data_rept_v41(get_gw_cntl()->gw_if.id, body.c_str()) != 0)
        PR_ERR("mqc_p2p_data_rept_v41 error");
}

void vamo_p2p_rtc_moto_signaling_cb(const char *moto_id, const char *text, int len)
{
    if (!moto_id || !text) {
        PR_ERR("input error");
        return;
    }
    MotoMqttOps *moto = GetMotoMqttIntf();
    std::string body = text_of(text, len);
    // A registered interface with a publish function goes first; otherwise the direct publish call
    // is used. Both get the same protocol number and body.
    int ret = moto && moto->publish ? moto->publish(moto_id, P2P_SIGNAL_PROTOCOL, body.c_str())
                                    : MotoPublishMqttMsg(moto_id, P2P_SIGNAL_PROTOCOL, body.c_str());
    if (ret != 0)
        PR_ERR("moto publish error %d", ret);
}

void vamo_p2p_lan_signaling_cb(const char *to, const char *text, int len)
{
    if (!to || !text) {
        PR_ERR("input error");
        return;
    }
    std::string body = text_of(text, len);
    // The size is that of the copy, so it counts neither a terminator nor anything after an
    // embedded NUL.
    lan_ipc_tcp_send(body.c_str(), static_cast<uint32_t>(body.size()));
}

void vamo_p2p_rtc_log_cb(const char *text, int len)
{
    if (!text || len < 0)
        return;
    // A text of 5119 bytes passes and one of 5120 is dropped whole, not shortened.
    if (len >= P2P_LOG_TEXT_MAX) {
        PR_ERR("len is too larger");
        return;
    }
    std::string line(text, static_cast<size_t>(len));
    // The text is passed as an argument to "%s", so a percent sign in it is not read as a format
    // directive.
    httpc_ipc_log_upload(__FILE__, __LINE__, __func__, IPC_LOG_TYPE_P2P, "%s", line.c_str());
}

int vamo_p2p_rtc_auth(const char *id, int id_len, const char *auth, int auth_len)
{
    // Built anew for each check and wiped before returning, whether the caller was accepted or
    // refused.
    std::string key = webrtc_key();
    int ret = vamo_p2p_rtc_auth_check(id, id_len, auth, auth_len, key.c_str());
    wipe(key);
    return ret;
}

// ---- WebRTC caller check --------------------------------------------------------------------------------

int vamo_ipc_webrtc_hmac_sign(const char *key, const uint8_t *data, size_t len, char *out)
{
    // Null data is accepted only with length 0, which signs the empty message.
    if (!key || !out || (!data && len))
        return -1;
    uint8_t mac[HMAC_SHA256_LEN];
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    // The last argument, 1, makes the context allocate its HMAC buffers; the hmac calls below fail
    // without them. A build without SHA-256 yields a null info record, which ends in the error
    // branch.
    int ret = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1);
    if (ret != 0) {
        PR_ERR("mbedtls_md_setup returned -0x%04x\n", static_cast<unsigned>(-ret));
        mbedtls_md_free(&md);
        return -1;
    }
    // From here each step runs only if the one before it succeeded, while the free and the wipe
    // below run on every path.
    ret = mbedtls_md_hmac_starts(&md, reinterpret_cast<const unsigned char *>(key), strlen(key));
    if (ret == 0)
        ret = mbedtls_md_hmac_update(&md, data, len);
    if (ret == 0)
        ret = mbedtls_md_hmac_finish(&md, mac);
    mbedtls_md_free(&md);
    size_t olen = 0;
    // 32 MAC bytes make 11 groups of three, the last one padded, so 11 * 4 = 44 characters. The
    // buffer needs a 45th byte for the NUL, which olen does not count.
    if (ret == 0)
        ret = mbedtls_base64_encode(reinterpret_cast<unsigned char *>(out), P2P_HMAC_B64_LEN + 1, &olen, mac,
                                    sizeof(mac));
    mbedtls_platform_zeroize(mac, sizeof(mac));
    return ret == 0 && olen == P2P_HMAC_B64_LEN ? 0 : -1;
}

int vamo_p2p_rtc_auth_check(const char *id, int id_len, const char *auth, int auth_len, const char *key)
{
    if (!id || id_len < 0 || !auth || !key)
        return -1;
    size_t n = strnlen(id, static_cast<size_t>(id_len));
    char expect[P2P_HMAC_B64_LEN + 1];
    if (vamo_ipc_webrtc_hmac_sign(key, reinterpret_cast<const uint8_t *>(id), n, expect) != 0)
        return -1;
    // A length of 43 or 45 is refused here and the loop is then skipped, so auth is never read
    // beyond the length its caller gave.
    int ok = auth_len == P2P_HMAC_B64_LEN;
    // Every byte is compared, so the time does not tell where a wrong value differs.
    uint8_t diff = 0;
    // Differences are collected with OR, so a later match cannot undo an earlier mismatch: 'A'
    // (0x41) against 'C' (0x43) leaves 0x02 in diff for good.
    for (int i = 0; ok && i < P2P_HMAC_B64_LEN; i++)
        diff |= static_cast<uint8_t>(expect[i] ^ auth[i]);
    // The expected value would itself pass the check for this id, so it is not left on the stack.
    mbedtls_platform_zeroize(expect, sizeof(expect));
    return ok && diff == 0 ? 0 : -1;
}

// ---- signalling inputs ----------------------------------------------------------------------------------

int gw_p2p_mqtt_data_cb(const char *peer, const char *text, uint32_t len)
{
    // The library's own error code is logged as a plain failure and reaches the MQTT side as -1;
    // the local-network input below returns nothing, so there the log is the only trace.
    if (vamo_p2p_rtc_set_signaling(peer, text, static_cast<int>(len)) != 0) {
        PR_ERR("vamo_p2p_rtc_set_signaling error");
        return -1;
    }
    return 0;
}

void lan_p2p_frm_data_cb(int sock, const char *peer, const char *text, uint32_t len)
{
    (void)sock;
    if (vamo_p2p_rtc_set_signaling(peer, text, static_cast<int>(len)) != 0)
        PR_ERR("vamo_p2p_rtc_set_signaling error");
}

// ---- hardware AES forwarders ------------------------------------------------------------------------------
// Registered only when a hardware AES set with create and destroy exists; none is in this system.

int vamo_p2p_hw_aes_create(void **ctx, const char *mode, const char *direction, const uint8_t *key, int key_bits)
{
    (void)mode;
    (void)key_bits;
    HW_AES_OPS_S ops = hw_ops();
    // Without set_key no handle is created at all, since it could never be given its key.
    if (!ctx || !key || !ops.create || !ops.set_key)
        return -1;
    // Only the exact text "encrypt" selects encryption; "decrypt", any other text and a null
    // direction all select decryption.
    const int attr[2] = {direction && strcmp(direction, "encrypt") == 0 ? AES_MODE_ENCRYPT : AES_MODE_DECRYPT, 0};
    void *h = nullptr;
    // A create that reports success but leaves the handle null counts as a failure too.
    if (ops.create(&h, attr, 0) != 0 || !h)
        return -1;
    // A handle whose key was refused is destroyed here, because the caller never learns of it:
    // *ctx is written only on full success and keeps its old value otherwise.
    if (ops.set_key(h, key, AES_KEY_BITS) != 0) {
        if (ops.destroy)
            ops.destroy(h);
        return -1;
    }
    *ctx = h;
    return 0;
}

void vamo_p2p_hw_aes_destroy(void *ctx)
{
    HW_AES_OPS_S ops = hw_ops();
    // A null context is ignored, so destroying after a failed create does no harm if the caller's
    // pointer was null.
    if (ctx && ops.destroy)
        ops.destroy(ctx);
}

int vamo_p2p_hw_aes_encrypt(void *ctx, size_t len, uint8_t iv[16], const uint8_t *in, uint8_t *out)
{
    (void)iv;
    HW_AES_OPS_S ops = hw_ops();
    if (!ops.crypt)
        return -1;
    // The hardware set's result is returned unchanged, and the direction is given again on each
    // call besides the one chosen at create.
    return ops.crypt(ctx, AES_MODE_ENCRYPT, AES_KEY_BITS, in, static_cast<int>(len), out);
}

int vamo_p2p_hw_aes_decrypt(void *ctx, size_t len, uint8_t iv[16], const uint8_t *in, uint8_t *out)
{
    (void)iv;
    HW_AES_OPS_S ops = hw_ops();
    if (!ops.crypt)
        return -1;
    // Differs from the encrypt forwarder only in the mode; the context must come from
    // vamo_p2p_hw_aes_create, which has already set its key.
    return ops.crypt(ctx, AES_MODE_DECRYPT, AES_KEY_BITS, in, static_cast<int>(len), out);
}
