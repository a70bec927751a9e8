// Media ring buffer: per channel a byte pool placed by a wrapping tail and a ring of frame
// nodes; readers follow the head through their own reader records.
#include "vamo_ipc_ring_buffer.h"

#include <cstring>
#include <mutex>
#include <new>

#include "mem_pool.h"
#include "uni_log.h"
#include "uni_system.h"
#include "uni_time.h"

namespace {

constexpr uint32_t BITRATE_MAX_KBPS = 2048;
constexpr uint32_t SECONDS_DEFAULT = 10;
constexpr uint32_t SECONDS_MAX = 10;
// Bytes in one second of one kbit/s, 128 here: a 1024 kbit/s channel holding 10 seconds gets a
// pool of 10 * 1024 * 128 = 1,310,720 bytes.
constexpr uint32_t BYTES_PER_KBIT_SECOND = 1024 / 8;
constexpr uint32_t NO_DATA_WAIT_MS = 100;  // a polling caller does not spin on an empty channel
constexpr uint32_t NEW_READER_POLL_MS = 10;
constexpr uint32_t SKIP_POLL_MS = 5;
constexpr uint32_t TARGET_POLL_MS = 20;
constexpr uint32_t NEW_READER_SEARCH_SECONDS = 3;
// Frames kept free between the furthest backward search and the oldest node, so the writer does
// not reach a reader right after it was placed there.
constexpr uint32_t BACKWARD_MARGIN_FRAMES = 10;
// 10,000,000 ms, a little under 2 hours 47 minutes.
constexpr uint64_t TOO_OLD_MS = 10000ULL * 1000;

// One reader's place in one channel. The three fields are stored one by one and nothing makes them
// change together, so calls that move the same slot of the same channel must not overlap.
struct rb_user_t {
    std::atomic<uint32_t> node;
    std::atomic<uint32_t> seq_no;  // stored with release: the writer takes it in before reusing bytes
    std::atomic<uint32_t> status;
};
static_assert(sizeof(rb_user_t) == 12, "reader record layout changed");

// A frame lives in two places: its bytes in pool, its description in nodes. Both are reused in a
// circle but at their own pace, so a reader can lose its frame either because the nodes come round
// or because large frames use up the pool; delayed_too_much tests for both.
struct rb_channel_t {
    std::atomic<int> set_up;
    rb_frame_node_t *nodes;
    uint32_t node_count;
    uint32_t fps;
    uint32_t bitrate;
    // Index of the newest node. The first append goes to node 1, since head starts at 0 and is
    // advanced before the fill; node 0 is first filled when the ring wraps.
    std::atomic<uint32_t> head;
    std::atomic<uint32_t> last_iframe;
    // The seqNo given out last. It stays non-zero when the head is emptied, so numbering goes on
    // from there and has_data still answers true.
    std::atomic<uint32_t> seq_counter;
    uint32_t seconds;
    // Largest frame an append accepts, and also the distance in bytes that delayed_too_much
    // assumes the next frame may cover.
    std::atomic<uint32_t> max_frame;
    uint8_t *pool;
    uint32_t pool_size;
    uint32_t tail;  // under append_lock
    rb_request_iframe_cb request_iframe;
    rb_user_t users[RB_USER_MAX];
    // Appends to one channel take turns: besides its encoder, a channel gets placeholder frames
    // from the thread that ends a live view; the emptying of the channel takes its turn too.
    // Readers take no lock.
    std::mutex append_lock;
};

rb_channel_t g_channels[RB_CHANNEL_MAX];
// One count for the appends of all channels, which makes audio and video frames comparable by age;
// seqNo only orders frames within one channel.
std::atomic<uint32_t> g_sync_counter{0};
// Per reader slot, the sync_seq of the video frame it was last anchored to; 0 means none is
// waiting to be used by the audio channels.
std::atomic<uint32_t> g_user_sync_seq[RB_USER_MAX];
std::atomic<rb_empty_hook> g_empty_hook{nullptr};

// A channel's seqNo after seq: 0 means "never written", so the counter skips it when it wraps.
constexpr uint32_t next_seq_no(uint32_t seq) { return seq + 1 == 0 ? 1 : seq + 1; }
static_assert(next_seq_no(0) == 1 && next_seq_no(UINT32_MAX) == 1 && next_seq_no(41) == 42, "seqNo wrap");

bool is_video(int ch) { return ch >= 0 && ch <= RB_VIDEO_CHANNEL_LAST; }
bool is_audio(int ch) { return ch >= RB_AUDIO_CHANNEL_FIRST && ch < RB_CHANNEL_MAX; }

// Range checks shared by every entry point; null when the channel or slot is refused.
rb_channel_t *channel_of(int ch)
{
    if (ch < 0 || ch >= RB_CHANNEL_MAX) {
        PR_ERR("Wrong buffer ring index channel:%d", ch);
        return nullptr;
    }
    rb_channel_t *c = &g_channels[ch];
    // The acquire pairs with the release at the end of init: whoever sees set_up also sees the
    // pool, the nodes and the sizes.
    if (!c->set_up.load(std::memory_order_acquire)) {
        PR_ERR("RingBuffer Channel:%d Not Inited", ch);
        return nullptr;
    }
    return c;
}

bool user_ok(int user)
{
    if (user < 0 || user >= RB_USER_MAX) {
        PR_ERR("user index invalid %d\n", user);
        return false;
    }
    return true;
}

rb_channel_t *channel_user_of(int ch, int user)
{
    if (ch < 0 || ch >= RB_CHANNEL_MAX) {
        PR_ERR("Wrong buffer ring index channel:%d", ch);
        return nullptr;
    }
    if (!user_ok(user))
        return nullptr;
    return channel_of(ch);
}

uint32_t next_index(const rb_channel_t *c, uint32_t i) { return i + 1 >= c->node_count ? 0 : i + 1; }
uint32_t prev_index(const rb_channel_t *c, uint32_t i) { return i == 0 ? c->node_count - 1 : i - 1; }
// The acquire pairs with the append's release of head, so the fields of the node it leads to are
// filled in by the time they are read.
rb_frame_node_t *head_node(rb_channel_t *c) { return &c->nodes[c->head.load(std::memory_order_acquire)]; }
bool has_data(const rb_channel_t *c) { return c->seq_counter.load(std::memory_order_acquire) != 0; }

// With 20 fps and 10 seconds this is 20 * 9 - 10 = 170 of the 200 nodes. A one-second channel
// gives -10, which refuses a search with frames of 0 or more.
int backward_limit(const rb_channel_t *c) { return int(c->fps * (c->seconds - 1)) - int(BACKWARD_MARGIN_FRAMES); }

bool too_old(const rb_frame_node_t *n)
{
    uint64_t now = uni_time_now_ms();
    uint64_t ts = n->timestamp.load(std::memory_order_relaxed);
    // The distance is taken in either direction, because a clock that was set back leaves frames
    // stamped later than now, and the plain unsigned difference would wrap.
    return (now > ts ? now - ts : ts - now) > TOO_OLD_MS;
}

// The reader takes the node: its seqNo is published with release so the writer, which takes
// the readers' seqNos in with acquire, reuses the bytes only after the reader moved past them.
rb_frame_node_t *user_take(rb_user_t *u, rb_frame_node_t *n, uint32_t status)
{
    u->node.store(n->index.load(std::memory_order_relaxed), std::memory_order_relaxed);
    u->status.store(status, std::memory_order_relaxed);
    u->seq_no.store(n->seqNo.load(std::memory_order_relaxed), std::memory_order_release);
    return n;
}

// The node after the reader's, or null when the reader's node is the head.
rb_frame_node_t *next_node(rb_channel_t *c, rb_user_t *u)
{
    rb_frame_node_t *h = head_node(c);
    uint32_t idx = u->node.load(std::memory_order_relaxed);
    // Comparing seqNos also covers an emptied head: a reader standing on it sees 0 on both sides
    // and waits until the next append moves head on.
    if (c->nodes[idx].seqNo.load(std::memory_order_acquire) == h->seqNo.load(std::memory_order_acquire))
        return nullptr;
    idx = next_index(c, idx);
    // Only the position moves here. Status and seq_no wait for user_take, so a caller can step
    // over frames it does not want and take just the one it does.
    u->node.store(idx, std::memory_order_relaxed);
    return &c->nodes[idx];
}

// True when the reader is about to be lapped, or its bytes lie where the next frame may go.
bool delayed_too_much(rb_channel_t *c, rb_user_t *u)
{
    rb_frame_node_t *h = head_node(c);
    uint32_t head_seq = h->seqNo.load(std::memory_order_acquire);
    uint32_t user_seq = u->seq_no.load(std::memory_order_relaxed);
    // Trips half a second before the ring closes: with 200 nodes and 20 fps, at a lag of more than
    // 190 frames. The unsigned difference carries on over a counter wrap. An emptied head has
    // seqNo 0, so for a reader at 41 the difference becomes huge and the reader is sent on to a
    // fresh frame.
    if (head_seq - user_seq > c->node_count - c->fps / 2) {
        PR_NOTICE("delay too much(seqNo:%d->%d)", int(user_seq), int(head_seq));
        return true;
    }
    // The end of the newest frame is where the next one starts if it fits. Its size is not known
    // yet, so max_frame stands in as the worst case.
    const uint8_t *end = h->data.load(std::memory_order_relaxed) + h->size.load(std::memory_order_relaxed);
    const uint8_t *mine = c->nodes[u->node.load(std::memory_order_relaxed)].data.load(std::memory_order_relaxed);
    size_t max = c->max_frame.load(std::memory_order_relaxed);
    if (mine == nullptr)
        return false;
    // Example with a pool of 1000 and max 300: if end is at 800 the next frame may restart at 0
    // and cover up to 300, so a reader at 200 is in danger; with end at 500 it would still fit
    // behind and the reader may stay.
    if (mine < end)  // the next frame restarts at the pool start when it does not fit after end
        return size_t(end - c->pool) + max >= c->pool_size && size_t(mine - c->pool) < max;
    // The reader's bytes lie ahead of the write position: with end at 500, max 300 and the reader
    // at 700, the gap of 200 is too small.
    return size_t(mine - end) < max;
}

rb_frame_node_t *skip_to_latest_iframe(rb_channel_t *c, int ch, int user)
{
    // Looks only at the head and returns once that is an I-frame, because decoding cannot resume
    // on a frame that refers to dropped ones. There is no time limit, so the calling thread is
    // held until such a head turns up.
    rb_user_t *u = &c->users[user];
    for (;;) {
        rb_frame_node_t *h = head_node(c);
        // The seqNo test is needed besides the type, as emptying a head clears its seqNo and
        // leaves its type standing.
        if (h->type.load(std::memory_order_relaxed) == RB_FRAME_TYPE_I && h->seqNo.load(std::memory_order_acquire)) {
            user_take(u, h, RB_USER_READING);
            PR_DEBUG("user %d skip to latest I frame, node %d seqNo %d channel %d", user, int(h->index.load()),
                     int(h->seqNo.load()), ch);
            return h;
        }
        uni_sleep_ms(SKIP_POLL_MS);
    }
}

// A new video reader: the head I-frame, one found close behind it, or the next one to come.
rb_frame_node_t *start_video_reader(rb_channel_t *c, int ch, int user)
{
    rb_user_t *u = &c->users[user];
    uint32_t idx = c->head.load(std::memory_order_acquire);
    // Placed at the head before the search, which walks with its own idx: if no I-frame is found
    // behind, the wait below continues from here and misses no frame that arrives meanwhile.
    u->node.store(idx, std::memory_order_relaxed);
    rb_frame_node_t *found = nullptr;
    // At 20 fps the search covers the head and 60 frames behind it. An I-frame further back would
    // start the viewer too far in the past.
    uint32_t limit = NEW_READER_SEARCH_SECONDS * c->fps;
    for (uint32_t i = 0; i <= limit && i < c->node_count; i++) {
        rb_frame_node_t *n = &c->nodes[idx];
        // An empty slot ends the search: nothing was written before it, or the channel was emptied
        // there and older frames must not be shown.
        if (n->seqNo.load(std::memory_order_acquire) == 0)
            break;
        if (n->type.load(std::memory_order_relaxed) == RB_FRAME_TYPE_I) {
            found = n;
            break;
        }
        idx = prev_index(c, idx);
    }
    if (found == nullptr) {
        // The callback is optional. Without it the reader simply waits for the encoder's next
        // regular I-frame.
        if (c->request_iframe) {
            PR_DEBUG("user %d request I frame from channel %d to speed up", user, ch);
            c->request_iframe(ch);
        }
        // Steps through each new frame and drops it until an I-frame arrives. This blocks the
        // caller without a time limit, sleeping only while the reader is level with the head.
        while (found == nullptr) {
            rb_frame_node_t *n = next_node(c, u);
            if (n == nullptr) {
                uni_sleep_ms(NEW_READER_POLL_MS);
                continue;
            }
            if (n->type.load(std::memory_order_relaxed) == RB_FRAME_TYPE_I && n->seqNo.load(std::memory_order_acquire))
                found = n;
        }
    }
    user_take(u, found, RB_USER_READING);
    PR_DEBUG("user %d get latest I frame success, node %d seqNo %d channel %d", user, int(found->index.load()),
             int(found->seqNo.load()), ch);
    return found;
}

// The steps shared by the video and audio readers once the reader is reading.
rb_frame_node_t *follow(rb_channel_t *c, rb_user_t *u, int retry)
{
    // A retry hands out the reader's current node again without advancing. Otherwise null means
    // the reader has caught up with the head, and its record stays as it was.
    rb_frame_node_t *n = retry ? &c->nodes[u->node.load(std::memory_order_relaxed)] : next_node(c, u);
    if (n)
        user_take(u, n, RB_USER_READING);
    return n;
}

// Walks back from the head, where count is the distance in frames, and returns the first I-frame
// at least that far back. If there is none, the furthest one met on the way is used. With I-frames
// 5, 45 and 85 back, a request for 40 gives the one at 45; a request for 100 with a limit of 110
// gives the one at 85.
rb_frame_node_t *backward_video(rb_channel_t *c, int frames)
{
    int limit = backward_limit(c);
    if (frames > limit) {
        PR_ERR("backward frame num too big %d > %d max", frames, limit);
        return nullptr;
    }
    uint32_t idx = c->head.load(std::memory_order_acquire);
    rb_frame_node_t *found = nullptr;
    for (int count = 0; count < int(c->node_count); count++) {
        rb_frame_node_t *n = &c->nodes[idx];
        if (n->seqNo.load(std::memory_order_acquire) == 0)
            break;
        if (too_old(n)) {
            PR_NOTICE("The timestamp is too old. Break");
            break;
        }
        if (n->type.load(std::memory_order_relaxed) == RB_FRAME_TYPE_I) {
            found = n;
            if (count >= frames)
                break;
        }
        // Tested after the type, so the frame exactly at the limit can still be chosen.
        if (count >= limit)
            break;
        idx = prev_index(c, idx);
    }
    // None yet is the usual answer while a new reader waits for the next I-frame (asked again
    // every few milliseconds after a stream was emptied): no error.
    if (found == nullptr)
        PR_DEBUG("cannot find suitable node to backward");
    return found;
}

// Audio frames need no I-frame to start on, so the node is found by plain counting. Once the limit
// check has passed the result is not null: every doubtful case falls back to a nearer node or the
// head.
rb_frame_node_t *backward_audio(rb_channel_t *c, int ch, int frames)
{
    int limit = backward_limit(c);
    if (frames > limit) {
        PR_ERR("backward frame num too big %d > %d max", frames, limit);
        return nullptr;
    }
    uint32_t head = c->head.load(std::memory_order_acquire);
    uint32_t head_seq = c->nodes[head].seqNo.load(std::memory_order_acquire);
    // Until the ring first fills, head_seq is also the number of frames written. With head_seq 5,
    // a request for 20 is cut to 4 and lands on seqNo 1. An emptied head gives 0 and the search
    // stays on it.
    if (frames >= 0 && uint32_t(frames) >= head_seq) {
        PR_DEBUG("This is a quick-start user of channel %d", ch);
        frames = head_seq ? int(head_seq - 1) : 0;
    }
    uint32_t idx = head;
    for (int i = 0; i < frames; i++) {
        uint32_t p = prev_index(c, idx);
        if (c->nodes[p].seqNo.load(std::memory_order_acquire) == 0)
            break;
        idx = p;
    }
    // Only the chosen node is tested for age, and the head takes its place; the video search
    // returns what it found before the old frame, which may be null.
    if (too_old(&c->nodes[idx])) {
        PR_NOTICE("The timestamp is too old, set to headIndex.");
        idx = head;
    }
    return &c->nodes[idx];
}

// Backward searches of either kind: the checks and the wait on an empty channel.
rb_frame_node_t *find_pre(int ch, int frames, bool video)
{
    if (video ? !is_video(ch) : !is_audio(ch)) {
        PR_ERR("Wrong buffer ring index channel:%d", ch);
        return nullptr;
    }
    rb_channel_t *c = channel_of(ch);
    if (c == nullptr || !has_data(c)) {
        uni_sleep_ms(NO_DATA_WAIT_MS);
        return nullptr;
    }
    return video ? backward_video(c, frames) : backward_audio(c, ch, frames);
}

}  // namespace

