// The embedded-environment property when the cloud keeps refusing it: the tries wait
// 1..3 s, 1..5 s, ... (manual clock) and stop for good once the counter passes 49.
#include <cjson/cJSON.h>

#include "log_serv_peer.h"

namespace {

TEST_F(LogServPeer, PropertyTriesWithGrowingDelaysAndGivesUp)
{
    auto https = start_https(R"({"vamo.device.property.save":{"kind":"error","errorCode":"BUSY"}})");

    auto cloud = start_cloud();
    ASSERT_TRUE(cloud->ready());
    ASSERT_EQ(mqc_app_init(1), 0);
    ASSERT_TRUE(eventually([] { return mqc_get_conn_stat() == 1; }));
    // The test moves the clock itself, and never while the device talks to the stand-in.
    manual_clock();
    ASSERT_EQ(log_serv_init("ak3918ev300-v2", LOG_DIR), 0);

    // 25 refusals: the last one moves the counter past 49 and ends the tries.
    ASSERT_TRUE(run_clock_until(*https, [] { return count_lines("Post Data Return Fail") >= 25; }, 1000));
    // No try after that, however long the clock runs on (the longest delay is 49 s).
    uint64_t gave_up = board_mono_ms();
    ASSERT_TRUE(run_clock_until(*https, [&] { return board_mono_ms() >= gave_up + 120000; }, 1000));
    EXPECT_EQ(count_lines("Post Data Return Fail"), 25);
    EXPECT_EQ(count_lines("http_gw_property_save error:"), 24);
    int saves = 0;
    for (const auto &line : https->take_requests())
        saves += line.find("vamo.device.property.save") != std::string::npos;
    EXPECT_EQ(saves, 25);
    // Each logged delay is (random % counter) s + 1 s for counters 3, 5, ... 49.
    std::lock_guard<std::mutex> g(LogCapture::get().lock);
    int counter = 3;
    for (const std::string &l : LogCapture::get().lines) {
        size_t at = l.find("http_gw_property_save error:");
        if (at == std::string::npos)
            continue;
        int next = -1, c = -1;
        sscanf(l.c_str() + l.find("next:"), "next:%d %d", &next, &c);
        EXPECT_EQ(c, counter);
        EXPECT_TRUE(next >= 1000 && next <= counter * 1000 && next % 1000 == 0) << l;
        counter += 2;
    }
}

}  // namespace
