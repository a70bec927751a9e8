// A clip file from the card as the player reads it: open with and without the index, then
// every video frame and the audio in pieces.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "avi.h"
#include "fuzz_board.h"

namespace {

constexpr const char *CLIP = "/mnt/clip.avi";
constexpr long FRAME_MAX = 1 << 20;  // the player's largest frame buffer
constexpr long FRAMES_READ_MAX = 64;

void read_all(avi_t *avi)
{
    (void)AVI_frame_rate(avi);
    (void)AVI_video_width(avi);
    (void)AVI_video_height(avi);
    (void)AVI_audio_channels(avi);
    (void)AVI_audio_bits(avi);
    (void)AVI_audio_rate(avi);
    (void)AVI_audio_bytes(avi);
    std::vector<char> buf;
    long frames = AVI_video_frames(avi);
    for (long i = 0; i < frames && i < FRAMES_READ_MAX; i++) {
        long size = AVI_frame_size(avi, i);
        if (size < 0 || size > FRAME_MAX || AVI_set_video_position(avi, i) != 0)
            continue;
        buf.resize(size_t(size) + 1);
        int key = 0;
        (void)AVI_read_frame(avi, buf.data(), &key);
    }
    buf.resize(4096);
    if (AVI_set_audio_position(avi, 0) == 0) {
        for (int i = 0; i < FRAMES_READ_MAX && AVI_read_audio(avi, buf.data(), long(buf.size())) > 0; i++) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::put_file(CLIP, data, size);
    for (int index : {1, 0}) {
        avi_t *avi = AVI_open_input_file(CLIP, index);
        if (avi) {
            read_all(avi);
            AVI_close(avi);
        }
    }
    return 0;
}
