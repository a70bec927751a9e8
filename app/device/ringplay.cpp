// Ring-tone player: requests arrive on a System V queue; one thread plays raw PCM (a file or
// the key tone inside the resource pack) or MP3 decoded with libmad into the audio output.
#include "ringplay.h"

#include <mad.h>
#include <pthread.h>
#include <sys/msg.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ak/ak_platform.h"
#include "audio.h"
#include "board/board.h"
#include "dev_common.h"
#include "user_data.h"
#include "watchdog.h"

const ring_table_row_t ring_table[RING_TABLE_ROWS] = {
    {nullptr, 0, 1, 8000, 1},
    {"ring_01.mp3", 1, 1, 16000, 0},
    {"ring_02.mp3", 1, 1, 16000, 0},
    {"ring_03.mp3", 1, 1, 16000, 0},
    {"ring_04.mp3", 1, 1, 16000, 0},
    {"ring_05.mp3", 1, 1, 16000, 0},
    {"ring_06.mp3", 1, 1, 16000, 0},
    {"ring_07.mp3", 1, 1, 16000, 0},
    {"ring_08.mp3", 1, 1, 16000, 0},
    {"ring_09.mp3", 1, 1, 16000, 0},
    {"ring_10.mp3", 1, 1, 16000, 0},
    {"ring_11.mp3", 1, 1, 16000, 0},
    {"ring_12.mp3", 1, 1, 16000, 0},
    {"unlock.mp3", 1, 1, 16000, 0},
    {"alarm.mp3", 1, 1, 16000, 0},
    {"internal_call.mp3", 1, 1, 16000, 0},
    {"message_english.mp3", 1, 1, 16000, 0},
    {"message_chinese.mp3", 1, 1, 16000, 0},
    {"message_french.mp3", 1, 1, 16000, 0},
    {"message_italian.mp3", 1, 1, 16000, 0},
    {"message_russian.mp3", 1, 1, 16000, 0},
    {"unlock.pcm", 0, 1, 16000, 0},
    {"unlock_message.mp3", 1, 1, 16000, 0},
    {"nobody_home.mp3", 1, 1, 16000, 0},
};

