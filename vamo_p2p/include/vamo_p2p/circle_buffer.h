// Locked circular byte buffer; pushes and peeks report the data as at most two contiguous pieces.
#pragma once

#include <cstddef>
#include <cstdint>

struct circle_buffer;

circle_buffer *circle_buffer_create(size_t capacity);
void circle_buffer_destroy(circle_buffer *cb);
void circle_buffer_close(circle_buffer *cb);
int circle_buffer_is_closed(circle_buffer *cb);
size_t circle_buffer_size(circle_buffer *cb);
size_t circle_buffer_space(circle_buffer *cb);
uint64_t circle_buffer_total_pushed(circle_buffer *cb);
uint64_t circle_buffer_total_popped(circle_buffer *cb);
// Returns bytes written (at most the free space), 0 for no data, -1 when closed. The piece
// outputs may be null.
int circle_buffer_push_back(circle_buffer *cb, const uint8_t *data, int len, uint8_t **p1,
                            size_t *n1, uint8_t **p2, size_t *n2);
// Returns bytes removed (copied to dst when given), -1 when closed.
int circle_buffer_pop_front(circle_buffer *cb, uint8_t *dst, size_t len);
void circle_buffer_peek(circle_buffer *cb, uint8_t **p1, size_t *n1, uint8_t **p2, size_t *n2);
