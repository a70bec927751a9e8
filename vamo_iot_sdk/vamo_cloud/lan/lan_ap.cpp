// Network configuration in access-point mode: the app sends the SSID, pass phrase and token
// in one UDP frame to port 6669, plain (type 1) or encrypted with the access-point key
// (type 20). Nothing in this system starts it.
#include <cjson/cJSON.h>

#include <cstring>
#include <mutex>

#include "aes_inf.h"
#include "board/board.h"
#include "lan_pro.h"
#include "lan_settings.h"
#include "mem_pool.h"
#include "sys_timer.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_network.h"
#include "uni_thread.h"

namespace {

constexpr uint16_t AP_STACK = 4096;
constexpr uint32_t AP_PRIORITY = 4;
constexpr int AP_RECV_TIMEOUT_MS = 200;  // so a stop is seen

struct ap_cfg_t {
    int fd;
    THRD_HDL_T thrd;
    LAN_AP_NW_CFG_CB cb;
    int done;  // set atomically as the thread leaves
};

// Held by start and stop for their whole length, including the wait for the thread to end, so the
// two cannot overlap on g_ap.
std::mutex g_lock;
ap_cfg_t *g_ap = nullptr;

// The frame's text, NUL-terminated in a new Malloc block; null when it cannot be read.
char *frame_text(const lan_rx_frame_t &f)
{
    // The payload has no terminator of its own, so the copy is one byte longer; an empty payload
    // gives an empty text, which then fails as JSON.
    if (f.type == LAN_FRM_AP_PLAIN) {
        auto *t = static_cast<char *>(Malloc(int(f.len) + 1));
        if (t) {
            memcpy(t, f.payload, f.len);
            t[f.len] = 0;
        }
        return t;
    }
    if (f.type != LAN_FRM_AP_ENC || f.len == 0)
        return nullptr;
    uint8_t key[LAN_SET_SEED_LEN];
    if (lan_settings_ap_key(key) != OPRT_OK)
        return nullptr;
    uint8_t *plain = nullptr;
    int plen = 0;
    int ret = aes128_ecb_decode(f.payload, int(f.len), &plain, &plen, key);
    // The key is wiped before the result is looked at, so the failure path leaves no copy on the
    // stack either.
    memset(key, 0, sizeof(key));
    if (ret != OPRT_OK)
        return nullptr;
    auto *t = static_cast<char *>(Malloc(plen + 1));
    if (t) {
        memcpy(t, plain, size_t(plen));
        t[plen] = 0;
    }
    aes_buf_free(plain);
    return t;
}

// 0 once the callback took the configuration.
int handle_frame(ap_cfg_t *ap, const uint8_t *buf, uint32_t n)
{
    // The length field at offset 12 and the last four bytes are read below, so a short datagram
    // has to be turned away first.
    if (n < LAN_APP_FRAME_MIN) {
        PR_ERR("Rev Data Too short %d %d", int(n), int(LAN_APP_FRAME_MIN));
        return OPRT_COM_ERROR;
    }
    if (lan_get_be32(buf + 12) + LAN_FIXED_LEN > LAN_AP_FRAME_MAX) {
        PR_ERR("Frame is Too Big To Recv");
        return OPRT_COM_ERROR;
    }
    lan_rx_frame_t f;
    uint32_t used = 0;
    // One datagram carries one configuration: the first good frame is taken and the count of used
    // bytes is ignored. The payload in f points into buf and is not a copy.
    if (lan_frame_scan(buf, n, &f, &used) != LAN_SCAN_FRAME) {
        PR_ERR("check tail fails:0x%x", lan_get_be32(buf + n - 4));
        return OPRT_COM_ERROR;
    }
    char *text = frame_text(f);
    // cJSON keeps its own copies of the strings, so the text can be wiped and freed right after
    // parsing.
    cJSON *js = text ? cJSON_Parse(text) : nullptr;
    if (text) {
        memset(text, 0, strlen(text));
        Free(text);
    }
    cJSON *ssid = js ? cJSON_GetObjectItem(js, "ssid") : nullptr;
    cJSON *token = js ? cJSON_GetObjectItem(js, "token") : nullptr;
    cJSON *pw = js ? cJSON_GetObjectItem(js, "passwd") : nullptr;
    // cJSON_IsString is false for null, so an unreadable text, broken JSON and a missing item all
    // end here; cJSON_Delete accepts null as well.
    if (!cJSON_IsString(ssid) || !cJSON_IsString(token)) {
        // The text holds the pass phrase and the token: only its size is logged.
        PR_ERR("data format error:%s", "(text withheld)");
        cJSON_Delete(js);
        return OPRT_COM_ERROR;
    }
    // A missing, empty or non-text pass phrase reaches the callback as null, which stands for an
    // open network.
    const char *passwd = cJSON_IsString(pw) && pw->valuestring[0] ? pw->valuestring : nullptr;
    // The strings belong to js and are valid until the callback returns. Any result but OPRT_OK
    // makes ap_task go on listening for another frame.
    int ret = ap->cb ? ap->cb(ssid->valuestring, passwd, token->valuestring) : OPRT_COM_ERROR;
    cJSON_Delete(js);
    if (ret != OPRT_OK) {
        PR_ERR("Send Parsed result error:%d", ret);
        return ret;
    }
    PR_NOTICE("Send Parsed Result Success");
    return OPRT_OK;
}

void ap_task(void *arg)
{
    auto *ap = static_cast<ap_cfg_t *>(arg);
    // The spare byte reveals an oversized datagram: it fills the buffer, n becomes
    // LAN_AP_FRAME_MAX + 1, and the check below drops it instead of parsing a cut frame.
    uint8_t buf[LAN_AP_FRAME_MAX + 1];
    while (GetThrdSta(ap->thrd) == STATE_RUNNING) {
        int n = unw_recv_from(ap->fd, buf, sizeof(buf), nullptr, nullptr);
        // A receive timeout also lands here, which brings the loop back to its look at the thread
        // state.
        if (n <= 0)
            continue;
        if (uint32_t(n) > LAN_AP_FRAME_MAX) {
            PR_ERR("Frame is Too Big To Recv");
            continue;
        }
        if (handle_frame(ap, buf, uint32_t(n)) == OPRT_OK)
            break;
    }
    PR_NOTICE("End While. Finish AP IN UDP Listen");
    // This must stay the last use of ap: release() frees the record once it sees the flag.
    __atomic_store_n(&ap->done, 1, __ATOMIC_RELEASE);
}

// Also serves a half-built record: a null thrd skips the wait and a negative fd skips the close.
// With a thread, the socket and the record outlive it. The callback must not call
// lan_ap_nw_cfg_stop, since the wait here would be for the callback's own thread.
void release(ap_cfg_t *ap)
{
    if (ap->thrd) {
        DeleteThrdHandle(ap->thrd);
        while (!__atomic_load_n(&ap->done, __ATOMIC_ACQUIRE))
            board_sleep_ms(SYS_TIMER_PASS_MS);
    }
    if (ap->fd >= 0)
        unw_close(ap->fd);
    Free(ap);
}

}  // namespace

