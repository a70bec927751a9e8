// The online log's store: sequence files of the log directory, their statistics file, the
// network-configuration file and the service's MQTT topics.
#include <cjson/cJSON.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "gw_cntl.h"
#include "log_seq.h"
#include "log_serv_priv.h"
#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"

namespace {

constexpr const char *STAT_FORMAT = "{\"max\":%u,\"last\":%u,\"first\":%u}";
constexpr const char *NETCFG_SEQ_NAMES[] = {"ap_cfg", "smt_cfg"};
constexpr char ENTRY_END = '/';

log_store_t g_store;
std::mutex g_topics_lock;
std::atomic<bool> g_topics_built{false};

void sync_file(FILE *fp)
{
    fflush(fp);
    fsync(fileno(fp));
}

// The size of an open file, or -1.
long file_size(FILE *fp)
{
    if (fseek(fp, 0, SEEK_END) != 0)
        return -1;
    long n = ftell(fp);
    fseek(fp, 0, SEEK_SET);
    return n;
}

// A counter of the statistics: a number the 32-bit counter holds (another would be read as
// some other count, and the sync job would walk that many files).
bool counter(const cJSON *n)
{
    return cJSON_IsNumber(n) && n->valuedouble >= 0 && n->valuedouble <= double(UINT32_MAX);
}

bool parse_stat(const char *text, log_stat_t *st)
{
    cJSON *root = cJSON_Parse(text);
    if (!root) {
        PR_ERR("parse log seq fail.%s", text);
        return false;
    }
    cJSON *mx = cJSON_GetObjectItem(root, "max");
    cJSON *ls = cJSON_GetObjectItem(root, "last");
    cJSON *fs = cJSON_GetObjectItem(root, "first");
    bool ok = counter(mx) && counter(ls) && counter(fs);
    if (ok) {
        st->max = uint32_t(mx->valuedouble);
        st->last = uint32_t(ls->valuedouble);
        st->first = uint32_t(fs->valuedouble);
    } else {
        PR_ERR("parse log seq fail.");
    }
    cJSON_Delete(root);
    return ok;
}

bool netcfg_sequence(const char *name)
{
    for (const char *n : NETCFG_SEQ_NAMES)
        if (strcmp(name, n) == 0)
            return true;
    return false;
}

}  // namespace

log_store_t *log_store(void) { return &g_store; }

// An empty directory keeps the files in the device's "/"; a longer one than the record holds
// is refused rather than cut (a cut path would name another folder).
bool log_store_set_dir(const char *dir)
{
    size_t n = dir ? strnlen(dir, LOG_SERV_DIR_LEN + 1) : 0;
    if (n > size_t(LOG_SERV_DIR_LEN))
        return false;
    if (n)
        memcpy(g_store.dir, dir, n);
    if (n == 0 || g_store.dir[n - 1] != '/')
        g_store.dir[n++] = '/';
    g_store.dir[n] = '\0';
    return true;
}

void log_store_load_stat(void)
{
    if (g_store.stat_fp)
        return;
    g_store.st = {};
    char path[LOG_SERV_DIR_LEN + 32];
    snprintf(path, sizeof(path), "%s%s", g_store.dir, LOG_SERV_STAT_FILE);
    g_store.stat_fp = board_fopen(path, "r+b");
    if (!g_store.stat_fp) {
        PR_NOTICE("log stats open fail,creat it\n");
        g_store.stat_fp = board_fopen(path, "w+b");
        return;
    }
    char buf[LOG_SERV_STAT_SIZE + 1] = {};
    size_t n = fread(buf, 1, LOG_SERV_STAT_SIZE, g_store.stat_fp);
    if (n == 0) {
        // Empty: made at an earlier start, no statistics written since (nothing was stored).
        if (ferror(g_store.stat_fp))
            PR_ERR("log stats ufread fail.");
        else
            PR_NOTICE("log stats ufread fail.");
        return;
    }
    log_stat_t st = {};
    if (parse_stat(buf, &st)) {
        g_store.st = st;
        PR_DEBUG("read from uf. max:%u first:%u last:%u", st.max, st.first, st.last);
    }
}

void log_store_write_stat(void)
{
    if (!g_store.stat_fp)
        return;
    char buf[LOG_SERV_STAT_SIZE] = {};
    snprintf(buf, sizeof(buf), STAT_FORMAT, g_store.st.max, g_store.st.last, g_store.st.first);
    fseek(g_store.stat_fp, 0, SEEK_SET);
    fwrite(buf, 1, sizeof(buf), g_store.stat_fp);
    sync_file(g_store.stat_fp);
    PR_DEBUG("****************write ufstat. %s", buf);
}

