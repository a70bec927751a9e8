// Control messages of the viewers (moto module "webrtc", protocol 312): what each does to its
// viewer and the answer published back, and the messages that are not acted on.
#include <cjson/cJSON.h>

#include "webrtc_fixture.h"

using namespace webrtc_test;

namespace {

constexpr uint8_t NAL_P = 0x41, NAL_SPS = 0x67;

std::string control(const char *type, const char *session, int value)
{
    return std::string(R"({"header":{"type":")") + type +
           R"(","from":"browser-1","to":"dev-1","sessionId":")" + session +
           R"(","moto_id":"moto-7","tid":"tid-9","sub_dev_id":"sub-2"},"msg":{"mode":"webrtc","cmdValue":)" +
           std::to_string(value) + "}}";
}

int deliver(const std::string &text)
{
    cJSON *root = cJSON_Parse(text.c_str());
    int ret = vamo_ipc_webrtc_parse(root);
    cJSON_Delete(root);
    return ret;
}

std::string answer(const char *type, const char *session, int code)
{
    return std::string("moto-7|312|") + R"({"header":{"from":"dev-1","to":"browser-1","type":")" + type +
           R"(","sessionid":")" + session + R"(","sub_dev_id":"sub-2","moto_id":"moto-7","tid":"tid-9"},"msg":{"resCode":)" +
           std::to_string(code) + "}}";
}

}  // namespace

TEST_F(WebrtcTest, ResolutionZeroMovesToTheMainStreamAtAKeyFrameOnce)
{
    const auto sub_i = nal(NAL_SPS, 40, 0x51);
    const auto main_i = nal(NAL_SPS, 80, 0x61), main_p1 = nal(NAL_P, 50, 0x62), main_p2 = nal(NAL_P, 50, 0x63);
    // Both streams are stamped in microseconds.
    append(WEBRTC_RB_SUB, sub_i, RB_FRAME_TYPE_I, 5000040);
    append(WEBRTC_RB_MAIN, main_i, RB_FRAME_TYPE_I, 5080000);
    append(WEBRTC_RB_MAIN, main_p1, 0, 5120000);
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(4, "view-1"));
    ASSERT_TRUE(wait_until([&] { return pushed().size() == 1; })) << "the sub stream first";

    ASSERT_EQ(0, deliver(control("resolution", "view-1", 0)));
    EXPECT_EQ(std::vector<std::string>{answer("resolution", "view-1", 0)}, locked(&fake_t::published));
    ASSERT_TRUE(wait_until([&] { return pushed().size() == 3; }));

    // The same value again: the stream goes on where it is.
    ASSERT_EQ(0, deliver(control("resolution", "view-1", 0)));
    EXPECT_EQ(1, p2p_webrtc_viewer(0)->first_video.load());
    append(WEBRTC_RB_MAIN, main_p2, 0, 5160000);
    ASSERT_TRUE(wait_until([&] { return pushed().size() == 4; }));

    std::vector<std::pair<int, std::vector<uint8_t>>> video;
    for (const auto &p : pushed())
        video.push_back({p.type, p.bytes});
    const std::vector<std::pair<int, std::vector<uint8_t>>> want = {
        {VAMO_P2P_RTC_FRAME_VIDEO_I, sub_i},
        {VAMO_P2P_RTC_FRAME_VIDEO_I, main_i},
        {VAMO_P2P_RTC_FRAME_VIDEO_P, main_p1},
        {VAMO_P2P_RTC_FRAME_VIDEO_P, main_p2},
    };
    EXPECT_EQ(want, video);
    std::vector<uint64_t> pts;
    for (const auto &p : pushed())
        pts.push_back(p.pts);
    EXPECT_EQ((std::vector<uint64_t>{5000040, 5080000, 5120000, 5160000}), pts) << "as stamped";
    EXPECT_EQ(2u, locked(&fake_t::published).size());
}

