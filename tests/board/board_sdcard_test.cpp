// The board's SD card slot: insert, remove, mount, unmount, format and space figures.
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/board_fixture.h"
#include "board/sdcard.h"

namespace {

using BoardSdcardTest = BoardTest;

board_cmd_result_t run(std::vector<std::string> argv)
{
    return board_cmd_run(argv);
}

TEST_F(BoardSdcardTest, CardFilesAppearOnlyWhileMounted)
{
    board_mkdirs("/mnt/tf");
    board_write_file("/mnt/tf/flash-file", "under");
    EXPECT_NE(run({"mount", "/dev/mmcblk0p1", "/mnt/tf"}).status, 0);  // empty slot

    board_sdcard_insert();
    EXPECT_TRUE(board_exists("/dev/mmcblk0"));
    EXPECT_TRUE(board_exists("/dev/mmcblk0p1"));
    EXPECT_NE(run({"mount", "/dev/mmcblk0", "/mnt/tf"}).status, 0);  // the disk holds a partition table
    ASSERT_EQ(run({"mount", "/dev/mmcblk0p1", "/mnt/tf"}).status, 0);
    EXPECT_EQ(board_sdcard_mount_point(), "/mnt/tf");
    EXPECT_FALSE(board_exists("/mnt/tf/flash-file"));  // covered by the mount
    board_write_file("/mnt/tf/media/a.JPG", "photo");
    std::string mounts;
    ASSERT_TRUE(board_read_file("/proc/mounts", mounts));
    EXPECT_EQ(mounts, "/dev/mmcblk0p1 /mnt/tf vfat rw,relatime 0 0\n");
    EXPECT_NE(run({"mount", "/dev/mmcblk0p1", "/mnt/tf"}).status, 0);  // busy

    ASSERT_EQ(run({"umount", "/mnt/tf"}).status, 0);
    EXPECT_TRUE(board_exists("/mnt/tf/flash-file"));
    EXPECT_FALSE(board_exists("/mnt/tf/media/a.JPG"));
    EXPECT_NE(run({"umount", "/mnt/tf"}).status, 0);
    ASSERT_TRUE(board_read_file("/proc/mounts", mounts));
    EXPECT_EQ(mounts, "");

    // The card keeps its files across removal and reinsertion.
    board_sdcard_remove();
    EXPECT_FALSE(board_exists("/dev/mmcblk0"));
    board_sdcard_insert();
    ASSERT_EQ(run({"mount", "/dev/mmcblk0p1", "/mnt/tf"}).status, 0);
    std::string data;
    EXPECT_TRUE(board_read_file("/mnt/tf/media/a.JPG", data));
    EXPECT_EQ(data, "photo");
}

// The system polls the device nodes without the slot's lock: a partitioned card never shows
// its whole-disk node without its partition (the system would take it for an unpartitioned
// card and fail to mount it). The partition node comes first and goes last, in the order the
// kernel's file events tell.
TEST_F(BoardSdcardTest, APartitionedCardNeverShowsItsDiskWithoutItsPartition)
{
    board_mkdirs("/dev");
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, board_path("/dev").c_str(), IN_CREATE | IN_DELETE), 0);
    auto events = [fd] {
        std::vector<std::string> out;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            for (char *p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len) {
                auto *e = reinterpret_cast<inotify_event *>(p);
                out.push_back(std::string(e->mask & IN_CREATE ? "+" : "-") + e->name);
            }
        return out;
    };
    board_sdcard_insert();
    EXPECT_EQ(events(), (std::vector<std::string>{"+mmcblk0p1", "+mmcblk0"}));
    board_sdcard_remove();
    EXPECT_EQ(events(), (std::vector<std::string>{"-mmcblk0", "-mmcblk0p1"}));
    close(fd);
}

