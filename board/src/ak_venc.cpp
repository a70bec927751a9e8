// Video encoder on the simulated board: H.264 through libavcodec with libx264 (Constrained
// Baseline, one slice, no look-ahead, strict GOP, IDR on request) and JPEG through
// libjpeg-turbo.
#include "ak/ak_venc.h"
#include "board/board.h"
#include "board/board_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}
#include <turbojpeg.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int VENC_MAX = 4;
constexpr int JPEG_QUALITY = 85;

// One encoder slot, its index being the handle. H.264 uses ctx, frame and pkt, JPEG only tj. While
// out_held is set, the caller's stream points into out, so out must not change.
struct venc_t {
    bool used = false;
    ak_venc_param_t param{};
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *pkt = nullptr;
    tjhandle tj = nullptr;
    bool idr_pending = false;
    // Counts in units of time_base, one per picture, so the encoder sees an even frame rate
    // whatever the real spacing of the calls.
    int64_t pts = 0;
    uint32_t seq = 0;
    std::vector<uint8_t> out;  // the stream handed out until it is released
    bool out_held = false;
};

struct venc_state_t {
    std::mutex lock;
    std::array<venc_t, VENC_MAX> enc;
    bool jpeg_broken = false;
};

venc_state_t &vs()
{
    static venc_state_t s;
    return s;
}

void venc_free(venc_t &e)
{
    avcodec_free_context(&e.ctx);
    av_frame_free(&e.frame);
    av_packet_free(&e.pkt);
    if (e.tj)
        tjDestroy(e.tj);
    e = venc_t{};
}

// Returns false at the first failure and leaves what it allocated in e; ak_venc_open then frees it
// through venc_free.
bool h264_open(venc_t &e)
{
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are no news on the board's console
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return false;
    e.ctx = avcodec_alloc_context3(codec);
    e.frame = av_frame_alloc();
    e.pkt = av_packet_alloc();
    if (!e.ctx || !e.frame || !e.pkt)
        return false;
    const ak_venc_param_t &p = e.param;
    int fps = p.fps ? p.fps : 25;
    e.ctx->width = p.width;
    e.ctx->height = p.height;
    e.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    e.ctx->time_base = AVRational{1, fps};
    e.ctx->framerate = AVRational{fps, 1};
    // Without a goplen a key frame comes every two seconds: 50 pictures at the default 25 fps.
    e.ctx->gop_size = p.goplen ? p.goplen : fps * 2;
    e.ctx->max_b_frames = 0;
    e.ctx->bit_rate = int64_t(p.target_kbps ? p.target_kbps : 512) * 1000;
    e.ctx->rc_max_rate = int64_t(p.max_kbps ? p.max_kbps : 512) * 1000;
    // A rate buffer of one second at the maximum rate: 512 kbit/s gives 512000 bits.
    e.ctx->rc_buffer_size = int(e.ctx->rc_max_rate);
    e.ctx->thread_count = 1;
    av_opt_set(e.ctx->priv_data, "profile", "baseline", 0);
    av_opt_set(e.ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(e.ctx->priv_data, "tune", "zerolatency", 0);
    // The zerolatency tune turns on sliced threads, which would cut a picture into several slices,
    // so that is undone here. With scenecut off, a scene change adds no key frame outside the GOP.
    av_opt_set(e.ctx->priv_data, "x264-params", "sliced-threads=0:scenecut=0", 0);
    av_opt_set_int(e.ctx->priv_data, "forced-idr", 1, 0);
    if (avcodec_open2(e.ctx, codec, nullptr) < 0)
        return false;
    e.frame->format = AV_PIX_FMT_YUV420P;
    e.frame->width = p.width;
    e.frame->height = p.height;
    return av_frame_get_buffer(e.frame, 0) >= 0;
}

int h264_encode(venc_t &e, const uint8_t *in, ak_venc_stream_t *st)
{
    const int w = e.param.width, h = e.param.height;
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before it is overwritten.
    if (av_frame_make_writable(e.frame) < 0)
        return -1;
    // The input planes are packed without padding: at 640x480, U starts at byte 307200 and V at
    // 384000. Halving is exact because ak_venc_open refuses odd sizes.
    const uint8_t *planes[3] = {in, in + size_t(w) * h, in + size_t(w) * h + size_t(w / 2) * (h / 2)};
    for (int i = 0; i < 3; i++) {
        int pw = i ? w / 2 : w, ph = i ? h / 2 : h;
        for (int y = 0; y < ph; y++)
            std::memcpy(e.frame->data[i] + size_t(y) * size_t(e.frame->linesize[i]), planes[i] + size_t(y) * size_t(pw),
                        size_t(pw));
    }
    e.frame->pts = e.pts++;
    e.frame->pict_type = e.idr_pending ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    e.idr_pending = false;
    if (avcodec_send_frame(e.ctx, e.frame) < 0)
        return -1;
    // Without look-ahead every picture gives its packet at once.
    if (avcodec_receive_packet(e.ctx, e.pkt) < 0)
        return -1;
    // Copied because av_packet_unref gives up the packet's data, while the caller reads the stream
    // until it releases it.
    e.out.assign(e.pkt->data, e.pkt->data + e.pkt->size);
    st->frame_type = (e.pkt->flags & AV_PKT_FLAG_KEY) ? AK_VENC_FRAME_I : AK_VENC_FRAME_P;
    av_packet_unref(e.pkt);
    return 0;
}

int jpeg_encode(venc_t &e, const uint8_t *in, ak_venc_stream_t *st)
{
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // With jpeg null the library allocates the output itself, hence tjFree on both paths. The 1 is
    // the row alignment, meaning packed rows as in h264_encode.
    if (tjCompressFromYUV(e.tj, in, e.param.width, 1, e.param.height, TJSAMP_420, &jpeg, &size, JPEG_QUALITY,
                          TJFLAG_FASTDCT) != 0) {
        tjFree(jpeg);
        return -1;
    }
    e.out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    st->frame_type = AK_VENC_FRAME_I;
    return 0;
}

// Call with the lock held; a closed or out-of-range handle gives null.
venc_t *venc_get(int handle)
{
    if (handle < 0 || handle >= VENC_MAX || !vs().enc[size_t(handle)].used)
        return nullptr;
    return &vs().enc[size_t(handle)];
}

}  // namespace

