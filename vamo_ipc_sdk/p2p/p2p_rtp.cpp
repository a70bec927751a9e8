// RTP packers of the P2P media channels. The fixed header and the Annex-B start-code search are
// the P2P library's (vamo_rtp.h, vamo_h264_packetizer.h); this file adds the payload formats our
// phone app speaks and the per-client sequence counters.
#include "p2p_rtp.h"

#include <cstdlib>
#include <cstring>

#include "p2p_ctx.h"
#include "uni_log.h"
#include "vamo_ipc_ring_buffer.h"
#include "vamo_p2p/vamo_h264_packetizer.h"
#include "vamo_p2p/vamo_rtp.h"

namespace {

// The packers place payload at P2P_RTP_HEADER_LEN behind a header the library writes, so the two
// lengths must agree or the payload would overlap the header or leave a gap.
static_assert(P2P_RTP_HEADER_LEN == static_cast<int>(RTP_FIXED_HEADER_LEN));

// The NRI bits are masked in place and not shifted down, here and in the NAL record, so they can
// be ORed straight back into a header byte.
constexpr uint8_t H264_NRI_MASK = 0x60;
constexpr uint8_t H264_TYPE_MASK = 0x1F;
constexpr uint8_t H265_FU_TYPE = 49;
constexpr uint8_t H265_KEEP_MASK = 0x81;  // forbidden bit and the layer id's high bit
constexpr uint8_t H265_TYPE_MASK = 0x7E;
constexpr uint16_t AAC_AU_HEADERS_BITS = 16;  // one 16-bit AU header
constexpr int AAC_AU_SIZE_MAX = 0x1FFF;       // 13-bit AU size
constexpr int ADTS_FRAME_LEN_MAX = 0x1FFF;

// One sequence counter per packer and client index (see the header).
enum seq_table_e { SEQ_H264, SEQ_H265, SEQ_AAC, SEQ_PCM, SEQ_TABLES };
// The counters are 32 bits wide and are cut to 16 when written, so the wire number runs from 65535
// to 0 without special handling.
uint32_t g_seq[SEQ_TABLES][P2P_RTP_CLIENT_MAX];
uint32_t g_aac_ssrc[P2P_RTP_CLIENT_MAX];  // the AAC packer's packet counter, its SSRC

// Guards the index into the counter tables, so it has to pass before any counter is touched.
bool client_ok(int client)
{
    return client >= 0 && client < P2P_RTP_CLIENT_MAX;
}

// The H.264, H.265 and PCM packers count first and write the new value.
uint16_t seq_next(seq_table_e t, int client)
{
    return static_cast<uint16_t>(++g_seq[t][client]);
}

// Read again on each call. A size of zero or less from the ring buffer selects the default, so the
// result is always positive and fits an int; the length checks below rely on that.
uint32_t frame_max(void)
{
    int n = vamo_ipc_ring_buffer_get_max_frame_size();
    return n > 0 ? static_cast<uint32_t>(n) : P2P_RTP_FRAME_MAX_DEFAULT;
}

// What differs between the two video payload formats: the NAL header length and how the
// single-NAL header and the fragment's payload header are written.
struct video_format_t {
    seq_table_e seq;
    uint8_t pt;
    // These bytes at the front of the unit are not copied with the payload: the header writers
    // below put their own form of them into the packet.
    int nal_header_len;
    int single_max;  // longest NAL unit the media channels send as a single-NAL packet
    // Writes the NAL header of a single-NAL packet; returns its length.
    int (*single_header)(const vamo_ipc_nalu_t *n, uint8_t *out);
    // Writes the payload header and the FU header; returns their length.
    int (*fu_header)(const vamo_ipc_nalu_t *n, uint8_t se_bits, uint8_t *out);
};

int h264_single_header(const vamo_ipc_nalu_t *n, uint8_t *out)
{
    // Rebuilt from the record: the forbidden bit goes out as 0.
    out[0] = static_cast<uint8_t>((n->nal_reference_idc & H264_NRI_MASK) | (n->nal_unit_type & H264_TYPE_MASK));
    return 1;
}

// FU-A splits the NAL header in two: the indicator keeps the NRI bits under type 28, and the FU
// header carries the real type. For a unit starting with 0x65, the first fragment gets 0x7C 0x85.
int h264_fu_header(const vamo_ipc_nalu_t *n, uint8_t se_bits, uint8_t *out)
{
    out[0] = static_cast<uint8_t>((n->nal_reference_idc & H264_NRI_MASK) | H264_NAL_FU_A);
    out[1] = static_cast<uint8_t>(se_bits | (n->nal_unit_type & H264_TYPE_MASK));
    return 2;
}

// Taken from buf because the record's masked fields follow the one-byte H.264 layout and do not
// describe this two-byte header.
int h265_single_header(const vamo_ipc_nalu_t *n, uint8_t *out)
{
    out[0] = n->buf[0];
    out[1] = n->buf[1];
    return 2;
}

// The type sits in bits 1 to 6 of the first byte, hence the shifts. A unit starting 0x26 0x01
// (type 19) gets 0x62 0x01 0x93 on its first fragment: type 49, the second byte unchanged, then
// the start bit with type 19.
int h265_fu_header(const vamo_ipc_nalu_t *n, uint8_t se_bits, uint8_t *out)
{
    out[0] = static_cast<uint8_t>((n->buf[0] & H265_KEEP_MASK) | (H265_FU_TYPE << 1));
    out[1] = n->buf[1];
    out[2] = static_cast<uint8_t>(se_bits | ((n->buf[0] & H265_TYPE_MASK) >> 1));
    return 3;
}

// With the 12-byte RTP header, the longest single-NAL packets are 1262 bytes for H.264 and 1264
// for H.265. A full fragment takes 12 + 2 + 1250 = 1264 or 12 + 3 + 1250 = 1265, which is exactly
// P2P_RTP_VIDEO_PACKET_MAX.
const video_format_t FMT_H264 = {SEQ_H264, P2P_RTP_PT_H264, 1, 1250, h264_single_header, h264_fu_header};
const video_format_t FMT_H265 = {SEQ_H265, P2P_RTP_PT_H265, 2, 1252, h265_single_header, h265_fu_header};

// Where the payload of one packet lies in the NAL unit's payload (after its header), its
// FU start/end bits and its marker; false when the kind and offset do not fit the unit.
bool video_piece(int kind, int offset, int payload, int *len, uint8_t *se_bits, int *marker)
{
    switch (kind) {
    case P2P_RTP_SINGLE:
        *len = payload;
        *se_bits = 0;
        *marker = 1;
        // A single-NAL packet carries the unit whole, so only offset 0 makes sense. Its length is
        // not limited here; video_pack checks the packet total.
        return offset == 0;
    case P2P_RTP_FU_FIRST:
        *len = P2P_RTP_FRAGMENT_LEN;
        *se_bits = H264_FU_START;
        *marker = 0;
        return offset == 0 && payload >= P2P_RTP_FRAGMENT_LEN;
    case P2P_RTP_FU_MIDDLE:
        *len = P2P_RTP_FRAGMENT_LEN;
        *se_bits = 0;
        *marker = 0;
        // Keeps a full fragment inside the unit. Subtracting from payload, not adding to offset,
        // avoids overflow for a large offset.
        return offset >= 0 && offset <= payload - P2P_RTP_FRAGMENT_LEN;
    case P2P_RTP_FU_LAST:
        *len = payload - offset;
        *se_bits = H264_FU_END;
        *marker = 1;
        // An offset equal to payload is accepted and gives an empty last fragment, which
        // p2p_rtp_pack_nalu can ask for. A remainder too long for one packet is caught later by
        // the total in video_pack.
        return offset >= 0 && offset <= payload;
    default:
        return false;
    }
}

// Every check comes before the sequence number is taken and before buf is written, so a refused
// call leaves no gap in the numbering that a receiver would read as a lost packet.
int video_pack(const video_format_t *f, const vamo_ipc_nalu_t *n, int offset, int kind, uint8_t *buf,
               int *out_len, uint64_t time, int client)
{
    if (!n || !n->buf || !buf || !out_len) {
        PR_ERR("input error");
        return -1;
    }
    if (!client_ok(client)) {
        PR_ERR("client num [%d]", client);
        return -1;
    }
    int nal_len = static_cast<int>(n->len);
    // The unsigned comparison with frame_max also rejects lengths that turned negative in the cast
    // above. At least one byte must follow the NAL header.
    if (n->len > frame_max() || nal_len < f->nal_header_len + 1) {
        PR_ERR("nalu len error [%d]", nal_len);
        return -1;
    }
    int payload = nal_len - f->nal_header_len;
    int piece = 0, marker = 0;
    uint8_t se_bits = 0;
    if (!video_piece(kind, offset, payload, &piece, &se_bits, &marker)) {
        PR_ERR("param error[%d][%d]", kind, offset);
        return -1;
    }
    // Three bytes is the longest header any writer produces, the H.265 fragment's.
    uint8_t head[3];
    int head_len = kind == P2P_RTP_SINGLE ? f->single_header(n, head) : f->fu_header(n, se_bits, head);
    int total = P2P_RTP_HEADER_LEN + head_len + piece;
    // The only size limit for single packets and last fragments. An H.264 last fragment with 1300
    // bytes left would need 12 + 2 + 1300 = 1314 and is refused.
    if (total > P2P_RTP_VIDEO_PACKET_MAX) {
        PR_ERR("nalu len error [%d]", nal_len);
        return -1;
    }
    uint16_t seq = seq_next(f->seq, client);
    vamo_p2p_rtp_write_header(buf, static_cast<size_t>(total), f->pt, marker, seq, static_cast<uint32_t>(time),
                              P2P_RTP_SSRC_VIDEO);
    memcpy(buf + P2P_RTP_HEADER_LEN, head, static_cast<size_t>(head_len));
    // offset counts payload bytes after the NAL header, so the header length is added to reach the
    // source.
    memcpy(buf + P2P_RTP_HEADER_LEN + head_len, n->buf + f->nal_header_len + offset, static_cast<size_t>(piece));
    *out_len = total;
    return 0;
}

// Any codec other than the two G.711 ones is labelled as PCM; there is no error for an unknown
// value.
uint8_t pcm_payload_type(int codec)
{
    if (static_cast<uint32_t>(codec) == P2P_WIRE_AUDIO_G711U)
        return P2P_RTP_PT_PCMU;
    if (static_cast<uint32_t>(codec) == P2P_WIRE_AUDIO_G711A)
        return P2P_RTP_PT_PCMA;
    return P2P_RTP_PT_PCM;
}

}  // namespace

