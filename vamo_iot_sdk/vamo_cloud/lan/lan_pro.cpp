// The local-network protocol: the "lpc_task" thread (TCP server on 6668, clients, frames),
// the senders (answers, data-point reports, P2P signalling) and the 5-second discovery.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "aes_inf.h"
#include "board/board.h"
#include "cmmod.h"
#include "dev_cntl.h"
#include "frame_codec.h"
#include "gw_active.h"
#include "gw_cntl.h"
#include "lan_priv.h"
#include "mem_pool.h"
#include "smart_frame.h"
#include "sys_timer.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_network.h"
#include "uni_system.h"
#include "uni_time.h"
#include "vamo_iot_api.h"
#include "wifi_if.h"

namespace {

constexpr uint16_t LPC_STACK = 4096;
constexpr uint32_t LPC_PRIORITY = 4;
constexpr const char *LPC_THREAD_NAME = "lpc_task";
constexpr uint32_t LAN_NO_LIMIT = 0xFFFFFFFF;
constexpr int PERMIT_JOIN_TYPE_BASE = 2;
constexpr int PERMIT_JOIN_OK = 1;

// These texts go to the app as answer payloads, so correcting a spelling changes what is sent.
const char *const ERR_PARSE = "parse data error";
const char *const ERR_UPGRADING = "device is upgrading...";
const char *const ERR_FORMAT = "data format error";
const char *const ERR_NO_DEV = "devid not found";
const char *const ERR_OBJ_INVALID = "json obj data unvalid";
const char *const ERR_INNER = "inner process failed";
const char *const ERR_PERMIT = "permit join set error";
const char *const ERR_QUERY_DP = "query dp failed";

using PERMIT_JOIN_CB = int (*)(int type, int enable, int time);

// Keeps lan_pro_cntl_init and lan_pro_cntl_exit from overlapping.
std::mutex g_init_lock;
// Guards the P2P callback and its flag, which are set by other callers than the LAN thread that
// reads them.
std::mutex g_ipc_lock;
LAN_IPC_FRM_CB g_ipc_cb = nullptr;
bool g_ipc_set = false;

// WAIT_NW polls until there is a network, SETUP opens the server, SERVE runs passes. A failure in
// either of the last two leads back to WAIT_NW.
enum lpc_state_e { LPC_WAIT_NW = 0, LPC_SETUP = 1, LPC_SERVE = 2 };

// The key of the TCP payloads: the local key once activated, the second default key before.
void cur_key(const lan_pro_cntl *lpc, uint8_t key[AES128_KEY_LEN])
{
    gw_cntl_t *gw = get_gw_cntl();
    // The state is looked at for each payload, so a connection made before activation changes keys
    // as soon as the state does, without reconnecting.
    if (gw->gw_wsm.stat >= GW_ACTIVATED)
        memcpy(key, gw->gw_actv.lckey, AES128_KEY_LEN);
    else
        memcpy(key, lpc->def_key[1], AES128_KEY_LEN);
}

// The ending "_unlock" marks functions that do not lock for themselves: the caller must already
// hold the table mutex.
lan_client_t *find_client_unlock(lan_pro_cntl *lpc, int fd)
{
    for (int i = 0; i < lpc->client_num; i++)
        if (lpc->clients[i]->fd == fd)
            return lpc->clients[i];
    return nullptr;
}

// Writes a built frame to one client; the caller holds the table mutex, so writes to one
// socket never interleave and a socket is never closed under a writer.
int write_frame_unlock(lan_pro_cntl *lpc, int fd, const uint8_t *frame, uint32_t len)
{
    lan_client_t *c = find_client_unlock(lpc, fd);
    if (!c) {
        PR_ERR("no fd find %d, set falut", fd);
        return OPRT_LAN_SOCK_FAULT;
    }
    if (c->fault) {
        PR_ERR("the socket %d is fault", fd);
        return OPRT_LAN_SOCK_FAULT;
    }
    int ret = unw_send(fd, frame, len);
    // A short write counts as a failure too. Part of a frame is then already in the stream and a
    // following frame would be misread, so the connection is given up.
    if (ret != int(len)) {
        PR_ERR("ret:%d send_len:%d errno:%d", ret, int(len), unw_get_errno());
        // The socket is only marked here, as a sender may run in another thread; close_stale
        // closes it in the LAN thread.
        c->fault = 1;
        return OPRT_LAN_SEND_FAILED;
    }
    PR_DEBUG("TCP Send buf Success");
    return OPRT_OK;
}

// The payload as it goes on the wire: encrypted with the current key when asked.
int wire_payload(lan_pro_cntl *lpc, const uint8_t *payload, uint32_t len, int encrypt, uint8_t **out,
                 uint32_t *out_len, bool *owned)
{
    *owned = false;
    *out = const_cast<uint8_t *>(payload);
    *out_len = len;
    // The caller's own buffer is passed through and owned stays false, so it must not be freed as
    // an AES buffer.
    if (!encrypt || len == 0)
        return OPRT_OK;
    uint8_t key[AES128_KEY_LEN];
    cur_key(lpc, key);
    uint8_t *enc = nullptr;
    int enc_len = 0;
    int ret = aes128_ecb_encode(payload, int(len), &enc, &enc_len, key);
    memset(key, 0, sizeof(key));
    if (ret != OPRT_OK) {
        PR_ERR("aes128_ecb_encode error:%d", ret);
        return ret;
    }
    *out = enc;
    *out_len = uint32_t(enc_len);
    *owned = true;
    return OPRT_OK;
}

// Encrypts if asked, then frames. It runs without the table mutex, so a slow encryption holds up
// no other sender. On success the frame belongs to the caller, who frees it with Free.
int build_wire_frame(lan_pro_cntl *lpc, uint32_t seq, uint32_t type, uint32_t code, const uint8_t *payload,
                     uint32_t len, int encrypt, uint8_t **frame, uint32_t *flen)
{
    uint8_t *wire = nullptr;
    uint32_t wire_len = 0;
    bool owned = false;
    int ret = wire_payload(lpc, payload, len, encrypt, &wire, &wire_len, &owned);
    if (ret != OPRT_OK)
        return ret;
    // The frame holds a copy of the payload, so the encrypted buffer can go at once, whether the
    // build worked or not.
    ret = lan_frame_build(seq, type, code, wire, wire_len, frame, flen);
    if (owned)
        aes_buf_free(wire);
    if (ret != OPRT_OK) {
        PR_ERR("Create Send Buf Fails");
        return OPRT_COM_ERROR;
    }
    return OPRT_OK;
}

// Sends one frame to every slot holder not marked faulty; the first error, or -940 with none.
int send_all(lan_pro_cntl *lpc, uint32_t seq, uint32_t type, uint32_t code, const uint8_t *payload, uint32_t len,
             int encrypt)
{
    // Built once for everybody: the clients share one key, so the same bytes suit each of them.
    uint8_t *frame = nullptr;
    uint32_t flen = 0;
    int ret = build_wire_frame(lpc, seq, type, code, payload, len, encrypt, &frame, &flen);
    if (ret != OPRT_OK)
        return ret;
    int first = OPRT_OK;
    int sent = 0;
    {
        UniLockGuard g(lpc->mutex);
        for (int i = 0; i < lpc->client_num; i++) {
            lan_client_t *c = lpc->clients[i];
            // Pending connections are passed over, so reports reach only clients that have proved
            // the key.
            if (!c->authed || c->fault)
                continue;
            // Counts attempts, not successes. With two slot holders of which one fails, the other
            // still gets the frame and the result is the first error, not OPRT_LAN_NO_CLIENT.
            sent++;
            int r = write_frame_unlock(lpc, c->fd, frame, flen);
            if (r != OPRT_OK) {
                PR_ERR("__mlp_gw_tcp_send op_ret:%d", r);
                if (first == OPRT_OK)
                    first = r;
            }
        }
    }
    Free(frame);
    return sent == 0 ? OPRT_LAN_NO_CLIENT : first;
}

}  // namespace

