// Datagrams of a data session's channels as the transports hand them over: tag check, KCP
// input, decryption of each message, reads of every numbered channel and the in-band
// signalling channel. The input is a run of records {flags, length (2 bytes, big-endian),
// datagram}; the datagram gets its correct tag unless bit 0 of the flags is set, and the clock
// steps by flags / 2 ms after it.
#include <mbedtls/md.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vamo_p2p/rtc_channel.h"
#include "vamo_p2p/vamo_p2p_log.h"

namespace {

constexpr int CHANNELS = 4;
constexpr int32_t POOL = 64 * 1024;
constexpr uint8_t KEY[RTC_CHAN_KEY_LEN] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                           0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

void output(void *, rtc_channel_t *, const uint8_t *d, int len)
{
    if (len > 0)
        (void)*static_cast<volatile const uint8_t *>(d + len - 1);
}
void on_signal(void *, const char *text, int len)
{
    if (len < 0 || text[len] != '\0')
        abort();
}

std::vector<uint8_t> tagged(const uint8_t *body, size_t len)
{
    std::vector<uint8_t> d(body, body + len);
    d.resize(len + RTC_CHAN_TAG_LEN);
    mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), KEY, sizeof KEY, body, len, d.data() + len);
    return d;
}

void read_all(rtc_channels_t *set)
{
    std::vector<uint8_t> buf(RTC_CHAN_MSG_MAX * 4);
    for (int chan = 0; chan <= CHANNELS; chan++) {
        for (;;) {
            int len = int(buf.size());
            if (rtc_channel_read(set, chan, buf.data(), &len, 0) != 0 || len <= 0)
                break;
            if (len > int(buf.size()))
                abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (vamo_p2p_log_set_level(VAMO_P2P_LOG_ERROR), true);
    (void)quiet;
    int32_t snd[CHANNELS], rcv[CHANNELS];
    for (int i = 0; i < CHANNELS; i++)
        snd[i] = rcv[i] = POOL;
    rtc_channels_params_t p{};
    p.session_id = 1;
    p.count = CHANNELS;
    p.key = KEY;
    p.snd_sizes = snd;
    p.rcv_sizes = rcv;
    p.output = output;
    p.on_signal = on_signal;
    rtc_channels_t *set = rtc_channels_create(&p);
    if (!set)
        abort();
    // Something of ours in flight, for the peer's acknowledgements to take.
    rtc_channel_write(set, 0, reinterpret_cast<const uint8_t *>("hello"), 5, 0);
    rtc_channels_send_signaling(set, RTC_CHAN_FRAME_SIGNAL, "{}", 2);
    uint32_t now = 100;
    rtc_channels_update(set, now);
    size_t at = 0;
    while (at + 3 <= size) {
        uint8_t flags = data[at];
        size_t len = size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (len > size - at)
            len = size - at;
        if (flags & 1) {
            rtc_channels_on_datagram(set, data + at, int(len), now);
        } else {
            std::vector<uint8_t> d = tagged(data + at, len);
            rtc_channels_on_datagram(set, d.data(), int(d.size()), now);
        }
        at += len;
        now += flags >> 1;
        rtc_channels_update(set, now);
    }
    read_all(set);
    rtc_channels_destroy(set);
    return 0;
}
