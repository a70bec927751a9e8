// P2P credentials. The configuration the cloud hands out and the password the device makes
// live in the key-value store; this module fetches, makes, reports and reads them. One lock
// makes "make, report, store" of a password one step, so two callers on a fresh device (the
// MQTT permit and the transfer start) never leave the cloud and the store with different
// passwords. The configuration fetch sleeps between attempts and so runs on the caller's own
// thread or on the module's worker, never on the system timer's.
#include "vamo_ipc_p2p_auth.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "gw_cntl.h"
#include "gw_active.h"
#include "http_gw_fields.h"
#include "iot_httpc.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_system.h"
#include "vamo_ipc_api.h"

namespace {

// iot_gw_reset_cb empties these three entries under the same names, written out there as literals,
// so a renamed key has to be changed there as well.
constexpr const char *KEY_AUTH_INFO = "p2p_auth_info";
constexpr const char *KEY_PWD = "p2p_pwd";
constexpr const char *KEY_TYPE = "p2p_type";
constexpr const char *CFG_TYPE_TEXT = "4";  // "p2p_type" of a current configuration
constexpr const char *P2P_USER = "admin";

constexpr const char *ACT_CFG_GET = "vamo.device.ipc.p2p.config.get";
constexpr const char *ACT_CFG_GET_VER = "2.0";
constexpr size_t CFG_BODY_LEN = 64;
constexpr const char *ACT_PWD_UPDATE = "vamo.device.ipc.password.update";
constexpr const char *ACT_PWD_UPDATE_VER = "1.0";
constexpr size_t PWD_BODY_LEN = 128;

constexpr uint32_t PWD_NUMBER_MASK = 0xFFFFFF;  // six hexadecimal digits
// Twenty attempts with 500 ms after each make 10 s of waiting, plus the time of the requests,
// before vamo_ipc_p2p_get_pw gives up.
constexpr int PWD_REPORT_ATTEMPTS = 20;
constexpr uint32_t PWD_REPORT_WAIT_MS = 500;
constexpr uint32_t PERMIT_FAILS_BEFORE_ALARM = 20;  // above this many the gateway shows state 7

// The configuration fetch waits 1 s between attempts and never gives up: without the
// configuration no phone can view until the next start.
constexpr uint32_t CFG_RETRY_WAIT_MS = 1000;
constexpr int CFG_RETRY_LOG_EVERY = 5;
constexpr size_t FETCH_WORKER_STACK = 256 * 1024;  // TLS handshakes run on it

// The two locks are independent: no function here takes one while it holds the other. The flag and
// the failure count are atomic because the reset clears them without taking pwd_lock.
struct p2p_auth_state_t {
    std::mutex pwd_lock;              // make, report and store one password at a time
    std::mutex fetch_lock;            // one configuration fetch at a time
    std::atomic<int> pwd_reported{0};  // the permit's flag
    std::atomic<uint32_t> permit_fails{0};
    std::atomic<int> worker_running{0};
};

p2p_auth_state_t g_p2p;

struct fetch_job_t {
    vamo_ipc_p2p_auth_done_cb done;
    void *arg;
};

// Cuts a text that does not fit and terminates it either way. size must be at least 1, since size
// - 1 would wrap at 0; with size 8 at most 7 characters are copied.
void copy_bounded(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// A stored text into buf (cut to size - 1); the store's result, -1 when empty.
int kv_text_read(const char *key, char *buf, size_t size)
{
    buf[0] = '\0';
    uint8_t *data = nullptr;
    uint32_t len = 0;
    int ret = wd_common_read(key, &data, &len);
    if (ret == 0 && data) {
        // The length is searched within len, so an entry stored without a terminator is not read
        // past its end.
        size_t n = strnlen(reinterpret_cast<const char *>(data), len);
        n = n < size - 1 ? n : size - 1;
        memcpy(buf, data, n);
        buf[n] = '\0';
    }
    if (data)
        wd_common_free(data);
    if (ret != 0)
        return ret;
    // The reset leaves a single zero byte under the key: the read succeeds but the text is empty,
    // and that counts as not stored.
    return buf[0] ? 0 : IPC_ERR_FAIL;
}

int kv_text_write(const char *key, const char *text)
{
    return wd_common_write(key, reinterpret_cast<const uint8_t *>(text), uint32_t(strlen(text) + 1));
}

// The stored configuration as a tree (the caller deletes it): -1 none, -802 no JSON.
int auth_info_load(cJSON **out)
{
    *out = nullptr;
    uint8_t *data = nullptr;
    uint32_t len = 0;
    int ret = wd_common_read(KEY_AUTH_INFO, &data, &len);
    // An entry of one zero byte, as the reset leaves it, gives n = 0 and is reported like an
    // absent one, not as broken JSON.
    size_t n = (ret == 0 && data) ? strnlen(reinterpret_cast<const char *>(data), len) : 0;
    if (ret != 0 || n == 0) {
        if (data)
            wd_common_free(data);
        PR_ERR("read p2p_auth_info fails ..%d", ret);
        return IPC_ERR_FAIL;
    }
    *out = cJSON_ParseWithLength(reinterpret_cast<const char *>(data), n);
    wd_common_free(data);
    if (!*out) {
        PR_ERR("parse json fails");
        return IPC_ERR_JSON;
    }
    return IPC_OK;
}

// A text member into its field; 1 when it was there. Other kinds of member are ignored.
int member_text(const cJSON *root, const char *name, char *dst, size_t size)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, name);
    if (!cJSON_IsString(item) || !item->valuestring)
        return 0;
    copy_bounded(dst, size, item->valuestring);
    return 1;
}

