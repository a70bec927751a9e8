// Shared helpers of the key-value store tests: fixture files and the store's directory.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.h"
#include "file/simplekv.h"
#include "kv_storge.h"

namespace kvs_test {

constexpr const char *DIR = "/app/vamo/vamo_key/";
constexpr const char *NORMAL = "/app/vamo/vamo_key/vamo_user.db";
constexpr const char *BAK = "/app/vamo/vamo_key/vamo_user.db_bak";
constexpr const char *KEYFILE = "/app/vamo/vamo_key/vamo_enckey.db";
// The run-time key the fixtures' key file is wrapped with.
inline const uint8_t DEVICE_KEY[16] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                                       0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f};

inline std::string fixture(const std::string &name)
{
    std::ifstream f(std::string(KVS_FIXTURE_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::string device_file(const char *path)
{
    std::string out;
    board_read_file(path, out);
    return out;
}

// Puts a fixture in place as a file of the store. The directory is made first, so this works in a
// device tree where no store has been opened yet.
inline void place(const char *path, const std::string &fixture_name)
{
    board_mkdirs(DIR);
    board_write_file(path, fixture(fixture_name), 0600);
}

inline int open_store() { return kvs_init(DIR, DEVICE_KEY, 16); }

// Copies the value out before kvs_free_data releases the store's buffer. A failed read and a
// stored value of length 0 both give an empty string, so pass ret to tell them apart: it gets the
// code of kvs_read, 0 on success.
inline std::string read_value(const char *key, int *ret = nullptr)
{
    uint8_t *v = nullptr;
    uint32_t n = 0;
    int r = kvs_read(key, &v, &n);
    if (ret)
        *ret = r;
    std::string s = r == 0 ? std::string(reinterpret_cast<char *>(v), n) : std::string();
    if (v)
        kvs_free_data(v);
    return s;
}

inline int write_value(const char *key, const std::string &v)
{
    return kvs_write(key, reinterpret_cast<const uint8_t *>(v.data()), uint32_t(v.size()));
}

// The header starts zeroed and at most the file's own length is copied, so a file shorter than
// DATA_HD_S leaves the remaining fields 0.
inline DATA_HD_S disk_header()
{
    DATA_HD_S hd{};
    std::string f = device_file(NORMAL);
    memcpy(&hd, f.data(), std::min(f.size(), sizeof(hd)));
    return hd;
}

// The mask drops the file type bits and keeps the permissions. If stat fails, st stays zeroed and
// the result is 0.
inline mode_t file_mode(const char *path)
{
    struct stat st {};
    stat(board_path(path).c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace kvs_test
