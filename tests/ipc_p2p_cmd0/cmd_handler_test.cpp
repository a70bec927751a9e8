// Every channel-0 command against a recording environment: replies (in order), events and their
// records, the slot state left behind, and the effects asked for (reader resets, waits, buffers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "p2p_cmd.h"

namespace {

using Words = std::vector<uint32_t>;

// One raised event as the tests compare it: its code and a copy of its record's words, taken at
// the moment of the call.
struct Event {
    int code;
    Words rec;
    bool operator==(const Event &o) const { return code == o.code && rec == o.rec; }
};

// Words of each event's record, by event code.
size_t record_words(int code) {
    // The recorder gets an untyped pointer, so this table decides how much is read through it. An
    // event with a longer record needs its own case, or its further words go unchecked; a count
    // above the record's size would read past it.
    switch (code) {
    case 0: case 1: case 18: return 2;
    case 8: case 9: case 10: return 4;
    case 19: return 3;
    default: return 1;
    }
}

// A session and its surroundings in one object. run builds a request, parses it as received bytes
// and dispatches it on st, with callbacks that write down what the dispatcher asks for. A test
// then compares replies, events, trace and the slot state. State carries over from one run to the
// next, which is how sequences of commands are tested.
struct Env {
    p2p_cmd_state_t st{};
    // talk points here unless a test redirects it, so a copy of an Env would still use the record
    // of the one it was copied from.
    p2p_talk_record_t own_talk;
    p2p_talk_record_t *talk = &own_talk;  // module-wide: sessions share one
    // The values reappear in replies: the first four in the talk format answer, the other eight in
    // the answer to a download start.
    p2p_cmd_media_t media{0x85, 0, 1, 0, 0x11, 15, 640, 360, 0x85, 0, 0, 1};
    std::vector<Event> events;
    std::vector<Words> replies;
    std::vector<p2p_cmd_header_t> reply_hdrs;
    std::vector<std::string> trace;  // replies, events and effects in the order they happened
    std::vector<std::pair<int, int>> steps;
    // The application's answer to an event. Left empty it counts as 0, acceptance; it may also
    // write into the record, which the dispatcher reads afterwards.
    std::function<int(int, void *)> on_event;
    int has_cb = 1, video_fail = 0, audio_fail = 0, dl_fail = 0;

    Env() {
        // The tests recognise these numbers later: 40 is stored as the talk's owner, client 2
        // leads many event records and replies, and stream index 2 is what a live start with
        // stream word 0 keeps.
        st.handle = 40;
        st.open = 1;
        st.client = 2;
        st.state = P2P_SLOT_CONNECTED;
        st.stream_index = 2;
    }

    // The operations are plain function pointers, so their lambdas capture nothing and find the
    // Env through ctx.
    static Env &of(void *ctx) { return *static_cast<Env *>(ctx); }

