// Video decoder on the simulated board: H.264 through libavcodec, JPEG through libjpeg-turbo,
// both into 4:2:0 pictures in DMA memory whose buffer is the picture rounded up to 16 lines.
#include "ak/ak_platform.h"
#include "ak/ak_vdec.h"
#include "board/board.h"
#include "board/board_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <turbojpeg.h>

#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// A handle is an index into this many slots, so valid handles run from 0 to 3 and a fifth open
// fails.
constexpr int VDEC_MAX = 4;
constexpr int VDEC_MAX_HELD = 4;     // decoded pictures waiting to be fetched
// Keeps the buffer length far inside uint32_t: 4096 x 4096 x 3 / 2 is 25165824 bytes.
constexpr uint32_t VDEC_MAX_SIDE = 4096;

// One decoder slot. An H.264 slot uses ctx, pkt and frame and leaves tj null, a JPEG slot the
// reverse; ak_vdec_clear and ak_vdec_end_stream test ctx to tell them apart. The pictures in ready
// own their DMA buffers until they are fetched or dropped.
struct vdec_t {
    bool used = false;
    ak_vdec_param_t param{};
    AVCodecContext *ctx = nullptr;
    AVPacket *pkt = nullptr;
    AVFrame *frame = nullptr;
    tjhandle tj = nullptr;
    std::deque<ak_vdec_frame_t> ready;
    bool ended = false;
    uint32_t seq = 0;
};

struct vdec_state_t {
    std::mutex lock;
    std::array<vdec_t, VDEC_MAX> dec;
    bool open_held = false;
};

vdec_state_t &vd()
{
    static vdec_state_t *s = new vdec_state_t;  // never destroyed: decode threads close at exit
    return *s;
}

// Call with the lock held, and use the pointer only while holding it: ak_vdec_close resets the
// slot in place.
vdec_t *vdec_get(int handle)
{
    if (handle < 0 || handle >= VDEC_MAX || !vd().dec[size_t(handle)].used)
        return nullptr;
    return &vd().dec[size_t(handle)];
}

void drop_ready(vdec_t &d)
{
    for (auto &f : d.ready)
        ak_mem_dma_free(f.data);
    d.ready.clear();
}

// Copes with a half-built slot, which ak_vdec_open relies on when a step fails. Assigning a fresh
// vdec_t clears used and restarts seq at 0.
void vdec_free(vdec_t &d)
{
    drop_ready(d);
    avcodec_free_context(&d.ctx);
    av_packet_free(&d.pkt);
    av_frame_free(&d.frame);
    if (d.tj)
        tjDestroy(d.tj);
    d = vdec_t{};
}

// A new picture buffer (4:2:0, buffer rounded up to 16 lines and columns); false when out of memory.
bool picture_new(vdec_t &d, uint32_t w, uint32_t h, ak_vdec_frame_t &f)
{
    std::memset(&f, 0, sizeof f);
    f.width = w;
    f.height = h;
    // Adding 15 and clearing the low four bits rounds up to a multiple of 16: 1080 lines become
    // 1088, while 1920 columns stay 1920.
    f.buf_width = (w + 15) & ~15u;
    f.buf_height = (h + 15) & ~15u;
    f.len = f.buf_width * f.buf_height * 3 / 2;
    f.data = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, f.len, "vdec frame", 0));
    if (!f.data)
        return false;
    // Fills both chroma planes with the neutral value, because the decoders write only the visible
    // part and the padding would otherwise keep whatever the allocation held.
    std::memset(f.data + size_t(f.buf_width) * f.buf_height, 128, f.len - size_t(f.buf_width) * f.buf_height);
    ak_mem_dma_vaddr2paddr(f.data, &f.phyaddr);
    f.format = AK_TDE_FMT_YUV420;
    f.seq_no = d.seq++;
    f.ts = board_mono_ms();
    return true;
}

// Takes over f's buffer. With pictures 0 to 3 waiting, picture 4 pushes out picture 0, and the
// reader sees the loss as a gap in seq_no.
void queue_picture(vdec_t &d, ak_vdec_frame_t &f)
{
    if (d.ready.size() >= size_t(VDEC_MAX_HELD)) {  // nobody fetches: drop the oldest
        ak_mem_dma_free(d.ready.front().data);
        d.ready.pop_front();
    }
    d.ready.push_back(f);
}

