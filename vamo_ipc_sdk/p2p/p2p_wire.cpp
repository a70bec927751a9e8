// Translation between the SDK's media codes and the codes of the P2P wire. Pure tables; a value
// outside a table is logged and replaced by the table's fallback.
#include <cstddef>

#include "p2p_ctx.h"
#include "uni_log.h"

namespace {

constexpr uint32_t SDK_VIDEO_FIRST = 1, SDK_VIDEO_LAST = 4;
// Codes 5 to 98 differ from other bad values only in the log text; both groups end at the same
// fallback.
constexpr uint32_t SDK_VIDEO_LIKELY_LAST = 98;
constexpr uint32_t WIRE_VIDEO_FIRST = 0x11;

constexpr uint32_t SDK_AUDIO_FIRST = 101, SDK_AUDIO_LAST = 109;
constexpr uint32_t SDK_AUDIO_LIKELY_LAST = 198;
constexpr uint32_t SDK_AUDIO_TALK_FIRST = 100;  // wire 0x80 on the talk path
// Ten wire codes pair with the ten SDK codes 100 to 109, so the two ranges must keep the same
// length.
constexpr uint32_t WIRE_AUDIO_TALK_FIRST = 0x80, WIRE_AUDIO_LAST = 0x89;

// Index = wire sample code.
constexpr uint32_t SAMPLE_RATES[] = {8000, 11000, 12000, 16000, 22000, 24000, 32000, 44000, 48000};
// Taken from the table so both lookups keep their bounds when a rate is appended; inserting one
// earlier would renumber the wire codes after it.
constexpr size_t SAMPLE_CODES = sizeof(SAMPLE_RATES) / sizeof(SAMPLE_RATES[0]);

constexpr uint32_t DATABITS_8 = 8, DATABITS_16 = 16;

}  // namespace

uint32_t __p2p_video_codec_trans(uint32_t sdk)
{
    // The offset into the SDK range is carried over to the wire range: 3 gives 0x11 + 2 = 0x13.
    if (sdk >= SDK_VIDEO_FIRST && sdk <= SDK_VIDEO_LAST)
        return WIRE_VIDEO_FIRST + (sdk - SDK_VIDEO_FIRST);
    if (sdk > SDK_VIDEO_LAST && sdk <= SDK_VIDEO_LIKELY_LAST)
        PR_ERR("un likely");
    else
        PR_ERR("video type error[%d]", static_cast<int>(sdk));
    return P2P_WIRE_VIDEO_H264;
}

uint32_t __p2p_audio_codec_trans(uint32_t sdk)
{
    // 105 gives P2P_WIRE_AUDIO_PCM + 4. The range starts at 101, so 100, which
    // __p2p_audio_codec_trans2 can return, takes the fallback here.
    if (sdk >= SDK_AUDIO_FIRST && sdk <= SDK_AUDIO_LAST)
        return P2P_WIRE_AUDIO_PCM + (sdk - SDK_AUDIO_FIRST);
    if (sdk > SDK_AUDIO_LAST && sdk <= SDK_AUDIO_LIKELY_LAST)
        PR_ERR("un likely");
    else
        PR_ERR("video type error[%d]", static_cast<int>(sdk));
    return P2P_WIRE_AUDIO_PCM;
}

uint32_t __p2p_audio_sample_trans(uint32_t hz)
{
    // The match is exact and the position is the code: 16000 gives 3, while 44100 matches no
    // entry.
    for (size_t i = 0; i < SAMPLE_CODES; i++) {
        if (SAMPLE_RATES[i] == hz)
            return static_cast<uint32_t>(i);
    }
    PR_ERR("not support type[%d]", static_cast<int>(hz));
    // 0 is also the code of 8000, so a caller can't tell an unknown rate from a real 8000 by the
    // result.
    return 0;
}

uint32_t __p2p_audio_databits_trans(uint32_t bits)
{
    if (bits == DATABITS_8)
        return 0;
    if (bits == DATABITS_16)
        return 1;
    PR_ERR("not support type[%d]", static_cast<int>(bits));
    // An unknown width is sent as the 16-bit code.
    return 1;
}