// Returns 0, -1 if the channel is already set up, -2 for a refused argument, -3 when memory runs
// out. Calls for one channel must not overlap: set_up is tested at the start and stored only at
// the end.
int vamo_ipc_ring_buffer_init(int channel, uint32_t bitrate_kbps, uint32_t fps, uint32_t seconds,
                              rb_request_iframe_cb cb)
{
    if (channel < 0 || channel >= RB_CHANNEL_MAX)
        return -2;
    if (bitrate_kbps < 1 || bitrate_kbps > BITRATE_MAX_KBPS) {
        PR_ERR("bitrate invalid for channel %d [%u]", channel, bitrate_kbps);
        return -2;
    }
    if (fps == 0) {
        PR_ERR("fps 0 invalid for channel %d", channel);
        return -2;
    }
    rb_channel_t *c = &g_channels[channel];
    if (c->set_up.load(std::memory_order_acquire)) {
        PR_ERR("RingBuffer Channel:%d Already Inited", channel);
        return -1;
    }
    if (seconds == 0)
        seconds = SECONDS_DEFAULT;
    if (seconds > SECONDS_MAX) {
        PR_ERR("max 10 seconds buffer for real-time consideration");
        return -2;
    }
    // The limits on bitrate and seconds keep this at 2,621,440 bytes or less, well inside the int
    // that Malloc is given.
    uint32_t pool_size = seconds * bitrate_kbps * BYTES_PER_KBIT_SECOND;
    uint32_t node_count = fps * seconds;
    auto *pool = static_cast<uint8_t *>(Malloc(int(pool_size)));
    if (pool == nullptr) {
        PR_ERR("Fail to alloc mem for buffer ring channel:%d size %d", channel, int(pool_size));
        return -3;
    }
    memset(pool, 0, pool_size);
    auto *nodes = static_cast<rb_frame_node_t *>(Malloc(int(sizeof(rb_frame_node_t) * node_count)));
    if (nodes == nullptr) {
        PR_ERR("Fail to alloc mem for buffer ring channel:%d nodes %d", channel, int(node_count));
        // set_up is still 0 at this point, so after a failure init can be called again; the pool
        // must go back first or it would be lost.
        Free(pool);
        return -3;
    }
    for (uint32_t i = 0; i < node_count; i++)
        new (&nodes[i]) rb_frame_node_t{};
    c->nodes = nodes;
    c->node_count = node_count;
    c->fps = fps;
    c->bitrate = bitrate_kbps;
    c->head.store(0, std::memory_order_relaxed);
    c->last_iframe.store(0, std::memory_order_relaxed);
    c->seq_counter.store(0, std::memory_order_relaxed);
    c->seconds = seconds;
    // One and a half seconds' worth of the bitrate: 1024 kbit/s gives 1536 * 128 = 196,608 bytes.
    // This leaves room for I-frames, which are much larger than the average.
    c->max_frame.store(bitrate_kbps * 3 / 2 * BYTES_PER_KBIT_SECOND, std::memory_order_relaxed);
    c->pool = pool;
    c->pool_size = pool_size;
    c->tail = 0;
    c->request_iframe = cb;
    for (rb_user_t &u : c->users) {
        u.node.store(0, std::memory_order_relaxed);
        u.seq_no.store(0, std::memory_order_relaxed);
        u.status.store(RB_USER_NEW, std::memory_order_relaxed);
    }
    // Stored last and with release, as it opens the channel to appends and readers that test it
    // without a lock.
    c->set_up.store(1, std::memory_order_release);
    PR_INFO("Init Ring Buffer success: channel:%d size:%u nodes:%u", channel, pool_size, node_count);
    return 0;
}

