// The MQTT protocol messages: handlers of the cloud's commands served by the core itself and
// every device-to-cloud publisher (framed, raw and the few plain-text ones).
#include <cjson/cJSON.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "frame_codec.h"
#include "gw_cntl.h"
#include "gw_upgrade.h"
#include "mem_pool.h"
#include "mqc_app.h"
#include "log_serv.h"
#include "mqc_proto_priv.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_string.h"
#include "uni_thread.h"
#include "vamo_iot_api.h"

namespace {

constexpr uint32_t DP_CMD_FROM_CLOUD = 1;
constexpr uint8_t RESET_BY_CLOUD = 1;
constexpr size_t PROGRESS_LEN = 128;
constexpr size_t DOORBELL_ANSWER_LEN = 128;
constexpr size_t EVENT_LEN = 256;
constexpr size_t DOORBELL_LEN = 128;
constexpr size_t LOG_NOTIFY_LEN = 256;
constexpr size_t LOG_URL_LEN = 128;
constexpr size_t SIG_ANSWER_LEN = 64;
constexpr size_t EDATA_LEN = 32;
constexpr uint32_t PROGRESS_MAX = 100;
constexpr size_t DST_TEXT_MAX = 256;
static_assert(DST_TEXT_MAX == GW_DST_LEN, "the summer-time text fits its record field");

bool online(void) { return mqc_get_conn_stat() == 1; }

const char *dev_id(void) { return get_gw_cntl()->gw_if.id; }

// The CRC-32 of the local key in lower-case hex, followed by the time in decimal.
void make_edata(uint32_t time, char *out, size_t size)
{
    const char *lk = get_gw_cntl()->gw_actv.lckey;
    uint32_t crc = frame_crc32(reinterpret_cast<const uint8_t *>(lk), uint32_t(strlen(lk)));
    // The hex part has no leading zeros and the time is printed as signed: CRC 0x00000a1b with
    // time 100 gives "a1b100". The longest result, 8 hex digits and 11 characters of time, fits
    // EDATA_LEN.
    snprintf(out, size, "%x%d", crc, int32_t(time));
}

// Only logs a failed progress report; nothing is sent again from here.
void __mqtt_upgrade_publish_cb(int result, void *)
{
    if (result != 0)
        PR_ERR("report upgrade status through mqtt timeout..%d", result);
}

// One record per synchronous publish, allocated by the caller, so several publishes can wait at
// the same time.
struct sync_pub_t {
    int32_t result;
    SEM_HDL_T sem;
};

void __mqc_custom_async_cb(int result, void *arg)
{
    auto *rec = static_cast<sync_pub_t *>(arg);
    PR_DEBUG("custom async cb op_ret: %d", result);
    rec->result = result;
    // Must stay the last use of the record: the woken publisher frees it.
    SemaphorePost(rec->sem);
}

// The report message's serial number and text, checked against the record's length.
bool rfc_msg_fields(const RFC_DATA_S *msg, uint32_t *sn, const char **text)
{
    // The layout is a 4-byte serial number, a 4-byte text length, the text and a closing zero
    // byte. Nine bytes are thus the least, with an empty text.
    if (!msg || !msg->data || msg->len < 9)
        return false;
    const auto *p = static_cast<const uint8_t *>(msg->data);
    uint32_t len = 0;
    // Copied bytewise, since the message data need not be aligned for a 32-bit read.
    memcpy(sn, p, 4);
    memcpy(&len, p + 4, 4);
    // Added in 64 bits, because a length of 0xFFFFFFFF plus 9 would wrap to 8 and pass. For the
    // text "{}" the length is 2, the message needs 11 bytes and the zero byte is at offset 10. The
    // text is not copied, so it is valid only as long as the message.
    if (uint64_t(len) + 9 > uint64_t(msg->len) || p[8 + len] != '\0')
        return false;
    *text = reinterpret_cast<const char *>(p + 8);
    return true;
}

}  // namespace

