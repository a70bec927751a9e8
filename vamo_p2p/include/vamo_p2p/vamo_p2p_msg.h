// Locked message queue between the library's threads. Every message is copied in and popped whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vamo_p2p/p2p_queue.h"

struct vamo_p2p_msg_queue;

struct vamo_p2p_msg_node {
    p2p_qlink link;
    int32_t type;
    uint8_t *data;
    int len;
};

constexpr int VAMO_P2P_MSG_MAX_LEN = 204800;
// Pop result when the caller's buffer is shorter than the head message: the message stays queued
// and the in/out length is set to the size it needs.
constexpr int VAMO_P2P_MSG_TOO_LONG = -2;

vamo_p2p_msg_queue *vamo_p2p_msg_create();
// Frees every queued message (wiped); the bytes destroy finds still queued are logged.
void vamo_p2p_msg_destroy(vamo_p2p_msg_queue *q);
// Removes and frees (wiped) every queued message, closed queue or not; the bytes removed.
int vamo_p2p_msg_clear(vamo_p2p_msg_queue *q);
// Returns len, 0 when refused (too long, no memory), -1 when closed.
int vamo_p2p_msg_push(vamo_p2p_msg_queue *q, int32_t type, const void *data, int len);
// Return bytes copied; -1 when closed; VAMO_P2P_MSG_TOO_LONG as above. pop blocks while empty,
// try_pop returns 0 when empty, pop_timed returns 0 (and *len = 0) after timeout_ms.
int vamo_p2p_msg_pop(vamo_p2p_msg_queue *q, int32_t *type, void *buf, int *len);
int vamo_p2p_msg_try_pop(vamo_p2p_msg_queue *q, int32_t *type, void *buf, int *len);
int vamo_p2p_msg_pop_timed(vamo_p2p_msg_queue *q, int32_t *type, void *buf, int *len,
                           int timeout_ms);
int vamo_p2p_msg_size(vamo_p2p_msg_queue *q);
void vamo_p2p_msg_close(vamo_p2p_msg_queue *q);
// Moves every queued node onto head (an empty list head) and adds their bytes to *bytes; -1 when
// closed. The caller frees the nodes with vamo_p2p_msg_node_free.
int vamo_p2p_msg_take_all(vamo_p2p_msg_queue *q, p2p_qlink *head, int *bytes);
void vamo_p2p_msg_node_free(vamo_p2p_msg_node *node);
int vamo_p2p_msg_push_json(vamo_p2p_msg_queue *q, int32_t type, const char *name, const char *fmt,
                           ...) __attribute__((format(printf, 4, 5)));
