// The firmware download: one job at a time in its own thread, the image handed to the
// application chunk by chunk while its keyed digest is computed, progress reported to the
// cloud, and the digest compared with the one the cloud gave.
#include <cstring>
#include <mutex>

#include "gw_cntl.h"
#include "gw_upgrade.h"
#include "../http/http_inf.h"
#include "../https/iot_http_actions.h"
#include "mem_pool.h"
#include "mqc_app.h"
#include "sys_timer.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_string.h"
#include "uni_thread.h"
#include "uni_time.h"

namespace {

// Downloads one image in a thread of its own and checks it against the expected digest. The start
// function claims the gateway's single job slot, copies the request and launches the thread; the
// HTTP client then calls chunk_cb for the pieces, which passes them on and publishes the
// percentage. Progress goes out both from chunk_cb and from a timer, which share g_prog under its
// lock. The thread frees the job before it calls the end callback, so the result is the last thing
// a caller hears.
constexpr uint32_t PCT_SMALL_TOTAL_MAX = 42949671;  // offset x 100 stays inside 32 bits up to here
constexpr uint32_t REPORT_GAP_S = 4;
constexpr uint32_t REPORT_STEP_PCT = 30;
constexpr uint16_t UG_THREAD_STACK = 3072;
constexpr uint32_t UG_THREAD_PRIO = 2;
constexpr const char *UG_THREAD_NAME = "gw_upgrade_func";

// Allocated by gw_upgrade_start and owned by the thread once that runs. An empty dev_id means the
// gateway itself, and a timer_id of 0 means no timer was made.
struct ug_job_t {
    fw_ug_info_t info;
    char dev_id[FW_DEV_ID_LEN + 1];
    GW_UG_DATA_CB data_cb;
    GW_UG_END_CB end_cb;
    void *arg;
    int report;
    uint32_t buf_size;
    uint16_t timer_id;
    THRD_HDL_T thread;
};

// What the progress timer reads: kept apart from the job, which the thread frees.
struct progress_t {
    std::mutex lock;
    uint32_t pct = 0;
    int fw_type = 0;
    char dev_id[FW_DEV_ID_LEN + 1] = {};
};
progress_t g_prog;

// The last progress report of a chunk, kept for the process (0 until the first): read and
// written only by the download thread, one job at a time.
struct last_report_t {
    uint32_t secs;
    uint32_t pct;
};
last_report_t g_last;

uint32_t uptime_s()
{
    uint32_t s = 0;
    uni_get_system_time(&s, nullptr);
    return s;
}

void report_progress(uint32_t pct)
{
    char dev[FW_DEV_ID_LEN + 1];
    int tp;
    {
        // The values are copied under the lock and sent after it, so a slow send does not hold up
        // chunk_cb.
        std::lock_guard<std::mutex> g(g_prog.lock);
        memcpy(dev, g_prog.dev_id, sizeof(dev));
        tp = g_prog.fw_type;
    }
    mqc_upgd_progress_rept_v41(pct, dev[0] ? dev : nullptr, tp);
}

void progress_tick(uint16_t, void *)
{
    uint32_t pct;
    {
        std::lock_guard<std::mutex> g(g_prog.lock);
        pct = g_prog.pct;
    }
    report_progress(pct);
}

int report_status(const ug_job_t *job, int status)
{
    return job->dev_id[0] ? http_dev_upgrd_stat_update(job->dev_id, job->info.cloud_tp, status)
                          : http_gw_upgrd_stat_update(job->info.cloud_tp, status);
}

// One chunk of the image: to the application, then the progress.
int chunk_cb(void *data, uint32_t total, uint32_t offset, uint8_t *buf, uint32_t len, uint32_t *left)
{
    auto *job = static_cast<ug_job_t *>(data);
    int ret = job->data_cb(&job->info, total, offset, buf, len, left, job->arg);
    // An error from the application is returned to the HTTP client and skips the progress update.
    if (ret != OPRT_OK)
        return ret;
    uint32_t pct = gw_upgrade_percent(offset + len, total);
    {
        std::lock_guard<std::mutex> g(g_prog.lock);
        g_prog.pct = pct;
    }
    // This switch silences only the reports made here; the timer started by the thread reports for
    // any job.
    if (!job->report)
        return OPRT_OK;
    uint32_t now = uptime_s();
    // Sent when more than 4 seconds have passed, when 30 points were gained since the last report
    // (after 20 that is 50), or at the top value, though then at most once per second.
    bool due = now - g_last.secs > REPORT_GAP_S || pct >= g_last.pct + REPORT_STEP_PCT ||
               (pct == GW_UG_PROGRESS_MAX && now != g_last.secs);
    if (due) {
        report_progress(pct);
        g_last = {now, pct};
    }
    return OPRT_OK;
}

bool digest_matches(const uint8_t digest[HTTP_DIGEST_LEN], const char *expected)
{
    char hex[2 * HTTP_DIGEST_LEN + 1];
    bytes_to_hex_upper(hex, digest, HTTP_DIGEST_LEN);
    // The computed text is upper case and the comparison is exact, so the expected digest must be
    // upper case too; one that is too short fails at its terminator.
    return strncmp(hex, expected, 2 * HTTP_DIGEST_LEN) == 0;
}

void free_job(ug_job_t *job)
{
    gw_cntl_t *gw = get_gw_cntl();
    if (job->timer_id)
        sys_delete_timer(job->timer_id);
    {
        UniLockGuard g(gw->mutex);
        // The slot is cleared before the memory goes, so the gateway record never points to a
        // freed job. From here on a new download can be started.
        gw->upgrade_job = nullptr;
    }
    memset(job, 0, sizeof(*job));
    Free(job);
}

void upgrade_thread(void *arg)
{
    auto *job = static_cast<ug_job_t *>(arg);
    int ret = report_status(job, GW_UG_STAT_DOWNLOADING);
    PR_NOTICE("download begin, set upgrade status %d", GW_UG_STAT_DOWNLOADING);
    // A failed status update does not stop the download, because the image matters more than the
    // cloud's display of it.
    if (ret != OPRT_OK)
        PR_ERR("update upgrade-status fails %d %s, continue to download file", ret, job->info.sw_ver);
    PR_NOTICE("set download buf size:%u", job->buf_size);
    sys_start_timer(job->timer_id, GW_UG_PROGRESS_MS, 1);
    const char *key = get_gw_cntl()->gw_actv.key;
    uint8_t digest[HTTP_DIGEST_LEN] = {};
    ret = httpc_get_file_v10(job->info.fw_url, job->buf_size, chunk_cb, job, job->info.file_size,
                             reinterpret_cast<const uint8_t *>(key), uint32_t(strlen(key)), digest);
    if (ret != OPRT_OK) {
        PR_ERR("downlaod file fails %d %s", ret, job->info.fw_url);
        report_status(job, GW_UG_STAT_FAILED);
    } else if (digest_matches(digest, job->info.fw_hmac)) {
        // No success status is sent from here; the good result reaches the caller through end_cb,
        // which can report it once the image is in use.
        PR_NOTICE("file hmac check success.");
    } else {
        PR_ERR("file hmac check fail.");
        report_status(job, GW_UG_STAT_FAILED);
        ret = OPRT_COM_ERROR;
    }
    sys_stop_timer(job->timer_id);
    // Ends the upgrade state on success and failure alike, so timer runs upload their log again.
    set_gw_ext_stat(EXT_NORMAL_S);
    // Both are read out first, because free_job wipes the job before the callback runs.
    GW_UG_END_CB end_cb = job->end_cb;
    void *end_arg = job->arg;
    DeleteThrdHandle(job->thread);
    free_job(job);
    if (end_cb)
        end_cb(ret, end_arg);
}

}  // namespace