// The search returns the byte after the NAL header, so the start code is found by stepping back.
// For 00 00 00 01 65 at data, body is data + 5, start is first data + 1, and the zero before it
// moves it to data, giving offset 0.
int vamo_ipc_get_nal_offset(const uint8_t *data, int len, int *nal_len)
{
    if (!data || !nal_len || len < 4) {
        PR_ERR("input param error [%p] [%p] [%d]", static_cast<const void *>(data), static_cast<void *>(nal_len), len);
        return -1;
    }
    const uint8_t *body = nullptr, *nal_end = nullptr;
    uint8_t header = 0;
    if (vamo_h264_find_nal(data, data + len, &body, &nal_end, &header) != 0)
        return -1;
    // body follows a 00 00 01 and the header byte; a zero before it makes a 4-byte start code.
    const uint8_t *start = body - 4;
    // The first test keeps start[-1] from reading before the caller's buffer.
    if (start > data && start[-1] == 0)
        start--;
    *nal_len = static_cast<int>(nal_end - start);
    return static_cast<int>(start - data);
}

// Does not look for the next start code: all len bytes become one unit, so pass the length
// vamo_ipc_get_nal_offset reported.
int vamo_ipc_get_annexb_nalu(vamo_ipc_nalu_t *nalu, uint8_t *data, int len)
{
    // More than three bytes are required because the start-code test below reads data[3].
    if (!nalu || !data || len <= 3 || static_cast<uint32_t>(len) > frame_max()) {
        PR_ERR("error param [%p] [%p] [%d]\n", static_cast<void *>(nalu), static_cast<void *>(data), len);
        return -1;
    }
    int sc;
    if (data[0] == 0 && data[1] == 0 && data[2] == 1)
        sc = 3;
    else if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)
        sc = 4;
    else {
        PR_ERR("nalu head not 00 00 00 01 or 00 00 01");
        return -1;
    }
    if (len - sc < 1) {  // a start code with no header byte behind it
        PR_ERR("error param [%p] [%p] [%d]\n", static_cast<void *>(nalu), static_cast<void *>(data), len);
        return -1;
    }
    uint8_t h = data[sc];
    nalu->startcodeprefix_len = sc;
    nalu->len = static_cast<uint32_t>(len - sc);
    nalu->forbidden_bit = h & 0x80;
    nalu->nal_reference_idc = h & H264_NRI_MASK;
    nalu->nal_unit_type = h & H264_TYPE_MASK;
    // Points into the caller's frame without copying, so the frame must outlive the record's use.
    // own_buf is left alone, so an allocated record can still be released properly.
    nalu->buf = data + sc;
    return 0;
}