int __mlp_gw_tcp_send(int fd, uint32_t seq, uint32_t type, uint32_t code, const uint8_t *payload, uint32_t len,
                      int encrypt)
{
    lan_pro_cntl *lpc = lan_cntl_get();
    if (!lpc)
        return OPRT_LAN_SOCK_FAULT;
    uint8_t *frame = nullptr;
    uint32_t flen = 0;
    int ret = build_wire_frame(lpc, seq, type, code, payload, len, encrypt, &frame, &flen);
    if (ret != OPRT_OK)
        return ret;
    {
        // The lock covers the lookup and the write together, so the LAN thread cannot close the
        // socket between them.
        UniLockGuard g(lpc->mutex);
        ret = write_frame_unlock(lpc, fd, frame, flen);
    }
    Free(frame);
    return ret;
}

namespace {

// Repeats the request's sequence number and type so the app can match the answer. Text goes out
// encrypted; a null text gives an empty payload, which wire_payload leaves as it is.
int answer(int fd, const lan_rx_frame_t &f, uint32_t code, const char *text)
{
    return __mlp_gw_tcp_send(fd, f.seq, f.type, code, reinterpret_cast<const uint8_t *>(text),
                             text ? uint32_t(strlen(text)) : 0, 1);
}

int answer_err(int fd, const lan_rx_frame_t &f, const char *text) { return answer(fd, f, LAN_RET_FAIL, text); }
int answer_ok(int fd, const lan_rx_frame_t &f) { return answer(fd, f, LAN_RET_OK, nullptr); }

// A connection earns a slot by the first payload that decodes under the current key into
// JSON: only then does it count, get reports and reach the P2P receiver.
bool authorise(lan_pro_cntl *lpc, lan_client_t *c)
{
    UniLockGuard g(lpc->mutex);
    if (c->authed)
        return true;
    // accept_client lets in more connections than there are free slots, up to the table length, so
    // several may compete for the last one and the limit is tested again here.
    if (lan_authed_num_unlock(lpc, 0) >= LAN_CLIENT_MAX) {
        PR_ERR("out of client limit:0x%x", c->ip);
        // The loser gets no answer; the mark makes close_stale drop it on a following pass.
        c->fault = 1;
        return false;
    }
    c->authed = 1;
    // From here on the idle time runs from last_active instead of the connection time, so it
    // starts afresh.
    c->last_active = uni_time_now_secs();
    PR_DEBUG("lan client authenticated. cfd:%d", c->fd);
    return true;
}

// Takes a command through upgrade check, decoding, JSON parsing, authorisation and the "dps" test
// before queueing it. The order matters: the slot is granted on readable JSON, so a command
// without "dps" still earns one although it is refused.
void handle_cmd(lan_pro_cntl *lpc, lan_client_t *c, const lan_rx_frame_t &f)
{
    PR_DEBUG("Rev TP CMD %d", int(f.type));
    // Tested before anything is decoded, so during an upgrade a command cannot earn a connection
    // its slot.
    if (get_gw_ext_stat() == EXT_GW_UPGRD) {
        PR_ERR("gw is upgrade %d.Cannot handle", int(EXT_GW_UPGRD));
        answer_err(c->fd, f, ERR_UPGRADING);
        PR_ERR("recv cmd and process error");
        return;
    }
    char *text = nullptr;
    if (parse_data_with_cmd(FRAME_CH_LAN, f.payload, f.len, &text) != OPRT_OK) {
        answer_err(c->fd, f, ERR_PARSE);
        PR_ERR("recv cmd and process error");
        return;
    }
    cJSON *js = cJSON_Parse(text);
    if (!js) {
        PR_ERR("Not Json Cmd Parse Fails %s", text);
        Free(text);
        answer_err(c->fd, f, ERR_FORMAT);
        PR_ERR("recv cmd and process error");
        return;
    }
    if (!authorise(lpc, c)) {
        cJSON_Delete(js);
        Free(text);
        return;
    }
    if (!cJSON_GetObjectItem(js, "dps")) {
        PR_ERR("Json Cmd Lack devId or dps %s", text);
        cJSON_Delete(js);
        Free(text);
        answer_err(c->fd, f, ERR_FORMAT);
        PR_ERR("recv cmd and process error");
        return;
    }
    Free(text);
    // The message carries the JSON tree itself. Once it is queued the tree belongs to the receiver
    // and must not be touched here.
    sf_dp_cmd_msg_t m = {DP_CMD_LAN, js};
    PR_DEBUG("Rev TP CMD. Send to User");
    int ret = send_gw_dev_cmd(&m);
    if (ret != OPRT_OK) {
        cJSON_Delete(js);  // not queued: still ours
        PR_ERR("send_gw_dev_cmd error:%d", ret);
        PR_ERR("recv cmd and process error");
        return;
    }
    // The OK says that the command was queued, not that it has been carried out.
    answer_ok(c->fd, f);
}

// js and text stay the property of process_frame, which frees them after the handler returns; the
// same goes for the handlers below.
void handle_query(int fd, const lan_rx_frame_t &f, cJSON *js, const char *text)
{
    PR_DEBUG("Rev Query Cmd %s", text);
    if (!js) {
        PR_ERR("Json Parse Fails");
        answer_err(fd, f, ERR_FORMAT);
        return;
    }
    // A "cid" that is no text names no device.
    cJSON *cid = cJSON_GetObjectItem(js, "cid");
    // Without a "cid" the query is for the gateway itself.
    dev_cntl *dev = cid ? get_dev_cntl(cJSON_GetStringValue(cid)) : get_gw_dev_cntl();
    if (!dev) {
        PR_ERR("devId Not Find");
        answer_err(fd, f, ERR_NO_DEV);
        return;
    }
    char *values = __sf_pack_local_obj_data(dev, LAN_NO_LIMIT, 1, nullptr, 1);
    if (!values) {
        PR_ERR("nothing to report app query");
        answer_err(fd, f, ERR_OBJ_INVALID);
        return;
    }
    PR_DEBUG("Send Query To App:%s", values);
    answer(fd, f, LAN_RET_OK, values);
    Free(values);
}

void handle_bind(int fd, const lan_rx_frame_t &f, cJSON *js)
{
    // The text holds the binding token: it is never logged.
    cJSON *token = js ? cJSON_GetObjectItem(js, "token") : nullptr;
    if (!js) {
        PR_ERR("Json Parse Fails");
        answer_err(fd, f, ERR_FORMAT);
        return;
    }
    if (!token) {
        answer_err(fd, f, ERR_FORMAT);
        return;
    }
    // The token's content is not examined here; each failure of the bind is answered with the same
    // general text.
    int ret = gw_user_token_bind(cJSON_GetStringValue(token));  // no text: refused there
    if (ret != OPRT_OK) {
        PR_ERR("op_ret:%d frame_type:%d cjson format data error", ret, int(f.type));
        answer_err(fd, f, ERR_INNER);
        return;
    }
    answer_ok(fd, f);
}

void handle_permit_join(int fd, const lan_rx_frame_t &f, cJSON *js)
{
    cJSON *type = js ? cJSON_GetObjectItem(js, "type") : nullptr;
    cJSON *time = js ? cJSON_GetObjectItem(js, "time") : nullptr;
    if (!type || !time) {
        answer_err(fd, f, ERR_FORMAT);
        return;
    }
    // The slot holds an untyped pointer, so the function stored there must have exactly the
    // PERMIT_JOIN_CB signature.
    auto cb = reinterpret_cast<PERMIT_JOIN_CB>(get_gw_cntl()->subdev_cbs[0]);
    // The type is shifted and the enable flag comes from the time: type 1 with time 60 calls cb(3,
    // 1, 60), and time 0 calls it with enable 0. Success is PERMIT_JOIN_OK here, not OPRT_OK. With
    // no callback set the app is answered OK.
    if (cb && cb(type->valueint + PERMIT_JOIN_TYPE_BASE, time->valueint != 0, time->valueint) != PERMIT_JOIN_OK) {
        answer_err(fd, f, ERR_PERMIT);
        return;
    }
    answer_ok(fd, f);
}

void handle_nw_cfg(int fd, const lan_rx_frame_t &f, cJSON *js)
{
    // The text holds the network's pass phrase: it is never logged.
    cJSON *ssid = js ? cJSON_GetObjectItem(js, "ssid") : nullptr;
    if (!ssid) {
        answer_err(fd, f, ERR_FORMAT);
        return;
    }
    // The connect is tried only where configuration is allowed; a refusal and a failed connect
    // give the app the same answer.
    if (wired_wifi_cfg_allowed() == 1 && wired_station_connect() == OPRT_OK) {
        answer_ok(fd, f);
        return;
    }
    answer_err(fd, f, ERR_INNER);
}

void handle_dp_query(int fd, const lan_rx_frame_t &f, cJSON *js, const char *text)
{
    PR_DEBUG("Rev Query Dp Data:%s", text);
    if (!js) {
        answer_err(fd, f, ERR_FORMAT);
        return;
    }
    // Either item may be missing from the JSON, in which case null is passed on.
    int ret = sf_respone_obj_dp_query(cJSON_GetObjectItem(js, "cid"), cJSON_GetObjectItem(js, "dpId"));
    if (ret != OPRT_OK) {
        PR_ERR("sf_respone_obj_dp_query error:%d", ret);
        PR_ERR("recv query dp error");
        answer_err(fd, f, ERR_QUERY_DP);
        return;
    }
    answer_ok(fd, f);
}

void handle_p2p(lan_client_t *c, const char *text, uint32_t len)
{
    // The pointer is copied under the lock and called outside it, so the callback may itself
    // register or unregister without a deadlock.
    LAN_IPC_FRM_CB cb;
    {
        std::lock_guard<std::mutex> g(g_ipc_lock);
        cb = g_ipc_cb;
    }
    if (cb)
        cb(c->fd, get_gw_cntl()->gw_if.id, text, len);
}

// Decrypts an encrypted payload into a NUL-terminated Malloc text cut after its last "}".
int decrypt_payload(lan_pro_cntl *lpc, const lan_rx_frame_t &f, char **out, uint32_t *out_len)
{
    uint8_t key[AES128_KEY_LEN];
    cur_key(lpc, key);
    uint8_t *plain = nullptr;
    int plen = 0;
    // An empty payload is refused without calling the decoder; plain then stays null and there is
    // nothing to free.
    int ret = f.len == 0 ? OPRT_INVALID_PARM : aes128_ecb_decode(f.payload, int(f.len), &plain, &plen, key);
    memset(key, 0, sizeof(key));
    if (ret != OPRT_OK)
        return ret;
    auto *text = static_cast<char *>(Malloc(plen + 1));
    if (!text) {
        aes_buf_free(plain);
        return OPRT_MALLOC_FAILED;
    }
    memcpy(text, plain, size_t(plen));
    text[plen] = 0;
    aes_buf_free(plain);
    // Drops whatever follows the JSON object: {"a":1}xyz becomes {"a":1}. Text without a brace is
    // left whole, and the length is measured after the cut.
    char *last = strrchr(text, '}');
    if (last)
        last[1] = 0;
    *out = text;
    *out_len = uint32_t(strlen(text));
    return OPRT_OK;
}

// Runs in the LAN thread for each frame that read_client finds. Heartbeats are answered at once,
// commands go to handle_cmd with their payload still encoded, and the other types are decrypted
// and parsed here before the switch hands them to a handler.
void process_frame(lan_pro_cntl *lpc, lan_client_t *c, const lan_rx_frame_t &f)
{
    // Heartbeats keep a slot holder alive; a connection that has not proved the key gets its
    // answer but no more time.
    if (c->authed)
        c->last_active = uni_time_now_secs();
    if (f.type == LAN_FRM_HEARTBEAT) {
        // Sent plain, empty and with sequence 0. Returning here, ahead of authorise, means that a
        // heartbeat cannot earn a slot.
        __mlp_gw_tcp_send(c->fd, 0, LAN_FRM_HEARTBEAT, LAN_RET_OK, nullptr, 0, 0);
        return;
    }
    PR_DEBUG("Process Data. Num:%d Type:%d Len:%d", int(f.seq), int(f.type), int(f.len));
    // Commands are decoded by parse_data_with_cmd instead of decrypt_payload, so they must branch
    // off before the decryption below.
    if (f.type == LAN_FRM_CMD || f.type == LAN_FRM_CMD_NEW) {
        handle_cmd(lpc, c, f);
        return;
    }
    char *text = nullptr;
    uint32_t tlen = 0;
    int ret = decrypt_payload(lpc, f, &text, &tlen);
    if (ret != OPRT_OK) {
        PR_ERR("Cmd Parse Fails %d.Cannot handle", ret);
        answer_err(c->fd, f, ERR_PARSE);
        return;
    }
    cJSON *js = cJSON_Parse(text);
    // Text that is not JSON passes this test without earning a slot: the handlers get a null js
    // and answer with a format error.
    if (js && !authorise(lpc, c)) {
        cJSON_Delete(js);
        Free(text);
        return;
    }
    switch (f.type) {
    case LAN_FRM_QUERY:
    case LAN_FRM_QUERY_NEW:
        handle_query(c->fd, f, js, text);
        break;
    case LAN_FRM_BIND:
        handle_bind(c->fd, f, js);
        break;
    case LAN_FRM_PERMIT_JOIN:
        handle_permit_join(c->fd, f, js);
        break;
    case LAN_FRM_NW_CFG:
        handle_nw_cfg(c->fd, f, js);
        break;
    case LAN_FRM_DP_QUERY:
        handle_dp_query(c->fd, f, js, text);
        break;
    case LAN_FRM_P2P:
        // Non-JSON text skips authorise above, so the slot has to be tested here to keep a pending
        // connection from the P2P receiver. A slot holder's text is passed on even when it is not
        // JSON.
        if (c->authed)
            handle_p2p(c, text, tlen);
        break;
    default:
        // An unknown type gets no answer, though readable JSON in it has already earned the
        // connection its slot.
        PR_ERR("unsupport frame type:%d", int(f.type));
        break;
    }
    cJSON_Delete(js);
    Free(text);
}

// The mark can be set by a sender in another thread, so it is read under the mutex.
bool is_faulty(lan_pro_cntl *lpc, const lan_client_t *c)
{
    UniLockGuard g(lpc->mutex);
    return c->fault != 0;
}

// Takes what the socket has; every whole frame is handled in order, a partial one waits in the
// client's buffer for the rest, so no client ever blocks the thread.
void read_client(lan_pro_cntl *lpc, lan_client_t *c)
{
    // The room cannot stay at zero: lan_frame_scan accepts no frame longer than LAN_FRAME_MAX, so
    // a full buffer either holds a whole frame or has bytes to drop, and space is freed below.
    uint32_t room = LAN_FRAME_MAX - c->rx_len;
    if (room > LAN_RECV_LEN)
        room = LAN_RECV_LEN;
    int n = unw_recv(c->fd, c->rx + c->rx_len, room);
    // Zero means that the peer has closed, a negative value is an error; both only mark the
    // client. This is called after select reported the socket, so having no data is not the normal
    // case.
    if (n <= 0) {
        PR_ERR("close socket,errno:%d errno:%d", n, unw_get_errno());
        UniLockGuard g(lpc->mutex);
        c->fault = 1;
        return;
    }
    c->rx_len += uint32_t(n);
    uint32_t off = 0;
    for (;;) {
        lan_rx_frame_t f;
        uint32_t used = 0;
        // With 150 bytes waiting and a first frame of 100, the first round handles that frame and
        // sets off to 100; the second finds 50 bytes of an unfinished frame, which move to the
        // front. After a bad length used covers the rest, so nothing is kept.
        int r = lan_frame_scan(c->rx + off, c->rx_len - off, &f, &used);
        off += used;
        if (r != LAN_SCAN_FRAME)
            break;
        // The frame's payload still lies in c->rx, so it has to be handled before the memmove
        // below.
        process_frame(lpc, c, f);
        // A client marked during handling is about to be closed, so its remaining frames are not
        // run.
        if (is_faulty(lpc, c))
            break;
    }
    memmove(c->rx, c->rx + off, c->rx_len - off);
    c->rx_len -= off;
}

// Called from the LAN thread alone, through close_stale and close_all; serve_pass relies on that
// when it uses record pointers without the mutex. Later entries move down one place to keep the
// table packed.
void close_client_at_unlock(lan_pro_cntl *lpc, int i)
{
    lan_client_t *c = lpc->clients[i];
    unw_close(c->fd);
    Free(c);
    for (int j = i; j + 1 < lpc->client_num; j++)
        lpc->clients[j] = lpc->clients[j + 1];
    lpc->client_num--;
    lpc->clients[lpc->client_num] = nullptr;
}

void close_all(lan_pro_cntl *lpc)
{
    UniLockGuard g(lpc->mutex);
    // Taking the last entry each time leaves nothing to shift.
    while (lpc->client_num > 0)
        close_client_at_unlock(lpc, lpc->client_num - 1);
    if (lpc->serv_fd >= 0)
        unw_close(lpc->serv_fd);
    // Marks the server as closed, so the second call when the thread leaves does not close the
    // descriptor again.
    lpc->serv_fd = -1;
}

bool silent_too_long(uint32_t now, uint32_t since)
{
    // The difference is unsigned: if the clock steps back 5 s, it wraps to 4294967291. The upper
    // bound is there so that such a jump, or a big step forward, is not taken for silence.
    uint32_t d = now - since;
    return d >= LAN_IDLE_CLOSE_S && d < LAN_CLOCK_JUMP_S;
}

void close_stale(lan_pro_cntl *lpc)
{
    uint32_t now = uni_time_now_secs();
    UniLockGuard g(lpc->mutex);
    // Goes backwards because closing an entry shifts the later ones down; going forwards would
    // skip the one that follows.
    for (int i = lpc->client_num - 1; i >= 0; i--) {
        lan_client_t *c = lpc->clients[i];
        // A pending connection is timed from when it connected, so sending frames without proving
        // the key does not prolong it.
        bool stale = c->authed ? silent_too_long(now, c->last_active) : silent_too_long(now, c->since);
        if (c->fault || stale) {
            PR_NOTICE("time out close socket:%d", c->fd);
            close_client_at_unlock(lpc, i);
        }
    }
}

void accept_client(lan_pro_cntl *lpc)
{
    uint32_t ip = 0;
    // The connection is accepted even when there is no place for it and then closed; left in the
    // backlog, it would make every select return at once.
    int fd = unw_accept(lpc->serv_fd, &ip, nullptr);
    if (fd < 0)
        return;
    UniLockGuard g(lpc->mutex);
    // There are two limits: once the slots are taken nobody new gets in, and before that the table
    // length bounds slot holders and pending connections together.
    if (lan_authed_num_unlock(lpc, 0) >= LAN_CLIENT_MAX || lpc->client_num >= LAN_TABLE_LEN) {
        PR_ERR("out of client limit:0x%x", ip);
        unw_close(fd);
        return;
    }
    auto *c = static_cast<lan_client_t *>(Malloc(sizeof(lan_client_t)));
    if (!c) {
        unw_close(fd);
        return;
    }
    memset(c, 0, sizeof(*c));
    // Writes are made with the table mutex held, so a blocking socket whose peer does not read
    // would stop all senders and the LAN thread.
    unw_set_block(fd, 0);
    unw_set_cloexec(fd);
    c->fd = fd;
    c->ip = ip;
    c->since = c->last_active = uni_time_now_secs();
    // The running pass works on its earlier snapshot, so the new client is first waited for in the
    // next pass.
    lpc->clients[lpc->client_num++] = c;
    PR_NOTICE("new client connect. nums:%d cfd:%d ip:0x%x", lpc->client_num, fd, ip);
}

int setup_server(lan_pro_cntl *lpc)
{
    // The server listens on the unit's own address on the house network, not on every
    // interface of the machine (a simulated unit shares the host's).
    char ip[WIFI_IF_IP_LEN] = {};
    if (gw_get_ip(ip) != OPRT_OK || !ip[0])
        return OPRT_COM_ERROR;
    PR_NOTICE("Setup TCP Server On Port:%d", LAN_TCP_PORT);
    int fd = unw_socket_create(UNW_TCP);
    if (fd < 0) {
        PR_ERR("Socket creation failed: Port:%d errno:%d", LAN_TCP_PORT, unw_get_errno());
        return OPRT_COM_ERROR;
    }
    // Serves as both the failure flag and the log format, so each text needs exactly two %d, for
    // the port and the error number.
    const char *fail = nullptr;
    if (unw_set_reuse(fd) != OPRT_OK)
        fail = "Failed to set reuse socket on port:%d errno:%d";
    else if (unw_bind(fd, unw_inet_addr(ip), LAN_TCP_PORT) != OPRT_OK)
        fail = "Failed to bind socket on port:%d errno:%d";
    else if (unw_set_cloexec(fd) != OPRT_OK)
        fail = "Failed to set cloexec port:%d errno:%d";
    else if (unw_listen(fd, LAN_LISTEN_BACKLOG) != OPRT_OK)
        fail = "Failed to listen on port:%d,errno:%d.";
    if (fail) {
        PR_ERR(fail, LAN_TCP_PORT, unw_get_errno());
        unw_close(fd);
        PR_ERR("create server socket err");
        return OPRT_COM_ERROR;
    }
    lpc->serv_fd = fd;
    // Kept for address_moved, which compares it with the current address on each pass.
    lpc->serv_addr = unw_inet_addr(ip);
    return OPRT_OK;
}

// The server listens on the unit's own address: after a new lease it would wait on the old one,
// where no app can reach it any more, so it is set up again on the new one.
bool address_moved(const lan_pro_cntl *lpc)
{
    char ip[WIFI_IF_IP_LEN] = {};
    // An address that cannot be read counts as not moved, so a brief failure to get it does not
    // drop the clients.
    return wired_get_ip(ip) == OPRT_OK && ip[0] && unw_inet_addr(ip) != lpc->serv_addr;
}

bool thread_running(lan_pro_cntl *lpc) { return GetThrdSta(lpc->thrd) == STATE_RUNNING; }

// One pass of the serving state; false after a wait error or a new address (back to waiting).
bool serve_pass(lan_pro_cntl *lpc)
{
    if (address_moved(lpc)) {
        PR_NOTICE("lan address changed: serve on the new one");
        // The clients go together with the server, since their connections belong to the old
        // address.
        close_all(lpc);
        return false;
    }
    close_stale(lpc);
    // The pointers remain valid without the mutex because only this thread frees records, and it
    // does so in close_stale above or in close_all on the way out of the pass.
    lan_client_t *snap[LAN_TABLE_LEN];
    int cnt = 0;
    {
        UniLockGuard g(lpc->mutex);
        cnt = lpc->client_num;
        memcpy(snap, lpc->clients, sizeof(snap[0]) * size_t(cnt));
    }
    // Up to 10 s of board time, waited in short real slices so a stepped clock ends the pass.
    uint64_t start = board_mono_ms();
    fd_set rd, ex;
    int ready = 0;
    do {
        // select overwrites the sets with its result, so they are filled again for each slice.
        FD_ZERO(&rd);
        FD_ZERO(&ex);
        int maxfd = lpc->serv_fd;
        FD_SET(lpc->serv_fd, &rd);
        for (int i = 0; i < cnt; i++) {
            FD_SET(snap[i]->fd, &rd);
            FD_SET(snap[i]->fd, &ex);
            if (snap[i]->fd > maxfd)
                maxfd = snap[i]->fd;
        }
        ready = unw_select(maxfd + 1, &rd, nullptr, &ex, LAN_WAIT_SLICE_MS);
    } while (ready == 0 && board_mono_ms() - start < LAN_WAIT_MS && thread_running(lpc));
    // The select error does not tell which descriptor is bad, so everything is closed and the
    // state machine starts again after a pause.
    if (ready < 0) {
        PR_ERR("Select failed: %d,errno:%d", ready, unw_get_errno());
        board_sleep_ms(LAN_NW_POLL_MS);
        close_all(lpc);
        return false;
    }
    // A quiet wait is a normal end of the pass: the next one checks the address and the idle
    // clients again.
    if (ready == 0)
        return true;
    for (int i = 0; i < cnt; i++) {
        if (FD_ISSET(snap[i]->fd, &ex)) {
            // Faults are marked before the read loop, whose is_faulty test then skips these
            // sockets.
            PR_ERR("socket fault:%d errno:%d", snap[i]->fd, unw_get_errno());
            UniLockGuard g(lpc->mutex);
            snap[i]->fault = 1;
        }
    }
    if (FD_ISSET(lpc->serv_fd, &rd))
        accept_client(lpc);
    // The mark is read afresh for each client, as a sender may have set it since select returned.
    for (int i = 0; i < cnt; i++)
        if (FD_ISSET(snap[i]->fd, &rd) && !is_faulty(lpc, snap[i]))
            read_client(lpc, snap[i]);
    return true;
}

// The body of the LAN thread, which owns the server socket and the client records. It keeps
// running through network losses, moving between the three states until the thread is told to
// stop.
void __lpc_task_cb(void *arg)
{
    auto *lpc = static_cast<lan_pro_cntl *>(arg);
    lpc_state_e st = LPC_WAIT_NW;
    while (thread_running(lpc)) {
        switch (st) {
        case LPC_WAIT_NW:
            if (get_gw_nw_status() != GNS_WAN_INVALID)
                st = LPC_SETUP;
            else
                board_sleep_ms(LAN_NW_POLL_MS);
            break;
        case LPC_SETUP:
            // A failed setup goes back to waiting for the network, so it is retried after
            // LAN_NW_POLL_MS for as long as it takes.
            st = setup_server(lpc) == OPRT_OK ? LPC_SERVE : LPC_WAIT_NW;
            if (st == LPC_WAIT_NW)
                board_sleep_ms(LAN_NW_POLL_MS);
            break;
        case LPC_SERVE:
            if (!serve_pass(lpc))
                st = LPC_WAIT_NW;
            break;
        }
    }
    close_all(lpc);
    // This must stay the last use of lpc: release() frees the record once it sees the flag.
    __atomic_store_n(&lpc->thrd_done, 1, __ATOMIC_RELEASE);
}

// The "cmmod" handler of the LAN send message: a data-point report as frame 8 to every app.
void __lan_dp_report_cb(MSG_ENTRY_S *msg)
{
    // The handler holds a reference to the shared data, so each way out has to give it back with
    // dec_rfc_data.
    auto *rfc = static_cast<RFC_DATA_S *>(msg->pMsgData);
    lan_pro_cntl *lpc = lan_cntl_get();
    // Without a connection the report is dropped before the work of packing it.
    if (!lpc || __get_lpc_socket_num() == 0) {
        PR_DEBUG("no socket connect. return");
        dec_rfc_data(rfc);
        return;
    }
    auto *m = static_cast<sf_rfc_msg_t *>(rfc->data);
    PR_DEBUG("Prepare To Send Lan:%s", m->data);
    uint8_t *out = nullptr;
    uint32_t out_len = 0;
    int ret = pack_data_with_cmd(FRAME_CH_LAN, m->data, 0, m->sn, &out, &out_len);
    if (ret != OPRT_OK) {
        PR_ERR("pack_data_with_cmd error:%d", ret);
        dec_rfc_data(rfc);
        return;
    }
    // The payload goes out as pack_data_with_cmd made it, hence no encryption here. The result is
    // not needed: a failed write has already marked its client.
    send_all(lpc, 0, LAN_FRM_REPORT, LAN_RET_OK, out, out_len, 0);
    Free(out);
    dec_rfc_data(rfc);
}

void close_disc_socket(lan_pro_cntl *lpc)
{
    if (lpc->disc_fd >= 0)
        unw_close(lpc->disc_fd);
    lpc->disc_fd = -1;
}

int discovery_json(char *out, size_t size)
{
    char ip[WIFI_IF_IP_LEN] = {};
    if (gw_get_ip(ip) != OPRT_OK || !ip[0])
        return OPRT_COM_ERROR;
    gw_cntl_t *gw = get_gw_cntl();
    // Until the gateway has an id of its own, the uuid is announced in its place.
    const char *id = gw->gw_if.id[0] ? gw->gw_if.id : gw->gw_base.uuid;
    int n = snprintf(out, size,
                     "{\"ip\":\"%s\",\"gwId\":\"%s\",\"active\":%d,\"ablilty\":0,\"encrypt\":true,"
                     "\"productKey\":\"%s\",\"version\":\"%s\",\"token\":true%s}",
                     ip, id, gw->gw_wsm.stat >= GW_ACTIVATED ? 2 : 0, gw->gw_if.product_key, gw->gw_if.lpv,
                     wired_wifi_cfg_allowed() == 1 ? ",\"wf_cfg\":true" : "");
    // snprintf returns the length it needed, so a value of size or more means that the text was
    // cut: 300 for a 256-byte buffer is refused rather than sent as broken JSON.
    return n > 0 && size_t(n) < size ? n : OPRT_COM_ERROR;
}

// The 5-second announcement, in the "sys_timer" thread.
void __udp_dev_discovery(uint16_t, void *arg)
{
    auto *lpc = static_cast<lan_pro_cntl *>(arg);
    // In this mode no server thread is started, so there is nothing to announce; the timer still
    // runs and each call ends here.
    if (lpc->mode == LAN_MODE_NO_THREAD)
        return;
    if (get_gw_nw_status() == GNS_WAN_INVALID) {
        PR_DEBUG("nw status is not valid");
        return;
    }
    // With the slots used up a new app would be turned away, so the unit stops announcing itself
    // until one is free.
    if (__get_lpc_valid_socket_num() > LAN_CLIENT_MAX - 1) {
        PR_DEBUG("socket Num Too Many,Cannot Send Udp Broadcast");
        return;
    }
    char ip[WIFI_IF_IP_LEN] = {};
    if (gw_get_ip(ip) != OPRT_OK || !ip[0])
        return;
    // The socket is opened on first use, bound to the address of that moment, and kept for later
    // announcements.
    if (lpc->disc_fd < 0) {
        PR_DEBUG("Create UDP Socket To Broadcast");
        int fd = unw_socket_create(UNW_UDP);
        if (fd < 0 || unw_bind_local_ip(fd, ip) != OPRT_OK || unw_set_broadcast(fd) != OPRT_OK) {
            PR_ERR("create socket err");
            if (fd >= 0)
                unw_close(fd);
            return;
        }
        lpc->disc_fd = fd;
    }
    char json[LAN_DISCOVERY_JSON_LEN];
    int jlen = discovery_json(json, sizeof(json));
    if (jlen < 0)
        return;
    uint8_t *enc = nullptr;
    int enc_len = 0;
    // The first default key is used whatever the activation state, unlike the TCP payloads, whose
    // key comes from cur_key.
    if (aes128_ecb_encode(reinterpret_cast<uint8_t *>(json), jlen, &enc, &enc_len, lpc->def_key[0]) != OPRT_OK)
        return;
    uint8_t *frame = nullptr;
    uint32_t flen = 0;
    int ret = lan_frame_build(0, LAN_FRM_DISCOVERY, LAN_RET_OK, enc, uint32_t(enc_len), &frame, &flen);
    aes_buf_free(enc);
    if (ret != OPRT_OK)
        return;
    ret = unw_send_to(lpc->disc_fd, frame, flen, LAN_BROADCAST_ADDR, LAN_UDP_PORT);
    if (ret != int(flen)) {
        PR_ERR("sendto Failed,len:%d ret:%d,errno:%d port:%d", int(flen), ret, unw_get_errno(), LAN_UDP_PORT);
        // Closing makes the next announcement open a new socket on the address valid by then,
        // which is also how it recovers after an address change.
        close_disc_socket(lpc);
    }
    Free(frame);
}

// Undoes lan_pro_cntl_init, also when that stopped half-way: each step is skipped if its field
// still has the "not taken" value. The message handler and the timer go first because both use the
// record, then the thread, then the mutex it locks.
void release(lan_pro_cntl *lpc)
{
    if (lpc->send_msg != GW_MSG_ID_NONE)
        cmmod_unreg_msgcb(lpc->send_msg);
    if (lpc->disc_tm != 0xFFFF)
        sys_delete_timer(lpc->disc_tm);
    if (lpc->thrd) {
        DeleteThrdHandle(lpc->thrd);
        // The thread closes its sockets on the way out; it still reads the record until then.
        while (!__atomic_load_n(&lpc->thrd_done, __ATOMIC_ACQUIRE))
            board_sleep_ms(SYS_TIMER_PASS_MS);
    }
    close_disc_socket(lpc);
    if (lpc->mutex)
        DestroyMutex(lpc->mutex);
    memset(lpc->def_key, 0, sizeof(lpc->def_key));
    Free(lpc);
}

}  // namespace

