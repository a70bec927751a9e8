// Audio on the simulated board. The microphone delivers 40 ms frames of a tone or a WAV file
// as the board clock passes, or the sound of the door station whose audio line is switched to
// the unit; the speaker's queue drains at the sample rate on the board clock into a WAV sink,
// and senders wait for room as they would on the device.
#include "ak/ak_audio.h"
#include "board/board.h"
#include "board/board_gpio.h"
#include "board/board_media.h"
#include "video_file.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int AI_HANDLE = 0;
constexpr int AO_HANDLE = 0;
constexpr size_t WAV_HEADER = 44;

// ---- input --------------------------------------------------------------------------------

// The audio lines of the two door stations (GPIO 80 door 1, 79 door 2): high while that door
// station's line is switched to the unit, whose codec then hears the door, not the room.
constexpr int DOOR_AUDIO_LINES[] = {80, 79};
constexpr int DOORS = 2;

// A door station's sound: its camera's clip's sound track at the microphone's rate.
struct door_sound_t {
    std::string path;  // the clip it was decoded from ("" none yet)
    int rate = 0;
    std::vector<int16_t> pcm;  // empty: the clip has none (the room is heard)
};

struct ai_state_t {
    std::mutex lock;
    board_audio_in_report_t rep;
    int tone_hz = 1000, tone_amp = 8000;
    std::vector<int16_t> wav;  // loops when set
    door_sound_t door[DOORS];
    bool aec_broken = false;
    uint64_t start_ms = 0;
    uint64_t next_frame = 0;
    uint64_t sample_pos = 0;
    std::vector<uint8_t> frame;  // the frame handed out
    bool held = false;
};

ai_state_t &ai()
{
    static ai_state_t s;
    return s;
}

// The sound of door station n (0 or 1) at the microphone's rate, decoded once per clip; null
// when its camera plays no clip or the clip has no sound. Called with the input's lock held.
const std::vector<int16_t> *door_sound_locked(ai_state_t &s, int n)
{
    door_sound_t &d = s.door[n];
    const std::string path = board_video_input_file_get(n + 1);
    if (path != d.path || s.rep.sample_rate != d.rate) {
        d.path = path;
        d.rate = s.rep.sample_rate;
        d.pcm.clear();
        std::string why;
        if (!path.empty() && !video_file_sound(board_path(path), d.rate, &d.pcm, &why))
            fprintf(stderr, "board: door station %d: %s %s, the room is heard\n", n + 1, path.c_str(), why.c_str());
    }
    return d.pcm.empty() ? nullptr : &d.pcm;
}

// What the microphone's codec hears now: the sound of the door station whose audio line is
// switched to the unit (a call, a recording, a phone's talk), when it has one; else null, the
// room (the tone or the WAV file).
const std::vector<int16_t> *door_heard_locked(ai_state_t &s)
{
    for (int n = 0; n < DOORS; n++)
        if (board_gpio_level(DOOR_AUDIO_LINES[n]) == 1)
            return door_sound_locked(s, n);
    return nullptr;
}

bool ai_ok(int handle)
{
    return handle == AI_HANDLE && ai().rep.open;
}

int ai_words(std::vector<uint32_t> &dst, const uint32_t *words, int count)
{
    if (!words || count < 0 || count > 64)
        return -1;
    dst.assign(words, words + count);
    return 0;
}

uint16_t rd16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t rd32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// ---- output -------------------------------------------------------------------------------

struct ao_state_t {
    std::mutex lock;
    board_audio_out_report_t rep;
    ak_audio_param_t param{};
    int64_t queued = 0;        // bytes not yet played
    uint64_t last_us = 0;      // when the queue was last brought up to date
    uint64_t carry = 0;        // byte-microseconds not yet a whole byte
    FILE *wav = nullptr;       // the sink
    size_t kept = 0;           // bytes of the report's runs
    board_audio_out_listener_t listener = nullptr;
};

ao_state_t &ao()
{
    static ao_state_t s;
    return s;
}