// Frames the text under the given protocol and serial number and publishes it on the device's own
// topic. It asks only for a client handle, not for a live connection; callers that want to fail
// early while offline check that first.
int __mqc_prot_data_rept(uint32_t pro, uint32_t serial, const char *data, uint8_t qos, uint32_t timeout_s,
                         MQTT_ACK_CB cb, void *arg)
{
    MQTT_HANDLE_S *h = mqc_get_client();
    if (!data)
        return OPRT_INVALID_PARM;
    if (!h)
        return OPRT_MQC_OFFLINE;
    PR_DEBUG("Send MQTT Msg.P:%d N:%d Q:%d", pro, serial, qos);
    uint8_t *frame = nullptr;
    uint32_t len = 0;
    int ret = pack_data_with_cmd(FRAME_CH_MQTT, data, pro, serial, &frame, &len);
    if (ret != 0) {
        PR_ERR("pack_data_with_cmd err:%d", ret);
        return ret;
    }
    ret = mqtt_publish_async(h, mqc_get_pub_topic(), qos, frame, len, timeout_s, cb, arg);
    // Released on success and failure alike, so the frame must not be used once the publish call
    // has returned.
    Free(frame);
    if (ret != 0)
        PR_ERR("mqc_pub_async err:%d", ret);
    return ret;
}

// The usual way out for a report that needs a new serial number. The connection is checked first,
// so no number is drawn while offline.
int mqc_prot_data_rept_seq_cb(uint32_t pro, const char *data, uint8_t qos, uint32_t timeout_s, MQTT_ACK_CB cb,
                              void *arg)
{
    if (!online())
        return OPRT_MQC_OFFLINE;
    return __mqc_prot_data_rept(pro, sf_get_serial_no(), data, qos, timeout_s, cb, arg);
}

int mqc_prot_data_rept_seq(uint32_t pro, const char *data)
{
    return mqc_prot_data_rept_seq_cb(pro, data, 0, 0, nullptr, nullptr);
}

// Same framing as the normal reports but on a topic of the caller's choice, as the moto peers
// need. It goes out at QoS 1 without a callback, so the caller learns only whether the client
// accepted it.
int mqc_send_mqtt_msg_with_topic(const char *topic, uint32_t pro, const char *data)
{
    MQTT_HANDLE_S *h = mqc_get_client();
    if (!topic || !data)
        return OPRT_INVALID_PARM;
    if (!h)
        return OPRT_MQC_OFFLINE;
    uint8_t *frame = nullptr;
    uint32_t len = 0;
    int ret = pack_data_with_cmd(FRAME_CH_MQTT, data, pro, sf_get_serial_no(), &frame, &len);
    if (ret != 0) {
        PR_ERR("pack_data_with_cmd err:%d", ret);
        return ret;
    }
    ret = mqtt_publish_async(h, topic, 1, frame, len, 0, nullptr, nullptr);
    Free(frame);
    if (ret != 0)
        PR_ERR("mqc_pub_async err:%d", ret);
    return ret;
}

// Sends the serial number stored in the message instead of drawing a new one. QoS 1 lets the
// callback report the acknowledgement or the timeout.
int mqc_obj_dp_report_async(RFC_DATA_S *msg, uint32_t timeout_s, MQTT_ACK_CB cb, void *arg)
{
    uint32_t sn = 0;
    const char *text = nullptr;
    if (!rfc_msg_fields(msg, &sn, &text))
        return OPRT_INVALID_PARM;
    if (!online())
        return OPRT_MQC_OFFLINE;
    return __mqc_prot_data_rept(PRO_DP_REPORT, sn, text, 1, timeout_s, cb, arg);
}

// The same message under the same protocol number as the asynchronous report, but at QoS 0 and
// without a callback.
int mqc_obj_dp_query(RFC_DATA_S *msg)
{
    uint32_t sn = 0;
    const char *text = nullptr;
    if (!rfc_msg_fields(msg, &sn, &text))
        return OPRT_INVALID_PARM;
    if (!online())
        return OPRT_MQC_OFFLINE;
    return __mqc_prot_data_rept(PRO_DP_REPORT, sn, text, 0, 0, nullptr, nullptr);
}

// Publishes the bytes as they are: no frame, protocol number or serial number is added.
int mqc_custom_pub_async(const uint8_t *data, uint32_t len, const char *topic, uint8_t qos, uint32_t timeout_s,
                         MQTT_ACK_CB cb, void *arg)
{
    if (!data || !len || !topic)
        return OPRT_INVALID_PARM;
    if (!online()) {
        PR_ERR("mqc is offline");
        return OPRT_MQC_OFFLINE;
    }
    return mqtt_publish_async(mqc_get_client(), topic, qos, data, len, timeout_s, cb, arg);
}