uint32_t gw_upgrade_percent(uint32_t offset, uint32_t total)
{
    // Up to the limit, offset * 100 fits in 32 bits (42949671 * 100 = 4294967100); above it both
    // sides are scaled down first. The + 1 prevents a division by zero and keeps a full image just
    // under 100: 1000 of 1000 bytes gives 100000 / 1001 = 99.
    uint32_t pct = total <= PCT_SMALL_TOTAL_MAX ? offset * 100 / (total + 1) : (offset / 100) / (total / 10000 + 1);
    return pct > GW_UG_PROGRESS_MAX ? GW_UG_PROGRESS_MAX : pct;
}

int gw_upgrade_start(const char *dev_id, const fw_ug_info_t *info, GW_UG_DATA_CB data_cb, GW_UG_END_CB end_cb,
                     void *arg, int report, uint32_t buf_size)
{
    if (!info || !data_cb)
        return OPRT_GW_UG_ARGS;
    gw_cntl_t *gw = get_gw_cntl();
    auto *job = static_cast<ug_job_t *>(Malloc(sizeof(ug_job_t)));
    if (!job)
        return OPRT_GW_UG_NOMEM;
    memset(job, 0, sizeof(*job));
    {
        UniLockGuard g(gw->mutex);
        // Testing and claiming the slot under one lock lets only one of two simultaneous starts
        // through.
        if (gw->upgrade_job) {
            Free(job);
            return OPRT_GW_UG_BUSY;
        }
        gw->upgrade_job = job;
    }
    memcpy(&job->info, info, sizeof(job->info));
    // The copied texts are cut at their last byte, so the string functions used later stop inside
    // the fields even if the caller left out a terminator.
    job->info.fw_url[FW_URL_LEN] = job->info.sw_ver[FW_VER_LEN] = job->info.fw_hmac[FW_HMAC_LEN] = 0;
    if (dev_id)
        snprintf(job->dev_id, sizeof(job->dev_id), "%s", dev_id);
    job->data_cb = data_cb;
    job->end_cb = end_cb;
    job->arg = arg;
    job->report = report;
    job->buf_size = buf_size ? buf_size : GW_UG_BUF_DEFAULT;
    {
        // Reset before the timer and thread exist, so a first report cannot show the previous
        // job's device or percentage.
        std::lock_guard<std::mutex> g(g_prog.lock);
        g_prog.pct = 0;
        g_prog.fw_type = gw_local_tp_to_cloud(job->info.tp);
        memcpy(g_prog.dev_id, job->dev_id, sizeof(g_prog.dev_id));
    }
    int ret = sys_add_timer(progress_tick, nullptr, &job->timer_id);
    if (ret == OPRT_OK) {
        THRD_CREATE_PARAM_S p = {UG_THREAD_STACK, UG_THREAD_PRIO, UG_THREAD_NAME};
        ret = CreateAndStart(&job->thread, nullptr, nullptr, upgrade_thread, job, &p);
    }
    if (ret != OPRT_OK)
        free_job(job);
    return ret;
}

int vamo_iot_upgrade_gw(const fw_ug_info_t *info, GW_UG_DATA_CB data_cb, GW_UG_END_CB end_cb, void *arg,
                        uint32_t buf_size)
{
    return gw_upgrade_start(nullptr, info, data_cb, end_cb, arg, 1, buf_size);
}
