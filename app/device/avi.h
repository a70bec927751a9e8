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
// 0; a track beyond AVI_MAX_TRACKS ends the process.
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
// A read handle over a descriptor opened by the caller; AVI_close closes it. When it is not a
// clip, nullptr, and the descriptor stays the caller's.
avi_t *AVI_open_fd(int fd, int getIndex);

// ---- further operations ----
// Writing: the last video frame once more, as a new index entry pointing at the same chunk (the
// file then tells players to use the index); 0 or -1.
int AVI_dup_frame(avi_t *avi);
// Writing: bytes added to the last chunk when it is the current track's audio; 0 or -1.
int AVI_append_audio(avi_t *avi, const void *data, long bytes);
// Writing: the file's length if it were closed now, and what the size limit leaves.
long AVI_bytes_written(const avi_t *avi);
long AVI_bytes_remain(const avi_t *avi);
uint64_t AVI_max_size(void);
// The current audio track (what the audio getters and reads use); -1 for no such track.
int AVI_set_audio_track(avi_t *avi, int track);
int AVI_get_audio_track(const avi_t *avi);
int AVI_audio_tracks(const avi_t *avi);
// Four characters ("H264"); empty for an uncompressed stream.
const char *AVI_video_compressor(const avi_t *avi);
int AVI_audio_format(const avi_t *avi);
long AVI_audio_mp3rate(const avi_t *avi);  // kbit/s
long AVI_audio_chunks(const avi_t *avi);
// Reading: the length of one audio chunk of the current track; 0 outside, -1 on error.
long AVI_audio_size(const avi_t *avi, long chunk);
// Reading: back to the first chunk of the movi data (video position 0, file-order reads).
int AVI_seek_start(avi_t *avi);
// Reading: the next video or current-track audio chunk in file order into its buffer, other
// chunks passed over. AVI_DATA_VIDEO or AVI_DATA_AUDIO with *len its length, AVI_DATA_END at
// the end, -1 on error (a buffer too small: *len is the length needed, the chunk stays next).
enum avi_data_e { AVI_DATA_END = 0, AVI_DATA_VIDEO = 1, AVI_DATA_AUDIO = 2 };
int AVI_read_data(avi_t *avi, char *vidbuf, long max_vidbuf, char *audbuf, long max_audbuf, long *len);
// The text of avi_error_code; printed on standard error after prefix.
const char *AVI_strerror(void);
void AVI_print_error(const char *prefix);