// Only QoS 1 calls back exactly once (acknowledged or timed out); with QoS 0 the wait would
// never end, so it is refused.
int mqc_custom_pub_sync(const uint8_t *data, uint32_t len, const char *topic, uint8_t qos, uint32_t timeout_s)
{
    if (qos != 1)
        return OPRT_INVALID_PARM;
    // The record must live until the callback has posted, so it is freed on two paths only: after
    // a refused publish, and after the wait.
    auto *rec = static_cast<sync_pub_t *>(Malloc(sizeof(sync_pub_t)));
    if (!rec) {
        PR_ERR("malloc fail");
        return OPRT_MALLOC_FAILED;
    }
    rec->result = -1;
    int ret = CreateAndInitSemaphore(&rec->sem, 0, 1);
    if (ret != 0) {
        PR_ERR("create seme fails %d", ret);
        Free(rec);
        return ret;
    }
    ret = mqc_custom_pub_async(data, len, topic, qos, timeout_s, __mqc_custom_async_cb, rec);
    if (ret != 0) {
        PR_ERR("mqc_custom_pub_async err:%d", ret);
        // Relies on the client not calling back for a publish it has refused, as the callback
        // would write to the freed record.
        SemaphoreRelease(rec->sem);
        Free(rec);
        return ret;
    }
    // Leaving this loop before the post would free the record while the callback can still write
    // to it. The limit on the wait is the client's own timeout_s.
    while (SemaphoreWait(rec->sem) == OPRT_WAIT_SEM_FAILED) {
    }
    ret = rec->result;
    SemaphoreRelease(rec->sem);
    Free(rec);
    return ret;
}

// Publishes plain JSON text, not a frame. The progress travels as a string and the firmware type
// as a number: 50 and 0 give "data":{"progress":"50","firmwareType":0}. A cid is added only when
// it is present and not empty.
int mqc_upgd_progress_rept_v41(uint32_t progress, const char *cid, int fw_type)
{
    if (progress > PROGRESS_MAX) {
        PR_ERR("input invalid:%d", progress);
        return OPRT_INVALID_PARM;
    }
    if (!online())
        return OPRT_MQC_OFFLINE;
    char buf[PROGRESS_LEN];
    // This part takes 75 characters at most, so n stays below the buffer size and the remaining
    // size passed on below cannot wrap.
    int n = snprintf(buf, sizeof(buf), "{\"protocol\":%d,\"data\":{\"progress\":\"%d\",\"firmwareType\":%d",
                     int(PRO_UPGE_PUSH), int(progress), fw_type);
    if (cid && cid[0])
        n += snprintf(buf + n, sizeof(buf) - size_t(n), ",\"cid\":\"%s\"}}", cid);
    else
        n += snprintf(buf + n, sizeof(buf) - size_t(n), "}}");
    // snprintf returns the length the full text would have had, so n reaching the buffer size
    // means the text was cut.
    if (size_t(n) >= sizeof(buf))
        return OPRT_INVALID_PARM;  // a cut text would not be JSON
    return mqtt_publish_async(mqc_get_client(), mqc_get_pub_topic(), 1, reinterpret_cast<const uint8_t *>(buf),
                              uint32_t(n), 0, __mqtt_upgrade_publish_cb, nullptr);
}

// Hands the signalling text on unchanged at QoS 0, under a new serial number.
int mqc_p2p_data_rept_v41(const char *dev_id_in, const char *data)
{
    if (!dev_id_in || !data) {
        PR_ERR("input failed");
        return OPRT_COM_ERROR;
    }
    return mqc_prot_data_rept_seq(PRO_P2P_SIGNAL, data);
}

int mqc_door_bell_answer(const char *text)
{
    if (!text)
        return OPRT_INVALID_PARM;
    char buf[DOORBELL_ANSWER_LEN];
    // A text longer than 127 characters is cut to fit the buffer.
    snprintf(buf, sizeof(buf), "%s", text);
    return mqc_prot_data_rept_seq_cb(PRO_DOORBELL_ANSWER, buf, 1, 0, nullptr, nullptr);
}