int vamo_ipc_pack_h264_rtp_pack(const vamo_ipc_nalu_t *nalu, int offset, int kind, uint8_t *buf, int *out_len,
                                uint64_t time, int client)
{
    return video_pack(&FMT_H264, nalu, offset, kind, buf, out_len, time, client);
}

int vamo_ipc_pack_h265_rtp_pack(const vamo_ipc_nalu_t *nalu, int offset, int kind, uint8_t *buf, int *out_len,
                                uint64_t time, int client)
{
    return video_pack(&FMT_H265, nalu, offset, kind, buf, out_len, time, client);
}

// Fragments start at multiples of 1250. An H.264 unit of 3000 bytes has 2999 of payload and goes
// out as 1250, 1250 and 499. One of 1251 bytes gives n = 1, yet still two packets, the second
// empty, because a first fragment cannot also be the last.
int p2p_rtp_pack_nalu(bool h265, const vamo_ipc_nalu_t *nalu, uint64_t time, int client, uint8_t *buf,
                      p2p_rtp_emit_cb emit, void *ctx)
{
    if (!nalu || !emit)
        return -1;
    const video_format_t *f = h265 ? &FMT_H265 : &FMT_H264;
    int nal_len = static_cast<int>(nalu->len);
    int rtp_len = 0;
    // A length too large for int turns negative and also comes this way; video_pack then refuses
    // it.
    if (nal_len <= f->single_max) {
        int rc = video_pack(f, nalu, 0, P2P_RTP_SINGLE, buf, &rtp_len, time, client);
        return rc != 0 ? rc : emit(ctx, rtp_len);
    }
    // Counted the same way for both formats, so an H.265 unit may end with an empty last one.
    int n = (nal_len - 1 + P2P_RTP_FRAGMENT_LEN - 1) / P2P_RTP_FRAGMENT_LEN;
    int last = n > 1 ? n - 1 : 1;
    for (int k = 0; k <= last; k++) {
        int kind = k == 0 ? P2P_RTP_FU_FIRST : k == last ? P2P_RTP_FU_LAST : P2P_RTP_FU_MIDDLE;
        int rc = video_pack(f, nalu, k * P2P_RTP_FRAGMENT_LEN, kind, buf, &rtp_len, time, client);
        if (rc == 0)
            rc = emit(ctx, rtp_len);
        // Stops at the first failure. Fragments already emitted stay sent and their sequence
        // numbers stay used.
        if (rc != 0)
            return rc;
    }
    return 0;
}

