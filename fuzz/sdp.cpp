// A session description from the remote side, parsed and negotiated against both local models
// (a data session and a viewer).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "vamo_p2p/rtc_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The string adds the closing NUL that the input lacks; the parser is given no length.
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const char *type : {"offer", "answer"}) {
        rtc_sdp_t local{}, remote{};
        rtc_sdp_init(&local, "sess-1", "phone-7", "sha-256 CC:DD", "uf02", "pwABCDEFGHIJ", RTC_SDP_ROLE_ACTIVE);
        rtc_sdp_add_application(&local, "AES/KCP", RTC_SDP_APP_FORMAT, 4);
        rtc_sdp_add_audio_codec(&local, "PCMA", 8, 1111, 8000, 1);
        rtc_sdp_add_video_codec(&local, "H264", 102, 2222, 90000, "42e01f");
        rtc_sdp_init(&remote, "", "", "", nullptr, nullptr, 0);
        // The parser takes a writable pointer, so each pass gets its own copy and the second
        // starts from the unchanged input.
        std::string copy = text;
        rtc_sdp_parse(&remote, copy.data());
        rtc_sdp_negotiate(&local, &remote, type);
        // The local side writes the opposite kind: after a remote "offer" it writes an "answer",
        // and the other way round. The first letter is enough to tell the two apart.
        char out[8192];
        (void)rtc_sdp_write(&local, type[0] == 'o' ? "answer" : "offer", out, sizeof(out));
        uint8_t key[16];
        (void)rtc_sdp_get_aes_key(&remote, key, sizeof(key));
        rtc_sdp_free(&local);
        rtc_sdp_free(&remote);
    }
    return 0;
}