// Reports an event of the given type at QoS 1. With a suffix the message also names a file made
// from the time: 1000 and "jpg" give "1000.jpg". A null suffix leaves the filename member out.
int mqc_door_bell_press_generic(const char *etype, uint32_t time, const char *suffix)
{
    if (!etype)
        return OPRT_INVALID_PARM;
    char edata[EDATA_LEN];
    make_edata(time, edata, sizeof(edata));
    char id[GW_ID_LEN + 1];
    snprintf(id, sizeof(id), "%s", dev_id());
    char buf[EVENT_LEN];
    if (suffix)
        snprintf(buf, sizeof(buf),
                 "{\"etype\":\"%s\",\"edata\":\"%s\",\"devId\":\"%s\",\"filename\":\"%u.%s\",\"time\":\"%u\"}",
                 etype, edata, id, time, suffix, time);
    else
        snprintf(buf, sizeof(buf), "{\"etype\":\"%s\",\"edata\":\"%s\",\"devId\":\"%s\",\"time\":\"%u\"}", etype,
                 edata, id, time);
    return mqc_prot_data_rept_seq_cb(PRO_EVENT_NOTIFY, buf, 1, 0, nullptr, nullptr);
}

// The fixed "doorbell" form of the event: it has no separate time member, and the suffix is
// required because the filename is always sent.
int mqc_door_bell_press(uint32_t time, const char *suffix)
{
    if (!suffix)
        return OPRT_INVALID_PARM;
    char edata[EDATA_LEN];
    make_edata(time, edata, sizeof(edata));
    char buf[DOORBELL_LEN];
    snprintf(buf, sizeof(buf), "{\"etype\":\"doorbell\",\"edata\":\"%s\",\"devId\":\"%s\",\"filename\":\"%u.%s\"}",
             edata, dev_id(), time, suffix);
    return mqc_prot_data_rept_seq_cb(PRO_EVENT_NOTIFY, buf, 1, 0, nullptr, nullptr);
}

// Tells the cloud where a log was stored. The message has no form for a failure, as success is
// always true. The location is path and name joined by a slash, and a null suffix is sent as an
// empty string.
int mqc_log_notify(const char *uuid, const char *bucket, const char *path, const char *name, const char *suffix)
{
    if (!uuid || !bucket || !path || !name) {
        PR_ERR("Param is null.");
        return OPRT_INVALID_PARM;
    }
    char url[LOG_URL_LEN];
    snprintf(url, sizeof(url), "%s/%s", path, name);
    char buf[LOG_NOTIFY_LEN];
    snprintf(buf, sizeof(buf),
             "{\"success\":%s,\"devId\":\"%s\",\"logUrl\":\"%s\",\"logSuf\":\"%s\",\"uuid\":\"%s\",\"bucket\":\"%s\"}",
             "true", dev_id(), url, suffix ? suffix : "", uuid, bucket);
    PR_DEBUG("resp:%s", buf);
    int ret = mqc_prot_data_rept_seq_cb(PRO_LOG_NOTIFY, buf, 0, 0, nullptr, nullptr);
    if (ret != 0)
        PR_ERR("mqc_prot_data_rept fails %d", ret);
    return ret;
}

// ---- handlers ----

int __mqc_proto_cb_CMD_5(cJSON *root)
{
    PR_DEBUG("Rev DP Cmd");
    cJSON *data = cJSON_GetObjectItem(root, "data");
    if (!cJSON_IsObject(data) || !cJSON_GetObjectItem(data, "dps")) {
        PR_ERR("dps value not in json");
        return OPRT_COM_ERROR;
    }
    // Taken out of root because the receive path deletes root once the handler has returned, and
    // the queued command would then point to freed memory.
    data = cJSON_DetachItemViaPointer(root, data);  // the command queue owns it now
    sf_dp_cmd_msg_t msg = {DP_CMD_FROM_CLOUD, data};
    int ret = send_gw_dev_cmd(&msg);
    if (ret != 0) {
        PR_ERR("send_gw_dev_cmd error:%d", ret);
        // The queue did not take the command, and root no longer holds it, so it must be deleted
        // here.
        cJSON_Delete(data);
        return OPRT_COM_ERROR;
    }
    return OPRT_OK;
}