    // Built anew for each dispatch, so a changed has_cb or talk applies from the next run. The
    // result points into this Env and must not outlive it.
    p2p_cmd_ops_t ops() {
        p2p_cmd_ops_t o{};
        o.ctx = this;
        o.has_event_cb = has_cb;
        o.event = [](void *ctx, int code, void *rec) {
            Env &e = of(ctx);
            // Copied before on_event runs, so events show what the dispatcher passed in and not
            // what the application wrote. In the month query the event's last word is 0 while the
            // reply carries 0x80000006.
            Words w(static_cast<uint32_t *>(rec), static_cast<uint32_t *>(rec) + record_words(code));
            e.events.push_back({code, w});
            e.trace.push_back("ev" + std::to_string(code));
            return e.on_event ? e.on_event(code, rec) : 0;
        };
        o.reply = [](void *ctx, const uint8_t *data, size_t len) {
            Env &e = of(ctx);
            p2p_cmd_header_t hdr{};
            // A failed ASSERT leaves just this lambda. The malformed reply is then not recorded,
            // and the test goes on.
            ASSERT_EQ(0, p2p_cmd_header_read(data, len, &hdr));
            // A reply must arrive complete in one call, header and payload together, with the
            // length field matching the size.
            ASSERT_EQ(len, P2P_CMD_HDR_LEN + hdr.len);
            Words w(hdr.len / 4);
            memcpy(w.data(), data + P2P_CMD_HDR_LEN, w.size() * 4);
            e.replies.push_back(w);
            e.reply_hdrs.push_back(hdr);
            e.trace.push_back("reply");
        };
        o.wait_idle = [](void *ctx) { of(ctx).trace.push_back("wait"); };
        o.reader_reset = [](void *ctx, int ch) { of(ctx).trace.push_back("reset" + std::to_string(ch)); };
        o.video_bufs = [](void *ctx, int zero) {
            // The suffix 0 tells a request for zeroed buffers from a plain one.
            of(ctx).trace.push_back(zero ? "vbufs0" : "vbufs");
            return of(ctx).video_fail ? -1 : 0;
        };
        // Unlike the video buffers, the audio and download buffers leave no trace entry, so their
        // place in the order is not checked.
        o.audio_bufs = [](void *ctx) { return of(ctx).audio_fail ? -1 : 0; };
        o.dl_buf = [](void *ctx) { return of(ctx).dl_fail ? -1 : 0; };
        o.step = [](void *ctx, int n, int v, const char *) { of(ctx).steps.push_back({n, v}); };
        o.talk = talk;
        o.media = &media;
        return o;
    }

