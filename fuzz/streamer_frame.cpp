// Bytes from the cloud streaming gateway: frames assembled over reads of any size, each header
// parsed and its signature checked as the receive loop does, the gateway's authorization
// challenge text, and a talk command's JSON with its "audioCodec" format.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "cloud_streamer.h"

namespace {

constexpr const char *LOCAL_KEY = "0123456789abcdef";

void on_frame(const uint8_t *buf, uint32_t total)
{
    vstream_hdr_t h{};
    vstream_hdr_parse(buf, &h);
    // Every type other than audio is measured with the command header. A frame shorter than its
    // header is not passed to the signature check.
    uint32_t head = h.type == VSTREAM_FRAME_AUDIO ? VSTREAM_AUDIO_HEAD : VSTREAM_CMD_HEAD;
    if (total >= head)
        (void)CheckRecvSignature(LOCAL_KEY, buf, head, total);
}

void check_auth(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    // c_str() would end at the first NUL and hide the rest, so such input is left out.
    if (text.find('\0') != std::string::npos)
        return;
    vstream_auth_t a{"user", "password", "session-1", "device-1", "random-1"};
    char sign[VSTREAM_GW_TEXT_MAX + 1], random[VSTREAM_GW_TEXT_MAX + 1];
    (void)vstream_check_server_auth(&a, text.c_str(), sign, random);
}

void check_talk(const uint8_t *data, size_t size)
{
    cJSON *root = cJSON_ParseWithLength(reinterpret_cast<const char *>(data), size);
    vstream_talk_format_t f{105, 8000, 16, 1};
    // Text that does not parse gives a null root, which both cJSON_IsObject and cJSON_Delete
    // accept. An object without "audioCodec" still reaches the apply call, with a null item.
    if (cJSON_IsObject(root))
        (void)vstream_talk_format_apply(&f, cJSON_GetObjectItem(root, "audioCodec"));
    cJSON_Delete(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Allocated once and shared by all inputs; the reset below starts each one with an empty
    // receive state.
    static std::vector<uint8_t> buf(VSTREAM_RECV_BUF);
    vstream_rx_t rx{buf.data(), uint32_t(buf.size()), 0, 0};
    vstream_rx_reset(&rx);
    size_t at = 0;
    // Read sizes grow by 13, so frame boundaries fall at different places within reads. With
    // enough room, 50 bytes arrive as 7, 20 and the last 23.
    for (uint32_t step = 7; at < size; step += 13) {
        uint32_t room = 0;
        uint8_t *space = vstream_rx_space(&rx, &room);
        uint32_t n = std::min<uint32_t>({room, step, uint32_t(size - at)});
        // Since step is at least 7 and input remains, n is 0 just when the buffer has no room;
        // going on would loop forever.
        if (n == 0)
            break;
        std::memcpy(space, data + at, n);
        at += n;
        int r = vstream_rx_commit(&rx, n);
        if (r == VSTREAM_RX_TOO_LONG)
            break;
        if (r == VSTREAM_RX_FRAME) {
            on_frame(buf.data(), rx.want);
            // The frame lies in the shared buffer, so it must be handled before the reset lets
            // later bytes overwrite it.
            vstream_rx_reset(&rx);
        }
    }
    check_auth(data, size);
    check_talk(data, size);
    return 0;
}
