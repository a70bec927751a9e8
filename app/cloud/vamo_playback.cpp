// Recordings for the phone app: the month and day queries, the per-client playback thread that
// pushes a clip's frames through the transfer module, and the per-client download thread that
// sends a clip file's bytes on the download channel. One record per client index, all in one
// state record under its lock; threads are joined by the event that stops them, or a download
// thread that ended by itself lets itself go.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "board/board.h"
#include "device/audio.h"
#include "device/avi.h"
#include "device/dev_common.h"
#include "device/media_store.h"
#include "vamo_bridge.h"
#include "vamo_ipc_p2p.h"
#include "vamo_p2p_app.h"

namespace {

constexpr uint32_t PB_DAY_ENTRY_KIND = 2;  // a recorded range in the day list
constexpr double PB_NO_RATE = 1e-9;        // a clip without a rate: no frame beyond the first
constexpr uint32_t PB_IDLE_MS = 1;
constexpr int64_t PB_SUMMER_S = 3600;  // the hour summer time adds
constexpr int PB_SAMPLE_BYTES = VAMO_PB_AUDIO_BITS / 8;
constexpr long PB_AUDIO_CHANNELS = 1;

int ring_append_default(int channel, const uint8_t *data, uint32_t size, uint32_t type, uint64_t ts)
{
    return vamo_ipc_ring_buffer_append_data(channel, data, size, type, ts);
}

const vamo_p2p_app_ops_t MODULE_OPS = {
    vamo_api_ring_buffer_reset,         ring_append_default,                vamo_ipc_get_service_time_force,
    vamo_ipc_playback_send_video_frame, vamo_ipc_playback_send_audio_frame, vamo_ipc_playback_send_finish,
    vamo_ipc_4_app_download_data,       vamo_ipc_4_app_download_status,     vamo_ipc_check_in_dls,
};
std::atomic<const vamo_p2p_app_ops_t *> g_ops{&MODULE_OPS};

}  // namespace

// Application playback record.
struct vamo_playback_t {
    uint8_t in_use;
    uint32_t *day_list;  // not kept: the module frees the lists it is handed
    avi_t *avi;
    double fps;
    long frames;
    long index;
    uint32_t audio_chunk;
    long audio_bytes;  // of the clip's sound as it is sent (8 kHz 16-bit mono), else 0
    int client;
    uint32_t start;
    uint32_t word3;  // stored, not used
    uint32_t play_from;
    std::atomic<uint8_t> run;
    std::atomic<uint8_t> paused;  // held at its frame until resumed
    pthread_t thread;
    bool started;
};

namespace {

struct download_t {
    int client;
    uint32_t start;
    std::atomic<uint8_t> run;
    pthread_t thread;
    bool started;
};

struct pb_state_t {
    std::mutex lock;  // the records' marks and thread handles, the zone
    vamo_playback_t pb[VAMO_PB_CLIENTS];
    download_t dl[VAMO_PB_CLIENTS];
    bool zone_known;
    int zone;  // seconds east of UTC, as the cloud holds it
};

pb_state_t &pbs()
{
    static pb_state_t s;
    return s;
}

bool client_ok(int client) { return client >= 0 && client < VAMO_PB_CLIENTS; }

// Takes a started thread's handle under the lock and joins it outside, so that other clients'
// events never wait on this join.
template <typename Rec> void thread_stop(Rec &r)
{
    pthread_t t{};
    bool join = false;
    {
        std::lock_guard<std::mutex> g(pbs().lock);
        r.run = 0;
        if (r.started) {
            t = r.thread;
            r.started = false;
            join = true;
        }
    }
    if (join)
        pthread_join(t, nullptr);
}

// The zone once per process; a failed fetch is tried again by the next thread.
int zone_offset(void)
{
    pb_state_t &s = pbs();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.zone_known)
            return s.zone;
    }
    uint32_t utc = 0;
    int zone = 0;
    if (vamo_p2p_app_ops()->service_time(&utc, &zone) != 0)
        return 0;
    std::lock_guard<std::mutex> g(s.lock);
    s.zone = zone;
    s.zone_known = true;
    return zone;
}

bool in_summer(int64_t utc)
{
    int dst = 0;
    return utc >= 0 && utc <= int64_t(UINT32_MAX) && vamo_p2p_app_ops()->in_dst(uint32_t(utc), &dst) == 0 && dst;
}

// Recordings are named by the monitor's clock, which the cloud sets to the zone's time plus
// the summer hour while summer time holds: a recording's time is read with the same offset.
int64_t clip_local_of_utc(uint32_t utc)
{
    return int64_t(utc) + zone_offset() + (in_summer(utc) ? PB_SUMMER_S : 0);
}