    int run(uint16_t cmd, uint16_t sub, uint32_t req_id, const Words &words) {
        return run_bytes(p2p_cmd_request_build(cmd, sub, req_id, words));
    }
    // Takes raw bytes for requests that run cannot build, such as a payload ending within a word.
    int run_bytes(const std::vector<uint8_t> &b) {
        p2p_cmd_req_t req{};
        EXPECT_EQ(0, p2p_cmd_request_parse(b.data(), b.size(), &req));
        return p2p_cmd_dispatch(req, st, ops());
    }
    // Empties the recordings but keeps st, the talk record and the failure switches, so that the
    // next run continues the same session.
    void clear() {
        events.clear();
        replies.clear();
        reply_hdrs.clear();
        trace.clear();
        steps.clear();
    }
};

// Unknown operations are not treated alike: live, playback and talk still acknowledge them with
// {7, 1}, whereas download operation 5 and query sub-operation 2 get no answer. The protocol
// query's reply does not echo a request word. The last word of the clarity reply, 2, is the slot's
// stream index.
TEST(P2pCmdHandler, RepliesOfTheStatelessCommandsAndUnknownOperations) {
    struct Case {
        const char *name;
        uint16_t cmd, sub;
        Words req;
        std::vector<Words> replies;
    } cases[] = {
        {"command 0", 0, 0, {7}, {}},
        {"talk format", 2, 0, {7}, {{7, 1, 0x85, 0, 1, 0}}},
        {"command 4", 4, 0, {7}, {{7, 2}}},
        {"clarity query", 5, 0, {7}, {{7, 6, 2}}},
        {"protocol query", 10, 0, {}, {{0x00010001}}},
        {"command 12", 12, 0, {7, 8}, {{0, 0}}},
        {"query sub-operation 2", 3, 2, {7, 2026, 5}, {}},
        {"live operation 1", 6, 0, {7, 1}, {{7, 1}}},
        {"playback operation 9", 7, 0, {7, 9}, {{7, 1}}},
        {"talk operation 5", 8, 0, {7, 5}, {{7, 1}}},
        {"download stop", 11, 0, {7, 1}, {{7, 1, 3}}},
        {"download pause", 11, 0, {7, 2}, {{7, 2, 3}}},
        {"download resume", 11, 0, {7, 3}, {{7, 3, 3}}},
        {"download cancel", 11, 0, {7, 4}, {{7, 4, 3}}},
        {"download operation 5", 11, 0, {7, 5}, {}},
    };
    for (const Case &c : cases) {
        Env e;
        e.run(c.cmd, c.sub, 77, c.req);
        EXPECT_EQ(c.replies, e.replies) << c.name;
        // Checks nothing for rows without replies; the comparison above covers those.
        for (const p2p_cmd_header_t &h : e.reply_hdrs) {
            EXPECT_EQ(77u, h.req_id) << c.name;
            EXPECT_EQ(c.cmd, h.cmd) << c.name;
            EXPECT_EQ(1u, h.dir) << c.name;
        }
    }
}

// The console lines of operations the tables do not know print the request's word as the
// signed number it is read as.
TEST(P2pCmdHandler, UnknownOperationsAreLoggedAsSignedWords) {
    struct Case {
        const char *name;
        uint16_t cmd;
        const char *line;
    } cases[] = {
        {"live", 6, "CTRL ERROR chn[6] op[-1]"},
        {"playback", 7, "CTRL chn[7] op[-1] cur not support"},
        {"talk", 8, "cmd [-1] error"},
        {"download", 11, "CTRL AUDIO session[40]chn[11] op[-1]"},
        {"download, its refusal", 11, "not support op[-1]"},
    };
    for (const Case &c : cases) {
        Env e;
        LogCapture::start();
        e.run(c.cmd, 0, 77, {7, 0xFFFFFFFFu});
        EXPECT_GE(LogCapture::find(c.line), 0) << c.name;
    }
    Env e;
    LogCapture::start();
    // The request id is printed as a signed number as well: 0xFFFFFFFF gives -1, not 4294967295.
    e.run(11, 0, 0xFFFFFFFFu, {7, 0});
    EXPECT_GE(LogCapture::find("update reqId[-1]"), 0);
}

// A request shorter than its command reads is carried out and answered all the same: the words
// it leaves out, and the missing bytes of a cut last word, read as 0.
TEST(P2pCmdHandler, ShortRequestsReadMissingWordsAsZero) {
    struct Case {
        const char *name;
        uint16_t cmd, sub;
        std::vector<uint8_t> payload;
        std::vector<Words> replies;
        std::vector<Event> events;
        uint32_t flags;
        int32_t stream_index;
    } cases[] = {
        {"application query empty", 1, 0, {}, {{0, 55}}, {{18, {0, 0}}}, 0, 2},
        {"command 4 empty", 4, 0, {}, {{0, 2}}, {}, 0, 2},
        {"clarity query empty", 5, 0, {}, {{0, 6, 2}}, {}, 0, 2},
        {"live with the stream only: video start", 6, 0, {2, 0, 0, 0}, {{2, 1}}, {{0, {2, 1}}}, P2P_STREAM_LIVE_VIDEO, 2},
        {"live with a cut operation word: audio start", 6, 0, {4, 0, 0, 0, 4, 0}, {{4, 1}}, {{2, {2}}},
         P2P_STREAM_LIVE_AUDIO, 2},
        {"playback start without times", 7, 0, {7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, {{7, 1}},
         {{10, {2, 1, 0, 0}}}, P2P_STREAM_PLAYBACK, 2},
        {"month query without month", 3, 0, {7, 0, 0, 0, 0xEA, 7, 0, 0}, {{2, 2026, 0, 0}}, {{8, {2, 2026, 0, 0}}},
         0, 2},
    };
    for (const Case &c : cases) {
        Env e;
        // Only the callback supplies 55, so finding it in the reply shows that the record is read
        // after the application had it.
        e.on_event = [](int code, void *rec) {
            if (code == 18) static_cast<p2p_ev_app_query_t *>(rec)->word1 = 55;
            return 0;
        };
        // The builder takes whole words, so the request starts without payload and gets its bytes
        // and length by hand. The 6 bytes 4 0 0 0 4 0, for example, must read as the words 4 and
        // 4: stream 4, audio start.
        std::vector<uint8_t> b = p2p_cmd_request_build(c.cmd, c.sub, 77, {});
        p2p_cmd_header_t hdr{};
        ASSERT_EQ(0, p2p_cmd_header_read(b.data(), b.size(), &hdr));
        hdr.len = uint32_t(c.payload.size());
        p2p_cmd_header_write(hdr, b.data());
        b.insert(b.end(), c.payload.begin(), c.payload.end());
        EXPECT_EQ(0, e.run_bytes(b)) << c.name;
        EXPECT_EQ(c.replies, e.replies) << c.name;
        EXPECT_EQ(c.events, e.events) << c.name;
        EXPECT_EQ(c.flags, e.st.flags) << c.name;
        EXPECT_EQ(c.stream_index, e.st.stream_index) << c.name;
    }
}

// A wrong magic is only logged: the request is carried out.
TEST(P2pCmdHandler, WrongMagicIsCarriedOutAndNoEventCallbackCarriesNothingOut) {
    Env e;
    std::vector<uint8_t> b = p2p_cmd_request_build(6, 0, 1, {0, 0});
    p2p_cmd_req_t req{};
    ASSERT_EQ(0, p2p_cmd_request_parse(b.data(), b.size(), &req));
    // Changed after parsing, so this checks the dispatcher's own handling of the magic.
    req.hdr.magic = 0x12345679;
    EXPECT_EQ(0, p2p_cmd_dispatch(req, e.st, e.ops()));
    EXPECT_EQ(P2P_STREAM_LIVE_VIDEO, e.st.flags) << "the live video started";
    EXPECT_FALSE(e.replies.empty());
    Env quiet;
    quiet.has_cb = 0;
    // With the right magic restored, the absent callback alone explains why nothing happens, not
    // even a reply.
    req.hdr.magic = P2P_CMD_MAGIC;
    EXPECT_EQ(0, p2p_cmd_dispatch(req, quiet.st, quiet.ops()));
    EXPECT_TRUE(quiet.replies.empty());
    EXPECT_TRUE(quiet.events.empty());
    EXPECT_EQ(0u, quiet.st.flags);
}

TEST(P2pCmdHandler, LiveVideoStartKeepsOrSwitchesStreamAndRefusesASecondStart) {
    Env e;
    e.run(6, 0, 500, {0, 0});
    // The answer goes out first. Event 0 comes last, after the reader reset, the wait and the
    // zeroed buffers, so the application hears of the start once the stream is prepared.
    EXPECT_EQ((std::vector<std::string>{"reply", "reset1", "wait", "vbufs0", "ev0"}), e.trace);
    EXPECT_EQ((std::vector<Event>{{0, {2, 1}}}), e.events);
    // Stream word 0 keeps the index the slot had. A nonzero word replaces it, as the 4 below does.
    EXPECT_EQ(2, e.st.stream_index);
    EXPECT_EQ(P2P_STREAM_LIVE_VIDEO, e.st.flags);
    EXPECT_EQ(P2P_SLOT_STREAMING, e.st.state);
    EXPECT_EQ(500u, e.st.video_req_id);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{22, 0}}), e.steps);

    e.clear();
    e.run(6, 0, 501, {4, 0});  // refused, but answered; the stream index still changes
    EXPECT_EQ((std::vector<Words>{{4, 1}}), e.replies);
    EXPECT_TRUE(e.events.empty());
    EXPECT_EQ(4, e.st.stream_index);
    // The refused start still replaces the request id, 500 by 501.
    EXPECT_EQ(501u, e.st.video_req_id);

    Env f;
    f.run(6, 0, 1, {4, 0});
    // Entry 0 is the reply. Index 4 resets reader 0, where index 2 reset reader 1.
    EXPECT_EQ("reset0", f.trace[1]);
    EXPECT_EQ(4, f.st.stream_index);
}

