// The placeholder frame of the resource pack: one H.264 IDR picture of the sub stream's size,
// coded with the board's encoder (libavcodec with libx264, the same profile), in Annex B with
// its SPS and PPS, padded with one filler-data unit to the exact length the pack reserves.
//
//   h264_placeholder OUT LENGTH
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int FRAME_W = 640;
constexpr int FRAME_H = 360;
// A dark grey picture with a lighter band: flat areas keep the frame small.
constexpr uint8_t LUMA_DARK = 40;
constexpr uint8_t LUMA_BAND = 90;
constexpr uint8_t CHROMA_GREY = 128;
// Filler-data unit: start code, NAL header (type 12), 0xFF bytes, RBSP stop bit.
constexpr uint8_t NAL_FILLER = 12;
constexpr size_t FILLER_MIN = 4 + 1 + 1;
// The encoder's own SEI (its version and options as text) is no part of the picture.
constexpr uint8_t NAL_SEI = 6;

// The access unit without its SEI units (Annex B start codes of 3 or 4 bytes).
std::vector<uint8_t> drop_sei(const std::vector<uint8_t> &au)
{
    std::vector<size_t> starts;  // offsets of the start codes
    for (size_t i = 0; i + 3 <= au.size(); i++)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1)
            starts.push_back(i > 0 && au[i - 1] == 0 ? i - 1 : i);
    std::vector<uint8_t> out;
    for (size_t k = 0; k < starts.size(); k++) {
        size_t begin = starts[k];
        size_t end = k + 1 < starts.size() ? starts[k + 1] : au.size();
        size_t hdr = begin + (au[begin + 2] == 1 ? 3 : 4);
        if (hdr < au.size() && (au[hdr] & 0x1F) == NAL_SEI)
            continue;
        out.insert(out.end(), au.begin() + long(begin), au.begin() + long(end));
    }
    return out;
}

void fill_picture(AVFrame *f)
{
    for (int y = 0; y < FRAME_H; y++) {
        bool band = y >= FRAME_H / 2 - 24 && y < FRAME_H / 2 + 24;
        std::memset(f->data[0] + y * f->linesize[0], band ? LUMA_BAND : LUMA_DARK, FRAME_W);
    }
    for (int y = 0; y < FRAME_H / 2; y++) {
        std::memset(f->data[1] + y * f->linesize[1], CHROMA_GREY, FRAME_W / 2);
        std::memset(f->data[2] + y * f->linesize[2], CHROMA_GREY, FRAME_W / 2);
    }
}

bool encode_idr(std::vector<uint8_t> &out)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return false;
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    AVFrame *frame = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    bool ok = ctx && frame && pkt;
    if (ok) {
        ctx->width = FRAME_W;
        ctx->height = FRAME_H;
        ctx->time_base = AVRational{1, 25};
        ctx->framerate = AVRational{25, 1};
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->gop_size = 30;
        ctx->max_b_frames = 0;
        ctx->qmin = 40;
        ctx->qmax = 51;
        av_opt_set(ctx->priv_data, "profile", "baseline", 0);
        av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        av_opt_set(ctx->priv_data, "x264-params", "sliced-threads=0:scenecut=0:qp=44", 0);
        av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
        frame->width = FRAME_W;
        frame->height = FRAME_H;
        frame->format = AV_PIX_FMT_YUV420P;
        ok = avcodec_open2(ctx, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0;
    }
    if (ok) {
        fill_picture(frame);
        frame->pts = 0;
        frame->pict_type = AV_PICTURE_TYPE_I;
        ok = avcodec_send_frame(ctx, frame) == 0 && avcodec_send_frame(ctx, nullptr) == 0;
    }
    while (ok) {
        int r = avcodec_receive_packet(ctx, pkt);
        if (r == AVERROR_EOF)
            break;
        if (r < 0) {
            ok = false;
            break;
        }
        if (out.empty())
            out = drop_sei(std::vector<uint8_t>(pkt->data, pkt->data + pkt->size));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return ok && !out.empty();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT LENGTH\n", argv[0]);
        return 2;
    }
    size_t length = std::strtoul(argv[2], nullptr, 10);
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are no build output
    std::vector<uint8_t> au;
    if (!encode_idr(au)) {
        std::fprintf(stderr, "h264_placeholder: the encoder gave no picture\n");
        return 1;
    }
    if (au.size() + FILLER_MIN > length) {
        std::fprintf(stderr, "h264_placeholder: the picture takes %zu bytes, more than %zu\n", au.size(), length);
        return 1;
    }
    size_t ff = length - au.size() - FILLER_MIN;
    const uint8_t head[] = {0, 0, 0, 1, NAL_FILLER};
    au.insert(au.end(), head, head + sizeof head);
    au.insert(au.end(), ff, 0xFF);
    au.push_back(0x80);
    FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(au.data(), 1, au.size(), f) != au.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "h264_placeholder: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
