// The phone's side of the device's data channels, free of I/O: the channel-0 command header,
// the admission record, talk-back frames, and the readers that turn the byte streams of the
// media channels (1 video, 2 audio) and the download channel (3) back into files. A channel is
// a reliable byte stream, so every reader takes bytes in pieces of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace phone {

// ---- little-endian words ------------------------------------------------------------------------
void put32(std::vector<uint8_t> &out, uint32_t v);
uint32_t get32(const uint8_t *p);
uint64_t get64(const uint8_t *p);

// ---- channel 0 ----------------------------------------------------------------------------------
constexpr uint32_t MAGIC = 0x12345678;
constexpr size_t CMD_HDR_LEN = 20;
constexpr size_t CMD_PAYLOAD_MAX = 236;  // the device's request buffer holds no more

struct cmd_header_t {
    uint32_t magic = MAGIC, req_id = 0, dir = 0;
    uint16_t cmd = 0, sub_op = 0;
    uint32_t len = 0;
};

std::vector<uint8_t> cmd_build(uint16_t cmd, uint16_t sub_op, uint32_t req_id, const std::vector<uint32_t> &words);

// Splits the replies of channel 0: each whole reply goes to on_reply (header and payload). A
// reply with a wrong magic number or a length above limit ends the reader (bad() turns true).
class cmd_reader {
public:
    using reply_fn = std::function<void(const cmd_header_t &, const std::vector<uint8_t> &)>;
    explicit cmd_reader(reply_fn fn, size_t limit = 65536) : fn_(std::move(fn)), limit_(limit) {}
    void feed(const uint8_t *data, size_t len);
    bool bad() const { return bad_; }

private:
    reply_fn fn_;
    size_t limit_;
    std::vector<uint8_t> buf_;
    bool bad_ = false;
};

// ---- admission record -----------------------------------------------------------------------------
constexpr size_t AUTH_RECORD_LEN = 104;
constexpr size_t AUTH_USER_LEN = 32;
constexpr size_t AUTH_PASSWD_LEN = 64;
// Lowercase hex MD5 of password + "||" + local key.
std::string auth_digest(const std::string &password, const std::string &local_key);
std::vector<uint8_t> auth_record(const std::string &user, const std::string &digest, uint32_t magic = MAGIC);

// ---- talk-back frames (channel 2, phone to device) -----------------------------------------------
constexpr size_t TALK_HDR_LEN = 32;
struct talk_params_t {
    uint32_t req_id = 0;
    uint32_t codec = 0x85;  // G.711 mu-law
    uint32_t rate = 0;      // 8000 Hz
    uint32_t bits = 0;      // 8 bits
    uint32_t channels = 0;  // mono
};
std::vector<uint8_t> talk_frame(const talk_params_t &p, uint32_t ts_ms, const uint8_t *payload, size_t len);

// ---- media channels -----------------------------------------------------------------------------
constexpr uint8_t PT_PCMU = 0, PT_PCMA = 8, PT_H265 = 95, PT_H264 = 96, PT_AAC = 97, PT_PCM = 99;

// One RTP packet as the device sends it behind its 28/36-byte extension header.
struct media_packet_t {
    uint32_t request_id = 0;
    uint64_t timestamp_ms = 0;
    bool has_ext = false;
    uint16_t kind = 0;
    uint16_t values[3] = {0, 0, 0};
    uint8_t pt = 0;
    bool marker = false;
    uint16_t seq = 0;
    uint32_t rtp_ts = 0;
    std::vector<uint8_t> payload;  // RTP payload (after CSRCs, extension, padding removed)
};

// Reads the RTP header of len bytes: payload offset and length, or false when malformed.
bool rtp_parse(const uint8_t *p, size_t len, media_packet_t *out);

// Splits a media channel's bytes into packets. A malformed extension header or RTP packet ends
// the reader (bad()).
class media_reader {
public:
    using packet_fn = std::function<void(const media_packet_t &)>;
    explicit media_reader(packet_fn fn) : fn_(std::move(fn)) {}
    void feed(const uint8_t *data, size_t len);
    bool bad() const { return bad_; }

private:
    packet_fn fn_;
    std::vector<uint8_t> buf_;
    bool bad_ = false;
};

// Turns H.264 (RFC 6184: single NAL, STAP-A, FU-A) and H.265 (RFC 7798: single, AP, FU) packets
// back into an Annex-B stream. A fragment lost in between drops the NAL unit it belongs to.
class video_depack {
public:
    void add(const media_packet_t &pkt);
    const std::vector<uint8_t> &annexb() const { return out_; }
    uint32_t frames() const { return frames_; }         // packets with the marker bit
    uint32_t dropped() const { return dropped_; }       // NAL units dropped for a gap
    uint32_t packets() const { return packets_; }
    uint32_t seq_gaps() const { return seq_gaps_; }

private:
    void nal(const uint8_t *p, size_t len);
    std::vector<uint8_t> out_, fu_;
    bool in_fu_ = false;
    bool have_seq_ = false;
    uint16_t last_seq_ = 0;
    uint32_t frames_ = 0, dropped_ = 0, packets_ = 0, seq_gaps_ = 0;
};

// ---- download channel -----------------------------------------------------------------------------
constexpr size_t DL_HDR_LEN = 32;
struct dl_block_t {
    uint32_t type = 0, size = 0, req_id = 0;
    uint64_t value0 = 0, value1 = 0;
};
// Splits the download channel into blocks; on_block gets each block's header and data. A size
// above limit ends the reader.
class dl_reader {
public:
    using block_fn = std::function<void(const dl_block_t &, const uint8_t *, size_t)>;
    explicit dl_reader(block_fn fn, size_t limit = 8u << 20) : fn_(std::move(fn)), limit_(limit) {}
    void feed(const uint8_t *data, size_t len);
    bool bad() const { return bad_; }

private:
    block_fn fn_;
    size_t limit_;
    std::vector<uint8_t> buf_;
    bool bad_ = false;
};

// Places blocks at their byte offset (value0) in a file of value1 bytes; complete() when every
// byte arrived once.
class dl_file {
public:
    // false when the block lies outside the file or the file size changed.
    bool add(const dl_block_t &b, const uint8_t *data, size_t len);
    bool complete() const { return size_set_ && filled_ == data_.size(); }
    const std::vector<uint8_t> &data() const { return data_; }

private:
    std::vector<uint8_t> data_;
    std::vector<bool> have_;
    size_t filled_ = 0;
    bool size_set_ = false;
};

}  // namespace phone