int lan_ap_nw_cfg_start(LAN_AP_NW_CFG_CB cb)
{
    if (!cb)
        return OPRT_INVALID_PARM;
    std::lock_guard<std::mutex> g(g_lock);
    // A second start succeeds without taking the new callback. This holds even after the thread
    // has finished with a configuration, until stop clears g_ap.
    if (g_ap)
        return OPRT_OK;
    auto *ap = static_cast<ap_cfg_t *>(Malloc(sizeof(ap_cfg_t)));
    if (!ap)
        return OPRT_MALLOC_FAILED;
    memset(ap, 0, sizeof(*ap));
    ap->cb = cb;
    ap->fd = unw_socket_create(UNW_UDP);
    if (ap->fd < 0 || unw_set_reuse(ap->fd) != OPRT_OK || unw_bind(ap->fd, 0, LAN_AP_UDP_PORT) != OPRT_OK ||
        unw_set_timeout(ap->fd, AP_RECV_TIMEOUT_MS, 0) != OPRT_OK) {
        PR_ERR("create socket err");
        release(ap);
        return OPRT_COM_ERROR;
    }
    THRD_CREATE_PARAM_S p = {AP_STACK, AP_PRIORITY, "udp_ap_v3"};
    int ret = CreateAndStart(&ap->thrd, nullptr, nullptr, ap_task, ap, &p);
    if (ret != OPRT_OK) {
        // No thread will set done, so the handle is cleared to keep release() from waiting for it.
        ap->thrd = nullptr;
        release(ap);
        return ret;
    }
    g_ap = ap;
    return OPRT_OK;
}

int lan_ap_nw_cfg_stop(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_ap)
        return OPRT_OK;
    release(g_ap);
    g_ap = nullptr;
    return OPRT_OK;
}