// Copies the frame into the pool, fills the node after the head and only then moves the head. It
// never waits for readers: one that is too slow is overtaken and finds out through
// delayed_too_much. Returns 0, -1 if the channel is not set up or the pool is too small, -2 for
// refused arguments.
int vamo_ipc_ring_buffer_append_data(int channel, const uint8_t *data, uint32_t size, uint32_t type, uint64_t pts)
{
    if (channel < 0 || channel >= RB_CHANNEL_MAX)
        return -2;
    rb_channel_t *c = &g_channels[channel];
    if (!c->set_up.load(std::memory_order_acquire))
        return -1;
    uint32_t max = c->max_frame.load(std::memory_order_relaxed);
    if (size > max) {
        PR_ERR("data over size:%d>%d", int(size), int(max));
        return -2;
    }
    // An empty frame may come without data; it still takes a node and a seqNo.
    if (data == nullptr && size)
        return -2;
    std::lock_guard<std::mutex> turn(c->append_lock);
    uint32_t target = next_index(c, c->head.load(std::memory_order_relaxed));
    // max_frame does not guarantee this: it can be set freely, and for a one-second channel its
    // default is already larger than the pool.
    if (c->pool_size < size) {
        PR_ERR("Fail to get %u size from pool(%u) channel:%d\n", size, c->pool_size, channel);
        PR_ERR("cannot get data write pos");
        return -1;
    }
    // With a pool of 1000 and tail 800, a frame of 150 goes to 800 and tail becomes 950; a
    // following one of 100 goes to 0 and tail becomes 100. A frame that would end exactly at 1000
    // also restarts at 0.
    uint32_t offset = c->tail + size < c->pool_size ? c->tail : 0;  // a frame never straddles the end
    c->tail = offset + size;
    // Readers' earlier reads of the bytes about to be reused happen before this write.
    for (rb_user_t &u : c->users)
        (void)u.seq_no.load(std::memory_order_acquire);

    uint32_t seq = next_seq_no(c->seq_counter.load(std::memory_order_relaxed));
    // The added 1 makes the first value 1, which keeps 0 free to mean "not set" in
    // g_user_sync_seq.
    uint32_t sync = g_sync_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    rb_frame_node_t *n = &c->nodes[target];
    n->seqNo.store(0, std::memory_order_relaxed);  // a reader meeting the slot mid-fill sees it empty
    if (size)
        memcpy(c->pool + offset, data, size);
    n->sync_seq.store(sync, std::memory_order_relaxed);
    n->type.store(type, std::memory_order_relaxed);
    n->size.store(size, std::memory_order_relaxed);
    n->pts.store(pts, std::memory_order_relaxed);
    n->index.store(target, std::memory_order_relaxed);
    n->timestamp.store(uni_time_now_ms(), std::memory_order_relaxed);
    n->data.store(c->pool + offset, std::memory_order_relaxed);
    // The release publishes the relaxed stores above: a reader that loads this seqNo with acquire
    // sees the fields that belong to it.
    n->seqNo.store(seq, std::memory_order_release);
    c->seq_counter.store(seq, std::memory_order_release);
    // Moved last, so that a reader following the head does not arrive at a node still being
    // filled.
    c->head.store(target, std::memory_order_release);
    if (type == RB_FRAME_TYPE_I)
        c->last_iframe.store(target, std::memory_order_release);
    return 0;
}