int lan_pro_cntl_init(int mode)
{
    std::lock_guard<std::mutex> g(g_init_lock);
    if (lan_cntl_get()) {
        PR_NOTICE("lan is inited before");
        return OPRT_OK;
    }
    auto *lpc = static_cast<lan_pro_cntl *>(Malloc(sizeof(lan_pro_cntl)));
    if (!lpc) {
        PR_ERR("Malloc lan_pro_cntl fails");
        return OPRT_MALLOC_FAILED;
    }
    memset(lpc, 0, sizeof(*lpc));
    // Zero is a valid descriptor, so after the memset both sockets need -1 to count as closed; the
    // timer and message ids below get their own "not taken" values for the same reason.
    lpc->serv_fd = -1;
    lpc->disc_fd = -1;
    lpc->mode = mode;
    lpc->disc_tm = 0xFFFF;
    lpc->send_msg = GW_MSG_ID_NONE;
    for (int i = 0; i < LAN_SET_DEF_KEYS; i++)
        lan_settings_default_key(i, lpc->def_key[i]);
    int ret = CreateMutexAndInit(&lpc->mutex);
    if (ret != OPRT_OK) {
        PR_ERR("create mutex fails");
        // Cleared so that release() does not destroy a mutex that was not created.
        lpc->mutex = nullptr;
        release(lpc);
        return ret;
    }
    if (mode != LAN_MODE_NO_THREAD) {
        THRD_CREATE_PARAM_S p = {LPC_STACK, LPC_PRIORITY, LPC_THREAD_NAME};
        ret = CreateAndStart(&lpc->thrd, nullptr, nullptr, __lpc_task_cb, lpc, &p);
        if (ret != OPRT_OK) {
            PR_ERR("start thread fails %d", ret);
            // Cleared so that release() does not wait for a thread that never ran.
            lpc->thrd = nullptr;
            release(lpc);
            return ret;
        }
    }
    // The timer gets the record as its argument, so it does not depend on lan_cntl_set having been
    // called.
    ret = sys_add_timer(__udp_dev_discovery, lpc, &lpc->disc_tm);
    if (ret == OPRT_OK)
        ret = sys_start_timer(lpc->disc_tm, LAN_DISCOVERY_MS, 1);
    if (ret == OPRT_OK)
        ret = cmmod_take_free_msgid(__lan_dp_report_cb, &lpc->send_msg);
    PR_DEBUG("cmmod register finish %d", ret);
    if (ret != OPRT_OK) {
        release(lpc);
        return ret;
    }
    // Published last, once everything has succeeded; until then the send functions find no record
    // and return an error.
    lan_cntl_set(lpc);
    return OPRT_OK;
}

