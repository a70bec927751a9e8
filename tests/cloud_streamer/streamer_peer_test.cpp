// A cloud streaming session as the cloud runs one: the protocol-312 "wg" request over the
// device's MQTT session, the handshake with the media-gateway stand-in, the live H.264 and
// G.711 from the ring buffer checked and decoded on the gateway's side, the stream mask, talk
// and talk audio back to the application, and the gateway's stop.
#include "streamer_world.h"

namespace {

using namespace streamer_world;

TEST_F(StreamerPeer, StreamsTheLiveViewToTheGatewayAndTakesTalkBack)
{
    Heard &heard = Heard::get();
    EXPECT_EQ(vamo_ipc_streamer_online_num(), 0);
    EXPECT_EQ(streamer_->StartStreaming(), 0);  // sessions start only on the cloud's request

    // Audio and main video wanted: the handshake, then the stream.
    ASSERT_TRUE(request(VSTREAM_TYPE_AUDIO | VSTREAM_TYPE_MAIN));
    ASSERT_TRUE(eventually([&] { return heard.count(IPC_P2P_EVT_CLOUD_STREAM_START) == 1; }));
    EXPECT_EQ(gateway_->status("authed"), 1);
    EXPECT_EQ(gateway_->status("requests"), 1);
    EXPECT_EQ(gateway_->status("answers"), 1);
    EXPECT_GE(LogCapture::find("check server sign PASS"), 0);
    EXPECT_GE(LogCapture::find("auth complete, 200 OK"), 0);
    EXPECT_EQ(vamo_ipc_streamer_online_num(), 1);
    EXPECT_EQ(streamer_->StartStreaming(), VSTREAM_ERR_BUSY);
    EXPECT_GE(LogCapture::find("already streaming 6"), 0);
    ASSERT_TRUE(eventually([&] { return gateway_->status("frames.iframe") >= 2 && gateway_->status("frames.audio") >= 40; }));
    EXPECT_EQ(gateway_->status("bad_sign"), 0);
    EXPECT_EQ(gateway_->status("bad_frames"), 0);
    EXPECT_EQ(gateway_->status("streams.4"), -1);  // the sub stream was not asked for

    // Mask 3 -> 2: audio stops while the video goes on.
    ASSERT_TRUE(gateway_->ok(R"({"op":"stream_type","mask":2})"));
    ASSERT_GE(LogCapture::wait_for("set streamType to 2"), 0);
    // Counted once the frames sent before the change are surely through the gateway.
    long video = gateway_->status("streams.2");
    ASSERT_TRUE(eventually([&] { return gateway_->status("streams.2") >= video + 30; }));
    long audio = gateway_->status("frames.audio");
    video = gateway_->status("streams.2");
    ASSERT_TRUE(eventually([&] { return gateway_->status("streams.2") >= video + 30; }));
    EXPECT_EQ(gateway_->status("frames.audio"), audio);
    // Audio again: its reader was reset, so it resumes at the newest frame, beside the video
    // (the writer gives a video and an audio frame the same seqNo), not where it stopped.
    ASSERT_TRUE(gateway_->ok(R"({"op":"stream_type","mask":3})"));
    ASSERT_TRUE(eventually([&] { return gateway_->status("frames.audio") >= audio + 10; }));
    {
        std::istringstream lines(read_all(gateway_->dir() / "frames.jsonl"));
        std::string line;
        long audio_seen = 0, video_seq = -1, resumed_seq = -1;
        while (std::getline(lines, line) && resumed_seq < 0) {
            cJSON *f = cJSON_Parse(line.c_str());
            bool is_audio = cJSON_GetObjectItem(f, "type")->valueint == 3;
            long seq = long(cJSON_GetObjectItem(f, "seq")->valuedouble);
            if (!is_audio)
                video_seq = seq;
            else if (++audio_seen == audio + 1)
                resumed_seq = seq;
            cJSON_Delete(f);
        }
        ASSERT_GE(resumed_seq, 0);
        EXPECT_LE(std::labs(resumed_seq - video_seq), 5) << resumed_seq << " vs " << video_seq;
    }

    // Talk on with its codec, talk audio to the application byte for byte, talk off.
    ASSERT_TRUE(gateway_->ok(R"({"op":"talk","status":1,"codec":105,"sample":8000,"bits":16,"channels":1})"));
    ASSERT_TRUE(eventually([&] { return heard.count(IPC_P2P_EVT_TALK_START) == 1; }));
    std::string talk;
    for (int i = 0; i < 2000; i++)
        talk.push_back(char((i * 37) ^ (i >> 3)));
    std::ofstream(gateway_->dir() / "talk.raw", std::ios::binary) << talk;
    ASSERT_TRUE(gateway_->ok(R"({"op":"talk_audio","file":")" + (gateway_->dir() / "talk.raw").string() + "\"}"));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(heard.lock);
        return heard.talk.size() >= talk.size();
    }));
    {
        std::lock_guard<std::mutex> g(heard.lock);
        EXPECT_EQ(heard.talk, talk);
        EXPECT_EQ(heard.talk_sources, std::vector<int>(7, VSTREAM_SOURCE));  // 2000 bytes in 320-byte frames
        EXPECT_EQ(heard.talk_codecs, std::vector<uint32_t>(7, G711U));
    }
    // A talk format with a number out of range is refused whole: the talk keeps G.711.
    ASSERT_TRUE(gateway_->ok(R"({"op":"talk","status":1,"codec":-1,"sample":1e12,"bits":16,"channels":1})"));
    EXPECT_GE(LogCapture::wait_for("audioCodec codecType out of range"), 0);
    ASSERT_TRUE(gateway_->ok(R"({"op":"talk_audio","file":")" + (gateway_->dir() / "talk.raw").string() + "\"}"));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(heard.lock);
        return heard.talk.size() >= 2 * talk.size();
    }));
    {
        std::lock_guard<std::mutex> g(heard.lock);
        EXPECT_EQ(heard.talk_codecs, std::vector<uint32_t>(14, G711U));
    }
    // A talk command for another session changes nothing.
    ASSERT_TRUE(gateway_->ok(R"({"op":"talk","status":0,"session":"other"})"));
    ASSERT_GE(LogCapture::wait_for("sessionId error"), 0);
    ASSERT_TRUE(gateway_->ok(R"({"op":"talk","status":0})"));
    ASSERT_TRUE(eventually([&] { return heard.count(IPC_P2P_EVT_TALK_STOP) == 1; }));

    // A stop naming another session is ignored; the gateway's stop ends the session.
    ASSERT_TRUE(mqtt_stop("sess-other"));
    ASSERT_GE(LogCapture::wait_for("receive invalid stop, ignore: sess-other"), 0);
    EXPECT_EQ(vamo_ipc_streamer_online_num(), 1);
    long before = gateway_->status("streams.2");
    ASSERT_TRUE(eventually([&] { return gateway_->status("streams.2") > before + 5; }));
    ASSERT_TRUE(gateway_->ok(R"({"op":"stop"})"));
    ASSERT_TRUE(eventually([&] { return heard.count(IPC_P2P_EVT_CLOUD_STREAM_STOP) == 1; }));
    EXPECT_EQ(heard.count(IPC_P2P_EVT_TALK_STOP), 2u);
    ASSERT_TRUE(eventually([&] { return gateway_->has_event("disconnect"); }));
    EXPECT_EQ(vamo_ipc_streamer_online_num(), 0);
    for (const auto &e : heard.all())
        EXPECT_EQ(e.second, VSTREAM_SOURCE) << "event " << e.first;
    const std::vector<int> order = {100, 16, 16, 17, 17, 101};
    std::vector<int> got;
    for (const auto &e : heard.all())
        got.push_back(e.first);
    EXPECT_EQ(got, order);

    // A text for the moto peer of the request goes out as protocol 312 on the peer's topic.
    cloud_->take();
    size_t mark = cloud_->got().size();
    ASSERT_EQ(streamer_->SendMotoMsg(R"({"wg":"bye"})"), 0);
    const MqttCloud::Msg *m = cloud_->wait_for(312, 10000, mark);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->topic, std::string("/av/moto/m1/d/") + DEV_ID);
    EXPECT_EQ(m->data, R"({"wg":"bye"})");

    // The gateway's record of the frames: heads as the media description says, and the main
    // stream decodes as H.264 of the encoder's size.
    std::istringstream frames(read_all(gateway_->dir() / "frames.jsonl"));
    std::string line;
    int checked = 0;
    while (std::getline(frames, line)) {
        cJSON *f = cJSON_Parse(line.c_str());
        int type = cJSON_GetObjectItem(f, "type")->valueint;
        if (type == 3) {
            EXPECT_EQ(cJSON_GetObjectItem(f, "stream")->valueint, 1);
            EXPECT_EQ(cJSON_GetObjectItem(f, "codec")->valueint, int(G711U));
            EXPECT_EQ(cJSON_GetObjectItem(f, "rate")->valueint, 8000);
            EXPECT_EQ(cJSON_GetObjectItem(f, "bits")->valueint, 16);
            EXPECT_EQ(cJSON_GetObjectItem(f, "size")->valueint, 320);
        } else {
            EXPECT_EQ(cJSON_GetObjectItem(f, "stream")->valueint, 2);
            EXPECT_EQ(cJSON_GetObjectItem(f, "frame_type")->valueint, type);
            EXPECT_EQ(cJSON_GetObjectItem(f, "width")->valueint, VIDEO_W);
            EXPECT_EQ(cJSON_GetObjectItem(f, "height")->valueint, VIDEO_H);
            EXPECT_EQ(cJSON_GetObjectItem(f, "fps")->valueint, VIDEO_FPS);
        }
        cJSON_Delete(f);
        checked++;
    }
    EXPECT_GT(checked, 100);
    std::string p = probe(gateway_->dir() / "video_2.h264");
    EXPECT_NE(p.find("codec_name=h264|width=320|height=240"), std::string::npos) << p;
    size_t at = p.find("nb_read_frames=");
    ASSERT_NE(at, std::string::npos) << p;
    EXPECT_GE(std::stoi(p.substr(at + 15)), 50) << p;
    EXPECT_EQ(test_support::run({"ffmpeg", "-v", "error", "-xerror", "-i", (gateway_->dir() / "video_2.h264").string(),
                                 "-f", "null", "-"}),
              0);
    expect_no_secrets();
}

}  // namespace