// "ad" and six lower-case hexadecimal digits of a strong random number.
int pwd_make(char out[P2P_PASSWD_LEN])
{
    // Three bytes are 24 bits, exactly six digits: 0x0a, 0x1b, 0x2c become 0x0a1b2c and the text
    // "ad0a1b2c". The %06x keeps leading zeros, so small numbers do not shorten the password.
    uint8_t b[3];
    if (uni_random_fill(nullptr, b, sizeof(b)) != 0)
        return IPC_ERR_FAIL;
    uint32_t v = (uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]) & PWD_NUMBER_MASK;
    snprintf(out, P2P_PASSWD_LEN, "ad%06x", static_cast<unsigned>(v));
    memset(b, 0, sizeof(b));
    return IPC_OK;
}

// One password made and reported; on success it is stored and copied out. A failed report
// stores nothing.
int pwd_make_report_store(char out[P2P_PASSWD_LEN])
{
    char pw[P2P_PASSWD_LEN];
    int ret = pwd_make(pw);
    if (ret != IPC_OK) {
        PR_ERR("p2p passwd make failed");
        return ret;
    }
    // The cloud is told first and the store written second, so what is stored here is a password
    // whose report succeeded. The caller must already hold pwd_lock; this function does not take
    // it.
    ret = vamo_ipc_p2p_update_pw(pw);
    if (ret == 0) {
        // A failed write is logged but does not change the result: the cloud already has this
        // password, so it is still handed out.
        int w = kv_text_write(KEY_PWD, pw);
        if (w != 0)
            PR_ERR("store p2p_pwd failed %d", w);
        memcpy(out, pw, P2P_PASSWD_LEN);
    }
    memset(pw, 0, sizeof(pw));
    return ret;
}

// Owns the job from here on and frees it before the fetch, which may go on for an unlimited time.
void *fetch_worker(void *p)
{
    fetch_job_t job = *static_cast<fetch_job_t *>(p);
    delete static_cast<fetch_job_t *>(p);
    int ret = vamo_ipc_check_p2p_auth_update();
    // Cleared before the callback runs, so done may itself start another fetch without getting
    // IPC_P2P_ERR_BUSY.
    g_p2p.worker_running.store(0);
    if (job.done)
        job.done(ret, job.arg);
    return nullptr;
}

}  // namespace

