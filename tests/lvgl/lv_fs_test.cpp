// File-system drivers: registration by letter, files opened, read and moved in through a
// driver, the answers for unknown letters, drivers not ready and calls a driver lacks.
#include <algorithm>
#include <cstring>
#include <string>

#include "lv_test_env.h"

namespace {

/* A read-only driver over one text in memory; its file record is the read position. */
struct MemFile {
    uint32_t pos;
};
// Ten characters, so read positions run from 0 to 10, where 10 is the end.
const std::string kText = "0123456789";
// The path of the latest open call, stored even when the open is refused.
std::string g_opened;
// Answer of mem_ready for every driver built here. It outlives a test, so a test that clears it
// must set it back.
bool g_ready = true;

bool mem_ready(lv_fs_drv_t *) { return g_ready; }

// The name is checked before the mode, so an unknown file opened for writing is reported as
// missing and not as denied. file_p points to the record provided by the layer, and its position
// is set here before any read uses it.
lv_fs_res_t mem_open(lv_fs_drv_t *, void *file_p, const char *path, lv_fs_mode_t mode)
{
    g_opened = path;
    if (std::strcmp(path, "digits.txt") != 0)
        return LV_FS_RES_NOT_EX;
    if (mode & LV_FS_MODE_WR)
        return LV_FS_RES_DENIED;
    static_cast<MemFile *>(file_p)->pos = 0;
    return LV_FS_RES_OK;
}

lv_fs_res_t mem_close(lv_fs_drv_t *, void *) { return LV_FS_RES_OK; }

// Reads at most what is left: from position 8, a request for 4 bytes gives "89" and leaves the
// position at 10. At the end it gives 0 bytes and still succeeds. The subtraction cannot wrap,
// because open and seek never set a position past the end.
lv_fs_res_t mem_read(lv_fs_drv_t *, void *file_p, void *buf, uint32_t btr, uint32_t *br)
{
    auto *f = static_cast<MemFile *>(file_p);
    uint32_t n = (uint32_t)std::min<size_t>(btr, kText.size() - f->pos);
    std::memcpy(buf, kText.data() + f->pos, n);
    f->pos += n;
    *br = n;
    return LV_FS_RES_OK;
}

// The end itself is a valid position, anything beyond is refused; mem_read relies on this.
lv_fs_res_t mem_seek(lv_fs_drv_t *, void *file_p, uint32_t pos)
{
    if (pos > kText.size())
        return LV_FS_RES_INV_PARAM;
    static_cast<MemFile *>(file_p)->pos = pos;
    return LV_FS_RES_OK;
}

lv_fs_res_t mem_tell(lv_fs_drv_t *, void *file_p, uint32_t *pos)
{
    *pos = static_cast<MemFile *>(file_p)->pos;
    return LV_FS_RES_OK;
}

lv_fs_res_t mem_size(lv_fs_drv_t *, void *, uint32_t *size)
{
    *size = (uint32_t)kText.size();
    return LV_FS_RES_OK;
}

// Builds the driver by value, differing only in its letter. file_size tells the layer how large a
// record each open file needs. There is no write callback, which is what the write check below
// depends on.
lv_fs_drv_t mem_driver(char letter)
{
    lv_fs_drv_t d;
    lv_fs_drv_init(&d);
    d.letter = letter;
    d.file_size = sizeof(MemFile);
    d.ready_cb = mem_ready;
    d.open_cb = mem_open;
    d.close_cb = mem_close;
    d.read_cb = mem_read;
    d.seek_cb = mem_seek;
    d.tell_cb = mem_tell;
    d.size_cb = mem_size;
    return d;
}

} // namespace

