// Log sequences: the step ring, the freeze on the first error and the one-line text form.
#include "log_seq.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mem_pool.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_time.h"

namespace {

// Appends to a fixed buffer; the text is cut at the buffer's end, never written past it.
struct text_buf {
    // The buffer belongs to the caller; this struct only tracks how far it has been filled.
    char *buf;
    size_t size;
    // Characters written so far without the terminator; it stays at size - 1 or below, so buf +
    // len is a valid place to write.
    size_t len;
};

// Returns false only when vsnprintf reports an error. Text that does not fit still counts as
// success, so a caller cannot tell a cut line from a whole one.
bool tb_add(text_buf *tb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool tb_add(text_buf *tb, const char *fmt, ...)
{
    if (tb->len + 1 >= tb->size)
        return true;  // already full: the rest is cut
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(tb->buf + tb->len, tb->size - tb->len, fmt, ap);
    va_end(ap);
    if (n < 0)
        return false;
    // vsnprintf returns the length the whole text would have had, so len can pass the end and is
    // pulled back onto the terminator: with size 10 and len 6, a 7-character piece gives 13, then
    // 9.
    tb->len += static_cast<size_t>(n);
    if (tb->len >= tb->size)
        tb->len = tb->size - 1;
    return true;
}

// For these two names make_log_seq_string leaves out both the error time and the repeat count.
bool name_is_untimed(const char *name)
{
    return strcmp(name, "ap_cfg") == 0 || strcmp(name, "smt_cfg") == 0;
}

bool add_step(text_buf *tb, const log_seq_step_t *s)
{
    UNI_TM_S tm = {};
    switch (s->type) {
    case LS_INT:
        return tb_add(tb, "%d:%d", s->id, s->value.i);
    case LS_HEX:
        return tb_add(tb, "%d:0x%x", s->id, s->value.u);
    case LS_TIME:
        uni_time_secs_to_tm(s->value.u, &tm);
        return tb_add(tb, "%d:%02d-%02d %02d:%02d:%02d", s->id, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
    case LS_STR: {
        char text[LOG_SEQ_VALUE_LEN];
        memcpy(text, s->value.str, sizeof(text));
        text[sizeof(text) - 1] = '\0';  // a step may come without its terminator
        return tb_add(tb, "%d:%s", s->id, text);
    }
    // A step without a value, or with a type not listed above, is written as its bare id.
    default:
        return tb_add(tb, "%d", s->id);
    }
}

}  // namespace

// On success the caller owns *out and gives it back through release_log_seq; on failure *out is
// left untouched.
int create_log_seq(const char *name, LOG_SEQ_ERR_CB cb, log_seq **out)
{
    if (!name || !cb || !out)
        return OPRT_INVALID_PARM;
    size_t n = strlen(name);
    if (n > static_cast<size_t>(LOG_SEQ_NAME_MAX)) {
        PR_ERR("strlen(ls_name):%d is too long,the max len is %d", static_cast<int>(n), LOG_SEQ_NAME_MAX);
        return OPRT_INVALID_PARM;
    }
    auto *ls = static_cast<log_seq *>(Malloc(sizeof(log_seq)));
    if (!ls)
        return OPRT_MALLOC_FAILED;
    memset(ls, 0, sizeof(*ls));
    memcpy(ls->name, name, n + 1);
    ls->err_cb = cb;
    // Marks that no error has been seen yet, so the first one is not compared with the zeroed step
    // and taken for a repeat.
    ls->last_err.id = LOG_SEQ_NO_STEP;
    int ret = CreateMutexAndInit(&ls->mutex);
    if (ret != OPRT_OK) {
        Free(ls);
        return ret;
    }
    *out = ls;
    return OPRT_OK;
}

int release_log_seq(log_seq *ls)
{
    if (!ls)
        return OPRT_INVALID_PARM;
    // No other thread may still be using the sequence: its lock and its memory both go here.
    DestroyMutex(ls->mutex);
    Free(ls);
    return OPRT_OK;
}

int change_log_seq_name(log_seq *ls, const char *name)
{
    if (!ls || !name)
        return OPRT_INVALID_PARM;
    size_t n = strlen(name);
    if (n > static_cast<size_t>(LOG_SEQ_NAME_MAX)) {
        PR_ERR("%s is too long", name);
        return OPRT_INVALID_PARM;
    }
    UniLockGuard g(ls->mutex);
    memcpy(ls->name, name, n + 1);
    return OPRT_OK;
}

// Empties the ring and lifts the freeze. last_err and erc are kept on purpose of the count: an
// error gives erc 0, and the same error after a reset gives 1.
int reset_log_seq(log_seq *ls)
{
    if (!ls)
        return OPRT_INVALID_PARM;
    UniLockGuard g(ls->mutex);
    ls->status = LS_IDLE;
    ls->wr_idx = 0;
    ls->fill = 0;
    ls->err_time = 0;
    return OPRT_OK;
}

int __insert_log_seq(log_seq *ls, const log_seq_step_t *step, uint8_t status)
{
    if (!ls || !step)
        return OPRT_INVALID_PARM;
    // Locked by hand rather than with a guard, because the lock must be dropped before the
    // callback runs: a callback may call make_log_seq_string, which takes the same mutex.
    LockMutex(ls->mutex);
    PR_TRACE("seq: %d", step->id);
    // After an error nothing is added until reset_log_seq, so the steps that led up to the failure
    // stay in the ring.
    if (ls->status == LS_ERROR) {
        UnlockMutex(ls->mutex);
        return OPRT_LOG_SEQ_FROZEN;
    }
    ls->status = status;
    ls->ring[ls->wr_idx] = *step;
    if (ls->fill < LOG_SEQ_RING)
        ls->fill++;
    if (status != LS_ERROR) {
        ls->wr_idx = static_cast<uint8_t>((ls->wr_idx + 1) % LOG_SEQ_RING);
        UnlockMutex(ls->mutex);
        return OPRT_OK;
    }
    // The error step stays the newest entry: the write index is not advanced.
    ls->err_time = uni_time_now_secs();
    // A repeat needs the same id, type and value. The whole value is compared, including bytes
    // past a string's terminator, so steps should come from the builders below, which start from a
    // blank step.
    bool same = ls->last_err.id != LOG_SEQ_NO_STEP && ls->last_err.id == step->id &&
                ls->last_err.type == step->type &&
                memcmp(&ls->last_err.value, &step->value, sizeof(step->value)) == 0;
    if (same) {
        ls->erc++;
    } else {
        ls->erc = 0;
        ls->last_err = *step;
    }
    // Copied under the lock, so the callback gets the numbers of this error even if another thread
    // changes the sequence meanwhile.
    uint32_t t = ls->err_time;
    uint8_t erc = ls->erc;
    LOG_SEQ_ERR_CB cb = ls->err_cb;
    UnlockMutex(ls->mutex);
    if (cb)
        cb(ls, t, erc);
    return OPRT_OK;
}

// A step with the newest entry's id and type only refreshes that entry's value, so a step reported
// again and again does not push older ones out of the ring.
int insert_log_seq_normal(log_seq *ls, const log_seq_step_t *step)
{
    if (!ls || !step)
        return OPRT_INVALID_PARM;
    {
        // The block ends the guard before __insert_log_seq, which locks the same mutex itself.
        UniLockGuard g(ls->mutex);
        if (ls->fill > 0) {
            // The write index points past the newest entry, so the newest is one back; adding
            // LOG_SEQ_RING first keeps the index from going negative, and index 0 leads to the
            // last slot.
            log_seq_step_t *newest = &ls->ring[(ls->wr_idx + LOG_SEQ_RING - 1) % LOG_SEQ_RING];
            if (ls->status == LS_ERROR)
                newest = &ls->ring[ls->wr_idx];
            if (newest->id == step->id && newest->type == step->type) {
                memcpy(&newest->value, &step->value, sizeof(step->value));
                return OPRT_OK;
            }
        }
    }
    return __insert_log_seq(ls, step, LS_RUNNING);
}

int insert_log_seq_error(log_seq *ls, const log_seq_step_t *step)
{
    return __insert_log_seq(ls, step, LS_ERROR);
}

int make_log_seq_string(log_seq *ls, char **out)
{
    if (!ls || !out)
        return OPRT_INVALID_PARM;
    UniLockGuard g(ls->mutex);
    if (ls->status != LS_ERROR)
        return OPRT_LOG_SEQ_NOT_FROZEN;
    // From here on the buffer is either handed to the caller, who releases it with Free, or freed
    // on the failure path.
    auto *buf = static_cast<char *>(Malloc(LOG_SEQ_TEXT_SIZE));
    if (!buf)
        return OPRT_MALLOC_FAILED;
    buf[0] = '\0';
    text_buf tb = {buf, static_cast<size_t>(LOG_SEQ_TEXT_SIZE), 0};
    const char *fail = nullptr;
    if (!tb_add(&tb, "%s | %s | ", ls->name, LOG_SEQ_FORMAT_VERSION))
        fail = "make log \"seq name\" error";
    if (!fail && !name_is_untimed(ls->name)) {
        UNI_TM_S tm = {};
        uni_time_secs_to_tm(ls->err_time, &tm);
        if (!tb_add(&tb, "%02d-%02d %02d:%02d:%02d | ", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                    tm.tm_sec))
            fail = "make log \"seq time\" error";
        else if (!tb_add(&tb, "erc:%d | ", ls->erc))
            fail = "make log seq \"error repeat count\" error";
    }
    if (!fail) {
        // The error step sits at the write index and is the newest: with a full ring the
        // oldest is the entry after it.
        int first = ls->fill < LOG_SEQ_RING ? 0 : (ls->wr_idx + 1) % LOG_SEQ_RING;
        bool ok = tb_add(&tb, "[");
        // Walks from oldest to newest, so the error step is written last: in a full ring with
        // write index 3, it starts at entry 4, wraps round and ends at 3.
        for (int i = 0; ok && i < ls->fill; i++) {
            if (i > 0)
                ok = tb_add(&tb, " | ");
            ok = ok && add_step(&tb, &ls->ring[(first + i) % LOG_SEQ_RING]);
        }
        if (!ok || !tb_add(&tb, "]"))
            fail = "call sprintf error";
    }
    if (fail) {
        PR_ERR("%s", fail);
        Free(buf);
        return OPRT_COM_ERROR;
    }
    *out = buf;
    return OPRT_OK;
}

// The other builders start from this blank step and then set their own type and value.
log_seq_step_t log_seq_step_none(uint8_t id)
{
    log_seq_step_t s = {};
    s.id = id;
    s.type = LS_NONE;
    return s;
}

log_seq_step_t log_seq_step_int(uint8_t id, int32_t v)
{
    log_seq_step_t s = log_seq_step_none(id);
    s.type = LS_INT;
    s.value.i = v;
    return s;
}

log_seq_step_t log_seq_step_hex(uint8_t id, uint32_t v)
{
    log_seq_step_t s = log_seq_step_none(id);
    s.type = LS_HEX;
    s.value.u = v;
    return s;
}

log_seq_step_t log_seq_step_time(uint8_t id, uint32_t secs)
{
    log_seq_step_t s = log_seq_step_none(id);
    s.type = LS_TIME;
    s.value.u = secs;
    return s;
}

log_seq_step_t log_seq_step_str(uint8_t id, const char *text)
{
    log_seq_step_t s = log_seq_step_none(id);
    s.type = LS_STR;
    // Longer text is cut to fit with its terminator; a null text leaves the blank step's value in
    // place.
    if (text)
        snprintf(s.value.str, sizeof(s.value.str), "%s", text);
    return s;
}
