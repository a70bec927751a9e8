// Talk-back from a phone and download towards it. The speaker thread reads talk frames (a 32-byte
// header and its payload) from the talking session's channel 2; collecting the bytes and
// judging a whole frame are pure here (p2p_talk_rx_*, p2p_talk_frame_judge), the thread only
// reads and hands frames on. A download block is a 32-byte header and the caller's data, cut
// into pieces on channel 3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "p2p_ctx.h"
#include "vamo_ipc_p2p.h"

// ---- talk frames --------------------------------------------------------------------------------

constexpr uint32_t P2P_TALK_MAGIC = 0x12345678;
constexpr uint32_t P2P_TALK_PAYLOAD_MAX = 16384;  // the speaker thread's payload buffer
constexpr uint32_t P2P_TALK_OVERDUE_MS = 5000;    // a frame further ahead of real time is dropped
constexpr int P2P_TALK_RECV_TIMEOUT_MS = 200;
constexpr uint32_t P2P_TALK_IDLE_MS = 300;
constexpr uint32_t P2P_TALK_LOG_EVERY = 100;  // frames between two "recv speaker" logs

// "p2p_mod" steps of this part (beside those of p2p_ctx.h).
constexpr int P2P_STEP_SPEAKER_RECV = 35;  // "spk|<count>|<owner>"
constexpr int P2P_STEP_DL_FINISH = 40;

// Little-endian on the wire; the board and the host are little-endian, so the header is read
// in place once all 32 bytes are there.
struct p2p_talk_header_t {
    uint32_t magic;
    uint32_t req_id;    // the talk start's request id
    uint32_t codec;     // wire code 0x80..0x89
    uint32_t sample;    // sample-rate code 0..8
    uint32_t databits;  // 0 8 bits, 1 16 bits
    uint32_t channels;  // 0 mono, 1 stereo
    uint32_t ts_ms;
    uint32_t len;  // payload bytes
};
constexpr size_t P2P_TALK_HDR_LEN = 32;
static_assert(sizeof(p2p_talk_header_t) == P2P_TALK_HDR_LEN, "talk frame header is 32 bytes");
static_assert(offsetof(p2p_talk_header_t, ts_ms) == 24 && offsetof(p2p_talk_header_t, len) == 28,
              "talk frame header layout");

enum p2p_talk_rx_e {
    P2P_TALK_RX_MORE = 0,       // keep reading
    P2P_TALK_RX_FRAME = 1,      // hdr and payload hold a whole frame
    P2P_TALK_RX_BAD_MAGIC = 2,  // the header was dropped
    P2P_TALK_RX_TOO_LONG = 3,   // the header announced more than the buffer holds; dropped
};

// The frame being collected: first the header, then the payload it announces, into the
// payload buffer from its start.
struct p2p_talk_rx_t {
    uint8_t head[P2P_TALK_HDR_LEN];
    p2p_talk_header_t hdr;  // valid from the payload phase on
    uint32_t have;          // bytes of the current phase collected
    int in_payload;
    uint8_t payload[P2P_TALK_PAYLOAD_MAX];
};

void p2p_talk_rx_reset(p2p_talk_rx_t *rx);
// Whether no byte of a frame has been collected yet (waiting for a header).
bool p2p_talk_rx_idle(const p2p_talk_rx_t *rx);
// Where the next read goes and at most how many bytes it may take (the missing bytes).
uint8_t *p2p_talk_rx_space(p2p_talk_rx_t *rx, uint32_t *room);
// Accounts for n bytes just read into the space (at most room). After FRAME, BAD_MAGIC or
// TOO_LONG the collector waits for a new header; hdr still holds the one just read.
int p2p_talk_rx_feed(p2p_talk_rx_t *rx, uint32_t n);

// Whether a frame has run more than P2P_TALK_OVERDUE_MS ahead of real time: its timestamp's
// advance since the talk's first frame against the wall-clock time elapsed since then
// (unsigned 32-bit, so both wrap alike).
bool __p2p_speak_overdue(uint32_t first_ts, uint32_t first_ms, uint32_t ts, uint32_t now_ms);

enum p2p_talk_verdict_e {
    P2P_TALK_DROP_ID = 0,       // another request id: a previous talk's frame
    P2P_TALK_DROP_OVERDUE = 1,  // too far ahead of real time
    P2P_TALK_PLAY = 2,
    P2P_TALK_PLAY_LOG = 3,  // played; the first frame or every 100th after it (log and step)
};
// Judges a whole frame against the talk (request id, frame counter, first frame's times) at
// wall-clock time now_ms and updates the counter and first-frame times.
int p2p_talk_frame_judge(p2p_speaker_state_t *sp, const p2p_talk_header_t &hdr, uint32_t now_ms);

// The record handed to the talk-audio callback: SDK codes of the header's wire codes, the data
// and its length; pts and timestamp 0.
void p2p_talk_frame_record(const p2p_talk_header_t &hdr, uint8_t *data, vamo_ipc_audio_frame_t *out);

// ---- download blocks ---------------------------------------------------------------------------

constexpr uint32_t P2P_DL_PIECE_LEN = 1250;
constexpr uint32_t P2P_DL_WAIT_MS = 100;  // back-pressure wait before the same piece is tried again

// Little-endian on the wire, written in place.
struct p2p_dl_block_header_t {
    uint32_t type;
    uint32_t size;  // data bytes after the header
    uint64_t value0;
    uint64_t value1;
    uint32_t req_id;  // the download start's request id
    uint32_t zero;
};
constexpr size_t P2P_DL_HDR_LEN = 32;
static_assert(sizeof(p2p_dl_block_header_t) == P2P_DL_HDR_LEN, "download block header is 32 bytes");
static_assert(offsetof(p2p_dl_block_header_t, value0) == 8 &&
                  offsetof(p2p_dl_block_header_t, req_id) == 24,
              "download block header layout");

// Pieces a block of data_len bytes (plus its header) is sent in.
uint32_t p2p_dl_piece_count(uint32_t data_len);
