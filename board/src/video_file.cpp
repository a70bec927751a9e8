// A video file played in a loop as a camera's picture (video_file.h). The picture shown at a
// time is the last one whose time stamp is not after it, so what a channel shows depends only
// on the board clock (tests on the manual clock see the same pictures every run). Its sound
// track is decoded whole for the microphone's model (ak_audio.cpp).
#include "video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <utility>

namespace {

constexpr int64_t FALLBACK_FRAME_MS = 40;  // when the file tells no frame rate
constexpr int64_t NO_TIME = -1;
constexpr AVRational MS = {1, 1000};

}  // namespace

struct video_file_t {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *dec = nullptr;
    AVPacket *pkt = nullptr;
    AVFrame *cur = nullptr;   // the picture shown
    AVFrame *next = nullptr;  // the one after it, once decoded (next_ms not NO_TIME)
    SwsContext *sws = nullptr;
    int stream = -1;
    AVRational time_base = MS;
    int64_t first_pts = AV_NOPTS_VALUE;  // the file's first picture is at 0 ms
    int64_t cur_ms = NO_TIME, next_ms = NO_TIME;
    bool drained = false;  // the demuxer reached the end and the decoder was told
    bool ended = false;    // the decoder gave its last picture
    int64_t frame_ms = FALLBACK_FRAME_MS;
    int64_t loop_ms = 0;  // 0: not known yet
};

void video_file_close_t::operator()(video_file_t *f) const
{
    sws_freeContext(f->sws);
    av_frame_free(&f->cur);
    av_frame_free(&f->next);
    av_packet_free(&f->pkt);
    avcodec_free_context(&f->dec);
    avformat_close_input(&f->fmt);
    delete f;
}

