// AVI container: header image, outside checkers, foreign files, cut-off and malformed files.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "avi.h"
#include "../support/board_fixture.h"
#include "media_test_util.h"

namespace {

// One expected field of the 2048-byte header image. The tests list these in a table,
// expected_header turns the table into bytes, and the result is compared with what the writer put
// on disk. tag is read only for kind 't' and must then hold at least four characters; value is
// read for the other kinds, and unused members are given as nullptr or 0.
struct field_t {
    uint32_t off;
    char kind;  // 't' tag, 'd' le32, 'w' u16
    const char *tag;
    uint32_t value;
};

// Builds the whole header image from a table. The string starts as all zero bytes, so an offset
// that no field covers is not ignored: the comparison then demands a zero there. A field left out
// of the table is therefore a claim that its bytes are 0.
std::string expected_header(const std::vector<field_t> &fields)
{
    std::string h(AVI_HEADER_BYTES, '\0');
    for (const auto &f : fields) {
        if (f.kind == 't') {
            std::memcpy(&h[f.off], f.tag, 4);
        } else {
            // Numbers are laid down low byte first. 80000 is 0x00013880, so a 'd' field at offset
            // 32 gives 80 38 01 00 in bytes 32 to 35. A kind other than 't' and 'd' is written as
            // two bytes.
            int n = f.kind == 'd' ? 4 : 2;
            for (int i = 0; i < n; i++)
                h[f.off + i] = char((f.value >> (8 * i)) & 0xFF);
        }
    }
    return h;
}

// Takes a path as the board sees it and goes through board_read_file, so it must not be given the
// result of host(). Its own result does not tell a failed read from an empty file, because the
// return value is dropped.
std::string read_host(const std::string &path)
{
    std::string data;
    board_read_file(path, data);
    return data;
}

// Each byte goes through uint8_t before it is widened. Where char is signed, a byte such as 0x80
// would otherwise widen to 0xFFFFFF80 and the OR would overwrite the higher bytes. There is no
// range check: off + 3 must lie inside d.
uint32_t le32_at(const std::string &d, size_t off)
{
    return uint32_t(uint8_t(d[off])) | uint32_t(uint8_t(d[off + 1])) << 8 | uint32_t(uint8_t(d[off + 2])) << 16 |
           uint32_t(uint8_t(d[off + 3])) << 24;
}

class AviTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        board_mkdirs("/mnt/tf/media");
    }
    // The path that programs outside the board layer need: ffmpeg, ffprobe and std::filesystem are
    // given this one, while the AVI_ and board_ calls take the board path itself.
    std::string host(const std::string &p) { return board_path(p); }

    // A clip as the recorder writes it: video with sound, provisional header first.
    void write_clip(const std::string &path, const std::vector<std::string> &frames, bool sound, double final_fps,
                    bool close = true)
    {
        // The ASSERT macros in this helper leave only the helper when they fail, not the test that
        // called it. Callers that depend on the result, such as those using cutoff_, check it
        // again themselves.
        avi_t *avi = AVI_open_output_file(path.c_str());
        ASSERT_NE(avi, nullptr);
        AVI_set_video(avi, 640, 360, 25.0, "H264");
        if (sound) {
            ASSERT_EQ(AVI_set_audio(avi, 1, 8000, 16, 1, 128), 0);
        }
        // The header goes out before the first frame, so a file whose recording stops at any later
        // point still begins with a usable header. The 25.0 set above is the rate it carries.
        ASSERT_EQ(avi_update_header(avi), 0);
        std::string pcm(640, '\0');  // 40 ms of 8 kHz mono
        // Only the even bytes are filled, the low halves of the 16-bit samples; the high halves
        // stay 0. The value wraps at 256, so byte 80 of a chunk holds 560 mod 256 = 48. The
        // read-back test uses this to check where in a chunk it has landed.
        for (size_t i = 0; i < pcm.size(); i += 2)
            pcm[i] = char(i * 7);
        for (size_t i = 0; i < frames.size(); i++) {
            // In H.264, NAL types 5, 7 and 8 are an IDR slice, a sequence parameter set and a
            // picture parameter set. A frame of one of these types is flagged as a key frame, and
            // the flag ends up in its index entry.
            int t = nal_type_of_frame(frames[i]);
            ASSERT_EQ(AVI_write_frame(avi, frames[i].data(), long(frames[i].size()), t == 5 || t == 7 || t == 8), 0);
            if (sound) {
                ASSERT_EQ(AVI_write_audio(avi, pcm.data(), long(pcm.size())), 0);
            }
        }
        // Leaves the file as an interrupted recording would: chunks on disk, no index, and the
        // header from the start. The handle stays open and passes to the caller through cutoff_.
        // Closing it would complete the file, so the caller must look at the file first and call
        // AVI_close afterwards.
        if (!close) {
            cutoff_ = avi;
            return;
        }
        // The rate is set again just before closing because AVI_close writes the final header from
        // the values then in force. A rate set here replaces the provisional 25.0.
        AVI_set_video(avi, 640, 360, final_fps, "H264");
        ASSERT_EQ(AVI_close(avi), 0);
    }
    // Set only by write_clip with close false, and then owned by the test, which has to close it.
    // A second unfinished clip in the same test would overwrite the pointer.
    avi_t *cutoff_ = nullptr;

    // ffmpeg's AVI of the pattern.h264 that make_h264_frames left, with an 8 kHz mono tone; the
    // file's bytes.
    std::string ffmpeg_clip(const std::string &path, const std::string &maps)
    {
        // maps is pasted in directly before "-shortest", so it must be empty or end with a space.
        // The sine source has no end of its own; "-shortest" stops the file when the video runs
        // out. The video is copied, not encoded again, which lets a test compare its bytes with
        // the original frames.
        tool_output("ffmpeg -v error -y -r 25 -f h264 -i " + shell_quote(root_.string() + "/pattern.h264") +
                    " -f lavfi -i sine=frequency=440:sample_rate=8000 " + maps +
                    "-shortest -c:v copy -c:a pcm_s16le -ac 1 -f avi " + shell_quote(host(path)) + " 2>&1");
        return read_host(path);
    }
};

