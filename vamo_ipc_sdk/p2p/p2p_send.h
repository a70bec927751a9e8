// Sending media to a phone: the media extension header of a slot, the RTP packers that cut one
// frame into packets in the slot's buffers, and the sender that writes one packet to channel 1
// (video) or 2 (audio) while the channel's unsent bytes stay under the back-pressure limit.
// The live media thread and the playback entries share them: live video and playback exclude
// each other in the slot's flags, while live and playback audio take turns at the audio buffer.
#pragma once

#include <cstdint>

#include "p2p_slot.h"

// Channels: P2P_CH_* of p2p_ctx.h.

// Unsent bytes on a channel above which the sender waits.
constexpr int P2P_SEND_BUFFER_LIMIT = 131072;

// A write that waits for no room (the sender checks the room first).
constexpr int P2P_SEND_NO_TIMEOUT = -1;

// The library's data calls the senders, the command thread's replies and the speaker thread make. The running module uses
// the library itself; tests put in their own with p2p_io_set (NULL puts the library back).
struct p2p_io_ops_t {
    int (*send)(int handle, int channel, const void *data, int len, int timeout_ms);
    int (*recv)(int handle, int channel, void *buf, int *len, int timeout_ms);
    int (*check_buffer)(int handle, int channel, int *unsent, int *unread);
};
const p2p_io_ops_t *p2p_io(void);
void p2p_io_set(const p2p_io_ops_t *ops);

// RTP time of a frame: its pts, or its millisecond timestamp in microseconds when the encoder
// gave no pts.
inline uint64_t p2p_frame_time(uint64_t pts, uint64_t ts_ms) { return pts != 0 ? pts : ts_ms * 1000; }

// Counts one frame being packed and sent on a slot, for as long as it lives. A sender that counts
// itself before it looks at the slot's flags (p2p_slot_stream_flags) and sends only what they
// still allow leaves no send decided before a change of the flags that then waits for the
// slot's sends to end (a playback start after live video).
struct p2p_sending_scope {
    explicit p2p_sending_scope(p2p_session_slot_t *slot) : s(slot) { s->sending++; }
    ~p2p_sending_scope() { s->sending--; }
    p2p_sending_scope(const p2p_sending_scope &) = delete;
    p2p_sending_scope &operator=(const p2p_sending_scope &) = delete;
    p2p_session_slot_t *s;
};

// The slot's stream flags (P2P_STREAM_*) while it streams, else 0; read under its mutex.
uint32_t p2p_slot_stream_flags(p2p_session_slot_t *slot);

enum p2p_ext_kind_e { P2P_EXT_VIDEO = 0, P2P_EXT_AUDIO = 1 };

// Fills the extension header of the slot's current video or audio frame: 0, or -1 for a bad
// client or missing outputs (nothing filled).
int __p2p_ext_protocol_pack(int client, int kind, uint8_t *header, int *header_len);
// Writes the slot's video (channel 1) or audio (channel 2) buffer: 0 (also when the data is
// dropped because the session closed or no stream is on), or -1.
int __p2p_send_rtp_data(int client, int channel);

// One Annex-B frame, NAL unit by NAL unit: 0, -2 bad input or unparsable, or the packer's or
// sender's error.
int __p2p_pack_h264_rtp_and_send(const uint8_t *frame, int len, int client);
int __p2p_pack_h265_rtp_and_send(const uint8_t *frame, int len, int client);
// One buffer of ADTS frames: 0, -1, -2.
int __p2p_pack_aac_rtp_and_send(const uint8_t *data, int len, int client);
// One PCM or G.711 frame with its wire codec (0x81, 0x85, 0x86): 0, -1, -2.
int __p2p_pack_g711_rtp_and_send(const uint8_t *data, int len, uint32_t wire_codec, int client);

// One audio frame of a slot with its times, by wire codec (AAC, or PCM / G.711), packed and
// sent under the slot's audio_pack: the packer's result, or 1 for a codec sent as nothing.
int p2p_send_audio_frame(p2p_session_slot_t *slot, const uint8_t *data, int len, uint32_t wire, uint64_t pts,
                         uint64_t ts_ms);
