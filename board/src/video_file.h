// A video file played in a loop as a camera's picture (libavformat, libavcodec, libswscale).
// Shared between the board's own source files only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct video_file_t;
struct video_file_close_t {
    void operator()(video_file_t *f) const;
};
using video_file_ptr = std::unique_ptr<video_file_t, video_file_close_t>;

// Opens a host file and decodes its first picture; null with the reason in *why when the file
// is missing, holds no video stream or its first picture does not decode.
video_file_ptr video_file_open(const std::string &host_path, std::string *why);

// Draws the picture shown at ms into the file's running time (looped: the file's length folds
// it) as planar 4:2:0 of width x height (both even), scaled from the file's own size. False,
// with the reason in *why, when the file stops decoding.
bool video_file_draw(video_file_t &f, uint64_t ms, uint8_t *yuv, int width, int height, std::string *why);

// The file's sound track (its first audio stream), decoded whole as mono 16-bit PCM at rate
// (libswresample), its first VIDEO_FILE_SOUND_MAX_S seconds at most. True with pcm empty when the file has
// no sound; false, with the reason in *why, when it cannot be read or its sound not decoded.
constexpr int VIDEO_FILE_SOUND_MAX_S = 120;
bool video_file_sound(const std::string &host_path, int rate, std::vector<int16_t> *pcm, std::string *why);
