// The download entries on a real slot whose download the command protocol started, over a
// capturing channel 3 and channel 0: blocks in 1250-byte pieces, the back-pressure wait, the
// failure and finish messages with the saved download header, and the calls refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "p2p_cmd.h"
#include "p2p_send.h"
#include "p2p_slot.h"
#include "p2p_talk.h"

namespace {

constexpr int kHandle = 50;
constexpr uint32_t kDlReq = 77;
constexpr int kClients = 2;

struct Sent {
    int handle;
    int channel;
    int timeout;
    std::vector<uint8_t> bytes;
};

std::vector<Sent> g_sent;
std::deque<int> g_send_rc;                      // forced send results, in order (0: all queued)
std::deque<std::pair<int, int>> g_check;        // {result, unsent}, in order; then {0, 0}
int g_checks = 0;
std::atomic<bool> g_full{false};      // the phone reads nothing: channel 3 stays full
std::atomic<int> g_full_checks{0};
std::atomic<bool> g_gone{false};      // the session is gone: its buffer query fails

int fake_send(int handle, int channel, const void *data, int len, int timeout) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    g_sent.push_back({handle, channel, timeout, std::vector<uint8_t>(p, p + len)});
    if (g_send_rc.empty()) return len;
    const int rc = g_send_rc.front();
    g_send_rc.pop_front();
    return rc == 0 ? len : rc;
}
int fake_recv(int, int, void *, int *len, int) {
    *len = 0;
    return -3;
}
int fake_check(int handle, int channel, int *unsent, int *unread) {
    EXPECT_EQ(kHandle, handle);
    EXPECT_EQ(P2P_CH_DOWNLOAD, channel);
    *unread = 0;
    *unsent = 0;
    if (g_gone) return -13;
    if (g_full) {
        ++g_full_checks;
        *unsent = P2P_SEND_BUFFER_LIMIT + 1;
        return 0;
    }
    ++g_checks;
    if (g_check.empty()) return 0;
    const auto [rc, n] = g_check.front();
    g_check.pop_front();
    *unsent = n;
    return rc;
}
const p2p_io_ops_t FAKE_IO = {fake_send, fake_recv, fake_check};

std::mutex g_events_mu;
std::vector<int> g_events;
int accept_event(int code, void *) {
    std::lock_guard<std::mutex> l(g_events_mu);
    g_events.push_back(code);
    return 0;
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 13 + 5);
    return p;
}

class P2pDownload : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        manual_clock(true);
        g_sent.clear();
        g_send_rc.clear();
        g_check.clear();
        g_checks = 0;
        g_full = false;
        g_full_checks = 0;
        g_gone = false;
        p2p_transfer_ctx_t &c = p2p_ctx();
        c.on_event = accept_event;
        slots_ = p2p_slot_table_alloc(kClients, P2P_STREAM_MAIN);
        ASSERT_NE(nullptr, slots_);
        c.slots = slots_;
        c.max_clients = kClients;
        c.inited = 1;
        for (int i = 0; i < kClients; ++i) {
            slots_[i].handle = kHandle + i;
            slots_[i].state = P2P_SLOT_CONNECTED;
        }
        // The phone starts the download; its header is kept for the messages on channel 0.
        const std::vector<uint8_t> req = p2p_cmd_request_build(P2P_CMD_DOWNLOAD, 0, kDlReq, {0, P2P_DL_START, 1, 2});
        p2p_cmd_slot_request(&slots_[0], req.data(), uint32_t(req.size()));
        ASSERT_NE(nullptr, slots_[0].dl_buf);
        slots_[0].session_open = 1;
        p2p_io_set(&FAKE_IO);
    }
    void TearDown() override {
        p2p_io_set(nullptr);
        p2p_transfer_ctx_t &c = p2p_ctx();
        c.inited = 0;
        c.max_clients = 0;
        c.slots = nullptr;
        c.on_event = nullptr;
        p2p_slot_table_free(slots_, kClients);
        BoardTest::TearDown();
    }
    std::vector<Sent> on_channel(int ch) const {
        std::vector<Sent> out;
        for (const Sent &s : g_sent)
            if (s.channel == ch) out.push_back(s);
        return out;
    }
    // The one channel-0 message: its header and payload words.
    void expect_message(uint16_t sub_op, const std::vector<uint32_t> &words) const {
        const std::vector<Sent> msgs = on_channel(P2P_CH_CMD);
        ASSERT_EQ(1u, msgs.size());
        const std::vector<uint8_t> &m = msgs[0].bytes;
        p2p_cmd_header_t h{};
        ASSERT_EQ(0, p2p_cmd_header_read(m.data(), m.size(), &h));
        EXPECT_EQ(P2P_CMD_MAGIC, h.magic);
        EXPECT_EQ(kDlReq, h.req_id);
        EXPECT_EQ(P2P_CMD_DIR_REPLY, h.dir);
        EXPECT_EQ(P2P_CMD_DOWNLOAD, h.cmd);
        EXPECT_EQ(sub_op, h.sub_op);
        ASSERT_EQ(words.size() * 4, h.len);
        ASSERT_EQ(P2P_CMD_HDR_LEN + h.len, m.size());
        std::vector<uint32_t> got(words.size());
        memcpy(got.data(), m.data() + P2P_CMD_HDR_LEN, h.len);
        EXPECT_EQ(words, got);
        EXPECT_EQ(kHandle, msgs[0].handle);
    }
    p2p_session_slot_t *slots_ = nullptr;
};

