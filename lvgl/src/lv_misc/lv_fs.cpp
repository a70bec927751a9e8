/* File-system drivers: a list of driver copies in the GUI memory pool, newest first. */
#include "lv_fs.h"

#include <cstring>

#include "lv_ll.h"
#include "lv_mem.h"

namespace {

/* GUI thread only, like the rest of the library. */
struct FsState {
    // Each node holds a whole lv_fs_drv_t. _lv_fs_init sets the node size, so it must run before a
    // driver is registered.
    lv_ll_t drivers;
};
FsState fs;

/* "S:/folder/file.bin" -> "folder/file.bin": the letter, the colon and leading separators
 * are the layer's, the rest is the driver's. */
const char *real_path(const char *path)
{
    // The letter is skipped unchecked, which needs a path that is not empty; lv_fs_open makes sure
    // of that. "S:" alone gives the driver an empty string.
    path++;
    while (*path == ':' || *path == '/' || *path == '\\')
        path++;
    return path;
}

/* A read or a write: the byte count is 0 unless the driver moved bytes. */
template <typename Buf, typename Cb>
lv_fs_res_t transfer(lv_fs_file_t *file_p, Cb cb, Buf buf, uint32_t len, uint32_t *done_out)
{
    if (done_out != nullptr)
        *done_out = 0;
    // Comes before the test of cb: the callers pass a null cb for a file that is not open, and
    // that must answer LV_FS_RES_INV_PARAM, not LV_FS_RES_NOT_IMP.
    if (file_p->drv == nullptr)
        return LV_FS_RES_INV_PARAM;
    if (cb == nullptr)
        return LV_FS_RES_NOT_IMP;
    // A local count gives the driver a valid pointer even when the caller passed null for
    // done_out.
    uint32_t done = 0;
    lv_fs_res_t res = cb(file_p->drv, file_p->file_d, buf, len, &done);
    if (done_out != nullptr)
        *done_out = done;
    return res;
}

lv_fs_drv_t *first() { return static_cast<lv_fs_drv_t *>(_lv_ll_get_head(&fs.drivers)); }
lv_fs_drv_t *next(const lv_fs_drv_t *drv) { return static_cast<lv_fs_drv_t *>(_lv_ll_get_next(&fs.drivers, drv)); }

} // namespace

void _lv_fs_init(void) { _lv_ll_init(&fs.drivers, sizeof(lv_fs_drv_t)); }

// Zeroing makes every call null, so those the driver does not set are seen as not implemented.
void lv_fs_drv_init(lv_fs_drv_t *drv) { std::memset(drv, 0, sizeof(*drv)); }

void lv_fs_drv_register(lv_fs_drv_t *drv_p)
{
    // When the pool has no room the driver is dropped without a result; lv_fs_get_drv then shows
    // that it is missing, or still finds an older one of that letter.
    auto *copy = static_cast<lv_fs_drv_t *>(_lv_ll_ins_head(&fs.drivers));
    if (copy == nullptr)
        return;
    // Later changes to the caller's record do not reach the list, but whatever its pointers lead
    // to is shared.
    std::memcpy(copy, drv_p, sizeof(*copy));
}

lv_fs_drv_t *lv_fs_get_drv(char letter)
{
    // Going from the head, the newest driver of a letter is met first and hides older ones.
    for (lv_fs_drv_t *drv = first(); drv; drv = next(drv))
        if (drv->letter == letter)
            return drv;
    return nullptr;
}

bool lv_fs_is_ready(char letter)
{
    lv_fs_drv_t *drv = lv_fs_get_drv(letter);
    if (drv == nullptr)
        return false;
    return drv->ready_cb == nullptr || drv->ready_cb(drv);
}