int __mqc_proto_cb_RESET_11(cJSON *root)
{
    PR_NOTICE("Rev Remote Reset Cmd");
    // The connection is dropped before the gateway's record is changed.
    mq_disconnect(mqc_get_client());
    uint8_t type = RESET_BY_CLOUD;
    cJSON *tp = cJSON_GetObjectItem(root, "type");
    int ret;
    // The type sits at the top level of the message, not under data, and case is ignored. A
    // missing type, one that is not a string or any other text leads to the milder gw_unactive.
    if (cJSON_IsString(tp) && strcasecmp(tp->valuestring, "reset_factory") == 0) {
        PR_NOTICE("cmd is reset factory, ungister");
        ret = gw_unregister(&type);
    } else {
        PR_NOTICE("unactive");
        ret = gw_unactive(&type);
    }
    if (ret != 0) {
        PR_ERR("gw reset error:%d", ret);
        return OPRT_COM_ERROR;
    }
    return OPRT_OK;
}

int __mqc_proto_cb_TIMER_UG_13(cJSON *)
{
    PR_DEBUG("Rev Timer Update Cmd. Update Timer");
    timer_task_refresh_soon();
    return OPRT_OK;
}

// Turns an upgrade offer into a request for gw_get_upgrd_if. The request belongs to this function
// until that call succeeds; every other way out frees it.
int __mqc_proto_cb_UPGRADE_15(cJSON *root)
{
    PR_NOTICE("Rev Upgrade Cmd. Begin To Upgrade");
    cJSON *data = cJSON_GetObjectItem(root, "data");
    if (!data) {
        PR_ERR("input is null");
        return OPRT_INVALID_PARM;
    }
    auto *req = static_cast<fw_ug_info_t *>(Malloc(sizeof(fw_ug_info_t)));
    if (!req) {
        PR_ERR("malloc fail");
        return OPRT_MALLOC_FAILED;
    }
    // Clearing the request leaves its device id empty when the offer names no sub-device.
    memset(req, 0, sizeof(*req));
    cJSON *fwt = cJSON_GetObjectItem(data, "firmwareType");
    if (!cJSON_IsNumber(fwt)) {
        PR_ERR("get firmwareType fail");
        Free(req);
        return OPRT_MQC_UPGRD_NO_TYPE;
    }
    req->cloud_tp = uint8_t(fwt->valueint);
    cJSON *cid = cJSON_GetObjectItem(data, "cid");
    // A gateway offer neither the pre-upgrade hook nor the upgrade callback can take is logged
    // and left: the gateway upgrade state would drop every cloud message while its query runs,
    // for nothing. A sub-device offer drops none; its query reports it failed when nobody
    // takes it.
    if (!cid && !get_gw_cntl()->gw_cbs.on_gw_upgrade && !gw_get_pre_gw_ug_cb()) {
        PR_ERR("upgrade offer not taken: no upgrade callback");
        Free(req);
        return OPRT_OK;
    }
    // The presence of a cid decides between a sub-device and a gateway upgrade. The state is set
    // before the query starts because the receive paths read it to drop messages meanwhile.
    if (cid) {
        if (cJSON_IsString(cid))
            snprintf(req->dev_id, sizeof(req->dev_id), "%s", cid->valuestring);
        set_gw_ext_stat(EXT_DEV_UPGRD);
    } else {
        set_gw_ext_stat(EXT_GW_UPGRD);
    }
    int ret = gw_get_upgrd_if(req);
    if (ret != 0) {
        PR_ERR("gw_get_upgrd_if error:%d", ret);
        Free(req);
        // Without this the receive path would go on dropping cloud messages after a failed gateway
        // query.
        set_gw_ext_stat(EXT_NORMAL_S);
        return ret;
    }
    return OPRT_OK;
}