TEST_F(AviTest, FinalHeaderMatchesByteForByte)
{
    // 250 frames of odd and even sizes at a measured 12.5 frames per second, with sound.
    avi_t *avi = AVI_open_output_file("/mnt/clip.avi");
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 640, 360, 25.0, "H264");
    ASSERT_EQ(AVI_set_audio(avi, 1, 8000, 16, 1, 128), 0);
    ASSERT_EQ(avi_update_header(avi), 0);
    // The loop below takes one byte off every second frame, so sizes alternate between 1001, which
    // needs a pad byte, and 1000, which does not. Both cases thus count towards the lengths
    // checked in the header.
    std::string frame(1001, 'v'), pcm(512, 'a');
    for (int i = 0; i < 250; i++) {
        ASSERT_EQ(AVI_write_frame(avi, frame.data(), long(frame.size() - (i % 2)), i % 25 == 0), 0);
        ASSERT_EQ(AVI_write_audio(avi, pcm.data(), long(pcm.size())), 0);
    }
    // 12.5 frames per second should appear twice in the header: as 1000000 / 12.5 = 80000
    // microseconds per frame at offset 32, and as the ratio 12500000 / 1000000 at offsets 132 and
    // 128. Leftovers of the provisional 25.0 would show as 40000 and 25000000.
    AVI_set_video(avi, 640, 360, 12.5, "H264");
    ASSERT_EQ(AVI_close(avi), 0);

    std::string d = read_host("/mnt/clip.avi");
    const uint32_t entries = 500;
    // The index is an 8-byte chunk header and 16 bytes for each of the 250 video and 250 audio
    // chunks, 8008 bytes in all. A video pair takes 1010 + 1008 bytes and each audio chunk 520, so
    // the chunks fill 125 * 2018 + 250 * 520 = 382250 bytes from offset 2048 and the index starts
    // at 384298.
    const uint32_t movi_end = uint32_t(d.size()) - 8 - 16 * entries;
    // The number of audio tracks. Each adds a 100-byte stream list, and the padding shrinks by as
    // much, so the chunks start at 2048 whatever the number. With one track the header list ends
    // at 20 + 292 = 312, and the JUNK data runs from 404 for 1632 bytes to 2036, where the movi
    // list begins.
    const uint32_t n = 1;
    std::vector<field_t> f = {
        {0, 't', "RIFF", 0}, {4, 'd', nullptr, uint32_t(d.size()) - 8}, {8, 't', "AVI ", 0},
        {12, 't', "LIST", 0}, {16, 'd', nullptr, 192 + 100 * n}, {20, 't', "hdrl", 0},
        {24, 't', "avih", 0}, {28, 'd', nullptr, 56}, {32, 'd', nullptr, 80000},
        {44, 'd', nullptr, 0x110}, {48, 'd', nullptr, 250}, {56, 'd', nullptr, 2},
        {64, 'd', nullptr, 640}, {68, 'd', nullptr, 360}, {88, 't', "LIST", 0},
        {92, 'd', nullptr, 116}, {96, 't', "strl", 0}, {100, 't', "strh", 0},
        {104, 'd', nullptr, 56}, {108, 't', "vids", 0}, {112, 't', "H264", 0},
        {128, 'd', nullptr, 1000000}, {132, 'd', nullptr, 12500000}, {140, 'd', nullptr, 250},
        {148, 'd', nullptr, 0xFFFFFFFF}, {164, 't', "strf", 0}, {168, 'd', nullptr, 40},
        {172, 'd', nullptr, 40}, {176, 'd', nullptr, 640}, {180, 'd', nullptr, 360},
        {184, 'w', nullptr, 1}, {186, 'w', nullptr, 24}, {188, 't', "H264", 0},
        {192, 'd', nullptr, 640 * 360 * 3},
        // audio stream list at 212
        {212, 't', "LIST", 0}, {216, 'd', nullptr, 92}, {220, 't', "strl", 0}, {224, 't', "strh", 0},
        {228, 'd', nullptr, 56}, {232, 't', "auds", 0}, {252, 'd', nullptr, 1}, {256, 'd', nullptr, 16000},
        {264, 'd', nullptr, 250 * 512}, {272, 'd', nullptr, 0xFFFFFFFF}, {276, 'd', nullptr, 1},
        {288, 't', "strf", 0}, {292, 'd', nullptr, 16}, {296, 'w', nullptr, 1}, {298, 'w', nullptr, 1},
        {300, 'd', nullptr, 8000}, {304, 'd', nullptr, 16000}, {308, 'w', nullptr, 1}, {310, 'w', nullptr, 16},
        // INFO list and padding
        {312, 't', "LIST", 0}, {316, 'd', nullptr, 76}, {320, 't', "INFO", 0}, {324, 't', "ISFT", 0},
        {328, 'd', nullptr, 64}, {396, 't', "JUNK", 0}, {400, 'd', nullptr, 1732 - 100 * n},
        {2036, 't', "LIST", 0}, {2040, 'd', nullptr, movi_end - 2044}, {2044, 't', "movi", 0},
    };
    // The loop below indexes d without a check, so a file shorter than the header has to stop the
    // test here.
    ASSERT_GE(d.size(), AVI_HEADER_BYTES);
    std::string want = expected_header(f);
    for (size_t i = 0; i < AVI_HEADER_BYTES; i++)
        ASSERT_EQ(uint8_t(d[i]), uint8_t(want[i])) << "header byte " << i;

    // Odd frame: 8-byte header, 1001 bytes, one pad byte; the next chunk 1010 bytes later.
    EXPECT_EQ(std::string(d.data() + 2048, 4), "00db");
    EXPECT_EQ(le32_at(d, 2052), 1001u);
    EXPECT_EQ(std::string(d.data() + 2048 + 1010, 4), "01wb");
    // The file ends with the index: 16 bytes a chunk, absolute offsets, key frames flagged.
    EXPECT_EQ(std::string(d.data() + movi_end, 4), "idx1");
    // After the 8-byte chunk header each index entry holds tag, flags, offset and length, four
    // bytes each. The first entry's flags are thus at movi_end + 12, its offset at + 16 and its
    // length at + 20. The length is 1001: the pad byte is not counted.
    EXPECT_EQ(le32_at(d, movi_end + 4), 16 * entries);
    EXPECT_EQ(std::string(d.data() + movi_end + 8, 4), "00db");
    EXPECT_EQ(le32_at(d, movi_end + 12), 0x10u);
    EXPECT_EQ(le32_at(d, movi_end + 16), 2048u);
    EXPECT_EQ(le32_at(d, movi_end + 20), 1001u);
    EXPECT_EQ(le32_at(d, movi_end + 8 + 16 + 4), 0u);  // audio entry flags
}

