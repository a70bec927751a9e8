// Audio input: opens and closes the microphone on request, hands every frame to the clip
// recorder and, while phone-app viewers are connected, to the cloud as G.711 mu-law, with
// silence until echo cancellation is confirmed and while a CCTV input is shown.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ak/ak_audio.h"
#include "audio.h"
#include "board/board.h"
#include "clock_service.h"
#include "dev_common.h"
#include "media_codec.h"
#include "media_ext.h"

namespace {

constexpr int AUDIO_INPUT_PASS_MS = 10;
enum { INPUT_CCTV1 = 3, INPUT_CCTV2 = 4 };

// The tables are passed to the platform as bare word arrays with their length given by hand in
// audio_input_open (5, 3, 6 and 3), so a change of length here needs the same change there.
const uint32_t AI_AGC_ATTR[] = {16384, 4, 40, 0, 1};
const uint32_t AI_NR_ATTR[] = {65511, 0, 1};
const uint32_t AI_AEC_ATTR[] = {0, 6685081, 0, 512, 1, 0};
const uint32_t AI_ASLC_ATTR[] = {32768, 1, 0};

// The lock covers the request, the consumer bits and the passes; a negative handle means the
// microphone is closed.
struct audio_input_t {
    std::mutex lock;
    bool inited = false;
    int handle = -1;
    uint8_t req = 0;
    uint8_t consumers = 0;
    // Atomic because audio_input_aec_reset changes this pair without taking the lock.
    std::atomic<uint8_t> aec_ok{0};
    std::atomic<int32_t> aec_count{0};
};

audio_input_t &ain()
{
    static audio_input_t *s = new audio_input_t;  // never destroyed: the module's thread uses it until the exit
    return *s;
}

// Zeroing the count as well restarts the wait, so cloud audio is silent again until cancellation
// is confirmed anew.
void aec_off(audio_input_t &a)
{
    ak_ai_set_aec(a.handle, 0);
    a.aec_ok = 0;
    a.aec_count = 0;
}

// Cloud path of one frame.
void frame_to_cloud(audio_input_t &a, uint8_t *data, uint32_t len)
{
    if (!a.aec_ok) {
        // The count before the increment is tested: it is 0 on the first cloud frame and 101 on
        // the 102nd, the first to try. After a failed try it keeps growing, so each later frame
        // tries again.
        int32_t taken = a.aec_count.fetch_add(1);
        if (taken > AUDIO_AEC_RETRY_FRAMES) {
            ak_ai_set_aec(a.handle, 1);
            ak_ai_aec_attr_t attr{};
            if (ak_ai_get_aec_attr(a.handle, &attr) == 0 && attr.words[4] != 0) {
                a.aec_ok = 1;
                printf("########## audio input aec enable success 11###############\n");
            } else {
                printf("########## audio input aec enable failed 22###############\n");
            }
        }
    }
    int ch = monitor_channel_get();
    // The frame is silenced in place, so the pass must hand it to the recorder before this call.
    if (!a.aec_ok || ch == INPUT_CCTV1 || ch == INPUT_CCTV2)
        std::memset(data, 0, len);
    uint8_t ulaw[AUDIO_ULAW_BUF] = {0};
    // Two bytes make one sample, so a frame of up to 2048 bytes fits; a longer one is dropped
    // whole.
    int n = audio_ulaw_encode(reinterpret_cast<const int16_t *>(data), int(len / 2), ulaw, sizeof ulaw);
    if (n < 0) {
        printf("audio input: frame of %u bytes too long for the cloud\n", unsigned(len));
        return;
    }
    vamo_ipc_ring_buffer_append_data(RING_CHN_AUDIO, ulaw, uint32_t(n), RING_FRAME_AUDIO, time_us_get());
}

void *audio_input_task(void *)
{
    dev_thread_name("audio_input");
    printf("***** audio input task create sccess ! *****\n");
    audio_input_open();
    for (;;) {
        audio_input_pass();
        board_sleep_ms(AUDIO_INPUT_PASS_MS);
    }
    return nullptr;
}

// Example: 1000 plus the bias is 1132, whose top bit 0x400 gives exponent 3; 1132 >> 6 leaves
// mantissa 1, and inverting 0x31 gives 0xCE. A zero sample becomes 0xFF, not 0.
uint8_t ulaw_sample(int16_t s)
{
    constexpr int BIAS = 0x84, CLIP = 32635;
    int sign = (s >> 8) & 0x80;
    // Negated as an int, since 32768 does not fit in 16 bits.
    int v = sign ? -int(s) : int(s);
    // The clip keeps the biased value at 32767 or less, within the highest segment.
    if (v > CLIP)
        v = CLIP;
    v += BIAS;
    int exp = 7;
    for (int mask = 0x4000; (v & mask) == 0 && exp > 0; mask >>= 1)
        exp--;
    int mant = (v >> (exp + 3)) & 0x0F;
    return uint8_t(~(sign | (exp << 4) | mant));
}

}  // namespace