int vamo_ipc_pack_aac_rtp(const uint8_t *frame, int len, int *out_len, uint8_t *buf, int client)
{
    // Cleared before the checks, so a refused call never leaves an earlier packet's length behind.
    if (out_len)
        *out_len = 0;
    if (!frame || !out_len || !buf || !client_ok(client) || len <= 0 || len > P2P_RTP_AAC_FRAME_MAX) {
        PR_ERR("input param error[%p][%p][%d]", static_cast<const void *>(frame), static_cast<void *>(buf), len);
        return -2;
    }
    // The AAC packer writes its counters before advancing them: the first packet carries 0.
    uint16_t seq = static_cast<uint16_t>(g_seq[SEQ_AAC][client]++);
    // Advances together with the sequence counter but keeps all 32 bits: the packet with count
    // 65536 carries sequence 0 and SSRC 65536.
    uint32_t ssrc = g_aac_ssrc[client]++;
    vamo_p2p_rtp_write_header(buf, P2P_RTP_HEADER_LEN, P2P_RTP_PT_AAC, 1, seq, 0, ssrc);
    // For a 371-byte frame this is 2968, or 0x0B98, written high byte first. The frame limit of
    // 1416 keeps the shifted value well within 16 bits.
    uint16_t au = static_cast<uint16_t>(len << 3);  // 13-bit size, index 0
    buf[12] = 0;
    buf[13] = AAC_AU_HEADERS_BITS;
    buf[14] = static_cast<uint8_t>(au >> 8);
    buf[15] = static_cast<uint8_t>(au);
    memcpy(buf + P2P_RTP_AAC_HEADER_LEN, frame, static_cast<size_t>(len));
    *out_len = len + P2P_RTP_AAC_HEADER_LEN;
    PR_DEBUG("rtp_len [%d]", *out_len);
    return 0;
}