TEST(P2pCmdHandler, LiveVideoStartPausesThisSessionsPlayback) {
    Env e;
    // Playback with sound is set up directly in the state, so the expected events come from the
    // live start alone.
    e.st.flags = P2P_STREAM_PLAYBACK | P2P_STREAM_PLAYBACK_AUDIO;
    e.st.state = P2P_SLOT_STREAMING;
    e.run(6, 0, 1, {0, 0});
    // Playback is halted (11) and its sound closed (13) before live video begins (0). The audio
    // flag goes, and the paused flag stays so that a later resume is possible.
    EXPECT_EQ((std::vector<Event>{{11, {2}}, {13, {2}}, {0, {2, 1}}}), e.events);
    EXPECT_EQ(P2P_STREAM_LIVE_VIDEO | P2P_STREAM_PLAYBACK_PAUSED, e.st.flags);
}

// Live video took this session's playback over; the phone's resume ends the live view and
// plays back again, so that the playback's frames are taken and its stop is carried out.
TEST(P2pCmdHandler, ResumeAfterLiveVideoTookThePlaybackOverPlaysBackAgain) {
    Env e;
    e.run(7, 0, 1, {9, 0, 100, 0, 100});
    e.run(6, 0, 2, {0, 0});
    EXPECT_EQ(P2P_STREAM_LIVE_VIDEO | P2P_STREAM_PLAYBACK_PAUSED, e.st.flags);
    e.clear();
    e.run(7, 0, 3, {9, 2});
    // The live view is ended first (1), then playback resumes (12); the two do not run together.
    EXPECT_EQ((std::vector<Event>{{1, {2, 1}}, {12, {2}}}), e.events);
    EXPECT_EQ(P2P_STREAM_PLAYBACK, e.st.flags);
    EXPECT_EQ(P2P_SLOT_STREAMING, e.st.state);
    EXPECT_EQ(3u, e.st.video_req_id);
    e.clear();
    e.run(7, 0, 4, {9, 3});
    // A stop raises event 11, the same as a pause, and likewise leaves the paused flag. Flags are
    // therefore not 0 after a stop.
    EXPECT_EQ((std::vector<Event>{{11, {2}}}), e.events);
    EXPECT_EQ(P2P_STREAM_PLAYBACK_PAUSED, e.st.flags);
    EXPECT_EQ(P2P_SLOT_CONNECTED, e.st.state);
}

