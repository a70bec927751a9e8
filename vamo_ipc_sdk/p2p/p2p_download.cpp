// Download towards a phone: the application hands blocks of a recording, each written with its
// 32-byte header into the slot's download buffer (set up by the download start) and sent on
// channel 3 in pieces while the channel's unsent bytes stay under the back-pressure limit; the
// end or a failure is told on channel 0 with the download start's saved header.
//
// The call holds the slot's mutex while it uses the download buffer, so the end of the session
// cannot free the buffer under it, but never while it waits for room on channel 3: the
// session's other commands and its live media go on meanwhile. After each wait, however it
// ended, the slot is checked again before anything of it is used, and a session that ended or
// a download started anew ends the block without a word to the slot's phone. The
// blocks of one client take turns (the slot's block lock), so a block's data stays in the
// buffer while it waits.
#include <pthread.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "board/board.h"
#include "p2p_cmd.h"
#include "p2p_send.h"
#include "p2p_talk.h"
#include "uni_log.h"

namespace {

// Sub-operations and payloads of the channel-0 messages.
constexpr uint16_t DL_MSG_FAILED_OP = 0;
constexpr uint16_t DL_MSG_FINISHED_OP = 1;
const std::vector<uint32_t> DL_MSG_FAILED = {0, 0, P2P_CMD_ST_FAILED};
const std::vector<uint32_t> DL_MSG_FINISHED = {0, 1, P2P_CMD_ST_DONE};

uint32_t p2p_dl_total(uint32_t data_len) { return data_len + uint32_t(P2P_DL_HDR_LEN); }

// The client's slot (not locked) or the error code.
int dl_slot(int client, p2p_session_slot_t **out) {
    p2p_transfer_ctx_t &c = p2p_ctx();
    if (!c.inited.load()) {
        PR_ERR("The Transfer Module Is Not Inited");
        return -1;
    }
    if (client < 0 || uint32_t(client) >= c.max_clients || c.slots == nullptr) {
        PR_ERR("client num [%d]", client);
        return -2;
    }
    *out = &c.slots[client];
    return 0;
}

// The checks both entries share: the slot (locked) or the error code.
int dl_slot_lock(int client, p2p_session_slot_t **out) {
    p2p_session_slot_t *s = nullptr;
    const int rc = dl_slot(client, &s);
    if (rc != 0) return rc;
    pthread_mutex_lock(&s->mutex);
    if (s->state.load() == P2P_SLOT_FREE) {
        PR_ERR("sesion running status[%d]", int(s->state.load()));
        pthread_mutex_unlock(&s->mutex);
        return -1;
    }
    if (s->dl_buf == nullptr) {
        PR_ERR("client [%d] download not start", client);
        pthread_mutex_unlock(&s->mutex);
        return -1;
    }
    *out = s;
    return 0;
}

// A block after the phone stopped the download is refused at once. The caller holds the slot's
// block lock.
int dl_block_slot_lock(int client, p2p_session_slot_t **out) {
    const int rc = dl_slot_lock(client, out);
    if (rc != 0) return rc;
    if ((*out)->dl_halt.load() != 0) {
        PR_ERR("client [%d] download stopped", client);
        pthread_mutex_unlock(&(*out)->mutex);
        return -1;
    }
    return 0;
}

// The saved download start header as a reply with its sub-operation and payload, on channel 0.
void dl_msg_send(p2p_session_slot_t *s, uint16_t sub_op, const std::vector<uint32_t> &words) {
    p2p_cmd_header_t hdr{};
    p2p_cmd_header_read(s->dl_header, sizeof s->dl_header, &hdr);
    hdr.sub_op = sub_op;
    const std::vector<uint8_t> msg = p2p_cmd_pack_resp_words(hdr, words);
    if (!s->session_open.load()) return;
    const int rc = p2p_io()->send(s->handle, P2P_CH_CMD, msg.data(), int(msg.size()), P2P_SEND_NO_TIMEOUT);
    if (rc < 0) PR_ERR("p2p Write failed ret = %d", rc);
}

constexpr int DL_HALTED = -2;

// The phone stopped or cancelled the download, or the session is gone.
bool dl_halted(const p2p_session_slot_t *s) { return s->dl_halt.load() != 0 || !s->session_open.load(); }

// What a block was written for: the session and the download whose buffer holds its data.
struct dl_owner_t {
    int32_t handle;
    uint32_t req_id;
    const uint8_t *buf;
};

// Under the slot's mutex: the block's session and download are still the slot's.
bool dl_still_owner(const p2p_session_slot_t *s, const dl_owner_t &o) {
    return s->state.load() != P2P_SLOT_FREE && s->handle == o.handle && s->dl_req_id == o.req_id &&
           s->dl_buf == o.buf;
}

// Waits, without the slot's mutex, until channel 3 of the session has room for a piece: 0, -1
// when the library cannot tell, DL_HALTED when the download was stopped meanwhile.
int dl_wait_room(const p2p_session_slot_t *s, int32_t handle) {
    for (;;) {
        if (dl_halted(s)) return DL_HALTED;
        int unsent = 0;
        int unread = 0;
        if (p2p_io()->check_buffer(handle, P2P_CH_DOWNLOAD, &unsent, &unread) != 0) {
            PR_ERR("Check_Buffer failed session[%d]", handle);
            return -1;
        }
        if (unsent <= P2P_SEND_BUFFER_LIMIT) return 0;
        PR_DEBUG("buffer[%d] size too big", unsent);
        board_sleep_ms(P2P_DL_WAIT_MS);
    }
}

// Called and returns with the slot's mutex held; lets it go for each wait.
int dl_send_pieces(p2p_session_slot_t *s, const dl_owner_t &owner, uint32_t total) {
    for (uint32_t off = 0; off < total; off += P2P_DL_PIECE_LEN) {
        const int len = int(total - off < P2P_DL_PIECE_LEN ? total - off : P2P_DL_PIECE_LEN);
        pthread_mutex_unlock(&s->mutex);
        const int room = dl_wait_room(s, owner.handle);
        pthread_mutex_lock(&s->mutex);
        // First, whatever the wait found: a session that ended meanwhile may have left the slot
        // to the next phone, which must hear nothing of this block, its failure included.
        if (!dl_still_owner(s, owner)) return DL_HALTED;
        if (room != 0) return room;
        if (dl_halted(s)) return DL_HALTED;
        const int rc = p2p_io()->send(s->handle, P2P_CH_DOWNLOAD, s->dl_buf + off, len, P2P_SEND_NO_TIMEOUT);
        if (rc != len) {
            PR_ERR("Write data failed [%d][%d]", rc, len);
            return -1;
        }
    }
    return 0;
}

}  // namespace