TEST_F(AviTest, ProvisionalHeaderWhileRecording)
{
    avi_t *avi = AVI_open_output_file("/mnt/rec.avi");
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 640, 360, 25.0, "H264");
    ASSERT_EQ(AVI_set_audio(avi, 1, 8000, 16, 1, 128), 0);
    std::string pcm(1000, 'a');
    // Sound is written before the header is updated, so the update has to go back to the start of
    // the file and must carry the 1000 bytes so far at offset 264. No video has been written, and
    // the frame counts at 48 and 140 are left out of the table, which demands 0 there.
    ASSERT_EQ(AVI_write_audio(avi, pcm.data(), long(pcm.size())), 0);
    ASSERT_EQ(avi_update_header(avi), 0);
    // The file is read while the handle is still open. AVI_close would put the final lengths in
    // place of AVI_PROVISIONAL_LEN and the INFO list where JUNK now starts at 312. That JUNK chunk
    // has 1716 bytes of data from 320, so it too ends at 2036.
    std::string d = read_host("/mnt/rec.avi");
    std::vector<field_t> f = {
        {0, 't', "RIFF", 0}, {4, 'd', nullptr, AVI_PROVISIONAL_LEN}, {8, 't', "AVI ", 0},
        {12, 't', "LIST", 0}, {16, 'd', nullptr, 292}, {20, 't', "hdrl", 0},
        {24, 't', "avih", 0}, {28, 'd', nullptr, 56}, {32, 'd', nullptr, 40000},
        {44, 'd', nullptr, 0x110}, {56, 'd', nullptr, 2},
        {64, 'd', nullptr, 640}, {68, 'd', nullptr, 360}, {88, 't', "LIST", 0},
        {92, 'd', nullptr, 116}, {96, 't', "strl", 0}, {100, 't', "strh", 0},
        {104, 'd', nullptr, 56}, {108, 't', "vids", 0}, {112, 't', "H264", 0},
        {128, 'd', nullptr, 1000000}, {132, 'd', nullptr, 25000000},
        {148, 'd', nullptr, 0xFFFFFFFF}, {164, 't', "strf", 0}, {168, 'd', nullptr, 40},
        {172, 'd', nullptr, 40}, {176, 'd', nullptr, 640}, {180, 'd', nullptr, 360},
        {184, 'w', nullptr, 1}, {186, 'w', nullptr, 24}, {188, 't', "H264", 0},
        {192, 'd', nullptr, 640 * 360 * 3},
        {212, 't', "LIST", 0}, {216, 'd', nullptr, 92}, {220, 't', "strl", 0}, {224, 't', "strh", 0},
        {228, 'd', nullptr, 56}, {232, 't', "auds", 0}, {252, 'd', nullptr, 1}, {256, 'd', nullptr, 16000},
        {264, 'd', nullptr, 1000}, {272, 'd', nullptr, 0xFFFFFFFF}, {276, 'd', nullptr, 1},
        {288, 't', "strf", 0}, {292, 'd', nullptr, 16}, {296, 'w', nullptr, 1}, {298, 'w', nullptr, 1},
        {300, 'd', nullptr, 8000}, {304, 'd', nullptr, 16000}, {308, 'w', nullptr, 1}, {310, 'w', nullptr, 16},
        {312, 't', "JUNK", 0}, {316, 'd', nullptr, 1716},
        {2036, 't', "LIST", 0}, {2040, 'd', nullptr, AVI_PROVISIONAL_LEN}, {2044, 't', "movi", 0},
    };
    std::string want = expected_header(f);
    for (size_t i = 0; i < AVI_HEADER_BYTES; i++)
        ASSERT_EQ(uint8_t(d[i]), uint8_t(want[i])) << "header byte " << i;
    AVI_close(avi);
}

