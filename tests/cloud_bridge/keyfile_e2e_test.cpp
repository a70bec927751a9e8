// A unit whose store key file was damaged after its activation: the next start sets the
// unreadable store aside, starts an empty one under a new key, activates again as a fresh
// unit and comes back online at the cloud's stand-ins. The SDK starts once per process, so
// the story is a program of its own.
#include <cjson/cJSON.h>

#include <string>

#include "board/board.h"
#include "monitor_cloud_world.h"
#include "vamo_api.h"

namespace {

using namespace cloud_world;

constexpr const char *KEYFILE = "/app/vamo/vamo_key/vamo_enckey.db";
constexpr const char *STORE = "/app/vamo/vamo_key/vamo_user.db";

size_t activations(StandIn &cloud)
{
    size_t n = 0;
    for (const std::string &line : cloud.all_requests()) {
        cJSON *r = cJSON_Parse(line.c_str());
        const char *action = cJSON_GetStringValue(cJSON_GetObjectItem(r, "action"));
        n += action && std::string(action) == "vamo.device.active";
        cJSON_Delete(r);
    }
    return n;
}

class KeyFileE2E : public MonitorCloudTest {
protected:
    void TearDown() override
    {
        if (HasFailure())
            LogCapture::print_tail(80);
        MonitorCloudTest::TearDown();
    }
};

}  // namespace

TEST_F(KeyFileE2E, DamagedKeyFileMeansAFreshActivationNotAUnitOfflineForGood)
{
    ASSERT_EQ(activate(), 0);
    ASSERT_EQ(activations(*cloud_), 1u);
    std::string key;
    ASSERT_TRUE(board_read_file(KEYFILE, key));
    ASSERT_EQ(board_write_file(KEYFILE, key.substr(0, 8), 0600), 0);

    ASSERT_NO_FATAL_FAILURE(monitor_online());
    EXPECT_EQ(activations(*cloud_), 2u);
    EXPECT_TRUE(board_exists(std::string(STORE) + ".unreadable"));
    EXPECT_TRUE(board_exists(std::string(KEYFILE) + ".unreadable"));
    std::string new_key;
    ASSERT_TRUE(board_read_file(KEYFILE, new_key));
    EXPECT_EQ(new_key.size(), 16u);
}