uint64_t ao_byte_rate(const ak_audio_param_t &p)
{
    return uint64_t(p.sample_rate) * uint64_t(p.channel_num) * uint64_t(p.sample_bits / 8);
}

// Plays what the time since the last update allows.
void ao_drain_locked(ao_state_t &s)
{
    uint64_t now = board_mono_us();
    if (s.queued <= 0) {
        s.last_us = now;
        s.carry = 0;
        return;
    }
    uint64_t units = (now - s.last_us) * ao_byte_rate(s.param) + s.carry;
    s.last_us = now;
    uint64_t bytes = units / 1000000;
    s.carry = units % 1000000;
    if (int64_t(bytes) >= s.queued) {
        s.queued = 0;
        s.carry = 0;
    } else {
        s.queued -= int64_t(bytes);
    }
}

void wav_header(uint8_t *h, int channels, int rate, uint32_t data_len)
{
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data_len);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put32(h + 20, 1 | uint32_t(channels) << 16);
    put32(h + 24, uint32_t(rate));
    put32(h + 28, uint32_t(rate * channels * 2));
    put32(h + 32, uint32_t(channels * 2) | 16u << 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data_len);
}

// The sink file holds the current format's run: appended as it plays, its header kept right.
void ao_wav_append_locked(ao_state_t &s, const uint8_t *data, uint32_t len)
{
    if (!s.wav || s.rep.segments.empty())
        return;
    const board_audio_out_segment_t &seg = s.rep.segments.back();
    uint8_t h[WAV_HEADER];
    wav_header(h, seg.channels, seg.sample_rate, uint32_t(seg.pcm.size()));
    fseek(s.wav, 0, SEEK_END);
    fwrite(data, 1, len, s.wav);
    fseek(s.wav, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, s.wav);
    fflush(s.wav);
}

// The sink file anew: the header and the current run as the report keeps it.
void ao_wav_rewrite_locked(ao_state_t &s)
{
    if (!s.wav || s.rep.segments.empty())
        return;
    const board_audio_out_segment_t &seg = s.rep.segments.back();
    uint8_t h[WAV_HEADER];
    wav_header(h, seg.channels, seg.sample_rate, uint32_t(seg.pcm.size()));
    fflush(s.wav);
    if (ftruncate(fileno(s.wav), 0) != 0)
        return;
    rewind(s.wav);
    fwrite(h, 1, sizeof h, s.wav);
    fwrite(seg.pcm.data(), 1, seg.pcm.size(), s.wav);
    fflush(s.wav);
}

// Forgets the oldest frames of the report until they hold `bytes`, a sum of whole frames.
void ao_frames_forget_locked(ao_state_t &s, size_t bytes)
{
    auto &lens = s.rep.frame_lens;
    size_t n = 0;
    for (size_t sum = 0; n < lens.size() && sum < bytes; n++)
        sum += lens[n];
    lens.erase(lens.begin(), lens.begin() + ptrdiff_t(n));
}

// Keeps the report (and the sink with it) to its last stretch: whole runs beyond those kept go
// first, then the oldest frames beyond the bytes kept, with the runs they leave empty.
void ao_report_trim_locked(ao_state_t &s)
{
    auto &segs = s.rep.segments;
    while (segs.size() > BOARD_AUDIO_OUT_RUNS_KEPT) {
        size_t bytes = segs.front().pcm.size();
        ao_frames_forget_locked(s, bytes);
        s.kept -= bytes;
        segs.erase(segs.begin());
    }
    if (s.kept <= BOARD_AUDIO_OUT_KEPT + BOARD_AUDIO_OUT_KEPT_OVER)
        return;
    auto &lens = s.rep.frame_lens;
    size_t bytes = 0, frames = 0;
    while (frames < lens.size() && s.kept - bytes > BOARD_AUDIO_OUT_KEPT)
        bytes += lens[frames++];
    lens.erase(lens.begin(), lens.begin() + ptrdiff_t(frames));
    s.kept -= bytes;
    // A frame lies whole in one run: the bytes go from the front of the runs, run by run.
    bool current_cut = false;
    while (!segs.empty()) {
        auto &pcm = segs.front().pcm;
        size_t cut = std::min(bytes, pcm.size());
        pcm.erase(pcm.begin(), pcm.begin() + ptrdiff_t(cut));
        bytes -= cut;
        if (segs.size() == 1) {
            current_cut = cut > 0;
            break;
        }
        if (!pcm.empty())
            break;
        segs.erase(segs.begin());
    }
    if (current_cut)
        ao_wav_rewrite_locked(s);
}