TEST_F(AviTest, RecordedClipPassesFfprobeAndDecodes)
{
    auto frames = make_h264_frames(root_.string(), 75);
    ASSERT_EQ(frames.size(), 75u);
    write_clip("/mnt/tf/media/clip.avi", frames, true, 25.0);
    std::string p = shell_quote(host("/mnt/tf/media/clip.avi"));
    std::string v = tool_output("ffprobe -v error -select_streams v:0 -show_entries "
                                "stream=codec_name,width,height,r_frame_rate,nb_frames -of csv=p=0 " + p);
    EXPECT_EQ(v, "h264,640,360,25/1,75\n");
    std::string a = tool_output("ffprobe -v error -select_streams a:0 -show_entries "
                                "stream=codec_name,sample_rate,channels -of csv=p=0 " + p);
    EXPECT_EQ(a, "pcm_s16le,8000,1\n");
    int status = -1;
    // With "-v error" ffmpeg prints only errors, so empty output means the whole clip decoded
    // without a complaint. The status starts at -1 so that it cannot pass for success unless
    // tool_output sets it.
    std::string errors = tool_output("ffmpeg -v error -i " + p + " -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
}

TEST_F(AviTest, ReadsBackWhatWasWritten)
{
    auto frames = make_h264_frames(root_.string(), 30);
    write_clip("/mnt/a.avi", frames, true, 25.0);
    avi_t *avi = AVI_open_input_file("/mnt/a.avi", 1);
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(AVI_video_frames(avi), 30);
    EXPECT_DOUBLE_EQ(AVI_frame_rate(avi), 25.0);
    EXPECT_EQ(AVI_audio_channels(avi), 1);
    EXPECT_EQ(AVI_audio_bits(avi), 16);
    EXPECT_EQ(AVI_audio_rate(avi), 8000);
    // AVI_read_frame is told no buffer size, so the buffer must be larger than the largest frame.
    // The same size is used wherever the tests read encoded pictures.
    std::vector<char> buf(200000);
    for (size_t i = 0; i < frames.size(); i++) {
        // AVI_frame_size takes a frame number and does not move the read position; AVI_read_frame
        // moves on by one frame at each call. Both walk the clip in step here, so a mismatch shows
        // as a wrong length or wrong bytes at frame i.
        ASSERT_EQ(AVI_frame_size(avi, long(i)), long(frames[i].size()));
        int key = -1;
        ASSERT_EQ(AVI_read_frame(avi, buf.data(), &key), long(frames[i].size()));
        EXPECT_EQ(std::string(buf.data(), frames[i].size()), frames[i]);
        EXPECT_EQ(key, nal_type_of_frame(frames[i]) == 7 ? 1 : 0) << i;
    }
    // Past the last frame: size 0, read -1.
    EXPECT_EQ(AVI_frame_size(avi, 30), 0);
    EXPECT_EQ(AVI_read_frame(avi, buf.data(), nullptr), -1);
    // Audio: chunks of 640 bytes; byte 1920 is chunk 3 at byte 0, 2000 is chunk 3 at byte 80.
    ASSERT_EQ(AVI_set_audio_position(avi, 2000), 0);
    char pcm[100];
    ASSERT_EQ(AVI_read_audio(avi, pcm, 100), 100);
    EXPECT_EQ(uint8_t(pcm[0]), uint8_t(80 * 7));
    // Reads stop at the end of the last chunk.
    ASSERT_EQ(AVI_set_audio_position(avi, 30 * 640 - 10), 0);
    EXPECT_EQ(AVI_read_audio(avi, pcm, 100), 10);
    EXPECT_EQ(AVI_close(avi), 0);
}

TEST_F(AviTest, AudioPositionBisection)
{
    // Chunks of 512 bytes: byte 1920 lies in chunk 3, 384 bytes in.
    avi_t *avi = AVI_open_output_file("/mnt/b.avi");
    AVI_set_video(avi, 640, 360, 25.0, "H264");
    AVI_set_audio(avi, 1, 8000, 16, 1, 128);
    std::string frame(10, 'v');
    AVI_write_frame(avi, frame.data(), 10, 1);
    for (int c = 0; c < 6; c++) {
        // Each chunk is filled with its own capital letter, with the small one at byte 384. The
        // single byte read back therefore tells both the chunk and, at that one place, the offset
        // within it.
        std::string pcm(512, char('A' + c));
        pcm[384] = char('a' + c);
        AVI_write_audio(avi, pcm.data(), 512);
    }
    ASSERT_EQ(AVI_close(avi), 0);
    avi = AVI_open_input_file("/mnt/b.avi", 1);
    ASSERT_NE(avi, nullptr);
    // The positions sit on the edges of the search. 511 is the last byte of chunk 0 and 512 the
    // first of chunk 1; 3071 is the last of the 6 * 512 = 3072 bytes. A position below 0 is taken
    // as 0, so -5 reads 'A'.
    struct {
        long pos;
        char first;
    } cases[] = {{1920, 'd'}, {0, 'A'}, {-5, 'A'}, {512, 'B'}, {511, 'A'}, {384, 'a'}, {3071, 'F'}};
    for (const auto &c : cases) {
        ASSERT_EQ(AVI_set_audio_position(avi, c.pos), 0);
        char b = 0;
        ASSERT_EQ(AVI_read_audio(avi, &b, 1), 1) << c.pos;
        EXPECT_EQ(b, c.first) << c.pos;
    }
    AVI_close(avi);
}

TEST_F(AviTest, OpensFfmpegMadeClipWithRelativeIndex)
{
    auto frames = make_h264_frames(root_.string(), 50);
    std::string d = ffmpeg_clip("/mnt/ff.avi", "");
    ASSERT_GT(d.size(), 4096u);
    // ffmpeg's index counts from the "movi" tag, not from the start of the file.
    size_t movi = d.find("movi"), idx = d.rfind("idx1");
    ASSERT_NE(idx, std::string::npos);
    // idx + 16 is the offset field of the first index entry. An absolute offset could not be
    // smaller than the position of "movi", so this proves the file really has the relative form
    // that the test is about.
    ASSERT_LT(le32_at(d, idx + 16), movi);
    avi_t *avi = AVI_open_input_file("/mnt/ff.avi", 1);
    ASSERT_NE(avi, nullptr) << avi_error_code;
    EXPECT_EQ(AVI_video_frames(avi), 50);
    EXPECT_NEAR(AVI_frame_rate(avi), 25.0, 0.01);
    EXPECT_EQ(AVI_audio_rate(avi), 8000);
    EXPECT_EQ(AVI_audio_channels(avi), 1);
    std::vector<char> buf(200000);
    for (size_t i = 0; i < frames.size(); i++) {
        long n = AVI_read_frame(avi, buf.data(), nullptr);
        ASSERT_GT(n, 0);
        // ffmpeg keeps the Annex B data; it may drop a leading access unit delimiter.
        std::string got(buf.data(), size_t(n));
        // Only the last 64 bytes of the picture read are looked for in the original frame, or all
        // of it if it is shorter. A difference at the front, such as a dropped delimiter, thus
        // does not matter, while a wrong frame or a wrong end does.
        EXPECT_NE(frames[i].find(got.substr(got.size() > 64 ? got.size() - 64 : 0)), std::string::npos) << i;
    }
    // The relative index reads the same frames as a rebuilt one would.
    std::vector<long> sizes;
    for (long i = 0; i < 50; i++)
        sizes.push_back(AVI_frame_size(avi, i));
    AVI_close(avi);
    // Remove "idx1" from the file: the movi scan must find the same frames.
    d[idx] = 'J';
    d[idx + 1] = 'U';
    d[idx + 2] = 'N';
    d[idx + 3] = 'K';
    board_write_file("/mnt/ff2.avi", d);
    avi = AVI_open_input_file("/mnt/ff2.avi", 1);
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(AVI_video_frames(avi), 50);
    for (long i = 0; i < 50; i++)
        EXPECT_EQ(AVI_frame_size(avi, i), sizes[size_t(i)]) << i;
    AVI_close(avi);
}

TEST_F(AviTest, FfmpegClipWithTheSoundFirstKeepsItsSound)
{
    // Another writer may number the sound stream 0 and the video 1: the sound's chunks are
    // "00wb", and the track must take its tag from its stream's number to find them.
    make_h264_frames(root_.string(), 25);
    std::string d = ffmpeg_clip("/mnt/af.avi", "-map 1:a -map 0:v ");
    ASSERT_NE(d.find("00wb"), std::string::npos);
    // With the index, sound is reached by byte position; without it, by walking the chunks. Both
    // ways have to recognise the "00wb" tag, so each is tried on the same file.
    for (int get_index : {1, 0}) {
        SCOPED_TRACE(get_index);
        avi_t *avi = AVI_open_input_file("/mnt/af.avi", get_index);
        ASSERT_NE(avi, nullptr) << avi_error_code;
        EXPECT_EQ(AVI_video_frames(avi), 25);
        if (get_index) {
            EXPECT_GT(AVI_audio_bytes(avi), 8000);  // at least the second of sound
            ASSERT_EQ(AVI_set_audio_position(avi, 0), 0);
            std::vector<char> pcm(512);
            EXPECT_EQ(AVI_read_audio(avi, pcm.data(), 512), 512);
        } else {
            std::vector<char> v(200000), a(200000);
            long len = 0;
            int got_audio = 0;
            // The walk ends at the first result that is not positive, which would be the end of
            // the data or an error alike. What counts is that sound chunks were recognised on the
            // way.
            for (int kind; (kind = AVI_read_data(avi, v.data(), long(v.size()), a.data(), long(a.size()), &len)) > 0;)
                got_audio += kind == AVI_DATA_AUDIO;
            EXPECT_GT(got_audio, 0);
        }
        AVI_close(avi);
    }
}

TEST_F(AviTest, CutOffRecordingOpensThroughScan)
{
    auto frames = make_h264_frames(root_.string(), 40);
    write_clip("/mnt/cut.avi", frames, true, 25.0, false);
    ASSERT_NE(cutoff_, nullptr);
    // The power fails here: what is on disk is the provisional header and the chunks.
    std::string d = read_host("/mnt/cut.avi");
    AVI_close(cutoff_);
    // Each frame is followed by its sound chunk of 8 + 640 bytes. Losing 100 bytes damages only
    // the last sound chunk, so all 40 frames remain. Losing 640 + 8 + 10 bytes removes that chunk
    // and the last 10 bytes of the video chunk before it, so the incomplete frame must not be
    // counted and 39 remain.
    struct {
        const char *name;
        size_t keep;  // bytes of the cut-off file that survive
        long frames;
    } cases[] = {
        {"whole chunks", d.size(), 40},
        {"last audio chunk cut", d.size() - 100, 40},
        {"last video chunk cut", d.size() - 640 - 8 - 10, 39},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        board_write_file("/mnt/cut2.avi", d.substr(0, c.keep));
        avi_t *avi = AVI_open_input_file("/mnt/cut2.avi", 1);
        ASSERT_NE(avi, nullptr) << avi_error_code;
        EXPECT_EQ(AVI_video_frames(avi), c.frames);
        std::vector<char> buf(200000);
        int key = -1;
        ASSERT_EQ(AVI_read_frame(avi, buf.data(), &key), long(frames[0].size()));
        EXPECT_EQ(key, 0);  // a rebuilt index knows no key frames
        EXPECT_EQ(std::string(buf.data(), frames[0].size()), frames[0]);
        AVI_close(avi);
    }
}

TEST_F(AviTest, WriterStartsFromAnEmptyFile)
{
    // A longer file at the path must not leave its tail behind a new, shorter recording.
    board_write_file("/mnt/old.avi", std::string(200000, 'x'));
    avi_t *avi = AVI_open_output_file("/mnt/old.avi");
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 640, 360, 25.0, "H264");
    ASSERT_EQ(avi_update_header(avi), 0);
    std::string frame(100, 'v');
    AVI_write_frame(avi, frame.data(), 100, 1);
    // 108 is an 8-byte chunk header and 100 bytes of data, with no pad byte as the length is even.
    // Closing adds 8 bytes of index header and one 16-byte entry. Had the 200000 old bytes
    // survived, both sizes would be far off.
    EXPECT_EQ(std::filesystem::file_size(host("/mnt/old.avi")), 2048u + 108u);
    ASSERT_EQ(AVI_close(avi), 0);
    EXPECT_EQ(std::filesystem::file_size(host("/mnt/old.avi")), 2048u + 108u + 8u + 16u);

    // The recorder's one temporary path holds an older, longer clip; the new recording is cut
    // off after 3 frames. Its index rebuild must not take the old clip's frames for its own.
    std::vector<std::string> older(10, std::string(100, 'o')), newer(3, std::string(100, 'n'));
    write_clip("/mnt/tf/media/videotemp.AVI", older, true, 25.0);
    write_clip("/mnt/tf/media/videotemp.AVI", newer, true, 25.0, false);
    ASSERT_NE(cutoff_, nullptr);
    // Opened for reading while the writer's handle is still open, because closing that handle
    // first would write an index and there would be nothing to rebuild.
    avi_t *r = AVI_open_input_file("/mnt/tf/media/videotemp.AVI", 1);
    ASSERT_NE(r, nullptr) << avi_error_code;
    EXPECT_EQ(AVI_video_frames(r), 3);
    EXPECT_EQ(AVI_audio_bytes(r), 3 * 640);
    AVI_close(r);
    AVI_close(cutoff_);
}

