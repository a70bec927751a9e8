// The cloud code's log.
#include "uni_log.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "mem_pool.h"
#include "uni_error.h"
#include "uni_list.h"
#include "uni_string.h"
#include "uni_thread.h"
#include "uni_time.h"

namespace {

// Formats each message into one shared buffer and hands it to the listed output functions, all
// under the manager's lock. uni_log_init builds the manager with its lists and default output and
// only then publishes it in g_log, where the other calls fetch it. uni_log_print checks the level,
// writes prefix, text and CR LF and calls deliver; uni_log_print_raw goes to deliver with the bare
// text. A module with an entry of its own is filtered by that entry's level, not the global one.
constexpr const char *LEVEL_TEXT[LOG_LEVEL_TRACE + 1] = {"Err", "Warn", "Notice", "Info", "Debug", "Trace"};
constexpr const char *NULL_FILE_TEXT = "Null";
// A line stamped at 45 ms starts like [03-07 09:05:02:45 VAMO Err][main.c:12]; the milliseconds
// aren't padded.
constexpr const char *PREFIX_MS = "[%02d-%02d %02d:%02d:%02d:%d %s %s][%s:%d] ";
constexpr const char *PREFIX_NO_MS = "[%02d-%02d %02d:%02d:%02d-- %s %s][%s:%d] ";

struct log_module_t {
    UNI_LIST_HEAD node;
    unsigned int level;
    char *name;
};

struct log_output_t {
    UNI_LIST_HEAD node;
    char *name;
    // Null when the entry was set through uni_log_add_usr_output or uni_log_set_file, which fill
    // usr_fn instead.
    LOG_OUTPUT_FUNC fn;
    LOG_USR_OUTPUT_FUNC usr_fn;  // set for "usr_output": it also gets the FILE handle
};

// level and ms_stamp are atomic because their setters take no lock; the lists, fp and the text in
// buf are used under lock.
struct log_mgr_t {
    std::atomic<unsigned int> level;
    UNI_LIST_HEAD modules;
    UNI_LIST_HEAD outputs;
    MUTEX_HDL_T lock;
    FILE *fp;
    int buf_size;
    std::atomic<int> ms_stamp;
    char *buf;  // buf_size + 1 bytes, right behind the manager
};

std::atomic<log_mgr_t *> g_log{nullptr};

log_mgr_t *mgr()
{
    return g_log.load(std::memory_order_acquire);
}

log_module_t *find_module(log_mgr_t *m, const char *name)
{
    UNI_LIST_HEAD *pos, *n;
    UNI_LIST_FOR_EACH_SAFE(pos, n, &m->modules)
    {
        log_module_t *e = UNI_LIST_ENTRY(pos, log_module_t, node);
        if (strcmp(e->name, name) == 0)
            return e;
    }
    return nullptr;
}

log_output_t *find_output(log_mgr_t *m, const char *name)
{
    UNI_LIST_HEAD *pos, *n;
    UNI_LIST_FOR_EACH_SAFE(pos, n, &m->outputs)
    {
        log_output_t *e = UNI_LIST_ENTRY(pos, log_output_t, node);
        if (strcmp(e->name, name) == 0)
            return e;
    }
    return nullptr;
}

bool is_usr_output(const log_output_t *o)
{
    return strcmp(o->name, UNI_LOG_USR_OUTPUT) == 0;
}

// Looks for a backslash only when the path has no slash: src/log.cpp gives log.cpp, and a null
// path gives Null.
const char *base_name(const char *path)
{
    if (!path)
        return NULL_FILE_TEXT;
    const char *s = strrchr(path, '/');
    if (s)
        return s + 1;
    s = strrchr(path, '\\');
    return s ? s + 1 : path;
}

// Returns an entry with its own copy of the name, or null with nothing left allocated. The links
// and both function pointers are still unset; add_output fills them before others can see the
// entry.
log_output_t *new_output(const char *name)
{
    auto *o = static_cast<log_output_t *>(Malloc(sizeof(log_output_t)));
    if (!o)
        return nullptr;
    o->name = str_dup(name);
    if (!o->name) {
        Free(o);
        return nullptr;
    }
    return o;
}

void free_output(log_output_t *o)
{
    if (!o)
        return;
    Free(o->name);
    Free(o);
}

// Entries are allocated and freed outside the log lock, so the log never waits for the pool
// lock while holding its own (the pool's dump logs under the pool lock). Replacing the function
// of an existing entry needs no memory: it works even when the allocation failed.
int add_output(log_mgr_t *m, const char *name, LOG_OUTPUT_FUNC fn, LOG_USR_OUTPUT_FUNC usr_fn, FILE *fp,
               bool set_fp)
{
    log_output_t *fresh = new_output(name);
    {
        UniLockGuard g(m->lock);
        // Handle and function change under one lock, so no line meets the new function with the
        // old handle.
        if (set_fp)
            m->fp = fp;
        log_output_t *o = find_output(m, name);
        if (o) {
            o->fn = fn;
            o->usr_fn = usr_fn;
        } else if (!fresh) {
            return OPRT_MALLOC_FAILED;
        } else {
            fresh->fn = fn;
            fresh->usr_fn = usr_fn;
            // Goes to the front of the list, so the newest output gets each line first.
            uni_list_add(&fresh->node, &m->outputs);
            // The list owns the entry now; null keeps the call below from freeing it. When an
            // existing entry was updated, the spare one is freed there.
            fresh = nullptr;
        }
    }
    free_output(fresh);
    return OPRT_OK;
}

// The loop macro reads the next node before the body runs, so the current one can be unlinked and
// freed.
void free_lists(log_mgr_t *m)
{
    UNI_LIST_HEAD *pos, *n;
    UNI_LIST_FOR_EACH_SAFE(pos, n, &m->outputs)
    {
        log_output_t *o = UNI_LIST_ENTRY(pos, log_output_t, node);
        uni_list_del(pos);
        Free(o->name);
        Free(o);
    }
    UNI_LIST_FOR_EACH_SAFE(pos, n, &m->modules)
    {
        log_module_t *e = UNI_LIST_ENTRY(pos, log_module_t, node);
        uni_list_del(pos);
        Free(e->name);
        Free(e);
    }
}

// The caller holds the log lock, which also protects text, the shared buffer. An output function
// must not log: it would wait for that lock or overwrite the line it is reading. Formatted lines
// go to def_output and usr_output; outputs with other names get raw text only.
void deliver(log_mgr_t *m, const char *text, bool raw)
{
    UNI_LIST_HEAD *pos, *n;
    UNI_LIST_FOR_EACH_SAFE(pos, n, &m->outputs)
    {
        log_output_t *o = UNI_LIST_ENTRY(pos, log_output_t, node);
        if (is_usr_output(o) && o->usr_fn)
            o->usr_fn(text, m->fp);
        else if (is_usr_output(o))
            o->fn(text);
        else if (raw || strcmp(o->name, UNI_LOG_DEF_OUTPUT) == 0)
            o->fn(text);
    }
}

}  // namespace