// The reader's status decides the step: a new one is placed on an I-frame, which may block; an
// anchored one gets the very node it was anchored to; a reading one gets the following node, or
// the same again with retry. Null means a refused call or an empty channel, both after a pause, or
// at once that there is no newer frame yet.
rb_frame_node_t *vamo_ipc_ring_buffer_get_video_frame(int channel, int user, int retry)
{
    if (!is_video(channel)) {
        PR_ERR("Wrong buffer ring index channel:%d", channel);
        return nullptr;
    }
    rb_channel_t *c = channel_user_of(channel, user);
    if (c == nullptr) {
        uni_sleep_ms(NO_DATA_WAIT_MS);
        return nullptr;
    }
    if (!has_data(c)) {
        PR_ERR("No video data inside ring buffer. GET starts before PUT? channel %d", channel);
        uni_sleep_ms(NO_DATA_WAIT_MS);
        return nullptr;
    }
    rb_user_t *u = &c->users[user];
    switch (u->status.load(std::memory_order_relaxed)) {
    case RB_USER_NEW:
        return start_video_reader(c, channel, user);
    case RB_USER_ANCHORED:
        u->status.store(RB_USER_READING, std::memory_order_relaxed);
        // An anchor may have been set long before this first read, so its bytes are checked like
        // those of any other reader.
        if (delayed_too_much(c, u))
            return skip_to_latest_iframe(c, channel, user);
        return user_take(u, &c->nodes[u->node.load(std::memory_order_relaxed)], RB_USER_READING);
    default:
        if (delayed_too_much(c, u))
            return skip_to_latest_iframe(c, channel, user);
        return follow(c, u, retry);
    }
}

