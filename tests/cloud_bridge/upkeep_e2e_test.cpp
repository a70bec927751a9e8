// The unit's upkeep against the cloud's stand-ins. Its store key file was damaged after the
// activation: the next start sets the unreadable store aside, starts an empty one under a new
// key, activates again as a fresh unit and comes back online. Then the cloud asks for the
// unit's log: the log file goes to the object store and the cloud hears where it lies. The
// SDK starts once per process, so the story is a program of its own.
#include <cjson/cJSON.h>

#include <string>

#include "board/board.h"
#include "monitor_cloud_world.h"
#include "object_store.h"
#include "uni_time.h"
#include "vamo_api.h"

namespace {

using namespace cloud_world;

constexpr const char *KEYFILE = "/app/vamo/vamo_key/vamo_enckey.db";
constexpr const char *STORE = "/app/vamo/vamo_key/vamo_user.db";
constexpr const char *LOG_FILE = "/tmp/vamo.log";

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

std::string member(const std::string &json, const char *name)
{
    cJSON *j = cJSON_Parse(json.c_str());
    const char *v = cJSON_GetStringValue(cJSON_GetObjectItem(j, name));
    std::string out = v ? v : "";
    cJSON_Delete(j);
    return out;
}

class UpkeepE2E : public MonitorCloudTest {
protected:
    void TearDown() override
    {
        if (HasFailure())
            LogCapture::print_tail(80);
        MonitorCloudTest::TearDown();
    }
};

}  // namespace

TEST_F(UpkeepE2E, DamagedKeyFileMeansAFreshActivationThenTheLogQueryIsAnswered)
{
    // ---- the key file damaged after the factory's activation ----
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

    // ---- the cloud's log query ----
    ObjectStore store;
    ASSERT_NE(store.port(), 0);
    const ObjectStore::Creds creds = store.creds("s3");
    store.configure(creds, uni_time_now_secs());
    cloud_->write_file("results.json", "{" + store.cloud_results(creds) + "}");
    const std::string log = "line one\nline two\n";
    ASSERT_EQ(board_write_file(LOG_FILE, log), 0);
    mqtt_->take();
    size_t mark = mqtt_->got().size();
    ASSERT_TRUE(mqtt_->publish(22, R"({"reqType":"logQry","uuid":"req-0001"})"));
    const MqttCloud::Msg *m = nullptr;
    ASSERT_TRUE(pump_until([&] { return (m = mqtt_->wait_for(45, 1, mark)) != nullptr; }, 20000));
    EXPECT_EQ(member(m->data, "uuid"), "req-0001");
    EXPECT_EQ(member(m->data, "bucket"), ObjectStore::BUCKET);
    EXPECT_EQ(member(m->data, "devId"), DEV_ID);
    std::string url = member(m->data, "logUrl");
    ASSERT_EQ(url.rfind("/log/" + std::string(DEV_ID) + "_", 0), 0u) << m->data;
    EXPECT_EQ(url.size(), std::string("/log/").size() + strlen(DEV_ID) + 1 + 14 + 4) << url;
    EXPECT_EQ(store.object("bkt.obj.test", url), log);
}