// Reads the stored configuration and does not ask the cloud. One known member of the expected kind
// is enough for success; missing texts stay empty from the memset, so a caller that depends on a
// certain field has to check it.
int vamo_ipc_p2p_get_auth_param(vamo_ipc_p2p_auth_param_t *param)
{
    if (!param) {
        PR_ERR("invalid param");
        return IPC_P2P_ERR_NO_INFO;
    }
    memset(param, 0, sizeof(*param));
    cJSON *root = nullptr;
    int ret = auth_info_load(&root);
    if (ret != IPC_OK)
        return ret;
    int found = 0;
    found += member_text(root, "initStr", param->init_str, sizeof(param->init_str));
    found += member_text(root, "crcKey", param->crc_key, sizeof(param->crc_key));
    found += member_text(root, "p2pKey", param->p2p_key, sizeof(param->p2p_key));
    found += member_text(root, "p2pId", param->p2p_id, sizeof(param->p2p_id));
    found += member_text(root, "wakeupServerKey", param->wakeup_key, sizeof(param->wakeup_key));
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "wakeupServerList");
    if (cJSON_IsArray(list)) {
        found++;
        int i = 0;
        const cJSON *srv = nullptr;
        cJSON_ArrayForEach(srv, list) {
            if (i == P2P_WAKEUP_SERVER_CNT)
                break;  // the record holds three
            // An entry of another kind leaves its slot empty but still uses up the index: "a", 5,
            // "b" fills slots 0 and 2.
            if (cJSON_IsString(srv) && srv->valuestring)
                copy_bounded(param->wakeup_server[i], P2P_WAKEUP_SERVER_LEN, srv->valuestring);
            i++;
        }
    }
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(root, "type");
    if (cJSON_IsNumber(type)) {
        found++;
        param->type = type->valueint;
    } else {
        // The default does not raise found, so a configuration without any known member is still
        // refused below.
        param->type = P2P_AUTH_TYPE_DEFAULT;
    }
    cJSON_Delete(root);
    if (!found) {
        PR_ERR("invalid param");
        return IPC_P2P_ERR_NO_INFO;
    }
    return IPC_OK;
}

// buf must hold P2P_ID_LEN bytes; a longer id is cut. It is emptied before the load, so a failure
// leaves an empty text.
int vamo_ipc_p2p_get_id(char *buf)
{
    if (!buf) {
        PR_ERR("input error");
        return IPC_ERR_PARAM;
    }
    buf[0] = '\0';
    cJSON *root = nullptr;
    int ret = auth_info_load(&root);
    if (ret != IPC_OK)
        return ret;
    int found = member_text(root, "p2pId", buf, P2P_ID_LEN);
    cJSON_Delete(root);
    if (!found) {
        PR_ERR("invalid param");
        return IPC_P2P_ERR_NO_INFO;
    }
    return IPC_OK;
}

// The result is that of the password alone: user and local key are filled in even when it fails.
// The call can block for as long as vamo_ipc_p2p_get_pw keeps retrying.
int vamo_ipc_get_p2p_auth(vamo_ipc_p2p_auth_t *auth)
{
    if (!auth) {
        PR_ERR("Invalid Param");
        return IPC_ERR_PARAM;
    }
    memset(auth, 0, sizeof(*auth));
    copy_bounded(auth->user, sizeof(auth->user), P2P_USER);
    // Without a password the transfer module cannot log the phone in: say so, and let the
    // caller try again.
    int ret = vamo_ipc_p2p_get_pw(auth->passwd);
    copy_bounded(auth->local_key, sizeof(auth->local_key), get_gw_cntl()->gw_actv.lckey);
    return ret;
}