rb_frame_node_t *vamo_ipc_ring_buffer_get_audio_frame(int channel, int user, int retry)
{
    if (!is_audio(channel)) {
        PR_ERR("Wrong buffer ring index channel:%d", channel);
        return nullptr;
    }
    rb_channel_t *c = channel_user_of(channel, user);
    if (c == nullptr) {
        uni_sleep_ms(NO_DATA_WAIT_MS);
        return nullptr;
    }
    if (!has_data(c)) {
        PR_ERR("No audio data inside channel %d for user %d. GET starts before PUT?", channel, user);
        uni_sleep_ms(NO_DATA_WAIT_MS);
        return nullptr;
    }
    rb_user_t *u = &c->users[user];
    uint32_t status = u->status.load(std::memory_order_relaxed);
    if (status == RB_USER_NEW)
        return user_take(u, head_node(c), RB_USER_READING);
    // An audio reader that fell behind goes straight to the head, without waiting, since any audio
    // frame will do.
    if (delayed_too_much(c, u)) {
        rb_frame_node_t *h = user_take(u, head_node(c), RB_USER_READING);
        PR_DEBUG("user %d skip to latest audio frame, node %d seqNo %d channel %d", user, int(h->index.load()),
                 int(h->seqNo.load()), channel);
        return h;
    }
    if (status == RB_USER_ANCHORED)
        return user_take(u, &c->nodes[u->node.load(std::memory_order_relaxed)], RB_USER_READING);
    return follow(c, u, retry);
}

