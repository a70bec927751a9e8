// The bus module over the board's line: the UART set-up, the send path, dispatch, the time
// set, and two and four units answering a broadcast in their slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "board/board_uart.h"
#include "../support/board_fixture.h"
#include "gui/gui_event.h"
#include "intercom.h"
#include "intercom_doubles.h"
#include "monitor_channel.h"
#include "uart.h"
#include "file_writer.h"
#include "user_data.h"

namespace {

// Another unit on the line, run by the test: its own end of the line and receive engine.
struct peer_unit_t {
    int fd = -1;
    intercom_rx_t rx{};
    std::vector<intercom_rx_event_t> got;
    std::vector<uint64_t> got_at;

    explicit peer_unit_t(uint8_t unit_id)
    {
        fd = board_uart_open("/dev/ttySAK1");
        intercom_rx_init(&rx, uint8_t(unit_id + 1));
    }
    ~peer_unit_t() { board_uart_close(fd); }
    static void collect(void *ctx, const intercom_rx_event_t *ev)
    {
        auto *self = static_cast<peer_unit_t *>(ctx);
        self->got.push_back(*ev);
        self->got_at.push_back(board_mono_ms());
    }
    // Reads what has arrived; returns the number of bytes read.
    size_t poll()
    {
        uint8_t buf[64];
        ssize_t n = board_uart_read(fd, buf, sizeof buf);
        intercom_rx_feed(&rx, buf, n > 0 ? size_t(n) : 0, board_mono_ms(), collect, this);
        return n > 0 ? size_t(n) : 0;
    }
    void send(uint8_t dst, uint8_t cmd)
    {
        intercom_frame_t f;
        intercom_frame_fill(&f, rx.own, dst, cmd);
        board_uart_write(fd, &f, sizeof f);
    }
    std::vector<uint8_t> commands() const
    {
        std::vector<uint8_t> c;
        for (const auto &ev : got)
            if (ev.kind != INTERCOM_RX_QUERY)
                c.push_back(ev.command);
        return c;
    }
};

std::vector<uint8_t> read_all(int fd)
{
    std::vector<uint8_t> out;
    uint8_t buf[64];
    ssize_t n;
    while ((n = board_uart_read(fd, buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    return out;
}

std::vector<uint8_t> frame(uint8_t src, uint8_t dst, uint8_t cmd)
{
    return {INTERCOM_FRAME_START, src, dst, cmd, uint8_t(src + dst + cmd), INTERCOM_FRAME_END};
}

class IntercomBus : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock(true);
        doubles_reset();
        user_data_reset();
        file_writer_sync();  // the reset's flush runs on the writer: none lands in a case's command log
        monitor_channel_valid_set(3, 0);  // no camera signals unless a test says so
        monitor_channel_valid_set(4, 0);
        unit(0);
        int fd = uart_open("ttySAK1", 9600, 8, 1, 'n');
        ASSERT_GE(fd, 0);
        intercom_uart_fd_set(fd);
    }
    void TearDown() override
    {
        uart_close(intercom_uart_fd());
        intercom_uart_fd_set(-1);
        BoardTest::TearDown();
    }
    void unit(int id)
    {
        user_data_get()->unit_id = uint8_t(id);
        intercom_uart_fd_set(intercom_uart_fd());
    }
    // The module's received GUI events, without query ticks.
    std::vector<recorded_call_t> bus_events()
    {
        std::vector<recorded_call_t> out;
        for (const auto &e : doubles().gui_events)
            if (e.b != CMD_INTERPHONE_QUERY)
                out.push_back(e);
        return out;
    }
};

}  // namespace

TEST_F(IntercomBus, UartOpensOnlyWithSupportedSettings)
{
    struct case_t {
        int speed, bits, stop;
        char parity;
        bool ok;
    };
    const case_t cases[] = {
        {9600, 8, 1, 'n', true},  {38400, 7, 2, 'E', true}, {300, 8, 1, 'o', true},  {1200, 8, 1, 'S', true},
        {115200, 8, 1, 'n', false}, {9600, 6, 1, 'n', false}, {9600, 8, 3, 'n', false}, {9600, 8, 1, 'x', false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + " " + std::to_string(c.bits) + c.parity + std::to_string(c.stop));
        uint64_t t0 = board_mono_ms();
        int fd = uart_open("ttySAK1", c.speed, c.bits, c.stop, c.parity);
        EXPECT_EQ(fd >= 0, c.ok);
        if (fd >= 0) {
            termios t{};
            ASSERT_EQ(board_uart_tcgetattr(fd, &t), 0);
            EXPECT_EQ(t.c_lflag & ICANON, 0u);
            EXPECT_EQ(t.c_cc[VMIN], 0);
            EXPECT_EQ(t.c_cc[VTIME], 1);
            uart_close(fd);
        } else {
            EXPECT_GE(board_mono_ms() - t0, 1000u);  // a failed set-up pauses a second
        }
    }
    EXPECT_EQ(uart_open("nosuchport/../x", 9600, 8, 1, 'n'), -1);
    // The bus line: 9600 8N1 is ten bit times per byte.
    EXPECT_EQ(board_uart_byte_us(intercom_uart_fd()), 1042u);
}

// Every send is logged with the row's name and the address as given, then written by the row's
// handler: whatever the address, it goes on the line as it is (the receivers drop frames that
// are not theirs), and a unit mask sends to the units of its four low bits.
TEST_F(IntercomBus, SendTableWritesTheFramesOfEachRow)
{
    peer_unit_t wire(7);  // listens to the raw line
    monitor_channel_valid_set(3, 1);  // CCTV 1 has a signal, CCTV 2 none
    struct case_t {
        const char *what;
        int unit;
        int address;
        int command;
        const char *name;  // NULL: not in the send table
        std::vector<std::vector<uint8_t>> frames;
    };
    const case_t cases[] = {
        {"one frame", 0, 2, CMD_MONITOR_DOOR1, "CMD_MONITOR_DOOR1", {frame(1, 2, CMD_MONITOR_DOOR1)}},
        {"unit mask 0x06", 0, 0x06, CMD_INTERPHONE_CALL, "CMD_INTERPHONE_CALL",
         {frame(1, 2, CMD_INTERPHONE_CALL), frame(1, 3, CMD_INTERPHONE_CALL)}},
        {"unit mask from unit 2", 2, 0x0B, CMD_INTERPHONE_CALL, "CMD_INTERPHONE_CALL",
         {frame(3, 1, CMD_INTERPHONE_CALL), frame(3, 2, CMD_INTERPHONE_CALL), frame(3, 4, CMD_INTERPHONE_CALL)}},
        {"door call with the camera flags", 0, 0xFF, CMD_DOOR1_CALL, "CMD_DOOR1_CALL",
         {frame(1, 0xFF, CMD_CCTV1_SIGNAL_TRUE), frame(1, 0xFF, CMD_CCTV2_SIGNAL_FALSE),
          frame(1, 0xFF, CMD_CCTV2_SIGNAL_FALSE), frame(1, 0xFF, CMD_DOOR1_CALL)}},
        {"extension's call quit", 3, 1, CMD_DOOR_CALL_QUIT, "CMD_DOOR_CALL_QUIT", {frame(4, 1, CMD_DOOR_CALL_QUIT)}},
        {"unknown code", 0, 0xFF, 0x42, nullptr, {}},
        {"query code is not sent", 0, 0xFF, CMD_INTERPHONE_QUERY, nullptr, {}},
        {"address outside the bus", 0, 7, CMD_DATA_BUSY, "CMD_DATA_BUSY", {frame(1, 7, CMD_DATA_BUSY)}},
        {"mask bits beyond four units", 0, 0x13, CMD_INTERPHONE_CALL, "CMD_INTERPHONE_CALL",
         {frame(1, 1, CMD_INTERPHONE_CALL), frame(1, 2, CMD_INTERPHONE_CALL)}},
        {"mask of no unit", 0, 0x10, CMD_INTERPHONE_CALL, "CMD_INTERPHONE_CALL", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unit(c.unit);
        read_all(wire.fd);
        testing::internal::CaptureStdout();
        int r = intercom_cmd_send(c.address, c.command);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.frames.empty() ? 0 : 1);
        char line[160];
        if (c.name)
            snprintf(line, sizeof line, "\e[1;34m\n\rSend Event : ( id%d)  send  CMD -%s  to  ( id%d)\n\r\e[0m",
                     c.unit + 1, c.name, c.address);
        else
            snprintf(line, sizeof line, "\e[1;31mintercom send:not find cmd event (%02x ->%d)\n\r\e[0m", c.command,
                     c.address);
        EXPECT_EQ(out, line);
        board_clock_advance_ms(50);
        std::vector<uint8_t> expect;
        for (const auto &f : c.frames)
            expect.insert(expect.end(), f.begin(), f.end());
        EXPECT_EQ(read_all(wire.fd), expect);
    }
}

// Before the UART is open a send is lost: it is still logged, and its result says that
// nothing went out rather than that it did.
TEST_F(IntercomBus, SendWithoutTheUartIsLostAndNotReportedSent)
{
    peer_unit_t wire(7);
    read_all(wire.fd);
    const int fd = intercom_uart_fd();
    intercom_uart_fd_set(-1);
    const struct {
        int address, command;
    } sends[] = {{0xFF, CMD_DATA_BUSY}, {0x06, CMD_INTERPHONE_CALL}, {0xFF, CMD_DOOR1_CALL}, {2, CMD_DOOR_CALL_QUIT}};
    for (const auto &c : sends) {
        SCOPED_TRACE(c.command);
        testing::internal::CaptureStdout();
        EXPECT_EQ(intercom_cmd_send(c.address, c.command), 0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Send Event"), std::string::npos);
    }
    intercom_uart_fd_set(fd);
    board_clock_advance_ms(50);
    EXPECT_TRUE(read_all(wire.fd).empty());
}

TEST_F(IntercomBus, ReleaseClearsBusyWaitsItsSlotThenReleasesLocally)
{
    peer_unit_t wire(7);
    for (int u : {0, 1, 3}) {
        SCOPED_TRACE(u);
        unit(u);
        doubles_reset();
        read_all(wire.fd);
        uint64_t t0 = board_mono_ms();
        EXPECT_EQ(intercom_cmd_send(0xFF, CMD_DATA_RELEASE), 1);
        // The slot, then the 1 ms pause of the write.
        EXPECT_EQ(board_mono_ms() - t0, intercom_slot_delay_ms(uint8_t(u)) + 1);
        EXPECT_EQ(doubles().busy_sets, std::vector<int>{0});
        ASSERT_EQ(doubles().handler_calls.size(), 1u);
        EXPECT_EQ(doubles().handler_calls[0], (recorded_call_t{CMD_DATA_RELEASE, 0xFF, 0}));
        board_clock_advance_ms(10);
        EXPECT_EQ(read_all(wire.fd), frame(uint8_t(u + 1), 0xFF, CMD_DATA_RELEASE));
    }
}

TEST_F(IntercomBus, DispatchRunsTheReceiveRowWithTheSource)
{
    struct case_t {
        int source, command, result;
    };
    const case_t cases[] = {
        {2, CMD_INTERPHONE_CALL, 1}, {4, CMD_DATA_BUSY_UNACK, 1}, {3, CMD_DATA_RELEASE, 1},
        {1, CMD_INTERPHONE_QUERY, 1}, {2, CMD_DATA_TIMESET, 0}, {2, 0x42, 0},
    };
    for (const auto &c : cases) {
        doubles_reset();
        testing::internal::CaptureStdout();
        EXPECT_EQ(intercom_receive_dispatch(c.source, c.command), c.result);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.result) {
            ASSERT_EQ(doubles().handler_calls.size(), 1u);
            EXPECT_EQ(doubles().handler_calls[0], (recorded_call_t{c.command, c.source, 0}));
        } else {
            EXPECT_TRUE(doubles().handler_calls.empty());
            EXPECT_NE(out.find("not find cmd event"), std::string::npos);
        }
        // The query tick is frequent and never logged.
        EXPECT_EQ(out.find("Receive Event") != std::string::npos, c.result && c.command != CMD_INTERPHONE_QUERY);
    }
}

TEST_F(IntercomBus, TablesListTheSameCommandsButTheLastRow)
{
    for (int i = 0; i < INTERCOM_CMD_ROWS - 1; i++) {
        EXPECT_STREQ(intercom_receive_table[i].name, intercom_send_table[i].name);
        EXPECT_EQ(intercom_receive_table[i].cmd, intercom_send_table[i].cmd);
        EXPECT_NE(intercom_receive_table[i].handler, nullptr);
        EXPECT_NE(intercom_send_table[i].handler, nullptr);
    }
    EXPECT_EQ(intercom_receive_table[49].cmd, CMD_INTERPHONE_QUERY);
    EXPECT_EQ(intercom_send_table[49].cmd, CMD_DATA_TIMESET);
    EXPECT_EQ(intercom_receive_table[3].cmd, CMD_DATA_BUSY);
    EXPECT_EQ(intercom_receive_table[40].cmd, CAM_ALARM_STOP);
}

TEST_F(IntercomBus, TwoUnitsFrameArrivesInPiecesWithTheLineTiming)
{
    peer_unit_t ext(1);
    board_clock_set_auto_advance(false);
    uint64_t t0 = board_mono_us();
    board_clock_set_auto_advance(true);
    ASSERT_EQ(intercom_cmd_send(2, CMD_MONITOR_DOOR1), 1);  // sleeps 1 ms after the write
    board_clock_set_auto_advance(false);
    // 1.042 ms per byte: at 1 ms nothing has arrived, at 3.2 ms three bytes.
    EXPECT_EQ(ext.poll(), 0u);
    board_clock_advance_us(t0 + 3200 - board_mono_us());
    EXPECT_EQ(ext.poll(), 3u);
    EXPECT_TRUE(ext.got.empty() || ext.got.back().kind == INTERCOM_RX_QUERY);
    board_clock_advance_us(3200);
    EXPECT_EQ(ext.poll(), 3u);
    EXPECT_EQ(ext.commands(), std::vector<uint8_t>{CMD_MONITOR_DOOR1});

    // The answer comes back to the master's receive thread as GUI event 5; its own frame, read
    // back from the line, is dropped.
    ext.send(1, CMD_DATA_BUSY);
    board_clock_set_auto_advance(true);
    for (int i = 0; i < 10; i++)
        intercom_receive_poll();
    EXPECT_EQ(bus_events(), (std::vector<recorded_call_t>{{GUI_EVENT_INTERCOM, 2, CMD_DATA_BUSY}}));
}

TEST_F(IntercomBus, FourUnitsAnswerABroadcastInTheirSlots)
{
    // The master calls out a door call; each extension answers after its slot, so the three
    // answers reach the master one by one, intact.
    std::vector<std::unique_ptr<peer_unit_t>> ext;
    for (int u = 1; u <= 3; u++)
        ext.push_back(std::make_unique<peer_unit_t>(u));
    ASSERT_EQ(intercom_cmd_send(0xFF, CMD_DOOR1_CALL), 1);
    std::vector<int64_t> answer_at(3, -1);
    std::vector<uint64_t> event_at;
    for (int ms = 0; ms < 600; ms++) {
        intercom_receive_poll();  // the master; its read sleeps 1 ms
        uint64_t now = board_mono_ms();
        while (event_at.size() < bus_events().size())
            event_at.push_back(now);
        for (int i = 0; i < 3; i++) {
            ext[i]->poll();
            auto cmds = ext[i]->commands();
            if (answer_at[i] < 0 && !cmds.empty() && cmds.back() == CMD_DOOR1_CALL)
                answer_at[i] = int64_t(now + intercom_slot_delay_ms(uint8_t(i + 1)));
            if (answer_at[i] >= 0 && uint64_t(answer_at[i]) <= now) {
                ext[i]->send(1, CMD_DOOR_CALL_JOIN);
                answer_at[i] = INT64_MAX;
            }
        }
    }
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(ext[i]->commands(), (std::vector<uint8_t>{CMD_CCTV1_SIGNAL_FALSE, CMD_CCTV2_SIGNAL_FALSE,
                                                            CMD_CCTV2_SIGNAL_FALSE, CMD_DOOR1_CALL}));
    EXPECT_EQ(bus_events(), (std::vector<recorded_call_t>{{GUI_EVENT_INTERCOM, 2, CMD_DOOR_CALL_JOIN},
                                                          {GUI_EVENT_INTERCOM, 3, CMD_DOOR_CALL_JOIN},
                                                          {GUI_EVENT_INTERCOM, 4, CMD_DOOR_CALL_JOIN}}));
    ASSERT_EQ(event_at.size(), 3u);
    EXPECT_NEAR(double(event_at[1] - event_at[0]), 100.0, 3.0);
    EXPECT_NEAR(double(event_at[2] - event_at[1]), 100.0, 3.0);
}

TEST_F(IntercomBus, TimeFrameSetsTheClockOfTheUnitsItReaches)
{
    unit(2);  // the module is extension 2 (address 3)
    peer_unit_t master(0);
    peer_unit_t other(3);
    struct case_t {
        const char *what;
        peer_unit_t *sender;
        date_time_t time;
        bool set;
        std::string date;
    };
    auto dt = [](int y, int mo, int d, int h, int mi, int s) {
        date_time_t t{};
        t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
        return t;
    };
    const case_t cases[] = {
        {"valid", &master, dt(2031, 5, 6, 7, 8, 9), true, "date -s 2031-05-06 07:08:09"},
        {"day 31 of February passes the range check", &master, dt(2030, 2, 31, 12, 0, 0), true,
         "date -s 2030-02-31 12:00:00"},
        {"year 2100", &master, dt(2100, 1, 1, 0, 0, 0), false, ""},
        {"month 13", &master, dt(2030, 13, 1, 0, 0, 0), false, ""},
        {"from an extension", &other, dt(2031, 5, 6, 7, 8, 10), true, "date -s 2031-05-06 07:08:10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        board_cmd_log_clear();
        intercom_frame_t f;
        intercom_frame_fill(&f, c.sender->rx.own, 0xFF, CMD_DATA_TIMESET);
        uint8_t payload[INTERCOM_TIME_PAYLOAD_SIZE] = {};
        intercom_time_payload_encode(payload, &c.time);
        board_uart_write(c.sender->fd, &f, sizeof f);
        board_uart_write(c.sender->fd, payload, sizeof payload);
        for (int i = 0; i < 30; i++)
            intercom_receive_poll();
        auto log = board_cmd_log();
        if (c.set) {
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log[0], c.date);
        } else {
            EXPECT_TRUE(log.empty());
        }
        EXPECT_TRUE(bus_events().empty());  // the time set is never posted to the GUI
    }
}

TEST_F(IntercomBus, TimeBroadcastSendsFrameAndPayload)
{
    peer_unit_t ext(1);
    date_time_t t{};
    t.year = 2030, t.month = 12, t.day = 24, t.hour = 18, t.minute = 30, t.second = 5;
    EXPECT_EQ(intercom_time_broadcast(0xFF, &t), 1);
    board_clock_advance_ms(30);
    auto bytes = read_all(ext.fd);
    auto expect = frame(1, 0xFF, CMD_DATA_TIMESET);
    const uint8_t payload[] = {0xEE, 0x07, 24, 12, 0, 18, 30, 5, 0, 0};
    expect.insert(expect.end(), payload, payload + sizeof payload);
    EXPECT_EQ(bytes, expect);
}

TEST_F(IntercomBus, CorruptedBytesOnTheLineAreSkipped)
{
    peer_unit_t ext(1);
    const uint8_t noise[] = {0x00, 0x1F, 0x13, 0xF1, 0xAA, 0x1F};
    ASSERT_EQ(board_uart_inject("/dev/ttySAK1", noise, sizeof noise), 0);
    board_clock_advance_ms(10);  // the noise is over before the unit talks
    ext.send(1, CMD_CCTV_ENTER);
    for (int i = 0; i < 40; i++)
        intercom_receive_poll();
    EXPECT_EQ(bus_events(), (std::vector<recorded_call_t>{{GUI_EVENT_INTERCOM, 2, CMD_CCTV_ENTER}}));
}

TEST_F(IntercomBus, UnitsTalkingAtOnceGarbleEachOther)
{
    // Why the answers have slots: the line has no collision detection, so two units answering
    // the same broadcast at the same moment destroy both answers.
    peer_unit_t ext1(1), ext2(2);
    ext1.send(1, CMD_DOOR_CALL_JOIN);
    ext2.send(1, CMD_DOOR_CALL_JOIN);
    for (int i = 0; i < 30; i++)
        intercom_receive_poll();
    EXPECT_TRUE(bus_events().empty());

    // One byte time apart is still a collision; a whole frame apart is not.
    ext1.send(1, CMD_DOOR_CALL_JOIN);
    board_clock_advance_us(500);
    ext2.send(1, CMD_DOOR_CALL_JOIN);
    for (int i = 0; i < 30; i++)
        intercom_receive_poll();
    EXPECT_TRUE(bus_events().empty());

    ext1.send(1, CMD_DOOR_CALL_JOIN);
    board_clock_advance_us(6 * board_uart_byte_us(ext1.fd));
    ext2.send(1, CMD_DOOR_CALL_JOIN);
    for (int i = 0; i < 30; i++)
        intercom_receive_poll();
    EXPECT_EQ(bus_events(), (std::vector<recorded_call_t>{{GUI_EVENT_INTERCOM, 2, CMD_DOOR_CALL_JOIN},
                                                          {GUI_EVENT_INTERCOM, 3, CMD_DOOR_CALL_JOIN}}));
}

TEST_F(IntercomBus, SendsFromTwoThreadsKeepTheirOwnCommands)
{
    // The GUI thread and the cloud bridge's thread send at the same time; each frame must
    // carry the command it was sent for.
    board_clock_set_mode(BOARD_CLOCK_REAL);
    peer_unit_t wire(7);
    constexpr int SENDS = 20;
    std::thread gui([] {
        for (int i = 0; i < SENDS; i++)
            intercom_cmd_send(2, CMD_DATA_BUSY);
    });
    std::thread cloud([] {
        date_time_t t{};
        t.year = 2030, t.month = 1, t.day = 2, t.hour = 3, t.minute = 4, t.second = 5;
        for (int i = 0; i < SENDS; i++)
            intercom_time_broadcast(0xFF, &t);
    });
    gui.join();
    cloud.join();
    const std::vector<uint8_t> busy = frame(1, 2, CMD_DATA_BUSY);
    std::vector<uint8_t> timeset = frame(1, 0xFF, CMD_DATA_TIMESET);
    const uint8_t payload[] = {0xEE, 0x07, 2, 1, 0, 3, 4, 5, 0, 0};
    timeset.insert(timeset.end(), payload, payload + sizeof payload);
    // The writes outrun the 9600-baud wire; wait until all of it has come through.
    std::vector<uint8_t> bytes;
    const size_t total = SENDS * (busy.size() + timeset.size());
    for (uint64_t end = board_mono_ms() + 10000; bytes.size() < total && board_mono_ms() < end;) {
        board_sleep_ms(20);
        auto more = read_all(wire.fd);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    int n_busy = 0, n_time = 0;
    for (size_t off = 0; off < bytes.size();) {
        if (off + busy.size() <= bytes.size() && std::equal(busy.begin(), busy.end(), bytes.begin() + long(off))) {
            n_busy++;
            off += busy.size();
        } else if (off + timeset.size() <= bytes.size() &&
                   std::equal(timeset.begin(), timeset.end(), bytes.begin() + long(off))) {
            n_time++;
            off += timeset.size();
        } else {
            ADD_FAILURE() << "foreign bytes at " << off;
            break;
        }
    }
    EXPECT_EQ(n_busy, SENDS);
    EXPECT_EQ(n_time, SENDS);
}

// The receive thread's pass on the real clock: one read, then 1 ms of sleep, whatever the
// line holds. An idle line fails every read, so the query ticks at the 102nd pass and not
// before; a frame from another unit is taken at the pass after it arrived.
TEST_F(IntercomBus, ReceivePassIsOneReadAndOneMillisecond)
{
    board_clock_set_mode(BOARD_CLOCK_REAL);
    auto ticks = [] {
        size_t n = 0;
        for (const auto &e : doubles_gui_events())
            n += e.b == CMD_INTERPHONE_QUERY;
        return n;
    };
    auto pass = [] {
        intercom_receive_poll();
        intercom_receive_wait();
    };
    uint64_t t0 = board_mono_us();
    pass();
    EXPECT_GE(board_mono_us() - t0, 2000u);  // the read's 1 ms and the pause's
    EXPECT_EQ(ticks(), 0u);
    for (int i = 1; i < INTERCOM_RX_FAIL_LIMIT + 1; i++)
        pass();
    EXPECT_EQ(ticks(), 0u);
    pass();
    EXPECT_EQ(ticks(), 1u);

    peer_unit_t ext(1);
    ext.send(1, CMD_DATA_BUSY);
    const uint64_t limit = board_mono_ms() + 10000;  // reached only when the frame is lost
    while (bus_events().empty() && board_mono_ms() < limit)
        pass();
    EXPECT_EQ(bus_events(), (std::vector<recorded_call_t>{{GUI_EVENT_INTERCOM, 2, CMD_DATA_BUSY}}));
}

namespace {

// The board's line on the real clock, for a thread that blocks until bytes come.
class UartWait : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        rx_ = board_uart_open("/dev/ttySAK1");
        tx_ = board_uart_open("/dev/ttySAK1");
        ASSERT_GE(rx_, 0);
        ASSERT_GE(tx_, 0);
    }
    void TearDown() override
    {
        board_uart_close(rx_);
        board_uart_close(tx_);
        BoardTest::TearDown();
    }
    // Drops what the line holds for rx_ (the own echo of earlier writes).
    void drain()
    {
        uint8_t buf[64];
        while (board_uart_wait_us(rx_, board_mono_us(), 0) == 1)
            while (board_uart_read(rx_, buf, sizeof buf) > 0) {
            }
    }
    int rx_ = -1, tx_ = -1;
};

constexpr uint64_t FAR_US = 60'000'000;  // a deadline no test reaches unless the wake-up is lost

}  // namespace