int audio_ulaw_encode(const int16_t *pcm, int samples, uint8_t *out, int out_size)
{
    if (!pcm || !out || samples < 0 || samples > out_size)
        return -1;
    for (int i = 0; i < samples; i++)
        out[i] = ulaw_sample(pcm[i]);
    return samples;
}

int audio_input_init(void)
{
    audio_input_t &a = ain();
    if (a.inited)
        return 1;
    a.inited = true;
    pthread_t t;
    pthread_create(&t, app_thread_attr_get(), audio_input_task, nullptr);
    return 1;
}

// Only the request is stored; the next pass opens or closes the device.
void audio_input_enable(uint8_t on)
{
    std::lock_guard<std::mutex> g(ain().lock);
    ain().req = on ? 1 : 0;
}

// If one of the bits is already set, the result is 0 and none is added.
int audio_input_flag_set(int bits)
{
    std::lock_guard<std::mutex> g(ain().lock);
    if (ain().consumers & bits)
        return 0;
    ain().consumers |= bits;
    return 1;
}

int audio_input_flag_clear(int bits)
{
    std::lock_guard<std::mutex> g(ain().lock);
    if (ain().consumers & bits)
        ain().consumers &= uint8_t(~bits);
    return 1;
}

void audio_input_aec_reset(void)
{
    ain().aec_ok = 0;
    ain().aec_count = 0;
}

// Must not take the lock, because audio_input_pass calls it with the lock held.
void audio_input_open(void)
{
    audio_input_t &a = ain();
    const ak_audio_param_t p = {AUDIO_IN_RATE, 16, 1, 0};
    int h = -1;
    if (ak_ai_open(&p) != 0 || ak_ai_get_handle_id(0, &h) != 0) {
        printf("ai open fail \n\r");
        a.handle = -1;
        return;
    }
    ak_ai_set_gain(h, 3);
    ak_ai_set_volume(h, 1);
    ak_ai_set_source(h, 0);
    ak_ai_set_nr_attr(h, AI_NR_ATTR, 3);
    ak_ai_set_nr(h, 1);
    ak_ai_set_agc_attr(h, AI_AGC_ATTR, 5);
    ak_ai_set_agc(h, 1);
    ak_ai_set_aec_attr(h, AI_AEC_ATTR, 6);
    ak_ai_set_aec(h, 1);
    ak_ai_set_aslc_attr(h, AI_ASLC_ATTR, 3);
    const auto eq = audio_eq_attr();
    ak_ai_set_eq_attr(h, eq.data(), int(eq.size()));
    ak_ai_set_eq(h, 0);
    // Stored last, once the device is configured; a failed open leaves -1, so a pass with the
    // request set tries again.
    a.handle = h;
}

void audio_input_pass(void)
{
    audio_input_t &a = ain();
    std::lock_guard<std::mutex> g(a.lock);
    // Also closes the device the task opened at its start if nobody has asked for it by then.
    if (a.req == 0 && a.handle >= 0) {
        ak_ai_stop_capture(a.handle);
        ak_ai_set_aec(a.handle, 0);
        ak_ai_close(a.handle);
        a.handle = -1;
        a.aec_ok = 0;
        a.aec_count = 0;
        printf("##### audio input close success ! \n");
    } else if (a.req == 1 && a.handle < 0) {
        audio_input_open();
        if (a.handle < 0)
            return;
        int h = -1;
        ak_ai_get_handle_id(0, &h);
        a.handle = h;
        ak_ai_clear_frame_buffer(h);
        ak_ai_start_capture(h);
        // The open switched cancellation on; this turns it off so that the frame count starts from
        // zero.
        aec_off(a);
        printf("##### audio input open success ! \n");
    } else if (a.req == 1 && a.handle >= 0) {
        ak_audio_frame_t f;
        if (ak_ai_get_frame(a.handle, &f) != 0)
            return;
        // From here to the release there must be no early return, or the frame would not be given
        // back.
        if (a.consumers & AUDIO_INPUT_RECORD) {
            video_record_audio_put(f.data, f.len);
            if (a.aec_ok && !(a.consumers & AUDIO_INPUT_APP)) {
                aec_off(a);
                printf("########## audio input aec dsiable ###############\n");
            }
        }
        if (vamo_api_viewer_count() > 0)
            frame_to_cloud(a, f.data, f.len);
        ak_ai_release_frame(a.handle, &f);
    }
}
