// Channel-0 command protocol of a phone session: the 20-byte request/reply header, the request
// bodies, and one handler per command that turns a request and the slot's state into replies,
// state changes and events. The handlers do no I/O of their own: replies, events, buffer
// allocation, ring-buffer readers and waits go through p2p_cmd_ops_t, so the protocol is tested
// without a P2P session. __p2p_sessions_proc (p2p_cmd.cpp) runs them over channel 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "p2p_slot.h"

constexpr uint32_t P2P_CMD_MAGIC = 0x12345678;
constexpr size_t P2P_CMD_HDR_LEN = P2P_CMD_HEADER_LEN;
// The command thread's receive buffer: the header and at most 236 bytes of payload.
constexpr size_t P2P_CMD_BUF_LEN = 256;
constexpr size_t P2P_CMD_PAYLOAD_MAX = P2P_CMD_BUF_LEN - P2P_CMD_HDR_LEN;
constexpr size_t P2P_CMD_WORDS_MAX = P2P_CMD_PAYLOAD_MAX / 4;
constexpr uint32_t P2P_CMD_DIR_REPLY = 1;
constexpr int P2P_CMD_CHANNEL = 0;

// Little-endian on the wire; read and written field by field (p2p_cmd_header_read/write).
struct p2p_cmd_header_t {
    uint32_t magic;
    uint32_t req_id;
    uint32_t dir;
    uint16_t cmd;
    uint16_t sub_op;
    uint32_t len;
};
static_assert(sizeof(p2p_cmd_header_t) == P2P_CMD_HDR_LEN, "channel-0 header is 20 bytes");

enum p2p_cmd_e : uint16_t {
    P2P_CMD_NONE = 0,
    P2P_CMD_APP_QUERY = 1,
    P2P_CMD_TALK_FORMAT = 2,
    P2P_CMD_PB_QUERY = 3,
    P2P_CMD_4 = 4,
    P2P_CMD_CLARITY_QUERY = 5,
    P2P_CMD_LIVE = 6,
    P2P_CMD_PLAYBACK = 7,
    P2P_CMD_TALK = 8,
    P2P_CMD_CLARITY_SET = 9,
    P2P_CMD_PROTO_QUERY = 10,
    P2P_CMD_DOWNLOAD = 11,
};

enum p2p_live_op_e { P2P_LIVE_VIDEO_START = 0, P2P_LIVE_VIDEO_STOP = 3, P2P_LIVE_AUDIO_START = 4,
                     P2P_LIVE_AUDIO_STOP = 5 };
enum p2p_pb_op_e { P2P_PB_START = 0, P2P_PB_PAUSE = 1, P2P_PB_RESUME = 2, P2P_PB_STOP = 3,
                   P2P_PB_AUDIO_ON = 4, P2P_PB_AUDIO_OFF = 5 };
enum p2p_dl_op_e { P2P_DL_START = 0, P2P_DL_STOP = 1, P2P_DL_PAUSE = 2, P2P_DL_RESUME = 3,
                   P2P_DL_CANCEL = 4 };
enum p2p_talk_op_e { P2P_TALK_START = 0, P2P_TALK_STOP = 1 };
enum p2p_pb_query_e { P2P_PB_QUERY_MONTH = 0, P2P_PB_QUERY_DAY = 1 };

// Reply status words.
constexpr uint32_t P2P_CMD_ST_ACCEPTED = 1;
constexpr uint32_t P2P_CMD_ST_FAILED = 2;
constexpr uint32_t P2P_CMD_ST_DONE = 3;
constexpr uint32_t P2P_CMD_CLARITY_STATUS = 6;
constexpr uint32_t P2P_CMD_PROTO_VERSION = 0x00010001;

// A request as the thread collected it: the header and the payload as words; the words the
// payload does not reach, and the missing bytes of a partial last word, are 0.
struct p2p_cmd_req_t {
    p2p_cmd_header_t hdr;
    uint32_t words[P2P_CMD_WORDS_MAX];
    uint32_t nwords;  // words the payload reaches into
};