// Answers a request for the signal strength or starts a log upload. A request it can't use is
// logged and still reported as handled, so dispatch does not log it a second time.
int __mqc_proto_cb_DATA_REQ_22(cJSON *root)
{
    PR_DEBUG("Rev DP Req");
    cJSON *data = cJSON_GetObjectItem(root, "data");
    cJSON *req = cJSON_GetObjectItem(data, "reqType");
    if (!req) {
        PR_ERR("can not get reqType");
        return OPRT_OK;
    }
    if (!cJSON_IsString(req)) {
        PR_ERR("reqType invalid");
        return OPRT_OK;
    }
    if (strcmp(req->valuestring, "sigQry") == 0) {
        int8_t rssi = 0;
        gw_get_rssi(&rssi);
        char buf[SIG_ANSWER_LEN];
        // A reading of -60 gives {"reqType":"sigQry","data":{"signal":-60}}. Even with -128 the
        // text is 43 characters, well within the buffer.
        snprintf(buf, sizeof(buf), "{\"reqType\":\"sigQry\",\"data\":{\"signal\":%d}}", rssi);
        mqc_prot_data_rept_seq_cb(PRO_DATA_RESP, buf, 0, 0, nullptr, nullptr);
    } else if (strcmp(req->valuestring, "logQry") == 0) {
        cJSON *uuid = cJSON_GetObjectItem(data, "uuid");
        if (!cJSON_IsString(uuid)) {
            PR_ERR("can not get uuid");
            return OPRT_OK;
        }
        PR_DEBUG("rev log query.uuid = %s", uuid->valuestring);
        // The uuid text belongs to root and goes away after this handler, so the upload gets its
        // own copy. It keeps that copy on success; on failure it is freed here.
        char *copy = str_dup(uuid->valuestring);
        int ret = copy ? gw_upload_log(copy, uint32_t(strlen(copy))) : OPRT_MALLOC_FAILED;
        if (ret != 0) {
            PR_ERR("gw_upload_log error:%d.", ret);
            Free(copy);
        }
    } else {
        PR_ERR("tmpjson->valuestring invalid %s", req->valuestring);
    }
    return OPRT_OK;
}

int __mqc_proto_cb_QUERY_31(cJSON *root)
{
    PR_DEBUG("Rev DP Query");
    cJSON *data = cJSON_GetObjectItem(root, "data");
    // A missing cid or dpId is passed on as null. Both items stay part of root, which is deleted
    // after the handler returns.
    sf_respone_obj_dp_query(cJSON_GetObjectItem(data, "cid"), cJSON_GetObjectItem(data, "dpId"));
    return OPRT_OK;
}

// Stores the summer-time intervals as compact JSON text in the activation record, writes the
// record out and then loads the table from it.
int __mqc_proto_cb_SUMMER_TABLE_41(cJSON *root)
{
    PR_DEBUG("Rev Set Summer Table Cmd");
    cJSON *data = cJSON_GetObjectItem(root, "data");
    cJSON *dst = cJSON_GetObjectItem(data, "dstIntervals");
    if (!dst) {
        PR_ERR("not found dstIntervals");
        return OPRT_COM_ERROR;
    }
    char *text = cJSON_PrintUnformatted(dst);
    if (!text)
        return OPRT_MALLOC_FAILED;
    // A text over 256 characters is ignored and reported as handled; the stored intervals stay as
    // they were. Storing a cut text would leave broken JSON in the record.
    if (strlen(text) > DST_TEXT_MAX) {
        cJSON_free(text);
        return OPRT_OK;
    }
    gw_actv_if *actv = &get_gw_cntl()->gw_actv;
    snprintf(actv->s_time_z, sizeof(actv->s_time_z), "%s", text);
    cJSON_free(text);
    // The table is loaded only after a successful write. When the write fails, the record in
    // memory already holds the new text while the loaded table is still the old one.
    int ret = wd_gw_actv_if_write(actv);
    if (ret != 0) {
        PR_ERR("wd_gw_actv_if_write error:%d", ret);
        return ret;
    }
    return gw_load_sum_time_zone_tbl(actv->s_time_z);
}

// Runs during mqc_app_init, after the camera layer has added its rows. As dispatch takes the first
// match, a camera row with the same number wins over one from here.
int mqc_proto_register_all(void)
{
    static const mqc_handler_t rows[] = {
        {PRO_CMD, __mqc_proto_cb_CMD_5},
        {PRO_GW_RESET, __mqc_proto_cb_RESET_11},
        {PRO_TIMER_UG, __mqc_proto_cb_TIMER_UG_13},
        {PRO_UPGRD_REQ, __mqc_proto_cb_UPGRADE_15},
        {PRO_DATA_REQ, __mqc_proto_cb_DATA_REQ_22},
        {PRO_QUERY, __mqc_proto_cb_QUERY_31},
        {PRO_SUMMER_TABLE, __mqc_proto_cb_SUMMER_TABLE_41},
        {LOG_SERV_PRO, log_serv_handle_mqtt_req},
    };
    for (const auto &r : rows) {
        int ret = mqc_app_register_cb(r.pro, r.handler);
        // A full table ends the registration, and mqc_app_init then destroys the client and clears
        // the rows added so far.
        if (ret != 0)
            return ret;
    }
    return OPRT_OK;
}
