// The media MQTT connection: session with the media broker, the media flow frame, the
// publishers and the receive path dispatching by protocol number. Nothing in this system
// starts it; it is complete so the device core is whole.
#include "mqc_media.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "aes_inf.h"
#include "frame_codec.h"
#include "gw_cntl.h"
#include "mem_pool.h"
#include "mqc_proto_priv.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_thread.h"
#include "vamo_iot_api.h"

namespace {

// Answers of the permit callback to the MQTT client: go on and connect, or hold off.
constexpr int PERMIT_GO = 1;
constexpr int PERMIT_WAIT = -1;
constexpr uint32_t BLOCK_LEN_MAX = 0xFFFF;  // L travels in 2 bytes

// Shared between a waiting publisher and the acknowledgement callback: the callback fills in the
// result and posts the semaphore, and the publisher reads the result once it wakes.
struct media_sync_t {
    int32_t result;
    SEM_HDL_T sem;
};

// A null hand means no session. Of the handlers, only the first handler_cnt rows count. The sync
// record is made by the first init that gets that far and is kept from then on.
struct media_cntl_t {
    MQTT_HANDLE_S *hand;
    char pub_topic[MQC_TOPIC_LEN];
    media_sync_t *sync;
    mqc_handler_t handlers[MQC_MEDIA_HANDLER_MAX];
    uint32_t handler_cnt;
};

media_cntl_t g_media;
// One synchronous-publish record serves every caller: they take turns.
std::mutex g_sync_turn;

const char *dev_id(void) { return get_gw_cntl()->gw_if.id; }

// High byte first: 0x1234 is stored as 12 34. Bits above the low 16 are dropped, so a caller has
// to check the range beforehand.
void put_be16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void put_be32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

// Lets the client connect only with a usable network and a gateway state beyond GW_REGISTERED.
// Unlike the main session's permit callback, it asks the cloud nothing.
int media_permit_cb(void)
{
    int nw = get_gw_nw_status();
    if (nw == GNS_WAN_INVALID) {
        PR_ERR("cannot connect mqtt-media. get_gw_nw_status:%d", nw);
        return PERMIT_WAIT;
    }
    uint32_t stat = get_gw_cntl()->gw_wsm.stat;
    if (stat <= GW_REGISTERED) {
        PR_ERR("cannot connect mqtt-media. gw_wsm.stat:%d", int(stat));
        return PERMIT_WAIT;
    }
    return PERMIT_GO;
}

void media_conn_cb(void) { PR_NOTICE("mqtt-media connected success"); }

void media_disconn_cb(void) { PR_NOTICE("mqtt-media is disconnected"); }

void media_deny_cb(uint8_t deny_times) { PR_ERR("mqtt-media connect is denyed. %d", deny_times); }

// The user name follows the device id.
void media_before_conn_cb(void)
{
    if (!g_media.hand)
        return;
    char user[MQC_USER_MAX + 1];
    snprintf(user, sizeof(user), "%s", dev_id());
    mqtt_set_user_passwd(g_media.hand, user, nullptr);
}

void media_recv(uint8_t *data, uint32_t len)
{
    int ext = get_gw_ext_stat();
    // A sub-device upgrade drops messages here too, whereas the main session drops them only
    // during a gateway upgrade.
    if (ext == EXT_GW_UPGRD || ext == EXT_DEV_UPGRD) {
        PR_NOTICE("gateway at upgrade status. %d", ext);
        return;
    }
    char *text = nullptr;
    // A null root needs no clean-up, because mqc_decode_msg has then released the text itself.
    // Otherwise both root and text belong to this function, and the text must outlive the
    // dispatch, which logs it on failure.
    cJSON *root = mqc_decode_msg(data, len, &text);
    if (!root)
        return;
    mqc_dispatch(g_media.handlers, g_media.handler_cnt, root, text, false);
    cJSON_Delete(root);
    Free(text);
}

void media_sync_cb(int result, void *arg)
{
    auto *rec = static_cast<media_sync_t *>(arg);
    // The result has to be in place before the post, which lets the waiting publisher read it.
    rec->result = result;
    SemaphorePost(rec->sem);
}

// Setting the count to zero also drops the registered rows. The sync record stays for the next
// init.
void release_media(void)
{
    if (g_media.hand)
        mqtt_client_destroy(g_media.hand);
    g_media.hand = nullptr;
    g_media.handler_cnt = 0;
}

}  // namespace

