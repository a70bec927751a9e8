// The durable writer: files handed over while an earlier write still waits for a slow medium.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/board_fixture.h"
#include "board/medium.h"
#include "file_writer.h"

namespace {

constexpr uint32_t SLOW_FLUSH_MS = 300;

std::vector<std::string> g_failed;

void failed(const char *path)
{
    g_failed.push_back(path);
}

class FileWriter : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        ASSERT_EQ(board_mkdirs("/app/data"), 0);
        g_failed.clear();
    }
    static void put(const char *path, const std::string &data)
    {
        file_writer_put(path, data.data(), data.size(), 0600, 0, failed);
    }
    static std::string file(const char *path)
    {
        std::string data;
        return board_read_file(path, data) ? data : "(none)";
    }
    // Moves the manual clock on while the test thread waits for the writer.
    int sync_with_clock_moving(const char *path = "")
    {
        std::atomic<bool> done{false};
        std::thread stepper([&done] {
            while (!done) {
                board_clock_advance_ms(1);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        int r = file_writer_sync(path);
        done = true;
        stepper.join();
        return r;
    }
};

// The writer is held in its first flush while more is handed over: each file ends with the
// content it was last given (a removal included), nothing handed over is lost, and the caller
// never waited for the medium.
TEST_F(FileWriter, EachFileEndsWithItsLastContent)
{
    manual_clock();
    board_flush_delay_set(SLOW_FLUSH_MS);
    put("/app/data/a", "a1");
    ASSERT_TRUE(board_clock_wait_sleepers(1, 60000));  // the writer is in a's flush
    put("/app/data/b", "b1");
    put("/app/data/a", "a2");
    put("/app/data/b", "b2");
    file_writer_remove("/app/data/c", 0);
    put("/app/data/c", "c1");
    put("/app/data/d", "d1");
    file_writer_remove("/app/data/d", 0);
    put("/app/data/e", "e1");
    file_writer_drop("/app/data/e");  // its owner removed it meanwhile
    EXPECT_EQ(file("/app/data/a"), "(none)");  // still in its flush
    EXPECT_EQ(sync_with_clock_moving(), 1);
    EXPECT_EQ(file("/app/data/a"), "a2");
    EXPECT_EQ(file("/app/data/b"), "b2");
    EXPECT_EQ(file("/app/data/c"), "c1");
    EXPECT_EQ(file("/app/data/d"), "(none)");
    EXPECT_EQ(file("/app/data/e"), "(none)");
    EXPECT_TRUE(g_failed.empty());
}

// Flushes handed over run in turn, each once: after every write handed over before it (the
// newer content of a file handed over again included), never merged into another flush.
TEST_F(FileWriter, FlushesRunInTurnEachOnce)
{
    std::mutex lock;
    std::vector<std::string> seen;  // each flush with what b held when it ran
    std::vector<std::pair<std::string, board_cmd_handler_t>> real;
    for (const char *name : {"sync", "fsync"}) {
        real.emplace_back(name, board_cmd_handler(name));
        board_cmd_register(name, [&lock, &seen, h = real.back().second](const std::vector<std::string> &argv) {
            {
                std::lock_guard<std::mutex> g(lock);
                seen.push_back(argv[0] + ":" + file("/app/data/b"));
            }
            return h(argv);
        });
    }
    manual_clock();
    board_flush_delay_set(SLOW_FLUSH_MS);
    put("/app/data/a", "a1");
    ASSERT_TRUE(board_clock_wait_sleepers(1, 60000));  // the writer is in a's flush
    file_writer_flush({"sync"});
    put("/app/data/b", "b1");
    file_writer_flush({"fsync", "-d", "/app/data"});
    put("/app/data/b", "b2");
    EXPECT_EQ(sync_with_clock_moving(), 1);
    for (auto &[name, h] : real)
        board_cmd_register(name, h);
    EXPECT_EQ(seen, (std::vector<std::string>{"sync:(none)", "fsync:b2"}));
}

// A write that cannot be made is reported, and the wait for it says so; the next one that
// can be made says so too.
TEST_F(FileWriter, SyncTellsWhetherTheLastWriteOfAFileWasMade)
{
    put("/app/none/x", "x");
    EXPECT_EQ(file_writer_sync("/app/none/x"), 0);
    EXPECT_EQ(g_failed, std::vector<std::string>{"/app/none/x"});
    ASSERT_EQ(board_mkdirs("/app/none"), 0);
    put("/app/none/x", "y");
    EXPECT_EQ(file_writer_sync("/app/none/x"), 1);
    EXPECT_EQ(file("/app/none/x"), "y");
}

// A file handed over on one board never lands on the next one (a test's board after the
// test before it, whose write still waited).
TEST_F(FileWriter, WriteOfAnEarlierBoardNeverLandsOnTheNext)
{
    manual_clock();
    board_flush_delay_set(SLOW_FLUSH_MS);
    put("/app/data/a", "a1");
    ASSERT_TRUE(board_clock_wait_sleepers(1, 60000));
    put("/app/data/b", "b1");  // waits behind a
    std::filesystem::path next = root_.string() + "-next";
    ASSERT_EQ(board_init(next.c_str()), 0);
    EXPECT_EQ(sync_with_clock_moving(), 1);
    EXPECT_EQ(file("/app/data/a"), "(none)");
    EXPECT_EQ(file("/app/data/b"), "(none)");
    std::error_code ec;
    std::filesystem::remove_all(next, ec);
}

}  // namespace