uint32_t p2p_dl_piece_count(uint32_t data_len) {
    const uint64_t total = uint64_t(data_len) + P2P_DL_HDR_LEN;
    return uint32_t((total + P2P_DL_PIECE_LEN - 1) / P2P_DL_PIECE_LEN);
}

int vamo_ipc_4_app_download_data(int client, const vamo_ipc_download_frame_t *frame, const uint8_t *data) {
    if (frame == nullptr || data == nullptr) {
        PR_ERR("input pram error");
        return -2;
    }
    p2p_session_slot_t *s = nullptr;
    int rc = dl_slot(client, &s);
    if (rc != 0) return rc;
    std::lock_guard<std::mutex> turn(s->dl_block);
    rc = dl_block_slot_lock(client, &s);
    if (rc != 0) return rc;
    // The header and the data must fit the buffer the download start gave the slot.
    if (uint64_t(frame->size) + P2P_DL_HDR_LEN > s->dl_buf_len) {
        PR_ERR("client [%d] download size[%u] above buffer[%u]", client, frame->size, s->dl_buf_len);
        pthread_mutex_unlock(&s->mutex);
        return -2;
    }
    const p2p_dl_block_header_t hdr{frame->type, frame->size, frame->value0, frame->value1,
                                    s->dl_req_id, 0};
    memcpy(s->dl_buf, &hdr, sizeof hdr);
    memcpy(s->dl_buf + sizeof hdr, data, frame->size);
    const uint32_t total = p2p_dl_total(frame->size);
    PR_DEBUG("frame type[%d] size[%d] totol len[%d] spilt[%d]", int(frame->type), int(frame->size),
             int(total), int(p2p_dl_piece_count(frame->size)));
    int ret = 0;
    const int sent = dl_send_pieces(s, dl_owner_t{s->handle, s->dl_req_id, s->dl_buf}, total);
    if (sent == DL_HALTED) {
        PR_NOTICE("client [%d] download stopped", client);  // the phone asked for it: no failure message
        ret = -1;
    } else if (sent != 0) {
        PR_ERR("send failed to app");
        dl_msg_send(s, DL_MSG_FAILED_OP, DL_MSG_FAILED);
        ret = -1;
    }
    pthread_mutex_unlock(&s->mutex);
    return ret;
}

int vamo_ipc_4_app_download_status(int client, int status) {
    p2p_session_slot_t *s = nullptr;
    const int rc = dl_slot_lock(client, &s);
    if (rc != 0) return rc;
    if (status == IPC_P2P_DOWNLOAD_FINISHED) {
        PR_NOTICE("send finish to app");
        p2p_log_normal(log_seq_step_none(P2P_STEP_DL_FINISH));
        dl_msg_send(s, DL_MSG_FINISHED_OP, DL_MSG_FINISHED);
    }
    pthread_mutex_unlock(&s->mutex);
    return 0;
}