TEST(P2pCmdHandler, LiveVideoWithoutBuffersStaysOff) {
    Env e;
    // The buffers are asked for before the event, so on failure the application is not told of a
    // start and no flag is left behind.
    e.video_fail = 1;
    e.run(6, 0, 1, {0, 0});
    EXPECT_TRUE(e.events.empty());
    EXPECT_EQ(0u, e.st.flags);
    EXPECT_EQ(P2P_SLOT_CONNECTED, e.st.state);
}

TEST(P2pCmdHandler, LiveAudioAndVideoStop) {
    Env e;
    e.run(6, 0, 10, {0, 0});
    e.run(6, 0, 11, {0, 4});
    EXPECT_EQ(P2P_STREAM_LIVE_VIDEO | P2P_STREAM_LIVE_AUDIO, e.st.flags);
    EXPECT_EQ(11u, e.st.audio_req_id);
    // Audio start works in another order than video start: reader 9 is reset after event 2 has
    // been raised.
    EXPECT_EQ("reset9", e.trace.back());
    e.clear();
    e.run(6, 0, 12, {0, 4});  // already on
    EXPECT_TRUE(e.events.empty());
    e.run(6, 0, 13, {0, 3});  // video stop halts the audio flow too: state 1
    EXPECT_EQ((std::vector<Event>{{1, {2, 1}}}), e.events);
    EXPECT_EQ(P2P_SLOT_CONNECTED, e.st.state);
    EXPECT_EQ(P2P_STREAM_LIVE_AUDIO, e.st.flags);
    e.run(6, 0, 14, {0, 3});  // already stopped
    e.run(6, 0, 15, {0, 5});
    e.run(6, 0, 16, {0, 5});
    // The repeated stops, requests 14 and 16, add no event: a stop counts only while its flag is
    // set.
    EXPECT_EQ((std::vector<Event>{{1, {2, 1}}, {3, {2}}}), e.events);
    EXPECT_EQ(0u, e.st.flags);
    EXPECT_EQ(5u, e.replies.size());  // every live request is answered
}

