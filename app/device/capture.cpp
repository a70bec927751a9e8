// Capture glue: snapshots into the media store and to the cloud, clips filed when finished,
// and the JPEG file decoder of still images.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "ak/ak_platform.h"
#include "board/board.h"
#include "media_codec.h"
#include "media_ext.h"
#include "video_input.h"

namespace {

enum { INPUT_CCTV1 = 3, INPUT_CCTV2 = 4 };

struct capture_state_t {
    std::atomic<uint8_t> jpeg_flags{0};
    std::atomic<int> jpeg_input{0};
    std::mutex record_lock;  // one clip start or stop at a time (GUI and motion callers)
};

// A clip's input and reason travel with the clip as its recorder tag: the clip before it may
// still be finished after the next one started, and must be filed under its own.
constexpr int CLIP_TAG_INPUT_SHIFT = 8;
constexpr uint32_t CLIP_TAG_REASON_MASK = 0xFF;

uint32_t clip_tag(int input, uint8_t reason)
{
    return uint32_t(input) << CLIP_TAG_INPUT_SHIFT | reason;
}

capture_state_t &cap()
{
    static capture_state_t s;
    return s;
}

void snapshot_store(uint8_t reason, int input, const ak_venc_stream_t *st)
{
    int kind = sdcard_mounted() ? MEDIA_KIND_SD_PHOTO : MEDIA_KIND_FLASH_PHOTO;
    char path[MEDIA_PATH_LEN] = {0};
    if (!media_file_prepare(kind, input, reason, nullptr, path))
        return;
    path[MEDIA_PATH_LEN - 1] = '\0';
    int fd = board_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        printf("\e[0;31m[%s:%04u]\t snap jpg: %s open failed \n\e[0m", __func__, unsigned(__LINE__), path);
    } else {
        printf("\e[0;33m[%s:%04u]\t snap jpg:%s %dkb \n\e[0m", __func__, unsigned(__LINE__), path, int(st->len >> 10));
        ssize_t n = write(fd, st->data, st->len);
        close(fd);
        if (n != ssize_t(st->len))
            board_cmd_run({"rm", path});  // a torn picture is no photo: it is not listed
    }
    // Listed once whole: the playback page drops a listed photo whose file it does not find.
    media_file_commit(kind, input, reason, path);
}

}  // namespace

void jpeg_encode_callback(const ak_venc_stream_t *stream)
{
    capture_state_t &c = cap();
    if (!stream || !video_input_ready()) {
        jpeg_encode_stop();
        return;
    }
    // Taken, not read: a snapshot goes out once, and one withdrawn meanwhile not at all (the
    // picture may already be of the next screen's camera).
    uint8_t flags = c.jpeg_flags.exchange(0);
    int input = c.jpeg_input;
    if (!flags) {
        jpeg_encode_stop();
        return;
    }
    if (flags & CAPTURE_STORE_MASK)
        snapshot_store(flags & CAPTURE_STORE_MASK, input, stream);
    if (flags & CAPTURE_CLOUD_DOORBELL)
        vamo_api_call_event(input, stream->data, stream->len);
    if (flags & CAPTURE_CLOUD_DOOR_EVENT)
        vamo_api_door_event_notify(input, stream->data, stream->len);
    if (flags & CAPTURE_CLOUD_ALARM_EVENT)
        vamo_api_alarm_event_notify(input, stream->data, stream->len);
    jpeg_encode_stop();
    board_cmd_line("sync");
}

int record_jpeg_start(uint8_t flags)
{
    if (jpeg_encode_busy()) {
        printf("\e[0;31m[%s:%04u]\tmjpge encode\n\e[0m", __func__, unsigned(__LINE__));
        return 0;
    }
    // Stored before the encoder is armed: the callback reads them in the encoder thread.
    cap().jpeg_flags = flags;
    cap().jpeg_input = monitor_channel_get();
    return jpeg_encode_start(jpeg_encode_callback);
}

int record_jpeg_stop(void)
{
    if (!jpeg_encode_busy())
        return 0;
    jpeg_encode_stop();
    return 1;
}

uint8_t record_jpeg_withdraw(void)
{
    uint8_t flags = cap().jpeg_flags.exchange(0);
    jpeg_encode_stop();
    return flags;
}

int record_video_start(uint8_t reason)
{
    auto &s = cap();
    std::lock_guard<std::mutex> g(s.record_lock);
    // A clip already runs: the refused start leaves its reason, input and audio route alone,
    // or the running clip would be filed under the refused one's name.
    if (video_record_active())
        return 0;
    record_audio_route_set(1);
    int input = monitor_channel_get();
    return video_record_start(input != INPUT_CCTV1 && input != INPUT_CCTV2, video_encode_callback,
                              clip_tag(input, reason));
}

