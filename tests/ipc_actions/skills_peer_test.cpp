// The skills report at the cloud's stand-in: the skills text as the cloud reads it from the
// skill-update action, with the set-up video channels, and the reports that are not sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ipc_cloud.h"
#include "vamo_ipc_ring_buffer.h"
#include "vamo_ipc_skills.h"

namespace {

class IpcSkills : public IpcCloudTest {
protected:
    void SetUp() override
    {
        start_cloud();
        vamo_ipc_skills_reset();
        // Two video channels and the audio channel, as the bridge sets them up.
        for (int ch : {0, 1, 9})
            ASSERT_EQ(vamo_ipc_ring_buffer_init(ch, 256, 25, 2, nullptr), 0);
    }
    void TearDown() override
    {
        vamo_ipc_ring_buffer_release_all();
        vamo_ipc_skills_reset();
        IpcCloudTest::TearDown();
    }
    // The skill texts the cloud received since the last call.
    std::vector<std::string> uploaded()
    {
        std::vector<cJSON *> got = requests();
        std::vector<std::string> out;
        for (cJSON *r : got) {
            EXPECT_STREQ(text(r, "action"), "vamo.device.skill.update");
            EXPECT_STREQ(text(cJSON_GetObjectItem(r, "params"), "v"), "1.0");
            EXPECT_TRUE(flag(r, "sign_ok") && flag(r, "body_ok") && flag(r, "ids_ok"));
            const char *s = text(cJSON_GetObjectItem(r, "body"), "skill");
            out.push_back(s ? s : "");
        }
        free_all(got);
        return out;
    }
    static void enable(int id, int32_t v) { ASSERT_EQ(vamo_ipc_skill_enable(id, &v), 0); }
};

TEST_F(IpcSkills, NoSkillSetSendsVersionAndVideoChannels)
{
    vamo_ipc_upload_skills();
    EXPECT_EQ(uploaded(), std::vector<std::string>{R"({"sdk_version":"4.8.9","video_num":2})"});
    EXPECT_GE(LogCapture::find(R"(upload data: {\"sdk_version\":\"4.8.9\",\"video_num\":2})"), 0);

    // An unknown id changes nothing.
    int32_t v = 5;
    for (int id : {10, -1}) {
        LogCapture::clear();
        EXPECT_EQ(vamo_ipc_skill_enable(id, &v), 0);
        EXPECT_GE(LogCapture::find("unknown skill(" + std::to_string(id) + ")"), 0);
    }
    vamo_ipc_upload_skills();
    EXPECT_EQ(uploaded(), std::vector<std::string>{R"({"sdk_version":"4.8.9","video_num":2})"});
}

TEST_F(IpcSkills, SetSkillsInTheirOrderThenTheFragment)
{
    // Each numeric skill its own value, set in id order; the text lists them in its own order.
    for (int id = 0; id < IPC_SKILL_COUNT; id++)
        if (id != IPC_SKILL_EXTRA)
            enable(id, 10 + id);
    enable(IPC_SKILL_LOW_POWER, 0);  // back to 0: left out
    const char *fragment = R"(\"videos\":[{\"streamType\":2,\"codecType\":2,\"profileId\":\"\"}])";
    ASSERT_EQ(vamo_ipc_skill_enable(IPC_SKILL_EXTRA, fragment), 0);
    vamo_ipc_upload_skills();
    EXPECT_EQ(uploaded(), std::vector<std::string>{
                              R"({"sdk_version":"4.8.9","aiDetect":13,"cloudGW":15,"cloudStorage":10,)"
                              R"("doorbellStorage":17,"localStorage":14,"webrtc":11,"p2p":18,"px":19,)"
                              R"("video_num":2,"videos":[{"streamType":2,"codecType":2,"profileId":""}]})"});
}

TEST_F(IpcSkills, TextsThatDoNotFitOrBreakTheJsonAreNotSent)
{
    enable(IPC_SKILL_P2P, 3);
    // A fragment of 512 characters is kept whole and sent.
    std::string member = R"(\"x\":\")";
    std::string fit = member + std::string(IPC_SKILL_EXTRA_MAX - member.size() - 2, 'y') + R"(\")";
    ASSERT_EQ(fit.size(), size_t(IPC_SKILL_EXTRA_MAX));
    ASSERT_EQ(vamo_ipc_skill_enable(IPC_SKILL_EXTRA, fit.c_str()), 0);
    vamo_ipc_upload_skills();
    std::vector<std::string> got = uploaded();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find(std::string(IPC_SKILL_EXTRA_MAX - member.size() - 2, 'y') + "\"}"), std::string::npos);

    // A fragment of 1000 characters is not cut: the report is abandoned.
    std::string big = member + std::string(1000 - member.size() - 2, 'z') + R"(\")";
    LogCapture::clear();
    EXPECT_EQ(vamo_ipc_skill_enable(IPC_SKILL_EXTRA, big.c_str()), -2);
    vamo_ipc_upload_skills();
    EXPECT_TRUE(uploaded().empty());
    EXPECT_GE(LogCapture::find("skill buf is not enough"), 0);
    EXPECT_LT(LogCapture::find("upload data"), 0);

    // Fragments that would break the text's JSON: an unescaped quote, a member cut short.
    for (const char *bad : {R"("a":1)", R"(\"a\":)", R"(\"a\":1}, {\"b\":2)"}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(vamo_ipc_skill_enable(IPC_SKILL_EXTRA, bad), 0);
        vamo_ipc_upload_skills();
        EXPECT_TRUE(uploaded().empty());
    }
    EXPECT_EQ(vamo_ipc_skill_enable(IPC_SKILL_P2P, nullptr), -2);
}

TEST_F(IpcSkills, FillStopsBelowTheBufferSize)
{
    struct Case {
        int used;
        int length;
        int ret;
    } cases[] = {{0, 1023, 0}, {23, 1000, 0}, {24, 1000, -2}, {1023, 0, 0}, {1023, 1, -2}, {0, 1024, -2}};
    std::string src(IPC_SKILL_BUF_LEN, 'f');
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.used) + "+" + std::to_string(c.length));
        char buf[IPC_SKILL_BUF_LEN];
        memset(buf, 'u', sizeof(buf));
        buf[c.used] = '\0';
        int used = c.used;
        LogCapture::clear();
        EXPECT_EQ(__fill_skills(src.c_str(), c.length, buf, &used), c.ret);
        if (c.ret == 0) {
            EXPECT_EQ(used, c.used + c.length);
            EXPECT_EQ(strlen(buf), size_t(used));
        } else {
            EXPECT_EQ(used, c.used);
            EXPECT_EQ(buf[c.used], '\0');
            EXPECT_GE(LogCapture::find("skill buf is not enough"), 0);
        }
    }
}

}  // namespace
