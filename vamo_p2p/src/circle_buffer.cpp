/*
 * Keeps a fixed-size byte ring that one side fills and another drains, with a mutex guarding its
 * state between creation and destruction. Bytes enter at wpos and leave from rpos, both wrapping
 * at capacity, while held tells a full ring from an empty one when the two positions meet. Peek
 * exposes the readable bytes in place, and a pop with a null destination then consumes them
 * without a copy. Closing is final: push and pop return -1 from then on, though peek and the
 * counters still answer.
 */
#include "vamo_p2p/circle_buffer.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "vamo_p2p/vamo_p2p_log.h"

struct circle_buffer {
    uint8_t *data;
    size_t capacity;
    size_t held;
    size_t rpos;
    size_t wpos;
    bool closed;
    uint64_t total_pushed;
    uint64_t total_popped;
    std::mutex lock;
};

namespace {

// An empty piece is reported as a null pointer with length 0, and either output may be null when
// the caller does not want it.
void set_piece(uint8_t **p, size_t *n, uint8_t *ptr, size_t len)
{
    if (p)
        *p = len ? ptr : nullptr;
    if (n)
        *n = len;
}

}  // namespace

circle_buffer *circle_buffer_create(size_t capacity)
{
    if (capacity == 0)
        return nullptr;
    // The parentheses value-initialise the struct, so the positions, totals and closed start at
    // zero; without them they would be indeterminate.
    circle_buffer *cb = new (std::nothrow) circle_buffer();
    if (!cb)
        return nullptr;
    cb->data = static_cast<uint8_t *>(malloc(capacity));
    if (!cb->data) {
        delete cb;
        return nullptr;
    }
    cb->capacity = capacity;
    return cb;
}

void circle_buffer_destroy(circle_buffer *cb)
{
    if (!cb)
        return;
    free(cb->data);
    delete cb;
}

void circle_buffer_close(circle_buffer *cb)
{
    std::lock_guard<std::mutex> g(cb->lock);
    cb->closed = true;
}

int circle_buffer_is_closed(circle_buffer *cb)
{
    std::lock_guard<std::mutex> g(cb->lock);
    return cb->closed ? -1 : 0;
}

size_t circle_buffer_size(circle_buffer *cb)
{
    std::lock_guard<std::mutex> g(cb->lock);
    return cb->held;
}

size_t circle_buffer_space(circle_buffer *cb)
{
    std::lock_guard<std::mutex> g(cb->lock);
    return cb->capacity - cb->held;
}

uint64_t circle_buffer_total_pushed(circle_buffer *cb)
{
    std::lock_guard<std::mutex> g(cb->lock);
    return cb->total_pushed;
}

uint64_t circle_buffer_total_popped(circle_buffer *cb)
{
    std::lock_guard<std::mutex> g(cb->lock);
    return cb->total_popped;
}

// Takes only what fits, so a result below len means the ring is now full. With capacity 10, wpos 8
// and 5 bytes free, pushing 4 writes 2 at offset 8 and 2 at offset 0, reported as the two pieces.
int circle_buffer_push_back(circle_buffer *cb, const uint8_t *data, int len, uint8_t **p1,
                            size_t *n1, uint8_t **p2, size_t *n2)
{
    set_piece(p1, n1, nullptr, 0);
    set_piece(p2, n2, nullptr, 0);
    std::lock_guard<std::mutex> g(cb->lock);
    if (cb->closed)
        return -1;
    if (!data || len < 1)
        return 0;
    size_t want = static_cast<size_t>(len);
    size_t space = cb->capacity - cb->held;
    size_t total = want < space ? want : space;
    size_t first = cb->capacity - cb->wpos;
    if (first > total)
        first = total;
    memcpy(cb->data + cb->wpos, data, first);
    set_piece(p1, n1, cb->data + cb->wpos, first);
    cb->wpos = (cb->wpos + first) % cb->capacity;
    size_t second = total - first;
    if (second > 0) {
        memcpy(cb->data + cb->wpos, data + first, second);
        set_piece(p2, n2, cb->data + cb->wpos, second);
        cb->wpos = (cb->wpos + second) % cb->capacity;
    }
    cb->held += total;
    cb->total_pushed += total;
    return static_cast<int>(total);
}

int circle_buffer_pop_front(circle_buffer *cb, uint8_t *dst, size_t len)
{
    std::lock_guard<std::mutex> g(cb->lock);
    if (cb->closed)
        return -1;
    size_t total = len < cb->held ? len : cb->held;
    size_t done = 0;
    while (done < total) {
        size_t piece = cb->capacity - cb->rpos;
        if (piece > total - done)
            piece = total - done;
        if (dst)
            memcpy(dst + done, cb->data + cb->rpos, piece);
        cb->rpos = (cb->rpos + piece) % cb->capacity;
        cb->held -= piece;
        done += piece;
        P2P_ASSERT((cb->held + cb->rpos) % cb->capacity == cb->wpos,
                   "circle_buffer_pop_front: (held + rpos) % capacity == wpos");
    }
    cb->total_popped += total;
    return static_cast<int>(total);
}

// The pieces point into the ring and outlive the lock. Pushes write only to free space, so the
// bytes stay unchanged until a pop releases them.
void circle_buffer_peek(circle_buffer *cb, uint8_t **p1, size_t *n1, uint8_t **p2, size_t *n2)
{
    std::lock_guard<std::mutex> g(cb->lock);
    size_t first = cb->capacity - cb->rpos;
    if (first > cb->held)
        first = cb->held;
    set_piece(p1, n1, cb->data + cb->rpos, first);
    set_piece(p2, n2, cb->data, cb->held - first);
}