int lan_pro_cntl_exit(void)
{
    std::lock_guard<std::mutex> g(g_init_lock);
    lan_pro_cntl *lpc = lan_cntl_get();
    if (!lpc)
        return OPRT_OK;
    // Withdrawn before the teardown, so later send calls find no record. This function must not be
    // called from the LAN thread, for instance from a P2P or permit-join callback: release() would
    // wait for that same thread to end.
    lan_cntl_set(nullptr);
    release(lpc);
    return OPRT_OK;
}

int lan_ipc_frm_register_cb(LAN_IPC_FRM_CB cb)
{
    std::lock_guard<std::mutex> g(g_ipc_lock);
    // The first registration wins: a later one returns OPRT_OK but its callback is ignored until
    // lan_ipc_frm_unregister_cb is called.
    if (g_ipc_set) {
        PR_NOTICE("IPC frm cb is inited before");
        return OPRT_OK;
    }
    g_ipc_cb = cb;
    g_ipc_set = true;
    return OPRT_OK;
}

int lan_ipc_frm_unregister_cb(void)
{
    std::lock_guard<std::mutex> g(g_ipc_lock);
    g_ipc_cb = nullptr;
    g_ipc_set = false;
    return OPRT_OK;
}

int lan_ipc_tcp_send(const char *text, uint32_t len)
{
    lan_pro_cntl *lpc = lan_cntl_get();
    if (!text || !len)
        return OPRT_INVALID_PARM;
    if (!lpc)
        return OPRT_LAN_NO_CLIENT;
    // Goes encrypted to every healthy slot holder, not just to the client whose P2P frame came in.
    int ret = send_all(lpc, 0, LAN_FRM_P2P, LAN_RET_OK, reinterpret_cast<const uint8_t *>(text), len, 1);
    PR_DEBUG("LAN p2p CMD SEND over");
    return ret;
}

int lan_data_report_cb(uint32_t type, uint32_t ret_code, const uint8_t *payload, uint32_t len)
{
    lan_pro_cntl *lpc = lan_cntl_get();
    // The payload is sent as given, without encryption, so the caller has to supply it in its
    // final form. Having no slot holder is logged only for debugging but still returned to the
    // caller.
    int ret = lpc ? send_all(lpc, 0, type, ret_code, payload, len, 0) : OPRT_LAN_NO_CLIENT;
    if (ret == OPRT_LAN_NO_CLIENT)
        PR_DEBUG("lan no client");
    return ret;
}