TEST_F(AviTest, NinthAudioTrackEndsTheProcess)
{
    // The threadsafe style runs the death test in a freshly started copy of the program. The exit
    // happens in that child, so the handle here stays valid and is closed afterwards.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    avi_t *avi = AVI_open_output_file("/mnt/t.avi");
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 640, 360, 25.0, "H264");
    // Fills every track slot; these calls must all return, and only the next one may end the
    // process.
    for (int k = 0; k < AVI_MAX_TRACKS; k++)
        AVI_set_audio(avi, 1, 8000, 16, 1, 128);
    EXPECT_EXIT(AVI_set_audio(avi, 1, 8000, 16, 1, 128), testing::ExitedWithCode(1),
                "^error - only 8 audio tracks supported\n$");
    AVI_close(avi);
}

TEST_F(AviTest, ModeAndOpenErrors)
{
    avi_t *w = AVI_open_output_file("/mnt/m.avi");
    ASSERT_NE(w, nullptr);
    AVI_set_video(w, 640, 360, 25.0, "H264");
    std::vector<char> buf(10);
    EXPECT_EQ(AVI_frame_size(w, 0), -1);
    EXPECT_EQ(avi_error_code, AVI_ERR_NOT_PERM);
    EXPECT_EQ(AVI_set_video_position(w, 0), -1);
    EXPECT_EQ(avi_error_code, AVI_ERR_NOT_PERM);
    std::string frame(10, 'v');
    AVI_write_frame(w, frame.data(), 10, 1);
    AVI_close(w);

    avi_t *r = AVI_open_input_file("/mnt/m.avi", 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(AVI_write_frame(r, frame.data(), 10, 1), -1);
    EXPECT_EQ(avi_error_code, AVI_ERR_NOT_PERM);
    // A negative position is taken as frame 0 and is not an error. The read that follows shows it,
    // as the clip's one frame of 10 bytes comes back.
    EXPECT_EQ(AVI_set_video_position(r, -3), 0);
    EXPECT_EQ(AVI_read_frame(r, buf.data(), nullptr), 10);
    AVI_close(r);

    // Opened without the index: the frame reads that need it say so.
    r = AVI_open_input_file("/mnt/m.avi", 0);
    ASSERT_NE(r, nullptr);
    // The frame count is available without the index, while reading or sizing a frame is not.
    EXPECT_EQ(AVI_video_frames(r), 1);
    // Cleared so that the check below cannot pass on a code left by an earlier call.
    avi_error_code = 0;
    EXPECT_EQ(AVI_read_frame(r, buf.data(), nullptr), -1);
    EXPECT_EQ(avi_error_code, AVI_ERR_NO_IDX);
    EXPECT_EQ(AVI_frame_size(r, 0), -1);
    EXPECT_EQ(avi_error_code, AVI_ERR_NO_IDX);
    AVI_close(r);

    EXPECT_EQ(AVI_open_input_file("/mnt/none.avi", 1), nullptr);
    EXPECT_EQ(avi_error_code, AVI_ERR_OPEN);
    EXPECT_EQ(AVI_open_output_file("/no/such/dir/x.avi"), nullptr);
    EXPECT_EQ(avi_error_code, AVI_ERR_OPEN);
}

// Files that are not what they claim: each is refused with its code, or opened with only
// the frames that lie inside the file.
TEST_F(AviTest, MalformedFilesAreRefusedWithinBounds)
{
    std::string frame(100, 'v');
    avi_t *w = AVI_open_output_file("/mnt/good.avi");
    AVI_set_video(w, 640, 360, 25.0, "H264");
    AVI_set_audio(w, 1, 8000, 16, 1, 128);
    // Each round adds 108 bytes of video and 72 of sound. The first video chunk is at 2048 and the
    // first sound chunk at 2156, and the index entries alternate in the same order: even entries
    // are video, odd ones sound. The offsets in the cases below rest on this layout.
    for (int i = 0; i < 5; i++) {
        AVI_write_frame(w, frame.data(), 100, 1);
        AVI_write_audio(w, frame.data(), 64);
    }
    AVI_close(w);
    const std::string good = read_host("/mnt/good.avi");
    const size_t idx1 = good.rfind("idx1");
    // d is taken by value, so each case changes its own copy and good stays intact. Calls can be
    // nested to change two fields, as the case does that both hides the index and breaks a chunk
    // length.
    auto set32 = [](std::string d, size_t off, uint32_t v) {
        for (int i = 0; i < 4; i++)
            d[off + i] = char(v >> (8 * i));
        return d;
    };
    // Offsets used: 16 is the header list's length, 108 the video stream's type, 168 its format
    // length, 2036 the start of the movi list and 2052 the first chunk's length. 0x4B4E554A is
    // "JUNK" low byte first; it hides the index, so the broken chunk length must be met by the
    // scan. In the last case the index is intact, so a broken length in one sound chunk's own
    // header costs no frame.
    struct {
        const char *name;
        std::string data;
        int code;      // expected error when refused, 0 when it opens
        long frames;   // frames when it opens
    } cases[] = {
        {"short", good.substr(0, 8), AVI_ERR_READ, 0},
        {"not RIFF", "RIFX" + good.substr(4), AVI_ERR_NO_AVI, 0},
        {"not AVI", good.substr(0, 8) + "WAVE" + good.substr(12), AVI_ERR_NO_AVI, 0},
        {"hdrl past the end", set32(good, 16, 0x7FFFFFF0), AVI_ERR_READ, 0},
        {"hdrl length 0", set32(good, 16, 0), AVI_ERR_READ, 0},
        {"no movi", good.substr(0, 2036), AVI_ERR_NO_MOVI, 0},
        {"no video stream", set32(good, 108, 0x73647561 /* auds */), AVI_ERR_NO_VIDS, 0},
        {"strf length huge", set32(good, 168, 0xFFFFFFF0), AVI_ERR_NO_VIDS, 0},
        {"idx1 past the end", set32(good, idx1 + 4, 0x10000000), 0, 5},
        {"idx1 entry past the end", set32(good, idx1 + 8 + 12, 0x7FFFFFFF), 0, 5},
        {"idx1 offset past the end", set32(good, idx1 + 8 + 8, 0x7FFFFFFF), 0, 5},
        {"later idx1 entry past the end", set32(good, idx1 + 8 + 16 * 3 + 12, 0x7FFFFFFF), 0, 5},
        {"chunk length past the end", set32(set32(good, idx1, 0x4B4E554A), 2052, 0x7FFFFFF0), AVI_ERR_NO_VIDS, 0},
        {"mid-file chunk huge", set32(good, 2048 + 108 + 4, 0xFFFFFFFF), 0, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        board_write_file("/mnt/bad.avi", c.data);
        // Cleared for each case, so a refusal has to set its own code and cannot pass on the one
        // from the case before.
        avi_error_code = 0;
        avi_t *r = AVI_open_input_file("/mnt/bad.avi", 1);
        if (c.code) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(avi_error_code, c.code);
            if (r)
                AVI_close(r);
            continue;
        }
        ASSERT_NE(r, nullptr) << avi_error_code;
        EXPECT_EQ(AVI_video_frames(r), c.frames);
        std::vector<char> buf(256);
        for (long i = 0; i < AVI_video_frames(r); i++) {
            long n = AVI_frame_size(r, i);
            // The length is checked before the read because AVI_read_frame does not know the
            // buffer's size. It also shows that a huge length from a damaged index entry has not
            // been taken over.
            ASSERT_LE(n, long(buf.size()));
            EXPECT_EQ(AVI_read_frame(r, buf.data(), nullptr), n);
        }
        AVI_close(r);
    }
}

// Random mutations of a real clip: every one is refused or read inside its file.
TEST_F(AviTest, MutatedClipsNeverReadOutOfBounds)
{
    auto frames = make_h264_frames(root_.string(), 12, 6);
    write_clip("/mnt/seed.avi", frames, true, 25.0);
    const std::string seed = read_host("/mnt/seed.avi");
    // A fixed seed gives the same mutations on every run, so a failure can be repeated. Adding or
    // removing a call to rng changes everything after it.
    std::mt19937 rng(20240917);
    int opened = 0;
    for (int iter = 0; iter < 400; iter++) {
        std::string d = seed;
        int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; e++) {
            // d cannot be empty here: the cut below keeps at least at + 1 bytes. Later edits in
            // the same round work on the shortened data, and the four-byte edits are skipped where
            // they would not fit.
            size_t at = rng() % d.size();
            switch (rng() % 4) {
            case 0:
                d[at] = char(rng());
                break;
            case 1:  // a length-sized field set to something large
                if (at + 4 <= d.size())
                    for (int i = 0; i < 4; i++)
                        d[at + i] = char(rng() >> (8 * i));
                break;
            case 2:
                d.resize(at + 1);
                break;
            default:  // copy a tag over another place
                if (at + 4 <= d.size())
                    std::memcpy(&d[at], "LIST", 4);
                break;
            }
        }
        board_write_file("/mnt/mut.avi", d);
        avi_t *r = AVI_open_input_file("/mnt/mut.avi", 1);
        // A refusal is a good result for a damaged file. Only the files that open are checked
        // further.
        if (!r)
            continue;
        opened++;
        long total = 0;
        std::vector<char> buf;
        for (long i = 0; i < AVI_video_frames(r); i++) {
            long n = AVI_frame_size(r, i);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, long(d.size()));
            total += n;
            // The buffer is made to fit this frame rather than one large enough for all, so a read
            // longer than the reported size has little room to go unnoticed. The extra byte keeps
            // the buffer from being empty when n is 0.
            buf.resize(size_t(n) + 1);
            AVI_read_frame(r, buf.data(), nullptr);
        }
        // The frames together may not claim more than the file holds. This catches an index whose
        // entries each fit but overlap many times over.
        ASSERT_LE(total, long(d.size()));
        if (AVI_audio_bytes(r) > 0) {
            ASSERT_LE(AVI_audio_bytes(r), long(d.size()));
            std::vector<char> pcm(size_t(AVI_audio_bytes(r)));
            AVI_set_audio_position(r, 0);
            EXPECT_LE(AVI_read_audio(r, pcm.data(), long(pcm.size())), long(pcm.size()));
        }
        AVI_close(r);
    }
    // Guards against an empty success: if every mutated file were refused, none of the checks in
    // the loop would have run.
    EXPECT_GT(opened, 0);
}

}  // namespace