// Blocks until a frame of the given type with a seqNo above seq_no follows the reader's node,
// sleeping while there is nothing newer and with no time limit. The search starts from the
// reader's stored position, so that must be set first.
rb_frame_node_t *vamo_ipc_ring_buffer_get_next_target_frame(int channel, int user, uint32_t seq_no, uint32_t type)
{
    rb_channel_t *c = channel_user_of(channel, user);
    if (c == nullptr)
        return nullptr;
    rb_user_t *u = &c->users[user];
    for (;;) {
        rb_frame_node_t *n = next_node(c, u);
        if (n == nullptr) {
            uni_sleep_ms(TARGET_POLL_MS);
            continue;
        }
        uint32_t s = n->seqNo.load(std::memory_order_acquire);
        // The seqNo comparison also passes over a node that is empty or being filled, as its 0 is
        // above nothing. The reader's status is handed back unchanged, leaving the choice to the
        // caller.
        if (n->type.load(std::memory_order_relaxed) == type && s > seq_no)
            return user_take(u, n, u->status.load(std::memory_order_relaxed));
    }
}

// Only looks: no reader record changes, so the writer does not know of the node and may reuse it.
rb_frame_node_t *vamo_ipc_ring_buffer_find_pre_video_by_frame(int channel, int frames)
{
    return find_pre(channel, frames, true);
}