namespace {

std::string av_text(int err)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// Opens a file and reads its streams' parameters: a plain file only, so that a playlist inside
// it may not lead the board to other places. Negative on failure.
int open_plain(AVFormatContext **fmt, const std::string &host_path)
{
    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    int r = avformat_open_input(fmt, host_path.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    return r < 0 ? r : avformat_find_stream_info(*fmt, nullptr);
}

// The next picture in display order: 0, AVERROR_EOF after the last, or an error code.
int decode_next(video_file_t &f, AVFrame *out)
{
    for (;;) {
        int r = avcodec_receive_frame(f.dec, out);
        if (r != AVERROR(EAGAIN) || f.drained)
            return r;
        r = av_read_frame(f.fmt, f.pkt);
        if (r == AVERROR_EOF) {
            f.drained = true;
            avcodec_send_packet(f.dec, nullptr);  // the decoder gives what it still holds
            continue;
        }
        if (r < 0)
            return r;
        r = f.pkt->stream_index == f.stream ? avcodec_send_packet(f.dec, f.pkt) : 0;
        av_packet_unref(f.pkt);
        if (r < 0)
            return r;
    }
}

// A picture's time from the file's first picture; one frame after the shown one when the file
// gives none.
int64_t picture_ms(video_file_t &f, const AVFrame *pic)
{
    int64_t pts = pic->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        return f.cur_ms == NO_TIME ? 0 : f.cur_ms + f.frame_ms;
    if (f.first_pts == AV_NOPTS_VALUE)
        f.first_pts = pts;
    return av_rescale_q(pts - f.first_pts, f.time_base, MS);
}

// Back to the file's first picture, decoded into cur.
bool rewind(video_file_t &f, std::string *why)
{
    if (f.cur_ms != NO_TIME) {
        const AVStream *st = f.fmt->streams[f.stream];
        int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        int r = avformat_seek_file(f.fmt, f.stream, INT64_MIN, start, start, 0);
        if (r < 0) {
            *why = "cannot go back to its start (" + av_text(r) + ")";
            return false;
        }
        avcodec_flush_buffers(f.dec);
    }
    f.drained = f.ended = false;
    f.next_ms = NO_TIME;
    int r = decode_next(f, f.cur);
    if (r < 0) {
        *why = "gives no picture (" + av_text(r) + ")";
        return false;
    }
    f.cur_ms = NO_TIME;
    f.cur_ms = picture_ms(f, f.cur);
    return true;
}

// Decodes on until cur is the picture shown at t (within the loop).
bool advance_to(video_file_t &f, int64_t t, std::string *why)
{
    if (t < f.cur_ms && !rewind(f, why))
        return false;
    for (;;) {
        if (f.next_ms == NO_TIME && !f.ended) {
            int r = decode_next(f, f.next);
            if (r == AVERROR_EOF) {
                f.ended = true;
                if (f.loop_ms == 0)  // no duration in the container: the last picture's end
                    f.loop_ms = f.cur_ms + f.frame_ms;
            } else if (r < 0) {
                *why = "stopped decoding (" + av_text(r) + ")";
                return false;
            } else {
                f.next_ms = picture_ms(f, f.next);
            }
        }
        if (f.next_ms == NO_TIME || f.next_ms > t)
            return true;
        std::swap(f.cur, f.next);
        f.cur_ms = f.next_ms;
        f.next_ms = NO_TIME;
    }
}

bool scale_into(video_file_t &f, uint8_t *yuv, int w, int h, std::string *why)
{
    const AVFrame *pic = f.cur;
    f.sws = sws_getCachedContext(f.sws, pic->width, pic->height, AVPixelFormat(pic->format), w, h,
                                 AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!f.sws) {
        *why = "has pictures that cannot be converted";
        return false;
    }
    size_t luma = size_t(w) * size_t(h), chroma = luma / 4;
    uint8_t *planes[4] = {yuv, yuv + luma, yuv + luma + chroma, nullptr};
    int strides[4] = {w, w / 2, w / 2, 0};
    sws_scale(f.sws, pic->data, pic->linesize, 0, pic->height, planes, strides);
    return true;
}

}  // namespace

video_file_ptr video_file_open(const std::string &host_path, std::string *why)
{
    video_file_ptr f(new video_file_t);
    int r = open_plain(&f->fmt, host_path);
    if (r < 0) {
        *why = "cannot be read (" + av_text(r) + ")";
        return nullptr;
    }
    const AVCodec *codec = nullptr;
    f->stream = av_find_best_stream(f->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (f->stream < 0 || !codec) {
        *why = "holds no video the board decodes";
        return nullptr;
    }
    AVStream *st = f->fmt->streams[f->stream];
    f->dec = avcodec_alloc_context3(codec);
    f->pkt = av_packet_alloc();
    f->cur = av_frame_alloc();
    f->next = av_frame_alloc();
    if (!f->dec || !f->pkt || !f->cur || !f->next) {
        *why = "finds no memory";
        return nullptr;
    }
    // One decoding thread: a camera's picture is small, and a channel needs no threads of its own.
    f->dec->thread_count = 1;
    if ((r = avcodec_parameters_to_context(f->dec, st->codecpar)) < 0 || (r = avcodec_open2(f->dec, codec, nullptr)) < 0) {
        *why = "has video the board cannot decode (" + av_text(r) + ")";
        return nullptr;
    }
    f->time_base = st->time_base;
    AVRational rate = av_guess_frame_rate(f->fmt, st, nullptr);
    if (rate.num > 0 && rate.den > 0)
        f->frame_ms = std::max<int64_t>(1, av_rescale(1000, rate.den, rate.num));
    if (f->fmt->duration > 0)
        f->loop_ms = av_rescale(f->fmt->duration, 1000, AV_TIME_BASE);
    if (!rewind(*f, why))
        return nullptr;
    return f;
}

bool video_file_draw(video_file_t &f, uint64_t ms, uint8_t *yuv, int width, int height, std::string *why)
{
    int64_t t = f.loop_ms > 0 ? int64_t(ms % uint64_t(f.loop_ms)) : int64_t(ms);
    if (!advance_to(f, t, why))
        return false;
    // The loop's length was learnt at the end just now: fold the time into it.
    if (f.loop_ms > 0 && t >= f.loop_ms && !advance_to(f, t % f.loop_ms, why))
        return false;
    return scale_into(f, yuv, width, height, why);
}

namespace {

// What decoding a sound track holds, freed whatever way it ends.
struct sound_decode_t {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *dec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *pkt = nullptr;
    AVFrame *frame = nullptr;
    ~sound_decode_t()
    {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        swr_free(&swr);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
};

// Converts in_samples of in (nullptr: what the resampler still holds) onto the end of pcm, up to
// max samples in all.
bool sound_convert(SwrContext *swr, const uint8_t **in, int in_samples, size_t max, std::vector<int16_t> *pcm)
{
    int room = swr_get_out_samples(swr, in_samples);
    if (room < 0)
        return false;
    size_t at = pcm->size();
    pcm->resize(at + size_t(room));
    auto *out = reinterpret_cast<uint8_t *>(pcm->data() + at);
    int got = swr_convert(swr, &out, room, in, in_samples);
    if (got < 0) {
        pcm->resize(at);
        return false;
    }
    pcm->resize(std::min(at + size_t(got), max));
    return true;
}

// Takes every frame the decoder has ready.
bool sound_receive(sound_decode_t &d, size_t max, std::vector<int16_t> *pcm)
{
    for (;;) {
        int r = avcodec_receive_frame(d.dec, d.frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return false;
        bool ok = pcm->size() >= max ||
                  sound_convert(d.swr, const_cast<const uint8_t **>(d.frame->extended_data), d.frame->nb_samples, max, pcm);
        av_frame_unref(d.frame);
        if (!ok)
            return false;
    }
}

}  // namespace

bool video_file_sound(const std::string &host_path, int rate, std::vector<int16_t> *pcm, std::string *why)
{
    pcm->clear();
    sound_decode_t d;
    int r = open_plain(&d.fmt, host_path);
    if (r < 0) {
        *why = "cannot be read (" + av_text(r) + ")";
        return false;
    }
    const AVCodec *codec = nullptr;
    int stream = av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream == AVERROR_STREAM_NOT_FOUND)
        return true;  // a silent clip
    if (stream < 0 || !codec) {
        *why = "has sound the board does not decode";
        return false;
    }
    d.dec = avcodec_alloc_context3(codec);
    d.pkt = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.dec || !d.pkt || !d.frame) {
        *why = "finds no memory";
        return false;
    }
    d.dec->thread_count = 1;
    if ((r = avcodec_parameters_to_context(d.dec, d.fmt->streams[stream]->codecpar)) < 0 ||
        (r = avcodec_open2(d.dec, codec, nullptr)) < 0) {
        *why = "has sound the board cannot decode (" + av_text(r) + ")";
        return false;
    }
    if (d.dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&d.dec->ch_layout, std::max(1, d.dec->ch_layout.nb_channels));
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if ((r = swr_alloc_set_opts2(&d.swr, &mono, AV_SAMPLE_FMT_S16, rate, &d.dec->ch_layout, d.dec->sample_fmt,
                                 d.dec->sample_rate, 0, nullptr)) < 0 ||
        (r = swr_init(d.swr)) < 0) {
        *why = "has sound the board cannot convert (" + av_text(r) + ")";
        return false;
    }
    const size_t max = size_t(rate) * VIDEO_FILE_SOUND_MAX_S;
    bool ok = true;
    while (ok && pcm->size() < max && av_read_frame(d.fmt, d.pkt) >= 0) {
        if (d.pkt->stream_index == stream)
            ok = avcodec_send_packet(d.dec, d.pkt) >= 0 && sound_receive(d, max, pcm);
        av_packet_unref(d.pkt);
    }
    // The decoder's and the resampler's last samples.
    if (ok && pcm->size() < max)
        ok = avcodec_send_packet(d.dec, nullptr) >= 0 && sound_receive(d, max, pcm) &&
             sound_convert(d.swr, nullptr, 0, max, pcm);
    if (!ok) {
        pcm->clear();
        *why = "has sound that stops decoding";
        return false;
    }
    return true;
}