int uni_log_init(unsigned int level, int buf_size, LOG_OUTPUT_FUNC def_output)
{
    if (level > LOG_LEVEL_TRACE || buf_size < UNI_LOG_MIN_BUF_SIZE || !def_output)
        return OPRT_INVALID_PARM;
    // A repeated call changes the level and nothing else; the first buffer size and default output
    // stay.
    if (log_mgr_t *m = mgr()) {
        m->level.store(level);
        return OPRT_OK;
    }
    auto *m = static_cast<log_mgr_t *>(Malloc(int(sizeof(log_mgr_t)) + buf_size + 1));
    if (!m)
        return OPRT_MALLOC_FAILED;
    // Malloc gives raw memory: the atomics have to be constructed, and the empty braces set the
    // remaining fields to zero, fp included.
    new (m) log_mgr_t{};
    m->buf = reinterpret_cast<char *>(m + 1);
    m->buf_size = buf_size;
    m->level.store(level);
    m->ms_stamp.store(1);  // a fresh log stamps milliseconds
    uni_list_init(&m->modules);
    uni_list_init(&m->outputs);
    int ret = CreateMutexAndInit(&m->lock);
    if (ret == OPRT_OK) {
        ret = add_output(m, UNI_LOG_DEF_OUTPUT, def_output, nullptr, nullptr, false);
        if (ret != OPRT_OK)
            DestroyMutex(m->lock);
    }
    if (ret != OPRT_OK) {
        Free(m);
        return ret;
    }
    // Published last, so no other thread can find a manager that the failure paths above free.
    g_log.store(m, std::memory_order_release);
    return OPRT_OK;
}