TEST(P2pCmdHandler, PlaybackLifecycle) {
    Env e;
    e.run(6, 0, 1, {0, 0});
    e.run(6, 0, 2, {0, 4});
    e.clear();
    e.run(7, 0, 300, {9, 0, 1700000000, 5, 1700000010});
    // Playback start closes live video (1) and live audio (3) before its own event. The client
    // takes the place of the request's first two words, and the three time words follow unchanged.
    EXPECT_EQ((std::vector<Event>{{1, {2, 1}}, {3, {2}}, {10, {2, 1700000000, 5, 1700000010}}}),
              e.events);
    EXPECT_EQ(P2P_STREAM_PLAYBACK, e.st.flags);
    EXPECT_EQ(P2P_SLOT_STREAMING, e.st.state);
    EXPECT_EQ(300u, e.st.video_req_id);
    p2p_cmd_header_t saved{};
    // The start request's header is kept in wire form, so it is read back with the header reader.
    // Its length 20 is the five words sent.
    ASSERT_EQ(0, p2p_cmd_header_read(e.st.pb_header, P2P_CMD_HDR_LEN, &saved));
    EXPECT_EQ(300u, saved.req_id);
    EXPECT_EQ(20u, saved.len);

    e.clear();
    e.run(7, 0, 301, {9, 4});
    EXPECT_EQ(301u, e.st.audio_req_id);
    e.run(7, 0, 302, {9, 4});  // already open
    e.run(7, 0, 303, {9, 1});
    e.run(7, 0, 304, {9, 2});
    e.run(7, 0, 305, {9, 2});  // not paused
    e.run(7, 0, 306, {9, 3});
    // Six requests give four events: the second audio start and the second resume raise none.
    EXPECT_EQ((std::vector<Event>{{14, {2}}, {11, {2}}, {12, {2}}, {11, {2}}}), e.events);
    // The audio flag has gone too, although no audio-off event (13) was raised on the way.
    EXPECT_EQ(P2P_STREAM_PLAYBACK_PAUSED, e.st.flags);
    EXPECT_EQ(P2P_SLOT_CONNECTED, e.st.state);
    // The needless resume 305 still left its request id, while the stop 306 did not.
    EXPECT_EQ(305u, e.st.video_req_id);
    e.clear();
    e.run(7, 0, 307, {9, 1});  // pause without playback
    e.run(7, 0, 308, {9, 3});  // stop without playback
    e.run(7, 0, 309, {9, 5});  // audio off always raises its event
    EXPECT_EQ((std::vector<Event>{{13, {2}}}), e.events);
    // Requests that change nothing are acknowledged as well.
    EXPECT_EQ(3u, e.replies.size());
}

TEST(P2pCmdHandler, PlaybackStartWithoutBuffersStillRaisesStartThenResume) {
    Env e;
    e.st.flags = P2P_STREAM_PLAYBACK_PAUSED;
    e.video_fail = 1;
    e.run(7, 0, 1, {9, 0, 100, 0, 100});
    // In contrast to live video, missing buffers do not hold back the start event. Because
    // playback was paused before, a resume (12) follows and the paused flag is cleared, but the
    // playback flag is not set.
    EXPECT_EQ((std::vector<Event>{{10, {2, 100, 0, 100}}, {12, {2}}}), e.events);
    EXPECT_EQ(0u, e.st.flags);
    EXPECT_EQ(P2P_SLOT_CONNECTED, e.st.state);
}

