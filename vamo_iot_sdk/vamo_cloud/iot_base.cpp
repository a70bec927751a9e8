// Start-up of the device core, the device credentials, product binding and the banner.
#include <mbedtls/sha256.h>

#include <cstring>

#include "cmmod.h"
#include "dev_cntl.h"
#include "gw_cntl.h"
#include "uni_error.h"
#include "uni_log.h"
#include "vamo_iot_api.h"
#include "vamo_tls.h"
#include "work_queue.h"
#include "adapter_platform.h"

#ifndef VAMO_TOOLCHAIN_NAME
// Brings up the device core and exposes its identity, state and log settings. vamo_iot_init_params
// opens the encrypted store and starts the logging, work queue and TLS services; the functions
// that store the device credentials and bind the product build on that. The credentials go to the
// store, while callbacks, device id and work state live in the shared gateway control block that
// get_gw_cntl returns. The remaining entries are thin accessors to that block, the data points and
// the logger.
#define VAMO_TOOLCHAIN_NAME "linux-gcc"
#endif

namespace {

// The adjacent literals join into one constant at compile time, so the pointer stays valid for the
// whole run. Date and time are those of compiling this source file.
constexpr const char *SDK_INFO =
    "<VAMO IPC SDK V:4.8.9 >\r\n"
    "< VAMO IOT SDK V:4.1.1 BS:30.01_PT:2.2_LAN:3.3_CAD:1.0.1_CD:1.0.0 >\r\n"
    "IPC DEFS < ENABLE_ECHO_SHOW:0 ENABLE_CHROMECAST:0 ENABLE_CLOUD_STORAGE:1 >'\r\n"
    "< BUILD AT:" __DATE__ "_" __TIME__ " BY " VAMO_TOOLCHAIN_NAME " FOR linux_wired >\r\n";

// The store key is derived at run time from material spread over the program, the same on
// every start so stored data stays readable; it is never stored or logged.
void make_db_key(uint8_t key[VAMO_DB_KEY_LEN])
{
    static const uint8_t PART_A[] = {0x5d, 0x21, 0x9a, 0x47, 0xc3, 0x0e, 0x71, 0xb8,
                                     0x2f, 0xe6, 0x13, 0x84, 0x6a, 0xd9, 0x35, 0x50};
    // The bytes, the text and the order in which they are hashed together determine the key; a
    // change to any of them makes an existing store unreadable.
    static const char PART_B[] = "wd-store:monitor";
    uint8_t digest[32];
    mbedtls_sha256_context ctx;
    mbedtls_sha256_init(&ctx);
    // The 0 selects SHA-256 instead of SHA-224, so the digest fills its 32 bytes, and
    // VAMO_DB_KEY_LEN may be no larger than that.
    mbedtls_sha256_starts_ret(&ctx, 0);
    mbedtls_sha256_update_ret(&ctx, PART_A, sizeof(PART_A));
    // The size less one keeps the terminating NUL out of the hash, leaving 16 characters.
    mbedtls_sha256_update_ret(&ctx, reinterpret_cast<const uint8_t *>(PART_B), sizeof(PART_B) - 1);
    mbedtls_sha256_finish_ret(&ctx, digest);
    mbedtls_sha256_free(&ctx);
    memcpy(key, digest, VAMO_DB_KEY_LEN);
    memset(digest, 0, sizeof(digest));
}

// Passes ret through so that a caller can log and return in one statement; fmt must hold exactly
// one %d.
int fail(const char *fmt, int ret)
{
    PR_ERR(fmt, ret);
    return ret;
}

int soc_init(const gw_cbs_t *cbs, const char *pk, const char *swv, const char *mcu_swv, uint8_t tp)
{
    if (!cbs || !pk || !swv || !mcu_swv)
        return OPRT_INVALID_PARM;
    const uint8_t attach = 0;
    int ret = gw_cntl_init(&attach, pk, swv, mcu_swv, tp, nullptr, 0);
    if (ret != OPRT_OK)
        return ret;
    // Set only after gw_cntl_init has succeeded. The record is copied, so the caller's own may go
    // away, but the functions it points to must remain.
    get_gw_cntl()->gw_cbs = *cbs;
    return OPRT_OK;
}

}  // namespace