int uni_log_print(const char *module, int level, const char *file, int line, const char *func,
                  const char *fmt, ...)
{
    log_mgr_t *m = mgr();
    if (!m)
        return OPRT_INVALID_PARM;
    UniLockGuard g(m->lock);
    if (level < 0 || level > LOG_LEVEL_TRACE || !fmt)
        return OPRT_INVALID_PARM;

    unsigned int allowed = m->level.load();
    const char *shown = UNI_LOG_DEFAULT_MODULE;
    // A listed module uses its own level, looser or stricter than the global one, and appears by
    // name. An unlisted one uses the global level and appears as VAMO.
    if (module) {
        if (log_module_t *e = find_module(m, module)) {
            allowed = e->level;
            shown = module;
        }
    }
    // Lower numbers are more severe: with 4 allowed, Debug (4) passes and Trace (5) is dropped.
    if (unsigned(level) > allowed)
        return OPRT_LOG_FILTERED;

    // One reading serves both parts of the stamp, so they agree: 1500123 ms gives second 1500 and
    // 123 ms.
    uint64_t now_ms = uni_time_now_ms();
    UNI_TM_S tm;
    uni_time_secs_to_local_tm(uint32_t(now_ms / 1000), &tm);
    const int S = m->buf_size;
    int plen;
    if (m->ms_stamp.load())
        plen = snprintf(m->buf, size_t(S), PREFIX_MS, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec, int(now_ms % 1000), shown, LEVEL_TEXT[level], base_name(file), line);
    else
        plen = snprintf(m->buf, size_t(S), PREFIX_NO_MS, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                        tm.tm_min, tm.tm_sec, shown, LEVEL_TEXT[level], base_name(file), line);
    if (plen < 1)
        return OPRT_LOG_FORMAT_EMPTY;

    // The prefix alone may fill the buffer: the message then gets no room rather than a
    // negative size.
    int room = plen < S ? S - plen : 0;
    va_list ap;
    va_start(ap, fmt);
    // With no room left the call only counts, so an empty message is still told apart from one
    // that doesn't fit.
    int mlen = room > 0 ? vsnprintf(m->buf + plen, size_t(room), fmt, ap) : vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (mlen < 1)
        return OPRT_LOG_FORMAT_EMPTY;

    // Both lengths are what the full text needs, so p can lie past the buffer. With S = 1024, a p
    // of 1022 or more becomes 1021: CR at 1021, LF at 1022, the NUL at 1023.
    int p = plen + mlen;
    if (p >= S - 2)
        p = S - 3;
    m->buf[p] = '\r';
    m->buf[p + 1] = '\n';
    m->buf[p + 2] = '\0';
    deliver(m, m->buf, false);
    return OPRT_OK;
}

// Adds no line end, so callers write their own, as mem_pool_dump does. Text beyond buf_size - 1
// characters is cut.
int uni_log_print_raw(const char *fmt, ...)
{
    log_mgr_t *m = mgr();
    if (!m || !fmt)
        return OPRT_INVALID_PARM;
    UniLockGuard g(m->lock);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(m->buf, size_t(m->buf_size), fmt, ap);
    va_end(ap);
    if (n < 1)
        return OPRT_LOG_FORMAT_EMPTY;
    deliver(m, m->buf, true);
    return OPRT_OK;
}

// Modules with an entry of their own keep their level.
int uni_log_set_level(unsigned int level)
{
    log_mgr_t *m = mgr();
    if (!m || level > LOG_LEVEL_TRACE)
        return OPRT_INVALID_PARM;
    m->level.store(level);
    return OPRT_OK;
}

int uni_log_get_level(int *level)
{
    log_mgr_t *m = mgr();
    if (!m || !level)
        return OPRT_INVALID_PARM;
    *level = int(m->level.load());
    return OPRT_OK;
}

int uni_log_set_ms_stamp(int on)
{
    log_mgr_t *m = mgr();
    if (!m)
        return OPRT_INVALID_PARM;
    m->ms_stamp.store(on ? 1 : 0);
    return OPRT_OK;
}

// A name already in the list gets its function replaced, so no second entry appears.
int uni_log_add_output(const char *name, LOG_OUTPUT_FUNC fn)
{
    log_mgr_t *m = mgr();
    if (!m || !name || !fn)
        return OPRT_INVALID_PARM;
    return add_output(m, name, fn, nullptr, nullptr, false);
}