// A unit that ended with its card in and mounted starts again with the card in its slot and
// nothing mounted, and the card's figures are its own, not the host's disk.
TEST_F(BoardSdcardTest, CardLeftInAndMountedIsInTheSlotAtTheNextStart)
{
    board_mkdirs("/mnt/tf");
    board_write_file("/mnt/tf/flash-file", "under");
    board_sdcard_insert();
    ASSERT_EQ(run({"mount", "/dev/mmcblk0p1", "/mnt/tf"}).status, 0);
    board_write_file("/mnt/tf/media/a.JPG", "photo");
    ASSERT_EQ(board_init(root_.c_str()), 0);  // power off and on, no unmount
    EXPECT_TRUE(board_sdcard_inserted());
    EXPECT_EQ(board_sdcard_mount_point(), "");
    EXPECT_TRUE(board_exists("/dev/mmcblk0p1"));
    std::string text;
    ASSERT_TRUE(board_read_file("/proc/mounts", text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(board_read_file("/mnt/tf/flash-file", text));
    ASSERT_EQ(run({"mount", "/dev/mmcblk0p1", "/mnt/tf"}).status, 0);
    EXPECT_TRUE(board_read_file("/mnt/tf/media/a.JPG", text));
    EXPECT_EQ(text, "photo");
    board_statfs_t st{};
    ASSERT_EQ(board_statfs("/mnt/tf", &st), 0);
    EXPECT_EQ(st.blocks * st.block_size, 8ULL << 30);
    // Pulled out before the end: out at the next start.
    ASSERT_EQ(run({"umount", "/mnt/tf"}).status, 0);
    board_sdcard_remove();
    ASSERT_EQ(board_init(root_.c_str()), 0);
    EXPECT_FALSE(board_sdcard_inserted());
    EXPECT_FALSE(board_exists("/dev/mmcblk0"));
}

TEST_F(BoardSdcardTest, RemovalUnderAMountLosesTheFiles)
{
    board_mkdirs("/mnt/tf");
    board_sdcard_insert();
    ASSERT_EQ(run({"mount", "/dev/mmcblk0p1", "/mnt/tf"}).status, 0);
    board_write_file("/mnt/tf/x", "1");
    board_sdcard_remove();
    EXPECT_FALSE(board_exists("/mnt/tf/x"));
    EXPECT_EQ(board_write_file("/mnt/tf/y", "2"), -1);  // nothing lands in the flash
    board_statfs_t st{};
    EXPECT_EQ(board_statfs("/mnt/tf", &st), -1);
    EXPECT_EQ(run({"umount", "/mnt/tf"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_directory(board_path("/mnt/tf")));
}

TEST_F(BoardSdcardTest, FormatWipesTheWholeDevice)
{
    board_mkdirs("/mnt/tf");
    board_sdcard_insert();
    board_sdcard_set_unmountable(true);
    EXPECT_NE(run({"mount", "/dev/mmcblk0p1", "/mnt/tf"}).status, 0);
    board_sdcard_set_unmountable(false);
    ASSERT_EQ(run({"mount", "/dev/mmcblk0p1", "/mnt/tf"}).status, 0);
    board_write_file("/mnt/tf/old", "1");
    auto mkdosfs = std::vector<std::string>{"mkdosfs", "-F", "32", "-I", "/dev/mmcblk0", "-n", "LABEL"};
    EXPECT_NE(run(mkdosfs).status, 0);  // mounted
    ASSERT_EQ(run({"umount", "/mnt/tf"}).status, 0);
    board_sdcard_set_unmountable(true);
    ASSERT_EQ(run(mkdosfs).status, 0);
    EXPECT_EQ(board_sdcard_label(), "LABEL");
    EXPECT_FALSE(board_exists("/dev/mmcblk0p1"));  // a superfloppy now
    ASSERT_EQ(run({"mount", "/dev/mmcblk0", "/mnt/tf"}).status, 0);
    EXPECT_FALSE(board_exists("/mnt/tf/old"));
}

TEST_F(BoardSdcardTest, SpaceFigures)
{
    board_mkdirs("/mnt/tf");
    board_sdcard_insert();
    ASSERT_EQ(run({"mount", "/dev/mmcblk0p1", "/mnt/tf"}).status, 0);
    board_statfs_t st{};
    // A new board's card: 8 GiB less what its files hold, so a recording shows in it.
    ASSERT_EQ(board_statfs("/mnt/tf", &st), 0);
    EXPECT_EQ(st.blocks * st.block_size, 8ull << 30);
    EXPECT_EQ(st.blocks_avail * st.block_size, 8ull << 30);
    board_write_file("/mnt/tf/media/clip.AVI", std::string(3 << 20, 'x'));
    ASSERT_EQ(board_statfs("/mnt/tf", &st), 0);
    EXPECT_EQ(st.blocks_avail * st.block_size, (8ull << 30) - (3 << 20));
    board_sdcard_set_free(50ull << 20);
    ASSERT_EQ(board_statfs("/mnt/tf", &st), 0);
    EXPECT_EQ(st.blocks_avail * st.block_size, 50ull << 20);
    board_sdcard_set_capacity(10ull << 20);
    board_cmd_run({"rm", "/mnt/tf/media/clip.AVI"});
    board_write_file("/mnt/tf/media/big", std::string(1 << 20, 'x'));
    ASSERT_EQ(board_statfs("/mnt/tf/media", &st), 0);
    EXPECT_EQ(st.blocks * st.block_size, 10ull << 20);
    EXPECT_EQ(st.blocks_avail * st.block_size, 9ull << 20);
    ASSERT_EQ(run({"umount", "/mnt/tf"}).status, 0);
    ASSERT_EQ(board_statfs("/mnt/tf", &st), 0);  // the flash's own figures now
    EXPECT_NE(st.blocks * st.block_size, 10ull << 20);
}

TEST_F(BoardSdcardTest, FindListsFiles)
{
    board_write_file("/mnt/tf/ring/b.mp3", "");
    board_write_file("/mnt/tf/ring/a.mp3", "");
    board_mkdirs("/mnt/tf/ring/sub");
    auto r = run({"find", "/mnt/tf/ring/", "-type", "f"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "/mnt/tf/ring/a.mp3\n/mnt/tf/ring/b.mp3\n");
    EXPECT_NE(run({"find", "/mnt/none"}).status, 0);
}

}  // namespace
