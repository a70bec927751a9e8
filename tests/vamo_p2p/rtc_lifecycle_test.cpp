// Start-up and shut-down of the library, several times in one process (also built with ASan and
// leak detection): every round frees what it made, sessions included, and libsrtp2 runs exactly
// while the library does.
#include <gtest/gtest.h>

#include <string>

#include "../support/board_fixture.h"
#include "vamo_p2p/rtc_srtp.h"
#include "vamo_p2p/vamo_p2p_rtc.h"

namespace {

void on_sig(const char *, const char *, int) {}

bool srtp_available()
{
    rtc_srtp_keys_t keys{};
    uint32_t ssrc = 1;
    rtc_srtp *s = rtc_srtp_create(&keys, 1, &ssrc, 1);
    rtc_srtp_destroy(s);
    return s != nullptr;
}

std::string offer(const std::string &sid)
{
    return "{\"header\":{\"from\":\"phone1\",\"to\":\"dev1\",\"sessionid\":\"" + sid +
           "\",\"type\":\"offer\"},\"msg\":{\"sdp\":\"v=0\\r\\na=aes-key:00112233445566778899aabbccddeeff\\r\\n\","
           "\"udp_token\":{}}}";
}

using RtcLifecycle = BoardTest;

TEST_F(RtcLifecycle, StartAndStopRepeatedly)
{
    EXPECT_FALSE(srtp_available()) << "not before the first start";
    vamo_p2p_rtc_options_t o{};
    snprintf(o.local_id, sizeof(o.local_id), "dev1");
    o.on_signaling = on_sig;
    o.max_channel_number = 4;
    o.max_session_number = 4;
    o.video_bitrate_kbps = 1024;
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(vamo_p2p_rtc_init(&o), 0);
        EXPECT_TRUE(srtp_available());
        // A session still alive at shut-down is destroyed with the library.
        std::string text = offer("sid-" + std::to_string(round));
        EXPECT_EQ(vamo_p2p_rtc_set_signaling("phone1", text.c_str(), static_cast<int>(text.size())), 0);
        EXPECT_EQ(vamo_p2p_rtc_deinit(), 0);
        EXPECT_FALSE(srtp_available()) << "shut down with the library";
    }
}

}  // namespace
