// Media ring buffer: the last seconds of encoded video and audio per channel, read by several
// viewers at their own pace through pointers into the buffer (no copy per viewer).
//
// One writer thread per channel, one reader thread per reader slot; readers take no lock: the
// head index, the sequence numbers, the reader records and the sync counter are atomics, and a
// frame is complete before the head moves onto it. Appends to a channel and its emptying take
// turns under the channel's lock.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int RB_CHANNEL_MAX = 16;
constexpr int RB_USER_MAX = 16;
constexpr int RB_VIDEO_CHANNEL_LAST = 7;   // channels 0..7 carry video
constexpr int RB_AUDIO_CHANNEL_FIRST = 9;  // channels 9..15 carry audio
constexpr uint32_t RB_FRAME_TYPE_I = 1;    // video I-frame; the encoder writes 0 for others
constexpr uint32_t RB_FRAME_TYPE_AUDIO = 3;

// Reader states.
constexpr uint32_t RB_USER_NEW = 0;
constexpr uint32_t RB_USER_READING = 1;
constexpr uint32_t RB_USER_ANCHORED = 4;

// One frame slot. Fields are atomics because a lagging reader may look at a slot while the
// writer fills it again; the reader's lag test tells it to move on.
struct rb_frame_node_t {
    std::atomic<uint32_t> index;
    std::atomic<uint32_t> type;
    std::atomic<uint8_t *> data;
    std::atomic<uint32_t> size;
    std::atomic<uint64_t> pts;
    std::atomic<uint64_t> timestamp;
    std::atomic<uint32_t> seqNo;  // 0: never written, or emptied
    std::atomic<uint32_t> sync_seq;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
              std::atomic<uint8_t *>::is_always_lock_free, "the ring buffer needs lock-free words");
static_assert(sizeof(void *) != 8 || sizeof(rb_frame_node_t) == 48, "frame node layout changed");

using rb_request_iframe_cb = void (*)(int channel);

int vamo_ipc_ring_buffer_init(int channel, uint32_t bitrate_kbps, uint32_t fps, uint32_t seconds,
                              rb_request_iframe_cb cb);
int vamo_ipc_ring_buffer_append_data(int channel, const uint8_t *data, uint32_t size, uint32_t type, uint64_t pts);

rb_frame_node_t *vamo_ipc_ring_buffer_get_video_frame(int channel, int user, int retry);
rb_frame_node_t *vamo_ipc_ring_buffer_get_audio_frame(int channel, int user, int retry);
rb_frame_node_t *vamo_ipc_ring_buffer_get_next_target_frame(int channel, int user, uint32_t seq_no, uint32_t type);
rb_frame_node_t *vamo_ipc_ring_buffer_find_pre_video_by_frame(int channel, int frames);
rb_frame_node_t *vamo_ipc_ring_buffer_find_pre_audio_by_frame(int channel, int frames);
rb_frame_node_t *vamo_ipc_ring_buffer_get_pre_video_frame(int channel, int user, int frames);
rb_frame_node_t *vamo_ipc_ring_buffer_get_pre_audio_frame(int channel, int user, int frames);

int vamo_ipc_ring_buffer_anchor_user(int channel, int user, int frames, int newer_than_last);
void vamo_ipc_ring_buffer_anchor_user_to_node(int channel, int user, rb_frame_node_t *node);
int vamo_ipc_ring_buffer_sync_audio_channel(int user);
void vamo_ipc_ring_buffer_clean_user_state(int channel, int user);
void vamo_ipc_ring_buffer_clean_user_state_and_buffer(int channel, int user);
int vamo_ipc_ring_buffer_if_delay(int channel, int user);

int vamo_ipc_ring_buffer_get_max_buf_secs(void);
int vamo_ipc_ring_buffer_get_max_frame_size(void);
int vamo_ipc_ring_buffer_set_max_frame_size(int channel, uint32_t bytes);
int vamo_ipc_ring_buffer_video_channel_count(void);

// Tests only: releases every channel and the shared counters. No reader or writer may run.
void vamo_ipc_ring_buffer_release_all(void);
// Test seam: called by the emptying of a channel with the node it is about to empty, in the
// emptying thread while the channel's appends are held off. None (the default) calls nothing.
using rb_empty_hook = void (*)(int channel, const rb_frame_node_t *node);
void vamo_ipc_ring_buffer_set_empty_hook(rb_empty_hook hook);