// buf needs P2P_PASSWD_LEN bytes and stays empty on failure. The lock is held over the whole retry
// loop, so a permit on another thread waits and then finds the stored password instead of making a
// second one.
int vamo_ipc_p2p_get_pw(char *buf)
{
    if (!buf)
        return IPC_ERR_FAIL;
    buf[0] = '\0';
    std::lock_guard<std::mutex> g(g_p2p.pwd_lock);
    char stored[P2P_PASSWD_LEN];
    if (kv_text_read(KEY_PWD, stored, sizeof(stored)) == 0) {
        memcpy(buf, stored, P2P_PASSWD_LEN);
        memset(stored, 0, sizeof(stored));
        return IPC_OK;
    }
    // Each attempt makes a fresh password, because nothing of a failed one is kept.
    for (int attempt = 1; attempt <= PWD_REPORT_ATTEMPTS; attempt++) {
        if (pwd_make_report_store(buf) == 0)
            return IPC_OK;
        PR_ERR("passwd update failed [%d]", attempt);
        uni_sleep_ms(PWD_REPORT_WAIT_MS);
    }
    PR_ERR("p2p passwd update failed");
    return IPC_ERR_FAIL;
}

// Reports and nothing more: it neither stores the text nor takes pwd_lock, which the callers of
// pwd_make_report_store already hold.
int vamo_ipc_p2p_update_pw(const char *pw)
{
    cJSON *result = nullptr;
    int ret = httpc_ipc_update_p2p_passwd(pw, &result);
    if (ret != 0)
        PR_ERR("passwd update failed");
    cJSON_Delete(result);
    return ret;
}

// One fetch without retries. The reply is printed back as compact JSON and stored whole, so
// members this module does not read are kept too. A failed write is returned as an error, which
// makes the loop in vamo_ipc_check_p2p_auth_update fetch again.
int vamo_ipc_get_p2p_auth_proc(void)
{
    cJSON *result = nullptr;
    int ret = httpc_ipc_get_p2p_cfg(P2P_CFG_TYPE, &result);
    if (ret != 0) {
        cJSON_Delete(result);
        return ret;
    }
    char *text = result ? cJSON_PrintUnformatted(result) : nullptr;
    cJSON_Delete(result);
    if (!text) {
        PR_ERR("get p2p auth failed");
        return IPC_ERR_FAIL;
    }
    ret = kv_text_write(KEY_AUTH_INFO, text);
    cJSON_free(text);
    if (ret != 0)
        PR_ERR("store p2p_auth_info failed %d", ret);
    return ret;
}

// Returns quickly when a current configuration is stored, otherwise blocks until a fetch succeeds.
// fetch_lock is held all that time, so a second caller waits and then looks at the entries the
// first one wrote.
int vamo_ipc_check_p2p_auth_update(void)
{
    std::lock_guard<std::mutex> g(g_p2p.fetch_lock);
    PR_NOTICE("check p2p auth update or not");
    char type[16];
    uint8_t *info = nullptr;
    uint32_t info_len = 0;
    int info_ret = wd_common_read(KEY_AUTH_INFO, &info, &info_len);
    bool have_info = info_ret == 0 && info && strnlen(reinterpret_cast<const char *>(info), info_len) > 0;
    if (info)
        wd_common_free(info);
    // Both entries must fit: a type of "4" beside an emptied configuration, or a configuration
    // with another type, leads to a new fetch.
    if (have_info && kv_text_read(KEY_TYPE, type, sizeof(type)) == 0 && strcmp(type, CFG_TYPE_TEXT) == 0) {
        PR_NOTICE("no need update p2p_auth_info from service");
        return IPC_OK;
    }
    PR_NOTICE("update p2p_auth_info from service, type %d", P2P_CFG_TYPE);
    // The kind of failure makes no difference: a gateway id that is still null gives IPC_ERR_PARAM
    // and is tried again like a network error. Attempts 5, 10, 15 and so on are logged as errors.
    for (int attempt = 1;; attempt++) {
        int ret = vamo_ipc_get_p2p_auth_proc();
        if (ret == 0)
            break;
        if (attempt % CFG_RETRY_LOG_EVERY == 0)
            PR_ERR("get p2p auth retry cnt[%d]", attempt);
        PR_DEBUG("get p2p auth attempt %d failed %d, next in %u ms", attempt, ret,
                 static_cast<unsigned>(CFG_RETRY_WAIT_MS));
        uni_sleep_ms(CFG_RETRY_WAIT_MS);
    }
    PR_NOTICE("get p2p auth info from service");
    // Written after the configuration, as the mark that it is current. If the device stops between
    // the two writes, an outdated type is still outdated and the next check fetches again.
    int ret = kv_text_write(KEY_TYPE, CFG_TYPE_TEXT);
    if (ret != 0)
        PR_ERR("store p2p_type failed %d", ret);
    return ret;
}

