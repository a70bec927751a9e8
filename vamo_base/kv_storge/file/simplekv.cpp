// The key-value store engine.
//
// Crash safety: every change is first written whole to the journal file (new header plus the
// value bytes) and synced, then the value and the header go to the data file. A data file
// whose header or values do not check is repaired from the journal before the backup is
// considered, so an interrupted change never costs an earlier committed value.
#include "simplekv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "aes_inf.h"
#include "board/board.h"
#include "mem_pool.h"
#include "sys_timer.h"
#include "uni_error.h"
#include "uni_log.h"
#include "uni_system.h"
#include "uni_thread.h"
#include "uni_time.h"

namespace {

constexpr const char *NORMAL_NAME = "vamo_user.db";
// Sits beside the normal file and is replaced by rename in do_backup, so a copy that breaks off
// leaves the former backup in place.
constexpr const char *BAK_NAME = "vamo_user.db_bak";
constexpr const char *KEY_NAME = "vamo_enckey.db";
constexpr const char *JOURNAL_SUFFIX = "_jnl";     // beside the normal file
constexpr const char *NEW_SUFFIX = ".new";         // files written whole, then renamed
constexpr const char *UPGRADE_SUFFIX = "_upg";     // working copy of an upgrade
constexpr size_t PATH_MAX_LEN = 127;
constexpr size_t DIR_EXTRA = 14;
constexpr uint32_t COPY_CHUNK = 1024;
// Compared with <=, so the pause must be longer than this. With the last backup at uptime 100, a
// change at 159 (59 <= 59) starts the timer, while one at 160 makes the copy at once.
constexpr int64_t BACKUP_DELAY_S = 59;
constexpr uint32_t BACKUP_TIMER_MS = 120000;
// Far enough below zero that the first change after opening makes a backup even at uptime 0: 0 -
// (-160) = 160, which is more than BACKUP_DELAY_S.
constexpr int64_t BACKUP_NEVER = -160;
// The store's limits: no slot reserves more than the largest stored value needs, so no
// store file grows past its header and 512 such slots. Sizes read from a file are held to
// these before any seek, extension or copy.
constexpr uint32_t SLOT_SIZE_MAX = SKV_DATALEN_MAX + 68;
constexpr off_t STORE_FILE_MAX = off_t(SKV_HD_SIZE) + off_t(SKV_REC_MAX) * SLOT_SIZE_MAX;
// A version-0 header of S bytes (2048 as written, any size from the fixed fields up to a
// whole header accepted) holds the slots that fit in it whole.
constexpr uint32_t v0_rec_max(uint32_t S) { return (S - SKV_FIXED_LEN) / sizeof(MAG_REC_S); }
constexpr off_t v0_file_max(uint32_t S) { return off_t(S) + off_t(v0_rec_max(S)) * SLOT_SIZE_MAX; }
constexpr uint8_t ERASE_BYTE = 'X';
constexpr mode_t OWNER_ONLY = 0600;
// Store files set aside when their key file cannot be read; one earlier set is replaced.
constexpr const char *ASIDE_SUFFIX = ".unreadable";

// Journal: crc32 of the rest, value start, value length, the header, the value bytes.
constexpr size_t JNL_FIXED = 12;
constexpr uint32_t DEL_BITS_PER_WORD = 32;  // the delete's bit set of matching slots

// One opened store. It owns its two file descriptors, both header copies, the timer and the mutex,
// and release_ctx gives them back, also when opening stopped halfway and some were never obtained.
struct SIMPLEKV_CTX_S {
    // The data file. During an upgrade this is the working copy instead, so the normal read and
    // write helpers act on the copy; simplekv_factory closes it and sets it back to -1.
    int fd = -1;
    int jfd = -1;
    std::string path, bak_path, key_path, jnl_path;  // host paths
    uint8_t key[SKV_STORE_KEY_LEN] = {};
    // The header as lookups use it: they search this copy and read just the value bytes from the
    // file. A change edits it first and then writes it out, so after a failed change it must be
    // put back from hd_old.
    DATA_HD_S *hd = nullptr;
    DATA_HD_S *hd_old = nullptr;  // the header as it was before the running change
    uint16_t timer = 0;
    // Says whether timer holds a real timer. It is false while the store is being loaded and once
    // the timer has been deleted, and the timer calls are guarded by it.
    bool timer_ok = false;
    // Uptime in seconds of the last successful backup. A failed backup leaves it alone, so the
    // next change is free to try again without waiting.
    int64_t last_backup = BACKUP_NEVER;
    // Created as the last step of open_store, before the context is reachable through g_kv or the
    // backup gate. From then on the public reads and changes hold it for their whole run.
    MUTEX_HDL_T mutex = nullptr;
    bool upgrading = false;  // writes of an upgrade go to a working copy: no backup, no journal
    bool closed = false;     // after a factory reset
};

// Null before simplekv_init and after simplekv_deinit. After a factory reset it still points to
// the context, which is then marked closed, so test it through store_open().
SIMPLEKV_CTX_S *g_kv = nullptr;
SKV_STEP_HOOK g_step_hook = nullptr;

// The backup timer's callback may be on its way in the timer thread when the store closes. It
// reaches the open store only through this gate, which the close empties, and holds the gate
// while it works: the close waits for a backup in progress, and a callback that comes later
// finds no store.
struct backup_gate_t {
    std::mutex lock;
    SIMPLEKV_CTX_S *ctx = nullptr;
};
backup_gate_t g_backup_gate;

// Reports a named point between two writes to the hook, if one is set. The hook runs in the
// calling thread with the caller's locks held, so it must not call back into functions that take
// them.
void step(const char *name)
{
    if (g_step_hook)
        g_step_hook(name);
}

#define KV_LOG(...) PR_DEBUG(__VA_ARGS__)

bool store_open() { return g_kv && !g_kv->closed; }

// ---- file helpers --------------------------------------------------------------------

bool pread_full(int fd, void *buf, size_t len, off_t off)
{
    auto *p = static_cast<uint8_t *>(buf);
    while (len > 0) {
        ssize_t n = pread(fd, p, len, off);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 means the file ends before len bytes were read. That counts as failure, so
        // callers never work on a partly filled buffer; a short read that made progress just
        // continues with the rest.
        if (n <= 0)
            return false;
        p += n, len -= size_t(n), off += n;
    }
    return true;
}

// Retries interrupted calls and continues after short writes. On false some of the bytes may
// already be in the file, which is why the callers write to a temporary file or have journalled
// the change first.
bool pwrite_full(int fd, const void *buf, size_t len, off_t off)
{
    auto *p = static_cast<const uint8_t *>(buf);
    while (len > 0) {
        ssize_t n = pwrite(fd, p, len, off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n, len -= size_t(n), off += n;
    }
    return true;
}

// Gives -1 when fstat fails. The size checks rely on this: -1 lies below each minimum they compare
// with, so an unreadable size is refused like a file that is too short.
off_t file_size(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Counts a file as absent when it exists but cannot be both read and written. set_aside asks for
// mere existence instead, since it only moves files.
bool present(const std::string &path) { return access(path.c_str(), R_OK | W_OK) == 0; }

// Copies one open file over another from offset 0 in chunks; false on any short chunk.
bool copy_fd(int from, int to, off_t len)
{
    std::vector<uint8_t> chunk(COPY_CHUNK);
    // A length of 2500 is copied as 1024, 1024 and 452 bytes. Length 0 copies nothing and
    // succeeds. The target is not truncated, so bytes it already has behind len stay there.
    for (off_t off = 0; off < len; off += COPY_CHUNK) {
        size_t n = size_t(std::min<off_t>(COPY_CHUNK, len - off));
        if (!pread_full(from, chunk.data(), n, off) || !pwrite_full(to, chunk.data(), n, off)) {
            KV_LOG("fwrite failed [%d]", int(off));
            return false;
        }
    }
    return true;
}

// Writes a whole file under a new name, syncs it and renames it over the target: 0, -1 when
// the file cannot be opened, -2 when it cannot be written or put in place.
int write_file_atomic(const std::string &path, const uint8_t *data, size_t len)
{
    std::string tmp = path + NEW_SUFFIX;
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, OWNER_ONLY);
    if (fd < 0)
        return -1;
    // The sync has to come before the rename. Otherwise a power loss could leave the final name on
    // a file whose bytes never reached the disk.
    bool ok = pwrite_full(fd, data, len, 0) && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return -2;
    }
    return 0;
}

// ---- header ----------------------------------------------------------------------------

uint32_t hd_crc(const DATA_HD_S *hd)
{
    uint32_t cnt = std::min(hd->mag_rec_cnt, SKV_REC_MAX);
    return simplekv_crc32(reinterpret_cast<const uint8_t *>(hd) + 4, 24 + sizeof(MAG_REC_S) * cnt);
}

void init_data_hd(DATA_HD_S *hd)
{
    memset(hd, 0, sizeof(*hd));
    hd->magic = SKV_MAGIC;
    hd->version = SKV_VERSION;
    hd->mag_rec_max = SKV_REC_MAX;
    hd->data_hd_size = SKV_HD_SIZE;
}

int create_data_hd(SIMPLEKV_CTX_S *ctx)
{
    KV_LOG("size in: %d and final: %d And mag_rec_max: %d", 0, int(SKV_HD_SIZE), int(SKV_REC_MAX));
    ctx->hd = new (std::nothrow) DATA_HD_S;
    ctx->hd_old = new (std::nothrow) DATA_HD_S;
    if (!ctx->hd || !ctx->hd_old) {
        KV_LOG("malloc fails %d", int(SKV_HD_SIZE));
        return -2;
    }
    init_data_hd(ctx->hd);
    KV_LOG("create data hd success");
    return 0;
}

// Counts the change and seals the in-memory header.
void seal_data_hd(DATA_HD_S *hd)
{
    hd->wr_count++;
    hd->crc32 = hd_crc(hd);
    KV_LOG("update crc %u", hd->crc32);
}

// Rewrites the whole header in place at offset 0. The fsync at the end also covers value bytes
// written earlier through the same descriptor, so one sync completes both. The header passed in
// must already be sealed; journal_replay passes its own copy rather than ctx->hd.
int put_data_hd(SIMPLEKV_CTX_S *ctx, const DATA_HD_S *hd)
{
    if (!pwrite_full(ctx->fd, hd, SKV_HD_SIZE, 0)) {
        KV_LOG("write head fails %d len[%u]", errno, SKV_HD_SIZE);
        return -2;
    }
    step("header");
    if (fsync(ctx->fd) != 0)
        return -2;
    KV_LOG("write head to normal file success");
    return 0;
}

int __write_data_hd(SIMPLEKV_CTX_S *ctx)
{
    seal_data_hd(ctx->hd);
    return put_data_hd(ctx, ctx->hd);
}

// Every start, size and length of the slots, checked against the store's limits (a freed
// slot may be reused or appended after) and, for the slots in use, against the file.
bool slots_fit(const DATA_HD_S *hd, uint32_t hd_size, uint32_t cnt, off_t fsize)
{
    for (uint32_t i = 0; i < cnt; i++) {
        const MAG_REC_S &r = hd->mag_rec[i];
        // Added in 64 bits, since a damaged start near the 32-bit limit would otherwise wrap round
        // to a small end and pass.
        uint64_t end = uint64_t(r.start) + r.size;
        if (r.start < hd_size || r.size > SLOT_SIZE_MAX || end > uint64_t(STORE_FILE_MAX))
            return false;
        if (r.valid == 0)
            continue;
        // A slot in use must hold its value within the reserved size and within the file, and its
        // key must be terminated inside the written part. Later code relies on that when it treats
        // r.key as a string.
        if (r.datalen > r.size || uint64_t(r.start) + r.datalen > uint64_t(fsize) ||
            !memchr(r.key, 0, SKV_KEY_WRITTEN))
            return false;
    }
    return true;
}

// Loads the header into ctx->hd and judges it, cheapest checks first. The order matters: the count
// is bounded before slots_fit walks the slots, and the CRC is compared before their contents are
// believed. The version is not checked here, because upgrade_v1_to_v2 uses this function for
// version 1 headers too. On failure ctx->hd is left holding the rejected header.
int __read_and_check_hd(SIMPLEKV_CTX_S *ctx)
{
    DATA_HD_S *hd = ctx->hd;
    off_t fsize = file_size(ctx->fd);
    if (fsize < off_t(SKV_HD_SIZE) || !pread_full(ctx->fd, hd, SKV_HD_SIZE, 0)) {
        KV_LOG("fread error %d %d", int(fsize), int(SKV_HD_SIZE));
        return -2;
    }
    bool ok = false;
    if (fsize > STORE_FILE_MAX)
        KV_LOG("file larger than any store %lld", static_cast<long long>(fsize));
    else if (hd->magic != SKV_MAGIC)
        KV_LOG("magic check fail 0x%X 0x%X", hd->magic, SKV_MAGIC);
    else if (hd->mag_rec_cnt > hd->mag_rec_max || hd->mag_rec_max != SKV_REC_MAX)
        KV_LOG("max cnt invalid %d mag_rec_size:%d", int(hd->mag_rec_cnt), int(hd->mag_rec_max));
    else if (hd->data_hd_size != SKV_HD_SIZE)
        KV_LOG("header size invalid %u", hd->data_hd_size);
    else if (hd_crc(hd) != hd->crc32) {
        KV_LOG("crc %u %u not equal", hd_crc(hd), hd->crc32);
        KV_LOG("crc32 check fails");
    } else if (!slots_fit(hd, SKV_HD_SIZE, hd->mag_rec_cnt, fsize))
        KV_LOG("record area outside the file");
    else
        ok = true;
    if (!ok) {
        KV_LOG("__check_hd_valid error");
        return -3;
    }
    return 0;
}

// ---- journal ---------------------------------------------------------------------------

// Records the sealed header and the value about to be written; synced before the data file
// is touched.
int journal_write(SIMPLEKV_CTX_S *ctx, uint32_t start, const uint8_t *val, uint32_t len)
{
    if (ctx->upgrading)
        return 0;
    // Layout: CRC at 0, value start at 4, value length at 8, header at 12, value bytes at 12 +
    // SKV_HD_SIZE. The integers are in the byte order of the host.
    std::vector<uint8_t> buf(JNL_FIXED + SKV_HD_SIZE + len);
    memcpy(&buf[4], &start, 4);
    memcpy(&buf[8], &len, 4);
    memcpy(&buf[JNL_FIXED], ctx->hd, SKV_HD_SIZE);
    if (len)
        memcpy(&buf[JNL_FIXED + SKV_HD_SIZE], val, len);
    uint32_t crc = simplekv_crc32(&buf[4], buf.size() - 4);
    memcpy(&buf[0], &crc, 4);
    // The record overwrites the previous one from offset 0 without truncating. When a shorter
    // record follows a longer one, the old tail stays behind it; the stored length tells
    // journal_replay where the record ends.
    if (ctx->jfd < 0 || !pwrite_full(ctx->jfd, buf.data(), buf.size(), 0) || fdatasync(ctx->jfd) != 0) {
        KV_LOG("journal write fails %d", errno);
        return -1;
    }
    step("journal");
    return 0;
}

// An empty journal fails the minimum size test in journal_replay, so truncating is enough to
// retire a record. Failure is not reported.
void journal_clear(SIMPLEKV_CTX_S *ctx)
{
    if (ctx->jfd >= 0 && ftruncate(ctx->jfd, 0) == 0)
        fdatasync(ctx->jfd);
}

// Applies the last journalled change to the data file; false when the journal holds none.
bool journal_replay(SIMPLEKV_CTX_S *ctx)
{
    if (ctx->jfd < 0)
        return false;
    off_t jsize = file_size(ctx->jfd);
    if (jsize < off_t(JNL_FIXED + SKV_HD_SIZE) || jsize > off_t(JNL_FIXED + SKV_HD_SIZE + SKV_DATALEN_MAX))
        return false;
    std::vector<uint8_t> buf(static_cast<size_t>(jsize));
    if (!pread_full(ctx->jfd, buf.data(), buf.size(), 0))
        return false;
    uint32_t crc, start, len;
    memcpy(&crc, &buf[0], 4);
    memcpy(&start, &buf[4], 4);
    memcpy(&len, &buf[8], 4);
    // The CRC is taken over the record's own length, not the file's: 12 - 4 = 8 bytes of start and
    // length, the header, then len value bytes. The bounds come first so that the CRC never reads
    // past buf.
    if (len > SKV_DATALEN_MAX || JNL_FIXED + SKV_HD_SIZE + len > buf.size() ||
        simplekv_crc32(&buf[4], JNL_FIXED - 4 + SKV_HD_SIZE + len) != crc)
        return false;
    DATA_HD_S hd;
    memcpy(&hd, &buf[JNL_FIXED], SKV_HD_SIZE);
    if (hd.magic != SKV_MAGIC || hd.version != SKV_VERSION || hd.data_hd_size != SKV_HD_SIZE ||
        hd.mag_rec_max != SKV_REC_MAX || hd.mag_rec_cnt > SKV_REC_MAX || hd_crc(&hd) != hd.crc32)
        return false;
    // A change writes inside the file or appends at its end, never past it.
    off_t fsize = file_size(ctx->fd);
    // The slots are held against STORE_FILE_MAX instead of the present file size, since the value
    // of an append may not be in the file yet.
    if (fsize < off_t(SKV_HD_SIZE) || !slots_fit(&hd, SKV_HD_SIZE, hd.mag_rec_cnt, STORE_FILE_MAX))
        return false;
    // start equal to fsize is an append and allowed; a start beyond it would leave a gap of bytes
    // that nobody wrote. Here fsize is the size before this write.
    if (len && (start < SKV_HD_SIZE || off_t(start) > fsize || off_t(start) + len > STORE_FILE_MAX ||
                !pwrite_full(ctx->fd, &buf[JNL_FIXED + SKV_HD_SIZE], len, start)))
        return false;
    // An appended area whose zero tail was never written: make the file cover it again.
    if (hd.mag_rec_cnt > 0) {
        const MAG_REC_S &last = hd.mag_rec[hd.mag_rec_cnt - 1];
        off_t end = off_t(last.start) + last.size;
        if (off_t(last.start) > fsize)
            return false;
        // The size is asked for again because the write above may have extended the file.
        // ftruncate fills the missing part of the slot with zeros, the same bytes an append would
        // have written.
        if (file_size(ctx->fd) < end && ftruncate(ctx->fd, end) != 0)
            return false;
    }
    KV_LOG("store repaired from its journal (write %u)", hd.wr_count);
    return put_data_hd(ctx, &hd) == 0;
}

// ---- backup ----------------------------------------------------------------------------

int64_t uptime_s()
{
    uint32_t s = 0, ms = 0;
    uni_get_system_time(&s, &ms);
    return s;
}

// Copies the data file as it stands on disk, not the header in memory. The caller holds the store
// mutex, so no change can write to the file during the copy.
int do_backup(SIMPLEKV_CTX_S *ctx)
{
    off_t len = file_size(ctx->fd);
    std::string tmp = ctx->bak_path + NEW_SUFFIX;
    int bfd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, OWNER_ONLY);
    if (bfd < 0) {
        KV_LOG("open back file fails %s", tmp.c_str());
        return -3;
    }
    // Synced before the rename, so the old backup is given up only for a new one that is complete
    // on disk.
    bool ok = len >= 0 && copy_fd(ctx->fd, bfd, len) && fsync(bfd) == 0;
    close(bfd);
    step("backup");
    if (!ok || rename(tmp.c_str(), ctx->bak_path.c_str()) != 0) {
        KV_LOG("backup of the store failed, the old backup stays");
        unlink(tmp.c_str());
        return -4;
    }
    KV_LOG("backup normal file to bak success");
    ctx->last_backup = uptime_s();
    return 0;
}