// The other way: the summer reading when its UTC lies in summer time, else the standard one (in
// the hour the clock goes back, which shows twice, the first showing).
int64_t clip_utc_of_local(int64_t local)
{
    int64_t standard = local - zone_offset();
    return in_summer(standard - PB_SUMMER_S) ? standard - PB_SUMMER_S : standard;
}

uint64_t frame_time_ms(uint32_t local_start, long index, double fps)
{
    return uint64_t(local_start) * 1000 + uint64_t(double(index) * 1000.0 / fps);
}

// Opens the clip and sets the record's rate, frame count and first frame. 1 opened.
int playback_open(vamo_playback_t *pb, uint32_t *local_start)
{
    char path[MEDIA_PATH_LEN] = {};
    if (!vamo_pb_recording_find(pb->start, path))
        return 0;
    pb->avi = AVI_open_input_file(path, 1);
    if (!pb->avi)
        return 0;
    *local_start = uint32_t(clip_local_of_utc(pb->start));
    pb->fps = AVI_frame_rate(pb->avi);
    if (pb->fps == 0)
        pb->fps = PB_NO_RATE;
    pb->frames = AVI_video_frames(pb->avi);
    // A play-from time before the clip's start plays it from its first frame.
    double first = pb->play_from > pb->start ? double(pb->play_from - pb->start) * pb->fps : 0;
    pb->index = first > double(pb->frames) ? pb->frames : long(first);
    pb->audio_chunk = VAMO_PB_AUDIO_CHUNK;
    // Sound of another form would go out under a label it does not fit: the clip plays silent.
    bool sound = AVI_audio_channels(pb->avi) == PB_AUDIO_CHANNELS && AVI_audio_rate(pb->avi) == VAMO_PB_AUDIO_RATE &&
                 AVI_audio_bits(pb->avi) == int(VAMO_PB_AUDIO_BITS);
    pb->audio_bytes = sound ? AVI_audio_bytes(pb->avi) : 0;
    return 1;
}

// Where the sound of a video frame begins, in bytes of the clip's sound (whole samples); the
// end of the sound for frames beyond it.
long sound_byte_of_frame(const vamo_playback_t *pb, long index)
{
    double sample = double(index) * double(VAMO_PB_AUDIO_RATE) / pb->fps;
    double last = double(pb->audio_bytes / PB_SAMPLE_BYTES);
    return long(sample < last ? sample : last) * PB_SAMPLE_BYTES;
}

// The time of a byte of the clip's sound, and of a video frame, in local milliseconds.
uint64_t sound_time_ms(uint32_t local_start, long byte)
{
    return uint64_t(local_start) * 1000 + uint64_t(byte / PB_SAMPLE_BYTES) * 1000 / VAMO_PB_AUDIO_RATE;
}

// Sends the current video frame when it has bytes and moves on; a frame larger than the
// buffer is passed over.
void playback_video_step(vamo_playback_t *pb, std::vector<char> &buf, uint32_t local_start)
{
    long size = AVI_frame_size(pb->avi, pb->index);
    if (size <= 0)
        return;
    if (size_t(size) > VAMO_PB_FRAME_MAX) {
        printf("pb frame[%ld] size[%ld] too big\n", pb->index, size);
        pb->index++;
        return;
    }
    if (buf.size() < size_t(size))
        buf.resize(size_t(size));
    int key = 0;
    AVI_set_video_position(pb->avi, pb->index);
    long n = AVI_read_frame(pb->avi, buf.data(), &key);
    if (n <= 0)
        return;
    uint64_t t = frame_time_ms(local_start, pb->index, pb->fps);
    vamo_ipc_video_frame_t f{VAMO_PB_VIDEO_CODEC, uint32_t(key != 0), reinterpret_cast<uint8_t *>(buf.data()),
                             uint32_t(n), t, t};
    vamo_p2p_app_ops()->pb_video(pb->client, &f);
    pb->index++;
}