namespace {

// ---- the further operations ----------------------------------------------------------------

std::string probe(const std::string &host_path, const std::string &what)
{
    // "csv=p=0" leaves out the section names, so the output is bare values with one line per
    // stream or packet. what may hold several options and goes in unquoted, unlike the path.
    return tool_output("ffprobe -v error " + what + " -of csv=p=0 " + shell_quote(host_path));
}

// A repeated frame is one more index entry on the same chunk: the header counts it and tells
// readers to follow the index, and our reader hands the same picture again.
TEST_F(AviTest, DuplicatedFramesPointAtTheLastFrame)
{
    auto frames = make_h264_frames(root_.string(), 10);
    avi_t *avi = AVI_open_output_file("/mnt/dup.avi");
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(AVI_dup_frame(avi), -1);  // nothing to repeat yet
    EXPECT_EQ(avi_error_code, AVI_ERR_OTHER);
    AVI_set_video(avi, 640, 360, 25.0, "H264");
    ASSERT_EQ(AVI_set_audio(avi, 1, 8000, 16, 1, 128), 0);
    for (const auto &f : frames) {
        ASSERT_EQ(AVI_write_frame(avi, f.data(), long(f.size()), nal_type_of_frame(f) == 7), 0);
        ASSERT_EQ(AVI_write_audio(avi, "pcm!", 4), 0);  // the last chunk is audio, not the frame
    }
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(AVI_dup_frame(avi), 0);
    ASSERT_EQ(AVI_close(avi), 0);
    std::string data = read_host("/mnt/dup.avi");
    // 0x130 is the 0x110 of an ordinary recording with the bit 0x20 added.
    EXPECT_EQ(le32_at(data, 44), 0x130u);  // must use the index
    EXPECT_EQ(le32_at(data, 48), 15u);
    EXPECT_EQ(probe(host("/mnt/dup.avi"), "-select_streams v:0 -show_entries stream=codec_name,nb_frames"),
              "h264,15\n");

    avi = AVI_open_input_file("/mnt/dup.avi", 1);
    ASSERT_NE(avi, nullptr);
    ASSERT_EQ(AVI_video_frames(avi), 15);
    std::vector<char> buf(200000);
    // Frames 0 to 9 are the real ones and 10 to 14 the repeats, so position 12 is the third repeat
    // and must give the bytes of frame 9.
    ASSERT_EQ(AVI_set_video_position(avi, 12), 0);
    ASSERT_EQ(AVI_read_frame(avi, buf.data(), nullptr), long(frames[9].size()));
    EXPECT_EQ(std::string(buf.data(), frames[9].size()), frames[9]);
    AVI_close(avi);
}

// Bytes appended to the last audio chunk, odd counts included: its header, the pad byte and the
// next chunk stay right for outside readers and ours.
TEST_F(AviTest, AppendedAudioGrowsTheLastChunk)
{
    // ok is the expected return value of the append. 640 + 101 makes an even chunk odd, so a pad
    // byte is newly needed. 641 already has one, and the 2 added bytes must take its place, not
    // follow it. 3 + 0 adds nothing and still succeeds.
    struct row_t {
        long first, appended;
        int ok;
    } rows[] = {{640, 101, 0}, {641, 2, 0}, {3, 0, 0}};
    auto frames = make_h264_frames(root_.string(), 2);
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.first) + "+" + std::to_string(r.appended));
        std::string pcm(size_t(r.first + r.appended), '\0');
        // The pattern does not repeat within 256 bytes and starts at 1, so a stray zero pad byte
        // between the two parts, or a shift by one, would show in the comparison of back with pcm.
        for (size_t i = 0; i < pcm.size(); i++)
            pcm[i] = char(i * 13 + 1);
        avi_t *avi = AVI_open_output_file("/mnt/app.avi");
        ASSERT_NE(avi, nullptr);
        AVI_set_video(avi, 640, 360, 25.0, "H264");
        ASSERT_EQ(AVI_set_audio(avi, 1, 8000, 16, 1, 128), 0);
        ASSERT_EQ(AVI_write_frame(avi, frames[0].data(), long(frames[0].size()), 1), 0);
        EXPECT_EQ(AVI_append_audio(avi, pcm.data(), 4), -1);  // the last chunk is video
        ASSERT_EQ(AVI_write_audio(avi, pcm.data(), r.first), 0);
        ASSERT_EQ(AVI_append_audio(avi, pcm.data() + r.first, r.appended), r.ok);
        // A further frame after the append shows that the writer carries on from the new end of
        // the sound chunk; a wrong position would damage one of the two chunks.
        ASSERT_EQ(AVI_write_frame(avi, frames[1].data(), long(frames[1].size()), 0), 0);
        ASSERT_EQ(AVI_close(avi), 0);

        // One line with the full size shows that the appended bytes joined the existing chunk. A
        // separate chunk would give a second packet and a second line.
        EXPECT_EQ(probe(host("/mnt/app.avi"), "-select_streams a:0 -show_entries packet=size"),
                  std::to_string(pcm.size()) + "\n");
        EXPECT_EQ(probe(host("/mnt/app.avi"), "-select_streams v:0 -count_packets -show_entries stream=nb_read_packets"),
                  "2\n");
        avi = AVI_open_input_file("/mnt/app.avi", 1);
        ASSERT_NE(avi, nullptr);
        EXPECT_EQ(AVI_audio_bytes(avi), long(pcm.size()));
        EXPECT_EQ(AVI_audio_chunks(avi), 1);
        EXPECT_EQ(AVI_audio_size(avi, 0), long(pcm.size()));
        std::string back(pcm.size(), '\0');
        ASSERT_EQ(AVI_set_audio_position(avi, 0), 0);
        EXPECT_EQ(AVI_read_audio(avi, back.data(), long(back.size())), long(back.size()));
        EXPECT_EQ(back, pcm);
        AVI_close(avi);
    }
}