// Called by a change before it writes anything, so a copy made here holds the state before that
// change. Soon after an earlier backup it starts the timer instead, and the timer's copy is taken
// later, with the change in it. The changes ignore the result: a failed backup does not stop them.
int __user_data_backup(SIMPLEKV_CTX_S *ctx)
{
    if (!ctx || ctx->fd < 0)
        return -1;
    if (ctx->upgrading)
        return 0;
    int64_t now = uptime_s();
    if (now - ctx->last_backup <= BACKUP_DELAY_S) {
        KV_LOG("curr:%u last:%u <= delay. start backup timer", unsigned(now), unsigned(ctx->last_backup));
        if (ctx->timer_ok)
            sys_start_timer(ctx->timer, BACKUP_TIMER_MS, 0);
        return 0;
    }
    KV_LOG("curr:%u last:%u >= delay.start backup && stop backup timer", unsigned(now),
           unsigned(ctx->last_backup));
    if (ctx->timer_ok)
        sys_stop_timer(ctx->timer);
    return do_backup(ctx);
}

void __backup_timer_cb(uint16_t, void *arg)
{
    // Lock order is the gate first, then the store mutex. Nothing may take the gate while holding
    // the mutex, or a change and this callback could block each other.
    std::lock_guard<std::mutex> gate(g_backup_gate.lock);
    auto *ctx = g_backup_gate.ctx;
    // arg is only compared, never followed, as its context may already have been freed. A
    // difference means that the timer belongs to a store no longer open.
    if (!ctx || ctx != arg)
        return;
    step("backup timer");
    KV_LOG("backup timer called. backup file -->>");
    UniLockGuard g(ctx->mutex);
    // A factory reset may have finished while this thread waited for the mutex. The data file is
    // closed then, and a backup must not be created again.
    if (!ctx->closed)
        do_backup(ctx);
    KV_LOG("backup timer called. backup file <<--");
}

