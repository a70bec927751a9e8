// AVI container: the clips of the recorder, read back by the player, the thumbnails, the media
// store and the phone app's playback. One handle per open file; failures set avi_error_code.
#pragma once

#include <cstddef>
#include <cstdint>

enum avi_error_e {
    AVI_ERR_NONE = 0,
    AVI_ERR_SIZELIMIT = 1,
    AVI_ERR_OPEN = 2,
    AVI_ERR_READ = 3,
    AVI_ERR_WRITE = 4,
    AVI_ERR_WRITE_INDEX = 5,
    AVI_ERR_CLOSE = 6,
    AVI_ERR_NOT_PERM = 7,
    AVI_ERR_NO_MEM = 8,
    AVI_ERR_NO_AVI = 9,
    AVI_ERR_NO_HDRL = 10,
    AVI_ERR_NO_MOVI = 11,
    AVI_ERR_NO_VIDS = 12,
    AVI_ERR_NO_IDX = 13,
    AVI_ERR_OTHER = 14,
};

constexpr int AVI_MAX_TRACKS = 8;
constexpr uint32_t AVI_HEADER_BYTES = 2048;
constexpr uint64_t AVI_MAX_LEN = 4278188031ULL;  // 0xFEFFF7FF
constexpr uint32_t AVI_PROVISIONAL_LEN = 4278185987U;  // 0xFEFFF003

extern int avi_error_code;

struct avi_t;

// ---- writing ----
avi_t *AVI_open_output_file(const char *filename);
void AVI_set_video(avi_t *avi, int width, int height, double fps, const char *compressor);
// 0, or -1 (code 14) for a track beyond AVI_MAX_TRACKS.
int AVI_set_audio(avi_t *avi, int channels, long rate, int bits, int format, long mp3rate);
int avi_update_header(avi_t *avi);
int AVI_write_frame(avi_t *avi, const void *data, long bytes, int keyframe);
int AVI_write_audio(avi_t *avi, const void *data, long bytes);
int AVI_close(avi_t *avi);

// ---- reading ----
avi_t *AVI_open_input_file(const char *filename, int getIndex);
long AVI_video_frames(const avi_t *avi);
double AVI_frame_rate(const avi_t *avi);
int AVI_video_width(const avi_t *avi);
int AVI_video_height(const avi_t *avi);
int AVI_audio_channels(const avi_t *avi);
int AVI_audio_bits(const avi_t *avi);
long AVI_audio_rate(const avi_t *avi);
long AVI_audio_bytes(const avi_t *avi);
long AVI_frame_size(const avi_t *avi, long frame);
int AVI_set_video_position(avi_t *avi, long frame);
// Reads the frame at the video position; the buffer holds at least AVI_frame_size bytes.
long AVI_read_frame(avi_t *avi, char *vidbuf, int *keyframe);
int AVI_set_audio_position(avi_t *avi, long byte);
long AVI_read_audio(avi_t *avi, char *audbuf, long bytes);