rb_frame_node_t *vamo_ipc_ring_buffer_find_pre_audio_by_frame(int channel, int frames)
{
    return find_pre(channel, frames, false);
}

// Finds the frame and marks the reader as reading, so the caller has this frame already and the
// next get returns the one after it. An anchored reader would get the frame itself from the next
// get.
rb_frame_node_t *vamo_ipc_ring_buffer_get_pre_video_frame(int channel, int user, int frames)
{
    if (!user_ok(user))
        return nullptr;
    rb_frame_node_t *n = find_pre(channel, frames, true);
    // A node from find_pre proves that the channel is in range and set up, which allows the direct
    // index here.
    return n ? user_take(&g_channels[channel].users[user], n, RB_USER_READING) : nullptr;
}

rb_frame_node_t *vamo_ipc_ring_buffer_get_pre_audio_frame(int channel, int user, int frames)
{
    if (!user_ok(user))
        return nullptr;
    rb_frame_node_t *n = find_pre(channel, frames, false);
    return n ? user_take(&g_channels[channel].users[user], n, RB_USER_READING) : nullptr;
}

// Places a reader so that its next get returns the chosen frame. For video, the slot's audio
// readers are then lined up with that frame. Returns -2 for a refused channel or slot and -1 when
// no frame is found.
int vamo_ipc_ring_buffer_anchor_user(int channel, int user, int frames, int newer_than_last)
{
    rb_channel_t *c = channel_user_of(channel, user);
    if (c == nullptr)
        return -2;
    bool video = is_video(channel);
    rb_frame_node_t *n = find_pre(channel, frames, video);
    if (n == nullptr) {
        PR_ERR("anchor user[%d] channel[%d] frame fail", user, channel);
        return -1;
    }
    rb_user_t *u = &c->users[user];
    uint32_t last = u->seq_no.load(std::memory_order_relaxed);
    // Example: the reader last had seqNo 120 and the search gives the I-frame 100. Showing it
    // again would go back in time, so the call blocks until an I-frame above 120 arrives.
    if (newer_than_last && last >= n->seqNo.load(std::memory_order_acquire)) {
        // The reader already had that frame: wait for the next one of the same kind after it.
        u->node.store(n->index.load(std::memory_order_relaxed), std::memory_order_relaxed);
        n = vamo_ipc_ring_buffer_get_next_target_frame(channel, user, last,
                                                       video ? RB_FRAME_TYPE_I : RB_FRAME_TYPE_AUDIO);
    }
    user_take(u, n, RB_USER_ANCHORED);
    if (video) {
        // Must be stored before the call below, which takes the value out and clears it.
        g_user_sync_seq[user].store(n->sync_seq.load(std::memory_order_relaxed), std::memory_order_relaxed);
        vamo_ipc_ring_buffer_sync_audio_channel(user);
    }
    return 0;
}

// The node must come from the same channel, because only its index is kept and later applied to
// this channel's nodes.
void vamo_ipc_ring_buffer_anchor_user_to_node(int channel, int user, rb_frame_node_t *node)
{
    rb_channel_t *c = channel_user_of(channel, user);
    if (c == nullptr || node == nullptr)
        return;
    user_take(&c->users[user], node, RB_USER_READING);
}

int vamo_ipc_ring_buffer_sync_audio_channel(int user)
{
    if (!user_ok(user))
        return -2;
    // Taken out and cleared in one step, so each video anchor is used for one alignment; a second
    // call without a new anchor returns -2.
    uint32_t target = g_user_sync_seq[user].exchange(0, std::memory_order_relaxed);
    if (target == 0) {
        PR_ERR("user didn't set g_userSyncSeq");
        return -2;
    }
    for (int ch = RB_AUDIO_CHANNEL_FIRST; ch < RB_CHANNEL_MAX; ch++) {
        rb_channel_t *c = &g_channels[ch];
        if (!c->set_up.load(std::memory_order_acquire))
            continue;
        int limit = backward_limit(c);
        uint32_t idx = c->head.load(std::memory_order_acquire);
        rb_frame_node_t *passed = nullptr;
        // Walks back from the newest audio frame and keeps the oldest one appended after the video
        // frame. With target 50 and audio at 61, 55 and 48, the reader is anchored to 55.
        for (int i = 0; i < limit; i++) {
            rb_frame_node_t *n = &c->nodes[idx];
            if (n->seqNo.load(std::memory_order_acquire) == 0 || n->sync_seq.load(std::memory_order_relaxed) < target)
                break;
            passed = n;
            idx = prev_index(c, idx);
        }
        // If no audio has come since the video frame, the reader on this channel stays where it
        // was.
        if (passed)
            user_take(&c->users[user], passed, RB_USER_ANCHORED);
    }
    return 0;
}

