// Audio output: every player writes 16-bit PCM here from its own thread; it is staged and
// sent to the platform in frames of exactly 2048 bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ak/ak_audio.h"
#include "audio.h"
#include "board/board.h"
#include "dev_common.h"
#include "watchdog.h"

namespace {

constexpr int RESET_POLLS = 100;
constexpr int RESET_POLL_MS = 10;
constexpr int VOLUME_MAX = 100;

const uint32_t AO_NR_ATTR[] = {65511, 0, 1};
const uint32_t AO_ASLC_ATTR[] = {9830, 1, 0};

// The equaliser record: two 0 words, the ten band frequencies (Hz), five 0 words, ten 16-bit
// gains, ten 16-bit band types, seven 0 words; little-endian.
constexpr int EQ_BANDS = 10;
constexpr uint32_t EQ_BAND_HZ[EQ_BANDS] = {50, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr uint16_t EQ_BAND_GAIN = 717;
constexpr uint16_t EQ_BAND_TYPE[EQ_BANDS] = {1, 5, 5, 5, 5, 5, 5, 5, 5, 5};
constexpr int EQ_LEAD_WORDS = 2, EQ_MID_WORDS = 5, EQ_TAIL_WORDS = 7;
static_assert((EQ_LEAD_WORDS + EQ_BANDS + EQ_MID_WORDS + EQ_TAIL_WORDS) * 4 + 2 * EQ_BANDS * 2 ==
                  AUDIO_EQ_ATTR_BYTES,
              "equaliser record size");

size_t put_le(uint8_t *at, uint32_t v, size_t bytes)
{
    for (size_t i = 0; i < bytes; i++)
        at[i] = uint8_t(v >> (8 * i));
    return bytes;
}

struct audio_output_t {
    std::mutex lock;
    bool inited = false;
    int handle = -1;
    int32_t channels = 0;
    int32_t rate = 48000;
    unsigned volume = VOLUME_MAX;
    uint8_t stage[AUDIO_OUT_STAGE] = {0};
    int fill = 0;
};

audio_output_t &aout()
{
    static audio_output_t s;
    return s;
}

void device_open_locked(audio_output_t &o, const char *who, int line)
{
    const ak_audio_param_t p = {o.rate, 16, o.channels, 0};
    o.handle = ak_ao_open(&p);
    printf("[%s:%d]  channel:%d,smaple:%d\n", who, line, int(o.channels), int(o.rate));
    if (o.handle < 0)
        return;
    ak_ao_set_gain(o.handle, 3);
    ak_ao_set_volume(o.handle, 1);
    ak_ao_enable_speaker(o.handle, 1);
    ak_ao_set_nr_attr(o.handle, AO_NR_ATTR, 3);
    ak_ao_set_nr(o.handle, 1);
    ak_ao_set_aslc_attr(o.handle, AO_ASLC_ATTR, 3);
    const auto eq = audio_eq_attr();
    ak_ao_set_eq_attr(o.handle, eq.data(), int(eq.size()));
    ak_ao_set_eq(o.handle, 0);
}

// Sends whole frames while more than one frame is staged.
void stage_flush_locked(audio_output_t &o)
{
    while (o.fill > AUDIO_OUT_FRAME) {
        if (o.handle >= 0)
            ak_ao_send_frame(o.handle, o.stage, AUDIO_OUT_FRAME);
        std::memmove(o.stage, o.stage + AUDIO_OUT_FRAME, size_t(o.fill - AUDIO_OUT_FRAME));
        o.fill -= AUDIO_OUT_FRAME;
    }
}

// Waits until the queue has room for bytes more (or all it holds), without the lock: the frames
// then go out under it at once. A writer that waited for room under the lock (the ring's decoder
// writes back to back) would keep the screens' calls of this module (a speaker reset, the
// volume) waiting for as long as it plays, each of its releases taken back at once.
void room_wait(int bytes)
{
    audio_output_t &o = aout();
    for (;;) {
        int h;
        int32_t byte_rate;
        {
            std::lock_guard<std::mutex> g(o.lock);
            h = o.handle;
            byte_rate = o.rate * o.channels * 2;
        }
        ak_ao_buf_status_t st{};
        if (h < 0 || byte_rate <= 0 || ak_ao_get_buf_status(h, &st) != 0)
            return;
        int64_t over = int64_t(st.queued) + std::min(bytes, st.total) - st.total;
        if (over <= 0)
            return;
        board_sleep_us(uint64_t(over) * 1000000u / uint64_t(byte_rate) + 1);
    }
}

}  // namespace

std::array<uint8_t, AUDIO_EQ_ATTR_BYTES> audio_eq_attr(void)
{
    std::array<uint8_t, AUDIO_EQ_ATTR_BYTES> rec{};
    size_t at = EQ_LEAD_WORDS * 4;
    for (uint32_t hz : EQ_BAND_HZ)
        at += put_le(rec.data() + at, hz, 4);
    at += EQ_MID_WORDS * 4;
    for (int i = 0; i < EQ_BANDS; i++)
        at += put_le(rec.data() + at, EQ_BAND_GAIN, 2);
    for (uint16_t type : EQ_BAND_TYPE)
        at += put_le(rec.data() + at, type, 2);
    return rec;  // the last seven words stay 0
}

int audio_output_init(void)
{
    audio_output_t &o = aout();
    if (o.inited) {
        printf("audio ouput It's already initialized \n");
        return 0;
    }
    o.inited = true;
    return 1;
}

void audio_output_device_open(void)
{
    audio_output_t &o = aout();
    std::lock_guard<std::mutex> g(o.lock);
    if (o.handle < 0)
        device_open_locked(o, __func__, __LINE__);
}

int audio_output_device_reset(int32_t channels, int32_t rate)
{
    audio_output_t &o = aout();
    {
        std::lock_guard<std::mutex> g(o.lock);
        if (o.handle < 0) {
            o.channels = channels;
            o.rate = rate;
            device_open_locked(o, __func__, __LINE__);
        } else if (o.channels != channels || o.rate != rate) {
            printf("The device has been turned on, but the parameters are inconsistent \n");
            o.channels = channels;
            o.rate = rate;
            printf("[%s:%d]  channel:%d,smaple:%d\n", __func__, __LINE__, int(channels), int(rate));
            const ak_audio_param_t p = {rate, 16, channels, 0};
            ak_ao_reset_params(o.handle, &p);
        }
    }
    // Up to a second while another writer (a phone's talk) keeps the queue full: in the GUI
    // thread (a screen's enter) each poll is a deliberate wait, not a stall.
    int i = 0;
    for (; i < RESET_POLLS; i++) {
        if (audio_output_buffered_get() <= AUDIO_OUT_FRAME)
            break;
        watch_dog_wait_ms(RESET_POLL_MS);
    }
    if (i == RESET_POLLS)
        printf("query audio buffer timeout!!!\n");
    return 1;
}

int audio_output_write(const uint8_t *pcm, int len)
{
    audio_output_t &o = aout();
    if (!pcm || len <= 0)
        return 1;
    room_wait(len);
    std::lock_guard<std::mutex> g(o.lock);
    if (o.handle < 0)
        device_open_locked(o, __func__, __LINE__);
    // Scaled in pieces the scaler takes, so that a long write at a low volume loses nothing.
    int done = 0;
    while (done < len) {
        int piece = len - done;
        const uint8_t *src = pcm + done;
        if (o.volume != VOLUME_MAX) {
            piece = std::min(piece, PCM_VOLUME_BUF_SIZE);
            uint8_t *scaled = nullptr;
            if (pcm16bit_volume_set(src, piece, &scaled, int(o.volume)) && scaled)
                src = scaled;
        }
        int off = 0;
        while (off < piece) {
            int take = std::min(piece - off, AUDIO_OUT_STAGE - o.fill);
            std::memcpy(o.stage + o.fill, src + off, size_t(take));
            o.fill += take;
            off += take;
            stage_flush_locked(o);
            if (take == 0)
                break;  // cannot happen: a flush always leaves room
        }
        done += piece;
    }
    return 1;
}

void audio_output_buffer_clear(void)
{
    audio_output_t &o = aout();
    std::lock_guard<std::mutex> g(o.lock);
    std::memset(o.stage, 0, sizeof o.stage);
    o.fill = 0;
}

int audio_output_volume_set(unsigned volume)
{
    if (volume > VOLUME_MAX)
        return 0;
    std::lock_guard<std::mutex> g(aout().lock);
    aout().volume = volume;
    return 1;
}

unsigned audio_output_volume_get(void)
{
    return aout().volume;
}

int32_t audio_output_buffered_get(void)
{
    int h = aout().handle;
    ak_ao_buf_status_t st{};
    if (h < 0 || ak_ao_get_buf_status(h, &st) != 0)
        return -1;
    return st.queued;
}

int audio_output_drain_wait(int ms)
{
    int32_t left = 0;
    for (int i = 0; i < ms; i++) {
        left = audio_output_buffered_get();
        if (left <= 0)
            return 1;
        board_sleep_ms(1);
    }
    printf("audio output buffer query timeout :%d \n", 0);
    return 0;
}

int audio_output_device_close(void)
{
    audio_output_t &o = aout();
    std::lock_guard<std::mutex> g(o.lock);
    if (o.handle >= 0)
        ak_ao_close(o.handle);
    o.handle = -1;
    return 1;
}

int audio_output_flush(void)
{
    audio_output_t &o = aout();
    std::lock_guard<std::mutex> g(o.lock);
    if (o.fill == 0 || o.handle < 0)
        return 0;
    std::memset(o.stage + o.fill, 0, size_t(AUDIO_OUT_FRAME - o.fill));
    ak_ao_send_frame(o.handle, o.stage, AUDIO_OUT_FRAME);
    std::memset(o.stage, 0, sizeof o.stage);
    o.fill = 0;
    return 1;
}

int audio_output_staged_get(void)
{
    std::lock_guard<std::mutex> g(aout().lock);
    return aout().fill;
}