// Overwrites the open data file from offset 0. What was copied is not checked here; the caller
// reads it afterwards like a normal store.
int __user_data_restore(SIMPLEKV_CTX_S *ctx)
{
    if (!ctx || ctx->fd < 0)
        return -1;
    int bfd = open(ctx->bak_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (bfd < 0) {
        KV_LOG("open back file fails %s", ctx->bak_path.c_str());
        return -3;
    }
    off_t len = file_size(bfd);
    // The lower limit is the fixed fields and not a whole header, so that a backup with the
    // smaller header of an older version is accepted. load_store then upgrades it.
    bool ok = len >= off_t(SKV_FIXED_LEN) && len <= STORE_FILE_MAX && copy_fd(bfd, ctx->fd, len) &&
              fsync(ctx->fd) == 0;
    close(bfd);
    if (!ok) {
        KV_LOG("write failed[%d]", int(len));
        return -4;
    }
    KV_LOG("store restored from its backup: changes after the backup are lost");
    KV_LOG("restore bak to normal file success");
    return 0;
}

// ---- lookups ---------------------------------------------------------------------------

bool prefix_match(const char *key, const char *prefix)
{
    return strncasecmp(key, prefix, strlen(prefix)) == 0;
}

// The slot of a key (exact) or of the match after `skip` prefix matches; -1 when none.
int find_slot(const DATA_HD_S *hd, const char *key, bool fuzzy, uint32_t skip)
{
    uint32_t seen = 0;
    for (uint32_t i = 0; i < hd->mag_rec_cnt; i++) {
        const MAG_REC_S &r = hd->mag_rec[i];
        if (r.valid == 0)
            continue;
        if (!fuzzy) {
            if (strncmp(r.key, key, SKV_KEY_FIELD) == 0)
                return int(i);
            continue;
        }
        if (prefix_match(r.key, key)) {
            KV_LOG("Fuzzy Find %s %s %d and skipIdx:%d", key, r.key, int(i), int(seen));
            // seen counts matches, not slots. With matches in slots 2 and 5, skip 0 gives 2, skip
            // 1 gives 5 and skip 2 gives -1.
            if (seen++ == skip)
                return int(i);
        }
    }
    return -1;
}

// The stored bytes of slot i, NUL behind, not yet checked; the read's codes -4 and -5.
int read_slot_bytes(SIMPLEKV_CTX_S *ctx, uint32_t i, uint8_t **out)
{
    const MAG_REC_S &r = ctx->hd->mag_rec[i];
    *out = nullptr;
    if (uint64_t(r.start) + r.datalen > uint64_t(std::max<off_t>(file_size(ctx->fd), 0)) || r.datalen > r.size) {
        KV_LOG("read data fails %d %d", int(r.start), int(r.datalen));
        return -5;
    }
    // One byte more than the value, for the terminating NUL that is not counted in the length.
    auto *buf = static_cast<uint8_t *>(Malloc(int(r.datalen) + 1));
    if (!buf)
        return -4;
    if (!pread_full(ctx->fd, buf, r.datalen, r.start)) {
        KV_LOG("read data fails %d %d", int(r.start), int(r.datalen));
        Free(buf);
        return -5;
    }
    buf[r.datalen] = 0;
    *out = buf;
    return 0;
}

// The stored bytes of slot i with their CRC verified.
int read_slot_raw(SIMPLEKV_CTX_S *ctx, uint32_t i, uint8_t **out, uint32_t *len)
{
    const MAG_REC_S &r = ctx->hd->mag_rec[i];
    *len = 0;
    int ret = read_slot_bytes(ctx, i, out);
    if (ret != 0)
        return ret;
    // The CRC covers the bytes as stored, in encrypted form for a current store. It can therefore
    // be verified without the key, as the check at opening does for the whole store.
    uint32_t crc = simplekv_crc32(*out, r.datalen);
    if (crc != r.crc32) {
        KV_LOG("data crc32 check fails %u %u", crc, r.crc32);
        Free(*out);
        *out = nullptr;
        return -6;
    }
    *len = r.datalen;
    return 0;
}

int __read_kv_raw(SIMPLEKV_CTX_S *ctx, const char *key, bool fuzzy, uint32_t skip, uint8_t **out, uint32_t *len)
{
    if (!key || strlen(key) > SKV_KEY_MAX)
        return -2;
    KV_LOG("read key:%s isFuzzy:%d skipCnt:%d", key, int(fuzzy), int(skip));
    int i = find_slot(ctx->hd, key, fuzzy, skip);
    if (i < 0) {
        KV_LOG("no key find");
        return -3;
    }
    return read_slot_raw(ctx, uint32_t(i), out, len);
}

// On success the caller owns *value. On failure *value is null and *len is 0. Errors of the lookup
// and the slot read pass through; running out of memory while decoding becomes SKV_ERR_NOMEM, so
// that it can be told from bytes that do not decode.
int __read_kv_with_decode(SIMPLEKV_CTX_S *ctx, const char *key, bool fuzzy, uint32_t skip, uint8_t **value,
                          uint32_t *len)
{
    uint8_t *raw = nullptr;
    uint32_t raw_len = 0;
    *value = nullptr;
    *len = 0;
    int ret = __read_kv_raw(ctx, key, fuzzy, skip, &raw, &raw_len);
    if (ret != 0)
        return ret;
    uint8_t *plain = nullptr;
    int plain_len = 0;
    ret = aes128_ecb_decode(raw, int(raw_len), &plain, &plain_len, ctx->key);
    Free(raw);
    if (ret != 0) {
        KV_LOG("aes128_ecb_decode fail. %d", ret);
        return ret == OPRT_MALLOC_FAILED ? SKV_ERR_NOMEM : ret;
    }
    // The last plain byte tells how many padding bytes end the value. With a 16-byte block ending
    // in 11, the value is 16 - 11 = 5 bytes long. The padding stays in the buffer behind the
    // value, so callers must go by len.
    uint8_t pad = plain[plain_len - 1];
    if (pad == 0 || pad > AES_BLOCK_LEN || pad > plain_len) {
        KV_LOG("bad padding %d", int(pad));
        Free(plain);
        return -8;
    }
    *value = plain;
    *len = uint32_t(plain_len - pad);
    return 0;
}

// ---- changes ---------------------------------------------------------------------------

// Puts the store as it was before a failed change back, in memory and in the file: the header
// and, for a value rewritten in place, its old bytes at start. The journal still holds the
// failed change, which a later repair would replay: it takes the state put back first, or is
// emptied when it cannot.
void undo_change(SIMPLEKV_CTX_S *ctx, uint32_t start = 0, const uint8_t *old = nullptr, uint32_t len = 0)
{
    // Memory goes first, because journal_write records ctx->hd. hd_old was copied while sealed, so
    // its write count and CRC are valid again as they are and it must not be sealed anew.
    memcpy(ctx->hd, ctx->hd_old, SKV_HD_SIZE);
    if (journal_write(ctx, start, old, len) != 0)
        journal_clear(ctx);
    // The old bytes go in before the header, whose fsync then covers both.
    if (len && !pwrite_full(ctx->fd, old, len, start))
        KV_LOG("store value could not be put back");
    if (put_data_hd(ctx, ctx->hd) != 0)
        KV_LOG("store header could not be put back");
}

// Rounds to a multiple of four and leaves 65 to 68 spare bytes, so that a value can grow in place.
// For 16 encrypted bytes it gives (80 & ~3) + 4 = 84, enough to rewrite the slot later with up to
// 80 encrypted bytes.
constexpr uint32_t reserve_size(uint32_t len) { return ((len + 64) & ~3u) + 4; }
static_assert(reserve_size(SKV_DATALEN_MAX) <= SLOT_SIZE_MAX, "a slot holds the largest value");

// Encrypts the value, picks a slot, then writes journal, value and header in that order. The slot
// is the key's own if the value fits, else the first free one large enough, else a new one at the
// end. It returns -100 when the store is full and -7 when the journal, value or header could not
// be written and the change was undone. The caller holds the store mutex.
int __write_kv_with_encode(SIMPLEKV_CTX_S *ctx, const char *key, const uint8_t *value, uint32_t vlen)
{
    if (vlen > SKV_VALUE_MAX)
        return -2;
    uint8_t *enc = nullptr;
    int enc_len = 0;
    int ret = aes128_ecb_encode(value, int(vlen), &enc, &enc_len, ctx->key);
    if (ret != 0) {
        KV_LOG("aes128_ecb_encode fail:%d", ret);
        return ret;
    }
    uint32_t L = uint32_t(enc_len);
    // These variables are declared ahead of the first goto, because C++ does not let a jump to out
    // pass over an initialisation in the same scope. Keep later ones inside inner blocks for the
    // same reason.
    std::vector<uint8_t> old_bytes;
    int target = -1, old = -1;
    DATA_HD_S *hd = ctx->hd;
    bool append = false;
    if (strlen(key) > SKV_KEY_MAX) {
        ret = -2;
        goto out;
    }
    KV_LOG("write key:%s And Value Len:%d", key, int(L));
    old = find_slot(hd, key, false, 0);
    if (old >= 0 && L <= hd->mag_rec[old].size) {
        KV_LOG("%d key same AND size old %d >= new %d", old, int(hd->mag_rec[old].size), int(L));
        target = old;
    } else if (old >= 0) {
        KV_LOG("%d key same BUT size old %d < new %d need find new hd", old, int(hd->mag_rec[old].size), int(L));
    }
    for (uint32_t i = 0; target < 0 && i < hd->mag_rec_cnt; i++) {
        // A freed slot keeps its start and size, so its space can be taken over whole. The first
        // one large enough wins, even if a tighter one follows.
        if (hd->mag_rec[i].valid != 1 && hd->mag_rec[i].size >= L) {
            KV_LOG("%d valid is false AND size old %d >= new %d", int(i), int(hd->mag_rec[i].size), int(L));
            target = int(i);
        }
    }
    if (target < 0) {
        if (hd->mag_rec_cnt >= hd->mag_rec_max) {
            KV_LOG("No Available Space %d %d!!", int(hd->mag_rec_cnt), int(hd->mag_rec_max));
            simplekv_show_status();
            ret = -100;
            goto out;
        }
        append = true;
        target = int(hd->mag_rec_cnt);
        // Slots lie one behind the other in index order, so the end of the last slot is the start
        // of the next. The first slot begins right behind the header.
        const MAG_REC_S *prev = target == 0 ? nullptr : &hd->mag_rec[target - 1];
        off_t at = prev ? off_t(prev->start) + prev->size : off_t(hd->data_hd_size);
        // Computed in off_t before any field is set, so the 32-bit sums further down are known to
        // stay within STORE_FILE_MAX.
        if (at + reserve_size(L) > STORE_FILE_MAX) {
            KV_LOG("No Available Space at %lld", static_cast<long long>(at));
            ret = -100;
            goto out;
        }
    }
    // Up to here the header is untouched, so the exits above need no undo. From here on a failure
    // has to go through undo_change.
    memcpy(ctx->hd_old, hd, SKV_HD_SIZE);
    if (append) {
        MAG_REC_S &r = hd->mag_rec[target];
        r.size = reserve_size(L);
        r.start = target == 0 ? hd->data_hd_size : hd->mag_rec[target - 1].start + hd->mag_rec[target - 1].size;
        KV_LOG("new space %d startpos:%u size:%u", target, r.start, r.size);
        hd->mag_rec_cnt++;
    }
    __user_data_backup(ctx);
    if (old >= 0) {
        // The old slot is retired in the same header that makes the new one valid, so a key that
        // moves to another slot changes over in one step. Until that header is on disk the file's
        // own header still points to the old value.
        hd->mag_rec[old].valid = 0;
        // Rewriting in place is the one case that overwrites the current value. In the other cases
        // the old value stays untouched in its own slot, and putting the header back is enough.
        if (old == target) {  // kept to put back should the change fail
            old_bytes.resize(hd->mag_rec[old].datalen);
            if (!pread_full(ctx->fd, old_bytes.data(), old_bytes.size(), hd->mag_rec[old].start))
                old_bytes.clear();
        }
    }
    {
        // r is confined to this block so that the jumps to out do not cross its initialisation.
        MAG_REC_S &r = hd->mag_rec[target];
        r.valid = 1;
        memset(r.key, 0, SKV_KEY_WRITTEN);
        memcpy(r.key, key, strlen(key));
        r.datalen = uint16_t(L);
        r.crc32 = simplekv_crc32(enc, L);
        // Sealed before the journal is written, since the journal must carry the final header. If
        // the power fails between the value and the header of an in-place rewrite, the old
        // header's CRC no longer matches the new bytes; the next open notices that and finishes
        // the change from the journal.
        seal_data_hd(hd);
        bool ok = journal_write(ctx, r.start, enc, L) == 0;
        if (ok && append) {
            KV_LOG("new space. seek to end and write zero");
            // An append writes the whole reserved area, value first and zeros behind. The file
            // then reaches the end of the slot, where the next append begins.
            std::vector<uint8_t> block(r.size, 0);
            memcpy(block.data(), enc, L);
            ok = pwrite_full(ctx->fd, block.data(), block.size(), r.start);
        } else if (ok) {
            KV_LOG("find %d available space", target);
            KV_LOG("reuse available space %u", r.start);
            ok = pwrite_full(ctx->fd, enc, L, r.start);
        }
        if (!ok)
            KV_LOG("write data fail, ret = %d, size = %u\n", errno, L);
        step("data");
        if (ok && put_data_hd(ctx, hd) == 0) {
            KV_LOG("write success");
            ret = 0;
            goto out;
        }
        KV_LOG("write header fails %d", errno);
        undo_change(ctx, hd->mag_rec[target].start, old_bytes.data(), uint32_t(old_bytes.size()));
        ret = -7;
    }
out:
    if (ret != 0)
        KV_LOG("write kv %s fail!!", key);
    // Each path after a successful encode comes through here, so the encrypted copy is released
    // once whatever the outcome.
    Free(enc);
    return ret;
}

// Marks the matching slots free and writes one header, so a prefix delete takes effect for all its
// matches or for none. The value bytes stay in the file until a later write reuses the slot.
// Finding no match counts as success; a failed write returns an error after the header has been
// put back.
int __delete_kv(SIMPLEKV_CTX_S *ctx, const char *key, bool fuzzy)
{
    if (!ctx || !key || strlen(key) > SKV_KEY_MAX)
        return -1;
    DATA_HD_S *hd = ctx->hd;
    KV_LOG("delete key:%s isFuzzy:%d", key, int(fuzzy));
    // The matches, one bit per slot handed out.
    uint32_t words = (hd->mag_rec_cnt + DEL_BITS_PER_WORD - 1) / DEL_BITS_PER_WORD;
    KV_LOG("cnt:%d delete bit arr len:%d", int(hd->mag_rec_cnt), int(words));
    std::vector<uint32_t> arr(words, 0);
    std::vector<uint32_t> hits;
    for (uint32_t i = 0; i < hd->mag_rec_cnt; i++) {
        const MAG_REC_S &r = hd->mag_rec[i];
        if (r.valid == 0)
            continue;
        if (!fuzzy && strncmp(r.key, key, SKV_KEY_FIELD) == 0) {
            KV_LOG("delete key find %d", int(i));
            hits.push_back(i);
            // An exact delete stops at the first match, because a write retires the key's former
            // slot when it moves the key to another.
            break;
        }
        if (fuzzy && prefix_match(r.key, key)) {
            arr[i / DEL_BITS_PER_WORD] |= 1u << (i % DEL_BITS_PER_WORD);
            KV_LOG("fuzzy del find %d %s And set Arr[%d]=0x%X", int(i), r.key, int(i / DEL_BITS_PER_WORD),
                   arr[i / DEL_BITS_PER_WORD]);
            hits.push_back(i);
        }
    }
    if (hits.empty()) {
        KV_LOG("key:%s not find", key);
        return 0;
    }
    memcpy(ctx->hd_old, hd, SKV_HD_SIZE);
    __user_data_backup(ctx);
    for (uint32_t i : hits) {
        if (fuzzy)
            KV_LOG("Delete key:%d %s", int(i), hd->mag_rec[i].key);
        hd->mag_rec[i].valid = 0;
        if (!fuzzy)
            KV_LOG("Delete key:%s %d success", key, int(i));
    }
    seal_data_hd(hd);
    int ret = journal_write(ctx, 0, nullptr, 0);
    if (ret == 0)
        ret = put_data_hd(ctx, hd);
    if (ret != 0) {
        KV_LOG("write header fails");
        KV_LOG("Delete FAIL");
        undo_change(ctx);
        return ret;
    }
    KV_LOG("Delete success");
    return 0;
}

// ---- opening ---------------------------------------------------------------------------

// The key file holds the store key wrapped (AES-128) with the caller's device key, bytes
// reversed.
void wrap_key(const uint8_t *store_key, const uint8_t *kek, uint8_t *out)
{
    uint8_t tmp[SKV_STORE_KEY_LEN];
    aes128_ecb_encode_raw(store_key, SKV_STORE_KEY_LEN, tmp, kek);
    for (uint32_t i = 0; i < SKV_STORE_KEY_LEN; i++)
        out[i] = tmp[SKV_STORE_KEY_LEN - 1 - i];
}

bool unwrap_key(const uint8_t *file, const uint8_t *kek, uint8_t *out)
{
    uint8_t tmp[SKV_STORE_KEY_LEN];
    for (uint32_t i = 0; i < SKV_STORE_KEY_LEN; i++)
        tmp[i] = file[SKV_STORE_KEY_LEN - 1 - i];
    return aes128_ecb_decode_raw(tmp, SKV_STORE_KEY_LEN, out, kek) == 0;
}

bool read_key_file(SIMPLEKV_CTX_S *ctx, const uint8_t *kek)
{
    int fd = open(ctx->key_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KV_LOG("file open failed [%s]", ctx->key_path.c_str());
        return false;
    }
    uint8_t file[SKV_STORE_KEY_LEN];
    // The size must match exactly; a file that is too long is refused just like one cut short.
    bool ok = file_size(fd) == off_t(SKV_STORE_KEY_LEN) && pread_full(fd, file, sizeof(file), 0);
    close(fd);
    if (!ok || !unwrap_key(file, kek, ctx->key)) {
        KV_LOG("read db enc key fails");
        return false;
    }
    return true;
}

// Failure is logged but not returned: the store still opens with the key in memory. The file is
// replaced by rename, so a failed save does not damage an earlier key file.
void save_key_file(SIMPLEKV_CTX_S *ctx, const uint8_t *kek)
{
    uint8_t file[SKV_STORE_KEY_LEN];
    wrap_key(ctx->key, kek, file);
    int ret = write_file_atomic(ctx->key_path, file, sizeof(file));
    if (ret == -1)
        KV_LOG("file open failed [%s]", ctx->key_path.c_str());
    else if (ret != 0)
        KV_LOG("write data fail, ret = %d, size = %u\n", errno, SKV_STORE_KEY_LEN);
    if (ret != 0)
        KV_LOG("get enc key failed");
}

// Moves the store files and their key file aside, owner-only, so that the store starts
// anew with a new key while the old bytes are kept for a later look.
void set_aside(SIMPLEKV_CTX_S *ctx)
{
    // The key file goes last, after the files written under it. A file that does not exist is
    // skipped, and one that cannot be moved is logged without stopping the others.
    for (const std::string *path : {&ctx->path, &ctx->bak_path, &ctx->jnl_path, &ctx->key_path}) {
        std::string aside = *path + ASIDE_SUFFIX;
        if (access(path->c_str(), F_OK) != 0)
            continue;
        if (rename(path->c_str(), aside.c_str()) != 0 || chmod(aside.c_str(), OWNER_ONLY) != 0)
            KV_LOG("could not set %s aside: %d", path->c_str(), errno);
    }
}

// The store key. A new store (no store file left) starts under a new random key, whatever
// key file remains; a store with only its backup keeps the saved key, which the backup about
// to be restored was written with. A key file that the existing store files need but that
// cannot be read would leave the store unreadable for good (an all-zero key decrypts
// nothing): the store is set aside and starts empty under a new key, so the device can be
// activated afresh.
void __update_enc_key(SIMPLEKV_CTX_S *ctx, const uint8_t *kek)
{
    bool normal = present(ctx->path), bak = present(ctx->bak_path);
    if ((normal || bak) && present(ctx->key_path)) {
        if (read_key_file(ctx, kek))
            return;
        KV_LOG("get enc key failed");
        KV_LOG("store key file unreadable: store set aside as %s, starting an empty store",
               (ctx->path + ASIDE_SUFFIX).c_str());
        set_aside(ctx);
    } else if (normal) {
        // A data file without a key file: the caller's device key itself becomes the store key,
        // and is saved in wrapped form so that the next open takes the branch above.
        memcpy(ctx->key, kek, SKV_STORE_KEY_LEN);
        save_key_file(ctx, kek);
        return;
    }
    uni_random_fill(nullptr, ctx->key, SKV_STORE_KEY_LEN);
    save_key_file(ctx, kek);
}

// Reads just the leading fixed fields, which is enough to learn version and header size before a
// full header is expected. A file shorter than that gives -4.
int read_fixed(SIMPLEKV_CTX_S *ctx, DATA_HD_S *fixed)
{
    if (file_size(ctx->fd) < off_t(SKV_FIXED_LEN) || !pread_full(ctx->fd, fixed, SKV_FIXED_LEN, 0)) {
        KV_LOG("fread error %d", int(SKV_FIXED_LEN));
        return -4;
    }
    return 0;
}

// Widens the header from S to SKV_HD_SIZE bytes and moves the value area back by the difference.
// The values themselves are not changed. The result is marked version 1, and the loop in
// upgrade_file takes it further.
int upgrade_v0_to_v1(SIMPLEKV_CTX_S *ctx, const DATA_HD_S *fixed)
{
    uint32_t S = fixed->data_hd_size;
    KV_LOG("curr db is V0 %d %d. Upgrade to V1", int(fixed->version), int(S));
    off_t fsize = file_size(ctx->fd);
    // Both limits are tested before the allocation, so a damaged file cannot ask for an arbitrary
    // amount of memory.
    if (fsize < off_t(S) || fsize > v0_file_max(S))
        return -7;
    std::vector<uint8_t> old;
    try {
        old.resize(size_t(fsize));
    } catch (const std::bad_alloc &) {
        KV_LOG("malloc error %d", int(fsize));
        return -6;
    }
    // The whole file is held in memory because the larger header is about to overwrite the first
    // values behind the old one.
    if (!pread_full(ctx->fd, old.data(), old.size(), 0)) {
        KV_LOG("fread error");
        return -7;
    }
    init_data_hd(ctx->hd);
    auto *dst = reinterpret_cast<uint8_t *>(ctx->hd);
    // The first 24 bytes keep what init_data_hd set. The rest of the old header follows, with the
    // slot count and the slots, and what lies beyond S stays zero.
    memcpy(dst + 24, old.data() + 24, S - 24);
    KV_LOG("SIZEOF(DATA_HD_S) is %u,SIZEOF(UINT_T) is %u,size is %u", SKV_FIXED_LEN, 4u, S - 24);
    DATA_HD_S *hd = ctx->hd;
    // Checked against the old header size S and the old file, so it has to happen before the
    // starts are moved below.
    if (hd->mag_rec_cnt > v0_rec_max(S) || !slots_fit(hd, S, hd->mag_rec_cnt, fsize))
        return -7;
    for (uint32_t i = 0; i < hd->mag_rec_cnt; i++) {
        // A value at S + 100 is afterwards found at SKV_HD_SIZE + 100. The whole value area is
        // written back as one block with the same shift, so sizes and gaps stay as they were.
        hd->mag_rec[i].start += SKV_HD_SIZE - S;
        KV_LOG("mag_rec:%d start_pos modify, new data_hd_size:%u, old data_hd_size:%u", int(i), SKV_HD_SIZE, S);
    }
    hd->version = 1;
    if (__write_data_hd(ctx) != 0) {
        KV_LOG("__write_data_hd error");
        return -8;
    }
    if (old.size() > S && !pwrite_full(ctx->fd, old.data() + S, old.size() - S, SKV_HD_SIZE)) {
        KV_LOG("fwrite error.");
        return -9;
    }
    return 0;
}

// Overwrites a free slot's bytes, held to the present end of the file so that erasing does not
// extend it. A slot wholly behind the end is skipped. A failed write is logged and the upgrade
// goes on.
int erase_area(SIMPLEKV_CTX_S *ctx, const MAG_REC_S &r, uint32_t i)
{
    KV_LOG("Erase Invalid Area: %d %s", int(i), r.key);
    off_t fsize = file_size(ctx->fd);
    if (off_t(r.start) >= fsize)
        return 0;
    size_t n = size_t(std::min<off_t>(r.size, fsize - r.start));
    std::vector<uint8_t> fill(n, ERASE_BYTE);
    if (!pwrite_full(ctx->fd, fill.data(), n, r.start))
        KV_LOG("fwrite failed ret[%u] len[%u]", 0u, unsigned(n));
    return 0;
}

// Version 1 holds its values unencrypted. Each is read as stored and written again through the
// encrypting path, which may move it to another slot or append new ones while the loop runs. An
// error part way is harmless to the store, since ctx->fd is the working copy here.
int upgrade_v1_to_v2(SIMPLEKV_CTX_S *ctx, const DATA_HD_S *fixed)
{
    KV_LOG("curr db is V1 %d %d. Upgrade to V2", int(fixed->version), int(fixed->data_hd_size));
    if (__read_and_check_hd(ctx) != 0)
        return -10;
    DATA_HD_S *hd = ctx->hd;
    hd->version = SKV_VERSION;
    if (hd->mag_rec_cnt == 0) {
        KV_LOG("curr element cnt is 0. write header.");
        int ret = __write_data_hd(ctx);
        if (ret != 0)
            KV_LOG("write header fails %d", ret);
        return ret;
    }
    // Remembers which slots held a value at the start. The writes below can fill freed slots or
    // append new ones that the loop reaches later; those are encrypted already and must not be
    // encrypted a second time.
    std::vector<bool> listed(hd->mag_rec_cnt);
    for (uint32_t i = 0; i < hd->mag_rec_cnt; i++)
        listed[i] = hd->mag_rec[i].valid == 1;
    bool wrote = false;
    for (uint32_t i = 0; i < hd->mag_rec_cnt; i++) {
        MAG_REC_S &r = hd->mag_rec[i];
        if (r.valid == 0) {
            erase_area(ctx, r, i);
            continue;
        }
        KV_LOG("Upgrade key:%d %s", int(i), r.key);
        if (i >= listed.size() || !listed[i]) {
            KV_LOG("Upgrade key:%d check is invaild", int(i));
            continue;
        }
        KV_LOG("Upgrade key:%d check is vaild", int(i));
        // A copy is needed because the write clears the slot's key field before it stores the key.
        // Passing r.key itself would wipe the name when the slot is rewritten in place.
        char key[SKV_KEY_FIELD];
        memcpy(key, r.key, sizeof(key));
        uint8_t *plain = nullptr;
        uint32_t len = 0;
        int ret = read_slot_raw(ctx, i, &plain, &len);
        if (ret != 0) {
            KV_LOG("read kv %s fail!!", key);
            return ret;
        }
        ret = __write_kv_with_encode(ctx, key, plain, len);
        Free(plain);
        if (ret != 0) {
            KV_LOG("write kv %s fail!!", key);
            return ret;
        }
        wrote = true;
    }
    // Each write above already put out a header with the new version. If no slot was in use,
    // nothing has stored it yet, so it is written here.
    return wrote ? 0 : __write_data_hd(ctx);
}

// Upgrades an older file on a working copy that replaces the normal file only when whole.
int upgrade_file(SIMPLEKV_CTX_S *ctx)
{
    std::string work = ctx->path + UPGRADE_SUFFIX;
    int wfd = open(work.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, OWNER_ONLY);
    if (wfd < 0)
        return -7;
    off_t len = file_size(ctx->fd);
    if (len < 0 || !copy_fd(ctx->fd, wfd, len)) {
        close(wfd);
        unlink(work.c_str());
        return -7;
    }
    int orig = ctx->fd;
    ctx->fd = wfd;
    ctx->upgrading = true;
    int ret = 0;
    for (;;) {
        DATA_HD_S fixed;
        ret = read_fixed(ctx, &fixed);
        if (ret != 0)
            break;
        if (fixed.version == SKV_VERSION && fixed.data_hd_size == SKV_HD_SIZE)
            break;
        if (fixed.version == 0 && fixed.data_hd_size >= SKV_FIXED_LEN && fixed.data_hd_size <= SKV_HD_SIZE) {
            ret = upgrade_v0_to_v1(ctx, &fixed);
        } else if (fixed.version == 1 && fixed.data_hd_size == SKV_HD_SIZE) {
            ret = upgrade_v1_to_v2(ctx, &fixed);
            if (ret != 0) {
                KV_LOG("__upgrade_from_V1_to_V2 error %d", ret);
                ret = -9;
            }
        } else {
            KV_LOG("undefined version %x", fixed.version);
            ret = -5;
        }
        if (ret != 0)
            break;
    }
    ctx->upgrading = false;
    // The rename keeps wfd valid, as it refers to the file and not to its name. ctx->fd therefore
    // stays on the upgraded file and the descriptor of the old one is closed.
    if (ret == 0 && fsync(wfd) == 0 && rename(work.c_str(), ctx->path.c_str()) == 0) {
        close(orig);
        return 0;
    }
    close(wfd);
    unlink(work.c_str());
    // Back to the original file, which the upgrade has not touched, so the repair from journal or
    // backup starts from what was there before.
    ctx->fd = orig;
    return ret != 0 ? ret : -7;
}

// Reads every value in use and stops at the first that is unreadable or fails its CRC. One bad
// value condemns the whole file, and load_store then turns to the journal and the backup.
int __check_data_crc32(SIMPLEKV_CTX_S *ctx)
{
    for (uint32_t i = 0; i < ctx->hd->mag_rec_cnt; i++) {
        const MAG_REC_S &r = ctx->hd->mag_rec[i];
        if (r.valid == 0) {
            KV_LOG("key [%s] is invalid, dont crc check", r.key);
            continue;
        }
        uint8_t *buf = nullptr;
        int ret = read_slot_bytes(ctx, i, &buf);
        if (ret == -4)
            KV_LOG("malloc failed %d", int(r.datalen));
        uint32_t crc = ret == 0 ? simplekv_crc32(buf, r.datalen) : 0;
        Free(buf);
        if (ret == 0 && crc != r.crc32)
            KV_LOG("key[%s] data crc32 check fails %u %u", r.key, crc, r.crc32);
        if (ret != 0 || crc != r.crc32) {
            KV_LOG(" check db data crc failed need restore bak_db");
            return -11;
        }
    }
    return 0;
}

int __rd_hd_and_check(SIMPLEKV_CTX_S *ctx)
{
    DATA_HD_S fixed;
    int ret = read_fixed(ctx, &fixed);
    if (ret != 0)
        return ret;
    if (fixed.version > SKV_VERSION) {
        KV_LOG("undefined version %x", fixed.version);
        return -5;
    }
    // A current version with a foreign header size is sent the same way; upgrade_file finds no
    // step for it and refuses it.
    if (fixed.version < SKV_VERSION || fixed.data_hd_size != SKV_HD_SIZE) {
        ret = upgrade_file(ctx);
        if (ret != 0)
            return ret;
    }
    KV_LOG("curr db is V2. No need to upgrade");
    if (__read_and_check_hd(ctx) != 0)
        return -10;
    return __check_data_crc32(ctx);
}

int new_store(SIMPLEKV_CTX_S *ctx)
{
    KV_LOG("init NEW normal file");
    // Old bytes stay behind the new header, but never more than a store can hold: a damaged
    // file of any length must not be copied to the backup whole.
    if (file_size(ctx->fd) > STORE_FILE_MAX && ftruncate(ctx->fd, STORE_FILE_MAX) != 0)
        return -5;
    init_data_hd(ctx->hd);
    int ret = __write_data_hd(ctx);
    if (ret != 0) {
        KV_LOG("__write_data_hd error:%d", ret);
        return -5;
    }
    // A record from the former contents has to go, or a later failed check would replay the old
    // header over the new store.
    journal_clear(ctx);
    return 0;
}

// Reads the store, repairing it from the journal, then the backup, else starting anew. Every
// read of the store is told, and its failure; a restore allowed is tried once (a missing
// backup fails it).
int load_store(SIMPLEKV_CTX_S *ctx, bool restore_allowed)
{
    bool journal_tried = false;
    for (;;) {
        KV_LOG("read from normal file");
        int ret = __rd_hd_and_check(ctx);
        if (ret == 0) {
            KV_LOG("read from normal file success");
            return 0;
        }
        KV_LOG("__rd_hd_and_check error:%d", ret);
        if (!journal_tried) {
            journal_tried = true;
            if (journal_replay(ctx))
                continue;
        }
        if (!restore_allowed)
            break;
        restore_allowed = false;
        KV_LOG("restore from bak file");
        ret = __user_data_restore(ctx);
        if (ret != 0) {
            KV_LOG("__user_data_restore error:%d", ret);
            break;
        }
        KV_LOG("restore file success");
        // The journal may describe a change made after the backup. Its header would not fit the
        // older contents just restored.
        journal_clear(ctx);
    }
    if (file_size(ctx->fd) > 0)
        KV_LOG("store unreadable and not restorable: starting an empty store");
    return new_store(ctx);
}

// Accepts a context at any stage of opening, as each resource is tested first. The timer is
// deleted before the mutex its callback would lock. The backup gate must no longer point to this
// context.
void release_ctx(SIMPLEKV_CTX_S *ctx)
{
    if (ctx->timer_ok)
        sys_delete_timer(ctx->timer);
    if (ctx->mutex)
        DestroyMutex(ctx->mutex);
    if (ctx->fd >= 0)
        close(ctx->fd);
    if (ctx->jfd >= 0)
        close(ctx->jfd);
    delete ctx->hd;
    delete ctx->hd_old;
    delete ctx;
}

int open_store(SIMPLEKV_CTX_S *ctx, const uint8_t *kek)
{
    __update_enc_key(ctx, kek);
    // Asked for after the key has been settled, because __update_enc_key may have moved the files
    // aside. The store then counts as new here.
    bool normal = present(ctx->path), bak = present(ctx->bak_path);
    int flags = O_RDWR | O_CLOEXEC | (normal ? 0 : O_CREAT | O_TRUNC);
    if (bak && normal)
        KV_LOG("both file exist");
    else if (bak)
        KV_LOG("bak file eixst BUT normal file not exist");
    else if (normal)
        KV_LOG("normal file exist. bak file not exist");
    else
        KV_LOG("both file not exist %s", ctx->path.c_str());
    ctx->fd = open(ctx->path.c_str(), flags, OWNER_ONLY);
    ctx->jfd = open(ctx->jnl_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, OWNER_ONLY);
    if (ctx->fd < 0 && !normal && !bak) {
        int err = errno;
        KV_LOG("file name:%s", ctx->path.c_str());
        fprintf(stderr, "Error: %s\n", strerror(err));
    }
    if (ctx->fd < 0 || ctx->jfd < 0) {
        KV_LOG("open file fails");
        return -3;
    }
    if (!normal)  // a journal left from an earlier store says nothing about a new file
        journal_clear(ctx);
    if (create_data_hd(ctx) != 0) {
        KV_LOG("__create_data_hd error:%d", -2);
        return -4;
    }
    ctx->last_backup = BACKUP_NEVER;
    int ret;
    if (!normal && !bak) {
        ret = new_store(ctx);
    } else if (!normal) {
        // The result is not needed: if nothing was restored, the check in load_store fails and an
        // empty store is started. Restoring is not allowed a second time there, as the same backup
        // would give the same bytes.
        __user_data_restore(ctx);  // what it restored is read like any store
        ret = load_store(ctx, false);
    } else {
        ret = load_store(ctx, true);
    }
    if (ret != 0)
        return ret;
    system_timer_init();
    // Timer and mutex come after loading, which needs neither: no other thread can reach the
    // context yet, and the backup calls of an upgrade return at once.
    ret = sys_add_timer(__backup_timer_cb, ctx, &ctx->timer);
    if (ret != 0) {
        KV_LOG("sys_add_timer error:%d", ret);
        return -6;
    }
    ctx->timer_ok = true;
    ret = CreateMutexAndInit(&ctx->mutex);
    if (ret != 0) {
        KV_LOG("CreateMutexAndInit error:%d", ret);
        return -7;
    }
    return 0;
}

}  // namespace

