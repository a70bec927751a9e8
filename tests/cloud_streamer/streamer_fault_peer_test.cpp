// The cloud streamer against a misbehaving gateway and cloud: challenges it must not answer,
// an "auth complete" before the gateway proved itself, 401, framing errors, a talk frame with a
// wrong signature, the pause of the privacy mode, and the local test file that only a test
// setting turns on. Every end of a session is told with 17 and 101, streamed or not.
#include "streamer_world.h"

namespace {

using namespace streamer_world;

class StreamerFault : public StreamerPeer {
protected:
    // A session with a fresh handshake on the gateway's faults of the moment; true once the
    // device hears 100 for it (n: the number of starts expected by then).
    bool streams(size_t n)
    {
        return eventually([&] { return Heard::get().count(IPC_P2P_EVT_CLOUD_STREAM_START) == n; }) &&
               eventually([&] { return gateway_->status("frames.iframe") >= 1; });
    }
    // Waits until the device logged text (from line `from` on); its line.
    static int logged(const std::string &text, int from = 0)
    {
        for (int i = 0; i < 2000; i++) {
            int at = LogCapture::find(text, from);
            if (at >= 0)
                return at;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    static int log_end() { return int(LogCapture::get().lines.size()); }
    // The events since the first `from` heard, in order.
    static std::vector<int> events_since(size_t from)
    {
        std::vector<int> out;
        auto all = Heard::get().all();
        for (size_t i = from; i < all.size(); i++)
            out.push_back(all[i].first);
        return out;
    }
    static const inline std::vector<int> SESSION_END = {IPC_P2P_EVT_TALK_STOP, IPC_P2P_EVT_CLOUD_STREAM_STOP};
};

TEST_F(StreamerFault, RefusesWhatItMustAndRecoversFromFramingErrors)
{
    Heard &heard = Heard::get();

    // Each refused challenge: no answer, the session waits (state 5), no start event. The next
    // request ends the waiting session, which never streamed: 17 and 101 all the same. What the
    // device sent on a refused connection is known once the gateway has read that connection to
    // its end (the device closes it before it connects again), so each is judged then.
    struct Refused {
        const char *faults;
        const char *log;
    } refused[] = {
        {R"({"op":"faults","challenge":"no_comma"})", "unexpected format authinfo"},
        {R"({"op":"faults","challenge":"bad_sign"})", "sign not match"},
        {R"({"op":"faults","challenge":"ok","early_done":true})", "auth complete before the server was verified"},
    };
    const long answers = gateway_->status("answers");
    const long ended = gateway_->status("ended");
    auto refused_connection_read = [&](long n) {
        ASSERT_TRUE(eventually([&] { return gateway_->status("ended") == ended + n; }));
    };
    for (size_t i = 0; i < std::size(refused); i++) {
        const Refused &r = refused[i];
        SCOPED_TRACE(r.faults);
        int mark = log_end();
        size_t heard_before = heard.all().size();
        ASSERT_TRUE(gateway_->ok(r.faults));
        ASSERT_TRUE(request(VSTREAM_TYPE_MAIN));
        ASSERT_GE(logged(r.log, mark), 0);
        EXPECT_EQ(events_since(heard_before), i > 0 ? SESSION_END : std::vector<int>{});
        refused_connection_read(long(i));
        EXPECT_EQ(gateway_->status("answers"), answers);
        EXPECT_EQ(gateway_->status("authed"), 0);
        EXPECT_EQ(heard.count(IPC_P2P_EVT_CLOUD_STREAM_START), 0u);
        EXPECT_EQ(vamo_ipc_streamer_online_num(), 1);  // still waiting for the gateway
        EXPECT_EQ(gateway_->status("frames.video") + gateway_->status("frames.iframe"), 0);
    }

    // 401 once: the device connects again and repeats the handshake. The waiting session ends
    // for the request, the denied one for the new connection: each told. The two answers are
    // the denied one and the accepted one: none came on the last refused connection.
    ASSERT_TRUE(gateway_->ok(R"({"op":"faults","early_done":false,"deny":1})"));
    long connects = gateway_->status("connects");
    int mark = log_end();
    size_t heard_before = heard.all().size();
    ASSERT_TRUE(request(VSTREAM_TYPE_AUDIO | VSTREAM_TYPE_MAIN));
    ASSERT_TRUE(streams(1));
    refused_connection_read(long(std::size(refused)) + 1);
    EXPECT_EQ(gateway_->status("answers"), answers + 2);
    EXPECT_GE(LogCapture::find("auth 401 fail", mark), 0);
    EXPECT_EQ(gateway_->status("connects"), connects + 2);
    std::vector<int> denied = SESSION_END;
    denied.insert(denied.end(), SESSION_END.begin(), SESSION_END.end());
    denied.push_back(IPC_P2P_EVT_CLOUD_STREAM_START);
    EXPECT_EQ(events_since(heard_before), denied);

    // A talk frame with a wrong signature is dropped; the session goes on.
    ASSERT_TRUE(gateway_->ok(R"({"op":"raw","kind":"bad_sign_audio"})"));
    ASSERT_GE(logged("Signature error!", mark), 0);
    {
        std::lock_guard<std::mutex> g(heard.lock);
        EXPECT_TRUE(heard.talk.empty());
    }
    EXPECT_EQ(gateway_->status("connects"), connects + 2);

    // Framing errors end the session and start it again on a new connection: a command frame
    // of 50 bytes, and a frame longer than the receive buffer (refused on its header).
    struct Framing {
        const char *kind;
        const char *log;
    } framing[] = {{"cmd50", "frame len error!!!!"}, {"oversize", "over the receive buffer"}};
    size_t starts = 1;
    for (const Framing &f : framing) {
        SCOPED_TRACE(f.kind);
        mark = log_end();
        heard_before = heard.all().size();
        connects = gateway_->status("connects");
        ASSERT_TRUE(gateway_->ok(std::string(R"({"op":"raw","kind":")") + f.kind + "\"}"));
        ASSERT_GE(logged(f.log, mark), 0);
        ASSERT_GE(logged("recv failed", mark), 0);
        ASSERT_TRUE(streams(++starts));
        EXPECT_EQ(gateway_->status("connects"), connects + 1);
        std::vector<int> restarted = SESSION_END;
        restarted.push_back(IPC_P2P_EVT_CLOUD_STREAM_START);
        EXPECT_EQ(events_since(heard_before), restarted);
    }

    // Paused while streaming: the session ends with 17 and 101, requests wait for the resume.
    heard_before = heard.all().size();
    ASSERT_EQ(streamer_->PauseStreaming(), 0);
    ASSERT_TRUE(eventually([&] { return events_since(heard_before) == SESSION_END; }));
    EXPECT_EQ(vamo_ipc_streamer_online_num(), 0);
    mark = log_end();
    connects = gateway_->status("connects");
    ASSERT_TRUE(request(VSTREAM_TYPE_MAIN));
    ASSERT_GE(logged("streamer is paused!", mark), 0);
    EXPECT_EQ(vamo_ipc_streamer_online_num(), 0);
    // The request made while paused is gone: the one after the resume streams on the only
    // connection since the pause, with the only start.
    ASSERT_EQ(streamer_->ResumeStreaming(), 0);
    ASSERT_TRUE(request(VSTREAM_TYPE_MAIN));
    ASSERT_TRUE(streams(++starts));
    EXPECT_EQ(gateway_->status("connects"), connects + 1);
    // The cloud's stop for this session ends it.
    heard_before = heard.all().size();
    ASSERT_TRUE(mqtt_stop(SESSION));
    ASSERT_TRUE(eventually([&] { return events_since(heard_before) == SESSION_END; }));

    // A request naming the host "local" writes no file while the test setting is off...
    const char *local_file = "/tmp/streamer_frames.bin";
    mark = log_end();
    ASSERT_TRUE(request(VSTREAM_TYPE_MAIN, "local"));
    ASSERT_GE(logged("fail to connect to server", mark), 0);
    EXPECT_FALSE(board_exists(local_file));
    // ... and with it on, the frames go to the file instead of a gateway.
    cloud_streamer_set_local_file(local_file);
    ASSERT_TRUE(request(VSTREAM_TYPE_MAIN, "local"));
    std::string written;
    ASSERT_TRUE(eventually([&] { return board_read_file(local_file, written) && written.size() >= 28; }));
    cloud_streamer_set_local_file(nullptr);
    const auto *b = reinterpret_cast<const uint8_t *>(written.data());
    EXPECT_EQ(vstream_get_u32(b), 1u);
    EXPECT_EQ(vstream_get_u32(b + 4), uint32_t(VSTREAM_FRAME_CMD));
    EXPECT_EQ(vstream_get_u32(b + 28), uint32_t(VSTREAM_CMD_AUTH_REQ));
    ASSERT_TRUE(mqtt_stop(SESSION));
    ASSERT_TRUE(eventually([&] { return vamo_ipc_streamer_online_num() == 0; }));

    // A new request replaces the running session, and the cloud's stop that follows names one
    // of the two. It is taken against the request as it stands: a stop for the session being
    // replaced leaves the new one to connect, a stop for the new one cancels it. The stop
    // arrives while the streamer thread is held in the end of the replaced session.
    const std::string next = "sess-next-0123456789abcdef012345";  // 32 characters
    struct Replaced {
        const char *name;
        bool stop_names_next;
        const char *taken;  // the line the stop must give
    } replaced[] = {
        {"stop for the replaced session", false, "receive invalid stop, ignore: "},
        {"stop for the new session", true, "receive session stop request: "},
    };
    static HeldGate gates[2];  // outlive the story: the streamer thread leaves them last
    for (size_t i = 0; i < 2; i++) {
        const Replaced &r = replaced[i];
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(request(VSTREAM_TYPE_MAIN));
        ASSERT_TRUE(streams(++starts));
        connects = gateway_->status("connects");
        mark = log_end();
        HeldGate &gate = gates[i];
        struct Open {
            HeldGate &g;
            ~Open()
            {
                Heard::get().stop_gate = nullptr;
                g.release();
            }
        } open{gate};
        heard.stop_gate = &gate;
        ASSERT_TRUE(cloud_->publish(312, start_request(next, "127.0.0.1", gateway_->port(), USER, PASSWORD,
                                                       VSTREAM_TYPE_MAIN, MEDIA_KEY)));
        ASSERT_TRUE(gate.wait_entered(60000));
        const std::string named = r.stop_names_next ? next : std::string(SESSION);
        ASSERT_TRUE(mqtt_stop(named));
        auto line = [&](const std::string &text) { return LogCapture::find(text + named, mark); };
        ASSERT_TRUE(eventually([&] {
            return line("receive session stop request: ") >= 0 || line("receive invalid stop, ignore: ") >= 0;
        }));
        EXPECT_GE(line(r.taken), 0) << "the stop was taken against the running session";
        gate.release();
        if (!r.stop_names_next) {
            EXPECT_TRUE(eventually([&] { return gateway_->status("connects") == connects + 1; }));
            EXPECT_GE(logged("connect to 127.0.0.1", mark), 0);
        }
        // The next request streams; a cancelled request never connected before it.
        ASSERT_TRUE(request(VSTREAM_TYPE_MAIN));
        ASSERT_TRUE(streams(++starts));
        EXPECT_EQ(gateway_->status("connects"), connects + (r.stop_names_next ? 1 : 2));
        ASSERT_TRUE(mqtt_stop(SESSION));
        ASSERT_TRUE(eventually([&] { return vamo_ipc_streamer_online_num() == 0; }));
    }
    expect_no_secrets();

    // Every stop, streamed or not, was told while the streamer still counted itself among the
    // viewers: the application's "other viewers" test sees a phone that watches meanwhile as
    // another one, and leaves its live view alone.
    std::lock_guard<std::mutex> g(heard.lock);
    ASSERT_EQ(heard.counted.size(), heard.events.size());
    for (size_t i = 0; i < heard.events.size(); i++)
        EXPECT_EQ(heard.counted[i], 1) << "event " << heard.events[i].first << " (" << i << ")";
}

}  // namespace