uint32_t __p2p_audio_channel_trans(uint32_t ch)
{
    // 0 and 1 pass unchanged; 2 or more is logged and becomes 0.
    if (ch <= 1)
        return ch;
    PR_ERR("not support type[%d]", static_cast<int>(ch));
    return 0;
}

uint32_t __p2p_audio_codec_trans2(uint32_t wire)
{
    // 0x85 gives 100 + 5 = 105. A wire code outside the range becomes 101, not the range's first
    // code 100.
    if (wire >= WIRE_AUDIO_TALK_FIRST && wire <= WIRE_AUDIO_LAST)
        return SDK_AUDIO_TALK_FIRST + (wire - WIRE_AUDIO_TALK_FIRST);
    PR_ERR("un likely[%d]", static_cast<int>(wire));
    return SDK_AUDIO_FIRST;
}

uint32_t __p2p_audio_sample_trans2(uint32_t code)
{
    if (code < SAMPLE_CODES)
        return SAMPLE_RATES[code];
    PR_ERR("not support type[%d]", static_cast<int>(code));
    // Unlike the opposite direction, this fallback is no entry of the table, so a caller can
    // recognise an unknown code by the 0.
    return 0;
}

uint32_t __p2p_audio_databits_trans2(uint32_t code)
{
    if (code == 0)
        return DATABITS_8;
    // Only the log depends on this test: every code but 0 yields 16.
    if (code != 1)
        PR_ERR("not support type[%d]", static_cast<int>(code));
    return DATABITS_16;
}

uint32_t __p2p_audio_channel_trans2(uint32_t code)
{
    if (code <= 1)
        return code;
    PR_ERR("not support type[%d]", static_cast<int>(code));
    return 0;
}

// Expects a wire code, not an SDK one. PCM counts too, so the fallback of __p2p_audio_codec_trans
// also answers true.
bool p2p_wire_audio_is_g711(uint32_t wire)
{
    return wire == P2P_WIRE_AUDIO_PCM || wire == P2P_WIRE_AUDIO_G711U || wire == P2P_WIRE_AUDIO_G711A;
}

// Fills the table for all P2P_VIDEO_STREAMS streams and one audio channel; both pointers must be
// valid. Bad codes never stop it, since each translation supplies a fallback.
void __p2p_avinfo_transfer_save(const vamo_ipc_media_info_t *info, p2p_media_table_t *out)
{
    for (int i = 0; i < P2P_VIDEO_STREAMS; i++) {
        // A stream the device does not fill in (codec 0) is logged as a wrong type and takes the
        // wire's default, like any code outside the table.
        out->video_codec[i] = __p2p_video_codec_trans(info->video_codec[i]);
        // Only the codec has a wire code; the other video figures are copied as they are.
        out->video_fps[i] = info->video_fps[i];
        out->video_gop[i] = info->video_gop[i];
        out->video_bitrate[i] = info->video_bitrate[i];
        out->video_width[i] = info->video_width[i];
        out->video_height[i] = info->video_height[i];
        PR_DEBUG("video codec[%d] fps[%d] gop[%d]", static_cast<int>(out->video_codec[i]),
                 static_cast<int>(out->video_fps[i]), static_cast<int>(out->video_gop[i]));
        PR_DEBUG("height[%d] width[%d] bitrate[%d]", static_cast<int>(out->video_height[i]),
                 static_cast<int>(out->video_width[i]), static_cast<int>(out->video_bitrate[i]));
    }
    out->audio_codec = __p2p_audio_codec_trans(info->audio_codec[P2P_AUDIO_CHANNEL]);
    // From here the table holds codes, not quantities: 16000 Hz, 16 bits and channel value 1 are
    // stored as 3, 1 and 1.
    out->audio_sample = __p2p_audio_sample_trans(info->audio_sample[P2P_AUDIO_CHANNEL]);
    out->audio_databits = __p2p_audio_databits_trans(info->audio_databits[P2P_AUDIO_CHANNEL]);
    out->audio_channel = __p2p_audio_channel_trans(info->audio_channel[P2P_AUDIO_CHANNEL]);
    PR_DEBUG("audio codec[%d] sample[%d]", static_cast<int>(out->audio_codec), static_cast<int>(out->audio_sample));
    PR_DEBUG("databits[%d] channel[%d]", static_cast<int>(out->audio_databits),
             static_cast<int>(out->audio_channel));
}