lv_fs_res_t lv_fs_open(lv_fs_file_t *file_p, const char *path, lv_fs_mode_t mode)
{
    // Cleared before the first check, so after a failed open the other calls find a null drv and
    // refuse the file.
    file_p->drv = nullptr;
    file_p->file_d = nullptr;
    if (path == nullptr || path[0] == '\0')
        return LV_FS_RES_INV_PARAM;
    lv_fs_drv_t *drv = lv_fs_get_drv(path[0]);
    if (drv == nullptr)
        return LV_FS_RES_NOT_EX;
    if (drv->ready_cb != nullptr && !drv->ready_cb(drv))
        return LV_FS_RES_HW_ERR;
    if (drv->open_cb == nullptr)
        return LV_FS_RES_NOT_IMP;
    // The driver's own record for this file. It belongs to this layer and is freed on a failed
    // open or by lv_fs_close.
    void *file_d = lv_mem_alloc(drv->file_size);
    if (file_d == nullptr)
        return LV_FS_RES_OUT_OF_MEM;
    lv_fs_res_t res = drv->open_cb(drv, file_d, real_path(path), mode);
    // close_cb is not called after a failed open, so the driver must itself release what open_cb
    // took.
    if (res != LV_FS_RES_OK) {
        lv_mem_free(file_d);
        return res;
    }
    file_p->drv = drv;
    file_p->file_d = file_d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t *file_p)
{
    if (file_p->drv == nullptr)
        return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = file_p->drv->close_cb ? file_p->drv->close_cb(file_p->drv, file_p->file_d)
                                            : (lv_fs_res_t)LV_FS_RES_NOT_IMP;
    /* The file record goes in any case: a driver that cannot close keeps nothing of ours. */
    lv_mem_free(file_p->file_d);
    // With drv null, a second close answers LV_FS_RES_INV_PARAM instead of freeing the record
    // again.
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t *file_p, void *buf, uint32_t btr, uint32_t *br)
{
    // drv is null on a file that is not open, so it is tested before read_cb is fetched; transfer
    // then reports the error.
    return transfer(file_p, file_p->drv ? file_p->drv->read_cb : nullptr, buf, btr, br);
}

lv_fs_res_t lv_fs_write(lv_fs_file_t *file_p, const void *buf, uint32_t btw, uint32_t *bw)
{
    return transfer(file_p, file_p->drv ? file_p->drv->write_cb : nullptr, buf, btw, bw);
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t *file_p, uint32_t pos)
{
    if (file_p->drv == nullptr)
        return LV_FS_RES_INV_PARAM;
    if (file_p->drv->seek_cb == nullptr)
        return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t *file_p, uint32_t *pos)
{
    // pos must not be null: both early returns set it to 0.
    if (file_p->drv == nullptr) {
        *pos = 0;
        return LV_FS_RES_INV_PARAM;
    }
    if (file_p->drv->tell_cb == nullptr) {
        *pos = 0;
        return LV_FS_RES_NOT_IMP;
    }
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

// Unlike lv_fs_tell, the early returns leave the caller's value untouched.
lv_fs_res_t lv_fs_size(lv_fs_file_t *file_p, uint32_t *size)
{
    if (file_p->drv == nullptr)
        return LV_FS_RES_INV_PARAM;
    if (file_p->drv->size_cb == nullptr)
        return LV_FS_RES_NOT_IMP;
    if (size == nullptr)
        return LV_FS_RES_INV_PARAM;
    return file_p->drv->size_cb(file_p->drv, file_p->file_d, size);
}

// A letter registered twice is listed twice: S, then P, then S gives "SPS".
char *lv_fs_get_letters(char *buf)
{
    size_t i = 0;
    for (lv_fs_drv_t *drv = first(); drv; drv = next(drv))
        buf[i++] = drv->letter;
    buf[i] = '\0';
    return buf;
}

const char *lv_fs_get_ext(const char *fn)
{
    // Searching from the end stops at the first dot or separator: "a.tar.gz" gives "gz", and
    // "a.b/file" gives "" because the dot belongs to the folder. The result points into fn, so it
    // lives no longer than fn.
    for (size_t i = std::strlen(fn); i > 0; i--) {
        if (fn[i - 1] == '.')
            return &fn[i];
        if (fn[i - 1] == '/' || fn[i - 1] == '\\')
            return "";
    }
    return "";
}
