// A private board root for the targets that read files or the board's clocks: one folder per
// process below $TMPDIR, removed when the run ends.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "board/board.h"

namespace fuzz {

inline std::filesystem::path &board_dir()
{
    static std::filesystem::path dir;
    return dir;
}

inline void board_remove() { std::filesystem::remove_all(board_dir()); }

// Sets up the board once; later calls do nothing.
inline void board_once()
{
    if (!board_dir().empty())
        return;
    board_dir() = std::filesystem::temp_directory_path() / ("monitor-fuzz-" + std::to_string(getpid()));
    std::filesystem::remove_all(board_dir());
    setenv("TZ", "UTC", 1);
    if (board_init(board_dir().c_str()) != 0)
        abort();
    atexit(board_remove);
}

// Files written by a target stay below this size: a parser that grows a file to what a damaged
// header asks gets a failed write instead of filling the disk.
inline void limit_file_size(rlim_t bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &lim);
}

// Writes the input as the board file at device_path (its folder made when missing).
inline void put_file(std::string_view device_path, const uint8_t *data, size_t size)
{
    board_once();
    std::string_view dir = device_path.substr(0, device_path.rfind('/'));
    if (!board_exists(dir) && board_mkdirs(dir) != 0)
        abort();
    if (board_write_file(device_path, std::string_view(reinterpret_cast<const char *>(data), size)) != 0)
        abort();
}

}  // namespace fuzz