// The writer's byte counts and limit, the track and stream getters, and the error texts.
TEST_F(AviTest, CountsTracksGettersAndErrorTexts)
{
    avi_t *avi = AVI_open_output_file("/mnt/c.avi");
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 640, 360, 25.0, "H264");
    // The count includes the index still to be written. An empty file is thus the header plus the
    // 8-byte index header, 2056 bytes, and after the 3-byte frame it is 2048 + 12 + 8 + 16 = 2084.
    EXPECT_EQ(AVI_bytes_written(avi), long(AVI_HEADER_BYTES) + 8);
    EXPECT_EQ(AVI_bytes_remain(avi), long(AVI_max_size()) - long(AVI_HEADER_BYTES) - 8);
    EXPECT_EQ(AVI_max_size(), 4278188031ULL);
    ASSERT_EQ(AVI_write_frame(avi, "abc", 3, 1), 0);  // 8 + 3 + a pad byte, and one index entry
    EXPECT_EQ(AVI_bytes_written(avi), long(AVI_HEADER_BYTES) + 12 + 8 + 16);
    ASSERT_EQ(AVI_set_audio(avi, 1, 8000, 16, 1, 128), 0);
    ASSERT_EQ(AVI_set_audio(avi, 2, 16000, 8, 1, 256), 0);
    // Adding a track also selects it, so the next sound goes to track 1 until AVI_set_audio_track
    // changes that.
    EXPECT_EQ(AVI_get_audio_track(avi), 1);
    ASSERT_EQ(AVI_write_audio(avi, "two!", 4), 0);
    ASSERT_EQ(AVI_set_audio_track(avi, 0), 0);
    ASSERT_EQ(AVI_write_audio(avi, "one", 3), 0);
    EXPECT_EQ(AVI_set_audio_track(avi, 2), -1);
    ASSERT_EQ(AVI_close(avi), 0);
    EXPECT_EQ(probe(host("/mnt/c.avi"), "-show_entries stream=codec_type,sample_rate,channels"),
              "video\naudio,8000,1\naudio,16000,2\n");

    avi = AVI_open_input_file("/mnt/c.avi", 1);
    ASSERT_NE(avi, nullptr);
    EXPECT_STREQ(AVI_video_compressor(avi), "H264");
    EXPECT_EQ(AVI_audio_tracks(avi), 2);
    // The tracks come back in the order they were added, not the order they were written to:
    // "two!" went out first but belongs to track 1, with 4 bytes, and "one" to track 0, with 3.
    struct track_row_t {
        int track, channels, bits;
        long rate, kbits, bytes;
    } tracks[] = {{0, 1, 16, 8000, 128, 3}, {1, 2, 8, 16000, 256, 4}};
    for (const auto &t : tracks) {
        SCOPED_TRACE(t.track);
        ASSERT_EQ(AVI_set_audio_track(avi, t.track), 0);
        EXPECT_EQ(AVI_get_audio_track(avi), t.track);
        EXPECT_EQ(AVI_audio_channels(avi), t.channels);
        EXPECT_EQ(AVI_audio_bits(avi), t.bits);
        EXPECT_EQ(AVI_audio_rate(avi), t.rate);
        EXPECT_EQ(AVI_audio_format(avi), 1);
        EXPECT_EQ(AVI_audio_mp3rate(avi), t.kbits);
        EXPECT_EQ(AVI_audio_bytes(avi), t.bytes);
        EXPECT_EQ(AVI_audio_chunks(avi), 1);
        EXPECT_EQ(AVI_audio_size(avi, 0), t.bytes);
        // A chunk number past the last one gives size 0, not an error, as AVI_frame_size does for
        // frames.
        EXPECT_EQ(AVI_audio_size(avi, 1), 0);
    }
    EXPECT_EQ(AVI_bytes_written(avi), 0);  // a read handle writes nothing
    EXPECT_EQ(AVI_dup_frame(avi), -1);
    EXPECT_EQ(avi_error_code, AVI_ERR_NOT_PERM);
    EXPECT_STREQ(AVI_strerror(), "operation not allowed in this mode");
    AVI_close(avi);

    // Codes outside the table, above it or negative, must fall back to "other error" and not index
    // past the texts.
    struct text_row_t {
        int code;
        const char *text;
    } texts[] = {{AVI_ERR_NONE, "no error"}, {AVI_ERR_SIZELIMIT, "file size limit reached"},
                 {AVI_ERR_NO_IDX, "the operation needs an index"}, {AVI_ERR_OTHER, "other error"},
                 {99, "other error"}, {-1, "other error"}};
    for (const auto &t : texts) {
        avi_error_code = t.code;
        EXPECT_STREQ(AVI_strerror(), t.text) << t.code;
    }
    avi_error_code = AVI_ERR_OPEN;
    testing::internal::CaptureStderr();
    AVI_print_error("clip");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "clip: file cannot be opened\n");
}

