// AVI container: a fixed 2048-byte header block, chunks in "movi", "idx1" at the end.
#include "avi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "ak/ak_platform.h"
#include "board/board.h"
#include "le_bytes.h"

// Shared by every handle and not per thread. Failing calls set it and no success resets it, so it
// means something only right after a call has reported failure. Some failures leave it alone, such
// as a null handle passed to AVI_write_frame or AVI_read_frame reaching the last frame.
int avi_error_code = AVI_ERR_NONE;

namespace {

// Index entries added per growth step, so the list grows by 4096 * 16 = 64 KiB at a time in
// add_chunk instead of doubling.
constexpr uint32_t INDEX_GROW = 4096;
constexpr uint32_t IDX_KEYFRAME = 0x10;
constexpr uint32_t AVIF_HASINDEX = 0x10;
constexpr uint32_t AVIF_MUSTUSEINDEX = 0x20;
constexpr uint32_t AVIF_ISINTERLEAVED = 0x100;
// Made up of 4 for the "hdrl" word, 8 + 56 for avih and 8 + 116 for the video stream list: 4 + 64
// + 124 = 192.
constexpr uint32_t HDRL_VIDEO_BYTES = 192;    // hdrl list size without audio
// 8 bytes of list header plus 92: the "strl" word (4), strh (8 + 56) and strf (8 + 16).
constexpr uint32_t AUDIO_STRL_BYTES = 100;    // one audio stream list, header included
// The first byte after the video part: "hdrl" starts at 20, and 20 + 192 = 212.
constexpr uint32_t HDRL_AUDIO_START = 212;
// Chosen so that the padding ends where the movi list begins: 212 + 84 (INFO list) + 8 + 1732 =
// 2036. Each audio track takes 100 bytes off it.
constexpr uint32_t JUNK_FINAL_BYTES = 1732;   // after the INFO list
// The same sum without the INFO list: 212 + 8 + 1816 = 2036. Both header forms therefore put the
// movi list at the same place.
constexpr uint32_t JUNK_PROVISIONAL_BYTES = 1816;
// The 12-byte list header placed here ends at 2048, where the first chunk is written. Moving it
// would detach the chunks from their list.
constexpr uint32_t MOVI_LIST_AT = 2036;
constexpr uint32_t BMP_HEADER_BYTES = 40;
constexpr uint32_t WAVE_HEADER_BYTES = 16;
constexpr uint32_t IDX1_ENTRY_BYTES = 16;
constexpr uint32_t MAX_HDRL_BYTES = 1u << 20;  // header lists are a few hundred bytes

// Written to the file as raw memory by close_output, so field order and size are the on-disk
// layout and the fields must be little-endian in memory. The reader decodes each field separately
// instead.
struct avi_index_entry_t {
    char tag[4];
    uint32_t flags;
    uint32_t pos;  // offset of the chunk header
    uint32_t len;
};
static_assert(sizeof(avi_index_entry_t) == IDX1_ENTRY_BYTES);

// Read-side entry, one per frame in index order. Its position is already past the 8-byte chunk
// header and is 64 bits wide, so it can go straight to read_at.
struct video_index_t {
    uint32_t flags;
    uint64_t pos;  // data position
    uint32_t len;
};

// The running total in each entry lets AVI_set_audio_position find a byte by binary search instead
// of adding up lengths.
struct audio_index_t {
    uint64_t pos;
    uint32_t len;
    uint64_t tot;  // bytes of the track's earlier chunks
};

struct avi_track_t {
    int a_fmt = 0, a_chans = 0, a_bits = 0;
    // mp3rate is in kbit/s: the header stores it times 125 as bytes per second, and parse_hdrl
    // converts it back.
    long a_rate = 0, mp3rate = 0;
    long audio_bytes = 0, audio_chunks = 0;
    char audio_tag[4]{};
    // Read cursor of this track: the chunk number and the byte offset inside that chunk. Each
    // track has its own, so switching tracks does not lose a position.
    long audio_posc = 0, audio_posb = 0;
    std::vector<audio_index_t> audio_index;
    std::vector<uint8_t> wave_format;
};

}  // namespace

// State of one open file. A writer fills idx and pos; a reader fills video_index, the audio
// indexes and the read cursors. mode tells which set is valid, and the public calls check it
// before touching either.
struct avi_t {
    int fdes = -1;
    int mode = 0;  // 0 writing, 1 reading
    int width = 0, height = 0;
    double fps = 0;
    char compressor[5]{};  // four characters, then a terminating zero for AVI_video_compressor
    long video_frames = 0, video_pos = 0;
    char video_tag[4]{};
    // Where the next chunk header goes. It moves once a chunk's header, data and pad byte are all
    // written, so a chunk that failed halfway is overwritten by the next one.
    uint64_t pos = 0;
    // Zero in last_pos means no frame yet, which is unambiguous because chunks start after the
    // header block.
    uint64_t last_pos = 0, last_len = 0;  // the last video chunk (header offset, data length)
    uint32_t last_flags = 0;               // its index flags
    bool must_use_index = false;
    std::vector<avi_index_entry_t> idx;
    // The first chunk header inside the movi list, just past the "movi" word.
    uint64_t movi_start = 0;
    uint64_t data_pos = 0;  // AVI_read_data: the next chunk in file order
    uint64_t file_size = 0;
    std::vector<video_index_t> video_index;
    std::vector<uint8_t> bitmap_info;
    // anum counts the tracks. aptr is the current one, which the audio calls act on.
    int anum = 0, aptr = 0;
    avi_track_t track[AVI_MAX_TRACKS];
};