int ak_venc_open(const ak_venc_param_t *param)
{
    if (!param || param->width == 0 || param->height == 0 || (param->width & 1) || (param->height & 1) ||
        param->enc_out_type > AK_VENC_OUT_JPEG)
        return -1;
    std::lock_guard<std::mutex> g(vs().lock);
    for (int i = 0; i < VENC_MAX; i++) {
        venc_t &e = vs().enc[size_t(i)];
        if (e.used)
            continue;
        e.used = true;
        e.param = *param;
        // Makes the first picture an IDR through the same path as a request.
        e.idr_pending = true;
        bool ok = param->enc_out_type == AK_VENC_OUT_H264 ? h264_open(e) : (e.tj = tjInitCompress()) != nullptr;
        if (!ok) {
            venc_free(e);
            return -1;
        }
        return i;
    }
    return -1;
}

int ak_venc_close(int handle)
{
    std::lock_guard<std::mutex> g(vs().lock);
    venc_t *e = venc_get(handle);
    if (!e)
        return -1;
    // Frees out as well, so stream data still held by the caller is gone after the close.
    venc_free(*e);
    return 0;
}

// Encodes one picture and lends the result out until ak_venc_release_stream; until then further
// calls on this handle fail. A failed encode lends nothing, needs no release and uses up no
// seq_no.
int ak_venc_encode_frame(int handle, const uint8_t *frame, uint32_t len, ak_venc_stream_t *stream)
{
    std::lock_guard<std::mutex> g(vs().lock);
    venc_t *e = venc_get(handle);
    if (!e || !frame || !stream || e->out_held)
        return -1;
    if (e->param.enc_out_type == AK_VENC_OUT_JPEG && vs().jpeg_broken)
        return -1;
    // Smallest packed 4:2:0 picture, 460800 bytes at 640x480. A longer buffer is accepted and its
    // tail ignored.
    if (len < uint32_t(e->param.width) * e->param.height * 3 / 2)
        return -1;
    std::memset(stream, 0, sizeof *stream);
    int ret = e->param.enc_out_type == AK_VENC_OUT_H264 ? h264_encode(*e, frame, stream) : jpeg_encode(*e, frame, stream);
    if (ret != 0)
        return -1;
    e->out_held = true;
    stream->data = e->out.data();
    stream->len = uint32_t(e->out.size());
    stream->seq_no = e->seq++;
    stream->ts = uint32_t(board_mono_ms());
    return 0;
}

// Makes encoding fail on every JPEG encoder, including those already open, while opening one still
// works.
void board_venc_jpeg_broken(bool broken)
{
    std::lock_guard<std::mutex> g(vs().lock);
    vs().jpeg_broken = broken;
}

int ak_venc_release_stream(int handle, ak_venc_stream_t *stream)
{
    std::lock_guard<std::mutex> g(vs().lock);
    venc_t *e = venc_get(handle);
    if (!e || !stream)
        return -1;
    // Only the loan ends here: out keeps its memory, and the next encode overwrites it.
    e->out_held = false;
    stream->data = nullptr;
    stream->len = 0;
    return 0;
}

int ak_venc_request_idr(int handle)
{
    std::lock_guard<std::mutex> g(vs().lock);
    venc_t *e = venc_get(handle);
    if (!e)
        return -1;
    // Remembered until the next picture, so several requests before it give a single IDR. A JPEG
    // encoder never reads the flag.
    e->idr_pending = true;
    return 0;
}
