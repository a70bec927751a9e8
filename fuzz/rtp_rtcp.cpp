// Media datagrams from a viewer: RTP headers, compound RTCP with its NACKs, and the talk-back
// unpackers (AAC, PCM, H.264 fragments reassembled over a run of packets).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "p2p_rtp.h"
#include "vamo_p2p/vamo_rtp.h"

namespace {

void walk_rtcp(const uint8_t *data, size_t size)
{
    size_t at = 0;
    vamo_p2p_rtcp_header_t h{};
    while (at < size && vamo_p2p_rtcp_parse_header(data + at, size - at, &h) == 0 && h.packet_len > 0) {
        uint32_t sender = 0, media = 0;
        uint16_t seqs[64];
        (void)vamo_p2p_rtcp_parse_nack(data + at, h.packet_len, &sender, &media, seqs, 64);
        at += h.packet_len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vamo_p2p_rtp_header_t rtp{};
    (void)vamo_p2p_rtp_parse(data, size, &rtp);
    if (vamo_p2p_rtcp_is_rtcp(data, size))
        walk_rtcp(data, size);

    int len = static_cast<int>(size);
    std::vector<uint8_t> out(size + 16);
    int n = 0;
    (void)vamo_ipc_unpack_aac_rtp(data, len, out.data(), &n);
    (void)vamo_ipc_unpack_pcm_rtp(data, len, out.data(), &n);
    // The input as a run of packets, each led by a one-byte length, into one frame buffer.
    std::vector<uint8_t> frame(4096);
    int frame_len = 0;
    for (size_t at = 0; at < size;) {
        size_t pkt = data[at++];
        if (pkt > size - at)
            pkt = size - at;
        (void)vamo_ipc_unpack_h264_rtp(data + at, int(pkt), frame.data(), &frame_len, int(frame.size()));
        at += pkt;
    }
    if (size >= ADTS_HEADER_LEN) {
        vamo_ipc_adts_header_t adts{};
        (void)vamo_ipc_parse_adts_header(data, &adts);
    }
    return 0;
}