void log_store_close(void)
{
    if (g_store.stat_fp)
        fclose(g_store.stat_fp);
    std::lock_guard<std::mutex> g(g_topics_lock);
    memset(&g_store, 0, sizeof(g_store));
    g_topics_built.store(false);
}

// Built once, by whichever thread publishes first (the cmmod, MQTT and logging threads do).
bool log_store_build_topics(void)
{
    if (g_topics_built.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> g(g_topics_lock);
    if (g_topics_built.load(std::memory_order_relaxed))
        return true;
    const char *id = get_gw_cntl()->gw_if.id;
    if (!id[0])
        return false;
    snprintf(g_store.rt_topic, sizeof(g_store.rt_topic), "log/realtime/%s", id);
    snprintf(g_store.runstat_topic, sizeof(g_store.runstat_topic), "log/runstat/%s", id);
    snprintf(g_store.seq_topic, sizeof(g_store.seq_topic), "log/log_seq/%s", id);
    g_topics_built.store(true, std::memory_order_release);
    return true;
}

bool log_store_topics_built(void) { return g_topics_built.load(std::memory_order_acquire); }

void log_store_seq_path(uint32_t index, char *out, size_t size)
{
    snprintf(out, size, "%s%s%u", g_store.dir, LOG_SERV_SEQ_FILE, index);
}

void log_store_netcfg_path(char *out, size_t size)
{
    snprintf(out, size, "%s/%s", g_store.dir, LOG_SERV_NETCFG_FILE);
}

int __write_log_file(const char *path, const char *text)
{
    FILE *fp = board_fopen(path, "ab");
    if (!fp) {
        PR_ERR("fopen error");
        return OPRT_LOG_FILE_OPEN;
    }
    long size = file_size(fp);
    size_t len = strlen(text);
    if (size < 0 || size_t(size) + len + 1 > size_t(LOG_SERV_FILE_MAX)) {
        PR_ERR("file %s is out of range %d %d", path, int(size), int(len));
        fclose(fp);
        return OPRT_LOG_FILE_FULL;
    }
    PR_DEBUG("write log buf : %s", text);
    size_t n = fwrite(text, 1, len, fp);
    n += fwrite(&ENTRY_END, 1, 1, fp);
    sync_file(fp);
    fclose(fp);
    if (n != len + 1) {
        PR_ERR("ufwrite err %d %d", int(n), int(len + 1));
        return OPRT_LOG_FILE_WRITE;
    }
    return OPRT_OK;
}

int __get_log_seq_file_data(const char *path, char **out)
{
    *out = nullptr;
    FILE *fp = board_fopen(path, "rb");
    if (!fp) {
        PR_DEBUG("has no %s file", path);
        return OPRT_LOG_NO_FILE;
    }
    long size = file_size(fp);
    if (size <= 0 || size > LOG_SERV_FILE_MAX) {
        PR_ERR("file %s length is not right %d", path, int(size));
        fclose(fp);
        log_store_remove(path);
        return OPRT_COM_ERROR;
    }
    auto *buf = static_cast<char *>(Malloc(int(size) + 1));
    if (!buf) {
        PR_ERR("malloc err");
        fclose(fp);
        return OPRT_MALLOC_FAILED;
    }
    size_t n = fread(buf, 1, size_t(size), fp);  // bounded by the 1024-byte check above
    fclose(fp);
    buf[n] = '\0';
    if (n != size_t(size)) {
        PR_ERR("read file %s not right %d %d", path, int(n), int(size));
        Free(buf);
        return OPRT_COM_ERROR;
    }
    if (buf[n - 1] != ENTRY_END) {
        PR_ERR("file %s end char is not right  %s", path, buf);
        Free(buf);
        return OPRT_COM_ERROR;
    }
    buf[n - 1] = '\0';
    *out = buf;
    return OPRT_OK;
}

void log_store_remove(const char *path) { std::remove(board_path(path).c_str()); }

// Runs in the thread that recorded the failure: the text goes straight to the file.
void log_serv_handle_netcfg_err_log_seq_cb(log_seq *ls, uint32_t, uint8_t)
{
    if (!ls)
        return;
    PR_DEBUG("write %s log ", ls->name);
    if (!netcfg_sequence(ls->name))
        return;
    if (!g_store.dir[0])  // the service has not started: nowhere to keep it
        return;
    char *text = nullptr;
    if (make_log_seq_string(ls, &text) != OPRT_OK || !text) {
        PR_ERR("err log is NULL");
        return;
    }
    char path[LOG_SERV_DIR_LEN + 32];
    log_store_netcfg_path(path, sizeof(path));
    int ret = __write_log_file(path, text);
    if (ret == OPRT_OK)
        PR_NOTICE("%s write succ", path);
    else
        PR_ERR("%s write failed %d", path, ret);
    Free(text);
}