void simplekv_set_step_hook(SKV_STEP_HOOK hook) { g_step_hook = hook; }

uint32_t simplekv_crc32(const uint8_t *data, size_t len)
{
    return uint32_t(crc32(0L, data, uInt(len)));
}

// dir is joined to the file names as it is, so it has to end with its separator. A second call
// returns 0 without looking at its arguments. A store closed by simplekv_factory still counts as
// initialised, so simplekv_deinit must come first to open it anew.
int simplekv_init(const char *dir, const uint8_t *key, uint32_t key_len)
{
    if (g_kv) {
        KV_LOG("has inited");
        return 0;
    }
    if (!key || key_len != SKV_STORE_KEY_LEN) {
        KV_LOG("encrypt_key_len:%d or key is invalid.", int(key_len));
        return -8;
    }
    if (!dir)
        return -1;
    KV_LOG("path:%s", dir);
    // Lets directories of up to 114 characters pass: 114 + 14 = 128, which is PATH_MAX_LEN + 1.
    if (strlen(dir) + DIR_EXTRA > PATH_MAX_LEN + 1) {
        KV_LOG("path %s invalid", dir);
        return -1;
    }
    auto *ctx = new (std::nothrow) SIMPLEKV_CTX_S;
    if (!ctx) {
        KV_LOG("malloc fail");
        return -2;
    }
    std::string d(dir);
    auto host = [&](const char *name) { return board_path((d + name).substr(0, PATH_MAX_LEN)); };
    ctx->path = host(NORMAL_NAME);
    ctx->bak_path = host(BAK_NAME);
    ctx->key_path = host(KEY_NAME);
    ctx->jnl_path = ctx->path + JOURNAL_SUFFIX;
    int ret = open_store(ctx, key);
    if (ret != 0) {
        release_ctx(ctx);
        return ret;
    }
    // Published when the store is complete. The gate is filled last, and a timer callback before
    // that would find no store and return.
    g_kv = ctx;
    {
        std::lock_guard<std::mutex> gate(g_backup_gate.lock);
        g_backup_gate.ctx = ctx;
    }
    KV_LOG("init from normal file success.");
    return 0;
}