namespace {

constexpr int RINGPLAY_PASS_MS = 10;
constexpr int RINGPLAY_PACK_GAP_MS = 10;
constexpr int RINGPLAY_STOP_TRIES = 500;
constexpr int RINGPLAY_ROOM_WAIT_MS = 1;  // a post into a full queue tries again this often
constexpr int RINGPLAY_ROOM_WAITS = 1000;  // and gives up after this many tries
constexpr int MP3_RESET_DRAIN_MS = 3000;
constexpr int MP3_SHORT_FRAME = 1152;
constexpr int VOLUME_FULL = 100;
// The body size the send failure line gives.
constexpr int RINGPLAY_SEND_SIZE_SHOWN = 24;

struct ringplay_state_t {
    std::mutex lock;  // guards the stop flag for posts and the play start
    bool inited = false;
    int queue = -1;
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> playing{0};
    std::atomic<uint8_t> keytone_disabled{0};
    std::atomic<uint8_t> disabled{0};
    std::atomic<int32_t> keytone_volume{VOLUME_FULL};
    std::mutex keytone_lock;
    rom_img_dsc_t keytone{};
    // MP3 output, player thread only.
    uint8_t force_reset = 1;
    int32_t cur_rate = 0;
    uint8_t *batch = nullptr;
    int batch_fill = 0;
};

ringplay_state_t &rp()
{
    static ringplay_state_t *s = new ringplay_state_t;  // never destroyed: the module's thread uses it until the exit
    return *s;
}

bool stopped()
{
    return rp().stop.load() != 0;
}

// ---- MP3 through libmad ---------------------------------------------------------------------------

struct mp3_input_t {
    uint8_t source;  // 0 file, 1 memory
    FILE *file;
    const uint8_t *mem;
    uint32_t pos;
    uint8_t *buf;
    uint32_t total;
    uint32_t fill;
    bool guard_added;  // the zero bytes libmad needs to finish the last frame
};

mad_flow mp3_input(void *data, mad_stream *stream)
{
    auto *in = static_cast<mp3_input_t *>(data);
    if (stopped())
        return MAD_FLOW_STOP;
    uint32_t keep = 0;
    if (stream->next_frame) {
        keep = uint32_t(in->buf + in->fill - stream->next_frame);
        std::memmove(in->buf, stream->next_frame, keep);
    }
    uint32_t room = RING_MP3_INPUT - keep;
    uint32_t got = 0;
    if (in->source == 0) {
        got = uint32_t(fread(in->buf + keep, 1, room, in->file));
    } else if (in->pos < in->total) {
        got = std::min(room, in->total - in->pos);
        std::memcpy(in->buf + keep, in->mem + in->pos, got);
        in->pos += got;
    }
    if (got == 0) {
        if (in->guard_added || room < MAD_BUFFER_GUARD)
            return MAD_FLOW_STOP;
        std::memset(in->buf + keep, 0, MAD_BUFFER_GUARD);
        got = MAD_BUFFER_GUARD;
        in->guard_added = true;
    }
    in->fill = keep + got;
    mad_stream_buffer(stream, in->buf, in->fill);
    return MAD_FLOW_CONTINUE;
}

// Writes the batch in pieces of at most RING_PCM_PIECE; false when stopped before a piece.
bool batch_write(ringplay_state_t &s)
{
    int off = 0;
    while (off < s.batch_fill) {
        if (stopped())
            return false;
        int piece = std::min(RING_PCM_PIECE, s.batch_fill - off);
        audio_output_write(s.batch + off, piece);
        if (!intercom_door_tone_active())
            ring_amp_enable(1);
        off += piece;
    }
    s.batch_fill = 0;
    return true;
}

inline int16_t mad_to_s16(mad_fixed_t v)
{
    v += 1L << (MAD_F_FRACBITS - 16);
    if (v >= MAD_F_ONE)
        v = MAD_F_ONE - 1;
    else if (v < -MAD_F_ONE)
        v = -MAD_F_ONE;
    return int16_t(v >> (MAD_F_FRACBITS + 1 - 16));
}

mad_flow mp3_output(void *, mad_header const *, mad_pcm *pcm)
{
    ringplay_state_t &s = rp();
    if (stopped())
        return MAD_FLOW_STOP;
    if (s.force_reset || int32_t(pcm->samplerate) != s.cur_rate) {
        ring_amp_enable(0);
        audio_output_drain_wait(MP3_RESET_DRAIN_MS);
        printf("======[%s]====[%d]=======\n", "mp3_output", 416);
        audio_output_device_reset(1, int32_t(pcm->samplerate));
        s.force_reset = 0;
        s.cur_rate = int32_t(pcm->samplerate);
        s.batch_fill = 0;
    }
    if (!s.batch) {
        s.batch = static_cast<uint8_t *>(ak_mem_alloc_(AK_MEM_KIND_NORMAL, RING_MP3_BATCH, "mp3 batch", 0));
        if (!s.batch)
            return MAD_FLOW_STOP;
    }
    int bytes = int(pcm->length) * 2;
    if (bytes > RING_MP3_BATCH)
        return MAD_FLOW_STOP;
    if (bytes < MP3_SHORT_FRAME || s.batch_fill + bytes > RING_MP3_BATCH)
        if (!batch_write(s))
            return MAD_FLOW_STOP;
    for (unsigned i = 0; i < pcm->length; i++) {
        int16_t v = mad_to_s16(pcm->samples[0][i]);
        s.batch[s.batch_fill++] = uint8_t(v);
        s.batch[s.batch_fill++] = uint8_t(uint16_t(v) >> 8);
    }
    return MAD_FLOW_CONTINUE;
}

mad_flow mp3_error(void *, mad_stream *, mad_frame *)
{
    return MAD_FLOW_CONTINUE;
}

void mp3_decode(mp3_input_t &in)
{
    ringplay_state_t &s = rp();
    in.buf = static_cast<uint8_t *>(ak_mem_alloc_(AK_MEM_KIND_NORMAL, RING_MP3_INPUT, "mp3 input", 0));
    if (!in.buf)
        return;
    mad_decoder dec;
    mad_decoder_init(&dec, &in, mp3_input, nullptr, nullptr, mp3_output, mp3_error, nullptr);
    mad_decoder_run(&dec, MAD_DECODER_MODE_SYNC);
    mad_decoder_finish(&dec);
    // The last batch is played too, not left for the next tone's reset to drop.
    if (!stopped() && s.batch_fill > 0)
        batch_write(s);
    ak_mem_free(in.buf);
    in.buf = nullptr;
}

// Each player below returns false when its source is missing (nothing was played).
bool mp3_play_file(const std::string &path)
{
    FILE *f = board_fopen(path, "rb");
    if (!f) {
        printf("open %s failed \n", path.c_str());
        return false;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    mp3_input_t in{0, f, nullptr, 0, nullptr, uint32_t(size > 0 ? size : 0), 0, false};
    mp3_decode(in);
    fclose(f);
    return true;
}

// ---- raw PCM ------------------------------------------------------------------------------------

bool pcm_play_file(const std::string &path)
{
    FILE *f = board_fopen(path, "rb");
    if (!f) {
        printf("open %s failed \n", path.c_str());
        return false;
    }
    uint8_t piece[RING_PCM_PIECE];
    size_t n;
    while (!stopped() && (n = fread(piece, 1, sizeof piece, f)) > 0)
        audio_output_write(piece, int(n));
    fclose(f);
    return true;
}

// The pack item a descriptor names, checked against the loaded pack; nullptr when there is
// no pack (it comes with a later image) or the item lies outside it.
const uint8_t *pack_item(const rom_img_dsc_t &d, uint32_t *len)
{
    const uint8_t *base = get_rom_bin_base();
    uint32_t size = rom_bin_size_get();
    if (!base || d.tag != 'L' || d.location > size || d.extent > size - d.location)
        return nullptr;
    *len = d.extent;
    return base + d.location;
}

bool pcm_play_pack(const rom_img_dsc_t &d)
{
    uint32_t len = 0;
    const uint8_t *p = pack_item(d, &len);
    if (!p)
        return false;
    uint32_t pos = 0;
    while (!stopped()) {
        uint32_t left = len - pos;
        if (left <= uint32_t(RING_PCM_PIECE)) {
            if (left)
                audio_output_write(p + pos, int(left));
            break;
        }
        audio_output_write(p + pos, RING_PCM_PIECE);
        pos += RING_PCM_PIECE;
        board_sleep_ms(RINGPLAY_PACK_GAP_MS);
    }
    return true;
}

// ---- one request --------------------------------------------------------------------------------

std::string sd_ring_name(int index)
{
    const media_file_t *rec = media_file_get(MEDIA_KIND_SD_RING, index);
    if (!rec)
        return {};
    return std::string(rec->name, strnlen(rec->name, sizeof rec->name));
}

bool sd_music_play_decodec_mp3(int index)
{
    std::string name = sd_ring_name(index);
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    std::string path = std::string(RING_SD_DIR) + name;
    printf("music file_path display: [%s]", path.c_str());
    printf("play :%s \n", path.c_str());
    return mp3_play_file(path);
}

bool builtin_play(int index, int volume)
{
    const ring_table_row_t &row = ring_table[index];
    audio_output_device_reset(row.channels, row.rate);
    audio_output_volume_set(unsigned(volume));
    if (row.source == 1) {
        rom_img_dsc_t d;
        {
            std::lock_guard<std::mutex> g(rp().keytone_lock);
            d = rp().keytone;
        }
        if (row.is_mp3) {
            uint32_t len = 0;
            const uint8_t *p = pack_item(d, &len);
            if (!p)
                return false;
            mp3_input_t in{1, nullptr, p, 0, nullptr, len, 0, false};
            mp3_decode(in);
            return true;
        }
        return pcm_play_pack(d);
    }
    printf("play :%s \n", row.file);
    std::string path = std::string(RING_DIR) + "/" + row.file;
    return row.is_mp3 ? mp3_play_file(path) : pcm_play_file(path);
}

void ringplay_drain_wait()
{
    while (!stopped() && audio_output_buffered_get() > 0)
        board_sleep_ms(RINGPLAY_PASS_MS);
}

// Clears the stop flag for the pending request unless a request was posted since the queue
// was found empty: that post's stop would be lost, so the new request is read first (it
// replaces this one, or is dropped and this one starts on the next pass).
bool play_start(ringplay_state_t &s)
{
    std::lock_guard<std::mutex> g(s.lock);
    if (ringplay_request_waiting())
        return false;
    s.stop = 0;
    return true;
}

// False when the request did not start because another one waits.
bool play(const ringplay_body_t &req)
{
    ringplay_state_t &s = rp();
    if (!play_start(s))
        return false;
    if (req.start_cb)
        req.start_cb(req.index);
    do {
        audio_output_buffer_clear();
        // A source that cannot be opened plays nothing this time; the repeat tries it again.
        if (req.sd_source) {
            s.force_reset = 1;
            audio_output_volume_set(unsigned(req.volume));
            sd_music_play_decodec_mp3(req.index);
        } else {
            builtin_play(req.index, req.volume);
        }
        // The staged end of the tone is played, not left waiting for the next write.
        if (!stopped())
            audio_output_flush();
        ringplay_drain_wait();
        s.cur_rate = 0;
    } while (req.repeat == 1 && !stopped());
    if (req.end_cb)
        req.end_cb(req.index);
    return true;
}

bool request_valid(const ringplay_body_t &b)
{
    if (b.sd_source) {
        int total = 0;
        return media_file_count_get(MEDIA_KIND_SD_RING, &total, nullptr) && b.index >= 0 && b.index < total;
    }
    return b.index >= 0 && b.index < RING_TABLE_ROWS;
}

void *ringplay_task(void *)
{
    dev_thread_name("ringplay");
    ringplay_state_t &s = rp();
    ringplay_msg_t m;
    printf("***** ringplay task create success ! *****");
    bool pending = false;
    ringplay_body_t cur{};
    for (;;) {
        if (msgrcv(s.queue, &m, sizeof m.body, RINGPLAY_MSG_TYPE, IPC_NOWAIT) >= 0) {
            if (!request_valid(m.body))
                continue;  // dropped: no callbacks; the next message at once
            cur = m.body;
            pending = true;
            s.playing = 1;
        } else if (pending) {
            if (!play(cur))
                continue;  // the request posted meanwhile is read at once
            pending = false;
        } else if (s.playing) {
            s.playing = 0;
        }
        board_sleep_ms(RINGPLAY_PASS_MS);
    }
    return nullptr;
}

int post(int index, int volume, ringplay_cb_t start_cb, ringplay_cb_t end_cb, uint8_t repeat, uint8_t sd_source)
{
    ringplay_state_t &s = rp();
    if (s.disabled)
        return 0;
    ringplay_msg_t m{};
    m.type = RINGPLAY_MSG_TYPE;
    m.body = ringplay_body_t{index, volume, repeat, sd_source, start_cb, end_cb};
    int ret;
    int err = 0;
    for (int waited = 0;; waited++) {
        {
            // Queued before the running tone is told to stop, so that its end callback sees the
            // request waiting; the player clears the flag for the next tone under this lock.
            std::lock_guard<std::mutex> g(s.lock);
            ret = msgsnd(s.queue, &m, sizeof m.body, IPC_NOWAIT);
            err = errno;
            s.stop = 1;
        }
        if (ret == 0)
            return 1;
        if (err == EINTR)
            continue;
        if (err != EAGAIN || waited >= RINGPLAY_ROOM_WAITS)
            break;
        // A full queue: the room is waited for without the lock, which the player needs to
        // start a request; holding it here, neither would ever go on. The player takes a
        // request every pass: a queue that stays full has a player that is stuck.
        watch_dog_wait_ms(RINGPLAY_ROOM_WAIT_MS);
    }
    // A request that was not sent never plays: the caller hears of it.
    printf("send ringplay queue fail (%d) send size:%d --- %s\n", ret, RINGPLAY_SEND_SIZE_SHOWN, strerror(err));
    return 0;
}

}  // namespace

int ringplay_init(void)
{
    ringplay_state_t &s = rp();
    if (s.inited)
        return 0;
    s.inited = true;
    s.queue = msg_queue_create();
    // Whatever a previous run left is dropped here, before the thread starts, so that a request
    // posted as soon as this returns is never taken for a stale one.
    ringplay_msg_t m;
    while (s.queue >= 0 && msgrcv(s.queue, &m, sizeof m.body, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    }
    pthread_t t;
    pthread_create(&t, app_thread_attr_get(), ringplay_task, nullptr);
    return 1;
}

int ringplay_post(int index, int volume, ringplay_cb_t start_cb, ringplay_cb_t end_cb, uint8_t repeat)
{
    return post(index, volume, start_cb, end_cb, repeat, 0);
}

void ringplay_start(int index, int volume, ringplay_cb_t start_cb, ringplay_cb_t end_cb, uint8_t repeat, int enable)
{
    if (enable)
        post(index, volume, start_cb, end_cb, repeat, 0);
}

void ringplay_start_sd(int index, int volume, ringplay_cb_t start_cb, ringplay_cb_t end_cb, uint8_t repeat,
                       int enable)
{
    if (enable)
        post(index, volume, start_cb, end_cb, repeat, 1);
}

void ringplay_start_user(int index, int volume, ringplay_cb_t start_cb, ringplay_cb_t end_cb, uint8_t repeat,
                         int enable)
{
    if (enable)
        post(index, volume, start_cb, end_cb, repeat, user_data_get()->user_ring_enable != 0);
}

int ringplay_keytone(ringplay_cb_t start_cb, ringplay_cb_t end_cb)
{
    ringplay_state_t &s = rp();
    if (s.keytone_disabled)
        return 0;
    return post(RING_KEYTONE_INDEX, s.keytone_volume, start_cb, end_cb, 0, 0);
}

int ringplay_keytone_src_set(const rom_img_dsc_t *dsc)
{
    if (!dsc)
        return 0;
    std::lock_guard<std::mutex> g(rp().keytone_lock);
    rp().keytone = *dsc;
    return 1;
}

void ringplay_keytone_disable_set(uint8_t disable)
{
    rp().keytone_disabled = disable;
}

void ringplay_keytone_volume_set(int32_t volume)
{
    rp().keytone_volume = volume;
}

void ringplay_disable_set(uint8_t disable)
{
    rp().disabled = disable;
}

void ringplay_stop(void)
{
    ringplay_state_t &s = rp();
    // Half a second at most, in the GUI thread a deliberate wait (an alarm's End).
    for (int i = 0; i < RINGPLAY_STOP_TRIES; i++) {
        if (!s.playing)
            return;
        s.stop = 1;
        watch_dog_wait_ms(1);
    }
    if (s.playing)
        printf("closing ringplay  timeout ");
}

uint8_t ringplay_request_waiting(void)
{
    msqid_ds ds{};
    return rp().queue >= 0 && msgctl(rp().queue, IPC_STAT, &ds) == 0 && ds.msg_qnum > 0 ? 1 : 0;
}

uint8_t ringplay_is_playing(void)
{
    return rp().playing;
}