int uni_log_add_usr_output(LOG_USR_OUTPUT_FUNC fn)
{
    log_mgr_t *m = mgr();
    if (!m || !fn)
        return OPRT_INVALID_PARM;
    return add_output(m, UNI_LOG_USR_OUTPUT, nullptr, fn, nullptr, false);
}

// deliver walks the list under the same lock, so once the entry is unlinked it can be freed
// outside it. An unknown name leaves null, which free_output ignores.
void uni_log_del_output(const char *name)
{
    log_mgr_t *m = mgr();
    if (!m || !name)
        return;
    log_output_t *o;
    {
        UniLockGuard g(m->lock);
        o = find_output(m, name);
        if (o)
            uni_list_del(&o->node);
    }
    free_output(o);
}

// fp stays the caller's: it isn't closed here or in uni_log_release, and must stay open while it
// is set. Null stops the file output, since uni_usr_log_output skips it.
int uni_log_set_file(FILE *fp)
{
    log_mgr_t *m = mgr();
    if (!m)
        return OPRT_INVALID_PARM;
    return add_output(m, UNI_LOG_USR_OUTPUT, nullptr, uni_usr_log_output, fp, true);
}

int uni_log_add_module_level(const char *module, unsigned int level)
{
    log_mgr_t *m = mgr();
    if (!m || !module || level > LOG_LEVEL_TRACE)
        return OPRT_INVALID_PARM;
    // As with outputs: allocated outside the lock; an existing entry changes without memory.
    auto *fresh = static_cast<log_module_t *>(Malloc(sizeof(log_module_t)));
    if (fresh) {
        fresh->name = str_dup(module);
        if (!fresh->name) {
            Free(fresh);
            fresh = nullptr;
        }
    }
    {
        UniLockGuard g(m->lock);
        if (log_module_t *e = find_module(m, module)) {
            e->level = level;
        } else if (!fresh) {
            return OPRT_MALLOC_FAILED;
        } else {
            fresh->level = level;
            uni_list_add(&fresh->node, &m->modules);
            fresh = nullptr;
        }
    }
    // Left over when the module was already listed and only its level changed.
    if (fresh) {
        Free(fresh->name);
        Free(fresh);
    }
    return OPRT_OK;
}

int uni_log_set_module_level(const char *module, unsigned int level)
{
    log_mgr_t *m = mgr();
    if (!m || !module)
        return OPRT_INVALID_PARM;
    UniLockGuard g(m->lock);
    log_module_t *e = find_module(m, module);
    if (!e)
        return OPRT_LOG_MODULE_NOT_FOUND;
    e->level = level;
    return OPRT_OK;
}

int uni_log_get_module_level(const char *module, int *level)
{
    log_mgr_t *m = mgr();
    if (!m || !module || !level)
        return OPRT_INVALID_PARM;
    UniLockGuard g(m->lock);
    log_module_t *e = find_module(m, module);
    if (!e)
        return OPRT_LOG_MODULE_NOT_FOUND;
    *level = int(e->level);
    return OPRT_OK;
}

int uni_log_del_module_level(const char *module)
{
    log_mgr_t *m = mgr();
    if (!m || !module)
        return OPRT_INVALID_PARM;
    log_module_t *e;
    {
        // Finding and unlinking are one locked step, so two callers deleting the same module can't
        // both free it.
        UniLockGuard g(m->lock);
        e = find_module(m, module);
        if (!e)
            return OPRT_LOG_MODULE_NOT_FOUND;
        uni_list_del(&e->node);
    }
    Free(e->name);
    Free(e);
    return OPRT_OK;
}

// Clearing g_log first turns later calls away. A thread that fetched the pointer before would
// still use it, so logging must have stopped by then.
void uni_log_release(void)
{
    log_mgr_t *m = g_log.exchange(nullptr);
    if (!m)
        return;
    {
        UniLockGuard g(m->lock);
        free_lists(m);
    }
    DestroyMutex(m->lock);
    // Matches the placement new in uni_log_init; Free then returns the manager and its line buffer
    // together.
    m->~log_mgr_t();
    Free(m);
}

void uni_log_output(const char *line)
{
    // The line is passed as an argument, so percent signs in it stay text. The flush shows it at
    // once even when standard output is a pipe.
    printf("%s", line);
    fflush(stdout);
}

void uni_usr_log_output(const char *line, FILE *fp)
{
    if (!fp)
        return;
    // No flush here: the text may wait in the stream's buffer.
    fputs(line, fp);
}