void ao_segment_start_locked(ao_state_t &s)
{
    if (s.wav)
        fclose(s.wav);
    board_mkdirs("/var/board");
    s.wav = board_fopen(BOARD_AUDIO_OUT_WAV, "wb");
    if (s.wav) {
        uint8_t h[WAV_HEADER];
        wav_header(h, s.param.channel_num, s.param.sample_rate, 0);
        fwrite(h, 1, sizeof h, s.wav);
        fflush(s.wav);
    }
    board_audio_out_segment_t seg;
    seg.channels = s.param.channel_num;
    seg.sample_rate = s.param.sample_rate;
    s.rep.segments.push_back(std::move(seg));
    ao_report_trim_locked(s);
}

bool ao_param_ok(const ak_audio_param_t *p)
{
    return p && p->sample_bits == 16 && p->channel_num >= 1 && p->channel_num <= 2 && p->sample_rate >= 8000 &&
           p->sample_rate <= 48000;
}

bool ao_ok(int handle)
{
    return handle == AO_HANDLE && ao().rep.open;
}

}  // namespace

// ---- board configuration of the microphone ------------------------------------------------------

void board_audio_in_tone(int freq_hz, int amplitude)
{
    std::lock_guard<std::mutex> g(ai().lock);
    ai().tone_hz = freq_hz;
    ai().tone_amp = amplitude;
    ai().wav.clear();
}