TEST_F(P2pDownload, BlockArrivesAsPiecesOfHeaderAndData) {
    const std::vector<uint8_t> data = pattern(3000);
    const vamo_ipc_download_frame_t f{1, 3000, 1234567890123ull, 5000000000ull};
    ASSERT_EQ(0, vamo_ipc_4_app_download_data(0, &f, data.data()));

    const std::vector<Sent> pieces = on_channel(P2P_CH_DOWNLOAD);
    ASSERT_EQ(g_sent.size(), pieces.size()) << "nothing on channel 0";
    std::vector<size_t> sizes;
    std::vector<uint8_t> whole;
    for (const Sent &s : pieces) {
        sizes.push_back(s.bytes.size());
        whole.insert(whole.end(), s.bytes.begin(), s.bytes.end());
        EXPECT_EQ(kHandle, s.handle);
        EXPECT_EQ(P2P_SEND_NO_TIMEOUT, s.timeout);
    }
    EXPECT_EQ((std::vector<size_t>{1250, 1250, 532}), sizes);
    ASSERT_EQ(3032u, whole.size());
    p2p_dl_block_header_t h{};
    memcpy(&h, whole.data(), sizeof h);
    EXPECT_EQ(1u, h.type);
    EXPECT_EQ(3000u, h.size);
    EXPECT_EQ(1234567890123ull, h.value0);
    EXPECT_EQ(5000000000ull, h.value1);
    EXPECT_EQ(kDlReq, h.req_id);
    EXPECT_EQ(0u, h.zero);
    EXPECT_EQ(data, std::vector<uint8_t>(whole.begin() + 32, whole.end()));
    EXPECT_EQ(3, g_checks) << "room is asked for before every piece";
}

TEST_F(P2pDownload, PieceWaitsWhileTheChannelIsFull) {
    g_check = {{0, P2P_SEND_BUFFER_LIMIT + 1}, {0, 200000}, {0, P2P_SEND_BUFFER_LIMIT}};
    const std::vector<uint8_t> data = pattern(100);
    const vamo_ipc_download_frame_t f{1, 100, 0, 100};
    const uint64_t before = board_mono_ms();
    ASSERT_EQ(0, vamo_ipc_4_app_download_data(0, &f, data.data()));
    EXPECT_EQ(2 * P2P_DL_WAIT_MS, board_mono_ms() - before);
    EXPECT_EQ(3, g_checks);
    ASSERT_EQ(1u, g_sent.size()) << "the piece is written once, when there is room";
    EXPECT_EQ(132u, g_sent[0].bytes.size());
}

TEST_F(P2pDownload, FailedBlockIsToldOnChannelZero) {
    struct Case {
        const char *name;
        std::deque<std::pair<int, int>> checks;
        std::deque<int> send_rc;
        size_t pieces_written;
    } cases[] = {
        {"buffer query fails", {{-13, 0}}, {}, 0},
        {"short write", {}, {100}, 1},
        {"second piece fails", {}, {0, -13}, 2},
        {"query fails after a wait", {{0, 200000}, {-11, 0}}, {}, 0},
    };
    const std::vector<uint8_t> data = pattern(2000);
    const vamo_ipc_download_frame_t f{1, 2000, 0, 2000};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        g_check = c.checks;
        g_send_rc = c.send_rc;
        EXPECT_EQ(-1, vamo_ipc_4_app_download_data(0, &f, data.data()));
        EXPECT_EQ(c.pieces_written, on_channel(P2P_CH_DOWNLOAD).size());
        expect_message(0, {0, 0, P2P_CMD_ST_FAILED});
    }
}

TEST_F(P2pDownload, FinishIsToldOnChannelZero) {
    EXPECT_EQ(0, vamo_ipc_4_app_download_status(0, 50));
    EXPECT_TRUE(g_sent.empty()) << "only the finished status is told";
    EXPECT_EQ(0, vamo_ipc_4_app_download_status(0, IPC_P2P_DOWNLOAD_FINISHED));
    expect_message(1, {0, 1, P2P_CMD_ST_DONE});
}