// Builds one frame: head, AES-encrypted block, CRC-32. The block holds the dt_body_t fields in
// big-endian order, the payload and the padding. On success the caller owns *out and releases it
// with Free; on failure neither output is written.
int mqc_media_pack(const dt_body_t *body, const uint8_t *key, uint8_t **out, uint32_t *out_len)
{
    if (!body || !out || !out_len)
        return OPRT_INVALID_PARM;
    if (!key)
        return MQC_MEDIA_PACK_NO_GW;
    uint32_t blk = mqc_media_block_len(body->len);
    if (blk > BLOCK_LEN_MAX)
        return OPRT_INVALID_PARM;
    uint32_t total = MQC_MEDIA_HEAD_LEN + blk + MQC_MEDIA_CRC_LEN;
    // MQC_MEDIA_FRAME_EXTRA must cover the head, the dt_body_t fields, up to 16 bytes of padding
    // and the CRC, as no later write checks the space.
    auto *f = static_cast<uint8_t *>(Malloc(body->len + MQC_MEDIA_FRAME_EXTRA));
    if (!f)
        return MQC_MEDIA_PACK_NO_MEM;
    // Head bytes that are not set below go out as zero, and the CRC covers them as well.
    memset(f, 0, MQC_MEDIA_HEAD_LEN);
    f[0] = MQC_MEDIA_MAGIC[0];
    f[1] = MQC_MEDIA_MAGIC[1];
    put_be16(f + 6, blk);
    uint8_t *p = f + MQC_MEDIA_HEAD_LEN;
    put_be16(p, body->id);
    put_be32(p + 2, body->posix);
    p[6] = body->step;
    put_be32(p + 7, body->offset);
    put_be16(p + 11, body->len);
    memcpy(p + sizeof(dt_body_t), dt_body_data(body), body->len);
    uint32_t plain = sizeof(dt_body_t) + body->len;
    // The padding bytes each hold their own count. With 13 bytes of fields and 100 of payload,
    // plain is 113, the block is 128 and 15 bytes of value 15 follow.
    memset(p + plain, int(blk - plain), blk - plain);  // PKCS#7
    // Encrypts in place, so the padding must be complete by now. The key is read as 16 raw bytes.
    if (aes128_ecb_encode_raw(p, int(blk), p, key) != 0) {
        Free(f);
        return OPRT_COM_ERROR;
    }
    // Taken over the head and the encrypted block, hence after the encryption.
    put_be32(f + MQC_MEDIA_HEAD_LEN + blk, frame_crc32(f, MQC_MEDIA_HEAD_LEN + blk));
    *out = f;
    *out_len = total;
    return OPRT_OK;
}

// Starts the session for an activated gateway that has a media broker URL; with a handle already
// present it does nothing and reports success.
int mqc_media_init(void)
{
    if (g_media.hand)
        return OPRT_OK;
    gw_cntl_t *gw = get_gw_cntl();
    if (gw->gw_wsm.stat < GW_ACTIVATED) {
        PR_ERR("mqtt media start fail, dev not actived. %d", int(gw->gw_wsm.stat));
        return OPRT_COM_ERROR;
    }
    if (!gw->gw_actv.mqm_url[0]) {
        PR_ERR("media mqtt url is empty, init fail.");
        return OPRT_COM_ERROR;
    }
    // Made once and reused if a later step fails and init is called again. The semaphore starts at
    // 0, so the first wait blocks until a callback posts.
    if (!g_media.sync) {
        auto *rec = static_cast<media_sync_t *>(Malloc(sizeof(media_sync_t)));
        if (!rec) {
            PR_ERR("Malloc error");
            return OPRT_MALLOC_FAILED;
        }
        rec->result = 0;
        int ret = CreateAndInitSemaphore(&rec->sem, 0, 1);
        if (ret != 0) {
            PR_ERR("create seme fails %d", ret);
            Free(rec);
            return ret;
        }
        g_media.sync = rec;
    }
    char host[GW_URL_LEN + 1];
    mqc_url_host(gw->gw_actv.mqm_url, host, sizeof(host));
    PR_NOTICE("MQTT Media URL:%s Port:%d", host, MQC_MEDIA_PORT);

    char user[MQC_USER_MAX + 1];
    snprintf(user, sizeof(user), "%s", gw->gw_if.id);
    char passwd[MQC_PASSWD_LEN + 1];
    int ret = mqc_make_passwd(gw->gw_actv.key, passwd);
    if (ret != 0)
        return ret;
    char in_topic[MQC_TOPIC_LEN];
    snprintf(in_topic, sizeof(in_topic), "%s%s", MQC_MEDIA_IN_TOPIC, gw->gw_if.id);
    const char *hosts[] = {host};
    MQTT_CONN_INFO_S info = {in_topic, gw->gw_if.id, user, passwd};
    ret = create_mqtt_hand(hosts, 1, MQC_MEDIA_PORT, 0, &info, 0, media_recv, &g_media.hand);
    // Wiped before the result is looked at, so that the failure path leaves no password on the
    // stack either.
    memset(passwd, 0, sizeof(passwd));
    if (ret != 0) {
        PR_ERR("create_mqtt_hand error:%d", ret);
        g_media.hand = nullptr;
        return ret;
    }
    mqtt_register_cb(g_media.hand, media_conn_cb, media_disconn_cb, media_deny_cb, media_permit_cb,
                     media_before_conn_cb);
    ret = mqtt_client_start(g_media.hand, MQC_MEDIA_THREAD_NAME);
    if (ret != 0) {
        PR_ERR("start mqtt-media client fails %d", ret);
        // This also forgets the registered handlers; they must be registered again before another
        // attempt.
        release_media();
        return ret;
    }
    snprintf(g_media.pub_topic, sizeof(g_media.pub_topic), "%s%s", MQC_MEDIA_OUT_TOPIC, gw->gw_if.id);
    PR_DEBUG("mqtt-media send topic:%s", g_media.pub_topic);
    return OPRT_OK;
}