TEST_F(LvTest, FileDriverReadsMovesAndCloses)
{
    lv_fs_drv_t d = mem_driver('M');
    lv_fs_drv_register(&d);
    d.letter = 'X'; /* the layer keeps its own copy */
    EXPECT_NE(lv_fs_get_drv('M'), nullptr);
    EXPECT_EQ(lv_fs_get_drv('X'), nullptr);

    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "M:/digits.txt", LV_FS_MODE_RD), LV_FS_RES_OK);
    EXPECT_EQ(g_opened, "digits.txt") << "the driver sees the path without its letter";
    char buf[8] = {};
    uint32_t br = 0, pos = 0, size = 0;
    EXPECT_EQ(lv_fs_read(&f, buf, 4, &br), LV_FS_RES_OK);
    EXPECT_EQ(std::string(buf, br), "0123");
    EXPECT_EQ(lv_fs_seek(&f, 8), LV_FS_RES_OK);
    EXPECT_EQ(lv_fs_read(&f, buf, 4, &br), LV_FS_RES_OK);
    // The string is built with the returned count, since the buffer still holds "23" from the
    // first read behind the new bytes.
    EXPECT_EQ(std::string(buf, br), "89");
    EXPECT_EQ(lv_fs_tell(&f, &pos), LV_FS_RES_OK);
    EXPECT_EQ(pos, 10u);
    EXPECT_EQ(lv_fs_size(&f, &size), LV_FS_RES_OK);
    EXPECT_EQ(size, 10u);
    // Starts at a value other than zero, so the check shows that the failed write set it.
    uint32_t bw = 99;
    EXPECT_EQ(lv_fs_write(&f, "x", 1, &bw), LV_FS_RES_NOT_IMP);
    EXPECT_EQ(bw, 0u);
    EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
    EXPECT_EQ(f.drv, nullptr);
    /* A closed file answers nothing. */
    EXPECT_EQ(lv_fs_read(&f, buf, 4, &br), LV_FS_RES_INV_PARAM);
    EXPECT_EQ(br, 0u);
    EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_INV_PARAM);
}

TEST_F(LvTest, FileDriverRegistryAnswers)
{
    lv_fs_drv_t m = mem_driver('M');
    lv_fs_drv_register(&m);
    // Only the letter is set, to see how the layer answers when a driver has no callbacks.
    lv_fs_drv_t bare;
    lv_fs_drv_init(&bare);
    bare.letter = 'B';
    lv_fs_drv_register(&bare);
    // Room for one character per driver and the terminator.
    char letters[4];
    EXPECT_STREQ(lv_fs_get_letters(letters), "BM") << "newest first";
    struct Row {
        const char *what;
        const char *path;
        lv_fs_mode_t mode;
        bool ready;
        lv_fs_res_t res;
        bool letter_ready; /* lv_fs_is_ready of the path's letter */
    };
    const Row rows[] = {
        {"no path", nullptr, LV_FS_MODE_RD, true, LV_FS_RES_INV_PARAM, false},
        {"empty path", "", LV_FS_MODE_RD, true, LV_FS_RES_INV_PARAM, false},
        {"unknown letter", "Q:digits.txt", LV_FS_MODE_RD, true, LV_FS_RES_NOT_EX, false},
        {"driver not ready", "M:digits.txt", LV_FS_MODE_RD, false, LV_FS_RES_HW_ERR, false},
        {"driver without open", "B:digits.txt", LV_FS_MODE_RD, true, LV_FS_RES_NOT_IMP, true},
        {"file the driver lacks", "M:other.txt", LV_FS_MODE_RD, true, LV_FS_RES_NOT_EX, true},
        {"mode the driver refuses", "M:digits.txt", LV_FS_MODE_WR, true, LV_FS_RES_DENIED, true},
    };
    for (const Row &r : rows) {
        g_ready = r.ready;
        // Left uninitialised, so the null checks below show that a failed open clears the record
        // itself.
        lv_fs_file_t f;
        EXPECT_EQ(lv_fs_open(&f, r.path, r.mode), r.res) << r.what;
        EXPECT_EQ(f.drv, nullptr) << r.what;
        EXPECT_EQ(f.file_d, nullptr) << r.what;
        // A missing or empty path has no letter, so '?' stands in as one that nobody registered.
        // Driver B has no ready callback and still counts as ready.
        EXPECT_EQ(lv_fs_is_ready(r.path && r.path[0] ? r.path[0] : '?'), r.letter_ready) << r.what;
    }
    // Other tests open files through the same flag.
    g_ready = true;
    /* File name extensions. */
    struct Ext {
        const char *fn, *ext;
    };
    // The extension starts after the last dot of the file name only: "a.tar.gz" gives "gz", while
    // the dot in "dir.d/file" belongs to the directory and gives nothing. Both slash directions
    // separate directories.
    for (const Ext e : {Ext{"S:pic.png", "png"}, Ext{"S:dir.d/file", ""}, Ext{"S:a.tar.gz", "gz"}, Ext{"noext", ""},
                        Ext{"S:dir\\x.bin", "bin"}})
        EXPECT_STREQ(lv_fs_get_ext(e.fn), e.ext) << e.fn;
}
