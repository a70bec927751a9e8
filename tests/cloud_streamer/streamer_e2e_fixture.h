// The whole monitor online beside the media-gateway stand-in, for the cloud streamer's stories:
// the device's log printed when a story fails.
#pragma once

#include <memory>

#include "gateway_standin.h"
#include "monitor_cloud_world.h"

namespace streamer_world {

constexpr const char *E2E_MEDIA_KEY = "enc0123456789abc";  // the cloud stand-in's storage key

class StreamerE2ETest : public cloud_world::MonitorCloudTest {
protected:
    void TearDown() override
    {
        if (HasFailure())
            LogCapture::print_tail(120);
        MonitorCloudTest::TearDown();
    }
    std::unique_ptr<Gateway> gateway_;
};

}  // namespace streamer_world