// Empties the decoder after each packet, so the next avcodec_send_packet is not turned away for
// output still waiting. One packet may yield no picture or several.
void take_h264_pictures(vdec_t &d)
{
    while (avcodec_receive_frame(d.ctx, d.frame) >= 0) {
        uint32_t w = uint32_t(d.frame->width), h = uint32_t(d.frame->height);
        ak_vdec_frame_t f;
        if (d.frame->format != AV_PIX_FMT_YUV420P && d.frame->format != AV_PIX_FMT_YUVJ420P)
            continue;
        if (w == 0 || h == 0 || w > VDEC_MAX_SIDE || h > VDEC_MAX_SIDE || !picture_new(d, w, h, f)) {
            av_frame_unref(d.frame);
            continue;
        }
        uint8_t *u = f.data + size_t(f.buf_width) * f.buf_height;
        uint8_t *planes[3] = {f.data, u, u + size_t(f.buf_width / 2) * (f.buf_height / 2)};
        for (int i = 0; i < 3; i++) {
            // Chroma sizes round up so that an odd picture keeps its last column and line: a width
            // of 5 has 3 chroma samples. The copy goes row by row because libavcodec's linesize
            // and the buffer width bw may differ.
            uint32_t pw = i ? (w + 1) / 2 : w, ph = i ? (h + 1) / 2 : h, bw = i ? f.buf_width / 2 : f.buf_width;
            for (uint32_t y = 0; y < ph; y++)
                std::memcpy(planes[i] + size_t(y) * bw, d.frame->data[i] + size_t(y) * size_t(d.frame->linesize[i]), pw);
        }
        av_frame_unref(d.frame);
        queue_picture(d, f);
    }
}

int h264_send(vdec_t &d, const uint8_t *data, uint32_t len)
{
    // Copies the data into a packet of libavcodec's own, which adds the zeroed padding its
    // bitstream readers need past the end; the caller's buffer has no such promise.
    if (av_new_packet(d.pkt, int(len)) < 0)
        return -1;
    std::memcpy(d.pkt->data, data, len);
    int ret = avcodec_send_packet(d.ctx, d.pkt);
    av_packet_unref(d.pkt);
    // Runs even when the send failed, so pictures that are already decoded still reach the queue.
    take_h264_pictures(d);
    return ret < 0 ? -1 : 0;
}

int jpeg_send(vdec_t &d, const uint8_t *data, uint32_t len)
{
    int w = 0, h = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(d.tj, data, len, &w, &h, &sub, &cs) != 0 || w <= 0 || h <= 0 ||
        uint32_t(w) > VDEC_MAX_SIDE || uint32_t(h) > VDEC_MAX_SIDE)
        return -1;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    // Decoding to RGB first lets one conversion serve every JPEG subsampling; the pitch of 0 means
    // rows packed at w * 3 bytes.
    if (tjDecompress2(d.tj, data, len, rgb.data(), w, 0, h, TJPF_RGB, TJFLAG_FASTDCT) != 0)
        return -1;
    ak_vdec_frame_t f;
    if (!picture_new(d, uint32_t(w), uint32_t(h), f))
        return -1;
    // BT.601 limited range, as the H.264 pictures are.
    uint8_t *yp = f.data, *up = yp + size_t(f.buf_width) * f.buf_height, *vp = up + size_t(f.buf_width / 2) * (f.buf_height / 2);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t *p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            int r = p[0], g = p[1], b = p[2];
            // White gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235; black gives 16.
            yp[size_t(y) * f.buf_width + size_t(x)] = uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            // Chroma comes from the top left pixel of each 2x2 block, without averaging. Testing
            // for even x and y also covers the last column and line of an odd picture.
            if (!(x & 1) && !(y & 1)) {
                size_t ci = size_t(y / 2) * (f.buf_width / 2) + size_t(x / 2);
                up[ci] = uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                vp[ci] = uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
        }
    queue_picture(d, f);
    return 0;
}

}  // namespace

