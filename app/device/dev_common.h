// Plumbing shared by the device modules: System V queues with fixed keys, the frame message,
// the frame pools, the software PCM volume and the one thread-attribute object.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

constexpr long MEDIA_FRAME_MSG_TYPE = 48;
constexpr int MEDIA_FRAME_MSG_BODY = 48;  // body size sent and received
constexpr int MSG_QUEUE_KEY_FIRST = 77;    // ftok("/tmp", 77 + n) for the n-th queue

enum media_frame_kind_e { MEDIA_FRAME_AUDIO = 0, MEDIA_FRAME_VIDEO = 1 };

// The frame hand-off message between media threads; the receiver owns the block.
struct media_frame_body_t {
    uint32_t reserved;
    uint8_t *data;     // pool block holding the copy
    uint32_t len;
    uint64_t time_ms;  // capture time, wall clock
    uint8_t kind;      // media_frame_kind_e
};
static_assert(sizeof(media_frame_body_t) <= MEDIA_FRAME_MSG_BODY);

struct media_frame_msg_t {
    long type;  // MEDIA_FRAME_MSG_TYPE
    union {
        media_frame_body_t body;
        uint8_t raw[MEDIA_FRAME_MSG_BODY];  // the body is always sent whole
    };
};

constexpr int MEDIA_POOL_LARGE_BLOCKS = 6;
constexpr int MEDIA_POOL_LARGE_SIZE = 50000;
constexpr int MEDIA_POOL_MEDIUM_BLOCKS = 20;
constexpr int MEDIA_POOL_MEDIUM_SIZE = 10000;
constexpr int MEDIA_POOL_SMALL_BLOCKS = 20;
constexpr int MEDIA_POOL_SMALL_SIZE = 512;
constexpr int PCM_VOLUME_BUF_SIZE = 2048;
constexpr size_t APP_THREAD_STACK_SIZE = 102400;

// Creates (or opens) the next queue: owner-only, emptied of anything a previous run left.
int msg_queue_create(void);
uint8_t *user_mem_copy(const void *src, uint32_t len);
int media_pool_large_get(void);
int media_pool_medium_get(void);
int media_pool_small_get(void);
// Returns a block to the pool that the length rule of user_mem_copy picks.
void media_pool_free(void *block, uint32_t len);
// A frame message carries a pointer to the pool block its sender filled. The queue's system
// calls order the two threads, which the thread sanitizer cannot see: the sender calls the
// first before msgsnd and the receiver the second after a msgrcv, which states that order in
// the language as well.
void media_frame_handoff_release(void);
void media_frame_handoff_acquire(void);
int pcm16bit_volume_set(const void *src, int len, uint8_t **out, int volume);
// The one attribute object every monitor thread is created with: default attributes (joinable;
// most threads run to the end of the process and are never joined) and APP_THREAD_STACK_SIZE.
pthread_attr_t *app_thread_attr_get(void);
// Names the calling thread (at most 15 characters), so that the host's tools tell the module
// threads apart.
void dev_thread_name(const char *name);