int board_audio_in_wav(const std::string &device_path)
{
    std::string data;
    if (!board_read_file(device_path, data) || data.size() < WAV_HEADER)
        return -1;
    auto *p = reinterpret_cast<const uint8_t *>(data.data());
    if (std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return -1;
    // Walk the chunks for "fmt " and "data"; every length is checked against the file.
    size_t pos = 12;
    bool fmt_ok = false;
    while (pos + 8 <= data.size()) {
        uint32_t len = rd32(p + pos + 4);
        if (len > data.size() - pos - 8)
            return -1;
        if (std::memcmp(p + pos, "fmt ", 4) == 0 && len >= 16)
            fmt_ok = rd16(p + pos + 8) == 1 && rd16(p + pos + 10) == 1 && rd16(p + pos + 22) == 16;
        if (std::memcmp(p + pos, "data", 4) == 0) {
            if (!fmt_ok || len < 2)
                return -1;
            std::lock_guard<std::mutex> g(ai().lock);
            ai().wav.resize(len / 2);
            std::memcpy(ai().wav.data(), p + pos + 8, (len / 2) * 2);
            return 0;
        }
        pos += 8 + len + (len & 1);
    }
    return -1;
}

void board_audio_in_aec_broken(bool broken)
{
    std::lock_guard<std::mutex> g(ai().lock);
    ai().aec_broken = broken;
}

board_audio_in_report_t board_audio_in_report()
{
    std::lock_guard<std::mutex> g(ai().lock);
    return ai().rep;
}

// ---- ak_ai --------------------------------------------------------------------------------------

int ak_ai_open(const ak_audio_param_t *param)
{
    std::lock_guard<std::mutex> g(ai().lock);
    if (!param || param->dev_id != 0 || param->sample_bits != 16 || param->channel_num != 1 ||
        param->sample_rate < 8000 || param->sample_rate > 48000 || ai().rep.open)
        return -1;
    ai().rep = board_audio_in_report_t{};
    ai().rep.open = true;
    ai().rep.sample_rate = param->sample_rate;
    ai().rep.channels = param->channel_num;
    ai().rep.bits = param->sample_bits;
    return 0;
}

int ak_ai_get_handle_id(int dev, int *handle)
{
    std::lock_guard<std::mutex> g(ai().lock);
    if (dev != 0 || !handle || !ai().rep.open)
        return -1;
    *handle = AI_HANDLE;
    return 0;
}

int ak_ai_close(int handle)
{
    std::lock_guard<std::mutex> g(ai().lock);
    if (!ai_ok(handle))
        return -1;
    ai().rep.open = false;
    ai().rep.capturing = false;
    return 0;
}

#define AI_SET(field)                                                                                              \
    std::lock_guard<std::mutex> g(ai().lock);                                                                      \
    if (!ai_ok(handle))                                                                                            \
        return -1;                                                                                                 \
    ai().rep.field

int ak_ai_set_gain(int handle, int gain)
{
    AI_SET(gain) = gain;
    return 0;
}

int ak_ai_set_volume(int handle, int volume)
{
    AI_SET(volume) = volume;
    return 0;
}

int ak_ai_set_source(int handle, int source)
{
    AI_SET(source) = source;
    return 0;
}

int ak_ai_set_nr(int handle, int enable)
{
    AI_SET(nr_on) = enable != 0;
    return 0;
}

int ak_ai_set_agc(int handle, int enable)
{
    AI_SET(agc_on) = enable != 0;
    return 0;
}

int ak_ai_set_eq(int handle, int enable)
{
    AI_SET(eq_on) = enable != 0;
    return 0;
}

int ak_ai_set_aec(int handle, int enable)
{
    AI_SET(aec_on) = enable != 0;
    if (enable)
        ai().rep.aec_switches++;
    return 0;
}

#undef AI_SET

int ak_ai_set_nr_attr(int handle, const uint32_t *words, int count)
{
    std::lock_guard<std::mutex> g(ai().lock);
    return ai_ok(handle) ? ai_words(ai().rep.nr_attr, words, count) : -1;
}

int ak_ai_set_agc_attr(int handle, const uint32_t *words, int count)
{
    std::lock_guard<std::mutex> g(ai().lock);
    return ai_ok(handle) ? ai_words(ai().rep.agc_attr, words, count) : -1;
}

int ak_ai_set_aec_attr(int handle, const uint32_t *words, int count)
{
    std::lock_guard<std::mutex> g(ai().lock);
    return ai_ok(handle) ? ai_words(ai().rep.aec_attr, words, count) : -1;
}

int ak_ai_set_aslc_attr(int handle, const uint32_t *words, int count)
{
    std::lock_guard<std::mutex> g(ai().lock);
    return ai_ok(handle) ? ai_words(ai().rep.aslc_attr, words, count) : -1;
}

int ak_ai_set_eq_attr(int handle, const void *record, int size)
{
    std::lock_guard<std::mutex> g(ai().lock);
    if (!ai_ok(handle) || !record || size <= 0)
        return -1;
    const auto *b = static_cast<const uint8_t *>(record);
    ai().rep.eq_attr.assign(b, b + size);
    return 0;
}

int ak_ai_get_aec_attr(int handle, ak_ai_aec_attr_t *attr)
{
    std::lock_guard<std::mutex> g(ai().lock);
    if (!ai_ok(handle) || !attr)
        return -1;
    std::memset(attr, 0, sizeof *attr);
    for (size_t i = 0; i < 4 && i < ai().rep.aec_attr.size(); i++)
        attr->words[i] = ai().rep.aec_attr[i];
    attr->words[4] = ai().rep.aec_on && !ai().aec_broken;
    return 0;
}

int ak_ai_clear_frame_buffer(int handle)
{
    std::lock_guard<std::mutex> g(ai().lock);
    if (!ai_ok(handle))
        return -1;
    ai().start_ms = board_mono_ms();
    ai().next_frame = 0;
    return 0;
}

int ak_ai_start_capture(int handle)
{
    std::lock_guard<std::mutex> g(ai().lock);
    if (!ai_ok(handle))
        return -1;
    ai().rep.capturing = true;
    ai().start_ms = board_mono_ms();
    ai().next_frame = 0;
    return 0;
}

int ak_ai_stop_capture(int handle)
{
    std::lock_guard<std::mutex> g(ai().lock);
    if (!ai_ok(handle))
        return -1;
    ai().rep.capturing = false;
    return 0;
}

int ak_ai_get_frame(int handle, ak_audio_frame_t *frame)
{
    std::lock_guard<std::mutex> g(ai().lock);
    ai_state_t &s = ai();
    if (!ai_ok(handle) || !frame || !s.rep.capturing || s.held)
        return -1;
    uint64_t now = board_mono_ms();
    if (now < s.start_ms + (s.next_frame + 1) * uint64_t(AK_AI_FRAME_MS))
        return -1;
    size_t samples = size_t(s.rep.sample_rate) * AK_AI_FRAME_MS / 1000;
    s.frame.resize(samples * 2);
    const std::vector<int16_t> *door = door_heard_locked(s);
    for (size_t i = 0; i < samples; i++, s.sample_pos++) {
        int16_t v;
        if (door)
            v = (*door)[s.sample_pos % door->size()];
        else if (!s.wav.empty())
            v = s.wav[s.sample_pos % s.wav.size()];
        else
            v = int16_t(std::lround(s.tone_amp * std::sin(2.0 * M_PI * s.tone_hz * double(s.sample_pos) / s.rep.sample_rate)));
        s.frame[2 * i] = uint8_t(v);
        s.frame[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    frame->data = s.frame.data();
    frame->len = uint32_t(s.frame.size());
    frame->seq_no = uint32_t(s.next_frame);
    frame->ts_ms = s.start_ms + s.next_frame * uint64_t(AK_AI_FRAME_MS);
    s.next_frame++;
    s.held = true;
    return 0;
}

int ak_ai_release_frame(int handle, ak_audio_frame_t *frame)
{
    std::lock_guard<std::mutex> g(ai().lock);
    if (handle != AI_HANDLE || !frame)
        return -1;
    ai().held = false;
    return 0;
}

// ---- board view of the speaker ------------------------------------------------------------------

board_audio_out_report_t board_audio_out_report()
{
    std::lock_guard<std::mutex> g(ao().lock);
    return ao().rep;
}

void board_audio_out_clear()
{
    std::lock_guard<std::mutex> g(ao().lock);
    ao().rep.frame_lens.clear();
    ao().rep.segments.clear();
    ao().kept = 0;
    ao().rep.opens = 0;
    ao().rep.resets = 0;
    if (ao().rep.open)
        ao_segment_start_locked(ao());
}

void board_audio_out_listen(board_audio_out_listener_t listener)
{
    std::lock_guard<std::mutex> g(ao().lock);
    ao().listener = listener;
}

// ---- ak_ao --------------------------------------------------------------------------------------

int ak_ao_open(const ak_audio_param_t *param)
{
    std::lock_guard<std::mutex> g(ao().lock);
    ao_state_t &s = ao();
    if (!ao_param_ok(param) || s.rep.open)
        return -1;
    s.param = *param;
    s.rep.open = true;
    s.rep.opens++;
    s.queued = 0;
    s.last_us = board_mono_us();
    ao_segment_start_locked(s);
    return AO_HANDLE;
}

int ak_ao_close(int handle)
{
    std::lock_guard<std::mutex> g(ao().lock);
    if (!ao_ok(handle))
        return -1;
    if (ao().wav)
        fclose(ao().wav);
    ao().wav = nullptr;
    ao().rep.open = false;
    ao().queued = 0;
    return 0;
}

int ak_ao_reset_params(int handle, const ak_audio_param_t *param)
{
    std::lock_guard<std::mutex> g(ao().lock);
    ao_state_t &s = ao();
    if (!ao_ok(handle) || !ao_param_ok(param))
        return -1;
    ao_drain_locked(s);
    s.param = *param;
    s.queued = 0;  // a reset drops what was still queued, as the device does
    if (s.listener)
        s.listener(nullptr, 0, s.param.sample_rate, s.param.channel_num);
    s.rep.resets++;
    ao_segment_start_locked(s);
    return 0;
}

#define AO_SET(field)                                                                                              \
    std::lock_guard<std::mutex> g(ao().lock);                                                                      \
    if (!ao_ok(handle))                                                                                            \
        return -1;                                                                                                 \
    ao().rep.field

int ak_ao_set_gain(int handle, int gain)
{
    AO_SET(gain) = gain;
    return 0;
}

int ak_ao_set_volume(int handle, int volume)
{
    AO_SET(volume) = volume;
    return 0;
}

int ak_ao_enable_speaker(int handle, int enable)
{
    AO_SET(speaker_on) = enable != 0;
    return 0;
}

int ak_ao_set_nr(int handle, int enable)
{
    AO_SET(nr_on) = enable != 0;
    return 0;
}

int ak_ao_set_eq(int handle, int enable)
{
    AO_SET(eq_on) = enable != 0;
    return 0;
}

#undef AO_SET

int ak_ao_set_nr_attr(int handle, const uint32_t *words, int count)
{
    std::lock_guard<std::mutex> g(ao().lock);
    if (!ao_ok(handle) || !words || count <= 0)
        return -1;
    ao().rep.nr_attr.assign(words, words + count);
    return 0;
}

int ak_ao_set_aslc_attr(int handle, const uint32_t *words, int count)
{
    std::lock_guard<std::mutex> g(ao().lock);
    if (!ao_ok(handle) || !words || count <= 0)
        return -1;
    ao().rep.aslc_attr.assign(words, words + count);
    return 0;
}

int ak_ao_set_eq_attr(int handle, const void *record, int size)
{
    std::lock_guard<std::mutex> g(ao().lock);
    if (!ao_ok(handle) || !record || size <= 0)
        return -1;
    const auto *b = static_cast<const uint8_t *>(record);
    ao().rep.eq_attr.assign(b, b + size);
    return 0;
}

int ak_ao_send_frame(int handle, const uint8_t *data, uint32_t len)
{
    if (!data || len == 0 || len > uint32_t(BOARD_AUDIO_OUT_QUEUE))
        return -1;
    for (;;) {
        uint64_t wait_us;
        {
            std::lock_guard<std::mutex> g(ao().lock);
            ao_state_t &s = ao();
            if (!ao_ok(handle))
                return -1;
            ao_drain_locked(s);
            if (s.queued + int64_t(len) <= BOARD_AUDIO_OUT_QUEUE) {
                if (s.queued == 0)
                    s.last_us = board_mono_us();
                s.queued += len;
                s.rep.frame_lens.push_back(len);
                auto &pcm = s.rep.segments.back().pcm;
                pcm.insert(pcm.end(), data, data + len);
                s.kept += len;
                ao_wav_append_locked(s, data, len);
                ao_report_trim_locked(s);
                if (s.listener && s.rep.speaker_on)
                    s.listener(data, len, s.param.sample_rate, s.param.channel_num);
                return int(len);
            }
            uint64_t over = uint64_t(s.queued + int64_t(len) - BOARD_AUDIO_OUT_QUEUE);
            wait_us = over * 1000000 / std::max<uint64_t>(1, ao_byte_rate(s.param)) + 1;
        }
        board_sleep_us(wait_us);
    }
}

int ak_ao_get_buf_status(int handle, ak_ao_buf_status_t *status)
{
    std::lock_guard<std::mutex> g(ao().lock);
    if (!ao_ok(handle) || !status)
        return -1;
    ao_drain_locked(ao());
    status->total = BOARD_AUDIO_OUT_QUEUE;
    status->queued = int32_t(ao().queued);
    return 0;
}
