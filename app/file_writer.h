// The durable writer: whole files (the settings record, the alarm log, the media indexes)
// replaced on the medium by a thread of its own. A durable replace waits for the medium's
// flush, up to a second and more while the disk is busy; the GUI thread that changes a setting
// or a list goes on meanwhile, so its watchdog never takes that wait for a stuck loop.
//
// Every file keeps the content of its last hand-over: handed over again while its write still
// waits, it is written once, with the newer content. Files are written in the order they were
// first handed over, and nothing handed over is dropped while the board stays the same.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Reports a write that failed, with the file's device path (in the writer's thread).
using file_writer_fail_cb_t = void (*)(const char *device_path);

// After the file's write (or removal) the writer runs the shell's "sync".
constexpr unsigned FILE_WRITER_SYNC_AFTER = 1u;

// Hands the whole new content of a file to the writer (copied); returns at once.
void file_writer_put(std::string_view device_path, const void *data, size_t len, mode_t mode, unsigned flags,
                     file_writer_fail_cb_t on_fail);
// Removes the file in turn, in place of any write of it still waiting.
void file_writer_remove(std::string_view device_path, unsigned flags);
// Runs a flush command (the shell's "sync", an "fsync" of a folder) in turn, after everything
// handed over before it: what the caller wrote reaches the medium, and the caller does not wait
// for the flush (up to a second and more while the disk is busy). file_writer_sync() waits for
// it as for a file.
void file_writer_flush(std::vector<std::string> command);
// Drops a write of the file still waiting, for a file its owner has just removed with its
// folder: the write would bring the old content back, on whatever is mounted there by then.
void file_writer_drop(std::string_view device_path);
// Waits until everything handed over before the call is on the medium (a reboot or the end of
// the program follows, or a caller needs the result). In the GUI thread the watchdog is fed
// meanwhile; the wait ends after FILE_WRITER_SYNC_LIMIT_MS at most. 1 when all of it was
// carried out and the last write of device_path (when given) succeeded, else 0.
int file_writer_sync(std::string_view device_path = {});

constexpr unsigned FILE_WRITER_SYNC_LIMIT_MS = 20000;