int vamo_ipc_pack_pcm_rtp(const uint8_t *payload, int len, int codec, int *out_len, uint8_t *buf, uint64_t time,
                          int client)
{
    if (out_len)
        *out_len = 0;
    // Unlike the AAC packer, this one accepts a length of 0, which yields a packet of just the
    // 12-byte header.
    if (!payload || !out_len || !buf || !client_ok(client) || len < 0 || len > P2P_RTP_PCM_PAYLOAD_MAX) {
        PR_ERR("input param error[%p][%p][%d]", static_cast<const void *>(payload), static_cast<void *>(buf), len);
        return -2;
    }
    uint16_t seq = seq_next(SEQ_PCM, client);
    vamo_p2p_rtp_write_header(buf, P2P_RTP_HEADER_LEN, pcm_payload_type(codec), 0, seq, static_cast<uint32_t>(time),
                              P2P_RTP_SSRC_PCM);
    memcpy(buf + P2P_RTP_HEADER_LEN, payload, static_cast<size_t>(len));
    *out_len = len + P2P_RTP_HEADER_LEN;
    return 0;
}

// Reads d[0] to d[6] and takes no length, so the caller must have seven bytes available.
int vamo_ipc_parse_adts_header(const uint8_t *d, vamo_ipc_adts_header_t *h)
{
    if (!d || !h) {
        PR_ERR("input param error[%p][%p]", static_cast<const void *>(d), static_cast<void *>(h));
        return -2;
    }
    if (d[0] != 0xFF || (d[1] & 0xF0) != 0xF0) {
        PR_ERR("not aac data");
        return -1;
    }
    h->syncword = 0;
    h->id = (d[1] >> 3) & 1;
    h->layer = (d[1] >> 1) & 3;
    h->protection_absent = d[1] & 1;
    h->profile = (d[2] >> 6) & 3;
    h->sf_index = (d[2] >> 2) & 0xF;
    h->private_bit = (d[2] >> 1) & 1;
    // The three channel bits straddle two bytes: the high one ends d[2], the other two begin d[3].
    h->channel_configuration = ((d[2] & 1) << 2) | (d[3] >> 6);
    h->original = (d[3] >> 5) & 1;
    h->home = (d[3] >> 4) & 1;
    h->copyright_identification_bit = (d[3] >> 3) & 1;
    h->copyright_identification_start = (d[3] >> 2) & 1;
    // Thirteen bits spread over three bytes as 2, 8 and 3. With the low bits of d[3] zero, d[4] =
    // 0x2E and d[5] = 0x7F, the length is 46 * 8 + 3 = 371. It is reported as read, with no buffer
    // size to compare it to.
    h->aac_frame_length = ((d[3] & 3u) << 11) | (static_cast<uint32_t>(d[4]) << 3) | (d[5] >> 5);
    h->adts_buffer_fullness = ((d[5] & 0x1Fu) << 6) | (d[6] >> 2);
    h->no_raw_data_blocks_in_frame = d[6] & 3;
    return 0;
}