// Header codec. read: 0, or -2 when fewer than 20 bytes are given. write: always 20 bytes.
int p2p_cmd_header_read(const uint8_t *buf, size_t len, p2p_cmd_header_t *hdr);
void p2p_cmd_header_write(const p2p_cmd_header_t &hdr, uint8_t out[P2P_CMD_HDR_LEN]);

// Checks a received header: 0 fits the buffer; -2 payload above 236 bytes. A wrong magic is
// no refusal: the request is carried out and the dispatch logs it.
int p2p_cmd_header_check(const p2p_cmd_header_t &hdr);

// Parses header + payload bytes into a request (whatever its magic): 0, or -2 payload above the
// buffer or fewer bytes than the header announces.
int p2p_cmd_request_parse(const uint8_t *buf, size_t len, p2p_cmd_req_t *req);

// Builds a request (the phone's side; tests and the phone stand-in use it).
std::vector<uint8_t> p2p_cmd_request_build(uint16_t cmd, uint16_t sub_op, uint32_t req_id,
                                           const std::vector<uint32_t> &words);

// The reply: the request's header with direction 1 and the payload's length, then the payload.
std::vector<uint8_t> p2p_cmd_pack_resp(const p2p_cmd_header_t &req_hdr, const uint8_t *payload,
                                       size_t len);
std::vector<uint8_t> p2p_cmd_pack_resp_words(const p2p_cmd_header_t &req_hdr,
                                             const std::vector<uint32_t> &words);


// The event records it raises are those of vamo_ipc_p2p.h.

// What the handlers read and change of a slot. The thread copies it from the slot and back
// (p2p_cmd_ops_t::apply) at the points where the media thread must see the change.
struct p2p_cmd_state_t {
    int32_t handle;
    int32_t open;  // session-open flag
    int32_t client;
    int32_t state;
    uint32_t flags;
    int32_t live_starting;  // the slot's live_starting
    int32_t pb_asked;       // the slot's pb_asked
    int32_t stream_index;
    uint32_t video_req_id;
    uint32_t audio_req_id;
    // Set when the audio frame counter must start again at 0. The media thread counts the
    // frames itself, so the counter is not copied back otherwise.
    int32_t audio_cnt_reset;
    // Set when the handler assigned the state since the last write-back: it goes back then even
    // when it equals what the copy held (the application may have changed the slot's).
    int32_t state_assigned;
    uint32_t dl_req_id;
    uint32_t dl_bits;
    uint8_t pb_header[P2P_CMD_HDR_LEN];
    uint8_t dl_header[P2P_CMD_HDR_LEN];
};

// Media parameters in wire codes the replies carry.
struct p2p_cmd_media_t {
    uint32_t talk_codec, talk_sample, talk_databits, talk_channels;
    uint32_t video_codec, video_fps, video_width, video_height;  // stream 0
    uint32_t audio_codec, audio_sample, audio_channels, audio_databits;
};

// The effects a handler asks of its environment. ctx is the environment's own pointer.
struct p2p_cmd_ops_t {
    void *ctx;
    int has_event_cb;
    // The application's event callback; 0 accepts.
    int (*event)(void *ctx, int code, void *record);
    // Writes one reply on channel 0.
    void (*reply)(void *ctx, const uint8_t *data, size_t len);
    // Publishes the state to the slot (under its mutex).
    void (*apply)(void *ctx, const p2p_cmd_state_t *st);
    // Waits until the media thread is not sending a frame.
    void (*wait_idle)(void *ctx);
    // Resets this client's ring-buffer reader on a channel.
    void (*reader_reset)(void *ctx, int rb_channel);
    // Allocates the missing video (frame + RTP) / audio (RTP + work) buffers and zeroes the RTP
    // buffer: 0, or -1 when an allocation failed (logged by the environment).
    int (*video_bufs)(void *ctx, int zero_rtp);
    int (*audio_bufs)(void *ctx);
    // Frees an old download buffer and allocates a new one: 0 or -1.
    int (*dl_buf)(void *ctx);
    // Records a "p2p_mod" step: with text when text is not null.
    void (*step)(void *ctx, int step, int value, const char *text);
    // Talk-back ownership, module-wide (one session at a time): the talk start and stop decide
    // under its lock.
    p2p_talk_record_t *talk;
    const p2p_cmd_media_t *media;
};