// seq_no is left standing, so an anchor with newer_than_last still knows which frame this reader
// had last.
void vamo_ipc_ring_buffer_clean_user_state(int channel, int user)
{
    rb_channel_t *c = channel_user_of(channel, user);
    if (c == nullptr) {
        uni_sleep_ms(NO_DATA_WAIT_MS);
        return;
    }
    c->users[user].node.store(0, std::memory_order_relaxed);
    c->users[user].status.store(RB_USER_NEW, std::memory_order_relaxed);
}

void vamo_ipc_ring_buffer_clean_user_state_and_buffer(int channel, int user)
{
    rb_channel_t *c = channel_user_of(channel, user);
    if (c == nullptr) {
        uni_sleep_ms(NO_DATA_WAIT_MS);
        return;
    }
    // In the appends' turn: the node emptied is the head, never one an append has since moved
    // past or filled again (a hole behind the head, where readers in progress lose their way).
    std::lock_guard<std::mutex> turn(c->append_lock);
    // Emptying touches just the head node; the bytes, the older nodes and the reader's record
    // stay. That is enough, because backward searches stop at a seqNo of 0 and so do not reach the
    // frames behind it, even after new ones were appended.
    rb_frame_node_t *head = head_node(c);
    // Runs with append_lock held and the head still intact. The hook must not append to this
    // channel, as the mutex is not recursive.
    if (rb_empty_hook hook = g_empty_hook.load())
        hook(channel, head);
    head->seqNo.store(0, std::memory_order_release);
}

// Answers without moving the reader. 0 also comes back for a refused channel or slot, so it does
// not prove that the reader is keeping up.
int vamo_ipc_ring_buffer_if_delay(int channel, int user)
{
    if (!is_video(channel)) {
        PR_ERR("Wrong buffer ring index channel:%d", channel);
        return 0;
    }
    rb_channel_t *c = channel_user_of(channel, user);
    return c && delayed_too_much(c, &c->users[user]) ? 1 : 0;
}

// Channel 0 speaks for the whole buffer here and in the next function; -1 means it is not set up.
int vamo_ipc_ring_buffer_get_max_buf_secs(void)
{
    const rb_channel_t *c = &g_channels[0];
    return c->set_up.load(std::memory_order_acquire) ? int(c->seconds) : -1;
}

int vamo_ipc_ring_buffer_get_max_frame_size(void)
{
    const rb_channel_t *c = &g_channels[0];
    return c->set_up.load(std::memory_order_acquire) ? int(c->max_frame.load(std::memory_order_relaxed)) : -1;
}

int vamo_ipc_ring_buffer_set_max_frame_size(int channel, uint32_t bytes)
{
    rb_channel_t *c = channel_of(channel);
    if (c == nullptr)
        return -1;
    // Applies from the next append. A larger value also widens the danger zone in
    // delayed_too_much, so readers are moved on earlier.
    c->max_frame.store(bytes, std::memory_order_relaxed);
    return 0;
}

int vamo_ipc_ring_buffer_video_channel_count(void)
{
    int count = 0;
    for (int ch = 0; ch <= RB_VIDEO_CHANNEL_LAST; ch++)
        count += g_channels[ch].set_up.load(std::memory_order_acquire) ? 1 : 0;
    return count;
}

void vamo_ipc_ring_buffer_set_empty_hook(rb_empty_hook hook)
{
    g_empty_hook = hook;
}

// Appends and readers must have stopped before this: no lock is taken, and node or data pointers
// handed out earlier end with the memory. The channels can be set up again afterwards.
void vamo_ipc_ring_buffer_release_all(void)
{
    for (rb_channel_t &c : g_channels) {
        if (!c.set_up.load(std::memory_order_acquire))
            continue;
        Free(c.pool);
        Free(c.nodes);
        c.pool = nullptr;
        c.nodes = nullptr;
        c.set_up.store(0, std::memory_order_release);
    }
    // The count and the stored targets are reset together; an old target would be compared with
    // sync numbers that start again from 1.
    g_sync_counter.store(0, std::memory_order_relaxed);
    for (auto &s : g_user_sync_seq)
        s.store(0, std::memory_order_relaxed);
}