namespace {

// Stores byte by byte, so the result is little-endian on any CPU and the target needs no
// alignment.
void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void puttag(uint8_t *p, const char *tag)
{
    std::memcpy(p, tag, 4);
}

// Folds ASCII letters only, without the locale, so "idx1" equals "IDX1". Both arguments must hold
// at least n bytes; neither needs a terminator.
bool tag_eq_nocase(const uint8_t *p, const char *tag, size_t n = 4)
{
    for (size_t i = 0; i < n; i++) {
        char a = char(p[i]), b = tag[i];
        if (a >= 'a' && a <= 'z')
            a = char(a - 32);
        if (b >= 'a' && b <= 'z')
            b = char(b - 32);
        if (a != b)
            return false;
    }
    return true;
}

// Moves exactly len bytes at an offset, writing or reading; false on a short transfer.
bool io_at(int fd, uint64_t off, uint8_t *p, size_t len, bool write)
{
    // One call may move fewer bytes than asked, so the loop goes on from where it stopped. A
    // length of zero succeeds without a system call. The transfers are positional and leave the
    // descriptor's own offset alone.
    while (len) {
        ssize_t n = write ? ::pwrite(fd, p, len, off_t(off)) : ::pread(fd, p, len, off_t(off));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from pread means end of file, so a request that runs past the end fails instead of
        // returning part of the data.
        if (n <= 0)
            return false;
        p += n;
        off += uint64_t(n);
        len -= size_t(n);
    }
    return true;
}

bool write_at(int fd, uint64_t off, const void *data, size_t len)
{
    // Dropping const is harmless because io_at only reads from the buffer when it is writing to
    // the file.
    return io_at(fd, off, static_cast<uint8_t *>(const_cast<void *>(data)), len, true);
}

bool read_at(int fd, uint64_t off, void *data, size_t len)
{
    return io_at(fd, off, static_cast<uint8_t *>(data), len, false);
}

// A chunk tag: the stream number in two digits and a two-letter kind.
void stream_tag(char *tag, int n, const char *kind)
{
    // Stream 1 with "wb" gives "01wb". Four characters are stored with no terminator, so tags are
    // compared with memcmp.
    tag[0] = char('0' + (n / 10) % 10);
    tag[1] = char('0' + n % 10);
    tag[2] = kind[0];
    tag[3] = kind[1];
}

avi_t *avi_new(const char *tag)
{
    void *mem = ak_mem_alloc_(AK_MEM_KIND_NORMAL, sizeof(avi_t), tag, ak_get_os_timestamp());
    if (!mem) {
        avi_error_code = AVI_ERR_NO_MEM;
        return nullptr;
    }
    // The object is built in memory from the platform allocator, so it must be released through
    // avi_free, not delete.
    return new (mem) avi_t;
}

// Runs the destructor first, as the vectors own memory that ak_mem_free knows nothing of. The
// descriptor is left open; the callers decide who closes it.
void avi_free(avi_t *avi)
{
    avi->~avi_t();
    ak_mem_free(avi);
}

// Frame duration in microseconds, rounded: 25 fps gives 40000 and 30 fps gives 33333. A zero or
// negative rate gives 0 instead of a division by zero.
uint32_t fps_to_us(double fps)
{
    return fps < 0.001 ? 0 : uint32_t(1000000.0 / fps + 0.5);
}

uint32_t fps_to_rate(double fps)
{
    return fps < 0.001 ? 0 : uint32_t(fps * 1000000.0 + 0.5);
}

// The floor of 4 keeps s / 4 at 1 or more and the divisor in the length field non-zero, even for a
// track set up with 0 bits.
uint32_t sample_size(const avi_track_t &t)
{
    uint32_t s = uint32_t(t.a_chans) * uint32_t((t.a_bits + 7) / 8);
    return s < 4 ? 4 : s;
}

// Fills 100 bytes that must already be zero, since the fields it does not set are meant to be
// zero. header_build clears the whole block first.
void header_audio_list(uint8_t *o, const avi_track_t &t)
{
    uint32_t s = sample_size(t);
    puttag(o, "LIST");
    put32(o + 4, 92);
    puttag(o + 8, "strl");
    puttag(o + 12, "strh");
    put32(o + 16, 56);
    puttag(o + 20, "auds");
    put32(o + 40, s / 4);
    // kbit/s to bytes per second: 64 * 1000 / 8 = 64 * 125 = 8000.
    put32(o + 44, uint32_t(t.mp3rate * 125));
    // Stream length in units of s / 4 bytes, matching the scale above. The product is taken in 64
    // bits so that a long track does not overflow before the division.
    put32(o + 52, uint32_t(uint64_t(t.audio_bytes) * 4 / s));
    put32(o + 60, 0xFFFFFFFFu);
    put32(o + 64, s / 4);
    puttag(o + 76, "strf");
    put32(o + 80, WAVE_HEADER_BYTES);
    put16(o + 84, uint16_t(t.a_fmt));
    put16(o + 86, uint16_t(t.a_chans));
    put32(o + 88, uint32_t(t.a_rate));
    put32(o + 92, uint32_t(t.mp3rate * 125));
    put16(o + 96, uint16_t(s / 4));
    put16(o + 98, uint16_t(t.a_bits));
}

// The 2048-byte header block; provisional while recording, final at close.
void header_build(const avi_t *avi, uint8_t *h, bool final, uint32_t flags, uint64_t file_end,
                  uint64_t movi_end)
{
    // Everything not set below relies on this: reserved fields, the audio lists' gaps, the INFO
    // text and the padding.
    std::memset(h, 0, AVI_HEADER_BYTES);
    uint32_t n = uint32_t(avi->anum);
    uint32_t frames = final ? uint32_t(avi->video_frames) : 0;
    puttag(h, "RIFF");
    // A RIFF length leaves out its own tag and length field, hence the 8.
    put32(h + 4, final ? uint32_t(file_end - 8) : AVI_PROVISIONAL_LEN);
    puttag(h + 8, "AVI ");
    puttag(h + 12, "LIST");
    put32(h + 16, HDRL_VIDEO_BYTES + AUDIO_STRL_BYTES * n);
    puttag(h + 20, "hdrl");
    puttag(h + 24, "avih");
    put32(h + 28, 56);
    put32(h + 32, fps_to_us(avi->fps));
    put32(h + 44, flags);
    put32(h + 48, frames);
    // The stream count: one video stream plus the audio tracks.
    put32(h + 56, 1 + n);
    put32(h + 64, uint32_t(avi->width));
    put32(h + 68, uint32_t(avi->height));
    puttag(h + 88, "LIST");
    put32(h + 92, 116);
    puttag(h + 96, "strl");
    puttag(h + 100, "strh");
    put32(h + 104, 56);
    puttag(h + 108, "vids");
    std::memcpy(h + 112, avi->compressor, 4);
    put32(h + 128, 1000000);
    put32(h + 132, fps_to_rate(avi->fps));
    put32(h + 140, frames);
    put32(h + 148, 0xFFFFFFFFu);
    puttag(h + 164, "strf");
    put32(h + 168, BMP_HEADER_BYTES);
    put32(h + 172, BMP_HEADER_BYTES);
    put32(h + 176, uint32_t(avi->width));
    put32(h + 180, uint32_t(avi->height));
    put16(h + 184, 1);
    put16(h + 186, 24);
    std::memcpy(h + 188, avi->compressor, 4);
    // Size of an uncompressed picture at the 24 bits per pixel stated above, whatever the
    // compressor.
    put32(h + 192, uint32_t(avi->width) * uint32_t(avi->height) * 3);
    for (uint32_t k = 0; k < n; k++)
        header_audio_list(h + HDRL_AUDIO_START + AUDIO_STRL_BYTES * k, avi->track[k]);
    uint8_t *o = h + HDRL_AUDIO_START + AUDIO_STRL_BYTES * n;
    if (final) {
        puttag(o, "LIST");
        put32(o + 4, 76);
        puttag(o + 8, "INFO");
        puttag(o + 12, "ISFT");
        put32(o + 16, 64);
        // Skips the whole INFO list: 8 bytes of header plus 76.
        o += 84;
        puttag(o, "JUNK");
        // With one track the padding is 1632 bytes and the audio list takes the other 100. Beyond
        // 17 tracks this subtraction would wrap, so the track limit and the header layout depend
        // on each other.
        put32(o + 4, JUNK_FINAL_BYTES - AUDIO_STRL_BYTES * n);
    } else {
        puttag(o, "JUNK");
        put32(o + 4, JUNK_PROVISIONAL_BYTES - AUDIO_STRL_BYTES * n);
    }
    puttag(h + MOVI_LIST_AT, "LIST");
    // Counts from the "movi" word at 2044 to the end of the chunks. With no chunks movi_end is
    // 2048 and the length is 4, the word alone.
    put32(h + MOVI_LIST_AT + 4, final ? uint32_t(movi_end - (MOVI_LIST_AT + 8)) : AVI_PROVISIONAL_LEN);
    puttag(h + MOVI_LIST_AT + 8, "movi");
}

uint32_t header_flags(const avi_t *avi)
{
    return AVIF_HASINDEX | AVIF_ISINTERLEAVED | (avi->must_use_index ? AVIF_MUSTUSEINDEX : 0);
}

// Common path of AVI_write_frame and AVI_write_audio: check, reserve index space, write the chunk
// at pos, move on. A length of zero is accepted and writes just a header, but data must still be
// non-null.
int add_chunk(avi_t *avi, const char *tag, const void *data, long bytes, uint32_t flags)
{
    if (avi->mode != 0) {
        avi_error_code = AVI_ERR_NOT_PERM;
        return -1;
    }
    if (bytes < 0 || !data) {
        avi_error_code = AVI_ERR_OTHER;
        return -1;
    }
    uint64_t len = uint64_t(bytes);
    // Checks that the file could still be closed after this chunk. The 32 covers the chunk header
    // (8), its index entry (16) and the idx1 header (8).
    if (avi->pos + IDX1_ENTRY_BYTES * avi->idx.size() + len + 32 > AVI_MAX_LEN) {
        avi_error_code = AVI_ERR_SIZELIMIT;
        return -1;
    }
    // Space is reserved before anything reaches the file, so running out of memory leaves the file
    // unchanged and push_back below cannot throw.
    if (avi->idx.size() == avi->idx.capacity()) {
        try {
            avi->idx.reserve(avi->idx.capacity() + INDEX_GROW);
        } catch (const std::bad_alloc &) {
            avi_error_code = AVI_ERR_NO_MEM;
            return -1;
        }
    }
    avi_index_entry_t e{};
    std::memcpy(e.tag, tag, 4);
    e.flags = flags;
    // An offset from the start of the file, not from the movi list. build_index accepts both
    // conventions.
    e.pos = uint32_t(avi->pos);
    e.len = uint32_t(len);
    avi->idx.push_back(e);

    uint8_t head[8];
    std::memcpy(head, tag, 4);
    put32(head + 4, uint32_t(len));
    static const uint8_t pad = 0;
    // Chunks start at even offsets, so data of odd length gets one pad byte. The length in the
    // chunk header does not count it.
    bool ok = write_at(avi->fdes, avi->pos, head, 8) && write_at(avi->fdes, avi->pos + 8, data, len) &&
              (len % 2 == 0 || write_at(avi->fdes, avi->pos + 8 + len, &pad, 1));
    if (!ok) {
        ::lseek(avi->fdes, off_t(avi->pos), SEEK_SET);
        avi_error_code = AVI_ERR_WRITE;
        return -1;
    }
    // Five bytes of data advance the position by 8 + 5 + 1 = 14.
    avi->pos += 8 + len + (len & 1);
    return 0;
}

int close_output(avi_t *avi)
{
    int ret = 0;
    // Kept before the index is written, because pos then moves past idx1 while the movi list has
    // to end here.
    uint64_t movi_end = avi->pos;
    uint32_t flags = header_flags(avi);
    uint32_t idx_bytes = uint32_t(avi->idx.size() * IDX1_ENTRY_BYTES);
    uint8_t head[8];
    puttag(head, "idx1");
    put32(head + 4, idx_bytes);
    // An index without entries is still written as a bare idx1 header.
    if (write_at(avi->fdes, avi->pos, head, 8) &&
        (idx_bytes == 0 || write_at(avi->fdes, avi->pos + 8, avi->idx.data(), idx_bytes))) {
        avi->pos += 8 + idx_bytes;
    } else {
        avi_error_code = AVI_ERR_WRITE_INDEX;
        // Without an index on disk the header must not announce one. pos still marks the end of
        // the chunks, so the truncation below cuts off a half-written index and readers rebuild it
        // by scanning.
        flags = AVIF_ISINTERLEAVED;
        ret = -1;
    }
    uint8_t h[AVI_HEADER_BYTES];
    header_build(avi, h, true, flags, avi->pos, movi_end);
    // The header goes last, when the final lengths are known. The truncation makes the file end
    // exactly at pos, as the header says.
    if (!write_at(avi->fdes, 0, h, sizeof h) || ::ftruncate(avi->fdes, off_t(avi->pos)) != 0) {
        avi_error_code = AVI_ERR_CLOSE;
        return -1;
    }
    return ret;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing

avi_t *AVI_open_output_file(const char *filename)
{
    avi_t *avi = avi_new("AVI_open_output_file");
    if (!avi)
        return nullptr;
    // Truncated, so that nothing of an older, longer file lingers past the new chunks where an
    // index rebuild of a cut-off recording would find it.
    avi->fdes = board_open(filename, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (avi->fdes < 0) {
        avi_error_code = AVI_ERR_OPEN;
        avi_free(avi);
        return nullptr;
    }
    // Reserves the header block. Until avi_update_header or AVI_close fills it in there is no RIFF
    // tag, and parse_top rejects the file.
    uint8_t zero[AVI_HEADER_BYTES] = {};
    if (!write_at(avi->fdes, 0, zero, sizeof zero)) {
        ::close(avi->fdes);
        avi_error_code = AVI_ERR_WRITE;
        avi_free(avi);
        return nullptr;
    }
    avi->pos = AVI_HEADER_BYTES;
    avi->mode = 0;
    return avi;
}

// Only stores the values; they reach the file with the next header, so call it before
// avi_update_header or AVI_close. It does nothing on a handle opened for reading.
void AVI_set_video(avi_t *avi, int width, int height, double fps, const char *compressor)
{
    if (!avi || avi->mode == 1)
        return;
    avi->width = width;
    avi->height = height;
    avi->fps = fps;
    // An RGB name is stored as four zero bytes. Any other name is copied up to its terminator and
    // not read beyond it: "AB" becomes 'A', 'B', 0, 0.
    if (std::strncmp(compressor, "RGB", 3) == 0)
        std::memset(avi->compressor, 0, 4);
    else
        for (int i = 0; i < 4; i++)  // four characters, the rest zero when shorter
            avi->compressor[i] = i == 0 || avi->compressor[i - 1] ? compressor[i] : 0;
}

int AVI_set_audio(avi_t *avi, int channels, long rate, int bits, int format, long mp3rate)
{
    if (!avi || avi->mode == 1)
        return 0;
    if (avi->anum >= AVI_MAX_TRACKS) {
        // A writer bug; _exit, as exit handlers would destroy state that other threads still use.
        std::fprintf(stderr, "error - only %d audio tracks supported\n", AVI_MAX_TRACKS);
        std::fflush(stderr);
        ::_exit(1);
    }
    // Each call adds a track and makes it current; it does not change an earlier one.
    avi->aptr = avi->anum++;
    avi_track_t &t = avi->track[avi->aptr];
    t.a_chans = channels;
    t.a_rate = rate;
    t.a_bits = bits;
    t.a_fmt = format;
    t.mp3rate = mp3rate;
    // Stream 0 is the video, so track 0 gets "01wb" and track 1 gets "02wb".
    stream_tag(t.audio_tag, avi->aptr + 1, "wb");
    return 0;
}

// Gives a running recording a header that readers accept, so it can be opened even if AVI_close is
// never reached. It may be called repeatedly and does not move the write position.
int avi_update_header(avi_t *avi)
{
    if (!avi || avi->mode != 0) {
        avi_error_code = AVI_ERR_NOT_PERM;
        return -1;
    }
    uint8_t h[AVI_HEADER_BYTES];
    // The two end positions are used only for a final header, hence the zeros.
    header_build(avi, h, false, header_flags(avi), 0, 0);
    if (!write_at(avi->fdes, 0, h, sizeof h)) {
        avi_error_code = AVI_ERR_CLOSE;
        return -1;
    }
    ::lseek(avi->fdes, off_t(avi->pos), SEEK_SET);
    return 0;
}

int AVI_write_frame(avi_t *avi, const void *data, long bytes, int keyframe)
{
    if (!avi)
        return -1;
    // Taken before add_chunk moves pos on, since AVI_dup_frame needs the start of this chunk.
    uint64_t at = avi->pos;
    uint32_t flags = keyframe ? IDX_KEYFRAME : 0;
    if (add_chunk(avi, "00db", data, bytes, flags) != 0)
        return -1;
    // Updated after a successful write, so a later AVI_dup_frame does not point at a frame that
    // failed.
    avi->last_pos = at;
    avi->last_len = uint64_t(bytes);
    avi->last_flags = flags;
    avi->video_frames++;
    return 0;
}

int AVI_write_audio(avi_t *avi, const void *data, long bytes)
{
    if (!avi)
        return -1;
    // A handle opened for reading passes this test on purpose; add_chunk then reports the more
    // fitting "not permitted" error.
    if (avi->mode == 0 && avi->anum == 0) {
        avi_error_code = AVI_ERR_OTHER;  // no track to write to
        return -1;
    }
    avi_track_t &t = avi->track[avi->aptr];
    if (add_chunk(avi, t.audio_tag, data, bytes, 0) != 0)
        return -1;
    // Ends up as the track's length in the header, so it must count each byte written.
    t.audio_bytes += bytes;
    t.audio_chunks++;
    return 0;
}

// Frees the handle and closes the descriptor even when it returns -1, so the handle must not be
// used again. This includes a descriptor handed over through AVI_open_fd.
int AVI_close(avi_t *avi)
{
    if (!avi)
        return -1;
    int ret = 0;
    if (avi->mode == 0)
        ret = close_output(avi);
    ::close(avi->fdes);
    avi_free(avi);
    return ret;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// Scratch results passed from parse_top to parse_hdrl to build_index, gone when parse_input
// returns. A video_strn of -1 means no video stream has been seen.
struct parse_t {
    std::vector<uint8_t> hdrl;
    std::vector<uint8_t> idx1;
    bool have_hdrl = false;
    bool have_movi = false;
    int video_strn = -1;
    int audio_strn[AVI_MAX_TRACKS]{};
};

bool parse_top(avi_t *avi, parse_t &p)
{
    uint8_t head[12];
    if (!read_at(avi->fdes, 0, head, 12)) {
        avi_error_code = AVI_ERR_READ;
        return false;
    }
    if (!tag_eq_nocase(head, "RIFF") || !tag_eq_nocase(head + 8, "AVI ")) {
        avi_error_code = AVI_ERR_NO_AVI;
        return false;
    }
    // The walk is bounded by the real file size and ignores the RIFF length, which is provisional
    // in a recording that was not closed.
    uint64_t off = 12;
    uint8_t ch[12];
    while (off + 8 <= avi->file_size && read_at(avi->fdes, off, ch, 8)) {
        // Held in 64 bits so that offset plus length cannot wrap, whatever the file claims.
        uint64_t len = le32(ch + 4);
        if (tag_eq_nocase(ch, "LIST") && off + 12 <= avi->file_size && read_at(avi->fdes, off + 8, ch + 8, 4)) {
            if (tag_eq_nocase(ch + 8, "hdrl") && !p.have_hdrl) {
                // The list must lie inside the file; its size is bounded before anything is kept.
                if (len < 4 || len > MAX_HDRL_BYTES || off + 8 + len > avi->file_size) {
                    avi_error_code = AVI_ERR_READ;
                    return false;
                }
                // The list length includes the "hdrl" word, which is not kept. The minimum of 4
                // checked above keeps this from going below zero.
                p.hdrl.resize(len - 4);
                if (!read_at(avi->fdes, off + 12, p.hdrl.data(), p.hdrl.size())) {
                    avi_error_code = AVI_ERR_READ;
                    return false;
                }
                p.have_hdrl = true;
            } else if (tag_eq_nocase(ch + 8, "movi") && !p.have_movi) {
                avi->movi_start = off + 12;
                p.have_movi = true;
            }
        } else if (tag_eq_nocase(ch, "idx1") && p.idx1.empty()) {
            // An index cut off by the end of the file is left unused; the movi scan rebuilds it.
            if (off + 8 + len <= avi->file_size) {
                // Keeps whole entries only: 40 bytes become 32, two entries.
                p.idx1.resize(len / IDX1_ENTRY_BYTES * IDX1_ENTRY_BYTES);
                if (!read_at(avi->fdes, off + 8, p.idx1.data(), p.idx1.size()))
                    p.idx1.clear();
            }
        }
        // A list is stepped over whole, since its length covers its type word and content. A
        // length reaching past the end of the file ends the loop.
        off += 8 + len + (len & 1);
    }
    if (!p.have_hdrl) {
        avi_error_code = AVI_ERR_NO_HDRL;
        return false;
    }
    if (!p.have_movi) {
        avi_error_code = AVI_ERR_NO_MOVI;
        return false;
    }
    return true;
}

// Walks the header lists as one flat series of chunks. List headers are stepped into, not over, so
// a strf belongs to the strh met just before it, which `last` remembers.
bool parse_hdrl(avi_t *avi, parse_t &p)
{
    const std::vector<uint8_t> &h = p.hdrl;
    size_t i = 0;
    int strn = 0;
    int last = 0;  // 1 after a video strh, 2 after an audio strh
    bool have_video_strf = false;
    while (i + 8 <= h.size()) {
        const uint8_t *c = h.data() + i;
        uint32_t len = le32(c + 4);
        if (tag_eq_nocase(c, "LIST")) {
            // Tag, length and type word: the next chunk is the list's first member.
            i += 12;
            continue;
        }
        // Cannot wrap, as the loop condition guarantees at least 8 bytes from i on.
        if (len > h.size() - i - 8)
            break;  // a chunk that runs past its list ends the walk
        const uint8_t *d = c + 8;
        // The last field used ends at byte 36.
        if (tag_eq_nocase(c, "strh") && len >= 36) {
            // Cleared for each stream header, so the format of a second video stream or an unknown
            // stream is not taken for the one in use.
            last = 0;
            if (tag_eq_nocase(d, "vids") && p.video_strn < 0) {
                std::memcpy(avi->compressor, d + 4, 4);
                uint32_t scale = le32(d + 20), rate = le32(d + 24);
                // For example 25000000 / 1000000 = 25. A zero scale gives 0 fps instead of a
                // division by zero.
                avi->fps = scale ? double(rate) / double(scale) : 0.0;
                // This count lasts only when the file is opened without the index; build_index
                // replaces it with the number of entries found.
                avi->video_frames = long(le32(d + 32));
                p.video_strn = strn;
                last = 1;
            } else if (tag_eq_nocase(d, "auds")) {
                if (avi->anum >= AVI_MAX_TRACKS) {
                    std::fprintf(stderr, "error - only %d audio tracks supported\n", AVI_MAX_TRACKS);
                    avi_error_code = AVI_ERR_OTHER;
                    return false;
                }
                p.audio_strn[avi->anum] = strn;
                avi->aptr = avi->anum++;
                last = 2;
            }
            // Ignored streams count too, because chunk tags carry the stream's place among all of
            // them.
            strn++;
        } else if (tag_eq_nocase(c, "strf") && last == 1) {
            if (len >= BMP_HEADER_BYTES) {
                avi->bitmap_info.assign(d, d + BMP_HEADER_BYTES);
                avi->width = int(le32(d + 4));
                avi->height = int(le32(d + 8));
                // Replaces the code taken from the stream header, so the bitmap header has the
                // last word.
                std::memcpy(avi->compressor, d + 16, 4);
                have_video_strf = true;
            }
            last = 0;
        } else if (tag_eq_nocase(c, "strf") && last == 2) {
            if (len >= WAVE_HEADER_BYTES) {
                avi_track_t &t = avi->track[avi->aptr];
                t.a_fmt = le16(d);
                t.a_chans = le16(d + 2);
                t.a_rate = long(le32(d + 4));
                // Bytes per second back to kbit/s: 8000 * 8 / 1000 = 64.
                t.mp3rate = long(uint64_t(le32(d + 8)) * 8 / 1000);
                t.a_bits = le16(d + 14);
                // Keeps the whole chunk, including format bytes beyond the first 16.
                t.wave_format.assign(d, d + len);
            }
            last = 0;
        }
        i += 8 + size_t(len) + (len & 1);
    }
    if (p.video_strn < 0 || !have_video_strf) {
        avi_error_code = AVI_ERR_NO_VIDS;
        return false;
    }
    // build_index and AVI_read_data compare just the first three characters, so "00dc" chunks
    // match "00db" as well.
    stream_tag(avi->video_tag, p.video_strn, "db");
    // Each track's chunks carry its own stream number (1 for the usual video-then-audio).
    for (int k = 0; k < avi->anum; k++)
        stream_tag(avi->track[k].audio_tag, p.audio_strn[k], "wb");
    return true;
}

// Comparing both tag and length makes it unlikely that a wrong offset is mistaken for a chunk
// header.
bool chunk_matches(const avi_t *avi, uint64_t at, const avi_index_entry_t &e)
{
    uint8_t b[8];
    if (at + 8 > avi->file_size || !read_at(avi->fdes, at, b, 8))
        return false;
    return std::memcmp(b, e.tag, 4) == 0 && le32(b + 4) == e.len;
}

// Whether every chunk of an index lies inside the file.
bool index_in_file(const avi_t *avi, const std::vector<avi_index_entry_t> &idx, uint64_t base)
{
    // A single entry beyond the end rejects the whole index, so later reads can rely on each
    // position.
    for (const auto &e : idx)
        if (uint64_t(e.pos) + base + 8 + e.len > avi->file_size)
            return false;
    return true;
}

// Rebuilds an index from the chunks themselves, up to the end of the file. Chunks of other kinds,
// the old idx1 among them, are stepped over.
void scan_movi(avi_t *avi, std::vector<avi_index_entry_t> &idx)
{
    uint64_t off = avi->movi_start;
    uint8_t b[8];
    while (off + 8 <= avi->file_size && read_at(avi->fdes, off, b, 8)) {
        uint32_t len = le32(b + 4);
        if (tag_eq_nocase(b, "LIST")) {
            // Steps into the list, so chunks grouped in sublists are found too.
            off += 12;
            continue;
        }
        if (off + 8 + len > avi->file_size)
            break;  // a chunk cut off by the end of the file is not a frame
        if (tag_eq_nocase(b + 2, "db", 2) || tag_eq_nocase(b + 2, "dc", 2) || tag_eq_nocase(b + 2, "wb", 2)) {
            avi_index_entry_t e{};
            std::memcpy(e.tag, b, 4);
            // Chunks do not record key frames, so after a rebuild AVI_read_frame reports none.
            e.flags = 0;
            e.pos = uint32_t(off);
            e.len = len;
            idx.push_back(e);
        }
        off += 8 + uint64_t(len) + (len & 1);
    }
}

bool build_index(avi_t *avi, parse_t &p)
{
    std::vector<avi_index_entry_t> idx(p.idx1.size() / IDX1_ENTRY_BYTES);
    for (size_t i = 0; i < idx.size(); i++) {
        const uint8_t *r = p.idx1.data() + i * IDX1_ENTRY_BYTES;
        std::memcpy(idx[i].tag, r, 4);
        idx[i].flags = le32(r + 4);
        idx[i].pos = le32(r + 8);
        idx[i].len = le32(r + 12);
    }
    uint64_t base = 0;  // added to an entry's offset to find its chunk header
    bool usable = false;
    if (!idx.empty()) {
        const avi_index_entry_t *first = nullptr;
        for (const auto &e : idx)
            if (std::memcmp(e.tag, avi->video_tag, 3) == 0) {
                first = &e;
                break;
            }
        // An index that lists no video is an error, not a reason to scan.
        if (!first) {
            avi_error_code = AVI_ERR_NO_VIDS;
            return false;
        }
        // Tests the first video entry to learn how offsets are counted. From the file start, 2048
        // is used as it is. From the "movi" word, the same chunk is listed as 4, and 4 + 2048 - 4
        // = 2048.
        if (chunk_matches(avi, first->pos, *first)) {
            base = 0;
            usable = true;
        } else if (avi->movi_start >= 4 && chunk_matches(avi, first->pos + avi->movi_start - 4, *first)) {
            base = avi->movi_start - 4;
            usable = true;
        }
        // The index must also fit the file as it is now; otherwise the scan below replaces it.
        usable = usable && index_in_file(avi, idx, base);
    }
    if (!usable) {
        idx.clear();
        // Scanned entries hold file offsets, so nothing may be added to them.
        base = 0;
        scan_movi(avi, idx);
    }
    avi->video_index.clear();
    for (const auto &e : idx) {
        if (std::memcmp(e.tag, avi->video_tag, 3) == 0)
            avi->video_index.push_back({e.flags, e.pos + base + 8, e.len});
        for (int k = 0; k < avi->anum; k++) {
            avi_track_t &t = avi->track[k];
            if (std::memcmp(e.tag, t.audio_tag, 4) == 0) {
                // The total is stored before this chunk is added, so it counts the earlier chunks
                // alone. Chunks of 100, 50 and 200 bytes get 0, 100 and 150.
                t.audio_index.push_back({e.pos + base + 8, e.len, uint64_t(t.audio_bytes)});
                t.audio_bytes += e.len;
                t.audio_chunks++;
            }
        }
    }
    avi->video_frames = long(avi->video_index.size());
    if (avi->video_frames == 0) {
        avi_error_code = AVI_ERR_NO_VIDS;
        return false;
    }
    return true;
}

// parse_top must come first, as it supplies the header list, the old index and movi_start. Tags
// come from parse_hdrl and are needed by build_index.
bool parse_input(avi_t *avi, int get_index)
{
    struct stat st {};
    if (::fstat(avi->fdes, &st) != 0) {
        avi_error_code = AVI_ERR_READ;
        return false;
    }
    avi->file_size = uint64_t(st.st_size);
    parse_t p;
    if (!parse_top(avi, p) || !parse_hdrl(avi, p))
        return false;
    // Without the index, AVI_read_data and the header values still work, while calls that need a
    // frame position fail with AVI_ERR_NO_IDX.
    if (!get_index) {
        ::lseek(avi->fdes, off_t(avi->movi_start), SEEK_SET);
        avi->data_pos = avi->movi_start;
        return true;
    }
    if (!build_index(avi, p))
        return false;
    ::lseek(avi->fdes, off_t(avi->movi_start), SEEK_SET);
    avi->video_pos = 0;
    avi->data_pos = avi->movi_start;
    return true;
}

bool read_mode_with_index(const avi_t *avi)
{
    if (avi->mode == 0) {
        avi_error_code = AVI_ERR_NOT_PERM;
        return false;
    }
    // build_index fails when it finds no video, so an empty index here means the file was opened
    // without one.
    if (avi->video_index.empty()) {
        avi_error_code = AVI_ERR_NO_IDX;
        return false;
    }
    return true;
}

}  // namespace

namespace {

// A read handle over an open descriptor; nullptr (the descriptor left open) when it is no clip.
avi_t *open_input_fd(int fd, int get_index, const char *tag)
{
    avi_t *avi = avi_new(tag);
    if (!avi)
        return nullptr;
    avi->mode = 1;
    avi->fdes = fd;
    bool ok;
    // The vectors grow with sizes taken from the file. Running out of memory is turned into an
    // error code here, so the exception does not leave the API and the handle is still freed.
    try {
        ok = parse_input(avi, get_index);
    } catch (const std::bad_alloc &) {
        avi_error_code = AVI_ERR_NO_MEM;
        ok = false;
    }
    if (!ok) {
        avi_free(avi);
        return nullptr;
    }
    // parse_hdrl leaves the last track current; callers start with the first.
    avi->aptr = 0;
    return avi;
}

}  // namespace

avi_t *AVI_open_input_file(const char *filename, int getIndex)
{
    int fd = board_open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        avi_error_code = AVI_ERR_OPEN;
        return nullptr;
    }
    avi_t *avi = open_input_fd(fd, getIndex, "AVI_open_input_file");
    if (!avi)
        ::close(fd);
    return avi;
}

// On success the handle owns the descriptor and AVI_close closes it. On failure it stays open and
// remains the caller's.
avi_t *AVI_open_fd(int fd, int getIndex)
{
    if (fd < 0) {
        avi_error_code = AVI_ERR_OPEN;
        return nullptr;
    }
    return open_input_fd(fd, getIndex, "AVI_open_fd");
}

// Counts written and repeated frames while recording. For reading it is the index size, or the
// header's claim when opened without the index.
long AVI_video_frames(const avi_t *avi)
{
    return avi ? avi->video_frames : 0;
}

double AVI_frame_rate(const avi_t *avi)
{
    return avi ? avi->fps : 0.0;
}

int AVI_video_width(const avi_t *avi)
{
    return avi ? avi->width : 0;
}

int AVI_video_height(const avi_t *avi)
{
    return avi ? avi->height : 0;
}

int AVI_audio_channels(const avi_t *avi)
{
    return avi && avi->anum ? avi->track[avi->aptr].a_chans : 0;
}

int AVI_audio_bits(const avi_t *avi)
{
    return avi && avi->anum ? avi->track[avi->aptr].a_bits : 0;
}

long AVI_audio_rate(const avi_t *avi)
{
    return avi && avi->anum ? avi->track[avi->aptr].a_rate : 0;
}

// Stays 0 for a file opened without the index, since the bytes are added up from index entries.
long AVI_audio_bytes(const avi_t *avi)
{
    return avi && avi->anum ? avi->track[avi->aptr].audio_bytes : 0;
}

// Tells how large a buffer AVI_read_frame needs. An out-of-range frame gives 0, the same as an
// empty one.
long AVI_frame_size(const avi_t *avi, long frame)
{
    if (!avi || !read_mode_with_index(avi))
        return -1;
    if (frame < 0 || frame >= avi->video_frames)
        return 0;
    return long(avi->video_index[size_t(frame)].len);
}

// A negative frame becomes 0. One past the end is stored as it is, and the next AVI_read_frame
// returns -1.
int AVI_set_video_position(avi_t *avi, long frame)
{
    if (!avi || !read_mode_with_index(avi))
        return -1;
    avi->video_pos = frame < 0 ? 0 : frame;
    return 0;
}

// Takes no buffer size: vidbuf must hold AVI_frame_size bytes for the current frame.
long AVI_read_frame(avi_t *avi, char *vidbuf, int *keyframe)
{
    if (!avi || avi->mode == 0) {
        avi_error_code = AVI_ERR_NOT_PERM;
        return -1;
    }
    if (avi->video_index.empty()) {  // opened without the index: no data positions to read at
        avi_error_code = AVI_ERR_NO_IDX;
        return -1;
    }
    if (avi->video_pos < 0 || avi->video_pos >= avi->video_frames)
        return -1;
    const video_index_t &v = avi->video_index[size_t(avi->video_pos)];
    if (keyframe)
        *keyframe = v.flags == IDX_KEYFRAME ? 1 : 0;
    // An empty frame reads nothing and returns 0, which is not an error.
    if (v.len && !read_at(avi->fdes, v.pos, vidbuf, v.len)) {
        avi_error_code = AVI_ERR_READ;
        return -1;
    }
    // Reached only after a good read, so a failed frame stays current and can be tried again.
    avi->video_pos++;
    return long(v.len);
}

int AVI_set_audio_position(avi_t *avi, long byte)
{
    if (!avi || avi->mode == 0) {
        avi_error_code = AVI_ERR_NOT_PERM;
        return -1;
    }
    if (avi->anum == 0 || avi->track[avi->aptr].audio_index.empty()) {
        avi_error_code = AVI_ERR_NO_IDX;
        return -1;
    }
    avi_track_t &t = avi->track[avi->aptr];
    uint64_t b = byte < 0 ? 0 : uint64_t(byte);
    size_t lo = 0, hi = t.audio_index.size();
    // With totals 0, 100 and 150, byte 120 ends at chunk 1, because 100 is not above it and 150
    // is.
    while (hi - lo > 1) {  // the last chunk whose earlier bytes are not above the position
        size_t mid = (lo + hi) / 2;
        if (t.audio_index[mid].tot > b)
            hi = mid;
        else
            lo = mid;
    }
    t.audio_posc = long(lo);
    // For byte 120 this is 20. A position past the end gives an offset beyond the last chunk, and
    // AVI_read_audio then returns 0.
    t.audio_posb = long(b - t.audio_index[lo].tot);
    return 0;
}

// Fills the buffer across chunk borders and returns fewer bytes than asked only at the end of the
// track. Without an index it returns 0.
long AVI_read_audio(avi_t *avi, char *audbuf, long bytes)
{
    if (!avi || avi->mode == 0) {
        avi_error_code = AVI_ERR_NOT_PERM;
        return -1;
    }
    if (avi->anum == 0) {
        avi_error_code = AVI_ERR_NO_IDX;
        return -1;
    }
    avi_track_t &t = avi->track[avi->aptr];
    long done = 0;
    while (done < bytes && size_t(t.audio_posc) < t.audio_index.size()) {
        const audio_index_t &c = t.audio_index[size_t(t.audio_posc)];
        // Moves on from a finished chunk, and also over empty ones.
        if (uint64_t(t.audio_posb) >= c.len) {
            t.audio_posc++;
            t.audio_posb = 0;
            continue;
        }
        uint64_t left = c.len - uint64_t(t.audio_posb);
        uint64_t n = std::min<uint64_t>(left, uint64_t(bytes - done));
        if (!read_at(avi->fdes, c.pos + uint64_t(t.audio_posb), audbuf + done, n)) {
            avi_error_code = AVI_ERR_READ;
            return -1;
        }
        done += long(n);
        t.audio_posb += long(n);
    }
    return done;
}

// ---------------------------------------------------------------------------------------------
// Further operations of the container (offered to callers; the recorder and players use the ones
// above)

int AVI_dup_frame(avi_t *avi)
{
    if (!avi)
        return -1;
    if (avi->mode != 0) {
        avi_error_code = AVI_ERR_NOT_PERM;
        return -1;
    }
    if (avi->last_pos == 0) {
        avi_error_code = AVI_ERR_OTHER;  // no frame yet to repeat
        return -1;
    }
    if (avi->pos + IDX1_ENTRY_BYTES * (avi->idx.size() + 1) + 32 > AVI_MAX_LEN) {
        avi_error_code = AVI_ERR_SIZELIMIT;
        return -1;
    }
    avi_index_entry_t e{};
    std::memcpy(e.tag, "00db", 4);
    e.flags = avi->last_flags;
    e.pos = uint32_t(avi->last_pos);
    e.len = uint32_t(avi->last_len);
    try {
        avi->idx.push_back(e);
    } catch (const std::bad_alloc &) {
        avi_error_code = AVI_ERR_NO_MEM;
        return -1;
    }
    // Two index entries share one chunk: players must follow the index, not the chunks.
    avi->must_use_index = true;
    avi->video_frames++;
    return 0;
}

int AVI_append_audio(avi_t *avi, const void *data, long bytes)
{
    if (!avi)
        return -1;
    if (avi->mode != 0) {
        avi_error_code = AVI_ERR_NOT_PERM;
        return -1;
    }
    // A chunk can grow in place only while nothing follows it, so the newest index entry must
    // belong to the current track.
    if (!data || bytes < 0 || avi->anum == 0 || avi->idx.empty() ||
        std::memcmp(avi->idx.back().tag, avi->track[avi->aptr].audio_tag, 4) != 0) {
        avi_error_code = AVI_ERR_OTHER;  // the last chunk is not this track's audio
        return -1;
    }
    avi_index_entry_t &e = avi->idx.back();
    uint64_t len = uint64_t(e.len) + uint64_t(bytes);
    if (uint64_t(e.pos) + 8 + len + 1 + IDX1_ENTRY_BYTES * avi->idx.size() + 32 > AVI_MAX_LEN) {
        avi_error_code = AVI_ERR_SIZELIMIT;
        return -1;
    }
    uint8_t size[4];
    put32(size, uint32_t(len));
    static const uint8_t pad = 0;
    uint64_t end = uint64_t(e.pos) + 8 + e.len;  // the old pad byte, if any, is overwritten
    // The length goes in last, so the chunk header keeps the old length until the new data is in
    // place.
    bool ok = write_at(avi->fdes, end, data, size_t(bytes)) &&
              (len % 2 == 0 || write_at(avi->fdes, end + uint64_t(bytes), &pad, 1)) &&
              write_at(avi->fdes, uint64_t(e.pos) + 4, size, 4);
    if (!ok) {
        avi_error_code = AVI_ERR_WRITE;
        return -1;
    }
    e.len = uint32_t(len);
    // Computed from the chunk's start because the old position may include a pad byte. A 5-byte
    // chunk at 2048 ended at 2062; with 3 more bytes it ends at 2048 + 8 + 8 = 2064, not 2065.
    avi->pos = uint64_t(e.pos) + 8 + len + (len & 1);
    avi->track[avi->aptr].audio_bytes += bytes;
    return 0;
}

// A new file without chunks counts 2048 + 8 = 2056 bytes. A handle opened for reading gives 0.
long AVI_bytes_written(const avi_t *avi)
{
    // What the file would hold if it were closed now: the chunks and the index.
    return avi && avi->mode == 0 ? long(avi->pos + 8 + IDX1_ENTRY_BYTES * avi->idx.size()) : 0;
}

long AVI_bytes_remain(const avi_t *avi)
{
    if (!avi || avi->mode != 0)
        return 0;
    uint64_t used = avi->pos + 8 + IDX1_ENTRY_BYTES * avi->idx.size();
    // The next chunk also needs its own header and index entry, so add_chunk accepts at most 24
    // bytes less than this.
    return used < AVI_MAX_LEN ? long(AVI_MAX_LEN - used) : 0;
}

uint64_t AVI_max_size(void)
{
    return AVI_MAX_LEN;
}

// Affects writing, reading and the audio getters alike. Read positions are kept per track, so
// returning to a track resumes where it was.
int AVI_set_audio_track(avi_t *avi, int track)
{
    if (!avi || track < 0 || track >= avi->anum) {
        avi_error_code = AVI_ERR_OTHER;
        return -1;
    }
    avi->aptr = track;
    return 0;
}

// Also 0 when there are no tracks; AVI_audio_tracks tells the cases apart.
int AVI_get_audio_track(const avi_t *avi)
{
    return avi ? avi->aptr : 0;
}

int AVI_audio_tracks(const avi_t *avi)
{
    return avi ? avi->anum : 0;
}

// Points into the handle, so the text is gone after AVI_close.
const char *AVI_video_compressor(const avi_t *avi)
{
    return avi ? avi->compressor : "";
}

int AVI_audio_format(const avi_t *avi)
{
    return avi && avi->anum ? avi->track[avi->aptr].a_fmt : 0;
}

long AVI_audio_mp3rate(const avi_t *avi)
{
    return avi && avi->anum ? avi->track[avi->aptr].mp3rate : 0;
}

long AVI_audio_chunks(const avi_t *avi)
{
    return avi && avi->anum ? avi->track[avi->aptr].audio_chunks : 0;
}

// Returns -1 without an index, but 0 for a chunk number out of range.
long AVI_audio_size(const avi_t *avi, long chunk)
{
    if (!avi)
        return -1;
    if (avi->mode == 0) {
        avi_error_code = AVI_ERR_NOT_PERM;
        return -1;
    }
    if (avi->anum == 0 || avi->track[avi->aptr].audio_index.empty()) {
        avi_error_code = AVI_ERR_NO_IDX;
        return -1;
    }
    const auto &index = avi->track[avi->aptr].audio_index;
    if (chunk < 0 || size_t(chunk) >= index.size())
        return 0;
    return long(index[size_t(chunk)].len);
}

// Rewinds AVI_read_data and the video position. The audio positions of the tracks stay as they
// are.
int AVI_seek_start(avi_t *avi)
{
    if (!avi)
        return -1;
    if (avi->mode == 0) {
        avi_error_code = AVI_ERR_NOT_PERM;
        return -1;
    }
    ::lseek(avi->fdes, off_t(avi->movi_start), SEEK_SET);
    avi->data_pos = avi->movi_start;
    avi->video_pos = 0;
    return 0;
}

// Delivers chunks in file order without using the index, with its own position apart from the one
// of AVI_read_frame. Audio of tracks other than the current one is skipped.
int AVI_read_data(avi_t *avi, char *vidbuf, long max_vidbuf, char *audbuf, long max_audbuf, long *len)
{
    if (!avi)
        return -1;
    if (avi->mode == 0) {
        avi_error_code = AVI_ERR_NOT_PERM;
        return -1;
    }
    uint8_t b[8];
    while (avi->data_pos + 8 <= avi->file_size && read_at(avi->fdes, avi->data_pos, b, 8)) {
        uint32_t n = le32(b + 4);
        if (tag_eq_nocase(b, "LIST")) {
            avi->data_pos += 12;  // into "rec " lists; the movi list itself was entered already
            continue;
        }
        if (avi->data_pos + 8 + n > avi->file_size)
            break;  // cut off by the end of the file
        bool video = std::memcmp(b, avi->video_tag, 3) == 0;
        bool audio = avi->anum && std::memcmp(b, avi->track[avi->aptr].audio_tag, 4) == 0;
        if (video || audio) {
            char *buf = video ? vidbuf : audbuf;
            long room = video ? max_vidbuf : max_audbuf;
            // Set before the size check, so a caller whose buffer is too small learns the size
            // needed.
            if (len)
                *len = long(n);
            // data_pos has not moved yet, so the next call meets the same chunk again.
            if (!buf || long(n) > room) {
                avi_error_code = AVI_ERR_OTHER;  // the caller may ask again with room for *len
                return -1;
            }
            if (n && !read_at(avi->fdes, avi->data_pos + 8, buf, n)) {
                avi_error_code = AVI_ERR_READ;
                return -1;
            }
            avi->data_pos += 8 + uint64_t(n) + (n & 1);
            return video ? AVI_DATA_VIDEO : AVI_DATA_AUDIO;
        }
        avi->data_pos += 8 + uint64_t(n) + (n & 1);
    }
    // A chunk cut off by the end of the file also ends here and looks like a normal end.
    if (len)
        *len = 0;
    return AVI_DATA_END;
}

const char *AVI_strerror(void)
{
    // Indexed by error code, so the order must follow the AVI_ERR_ values. The assertion below
    // checks the number of texts, not their order.
    static const char *const texts[] = {
        "no error",
        "file size limit reached",
        "file cannot be opened",
        "read error",
        "write error",
        "index not written (the file stays usable)",
        "header not written at close",
        "operation not allowed in this mode",
        "out of memory",
        "not an AVI file",
        "no header list",
        "no movi list",
        "no video data",
        "the operation needs an index",
        "other error",
    };
    static_assert(sizeof texts / sizeof texts[0] == AVI_ERR_OTHER + 1, "a text per error code");
    int code = avi_error_code;
    // A code outside the table gets the last text. The strings are static and must not be freed.
    return code >= 0 && code <= AVI_ERR_OTHER ? texts[code] : texts[AVI_ERR_OTHER];
}

void AVI_print_error(const char *prefix)
{
    if (prefix && *prefix)
        std::fprintf(stderr, "%s: %s\n", prefix, AVI_strerror());
    else
        std::fprintf(stderr, "%s\n", AVI_strerror());
}