// Sends the sound of the video frames from..to-1 (those the video step just sent or passed
// over) right after them, chunk by chunk, as G.711 mu-law: the codec the audio is labelled
// with. Each chunk is stamped with its own time, so the sound keeps to its pictures at any
// frame rate.
void playback_audio_step(vamo_playback_t *pb, long from, long to, uint32_t local_start)
{
    int16_t pcm[VAMO_PB_AUDIO_CHUNK / PB_SAMPLE_BYTES];
    uint8_t ulaw[VAMO_PB_AUDIO_CHUNK / PB_SAMPLE_BYTES];
    long end = sound_byte_of_frame(pb, to);
    for (long at = sound_byte_of_frame(pb, from); at < end;) {
        long want = std::min({end - at, long(pb->audio_chunk), long(sizeof pcm)});
        AVI_set_audio_position(pb->avi, at);
        long n = AVI_read_audio(pb->avi, reinterpret_cast<char *>(pcm), want);
        int bytes = n > 0 ? audio_ulaw_encode(pcm, int(n / PB_SAMPLE_BYTES), ulaw, sizeof ulaw) : 0;
        if (bytes <= 0)
            return;
        uint64_t t = sound_time_ms(local_start, at) + VAMO_PB_AUDIO_LEAD_MS;
        vamo_ipc_audio_frame_t f{VAMO_PB_AUDIO_CODEC, VAMO_PB_AUDIO_RATE, VAMO_PB_AUDIO_BITS, 0, ulaw, uint32_t(bytes),
                                 t, t};
        vamo_p2p_app_ops()->pb_audio(pb->client, &f);
        at += long(bytes) * PB_SAMPLE_BYTES;
    }
}

// The recording file's bytes in order, then "finished". 1 when every block went out.
int download_send(download_t *d, const char *path)
{
    FILE *f = board_fopen(path, "rb");
    if (!f) {
        printf("path:%s is no exit\n", path);
        return 0;
    }
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<uint8_t> block(VAMO_DL_BLOCK);
    uint64_t offset = 0;
    int ok = size >= 0;
    bool first = true;
    while (ok && d->run && offset < uint64_t(size)) {
        size_t n = std::fread(block.data(), 1, block.size(), f);
        if (n == 0) {
            ok = 0;
            break;
        }
        vamo_ipc_download_frame_t fr{VAMO_DL_FRAME_TYPE, uint32_t(n), offset, uint64_t(size)};
        int ret = vamo_p2p_app_ops()->dl_data(d->client, &fr, block.data());
        for (int tries = 1; ret != 0 && first && d->run && tries < VAMO_DL_FIRST_TRIES; tries++) {
            board_sleep_ms(VAMO_DL_FIRST_WAIT_MS);
            ret = vamo_p2p_app_ops()->dl_data(d->client, &fr, block.data());
        }
        if (ret != 0) {
            printf("download client[%d] block at %llu failed %d\n", d->client, (unsigned long long)offset, ret);
            ok = 0;
            break;
        }
        first = false;
        offset += n;
    }
    std::fclose(f);
    if (!ok || !d->run)
        return 0;
    vamo_p2p_app_ops()->dl_status(d->client, IPC_P2P_DOWNLOAD_FINISHED);
    return 1;
}

// A download that ends by itself (the file sent, or none to send) gets no stop: the session's
// end stops only a download under way. Left unjoined, the finished thread would keep its stack
// until the client's next download; it lets itself go instead. Under the lock, so that exactly
// one of this and thread_stop() takes the handle.
template <typename Rec> void thread_end_self(Rec &r)
{
    std::lock_guard<std::mutex> g(pbs().lock);
    if (r.started && pthread_equal(r.thread, pthread_self())) {
        r.started = false;
        pthread_detach(pthread_self());
    }
}

void *download_task(void *arg)
{
    auto *d = static_cast<download_t *>(arg);
    char path[MEDIA_PATH_LEN] = {};
    if (vamo_pb_recording_find(d->start, path))
        download_send(d, path);
    thread_end_self(*d);
    return nullptr;
}

template <typename Rec> int thread_start(Rec &r, void *(*body)(void *))
{
    r.run = 1;
    if (pthread_create(&r.thread, app_thread_attr_get(), body, &r) != 0) {
        r.run = 0;
        printf("thread create failed client[%d]\n", r.client);
        return 0;
    }
    r.started = true;
    return 1;
}

}  // namespace

const vamo_p2p_app_ops_t *vamo_p2p_app_ops(void) { return g_ops.load(); }

void vamo_p2p_app_ops_set(const vamo_p2p_app_ops_t *ops) { g_ops = ops ? ops : &MODULE_OPS; }