// One request: dispatches it by command (__p2p_session_cmd_parse). Returns 0 when carried out
// (also for refused operations, which are logged), -1 for a request refused as malformed.
int p2p_cmd_dispatch(const p2p_cmd_req_t &req, p2p_cmd_state_t &st, const p2p_cmd_ops_t &ops);

// Talk start and stop of a slot (module-wide ownership): 0 or the failure.
int p2p_cmd_talk_start(p2p_cmd_state_t &st, const p2p_cmd_ops_t &ops, uint32_t req_id);
int p2p_cmd_talk_stop(p2p_cmd_state_t &st, const p2p_cmd_ops_t &ops);

// ---- request assembly ----------------------------------------------------------------------
// The command thread reads channel 0 into one 256-byte buffer: first the 20-byte header, then
// the payload it announces, whatever its magic number (a wrong one is logged when the request
// is carried out); a payload above 236 bytes is read and thrown away in buffer-sized
// pieces, never written past the buffer.

enum p2p_cmd_rx_e {
    P2P_RX_MORE = 0,       // keep reading
    P2P_RX_REQUEST = 1,    // buf holds a whole request of `have` bytes
    P2P_RX_TOO_LONG = 3,   // the payload is being skipped
    P2P_RX_SKIPPED = 4,    // the skipped payload has been read
};

struct p2p_cmd_rx_t {
    uint8_t buf[P2P_CMD_BUF_LEN];
    uint32_t have;   // bytes of the current request in buf
    uint32_t need;   // bytes the current request needs
    uint32_t drain;  // payload bytes still to skip
    p2p_cmd_header_t hdr;  // header of the current (or dropped) request
};

void p2p_cmd_rx_reset(p2p_cmd_rx_t *rx);
// Where the next read goes and at most how many bytes it may take.
uint8_t *p2p_cmd_rx_space(p2p_cmd_rx_t *rx, uint32_t *room);
// Accounts for n bytes just read into the space.
int p2p_cmd_rx_feed(p2p_cmd_rx_t *rx, uint32_t n);

// The read loop of the command thread over its link to channel 0: while running() and the
// session is open, read the missing bytes (recv: 0 with *len set, -3 time-out, other negative
// errors), assemble requests and hand each whole one to run(). Returns the receive code that
// ended the session (-1, -5, -11, -12, -13 or -14), or 0 when running() turned false.
struct p2p_cmd_link_t {
    void *ctx;
    int handle;
    int (*running)(void *ctx);
    int (*open)(void *ctx);  // 0 while the session is not open: the loop idles (idle())
    int (*recv)(void *ctx, uint8_t *buf, int *len, int timeout_ms);
    void (*idle)(void *ctx);
    void (*run)(void *ctx, const uint8_t *req, uint32_t len);
};
int p2p_cmd_read_loop(const p2p_cmd_link_t &link);

// ---- the command thread ------------------------------------------------------------------------

// Carries out one whole request (header + payload bytes) on a slot of the running module: the
// slot's fields, buffers and the module's talk owner change, replies go to channel 0 while the
// session is open (__p2p_session_cmd_parse with __p2p_session_pack_resp).
void p2p_cmd_slot_request(p2p_session_slot_t *slot, const uint8_t *buf, uint32_t len);

// __p2p_sessions_proc (the command thread) and __p2p_session_trans_speaker_stop (talk-back stop
// of a slot's session: 0, -1 no talk or not the owner, -2 no slot, 99 without an event callback,
// or the callback's refusal) are declared with the slot (p2p_slot.h); p2p_cmd_proc.cpp has them.