// Does not take the store mutex, which is destroyed here, so no other call on the store may be
// running or start meanwhile. Only the backup timer is waited for, through the gate.
int simplekv_deinit(void)
{
    if (!g_kv) {
        KV_LOG("not inited");
        return 0;
    }
    SIMPLEKV_CTX_S *ctx = g_kv;
    g_kv = nullptr;
    {
        // Trying first serves the log line; the lock is taken either way. Once the gate has been
        // emptied under it, a late callback finds null, so the context can be freed after the gate
        // is released.
        std::unique_lock<std::mutex> gate(g_backup_gate.lock, std::try_to_lock);
        if (!gate.owns_lock()) {
            KV_LOG("backup in progress, close waits for it");
            gate.lock();
        }
        g_backup_gate.ctx = nullptr;
    }
    if (ctx->timer_ok)
        sys_delete_timer(ctx->timer);
    // Keeps release_ctx from deleting the same timer again.
    ctx->timer_ok = false;
    release_ctx(ctx);
    return 0;
}

// On success the caller owns *value and returns it through simplekv_free_data. -2 stands for a
// store that is not open as well as for a key longer than SKV_KEY_MAX.
int simplekv_read(const char *key, uint8_t **value, uint32_t *len)
{
    if (!key || !value || !len)
        return -1;
    if (!store_open()) {
        KV_LOG("not inited");
        return -2;
    }
    UniLockGuard g(g_kv->mutex);
    return __read_kv_with_decode(g_kv, key, false, 0, value, len);
}