void vamo_ipc_show_adts_info(const vamo_ipc_adts_header_t *h)
{
    if (!h)
        return;
    PR_TRACE("ADTS INFO:\nid = %d\nlayer = %d\nprotection_absent = %d\nprofile = %d\nsf_index = %d\nprivate_bit = "
             "%d\nchannel_configuration = %d\noriginal = %d\nhome = %d\naac_frame_length = %d\n",
             int(h->id), int(h->layer), int(h->protection_absent), int(h->profile), int(h->sf_index),
             int(h->private_bit), int(h->channel_configuration), int(h->original), int(h->home),
             int(h->aac_frame_length));
}

int vamo_ipc_comb_adts_header(int profile, int sf_index, int channels, int frame_len, uint8_t *out)
{
    // Each field must fit its bits, or it would spill into its neighbours.
    if (!out || frame_len < ADTS_HEADER_LEN || frame_len > ADTS_FRAME_LEN_MAX || profile < 0 || profile > 3 ||
        sf_index < 0 || sf_index > 15 || channels < 0 || channels > 7) {
        PR_ERR("input param error[%d][%p]", frame_len, static_cast<void *>(out));
        return -2;
    }
    out[0] = 0xFF;
    out[1] = 0xF9;  // MPEG-2, layer 0, no CRC
    // frame_len counts these seven bytes too. Profile 1, sf_index 4, two channels and a length of
    // 371 give 0x50 0x80 0x2E 0x7F for bytes 2 to 5, which vamo_ipc_parse_adts_header splits back
    // into the same values.
    out[2] = static_cast<uint8_t>((profile << 6) | (sf_index << 2) | (channels >> 2));
    out[3] = static_cast<uint8_t>(((channels & 3) << 6) | (frame_len >> 11));
    out[4] = static_cast<uint8_t>(frame_len >> 3);
    out[5] = static_cast<uint8_t>((frame_len << 5) | 0x1F);
    out[6] = 0xFC;  // buffer fullness 0x7FF, one raw data block
    return 0;
}

int vamo_ipc_unpack_aac_rtp(const uint8_t *pkt, int len, uint8_t *out, int *au_size)
{
    if (!pkt || !out || !au_size) {
        PR_ERR("input param error[%p][%p][%p]", static_cast<const void *>(pkt), static_cast<void *>(out),
               static_cast<void *>(au_size));
        return -2;
    }
    // The length test comes first so that bytes 14 and 15 are read only when present; -1 marks a
    // packet that is too short. The shift drops the three index bits.
    int au = len >= P2P_RTP_AAC_HEADER_LEN ? ((pkt[14] << 8) | pkt[15]) >> 3 : -1;
    // The packet must hold exactly one access unit and nothing else: a stated size of 371 needs a
    // length of 387. out has no capacity argument, so the caller must size it for the packet.
    if (au < 0 || au > AAC_AU_SIZE_MAX || len != P2P_RTP_AAC_HEADER_LEN + au) {
        PR_ERR("data error [%d][%d][%d]", len, au, P2P_RTP_AAC_HEADER_LEN);
        return -1;
    }
    memcpy(out, pkt + P2P_RTP_AAC_HEADER_LEN, static_cast<size_t>(au));
    *au_size = au;
    return 0;
}