TEST_F(P2pDownload, RefusedCallsSendNothing) {
    const uint32_t room = slots_[0].dl_buf_len - uint32_t(P2P_DL_HDR_LEN);
    std::vector<uint8_t> big(room + 1);
    const vamo_ipc_download_frame_t small{1, 10, 0, 10};
    const vamo_ipc_download_frame_t over{1, room + 1, 0, 0};
    const vamo_ipc_download_frame_t huge{1, 0xffffffe0u, 0, 0};
    struct Case {
        const char *name;
        int client;
        const vamo_ipc_download_frame_t *frame;
        const uint8_t *data;
        bool inited;
        int rc;
    } cases[] = {
        {"no frame record", 0, nullptr, big.data(), true, -2},
        {"no data", 0, &small, nullptr, true, -2},
        {"not inited", 0, &small, big.data(), false, -1},
        {"negative client", -1, &small, big.data(), true, -2},
        {"client beyond the table", kClients, &small, big.data(), true, -2},
        {"download not started", 1, &small, big.data(), true, -1},
        {"data and header above the buffer", 0, &over, big.data(), true, -2},
        {"size wrapping past 32 bits", 0, &huge, big.data(), true, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p2p_ctx().inited = c.inited ? 1 : 0;
        EXPECT_EQ(c.rc, vamo_ipc_4_app_download_data(c.client, c.frame, c.data));
        if (c.frame == &small && c.data != nullptr) {  // the same checks, but for the size
            EXPECT_EQ(c.rc, vamo_ipc_4_app_download_status(c.client, IPC_P2P_DOWNLOAD_FINISHED));
        }
    }
    p2p_ctx().inited = 1;
    EXPECT_TRUE(g_sent.empty());

    slots_[1].state = P2P_SLOT_FREE;
    EXPECT_EQ(-1, vamo_ipc_4_app_download_data(1, &small, big.data())) << "free slot";
    EXPECT_EQ(-1, vamo_ipc_4_app_download_status(1, IPC_P2P_DOWNLOAD_FINISHED));

    const vamo_ipc_download_frame_t fits{1, room, 0, room};
    EXPECT_EQ(0, vamo_ipc_4_app_download_data(0, &fits, big.data())) << "exactly the buffer";
    EXPECT_EQ(p2p_dl_piece_count(room), on_channel(P2P_CH_DOWNLOAD).size());
}

// While a block waits for room on channel 3 the slot's mutex is free, so the session's other
// commands and its live media go on. The session ends meanwhile (its buffers freed as its end
// frees them) and a second phone takes the slot and starts a download: however the wait ends,
// room on the channel or the first session's buffer query failing now that it is gone, the
// block ends without a write, and the second phone hears nothing of it, no failure either.
TEST_F(P2pDownload, BlockWaitsForRoomWithoutTheSlotsMutex) {
    constexpr int kNext = kHandle + 5;
    constexpr uint32_t kNextReq = kDlReq + 9;
    struct Case {
        const char *name;
        bool gone;  // the wait ends on the first session's failed query, else on room
    } cases[] = {{"room comes", false}, {"the first session's query fails", true}};
    const std::vector<uint8_t> data = pattern(4000);
    const vamo_ipc_download_frame_t f{1, 4000, 0, 4000};
    p2p_session_slot_t &s = slots_[0];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first phone's download, as SetUp started it (again for a later case).
        s.handle = kHandle;
        s.state = P2P_SLOT_CONNECTED;
        s.session_open = 1;
        const std::vector<uint8_t> first = p2p_cmd_request_build(P2P_CMD_DOWNLOAD, 0, kDlReq, {0, P2P_DL_START, 1, 2});
        p2p_cmd_slot_request(&s, first.data(), uint32_t(first.size()));
        g_gone = false;
        g_full_checks = 0;
        g_full = true;
        auto block = std::async(std::launch::async, [&] { return vamo_ipc_4_app_download_data(0, &f, data.data()); });
        for (int i = 0; i < 5000 && g_full_checks < 3; i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(g_full_checks.load(), 3) << "the block is waiting for room";

        const bool free_mutex = pthread_mutex_trylock(&s.mutex) == 0;
        EXPECT_TRUE(free_mutex) << "the block holds the slot's mutex while it waits";
        if (free_mutex) {
            p2p_slot_free_buffers(&s);
            p2p_slot_reset(&s, P2P_STREAM_MAIN);
            s.handle = kNext;
            s.state = P2P_SLOT_CONNECTED;
            s.session_open = 1;
            pthread_mutex_unlock(&s.mutex);
            const std::vector<uint8_t> start =
                p2p_cmd_request_build(P2P_CMD_DOWNLOAD, 0, kNextReq, {0, P2P_DL_START, 1, 2});
            p2p_cmd_slot_request(&s, start.data(), uint32_t(start.size()));
            ASSERT_NE(nullptr, s.dl_buf);
        }
        g_sent.clear();  // the second phone's start has been answered
        g_gone = c.gone;
        g_full = false;
        ASSERT_EQ(std::future_status::ready, block.wait_for(std::chrono::seconds(60)));
        EXPECT_EQ(-1, block.get());
        EXPECT_TRUE(g_sent.empty()) << "sent " << g_sent.size() << ", first on channel "
                                    << (g_sent.empty() ? -1 : g_sent[0].channel) << " to " << (g_sent.empty() ? -1 : g_sent[0].handle);
    }
}

// A phone that stops reading channel 3 and then stops or cancels the download, or whose session
// ends: the block waiting for room gives up, so the command thread
// that carries the stop is not held behind it and the application's download thread, joined
// on the stop event, ends. A stop the phone asked for is not told back as a failure.
TEST_F(P2pDownload, StopCancelOrSessionEndEndsABlockWaitingForRoom) {
    struct Case {
        const char *name;
        uint32_t op;  // P2P_DL_STOP / P2P_DL_CANCEL, or 0: the session ends
        int event;
    } cases[] = {
        {"stop", P2P_DL_STOP, IPC_P2P_EVT_DL_STOP},
        {"cancel", P2P_DL_CANCEL, IPC_P2P_EVT_DL_CANCEL},
        {"session ends", 0, -1},
    };
    const std::vector<uint8_t> data = pattern(4000);
    const vamo_ipc_download_frame_t f{1, 4000, 0, 4000};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new download start clears what the last case left.
        slots_[0].session_open = 1;
        const std::vector<uint8_t> start = p2p_cmd_request_build(P2P_CMD_DOWNLOAD, 0, kDlReq, {0, P2P_DL_START, 1, 2});
        p2p_cmd_slot_request(&slots_[0], start.data(), uint32_t(start.size()));
        g_sent.clear();
        g_events.clear();
        g_full_checks = 0;
        g_full = true;
        auto block = std::async(std::launch::async, [&] { return vamo_ipc_4_app_download_data(0, &f, data.data()); });
        for (int i = 0; i < 5000 && g_full_checks < 3; i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(g_full_checks.load(), 3) << "the block is waiting for room";

        auto stop = std::async(std::launch::async, [&] {
            if (c.op == 0) {
                slots_[0].session_open = 0;
                return;
            }
            const std::vector<uint8_t> req = p2p_cmd_request_build(P2P_CMD_DOWNLOAD, 0, kDlReq + 1, {0, c.op});
            p2p_cmd_slot_request(&slots_[0], req.data(), uint32_t(req.size()));
        });
        // A stop held behind the block would wait for ever: the bound only has to outlast a loaded host.
        const bool stopped = stop.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                             block.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        g_full = false;  // lets a block that never gave up go, so the case ends either way
        EXPECT_TRUE(stopped) << "the stop was held behind the waiting block";
        stop.wait();
        EXPECT_EQ(-1, block.get());
        EXPECT_TRUE(on_channel(P2P_CH_DOWNLOAD).empty());
        // Channel 0 carries the stop's own answer, and no failure message for a stop.
        const std::vector<Sent> cmd = on_channel(P2P_CH_CMD);
        ASSERT_EQ(c.op == 0 ? 0u : 1u, cmd.size());
        if (c.op != 0) {
            p2p_cmd_header_t h{};
            ASSERT_EQ(0, p2p_cmd_header_read(cmd[0].bytes.data(), cmd[0].bytes.size(), &h));
            EXPECT_EQ(kDlReq + 1, h.req_id) << "the stop's reply, not the download's failure";
        }
        if (c.event >= 0) {
            std::lock_guard<std::mutex> l(g_events_mu);
            EXPECT_EQ(std::vector<int>{c.event}, g_events);
        }
        // The next block of the stopped download is refused at once.
        g_sent.clear();
        EXPECT_EQ(-1, vamo_ipc_4_app_download_data(0, &f, data.data()));
        EXPECT_TRUE(g_sent.empty());
    }
    // A new start sends blocks again.
    slots_[0].session_open = 1;
    const std::vector<uint8_t> start = p2p_cmd_request_build(P2P_CMD_DOWNLOAD, 0, kDlReq, {0, P2P_DL_START, 1, 2});
    p2p_cmd_slot_request(&slots_[0], start.data(), uint32_t(start.size()));
    EXPECT_EQ(0, vamo_ipc_4_app_download_data(0, &f, data.data()));
    EXPECT_EQ(p2p_dl_piece_count(4000), on_channel(P2P_CH_DOWNLOAD).size());
}

}  // namespace