TEST(P2pCmdHandler, TalkIsOwnedByOneSessionAtATime) {
    Env a;
    a.run(8, 0, 900, {7, 0});
    // A talk start gets two replies: the acknowledgement {7, 1} and then the verdict, 3 for
    // accepted or 2 for refused.
    EXPECT_EQ((std::vector<Words>{{7, 1}, {7, 3}}), a.replies);
    EXPECT_EQ((std::vector<Event>{{16, {1}}}), a.events);
    // The owner is recorded as the session's handle, not its client number 2.
    EXPECT_EQ(40, a.talk->owner);
    EXPECT_EQ(1, a.talk->active);
    EXPECT_EQ(900u, a.talk->req_id);
    EXPECT_EQ(1u, a.talk->starts) << "a new talk for the speaker thread to count";

    Env b;  // another session sharing the same module-wide talk record
    // Both environments now use a's record, so b sees the talk as taken. a must outlive b's use of
    // it.
    b.talk = a.talk;
    b.st.handle = 41;
    b.run(8, 0, 901, {7, 0});
    EXPECT_EQ((std::vector<Words>{{7, 1}, {7, 2}}), b.replies);
    EXPECT_TRUE(b.events.empty());
    // A stop from a session that does not own the talk is ignored; otherwise one phone could end
    // another's talk.
    b.run(8, 0, 902, {7, 1});  // not the owner
    EXPECT_TRUE(b.events.empty());
    EXPECT_EQ(1, b.talk->active);
    EXPECT_EQ(40, b.talk->owner);

    a.clear();
    a.run(8, 0, 903, {7, 0});  // the owner again: accepted without asking the application
    EXPECT_EQ((std::vector<Words>{{7, 1}, {7, 3}}), a.replies);
    EXPECT_TRUE(a.events.empty());
    EXPECT_EQ(903u, a.talk->req_id);
    // The count rises for a repeated start as well, though the application gets no second event.
    EXPECT_EQ(2u, a.talk->starts);
    a.run(8, 0, 904, {7, 1});
    EXPECT_EQ((std::vector<Event>{{17, {1}}}), a.events);
    EXPECT_EQ(0, a.talk->active);

    Env r;  // the application refuses
    r.on_event = [](int, void *) { return -1; };
    r.run(8, 0, 905, {7, 0});
    EXPECT_EQ((std::vector<Words>{{7, 1}, {7, 2}}), r.replies);
    EXPECT_EQ(0, r.talk->active);
    // After a refusal the record names no owner and no start is counted, so a later request finds
    // the talk free.
    EXPECT_EQ(-1, r.talk->owner);
    EXPECT_EQ(0u, r.talk->starts);
}

TEST(P2pCmdHandler, PlaybackQueries) {
    Env e;
    e.on_event = [](int code, void *rec) {
        // With the highest bit set, the value shows that all 32 bits reach the reply unchanged.
        if (code == 8) static_cast<p2p_ev_month_t *>(rec)->days = 0x80000006;
        return 0;
    };
    e.run(3, 0, 5, {77, 2026, 12});
    EXPECT_EQ((std::vector<Event>{{8, {2, 2026, 12, 0}}}), e.events);
    // The request's first word, 77, is not echoed here: the reply begins with the client number 2.
    EXPECT_EQ((std::vector<Words>{{2, 2026, 12, 0x80000006}}), e.replies);

    e.clear();
    // With no list from the callback, the answer shrinks to two words and step 21 is reported.
    e.run(3, 1, 6, {77, 2026, 12, 14});  // no list
    EXPECT_EQ((std::vector<Words>{{2, 2}}), e.replies);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{21, 0}}), e.steps);

    e.clear();
    e.on_event = [](int code, void *rec) {
        if (code != 9) return 0;
        // Seven words: the count 2, then three per entry, (2, 100, 200) and (2, 300, 400). The
        // memory is handed over with the record and not freed by the test.
        uint32_t *list = static_cast<uint32_t *>(malloc(7 * 4));
        const uint32_t v[] = {2, 2, 100, 200, 2, 300, 400};
        memcpy(list, v, sizeof v);
        static_cast<p2p_ev_day_t *>(rec)->list = list;
        return 0;
    };
    e.run(3, 1, 7, {77, 2026, 12, 14});
    ASSERT_EQ(1u, e.replies.size());
    EXPECT_EQ(48u, e.reply_hdrs[0].len);  // 24 + 12 * count
    // Client, year, month, day and count, then the entries copied as they stand and a closing 0: 5
    // + 6 + 1 = 12 words, or 48 bytes.
    EXPECT_EQ((Words{2, 2026, 12, 14, 2, 2, 100, 200, 2, 300, 400, 0}), e.replies[0]);
}

