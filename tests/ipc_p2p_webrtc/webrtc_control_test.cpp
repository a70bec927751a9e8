// Control messages of the viewers (moto module "webrtc", protocol 312): what each does to its
// viewer and the answer published back, and the messages that are not acted on.
#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <thread>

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

// ---- controls that come late: the viewer is ending -----------------------------------------------------

namespace {

// The controls a browser may still send while its viewer ends.
const struct late_t {
    const char *type;
    int value;
} LATE[] = {{"resolution", 0}, {"mic", 1}, {"video", 0}, {"speaker", 1}};

std::atomic<bool> g_late_armed{false};

// The application's event callback that, at the ending viewer's live stop (its talk stopped and
// its session closed, its slot not yet free), delivers the browser's late controls on the viewer
// thread itself: the moment a control that was already under way reaches the glue.
int late_controls_at_live_stop(int event, void *arg)
{
    int ret = on_event(event, arg);
    if (event == IPC_P2P_EVT_LIVE_VIDEO_STOP && g_late_armed.exchange(false))
        for (const late_t &c : LATE)
            deliver(control(c.type, "leaving", c.value));
    return ret;
}

std::atomic<bool> g_hook_release{false};
std::atomic<bool> g_hook_entered{false};

// A start hook that holds the viewer until the test lets it go, then refuses it.
int held_then_refused(void *, int)
{
    g_hook_entered = true;
    for (int i = 0; i < 60000 && !g_hook_release.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

}  // namespace

class WebrtcLateControlTest : public WebrtcTest {
protected:
    // The slot's next viewer starts as any viewer does: its own talk start raised and held,
    // the sub stream, nothing of the last browser's values.
    void next_viewer_starts_clean(size_t starts_before)
    {
        constexpr int NEXT = 9;
        ASSERT_EQ(0, vamo_ipc_webrtc_create_session(NEXT, "next"));
        // Its talk start is decided before its first frame goes.
        ASSERT_TRUE(wait_until([&] {
            for (const pushed_t &p : pushed())
                if (p.handle == NEXT)
                    return true;
            return false;
        }));
        EXPECT_EQ(starts_before + 1, events(IPC_P2P_EVT_TALK_START).size()) << "the next viewer's talk start";
        const webrtc_viewer_t *v = p2p_webrtc_viewer(0);
        EXPECT_EQ(WEBRTC_RES_SUB, v->resolution.load());
        EXPECT_EQ(0, v->mic.load());
        EXPECT_EQ(0, v->video.load());
        EXPECT_EQ(1, v->speaker.load());
        // Talk is this viewer's: its browser may stop it.
        ASSERT_EQ(0, deliver(control("speaker", "next", 0)));
        EXPECT_EQ(answer("speaker", "next", 0), locked(&fake_t::published).back());
    }
    // The talk events in order, as 16 / 17, and the live stops as 1.
    std::vector<int> talk_and_stop_order()
    {
        std::vector<int> out;
        for (const event_t &e : locked(&fake_t::events))
            if (e.event == IPC_P2P_EVT_TALK_START || e.event == IPC_P2P_EVT_TALK_STOP ||
                e.event == IPC_P2P_EVT_LIVE_VIDEO_STOP)
                out.push_back(e.event);
        return out;
    }
};

// Controls that reach a viewer after its talk stopped and its session closed are refused: none
// starts talk again (which would stay marked on the freed slot) and none lands on the slot's
// next viewer.
TEST_F(WebrtcLateControlTest, ControlsReachingAViewerAtItsEndAreRefused)
{
    audio_format(CODEC_G711U, 8000, late_controls_at_live_stop);
    append(WEBRTC_RB_SUB, nal(NAL_SPS, 40, 1), RB_FRAME_TYPE_I);
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(8, "leaving"));
    ASSERT_TRUE(wait_until([&] { return pushed().size() == 1; }));
    ASSERT_EQ(1u, events(IPC_P2P_EVT_TALK_START).size());
    g_late_armed = true;
    vamo_ipc_webrtc_stop();
    ASSERT_TRUE(wait_until([] { return alive() == 0; }));

    std::vector<std::string> want;
    for (const late_t &c : LATE)
        want.push_back(answer(c.type, "leaving", -1));
    EXPECT_EQ(want, locked(&fake_t::published));
    EXPECT_EQ((std::vector<int>{IPC_P2P_EVT_TALK_START, IPC_P2P_EVT_TALK_STOP, IPC_P2P_EVT_LIVE_VIDEO_STOP}),
              talk_and_stop_order());
    next_viewer_starts_clean(1);
}

// A browser's "speaker on" while its viewer is still being started starts talk; the viewer
// that is then refused by its start hook stops that talk as it ends, so the talk is free for
// the next viewer.
TEST_F(WebrtcLateControlTest, TalkStartedForAViewerThatIsThenRefusedStopsWithIt)
{
    g_hook_release = false;
    g_hook_entered = false;
    const vamo_ipc_webrtc_hook_t hook{nullptr, held_then_refused, nullptr};
    ASSERT_EQ(0, vamo_ipc_webrtc_init(&hook));
    ASSERT_EQ(0, vamo_ipc_webrtc_create_session(8, "leaving"));
    ASSERT_TRUE(wait_until([] { return g_hook_entered.load(); }));
    ASSERT_EQ(0, deliver(control("speaker", "leaving", 1)));
    EXPECT_EQ(answer("speaker", "leaving", 0), locked(&fake_t::published).back());
    g_hook_release = true;
    ASSERT_TRUE(wait_until([] { return alive() == 0; }));
    EXPECT_EQ((std::vector<int>{IPC_P2P_EVT_TALK_START, IPC_P2P_EVT_TALK_STOP, IPC_P2P_EVT_LIVE_VIDEO_STOP}),
              talk_and_stop_order());

    ASSERT_EQ(0, vamo_ipc_webrtc_init(nullptr));
    append(WEBRTC_RB_SUB, nal(NAL_SPS, 40, 1), RB_FRAME_TYPE_I);
    next_viewer_starts_clean(1);
}