int vamo_pb_recording_find(uint32_t start, char *path)
{
    time_t local = time_t(clip_local_of_utc(start));
    struct tm tm {};
    gmtime_r(&local, &tm);
    char prefix[32];
    snprintf(prefix, sizeof prefix, "%02d%02d%02d-%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    path[0] = '\0';
    if (media_video_find(prefix, path) != 0) {
        printf("path:%s is no exit\n", prefix);
        return 0;
    }
    printf("video path:%s\n", path);
    return 1;
}

void *vamo_api_playback_task(void *arg)
{
    auto *pb = static_cast<vamo_playback_t *>(arg);
    uint32_t local_start = 0;
    if (!playback_open(pb, &local_start))
        return nullptr;
    std::vector<char> vbuf;
    while (pb->run) {
        if (!pb->paused) {
            long from = pb->index;
            playback_video_step(pb, vbuf, local_start);
            playback_audio_step(pb, from, pb->index, local_start);
        }
        board_sleep_ms(PB_IDLE_MS);
    }
    printf("free audio_buf\n");
    printf("AVI_close\n");
    AVI_close(pb->avi);
    pb->avi = nullptr;
    return nullptr;
}

void vamo_pb_month_query(p2p_ev_month_t *ev)
{
    if (!client_ok(ev->client))
        return;
    {
        std::lock_guard<std::mutex> g(pbs().lock);
        pbs().pb[ev->client].in_use = 1;
    }
    ev->days = media_video_days_get(int(ev->year), int(ev->month));
}

void vamo_pb_day_query(p2p_ev_day_t *ev)
{
    ev->list = nullptr;
    if (!client_ok(ev->client))
        return;
    {
        std::lock_guard<std::mutex> g(pbs().lock);
        if (!pbs().pb[ev->client].in_use)
            return;
    }
    int count = 0;
    time_range_node_t *ranges =
        media_video_ranges_get(int(ev->year), int(ev->month), int(ev->day), clip_utc_of_local, &count);
    auto *list = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * (1 + 3 * size_t(count))));
    if (list) {
        uint32_t n = 0;
        for (const time_range_node_t *r = ranges; r && n < uint32_t(count); r = r->next, n++) {
            list[1 + 3 * n] = PB_DAY_ENTRY_KIND;
            list[2 + 3 * n] = uint32_t(r->start);
            list[3 + 3 * n] = uint32_t(r->end);
        }
        list[0] = n;
    }
    time_range_list_free(ranges);
    ev->list = list;
}

void vamo_pb_start(const p2p_ev_pb_start_t *ev)
{
    if (!client_ok(ev->client)) {
        printf("channel is no exit\n");
        return;
    }
    vamo_playback_t &pb = pbs().pb[ev->client];
    bool was_running = false;
    {
        std::lock_guard<std::mutex> g(pbs().lock);
        if (!pb.in_use) {
            printf("channel is no exit\n");
            return;
        }
        was_running = pb.started;
    }
    thread_stop(pb);
    if (was_running)
        board_sleep_ms(VAMO_PB_RESTART_WAIT_MS);
    std::lock_guard<std::mutex> g(pbs().lock);
    pb.client = ev->client;
    pb.start = ev->start;
    pb.word3 = ev->word3;
    pb.play_from = ev->play_from;
    pb.paused = 0;
    thread_start(pb, vamo_api_playback_task);
}

void vamo_pb_pause(int client, int paused)
{
    if (client_ok(client))
        pbs().pb[client].paused = paused ? 1 : 0;
}

int vamo_pb_stop(int client)
{
    pb_state_t &s = pbs();
    if (client_ok(client)) {
        thread_stop(s.pb[client]);
        std::lock_guard<std::mutex> g(s.lock);
        s.pb[client].in_use = 0;
    }
    std::lock_guard<std::mutex> g(s.lock);
    for (const auto &pb : s.pb)
        if (pb.in_use)
            return 0;
    return 1;
}

void vamo_dl_start(const p2p_ev_dl_start_t *ev)
{
    if (!client_ok(ev->client))
        return;
    download_t &d = pbs().dl[ev->client];
    thread_stop(d);
    std::lock_guard<std::mutex> g(pbs().lock);
    d.client = ev->client;
    d.start = ev->word2;
    thread_start(d, download_task);
}

void vamo_dl_stop(int client)
{
    if (client_ok(client))
        thread_stop(pbs().dl[client]);
}

vamo_pb_view_t vamo_pb_view(int client)
{
    vamo_pb_view_t v{};
    if (!client_ok(client))
        return v;
    std::lock_guard<std::mutex> g(pbs().lock);
    v.in_use = pbs().pb[client].in_use;
    v.running = pbs().pb[client].started;
    v.dl_running = pbs().dl[client].started;
    return v;
}

void vamo_pb_state_reset(void)
{
    pb_state_t &s = pbs();
    for (int i = 0; i < VAMO_PB_CLIENTS; i++) {
        thread_stop(s.pb[i]);
        thread_stop(s.dl[i]);
    }
    std::lock_guard<std::mutex> g(s.lock);
    for (auto &pb : s.pb) {
        pb.in_use = 0;
        pb.avi = nullptr;
        pb.paused = 0;
    }
    s.zone_known = false;
    s.zone = 0;
}