TEST_F(WebrtcTest, SpeakerControlsAnswerWhetherTheViewerMayStartOrStopTalk)
{
    append(WEBRTC_RB_SUB, nal(NAL_SPS, 40, 1), RB_FRAME_TYPE_I);
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(1, "first"));
    ASSERT_TRUE(wait_until([&] { return events(IPC_P2P_EVT_TALK_START).size() == 1; }));
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(2, "second"));
    ASSERT_TRUE(wait_until([&] { return pushed().size() == 2; }));

    struct row_t {
        const char *session;
        int value;
        int code;
        size_t starts, stops;  // talk events raised so far
    };
    const row_t rows[] = {
        {"second", 0, -1, 1, 0},  // it does not talk
        {"second", 1, -1, 1, 0},  // the first one talks
        {"first", 1, 0, 1, 0},    // already talking
        {"first", 0, 0, 1, 1},
        {"first", 0, -1, 1, 1},   // nothing to stop
        {"second", 1, 0, 2, 1},   // free now
        {"gone", 1, -1, 2, 1},    // no such viewer
    };
    std::vector<std::string> want;
    for (const row_t &r : rows) {
        SCOPED_TRACE(std::string(r.session) + " " + std::to_string(r.value));
        ASSERT_EQ(0, deliver(control("speaker", r.session, r.value)));
        want.push_back(answer("speaker", r.session, r.code));
        EXPECT_EQ(want, locked(&fake_t::published));
        EXPECT_EQ(r.starts, events(IPC_P2P_EVT_TALK_START).size());
        EXPECT_EQ(r.stops, events(IPC_P2P_EVT_TALK_STOP).size());
    }
    for (const auto &e : events(IPC_P2P_EVT_TALK_STOP))
        EXPECT_EQ(std::vector<int32_t>{2}, e.words);
}

TEST_F(WebrtcTest, ControlsStoreTheirValueAndATalkStartTheApplicationRefusesIsAnswered)
{
    fake_.talk_start_answer = -1;  // the application refuses every talk start
    append(WEBRTC_RB_SUB, nal(NAL_SPS, 40, 1), RB_FRAME_TYPE_I);
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(1, "v"));
    ASSERT_TRUE(wait_until([&] { return pushed().size() == 1; }));
    webrtc_viewer_t *v = p2p_webrtc_viewer(0);
    EXPECT_EQ(0, v->speaker.load()) << "its own talk start was refused";

    ASSERT_EQ(0, deliver(control("mic", "v", 1)));
    ASSERT_EQ(0, deliver(control("video", "v", 0)));
    ASSERT_EQ(0, deliver(control("volume", "v", 5)));  // not a control: nothing, answered 0
    ASSERT_EQ(0, deliver(control("speaker", "v", 1)));
    EXPECT_EQ(1, v->mic.load());
    EXPECT_EQ(0, v->video.load());
    EXPECT_EQ(WEBRTC_RES_SUB, v->resolution.load());
    const std::vector<std::string> want = {answer("mic", "v", 0), answer("video", "v", 0), answer("volume", "v", 0),
                                           answer("speaker", "v", -1)};
    EXPECT_EQ(want, locked(&fake_t::published));
}

TEST_F(WebrtcTest, IncompleteControlMessagesAreNotActedOn)
{
    append(WEBRTC_RB_SUB, nal(NAL_SPS, 40, 1), RB_FRAME_TYPE_I);
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(1, "v"));
    ASSERT_TRUE(wait_until([&] { return pushed().size() == 1; }));
    const std::string good = control("resolution", "v", 0);
    const char *members[] = {"type", "from", "to", "sessionId", "moto_id", "tid", "sub_dev_id", "cmdValue"};
    for (const char *m : members) {
        SCOPED_TRACE(m);
        cJSON *root = cJSON_Parse(good.c_str());
        cJSON *in = cJSON_GetObjectItem(root, strcmp(m, "cmdValue") == 0 ? "msg" : "header");
        cJSON_DeleteItemFromObject(in, m);
        EXPECT_EQ(-1, vamo_ipc_webrtc_parse(root));
        cJSON_Delete(root);
    }
    const std::string others[] = {
        R"({"msg":{"cmdValue":0}})",
        R"({"header":{"type":"resolution"}})",
        // A value that is not a number.
        R"({"header":{"type":"resolution","from":"a","to":"b","sessionId":"v","moto_id":"m","tid":"t","sub_dev_id":"s"},"msg":{"cmdValue":"0"}})",
    };
    for (const std::string &t : others)
        EXPECT_EQ(-1, deliver(t)) << t;
    EXPECT_EQ(-1, vamo_ipc_webrtc_parse(nullptr));
    EXPECT_TRUE(locked(&fake_t::published).empty());
    EXPECT_EQ(WEBRTC_RES_SUB, p2p_webrtc_viewer(0)->resolution.load());

    // Outside texts are cut to their fields and escaped in the answer.
    ASSERT_EQ(0, deliver(R"({"header":{"type":"mic","from":"x\"y","to":"d","sessionId":"v","moto_id":"m",)"
                         R"("tid":"0123456789012345678901234567890123456789","sub_dev_id":"s"},"msg":{"cmdValue":1}})"));
    const auto pub = locked(&fake_t::published);
    ASSERT_EQ(1u, pub.size());
    EXPECT_EQ(std::string("m|312|") +
                  R"({"header":{"from":"d","to":"x\"y","type":"mic","sessionid":"v","sub_dev_id":"s","moto_id":"m",)"
                  R"("tid":"01234567890123456789012345678901"},"msg":{"resCode":0}})",
              pub[0]);
}