// index is a cursor over the matches: start it at 0 and call until -3 says there are no more. It
// moves on only after a successful read, so a match that cannot be read comes up again unless the
// caller raises it. Deleting or writing matching keys between calls can shift the count.
int simplekv_fuzz_read(const char *prefix, uint32_t *index, uint8_t **value, uint32_t *len)
{
    if (!prefix || !index || !value || !len)
        return -1;
    if (!store_open()) {
        KV_LOG("not inited");
        return -2;
    }
    UniLockGuard g(g_kv->mutex);
    int ret = __read_kv_with_decode(g_kv, prefix, true, *index, value, len);
    if (ret == 0)
        (*index)++;
    return ret;
}

int simplekv_free_data(uint8_t *value)
{
    if (!value)
        return -1;
    Free(value);
    return 0;
}

int simplekv_write(const char *key, const uint8_t *value, uint32_t len)
{
    if (!key || !value)
        return -1;
    if (strlen(key) > SKV_KEY_MAX)
        return -2;
    if (!store_open()) {
        KV_LOG("not inited");
        return -3;
    }
    UniLockGuard g(g_kv->mutex);
    return __write_kv_with_encode(g_kv, key, value, len);
}

int simplekv_delete(const char *key)
{
    if (!key || strlen(key) > SKV_KEY_MAX)
        return -1;
    if (!store_open()) {
        KV_LOG("not inited");
        return -2;
    }
    UniLockGuard g(g_kv->mutex);
    return __delete_kv(g_kv, key, false);
}

