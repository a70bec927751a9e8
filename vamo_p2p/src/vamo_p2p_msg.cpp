/*
 * A closable queue of typed byte messages passed between threads. Pushing copies the payload into
 * a heap node and links it at the tail; the readers take from the head, either blocking, polling
 * or with a time limit, and one call hands over the whole list at once. A single mutex guards the
 * list, the byte total and the closed flag, and the condition variable wakes waiting readers. Once
 * the queue is closed, pushes and reads fail even if messages remain, and those are freed on clear
 * or destroy.
 */
#include "vamo_p2p/vamo_p2p_msg.h"

#include <cjson/cJSON.h>
#include <mbedtls/platform_util.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/board.h"
#include "lock/lock.h"
#include "vamo_p2p/vamo_p2p_log.h"

// The size is the sum of payload bytes, not a number of messages, so a queue holding only empty
// messages has size 0. Test the list itself for emptiness.
struct vamo_p2p_msg_queue {
    p2p_qlink head GUARDED_BY(lock);
    lock_mutex_t lock;
    std::condition_variable cond;
    int size GUARDED_BY(lock);
    bool closed GUARDED_BY(lock);
};

namespace {

constexpr size_t k_json_context_max = 4096;

vamo_p2p_msg_node *head_node(vamo_p2p_msg_queue *q) REQUIRES(q->lock)
{
    return P2P_Q_DATA(q->head.next, vamo_p2p_msg_node, link);
}

// Pops the head message when it fits; the queue is not empty.
int pop_locked(vamo_p2p_msg_queue *q, int32_t *type, void *buf, int *len) REQUIRES(q->lock)
{
    vamo_p2p_msg_node *n = head_node(q);
    // On entry *len is the buffer's capacity. For a 300-byte message and a capacity of 128, *len
    // becomes 300 and the message stays at the head, so the caller can retry with a larger buffer.
    if (n->len > *len) {
        *len = n->len;
        return VAMO_P2P_MSG_TOO_LONG;
    }
    if (type)
        *type = n->type;
    if (n->len > 0)
        memcpy(buf, n->data, static_cast<size_t>(n->len));
    *len = n->len;
    q->size -= n->len;
    p2p_q_remove(&n->link);
    // The length is saved before the node is freed, as it is also the return value.
    int copied = n->len;
    vamo_p2p_msg_node_free(n);
    return copied;
}

}  // namespace

vamo_p2p_msg_queue *vamo_p2p_msg_create()
{
    vamo_p2p_msg_queue *q = new (std::nothrow) vamo_p2p_msg_queue();
    if (!q)
        return nullptr;
    p2p_q_init(&q->head);
    return q;
}

void vamo_p2p_msg_node_free(vamo_p2p_msg_node *node)
{
    if (!node)
        return;
    // Messages carry session keys and private keys: none stays behind in freed memory.
    if (node->data && node->len > 0)
        mbedtls_platform_zeroize(node->data, static_cast<size_t>(node->len));
    free(node->data);
    free(node);
}

// Returns the payload bytes dropped. The list is detached under the lock, and wiping and freeing
// happen after it is released, so other threads are not held up by a long queue.
int vamo_p2p_msg_clear(vamo_p2p_msg_queue *q)
{
    if (!q)
        return 0;
    p2p_qlink taken;
    int bytes = 0;
    {
        lock_guard_t g(q->lock);
        p2p_q_move(&q->head, &taken);
        bytes = q->size;
        q->size = 0;
    }
    while (!p2p_q_empty(&taken)) {
        vamo_p2p_msg_node *n = P2P_Q_DATA(taken.next, vamo_p2p_msg_node, link);
        p2p_q_remove(&n->link);
        vamo_p2p_msg_node_free(n);
    }
    return bytes;
}

// No thread may still be using or waiting on the queue, since its mutex and condition variable go
// with it. Close it and let readers return first.
void vamo_p2p_msg_destroy(vamo_p2p_msg_queue *q)
{
    if (!q)
        return;
    int remain = vamo_p2p_msg_clear(q);
    if (remain > 0)
        P2P_LOGE("destroy msg, remain size = %d\n", remain);
    delete q;
}