// File-order reads over a recorded clip (video and sound interleaved), from an open descriptor,
// with a buffer too small, and again after rewinding.
TEST_F(AviTest, ReadDataWalksTheChunksInFileOrder)
{
    auto frames = make_h264_frames(root_.string(), 4);
    write_clip("/mnt/d.avi", frames, true, 25.0);
    int fd = board_open("/mnt/d.avi", O_RDONLY);
    ASSERT_GE(fd, 0);
    avi_t *avi = AVI_open_fd(fd, 1);
    ASSERT_NE(avi, nullptr);
    std::vector<char> vid(200000), aud(1000);
    // The second pass repeats every check after AVI_seek_start, so rewinding has to work from the
    // end of the data and bring back the same chunks in the same order.
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        long len = 0;
        for (size_t i = 0; i < frames.size(); i++) {
            ASSERT_EQ(AVI_read_data(avi, vid.data(), long(vid.size()), aud.data(), long(aud.size()), &len),
                      AVI_DATA_VIDEO);
            EXPECT_EQ(std::string(vid.data(), size_t(len)), frames[i]);
            // The call fails for want of room but reports the needed size in len and does not move
            // on. The next call, with a large enough buffer, therefore gets this same sound chunk
            // and not the following frame.
            EXPECT_EQ(AVI_read_data(avi, vid.data(), long(vid.size()), aud.data(), 10, &len), -1);
            EXPECT_EQ(len, 640);  // the sound chunk waits for a buffer that holds it
            ASSERT_EQ(AVI_read_data(avi, vid.data(), long(vid.size()), aud.data(), long(aud.size()), &len),
                      AVI_DATA_AUDIO);
            EXPECT_EQ(len, 640);
        }
        EXPECT_EQ(AVI_read_data(avi, vid.data(), long(vid.size()), aud.data(), long(aud.size()), &len), AVI_DATA_END);
        ASSERT_EQ(AVI_seek_start(avi), 0);
    }
    EXPECT_EQ(AVI_close(avi), 0);
    // fcntl fails on a descriptor that is no longer open, so -1 shows that AVI_close closed fd.
    // After a successful AVI_open_fd the caller must not close it again.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the handle

    // Not a clip: the descriptor stays the caller's.
    board_write_file("/mnt/not.avi", "RIFF....WAVE");
    fd = board_open("/mnt/not.avi", O_RDONLY);
    EXPECT_EQ(AVI_open_fd(fd, 1), nullptr);
    EXPECT_EQ(avi_error_code, AVI_ERR_NO_AVI);
    // close succeeds only if the descriptor is still open, which shows that the failed AVI_open_fd
    // left it alone. After such a failure the caller has to close it.
    EXPECT_EQ(close(fd), 0);
}

}  // namespace