int simplekv_fuzz_delete(const char *prefix)
{
    if (!prefix || strlen(prefix) > SKV_KEY_MAX)
        return -1;
    if (!store_open()) {
        KV_LOG("not inited");
        return -2;
    }
    UniLockGuard g(g_kv->mutex);
    return __delete_kv(g_kv, prefix, true);
}

// Empties the store by setting the slot count to zero and writing a header. The old value bytes
// and the store key remain, and the next write begins again at the first slot behind the header. A
// failed write puts the previous header back.
int simplekv_format(void)
{
    if (!store_open()) {
        KV_LOG("not inited");
        return -1;
    }
    UniLockGuard g(g_kv->mutex);
    SIMPLEKV_CTX_S *ctx = g_kv;
    KV_LOG("format");
    memcpy(ctx->hd_old, ctx->hd, SKV_HD_SIZE);
    __user_data_backup(ctx);
    ctx->hd->magic = SKV_MAGIC;
    ctx->hd->version = SKV_VERSION;
    ctx->hd->mag_rec_cnt = 0;
    // Sealing raises it again, so a freshly formatted store is written with a count of 1.
    ctx->hd->wr_count = 0;
    seal_data_hd(ctx->hd);
    int ret = journal_write(ctx, 0, nullptr, 0);
    if (ret == 0)
        ret = put_data_hd(ctx, ctx->hd);
    if (ret != 0) {
        KV_LOG("format fail %d", ret);
        undo_change(ctx);
        return ret;
    }
    KV_LOG("format success");
    return 0;
}