// Runs the stages in a fixed order and returns the code of the first one that fails; the stages
// already started are not undone.
int vamo_iot_init_params(const char *fs_storage_path, const vamo_iot_log_param_t *log_param)
{
    int ret = adapter_platform_init();
    if (ret != OPRT_OK)
        return fail("adapter_platform_init err %d", ret);
    if (!fs_storage_path) {
        PR_ERR("NULL fs_storge_path");
        return OPRT_INVALID_PARM;
    }
    uint8_t key[VAMO_DB_KEY_LEN];
    make_db_key(key);
    PR_DEBUG("init fs. Path: %s ", fs_storage_path);
    ret = ws_db_init(fs_storage_path, key, VAMO_DB_KEY_LEN);
    // Wiped before the result is tested, so the key leaves the stack on failure as well.
    memset(key, 0, sizeof(key));
    if (ret != OPRT_OK)
        return fail("db init fails %d", ret);
    ret = smart_frame_init();
    if (ret != OPRT_OK)
        return fail("smart frame init fails %d", ret);
    // The texts of the record are bounded copies: a field may lack its terminator.
    char platform[VAMO_LOG_PLATFORM_LEN] = {};
    char log_dir[VAMO_LOG_DIR_LEN] = {};
    if (log_param) {
        // The arrays start zeroed and the last byte is never written, so the copies are terminated
        // even if the source fills its field.
        memcpy(platform, log_param->platform, sizeof(platform) - 1);
        memcpy(log_dir, log_param->log_dir, sizeof(log_dir) - 1);
    }
    // Without a log record the storage path doubles as the log directory.
    ret = log_serv_init(log_param ? platform : nullptr, log_param ? log_dir : fs_storage_path);
    if (ret != OPRT_OK)
        return fail("log_serv_init err %d", ret);
    ret = vq_work_queue_init();
    if (ret != OPRT_OK)
        return fail("vq_work_queue init fails %d", ret);
    ret = vamo_tls_init();
    if (ret != OPRT_OK)
        return fail("vamo tls init fails %d", ret);
    return OPRT_OK;
}

const char *vamo_iot_get_sdk_info(void) { return SDK_INFO; }

// Stores the credentials. A changed identity also clears the work state and deletes the device
// records, while the same identity again returns early and leaves them untouched.
int vamo_iot_set_gw_base_info(const vamo_gw_base_info_t *info)
{
    if (!info || !info->uuid || !info->auth_key || !info->uuid[0] || !info->auth_key[0])
        return OPRT_INVALID_PARM;
    gw_base_if stored;
    memset(&stored, 0, sizeof(stored));
    int rd = wd_gw_base_if_read(&stored);
    gw_base_if fresh;
    // Zeroing first makes the memcmp below dependable: bytes past the texts and any padding would
    // otherwise hold chance values and make equal credentials look different.
    memset(&fresh, 0, sizeof(fresh));
    strncpy(fresh.uuid, info->uuid, GW_UUID_LEN);
    strncpy(fresh.auth_key, info->auth_key, GW_AUTH_KEY_LEN);
    // Takes part in the comparison, so a stored record with prod_test set counts as different even
    // when uuid and key match.
    fresh.prod_test = 0;
    if (rd == OPRT_OK && memcmp(&fresh, &stored, sizeof(fresh)) == 0)
        return OPRT_OK;
    int ret = wd_gw_base_if_write(&fresh);
    if (ret != OPRT_OK)
        return ret;
    gw_wsm_t wsm;
    memset(&wsm, 0, sizeof(wsm));
    ret = wd_gw_wsm_write(&wsm);
    if (ret != OPRT_OK)
        return ret;
    return wd_dev_if_delete_all();
}

int vamo_iot_set_region(const char *region)
{
    if (!region)
        return OPRT_INVALID_PARM;
    gw_set_preset_region(region);
    return OPRT_OK;
}

// With no separate MCU the one version text serves for both.
int vamo_iot_soc_init(const gw_cbs_t *cbs, const char *product_key, const char *swv)
{
    return soc_init(cbs, product_key, swv, swv, 0);
}

int vamo_iot_mcu_init(const gw_cbs_t *cbs, const char *product_key, const char *swv, const char *mcu_swv)
{
    return soc_init(cbs, product_key, swv, mcu_swv, 1);
}

// Gives access to the id in the control block, not a copy, so the caller must not free it.
const char *vamo_iot_get_dev_id(void) { return get_gw_cntl()->gw_if.id; }

int vamo_iot_get_wsm_stat(void) { return get_gw_cntl()->gw_wsm.stat; }

int vamo_iot_set_log_attr(int level) { return uni_log_set_level(static_cast<unsigned int>(level)); }

int vamo_iot_set_log_file(FILE *fp) { return uni_log_set_file(fp); }

int vamo_iot_set_log_time_flag(int flag) { return uni_log_set_ms_stamp(flag); }

dp_cntl *vamo_iot_find_dp_entry(const char *dev_id, uint8_t dp_id) { return get_dev_dp_cntl(dev_id, dp_id); }

void *vamo_iot_find_dp_property(const char *dev_id, uint8_t dp_id)
{
    dp_cntl *dp = get_dev_dp_cntl(dev_id, dp_id);
    // The null test matters because the address of a member taken from a null entry would not be a
    // usable null pointer.
    return dp ? &dp->prop : nullptr;
}