// IPC_OK means the worker was started; the outcome reaches done on the worker's thread, so arg
// must stay valid until then. After an error return done is not called.
int vamo_ipc_check_p2p_auth_update_async(vamo_ipc_p2p_auth_done_cb done, void *arg)
{
    int idle = 0;
    // Test and set are one atomic step, so of two simultaneous callers one gets the slot. It
    // covers the worker alone; a direct vamo_ipc_check_p2p_auth_update is kept apart by
    // fetch_lock.
    if (!g_p2p.worker_running.compare_exchange_strong(idle, 1)) {
        PR_ERR("p2p auth fetch already running");
        return IPC_P2P_ERR_BUSY;
    }
    auto *job = new (std::nothrow) fetch_job_t{done, arg};
    if (!job) {
        g_p2p.worker_running.store(0);
        return OPRT_MALLOC_FAILED;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, FETCH_WORKER_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int ret = pthread_create(&tid, &attr, fetch_worker, job);
    pthread_attr_destroy(&attr);
    if (ret != 0) {
        PR_ERR("p2p auth worker start failed %d", ret);
        // No thread took the job over, so it is freed here, and the slot is given back or later
        // calls would stay busy.
        delete job;
        g_p2p.worker_running.store(0);
        return IPC_ERR_FAIL;
    }
    pthread_setname_np(tid, "p2p_auth");
    return IPC_OK;
}

// The stored credentials are emptied before the callback runs, so a restart made by it begins
// without them. The result is IPC_OK even when no callback is set.
int vamo_ipc_p2p_reboot(void)
{
    PR_ERR("p2p unlike error ,reboot system");
    iot_gw_reset_cb();
    auto on_reset = get_gw_cntl()->gw_cbs.on_reset;
    if (on_reset)
        on_reset(2);
    return IPC_OK;
}

int iot_permit_mqtt_connect_cb(void)
{
    if (g_p2p.pwd_reported.load())
        return IPC_OK;
    std::lock_guard<std::mutex> g(g_p2p.pwd_lock);
    char pw[P2P_PASSWD_LEN];
    // The store decides here, under the lock: vamo_ipc_p2p_get_pw may have made the password
    // already, and it does not set the flag itself.
    if (kv_text_read(KEY_PWD, pw, sizeof(pw)) == 0) {
        memset(pw, 0, sizeof(pw));
        g_p2p.pwd_reported.store(1);
        return IPC_OK;
    }
    // One attempt per call without a sleep; repeating is left to the caller.
    int ret = pwd_make_report_store(pw);
    memset(pw, 0, sizeof(pw));
    if (ret == 0) {
        g_p2p.pwd_reported.store(1);
        g_p2p.permit_fails.store(0);
        set_gw_ext_stat(EXT_NORMAL_S);
        return IPC_OK;
    }
    // fails counts the failures before this one, so the comparison first holds at 21: the 22nd
    // failure in a row raises EXT_P2P_PWD_FAIL. A later success resets the count and sets
    // EXT_NORMAL_S again.
    uint32_t fails = g_p2p.permit_fails.load();
    PR_ERR("passwd update failed %d\n", static_cast<int>(fails));
    if (fails > PERMIT_FAILS_BEFORE_ALARM)
        set_gw_ext_stat(EXT_P2P_PWD_FAIL);
    g_p2p.permit_fails.store(fails + 1);
    return IPC_ERR_FAIL;
}

// Call this after the store is emptied, as iot_gw_reset_cb does. In the other order a permit in
// between could still read the old password and set the flag again.
void vamo_ipc_p2p_auth_state_clear(void)
{
    g_p2p.pwd_reported.store(0);
    g_p2p.permit_fails.store(0);
}

int httpc_ipc_p2p_cfg_get_v20(const char *gw_id, int type, cJSON **result)
{
    if (!gw_id) {
        PR_ERR("%s is null", "gw_id");
        return IPC_ERR_PARAM;
    }
    if (!result) {
        PR_ERR("%s is null", "result");
        return IPC_ERR_PARAM;
    }
    char body[CFG_BODY_LEN];
    // The text has at most 20 characters, for {"type":-2147483648}. The post works inside this
    // buffer, so it is given the full size and not the length of the text.
    snprintf(body, sizeof(body), "{\"type\":%d}", type);
    return httpc_ipc_common_post(ACT_CFG_GET, ACT_CFG_GET_VER, nullptr, gw_id, body, sizeof(body), nullptr, result);
}

int httpc_ipc_get_p2p_cfg(int type, cJSON **result)
{
    // Without gateway fields a null id is passed on, and the callee turns it into IPC_ERR_PARAM.
    HTTP_GW_FIELDS_S *f = http_gw_fields();
    return httpc_ipc_p2p_cfg_get_v20(f ? f->id : nullptr, type, result);
}

int httpc_ipc_p2p_passwd_update_v10(const char *gw_id, const char *passwd, cJSON **result)
{
    if (!gw_id) {
        PR_ERR("%s is null", "gw_id");
        return IPC_ERR_PARAM;
    }
    if (!passwd) {
        PR_ERR("%s is null", "p2p_passwd");
        return IPC_ERR_PARAM;
    }
    if (!result) {
        PR_ERR("%s is null", "result");
        return IPC_ERR_PARAM;
    }
    // {"password":"%s"} built by cJSON, so any text stays one well-formed member.
    cJSON *o = cJSON_CreateObject();
    char *text = (o && cJSON_AddStringToObject(o, "password", passwd)) ? cJSON_PrintUnformatted(o) : nullptr;
    cJSON_Delete(o);
    if (!text) {
        PR_ERR("Malloc Fail.");
        return OPRT_MALLOC_FAILED;
    }
    char body[PWD_BODY_LEN];
    size_t n = strlen(text);
    int ret = IPC_ERR_PARAM;
    // IOT_POST_T_ROOM bytes must stay free behind the text for the in-place post. An
    // eight-character password gives {"password":"ad0a1b2c"}, 23 characters.
    if (n + IOT_POST_T_ROOM < sizeof(body)) {
        memcpy(body, text, n + 1);
        ret = httpc_ipc_common_post(ACT_PWD_UPDATE, ACT_PWD_UPDATE_VER, nullptr, gw_id, body, sizeof(body), nullptr,
                                    result);
    } else {
        PR_ERR("%s too long", "p2p_passwd");
    }
    // The printed text and the body both carry the password, so they are overwritten before their
    // memory is given up.
    memset(text, 0, n);
    cJSON_free(text);
    memset(body, 0, sizeof(body));
    return ret;
}

int httpc_ipc_update_p2p_passwd(const char *passwd, cJSON **result)
{
    HTTP_GW_FIELDS_S *f = http_gw_fields();
    return httpc_ipc_p2p_passwd_update_v10(f ? f->id : nullptr, passwd, result);
}