TEST(P2pCmdHandler, DayListOfAnyLengthIsAnsweredWhole) {
    // 0 is an empty list, which gets the full 24-byte answer, unlike a missing list. 20 entries
    // make 24 + 240 = 264 bytes, so the 236-byte bound on requests must not limit replies.
    for (uint32_t count : {0u, 1u, 8u, 20u}) {
        // Static so that the callback can read it without capturing; it is set again for each
        // count.
        static uint32_t n;
        n = count;
        Env e;
        e.on_event = [](int code, void *rec) {
            if (code != 9) return 0;
            uint32_t *list = static_cast<uint32_t *>(malloc((1 + 3 * n) * 4));
            list[0] = n;
            for (uint32_t i = 0; i < n; ++i) {
                list[1 + 3 * i] = 2;
                list[2 + 3 * i] = 1000 + 10 * i;
                list[3 + 3 * i] = 1005 + 10 * i;
            }
            static_cast<p2p_ev_day_t *>(rec)->list = list;
            return 0;
        };
        e.run(3, 1, 8, {77, 2026, 12, 14});
        ASSERT_EQ(1u, e.replies.size()) << count;
        EXPECT_EQ(24 + 12 * count, e.reply_hdrs[0].len) << count;
        EXPECT_EQ(count, e.replies[0][4]) << count;
        if (count > 0) {
            // The count sits at index 4 and entries follow from 5, so the last entry ends at 4 + 3
            // * count. For 20 entries that is index 64, holding 1195, with the closing 0 at 65.
            EXPECT_EQ(1005 + 10 * (count - 1), e.replies[0][4 + 3 * count]) << count;
        }
        EXPECT_EQ(0u, e.replies[0].back()) << count;
    }
}

TEST(P2pCmdHandler, ApplicationQueryAndClaritySet) {
    Env e;
    e.on_event = [](int code, void *rec) {
        if (code == 18) static_cast<p2p_ev_app_query_t *>(rec)->word1 = 55;
        return 0;
    };
    e.run(1, 0, 1, {9, 1234});
    // The request's second word, 1234, does not reach the application: the record carries 0 there
    // for it to fill in.
    EXPECT_EQ((std::vector<Event>{{18, {9, 0}}}), e.events);
    EXPECT_EQ((std::vector<Words>{{9, 55}}), e.replies);

    struct Case {
        uint32_t index;
        uint32_t is_main;
    } cases[] = {{4, 1}, {2, 0}, {1, 0}};
    for (const Case &c : cases) {
        Env f;
        f.run(9, 0, 600, {3, c.index});
        EXPECT_EQ((std::vector<Event>{{4, {c.is_main}}}), f.events);
        EXPECT_EQ((std::vector<Words>{{3, 3}}), f.replies);
        EXPECT_EQ(int32_t(c.index), f.st.stream_index);
        EXPECT_EQ(600u, f.st.video_req_id);
    }
}

TEST(P2pCmdHandler, DownloadStartAnswersMediaAndStatus) {
    struct Case {
        const char *name;
        uint32_t bits;
        int dl_fail;
        uint32_t status;
        bool event;
    } cases[] = {
        {"accepted", 0, 0, 3, true},
        {"already started", P2P_DOWNLOAD_STARTED, 0, 2, false},
        {"no buffer", 0, 1, 2, true},
    };
    // The rows separate two refusals that look alike in the reply, both with status 2. A download
    // already started raises no event, whereas a missing buffer does not suppress it.
    for (const Case &c : cases) {
        Env e;
        e.st.dl_bits = c.bits;
        e.dl_fail = c.dl_fail;
        e.run(11, 0, 70, {5, 0, 11, 12});
        // Request word, eight media values, a 0 and the status. The media values are sent even
        // when the start is refused.
        EXPECT_EQ((std::vector<Words>{{5, 0x11, 15, 640, 360, 0x85, 0, 0, 1, 0, c.status}}), e.replies)
            << c.name;
        const std::vector<Event> want =
            c.event ? std::vector<Event>{{19, {2, 11, 12}}} : std::vector<Event>{};
        EXPECT_EQ(want, e.events) << c.name;
        if (c.event) {
            EXPECT_EQ(70u, e.st.dl_req_id) << c.name;
        }
    }
    Env g;
    g.st.dl_bits = P2P_DOWNLOAD_PAUSED;
    g.run(11, 0, 71, {5, 2});
    g.run(11, 0, 72, {5, 4});
    // Pausing a download already paused gives status 2 and no event, while cancelling it gives 3
    // and event 23.
    EXPECT_EQ((std::vector<Words>{{5, 2, 2}, {5, 4, 3}}), g.replies);
    EXPECT_EQ((std::vector<Event>{{23, {2}}}), g.events);
}

}  // namespace
