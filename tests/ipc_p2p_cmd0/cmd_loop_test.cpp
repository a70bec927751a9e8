// The command thread's read loop over a scripted channel 0: time-outs and passing errors go on,
// the codes of a gone session end it, requests arrive whole however the bytes are cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "p2p_cmd.h"

namespace {

// One scripted receive: a result code, and for 0 the bytes the channel holds.
struct Recv {
    int rc;
    std::vector<uint8_t> bytes;
};

// Plays channel 0 from a list of receive results and notes what the read loop does with them. link
// packs the callbacks, and the script decides when the session opens, what arrives and when it
// ends. Requests are noted as command#id.
struct Script {
    std::deque<Recv> recvs;
    std::vector<uint8_t> pending;  // bytes of a 0 result not yet taken
    std::vector<std::string> requests;
    int open_after = 0;  // rounds the session is not open yet
    int idles = 0;
    int max_read = 1 << 20;  // largest piece one receive hands out

    p2p_cmd_link_t link() {
        p2p_cmd_link_t l{};
        l.ctx = this;
        l.handle = 3;
        l.running = [](void *c) {
            Script &s = *static_cast<Script *>(c);
            // Stays true while results or bytes are left. It also keeps recv from taking the front
            // of an empty queue, provided the loop asks before each receive.
            return int(!s.recvs.empty() || !s.pending.empty());
        };
        l.open = [](void *c) {
            Script &s = *static_cast<Script *>(c);
            // The old value is compared and then lowered: with open_after at 2 the first two calls
            // answer no, and later ones yes.
            return int(s.open_after-- <= 0);
        };
        l.idle = [](void *c) { static_cast<Script *>(c)->idles++; };
        l.recv = [](void *c, uint8_t *buf, int *len, int) {
            Script &s = *static_cast<Script *>(c);
            // A new result is taken once the earlier bytes are used up, so one scripted entry can
            // feed many receives.
            if (s.pending.empty()) {
                Recv r = s.recvs.front();
                s.recvs.pop_front();
                if (r.rc != 0) {
                    *len = 0;
                    return r.rc;
                }
                s.pending = r.bytes;
            }
            // On entry *len is the caller's room, on return the count delivered. What does not fit
            // stays in pending for the next call.
            const size_t n = std::min({size_t(*len), s.pending.size(), size_t(s.max_read)});
            memcpy(buf, s.pending.data(), n);
            s.pending.erase(s.pending.begin(), s.pending.begin() + long(n));
            *len = int(n);
            return 0;
        };
        l.run = [](void *c, const uint8_t *req, uint32_t len) {
            p2p_cmd_req_t r{};
            // The parse fails if the loop hands over a request before its whole payload has
            // arrived.
            ASSERT_EQ(0, p2p_cmd_request_parse(req, len, &r));
            static_cast<Script *>(c)->requests.push_back(std::to_string(r.hdr.cmd) + "#" +
                                                         std::to_string(r.hdr.req_id));
        };
        return l;
    }
};

TEST(P2pCmdLoop, ErrorsTimeOutsAndTheEndOfASession) {
    const auto live = p2p_cmd_request_build(6, 0, 1, {0, 0});
    const auto proto = p2p_cmd_request_build(10, 0, 2, {});
    // These six codes end the session and are returned as they are. -3 and -7, placed between the
    // requests below, must let the loop go on.
    for (int gone : {-1, -5, -11, -12, -13, -14}) {
        Script s;
        s.open_after = 2;
        s.recvs = {{-3, {}}, {0, live}, {-7, {}}, {-3, {}}, {0, proto}, {gone, {}}, {0, live}};
        EXPECT_EQ(gone, p2p_cmd_read_loop(s.link())) << gone;
        EXPECT_EQ((std::vector<std::string>{"6#1", "10#2"}), s.requests) << gone;
        // The idles come from the two rounds before the session opened, so the time-outs and the
        // passing error added none.
        EXPECT_EQ(2, s.idles);
        EXPECT_EQ(1u, s.recvs.size()) << "nothing read after the session ended";
    }
}

TEST(P2pCmdLoop, RequestsWholeWhateverTheCutsAndNothingPastTheBuffer) {
    std::vector<uint8_t> stream;
    // Four requests of 20 + 5 * 4 = 40 bytes, back to back, so that a read can end in the middle
    // of one and the next must continue it.
    for (uint32_t id = 1; id <= 4; ++id) {
        const auto r = p2p_cmd_request_build(7, 0, id, {9, 0, 100, 0, 100});
        stream.insert(stream.end(), r.begin(), r.end());
    }
    // A payload of 1200 bytes has to be skipped over many reads. Id 5 must be missing from the
    // result, and request 6 behind it must still be found.
    const auto big = p2p_cmd_request_build(1, 0, 5, std::vector<uint32_t>(300, 7));
    stream.insert(stream.end(), big.begin(), big.end());
    const auto last = p2p_cmd_request_build(10, 0, 6, {});
    stream.insert(stream.end(), last.begin(), last.end());
    // Pieces of 1 and 3 cut inside fields, 20 is exactly a header, 45 reaches 5 bytes into the
    // next request, and 4096 exceeds the whole 1400-byte stream.
    for (int piece : {1, 3, 20, 45, 4096}) {
        Script s;
        s.max_read = piece;
        s.recvs = {{0, stream}, {-13, {}}};
        EXPECT_EQ(-13, p2p_cmd_read_loop(s.link())) << piece;
        EXPECT_EQ((std::vector<std::string>{"7#1", "7#2", "7#3", "7#4", "10#6"}), s.requests)
            << "pieces of " << piece;
    }
}

}  // namespace
