// The SD card's media index survives its writer being killed: a child adds photos to a list of
// thousands (each one rewrites the whole index) until the test kills it with SIGKILL at a
// random moment; every entry the writer had added before the kill must still be listed, read
// both as the file's 32-byte records and by the next writer's store. Only the forked children
// run the store; the test process reads the file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "../support/board_fixture.h"
#include "../support/child_reap.h"
#include "board/sdcard.h"
#include "media_store.h"

// The GUI thread's queue is not part of this test.
int gui_event_send(int, int, int)
{
    return 1;
}

namespace {

constexpr int SEED = 4000;          // entries listed before the first round (128,000 bytes)
constexpr int ROUNDS = 150;
constexpr int ROUND_ENTRIES = 39;   // a writer's most; the list stays below its 10,000
constexpr int KILL_WINDOW_US = 4000;  // after the writer's first entry
constexpr int64_t SEED_T0 = 1600000000;  // 2020-09-13 12:26:40 UTC
constexpr int64_t ROUND_T0 = 1672928553;  // 2023-01-05 14:22:33 UTC
constexpr int64_t ROUND_SPAN_S = 1000;
constexpr const char *INDEX = "/.board/sdcard/slot/media/.conf";  // the card's own folder

std::string name_at(int64_t t)
{
    time_t tt = time_t(t);
    struct tm tm {};
    gmtime_r(&tt, &tm);
    char n[32];
    std::snprintf(n, sizeof n, "%02d%02d%02d-%02d%02d%02d-11.JPG", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return n;
}

// Adds photos one second apart from t0, telling the test each one added, until killed; first
// checks that its store lists `expected` entries.
[[noreturn]] void writer(int fd, int expected, int64_t t0)
{
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    media_file_list_load();
    media_file_task_poll();
    int total = -1;
    media_file_count_get(MEDIA_KIND_SD_PHOTO, &total, nullptr);
    if (total != expected) {
        fprintf(stderr, "the store lists %d entries, %d were listed\n", total, expected);
        _exit(3);
    }
    for (int i = 0; i < ROUND_ENTRIES; i++) {
        board_wall_set(t0 + i);
        char path[MEDIA_PATH_LEN];
        if (!media_file_new(MEDIA_KIND_SD_PHOTO, 1, 1, path))
            _exit(4);
        int64_t t = t0 + i;
        if (write(fd, &t, sizeof t) != ssize_t(sizeof t))
            _exit(5);
    }
    for (;;)
        pause();  // the kill came after the last entry
}

std::vector<std::string> index_names()
{
    std::string d;
    board_read_file(INDEX, d);
    EXPECT_EQ(d.size() % sizeof(media_file_t), 0u) << "a cut record";
    std::vector<std::string> out;
    for (size_t at = 0; at + sizeof(media_file_t) <= d.size(); at += sizeof(media_file_t)) {
        media_file_t r;
        std::memcpy(&r, d.data() + at, sizeof r);
        out.emplace_back(r.name, strnlen(r.name, sizeof r.name));
    }
    return out;
}

}  // namespace

class MediaIndexKill : public BoardTest {};

TEST_F(MediaIndexKill, EveryEntryListedBeforeTheKillIsKept)
{
    std::vector<media_file_t> seed(SEED);
    std::vector<std::string> listed;
    for (int i = 0; i < SEED; i++) {
        listed.push_back(name_at(SEED_T0 + i));
        std::memcpy(seed[size_t(i)].name, listed.back().c_str(), listed.back().size());
        seed[size_t(i)].kind = MEDIA_KIND_SD_PHOTO;
        seed[size_t(i)].source = seed[size_t(i)].reason = 1;
    }
    board_sdcard_insert();
    ASSERT_EQ(board_write_file(INDEX, std::string(reinterpret_cast<const char *>(seed.data()),
                                                  seed.size() * sizeof(media_file_t))), 0);
    ASSERT_EQ(mount_sdcard_func(), 1);

    std::mt19937 rng(20260118);
    int added = 0, mid_write = 0;
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fflush(stdout);
        int64_t t0 = ROUND_T0 + round * ROUND_SPAN_S;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            writer(fds[1], int(listed.size()), t0);
        }
        close(fds[1]);
        std::vector<std::string> committed;
        int64_t t;
        // The writer is under way once it has added one; the kill then falls anywhere in
        // what follows (the moment only spreads the kills, any moment must pass).
        if (read(fds[0], &t, sizeof t) == ssize_t(sizeof t)) {
            committed.push_back(name_at(t));
            usleep(useconds_t(rng() % KILL_WINDOW_US));
        }
        kill(pid, SIGKILL);
        int status = child_reap(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << WEXITSTATUS(status);
        while (read(fds[0], &t, sizeof t) == ssize_t(sizeof t))
            committed.push_back(name_at(t));
        close(fds[0]);
        ASSERT_FALSE(committed.empty()) << "the writer added nothing";

        std::vector<std::string> want = listed;
        want.insert(want.end(), committed.begin(), committed.end());
        std::vector<std::string> got = index_names();
        // The entry being added when the kill came may be listed too.
        ASSERT_GE(got.size(), want.size()) << "entries lost";
        ASSERT_LE(got.size(), want.size() + 1);
        for (size_t i = 0; i < want.size(); i++)
            ASSERT_EQ(got[i], want[i]) << "entry " << i;
        if (got.size() == want.size() + 1 && committed.size() < size_t(ROUND_ENTRIES)) {
            EXPECT_EQ(got.back(), name_at(t0 + int64_t(committed.size())));
            mid_write++;
        }
        added += int(got.size() - listed.size());
        listed = got;
    }
    printf("%d rounds: every entry listed before a kill was kept; %d entries at the end, %d added by the "
           "writers, %d of them in the write under way at the kill\n",
           ROUNDS, int(listed.size()), added, mid_write);
    EXPECT_GT(added, ROUNDS);  // the writers got work done between the kills
}