int record_video_stop(void)
{
    std::lock_guard<std::mutex> g(cap().record_lock);
    int was = video_record_stop();
    record_audio_route_set(0);
    return was;
}

void video_encode_callback(const char *path, const date_time_t *start, uint32_t tag)
{
    if (!path || !sdcard_mounted())
        return;
    char dst[MEDIA_PATH_LEN] = {0};
    int input = int(tag >> CLIP_TAG_INPUT_SHIFT), reason = int(tag & CLIP_TAG_REASON_MASK);
    // Named by when it began, as the phone's day list reads the name: the clip's start. Listed
    // once moved, as a photo once written.
    if (!media_file_prepare(MEDIA_KIND_SD_VIDEO, input, reason, start, dst))
        return;
    dst[MEDIA_PATH_LEN - 1] = '\0';
    board_cmd_run({"mv", path, dst});
    media_file_commit(MEDIA_KIND_SD_VIDEO, input, reason, dst);
    board_cmd_line("sync");
    printf("\e[0;33m[%s:%04u]\trecord video:%s \n\e[0m", __func__, unsigned(__LINE__), dst);
}

// ---- JPEG file decoding -------------------------------------------------------------------------

namespace {

struct jpg_error_t {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void jpg_error_exit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<jpg_error_t *>(cinfo->err);
    char msg[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, msg);
    printf("%s\n", msg);
    longjmp(err->jump, 1);
}

}  // namespace

int lv_jpg_decode_data(const char *path, uint8_t *img_buf, int width, int height)
{
    if (!path || !img_buf || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return 0;
    uint32_t dst_phy = 0;
    if (ak_mem_dma_vaddr2paddr(img_buf, &dst_phy) != 0)
        return 0;  // the 2D engine reaches DMA memory only
    FILE *f = board_fopen(path, "rb");
    if (!f) {
        printf("jpg decode :open %s failed \n", path);
        return 0;
    }
    jpeg_decompress_struct cinfo;
    jpg_error_t jerr;
    // Kept outside the jump so that the error path sees its value.
    uint8_t *volatile out = nullptr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = jpg_error_exit;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        ak_mem_dma_free(out);
        fclose(f);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    unsigned iw = cinfo.image_width, ih = cinfo.image_height;
    if (uint64_t(width) * uint64_t(height) < uint64_t(iw) * ih) {
        unsigned dw = unsigned(std::abs(int(width) - int(iw))), dh = unsigned(std::abs(int(height) - int(ih)));
        if (dh > dw && unsigned(height) < ih) {
            cinfo.scale_num = unsigned(height);
            cinfo.scale_denom = ih;
        } else {
            cinfo.scale_num = unsigned(width);
            cinfo.scale_denom = iw;
        }
    }
    jpeg_start_decompress(&cinfo);
    unsigned ow = cinfo.output_width, oh = cinfo.output_height;
    size_t row = size_t(ow) * size_t(cinfo.output_components);
    size_t size = row * oh;
    if (ow == 0 || oh == 0 || ow > 0xFFFF || oh > 0xFFFF || cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        fclose(f);
        return 0;
    }
    out = static_cast<uint8_t *>(ak_mem_dma_alloc_(AK_MEM_KIND_DMA, size, "lv_jpg_decode_data", ak_get_os_timestamp()));
    printf("=========%s======%d===hpg decode =dma_alloc size is %d\n", __func__, __LINE__, int(size));
    if (!out) {
        jpeg_destroy_decompress(&cinfo);
        fclose(f);
        return 0;
    }
    while (cinfo.output_scanline < oh) {
        JSAMPROW r = out + size_t(cinfo.output_scanline) * row;
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    // libjpeg gives R, G, B bytes; the 2D engine's 24-bit layer keeps B, G, R in memory.
    for (size_t i = 0; i + 2 < size; i += 3)
        std::swap(out[i], out[i + 2]);
    uint32_t src_phy = 0;
    ak_mem_dma_vaddr2paddr(out, &src_phy);
    ak_tde_layer src{uint16_t(ow), uint16_t(oh), 0, 0, uint16_t(ow), uint16_t(oh), src_phy, AK_TDE_FMT_RGB888};
    ak_tde_layer dst{uint16_t(width), uint16_t(height), 0, 0, uint16_t(width), uint16_t(height), dst_phy,
                     AK_TDE_FMT_RGB565_IMG};
    int ret = ak_tde_opt_scale(&src, &dst);
    ak_mem_dma_free(out);
    out = nullptr;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    return ret == 0;
}