// May be called before init, which keeps the rows. Dispatch stops at the first row with a matching
// number, so a second handler for the same protocol is never reached.
int mqc_media_register_cb(int32_t pro, MQC_PROTO_HANDLER handler)
{
    if (!handler)
        return OPRT_INVALID_PARM;
    if (g_media.handler_cnt >= uint32_t(MQC_MEDIA_HANDLER_MAX)) {
        PR_ERR("cannot register cbs. reach max %d", MQC_MEDIA_HANDLER_MAX);
        return OPRT_INVALID_PARM;
    }
    g_media.handlers[g_media.handler_cnt++] = {pro, handler};
    return OPRT_OK;
}

// Packs the body and publishes it at QoS 1. The frame is freed as soon as the client call returns,
// whatever its result.
int mqc_media_pub_async(const dt_body_t *body, uint32_t timeout_s, MQTT_ACK_CB cb, void *arg)
{
    if (!body)
        return OPRT_INVALID_PARM;
    if (!g_media.hand || mqtt_is_connected(g_media.hand) != 1) {
        PR_ERR("mqc media is offline");
        return OPRT_MQC_OFFLINE;
    }
    PR_DEBUG("dt_body->id:%d", body->id);
    PR_DEBUG("dt_body->posix:%d", int(body->posix));
    PR_DEBUG("dt_body->step:%d", body->step);
    PR_DEBUG("dt_body->offset:%d", int(body->offset));
    PR_DEBUG("dt_body->len:%d", body->len);
    const char *lk = get_gw_cntl()->gw_actv.lckey;
    uint8_t *frame = nullptr;
    uint32_t len = 0;
    // An empty local key is passed as null, which the packer refuses with MQC_MEDIA_PACK_NO_GW.
    int ret = mqc_media_pack(body, lk[0] ? reinterpret_cast<const uint8_t *>(lk) : nullptr, &frame, &len);
    if (ret != 0) {
        PR_ERR("pack data fails. %d", ret);
        // Turns the packer's own codes into the common ones: out of memory is kept apart, negative
        // codes pass through and the rest become OPRT_COM_ERROR.
        return ret == MQC_MEDIA_PACK_NO_MEM ? OPRT_MALLOC_FAILED : ret < 0 ? ret : OPRT_COM_ERROR;
    }
    ret = mqtt_publish_async(g_media.hand, g_media.pub_topic, 1, frame, len, timeout_s, cb, arg);
    Free(frame);
    return ret;
}

int mqc_media_pub_sync(const dt_body_t *body, uint32_t timeout_s)
{
    // Held through the whole wait, because a second caller would overwrite the shared result and
    // could take the other's post.
    std::lock_guard<std::mutex> turn(g_sync_turn);
    media_sync_t *rec = g_media.sync;
    if (!rec) {
        PR_ERR("mqc media is offline");
        return OPRT_MQC_OFFLINE;
    }
    rec->result = 0;
    int ret = mqc_media_pub_async(body, timeout_s, media_sync_cb, rec);
    if (ret != 0) {
        PR_ERR("mqc_media_pub_async err:%d", ret);
        return ret;
    }
    // A failed wait is repeated; only the callback's post ends the loop. The time limit therefore
    // comes from the client, which is given timeout_s.
    while (SemaphoreWait(rec->sem) == OPRT_WAIT_SEM_FAILED) {
    }
    return rec->result;
}

int vamo_iot_media_mqtt_init(void) { return mqc_media_init(); }

int vamo_iot_media_pub_sync(const dt_body_t *body, uint32_t timeout_s) { return mqc_media_pub_sync(body, timeout_s); }