// Removes a fixed 12 bytes without looking at the header, so it suits packets without CSRC entries
// or an extension, as the packer writes them.
int vamo_ipc_unpack_pcm_rtp(const uint8_t *pkt, int len, uint8_t *out, int *payload_len)
{
    if (!pkt || !out || !payload_len || len < P2P_RTP_HEADER_LEN) {
        PR_ERR("input param error[%p][%p][%p]", static_cast<const void *>(pkt), static_cast<void *>(out),
               static_cast<void *>(payload_len));
        return -2;
    }
    memcpy(out, pkt + P2P_RTP_HEADER_LEN, static_cast<size_t>(len - P2P_RTP_HEADER_LEN));
    *payload_len = len - P2P_RTP_HEADER_LEN;
    return 0;
}

// Appends one packet per call and does not compare sequence numbers, so packets must be passed in
// order, with *out_len carried from call to call.
int vamo_ipc_unpack_h264_rtp(const uint8_t *pkt, int len, uint8_t *out, int *out_len, int out_cap)
{
    vamo_p2p_rtp_header_t rh;
    if (!pkt || !out || !out_len || len < P2P_RTP_HEADER_LEN || *out_len < 0 || *out_len > out_cap ||
        vamo_p2p_rtp_parse(pkt, static_cast<size_t>(len), &rh) != 0 || rh.payload_len < 1) {
        PR_ERR("inout param error");
        return -1;
    }
    static const uint8_t start_code[4] = {0, 0, 0, 1};
    const uint8_t *p = pkt + rh.header_len;
    int plen = static_cast<int>(rh.payload_len);
    int type = p[0] & H264_TYPE_MASK;
    uint8_t nal_header = 0;
    bool starts = false;
    if (type >= 1 && type <= 23) {
        // The packer sets the marker on every single-NAL packet, so one without it is rejected.
        if (!rh.marker) {
            PR_ERR("rtp data error marker[%d]\n", int(rh.marker));
            return -1;
        }
        starts = true;
    } else if (type == H264_NAL_FU_A && plen >= 2) {
        starts = (p[1] & H264_FU_START) && !(p[1] & H264_FU_END);
        // Undoes h264_fu_header: the upper three bits come from the indicator and the type from
        // the FU header, so 0x7C 0x85 becomes 0x65 again.
        nal_header = static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & H264_TYPE_MASK));
        p += 2;
        plen -= 2;
    } else {
        PR_ERR("rtp data error type[%d]", type);
        return -1;
    }
    bool fu_start = starts && type == H264_NAL_FU_A;
    // A first fragment of 1250 bytes needs 4 + 1 + 1250 = 1255. A single-NAL packet already has
    // its NAL header in the payload and adds just the start code; later fragments add only their
    // bytes, possibly none.
    int need = (starts ? 4 : 0) + (fu_start ? 1 : 0) + plen;
    // Checked before anything is written, so a full buffer leaves out and *out_len as they were.
    // The entry check makes the subtraction non-negative.
    if (need > out_cap - *out_len) {
        PR_ERR("out buffer too small [%d][%d]", need, out_cap - *out_len);
        return -1;
    }
    uint8_t *w = out + *out_len;
    if (starts) {
        memcpy(w, start_code, sizeof start_code);
        w += sizeof start_code;
    }
    if (fu_start)
        *w++ = nal_header;
    memcpy(w, p, static_cast<size_t>(plen));
    *out_len += need;
    return 0;
}

vamo_ipc_nalu_t *vamo_ipc_nalu_alloc(void)
{
    auto *n = static_cast<vamo_ipc_nalu_t *>(calloc(1, sizeof(vamo_ipc_nalu_t)));
    if (!n)
        return nullptr;
    n->own_buf = static_cast<uint8_t *>(calloc(1, frame_max()));
    if (!n->own_buf) {
        free(n);
        return nullptr;
    }
    // buf may later be pointed at a caller's frame, so own_buf keeps the allocation for release.
    // len is still 0, which the packers refuse until the record is filled.
    n->buf = n->own_buf;
    return n;
}

void vamo_ipc_nalu_release(vamo_ipc_nalu_t *nalu)
{
    if (!nalu)
        return;
    // Frees own_buf and not buf, since buf may point into a frame this record does not own.
    free(nalu->own_buf);
    free(nalu);
}