// A byte put on the line in this process, or by an outside unit, ends a wait whose deadline is
// a minute away, as soon as its wire time has passed; the byte is there to read.
TEST_F(UartWait, ABytePutOnTheLineEndsTheWaitLongBeforeItsDeadline)
{
    const struct {
        const char *what;
        bool inject;
    } cases[] = {{"a write on another end", false}, {"an outside unit", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        drain();
        uint64_t deadline = board_mono_us() + FAR_US;
        int got = -2;
        uint64_t woke = 0;
        std::thread waiter([&] {
            got = board_uart_wait_us(rx_, deadline, 1000);
            woke = board_mono_us();
        });
        const uint8_t byte = 0x5A;
        if (c.inject)
            ASSERT_EQ(board_uart_inject("/dev/ttySAK1", &byte, 1), 0);
        else
            ASSERT_EQ(board_uart_write(tx_, &byte, 1), 1);
        waiter.join();
        EXPECT_EQ(got, 1);
        EXPECT_LT(woke, deadline);
        uint8_t b = 0;
        EXPECT_EQ(board_uart_read(rx_, &b, 1), 1);
        EXPECT_EQ(b, byte);
    }
}

// Bytes still on the wire do not end the wait early: it ends when the first has arrived. With
// nothing on the line it ends at its deadline, and a descriptor that is not open fails at once.
TEST_F(UartWait, TheWaitEndsWhenTheByteHasArrivedOrAtItsDeadline)
{
    termios slow{};
    ASSERT_EQ(board_uart_tcgetattr(tx_, &slow), 0);
    cfsetospeed(&slow, B300);  // 33 ms a byte
    ASSERT_EQ(board_uart_tcsetattr(tx_, TCSANOW, &slow), 0);
    drain();
    const uint8_t bytes[2] = {1, 2};
    uint64_t sent = board_mono_us();
    ASSERT_EQ(board_uart_write(tx_, bytes, 2), 2);
    const uint64_t byte_us = board_uart_byte_us(tx_);
    EXPECT_EQ(board_uart_wait_us(rx_, board_mono_us() + FAR_US, 1000), 1);
    EXPECT_GE(board_mono_us(), sent + byte_us);
    // A loaded machine may come back late enough for the second byte to have landed too; what
    // may never happen is a byte read before its time on the wire has passed.
    uint8_t b[2];
    const int got = int(board_uart_read(rx_, b, 2));
    const uint64_t after_read = board_mono_us();
    EXPECT_GE(got, 1);
    if (after_read < sent + 2 * byte_us) {
        EXPECT_EQ(got, 1);  // the second byte is still on the wire
    }

    drain();
    uint64_t deadline = board_mono_us() + 2000;
    EXPECT_EQ(board_uart_wait_us(rx_, deadline, 1000), 0);
    EXPECT_GE(board_mono_us(), deadline);
    EXPECT_EQ(board_uart_wait_us(0x7FFF, board_mono_us() + FAR_US, 1000), -1);
}

// On the manual clock the wait is the caller's poll: a sleep of that length on the board clock,
// whatever comes meanwhile, so tests that step the clock see the same passes as before.
TEST_F(UartWait, OnTheManualClockTheWaitIsThePoll)
{
    manual_clock(true);
    drain();
    uint64_t t0 = board_mono_us();
    EXPECT_EQ(board_uart_wait_us(rx_, t0 + FAR_US, 1000), 0);
    EXPECT_EQ(board_mono_us(), t0 + 1000);
    const uint8_t byte = 7;
    ASSERT_EQ(board_uart_write(tx_, &byte, 1), 1);
    EXPECT_EQ(board_uart_wait_us(rx_, t0 + FAR_US, 2000), 1);  // 2 ms: past the byte's 1.04 ms
    EXPECT_EQ(board_mono_us(), t0 + 3000);
}