int ak_vdec_open(const ak_vdec_param_t *param)
{
    if (!param || param->vdec_type > AK_VDEC_TYPE_JPEG)
        return -1;
    std::lock_guard<std::mutex> g(vd().lock);
    if (vd().open_held)
        return -1;
    for (int i = 0; i < VDEC_MAX; i++) {
        vdec_t &d = vd().dec[size_t(i)];
        if (d.used)
            continue;
        // Marked before the resources exist; on failure vdec_free clears the mark together with
        // whatever was allocated.
        d.used = true;
        d.param = *param;
        bool ok;
        if (param->vdec_type == AK_VDEC_TYPE_H264) {
            const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
            ok = codec && (d.ctx = avcodec_alloc_context3(codec)) && (d.pkt = av_packet_alloc()) &&
                 (d.frame = av_frame_alloc());
            if (ok) {
                // Has to be set before avcodec_open2. Frame threading would hold pictures back by
                // several packets.
                d.ctx->thread_count = 1;
                ok = avcodec_open2(d.ctx, codec, nullptr) >= 0;
            }
        } else {
            ok = (d.tj = tjInitDecompress()) != nullptr;
        }
        if (!ok) {
            vdec_free(d);
            return -1;
        }
        return i;
    }
    return -1;
}

// While held, each ak_vdec_open fails as if no decoder could be had; decoders already open carry
// on.
void board_vdec_open_held(bool held)
{
    std::lock_guard<std::mutex> g(vd().lock);
    vd().open_held = held;
}

int ak_vdec_close(int handle)
{
    std::lock_guard<std::mutex> g(vd().lock);
    vdec_t *d = vdec_get(handle);
    if (!d)
        return -1;
    vdec_free(*d);
    return 0;
}

int ak_vdec_send_stream(int handle, const uint8_t *data, uint32_t len, int, uint32_t *consumed)
{
    std::lock_guard<std::mutex> g(vd().lock);
    vdec_t *d = vdec_get(handle);
    // The whole input counts as consumed even when the call fails, so a caller that advances by
    // this value does not offer the same bytes again.
    if (consumed)
        *consumed = len;
    if (!d || !data || len == 0 || len > d->param.buf_size)
        return -1;
    // New data starts a stream again after ak_vdec_end_stream, so the finish report goes back to
    // false.
    d->ended = false;
    return d->param.vdec_type == AK_VDEC_TYPE_H264 ? h264_send(*d, data, len) : jpeg_send(*d, data, len);
}

// Hands the oldest picture and its DMA buffer to the caller, who gives it back through
// ak_vdec_release_frame. Returns -1 when nothing is waiting.
int ak_vdec_get_frame(int handle, ak_vdec_frame_t *frame)
{
    std::lock_guard<std::mutex> g(vd().lock);
    vdec_t *d = vdec_get(handle);
    if (!d || !frame || d->ready.empty())
        return -1;
    *frame = d->ready.front();
    d->ready.pop_front();
    return 0;
}

// Uses neither the handle nor the lock, since a fetched picture no longer belongs to its decoder;
// it can be released after ak_vdec_close.
int ak_vdec_release_frame(int handle, ak_vdec_frame_t *frame)
{
    if (!frame)
        return -1;
    ak_mem_dma_free(frame->data);
    frame->data = nullptr;
    return 0;
}

int ak_vdec_end_stream(int handle)
{
    std::lock_guard<std::mutex> g(vd().lock);
    vdec_t *d = vdec_get(handle);
    if (!d)
        return -1;
    if (d->ctx && !d->ended) {
        // The null packet starts draining, which brings out pictures the decoder held for
        // reordering. They go through queue_picture too, so at most four remain to be fetched. The
        // ended test keeps a repeated call from draining twice.
        avcodec_send_packet(d->ctx, nullptr);
        take_h264_pictures(*d);
        avcodec_flush_buffers(d->ctx);  // ready for a new stream after the drain
    }
    d->ended = true;
    return 0;
}

// Finished means the stream was ended and its last picture fetched, so a reader keeps calling
// ak_vdec_get_frame until this turns true.
int ak_vdec_get_decode_finish(int handle, int *finished)
{
    std::lock_guard<std::mutex> g(vd().lock);
    vdec_t *d = vdec_get(handle);
    if (!d || !finished)
        return -1;
    *finished = d->ended && d->ready.empty();
    return 0;
}

// Throws away waiting pictures and the decoder's references but leaves ended and seq alone, so
// numbering goes on.
int ak_vdec_clear(int handle)
{
    std::lock_guard<std::mutex> g(vd().lock);
    vdec_t *d = vdec_get(handle);
    if (!d)
        return -1;
    drop_ready(*d);
    if (d->ctx)
        avcodec_flush_buffers(d->ctx);
    return 0;
}