// Returns the length queued, 0 when the arguments or memory do not allow it, and -1 on a closed
// queue. An empty message is queued and also returns 0.
int vamo_p2p_msg_push(vamo_p2p_msg_queue *q, int32_t type, const void *data, int len)
{
    if (!q || len < 0 || len > VAMO_P2P_MSG_MAX_LEN || (len > 0 && !data))
        return 0;
    vamo_p2p_msg_node *n = static_cast<vamo_p2p_msg_node *>(calloc(1, sizeof *n));
    if (!n)
        return 0;
    // malloc(0) may return null, which would look like a failed allocation, so an empty message
    // gets one byte.
    n->data = static_cast<uint8_t *>(malloc(len > 0 ? static_cast<size_t>(len) : 1));
    if (!n->data) {
        free(n);
        return 0;
    }
    if (len > 0)
        memcpy(n->data, data, static_cast<size_t>(len));
    n->type = type;
    n->len = len;
    {
        lock_guard_t g(q->lock);
        if (q->closed) {
            vamo_p2p_msg_node_free(n);
            return -1;
        }
        p2p_q_insert_tail(&q->head, &n->link);
        q->size += len;
    }
    // One new message can satisfy one reader, so waking a single waiter is enough. Notifying after
    // the lock is released lets that reader take it at once.
    q->cond.notify_one();
    return len;
}

int vamo_p2p_msg_pop(vamo_p2p_msg_queue *q, int32_t *type, void *buf, int *len)
{
    lock_unique_t g(q->lock);
    // The predicate is tested again on each wakeup, which covers spurious ones and messages
    // another reader took first.
    q->cond.wait(g.native(), [q]() REQUIRES(q->lock) { return q->closed || !p2p_q_empty(&q->head); });
    if (q->closed)
        return -1;
    return pop_locked(q, type, buf, len);
}

int vamo_p2p_msg_try_pop(vamo_p2p_msg_queue *q, int32_t *type, void *buf, int *len)
{
    lock_guard_t g(q->lock);
    if (q->closed)
        return -1;
    if (p2p_q_empty(&q->head))
        return 0;
    return pop_locked(q, type, buf, len);
}

int vamo_p2p_msg_pop_timed(vamo_p2p_msg_queue *q, int32_t *type, void *buf, int *len,
                           int timeout_ms)
{
    lock_unique_t g(q->lock);
    // A negative timeout acts like zero: the queue is checked once without waiting.
    q->cond.wait_for(g.native(), std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                     [q]() REQUIRES(q->lock) { return q->closed || !p2p_q_empty(&q->head); });
    if (q->closed)
        return -1;
    if (p2p_q_empty(&q->head)) {
        *len = 0;
        return 0;
    }
    return pop_locked(q, type, buf, len);
}

int vamo_p2p_msg_size(vamo_p2p_msg_queue *q)
{
    lock_guard_t g(q->lock);
    return q->size;
}

void vamo_p2p_msg_close(vamo_p2p_msg_queue *q)
{
    {
        lock_guard_t g(q->lock);
        q->closed = true;
    }
    // Every blocked reader must see the close, not just one of them.
    q->cond.notify_all();
}

// The caller becomes owner of the nodes and releases each with vamo_p2p_msg_node_free. The byte
// count is added to *bytes, so it must be initialised and can run across several calls.
int vamo_p2p_msg_take_all(vamo_p2p_msg_queue *q, p2p_qlink *head, int *bytes)
{
    lock_guard_t g(q->lock);
    if (q->closed)
        return -1;
    p2p_q_move(&q->head, head);
    if (bytes)
        *bytes += q->size;
    q->size = 0;
    return 0;
}

int vamo_p2p_msg_push_json(vamo_p2p_msg_queue *q, int32_t type, const char *name, const char *fmt,
                           ...)
{
    char context[k_json_context_max];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(context, sizeof context, fmt, ap);
    va_end(ap);

    uint64_t us = board_mono_us();
    time_t secs = static_cast<time_t>(us / 1000000);
    struct tm tm_local;
    localtime_r(&secs, &tm_local);
    char clock_text[16];
    strftime(clock_text, sizeof clock_text, "%H:%M:%S", &tm_local);
    char time_text[48];
    // The remainder in microseconds is scaled to nine digits: 1234567 us leaves 234567, printed as
    // .234567000.
    snprintf(time_text, sizeof time_text, "%s.%09llu ", clock_text,
             static_cast<unsigned long long>((us % 1000000) * 1000));

    cJSON *root = cJSON_CreateObject();
    if (!root)
        return 0;
    cJSON_AddStringToObject(root, "type", name ? name : "");
    cJSON_AddStringToObject(root, "time", time_text);
    cJSON_AddStringToObject(root, "context", context);
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (!text)
        return 0;
    // The terminator is not part of the message, so a reader wanting a C string must append it.
    // The push copies the text, which can therefore be freed right after.
    int ret = vamo_p2p_msg_push(q, type, text, static_cast<int>(strlen(text)));
    cJSON_free(text);
    return ret;
}