// Takes no lock itself, because __write_kv_with_encode calls it with the store mutex already held.
int simplekv_show_status(void)
{
    if (!store_open()) {
        KV_LOG("not inited");
        return -1;
    }
    const DATA_HD_S *hd = g_kv->hd;
    KV_LOG("file path:%s", g_kv->path.c_str());
    KV_LOG("bak file path:%s", g_kv->bak_path.c_str());
    KV_LOG("crc32:%d", int(hd->crc32));
    KV_LOG("version:%d", int(hd->version));
    KV_LOG("wr_count:%d", int(hd->wr_count));
    KV_LOG("data_hd_size:%d", int(hd->data_hd_size));
    KV_LOG("magic:0x%X", hd->magic);
    KV_LOG("mag_rec_max:%d", int(hd->mag_rec_max));
    KV_LOG("mag_rec_cnt:%d", int(hd->mag_rec_cnt));
    KV_LOG("index\t\t valid\t\t key\t\t size\t\t start\t\t datalen\t\t crc32");
    for (uint32_t i = 0; i < hd->mag_rec_cnt && i < SKV_REC_MAX; i++) {
        const MAG_REC_S &r = hd->mag_rec[i];
        KV_LOG("%d\t\t %d\t\t %.*s\t\t %u\t\t 0x%X\t\t %d\t\t %d", int(i), int(r.valid), int(SKV_KEY_WRITTEN), r.key,
               r.size, r.start, int(r.datalen), int(r.crc32));
    }
    return 0;
}

// Closes the store for good and deletes its files. The context with its journal descriptor, timer
// and mutex stays until simplekv_deinit, while other calls see the store as not open. The key file
// remains, but an empty store draws a new key at the next open.
int simplekv_factory(void)
{
    if (!store_open()) {
        KV_LOG("not inited");
        return -1;
    }
    UniLockGuard g(g_kv->mutex);
    SIMPLEKV_CTX_S *ctx = g_kv;
    close(ctx->fd);
    ctx->fd = -1;
    ctx->closed = true;
    if (ctx->timer_ok)
        sys_stop_timer(ctx->timer);
    // The backup goes before the data file. In the other order, a reset cut short between the two
    // would leave a backup alone, and the next open would restore the old contents from it. A
    // backup that was never made is no error.
    int ret = remove(ctx->bak_path.c_str());
    if (ret != 0 && errno != ENOENT) {
        KV_LOG("remove %s fail %d", ctx->bak_path.c_str(), ret);
        return ret;
    }
    ret = remove(ctx->path.c_str());
    if (ret != 0)
        KV_LOG("remove %s fail %d", ctx->path.c_str(), ret);
    unlink(ctx->jnl_path.c_str());
    return ret;
}
